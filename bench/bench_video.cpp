// Scan-out cost of whole frames: a 640x480 planar 16-colour frame, a
// 320x200 256-colour frame (drawn as 640x400 with pixel doubling) and an
// 80x25 text frame. Each
// iteration runs the card from one frame end to the next with drawing on;
// items per second is frames per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bus/machine_scheduler.h"
#include "video/video_card.h"

#include "common/cirrus_modes.h"
#include "common/video_modes.h"

namespace {

// A card on its own scheduler, set up through its ports like a BIOS does.
struct Rig {
    std::unique_ptr<VideoCard> card = std::make_unique<VideoCard>();
    MachineScheduler sched;
    std::vector<uint32_t> fb = std::vector<uint32_t>(1280 * 1024);

    explicit Rig(uint32_t card_index) {
        card->ApplyCardType(card_index);
        card->scheduler = &sched;
        card->native_resolution = 0;
        card->Reset();
    }
    void Out(uint16_t port, uint8_t v) { card->WritePort(port, v, sched.now); }
    uint8_t In(uint16_t port) { return card->ReadPort(port, sched.now); }
    void Gfx(uint8_t i, uint8_t v) {
        Out(0x3CE, i);
        Out(0x3CF, v);
    }
    // A standard VGA mode from its register set.
    void SetMode(const ModeRegisters& m) {
        Out(0x3C2, m.misc);
        for (uint8_t i = 0; i < 5; ++i) {
            Out(0x3C4, i);
            Out(0x3C5, m.seq[i]);
        }
        for (uint8_t i = 0; i < 25; ++i) {
            Out(0x3D4, i);
            Out(0x3D5, i == 0x11 ? m.crtc[i] & 0x7F : m.crtc[i]);
        }
        for (uint8_t i = 0; i < 9; ++i) Gfx(i, m.gfx[i]);
        In(0x3DA);
        for (uint8_t i = 0; i < 21; ++i) {
            Out(0x3C0, i);
            Out(0x3C0, m.attr[i]);
        }
        Out(0x3C0, 0x20);
    }
    void SetCirrus(const CirrusTiming& t, uint8_t hidden_dac, uint32_t pitch) {
        SetCirrusMode([this](uint16_t port, uint8_t v) { Out(port, v); }, [this](uint16_t port) { return In(port); }, t,
                      hidden_dac, pitch);
    }
    // A palette, memory full of a pattern, and the timing settled.
    void Fill() {
        Out(0x3C8, 0);
        for (int i = 0; i < 768; ++i) Out(0x3C9, static_cast<uint8_t>(i * 7));
        for (uint32_t i = 0; i < card->vram_size; ++i) card->vram[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        card->NoteVramRewritten();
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

void RunFrames(benchmark::State& state, Rig& rig, bool draw = true) {
    for (auto _ : state) {
        rig.Frame(draw);
        benchmark::DoNotOptimize(rig.fb.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["width"] = rig.card->frame_width;
    state.counters["height"] = rig.card->frame_height;
}

void Run(benchmark::State& state, const ModeRegisters& mode) {
    Rig rig(2);
    rig.SetMode(mode);
    rig.Fill();
    RunFrames(state, rig);
}

void BM_PlanarFrame640x480(benchmark::State& state) { Run(state, kMode12); }
void BM_PackedFrame320x200(benchmark::State& state) { Run(state, kMode13); }

BENCHMARK(BM_PlanarFrame640x480)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PackedFrame320x200)->Unit(benchmark::kMicrosecond);

// An 80x25 text frame (720x400): a screen that stands still, where each line
// is copied from its last drawing; one character written before each frame,
// whose row is drawn again; and every line drawn afresh.
void RunText(benchmark::State& state, bool reuse, bool write_each_frame) {
    Rig rig(2);
    rig.card->text_line_reuse = reuse ? 1 : 0;
    rig.SetMode(kMode03);
    rig.Fill();
    uint32_t n = 0;
    for (auto _ : state) {
        if (write_each_frame) {
            rig.card->WritePlanes(2 * (n % 2000), static_cast<uint8_t>(n));
            ++n;
        }
        rig.Frame(true);
        benchmark::DoNotOptimize(rig.fb.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["reused_lines"] = static_cast<double>(rig.card->text_lines_reused);
}

// A prompt screen as DOS leaves it: grey on black, nothing blinking but the
// cursor, the picture standing still frame after frame.
void PromptScreen(Rig& rig) {
    rig.SetMode(kMode03);
    rig.Fill();
    for (uint32_t cell = 0; cell < 80 * 25; ++cell) {
        rig.card->WritePlanes(2 * cell, static_cast<uint8_t>(' ' + cell % 95));
        rig.card->WritePlanes(2 * cell + 1, 0x07);
    }
    const uint8_t cursor[][2] = {{0x0A, 0x0D}, {0x0B, 0x0E}, {0x0E, 0x06}, {0x0F, 0x40}};
    for (const auto& r : cursor) {
        rig.Out(0x3D4, r[0]);
        rig.Out(0x3D5, r[1]);
    }
}

void BM_TextFramePromptScreen(benchmark::State& state) {
    Rig rig(2);
    PromptScreen(rig);
    RunFrames(state, rig);
    state.counters["reused_lines"] = static_cast<double>(rig.card->text_lines_reused);
}

// The same screen while the program polls input status 1 the way a game
// waits for the retrace: 64 reads spread over each frame, each one bringing
// the card up to the read's time in the middle of a run of lines.
void BM_TextFramePromptScreenPolled(benchmark::State& state) {
    Rig rig(2);
    PromptScreen(rig);
    const uint64_t period = rig.card->FrameTicks();
    for (auto _ : state) {
        rig.card->BeginFrame(rig.fb.data(), true);
        const uint64_t start = rig.sched.now;
        for (uint64_t i = 1; i <= 64; ++i) {
            const uint64_t t = start + period * i / 64;
            while (rig.card->next_event_time <= t) {
                rig.sched.now = rig.card->next_event_time;
                rig.card->CatchUp(rig.sched.now);
            }
            rig.sched.now = t;
            benchmark::DoNotOptimize(rig.In(0x3DA));
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["reused_lines"] = static_cast<double>(rig.card->text_lines_reused);
}

void BM_TextFrameUnchanged(benchmark::State& state) { RunText(state, true, false); }
void BM_TextFrameOneCellWritten(benchmark::State& state) { RunText(state, true, true); }
void BM_TextFrameDrawnAfresh(benchmark::State& state) { RunText(state, false, false); }

BENCHMARK(BM_TextFramePromptScreen)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFramePromptScreenPolled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFrameUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFrameOneCellWritten)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextFrameDrawnAfresh)->Unit(benchmark::kMicrosecond);

// A GD5446 in a packed-pixel extended mode.
void RunCirrus(benchmark::State& state, const CirrusTiming& t, uint8_t hidden_dac, uint32_t pitch, bool draw) {
    Rig rig(5);
    rig.SetCirrus(t, hidden_dac, pitch);
    rig.Fill();
    RunFrames(state, rig, draw);
}

void BM_CirrusFrame640x480x8(benchmark::State& state) { RunCirrus(state, kCirrus640x480, 0x00, 640, true); }
void BM_CirrusFrame1024x768x16(benchmark::State& state) { RunCirrus(state, kCirrus1024x768, 0xC1, 2048, true); }
// A frame that is not shown: timing and line stepping only.
void BM_CirrusFrameUnrendered(benchmark::State& state) { RunCirrus(state, kCirrus1024x768, 0xC1, 2048, false); }

// One screen-to-screen copy of a whole 640x480 8-bit screen (forward, ROP copy).
void BM_CirrusBitBltScreenToScreen640x480(benchmark::State& state) {
    Rig rig(5);
    rig.SetCirrus(kCirrus640x480, 0x00, 640);
    rig.Fill();
    constexpr uint32_t width = 640 - 1, height = 480 - 1, pitch = 640, dst = 0, src = 0x80000;
    const uint8_t regs[][2] = {
        {0x20, width & 0xFF},      {0x21, width >> 8},        {0x22, height & 0xFF}, {0x23, height >> 8},
        {0x24, pitch & 0xFF},      {0x25, pitch >> 8},        {0x26, pitch & 0xFF},  {0x27, pitch >> 8},
        {0x28, dst & 0xFF},        {0x29, (dst >> 8) & 0xFF}, {0x2A, dst >> 16},     {0x2C, src & 0xFF},
        {0x2D, (src >> 8) & 0xFF}, {0x2E, src >> 16},         {0x30, 0x00},          {0x32, 0x0D}};
    for (auto _ : state) {
        for (const auto& r : regs) rig.Gfx(r[0], r[1]);  // the engine rewrites the addresses
        rig.Gfx(0x31, 0x02);
        benchmark::DoNotOptimize(rig.card->vram);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 640 * 480);
}

BENCHMARK(BM_CirrusFrame640x480x8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CirrusFrame1024x768x16)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CirrusFrameUnrendered)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CirrusBitBltScreenToScreen640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
