// Status-flag table shared by every flag-producing handler.

#include "cpu/interp/interp.h"

namespace {

// Packs sign, zero and parity at bits 0x80, 0x40 and 0x04, so the result can be ORed straight into
// a flags word. Parity is set for an even count of one bits: 0x03 gives 0x04, 0x80 has a single
// one bit and gives 0x80, and 0 counts as even and gives 0x44.
constexpr uint8_t SzpEntry(unsigned v) {
    unsigned bits = 0;
    for (unsigned i = 0; i < 8; ++i) bits += (v >> i) & 1u;
    return (uint8_t)(((v & 0x80) ? 0x80 : 0) | (v == 0 ? 0x40 : 0) | ((bits & 1) == 0 ? 0x04 : 0));
}

struct SzpBuilder {
    uint8_t t[256];
    // The empty initialiser for t matters: before C++20 a constexpr constructor must initialise
    // every member, even though the loop then overwrites all 256 entries.
    constexpr SzpBuilder() : t() {
        for (unsigned v = 0; v < 256; ++v) t[v] = SzpEntry(v);
    }
};

constexpr SzpBuilder kSzp;

}  // namespace

// The macros paste their argument without parentheses, which works because each nested argument is
// a plain sum. Four blocks of 64 starting at 0, 64, 128 and 192 cover indexes 0 to 255, so an
// 8-bit result can index the table without a range check.
const uint8_t SzpTable[256] = {
#define R8(b) \
    kSzp.t[b], kSzp.t[b + 1], kSzp.t[b + 2], kSzp.t[b + 3], kSzp.t[b + 4], kSzp.t[b + 5], kSzp.t[b + 6], kSzp.t[b + 7]
#define R64(b) R8(b), R8(b + 8), R8(b + 16), R8(b + 24), R8(b + 32), R8(b + 40), R8(b + 48), R8(b + 56)
    R64(0), R64(64), R64(128), R64(192)
#undef R64
#undef R8
};

// ---------------------------------------------------------------------------
// Two-operand ALU handlers, group 1, TEST, INC and DEC.

using namespace interp;

