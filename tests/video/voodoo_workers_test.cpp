// The Voodoo's render workers: one command stream drawn inline, by one worker
// and by two workers splitting the lines must leave the same memories and
// counters; the ring's filler, stopping and switching the workers off and on.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "video/voodoo.h"
#include "voodoo_test_board.h"

namespace {

// textureMode combine fields that pass the local texel through.
constexpr uint32_t kPass = 0x08241000;
constexpr uint32_t kLfb = 0x400000;
constexpr uint32_t kTexture = 0x800000;

struct Rig {
    MachineScheduler scheduler;
    std::unique_ptr<Voodoo> board = std::make_unique<Voodoo>();

    explicit Rig(int workers) {
        board->Attach(nullptr, &scheduler, nullptr);
        board->enabled = true;
        board->Reset();
        board->WritePciConfig(0, 0x40, 3);
        Reg(134, 150u << 11);  // fbiInit2: 307,200-pixel buffers
        Reg(133, 10u << 4);    // fbiInit1: 640-pixel rows
        SetWorkers(workers);
        board->FlushFifo();
        std::memset(board->fb_page_dirty, 0, 512);
        std::memset(board->tmu.page_dirty, 0, 512);
    }
    void SetWorkers(int workers) {
        board->renderer->worker_override = workers;
        board->render_thread = workers > 0;
        board->UpdateRenderThread();
    }
    // Every write executes at once: the board is idle at each write.
    void Write(uint32_t offset, uint32_t v) {
        scheduler.now = board->busy_until + 1;
        board->WriteDword(offset, v);
    }
    void Reg(int r, uint32_t v) { Write(static_cast<uint32_t>(r) * 4, v); }
    void LfbWord(uint32_t offset, uint16_t v) {
        scheduler.now = board->busy_until + 1;
        board->WriteWord(kLfb + offset, v);
    }
};

// A seeded scene over the drawing paths the workers carry: texture downloads
// of 8- and 16-bit formats, palette changes between triangles, fast fills,
// triangles under random modes, direct LFB pixels in and out of runs, LFB
// pixels through the pipeline, a counter clear and buffer swaps.
void DrawScene(Rig& rig, uint32_t seed, int triangles) {
    std::mt19937 rng(seed);
    auto any = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto signed_range = [&](int32_t n) { return SignedInRange(rng, n); };

    for (int t = 0; t < 64; ++t)
        for (int k = 0; k < 64; ++k) rig.Write(kTexture + (static_cast<uint32_t>(t) << 9) + 4 * k, rng());
    rig.Reg(Voodoo::kClipLeftRight, 640);
    rig.Reg(Voodoo::kClipLowYHighY, 480);
    rig.Reg(Voodoo::kColor1, rng());
    rig.Reg(Voodoo::kZaColor, 0xFFFF);
    rig.Reg(Voodoo::kFbzMode, (1u << 8) | (1u << 9) | (1u << 10));
    rig.Reg(Voodoo::kFastfillCmd, 0);
    for (int k = 0; k < 32; ++k) rig.Reg(Voodoo::kFogTable + k, rng());
    rig.Reg(Voodoo::kFogColor, rng());
    rig.Reg(Voodoo::kChromaKey, rng() & 0xFF);

    static const uint32_t formats[] = {0, 1, 2, 3, 4, 5, 8, 10, 11, 12, 13, 14};
    for (int i = 0; i < triangles; ++i) {
        if (any(4) == 0) {
            for (int p = 0; p < 16; ++p) rig.Reg(205 + static_cast<int>(any(8)), 0x80000000u | (rng() & 0x7FFFFFFF));
        }
        uint32_t fbz = (1u << 9) | (any(2) << 14);
        if (any(2)) fbz |= (1u << 4) | (any(8) << 5) | (1u << 10);
        if (any(2)) fbz |= 1u << 8;
        if (any(4) == 0) fbz |= 1u << 2;
        if (any(4) == 0) fbz |= 1u << 12;
        if (any(4) == 0) fbz |= 1u << 3;
        if (any(4) == 0) fbz |= 1u << 17;
        if (any(4) == 0) fbz |= 1u << 1;
        if (any(4) == 0) fbz |= 1;
        rig.Reg(Voodoo::kFbzMode, fbz);
        uint32_t cp = any(3) == 0 ? (rng() & 0x03FFFF00) : 0;
        cp |= any(4) | (any(4) << 2);
        if (any(2)) cp |= 1u << 27;
        if (any(3) == 0) cp |= 1u << 26;
        rig.Reg(Voodoo::kFbzColorPath, cp);
        rig.Reg(Voodoo::kAlphaMode, any(2) ? 0 : (rng() & 0xFFFFFF1F));
        rig.Reg(Voodoo::kFogMode, any(3) == 0 ? (rng() & 0x3F) : 0);
        rig.Reg(Voodoo::kStipple, rng());
        rig.Reg(Voodoo::kClipLeftRight, (any(100) << 16) | (540 + any(100)));
        rig.Reg(Voodoo::kClipLowYHighY, (any(100) << 16) | (380 + any(100)));
        uint32_t mode = (formats[any(12)] << 8) | (any(2) ? kPass : (rng() & 0x3FFFF000)) | (rng() & 0xCF);
        rig.Reg(192, mode);
        rig.Reg(193, any(2) ? 0 : (rng() & 0x0007FFFF));
        for (int k = 0; k < 5; ++k) {
            int r = k == 3 ? 11 : (k == 4 ? 12 : 8 + k);
            int32_t start = k == 3 ? static_cast<int32_t>(any(0x10000) << 12) : static_cast<int32_t>(any(256) << 12);
            int32_t grad = k == 3 ? signed_range(1 << 16) : signed_range(1 << 11);
            rig.Reg(r, static_cast<uint32_t>(start));
            rig.Reg(r + 8, static_cast<uint32_t>(grad));
            rig.Reg(r + 16, static_cast<uint32_t>(signed_range(1 << 11)));
        }
        rig.Reg(13, any(64) << 18);
        rig.Reg(14, any(64) << 18);
        rig.Reg(15, 1u << 30);
        rig.Reg(21, static_cast<uint32_t>(signed_range(1 << 18)));
        rig.Reg(22, static_cast<uint32_t>(signed_range(1 << 16)));
        rig.Reg(23, static_cast<uint32_t>(signed_range(1 << 20)));
        rig.Reg(29, static_cast<uint32_t>(signed_range(1 << 16)));
        rig.Reg(30, static_cast<uint32_t>(signed_range(1 << 18)));
        rig.Reg(31, static_cast<uint32_t>(signed_range(1 << 20)));
        int32_t v[6];
        for (int k = 0; k < 6; ++k) v[k] = static_cast<int32_t>(any(k & 1 ? 480 * 16 : 640 * 16));
        if (i % 7 == 0) v[5] = v[3];  // a flat edge
        for (int k = 0; k < 6; ++k) rig.Reg(2 + k, static_cast<uint32_t>(v[k]));
        int64_t area =
            static_cast<int64_t>(v[0] - v[2]) * (v[3] - v[5]) - static_cast<int64_t>(v[1] - v[3]) * (v[2] - v[4]);
        rig.Reg(Voodoo::kTriangleCmd, area < 0 ? 0x80000000u : 0);

        switch (i % 8) {
            case 1:
                // Direct 565 pixels: a row of 70 (two runs), a gap, single pixels.
                rig.Reg(Voodoo::kLfbMode, any(2) << 4 | (any(4) == 0 ? 1u << 13 : 0));
                for (uint32_t x = 0, row = any(480); x < 70; ++x)
                    rig.LfbWord((row << 11) + 2 * (x + 7), rng() & 0xFFFF);
                for (int k = 0; k < 20; ++k) rig.LfbWord((any(480) << 11) + 2 * any(640), rng() & 0xFFFF);
                break;
            case 3:
                // Pixels through the pipeline, with depth (format 12).
                rig.Reg(Voodoo::kLfbMode, 12u | (1u << 8) | (any(2) << 4));
                for (int k = 0; k < 40; ++k) rig.Write(kLfb + (any(480) << 12) + 4 * any(640), rng());
                break;
            case 5: rig.Reg(Voodoo::kNopCmd, 1); break;
            case 6: rig.Reg(Voodoo::kSwapbufferCmd, 0); break;
            case 7:
                rig.Reg(Voodoo::kColor1, rng());
                rig.Reg(Voodoo::kZaColor, rng() & 0xFFFF);
                rig.Reg(Voodoo::kFastfillCmd, 0);
                break;
            default: break;
        }
    }
    rig.board->FlushFifo();
}

TEST(VoodooWorkers, SceneIsTheSameInlineAndWithOneOrTwoWorkers) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        Rig inline_rig(0);
        ASSERT_EQ(inline_rig.board->renderer->WorkerCount(), 0);
        DrawScene(inline_rig, seed, 48);
        // The scene must actually draw, or equality proves nothing.
        ASSERT_GT(inline_rig.board->stats.pixels_out, 10000u) << "seed " << seed;
        for (int workers : {1, 2}) {
            Rig rig(workers);
            ASSERT_EQ(rig.board->renderer->WorkerCount(), workers);
            DrawScene(rig, seed, 48);
            ExpectSameBoards(*inline_rig.board, *rig.board,
                             "seed " + std::to_string(seed) + ", " + std::to_string(workers) + " worker(s)");
        }
    }
}

