// FreeDOS from power-on to the "A:\>" prompt as fast as the host runs it, on
// the 386SX-20, the 486DX2-66 and the Pentium 200 with their own timing models, with the
// recompiler on and off; the shared boot floppy, fast drive timing. For the
// compiled boots: the blocks made, the mean and 99th-percentile processor
// time of the compiling thread for one compilation, the code-buffer flushes,
// the host bytes per guest instruction of the blocks, and
// the guest instructions run from blocks and from the decoded-instruction cache;
// for every boot the guest instructions run in all. KORVANE_INTERPRETED_FORMS
// prints the forms the blocks ran through the ordinary dispatch.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/boot_machine.h"
#include "common/interpreted_forms.h"
#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "machine/korvane_core_access.h"

namespace {

std::string FixturePath() { return std::string(KORVANE_SHARED_DIR) + "/fixtures/freedos/freedos-boot-1440k.img"; }

constexpr int kModel386Sx20 = 0;
constexpr int kModel486Dx2 = 2;
constexpr int kModelPentium200 = 9;

void Boot(benchmark::State& state, int model, bool compiled) {
    const std::vector<uint8_t> floppy = ReadWholeFile(FixturePath().c_str());
    if (floppy.size() != 1474560u) {
        state.SkipWithError("FreeDOS boot floppy not found");
        return;
    }
    int frames = 0;
    uint64_t cached_instructions = 0, guest_instructions = 0;
    std::vector<uint32_t> times;
    double bytes_per_instruction = 0;
    uint64_t blocks = 0, runs = 0, flushes = 0, compiled_instructions = 0;
    for (auto _ : state) {
        BootMachine m;
        m.fast_drives = true;
        if (!m.Start(model, -1, &floppy)) {
            state.SkipWithError("machine did not start");
            return;
        }
        Cpu& cpu = *CoreDevices(m.core()).cpu;
        if (m.core().SetDynarec(compiled) != compiled) {
            state.SkipWithError("the recompiler could not be switched");
            return;
        }
        if (compiled) {
            cpu.dynarec->record_compile_times = true;
            CountInterpretedForms(cpu);
            // KORVANE_BUS_RUNS=0: the 386 loop's compiled register forms charged one by one.
            const char* bus_runs = std::getenv("KORVANE_BUS_RUNS");
            cpu.dynarec->charge_bus_runs = !(bus_runs && bus_runs[0] == '0');
            // KORVANE_TIMED_RUNS=0: the fully timed 486 loop's straight runs charged one by one.
            const char* timed_runs = std::getenv("KORVANE_TIMED_RUNS");
            cpu.dynarec->timed_runs = !(timed_runs && timed_runs[0] == '0');
            // KORVANE_COMPILE_THRESHOLD=n: a block is compiled at its n-th run.
            if (const char* threshold = std::getenv("KORVANE_COMPILE_THRESHOLD")) {
                char* end = nullptr;
                const unsigned long n = std::strtoul(threshold, &end, 10);
                if (end == threshold || *end != '\0' || n == 0 || n > 65535) {
                    state.SkipWithError("KORVANE_COMPILE_THRESHOLD must be a run count from 1 to 65535");
                    return;
                }
                cpu.dynarec->compile_threshold = uint32_t(n);
            }
        }
        frames = m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, 900);
        if (frames < 0) {
            state.SkipWithError("no prompt within 900 frames");
            return;
        }
        cached_instructions = cpu.decode_cache_hits;
        guest_instructions = cpu.instructions_run;
        if (compiled) {
            const Dynarec& d = *cpu.dynarec;
            PrintInterpretedForms(cpu, model == kModel486Dx2 ? "FreeDOS boot, 486DX2-66" : "FreeDOS boot, Pentium 200");
            times = d.compile_times_ns;
            blocks = d.blocks_compiled;
            runs = d.block_runs;
            compiled_instructions = d.block_instructions;
            flushes = d.flushes;
            if (d.translated_instructions)
                bytes_per_instruction = double(d.translated_bytes) / double(d.translated_instructions);
        }
    }
    state.counters["frames"] = frames;
    state.counters["cached_instr"] = double(cached_instructions);
    state.counters["guest_instr"] = double(guest_instructions);
    if (!compiled || times.empty()) return;
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (uint32_t t : times) sum += t;
    state.counters["blocks"] = double(blocks);
    state.counters["block_runs"] = double(runs);
    state.counters["compiled_instr"] = double(compiled_instructions);
    state.counters["flushes"] = double(flushes);
    state.counters["compile_mean_us"] = sum / double(times.size()) / 1000.0;
    state.counters["compile_p99_us"] = times[times.size() * 99 / 100] / 1000.0;
    state.counters["host_bytes_per_instr"] = bytes_per_instruction;
}

void BM_BootFreeDos386Sx20Interpreted(benchmark::State& state) { Boot(state, kModel386Sx20, false); }
BENCHMARK(BM_BootFreeDos386Sx20Interpreted)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
void BM_BootFreeDos386Sx20Compiled(benchmark::State& state) { Boot(state, kModel386Sx20, true); }
BENCHMARK(BM_BootFreeDos386Sx20Compiled)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
void BM_BootFreeDos486Dx2Interpreted(benchmark::State& state) { Boot(state, kModel486Dx2, false); }
BENCHMARK(BM_BootFreeDos486Dx2Interpreted)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
void BM_BootFreeDos486Dx2Compiled(benchmark::State& state) { Boot(state, kModel486Dx2, true); }
BENCHMARK(BM_BootFreeDos486Dx2Compiled)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
void BM_BootFreeDosPentium200Interpreted(benchmark::State& state) { Boot(state, kModelPentium200, false); }
BENCHMARK(BM_BootFreeDosPentium200Interpreted)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
void BM_BootFreeDosPentium200Compiled(benchmark::State& state) { Boot(state, kModelPentium200, true); }
BENCHMARK(BM_BootFreeDosPentium200Compiled)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
