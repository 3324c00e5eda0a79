// The mouse tools' pointer finder on a 640 x 480 frame: one measurement
// with 16,384 changed pixels (an arrow nudged 32 counts each way and a
// block that blinked with it), which makes the shift search spend its whole
// sampling budget; and one template search over the whole frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "mcp/mcp_pointer.h"

namespace {

constexpr int32_t kW = 640, kH = 480;

std::vector<uint32_t> Background() {
    std::vector<uint32_t> px(static_cast<size_t>(kW) * kH);
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
            v ^= v >> 13;
            v *= 0x5BD1E995u;
            px[y * kW + x] = ((v ^ (v >> 15)) & 0x7F7F7F) | 0x010101;
        }
    return px;
}

// 11 x 16 arrow, 98 pixels.
void DrawArrow(std::vector<uint32_t>& px, int32_t x, int32_t y) {
    for (int32_t r = 0; r < 16; ++r)
        for (int32_t c = 0; c < 11; ++c) {
            const bool in = r < 12 ? c <= r : (c >= 4 && c <= 7);
            const bool edge = r < 12 ? (c == 0 || c == r || r == 11) : (c == 4 || c == 7 || r == 15);
            if (in) px[(y + r) * kW + x + c] = edge ? 0x000000 : 0xFFFFFF;
        }
}

int32_t ChangedPixels(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int32_t n = 0;
    for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

void BM_PointerMeasure640x480With16384Changed(benchmark::State& state) {
    std::vector<uint32_t> before = Background(), after = Background();
    DrawArrow(before, 200, 200);
    DrawArrow(after, 216, 216);
    // Fill a block until exactly 16,384 pixels differ.
    int32_t missing = 16384 - ChangedPixels(before, after);
    for (int32_t i = 0; missing > 0; ++i, --missing) after[(300 + i / 128) * kW + 400 + i % 128] ^= 0x404040;
    bool found = false;
    for (auto _ : state) {
        PointerEstimate e;
        found = mcp_find_mouse_pointer(before.data(), after.data(), before.data(), kW, kH, 32, 32, e).found;
        benchmark::DoNotOptimize(e.x);
    }
    state.counters["changed"] = ChangedPixels(before, after);
    state.counters["found"] = found;
}
BENCHMARK(BM_PointerMeasure640x480With16384Changed)->Unit(benchmark::kMillisecond);

void BM_PointerTemplateSearch640x480(benchmark::State& state) {
    std::vector<uint32_t> before = Background(), after = Background();
    DrawArrow(before, 200, 200);
    DrawArrow(after, 216, 216);
    PointerEstimate measured;
    mcp_find_mouse_pointer(before.data(), after.data(), before.data(), kW, kH, 32, 32, measured);
    std::vector<uint32_t> frame = Background();
    DrawArrow(frame, 500, 400);  // late in the scan: every earlier placement is tried
    bool found = false;
    for (auto _ : state) {
        PointerEstimate e = measured;
        found = mcp_find_pointer_template(e, frame.data(), kW, kH, 200, 200, 600, 400);
        benchmark::DoNotOptimize(e.x);
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_PointerTemplateSearch640x480)->Unit(benchmark::kMillisecond);

}  // namespace
