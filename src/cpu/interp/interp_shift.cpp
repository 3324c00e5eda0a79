// Group-2 shifts and rotates and the double-precision shifts.

#include "cpu/interp/interp.h"

namespace interp {

// Returns the result in w bits and updates eflags in place. The count is cut to 5 bits for every
// width, so it can exceed a byte or word operand; a cut count of 0 leaves the flags alone.
uint32_t ShiftRotate(unsigned op, uint32_t v, uint32_t count, unsigned w, uint32_t& eflags) {
    const uint32_t m = WidthMask(w);
    v &= m;
    const unsigned n = count & 0x1F;
    if (n == 0) return v;
    uint32_t r;
    uint32_t cf;
    uint32_t of;
    switch (op & 7) {
        case kRol: {
            // A count that is a multiple of w leaves the value as it is but still sets CF and OF.
            // ROL of byte 0x81 by 8 gives 0x81 with CF = 1 and OF = 0. Testing rc also avoids a
            // shift that moves nothing.
            const unsigned rc = n % w;
            r = rc ? ((v << rc) | (v >> (w - rc))) & m : v;
            cf = r & 1u;
            of = MsbOf(r, w) ^ cf;
            break;
        }
        case kRor: {
            const unsigned rc = n % w;
            r = rc ? ((v >> rc) | (v << (w - rc))) & m : v;
            cf = MsbOf(r, w);
            // For right rotates, OF is the exclusive or of the two top bits of the result.
            of = MsbOf(r, w) ^ ((r >> (w - 2)) & 1u);
            break;
        }
        case kRcl:
        case kRcr: {
            // CF joins the operand as bit w of a (w+1)-bit value.
            const unsigned width1 = w + 1;
            const uint64_t mask1 = (1ull << width1) - 1;
            // RCL of byte 0x80 by 1 with CF clear turns 0x080 into 0x100: the result is 0 and CF
            // is 1. A byte count of 9 is a full turn and gives back both value and CF. Dwords need
            // 33 bits, hence the 64-bit type.
            const uint64_t value = ((uint64_t)(eflags & kFlagCf) << w) | v;
            const unsigned rc = n % width1;
            uint64_t rot = value;
            if (rc != 0) {
                if ((op & 7) == kRcl)
                    rot = ((value << rc) | (value >> (width1 - rc))) & mask1;
                else
                    rot = ((value >> rc) | (value << (width1 - rc))) & mask1;
            }
            r = (uint32_t)rot & m;
            cf = (uint32_t)(rot >> w) & 1u;
            of = ((op & 7) == kRcl) ? (MsbOf(r, w) ^ cf) : (MsbOf(r, w) ^ ((r >> (w - 2)) & 1u));
            break;
        }
        case kShl:
        case kSal: {
            if (n <= w) {
                r = n == 32 ? 0 : (uint32_t)(((uint64_t)v << n) & m);
                // CF is the last bit shifted out. Byte 0x81 shifted left by 1 gives 0x02 with CF =
                // 1, and OF = 1 because the sign changed.
                cf = (v >> (w - n)) & 1u;
            } else {
                r = 0;
                // Beyond the width, CF is cleared except at multiples of it: a byte shifted by 16
                // or 24 gets bit 0, as for a count of 8. Word counts end at 31 and never reach
                // such a multiple.
                cf = (n % w == 0) ? (v & 1u) : 0;
            }
            of = MsbOf(r, w) ^ cf;
            break;
        }
        case kShr: {
            if (n <= w) {
                r = (uint32_t)((uint64_t)v >> n);
                cf = (v >> (n - 1)) & 1u;
            } else {
                r = 0;
                // The mirror of the left shift: byte counts of 16 and 24 give the old top bit, as
                // a count of 8 does.
                cf = (n % w == 0) ? MsbOf(v, w) : 0;
            }
            // After a shift by one, bit w - 2 holds the old sign bit, so OF reports that sign.
            of = MsbOf(r, w) ^ ((r >> (w - 2)) & 1u);
            break;
        }
        default: {  // SAR
            const uint32_t sign = MsbOf(v, w);
            // Once the count reaches the width, only copies of the sign remain, in the result and
            // in CF.
            if (n >= w) {
                r = sign ? m : 0;
                cf = sign;
            } else {
                r = (uint32_t)((int32_t)SignExtend(v, w) >> n) & m;
                cf = (v >> (n - 1)) & 1u;
            }
            of = 0;
            break;
        }
    }
    uint32_t ef = eflags & ~(kFlagCf | kFlagOf);
    ef |= cf | (of ? kFlagOf : 0);
    // Rotates change CF and OF only, while shifts also set SF, ZF and PF from the result and
    // always set AF. The test relies on the rotates having operation codes below kShl.
    if ((op & 7) >= kShl) {
        ef = (ef & ~(kFlagSf | kFlagZf | kFlagPf | kFlagAf)) | SzpFlags(r, w) | kFlagAf;
    }
    eflags = ef;
    return r;
}

uint32_t DoubleShift(bool left, uint32_t d, uint32_t s, uint32_t count, unsigned w, uint32_t& eflags) {
    const uint32_t m = WidthMask(w);
    d &= m;
    s &= m;
    const unsigned n = count & 0x1F;
    if (n == 0) return d;
    uint32_t r;
    uint32_t cf;
    if (n <= w) {
        if (left) {
            // The bits vacated in d are filled from the top of s. For words d = 0x1234 and s =
            // 0xABCD with a count of 4, the result is 0x234A and CF is bit 12 of d, 1. At a count
            // of 16 the result is s itself.
            r = (uint32_t)((((uint64_t)d << n) | ((uint64_t)s >> (w - n))) & m);
            cf = (d >> (w - n)) & 1u;
        } else {
            // Here the low bits of s enter at the top: the same words shifted right by 4 give
            // 0xD123, with CF from bit 3 of d, 0.
            r = (uint32_t)((((uint64_t)d >> n) | ((uint64_t)s << (w - n))) & m);
            cf = (d >> (n - 1)) & 1u;
        }
    } else {
        // Only a word can get here (n 17..31): the source rotates within 16 bits.
        const unsigned rc = (n - 16) & 15;
        // The destination no longer contributes. A left count of 20 rotates 0xABCD by 4 to 0xBCDA,
        // and CF is taken from the result.
        if (left) {
            r = rc ? ((s << rc) | (s >> (16 - rc))) & 0xFFFF : s;
            cf = r & 1u;
        } else {
            r = rc ? ((s >> rc) | (s << (16 - rc))) & 0xFFFF : s;
            cf = (r >> 15) & 1u;
        }
    }
    const uint32_t of = left ? (MsbOf(r, w) ^ cf) : (MsbOf(r, w) ^ ((r >> (w - 2)) & 1u));
    uint32_t f = cf | (of ? kFlagOf : 0) | SzpFlags(r, w) | kFlagAf;
    eflags = MergeStatus(eflags, f);
    return r;
}

}  // namespace interp

