// Boot speed by model: power-on to the FreeDOS "A:\>" prompt from the shared
// boot floppy, run frame after frame as fast as the host allows, on the
// 386SX-20, the 486DX2-66 and the Pentium 75 and 200, with the drives' "Real"
// and "Fast" timing. The figure is emulated seconds per host second (above 1:
// faster than the real machine). The idle prompt that follows the boot is
// measured the same way over 100 frames; its inverse is the share of one host
// core the idle machine takes at normal speed (host_cpu_share).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "machine/machine_model.h"
#include "bus/machine_scheduler.h"
#include "machine/korvane_core_access.h"

namespace {

constexpr double kBaseTicksPerSecond = 28636360.0;

std::string FixturePath() { return KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img"; }

double EmulatedSeconds(BootMachine& m) { return double(m.core().SchedulerView()->now) / kBaseTicksPerSecond; }

void BootModel(benchmark::State& state, const char* model_id, bool fast, bool idle, bool skip_idle_loops = true) {
    const std::vector<uint8_t> floppy = ReadWholeFile(FixturePath().c_str());
    if (floppy.size() != 1474560u) {
        state.SkipWithError("FreeDOS boot floppy not found");
        return;
    }
    const int model = FindModelById(model_id);
    if (model < 0) {
        state.SkipWithError("unknown model");
        return;
    }
    double emulated = 0, host = 0;
    int frames = 0;
    for (auto _ : state) {
        BootMachine m;
        m.fast_drives = fast;
        if (!m.Start(model, -1, &floppy)) {
            state.SkipWithError("machine did not start");
            return;
        }
        auto start = std::chrono::steady_clock::now();
        frames = m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, 3000);
        if (frames < 0) {
            state.SkipWithError("no prompt within 3000 frames");
            return;
        }
        double from = 0;
        if (idle) {
            // The prompt waits for a key: 100 frames of the idle machine.
            from = EmulatedSeconds(m);
            CoreDevices(m.core()).cpu->idle_skip_off = skip_idle_loops ? 0 : 1;
            start = std::chrono::steady_clock::now();
            m.Run(100);
        }
        host += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        emulated += EmulatedSeconds(m) - from;
    }
    state.counters["frames"] = frames;
    state.counters["emulated_s"] = emulated / double(state.iterations());
    state.counters["emulated_per_host_s"] = host > 0 ? emulated / host : 0.0;
    if (idle) state.counters["host_cpu_share"] = emulated > 0 ? host / emulated : 0.0;
}

void BM_Boot(benchmark::State& state, const char* model_id, bool fast) { BootModel(state, model_id, fast, false); }
void BM_IdlePrompt(benchmark::State& state, const char* model_id) { BootModel(state, model_id, true, true); }
// The same with every idle-loop pass run, for comparison.
void BM_IdlePromptNoIdleSkip(benchmark::State& state, const char* model_id) {
    BootModel(state, model_id, true, true, false);
}

BENCHMARK_CAPTURE(BM_Boot, 386sx_20_real, "386sx_20", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Boot, 386sx_20_fast, "386sx_20", true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Boot, 486dx2_66_real, "486dx2_66", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Boot, 486dx2_66_fast, "486dx2_66", true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Boot, pentium_75_real, "pentium_75", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Boot, pentium_75_fast, "pentium_75", true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Boot, pentium_200_real, "pentium_200", false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_Boot, pentium_200_fast, "pentium_200", true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdlePrompt, 386sx_20, "386sx_20")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdlePrompt, 486dx2_66, "486dx2_66")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdlePrompt, pentium_75, "pentium_75")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdlePrompt, pentium_200, "pentium_200")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdlePromptNoIdleSkip, 386sx_20, "386sx_20")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdlePromptNoIdleSkip, 486dx2_66, "486dx2_66")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdlePromptNoIdleSkip, pentium_75, "pentium_75")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_IdlePromptNoIdleSkip, pentium_200, "pentium_200")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
