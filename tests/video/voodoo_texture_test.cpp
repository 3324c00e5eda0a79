// The Voodoo's texture unit: level bases, NCC and palette tables, downloads,
// the sampler's filters and wrapping, and a textured triangle end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "bus/machine_scheduler.h"
#include "video/voodoo.h"
#include "video/voodoo_sampler.h"

namespace {

// textureMode combine fields that pass the local texel through (zero other,
// add the local colour and alpha).
constexpr uint32_t kPass = 0x08241000;

class VoodooTextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        board = std::make_unique<Voodoo>();
        board->Attach(nullptr, &scheduler, nullptr);
        board->enabled = true;
        board->Reset();
        board->WritePciConfig(0, 0x40, 3);
    }
    void Reg(int r, uint32_t v) {
        scheduler.now = board->busy_until + 1;
        board->WriteDword(static_cast<uint32_t>(r) * 4, v);
    }
    void Texture(uint32_t offset, uint32_t v) {
        scheduler.now = board->busy_until + 1;
        board->WriteDword(0x800000 + offset, v);
    }
    const VoodooTmuState& State() {
        board->tmu.UpdateDerivedState();
        return board->tmu.state;
    }
    VoodooTexCoords At(double s_texels, double t_texels) {
        VoodooTexCoords c;
        c.w = 4294967296.0;  // W = 1.0
        c.s = s_texels * 4294967296.0;
        c.t = t_texels * 4294967296.0;
        return c;
    }

    MachineScheduler scheduler;
    std::unique_ptr<Voodoo> board;
};

TEST_F(VoodooTextureTest, LevelBases) {
    Reg(192, 10u << 8);  // RGB565
    Reg(193, 0);
    Reg(195, 0x100);  // base 0x800 bytes
    const VoodooTmuState& st = State();
    EXPECT_EQ(st.lod_base[1], 0x800u + 131072);
    EXPECT_EQ(st.lod_base[8], 0x800u + 174760);
    // 256 x 32, 8-bit: the small levels still take 4 texels each.
    Reg(192, 0);
    Reg(193, (1u << 20) | (3u << 21));
    const VoodooTmuState& wide = State();
    EXPECT_EQ(wide.t_mask, 31u);
    EXPECT_EQ(wide.lod_base[8] - wide.lod_base[7], 4u);
    // Even levels only.
    Reg(193, 1u << 19);
    const VoodooTmuState& even = State();
    EXPECT_EQ(even.lod_base[1], even.lod_base[2]);
    EXPECT_EQ(even.lod_base[1], 0x800u + 65536);
}

TEST_F(VoodooTextureTest, NccTablesAndPaletteLoads) {
    Reg(206, 0x85000000);  // nccTable0 I1 with bit 31: palette entry 11
    EXPECT_EQ(board->tmu.palette[11], 0u);
    EXPECT_EQ(board->tmu.regs[206], 0u);
    Reg(206, 0x85123456 & 0x80FFFFFF);
    Reg(218, 0x85000000);  // the same value to nccTable1 is a register
    EXPECT_EQ(board->tmu.regs[218], 0x85000000u);
    Reg(201, 255);  // Y0 = 255
    EXPECT_EQ(board->tmu.ncc[0][0], 0xFFFFFFFFu);
    Reg(205, 0x100u << 18);  // I0 red = -256
    EXPECT_EQ(board->tmu.ncc[0][0], 0xFF00FFFFu);
    // Reserved format 7 decodes to transparent black.
    Reg(192, 7u << 8);
    EXPECT_EQ(State().texel_table[0x5A], 0u);
}

TEST_F(VoodooTextureTest, DownloadsAddressTexelsByFormat) {
    Reg(192, 0x80000000u);  // format 0, sequential
    Texture(4, 0x44332211);
    EXPECT_EQ(board->tmu.memory[4], 0x11);
    EXPECT_EQ(board->tmu.memory[7], 0x44);
    Reg(192, 0);  // not sequential: offset 4 is texel 2
    Texture(4, 0x88776655);
    EXPECT_EQ(board->tmu.memory[2], 0x55);
    EXPECT_EQ(board->tmu.memory[5], 0x88);
    // Level 7 of a 256 x 256 texture is 2 texels wide: two texels per write.
    Texture((7u << 17), 0xDDCCBBAA);
    uint32_t base7 = State().lod_base[7];
    EXPECT_EQ(board->tmu.memory[base7], 0xAA);
    EXPECT_EQ(board->tmu.memory[base7 + 1], 0xBB);
    EXPECT_EQ(board->tmu.memory[base7 + 2], 0x00);
    // Levels above 8 and offsets with bit 21 are dropped.
    Texture((9u << 17), 0xFFFFFFFF);
    Texture((1u << 21), 0xFFFFFFFF);
    EXPECT_EQ(board->tmu.memory[0], 0x00);
}