// ---------------------------------------------------------------------------
// Group-2 and double-precision shift handlers.

using namespace interp;

// Only RCL and RCR by a variable count on bytes and words depend on n. Up to 8 or 16 they cost the
// flat amount, then 6 more for each further span: a byte with n = 20 takes 10 + 6 * 2 = 22.
unsigned interp::Group2Cycles(unsigned op, unsigned form_bytes, bool by_one, unsigned n, bool mem) {
    const bool rotate_carry = op == kRcl || op == kRcr;
    if (!rotate_carry) return mem ? 7 : 3;
    if (by_one || form_bytes == 4) return mem ? 10 : 9;
    const unsigned span = form_bytes == 1 ? 8 : 16;
    if (n <= span) return mem ? 10 : 9;
    return 10 + 6 * ((n - 1) / span);
}

namespace {

enum CountSource { kCountImm, kCountOne, kCountCl };

bool Group2(Cpu& c, unsigned bytes, CountSource src) {
    if (!DecodeOperands(c, true, src == kCountImm ? 1 : 0)) return false;
    const uint32_t count = src == kCountImm ? c.instr.immediate : src == kCountOne ? 1 : (c.regs[1] & 0xFF);
    const unsigned n = count & 0x1F;
    const unsigned op = c.instr.reg;
    if (!BeginInstruction(c, Group2Cycles(op, bytes, src == kCountOne, n, c.instr.memory_operand != 0))) return false;
    // A zero count still reads the operand, so a memory operand can fault, but it is not written
    // back and the flags stay.
    if (n == 0) {
        uint32_t unused;
        if (!ReadRm(c, bytes, unused)) return false;
        Commit(c);
        return true;
    }
    if (!ModifyRm(c, bytes, [&](uint32_t v, uint32_t& r) {
            // ShiftRotate works on a copy of the flags, which the lambda returns; the lambda
            // itself does not touch c.eflags.
            uint32_t ef = c.eflags;
            r = ShiftRotate(op, v, n, bytes * 8, ef);
            return ef;
        }))
        return false;
    Commit(c);
    return true;
}

}  // namespace

bool OpGroup2EbIb(Cpu& c) { return Group2(c, 1, kCountImm); }
bool OpGroup2EwIb(Cpu& c) { return Group2(c, 2, kCountImm); }
bool OpGroup2EdIb(Cpu& c) { return Group2(c, 4, kCountImm); }
bool OpGroup2Eb1(Cpu& c) { return Group2(c, 1, kCountOne); }
bool OpGroup2Ew1(Cpu& c) { return Group2(c, 2, kCountOne); }
bool OpGroup2Ed1(Cpu& c) { return Group2(c, 4, kCountOne); }
bool OpGroup2EbCl(Cpu& c) { return Group2(c, 1, kCountCl); }
bool OpGroup2EwCl(Cpu& c) { return Group2(c, 2, kCountCl); }
bool OpGroup2EdCl(Cpu& c) { return Group2(c, 4, kCountCl); }

bool OpShldShrd(Cpu& c) {
    const uint8_t op2 = c.instr.opcode2;
    // A4 and AC take the count from an immediate byte, the others from CL. A4 and A5 shift left,
    // the others right.
    const bool imm = op2 == 0xA4 || op2 == 0xAC;
    const bool left = op2 == 0xA4 || op2 == 0xA5;
    if (!DecodeOperands(c, true, imm ? 1 : 0)) return false;
    const unsigned n = (imm ? c.instr.immediate : c.regs[1]) & 0x1F;
    if (!BeginInstruction(c, c.instr.memory_operand ? 7 : 3)) return false;
    const unsigned bytes = c.instr.operand_size;
    const uint32_t s = GetReg(c, c.instr.reg, bytes);
    // As in Group2, a zero count reads the operand without writing it and keeps the flags.
    if (n == 0) {
        uint32_t unused;
        if (!ReadRm(c, bytes, unused)) return false;
        Commit(c);
        return true;
    }
    if (!ModifyRm(c, bytes, [&](uint32_t d, uint32_t& r) {
            uint32_t ef = c.eflags;
            r = DoubleShift(left, d, s, n, bytes * 8, ef);
            return ef;
        }))
        return false;
    Commit(c);
    return true;
}
