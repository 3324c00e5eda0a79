// Paging: the two-level page walk under CR3, the 512-slot direct-mapped
// translation cache with host pointers, the modelled 4-way TLB behind TR6/TR7
// and the user/supervisor rights that decide which host pointers are handed out.
#include "cpu/cpu.h"
#include "cpu/timing/cpu_timing.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

// A page-table access outside RAM (the table lies in ROM, device memory or
// nowhere, so there is no host page) costs what a 32-bit access of its page's kind
// costs: with the bus timing on, twice the wide wait for the EGA/CGA kind
// and the kind's own wait otherwise, with the Pentium timing its wait.
void ChargeTableAccess(Cpu& cpu, uint32_t address, bool write) {
    CpuTiming* t = cpu.timing;
    if (!t) return;
    const uint8_t k = t->PageKind(cpu, address);
    const int d = write ? TIMING_WRITE : TIMING_READ;
    if (cpu.timing_state.bus_timing) {
        const BusTiming& b = t->active_timing;
        cpu.timing_state.wait_accumulator +=
            k == PAGE_KIND_EGA_CGA ? 2 * b.wait[WAIT_ROW_EGA_CGA_WIDE][d] : b.wait[k][d];
    } else if (cpu.pentium_timing) {
        // The cost table keeps the entries of one page kind next to each other, with the access
        // direction choosing between them.
        t->carried_cycles += t->pentium_kind_costs[2 * k + d];
    }
}

// A table entry outside RAM is charged and read through the bus; kept out of
// line so the walk's RAM path stays inlined into it.
[[gnu::noinline]] uint32_t ReadTableEntryThroughBus(Cpu& cpu, uint32_t address, BusAccessContext* context) {
    ChargeTableAccess(cpu, address, false);
    return cpu.memory_bus ? cpu.memory_bus->Read32(address, context) : 0xFFFFFFFFu;
}

inline uint32_t ReadTableEntry(Cpu& cpu, uint32_t address, BusAccessContext* context) {
    uint8_t* const* pages = cpu.host_read_pages;
    if (pages) {
        uint8_t* host = pages[address >> 12];
        if (host) {
            uint32_t v;
            // Entry addresses are multiples of 4, because the table base is page-aligned and the
            // index is masked with 0xFFC, so the copy cannot run off the host page.
            __builtin_memcpy(&v, host + (address & 0xFFF), 4);
            return v;
        }
    }
    return ReadTableEntryThroughBus(cpu, address, context);
}

void WriteTableEntry(Cpu& cpu, uint32_t address, uint32_t value, BusAccessContext* context) {
    uint8_t* const* pages = cpu.host_write_pages;
    uint8_t* host = pages ? pages[address >> 12] : nullptr;
    if (host && !cpu.slow_access) {
        __builtin_memcpy(host + (address & 0xFFF), &value, 4);
        return;
    }
    // RAM written through the bus only for the debugger's or a watcher's
    // sake costs what it costs through its host page: nothing extra, so that
    // watching a program never changes its timing.
    if (!host) ChargeTableAccess(cpu, address, true);
    if (cpu.memory_bus) cpu.memory_bus->Write32(address, value, context);
}

}  // namespace

void Cpu::SyncMemoryMap() {
    if (!memory_bus) return;
    // The map has to be valid before its pointers are taken. They are borrowed from the bus, so
    // they are fetched again whenever map_generation moves on.
    if (!memory_bus->PageMapValid()) memory_bus->RebuildPageMap();
    host_read_pages = memory_bus->read_pointers.get();
    host_write_pages = memory_bus->write_pointers.get();
    timing_state.page_kinds = memory_bus->page_kinds.get();
    ++run_checks_stamp;
    bus_map_generation = memory_bus->map_generation;
    fetch.length = 0;
    // Slots hold pointers derived from the previous map. Only those are dropped; tags and rights
    // describe the guest's own tables and stay usable.
    FlushTlbPointers();
}

