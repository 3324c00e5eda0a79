// What the debugger costs the interpreter: the integer loop
//   loop: add eax,ebx / xor edx,eax / dec ecx / jnz loop
// at 0000:7C00 of a powered-on 486DX2-66, run through whole frames without
// the debugger (RunFrame), with the debugger's frame and nothing to check,
// and with the debugger's frame and an execute breakpoint outside the loop.
// Reports guest instructions per host second (counted from ECX).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "machine/korvane_core_access.h"

namespace {

constexpr uint32_t kLoopAddress = 0x7C00;

enum class DebugSetting { kOff, kOnNothingToCheck, kOnBreakpointElsewhere };

void RunLoop(benchmark::State& state, DebugSetting setting) {
    auto core = std::make_unique<KorvaneCore>();
    std::vector<uint32_t> frame(1024 * 768);
    KorvaneCore& c = *core;
    const int model = FindModelById("486dx2_66");
    if (model < 0) {
        state.SkipWithError("no 486DX2-66 model");
        return;
    }
    c.machine_settings[kSetModel] = model;
    c.CheckConfiguration();
    c.CreateDevices();
    c.PowerOn();
    c.powered = 1;
    static const uint8_t kCode[] = {0x66, 0x01, 0xD8, 0x66, 0x31, 0xC2, 0x66, 0x49, 0x75, 0xF6, 0xEB, 0xFE};
    if (!CoreDevices(c).cpu || !c.DebugWriteMemory(kLoopAddress, kCode, sizeof(kCode))) {
        state.SkipWithError("the machine could not be built");
        return;
    }
    Cpu& cpu = *CoreDevices(c).cpu;
    cpu.LoadRealModeSegment(SEG_CS, 0);
    cpu.eflags &= ~EFLAGS_IF;
    cpu.regs[0] = 0x12345678;
    cpu.regs[3] = 0x9E3779B9;
    // Its low byte is that of the loop's first instruction: the execute
    // filter passes that instruction every time and the compare behind it
    // refuses it.
    if (setting == DebugSetting::kOnBreakpointElsewhere) c.AddBreakpoint(0x9000, 0x9000, kBreakExecute, kSpaceLinear);
    uint64_t instructions = 0;
    for (auto _ : state) {
        cpu.regs[1] = 0xFFFFFFFF;
        cpu.eip = kLoopAddress;
        if (setting == DebugSetting::kOff) {
            c.RunFrame(frame.data(), nullptr, nullptr, true);
        } else {
            DebugRunRequest request;
            int samples = 0;
            c.RunFrameDebug(frame.data(), nullptr, &samples, &request);
        }
        instructions += 4ull * (0xFFFFFFFFull - cpu.regs[1]);
    }
    state.counters["guest_ips"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
}

void BM_DebuggerOff(benchmark::State& state) { RunLoop(state, DebugSetting::kOff); }
BENCHMARK(BM_DebuggerOff)->Unit(benchmark::kMillisecond);

void BM_DebuggerOnNothingToCheck(benchmark::State& state) { RunLoop(state, DebugSetting::kOnNothingToCheck); }
BENCHMARK(BM_DebuggerOnNothingToCheck)->Unit(benchmark::kMillisecond);

void BM_DebuggerOnBreakpointOutsideLoop(benchmark::State& state) {
    RunLoop(state, DebugSetting::kOnBreakpointElsewhere);
}
BENCHMARK(BM_DebuggerOnBreakpointOutsideLoop)->Unit(benchmark::kMillisecond);

}  // namespace
