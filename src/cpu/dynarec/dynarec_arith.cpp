#include "cpu/dynarec/dynarec_arith.h"

#include <cstring>

#include "cpu/interp/decode_cache.h"
#include "cpu/interp/interp.h"

using namespace interp;

namespace {

constexpr CachedStep kNotRun = {0, 0};

using Form = OwnEntryForm;
Form FormOf(const DecodeCacheEntry& e) { return OwnEntryFormOf(e); }

bool IsGroup2(uint8_t op) { return op == 0xC0 || op == 0xC1 || (op >= 0xD0 && op <= 0xD3); }
bool IsDoubleShift(uint8_t op, uint8_t op2) {
    return op == 0x0F && (op2 == 0xA4 || op2 == 0xA5 || op2 == 0xAC || op2 == 0xAD);
}
bool IsFarLoad(uint8_t op, uint8_t op2) {
    return op == 0xC4 || op == 0xC5 || (op == 0x0F && (op2 == 0xB2 || op2 == 0xB4 || op2 == 0xB5));
}
// BT, BTS, BTR and BTC by a register (0F A3/AB/B3/BB) and by an immediate
// (0F BA /4-/7); BSF and BSR (0F BC/BD).
bool IsBitTestByRegister(uint8_t op, uint8_t op2) {
    return op == 0x0F && (op2 == 0xA3 || op2 == 0xAB || op2 == 0xB3 || op2 == 0xBB);
}
bool IsBitForm(uint8_t op, uint8_t op2) {
    return IsBitTestByRegister(op, op2) || (op == 0x0F && (op2 == 0xBA || op2 == 0xBC || op2 == 0xBD));
}
// The width of a group 2 or group 3 form's operand: byte forms have even opcodes.
unsigned Width(uint8_t op, unsigned operand_size) { return (op & 1) ? operand_size : 1; }

// The handler's base count before the index penalty and before what the
// operands decide (a rotate through carry's count, a multiplier's bits): the
// same for every run of the entry, so the penalty the entry's count holds
// above it is known at run time.
unsigned StaticCycles(uint8_t op, uint8_t op2, unsigned reg, unsigned operand_size, bool mem) {
    if (IsGroup2(op)) return Group2Cycles(reg, Width(op, operand_size), op == 0xD0 || op == 0xD1, 1, mem);
    if (op == 0xF6 || op == 0xF7) return Group3Cycles(reg, Width(op, operand_size), mem);
    if (op == 0x69 || op == 0x6B) return mem ? 9 : 6;
    if (op == 0xFA || op == 0xFB) return 3;
    if (IsFarLoad(op, op2)) return 7;
    if (op2 == 0xAF) return mem ? 12 : 9;
    if (op2 == 0xA3) return mem ? 12 : 3;
    if (IsBitTestByRegister(op, op2)) return mem ? 13 : 6;
    if (op2 == 0xBA) return reg == 4 ? (mem ? 6 : 3) : (mem ? 8 : 6);
    if (op2 == 0xBC || op2 == 0xBD) return 10;
    return mem ? 7 : 3;  // SHLD, SHRD
}

unsigned Penalty(const DecodeCacheEntry& e, const Form& f) {
    return e.cycles - StaticCycles(f.op, f.op2, e.reg, f.operand_size, f.memory);
}

CachedStep Done(const DecodeCacheEntry& e, uint32_t at, unsigned cycles, uint32_t flags) {
    return MakeCachedStep(at + e.length, cycles, flags);
}

// The ModRM operand for reading: memory through the fast read path, else
// the register. False when the ordinary path must take the access.
bool ReadOperand(Cpu& c, const DecodeCacheEntry& e, unsigned bytes, uint32_t* v) {
    if (e.segment >= 6) {
        *v = GetReg(c, e.rm, bytes);
        return true;
    }
    const uint8_t* p = FastReadAddress(c, e.segment, DecodeCacheOffset(c, e), bytes);
    if (!p) return false;
    *v = LoadLe(p, bytes);
    return true;
}

// Runs compute on the ModRM operand and stores its result in place (memory
// only where the fast path reads and writes the same host bytes); false,
// nothing changed, when the ordinary path must take the access.
template <class F>
bool ModifyOperand(Cpu& c, const DecodeCacheEntry& e, unsigned bytes, F compute) {
    if (e.segment >= 6) {
        SetReg(c, e.rm, bytes, compute(GetReg(c, e.rm, bytes)));
        return true;
    }
    uint8_t* p = FastModifyAddress(c, e.segment, DecodeCacheOffset(c, e), bytes);
    if (!p) return false;
    StoreLe(p, bytes, compute(LoadLe(p, bytes)));
    return true;
}

// Group 2 by an immediate, by 1 and by CL. A masked count of 0 changes
// nothing but still reads the operand, as the interpreter does.
CachedStep Shift(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned bytes = Width(f.op, f.operand_size);
    const uint32_t count = f.op <= 0xC1 ? e.immediate : f.op <= 0xD1 ? 1 : (c.regs[1] & 0xFF);
    const unsigned n = count & 0x1F;
    const unsigned cycles = Group2Cycles(e.reg, bytes, f.op == 0xD0 || f.op == 0xD1, n, f.memory) + Penalty(e, f);
    if (n == 0) {
        uint32_t unused;
        return ReadOperand(c, e, bytes, &unused) ? Done(e, at, cycles, flags) : kNotRun;
    }
    const bool ok = ModifyOperand(c, e, bytes, [&](uint32_t v) { return ShiftRotate(e.reg, v, n, bytes * 8, flags); });
    return ok ? Done(e, at, cycles, flags) : kNotRun;
}

// SHLD and SHRD by an immediate or by CL.
CachedStep ShiftDouble(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const bool by_immediate = f.op2 == 0xA4 || f.op2 == 0xAC;
    const unsigned n = (by_immediate ? e.immediate : c.regs[1]) & 0x1F;
    const unsigned bytes = f.operand_size;
    const unsigned cycles = (f.memory ? 7 : 3) + Penalty(e, f);
    if (n == 0) {
        uint32_t unused;
        return ReadOperand(c, e, bytes, &unused) ? Done(e, at, cycles, flags) : kNotRun;
    }
    const uint32_t source = GetReg(c, e.reg, bytes);
    const bool left = f.op2 <= 0xA5;
    const bool ok =
        ModifyOperand(c, e, bytes, [&](uint32_t v) { return DoubleShift(left, v, source, n, bytes * 8, flags); });
    return ok ? Done(e, at, cycles, flags) : kNotRun;
}

// BT, BTS, BTR and BTC of a register or memory by a register or an
// immediate (which never moves the address): CF takes the bit, OF as the
// interpreter derives it, the other flags stay.
CachedStep BitTest(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned bytes = f.operand_size;
    const unsigned w = bytes * 8;
    const bool by_immediate = f.op2 == 0xBA;
    const unsigned kind = by_immediate ? e.reg - 4 : f.op2 == 0xA3 ? 0 : f.op2 == 0xAB ? 1 : f.op2 == 0xB3 ? 2 : 3;
    const unsigned i = (by_immediate ? e.immediate : GetReg(c, e.reg, bytes)) & (w - 1);
    const uint32_t bit = 1u << i;
    const unsigned cycles = e.cycles;  // the operands decide none of it
    uint32_t tested = 0;
    bool ok;
    if (f.memory && !by_immediate) {
        // The offset moves by whole operands by the signed bit offset.
        const uint32_t index = GetReg(c, e.reg, bytes);
        const int32_t signed_index = w == 16 ? int32_t(int16_t(index)) : int32_t(index);
        uint32_t offset = DecodeCacheOffset(c, e) + uint32_t((signed_index >> (w == 16 ? 4 : 5)) * int32_t(bytes));
        if (e.address_mask == 0xFFFF) offset &= 0xFFFF;
        uint8_t* p = kind == 0 ? const_cast<uint8_t*>(FastReadAddress(c, e.segment, offset, bytes))
                               : FastModifyAddress(c, e.segment, offset, bytes);
        if (!p) return kNotRun;
        tested = LoadLe(p, bytes);
        if (kind != 0) StoreLe(p, bytes, kind == 1 ? (tested | bit) : kind == 2 ? (tested & ~bit) : (tested ^ bit));
        ok = true;
    } else if (kind == 0) {
        ok = ReadOperand(c, e, bytes, &tested);
    } else {
        ok = ModifyOperand(c, e, bytes, [&](uint32_t v) {
            tested = v;
            return kind == 1 ? (v | bit) : kind == 2 ? (v & ~bit) : (v ^ bit);
        });
    }
    if (!ok) return kNotRun;
    return Done(e, at, cycles, (flags & ~(kFlagCf | kFlagOf)) | BitTestFlags(tested, i, w));
}

// BSF and BSR: a zero source leaves the destination as it was.
CachedStep BitScanInto(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned bytes = f.operand_size;
    uint32_t v;
    if (!ReadOperand(c, e, bytes, &v)) return kNotRun;
    const ScanOut s = BitScan(f.op2 == 0xBC, v, bytes * 8);
    if (s.found) SetReg(c, e.reg, bytes, s.index);
    return Done(e, at, s.cycles + (e.cycles - 10), MergeStatus(flags, s.flags));  // the entry counts 10
}

// Group 3 MUL, IMUL, DIV and IDIV of the accumulator. A division that
// raises #DE is left to the ordinary path, which raises it.
CachedStep MultiplyDivide(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned bytes = Width(f.op, f.operand_size);
    const unsigned w = bytes * 8;
    uint32_t v;
    if (!ReadOperand(c, e, bytes, &v)) return kNotRun;
    if (e.reg <= 5) {
        const MulOut m = Multiply(GetReg(c, 0, bytes), v, w, e.reg == 5);
        if (bytes == 1) {
            SetReg(c, 0, 2, m.low | (m.high << 8));
        } else {
            SetReg(c, 0, bytes, m.low);
            SetReg(c, 2, bytes, m.high);
        }
        return Done(e, at, m.k + (f.memory ? 9 : 6) + Penalty(e, f), MergeStatus(flags, m.flags));
    }
    const uint32_t high = bytes == 1 ? GetReg8(c, 4) : GetReg(c, 2, bytes);
    const uint32_t low = GetReg(c, 0, bytes);
    const DivOut d = e.reg == 6 ? DivideUnsigned(high, low, v, w) : DivideSigned(high, low, v, w);
    if (!d.ok) return kNotRun;
    if (bytes == 1) {
        SetReg(c, 0, 2, (d.quotient & 0xFF) | ((d.remainder & 0xFF) << 8));
    } else {
        SetReg(c, 0, bytes, d.quotient);
        SetReg(c, 2, bytes, d.remainder);
    }
    return Done(e, at, Group3Cycles(e.reg, bytes, f.memory) + Penalty(e, f), MergeStatus(flags, d.flags));
}

// IMUL r,r/m and IMUL r,r/m,imm: the signed product's low half, with the
// flags of the multiplier (the r/m operand, or the immediate).
CachedStep MultiplyInto(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned bytes = f.operand_size;
    const unsigned w = bytes * 8;
    uint32_t v;
    if (!ReadOperand(c, e, bytes, &v)) return kNotRun;
    uint32_t a = GetReg(c, e.reg, bytes), b = v;
    if (f.op != 0x0F) {
        a = v;
        b = f.op == 0x6B ? uint32_t(int32_t(int8_t(e.immediate))) : e.immediate;
    }
    const MulOut m = Multiply(a, b, w, true);
    SetReg(c, e.reg, bytes, m.low);
    return Done(e, at, MultiplyCycles(b, w, true) + (f.memory ? 9 : 6) + Penalty(e, f), MergeStatus(flags, m.flags));
}

// LES, LDS, LSS, LFS, LGS in real and virtual-8086 mode: the offset and the
// selector after it (wrapping within 64 KB with 16-bit addressing).
CachedStep FarPointer(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (c.mode == CPU_MODE_PROTECTED) return kNotRun;
    const Form f = FormOf(e);
    const unsigned bytes = f.operand_size;
    uint32_t offset;
    uint16_t selector;
    if (!ReadFarPointer(c, e, &offset, &selector)) return kNotRun;
    c.LoadSegmentReal(ArithFormLoadedSegment(f.op, f.op2), selector);
    SetReg(c, e.reg, bytes, offset);
    return Done(e, at, 7 + Penalty(e, f), flags);
}

// CLI and STI where IOPL allows them. STI opens the interrupt shadow over
// the next instruction, as the run loop leaves it once STI is done.
CachedStep InterruptFlag(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (c.mode != CPU_MODE_REAL && ((flags >> 12) & 3) < c.cpl) return kNotRun;
    if (FormOf(e).op == 0xFA) return Done(e, at, 3, flags & ~EFLAGS_IF);
    c.shadow_kind = 1;
    c.shadow_count = 1;
    return Done(e, at, 3, flags | EFLAGS_IF);
}

}  // namespace

