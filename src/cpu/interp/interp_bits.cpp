// Bit scans; the flags the manuals leave undefined take fixed values derived
// from the operand.

#include "cpu/interp/interp.h"

namespace interp {

// Carries out the x86 bit-test, bit-scan and extending-move instructions. Each handler decodes its
// operands, charges cycles through BeginInstruction, does its work and calls Commit last; a step
// that fails returns at once, ahead of Commit. Bit tests share ExecuteBitTest and the moves share
// Extend. BSF and BSR use the scan here, which touches no CPU state: it hands back index, flags
// and cost, and reports a zero source as not found.
ScanOut BitScan(bool forward, uint32_t src, unsigned w) {
    const uint32_t m = WidthMask(w);
    src &= m;
    ScanOut out{};
    if (src == 0) {
        out.found = false;
        out.flags = kFlagZf | kFlagPf;
        out.cycles = 6;
        return out;
    }
    out.found = true;
    const unsigned k = forward ? (unsigned)__builtin_ctz(src) : 31u - (unsigned)__builtin_clz(src);
    out.index = k;
    if (forward)
        out.cycles = k == 0 ? 10 : 11 + 3 * k;
    else
        out.cycles = 9 + 3 * (w - 1 - k);
    // A forward scan past bit 0 sets PF at most, and from the index, not the operand: src 8 gives
    // k 3, which has two set bits, so PF is set and the cost is 20.
    if (forward && k >= 1) {
        out.flags = SzpTable[k] & kFlagPf;
        return out;
    }
    // What is left is a reverse scan, or a forward one with bit 0 set. SF, PF and AF are those of
    // 0 - src at operand width.
    const uint32_t neg = (0u - src) & m;
    uint32_t f = 0;
    if (MsbOf(neg, w)) f |= kFlagSf;
    f |= SzpTable[neg & 0xFF] & kFlagPf;
    if (src & 0x0F) f |= kFlagAf;
    if (forward) {
        if (src & 2u) f |= kFlagCf;
        if (MsbOf(src, w)) f |= kFlagOf;
    } else {
        // Shifts the found bit out and leaves the bits below it at the top of t. A 16-bit src of 6
        // has k 2 and t 0x8000, so CF and OF are both set; k 0 gives OF alone.
        const uint32_t t = k == 0 ? (1u << (w - 2)) : (uint32_t)(((uint64_t)src << (w - k)) & m);
        const uint32_t top = MsbOf(t, w);
        if (top) f |= kFlagCf;
        if (top ^ ((t >> (w - 2)) & 1u)) f |= kFlagOf;
    }
    out.flags = f;
    return out;
}

}  // namespace interp

// ---------------------------------------------------------------------------
// BT/BTS/BTR/BTC, BSF/BSR, MOVZX and MOVSX handlers.

using namespace interp;

namespace {

// Bit test on the current r/m operand. A register offset with a memory
// operand may address outside the operand: the address moves by whole
// operands first.
bool ExecuteBitTest(Cpu& c, unsigned op, uint32_t offset, bool register_offset) {
    const unsigned bytes = c.instr.operand_size;
    const unsigned w = bytes * 8;
    if (c.instr.memory_operand && register_offset) {
        const int32_t signed_offset = w == 16 ? (int32_t)(int16_t)offset : (int32_t)offset;
        // Rounds down, so negative bit offsets reach lower addresses: offset -1 with w 32 gives q
        // -1, four bytes down, and i 31. Negating in 64 bits keeps the lowest int32 value from
        // overflowing.
        const int32_t q = signed_offset >= 0 ? signed_offset / (int32_t)w : -((-(int64_t)signed_offset + w - 1) / w);
        uint32_t moved = c.instr.effective_address + (uint32_t)(q * (int32_t)bytes);
        if (c.instr.address_size == 2) moved &= 0xFFFF;
        c.instr.effective_address = moved;
    }
    const unsigned i = offset & (w - 1);
    const uint32_t bit = 1u << i;
    if (op == 0) {
        uint32_t v;
        if (!ReadRm(c, bytes, v)) return false;
        c.eflags = (c.eflags & ~(kFlagCf | kFlagOf)) | BitTestFlags(v, i, w);
        return true;
    }
    return ModifyRm(c, bytes, [&](uint32_t v, uint32_t& r) {
        r = op == 1 ? (v | bit) : op == 2 ? (v & ~bit) : (v ^ bit);
        return (c.eflags & ~(kFlagCf | kFlagOf)) | BitTestFlags(v, i, w);
    });
}

}  // namespace

bool OpBtEvGv(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    const uint8_t op2 = c.instr.opcode2;
    const unsigned op = op2 == 0xA3 ? 0 : op2 == 0xAB ? 1 : op2 == 0xB3 ? 2 : 3;
    const bool mem = c.instr.memory_operand != 0;
    if (!BeginInstruction(c, op == 0 ? (mem ? 12 : 3) : (mem ? 13 : 6))) return false;
    if (!ExecuteBitTest(c, op, GetReg(c, c.instr.reg, c.instr.operand_size), true)) return false;
    Commit(c);
    return true;
}

bool OpGroup8(Cpu& c) {
    if (!DecodeOperands(c, true, 1)) return false;
    const unsigned reg = c.instr.reg;
    const bool mem = c.instr.memory_operand != 0;
    if (!BeginInstruction(c, reg < 4 ? 0 : reg == 4 ? (mem ? 6 : 3) : (mem ? 8 : 6))) return false;
    if (reg < 4) return RaiseUd(c);
    // An immediate offset never moves the address: 35 on a 32-bit operand tests bit 3.
    if (!ExecuteBitTest(c, reg - 4, c.instr.immediate, false)) return false;
    Commit(c);
    return true;
}

bool OpBsfBsr(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, 10)) return false;
    const unsigned bytes = c.instr.operand_size;
    uint32_t v;
    if (!ReadRm(c, bytes, v)) return false;
    const ScanOut s = BitScan(c.instr.opcode2 == 0xBC, v, bytes * 8);
    // The cost depends on the operand value, so it replaces the provisional 10 once the scan is
    // done.
    c.step_cycles = s.cycles + c.index_penalty;
    // A zero source leaves the destination register as it was.
    if (s.found) SetReg(c, c.instr.reg, bytes, s.index);
    c.eflags = MergeStatus(c.eflags, s.flags);
    Commit(c);
    return true;
}

namespace {

bool Extend(Cpu& c, unsigned src_bytes, unsigned dst_bytes, bool sign) {
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, c.instr.memory_operand ? 6 : 3)) return false;
    uint32_t v;
    if (!ReadRm(c, src_bytes, v)) return false;
    if (sign) v = SignExtend(v, src_bytes * 8);
    SetReg(c, c.instr.reg, dst_bytes, v);
    Commit(c);
    return true;
}

}  // namespace

bool OpMovzxGdEb(Cpu& c) { return Extend(c, 1, 4, false); }
bool OpMovzxGwEb(Cpu& c) { return Extend(c, 1, 2, false); }
bool OpMovzxGdEw(Cpu& c) { return Extend(c, 2, 4, false); }
// With 16 bits on both sides, sign and zero extension give the same word, so one handler serves
// both opcodes.
bool OpMovzxMovsxGwEw(Cpu& c) { return Extend(c, 2, 2, false); }
bool OpMovsxGdEb(Cpu& c) { return Extend(c, 1, 4, true); }
bool OpMovsxGwEb(Cpu& c) { return Extend(c, 1, 2, true); }
bool OpMovsxGdEw(Cpu& c) { return Extend(c, 2, 4, true); }
