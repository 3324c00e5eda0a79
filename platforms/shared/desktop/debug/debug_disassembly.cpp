/*
 * Turns decoded instruction records into what a reader sees: the port or vector found in the raw
 * bytes, operand text with names swapped in, and a filtered symbol list. debug_record_opcode skips
 * the prefixes, and both the port and the vector lookup build on its result. The operand rewriter
 * combines those lookups with the symbol names and the switches in config_debug, and edits the
 * caller's buffer in place.
 */
#include "debug/debug_disassembly.h"

#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/disassembler.h"
#include "debug/debug_symbols.h"
#include "debug/debug_cpu.h"
#include "front/config.h"
#include "trace/trace_format.h"

std::vector<DebugIoPortName> debug_io_port_names() {
    std::vector<DebugIoPortName> rows;
    const size_t count = TracePortNameCount();
    rows.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t port = TracePortAt(i);
        rows.push_back({port, TracePortName(port), TracePortDescription(port)});
    }
    return rows;
}

// An empty string from TracePortName marks a port without a name. A null out asks only whether a
// name exists; on false, out is left as it was.
bool debug_io_port_find(uint16_t port, DebugIoPortName* out) {
    const char* name = TracePortName(port);
    if (name[0] == '\0') return false;
    if (out != nullptr) *out = {port, name, TracePortDescription(port)};
    return true;
}

// Skips segment overrides, 66h, 67h, LOCK and the repeat prefixes, so 66 ED gives EDh. A two-byte
// opcode gives its 0Fh escape byte. The scan ends at 15 bytes, the longest x86 instruction.
int debug_record_opcode(const DisasmRecord& r) {
    for (int i = 0; i < r.length && i < 15; ++i) {
        const uint8_t b = r.bytes[i];
        if (b != 0x26 && b != 0x2E && b != 0x36 && b != 0x3E && b != 0x64 && b != 0x65 && b != 0x66 && b != 0x67 &&
            b != 0xF0 && b != 0xF2 && b != 0xF3)
            return b;
    }
    return -1;
}

int debug_record_port(const DisasmRecord& r, bool* immediate) {
    if (immediate != nullptr) *immediate = false;
    const int opcode = debug_record_opcode(r);
    if (opcode >= 0xE4 && opcode <= 0xE7 && r.length >= 2) {
        if (immediate != nullptr) *immediate = true;
        // The immediate is the last byte whatever prefixes come first: 66 E5 60 has length 3 and
        // gives port 60h.
        return r.bytes[r.length - 1];
    }
    if ((opcode >= 0xEC && opcode <= 0xEF) || (opcode >= 0x6C && opcode <= 0x6F)) return kDebugPortThroughDx;
    return kDebugPortNone;
}

int debug_record_vector(const DisasmRecord& r) {
    switch (debug_record_opcode(r)) {
        case 0xCC: return 3;
        case 0xCE: return 4;
        case 0xF1: return 1;
        case 0xCD: return r.length >= 2 ? r.bytes[r.length - 1] : -1;
        default: return -1;
    }
}

namespace {

// Replaces the first "0x%02X" of `value` in the operands by `name`.
bool ReplaceNumber(char* operands, unsigned value, const char* name) {
    char number[8];
    std::snprintf(number, sizeof number, "0x%02X", value);
    char* at = std::strstr(operands, number);
    if (at == nullptr) return false;
    char rewritten[128];
    std::snprintf(rewritten, sizeof rewritten, "%.*s%s%s", int(at - operands), operands, name,
                  at + std::strlen(number));
    // The whole array is copied back, not just the text, so operands must have room for 128 bytes
    // however short its string is.
    std::memcpy(operands, rewritten, sizeof rewritten);
    return true;
}

// A user symbol wins over the cached label, which counts only while DisAutoSymbols is on. Null
// leaves the number in the operands.
const char* TargetName(const Cpu& cpu, uint32_t linear) {
    if (const char* user = debug_symbols_find_user(linear)) return user;
    if (!config_debug.DisAutoSymbols) return nullptr;
    const DisasmRecord* r = Disassembler::FindRecord(cpu, linear);
    return r != nullptr && r->label[0] ? r->label : nullptr;
}

}  // namespace

