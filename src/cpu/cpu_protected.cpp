// Descriptors and protected-mode segment loads: reading GDT/LDT entries with
// the selector faults, the accessed bit, and MOV/POP/LxS loads of data
// segment registers and SS.
#include "cpu/cpu.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

// Unpacks the two descriptor words without checking anything. Low 0x5678FFFF with high 0x12CF9234
// gives base 0x12345678, limit 0xFFFFFFFF and access 0x92, a present, writable data segment with
// DPL 0.
void Cpu::DecodeDescriptor(uint16_t selector, uint32_t address, uint32_t low, uint32_t high, SegmentDescriptor* d) {
    *d = SegmentDescriptor();
    d->low = low;
    d->high = high;
    d->address = address;
    d->selector = selector;
    d->base = (low >> 16) | ((high & 0xFF) << 16) | (high & 0xFF000000u);
    uint32_t limit = (low & 0xFFFF) | (high & 0x000F0000u);
    // With the granularity bit set the limit counts 4 KB units, and the low 12 bits are filled
    // with ones so that the last unit is included whole.
    if (high & 0x00800000u) limit = (limit << 12) | 0xFFF;
    d->limit = limit;
    d->access = uint8_t(high >> 8);
    d->type = d->access & 0x0F;
    d->dpl = (d->access >> 5) & 3;
    d->system = !(d->access & 0x10);
    d->present = (d->access & 0x80) != 0;
    // The type is kept in the top four bits of the attributes, where LdtUsable reads it back.
    uint16_t a = uint16_t(d->type) << 12;
    if (d->present) a |= SEGA_PRESENT;
    if (d->system) a |= SEGA_SYSTEM;
    if (high & 0x00400000u) a |= SEGA_BIG;
    if (high & 0x00800000u) a |= SEGA_GRANULAR;
    // In system descriptors the type bits have other meanings, so the code and data attributes are
    // derived for the rest alone.
    if (!d->system) {
        if (d->type & 8) {
            a |= SEGA_CODE;
            if (d->type & 2) a |= SEGA_READABLE;
            if (d->type & 4) a |= SEGA_CONFORMING;
        } else {
            a |= SEGA_READABLE;
            if (d->type & 2) a |= SEGA_WRITABLE;
            if (d->type & 4) a |= SEGA_EXPAND_DOWN;
        }
        if (d->type & 1) a |= SEGA_ACCESSED;
    }
    d->attributes = a;
}

// The caller must have checked the entry's last byte against the table limit. A false return means
// that one of the two reads failed, and out is then not written.
static bool ReadTableEntry(Cpu& cpu, uint16_t selector, uint32_t base, SegmentDescriptor* out,
                           BusAccessContext* context) {
    const uint32_t address = base + (selector & 0xFFF8u);
    uint32_t low, high;
    if (!cpu.ReadLinearSystem(address, 32, context, &low)) return false;
    if (!cpu.ReadLinearSystem(address + 4, 32, context, &high)) return false;
    Cpu::DecodeDescriptor(selector, address, low, high, out);
    return true;
}

// Type 2 is the LDT system type; a null, absent or wrongly typed LDTR makes every LDT selector
// unusable.
static bool LdtUsable(const Cpu& cpu) {
    return (cpu.ldtr.selector & 0xFFFC) != 0 && (cpu.ldtr.attributes & SEGA_PRESENT) &&
           (cpu.ldtr.attributes & SEGA_SYSTEM) && ((cpu.ldtr.attributes >> 12) & 0xF) == 2;
}

bool Cpu::ReadGdtDescriptor(uint16_t selector, SegmentDescriptor* out, BusAccessContext* context, uint8_t vector) {
    // All eight bytes must lie within the limit. Selector 0x2B needs byte 0x2F, so a limit of 0x27
    // raises the exception with error code 0x28, the selector without its RPL. A null selector is
    // not singled out here; callers test for it first if it matters.
    if ((selector & 4) || uint32_t(selector & 0xFFF8u) + 7 > gdtr_limit)
        return SetPendingException(vector, false, true, selector & 0xFFFCu);
    return ReadTableEntry(*this, selector, gdtr_base, out, context);
}

