// Segment fast paths: the precomputed per-segment bounds that let the common
// data access skip the full limit and rights checks, and the full checks.
#include "cpu/cpu.h"
#include "bus/machine_scheduler.h"

// An absent segment holds no offset. An expand-down one holds the offsets strictly above its
// limit: with limit 0FFFh and not big, 1000h to FFFFh.
bool CpuSegment::ContainsOffset(uint32_t offset) const {
    if (!(attributes & SEGA_PRESENT)) return false;
    if (attributes & SEGA_EXPAND_DOWN) return offset > limit && offset <= UpperBound();
    return offset <= limit;
}

// Tests a push of bytes below stack_pointer from a bare limit and attributes, without looking at
// the present bit.
bool CpuSegment::HasStackRoom(uint32_t limit, uint16_t attributes, uint32_t stack_pointer, uint32_t bytes) {
    const bool big = (attributes & SEGA_BIG) != 0;
    const uint32_t upper = big ? 0xFFFFFFFFu : 0xFFFFu;
    uint32_t new_sp = stack_pointer - bytes;
    if (!big) new_sp &= 0xFFFF;
    // Summed in 64 bits so that an item straddling the top is refused: a 16-bit SP of 1 less 2
    // gives FFFFh, whose last byte is 10000h. SP 0 gives FFFEh to FFFFh, which passes this test.
    const uint64_t last = uint64_t(new_sp) + bytes - 1;
    if (last > upper) return false;
    if (attributes & SEGA_EXPAND_DOWN) return new_sp > limit;
    return last <= limit;
}

// Starts from "no fast path" (-1) and opens only what the attributes allow. The result also
// depends on mode and slow_access, so it must be derived again when either changes.
void Cpu::UpdateSegmentAccess(int index) {
    CpuSegment& s = seg[index];
    fast_read_limit[index] = -1;
    fast_write_limit[index] = -1;
    fast_lower_bound[index] = 0;
    const uint16_t a = s.attributes;
    // Whether both fast limits reach FFFFh with no lower bound (an
    // expand-down segment always has one).
    unsigned covers = 0;
    if (!slow_access && (a & SEGA_PRESENT)) {
        // Real and virtual-8086 segments get both limits without a look at the type bits; an
        // expand-down one keeps -1.
        if (mode != CPU_MODE_PROTECTED) {
            if (!(a & SEGA_EXPAND_DOWN)) {
                fast_read_limit[index] = s.limit;
                fast_write_limit[index] = s.limit;
                covers = s.limit >= 0xFFFF;
            }
        } else if (!(a & SEGA_SYSTEM)) {
            if (a & SEGA_EXPAND_DOWN) {
                const uint32_t upper = s.UpperBound();
                // At or above the upper bound no offset is valid, and limit + 1 could wrap to 0
                // and open the whole segment.
                if (s.limit < upper) {
                    fast_lower_bound[index] = s.limit + 1;
                    fast_read_limit[index] = upper;
                    if (a & SEGA_WRITABLE) fast_write_limit[index] = upper;
                }
            } else if (!((a & SEGA_CODE) && !(a & SEGA_READABLE))) {
                fast_read_limit[index] = s.limit;
                // Code is never writable through its segment, so it gets at most a read limit and
                // never counts as covering.
                if (!(a & SEGA_CODE) && (a & SEGA_WRITABLE)) {
                    fast_write_limit[index] = s.limit;
                    covers = s.limit >= 0xFFFF;
                }
            }
        }
    }
    // Flat kind: 1 readable, 2 writable, 4 executable.
    uint8_t kind = 0;
    // Independent of slow_access and mode. Readable code gives 1 + 4 = 5, writable data 1 + 2 = 3.
    if ((a & SEGA_PRESENT) && !(a & (SEGA_SYSTEM | SEGA_EXPAND_DOWN)) && s.base == 0 && s.limit == 0xFFFFFFFFu) {
        if (a & SEGA_CODE)
            kind = (a & SEGA_READABLE) ? 5 : 4;
        else
            kind = (a & SEGA_WRITABLE) ? 3 : 1;
    }
    flat_kind[index] = kind;
    // (Real and virtual-8086 code reloads segments in compiled code that
    // does not come here.)
    const bool based = s.base != 0 || index == SEG_CS || mode != CPU_MODE_PROTECTED;
    short_segments[index] = uint8_t((covers ? 0 : kShortSegment) | (based ? kBasedSegment : 0));
    // Both limits are the segment's own where it covers 64 KiB.
    const uint8_t bit = uint8_t(1u << index);
    // Element 7 is a mask with one bit per segment, set unless both limits span 4 GiB; DS (3) owns
    // bit 08h.
    if (covers && s.limit == 0xFFFFFFFFu)
        short_segments[7] = uint8_t(short_segments[7] & ~bit);
    else
        short_segments[7] = uint8_t(short_segments[7] | bit);
}

