#include "common/cpu_rig.h"

using namespace cpu_test;

namespace {

constexpr uint32_t kIdtBase = 0x3000;
constexpr uint32_t kHandlers = 0x5000;
constexpr uint16_t kBadCode = 0x1008;  // its descriptor lies on a not-present page

uint32_t HandlerOf(int vector) { return kHandlers + 16 * uint32_t(vector); }

// Protected mode at CPL 0 with paging; every IDT gate is a 32-bit interrupt
// gate to selector 8 unless a case changes it.
struct DeliveryRig : Rig {
    DeliveryRig() : Rig(4) {
        Protected(0);
        c().gdtr_base = kGdt;
        c().gdtr_limit = 0x1FFF;
        c().idtr_base = kIdtBase;
        c().idtr_limit = 0x7FF;
        for (int v = 0; v < 32; ++v) Gate(ram, kIdtBase + 8 * v, 0x08, HandlerOf(v), 0x0E, 0);
        IdentityPaging();
        SetPte(0x2000, 0);  // the page that holds descriptor 0x1008
        c().regs[4] = 0x90000;
    }
    void GateTo(int vector, uint16_t selector, bool present = true) {
        Gate(ram, kIdtBase + 8 * vector, selector, HandlerOf(vector), 0x0E, 0, 0, present);
    }
};

PendingException Fault(uint8_t vector, bool has_code, uint32_t code = 0) {
    PendingException p;
    p.pending = 1;
    p.vector = vector;
    p.kind = EXC_FAULT;
    p.has_error_code = has_code;
    p.error_code = code;
    return p;
}

bool HasCode(int v) { return v == 8 || (v >= 10 && v <= 14); }

TEST(CpuExceptions, DoubleFaultRules) {
    struct Case {
        const char* name;
        uint8_t first;
        int broken_vector;    // gate whose delivery raises the second exception
        bool second_is_page;  // true: #PF while reading the gate's target; false: gate not present (#NP)
        int want_vector;      // -1: shutdown
        int want_code;        // error code pushed for the delivered exception, -1 none
    };
    const Case cases[] = {
        {"#GP then #NP gives #DF", 13, 13, false, 8, 0},     {"#GP then #PF delivers #PF", 13, 13, true, 14, 0},
        {"#PF then #NP gives #DF", 14, 14, false, 8, 0},     {"#PF then #PF gives #DF", 14, 14, true, 8, 0},
        {"#TS then #PF gives #DF", 10, 10, true, 8, 0},      {"#UD then #NP delivers #NP", 6, 6, false, 11, 6 * 8 + 2},
        {"#DF that fails shuts down", 13, 8, false, -1, -1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        DeliveryRig rig;
        Cpu& c = rig.c();
        if (tc.second_is_page)
            rig.GateTo(tc.broken_vector, kBadCode);
        else
            rig.GateTo(tc.broken_vector, 0x08, false);
        if (tc.broken_vector == 8) rig.GateTo(tc.first, 0x08, false);  // first fails, then #DF fails
        StepResult result;
        const bool ok = c.DeliverException(Fault(tc.first, HasCode(tc.first), 0x18), 0x1234, &rig.ctx, &result);
        if (tc.want_vector < 0) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(c.shutdown);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_FALSE(c.shutdown);
        EXPECT_EQ(result.vector, tc.want_vector);
        EXPECT_EQ(c.eip, HandlerOf(tc.want_vector));
        EXPECT_EQ(rig.R32(c.regs[4]), uint32_t(tc.want_code));
        if (tc.want_vector == 14) {
            EXPECT_EQ(c.cr2 & 0xFFFFF000u, 0x2000u);
        }
    }
}

// An exception breakpoint on a vector fires when the exception cannot be
// delivered, since its handler is never reached: the stop says whether the
// failure went on to a double fault or shut the processor down.
TEST(CpuExceptions, BreakpointOnAVectorWhoseDeliveryFails) {
    struct Case {
        const char* name;
        uint8_t first;
        int broken_vector;     // gate not present
        uint8_t break_vector;  // exception breakpoint
        uint8_t break_source;
        bool hit;
        uint8_t delivery_failed;
        bool np_broken = false;  // the #NP gate is missing too
    };
    const Case cases[] = {
        {"#GP fails into #DF", 13, 13, 13, kSourceException, true, kDeliveryIntoDoubleFault},
        {"any source counts", 13, 13, 13, kSourceAny, true, kDeliveryIntoDoubleFault},
        {"software only does not", 13, 13, 13, kSourceSoftware, false, 0},
        {"#DF fails into shutdown", 13, 8, 8, kSourceException, true, kDeliveryIntoShutdown},
        // A benign fault whose gate is missing raises #NP in its place; the
        // #NP's gate is missing too, so the chain goes on to a double fault:
        // the stop is at the first exception, with what its delivery raised.
        {"#UD fails on through #NP into #DF", 6, 6, 6, kSourceException, true, kDeliveryIntoFault, true},
        {"#UD fails into #NP, which is taken", 6, 6, 6, kSourceException, true, kDeliveryIntoFault},
        {"delivered: an ordinary stop", 13, -1, 13, kSourceException, true, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        DeliveryRig rig;
        Cpu& c = rig.c();
        if (tc.broken_vector >= 0) rig.GateTo(tc.broken_vector, 0x08, false);
        if (tc.broken_vector == 8) rig.GateTo(tc.first, 0x08, false);
        if (tc.np_broken) rig.GateTo(11, 0x08, false);
        ASSERT_TRUE(c.AddInterruptBreakpoint(tc.break_vector, tc.break_source));
        c.UpdateDebugChecks(true);
        StepResult result;
        c.DeliverException(Fault(tc.first, true, 0x18), 0x1234, &rig.ctx, &result);
        EXPECT_EQ(c.debug_state.deferred_hit, tc.hit ? 1 : 0);
        if (!tc.hit) continue;
        EXPECT_EQ(c.debug_state.hit.vector, tc.break_vector);
        EXPECT_EQ(c.debug_state.hit.source, kSourceException);
        EXPECT_EQ(c.debug_state.hit.delivery_failed, tc.delivery_failed);
        EXPECT_EQ(bool(c.shutdown), tc.delivery_failed == kDeliveryIntoShutdown);
    }
    // Real mode: a vector past the table's limit raises the double fault.
    Rig rig;
    Cpu& c = rig.c();
    c.idtr_base = 0;
    c.idtr_limit = 0x2F;  // holds #DF (8), not #GP (13)
    rig.W16(8 * 4, 0x0100);
    rig.W16(8 * 4 + 2, 0x2000);
    c.LoadRealModeSegment(SEG_SS, 0);
    c.regs[4] = 0x8000;
    ASSERT_TRUE(c.AddInterruptBreakpoint(13, kSourceException));
    c.UpdateDebugChecks(true);
    ASSERT_TRUE(c.DeliverException(Fault(13, false), 0x55, &rig.ctx, nullptr));
    EXPECT_EQ(c.eip, 0x0100u);
    EXPECT_EQ(c.debug_state.hit.vector, 13);
    EXPECT_EQ(c.debug_state.hit.delivery_failed, kDeliveryIntoDoubleFault);
}

TEST(CpuExceptions, FirstRecordedExceptionWins) {
    Rig rig;
    Cpu& c = rig.c();
    EXPECT_FALSE(c.SetPendingException(13, false, true, 0x10));
    EXPECT_FALSE(c.SetPendingException(14, false, true, 0x2));
    EXPECT_EQ(c.pending.vector, 13);
    EXPECT_EQ(c.pending.error_code, 0x10u);
    EXPECT_EQ(c.last_vector, 13);
}

TEST(CpuExceptions, ExternalBitOnlyForSelectorFaultsDuringExternalDelivery) {
    struct Case {
        uint8_t vector;
        bool delivering;
        uint32_t want;
    };
    const Case cases[] = {{11, true, 0x21}, {11, false, 0x20}, {13, true, 0x21}, {14, true, 0x20}, {17, true, 0x20}};
    for (const auto& tc : cases) {
        Rig rig;
        rig.c().in_delivery = tc.delivering;
        rig.c().SetPendingException(tc.vector, false, true, 0x20);
        EXPECT_EQ(rig.c().pending.error_code, tc.want) << int(tc.vector) << " " << tc.delivering;
    }
}

TEST(CpuExceptions, NotPresentSegmentDuringHardwareInterruptCarriesExt) {
    for (bool external : {true, false}) {
        SCOPED_TRACE(external ? "hardware interrupt" : "INT n");
        DeliveryRig rig;
        Cpu& c = rig.c();
        rig.Descriptor(5, 0, 0xFFFFFFFF, kCode0 & 0x7F);  // not present code segment
        rig.GateTo(0x40, 0x28);
        Rig::Gate(rig.ram, kIdtBase + 8 * 0x40, 0x28, 0x7000, 0x0E, 3);
        if (external) {
            c.RaiseInterrupt(0x40, &rig.ctx, 0);
        } else {
            uint64_t cycles = 0;
            ASSERT_FALSE(c.DeliverInterrupt(0x40, 0x100, &rig.ctx, true, false, 0, 0, false, &cycles, nullptr));
            const PendingException p = c.pending;
            c.pending = PendingException();
            ASSERT_TRUE(c.DeliverException(p, 0x100, &rig.ctx, nullptr));
        }
        EXPECT_EQ(c.eip, HandlerOf(11));
        EXPECT_EQ(rig.R32(c.regs[4]), external ? 0x29u : 0x28u);
    }
}

TEST(CpuExceptions, RealModeVectorBeyondIdtLimit) {
    struct Case {
        uint16_t limit;
        bool want_shutdown;
    };
    for (const Case tc : {Case{0x3F, false}, Case{0x1F, true}}) {
        SCOPED_TRACE(tc.limit);
        Rig rig;
        Cpu& c = rig.c();
        c.idtr_base = 0;
        c.idtr_limit = tc.limit;
        rig.W16(8 * 4, 0x0100);  // #DF handler at 0x2000:0x0100
        rig.W16(8 * 4 + 2, 0x2000);
        c.LoadRealModeSegment(SEG_SS, 0);
        c.regs[4] = 0x8000;
        uint64_t cycles = 0;
        EXPECT_FALSE(c.DeliverInterrupt(0x10, 0x55, &rig.ctx, true, false, 0, 0, false, &cycles, nullptr));
        EXPECT_EQ(c.pending.vector, 8);
        EXPECT_EQ(c.regs[4], 0x8000u) << "nothing pushed";
        c.pending = PendingException();
        c.RaiseInterrupt(0x10, &rig.ctx, 0);
        EXPECT_EQ(bool(c.shutdown), tc.want_shutdown);
        if (!tc.want_shutdown) {
            EXPECT_EQ(c.seg[SEG_CS].selector, 0x2000);
            EXPECT_EQ(c.eip, 0x0100u);
        }
    }
}

TEST(CpuExceptions, RealModeInterruptPushesFlagsCsIp) {
    Rig rig;
    Cpu& c = rig.c();
    c.idtr_base = 0;
    c.idtr_limit = 0x3FF;
    rig.W16(0x21 * 4, 0x0010);
    rig.W16(0x21 * 4 + 2, 0x3000);
    c.LoadRealModeSegment(SEG_SS, 0x100);
    c.regs[4] = 0x200;
    c.eflags = 0x0302;
    c.halted = 1;
    StepResult r;
    uint64_t cycles = 0;
    ASSERT_TRUE(c.DeliverInterrupt(0x21, 0x1234, &rig.ctx, true, false, 0, 0, false, &cycles, &r));
    EXPECT_EQ(c.regs[4], 0x1FAu);
    EXPECT_EQ(rig.R16(0x1000 + 0x1FA), 0x1234);
    EXPECT_EQ(rig.R16(0x1000 + 0x1FC), 0xF000);
    EXPECT_EQ(rig.R16(0x1000 + 0x1FE), 0x0302);
    EXPECT_EQ(c.eflags & (EFLAGS_IF | EFLAGS_TF), 0u);
    EXPECT_EQ(c.seg[SEG_CS].base, 0x30000u);
    EXPECT_FALSE(c.halted);
    EXPECT_EQ(r.cs, 0xF000);
    EXPECT_EQ(r.return_eip, 0x1234u);
    ASSERT_FALSE(c.debug_state.stack_frames.empty());
    EXPECT_EQ(c.debug_state.stack_frames.back().kind, 1);
}

// A NOP that honours the execute breakpoints the way every handler does.
int g_nops = 0;
bool BreakableNop(Cpu& c) {
    if (c.in_instruction && (c.dr[7] & 0xFF) && !(c.eflags & EFLAGS_RF) && !c.CheckCodeBreakpoints()) return false;
    ++g_nops;
    c.eip = c.instr.next_address;
    c.step_cycles = 3;
    return true;
}

TEST(CpuExceptions, ExecuteBreakpointFaultsBeforeTheInstructionAndRfLetsItRun) {
    DeliveryRig rig;
    Cpu& c = rig.c();
    TableOverride table;
    table.Set(0x90, BreakableNop);
    const uint32_t at = 0x6000;
    for (uint32_t i = 0; i < 16; ++i) rig.W8(at + i, 0x90);
    rig.W8(HandlerOf(1), 0x90);
    c.eip = at;
    c.dr[0] = at + 2;
    c.dr[7] = 0x401;
    g_nops = 0;
    StepResult r;
    c.Run(r, 100, &rig.ctx, false);
    EXPECT_EQ(g_nops, 2) << "stopped before the third NOP";
    EXPECT_TRUE(r.exception);
    EXPECT_EQ(r.vector, 1);
    EXPECT_EQ(c.dr[6] & 0xF, 1u);
    // The frame holds the breakpoint address and EFLAGS with RF.
    const uint32_t sp = c.regs[4];
    EXPECT_EQ(rig.R32(sp), at + 2);
    EXPECT_TRUE(rig.R32(sp + 8) & EFLAGS_RF);
    // Return with RF set: the instruction runs once, then RF is gone.
    c.eip = at + 2;
    c.eflags |= EFLAGS_RF;
    g_nops = 0;
    c.Run(r, 6, &rig.ctx, false);
    EXPECT_EQ(g_nops, 2);
    EXPECT_EQ(c.eip, at + 4);
    EXPECT_FALSE(c.eflags & EFLAGS_RF);
}

}  // namespace
