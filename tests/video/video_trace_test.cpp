// Video trace records in the machine's trace ring.
#include <cstring>
#include <string>
#include <vector>

#include "video_trace_util.h"

namespace {

TEST_F(VideoTraceTest, PaletteUploadGivesEntriesAndOneRun) {
    Enable({2, 11});
    Out(0x3C8, 0);
    for (int i = 0; i < 256; ++i) {
        Out(0x3C9, static_cast<uint8_t>(i & 63));
        Out(0x3C9, 1);
        Out(0x3C9, 2);
    }
    Out(0x3C8, 0);  // ends the run
    auto entries = Records(2);
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries[5].payload[16], 5);
    EXPECT_EQ(At<uint32_t>(entries[5], 0), 0x050102u);
    auto runs = Records(11);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(At<uint16_t>(runs[0], 12), 256);
    EXPECT_EQ(runs[0].payload[14], 0);
    EXPECT_EQ(At<uint32_t>(runs[0], 0), 0x000102u);
    EXPECT_EQ(At<uint32_t>(runs[0], 4), 0x3F0102u);
    EXPECT_EQ(Line(entries[5]), "  [VIDEO]  PALETTE    DAC[$05] RGB6:05,01,02 RGB8:$140408  CRTC stopped");
    EXPECT_EQ(Line(runs[0]),
              "  [VIDEO]  PAL LOAD   DAC[$00-$FF] 256 colors  First:00,01,02  Last:63,01,02  CRTC stopped");
    // A jump in the indexes starts a new run.
    Dac(10, 1, 1, 1);
    Dac(20, 1, 1, 1);
    Out(0x3C8, 0);
    EXPECT_EQ(Records(11).size(), 3u);
}

TEST_F(VideoTraceTest, MaskedCrtcWriteIsFlagged) {
    Build(1);
    Enable({0});
    Out(0x3C2, 0x01);
    Crtc(0x03, 0xFF);
    Crtc(0x04, 0x12);
    auto r = Records(0);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].payload[16], 0x03);
    EXPECT_EQ(At<uint16_t>(r[0], 8), 0x7F);
    EXPECT_EQ(r[0].payload[17], 0xFF);
    EXPECT_EQ(r[0].flags & 2, 2);
    EXPECT_EQ(r[0].payload[19], 1);  // EGA in the trace's numbering
    EXPECT_EQ(r[1].flags & 2, 0);
    EXPECT_EQ(Line(r[0]), "  [VIDEO]  CRTC       CR03 H BLANK END  <- $FF  Kept:$7F  CRTC stopped");
    EXPECT_EQ(Line(r[1]), "  [VIDEO]  CRTC       CR04 H SYNC ST    <- $12  CRTC stopped");
}

TEST_F(VideoTraceTest, RetraceModeAndStatusPolling) {
    Enable({3, 4, 8, 10});
    SetMode(kMode03);
    Crtc(0x11, 0x1E);
    RunFrame(false);
    RunFrame(false);
    auto retrace = Records(3);
    ASSERT_FALSE(retrace.empty());
    const TraceRecord& last = retrace.back();
    EXPECT_EQ(At<uint16_t>(last, 8), 449);
    EXPECT_EQ(At<uint16_t>(last, 14), 900);
    EXPECT_EQ(At<uint32_t>(last, 4), 7008u);  // 70.08 Hz in hundredths
    EXPECT_EQ(last.flags & (1u << 10), 1u << 10);
    EXPECT_EQ(At<int16_t>(last, 10), 412);  // beam line
    EXPECT_EQ(Line(last), "  [VIDEO]  VSYNC      Retrace  Frame:1  900x449 dots  70.08 Hz  IRQ2 raised");
    // Acknowledging the pending interrupt is recorded.
    Crtc(0x11, 0x0E);
    EXPECT_EQ(Records(4).size(), 1u);
    // The mode record comes once per change of the description.
    size_t modes = Records(8).size();
    RunFrame(false);
    EXPECT_EQ(Records(8).size(), modes);
    const TraceRecord mode = Records(8).back();  // a copy: the vector is a temporary
    EXPECT_EQ(At<uint16_t>(mode, 12), 720);
    EXPECT_EQ(At<uint16_t>(mode, 14), 400);
    EXPECT_EQ(mode.payload[18], 9);   // character width
    EXPECT_EQ(mode.payload[19], 16);  // character height
    EXPECT_EQ(mode.payload[20], 0);   // text
    EXPECT_EQ(Line(mode), "  [VIDEO]  MODE       VGA 720x400 TEXT  70.08 Hz  Offset:40  MISC:$67  Char:9x16");
    // Status polls of one frame are summed at the next frame start.
    card->BeginFrame(fb.data(), false);
    StartNewFrame();
    card->BeginFrame(fb.data(), false);
    for (int i = 0; i < 5; ++i) In(0x3DA);
    sched.now = card->frame_start + 412ull * 910;
    In(0x3DA);
    StartNewFrame();
    auto polls = Records(10);
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(At<uint32_t>(polls[0], 0), 6u);
    EXPECT_EQ(At<uint32_t>(polls[0], 4), 1u);
    EXPECT_EQ(At<uint32_t>(polls[0], 8), 1u);
    EXPECT_EQ(At<int16_t>(polls[0], 16), 0);
    EXPECT_EQ(At<int16_t>(polls[0], 18), 412);
    EXPECT_EQ(Line(polls[0]), "  [VIDEO]  STATUS     Frame:4  6 reads of $03DA  Retrace:1  Display off:1  Lines:0-412");
}

TEST_F(VideoTraceTest, NothingIsRecordedWhileTheKindIsOff) {
    Enable({1});
    Dac(1, 2, 3, 4);
    Seq(2, 0x0F);  // SR2 is kind 13, not 1
    EXPECT_EQ(logger.count, 0u);
    Seq(3, 0x05);
    EXPECT_EQ(Records(1).size(), 1u);
}

}  // namespace
