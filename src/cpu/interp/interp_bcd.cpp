// Decimal adjusts. Every adjust sets the flags the manuals leave undefined
// from the 8-bit addition or subtraction it performs, so guest programs see
// fixed values.

#include "cpu/interp/interp.h"

namespace interp {

// Both tests look at the original AL, not the value after the first correction. For 0x9A the low
// digit adds 6, giving 0xA0, and 0x9A > 0x99 adds 0x60, which wraps to 0 with CF set.
BcdOut Daa(uint8_t al, uint32_t eflags) {
    const uint32_t a = al;
    uint32_t r = a;
    uint32_t f = 0;
    if ((a & 0x0F) > 9 || (eflags & kFlagAf)) {
        f |= kFlagAf;
        r = (r + 6) & 0xFF;
    }
    if (a > 0x99 || (eflags & kFlagCf)) {
        f |= kFlagCf;
        r = (r + 0x60) & 0xFF;
    }
    // Signed overflow of the whole adjustment, where r - a recovers the total added. For AL 0x7A
    // with AF and CF clear, r is 0x80 and the amount is 6; the result's sign differs from both, so
    // OF is set.
    if (((a ^ r) & (r ^ ((r - a) & 0xFF))) & 0x80) f |= kFlagOf;
    f |= SzpTable[r];
    return {r, f};
}

// Mirrors Daa with subtraction, but carry needs separate tracking, since taking away 6 can itself
// borrow.
BcdOut Das(uint8_t al, uint32_t eflags) {
    const uint32_t a = al;
    uint32_t r = a;
    uint32_t f = 0;
    bool borrow = false;
    if ((a & 0x0F) > 9 || (eflags & kFlagAf)) {
        f |= kFlagAf;
        r = (r - 6) & 0xFF;
        // With AL 0x05 and AF set, subtracting 6 wraps to 0xFF, so carry is set even though the
        // 0x60 step is not taken.
        borrow = a < 6 || (eflags & kFlagCf);
    }
    if (a > 0x99 || (eflags & kFlagCf)) {
        r = (r - 0x60) & 0xFF;
        borrow = true;
    }
    if (borrow) f |= kFlagCf;
    // Overflow rule for subtraction: the result's sign differs from the original's while the
    // original and the amount subtracted also differ in sign.
    if (((a ^ r) & (a ^ ((a - r) & 0xFF))) & 0x80) f |= kFlagOf;
    f |= SzpTable[r];
    return {r, f};
}

BcdOut Aaa(uint16_t ax, uint32_t eflags) {
    const uint32_t al = ax & 0xFF;
    const bool adjust = (al & 0x0F) > 9 || (eflags & kFlagAf);
    const uint32_t adj = adjust ? 6 : 0;
    // Sign, zero, parity and overflow come from the full 8-bit sum, before the high digit is
    // masked off. AF and CF are left out because the adjust decision alone sets them. With AL 0x0B
    // the sum is 0x11, so parity is taken from 0x11 and not from the final digit 1.
    uint32_t f = AluAdd(al, adj, 0, 8).flags & (kFlagOf | kFlagSf | kFlagZf | kFlagPf);
    uint32_t r;
    if (adjust) {
        f |= kFlagAf | kFlagCf;
        // One 16-bit addition adjusts both bytes, so a carry out of AL also reaches AH. AX 0x000B
        // becomes 0x0111, and the mask leaves 0x0101; it also drops any carry beyond bit 15.
        r = ((uint32_t)ax + 0x106) & 0xFF0F;
    } else {
        r = ax & 0xFF0F;
    }
    return {r, f};
}

BcdOut Aas(uint16_t ax, uint32_t eflags) {
    const uint32_t al = ax & 0xFF;
    const bool adjust = (al & 0x0F) > 9 || (eflags & kFlagAf);
    const uint32_t adj = adjust ? 6 : 0;
    uint32_t f = AluSub(al, adj, 0, 8).flags & (kFlagOf | kFlagSf | kFlagZf | kFlagPf);
    uint32_t r;
    if (adjust) {
        f |= kFlagAf | kFlagCf;
        // A borrow from AL passes into AH as well. For AX 0x02FD, the subtraction gives 0x01F7 and
        // the mask leaves 0x0107. The mask also trims the high bits when the 32-bit subtraction
        // wraps below zero.
        r = ((uint32_t)ax - 0x106) & 0xFF0F;
    } else {
        r = ax & 0xFF0F;
    }
    return {r, f};
}

// Splits AL into quotient and remainder by base: 63 with base 10 gives 0x0603. Flags come from the
// remainder alone. A zero base cannot be divided by, so ok is set false and AX comes back
// unchanged, with flags for the caller to merge.
BcdOut Aam(uint16_t ax, uint8_t base, bool& ok) {
    const uint32_t al = ax & 0xFF;
    if (base == 0) {
        ok = false;
        return {ax, (uint32_t)(SzpTable[al >> 1])};
    }
    ok = true;
    const uint32_t hi = al / base;
    const uint32_t lo = al % base;
    return {((hi & 0xFF) << 8) | lo, (uint32_t)SzpTable[lo]};
}

// The inverse of Aam: 0x0603 with base 10 gives 60 + 3 = 0x3F. The product is cut to 8 bits before
// the addition, so the flags describe only that final 8-bit sum.
BcdOut Aad(uint16_t ax, uint8_t base) {
    const uint32_t p = ((ax >> 8) * base) & 0xFF;
    const AluOut s = AluAdd(ax & 0xFF, p, 0, 8);
    return {s.result, s.flags};
}

}  // namespace interp

