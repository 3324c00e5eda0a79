// The card's save-state section: exact round trips and repairs of bad blocks.
#include <cstring>
#include <sstream>
#include <string>

#include "base/state_stream.h"
#include "video_test_util.h"

namespace {

// Both helpers go through SerializeState, and the stream alone decides the direction. The tests
// can therefore compare whole sections as byte strings, or poke a bad value into one card and
// carry it to another.
class VideoStateTest : public VideoTest {
protected:
    std::string Save(VideoCard& c) {
        std::ostringstream out;
        StateStream s = StateStream::ForSave(&out);
        c.SerializeState(s);
        EXPECT_FALSE(s.Failed());
        return out.str();
    }
    // A failed stream is only reported through the result. The card has been through
    // SerializeState by then, so callers must check the result before relying on its contents.
    bool Load(VideoCard& c, const std::string& bytes) {
        std::istringstream in(bytes);
        StateStream s = StateStream::ForLoad(&in);
        c.SerializeState(s);
        return !s.Failed();
    }
    // A second card of the same kind, wired like the first.
    std::unique_ptr<VideoCard> MakeCard(MachineScheduler* s) {
        auto c = std::make_unique<VideoCard>();
        // The kind comes from the fixture's current card, so a test that wants another kind must
        // call Build first.
        c->ApplyCardType(card->card_index);
        c->scheduler = s;
        c->Reset();
        return c;
    }
};

TEST_F(VideoStateTest, SectionSizeByCardKind) {
    struct Case {
        uint32_t index;
        size_t size;
    };
    const Case cases[] = {{1, 256 * 1024 + 1088},
                          {2, 256 * 1024 + 1088},
                          {3, 2 * 1024 * 1024 + 1088 + 8238},
                          {5, 2 * 1024 * 1024 + 1088 + 8238 + 6}};
    for (const Case& c : cases) {
        Build(c.index);
        // StateSize leaves out the 6845 block: for index 1 it is 262144 + 1088 = 263232, while the
        // saved string has 263251 bytes.
        EXPECT_EQ(card->StateSize(), c.size);
        EXPECT_EQ(Save(*card).size(), c.size + 19) << c.index;  // plus the 6845 block
    }
}

TEST_F(VideoStateTest, RoundTripIsByteExactAndResumesTheSamePicture) {
    card->native_resolution = 0;
    SetMode(kMode13);
    for (int i = 0; i < 256; ++i) Dac(static_cast<uint8_t>(i), i & 63, 63 - (i & 63), (i * 3) & 63);
    // The i >> 8 term keeps the pattern from repeating every 256 bytes: byte 0 is 0 and byte 256
    // is 1, where i * 13 alone would give 0 for both.
    for (uint32_t i = 0; i < 320 * 200; ++i) card->vram[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    RunFrame(false);
    RunFrame(false);
    // Stop in the middle of the display with an index, a DAC read and the
    // attribute flip-flop half way.
    sched.now = card->frame_start + 123456;
    // Reading 0x3DA resets the flip-flop, so 0x13 is taken as an index and the next write to 0x3C0
    // is data. The single read of 0x3C9 uses up red of DAC entry 0x40 (0, 63, 0), so a copy that
    // restarted at red would return 0 instead of 63.
    In(0x3DA);
    Out(0x3C0, 0x13);
    Out(0x3C7, 0x40);
    In(0x3C9);
    Crtc(0x0C, 0x00);
    std::string a = Save(*card);

    MachineScheduler sched2;
    sched2.now = sched.now;
    auto copy = MakeCard(&sched2);
    copy->native_resolution = 0;
    ASSERT_TRUE(Load(*copy, a));
    // This comparison has to come before the port accesses below, which move the DAC position and
    // the flip-flop. Those accesses are made on both cards to keep them in step for the picture.
    EXPECT_EQ(Save(*copy), a);
    EXPECT_EQ(copy->next_line_time, card->next_line_time);
    EXPECT_EQ(sched2.next_event[kSlotVideoCard], sched.next_event[kSlotVideoCard]);
    EXPECT_EQ(copy->ReadPort(0x3C9, sched.now), In(0x3C9));  // same DAC read position
    copy->WritePort(0x3C0, 0x07, sched.now);                 // the flip-flop says data
    Out(0x3C0, 0x07);
    EXPECT_EQ(copy->attr_regs[0x13], 0x07);

    // Both cards draw the next frame identically.
    std::vector<uint32_t> fb2(fb.size(), 0);
    RunFrame(false);
    RunFrame(true);
    // The copy has its own scheduler, which RunFrame does not drive, so its clock is moved by hand
    // from event to event: first to the end of the interrupted frame, then through a drawn one.
    copy->BeginFrame(fb2.data(), false);
    while (!copy->frame_ready) {
        sched2.now = copy->next_event_time;
        copy->CatchUp(sched2.now);
    }
    copy->BeginFrame(fb2.data(), true);
    while (!copy->frame_ready) {
        sched2.now = copy->next_event_time;
        copy->CatchUp(sched2.now);
    }
    EXPECT_EQ(sched2.now, sched.now);
    EXPECT_TRUE(fb == fb2);
}

TEST_F(VideoStateTest, BadBlockIsClampedIntoRange) {
    SetMode(kMode03);
    RunFrame(false);
    auto bad = MakeCard(&sched);
    // The fields are set directly, so the values bypass the port handlers and reach the other card
    // only through the saved block.
    bad->seq_index = 0xFF;
    bad->gfx_index = 0xFF;
    bad->crtc_index = 0xFF;
    bad->attr_index = 0xFF;
    bad->dac_component = 200;
    bad->hidden_dac_reads = 99;
    bad->dots_per_line = 0;
    bad->lines_per_frame = 0;
    bad->line = 4000;
    bad->dot_clock = 0;
    bad->signal = 1;
    bad->display_lines = 0xFFFFFFFF;
    bad->row_scan = 0xFFFFFFFF;
    std::string bytes = Save(*bad);

    ASSERT_TRUE(Load(*card, bytes));
    EXPECT_EQ(card->seq_index, 7);
    EXPECT_EQ(card->gfx_index, 0x0F);
    EXPECT_EQ(card->crtc_index, 0x3F);
    EXPECT_EQ(card->attr_index, 0x3F);
    EXPECT_LT(card->dac_component, 3);
    EXPECT_EQ(card->hidden_dac_reads, 4);
    EXPECT_EQ(card->dots_per_line, 64u);
    EXPECT_EQ(card->lines_per_frame, 16u);
    EXPECT_LE(card->line, 15u);
    EXPECT_EQ(card->dot_clock, 25175000u);
    EXPECT_LE(card->display_lines, card->lines_per_frame);
    // The card keeps working: ports, memory and scan-out stay in bounds.
    for (uint16_t port = 0x3C0; port <= 0x3DA; ++port) In(port);
    Out(0x3C9, 1);
    MemWrite(0x100, 1);
    card->BeginFrame(fb.data(), true);
    sched.now += 10 * 28636360ull / 60;
    card->CatchUp(sched.now);
    EXPECT_GT(card->frame_count, 0u);

    // A frame length far beyond what the registers can program is cut, so one
    // catch-up does not walk billions of lines.
    bad->lines_per_frame = 0xFFFFFFF0;
    bad->display_lines = 0xFFFFFFF0;
    bad->dots_per_line = 0xFFFFFFF0;
    ASSERT_TRUE(Load(*card, Save(*bad)));
    EXPECT_LE(card->lines_per_frame, 2050u);
    EXPECT_LE(card->dots_per_line, 14040u);
    sched.now += 28636360;
    card->CatchUp(sched.now);
}

TEST_F(VideoStateTest, EgaRegistersAndThe6845AreMaskedOnLoad) {
    Build(1);
    auto bad = MakeCard(&sched);
    std::memset(bad->seq_regs, 0xFF, sizeof(bad->seq_regs));
    std::memset(bad->gfx_regs, 0xFF, sizeof(bad->gfx_regs));
    std::memset(bad->crtc_regs, 0xFF, sizeof(bad->crtc_regs));
    std::memset(bad->attr_regs, 0xFF, sizeof(bad->attr_regs));
    bad->seq_index = 0xFF;
    Crtc6845 bad6845;
    std::memset(bad6845.regs, 0xFF, sizeof(bad6845.regs));
    bad6845.index = 0xFF;
    bad->crtc6845 = &bad6845;
    Crtc6845 loaded;
    card->crtc6845 = &loaded;
    ASSERT_TRUE(Load(*card, Save(*bad)));
    EXPECT_EQ(loaded.index, 0x1F);
    EXPECT_EQ(loaded.regs[3], 0x0F);
    EXPECT_EQ(loaded.regs[8], 0x03);
    EXPECT_EQ(loaded.regs[13], 0xFF);
    // The fixture's card outlives the local 6845, so the pointer is cleared before the test
    // returns.
    card->crtc6845 = nullptr;
    EXPECT_EQ(card->seq_index, 0x0F);
    EXPECT_EQ(card->seq_regs[4], 0x07);
    EXPECT_EQ(card->gfx_regs[5], 0x3F);
    EXPECT_EQ(card->crtc_regs[0x11], 0x3F);
    // Bits the EGA lacks are dropped register by register: 0xFF becomes 0x0F here, and register
    // 0x14 loads as zero.
    EXPECT_EQ(card->attr_regs[0x10], 0x0F);
    EXPECT_EQ(card->attr_regs[0x14], 0x00);
}

TEST_F(VideoStateTest, TruncatedBlockIsReportedAndLeavesAWorkingCard) {
    SetMode(kMode13);
    std::string bytes = Save(*card);
    // The last cut lacks a single byte, so a shortage at the very end must be noticed too.
    for (size_t cut : {size_t(10), size_t(256 * 1024 + 100), bytes.size() - 1}) {
        auto c = MakeCard(&sched);
        EXPECT_FALSE(Load(*c, bytes.substr(0, cut))) << cut;
        // Even after a failed load the fields must be in range, since the read and one second of
        // catch-up run on whatever was loaded.
        EXPECT_LT(c->dac_component, 3);
        c->ReadPort(0x3C9, sched.now);
        c->CatchUp(sched.now + 28636360);
    }
}

}  // namespace
