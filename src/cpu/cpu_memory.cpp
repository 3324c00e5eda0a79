// Guest memory access: segmented reads and writes, stack pushes and pops,
// the processor's own linear accesses, probes that fault before anything is
// written, data breakpoints, and the instruction fetch window.
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/load_store_le.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

// Reads `bytes` at a physical address that does not cross a page (or, with
// paging off, may cross one: the bus splits it).
static uint32_t ReadPhysical(Cpu& cpu, uint32_t physical, int bytes, BusAccessContext* context) {
    // A null entry marks a page with no directly readable host memory, which leaves the access to
    // the bus. The sum keeps the copy inside one host page: 4 bytes at offset 0xFFC give exactly
    // 4096 and pass, while at 0xFFE they give 4098 and go to the bus.
    if (cpu.host_read_pages) {
        uint8_t* host = cpu.host_read_pages[physical >> 12];
        if (host && (physical & 0xFFF) + uint32_t(bytes) <= 4096) return LoadLe(host + (physical & 0xFFF), bytes);
    }
    MemoryBus* bus = cpu.memory_bus;
    // With no bus attached a read yields all ones in the width asked for.
    if (!bus) return bytes == 1 ? 0xFFu : bytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    switch (bytes) {
        case 1: return bus->Read8(physical & bus->address_mask, context);
        case 2: return bus->Read16(physical, context);
        default: return bus->Read32(physical, context);
    }
}

static void WritePhysical(Cpu& cpu, uint32_t physical, uint32_t value, int bytes, BusAccessContext* context) {
    // While slow_access is set, even plain RAM is written through the bus, although reads still
    // take the host page.
    if (cpu.host_write_pages && !cpu.slow_access) {
        uint8_t* host = cpu.host_write_pages[physical >> 12];
        if (host && (physical & 0xFFF) + uint32_t(bytes) <= 4096) {
            StoreLe(host + (physical & 0xFFF), bytes, value);
            return;
        }
    }
    MemoryBus* bus = cpu.memory_bus;
    if (!bus) return;
    switch (bytes) {
        case 1: bus->Write8(physical & bus->address_mask, uint8_t(value), context); break;
        case 2: bus->Write16(physical, uint16_t(value), context); break;
        default: bus->Write32(physical, value, context); break;
    }
}

// Real and virtual-8086 segment step, and protected mode through the flat
// shortcut or the full check.
static bool SegmentStep(Cpu& cpu, int index, uint32_t offset, uint32_t bytes, bool write, bool stack,
                        uint32_t* linear) {
    // Outside protected mode the cached attributes and limit still decide, but the writable and
    // readable type bits are not looked at.
    if (cpu.mode != CPU_MODE_PROTECTED) {
        if (index < 0 || index > 5 || bytes == 0)
            return cpu.SetPendingException(stack ? VEC_SS : VEC_GP, false, true, 0);
        const CpuSegment& s = cpu.seg[index];
        const uint8_t vector = (stack || index == SEG_SS) ? VEC_SS : VEC_GP;
        // Computed in 64 bits so that an access running past 4 GB cannot wrap to a small number:
        // offset 0xFFFFFFFF with 2 bytes gives 0x100000000, which is above every 32-bit limit.
        const uint64_t last = uint64_t(offset) + bytes - 1;
        bool ok = (s.attributes & SEGA_PRESENT) != 0;
        if (ok) {
            // In an expand-down segment the valid offsets lie above the limit, so with a limit of
            // 0x0FFF the first usable offset is 0x1000.
            if (s.attributes & SEGA_EXPAND_DOWN)
                ok = offset > s.limit && last <= s.UpperBound();
            else
                ok = last <= s.limit;
        }
        if (!ok) return cpu.SetPendingException(vector, false, true, 0);
        *linear = s.base + offset;
        return true;
    }
    if (index >= 0 && index <= 5) {
        // Bit 1 of flat_kind grants reads and bit 2 grants writes. Where the bit is set, the
        // offset is used as the linear address without adding the base.
        const uint8_t need = write ? 2 : 1;
        if ((cpu.flat_kind[index] & need) && uint64_t(offset) + bytes - 1 <= 0xFFFFFFFFull) {
            *linear = offset;
            return true;
        }
    }
    return cpu.SegmentToLinear(index, offset, bytes, write, stack, false, linear);
}

