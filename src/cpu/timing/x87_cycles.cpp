// x87 instruction cycles of the 80387 coprocessor and of the FPU built into
// the 486-class processors. Memory and register forms are indexed by
// (opcode & 7) x 8 + ModRM.reg, the D9 E0-FF forms by ModRM - 0xE0.
#include "cpu/timing/cpu_timing.h"
#include "cpu/x87/fpu.h"

namespace {

constexpr uint16_t k387Memory[64] = {
    20, 25, 19, 19, 20,  21, 81,  81,   // D8
    13, 12, 34, 34, 71,  19, 103, 15,   // D9
    45, 57, 43, 43, 45,  46, 107, 108,  // DA
    34, 12, 66, 66, 12,  27, 12,  49,   // DB
    24, 38, 20, 20, 24,  25, 86,  86,   // DC
    19, 12, 38, 38, 308, 12, 375, 15,   // DD
    51, 60, 50, 50, 51,  52, 114, 138,  // DE
    47, 12, 67, 67, 71,  40, 151, 71,   // DF
};
constexpr uint16_t k387Register[64] = {
    19, 33, 17, 17, 22, 22, 78, 78,  // D8
    9,  13, 12, 9,  12, 12, 12, 12,  // D9
    12, 12, 12, 12, 12, 12, 12, 12,  // DA
    12, 12, 12, 12, 12, 12, 12, 12,  // DB
    22, 33, 17, 17, 19, 19, 81, 81,  // DC
    18, 13, 9,  9,  17, 17, 12, 12,  // DD
    22, 33, 17, 12, 19, 19, 81, 81,  // DE
    18, 13, 9,  9,  12, 12, 12, 12,  // DF
};
constexpr uint16_t k387D9[32] = {
    20,  17,  12,  12,  21, 30,  12, 12, 18, 31,  31,  31,  30, 32, 13,  12,
    288, 267, 296, 335, 52, 124, 22, 21, 98, 328, 104, 400, 51, 63, 400, 401,
};
constexpr uint16_t k486Memory[64] = {
    10, 11, 4,  4,  10,  10, 73,  73,  // D8
    3,  3,  7,  7,  44,  4,  67,  3,   // D9 (real-mode FLDENV/FSTENV)
    22, 23, 16, 16, 22,  22, 85,  85,  // DA
    11, 3,  32, 33, 3,   6,  3,   6,   // DB
    10, 14, 4,  4,  10,  10, 73,  73,  // DC
    3,  3,  8,  8,  131, 3,  154, 3,   // DD (real-mode FRSTOR/FSAVE)
    24, 25, 18, 18, 24,  24, 87,  87,  // DE
    14, 3,  33, 33, 75,  17, 175, 33,  // DF
};
constexpr uint16_t k486Register[64] = {
    10, 16, 4, 4, 10, 10, 73, 73,  // D8
    4,  4,  3, 3, 3,  3,  3,  3,   // D9
    3,  3,  3, 3, 3,  3,  3,  3,   // DA
    3,  3,  3, 3, 3,  3,  3,  3,   // DB
    10, 16, 4, 4, 10, 10, 73, 73,  // DC
    3,  4,  3, 3, 4,  4,  3,  3,   // DD
    10, 16, 4, 4, 10, 10, 73, 73,  // DE
    3,  4,  3, 3, 3,  3,  3,  3,   // DF
};
constexpr uint16_t k486D9[32] = {
    6,   3,   3,   3,   4,  8,  3, 3, 4,  8,   8,  8,   8,  8,  4,   3,
    242, 311, 244, 289, 19, 94, 3, 3, 84, 313, 85, 291, 29, 31, 241, 241,
};

// The low three opcode bits choose the row and ModRM bits 3-5 the column. DD /4 gives 5 x 8 + 4 =
// 44, which reads 308 in k387Memory and 131 in k486Memory.
inline uint32_t Index(uint8_t opcode, uint8_t modrm) { return (opcode & 7u) * 8u + ((modrm >> 3) & 7u); }
// ModRM mod = 3 sets both top bits, so every register form is at or above 0xC0.
inline bool RegisterForm(uint8_t modrm) { return modrm >= 0xC0; }

// The physical register that ST(0) names, and whether it is in use.
bool TopIsZero(const Fpu& fpu) {
    const uint32_t top = (fpu.status_word >> 11) & 7;
    // An empty register can still hold zero bits, as after Reset, so the tag must be checked
    // before the contents count as a zero.
    if (((fpu.tag_word >> (2 * top)) & 3) == 3) return false;
    const Float80& r = fpu.registers[top];
    // The sign bit is masked off, so -0 counts as zero too.
    return (r.sign_exponent & 0x7FFF) == 0 && r.significand == 0;
}

uint32_t Cycles387(const FpuInstruction& ins, const uint8_t* buffer) {
    const uint8_t op = ins.opcode, modrm = ins.modrm;
    // The memory flag overrides ModRM here, while the integrated-unit functions judge the form
    // from ModRM alone.
    if (RegisterForm(modrm) && !ins.memory) {
        if (op == 0xD9 && modrm >= 0xE0) return k387D9[modrm - 0xE0];
        // FUCOMPP and FCOMPP share a table cell with other encodings of the same reg field, so
        // they are picked out before the lookup; the cell would give 12 instead of 17.
        if ((op == 0xDA && modrm == 0xE9) || (op == 0xDE && modrm == 0xD9)) return 17;
        if (op == 0xDB && modrm == 0xE2) return 11;
        if (op == 0xDB && modrm == 0xE3) return 33;
        if (op == 0xDF && modrm == 0xE0) return 13;
        return k387Register[Index(op, modrm)];
    }
    uint32_t c = k387Memory[Index(op, modrm)];
    const uint8_t reg = (modrm >> 3) & 7;
    // Reg 0 of D9 and DD is the load of a 4-byte or 8-byte real. A null buffer skips the zero test
    // and leaves the plain table cost.
    if (reg == 0 && buffer && (op == 0xD9 || op == 0xDD)) {
        // Loading a signed zero takes the longer path.
        const int bytes = op == 0xD9 ? 4 : 8;
        // The operand is little-endian, so its last byte holds the sign, which the mask drops. A
        // 4-byte -0 (00 00 00 80) costs 13 + 5 = 18.
        bool zero = (buffer[bytes - 1] & 0x7F) == 0;
        for (int i = 0; i < bytes - 1 && zero; ++i) zero = buffer[i] == 0;
        if (zero) c += 5;
    }
    return c;
}

}  // namespace