bool ArithFormDecode(const Cpu& cpu, uint8_t op, uint8_t op2, uint8_t modrm, unsigned operand_size, unsigned* imm_bytes,
                     bool* has_modrm, unsigned* cycles) {
    const unsigned reg = (modrm >> 3) & 7;
    const bool mem = (modrm >> 6) != 3;
    unsigned immediate = 0;
    bool with_modrm = true;
    if (IsGroup2(op)) {
        immediate = op <= 0xC1 ? 1 : 0;
    } else if (op == 0xF6 || op == 0xF7) {
        if (reg < 4) return false;
    } else if (op == 0x69 || op == 0x6B) {
        immediate = op == 0x6B ? 1 : operand_size;
    } else if (op == 0xFA || op == 0xFB) {
        with_modrm = false;
    } else if (IsFarLoad(op, op2)) {
        // A register operand is #UD; protected mode reads descriptors.
        if (!mem || cpu.mode == CPU_MODE_PROTECTED) return false;
    } else if (IsDoubleShift(op, op2)) {
        immediate = (op2 == 0xA4 || op2 == 0xAC) ? 1 : 0;
    } else if (IsBitTestByRegister(op, op2)) {
        // With memory the bit offset moves the address (ArithFormInline).
    } else if (op == 0x0F && op2 == 0xBA) {
        if (reg < 4) return false;  // #UD
        immediate = 1;
    } else if (!(op == 0x0F && (op2 == 0xAF || op2 == 0xBC || op2 == 0xBD))) {
        return false;
    }
    *imm_bytes = immediate;
    *has_modrm = with_modrm;
    *cycles = StaticCycles(op, op2, with_modrm ? reg : 0, operand_size, with_modrm && mem);
    return true;
}

