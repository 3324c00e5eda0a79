#include "cpu/dynarec/dynarec_segment.h"

#include "cpu/dynarec/dynarec_arith.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/interp/interp.h"

using namespace interp;

namespace {

constexpr CachedStep kNotRun = {0, 0};

using Form = OwnEntryForm;
Form FormOf(const DecodeCacheEntry& e) { return OwnEntryFormOf(e); }

bool IsPopSegment(uint8_t op, uint8_t op2) {
    return op == 0x07 || op == 0x1F || (op == 0x0F && (op2 == 0xA1 || op2 == 0xA9));
}
bool IsFarLoad(uint8_t op, uint8_t op2) {
    return op == 0xC4 || op == 0xC5 || (op == 0x0F && (op2 == 0xB4 || op2 == 0xB5));
}
bool IsDataSegment(unsigned s) { return s == SEG_ES || s == SEG_DS || s == SEG_FS || s == SEG_GS; }

// The segment register a form loads.
unsigned LoadedSegment(const DecodeCacheEntry& e, const Form& f) {
    if (f.op == 0x8E) return e.reg;
    if (f.op == 0x07 || f.op == 0xC4) return SEG_ES;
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
    return f.op == 0x0F ? 25 : 22;  // LFS, LGS ; LES, LDS
}

CachedStep Done(const DecodeCacheEntry& e, const Form& f, uint32_t at, bool protected_mode, uint32_t flags) {
    const unsigned penalty = e.cycles - RealCycles(f);
    return MakeCachedStep(at + e.length, (protected_mode ? ProtectedCycles(f) : RealCycles(f)) + penalty, flags);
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
        if (!f.memory) {
            c.shadow_kind = 2;
            c.shadow_count = 1;
        }
    }
    return Done(e, f, at, protected_mode, flags);
}

// POP ES, DS, FS, GS: the stack pointer steps by the operand size once the
// segment register is loaded.
CachedStep PopSegment(Cpu& c, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const Form f = FormOf(e);
    const unsigned s = LoadedSegment(e, f);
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
    SetStackPointer(c, sp + f.operand_size);
    return Done(e, f, at, protected_mode, flags);
}

// LES, LDS, LFS, LGS in protected mode: the offset and the selector after
// it (wrapping within 64 KB with 16-bit addressing).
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

}  // namespace

bool SegmentLoadCompletes(const Cpu& c, unsigned index, uint16_t selector) {
    if (!IsDataSegment(index)) return false;
    if ((selector & 0xFFFC) == 0) return true;  // a null selector loads without a table read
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
    SegmentDescriptor d;
    Cpu::DecodeDescriptor(selector, address, LoadLe(p + (address & 0xFFF), 4), LoadLe(p + (address & 0xFFF) + 4, 4),
                          &d);
    const uint8_t rpl = selector & 3;
    const uint8_t need = rpl > c.cpl ? rpl : c.cpl;
    const bool code = (d.attributes & SEGA_CODE) != 0;
    if (d.system || (code && !(d.attributes & SEGA_READABLE))) return false;
    if (!(code && (d.attributes & SEGA_CONFORMING)) && d.dpl < need) return false;
    if (!d.present) return false;
    // The load marks a descriptor accessed by writing it; the i386 writes
    // the bit again unless its word lies in plain writable memory.
    if (!(d.type & 1)) return false;
    if (!c.is486) {
        const uint32_t word = address + 4;
        if (c.slow_access || (word & 0xFFF) == 0xFFF || !HostWritePointer(c, word)) return false;
    }
    return true;
}

bool SegmentFormDecode(const Cpu& cpu, uint8_t op, uint8_t op2, uint8_t modrm, bool* has_modrm, unsigned* cycles) {
    const bool memory = (modrm >> 6) != 3;
    if (op == 0x8E) {
        // Real mode has its own translation; CS is #UD and SS ends the block.
        if (cpu.mode == CPU_MODE_REAL || !IsDataSegment((modrm >> 3) & 7)) return false;
        *has_modrm = true;
        *cycles = memory ? 5 : 2;
        return true;
    }
    if (IsPopSegment(op, op2)) {
        *has_modrm = false;
        *cycles = 7;
        return true;
    }
    if (IsFarLoad(op, op2)) {
        // A register operand is #UD; outside protected mode the arithmetic
        // forms' routine takes them.
        if (!memory || cpu.mode != CPU_MODE_PROTECTED) return false;
        *has_modrm = true;
        *cycles = 7;
        return true;
    }
    return false;
}

CachedHandler SegmentFormRoutine(const Cpu& cpu, const DecodeCacheEntry& e) {
    const Form f = FormOf(e);
    if (f.op == 0x8E) return cpu.mode == CPU_MODE_REAL ? nullptr : &MovSegment;
    if (IsPopSegment(f.op, f.op2)) return &PopSegment;
    if (IsFarLoad(f.op, f.op2) && cpu.mode == CPU_MODE_PROTECTED) return &FarPointerProtected;
    return nullptr;
}

bool SegmentFormPops(const DecodeCacheEntry& e) {
    const Form f = FormOf(e);
    return IsPopSegment(f.op, f.op2);
}
