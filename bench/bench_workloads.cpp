// The CPU-heavy guest workloads at maximum speed on the Pentium 200 (and the 386SX-20), with the
// recompiler on and off: the real-mode C program from C: under FreeDOS and
// the flat protected-mode boot floppy. Counted between each program's own
// start and end marks: guest instructions per host second (instr_per_s),
// the instructions (instructions), the share of them run in compiled
// blocks (compiled_share) and how blocks were entered (chained_transfers
// from another block, native_transfers of those through a patched jump,
// run_loop_entries from the run loop), and the churn of the block store:
// blocks made (blocks_compiled), found changed at entry (invalidations),
// flushes and patched jumps put back (unpatched_exits). The time reported is the marks' host time.
// KORVANE_WORKLOAD_PASSES (WORK16's passes; WORK32 runs six times as many)
// makes the runs longer than the programs' own counts. KORVANE_WORKLOAD_MODEL
// runs them on another model (2: the 486DX2-66); KORVANE_INTERPRETED_FORMS
// prints the forms the blocks ran through the ordinary dispatch.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/interpreted_forms.h"
#include "common/workload_run.h"
#include "cpu/dynarec/dynarec.h"
#include "e2e/dos_program.h"

namespace {

constexpr int kModel386Sx20 = 0;
constexpr int kModelPentium200 = 9;

// The model a benchmark names, unless KORVANE_WORKLOAD_MODEL names another.
int Model(int named) {
    const char* text = std::getenv("KORVANE_WORKLOAD_MODEL");
    return text ? std::atoi(text) : named;
}
constexpr int kMaxFrames = 70 * 600;

// 0: the program's own count.
int Passes() {
    const char* text = std::getenv("KORVANE_WORKLOAD_PASSES");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 && n <= 999 ? n : 0;
}

// KORVANE_BUS_RUNS=0: the 386 loop's compiled register forms are charged one
// by one, as before runs of them were charged at once (for comparisons).
void ChooseBusRuns(BootMachine& m) {
    const char* text = std::getenv("KORVANE_BUS_RUNS");
    Cpu& cpu = *CoreDevices(m.core()).cpu;
    if (cpu.dynarec) cpu.dynarec->charge_bus_runs = !(text && text[0] == '0');
}

void Count(benchmark::State& state, const WorkloadRun& r) {
    state.SetIterationTime(r.host_seconds);
    state.counters["instr_per_s"] = r.PerHostSecond();
    state.counters["instructions"] = double(r.instructions);
    state.counters["compiled_share"] = r.Share();
    state.counters["chained_transfers"] = double(r.chained_transfers);
    state.counters["native_transfers"] = double(r.native_transfers);
    state.counters["run_loop_entries"] = double(r.run_loop_entries);
    state.counters["blocks_compiled"] = double(r.blocks_compiled);
    state.counters["invalidations"] = double(r.invalidations);
    state.counters["flushes"] = double(r.flushes);
    state.counters["unpatched_exits"] = double(r.unpatched_exits);
    state.SetLabel(r.sum);
}

void RealModeC(benchmark::State& state, bool compiled, int model = kModelPentium200) {
    const int passes = Passes();
    for (auto _ : state) {
        DosProgramMachine d;
        d.model = Model(model);
        if (!d.Boot("WORK16.COM")) {
            state.SkipWithError("FreeDOS did not reach its prompt with WORK16.COM on C:");
            return;
        }
        if (d.m.core().SetDynarec(compiled) != compiled) {
            state.SkipWithError("the recompiler could not be switched");
            return;
        }
        ChooseBusRuns(d.m);
        if (compiled) CountInterpretedForms(*CoreDevices(d.m.core()).cpu);
        const size_t from = d.m.GuestConsole().size();
        Type(d.m, passes ? "C:\\WORK16 " + std::to_string(passes) + "\n" : std::string("C:\\WORK16\n"));
        const WorkloadRun r = RunWorkload(d.m, "WORK16", from, kMaxFrames);
        if (!r.finished) {
            state.SkipWithError("WORK16 did not finish");
            return;
        }
        PrintInterpretedForms(*CoreDevices(d.m.core()).cpu, "WORK16");
        Count(state, r);
    }
}

void ProtectedModeAsm(benchmark::State& state, bool compiled, int model = kModelPentium200) {
    const std::vector<uint8_t> floppy = Work32Floppy(uint32_t(Passes() * 6));
    if (floppy.empty()) {
        state.SkipWithError("WORK32.BIN is not built in");
        return;
    }
    for (auto _ : state) {
        BootMachine m;
        if (!m.Start(Model(model), -1, &floppy) || m.core().SetDynarec(compiled) != compiled) {
            state.SkipWithError("the machine did not start with the recompiler as asked");
            return;
        }
        ChooseBusRuns(m);
        if (compiled) CountInterpretedForms(*CoreDevices(m.core()).cpu);
        const WorkloadRun r = RunWorkload(m, "WORK32", 0, kMaxFrames);
        if (!r.finished) {
            state.SkipWithError("WORK32 did not finish");
            return;
        }
        PrintInterpretedForms(*CoreDevices(m.core()).cpu, "WORK32");
        Count(state, r);
    }
}

void BM_Work16Pentium200Interpreted(benchmark::State& state) { RealModeC(state, false); }
BENCHMARK(BM_Work16Pentium200Interpreted)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
void BM_Work16Pentium200Compiled(benchmark::State& state) { RealModeC(state, true); }
BENCHMARK(BM_Work16Pentium200Compiled)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
void BM_Work32Pentium200Interpreted(benchmark::State& state) { ProtectedModeAsm(state, false); }
BENCHMARK(BM_Work32Pentium200Interpreted)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
void BM_Work32Pentium200Compiled(benchmark::State& state) { ProtectedModeAsm(state, true); }
BENCHMARK(BM_Work32Pentium200Compiled)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
// The same on the 386SX-20, whose compiled code is charged by its bus model.
void BM_Work16Bus386Sx20Interpreted(benchmark::State& state) { RealModeC(state, false, kModel386Sx20); }
BENCHMARK(BM_Work16Bus386Sx20Interpreted)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
void BM_Work16Bus386Sx20Compiled(benchmark::State& state) { RealModeC(state, true, kModel386Sx20); }
BENCHMARK(BM_Work16Bus386Sx20Compiled)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
void BM_Work32Bus386Sx20Interpreted(benchmark::State& state) { ProtectedModeAsm(state, false, kModel386Sx20); }
BENCHMARK(BM_Work32Bus386Sx20Interpreted)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
void BM_Work32Bus386Sx20Compiled(benchmark::State& state) { ProtectedModeAsm(state, true, kModel386Sx20); }
BENCHMARK(BM_Work32Bus386Sx20Compiled)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();

}  // namespace
