#pragma once
// The profiler's switches outside its window: whether it is wanted (the
// `Profiler` setting, which headless stands for the window being shown),
// the window's pause, and the generation of the window's cached rows.

#include <cstdint>

extern bool gui_debug_profiler_paused;
// Bumped when the profiler's rows change.
struct ProfilerRowsModule {
    // Bumped whenever the cached rows must be rebuilt (a reset of the profile).
    uint32_t rows_generation = 0;
    // With a window (set by the GUI's start), profiling also needs the
    // Profiler window shown and not collapsed in the last frame; headless,
    // the switch stands for the window.
    bool follow_window = false;
    bool window_visible = false;
};
ProfilerRowsModule& gui_debug_profiler_module();

// Shows or hides the profiler (setting `Profiler`); hiding stops collecting
// at once, after charging the time so far.
void gui_debug_profiler_enable(bool on);
// Once per frame before the machine runs: the profiler is wanted while the
// debugger is on, the profiler is shown (and, with a window, was visible last
// frame) and not paused.
void gui_debug_profiler_update();
bool gui_debug_profiler_wanted();
void gui_debug_profiler_invalidate_rows();
