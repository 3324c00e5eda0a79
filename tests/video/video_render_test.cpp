// Scan-out into the frame buffer: text, planar and packed modes, cursor and
// blinking, panning, split screen, blanking and changes in mid-line.
#include <cstring>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/state_stream.h"

#include "video_test_util.h"

namespace {

class VideoRenderTest : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        card->native_resolution = 0;
        FillDac();
    }
    void FillDac() {
        for (int i = 0; i < 256; ++i) Dac(static_cast<uint8_t>(i), i & 63, (i >> 1) & 63, (255 - i) & 63);
    }
    static uint32_t DacArgb(uint32_t i) { return Argb6(i & 63, (i >> 1) & 63, (255 - i) & 63); }
    // Colour of text attribute nibble v through the mode 3 attribute palette.
    static uint32_t TextColour(uint32_t v) { return DacArgb(kMode03.attr[v]); }
    void SetPlanes(uint32_t address, uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
        const uint8_t p[4] = {p0, p1, p2, p3};
        for (uint32_t k = 0; k < 4; ++k) card->vram[VideoCard::VramIndex(address, k)] = p[k];
        card->NoteVramRewritten();
    }
    // Draws the frame whose frame counter is `count` (at least 2, so that the
    // mode's geometry is published).
    void DrawFrameNumbered(uint32_t count) {
        while (card->frame_count < count) RunFrame(false);
        RunFrame(true);
    }
    // Expected run of one 9-dot text cell: '#' foreground, '.' background.
    void ExpectCell(uint32_t x0, uint32_t y, const char* dots, uint32_t fg, uint32_t bg) {
        for (uint32_t i = 0; dots[i]; ++i)
            EXPECT_EQ(Pixel(x0 + i, y), dots[i] == '#' ? fg : bg) << "dot " << i << " row " << y;
    }
};

TEST_F(VideoRenderTest, TextCellsWithNineDotsAndTheLineGraphicsColumn) {
    SetMode(kMode03);
    PutGlyph(0x41, {0x81});
    PutGlyph(0xC4, {0xFF});
    PutGlyph(0xB0, {0xFF});
    PutChar(0, 0x41, 0x1E);
    PutChar(1, 0xC4, 0x1E);
    PutChar(2, 0xB0, 0x1E);
    SettleAndDraw();
    ASSERT_EQ(card->frame_width, 720u);
    uint32_t fg = TextColour(0xE), bg = TextColour(0x1);
    ExpectCell(0, 0, "#......#.", fg, bg);
    ExpectCell(9, 0, "#########", fg, bg);   // 0xC0-0xDF repeat the eighth dot
    ExpectCell(18, 0, "########.", fg, bg);  // others have a blank ninth column
    ExpectCell(0, 1, ".........", fg, bg);   // glyph row 1 is empty
    // Without AR10 bit 2 the ninth column is background for every code.
    Attr(0x10, 0x08);
    RunFrame(true);
    ExpectCell(9, 0, "########.", fg, bg);
    // Eight-dot characters drop the ninth column altogether.
    Seq(1, 0x01);
    RunFrame(false);
    RunFrame(true);
    ASSERT_EQ(card->frame_width, 640u);
    ExpectCell(0, 0, "#......#", fg, bg);
    ExpectCell(8, 0, "########", fg, bg);
}

TEST_F(VideoRenderTest, TextCursorShapeAndBlink) {
    SetMode(kMode03);
    Crtc(0x0A, 0x0D);
    Crtc(0x0B, 0x0E);
    Crtc(0x0E, 0x00);
    Crtc(0x0F, 81);           // row 1, column 1
    PutChar(81, 0x20, 0x9E);  // blinking attribute: the cursor does not blink with it
    PutChar(82, 0x20, 0x07);
    DrawFrameNumbered(2);
    uint32_t fg = TextColour(0xE), bg = TextColour(0x1);
    for (uint32_t rs = 0; rs < 16; ++rs) {
        bool shown = rs == 13 || rs == 14;
        ExpectCell(9, 16 + rs, shown ? "#########" : ".........", fg, bg);
    }
    ExpectCell(0, 16 + 13, ".........", TextColour(0), TextColour(0));  // neighbour cell
    // Off for frames 8-15, back on at 16.
    DrawFrameNumbered(8);
    ExpectCell(9, 16 + 13, ".........", fg, bg);
    DrawFrameNumbered(16);
    ExpectCell(9, 16 + 13, "#########", fg, bg);
    // Cursor skew moves it one character to the right.
    Crtc(0x0B, 0x2E);
    DrawFrameNumbered(17);
    ExpectCell(9, 16 + 13, ".........", fg, bg);
    ExpectCell(18, 16 + 13, "#########", TextColour(7), TextColour(0));
    // CR0A bit 5 switches it off.
    Crtc(0x0B, 0x0E);
    Crtc(0x0A, 0x2D);
    DrawFrameNumbered(18);
    ExpectCell(9, 16 + 13, ".........", fg, bg);
}

