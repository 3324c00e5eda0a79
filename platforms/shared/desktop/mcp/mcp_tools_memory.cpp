// Memory access tools: the list of memory areas, side-effect-free reads,
// debugger writes and port writes.

#include <cstring>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_service.h"
#include "debug/memory/debug_memory.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_address.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_memory_area.h"
#include "mcp/mcp_tool_record.h"
#include "bus/memory_bus.h"

using nlohmann::json;

namespace {

// Replaces whatever the result held with an object whose only key is "error", and hands back the
// same reference so that a handler can fail in one return statement. RunMemorySelection looks for
// that key to tell failure from success.
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// The index of a name is its bit number in DebugArea::flags, so the order is fixed by the flag
// bits. ListMemoryAreas walks exactly nine bits; a tenth name would also need a longer loop there.
const char* const kFlagNames[] = {"readable", "writable", "executable", "rom",    "mapped",
                                  "mmio",     "video",    "audio",      "overlay"};

}  // namespace

// Builds one entry per area that debug_list_areas returns. The id in each entry is the number the
// other memory tools take as area.
json& McpToolContext::ListMemoryAreas(json& result) {
    json areas = json::array();
    for (const DebugArea& area : debug_list_areas(core)) {
        json flags = json::array();
        // Turns set bits into names. Flags of 5 have bits 0 and 2 set and give "readable" and
        // "executable"; flags of 0 give an empty array.
        for (int bit = 0; bit < 9; ++bit) {
            if (area.flags & (1u << bit)) flags.push_back(kFlagNames[bit]);
        }
        json entry = json::object(
            {{"id", area.id}, {"name", area.name}, {"size", area.size}, {"unit_size", 1}, {"flags", flags}});
        // The key is present only for mapped and overlay areas. Other areas have no physical_base
        // at all rather than a zero one, so a client can't mistake it for address 0.
        if (area.flags & (MemoryRegion::kMapped | MemoryRegion::kOverlay)) {
            entry["physical_base"] = mcp_hex32(area.base);
        }
        // Ids up to and including kDebugAreaPorts are address spaces. The ids above it are memory
        // sources, numbered from 1 once kDebugAreaPorts is subtracted, which is the index
        // debug_source_description takes below.
        if (area.id <= kDebugAreaPorts) {
            entry["group"] = "address_space";
        } else {
            // What the region is, in the words of the memory window's list.
            static const char* const kGroups[] = {"memory", "rom", "media", "cpu_window"};
            // kGroups is indexed by the numeric value of the enum, so its order must follow
            // MemorySourceGroup. The starting value matters only if the call leaves group unset.
            MemorySourceGroup group = MemorySourceGroup::kMemory;
            // A source without a description gets neither "group" nor "description", so clients
            // can't count on either key for ids above the ports area.
            if (const char* text = debug_source_description(int32_t(area.id - kDebugAreaPorts), &group)) {
                entry["group"] = kGroups[static_cast<int>(group)];
                entry["description"] = text;
            }
        }
        areas.push_back(entry);
    }
    result = json::object({{"areas", areas}, {"count", areas.size()}});
    return result;
}

