// The board's drawing against the slow model of voodoo_model.h: seeded scenes
// of register writes over the mode registers, every texel format and odd
// triangles (degenerate, flat, huge, clipped, culled) go to both, and the
// frame buffer, aux buffer, counters and stipple register must agree
// exactly. A failure names the seed and the first differing pixel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bus/machine_scheduler.h"
#include "video/voodoo.h"
#include "voodoo_test_board.h"
#include "voodoo_model.h"

namespace {

constexpr uint32_t kYOrigin = 479;

struct Scene {
    std::vector<uint16_t> frame;
    std::vector<uint8_t> texture;
    std::vector<std::pair<int, uint32_t>> writes;
};

// Builds one seeded scene. `triangles` triangles, each under fresh random
// modes; now and then a fast fill or a change of the NCC tables or palette.
Scene MakeScene(uint32_t seed, int triangles) {
    std::mt19937 rng(seed);
    auto any = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto signed_range = [&](int32_t n) { return SignedInRange(rng, n); };
    Scene scene;
    scene.frame.resize(VoodooModel::kWords);
    for (uint16_t& w : scene.frame) w = static_cast<uint16_t>(rng());
    scene.texture.resize(VoodooModel::kTextureBytes);
    for (uint8_t& b : scene.texture) b = static_cast<uint8_t>(rng());
    auto w = [&](int r, uint32_t v) { scene.writes.emplace_back(r, v); };

    for (int k = 0; k < 32; ++k) w(Voodoo::kFogTable + k, rng());
    for (int r = 201; r <= 224; ++r) w(r, rng() & 0x7FFFFFFF);
    for (int k = 0; k < 40; ++k) w(205 + static_cast<int>(any(8)), 0x80000000u | rng());

    for (int i = 0; i < triangles; ++i) {
        uint32_t fbz = rng() & 0x1FFFFF;
        if (any(8) != 0) fbz &= ~(1u << 15);  // mostly a real draw buffer
        if (any(3) == 0) fbz &= ~(1u << 2);
        uint32_t cp = rng() & 0x0FFFFFFF;
        if (any(3) == 0) cp &= ~0x03FFFF00u;  // no combine
        // Half the time the colour path that common states use: the texel
        // replacing or modulating the iterated colour, so that the
        // specialised rasterisers meet the model too.
        const bool common = any(2);
        if (common) {
            cp = (cp & 0x0FFE00E0u & ~0x90u) | 1 | (any(4) << 2) | (any(2) ? 0x2400 : 0) | (1u << 27);
            if (any(2)) cp &= ~0x03FE0000u;
        }
        w(Voodoo::kFbzColorPath, cp);
        if (any(2)) fbz &= ~(1u << 4);  // half without the depth test
        w(Voodoo::kAlphaMode, rng() & (any(3) == 0 ? 0xFFFFFFFFu : ~1u));
        w(Voodoo::kFbzMode, fbz);
        uint32_t fog = any(3) == 0 ? 0 : ((rng() & 0x3F) | 1);
        if (any(2)) fog &= 7;  // table fog
        w(Voodoo::kFogMode, fog);
        w(Voodoo::kColor0, rng());
        w(Voodoo::kColor1, rng());
        w(Voodoo::kChromaKey, rng());
        w(Voodoo::kZaColor, rng());
        w(Voodoo::kFogColor, rng());
        w(Voodoo::kStipple, rng());
        w(Voodoo::kClipLeftRight, any(4) == 0 ? rng() : ((any(300) << 16) | (300 + any(400))));
        w(Voodoo::kClipLowYHighY, any(4) == 0 ? rng() : ((any(200) << 16) | (200 + any(400))));

        // The texture unit: any format and filter, the combine passing the
        // texel through or random, perspective or not.
        uint32_t mode = (any(16) << 8) | (rng() & 0xFF);
        if (common) mode = (mode & ~6u) | (any(2) ? 6 : 0);  // both filters alike
        mode |= any(2) ? 0x08241000u : (rng() & 0x3FFFF000u);
        w(192, mode);
        uint32_t lod = rng() & 0x0FFFFFFF;
        if (any(2)) lod &= ~(1u << 24);  // mostly one base
        w(193, lod);
        w(194, rng());
        w(195, rng() & 0x3FFF);
        w(196, rng());
        w(197, rng());
        w(198, rng());
        w(200, any(12) == 0 ? (1u << 18) : 0);
        if (any(6) == 0) {
            for (int k = 0; k < 6; ++k) w(201 + static_cast<int>(any(24)), rng() & 0x7FFFFFFF);
            for (int k = 0; k < 6; ++k) w(205 + static_cast<int>(any(8)), 0x80000000u | rng());
        }

        // R, G, B, Z, A, S, T, W starts and gradients.
        for (int r = 8; r <= 12; ++r) {
            const bool z = r == 11;
            w(r, z ? rng() : static_cast<uint32_t>(signed_range(300 << 12)));
            w(r + 8, static_cast<uint32_t>(signed_range(z ? 1 << 22 : 1 << (4 + any(12)))));
            w(r + 16, static_cast<uint32_t>(signed_range(z ? 1 << 22 : 1 << (4 + any(12)))));
        }
        for (int r : {13, 14}) {
            w(r, static_cast<uint32_t>(signed_range(1 << (10 + any(21)))));
            w(r + 8, static_cast<uint32_t>(signed_range(1 << (4 + any(16)))));
            w(r + 16, static_cast<uint32_t>(signed_range(1 << (4 + any(16)))));
        }
        switch (any(6)) {
            case 0: w(15, 0); break;
            case 1: w(15, static_cast<uint32_t>(-(1 << 28))); break;
            default: w(15, (1u << 28) + any(1u << 29)); break;
        }
        w(23, static_cast<uint32_t>(signed_range(1 << (8 + any(14)))));
        w(31, static_cast<uint32_t>(signed_range(1 << (8 + any(14)))));

        // Vertices (12.4): mostly small to mid-sized, some huge or off the
        // buffer, some flat, degenerate or collinear.
        int32_t v[6];
        const int32_t reach = any(8) == 0 ? 1500 : 8 + static_cast<int32_t>(any(120));
        const int32_t cx = static_cast<int32_t>(any(700)) - 30, cy = static_cast<int32_t>(any(520)) - 20;
        for (int k = 0; k < 6; k += 2) {
            v[k] = std::clamp((cx + signed_range(reach)) * 16 + static_cast<int32_t>(any(16)), -32768, 32767);
            v[k + 1] = std::clamp((cy + signed_range(reach)) * 16 + static_cast<int32_t>(any(16)), -32768, 32767);
        }
        switch (i % 9) {
            case 2: v[5] = v[3]; break;               // flat bottom or top
            case 4: v[3] = v[1]; break;               // flat, the other pair
            case 6: v[4] = v[0], v[5] = v[1]; break;  // degenerate
            case 8:                                   // collinear
                v[4] = 2 * v[2] - v[0];
                v[5] = 2 * v[3] - v[1];
                break;
            default: break;
        }
        for (int k = 0; k < 6; ++k) w(2 + k, static_cast<uint32_t>(v[k]) & 0xFFFF);
        const int64_t area =
            static_cast<int64_t>(v[0] - v[2]) * (v[3] - v[5]) - static_cast<int64_t>(v[1] - v[3]) * (v[2] - v[4]);
        const bool culled = any(10) == 0;
        w(Voodoo::kTriangleCmd, (area < 0) != culled ? 0x80000000u : 0);
        if (any(7) == 0) {
            w(Voodoo::kFbzMode, rng() & 0x3FFFFF & ~(1u << 15));
            w(Voodoo::kFastfillCmd, 0);
        }
    }
    return scene;
}

struct Board {
    MachineScheduler scheduler;
    std::unique_ptr<Voodoo> board = std::make_unique<Voodoo>();

