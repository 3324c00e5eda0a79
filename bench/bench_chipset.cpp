// Per-event costs of the chipset's hot entry points: an interrupt line pulse
// with its acknowledge, the timer's IRQ 0 catch-up, and one DMA unit.
#include <benchmark/benchmark.h>

#include <vector>

#include "devices/dma.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

// Gives both controllers their four initialization words in the order an 8259 expects them:
// edge-triggered, vectors from 08h and 70h, the second chip on input 2 of the first. No mask is
// written, because on an 8259 the first word clears it.
void InitPic(Pic& pic) {
    pic.WritePort(0x20, 0x11);
    pic.WritePort(0x21, 0x08);
    pic.WritePort(0x21, 0x04);
    pic.WritePort(0x21, 0x01);
    pic.WritePort(0xA0, 0x11);
    pic.WritePort(0xA1, 0x70);
    pic.WritePort(0xA1, 0x02);
    pic.WritePort(0xA1, 0x01);
}

void BM_PicPulseAndAcknowledge(benchmark::State& state) {
    Pic pic;
    InitPic(pic);
    for (auto _ : state) {
        pic.SetIrq(10, true);
        int irq;
        benchmark::DoNotOptimize(pic.Acknowledge(irq));
        // IRQ 10 is input 2 of the second controller and reaches the processor through the first,
        // so each has an in-service bit to end; left set, these would hold back the next pulse.
        pic.WriteChip(true, 0, 0x20);
        pic.WriteChip(false, 0, 0x20);
        // The inputs are edge-triggered: the line has to drop for the next pass to raise it again.
        pic.SetIrq(10, false);
    }
}
BENCHMARK(BM_PicPulseAndAcknowledge);

void BM_PitIrq0CatchUp(benchmark::State& state) {
    MachineScheduler sched;
    Pic pic;
    InitPic(pic);
    Pit pit;
    pit.pic = &pic;
    pit.scheduler = &sched;
    pit.Reset();
    // Counter 0 in mode 2 with the divisor 1000h, low byte first: it reloads itself every 4,096
    // counts, so one setup serves the whole loop.
    pit.WritePort(0x43, 0x34, 0);
    pit.WritePort(0x40, 0x00, 0);
    pit.WritePort(0x40, 0x10, 0);
    for (auto _ : state) {
        pit.RunUntil(sched.next_event[kSlotPit]);
        int irq;
        pic.Acknowledge(irq);
        pic.WriteChip(false, 0, 0x20);
    }
}
BENCHMARK(BM_PitIrq0CatchUp);

void BM_DmaUnit(benchmark::State& state) {
    MachineScheduler sched;
    MemoryBus memory;
    std::vector<uint8_t> ram(0x100000);
    memory.AddRegion(kRegionMainRam, "RAM", ram.data(), ram.data(), static_cast<uint32_t>(ram.size()), 0,
                     MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
    Dma dma;
    dma.memory = &memory;
    dma.scheduler = &sched;
    dma.Reset();
    dma.WritePort(0xD6, 0xC0);
    dma.WritePort(0xD4, 0x00);
    dma.WritePort(0x0B, 0x56);  // channel 2: single, write, auto-init
    // Page 01h puts the channel's 16-bit address within 10000h to 1FFFFh, inside the 1 MB of RAM.
    dma.WritePort(0x81, 0x01);
    dma.WritePort(0x0A, 0x02);
    dma.SetRequest(2, true);
    uint64_t t = 0;
    // The request stays raised and auto-init reloads the channel at terminal count, so the loop
    // needs no reprogramming.
    for (auto _ : state) t += 48 + dma.Service(t);
}
BENCHMARK(BM_DmaUnit);

}  // namespace
