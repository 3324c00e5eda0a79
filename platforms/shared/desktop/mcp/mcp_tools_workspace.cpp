// Memory workspace tools: the selection of the current view, bookmarks,
// watches, the value search and the byte finder, on the same state the
// debugger's memory windows show.
#include <cstring>

#include "front/config.h"
#include "debug/memory/debug_memory.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_memory_area.h"
#include "base/string_util.h"

using nlohmann::json;

namespace {

// Replaces whatever result held with a single "error" member and hands back the same reference, so
// a handler can end with "return Fail(...)" and no half-built answer survives.
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// Gives the view that the selection tools act on, or null when the current index is out of range
// or that view is not open. The two callers treat null differently: setting a selection reports an
// error, while reading one answers that nothing is selected.
MemoryView* CurrentView() {
    if (gui_debug_memory_current_view < 0 || gui_debug_memory_current_view >= kMemoryViewCount) return nullptr;
    MemoryView& v = gui_debug_memory_views[gui_debug_memory_current_view];
    return v.open ? &v : nullptr;
}

std::string ValueText(uint64_t value, bool hex) { return hex ? mcp_format_hex(value, 2) : std::to_string(value); }

}  // namespace

// Selects an inclusive range in the current memory view. The ends may come in either order: start
// 0x20 and end 0x10 give low 0x10 and high 0x20. All checks run before the first change, so a
// failed call leaves the view and the settings as they were.
json& McpToolContext::MemorySelectionSet(json& result, int64_t area_id, uint32_t start, uint32_t end) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    const uint32_t low = std::min(start, end), high = std::max(start, end);
    // Testing high alone is enough, because low is never above it. The end is inclusive, so high
    // may be at most area.size - 1, and an area of size 0 rejects every range.
    if (high >= area.size) return Fail(result, "Selection range outside memory area");
    MemoryView* view = CurrentView();
    if (view == nullptr) return Fail(result, "Unable to apply memory selection");
    config_debug.Memory = true;
    // The view has to be switched to the requested area first, since low and high are offsets
    // within that area and would otherwise be applied to whatever the view showed before.
    view->SetAddress(debug_area_address(area));
    view->GoTo(low);
    view->Select(low, high);
    result = json::object({{"success", true},
                           {"area", area_id},
                           {"start_address", mcp_hex_for_area(area, low)},
                           {"end_address", mcp_hex_for_area(area, high)}});
    return result;
}

// Reports the current view's selection only if that view shows the requested area. No open view,
// or a view on another area, is a normal answer with selected false and size 0, not an error.
json& McpToolContext::MemorySelectionGet(json& result, int64_t area_id) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    const MemoryView* view = CurrentView();
    result = json::object({{"area", area_id}, {"selected", false}, {"size", 0}});
    if (view == nullptr || !debug_memory_same_space(view->address, debug_area_address(area))) return result;
    // The anchor can lie above the end, for instance after selecting backwards, so both are sorted
    // before they are reported.
    const uint32_t low = std::min(view->anchor, view->end), high = std::max(view->anchor, view->end);
    result["selected"] = true;
    result["start"] = mcp_hex_for_area(area, low);
    result["end"] = mcp_hex_for_area(area, high);
    // Both ends are included, hence the + 1: anchor and end both at 0x10 give size 1. The widening
    // to 64 bits matters for a selection from 0 to 0xFFFFFFFF, whose size would wrap to 0 in 32
    // bits.
    result["size"] = uint64_t(high) - low + 1;
    return result;
}

