// The Voodoo's drawing: triangle set-up and spans, the pixel stages, the
// fast fill and the linear-frame-buffer writes, driven through the board's
// registers as a guest would.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <random>
#include <utility>

#include "bus/machine_scheduler.h"
#include "video/voodoo.h"

namespace {

constexpr uint32_t kLfb = 0x400000;
constexpr uint32_t kStride = 640;

class VoodooRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        board = std::make_unique<Voodoo>();
        board->Attach(nullptr, &scheduler, nullptr);
        board->enabled = true;
        board->Reset();
        board->WritePciConfig(0, 0x40, 3);
        board->WriteDword(0x218, 150u << 11);  // fbiInit2: 307,200-pixel buffers
        board->WriteDword(0x214, 10u << 4);    // fbiInit1: 640-pixel rows
    }
    // Every write executes at once: the board is always idle at the write.
    void Reg(int r, uint32_t v) {
        scheduler.now = board->busy_until + 1;
        board->WriteDword(static_cast<uint32_t>(r) * 4, v);
    }
    void Lfb(uint32_t offset, uint32_t v) {
        scheduler.now = board->busy_until + 1;
        board->WriteDword(kLfb + offset, v);
    }
    void LfbWord(uint32_t offset, uint16_t v) {
        scheduler.now = board->busy_until + 1;
        board->WriteWord(kLfb + offset, v);
    }
    uint16_t Pixel(int buffer, int x, int y) const { return board->frame_buffer[buffer * 307200 + y * kStride + x]; }
    uint16_t Aux(int x, int y) const { return Pixel(2, x, y); }
    // Vertices in whole pixels (12.4 with the fraction 0).
    void Vertices(int ax, int ay, int bx, int by, int cx, int cy) {
        const int v[6] = {ax, ay, bx, by, cx, cy};
        for (int i = 0; i < 6; ++i) Reg(2 + i, static_cast<uint32_t>(v[i] * 16));
    }
    int CountPixels(int buffer, uint16_t value, int w, int h) const {
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) n += Pixel(buffer, x, y) == value;
        return n;
    }

    MachineScheduler scheduler;
    std::unique_ptr<Voodoo> board;
};

TEST_F(VoodooRenderTest, SmallTriangleCoversSixPixelsAndCostsTwentyTwoCycles) {
    Reg(Voodoo::kFbzColorPath, 2);     // other RGB = color1, no combine
    Reg(Voodoo::kFbzMode, 1u << 9);    // RGB writes to the front buffer
    Reg(Voodoo::kColor1, 0x00FF0000);  // red
    Reg(Voodoo::kStipple, 0x80000001);
    Vertices(0, 0, 0, 4, 4, 0);
    // Bit 31 clear: this orientation is culled for 7 cycles.
    uint64_t before = board->busy_until;
    uint32_t frac = board->busy_fraction;
    scheduler.now = board->busy_until + 1;
    board->busy_until = scheduler.now;
    board->WriteDword(Voodoo::kTriangleCmd * 4, 0);
    EXPECT_EQ(CountPixels(0, 0xF800, 8, 8), 0);
    uint64_t cost7 = (static_cast<uint64_t>(board->busy_until - scheduler.now) << 32) + board->busy_fraction;
    (void)before;
    (void)frac;
    // Bit 31 set: drawn, six pixels, 22 cycles, stipple rotated by 6.
    scheduler.now = board->busy_until + 1;
    board->busy_until = scheduler.now;
    board->busy_fraction = 0;
    board->WriteDword(Voodoo::kTriangleCmd * 4, 0x80000000);
    uint64_t cost22 = (static_cast<uint64_t>(board->busy_until - scheduler.now) << 32) + board->busy_fraction;
    EXPECT_EQ(CountPixels(0, 0xF800, 8, 8), 6);
    EXPECT_EQ(Pixel(0, 2, 0), 0xF800);
    EXPECT_EQ(Pixel(0, 3, 0), 0);
    EXPECT_EQ(Pixel(0, 0, 2), 0xF800);
    EXPECT_EQ(Pixel(0, 0, 3), 0);
    EXPECT_EQ(board->stats.pixels_in, 6u);
    EXPECT_EQ(board->stats.pixels_out, 6u);
    EXPECT_EQ(board->regs[Voodoo::kStipple], std::rotl(0x80000001u, 6));
    // One cycle of the write itself plus the command's cost, in 32.32 ticks.
    EXPECT_EQ(cost22, 23 * board->clock_ticks);
    EXPECT_GE(cost7 + board->clock_ticks, 8 * board->clock_ticks - 1);
}

