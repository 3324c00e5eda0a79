// Trace text: device and port lines formatted per second (items = lines),
// and pushing instruction-sized records into the ring.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "trace_format.h"
#include "trace_logger.h"

namespace {

std::vector<TraceRecord> PortRecords(size_t count) {
    std::vector<TraceRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
        TraceRecord& r = records[i];
        r = TraceRecord{};
        r.time = 1000 + i * 37;
        r.category = uint8_t(i % 3 == 0   ? TraceCategory::Io
                             : i % 3 == 1 ? TraceCategory::Parallel
                                          : TraceCategory::Mark);
        r.kind = uint8_t(i % 2);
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

}  // namespace
