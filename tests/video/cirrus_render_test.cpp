// Scan-out of the Cirrus extended modes: the eight packed pixel formats, the
// extended addressing (pitch and start address bits in CR1B) and the
// hardware cursor.
#include "cirrus_test_util.h"
#include "common/cirrus_modes.h"

namespace {

uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t Rgb555(uint32_t v) {
    return 0xFF000000u | (Widen5((v >> 10) & 31) << 16) | (Widen5((v >> 5) & 31) << 8) | Widen5(v & 31);
}
uint32_t Rgb565(uint32_t v) {
    const uint32_t g = (v >> 5) & 63;
    return 0xFF000000u | (Widen5(v >> 11) << 16) | (((g << 2) | (g >> 4)) << 8) | Widen5(v & 31);
}

class CirrusRenderTest : public CirrusTest {
protected:
    void SetMode(const CirrusTiming& t, uint8_t hidden_dac, uint32_t pitch) {
        SetCirrusMode([this](uint16_t p, uint8_t v) { Out(p, v); }, [this](uint16_t p) { return In(p); }, t, hidden_dac,
                      pitch);
    }
    void Put(uint32_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) card->vram[at++] = b;
    }
};

TEST_F(CirrusRenderTest, PackedPixelFormats) {
    struct Probe {
        uint32_t at;  // VRAM byte of the pixel
        std::vector<uint8_t> bytes;
        uint32_t x, y;
        uint32_t argb;
    };
    struct Case {
        const char* name;
        uint8_t hidden_dac;
        uint32_t pixel_format_bytes;
        std::vector<Probe> pixels;
    };
    const uint32_t pitch = 2048;  // offset register 256: CR1B bit 4 carries its ninth bit
    const Case cases[] = {
        {"8-bit palette",
         0x00,
         1,
         {{0, {0x12}, 0, 0, Argb6(0x3F, 0x10, 0x00)}, {pitch + 5, {0x34}, 5, 1, Argb6(0x01, 0x02, 0x03)}}},
        {"8-bit grey", 0xC8, 1, {{3, {0x80}, 3, 0, 0xFF808080u}, {pitch, {0xFF}, 0, 1, 0xFFFFFFFFu}}},
        {"3:3:2", 0xC9, 1, {{0, {0xE3}, 0, 0, 0xFFFF00FFu}, {1, {0x49}, 1, 0, 0xFF494955u}}},
        {"5:5:5", 0x80, 2, {{0, {0x1F, 0x7C}, 0, 0, Rgb555(0x7C1F)}, {2 * 7, {0xE0, 0x83}, 7, 0, Rgb555(0x03E0)}}},
        {"5:5:5 escape",
         0xD0,
         2,
         {{0, {0x12, 0x80}, 0, 0, Argb6(0x3F, 0x10, 0x00)}, {2, {0x12, 0x00}, 1, 0, Rgb555(0x0012)}}},
        {"5:6:5", 0xC1, 2, {{0, {0xFF, 0xFF}, 0, 0, 0xFFFFFFFFu}, {pitch + 2, {0x20, 0x08}, 1, 1, Rgb565(0x0820)}}},
        {"24-bit", 0xC5, 3, {{0, {0x11, 0x22, 0x33}, 0, 0, 0xFF332211u}, {3 * 9, {1, 2, 3}, 9, 0, 0xFF030201u}}},
        {"no picture", 0xC6, 1, {{0, {0xFF}, 0, 0, 0xFF000000u}}},
    };
    for (const Case& c : cases) {
        std::fill(card->vram, card->vram + card->vram_size, 0);
        SetMode(kCirrus640x480, c.hidden_dac, pitch);
        Dac(0x12, 0x3F, 0x10, 0x00);
        Dac(0x34, 0x01, 0x02, 0x03);
        ASSERT_EQ(card->bytes_per_pixel, c.pixel_format_bytes) << c.name;
        for (const Probe& p : c.pixels) {
            uint32_t at = p.at;
            for (uint8_t b : p.bytes) card->vram[at++] = b;
        }
        SettleAndDraw();
        ASSERT_EQ(card->frame_width, 640u) << c.name;
        ASSERT_EQ(card->frame_height, 480u) << c.name;
        for (const Probe& p : c.pixels) EXPECT_EQ(Pixel(p.x, p.y), p.argb) << c.name << " at " << p.x << "," << p.y;
    }
}

TEST_F(CirrusRenderTest, ScreenOffBitBlanksOnlyTheVgaModes) {
    // The built-in VESA BIOS leaves SR1 bit 5 set in the packed-pixel modes.
    SetMode(kCirrus640x480, 0x00, 640);
    Dac(0x12, 0x3F, 0x10, 0x00);
    card->vram[0] = 0x12;
    Seq(0x01, 0x21);
    SettleAndDraw();
    EXPECT_EQ(Pixel(0, 0), Argb6(0x3F, 0x10, 0x00));
    Seq(0x07, 0x00);  // the same registers as a VGA 256-colour mode
    SettleAndDraw();
    EXPECT_EQ(Pixel(0, 0), 0xFF000000u);
}

