#include "cpu/dynarec/dynarec_segment.h"

#include <cstddef>
#include <cstring>

#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_arith.h"
#include "cpu/dynarec/dynarec_charge.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/interp/interp.h"
#include "cpu/stretch_facts.h"
#include "cpu/timing/cpu_timing.h"

using namespace interp;

namespace {

constexpr CachedStep kNotRun = {0, 0};

using Form = OwnEntryForm;
Form FormOf(const DecodeCacheEntry& e) { return OwnEntryFormOf(e); }

bool IsPopSegment(uint8_t op, uint8_t op2) {
    return op == 0x07 || op == 0x17 || op == 0x1F || (op == 0x0F && (op2 == 0xA1 || op2 == 0xA9));
}
bool IsFarLoad(uint8_t op, uint8_t op2) {
    return op == 0xC4 || op == 0xC5 || (op == 0x0F && (op2 == 0xB2 || op2 == 0xB4 || op2 == 0xB5));
}
bool IsDataSegment(unsigned s) { return s == SEG_ES || s == SEG_DS || s == SEG_FS || s == SEG_GS; }

// The segment register a form loads.
unsigned LoadedSegment(const DecodeCacheEntry& e, const Form& f) {
    if (f.op == 0x8E) return e.reg;
    if (f.op == 0x07 || f.op == 0xC4) return SEG_ES;
    if (f.op == 0x17 || (f.op == 0x0F && f.op2 == 0xB2)) return SEG_SS;
    if (f.op == 0x1F || f.op == 0xC5) return SEG_DS;
    return (f.op2 == 0xA1 || f.op2 == 0xB4) ? SEG_FS : SEG_GS;
}

// The interpreter's base count outside protected mode, before the index
// penalty the entry's count holds above it.
unsigned RealCycles(const Form& f) {
    if (f.op == 0x8E) return f.memory ? 5 : 2;
    return 7;
}

// The same in protected mode.
unsigned ProtectedCycles(const Form& f) {
    if (f.op == 0x8E) return f.memory ? 19 : 18;
    if (IsPopSegment(f.op, f.op2)) return 21;
    return f.op == 0x0F && f.op2 != 0xB2 ? 25 : 22;  // LFS, LGS ; LES, LDS, LSS
}

CachedStep Done(const DecodeCacheEntry& e, const Form& f, uint32_t at, bool protected_mode, uint32_t flags) {
    const unsigned penalty = e.cycles - RealCycles(f);
    return MakeCachedStep(at + e.length, (protected_mode ? ProtectedCycles(f) : RealCycles(f)) + penalty, flags);
}

// A load of SS opens the interrupt shadow over the next instruction, as the
// run loop leaves it once the load is done; the block ends after it.
void OpenStackShadow(Cpu& c) {
    c.shadow_kind = 2;
    c.shadow_count = 1;
}

// MOV Sreg,r/m: the selector from a register or through the fast read path.
// Outside protected mode the register form opens the interrupt shadow over
// the next instruction, as the run loop leaves it once this one is done.
CachedStep MovSegment(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned s = e.reg;
    uint32_t selector;
    if (f.memory) {
        const uint8_t* p = FastReadAddress(c, e.segment, DecodeCacheOffset(c, e), 2);
        if (!p) return kNotRun;
        selector = LoadLe(p, 2);
    } else {
        selector = GetReg(c, e.rm, 2);
    }
    const bool protected_mode = c.mode == CPU_MODE_PROTECTED;
    if (protected_mode) {
        if (!SegmentLoadCompletes(c, s, uint16_t(selector))) return kNotRun;
        LoadSegmentForInstruction(c, s, uint16_t(selector));
    } else {
        c.LoadSegmentReal(int(s), uint16_t(selector));
    }
    // SS opens it whatever the operand and mode.
    if (s == SEG_SS || (!f.memory && !protected_mode)) OpenStackShadow(c);
    return Done(e, f, at, protected_mode, flags);
}

// POP Sreg: the stack pointer steps by the operand size once the segment
// register is loaded, at the stack width from before the load (POP SS).
CachedStep PopSegment(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned s = LoadedSegment(e, f);
    const bool wide = c.stack_32 != 0;
    const uint32_t sp = StackPointer(c);
    const uint8_t* p = FastReadAddress(c, SEG_SS, sp, 2);
    if (!p) return kNotRun;
    const uint16_t selector = uint16_t(LoadLe(p, 2));
    const bool protected_mode = c.mode == CPU_MODE_PROTECTED;
    if (protected_mode) {
        if (!SegmentLoadCompletes(c, s, selector)) return kNotRun;
        if (selector & 0xFFFC) c.timing_state.wait_accumulator += c.timing_state.pop_segment_wait;
        c.LoadSegmentProtected(int(s), selector, c.bus_context);
    } else {
        c.LoadSegmentReal(int(s), selector);
    }
    c.regs[4] = wide ? sp + f.operand_size : ((c.regs[4] & 0xFFFF0000u) | ((sp + f.operand_size) & 0xFFFF));
    if (s == SEG_SS) OpenStackShadow(c);
    return Done(e, f, at, protected_mode, flags);
}

// POP Sreg of a block compiled outside protected mode, and of one compiled
// in it: a segment load counts differently in the other class (real and
// virtual-8086 mode against protected mode), so a block reached again in
// the other class leaves the instruction to the ordinary dispatch, and the
// charge after it is always that of the class it was compiled in.
CachedStep PopSegmentOutsideProtected(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    return c.mode == CPU_MODE_PROTECTED ? kNotRun : PopSegment(c, e, at, flags);
}
CachedStep PopSegmentInProtected(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    return c.mode != CPU_MODE_PROTECTED ? kNotRun : PopSegment(c, e, at, flags);
}

// LES, LDS, LSS, LFS, LGS in protected mode: the offset and the selector
// after it (wrapping within 64 KB with 16-bit addressing). LSS opens no
// interrupt shadow.
CachedStep FarPointerProtected(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    if (c.mode != CPU_MODE_PROTECTED) return kNotRun;
    const Form f = FormOf(e);
    const unsigned s = LoadedSegment(e, f);
    uint32_t offset;
    uint16_t selector;
    if (!ReadFarPointer(c, e, &offset, &selector) || !SegmentLoadCompletes(c, s, selector)) return kNotRun;
    LoadSegmentForInstruction(c, s, selector);
    SetReg(c, e.reg, f.operand_size, offset);
    return Done(e, f, at, true, flags);
}

// The data-movement forms below share the entry's ModRM operand: its
// offset, segment and width; the count is the entry's own (the handler's
// base count with the index penalty).
unsigned OperandBytes(const Form& f) { return (f.op == 0x0F && !(f.op2 & 1)) ? 1 : f.operand_size; }

bool IsPushPopRm(uint8_t op) { return op == 0xFF || op == 0x8F; }
bool IsExchangeForm(uint8_t op, uint8_t op2) {
    return op == 0x0F && (op2 == 0xB0 || op2 == 0xB1 || op2 == 0xC0 || op2 == 0xC1);
}

// PUSH r/m: the operand read, then the push; nothing is written unless
// both the read and the stack slot go through the fast path.
CachedStep PushRm(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned size = f.operand_size;
    uint32_t v;
    if (f.memory) {
        const uint8_t* p = FastReadAddress(c, e.segment, DecodeCacheOffset(c, e), size);
        if (!p) return kNotRun;
        v = LoadLe(p, size);
    } else {
        v = GetReg(c, e.rm, size);
    }
    const uint32_t slot = (c.regs[4] - size) & StackMask(c);
    uint8_t* s = FastWriteAddress(c, SEG_SS, slot, size);
    if (!s) return kNotRun;
    StoreLe(s, size, v);
    SetStackPointer(c, slot);
    return MakeCachedStep(at + e.length, e.cycles, flags);
}

// POP r/m: the item at the stack pointer, written to memory before the
// stack pointer steps (a refused write leaves it), or to a register after
// it (POP ESP keeps the popped value). Destinations addressed through ESP,
// which the interpreter computes with the stepped stack pointer, are left
// to the ordinary dispatch when decoded.
CachedStep PopRm(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned size = f.operand_size;
    const uint32_t sp = StackPointer(c);
    const uint8_t* s = FastReadAddress(c, SEG_SS, sp, size);
    if (!s) return kNotRun;
    const uint32_t v = LoadLe(s, size);
    const uint32_t next = c.stack_32 ? sp + size : ((sp + size) & 0xFFFF);
    if (f.memory) {
        uint8_t* p = FastWriteAddress(c, e.segment, DecodeCacheOffset(c, e), size);
        if (!p) return kNotRun;
        StoreLe(p, size, v);
        SetStackPointer(c, next);
    } else {
        SetStackPointer(c, next);
        SetReg(c, e.rm, size, v);
    }
    return MakeCachedStep(at + e.length, e.cycles, flags);
}

// POPF: the flags the mode and privilege let it change, from the word or
// dword at the stack pointer through the fast path. Virtual-8086 mode with
// IOPL below 3 (#GP), and a change of AC (which changes the memory access
// path), are left to the ordinary dispatch. The block ends after it: IF or
// TF may have opened what the run loop looks at before the next
// instruction.
CachedStep PopFlags(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const unsigned iopl = (flags >> 12) & 3;
    if (c.mode == CPU_MODE_V86 && iopl < 3) return kNotRun;
    const unsigned size = FormOf(e).operand_size;
    const uint32_t sp = StackPointer(c);
    const uint8_t* p = FastReadAddress(c, SEG_SS, sp, size);
    if (!p) return kNotRun;
    const uint32_t v = LoadLe(p, size);
    uint32_t mask = (c.mode == CPU_MODE_REAL || (c.mode == CPU_MODE_PROTECTED && c.cpl == 0)) ? 0x7FD5u : 0x4FD5u;
    if (c.mode == CPU_MODE_PROTECTED && c.cpl > iopl) mask &= ~EFLAGS_IF;
    if (size == 4) mask |= c.eflags_extra_bits;
    const uint32_t next = (v & mask) | (flags & ~mask) | 2;
    if ((next ^ flags) & EFLAGS_AC) return kNotRun;
    SetStackPointer(c, c.stack_32 ? sp + size : ((sp + size) & 0xFFFF));
    return MakeCachedStep(at + e.length, e.cycles, next);
}

// The destination of CMPXCHG and XADD: its value, and for memory the host
// pointer it is written back through (false when the fast path refuses
// the write, before anything changed).
bool ReadModifyOperand(Cpu& c, const DecodeCacheEntry& e, const Form& f, unsigned bytes, uint8_t** p, uint32_t* d) {
    if (!f.memory) {
        *d = GetReg(c, e.rm, bytes);
        return true;
    }
    if (!(*p = FastWriteAddress(c, e.segment, DecodeCacheOffset(c, e), bytes))) return false;
    *d = LoadLe(*p, bytes);
    return true;
}

// CMPXCHG: the operand is written back whether or not it matched the
// accumulator; a mismatch loads the accumulator (three more cycles with a
// memory operand).
CachedStep Cmpxchg(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned bytes = OperandBytes(f);
    uint8_t* p = nullptr;
    uint32_t d;
    if (!ReadModifyOperand(c, e, f, bytes, &p, &d)) return kNotRun;
    const uint32_t a = GetReg(c, 0, bytes);
    const bool equal = a == d;
    const uint32_t v = equal ? GetReg(c, e.reg, bytes) : d;
    if (p)
        StoreLe(p, bytes, v);
    else
        SetReg(c, e.rm, bytes, v);
    flags = MergeStatus(flags, AluSub(a, d, 0, bytes * 8).flags);
    unsigned cycles = e.cycles;
    if (!equal) {
        SetReg(c, 0, bytes, d);
        if (p) cycles += 3;
    }
    return MakeCachedStep(at + e.length, cycles, flags);
}

// XADD: the sum to the destination, its old value to the source register
// (after the sum when both are registers, so XADD r,r with one register
// leaves the sum).
CachedStep Xadd(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned bytes = OperandBytes(f);
    uint8_t* p = nullptr;
    uint32_t d;
    if (!ReadModifyOperand(c, e, f, bytes, &p, &d)) return kNotRun;
    const AluOut sum = AluAdd(d, GetReg(c, e.reg, bytes), 0, bytes * 8);
    if (p) {
        StoreLe(p, bytes, sum.result);
        SetReg(c, e.reg, bytes, d);
    } else {
        SetReg(c, e.reg, bytes, d);
        SetReg(c, e.rm, bytes, sum.result);
    }
    return MakeCachedStep(at + e.length, e.cycles, MergeStatus(flags, sum.flags));
}

}  // namespace