bool Cpu::ReadMemory(int index, uint32_t offset, int bits, BusAccessContext* context, uint32_t* value, bool stack) {
    const int bytes = bits >> 3;
    // The unsigned cast also rejects negative indices, and the 64-bit sum cannot wrap. An access
    // accepted here returns without reaching the alignment and breakpoint checks further down, so
    // the values kept in fast_read_limit and fast_lower_bound decide whether those checks run.
    if (unsigned(index) < 6 && fast_read_limit[index] >= int64_t(offset) + bytes - 1 &&
        offset >= fast_lower_bound[index]) {
        const uint32_t linear = seg[index].base + offset;
        if ((linear & 0xFFF) + uint32_t(bytes) <= 4096) {
            uint32_t physical = linear;
            if (cr0 & CR0_PG) {
                const TlbEntry& e = tlb.entries[(linear >> 12) & 0x1FF];
                // Nine bits of the page number pick the slot and the tag confirms the page: linear
                // 0x00403010 uses slot 3 with tag 0x00403000. No rights are tested because a slot
                // receives host_read only when the current mode may read the page, so the pointers
                // have to be dropped when rights shrink.
                if (e.tag == (linear & 0xFFFFF000u) && e.host_read) {
                    *value = LoadLe(e.host_read + (linear & 0xFFF), bytes);
                    return true;
                }
                // On failure the page fault is already pending and *value is left untouched.
                if (!TranslateLinear(linear, false, context, &physical, false)) return false;
            }
            *value = ReadPhysical(*this, physical, bytes, context);
            return true;
        }
    }
    if (bytes == 0 && mode != CPU_MODE_PROTECTED) return SetPendingException(stack ? VEC_SS : VEC_GP, false, true, 0);
    uint32_t linear;
    if (!SegmentStep(*this, index, offset, uint32_t(bytes), false, stack, &linear)) return false;
    // The mask works because operand sizes are powers of two: 4 bytes at linear 0x1002 give 0x1002
    // & 3 = 2 and fault. The test uses the linear address and comes before translation, so an
    // alignment fault wins over a page fault.
    if (ac_active && (linear & uint32_t(bytes - 1))) return SetPendingException(VEC_AC, false, true, 0);
    const bool paging = (cr0 & CR0_PG) != 0;
    if (!paging || (linear & 0xFFF) + uint32_t(bytes) <= 4096) {
        uint32_t physical = linear;
        if (paging && !TranslateLinear(linear, false, context, &physical, false)) return false;
        *value = ReadPhysical(*this, physical, bytes, context);
    } else {
        // The two pages may map to unrelated frames, so each byte is translated by itself and put
        // in place in little-endian order. For 4 bytes at 0x1FFE, bytes 0 and 1 come from the
        // first page and bytes 2 and 3, shifted by 16 and 24, from the second.
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            uint32_t physical;
            if (!TranslateLinear(linear + uint32_t(i), false, context, &physical, false)) return false;
            v |= ReadPhysical(*this, physical, 1, context) << (8 * i);
        }
        *value = v;
    }
    // The low byte of DR7 holds the enable bits of all four breakpoints, so zero skips the scan. A
    // hit is only recorded; the access itself has already completed, as fits a trap reported after
    // the instruction.
    if (dr[7] & 0xFF) CheckDataBreakpoints(linear, uint32_t(bytes), false);
    if (debug_state.check_memory) CheckMemoryBreakpoint(linear, uint32_t(bytes), false);
    return true;
}

