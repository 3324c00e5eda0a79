// Disassembler bookmark tool: the same bookmarks the disassembler window
// shows.
#include "debug_symbols.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"

using nlohmann::json;

json& McpToolContext::DisassemblerBookmarksAdd(json& result, uint32_t linear, const std::string& name) {
    debug_add_disassembler_bookmark(linear, name.c_str());
    std::string stored;
    for (const DisassemblerBookmark& b : debug_disassembler_bookmarks())
        if (b.address == linear) stored = b.name;
    result = json::object({{"success", true}, {"address", mcp_hex32(linear)}, {"name", stored}});
    return result;
}

json& McpToolContext::DisassemblerBookmarksRemove(json& result, uint32_t linear) {
    const bool removed = debug_remove_disassembler_bookmark(linear);
    result = json::object({{"success", true}, {"removed", removed}, {"address", mcp_hex32(linear)}});
    return result;
}

json& McpToolContext::DisassemblerBookmarksList(json& result) {
    json marks = json::array();
    for (const DisassemblerBookmark& b : debug_disassembler_bookmarks())
        marks.push_back(json::object({{"address", mcp_hex32(b.address)}, {"name", b.name}}));
    const size_t count = marks.size();
    result = json::object({{"bookmarks", std::move(marks)}, {"count", count}});
    return result;
}
