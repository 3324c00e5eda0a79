#pragma once

// The memory areas the memory tools name by id: 0 LINEAR, 1 PHYSICAL,
// 2 I/O PORTS, and each region of the memory bus as its id + 2.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

class McpToolContext;

struct McpMemoryArea {
    int64_t id = 0;
    std::string name;
    uint64_t size = 0;
    uint32_t flags = 0;
    uint32_t base = 0;
    int32_t region_id = -1;
};

constexpr int64_t kMcpLinearArea = 0;
constexpr int64_t kMcpPhysicalArea = 1;
constexpr int64_t kMcpPortArea = 2;

bool mcp_find_memory_area(McpToolContext* context, int64_t id, McpMemoryArea& out);
// "Invalid memory area <id>, use list_memory_areas".
std::string mcp_memory_area_error(int64_t id);
// A hex offset; LINEAR also takes SR:offset and SSSS:offset.
bool mcp_parse_area_offset(McpToolContext* context, const McpMemoryArea& area, const std::string& text,
                           uint64_t& offset, std::string& error);
// One byte without side effects; false when it cannot be read so. A port
// that no device answers reads 0xFF and counts as unreadable.
bool mcp_peek_area_byte(McpToolContext* context, const McpMemoryArea& area, uint64_t offset, uint8_t& byte);
// The `start` and `size` arguments of the search and find tools: start
// default 0, size default the rest of the area and cut to it, 1 byte to 64 MB.
bool mcp_parse_range(McpToolContext* context, const McpMemoryArea& area, const nlohmann::json& args, uint32_t& start,
                     uint32_t& size, std::string& error);
// Hex text with as many digits as the area's last offset needs, at least 4.
std::string mcp_hex_for_area(const McpMemoryArea& area, uint64_t value);
