// The Voodoo's span rasterisers: the render state picks a slot by texture
// filter, colour path, depth, blending and fog, and every specialised
// rasteriser must leave exactly what the generic one leaves.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bus/machine_scheduler.h"
#include "video/voodoo.h"
#include "voodoo_test_board.h"

namespace {

constexpr uint32_t kPass = 0x08241000;  // textureMode combine fields that pass the texel through

struct Rig {
    MachineScheduler scheduler;
    std::unique_ptr<Voodoo> board = std::make_unique<Voodoo>();

    explicit Rig(bool generic) {
        StartInlineVoodoo(*board, scheduler);
        board->renderer->force_generic = generic;
        Reg(134, 150u << 11);  // fbiInit2: 307,200-pixel buffers
        Reg(133, 10u << 4);    // fbiInit1: 640-pixel rows
        Reg(135, 479u << 22);  // fbiInit3: the y origin for bottom-up drawing
    }
    void Reg(int r, uint32_t v) {
        scheduler.now = board->busy_until + 1;
        board->WriteDword(static_cast<uint32_t>(r) * 4, v);
    }
};

// Draws a seeded scene whose render states all select `slot`: the modes the
// slot fixes are chosen to match it, every other mode bit is random, and the
// triangles include flat, degenerate, clipped and off-screen ones. Returns
// the slots the renderer chose, one per triangle.
std::vector<int> DrawSlotScene(Rig& rig, int slot, uint32_t seed) {
    std::mt19937 rng(seed);
    auto any = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto signed_range = [&](int32_t n) { return SignedInRange(rng, n); };
    Voodoo& b = *rig.board;
    for (uint32_t i = 0; i < VoodooTmu::kMemoryBytes; ++i) b.tmu.memory[i] = static_cast<uint8_t>(rng());
    for (uint32_t i = 0; i < Voodoo::kFrameBufferWords; ++i) b.frame_buffer[i] = static_cast<uint16_t>(rng());
    for (int k = 0; k < 32; ++k) rig.Reg(Voodoo::kFogTable + k, rng());
    for (int p = 0; p < 24; ++p) rig.Reg(205 + static_cast<int>(any(8)), 0x80000000u | (rng() & 0x7FFFFFFF));
    for (int p = 0; p < 24; ++p) rig.Reg(205 + static_cast<int>(any(8)), rng() & 0x7FFFFFFF);

    const int g = slot / 8, d = (slot >> 2) & 1, blend = (slot >> 1) & 1, fog = slot & 1;
    static const uint32_t formats[] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15};
    std::vector<int> chosen;
    for (int i = 0; i < 14; ++i) {
        // fbzMode: random modes, with the depth test and aux writes as D asks.
        uint32_t fbz = rng() & 0x001B3BCF & ~(1u << 4);
        fbz |= (1u << 9) | (any(2) << 14);
        fbz &= ~((1u << 10) | (1u << 18));
        if (d) {
            if (any(2))
                fbz |= (1u << 4) | (any(8) << 5) | (any(2) << 10) | (any(2) << 18);
            else
                fbz |= 1u << 10;  // aux writes of depth without the test
        } else if (any(2)) {
            fbz |= (1u << 10) | (1u << 18);  // aux writes of alpha
        }
        rig.Reg(Voodoo::kFbzMode, fbz);

        uint32_t cp;
        const uint32_t alpha_bits =
            any(3) == 0 ? 0 : (any(2) ? (0x00420000u | ((1 + any(3)) << 23)) : (rng() & 0x03FE0000));
        switch (g < 3 ? -1 : (g - 3) % 3) {
            case 0: cp = 1 | (any(4) << 2) | (rng() & 0xF0) | alpha_bits; break;          // replace
            case 1: cp = 1 | (any(4) << 2) | (any(4) << 5) | 0x2400 | alpha_bits; break;  // modulate
            case 2:
                cp = rng() & 0x03FFFFFF;
                if ((cp & 3) == 1 && ((cp & 0x1FF00) == 0 || (cp & 0x1FF00) == 0x2400)) cp |= 1u << 15;
                break;
            default: cp = rng() & 0x03FFFFFF; break;  // untextured: any combine
        }
        if (g >= 3) cp |= 1u << 27;
        if (any(4) == 0) cp |= 1u << 26;
        rig.Reg(Voodoo::kFbzColorPath, cp);
        uint32_t alpha = (rng() & 0xFFFFFF0F) | (blend << 4);
        if (any(2)) alpha = (alpha & ~0xFF00u) | (1u << 8) | (5u << 12);  // the standard blend
        rig.Reg(Voodoo::kAlphaMode, alpha);
        rig.Reg(Voodoo::kFogMode, fog ? ((rng() & 0x3E) | 1) : (rng() & 0x3E));
        rig.Reg(Voodoo::kColor0, rng());
        rig.Reg(Voodoo::kColor1, rng());
        rig.Reg(Voodoo::kChromaKey, any(3) == 0 ? 0 : rng());
        rig.Reg(Voodoo::kZaColor, rng());
        rig.Reg(Voodoo::kFogColor, rng());
        rig.Reg(Voodoo::kStipple, rng());
        rig.Reg(Voodoo::kClipLeftRight, (any(200) << 16) | (440 + any(200)));
        rig.Reg(Voodoo::kClipLowYHighY, (any(150) << 16) | (330 + any(150)));

        const uint32_t filter = g >= 6 ? 6 : 0;  // minification and magnification alike
        uint32_t mode = (formats[any(14)] << 8) | (any(2) ? kPass : (rng() & 0x3FFFF000)) | (rng() & 0xC9) | filter;
        rig.Reg(192, mode);
        rig.Reg(193, any(3) == 0 ? 0 : (rng() & 0x0007FFFF));
        rig.Reg(194, rng());  // tDetail

        // R, G, B, Z, A (12.12, Z 20.12) with their X and Y gradients; the
        // colours start a little outside 0-255 now and then.
        for (int r = 8; r <= 12; ++r) {
            const bool z = r == 11;
            int32_t start = z ? static_cast<int32_t>(rng()) : static_cast<int32_t>(any(300) << 12) - (20 << 12);
            rig.Reg(r, static_cast<uint32_t>(start));
            rig.Reg(r + 8, static_cast<uint32_t>(signed_range(z ? 1 << 20 : 1 << 12)));
            rig.Reg(r + 16, static_cast<uint32_t>(signed_range(z ? 1 << 20 : 1 << 12)));
        }
        rig.Reg(13, rng() >> any(12));                         // S
        rig.Reg(14, rng() >> any(12));                         // T
        rig.Reg(15, any(8) == 0 ? 0 : (any(1u << 14) << 16));  // W, sometimes 0
        for (int r : {21, 22, 23, 29, 30, 31}) rig.Reg(r, static_cast<uint32_t>(signed_range(1 << (10 + any(12)))));

        int32_t v[6];
        const int32_t cx = signed_range(700) + 320, cy = signed_range(500) + 240,
                      reach = 16 + static_cast<int32_t>(any(300));
        for (int k = 0; k < 6; k += 2) {
            v[k] = (cx + signed_range(reach)) * 16 + static_cast<int32_t>(any(16));
            v[k + 1] = (cy + signed_range(reach)) * 16 + static_cast<int32_t>(any(16));
        }
        if (i % 5 == 1) v[5] = v[3];               // a flat edge
        if (i % 7 == 3) v[4] = v[0], v[5] = v[1];  // degenerate
        for (int k = 0; k < 6; ++k) rig.Reg(2 + k, static_cast<uint32_t>(v[k]));
        const int64_t area =
            static_cast<int64_t>(v[0] - v[2]) * (v[3] - v[5]) - static_cast<int64_t>(v[1] - v[3]) * (v[2] - v[4]);
        rig.Reg(Voodoo::kTriangleCmd, area < 0 ? 0x80000000u : 0);
        if (area != 0) chosen.push_back(b.renderer->rasterizer_slot);
    }
    b.FlushFifo();
    return chosen;
}

