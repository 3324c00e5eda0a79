// Text frames drawn from remembered lines, into a frame buffer that keeps
// what the card last put there, against a card that draws every line afresh:
// after every kind of change, every frame must be the same pixel for pixel.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "video_test_util.h"

namespace {

class VideoTextFrameTest : public VideoTest {
protected:
    static uint8_t CellCode(uint32_t i) { return static_cast<uint8_t>(i * 7 + 3); }
    static uint8_t CellAttr(uint32_t i) { return static_cast<uint8_t>((i * 5 + 1) & 0x7F); }

    // Mode 3 with two distinct fonts, every cell filled, the cursor off and
    // the blink attribute on; the timing settled and one frame drawn.
    void Prime(bool reuse) {
        Build(2);
        card->native_resolution = 0;
        card->text_line_reuse = reuse ? 1 : 0;
        for (int i = 0; i < 256; ++i) Dac(static_cast<uint8_t>(i), i & 63, (i >> 1) & 63, (255 - i) & 63);
        SetMode(kMode03);
        Crtc(0x0A, 0x2D);
        for (uint32_t base : {0x0000u, 0x4000u})
            for (uint32_t code = 0; code < 256; ++code)
                for (uint32_t r = 0; r < 32; ++r)
                    card->vram[VideoCard::VramIndex(base + code * 32 + r, 2)] =
                        static_cast<uint8_t>(code * 31 + r * 17 + base / 0x100);
        card->NoteVramRewritten();
        for (uint32_t i = 0; i < 80 * 25; ++i) PutChar(i, CellCode(i), CellAttr(i));
        SettleAndDraw();
    }

    void CursorAt(uint32_t cell) {
        Crtc(0x0E, static_cast<uint8_t>(cell >> 8));
        Crtc(0x0F, static_cast<uint8_t>(cell));
        Crtc(0x0A, 0x0D);
        Crtc(0x0B, 0x0E);
    }

    // The visible part of the frame buffer after the frame just drawn.
    std::vector<uint32_t> Picture() const {
        const size_t n = static_cast<size_t>(card->frame_width) * card->frame_height;
        std::vector<uint32_t> p(fb.begin(), fb.begin() + static_cast<std::ptrdiff_t>(n));
        p.push_back(card->frame_width);
        return p;
    }

    // Runs `change` then `frames` frames on a remembering card and on one that
    // draws afresh; the frame buffer is shared by neither run and is never
    // cleared in between, so a line left out by mistake shows its old pixels.
    // Returns the frames of each run (0: afresh, 1: remembered).
    struct Runs {
        std::vector<std::vector<uint32_t>> frames[2];
        uint64_t reused = 0;
    };
    Runs RunBoth(const std::function<void()>& change, int frames) {
        Runs runs;
        for (int reuse = 1; reuse >= 0; --reuse) {
            std::fill(fb.begin(), fb.end(), 0xFF123456u);
            Prime(reuse != 0);
            RunFrame(true);
            const uint64_t before = card->text_lines_reused;
            change();
            for (int f = 0; f < frames; ++f) {
                RunFrame(true);
                runs.frames[reuse].push_back(Picture());
            }
            if (reuse) runs.reused = card->text_lines_reused - before;
        }
        return runs;
    }

    // The first frame and pixel where the two runs part, or "" when none.
    static std::string FirstDifference(const Runs& r) {
        for (size_t f = 0; f < r.frames[0].size(); ++f) {
            const auto& a = r.frames[0][f];
            const auto& b = r.frames[1][f];
            if (a.size() != b.size()) return "frame " + std::to_string(f) + ": sizes differ";
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i] != b[i]) return "frame " + std::to_string(f) + " pixel " + std::to_string(i);
        }
        return "";
    }
};

