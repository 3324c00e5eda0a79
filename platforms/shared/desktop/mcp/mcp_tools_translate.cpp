// translate_address: an address followed through segmentation, paging, the
// A20 gate and the memory map, the way the processor would reach it.
#include "cpu/address_translation.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_address.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"

using nlohmann::json;

namespace {

// Four bytes of physical memory, little-endian, read without side effects;
// unreadable bytes count as 0.
uint32_t PeekPhysical32(KorvaneCore* core, uint32_t address) {
    // For example, bytes 67 30 12 00 in ascending addresses give 0x00123067.
    uint32_t value = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint8_t byte = 0;
        if (!core->PeekPhysical(address + i, &byte)) byte = 0;
        // Widened before the shift, since a plain byte would be promoted to signed int and the
        // fourth one can reach the sign bit.
        value |= uint32_t(byte) << (8 * i);
    }
    return value;
}

}  // namespace

json& McpToolContext::TranslateAddress(json& result, const std::string& address) {
    const CpuArchState* cpu = core != nullptr ? core->CpuStateView() : nullptr;
    if (cpu == nullptr) {
        result = json::object({{"error", "Core not initialized"}});
        return result;
    }
    McpParsedAddress parsed;
    std::string error;
    if (!mcp_parse_address(this, address, parsed, error)) {
        result = json::object({{"error", error}});
        return result;
    }
    // Indexed by the processor's own segment register encoding, so the order is fixed.
    static const char* const kRegisters[] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    result = json::object();
    if (parsed.segmented) {
        result["logical"] = mcp_hex(parsed.selector, 4) + ":" + mcp_hex32(parsed.offset);
        // A segmented address may come with a register number outside the table; then the logical
        // form is still reported, without a register name.
        if (parsed.segment_register >= 0 && parsed.segment_register < 6)
            result["segment_register"] = kRegisters[parsed.segment_register];
    }
    // CR0 bit 31 is the paging enable.
    const bool paging = (cpu->cr0 & 0x80000000u) != 0;
    result["linear"] = mcp_hex32(parsed.linear);
    result["paging"] = paging;
    AddressTranslation t;
    // The outcome is held back until the table entries are written, so a failed walk still shows
    // the entries it reached.
    const bool ok = core->ResolveLinearAddress(parsed.linear, &t);
    uint32_t pde = 0;
    uint32_t pte = 0;
    if (paging) {
        // The linear address splits 10/10/12: 0x00403025 has directory index 1, table index 3 and
        // page offset 0x025.
        result["pde_index"] = parsed.linear >> 22;
        result["pte_index"] = (parsed.linear >> 12) & 0x3FF;
        // A zero entry address leaves its keys out of the answer and the entry value at 0.
        if (t.pde_address != 0) {
            pde = PeekPhysical32(core, t.pde_address);
            result["pde_address"] = mcp_hex32(t.pde_address);
            result["pde"] = mcp_hex32(pde);
        }
        if (t.pte_address != 0) {
            pte = PeekPhysical32(core, t.pte_address);
            result["pte_address"] = mcp_hex32(t.pte_address);
            result["pte"] = mcp_hex32(pte);
        }
    }
    // The failure is added to the answer, which keeps the linear address and any entries found so
    // far.
    if (!ok) {
        result["success"] = false;
        result["reason"] = t.message[0] != '\0' ? t.message : "Bus address is unmapped";
        return result;
    }
    if (paging) {
        // User and writable need the bit in both levels, while accessed and dirty are taken from
        // the table entry alone. With a directory entry of 0x27 and a table entry of 0x65, the
        // page is user, read-only, accessed and dirty. Present is constant because a failed
        // translation has already returned.
        result["flags"] = json::object({{"present", true},
                                        {"user", (pde & pte & 4u) != 0},
                                        {"writable", (pde & pte & 2u) != 0},
                                        {"accessed", (pte & 0x20u) != 0},
                                        {"dirty", (pte & 0x40u) != 0}});
    }
    result["success"] = true;
    result["physical"] = mcp_hex32(t.physical);
    result["bus"] = mcp_hex32(t.bus_address);
    result["region"] = t.region_name;
    result["region_offset"] = mcp_hex32(t.region_offset);
    return result;
}
