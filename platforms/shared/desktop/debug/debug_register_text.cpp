/*
 * Converts between the debugger's typed or shown text and the CPU's registers, descriptors, FPU
 * state and page walks. The parsing helpers check a whole field before they write a result, and
 * the apply functions change a register file the caller passes in. Address translation parses an
 * expression against a snapshot of the registers, then asks the core to resolve the linear
 * address. Several text functions take no buffer size, so the caller must provide room for their
 * longest result.
 */
#include "debug/debug_register_text.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "cpu/address_translation.h"
#include "base/string_util.h"
#include "cpu/cpu_register_file.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Leading zeros skipped while more than one character is left, then at most
// `digits` hex digits.
bool ParseHexField(const char* text, size_t length, size_t digits, uint32_t* out) {
    if (text == nullptr || length == 0) return false;
    size_t at = 0;
    while (length - at > 1 && text[at] == '0') ++at;
    // The limit is on significant digits, not typed ones: with two digits allowed, "0001F" is
    // accepted as 1Fh and "100" is refused. "000" keeps its last zero and reads as 0.
    if (length - at > digits) return false;
    uint32_t value = 0;
    for (; at < length; ++at) {
        const int d = HexDigit(text[at]);
        if (d < 0) return false;
        value = (value << 4) | uint32_t(d);
    }
    *out = value;
    return true;
}

CpuSegment* SegmentOf(CpuRegisterFile& r, uint16_t id, uint16_t first) {
    // The subtraction is signed, so an id below the group gives a negative index and is refused
    // like one past its sixth register. Each group of ids must be consecutive and in the order of
    // r.seg.
    const int index = int(id) - int(first);
    return index >= 0 && index < 6 ? &r.seg[index] : nullptr;
}

}  // namespace

bool gui_debug_parse_hex8(const char* text, size_t length, uint8_t* out) {
    uint32_t value = 0;
    if (!ParseHexField(text, length, 2, &value)) return false;
    *out = uint8_t(value);
    return true;
}

bool debug_parse_hex16(const char* text, size_t length, uint16_t* out) {
    uint32_t value = 0;
    if (!ParseHexField(text, length, 4, &value)) return false;
    *out = uint16_t(value);
    return true;
}

// Writes the highest byte first, with a blank between nibbles and between bytes: A5h as one byte
// is "1010 0101". Four bytes need 40 characters with the terminator; other byte counts are clamped
// to 1..4.
void debug_bits_text(uint32_t value, int bytes, char* text) {
    if (bytes < 1) bytes = 1;
    if (bytes > 4) bytes = 4;
    char* p = text;
    for (int b = bytes - 1; b >= 0; --b) {
        const uint8_t byte = uint8_t(value >> (b * 8));
        for (int bit = 7; bit >= 0; --bit) {
            *p++ = (byte >> bit) & 1 ? '1' : '0';
            if (bit == 4) *p++ = ' ';
        }
        if (b > 0) *p++ = ' ';
    }
    *p = 0;
}

// Highest byte first, so 41424300h reads "ABC."; the buffer needs five characters.
void debug_register_ascii(uint32_t value, char* text) {
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = uint8_t(value >> ((3 - i) * 8));
        text[i] = c >= 0x20 && c <= 0x7E ? char(c) : '.';
    }
    text[4] = 0;
}

void debug_segment_attributes_text(uint16_t a, char* text) {
    // The text is 14 characters in fixed columns, which fits the 16 with its terminator. A
    // present, readable, accessed 32-bit code segment with page granularity reads "P XR- 32
    // G-A--".
    std::snprintf(text, 16, "%c %c%c%c %s %c%c%c%c%c", (a & SEGA_PRESENT) ? 'P' : '-', (a & SEGA_CODE) ? 'X' : 'D',
                  (a & SEGA_READABLE) ? 'R' : '-', (a & SEGA_WRITABLE) ? 'W' : '-', (a & SEGA_BIG) ? "32" : "16",
                  (a & SEGA_GRANULAR) ? 'G' : '-', (a & SEGA_CONFORMING) ? 'C' : '-', (a & SEGA_ACCESSED) ? 'A' : '-',
                  (a & SEGA_SYSTEM) ? 'S' : '-', (a & SEGA_EXPAND_DOWN) ? 'E' : '-');
}

