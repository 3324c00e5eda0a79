#pragma once
// Run-ahead: after each real frame the machine's state is saved, one to three
// more frames run whose picture is shown but whose sound, MIDI and disk writes
// are thrown away, and the state is loaded back. The picture is that many
// frames ahead of the machine's own time, hiding a game's input latency.

#include <cstddef>
#include <cstdint>

#include "machine/korvane_core.h"

// Run-ahead's saved state and its counter.
struct RunAheadModule {
    uint8_t* state = nullptr;
    size_t state_size = 0;
    // Speculative frames run since start-up (for the tests and the debugger).
    uint64_t extra_frames = 0;
};
RunAheadModule& run_ahead_module();

// Extra frames wanted now: the RunAhead setting, 0 with fast forward, the
// debugger layout or a VGM recording.
int run_ahead_frames();
// Runs the real frame (its sound and sample count are the frame's) and `n`
// extra frames, then goes back to the real frame's state. The result of the
// real frame's KorvaneCore::RunFrame.
FrameResult run_ahead_frame(int n, int* sample_count);
bool run_ahead_allocate();
void run_ahead_free();
