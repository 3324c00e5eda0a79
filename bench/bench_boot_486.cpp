// Wall time of a whole boot on the 486DX2-66: power-on to the FreeDOS "A:\>"
// prompt from the shared boot floppy, run as fast as the host allows with the
// fully timed 486 loop (cycle tables and the bus model) and fast drive timing.
// It is the end-to-end figure for the per-instruction timing work; the
// machine is the same headless one the boot tests drive. The same floppy
// booted from a CD (El Torito floppy emulation, the ISO made by genisoimage)
// shows what the ATAPI drive adds to a boot.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "machine/korvane_core_access.h"

namespace {

std::string FixturePath() {
    std::string here = __FILE__;
    here.erase(here.find_last_of('/') + 1);
    return here + "../../shared/fixtures/freedos/freedos-boot-1440k.img";
}

// Boots to the prompt once per iteration; `cd_image` set boots from it.
void BootToPrompt(benchmark::State& state, const std::string& cd_image) {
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
        m.cd_image = cd_image;
        if (!m.Start(2, -1, cd_image.empty() ? &floppy : nullptr)) {
            state.SkipWithError("machine did not start");
            return;
        }
        frames = m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, 900);
        if (frames < 0) {
            state.SkipWithError("no prompt within 900 frames");
            return;
        }
        cycles = *CoreDevices(m.core()).cpu->cycle_counter;
    }
    state.counters["frames"] = frames;
    // The processor cycles of the boot: a change of the timing models shows here.
    state.counters["cpu_cycles"] = benchmark::Counter(double(cycles));
    std::fprintf(stderr, "boot%s: %d frames, %llu processor cycles\n", cd_image.empty() ? "" : " from CD", frames,
                 static_cast<unsigned long long>(cycles));
}

void BM_BootFreeDos486Dx2(benchmark::State& state) { BootToPrompt(state, std::string()); }
BENCHMARK(BM_BootFreeDos486Dx2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BootFreeDosElTorito486Dx2(benchmark::State& state) {
    char folder[] = "/tmp/korvane_bench_eltorito_XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string tree = std::string(folder) + "/tree", iso = std::string(folder) + "/boot.iso";
    std::error_code ec;
    std::filesystem::create_directories(tree, ec);
    std::filesystem::copy_file(FixturePath(), tree + "/freedos.img", ec);
    const std::string command =
        "genisoimage -quiet -o '" + iso + "' -b freedos.img -c boot.cat '" + tree + "' 2>/dev/null";
    if (ec || std::system(command.c_str()) != 0) {
        state.SkipWithError("genisoimage could not make the ISO");
    } else {
        BootToPrompt(state, iso);
    }
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_BootFreeDosElTorito486Dx2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
