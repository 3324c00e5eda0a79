#pragma once
// The profiler's switches outside its window: whether it is wanted (the
// `Profiler` setting, which headless stands for the window being shown),
// the window's pause, and the generation of the window's cached rows.

#include <cstdint>
#include <string>
#include <vector>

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

// ---- Rows ------------------------------------------------------------------------
// The rows of the profiler's table as the Profiler window and the profiler
// tools list them: one per entry in use (entry 0 the root), named from the
// symbols, filtered and sorted by one column.
struct ProfileEntry;
class CpuProfiler;

// Columns of the Profiler window, which are also the tools' sort keys.
enum ProfilerColumn : int {
    kProfilerFunction = 0,
    kProfilerAddress = 1,
    kProfilerVector = 2,
    kProfilerCalls = 3,
    kProfilerCallsPerFrame = 4,
    kProfilerInclusive = 5,
    kProfilerInclusivePercent = 6,
    kProfilerExclusive = 7,
    kProfilerExclusivePercent = 8,
    kProfilerAverage = 9,
    kProfilerMin = 10,
    kProfilerMax = 11,
};

struct ProfilerRow {
    uint16_t entry = 0;
    bool has_name = false;  // a symbol or label was found at the address
    bool is_user = false;   // a user symbol, else an automatic label
    std::string name;       // "[Root]" for the root; empty when nameless
};

// The call tracking's fields of an entry.
uint64_t gui_debug_profiler_inclusive(const ProfileEntry& e);
uint32_t gui_debug_profiler_completed(const ProfileEntry& e);
uint32_t gui_debug_profiler_min(const ProfileEntry& e);
uint32_t gui_debug_profiler_max(const ProfileEntry& e);

// The name of entry `index` (the root's is "[Root]"). An interrupt's row is
// one vector's, but several vectors often share one handler (a DOS points
// its idle and network hooks at the same IRET), and the automatic label at
// that address is named after whichever vector reached it first: without a
// user symbol the row takes the label of its own vector.
std::string gui_debug_profiler_entry_name(const ProfileEntry& e, uint32_t index, bool* has_name, bool* is_user);
uint64_t gui_debug_profiler_sort_key(const ProfileEntry& e, int column);
// Ties go to the lower entry index in either direction.
bool gui_debug_profiler_compare_rows(const CpuProfiler& profiler, const ProfilerRow& a, const ProfilerRow& b,
                                     int column, bool ascending);
// Every entry in use whose upper-cased name, or (not the root) address as
// "%08X", contains the upper-cased filter; sorted.
std::vector<ProfilerRow> gui_debug_profiler_build_rows(const CpuProfiler& profiler, const std::string& filter,
                                                       int column, bool ascending);