bool Cpu::ReadDescriptor(uint16_t selector, SegmentDescriptor* out, BusAccessContext* context, uint8_t vector) {
    if (!(selector & 4)) return ReadGdtDescriptor(selector, out, context, vector);
    if (!LdtUsable(*this) || uint32_t(selector & 0xFFF8u) + 7 > ldtr.limit)
        return SetPendingException(vector, false, true, selector & 0xFFFCu);
    return ReadTableEntry(*this, selector, ldtr.base, out, context);
}

// Lookup that raises no selector fault: a null or out-of-range selector returns true with *found
// false. False is returned solely when reading the table failed, so callers must check both
// results.
bool Cpu::TryReadDescriptor(uint16_t selector, SegmentDescriptor* out, BusAccessContext* context, bool* found) {
    *found = false;
    if ((selector & 0xFFFC) == 0) return true;
    uint32_t base, limit;
    if (selector & 4) {
        if (!LdtUsable(*this)) return true;
        base = ldtr.base;
        limit = ldtr.limit;
    } else {
        base = gdtr_base;
        limit = gdtr_limit;
    }
    if (uint32_t(selector & 0xFFF8u) + 7 > limit) return true;
    if (!ReadTableEntry(*this, selector, base, out, context)) return false;
    *found = true;
    return true;
}

// Keeps the selector as given, RPL included, while the rest returns to its defaults. The address
// comparison tells the four data segment registers, which have their own refresh, from any other
// entry.
void Cpu::SetNullSegment(uint16_t selector, CpuSegment& entry) {
    entry = CpuSegment();
    entry.selector = selector;
    if (&entry >= seg && &entry < seg + 6 && &entry != &seg[SEG_CS] && &entry != &seg[SEG_SS])
        UpdateSegmentAccess(int(&entry - seg));
    else
        OnCodeSegmentChanged();
}

bool Cpu::SetDescriptorAccessed(SegmentDescriptor& desc, BusAccessContext* context) {
    if (desc.system) return true;
    if (desc.type & 1) {
        if (is486) return true;
        // The i386 rewrites the bit unless the word lies in plain writable memory.
        const uint32_t at = desc.address + 4;
        // A word that crosses a page cannot be judged by one physical page, so it goes on to the
        // full write. Otherwise the address is translated for writing, which can itself fail, and
        // the write is dropped if the page is listed as writable.
        if (!slow_access && (at & 0xFFF) != 0xFFF) {
            uint32_t physical = at;
            if ((cr0 & CR0_PG) && !TranslateLinear(at, true, context, &physical, true)) return false;
            if (host_write_pages && host_write_pages[physical >> 12]) return true;
        }
    }
    if (timing_state.cycle_tables) step_cycles += 11;
    desc.high |= 0x100;
    desc.type |= 1;
    desc.access |= 1;
    desc.attributes |= SEGA_ACCESSED;
    // Writes just the word holding base bits 16-23 and the access byte; the upper limit bits and
    // flags in memory are not touched.
    return WriteLinearSystem(desc.address + 4, 16, (desc.high & 0xFEFF) | 0x0100, context);
}

// Copies the cached fields only. The caller must then run UpdateSegmentAccess or
// OnCodeSegmentChanged, as LoadSegmentProtected does.
void Cpu::LoadSegmentFromDescriptor(CpuSegment& entry, const SegmentDescriptor& desc, uint16_t selector) {
    entry.selector = selector;
    entry.base = desc.base;
    entry.limit = desc.limit;
    entry.attributes = desc.attributes;
    entry.dpl = desc.dpl;
}