void gui_debug_disassembler_operand_text(const Cpu& cpu, const DisasmRecord& record, char* operands,
                                         DebugOperandInfo* info) {
    DebugOperandInfo local;
    DebugOperandInfo& out = info != nullptr ? *info : local;
    // Cleared first because the branches below set fields only where they apply; a reused info
    // would otherwise keep values from another record.
    out = DebugOperandInfo();
    if (config_debug.DisReplaceSymbols && record.is_branch && record.has_target) {
        if (const char* name = TargetName(cpu, record.target_linear)) {
            const char* space = std::strchr(operands, ' ');
            const size_t first = space != nullptr ? size_t(space - operands) : 0;
            const char* distance = "";
            // The distance word survives the rewrite: in "SHORT 0x1234" the space is at index 5,
            // so "SHORT " goes in front of the name. Any other text is replaced as a whole.
            if (space != nullptr && (!std::strncmp(operands, "FAR ", 4) || !std::strncmp(operands, "NEAR ", 5) ||
                                     !std::strncmp(operands, "SHORT ", 6)))
                distance = first == 3 ? "FAR " : first == 4 ? "NEAR " : "SHORT ";
            char rewritten[128];
            std::snprintf(rewritten, sizeof rewritten, "%s%.63s", distance, name);
            std::memcpy(operands, rewritten, sizeof rewritten);
            out.substituted = true;
        }
    }
    bool immediate = false;
    int port = debug_record_port(record, &immediate);
    if (port == kDebugPortThroughDx) {
        // regs[2] is EDX. Its present value tells the port only for the instruction about to run;
        // for other records port stays kDebugPortThroughDx.
        if (record.linear == cpu.seg[SEG_CS].base + cpu.eip) port = int(cpu.regs[2] & 0xFFFF);
    }
    out.port = port;
    DebugIoPortName named;
    if (immediate && config_debug.DisReplaceLabels && debug_io_port_find(uint16_t(port), &named)) {
        std::snprintf(out.highlight, sizeof out.highlight, "%s", named.name);
        ReplaceNumber(operands, unsigned(port), named.name);
    }
    out.vector = debug_record_vector(record);
    if (out.vector >= 0) {
        char description[64];
        debug_vector_name(uint8_t(out.vector), out.vector_name, description, true, kDebugVectorSoftware);
        // Only opcode CDh carries its vector as an operand number. INT3, INTO and INT1 still get
        // vector_name, but their operands and highlight stay unchanged.
        if (config_debug.DisReplaceLabels && std::strcmp(out.vector_name, "INT") != 0 &&
            debug_record_opcode(record) == 0xCD) {
            ReplaceNumber(operands, unsigned(out.vector), out.vector_name);
            std::snprintf(out.highlight, sizeof out.highlight, "%s", out.vector_name);
        }
    }
}

bool debug_name_matches(const char* name, const char* filter) {
    if (filter == nullptr || filter[0] == '\0') return true;
    if (name == nullptr) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    const size_t n = std::strlen(name), m = std::strlen(filter);
    // Adding m to i, rather than taking m from n, keeps the unsigned sizes from wrapping when the
    // filter is longer than the name. The filter "char" matches "PutChar" at i = 3.
    for (size_t i = 0; i + m <= n; ++i) {
        size_t j = 0;
        while (j < m && lower(name[i + j]) == lower(filter[j])) ++j;
        if (j == m) return true;
    }
    return false;
}

void debug_symbols_list(const Cpu* cpu, const char* filter, bool auto_symbols, std::vector<SymbolListEntry>* out) {
    out->clear();
    const SymbolTable& user = debug_symbols_user();
    for (const auto& [address, name] : user)
        if (debug_name_matches(name.c_str(), filter)) out->push_back({address, name, true});
    if (!auto_symbols || cpu == nullptr) return;
    for (const auto& [linear, record] : Disassembler::Store(*cpu).records) {
        // A user symbol hides the automatic label at its address, so no address is listed under
        // both.
        if (record.label[0] == '\0' || user.count(linear) != 0) continue;
        if (debug_name_matches(record.label, filter)) out->push_back({linear, record.label, false});
    }
}
