// The memory tools' offsets and ranges in the debugger's areas.
#include "mcp/mcp_memory_area.h"

#include <algorithm>

#include "mcp/mcp_address.h"
#include "mcp/mcp_helpers.h"

std::string mcp_memory_area_error(int64_t id) {
    return "Invalid memory area " + std::to_string(id) + ", use list_memory_areas";
}

bool mcp_parse_area_offset(McpToolContext* context, const DebugArea& area, const std::string& text, uint64_t& offset,
                           std::string& error) {
    if (area.id == kDebugAreaLinear && text.find(':') != std::string::npos) {
        McpParsedAddress parsed;
        if (!mcp_parse_address(context, text, parsed, error)) return false;
        offset = parsed.linear;
        return true;
    }
    uint32_t value = 0;
    if (!mcp_parse_hex_string(text, value)) {
        error = "Invalid offset format";
        return false;
    }
    offset = value;
    return true;
}

bool mcp_parse_range(McpToolContext* context, const DebugArea& area, const nlohmann::json& args, uint32_t& start,
                     uint32_t& size, std::string& error) {
    uint64_t first = 0;
    auto it = args.find("start");
    if (it != args.end()) {
        if (!it->is_string()) {
            error = "start must be a hex string";
            return false;
        }
        if (!mcp_parse_area_offset(context, area, it->get<std::string>(), first, error)) return false;
    }
    const uint64_t available = first < area.size ? area.size - first : 0;
    uint64_t length = available;
    it = args.find("size");
    if (it != args.end()) {
        uint32_t given = 0;
        if (!it->is_string() || !mcp_parse_hex_string(it->get<std::string>(), given)) {
            error = "size must be a hex string";
            return false;
        }
        length = std::min<uint64_t>(given, available);
    }
    if (length < 1 || length > 0x4000000) {
        error = "Give start and size (hex, at most 4000000) for areas larger than 64 MB";
        return false;
    }
    start = uint32_t(first);
    size = uint32_t(length);
    return true;
}

std::string mcp_hex_for_area(const DebugArea& area, uint64_t value) {
    return mcp_hex_for_area_size(area.size, uint32_t(value));
}