TEST_F(VideoTextFrameTest, RememberedFramesEqualFreshOnesAfterEachChange) {
    struct Case {
        const char* name;
        std::function<void()> change;
        int frames;
    };
    const Case cases[] = {
        {"nothing", [] {}, 3},
        {"character", [&] { PutChar(85, 0xDB, CellAttr(85)); }, 2},
        {"attribute", [&] { PutChar(85, CellCode(85), 0x4E); }, 2},
        {"font row", [&] { WriteGlyphRowThroughWindow(CellCode(85), 3, 0x5A); }, 2},
        {"font select", [&] { Seq(3, 0x01); }, 2},
        {"DAC entry", [&] { Dac(kMode03.attr[CellAttr(85) & 0x0F], 0x3F, 0x00, 0x3F); }, 2},
        {"attribute palette", [&] { Attr(CellAttr(85) & 0x0F, 0x3F); }, 2},
        {"cursor placed", [&] { CursorAt(85); }, 2},
        {"cursor moved", [&] { CursorAt(85); }, 1},
        {"cursor shape", [&] { Crtc(0x0A, 0x02); }, 2},
        // 20 frames cross the cursor's phase twice and the blink phase once.
        {"cursor blinking", [&] { CursorAt(85); }, 20},
        {"blinking character", [&] { PutChar(170, CellCode(170), 0xCE); }, 20},
        {"blink attribute off",
         [&] {
             PutChar(170, CellCode(170), 0xCE);
             Attr(0x10, kMode03.attr[0x10] & ~0x08);
         },
         20},
        {"start address scroll",
         [&] {
             Crtc(0x0C, 0x00);
             Crtc(0x0D, 0x50);
         },
         3},
        {"offset", [&] { Crtc(0x13, 0x29); }, 2},
        {"panning", [&] { Attr(0x13, 0x03); }, 2},
        {"split screen",
         [&] {
             Crtc(0x18, 0x40);
             Crtc(0x09, 0x0F);
         },
         2},
        {"underline row", [&] { Crtc(0x14, 0x05); }, 2},
        {"eight-dot characters", [&] { Seq(1, 0x01); }, 3},
        {"mode change and back",
         [&] {
             SetMode(kMode12);
             for (uint32_t i = 0; i < 0x10000; i += 97) MemWrite(i, static_cast<uint8_t>(i));
             RunFrame(true);
             RunFrame(true);
             SetMode(kMode03);
             Crtc(0x0A, 0x2D);
         },
         3},
        {"screen off and on",
         [&] {
             Seq(1, kMode03.seq[1] | 0x20);
             RunFrame(true);
             RunFrame(true);
             Seq(1, kMode03.seq[1]);
         },
         2},
        {"frame not drawn",
         [&] {
             PutChar(85, 0xDB, 0x0F);
             RunFrame(false);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Runs runs = RunBoth(c.change, c.frames);
        EXPECT_EQ(FirstDifference(runs), "");
        if (std::string(c.name) == "nothing") {
            EXPECT_EQ(runs.reused, 3u * 400u);
        }
    }
}

// A line without the cursor's cell or a blinking character is not drawn again
// when the cursor or the blink phase turns over; its neighbours are.
TEST_F(VideoTextFrameTest, PhaseChangesRedrawOnlyTheLinesTheyShowOn) {
    Prime(true);
    PutChar(80 * 3 + 5, CellCode(5), 0xCE);  // blinking, character row 3
    CursorAt(80 * 10 + 7);                   // cursor scanlines 13-14 of character row 10
    // The frame counted 0x10 turns both phases on, 0x18 turns the cursor off.
    while (card->frame_count < 0x0E) RunFrame(false);
    RunFrame(true);  // 0x0E: the new cursor address, every line drawn
    uint64_t before = card->text_lines_reused;
    RunFrame(true);  // 0x0F
    EXPECT_EQ(card->text_lines_reused - before, 400u);
    before = card->text_lines_reused;
    RunFrame(true);  // 0x10
    EXPECT_EQ(card->text_lines_reused - before, 400u - 16u - 2u);
    while (card->frame_count < 0x18) RunFrame(true);
    before = card->text_lines_reused;
    RunFrame(true);  // 0x18
    EXPECT_EQ(card->text_lines_reused - before, 400u - 2u);
}

// The comparison catches a change the card was not told about: a write into
// video memory behind the counts, or a frame buffer written by someone else
// who did not say so. Saying so mends both.
TEST_F(VideoTextFrameTest, AMissedInvalidationShowsInTheComparison) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool caught;
    };
    const Case cases[] = {
        {"cell written behind the counts", [&] { card->vram[VideoCard::VramIndex(2 * 85, 0)] = 0xDB; }, true},
        {"cell written behind the counts, then declared",
         [&] {
             card->vram[VideoCard::VramIndex(2 * 85, 0)] = 0xDB;
             card->NoteVramRewritten();
         },
         false},
        {"frame buffer scribbled", [&] { std::fill(fb.begin(), fb.begin() + 720 * 40, 0xFF00FF00u); }, true},
        {"frame buffer scribbled, then declared",
         [&] {
             std::fill(fb.begin(), fb.begin() + 720 * 40, 0xFF00FF00u);
             card->ForgetFrameBuffer();
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Runs runs = RunBoth(c.change, 2);
        EXPECT_EQ(FirstDifference(runs) != "", c.caught);
    }
}

// Rows the card draws in a graphics mode, or as doubled pixels of a 40-column
// mode, are not taken for remembered text rows afterwards.
TEST_F(VideoTextFrameTest, RowsDrawnOtherwiseAreDrawnAgainOnReturn) {
    Prime(true);
    RunFrame(true);
    const std::vector<uint32_t> text = Picture();
    SetMode(kMode13);  // the same memory seen as 256-colour pixels
    RunFrame(true);
    RunFrame(true);
    ASSERT_NE(Picture(), text);
    SetMode(kMode03);
    Crtc(0x0A, 0x2D);
    RunFrame(true);
    RunFrame(true);
    EXPECT_EQ(Picture(), text);
}

}  // namespace
