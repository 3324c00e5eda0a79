// The profiler tools' handlers: switching the profiler and reading its
// table of functions and interrupt handlers.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "front/config.h"
#include "machine/cpu_profiler.h"
#include "front/emu.h"
#include "debug/debug_cpu.h"
#include "debug/debug_symbols.h"
#include "debug/debug_profiler.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_tools_trace.h"
#include "base/string_util.h"

using nlohmann::json;

namespace {

// Rounds half up to two decimals: 0.125 becomes floor(12.5 + 0.5) / 100 = 0.13.
double Round2(double v) { return std::floor(100.0 * v + 0.5) / 100.0; }

// The tool's sort names as the Profiler window's columns.
int SortColumn(const std::string& sort) {
    if (sort == "exclusive") return kProfilerExclusive;
    if (sort == "calls") return kProfilerCalls;
    if (sort == "average") return kProfilerAverage;
    if (sort == "max") return kProfilerMax;
    // Any name not matched above, "inclusive" among them, ends up here.
    return kProfilerInclusive;
}

}  // namespace

// Larger keys come first and equal keys fall back to the smaller index, so the order of ties is
// fixed from one call to the next. For example (9, 30) precedes (5, 2), which precedes (5, 7).
bool mcp_profiler_row_less(uint64_t key_a, uint32_t index_a, uint64_t key_b, uint32_t index_b) {
    if (key_a != key_b) return key_a > key_b;
    return index_a < index_b;
}

// The reply is written into the caller's result and the same reference is returned, on the error
// paths too.
json& McpToolContext::SetProfiler(json& result, const std::string& action) {
    if (core == nullptr || core->ProfilerView() == nullptr)
        return result = json::object({{"error", "Profiler not available"}});
    if (action == "start") {
        // Debugging is switched on and the machine set running just when debugging was off. With
        // it already on, this branch leaves the run state alone, so a machine stopped at a
        // breakpoint is not continued from here.
        if (!config_debug.Debug) {
            config_debug.Debug = true;
            core->SetPaused(false);
            emu_debug_continue();
        }
        gui_debug_profiler_paused = false;
        gui_debug_profiler_enable(true);
    } else if (action == "stop") {
        gui_debug_profiler_enable(false);
    } else if (action == "reset") {
        core->ResetProfiler();
        // The window's rows were built from the counters just reset, so they are invalidated
        // together.
        gui_debug_profiler_invalidate_rows();
    } else {
        return result = json::object({{"error", "Invalid profiler action"}});
    }
    result = json::object({{"success", true}, {"action", action}, {"window_open", config_debug.Profiler}});
    return result;
}

json& McpToolContext::GetProfilerData(json& result, const std::string& sort, int64_t count, const std::string& filter) {
    const CpuProfiler* p = core ? core->ProfilerView() : nullptr;
    if (p == nullptr || !p->entries) return result = json::object({{"error", "Profiler not available"}});
    // A count below 1 gives 50 rows and a large one is cut to 1000: 0 becomes 50, 5000 becomes
    // 1000.
    const uint64_t limit = count < 1 ? 50 : std::min<int64_t>(count, 1000);
    // Charging comes before the totals and rows are read, so that all of them are taken from the
    // same charged state.
    core->ChargeProfiler();
    const uint64_t total = p->total_charged;
    const uint32_t frames = p->frame_counter;
    const uint32_t entries = std::min<uint32_t>(p->entry_count, CpuProfiler::kMaxEntries);
    // The rows in the Profiler window's order for the same column, descending.
    const std::vector<ProfilerRow> rows = gui_debug_profiler_build_rows(*p, filter, SortColumn(sort), false);

    // A total of zero gives 0.0 instead of a division by zero; 250 of 1000 cycles gives 25.0.
    auto percent = [total](uint64_t v) { return total ? Round2(double(v) * 100.0 / double(total)) : 0.0; };
    json functions = json::array();
    for (size_t n = 0; n < rows.size() && n < limit; ++n) {
        const ProfileEntry& e = p->entries[rows[n].entry];
        // Entry 0 is the root of the table. It has no address, call counts or inclusive time in
        // the reply, just its name, type and exclusive time.
        const bool root = rows[n].entry == 0;
        json f = json::object();
        const char* symbol_kind = !rows[n].has_name ? "none" : rows[n].is_user ? "manual" : "auto";
        f["name"] = rows[n].name;
        f["type"] = root ? "root" : e.kind == 2 ? "interrupt" : "call";
        if (!root) {
            char address[16];
            std::snprintf(address, sizeof(address), "%08X", e.key);
            f["symbol"] = symbol_kind;
            f["address"] = address;
        }
        if (!root && e.kind == 2) {
            // Two hex digits and the terminator fit in the buffer; vector 14 is written as "0E".
            char vector[4];
            std::snprintf(vector, sizeof(vector), "%02X", e.vector);
            char short_name[16] = "";
            char description[64] = "";
            debug_vector_name(e.vector, short_name, description, true, kDebugVectorAny);
            f["vector"] = vector;
            f["vector_name"] = short_name;
            f["vector_description"] = description;
        }
        if (!root) {
            f["calls"] = e.calls;
            f["calls_per_frame"] = frames ? Round2(double(e.calls) / double(frames)) : 0.0;
            f["inclusive_cycles"] = gui_debug_profiler_inclusive(e);
            f["inclusive_percent"] = percent(gui_debug_profiler_inclusive(e));
        }
        f["exclusive_cycles"] = e.self_time;
        f["exclusive_percent"] = percent(e.self_time);
        // The average divides by completed calls, so a function still in its first call gets no
        // average, minimum or maximum: 900 inclusive cycles over 3 completed calls average 300.
        if (!root && gui_debug_profiler_completed(e) > 0) {
            f["average_cycles"] = gui_debug_profiler_inclusive(e) / gui_debug_profiler_completed(e);
            f["min_cycles"] = gui_debug_profiler_min(e);
            f["max_cycles"] = gui_debug_profiler_max(e);
        }
        functions.push_back(std::move(f));
    }
    result = json::object();
    result["collecting"] = p->running != 0;
    result["window_open"] = config_debug.Profiler;
    result["total_cycles"] = total;
    result["frames"] = frames;
    // The root is not counted, and the test keeps an empty table from wrapping below zero. This is
    // the size of the whole table, whatever the filter and limit, while "count" is the number of
    // rows returned.
    result["function_count"] = entries > 0 ? entries - 1 : 0;
    result["sort"] = sort;
    result["count"] = functions.size();
    result["functions"] = std::move(functions);
    return result;
}
