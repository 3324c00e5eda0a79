#include "cpu/dynarec/dynarec_string.h"

bool StringRepeatsInBlock(uint8_t opcode, uint8_t repeat) {
    if (!repeat) return false;
    // MOVS A4/A5, CMPS A6/A7, STOS AA/AB, LODS AC/AD, SCAS AE/AF.
    return opcode >= 0xA4 && opcode <= 0xAF && opcode != 0xA8 && opcode != 0xA9;
}

uint32_t StringLeanForm(uint8_t opcode, uint8_t repeat, uint8_t two_byte) {
    if (two_byte || repeat || opcode < 0xA4 || opcode > 0xAF || opcode == 0xA8 || opcode == 0xA9) return 0;
    // MOVS A4/A5 and STOS AA/AB write; CMPS, LODS and SCAS only read.
    const bool writes = opcode <= 0xA5 || opcode == 0xAA || opcode == 0xAB;
    return kLeanString | (writes ? kLeanWritesMemory : 0u);
}

bool StringInlineDecode(uint8_t opcode, unsigned* cycles) {
    // The interpreter's base counts of one element: MOVS 7, STOS 4, LODS 5.
    switch (opcode) {
        case 0xA4:
        case 0xA5: *cycles = 7; return true;
        case 0xAA:
        case 0xAB: *cycles = 4; return true;
        case 0xAC:
        case 0xAD: *cycles = 5; return true;
        default: return false;
    }
}

unsigned EmitStringElement(HostEmitter& h, const Cpu& cpu, uint8_t opcode, unsigned operand_size, unsigned address_size,
                           unsigned source_segment, const HostEmitter::StackAccess& source,
                           const HostEmitter::StackAccess& destination, uint32_t keep_offset, uint8_t* exit,
                           uint32_t word) {
    const auto field = [&](const void* f) {
        return uint32_t(static_cast<const uint8_t*>(f) - reinterpret_cast<const uint8_t*>(&cpu));
    };
    const uint32_t si = field(&cpu.regs[6]), di = field(&cpu.regs[7]), accumulator = field(&cpu.regs[0]);
    const unsigned bytes = (opcode & 1) ? operand_size : 1;
    const bool reads = opcode <= 0xA5 || opcode >= 0xAC;
    const bool writes = opcode <= 0xAB;
    if (reads) {
        h.Load(0, address_size, si);
        h.DataHost(source, bytes, HostEmitter::kDataRead, exit, word);
        h.LoadHost(0, bytes);
        if (writes)
            h.KeepScratch(keep_offset);
        else
            h.Store(bytes, accumulator);
    }
    if (writes) {
        h.Load(0, address_size, di);
        h.DataHost(destination, bytes, HostEmitter::kDataWrite, exit, word);
        if (reads)
            h.TakeScratch(keep_offset);
        else
            h.Load(0, bytes, accumulator);
        h.StoreHost(bytes);
    }
    // What the element leaves for the timing models: both indexes before
    // they step, the element's width and source segment.
    const CpuTimingState& t = cpu.timing_state;
    h.StoreConstant(1, field(&t.string_elem_done), 1);
    h.Load(0, address_size, si);
    h.Store(4, field(&t.string_src_offset));
    h.Load(0, address_size, di);
    h.Store(4, field(&t.string_dst_offset));
    h.StoreConstant(1, field(&cpu.string_step.width), bytes * 8);
    h.StoreConstant(1, field(&cpu.string_step.source_segment), source_segment);
    h.StoreConstant(1, field(&cpu.string_step.valid), 1);
    if (reads) h.StepIndex(si, address_size, bytes);
    if (writes) h.StepIndex(di, address_size, bytes);
    return writes ? bytes : 0;
}
