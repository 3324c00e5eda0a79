#include "cpu/dynarec/dynarec_control.h"

#include <cstring>

#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_far.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/interp/interp.h"

// The component count of the instruction at EIP (target), kept in the
// transfer's entry for the 16 bytes there: a loop's jump meets the same
// bytes each pass, a call the same routine, and the count follows from them
// (with the code size and the processor class). A return meets as many
// targets as its routine has callers: the recompiler's table by EIP keeps
// the counts of those.
uint32_t TargetComponents(Cpu& c, DecodeCacheEntry& e, uint32_t target) {
    const uint8_t* const at = TargetBytes(c, target);
    if (!at) return c.InstructionLength();
    uint64_t bytes[2];
    std::memcpy(bytes, at, 16);
    if (e.target_components && bytes[0] == e.target_bytes[0] && bytes[1] == e.target_bytes[1])
        return e.target_components;
    std::memcpy(e.target_bytes, bytes, 16);
    if (c.dynarec)
        if (const uint8_t known = c.dynarec->KnownTargetCount(c, target, bytes)) return e.target_components = known;
    const uint32_t m = c.InstructionLength();
    e.target_components = m > 0 && m < 256 ? uint8_t(m) : 0;
    if (c.dynarec && e.target_components) c.dynarec->KeepTargetCount(c, target, bytes, e.target_components);
    return m;
}

void NoteTargetComponents(Cpu& c, DecodeCacheEntry& e, uint32_t target) {
    if (e.target_components || target > c.seg[SEG_CS].limit || !TargetBytes(c, target)) return;
    // The count reads the bytes at EIP.
    const uint32_t eip = c.eip;
    c.eip = target;
    TargetComponents(c, e, target);
    c.eip = eip;
}

uint32_t InBlockTargetComponents(Cpu& c, uint32_t target) {
    if (target > c.seg[SEG_CS].limit || !TargetBytes(c, target)) return 0;
    const uint32_t eip = c.eip;
    c.eip = target;
    const uint32_t m = c.InstructionLength();
    c.eip = eip;
    return m > 0 && m < 256 ? m : 0;
}