TEST_F(VoodooTextureTest, PointSamplingWrapsOrClamps) {
    Reg(192, kPass | (3u << 8));  // I8, point, no perspective
    for (int i = 0; i < 256; ++i) board->tmu.memory[i] = static_cast<uint8_t>(i);
    const VoodooTmuState& st = State();
    VoodooTexCoords c;
    c.s = -1.0 * 16777216.0 * 256;  // s = -1 texel in the 2^-24 scale
    c.t = 0;
    EXPECT_EQ(VoodooRenderer::SampleTexture(st, board->tmu.memory.get(), c, 0, 0, 0), 0xFFFFFFFFu);  // texel 255
    Reg(192, kPass | (3u << 8) | 64);                                                                // clamp s
    EXPECT_EQ(VoodooRenderer::SampleTexture(State(), board->tmu.memory.get(), c, 0, 0, 0), 0xFF000000u);
    // W = 0 with perspective gives the out-of-range coordinate, brought back by the clamp.
    Reg(192, kPass | (3u << 8) | 64 | 128 | 1);
    VoodooTexCoords zero_w;
    zero_w.s = 5.0;
    EXPECT_EQ(VoodooRenderer::SampleTexture(State(), board->tmu.memory.get(), zero_w, 0, 0, 0), 0xFF000000u);
}

TEST_F(VoodooTextureTest, BilinearWeightsAndAlphaFromHighByte) {
    Reg(192, kPass | (3u << 8) | 6 | 1);  // I8, bilinear both ways, perspective
    board->tmu.memory[0] = 0;
    board->tmu.memory[1] = 160;
    const VoodooTmuState& st = State();
    // Half way between texels 0 and 1: the weight 0x80 of the difference.
    uint32_t half = VoodooRenderer::SampleTexture(st, board->tmu.memory.get(), At(1.0, 0.5), 0, 0, 0);
    EXPECT_EQ(half & 0xFF, 80u);
    // Fractions below 1/16 of a texel weigh the first texel fully.
    uint32_t near = VoodooRenderer::SampleTexture(st, board->tmu.memory.get(), At(0.5 + 15.0 / 256, 0.5), 0, 0, 0);
    EXPECT_EQ(near & 0xFF, 0u);
    // Format 8: RGB332 of the low byte with the high byte as alpha.
    Reg(192, kPass | (8u << 8));
    board->tmu.memory[0] = 0xE0;
    board->tmu.memory[1] = 0x7F;
    uint32_t texel = VoodooRenderer::SampleTexture(State(), board->tmu.memory.get(), VoodooTexCoords{}, 0, 0, 0);
    EXPECT_EQ(texel, 0x7FFF0000u);
    // Without the pass-through fields the unit's combine runs: here it gives
    // zero other colour times a zero factor, plus nothing.
    Reg(192, 8u << 8);
    EXPECT_EQ(VoodooRenderer::SampleTexture(State(), board->tmu.memory.get(), VoodooTexCoords{}, 0, 0, 0), 0u);
}

TEST_F(VoodooTextureTest, CombineFieldsOutsideThePassThroughStillApply) {
    // An I8 texel 0x40: the pass-through fields give it back; with the
    // colour invert bit the colour channels are complemented, and with the
    // add field 3 (adds nothing) they are zero, although the zero-other, no
    // subtract and add-local bits still look like a pass-through.
    board->tmu.memory[0] = 0x40;
    struct Case {
        uint32_t extra;
        uint32_t texel;
    } const cases[] = {{0, 0xFF404040u}, {1u << 20, 0xFFBFBFBFu}, {1u << 19, 0xFF000000u}};
    for (const Case& c : cases) {
        Reg(192, kPass | (3u << 8) | c.extra);
        EXPECT_EQ(VoodooRenderer::SampleTexture(State(), board->tmu.memory.get(), VoodooTexCoords{}, 0, 0, 0), c.texel)
            << std::hex << c.extra;
    }
}

