// Scan-out cost of whole frames: a 640x480 planar 16-colour frame and a
// 320x200 256-colour frame (drawn as 640x400 with pixel doubling). Each
// iteration runs the card from one frame end to the next with drawing on;
// items per second is frames per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "machine_scheduler.h"
#include "video/video_card.h"

#include "common/video_modes.h"

namespace {

struct Rig {
    std::unique_ptr<VideoCard> card = std::make_unique<VideoCard>();
    MachineScheduler sched;
    std::vector<uint32_t> fb = std::vector<uint32_t>(1280 * 1024);

    explicit Rig(const ModeRegisters& m) {
        card->ApplyCardType(2);
        card->scheduler = &sched;
        card->native_resolution = 0;
        card->Reset();
        auto out = [&](uint16_t port, uint8_t v) { card->WritePort(port, v, sched.now); };
        out(0x3C2, m.misc);
        for (uint8_t i = 0; i < 5; ++i) {
            out(0x3C4, i);
            out(0x3C5, m.seq[i]);
        }
        for (uint8_t i = 0; i < 25; ++i) {
            out(0x3D4, i);
            out(0x3D5, i == 0x11 ? m.crtc[i] & 0x7F : m.crtc[i]);
        }
        for (uint8_t i = 0; i < 9; ++i) {
            out(0x3CE, i);
            out(0x3CF, m.gfx[i]);
        }
        card->ReadPort(0x3DA, sched.now);
        for (uint8_t i = 0; i < 21; ++i) {
            out(0x3C0, i);
            out(0x3C0, m.attr[i]);
        }
        out(0x3C0, 0x20);
        out(0x3C8, 0);
        for (int i = 0; i < 768; ++i) out(0x3C9, static_cast<uint8_t>(i * 7));
        for (uint32_t i = 0; i < 256 * 1024; ++i) card->vram[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        Frame(false);
        Frame(false);
    }

    void Frame(bool draw) {
        card->BeginFrame(fb.data(), draw);
        while (!card->frame_ready) {
            sched.now = card->next_event_time;
            card->CatchUp(sched.now);
        }
    }
};

void Run(benchmark::State& state, const ModeRegisters& mode) {
    Rig rig(mode);
    for (auto _ : state) {
        rig.Frame(true);
        benchmark::DoNotOptimize(rig.fb.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["width"] = rig.card->frame_width;
    state.counters["height"] = rig.card->frame_height;
}

void BM_PlanarFrame640x480(benchmark::State& state) { Run(state, kMode12); }
void BM_PackedFrame320x200(benchmark::State& state) { Run(state, kMode13); }

BENCHMARK(BM_PlanarFrame640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackedFrame320x200)->Unit(benchmark::kMicrosecond);

}  // namespace
