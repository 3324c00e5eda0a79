// Trace text: device and port lines formatted per second (items = lines),
// pushing instruction-sized records into the ring, and a real-mode loop run
// with every instruction recorded to memory (guest instructions per second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "machine_scheduler.h"
#include "memory_bus.h"
#include "trace_format.h"
#include "trace_logger.h"

namespace {

// A mix of the busiest device categories: ports, interrupt controller,
// timer, DMA and system board, with a few parallel-port records and marks.
std::vector<TraceRecord> PortRecords(size_t count) {
    static const TraceCategory kMix[] = {TraceCategory::Io, TraceCategory::Pic,      TraceCategory::Timer,
                                         TraceCategory::Io, TraceCategory::Dma,      TraceCategory::System,
                                         TraceCategory::Io, TraceCategory::Parallel, TraceCategory::Mark};
    std::vector<TraceRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
        TraceRecord& r = records[i];
        r = TraceRecord{};
        r.time = 1000 + i * 37;
        r.category = uint8_t(kMix[i % (sizeof(kMix) / sizeof(kMix[0]))]);
        r.kind = uint8_t(i % 3);
        const uint16_t port = uint16_t(0x60 + (i & 0x3FF));
        r.payload[0] = uint8_t(i);
        std::memcpy(r.payload + 12, &port, 2);
        std::memcpy(r.payload, &port, 2);
        r.payload[14] = 1;
    }
    return records;
}

void BM_FormatDeviceLines(benchmark::State& state) {
    const std::vector<TraceRecord> records = PortRecords(4096);
    TraceLineOptions options;
    options.machine_clocks = true;
    char line[kTraceLineSize];
    size_t n = 0;
    for (auto _ : state) {
        const TraceRecord& r = records[n++ & 4095];
        options.has_previous = true;
        options.previous_time = r.time - 37;
        gui_debug_trace_logger_format_record(r, options, line);
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FormatDeviceLines);

void BM_PushInstructionRecords(benchmark::State& state) {
    TraceLogger logger;
    std::unique_ptr<TraceRecord[]> ring(new TraceRecord[500000]);
    logger.ring = ring.get();
    logger.capacity = 500000;
    logger.requested_categories = 1;
    logger.SetCapture(true);
    for (auto _ : state) {
        TraceRecord* r = logger.NewRecord(TraceCategory::Cpu, 0);
        r->payload[59] = 3;
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PushInstructionRecords);

constexpr uint32_t kRamSize = 0x200000;

// The interpreter's real-mode loop (add [bx],ax; xor [bx+2],dx; dec cx; jnz;
// jmp) with the instruction stream of the trace logger on.
void BM_TraceInstructionsToMemory(benchmark::State& state) {
    struct Machine {
        MemoryBus bus;
        BusAccessContext context;
        Cpu cpu;
        std::unique_ptr<uint8_t[]> ram{new uint8_t[kRamSize]()};
        TraceLogger logger;
        std::unique_ptr<TraceRecord[]> ring{new TraceRecord[500000]};
    };
    auto owned = std::make_unique<Machine>();
    Machine& m = *owned;
    m.bus.AddRegion(kRegionMainRam, "RAM", m.ram.get(), m.ram.get(), kRamSize, 0,
                    MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
    m.cpu.ConfigureModel(4, 0x480, 0x10, false);
    m.cpu.Reset();
    m.cpu.memory_bus = &m.bus;
    m.cpu.bus_context = &m.context;
    m.cpu.SyncMemoryMap();
    m.cpu.LoadRealModeSegment(SEG_CS, 0x1000);
    for (int s : {SEG_DS, SEG_ES, SEG_SS, SEG_FS, SEG_GS}) m.cpu.LoadRealModeSegment(s, 0x2000);
    m.cpu.eip = 0;
    m.cpu.regs[3] = 0x100;
    m.cpu.regs[1] = 0xFFFF;
    const uint8_t code[] = {0x01, 0x07, 0x31, 0x57, 0x02, 0x49, 0x75, 0xF8, 0xEB, 0xF6};
    std::memcpy(&m.ram[0x10000], code, sizeof(code));
    m.logger.ring = m.ring.get();
    m.logger.capacity = 500000;
    m.logger.requested_categories = 1;
    m.logger.SetCapture(true);
    m.cpu.debug_state.trace_logger = &m.logger;
    m.cpu.UpdateDebugChecks(true);
    if (!m.cpu.debug_state.trace_instructions) {
        state.SkipWithError("the instruction stream did not turn on");
        return;
    }
    uint64_t instructions = 0;
    StepResult result;
    for (auto _ : state) {
        m.context.start_cycles = 0;
        m.cpu.RunBasic(result, 2000000, &m.context, false);
        instructions += result.instructions;
    }
    state.counters["guest_ips"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    state.counters["records"] = double(m.logger.records_total);
    m.cpu.debug_state.trace_logger = &TraceLogger::Instance();
}
BENCHMARK(BM_TraceInstructionsToMemory)->Unit(benchmark::kMillisecond);

}  // namespace
