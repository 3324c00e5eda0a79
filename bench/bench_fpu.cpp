// Throughput of the x87 core on the common load / multiply / add / store mix.

#include <benchmark/benchmark.h>

#include <cstring>

#include "cpu/x87/fpu.h"

namespace {

void BM_FpuLoadMulAddStore(benchmark::State& state) {
    Fpu fpu;
    fpu.SetInitialState(1);
    uint8_t buf[kFpuOperandBufferSize] = {};
    const double x = 1.0000001;
    const FpuInstruction fld_m64{0xDD, 0x00, 1, 0, 0};
    const FpuInstruction fld1{0xD9, 0xE8, 0, 0, 0};
    const FpuInstruction fmul{0xD8, 0xC9, 0, 0, 0};  // FMUL ST(0), ST(1)
    const FpuInstruction fadd{0xD8, 0xC1, 0, 0, 0};  // FADD ST(0), ST(1)
    const FpuInstruction fstp_m64{0xDD, 0x18, 1, 0, 0};
    const FpuInstruction fstp_st0{0xDD, 0xD8, 0, 0, 0};
    int64_t instructions = 0;
    for (auto _ : state) {
        fpu.Execute(fld1, buf);
        std::memcpy(buf, &x, 8);
        fpu.Execute(fld_m64, buf);
        fpu.Execute(fmul, buf);
        fpu.Execute(fadd, buf);
        fpu.Execute(fstp_m64, buf);
        fpu.Execute(fstp_st0, buf);
        benchmark::DoNotOptimize(buf);
        instructions += 6;
    }
    state.SetItemsProcessed(instructions);
}
BENCHMARK(BM_FpuLoadMulAddStore);

}  // namespace

#include <vector>

#include "cpu/cpu.h"
#include "bus/memory_bus.h"

namespace {

// The same mix run by the interpreter from guest memory, with a short jump
// closing the loop (seven instructions per pass).
void BM_FpuGuestLoop(benchmark::State& state) {
    std::vector<uint8_t> ram(1024 * 1024, 0);
    MemoryBus bus;
    bus.SetBusAddressMask(0xFFFFFFFF);
    const uint32_t rw = MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped;
    bus.AddRegion(kRegionMainRam, "Main RAM", ram.data(), ram.data(), static_cast<uint32_t>(ram.size()), 0, rw | 4);
    Cpu cpu;
    Fpu fpu;
    cpu.memory_bus = &bus;
    cpu.ConfigureModel(4, 0x0402, 0, false);
    cpu.Reset();
    fpu.SetInitialState(1);
    cpu.fpu = &fpu;
    cpu.cr0 &= ~(CR0_EM | CR0_TS);
    cpu.LoadRealModeSegment(SEG_CS, 0x1000);
    cpu.LoadRealModeSegment(SEG_DS, 0x2000);
    const uint8_t code[] = {0xD9, 0xE8,              // FLD1
                            0xDD, 0x06, 0x00, 0x01,  // FLD qword [0x100]
                            0xD8, 0xC9,              // FMUL ST(0), ST(1)
                            0xD8, 0xC1,              // FADD ST(0), ST(1)
                            0xDD, 0x1E, 0x08, 0x01,  // FSTP qword [0x108]
                            0xDD, 0xD8,              // FSTP ST(0)
                            0xEB, 0xEE};             // JMP short to the start
    std::memcpy(ram.data() + 0x10000, code, sizeof code);
    const double x = 1.0000001;
    std::memcpy(ram.data() + 0x20100, &x, 8);
    cpu.SyncMemoryMap();
    cpu.eip = 0;
    cpu.FetchRefill(0, true);
    int64_t instructions = 0;
    for (auto _ : state) {
        for (int i = 0; i < 7; ++i) {
            cpu.Step(cpu.eflags);
        }
        instructions += 7;
    }
    state.SetItemsProcessed(instructions);
}
BENCHMARK(BM_FpuGuestLoop);

}  // namespace