// Adds a bookmark or renames the one already at the address, so repeated calls do not pile up
// duplicates. An empty name keeps an existing bookmark's name and gives a new one the default
// name.
json& McpToolContext::MemoryBookmarksAdd(json& result, int64_t area_id, uint32_t address, const std::string& name) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    if (address >= area.size) return Fail(result, "Bookmark address outside memory area");
    const MemoryAddress at = debug_area_address(area, address);
    std::vector<MemoryBookmark>& marks = debug_memory_bookmarks();
    MemoryBookmark* mark = nullptr;
    // The offset alone does not identify a bookmark, because the list is shared by all areas and
    // the same offset can occur in several of them. The space has to match too.
    for (MemoryBookmark& b : marks)
        if (debug_memory_same_space(b.address, at) && b.address.offset == address) {
            mark = &b;
            break;
        }
    if (mark == nullptr) {
        MemoryBookmark fresh;
        fresh.address = at;
        fresh.end = address;
        // The default name carries the address as eight hex digits, so 0x1234 becomes
        // Bookmark_00001234. It stays unless the caller passed a name.
        std::snprintf(fresh.name, sizeof fresh.name, "Bookmark_%08X", address);
        debug_add_memory_bookmark(fresh);
        // The pointer is taken only after the add, because growing the vector can move its
        // elements. This relies on debug_add_memory_bookmark appending to the same vector that
        // marks refers to.
        mark = &marks.back();
    }
    // The name goes through "%s" so that a percent sign in it is plain text. snprintf cuts a name
    // longer than the field and still ends it with a zero.
    if (!name.empty()) std::snprintf(mark->name, sizeof mark->name, "%s", name.c_str());
    // The answer names the last bookmark listed at the address.
    std::string answer = name;
    // Reading the name back from the list returns what is really stored, such as a shortened name
    // or the default one, instead of echoing the argument.
    std::vector<MemoryBookmark> listed;
    debug_list_memory_bookmarks(at, &listed);
    for (const MemoryBookmark& b : listed)
        if (b.address.offset == address) answer = b.name;
    result = json::object(
        {{"success", true}, {"area", area_id}, {"address", mcp_hex_for_area(area, address)}, {"name", answer}});
    return result;
}

// Removes the first bookmark found at the address. Finding none is not an error: the answer still
// has success true, and "removed" tells the two cases apart.
json& McpToolContext::MemoryBookmarksRemove(json& result, int64_t area_id, uint32_t address) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    const MemoryAddress at = debug_area_address(area, address);
    std::vector<MemoryBookmark>& marks = debug_memory_bookmarks();
    bool removed = false;
    for (auto it = marks.begin(); it != marks.end(); ++it)
        if (debug_memory_same_space(it->address, at) && it->address.offset == address) {
            // Erasing invalidates the iterator, so the loop has to end here and must not go on to
            // its ++it.
            marks.erase(it);
            removed = true;
            break;
        }
    result = json::object(
        {{"success", true}, {"removed", removed}, {"area", area_id}, {"address", mcp_hex_for_area(area, address)}});
    return result;
}

json& McpToolContext::MemoryBookmarksList(json& result, int64_t area_id) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    const MemoryAddress space = debug_area_address(area);
    std::vector<MemoryBookmark> listed;
    debug_list_memory_bookmarks(space, &listed);
    json marks = json::array();
    for (const MemoryBookmark& b : listed)
        marks.push_back(json::object({{"address", mcp_hex_for_area(area, b.address.offset)}, {"name", b.name}}));
    // The count is taken before marks is moved into the result, since a moved-from array no longer
    // tells how many entries there were.
    const size_t count = marks.size();
    result = json::object({{"area", area_id}, {"bookmarks", std::move(marks)}, {"count", count}});
    return result;
}

// Adds a watch or updates the one at the same address. Size and freeze state are overwritten on
// each call, while empty notes leave the existing notes alone.
json& McpToolContext::MemoryWatchesAdd(json& result, int64_t area_id, uint32_t address, const std::string& notes,
                                       int64_t size_bits, bool freeze) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    if (address >= area.size) return Fail(result, "Watch address outside memory area");
    const int64_t bytes = size_bits / 8;
    int size_index = -1;
    // Turns the width into the power-of-two index the watch stores: 8, 16, 32 and 64 bits are 1,
    // 2, 4 and 8 bytes and give index 0, 1, 2 and 3. For 32 bits, 4 == 1 << 2 gives 2.
    for (int i = 0; i < 4; ++i)
        if (bytes == (1 << i)) size_index = i;
    if (size_index < 0) return Fail(result, "Unable to add memory watch, size must be 8, 16, 32 or 64");
    const MemoryAddress at = debug_area_address(area, address);
    std::vector<MemoryWatch>& watches = debug_memory_watches();
    MemoryWatch* watch = nullptr;
    for (MemoryWatch& w : watches)
        if (debug_memory_same_space(w.address, at) && w.address.offset == address) {
            watch = &w;
            break;
        }
    // The reference returned for a new watch points into shared storage, so nothing may add or
    // remove watches while this pointer is in use.
    if (watch == nullptr) watch = &debug_add_memory_watch(at);
    // The watch shows in the debugger's Watches window.
    gui_debug_memory_requests().watches_window = true;
    // This must come before the read below, because watch->Size() there depends on the new index;
    // otherwise the old width would be read.
    watch->size_index = size_index;
    uint64_t value = 0;
    watch->valid = debug_read_memory_value(watch->address, watch->Size(), watch->big_endian, &value);
    // All three values start out equal, so the watch begins without a difference between current
    // and previous, and a freeze holds the value present at this moment. A failed read stores 0
    // and leaves valid false.
    watch->value = watch->previous = watch->frozen = watch->valid ? value : 0;
    watch->freeze = freeze;
    if (!notes.empty()) std::snprintf(watch->notes, sizeof watch->notes, "%s", notes.c_str());
    // Frozen values are written back only while the debugger runs.
    if (freeze) config_debug.Debug = true;
    // The answer names the last watch listed at the address.
    std::string answer = notes;
    std::vector<MemoryWatchEntry> listed;
    debug_list_memory_watches(at, &listed);
    for (const MemoryWatchEntry& e : listed)
        if (e.address.offset == address) answer = e.notes;
    result = json::object({{"success", true},
                           {"area", area_id},
                           {"address", mcp_hex_for_area(area, address)},
                           {"notes", answer},
                           {"size", size_bits},
                           {"frozen", freeze}});
    return result;
}