TEST_F(VideoRenderTest, CursorRowRulesOfVgaAndEga) {
    struct Case {
        uint32_t card_index;
        uint8_t start, end;
        const char* rows;  // per row scan 0-15: 'C' cursor
    };
    const Case cases[] = {
        {2, 14, 13, "................"}, {1, 14, 13, "CCCCCCCCCCCCC.CC"}, {2, 5, 5, ".....C.........."},
        {1, 5, 5, "CCCCCCCCCCCCCCCC"},   {2, 3, 6, "...CCCC........."},   {1, 3, 6, "...CCC.........."},
    };
    for (const Case& c : cases) {
        Build(c.card_index);
        FillDac();  // the EGA has no DAC and ignores this
        SetMode(kMode03);
        Crtc(0x0A, c.start);
        Crtc(0x0B, c.end);
        Crtc(0x0F, 0);
        PutChar(0, 0x20, 0x07);
        SettleAndDraw();
        uint32_t on = card->attr_colours[7], off = card->attr_colours[0];
        ASSERT_NE(on, off);
        for (uint32_t rs = 0; rs < 16; ++rs)
            EXPECT_EQ(Pixel(3, rs), c.rows[rs] == 'C' ? on : off)
                << (c.card_index == 1 ? "EGA " : "VGA ") << int(c.start) << "-" << int(c.end) << " row " << rs;
    }
}

TEST_F(VideoRenderTest, NineDotTextPanning) {
    SetMode(kMode03);
    PutGlyph(0x41, {0x80});
    PutChar(0, 0x41, 0x1E);
    PutChar(1, 0x41, 0x1E);
    uint32_t fg = TextColour(0xE), bg = TextColour(0x1);
    struct Case {
        uint8_t pan;
        const char* dots;  // first 12 frame pixels
    };
    const Case cases[] = {
        {8, "#........#.."},  // 8 or more: no shift (the BIOS default)
        {0, "........#..."},  // 0 shifts by one dot
        {3, ".....#......"},  // 3 shifts by four
    };
    for (const Case& c : cases) {
        Attr(0x13, c.pan);
        RunFrame(false);
        RunFrame(true);
        ExpectCell(0, 0, c.dots, fg, bg);
    }
}

TEST_F(VideoRenderTest, DoubleScanRepeatsEachLineLikeAMaximumScanOfOne) {
    SetMode(kMode13);
    for (uint32_t y = 0; y < 200; ++y) std::memset(&card->vram[y * 320], static_cast<int>(y), 320);
    SettleAndDraw();
    std::vector<uint32_t> reference = fb;
    EXPECT_EQ(Pixel(0, 2 * 57 + 1), DacArgb(57));
    std::fill(fb.begin(), fb.end(), 0);
    Crtc(0x09, 0xC0);  // double scan, maximum scan line 0
    RunFrame(false);
    RunFrame(true);
    EXPECT_TRUE(fb == reference);
}

TEST_F(VideoRenderTest, LineCompareIsDoubledWithTheVerticalValues) {
    SetMode(kMode12);
    Crtc(0x11, 0x0C);
    Crtc(0x17, 0xE7);  // vertical values count every second line
    Crtc(0x0C, 0x10);
    Crtc(0x18, 200);
    Crtc(0x07, 0x2E);
    Crtc(0x09, 0x00);
    SetPlanes(0x1000 + 80 * 400, 0xFF, 0x00, 0x00, 0x00);
    SetPlanes(0, 0x00, 0xFF, 0x00, 0x00);
    SettleAndDraw();
    ASSERT_EQ(card->frame_height, 960u);
    EXPECT_EQ(Pixel(0, 400), DacArgb(kMode12.attr[1]));
    EXPECT_EQ(Pixel(0, 401), DacArgb(kMode12.attr[2]));
}

