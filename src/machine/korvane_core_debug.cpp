// The debug frame: the same clock, devices and frame end as RunFrame, run
// one instruction at a time so the machine can stop inside the frame at an
// execute breakpoint, a run-to target, a break request or a step's end.

#include <algorithm>

#include "cpu/cpu.h"
#include "cpu/cpu_register_file.h"
#include "cpu/x87/fpu.h"
#include "machine/cpu_profiler.h"
#include "devices/dma.h"
#include "devices/pic.h"
#include "devices/system_board.h"
#include "machine/korvane_core.h"
#include "trace/trace_logger.h"
#include "video/video_card.h"

namespace {

// With a 16-bit stack segment just SP counts and the upper half of ESP may hold anything, so it is
// masked off: ESP 0x1234FFF0 gives 0xFFF0. The run-to stack check compares these values and would
// go wrong on leftover upper bits.
uint32_t StackPointer(const Cpu& cpu) {
    return (cpu.seg[SEG_SS].attributes & SEGA_BIG) ? cpu.regs[4] : (cpu.regs[4] & 0xFFFF);
}

// Stops are recorded and compared as linear addresses: a CS base of 0x10000 with eip 0x20 gives
// 0x10020.
uint32_t LinearPc(const Cpu& cpu) { return cpu.seg[SEG_CS].base + cpu.eip; }

}  // namespace

// Returns kFrameStopped when the loop stopped inside the frame. EndFrame, which gets the audio
// buffer, is skipped then, because the frame is not over. The stop flags are cleared before
// StartFrame, so a caller that gets an early return does not see those of the last run.
FrameResult KorvaneCore::RunFrameDebug(uint32_t* fb, int16_t* audio_out, int* sample_count, DebugRunRequest* request) {
    request->stopped_in_frame = 0;
    request->stopped_at_breakpoint = 0;
    const FrameResult start = StartFrame(fb, sample_count, true, true);
    if (start != kFrameRan) return start;
    // Read after StartFrame. The loop's time cap and EndFrame both measure the frame from this
    // value, so they must share it.
    const uint64_t t0 = scheduler->now;
    if (cpu && profiler) {
        // The call tracking feeds the profiler while it collects.
        cpu->debug_state.profile_enter = [](CpuProfiler* p, uint32_t address, uint8_t vector, bool interrupt) {
            p->Enter(address, vector, interrupt);
        };
        cpu->debug_state.profile_exit = [](CpuProfiler* p) { p->Exit(); };
        cpu->debug_state.profile = profiler->running;
    }
    if (dma && cpu) {
        dma->watch_context = cpu;
        dma->watch_hook = [](void* context, uint32_t physical, int width, bool written) {
            static_cast<Cpu*>(context)->CheckDmaWatchpoints(physical, uint32_t(width), written);
        };
    }
    RunDebugLoop(t0, request);
    // A frame ended: the vblank watch counts it.
    if (cpu && video && video->frame_ready) cpu->TraceMissedVBlank();
    if (profiler && profiler->running) ++profiler->frame_counter;
    // Comes before the return for a stop, so the hook is taken down whichever way the loop ended.
    if (dma) dma->watch_hook = nullptr;
    if (request->stopped_in_frame) return kFrameStopped;
    EndFrame(t0, audio_out, sample_count);
    return kFrameRan;
}

bool KorvaneCore::CommitCpuRegisters(const CpuRegisterFile& edited) {
    if (!cpu) return false;
    CpuRegisterFile copy = edited;
    // A debugger edit starts the instruction afresh: an interrupted string
    // instruction must not resume with registers it did not leave behind.
    copy.string_resume = 0;
    // Has to be worked out before ApplyTo, which overwrites the values compared here. The base
    // counts as well as the selector, since the same selector with another base puts the processor
    // at another linear address.
    const bool moved = copy.eip != cpu->eip || copy.seg[SEG_CS].selector != cpu->seg[SEG_CS].selector ||
                       copy.seg[SEG_CS].base != cpu->seg[SEG_CS].base;
    // The registers go in first, so that the mode, state, TLB and timing calls that follow start
    // from the edited values.
    copy.ApplyTo(*cpu);
    cpu->UpdateMode();
    cpu->RevalidateState();
    cpu->FlushTlb();
    cpu->RefreshTiming();
    if (moved) {
        // The stop was recorded for the old instruction; the new one may hit
        // a breakpoint of its own when the machine continues.
        debugger.just_stopped = 0;
        debugger.stopped_at_run_to = 0;
        debugger.hit_pending = 0;
        cpu->debug_state.deferred_hit = 0;
    }
    return moved;
}