// Works like the bookmark removal: the first watch in the same space at this offset goes, and a
// missing one is reported through "removed" and not as an error.
json& McpToolContext::MemoryWatchesRemove(json& result, int64_t area_id, uint32_t address) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    const MemoryAddress at = debug_area_address(area, address);
    std::vector<MemoryWatch>& watches = debug_memory_watches();
    bool removed = false;
    for (auto it = watches.begin(); it != watches.end(); ++it)
        if (debug_memory_same_space(it->address, at) && it->address.offset == address) {
            watches.erase(it);
            removed = true;
            break;
        }
    result = json::object(
        {{"success", true}, {"removed", removed}, {"area", area_id}, {"address", mcp_hex_for_area(area, address)}});
    return result;
}

json& McpToolContext::MemoryWatchesList(json& result, int64_t area_id) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    const MemoryAddress space = debug_area_address(area);
    std::vector<MemoryWatchEntry> listed;
    debug_list_memory_watches(space, &listed);
    json list = json::array();
    // Entry sizes are in bytes. A 2-byte watch is listed as size 16 with its value formatted for 4
    // hex digits. A watch whose value could not be read gets a JSON null, which keeps it apart
    // from a real 0.
    for (const MemoryWatchEntry& e : listed)
        list.push_back(json::object({{"address", mcp_hex_for_area(area, e.address.offset)},
                                     {"notes", e.notes},
                                     {"size", e.size * 8},
                                     {"frozen", e.freeze},
                                     {"value", e.valid ? json(mcp_format_hex(e.value, e.size * 2)) : json()}}));
    const size_t count = list.size();
    result = json::object({{"area", area_id}, {"watches", std::move(list)}, {"count", count}});
    return result;
}

// Takes the snapshot that MemorySearch later filters, so it has to succeed for an area before a
// search there can work. The range comes from args through mcp_parse_range.
json& McpToolContext::MemorySearchCapture(json& result, int64_t area_id, const json& args) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    uint32_t start = 0, size = 0;
    std::string error;
    if (!mcp_parse_range(this, area, args, start, size, error)) return Fail(result, error);
    auto it = args.find("width");
    // A width that is missing or not an integer falls back to 8, whereas an integer outside the
    // three accepted widths, such as 24, is refused. The capture call takes bytes, so 16 is passed
    // on as 2.
    const int64_t width = it != args.end() && it->is_number_integer() ? it->get<int64_t>() : 8;
    if (width != 8 && width != 16 && width != 32) return Fail(result, "width must be 8, 16 or 32");
    if (!debug_memory_search_capture(debug_area_address(area), start, size, int(width / 8), false, true))
        return Fail(result, "Unable to capture the memory range");
    result = json::object({{"success", true},
                           {"area", area_id},
                           {"start", mcp_hex_for_area(area, start)},
                           {"size", size},
                           {"width", width}});
    return result;
}

