// The processor's breakpoint lists and checks: what is refused, how ranges
// are stored, the execute filter's bound, the first hit of an instruction,
// interrupt sources, IRQ breaks and DMA, and the call stack's bounds, its
// near-call frames and the labels its calls leave.

#include <cstring>

#include "common/cpu_rig.h"
#include "cpu/disassembler.h"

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

// What the profiler's feed was handed last.
struct ProfileFeed {
    uint32_t entered = 0, left = 0, address = 0;
    uint8_t vector = 0xFF;
    bool interrupt = true;
};
ProfileFeed feed;
void FeedEnter(CpuProfiler*, uint32_t address, uint8_t vector, bool interrupt) {
    ++feed.entered;
    feed.address = address;
    feed.vector = vector;
    feed.interrupt = interrupt;
}
void FeedExit(CpuProfiler*) { ++feed.left; }

void ExpectSameFrame(const CallFrame& a, const CallFrame& b, const char* what) {
    EXPECT_EQ(a.caller_selector, b.caller_selector) << what;
    EXPECT_EQ(a.callee_selector, b.callee_selector) << what;
    EXPECT_EQ(a.return_selector, b.return_selector) << what;
    EXPECT_EQ(a.origin_offset, b.origin_offset) << what;
    EXPECT_EQ(a.callee_offset, b.callee_offset) << what;
    EXPECT_EQ(a.return_offset, b.return_offset) << what;
    EXPECT_EQ(a.origin_linear, b.origin_linear) << what;
    EXPECT_EQ(a.target_linear, b.target_linear) << what;
    EXPECT_EQ(a.return_linear, b.return_linear) << what;
    EXPECT_EQ(a.stack_selector, b.stack_selector) << what;
    EXPECT_EQ(a.stack_pointer, b.stack_pointer) << what;
    EXPECT_EQ(a.is_interrupt, b.is_interrupt) << what;
    EXPECT_EQ(a.caller_code32, b.caller_code32) << what;
    EXPECT_EQ(a.callee_code32, b.callee_code32) << what;
    EXPECT_EQ(a.kind, b.kind) << what;
    EXPECT_EQ(a.vector, b.vector) << what;
}

// The compiled code's near-call push records what the general push records
// for a CALL in the code segment it runs in, feeds the profiler alike and
// sets step over's return; 16- and 32-bit code and stacks.
TEST(CpuCallStack, NearCallFramesMatchTheGeneralPush) {
    for (const bool code32 : {false, true}) {
        for (const bool stack32 : {false, true}) {
            Rig rig(4);
            Cpu& c = rig.c();
            c.LoadRealModeSegment(SEG_CS, 0x1234);
            c.LoadRealModeSegment(SEG_SS, 0x2000);
            if (code32) c.seg[SEG_CS].attributes |= SEGA_BIG;
            if (stack32) c.seg[SEG_SS].attributes |= SEGA_BIG;
            c.regs[4] = 0x8765FFF0u;
            c.eip = 0x0456;
            c.debug_state.profile = 1;
            c.debug_state.profile_enter = FeedEnter;
            const CpuSegment& cs = c.seg[SEG_CS];
            feed = ProfileFeed();
            c.PushCallFrame(cs.selector, cs.base, code32, 0x0100, 0x0103, kCallFrameCall, 0);
            const ProfileFeed general = feed;
            const uint32_t general_return = c.debug_state.last_call_return;
            c.debug_state.stepped_into_call = 0;
            feed = ProfileFeed();
            c.PushNearCallFrame(0x0100, 0x0103);
            const auto& frames = c.debug_state.stack_frames;
            ASSERT_EQ(frames.size(), 2u);
            const char* what = code32    ? (stack32 ? "32-bit code and stack" : "32-bit code")
                               : stack32 ? "32-bit stack"
                                         : "16-bit";
            ExpectSameFrame(frames[1], frames[0], what);
            EXPECT_EQ(frames[1].stack_pointer, stack32 ? 0x8765FFF0u : 0xFFF0u) << what;
            EXPECT_EQ(feed.entered, 1u) << what;
            EXPECT_EQ(feed.address, general.address) << what;
            EXPECT_EQ(feed.vector, general.vector) << what;
            EXPECT_EQ(feed.interrupt, general.interrupt) << what;
            EXPECT_EQ(c.debug_state.last_call_return, general_return) << what;
            EXPECT_EQ(c.debug_state.stepped_into_call, 1) << what;
        }
    }
}

