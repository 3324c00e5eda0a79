// The Voodoo's wide pixel path draws runs of a textured span eight pixels at
// a time; every pixel, counter and dirty page must equal what the
// pixel-by-pixel pipeline leaves. Lanes can part from single pixels at
// short and partial runs, masked depth, clamped texture edges, the level of
// detail's special steps and the dither phases, so the scenes aim there.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "bus/machine_scheduler.h"
#include "video/voodoo.h"
#include "voodoo_test_board.h"

namespace {

constexpr uint32_t kPass = 0x08241000;  // textureMode combine fields that pass the texel through
constexpr uint32_t kTextured = 1u << 27;

struct Rig {
    MachineScheduler scheduler;
    std::unique_ptr<Voodoo> board = std::make_unique<Voodoo>();

    Rig(bool wide, bool aux_buffer) {
        StartInlineVoodoo(*board, scheduler);
        board->renderer->wide_pixels = wide;
        Reg(134, (150u << 11) | (aux_buffer ? 0 : 1u << 4));  // fbiInit2: 307,200-pixel buffers
        Reg(133, 10u << 4);                                   // fbiInit1: 640-pixel rows
        Reg(135, 479u << 22);                                 // fbiInit3: the y origin for bottom-up drawing
    }
    void Reg(int r, uint32_t v) {
        scheduler.now = board->busy_until + 1;
        board->WriteDword(static_cast<uint32_t>(r) * 4, v);
    }
};

// The modes a scene draws with; every other mode bit is random.
struct Modes {
    const char* what;
    uint32_t filter;  // textureMode bits 1-2
    uint32_t color_path;
    uint32_t fbz_fixed;       // fbzMode bits always set
    uint32_t fbz_random;      // fbzMode bits chosen at random per triangle
    uint32_t texture_random;  // textureMode bits chosen at random
    bool alpha_test;
    bool aux_buffer;
    bool small;  // triangles of at most 12 pixels a side
};

constexpr uint32_t kDepthLess = (1u << 4) | (1u << 5) | (1u << 10);
constexpr uint32_t kAnyFbz =
    1u | (1u << 1) | (7u << 5) | (1u << 8) | (1u << 11) | (1u << 13) | (1u << 16) | (1u << 17) | (1u << 20);

const Modes kScenes[] = {
    {"bilinear modulate, depth less, short runs", 6, kTextured | 1 | 0x2400 | (1u << 2), (1u << 9) | kDepthLess,
     1u << 8, 0x08 | 0x40 | 0x80, false, true, true},
    {"bilinear modulate, depth less, long runs", 6, kTextured | 1 | 0x2400 | (1u << 2), (1u << 9) | kDepthLess, 1u << 8,
     0x01 | 0x08 | 0x10 | 0x40 | 0x80, false, true, false},
    {"point replace, any depth mode", 0, kTextured | 1, 1u << 9, kAnyFbz | (1u << 4) | (1u << 10), 0xD9, false, true,
     true},
    {"bilinear replace, alpha planes and alpha test", 6, kTextured | 1 | (1u << 2), (1u << 9) | (1u << 10) | (1u << 18),
     kAnyFbz, 0xD9, true, true, false},
    {"point modulate, iterated alpha, alpha mask", 0, kTextured | 1 | 0x2400, (1u << 9) | (1u << 13),
     kAnyFbz | (1u << 4), 0xD9, true, true, true},
    {"bilinear modulate, constant alpha, no aux buffer", 6, kTextured | 1 | 0x2400 | (2u << 2), 1u << 9,
     kAnyFbz | (1u << 4) | (1u << 10), 0xD9, true, false, false},
};

// Draws one seeded scene of `modes` and returns nothing; the board keeps
// what it drew.
void DrawScene(Rig& rig, const Modes& modes, uint32_t seed) {
    std::mt19937 rng(seed);
    auto any = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto signed_range = [&](int32_t n) { return SignedInRange(rng, n); };
    Voodoo& b = *rig.board;
    for (uint32_t i = 0; i < VoodooTmu::kMemoryBytes; ++i) b.tmu.memory[i] = static_cast<uint8_t>(rng());
    for (uint32_t i = 0; i < Voodoo::kFrameBufferWords; ++i) b.frame_buffer[i] = static_cast<uint16_t>(rng());
    for (int p = 0; p < 24; ++p) rig.Reg(205 + static_cast<int>(any(8)), 0x80000000u | (rng() & 0x7FFFFFFF));
    for (int p = 0; p < 24; ++p) rig.Reg(205 + static_cast<int>(any(8)), rng() & 0x7FFFFFFF);
    static const uint32_t formats[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 60; ++i) {
        rig.Reg(Voodoo::kFbzMode, modes.fbz_fixed | (rng() & modes.fbz_random));
        rig.Reg(Voodoo::kFbzColorPath, modes.color_path | (any(4) == 0 ? 1u << 26 : 0));
        rig.Reg(Voodoo::kAlphaMode, modes.alpha_test ? (rng() & 0xFF00000F) | 1 : 0);
        rig.Reg(Voodoo::kFogMode, 0);
        rig.Reg(Voodoo::kColor1, rng());
        rig.Reg(Voodoo::kChromaKey, any(3) == 0 ? 0 : rng());
        rig.Reg(Voodoo::kZaColor, rng());
        rig.Reg(Voodoo::kClipLeftRight, (any(100) << 16) | (540 + any(100)));
        rig.Reg(Voodoo::kClipLowYHighY, (any(100) << 16) | (380 + any(100)));
        rig.Reg(192, (formats[any(14)] << 8) | kPass | modes.filter | (rng() & modes.texture_random));
        // tLOD: one level; every level with a random bias; or random
        // limits, the minimum now and then above the maximum.
        const uint32_t lod_kind = any(3);
        rig.Reg(193, lod_kind == 0 ? 0 : (lod_kind == 1 ? (0x3Fu << 6) | (rng() & 0x3F000) : (rng() & 0x0007FFFF)));

        for (int r = 8; r <= 12; ++r) {
            const bool z = r == 11;
            // Colours start a little outside 0-255 now and then; Z anywhere,
            // or slowly crossing 0 or 0x10000, where its depth clamps.
            const uint32_t z_kind = any(3);
            int32_t start = static_cast<int32_t>(any(300) << 12) - (20 << 12);
            int32_t range = 1 << 12;
            if (z) {
                start = z_kind == 0 ? static_cast<int32_t>(rng())
                                    : (z_kind == 1 ? 0 : 0x10000 << 12) + signed_range(1 << 14);
                range = z_kind == 0 ? 1 << 22 : 1 << 10;
            }
            rig.Reg(r, static_cast<uint32_t>(start));
            rig.Reg(r + 8, static_cast<uint32_t>(signed_range(range)));
            rig.Reg(r + 16, static_cast<uint32_t>(signed_range(range)));
        }
        // S and T run past the texture's edges; W is sometimes 0 or crosses
        // zero, and the steps reach the level of detail's far ends.
        rig.Reg(13, static_cast<uint32_t>(signed_range(1 << 30)) >> any(12));
        rig.Reg(14, static_cast<uint32_t>(signed_range(1 << 30)) >> any(12));
        rig.Reg(15, any(8) == 0 ? 0 : static_cast<uint32_t>(signed_range(1 << 20)) << 10);
        for (int r : {21, 22, 23, 29, 30, 31}) rig.Reg(r, static_cast<uint32_t>(signed_range(1 << (4 + any(24)))));

        int32_t v[6];
        if (modes.small) {
            // A right triangle of 1 to 12 pixels a side at any x phase:
            // runs of every length from 1 up.
            const int32_t size = 1 + static_cast<int32_t>(any(12));
            const int32_t x = static_cast<int32_t>(any(620)), y = static_cast<int32_t>(any(460));
            const int32_t corners[6] = {x, y, x + size, y, x, y + size};
            for (int k = 0; k < 6; ++k) v[k] = corners[k] * 16 + (any(4) == 0 ? static_cast<int32_t>(any(16)) : 0);
        } else {
            const int32_t cx = signed_range(400) + 320, cy = signed_range(300) + 240,
                          reach = 8 + static_cast<int32_t>(any(200));
            for (int k = 0; k < 6; k += 2) {
                v[k] = (cx + signed_range(reach)) * 16 + static_cast<int32_t>(any(16));
                v[k + 1] = (cy + signed_range(reach)) * 16 + static_cast<int32_t>(any(16));
            }
        }
        for (int k = 0; k < 6; ++k) rig.Reg(2 + k, static_cast<uint32_t>(v[k]));
        const int64_t area =
            static_cast<int64_t>(v[0] - v[2]) * (v[3] - v[5]) - static_cast<int64_t>(v[1] - v[3]) * (v[2] - v[4]);
        rig.Reg(Voodoo::kTriangleCmd, area < 0 ? 0x80000000u : 0);
    }
    b.FlushFifo();
}

TEST(VoodooWidePixels, WideRunsLeaveWhatSinglePixelsLeave) {
    if (!VoodooRenderer::HostHasWidePixels()) GTEST_SKIP() << "the host has no AVX2: only the single-pixel path runs";
    for (const Modes& modes : kScenes) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            const std::string what = std::string(modes.what) + ", seed " + std::to_string(seed);
            Rig wide(true, modes.aux_buffer), single(false, modes.aux_buffer);
            DrawScene(wide, modes, seed);
            DrawScene(single, modes, seed);
            const Voodoo& a = *wide.board;
            const Voodoo& b = *single.board;
            // The scene must draw, and mostly through the wide path, or
            // equality proves nothing.
            ASSERT_GT(b.stats.pixels_out, modes.small ? 100u : 5000u) << what;
            ASSERT_GT(wide.board->renderer->wide_runs, 20u) << what;
            ASSERT_EQ(single.board->renderer->wide_runs, 0u) << what;
            ExpectSameBoards(a, b, what);
        }
    }
}