// Resolves the area, then the offset, then checks the size, and returns the first error it meets.
// Bytes are peeked one at a time, so an unreadable byte in the middle doesn't fail the whole read.
json& McpToolContext::ReadMemory(json& result, int64_t area_id, const std::string& offset_text, int64_t size) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    uint64_t offset = 0;
    std::string error;
    // The offset stays text until here because its syntax depends on the area: the linear space
    // also takes segment forms, which need the machine state that the context gives access to.
    if (!mcp_parse_area_offset(this, area, offset_text, offset, error)) return Fail(result, error);
    // The upper limit is tested only here. CheckReadMemory refuses just sizes below 1.
    if (size < 1 || size > 65536) return Fail(result, "size must be 1-65536 bytes");
    // This has to come before the subtraction below: with an offset past the end, the unsigned
    // area.size - offset would wrap to a huge number. It also refuses every offset in an area of
    // size 0.
    if (offset >= area.size) return Fail(result, "offset is outside the memory area");
    uint64_t count = static_cast<uint64_t>(size);
    // A read that runs over the end is shortened, not refused. With an area of 0x100 bytes, offset
    // 0xF8 and size 16, count becomes 8, and the reply gives 8 as its size.
    if (count > area.size - offset) count = area.size - offset;
    std::string data;
    // Each byte takes two characters plus a separator, so three per byte covers the whole string,
    // with one to spare because the first byte has no space before it.
    data.reserve(count * 3);
    uint64_t unavailable = 0;
    static const char kHex[] = "0123456789ABCDEF";
    for (uint64_t i = 0; i < count; ++i) {
        if (i != 0) data.push_back(' ');
        uint8_t byte = 0;
        // The high four bits pick the first digit and the low four the second: 0xB8 gives 'B' and
        // then '8'.
        if (debug_peek_area(core, area, offset + i, byte)) {
            data.push_back(kHex[byte >> 4]);
            data.push_back(kHex[byte & 15]);
        } else {
            // The placeholder is as wide as a real byte, so byte i starts at character 3 * i
            // whatever came before it, and a client can still find offsets by position.
            data += "??";
            ++unavailable;
        }
    }
    // "size" is the shortened count, not the requested one, and "offset" is the resolved number,
    // even if the caller gave a segment form.
    result = json::object({{"area", area_id},
                           {"offset", mcp_hex_for_area_size(area.size, static_cast<uint32_t>(offset))},
                           {"size", count},
                           {"data", data}});
    // These two keys appear only when at least one byte was unavailable, so their absence means
    // that the dump is complete.
    if (unavailable > 0) {
        result["unavailable_bytes"] = unavailable;
        result["note"] = "?? marks unmapped bytes or bytes that cannot be read without side effects";
    }
    return result;
}

// Resolves area and offset as ReadMemory does, but leaves the checks on length, range and access
// to debug_write_area and turns its status into text. A write past the end is an error here,
// whereas ReadMemory shortens a long read.
json& McpToolContext::WriteMemory(json& result, int64_t area_id, const std::string& offset_text,
                                  const std::vector<uint8_t>& bytes) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    uint64_t offset = 0;
    std::string error;
    if (!mcp_parse_area_offset(this, area, offset_text, offset, error)) return Fail(result, error);
    // The switch has no default, and leaving it means success. A new DebugWriteStatus value
    // therefore needs its own case, or it would be reported as a completed write.
    switch (debug_write_area(core, area, offset, bytes.data(), bytes.size())) {
        case DebugWriteStatus::kOk: break;
        case DebugWriteStatus::kPortsReadOnly:
            return Fail(result, "The I/O PORTS area is read-only, writes would have side effects");
        case DebugWriteStatus::kEmpty: return Fail(result, "bytes is empty");
        case DebugWriteStatus::kPastEnd: return Fail(result, "write goes past the end of the memory area");
        case DebugWriteStatus::kRejected:
            return Fail(result, "Write rejected: the range is read-only, unmapped or unavailable");
    }
    // bytes_written counts the block as it was passed in, so for the write_memory tool it includes
    // the repeats that RunWriteMemory has already laid out.
    result = json::object({{"success", true},
                           {"area", area_id},
                           {"offset", mcp_hex_for_area_size(area.size, uint32_t(offset))},
                           {"bytes_written", bytes.size()}});
    return result;
}