TEST_F(VideoRenderTest, BlinkAttributeAndUnderline) {
    SetMode(kMode03);
    PutGlyph(0x41, {0xFF});
    PutChar(0, 0x41, 0xCE);  // blink, background 4 (not 12), foreground 14
    PutChar(1, 0x41, 0x4E);
    PutChar(2, 0x20, 0x01);  // underline attribute: row 15 (CR14 = 0x1F) is drawn
    Crtc(0x14, 0x0F);        // underline on row scan 15
    DrawFrameNumbered(2);
    ExpectCell(0, 0, "########.", TextColour(0xE), TextColour(0x4));
    ExpectCell(9, 0, "########.", TextColour(0xE), TextColour(0x4));
    ExpectCell(18, 15, "########.", TextColour(0x1), TextColour(0x0));
    ExpectCell(18, 14, ".........", TextColour(0x1), TextColour(0x0));
    DrawFrameNumbered(16);  // blink phase: foreground takes the background
    ExpectCell(0, 0, ".........", TextColour(0xE), TextColour(0x4));
    ExpectCell(9, 0, "########.", TextColour(0xE), TextColour(0x4));
    // With blinking off the attribute's bit 7 selects a bright background.
    Attr(0x10, 0x04);
    DrawFrameNumbered(17);
    ExpectCell(0, 0, "########.", TextColour(0xE), TextColour(0xC));
}

TEST_F(VideoRenderTest, PlanarSixteenColours) {
    SetMode(kMode12);
    SetPlanes(0, 0x80, 0x40, 0xFF, 0x01);  // pixels 5, 6, 4, 4, 4, 4, 4, 12
    SetPlanes(80 * 7 + 2, 0xFF, 0xFF, 0xFF, 0xFF);
    SettleAndDraw();
    ASSERT_EQ(card->frame_width, 640u);
    ASSERT_EQ(card->frame_height, 480u);
    const uint32_t expect[8] = {5, 6, 4, 4, 4, 4, 4, 12};
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(Pixel(x, 0), DacArgb(kMode12.attr[expect[x]])) << x;
    EXPECT_EQ(Pixel(8, 0), DacArgb(0));
    for (uint32_t x = 16; x < 24; ++x) EXPECT_EQ(Pixel(x, 7), DacArgb(kMode12.attr[15]));
    EXPECT_EQ(Pixel(16, 6), DacArgb(0));
    // Pel panning by 3 shifts the line left.
    Attr(0x13, 3);
    RunFrame(true);
    EXPECT_EQ(Pixel(0, 0), DacArgb(kMode12.attr[4]));
    EXPECT_EQ(Pixel(4, 0), DacArgb(kMode12.attr[12]));
    EXPECT_EQ(Pixel(13, 7), DacArgb(kMode12.attr[15]));
    EXPECT_EQ(Pixel(12, 7), DacArgb(0));
}

TEST_F(VideoRenderTest, CgaCompatibleFourColourMode) {
    SetMode(kMode04);
    // Even mode lines at B8000, odd ones 8 KB further; two bits per pixel.
    MemWrite(0x18000, 0x1B);           // pixels 0-3: 0 1 2 3
    MemWrite(0x18001, 0xE4);           // pixels 4-7: 3 2 1 0
    MemWrite(0x18000 + 0x2000, 0xFF);  // mode line 1: pixels 0-3 colour 3
    MemWrite(0x18000 + 80, 0x40);      // mode line 2: pixel 0 colour 1
    SettleAndDraw();
    ASSERT_EQ(card->frame_width, 640u);
    ASSERT_EQ(card->frame_height, 400u);
    auto colour = [](uint32_t v) { return DacArgb(kMode04.attr[v]); };
    const uint32_t line0[8] = {0, 1, 2, 3, 3, 2, 1, 0};
    for (uint32_t x = 0; x < 8; ++x) {
        for (uint32_t y : {0u, 1u}) {  // double scan: each mode line on two scanlines
            EXPECT_EQ(Pixel(2 * x, y), colour(line0[x])) << x << "," << y;
            EXPECT_EQ(Pixel(2 * x + 1, y), colour(line0[x])) << x << "," << y;
        }
    }
    EXPECT_EQ(Pixel(6, 2), colour(3));
    EXPECT_EQ(Pixel(8, 3), colour(0));
    EXPECT_EQ(Pixel(0, 4), colour(1));
    EXPECT_EQ(Pixel(2, 4), colour(0));
}

TEST_F(VideoRenderTest, GraphicsBlinkSwapsThePaletteHalfEverySixteenFrames) {
    SetMode(kMode12);
    Attr(0x10, 0x09);  // graphics with blink
    Attr(0x0D, 0x3D);
    Attr(0x05, 0x05);
    SetPlanes(0, 0xFF, 0x00, 0xFF, 0xFF);  // attribute 13: bit 3 set
    DrawFrameNumbered(2);
    EXPECT_EQ(Pixel(0, 0), DacArgb(0x3D));  // first half: palette entry v | 8
    DrawFrameNumbered(16);
    EXPECT_EQ(Pixel(0, 0), DacArgb(0x05));  // blink phase: bit 3 dropped
}