bool KorvaneCore::CommitFpuState(const Fpu& edited) {
    if (!fpu) return false;
    // The type belongs to the FPU fitted in this machine and not to the edited contents, so it is
    // carried across the copy.
    const uint32_t type = fpu->type;
    *fpu = edited;
    fpu->type = type;
    return true;
}

// Index 0 stands for TR3 and 2 for TR5; any other index is ignored.
void KorvaneCore::SetCpuCacheTestRegister(int index, uint32_t value) {
    if (cpu && index >= 0 && index < 3) cpu->tr3_5[index] = value;
}

void KorvaneCore::SetCallStack(const std::vector<CallFrame>& frames) {
    if (cpu) cpu->debug_state.stack_frames.Assign(frames);
}

// Tells whether the machine must stop before the instruction at the current address, and records
// the stop for the next run. The run-to target is tested ahead of the breakpoints and leaves
// hit_pending at 0, while a breakpoint sets it to 1. The caller still has to turn a true into a
// stop with BreakNow or BreakAfterStep.
bool KorvaneCore::CheckExecBreakpoint(bool breakpoints_enabled, bool check_run_to) {
    const uint32_t pc = LinearPc(*cpu);
    // The instruction the machine stopped at runs once before anything there
    // can stop it again.
    if (debugger.just_stopped) {
        debugger.just_stopped = 0;
        debugger.stopped_at_run_to = 0;
        debugger.hit_pending = 0;
        // This pass is good for one check: the flag is already cleared, so a loop that comes back
        // to the same address stops there again. If the address has changed since the stop, the
        // tests below apply at once.
        if (pc == debugger.last_stop_pc) return false;
    }
    if (check_run_to && debugger.run_to_active && pc == debugger.run_to_address) {
        const uint16_t ss = cpu->seg[SEG_SS].selector;
        // The stack check keeps a deeper call from ending the run. With run_to_sp 0xFFE0, arriving
        // with SP 0xFFD8 means an inner call is still open and the machine runs on; SP 0xFFE0 or
        // higher stops. Under another SS the two pointers can't be compared, so that stops as
        // well.
        if (!debugger.run_to_stack_check || ss != debugger.run_to_ss || StackPointer(*cpu) >= debugger.run_to_sp) {
            debugger.last_stop_pc = pc;
            debugger.just_stopped = 1;
            debugger.stopped_at_run_to = 1;
            debugger.hit_pending = 0;
            return true;
        }
    }
    // The filter is asked first, so the full breakpoint compare is made just for addresses it lets
    // through.
    if (!breakpoints_enabled || !cpu->ExecFilterHit(pc) || !cpu->CheckExecBreakpoint()) return false;
    debugger.last_stop_pc = pc;
    debugger.just_stopped = 1;
    debugger.stopped_at_run_to = 0;
    debugger.hit_pending = 1;
    return true;
}

// Decides whether RunDebugLoop has to look between instructions. just_stopped counts even with
// breakpoints off, because CheckExecBreakpoint has to use it up at the next instruction; left set,
// it could let a later arrival at that address pass.
bool KorvaneCore::NeedsInstructionChecks(const DebugRunRequest* request) const {
    if (debugger.just_stopped || (request->check_run_to && debugger.run_to_active)) return true;
    if (!request->breakpoints_enabled) return false;
    const CpuDebugState& d = cpu->debug_state;
    return d.exec_filter_armed || d.check_memory || d.has_io_breakpoints || d.has_interrupt_breaks || d.deferred_hit ||
           d.magic_breakpoint;
}

