// The memory areas of the memory tools, their offsets and side-effect-free
// reads.
#include "mcp/mcp_memory_area.h"

#include <algorithm>

#include "cpu/cpu.h"
#include "front/emu.h"
#include "debug/gui_debug_memory.h"
#include "bus/io_bus.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_address.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "bus/memory_bus.h"

namespace {
// These must be constant expressions, because mcp_peek_area_byte uses them as case labels.
constexpr int64_t kLinearArea = kMcpLinearArea, kPhysicalArea = kMcpPhysicalArea, kPortArea = kMcpPortArea;
}  // namespace

// Looks an id up in three steps: the fixed areas, which need no machine, then the regions of the
// context's memory bus, then the debugger's sources. `out` is reset first, so after a failure it
// holds nothing but the id.
bool mcp_find_memory_area(McpToolContext* context, int64_t id, McpMemoryArea& out) {
    out = McpMemoryArea();
    out.id = id;
    if (id == kLinearArea || id == kPhysicalArea) {
        out.name = id == kLinearArea ? "LINEAR" : "PHYSICAL";
        // The full 4 GB does not fit in 32 bits, so sizes are kept in 64.
        out.size = 0x100000000ull;
        out.flags = MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kExecutable;
        return true;
    }
    if (id == kPortArea) {
        out.name = "I/O PORTS";
        out.size = 0x10000;
        out.flags = MemoryRegion::kReadable | MemoryRegion::kMmio;
        return true;
    }
    const MemoryBus* memory = context != nullptr && context->core != nullptr ? context->core->MemoryView() : nullptr;
    if (memory == nullptr) return false;
    MemoryRegionInfo info;
    for (int i = 0; i < MemoryBus::kMaxRegions; ++i) {
        // The first index without a region ends the search, so regions are expected to be numbered
        // without gaps.
        if (!memory->GetRegionInfo(i, &info)) break;
        // Tool ids are region ids plus 2: id 5 finds region 3. Regions of size 0 are passed over
        // as if absent.
        if (static_cast<int64_t>(info.id) + 2 != id || info.size == 0) continue;
        out.name = info.name;
        out.size = info.size;
        out.flags = info.flags & 0x1FF;
        out.base = info.base;
        out.region_id = info.id;
        return true;
    }
    // The debugger's own sources (firmware and media images, sector buffers,
    // sample and Voodoo memory) follow the running machine only.
    MemorySourceInfo source;
    // The range test keeps the casts to int32_t exact. A bus region with the same id takes
    // precedence over a debugger source, and mcp_peek_area_byte makes the same choice when it
    // reads.
    if (context->core == emu_core && id - 2 >= 0 && id - 2 <= 0x7FFFFFFF &&
        emu_core->MemoryView()->FindRegionById(int32_t(id - 2)) == nullptr &&
        debug_find_memory_source(int32_t(id - 2), &source) && source.size > 0) {
        out.name = source.name;
        out.size = source.size;
        out.flags = source.flags & 0x1FF;
        out.base = source.base;
        out.region_id = source.id;
        return true;
    }
    return false;
}

std::string mcp_memory_area_error(int64_t id) {
    return "Invalid memory area " + std::to_string(id) + ", use list_memory_areas";
}

bool mcp_parse_area_offset(McpToolContext* context, const McpMemoryArea& area, const std::string& text,
                           uint64_t& offset, std::string& error) {
    // Only LINEAR accepts a colon form, whose error text comes from the address parser. In other
    // areas a colon goes to the hex parser like any other character.
    if (area.id == kLinearArea && text.find(':') != std::string::npos) {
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
    // The offset is not compared with the area's size here; mcp_parse_range does that for ranges.
    offset = value;
    return true;
}

// One byte of an area without side effects; false when it cannot be read so.
bool mcp_peek_area_byte(McpToolContext* context, const McpMemoryArea& area, uint64_t offset, uint8_t& byte) {
    KorvaneCore* core = context != nullptr ? context->core : nullptr;
    // Set before any check, so the byte is defined even when the read fails.
    byte = 0;
    if (core == nullptr || core->MemoryView() == nullptr) return false;
    uint32_t at = static_cast<uint32_t>(offset);
    switch (area.id) {
        case kLinearArea: return core->PeekLinear(at, &byte);
        case kPhysicalArea: return core->PeekPhysical(at, &byte);
        case kPortArea: {
            // The bus's passive read: status bits do not clear and FIFOs do
            // not advance. A port nothing answers reads 0xFF.
            if (core->IoView() == nullptr || at > 0xFFFF) return false;
            // The test above keeps this cast exact: offset 0x10060 fails instead of reading port
            // 0x60.
            return core->PeekPort(uint16_t(at), &byte);
        }
        default:
            if (core == emu_core && core->MemoryView()->FindRegionById(area.region_id) == nullptr) {
                const int status = debug_read_further_source(area.region_id, at, &byte);
                // A read-only byte is as readable as a writable one; any other status means that
                // there is no byte to show.
                return status == kMemoryWritable || status == kMemoryReadOnly;
            }
            return core->PeekRegion(area.region_id, at, &byte);
    }
}

bool mcp_parse_range(McpToolContext* context, const McpMemoryArea& area, const nlohmann::json& args, uint32_t& start,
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
    // A start at or past the end leaves 0 bytes; a plain subtraction would wrap to a huge length.
    const uint64_t available = first < area.size ? area.size - first : 0;
    uint64_t length = available;
    it = args.find("size");
    if (it != args.end()) {
        uint32_t given = 0;
        if (!it->is_string() || !mcp_parse_hex_string(it->get<std::string>(), given)) {
            error = "size must be a hex string";
            return false;
        }
        // In an area of 0x10000 bytes, start FF00 with size 200 is cut to the 0x100 bytes that
        // remain.
        length = std::min<uint64_t>(given, available);
    }
    // Length 0 comes from a size of 0 or a start past the end. LINEAR and PHYSICAL without a size
    // usually fail here too, since the rest of 4 GB exceeds the limit of 0x4000000 bytes.
    if (length < 1 || length > 0x4000000) {
        error = "Give start and size (hex, at most 4000000) for areas larger than 64 MB";
        return false;
    }
    start = uint32_t(first);
    size = uint32_t(length);
    return true;
}

// The width follows the area and not the value: 0x60 is "0060" in I/O PORTS and "00000060" in
// LINEAR.
std::string mcp_hex_for_area(const McpMemoryArea& area, uint64_t value) {
    return mcp_hex_for_area_size(area.size, uint32_t(value));
}
