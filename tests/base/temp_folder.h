/*
 * Fixture whose helpers resolve short names inside a directory that SetUp creates and TearDown
 * deletes. A derived fixture that overrides either must call the base version, first in SetUp and
 * last in TearDown, as Path needs dir_.
 */
#pragma once
// A fresh folder under the system temp folder for one test, removed with
// everything in it afterwards (links are removed, never followed).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvane_base_XXXXXX";
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    void Put(const std::string& name, const std::string& content) const {
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out << content;
    }

    std::string Get(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    bool Exists(const std::string& name) const {
        std::error_code ec;
        // symlink_status looks at the link itself, so a dangling link still counts as existing.
        return std::filesystem::exists(std::filesystem::symlink_status(Path(name), ec));
    }

    std::string dir_;
};