// Sets up the stepping state for a run and makes up for an interrupt check a break request put
// off. Returns true when that already ends the run, with the request's stop flags filled in;
// RunDebugLoop must then not execute anything.
bool KorvaneCore::UpdateDebugBreak(DebugRunRequest* request) {
    request->stopped_in_frame = 0;
    request->stopped_at_breakpoint = 0;
    if (!request->step_into && !request->step_over) {
        debugger.step_state = DebugStepState::kNone;
    } else if (request->new_step || debugger.step_state == DebugStepState::kNone) {
        // Reached for a fresh step only. A step still running to its target from an earlier frame
        // keeps its state and its run-to address, so a step over a long call can span many frames.
        debugger.step_state = DebugStepState::kSingle;
        debugger.resume_stepping_at_target = 0;
        debugger.run_to_active = 0;
        debugger.run_to_stack_check = 0;
    }
    // StopOnBreakRequest sets this because StepOnce does not deliver an interrupt while a break is
    // pending. The delivery is made here, before the next instruction runs.
    if (debugger.interrupt_check_owed) {
        debugger.interrupt_check_owed = 0;
        BusAccessContext ctx;
        CpuContextScope ctx_scope{cpu};
        InitContext(&ctx);
        // Address and stack are read before the delivery changes them: they name the interrupted
        // instruction, where the handler returns to.
        const uint32_t pc = LinearPc(*cpu);
        const uint16_t ss = cpu->seg[SEG_SS].selector;
        const uint32_t sp = StackPointer(*cpu);
        if (CanTakeInterrupt()) {
            DeliverInterrupt(&ctx);
            if (scheduler->now >= scheduler->earliest) RunDueEvents();
            if (cpu->debug_state.deferred_hit && StopOnBreakRequest(request)) return true;
            // StartRunTo answers true when the step is meant to enter handlers, so the stop is
            // made at the handler's first instruction. Otherwise the handler runs through and the
            // step begins once it has returned.
            if (debugger.step_state == DebugStepState::kSingle && StartRunTo(request, pc, ss, sp, true)) {
                BreakNow(request, false);
                return true;
            }
        }
    }
    return false;
}

// Sends a step past an interrupt handler. Returns true, with nothing armed, when the request
// neither steps over nor skips interrupts: the caller has to stop right away. Otherwise it arms
// the target with a stack check and returns false. With resume_stepping set, arriving there goes
// on with a single step instead of ending the step.
bool KorvaneCore::StartRunTo(DebugRunRequest* request, uint32_t address, uint16_t ss, uint32_t sp,
                             bool resume_stepping) {
    if (!request->step_over && !request->skip_interrupts) return true;
    debugger.run_to_address = address;
    debugger.run_to_active = 1;
    debugger.run_to_ss = ss;
    debugger.run_to_sp = sp;
    debugger.run_to_stack_check = 1;
    debugger.resume_stepping_at_target = resume_stepping ? 1 : 0;
    debugger.step_state = DebugStepState::kToTarget;
    return false;
}

// Ends the run and drops the step together with its run-to target. With at_breakpoint set,
// CheckExecBreakpoint has already recorded where the machine stands, so those fields are left
// alone; for a plain step end they are filled in here.
void KorvaneCore::BreakNow(DebugRunRequest* request, bool at_breakpoint) {
    request->stopped_in_frame = 1;
    request->stopped_at_breakpoint = at_breakpoint ? 1 : 0;
    debugger.step_state = DebugStepState::kNone;
    debugger.run_to_active = 0;
    debugger.run_to_stack_check = 0;
    if (!at_breakpoint) {
        // A step ends at the next instruction, which must run when continued.
        debugger.last_stop_pc = LinearPc(*cpu);
        debugger.just_stopped = 1;
        debugger.stopped_at_run_to = 0;
        debugger.hit_pending = 0;
    }
}

// Called after CheckExecBreakpoint hit while a step was running to its target. Returns true when
// the run ends. stopped_at_run_to tells the target itself from a breakpoint met on the way, which
// ends the step even if it was to be resumed.
bool KorvaneCore::BreakAfterStep(DebugRunRequest* request) {
    if (debugger.step_state == DebugStepState::kToTarget && debugger.resume_stepping_at_target &&
        debugger.just_stopped && debugger.stopped_at_run_to) {
        // The handler has returned to the interrupted instruction, which the step has yet to
        // execute. The recorded stop is taken back and stepping goes on from here, without the
        // caller seeing a stop.
        debugger.just_stopped = 0;
        debugger.stopped_at_run_to = 0;
        debugger.step_state = DebugStepState::kSingle;
        debugger.resume_stepping_at_target = 0;
        debugger.run_to_active = 0;
        return false;
    }
    request->stopped_in_frame = 1;
    request->stopped_at_breakpoint = 1;
    debugger.step_state = DebugStepState::kNone;
    debugger.run_to_active = 0;
    debugger.run_to_stack_check = 0;
    return true;
}