// Draws the seeded scene of `slot` twice, as the renderer chooses and with
// every mode read per pixel, and checks that both leave the same buffers,
// counters, stipple and dirty pages.
void ExpectSameAsAllRunTime(int slot, uint32_t seed) {
    const std::string what = "slot " + std::to_string(slot) + ", seed " + std::to_string(seed);
    Rig fast(false), generic(true);
    std::vector<int> chosen = DrawSlotScene(fast, slot, seed);
    DrawSlotScene(generic, slot, seed);
    for (int c : chosen) ASSERT_EQ(c, slot) << what;
    const Voodoo& a = *fast.board;
    const Voodoo& b = *generic.board;
    // The scene must draw, or equality proves nothing.
    ASSERT_GT(b.stats.pixels_in, 1000u) << what;
    for (uint32_t i = 0; i < Voodoo::kFrameBufferWords; ++i) {
        ASSERT_EQ(a.frame_buffer[i], b.frame_buffer[i])
            << what << ": first differing word " << i << " (buffer " << i / 307200 << ", x " << (i % 307200) % 640
            << ", y " << (i % 307200) / 640 << ")";
    }
    EXPECT_EQ(a.stats.pixels_in, b.stats.pixels_in) << what;
    EXPECT_EQ(a.stats.chroma_fail, b.stats.chroma_fail) << what;
    EXPECT_EQ(a.stats.zfunc_fail, b.stats.zfunc_fail) << what;
    EXPECT_EQ(a.stats.afunc_fail, b.stats.afunc_fail) << what;
    EXPECT_EQ(a.stats.pixels_out, b.stats.pixels_out) << what;
    EXPECT_EQ(a.regs[Voodoo::kStipple], b.regs[Voodoo::kStipple]) << what;
    for (int p = 0; p < 512; ++p) ASSERT_EQ(a.fb_page_dirty[p], b.fb_page_dirty[p]) << what << ", page " << p;
}