uint8_t ArithFormLoadedSegment(uint8_t op, uint8_t op2) {
    if (op == 0xC4) return SEG_ES;
    if (op == 0xC5) return SEG_DS;
    if (op != 0x0F) return 0xFF;
    return op2 == 0xB2 ? SEG_SS : op2 == 0xB4 ? SEG_FS : op2 == 0xB5 ? SEG_GS : 0xFF;
}

CachedHandler ArithFormRoutine(const DecodeCacheEntry& e) {
    const Form f = FormOf(e);
    if (IsGroup2(f.op)) return &Shift;
    if ((f.op == 0xF6 || f.op == 0xF7) && e.reg >= 4) return &MultiplyDivide;
    if (f.op == 0x69 || f.op == 0x6B || (f.op == 0x0F && f.op2 == 0xAF)) return &MultiplyInto;
    if (f.op == 0xFA || f.op == 0xFB) return &InterruptFlag;
    if (IsFarLoad(f.op, f.op2)) return &FarPointer;
    if (IsDoubleShift(f.op, f.op2)) return &ShiftDouble;
    if (f.op == 0x0F && (f.op2 == 0xBC || f.op2 == 0xBD)) return &BitScanInto;
    if (IsBitForm(f.op, f.op2)) return &BitTest;
    return nullptr;
}