    Board() {
        StartInlineVoodoo(*board, scheduler);
        Reg(Voodoo::kFbiInit2, 150u << 11);      // 307,200-pixel buffers
        Reg(Voodoo::kFbiInit1, 10u << 4);        // 640-pixel rows
        Reg(Voodoo::kFbiInit3, kYOrigin << 22);  // the y origin
    }
    void Reg(int r, uint32_t v) {
        scheduler.now = board->busy_until + 1;
        board->WriteDword(static_cast<uint32_t>(r) * 4, v);
    }
};

void CompareWithModel(uint32_t seed, int triangles) {
    const Scene scene = MakeScene(seed, triangles);
    Board b;
    VoodooModel model;
    model.y_origin = kYOrigin;
    std::copy(scene.frame.begin(), scene.frame.end(), b.board->frame_buffer.get());
    std::copy(scene.texture.begin(), scene.texture.end(), b.board->tmu.memory.get());
    model.fb = scene.frame;
    model.tex = scene.texture;
    const bool trace = std::getenv("VOODOO_MODEL_TRACE") != nullptr;
    size_t index = 0;
    std::vector<std::pair<int, uint32_t>> since;
    for (const auto& [r, v] : scene.writes) {
        b.Reg(r, v);
        model.Write(r, v);
        since.emplace_back(r, v);
        ++index;
        if (trace && (r == Voodoo::kTriangleCmd || r == Voodoo::kFastfillCmd)) {
            b.board->FlushFifo();
            for (uint32_t i = 0; i < VoodooModel::kWords; ++i) {
                if (b.board->frame_buffer[i] != model.fb[i]) {
                    fprintf(stderr,
                            "seed %u: after write %zu (reg %d) word %u (x %u y %u buf %u) board %04x model %04x\n",
                            seed, index, r, i, (i % 307200) % 640, (i % 307200) / 640, i / 307200,
                            b.board->frame_buffer[i], model.fb[i]);
                    for (auto& [rr, vv] : since) fprintf(stderr, "  reg %d = %08x\n", rr, vv);
                    return;
                }
            }
            since.clear();
        }
    }
    b.board->FlushFifo();
    const Voodoo& board = *b.board;
    ASSERT_GT(board.stats.pixels_out, 10000u) << "seed " << seed << ": the scene must draw, drew "
                                              << board.stats.pixels_out << " of " << board.stats.pixels_in;
    for (uint32_t i = 0; i < VoodooModel::kWords; ++i) {
        if (board.frame_buffer[i] != model.fb[i]) {
            FAIL() << "seed " << seed << ": first differing word " << i << " (buffer " << i / 307200 << ", x "
                   << (i % 307200) % 640 << ", y " << (i % 307200) / 640 << "): board " << std::hex
                   << board.frame_buffer[i] << ", model " << model.fb[i];
        }
    }
    EXPECT_EQ(board.stats.pixels_in, model.pixels_in) << "seed " << seed;
    EXPECT_EQ(board.stats.chroma_fail, model.chroma_fail) << "seed " << seed;
    EXPECT_EQ(board.stats.zfunc_fail, model.zfunc_fail) << "seed " << seed;
    EXPECT_EQ(board.stats.afunc_fail, model.afunc_fail) << "seed " << seed;
    EXPECT_EQ(board.stats.pixels_out, model.pixels_out) << "seed " << seed;
    EXPECT_EQ(board.regs[Voodoo::kStipple], model.stipple) << "seed " << seed;
}

TEST(VoodooReference, SeededScenesMatchTheModelExactly) {
    const char* only = std::getenv("VOODOO_MODEL_SEED");
    for (uint32_t seed = 1; seed <= 12; ++seed)
        if (!only || static_cast<uint32_t>(std::atoi(only)) == seed) CompareWithModel(seed, 40);
}

}  // namespace