TEST_F(VoodooTextureTest, LodMinimumAboveMaximumGivesTheMaximum) {
    // tLOD minimum 8.0, maximum 1.0: the clamp ends at the maximum, level 1,
    // whose first texel (at 0x10000 of a 256 x 256 8-bit texture) is 0x77.
    Reg(192, kPass | (3u << 8) | 1);  // I8, point, perspective
    Reg(193, 32u | (4u << 6));
    board->tmu.memory[0] = 0x11;
    board->tmu.memory[0x10000] = 0x77;
    VoodooTexCoords c = At(0, 0);
    c.dsdx = 4294967296.0;  // one texel per pixel: raw LOD 0
    c.dtdy = 4294967296.0;
    EXPECT_EQ(VoodooRenderer::SampleTexture(State(), board->tmu.memory.get(), c, 0, 0, 0), 0xFF777777u);
}

TEST_F(VoodooTextureTest, PerspectiveLevelFollowsTheLargerFootprintWithTheWTerms) {
    // Each level of a 256 x 256 I8 texture holds one value, 16 n + 1. At
    // S = 16 texels, W = 1, one texel per pixel both ways, a W gradient
    // stretches the footprint along S by 16 x dW: the level is half the
    // base-2 logarithm of the larger of the X and Y footprints, each with
    // its own W gradient.
    Reg(192, kPass | (3u << 8) | 1);  // I8, point, perspective
    Reg(193, 32u << 6);               // LOD 0 to 8
    const VoodooTmuState& st = State();
    for (uint32_t n = 0; n < 8; ++n)
        for (uint32_t a = st.lod_base[n]; a < st.lod_base[n + 1]; ++a)
            board->tmu.memory[a] = static_cast<uint8_t>(16 * n + 1);
    constexpr double kOne = 4294967296.0;
    struct Case {
        double dwdx, dwdy;
        uint32_t level;  // floor(log2(footprint^2) / 2)
    } const cases[] = {
        {0, 0, 0},          // 1 texel
        {0, -0.25, 2},      // Y: 4 and 1 texels, 17
        {-0.25, 0, 2},      // X: 1 + 4 texels, 25
        {0, -0.75, 3},      // Y: 12 and 1 texels, 145
        {-0.75, -0.25, 3},  // X: 13 texels, 169, above Y's 17
        {0.25, 0.25, 2},    // X: 1 - 4 = -3 texels, 9, below Y: -4 and 1, 17
    };
    for (const Case& c : cases) {
        VoodooTexCoords at = At(16, 0);
        at.dsdx = kOne;
        at.dtdy = kOne;
        at.dwdx = c.dwdx * kOne;
        at.dwdy = c.dwdy * kOne;
        const uint32_t v = 16 * c.level + 1;
        EXPECT_EQ(VoodooRenderer::SampleTexture(st, board->tmu.memory.get(), at, 0, 0, 0), 0xFF000000u | v * 0x010101u)
            << "dW/dx " << c.dwdx << ", dW/dy " << c.dwdy;
    }
}