// Unlike WriteMemory, this goes through the core's own port write, so the device reacts. The
// checks build on each other: the size is settled first, since the range test divides by it and
// the value test shifts by it.
json& McpToolContext::WriteIoPort(json& result, uint32_t port, uint32_t value, int64_t size) {
    // The null test must stand before the powered test, which dereferences core. A media load in
    // progress is answered with the same message as a machine that is off.
    if (emu_media_loading != 0 || core == nullptr || !core->powered) {
        return Fail(result, "Emulator is powered off");
    }
    if (size != 8 && size != 16 && size != 32) return Fail(result, "size must be 8, 16 or 32");
    // The sum is the address just after the write. Port FFFF with 8 bits gives 0x10000 and passes;
    // with 16 bits it gives 0x10001 and is refused. It is done in 64 bits because a port of
    // FFFFFFFF plus 1 would wrap to 0 in 32 bits and pass.
    if (static_cast<uint64_t>(port) + static_cast<uint64_t>(size / 8) > 0x10000) {
        return Fail(result, "port must be 0-FFFF and the write must end by FFFF");
    }
    // The size test comes first because shifting a 32-bit value by 32 is undefined, and each
    // 32-bit value fits anyway. For size 8, 0x1FF >> 8 is 1, so the value is refused instead of
    // being cut to FF.
    if (size < 32 && (value >> size) != 0) {
        return Fail(result, "value must fit in " + std::to_string(size) + " bits");
    }
    // The narrowing cast loses nothing, since the range test above has limited the port to FFFF.
    core->WritePort(static_cast<uint16_t>(port), value, static_cast<int>(size));
    // The value is shown with one hex digit per four bits, so sizes 8, 16 and 32 give 2, 4 and 8
    // digits.
    result = json::object({{"success", true},
                           {"port", mcp_hex(port, 4)},
                           {"value", mcp_hex(value, static_cast<int>(size / 4))},
                           {"size", size}});
    return result;
}

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

// The memory area selector, the same in every memory tool.
json AreaId() { return Integer("Area ID: 0 LINEAR, 1 PHYSICAL, 2 I/O PORTS, others from list_memory_areas."); }

// One tool for reading and setting: without start_address it only reads the selection. After a
// successful set it reads the selection back, so both uses answer in the same shape and show what
// was really stored.
void RunMemorySelection(McpToolContext* context, const json& args, json& result) {
    const int64_t area = IntArg(args, "area", 0);
    if (!Has(args, "start_address")) {
        context->MemorySelectionGet(result, area);
        return;
    }
    uint32_t start = 0, end = 0;
    // The parse results are not looked at here. This relies on CheckMemorySelection, which accepts
    // a start only together with an end and only if both parse.
    McpToolDispatcher::ParseHexArgument(args, "start_address", start);
    McpToolDispatcher::ParseHexArgument(args, "end_address", end);
    context->MemorySelectionSet(result, area, start, end);
    // Reading back after a failed set would write over the error text, so the result is left alone
    // when it holds one.
    if (!result.contains("error")) context->MemorySelectionGet(result, area);
}

// List and remove are picked out by name and any other action adds, so a further action in the
// schema needs its own branch here. The address is passed on only for add and remove, for which
// CheckAddressAction requires it.
void RunMemoryBookmarks(McpToolContext* context, const json& args, json& result) {
    const McpAction action = ActionArg(args);
    const int64_t area = IntArg(args, "area", 0);
    uint32_t address = 0;
    McpToolDispatcher::ParseHexArgument(args, "address", address);
    if (action == McpAction::kList)
        context->MemoryBookmarksList(result, area);
    else if (action == McpAction::kRemove)
        context->MemoryBookmarksRemove(result, area, address);
    else
        context->MemoryBookmarksAdd(result, area, address, StringArg(args, "name"));
}

// Follows the same branches as RunMemoryBookmarks. An add without size watches 8 bits, and without
// freeze it only observes the value.
void RunMemoryWatches(McpToolContext* context, const json& args, json& result) {
    const McpAction action = ActionArg(args);
    const int64_t area = IntArg(args, "area", 0);
    uint32_t address = 0;
    McpToolDispatcher::ParseHexArgument(args, "address", address);
    if (action == McpAction::kList)
        context->MemoryWatchesList(result, area);
    else if (action == McpAction::kRemove)
        context->MemoryWatchesRemove(result, area, address);
    else
        context->MemoryWatchesAdd(result, area, address, StringArg(args, "notes"), IntArg(args, "size", 8),
                                  BoolArg(args, "freeze", false));
}

// The arguments are passed on whole because the optional start, size and width of the schema are
// not unpacked here.
void RunMemorySearchCapture(McpToolContext* context, const json& args, json& result) {
    context->MemorySearchCapture(result, IntArg(args, "area", 0), args);
}

// compare_value is optional in the schema and counts as 0 when left out; data_type falls back to
// "unsigned".
void RunMemorySearch(McpToolContext* context, const json& args, json& result) {
    context->MemorySearch(result, IntArg(args, "area", 0), StringArg(args, "operator"), StringArg(args, "compare_type"),
                          IntArg(args, "compare_value", 0), StringArg(args, "data_type", "unsigned"));
}

