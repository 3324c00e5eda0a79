// A small tmpfs mounted on a folder of a test (the tests run as root), so a
// full or read-only file system is a real one rather than a stand-in. It is
// unmounted, lazily so that an open file can't keep it, when the object
// goes; declare it before anything that keeps files open on it.
#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

class SmallTmpfs {
public:
    SmallTmpfs(const std::string& folder, size_t bytes) : folder_(folder) {
        std::error_code ec;
        std::filesystem::create_directories(folder_, ec);
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, Options(bytes).c_str()) == 0;
        if (!mounted_) ADD_FAILURE() << "cannot mount a tmpfs on " << folder_ << ": " << std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    // Another size, or read-only or writable again, keeping the files.
    bool Remount(size_t bytes, bool readOnly = false) {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
        return mounted_ && ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, Options(bytes).c_str()) == 0;
    }
    // Fills what is left with one file, so the next write finds no room.
    void Fill() const {
        std::FILE* f = std::fopen((folder_ + "/.fill").c_str(), "wb");
        if (!f) return;
        static const char block[4096] = {};
        while (std::fwrite(block, 1, sizeof block, f) == sizeof block && std::fflush(f) == 0) {}
        std::fclose(f);
    }

private:
    static std::string Options(size_t bytes) { return "size=" + std::to_string(bytes) + ",mode=0755"; }
    std::string folder_;
    bool mounted_ = false;
};