namespace {

// INC and DEC update every status flag except carry, so this mask leaves CF out.
constexpr uint32_t kIncDecMask = kStatusFlags & ~kFlagCf;

// Memory-form base cycles: memory as destination and as source.
constexpr unsigned MemDestCycles(unsigned op) { return op == kCmp ? 5 : (op == kAdd || op == kAdc) ? 7 : 6; }
constexpr unsigned MemSourceCycles(unsigned op) { return op == kCmp ? 6 : (op == kAdd || op == kAdc) ? 6 : 7; }

// Applies operation Op to the ModRM operand (a) and b; CMP only reads.
template <unsigned Op, unsigned bytes>
inline __attribute__((always_inline)) bool AluOnRm(Cpu& c, uint32_t b) {
    constexpr unsigned w = bytes * 8;
    if (Op == kCmp) {
        uint32_t a;
        // A failed read returns before eflags is assigned, so the flags keep their old value.
        if (!ReadRm(c, bytes, a)) return false;
        c.eflags = MergeStatus(c.eflags, AluSub(a, b, 0, w).flags);
        return true;
    }
    // The incoming carry is captured before the operand is touched, because ADC and SBB consume
    // it. On this path the function does not assign eflags itself: the lambda passes the result
    // out through r and returns the merged flags for ModifyRm to handle.
    const uint32_t cf = c.eflags & kFlagCf;
    return ModifyRm(
        c, bytes, [&](uint32_t a, uint32_t & r) __attribute__((always_inline)) {
            const AluOut o = AluOp(Op, a, b, cf, w);
            r = o.result;
            return MergeStatus(c.eflags, o.flags);
        });
}

// Turns a run-time operation number into a template argument, so that AluOnRm is compiled
// separately for each operation and width. The number is masked to three bits, and the default
// case takes the value left over, CMP.
template <unsigned bytes>
bool AluOnRmSized(Cpu& c, unsigned op, uint32_t b) {
    switch (op & 7) {
        case kAdd: return AluOnRm<kAdd, bytes>(c, b);
        case kOr: return AluOnRm<kOr, bytes>(c, b);
        case kAdc: return AluOnRm<kAdc, bytes>(c, b);
        case kSbb: return AluOnRm<kSbb, bytes>(c, b);
        case kAnd: return AluOnRm<kAnd, bytes>(c, b);
        case kSub: return AluOnRm<kSub, bytes>(c, b);
        case kXor: return AluOnRm<kXor, bytes>(c, b);
        default: return AluOnRm<kCmp, bytes>(c, b);
    }
}

// Any width other than 1 or 2 is treated as 4 bytes, so callers must pass only 1, 2 or 4.
bool AluOnRmByOp(Cpu& c, unsigned op, unsigned bytes, uint32_t b) {
    return bytes == 1 ? AluOnRmSized<1>(c, op, b) : bytes == 2 ? AluOnRmSized<2>(c, op, b) : AluOnRmSized<4>(c, op, b);
}

// Form selects the operand layout: 0 and 1 write the ModRM operand, 2 and 3 write the register
// named by the reg field, and 4 and 5 combine the accumulator with an immediate. Decoding comes
// first because the cycle charge depends on whether the operand is in memory. Commit is reached
// only when every step has succeeded.
template <unsigned Op, unsigned Form, unsigned kBytes>
inline __attribute__((always_inline)) bool AluFormSized(Cpu& c) {
    constexpr unsigned w = kBytes * 8;
    if (Form <= 3) {
        if (!DecodeOperands(c, true, 0)) return false;
        const unsigned base = !c.instr.memory_operand ? 2 : Form <= 1 ? MemDestCycles(Op) : MemSourceCycles(Op);
        if (!BeginInstruction(c, base)) return false;
        if (Form <= 1) {
            if (!AluOnRm<Op, kBytes>(c, GetReg(c, c.instr.reg, kBytes))) return false;
        } else {
            uint32_t b;
            if (!ReadRm(c, kBytes, b)) return false;
            // The carry is read from eflags here, before the merge below replaces it. The register
            // is the left operand, so SUB and CMP compute register minus ModRM operand, the
            // reverse of forms 0 and 1.
            const AluOut o = AluOp(Op, GetReg(c, c.instr.reg, kBytes), b, c.eflags & kFlagCf, w);
            if (Op != kCmp) SetReg(c, c.instr.reg, kBytes, o.result);
            c.eflags = MergeStatus(c.eflags, o.flags);
        }
    } else {
        if (!DecodeOperands(c, false, kBytes)) return false;
        if (!BeginInstruction(c, 2)) return false;
        // Register 0 is the accumulator, AL, AX or EAX depending on kBytes. CMP skips the register
        // write and keeps only the flags.
        const AluOut o = AluOp(Op, GetReg(c, 0, kBytes), c.instr.immediate, c.eflags & kFlagCf, w);
        if (Op != kCmp) SetReg(c, 0, kBytes, o.result);
        c.eflags = MergeStatus(c.eflags, o.flags);
    }
    Commit(c);
    return true;
}

template <unsigned Op, unsigned Form>
bool AluForm(Cpu& c) {
    // Even forms are the byte forms; odd forms follow the operand size. That size is read before
    // DecodeOperands runs, so it must already be set when the handler is entered.
    if ((Form & 1) == 0) return AluFormSized<Op, Form, 1>(c);
    return c.instr.operand_size == 4 ? AluFormSized<Op, Form, 4>(c) : AluFormSized<Op, Form, 2>(c);
}

// The ModRM reg field picks the operation instead of a register, so the cycle charge can only be
// chosen after decoding. The immediate's size is separate from the operand's size, which lets a
// wide operand take a one-byte immediate.
bool Group1(Cpu& c, unsigned bytes, unsigned imm_bytes, bool sign_extend_imm) {
    if (!DecodeOperands(c, true, imm_bytes)) return false;
    const unsigned op = c.instr.reg;
    if (!BeginInstruction(c, !c.instr.memory_operand ? 2 : op == kCmp ? 5 : 7)) return false;
    uint32_t imm = c.instr.immediate;
    // Widens a one-byte immediate to 32 bits with its sign: 0xFF becomes 0xFFFFFFFF, so ADD with
    // it subtracts one, while 0x7F stays 0x7F.
    if (sign_extend_imm) imm = (uint32_t)(int32_t)(int8_t)imm;
    if (!AluOnRmByOp(c, op, bytes, imm)) return false;
    Commit(c);
    return true;
}

// TEST is an AND that keeps only the flags, so the operand is read and neither the register nor
// the ModRM operand is written.
bool TestRmReg(Cpu& c, unsigned bytes) {
    if (!DecodeOperands(c, true, 0)) return false;
    if (!BeginInstruction(c, c.instr.memory_operand ? 5 : 2)) return false;
    uint32_t a;
    if (!ReadRm(c, bytes, a)) return false;
    c.eflags = MergeStatus(c.eflags, AluLogic(a & GetReg(c, c.instr.reg, bytes), bytes * 8).flags);
    Commit(c);
    return true;
}

}  // namespace

// The number passed to AluForm must match the operand order in the name: its low bit separates
// byte from operand-size forms, and the pairs 0-1, 2-3 and 4-5 choose the destination as in
// AluFormSized.
#define KORVANE_ALU_FORMS(Name, Kind)                           \
    bool Op##Name##EbGb(Cpu& c) { return AluForm<Kind, 0>(c); } \
    bool Op##Name##EvGv(Cpu& c) { return AluForm<Kind, 1>(c); } \
    bool Op##Name##GbEb(Cpu& c) { return AluForm<Kind, 2>(c); } \
    bool Op##Name##GvEv(Cpu& c) { return AluForm<Kind, 3>(c); } \
    bool Op##Name##AlIb(Cpu& c) { return AluForm<Kind, 4>(c); } \
    bool Op##Name##EaxIv(Cpu& c) { return AluForm<Kind, 5>(c); }