// A return to the newest frame's caller takes that frame, the profiler's
// ring leaving once; one to an outer caller every frame above it, leaving
// once for each.
TEST(CpuCallStack, ReturnsLeaveTheProfilerOncePerFrame) {
    Rig rig(3);
    Cpu& c = rig.c();
    c.LoadRealModeSegment(SEG_CS, 0x100);
    c.debug_state.profile = 1;
    c.debug_state.profile_exit = FeedExit;
    for (uint32_t i = 0; i < 4; ++i) {
        c.eip = 0x2000 + 0x100 * i;
        c.PushNearCallFrame(0x1000 + 0x10 * i, 0x1003 + 0x10 * i);
    }
    auto& frames = c.debug_state.stack_frames;
    feed = ProfileFeed();
    c.eip = 0x1033;  // the newest caller
    c.PopCallFrame();
    EXPECT_EQ(frames.size(), 3u);
    EXPECT_EQ(feed.left, 1u);
    c.eip = 0x1003;  // the oldest caller
    c.PopCallFrame();
    EXPECT_EQ(frames.size(), 0u);
    EXPECT_EQ(feed.left, 4u);
}

// A CALL labels its target SUB_ unless it has a label of its own. Calls to
// a target labelled before skip the look-up, yet each sees what happened
// to the record since: a label someone renamed stays, one taken back to a
// LOC_ label or cleared is labelled again, and a record dropped from the
// store is made again; interrupts keep their INT_ labels.
TEST(CpuCallStack, CallsLabelTheirTargetsAsTheRecordsStandNow) {
    Rig rig(3);
    Cpu& c = rig.c();
    c.LoadRealModeSegment(SEG_CS, 0x100);
    c.debug_state.debug_mode = 1;
    const uint32_t target = 0x1000 + 0x2000;
    const auto call = [&] {
        c.eip = 0x2000;
        c.PushNearCallFrame(0x0200, 0x0203);
        c.debug_state.stack_frames.clear();
    };
    call();
    DisasmRecord* r = Disassembler::FindRecord(c, target);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->label, "SUB_00003000");
    EXPECT_EQ(r->pinned, 1);
    // Called again: nothing changes.
    const uint32_t counter = Disassembler::ChangeCounter(c);
    call();
    EXPECT_EQ(Disassembler::FindRecord(c, target), r);
    EXPECT_EQ(Disassembler::ChangeCounter(c), counter);
    struct Relabel {
        const char* what;
        const char* label;  // written into the record, the store not told
        uint8_t pinned;
        const char* after;  // after the next call
    };
    const Relabel cases[] = {
        {"a name given by hand", "quicksort", 1, "quicksort"},
        {"a name that only starts like a jump's", "LOC", 1, "LOC"},
        {"taken back to a jump's label", "LOC_00003000", 1, "SUB_00003000"},
        {"cleared", "", 1, "SUB_00003000"},
        {"unpinned with a jump's label", "LOC_00003000", 0, "SUB_00003000"},
        {"unpinned with its own name", "quicksort", 0, "quicksort"},
    };
    for (const Relabel& k : cases) {
        std::snprintf(r->label, sizeof(r->label), "%s", k.label);
        r->pinned = k.pinned;
        call();
        EXPECT_EQ(Disassembler::FindRecord(c, target), r) << k.what;
        EXPECT_STREQ(r->label, k.after) << k.what;
        EXPECT_EQ(r->pinned, 1) << k.what;
        call();
        EXPECT_STREQ(r->label, k.after) << k.what << ", called once more";
    }
    // The store dropped: the call makes the record again.
    Disassembler::ClearCache(c);
    ASSERT_EQ(Disassembler::FindRecord(c, target), nullptr);
    call();
    r = Disassembler::FindRecord(c, target);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->label, "SUB_00003000");
    // Targets sharing a slot of the calls' memory, called in turn.
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t eip : {0x2000u, 0x2000u + 64 * CpuDebugState::kLabelledSlots, 0x2000u + 128u * 64}) {
            c.eip = eip;
            c.PushNearCallFrame(0x0200, 0x0203);
            const DisasmRecord* t = Disassembler::FindRecord(c, 0x1000 + eip);
            ASSERT_NE(t, nullptr) << std::hex << eip;
            char expected[16];
            std::snprintf(expected, sizeof(expected), "SUB_%08X", 0x1000 + eip);
            EXPECT_STREQ(t->label, expected);
        }
    }
    // An interrupt handler is named by the first vector that reached it.
    c.LabelCallTarget(0x7000, kCallFrameSoftware, 0x21);
    EXPECT_STREQ(Disassembler::FindRecord(c, 0x7000)->label, "INT_21");
    c.LabelCallTarget(0x7000, kCallFrameSoftware, 0x2F);
    EXPECT_STREQ(Disassembler::FindRecord(c, 0x7000)->label, "INT_21");
    // Reached again after its label was cleared by hand (the store not
    // told), or after the store was dropped: named by the vector anew.
    Disassembler::FindRecord(c, 0x7000)->label[0] = '\0';
    c.LabelCallTarget(0x7000, kCallFrameSoftware, 0x2F);
    EXPECT_STREQ(Disassembler::FindRecord(c, 0x7000)->label, "INT_2F");
    Disassembler::ClearCache(c);
    c.LabelCallTarget(0x7000, kCallFrameHardware, 0x08);
    ASSERT_NE(Disassembler::FindRecord(c, 0x7000), nullptr);
    EXPECT_STREQ(Disassembler::FindRecord(c, 0x7000)->label, "INT_08");
    // A CALL to the handler keeps its name; an interrupt after it too.
    c.eip = 0x6000;
    c.PushNearCallFrame(0x0200, 0x0203);
    c.LabelCallTarget(0x7000, kCallFrameSoftware, 0x21);
    EXPECT_STREQ(Disassembler::FindRecord(c, 0x7000)->label, "INT_08");
}

