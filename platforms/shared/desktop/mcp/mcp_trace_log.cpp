// The trace log tools' handlers: reading the ring by sequence number and
// starting, reconfiguring and stopping the logger.

#include <algorithm>
#include <cstring>

#include "front/config.h"
#include "front/emu.h"
#include "debug/debug_trace_logger.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_tools_trace.h"
#include "trace/trace_filters.h"
#include "trace/trace_format.h"

using nlohmann::json;

namespace {

// One named stream of the log, addressed as "group.word". It maps to a category number and to the
// kind bits within that category that belong to the stream.
struct TraceStream {
    const char* group;
    const char* word;
    uint8_t category;
    // Bits in the mask of this stream's category. Instructions use 0 because that category has no
    // kinds to choose from here. Several bits mean that the stream covers several kinds.
    uint32_t kinds;
};

// The single source for stream names, filter parsing and the list of active filters. Category
// numbers serve as bit positions and as indexes into the kind masks, so they must agree with the
// logger's numbering and with kDefaultKinds. The cpu group is the one that spans two categories, 0
// and 1.
const TraceStream kStreams[] = {
    {"cpu", "instructions", 0, 0},
    {"cpu", "irqs", 1, 0x1},
    {"cpu", "exceptions", 1, 0x1A},
    {"cpu", "software_ints", 1, 0x4},
    {"cpu", "modes", 1, 0x3C0},
    {"cpu", "returns", 1, 0x20},
    {"cpu", "msrs", 1, 0x400},
    {"io", "reads", 2, 0x1},
    {"io", "writes", 2, 0x2},
    {"io", "polls", 2, 0x4},
    {"io", "denied", 2, 0x8},
    {"pic", "requests", 3, 0x1},
    {"pic", "mask", 3, 0x2},
    {"pic", "commands", 3, 0x4},
    {"pic", "init", 3, 0x8},
    {"pic", "spurious", 3, 0x10},
    {"pic", "line_low", 3, 0x20},
    {"timer", "timeouts", 4, 0x1},
    {"timer", "counters", 4, 0x6},
    {"timer", "speaker", 4, 0x8},
    {"timer", "reads", 4, 0x10},
    {"dma", "registers", 5, 0x1},
    {"dma", "requests", 5, 0x2},
    {"dma", "ends", 5, 0x4},
    {"dma", "unsupported", 5, 0x8},
    {"video", "mode", 6, 0x100},
    {"video", "crtc", 6, 0x1},
    {"video", "output", 6, 0x2},
    {"video", "datapath", 6, 0x2000},
    {"video", "dac", 6, 0x1000},
    {"video", "palette_load", 6, 0x800},
    {"video", "palette", 6, 0x4},
    {"video", "vsync", 6, 0x18},
    {"video", "frame", 6, 0x200},
    {"video", "status", 6, 0x400},
    {"video", "missed_vblank", 6, 0x20},
    {"video", "blt", 6, 0xC0},
    {"video", "blt_registers", 6, 0x4000},
    {"fm", "key", 7, 0x1},
    {"fm", "frequency", 7, 0x2},
    {"fm", "operators", 7, 0x4},
    {"fm", "channels", 7, 0x8},
    {"fm", "global", 7, 0x10},
    {"fm", "timers", 7, 0x60},
    {"pcm", "commands", 8, 0x61},
    {"pcm", "transfers", 8, 0x82},
    {"pcm", "irqs", 8, 0xC},
    {"pcm", "resets", 8, 0x110},
    {"pcm", "direct", 8, 0x200},
    {"mixer", "volume", 9, 0x1},
    {"mixer", "control", 9, 0x2},
    {"mixer", "reads", 9, 0x4},
    {"midi", "out", 10, 0x8},
    {"midi", "data", 10, 0x11},
    {"midi", "commands", 10, 0x22},
    {"midi", "messages", 10, 0x4},
    {"cdrom", "packets", 11, 0x3},
    {"cdrom", "status", 11, 0x4},
    {"cdrom", "data", 11, 0x8},
    {"cdrom", "media", 11, 0x10},
    {"cdrom", "cdda", 11, 0xFE0},
    {"cdrom", "resets", 11, 0x2000},
    {"cdrom", "polls", 11, 0x1000},
    {"fdc", "commands", 12, 0x1},
    {"fdc", "results", 12, 0x312},
    {"fdc", "drives", 12, 0xAC},
    {"fdc", "sectors", 12, 0x40},
    {"ide", "commands", 13, 0x9},
    {"ide", "results", 13, 0x2},
    {"ide", "resets", 13, 0x14},
    {"keyboard", "keys", 14, 0x11},
    {"keyboard", "reads", 14, 0x2},
    {"keyboard", "commands", 14, 0xC},
    {"keyboard", "bytes", 14, 0x20},
    {"keyboard", "empty_reads", 14, 0x40},
    {"input", "changes", 15, 0x1},
    {"input", "commands", 15, 0x12},
    {"input", "packets", 15, 0x4},
    {"input", "fires", 15, 0x8},
    {"serial", "writes", 16, 0x1},
    {"serial", "data", 16, 0x6},
    {"serial", "control", 16, 0x38},
    {"serial", "reads", 16, 0x40},
    {"parallel", "data", 17, 0x1},
    {"parallel", "control", 17, 0x2},
    {"parallel", "strobes", 17, 0x4},
    {"system", "reset", 18, 0x1},
    {"system", "a20", 18, 0x2},
    {"system", "control", 18, 0x40},
    {"system", "post", 18, 0x20},
    {"system", "rtc", 18, 0x18},
    {"system", "rtc_reads", 18, 0x4},
    {"system", "pci", 18, 0x80},
    {"system", "console", 18, 0x300},
    {"gus", "registers", 19, 0x1},
    {"gus", "irqs", 19, 0x2},
    {"gus", "dma", 19, 0x4},
    {"gus", "latches", 19, 0x8},
    {"voodoo", "commands", 20, 0x1},
    {"voodoo", "culled", 20, 0x2},
    {"voodoo", "overflows", 20, 0x4},
    {"voodoo", "lfb_reads", 20, 0x8},
    {"net", "frames", 21, 0xE},
    {"net", "control", 21, 0x70},
    {"net", "writes", 21, 0x1},
    {"net", "reads", 21, 0x80},
};
static_assert(sizeof(kStreams) / sizeof(kStreams[0]) == 106, "the stream table has 106 rows");

// Default kind bits, indexed by category. Entry 1 is 0x3DB, which is 0x1 | 0x1A | 0x3C0: irqs,
// exceptions and modes are on, while software_ints, returns and msrs stay off.
constexpr uint32_t kDefaultKinds[kTraceCategoryCount] = {0,     0x3DB, 0xF,   0x1F,   0xE,   0xD,  0x19DB, 0x7B,
                                                         0x1FF, 0x3,   0x2A,  0x2FFF, 0x3BF, 0x1F, 0x1F,   0x13,
                                                         0x3E,  0x7,   0x37B, 0xF,    0xF,   0x7E, 0};

// In this and the next two tables the position of a name is the number stored in the settings, so
// reordering the names would change the meaning of saved values.
const char* const kMemorySizes[5] = {"100K", "500K", "1M", "2M", "5M"};
const char* const kDiskSizes[7] = {"10MB", "50MB", "100MB", "250MB", "500MB", "1GB", "unbounded"};
const char* const kWatchOperations[3] = {"read", "write", "read_write"};

// Exact, case-sensitive lookup: "1M" in the memory sizes gives 2, and an unknown text gives -1,
// which callers turn into an error.
template <size_t N>
int IndexOf(const char* const (&names)[N], const std::string& text) {
    for (size_t i = 0; i < N; ++i)
        if (text == names[i]) return int(i);
    return -1;
}

std::string StreamName(const TraceStream& s) { return std::string(s.group) + "." + s.word; }

// An empty reason becomes JSON null, which lets GetTraceLog leave the field out.
json StopReason() {
    const char* reason = gui_debug_trace_logger_stop_reason();
    return reason[0] != '\0' ? json(reason) : json();
}

}  // namespace

