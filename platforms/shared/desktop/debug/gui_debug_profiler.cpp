/*
 * Combines the settings, the pause and the window's visibility into one answer, which is passed to
 * the core whenever one exists.
 */
#include "debug/gui_debug_profiler.h"

#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"

bool gui_debug_profiler_paused = false;
ProfilerRowsModule& gui_debug_profiler_module() {
    static ProfilerRowsModule state;
    return state;
}

bool gui_debug_profiler_wanted() {
    const ProfilerRowsModule& m = gui_debug_profiler_module();
    return config_debug.Debug && config_debug.Profiler && !gui_debug_profiler_paused &&
           (!m.follow_window || m.window_visible);
}

// Turning it on does not by itself start collecting: a pause or a hidden followed window still
// holds it off.
void gui_debug_profiler_enable(bool on) {
    config_debug.Profiler = on;
    if (emu_core) emu_core->SetProfilerEnabled(gui_debug_profiler_wanted());
}

void gui_debug_profiler_update() {
    if (emu_core) emu_core->SetProfilerEnabled(gui_debug_profiler_wanted());
}

void gui_debug_profiler_invalidate_rows() { ++gui_debug_profiler_module().rows_generation; }