TEST_F(VideoRenderTest, SplitScreenRestartsAtAddressZeroWithoutPanning) {
    SetMode(kMode12);
    Crtc(0x0C, 0x10);  // start address 0x1000
    Crtc(0x0D, 0x00);
    Crtc(0x18, 99);  // line compare 99: CR7 bit 4 and CR9 bit 6 cleared
    Crtc(0x07, 0x2E);
    Crtc(0x09, 0x00);
    Attr(0x10, 0x21);  // panning stops at the split
    Attr(0x13, 4);
    SetPlanes(0x1000, 0xFF, 0x00, 0x00, 0x00);            // top half, first byte
    SetPlanes(0x1000 + 80 * 99, 0x00, 0xFF, 0x00, 0x00);  // last line above the split
    SetPlanes(0, 0x00, 0x00, 0xFF, 0x00);                 // first line below it
    SetPlanes(80, 0x00, 0x00, 0x00, 0xFF);
    SettleAndDraw();
    EXPECT_EQ(Pixel(0, 0), DacArgb(kMode12.attr[1]));
    EXPECT_EQ(Pixel(3, 0), DacArgb(kMode12.attr[1]));  // panned by 4: pixels 4-7
    EXPECT_EQ(Pixel(4, 0), DacArgb(kMode12.attr[0]));
    EXPECT_EQ(Pixel(0, 99), DacArgb(kMode12.attr[2]));
    for (uint32_t x : {0u, 7u}) EXPECT_EQ(Pixel(x, 100), DacArgb(kMode12.attr[4])) << x;  // no panning
    EXPECT_EQ(Pixel(8, 100), DacArgb(kMode12.attr[0]));
    EXPECT_EQ(Pixel(0, 101), DacArgb(kMode12.attr[8]));
}

TEST_F(VideoRenderTest, EgaDiagnosticStatusBitsShowThePixelUnderTheBeam) {
    Build(1);
    SetMode(kMode12);
    // The EGA has no vertical bit 9: program 350 lines instead of 480.
    const uint8_t vertical[][2] = {{0x06, 0x6C}, {0x07, 0x1F}, {0x10, 0x5E}, {0x12, 0x5D}};
    for (const auto& v : vertical) Crtc(v[0], v[1]);
    SetPlanes(0, 0xFF, 0xFF, 0xFF, 0xFF);  // pixels 0-7: attribute 15
    struct Case {
        uint8_t palette15, select;
        uint8_t bits;
    };
    const Case cases[] = {{0x05, 0, 0x30}, {0x05, 1, 0x00}, {0x22, 1, 0x10}, {0x22, 2, 0x20}, {0x3F, 3, 0x00}};
    for (const Case& c : cases) {
        Attr(0x0F, c.palette15);
        Attr(0x12, static_cast<uint8_t>(0x0F | (c.select << 4)));
        StartNewFrame();
        sched.now += 2;
        EXPECT_EQ(In(0x3DA), c.bits) << int(c.palette15) << "/" << int(c.select);
    }
}

TEST_F(VideoRenderTest, PackedMode13WithPixelRepeat) {
    SetMode(kMode13);
    for (uint32_t i = 0; i < 8; ++i) card->vram[i] = static_cast<uint8_t>(0x10 + i);
    card->vram[320 + 5] = 0xFE;
    card->vram[320 * 199 + 319] = 0x77;
    SettleAndDraw();
    ASSERT_EQ(card->frame_width, 640u);
    ASSERT_EQ(card->frame_height, 400u);
    for (uint32_t x = 0; x < 16; ++x) {
        EXPECT_EQ(Pixel(x, 0), DacArgb(0x10 + x / 2)) << x;
        EXPECT_EQ(Pixel(x, 1), DacArgb(0x10 + x / 2)) << x;  // each mode line twice
    }
    EXPECT_EQ(Pixel(10, 2), DacArgb(0xFE));
    EXPECT_EQ(Pixel(11, 3), DacArgb(0xFE));
    EXPECT_EQ(Pixel(639, 399), DacArgb(0x77));
    // The pixel mask applies to packed pixels.
    Out(0x3C6, 0x0F);
    RunFrame(true);
    EXPECT_EQ(Pixel(10, 2), DacArgb(0x0E));
    Out(0x3C6, 0xFF);
    // Native resolution: one frame pixel per mode pixel.
    card->native_resolution = 1;
    RunFrame(false);
    RunFrame(true);
    ASSERT_EQ(card->frame_width, 320u);
    ASSERT_EQ(card->frame_height, 200u);
    EXPECT_EQ(Pixel(5, 1), DacArgb(0xFE));
    EXPECT_EQ(Pixel(319, 199), DacArgb(0x77));
}

