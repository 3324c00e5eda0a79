// The CGA card: 6845 ports, status port, timing, RGB palettes, text with blink
// and cursor, the composite artefact colours, its memory, trace and state.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/state_stream.h"
#include "trace/trace_format.h"
#include "trace/trace_logger.h"
#include "video_test_util.h"

namespace {

// The twelve listed values fill R0 to R11. The four left out become zero, so loading a set also
// puts the start address (R12, R13) and the cursor (R14, R15) back to 0.
struct CgaMode {
    uint8_t mode;
    uint8_t colour;
    uint8_t r[16];
};
// The BIOS's register sets: 80 x 25 text, 40 x 25 text, 320 x 200, 640 x 200.
constexpr CgaMode kText80 = {0x29, 0x30, {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07}};
// R0 is smaller than in the 80-column set because a character lasts 16 dots here: 57 x 16 = 912
// dots, the same line length as 114 x 8.
constexpr CgaMode kText40 = {0x28, 0x30, {0x38, 0x28, 0x2D, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07}};
// R9 = 1 makes rows of two scan lines, one from each memory bank: 100 rows x 2 = 200 shown lines,
// and 128 x 2 + 6 = 262 lines in all, as in the text modes.
constexpr CgaMode kGraphics320 = {0x0A, 0x30, {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07}};
constexpr CgaMode kGraphics640 = {0x1A, 0x0F, {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07}};

constexpr uint32_t kBlack = 0xFF000000, kLightCyan = 0xFF55FFFF, kLightMagenta = 0xFFFF55FF, kLightRed = 0xFFFF5555,
                   kWhite = 0xFFFFFFFF, kGreen = 0xFF00AA00, kRed = 0xFFAA0000, kBrown = 0xFFAA5500, kCyan = 0xFF00AAAA,
                   kMagenta = 0xFFAA00AA, kGrey = 0xFFAAAAAA, kBlue = 0xFF0000AA;

// SetUp replaces the base fixture's and does not call it: the card needs its own 6845 and logger
// attached before Build(0) selects the CGA. The tests then drive it through ports and bus memory,
// and look at its fields where a port cannot be read.
class CgaTest : public VideoTest {
protected:
    Crtc6845 crtc;
    TraceLogger logger;
    std::vector<TraceRecord> ring = std::vector<TraceRecord>(1024);

