// The component counts of translated CALLs' and RETs' targets kept by the
// target's address: a RET returning to callers on another page alternates
// between them, and a caller rewrites the instruction it returns to, so a
// count kept for the old bytes must not be taken for the new ones.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

TEST(DynarecTargetMemo, ReturnsToRewrittenCallersCountTheBytesThere) {
    const Timing timings[] = {Timing::kBasic, Timing::kFull486, Timing::kPentium};
    for (Timing timing : timings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        // 00: mov cx,40
        // 03: call sub ; 06: call sub
        // 09: nop ; nop        (rewritten to inc edx, 66 42, and back)
        // 0B: xor byte [cs:09h],0F6h ; xor byte [cs:0Ah],0D2h
        // 17: dec cx ; jnz 03h ; hlt
        // sub (2000h bytes on, another page): add bx,cx ; ret
        const uint32_t sub = 0x2000;
        const uint32_t ip = t.a.cpu.eip;
        const Bytes code = {0xB9,
                            40,
                            0,
                            0xE8,
                            uint8_t(sub - 6),
                            uint8_t((sub - 6) >> 8),
                            0xE8,
                            uint8_t(sub - 9),
                            uint8_t((sub - 9) >> 8),
                            0x90,
                            0x90,
                            0x2E,
                            0x80,
                            0x36,
                            uint8_t(ip + 9),
                            uint8_t((ip + 9) >> 8),
                            0xF6,
                            0x2E,
                            0x80,
                            0x36,
                            uint8_t(ip + 10),
                            uint8_t((ip + 10) >> 8),
                            0xD2,
                            0x49,
                            0x75,
                            0xE9,
                            0xF4};
        const uint32_t start = t.CodeAddress();
        t.Place({0x01, 0xCB, 0xC3}, start + sub);
        t.Place(code);
        t.RunAndCompare(600, 53);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the calls ran compiled";
    }
}

}  // namespace