TEST_F(VoodooRenderTest, OutOfRangeZWrapsBeforeTheDepthBias) {
    // Z's integer part 0x12345 keeps its low 16 bits; the bias of +1 then
    // gives 0x2346, not the clamp to 0xFFFF of the unwrapped value. 0x10000
    // itself stores 0xFFFF, and a bias past the top clamps.
    struct Case {
        uint32_t z, bias, depth;
    } const cases[] = {{0x12345, 1, 0x2346}, {0x12345, 0, 0x2345}, {0x10000, 0, 0xFFFF}, {0xFFFF, 5, 0xFFFF}};
    for (const Case& c : cases) {
        Reg(Voodoo::kFbzColorPath, 2);
        Reg(Voodoo::kZaColor, c.bias);
        Reg(Voodoo::kFbzMode, (1u << 10) | (c.bias ? 1u << 16 : 0));  // depth to the aux buffer
        Reg(11, c.z << 12);                                           // startZ
        Vertices(0, 0, 0, 4, 4, 0);
        Reg(Voodoo::kTriangleCmd, 0x80000000);
        EXPECT_EQ(Aux(0, 0), c.depth) << std::hex << c.z << " + " << c.bias;
    }
}

TEST_F(VoodooRenderTest, SpanWalkEdges) {
    VoodooSpan spans[8];
    uint64_t pixels = 0;
    // A top vertex on a line centre covers that line; a bottom one does not.
    int n = VoodooRenderer::WalkTriangle(8, 8, 8 + 64, 8, 8, 8 + 32, spans, &pixels);
    ASSERT_GE(n, 1);
    EXPECT_EQ(spans[0].y, 0);
    EXPECT_EQ(spans[n - 1].y, 1);
    // Flat-bottom triangle: the apex line is empty, the bottom line not covered.
    n = VoodooRenderer::WalkTriangle(8, 8, 8 + 64, 8 + 64, 8 - 64, 8 + 64, spans, &pixels);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(spans[0].y, 1);
    EXPECT_EQ(spans[2].y, 3);
    EXPECT_EQ(spans[2].x_start, -3);  // a centre on the left edge is in, on the right edge out
    EXPECT_EQ(spans[2].x_end, 3);
    // Degenerate: no spans, no pixels.
    EXPECT_EQ(VoodooRenderer::WalkTriangle(0, 16, 64, 16, 32, 16, spans, &pixels), 0);
    EXPECT_EQ(pixels, 0u);
}