TEST(VoodooWorkers, WrapCoversExactlyTheRestOfTheRing) {
    constexpr uint32_t kRing = VoodooRenderer::kRingWords;
    for (int workers : {1, 2}) {
        Rig rig(workers);
        VoodooRenderer& r = *rig.board->renderer;
        // Skipped commands of 1000 words up to 500 words before the end.
        uint64_t start = r.WritePosition();
        while ((r.WritePosition() & (kRing - 1)) + 1000 <= kRing - 500) {
            r.AllocCommand(kVoodooClearStats, 1000);
            r.Publish(1000);
        }
        uint32_t left = kRing - static_cast<uint32_t>(r.WritePosition() & (kRing - 1));
        ASSERT_GE(left, 500u);
        ASSERT_LT(left, 1500u);
        uint32_t at = static_cast<uint32_t>(r.WritePosition() & (kRing - 1));
        uint64_t before = r.WritePosition();
        uint32_t* words = r.AllocCommand(kVoodooClearStats, left + 1);
        EXPECT_EQ(words, r.Ring() + 1);  // the command starts at word 0
        EXPECT_EQ(r.Ring()[at], kVoodooWrap | (left << 8));
        EXPECT_EQ(r.Ring()[0], kVoodooClearStats | ((left + 1) << 8));
        r.Publish(left + 1);
        EXPECT_EQ(r.WritePosition(), before + left + left + 1);
        // A command that exactly fills the rest needs no filler.
        uint32_t rest = kRing - static_cast<uint32_t>(r.WritePosition() & (kRing - 1));
        uint64_t exact_at = r.WritePosition();
        r.AllocCommand(kVoodooClearStats, rest);
        r.Publish(rest);
        EXPECT_EQ(r.WritePosition(), exact_at + rest);
        EXPECT_EQ(r.WritePosition() & (kRing - 1), 0u);
        // The workers went round the ring: drawing still lands.
        rig.Reg(Voodoo::kColor1, 0x00FF0000);
        rig.Reg(Voodoo::kClipLeftRight, 8);
        rig.Reg(Voodoo::kClipLowYHighY, 4);
        rig.Reg(Voodoo::kFbzMode, 1u << 9);
        rig.Reg(Voodoo::kFastfillCmd, 0);
        rig.board->FlushFifo();
        EXPECT_EQ(rig.board->frame_buffer[3 * 640 + 7], 0xF800);
        EXPECT_EQ(rig.board->stats.pixels_out, 32u);
        EXPECT_GT(r.WritePosition() - start, static_cast<uint64_t>(kRing));
    }
}