// Adds the streams named by a filter to the masks. "cpu.irqs" selects one stream and "cpu" the
// whole group. Bits are only ORed in, so the caller must initialise both outputs and can combine
// several filters by repeated calls. Returns false, with nothing changed, if no stream matches.
bool mcp_parse_trace_filter(const std::string& filter, uint32_t& categories, uint32_t kinds[kTraceCategoryCount]) {
    // The added dot makes a prefix match end at a whole group name. Without it "video.blt" would
    // also take in "video.blt_registers", and an empty filter would match every stream.
    const std::string dotted = filter + ".";
    bool any = false;
    for (const TraceStream& s : kStreams) {
        const std::string name = StreamName(s);
        if (filter == name || name.compare(0, dotted.size(), dotted) == 0) {
            categories |= 1u << s.category;
            kinds[s.category] |= s.kinds;
            any = true;
        }
    }
    return any;
}

// Gives the category bits for a whole group: "cpu" yields 3 because it covers categories 0 and 1,
// "io" yields 4, and an unknown group yields 0.
uint32_t mcp_trace_group_categories(const std::string& group) {
    uint32_t categories = 0;
    for (const TraceStream& s : kStreams)
        if (group == s.group) categories |= 1u << s.category;
    return categories;
}

void mcp_trace_default_filters(uint32_t& categories, uint32_t kinds[kTraceCategoryCount]) {
    // Bits 0 and 1, the two cpu categories. Kinds are still filled for the other categories, so
    // one that is enabled later already has its defaults.
    categories = 3;
    // The size is taken from the table because kinds is a pointer here, and its own sizeof would
    // be that of a pointer.
    std::memcpy(kinds, kDefaultKinds, sizeof(kDefaultKinds));
}

