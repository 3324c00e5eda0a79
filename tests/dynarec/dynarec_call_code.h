// A little guest code with forward CALLs for the call tests: each call's
// displacement is patched once its routine's place is known; `wide` for
// 32-bit code.
#pragma once

#include <cstdint>
#include <cstring>

#include "dynarec_twin.h"

struct CallCode {
    bool wide = false;
    Bytes bytes;
    uint32_t Here() const { return uint32_t(bytes.size()); }
    void Put(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // E8 with its displacement to fill; answers where the displacement is.
    uint32_t Call() {
        bytes.push_back(0xE8);
        const uint32_t at = Here();
        bytes.insert(bytes.end(), wide ? 4 : 2, 0);
        return at;
    }
    void Target(uint32_t call, uint32_t routine) {
        const int32_t displacement = int32_t(routine) - int32_t(call + (wide ? 4 : 2));
        std::memcpy(&bytes[call], &displacement, wide ? 4 : 2);
    }
    // LOOP back to `top`, then HLT.
    void LoopTo(uint32_t top) { Put({0xE2, uint8_t(-int(Here() + 2 - top)), 0xF4}); }
};
