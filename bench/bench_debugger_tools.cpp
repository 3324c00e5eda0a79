// The debugger's services at agent scale: instructions disassembled per
// second over a mixed 16-bit code image, 1,000 get_disassembly rows, and a
// 16 MiB value-search capture with one search step, and a memory view's
// snapshot refresh, on a powered-on 486.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/disassembler.h"
#include "front/emu.h"
#include "debug/memory/debug_memory.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"
#include "bus/memory_bus.h"
#include "mcp/mcp_address.h"
#include "mcp/mcp_dispatch.h"
#include "machine/korvane_core_access.h"

namespace {

constexpr uint32_t kCodeAddress = 0x10000;
constexpr uint32_t kCodeSize = 0x10000;

struct Machine {
    std::unique_ptr<KorvaneCore> core = std::make_unique<KorvaneCore>();
    bool ok = false;

    explicit Machine(int ram_mb = 0, bool cold_map = false) {
        KorvaneCore& c = *core;
        const int model = FindModelById("486dx2_66");
        if (model < 0) return;
        c.machine_settings[kSetModel] = model;
        if (ram_mb > 0) c.machine_settings[kSetRam] = ram_mb;
        c.CheckConfiguration();
        c.CreateDevices();
        c.PowerOn();
        c.powered = 1;
        // A deterministic mix of one- to six-byte 16-bit instructions.
        static const std::vector<std::vector<uint8_t>> kForms = {{0x90},
                                                                 {0xB8, 0x34, 0x12},
                                                                 {0x89, 0xD8},
                                                                 {0x8B, 0x46, 0xFC},
                                                                 {0xE8, 0x10, 0x00},
                                                                 {0x75, 0xF0},
                                                                 {0xCD, 0x21},
                                                                 {0x66, 0x01, 0xD8},
                                                                 {0xC7, 0x06, 0x00, 0x10, 0x34, 0x12},
                                                                 {0x26, 0x8A, 0x07},
                                                                 {0xF3, 0xA4},
                                                                 {0xD9, 0x46, 0x08},
                                                                 {0x0F, 0xB6, 0xC0},
                                                                 {0xC3}};
        std::vector<uint8_t> code;
        for (size_t i = 0; code.size() + 8 < kCodeSize; ++i) {
            const auto& f = kForms[(i * 7) % kForms.size()];
            code.insert(code.end(), f.begin(), f.end());
        }
        code.resize(kCodeSize, 0x90);
        ok = CoreDevices(c).cpu && c.DebugWriteMemory(kCodeAddress, code.data(), uint32_t(code.size()));
        CoreDevices(c).cpu->LoadRealModeSegment(SEG_CS, kCodeAddress >> 4);
        CoreDevices(c).cpu->eip = 0;
        // A machine the debugger looks at has run, and running builds the
        // bus's page map; a never-run machine would read every byte through
        // the region list instead.
        if (ok && CoreDevices(c).memory != nullptr && !cold_map) CoreDevices(c).memory->RebuildPageMap();
    }
};

// Arg 1: the page map is not built yet (a machine that never ran).
void BM_DisassembleInstructions(benchmark::State& state) {
    Machine m(0, state.range(0) != 0);
    if (!m.ok) return state.SkipWithError("the machine could not be built");
    Cpu& cpu = *CoreDevices(m.core).cpu;
    const CpuSegment cs = cpu.seg[SEG_CS];
    uint64_t count = 0;
    DisasmRecord record;
    for (auto _ : state) {
        for (uint32_t offset = 0; offset < kCodeSize - 16;) {
            if (!Disassembler::DecodeInstruction(cpu, cs, offset, &record)) break;
            offset += uint32_t(record.length);
            ++count;
        }
        benchmark::DoNotOptimize(record.text[0]);
    }
    state.counters["instructions/s"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DisassembleInstructions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_GetDisassembly1000Rows(benchmark::State& state) {
    Machine m;
    if (!m.ok) return state.SkipWithError("the machine could not be built");
    McpToolContext context;
    context.core = m.core.get();
    McpParsedAddress start;
    start.linear = kCodeAddress;
    nlohmann::json result;
    for (auto _ : state) {
        context.GetDisassembly(result, start, 0, 1000, 0, true, true);
        benchmark::DoNotOptimize(result);
    }
    if (result["count"] != 1000) state.SkipWithError("fewer than 1,000 rows");
}
BENCHMARK(BM_GetDisassembly1000Rows)->Unit(benchmark::kMillisecond);

void BM_SearchCapture16MiB(benchmark::State& state) {
    Machine m(32);
    if (!m.ok) return state.SkipWithError("the machine could not be built");
    emu_core = m.core.get();
    MemoryAddress physical;
    physical.space = MemorySpace::kPhysical;
    for (auto _ : state) {
        if (!debug_memory_search_capture(physical, 0x100000, 16u << 20, 1, false, true))
            state.SkipWithError("capture refused");
    }
    debug_memory_search_reset();
    emu_core = nullptr;
}
BENCHMARK(BM_SearchCapture16MiB)->Unit(benchmark::kMillisecond);

void BM_SearchStep16MiB(benchmark::State& state) {
    Machine m(32);
    if (!m.ok) return state.SkipWithError("the machine could not be built");
    emu_core = m.core.get();
    MemoryAddress physical;
    physical.space = MemorySpace::kPhysical;
    debug_memory_search_capture(physical, 0x100000, 16u << 20, 1, false, true);
    // The argument is the reference: previous, initial, number, previous +.
    // "=" with 0 keeps nearly every candidate, the slowest step there is.
    const MemorySearchReference reference = MemorySearchReference(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(debug_memory_search_step(MemoryCompare::kEqual, reference, 0, false));
    }
    if (debug_memory_search().count == 0) state.SkipWithError("no candidate kept");
    debug_memory_search_reset();
    emu_core = nullptr;
}
BENCHMARK(BM_SearchStep16MiB)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// One snapshot refresh of a memory view (16 KiB with a status per byte and
// the ages of changes), as the workspace does when a view's key moved:
// physical RAM copied by pages, linear through the page walk byte by byte.
void BM_MemoryViewRefresh(benchmark::State& state) {
    Machine m;
    if (!m.ok) return state.SkipWithError("the machine could not be built");
    emu_core = m.core.get();
    MemoryView view;
    view.Reset();
    MemoryAddress at;
    at.space = state.range(0) == 0 ? MemorySpace::kPhysical : MemorySpace::kLinear;
    view.SetAddress(at);
    view.snapshot_base = kCodeAddress;
    view.Refresh();
    for (auto _ : state) {
        view.Refresh();
        benchmark::DoNotOptimize(view.ages.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kMemorySnapshotSize);
    emu_core = nullptr;
}
BENCHMARK(BM_MemoryViewRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
