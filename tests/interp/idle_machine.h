// A machine running a program that asks a BIOS-like INT 16h for a key in a
// loop, run slice by slice to a given time, and the comparison of two such
// machines at their end: the idle-loop skipper's tests run it with the
// skipper on and off, interpreted or compiled.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "interp_machine.h"
#include "loop_timing.h"

// The key check as a BIOS answers it: ZF set while the keyboard buffer's
// head (0x41A) equals its tail (0x41C).
inline const std::vector<uint8_t> kIdleKeyCheck = {
    0x1E,                    // push ds
    0x53,                    // push bx
    0x31, 0xDB,              // xor bx,bx
    0x8E, 0xDB,              // mov ds,bx
    0x8B, 0x1E, 0x1A, 0x04,  // mov bx,[041A]
    0x3B, 0x1E, 0x1C, 0x04,  // cmp bx,[041C]
    0x5B,                    // pop bx
    0x1F,                    // pop ds
    0xCA, 0x02, 0x00,        // retf 2
};

struct IdleMachine {
    InterpMachine m;
    CpuTiming t;
    uint64_t total = 0;
    uint64_t instructions = 0;

    // `prepare` changes the processor before its timing is applied (the
    // recompiler, the skipper's switch).
    template <typename Prepare>
    IdleMachine(Timing timing, std::vector<uint8_t>& kinds, const std::vector<uint8_t>& loop, Prepare prepare)
        : m(FamilyOf(timing)) {
        Cpu& c = m.cpu;
        prepare(c);
        ApplyTiming(m, t, timing, kinds);
        c.cycle_counter = &total;
        uint8_t* ram = m.Ram();
        // INT 16h at 0000:0600, INT 28h (an IRET) at 0000:0700.
        const uint32_t int16 = 0x0600, int28 = 0x0700;
        std::memcpy(ram + 0x16 * 4, &int16, 4);
        std::memcpy(ram + 0x28 * 4, &int28, 4);
        std::memcpy(ram + 0x600, kIdleKeyCheck.data(), kIdleKeyCheck.size());
        ram[0x700] = 0xCF;
        m.Poke16(0x41A, 0x1E);
        m.Poke16(0x41C, 0x1E);
        std::memcpy(ram + m.Linear(SEG_CS, c.eip), loop.data(), loop.size());
        c.fetch.length = 0;
    }

    void RunUntil(uint64_t until) {
        while (total < until && !m.cpu.halted) {
            StepResult r;
            m.context.start_cycles = 0;
            m.context.synced_cycles = 0;
            m.cpu.Run(r, uint32_t(std::min<uint64_t>(20000, until - total)), &m.context, false);
            total += r.cycles;
            instructions += r.instructions;
        }
    }
};

inline void ExpectSameIdleMachine(IdleMachine& a, IdleMachine& b) {
    ASSERT_EQ(a.total, b.total);
    ASSERT_EQ(a.m.cpu.eip, b.m.cpu.eip);
    ASSERT_EQ(a.m.cpu.eflags, b.m.cpu.eflags);
    ASSERT_EQ(a.m.cpu.halted, b.m.cpu.halted);
    for (int r = 0; r < 8; ++r) ASSERT_EQ(a.m.cpu.regs[r], b.m.cpu.regs[r]) << "register " << r;
    for (int s = 0; s < 6; ++s) ASSERT_EQ(a.m.cpu.seg[s].selector, b.m.cpu.seg[s].selector) << "segment " << s;
    ExpectSameTimingState(a.m.cpu, b.m.cpu);
    ASSERT_EQ(std::memcmp(a.m.Ram(), b.m.Ram(), InterpMachine::kRamSize), 0) << "memory differs";
}

// `a` (skipping) and `b` (the loop run in full) to the same time: the same
// end, far fewer instructions for `a` when the loop should be skipped and as
// many when not; then a key arrives and both leave the loop at the same cycle.
inline void ExpectSkippedAsTheFullRun(IdleMachine& a, IdleMachine& b, bool skipped) {
    a.RunUntil(300000);
    b.RunUntil(300000);
    ExpectSameIdleMachine(a, b);
    if (::testing::Test::HasFatalFailure()) return;
    if (skipped)
        EXPECT_LT(a.instructions * 4, b.instructions) << "too little skipped";
    else
        EXPECT_EQ(a.instructions, b.instructions);
    for (IdleMachine* x : {&a, &b}) x->m.Poke16(0x41C, 0x20);
    a.RunUntil(400000);
    b.RunUntil(400000);
    EXPECT_TRUE(b.m.cpu.halted);
    ExpectSameIdleMachine(a, b);
}
