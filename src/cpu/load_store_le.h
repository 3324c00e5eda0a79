#pragma once
// Little-endian loads and stores of 1, 2 or 4 bytes at a host pointer into
// guest memory. One argument order everywhere: pointer, width, then value.

#include <cstdint>
#include <cstring>

inline uint32_t LoadLe(const uint8_t* p, unsigned bytes) {
    if (bytes == 1) return p[0];
    if (bytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline void StoreLe(uint8_t* p, unsigned bytes, uint32_t v) {
    if (bytes == 1) {
        p[0] = (uint8_t)v;
    } else if (bytes == 2) {
        const uint16_t w = (uint16_t)v;
        std::memcpy(p, &w, 2);
    } else {
        std::memcpy(p, &v, 4);
    }
}