std::vector<std::string> mcp_trace_stream_names() {
    std::vector<std::string> names;
    for (const TraceStream& s : kStreams) names.push_back(StreamName(s));
    return names;
}

// Parses into a scratch object first, so text that does not parse leaves the stored filters
// untouched. Only then are the three settings replaced and applied to the logger.
bool McpToolContext::SetTraceFilters(const std::string& code, const std::string& ports, const std::string& interrupts) {
    TraceFilters scratch;
    if (!gui_debug_trace_logger_parse_filters(code.c_str(), ports.c_str(), interrupts.c_str(), scratch)) return false;
    config_debug.TraceFilterCode = code;
    config_debug.TraceFilterPorts = ports;
    config_debug.TraceFilterInterrupts = interrupts;
    return gui_debug_trace_logger_apply_filters();
}

void McpToolContext::SetTraceKeepAcrossResets(bool keep) { config_debug.TraceKeepAcrossResets = keep; }

// Reads log lines from a sequence number onward. A caller follows the log by passing next_sequence
// back as start. A negative start counts back from the newest record, so -1 is the last one.
json& McpToolContext::GetTraceLog(json& result, int64_t start, int64_t count, uint32_t type_mask,
                                  const std::string& contains, uint32_t pc_low, uint32_t pc_high, bool compact) {
    const TraceLogger& t = gui_debug_trace_logger();
    const uint64_t held = t.count;
    const uint64_t logged = t.records_total;
    // Sequence numbers count all records logged, while only the newest are held. With 250 logged
    // and 100 held, the oldest readable one is 150.
    const uint64_t oldest = logged - held;
    bool overrun = false;
    uint64_t first;
    if (start < 0) {
        // Negating start + 1 and adding 1 afterwards avoids overflow for the smallest int64_t.
        // With 250 logged and 100 held, -10 starts at 240, and -500 starts at the oldest record,
        // 150, without counting as an overrun.
        const uint64_t back = uint64_t(-(start + 1)) + 1;
        first = back < held ? logged - back : oldest;
    } else {
        first = uint64_t(start);
    }
    // The requested record is no longer held. In the example above, start 20 moves to 150, and
    // overrun tells the caller that lines were missed.
    if (first < oldest) {
        first = oldest;
        overrun = true;
    }
    result = json::object();
    result["enabled"] = gui_debug_trace_logger_is_tracing();
    const json reason = StopReason();
    if (!reason.is_null()) result["stopped_by"] = reason;
    result["total_entries"] = held;
    result["total_logged"] = logged;
    result["oldest_sequence"] = oldest;
    result["start"] = first;
    // Nothing new yet. Returning the same position lets a caller poll again without losing its
    // place.
    if (first >= logged) {
        result["next_sequence"] = first;
        result["count"] = 0;
        result["overrun"] = overrun;
        result["lines"] = json::array();
        return result;
    }
    const bool filtering = type_mask != 0 || pc_low != 0 || !contains.empty() || pc_high != 0xFFFFFFFFu;
    // Zero or a negative count means 100, and larger requests are capped at 1000.
    const uint64_t limit = count <= 0 ? 100 : std::min<int64_t>(count, 1000);
    // With a filter, many records may be passed over for each line kept, so the scan has its own
    // bound. A call can therefore return few or no lines although more records follow, and
    // next_sequence lets the caller carry on.
    const uint64_t scan_limit = filtering ? 500000 : limit;
    TraceLineOptions options;
    options.machine_clocks = true;
    if (!compact) options.linear = options.registers = options.segments = options.flags = options.bytes = true;
    json lines = json::array();
    json sequences = json::array();
    uint64_t scanned = 0;
    uint64_t sequence = first;
    while (lines.size() < limit && scanned < scan_limit && sequence < logged) {
        // GetEntry counts from the oldest held record, so sequence 240 with oldest 150 is entry
        // 90.
        const uint32_t index = uint32_t(sequence - oldest);
        const TraceRecord& record = t.GetEntry(index);
        // The category is tested first because shifting a 32-bit value by 32 or more is undefined.
        const bool kept_type = type_mask == 0 || (record.category < 32 && (type_mask >> record.category & 1));
        if (kept_type && record.pc >= pc_low && record.pc <= pc_high) {
            // The previous time comes from the neighbouring record in the ring, even if the
            // filters rejected that one. The oldest held record has no predecessor.
            options.has_previous = index > 0;
            options.previous_time = index > 0 ? t.GetEntry(index - 1).time : 0;
            char line[kTraceLineSize];
            gui_debug_trace_logger_format_record(record, options, line);
            // Text is matched on the finished line, so compact mode also affects what can be
            // found. The cheaper type and pc tests come first to avoid formatting records that
            // would be dropped.
            if (contains.empty() || std::strstr(line, contains.c_str()) != nullptr) {
                lines.push_back(line);
                // Filtered lines need not be consecutive, so their numbers are listed beside them.
                // Without a filter, line i is simply start + i.
                if (filtering) sequences.push_back(sequence);
            }
        }
        ++scanned;
        ++sequence;
    }
    // The comparison guards the unsigned subtraction, which would otherwise wrap to a huge number
    // when fewer records were written than are held.
    result["overwritten"] = t.records_written > held ? t.records_written - held : 0;
    result["next_sequence"] = sequence;
    result["count"] = lines.size();
    result["overrun"] = overrun;
    result["lines"] = std::move(lines);
    if (filtering) {
        result["scanned"] = scanned;
        result["sequences"] = std::move(sequences);
    }
    return result;
}

