// Memory-bus and port-dispatch costs of the machine core.
#include <benchmark/benchmark.h>

#include <vector>

#include "devices/pic.h"
#include "bus/io_bus.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

constexpr uint32_t kRam = 16u << 20;

struct Bus {
    MemoryBus bus;
    std::vector<uint8_t> ram = std::vector<uint8_t>(kRam);
    Bus() {
        bus.AddRegion(kRegionMainRam, "Main RAM", ram.data(), ram.data(), kRam, 0,
                      MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        bus.RebuildPageMap();
    }
};

// The processor's fast path: a page-map lookup and a host access.
void BM_PageMapRead32(benchmark::State& state) {
    Bus b;
    uint32_t addr = 0, sum = 0;
    for (auto _ : state) {
        const uint8_t* p = b.bus.read_pointers[addr >> 12];
        uint32_t v;
        std::memcpy(&v, p + (addr & 0xFFF), 4);
        sum += v;
        addr = (addr + 4100) & (kRam - 4);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_PageMapRead32);

void BM_PageMapWrite32(benchmark::State& state) {
    Bus b;
    uint32_t addr = 0, v = 1;
    for (auto _ : state) {
        uint8_t* p = b.bus.write_pointers[addr >> 12];
        std::memcpy(p + (addr & 0xFFF), &v, 4);
        addr = (addr + 4100) & (kRam - 4);
        ++v;
    }
    benchmark::ClobberMemory();
}
BENCHMARK(BM_PageMapWrite32);

// The bus entry points the processor falls back to (and the debugger uses).
void BM_BusRead32(benchmark::State& state) {
    Bus b;
    uint32_t addr = 0, sum = 0;
    for (auto _ : state) {
        sum += b.bus.Read32(addr, nullptr);
        addr = (addr + 4100) & (kRam - 4);
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_BusRead32);

void BM_BusWrite8(benchmark::State& state) {
    Bus b;
    uint32_t addr = 0;
    uint8_t v = 0;
    for (auto _ : state) {
        b.bus.Write8(addr, v++, nullptr);
        addr = (addr + 4097) & (kRam - 1);
    }
    benchmark::ClobberMemory();
}
BENCHMARK(BM_BusWrite8);

// A whole page-map rebuild on a PC-like layout (RAM, the BIOS and its alias
// below 4 GB, a linear frame buffer), as after a change of the video pages'
// rules: only the pages under regions are resolved.
void BM_PageMapRebuild(benchmark::State& state) {
    Bus b;
    std::vector<uint8_t> bios(0x10000), lfb(4u << 20);
    const uint32_t rom = MemoryRegion::kReadable | MemoryRegion::kMapped;
    b.bus.AddRegion(kRegionSystemBios, "BIOS", bios.data(), nullptr, 0x10000, 0xF0000, rom | MemoryRegion::kOverlay);
    b.bus.AddRegion(20, "BIOS alias", bios.data(), nullptr, 0x10000, 0xFFFF0000, rom);
    b.bus.AddRegion(kRegionLinearVram, "Linear VRAM", lfb.data(), lfb.data(), 4u << 20, 0xE0000000,
                    rom | MemoryRegion::kWritable);
    bool direct = false;
    for (auto _ : state) {
        b.bus.SetDirectVideoPages(direct);
        direct = !direct;
        b.bus.RebuildPageMap();
    }
    benchmark::DoNotOptimize(b.bus.read_pointers[0]);
}
BENCHMARK(BM_PageMapRebuild)->Unit(benchmark::kMicrosecond);

// A common port: reading the PIC's mask register through the decode.
void BM_IoInPic(benchmark::State& state) {
    MachineScheduler sched;
    Pic pic;
    IoBus io;
    io.scheduler = &sched;
    io.pic = &pic;
    BusAccessContext ctx;
    uint32_t sum = 0;
    for (auto _ : state) sum += io.In(0x21, &ctx);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_IoInPic);

// A port in the general decode (after every exact port): an unanswered one.
void BM_IoInGeneralDecode(benchmark::State& state) {
    IoBus io;
    BusAccessContext ctx;
    uint32_t sum = 0;
    for (auto _ : state) sum += io.In(0x2E8, &ctx);
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_IoInGeneralDecode);

}  // namespace
