// Silent samples and silent frames take shortcuts (no stores where the blocks
// already hold zeros, no mixing loop once the DC follower has settled); the
// mixed output must equal the one of the plain path sample for sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "sound_fixture.h"
#include "base/state_stream.h"
#include "devices/pit.h"

namespace {

// One frame: `loud` samples of the given values, then `quiet` silent samples.
struct FrameScript {
    int loud;
    int quiet;
    AudioSampleValues values;
};

AudioSampleValues Values(int32_t fm, int32_t pcm, int32_t speaker) {
    AudioSampleValues v;
    v.fm[0] = fm;
    v.fm[1] = -fm / 2;
    v.pcm_filter[0] = v.pcm_filter[1] = pcm;
    v.speaker_level = speaker;
    return v;
}

// Mixes the script's frames; `plain` stores silent samples as any other and
// declares the blocks written before every mix, which keeps every shortcut off.
std::vector<std::vector<int16_t>> MixScript(SoundSystem& s, const std::vector<FrameScript>& script, bool plain) {
    std::vector<std::vector<int16_t>> frames;
    for (const FrameScript& f : script) {
        for (int i = 0; i < f.loud; ++i) s.buffers.Store(f.values, s.gains);
        for (int i = 0; i < f.quiet; ++i) {
            if (plain) {
                s.buffers.Store(AudioSampleValues(), s.gains);
            } else {
                s.buffers.StoreSilence();
            }
        }
        if (plain) s.buffers.ValuesWritten();
        std::vector<int16_t> out(2 * static_cast<size_t>(f.loud + f.quiet));
        int n = 0;
        s.MixFrame(out.data(), &n);
        EXPECT_EQ(n, static_cast<int>(out.size()));
        frames.push_back(out);
    }
    return frames;
}

TEST(SoundSilence, SilentSamplesAndFramesMixLikeThePlainPath) {
    struct Case {
        const char* name;
        float master;
        std::vector<FrameScript> script;
    };
    const Case cases[] = {
        {"silence from power-on", 1.0f, {{0, 700, {}}, {0, 700, {}}}},
        // The DC follower's tail after a loud frame runs on through the
        // silent frames until it settles; the silent samples must overwrite
        // the loud frame's values left in the blocks.
        {"positive tail", 1.0f, {{700, 0, Values(9000, 4000, 2048)}, {0, 700, {}}, {0, 700, {}}, {0, 2000, {}}}},
        {"negative tail", 1.0f, {{700, 0, Values(-9000, -4000, 0)}, {0, 700, {}}, {0, 2000, {}}, {0, 700, {}}}},
        {"loud, then quiet in one frame",
         1.0f,
         {{350, 350, Values(5000, 0, 0)}, {200, 500, Values(-300, 20, 0)}, {0, 700, {}}}},
        {"short frame after a long one",
         1.0f,
         {{2000, 0, Values(3000, 100, 1)}, {0, 300, {}}, {1, 299, Values(1, 0, 0)}}},
        {"master volume below one", 0.5f, {{700, 0, Values(7000, 0, 4096)}, {0, 700, {}}, {0, 2000, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundMachine shortcut(kCardSb16), plain(kCardSb16);
        shortcut.sound().volumes[kVolMaster] = plain.sound().volumes[kVolMaster] = c.master;
        const auto a = MixScript(shortcut.sound(), c.script, false);
        const auto b = MixScript(plain.sound(), c.script, true);
        ASSERT_EQ(a.size(), b.size());
        for (size_t f = 0; f < a.size(); ++f) EXPECT_EQ(a[f], b[f]) << "frame " << f;
        EXPECT_EQ(shortcut.sound().dc_acc[0], plain.sound().dc_acc[0]);
        EXPECT_EQ(shortcut.sound().dc_acc[1], plain.sound().dc_acc[1]);
    }
}

// A silent sample stored where an earlier frame left a value is 0 in every
// source block.
TEST(SoundSilence, SilentSampleClearsWhatAnEarlierFrameLeft) {
    AudioSourceBuffers b;
    AudioGains g;
    for (int i = 0; i < 10; ++i) b.Store(Values(1000, 1000, 1000), g);
    b.ResetFrame();
    for (int i = 0; i < 4; ++i) b.StoreSilence();
    for (int source : {kSourceFm, kSourcePcm, kSourceCdda, kSourceBuzzer, kSourceGus})
        for (int i = 0; i < 8; ++i) EXPECT_EQ(b.Block(source)[i], 0) << "source " << source << " value " << i;
    EXPECT_EQ(b.Block(kSourceFm)[8], 1000);  // past the silent samples the old frame's values stay
    EXPECT_EQ(b.frame_silent, 1);
    b.Store(Values(1, 0, 0), g);
    EXPECT_EQ(b.frame_silent, 0);
}

// A silent FM chip with its timers stopped runs its clocks (tremolo, vibrato,
// envelope timer and its carry, the 16-bit sample counter's wrap) over long
// stretches at once; its state must equal the chip's that renders every
// sample in full.
TEST(SoundSilence, QuietFmChipClocksInBulkMatchTheFullPath) {
    std::vector<uint64_t> cuts = {1, 577, 2 * 576 + 3, 64 * 576, 1024 * 576 + 5, 70000ull * 576, 300000ull * 576 + 7};
    uint64_t lcg = 12345;
    for (int i = 0; i < 40; ++i) {  // stretches of every parity and length
        lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
        cuts.push_back((lcg >> 33) % (3000 * 576));
    }
    for (int type : {Opl3::kYm3812, Opl3::kYmf262}) {
        Opl3 bulk, full;
        for (Opl3* o : {&bulk, &full}) {
            o->chip_type = type;
            o->Reset();
            o->WriteRegister(0x34, 0x80);  // tremolo on a rhythm slot
            o->WriteRegister(0xBD, 0xC0);  // deep tremolo and vibrato
        }
        full.quiet_path = 0;
        auto state = [](Opl3& o) {
            std::ostringstream out;
            StateStream s = StateStream::ForSave(&out);
            o.SerializeState(s);
            return out.str();
        };
        for (uint64_t cut : cuts) {
            bulk.Advance(cut);
            for (uint64_t done = 0; done < cut; done += 4096) full.Advance(cut - done < 4096 ? cut - done : 4096);
            ASSERT_EQ(state(bulk), state(full)) << "chip type " << type << " after a cut of " << cut;
            for (int s : {13, 14, 16, 17}) EXPECT_EQ(bulk.slots[s].env_out, full.slots[s].env_out) << s;
        }
        EXPECT_TRUE(bulk.quiet) << "chip type " << type;
    }
}

}  // namespace

namespace {

// Machines driven through the same port writes and stretches of time, one
// skipping quiet stretches in a step and one walking them sample by sample:
// every mixed frame and the clocks left behind must be equal.
TEST(SoundSilence, QuietStretchesInOneStepMatchTheSampleWalk) {
    struct Step {
        uint64_t ticks;                // machine time to run first
        std::vector<uint16_t> writes;  // port, value pairs after it
    };
    const std::vector<uint16_t> opl_key_on = {0x388, 0x20, 0x389, 0x01, 0x388, 0x40, 0x389, 0x10, 0x388, 0x60,
                                              0x389, 0xF0, 0x388, 0x80, 0x389, 0x7F, 0x388, 0x23, 0x389, 0x01,
                                              0x388, 0x43, 0x389, 0x00, 0x388, 0x63, 0x389, 0xF0, 0x388, 0x83,
                                              0x389, 0x7F, 0x388, 0xA0, 0x389, 0x98, 0x388, 0xB0, 0x389, 0x31};
    const std::vector<uint16_t> opl_key_off = {0x388, 0xB0, 0x389, 0x11};
    // Counter 2 as a square wave, then the speaker gate and data on and off.
    const std::vector<uint16_t> speaker_on = {0x43, 0xB6, 0x42, 0xA9, 0x42, 0x04, 0x61, 0x03};
    const std::vector<uint16_t> speaker_off = {0x61, 0x00};
    const std::vector<Step> script = {
        {1, {}},
        {649 * 7 + 3, {}},
        {1000000, {}},
        {12345, opl_key_on},  // wakes in the middle of a frame
        {400000, opl_key_off},
        {3000000, {}},  // the release dies away, then quiet again
        {5000000, speaker_on},
        {250001, speaker_off},
        {649, {}},
        {7777777, {}},
    };
    SoundMachine quick(kCardSb16), walk(kCardSb16);
    walk.sound().quiet_shortcut = 0;
    std::vector<int16_t> a(8192), b(8192);
    const uint64_t frame = kAudioMachineClock / 70;
    int loud_frames = 0;  // the wakes must be heard for the comparison to mean anything
    for (size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE(i);
        for (uint64_t left = script[i].ticks; left;) {
            const uint64_t step = left < frame ? left : frame;
            left -= step;
            for (SoundMachine* m : {&quick, &walk}) {
                m->now += step;
                CoreDevices(m->core).scheduler->now = m->now;
                m->sound().AdvanceTo(m->now);
            }
            int na = 0, nb = 0;
            quick.sound().MixFrame(a.data(), &na);
            walk.sound().MixFrame(b.data(), &nb);
            ASSERT_EQ(na, nb);
            ASSERT_TRUE(std::equal(a.begin(), a.begin() + na, b.begin()));
            if (std::any_of(b.begin(), b.begin() + nb, [](int16_t x) { return x != 0; })) ++loud_frames;
        }
        for (size_t w = 0; w + 1 < script[i].writes.size(); w += 2)
            for (SoundMachine* m : {&quick, &walk})
                m->Out(script[i].writes[w], static_cast<uint8_t>(script[i].writes[w + 1]));
        EXPECT_EQ(quick.sound().clock.rendered_time, walk.sound().clock.rendered_time);
        EXPECT_EQ(quick.sound().clock.sample_phase, walk.sound().clock.sample_phase);
        EXPECT_EQ(quick.opl().pending_ticks, walk.opl().pending_ticks);
        EXPECT_EQ(quick.opl().settled_ticks, walk.opl().settled_ticks);
        EXPECT_EQ(quick.sound().buzzer_tick, walk.sound().buzzer_tick);
    }
    EXPECT_GT(loud_frames, 2);
    EXPECT_TRUE(quick.sound().Quiet());  // the shortcut was taken at the end
}

}  // namespace
