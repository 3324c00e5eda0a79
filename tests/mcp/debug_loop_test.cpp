// The machine's debug frame: stepping, stepping over a call, execute
// breakpoints and break requests, on a few real-mode instructions placed in
// RAM.

#include <cstring>
#include <string>

#include "cpu/cpu.h"
#include "machine/machine_model.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

class DebugLoopTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        if (HasFatalFailure()) return;
        // 7C00 mov ax,1234h / 7C03 call 7C09h / 7C06 inc bx / 7C07 jmp $
        // 7C09 inc cx / 7C0A inc cx / 7C0B ret
        static const uint8_t kCode[] = {0xB8, 0x34, 0x12, 0xE8, 0x03, 0x00, 0x43, 0xEB, 0xFE, 0x41, 0x41, 0xC3};
        ASSERT_TRUE(emu_core->DebugWriteMemory(0x7C00, kCode, sizeof kCode));
        cpu_ = CoreDevices(emu_core).cpu;
        At(0x7C00);
    }
    void At(uint32_t ip) {
        cpu_->LoadRealModeSegment(SEG_CS, 0);
        cpu_->LoadRealModeSegment(SEG_SS, 0);
        cpu_->eip = ip;
        cpu_->regs[4] = 0x7000;
        cpu_->eflags = 0x0002;  // interrupts off: the steps see only this code
        cpu_->halted = 0;
        emu_core->debugger.step_state = DebugStepState::kNone;
        emu_core->debugger.just_stopped = 0;
        emu_core->debugger.run_to_active = 0;
    }
    int Frame(DebugRunRequest& r) {
        int samples = 0;
        return emu_core->RunFrameDebug(emu_frame_buffer, emu_audio_buffer, &samples, &r);
    }
    static DebugRunRequest Step(bool over) {
        DebugRunRequest r;
        r.step_into = over ? 0 : 1;
        r.step_over = over ? 1 : 0;
        r.new_step = 1;
        return r;
    }
    Cpu* cpu_ = nullptr;
};

TEST_F(DebugLoopTest, StepIntoStopsAfterEachInstructionAndEntersCalls) {
    DebugRunRequest r = Step(false);
    EXPECT_EQ(Frame(r), 1);
    EXPECT_EQ(r.stopped_in_frame, 1);
    EXPECT_EQ(r.stopped_at_breakpoint, 0);
    EXPECT_EQ(cpu_->eip, 0x7C03u);
    EXPECT_EQ(cpu_->regs[0] & 0xFFFF, 0x1234u);
    r = Step(false);
    Frame(r);
    EXPECT_EQ(cpu_->eip, 0x7C09u);  // inside the called routine
    EXPECT_EQ(emu_core->debugger.step_state, DebugStepState::kNone);
}

TEST_F(DebugLoopTest, StepOverRunsTheCallToItsReturn) {
    At(0x7C03);
    cpu_->regs[1] = 0;
    DebugRunRequest r = Step(true);
    EXPECT_EQ(Frame(r), 1);
    EXPECT_EQ(r.stopped_in_frame, 1);
    EXPECT_EQ(cpu_->eip, 0x7C06u);
    EXPECT_EQ(cpu_->regs[1] & 0xFFFF, 2u);  // the routine ran
    EXPECT_EQ(emu_core->debugger.run_to_active, 0);
}

TEST_F(DebugLoopTest, StepOverARecursiveCallStopsOnlyAtItsOwnReturn) {
    // 7D00 dec cx / 7D01 jz 7D06 / 7D03 call 7D00 / 7D06 inc bx / 7D07 ret:
    // every deeper activation comes back to 7D06 first, on a deeper stack.
    static const uint8_t kRecursive[] = {0x49, 0x74, 0x03, 0xE8, 0xFA, 0xFF, 0x43, 0xC3};
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x7D00, kRecursive, sizeof kRecursive));
    At(0x7D03);
    cpu_->regs[1] = 3;  // CX
    cpu_->regs[3] = 0;  // BX
    DebugRunRequest r = Step(true);
    EXPECT_EQ(Frame(r), 1);
    EXPECT_EQ(r.stopped_in_frame, 1);
    EXPECT_EQ(cpu_->eip, 0x7D06u);
    EXPECT_EQ(cpu_->regs[4] & 0xFFFF, 0x7000u) << "the stop is on the stack the step began on";
    EXPECT_EQ(cpu_->regs[3] & 0xFFFF, 3u) << "all three deeper activations returned first";
    EXPECT_EQ(cpu_->regs[1] & 0xFFFF, 0u);
}

