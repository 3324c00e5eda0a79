// Idle-loop skipping while compiled blocks run the loop: a program that asks
// a BIOS-like INT 16h for a key in a loop, on a machine with blocks compiled
// at their first arrival and the skipper on, against the same program run in
// full by the interpreter alone, slice by slice to the same time on every
// run loop. Both must end with the same registers, flags, memory, timing
// state and cycle count; a loop whose state comes back must have been
// skipped (far fewer instructions run), one that counts in memory through a
// compiled write must not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"

namespace {

// ZF set while the keyboard buffer's head (0x41A) equals its tail (0x41C).
const std::vector<uint8_t> kKeyCheck = {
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

struct Machine {
    InterpMachine m;
    CpuTiming t;
    uint64_t total = 0;
    uint64_t instructions = 0;

    Machine(Timing timing, std::vector<uint8_t>& kinds, bool compiled, const std::vector<uint8_t>& loop)
        : m(FamilyOf(timing)) {
        Cpu& c = m.cpu;
        if (compiled) {
            EXPECT_TRUE(c.SetDynarec(true));
            c.dynarec->compile_threshold = 1;
            c.dynarec->min_instructions = 1;
        } else {
            c.idle_skip_off = 1;
        }
        ApplyTiming(m, t, timing, kinds);
        c.cycle_counter = &total;
        uint8_t* ram = m.Ram();
        const uint32_t int16 = 0x0600;
        std::memcpy(ram + 0x16 * 4, &int16, 4);
        std::memcpy(ram + 0x600, kKeyCheck.data(), kKeyCheck.size());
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

void ExpectSameMachine(Machine& a, Machine& b) {
    ASSERT_EQ(a.total, b.total);
    ASSERT_EQ(a.m.cpu.eip, b.m.cpu.eip);
    ASSERT_EQ(a.m.cpu.eflags, b.m.cpu.eflags);
    ASSERT_EQ(a.m.cpu.halted, b.m.cpu.halted);
    for (int r = 0; r < 8; ++r) ASSERT_EQ(a.m.cpu.regs[r], b.m.cpu.regs[r]) << "register " << r;
    for (int s = 0; s < 6; ++s) ASSERT_EQ(a.m.cpu.seg[s].selector, b.m.cpu.seg[s].selector) << "segment " << s;
    ExpectSameTimingState(a.m.cpu, b.m.cpu);
    ASSERT_EQ(std::memcmp(a.m.Ram(), b.m.Ram(), InterpMachine::kRamSize), 0) << "memory differs";
}

TEST(DynarecIdle, CompiledIdleLoopsAreSkippedAsInterpretedOnes) {
    struct Case {
        const char* name;
        std::vector<uint8_t> loop;
        bool skipped;
    };
    const Case cases[] = {
        // L: mov cx,2; mov dx,cx; add dx,cx; mov ah,1; int 16h; jz L; hlt
        {"register work around the key check",
         {0xB9, 0x02, 0x00, 0x89, 0xCA, 0x01, 0xCA, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF3, 0xF4},
         true},
        // L: mov bx,1; mov cx,2; mov [0502],bx; mov ah,1; int 16h; jz L: the
        // same value stored by a compiled write every pass
        {"the same value stored every pass",
         {0xBB, 0x01, 0x00, 0xB9, 0x02, 0x00, 0x89, 0x1E, 0x02, 0x05, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF0, 0xF4},
         true},
        // L: mov bx,1; mov cx,2; add [0500],bx; mov ah,1; int 16h; jz L: a
        // count in memory through a compiled write
        {"count in memory by a compiled write",
         {0xBB, 0x01, 0x00, 0xB9, 0x02, 0x00, 0x01, 0x1E, 0x00, 0x05, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF0, 0xF4},
         false},
        // L: mov cx,2; inc si; mov ah,1; int 16h; jz L: a count in a register
        {"count in a register", {0xB9, 0x02, 0x00, 0x46, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF6, 0xF4}, false},
    };
    const Timing timings[] = {Timing::kBasic,     Timing::kPentium, Timing::kBus386,
                              Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached};
    std::vector<uint8_t> kinds = TestPageKinds();
    for (const Case& tc : cases) {
        for (Timing timing : timings) {
            SCOPED_TRACE(testing::Message() << tc.name << ", loop " << int(timing));
            Machine a(timing, kinds, true, tc.loop);
            Machine b(timing, kinds, false, tc.loop);
            a.RunUntil(300000);
            b.RunUntil(300000);
            ExpectSameMachine(a, b);
            if (::testing::Test::HasFatalFailure()) return;
            EXPECT_GT(a.m.cpu.dynarec->block_instructions, 0u) << "no compiled block ran";
            if (tc.skipped)
                EXPECT_LT(a.instructions * 4, b.instructions) << "too little skipped";
            else
                EXPECT_EQ(a.instructions, b.instructions);
            // A key arrives: both leave the loop at the same cycle.
            for (Machine* x : {&a, &b}) x->m.Poke16(0x41C, 0x20);
            a.RunUntil(400000);
            b.RunUntil(400000);
            EXPECT_TRUE(b.m.cpu.halted);
            ExpectSameMachine(a, b);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