bool debug_apply_segment_byte(CpuRegisterFile& r, uint16_t id, uint8_t value) {
    CpuSegment* segment = nullptr;
    bool dpl_only = false;
    if ((segment = SegmentOf(r, id, kDebugRegSegmentDpl)) != nullptr) {
        // The condition itself has set the segment, so the empty branch just goes on to the
        // access-byte code below.
        dpl_only = true;
    } else if ((segment = SegmentOf(r, id, kDebugRegSegmentAccess)) != nullptr) {
    } else if (id == kDebugRegLdtrDpl || id == kDebugRegTrDpl) {
        segment = id == kDebugRegLdtrDpl ? &r.ldtr : &r.tr;
        dpl_only = true;
    } else if (id == kDebugRegLdtrAccess || id == kDebugRegTrAccess) {
        segment = id == kDebugRegLdtrAccess ? &r.ldtr : &r.tr;
    } else {
        return false;
    }
    if (dpl_only) {
        // The privilege level is kept apart from the attributes, so this edit leaves them alone.
        segment->dpl = value & 3;
        return true;
    }
    // Only the byte's own fields change; size and granularity stay those of
    // the descriptor the cache was loaded from.
    DescriptorInfo info;
    info.type = value & 0xF;
    info.present = (value >> 7) & 1;
    // The descriptor bit is inverted: set means code or data, clear means system. F3h is thus a
    // present, accessed, writable data segment with DPL 3.
    info.system = (value & 0x10) == 0;
    info.big = (segment->attributes & SEGA_BIG) != 0;
    info.granular = (segment->attributes & SEGA_GRANULAR) != 0;
    segment->attributes = info.AccessByte();
    segment->dpl = (value >> 5) & 3;
    return true;
}

// Changes the cached base or limit of one of the six segment registers and leaves the selector as
// it is. Any other id returns false with nothing changed.
bool debug_apply_segment_dword(CpuRegisterFile& r, uint16_t id, uint32_t value) {
    if (CpuSegment* s = SegmentOf(r, id, kDebugRegSegmentBase)) {
        s->base = value;
        return true;
    }
    if (CpuSegment* s = SegmentOf(r, id, kDebugRegSegmentLimit)) {
        s->limit = value;
        return true;
    }
    return false;
}

// Bits 11-13 of the status word are the top of the stack, and the sum wraps at eight: with status
// 3000h the top is 6, so ST(3) is physical register 1.
int debug_fpu_physical_register(int st, uint16_t status_word) { return (st + ((status_word >> 11) & 7)) & 7; }

void debug_fpu_opcode_text(uint16_t last_opcode, char* text) {
    // The stored opcode has 11 bits, without the five that D8h to DFh share; those are put back
    // here, so 1C1h reads "D9 C1".
    std::snprintf(text, 8, "%02X %02X", 0xD8 | ((last_opcode >> 8) & 7), last_opcode & 0xFF);
}

const char* debug_fpu_tag_name(int tag) {
    static const char* const kNames[] = {"VALID", "ZERO", "SPECIAL", "EMPTY"};
    return kNames[tag & 3];
}

const char* debug_fpu_fitted_name(uint32_t cpu_kind, bool fitted) {
    if (!fitted) return "NONE";
    // Must come before the table access, which an unknown kind would take out of bounds.
    if (cpu_kind >= uint32_t(kCpuKindCount)) return "Integrated";
    const CpuKind& k = kCpuKinds[cpu_kind];
    if (k.fpu_on_chip || k.family >= 5) return "Integrated";
    return k.family == 4 ? "487SX" : "80387";
}

// Bits 1 and 2, write and user access, hold only if both levels grant them, as do bits 8 and up;
// the other low bits are the table entry's own. With pte 67h and pde 25h the mask is FDh and the
// result 65h, no longer writable.
uint32_t debug_page_effective_flags(uint32_t pde, uint32_t pte) { return pte & (pde | 0xF9u); }