// Turns a break request left in deferred_hit into a stop at the instruction the processor stands
// on now. With breakpoints disabled the request is thrown away, so it can't stop a later run after
// they are enabled again.
bool KorvaneCore::StopOnBreakRequest(DebugRunRequest* request) {
    if (!request->breakpoints_enabled) {
        cpu->debug_state.deferred_hit = 0;
        return false;
    }
    if (!cpu->debug_state.deferred_hit) return false;
    cpu->debug_state.stop_address = LinearPc(*cpu);
    cpu->debug_state.deferred_hit = 0;
    debugger.last_stop_pc = cpu->debug_state.stop_address;
    debugger.just_stopped = 1;
    debugger.stopped_at_run_to = 0;
    debugger.hit_pending = 1;
    // An interrupt may have been held back for this stop; UpdateDebugBreak looks for it when the
    // machine goes on.
    debugger.interrupt_check_owed = 1;
    request->stopped_in_frame = 1;
    request->stopped_at_breakpoint = 1;
    debugger.step_state = DebugStepState::kNone;
    debugger.run_to_active = 0;
    debugger.run_to_stack_check = 0;
    return true;
}

// Runs one instruction, or lets time pass when the processor is halted with no interrupt raised.
// Returns true only when it delivered an interrupt itself. With take_interrupt false that is left
// to the caller, which can first note the address and stack the handler will return to.
bool KorvaneCore::StepOnce(uint64_t t0, DebugRunRequest* request, bool take_interrupt) {
    MachineScheduler& s = *scheduler;
    const uint64_t frame_end = std::min<uint64_t>(t0 + FrameTimeCap(), time_limit);
    // How far an idle processor may skip: to the nearest of the slice limit, the next event and
    // the frame's end. With now 1000, max_slice 500, earliest 1200 and frame_end 5000 the target
    // is 1200 and 200 ticks pass. If the target is not ahead of now, one tick still passes, so a
    // halted machine can't stand still in time.
    const uint64_t target = std::min({s.now + s.max_slice, s.earliest, frame_end});
    const uint64_t ticks = target > s.now ? target - s.now : 1;
    BusAccessContext ctx;
    CpuContextScope ctx_scope{cpu};
    InitContext(&ctx);
    cpu->debug_state.stepped_into_call = 0;
    StepResult result;
    bool ran = false;
    // A halted processor is still run when the PIC raises its output, since the interrupt may wake
    // it.
    if (!(cpu->halted && !(pic && pic->master.int_out))) {
        // One instruction: a budget of one cycle is not enough on its own,
        // since a Pentium's U-pipe instruction that pairs costs nothing and
        // its V-pipe partner would run in the same call, past its
        // breakpoint. The raised recheck flag ends the run after the first.
        ctx.recheck = 1;
        cpu->Run(result, 1, &ctx, pic && pic->master.int_out);
        // A processor that is not halted counts as having run even with no instruction finished,
        // so its own cycles are charged and not the idle span.
        ran = result.instructions != 0 || !cpu->halted;
    }
    if (ran) {
        // Cycles already synced during the run are taken off, or the clock would count them twice:
        // 12 cycles with start_cycles 3 and synced_cycles 10 leave 5 to add.
        s.AdvanceCycles(static_cast<uint32_t>(result.cycles + ctx.start_cycles - ctx.synced_cycles));
    } else {
        s.AdvanceTicks(static_cast<uint32_t>(ticks));
    }
    // Due events come before the interrupt test, so a line they raise can be seen by
    // CanTakeInterrupt in this same step.
    if (s.now >= s.earliest) RunDueEvents();
    // A stop the shutdown itself raised (an exception breakpoint on the vector
    // that could not be delivered) shows the processor as it stopped; the
    // reset follows when the machine goes on.
    const bool stop_first = request->breakpoints_enabled && cpu->debug_state.deferred_hit;
    if (cpu->shutdown && board && !stop_first) board->RequestReset(SystemBoard::kResetShutdown, 0);
    if (board && board->reset_pending && !stop_first) {
        ResetCpu();
        return false;
    }
    // A pending break request holds interrupts back until the stop is taken.
    if (take_interrupt && !(request->breakpoints_enabled && cpu->debug_state.deferred_hit) && CanTakeInterrupt()) {
        DeliverInterrupt(&ctx);
        if (s.now >= s.earliest) RunDueEvents();
        return true;
    }
    return false;
}

