#pragma once

// The memory tools' words for the debugger's areas (0 LINEAR, 1 PHYSICAL,
// 2 I/O PORTS, each region as its id + 2): offsets and ranges as the tools
// write them, and the texts of their answers.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "debug/debug_service.h"

class McpToolContext;

// "Invalid memory area <id>, use list_memory_areas".
std::string mcp_memory_area_error(int64_t id);
// A hex offset; LINEAR also takes SR:offset and SSSS:offset.
bool mcp_parse_area_offset(McpToolContext* context, const DebugArea& area, const std::string& text, uint64_t& offset,
                           std::string& error);
// The `start` and `size` arguments of the search and find tools: start
// default 0, size default the rest of the area and cut to it, 1 byte to 64 MB.
bool mcp_parse_range(McpToolContext* context, const DebugArea& area, const nlohmann::json& args, uint32_t& start,
                     uint32_t& size, std::string& error);
// Hex text with as many digits as the area's last offset needs, at least 4.
std::string mcp_hex_for_area(const DebugArea& area, uint64_t value);