namespace {

// A group 2 form as blocks emit it in line, its operand a register or memory.
ArithInline Group2Inline(const DecodeCacheEntry& e, const Form& f) {
    ArithInline a;
    a.op = uint8_t(e.reg);
    a.bytes = uint8_t(Width(f.op, f.operand_size));
    const bool carry = e.reg == kRcl || e.reg == kRcr;
    if (f.op >= 0xD2) {
        if (!carry) a.kind = ArithInline::kShiftByCl;
    } else if (carry) {
        // Only by 1 does the count not decide the cycles.
        if (f.op >= 0xD0) a.kind = ArithInline::kRotateCarryOne;
    } else {
        a.count = uint8_t((f.op <= 0xC1 ? e.immediate : 1) & 0x1F);
        if (a.count) a.kind = ArithInline::kShiftConstant;
    }
    return a;
}

}  // namespace

ArithInline ArithFormMemoryShiftInline(const DecodeCacheEntry& e) {
    const Form f = FormOf(e);
    if (!IsGroup2(f.op) || !f.memory) return {};
    const ArithInline a = Group2Inline(e, f);
    return a.kind == ArithInline::kShiftConstant || a.kind == ArithInline::kRotateCarryOne ? a : ArithInline{};
}

ArithInline ArithFormInline(const DecodeCacheEntry& e) {
    const Form f = FormOf(e);
    ArithInline a;
    a.op = uint8_t(e.reg);
    if (IsGroup2(f.op)) return f.memory ? a : Group2Inline(e, f);
    if ((f.op == 0xF6 || f.op == 0xF7) && (e.reg == 4 || e.reg == 5)) {
        // The routine counts the multiplier's steps plus 6 (9 with memory)
        // and the index penalty, the entry 9 (12) and the penalty.
        a.kind = ArithInline::kMultiply;
        a.bytes = uint8_t(Width(f.op, f.operand_size));
        a.is_signed = e.reg == 5;
        a.cycles_less = 3;
        return a;
    }
    if ((f.op == 0xF6 || f.op == 0xF7) && (e.reg == 6 || e.reg == 7)) {
        a.kind = ArithInline::kDivide;  // its count is the entry's
        a.bytes = uint8_t(Width(f.op, f.operand_size));
        a.is_signed = e.reg == 7;
        return a;
    }
    if (f.op == 0x0F && (f.op2 == 0xBC || f.op2 == 0xBD)) {
        a.kind = ArithInline::kBitScan;  // the source decides the count: BitScan adds it
        a.bytes = uint8_t(f.operand_size);
        a.op = f.op2 == 0xBC;
        return a;
    }
    if (IsBitForm(f.op, f.op2)) {
        a.kind = ArithInline::kBitTest;
        a.bytes = uint8_t(f.operand_size);
        a.by_immediate = f.op2 == 0xBA;
        a.op = uint8_t(a.by_immediate ? e.reg - 4 : (f.op2 >> 3) & 3);  // A3, AB, B3, BB
        if (a.by_immediate) a.immediate = e.immediate & (f.operand_size * 8 - 1);
        return a;
    }
    if (IsDoubleShift(f.op, f.op2) && !f.memory) {
        a.by_immediate = f.op2 == 0xA4 || f.op2 == 0xAC;
        a.count = uint8_t(a.by_immediate ? e.immediate & 0x1F : 0);
        if (a.by_immediate && a.count == 0) return a;  // changes nothing: its routine
        a.kind = ArithInline::kShiftDouble;
        a.bytes = uint8_t(f.operand_size);
        a.op = f.op2 <= 0xA5;
        return a;
    }
    if (f.op == 0x69 || f.op == 0x6B || (f.op == 0x0F && f.op2 == 0xAF)) {
        a.kind = ArithInline::kMultiplyInto;
        a.bytes = uint8_t(f.operand_size);
        a.is_signed = true;
        if (f.op != 0x0F) {
            a.by_immediate = true;
            a.immediate = (f.op == 0x6B ? uint32_t(int32_t(int8_t(e.immediate))) : e.immediate) &
                          (a.bytes == 4 ? 0xFFFFFFFFu : 0xFFFFu);
        } else {
            a.cycles_less = 3;  // the entry counts 9 (12 with memory), the routine 6 (9) and the steps
        }
        return a;
    }
    return a;
}

