// Trace log and profiler tools: their records.

#include <cstring>

#include "front/config.h"
#include "front/emu.h"
#include "debug/debug_trace_logger.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_tools_trace.h"
#include "trace/trace_filters.h"
#include "trace/trace_format.h"

using nlohmann::json;

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

// The trace stream groups in their table order.
constexpr const char* kTraceGroups[] = {"cpu",   "io",     "pic",      "timer",  "dma", "video",  "fm",
                                        "pcm",   "mixer",  "midi",     "cdrom",  "fdc", "ide",    "keyboard",
                                        "input", "serial", "parallel", "system", "gus", "voodoo", "net"};

// Builds the filter text from kTraceGroups, so a group added there also appears in the schema. The
// result begins "Groups or group.stream: cpu, io, pic"; the flag puts a space before the first
// name and a comma before the others.
std::string TraceFiltersDescription() {
    std::string text = "Groups or group.stream:";
    bool first = true;
    for (const char* group : kTraceGroups) {
        text += first ? " " : ", ";
        text += group;
        first = false;
    }
    text += ". An unknown name's error lists every stream. Default cpu.instructions, cpu.irqs and cpu.exceptions.";
    return text;
}

// pc_range is a hex range start-end, start not above end.
bool ParsePcRange(const json& args, uint32_t& low, uint32_t& high) {
    // Both bounds are set before anything can return, so without pc_range the caller gets the full
    // 32-bit range, which excludes nothing.
    low = 0;
    high = 0xFFFFFFFFu;
    if (!Has(args, "pc_range")) return true;
    std::string range = StringArg(args, "pc_range");
    size_t dash = range.find('-');
    // Splits at the first dash: 1000-1FFF gives low 1000h and high 1FFFh, both from hex. A lone
    // 1000 fails for want of a dash and 2000-1000 because low is above high, while 1000-1000
    // passes and names one address. After a false return the bounds may be half set and must not
    // be used.
    return dash != std::string::npos && mcp_parse_hex_string(range.substr(0, dash), low) &&
           mcp_parse_hex_string(range.substr(dash + 1), high) && low <= high;
}

// Tests the range and throws the bounds away, since a check can hand no values to the run
// function. RunGetTraceLog parses the same text again.
bool CheckPcRange(McpToolContext*, const json& args, json& result) {
    uint32_t low, high;
    if (!ParsePcRange(args, low, high)) {
        result = Error("Invalid pc_range, use start-end in hex");
        return false;
    }
    return true;
}

// One text covers the three capture filters because SetTraceFilters returns a single yes or no,
// without saying which of them was at fault.
const char* const kFilterRefusal =
    "Invalid code, ports or interrupts filter: up to 4 hex ranges or ! ranges, ports with :r or :w, up to 8 vectors "
    "with :AH or :AX";

// Turns the named groups into a mask of trace categories and passes it on with the page, the text
// filter and the address range. A mask of 0 means that no types were named, so an empty types
// array behaves like an omitted one.
void RunGetTraceLog(McpToolContext* context, const json& args, json& result) {
    uint32_t type_mask = 0;
    if (Has(args, "types")) {
        for (const json& element : args["types"]) {
            // An element that is not a string is treated as an empty name instead of letting the
            // conversion throw.
            const std::string name = element.is_string() ? element.get<std::string>() : std::string();
            // The mark type is not one of the groups, so it is mapped to its category bit here
            // before the group lookup is tried. A group may cover several categories, which is why
            // a mask comes back and not a number.
            uint32_t categories = name == "mark" ? 1u << uint32_t(TraceCategory::Mark) : 0;
            if (categories == 0) categories = mcp_trace_group_categories(name);
            // One unknown name refuses the whole request. Skipping it could leave the mask at 0,
            // which reads as no type filter and would return far more than was asked for.
            if (categories == 0) {
                result = Error("Unknown trace type: " + name);
                return;
            }
            type_mask |= categories;
        }
    }
    uint32_t low, high;
    if (!ParsePcRange(args, low, high)) {
        result = Error("Invalid pc_range, use start-end in hex");
        return;
    }
    // A negative start counts from the tail, so the defaults of -100 and 100 give the latest
    // hundred entries. These defaults are repeated in the schema text and have to change together
    // with it.
    context->GetTraceLog(result, IntArg(args, "start", -100), int64_t(IntArg(args, "count", 100)), type_mask,
                         StringArg(args, "contains"), low, high, BoolArg(args, "compact", false));
}

