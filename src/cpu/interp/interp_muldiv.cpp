// Multiply and divide arithmetic, with the flag values of the bit-serial
// multiplier and divider that guest programs can observe.

#include "cpu/interp/interp.h"

namespace interp {

namespace {

// __builtin_clz is undefined for 0, so that case is answered first. 0x14 has 5 significant bits.
unsigned SignificantBits(uint32_t v) { return v == 0 ? 0 : 32u - (unsigned)__builtin_clz(v); }

// The left shift puts the value's sign bit in bit 63 and drops whatever lies above the width; the
// arithmetic right shift brings it back. 0xF0 at 8 bits becomes -16.
int64_t SignedOf(uint64_t v, unsigned bits) {
    return bits >= 64 ? (int64_t)v : (int64_t)(v << (64 - bits)) >> (64 - bits);
}

}  // namespace

// Returns the step count for a multiplier, between 3 and w. It depends on the multiplier alone:
// unsigned 0x64 at 8 bits has 7 significant bits and takes 7 steps. MultiplyStepFlags shifts by k
// - 1, so the result must not drop below 1.
unsigned MultiplyCycles(uint32_t value, unsigned w, bool is_signed) {
    const uint32_t m = WidthMask(w);
    const uint32_t v = value & m;
    unsigned n;
    if (is_signed && MsbOf(v, w)) {
        // A negative multiplier is measured by its complement, with at least four steps past its
        // lowest set bit. At 8 bits, 0xF0 has complement 0x0F (4 bits) and 4 trailing zeros, so n
        // becomes 8; 0xFF gives 0 and 0, so n becomes 4. The sign bit is set here, so v is nonzero
        // and __builtin_ctz is defined.
        n = SignificantBits(~v & m);
        const unsigned t = (unsigned)__builtin_ctz(v);
        if (t + 4 > n) n = t + 4;
    } else {
        n = SignificantBits(v);
    }
    if (n < 3) n = 3;
    if (n > w) n = w;
    return n;
}

// Rebuilds the partial product before step k and takes the flags of that step's addition or
// subtraction. The argument k must come from MultiplyCycles for the same multiplier, width and
// signedness.
uint32_t MultiplyStepFlags(uint32_t multiplicand, uint32_t multiplier, unsigned k, unsigned w, bool is_signed) {
    const uint32_t m = WidthMask(w);
    const uint32_t A = multiplicand & m;
    const uint32_t B = multiplier & m;
    int64_t a;
    int64_t b;
    const bool negative_b = is_signed && MsbOf(B, w);
    if (is_signed) {
        a = SignedOf(A, w);
        b = SignedOf(B, w);
        // Negating both factors keeps the product and makes b positive, so its low bits can be
        // masked. The last step then subtracts the multiplicand instead of adding it.
        if (negative_b) {
            a = -a;
            b = -b;
        }
    } else {
        a = A;
        b = B;
    }
    // The low k - 1 bits of b have been consumed before step k. For 3 * 5 at 8 bits, k is 3, bm is
    // 5 & 3 = 1 and p is 3 >> 2 = 0, so the flags are those of 0 + 3. As k is at most 32, bm stays
    // below 2^31 and bm * a fits in 64 bits.
    const int64_t bm = b & ((int64_t(1) << (k - 1)) - 1);
    const int64_t p = (bm * a) >> (k - 1);
    const uint32_t pw = (uint32_t)p & m;
    return negative_b ? AluSub(pw, A, 0, w).flags : AluAdd(pw, A, 0, w).flags;
}

// The product does not depend on the order of a and b, but k and the flags do: b must be the
// multiplier.
MulOut Multiply(uint32_t a, uint32_t b, unsigned w, bool is_signed) {
    const uint32_t m = WidthMask(w);
    MulOut out;
    bool overflow;
    if (is_signed) {
        const int64_t prod = SignedOf(a & m, w) * SignedOf(b & m, w);
        out.low = (uint32_t)prod & m;
        out.high = (uint32_t)((uint64_t)prod >> w) & m;
        // The signed product overflows when sign-extending its low half does not give it back. At
        // 8 bits, 0x40 * 2 is 128, but the low half 0x80 reads as -128, so it overflows although
        // high is 0. For -1 * 1 the high half is 0xFF and there is no overflow.
        overflow = prod != SignedOf((uint64_t)prod & m, w);
    } else {
        const uint64_t prod = (uint64_t)(a & m) * (b & m);
        out.low = (uint32_t)prod & m;
        out.high = (uint32_t)(prod >> w) & m;
        overflow = out.high != 0;
    }
    out.k = MultiplyCycles(b, w, is_signed);
    // CF and OF of the last step are dropped, since for the product they report only whether the
    // high half is needed.
    uint32_t f = MultiplyStepFlags(a, b, out.k, w, is_signed) & ~(kFlagCf | kFlagOf);
    if (overflow) f |= kFlagCf | kFlagOf;
    out.flags = f;
    return out;
}

DivOut DivideUnsigned(uint32_t high, uint32_t low, uint32_t d, unsigned w) {
    const uint32_t m = WidthMask(w);
    high &= m;
    low &= m;
    d &= m;
    DivOut out{};
    // The quotient fits in w bits exactly when high is below d. At 8 bits with d = 2, high 1 gives
    // at most 255, while high 2 gives at least 256. A zero divisor fails the test too, so the host
    // never divides by 0.
    if (high < d) {
        const uint64_t n = ((uint64_t)high << w) | low;
        const uint32_t q = (uint32_t)(n / d);
        const uint32_t r = (uint32_t)(n % d);
        out.ok = true;
        out.quotient = q;
        out.remainder = r;
        // Recovers the value before the divider's last trial subtraction. An odd quotient means
        // that the last one succeeded, so d is added back: 7 / 2 has q = 3 and r = 1, and the
        // flags are those of 3 - 2. For 4 / 2, q is even and they are those of 0 - 2.
        const uint32_t R = (r + ((q & 1u) ? d : 0)) & m;
        out.flags = AluSub(R, d, 0, w).flags;
        return out;
    }
    // The serial divider gives up after its steps have already set the flags.
    uint32_t R = (high - d) & m;
    uint64_t last = 0;
    // Runs w - 1 steps, taking the bits of low from the top down to bit 1; bit 0 is not used. last
    // needs 64 bits because doubling R can exceed 32, and it keeps the value before the
    // subtraction, from which the flags are taken.
    for (unsigned i = 1; i <= w - 1; ++i) {
        last = ((uint64_t)R << 1) | ((low >> (w - i)) & 1u);
        R = (uint32_t)((last >= d ? last - d : last) & m);
    }
    out.ok = false;
    out.flags = AluSub((uint32_t)last & m, d, 0, w).flags;
    return out;
}

namespace {

// Flags of a signed division from the remainder value R that the divider
// leaves: subtraction R - d when dividend and divisor share a sign, else d + R.
uint32_t SignedDivideFlags(uint32_t R, uint32_t d, bool same_sign, unsigned w) {
    return same_sign ? AluSub(R, d, 0, w).flags : AluAdd(d, R, 0, w).flags;
}

}  // namespace

DivOut DivideSigned(uint32_t high, uint32_t low, uint32_t d, unsigned w) {
    const uint32_t m = WidthMask(w);
    high &= m;
    low &= m;
    d &= m;
    DivOut out{};
    const uint64_t raw = ((uint64_t)high << w) | low;
    const unsigned w2 = 2 * w;
    const int64_t N = SignedOf(raw, w2);
    const int64_t D = SignedOf(d, w);
    const bool n_negative = ((raw >> (w2 - 1)) & 1u) != 0;
    const bool same_sign = n_negative == (MsbOf(d, w) != 0);
    // The quotient range is asymmetric: -128 to 127 for w = 8.
    const int64_t qmin = -(int64_t(1) << (w - 1));
    const int64_t qmax = (int64_t(1) << (w - 1)) - 1;
    if (D != 0) {
        // For w = 32 the dividend may be -2^63; dividing it by -1 overflows
        // the host, so that one case is decided before the division.
        const bool host_overflow = (w == 32 && N == INT64_MIN && D == -1);
        if (!host_overflow) {
            // Host division truncates toward zero, so the remainder takes the sign of the dividend
            // as IDIV requires: -7 / 2 gives -3 and -1. A quotient out of range falls through to
            // the fault path below.
            const int64_t q = N / D;
            if (q >= qmin && q <= qmax) {
                const int64_t r = N - q * D;
                out.ok = true;
                out.quotient = (uint32_t)q & m;
                out.remainder = (uint32_t)r & m;
                uint32_t R = (uint32_t)r & m;
                // A negative dividend that divides evenly leaves -|d| instead of 0. At 8 bits, -6
                // / 3 gives R = 0xFD, and the flags come from 3 + 0xFD.
                if (n_negative && r == 0) R = (uint32_t)(-(D < 0 ? -D : D)) & m;
                out.flags = SignedDivideFlags(R, d, same_sign, w);
                return out;
            }
        }
    }
    // The quotient does not fit (or the divisor is 0): #DE. The flags are
    // those the serial divider leaves when it runs to its end.
    const uint32_t h = (uint32_t)(D < 0 ? -D : D) & m;
    // The complement of a negative dividend is its magnitude less one: -6 becomes 5. The remainder
    // is complemented back after the loop.
    const uint64_t M = n_negative ? ~raw : raw;
    uint32_t Rr = (uint32_t)(M >> w) & m;
    uint32_t Qr = (uint32_t)M & m;
    // Each step moves the top bit of Qr into Rr and shifts a quotient bit in at the bottom. With a
    // zero divisor h is 0, every comparison succeeds and nothing is divided, so the loop also
    // serves that case.
    for (unsigned i = 0; i < w; ++i) {
        const uint32_t Rp = ((Rr << 1) | MsbOf(Qr, w)) & m;
        const bool s = Rp >= h;
        Qr = ((Qr << 1) | (s ? 1u : 0u)) & m;
        Rr = s ? Rp - h : Rp;
    }
    uint32_t F = n_negative ? (~Rr & m) : Rr;
    out.ok = false;
    out.flags = SignedDivideFlags(F, d, same_sign, w);
    return out;
}

bool DivideFaults(uint32_t high, uint32_t low, uint32_t d, unsigned w, bool is_signed) {
    // The unsigned test needs neither low nor a division, and it is true for d = 0. The signed
    // case has to form the quotient to know whether it fits.
    if (!is_signed) return (high & WidthMask(w)) >= (d & WidthMask(w));
    return !DivideSigned(high, low, d, w).ok;
}

}  // namespace interp

