// The texts and edits behind the processor windows, without any drawing: the
// parsers of typed register values, bit and attribute lines, the segment
// cache setters, the x87 names, the page walk of the address translator and
// the descriptor tables' gate names and selector users. The windows draw
// these; tests check them without a GUI. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "debug/debug_cpu.h"

struct CpuRegisterFile;

// A typed byte: leading zeros are skipped while more than one character is
// left; at most two hex digits then. Empty text is no value.
bool gui_debug_parse_hex8(const char* text, size_t length, uint8_t* out);
// A typed 16-bit value the same way (at most four digits after the zeros).
bool debug_parse_hex16(const char* text, size_t length, uint16_t* out);

// The low `bytes` bytes (1-4) of a value in binary, most significant first:
// "1010 0101" per byte, bytes separated by a space. 40 bytes.
void debug_bits_text(uint32_t value, int bytes, char* text);
// The four bytes of a register as characters, most significant first, '.'
// for those that do not print. 5 bytes.
void debug_register_ascii(uint32_t value, char* text);

// A segment cache's attribute word as 'P XR- 32 G-A--': present, code or
// data, readable, writable, 32 or 16, granular, conforming, accessed,
// system, expand-down. 16 bytes.
void debug_segment_attributes_text(uint16_t attributes, char* text);

// Register ids of the segment caches beyond the selectors.
constexpr uint16_t kDebugRegSegmentBase = 272;    // 272-277 ES CS SS DS FS GS
constexpr uint16_t kDebugRegSegmentLimit = 288;   // 288-293
constexpr uint16_t kDebugRegSegmentAccess = 304;  // 304-309
constexpr uint16_t kDebugRegSegmentDpl = 320;     // 320-325
constexpr uint16_t kDebugRegLdtrAccess = 35;
constexpr uint16_t kDebugRegLdtrDpl = 36;
constexpr uint16_t kDebugRegTrAccess = 38;
constexpr uint16_t kDebugRegTrDpl = 39;

// An access or DPL byte typed into a segment cache (ids above), applied to
// the copy: the access byte sets type and present and keeps base, limit,
// D/B and G. False for any other id.
bool debug_apply_segment_byte(CpuRegisterFile& registers, uint16_t id, uint8_t value);
// A cached base or limit (ids 272-277, 288-293) applied to the copy; false
// for any other id.
bool debug_apply_segment_dword(CpuRegisterFile& registers, uint16_t id, uint32_t value);

// ---- x87 -----------------------------------------------------------------------
// The physical register that holds ST(i) with the status word's TOP.
int debug_fpu_physical_register(int st, uint16_t status_word);
// The last opcode's two bytes, D8h | bits 8-10 then bits 0-7: "D9 EE". 8 bytes.
void debug_fpu_opcode_text(uint16_t last_opcode, char* text);
// "VALID", "ZERO", "SPECIAL", "EMPTY" by two-bit tag.
const char* debug_fpu_tag_name(int tag);
// "Integrated", "487SX", "80387", or "NONE" when no coprocessor is fitted.
const char* debug_fpu_fitted_name(uint32_t cpu_kind, bool fitted);

// ---- Paging ----------------------------------------------------------------------
// The flags a page really has: R/W and U/S of the table entry only where the
// directory entry grants them too.
uint32_t debug_page_effective_flags(uint32_t pde, uint32_t pte);

// One address typed into the translator, walked through the page tables.
struct DebugPageWalk {
    bool linear_valid = false;
    uint32_t linear = 0;
    bool paging = false;
    uint32_t pde_address = 0;  // physical addresses of the entries the walk read
    uint32_t pte_address = 0;
    bool physical_valid = false;
    uint32_t physical = 0;
    uint32_t flags = 0;  // effective flags of the page (paging on)
    char region[64] = {};
    char error[128] = {};
};
// "1234ABCD" (linear), "DS:1234" or "0008:1234" (logical); false when the
// text does not parse or the logical address cannot be resolved.
bool debug_translate_text(const char* text, DebugPageWalk* out);

// ---- Descriptor tables -----------------------------------------------------------
// "TASK", "INT16", "INT32", "TRAP16", "TRAP32", or "--" for an entry that is
// not a gate.
const char* debug_gate_name(const DescriptorInfo& info);
// The registers that hold a GDT or LDT selector (RPL ignored), in the order
// ES CS SS DS FS GS, then LDTR and TR for the GDT, joined by spaces; empty
// in real and V86 mode and for entry 0. 48 bytes.
void debug_selector_users(const CpuRegisterFile& registers, int table, uint16_t selector, char* text);