// Both kinds of pattern travel through one string parameter, and is_text tells MemoryFind which
// kind it holds. CheckMemoryFind makes sure that exactly one of the two is given, so testing for
// text is enough.
void RunMemoryFind(McpToolContext* context, const json& args, json& result) {
    const bool is_text = Has(args, "text");
    context->MemoryFind(result, IntArg(args, "area", 0), StringArg(args, is_text ? "text" : "hex_bytes"), is_text,
                        BoolArg(args, "case_sensitive", true), args);
}

// The address goes on as text, since it may be a segment form and not a plain hex number.
void RunTranslateAddress(McpToolContext* context, const json& args, json& result) {
    context->TranslateAddress(result, StringArg(args, "address"));
}

// Catches a missing size too, because that reads as 0. The upper limit is left to ReadMemory.
bool CheckReadMemory(McpToolContext* context, const json& args, json& result) {
    if (IntArg(args, "size", 0) < 1) {
        result = Error("size must be 1-65536 bytes");
        return false;
    }
    return true;
}

// Parses the byte list only to validate and measure it, then drops it. RunWriteMemory parses the
// same text again and relies on this check for its form.
bool CheckWriteMemory(McpToolContext* context, const json& args, json& result) {
    int64_t repeat = IntArg(args, "repeat", 1);
    std::vector<uint8_t> bytes;
    if (!McpToolDispatcher::ParseByteList(StringArg(args, "bytes"), bytes)) {
        result = Error("Invalid byte format");
        return false;
    }
    if (repeat < 1 || static_cast<uint64_t>(repeat) * bytes.size() > 0x100000) {
        result = Error("repeat must be 1 or more, at most 1 MB in total");
        return false;
    }
    return true;
}

// Looks only at the format. One scratch variable serves both arguments because the numbers are not
// kept; WriteIoPort judges the port range and whether the value fits the size.
bool CheckWriteIoPort(McpToolContext* context, const json& args, json& result) {
    uint32_t value = 0;
    if (!McpToolDispatcher::ParseHexArgument(args, "port", value)) {
        result = Error("Invalid port format");
        return false;
    }
    if (!McpToolDispatcher::ParseHexArgument(args, "value", value)) {
        result = Error("Invalid value format");
        return false;
    }
    return true;
}

// Neither address is valid and means that the selection is to be read; one without the other is
// refused, since RunMemorySelection decides by start_address alone.
bool CheckMemorySelection(McpToolContext* context, const json& args, json& result) {
    bool start = Has(args, "start_address"), end = Has(args, "end_address");
    if (start != end) {
        result = Error("Give start_address and end_address together");
        return false;
    }
    uint32_t value = 0;
    if (start && !McpToolDispatcher::ParseHexArgument(args, "start_address", value)) {
        result = Error("Invalid start_address format");
        return false;
    }
    if (end && !McpToolDispatcher::ParseHexArgument(args, "end_address", value)) {
        result = Error("Invalid end_address format");
        return false;
    }
    return true;
}

// memory_bookmarks and memory_watches: add and remove name a hex offset.
bool CheckAddressAction(McpToolContext* context, const json& args, json& result) {
    const McpAction action = ActionArg(args);
    // Listing needs no address, so one given with it is not even checked for its format.
    if (action == McpAction::kList) return true;
    if (!Has(args, "address")) {
        result = Error(std::string("address is required to ") + ActionName(action));
        return false;
    }
    uint32_t value = 0;
    if (!McpToolDispatcher::ParseHexArgument(args, "address", value)) {
        result = Error("Invalid address format");
        return false;
    }
    return true;
}

bool CheckMemoryFind(McpToolContext* context, const json& args, json& result) {
    // Comparing the two presence flags refuses both bad cases at once: both given and neither
    // given.
    if (Has(args, "hex_bytes") == Has(args, "text")) {
        result = Error("Exactly one of hex_bytes or text is required");
        return false;
    }
    return true;
}