// ---------------------------------------------------------------------------
// Group 3 (TEST, NOT, NEG, MUL, IMUL, DIV, IDIV) and the IMUL forms.

using namespace interp;

// Rows follow the ModRM reg field, columns the byte, word and dword widths. DIV of a dword takes
// 38 cycles, or 41 from memory; IDIV adds nothing for memory. For the multiplies, Group3 later
// replaces the count by one that depends on the operand.
unsigned interp::Group3Cycles(unsigned op, unsigned bytes, bool mem) {
    static const uint8_t kBase[8][3] = {{2, 2, 2}, {2, 2, 2}, {2, 2, 2},    {2, 2, 2},
                                        {9, 9, 9}, {9, 9, 9}, {14, 22, 38}, {19, 27, 43}};
    static const uint8_t kMemAdd[8] = {3, 3, 4, 4, 3, 3, 3, 0};
    const unsigned col = bytes == 1 ? 0 : bytes == 2 ? 1 : 2;
    return kBase[op & 7][col] + (mem ? kMemAdd[op & 7] : 0);
}

namespace {

bool Group3(Cpu& c, unsigned bytes) {
    // TEST (reg 0 and 1) is the only member with an immediate; the decoder
    // learns reg only from the ModRM byte, so the immediate follows it.
    if (!DecodeOperands(c, true, 0)) return false;
    const unsigned reg = c.instr.reg;
    if (reg <= 1 && !FetchImmediate(c, bytes, c.instr.immediate)) return false;
    const unsigned w = bytes * 8;
    const bool mem = c.instr.memory_operand != 0;
    if (!BeginInstruction(c, Group3Cycles(reg, bytes, mem))) return false;
    switch (reg) {
        case 0:
        case 1: {
            uint32_t v;
            if (!ReadRm(c, bytes, v)) return false;
            // TEST keeps only the flags; the operand is not written back.
            c.eflags = MergeStatus(c.eflags, AluLogic(v & c.instr.immediate, w).flags);
            break;
        }
        case 2:
            // The lambda passes the result through r and returns the new flags. NOT changes none,
            // so it returns them as they are.
            if (!ModifyRm(c, bytes, [&](uint32_t v, uint32_t& r) {
                    r = ~v & WidthMask(w);
                    return c.eflags;
                }))
                return false;
            break;
        case 3:
            if (!ModifyRm(c, bytes, [&](uint32_t v, uint32_t& r) {
                    // Negation is a subtraction from 0, so CF is set for any nonzero operand, and
                    // the most negative value comes back unchanged with OF set.
                    const AluOut o = AluSub(0, v, 0, w);
                    r = o.result;
                    return MergeStatus(c.eflags, o.flags);
                }))
                return false;
            break;
        case 4:
        case 5: {
            uint32_t v;
            if (!ReadRm(c, bytes, v)) return false;
            const MulOut m = Multiply(GetReg(c, 0, bytes), v, w, reg == 5);
            // A byte product fills AX, with the high half in AH. Wider products are split between
            // registers 0 and 2, that is DX:AX or EDX:EAX.
            if (bytes == 1)
                SetReg(c, 0, 2, m.low | (m.high << 8));
            else {
                SetReg(c, 0, bytes, m.low);
                SetReg(c, 2, bytes, m.high);
            }
            c.eflags = MergeStatus(c.eflags, m.flags);
            // The multiplier is known only after the read, so the table's count is replaced here.
            // A register operand of 5 gives k = 3 and 9 cycles before the index penalty.
            c.step_cycles = m.k + (mem ? 9 : 6) + c.index_penalty;
            break;
        }
        default: {
            uint32_t v;
            if (!ReadRm(c, bytes, v)) return false;
            // The dividend of a byte division is AX, so its high half is AH and not DL.
            const uint32_t high = bytes == 1 ? GetReg8(c, 4) : GetReg(c, 2, bytes);
            const uint32_t low = GetReg(c, 0, bytes);
            const DivOut d = reg == 6 ? DivideUnsigned(high, low, v, w) : DivideSigned(high, low, v, w);
            // The divider sets the flags even when it gives up with #DE.
            c.eflags = MergeStatus(c.eflags, d.flags);
            // Returning here leaves the dividend registers untouched and skips Commit.
            if (!d.ok) return c.SetPendingException(VEC_DE, false, false, 0);
            if (bytes == 1)
                SetReg(c, 0, 2, (d.quotient & 0xFF) | ((d.remainder & 0xFF) << 8));
            else {
                SetReg(c, 0, bytes, d.quotient);
                SetReg(c, 2, bytes, d.remainder);
            }
            break;
        }
    }
    Commit(c);
    return true;
}

// Signed multiply into a register: reg = a * b with the flags of the
// multiplier b.
void MultiplyInto(Cpu& c, unsigned reg, unsigned bytes, uint32_t a, uint32_t b) {
    // Only the low half is kept; CF and OF tell the guest that significant bits were lost.
    const MulOut m = Multiply(a, b, bytes * 8, true);
    SetReg(c, reg, bytes, m.low);
    c.eflags = MergeStatus(c.eflags, m.flags);
}

}  // namespace

