// A 16-bit protected-mode guest that warms one writing instruction up on a
// writable data segment and then runs it again with DS and ES loaded from a
// selector that forbids the write (a read-only data segment, a read-only
// expand-down one, a readable code segment). Every exception vector halts
// in a handler of its own, so the vector, the error code and the IP the
// processor pushed can be read back after the run.

#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "interp_machine.h"

namespace read_only_guest {

constexpr uint32_t kGdt = 0x1000;
constexpr uint32_t kIdt = 0x2000;
constexpr uint32_t kCodeBase = 0x10000;
constexpr uint32_t kDataBase = 0x20000;
constexpr uint32_t kStackBase = 0x30000;
constexpr uint16_t kStackTop = 0xFFF0;
constexpr uint16_t kHandlers = 0x8000;  // vector v halts at kHandlers + v
constexpr uint16_t kLoop = 0x110;
constexpr uint16_t kWarmOffset = 0x100;    // where the warm-up writes
constexpr uint16_t kProbeOffset = 0x200;   // where the refused write would land
constexpr uint16_t kSourceOffset = 0x400;  // what string moves copy in the warm-up
constexpr uint8_t kSentinel = 0x7F;
constexpr uint8_t kSource = 0x55;

constexpr uint16_t kCode = 0x08;
constexpr uint16_t kWritable = 0x10;
constexpr uint16_t kReadOnly = 0x18;
constexpr uint16_t kReadOnlyDown = 0x20;  // expand-down, offsets 0x100..0xFFFF
constexpr uint16_t kReadableCode = 0x28;
constexpr uint16_t kStack = 0x30;
constexpr uint16_t kWritableToo = 0x38;   // the writable segment again
constexpr uint16_t kFlatReadOnly = 0x40;  // base 0, 4 GB, read-only

inline uint32_t BaseOf(uint16_t selector) { return selector == kFlatReadOnly ? 0 : kDataBase; }

// flags: the descriptor's top nibble (0x8 granularity, 0x4 big).
inline void Descriptor(InterpMachine& m, uint16_t selector, uint32_t base, uint32_t limit, uint8_t access,
                       uint8_t flags = 0) {
    const uint32_t low = (limit & 0xFFFF) | (base << 16);
    const uint32_t high = ((base >> 16) & 0xFF) | (uint32_t(access) << 8) | (limit & 0xF0000) |
                          (uint32_t(flags) << 20) | (base & 0xFF000000u);
    m.Poke32(kGdt + selector, low);
    m.Poke32(kGdt + selector + 4, high);
}

// Builds the tables and the program; body is the instruction under test
// (with anything that must precede it on every pass), which must keep DX.
// The loop runs it `warm` times on the writable segment, then loads DS and
// ES from `selector`, points BX and DI at kProbeOffset and runs it again.
// SI stays in a filled source area, so string moves change what they copy to.
inline void Build(InterpMachine& m, const std::vector<uint8_t>& body, uint16_t selector, int warm = 25) {
    Descriptor(m, kCode, kCodeBase, 0xFFFF, 0x9A);
    Descriptor(m, kWritable, kDataBase, 0xFFFF, 0x92);
    Descriptor(m, kReadOnly, kDataBase, 0xFFFF, 0x90);
    Descriptor(m, kReadOnlyDown, kDataBase, 0x00FF, 0x94);
    Descriptor(m, kReadableCode, kDataBase, 0xFFFF, 0x9A);
    Descriptor(m, kStack, kStackBase, 0xFFFF, 0x92);
    Descriptor(m, kWritableToo, kDataBase, 0xFFFF, 0x92);
    Descriptor(m, kFlatReadOnly, 0, 0xFFFFF, 0x90, 0xC);
    for (int v = 0; v < 32; ++v) {
        // 16-bit interrupt gates to one HLT each.
        const uint32_t at = kIdt + 8 * uint32_t(v);
        m.Poke32(at, uint32_t(kHandlers + v) | (uint32_t(kCode) << 16));
        m.Poke32(at + 4, 0x8600);
        m.Poke(kCodeBase + kHandlers + uint32_t(v), {0xF4});
    }
    Cpu& c = m.cpu;
    c.gdtr_base = kGdt;
    c.gdtr_limit = 0xFF;
    c.idtr_base = kIdt;
    c.idtr_limit = 8 * 32 - 1;
    c.cr0 |= CR0_PE;
    c.eflags = 2;
    c.UpdateMode();
    // The set-up loads CS and SS straight from their descriptors.
    for (auto [index, selector] : {std::pair{SEG_CS, kCode}, std::pair{SEG_SS, kStack}}) {
        SegmentDescriptor d;
        Cpu::DecodeDescriptor(selector, kGdt + selector, m.Peek32(kGdt + selector), m.Peek32(kGdt + selector + 4), &d);
        c.LoadSegmentFromDescriptor(c.seg[index], d, selector);
    }
    c.OnCodeSegmentChanged();
    c.regs[4] = kStackTop;
    c.regs[3] = c.regs[7] = kWarmOffset;  // BX, DI
    c.regs[6] = kSourceOffset;            // SI
    c.eip = 0x100;

    std::vector<uint8_t> code = {
        0xB8, uint8_t(kWritable),
        0x00,        // mov ax, writable
        0x8E, 0xD8,  // mov ds, ax
        0x8E, 0xC0,  // mov es, ax
        0xBA, uint8_t(warm),
        0x00,  // mov dx, warm
    };
    code.resize(kLoop - 0x100, 0x90);
    code.insert(code.end(), body.begin(), body.end());
    code.push_back(0x4A);  // dec dx
    code.push_back(0x75);  // jnz loop
    code.push_back(uint8_t(int(kLoop) - int(0x100 + code.size() + 1)));
    const std::vector<uint8_t> tail = {
        0xBB,
        uint8_t(kProbeOffset),
        uint8_t(kProbeOffset >> 8),  // mov bx, probe
        0xBF,
        uint8_t(kProbeOffset),
        uint8_t(kProbeOffset >> 8),  // mov di, probe
        0xB8,
        uint8_t(selector),
        uint8_t(selector >> 8),  // mov ax, selector
        0x8E,
        0xD8,  // mov ds, ax
        0x8E,
        0xC0,  // mov es, ax
    };
    code.insert(code.end(), tail.begin(), tail.end());
    code.push_back(0xEB);  // jmp loop
    code.push_back(uint8_t(int(kLoop) - int(0x100 + code.size() + 1)));
    std::memcpy(m.Ram() + kCodeBase + 0x100, code.data(), code.size());
    std::memset(m.Ram() + kDataBase, kSentinel, 0x1000);
    std::memset(m.Ram() + kProbeOffset, kSentinel, 0x100);
    std::memset(m.Ram() + kDataBase + kSourceOffset, kSource, 0x100);
    c.fetch.length = 0;
}

// Whether any of the 16 bytes at window differs from the sentinel.
inline bool Changed(const uint8_t* window) {
    for (int i = 0; i < 16; ++i)
        if (window[i] != kSentinel) return true;
    return false;
}

// What the handler found: the vector it halted in, and the error code and
// IP on the stack.
struct Outcome {
    int vector = -1;
    uint16_t error_code = 0;
    uint16_t ip = 0;
};

inline Outcome Read(InterpMachine& m) {
    Outcome o;
    const Cpu& c = m.cpu;
    if (!c.halted || c.seg[SEG_CS].selector != kCode || c.eip <= kHandlers || c.eip > kHandlers + 32u) return o;
    o.vector = int(c.eip - kHandlers - 1);
    const uint32_t sp = kStackBase + (c.regs[4] & 0xFFFF);
    o.error_code = m.Peek16(sp);
    o.ip = m.Peek16(sp + 2);
    return o;
}

}  // namespace read_only_guest
