#include "cpu/dynarec/dynarec_memory.h"

#include <cstring>

#include "bus/memory_bus.h"
#include "cpu/cpu.h"

namespace {

// A page-table entry as the walk would read it, when it lies in host RAM
// both for reading and (when the walk must set a bit in it) for writing.
bool TableEntry(const Cpu& cpu, uint32_t address, uint32_t* value) {
    const uint8_t* host = cpu.host_read_pages[address >> 12];
    if (!host) return false;
    std::memcpy(value, host + (address & 0xFFF), 4);
    return true;
}

bool TableWritable(const Cpu& cpu, uint32_t address) {
    return !cpu.slow_access && cpu.host_write_pages && cpu.host_write_pages[address >> 12];
}

// The page walk for this access, when it can neither fault nor reach the
// memory bus; then the walk's effects (accessed and dirty bits, the slot and
// the modelled TLB) are exactly the interpreter's. The entries and their
// addresses are left in walk for the fill.
struct PlainWalk {
    uint32_t pde_address, pde, pte_address, pte;
};

bool WalkIsPlain(const Cpu& cpu, uint32_t linear, bool write, bool user, PlainWalk* walk) {
    PlainWalk& w = *walk;
    w.pde_address = (cpu.cr3 & 0xFFFFF000u) + ((linear >> 20) & 0xFFC);
    if (!TableEntry(cpu, w.pde_address, &w.pde) || !(w.pde & 1)) return false;
    w.pte_address = (w.pde & 0xFFFFF000u) + ((linear >> 10) & 0xFFC);
    if (!TableEntry(cpu, w.pte_address, &w.pte) || !(w.pte & 1)) return false;
    const uint32_t combined = w.pde & w.pte;
    if (user && !(combined & 4)) return false;
    if (write && !(combined & 2) && (user || cpu.wp_active)) return false;
    if (!(w.pde & 0x20) && !TableWritable(cpu, w.pde_address)) return false;
    const uint32_t new_pte = w.pte | 0x20 | (write ? 0x40u : 0u);
    return new_pte == w.pte || TableWritable(cpu, w.pte_address);
}

}  // namespace

uint8_t* DynarecDataPage(Cpu* cpu, uint32_t linear, uint32_t kind) {
    Cpu& c = *cpu;
    if (!c.host_read_pages || (c.memory_bus && c.memory_bus->map_generation != c.bus_map_generation)) return nullptr;
    const bool write = kind != 0;
    const bool user = c.mode == CPU_MODE_V86 || c.cpl == 3;
    const TlbEntry& e = c.tlb.entries[(linear >> 12) & 0x1FF];
    PlainWalk walk;
    if ((e.flags & TLB_VALID) && e.tag == (linear & 0xFFFFF000u)) {
        // The slot holds the page: only its rights can refuse the access,
        // else the translation at most refreshes it or walks for the dirty bit.
        if (user && !(e.flags & TLB_USER)) return nullptr;
        if (write && !(e.flags & TLB_WRITABLE) && (user || c.wp_active)) return nullptr;
        if (write && !(e.flags & TLB_DIRTY) && !WalkIsPlain(c, linear, write, user, &walk)) return nullptr;
        uint32_t physical;
        if (!c.TranslateLinear(linear, write, c.bus_context, &physical, false)) return nullptr;
    } else {
        // A miss: the walk just made is the translation's own, filled at once.
        if (!WalkIsPlain(c, linear, write, user, &walk)) return nullptr;
        c.FillFromWalk(linear, write, walk.pde_address, walk.pde, walk.pte_address, walk.pte, c.bus_context);
    }
    if (kind == 0) return e.host_read;
    if (kind == 1) return e.host_write;
    return e.host_read == e.host_write ? e.host_write : nullptr;
}

uint32_t DynarecRefetchCode(Cpu* cpu, uint32_t eip) {
    if (int64_t(eip) > cpu->cs_fetch_limit || !DynarecDataPage(cpu, cpu->seg[SEG_CS].base + eip, 0)) return 0;
    cpu->FetchRefill(eip, false);
    return cpu->fetch.length != 0;
}