uint32_t FloatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// The level of detail halves 256 x log2 of the texel step toward zero: for
// a step below one texel (a negative logarithm) an odd value rounds up, and
// with a large positive bias the level flips where the sum meets a multiple
// of 256. Screen-filling perspective triangles sweep the step smoothly, so
// every value of the logarithm is met, with and without the level-of-detail
// dither, at several biases.
TEST(VoodooWidePixels, LevelOfDetailSweepsMatchSinglePixels) {
    if (!VoodooRenderer::HostHasWidePixels()) GTEST_SKIP() << "the host has no AVX2: only the single-pixel path runs";
    struct Case {
        int32_t bias;    // tLOD's 4.2 bias field, -32 to 31
        float dwdx;      // W's step per pixel
        uint32_t extra;  // textureMode bits: 16 dithers the level
    };
    const Case cases[] = {{31, 0.002f, 0}, {31, 0.0005f, 16}, {20, 0.004f, 0}, {-8, 0.001f, 16}, {5, -0.0015f, 0}};
    for (const Case& c : cases) {
        const std::string what =
            "bias " + std::to_string(c.bias) + ", dW/dX " + std::to_string(c.dwdx) + (c.extra ? ", dithered" : "");
        Rig wide(true, true), single(false, true);
        for (Rig* rig : {&wide, &single}) {
            Voodoo& b = *rig->board;
            std::mt19937 rng(7);
            for (uint32_t i = 0; i < VoodooTmu::kMemoryBytes; ++i) b.tmu.memory[i] = static_cast<uint8_t>(rng());
            // RGB565, perspective, bilinear both ways, every level.
            rig->Reg(192, kPass | (10u << 8) | 1 | 6 | c.extra);
            rig->Reg(193, (32u << 6) | (static_cast<uint32_t>(c.bias) & 0x3F) << 12);
            rig->Reg(Voodoo::kFbzColorPath, kTextured | 1 | (1u << 2));
            rig->Reg(Voodoo::kFbzMode, 1u << 9);
            rig->Reg(Voodoo::kClipLeftRight, 640);
            rig->Reg(Voodoo::kClipLowYHighY, 480);
            const float corners[2][6] = {{0, 0, 640, 0, 0, 480}, {640, 0, 640, 480, 0, 480}};
            for (const auto& v : corners) {
                for (int k = 0; k < 6; ++k) rig->Reg(34 + k, FloatBits(v[k]));
                rig->Reg(45, FloatBits(3.0f));   // S
                rig->Reg(46, FloatBits(-2.0f));  // T
                rig->Reg(47, FloatBits(1.0f));   // W
                rig->Reg(53, FloatBits(0.02f));  // dS/dX
                rig->Reg(54, FloatBits(0.003f));
                rig->Reg(55, FloatBits(c.dwdx));
                rig->Reg(61, FloatBits(-0.001f));
                rig->Reg(62, FloatBits(0.015f));  // dT/dY
                rig->Reg(63, FloatBits(0.001f));
                rig->Reg(Voodoo::kFtriangleCmd, 0);
            }
            b.FlushFifo();
        }
        ASSERT_GT(wide.board->renderer->wide_runs, 400u) << what;
        ASSERT_GT(single.board->stats.pixels_out, 300000u) << what;
        for (uint32_t i = 0; i < 307200; ++i) {
            ASSERT_EQ(wide.board->frame_buffer[i], single.board->frame_buffer[i])
                << what << ": first differing pixel x " << i % 640 << ", y " << i / 640;
        }
    }
}

}  // namespace