// The walk steps each edge from line to line; every span must still be where
// one division per line and edge puts it: lines whose centre is in
// [top, bottom), from the left edge's ceil(x - 1/2) to the right edge's.
TEST(VoodooSpanWalk, SteppedEdgesEqualDividingEveryLine) {
    auto ceil_div = [](int64_t a, int64_t b) { return a / b + ((a % b) > 0 ? 1 : 0); };
    auto edge_x = [&](int64_t yc, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        return ceil_div((x0 - 8) * (y1 - y0) + (x1 - x0) * (yc - y0), 16 * (y1 - y0));
    };
    std::mt19937 rng(40);
    static VoodooSpan spans[VoodooRenderer::kMaxSpans];
    for (int n = 0; n < 20000; ++n) {
        // Small and mid-sized triangles, then ones over the whole 12.4 range.
        const int32_t reach = n % 4 == 3 ? 32767 : (n % 2 ? 2000 : 200);
        int32_t v[6];
        for (int32_t& c : v) c = static_cast<int32_t>(rng() % (2 * reach + 1)) - reach;
        if (n % 7 == 0) v[5] = v[3];  // a flat edge
        uint64_t pixels = 0, counted = 0;
        const int count = VoodooRenderer::WalkTriangle(v[0], v[1], v[2], v[3], v[4], v[5], spans, &pixels);
        ASSERT_EQ(VoodooRenderer::WalkTriangle(v[0], v[1], v[2], v[3], v[4], v[5], nullptr, &counted), count);
        ASSERT_EQ(counted, pixels);

        std::array<std::pair<int64_t, int64_t>, 3> p = {{{v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}}};
        std::stable_sort(p.begin(), p.end(), [](auto& a, auto& b) { return a.second < b.second; });
        const auto [tx, ty] = p[0];
        const auto [mx, my] = p[1];
        const auto [bx, by] = p[2];
        int expected = 0;
        uint64_t expected_pixels = 0;
        for (int64_t line = ceil_div(ty - 8, 16); by > ty && 16 * line + 8 < by; ++line) {
            const int64_t yc = 16 * line + 8;
            const int64_t a = edge_x(yc, tx, ty, bx, by);
            const int64_t b = yc < my ? edge_x(yc, tx, ty, mx, my) : edge_x(yc, mx, my, bx, by);
            if (std::min(a, b) >= std::max(a, b)) continue;
            ASSERT_LT(expected, count) << "triangle " << n;
            const VoodooSpan& s = spans[expected++];
            ASSERT_EQ(s.y, line) << "triangle " << n;
            ASSERT_EQ(s.x_start, std::min(a, b)) << "triangle " << n << " line " << line;
            ASSERT_EQ(s.x_end, std::max(a, b)) << "triangle " << n << " line " << line;
            expected_pixels += static_cast<uint64_t>(std::max(a, b) - std::min(a, b));
        }
        ASSERT_EQ(count, expected) << "triangle " << n;
        ASSERT_EQ(pixels, expected_pixels) << "triangle " << n;
    }
}

TEST_F(VoodooRenderTest, CullingAndSubPixelAdjustment) {
    Reg(Voodoo::kFbzColorPath, (1u << 26) | 2);
    Reg(Voodoo::kFbzMode, 1u << 9);
    Reg(8, 0x1000);  // startR 1.0
    Reg(16, 0x100);  // dRdX
    Reg(24, 0x200);  // dRdY
    Vertices(0, 0, 0, 4, 4, 0);
    Reg(Voodoo::kTriangleCmd, 0x80000000);
    // At (0, 0) the start moves by (dY*8 + dX*8) >> 4 to the pixel centre.
    EXPECT_EQ(board->params[0][0], 0x1000 + ((0x200 * 8 + 0x100 * 8) >> 4));
    Reg(Voodoo::kTriangleCmd, 0x80000000);  // applied again
    EXPECT_EQ(board->params[0][0], 0x1000 + 2 * ((0x200 * 8 + 0x100 * 8) >> 4));
    // A vertex on the pixel centre leaves the starts alone.
    Reg(8, 0x1000);
    Reg(2, 8);
    Reg(3, 8);
    Reg(Voodoo::kTriangleCmd, 0x80000000);
    EXPECT_EQ(board->params[0][0], 0x1000);
}

TEST_F(VoodooRenderTest, LevelOfDetailBase) {
    EXPECT_EQ(Voodoo::TriangleLod(int64_t{1} << 32, 0, 0, 0), 0);
    EXPECT_EQ(Voodoo::TriangleLod(int64_t{1} << 33, 0, 0, 0), 256);
    EXPECT_EQ(Voodoo::TriangleLod(0, 0, int64_t{1} << 34, 0), 512);
}

