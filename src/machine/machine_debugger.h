#pragma once
// The debugger's hold on the machine: what the user asked for (run, step,
// run frames, break), how a step or a run-to target is progressing inside the
// debug run loop, and where the machine last stopped. One object, owned by the
// machine, so that the front, the tools and the run loop agree on one state.

#include <cstdint>

// What the debugger asks of the next frames. It acts only while the debugger
// is switched on.
enum class EmuDebugRunState : int32_t {
    kRunning = 0,
    kStepInto = 1,
    kStepOver = 2,
    kRunFrames = 3,
    kBreak = 4,
};

// Where a step stands inside the debug run loop.
enum class DebugStepState : int32_t {
    kNone = 0,      // no step in progress
    kSingle = 1,    // single-stepping
    kToTarget = 2,  // running to a target set by a step (over a call or an interrupt)
};

class MachineDebugger {
public:
    // --- what was asked ---
    EmuDebugRunState run_state = EmuDebugRunState::kBreak;
    int32_t frames_to_run = 0;
    // Set whenever the break state is entered; the debugger windows clear it
    // once they have followed the program counter.
    bool stopped_event = false;
    bool breakpoints_disabled = false;
    bool skip_breakpoint_once = false;
    uint64_t breakpoint_hits = 0;

    // --- the debug run loop's stepping ---
    DebugStepState step_state = DebugStepState::kNone;
    // The run-to target of a step only ended an interrupt taken in the middle
    // of the step: single-stepping resumes there instead of stopping.
    uint8_t resume_stepping_at_target = 0;
    // A stop came right after an instruction, before the interrupt check the
    // run loop does there; it is done first when the machine runs again.
    uint8_t interrupt_check_owed = 0;

    // Run-to target of a step over a call or of a run to an address: it
    // counts only with the same SS and a stack pointer at or above the one
    // noted (or any stack when the check is off).
    uint8_t run_to_active = 0;
    uint8_t run_to_stack_check = 0;
    uint32_t run_to_address = 0;
    uint16_t run_to_ss = 0;
    uint32_t run_to_sp = 0;

    // The last stop was at this linear PC: its execute breakpoint does not
    // fire again before the machine has moved on.
    uint8_t just_stopped = 0;
    uint8_t stopped_at_run_to = 0;
    uint32_t last_stop_pc = 0;
    // That stop was a breakpoint, watch or interrupt hit, described by the
    // processor's hit record; a step's end or a run-to stop is not.
    uint8_t hit_pending = 0;

    bool AtBreak() const { return run_state == EmuDebugRunState::kBreak; }

    // Back to the state of a freshly made machine: at a break, nothing to run.
    void Reset() {
        run_state = EmuDebugRunState::kBreak;
        stopped_event = false;
        frames_to_run = 0;
        breakpoints_disabled = false;
        breakpoint_hits = 0;
        hit_pending = 0;
    }
    void SetRunState(EmuDebugRunState state) {
        run_state = state;
        frames_to_run = 0;
    }
    void EnterBreak() {
        run_state = EmuDebugRunState::kBreak;
        frames_to_run = 0;
        stopped_event = true;
    }
    // The user's break: only a change of state raises the stopped event.
    void Break() {
        frames_to_run = 0;
        skip_breakpoint_once = false;
        if (!AtBreak()) {
            run_state = EmuDebugRunState::kBreak;
            stopped_event = true;
        }
    }
    void RunFrames(int count) {
        run_state = EmuDebugRunState::kRunFrames;
        frames_to_run += count > 0 ? count : 1;
    }
    void SetRunTo(uint32_t address, uint16_t ss, uint32_t sp, bool stack_check) {
        run_to_address = address;
        run_to_ss = ss;
        run_to_sp = sp;
        run_to_stack_check = stack_check ? 1 : 0;
        run_to_active = 1;
    }
    void ClearRunTo() {
        run_to_active = 0;
        run_to_stack_check = 0;
    }
    // Drops a step in progress and its target.
    void DropStep() {
        step_state = DebugStepState::kNone;
        run_to_active = 0;
    }
    // The machine stands at `pc`: the instruction there runs once before its
    // breakpoint can stop it again.
    void StandAt(uint32_t pc) {
        last_stop_pc = pc;
        just_stopped = 1;
    }
    void StoppedAt(uint32_t pc, bool at_run_to) {
        last_stop_pc = pc;
        just_stopped = 1;
        stopped_at_run_to = at_run_to ? 1 : 0;
    }
};
