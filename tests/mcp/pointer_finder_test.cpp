// Finding the guest's mouse pointer from frames around a small move, and
// finding it again by its image, on drawn frames.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/mcp_pointer.h"

namespace {

constexpr int32_t kW = 320, kH = 200;
constexpr uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;

// An 11 x 16 arrow: a black-edged white triangle over a stem.
bool ArrowPixel(int32_t c, int32_t r, uint32_t& colour) {
    bool in = false, edge = false;
    if (r < 12) {
        in = c <= r && c < 11;
        edge = c == 0 || c == r || r == 11;
    } else {
        in = c >= 4 && c <= 7;
        edge = c == 4 || c == 7 || r == 15;
    }
    colour = edge ? kBlack : kWhite;
    return in;
}

// A noisy background whose channels stay within 0x01..0x7F: never black or
// white, never the inverse of another background pixel, and shifted copies
// of it do not line up, so only the pointer matches itself.
struct Frame {
    std::vector<uint32_t> px;
    Frame() : px(static_cast<size_t>(kW) * kH) {
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x) {
                uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
                v ^= v >> 13;
                v *= 0x5BD1E995u;
                v ^= v >> 15;
                px[y * kW + x] = (v & 0x7F7F7F) | 0x010101;
            }
    }
    Frame& Arrow(int32_t x, int32_t y) {
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t c = 0; c < 11; ++c) {
                uint32_t colour;
                if (ArrowPixel(c, r, colour) && x + c < kW && y + r < kH) px[(y + r) * kW + x + c] = colour;
            }
        return *this;
    }
    // The arrow's shape in colours that differ from pixel to pixel, as in a
    // shaded sprite: every pixel of it can be followed when it moves.
    Frame& ShadedArrow(int32_t x, int32_t y) {
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t c = 0; c < 11; ++c) {
                uint32_t colour;
                if (ArrowPixel(c, r, colour)) px[(y + r) * kW + x + c] = 0x800000 | (r << 8) | (c << 4);
            }
        return *this;
    }
    // A pointer drawn by inverting what is under it: its old and new
    // places share no colours, so only the split into two groups finds it.
    Frame& XorArrow(int32_t x, int32_t y) {
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t c = 0; c < 11; ++c) {
                uint32_t colour;
                if (ArrowPixel(c, r, colour)) px[(y + r) * kW + x + c] ^= 0xFFFFFF;
            }
        return *this;
    }
    Frame& Bar(int32_t x, int32_t y, int32_t w, int32_t h) {
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c) px[(y + r) * kW + x + c] = kWhite;
        return *this;
    }
    const uint32_t* data() const { return px.data(); }
};

PointerMeasureResult Measure(const Frame& before, const Frame& out, int32_t dx, int32_t dy, PointerEstimate& e) {
    return mcp_find_mouse_pointer(before.data(), out.data(), before.data(), kW, kH, dx, dy, e);
}

TEST(PointerFinder, MeasuresAnArrowNudgedOutAndBack) {
    PointerEstimate e;
    // 32 counts at half a pixel a count: 16 pixels each way.
    const PointerMeasureResult r = Measure(Frame().Arrow(100, 60), Frame().Arrow(116, 76), 32, 32, e);
    ASSERT_TRUE(r.found) << r.reason;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(e.known);
    EXPECT_EQ(e.x, 100);
    EXPECT_EQ(e.y, 60);
    EXPECT_EQ(e.width, 11);
    EXPECT_EQ(e.height, 16);
    EXPECT_EQ(e.screen_width, kW);
    EXPECT_DOUBLE_EQ(e.pixels_per_count_x, 0.5);
    EXPECT_DOUBLE_EQ(e.pixels_per_count_y, 0.5);
    // The stored image is the arrow as it stood before the nudge.
    int32_t mask_pixels = 0;
    for (int32_t r2 = 0; r2 < 16; ++r2)
        for (int32_t c = 0; c < 11; ++c) {
            uint32_t colour;
            const bool in = ArrowPixel(c, r2, colour);
            ASSERT_EQ(e.mask[r2 * 11 + c], in ? 1 : 0) << c << "," << r2;
            if (in) {
                EXPECT_EQ(e.image[r2 * 11 + c], colour);
            }
            mask_pixels += in;
        }
    EXPECT_GT(mask_pixels, 60);
}

TEST(PointerFinder, MeasuresAnInvertingPointerThroughTheSplit) {
    PointerEstimate e;
    // Nudged left and up this time.
    const PointerMeasureResult r = Measure(Frame().XorArrow(150, 90), Frame().XorArrow(134, 74), -32, -32, e);
    ASSERT_TRUE(r.found) << r.reason;
    EXPECT_EQ(e.x, 150);
    EXPECT_EQ(e.y, 90);
    EXPECT_EQ(e.width, 11);
    EXPECT_EQ(e.height, 16);
    EXPECT_DOUBLE_EQ(e.pixels_per_count_x, 0.5);
    EXPECT_DOUBLE_EQ(e.pixels_per_count_y, 0.5);
}

