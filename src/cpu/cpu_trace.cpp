// Instruction trace: one record per executed instruction with the register
// state and the instruction's bytes, for the debugger's trace window.
#include <cstring>

#include "cpu/cpu.h"
#include "memory_bus.h"
#include "trace_logger.h"

void Cpu::TraceInstruction() {
    TraceLogger* logger = debug_state.trace_logger;
    if (!logger) return;
    const uint32_t linear = seg[SEG_CS].base + eip;
    if (!logger->PassesAddressFilter(linear)) return;
    // Built here and copied into the ring in one piece: clearing the slot
    // first would cost as much as the rest of the record.
    // Every payload byte is set below; the header is the logger's.
    TraceRecord local;
    uint8_t* p = local.payload;
    std::memset(p + 60, 0, sizeof(local.payload) - 60);
    std::memcpy(p + 0, &linear, 4);
    std::memcpy(p + 4, &eip, 4);
    std::memcpy(p + 8, regs, 32);
    std::memcpy(p + 40, &eflags, 4);
    const int order[6] = {SEG_CS, SEG_DS, SEG_ES, SEG_SS, SEG_FS, SEG_GS};
    for (int i = 0; i < 6; ++i) std::memcpy(p + 44 + 2 * i, &seg[order[i]].selector, 2);
    p[56] = uint8_t(mode);
    p[57] = cpl;
    p[58] = (seg[SEG_CS].attributes & SEGA_BIG) ? 1 : 0;
    uint8_t count = 0;
    if (memory_bus && (linear & 0xFFF) <= 0x1000 - 15) {
        // All fifteen bytes in one page: one translation and, for RAM and
        // ROM, one copy.
        uint32_t physical = linear;
        if (!(cr0 & CR0_PG) || PeekTranslate(linear, &physical)) {
            if (const uint8_t* bytes = memory_bus->GetHostPointer(physical, 15)) {
                std::memcpy(p + 60, bytes, 15);
                count = 15;
            }
        }
    }
    if (memory_bus && count == 0) {
        for (; count < 15; ++count) {
            const uint32_t at = linear + count;
            uint32_t physical = at;
            if ((cr0 & CR0_PG) && !PeekTranslate(at, &physical)) break;
            if (!memory_bus->PeekByte(physical, &p[60 + count])) break;
        }
    }
    p[59] = count;
    logger->CopyRecord(local, TraceCategory::Cpu, 0);
}
