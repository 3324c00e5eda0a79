// The processor's architectural state as the front, the debugger and the
// tools read it: general, segment, control, debug and test registers, EIP,
// EFLAGS, mode and privilege, with the constants that name their bits.
#pragma once

#include <cstdint>

constexpr uint8_t SEG_ES = 0;
constexpr uint8_t SEG_CS = 1;
constexpr uint8_t SEG_SS = 2;
constexpr uint8_t SEG_DS = 3;
constexpr uint8_t SEG_FS = 4;
constexpr uint8_t SEG_GS = 5;
constexpr uint8_t SEG_NONE = 0xFF;

constexpr uint16_t SEGA_PRESENT = 0x0001;
constexpr uint16_t SEGA_READABLE = 0x0002;
constexpr uint16_t SEGA_WRITABLE = 0x0004;
constexpr uint16_t SEGA_CODE = 0x0008;
constexpr uint16_t SEGA_BIG = 0x0010;
constexpr uint16_t SEGA_EXPAND_DOWN = 0x0020;
constexpr uint16_t SEGA_GRANULAR = 0x0040;
constexpr uint16_t SEGA_SYSTEM = 0x0080;
constexpr uint16_t SEGA_CONFORMING = 0x0100;
constexpr uint16_t SEGA_ACCESSED = 0x0200;

constexpr uint32_t CPU_MODE_REAL = 0;
constexpr uint32_t CPU_MODE_PROTECTED = 1;
constexpr uint32_t CPU_MODE_V86 = 2;

// Exception and interrupt vectors the processor raises itself.
constexpr uint8_t VEC_DE = 0;   // divide error
constexpr uint8_t VEC_DB = 1;   // debug
constexpr uint8_t VEC_NMI = 2;  // non-maskable interrupt
constexpr uint8_t VEC_BP = 3;   // breakpoint (INT3)
constexpr uint8_t VEC_OF = 4;   // overflow (INTO)
constexpr uint8_t VEC_BR = 5;   // BOUND range exceeded
constexpr uint8_t VEC_UD = 6;   // invalid opcode
constexpr uint8_t VEC_NM = 7;   // device not available
constexpr uint8_t VEC_DF = 8;   // double fault
constexpr uint8_t VEC_CSO = 9;  // coprocessor segment overrun
constexpr uint8_t VEC_TS = 10;  // invalid TSS
constexpr uint8_t VEC_NP = 11;  // segment not present
constexpr uint8_t VEC_SS = 12;  // stack fault
constexpr uint8_t VEC_GP = 13;  // general protection
constexpr uint8_t VEC_PF = 14;  // page fault
constexpr uint8_t VEC_MF = 16;  // x87 floating-point error
constexpr uint8_t VEC_AC = 17;  // alignment check
constexpr uint8_t VEC_MC = 18;  // machine check

// EFLAGS bits used across the core and the interpreter.
constexpr uint32_t EFLAGS_CF = 0x0001;

constexpr uint32_t EFLAGS_PF = 0x0004;
constexpr uint32_t EFLAGS_AF = 0x0010;
constexpr uint32_t EFLAGS_ZF = 0x0040;
constexpr uint32_t EFLAGS_SF = 0x0080;
constexpr uint32_t EFLAGS_TF = 0x0100;
constexpr uint32_t EFLAGS_IF = 0x0200;
constexpr uint32_t EFLAGS_DF = 0x0400;
constexpr uint32_t EFLAGS_OF = 0x0800;
constexpr uint32_t EFLAGS_IOPL = 0x3000;
constexpr uint32_t EFLAGS_NT = 0x4000;
constexpr uint32_t EFLAGS_RF = 0x10000;
constexpr uint32_t EFLAGS_VM = 0x20000;
constexpr uint32_t EFLAGS_AC = 0x40000;
constexpr uint32_t EFLAGS_ID = 0x200000;

constexpr uint32_t CR0_PE = 0x1;
constexpr uint32_t CR0_MP = 0x2;
constexpr uint32_t CR0_EM = 0x4;
constexpr uint32_t CR0_TS = 0x8;
constexpr uint32_t CR0_ET = 0x10;
constexpr uint32_t CR0_NE = 0x20;
constexpr uint32_t CR0_WP = 0x10000;
constexpr uint32_t CR0_AM = 0x40000;
constexpr uint32_t CR0_NW = 0x20000000;
constexpr uint32_t CR0_CD = 0x40000000;
constexpr uint32_t CR0_PG = 0x80000000;

// A segment-register cache entry (13 bytes in a save state).
struct CpuSegment {
    uint16_t selector = 0;
    uint16_t attributes = 0;
    uint32_t base = 0;
    uint32_t limit = 0;
    uint8_t dpl = 0;

    // Upper bound of an expand-down segment: 0xFFFFFFFF when big, else 0xFFFF.
    uint32_t UpperBound() const { return (attributes & SEGA_BIG) ? 0xFFFFFFFFu : 0xFFFFu; }
    bool ContainsOffset(uint32_t offset) const;
    static bool HasStackRoom(uint32_t limit, uint16_t attributes, uint32_t stack_pointer, uint32_t bytes);
};

// The architectural registers as one slice: what the debugger shows, edits
// and writes back whole. CpuArchState begins with it, so a copy of the slice
// is one assignment and a register added here reaches every copy.
struct CpuRegisters {
    uint32_t regs[8] = {};  // EAX ECX EDX EBX ESP EBP ESI EDI
    uint32_t eip = 0;
    uint32_t eflags = 2;
    CpuSegment seg[6];  // ES CS SS DS FS GS
    uint32_t gdtr_base = 0;
    uint16_t gdtr_limit = 0;
    uint32_t idtr_base = 0;
    uint16_t idtr_limit = 0x3FF;
    CpuSegment ldtr;
    CpuSegment tr;
    uint32_t cr0 = 0;
    uint32_t cr2 = 0;
    uint32_t cr3 = 0;
    uint32_t cr4 = 0;
    uint32_t dr[8] = {};  // DR0-DR7; DR4 and DR5 are stored like the others
    uint32_t tr6 = 0;
    uint32_t tr7 = 0;
    uint32_t mode = CPU_MODE_REAL;
};

// The architectural state: the registers and what the processor keeps
// beside them between instructions. Cpu derives from this, so every field
// reads as cpu.field.
struct CpuArchState : CpuRegisters {
    uint8_t cpl = 0;
    uint32_t shadow_kind = 0;  // 0 none, 1 after STI, 2 after SS load
    uint8_t shadow_count = 0;
    uint8_t last_vector = 0xFF;
    uint8_t halted = 0;
    uint8_t shutdown = 0;
    uint8_t iret_flag = 0;
};

// A plain copy of the registers the debugger's views read, refreshed on
// demand from the live state and built by Of() only.
struct RegisterViewSegment {
    uint16_t selector = 0;
    uint32_t base = 0;
    uint32_t limit = 0;
    uint32_t attributes = 0;
    uint8_t privilege = 0;
    uint8_t present = 0;
};
struct RegisterView {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0, esi = 0, edi = 0, ebp = 0, esp = 0;
    uint32_t eip = 0, eflags = 0, cr0 = 0, cr2 = 0, cr3 = 0;
    RegisterViewSegment segments[6];  // ES CS SS DS FS GS

    static RegisterView Of(const CpuRegisters& r);
};