bool Cpu::WriteMemory(int index, uint32_t offset, int bits, uint32_t value, BusAccessContext* context, bool stack) {
    const int bytes = bits >> 3;
    if (unsigned(index) < 6 && fast_write_limit[index] >= int64_t(offset) + bytes - 1 &&
        offset >= fast_lower_bound[index]) {
        const uint32_t linear = seg[index].base + offset;
        if ((linear & 0xFFF) + uint32_t(bytes) <= 4096) {
            uint32_t physical = linear;
            if (cr0 & CR0_PG) {
                const TlbEntry& e = tlb.entries[(linear >> 12) & 0x1FF];
                // host_write is present only if the slot's flags hold every bit of
                // tlb_write_rights, so a matching tag is enough to store directly. Any other case
                // goes through TranslateLinear, which can fault or update the page tables.
                if (e.tag == (linear & 0xFFFFF000u) && e.host_write) {
                    StoreLe(e.host_write + (linear & 0xFFF), bytes, value);
                    return true;
                }
                if (!TranslateLinear(linear, true, context, &physical, false)) return false;
            }
            WritePhysical(*this, physical, value, bytes, context);
            return true;
        }
    }
    if (bytes == 0 && mode != CPU_MODE_PROTECTED) return SetPendingException(stack ? VEC_SS : VEC_GP, false, true, 0);
    uint32_t linear;
    if (!SegmentStep(*this, index, offset, uint32_t(bytes), true, stack, &linear)) return false;
    if (ac_active && (linear & uint32_t(bytes - 1))) return SetPendingException(VEC_AC, false, true, 0);
    const bool paging = (cr0 & CR0_PG) != 0;
    if (!paging || (linear & 0xFFF) + uint32_t(bytes) <= 4096) {
        uint32_t physical = linear;
        if (paging && !TranslateLinear(linear, true, context, &physical, false)) return false;
        WritePhysical(*this, physical, value, bytes, context);
    } else {
        // Every page is translated before the first byte is stored, so a
        // fault on the second page leaves the first one untouched.
        uint32_t physical[4];
        for (int i = 0; i < bytes; ++i)
            if (!TranslateLinear(linear + uint32_t(i), true, context, &physical[i], false)) return false;
        // The shift brings byte i into the low eight bits, so the lowest address receives the
        // least significant byte.
        for (int i = 0; i < bytes; ++i) WritePhysical(*this, physical[i], value >> (8 * i), 1, context);
    }
    if (dr[7] & 0xFF) CheckDataBreakpoints(linear, uint32_t(bytes), true);
    if (debug_state.check_memory) CheckMemoryBreakpoint(linear, uint32_t(bytes), true);
    return true;
}

bool Cpu::Push(uint32_t value, int bits, BusAccessContext* context, int write_bits) {
    // With a 16-bit stack only SP takes part and it wraps within 64 KB: pushing 2 bytes at SP 0
    // stores at 0xFFFE.
    const uint32_t sp = stack_32 ? regs[4] : (regs[4] & 0xFFFF);
    uint32_t slot = sp - uint32_t(bits >> 3);
    if (!stack_32) slot &= 0xFFFF;
    // A nonzero write_bits stores a different width from the one the stack pointer moves by. With
    // bits 32 and write_bits 16 the pointer drops by 4, two bytes are written, and the upper two
    // bytes of the slot keep their old contents.
    const int wbits = write_bits ? write_bits : bits;
    const int wbytes = wbits >> 3;
    bool stored = false;
    if (fast_write_limit[SEG_SS] >= int64_t(slot) + wbytes - 1 && slot >= fast_lower_bound[SEG_SS]) {
        const uint32_t linear = seg[SEG_SS].base + slot;
        if ((linear & 0xFFF) + uint32_t(wbytes) <= 4096) {
            uint8_t* host = nullptr;
            if (cr0 & CR0_PG) {
                const TlbEntry& e = tlb.entries[(linear >> 12) & 0x1FF];
                if (e.tag == (linear & 0xFFFFF000u)) host = e.host_write;
            } else if (host_write_pages) {
                host = host_write_pages[linear >> 12];
            }
            if (host) {
                StoreLe(host + (linear & 0xFFF), wbytes, value);
                stored = true;
            }
        }
    }
    // The general path repeats the checks in full and is told this is a stack access, so that its
    // segment faults use the stack vector.
    if (!stored && !WriteMemory(SEG_SS, slot, wbits, value, context, true)) return false;
    // The stack pointer changes only after the store has succeeded, so a faulting push leaves it
    // as it was and the instruction can be restarted. On a 16-bit stack the upper half of the
    // register is preserved.
    if (stack_32)
        regs[4] = slot;
    else
        regs[4] = (regs[4] & 0xFFFF0000u) | slot;
    return true;
}