TEST(PointerFinder, RefusesWhatIsNoPointer) {
    struct Case {
        const char* what;
        Frame before, out;
        int32_t dx, dy;
        int32_t status;
        std::string reason;
    } cases[] = {
        {"still screen", Frame().Arrow(100, 60), Frame().Arrow(100, 60), 32, 32, 1,
         "nothing on screen moved and came back"},
        {"a scroll", Frame(), Frame().Bar(0, 0, 200, 90), 32, 32, 1, "18000 pixels changed, too many for a pointer"},
        {"moved 4 pixels", Frame().ShadedArrow(100, 60), Frame().ShadedArrow(104, 64), 32, 32, 2,
         "the 11x16 at 100,60 pointer moved less than its size"},
        {"a thin bar", Frame().Bar(50, 50, 20, 2), Frame().Bar(50, 55, 20, 2), 32, 32, 3,
         "only a 20x2 at 50,50 box moved, too small for a pointer"},
        {"a big block", Frame().Bar(50, 50, 60, 20), Frame().Bar(50, 80, 60, 20), 32, 32, 3,
         "a 60x20 at 50,50 box moved, too big for a pointer"},
        {"far too few pixels a count", Frame().Arrow(100, 60), Frame().Arrow(116, 76), 2000, 2000, 3,
         "the 11x16 at 100,60 box moved 16,16 pixels for 2000,2000 counts, out of range for a pointer"},
        // At the right edge the x move is lost and y moved too little for its counts.
        {"stuck at the edge", Frame().Arrow(kW - 11, 60), Frame().Arrow(kW - 11, 76), 32, 4096, 3,
         "the 11x16 at 309,60 pointer stopped at the screen edge"},
    };
    for (Case& c : cases) {
        PointerEstimate e;
        const PointerMeasureResult r = Measure(c.before, c.out, c.dx, c.dy, e);
        EXPECT_FALSE(r.found) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.reason, c.reason) << c.what;
        EXPECT_FALSE(e.known) << c.what;
    }
}

TEST(PointerFinder, AnAxisAtTheEdgeTakesItsScaleFromTheOtherOrKeepsTheOld) {
    // At the right edge the pointer moves only down; x takes y's ratio.
    PointerEstimate fresh;
    const Frame before = Frame().Arrow(kW - 11, 60), out = Frame().Arrow(kW - 11, 76);
    ASSERT_TRUE(Measure(before, out, 32, 32, fresh).found);
    EXPECT_DOUBLE_EQ(fresh.pixels_per_count_x, 0.5);
    EXPECT_DOUBLE_EQ(fresh.pixels_per_count_y, 0.5);
    // A known estimate keeps the scale it had for the axis that said nothing.
    PointerEstimate known = fresh;
    known.pixels_per_count_x = 0.25;
    ASSERT_TRUE(Measure(before, out, 32, 32, known).found);
    EXPECT_DOUBLE_EQ(known.pixels_per_count_x, 0.25);
    EXPECT_DOUBLE_EQ(known.pixels_per_count_y, 0.5);
}

PointerEstimate MeasuredArrow() {
    PointerEstimate e;
    EXPECT_TRUE(Measure(Frame().Arrow(100, 60), Frame().Arrow(116, 76), 32, 32, e).found);
    return e;
}

TEST(PointerFinder, TemplateFindsTheMovedArrowAndRefinesTheScale) {
    PointerEstimate e = MeasuredArrow();
    e.pixels_per_count_x = e.pixels_per_count_y = 0.4;  // a poor first guess
    // 40 counts right at 0.5 moved it 20 pixels; 40 up moved it 20 up.
    EXPECT_TRUE(mcp_find_pointer_template(e, Frame().Arrow(120, 40).data(), kW, kH, 100, 60, 40, -40));
    EXPECT_EQ(e.x, 120);
    EXPECT_EQ(e.y, 40);
    EXPECT_FALSE(e.estimated);
    EXPECT_DOUBLE_EQ(e.pixels_per_count_x, 0.5);
    EXPECT_DOUBLE_EQ(e.pixels_per_count_y, 0.5);
    // A short move says too little about the scale to change it.
    e.pixels_per_count_x = 0.4;
    EXPECT_TRUE(mcp_find_pointer_template(e, Frame().Arrow(125, 40).data(), kW, kH, 120, 40, 10, 0));
    EXPECT_EQ(e.x, 125);
    EXPECT_DOUBLE_EQ(e.pixels_per_count_x, 0.4);
}

TEST(PointerFinder, TemplateRefusesTwoArrowsNoArrowAndAnotherScreen) {
    PointerEstimate e = MeasuredArrow();
    const PointerEstimate kept = e;
    EXPECT_FALSE(mcp_find_pointer_template(e, Frame().Arrow(30, 30).Arrow(200, 100).data(), kW, kH, 100, 60, 0, 0));
    EXPECT_FALSE(mcp_find_pointer_template(e, Frame().data(), kW, kH, 100, 60, 0, 0));
    std::vector<uint32_t> wide(static_cast<size_t>(kW + 8) * kH, 0);
    EXPECT_FALSE(mcp_find_pointer_template(e, wide.data(), kW + 8, kH, 100, 60, 0, 0));
    EXPECT_EQ(e.x, kept.x);
    EXPECT_EQ(e.y, kept.y);
}

TEST(PointerFinder, DeadReckoningStaysOnTheScreenAndVisibilityFollowsTheFrame) {
    PointerEstimate e = MeasuredArrow();
    mcp_move_pointer_estimate(e, 21, -21);  // 10.5 rounds up, -10.5 rounds up too
    EXPECT_EQ(e.x, 111);
    EXPECT_EQ(e.y, 50);
    EXPECT_TRUE(e.estimated);
    mcp_move_pointer_estimate(e, 4096, -4096);
    EXPECT_EQ(e.x, kW - 1);
    EXPECT_EQ(e.y, 0);

    PointerEstimate v = MeasuredArrow();
    int32_t compared = 0, matching = 0;
    mcp_pointer_visibility(v, Frame().Arrow(100, 60).data(), compared, matching);
    EXPECT_GT(compared, 0);
    EXPECT_EQ(matching, compared);
    mcp_pointer_visibility(v, Frame().data(), compared, matching);
    EXPECT_EQ(matching, 0);
}

}  // namespace
