// Code that rewrites the constants of its own instructions again and again:
// the decoded-instruction cache takes each new value, and every run loop
// ends where it ends without the cache, in the same number of cycles.

#include <gtest/gtest.h>

#include "interp_machine.h"
#include "loop_timing.h"

namespace {

TEST(PatchedImmediates, EveryLoopRunsTheNewValues) {
    // 100: MOV CX,3 ; inner: ADD BX,imm8 (sign-extended) ; ADD EAX,imm32 ;
    // DEC CX ; JNZ inner ; MOV CS:[105],DL ; MOV CS:[108],EDX ; ADD DX,7 ;
    // DEC DI ; JNZ 100 ; HLT. Each new pair of constants runs first on the
    // ordinary path and twice more from the cache; DL passes through
    // values with the top bit set, which ADD BX must extend.
    const std::initializer_list<uint8_t> code = {0xB9, 3,    0,    0x83, 0xC3, 0,    0x66, 0x05, 0,    0,    0,
                                                 0,    0x49, 0x75, 0xF4, 0x2E, 0x88, 0x16, 0x05, 0x01, 0x2E, 0x66,
                                                 0x89, 0x16, 0x08, 0x01, 0x83, 0xC2, 0x07, 0x4F, 0x75, 0xE0, 0xF4};
    std::vector<uint8_t> kinds = TestPageKinds();
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kCycles486, Timing::kFull486,
                          Timing::kFull486Cached}) {
        SCOPED_TRACE(testing::Message() << "timing " << int(timing));
        InterpMachine cached(FamilyOf(timing)), uncached(FamilyOf(timing));
        CpuTiming tc, tu;
        ApplyTiming(cached, tc, timing, kinds);
        ApplyTiming(uncached, tu, timing, kinds);
        uncached.cpu.decode_cache_off = 1;
        uint64_t cycles[2] = {0, 0};
        int i = 0;
        for (InterpMachine* m : {&cached, &uncached}) {
            m->Code(code);
            m->cpu.regs[2] = 0x10000;
            m->cpu.regs[7] = 100;
            for (int n = 0; n < 1000 && !m->cpu.halted; ++n) {
                StepResult r;
                m->context.start_cycles = 0;
                m->cpu.Run(r, 5000, &m->context, false);
                cycles[i] += r.cycles;
            }
            ASSERT_TRUE(m->cpu.halted);
            ++i;
        }
        for (int r = 0; r < 8; ++r) EXPECT_EQ(cached.cpu.regs[r], uncached.cpu.regs[r]) << "register " << r;
        EXPECT_EQ(cached.cpu.eflags, uncached.cpu.eflags);
        EXPECT_EQ(cycles[0], cycles[1]);
        EXPECT_GT(cached.cpu.decode_cache_hits, 300u);
    }
}

}  // namespace