bool SegmentFormEndsBlock(const DecodeCacheEntry& e) {
    const Form f = FormOf(e);
    // A store may land in the block's own bytes: nothing runs after it.
    return (IsPushPopRm(f.op) && (f.op == 0xFF || f.memory)) || (IsExchangeForm(f.op, f.op2) && f.memory) ||
           f.op == 0x9D;
}

bool SegmentLoadCompletes(const Cpu& c, unsigned index, uint16_t selector) {
    const bool stack = index == SEG_SS;
    if (!stack && !IsDataSegment(index)) return false;
    // A null selector loads without a table read, except into SS (#GP).
    if ((selector & 0xFFFC) == 0) return !stack;
    uint32_t base, limit;
    if (selector & 4) {
        const CpuSegment& l = c.ldtr;
        const bool usable = (l.selector & 0xFFFC) != 0 && (l.attributes & SEGA_PRESENT) &&
                            (l.attributes & SEGA_SYSTEM) && ((l.attributes >> 12) & 0xF) == 2;
        if (!usable) return false;
        base = l.base;
        limit = l.limit;
    } else {
        base = c.gdtr_base;
        limit = c.gdtr_limit;
    }
    if (uint32_t(selector & 0xFFF8u) + 7 > limit) return false;
    const uint32_t address = base + (selector & 0xFFF8u);
    if ((address & 0xFFF) > 0xFF8) return false;
    const uint8_t* p = HostReadPointer(c, address);
    if (!p) return false;
    // Only the descriptor's access byte decides it: read straight from the
    // table, without the full decode the load itself makes after this.
    const uint8_t access = p[(address & 0xFFF) + 5];
    const unsigned type = access & 0x0F, dpl = (access >> 5) & 3;
    const bool system = !(access & 0x10);
    const uint8_t rpl = selector & 3;
    const bool code = !system && (type & 8);
    if (stack) {
        // A writable data segment at the current privilege level.
        if (system || code || !(type & 2) || dpl != c.cpl || rpl != c.cpl) return false;
    } else {
        const uint8_t need = rpl > c.cpl ? rpl : c.cpl;
        if (system || (code && !(type & 2))) return false;
        if (!(code && (type & 4)) && dpl < need) return false;
    }
    if (!(access & 0x80)) return false;
    // The load marks a descriptor accessed by writing it; the i386 writes
    // the bit again unless its word lies in plain writable memory.
    if (!(type & 1)) return false;
    if (!c.is486) {
        const uint32_t word = address + 4;
        if (c.slow_access || (word & 0xFFF) == 0xFFF || !HostWritePointer(c, word)) return false;
    }
    return true;
}

