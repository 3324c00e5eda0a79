// Helpers shared by the storage tests: a private temporary folder and small
// file utilities.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace storage_test {

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/korvane_storage_XXXXXX";
        char* p = mkdtemp(tmpl);
        dir = p ? p : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string Path(const std::string& name) const { return dir + "/" + name; }
    std::string dir;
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
