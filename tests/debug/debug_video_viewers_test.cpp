// What the video viewers and tools work out from the card (mode names,
// rates, the beam, Cirrus clocks, BitBLT and cursor figures, the Voodoo's
// words) and the register setters, run on real cards through their ports
// and compared with what the guest's own OUTs leave behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "../video/cirrus_test_util.h"
#include "debug/debug_video_viewers.h"
#include "video/video_card.h"
#include "video/voodoo.h"

namespace {

// Checks two things: the names and figures worked out from a card's state, and the setters that
// change a running card. The first group writes fields straight into a VideoCard or Voodoo and
// compares the answers with tables. The second builds a card, plays a list of port steps, then
// either calls a setter or plays the guest's equivalent OUTs, and compares Registers snapshots of
// the results. A setter reaches the card through DebugVideoPorts, whose callback ends in the same
// Out that the guest's steps use.
constexpr uint32_t kCardCga = 0, kCardEga = 1, kCardVga = 2;

// 256 COLORS needs bit 6 in both GR05 and AR10: 0x40 with 0x41 gives it, while 0x40 with 0x01 is
// still named as 4-bit pixels. Bit 6 of AR10 alone only adds the 8-BIT PIXELS suffix to the other
// graphics names.
TEST(DebugVideoText, MemoryOrganisationNames) {
    struct Case {
        uint8_t gr05, gr06, ar10;
        const char* name;
    } cases[] = {
        {0x10, 0x0E, 0x0C, "TEXT"},
        {0x40, 0x05, 0x41, "256 COLORS"},
        {0x40, 0x05, 0x01, "256 SHIFT, 4-BIT PIXELS"},
        {0x20, 0x0F, 0x01, "CGA"},
        {0x20, 0x0F, 0x41, "CGA, 8-BIT PIXELS"},
        {0x00, 0x05, 0x01, "PLANAR"},
        {0x00, 0x05, 0x41, "PLANAR, 8-BIT PIXELS"},
        // A graphics mode by the attribute controller alone is not text.
        {0x00, 0x0E, 0x01, "PLANAR"},
        {0x40, 0x04, 0x41, "256 COLORS"},
    };
    auto card = std::make_unique<VideoCard>();
    for (const Case& c : cases) {
        // One card serves all rows, so each row must set all three registers or it would inherit a
        // value from the row before.
        card->gfx_regs[5] = c.gr05;
        card->gfx_regs[6] = c.gr06;
        card->attr_regs[0x10] = c.ar10;
        EXPECT_STREQ(debug_vga_memory_mode_name(*card), c.name)
            << std::hex << int(c.gr05) << " " << int(c.gr06) << " " << int(c.ar10);
    }
}

// Bit 4 of the mode byte separates 640X200 (0x1A) from 320X200 (0x0A), and bit 0 separates 80
// columns (0x29) from 40 (0x28). The last row, 0x12, has the video enable bit 3 clear and must
// still be named by its resolution.
TEST(DebugVideoText, CgaModesAndCardNames) {
    struct Case {
        uint8_t mode;
        const char* name;
    } cases[] = {{0x1A, "640X200"}, {0x0A, "320X200"}, {0x29, "80X25 TEXT"}, {0x28, "40X25 TEXT"}, {0x12, "640X200"}};
    for (const Case& c : cases) EXPECT_STREQ(debug_cga_mode_name(c.mode), c.name) << int(c.mode);
    auto card = std::make_unique<VideoCard>();
    const char* const names[] = {
        "IBM CGA", "IBM EGA", "VGA", "SVGA Cirrus GD5428 ISA", "SVGA Cirrus GD5428 VL-Bus", "SVGA Cirrus GD5446 PCI"};
    for (uint32_t i = 0; i < 6; ++i) {
        card->card_index = i;
        EXPECT_STREQ(debug_video_card_name(*card), names[i]);
    }
    // An index beyond the six known cards falls back to the plain VGA name.
    card->card_index = 99;
    EXPECT_STREQ(debug_video_card_name(*card), "VGA");
}

TEST(DebugVideoText, RefreshAndBeam) {
    auto card = std::make_unique<VideoCard>();
    card->dot_clock = 25175000;
    card->dots_per_line = 800;
    card->lines_per_frame = 525;
    // 25175000 / (800 * 525) = 59.9405, so the tolerance accepts the rate to two decimals.
    EXPECT_NEAR(debug_video_refresh_hz(*card), 59.94, 0.005);
    // A card with no frame geometry yet must give exactly 0 rather than a division by zero.
    card->lines_per_frame = 0;
    EXPECT_EQ(debug_video_refresh_hz(*card), 0.0);
    card->lines_per_frame = 525;

    struct Case {
        uint8_t signal;
        uint64_t frame_start, now;
        uint32_t line;
        uint64_t display_end;
        uint64_t beam_line, beam_dot;
        uint8_t status;
    } cases[] = {
        // Stopped: no position, no display enable, no retrace.
        {0, 1000, 50000, 100, 60000, 0, 0, 1},
        // Before the frame began.
        {1, 50000, 1000, 100, 60000, 0, 0, 0},
        // At a quarter of the machine clock a dot is four ticks.
        {1, 0, 4 * (1250 * 800 + 7) + 3, 100, 0, 1250, 7, 1},
        {1, 400, 400 + 4 * 800, 10, 1u << 30, 1, 0, 0},  // inside the displayed part of a line
        {1, 0, 10, 490, 0, 0, 2, 9},                     // in vertical retrace
    };
    card->dot_clock = 28636360 / 4;
    card->display_lines = 480;
    card->vretrace_start = 490;
    card->vretrace_end = 492;
    for (const Case& c : cases) {
        card->signal = c.signal;
        card->frame_start = c.frame_start;
        card->line = c.line;
        card->display_end_time = c.display_end;
        const DebugVideoBeam b = debug_video_beam(*card, c.now);
        EXPECT_EQ(b.line, c.beam_line) << c.now;
        EXPECT_EQ(b.dot, c.beam_dot) << c.now;
        EXPECT_EQ(b.status, c.status) << c.now;
    }
}

TEST(DebugVideoText, CirrusFigures) {
    auto card = std::make_unique<VideoCard>();
    card->ApplyCardType(5);
    // The display start takes bits 16-18 from CR1B on a Cirrus only.
    card->crtc_regs[0x0C] = 0x12;
    card->crtc_regs[0x0D] = 0x34;
    // 0x0D has bits 0, 2 and 3 set; they become address bits 16, 17 and 18, which puts the 7 in
    // front of 0x1234.
    card->crtc_regs[0x1B] = 0x0D;
    EXPECT_EQ(debug_video_start_address(*card), 0x71234u);
    card->is_cirrus = 0;
    EXPECT_EQ(debug_video_start_address(*card), 0x1234u);
    card->is_cirrus = 1;

    // The clock is N * 14318180 / D, where N is the low seven bits of the numerator and D is bits
    // 1-5 of the denominator, doubled when bit 0 is set. For 0x42 and 0x1F that is 66 * 14318180 /
    // 30 = 31499996 Hz. A zero N or D cannot give a clock, so 25175000 is expected instead.
    struct Clock {
        uint8_t numerator, denominator;
        uint32_t hz;
    } clocks[] = {
        {0x00, 0x3E, 25175000},                           // numerator 0
        {0x42, 0x01, 25175000},                           // divisor 0
        {0x42, 0x1F, uint32_t(0x42ull * 14318180 / 30)},  // 15 << 1
        {0x7E, 0x33, uint32_t(0x7Eull * 14318180 / 50)},  // 25 doubled by bit 0
        {0xC2, 0x1E, uint32_t(0x42ull * 14318180 / 15)},  // numerator bit 7 is not part of N
    };
    // Each of the four clocks has its own register pair, SR0B-SR0E with SR1B-SR1E, and all of them
    // must follow the same rules.
    for (uint32_t n = 0; n < 4; ++n) {
        for (const Clock& c : clocks) {
            card->seq_regs[0x0B + n] = c.numerator;
            card->seq_regs[0x1B + n] = c.denominator;
            EXPECT_EQ(debug_cirrus_vclk(*card, n), c.hz) << n << " " << int(c.numerator) << " " << int(c.denominator);
        }
    }

    // The width register's all-ones reads as the chip's widest BitBLT.
    card->gfx_regs[0x20] = card->gfx_regs[0x21] = 0xFF;
    // The register holds the width less one and the chip ignores the bits above its range: 0x1FFF
    // + 1 = 8192 on this chip, and 0x7FF + 1 = 2048 once is_gd5446 is cleared.
    EXPECT_EQ(card->BltWidth(), 8192u);
    card->is_gd5446 = 0;
    EXPECT_EQ(card->BltWidth(), 2048u);

    // Patterns lie in the last 0x4000 bytes of the 2 MB of video memory. SR12 bit 2 picks the
    // size. A 32-pixel pattern takes 256 bytes, so index 0x3F starts 0x3F00 into the area. A
    // 64-pixel one takes 1024 bytes, so the index moves in steps of four and 0x3F counts as 0x3C.
    struct Cursor {
        uint8_t sr12, sr13;
        uint32_t size, pattern;
    } cursors[] = {
        {0x00, 0x3F, 32, 0x200000 - 256},
        {0x00, 0x00, 32, 0x200000 - 0x4000},
        {0x04, 0x3F, 64, 0x200000 - 0x4000 + 0x3C00},  // bits 0-1 ignored
        {0x04, 0x3C, 64, 0x200000 - 0x4000 + 0x3C00},
        {0x05, 0x01, 64, 0x200000 - 0x4000},
    };
    for (const Cursor& c : cursors) {
        card->seq_regs[0x12] = c.sr12;
        card->seq_regs[0x13] = c.sr13;
        EXPECT_EQ(debug_cirrus_cursor_size(*card), c.size);
        EXPECT_EQ(debug_cirrus_cursor_pattern(*card), c.pattern) << std::hex << int(c.sr12) << " " << int(c.sr13);
    }
    EXPECT_STREQ(debug_cirrus_format_name(5), "5:6:5");
    EXPECT_STREQ(debug_cirrus_format_name(15), "BLANK");
}

TEST(DebugVideoText, CirrusModeText) {
    auto card = std::make_unique<VideoCard>();
    card->ApplyCardType(5);
    char text[96];
    card->signal = 0;
    EXPECT_FALSE(debug_cirrus_mode_text(*card, text, sizeof text));
    // On refusal the buffer must still hold an empty string, because a caller may print it without
    // looking at the result.
    EXPECT_STREQ(text, "");
    card->signal = 1;
    card->frame_width = 640;
    card->frame_height = 480;
    card->dot_clock = 25175000;
    card->dots_per_line = 800;
    card->lines_per_frame = 525;
    card->extended_mode = 1;
    card->bytes_per_pixel = 2;
    card->crtc_regs[0x13] = 0x40;
    // The row offset is 0x140 with this bit, in units of eight bytes: 320 * 8 = 2560. Without it
    // the text would say 512.
    card->crtc_regs[0x1B] = 0x10;  // offset bit 8
    ASSERT_TRUE(debug_cirrus_mode_text(*card, text, sizeof text));
    EXPECT_STREQ(text, "640x480, 16 BPP, 2560 BYTES PER ROW, 59.94 Hz");
    // Outside the extended modes the text takes the memory organisation name in place of the depth
    // and row length. With no dots per line the rate prints as 0.00.
    card->extended_mode = 0;
    card->gfx_regs[5] = 0x40;
    card->gfx_regs[6] = 0x05;
    card->attr_regs[0x10] = 0x41;
    card->dots_per_line = 0;
    ASSERT_TRUE(debug_cirrus_mode_text(*card, text, sizeof text));
    EXPECT_STREQ(text, "640x480, 256 COLORS, 0.00 Hz");
    card->ApplyCardType(kCardVga);
    EXPECT_FALSE(debug_cirrus_mode_text(*card, text, sizeof text));
}

TEST(DebugVideoText, VoodooPipelineWords) {
    // The three fields are six bits wide and count quarters: minimum in bits 0-5, maximum in bits
    // 6-11, bias in bits 12-17 as a signed number. 0x00204 gives 4 / 4 = 1.0 and 8 / 4 = 2.0; a
    // bias field of 0x20 is -32 / 4 = -8.0. Quarters are exact in a double, so the checks need no
    // tolerance.
    struct Lod {
        uint32_t tlod;
        double min, max, bias;
    } lods[] = {
        {0x20000, 0.0, 0.0, -8.0},    {0x1F000, 0.0, 0.0, 7.75}, {0x3F000, 0.0, 0.0, -0.25},
        {0x00FFF, 15.75, 15.75, 0.0}, {0x00204, 1.0, 2.0, 0.0},
    };
    for (const Lod& l : lods) {
        // No row expects -1, so an output that is left unwritten fails its check.
        double min = -1, max = -1, bias = -1;
        debug_voodoo_lod(l.tlod, &min, &max, &bias);
        EXPECT_EQ(min, l.min) << std::hex << l.tlod;
        EXPECT_EQ(max, l.max) << std::hex << l.tlod;
        EXPECT_EQ(bias, l.bias) << std::hex << l.tlod;
    }
    const char* const reads[4] = {"FRONT", "BACK", "AUX", "AUX"};
    const char* const draws[4] = {"FRONT", "BACK", "NONE", "NONE"};
    for (uint32_t b = 0; b < 4; ++b) {
        // The bits below the field are all set, here and in the next check, so a wrong shift or
        // mask changes the name.
        EXPECT_STREQ(debug_voodoo_lfb_read_buffer(b << 6 | 0x3F), reads[b]);
        EXPECT_STREQ(debug_voodoo_draw_buffer(b << 14 | 0x3FFF), draws[b]);
    }
    EXPECT_STREQ(debug_voodoo_compare_name((0x00CC >> 5) & 7), ">=");  // fbzMode bits 5-7 = 6
    EXPECT_STREQ(debug_voodoo_blend_name(15), "SAT/PREFOG");
    EXPECT_STREQ(debug_voodoo_texture_format_name(0xA), "RGB565");
    EXPECT_STREQ(debug_voodoo_source_name(6), "COLOR1");

    auto board = std::make_unique<Voodoo>();
    // The field starts at bit 11 and counts units of 8192 bytes; buffer 0 stays at address 0
    // whatever it holds.
    board->regs[Voodoo::kFbiInit2] = 0x47 << 11;
    EXPECT_EQ(debug_voodoo_buffer_address(*board, 0), 0u);
    EXPECT_EQ(debug_voodoo_buffer_address(*board, 2), 0x47u * 8192);
}

// ---- Setters on real cards --------------------------------------------------------

// Every register file and index of a card, compared whole.
struct Registers {
    // The array lengths set how much is copied from the card. Differences repeats them as literal
    // counts, so change both together.
    uint8_t seq[32], gfx[64], crtc[64], attr[21];
    uint8_t seq_index, gfx_index, crtc_index, attr_index, flip_flop, misc, cga_mode, cga_colour;
    uint8_t r6845[18], i6845;
    uint16_t cursor_x, cursor_y;
    explicit Registers(const VideoCard& c) {
        std::memcpy(seq, c.seq_regs, sizeof seq);
        std::memcpy(gfx, c.gfx_regs, sizeof gfx);
        std::memcpy(crtc, c.crtc_regs, sizeof crtc);
        std::memcpy(attr, c.attr_regs, sizeof attr);
        seq_index = c.seq_index;
        gfx_index = c.gfx_index;
        crtc_index = c.crtc_index;
        attr_index = c.attr_index;
        flip_flop = c.attr_flipflop;
        misc = c.misc_output;
        cga_mode = c.cga_mode;
        cga_colour = c.cga_colour;
        // Only a card with a 6845 fills these. The zeros keep uninitialised bytes out of the
        // comparison on the others.
        std::memset(r6845, 0, sizeof r6845);
        i6845 = 0;
        if (c.crtc6845) {
            std::memcpy(r6845, c.crtc6845->regs, sizeof r6845);
            i6845 = c.crtc6845->index;
        }
        cursor_x = c.cursor_x;
        cursor_y = c.cursor_y;
    }
    // The defaulted operator compares each member, arrays element by element. A new field
    // therefore joins the comparison by itself but must be added to Differences by hand to appear
    // in the message.
    bool operator==(const Registers&) const = default;
};

// The fields two snapshots differ in, for the failure message.
std::string Differences(const Registers& a, const Registers& b) {
    std::string out;
    // Register numbers come out in decimal, so CR0A is reported as CR10.
    auto file = [&out](const char* name, const uint8_t* x, const uint8_t* y, int n) {
        for (int i = 0; i < n; ++i)
            if (x[i] != y[i]) out += std::string(" ") + name + std::to_string(i);
    };
    file("SR", a.seq, b.seq, 32);
    file("GR", a.gfx, b.gfx, 64);
    file("CR", a.crtc, b.crtc, 64);
    file("AR", a.attr, b.attr, 21);
    file("R", a.r6845, b.r6845, 18);
    // The number after "index/misc" is the position in this list: 4 is the flip-flop, for
    // instance. Both lists must keep the same order.
    const uint8_t x[] = {a.seq_index, a.gfx_index, a.crtc_index, a.attr_index, a.flip_flop,
                         a.misc,      a.cga_mode,  a.cga_colour, a.i6845};
    const uint8_t y[] = {b.seq_index, b.gfx_index, b.crtc_index, b.attr_index, b.flip_flop,
                         b.misc,      b.cga_mode,  b.cga_colour, b.i6845};
    file("index/misc", x, y, 9);
    if (a.cursor_x != b.cursor_x || a.cursor_y != b.cursor_y) out += " cursor";
    return out;
}

using Setter = void (*)(const DebugVideoPorts&, uint8_t, uint8_t);
using Step = std::pair<uint16_t, uint8_t>;

// Two cards of one kind: the debugger edits the first through a setter, the
// guest programs the second with OUTs of its own; both must end alike.
class VideoSetters : public CirrusTest {
protected:
    // Run builds a new card for each call, so the base class's set-up is replaced by nothing.
    void SetUp() override {}
    struct Case {
        const char* what;
        uint32_t card;
        std::vector<Step> before;  // the guest's state when the edit comes
        Setter setter;
        uint8_t index, value;
        std::vector<Step> guest;  // the guest's way to the same register value
    };
    static void CardOut(void* context, uint16_t port, uint8_t value) {
        static_cast<VideoSetters*>(context)->Out(port, value);
    }
    // The card holds only a pointer to this, so it is a member of the fixture and not a local of
    // Run.
    Crtc6845 crtc_;
    // A step at 3DAh is a read of input status 1 (at 3BAh on a monochrome
    // setting): the guest's way to the index state.
    void Apply(const std::vector<Step>& steps) {
        // The value of a 3DAh step is ignored. The read puts the attribute flip-flop back to the
        // index state, and it has to go to the address that bit 0 of the misc output selects at
        // that moment.
        for (const Step& s : steps) {
            if (s.first == 0x3DA) {
                In((card->misc_output & 1) ? 0x3DA : 0x3BA);
            } else {
                Out(s.first, s.second);
            }
        }
    }
    // Plays before, then the setter if there is one, then guest, all on a fresh card, and returns
    // a copy of its registers that outlives the card. Null means that building the card failed.
    std::unique_ptr<Registers> Run(uint32_t kind, const std::vector<Step>& before, Setter setter, uint8_t index,
                                   uint8_t value, const std::vector<Step>& guest) {
        card = std::make_unique<VideoCard>();
        if (kind >= kCardGd5428) {
            BuildCirrus(kind);
            Unlock();
        } else {
            pci = PciBus();
            io.pci = nullptr;
            io.switches.pci_present = 0;
            // The 6845 is attached before Build, so the card already has it while it is being
            // built.
            if (kind == kCardCga) card->crtc6845 = &crtc_;
            Build(kind);
        }
        if (HasFatalFailure()) return nullptr;
        Apply(before);
        if (setter) {
            DebugVideoPorts ports;
            ports.card = card.get();
            ports.out = CardOut;
            ports.context = this;
            setter(ports, index, value);
        }
        Apply(guest);
        return std::make_unique<Registers>(*card);
    }
};

TEST_F(VideoSetters, EditsLeaveTheCardAsTheGuestsOwnWrites) {
    // Every setter must put the guest's index back. For AR10 the flip-flop is in the data state,
    // so the setter writes 0x10, 0x41 and then 0x31 again. In the AR05 row it was in the index
    // state, so rewriting 0x20 must be followed by one more read of 3DAh. An empty guest list
    // means the edit must change nothing.
    const std::vector<Case> cases = {
        // The guest selected AR11 with the palette source on and is about to
        // write its data: the edit of AR10 keeps both.
        {"AR10 in the data state",
         kCardVga,
         {{0x3DA, 0}, {0x3C0, 0x31}},
         debug_video_set_attribute,
         0x10,
         0x41,
         {{0x3DA, 0}, {0x3C0, 0x10}, {0x3C0, 0x41}, {0x3C0, 0x31}}},
        {"AR05 in the index state",
         kCardVga,
         {{0x3DA, 0}, {0x3C0, 0x20}, {0x3C0, 0x07}},
         debug_video_set_attribute,
         0x05,
         0x3A,
         {{0x3DA, 0}, {0x3C0, 0x05}, {0x3C0, 0x3A}, {0x3C0, 0x20}, {0x3DA, 0}}},
        {"AR12 on an EGA",
         kCardEga,
         {{0x3DA, 0}, {0x3C0, 0x33}},
         debug_video_set_attribute,
         0x12,
         0x05,
         {{0x3DA, 0}, {0x3C0, 0x12}, {0x3C0, 0x05}, {0x3C0, 0x33}}},
        // Monochrome port block: the edit goes through 3B4h/3B5h.
        {"CR0A on 3B4h",
         kCardVga,
         {{0x3C2, 0x66}, {0x3B4, 0x0E}},
         debug_video_set_crtc,
         0x0A,
         0x0D,
         {{0x3B4, 0x0A}, {0x3B5, 0x0D}, {0x3B4, 0x0E}}},
        {"CR13 on 3D4h",
         kCardVga,
         {{0x3C2, 0x67}, {0x3D4, 0x0C}},
         debug_video_set_crtc,
         0x13,
         0x50,
         {{0x3D4, 0x13}, {0x3D5, 0x50}, {0x3D4, 0x0C}}},
        // CR11 bit 7 protects CR00-CR07: the card keeps its value.
        {"protected CR01",
         kCardVga,
         {{0x3C2, 0x67}, {0x3D4, 0x01}, {0x3D5, 0x4F}, {0x3D4, 0x11}, {0x3D5, 0x8E}, {0x3D4, 0x05}},
         debug_video_set_crtc,
         0x01,
         0x27,
         {}},
        {"SR02",
         kCardVga,
         {{0x3C4, 0x04}},
         debug_video_set_sequencer,
         0x02,
         0x05,
         {{0x3C4, 0x02}, {0x3C5, 0x05}, {0x3C4, 0x04}}},
        {"GR08",
         kCardVga,
         {{0x3CE, 0x05}},
         debug_video_set_graphics,
         0x08,
         0x81,
         {{0x3CE, 0x08}, {0x3CF, 0x81}, {0x3CE, 0x05}}},
        {"3C2h", kCardVga, {}, debug_video_set_misc_output, 0, 0x66, {{0x3C2, 0x66}}},
        // The cursor position's low bits travel in the index byte; the edit
        // keeps the ones the guest set.
        {"SR10",
         kCardGd5446,
         {{0x3C4, 0xB0}, {0x3C5, 0x20}, {0x3C4, 0x07}},
         debug_video_set_sequencer,
         0x10,
         0x30,
         {{0x3C4, 0xB0}, {0x3C5, 0x30}, {0x3C4, 0x07}}},
        {"SR11",
         kCardGd5428,
         {{0x3C4, 0x71}, {0x3C5, 0x10}, {0x3C4, 0x12}},
         debug_video_set_sequencer,
         0x11,
         0x11,
         {{0x3C4, 0x71}, {0x3C5, 0x11}, {0x3C4, 0x12}}},
        {"GR2C",
         kCardGd5446,
         {{0x3CE, 0x0B}},
         debug_video_set_graphics,
         0x2C,
         0x40,
         {{0x3CE, 0x2C}, {0x3CF, 0x40}, {0x3CE, 0x0B}}},
        {"6845 R0A",
         kCardCga,
         {{0x3D4, 0x0E}},
         debug_video_set_6845,
         0x0A,
         0x20,
         {{0x3D4, 0x0A}, {0x3D5, 0x20}, {0x3D4, 0x0E}}},
        {"3D8h", kCardCga, {}, debug_video_set_cga_port, 0, 0x1A, {{0x3D8, 0x1A}}},
        {"3D9h", kCardCga, {}, debug_video_set_cga_port, 1, 0x1E, {{0x3D9, 0x1E}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This run carries no edit at all. If a setter and the guest's list both left an index
        // moved, the comparison of those two would still pass; the checks against this snapshot
        // would not.
        auto before = Run(c.card, c.before, nullptr, 0, 0, {});
        auto edited = Run(c.card, c.before, c.setter, c.index, c.value, {});
        auto guest = Run(c.card, c.before, nullptr, 0, 0, c.guest);
        ASSERT_TRUE(before && edited && guest);
        EXPECT_TRUE(*edited == *guest) << Differences(*edited, *guest);
        // The guest's index registers and flip-flop are as they were.
        EXPECT_EQ(edited->seq_index, before->seq_index);
        EXPECT_EQ(edited->gfx_index, before->gfx_index);
        EXPECT_EQ(edited->crtc_index, before->crtc_index);
        EXPECT_EQ(edited->attr_index, before->attr_index);
        EXPECT_EQ(edited->flip_flop, before->flip_flop);
        EXPECT_EQ(edited->i6845, before->i6845);
    }
}

// Fixed numbers are checked here, because comparing two cards would also pass if both had dropped
// the write.
TEST_F(VideoSetters, EditedValuesReachTheRegisters) {
    // The edits that the card takes as written, and one it refuses.
    auto r = Run(kCardVga, {{0x3DA, 0}, {0x3C0, 0x31}}, debug_video_set_attribute, 0x10, 0x41, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->attr[0x10], 0x41);
    EXPECT_EQ(r->attr_index, 0x31);
    EXPECT_EQ(r->flip_flop, 1);
    r = Run(kCardVga, {{0x3C2, 0x66}, {0x3B4, 0x0E}}, debug_video_set_crtc, 0x0A, 0x0D, {});
    EXPECT_EQ(r->crtc[0x0A], 0x0D);
    EXPECT_EQ(r->crtc_index, 0x0E);
    r = Run(kCardVga, {{0x3C2, 0x67}, {0x3D4, 0x01}, {0x3D5, 0x4F}, {0x3D4, 0x11}, {0x3D5, 0x8E}}, debug_video_set_crtc,
            0x01, 0x27, {});
    EXPECT_EQ(r->crtc[0x01], 0x4F) << "the protected register shows the card's value";
    r = Run(kCardGd5446, {{0x3C4, 0xB0}, {0x3C5, 0x20}}, debug_video_set_sequencer, 0x10, 0x30, {});
    // Index 0xB0 is register 0x10 with 5 in its top three bits. The edit replaces the 0x20 but
    // keeps the 5, so the position goes from 261 to 389.
    EXPECT_EQ(r->cursor_x, 0x30 * 8 + 5);
    r = Run(kCardCga, {{0x3D4, 0x0E}}, debug_video_set_6845, 0x0A, 0x20, {});
    EXPECT_EQ(r->r6845[0x0A], 0x20);
    EXPECT_EQ(r->i6845, 0x0E);
    r = Run(kCardCga, {}, debug_video_set_cga_port, 0, 0x1A, {});
    EXPECT_EQ(r->cga_mode, 0x1A);
}

// The calls have no result to check; the test passes if they return without touching the null card
// or callback.
TEST(DebugVideoSetters, NothingHappensWithoutAMachine) {
    const DebugVideoPorts none = debug_video_core_ports(nullptr);
    EXPECT_EQ(none.card, nullptr);
    EXPECT_EQ(none.out, nullptr);
    // The setters do nothing rather than reach for a missing card.
    debug_video_set_attribute(none, 0x10, 0x41);
    debug_video_set_crtc(none, 0x0A, 0x0D);
    debug_video_set_misc_output(none, 0, 0x66);
}

}  // namespace