TEST_F(DebugLoopTest, ExecuteBreakpointStopsOnceAndLetsTheMachineGoOn) {
    cpu_->regs[1] = 0;
    Breakpoint b;
    b.enabled = 1;
    b.start = b.end = 0x7C0A;
    b.access = 1;
    cpu_->debug_state.breakpoints.push_back(b);
    DebugRunRequest run;
    EXPECT_EQ(Frame(run), 1);
    EXPECT_EQ(run.stopped_at_breakpoint, 1);
    EXPECT_EQ(cpu_->eip, 0x7C0Au);
    EXPECT_EQ(cpu_->regs[1] & 0xFFFF, 1u);
    // Continuing runs the instruction it stopped at instead of stopping again.
    DebugRunRequest again;
    EXPECT_EQ(Frame(again), 0);  // the frame ends in the jmp $ loop
    EXPECT_EQ(again.stopped_in_frame, 0);
    EXPECT_EQ(cpu_->eip, 0x7C07u);
    EXPECT_EQ(cpu_->regs[1] & 0xFFFF, 2u);

    // With breakpoints disabled the same address runs through.
    At(0x7C09);
    DebugRunRequest off;
    off.breakpoints_enabled = 0;
    EXPECT_EQ(Frame(off), 0);
}

TEST_F(DebugLoopTest, BreakRequestStopsAfterTheInstruction) {
    cpu_->debug_state.deferred_hit = 1;
    DebugRunRequest r;
    EXPECT_EQ(Frame(r), 1);
    EXPECT_EQ(r.stopped_at_breakpoint, 1);
    EXPECT_EQ(cpu_->debug_state.deferred_hit, 0);
    EXPECT_EQ(cpu_->eip, 0x7C03u);
    EXPECT_EQ(emu_core->debugger.interrupt_check_owed, 1);
    // Dropped, not taken, while breakpoints are disabled.
    cpu_->debug_state.deferred_hit = 1;
    DebugRunRequest off;
    off.breakpoints_enabled = 0;
    EXPECT_EQ(Frame(off), 0);
    EXPECT_EQ(cpu_->debug_state.deferred_hit, 0);
}

}  // namespace

namespace {

TEST_F(DebugLoopTest, StepToolsCarryOutThroughTheFrontsFrames) {
    config_debug.Debug = true;
    emu_core->DebugSetRunState(EmuDebugRunState::kBreak);
    EXPECT_EQ(Call("debug_get_status")["stepping"], false);
    json r = Call("debug_step_into");
    EXPECT_EQ(r, json::parse(R"({"pending":true,"success":true})"));
    // The step is pending until the front's next frame carries it out.
    EXPECT_EQ(Call("debug_get_status")["stepping"], true);
    emu_update();
    EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kBreak);
    EXPECT_EQ(cpu_->eip, 0x7C03u);
    EXPECT_EQ(Call("debug_get_status")["stepping"], false);
    EXPECT_EQ(Call("debug_step_over")["pending"], true);
    emu_update();
    EXPECT_EQ(cpu_->eip, 0x7C06u);

    cpu_->debug_state.stack_frames.clear();
    EXPECT_EQ(Call("debug_step_out")["note"], "The call stack is empty, so it steps one instruction instead");
    emu_update();
    EXPECT_EQ(cpu_->eip, 0x7C07u);

    At(0x7C03);
    json to = Call("debug_run_to_cursor", {{"address", "0000:7C0A"}});
    EXPECT_EQ(to, json::parse(R"({"address":"00007C0A","success":true})"));
    emu_update();
    EXPECT_EQ(cpu_->eip, 0x7C0Au);
    json status = Call("debug_get_status");
    EXPECT_EQ(status["at_breakpoint"], false);
    EXPECT_EQ(status["breakpoint"], json::parse(R"({"address":"00007C0A","kind":"run_to","space":"linear"})"));
    EXPECT_EQ(status["paused"], true);
}