// Stops the logger, or starts or reconfigures it. Texts are checked before anything changes, and
// empty ones keep the present setting. A running trace is stopped only if its storage has to
// change. When enabled is true, kind_masks must point to at least 22 entries.
json& McpToolContext::SetTraceLog(json& result, bool enabled, uint32_t category_mask, const std::string& output,
                                  const std::string& memory_size, const std::string& disk_size,
                                  const std::string& output_path, const uint32_t* kind_masks,
                                  const std::string& vblank_watch_address, const std::string& vblank_watch_operation) {
    const TraceLogger& t = gui_debug_trace_logger();
    if (!enabled) {
        if (!gui_debug_trace_logger_stop(false)) {
            result = json::object({{"error", "Unable to stop trace logger cleanly"}});
            return result;
        }
        gui_debug_trace_logger().SetCapture(false);
        result = json::object({{"status", "stopped"}, {"total_entries", t.count}});
        return result;
    }
    const bool tracing = gui_debug_trace_logger_is_tracing();
    // Without an explicit output, a running trace keeps its destination and a new one goes to
    // memory, whatever the saved setting says.
    int out = tracing ? config_debug.TraceOutput : 0;
    if (!output.empty()) {
        out = output == "memory" ? 0 : output == "disk" ? 1 : -1;
        if (out < 0) return result = json::object({{"error", "Invalid trace output"}});
    }
    int capacity = config_debug.TraceCapacity;
    // The assignment runs only for a non-empty text, so an omitted size leaves the configured
    // index in place. The checks below use the same pattern.
    if (!memory_size.empty() && (capacity = IndexOf(kMemorySizes, memory_size)) < 0)
        return result = json::object({{"error", "Invalid trace memory size"}});
    int disk = config_debug.TraceDiskSize;
    if (!disk_size.empty() && (disk = IndexOf(kDiskSizes, disk_size)) < 0)
        return result = json::object({{"error", "Invalid trace disk size"}});
    uint32_t watch_address = uint32_t(config_debug.TraceVBlankWatchAddress);
    if (!vblank_watch_address.empty() && !mcp_parse_hex(vblank_watch_address, watch_address))
        return result = json::object({{"error", "Invalid vblank watch address"}});
    int watch_operation = config_debug.TraceVBlankWatchOperation;
    if (!vblank_watch_operation.empty() && (watch_operation = IndexOf(kWatchOperations, vblank_watch_operation)) < 0)
        return result = json::object({{"error", "Invalid vblank watch operation"}});

    // Only settings that matter to the chosen output force a restart: disk size and path for disk,
    // capacity for memory. New categories or kinds alone let the current trace go on.
    bool restart = out != config_debug.TraceOutput;
    if (out == 1) {
        restart = restart || disk != config_debug.TraceDiskSize ||
                  (!output_path.empty() &&
                   (config_debug.TraceDiskDirOption != 2 || output_path != config_debug.TraceDiskPath));
    } else {
        restart = restart || capacity != config_debug.TraceCapacity;
    }
    if (tracing && restart && !gui_debug_trace_logger_stop(false))
        return result = json::object({{"error", "Unable to stop trace logger cleanly"}});
    // Runs if no trace was active or the one above was just stopped. A trace that needs no restart
    // skips it and keeps its storage.
    if (!gui_debug_trace_logger_is_tracing() &&
        !gui_debug_trace_logger_configure(out, capacity, disk, output_path.c_str()))
        return result = json::object({{"error", "Unable to configure trace logger"}});
    // Category 0 has no kind setting to store, so the loop starts at 1. Each value is limited to
    // the largest one its category allows.
    for (int c = 1; c <= 21; ++c) {
        int32_t* setting = gui_debug_trace_logger_kind_mask(c);
        *setting = int32_t(std::min<uint32_t>(kind_masks[c], uint32_t(gui_debug_trace_logger_kind_mask_max(c))));
    }
    config_debug.TraceVBlankWatchAddress = int32_t(watch_address);
    config_debug.TraceVBlankWatchOperation = watch_operation;
    config_debug.TraceLogger = true;
    if (!gui_debug_trace_logger_start(category_mask, true))
        return result = json::object({{"error", "Unable to start trace logger"}});
    // Entered only if debugging was off. If it was already on, starting a trace does not resume a
    // session the user has paused.
    if (!config_debug.Debug) {
        config_debug.Debug = true;
        emu_debug_continue();
    }

    result = json::object();
    result["status"] = "started";
    result["output"] = config_debug.TraceOutput == 1 ? "disk" : "memory";
    // The bounds test protects the table lookup, since the index comes from the settings; an index
    // outside the table is shown as "100K".
    result["memory_size"] = config_debug.TraceCapacity >= 0 && config_debug.TraceCapacity < 5
                                ? kMemorySizes[config_debug.TraceCapacity]
                                : "100K";
    result["disk_size"] = config_debug.TraceDiskSize >= 0 && config_debug.TraceDiskSize < 7
                              ? kDiskSizes[config_debug.TraceDiskSize]
                              : "100MB";
    if (config_debug.TraceOutput == 1) result["output_path"] = gui_debug_trace_logger_recording_path();
    json names = json::array();
    const uint32_t recorded = t.requested_categories;
    for (const TraceStream& s : kStreams) {
        if (!(recorded >> s.category & 1)) continue;
        // A stream is listed only if all its kind bits are on. With just 0x2 set in category 1,
        // cpu.exceptions is left out because it needs 0x1A. Instructions need no bits, so their
        // category being on is enough.
        if ((t.kind_masks[s.category] & s.kinds) == s.kinds) names.push_back(StreamName(s));
    }
    result["filters"] = std::move(names);
    // The watch is reported only when it can have an effect: 0x20 is the bit that the stream table
    // gives to video.missed_vblank.
    if ((recorded >> uint32_t(TraceCategory::Video) & 1) && (t.kind_masks[uint32_t(TraceCategory::Video)] & 0x20)) {
        char address[16];
        std::snprintf(address, sizeof(address), "%08X", uint32_t(config_debug.TraceVBlankWatchAddress));
        result["vblank_watch_address"] = address;
        // Clamping keeps a settings value outside 0 to 2 from indexing past the three operation
        // names.
        result["vblank_watch_operation"] = kWatchOperations[std::clamp(config_debug.TraceVBlankWatchOperation, 0, 2)];
    }
    result["total_entries"] = t.count;
    return result;
}