// Mode 13h's pixel (x, y) is video memory's byte at the start address times
// four, plus 320 a row, plus the panning (in half pixels), plus x, wrapping
// at 64 KB, through the pixel mask and the DAC: whatever the start address,
// the panning and the mask, and a frame that wraps inside a row.
TEST_F(VideoRenderTest, Mode13PixelsAreTheFramesBytesInARow) {
    struct Case {
        uint16_t start;
        uint8_t pan, mask;
    };
    const Case cases[] = {{0x0000, 0, 0xFF}, {0x0001, 2, 0xFF}, {0x1234, 4, 0x3C},
                          {0x3FF0, 6, 0xFF}, {0x3F00, 3, 0xFF}, {0x7FFF, 0, 0xF0}};
    // The address rules the BIOS's set-up leaves out still hold when a
    // program sets them: the row scan in address bit 13 (each scan of a row
    // then its own line of the frame), and counting by four (the first row,
    // whose clocks step the address every fourth).
    struct Variant {
        const char* name;
        uint8_t crtc, value;
        uint32_t height, rows;
        uint32_t (*address)(uint32_t start, uint32_t y, uint32_t pixel);
    };
    const Variant variants[] = {
        {"as the BIOS sets it", 0x17, kMode13.crtc[0x17], 200, 200,
         [](uint32_t start, uint32_t y, uint32_t pixel) { return start * 4 + 320 * y + pixel; }},
        {"row scan in bit 13", 0x17, static_cast<uint8_t>(kMode13.crtc[0x17] & ~0x01), 400, 400,
         [](uint32_t start, uint32_t y, uint32_t pixel) {
             return ((start * 4 + 320 * (y / 2) + pixel) & ~0x2000u) | (y & 1) << 13;
         }},
        {"counting by four", 0x14, static_cast<uint8_t>(kMode13.crtc[0x14] | 0x20), 200, 1,
         [](uint32_t start, uint32_t, uint32_t pixel) { return (start + pixel / 16) * 4 + pixel % 4; }},
    };
    for (const Variant& v : variants)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(v.name) + ", start " + std::to_string(c.start) + ", pan " + std::to_string(c.pan));
            SetMode(kMode13);
            card->native_resolution = 1;
            uint32_t seed = c.start * 7u + 99u;
            for (uint32_t i = 0; i < 0x10000; ++i) {
                seed = seed * 1103515245u + 12345u;
                card->vram[i] = static_cast<uint8_t>(seed >> 16);
            }
            card->NoteVramRewritten();
            Crtc(0x0C, static_cast<uint8_t>(c.start >> 8));
            Crtc(0x0D, static_cast<uint8_t>(c.start));
            Crtc(v.crtc, v.value);
            Attr(0x13, c.pan);
            Out(0x3C6, c.mask);
            SettleAndDraw();
            ASSERT_EQ(card->frame_width, 320u);
            ASSERT_EQ(card->frame_height, v.height);
            const uint32_t skip = c.pan / 2;
            for (uint32_t y = 0; y < v.rows; ++y)
                for (uint32_t x = 0; x < 320; ++x) {
                    const uint8_t byte = card->vram[v.address(c.start, y, skip + x) & 0xFFFFu];
                    ASSERT_EQ(Pixel(x, y), DacArgb(byte & c.mask)) << "pixel " << x << ", row " << y;
                }
        }
}

