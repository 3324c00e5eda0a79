// The machine of the paged working-set benchmarks, shared by the
// interpreter's and the recompiler's benchmarks.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "cpu/cpu.h"
#include "cpu/timing/cpu_timing.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

// A working set of 8 MB under paging: each pass reads a dword, adds it to
// the next one and steps 4 KB and 64 bytes on, through 2048 pages of RAM
// above 8 MB, so every access misses the TLB a loop of a few pages would
// keep. Identity-mapped through four page tables.
struct PagedSetMachine {
    static constexpr uint32_t kRam = 17u << 20;
    MemoryBus bus;
    BusAccessContext context;
    Cpu cpu;
    std::unique_ptr<uint8_t[]> ram{new uint8_t[kRam]()};

    // full486: the 486DX2-66's fully timed set-up with its cache on (when
    // not pentium); bus386: the 386DX-33's bus timing; else an untimed 486.
    PagedSetMachine(bool pentium, CpuTiming* timing, bool full486 = false, bool bus386 = false) {
        bus.AddRegion(kRegionMainRam, "RAM", ram.get(), ram.get(), kRam, 0,
                      MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        if (pentium)
            cpu.ConfigureModel(5, 0x521, 0x10, true);
        else if (bus386)
            cpu.ConfigureModel(3, 0x308, 0x10, false);
        else
            cpu.ConfigureModel(4, 0x480, 0x10, false);
        cpu.Reset();
        cpu.memory_bus = &bus;
        cpu.bus_context = &context;
        if (pentium) {
            CpuTiming::BuildCycleTables();
            cpu.timing = timing;
            cpu.timing_state.cycle_tables = 1;
            cpu.pentium_timing = 1;
        } else if (full486) {
            CpuTiming::BuildCycleTables();
            cpu.timing = timing;
            cpu.timing_state.cycle_tables = 1;
            timing->cache_timing = 1;
            timing->cacheable_kinds = 2;
            cpu.cache_line_mask = 8 * 64 - 1;
            timing->ConfigureBusTiming(cpu, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000, 33000000);
        } else if (bus386) {
            CpuTiming::BuildCycleTables();
            cpu.timing = timing;
            timing->ConfigureBusTiming(cpu, &kBusTiming386Dx33, kBusTiming386Dx33.memory, 32, 33000000, 33000000);
        }
        cpu.SyncMemoryMap();
        const uint32_t dir = 0x100000, tables = 0x101000;
        for (uint32_t t = 0; t < 4; ++t) {
            const uint32_t pde = (tables + t * 0x1000) | 7;
            std::memcpy(&ram[dir + t * 4], &pde, 4);
        }
        for (uint32_t i = 0; i < 4096; ++i) {
            const uint32_t pte = (i << 12) | 7;
            std::memcpy(&ram[tables + i * 4], &pte, 4);
        }
        for (int i = 0; i < 6; ++i) {
            CpuSegment& s = cpu.seg[i];
            s.selector = i == SEG_CS ? 0x08 : 0x10;
            s.base = 0;
            s.limit = 0xFFFFFFFF;
            s.attributes = i == SEG_CS
                               ? SEGA_PRESENT | SEGA_CODE | SEGA_READABLE | SEGA_BIG | SEGA_GRANULAR | (0xB << 12)
                               : SEGA_PRESENT | SEGA_READABLE | SEGA_WRITABLE | SEGA_BIG | SEGA_GRANULAR | (0x3 << 12);
            s.dpl = 0;
        }
        cpu.cr3 = dir;
        cpu.WriteCr0(CR0_PE | CR0_PG);
        cpu.UpdateMode();
        cpu.FlushTlb();
        cpu.OnCodeSegmentChanged();
        // mov eax,[ebx]; add [ebx+4],eax; add ebx,0x1040; and ebx,0x7FFFFF;
        // or ebx,0x800000; dec ecx; jnz loop; jmp loop
        const uint8_t code[] = {0x8B, 0x03, 0x01, 0x43, 0x04, 0x81, 0xC3, 0x40, 0x10, 0x00, 0x00, 0x81, 0xE3, 0xFF,
                                0xFF, 0x7F, 0x00, 0x81, 0xCB, 0x00, 0x00, 0x80, 0x00, 0x49, 0x75, 0xE6, 0xEB, 0xE4};
        std::memcpy(&ram[0x20000], code, sizeof(code));
        cpu.eip = 0x20000;
        cpu.regs[3] = 0x800000;
        cpu.regs[1] = 0xFFFFFFFF;
    }
};
