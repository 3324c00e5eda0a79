// Handlers of the processor tools that go through the debugger's register
// and descriptor services: register writes, descriptor tables and paging.
#include <cstring>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_service.h"
#include "debug/debug_cpu.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"

using nlohmann::json;

namespace {

// Replaces the whole result, so nothing a handler had already stored survives next to the error.
// Returning the same reference lets a handler fail and leave in one statement.
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

const char kInvalidRegister[] =
    "Invalid register name or value, use EAX-EDI, EIP, EFLAGS, CR0, CR2, CR3, CR4 (Pentium), DR0-DR7, TR3-TR5 (486), "
    "TR6, TR7, CS-GS, LDTR, TR, GDTR_BASE, GDTR_LIMIT, IDTR_BASE or IDTR_LIMIT (limits are 16-bit)";

}  // namespace

// Success means the register service accepted the write. The reply echoes the requested value and
// does not read the register back, so it cannot show whether the CPU kept each bit.
json& McpToolContext::WriteI386Register(json& result, const std::string& name, uint32_t value) {
    if (core == nullptr || core->CpuView() == nullptr) return Fail(result, "Core not initialized");
    std::string message;
    // The service fills message only for the caller's use on a refusal; an invalid name or value
    // gets the fixed list of accepted registers instead.
    switch (debug_write_register(core, debug_register_by_name(name), value, &message)) {
        case DebugRegisterStatus::kOk: break;
        case DebugRegisterStatus::kInvalid: return Fail(result, kInvalidRegister);
        case DebugRegisterStatus::kRefused: return Fail(result, message);
    }
    std::string upper = name;
    // Plain ASCII arithmetic keeps the echoed name independent of the locale: "eax" becomes "EAX",
    // and digits or underscores pass through unchanged.
    for (char& ch : upper) {
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    }
    result = json::object({{"success", true}, {"register", upper}, {"value", mcp_hex32(value)}});
    return result;
}

// Returns one window of a descriptor table, beginning at start, with the table's base and limit.
// Three entry shapes are possible: real-mode vectors, gates, and segment descriptors with a base
// and limit of their own.
json& McpToolContext::GetI386Descriptors(json& result, const std::string& table_name, int64_t start, int64_t count) {
    // The match is exact and lower case, so "GDT" is rejected. The -1 marks no match, which relies
    // on the table constants not being negative.
    int table = -1;
    if (table_name == "gdt") table = kDebugTableGdt;
    if (table_name == "ldt") table = kDebugTableLdt;
    if (table_name == "idt") table = kDebugTableIdt;
    if (table < 0) return Fail(result, "table must be gdt, ldt or idt");
    const CpuArchState* cpu = core != nullptr ? core->CpuStateView() : nullptr;
    if (cpu == nullptr) return Fail(result, "Core not initialized");
    const uint32_t n = debug_descriptor_table_count(table);
    const bool ivt = table == kDebugTableIdt && debug_is_real_mode();
    // A negative start reads from entry 0. The index stays 64 bits wide, so a huge start lies past
    // the end and yields an empty list rather than wrapping round to a low entry.
    const uint64_t first = start > 0 ? static_cast<uint64_t>(start) : 0;
    // The window is held to 1-256 entries: a count of 0 gives one entry and 1000 gives 256.
    // Unreadable entries are listed too and use up the window.
    const int64_t wanted = count < 1 ? 1 : (count > 256 ? 256 : count);
    json entries = json::array();
    for (uint64_t i = first; i < n && static_cast<int64_t>(entries.size()) < wanted; ++i) {
        json e = json::object({{"index", i}});
        if (table == kDebugTableIdt) {
            char short_name[16], description[64];
            debug_vector_name(static_cast<uint8_t>(i), short_name, description, true, kDebugVectorAny);
            e["vector_name"] = short_name;
            e["vector_description"] = description;
        } else {
            // A selector is the index times 8, with bit 2 set for the LDT and the privilege bits
            // left at 0. Index 3 gives 0018 in the GDT and 001C in the LDT.
            e["selector"] = mcp_hex(static_cast<uint32_t>(i * 8 + (table == kDebugTableLdt ? 4 : 0)), 4);
        }
        DescriptorInfo d;
        // An unreadable entry keeps its place with available set to false, so one bad slot does
        // not end the listing.
        if (!debug_read_descriptor(table, static_cast<uint32_t>(i), &d)) {
            e["available"] = false;
            entries.push_back(e);
            continue;
        }
        // Real-mode vectors are bare segment:offset pairs without type, privilege or present bits,
        // so the entry ends here before any descriptor field is decoded.
        if (ivt) {
            e["target"] = mcp_hex(d.selector, 4) + ":" + mcp_hex(d.offset, 4);
            e["linear"] = mcp_hex32(d.base);
            if (const char* symbol = mcp_symbol_at(d.base)) e["symbol"] = symbol;
            entries.push_back(e);
            continue;
        }
        char type[32], flags[16];
        d.TypeName(type, sizeof type);
        d.FlagText(flags);
        e["raw"] = mcp_hex32(d.raw_high) + mcp_hex32(d.raw_low);
        // An all-zero descriptor is shown as NULL whatever name its type bits would give.
        e["type"] = (d.raw_low == 0 && d.raw_high == 0) ? "NULL" : type;
        e["dpl"] = d.dpl;
        e["present"] = d.present != 0;
        e["flags"] = flags;
        if (d.gate) {
            e["target"] = mcp_hex(d.selector, 4) + ":" + mcp_hex32(d.offset);
            uint32_t base = 0, limit = 0;
            // A task gate names a TSS, not code: it has no linear target.
            if (d.type != 5 && debug_selector_base(d.selector, &base, &limit, nullptr)) {
                // The gate's offset is relative to its target segment, so the segment base is
                // added before the symbol lookup. If the selector cannot be resolved, both fields
                // are left out.
                e["target_linear"] = mcp_hex32(d.offset + base);
                if (const char* symbol = mcp_symbol_at(d.offset + base)) e["symbol"] = symbol;
            }
        } else {
            e["base"] = mcp_hex32(d.base);
            e["limit"] = mcp_hex32(d.limit);
        }
        entries.push_back(e);
    }
    // Starts with the GDT registers and overrides them for the other two tables. The LDT has no
    // plain base register here, so its values come from the state held with LDTR.
    uint32_t base = cpu->gdtr_base, limit = cpu->gdtr_limit;
    if (table == kDebugTableLdt) {
        base = cpu->ldtr.base;
        limit = cpu->ldtr.limit;
    } else if (table == kDebugTableIdt) {
        base = cpu->idtr_base;
        limit = cpu->idtr_limit;
    }
    // The entry_count field is the size of the whole table, not of the returned window, so a
    // caller can tell whether to ask again with a higher start.
    result = json::object({{"table", table_name},
                           {"format", ivt ? "real_mode_ivt" : "descriptors"},
                           {"base", mcp_hex32(base)},
                           {"limit", mcp_hex32(limit)},
                           {"entry_count", n},
                           {"entries", entries}});
    return result;
}