bool SegmentFormDecode(const Cpu& cpu, uint8_t op, uint8_t op2, uint8_t modrm, unsigned* cycles) {
    const bool memory = (modrm >> 6) != 3;
    if (op == 0x8E) {
        // Real mode has its own translation of the data segments; CS is #UD;
        // SS ends the block in its shadow.
        const unsigned s = (modrm >> 3) & 7;
        if (s == SEG_SS ? false : (cpu.mode == CPU_MODE_REAL || !IsDataSegment(s))) return false;
        *cycles = memory ? 5 : 2;
        return true;
    }
    if (IsPopSegment(op, op2)) {
        *cycles = 7;
        return true;
    }
    if (op == 0x9C || op == 0x9D) {
        // PUSHF and POPF: virtual-8086 mode checks IOPL; they stay with the
        // ordinary dispatch there.
        if (cpu.mode == CPU_MODE_V86) return false;
        *cycles = op == 0x9C ? 4 : 5;
        return true;
    }
    const unsigned reg = (modrm >> 3) & 7;
    if ((op == 0xFF && reg == 6) || (op == 0x8F && reg == 0)) {
        // POP to memory addressed through a SIB byte may use ESP as its
        // base, which the interpreter reads after the pop.
        if (op == 0x8F && memory && (modrm & 7) == 4) return false;
        *cycles = op == 0xFF ? (memory ? 5 : 2) : (memory ? 5 : 4);
        return true;
    }
    if (IsExchangeForm(op, op2)) {
        if (!cpu.is486) return false;  // #UD
        *cycles = (op2 == 0xB0 || op2 == 0xB1) ? (memory ? 7 : 6) : (memory ? 4 : 3);
        return true;
    }
    if (IsFarLoad(op, op2)) {
        // A register operand is #UD; outside protected mode the arithmetic
        // forms' routine takes them.
        if (!memory || cpu.mode != CPU_MODE_PROTECTED) return false;
        *cycles = 7;
        return true;
    }
    return false;
}