TEST(VoodooRasterizers, EverySpecialisedSlotDrawsWhatTheGenericOneDraws) {
    int specialised = 0;
    for (int slot = 16; slot < VoodooRenderer::kRasterizerSlots; ++slot) {
        if (!VoodooRenderer::IsSpecialisedSlot(slot)) continue;
        ++specialised;
        for (uint32_t seed = 1; seed <= 3; ++seed) ExpectSameAsAllRunTime(slot, seed);
    }
    EXPECT_EQ(specialised, 22);
}

// A textured state without a specialised slot runs the generic rasteriser
// with its filter and colour path fixed for the state: every such slot, of
// both filters and all three colour paths, draws what the form that reads
// every mode per pixel draws.
TEST(VoodooRasterizers, TheGenericFormOfEveryOtherTexturedSlotDrawsWhatTheAllRunTimeFormDraws) {
    int slots = 0;
    for (int slot = 24; slot < VoodooRenderer::kRasterizerSlots; ++slot) {
        if (VoodooRenderer::IsSpecialisedSlot(slot)) continue;
        ++slots;
        ExpectSameAsAllRunTime(slot, static_cast<uint32_t>(slot));
    }
    EXPECT_EQ(slots, 34);
}

TEST(VoodooRasterizers, SelectionFollowsFilterColourPathDepthBlendAndFog) {
    VoodooTmuState bilinear;
    bilinear.textureMode = 6;
    VoodooTmuState point;
    VoodooTmuState mixed;
    mixed.textureMode = 2;  // bilinear minification, point magnification
    const uint32_t textured = 1u << 27;
    struct Case {
        const char* what;
        uint32_t color_path, fbz_mode, alpha_mode, fog_mode;
        const VoodooTmuState* tmu;
        bool send_config;
        int slot;
    };
    const Case cases[] = {
        {"untextured, nothing", 0, 1u << 9, 0, 0, nullptr, false, 16},
        {"untextured, fog", 0, 0, 0, 1, nullptr, false, 17},
        {"aux alpha without depth test", 0, (1u << 10) | (1u << 18), 0, 0, nullptr, false, 16},
        {"aux depth without depth test", 0, 1u << 10, 0, 0, nullptr, false, 20},
        {"depth test, blend, fog", 0, 1u << 4, 1u << 4, 1, nullptr, false, 23},
        {"point replace, depth", textured | 1, 1u << 4, 0, 0, &point, false, 28},
        {"point modulate, depth, blend", textured | 1 | 0x2400, 1u << 4, 1u << 4, 0, &point, false, 38},
        {"modulate with local override is general", textured | 1 | 0x2400 | 0x80, 0, 0, 0, &bilinear, false, 64},
        {"modulate of colour0 is general", textured | 1 | 0x2400 | 0x10, 0, 0, 0, &bilinear, false, 64},
        {"bilinear replace keeps alpha combine", textured | 1 | 0x03FE0000, 0, 1u << 4, 1, &bilinear, false, 51},
        {"bilinear modulate, all", textured | 1 | 0x2400, 1u << 4, 1u << 4, 1, &bilinear, false, 63},
        {"bilinear general with fog", textured | 2, 0, 0, 1, &bilinear, false, 65},
        {"point general (no specialised one)", textured | 2, 0, 0, 0, &point, false, 40},
        {"filters differ", textured | 1, 0, 0, 0, &mixed, false, -1},
        {"configuration read-back", textured | 1, 0, 0, 0, &bilinear, true, -1},
        {"textured without a texture unit", textured | 1, 0, 0, 0, nullptr, false, -1},
    };
    for (const Case& c : cases) {
        VoodooRenderState rs;
        rs.fbzColorPath = c.color_path;
        rs.fbzMode = c.fbz_mode;
        rs.alphaMode = c.alpha_mode;
        rs.fogMode = c.fog_mode;
        rs.textures_enabled = (c.color_path & textured) ? 1 : 0;
        rs.send_tmu_config = c.send_config ? 1 : 0;
        EXPECT_EQ(VoodooRenderer::SelectRasterizer(rs, c.tmu), c.slot) << c.what;
    }
}

}  // namespace
