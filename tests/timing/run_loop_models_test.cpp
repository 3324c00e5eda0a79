// Every run loop on every model's timing set-up: a long repeated string
// instruction, which the loops take through their checked step element by
// element or in runs, ends within its cycles whichever loop runs it. A loop
// that leaves the bus model's waiting cycles in its accumulator would see a
// slice already spent at the next element and stall there.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cpu/cpu.h"
#include "machine/korvane_core.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "machine/korvane_core_access.h"
#include "machine/machine_model.h"

namespace {

constexpr uint32_t kCodeSegment = 0x1000;
constexpr uint16_t kWords = 0x3000;  // 24 KB of word moves, several slices long
constexpr uint8_t kRepeats = 32;     // the REP run this many times over
constexpr uint32_t kSlice = 20000;   // cycles per call of a loop, as a frame's slices run

using LoopFunction = StepResult& (Cpu::*)(StepResult&, uint32_t, BusAccessContext*, bool);

struct Loop {
    const char* name;
    LoopFunction run;
};
const Loop kLoops[] = {
    {"basic", &Cpu::RunBasic},          {"bus", &Cpu::RunBusTimed},
    {"cycle", &Cpu::RunCycleTimed},     {"fully timed", &Cpu::RunFullyTimed},
    {"pentium", &Cpu::RunPentiumTimed},
};

struct Outcome {
    bool halted = false;
    uint16_t dx = 0;
    int calls = 0;
    int empty_calls = 0;  // calls that ran no cycles at all
    uint8_t bus_timing = 0;
};

// Runs REP MOVSW of kWords words kRepeats times then HLT at 1000:0000
// through one loop, a slice at a time as the machine's frame would, until
// the HLT or a bound: the waits of the first slices, left in the
// accumulator, would outgrow a slice long before the end.
Outcome RunLongRep(int model, const Loop& loop, bool compiled) {
    auto core = std::make_unique<KorvaneCore>();
    core->machine_settings[kSetModel] = model;
    core->machine_settings[kSetRam] = 4;
    core->CheckConfiguration();
    core->CreateDevices();
    core->ApplyTimingModel();
    core->powered = 1;
    uint8_t* ram = CoreDevices(core).memory->ram_buffer.get();
    const uint8_t code[] = {
        0xB9,
        uint8_t(kWords),
        uint8_t(kWords >> 8),  // again: mov cx,kWords
        0xF3,
        0xA5,  // rep movsw
        0x4A,  // dec dx
        0x75,
        0xF8,  // jnz again
        0xF4,  // hlt
    };
    std::memcpy(ram + kCodeSegment * 16, code, sizeof code);
    Cpu& c = *CoreDevices(core).cpu;
    c.LoadRealModeSegment(SEG_CS, kCodeSegment);
    c.LoadRealModeSegment(SEG_DS, 0x2000);
    c.LoadRealModeSegment(SEG_ES, 0x3000);
    c.eip = 0;
    c.regs[2] = kRepeats;
    c.regs[6] = 0;
    c.regs[7] = 0;
    c.eflags &= ~(EFLAGS_IF | EFLAGS_DF);
    c.fetch.length = 0;
    c.fetch.available = 0;
    c.SetDynarec(compiled);
    BusAccessContext context;
    Outcome out;
    out.bus_timing = c.timing_state.bus_timing;
    for (; out.calls < 5000 && !c.halted; ++out.calls) {
        context.start_cycles = 0;
        context.recheck = 0;
        StepResult r;
        (c.*loop.run)(r, kSlice, &context, false);
        if (r.cycles == 0) ++out.empty_calls;
    }
    out.halted = c.halted != 0;
    out.dx = uint16_t(c.regs[2]);
    return out;
}

TEST(RunLoopModels, EveryLoopRunsALongRepOnEveryModel) {
    int bus_models = 0;
    for (int model = 0; model < kMachineModelCount; ++model) {
        for (const Loop& loop : kLoops) {
            for (bool compiled : {false, true}) {
                SCOPED_TRACE(std::string(kMachineModels[model].name) + ", " + loop.name + " loop" +
                             (compiled ? ", recompiler on" : ""));
                const Outcome o = RunLongRep(model, loop, compiled);
                bus_models += o.bus_timing;
                EXPECT_TRUE(o.halted) << "stopped with DX " << o.dx << " after " << o.calls << " slices";
                EXPECT_EQ(o.dx, 0u);
                EXPECT_EQ(o.empty_calls, 0) << "slices that ran nothing";
            }
        }
    }
    EXPECT_GT(bus_models, 0) << "no model ran with its bus model on";
}

}  // namespace