TEST_F(DebugLoopTest, FrameStepperReportsABreakpointHit) {
    Breakpoint b;
    b.enabled = 1;
    b.start = b.end = 0x7C0A;
    b.access = 1;
    cpu_->debug_state.breakpoints.push_back(b);
    Queue("debug_step_frame", {{"frames", 5}});
    json a = RunUntilAnswer(10);
    EXPECT_EQ(a["breakpoint_hit"], true) << a;
    EXPECT_EQ(a["frames"], 0);
    EXPECT_EQ(a["pc"], "00007C0A");
    // The stop is reported now: the next step runs instead of refusing.
    Queue("debug_step_frame", {{"frames", 1}});
    a = RunUntilAnswer(10);
    EXPECT_EQ(a["breakpoint_hit"], false) << a;
    EXPECT_EQ(a["frames"], 1);
}

}  // namespace

namespace {

TEST_F(DebugLoopTest, ContinueFromABreakRunsTheBreakpointInstruction) {
    Breakpoint b;
    b.enabled = 1;
    b.start = b.end = 0x7C00;
    b.access = 1;
    cpu_->debug_state.breakpoints.push_back(b);
    config_debug.Debug = true;
    emu_core->DebugSetRunState(EmuDebugRunState::kBreak);  // stopped here, e.g. after frames ran out
    EXPECT_EQ(Call("debug_continue"), json::object({{"success", true}}));
    emu_update();
    EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kRunning);  // still running: the jmp $ loop
    EXPECT_EQ(cpu_->eip, 0x7C07u);
}

}  // namespace

namespace {

// On a Pentium two simple instructions pair and issue together: the second
// of a pair costs no cycle of its own. An execute breakpoint on any
// instruction of the loop below (the first or second of either pair) stops
// before it on every pass, whether the filter alone (a linear address) or the
// full compare (a physical one) watches it, with the pairs running from the
// decode cache.
TEST_F(DebugLoopTest, BreakpointsInPairedInstructionsStopOnAPentium) {
    int model = -1;
    for (int m = 0; m < kMachineModelCount; ++m)
        if (std::strcmp(kMachineModels[m].id, "pentium_200") == 0) model = m;
    ASSERT_GE(model, 0);
    emu_core->machine_settings[kSetModel] = model;
    ASSERT_TRUE(emu_power_on());
    cpu_ = CoreDevices(emu_core).cpu;
    ASSERT_TRUE(cpu_->pentium_timing);
    // 7D00 inc ax / 7D01 inc bx / 7D02 dec cx / 7D03 jnz 7D00 / 7D05 jmp $
    static const uint8_t kCode[] = {0x40, 0x43, 0x49, 0x75, 0xFB, 0xEB, 0xFE};
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x7D00, kCode, sizeof kCode));
    for (uint8_t space : {kSpaceLinear, kSpacePhysical}) {
        for (uint32_t at = 0x7D00; at <= 0x7D03; ++at) {
            SCOPED_TRACE((space == kSpaceLinear ? "linear " : "physical ") + std::to_string(at - 0x7D00));
            cpu_->debug_state.breakpoints.clear();
            // The loop first runs 200 times untouched, so its pairs come from the cache.
            At(0x7D00);
            cpu_->regs[0] = cpu_->regs[3] = 0;
            cpu_->regs[1] = 200;
            DebugRunRequest warm;
            Frame(warm);
            ASSERT_EQ(cpu_->eip, 0x7D05u);
            ASSERT_TRUE(cpu_->AddBreakpoint(at, at, kBreakExecute, space));
            At(0x7D00);
            cpu_->regs[0] = cpu_->regs[3] = 0;
            cpu_->regs[1] = 200;
            for (uint32_t pass = 1; pass <= 3; ++pass) {
                DebugRunRequest run;
                EXPECT_EQ(Frame(run), 1);
                EXPECT_EQ(run.stopped_at_breakpoint, 1);
                EXPECT_EQ(cpu_->eip, at);
                // What ran before the stop on this pass.
                EXPECT_EQ(cpu_->regs[0] & 0xFFFF, pass - (at == 0x7D00 ? 1 : 0)) << "inc ax";
                EXPECT_EQ(cpu_->regs[3] & 0xFFFF, pass - (at <= 0x7D01 ? 1 : 0)) << "inc bx";
                EXPECT_EQ(cpu_->regs[1] & 0xFFFF, 200 - (pass - (at <= 0x7D02 ? 1 : 0))) << "dec cx";
            }
        }
    }
}

}  // namespace