// A line drawn in pieces, cut anywhere inside a character clock or a text
// cell and with the line panned, is the line drawn whole, and no piece
// writes a pixel outside its span (the beam draws a line up to itself and
// the rest after a palette or memory write).
TEST_F(VideoRenderTest, LinePiecesEqualTheWholeLineAndStayInTheirSpans) {
    struct Case {
        const char* name;
        const ModeRegisters* mode;
        std::function<void()> tweak;
        uint32_t row_address = ~0u;  // the line's, when set
    };
    const Case cases[] = {
        {"planar, sixteen colours", &kMode12, [] {}},
        {"packed, 256 colours", &kMode13, [] {}},
        {"planar pairs, 256 colours", &kMode13, [&] { Gfx(5, kMode13.gfx[5] & ~0x40); }},
        {"interleaved, four colours", &kMode04, [] {}},
        {"interleaved pairs", &kMode04, [&] { Attr(0x10, kMode04.attr[0x10] | 0x40); }},
        {"packed nibbles", &kMode13, [&] { Attr(0x10, kMode13.attr[0x10] & ~0x40); }},
        {"packed, counting by two", &kMode13, [&] { Crtc(0x14, kMode13.crtc[0x14] | 0x20); }},
        {"packed, wrapping at 64 KB", &kMode13, [] {}, 0x3FFA},
        {"packed, row scan bit in the address", &kMode13, [&] { Crtc(0x17, kMode13.crtc[0x17] & ~0x01); }},
        {"packed, byte addressing", &kMode13,
         [&] {
             Crtc(0x14, 0x00);
             Crtc(0x17, 0xE3);
         }},
        {"planar, half dot clock", &kMode12, [&] { Seq(1, kMode12.seq[1] | 0x04); }},
        {"text, nine dots", &kMode03, [] {}},
        {"text, eight dots", &kMode03, [&] { Seq(1, kMode03.seq[1] | 0x01); }},
    };
    constexpr uint32_t kSentinel = 0xFE01DC23u;
    for (const Case& c : cases) {
        for (uint8_t pan : {0, 3, 5}) {
            SCOPED_TRACE(std::string(c.name) + ", pan " + std::to_string(pan));
            SetMode(*c.mode);
            c.tweak();
            Attr(0x13, pan);
            uint32_t seed = 12345;
            for (uint32_t i = 0; i < 0x40000; ++i) {
                seed = seed * 1103515245u + 12345u;
                card->vram[i] = static_cast<uint8_t>(seed >> 16);
            }
            card->NoteVramRewritten();
            SettleAndDraw();
            if (c.row_address != ~0u) card->row_address = c.row_address;
            const uint32_t width = 48;
            std::vector<uint32_t> whole(width + 16, kSentinel);
            card->RenderLine(whole.data(), 0, width);
            // A line of many colours, so that a pixel out of place shows.
            ASSERT_GE(std::set<uint32_t>(whole.begin(), whole.begin() + width).size(), 3u);
            for (uint32_t first = 0; first < 11; ++first) {
                for (uint32_t end = first + 1; end < first + 19; ++end) {
                    std::vector<uint32_t> piece(width + 16, kSentinel);
                    card->RenderLine(piece.data(), first, end);
                    for (uint32_t x = 0; x < piece.size(); ++x) {
                        const uint32_t want = x >= first && x < end ? whole[x] : kSentinel;
                        ASSERT_EQ(piece[x], want) << "span " << first << "-" << end << ", pixel " << x;
                    }
                }
            }
            // A piece drawn afresh (the memory rewritten since the whole
            // line was drawn) is remembered as itself alone: the whole line
            // after it is the line drawn afresh.
            for (uint32_t i = 0; i < 0x40000; i += 7) card->vram[i] ^= 0x5A;
            card->NoteVramRewritten();
            std::vector<uint32_t> piece(width + 16, kSentinel), again(width + 16, kSentinel),
                fresh(width + 16, kSentinel);
            card->RenderLine(piece.data(), 5, 17);
            card->RenderLine(again.data(), 0, width);
            card->NoteVramRewritten();
            card->RenderLine(fresh.data(), 0, width);
            EXPECT_EQ(again, fresh);
        }
    }
}

TEST_F(VideoRenderTest, BlankingAndOverscan) {
    SetMode(kMode13);
    std::memset(card->vram, 0x20, 320 * 200);
    Attr(0x11, 0x33);  // overscan colour
    struct Case {
        const char* name;
        uint8_t sr1, attr_source;
        uint32_t colour;
    };
    const Case cases[] = {
        {"shown", 0x01, 0x20, DacArgb(0x20)},
        {"palette source off: overscan", 0x01, 0x00, DacArgb(0x33)},
        {"screen off: black", 0x21, 0x20, 0xFF000000u},
        {"screen off, source off: overscan", 0x21, 0x00, DacArgb(0x33)},
    };
    for (const Case& c : cases) {
        Seq(1, c.sr1);
        In(0x3DA);
        Out(0x3C0, c.attr_source);
        RunFrame(false);
        RunFrame(true);
        EXPECT_EQ(Pixel(100, 100), c.colour) << c.name;
    }
    EXPECT_EQ(card->BorderColour(), DacArgb(0x33));
}

TEST_F(VideoRenderTest, PaletteChangeInMidLineTakesEffectAtTheBeam) {
    SetMode(kMode13);
    std::memset(card->vram, 0x42, 320 * 200);
    RunFrame(false);
    StartNewFrame();
    card->BeginFrame(fb.data(), true);
    // Half way through the display part of line 100 (640 dots shown of 800).
    uint64_t line100 = card->frame_start + (100ull * 800 * 28636360 + 25174999) / 25175000;
    sched.now = line100 + (320ull * 28636360) / 25175000;
    Dac(0x42, 0x3F, 0x3F, 0x3F);
    RunFrame(true);
    EXPECT_EQ(Pixel(300, 100), DacArgb(0x42));
    EXPECT_EQ(Pixel(340, 100), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(0, 99), DacArgb(0x42));
    EXPECT_EQ(Pixel(0, 101), 0xFFFFFFFFu);
}