CachedHandler SegmentFormRoutine(const Cpu& cpu, const DecodeCacheEntry& e) {
    const Form f = FormOf(e);
    if (f.op == 0x8E) return cpu.mode == CPU_MODE_REAL && e.reg != SEG_SS ? nullptr : &MovSegment;
    if (IsPopSegment(f.op, f.op2))
        return cpu.mode == CPU_MODE_PROTECTED ? &PopSegmentInProtected : &PopSegmentOutsideProtected;
    if (IsFarLoad(f.op, f.op2) && cpu.mode == CPU_MODE_PROTECTED) return &FarPointerProtected;
    if (f.op == 0xFF && e.reg == 6) return &PushRm;
    if (f.op == 0x8F) return &PopRm;
    if (IsExchangeForm(f.op, f.op2)) return (f.op2 == 0xB0 || f.op2 == 0xB1) ? &Cmpxchg : &Xadd;
    if (f.op == 0x9D) return &PopFlags;
    return nullptr;
}

bool SegmentFormLoadsStack(const DecodeCacheEntry& e) {
    const Form f = FormOf(e);
    return (f.op == 0x8E && e.reg == SEG_SS) || f.op == 0x17 || (f.op == 0x0F && f.op2 == 0xB2);
}

bool SegmentFormMovesFlags(const DecodeCacheEntry& e) {
    const uint8_t op = FormOf(e).op;
    return op == 0x9C || op == 0x9D;
}

