// Helpers shared by the storage tests: a private temporary folder and small
// file utilities.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace storage_test {

class TempDir {
public:
    // A folder that cannot be made fails the test; the files of the test
    // then go nowhere (a path that cannot exist) and nothing is removed, so
    // a shared folder such as /tmp is never emptied by mistake.
    TempDir() {
        char tmpl[] = "/tmp/korvane_storage_XXXXXX";
        if (char* p = mkdtemp(tmpl)) {
            dir = p;
            made_ = true;
        } else {
            ADD_FAILURE() << "cannot make a temporary folder from " << tmpl;
            dir = "/nonexistent/korvane_storage";
        }
    }
    ~TempDir() {
        if (!made_) return;
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;

private:
    bool made_ = false;
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Sector s of a patterned disk holds bytes (s * 7 + i) & 0xFF.
inline std::vector<uint8_t> PatternDisk(uint32_t sectors) {
    std::vector<uint8_t> d(size_t(sectors) * 512);
    for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t((i / 512) * 7 + i);
    return d;
}

}  // namespace storage_test
