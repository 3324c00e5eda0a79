/*
 * Plays made-up discs through CdAudioPlayer and checks the frames that come out. The image is set
 * first, then Play starts a range, and Pull draws stereo frames whose expected values follow from
 * sector and frame number. The last test lets a whole machine draw the frames and looks at the CD
 * block of the mix instead.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "audio/cd_audio_player.h"
#include "cdrom/cdrom_image.h"
#include "sound_fixture.h"
#include "base/state_stream.h"
#include "machine/korvane_core_access.h"

namespace {

// A disc of one audio track whose samples are a function of LBA and index.
class FakeDisc : public CdRomImage {
public:
    // The sector count must be at least 1, because the last LBA is an unsigned sectors - 1. A
    // constant of 0 selects the ramp.
    explicit FakeDisc(uint32_t sectors, uint8_t flags = 0, int16_t constant = 0) : constant_(constant) {
        CdRomTrack t;
        t.type = CD_TRACK_AUDIO;
        t.start_lba = 0;
        t.end_lba = sectors - 1;
        t.flags = flags;
        tracks.push_back(t);
        sector_count = sectors;
    }
    // The count is in 16-bit values, not frames: i / 2 is the frame and i & 1 the channel. LBA 2
    // thus begins with 2001 left and 2008 right, and the final + 1 keeps the disc's first sample
    // apart from silence.
    bool ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) override {
        ++reads;
        if (lba >= sector_count || offset != 0) return false;
        for (uint32_t i = 0; i < count; ++i)
            samples[i] = constant_ ? constant_ : static_cast<int16_t>(lba * 1000 + i / 2 + (i & 1) * 7 + 1);
        return true;
    }
    bool PreloadTrack(int track_index, uint32_t) override {
        preloaded = track_index;
        return true;
    }
    // A data drive's reads: the player never asks for them.
    bool Load(const char*, bool) override { return true; }
    bool ReadSector(uint32_t, uint8_t*) override { return false; }
    bool PreloadDisc() override { return true; }
    int reads = 0;
    int preloaded = -1;

private:
    int16_t constant_;
};

std::vector<int32_t> Pull(CdAudioPlayer& p, int frames) {
    std::vector<int32_t> out;
    for (int i = 0; i < frames; ++i) {
        int32_t l, r;
        p.NextFrame(&l, &r);
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

TEST(CdAudio, OneSectorPlaysItsFramesThenStops) {
    FakeDisc disc(4);
    CdAudioPlayer p;
    p.image = &disc;
    // The end LBA is exclusive, so this range is sector 2 alone.
    p.Play(2, 3, 0);
    EXPECT_EQ(p.state, 1);
    EXPECT_EQ(disc.preloaded, 0);
    const auto out = Pull(p, 590);
    EXPECT_EQ(out[0], 2001);
    EXPECT_EQ(out[1], 2008);
    EXPECT_EQ(out[2 * 587], 2001 + 587);
    EXPECT_EQ(out[2 * 588], 0);  // stopped after 588 frames
    EXPECT_EQ(p.state, 0);
    EXPECT_EQ(disc.current_lba, 3u);

    // An end past the disc is cut to the disc; an empty range does not start.
    p.Play(3, 100, 0);
    EXPECT_EQ(p.end_lba, 4u);
    p.Play(4, 100, 0);
    EXPECT_EQ(p.state, 0);
}

TEST(CdAudio, SeekDelayAndRepeatPlaySilence) {
    FakeDisc disc(2);
    CdAudioPlayer p;
    p.image = &disc;
    // At 44100 frames per 28636360 clocks, 64936 clocks are just over 100 frames.
    p.Play(0, 1, 64936);  // 100 output samples of seek
    EXPECT_EQ(p.delay_counter, 100u);
    auto out = Pull(p, 101);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0) << i;
    EXPECT_EQ(out[200], 1);

    p.repeat = 1;
    p.repeat_delay = 10;
    // One frame of the sector has been played: 587 remain, then come ten of delay and the first of
    // the repeat.
    out = Pull(p, 587 + 11);
    EXPECT_EQ(p.state, 1);
    EXPECT_EQ(p.current_lba, 0u);
    for (int i = 2 * 587; i < 2 * 597; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0) << i;
    EXPECT_EQ(out[2 * 597], 1);

    // Pausing only counts the delay down.
    p.Pause();
    out = Pull(p, 5);
    for (int32_t v : out) EXPECT_EQ(v, 0);
    p.Resume();
    // The second frame of the sector: the five paused pulls used up no samples.
    EXPECT_EQ(Pull(p, 1)[0], 2);
}

TEST(CdAudio, DeEmphasisKeepsDcAndRefillsTheSame) {
    FakeDisc disc(3, 1, 10000);
    CdAudioPlayer p;
    p.image = &disc;
    p.Play(0, 3, 0);
    const auto out = Pull(p, 3 * 588);
    for (size_t i = 2; i < out.size(); ++i) ASSERT_EQ(out[i], 10000) << i;

    FakeDisc ramp(3, 1);
    CdAudioPlayer q;
    q.image = &ramp;
    q.Play(0, 3, 0);
    const auto first = Pull(q, 588 + 10);
    // Rewinds to the start of sector 1. The same ten frames come out only if the filter starts
    // again from the state it had on entering the sector, not from where it ended.
    q.buffer_valid = 0;  // the sector is read again
    q.frame_index = 0;
    const auto again = Pull(q, 10);
    EXPECT_EQ(std::vector<int32_t>(first.begin() + 2 * 588, first.end()), again);
    EXPECT_NE(first[2 * 100], 100 + 1);  // the filter does change a moving signal
}

TEST(CdAudio, UnreadableSectorsAreSilentAndPlayOn) {
    FakeDisc disc(2);
    disc.tracks[0].type = 1;  // a data track
    CdAudioPlayer p;
    p.image = &disc;
    p.Play(0, 2, 0);
    for (int32_t v : Pull(p, 2 * 588)) ASSERT_EQ(v, 0);
    EXPECT_EQ(p.state, 0);
    // The track type is looked at before the image is asked for samples.
    EXPECT_EQ(disc.reads, 0);
}

TEST(CdAudio, StateRoundTripsAndRepairs) {
    FakeDisc disc(5, 1);
    CdAudioPlayer p;
    p.image = &disc;
    p.Play(1, 5, 1000);
    Pull(p, 700);
    std::ostringstream a;
    StateStream sa = StateStream::ForSave(&a);
    p.SerializeState(sa);
    // 54 bytes in all, far less than the 2352 of a sector, so the buffered samples are not part of
    // the state.
    EXPECT_EQ(a.str().size(), 6u * 4 + 2 + 2 * 4 + 2 * 8 + 4);
    CdAudioPlayer back;
    back.image = &disc;
    std::istringstream in(a.str());
    StateStream sl = StateStream::ForLoad(&in);
    back.SerializeState(sl);
    back.AfterLoad();
    std::ostringstream b;
    StateStream sb = StateStream::ForSave(&b);
    back.SerializeState(sb);
    EXPECT_EQ(a.str(), b.str());
    EXPECT_EQ(Pull(back, 3), Pull(p, 3));  // the sector is refilled on first use

    back.state = 7;
    // A sector has 588 frames, so 600 is past its end.
    back.frame_index = 600;
    back.AfterLoad();
    EXPECT_EQ(back.state, 0);
    EXPECT_EQ(back.frame_index, 0u);
}

TEST(CdAudio, TheSoundSystemMixesItIntoTheCdSource) {
    SoundMachine m(kCardSb16);
    FakeDisc disc(10, 0, 12000);
    CdAudioPlayer& p = *CoreDevices(m.core).cd_audio;
    p.image = &disc;
    p.Play(0, 10, 0);
    m.Advance(28636360 / 60);
    const int16_t* cd = m.sound().buffers.Block(kSourceCdda);
    const int n = m.sound().buffers.buffer_count;
    // The count is in interleaved values: a sixtieth of a second is 735 frames, or 1470 values.
    ASSERT_GT(n, 1000);
    EXPECT_NE(cd[n - 2], 0);
    EXPECT_NE(cd[n - 1], 0);
}

}  // namespace
