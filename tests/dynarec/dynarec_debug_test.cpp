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

    bool Start(int model, bool compiled, const std::vector<uint8_t>& code = {std::begin(kLoop), std::end(kLoop)}) {
        if (!m.Start(model)) return false;
        KorvaneCore& core = m.core();
        if (core.SetDynarec(compiled) != compiled) return false;
        if (compiled) CoreDevices(core).cpu->dynarec->min_instructions = 1;
        if (!core.DebugWriteMemory(0x7C00, code.data(), uint32_t(code.size()))) return false;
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

// A loop of two blocks that run into each other, the breakpoint in the
// second one's body: the first block, whose bytes hold no breakpoint, is
// entered with chaining off, and its way into the second must go back to
// the run loop, which stops at the breakpoint, rather than on into the
// block. Through a patched jump and through the far jump's lookup, in the
// 386 loop, the fully timed 486 loop and the Pentium loop.
TEST(DynarecDebug, ABreakpointInTheNextBlockStopsTheBlockBeforeIt) {
    struct ProgramCase {
        const char* name;
        std::vector<uint8_t> code;  // at 0:7C00, the second block at 7E00
    };
    // The second block lies past the reach of a block at the first one's
    // start, which the run loop then enters.
    std::vector<uint8_t> near_links = {
        0xB9, 0x00, 0x00,        // 7C00 mov cx,0
        0x01, 0xD8,              // 7C03 add ax,bx
        0x49,                    // 7C05 dec cx
        0x0F, 0x85, 0xF6, 0x01,  // 7C06 jnz 7E00
        0xEB, 0xF7,              // 7C0A jmp 7C03
    };
    std::vector<uint8_t> far_links = {
        0xB9, 0x00, 0x00,              // 7C00 mov cx,0
        0x01, 0xD8,                    // 7C03 add ax,bx
        0x49,                          // 7C05 dec cx
        0xEA, 0x00, 0x7E, 0x00, 0x00,  // 7C06 jmp 0000:7E00
    };
    near_links.resize(0x200, 0x90);
    far_links.resize(0x200, 0x90);
    // 7E00 inc dx ; 7E01 add si,3 ; 7E04 dec di ; then back to 7C03
    for (const uint8_t b : {0x42, 0x83, 0xC6, 0x03, 0x4F}) {
        near_links.push_back(b);
        far_links.push_back(b);
    }
    for (const uint8_t b : {0xE9, 0xFB, 0xFD}) near_links.push_back(b);             // 7E05 jmp 7C03
    for (const uint8_t b : {0xEA, 0x03, 0x7C, 0x00, 0x00}) far_links.push_back(b);  // 7E05 jmp 0000:7C03
    constexpr uint32_t kInSecond = 0x7E01;
    for (const ProgramCase& pc : {ProgramCase{"near", near_links}, ProgramCase{"far", far_links}}) {
        for (const int model : {1, 3, 9}) {
            SCOPED_TRACE(testing::Message() << pc.name << " jumps, model " << model);
            Machine a, b;
            ASSERT_TRUE(a.Start(model, true, pc.code));
            ASSERT_TRUE(b.Start(model, false, pc.code));
            a.m.Run(3);
            b.m.Run(3);
            const Dynarec& d = *CoreDevices(a.m.core()).cpu->dynarec;
            ASSERT_GT(d.block_runs, 0u);
            ASSERT_GT(d.native_transfers, 0u);
            // From the first block's start on both, wherever the frames left them.
            for (Machine* x : {&a, &b}) {
                ASSERT_TRUE(x->m.core().AddBreakpoint(kInSecond, kInSecond, 1, 0));
                CoreDevices(x->m.core()).cpu->eip = 0x7C03;
                CoreDevices(x->m.core()).cpu->fetch.length = 0;
            }
            DebugRunRequest ra, rb;
            EXPECT_EQ(a.DebugFrame(ra), b.DebugFrame(rb));
            const Cpu& ca = *CoreDevices(a.m.core()).cpu;
            const Cpu& cb = *CoreDevices(b.m.core()).cpu;
            EXPECT_EQ(ra.stopped_at_breakpoint, 1);
            EXPECT_EQ(rb.stopped_at_breakpoint, 1);
            EXPECT_EQ(ca.eip, kInSecond);
            EXPECT_EQ(cb.eip, kInSecond);
            for (int r = 0; r < 8; ++r) EXPECT_EQ(ca.regs[r], cb.regs[r]) << "register " << r;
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
