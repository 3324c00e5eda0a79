// Memory access tools: the list of memory areas, side-effect-free reads,
// debugger writes and port writes.

#include <cstring>

#include "cpu/cpu.h"
#include "emu.h"
#include "korvane_core.h"
#include "mcp/mcp_address.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "memory_bus.h"

using nlohmann::json;

namespace {

constexpr int64_t kLinearArea = 0, kPhysicalArea = 1, kPortArea = 2;

json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

struct Area {
    int64_t id = 0;
    std::string name;
    uint64_t size = 0;
    uint32_t flags = 0;
    uint32_t base = 0;
    int32_t region_id = -1;
};

bool FindArea(McpToolContext* context, int64_t id, Area& out) {
    out = Area();
    out.id = id;
    if (id == kLinearArea || id == kPhysicalArea) {
        out.name = id == kLinearArea ? "LINEAR" : "PHYSICAL";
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
    if (context == nullptr || context->core == nullptr || context->core->memory == nullptr) return false;
    MemoryRegionInfo info;
    for (int i = 0; i < MemoryBus::kMaxRegions; ++i) {
        if (!context->core->memory->GetRegionInfo(i, &info)) break;
        if (static_cast<int64_t>(info.id) + 2 != id || info.size == 0) continue;
        out.name = info.name;
        out.size = info.size;
        out.flags = info.flags & 0x1FF;
        out.base = info.base;
        out.region_id = info.id;
        return true;
    }
    return false;
}

std::string AreaError(int64_t id) { return "Invalid memory area " + std::to_string(id) + ", use list_memory_areas"; }

bool ParseOffset(McpToolContext* context, const Area& area, const std::string& text, uint64_t& offset,
                 std::string& error) {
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
    offset = value;
    return true;
}

// One byte of an area without side effects; false when it cannot be read so.
bool PeekAreaByte(McpToolContext* context, const Area& area, uint64_t offset, uint8_t& byte) {
    KorvaneCore* core = context != nullptr ? context->core : nullptr;
    byte = 0;
    if (core == nullptr || core->memory == nullptr) return false;
    uint32_t at = static_cast<uint32_t>(offset);
    switch (area.id) {
        case kLinearArea: return core->cpu != nullptr && core->cpu->PeekLinear(at, &byte);
        case kPhysicalArea: return core->memory->PeekByte(at, &byte);
        case kPortArea:
            // Reading a port is a device access with effects (status bits that
            // clear, FIFOs that advance): no port counts as readable here.
            return false;
        default: {
            MemoryRegion* region = core->memory->FindRegionById(area.region_id);
            if (region == nullptr || at >= region->size) return false;
            uint8_t v = 0;
            uint32_t status = MemoryRegion::ReadByte(region, at, &v);
            if (status != 0 && status != 1) return false;
            byte = v;
            return true;
        }
    }
}

const char* const kFlagNames[] = {"readable", "writable", "executable", "rom",    "mapped",
                                  "mmio",     "video",    "audio",      "overlay"};

}  // namespace

json& McpToolContext::ListMemoryAreas(json& result) {
    json areas = json::array();
    std::vector<int64_t> ids = {0, 1, 2};
    if (core != nullptr && core->memory != nullptr) {
        MemoryRegionInfo info;
        for (int i = 0; i < MemoryBus::kMaxRegions; ++i) {
            if (!core->memory->GetRegionInfo(i, &info)) break;
            ids.push_back(static_cast<int64_t>(info.id) + 2);
        }
    }
    std::vector<int64_t> seen;
    for (int64_t id : ids) {
        bool duplicate = false;
        for (int64_t s : seen) duplicate = duplicate || s == id;
        if (duplicate) continue;
        Area area;
        if (!FindArea(this, id, area) || area.size == 0) continue;
        seen.push_back(id);
        json flags = json::array();
        for (int bit = 0; bit < 9; ++bit) {
            if (area.flags & (1u << bit)) flags.push_back(kFlagNames[bit]);
        }
        json entry =
            json::object({{"id", id}, {"name", area.name}, {"size", area.size}, {"unit_size", 1}, {"flags", flags}});
        if (area.flags & (MemoryRegion::kMapped | MemoryRegion::kOverlay)) {
            entry["physical_base"] = mcp_hex32(area.base);
        }
        if (id <= kPortArea) entry["group"] = "address_space";
        areas.push_back(entry);
    }
    result = json::object({{"areas", areas}, {"count", areas.size()}});
    return result;
}

json& McpToolContext::ReadMemory(json& result, int64_t area_id, const std::string& offset_text, int64_t size) {
    Area area;
    if (!FindArea(this, area_id, area)) return Fail(result, AreaError(area_id));
    uint64_t offset = 0;
    std::string error;
    if (!ParseOffset(this, area, offset_text, offset, error)) return Fail(result, error);
    if (size < 1 || size > 65536) return Fail(result, "size must be 1-65536 bytes");
    if (offset >= area.size) return Fail(result, "offset is outside the memory area");
    uint64_t count = static_cast<uint64_t>(size);
    if (count > area.size - offset) count = area.size - offset;
    std::string data;
    data.reserve(count * 3);
    uint64_t unavailable = 0;
    static const char kHex[] = "0123456789ABCDEF";
    for (uint64_t i = 0; i < count; ++i) {
        if (i != 0) data.push_back(' ');
        uint8_t byte = 0;
        if (PeekAreaByte(this, area, offset + i, byte)) {
            data.push_back(kHex[byte >> 4]);
            data.push_back(kHex[byte & 15]);
        } else {
            data += "??";
            ++unavailable;
        }
    }
    result = json::object({{"area", area_id},
                           {"offset", mcp_hex_for_area_size(area.size, static_cast<uint32_t>(offset))},
                           {"size", count},
                           {"data", data}});
    if (unavailable > 0) {
        result["unavailable_bytes"] = unavailable;
        result["note"] = "?? marks unmapped bytes or bytes that cannot be read without side effects";
    }
    return result;
}

json& McpToolContext::WriteMemory(json& result, int64_t area_id, const std::string& offset_text,
                                  const std::vector<uint8_t>& bytes) {
    Area area;
    if (!FindArea(this, area_id, area)) return Fail(result, AreaError(area_id));
    uint64_t offset = 0;
    std::string error;
    if (!ParseOffset(this, area, offset_text, offset, error)) return Fail(result, error);
    if (area.id == kPortArea) {
        return Fail(result, "The I/O PORTS area is read-only, writes would have side effects");
    }
    if (bytes.empty()) return Fail(result, "bytes is empty");
    if (offset > area.size || bytes.size() > area.size - offset) {
        return Fail(result, "write goes past the end of the memory area");
    }
    const std::string rejected = "Write rejected: the range is read-only, unmapped or unavailable";
    if (core == nullptr || core->memory == nullptr) return Fail(result, rejected);
    uint32_t at = static_cast<uint32_t>(offset);
    uint32_t length = static_cast<uint32_t>(bytes.size());
    bool ok = false;
    if (area.id == kPhysicalArea) {
        ok = core->DebugWriteMemory(at, bytes.data(), length);
    } else if (area.id == kLinearArea) {
        // Every page is translated first so that a write is all or nothing.
        std::vector<uint32_t> physical(length);
        ok = core->cpu != nullptr;
        for (uint32_t i = 0; ok && i < length; ++i) {
            physical[i] = at + i;
            if (core->cpu->cr0 & 0x80000000u) ok = core->cpu->PeekTranslate(at + i, &physical[i]);
        }
        for (uint32_t i = 0; ok && i < length;) {
            uint32_t run = 1;
            while (i + run < length && physical[i + run] == physical[i] + run) ++run;
            ok = core->DebugWriteMemory(physical[i], bytes.data() + i, run);
            i += run;
        }
    } else {
        MemoryRegion* region = core->memory->FindRegionById(area.region_id);
        if (region != nullptr && (region->flags & MemoryRegion::kWritable) && !(region->flags & MemoryRegion::kRom) &&
            at <= region->size && length <= region->size - at) {
            if (region->write_data != nullptr) {
                std::memcpy(region->write_data + at, bytes.data(), length);
                ok = true;
            } else if (region->write8 != nullptr) {
                for (uint32_t i = 0; i < length; ++i) region->write8(region->context, at + i, bytes[i]);
                ok = true;
            }
        }
    }
    if (!ok) return Fail(result, rejected);
    result = json::object({{"success", true},
                           {"area", area_id},
                           {"offset", mcp_hex_for_area_size(area.size, at)},
                           {"bytes_written", bytes.size()}});
    return result;
}

json& McpToolContext::WriteIoPort(json& result, uint32_t port, uint32_t value, int64_t size) {
    if (emu_media_loading != 0 || core == nullptr || !core->powered) {
        return Fail(result, "Emulator is powered off");
    }
    if (size != 8 && size != 16 && size != 32) return Fail(result, "size must be 8, 16 or 32");
    if (static_cast<uint64_t>(port) + static_cast<uint64_t>(size / 8) > 0x10000) {
        return Fail(result, "port must be 0-FFFF and the write must end by FFFF");
    }
    if (size < 32 && (value >> size) != 0) {
        return Fail(result, "value must fit in " + std::to_string(size) + " bits");
    }
    core->WritePort(static_cast<uint16_t>(port), value, static_cast<int>(size));
    result = json::object({{"success", true},
                           {"port", mcp_hex(port, 4)},
                           {"value", mcp_hex(value, static_cast<int>(size / 4))},
                           {"size", size}});
    return result;
}
