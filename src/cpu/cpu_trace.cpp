// Instruction trace: one record per executed instruction with the register
// state and the instruction's bytes, for the debugger's trace window.
#include <cstring>

#include "cpu/cpu.h"
#include "bus/memory_bus.h"
#include "trace/trace_logger.h"

void Cpu::TraceInstruction() {
    TraceLogger* logger = debug_state.trace_logger;
    if (!logger) return;
    const uint32_t linear = seg[SEG_CS].base + eip;
    if (logger->HasAddressFilter() && !logger->PassesAddressFilter(linear)) return;
    // Written straight into the ring slot, each byte once: clearing the slot
    // first, or building the record aside and copying it, costs as much as
    // the rest of the record.
    TraceRecord* r = logger->ClaimRecord(TraceCategory::Cpu, 0);
    if (!r) return;
    uint8_t* p = r->payload;
    std::memcpy(p + 0, &linear, 4);
    std::memcpy(p + 4, &eip, 4);
    std::memcpy(p + 8, regs, 32);
    std::memcpy(p + 40, &eflags, 4);
    const uint16_t selectors[6] = {seg[SEG_CS].selector, seg[SEG_DS].selector, seg[SEG_ES].selector,
                                   seg[SEG_SS].selector, seg[SEG_FS].selector, seg[SEG_GS].selector};
    std::memcpy(p + 44, selectors, sizeof(selectors));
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
                std::memset(p + 75, 0, sizeof(r->payload) - 75);
                count = 15;
            }
        }
    }
    if (count == 0) {
        std::memset(p + 60, 0, sizeof(r->payload) - 60);
        for (; memory_bus && count < 15; ++count) {
            const uint32_t at = linear + count;
            uint32_t physical = at;
            if ((cr0 & CR0_PG) && !PeekTranslate(at, &physical)) break;
            if (!memory_bus->PeekByte(physical, &p[60 + count])) break;
        }
    }
    p[59] = count;
}
