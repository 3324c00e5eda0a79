#pragma once
// Files the game tests make: bytes forged to a CRC-32 the database knows.

#include <zlib.h>

#include <cstdint>
#include <string>

// Bytes of `size` whose CRC-32 is `target`: filler, then four bytes that
// steer the register to the wanted value (worked backwards through the
// table, whose top bytes are all different).
inline std::string ForgeCrc(size_t size, uint32_t target) {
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