bool Cpu::Pop(uint32_t* value, int bits, BusAccessContext* context) {
    const uint32_t sp = stack_32 ? regs[4] : (regs[4] & 0xFFFF);
    const int bytes = bits >> 3;
    bool loaded = false;
    // This covers only a stack page that has a host pointer; device memory, page-crossing operands
    // and TLB misses fall through to ReadMemory.
    if (fast_read_limit[SEG_SS] >= int64_t(sp) + bytes - 1 && sp >= fast_lower_bound[SEG_SS]) {
        const uint32_t linear = seg[SEG_SS].base + sp;
        if ((linear & 0xFFF) + uint32_t(bytes) <= 4096) {
            const uint8_t* host = nullptr;
            if (cr0 & CR0_PG) {
                const TlbEntry& e = tlb.entries[(linear >> 12) & 0x1FF];
                if (e.tag == (linear & 0xFFFFF000u)) host = e.host_read;
            } else if (host_read_pages) {
                host = host_read_pages[linear >> 12];
            }
            if (host) {
                *value = LoadLe(host + (linear & 0xFFF), bytes);
                loaded = true;
            }
        }
    }
    if (!loaded && !ReadMemory(SEG_SS, sp, bits, context, value, true)) return false;
    // As in Push, the register is updated last, so a fault leaves it alone. SP 0xFFFE plus 2 wraps
    // to 0 on a 16-bit stack without carrying into the upper half.
    if (stack_32)
        regs[4] = sp + uint32_t(bytes);
    else
        regs[4] = (regs[4] & 0xFFFF0000u) | ((sp + uint32_t(bytes)) & 0xFFFF);
    return true;
}

// Passing true as the last argument of TranslateLinear applies supervisor rights even when the
// current code runs at level 3. No segment, alignment or breakpoint check applies, so the caller
// supplies a finished linear address.
bool Cpu::ReadLinearSystem(uint32_t linear, int bits, BusAccessContext* context, uint32_t* value) {
    const int bytes = bits >> 3;
    const bool paging = (cr0 & CR0_PG) != 0;
    if ((linear & 0xFFF) + uint32_t(bytes) <= 4096) {
        uint32_t physical = linear;
        if (paging && !TranslateLinear(linear, false, context, &physical, true)) return false;
        *value = ReadPhysical(*this, physical, bytes, context);
        return true;
    }
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) {
        // The variable first holds the linear address and is then overwritten with its
        // translation; with paging off it simply stays as it is.
        uint32_t physical = linear + uint32_t(i);
        if (paging && !TranslateLinear(physical, false, context, &physical, true)) return false;
        v |= ReadPhysical(*this, physical, 1, context) << (8 * i);
    }
    *value = v;
    return true;
}

bool Cpu::WriteLinearSystem(uint32_t linear, int bits, uint32_t value, BusAccessContext* context) {
    const int bytes = bits >> 3;
    uint32_t physical[4];
    // All addresses are resolved before the second loop stores anything, so a fault on a later
    // byte leaves memory unchanged. The array limits an operand to 32 bits.
    for (int i = 0; i < bytes; ++i) {
        physical[i] = linear + uint32_t(i);
        if ((cr0 & CR0_PG) && !TranslateLinear(physical[i], true, context, &physical[i], true)) return false;
    }
    for (int i = 0; i < bytes; ++i) WritePhysical(*this, physical[i], value >> (8 * i), 1, context);
    return true;
}

void Cpu::CheckDataBreakpoints(uint32_t linear, uint32_t size, bool write) {
    for (int n = 0; n < 4; ++n) {
        // Each breakpoint owns a pair of enable bits, local and global, and either one arms it.
        if (!((dr[7] >> (2 * n)) & 3)) continue;
        const uint32_t rw = (dr[7] >> (16 + 4 * n)) & 3;
        // Type 1 matches writes only and type 3 matches reads and writes, so a read needs type 3.
        // The remaining types never match a data access here.
        if (write ? !(rw == 1 || rw == 3) : rw != 3) continue;
        const uint32_t len = (dr[7] >> (18 + 4 * n)) & 3;
        if (len == 2) continue;
        const uint32_t width = len == 0 ? 1 : len == 1 ? 2 : 4;
        // Low address bits inside the watched width are ignored. With DR7 0x00D00004 and DR1
        // 0x1002, breakpoint 1 watches writes to 4 bytes from 0x1000, so a one-byte write at
        // 0x1003 sets bit 1 of pending_dr6.
        const uint32_t start = dr[n] & ~(width - 1);
        // Overlap of [linear, linear + size) and [start, start + width), in 64 bits.
        if (uint64_t(linear) < uint64_t(start) + width && uint64_t(start) < uint64_t(linear) + size)
            pending_dr6 |= uint8_t(1u << n);
    }
}