    void SetUp() override {
        card = std::make_unique<VideoCard>(&logger);
        card->crtc6845 = &crtc;
        card->native_resolution = 1;
        Build(0);
    }
    // The index has to go out before the data, and it stays selected afterwards, so a later read
    // of 0x3D5 refers to register i.
    void R(uint8_t i, uint8_t v) {
        Out(0x3D4, i);
        Out(0x3D5, v);
    }
    // Loads the registers with the video enable bit (8) clear and sets it with the last write, so
    // the picture comes on after the 6845 and the colour register hold their new values. All 16
    // registers are written, so any cursor set by a test must be set after this call.
    void SetCgaMode(const CgaMode& m) {
        Out(0x3D8, m.mode & ~8);
        for (uint8_t i = 0; i < 16; ++i) R(i, m.r[i]);
        Out(0x3D9, m.colour);
        Out(0x3D8, m.mode);
    }
    void Poke(uint32_t offset, uint8_t v) { bus.Write8(0xB8000 + offset, v, nullptr); }
    // Fills both banks of the graphics memory (all 200 lines) with one byte.
    void FillGraphics(uint8_t v) {
        // Covers the full 16 KB, including the bytes past the 8000 that each 8 KB bank needs for
        // its 100 lines.
        for (uint32_t o = 0; o < 0x4000; ++o) Poke(o, v);
    }
    uint32_t Rgb(uint32_t x, uint32_t y) const { return Pixel(x, y) & 0xFFFFFF; }
    // Moves the clock to `dots` into line `l` of the current frame.
    void AtDot(uint32_t l, uint32_t dots) {
        sched.now = card->frame_start + card->DotsToTicks(static_cast<uint64_t>(l) * card->dots_per_line + dots);
    }
};

TEST_F(CgaTest, CrtcPortsReadOnlyTheCursorAndLightPenRegisters) {
    SetCgaMode(kText80);
    R(14, 0x12);
    R(15, 0x34);
    struct Case {
        uint16_t port;
        uint8_t index;
        uint8_t expected;
    };
    // R12 and R0 are write-only and read as 0xFF, while the cursor pair R14 and R15 reads back
    // what was written. The light pen pair, 16 and 17, reads 0. The even ports give 0xFF whatever
    // index is selected.
    const Case cases[] = {
        {0x3D5, 12, 0xFF}, {0x3D5, 14, 0x12}, {0x3D5, 15, 0x34}, {0x3D1, 14, 0x12},  // mirrored odd port
        {0x3D5, 16, 0x00}, {0x3D5, 17, 0x00}, {0x3D5, 0, 0xFF},  {0x3D4, 14, 0xFF},  // even ports read 0xFF
        {0x3D8, 14, 0xFF}, {0x3D9, 14, 0xFF}, {0x3DB, 14, 0xFF},
    };
    for (const Case& c : cases) {
        Out(0x3D4, c.index);
        EXPECT_EQ(In(c.port), c.expected) << std::hex << c.port << " index " << int(c.index);
    }
    // Write masks: R3 keeps 4 bits, R14 6 bits; indexes 16-31 are not written.
    R(3, 0xFF);
    R(14, 0xFF);
    R(16, 0x55);
    EXPECT_EQ(crtc.regs[3], 0x0F);
    EXPECT_EQ(crtc.regs[14], 0x3F);
    EXPECT_EQ(crtc.regs[16], 0x00);
    // The index register keeps five bits, so 0xFF selects 31, which lies past the last register.
    Out(0x3D4, 0xFF);
    EXPECT_EQ(crtc.index, 0x1F);
    // Both registers keep six bits. The fields are checked directly because these ports read as
    // 0xFF.
    Out(0x3D8, 0xFF);
    Out(0x3D9, 0xFF);
    EXPECT_EQ(card->cga_mode, 0x3F);
    EXPECT_EQ(card->cga_colour, 0x3F);
}

TEST_F(CgaTest, TimingFollowsThe6845) {
    EXPECT_EQ(In(0x3DA), 0x05) << "no signal after reset";
    SetCgaMode(kText80);
    RunFrame(false);
    // R0 holds the character count less one: 0x71 + 1 = 114 characters of 8 dots, or 912 dots.
    EXPECT_EQ(card->dots_per_line, 8u * 0x72);
    // R4 and R9 are also stored less one, while R5 adds single lines: 32 rows x 8 lines + 6 = 262.
    EXPECT_EQ(card->lines_per_frame, 8u * 32 + 6);
    EXPECT_EQ(card->display_lines, 200u);
    EXPECT_EQ(card->vretrace_start, 8u * 0x1C);
    EXPECT_EQ(card->vretrace_end, 8u * 0x1C + 16);
    EXPECT_EQ(card->dot_clock, 14318180u);
    EXPECT_EQ(card->frame_width, 640u);
    EXPECT_EQ(card->frame_height, 200u);
    EXPECT_EQ(card->display_height, 400u);
    // 40-column text has 16 dots per character clock.
    SetCgaMode(kText40);
    RunFrame(false);
    RunFrame(false);
    EXPECT_EQ(card->dots_per_line, 16u * 0x39);
    // The 40 characters are stored at 8 pixels each, with every pixel two dots wide, so the
    // display width stays 640.
    EXPECT_EQ(card->frame_width, 320u);
    EXPECT_EQ(card->display_width, 640u);
    // A total below 64 dots drops the signal.
    R(0, 2);
    EXPECT_EQ(card->signal, 0);
    EXPECT_EQ(In(0x3DA), 0x05);
}

TEST_F(CgaTest, StatusPortStates) {
    SetCgaMode(kText80);
    RunFrame(false);
    StartNewFrame();
    struct Case {
        uint32_t line;
        uint32_t dot;
        uint8_t expected;
        const char* what;
    };
    const Case cases[] = {
        {10, 320, 0x00, "middle of a displayed line"},         {10, 700, 0x05, "horizontal blanking"},
        {205, 100, 0x05, "below the display, before retrace"}, {8 * 0x1C + 3, 100, 0x0D, "vertical retrace"},
        {8 * 0x1C + 16, 100, 0x05, "after the retrace"},
    };
    for (const Case& c : cases) {
        AtDot(c.line, c.dot);
        EXPECT_EQ(In(0x3DA), c.expected) << c.what;
    }
}

TEST_F(CgaTest, GraphicsPalettes) {
    struct Case {
        const CgaMode* mode;
        uint8_t mode_bits;  // ORed into the mode register
        uint8_t colour;
        uint32_t colours[4];
    };
    // The low four bits of the colour register give colour 0, bit 4 (0x10) brightens the other
    // three, and bit 5 (0x20) picks cyan, magenta and grey over green, red and brown. Mode bit 2
    // (value 4) replaces either palette with cyan, red and grey, even with bit 5 clear as in the
    // last case.
    const Case cases[] = {
        {&kGraphics320, 0, 0x30, {kBlack, kLightCyan, kLightMagenta, kWhite}},
        {&kGraphics320, 4, 0x30, {kBlack, kLightCyan, kLightRed, kWhite}},
        {&kGraphics320, 0, 0x01, {kBlue, kGreen, kRed, kBrown}},
        {&kGraphics320, 0, 0x20, {kBlack, kCyan, kMagenta, kGrey}},
        {&kGraphics320, 4, 0x00, {kBlack, kCyan, kRed, kGrey}},
    };
    for (const Case& c : cases) {
        CgaMode m = *c.mode;
        m.mode |= c.mode_bits;
        m.colour = c.colour;
        SetCgaMode(m);
        FillGraphics(0x1B);  // pixels 0, 1, 2, 3
        SettleAndDraw();
        ASSERT_EQ(card->frame_width, 320u);
        for (uint32_t p = 0; p < 4; ++p) {
            EXPECT_EQ(Pixel(p, 0), c.colours[p]) << "colour " << int(c.colour) << " pixel " << p;
            EXPECT_EQ(Pixel(p + 4, 199), c.colours[p]) << "odd line";
        }
    }
    // 640 x 200 on the RGB monitor: set bits in the foreground colour.
    card->cga_output = 1;
    CgaMode m = kGraphics640;
    SetCgaMode(m);
    // 0xA0 is 1010 0000, one bit per pixel, so pixels 0 and 2 are set; they come out white because
    // the colour register holds 0x0F.
    FillGraphics(0xA0);
    SettleAndDraw();
    ASSERT_EQ(card->frame_width, 640u);
    EXPECT_EQ(card->composite, 0);
    EXPECT_EQ(Pixel(0, 0), kWhite);
    EXPECT_EQ(Pixel(1, 0), kBlack);
    EXPECT_EQ(Pixel(2, 0), kWhite);
    EXPECT_EQ(Pixel(3, 0), kBlack);
    // Video disabled: black.
    Out(0x3D8, m.mode & ~8);
    RunFrame(true);
    EXPECT_EQ(Pixel(0, 0), kBlack);
}

TEST_F(CgaTest, GraphicsMemoryInterleavesEvenAndOddLines) {
    SetCgaMode(kGraphics320);
    Poke(0x0000, 0xC0);  // line 0, pixel 0 = 3
    Poke(0x2000, 0x40);  // line 1, pixel 0 = 1
    Poke(0x0050, 0x80);  // line 2, pixel 0 = 2
    SettleAndDraw();
    EXPECT_EQ(Pixel(0, 0), kWhite);
    EXPECT_EQ(Pixel(0, 1), kLightCyan);
    EXPECT_EQ(Pixel(0, 2), kLightMagenta);
    // The 16 KB appear twice in the 32 KB region.
    EXPECT_EQ(bus.Read8(0xBC000, nullptr), 0xC0);
    bus.Write16(0xBBFFF, 0x1234, nullptr);  // offset 0x3FFF, then 0x4000 = 0
    EXPECT_EQ(card->vram[0x3FFF], 0x34);
    // The high byte wraps round to the start of memory and replaces the 0xC0 stored there above.
    EXPECT_EQ(card->vram[0x0000], 0x12);
}

TEST_F(CgaTest, CompositeArtefactColours) {
    struct Case {
        uint8_t mode;
        uint8_t output;
        uint8_t fill;
        // These bounds count only where rgb is 0xFFFFFFFF; the other cases leave them at 0.
        uint32_t low, high;  // every component of the interior pixels lies in [low, high]
        uint32_t rgb;        // exact colour, unless 0xFFFFFFFF
    };
    // Four dots make one period of the colour carrier. Each fill byte repeats every four dots, so
    // the whole line settles to one colour. Mode bit 2 turns the burst off, as in 0x1E; automatic
    // output would then choose the RGB monitor, so that case forces composite with output 2.
    const Case cases[] = {
        {0x1A, 0, 0xCC, 0, 0, 0xFF6700},  // on-on-off-off: orange
        {0x1A, 0, 0xAA, 0, 0, 0x7F7F7F},  // on-off: grey
        {0x1A, 0, 0x00, 0, 0, 0x000000},  // all colour 0: black
        {0x1E, 2, 0xFF, 0, 0, 0xFFFFFF},  // burst off, all white
        {0x1A, 2, 0xFF, 254, 255, ~0u},   // burst on, all white
    };
    for (const Case& c : cases) {
        card->cga_output = c.output;
        CgaMode m = kGraphics640;
        m.mode = c.mode;
        SetCgaMode(m);
        FillGraphics(c.fill);
        SettleAndDraw();
        ASSERT_EQ(card->composite, 1) << int(c.mode);
        ASSERT_EQ(card->frame_width, 640u);
        for (uint32_t y : {0u, 1u, 199u}) {
            // Composite decoding depends on neighbouring dots, so four pixels at each end of the
            // line are left out.
            for (uint32_t x = 4; x < 636; ++x) {
                uint32_t v = Rgb(x, y);
                // Rgb() clears the top byte, so no pixel can equal the ~0u marker.
                if (c.rgb != ~0u) {
                    ASSERT_EQ(v, c.rgb) << "fill " << std::hex << int(c.fill) << " at " << std::dec << x << "," << y;
                } else {
                    for (int sh : {0, 8, 16}) {
                        uint32_t comp = (v >> sh) & 0xFF;
                        ASSERT_GE(comp, c.low) << x;
                        ASSERT_LE(comp, c.high) << x;
                    }
                }
            }
        }
    }
    // Auto takes the RGB monitor for 640 x 200 without colour and for 320 x 200.
    card->cga_output = 0;
    CgaMode m = kGraphics640;
    m.mode = 0x1E;
    SetCgaMode(m);
    RunFrame(false);
    EXPECT_EQ(card->composite, 0);
    SetCgaMode(kGraphics320);
    RunFrame(false);
    EXPECT_EQ(card->composite, 0);
}

TEST_F(CgaTest, CompositeRendersThe320ModeAtFullWidth) {
    card->cga_output = 2;
    SetCgaMode(kGraphics320);
    FillGraphics(0xFF);  // colour 3 of palette 1 with intensity: white
    SettleAndDraw();
    // In composite the mode is drawn dot by dot, so the frame is 640 wide, where the RGB monitor
    // gives 320.
    EXPECT_EQ(card->frame_width, 640u);
    EXPECT_EQ(card->display_width, 640u);
    for (uint32_t x = 4; x < 636; ++x) {
        uint32_t v = Rgb(x, 10);
        for (int sh : {0, 8, 16}) ASSERT_GE((v >> sh) & 0xFF, 254u) << x;
    }
}

TEST_F(CgaTest, TextBlinkAndCursor) {
    // The character set is built into the program: a full block and an 'A'.
    const uint8_t* font = VideoCard::CgaFont();
    for (int row = 0; row < 8; ++row) ASSERT_EQ(font[0xDB * 8 + row], 0xFF) << "the 8x8 font is missing";
    EXPECT_EQ(font['A' * 8 + 4], 0xFC);
    SetCgaMode(kText80);
    // Character 0xDB (full block) with attribute 0x8F in cell 0 and cell 1.
    Poke(0, 0xDB);
    // 0x8F is white on black with bit 7 set, which means blink as long as mode bit 0x20 is on.
    Poke(1, 0x8F);
    Poke(2, 0xDB);
    Poke(3, 0x8F);
    R(14, 0);
    R(15, 1);  // cursor on cell 1
    // Blinking follows frame_count, so this runs undrawn frames up to the wanted count and then
    // draws one. Calls must use rising counts: a count already passed skips no frames and draws
    // the current phase.
    auto draw_frame = [&](uint32_t count) {
        while (card->frame_count < count) RunFrame(false);
        RunFrame(true);
    };
    // Frame counts 0-15: characters shown; the cursor shows in 0-7 and 16-23.
    draw_frame(2);
    EXPECT_EQ(Pixel(0, 0), kWhite);
    EXPECT_EQ(Pixel(8, 7), kWhite);
    draw_frame(16);
    EXPECT_EQ(Pixel(0, 0), kBlack) << "blinked out";
    EXPECT_EQ(Pixel(8, 0), kBlack) << "the cursor cell blinks as a character";
    EXPECT_EQ(Pixel(8, 6), kWhite) << "cursor lines keep the foreground";
    EXPECT_EQ(Pixel(8, 7), kWhite);
    // At 24 both are in their hidden half: characters are off in 16-31 and the cursor in 24-31.
    draw_frame(24);
    EXPECT_EQ(Pixel(8, 6), kBlack) << "the cursor's own blink";
    // Without the blink bit, bit 7 is background intensity: dark grey.
    Out(0x3D8, kText80.mode & ~0x20);
    draw_frame(40);
    EXPECT_EQ(Pixel(0, 0), kWhite);
    R(10, 0x20);  // cursor off
    // This count and the two after it are 2 more than a multiple of 32, when characters and cursor
    // are both in their visible phase. A missing cursor is then due to R10 and not to blinking.
    draw_frame(2 * 32 + 2);
    EXPECT_EQ(Pixel(8, 6), kWhite);
    Poke(2, 0x20);  // a space on the cursor cell: only the cursor would show
    draw_frame(3 * 32 + 2);
    EXPECT_EQ(Pixel(8, 6), 0xFF555555);
    R(10, 6);
    draw_frame(4 * 32 + 2);
    EXPECT_EQ(Pixel(8, 5), 0xFF555555);
    EXPECT_EQ(Pixel(8, 6), kWhite);
    EXPECT_EQ(Pixel(8, 7), kWhite);
}

TEST_F(CgaTest, TraceRecordsOfPortWrites) {
    logger.ring = ring.data();
    logger.capacity = static_cast<uint32_t>(ring.size());
    logger.requested_categories = 1u << static_cast<uint32_t>(TraceCategory::Video);
    // Bits 0 and 1 let through kinds 0 and 1, the same two the loop below collects.
    logger.kind_masks[static_cast<int>(TraceCategory::Video)] = 3;
    logger.SetCapture(true);
    Out(0x3D8, 0xFF);
    Out(0x3D9, 0x05);
    R(9, 7);
    // This write adds no record of the collected kinds, and neither does the index write inside
    // R(), so five port writes leave three records.
    Out(0x3DB, 1);
    std::vector<TraceRecord> recs;
    for (uint32_t i = 0; i < logger.count; ++i) {
        const TraceRecord& r = logger.GetEntry(i);
        if (r.category == static_cast<uint8_t>(TraceCategory::Video) && r.kind <= 1) recs.push_back(r);
    }
    ASSERT_EQ(recs.size(), 3u);
    struct Expect {
        uint8_t kind, index;
        uint16_t value;
        uint8_t written, group;
        uint16_t flags;
    };
    // Mode and colour writes are kind 1 in group 4, 6845 writes kind 0 in group 0. Flag 2 marks
    // the write whose kept value differs from the written one: 0xFF was written to the mode
    // register and 0x3F kept.
    const Expect expect[] = {{1, 0, 0x3F, 0xFF, 4, 2}, {1, 1, 0x05, 0x05, 4, 0}, {0, 9, 7, 7, 0, 0}};
    for (size_t i = 0; i < 3; ++i) {
        uint16_t value;
        // The value is two bytes inside a byte payload, so it is copied out instead of read
        // through a cast pointer.
        std::memcpy(&value, recs[i].payload + 8, 2);
        EXPECT_EQ(recs[i].kind, expect[i].kind) << i;
        EXPECT_EQ(value, expect[i].value) << i;
        EXPECT_EQ(recs[i].payload[16], expect[i].index) << i;
        EXPECT_EQ(recs[i].payload[17], expect[i].written) << i;
        EXPECT_EQ(recs[i].payload[18], expect[i].group) << i;
        EXPECT_EQ(recs[i].payload[19], 3) << "card kind CGA";
        EXPECT_EQ(recs[i].flags & 2, expect[i].flags) << i;
    }
    // The trace text reads the fields where the card put them.
    char line[kTraceLineSize];
    gui_debug_trace_logger_format_record(recs[0], TraceLineOptions{}, line);
    EXPECT_STREQ(line, "  [VIDEO]  OUTPUT     MODE <- $FF  Kept:$3F  CRTC stopped");
    gui_debug_trace_logger_format_record(recs[2], TraceLineOptions{}, line);
    EXPECT_STREQ(line, "  [VIDEO]  CRTC       R09 MAX SCAN     <- $07  CRTC stopped");
}

TEST_F(CgaTest, StateCarriesTheModeAnd6845) {
    SetCgaMode(kGraphics320);
    Poke(5, 0x77);
    RunFrame(false);
    std::ostringstream out;
    StateStream save = StateStream::ForSave(&out);
    card->SerializeState(save);
    ASSERT_FALSE(save.Failed());
    // Fixes the exact size of the saved state; adding or dropping a serialized field changes it.
    EXPECT_EQ(out.str().size(), 16u * 1024 + 1088 + 19);

    // Declared before the card that points to it, so it outlives that card. The copy gets its own
    // 6845, which shows that the registers come from the stream and not from a shared chip.
    Crtc6845 crtc2;
    VideoCard copy;
    copy.crtc6845 = &crtc2;
    copy.ApplyCardType(0u);
    copy.Reset();
    std::istringstream in(out.str());
    StateStream load = StateStream::ForLoad(&in);
    // The same method saves and loads, with the stream deciding the direction, so both take the
    // fields in one order.
    copy.SerializeState(load);
    ASSERT_FALSE(load.Failed());
    EXPECT_EQ(std::memcmp(crtc2.regs, crtc.regs, sizeof(crtc.regs)), 0);
    EXPECT_EQ(copy.cga_mode, kGraphics320.mode);
    EXPECT_EQ(copy.cga_colour, kGraphics320.colour);
    EXPECT_EQ(copy.vram[5], 0x77);
}

}  // namespace
