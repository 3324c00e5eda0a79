#include "common/cpu_rig.h"

using namespace cpu_test;

namespace {

// Minimal handlers for the run-loop tests; each sets its cycles and commits EIP.
int g_executed = 0;
int g_in_count = 0;
uint8_t g_port_value = 0;

bool Nop(Cpu& c) {
    ++g_executed;
    c.eip = c.instr.next_address;
    c.step_cycles = 2;
    return true;
}
bool Hlt(Cpu& c) {
    ++g_executed;
    c.eip = c.instr.next_address;
    c.halted = 1;
    c.step_stop = 1;
    c.step_cycles = 5;
    return true;
}
bool Sti(Cpu& c) {
    ++g_executed;
    c.eflags |= EFLAGS_IF;
    c.shadow_kind = 1;
    // The count includes the STI itself: one for this instruction and one for the next, after
    // which interrupts may be taken.
    c.shadow_count = 2;
    c.eip = c.instr.next_address;
    c.step_cycles = 2;
    return true;
}
bool MovSs(Cpu& c) {  // 8E /r with a register source
    ++g_executed;
    // A false return means an exception is pending, so the handler leaves before it touches EIP or
    // the shadow.
    if (!c.DecodeModRm(true, 0)) return false;
    if (!c.LoadSegmentReal(SEG_SS, uint16_t(c.regs[c.instr.rm]))) return false;
    c.shadow_kind = 2;
    c.shadow_count = 2;
    c.eip = c.instr.next_address;
    c.step_cycles = 2;
    return true;
}
bool InAlDx(Cpu& c) {
    ++g_executed;
    ++g_in_count;
    c.regs[0] = (c.regs[0] & ~0xFFu) | g_port_value;
    c.eip = c.instr.next_address;
    c.step_cycles = 12;
    // Comes last, when AL, EIP and the 12 cycles of this IN are already in place. DX holds the
    // port and 8 is the width in bits.
    if (c.poll_skip_enabled) c.SkipPortPollLoop(uint16_t(c.regs[2]), 8);
    return true;
}
void SetZf(Cpu& c, bool zero) {
    // CF, OF and SF are cleared too, so the flags after a pass depend only on the zero result.
    c.eflags = (c.eflags & ~(EFLAGS_ZF | EFLAGS_CF | EFLAGS_OF | EFLAGS_SF)) | (zero ? EFLAGS_ZF : 0);
}
bool TestAlImm(Cpu& c) {
    ++g_executed;
    if (!c.DecodeModRm(false, 1)) return false;
    SetZf(c, ((c.regs[0] & 0xFF) & c.instr.immediate) == 0);
    c.eip = c.instr.next_address;
    c.step_cycles = 2;
    return true;
}
bool DecCx(Cpu& c) {
    ++g_executed;
    // Wraps within 16 bits, 0 becoming 0xFFFF, and the upper half of ECX is kept.
    const uint32_t cx = (c.regs[1] - 1) & 0xFFFF;
    c.regs[1] = (c.regs[1] & 0xFFFF0000u) | cx;
    SetZf(c, cx == 0);
    c.eip = c.instr.next_address;
    c.step_cycles = 2;
    return true;
}
bool Jcc(Cpu& c) {  // 74 JZ / 75 JNZ rel8
    ++g_executed;
    if (!c.DecodeModRm(false, 1)) return false;
    const bool zf = (c.eflags & EFLAGS_ZF) != 0;
    const bool taken = c.instr.opcode == 0x74 ? zf : !zf;
    // The displacement is sign-extended and the sum wraps at 64 KB. In the poll loop the JZ ends
    // at 0x1005, and 0xFB is -5, so the jump lands on 0x1000.
    c.eip = (c.instr.next_address + (taken ? uint32_t(int32_t(int8_t(c.instr.immediate))) : 0)) & 0xFFFF;
    c.step_cycles = taken ? 7 : 3;
    return true;
}

struct RunRig : Rig {
    TableOverride table;
    RunRig() : Rig(3) {
        table.Set(0x90, Nop);
        table.Set(0xF4, Hlt);
        table.Set(0xFB, Sti);
        table.Set(0x8E, MovSs);
        table.Set(0xEC, InAlDx);
        table.Set(0xA8, TestAlImm);
        table.Set(0x49, DecCx);
        table.Set(0x74, Jcc);
        table.Set(0x75, Jcc);
        c().JumpFarReal(0, 0x1000, 16, false);
        c().LoadRealModeSegment(SEG_SS, 0);
        c().regs[4] = 0x8000;
        std::memset(&ram[0x1000], 0x90, 0x100);
        // The handlers are plain functions and count in globals, so a new rig has to clear what
        // the previous test left there.
        g_executed = 0;
        g_in_count = 0;
        g_port_value = 0;
    }
    StepResult Run(uint32_t target, bool stop_for_interrupts = false) {
        StepResult r;
        c().Run(r, target, &ctx, stop_for_interrupts);
        return r;
    }
};

TEST(CpuRun, TargetAlreadyReachedRunsNothing) {
    RunRig rig;
    rig.ctx.start_cycles = 100;
    const StepResult r = rig.Run(100);
    EXPECT_EQ(r.cycles, 0u);
    EXPECT_EQ(r.instructions, 0u);
    EXPECT_EQ(r.completed, 1);
    EXPECT_EQ(g_executed, 0);
}

TEST(CpuRun, RunsUntilTheTarget) {
    RunRig rig;
    rig.ctx.start_cycles = 4;
    // The target is an absolute cycle count while r.cycles counts from start_cycles: 14 - 4 = 10
    // cycles, or five NOPs of 2.
    const StepResult r = rig.Run(14);
    EXPECT_EQ(r.instructions, 5u);
    EXPECT_EQ(r.cycles, 10u);
    EXPECT_EQ(rig.c().eip, 0x1005u);
}

TEST(CpuRun, StopForInterruptsWaitsOutTheStiShadow) {
    RunRig rig;
    rig.W8(0x1000, 0xFB);
    const StepResult r = rig.Run(1000, true);
    EXPECT_EQ(r.instructions, 2u) << "STI and the instruction after it";
    EXPECT_EQ(rig.c().eip, 0x1002u);
}

TEST(CpuRun, HaltStopsAndLaterRunsDoNothing) {
    RunRig rig;
    rig.W8(0x1001, 0xF4);
    StepResult r = rig.Run(1000);
    EXPECT_EQ(r.instructions, 2u);
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(rig.c().halted);
    r = rig.Run(1000);
    EXPECT_EQ(r.instructions, 0u);
    EXPECT_EQ(r.cycles, 0u);
    EXPECT_EQ(g_executed, 2);
}

TEST(CpuRun, SingleStepTrapWaitsOneInstructionAfterSsLoad) {
    RunRig rig;
    Cpu& c = rig.c();
    rig.W16(1 * 4, 0x3000);  // #DB handler at 0000:3000
    rig.W16(1 * 4 + 2, 0x0000);
    // D0 selects SS from AX, which is 0, so the stack stays in segment 0 and can be read at SP
    // directly. The pushed return address is 0x1000 + 2 + 1 = 0x1003.
    rig.Bytes(0x1000, {0x8E, 0xD0, 0x90, 0x90});  // MOV SS,AX; NOP; NOP
    c.eflags |= EFLAGS_TF;
    const StepResult r = rig.Run(1000);
    EXPECT_EQ(g_executed, 2) << "MOV SS and one NOP";
    EXPECT_TRUE(r.exception);
    EXPECT_EQ(r.vector, 1);
    EXPECT_EQ(c.eip, 0x3000u);
    EXPECT_EQ(rig.R16(c.regs[4]), 0x1003) << "trap after the NOP";
    EXPECT_TRUE(c.dr[6] & 0x4000);
}

// EIP is left alone, which is why the pushed return address is that of the faulting instruction.
bool RaiseGp(Cpu& c) {
    ++g_executed;
    return c.SetPendingException(13, false, true, 0);
}

TEST(CpuRun, ExceptionEndsTheRunUnlessEventsKeepRunning) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        RunRig rig;
        Cpu& c = rig.c();
        rig.table.Set(0xCC, RaiseGp);
        c.fast_exceptions = keep;
        rig.W8(0x1000, 0xCC);
        rig.W16(13 * 4, 0x3000);
        // 0x40 NOPs are enough for the run that continues: 100 cycles at 2 per NOP is at most 50
        // of them.
        std::memset(&rig.ram[0x3000], 0x90, 0x40);
        const StepResult r = rig.Run(100);
        EXPECT_EQ(bool(r.stopped), !keep);
        EXPECT_EQ(c.seg[SEG_CS].selector, 0);
        EXPECT_EQ(rig.R16(c.regs[4]), 0x1000) << "a fault returns to the faulting instruction";
        if (keep) {
            EXPECT_GT(c.eip, 0x3000u);
        } else {
            EXPECT_EQ(c.eip, 0x3000u);
            EXPECT_EQ(r.vector, 13);
        }
    }
}

