// Per-instruction cost of the timing models, measured apart from the
// interpreter: the accounting that the timed run loops add after each
// instruction, over a mix of pre-decoded instructions.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/instruction_decoder.h"
#include "bus/memory_bus.h"

namespace {

// Measures what the timing models cost per instruction without executing any guest code. Setup
// builds a processor with 2 MB of RAM and decodes eight short instructions once. Each benchmark
// then copies them in turn into the processor's current instruction, puts the cycle count back to
// a fixed start and calls the accounting for its model. The processor keeps plain pointers to
// Setup's bus and page kinds, so it must not outlive them.
struct Setup {
    MemoryBus bus;
    std::vector<uint8_t> ram = std::vector<uint8_t>(2u << 20);
    std::vector<uint8_t> kinds = std::vector<uint8_t>(MemoryBus::kPageCount, 1);
    std::unique_ptr<Cpu> cpu = std::make_unique<Cpu>();
    CpuTiming timing;
    std::vector<DecodedInstruction> mix;

    explicit Setup(int family) {
        CpuTiming::BuildCycleTables();
        CpuTiming::BuildPentiumTables();
        bus.AddRegion(kRegionMainRam, "RAM", ram.data(), ram.data(), uint32_t(ram.size()), 0,
                      MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        Cpu& c = *cpu;
        c.memory_bus = &bus;
        c.ConfigureModel(family, 0x433, 0x10, family >= 5);
        c.Reset();
        c.timing_state.cycle_tables = family >= 4;
        c.timing_state.page_kinds = kinds.data();
        // EBX and ESP, the bases of the memory and stack operands in the mix; both point well
        // inside the 2 MB of RAM.
        c.regs[3] = 0x4000;
        c.regs[4] = 0x8000;
        // In 32-bit code: mov eax,1; add eax,[ebx]; push eax; mov [ebx+4],eax; jnz; pop ebx; add
        // eax,ebx; mul ebx. The loops step through the mix with & 7, so it must keep exactly eight
        // entries.
        const std::vector<std::vector<uint8_t>> code = {
            {0xB8, 1, 0, 0, 0}, {0x03, 0x03}, {0x50},       {0x89, 0x43, 0x04},
            {0x75, 0x10},       {0x5B},       {0x01, 0xD8}, {0xF7, 0xE3},
        };
        // One after the other, as a stretch of code: the accounting keeps
        // facts per instruction address.
        uint32_t at = 0x1000;
        for (const auto& bytes : code) {
            c.decode_source = bytes.data();
            c.decode_source_length = uint32_t(bytes.size());
            c.decode_source_position = 0;
            DecodedInstruction in;
            InstructionDecoder::Decode(c, in, at, true);
            mix.push_back(in);
            at = in.next_address;
        }
        // The source pointer refers to the local byte lists, which are gone once the constructor
        // returns.
        c.decode_source = nullptr;
    }
};

void BM_Account486(benchmark::State& state) {
    Setup s(4);
    Cpu& c = *s.cpu;
    size_t i = 0;
    for (auto _ : state) {
        c.instr = s.mix[i];
        i = (i + 1) & 7;
        // Clears what the previous instruction left in the pipeline model, so that each one is
        // accounted on its own and not as its neighbour's follower.
        s.timing.ResetPipeline(c);
        c.step_cycles = 2;
        s.timing.AccountInstruction(c);
        benchmark::DoNotOptimize(c.step_cycles);
    }
}
BENCHMARK(BM_Account486);

void BM_AccountPentium(benchmark::State& state) {
    Setup s(5);
    Cpu& c = *s.cpu;
    size_t i = 0;
    for (auto _ : state) {
        c.instr = s.mix[i];
        i = (i + 1) & 7;
        s.timing.ResetPipeline(c);
        c.step_cycles = 2;
        s.timing.AccountPentiumInstruction(c, nullptr);
        benchmark::DoNotOptimize(c.step_cycles);
    }
}
BENCHMARK(BM_AccountPentium);

void BM_ChargeAccesses386(benchmark::State& state) {
    Setup s(3);
    Cpu& c = *s.cpu;
    s.timing.ConfigureBusTiming(c, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
    size_t i = 0;
    for (auto _ : state) {
        c.instr = s.mix[i];
        i = (i + 1) & 7;
        c.step_cycles = 2;
        s.timing.ChargeInstructionAccesses(c, false);
        // Keeps the low 16 bits (0x12345 becomes 0x2345), so the total cannot grow from one
        // iteration to the next.
        c.timing_state.wait_accumulator &= 0xFFFF;
        benchmark::DoNotOptimize(c.step_cycles);
    }
}
BENCHMARK(BM_ChargeAccesses386);

// The fully timed 486 loop's accounting: the cycle tables, then the charge
// with the cache on (code and data in cached main RAM).
void BM_FullyTimed486(benchmark::State& state) {
    Setup s(4);
    Cpu& c = *s.cpu;
    s.timing.cache_timing = 1;
    // A mask with bit 1 set, matching the kind 1 that Setup gives every page.
    s.timing.cacheable_kinds = 2;
    c.cr0 &= ~CR0_CD;
    // 8 * 64 - 1 is 511, a mask for 512 lines; with the 486's 16-byte lines that is 8 KB. The line
    // count has to be a power of two for the mask to work.
    c.cache_line_mask = 8 * 64 - 1;
    // The two clocks stand 2 to 1, as on a DX2, where the 386 case above uses equal ones.
    s.timing.ConfigureBusTiming(c, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000, 33000000);
    size_t i = 0;
    for (auto _ : state) {
        c.instr = s.mix[i];
        i = (i + 1) & 7;
        s.timing.ResetPipeline(c);
        c.step_cycles = 2;
        s.timing.AccountInstruction(c);
        s.timing.ChargeInstructionAccesses(c, true);
        c.timing_state.wait_accumulator &= 0xFFFF;
        benchmark::DoNotOptimize(c.step_cycles);
    }
}
BENCHMARK(BM_FullyTimed486);

}  // namespace