uint32_t BitScanSourceOf(const DecodeCacheEntry& e, uint64_t handler_cycles) {
    const Form f = FormOf(e);
    const unsigned w = f.operand_size * 8;
    // BitScan's count: 6 for 0; forward 10 at bit 0 and 11 + 3k above it,
    // backward 9 + 3 (w - 1 - k); the entry counts 10 of it.
    const uint32_t scan = uint32_t(handler_cycles) - (e.cycles - 10);
    if (scan == 6) return 0;
    const uint32_t k = f.op2 == 0xBC ? (scan == 10 ? 0 : (scan - 11) / 3) : w - 1 - (scan - 9) / 3;
    return 1u << k;
}

BitScanCounts MakeBitScanCounts(const DecodeCacheEntry& e,
                                uint32_t (*count)(bool forward, uint32_t source, unsigned bytes, bool memory)) {
    BitScanCounts t{};
    DecodeCacheEntry probe = e;
    probe.cycles = 10;
    for (unsigned forward = 0; forward < 2; ++forward) {
        for (unsigned wide = 0; wide < 2; ++wide) {
            for (unsigned memory = 0; memory < 2; ++memory) {
                probe.decoded[1] = (probe.decoded[1] & ~uint64_t(0xFF00)) | (forward ? 0xBC00u : 0xBD00u);
                probe.decoded[0] = (probe.decoded[0] & ~uint64_t(0xFF)) | (wide ? 4u : 2u);
                probe.segment = memory ? uint8_t(SEG_DS) : uint8_t(6);
                const unsigned bits = wide ? 32 : 16;
                for (uint32_t scan = 0; scan < 128; ++scan) {
                    // A scan's count of 6 (a source of 0), or one that
                    // tells a bit within the width.
                    bool tells = scan == 6;
                    if (!tells && forward) tells = scan == 10 || (scan >= 11 && (scan - 11) / 3 < bits);
                    if (!tells && !forward) tells = scan >= 9 && (scan - 9) / 3 < bits;
                    const uint32_t c =
                        tells ? count(forward != 0, BitScanSourceOf(probe, scan), wide ? 4 : 2, memory != 0) : 0xFF;
                    t.counts[forward][wide][memory][scan] = uint8_t(c < 0xFF ? c : 0xFF);
                }
            }
        }
    }
    return t;
}