TEST_F(VoodooRenderTest, FastFillDithersEveryFourPixelsAndFillsDepth) {
    Reg(Voodoo::kClipLeftRight, 16);
    Reg(Voodoo::kClipLowYHighY, 4);
    Reg(Voodoo::kColor1, 0x00808080);
    Reg(Voodoo::kZaColor, 0x1234);
    Reg(Voodoo::kFbzMode, (1u << 9) | (1u << 10) | (1u << 8));
    Reg(Voodoo::kFastfillCmd, 0);
    for (int y = 0; y < 4; ++y) {
        for (int x = 4; x < 16; ++x) EXPECT_EQ(Pixel(0, x, y), Pixel(0, x - 4, y)) << x << "," << y;
        EXPECT_EQ(Aux(3, y), 0x1234);
    }
    EXPECT_NE(Pixel(0, 0, 0), Pixel(0, 1, 0));  // the pattern varies within the four
    EXPECT_EQ(Pixel(0, 16, 0), 0);
    EXPECT_EQ(board->stats.pixels_out, 64u);
    // Without dithering every pixel is equal; an empty rectangle writes nothing.
    Reg(Voodoo::kFbzMode, 1u << 9);
    Reg(Voodoo::kFastfillCmd, 0);
    EXPECT_EQ(CountPixels(0, Pixel(0, 0, 0), 16, 4), 64);
    Reg(Voodoo::kClipLowYHighY, (4u << 16) | 4u);
    Reg(Voodoo::kColor1, 0);
    Reg(Voodoo::kFastfillCmd, 0);
    EXPECT_NE(Pixel(0, 0, 0), 0);
}