void RunSetProfiler(McpToolContext* context, const json& args, json& result) {
    context->SetProfiler(result, StringArg(args, "action"));
}

void RunGetProfilerData(McpToolContext* context, const json& args, json& result) {
    // The fallbacks inclusive and 50 match what the schema promises for omitted arguments.
    context->GetProfilerData(result, StringArg(args, "sort", "inclusive"), IntArg(args, "count", 50),
                             StringArg(args, "filter"));
}

// Works out the event filters first, then applies the reset and capture settings, and starts or
// stops the logger last. An unknown event filter is therefore refused before any logger setting
// has been changed.
void RunSetTraceLog(McpToolContext* context, const json& args, json& result) {
    // On a missing or unusable enabled this returns with result already written by the helper, so
    // nothing is added here.
    if (!RequireBoolArg(args, "enabled", result)) return;
    const bool enabled = BoolArg(args, "enabled", false);
    uint32_t categories = 0;
    // Holds one mask of streams per category and starts at zero, because the filters add to it one
    // by one. It goes to SetTraceLog together with categories, and the two must describe the same
    // selection.
    uint32_t kinds[kTraceCategoryCount] = {};
    // Stopping ignores any filters given and uses the defaults, so a wrong filter name can't keep
    // the logger from being stopped.
    if (!enabled || !Has(args, "filters")) {
        mcp_trace_default_filters(categories, kinds);
    } else {
        for (const json& element : args["filters"]) {
            const std::string name = element.is_string() ? element.get<std::string>() : std::string();
            // Each call adds to categories and kinds, so several streams of one group can be named
            // side by side and their order does not matter.
            if (!mcp_parse_trace_filter(name, categories, kinds)) {
                result = Error("Unknown trace filter: " + name + ", use a group or one of streams");
                // The full list of stream names goes with the error, so the caller can correct the
                // name without another request.
                result["streams"] = mcp_trace_stream_names();
                return;
            }
        }
        // Reached with no category when the filters array is empty, for instance. Starting then
        // would record nothing, so it is refused.
        if (categories == 0) {
            result = Error("At least one trace filter is required");
            return;
        }
    }
    // Applied just when given, so that a call without it leaves the current setting alone. It also
    // takes effect on a call that stops the logger.
    if (Has(args, "keep_across_resets")) context->SetTraceKeepAcrossResets(BoolArg(args, "keep_across_resets", true));
    // Any one of the three sends all three, so giving ports alone also replaces code and
    // interrupts with their omitted values. With none of them given, the capture filters stay as
    // they are. A call that stops the logger does not touch them.
    if (enabled && (Has(args, "code") || Has(args, "ports") || Has(args, "interrupts"))) {
        if (!context->SetTraceFilters(StringArg(args, "code"), StringArg(args, "ports"),
                                      StringArg(args, "interrupts"))) {
            // Returns before SetTraceLog, so a refused capture filter leaves the logger in the
            // running or stopped state it had.
            result = Error(kFilterRefusal);
            return;
        }
    }
    // The sizes, the folder and the watch settings are passed on as text without being interpreted
    // here.
    context->SetTraceLog(result, enabled, categories, StringArg(args, "output"), StringArg(args, "memory_size"),
                         StringArg(args, "disk_size"), StringArg(args, "output_path"), kinds,
                         StringArg(args, "vblank_watch_address"), StringArg(args, "vblank_watch_operation"));
}

}  // namespace