bool SegmentFormPushes(const DecodeCacheEntry& e) {
    const Form f = FormOf(e);
    return (f.op == 0xFF && e.reg == 6) || f.op == 0x9C;
}

bool SegmentFormPops(const DecodeCacheEntry& e) {
    const Form f = FormOf(e);
    return IsPopSegment(f.op, f.op2);
}

bool SegmentFormPopsInLine(const Cpu& cpu, const DecodeCacheEntry& e, unsigned* index) {
    const Form f = FormOf(e);
    if (cpu.mode == CPU_MODE_PROTECTED || !IsPopSegment(f.op, f.op2) || f.operand_size != 2) return false;
    *index = LoadedSegment(e, f);
    return *index != SEG_SS;  // its shadow ends the block: the routine's
}

bool FarPointerLoadsInLine(const Cpu& cpu, const DecodeCacheEntry& e, unsigned* index) {
    const Form f = FormOf(e);
    if (cpu.mode == CPU_MODE_PROTECTED || (f.op != 0xC4 && f.op != 0xC5) || !f.memory || f.operand_size != 2)
        return false;
    *index = LoadedSegment(e, f);
    return true;
}

uint32_t PopSegmentRealLoad(Cpu* cpu, DynarecRunRecord*, const DecodeCacheEntry* e, uint32_t) {
    if (cpu->mode == CPU_MODE_PROTECTED) return 1;
    cpu->LoadSegmentReal(int(LoadedSegment(*e, FormOf(*e))), uint16_t(cpu->jit_ea));
    return 0;
}

