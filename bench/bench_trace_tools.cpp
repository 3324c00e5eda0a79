// get_trace_log over a full 500K ring of device and port records: a text
// filter that matches nothing scans and formats all 500,000 (the tool's
// scan limit), and a type filter that keeps one category in twelve.

#include <benchmark/benchmark.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "front/config.h"
#include "debug/debug_trace_logger.h"
#include "mcp/mcp_dispatch.h"
#include "trace/trace_format.h"

namespace {

// Times the trace log query over a ring filled beforehand with 500,000 synthetic records. FillRing
// sets the capacity before allocating, turns capture on and writes the records; if it fails, the
// benchmark is skipped. Argument 0 then queries with a text that no line contains, argument 1 with
// a mask for the IDE category alone.
bool FillRing() {
    config_debug.TraceCapacity = 1;  // 500K
    config_debug.TraceOutput = 0;
    if (!gui_debug_trace_logger_allocate()) return false;
    TraceLogger& t = gui_debug_trace_logger();
    // Bits 1 to 22; bit 0, the processor's instruction stream, stays off.
    t.requested_categories = 0x7FFFFE;
    t.SetCapture(true);
    // Ide stands once among the twelve, at index 7, so 41,667 of the 500,000 records pass the type
    // filter.
    static const TraceCategory kMix[] = {TraceCategory::Io,     TraceCategory::Pic,   TraceCategory::Timer,
                                         TraceCategory::Io,     TraceCategory::Dma,   TraceCategory::System,
                                         TraceCategory::Io,     TraceCategory::Ide,   TraceCategory::Io,
                                         TraceCategory::System, TraceCategory::Timer, TraceCategory::Parallel};
    for (uint32_t i = 0; i < 500000; ++i) {
        TraceRecord* r = t.NewRecord(kMix[i % 12], uint8_t(i % 3));
        if (r == nullptr) return false;
        // Times rise by 41 per record, which keeps the ring in time order.
        r->time = 1000 + uint64_t(i) * 41;
        r->pc = 0x7C00 + (i & 0x1FF);
        const uint16_t port = uint16_t(0x40 + (i & 0x3F));
        std::memcpy(r->payload + 12, &port, 2);
        r->payload[14] = 1;
        r->payload[5] = uint8_t(i);
        r->payload[22] = uint8_t(i >> 3);
    }
    return t.count == 500000;
}

void BM_GetTraceLogScansFullRing(benchmark::State& state) {
    if (!FillRing()) {
        state.SkipWithError("the 500K ring could not be filled");
        return;
    }
    McpToolContext context;
    const bool by_text = state.range(0) == 0;
    uint64_t scanned = 0;
    for (auto _ : state) {
        nlohmann::json result;
        context.GetTraceLog(result, 0, 1000, by_text ? 0 : 1u << uint32_t(TraceCategory::Ide),
                            by_text ? "NOT IN ANY LINE" : "", 0, 0xFFFFFFFFu, true);
        // The rate rests on the number of records the query reports as scanned, not on the lines
        // it returns; a reply without that field adds 0.
        scanned += result.value("scanned", uint64_t(0));
        benchmark::DoNotOptimize(result);
    }
    state.counters["records_per_s"] = benchmark::Counter(double(scanned), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetTraceLogScansFullRing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