// Gives the cost that depends on the encoding and processor mode alone; X87IntegratedCycles adds
// what depends on the FPU state. Single encodings that differ from their table cell must return
// before the lookup.
uint32_t X87TableCycles(uint8_t opcode, uint8_t modrm, bool protected_mode) {
    if (RegisterForm(modrm)) {
        if (opcode == 0xD9 && modrm >= 0xE0) return k486D9[modrm - 0xE0];
        if ((opcode == 0xDA && modrm == 0xE9) || (opcode == 0xDE && modrm == 0xD9)) return 5;
        if (opcode == 0xDB) return modrm == 0xE2 ? 7 : modrm == 0xE3 ? 17 : 3;
        return k486Register[Index(opcode, modrm)];
    }
    const uint8_t reg = (modrm >> 3) & 7;
    // The table holds the real-mode costs of the environment and state transfers. Protected mode
    // replaces them, for example 34 instead of 44 for FLDENV.
    if (protected_mode) {
        if (opcode == 0xD9 && reg == 4) return 34;
        if (opcode == 0xD9 && reg == 6) return 56;
        if (opcode == 0xDD && reg == 4) return 120;
        if (opcode == 0xDD && reg == 6) return 143;
    }
    return k486Memory[Index(opcode, modrm)];
}

uint32_t X87IntegratedCycles(const Fpu& fpu, uint8_t opcode, uint8_t modrm, bool protected_mode) {
    uint32_t c = X87TableCycles(opcode, modrm, protected_mode);
    const bool reg_form = RegisterForm(modrm);
    const uint8_t reg = (modrm >> 3) & 7;
    // FST and FSTP of a zero to a 4-byte or 8-byte real replace the table's 7 or 8 cycles with 27
    // or 28.
    if (!reg_form && (opcode == 0xD9 || opcode == 0xDD) && (reg == 2 || reg == 3) && TopIsZero(fpu))
        c = opcode == 0xD9 ? 27 : 28;
    // Reg 6 and 7 are the two divide directions. Register forms of DA are left out because their
    // table cost is 3, and the subtraction below would wrap the unsigned count.
    const bool divide =
        reg >= 6 && (opcode == 0xD8 || opcode == 0xDC || opcode == 0xDE || (opcode == 0xDA && !reg_form));
    if (divide) {
        // Divides get shorter with reduced precision control: a table cost of 73 becomes 35 for
        // single (0) and 62 for double (2). Values 1 and 3 keep the full cost.
        const uint32_t pc = (fpu.control_word >> 8) & 3;
        if (pc == 0)
            c -= 38;
        else if (pc == 2)
            c -= 11;
    }
    if (fpu.status_word & 0x80) {  // an unmasked exception is pending (ES)
        // With ES set, FNCLEX, FNINIT, FNSTENV and FNSAVE cost 17 more, and FNSTCW and FNSTSW 18
        // more. The two groups do not overlap, so FNINIT takes 17 + 17 = 34.
        const bool add17 = (opcode == 0xDB && (modrm == 0xE2 || modrm == 0xE3)) ||
                           (!reg_form && (opcode == 0xD9 || opcode == 0xDD) && reg == 6);
        const bool add18 = (!reg_form && opcode == 0xD9 && reg == 7) || (!reg_form && opcode == 0xDD && reg == 7) ||
                           (opcode == 0xDF && modrm == 0xE0);
        if (add17) c += 17;
        if (add18) c += 18;
    }
    return c;
}

// Type 1 uses the 486 tables and the FPU state; any other type uses the 80387 tables, the one path
// that looks at the operand bytes.
uint32_t X87Cycles(const Fpu& fpu, const FpuInstruction& ins, const uint8_t* buffer) {
    if (fpu.type == 1) return X87IntegratedCycles(fpu, ins.opcode, ins.modrm, ins.protected_mode != 0);
    return Cycles387(ins, buffer);
}