uint32_t FarPointerRealLoad(Cpu* cpu, DynarecRunRecord*, const DecodeCacheEntry* e, uint32_t) {
    if (cpu->mode == CPU_MODE_PROTECTED) return 1;
    cpu->LoadSegmentReal(int(LoadedSegment(*e, FormOf(*e))), uint16_t(cpu->jit_ea >> 16));
    return 0;
}

bool TwoAccessFacts(CpuTiming& timing, Cpu& cpu, DecodeTimingFacts& d) {
    const DecodedInstruction& in = cpu.instr;
    if (in.two_byte || !in.memory_operand) return false;
    const uint8_t reg = (in.modrm >> 3) & 7;
    const bool far_pointer = (in.opcode == 0xC4 || in.opcode == 0xC5) && in.operand_size == 2;
    const bool push = in.opcode == 0xFF && reg == 6, pop = in.opcode == 0x8F && reg == 0;
    if (!far_pointer && !push && !pop) return false;
    uint64_t key[2];
    std::memcpy(key, &in.operand_size, 16);
    InstrFacts f;
    timing.FillFacts(cpu, in, key, f);
    const uint8_t cls = far_pointer ? 24 : push ? 6 : 7;
    if ((f.access_class & 0x3F) != cls || f.access_width != in.operand_size) return false;
    // LES and LDS count by mode (outside protected mode the table's first
    // count); PUSH and POP of memory a fixed count.
    if (far_pointer ? (f.fixed != 0 || timing.InstructionCycles(cpu, in, 0) != int32_t(f.base)) : f.fixed != 1)
        return false;
    const uint32_t base = f.base + (f.counts_prefixes ? cpu.timing_state.prefix_count : 0);
    if (base > 0xFF) return false;
    d = DecodeTimingFacts();
    d.kind = 2;
    d.base = d.taken = uint8_t(base);
    d.written = f.written;
    d.address_mask = f.address_mask;
    // Three cycles for each misaligned access (a far pointer's two halves
    // are misaligned together).
    d.misalign = f.misalign ? 3 : 0;
    d.access_class = cls;
    d.access_width = f.access_width;
    return true;
}

uint64_t ChargeTwoAccessForm(Cpu& cpu, const DynarecRunRecord& run, const DecodeCacheEntry& e,
                             const DecodeTimingFacts& d, uint32_t next, bool fully_timed) {
    CpuTiming& t = *cpu.timing;
    uint8_t decoded[16];
    std::memcpy(decoded, e.decoded, 16);
    // The operand's segment as the step leaves it: LDS through DS reads the
    // base it loaded, as the interpreter's charge after the handler does;
    // the stack's slot from the stack pointer the instruction left.
    const uint8_t segment = decoded[offsetof(DecodedInstruction, segment) - offsetof(DecodedInstruction, operand_size)];
    const uint32_t seg_base = cpu.seg[segment < 6 ? segment : SEG_DS].base;
    const uint32_t operand = seg_base + run.operand_offset;
    const uint32_t w = d.access_width;
    const uint32_t sp_mask = cpu.stack_32 ? 0xFFFFFFFFu : 0xFFFFu;
    const uint32_t esp = cpu.regs[4];
    // The first and the second access: the pointer's offset and selector,
    // the pushed operand and its slot, the popped slot and the operand.
    uint32_t first = operand, second;
    uint32_t second_width = w;
    bool second_write = d.access_class == 6;
    if (d.access_class == 24) {
        second = seg_base + ((run.operand_offset + w) & e.address_mask);
        second_width = 2;
    } else if (d.access_class == 6) {
        second = cpu.seg[SEG_SS].base + (esp & sp_mask);
    } else {
        first = cpu.seg[SEG_SS].base + ((esp - w) & sp_mask);
        second = operand;
        second_write = true;
    }
    const uint32_t odd = w - 1;
    const uint32_t misaligned =
        d.access_class == 24 ? ((operand & 1) ? 2u : 0u) : ((first & odd) ? 1u : 0u) + ((second & odd) ? 1u : 0u);
    const uint32_t interlock = (cpu.interlock_mask & d.address_mask) ? 1 : 0;
    cpu.interlock_mask = d.written;
    cpu.timing_state.prefix_count = e.timing_prefixes;
    t.execution_cycles = d.base;
    uint64_t step = uint64_t(interlock) + misaligned * d.misalign + d.base;
    if (fully_timed) {
        cpu.eip = next;
        cpu.step_cycles = step;
        cpu.timing_state.jump_target_components = 0;
        const uint32_t code_linear = cpu.seg[SEG_CS].base + run.step_address;
        bool code_ok;
        const uint32_t code_phys = t.PhysicalOf(cpu, code_linear, &code_ok);
        const uint8_t code_kind = code_ok ? t.PageKind(cpu, code_phys) : 0;
        const uint32_t len = e.length;
        uint32_t code_row = code_kind == PAGE_KIND_DRAM ? code_phys >> 10 : 0x7FFFFFFF;
        if (len == 1) code_row |= 0x80000000u;
        uint32_t result = t.ChargeDataAccess(cpu, first, w, false, code_row, true);
        result += t.ChargeDataAccess(cpu, second, second_width, second_write, code_row, true);
        t.ChargeFetchAfter(cpu, code_phys, code_ok, code_kind, code_linear, code_linear + len, len, result, false,
                           true);
        step = cpu.step_cycles;
    }
    return run.step_start + step;
}

