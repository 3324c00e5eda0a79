// The debugger's services on the processor: descriptor tables, selectors,
// segment loads, register writes, side-effect-free linear and page-table
// reads, and the names of interrupt vectors, DOS services and x87 values.
// The CPU windows, the MCP processor tools and the GDB server all answer
// from these, so their texts are part of those answers. Main thread only;
// without a machine every service answers nothing (0, false).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"

struct CpuRegisterFile;

// Descriptor tables, numbered as every interface here numbers them.
constexpr int kDebugTableGdt = 0;
constexpr int kDebugTableLdt = 1;
constexpr int kDebugTableIdt = 2;

// One decoded descriptor-table entry (or real-mode interrupt vector).
struct DescriptorInfo {
    uint8_t valid = 0;
    uint32_t address = 0;   // linear address of the entry
    uint32_t raw_low = 0;   // first dword; a real-mode vector's whole dword
    uint32_t raw_high = 0;  // second dword; 0 for a real-mode vector
    uint32_t base = 0;      // segment base; a vector's handler address; 0 for gates
    uint32_t limit = 0;     // scaled by the granularity bit; 0 for gates
    uint8_t access = 0;
    uint8_t type = 0;
    uint8_t dpl = 0;
    uint8_t present = 0;
    uint8_t system = 0;
    uint8_t gate = 0;
    uint8_t big = 0;
    uint8_t granular = 0;
    uint16_t selector = 0;  // a gate's target selector; a vector's segment
    uint32_t offset = 0;    // a gate's target offset; a vector's offset
    uint8_t param_count = 0;

    void TypeName(char* text, size_t size) const;
    void FlagText(char* text) const;  // 16 bytes
    // The segment attribute word the processor would cache for this entry.
    uint16_t AccessByte() const;
};

// Register ids of the debugger's register writer.
enum DebugRegisterId : uint16_t {
    kDebugRegEax = 1,  // 1-8: EAX ECX EDX EBX ESP EBP ESI EDI
    kDebugRegEip = 9,
    kDebugRegEflags = 10,
    kDebugRegCr0 = 11,
    kDebugRegCr2 = 12,
    kDebugRegCr3 = 13,
    kDebugRegCr4 = 14,
    kDebugRegDr0 = 15,  // 15-18: DR0-DR3
    kDebugRegDr6 = 19,
    kDebugRegDr7 = 20,
    kDebugRegTr3 = 21,  // 21-23: TR3-TR5
    kDebugRegTr6 = 24,
    kDebugRegTr7 = 25,
    kDebugRegGdtrBase = 26,
    kDebugRegIdtrBase = 27,
    kDebugRegLdtrBase = 28,
    kDebugRegLdtrLimit = 29,
    kDebugRegTrBase = 30,
    kDebugRegTrLimit = 31,
    kDebugRegGdtrLimit = 32,
    kDebugRegIdtrLimit = 33,
    kDebugRegLdtr = 34,
    kDebugRegTr = 37,
    kDebugRegDr4 = 40,
    kDebugRegDr5 = 41,
    kDebugRegEs = 256,  // 256-261: ES CS SS DS FS GS selectors
};

// Set by a register write that moves or re-interprets the code at CS:EIP;
// the disassembler window reads and clears it.
extern bool gui_debug_disassembler_recenter;

uint32_t debug_descriptor_table_count(int table);
bool debug_read_descriptor(int table, uint32_t index, DescriptorInfo* out);
uint8_t debug_segment_access_byte(const CpuSegment& segment);
bool debug_is_real_mode();
bool debug_selector_base(uint16_t selector, uint32_t* base, uint32_t* limit, char* error);  // error: 128 bytes
bool debug_check_segment_load(const CpuRegisterFile& registers, int segment, uint32_t value, CpuSegment* out,
                              char* error);  // error: 128 bytes
bool debug_write_segment_register(uint16_t id, uint32_t value, char* error, size_t error_size);
void debug_commit_registers(const CpuRegisterFile& edited, bool recenter);
bool debug_read_page_entry(uint32_t table_base, uint32_t index, uint32_t* entry);
void debug_page_flags_text(uint32_t entry, char* text);  // 16 bytes

// Interrupt kinds for naming, numbered like an interrupt breakpoint's source.
constexpr int kDebugVectorAny = 0;
constexpr int kDebugVectorException = 1;
constexpr int kDebugVectorHardware = 2;
constexpr int kDebugVectorSoftware = 3;

extern const char* const debug_irq_line_names[16];
// Short name (16 bytes) and description (64 bytes) of a vector.
void debug_vector_name(uint8_t vector, char* short_name, char* description, bool use_pic_bases, int kind);
const char* debug_service_name(uint8_t vector, uint16_t ax);
void debug_format_x87_value(uint16_t sign_exponent, uint64_t significand, char* text);  // 64 bytes
const char* debug_x87_precision_name(uint16_t control_word);
const char* debug_x87_rounding_name(uint16_t control_word);
const char* debug_fpu_name();
