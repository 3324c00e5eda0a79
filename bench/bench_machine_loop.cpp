// Whole-machine throughput: a boot-sector style integer loop
//   loop: add eax,ebx / xor edx,eax / dec ecx / jnz loop
// placed at 0000:7C00 of a powered-on machine (the Pentium 200, and the
// default 486DX2-66 with its fully timed loop, its cache off as at reset and
// on as the BIOS leaves it, and the 386DX-33) and run through whole
// frames back to back, as the front end does at maximum speed. Every device
// of the machine ticks as usual; interrupts stay off so that only the loop
// runs. Reports guest instructions per host second (counted from ECX).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "machine/korvane_core_access.h"

namespace {

constexpr uint32_t kLoopAddress = 0x7C00;

struct LoopMachine {
    std::unique_ptr<KorvaneCore> core = std::make_unique<KorvaneCore>();
    std::vector<uint32_t> frame = std::vector<uint32_t>(1024 * 768);
    bool ok = false;

    // cache_on: the processor's cache enabled, as the BIOS leaves it (the
    // 486 starts with it off).
    explicit LoopMachine(const char* model_id, bool cache_on = false) {
        KorvaneCore& c = *core;
        const int model = FindModelById(model_id);
        if (model < 0) return;
        c.machine_settings[kSetModel] = model;
        c.CheckConfiguration();
        c.CreateDevices();
        c.PowerOn();
        c.powered = 1;
        if (!CoreDevices(c).cpu) return;
        // 32-bit operands in 16-bit code, as a boot sector writes them.
        static const uint8_t kCode[] = {
            0x66, 0x01, 0xD8,  // add eax,ebx
            0x66, 0x31, 0xC2,  // xor edx,eax
            0x66, 0x49,        // dec ecx
            0x75, 0xF6,        // jnz loop
            0xEB, 0xFE,        // jmp $
        };
        if (!c.DebugWriteMemory(kLoopAddress, kCode, sizeof(kCode))) return;
        Cpu& cpu = *CoreDevices(c).cpu;
        cpu.LoadRealModeSegment(SEG_CS, 0);
        cpu.eip = kLoopAddress;
        cpu.eflags &= ~EFLAGS_IF;
        cpu.regs[0] = 0x12345678;
        cpu.regs[3] = 0x9E3779B9;
        if (cache_on) {
            cpu.cr0 &= ~(CR0_CD | CR0_NW);
            cpu.RefreshTiming();
        }
        ok = true;
    }
};

void RunLoopBench(benchmark::State& state, const char* model_id, bool cache_on = false) {
    LoopMachine m(model_id, cache_on);
    if (!m.ok) {
        state.SkipWithError("the machine could not be built");
        return;
    }
    Cpu& cpu = *CoreDevices(m.core).cpu;
    uint64_t instructions = 0;
    for (auto _ : state) {
        cpu.regs[1] = 0xFFFFFFFF;  // ECX: far more iterations than a frame runs
        cpu.eip = kLoopAddress;
        m.core->RunFrame(m.frame.data(), nullptr, nullptr, true);
        instructions += 4ull * (0xFFFFFFFFull - cpu.regs[1]);
    }
    state.counters["cache_hits"] =
        benchmark::Counter(double(cpu.decode_cache_hits), benchmark::Counter::kAvgIterations);
    state.counters["guest_ips"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    state.counters["instr_per_frame"] = benchmark::Counter(double(instructions), benchmark::Counter::kAvgIterations);
}

void BM_MachineLoopPentium200(benchmark::State& state) { RunLoopBench(state, "pentium_200"); }
BENCHMARK(BM_MachineLoopPentium200)->Unit(benchmark::kMillisecond);

void BM_MachineLoop486Dx2(benchmark::State& state) { RunLoopBench(state, "486dx2_66"); }
BENCHMARK(BM_MachineLoop486Dx2)->Unit(benchmark::kMillisecond);

void BM_MachineLoop486Dx2CacheOn(benchmark::State& state) { RunLoopBench(state, "486dx2_66", true); }
BENCHMARK(BM_MachineLoop486Dx2CacheOn)->Unit(benchmark::kMillisecond);

void BM_MachineLoop386Dx33(benchmark::State& state) { RunLoopBench(state, "386dx_33"); }
BENCHMARK(BM_MachineLoop386Dx33)->Unit(benchmark::kMillisecond);

}  // namespace