// Runs until the frame ends, the machine has to halt or a stop is recorded in the request. Each
// turn picks its way by the step state: towards a step's target, one single step, or free running,
// in whole slices where the checks allow it. The state lives in `debugger`, so a step cut off by
// the frame's end goes on in the next call.
void KorvaneCore::RunDebugLoop(uint64_t t0, DebugRunRequest* request) {
    if (UpdateDebugBreak(request)) return;
    MachineScheduler& s = *scheduler;
    for (;;) {
        if (trace) trace->DrainIfDue();
        if (video && video->frame_ready) return;
        const uint64_t frame_end = std::min<uint64_t>(t0 + FrameTimeCap(), time_limit);
        if (s.now >= frame_end || !powered || StopRequested()) return;

        if (debugger.step_state == DebugStepState::kToTarget) {
            // Running to the step's target (the return of a call or interrupt).
            if (CheckExecBreakpoint(request->breakpoints_enabled, request->check_run_to)) {
                if (BreakAfterStep(request)) return;
                // The step is back in its single state, so the next turn executes the interrupted
                // instruction.
                continue;
            }
            StepOnce(t0, request, true);
            if (cpu->debug_state.deferred_hit && StopOnBreakRequest(request)) return;
            continue;
        }
        if (debugger.step_state == DebugStepState::kSingle) {
            // Taken before the instruction, because a call pushes its return address. With SP
            // 0x1000 before a near call, 0x0FFE inside it and 0x1000 after the return, a target
            // with run_to_sp 0x1000 is not met by a recursive call that returns to the same
            // address deeper down.
            const uint16_t ss_before = cpu->seg[SEG_SS].selector;
            const uint32_t sp_before = StackPointer(*cpu);
            if (CheckExecBreakpoint(request->breakpoints_enabled, request->check_run_to)) {
                BreakNow(request, true);
                return;
            }
            // Interrupts come after the instruction, so the step sees them.
            bool taken_over = false;
            bool interrupt = false;
            interrupt = StepOnce(t0, request, false);
            // The instruction entered a call: the step over now lasts until the return address is
            // reached at the old stack depth. Arriving there ends it, so resume_stepping_at_target
            // stays 0.
            if (request->step_over && cpu->debug_state.stepped_into_call) {
                debugger.run_to_address = cpu->debug_state.last_call_return;
                debugger.run_to_active = 1;
                debugger.run_to_ss = ss_before;
                debugger.run_to_sp = sp_before;
                debugger.run_to_stack_check = 1;
                debugger.step_state = DebugStepState::kToTarget;
                debugger.resume_stepping_at_target = 0;
                taken_over = true;
            }
            // Read after the instruction but before an interrupt is delivered, so this is where a
            // handler returns to.
            const uint32_t pc = LinearPc(*cpu);
            const uint16_t ss = cpu->seg[SEG_SS].selector;
            const uint32_t sp = StackPointer(*cpu);
            const bool rep_pending = cpu->rep.pending != 0;
            if (!interrupt && !(request->breakpoints_enabled && cpu->debug_state.deferred_hit) && CanTakeInterrupt()) {
                BusAccessContext ctx;
                CpuContextScope ctx_scope{cpu};
                InitContext(&ctx);
                DeliverInterrupt(&ctx);
                if (s.now >= s.earliest) RunDueEvents();
                interrupt = true;
            }
            if (cpu->debug_state.deferred_hit && StopOnBreakRequest(request)) return;
            // A call being stepped over keeps its own target, even when an interrupt was delivered
            // just now: the handler returns into the call, and the stack check still holds.
            if (taken_over) continue;
            if (!interrupt) {
                // The instruction is not finished: a repeated string instruction has iterations
                // left, or the processor waits in a halt. The step goes on, across frames if need
                // be.
                if (rep_pending || cpu->halted) continue;
                BreakNow(request, false);
                return;
            }
            // The handler is run through to the address and stack saved before the delivery.
            if (request->step_over || request->skip_interrupts) {
                debugger.run_to_address = pc;
                debugger.run_to_active = 1;
                debugger.run_to_ss = ss;
                debugger.run_to_sp = sp;
                debugger.run_to_stack_check = 1;
                debugger.step_state = DebugStepState::kToTarget;
                // Once the handler has returned, the instruction stepped is complete and the step
                // ends. Only a string instruction the interrupt cut short needs further stepping
                // to finish.
                debugger.resume_stepping_at_target = rep_pending ? 1 : 0;
                continue;
            }
            // Neither option is set, so the step goes into the interrupt and ends at the handler's
            // first instruction.
            BreakNow(request, false);
            return;
        }
        // Free running. Without an execute breakpoint, a run-to target or a
        // watch that can raise a break request, whole slices run as in RunFrame.
        if (!NeedsInstructionChecks(request)) {
            guest_stop_in_slice = 0;
            RunEventLoop(t0);
            // A stop a guest tool asked for inside the run is taken here,
            // and a run-to target it armed is checked from here on.
            if (cpu->debug_state.deferred_hit && StopOnBreakRequest(request)) return;
            if (!(request->check_run_to && debugger.run_to_active)) return;
            continue;
        }
        if (CheckExecBreakpoint(request->breakpoints_enabled, request->check_run_to)) {
            // A run-to target reached while running free is reported through stopped_at_breakpoint
            // as well; stopped_at_run_to keeps the two apart.
            BreakNow(request, true);
            return;
        }
        if (ExecFilterAlone(request)) {
            // Whole slices run; the processor stops before an instruction the
            // filter names, and the compare above is made there.
            CpuDebugState& d = cpu->debug_state;
            // Armed just around RunEventLoop. After it the loop goes round again, so the frame's
            // end is tested first and the breakpoint compare is made at the address where the
            // processor came to rest.
            d.exec_stop_armed = 1;
            d.exec_stop_hit = 0;
            guest_stop_in_slice = 0;
            RunEventLoop(t0);
            d.exec_stop_armed = 0;
            d.exec_stop_hit = 0;
            if (d.deferred_hit && StopOnBreakRequest(request)) return;
            continue;
        }
        StepOnce(t0, request, true);
        if (cpu->debug_state.deferred_hit && StopOnBreakRequest(request)) return;
    }
}