namespace {

constexpr CachedStep kNotRun = {0, 0};

// The decoder's block as the entry keeps it: operand and address size.
unsigned OperandSize(const DecodeCacheEntry& e) { return uint8_t(e.decoded[0]); }
unsigned AddressSize(const DecodeCacheEntry& e) { return uint8_t(e.decoded[0] >> 8); }
// The opcode: one byte, or 0x0F80-0x0F8F and 0x0FA0/0x0FA8 for the two-byte forms.
unsigned OpcodeOf(const DecodeCacheEntry& e) {
    const uint8_t op = uint8_t(e.decoded[1]);
    return op == 0x0F ? 0x0F00u | uint8_t(e.decoded[1] >> 8) : op;
}

// Target of a relative transfer: the next EIP plus the displacement as
// fetched (a byte sign-extended), cut to 16 bits with a 16-bit operand size.
uint32_t RelativeTarget(const DecodeCacheEntry& e, uint32_t next) {
    const unsigned op = OpcodeOf(e);
    const uint32_t disp = (op >= 0xE0 && op <= 0xE3) ? uint32_t(int32_t(int8_t(e.immediate))) : e.immediate;
    const uint32_t target = next + disp;
    return OperandSize(e) == 2 ? (target & 0xFFFF) : target;
}

// A taken transfer to target: the CS limit check (a target past it is left
// to the ordinary dispatch, which raises #GP with nothing changed), then
// EIP and the target's component count, which the transfer's cycles
// include and the timing models read.
CachedStep Transfer(Cpu& c, DecodeCacheEntry& e, uint32_t target, uint32_t cycles, uint32_t flags) {
    c.eip = target;
    const uint32_t m = KnownTargetComponents(c, e, target);
    c.timing_state.jump_target_components = m;
    return MakeCachedStep(target, cycles + m, flags);
}

// Transfer for a jump (relative, or through a register or memory): where
// the count goes unread (interp::JumpCountUnread) none is worked out, as
// the interpreter's handlers leave it.
CachedStep JumpTransfer(Cpu& c, DecodeCacheEntry& e, uint32_t target, uint32_t cycles, uint32_t flags) {
    if (!interp::JumpCountUnread(c)) return Transfer(c, e, target, cycles, flags);
    c.eip = target;
    return MakeCachedStep(target, cycles, flags);
}

template <unsigned Cc>
CachedStep JccNear(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const uint32_t next = at + e.length;
    if (!interp::EvalCondition(Cc, flags)) return MakeCachedStep(next, 3, flags);
    const uint32_t target = RelativeTarget(e, next);
    if (target > c.seg[SEG_CS].limit) return kNotRun;
    return JumpTransfer(c, e, target, 7, flags);
}

CachedStep JmpNear(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const uint32_t target = RelativeTarget(e, at + e.length);
    if (target > c.seg[SEG_CS].limit) return kNotRun;
    return JumpTransfer(c, e, target, 7, flags);
}

// LOOP, LOOPE, LOOPNE: the count register at the address size steps down
// whether or not the jump is taken; the upper half of ECX stays with a
// 16-bit address size. Not taken, the interpreter still counts the next
// instruction's components.
CachedStep Loop(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const uint32_t next = at + e.length;
    const bool wide = AddressSize(e) == 4;
    const uint32_t old = c.regs[1];
    const uint32_t count = wide ? old - 1 : ((old - 1) & 0xFFFF);
    bool taken = count != 0;
    const unsigned op = OpcodeOf(e);
    if (op == 0xE0)
        taken = taken && !(flags & EFLAGS_ZF);
    else if (op == 0xE1)
        taken = taken && (flags & EFLAGS_ZF);
    const uint32_t stepped = wide ? count : ((old & 0xFFFF0000u) | count);
    if (!taken) {
        c.regs[1] = stepped;
        c.eip = next;
        return MakeCachedStep(next, 11 + KnownTargetComponents(c, e, next), flags);
    }
    const uint32_t target = RelativeTarget(e, next);
    if (target > c.seg[SEG_CS].limit) return kNotRun;
    c.regs[1] = stepped;
    return JumpTransfer(c, e, target, 11, flags);
}

CachedStep Jcxz(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const uint32_t next = at + e.length;
    const uint32_t count = AddressSize(e) == 4 ? c.regs[1] : (c.regs[1] & 0xFFFF);
    if (count != 0) return MakeCachedStep(next, 5, flags);
    const uint32_t target = RelativeTarget(e, next);
    if (target > c.seg[SEG_CS].limit) return kNotRun;
    return JumpTransfer(c, e, target, 9, flags);
}

// RET imm16: the return offset through the fast stack path (anything else,
// a fault included, is the ordinary dispatch's), then the stack pointer
// past it and the released bytes at the stack width, and the call stack
// the debugger shows.
CachedStep RetImm(Cpu& c, DecodeCacheEntry& e, uint32_t, uint32_t flags) {
    const unsigned size = OperandSize(e);
    const uint32_t sp = interp::StackPointer(c);
    const uint8_t* p = interp::FastReadAddress(c, SEG_SS, sp, size);
    if (!p) return kNotRun;
    const uint32_t target = LoadLe(p, size);
    if (target > c.seg[SEG_CS].limit) return kNotRun;
    const uint32_t top = sp + size + (e.immediate & 0xFFFF);
    interp::SetStackPointer(c, c.stack_32 ? top : (top & 0xFFFF));
    const CachedStep step = Transfer(c, e, target, 10, flags);
    if (!c.debug_state.stack_frames.empty()) c.PopCallFrame();
    return step;
}

// LEAVE: the stack pointer from (E)BP at the stack width, then the saved
// frame pointer popped at the operand size.
CachedStep Leave(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const unsigned size = OperandSize(e);
    const uint32_t bp = c.stack_32 ? c.regs[5] : (c.regs[5] & 0xFFFF);
    const uint8_t* p = interp::FastReadAddress(c, SEG_SS, bp, size);
    if (!p) return kNotRun;
    const uint32_t v = LoadLe(p, size);
    interp::SetStackPointer(c, c.stack_32 ? bp + size : ((bp + size) & 0xFFFF));
    interp::SetReg(c, 5, size, v);
    return MakeCachedStep(at + e.length, 4, flags);
}

// PUSH Sreg: with a 32-bit operand size the stack pointer moves by four and
// only the selector's two bytes are written.
CachedStep PushSegment(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const unsigned size = OperandSize(e);
    const uint32_t slot = (c.regs[4] - size) & interp::StackMask(c);
    uint8_t* p = interp::FastWriteAddress(c, SEG_SS, slot, 2);
    if (!p) return kNotRun;
    StoreLe(p, 2, c.seg[e.reg].selector);
    interp::SetStackPointer(c, slot);
    return MakeCachedStep(at + e.length, 2, flags);
}

// PUSHA: the eight slots, each at the stack width (a 16-bit stack wraps
// between them), all through the fast path or none: the routine writes
// nothing unless every slot can be written.
CachedStep Pusha(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const unsigned size = OperandSize(e);
    const uint32_t mask = interp::StackMask(c);
    const uint32_t base = (interp::StackPointer(c) - 8 * size) & mask;
    uint8_t* slots[8];
    for (unsigned i = 0; i < 8; ++i)
        if (!(slots[i] = interp::FastWriteAddress(c, SEG_SS, (base + i * size) & mask, size))) return kNotRun;
    // DI SI BP SP BX DX CX AX from the lowest slot up; SP as it was before.
    for (unsigned i = 0; i < 8; ++i) StoreLe(slots[i], size, interp::GetReg(c, 7 - i, size));
    interp::SetStackPointer(c, base);
    return MakeCachedStep(at + e.length, 18, flags);
}

// POPA: the saved SP slot is skipped, except that POPAD on a 16-bit stack
// takes its upper half.
CachedStep Popa(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const unsigned size = OperandSize(e);
    const uint32_t mask = interp::StackMask(c);
    const uint32_t sp = interp::StackPointer(c);
    const uint8_t* slots[8];
    for (unsigned i = 0; i < 8; ++i)
        if (!(slots[i] = interp::FastReadAddress(c, SEG_SS, (sp + i * size) & mask, size))) return kNotRun;
    for (unsigned i = 0; i < 8; ++i)
        if (i != 3) interp::SetReg(c, 7 - i, size, LoadLe(slots[i], size));
    if (size == 4 && !c.stack_32) c.regs[4] = (LoadLe(slots[3], 4) & 0xFFFF0000u) | (c.regs[4] & 0xFFFF);
    interp::SetStackPointer(c, (sp + 8 * size) & mask);
    return MakeCachedStep(at + e.length, 24, flags);
}

// ENTER without nesting (level 0): (E)BP pushed, the frame pointer set, the
// locals reserved. With locals the interpreter checks the new stack pointer
// against SS and, with paging, translates it: outside a flat stack segment
// or with paging on that is left to the ordinary dispatch.
CachedStep Enter(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const unsigned size = OperandSize(e);
    const uint32_t locals = e.immediate & 0xFFFF;
    const uint32_t mask = interp::StackMask(c);
    const uint32_t slot = (c.regs[4] - size) & mask;
    const uint32_t new_sp = (slot - locals) & mask;
    if (locals != 0) {
        const CpuSegment& ss = c.seg[SEG_SS];
        const bool flat =
            c.mode == CPU_MODE_PROTECTED && ss.base == 0 && ss.limit == 0xFFFFFFFFu && (c.flat_kind[SEG_SS] & 2);
        const bool plain_real = c.mode == CPU_MODE_REAL && (ss.attributes & SEGA_PRESENT) &&
                                !(ss.attributes & SEGA_EXPAND_DOWN) && new_sp <= ss.limit;
        if ((c.cr0 & CR0_PG) || !(flat || plain_real)) return kNotRun;
    }
    uint8_t* p = interp::FastWriteAddress(c, SEG_SS, slot, size);
    if (!p) return kNotRun;
    StoreLe(p, size, interp::GetReg(c, 5, size));
    const uint32_t frame = (!c.stack_32 && size == 4) ? ((c.regs[4] & 0xFFFF0000u) | slot) : slot;
    interp::SetReg(c, 5, size, frame);
    interp::SetStackPointer(c, new_sp);
    return MakeCachedStep(at + e.length, 10, flags);
}

// CALL and JMP through a register or memory: the target read (memory
// through the fast path), checked against the CS limit; CALL pushes the
// next EIP and records the call for the debugger's call stack.
CachedStep Indirect(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const unsigned size = OperandSize(e);
    uint32_t target;
    if (e.segment < 6) {
        const uint8_t* p = interp::FastReadAddress(c, e.segment, DecodeCacheOffset(c, e), size);
        if (!p) return kNotRun;
        target = LoadLe(p, size);
    } else {
        target = interp::GetReg(c, e.rm, size);
    }
    if (target > c.seg[SEG_CS].limit) return kNotRun;
    const uint32_t cycles = e.cycles;
    if (e.reg == 4) return JumpTransfer(c, e, target, cycles, flags);
    const uint32_t next = at + e.length;
    const uint32_t slot = (c.regs[4] - size) & interp::StackMask(c);
    uint8_t* p = interp::FastWriteAddress(c, SEG_SS, slot, size);
    if (!p) return kNotRun;
    StoreLe(p, size, next);
    interp::SetStackPointer(c, slot);
    const CachedStep step = Transfer(c, e, target, cycles, flags);
    c.PushNearCallFrame(at, size == 2 ? (next & 0xFFFF) : next);
    c.task_switch_by_call = 0;
    return step;
}

// XLAT: AL from the table at (E)BX + AL, through the segment the entry
// keeps (DS or the override); the entry's address is that of the byte, so
// the timing models see it as taken before AL changes.
CachedStep Xlat(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const uint8_t* p = interp::FastReadAddress(c, e.segment, DecodeCacheOffset(c, e), 1);
    if (!p) return kNotRun;
    interp::SetReg8(c, 0, *p);
    return MakeCachedStep(at + e.length, 5, flags);
}

// BSWAP: with a 16-bit operand size the low half becomes zero.
CachedStep Bswap(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    uint32_t& r = c.regs[e.reg];
    r = OperandSize(e) == 4 ? __builtin_bswap32(r) : (r & 0xFFFF0000u);
    return MakeCachedStep(at + e.length, 1, flags);
}

using Routine = CachedStep (*)(Cpu&, DecodeCacheEntry&, uint32_t, uint32_t);
constexpr Routine kJcc[16] = {JccNear<0>,  JccNear<1>,  JccNear<2>,  JccNear<3>, JccNear<4>,  JccNear<5>,
                              JccNear<6>,  JccNear<7>,  JccNear<8>,  JccNear<9>, JccNear<10>, JccNear<11>,
                              JccNear<12>, JccNear<13>, JccNear<14>, JccNear<15>};

// The condition of a near Jcc's routine, -1 for any other.
int JccCondition(CachedHandler run) {
    for (int cc = 0; cc < 16; ++cc)
        if (run == kJcc[cc]) return cc;
    return -1;
}

bool IsJccRoutine(CachedHandler run) { return JccCondition(run) >= 0; }

}  // namespace