namespace {

// The present entries of a 1024-entry page directory or page table.
std::vector<std::pair<uint32_t, uint32_t>> mcp_present_page_entries(uint32_t base) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t i = 0; i < 1024; ++i) {
        uint32_t entry = 0;
        // Bit 0 is the present bit, and a failed read counts as not present. The index is kept
        // with each entry because skipped slots leave gaps.
        if (debug_read_page_entry(base, i, &entry) && (entry & 1)) out.emplace_back(i, entry);
    }
    return out;
}

std::string FlagsOf(uint32_t entry) {
    char text[16];
    debug_page_flags_text(entry, text);
    return text;
}

}  // namespace

// A negative index lists the present directory entries; 0-1023 opens the page table behind that
// one entry.
json& McpToolContext::GetPageDirectory(json& result, int64_t index) {
    const CpuArchState* cpu = core != nullptr ? core->CpuStateView() : nullptr;
    if (cpu == nullptr) return Fail(result, "Core not initialized");
    // Paging being off is a normal answer with a note, not an error, and no table is read because
    // CR3 need not point at one.
    if (!(cpu->cr0 & CR0_PG)) {
        result = json::object({{"paging", false},
                               {"cr3", mcp_hex32(cpu->cr3)},
                               {"note", "Paging is off: linear addresses are physical"}});
        return result;
    }
    // The low 12 bits of CR3 are not part of the directory address: 00012018 gives 00012000.
    const uint32_t directory = cpu->cr3 & 0xFFFFF000u;
    if (index < 0) {
        json list = json::array();
        for (const auto& [i, entry] : mcp_present_page_entries(directory)) {
            // Each directory entry covers 4 MB of linear space, so entry 3 starts at 00C00000.
            list.push_back(json::object({{"index", mcp_hex(i, 3)},
                                         {"linear_start", mcp_hex32(i << 22)},
                                         {"pde", mcp_hex32(entry)},
                                         {"table", mcp_hex32(entry & 0xFFFFF000u)},
                                         {"flags", FlagsOf(entry)}}));
        }
        result = json::object(
            {{"paging", true}, {"cr3", mcp_hex32(cpu->cr3)}, {"cr2", mcp_hex32(cpu->cr2)}, {"present_entries", list}});
        return result;
    }
    // Checked while the index is still 64 bits wide; after narrowing, 4294967296 would pass as
    // entry 0.
    if (index > 1023) return Fail(result, "index must be 0-1023 (3FF)");
    const uint32_t di = static_cast<uint32_t>(index);
    uint32_t pde = 0;
    if (!debug_read_page_entry(directory, di, &pde) || !(pde & 1))
        return Fail(result, "Page-directory entry " + mcp_hex(di, 3) + " is not present");
    json pages = json::array();
    for (const auto& [j, entry] : mcp_present_page_entries(pde)) {
        pages.push_back(json::object({{"index", mcp_hex(j, 3)},
                                      {"linear", mcp_hex32(((di << 10) | j) << 12)},
                                      {"physical", mcp_hex32(entry & 0xFFFFF000u)},
                                      {"flags", FlagsOf(entry)}}));
    }
    result = json::object({{"paging", true},
                           {"index", mcp_hex(di, 3)},
                           {"pde", mcp_hex32(pde)},
                           {"table", mcp_hex32(pde & 0xFFFFF000u)},
                           {"pde_flags", FlagsOf(pde)},
                           {"present_pages", pages}});
    return result;
}
