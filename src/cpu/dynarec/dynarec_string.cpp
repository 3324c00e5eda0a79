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