// True when execute breakpoints are all there is to watch for and the filter can find them
// unaided. A memory, port or interrupt watch, a pending request or a full compare needs the
// instruction by instruction path.
bool KorvaneCore::ExecFilterAlone(const DebugRunRequest* request) const {
    if (!request->breakpoints_enabled || debugger.just_stopped || (request->check_run_to && debugger.run_to_active))
        return false;
    const CpuDebugState& d = cpu->debug_state;
    return d.exec_filter_armed && !d.exec_full_compare && !d.check_memory && !d.has_io_breakpoints &&
           !d.has_interrupt_breaks && !d.deferred_hit && !d.magic_breakpoint;
}

void KorvaneCore::DebugContinue() {
    debugger.run_state = EmuDebugRunState::kRunning;
    paused = 0;
}

// Does nothing unless the debugger is at a break. The breakpoint there is to be passed once;
// skip_breakpoint_once is dropped by RunDebuggerFrame after a completed frame.
void KorvaneCore::DebugLeaveBreakHere() {
    if (!debugger.AtBreak()) return;
    debugger.skip_breakpoint_once = true;
    if (cpu) debugger.StandAt(LinearPc(*cpu));
}

void KorvaneCore::DebugResume() {
    DebugLeaveBreakHere();
    DebugContinue();
}

// Clears `paused` because the debugger's break now holds the machine; RunDebuggerFrame refuses to
// run for either of them.
void KorvaneCore::DebugBreak() {
    paused = 0;
    debugger.Break();
}

// Also gives up a step still under way, which DebugBreak alone does not ask for.
void KorvaneCore::DebugPause() {
    DebugBreak();
    debugger.DropStep();
}

// RunDebuggerFrame counts the frames down and enters the break after the last one.
void KorvaneCore::DebugRunFrames(int count) {
    debugger.RunFrames(count);
    paused = 0;
}

void KorvaneCore::DebugStep(bool over) {
    // A fresh step starts from the instruction the machine stands on; its
    // breakpoint does not stop it again at once.
    debugger.DropStep();
    if (cpu) debugger.StandAt(LinearPc(*cpu));
    // Nothing executes here: the next RunDebuggerFrame turns this state into the request's
    // step_into or step_over.
    debugger.run_state = over ? EmuDebugRunState::kStepOver : EmuDebugRunState::kStepInto;
    paused = 0;
}

