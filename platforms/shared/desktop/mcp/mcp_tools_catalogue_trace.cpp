// Tool records: The trace log and the profiler.

// Descriptions are written for the agent: what the tool does, its limits
// and its defaults; the input schemas are what the argument check enforces.

#include "mcp/mcp_catalogue_common.h"

using nlohmann::json;

namespace {

// The trace stream groups in their table order.
constexpr const char* kTraceGroups[] = {"cpu",   "io",     "pic",      "timer",  "dma", "video",  "fm",
                                        "pcm",   "mixer",  "midi",     "cdrom",  "fdc", "ide",    "keyboard",
                                        "input", "serial", "parallel", "system", "gus", "voodoo", "net"};

// Turns kTraceGroups into the description of the filters argument of set_trace_log, so a group
// added to the table reaches the tool's text without a second edit here. The text is
// informational: the schema items are plain strings with no enum, so a name missing from this list
// is not refused by the schema.
std::string TraceFiltersDescription() {
    std::string text = "Groups or group.stream:";
    bool first = true;
    for (const char* group : kTraceGroups) {
        // The flag puts a space after the colon for the first group and a comma before each later
        // one, which gives "Groups or group.stream: cpu, io, pic" with no trailing comma.
        text += first ? " " : ", ";
        text += group;
        first = false;
    }
    // The three default streams are literal text, not read from the table or from the logger. If
    // the defaults change where filters are applied, this sentence has to change with them.
    text += ". An unknown name's error lists every stream. Default cpu.instructions, cpu.irqs and cpu.exceptions.";
    return text;
}

}  // namespace

