// The debugger over compiled code: a loop runs long enough to be compiled,
// then an execute breakpoint inside its block and single steps from there
// must stop where they stop with the recompiler off, with the same
// registers, on machines of each timing kind.

#include <gtest/gtest.h>

#include <vector>

#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

// 7C00 mov cx,0 ; 7C03 add ax,bx ; 7C05 inc dx ; 7C06 add si,3 ; 7C09 dec cx ; 7C0A jmp 7C03
const uint8_t kLoop[] = {0xB9, 0x00, 0x00, 0x01, 0xD8, 0x42, 0x83, 0xC6, 0x03, 0x49, 0xEB, 0xF7};
constexpr uint32_t kInsideBlock = 0x7C06;

struct Machine {
    BootMachine m;
    std::vector<uint32_t> frame = std::vector<uint32_t>(size_t(kVideoMaxFrameWidth) * kVideoMaxFrameHeight);

    bool Start(int model, bool compiled) {
        if (!m.Start(model)) return false;
        KorvaneCore& core = m.core();
        if (core.SetDynarec(compiled) != compiled) return false;
        if (compiled) CoreDevices(core).cpu->dynarec->min_instructions = 1;
        if (!core.DebugWriteMemory(0x7C00, kLoop, sizeof kLoop)) return false;
        Cpu& c = *CoreDevices(core).cpu;
        c.LoadRealModeSegment(SEG_CS, 0);
        c.LoadRealModeSegment(SEG_SS, 0);
        c.eip = 0x7C00;
        c.regs[0] = c.regs[2] = c.regs[3] = c.regs[6] = 0;
        c.regs[3] = 7;
        c.regs[4] = 0x7000;
        c.eflags = 2;  // interrupts off: only the loop runs
        c.halted = 0;
        c.fetch.length = 0;
        return true;
    }
    int DebugFrame(DebugRunRequest& r) {
        int samples = 0;
        return m.core().RunFrameDebug(frame.data(), nullptr, &samples, &r);
    }
};

TEST(DynarecDebug, BreakpointsAndStepsStopWhereTheInterpreterStops) {
    struct ModelCase {
        int model;
        bool exact;  // the stops are checked against the addresses too, not only between the machines
    };
    // The Pentium's paired instructions meet the debugger's checks one by one
    // too, so its stops are exact as well.
    for (const ModelCase mc : {ModelCase{1, true}, ModelCase{2, true}, ModelCase{9, true}}) {
        SCOPED_TRACE(testing::Message() << "model " << mc.model);
        Machine a, b;
        ASSERT_TRUE(a.Start(mc.model, true));
        ASSERT_TRUE(b.Start(mc.model, false));
        // Ordinary frames: the loop is compiled and runs from its block.
        a.m.Run(3);
        b.m.Run(3);
        ASSERT_GT(CoreDevices(a.m.core()).cpu->dynarec->block_runs, 0u);
        const Cpu& ca = *CoreDevices(a.m.core()).cpu;
        const Cpu& cb = *CoreDevices(b.m.core()).cpu;
        const auto same = [&] {
            EXPECT_EQ(ca.eip, cb.eip);
            EXPECT_EQ(ca.eflags, cb.eflags);
            for (int r = 0; r < 8; ++r) EXPECT_EQ(ca.regs[r], cb.regs[r]) << "register " << r;
        };
        for (Machine* x : {&a, &b}) ASSERT_TRUE(x->m.core().AddBreakpoint(kInsideBlock, kInsideBlock, 1, 0));
        DebugRunRequest ra, rb;
        EXPECT_EQ(a.DebugFrame(ra), b.DebugFrame(rb));
        EXPECT_EQ(ra.stopped_at_breakpoint, rb.stopped_at_breakpoint);
        same();
        if (mc.exact) {
            EXPECT_EQ(ra.stopped_at_breakpoint, 1);
            EXPECT_EQ(ca.eip, kInsideBlock);
        }
        // Steps from there through the rest of the block and round the loop.
        for (Machine* x : {&a, &b}) ASSERT_TRUE(x->m.core().RemoveBreakpoint(kInsideBlock, kInsideBlock, 1, 0));
        const uint32_t path[] = {0x7C09, 0x7C0A, 0x7C03, 0x7C05, 0x7C06};
        for (uint32_t want : path) {
            DebugRunRequest sa, sb;
            sa.step_into = sb.step_into = 1;
            sa.new_step = sb.new_step = 1;
            EXPECT_EQ(a.DebugFrame(sa), b.DebugFrame(sb));
            same();
            if (mc.exact) {
                EXPECT_EQ(ca.eip, want);
            }
        }
    }
}

// Each frame, the ordinary one and the debugger's, may compile a fresh
// budget of blocks: with the budget spent and the debugger on, the loop is
// still compiled and run from its block in the next frame.
TEST(DynarecDebug, EveryFrameStartsWithAFreshCompileBudget) {
    for (const bool debugger : {false, true}) {
        SCOPED_TRACE(debugger ? "debugger's frame" : "ordinary frame");
        Machine x;
        ASSERT_TRUE(x.Start(2, true));
        Dynarec& d = *CoreDevices(x.m.core()).cpu->dynarec;
        d.compile_budget = 0;
        const uint64_t compiled = d.blocks_compiled;
        const uint64_t runs = d.block_runs;
        if (debugger) {
            DebugRunRequest r;
            x.DebugFrame(r);
            EXPECT_EQ(r.stopped_in_frame, 0);
        } else {
            x.m.Run(1);
        }
        EXPECT_GT(d.blocks_compiled, compiled);
        EXPECT_GT(d.block_runs, runs);
    }
}

}  // namespace
