/*
 * Decides whether the core's profiler collects, and turns its entries into the named, filtered and
 * sorted rows of the table. The settings, the pause and the window flags feed one test, whose
 * result is handed to the core on each update or switch. Building rows names an entry first,
 * because the filter and the function column both work on the name, and sorts last. A row refers
 * to its entry by index, so its figures are read from the profiler it was built from.
 */
#include "debug/debug_profiler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/string_util.h"
#include "debug/debug_symbols.h"
#include "machine/cpu_profiler.h"

#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"

// Setting this does not reach the core by itself; the next gui_debug_profiler_update or
// gui_debug_profiler_enable passes it on.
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

void gui_debug_profiler_enable(bool on) {
    config_debug.Profiler = on;
    if (emu_core) emu_core->SetProfilerEnabled(gui_debug_profiler_wanted());
}

void gui_debug_profiler_update() {
    if (emu_core) emu_core->SetProfilerEnabled(gui_debug_profiler_wanted());
}

void gui_debug_profiler_invalidate_rows() { ++gui_debug_profiler_module().rows_generation; }

uint64_t gui_debug_profiler_inclusive(const ProfileEntry& e) { return e.tracked; }
uint32_t gui_debug_profiler_completed(const ProfileEntry& e) { return e.value_a; }
uint32_t gui_debug_profiler_min(const ProfileEntry& e) { return uint32_t(e.value_b); }
uint32_t gui_debug_profiler_max(const ProfileEntry& e) { return e.value_c; }

std::string gui_debug_profiler_entry_name(const ProfileEntry& e, uint32_t index, bool* has_name, bool* is_user) {
    bool user = false;
    bool found_name = true;
    std::string name;
    if (index == 0) {
        name = "[Root]";
    } else {
        const char* found = debug_symbols_lookup(e.key, &user);
        // Tells of the lookup alone: an interrupt row named INT_xx below still reports false when
        // no symbol was found at its address.
        found_name = found != nullptr;
        if (e.kind == 2 && !user)
            name = FormatString("INT_%02X", e.vector);
        else if (found != nullptr)
            name = found;
    }
    if (has_name) *has_name = found_name;
    if (is_user) *is_user = user;
    return name;
}

uint64_t gui_debug_profiler_sort_key(const ProfileEntry& e, int column) {
    const uint32_t completed = gui_debug_profiler_completed(e);
    switch (column) {
        case kProfilerAddress: return e.key;
        // Interrupts sort above all other rows, by vector and then by address. The + 1 lifts
        // vector 0 over the plain 32-bit addresses too: vector 21h at 000F1234 gives 22000F1234h.
        case kProfilerVector: return e.kind == 2 ? e.key + ((uint64_t(e.vector) + 1) << 32) : e.key;
        case kProfilerCalls:
        // The per-frame and percent columns use the key of their plain column, as dividing all
        // rows by one total does not change their order.
        case kProfilerCallsPerFrame: return e.calls;
        case kProfilerInclusive:
        case kProfilerInclusivePercent: return gui_debug_profiler_inclusive(e);
        case kProfilerExclusive:
        case kProfilerExclusivePercent: return e.self_time;
        // Average, minimum and maximum mean nothing before a call has completed, so such entries
        // count as 0, which also avoids a division by zero.
        case kProfilerAverage: return completed ? gui_debug_profiler_inclusive(e) / completed : 0;
        case kProfilerMin: return completed ? gui_debug_profiler_min(e) : 0;
        case kProfilerMax: return completed ? gui_debug_profiler_max(e) : 0;
        default: return 0;
    }
}

bool gui_debug_profiler_compare_rows(const CpuProfiler& profiler, const ProfilerRow& a, const ProfilerRow& b,
                                     int column, bool ascending) {
    int order = 0;
    if (column == kProfilerFunction) {
        const int c = std::strcmp(a.name.c_str(), b.name.c_str());
        order = c < 0 ? -1 : c > 0 ? 1 : 0;
    } else {
        const uint64_t ka = gui_debug_profiler_sort_key(profiler.entries[a.entry], column);
        const uint64_t kb = gui_debug_profiler_sort_key(profiler.entries[b.entry], column);
        order = ka < kb ? -1 : ka > kb ? 1 : 0;
    }
    if (order != 0) return ascending ? order < 0 : order > 0;
    // Entry indexes are unique among the rows, so no two rows compare equal and std::sort gives
    // the same order on every rebuild.
    return a.entry < b.entry;
}

std::vector<ProfilerRow> gui_debug_profiler_build_rows(const CpuProfiler& profiler, const std::string& filter,
                                                       int column, bool ascending) {
    std::vector<ProfilerRow> rows;
    if (profiler.entries == nullptr) return rows;
    const std::string wanted = ToUpperAscii(filter);
    // Keeps the loop inside the entry array even if the count is above its capacity.
    const uint32_t count = std::min<uint32_t>(profiler.entry_count, CpuProfiler::kMaxEntries);
    for (uint32_t i = 0; i < count; ++i) {
        const ProfileEntry& e = profiler.entries[i];
        ProfilerRow row;
        row.entry = uint16_t(i);
        row.name = gui_debug_profiler_entry_name(e, i, &row.has_name, &row.is_user);
        if (!wanted.empty() && ToUpperAscii(row.name).find(wanted) == std::string::npos) {
            char address[16];
            std::snprintf(address, sizeof address, "%08X", e.key);
            // The address digits are upper case like the filter, so "f12" finds 000F1234. The root
            // can match only by its name.
            if (i == 0 || std::string(address).find(wanted) == std::string::npos) continue;
        }
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [&](const ProfilerRow& a, const ProfilerRow& b) {
        return gui_debug_profiler_compare_rows(profiler, a, b, column, ascending);
    });
    return rows;
}