// Starts out as a step into. With no call frame known it stays one and returns false, so the
// machine still moves by an instruction. Otherwise the run state is changed to running, with the
// innermost frame's return address as the target.
bool KorvaneCore::DebugStepOut() {
    DebugStep(false);
    if (!cpu || cpu->debug_state.stack_frames.empty()) return false;
    const CallFrame& top = cpu->debug_state.stack_frames.back();
    // Must follow DebugStep, which drops the earlier step. The frame's stack values make the run
    // pass over the same return address reached in a deeper call.
    debugger.SetRunTo(top.return_linear, top.stack_selector, top.stack_pointer, true);
    debugger.run_state = EmuDebugRunState::kRunning;
    return true;
}

// Stops at the address at any stack depth, as no stack check is armed. The step state is cleared
// so that the arrival counts as a stop and not as part of an old step.
void KorvaneCore::DebugRunTo(uint32_t linear) {
    debugger.step_state = DebugStepState::kNone;
    debugger.run_to_address = linear;
    debugger.run_to_stack_check = 0;
    debugger.run_to_active = 1;
    if (cpu) debugger.StandAt(LinearPc(*cpu));
    DebugContinue();
}

// Translates the debugger's run state into a request for RunFrameDebug and its outcome back into a
// break. sample_count is zeroed first, so a caller gets 0 when the machine is held.
FrameResult KorvaneCore::RunDebuggerFrame(uint32_t* fb, int16_t* audio_out, int* sample_count) {
    if (sample_count) *sample_count = 0;
    if (debugger.AtBreak() || paused) return kFrameNotRunning;
    DebugRunRequest request;
    request.step_into = debugger.run_state == EmuDebugRunState::kStepInto;
    request.step_over = debugger.run_state == EmuDebugRunState::kStepOver;
    request.breakpoints_enabled = debugger.breakpoints_disabled ? 0 : 1;
    const FrameResult result = RunFrameDebug(fb, audio_out, sample_count, &request);
    if (request.stopped_in_frame) {
        if (request.stopped_at_breakpoint) ++debugger.breakpoint_hits;
        debugger.EnterBreak();
    }
    const bool completed = result == kFrameRan;
    if (completed) debugger.skip_breakpoint_once = false;
    // The countdown stands last in the condition, so it is reached just for completed frames in
    // kRunFrames. With frames_to_run 3 the third completed frame brings it to 0 and breaks; a
    // frame that was stopped inside does not count.
    if (debugger.run_state == EmuDebugRunState::kRunFrames && completed && --debugger.frames_to_run <= 0)
        debugger.EnterBreak();
    return result;
}

void KorvaneCore::SetProfilerEnabled(bool on) {
    if (!profiler) return;
    profiler->enabled = on ? 1 : 0;
    profiler->UpdateRunning();
}

void KorvaneCore::ResetProfiler() {
    if (!profiler) return;
    profiler->Accumulate();
    profiler->Reset();
}

void KorvaneCore::ChargeProfiler() {
    if (profiler) profiler->Accumulate();
}

bool KorvaneCore::AddBreakpoint(uint32_t start, uint32_t end, uint8_t access, uint8_t space) {
    return cpu && cpu->AddBreakpoint(start, end, access, space);
}

bool KorvaneCore::RemoveBreakpoint(uint32_t start, uint32_t end, uint8_t access, uint8_t space) {
    if (!cpu || !cpu->RemoveBreakpoint(start, end, access, space)) return false;
    // The stop this breakpoint made is released: continuing must not stand
    // at a stop whose cause is gone. A run-to stop is not a breakpoint's.
    const DebugHit& h = cpu->debug_state.hit;
    // Releases the stop only if its hit lies in the removed range with a matching access and
    // space: removing 0x1000 to 0x10FF releases a hit at 0x1080 and keeps one at 0x2000.
    if (debugger.just_stopped && !debugger.stopped_at_run_to && !h.is_interrupt && h.reason == kHitBreakpoint &&
        (h.access & access) && h.space == space && start <= h.address && h.address <= end) {
        debugger.just_stopped = 0;
        debugger.hit_pending = 0;
    }
    return true;
}

