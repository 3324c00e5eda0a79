#pragma once
// Files the game tests make: a private folder, files with their parent
// folders, and bytes forged to a CRC-32 the database knows.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

// Bytes of `size` whose CRC-32 is `target`: `lead`, filler, then four bytes
// that steer the register to the wanted value (worked backwards through the
// table, whose top bytes are all different).
inline std::string ForgeCrc(size_t size, uint32_t target, const std::string& lead = std::string()) {
    uint32_t table[256];
    uint8_t by_top[256];
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
        by_top[c >> 24] = uint8_t(n);
    }
    std::string bytes(size - 4, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + 3);
    bytes.replace(0, std::min(lead.size(), bytes.size()), lead, 0, std::min(lead.size(), bytes.size()));
    uint8_t x[4];
    uint32_t reg = ~target;
    for (int k = 3; k >= 0; --k) {
        x[k] = by_top[reg >> 24];
        reg = (reg ^ table[x[k]]) << 8;
    }
    reg = ~uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
    for (int k = 0; k < 4; ++k) {
        bytes.push_back(char((reg ^ x[k]) & 0xFF));
        reg = (reg >> 8) ^ table[x[k]];
    }
    return bytes;
}

class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/korvane-games-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) ADD_FAILURE() << "no temporary folder";
        path = made ? made : "/nonexistent/korvane-games";
    }
    ~TempFolder() {
        std::error_code ec;
        if (path.string().rfind("/tmp/korvane-games-", 0) == 0) std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes = "x") {
    std::filesystem::create_directories(path.parent_path());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}