TEST_F(VoodooTextureTest, LevelOfDetailDitherFollowsTheTwoByTwoPattern) {
    // Level 0 holds 0x11, level 1 0x77. With textureMode bit 4 the level of
    // detail gains 64 x (0, 2, 3, 1) by (y & 1, x & 1): from a level of
    // detail between 64 and 128 only the offset 192 reaches level 1, so the
    // pattern tells the y and x roles apart.
    const uint32_t mode = kPass | (3u << 8) | 16;  // I8, point, no perspective, dither
    Reg(192, mode);
    Reg(193, 32u << 6);  // LOD 0 to 8
    const VoodooTmuState& st = State();
    std::memset(board->tmu.memory.get() + st.lod_base[0], 0x11, st.lod_base[1] - st.lod_base[0]);
    std::memset(board->tmu.memory.get() + st.lod_base[1], 0x77, st.lod_base[2] - st.lod_base[1]);
    auto expected = [](int32_t lod, int x, int y) {
        static const int32_t offsets[4] = {0, 128, 192, 64};
        return (lod + offsets[(y & 1) * 2 + (x & 1)]) >= 256 ? 0x77u : 0x11u;
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            EXPECT_EQ(VoodooRenderer::SampleTexture(st, board->tmu.memory.get(), VoodooTexCoords{}, 100, x, y) & 0xFF,
                      expected(100, x, y))
                << x << "," << y;
    EXPECT_EQ(expected(100, 1, 0), 0x11u);  // offset 128
    EXPECT_EQ(expected(100, 0, 1), 0x77u);  // offset 192

    // The same through a drawn triangle, whose level of detail comes from
    // its S and T gradients (1.3 texels a pixel).
    board->WriteDword(0x218, 150u << 11);
    board->WriteDword(0x214, 10u << 4);
    Reg(Voodoo::kFbzColorPath, (1u << 27) | 1 | (1u << 2));  // texel RGB and alpha
    Reg(Voodoo::kFbzMode, 1u << 9);
    Reg(Voodoo::kClipLeftRight, 640);
    Reg(Voodoo::kClipLowYHighY, 480);
    Reg(13, 0);
    Reg(21, static_cast<uint32_t>(1.3 * (1u << 18)));  // dSdX
    Reg(30, static_cast<uint32_t>(1.3 * (1u << 18)));  // dTdY
    const int v[6] = {0, 0, 0, 16 * 16, 16 * 16, 0};
    for (int i = 0; i < 6; ++i) Reg(2 + i, static_cast<uint32_t>(v[i]));
    Reg(Voodoo::kTriangleCmd, 0x80000000);
    const VoodooTmu& tmu = board->tmu;
    const int32_t lod = Voodoo::TriangleLod(tmu.s[1], tmu.t[1], tmu.s[2], tmu.t[2]);
    ASSERT_GT(lod, 64);
    ASSERT_LT(lod, 128);                        // so the offsets 128 and 192 land on either side of level 1
    const uint16_t grey[2] = {0x1082, 0x73AE};  // 0x11 and 0x77 in RGB565
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(board->frame_buffer[y * 640 + x], grey[expected(lod, x, y) == 0x77u]) << x << "," << y;
}

TEST_F(VoodooTextureTest, TexturedTriangleReplacesColour) {
    board->WriteDword(0x218, 150u << 11);
    board->WriteDword(0x214, 10u << 4);
    Reg(192, kPass | (10u << 8));  // RGB565, point, no perspective
    for (int t = 0; t < 8; ++t)
        for (int s = 0; s < 8; ++s) {
            uint16_t texel = static_cast<uint16_t>(((s + t) & 1) ? 0xF800 : 0x001F);
            board->tmu.memory[2 * (t * 256 + s)] = static_cast<uint8_t>(texel);
            board->tmu.memory[2 * (t * 256 + s) + 1] = static_cast<uint8_t>(texel >> 8);
        }
    Reg(Voodoo::kFbzColorPath, (1u << 27) | 1 | (1u << 2));  // texel RGB and alpha
    Reg(Voodoo::kFbzMode, 1u << 9);
    // S and T follow x and y one texel per pixel (fixed registers are 14.18).
    Reg(13, 0);
    Reg(21, 1u << 18);  // dSdX
    Reg(30, 1u << 18);  // dTdY
    const int v[6] = {0, 0, 0, 8 * 16, 8 * 16, 0};
    for (int i = 0; i < 6; ++i) Reg(2 + i, static_cast<uint32_t>(v[i]));
    Reg(Voodoo::kTriangleCmd, 0x80000000);
    EXPECT_EQ(board->frame_buffer[0], 0x001F);
    EXPECT_EQ(board->frame_buffer[1], 0xF800);
    EXPECT_EQ(board->frame_buffer[640], 0xF800);
    EXPECT_EQ(board->frame_buffer[641], 0x001F);
}

#ifdef __SSE2__
// The rasteriser locates two pixels of a perspective texture at once; each
// must get the coordinates and level of detail that locating it alone gives,
// also where W is zero or negative, the step vanishes or the dither and the
// clamp of negative W apply to one pixel of the two.
TEST(VoodooSampling, PixelPairsLocateAsSinglePixelsDo) {
    constexpr double kOne = 4294967296.0;  // 1.0 in the 32.32 parameters
    struct Case {
        const char* what;
        uint32_t mode;  // textureMode bits 0 (perspective), 3 (clamp negative W), 4 (LOD dither)
        int32_t lod_min, lod_max, lod_bias;
        double s0, t0, w0, s1, t1, w1;
        double dsdx, dtdx, dwdx, dsdy, dtdy, dwdy;
        int32_t x;
    };
    const Case cases[] = {
        {"ordinary step", 1, 0, 2048, 0, 3.5 * kOne, 7.25 * kOne, kOne, 3.9 * kOne, 7.25 * kOne, 1.01 * kOne,
         0.4 * kOne, 0, 0.01 * kOne, 0, 0.4 * kOne, 0, 10},
        {"dither, odd x", 1 | 16, 0, 2048, 64, 100 * kOne, 5 * kOne, 2 * kOne, 103 * kOne, 5 * kOne, 2.1 * kOne,
         3 * kOne, 0.5 * kOne, 0.1 * kOne, 0.2 * kOne, 2 * kOne, 0.05 * kOne, 7},
        {"clamp of the second pixel's negative W", 1 | 8, 0, 2048, 0, 50 * kOne, 60 * kOne, 0.5 * kOne, 51 * kOne,
         60 * kOne, -0.25 * kOne, kOne, 0, -0.75 * kOne, 0, kOne, 0, 2},
        {"negative W unclamped", 1, 0, 2048, 0, 50 * kOne, 60 * kOne, -0.5 * kOne, 51 * kOne, 60 * kOne, -0.6 * kOne,
         kOne, 0, -0.1 * kOne, 0, kOne, 0, 4},
        {"W zero in the first pixel", 1, 128, 1024, 0, 0, 2 * kOne, 0, kOne, 2 * kOne, kOne, kOne, 0, kOne, 0, kOne, 0,
         0},
        {"no step: the largest level allowed", 1, 256, 1024, 0, 0, 0, kOne, 0, 0, kOne, 0, 0, 0, 0, 0, 0, 0},
        {"coordinates out of range", 1, 0, 2048, 0, 9e18, -9e18, 1.0, -9e18, 9e18, 2.0, kOne, kOne, 0.5, kOne, kOne,
         0.5, 12},
        {"one level only", 1, 512, 512, 0, 3 * kOne, 4 * kOne, kOne, 3.4 * kOne, 4 * kOne, kOne, 0.4 * kOne, 0, 0, 0,
         0.4 * kOne, 0, 6},
        {"minimum above maximum", 1, 1024, 256, -128, 3 * kOne, 4 * kOne, kOne, 9 * kOne, 4 * kOne, kOne, 6 * kOne, 0,
         0, 0, 6 * kOne, 0, 3},
    };
    for (const Case& c : cases) {
        VoodooTmuState ts;
        ts.textureMode = c.mode;
        ts.lod_min = c.lod_min;
        ts.lod_max = c.lod_max;
        ts.lod_bias = c.lod_bias;
        VoodooTexCoords g;
        g.dsdx = c.dsdx;
        g.dtdx = c.dtdx;
        g.dwdx = c.dwdx;
        g.dsdy = c.dsdy;
        g.dtdy = c.dtdy;
        g.dwdy = c.dwdy;
        voodoo_sampling::TexelPosition pair[2];
        voodoo_sampling::LocatePair(ts, g, _mm_set_pd(c.s1, c.s0), _mm_set_pd(c.t1, c.t0), _mm_set_pd(c.w1, c.w0), 300,
                                    c.x, 5, pair);
        for (int i = 0; i < 2; ++i) {
            VoodooTexCoords one = g;
            one.s = i ? c.s1 : c.s0;
            one.t = i ? c.t1 : c.t0;
            one.w = i ? c.w1 : c.w0;
            const voodoo_sampling::TexelPosition alone = voodoo_sampling::Locate(ts, one, 300, c.x + i, 5);
            EXPECT_EQ(pair[i].s, alone.s) << c.what << ", pixel " << i;
            EXPECT_EQ(pair[i].t, alone.t) << c.what << ", pixel " << i;
            EXPECT_EQ(pair[i].lod, alone.lod) << c.what << ", pixel " << i;
        }
    }
}
#endif

}  // namespace