bool ArithFormWritesMemory(const DecodeCacheEntry& e, unsigned* bytes) {
    const Form f = FormOf(e);
    const bool bit_write = f.op == 0x0F && f.op2 == 0xBA && e.reg >= 5;
    if (!f.memory || !(IsGroup2(f.op) || IsDoubleShift(f.op, f.op2) || bit_write)) return false;
    *bytes = f.op == 0x0F ? f.operand_size : Width(f.op, f.operand_size);
    return true;
}

bool ArithFormEndsBlock(const DecodeCacheEntry& e) { return FormOf(e).op == 0xFB; }

bool ReadFarPointer(const Cpu& c, const DecodeCacheEntry& e, uint32_t* offset, uint16_t* selector) {
    const unsigned bytes = FormOf(e).operand_size;
    const uint32_t off = DecodeCacheOffset(c, e);
    const uint32_t off2 = e.address_mask == 0xFFFF ? ((off + bytes) & 0xFFFF) : off + bytes;
    const uint8_t* p = FastReadAddress(c, e.segment, off, bytes);
    const uint8_t* q = FastReadAddress(c, e.segment, off2, 2);
    if (!p || !q) return false;
    *offset = LoadLe(p, bytes);
    *selector = uint16_t(LoadLe(q, 2));
    return true;
}