TEST_F(VideoRenderTest, WritesToVideoMemoryReachTheLineWhereTheBeamIs) {
    SetMode(kMode13);
    RunFrame(false);
    StartNewFrame();
    card->BeginFrame(fb.data(), true);
    // At line 50, write into mode line 10 (already drawn) and line 150 (not yet).
    sched.now = card->frame_start + (50ull * 800 * 28636360 + 25174999) / 25175000 + 10;
    MemWrite(320 * 10, 0x99);
    MemWrite(320 * 150, 0x99);
    RunFrame(true);
    EXPECT_EQ(Pixel(0, 20), DacArgb(0));
    EXPECT_EQ(Pixel(0, 300), DacArgb(0x99));
}

// A text line is copied from its last drawing when nothing it follows from has
// changed. Each case changes one input alone after a primed frame; the picture
// must equal the one of a card that draws every line afresh, and must differ
// from the primed one (so a stale copy would show).
// A remembered text line whose colours moved is drawn again from its memo
// over exactly its span, whatever the span's length and where it starts: a
// blank line (one colour, a fill) in the new colour, a line of characters
// (two colours) as a fresh drawing has it.
TEST_F(VideoRenderTest, RecolouredTextLinesRedrawTheirSpanOnly) {
    for (const uint8_t code : {uint8_t{0x20}, uint8_t{0x41}}) {
        SetMode(kMode03);
        Crtc(0x0A, 0x2D);  // no cursor
        SettleAndDraw();
        // Every cell of the memory (the line drawn is wherever the card's row
        // counters stand); the letter's glyph has pixels on every row.
        for (uint32_t r = 0; r < 32; ++r) card->vram[VideoCard::VramIndex(0x41 * 32 + r, 2)] = 0x5A;
        for (uint32_t i = 0; i < 0x4000; ++i) PutChar(i, code, 0x17);
        constexpr uint32_t kSentinel = 0xFE01DC23u;
        uint8_t level = 0;
        for (uint32_t first : {0u, 1u, 3u, 8u, 13u})
            for (uint32_t length : {1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 31u, 33u, 47u, 64u, 100u, 701u}) {
                if (first + length > 720) continue;
                SCOPED_TRACE("code " + std::to_string(code) + ", span " + std::to_string(first) + " + " +
                             std::to_string(length));
                std::vector<uint32_t> line(720 + 16, kSentinel), fresh(720 + 16, kSentinel);
                card->RenderLine(line.data(), first, first + length);
                level = static_cast<uint8_t>((level + 5) & 63);
                Dac(kMode03.attr[1], level, 0, 63 - level);  // the background, blue
                card->CheckTextInputs();
                const uint64_t recoloured = card->text_lines_recoloured;
                card->RenderLine(line.data(), first, first + length);
                EXPECT_EQ(card->text_lines_recoloured, recoloured + 1);
                card->text_line_reuse = 0;
                card->RenderLine(fresh.data(), first, first + length);
                card->text_line_reuse = 1;
                ASSERT_EQ(line, fresh);
                if (code == 0x20) {
                    for (uint32_t x = first; x < first + length; ++x)
                        ASSERT_EQ(line[x], Argb6(level, 0, 63 - level)) << "pixel " << x;
                }
                for (uint32_t x = 0; x < line.size(); ++x) {
                    if (x < first || x >= first + length) {
                        ASSERT_EQ(line[x], kSentinel) << "pixel " << x;
                    }
                }
            }
    }
}