// The schemas, including the text from TraceFiltersDescription, are made once when the table is
// first asked for. The two trace log tools declare that they need a context, and get_trace_log
// also has its address range checked ahead of its run function.
std::span<const McpToolRecord> mcp_trace_tools() {
    static const McpToolRecord kTools[] = {
        {.name = "get_trace_log",
         .title = "Get Trace Log",
         .description = "Read trace entries: instructions and hardware events, each line starting with the machine "
                        "clock (28.636 MHz) and its delta. With types, contains or pc_range up to 500000 entries are "
                        "scanned from start; sequences and next_sequence say where to go on. overwritten counts "
                        "dropped entries; enabled and stopped_by say whether it records.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kTrace,
         .schema = Object(
             {{"start", Integer("Sequence number, or negative to read that many from the tail. Default -100.")},
              {"count", IntegerRange(1, 1000, "Entries. Default 100.")},
              {"types", Array(String(), "Only these groups, the set_trace_log filter groups plus mark.")},
              {"contains", String("Only lines containing this text, case sensitive.")},
              {"pc_range", String("Only entries whose code address is in this linear hex range, like 1000-1FFF.")},
              {"compact",
               Boolean("Leave out registers, segments, flags, bytes and the linear address on CPU lines.")}}),
         .check = CheckPcRange,
         .run = RunGetTraceLog,
         .needs = McpToolNeeds::kContext},
        {.name = "set_trace_log",
         .title = "Set Trace Logger",
         .description = "Start or stop the trace logger, to memory or disk, with event and capture filters. Starting "
                        "turns the debugger on; only the CPU instruction stream makes it step instruction by "
                        "instruction, device and I/O streams record with the dynarec. Resets, power and media changes "
                        "write a marker and recording goes on, unless keep_across_resets is false.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kTrace,
         .schema = Object(
             {{"enabled", Boolean("true starts it and opens the Trace Logger window; false stops, keeping entries.")},
              {"output", Enum({"memory", "disk"}, "Default memory when starting.")},
              {"memory_size", Enum({"100K", "500K", "1M", "2M", "5M"}, "Entries kept in memory.")},
              {"disk_size", Enum({"10MB", "50MB", "100MB", "250MB", "500MB", "1GB", "unbounded"}, "Disk file limit.")},
              {"output_path", String("Folder for the disk trace file.")},
              {"vblank_watch_address", String("Linear hex address video.missed_vblank watches. Omit to keep.")},
              {"vblank_watch_operation",
               Enum({"read", "write", "read_write"}, "Access that marks a frame on time. Omit to keep.")},
              {"filters",
               With(Array(String(), TraceFiltersDescription().c_str()), {{"minItems", 1}, {"uniqueItems", true}})},
              {"code", String("Instructions recorded: up to 4 linear hex ranges like F0000-FFFFF, and up to 4 excluded "
                              "ones with !. Empty records all. Giving code, ports or interrupts replaces all three.")},
              {"ports", String("I/O recorded: up to 4 port ranges like 388-389 and 4 excluded like !3DA, :r or :w for "
                               "one direction.")},
              {"interrupts", String("Software INTs recorded: up to 8 vectors in hex, each with :AH or :AX, like 21:3D, "
                                    "31, 2F:1687. Empty records all.")},
              {"keep_across_resets",
               Boolean("Default true: reset, power and media changes write a marker and recording goes on.")}},
             {"enabled"}),
         .run = RunSetTraceLog,
         .needs = McpToolNeeds::kContext},
        {.name = "set_profiler",
         .title = "Set Profiler",
         .description = "Start (opens the Profiler window), stop (closes it) or reset the function profiler. It "
                        "collects while the window is open and the debugger runs the machine.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kProfiler,
         .schema = Object({{"action", Enum({"start", "stop", "reset"})}}, {"action"}),
         .run = RunSetProfiler},
        {.name = "get_profiler_data",
         .title = "Get Profiler Data",
         .description = "Read profiler results, totals and per function or vector: calls, calls per frame, inclusive "
                        "and exclusive cycles and percentages, and average, minimum and maximum cycles.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kProfiler,
         .schema = Object({{"sort", Enum({"inclusive", "exclusive", "calls", "average", "max"},
                                         "Highest first. Default inclusive.")},
                           {"count", IntegerRange(1, 1000, "Functions. Default 50.")},
                           {"filter", String("Case-insensitive part of the name or hex address.")}}),
         .run = RunGetProfilerData},
    };
    // The span refers to the static array, so callers may hold on to it but must not expect a
    // copy.
    return kTools;
}
