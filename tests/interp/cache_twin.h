// Two machines that run the same code, one with the decoded-instruction
// cache off, compared slice by slice: what the cache's paths and stretches
// leave must be what the ordinary dispatch leaves.

#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "interp_machine.h"
#include "loop_timing.h"
#include "random_program.h"
#include "same_call_stacks.h"

// The same machine twice; b runs without the cache.
struct Twin {
    InterpMachine a, b;
    CpuTiming ta, tb;
    std::vector<uint8_t> kinds = TestPageKinds();
    bool code32 = false;

    // family: the processor's, 0 for the loop's own; paging: flat32 with paging on.
    Twin(Timing timing, bool flat32, int family = 0, bool paging = true)
        : a(family ? family : FamilyOf(timing)), b(family ? family : FamilyOf(timing)) {
        b.cpu.decode_cache_off = 1;
        code32 = flat32;
        Each([&](InterpMachine& m, CpuTiming& t) {
            ApplyTiming(m, t, timing, kinds);
            if (flat32) SetFlatPaged(m, 0x20000, paging);
            std::mt19937 fill(7);
            for (uint32_t i = 0x20000; i < 0x60000; ++i) m.Ram()[i] = uint8_t(fill());
        });
    }

    void Each(const std::function<void(InterpMachine&, CpuTiming&)>& f) {
        f(a, ta);
        f(b, tb);
    }

    uint32_t CodeAddress() const { return a.Linear(SEG_CS, a.cpu.eip); }

    void Place(const Bytes& code) {
        const uint32_t at = CodeAddress();
        Each([&](InterpMachine& m, CpuTiming&) {
            std::memcpy(m.Ram() + at, code.data(), code.size());
            m.cpu.fetch.length = 0;
        });
    }

    // Runs both machines slice by slice and compares them after each slice.
    void RunAndCompare(int slices, uint32_t slice_cycles, bool stop_for_interrupts = false) {
        for (int i = 0; i < slices && !(a.cpu.halted && b.cpu.halted); ++i) {
            StepResult ra, rb;
            a.context.start_cycles = 0;
            b.context.start_cycles = 0;
            a.cpu.Run(ra, slice_cycles, &a.context, stop_for_interrupts);
            b.cpu.Run(rb, slice_cycles, &b.context, stop_for_interrupts);
            SCOPED_TRACE(testing::Message() << "slice " << i << " eip " << std::hex << b.cpu.eip);
            ASSERT_EQ(ra.cycles, rb.cycles);
            ASSERT_EQ(ra.instructions, rb.instructions);
            ASSERT_EQ(ra.completed, rb.completed);
            ASSERT_EQ(ra.stopped, rb.stopped);
            ASSERT_EQ(ra.exception, rb.exception);
            ASSERT_EQ(ra.vector, rb.vector);
            ASSERT_EQ(a.cpu.eip, b.cpu.eip);
            ASSERT_EQ(a.cpu.eflags, b.cpu.eflags);
            for (int r = 0; r < 8; ++r) ASSERT_EQ(a.cpu.regs[r], b.cpu.regs[r]) << "register " << r;
            ASSERT_EQ(a.cpu.shadow_kind, b.cpu.shadow_kind);
            ASSERT_EQ(a.cpu.shadow_count, b.cpu.shadow_count);
            ExpectSameTimingState(a.cpu, b.cpu);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            ASSERT_EQ(std::memcmp(a.Ram(), b.Ram(), InterpMachine::kRamSize), 0) << "memory differs";
            // The call stack the debugger reads is kept whatever path ran the CALL or RET.
            ExpectSameCallStacks(a.cpu, b.cpu);
            ASSERT_FALSE(::testing::Test::HasFailure());
        }
    }
};

inline void SetAddressRegisters(Twin& t) {
    t.Each([&](InterpMachine& m, CpuTiming&) {
        Cpu& c = m.cpu;
        c.regs[0] = 0x12345678;
        c.regs[2] = 0x9E3779B9;
        c.regs[3] = t.code32 ? 0x40100 : 0x100;
        c.regs[5] = t.code32 ? 0x40400 : 0x400;
        c.regs[6] = 0x200;
        c.regs[7] = 0x300;
        if (t.code32) c.regs[4] = 0x70000;
    });
}
