// Display timing, input status, the retrace interrupt and frame hand-over.
#include <cmath>

#include "video_test_util.h"

namespace {

class VideoTimingTest : public VideoTest {
protected:
    void SetUp() override {
        VideoTest::SetUp();
        card->native_resolution = 0;
        SetMode(kMode03);
        StartNewFrame();  // this frame has the timing of the whole mode
    }
    // Time of line `l` of the frame that began at `frame_start`.
    uint64_t LineTime(uint32_t l) const { return card->frame_start + (l * 900ull * 28636360 + 28321999) / 28322000; }
};

TEST_F(VideoTimingTest, TextModeLineAndFrameTiming) {
    EXPECT_EQ(card->dots_per_line, 900u);
    EXPECT_EQ(card->dot_clock, 28322000u);
    EXPECT_EQ(card->lines_per_frame, 449u);
    EXPECT_EQ(card->display_lines, 400u);
    EXPECT_EQ(card->vretrace_start, 412u);
    EXPECT_EQ(card->vretrace_end, 414u);
    EXPECT_NEAR(1000.0 / card->FramePeriodMs(), 28322000.0 / (900.0 * 449.0), 1e-9);
    EXPECT_NEAR(1000.0 / card->FramePeriodMs(), 70.09, 0.005);
    // Line starts come from the frame start, rounded up per line.
    uint64_t f = card->frame_start;
    EXPECT_EQ(LineTime(1) - f, 910u);
    EXPECT_EQ(LineTime(2) - f, 1820u);
    // The frame period is exactly the time of line 449.
    uint64_t frame_end = LineTime(449);
    RunFrame(false);
    RunFrame(false);
    EXPECT_EQ(card->frame_start, frame_end);
    EXPECT_EQ(card->frame_width, 720u);
    EXPECT_EQ(card->frame_height, 400u);
}

TEST_F(VideoTimingTest, VerticalTotalsAndDoubledLines) {
    struct Case {
        uint8_t cr6, cr7, cr17;
        uint32_t lines;
    };
    const Case cases[] = {
        {0xBF, 0x1F, 0xA3, 449},  // VT 0x1BF
        {0xBF, 0x1F, 0xA7, 898},  // CR17 bit 2 doubles every vertical value
        {0x0B, 0x3E, 0xE3, 525},  // VT bit 9 from CR7 bit 5
    };
    for (const Case& c : cases) {
        Crtc(0x11, 0x0E);
        Crtc(0x06, c.cr6);
        Crtc(0x07, c.cr7);
        Crtc(0x17, c.cr17);
        RunFrame(false);
        RunFrame(false);
        EXPECT_EQ(card->lines_per_frame, c.lines) << int(c.cr6);
    }
}

TEST_F(VideoTimingTest, ZeroRetraceLengthMeansSixteenLinesCutAtTheTotal) {
    Crtc(0x11, 0x0C);  // CR11 - CR10 = 0 mod 16
    RunFrame(false);
    RunFrame(false);
    EXPECT_EQ(card->vretrace_end, 412u + 16u);
    Crtc(0x10, 0xB8);  // retrace start 0x1B8 = 440: sixteen lines would pass 449
    Crtc(0x11, 0x08);
    RunFrame(false);
    RunFrame(false);
    EXPECT_EQ(card->vretrace_start, 440u);
    EXPECT_EQ(card->vretrace_end, 449u);
}

TEST_F(VideoTimingTest, InputStatusFollowsDisplayAndRetrace) {
    uint64_t f = card->frame_start;
    struct Probe {
        uint64_t time;
        uint8_t status;
    };
    // Line 0 shows 80 x 9 = 720 of its 900 dots.
    uint64_t display_ticks = (720ull * 28636360 + 28321999) / 28322000;
    const Probe probes[] = {
        {f + 1, 0x00},
        {f + display_ticks - 1, 0x00},
        {f + display_ticks, 0x01},  // horizontal blanking
        {LineTime(1), 0x00},        // next line displays again
        {LineTime(400), 0x01},      // below the display: disabled until the frame ends
        {LineTime(412), 0x09},      // vertical retrace
        {LineTime(413) + 5, 0x09},
        {LineTime(414), 0x01},      // retrace over, still blank
        {LineTime(449) + 1, 0x00},  // the next frame
    };
    for (const Probe& p : probes) {
        sched.now = p.time;
        EXPECT_EQ(In(0x3DA), p.status) << "at +" << p.time - f;
    }
}

TEST_F(VideoTimingTest, StatusChangeTimeLetsPollingSkipAhead) {
    uint64_t f = card->frame_start;
    sched.now = f + 10;
    In(0x3DA);
    EXPECT_EQ(card->StatusChangeTime(sched.now), card->display_end_time);
    sched.now = LineTime(400) + 3;
    In(0x3DA);
    EXPECT_EQ(card->StatusChangeTime(sched.now), LineTime(412));
}

TEST_F(VideoTimingTest, RetraceInterruptOnIrq9) {
    // CR11 bit 4 set, bit 5 clear: the interrupt is raised at retrace start.
    Crtc(0x11, 0x1E);
    sched.now = LineTime(411);
    In(0x3DA);
    EXPECT_EQ(pic.slave.lines & 2, 0);
    EXPECT_EQ(In(0x3C2) & 0x80, 0);
    sched.now = LineTime(412);
    In(0x3DA);
    EXPECT_EQ(pic.slave.lines & 2, 2);
    EXPECT_EQ(In(0x3C2), 0x90);
    // Clearing bit 4 acknowledges at once.
    Crtc(0x11, 0x0E);
    EXPECT_EQ(pic.slave.lines & 2, 0);
    EXPECT_EQ(In(0x3C2), 0x10);
    // With bit 5 set the interrupt is pending but the line stays low.
    Crtc(0x11, 0x3E);
    RunFrame(false);
    EXPECT_EQ(In(0x3C2) & 0x80, 0x80);
    EXPECT_EQ(pic.slave.lines & 2, 0);
    Crtc(0x11, 0x1E);  // unmasking raises it
    EXPECT_EQ(pic.slave.lines & 2, 2);
}

TEST_F(VideoTimingTest, RetraceEventIsScheduledAndFrameEndsAtTheFrameEndLine) {
    // Slot 1 carries the next line at which the processor can see something.
    EXPECT_EQ(sched.next_event[kSlotVideoCard], card->next_event_time);
    card->BeginFrame(fb.data(), false);
    EXPECT_EQ(card->next_event_time, LineTime(412));
    sched.now = card->next_event_time;
    card->CatchUp(sched.now);
    EXPECT_EQ(card->line, 412u);
    EXPECT_TRUE(card->frame_ready);
    EXPECT_EQ(sched.next_event[kSlotVideoCard], LineTime(449));
}

TEST_F(VideoTimingTest, NoSignalWithoutEnoughDotsOrLines) {
    Crtc(0x11, 0x0E);
    Crtc(0x06, 0x0C);  // VT + 2 = 14 + 256 = ok: CR7 bit 0 is set
    EXPECT_EQ(card->signal, 1);
    Crtc(0x07, 0x00);  // VT + 2 = 14 lines
    EXPECT_EQ(card->signal, 0);
    EXPECT_EQ(In(0x3DA), 0x01);
    EXPECT_EQ(card->next_event_time, ~0ull);
    EXPECT_EQ(card->StatusChangeTime(now()), ~0ull);
    Crtc(0x06, 0x0E);  // 16 lines: a frame starts at the write
    EXPECT_EQ(card->signal, 1);
    EXPECT_EQ(card->frame_start, now());
    Crtc(0x00, 0x01);  // (1 + 5) x 9 = 54 dots
    EXPECT_EQ(card->signal, 0);
}

TEST_F(VideoTimingTest, OutputGeometryFollowsNativeResolution) {
    struct Case {
        const ModeRegisters* mode;
        uint8_t native;
        uint32_t width, height, repeat;
    };
    const Case cases[] = {
        {&kMode13, 0, 640, 400, 2},
        {&kMode13, 1, 320, 200, 1},
        {&kMode12, 0, 640, 480, 1},
        {&kMode03, 1, 720, 400, 1},
    };
    for (const Case& c : cases) {
        card->native_resolution = c.native;
        SetMode(*c.mode);
        RunFrame(false);
        RunFrame(false);
        EXPECT_EQ(card->frame_width, c.width);
        EXPECT_EQ(card->frame_height, c.height);
        EXPECT_EQ(card->pixel_repeat, c.repeat);
    }
}

TEST_F(VideoTimingTest, EgaStatusAndGeometry) {
    Build(1);
    EXPECT_EQ(In(0x3BA), 0x05);  // no signal
    // A 640x350 EGA mode: 16.257 MHz, CR0 + 2 character clocks.
    Out(0x3C2, 0xA7);
    Seq(1, 0x01);
    const uint8_t cr[] = {0x5B, 0x4F, 0x53, 0x17, 0x50, 0xBA, 0x6C, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00,
                          0x00, 0x00, 0x00, 0x5E, 0x2B, 0x5D, 0x28, 0x0F, 0x5F, 0x0A, 0xE3, 0xFF};
    for (uint8_t i = 0; i < sizeof(cr); ++i) Crtc(i, cr[i]);
    Gfx(6, 0x05);
    RunFrame(false);
    RunFrame(false);
    StartNewFrame();
    EXPECT_EQ(card->dot_clock, 16257000u);
    EXPECT_EQ(card->dots_per_line, (0x5Bu + 2) * 8);
    EXPECT_EQ(card->lines_per_frame, 0x16Cu + 2);
    EXPECT_EQ(card->frame_width, 640u);
    EXPECT_EQ(card->frame_height, 350u);
    EXPECT_EQ(card->display_height, 350u);  // misc bit 7 set: no doubling
    sched.now = card->frame_start + 2;
    EXPECT_EQ(In(0x3DA) & 0x0F, 0x00);
    sched.now = card->frame_start + (card->dots_per_line * 350ull * 28636360 + 16256999) / 16257000;
    EXPECT_EQ(In(0x3DA) & 0x05, 0x05);
}

}  // namespace
