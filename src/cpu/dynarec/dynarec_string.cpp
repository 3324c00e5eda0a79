#include "cpu/dynarec/dynarec_string.h"

bool StringRepeatsInBlock(uint8_t opcode, uint8_t repeat) {
    if (!repeat) return false;
    // MOVS A4/A5, CMPS A6/A7, STOS AA/AB, LODS AC/AD, SCAS AE/AF.
    return opcode >= 0xA4 && opcode <= 0xAF && opcode != 0xA8 && opcode != 0xA9;
}