// One translation per page is enough, since rights are uniform within a page. A write probe also
// sets the accessed and dirty bits in the guest's tables, just as the real store would.
bool Cpu::ProbeLinearRange(uint32_t linear, uint32_t size, bool write, BusAccessContext* context, bool system) {
    if (!(cr0 & CR0_PG) || size == 0) return true;
    const uint64_t end = uint64_t(linear) + size;
    uint64_t at = linear;
    while (at < end) {
        uint32_t physical;
        if (!TranslateLinear(uint32_t(at), write, context, &physical, system)) return false;
        // Moves to the start of the next page, so a fault there reports that page's first address
        // in CR2. For 0x20 bytes at 0x1FF0 the probes are 0x1FF0 and 0x2000. The 64-bit counter
        // lets a range cross 4 GB, where the cast wraps the address to 0.
        at = (at & ~0xFFFull) + 0x1000;
    }
    return true;
}

// The segment checks shared by the range check and the block probe.
static bool CheckSegmentForRange(Cpu& cpu, int index, uint32_t offset, uint32_t size, bool write, uint32_t* linear) {
    // An empty range is refused with a general protection fault, so callers have to skip
    // zero-length blocks beforehand.
    if (index < 0 || index > 5 || size == 0) return cpu.SetPendingException(VEC_GP, false, true, 0);
    const CpuSegment& s = cpu.seg[index];
    const uint8_t vector = index == SEG_SS ? VEC_SS : VEC_GP;
    const uint64_t last = uint64_t(offset) + size - 1;
    if (cpu.mode == CPU_MODE_PROTECTED) {
        const uint8_t need = write ? 2 : 1;
        if ((cpu.flat_kind[index] & need) && last <= 0xFFFFFFFFull) {
            *linear = offset;
            return true;
        }
        const uint16_t a = s.attributes;
        bool ok = (a & SEGA_PRESENT) != 0;
        // Code segments can never be written, and data segments need the writable bit. For reads
        // the roles turn round: data is always readable, while code needs the readable bit.
        if (ok && write) ok = !(a & SEGA_CODE) && (a & SEGA_WRITABLE);
        if (ok && !write) ok = !(a & SEGA_CODE) || (a & SEGA_READABLE);
        if (ok) ok = last <= 0xFFFFFFFFull;
        if (ok) ok = (a & SEGA_EXPAND_DOWN) ? (offset > s.limit && last <= s.UpperBound()) : last <= s.limit;
        if (!ok) return cpu.SetPendingException(vector, false, true, 0);
    } else {
        bool ok = (s.attributes & SEGA_PRESENT) != 0;
        if (ok) ok = (s.attributes & SEGA_EXPAND_DOWN) ? (offset > s.limit && last <= s.UpperBound()) : last <= s.limit;
        if (!ok) return cpu.SetPendingException(vector, false, true, 0);
    }
    *linear = s.base + offset;
    return true;
}

bool Cpu::CheckSegmentRange(int index, uint32_t offset, uint32_t size, bool write, BusAccessContext* context) {
    uint32_t linear = 0;
    if (!CheckSegmentForRange(*this, index, offset, size, write, &linear)) return false;
    // Runs only once the segment has accepted the whole range, so a segment fault takes precedence
    // over a page fault.
    return ProbeLinearRange(linear, size, write, context, false);
}

bool Cpu::ProbeMemoryBlock(int index, uint32_t offset, uint32_t size, bool write, BusAccessContext* context) {
    uint32_t linear = 0;
    if (!CheckSegmentForRange(*this, index, offset, size, write, &linear)) return false;
    if (!ProbeLinearRange(linear, size, write, context, false)) return false;
    // Read breakpoints are matched once against the whole block, after both probes have passed.
    // Write blocks get no breakpoint check at this point.
    if (!write && (dr[7] & 0xFF)) CheckDataBreakpoints(linear, size, false);
    return true;
}