void Cpu::OnCodeSegmentChanged() {
    const CpuSegment& cs = seg[SEG_CS];
    default_size = (cs.attributes & SEGA_BIG) ? 4 : 2;
    instr_defaults.operand_size = default_size;
    instr_defaults.address_size = default_size;
    // The big bit of SS is ignored in real mode only.
    stack_32 = (seg[SEG_SS].attributes & SEGA_BIG) && mode != CPU_MODE_REAL;
    short_segments[6] = stack_32;
    cs_fetch_limit = -1;
    if ((cs.attributes & SEGA_PRESENT) && !(cs.attributes & SEGA_EXPAND_DOWN)) cs_fetch_limit = cs.limit;
    fetch.length = 0;
    // All six are redone because callers also come here when slow_access changed, which affects
    // each of them.
    for (int i = 0; i < 6; ++i) UpdateSegmentAccess(i);
}

void Cpu::OnCodeBaseChanged() {
    // The code size, the stack width, the fetch limit and the other
    // segments' fast paths follow from what did not change; CS's own flat
    // kind reads its base.
    fetch.length = 0;
    UpdateSegmentAccess(SEG_CS);
}

void Cpu::OnSegmentChanged(CpuSegment& entry) {
    // Anything but ES, DS, FS or GS, including an entry outside seg, takes the full refresh.
    const bool data = &entry >= seg && &entry < seg + 6 && &entry != &seg[SEG_CS] && &entry != &seg[SEG_SS];
    if (data)
        UpdateSegmentAccess(int(&entry - seg));
    else
        OnCodeSegmentChanged();
}

void Cpu::UpdateSlowAccess() {
    // The low byte of DR7 holds the enable bits of the four breakpoints.
    const uint8_t value = ((dr[7] & 0xFF) != 0) || debug_state.check_memory ||
                          (bus_context != nullptr && bus_context->write_watch != nullptr) || ac_active;
    if (value != slow_access) {
        slow_access = value;
        OnCodeSegmentChanged();
    }
}

void Cpu::UpdateAlignmentCheck() {
    const uint8_t value = user_mode && (cr0 & CR0_AM) && (eflags & eflags_ac_mask);
    if (value != ac_active) {
        // Stored first, since UpdateSlowAccess reads it.
        ac_active = value;
        UpdateSlowAccess();
    }
}

// The full check: presence, rights unless skip_rights, then limits. The linear address is written
// only on success.
bool Cpu::SegmentToLinear(int index, uint32_t offset, uint32_t size, bool write, bool stack, bool skip_rights,
                          uint32_t* linear) {
    const uint8_t vector = (stack || index == SEG_SS) ? 12 : 13;
    // Bit 0 of the error code marks a fault met while delivering another event.
    const uint32_t code = in_delivery ? 1 : 0;
    if (index < 0 || index > 5 || size == 0) return SetPendingException(stack ? 12 : 13, false, true, code);
    const CpuSegment& s = seg[index];
    const uint16_t a = s.attributes;
    if (!(a & SEGA_PRESENT)) return SetPendingException(vector, false, true, code);
    if (!skip_rights) {
        if (write && ((a & SEGA_CODE) || !(a & SEGA_WRITABLE))) return SetPendingException(vector, false, true, code);
        if (!write && (a & SEGA_CODE) && !(a & SEGA_READABLE)) return SetPendingException(vector, false, true, code);
    }
    // In 64 bits, offset FFFFFFFEh with size 4 ends at 100000001h and faults instead of wrapping;
    // size 0, refused above, would end before its own offset.
    const uint64_t last = uint64_t(offset) + size - 1;
    if (last > 0xFFFFFFFFull) return SetPendingException(vector, false, true, code);
    if (a & SEGA_EXPAND_DOWN) {
        if (offset <= s.limit || last > s.UpperBound()) return SetPendingException(vector, false, true, code);
    } else if (last > s.limit) {
        return SetPendingException(vector, false, true, code);
    }
    *linear = s.base + offset;
    return true;
}
