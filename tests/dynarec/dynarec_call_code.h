// A little guest code with forward CALLs for the call tests: each call's
// displacement is patched once its routine's place is known; `wide` for
// 32-bit code.
#pragma once

#include <cstdint>
#include <cstring>

#include "dynarec_twin.h"

struct CallCode {
    bool wide = false;
    // The EIP the code's first byte runs at, for the routines' addresses
    // as a CALL through a register or memory takes them.
    uint32_t eip = 0;
    Bytes bytes;
    uint32_t Here() const { return uint32_t(bytes.size()); }
    void Put(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // The routine's address (a word or dword by the code's width) at `at`,
    // left as a placeholder when it is put before the routine is placed.
    void Address(uint32_t at, uint32_t routine) {
        const uint32_t value = eip + routine;
        std::memcpy(&bytes[at], &value, wide ? 4 : 2);
    }
    uint32_t PutAddress() {
        const uint32_t at = Here();
        bytes.insert(bytes.end(), wide ? 4 : 2, 0);
        return at;
    }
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