// Gives a slot the host pointers its rights allow in the current mode.
[[gnu::always_inline]] static inline void RefreshSlot(Cpu& cpu, uint32_t slot) {
    const bool user = cpu.mode == CPU_MODE_V86 || cpu.cpl == 3;
    // Brings the rights masks in line with the current privilege before they are used below.
    // Entering user mode this way also clears pointers that only the supervisor may use.
    if (uint8_t(user) != cpu.user_mode) cpu.SetUserMode(user);
    // Only a fetch window over this slot's page can hold a pointer that
    // changes here; the window over another page stays (a working set that
    // misses the slots on every pass would otherwise refetch its code after
    // each data access, and its instructions would never reach the
    // decoded-instruction cache).
    if (((cpu.seg[SEG_CS].base + cpu.fetch.start) >> 12 & 0x1FF) == slot) cpu.fetch.length = 0;
    TlbEntry& e = cpu.tlb.entries[slot];
    const uint32_t page = e.physical >> 12;
    uint8_t* r = nullptr;
    uint8_t* w = nullptr;
    // All required bits must be present, not just one of them. An empty read mask, as in
    // supervisor mode, accepts every slot.
    if ((e.flags & cpu.tlb_read_rights) == cpu.tlb_read_rights && cpu.host_read_pages) r = cpu.host_read_pages[page];
    if ((e.flags & cpu.tlb_write_rights) == cpu.tlb_write_rights && cpu.host_write_pages)
        w = cpu.host_write_pages[page];
    e.host_read = r;
    e.host_write = w;
    // Records slots whose pointers user code must not have, so that SetUserMode can clear just
    // these on the way to user mode. The list takes 64 slots; a count of 65 means it overflowed
    // and all pointers have to go. A slot may be listed twice, which only clears it twice.
    if (!cpu.user_mode) {
        const bool beyond_user =
            (r && !(e.flags & TLB_USER)) || (w && (e.flags & (TLB_USER | TLB_WRITABLE)) != (TLB_USER | TLB_WRITABLE));
        if (beyond_user) {
            if (cpu.tlb.user_count >= 64)
                cpu.tlb.user_count = 65;
            else
                cpu.tlb.user_list[cpu.tlb.user_count++] = uint16_t(slot);
        }
    }
}

bool Cpu::TranslateLinear(uint32_t linear, bool write, BusAccessContext* context, uint32_t* physical, bool system) {
    if (memory_bus && memory_bus->map_generation != bus_map_generation) SyncMemoryMap();
    // Virtual-8086 code always runs with user rights, while system accesses get supervisor rights
    // at any level.
    const bool user = !system && (mode == CPU_MODE_V86 || cpl == 3);
    const uint32_t slot = (linear >> 12) & 0x1FF;
    TlbEntry& e = tlb.entries[slot];
    if ((e.flags & TLB_VALID) && e.tag == (linear & 0xFFFFF000u)) {
        if (user && !(e.flags & TLB_USER)) {
            cr2 = linear;
            // The error code combines 1 for a protection violation, 2 for a write and 4 for user
            // mode, so a user write to a supervisor page reports 7.
            return SetPendingException(VEC_PF, false, true, 5u | (write ? 2u : 0u));
        }
        // Supervisor code may write read-only pages unless wp_active is set; user code never may.
        if (write && !(e.flags & TLB_WRITABLE) && (user || wp_active)) {
            cr2 = linear;
            return SetPendingException(VEC_PF, false, true, 1u | (user ? 4u : 0u) | 2u);
        }
        // The first write to a page not yet marked dirty is sent to the walk although the
        // translation is cached, because the dirty bit must also be set in the guest's page table.
        if (!(write && !(e.flags & TLB_DIRTY))) {
            if (!e.host_read || (write && !e.host_write && host_write_pages && host_write_pages[e.physical >> 12]))
                RefreshSlot(*this, slot);
            *physical = e.physical | (linear & 0xFFF);
            return true;
        }
    }
    return WalkAndFill(linear, write, user, context, physical, true);
}