uint32_t PollAnswer(void* user, uint16_t, uint32_t) { return *static_cast<uint32_t*>(user); }

TEST(CpuRun, PollLoopSkipping) {
    struct Case {
        const char* name;
        std::vector<uint8_t> loop;
        uint32_t answer;
        bool debugger;
        uint32_t skipped;  // instructions skipped in a run of three passes
    };
    // Every loop iteration costs 21 cycles; the third pass starts at cycle 42
    // and a target of 64 leaves room for exactly one skipped iteration.
    const Case cases[] = {
        {"IN; TEST AL,8; JZ", {0xEC, 0xA8, 0x08, 0x74, 0xFB}, 210, false, 3},
        {"answer below one period", {0xEC, 0xA8, 0x08, 0x74, 0xFB}, 20, false, 0},
        {"debugger checks on", {0xEC, 0xA8, 0x08, 0x74, 0xFB}, 210, true, 0},
        {"counter changes every pass", {0xEC, 0x49, 0x75, 0xFC}, 210, false, 0},
    };
    // A pass costs 12 + 2 + 7 = 21 cycles. With target 64 and no skipping, three passes end at 63
    // and a fourth IN ends at 75, ten instructions in all. With skipping, the third IN ends at 54
    // and one skipped pass of 21 cycles and 3 instructions gives the same 75 and ten, with only
    // seven handlers entered.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        for (uint32_t target : {42u, 64u}) {
            RunRig rig;
            Cpu& c = rig.c();
            uint32_t at = 0x1000;
            for (uint8_t b : tc.loop) rig.W8(at++, b);
            c.regs[1] = 0xFFFF;
            c.regs[2] = 0x3DA;
            uint32_t answer = tc.answer;
            rig.ctx.poll_skip_cycles = PollAnswer;
            rig.ctx.user = &answer;
            c.debug_state.debug_checks_active = tc.debugger;
            c.eflags |= EFLAGS_ZF;  // as TEST leaves it, so every pass sees the same flags
            const StepResult r = rig.Run(target);
            // Two passes never skip; the third does when allowed, and then
            // its IN alone reaches the target.
            const bool skipped = target == 64 && tc.skipped;
            EXPECT_EQ(g_in_count, target == 42 ? 2 : skipped ? 3 : 4);
            EXPECT_EQ(r.instructions, uint32_t(g_executed) + (skipped ? tc.skipped : 0)) << target;
            EXPECT_EQ(r.cycles, target == 42 ? 42u : 75u) << target;
        }
    }
}