namespace {

int SegmentIndexByName(const char* text, size_t length) {
    static const char* const kNames[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    if (length != 2) return -1;
    for (int i = 0; i < 6; ++i)
        if (std::toupper(uint8_t(text[0])) == kNames[i][0] && std::toupper(uint8_t(text[1])) == kNames[i][1]) return i;
    return -1;
}

// The linear address of a typed expression.
bool ParseLinear(const char* text, const CpuRegisterFile& r, uint32_t* linear, char* error) {
    std::string s = TrimBlanks(text);
    const size_t colon = s.find(':');
    uint32_t offset = 0;
    if (colon == std::string::npos) {
        if (s.empty() || !ParseHex32(s.data(), s.size(), offset)) return false;
        // Holds the text to bare hex digits, whatever other notation ParseHex32 may take.
        for (char c : s)
            if (HexDigit(c) < 0) return false;
        *linear = offset;
        return true;
    }
    const std::string left = TrimBlanks(s.substr(0, colon));
    const std::string right = TrimBlanks(s.substr(colon + 1));
    if (right.empty() || !ParseHex32(right.data(), right.size(), offset)) return false;
    for (char c : right)
        if (HexDigit(c) < 0) return false;
    // Names are tried before numbers without ambiguity, because each ends in S, which is no hex
    // digit.
    const int index = SegmentIndexByName(left.data(), left.size());
    if (index >= 0) {
        *linear = r.seg[index].base + offset;
        return true;
    }
    uint16_t selector = 0;
    if (!debug_parse_hex16(left.data(), left.size(), &selector)) return false;
    // Outside protected mode the selector is a paragraph number: F000:FFF0 gives FFFF0h. The sum
    // is not cut at 1 MB, so FFFF:0010 gives 100000h.
    if (r.mode != CPU_MODE_PROTECTED) {
        *linear = (uint32_t(selector) << 4) + offset;
        return true;
    }
    uint32_t base = 0, limit = 0;
    if (!debug_selector_base(selector, &base, &limit, error)) return false;
    *linear = base + offset;
    return true;
}

}  // namespace

bool debug_translate_text(const char* text, DebugPageWalk* out) {
    *out = DebugPageWalk();
    if (emu_core == nullptr || emu_core->CpuView() == nullptr || text == nullptr) return false;
    // One copy of the registers serves both the parse and the paging test, so the two agree.
    const CpuRegisterFile r = CpuRegisterFile::From(*emu_core->CpuView());
    char error[128] = {};
    if (!ParseLinear(text, r, &out->linear, error)) return false;
    out->linear_valid = true;
    out->paging = (r.cr0 & CR0_PG) != 0;
    AddressTranslation t;
    emu_core->ResolveLinearAddress(out->linear, &t);
    out->pde_address = t.pde_address;
    out->pte_address = t.pte_address;
    out->physical_valid = t.physical_valid;
    out->physical = t.physical;
    // The walk keeps the table entry's flags above bit 12 and the directory
    // entry's below.
    if (out->paging && t.physical_valid)
        out->flags = debug_page_effective_flags(t.page_flags & 0xFFF, (t.page_flags >> 12) & 0xFFF);
    if (t.region_valid) std::snprintf(out->region, sizeof out->region, "%s", t.region_name);
    // From here on the result is true even if the address has no physical page; callers must look
    // at physical_valid and the error text.
    std::snprintf(out->error, sizeof out->error, "%s", t.message);
    return true;
}

const char* debug_gate_name(const DescriptorInfo& info) {
    if (!info.gate) return "--";
    if (info.type == 5) return "TASK";
    // Past the task gate, bit 0 tells trap from interrupt and bit 3 tells 32-bit from 16-bit: type
    // Eh is INT32 and 7 is TRAP16.
    const bool trap = info.type & 1;
    const bool wide = info.type & 8;
    return trap ? (wide ? "TRAP32" : "TRAP16") : (wide ? "INT32" : "INT16");
}

void debug_selector_users(const CpuRegisterFile& r, int table, uint16_t selector, char* text) {
    text[0] = 0;
    if (r.mode != CPU_MODE_PROTECTED || (selector & 0xFFF8) == 0) return;
    static const char* const kNames[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    // Drops the requested privilege level but keeps the table bit, so 08h and 0Bh are the same
    // descriptor while 0Ch, in the LDT, is another.
    const uint16_t wanted = selector & 0xFFFC;
    size_t used = 0;
    auto add = [&](const char* name) {
        // The separating blank is written only once something is there. All eight names together
        // take 25 characters, well inside the 48 the caller must provide.
        used += size_t(std::snprintf(text + used, 48 - used, used ? " %s" : "%s", name));
    };
    for (int i = 0; i < 6; ++i)
        if ((r.seg[i].selector & 0xFFFC) == wanted) add(kNames[i]);
    // LDTR and TR can only refer to GDT descriptors, so they are not looked at for other tables.
    if (table == kDebugTableGdt) {
        if ((r.ldtr.selector & 0xFFFC) == wanted) add("LDTR");
        if ((r.tr.selector & 0xFFFC) == wanted) add("TR");
    }
}
