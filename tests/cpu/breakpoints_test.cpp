// The processor's breakpoint lists and checks: what is refused, how ranges
// are stored, the execute filter's bound, the first hit of an instruction,
// interrupt sources, IRQ breaks and DMA, and the call stack's bounds.

#include <cstring>

#include "common/cpu_rig.h"

using namespace cpu_test;

namespace {

TEST(CpuBreakpoints, AddRefusesWhatCannotMatchAndStoresRangesInOrder) {
    Rig rig(4);
    Cpu& c = rig.c();
    struct Case {
        uint32_t a, b;
        uint8_t access, space;
        bool accepted;
    };
    const Case cases[] = {
        {0x1000, 0x1000, 0, 0, false},     // no access bit
        {0x1000, 0x1000, 3, 0, false},     // execute with read
        {0x1000, 0x1000, 5, 1, false},     // execute with write
        {0x60, 0x60, 1, 2, false},         // execute in I/O space
        {0x1000, 0x1000, 2, 3, false},     // no such space
        {0xFFFF, 0x10000, 2, 2, false},    // I/O range past FFFF
        {0xFFFF, 0xFFFF, 6, 2, true},      // the last port
        {0x2000, 0x1000, 2, 0, true},      // reordered
        {0x100000, 0x100000, 1, 1, true},  // physical execute
        {0x1000, 0x1000, 0xF9, 0, true},   // only the low three bits count: execute
    };
    for (const Case& k : cases) {
        const size_t before = c.debug_state.breakpoints.size();
        EXPECT_EQ(c.AddBreakpoint(k.a, k.b, k.access, k.space), k.accepted)
            << std::hex << k.a << " " << int(k.access) << " " << int(k.space);
        EXPECT_EQ(c.debug_state.breakpoints.size(), before + (k.accepted ? 1 : 0));
    }
    const Breakpoint& range = c.debug_state.breakpoints[1];
    EXPECT_EQ(range.start, 0x1000u);
    EXPECT_EQ(range.end, 0x2000u);
    EXPECT_EQ(range.is_range, 1);
    EXPECT_EQ(c.debug_state.breakpoints[3].access, kBreakExecute);

    // Removal takes the bounds as stored; the order of the call is not fixed up.
    EXPECT_FALSE(c.RemoveBreakpoint(0x2000, 0x1000, 2, 0));
    EXPECT_TRUE(c.RemoveBreakpoint(0x1000, 0x2000, 2, 0));
    EXPECT_EQ(c.debug_state.breakpoints.size(), 3u);

    // Adding one identical to a disabled breakpoint re-enables it; an
    // interrupt breakpoint stays as it is.
    c.debug_state.breakpoints[0].enabled = 0;
    EXPECT_TRUE(c.AddBreakpoint(0xFFFF, 0xFFFF, 6, 2));
    EXPECT_EQ(c.debug_state.breakpoints.size(), 3u);
    EXPECT_EQ(c.debug_state.breakpoints[0].enabled, 1);
    EXPECT_TRUE(c.AddInterruptBreakpoint(0x21, kSourceSoftware));
    c.debug_state.interrupt_breakpoints[0].enabled = 0;
    EXPECT_TRUE(c.AddInterruptBreakpoint(0x21, kSourceSoftware));
    EXPECT_EQ(c.debug_state.interrupt_breakpoints.size(), 1u);
    EXPECT_EQ(c.debug_state.interrupt_breakpoints[0].enabled, 0);
    EXPECT_FALSE(c.AddInterruptBreakpoint(0x21, 4));
    EXPECT_FALSE(c.RemoveInterruptBreakpoint(0x21, kSourceAny));
    EXPECT_TRUE(c.RemoveInterruptBreakpoint(0x21, kSourceSoftware));
}

TEST(CpuBreakpoints, ExecuteFilterHoldsRangesUpTo255AddressesAndNoPhysical) {
    struct Case {
        uint32_t start, end;
        uint8_t space;
        bool full_compare;
    };
    const Case cases[] = {
        {0x7C00, 0x7C00, 0, false},         {0x7C00, 0x7C00 + 254, 0, false},  // 255 addresses
        {0x7C00, 0x7C00 + 255, 0, true},                                       // 256 addresses
        {0x7C00, 0x7C00, 1, true},                                             // physical
        {0xFFFFFFF0, 0xFFFFFFFF, 0, false},
    };
    for (const Case& k : cases) {
        Rig rig(4);
        Cpu& c = rig.c();
        ASSERT_TRUE(c.AddBreakpoint(k.start, k.end, kBreakExecute, k.space));
        EXPECT_EQ(c.debug_state.exec_filter_armed, 1);
        EXPECT_EQ(c.debug_state.exec_full_compare, k.full_compare ? 1 : 0) << std::hex << k.start << "-" << k.end;
        if (k.full_compare) continue;
        // Every address of the breakpoint passes the filter, and the byte
        // just past a short one does not.
        for (uint64_t a = k.start; a <= k.end; ++a) EXPECT_TRUE(c.ExecFilterHit(uint32_t(a))) << std::hex << a;
        if (k.end - k.start < 254) {
            EXPECT_FALSE(c.ExecFilterHit(k.end + 1));
        }
    }
    // Disabled or data breakpoints arm nothing.
    Rig rig(4);
    Cpu& c = rig.c();
    c.AddBreakpoint(0x7C00, 0x7C00, kBreakWrite, 0);
    EXPECT_EQ(c.debug_state.exec_filter_armed, 0);
    c.AddBreakpoint(0x7C00, 0x7C00, kBreakExecute, 0);
    c.debug_state.breakpoints.back().enabled = 0;
    c.RebuildBreakpointFilter();
    EXPECT_EQ(c.debug_state.exec_filter_armed, 0);
}

TEST(CpuBreakpoints, ExecuteCheckRecordsTheHitAndSkipsHaltRfAndRepeats) {
    Rig rig(4);
    Cpu& c = rig.c();
    c.LoadRealModeSegment(SEG_CS, 0x0700);
    c.eip = 0x0C00;  // linear 0x7C00
    ASSERT_TRUE(c.AddBreakpoint(0x7C00, 0x7C00, kBreakExecute, kSpaceLinear));
    c.debug_state.hit.vector = 0x55;  // execute hits leave vector and source alone
    EXPECT_TRUE(c.CheckExecBreakpoint());
    EXPECT_EQ(c.debug_state.hit.access, kBreakExecute);
    EXPECT_EQ(c.debug_state.hit.address, 0x7C00u);
    EXPECT_EQ(c.debug_state.hit.size, 1u);
    EXPECT_EQ(c.debug_state.hit.vector, 0x55);
    EXPECT_EQ(c.debug_state.stop_address, 0x7C00u);

    c.eflags |= EFLAGS_RF;
    EXPECT_FALSE(c.CheckExecBreakpoint());
    c.eflags &= ~EFLAGS_RF;
    c.halted = 1;
    EXPECT_FALSE(c.CheckExecBreakpoint());
    c.halted = 0;
    c.rep.pending = 1;
    EXPECT_FALSE(c.CheckExecBreakpoint()) << "a REP between its iterations is one instruction";
    c.rep.pending = 0;
    EXPECT_EQ(c.FindBreakpointAt(0x7C00), 1);
    c.debug_state.breakpoints[0].enabled = 0;
    EXPECT_FALSE(c.CheckExecBreakpoint());
    EXPECT_EQ(c.FindBreakpointAt(0x7C00), 2);
    EXPECT_EQ(c.FindBreakpointAt(0x7C01), 0);
}

TEST(CpuBreakpoints, DataAndPortAccessesOverlapAndTheFirstHitWins) {
    Rig rig(4);
    Cpu& c = rig.c();
    ASSERT_TRUE(c.AddBreakpoint(0x1000, 0x1000, kBreakWrite, kSpaceLinear));
    ASSERT_TRUE(c.AddBreakpoint(0x2000, 0x2003, kBreakRead | kBreakWrite, kSpaceLinear));
    ASSERT_TRUE(c.AddBreakpoint(0x60, 0x60, kBreakRead, kSpaceIo));
    c.UpdateDebugChecks(true);
    EXPECT_EQ(c.debug_state.check_memory, 1);
    EXPECT_EQ(c.debug_state.check_io, 1);
    EXPECT_EQ(c.debug_state.has_io_breakpoints, 1);

    struct Case {
        const char* what;
        uint32_t address, size;
        bool write, io;
        bool hit;
    };
    const Case cases[] = {
        {"word write at 0FFF overlaps 1000", 0x0FFF, 2, true, false, true},
        {"word read at 0FFF on a write breakpoint", 0x0FFF, 2, false, false, false},
        {"byte write just below", 0x0FFF, 1, true, false, false},
        {"dword read ending at the range start", 0x1FFD, 4, false, false, true},
        {"read past the range", 0x2004, 4, false, false, false},
        {"IN from port 60", 0x60, 1, false, true, true},
        {"OUT to port 60 on a read breakpoint", 0x60, 1, true, true, false},
        {"word IN from 5F reaches 60", 0x5F, 2, false, true, true},
    };
    for (const Case& k : cases) {
        c.debug_state.deferred_hit = 0;
        c.debug_state.hit = DebugHit();
        if (k.io)
            c.CheckIoAccess(uint16_t(k.address), 0, int(k.size), k.write ? 1 : 0);
        else
            c.CheckMemoryBreakpoint(k.address, k.size, k.write);
        EXPECT_EQ(c.debug_state.deferred_hit, k.hit ? 1 : 0) << k.what;
        if (!k.hit) continue;
        EXPECT_EQ(c.debug_state.hit.access, k.write ? kBreakWrite : kBreakRead) << k.what;
        EXPECT_EQ(c.debug_state.hit.space, k.io ? kSpaceIo : kSpaceLinear) << k.what;
        EXPECT_EQ(c.debug_state.hit.address, k.address) << k.what;
        EXPECT_EQ(c.debug_state.hit.size, k.size) << k.what;
        EXPECT_EQ(c.debug_state.hit.irq, 0xFF) << k.what;
    }

    // Two matches in one instruction: the first is reported.
    c.debug_state.deferred_hit = 0;
    c.CheckMemoryBreakpoint(0x1000, 1, true);
    c.CheckMemoryBreakpoint(0x2000, 1, true);
    EXPECT_EQ(c.debug_state.hit.address, 0x1000u);

    // Without a debugger nothing is checked.
    c.UpdateDebugChecks(false);
    EXPECT_EQ(c.debug_state.check_memory, 0);
    EXPECT_EQ(c.debug_state.check_io, 0);
}

TEST(CpuBreakpoints, PhysicalBreakpointsFollowThePageTables) {
    Rig rig(4);
    Cpu& c = rig.c();
    rig.Protected(0);
    rig.IdentityPaging();
    rig.SetPte(0x50000, 0x90000 | 3);  // linear 50000 is physical 90000
    rig.SetPte(0x60000, 0);
    ASSERT_TRUE(c.AddBreakpoint(0x90010, 0x90010, kBreakRead, kSpacePhysical));
    c.UpdateDebugChecks(true);
    c.CheckMemoryBreakpoint(0x60010, 1, false);  // not present: no match
    EXPECT_EQ(c.debug_state.deferred_hit, 0);
    c.CheckMemoryBreakpoint(0x50010, 1, false);
    EXPECT_EQ(c.debug_state.deferred_hit, 1);
    EXPECT_EQ(c.debug_state.hit.address, 0x90010u);
    EXPECT_EQ(c.debug_state.hit.space, kSpacePhysical);

    // DMA reaches physical breakpoints always, linear ones only while paging is off.
    ASSERT_TRUE(c.AddBreakpoint(0x50010, 0x50010, kBreakWrite, kSpaceLinear));
    c.debug_state.deferred_hit = 0;
    c.CheckDmaWatchpoints(0x50010, 1, true);
    EXPECT_EQ(c.debug_state.deferred_hit, 0);
    c.CheckDmaWatchpoints(0x9000F, 2, false);
    EXPECT_EQ(c.debug_state.deferred_hit, 1);
    EXPECT_EQ(c.debug_state.hit.from_dma, 1);
    EXPECT_EQ(c.debug_state.hit.address, 0x9000Fu);
    c.WriteCr0(c.cr0 & ~CR0_PG);
    c.debug_state.deferred_hit = 0;
    c.CheckDmaWatchpoints(0x50010, 1, true);
    EXPECT_EQ(c.debug_state.deferred_hit, 1);
    EXPECT_EQ(c.debug_state.hit.access, kBreakWrite);
}

TEST(CpuBreakpoints, InterruptBreaksByVectorSourceAndIrqLine) {
    struct Case {
        const char* what;
        uint8_t break_source;  // 0xFF: an IRQ 5 break instead
        uint16_t disabled;     // IRQ disabled mask
        int delivery;          // 1 exception, 2 hardware, 3 software
        bool hit;
    };
    const Case cases[] = {
        {"any, exception", kSourceAny, 0, 1, true},
        {"any, hardware", kSourceAny, 0, 2, true},
        {"any, software", kSourceAny, 0, 3, true},
        {"software only, hardware", kSourceSoftware, 0, 2, false},
        {"software only, software", kSourceSoftware, 0, 3, true},
        {"IRQ 5 break", 0xFF, 0, 2, true},
        {"IRQ 5 break on INT 0Dh", 0xFF, 0, 3, false},
        {"IRQ 5 break disabled", 0xFF, 1 << 5, 2, false},
    };
    for (const Case& k : cases) {
        Rig rig(4);
        Cpu& c = rig.c();
        if (k.break_source == 0xFF) {
            c.debug_state.irq_break_mask = 1 << 5;
            c.debug_state.irq_break_disabled = k.disabled;
        } else {
            ASSERT_TRUE(c.AddInterruptBreakpoint(0x0D, k.break_source));
        }
        c.UpdateDebugChecks(true);
        if (k.disabled) {
            EXPECT_EQ(c.debug_state.has_interrupt_breaks, 0) << k.what;
        }
        c.regs[0] = 0x4C00;
        c.debug_state.delivering_irq = k.delivery == 2 ? 5 : -1;
        c.CheckInterrupt(0x0D, k.delivery == 3, k.delivery == 2, 0x7C00, false, 0);
        EXPECT_EQ(c.debug_state.deferred_hit, k.hit ? 1 : 0) << k.what;
        if (!k.hit) continue;
        const DebugHit& h = c.debug_state.hit;
        EXPECT_EQ(h.is_interrupt, 1) << k.what;
        EXPECT_EQ(h.vector, 0x0D) << k.what;
        EXPECT_EQ(h.source, k.delivery) << k.what;
        EXPECT_EQ(h.irq, k.delivery == 2 ? 5 : 0xFF) << k.what;
        EXPECT_EQ(h.ax, 0x4C00) << k.what;
    }
}

TEST(CpuBreakpoints, RealModeSoftwareInterruptReachesTheBreakThroughDelivery) {
    Rig rig(3);
    Cpu& c = rig.c();
    rig.W16(0x21 * 4, 0x0100);
    rig.W16(0x21 * 4 + 2, 0x2000);
    c.LoadRealModeSegment(SEG_SS, 0x1000);
    c.regs[4] = 0x200;
    ASSERT_TRUE(c.AddInterruptBreakpoint(0x21, kSourceSoftware));
    c.UpdateDebugChecks(true);
    uint64_t cycles = 0;
    ASSERT_TRUE(c.DeliverInterrupt(0x21, 0x1234, &rig.ctx, true, false, 0, 0, false, &cycles, nullptr));
    EXPECT_EQ(c.debug_state.deferred_hit, 1);
    EXPECT_EQ(c.debug_state.hit.source, kSourceSoftware);
    const CallFrame& f = c.debug_state.stack_frames.back();
    EXPECT_EQ(f.kind, kCallFrameSoftware);
    EXPECT_EQ(f.vector, 0x21);
    EXPECT_EQ(f.target_linear, 0x20100u);
    EXPECT_EQ(c.debug_state.last_call_return, f.return_linear);
}

TEST(CpuCallStack, KeepsTheNewest256OfTooManyAndUnwindsToTheMatchingReturn) {
    Rig rig(3);
    Cpu& c = rig.c();
    c.LoadRealModeSegment(SEG_CS, 0);
    // 511 nested calls, then one more: the 256 oldest go.
    for (uint32_t i = 0; i < 512; ++i) {
        c.eip = 0x1000 + i;
        c.PushCallFrame(0, 0, false, 0x100 + i, 0x103 + i, kCallFrameCall, 0);
    }
    auto& frames = c.debug_state.stack_frames;
    ASSERT_EQ(frames.size(), 256u);
    EXPECT_EQ(frames.front().callee_offset, 0x1000u + 256);
    EXPECT_EQ(frames.back().callee_offset, 0x1000u + 511);

    // A return to an outer frame's address removes it and every newer one;
    // a return that matches nothing removes exactly one.
    const uint32_t outer_return = frames[100].return_linear;
    c.eip = outer_return;
    c.PopCallFrame();
    EXPECT_EQ(frames.size(), 100u);
    c.eip = 0xFFFF;
    c.PopCallFrame();
    EXPECT_EQ(frames.size(), 99u);
    frames.clear();
    c.PopCallFrame();  // nothing to pop
    EXPECT_TRUE(frames.empty());
}

}  // namespace
