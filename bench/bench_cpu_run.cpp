// Dispatch cost of the basic run loop: a page of one-byte instructions whose
// handlers only advance EIP, run in real mode and in 32-bit protected mode
// with paging, so the figure is the loop, the fetch window and the indirect
// call per instruction. A second case measures ReadMemory through the TLB.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

bool Step1(Cpu& c) {
    c.eip = c.instr.next_address;
    c.step_cycles = 1;
    return true;
}
// Ends each lap of the code page by returning to its first byte.
bool JumpBack(Cpu& c) {
    c.eip = 0x1000;
    c.step_cycles = 1;
    return true;
}

// A processor over 2 MB of RAM, with its code page at 1000h. It patches the global OpcodeTable for
// as long as it lives, so machines that overlap must be destroyed in reverse order of creation for
// the original handlers to come back.
struct Machine {
    MemoryBus bus;
    std::vector<uint8_t> ram = std::vector<uint8_t>(2u << 20);
    std::unique_ptr<Cpu> cpu = std::make_unique<Cpu>();
    BusAccessContext ctx;
    OpHandler saved[512];

    explicit Machine(bool paged) {
        // The copy has to be taken before the two patches, as the destructor writes it back.
        std::memcpy(saved, OpcodeTable, sizeof(saved));
        OpcodeTable[256 + 0x90] = Step1;
        OpcodeTable[256 + 0xCC] = JumpBack;
        bus.AddRegion(kRegionMainRam, "RAM", ram.data(), ram.data(), uint32_t(ram.size()), 0,
                      MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        Cpu& c = *cpu;
        c.memory_bus = &bus;
        c.ConfigureModel(4, 0x433, 0x10, false);
        c.Reset();
        c.bus_context = &ctx;
        // 4,095 bytes of 90h and one CCh at 1FFFh make a lap of 4,096 instructions, one of them
        // the jump.
        std::memset(&ram[0x1000], 0x90, 0xFFF);
        ram[0x1FFF] = 0xCC;
        if (paged) {
            // An identity map of the 2 MB, each page present, writable and open to user mode (7).
            // Page 5, for example, gets the entry 5007h at 101014h.
            for (uint32_t p = 0; p < 512; ++p) {
                const uint32_t pte = (p << 12) | 7;
                std::memcpy(&ram[0x101000 + 4 * p], &pte, 4);
            }
            const uint32_t pde = 0x101000 | 7;
            std::memcpy(&ram[0x100000], &pde, 4);
            // CR3 must hold the directory's address before paging goes on, since translation
            // starts from it.
            c.cr3 = 0x100000;
            c.WriteCr0(c.cr0 | CR0_PE | CR0_PG);
            // The RAM holds no descriptor tables, so the segments are filled in directly. Both
            // selectors have 3 in their low two bits, the user privilege level that the page
            // entries allow.
            for (int i = 0; i < 6; ++i)
                c.seg[i] = CpuSegment{0x10, uint16_t(i == SEG_CS ? 0x001B : 0x0017), 0, 0xFFFFFFFF, 0};
            c.UpdateMode();
        } else {
            for (int i = 0; i < 6; ++i) c.LoadRealModeSegment(i, 0);
        }
        c.eip = 0x1000;
    }
    ~Machine() { std::memcpy(OpcodeTable, saved, sizeof(saved)); }
};

void RunLoop(benchmark::State& state, bool paged) {
    Machine m(paged);
    uint64_t instructions = 0;
    for (auto _ : state) {
        StepResult r;
        m.cpu->Run(r, 1000000, &m.ctx, false);
        // The rate uses the count Run reports, not the 1000000 passed to it.
        instructions += r.instructions;
    }
    state.counters["instr/s"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(RunLoop, real_mode, false);
BENCHMARK_CAPTURE(RunLoop, protected_paged, true);

void ReadThroughTlb(benchmark::State& state) {
    Machine m(true);
    uint32_t sum = 0;
    for (auto _ : state) {
        // Covers 16 pages with 1,024 reads in each. The 10000h / 4 = 4000h reads of a pass are the
        // factor in the counter below, so the two must change together.
        for (uint32_t off = 0; off < 0x10000; off += 4) {
            uint32_t v;
            m.cpu->ReadMemory(SEG_DS, 0x20000 + off, 32, &m.ctx, &v);
            sum += v;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.counters["reads/s"] = benchmark::Counter(double(state.iterations()) * 0x4000, benchmark::Counter::kIsRate);
}
BENCHMARK(ReadThroughTlb);

}  // namespace