// ---------------------------------------------------------------------------
// DAA, DAS, AAA, AAS, AAM, AAD, SALC, XLAT, BOUND, ARPL and the far-pointer
// loads.

using namespace interp;

namespace {

// Shared start for instructions without operand bytes; decoding runs only under a lock prefix.
// Callers must stop when it returns false.
inline bool NoOperandPrologue(Cpu& c, uint64_t cycles) {
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    return BeginInstruction(c, cycles);
}

}  // namespace

bool OpDaa(Cpu& c) {
    if (!NoOperandPrologue(c, 4)) return false;
    const BcdOut r = Daa((uint8_t)c.regs[0], c.eflags);
    SetReg8(c, 0, r.ax);
    c.eflags = MergeStatus(c.eflags, r.flags);
    Commit(c);
    return true;
}

bool OpDas(Cpu& c) {
    if (!NoOperandPrologue(c, 4)) return false;
    const BcdOut r = Das((uint8_t)c.regs[0], c.eflags);
    SetReg8(c, 0, r.ax);
    c.eflags = MergeStatus(c.eflags, r.flags);
    Commit(c);
    return true;
}

bool OpAaa(Cpu& c) {
    if (!NoOperandPrologue(c, 4)) return false;
    const BcdOut r = Aaa((uint16_t)c.regs[0], c.eflags);
    SetReg(c, 0, 2, r.ax);
    c.eflags = MergeStatus(c.eflags, r.flags);
    Commit(c);
    return true;
}

bool OpAas(Cpu& c) {
    if (!NoOperandPrologue(c, 4)) return false;
    const BcdOut r = Aas((uint16_t)c.regs[0], c.eflags);
    SetReg(c, 0, 2, r.ax);
    c.eflags = MergeStatus(c.eflags, r.flags);
    Commit(c);
    return true;
}

bool OpAam(Cpu& c) {
    if (!DecodeOperands(c, false, 1)) return false;
    if (!BeginInstruction(c, 17)) return false;
    bool ok;
    const BcdOut r = Aam((uint16_t)c.regs[0], (uint8_t)c.instr.immediate, ok);
    // Flags are merged before the ok test, so they change even when the divide error is raised. AX
    // is written only on success.
    c.eflags = MergeStatus(c.eflags, r.flags);
    if (!ok) return c.SetPendingException(VEC_DE, false, false, 0);
    SetReg(c, 0, 2, r.ax);
    Commit(c);
    return true;
}

bool OpAad(Cpu& c) {
    if (!DecodeOperands(c, false, 1)) return false;
    const uint8_t base = (uint8_t)c.instr.immediate;
    // The charge depends on the multiplier, so the immediate must be decoded before the
    // instruction begins.
    if (!BeginInstruction(c, 15 + MultiplyCycles(base, 8, false))) return false;
    const BcdOut r = Aad((uint16_t)c.regs[0], base);
    // The 16-bit write of a value masked to 8 bits clears AH along with setting AL.
    SetReg(c, 0, 2, r.ax & 0xFF);
    c.eflags = MergeStatus(c.eflags, r.flags);
    Commit(c);
    return true;
}

bool OpSalc(Cpu& c) {
    // Carry is sampled first because it decides both the cycle count and the value written: 0xFF
    // when set, 0 when clear. The flags are not changed.
    const bool cf = (c.eflags & kFlagCf) != 0;
    if (!NoOperandPrologue(c, cf ? 4 : 3)) return false;
    SetReg8(c, 0, cf ? 0xFF : 0);
    Commit(c);
    return true;
}