TEST(VoodooWorkers, ProducerWaitingForRoomBehindSlowCommandsOverwritesNothing) {
    // Full-screen fills keep the workers busy while commands of 1000 words
    // (an unknown kind, skipped) go round the ring three times: the producer
    // must block for room again and again and be woken each time, and no
    // fill may be overwritten before it ran. Then the sync waits behind 1000
    // fills, longer than any spin, and must be woken when the last one ends.
    constexpr uint32_t kRing = VoodooRenderer::kRingWords;
    for (int workers : {1, 2}) {
        Rig rig(workers);
        VoodooRenderer& r = *rig.board->renderer;
        rig.Reg(Voodoo::kClipLeftRight, 640);
        rig.Reg(Voodoo::kClipLowYHighY, 480);
        rig.Reg(Voodoo::kFbzMode, 1u << 9);
        const uint64_t start = r.WritePosition();
        uint32_t fills = 0;
        while (r.WritePosition() - start < 3ull * kRing) {
            rig.Reg(Voodoo::kColor1, (fills & 31) << 19);  // red steps
            rig.Reg(Voodoo::kFastfillCmd, 0);
            ++fills;
            for (int k = 0; k < 40; ++k) {
                r.AllocCommand(8, 1000);
                r.Publish(1000);
            }
        }
        for (int k = 0; k < 1000; ++k, ++fills) {
            rig.Reg(Voodoo::kColor1, (fills & 31) << 19);
            rig.Reg(Voodoo::kFastfillCmd, 0);
        }
        rig.board->FlushFifo();
        EXPECT_EQ(rig.board->stats.pixels_out, fills * 640u * 480) << workers << " worker(s)";
        const uint16_t last = static_cast<uint16_t>(((fills - 1) & 31) << 11);
        EXPECT_EQ(rig.board->frame_buffer[0], last) << workers << " worker(s)";
        EXPECT_EQ(rig.board->frame_buffer[479 * 640 + 639], last) << workers << " worker(s)";
    }
}

