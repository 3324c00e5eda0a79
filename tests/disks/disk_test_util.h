// Helpers of the disk-builder tests: a private folder, file utilities and a
// way to run the host's own FAT and ISO tools on what the builders made.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace disk_test {

inline void PinTimeZone() {
    // FAT times are local times: the tests fix the zone they are read in.
    setenv("TZ", "UTC", 1);
    tzset();
}

class Folder {
public:
    Folder() {
        char tmpl[] = "/tmp/korvane_disks_XXXXXX";
        char* p = mkdtemp(tmpl);
        if (!p) {
            ADD_FAILURE() << "no temporary folder";
            dir = "/nonexistent/korvane_disks";
            return;
        }
        dir = p;
    }
    ~Folder() {
        std::error_code ec;
        if (dir.rfind("/tmp/korvane_disks_", 0) == 0) std::filesystem::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    void Put(const std::string& name, const std::string& content, time_t mtime = 0) const {
        std::filesystem::create_directories(std::filesystem::path(Path(name)).parent_path());
        std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << content;
        if (mtime) SetTime(name, mtime);
    }
    void SetTime(const std::string& name, time_t mtime) const {
        std::filesystem::last_write_time(Path(name), std::filesystem::file_time_type::clock::from_sys(
                                                         std::chrono::system_clock::from_time_t(mtime)));
    }
    void MakeDir(const std::string& name) const { std::filesystem::create_directories(Path(name)); }
    std::string Get(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(Path(name), ec));
    }
    std::string dir;
};

// Runs a shell command; its standard output (and error) and exit status.
inline int Shell(const std::string& command, std::string* output = nullptr) {
    std::string text;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    const int status = pclose(p);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The tools are part of the set-up: a missing one fails the test.
inline void RequireTool(const char* name) {
    ASSERT_EQ(Shell(std::string("command -v ") + name + " || test -x /sbin/" + name + " || test -x /usr/sbin/" + name),
              0)
        << name << " is missing: run tools/setup_deps.sh";
}

inline std::string Pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}

}  // namespace disk_test
