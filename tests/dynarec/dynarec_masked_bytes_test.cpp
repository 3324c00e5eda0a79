// A block with live immediates (or bytes that are none of its instructions')
// is compared with its copy through a mask: a changed byte makes the block
// stale exactly where the mask keeps it, at every place of blocks of every
// length, the first and the last byte included, and a byte just past the
// block is not its own. The compare takes the bytes eight at a time and the
// last eight once more from the end, so the lengths around multiples of
// eight are the ones that matter.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "cpu/dynarec/dynarec.h"

namespace {

TEST(DynarecMaskedBytes, ChangedByteIsStaleExactlyWhereTheMaskKeepsIt) {
    Dynarec d;
    ASSERT_TRUE(d.code_copies.Allocate(4096));
    for (uint32_t length : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 31u, 40u, 63u}) {
        uint8_t guest[80];
        for (uint32_t i = 0; i < sizeof(guest); ++i) guest[i] = uint8_t(0x31 + 7 * i);
        DynarecBlock b;
        b.guest_ptr = guest;
        b.length = length;
        b.copy_offset = 128;
        b.live_immediates = 1;
        uint8_t* copy = &d.code_copies[b.copy_offset];
        uint8_t* keep = copy + ((length + 3u) & ~3u);
        // Past the block's copy and mask, bytes that would make any compare
        // reaching beyond them fail.
        std::memset(copy, 0xFF, 256);
        std::memcpy(copy, guest, length);
        // Every third byte left out (an immediate the code rewrites), the
        // last byte kept whatever the pattern gives it.
        for (uint32_t i = 0; i < length; ++i) keep[i] = (i % 3 == 1 && i + 1 != length) ? 0 : 0xFF;
        ASSERT_TRUE(d.BytesCurrent(b)) << "length " << length;
        for (uint32_t i = 0; i < length; ++i) {
            guest[i] ^= 0x10;
            EXPECT_EQ(d.BytesCurrent(b), keep[i] == 0) << "length " << length << ", byte " << i;
            guest[i] ^= 0x10;
        }
        guest[length] ^= 0xFF;
        EXPECT_TRUE(d.BytesCurrent(b)) << "length " << length << ": the byte after the block";
        // A kept byte and a left-out one changed together: stale.
        if (length >= 3) {
            guest[0] ^= 1;
            guest[1] ^= 1;
            EXPECT_FALSE(d.BytesCurrent(b)) << "length " << length;
        }
    }
}

}  // namespace
