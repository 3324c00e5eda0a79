// A DOS program under our memory manager against the same program without
// it, on the 486DX2-66 (and the Pentium 200, "p200_") with the recompiler on:
// EMSBENCH (guest/tests) runs an integer loop, INT 21h calls and EMS mappings
// (INT 67h AH=44h, four pages a round) and times each phase in the emulated
// machine's own time; the host time is that of one round. The built-in
// FreeDOS disk boots with our XMS driver alone ("xms"), or with KRVEMM.SYS
// and its own XMS in V86 mode with paging, upper memory only ("noems") or
// with EMS ("ems").
//
// Counters: loop_ns (one iteration of the loop), int21_ns (one call),
// map44_ns (one mapping), all emulated; host_ms per round is the time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>

#include "base/embedded_files.h"
#include "base/host_files.h"
#include "common/boot_machine.h"
#include "dos/builtin_disk.h"
#include "dos/dos_startup.h"
#include "machine/machine_model.h"

namespace {

constexpr double kTimerHz = 1193182.0;
constexpr double kLoopCount = 1000000.0;  // as in EMSBENCH
constexpr double kIntCount = 10000.0;
constexpr double kMapCount = 10000.0;

struct Round {
    unsigned long number = 0, loop = 0, int21 = 0, map = 0;
};

// The last whole "BENCH" line of the console.
Round LastRound(const std::string& console) {
    Round r;
    const size_t end = console.rfind('\n');
    if (end == std::string::npos) return r;
    const size_t at = console.rfind("BENCH ", end);
    if (at == std::string::npos) return r;
    std::istringstream line(console.substr(at + 6, end - at - 6));
    line >> std::hex >> r.number >> r.loop >> r.int21 >> r.map;
    return line ? r : Round();
}

// The built-in FreeDOS disk in `folder` with `config` as its CONFIG.SYS and
// EMSBENCH started by its AUTOEXEC.BAT.
bool MakeDisk(const std::string& folder, const std::string& config, std::string* image) {
    *image = folder + "/FreeDOS.hdd";
    if (!BuildBuiltInDosDisk(*image, kBuiltInDiskFreeDos, nullptr, nullptr, false)) return false;
    const EmbeddedFile* program = FindEmbeddedFile("EMSBENCH.COM");
    if (!program) return false;
    const std::string autoexec = "@ECHO OFF\r\nC:\\EMSBENCH.COM\r\n";
    if (!WriteFileAtomic(folder + "/EMSBENCH.COM", program->data, program->size) ||
        !WriteFileAtomic(folder + "/CONFIG.SYS", config.data(), config.size()) ||
        !WriteFileAtomic(folder + "/AUTOEXEC.BAT", autoexec.data(), autoexec.size()))
        return false;
    const std::string copy = "MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + *image + "@@32256' '" + folder + "/EMSBENCH.COM' '" +
                             folder + "/CONFIG.SYS' '" + folder + "/AUTOEXEC.BAT' ::/ >/dev/null 2>&1";
    return std::system(copy.c_str()) == 0;
}

void DosProgram(benchmark::State& state, const char* model, const char* manager_line) {
    char folder_template[] = "/tmp/korvane_bench_emm_XXXXXX";
    const char* folder = mkdtemp(folder_template);
    if (!folder) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string config = std::string("DOS=HIGH,UMB\r\nFILES=20\r\nBUFFERS=20\r\n") + manager_line +
                               "\r\nSHELL=C:\\FREEDOS\\BIN\\COMMAND.COM C:\\FREEDOS\\BIN /E:1024 /P\r\n";
    std::string image;
    if (!MakeDisk(folder, config, &image)) {
        state.SkipWithError("the FreeDOS disk was not made");
        return;
    }
    BootMachine m;
    m.fast_drives = true;
    m.ram_mb = 32;
    m.hard_disk = image;
    if (!m.Start(FindModelById(model)) || !m.core().SetDynarec(true)) {
        state.SkipWithError("machine did not start");
        return;
    }
    // Two rounds before the timing: the boot, and the blocks compiled.
    if (m.RunUntil([&] { return LastRound(m.GuestConsole()).number >= 2; }, 3000) < 0) {
        state.SkipWithError("EMSBENCH gave no rounds");
        return;
    }
    double loop = 0, int21 = 0, map = 0;
    for (auto _ : state) {
        const unsigned long next = LastRound(m.GuestConsole()).number + 1;
        if (m.RunUntil([&] { return LastRound(m.GuestConsole()).number >= next; }, 2000) < 0) {
            state.SkipWithError("a round did not end");
            break;
        }
        const Round r = LastRound(m.GuestConsole());
        loop += double(r.loop);
        int21 += double(r.int21);
        map += double(r.map);
    }
    const double n = double(state.iterations()) * kTimerHz;
    state.counters["loop_ns"] = loop / n / kLoopCount * 1e9;
    state.counters["int21_ns"] = int21 / n / kIntCount * 1e9;
    state.counters["map44_ns"] = map / n / kMapCount * 1e9;
    std::system((std::string("rm -rf '") + folder + "'").c_str());
}

}  // namespace

BENCHMARK_CAPTURE(DosProgram, xms, "486dx2_66", "DEVICE=C:\\FREEDOS\\BIN\\KRVXMS.SYS")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(DosProgram, noems, "486dx2_66", "DOSDATA=UMB\r\nDEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS NOEMS")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(DosProgram, ems, "486dx2_66", "DOSDATA=UMB\r\nDEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(DosProgram, p200_xms, "pentium_200", "DEVICE=C:\\FREEDOS\\BIN\\KRVXMS.SYS")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
BENCHMARK_CAPTURE(DosProgram, p200_ems, "pentium_200", "DOSDATA=UMB\r\nDEVICE=C:\\FREEDOS\\BIN\\KRVEMM.SYS")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
