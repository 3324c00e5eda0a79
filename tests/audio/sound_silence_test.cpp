// Silent samples and silent frames take shortcuts (no stores where the blocks
// already hold zeros, no mixing loop once the DC follower has settled); the
// mixed output must equal the one of the plain path sample for sample.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sound_fixture.h"
#include "base/state_stream.h"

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