uint32_t TakePrefixes(const uint8_t* p, uint8_t default_size, uint8_t* d) {
    uint32_t n = 0;
    for (; n < 3; ++n) {
        // Prefixes are the same on every processor class.
        const InstructionProperties& q = kInstructionProperties[0][p[n]];
        switch (q.prefix_kind) {
            case PrefixKind::kSegment: d[2] = q.prefix_segment; break;
            case PrefixKind::kOperandSize: d[0] = default_size == 4 ? 2 : 4; break;
            case PrefixKind::kAddressSize: d[1] = default_size == 4 ? 2 : 4; break;
            default: return n;
        }
    }
    return n;
}

FormHead ReadFormHead(const Cpu& cpu, const uint8_t* code, uint32_t available) {
    FormHead h;
    std::memcpy(h.p, code, available < kLongestForm ? available : kLongestForm);
    std::memcpy(h.d, &cpu.instr_defaults, 8);
    h.prefixes = TakePrefixes(h.p, cpu.instr_defaults.operand_size, h.d);
    h.op = h.p[h.prefixes];
    h.op2 = h.op == 0x0F ? h.p[h.prefixes + 1] : 0;
    h.modrm_at = h.prefixes + (h.op == 0x0F ? 2 : 1);
    return h;
}

bool ControlForm(const Cpu& cpu, const uint8_t* code, uint32_t available, DecodeCacheEntry& e) {
    FormHead head = ReadFormHead(cpu, code, available);
    auto& [p, d, prefixes, op, op2, at] = head;
    const InstructionProperties& props =
        PropertiesOf(ProcessorClassOf(cpu.is486, cpu.model_has_pentium), op == 0x0F, op == 0x0F ? op2 : op);
    // None of these forms has a ModRM byte.
    if (props.modrm) return false;
    const unsigned imm_bytes = ImmediateLength(props, op == 0x0F ? op2 : op, d[0], d[1], 0);
    CachedHandler run = nullptr;
    uint8_t reg = 0;
    if (op == 0x0F && op2 >= 0x80 && op2 <= 0x8F) {
        run = kJcc[op2 & 15];
    } else if (op == 0xE9) {
        run = JmpNear;
    } else if (op >= 0xE0 && op <= 0xE2) {
        run = Loop;
    } else if (op == 0xE3) {
        run = Jcxz;
    } else if (op == 0xC2) {
        run = RetImm;
    } else if (op == 0xC9) {
        run = Leave;
    } else if (op == 0x60) {
        run = Pusha;
    } else if (op == 0x61) {
        run = Popa;
    } else if (op == 0xC8) {
        // ENTER with nesting stays with the ordinary dispatch.
        if (p[at + 2] & 31) return false;
        run = Enter;
    } else if (op == 0x06 || op == 0x0E || op == 0x16 || op == 0x1E) {
        run = PushSegment;
        reg = uint8_t(op >> 3);
    } else if (op == 0x0F && (op2 == 0xA0 || op2 == 0xA8)) {
        run = PushSegment;
        reg = op2 == 0xA0 ? SEG_FS : SEG_GS;
    } else if (op == 0xD7) {
        run = Xlat;
    } else if (op == 0x0F && op2 >= 0xC8 && op2 <= 0xCF && cpu.is486) {
        run = Bswap;
        reg = uint8_t(op2 & 7);
    } else if (!(run = FarTransferRoutine(cpu, op))) {
        return false;
    }
    // ENTER keeps its frame size; the nesting level is 0.
    uint32_t immediate = 0;
    std::memcpy(&immediate, p + at, imm_bytes < 4 ? imm_bytes : 4);
    if (op == 0xC8) immediate &= 0xFFFF;
    // A far pointer: the offset at the operand size, the selector after it.
    const bool far_pointer = op == 0x9A || op == 0xEA;
    uint16_t selector = 0;
    if (far_pointer) {
        if (d[0] == 2) immediate &= 0xFFFF;
        std::memcpy(&selector, p + at + d[0], 2);
    }
    at += imm_bytes;
    if (at > kLongestForm || at > available) return false;
    e = DecodeCacheEntry();
    d[8] = op;
    if (op == 0x0F) {
        d[4] = 1;
        d[9] = op2;
    }
    e.run = run;
    e.reg = reg;
    e.immediate = immediate;
    e.segment = 0xFF;  // no memory operand
    if (op == 0xD7) {
        // The table byte at [(E)BX + AL]; the decoder's record names its
        // segment but no ModRM operand.
        d[7] = e.segment = d[2] != 0xFF ? d[2] : SEG_DS;
        e.base_reg = 3;
        e.base_mask = 0xFFFFFFFFu;
        e.index_reg = 0;
        e.index_mask = 0xFF;
        e.address_mask = d[1] == 2 ? 0xFFFF : 0xFFFFFFFFu;
    }
    e.length = uint8_t(at);
    e.timing_prefixes = uint8_t(prefixes);
    if (far_pointer) KeepFarSelector(e, selector);
    e.cycles = uint8_t(IsFarTransfer(e)            ? FarTransferCycles(op)
                       : op == 0xC2 || op == 0xC8  ? 10
                       : op == 0xC9                ? 4
                       : op == 0x60                ? 18
                       : op == 0x61                ? 24
                       : op == 0xD7                ? 5
                       : op == 0x0F && op2 >= 0xC8 ? 1
                                                   : 2);
    std::memcpy(&e.bytes, p, 8);
    e.byte_mask = at >= 8 ? ~0ull : (uint64_t(1) << (8 * at)) - 1;
    e.bytes &= e.byte_mask;
    std::memcpy(e.decoded, d, 16);
    return true;
}