TEST_F(VideoRenderTest, ReusedTextLinesEqualAFreshDrawingAfterEachChange) {
    auto put_font = [&](uint32_t base, uint32_t salt) {
        for (uint32_t code = 0; code < 256; ++code)
            for (uint32_t r = 0; r < 32; ++r)
                card->vram[VideoCard::VramIndex(base + code * 32 + r, 2)] =
                    static_cast<uint8_t>(code * 31 + r * 17 + salt);
        card->NoteVramRewritten();
    };
    auto cell_code = [](uint32_t i) { return static_cast<uint8_t>(i * 7 + 3); };
    std::string saved;
    // The picture the remembered lines show before the last step of a case.
    std::vector<uint32_t> primed;
    struct Case {
        const char* name;
        std::function<void()> change;
        int frames;  // frames drawn after the change; the last is compared
    };
    const Case cases[] = {
        {"nothing", [] {}, 2},
        {"character byte", [&] { PutChar(85, 0xDB, static_cast<uint8_t>(85 * 5 + 1)); }, 2},
        {"attribute byte", [&] { PutChar(85, cell_code(85), 0x4E); }, 2},
        {"glyph row through the window", [&] { WriteGlyphRowThroughWindow(cell_code(85), 3, 0x5A); }, 2},
        {"glyph row through the plane view",
         [&] { VideoCard::PlaneWrite8<2>(card.get(), cell_code(85) * 32u + 3, 0x5A); }, 2},
        {"character byte through the plane view", [&] { VideoCard::PlaneWrite8<0>(card.get(), 2 * 85, 0xDB); }, 2},
        {"font select", [&] { Seq(3, 0x01); }, 2},
        {"cursor position",
         [&] {
             Crtc(0x0E, 0x00);
             Crtc(0x0F, 85);
             Crtc(0x0A, 0x0D);
         },
         2},
        {"cursor blink phase",
         [&] {
             Crtc(0x0E, 0x00);
             Crtc(0x0F, 85);
             Crtc(0x0A, 0x0D);
             RunFrame(true);
             primed = fb;
         },
         8},
        {"blinking attribute",
         [&] {
             PutChar(85, cell_code(85), 0xCE);
             RunFrame(true);
             primed = fb;
         },
         16},
        {"DAC entry", [&] { Dac(kMode03.attr[(85 * 5 + 1) & 0x0F], 0x3F, 0x00, 0x3F); }, 2},
        {"attribute palette", [&] { Attr((85 * 5 + 1) & 0x0F, 0x3F); }, 2},
        {"panning", [&] { Attr(0x13, 0x03); }, 2},
        {"start address",
         [&] {
             Crtc(0x0C, 0x00);
             Crtc(0x0D, 0x50);
         },
         3},
        {"offset", [&] { Crtc(0x13, 0x29); }, 2},
        {"underline row", [&] { Crtc(0x14, 0x05); }, 2},  // cell 0 has the underline attribute
        {"maximum scan line", [&] { Crtc(0x09, 0x4E); }, 2},
        {"line graphics column", [&] { Attr(0x10, 0x08); }, 2},
        {"eight-dot characters", [&] { Seq(1, 0x01); }, 3},
        {"byte addressing", [&] { Crtc(0x17, 0xE3); }, 2},
        {"line compare",
         [&] {
             Crtc(0x18, 0x40);
             Crtc(0x09, 0x0F);  // bit 9 of the compare clear: line 320
         },
         2},
        {"state load",
         [&] {
             PutChar(85, 0xDB, 0x0F);
             RunFrame(true);
             primed = fb;
             std::istringstream in(saved);
             StateStream st = StateStream::ForLoad(&in);
             card->SerializeState(st);
         },
         1},
        {"DAC entry written while the beam is half way along a line",
         [&] {
             StartNewFrame();
             card->BeginFrame(fb.data(), true);
             sched.now = card->frame_start + (200ull * 900 * 28636360 + 28321999) / 28322000 + 300;
             Dac(kMode03.attr[(85 * 5 + 1) & 0x0F], 0x3F, 0x00, 0x3F);
         },
         2},
        {"cell written while the beam is half way down",
         [&] {
             StartNewFrame();
             card->BeginFrame(fb.data(), true);
             sched.now = card->frame_start + (200ull * 900 * 28636360 + 28321999) / 28322000 + 300;
             PutChar(85, 0xDB, 0x0F);       // row 1, already drawn
             PutChar(80 * 20, 0xDB, 0x0F);  // row 20, still to come
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> pictures[2];
        uint64_t reused = 0;
        for (int reuse = 1; reuse >= 0; --reuse) {
            Build(2);
            card->native_resolution = 0;
            card->text_line_reuse = static_cast<uint8_t>(reuse);
            FillDac();
            SetMode(kMode03);
            Crtc(0x0A, 0x2D);  // cursor off unless a case turns it on
            put_font(0x0000, 0);
            put_font(0x4000, 0x55);
            for (uint32_t i = 0; i < 80 * 25; ++i) PutChar(i, cell_code(i), static_cast<uint8_t>((i * 5 + 1) & 0x7F));
            SettleAndDraw();
            RunFrame(true);
            primed = fb;
            {
                std::ostringstream out;
                StateStream st = StateStream::ForSave(&out);
                card->SerializeState(st);
                saved = out.str();
            }
            const uint64_t before = card->text_lines_reused;
            c.change();
            for (int f = 0; f < c.frames; ++f) RunFrame(true);
            pictures[reuse] = fb;
            if (reuse) reused = card->text_lines_reused - before;
        }
        EXPECT_TRUE(pictures[1] == pictures[0]) << "reused lines differ from a fresh drawing";
        if (std::string(c.name) == "nothing") {
            EXPECT_TRUE(pictures[0] == primed);
            EXPECT_EQ(reused, 2u * 400u);  // every line of both frames
        } else {
            EXPECT_FALSE(pictures[0] == primed) << "the change does not show";
            EXPECT_GT(reused, 0u) << "nothing was reused around the change";
        }
    }
}

}  // namespace
