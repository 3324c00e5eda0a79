#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

#include "devices/pit.h"
#include "machine/save_state.h"
#include "sound_fixture.h"
#include "base/state_stream.h"
#include "machine/korvane_core_access.h"

namespace {

TEST(SoundClock, CatchUpCountsOutputSamplesExactly) {
    SoundMachine m(kCardSb16);
    SoundSystem& s = m.sound();
    // A port access at the catch-up time itself renders nothing.
    const uint64_t t0 = s.clock.rendered_time;
    m.In(0x388);
    EXPECT_EQ(s.clock.rendered_time, t0);
    EXPECT_EQ(s.buffers.buffer_count, 0);

    // 44,100 samples per 28,636,360 ticks; a catch-up over 2^28 ticks goes in
    // steps and drops what does not fit the frame (counted by the recorder).
    s.vgm.recording = 1;
    s.vgm_active = 1;
    s.AdvanceTo(t0 + 28636360);
    EXPECT_EQ(s.vgm.total_samples, 44100);
    EXPECT_EQ(s.buffers.buffer_count, 8192);
    s.AdvanceTo(t0 + 28636360 + (1ull << 29) + 5);
    EXPECT_EQ(s.clock.rendered_time, t0 + 28636360 + (1ull << 29) + 5);
    EXPECT_EQ(static_cast<uint64_t>(s.vgm.total_samples), (28636360 + (1ull << 29) + 5) * 44100 / 28636360);
    s.vgm.recording = 0;
}

TEST(SoundClock, FrameEndMixesTheFrame) {
    SoundMachine m(kCardSb16);
    std::vector<int16_t> out(8192);
    int n = -1;
    CoreDevices(m.core).scheduler->now += 477273;
    m.core->EndFrame(CoreDevices(m.core).scheduler->now - 477273, out.data(), &n);
    EXPECT_EQ(n, 2 * 735);  // a sixtieth of a second, both channels
    EXPECT_EQ(m.sound().last_frame_samples, 2 * 735);
}

// Fills `values` of the fm block with a constant and mixes one frame.
std::vector<int16_t> MixConstant(SoundSystem& s, int source, int16_t value, int values) {
    s.buffers.ResetFrame();
    std::memset(s.buffers.values, 0, sizeof s.buffers.values);
    for (int i = 0; i < values; ++i) s.buffers.Block(source)[i] = value;
    s.buffers.ValuesWritten();
    s.buffers.buffer_count = values;
    std::vector<int16_t> out(static_cast<size_t>(values));
    int n = 0;
    s.MixFrame(out.data(), &n);
    EXPECT_EQ(n, values);
    return out;
}

TEST(SoundMixer, DcBlockerDecaysWithTimeConstant1024) {
    SoundMachine m(kCardSb16);
    std::vector<int16_t> out = MixConstant(m.sound(), kSourceFm, 1000, 8000);
    EXPECT_NEAR(out[0], 1000, 1);
    EXPECT_NEAR(out[1], 1000, 1);
    EXPECT_NEAR(out[2 * 1024], 1000 * std::exp(-1.0), 8);
    EXPECT_NEAR(out[2 * 2048], 1000 * std::exp(-2.0), 8);
}

TEST(SoundMixer, VolumesMutesAndMaster) {
    SoundMachine m(kCardSb16);
    SoundSystem& s = m.sound();
    s.volumes[kVolMaster] = 0.0f;
    for (int16_t v : MixConstant(s, kSourceBuzzer, 4096, 64)) ASSERT_EQ(v, 0);
    s.volumes[kVolMaster] = 1.0f;
    s.dc_acc[0] = s.dc_acc[1] = 0;
    s.volumes[kVolPcm] = 0.5f;
    EXPECT_NEAR(MixConstant(s, kSourcePcm, 8000, 4)[0], 4000, 4);
    s.mutes[kSourcePcm] = 1;
    s.dc_acc[0] = s.dc_acc[1] = 0;
    EXPECT_EQ(MixConstant(s, kSourcePcm, 8000, 4)[0], 0);
    EXPECT_EQ(s.buffers.Block(kSourcePcm)[0], 8000);  // the source still holds its samples
    s.mute_all = 1;
    s.mutes[kSourcePcm] = 0;
    EXPECT_EQ(MixConstant(s, kSourcePcm, 8000, 4)[0], 0);
}

TEST(SoundMixer, OutputFilterCutoffs) {
    SoundMachine sb16(kCardSb16);
    EXPECT_FLOAT_EQ(sb16.sb().GetFilterCutoff(), 9922.5f);
    SoundMachine pro(kCardSbPro);
    EXPECT_FLOAT_EQ(pro.sb().GetFilterCutoff(), 3200.0f);
    EXPECT_NE(pro.sound().lowpass_coefficient, 0x8000);
    pro.Out(0x224, 0x0E);
    pro.Out(0x225, 0x20);
    EXPECT_EQ(pro.sound().lowpass_coefficient, 0x8000);
    SoundMachine adlib(kCardAdlib);
    EXPECT_EQ(adlib.sound().lowpass_coefficient, 0x8000);
}

TEST(SoundMixer, StoredSourcesClamp) {
    AudioSourceBuffers b;
    AudioGains g;
    g.fm[0] = g.fm[1] = 65536;    // the FM gain doubled
    g.pcm[0] = g.pcm[1] = 65536;  // a gain above unity must not wrap the pcm sample
    AudioSampleValues v;
    v.fm[0] = v.fm[1] = 20000;
    v.pcm_filter[0] = 30000;
    v.pcm_filter[1] = -30000;
    ASSERT_TRUE(b.Store(v, g));
    EXPECT_EQ(b.Block(kSourceFm)[0], 32767);
    EXPECT_EQ(b.Block(kSourcePcm)[0], 32767);
    EXPECT_EQ(b.Block(kSourcePcm)[1], -32768);

    // The sound system doubles the mixer's FM gain.
    SoundMachine m(kCardSb16);
    EXPECT_EQ(m.sound().gains.fm[0], 65536);
}

TEST(PcSpeaker, SquareWaveLevels) {
    struct Case {
        uint16_t reload;
        uint8_t port61;
        bool constant;
        int32_t level;
    };
    for (Case c : {Case{40, 3, true, 4096}, Case{40, 1, true, 0}, Case{0x0533, 3, false, 0}}) {
        SoundMachine m(kCardNone);
        m.Out(0x43, 0xB6);
        m.Out(0x42, static_cast<uint8_t>(c.reload));
        m.Out(0x42, static_cast<uint8_t>(c.reload >> 8));
        m.Out(0x61, c.port61);
        m.Advance(28636360 / 50);
        const int16_t* b = m.sound().buffers.Block(kSourceBuzzer);
        const int n = m.sound().buffers.buffer_count;
        ASSERT_GT(n, 1000);
        if (c.constant) {
            for (int i = 4; i < n; ++i) ASSERT_EQ(b[i], c.level) << c.reload << " at " << i;
        } else {
            // About 896 Hz: runs of 8,192 and 0, about 24.6 samples each.
            int high = 0, low = 0, runs = 0;
            for (int i = 20; i < n; i += 2) {
                high += b[i] == 8192;
                low += b[i] == 0;
                if (i >= 22 && (b[i] == 8192) != (b[i - 2] == 8192)) ++runs;
            }
            EXPECT_NEAR(double(high) / low, 1.0, 0.15);
            EXPECT_NEAR(runs, 2 * 896.0 * (n / 2) / 44100.0, 6);
        }
    }
}

TEST(SoundState, SaveLoadSaveGivesTheSameBytes) {
    auto save = [](KorvaneCore& k) {
        uint64_t size = 0;
        EXPECT_TRUE(k.SaveStateToBuffer(nullptr, &size));
        std::vector<uint8_t> b(size);
        EXPECT_TRUE(k.SaveStateToBuffer(b.data(), &size));
        std::memset(b.data() + b.size() - kStateTrailerSize + 16, 0, 8);  // the save time
        return b;
    };
    SoundMachine m(kCardSb16);
    m.Out(0x388, 0x20);
    m.Out(0x389, 0x21);
    m.Out(0x388, 0x63);
    m.Out(0x389, 0xF0);
    m.Out(0x388, 0xB0);
    m.Out(0x389, 0x32);
    m.Dsp(0x40);
    m.Dsp(0xA6);
    m.Dsp(0x80);
    m.Dsp(0xFF);
    m.Dsp(0x00);
    m.Advance(100000);
    std::vector<uint8_t> a = save(*m.core);

    SoundMachine fresh(kCardSb16);
    ASSERT_TRUE(fresh.core->LoadStateFromBuffer(a.data(), a.size())) << fresh.core->error_text;
    EXPECT_EQ(fresh.sound().sb->active, 1);
    EXPECT_EQ(fresh.sound().opl[0]->channels[0].fnum, 0x200);
    std::vector<uint8_t> b = save(*fresh.core);
    EXPECT_EQ(a, b);
}

// A silent FM chip is not sampled but rendered in bulk when it is next
// needed; that must leave exactly what sampling it at every output sample
// leaves (the scope capture forces that path):
// the same mixed frames, source blocks, saved state and FM timer answers,
// through a note, its dying out into a long silence and a later note.
TEST(SoundState, SilentStretchesMixTheSameAsSamplingAllAlong) {
    SoundMachine lean(kCardSb16), full(kCardSb16);
    full.sound().scope_capture = 1;
    auto state = [](SoundMachine& m) {
        std::ostringstream out;
        StateStream s = StateStream::ForSave(&out);
        m.sound().SerializeState(s);
        return out.str();
    };
    auto fm = [](SoundMachine& m, const std::vector<std::pair<uint8_t, uint8_t>>& writes) {
        for (auto [reg, value] : writes) {
            m.Out(0x388, reg);
            m.Out(0x389, value);
        }
    };
    int silent_frames = 0;
    auto frames = [&](int count, const char* stage) {
        for (int f = 0; f < count; ++f) {
            std::vector<int16_t> out[2];
            int n[2] = {-1, -1};
            SoundMachine* both[2] = {&lean, &full};
            const uint64_t t0 = lean.now;
            for (SoundMachine* m : both) {
                // Uneven catch-ups inside the frame, as port accesses make them.
                for (uint64_t step : {10007u, 123456u, 1u, 343809u}) {
                    m->now += step;
                    CoreDevices(m->core).scheduler->now = m->now;
                    m->sound().AdvanceTo(m->now);
                }
            }
            ASSERT_EQ(lean.sound().PortChangeTime(0x388), full.sound().PortChangeTime(0x388)) << stage << f;
            ASSERT_EQ(lean.sound().PeekPort(0x388, lean.now), full.sound().PeekPort(0x388, full.now)) << stage << f;
            for (int k = 0; k < 2; ++k) {
                out[k].resize(kAudioSourceValues);
                both[k]->core->EndFrame(t0, out[k].data(), &n[k]);
                out[k].resize(static_cast<size_t>(n[k]));
            }
            ASSERT_EQ(n[0], n[1]) << stage << f;
            ASSERT_EQ(out[0], out[1]) << stage << f;
            for (int k = 0; k < kAudioSourceCount; ++k)
                ASSERT_EQ(0, std::memcmp(lean.sound().buffers.Block(k), full.sound().buffers.Block(k),
                                         sizeof(int16_t) * static_cast<size_t>(n[0])))
                    << stage << f << " block " << k;
            ASSERT_EQ(state(lean), state(full)) << stage << f;
            if (lean.opl().quiet) ++silent_frames;
        }
    };
    for (SoundMachine* m : {&lean, &full})
        fm(*m, {{0x20, 0x01},
                {0x40, 0x3F},
                {0x60, 0xF0},
                {0x80, 0x0F},
                {0x23, 0x21},
                {0x43, 0x00},
                {0x63, 0xF0},
                {0x83, 0x0F},
                {0xA0, 0x41},
                {0xB0, 0x31}});
    frames(3, "note ");
    for (SoundMachine* m : {&lean, &full}) fm(*m, {{0xB0, 0x11}});
    frames(40, "dying out ");
    EXPECT_TRUE(lean.opl().quiet);
    EXPECT_GT(silent_frames, 20);
    // Timers on a silent chip, as a game's FM detection runs them.
    for (SoundMachine* m : {&lean, &full}) fm(*m, {{0x02, 0x80}, {0x03, 0x10}, {0x04, 0x03}});
    frames(4, "timers ");
    for (SoundMachine* m : {&lean, &full}) fm(*m, {{0x04, 0x80}, {0xB0, 0x31}});
    frames(3, "again ");
}

TEST(SoundState, LoadRepairsOutOfRangeFields) {
    SoundMachine m(kCardSb16);
    SoundSystem& s = m.sound();
    s.dc_acc[0] = 0x7FFFFFFF;
    s.buzzer_tick = s.clock.rendered_time / 24 - 100;
    s.sb->dma16 = 4;
    s.opl[0]->slots[3].mod_src = 200;
    s.opl[0]->phase = 9999;
    std::stringstream io;
    StateStream out = StateStream::ForSave(&io);
    s.SerializeState(out);
    std::fill(std::begin(s.dma_owner), std::end(s.dma_owner), 0);
    CoreDevices(m.core).dma->clients[1] = DmaClient();
    StateStream in = StateStream::ForLoad(&io);
    s.SerializeState(in);
    EXPECT_EQ(s.dc_acc[0], 1 << 30);
    EXPECT_EQ(s.buzzer_tick, s.clock.rendered_time / 24);
    EXPECT_EQ(s.sb->dma16, -1);
    EXPECT_EQ(s.opl[0]->slots[3].mod_src, 72);
    EXPECT_LT(s.opl[0]->phase, 576u);
    // The DMA handlers are installed again even on unchanged channels.
    EXPECT_NE(CoreDevices(m.core).dma->clients[1].to_device, nullptr);
}

TEST(SoundState, StateWithoutTheSoundBlockIsRefused) {
    SoundMachine m(kCardSb16);
    m.Advance(50000);
    uint64_t size = 0;
    ASSERT_TRUE(m.core->SaveStateToBuffer(nullptr, &size));
    std::vector<uint8_t> state(size);
    ASSERT_TRUE(m.core->SaveStateToBuffer(state.data(), &size));

    // The same machine as a state of the layout before the sound block: the
    // block's bytes are missing, and a screenshot of the same length keeps
    // every read inside the file.
    std::stringstream io;
    StateStream out = StateStream::ForSave(&io);
    m.sound().SerializeState(out);
    const size_t block = io.str().size();
    std::vector<uint8_t> old(state.begin(), state.end() - kStateTrailerSize);
    SaveStateTrailer t{};
    std::memcpy(&t, state.data() + state.size() - kStateTrailerSize, sizeof t);
    // Take the block out from where the processor block ends: search the saved
    // clock record (sample phase, then catch-up time) in the body.
    const SoundSystem& s = m.sound();
    uint8_t key[16];
    std::memcpy(key, &s.clock.sample_phase, 8);
    std::memcpy(key + 8, &s.clock.rendered_time, 8);
    auto at = std::search(old.begin(), old.end(), key, key + 16);
    ASSERT_NE(at, old.end());
    old.erase(at, at + static_cast<std::ptrdiff_t>(block));
    old.insert(old.end(), block, 0);  // as screenshot bytes
    t.screenshot_size = static_cast<uint32_t>(block);
    t.total_size = static_cast<uint32_t>(old.size() + kStateTrailerSize);
    const uint8_t* tb = reinterpret_cast<const uint8_t*>(&t);
    old.insert(old.end(), tb, tb + sizeof t);

    std::vector<uint8_t> before(size);
    uint64_t before_size = size;
    ASSERT_TRUE(m.core->SaveStateToBuffer(before.data(), &before_size));
    EXPECT_FALSE(m.core->LoadStateFromBuffer(old.data(), old.size()));
    EXPECT_STREQ(m.core->error_text, "Failed to unserialize save state");
    std::vector<uint8_t> after(size);
    uint64_t after_size = size;
    ASSERT_TRUE(m.core->SaveStateToBuffer(after.data(), &after_size));
    std::memset(before.data() + before.size() - kStateTrailerSize + 16, 0, 8);
    std::memset(after.data() + after.size() - kStateTrailerSize + 16, 0, 8);
    EXPECT_EQ(before, after);
}

}  // namespace