// All checks and the accessed-bit write come before seg[index] is changed, so a failing load
// leaves the old segment in place. CS is not accepted and raises #UD.
bool Cpu::LoadSegmentProtected(int index, uint16_t selector, BusAccessContext* context) {
    if (index != SEG_ES && index != SEG_SS && index != SEG_DS && index != SEG_FS && index != SEG_GS)
        return SetPendingException(VEC_UD, false, false, 0);
    const uint32_t code = selector & 0xFFFCu;
    if (code == 0) {
        // SS may not be null and faults with error code 0; the other registers take a null
        // selector without a fault.
        if (index == SEG_SS) return SetPendingException(VEC_GP, false, true, 0);
        SetNullSegment(selector, seg[index]);
        return true;
    }
    SegmentDescriptor d;
    if (!ReadDescriptor(selector, &d, context, 13)) return false;
    const uint8_t rpl = selector & 3;
    if (index == SEG_SS) {
        // A stack segment must be writable data whose DPL and the selector's RPL both equal CPL.
        // If it is merely absent the fault is #SS, where the data registers get #NP.
        if (d.system || (d.attributes & SEGA_CODE) || !(d.attributes & SEGA_WRITABLE) || d.dpl != cpl || rpl != cpl)
            return SetPendingException(VEC_GP, false, true, code);
        if (!d.present) return SetPendingException(VEC_SS, false, true, code);
    } else {
        // The weaker of RPL and CPL counts: at CPL 0 a selector with RPL 3 needs DPL 3, so a DPL 0
        // data segment is refused. Conforming code is exempt from this test.
        const uint8_t need = rpl > cpl ? rpl : cpl;
        bool bad = d.system;
        if (!bad && (d.attributes & SEGA_CODE) && !(d.attributes & SEGA_READABLE)) bad = true;
        if (!bad && !((d.attributes & SEGA_CODE) && (d.attributes & SEGA_CONFORMING)) && d.dpl < need) bad = true;
        if (bad) return SetPendingException(VEC_GP, false, true, code);
        if (!d.present) return SetPendingException(VEC_NP, false, true, code);
    }
    if (!SetDescriptorAccessed(d, context)) return false;
    LoadSegmentFromDescriptor(seg[index], d, selector);
    if (index == SEG_SS)
        OnCodeSegmentChanged();
    else
        UpdateSegmentAccess(index);
    return true;
}

// Translates for writing every page that count pushes would touch, so a page fault appears before
// anything is pushed. It does not check the segment limit.
bool Cpu::ProbeStackPages(uint32_t stack_base, uint16_t stack_attributes, uint32_t stack_pointer, uint32_t count,
                          int bits, bool system, BusAccessContext* context) {
    if (!(cr0 & CR0_PG)) return true;
    const bool big = (stack_attributes & SEGA_BIG) != 0;
    const uint32_t bytes = uint32_t(bits) >> 3;
    uint32_t sp = stack_pointer;
    uint32_t last_page = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) {
        sp -= bytes;
        if (!big) sp &= 0xFFFF;
        // Both ends of a slot are probed because it may straddle two pages or wrap at 64 KB. With
        // a 16-bit stack, SP 2 and 32-bit pushes, the first slot starts at 0xFFFE and ends at 1.
        const uint32_t ends[2] = {stack_base + sp, stack_base + (big ? sp + bytes - 1 : ((sp + bytes - 1) & 0xFFFF))};
        for (uint32_t linear : ends) {
            if ((linear >> 12) == last_page) continue;
            uint32_t physical;
            if (!TranslateLinear(linear, true, context, &physical, system)) return false;
            last_page = linear >> 12;
        }
    }
    return true;
}

// Applies the data segment rules to the cached descriptors for a new privilege level, without
// reading the tables. With new_cpl 3 a DPL 0 data segment is cleared and a DPL 3 one stays. Unlike
// SetNullSegment, it resets the selector too.
void Cpu::ClearInaccessibleSegments(uint8_t new_cpl) {
    static const int kOrder[4] = {SEG_ES, SEG_DS, SEG_FS, SEG_GS};
    for (int index : kOrder) {
        CpuSegment& s = seg[index];
        const uint16_t a = s.attributes;
        bool clear = !(a & SEGA_PRESENT) || (a & SEGA_SYSTEM);
        if (!clear && (a & SEGA_CODE) && !(a & SEGA_READABLE)) clear = true;
        if (!clear && !((a & SEGA_CODE) && (a & SEGA_CONFORMING)) && s.dpl < new_cpl) clear = true;
        if (clear) {
            s = CpuSegment();
            UpdateSegmentAccess(index);
        }
    }
}
