// Wall time of a whole boot on the 486DX2-66: power-on to the FreeDOS "A:\>"
// prompt from the shared boot floppy, run as fast as the host allows with the
// fully timed 486 loop (cycle tables and the bus model) and fast drive timing.
// It is the end-to-end figure for the per-instruction timing work; the
// machine is the same headless one the boot tests drive.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "common/boot_machine.h"
#include "cpu/cpu.h"

namespace {

std::string FixturePath() {
    std::string here = __FILE__;
    here.erase(here.find_last_of('/') + 1);
    return here + "../../shared/fixtures/freedos/freedos-boot-1440k.img";
}

void BM_BootFreeDos486Dx2(benchmark::State& state) {
    const std::vector<uint8_t> floppy = ReadWholeFile(FixturePath().c_str());
    if (floppy.size() != 1474560u) {
        state.SkipWithError("FreeDOS boot floppy not found");
        return;
    }
    int frames = 0;
    uint64_t cycles = 0;
    for (auto _ : state) {
        BootMachine m;
        m.fast_drives = true;
        if (!m.Start(2, -1, &floppy)) {
            state.SkipWithError("machine did not start");
            return;
        }
        frames = m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, 900);
        if (frames < 0) {
            state.SkipWithError("no prompt within 900 frames");
            return;
        }
        cycles = *m.core().cpu->cycle_counter;
    }
    state.counters["frames"] = frames;
    // The processor cycles of the boot: a change of the timing models shows here.
    state.counters["cpu_cycles"] = benchmark::Counter(double(cycles));
    std::fprintf(stderr, "boot: %d frames, %llu processor cycles\n", frames, static_cast<unsigned long long>(cycles));
}
BENCHMARK(BM_BootFreeDos486Dx2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