[[gnu::always_inline]] inline uint32_t Cpu::FillFromWalk(uint32_t linear, bool write, uint32_t pde_address,
                                                         uint32_t pde, uint32_t pte_address, uint32_t pte,
                                                         BusAccessContext* context) {
    const uint32_t combined = pde & pte;
    // Callers have finished every rights check by now, so a faulting access never marks an entry.
    // Memory is written only if a bit really changes: 0x20 is accessed at both levels, and 0x40 is
    // dirty in the page-table entry alone.
    if (!(pde & 0x20)) WriteTableEntry(*this, pde_address, pde | 0x20, context);
    const uint32_t new_pte = pte | 0x20 | (write ? 0x40u : 0u);
    if (new_pte != pte) {
        WriteTableEntry(*this, pte_address, new_pte, context);
        pte = new_pte;
    }
    const uint32_t slot = (linear >> 12) & 0x1FF;
    TlbEntry& e = tlb.entries[slot];
    // Lists the slot so that a flush need not visit all 512. A slot cleared by InvalidateTlbPage
    // is listed again when refilled, so duplicates can occur; once the count reaches 512, flushes
    // sweep the whole array instead.
    if (!(e.flags & TLB_VALID) && tlb.valid_count < 512) tlb.valid_list[tlb.valid_count++] = uint16_t(slot);
    e.tag = linear & 0xFFFFF000u;
    e.physical = pte & 0xFFFFF000u;
    uint8_t flags = TLB_VALID;
    // User and write rights come from the AND of both levels, so either level can withhold them
    // for the page.
    if (combined & 4) flags |= TLB_USER;
    if (combined & 2) flags |= TLB_WRITABLE;
    if (pte & 0x40) flags |= TLB_DIRTY;
    if (is486) flags |= uint8_t(((pte >> 3) & 1) ? TLB_PWT : 0) | uint8_t(((pte >> 4) & 1) ? TLB_PCD : 0);
    e.flags = flags;
    e.host_read = nullptr;
    e.host_write = nullptr;
    RefreshSlot(*this, slot);

    // The modelled TLB that TR6/TR7 see.
    const int set = (linear >> 12) & 7;
    int way = -1;
    for (int w = 0; w < 4; ++w) {
        const TlbTestEntry& t = tlb.model.entries[set][w];
        // Reusing the way that already holds this page keeps it from appearing twice in the set.
        if ((t.flags & TLB_VALID) && t.linear == e.tag) way = w;
    }
    if (way < 0) way = SelectTlbWay(set);
    tlb.model.entries[set][way] = {e.tag, e.physical, flags};
    static const uint8_t kValue[4] = {3, 1, 4, 0};
    static const uint8_t kMask[4] = {4, 4, 2, 2};
    // Three bits per set remember recent use. The mask keeps the one bit that the chosen way does
    // not affect, and the value sets the others: after way 0 leaves 3, using way 2 gives (3 & 2) |
    // 4 = 6.
    tlb.model.lru[set] = uint8_t((tlb.model.lru[set] & kMask[way]) | kValue[way]);

    return e.physical | (linear & 0xFFF);
}

bool Cpu::WalkAndFill(uint32_t linear, bool write, bool user, BusAccessContext* context, uint32_t* physical,
                      bool /*set_bits*/) {
    // The top ten bits of the address select the directory entry and the next ten the table entry,
    // both already scaled by 4. Linear 0x00403010 reads directory offset 4 and then table offset
    // 0x00C.
    const uint32_t pde_address = (cr3 & 0xFFFFF000u) + ((linear >> 20) & 0xFFC);
    const uint32_t pde = ReadTableEntry(*this, pde_address, context);
    const uint32_t fault_bits = (user ? 4u : 0u) | (write ? 2u : 0u);
    if (!(pde & 1)) {
        cr2 = linear;
        // Bit 0 of the error code stays clear here, telling the guest that the page is absent
        // rather than protected.
        return SetPendingException(VEC_PF, false, true, fault_bits);
    }
    const uint32_t pte_address = (pde & 0xFFFFF000u) + ((linear >> 10) & 0xFFC);
    const uint32_t pte = ReadTableEntry(*this, pte_address, context);
    if (!(pte & 1)) {
        cr2 = linear;
        return SetPendingException(VEC_PF, false, true, fault_bits);
    }
    const uint32_t combined = pde & pte;
    if ((user && !(combined & 4)) || (write && !(combined & 2) && (user || wp_active))) {
        cr2 = linear;
        return SetPendingException(VEC_PF, false, true, 1u | fault_bits);
    }
    *physical = FillFromWalk(linear, write, pde_address, pde, pte_address, pte, context);
    return true;
}