void AdoptIndirectTransfer(DecodeCacheEntry& e) {
    if (uint8_t(e.decoded[1]) != 0xFF) return;
    if (e.reg == 2 || e.reg == 4)
        e.run = Indirect;
    else if (const CachedHandler far = FarIndirectRoutine(e))
        e.run = far;
}

bool IsIndirectTransfer(const DecodeCacheEntry& e) { return e.run == &Indirect; }

bool TransferTargetComputed(const DecodeCacheEntry& e) {
    if (e.timing_prefixes > 5) return false;
    const uint8_t op = uint8_t(e.bytes >> (8 * e.timing_prefixes));
    if (op == 0xC2 || op == 0xC3) return true;
    const unsigned reg = (uint8_t(e.bytes >> (8 * (e.timing_prefixes + 1))) >> 3) & 7;
    return op == 0xFF && (reg == 2 || reg == 4);
}

bool IsControlForm(const DecodeCacheEntry& e) {
    return IsControlTransfer(e) || e.run == &Leave || e.run == &PushSegment || e.run == &Pusha || e.run == &Popa ||
           e.run == &Enter || e.run == &Xlat || e.run == &Bswap || IsFarTransfer(e);
}

bool NearJumpFacts(const DecodeCacheEntry& e, int* condition, uint32_t* displacement, uint32_t* target_mask) {
    const int cc = e.run == &JmpNear ? -1 : JccCondition(e.run);
    if (cc < 0 && e.run != &JmpNear) return false;
    *condition = cc;
    *displacement = e.immediate;
    *target_mask = OperandSize(e) == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    return true;
}