// Lays the repeats out in memory and passes them to WriteMemory as one block, so the range is
// judged as a whole instead of once per repeat.
void RunWriteMemory(McpToolContext* context, const json& args, json& result) {
    std::vector<uint8_t> bytes, once;
    McpToolDispatcher::ParseByteList(StringArg(args, "bytes"), once);
    int64_t repeat = IntArg(args, "repeat", 1);
    // Bytes B8 00 with a repeat of 3 become B8 00 B8 00 B8 00.
    for (int64_t i = 0; i < repeat; ++i) bytes.insert(bytes.end(), once.begin(), once.end());
    context->WriteMemory(result, IntArg(args, "area", 0), StringArg(args, "offset"), bytes);
}

// Relies on CheckWriteIoPort for the format of both numbers. Without size the write is 8 bits
// wide, the default that the schema text promises.
void RunWriteIoPort(McpToolContext* context, const json& args, json& result) {
    uint32_t port = 0, value = 0;
    McpToolDispatcher::ParseHexArgument(args, "port", port);
    McpToolDispatcher::ParseHexArgument(args, "value", value);
    context->WriteIoPort(result, port, value, IntArg(args, "size", 8));
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned span
// stays valid for callers that keep it.
std::span<const McpToolRecord> mcp_memory_tools() {
    // The schema texts repeat numbers that the functions above hold, such as the 65536 limit of
    // ReadMemory and the 8-bit defaults, so a change has to be made in both places. Rules between
    // arguments, such as the pair of selection addresses, are tested by the check functions.
    static const McpToolRecord kTools[] = {
        {.name = "list_memory_areas",
         .title = "List Memory Areas",
         .description = "List memory areas with IDs, sizes, flags and descriptions: LINEAR and PHYSICAL spaces, I/O "
                        "PORTS (side-effect free reads), RAM, the BIOS, CMOS, CPU windows and media images.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kMemory,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::ListMemoryAreas>},
        {.name = "read_memory",
         .title = "Read Memory",
         .description = "Read bytes from a memory area. Unmapped bytes read as ??.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kMemory,
         .schema = Object({{"area", AreaId()},
                           {"offset", String("Hex offset; LINEAR also takes SR:offset or SSSS:offset.")},
                           {"size", Integer("Bytes, 1-65536.")}},
                          {"area", "offset", "size"}),
         .check = CheckReadMemory,
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // Unpacks the arguments for ReadMemory. The fallback of 0 for size is the same
                 // that CheckReadMemory refuses.
                 context->ReadMemory(result, IntArg(args, "area", 0), StringArg(args, "offset"),
                                     IntArg(args, "size", 0));
             },
         .direct = true},
        {.name = "write_memory",
         .title = "Write Memory",
         .description = "Write hex bytes to a memory area, repeated to fill a range with repeat. ROMs and I/O PORTS "
                        "are read-only; write_io_port writes a port.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kMemory,
         .schema = Object(
             {{"area", AreaId()},
              {"offset", String("Hex offset; LINEAR also takes SR:offset or SSSS:offset.")},
              {"bytes", String("Hex bytes, spaces optional, e.g. 'B8 00 4C CD 21'.")},
              {"repeat",
               IntegerRange(1, 1048576, "Times bytes is written back to back. Default 1, at most 1 MB in total.")}},
             {"area", "offset", "bytes"}),
         .check = CheckWriteMemory,
         .run = RunWriteMemory,
         .direct = true},
        {.name = "write_io_port",
         .title = "Write I/O Port",
         .description =
             "Write an I/O port as an OUT instruction does, between instructions: the device acts on it and the "
             "io.writes trace logs it; breakpoints don't stop it. Reading the I/O PORTS area doesn't touch devices.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kMemory,
         .schema = Object({{"port", String("Hex port, 0-FFFF, e.g. '388'.")},
                           {"value", String("Hex value that fits size.")},
                           {"size", IntegerEnum({8, 16, 32}, "Bits, as OUT DX,AL, AX or EAX. Default 8.")}},
                          {"port", "value"}),
         .check = CheckWriteIoPort,
         .run = RunWriteIoPort},
        {.name = "translate_address",
         .title = "Translate Address",
         .description = "Translate an address through segmentation and paging: linear, PDE and PTE, physical, bus and "
                        "memory region, or why it fails.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kMemory,
         .schema = Object({{"address", String("Linear hex, SR:offset or SSSS:offset.")}}, {"address"}),
         .run = RunTranslateAddress},
        {.name = "memory_selection",
         .title = "Memory Selection",
         .description =
             "Read the Memory Workspace selection in an area, or select a range with start_address and end_address.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kMemory,
         .schema = Object({{"area", AreaId()},
                           {"start_address", String("Start hex offset.")},
                           {"end_address", String("End hex offset, inclusive.")}},
                          {"area"}),
         .check = CheckMemorySelection,
         .run = RunMemorySelection},
        {.name = "memory_bookmarks",
         .title = "Memory Bookmarks",
         .description = "Add, remove or list the memory bookmarks of an area.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kMemory,
         .schema = Object({{"action", Enum({"add", "remove", "list"})},
                           {"area", AreaId()},
                           {"address", String("Hex offset in the area, for add and remove.")},
                           {"name", String("Optional name, for add.")}},
                          {"action", "area"}),
         .check = CheckAddressAction,
         .run = RunMemoryBookmarks},
        {.name = "memory_watches",
         .title = "Memory Watches",
         .description =
             "Add, remove or list the memory watches of an area; list reads their values. freeze holds the value read "
             "when the watch is added, written back every frame like a cheat, until it's removed.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kMemory,
         .schema = Object({{"action", Enum({"add", "remove", "list"})},
                           {"area", AreaId()},
                           {"address", String("Hex offset in the area, for add and remove.")},
                           {"notes", String("Optional notes, for add.")},
                           {"size", IntegerEnum({8, 16, 32, 64}, "Bits, little endian, for add. Default 8.")},
                           {"freeze", Boolean("For add: hold the current value. Default false.")}},
                          {"action", "area"}),
         .check = CheckAddressAction,
         .run = RunMemoryWatches},
        {.name = "memory_search_capture",
         .title = "Memory Search Capture",
         .description = "Snapshot a memory area, or part of it, for memory_search.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kMemory,
         .schema = Object({{"area", AreaId()},
                           {"start", String("Hex start offset. Default 0; needed with size above 64 MB.")},
                           {"size", String("Hex byte count, at most 4000000. Default to the area end.")},
                           {"width", IntegerEnum({8, 16, 32}, "Bits of the aligned little-endian values. Default 8.")}},
                          {"area"}),
         .run = RunMemorySearchCapture},
        {.name = "memory_search",
         .title = "Memory Search",
         .description = "Filter the captured values against the previous snapshot, a value, or the value at an offset.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kMemory,
         .schema = Object({{"area", AreaId()},
                           {"operator", Enum({"<", ">", "==", "!=", "<=", ">="})},
                           {"compare_type", Enum({"previous", "value", "address"})},
                           {"compare_value", Integer("Value, or area offset for address.")},
                           {"data_type", Enum({"unsigned", "signed", "hex"}, "Default unsigned.")}},
                          {"area", "operator", "compare_type"}),
         .run = RunMemorySearch},
        {.name = "memory_find",
         .title = "Find Bytes or Text in Memory",
         .description = "Find hex bytes or text in a memory area; returns offsets.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kMemory,
         .schema = With(Object({{"area", AreaId()},
                                {"hex_bytes", With(String("Hex bytes, e.g. '66B8FF00'. Give hex_bytes or text."),
                                                   {{"minLength", 1}})},
                                {"text", With(String("Text, byte for byte."), {{"minLength", 1}})},
                                {"case_sensitive", Boolean("For text; false folds ASCII letters. Default true.")},
                                {"start", String("Hex start offset; needed with size above 64 MB.")},
                                {"size", String("Hex byte count. Default to the area end.")}},
                               {"area"}),
                        {{"oneOf", json::array({json::object({{"required", json::array({"hex_bytes"})}}),
                                                json::object({{"required", json::array({"text"})}})})}}),
         .check = CheckMemoryFind,
         .run = RunMemoryFind},
    };
    // The span takes its length from the array, so adding a record needs no count to be updated.
    return kTools;
}