bool TwoAccessSiteFor(const Cpu& cpu, bool fully_timed, const DecodeTimingFacts& d, const DecodeCacheEntry& e,
                      uint32_t code_linear, HostEmitter::InlineChargeSite* site) {
    if (d.kind != 2 || (d.access_width != 2 && d.access_width != 4)) return false;
    const auto at = [&](const void* field) {
        return uint32_t(static_cast<const uint8_t*>(field) - reinterpret_cast<const uint8_t*>(&cpu));
    };
    const unsigned segment = e.segment < 6 ? e.segment : unsigned(SEG_DS);
    DecodeTimingFacts one = d;
    if (d.access_class == 24) {
        // The offset and the selector after it: two word reads of one page,
        // within the segment's 64 KB with 16-bit addressing.
        one.access_class = 1;
        if (d.access_width != 2 ||
            !InlineChargeSiteFor(cpu, fully_timed, one, code_linear, e.length, segment, false, site))
            return false;
        site->pieces = 2;
        site->bytes = 4;
        site->offset16 = e.address_mask == 0xFFFFu;
        site->misalign = uint8_t(2 * d.misalign);
        site->state_check = true;
        site->real_only = true;
        return true;
    }
    if (d.access_class == 6) {
        // The operand read, then the slot below the old stack pointer
        // written: the new stack pointer.
        one.access_class = 1;
        if (!InlineChargeSiteFor(cpu, fully_timed, one, code_linear, e.length, segment, false, site)) return false;
        site->second_base = at(&cpu.seg[SEG_SS].base);
        site->second_offset = at(&cpu.regs[4]);
        site->second_word = !cpu.stack_32;
        site->state_check = true;
        return true;
    }
    if (d.access_class == 7) {
        // The slot below the new stack pointer read, then the operand
        // written.
        one.access_class = 5;
        if (!StackSiteFor(cpu, fully_timed, one, code_linear, e.length, site)) return false;
        site->second_base = at(&cpu.seg[segment].base);
        site->second_at_operand = true;
        return true;
    }
    return false;
}

void EmitFlagsPush(HostEmitter& h, const Cpu& cpu, const HostEmitter::StackAccess& stack, unsigned size,
                   uint8_t* exit) {
    const uint32_t mode =
        uint32_t(reinterpret_cast<const uint8_t*>(&cpu.mode) - reinterpret_cast<const uint8_t*>(&cpu));
    h.ExitIfFieldIs(mode, CPU_MODE_V86, exit, Dynarec::kExitNotRun);
    h.FlagsImageToB(size == 4 ? (cpu.eflags_extra_bits | 0xFFFFu) : 0xFFFFu);
    h.Push(stack, size, cpu.stack_32 != 0, exit, Dynarec::kExitNotRun);
}