// Appends four records to the list in the order they should appear and leaves earlier entries
// alone. json::object and json::array are spelled out because bare braces are ambiguous in
// nlohmann::json: a list of two-element lists that start with strings turns into an object, and a
// single braced value may collapse to the value itself. Each schema sets additionalProperties to
// false, so a misspelled argument is refused rather than silently ignored.
void McpToolRegistry::AddTraceTools(json& list) {
    // Nothing is required, so a call with no arguments is valid and reads the last 100 entries:
    // start -100 with count 100. start has no minimum because negative values count back from the
    // tail. count caps the entries at 1000, while a filtered read may scan far more, so a caller
    // with a sparse filter has to go on from next_sequence. The defaults stand only in the prose,
    // not in a schema default keyword, so the code that runs the tool has to supply the same
    // values.
    list.push_back(MakeTool(
        "get_trace_log", "Get Trace Log",
        "Read trace entries: instructions and hardware events, each line starting with the machine clock (28.636 MHz) "
        "and its delta. With types, contains or pc_range up to 500000 entries are scanned from start; sequences and "
        "next_sequence say where to go on. overwritten counts dropped entries; enabled and stopped_by say whether it "
        "records.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"start",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "Sequence number, or negative to read that many from the tail. Default -100."}})},
                   {"count", json::object({{"type", "integer"},
                                           {"description", "Entries. Default 100."},
                                           {"minimum", 1},
                                           {"maximum", 1000}})},
                   {"types",
                    json::object({{"type", "array"},
                                  {"description", "Only these groups, the set_trace_log filter groups plus mark."},
                                  {"items", json::object({{"type", "string"}})}})},
                   {"contains", json::object({{"type", "string"},
                                              {"description", "Only lines containing this text, case sensitive."}})},
                   {"pc_range",
                    json::object({{"type", "string"},
                                  {"description",
                                   "Only entries whose code address is in this linear hex range, like 1000-1FFF."}})},
                   {"compact",
                    json::object(
                        {{"type", "boolean"},
                         {"description",
                          "Leave out registers, segments, flags, bytes and the linear address on CPU lines."}})}})},
             {"additionalProperties", false}})));
    // Only enabled is required; stopping needs nothing else. The enum strings such as 500K or
    // unbounded are the contract with the code that parses them, so both sides change together. An
    // empty filters array is refused by minItems, and the defaults come from leaving filters out,
    // whereas an empty code or interrupts string is valid and means record all. Because code,
    // ports and interrupts are replaced together, a call that gives only ports 388-389 also drops
    // earlier code ranges and vectors. In interrupts, 21:3D matches on AH, 2F:1687 on AX, and 31
    // on the vector alone.
    list.push_back(MakeTool(
        "set_trace_log", "Set Trace Logger",
        "Start or stop the trace logger, to memory or disk, with event and capture filters. Starting turns the "
        "debugger on; only the CPU instruction stream makes it step instruction by instruction, device and I/O streams "
        "record with the dynarec. Resets, power and media changes write a marker and recording goes on, unless "
        "keep_across_resets is false.",
        kChangeRepeatable,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"enabled",
                    json::object(
                        {{"type", "boolean"},
                         {"description",
                          "true starts it and opens the Trace Logger window; false stops, keeping entries."}})},
                   {"output", json::object({{"type", "string"},
                                            {"description", "Default memory when starting."},
                                            {"enum", json::array({"memory", "disk"})}})},
                   {"memory_size", json::object({{"type", "string"},
                                                 {"description", "Entries kept in memory."},
                                                 {"enum", json::array({"100K", "500K", "1M", "2M", "5M"})}})},
                   {"disk_size", json::object({{"type", "string"},
                                               {"description", "Disk file limit."},
                                               {"enum", json::array({"10MB", "50MB", "100MB", "250MB", "500MB", "1GB",
                                                                     "unbounded"})}})},
                   {"output_path",
                    json::object({{"type", "string"}, {"description", "Folder for the disk trace file."}})},
                   {"vblank_watch_address",
                    json::object({{"type", "string"},
                                  {"description", "Linear hex address video.missed_vblank watches. Omit to keep."}})},
                   {"vblank_watch_operation",
                    json::object({{"type", "string"},
                                  {"description", "Access that marks a frame on time. Omit to keep."},
                                  {"enum", json::array({"read", "write", "read_write"})}})},
                   {"filters", json::object({{"type", "array"},
                                             {"description", TraceFiltersDescription()},
                                             {"minItems", 1},
                                             {"uniqueItems", true},
                                             {"items", json::object({{"type", "string"}})}})},
                   {"code",
                    json::object(
                        {{"type", "string"},
                         {"description",
                          "Instructions recorded: up to 4 linear hex ranges like F0000-FFFFF, and up to 4 excluded "
                          "ones with !. Empty records all. Giving code, ports or interrupts replaces all three."}})},
                   {"ports", json::object({{"type", "string"},
                                           {"description",
                                            "I/O recorded: up to 4 port ranges like 388-389 and 4 excluded like !3DA, "
                                            ":r or :w for one direction."}})},
                   {"interrupts", json::object({{"type", "string"},
                                                {"description",
                                                 "Software INTs recorded: up to 8 vectors in hex, each with :AH or "
                                                 ":AX, like 21:3D, 31, 2F:1687. Empty records all."}})},
                   {"keep_across_resets",
                    json::object(
                        {{"type", "boolean"},
                         {"description",
                          "Default true: reset, power and media changes write a marker and recording goes on."}})}})},
             {"required", json::array({"enabled"})},
             {"additionalProperties", false}})));
    // action is required and has no default, so an empty call can't start or reset anything by
    // accident. The one-name required list is built with json::array so that it stays an array.
    // Since collecting depends on both the open window and the running debugger, a start alone
    // doesn't guarantee data for get_profiler_data.
    list.push_back(MakeTool(
        "set_profiler", "Set Profiler",
        "Start (opens the Profiler window), stop (closes it) or reset the function profiler. It collects while the "
        "window is open and the debugger runs the machine.",
        kChangeRepeatable,
        json::object({{"type", "object"},
                      {"properties",
                       json::object({{"action", json::object({{"type", "string"},
                                                              {"enum", json::array({"start", "stop", "reset"})}})}})},
                      {"required", json::array({"action"})},
                      {"additionalProperties", false}})));
    // All arguments are optional: an empty call asks for 50 functions sorted by inclusive cycles.
    // The sort names have to match what the reading code accepts, and a new sort key needs an
    // entry in this enum or the argument check refuses it. There is no ascending order.
    list.push_back(MakeTool(
        "get_profiler_data", "Get Profiler Data",
        "Read profiler results, totals and per function or vector: calls, calls per frame, inclusive and exclusive "
        "cycles and percentages, and average, minimum and maximum cycles.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"sort",
                    json::object({{"type", "string"},
                                  {"description", "Highest first. Default inclusive."},
                                  {"enum", json::array({"inclusive", "exclusive", "calls", "average", "max"})}})},
                   {"count", json::object({{"type", "integer"},
                                           {"description", "Functions. Default 50."},
                                           {"minimum", 1},
                                           {"maximum", 1000}})},
                   {"filter", json::object({{"type", "string"},
                                            {"description", "Case-insensitive part of the name or hex address."}})}})},
             {"additionalProperties", false}})));
}