TEST(CpuRun, PollSkipNeverPassesTheTarget) {
    RunRig rig;
    Cpu& c = rig.c();
    rig.Bytes(0x1000, {0xEC, 0xA8, 0x08, 0x74, 0xFB});
    c.regs[2] = 0x60;
    // The answer lies far beyond the targets, so the target alone has to limit the skipping. The
    // overshoot must stay below one pass of 21 cycles.
    uint32_t answer = 1000000;
    rig.ctx.poll_skip_cycles = PollAnswer;
    rig.ctx.user = &answer;
    for (uint32_t target : {100u, 500u, 2047u}) {
        const StepResult r = rig.Run(target);
        EXPECT_LT(r.cycles, target + 21u) << target;
        EXPECT_GE(r.cycles, target) << target;
        rig.ctx.start_cycles = 0;
    }
    // With the bit set the JZ falls through: nothing to skip, the loop ends.
    g_port_value = 8;
    rig.W8(0x1005, 0xF4);
    // The runs above may have stopped anywhere in the loop, so execution is put back at its start:
    // IN, TEST, JZ and HLT make four instructions.
    c.JumpFarReal(0, 0x1000, 16, false);
    const StepResult r = rig.Run(100000);
    EXPECT_TRUE(c.halted);
    EXPECT_EQ(r.instructions, 4u);
}

}  // namespace
