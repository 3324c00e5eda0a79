#include "cpu/dynarec/dynarec_x87.h"

uint32_t X87LeanForm(const DecodedInstruction& d) {
    if (d.two_byte || d.lock) return 0;
    if (d.opcode == 0x9B) return kLeanWait;
    if (d.opcode < 0xD8 || d.opcode > 0xDF) return 0;
    if (!d.memory_operand) return kLeanX87;
    // The stores: FST, FSTP, FIST, FISTP, FBSTP, FNSTENV, FNSAVE, FNSTCW, FNSTSW.
    bool is_write = false;
    Fpu::MemoryOperandSize(d.opcode, d.modrm, d.operand_size == 4, is_write);
    return kLeanX87 | (is_write ? kLeanWritesMemory : 0);
}