KORVANE_ALU_FORMS(Add, kAdd)
KORVANE_ALU_FORMS(Or, kOr)
KORVANE_ALU_FORMS(Adc, kAdc)
KORVANE_ALU_FORMS(Sbb, kSbb)
KORVANE_ALU_FORMS(And, kAnd)
KORVANE_ALU_FORMS(Sub, kSub)
KORVANE_ALU_FORMS(Xor, kXor)
KORVANE_ALU_FORMS(Cmp, kCmp)
#undef KORVANE_ALU_FORMS

bool OpGroup1EbIb(Cpu& c) { return Group1(c, 1, 1, false); }
bool OpGroup1EvIv(Cpu& c) { return Group1(c, c.instr.operand_size, c.instr.operand_size, false); }
// The only group 1 form that sign-extends: a single immediate byte serves a 2-byte or 4-byte
// operand.
bool OpGroup1EvIb(Cpu& c) { return Group1(c, c.instr.operand_size, 1, true); }

bool OpTestEbGb(Cpu& c) { return TestRmReg(c, 1); }
bool OpTestEwGw(Cpu& c) { return TestRmReg(c, 2); }
bool OpTestEdGd(Cpu& c) { return TestRmReg(c, 4); }

bool OpTestAccImm(Cpu& c) {
    // Opcode 0xA8 is the byte form; otherwise operand and immediate both follow the operand size.
    const unsigned bytes = c.instr.opcode == 0xA8 ? 1 : c.instr.operand_size;
    if (!DecodeOperands(c, false, bytes)) return false;
    if (!BeginInstruction(c, 2)) return false;
    c.eflags = MergeStatus(c.eflags, AluLogic(GetReg(c, 0, bytes) & c.instr.immediate, bytes * 8).flags);
    Commit(c);
    return true;
}

namespace {

// Returns the new eflags and gives the result through r. Carry comes from the old eflags:
// incrementing 0xFF at width 8 gives 0 and sets ZF, yet CF stays as it was.
inline uint32_t IncDecFlags(uint32_t eflags, bool inc, uint32_t a, unsigned w, uint32_t& r) {
    const AluOut o = inc ? AluAdd(a, 1, 0, w) : AluSub(a, 1, 0, w);
    r = o.result;
    return (eflags & ~kIncDecMask) | (o.flags & kIncDecMask);
}

template <bool kInc, unsigned kBytes>
bool IncDecRegSized(Cpu& c) {
    // The register number sits in the low three opcode bits, so there are no operand bytes to
    // fetch, and decoding is run only when a lock prefix is present.
    if (c.instr.lock && !DecodeOperands(c, false, 0)) return false;
    if (!BeginInstruction(c, 2)) return false;
    const unsigned reg = c.instr.opcode & 7;
    uint32_t r;
    c.eflags = IncDecFlags(c.eflags, kInc, GetReg(c, reg, kBytes), kBytes * 8, r);
    SetReg(c, reg, kBytes, r);
    Commit(c);
    return true;
}

template <bool kInc>
bool IncDecReg(Cpu& c) {
    return c.instr.operand_size == 4 ? IncDecRegSized<kInc, 4>(c) : IncDecRegSized<kInc, 2>(c);
}

}  // namespace

bool OpIncReg(Cpu& c) { return IncDecReg<true>(c); }
bool OpDecReg(Cpu& c) { return IncDecReg<false>(c); }

// INC or DEC of the ModRM operand; shared with group 5.
bool interp::IncDecRm(Cpu& c, unsigned bytes, bool inc) {
    // Neither begins nor commits the instruction; the caller must do both around this call, as
    // OpGroup4 does.
    return ModifyRm(c, bytes, [&](uint32_t a, uint32_t& r) { return IncDecFlags(c.eflags, inc, a, bytes * 8, r); });
}

bool OpGroup4(Cpu& c) {
    if (!DecodeOperands(c, true, 0)) return false;
    const unsigned reg = c.instr.reg;
    // Only reg values 0 (INC) and 1 (DEC) are valid here. Others are charged zero cycles and then
    // raise the invalid-opcode exception, without touching the operand.
    if (!BeginInstruction(c, reg > 1 ? 0 : c.instr.memory_operand ? 6 : 2)) return false;
    if (reg > 1) return RaiseUd(c);
    if (!IncDecRm(c, 1, reg == 0)) return false;
    Commit(c);
    return true;
}