// Full-width triangles one line tall on line 1 keep only the odd-line worker
// busy; skipped commands then go twice round the ring, and the even-line
// worker passes them at once. The producer must wait for the slower worker:
// writing over its triangles before it drew them loses them.
TEST(VoodooWorkers, ProducerWaitsForTheSlowerOfTwoWorkers) {
    constexpr uint32_t kRing = VoodooRenderer::kRingWords;
    constexpr uint32_t kTriangles = 400;
    auto draw = [](Rig& rig) {
        rig.Reg(Voodoo::kClipLeftRight, 640);
        rig.Reg(Voodoo::kClipLowYHighY, 480);
        rig.Reg(Voodoo::kFbzMode, (1u << 9) | (1u << 8));
        for (uint32_t k = 0; k < kTriangles; ++k) {
            rig.Reg(8, (k & 255) << 12);  // startR
            rig.Reg(9, 40u << 12);        // startG
            rig.Reg(16, 1u << 8);         // dRdX
            rig.Reg(2, 0);                // A (0, 1), B (1280, 1), C (0, 2)
            rig.Reg(3, 16);
            rig.Reg(4, 1280 * 16);
            rig.Reg(5, 16);
            rig.Reg(6, 0);
            rig.Reg(7, 32);
            rig.Reg(Voodoo::kTriangleCmd, 0);
        }
    };
    Rig inline_rig(0);
    draw(inline_rig);
    inline_rig.board->FlushFifo();
    ASSERT_EQ(inline_rig.board->stats.pixels_out, kTriangles * 640);

    Rig rig(2);
    VoodooRenderer& r = *rig.board->renderer;
    ASSERT_EQ(r.WorkerCount(), 2);
    const uint64_t start = r.WritePosition();
    draw(rig);
    while (r.WritePosition() - start < 2ull * kRing) {
        r.AllocCommand(8, 1000);
        r.Publish(1000);
    }
    rig.board->FlushFifo();
    ExpectSameBoards(*inline_rig.board, *rig.board, "two workers");
}

TEST(VoodooWorkers, StopRunsEverythingQueuedAndSwitchingKeepsThePicture) {
    for (int workers : {1, 2}) {
        Rig rig(workers);
        DrawScene(rig, 7, 24);
        VoodooRenderer& r = *rig.board->renderer;
        rig.SetWorkers(0);
        EXPECT_EQ(r.WorkerCount(), 0);
        DrawScene(rig, 8, 24);  // inline
        rig.SetWorkers(workers);
        ASSERT_EQ(r.WorkerCount(), workers);
        // The first command after a start is the render state.
        rig.Reg(Voodoo::kFastfillCmd, 0);
        EXPECT_EQ(r.Ring()[0] & 0xFF, static_cast<uint32_t>(kVoodooState));
        Rig again(0);
        DrawScene(again, 7, 24);
        DrawScene(again, 8, 24);
        again.Reg(Voodoo::kFastfillCmd, 0);
        DrawScene(again, 9, 24);
        DrawScene(rig, 9, 24);
        ExpectSameBoards(*again.board, *rig.board, std::to_string(workers) + " worker(s)");
    }
}

