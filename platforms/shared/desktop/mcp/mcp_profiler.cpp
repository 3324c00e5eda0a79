// The profiler tools' handlers: switching the profiler and reading its
// table of functions and interrupt handlers.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "front/config.h"
#include "machine/cpu_profiler.h"
#include "front/emu.h"
#include "debug/gui_debug_cpu.h"
#include "debug/debug_symbols.h"
#include "debug/gui_debug_profiler.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_tools_trace.h"
#include "base/string_util.h"

using nlohmann::json;

namespace {

// Entry fields the call tracking keeps: the inclusive time, the completed
// calls and the shortest and longest completed call (none while -1).
uint64_t Inclusive(const ProfileEntry& e) { return e.tracked; }
uint32_t Completed(const ProfileEntry& e) { return e.value_a; }
uint32_t Shortest(const ProfileEntry& e) { return uint32_t(e.value_b); }
uint32_t Longest(const ProfileEntry& e) { return e.value_c; }

double Round2(double v) { return std::floor(100.0 * v + 0.5) / 100.0; }

struct Row {
    uint32_t index;
    uint64_t key;
};

}  // namespace

bool mcp_profiler_row_less(uint64_t key_a, uint32_t index_a, uint64_t key_b, uint32_t index_b) {
    if (key_a != key_b) return key_a > key_b;
    return index_a < index_b;
}

namespace {

// The symbol at an entry's address and its kind: "manual" for a user
// symbol, "auto" for an automatic label, "none" (and an empty name) else.
// An interrupt's row is one vector's, but several vectors often share one
// handler (a DOS points its idle and network hooks at the same IRET), and the
// automatic label at that address is named after whichever vector reached it
// first: the row takes the label of its own vector instead.
std::string EntryName(const ProfileEntry& e, const char** kind) {
    bool user = false;
    const char* name = debug_symbols_lookup(e.key, &user);
    if (kind != nullptr) *kind = name == nullptr ? "none" : user ? "manual" : "auto";
    if (e.kind == 2 && !user) return FormatString("INT_%02X", e.vector);
    return name != nullptr ? name : "";
}

}  // namespace

json& McpToolContext::SetProfiler(json& result, const std::string& action) {
    if (core == nullptr || core->ProfilerView() == nullptr)
        return result = json::object({{"error", "Profiler not available"}});
    if (action == "start") {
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
    const uint64_t limit = count < 1 ? 50 : std::min<int64_t>(count, 1000);
    core->ChargeProfiler();
    const uint64_t total = p->total_charged;
    const uint32_t frames = p->frame_counter;
    const uint32_t entries = std::min<uint32_t>(p->entry_count, CpuProfiler::kMaxEntries);
    const std::string wanted = ToUpperAscii(filter);

    std::vector<Row> rows;
    for (uint32_t i = 0; i < entries; ++i) {
        const ProfileEntry& e = p->entries[i];
        const bool root = i == 0;
        const std::string name = root ? "[Root]" : EntryName(e, nullptr);
        if (!wanted.empty()) {
            char address[16];
            std::snprintf(address, sizeof(address), "%08X", e.key);
            const bool in_name = ToUpperAscii(name).find(wanted) != std::string::npos;
            const bool in_address = !root && std::string(address).find(wanted) != std::string::npos;
            if (!in_name && !in_address) continue;
        }
        uint64_t key = Inclusive(e);
        if (sort == "exclusive")
            key = e.self_time;
        else if (sort == "calls")
            key = e.calls;
        else if (sort == "average")
            key = Completed(e) ? Inclusive(e) / Completed(e) : 0;
        else if (sort == "max")
            key = Completed(e) ? Longest(e) : 0;
        rows.push_back({i, key});
    }
    std::sort(rows.begin(), rows.end(),
              [](const Row& a, const Row& b) { return mcp_profiler_row_less(a.key, a.index, b.key, b.index); });

    auto percent = [total](uint64_t v) { return total ? Round2(double(v) * 100.0 / double(total)) : 0.0; };
    json functions = json::array();
    for (size_t n = 0; n < rows.size() && n < limit; ++n) {
        const ProfileEntry& e = p->entries[rows[n].index];
        const bool root = rows[n].index == 0;
        json f = json::object();
        const char* symbol_kind = "none";
        f["name"] = root ? std::string("[Root]") : EntryName(e, &symbol_kind);
        f["type"] = root ? "root" : e.kind == 2 ? "interrupt" : "call";
        if (!root) {
            char address[16];
            std::snprintf(address, sizeof(address), "%08X", e.key);
            f["symbol"] = symbol_kind;
            f["address"] = address;
        }
        if (!root && e.kind == 2) {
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
            f["inclusive_cycles"] = Inclusive(e);
            f["inclusive_percent"] = percent(Inclusive(e));
        }
        f["exclusive_cycles"] = e.self_time;
        f["exclusive_percent"] = percent(e.self_time);
        if (!root && Completed(e) > 0) {
            f["average_cycles"] = Inclusive(e) / Completed(e);
            f["min_cycles"] = Shortest(e);
            f["max_cycles"] = Longest(e);
        }
        functions.push_back(std::move(f));
    }
    result = json::object();
    result["collecting"] = p->running != 0;
    result["window_open"] = config_debug.Profiler;
    result["total_cycles"] = total;
    result["frames"] = frames;
    result["function_count"] = entries > 0 ? entries - 1 : 0;
    result["sort"] = sort;
    result["count"] = functions.size();
    result["functions"] = std::move(functions);
    return result;
}