// Sets up a window of host bytes around at_eip that can be fetched without further translation. It
// never raises a fault: whenever no window can be made, the length stays 0.
void Cpu::FetchRefill(uint32_t at_eip, bool refresh) {
    fetch.length = 0;
    if (int64_t(at_eip) > cs_fetch_limit) return;
    const uint32_t linear = seg[SEG_CS].base + at_eip;
    const uint8_t* host = nullptr;
    if (cr0 & CR0_PG) {
        TlbEntry& e = tlb.entries[(linear >> 12) & 0x1FF];
        if (e.tag == (linear & 0xFFFFF000u)) {
            host = e.host_read;
            // The translation may still be good although its pointer was dropped, for example by
            // FlushTlbPointers. TranslateCached can then restore it without a page walk; the tests
            // before it leave out stale maps and pages that user code may not read.
            if (!host && refresh && (e.flags & TLB_VALID) && memory_bus &&
                memory_bus->map_generation == bus_map_generation && (!user_mode || (e.flags & TLB_USER))) {
                uint32_t physical;
                if (TranslateCached(linear, 1, false, &physical)) host = e.host_read;
                fetch.length = 0;
            }
        }
    } else if (host_read_pages) {
        host = host_read_pages[linear >> 12];
    }
    if (!host) return;
    const uint32_t p = linear & 0xFFF;
    // The window also reaches backwards, to the page start or to offset 0, whichever is nearer, so
    // short backward jumps stay inside it. With CS base 0x12340 and at_eip 0x105, p is 0x445 and
    // before is 0x105, so the window starts at offset 0 and, under a limit of 0xFFFF, is 0xCC0
    // bytes long.
    const uint32_t before = at_eip < p ? at_eip : p;
    const uint64_t to_limit = uint64_t(cs_fetch_limit) - at_eip + 1;
    const uint64_t to_page = 4096 - p;
    fetch.base = host + p - before;
    fetch.start = at_eip - before;
    fetch.length = before + uint32_t(to_limit < to_page ? to_limit : to_page);
}

bool Cpu::FetchByte(DecodedInstruction& position, uint8_t* byte) {
    const uint32_t at = position.next_address;
    // An instruction may have at most 15 bytes, so asking for the sixteenth faults. The unsigned
    // difference stays right even if the address wraps past 4 GB.
    if (at - position.address >= 15) return SetPendingException(VEC_GP, false, true, 0);
    const CpuSegment& cs = seg[SEG_CS];
    uint32_t linear;
    // The cheap limit is tried first, then the flat case, which ignores the base, and last the
    // full limit test. Only when all three refuse the offset does the fetch fault.
    if (int64_t(at) <= cs_fetch_limit) {
        linear = cs.base + at;
    } else if (mode == CPU_MODE_PROTECTED && (flat_kind[SEG_CS] & 4)) {
        linear = at;
    } else if (cs.ContainsOffset(at)) {
        linear = cs.base + at;
    } else {
        return SetPendingException(VEC_GP, false, true, 0);
    }
    const uint8_t* host = nullptr;
    uint32_t physical = linear;
    if (cr0 & CR0_PG) {
        const TlbEntry& e = tlb.entries[(linear >> 12) & 0x1FF];
        if (e.tag == (linear & 0xFFFFF000u) && e.host_read) {
            host = e.host_read;
        } else {
            if (!TranslateLinear(linear, false, bus_context, &physical, false)) return false;
            if (host_read_pages) host = host_read_pages[physical >> 12];
        }
    } else if (host_read_pages) {
        host = host_read_pages[linear >> 12];
    }
    if (!host) {
        *byte = memory_bus ? memory_bus->Read8(physical & memory_bus->address_mask, bus_context) : 0xFF;
        // Without a host page nothing can be read ahead, so zero sends the next byte through this
        // function again.
        fetch.available = 0;
        position.next_address = at + 1;
        return true;
    }
    const uint32_t off = linear & 0xFFF;
    const uint64_t limit = (cs.attributes & SEGA_EXPAND_DOWN) ? cs.UpperBound()
                           : (flat_kind[SEG_CS] & 4)          ? 0xFFFFFFFFu
                                                              : cs.limit;
    // The run is cut to the nearest of three ends: segment limit, page end and the 15-byte
    // maximum. For an instruction at 0x100 with the fetch at 0x102, the last one leaves 13 bytes;
    // one is consumed here, so at most 12 remain available.
    uint64_t avail = limit - at + 1;
    if (4096 - off < avail) avail = 4096 - off;
    const uint64_t left15 = uint64_t(position.address) + 15 - at;
    if (left15 < avail) avail = left15;
    fetch.cursor = host + off;
    *byte = *fetch.cursor++;
    fetch.available = uint32_t(avail - 1);
    position.next_address = at + 1;
    return true;
}