// Performs the same walk as WalkAndFill, but only if both entries lie in host memory and nothing
// would fault. A refusal leaves CR2, the pending exception and the tables untouched, so the caller
// can still take the ordinary path.
bool Cpu::FillIfPlain(uint32_t linear, bool write, bool user) {
    const auto entry = [this](uint32_t address, uint32_t* value) {
        const uint8_t* host = host_read_pages[address >> 12];
        if (!host) return false;
        __builtin_memcpy(value, host + (address & 0xFFF), 4);
        return true;
    };
    const auto writable = [this](uint32_t address) {
        return !slow_access && host_write_pages && host_write_pages[address >> 12];
    };
    const uint32_t pde_address = (cr3 & 0xFFFFF000u) + ((linear >> 20) & 0xFFC);
    uint32_t pde, pte;
    if (!host_read_pages || !entry(pde_address, &pde) || !(pde & 1)) return false;
    const uint32_t pte_address = (pde & 0xFFFFF000u) + ((linear >> 10) & 0xFFC);
    if (!entry(pte_address, &pte) || !(pte & 1)) return false;
    const uint32_t combined = pde & pte;
    if (user && !(combined & 4)) return false;
    if (write && !(combined & 2) && (user || wp_active)) return false;
    // Accessed and dirty bits that need setting must be storable straight into host memory. Both
    // tests precede the fill, so no entry is updated before a refusal.
    if (!(pde & 0x20) && !writable(pde_address)) return false;
    if ((pte | 0x20 | (write ? 0x40u : 0u)) != pte && !writable(pte_address)) return false;
    FillFromWalk(linear, write, pde_address, pde, pte_address, pte, bus_context);
    return true;
}

// Answers from the cache alone, without a walk or a fault. False therefore means only that the
// ordinary translation has to decide, not that the access is forbidden.
bool Cpu::TranslateCached(uint32_t linear, uint32_t size, bool write, uint32_t* physical) {
    if ((linear & 0xFFF) + size > 4096) return false;
    if (!(cr0 & CR0_PG)) {
        *physical = linear;
        return true;
    }
    if (memory_bus && memory_bus->map_generation != bus_map_generation) return false;
    const uint32_t slot = (linear >> 12) & 0x1FF;
    const TlbEntry& e = tlb.entries[slot];
    if (!(e.flags & TLB_VALID) || e.tag != (linear & 0xFFFFF000u)) return false;
    const bool user = mode == CPU_MODE_V86 || cpl == 3;
    if (write && !(e.flags & TLB_DIRTY)) return false;
    if (user && !(e.flags & TLB_USER)) return false;
    if (write && !(e.flags & TLB_WRITABLE) && (user || wp_active)) return false;
    // Renews the slot's pointers as well, which FetchRefill relies on when it reads host_read
    // straight after this call.
    RefreshSlot(*this, slot);
    *physical = e.physical | (linear & 0xFFF);
    return true;
}

void Cpu::FlushTlb() {
    // A count of 512 means the list may no longer name every valid slot, so the whole array is
    // cleared.
    if (tlb.valid_count >= 512) {
        for (auto& e : tlb.entries) e = TlbEntry();
    } else {
        for (uint32_t i = 0; i < tlb.valid_count; ++i) tlb.entries[tlb.valid_list[i]] = TlbEntry();
    }
    tlb.valid_count = 0;
    tlb.user_count = 0;
    tlb.model = {};
    fetch.length = 0;
}