TEST(VoodooWorkers, StopWithQueuedFillsRunsThemAll) {
    for (int workers : {1, 2}) {
        Rig rig(workers);
        rig.Reg(Voodoo::kClipLeftRight, 640);
        rig.Reg(Voodoo::kClipLowYHighY, 480);
        rig.Reg(Voodoo::kFbzMode, 1u << 9);
        for (uint32_t i = 0; i < 200; ++i) {
            rig.Reg(Voodoo::kColor1, (i & 31) << 3);  // blue steps
            rig.Reg(Voodoo::kFastfillCmd, 0);
        }
        rig.board->render_thread = false;
        rig.board->UpdateRenderThread();
        EXPECT_EQ(rig.board->renderer->WorkerCount(), 0);
        EXPECT_EQ(rig.board->stats.pixels_out, 200u * 640 * 480);
        EXPECT_EQ(rig.board->frame_buffer[479 * 640 + 639], (199 & 31));
        EXPECT_EQ(rig.board->frame_buffer[0], (199 & 31));
    }
}

TEST(VoodooWorkers, LoadedTexturesReachTheOddLineWorker) {
    // Textures downloaded inline, saved, then loaded into a board whose two
    // workers started with empty texture memory.
    Rig source(0);
    for (int t = 0; t < 64; ++t)
        for (int k = 0; k < 64; ++k)
            source.Write(kTexture + (static_cast<uint32_t>(t) << 9) + 4 * k, 0x9A3C5E71u * (t * 64 + k + 1));
    std::ostringstream out;
    StateStream save = StateStream::ForSave(&out);
    source.board->SerializeState(save);
    source.board->dac.SerializeState(save);
    source.board->tmu.SerializeState(save);

    Rig rig(2);
    ASSERT_EQ(rig.board->renderer->WorkerCount(), 2);
    std::istringstream in(out.str());
    StateStream load = StateStream::ForLoad(&in);
    rig.board->SerializeState(load);
    rig.board->dac.SerializeState(load);
    rig.board->tmu.SerializeState(load);
    rig.board->tmu.ClampLoadedState();
    rig.board->ClampLoadedState();

    for (Rig* r : {&source, &rig}) {
        r->Reg(192, kPass | (10u << 8));  // RGB565, point, no perspective
        r->Reg(Voodoo::kFbzColorPath, (1u << 27) | 1 | (1u << 2));
        r->Reg(Voodoo::kFbzMode, 1u << 9);
        r->Reg(Voodoo::kClipLeftRight, 640);
        r->Reg(Voodoo::kClipLowYHighY, 480);
        r->Reg(13, 0);
        r->Reg(14, 0);
        r->Reg(21, 1u << 18);  // one texel per pixel
        r->Reg(30, 1u << 18);
        const int v[6] = {0, 0, 0, 64 * 16, 64 * 16, 0};
        for (int i = 0; i < 6; ++i) r->Reg(2 + i, static_cast<uint32_t>(v[i]));
        r->Reg(Voodoo::kTriangleCmd, 0x80000000);
        r->board->FlushFifo();
    }
    EXPECT_NE(source.board->frame_buffer[640 + 1], 0);
    EXPECT_EQ(FirstDifference(source.board->frame_buffer.get(), rig.board->frame_buffer.get(), 64 * 640), -1);
}

TEST(VoodooWorkers, NoWorkersForAnUnfittedBoardOrWhenForcedOff) {
    Rig rig(0);
    rig.board->renderer->worker_override = 1;
    rig.board->enabled = false;
    rig.board->render_thread = true;
    rig.board->UpdateRenderThread();
    EXPECT_EQ(rig.board->renderer->WorkerCount(), 0);
    rig.board->enabled = true;
    rig.board->renderer->worker_override = 0;
    rig.board->UpdateRenderThread();
    EXPECT_EQ(rig.board->renderer->WorkerCount(), 0);
    // Drawing goes on inline and nothing waits for a worker.
    rig.Reg(Voodoo::kColor1, 0x0000FF00);
    rig.Reg(Voodoo::kClipLeftRight, 4);
    rig.Reg(Voodoo::kClipLowYHighY, 4);
    rig.Reg(Voodoo::kFbzMode, 1u << 9);
    rig.Reg(Voodoo::kFastfillCmd, 0);
    rig.board->FlushFifo();
    EXPECT_EQ(rig.board->frame_buffer[3 * 640 + 3], 0x07E0);
}

}  // namespace