// A new target's label moves the store's counter; the slots of the targets
// labelled before stay (their records are where they were), so calling them
// again leaves the counter where it is. A store dropped under them forgets
// them all: each is labelled anew when next called.
TEST(CpuCallStack, NewLabelsKeepTheOtherSlotsAndADropForgetsThem) {
    Rig rig(3);
    Cpu& c = rig.c();
    c.LoadRealModeSegment(SEG_CS, 0x100);
    c.debug_state.debug_mode = 1;
    const auto call = [&](uint32_t eip) {
        c.eip = eip;
        c.PushNearCallFrame(0x0200, 0x0203);
        c.debug_state.stack_frames.clear();
    };
    const uint32_t targets[] = {0x2000, 0x2400, 0x2800};
    for (uint32_t t : targets) call(t);
    const uint32_t counter = Disassembler::ChangeCounter(c);
    // The slots were filled under the counter as it stands now.
    EXPECT_EQ(c.debug_state.labelled_counter, counter);
    for (uint32_t t : targets) call(t);
    EXPECT_EQ(Disassembler::ChangeCounter(c), counter);
    for (int round = 0; round < 2; ++round) {
        Disassembler::ClearCache(c);
        for (uint32_t t : targets) {
            call(t);
            const DisasmRecord* r = Disassembler::FindRecord(c, 0x1000 + t);
            ASSERT_NE(r, nullptr) << std::hex << t << ", round " << round;
            char expected[16];
            std::snprintf(expected, sizeof(expected), "SUB_%08X", 0x1000 + t);
            EXPECT_STREQ(r->label, expected) << std::hex << t << ", round " << round;
        }
    }
}

}  // namespace
