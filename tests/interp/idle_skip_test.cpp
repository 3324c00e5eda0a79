// The idle-loop skipper against the loop run in full: the same program on two
// machines, one with the skipper off, run slice by slice to the same time on
// every run loop. Skipped or not, both must end at the same instruction with
// the same registers, flags, memory, timing state and cycle count; the loops
// that keep the state unchanged (the plain BIOS key check, one beside a DOS
// idle call, one whose memory comes back every second pass) must have been
// skipped, and those that count, read a port or read the clock must not.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "interp_machine.h"
#include "loop_timing.h"

namespace {

// The key check as a BIOS answers it: ZF set while the keyboard buffer's
// head (0x41A) equals its tail (0x41C).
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

    Machine(Timing timing, std::vector<uint8_t>& kinds, bool fast_exceptions, const std::vector<uint8_t>& loop)
        : m(FamilyOf(timing)) {
        ApplyTiming(m, t, timing, kinds);
        Cpu& c = m.cpu;
        c.cycle_counter = &total;
        c.fast_exceptions = fast_exceptions;
        uint8_t* ram = m.Ram();
        // INT 16h at 0000:0600, INT 28h (an IRET) at 0000:0700.
        const uint32_t int16 = 0x0600, int28 = 0x0700;
        std::memcpy(ram + 0x16 * 4, &int16, 4);
        std::memcpy(ram + 0x28 * 4, &int28, 4);
        std::memcpy(ram + 0x600, kKeyCheck.data(), kKeyCheck.size());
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

TEST(IdleLoopSkip, SkippedLoopsEndAsTheFullRun) {
    struct Case {
        const char* name;
        std::vector<uint8_t> loop;
        bool skipped;
        bool pentium_only;
    };
    const Case cases[] = {
        // L: mov ah,1; int 16h; jz L; hlt
        {"BIOS key check", {0xB4, 0x01, 0xCD, 0x16, 0x74, 0xFA, 0xF4}, true, false},
        // L: mov ah,1; int 16h; jnz out; int 28h; jmp L; out: hlt
        {"key check beside an idle call",
         {0xB4, 0x01, 0xCD, 0x16, 0x75, 0x04, 0xCD, 0x28, 0xEB, 0xF6, 0xF4},
         true,
         false},
        // L: not byte [0500]; mov ah,1; int 16h; jz L: the memory comes back every second pass
        {"byte flipped every pass", {0xF6, 0x16, 0x00, 0x05, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF6, 0xF4}, true, false},
        // L: inc word [0500]; ...: a count in memory
        {"count in memory", {0xFF, 0x06, 0x00, 0x05, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF6, 0xF4}, false, false},
        // L: inc cx; ...: a count in a register
        {"count in a register", {0x41, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF9, 0xF4}, false, false},
        // L: in al,60h; ...: a port read every pass
        {"port read", {0xE4, 0x60, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF8, 0xF4}, false, false},
        // L: rdtsc; xor eax,eax; xor edx,edx; ...: the clock read, its value dropped
        {"clock read",
         {0x0F, 0x31, 0x66, 0x31, 0xC0, 0x66, 0x31, 0xD2, 0xB4, 0x01, 0xCD, 0x16, 0x74, 0xF2, 0xF4},
         false,
         true},
    };
    const Timing timings[] = {Timing::kBasic,     Timing::kPentium, Timing::kBus386,
                              Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached};
    // The Pentium's memory wait of 1.5 cycles leaves a remainder that comes
    // back every second access; one of 0x14D/256 cycles takes 256 accesses,
    // so only counting the carries lets such a loop be skipped.
    const uint32_t pentium_waits[] = {0x180, 0x14D};
    std::vector<uint8_t> kinds = TestPageKinds();
    for (const Case& tc : cases) {
        for (Timing timing : timings) {
            if (tc.pentium_only && timing != Timing::kPentium) continue;
            for (int variant = 0; variant < (timing == Timing::kPentium ? 4 : 2); ++variant) {
                const bool fast_exceptions = variant & 1;
                const uint32_t wait = pentium_waits[variant >> 1];
                SCOPED_TRACE(testing::Message() << tc.name << ", loop " << int(timing) << ", INT ends the run "
                                                << !fast_exceptions << ", memory wait " << wait);
                Machine a(timing, kinds, fast_exceptions, tc.loop);
                Machine b(timing, kinds, fast_exceptions, tc.loop);
                a.t.pentium_memory_wait = b.t.pentium_memory_wait = wait;
                b.m.cpu.idle_skip_off = 1;
                a.RunUntil(300000);
                b.RunUntil(300000);
                ExpectSameMachine(a, b);
                if (::testing::Test::HasFatalFailure()) return;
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
}

}  // namespace
