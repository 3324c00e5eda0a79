// Interpreter throughput: a fixed ADD/XOR/DEC/JNZ loop with memory operands,
// run by the processor's basic run loop in real mode and in 32-bit protected
// mode with paging. Reports guest instructions per second.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "cpu/cpu.h"
#include "cpu/timing/cpu_timing.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "paged_set_machine.h"

namespace {

constexpr uint32_t kRamSize = 0x400000;

struct BenchMachine {
    MemoryBus bus;
    BusAccessContext context;
    Cpu cpu;
    std::unique_ptr<uint8_t[]> ram{new uint8_t[kRamSize]()};

    BenchMachine() {
        bus.AddRegion(kRegionMainRam, "RAM", ram.get(), ram.get(), kRamSize, 0,
                      MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        cpu.ConfigureModel(4, 0x480, 0x10, false);
        cpu.Reset();
        cpu.memory_bus = &bus;
        cpu.bus_context = &context;
        cpu.SyncMemoryMap();
    }

    void Put(uint32_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram[at++] = b;
    }

    void SetupReal() {
        cpu.LoadRealModeSegment(SEG_CS, 0x1000);
        for (int s : {SEG_DS, SEG_ES, SEG_SS, SEG_FS, SEG_GS}) cpu.LoadRealModeSegment(s, 0x2000);
        cpu.eip = 0;
        cpu.regs[3] = 0x100;  // BX
        cpu.regs[1] = 0xFFFF;
        // add [bx],ax; xor [bx+2],dx; dec cx; jnz -8; jmp -10
        Put(0x10000, {0x01, 0x07, 0x31, 0x57, 0x02, 0x49, 0x75, 0xF8, 0xEB, 0xF6});
    }

    void SetupProtectedPaged() {
        // Identity map of the first 4 MB through one page table.
        const uint32_t dir = 0x100000, table = 0x101000;
        std::memset(&ram[dir], 0, 0x2000);
        uint32_t pde = table | 7;
        std::memcpy(&ram[dir], &pde, 4);
        for (uint32_t i = 0; i < 1024; ++i) {
            const uint32_t pte = (i << 12) | 7;
            std::memcpy(&ram[table + i * 4], &pte, 4);
        }
        auto flat = [](CpuSegment& s, uint16_t sel, uint16_t attr) {
            s.selector = sel;
            s.base = 0;
            s.limit = 0xFFFFFFFF;
            s.attributes = attr;
            s.dpl = 0;
        };
        flat(cpu.seg[SEG_CS], 0x08, SEGA_PRESENT | SEGA_CODE | SEGA_READABLE | SEGA_BIG | SEGA_GRANULAR | (0xB << 12));
        for (int s : {SEG_DS, SEG_ES, SEG_SS, SEG_FS, SEG_GS})
            flat(cpu.seg[s], 0x10,
                 SEGA_PRESENT | SEGA_READABLE | SEGA_WRITABLE | SEGA_BIG | SEGA_GRANULAR | (0x3 << 12));
        cpu.cr3 = dir;
        cpu.WriteCr0(CR0_PE | CR0_PG);
        cpu.UpdateMode();
        cpu.FlushTlb();
        cpu.OnCodeSegmentChanged();
        cpu.eip = 0x20000;
        cpu.regs[3] = 0x30000;  // EBX
        cpu.regs[1] = 0xFFFFFFFF;
        // add [ebx],eax; xor [ebx+4],edx; dec ecx; jnz -8; jmp -10
        Put(0x20000, {0x01, 0x03, 0x31, 0x53, 0x04, 0x49, 0x75, 0xF8, 0xEB, 0xF6});
    }
};

void RunLoop(benchmark::State& state, BenchMachine& m) {
    uint64_t instructions = 0;
    StepResult result;
    for (auto _ : state) {
        m.context.start_cycles = 0;
        m.cpu.RunBasic(result, 20000000, &m.context, false);
        instructions += result.instructions;
    }
    state.counters["guest_ips"] = benchmark::Counter((double)instructions, benchmark::Counter::kIsRate);
    state.counters["cached_share"] = instructions ? double(m.cpu.decode_cache_hits) / double(instructions) : 0.0;
}

// The machine lives on the heap as the emulator's does: on the stack its
// place, and with it how its fields alias the guest's stores, would depend on
// the size of the environment.
void BM_InterpRealMode(benchmark::State& state) {
    auto owned = std::make_unique<BenchMachine>();
    BenchMachine& m = *owned;
    m.SetupReal();
    RunLoop(state, m);
}
BENCHMARK(BM_InterpRealMode)->Unit(benchmark::kMillisecond);

void BM_InterpProtectedPaged(benchmark::State& state) {
    auto owned = std::make_unique<BenchMachine>();
    BenchMachine& m = *owned;
    m.SetupProtectedPaged();
    RunLoop(state, m);
}
BENCHMARK(BM_InterpProtectedPaged)->Unit(benchmark::kMillisecond);

// The same loops on a Pentium with its pairing model applied after every
// instruction (the fully timed loop of the Pentium machines).
void MakePentium(BenchMachine& m, CpuTiming& timing) {
    m.cpu.ConfigureModel(5, 0x521, 0x10, true);
    m.cpu.Reset();
    m.cpu.SyncMemoryMap();
    m.cpu.timing = &timing;
    m.cpu.timing_state.cycle_tables = 1;
    m.cpu.pentium_timing = 1;
}

void RunPentiumLoop(benchmark::State& state, BenchMachine& m) {
    uint64_t instructions = 0;
    StepResult result;
    for (auto _ : state) {
        m.context.start_cycles = 0;
        m.cpu.RunPentiumTimed(result, 20000000, &m.context, false);
        instructions += result.instructions;
    }
    state.counters["guest_ips"] = benchmark::Counter((double)instructions, benchmark::Counter::kIsRate);
    state.counters["cached_share"] = instructions ? double(m.cpu.decode_cache_hits) / double(instructions) : 0.0;
}

void BM_InterpRealModePentiumTimed(benchmark::State& state) {
    auto owned = std::make_unique<BenchMachine>();
    BenchMachine& m = *owned;
    CpuTiming timing;
    MakePentium(m, timing);
    m.SetupReal();
    RunPentiumLoop(state, m);
}
BENCHMARK(BM_InterpRealModePentiumTimed)->Unit(benchmark::kMillisecond);

void BM_InterpProtectedPagedPentiumTimed(benchmark::State& state) {
    auto owned = std::make_unique<BenchMachine>();
    BenchMachine& m = *owned;
    CpuTiming timing;
    MakePentium(m, timing);
    m.SetupProtectedPaged();
    RunPentiumLoop(state, m);
}
BENCHMARK(BM_InterpProtectedPagedPentiumTimed)->Unit(benchmark::kMillisecond);

void PagedWorkingSet(benchmark::State& state, bool pentium) {
    CpuTiming timing;
    auto m = std::make_unique<PagedSetMachine>(pentium, &timing);
    uint64_t instructions = 0;
    StepResult result;
    for (auto _ : state) {
        m->context.start_cycles = 0;
        if (pentium)
            m->cpu.RunPentiumTimed(result, 20000000, &m->context, false);
        else
            m->cpu.RunBasic(result, 20000000, &m->context, false);
        instructions += result.instructions;
    }
    state.counters["guest_ips"] = benchmark::Counter((double)instructions, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(PagedWorkingSet, Basic, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PagedWorkingSet, PentiumTimed, true)->Unit(benchmark::kMillisecond);

}  // namespace
