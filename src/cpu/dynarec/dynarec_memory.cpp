/*
 * Answers compiled code's slower memory requests with a host pointer or a flag, where null or 0
 * makes the block leave. DynarecDataPage checks or fills the translation-cache slot and takes the
 * pointer from it; DynarecRefetchCode needs that to succeed before it refills the fetch window.
 * DynarecVideoRead works without the slots and hands back a copied value.
 */
#include "cpu/dynarec/dynarec_memory.h"

#include "bus/memory_bus.h"
#include "cpu/cpu.h"
#include "cpu/load_store_le.h"

uint8_t* DynarecDataPage(Cpu* cpu, uint32_t linear, uint32_t kind) {
    Cpu& c = *cpu;
    if (!c.host_read_pages || (c.memory_bus && c.memory_bus->map_generation != c.bus_map_generation)) return nullptr;
    const bool write = kind != 0;
    const bool user = c.mode == CPU_MODE_V86 || c.cpl == 3;
    // Bits 12-20 pick one of 512 slots, so 0x00001000 and 0x00201000 share slot 1 and only the tag
    // tells them apart. Being a reference, e shows what a fill below leaves there.
    const TlbEntry& e = c.tlb.entries[(linear >> 12) & 0x1FF];
    if ((e.flags & TLB_VALID) && e.tag == (linear & 0xFFFFF000u)) {
        // The slot holds the page: only its rights can refuse the access,
        // else the translation at most refreshes it or walks for the dirty bit.
        if (user && !(e.flags & TLB_USER)) return nullptr;
        if (write && !(e.flags & TLB_WRITABLE) && (user || c.wp_active)) return nullptr;
        if (write && !(e.flags & TLB_DIRTY)) {
            if (!c.FillIfPlain(linear, write, user)) return nullptr;
        } else {
            uint32_t physical;
            if (!c.TranslateLinear(linear, write, c.bus_context, &physical, false)) return nullptr;
        }
    } else if (!c.FillIfPlain(linear, write, user)) {
        return nullptr;
    }
    if (kind == 0) return e.host_read;
    if (kind == 1) return e.host_write;
    // One pointer must serve both the read and the write back, so a page whose two pointers differ
    // is refused.
    return e.host_read == e.host_write ? e.host_write : nullptr;
}

const uint8_t* DynarecVideoRead(Cpu* cpu, uint32_t linear, uint32_t bytes) {
    Cpu& c = *cpu;
    MemoryBus* bus = c.memory_bus;
    if (!bus || (c.cr0 & CR0_PG) || bus->map_generation != c.bus_map_generation || !bus->PageMapValid() ||
        !bus->page_kinds || (linear & 0xFFF) + bytes > 4096)
        return nullptr;
    const uint32_t physical = linear & bus->address_mask;
    if (bus->page_kinds[physical >> 12] != kPageVideo) return nullptr;
    const MemoryRegion* r = bus->FindRegion(physical);
    if (!r || (r->flags & (MemoryRegion::kMmio | MemoryRegion::kAudio))) return nullptr;
    // Read at once into the buffer by the compiled code that asked.
    thread_local uint8_t buffer[4];
    uint32_t value = 0;
    if (!c.ReadLinearSystem(linear, int(bytes * 8), c.bus_context, &value)) return nullptr;
    StoreLe(buffer, bytes, value);
    return buffer;
}

uint32_t DynarecRefetchCode(Cpu* cpu, uint32_t eip, const uint8_t* code) {
    if (int64_t(eip) > cpu->cs_fetch_limit || !DynarecDataPage(cpu, cpu->seg[SEG_CS].base + eip, 0)) return 0;
    cpu->FetchRefill(eip, false);
    const FetchWindow& w = cpu->fetch;
    // The subtraction is unsigned: an eip below w.start wraps to a huge offset and fails the
    // length test.
    return w.length != 0 && eip - w.start < w.length && w.base + (eip - w.start) == code;
}
