// Frames of the CGA card: a 640 x 200 frame through the composite model, the
// same on the RGB monitor, and a frame with drawing off (timing and row
// counters only). Items per second is frames per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bus/machine_scheduler.h"
#include "video/video_card.h"

namespace {

// Owns the card together with the CRTC and the scheduler it points at. The card holds the
// addresses of those two members, so a rig has to stay where it was built.
struct CgaRig {
    std::unique_ptr<VideoCard> card = std::make_unique<VideoCard>();
    Crtc6845 crtc;
    MachineScheduler sched;
    std::vector<uint32_t> fb = std::vector<uint32_t>(1280 * 1024);

    CgaRig(uint8_t mode, uint8_t output) {
        card->crtc6845 = &crtc;
        card->ApplyCardType(0);
        card->scheduler = &sched;
        card->native_resolution = 0;
        card->cga_output = output;
        card->Reset();
        // 40 characters of 16 pixels give the 640 columns, and 100 rows of 2 scan lines (register
        // 9 holds 1) give the 200 lines. The whole frame is (7Fh + 1) * 2 + 6 = 262 lines.
        static const uint8_t kRegs[16] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70,
                                          0x02, 0x01, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00};
        for (uint8_t i = 0; i < 16; ++i) {
            card->WritePort(0x3D4, i, sched.now);
            card->WritePort(0x3D5, kRegs[i], sched.now);
        }
        card->WritePort(0x3D9, 0x0F, sched.now);
        card->WritePort(0x3D8, mode, sched.now);
        // The product is taken before the shift, so each byte is bits 13 to 20 of it: i = 1 gives
        // BBh. The pattern is the same for each run.
        for (uint32_t i = 0; i < 16 * 1024; ++i) card->vram[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        // Keeps the first two frames after the register writes out of the timing.
        Frame(false);
        Frame(false);
    }

    // Jumps the clock from one card event to the next until the card reports the frame done.
    void Frame(bool draw) {
        card->BeginFrame(fb.data(), draw);
        while (!card->frame_ready) {
            sched.now = card->next_event_time;
            card->CatchUp(sched.now);
        }
    }
};

void Run(benchmark::State& state, uint8_t mode, uint8_t output, bool draw) {
    CgaRig rig(mode, output);
    for (auto _ : state) {
        rig.Frame(draw);
        benchmark::DoNotOptimize(rig.fb.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["width"] = rig.card->frame_width;
}

void BM_CgaCompositeFrame640x200(benchmark::State& state) { Run(state, 0x1A, 0, true); }
void BM_CgaRgbFrame640x200(benchmark::State& state) { Run(state, 0x1A, 1, true); }
// Keeps the composite output selected, so only the draw flag differs from the first case.
void BM_CgaFrameUnrendered(benchmark::State& state) { Run(state, 0x1A, 0, false); }

BENCHMARK(BM_CgaCompositeFrame640x200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CgaRgbFrame640x200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CgaFrameUnrendered)->Unit(benchmark::kMicrosecond);

}  // namespace