// The fill stores whole blocks of pixels between a scalar head and tail:
// every pair of edges, aligned or not, gives each pixel the colour of the
// same x in a full-width fill and leaves the pixels outside untouched.
TEST_F(VoodooRenderTest, FastFillEdgesAtEveryAlignment) {
    Reg(Voodoo::kColor1, 0x00407FC0);
    Reg(Voodoo::kZaColor, 0xBEEF);
    Reg(Voodoo::kFbzMode, (1u << 9) | (1u << 10) | (1u << 8));
    Reg(Voodoo::kClipLeftRight, 640);
    Reg(Voodoo::kClipLowYHighY, 4);
    Reg(Voodoo::kFastfillCmd, 0);
    std::array<std::array<uint16_t, 80>, 4> full;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 80; ++x) full[y][x] = Pixel(0, x, y);
    const std::pair<int, int> edges[] = {{0, 80}, {1, 2}, {3, 4}, {1, 79}, {2, 43}, {5, 13}, {7, 41}, {4, 36}, {6, 6}};
    for (auto [left, right] : edges) {
        std::fill_n(board->frame_buffer.get(), 3 * 307200, uint16_t{0x5555});
        Reg(Voodoo::kClipLeftRight, (static_cast<uint32_t>(left) << 16) | static_cast<uint32_t>(right));
        Reg(Voodoo::kFastfillCmd, 0);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 80; ++x) {
                const bool inside = x >= left && x < right;
                ASSERT_EQ(Pixel(0, x, y), inside ? full[y][x] : 0x5555)
                    << left << "-" << right << " at " << x << "," << y;
                ASSERT_EQ(Aux(x, y), inside ? 0xBEEF : 0x5555) << left << "-" << right << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(VoodooRenderTest, LinearFrameBufferFormats) {
    struct Case {
        uint32_t lfb_mode;
        uint32_t data;
        uint16_t low, high;
    } cases[] = {
        {0, 0xF800001F, 0x001F, 0xF800},               // format 0: blue low, red high
        {1u << 9, 0xF800001F, 0xF800, 0x001F},         // red and blue exchanged
        {1 | (1u << 10), 0x00010001, 0x0000, 0x0000},  // format 1 alt: bit 0 is not colour
        {1, 0x00000001, 0x0001, 0x0000},               // format 1: blue 0x08 -> 565 blue 1
        {1u << 11, 0xF800001F, 0xF800, 0x001F},        // halves exchanged
    };
    Reg(Voodoo::kFbzMode, 1u << 9);
    for (const Case& c : cases) {
        Reg(Voodoo::kLfbMode, c.lfb_mode);
        Lfb((5u << 11) | (2u << 2), c.data);  // y 5, x 4 and 5
        EXPECT_EQ(Pixel(0, 4, 5), c.low) << std::hex << c.lfb_mode;
        EXPECT_EQ(Pixel(0, 5, 5), c.high) << std::hex << c.lfb_mode;
    }
    // Format 15 writes depth only.
    Reg(Voodoo::kFbzMode, (1u << 9) | (1u << 10));
    Reg(Voodoo::kLfbMode, 15);
    Lfb((6u << 11), 0xBBBBAAAA);
    EXPECT_EQ(Aux(0, 6), 0xAAAA);
    EXPECT_EQ(Aux(1, 6), 0xBBBB);
    EXPECT_EQ(Pixel(0, 0, 6), 0);
    // Format 12 through 16-bit writes: the low half is colour, the high half depth.
    Reg(Voodoo::kLfbMode, 12);
    LfbWord((7u << 12) | (3u << 2), 0xFFFF);
    EXPECT_EQ(Pixel(0, 3, 7), 0xFFFF);
    EXPECT_EQ(Aux(3, 7), 0);
    LfbWord((7u << 12) | (3u << 2) | 2, 0x4321);
    EXPECT_EQ(Aux(3, 7), 0x4321);
    // Write buffer 2 writes nothing; the back buffer takes writes with buffer 1.
    Reg(Voodoo::kLfbMode, (2u << 4));
    Lfb(8u << 11, 0xFFFFFFFF);
    EXPECT_EQ(Pixel(0, 0, 8), 0);
    Reg(Voodoo::kLfbMode, (1u << 4));
    Lfb(8u << 11, 0xFFFFFFFF);
    EXPECT_EQ(Pixel(1, 0, 8), 0xFFFF);
}

TEST_F(VoodooRenderTest, PipelineWritesClipAndTestDepth) {
    Reg(Voodoo::kLfbMode, (1u << 8) | 12);  // through the pipeline, colour plus depth
    Reg(Voodoo::kClipLeftRight, 8);
    Reg(Voodoo::kClipLowYHighY, 8);
    Reg(Voodoo::kStipple, 0x12345678);
    // Clipping on and x outside: counted in, not written, stipple unchanged.
    Reg(Voodoo::kFbzMode, (1u << 9) | 1);
    Lfb((2u << 12) | (20u << 2), 0x0100FFFF);
    EXPECT_EQ(Pixel(0, 20, 2), 0);
    EXPECT_EQ(board->stats.pixels_in, 1u);
    EXPECT_EQ(board->stats.pixels_out, 0u);
    EXPECT_EQ(board->regs[Voodoo::kStipple], 0x12345678u);
    // Depth test "less than": a nearer pixel replaces, a farther one fails.
    Reg(Voodoo::kFbzMode, (1u << 9) | (1u << 10) | (1u << 4) | (1u << 5));
    board->frame_buffer[2 * 307200 + 2 * kStride + 3] = 0x8000;
    Lfb((2u << 12) | (3u << 2), 0x4000F800);
    EXPECT_EQ(Pixel(0, 3, 2), 0xF800);
    EXPECT_EQ(Aux(3, 2), 0x4000);
    Lfb((2u << 12) | (3u << 2), 0x6000001F);
    EXPECT_EQ(Pixel(0, 3, 2), 0xF800);
    EXPECT_EQ(board->stats.zfunc_fail, 1u);
}

// The depth and alpha functions, each against a smaller, an equal and a
// larger reference: never, <, ==, <=, >, !=, >=, always.
TEST(VoodooPixelStages, CompareFunctionTable) {
    const bool expected[8][3] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, false},
                                 {false, false, true},  {true, false, true},  {false, true, true},  {true, true, true}};
    for (uint32_t f = 0; f < 8; ++f) {
        // value below, equal to and above the reference, at both ends of the range
        EXPECT_EQ(VoodooRenderer::CompareFunction(f, 0x1233, 0x1234), expected[f][0]) << f;
        EXPECT_EQ(VoodooRenderer::CompareFunction(f, 0xFFFF, 0xFFFF), expected[f][1]) << f;
        EXPECT_EQ(VoodooRenderer::CompareFunction(f, 1, 0), expected[f][2]) << f;
        // only the low three bits select the function
        EXPECT_EQ(VoodooRenderer::CompareFunction(f | 8, 0, 0), expected[f][1]) << f;
    }
}