TEST_F(CirrusRenderTest, Geometry1024x768AndTheExtendedStartAddress) {
    SetMode(kCirrus1024x768, 0xC1, 2048);
    SettleAndDraw();
    EXPECT_EQ(card->frame_width, 1024u);
    EXPECT_EQ(card->frame_height, 768u);
    EXPECT_EQ(card->display_width, 1024u);
    EXPECT_NEAR(card->FramePeriodMs(), 16.67, 0.1);
    // A start address of 0x10000 x 4 bytes needs CR1B bit 0.
    Put(0x40000 + 2 * 10, {0x00, 0xF8});
    Put(0x40000 + 2048 + 2 * 3, {0x1F, 0x00});
    Crtc(0x0C, 0x00);
    Crtc(0x0D, 0x00);
    Crtc(0x1B, 0x13);  // and bit 4: the pitch
    SettleAndDraw();
    EXPECT_EQ(Pixel(10, 0), 0xFFFF0000u);
    EXPECT_EQ(Pixel(3, 1), 0xFF0000FFu);
    EXPECT_EQ(Pixel(4, 1), 0xFF000000u);
    // Bits 17-18 of the start address sit in CR1B bits 2-3 (0x60000 x 4 = 0x180000).
    Put(0x180000, {0xE0, 0x07});
    Crtc(0x1B, 0x1E);
    SettleAndDraw();
    EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
}

class CirrusCursorTest : public CirrusRenderTest {
protected:
    void SetUp() override {
        CirrusRenderTest::SetUp();
        SetMode(kCirrus640x480, 0x00, 640);
        Dac(0x07, 0x00, 0x00, 0x20);  // screen colour
        std::fill(card->vram, card->vram + 640 * 480, 0x07);
        Seq(0x12, 0x02);  // extended DAC: cursor colours
        Dac(0x00, 0x3F, 0x00, 0x00);
        Dac(0x0F, 0x00, 0x3F, 0x00);
        Seq(0x12, 0x01);  // cursor on, 32x32
        Out(0x3C4, 0x10 | (4 << 5));
        Out(0x3C5, 100 / 8);  // x = 100
        Out(0x3C4, 0x11 | (2 << 5));
        Out(0x3C5, 50 / 8);  // y = 50
    }
    // Pattern row r of the 32x32 cursor: first-plane and second-plane bits.
    void Row32(uint32_t pattern, uint32_t r, uint32_t first, uint32_t second) {
        const uint32_t base = card->vram_size - 0x4000 + pattern * 256;
        for (int k = 0; k < 4; ++k) {
            card->vram[base + r * 4 + k] = static_cast<uint8_t>(first >> (24 - 8 * k));
            card->vram[base + 128 + r * 4 + k] = static_cast<uint8_t>(second >> (24 - 8 * k));
        }
    }
    const uint32_t screen = Argb6(0, 0, 0x20);
};

TEST_F(CirrusCursorTest, PlanesChooseBackgroundForegroundOrInversion) {
    // Row 0: pixel 0 (1,1) foreground, 1 (1,0) inverted, 2 (0,1) background, 3 (0,0) unchanged.
    Row32(0, 0, 0xC0000001u, 0xA0000001u);
    Row32(0, 31, 0x80000000u, 0x80000000u);
    SettleAndDraw();
    EXPECT_EQ(card->cursor_x, 100);
    EXPECT_EQ(card->cursor_y, 50);
    EXPECT_EQ(Pixel(100, 50), 0xFF00FF00u);
    EXPECT_EQ(Pixel(101, 50), screen ^ 0x00FFFFFFu);
    EXPECT_EQ(Pixel(102, 50), 0xFFFF0000u);
    EXPECT_EQ(Pixel(103, 50), screen);
    EXPECT_EQ(Pixel(131, 50), 0xFF00FF00u);  // the last column
    EXPECT_EQ(Pixel(132, 50), screen);
    EXPECT_EQ(Pixel(99, 50), screen);
    EXPECT_EQ(Pixel(100, 81), 0xFF00FF00u);  // the last row
    EXPECT_EQ(Pixel(100, 82), screen);
    EXPECT_EQ(Pixel(100, 49), screen);
    // SR13 chooses another pattern; the cursor off or in a text mode draws nothing.
    Seq(0x13, 1);
    SettleAndDraw();
    EXPECT_EQ(Pixel(100, 50), screen);
    Seq(0x13, 0);
    Seq(0x12, 0x00);
    SettleAndDraw();
    EXPECT_EQ(Pixel(100, 50), screen);
}

TEST_F(CirrusCursorTest, SixtyFourPixelCursorClippedAtTheRightEdge) {
    Seq(0x12, 0x05);  // 64x64
    Seq(0x13, 0x3F);  // only bits 2-5 count: pattern 0x3C
    const uint32_t base = card->vram_size - 0x4000 + 0x3C * 256;
    for (uint32_t k = 0; k < 16; ++k) card->vram[base + 3 * 16 + k] = 0xFF;  // row 3 all foreground
    Out(0x3C4, 0x10);
    Out(0x3C5, 600 / 8);  // x = 600: 40 pixels show
    SettleAndDraw();
    for (uint32_t x = 600; x < 640; ++x) ASSERT_EQ(Pixel(x, 53), 0xFF00FF00u) << x;
    EXPECT_EQ(Pixel(599, 53), screen);
    EXPECT_EQ(Pixel(600, 52), screen);
    EXPECT_EQ(Pixel(600, 54), screen);
}

}  // namespace
