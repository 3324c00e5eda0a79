// Text frames drawn from remembered lines, into a frame buffer that keeps
// what the card last put there, against a card that draws every line afresh:
// after every kind of change, every frame must be the same pixel for pixel.
#include <algorithm>
#include <cstring>
#include <iterator>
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
        {"background's DAC entry", [&] { Dac(kMode03.attr[0], 0x20, 0x10, 0x08); }, 2},
        // Character row 5 blank on colour 4, which no other pixel of its
        // lines shows.
        {"a colour only a background shows",
         [&] {
             PutGlyph(0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
             for (uint32_t i = 80 * 5; i < 80 * 6; ++i) PutChar(i, 0, 0x47);
             RunFrame(true);
             Dac(kMode03.attr[4], 0x3F, 0x3F, 0x3F);
         },
         2},
        // Colours 1 and 2 made alike, then 2 changed: the pixels of each
        // follow their own colour, not the value they shared.
        {"two colours alike, then one changed",
         [&] {
             const uint8_t e = kMode03.attr[2];
             Dac(kMode03.attr[1], e & 63, (e >> 1) & 63, (255 - e) & 63);
             RunFrame(true);
             Dac(e, 0x3F, 0x3F, 0x00);
         },
         2},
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

// A palette write draws no character again: one that sets what the entry
// holds, or an entry no attribute colour is, leaves every line as it was
// (written in the middle of a frame, it does not even cut the line under
// the beam in two); one a colour the lines show turns their remembered
// pixels once, the lines above the beam in the old colour and those below
// it in the new.
TEST_F(VideoTextFrameTest, PaletteWritesTurnOnlyThePixelsOfTheColoursTheyChange) {
    const uint8_t shown = kMode03.attr[CellAttr(85) & 0x0F];
    struct Case {
        const char* name;
        uint8_t entry, r, g, b;
        bool turns;
    };
    const Case cases[] = {
        {"what the entry holds", shown, static_cast<uint8_t>(shown & 63), static_cast<uint8_t>((shown >> 1) & 63),
         static_cast<uint8_t>((255 - shown) & 63), false},
        {"an entry no colour is", 0x30, 0x3F, 0x00, 0x00, false},
        {"a shown colour's entry", shown, 0x3F, 0x00, 0x3F, true},
    };
    for (const Case& c : cases) {
        // The frame with the write in it and the one after, remembered and
        // afresh.
        std::vector<uint32_t> split_of[2], after_of[2];
        for (bool reuse : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (reuse ? ", remembered lines" : ", drawn afresh"));
            Prime(reuse);
            RunFrame(true);
            const std::vector<uint32_t> before = Picture();
            const uint64_t reused = card->text_lines_reused, recoloured = card->text_lines_recoloured;
            // The write with the beam in the middle of line 200 of 400 (the
            // card brought up to the time in steps of a fraction of a line).
            card->BeginFrame(fb.data(), true);
            const uint64_t step = card->FrameTicks() / 449 / 3;
            for (int guard = 0; card->line >= 200 && guard < 100000; ++guard) {
                sched.now += step;
                card->CatchUp(sched.now);
            }
            for (int guard = 0; card->line < 200 && guard < 100000; ++guard) {
                sched.now += step;
                card->CatchUp(sched.now);
            }
            ASSERT_EQ(card->line, 200u);
            sched.now += step;
            card->CatchUp(sched.now);
            ASSERT_EQ(card->line, 200u);
            Dac(c.entry, c.r, c.g, c.b);
            for (int guard = 0; !card->frame_ready && guard < 100000; ++guard) {
                sched.now = card->next_event_time;
                card->CatchUp(sched.now);
            }
            const std::vector<uint32_t> split = Picture();
            split_of[reuse ? 1 : 0] = split;
            RunFrame(true);
            const std::vector<uint32_t> after = Picture();
            after_of[reuse ? 1 : 0] = after;
            const size_t row = 720, half = 200 * row;
            if (!c.turns) {
                EXPECT_EQ(split, before);
                EXPECT_EQ(after, before);
                if (reuse) {
                    EXPECT_EQ(card->text_lines_reused - reused, 2u * 400u);
                    EXPECT_EQ(card->text_lines_recoloured, recoloured);
                }
                continue;
            }
            EXPECT_NE(after, before);
            EXPECT_TRUE(std::equal(split.begin(), split.begin() + half, before.begin()));
            EXPECT_TRUE(std::equal(split.begin() + half + row, split.end(), after.begin() + half + row));
            // Line 200 itself is in the old colour up to the beam, in the new
            // after it.
            EXPECT_FALSE(std::equal(split.begin() + half, split.begin() + half + row, before.begin() + half));
            EXPECT_FALSE(std::equal(split.begin() + half, split.begin() + half + row, after.begin() + half));
            if (reuse) {
                // No line drawn again but the one cut in two, in both frames.
                EXPECT_GE(card->text_lines_reused - reused, 2u * 400u - 2u);
                EXPECT_GE(card->text_lines_recoloured - recoloured, 400u - 2u);
            }
        }
        EXPECT_EQ(split_of[1], split_of[0]);
        EXPECT_EQ(after_of[1], after_of[0]);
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

// The line stepping walks runs of lines in one call and skips the rows of a
// still screen without even checking their memos. Against a card that steps
// one line at a time and draws every line afresh, with the front's time
// landing in the middle of runs (status reads, register and memory writes,
// a split screen, a swapped frame buffer, phase changes), everything the
// guest and the front can see must be the same after every step: the status
// port, the beam and row counters, the scheduler's event, the interrupt
// state and both frame buffers.
class VideoLineRunTest : public VideoTextFrameTest {
protected:
    std::vector<uint32_t> fb2 = std::vector<uint32_t>(1280 * 1024, 0);
    bool reference = false;

    // Brings the card up to `t` (the way the machine's scheduler does, or
    // line by line for the reference).
    void AdvanceTo(uint64_t t) {
        if (reference) {
            while (t >= card->next_line_time) card->AdvanceScanline();
        } else {
            while (card->next_event_time <= t) {
                sched.now = card->next_event_time;
                card->CatchUp(sched.now);
            }
        }
        sched.now = t;
    }

    static uint64_t Hash(const std::vector<uint32_t>& v, size_t n) {
        uint64_t h = 1469598103934665603ull;
        for (size_t i = 0; i < n; ++i) h = (h ^ v[i]) * 1099511628211ull;
        return h;
    }

    void Observe(std::vector<uint64_t>& out) {
        const VideoCard& c = *card;
        const uint64_t seen[] = {In(0x3DA),           c.line,
                                 c.next_line,         c.next_line_time,
                                 c.next_event_time,   c.line_start_time,
                                 c.display_end_time,  c.row_scan,
                                 c.row_address,       c.char_map_latch,
                                 c.pan_reset,         c.double_scan_phase,
                                 c.vint_pending,      c.frame_count,
                                 c.start_address,     c.frame_ready,
                                 c.frame_width,       c.frame_height,
                                 c.catchup_threshold, sched.next_event[kSlotVideoCard],
                                 sched.earliest,      c.StatusChangeTime(sched.now),
                                 Hash(fb, 720 * 400), Hash(fb2, 720 * 400)};
        out.insert(out.end(), std::begin(seen), std::end(seen));
    }

    struct Probe {
        double at;  // fraction of a frame period from the frame's start on the grid
        std::function<void(int frame)> act;
    };
    // Primes a card, then runs `frames` frame periods with the probes of each;
    // the front hands over a frame buffer at the start of every third period
    // (both buffers in turn at every period when `swap`). Returns everything
    // observed.
    std::vector<uint64_t> Run(bool as_reference, const std::function<void()>& setup, const std::vector<Probe>& probes,
                              int frames, bool swap) {
        reference = as_reference;
        std::fill(fb.begin(), fb.end(), 0xFF123456u);
        std::fill(fb2.begin(), fb2.end(), 0xFF654321u);
        Prime(!as_reference);
        setup();
        std::vector<uint64_t> seen;
        const uint64_t period = card->FrameTicks();
        const uint64_t base = sched.now;
        for (int f = 0; f < frames; ++f) {
            const uint64_t start = base + static_cast<uint64_t>(f) * period;
            AdvanceTo(start);
            // At top speed the front hands over a buffer once in many guest
            // frames; a swapping front every period.
            if (swap || f % 3 == 0) card->BeginFrame(swap && (f & 1) ? fb2.data() : fb.data(), true);
            for (const Probe& p : probes) {
                AdvanceTo(start + static_cast<uint64_t>(p.at * static_cast<double>(period)));
                if (p.act) p.act(f);
                Observe(seen);
            }
        }
        return seen;
    }
};

TEST_F(VideoLineRunTest, RunsOfLinesLandWhereSingleStepsLand) {
    const auto nothing = [] {};
    const auto phases = [&] {
        CursorAt(80 * 10 + 7);
        PutChar(80 * 3 + 5, CellCode(5), 0xCE);  // blinking
    };
    // Status reads spread over the display area, the retrace and the frame's end.
    std::vector<Probe> polls;
    for (double at : {0.02, 0.2, 0.21, 0.5, 0.77, 0.86, 0.9, 0.95, 0.99}) polls.push_back({at, nullptr});
    struct Case {
        const char* name;
        std::function<void()> setup;
        std::vector<Probe> probes;
        int frames;
        bool swap;
    };
    const Case cases[] = {
        {"still screen polled", nothing, polls, 6, false},
        // 40 frames turn the cursor's phase five times and the blink phase twice.
        {"cursor and blink phases", phases, polls, 40, false},
        {"front swaps buffers", phases, polls, 20, true},
        {"character written mid-frame",
         nothing,
         {{0.1, nullptr},
          {0.4, [&](int f) { PutChar(80 * 12 + (f % 80), static_cast<uint8_t>(f), 0x1F); }},
          {0.41, nullptr},
          {0.8, nullptr}},
         6,
         false},
        {"palette and colour written mid-frame",
         nothing,
         {{0.3, [&](int f) { Dac(kMode03.attr[7], static_cast<uint8_t>(f), 0x10, 0x20); }},
          {0.6, [&](int f) { Attr(3, static_cast<uint8_t>(f & 0x3F)); }},
          {0.7, nullptr}},
         4,
         false},
        {"same register value written again",
         nothing,
         {{0.5, [&](int) { Crtc(0x14, kMode03.crtc[0x14]); }}, {0.9, nullptr}},
         4,
         false},
        {"split screen inside a run",
         [&] {
             Attr(0x10, kMode03.attr[0x10] | 0x20);  // the split resets the panning
             Attr(0x13, 0x03);
             Crtc(0x09, 0x0F);
         },
         // Lines 276, 316 and 356 (bit 8 from CR7).
         {{0.05, [&](int f) { Crtc(0x18, static_cast<uint8_t>(20 + 40 * (f % 3))); }},
          {0.3, nullptr},
          {0.45, nullptr},
          {0.7, nullptr}},
         6,
         false},
        // Written once, in the middle of a character row (the grid's frame
        // starts near the card's line 400): the rest of that row keeps the old
        // font in this frame, and the lines after the split keep the panning
        // reset, but not in the next frame, under the same registers.
        {"font select written mid-row",
         nothing,
         {{0.45,
           [&](int f) {
               if (f == 1) Seq(3, 0x01);
           }},
          {0.7, nullptr}},
         4,
         false},
        {"split screen's panning reset turned off mid-frame",
         [&] {
             Attr(0x13, 0x03);
             Attr(0x10, kMode03.attr[0x10] | 0x20);
             Crtc(0x09, 0x0F);  // line compare bit 9 clear (CR7 has bit 8 set): line 300
             Crtc(0x18, 300 - 256);
         },
         {{0.85,
           [&](int f) {
               if (f == 1) Attr(0x10, kMode03.attr[0x10]);
           }},
          {0.95, nullptr}},
         4,
         false},
        {"start address and cursor moved mid-frame",
         nothing,
         {{0.35,
           [&](int f) {
               Crtc(0x0D, static_cast<uint8_t>(80 * (f % 2)));
               CursorAt(80 * 5 + static_cast<uint32_t>(f));
           }},
          {0.6, nullptr}},
         20,
         false},
        {"vertical interrupt",
         [&] { Crtc(0x11, static_cast<uint8_t>((kMode03.crtc[0x11] & 0x8F) | 0x10)); },
         {{0.1, nullptr},
          {0.5, nullptr},
          {0.92, [&](int) { Crtc(0x11, static_cast<uint8_t>((kMode03.crtc[0x11] & 0x8F))); }},
          {0.93, [&](int) { Crtc(0x11, static_cast<uint8_t>((kMode03.crtc[0x11] & 0x8F) | 0x10)); }},
          {0.97, nullptr}},
         4,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint64_t> runs = Run(false, c.setup, c.probes, c.frames, c.swap);
        EXPECT_GT(card->still_lines_skipped, 0u);
        const std::vector<uint64_t> steps = Run(true, c.setup, c.probes, c.frames, c.swap);
        ASSERT_EQ(runs.size(), steps.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            ASSERT_EQ(runs[i], steps[i]) << "probe " << i / 24 << " field " << i % 24;
        }
    }
}

// On a still screen the rows are skipped outright, except the cursor's two
// scanlines when its phase turns; a write into video memory brings the memo
// checks back for one frame.
TEST_F(VideoLineRunTest, StillRowsAreSkippedWithoutTheirChecks) {
    Prime(true);
    CursorAt(80 * 10 + 7);
    RunFrame(true);
    while ((card->frame_count & 7) != 2) RunFrame(true);
    uint64_t before = card->still_lines_skipped;
    RunFrame(true);
    EXPECT_EQ(card->still_lines_skipped - before, 400u);
    while ((card->frame_count & 7) != 0) RunFrame(true);
    before = card->still_lines_skipped;
    RunFrame(true);  // the cursor's phase turns
    EXPECT_EQ(card->still_lines_skipped - before, 400u - 2u);
    PutChar(80 * 20, 0xDB, 0x0F);
    before = card->still_lines_skipped;
    RunFrame(true);
    EXPECT_EQ(card->still_lines_skipped - before, 0u);
    before = card->still_lines_skipped;
    RunFrame(true);
    EXPECT_EQ(card->still_lines_skipped - before, 400u);
}

}  // namespace