TEST_F(VoodooRenderTest, PixelStageFormulas) {
    // The W float.
    EXPECT_EQ(VoodooRenderer::ComputeWFloat(0x1'0000'0000ull), 0u);
    EXPECT_EQ(VoodooRenderer::ComputeWFloat(0xFFFF), 0xFFFFu);
    EXPECT_EQ(VoodooRenderer::ComputeWFloat(0x10000), 0x10000u);
    EXPECT_EQ(VoodooRenderer::ComputeWFloat(0x1000F), 0x10000u);
    EXPECT_LT(VoodooRenderer::ComputeWFloat(0x80000000u), VoodooRenderer::ComputeWFloat(0x20000));

    VoodooRenderer& r = *board->renderer;
    VoodooRenderState rs;
    // No combine: the other colour and alpha pass even with local selects set.
    rs.fbzColorPath = 2 | (2u << 2) | (1u << 4) | (1u << 5);
    rs.color1 = 0x80112233;
    uint32_t out = 0;
    r.ApplyRenderState(rs, nullptr);
    ASSERT_TRUE(r.CombineColor(rs, 0, 0, 0, &out));
    EXPECT_EQ(out, 0x80112233u);
    // cc_mselect 5 acts as zero: with reverse blend clear the factor is 256.
    rs.fbzColorPath = 2 | (2u << 2) | (5u << 10) | (1u << 17);
    r.ApplyRenderState(rs, nullptr);
    ASSERT_TRUE(r.CombineColor(rs, 0, 0, 0, &out));
    EXPECT_EQ(out & 0xFFFFFF, 0x112233u);
    // Chroma key compares the other RGB, not alpha.
    rs.fbzMode = 2;
    rs.chromaKey = 0xFF112233;
    r.ApplyRenderState(rs, nullptr);
    uint32_t fails = board->stats.chroma_fail;
    EXPECT_FALSE(r.CombineColor(rs, 0, 0, 0, &out));
    EXPECT_EQ(board->stats.chroma_fail, fails + 1);

    // Table fog at the W float 0x10000 reads the last entry, never past it.
    VoodooRenderState fog;
    fog.fogMode = 1;
    fog.fogColor = 0x00FFFFFF;
    fog.fog_blend[63] = 255;
    EXPECT_EQ(VoodooRenderer::ApplyFog(fog, 0xFF000000, 0x10000, 0, 0) & 0xFFFFFF, 0xFFFFFFu);
    // Constant fog with bit 2 is exactly the fog colour.
    fog.fogMode = 1 | 4 | 32;
    fog.fogColor = 0x00123456;
    EXPECT_EQ(VoodooRenderer::ApplyFog(fog, 0xFFABCDEF, 0, 0, 0), 0xFF123456u);

    // Dithering: mode 1 maps 255 to the top and 0 to 0 at every position.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(r.DitherPixel(1u << 8, x, y, 0xFFFFFFFF), 0xFFFF);
            EXPECT_EQ(r.DitherPixel(1u << 8, x, y, 0), 0);
        }
    // Source factor 15 against a destination alpha of 255 is at most 2.
    VoodooRenderState blend;
    blend.alphaMode = (15u << 8);
    EXPECT_EQ(r.AlphaBlend(blend, 0xFFFFFFFF, 0, 0, 0, 0, 0) & 0xFF, (255u * 2) >> 8);
}

}  // namespace