bool OpGroup3Eb(Cpu& c) { return Group3(c, 1); }
bool OpGroup3Ew(Cpu& c) { return Group3(c, 2); }
bool OpGroup3Ed(Cpu& c) { return Group3(c, 4); }

bool OpImulGvEvIz(Cpu& c) {
    const unsigned bytes = c.instr.operand_size;
    const bool byte_imm = c.instr.opcode == 0x6B;
    if (!DecodeOperands(c, true, byte_imm ? 1 : bytes)) return false;
    // The byte form is sign-extended before the multiply, so 0xFE stands for -2.
    const uint32_t imm = byte_imm ? (uint32_t)(int32_t)(int8_t)c.instr.immediate : c.instr.immediate;
    // The immediate is the multiplier, so the final count is known before the operand is read.
    const unsigned k = MultiplyCycles(imm, bytes * 8, true);
    if (!BeginInstruction(c, k + (c.instr.memory_operand ? 9 : 6))) return false;
    uint32_t v;
    if (!ReadRm(c, bytes, v)) return false;
    MultiplyInto(c, c.instr.reg, bytes, v, imm);
    Commit(c);
    return true;
}

bool OpImulGvEv(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    const bool mem = c.instr.memory_operand != 0;
    // These are the totals for the smallest k, 3 + 9 and 3 + 6. The count is replaced once the
    // multiplier has been read.
    if (!BeginInstruction(c, mem ? 12 : 9)) return false;
    const unsigned bytes = c.instr.operand_size;
    uint32_t v;
    if (!ReadRm(c, bytes, v)) return false;
    const unsigned k = MultiplyCycles(v, bytes * 8, true);
    c.step_cycles = k + (mem ? 9 : 6) + c.index_penalty;
    // The destination register is the multiplicand and the r/m operand the multiplier, which
    // decides both k and the flags.
    MultiplyInto(c, c.instr.reg, bytes, GetReg(c, c.instr.reg, bytes), v);
    Commit(c);
    return true;
}