bool OpXlat(Cpu& c) {
    if (!NoOperandPrologue(c, 5)) return false;
    const uint32_t al = c.regs[0] & 0xFF;
    // With 16-bit addressing the sum wraps within 64 KiB: BX 0xFFF0 plus AL 0x20 reads offset
    // 0x0010. A segment_override of 0xFF means no prefix was given, so DS is used.
    const uint32_t off = c.instr.address_size == 2 ? ((c.regs[3] + al) & 0xFFFF) : c.regs[3] + al;
    const unsigned s = c.instr.segment_override != 0xFF ? c.instr.segment_override : SEG_DS;
    // The operand's place stays in the record for the bus charge, which runs
    // after AL has been replaced.
    c.instr.effective_address = off;
    c.instr.segment = (uint8_t)s;
    uint32_t v;
    if (!ReadData(c, s, off, 1, v)) return false;
    SetReg8(c, 0, v);
    Commit(c);
    return true;
}

bool OpBound(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, 10)) return false;
    if (!c.instr.memory_operand) return RaiseUd(c);
    const unsigned bytes = c.instr.operand_size;
    const uint32_t off = c.instr.effective_address;
    // The upper bound follows the lower one directly, and its offset wraps at 64 KiB under 16-bit
    // addressing.
    const uint32_t off2 = c.instr.address_size == 2 ? ((off + bytes) & 0xFFFF) : off + bytes;
    uint32_t lower, upper;
    if (!ReadData(c, c.instr.segment, off, bytes, lower)) return false;
    if (!ReadData(c, c.instr.segment, off2, bytes, upper)) return false;
    const int32_t v = (int32_t)SignExtend(GetReg(c, c.instr.reg, bytes), bytes * 8);
    // Both limits are inclusive and the comparison is signed, so a 16-bit 0xFFFF counts as -1.
    // Both limits have been read by now, so a failed read is reported ahead of a range exception.
    if (v < (int32_t)SignExtend(lower, bytes * 8) || v > (int32_t)SignExtend(upper, bytes * 8)) {
        c.step_cycles += 1;
        return c.SetPendingException(VEC_BR, false, false, 0);
    }
    Commit(c);
    return true;
}

bool OpArpl(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    const bool prot = c.mode == CPU_MODE_PROTECTED;
    // Outside protected mode the instruction is charged nothing and raises the invalid-opcode
    // exception.
    if (!BeginInstruction(c, prot ? (c.instr.memory_operand ? 21 : 20) : 0)) return false;
    if (!prot) return RaiseUd(c);
    const uint32_t s = GetReg(c, c.instr.reg, 2) & 3;
    uint32_t d;
    if (!ReadRm(c, 2, d)) return false;
    // Raises the low two bits of the destination selector to the register's if they are lower:
    // 0x0008 against 3 becomes 0x000B with ZF set. Otherwise nothing is written and ZF is cleared.
    // ZF is set only after the write succeeds.
    if ((d & 3) >= s) {
        c.eflags &= ~kFlagZf;
    } else {
        if (!WriteRm(c, 2, (d & 0xFFFC) | s)) return false;
        c.eflags |= kFlagZf;
    }
    Commit(c);
    return true;
}

namespace {

// Reads an offset of operand size followed by a 16-bit selector. Both reads finish before the
// segment changes, so loading DS through DS still uses the old segment for the whole pointer.
bool LoadFarPointer(Cpu& c, unsigned index, uint64_t real_cycles, uint64_t prot_cycles) {
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, c.mode == CPU_MODE_PROTECTED ? prot_cycles : real_cycles)) return false;
    if (!c.instr.memory_operand) return RaiseUd(c);
    const unsigned bytes = c.instr.operand_size;
    const uint32_t off = c.instr.effective_address;
    const uint32_t off2 = c.instr.address_size == 2 ? ((off + bytes) & 0xFFFF) : off + bytes;
    uint32_t offset, selector;
    if (!ReadData(c, c.instr.segment, off, bytes, offset)) return false;
    if (!ReadData(c, c.instr.segment, off2, 2, selector)) return false;
    // The segment load can fail, so it comes before the register write; on failure the destination
    // register keeps its old value.
    if (!LoadSegmentForInstruction(c, index, (uint16_t)selector)) return false;
    SetReg(c, c.instr.reg, bytes, offset);
    Commit(c);
    return true;
}

}  // namespace

bool OpLesLds(Cpu& c) { return LoadFarPointer(c, c.instr.opcode == 0xC4 ? SEG_ES : SEG_DS, 7, 22); }

bool OpLssLfsLgs(Cpu& c) {
    const uint8_t op2 = c.instr.opcode2;
    // The second opcode byte picks the segment: 0xB2 is SS, 0xB4 is FS, and anything else is taken
    // as GS.
    const unsigned index = op2 == 0xB2 ? SEG_SS : op2 == 0xB4 ? SEG_FS : SEG_GS;
    return LoadFarPointer(c, index, 7, index == SEG_SS ? 22 : 25);
}