bool IsControlTransfer(const DecodeCacheEntry& e) {
    return e.run == &JmpNear || e.run == &Loop || e.run == &Jcxz || e.run == &RetImm || e.run == &Indirect ||
           IsJccRoutine(e.run);
}

bool ControlFormMayLoop(const DecodeCacheEntry& e) { return IsControlTransfer(e) && e.run != &Indirect; }

bool ControlFormLoopsTo(const DecodeCacheEntry& e, uint32_t at, uint32_t start) {
    if (!IsControlTransfer(e) || e.run == &RetImm || e.run == &Indirect) return false;
    return RelativeTarget(e, at + e.length) == start;
}

bool ControlFormEndsBlock(const DecodeCacheEntry& e, uint32_t at, uint32_t start) {
    // A store to the stack may land in the block's own bytes: nothing runs after it.
    if (e.run == &JmpNear || e.run == &RetImm || e.run == &Indirect || (e.run == &PushSegment && OperandSize(e) != 2) ||
        e.run == &Pusha || e.run == &Enter || IsFarTransfer(e))
        return true;
    return ControlFormLoopsTo(e, at, start);
}

bool ControlFormPushesSelector(const DecodeCacheEntry& e, unsigned* index) {
    if (e.run != &PushSegment || OperandSize(e) != 2) return false;
    *index = e.reg;
    return true;
}

bool LoopCountForm(const DecodeCacheEntry& e, unsigned* address_size, uint32_t* displacement, uint32_t* target_mask) {
    if (e.run != &Loop || OpcodeOf(e) != 0xE2) return false;
    *address_size = AddressSize(e);
    *displacement = uint32_t(int32_t(int8_t(e.immediate)));
    *target_mask = OperandSize(e) == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    return true;
}

bool LoopForm(const DecodeCacheEntry& e, int* condition, unsigned* address_size, uint32_t* displacement,
              uint32_t* target_mask) {
    const unsigned op = OpcodeOf(e);
    if (e.run != &Loop || op < 0xE0 || op > 0xE2) return false;
    *condition = op == 0xE2 ? -1 : op == 0xE1 ? 4 : 5;
    *address_size = AddressSize(e);
    *displacement = uint32_t(int32_t(int8_t(e.immediate)));
    *target_mask = OperandSize(e) == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    return true;
}

bool ControlFormJumpsByCount(const DecodeCacheEntry& e) { return e.run == &JmpNear || IsJccRoutine(e.run); }