void Cpu::InvalidateTlbPage(uint32_t linear) {
    TlbEntry& e = tlb.entries[(linear >> 12) & 0x1FF];
    if (e.tag == (linear & 0xFFFFF000u)) {
        // The slot stays listed; a cleared entry is simply invalid.
        e = TlbEntry();
    }
    fetch.length = 0;
}

// Tags and flags survive, so the next hit in TranslateLinear gets its pointers back from
// RefreshSlot without another page walk.
void Cpu::FlushTlbPointers() {
    if (tlb.valid_count >= 512) {
        for (auto& e : tlb.entries) e.host_read = e.host_write = nullptr;
    } else {
        for (uint32_t i = 0; i < tlb.valid_count; ++i) {
            TlbEntry& e = tlb.entries[tlb.valid_list[i]];
            e.host_read = e.host_write = nullptr;
        }
    }
    tlb.user_count = 0;
    fetch.length = 0;
}

// The write mask gains bits as the rules tighten: 0x08 for the supervisor, 0x0C when write
// protection is active and 0x0E for user mode.
void Cpu::UpdateTlbAccessMasks() {
    tlb_read_rights = user_mode ? TLB_USER : 0;
    tlb_write_rights = user_mode ? 0x0E : (wp_active ? 0x0C : 0x08);
}

void Cpu::SetUserMode(bool user) {
    user_mode = user;
    fetch.length = 0;
    // Only the step to user mode takes rights away. On the way back, pointers valid for user code
    // remain valid for the supervisor, and missing ones are filled in on demand.
    if (user) {
        if (tlb.user_count > 64) {
            FlushTlbPointers();
        } else {
            for (uint32_t i = 0; i < tlb.user_count; ++i) {
                TlbEntry& e = tlb.entries[tlb.user_list[i]];
                e.host_read = e.host_write = nullptr;
            }
        }
        tlb.user_count = 0;
    }
    UpdateTlbAccessMasks();
    UpdateAlignmentCheck();
}

void Cpu::UpdateWriteProtect() {
    const uint8_t value = is486 && (cr0 & CR0_WP);
    if (value != wp_active) {
        wp_active = value;
        fetch.length = 0;
        UpdateTlbAccessMasks();
        // Write pointers handed out under the old setting may no longer be allowed, so they are
        // all dropped and granted again under the new masks.
        FlushTlbPointers();
    }
}

void Cpu::WriteCr0(uint32_t value) {
    const uint32_t old = cr0;
    // Bits outside cr0_writable are discarded and those in cr0_fixed are forced on. The register
    // must be stored first, because UpdateWriteProtect reads it.
    cr0 = (value & cr0_writable) | cr0_fixed;
    UpdateWriteProtect();
    UpdateAlignmentCheck();
    if (timing_state.cycle_tables && ((old ^ cr0) & CR0_CD)) RefreshTiming();
}

void Cpu::WriteTlbTestEntry(int set, int way, uint32_t linear, uint32_t physical, uint8_t flags) {
    set &= 7;
    way &= 3;
    tlb.model.entries[set][way] = {linear & 0xFFFFF000u, physical & 0xFFFFF000u, flags};
    const uint32_t slot = (linear >> 12) & 0x1FF;
    TlbEntry& e = tlb.entries[slot];
    const uint32_t tag = linear & 0xFFFFF000u;
    if (!(flags & TLB_VALID)) {
        // An invalid test entry removes the live translation only if the slot holds that same
        // page; another page sharing the slot is left alone.
        if ((e.flags & TLB_VALID) && e.tag == tag) e = TlbEntry{tag, physical & 0xFFFFF000u, flags, nullptr, nullptr};
        fetch.length = 0;
        return;
    }
    if (!(e.flags & TLB_VALID) && tlb.valid_count < 512) tlb.valid_list[tlb.valid_count++] = uint16_t(slot);
    e = TlbEntry{tag, physical & 0xFFFFF000u, flags, nullptr, nullptr};
    fetch.length = 0;
    // The entry was stored without pointers, and this grants those its flags allow, so
    // translations loaded by a test write behave like walked ones.
    RefreshSlot(*this, slot);
}
