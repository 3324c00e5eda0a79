/*
 * Turns the address text that tools pass in into a linear address, and holds the replaceable
 * reader that looks up the base of a selector. The context overload of mcp_parse_address copies
 * mode, selectors and cached bases from the machine, adds the current reader and leaves the
 * parsing to the other overload. That one needs no machine, only the values it is given. The
 * reader is a single static, so replacing it changes each later parse that goes through a context.
 */
#include "mcp/mcp_address.h"

#include <cstdio>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_cpu.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "base/string_util.h"

namespace {

// The debugger's side-effect-free read of the GDT or LDT entry the selector
// names (by its table bit).
McpDescriptorRead ReadDebuggerDescriptor(uint16_t selector, uint32_t& base) {
    DescriptorInfo info;
    // Bit 2 of a selector picks the LDT and the low two bits are the requested privilege, so the
    // index starts at bit 3: 001F names LDT entry 3.
    const int table = (selector & 4) ? kDebugTableLdt : kDebugTableGdt;
    if (!debug_read_descriptor(table, selector >> 3, &info)) return McpDescriptorRead::kUnreadable;
    if (!info.present || info.system) return McpDescriptorRead::kNotCodeOrData;
    base = info.base;
    return McpDescriptorRead::kOk;
}

// The static is built at first use, so it is ready however early a reader is installed. It is
// returned by reference because the setter assigns through it.
std::function<McpDescriptorRead(uint16_t, uint32_t&)>& DescriptorReader() {
    static std::function<McpDescriptorRead(uint16_t, uint32_t&)> reader = ReadDebuggerDescriptor;
    return reader;
}

std::string Trim(const std::string& text) {
    size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = text.find_last_not_of(" \t");
    return text.substr(b, e - b + 1);
}

// One hex number: "$" or "0x" in front, or "h" behind; at most 8 digits
// after leading zeros.
bool ParseNumber(const std::string& part, uint32_t& value) {
    std::string t = Trim(part);
    if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t.erase(0, 2);
    } else if (!t.empty() && t[0] == '$') {
        t.erase(0, 1);
    } else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) {
        t.pop_back();
    }
    // Parsed into a local, so `value` keeps its old content when the digits are refused.
    uint32_t parsed = 0;
    if (!ParseHex32(t.data(), t.size(), parsed)) return false;
    value = parsed;
    return true;
}

// The position in the table is the index into `selectors`, `bases` and the processor's `seg`
// array, so the order must stay the same in all of them.
int SegmentRegisterIndex(const std::string& part) {
    static const char* kNames[] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    std::string upper = ToUpperAscii(Trim(part));
    for (int i = 0; i < 6; ++i) {
        if (upper == kNames[i]) return i;
    }
    return -1;
}

// `format` must hold exactly one conversion, and one that takes an int; text beyond 95 characters
// is cut off.
std::string SelectorText(const char* format, uint16_t selector) {
    char text[96];
    std::snprintf(text, sizeof(text), format, selector);
    return text;
}

}  // namespace

void mcp_set_descriptor_reader(std::function<McpDescriptorRead(uint16_t selector, uint32_t& base)> reader) {
    DescriptorReader() = std::move(reader);
}

bool mcp_parse_address(const McpAddressCpu& cpu, const std::string& text, McpParsedAddress& out, std::string& error) {
    out = McpParsedAddress();
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        uint32_t linear = 0;
        if (!ParseNumber(text, linear)) {
            error = "Invalid address '" + text + "'. Use a linear hex address, SR:offset or SSSS:offset";
            return false;
        }
        out.linear = linear;
        return true;
    }
    std::string prefix = text.substr(0, colon);
    int reg = SegmentRegisterIndex(prefix);
    uint32_t selector = 0;
    // A segment that is no register name must be hex and fit 16 bits, so 12345:0 is refused here
    // and not cut to 2345.
    if (reg < 0 && (!ParseNumber(prefix, selector) || selector > 0xFFFF)) {
        error = "Invalid segment in '" + text + "'";
        return false;
    }
    uint32_t offset = 0;
    if (!ParseNumber(text.substr(colon + 1), offset)) {
        error = "Invalid offset in '" + text + "'";
        return false;
    }
    out.segmented = 1;
    out.offset = offset;
    if (reg >= 0) {
        out.segment_register = reg;
        out.selector = cpu.selectors[reg];
        // The sum wraps at 32 bits, as linear addresses do: base FFFFFFF0 plus offset 20 gives
        // 00000010.
        out.linear = cpu.bases[reg] + offset;
        return true;
    }
    out.selector = static_cast<uint16_t>(selector);
    if (!cpu.protected_mode) {
        // B800:0010 gives B8000 + 10 = B8010.
        out.linear = selector * 16u + offset;
        return true;
    }
    // Selectors 0 to 3 differ only in privilege bits and all name GDT entry 0, the null
    // descriptor. Selector 4 has the table bit set and passes.
    if ((selector & ~3u) == 0) {
        error = "Null selector";
        return false;
    }
    uint32_t base = 0;
    McpDescriptorRead read =
        cpu.read_descriptor ? cpu.read_descriptor(out.selector, base) : McpDescriptorRead::kUnreadable;
    if (read == McpDescriptorRead::kUnreadable) {
        error = SelectorText("Selector %04X is outside the descriptor table or unreadable", out.selector);
        return false;
    }
    if (read == McpDescriptorRead::kNotCodeOrData) {
        error = SelectorText("Selector %04X is not a present code or data segment", out.selector);
        return false;
    }
    out.linear = base + offset;
    return true;
}

bool mcp_parse_address(McpToolContext* context, const std::string& text, McpParsedAddress& out, std::string& error) {
    McpAddressCpu view;
    const CpuArchState* cpu = context != nullptr && context->core != nullptr ? context->core->CpuStateView() : nullptr;
    if (cpu != nullptr) {
        // CR0 bit 0 turns protected mode on and EFLAGS bit 17 is virtual-8086 mode, where segments
        // are again paragraphs. Without a processor the view keeps its defaults, so a numeric
        // segment is taken as real mode.
        view.protected_mode = (cpu->cr0 & 1u) != 0 && (cpu->eflags & 0x20000u) == 0;
        for (int i = 0; i < 6; ++i) {
            view.selectors[i] = cpu->seg[i].selector;
            view.bases[i] = cpu->seg[i].base;
        }
    }
    view.read_descriptor = DescriptorReader();
    return mcp_parse_address(view, text, out, error);
}

// Gives 0 when there is no processor, which a caller can't tell from a real address 0.
uint32_t mcp_current_linear_pc(McpToolContext* context) {
    if (context == nullptr || context->core == nullptr || context->core->CpuView() == nullptr) {
        return 0;
    }
    const CpuArchState* cpu = context->core->CpuStateView();
    return cpu->seg[1].base + cpu->eip;
}