// Filters the captured search by one comparison, either against each entry's previous value, a
// given number, or the memory found at a given address. The whole match count is returned, but at
// most 1000 rows.
json& McpToolContext::MemorySearch(json& result, int64_t area_id, const std::string& op,
                                   const std::string& compare_type, int64_t compare_value,
                                   const std::string& data_type) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    static const struct {
        const char* text;
        MemoryCompare compare;
    } kOperators[] = {{"<", MemoryCompare::kLess},       {">", MemoryCompare::kGreater},
                      {"==", MemoryCompare::kEqual},     {"!=", MemoryCompare::kNotEqual},
                      {"<=", MemoryCompare::kLessEqual}, {">=", MemoryCompare::kGreaterEqual}};
    int which = -1;
    for (int i = 0; i < 6; ++i)
        if (op == kOperators[i].text) which = i;
    if (which < 0) return Fail(result, "Invalid operator");
    // A negative value keeps its two's complement bits, so -1 becomes 64 one bits. The signed flag
    // passed to the filter tells it how to compare.
    uint64_t reference = uint64_t(compare_value);
    const bool against_previous = compare_type == "previous";
    if (compare_type == "address") {
        if (compare_value < 0 || uint64_t(compare_value) >= area.size)
            return Fail(result, "Compare address outside memory area");
        MemoryAddress at = debug_area_address(area, uint32_t(compare_value));
        uint8_t bytes[4] = {};
        // Reads four bytes with the lowest address least significant: 34 12 00 00 gives 0x1234.
        // Bytes that cannot be read count as 0, which lets an address in the last three bytes of
        // an area still work. The offset is widened first so that adding i cannot wrap.
        for (int i = 0; i < 4; ++i)
            if (!debug_read_memory_byte(at, uint64_t(at.offset) + i, &bytes[i])) bytes[i] = 0;
        reference = uint64_t(bytes[0]) | uint64_t(bytes[1]) << 8 | uint64_t(bytes[2]) << 16 | uint64_t(bytes[3]) << 24;
    } else if (!against_previous && compare_type != "value") {
        return Fail(result, "Invalid compare_type");
    }
    const int64_t count = debug_memory_search_filter(debug_area_address(area), kOperators[which].compare,
                                                     against_previous, reference, data_type == "signed");
    // A negative count means there is no capture to filter here; 0 is a valid search that matched
    // nothing.
    if (count < 0) return Fail(result, "No search captured in this area, call memory_search_capture first");
    const bool hex = data_type == "hex";
    json rows = json::array();
    // Rows are compact arrays in the order named by "fields". With data_type "hex" the values are
    // strings, otherwise JSON numbers.
    for (const MemorySearchRow& row : debug_memory_search().results) {
        if (rows.size() >= 1000) break;
        rows.push_back(json::array({mcp_hex_for_area(area, row.offset),
                                    hex ? json(ValueText(row.current, true)) : json(row.current),
                                    hex ? json(ValueText(row.previous, true)) : json(row.previous)}));
    }
    const size_t shown = rows.size();
    result = json::object({{"area", area_id},
                           {"count", count},
                           {"fields", json::array({"address", "value", "previous"})},
                           {"results", std::move(rows)}});
    // Present only when rows were left out: 2500 matches give 1000 rows and total_matches 2500,
    // while 1000 matches or fewer omit it.
    if (int64_t(shown) < count) result["total_matches"] = count;
    return result;
}

// Searches a range for text or for hex bytes. Both forms end up as one byte vector, so a single
// search call serves them.
json& McpToolContext::MemoryFind(json& result, int64_t area_id, const std::string& pattern, bool is_text,
                                 bool case_sensitive, const json& args) {
    DebugArea area;
    if (!debug_find_area(core, area_id, area)) return Fail(result, mcp_memory_area_error(area_id));
    uint32_t start = 0, size = 0;
    std::string error;
    if (!mcp_parse_range(this, area, args, start, size, error)) return Fail(result, error);
    std::vector<uint8_t> bytes;
    if (is_text) {
        if (pattern.empty()) return Fail(result, "text is empty");
        if (pattern.size() > 512) return Fail(result, "text must not exceed 512 bytes");
        bytes.assign(pattern.begin(), pattern.end());
    } else {
        if (pattern.empty()) return Fail(result, "hex_bytes is empty");
        // Whitespace between pairs is accepted, so "DE AD" gives two bytes. The extra empty test
        // catches a pattern of nothing but whitespace.
        if (!ParseHexBytes(pattern.data(), pattern.size(), bytes, " \t\r\n\v\f") || bytes.empty())
            return Fail(result, "hex_bytes must contain valid hex byte pairs");
        // Hex bytes must match exactly. Ignoring case would let 41 also find 61, since these are
        // the letters A and a.
        case_sensitive = true;
    }
    MemoryFindResult found;
    // The call fails when the pattern cannot fit in the range; a pattern that fits but does not
    // occur gives count 0 and an empty list.
    if (!debug_memory_find(debug_area_address(area), start, size, bytes.data(), bytes.size(), case_sensitive, &found))
        return Fail(result, "Pattern does not fit in the searched range");
    json addresses = json::array();
    for (uint32_t at : found.first) addresses.push_back(mcp_hex_for_area(area, at));
    result = json::object({{"area", area_id}, {"count", found.count}, {"addresses", std::move(addresses)}});
    if (found.count > 100) result["total_matches"] = found.count;
    return result;
}
