#include "cpu/dynarec/dynarec_x87.h"

uint32_t X87LeanForm(const DecodedInstruction& d) {
    if (d.two_byte || d.lock) return 0;
    if (d.opcode == 0x9B) return kLeanWait;
    if (d.opcode < 0xD8 || d.opcode > 0xDF) return 0;
    if (d.memory_operand) {
        // Loads are reg 0 of D9 DB DD DF (FLD m32, FILD m32, FLD m64,
        // FILD m16) and reg 5 of DB and DF (FLD m80, FILD m64); stores are
        // reg 2 and 3 of those four (FST, FSTP, FIST, FISTP) and reg 7 of DB
        // and DF (FSTP m80, FISTP m64).
        const bool odd = (d.opcode & 1) != 0;
        if (!odd) return 0;
        const bool extended = d.opcode == 0xDB || d.opcode == 0xDF;
        if (d.reg == 0 || (d.reg == 5 && extended)) return kLeanX87;
        if (d.reg == 2 || d.reg == 3 || (d.reg == 7 && extended)) return kLeanX87 | kLeanWritesMemory;
        return 0;
    }
    // FLD ST(i), FXCH ST(i), FLD1, FLDZ, FST/FSTP ST(i).
    if (d.opcode == 0xD9 && (d.modrm < 0xD0 || d.modrm == 0xE8 || d.modrm == 0xEE)) return kLeanX87;
    if (d.opcode == 0xDD && d.modrm >= 0xD0 && d.modrm <= 0xDF) return kLeanX87;
    return 0;
}
