#pragma once
// A folder under /tmp for one test, removed with everything in it at the end.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/host_files.h"

struct TempFolder {
    std::string path;
    TempFolder() {
        char name[] = "/tmp/korvane-test-XXXXXX";
        const char* made = mkdtemp(name);
        path = made ? made : "";
    }
    ~TempFolder() {
        if (!path.empty()) DeleteFolderRecursive(path.c_str());
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    // Writes `bytes` as `name`; returns the file's path.
    std::string File(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string p = path + "/" + name;
        EXPECT_TRUE(WriteFileAtomic(p.c_str(), bytes.data(), bytes.size()));
        return p;
    }
    // A file of `size` bytes that starts with `text` and is zero after it.
    std::string File(const std::string& name, const std::string& text, size_t size) const {
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), text.data(), text.size() < size ? text.size() : size);
        return File(name, bytes);
    }
};