// Switches the entries whose range, access and space all match, and returns false when there are
// none. The checks are updated once after the loop, as they depend on which breakpoints are
// enabled.
bool KorvaneCore::SetBreakpointEnabled(uint32_t start, uint32_t end, uint8_t access, uint8_t space, bool enabled) {
    if (!cpu) return false;
    bool found = false;
    for (Breakpoint& b : cpu->debug_state.breakpoints) {
        if (b.start == start && b.end == end && b.access == access && b.space == space) {
            b.enabled = enabled ? 1 : 0;
            found = true;
        }
    }
    if (found) cpu->UpdateDebugChecks(cpu->debug_state.debug_mode);
    return found;
}

// Changes a data breakpoint between read, write and both. Execute breakpoints can't be converted
// in either direction, and a new access of 0 is refused, as it would never hit.
bool KorvaneCore::SetBreakpointAccess(uint32_t start, uint32_t end, uint8_t access, uint8_t space, uint8_t new_access) {
    if (!cpu || access == kBreakExecute || new_access == 0 || (new_access & ~(kBreakRead | kBreakWrite)) != 0)
        return false;
    bool found = false;
    for (Breakpoint& b : cpu->debug_state.breakpoints) {
        if (b.start == start && b.end == end && b.access == access && b.space == space) {
            b.access = new_access;
            found = true;
        }
    }
    if (found) cpu->UpdateDebugChecks(cpu->debug_state.debug_mode);
    return found;
}

bool KorvaneCore::AddInterruptBreakpoint(uint8_t vector, uint8_t source) {
    return cpu && cpu->AddInterruptBreakpoint(vector, source);
}

bool KorvaneCore::RemoveInterruptBreakpoint(uint8_t vector, uint8_t source) {
    if (!cpu || !cpu->RemoveInterruptBreakpoint(vector, source)) return false;
    const DebugHit& h = cpu->debug_state.hit;
    // Vector and source must both match the recorded hit; a stop made by the same vector from
    // another source stays.
    if (debugger.just_stopped && !debugger.stopped_at_run_to && h.is_interrupt && h.vector == vector &&
        h.source == source) {
        debugger.just_stopped = 0;
        debugger.hit_pending = 0;
    }
    return true;
}

bool KorvaneCore::SetInterruptBreakpointEnabled(uint8_t vector, uint8_t source, bool enabled) {
    if (!cpu) return false;
    bool found = false;
    for (InterruptBreakpoint& b : cpu->debug_state.interrupt_breakpoints) {
        if (b.vector == vector && b.source == source) {
            b.enabled = enabled ? 1 : 0;
            found = true;
        }
    }
    if (found) cpu->UpdateDebugChecks(cpu->debug_state.debug_mode);
    return found;
}

void KorvaneCore::SetIrqBreak(int line) {
    if (!cpu || line < 0 || line > 15) return;
    cpu->debug_state.irq_break_mask |= uint16_t(1u << line);
    cpu->debug_state.irq_break_disabled &= uint16_t(~(1u << line));
    cpu->UpdateDebugChecks(cpu->debug_state.debug_mode);
}

bool KorvaneCore::RemoveIrqBreak(int line) {
    if (!cpu || line < 0 || line > 15) return false;
    const uint16_t bit = uint16_t(1u << line);
    const bool present = (cpu->debug_state.irq_break_mask & bit) != 0;
    // Both bits go, so that a disabled bit never outlives its break. The return value tells
    // whether there was one to remove.
    cpu->debug_state.irq_break_mask &= uint16_t(~bit);
    cpu->debug_state.irq_break_disabled &= uint16_t(~bit);
    cpu->UpdateDebugChecks(cpu->debug_state.debug_mode);
    return present;
}

// A disabled break keeps its bit in irq_break_mask and gets a second one in irq_break_disabled. A
// line without a break is refused, which keeps the second mask within the first.
bool KorvaneCore::SetIrqBreakEnabled(int line, bool enabled) {
    if (!cpu || line < 0 || line > 15) return false;
    const uint16_t bit = uint16_t(1u << line);
    if (!(cpu->debug_state.irq_break_mask & bit)) return false;
    if (enabled)
        cpu->debug_state.irq_break_disabled &= uint16_t(~bit);
    else
        cpu->debug_state.irq_break_disabled |= bit;
    cpu->UpdateDebugChecks(cpu->debug_state.debug_mode);
    return true;
}
