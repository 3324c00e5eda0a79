#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "audio/ultrasound.h"
#include "sound_fixture.h"
#include "base/state_stream.h"

namespace {

constexpr uint64_t kSecond = 28636360;

// A running card without a machine around it.
std::unique_ptr<UltraSound> RunningCard(uint8_t active_voices = 0xCD) {
    auto g = std::make_unique<UltraSound>();
    g->enabled = 1;
    g->WriteRegister(0x4C, 0x07);  // run, DAC on, interrupts on
    g->WriteRegister(0x0E, active_voices);
    return g;
}

void RunFor(UltraSound& g, uint64_t ticks) {
    while (ticks) {
        const uint32_t n = static_cast<uint32_t>(ticks < 4096 ? ticks : 4096);
        g.Advance(n);
        ticks -= n;
    }
}

TEST(UltraSoundVoices, VoiceClockFallsWithTheVoiceCount) {
    struct Case {
        uint8_t active;
        int voices;
        double steps_per_second;
    };
    for (const Case c : {Case{0xCD, 14, 44100.0}, Case{0xDF, 32, 19293.75}, Case{0xC0, 14, 44100.0}}) {
        auto g = RunningCard(c.active);
        EXPECT_EQ(g->VoiceCount(), c.voices);
        // A free-running 8-bit voice moves one sample index (0x200) per step.
        GusVoice& v = g->voices[0];
        v.voice_control = 0;
        v.volume_control = 4 | 1;  // roll on past the end, ramp stopped
        v.frequency = 0x0400;
        v.end = 0x1FFFFFE0;
        RunFor(*g, 4 * kSecond);
        EXPECT_EQ(v.current / 0x200, static_cast<uint32_t>(4 * c.steps_per_second)) << int(c.active);
    }
}

TEST(UltraSoundVoices, WavePositionAtTheLoopBoundary) {
    struct Case {
        const char* name;
        uint8_t control;
        uint8_t volume_control;
        uint32_t expect_index;
        uint8_t expect_control;
    };
    // start index 8, end index 24, two indices per step, at index 23.
    const std::vector<Case> cases = {
        {"loop wraps by end - start", 0x28, 0x03, 9, 0xA8},
        {"bidirectional reverses at the end", 0x38, 0x03, 23, 0xF8},
        {"no loop stops and keeps the position", 0x00, 0x03, 23, 0x01},
        {"roll-over runs on past the end", 0x00, 0x07, 25, 0x00},
    };
    for (const Case& c : cases) {
        auto g = RunningCard();
        GusVoice& v = g->voices[0];
        g->voice_select = 0;
        v.start = 0x1000;
        v.end = 0x3000;
        v.current = 23 * 0x200;
        v.frequency = 0x0800;
        v.voice_control = c.control;
        v.volume_control = c.volume_control;
        int32_t l = 0, r = 0;
        g->StepVoice(v, 0, l, r);
        EXPECT_EQ(v.current >> 9, c.expect_index) << c.name;
        EXPECT_EQ(v.voice_control, c.expect_control) << c.name;
    }
}

TEST(UltraSoundVoices, EndMovedBehindAForwardLoopPlaysToTheOldEnd) {
    auto g = RunningCard();
    g->voice_select = 3;
    GusVoice& v = g->voices[3];
    v.voice_control = 0x08;
    v.volume_control = 0x03;
    v.start = 0;
    v.end = 0x4000;
    v.current = 0x3000;
    v.frequency = 0x0400;
    g->WriteRegister(0x05, 0x1000);  // end low: 0x1000, behind the position
    EXPECT_TRUE(v.deferred_end_active);
    int32_t l = 0, r = 0;
    for (int i = 0; i < 8; ++i) g->StepVoice(v, 3, l, r);
    EXPECT_EQ(v.current, 0x4000u);  // reached the old end
    g->StepVoice(v, 3, l, r);
    EXPECT_FALSE(v.deferred_end_active);
    EXPECT_EQ(v.current, 0x200u);  // wrapped at the old end back to the start
}

TEST(UltraSoundVoices, PanAndVolumeLaw) {
    struct Case {
        uint8_t pan;
        int32_t left, right;
    };
    auto gain = [](int index) { return static_cast<int32_t>(((((index & 0xFF) + 256) << (index >> 8)) >> 8)); };
    // A constant 8-bit sample of 0x40 is 16,384.
    const std::vector<Case> cases = {
        {0, gain(4095) * 16384 / 65536, 0},
        {7, gain(4095 - 116) * 16384 / 65536, gain(4095 - 141) * 16384 / 65536},
        {15, 0, gain(4095) * 16384 / 65536},
    };
    for (const Case& c : cases) {
        auto g = RunningCard();
        for (int i = 0; i < 64; ++i) g->dram[static_cast<size_t>(i)] = 0x40;
        GusVoice& v = g->voices[0];
        v.voice_control = 0x01;  // stopped: still sounds, does not move
        v.volume_control = 0x01;
        v.volume = 0xFFF0;
        v.pan = c.pan;
        int32_t l = 0, r = 0;
        g->StepVoice(v, 0, l, r);
        EXPECT_EQ(l, c.left) << int(c.pan);
        EXPECT_EQ(r, c.right) << int(c.pan);
    }
    EXPECT_EQ(gain(4095), 65408);
}

TEST(UltraSoundVoices, RampStopsAtItsEnd) {
    auto g = RunningCard();
    GusVoice& v = g->voices[0];
    v.voice_control = 0x03;
    v.volume_control = 0x00;
    v.ramp_rate = 0x3F;
    v.ramp_start = 0;
    v.ramp_end = 0xFF;
    v.volume = 0;
    int32_t l = 0, r = 0;
    int steps = 0;
    while (!(v.volume_control & 1) && steps < 1000) {
        g->StepVoice(v, 0, l, r);
        ++steps;
    }
    EXPECT_EQ(v.volume, 0xFF * 128 * 2);
    EXPECT_EQ(steps, 0xFF * 128 / (63 * 8) + 1);
}

TEST(UltraSoundVoices, VoiceInterruptsAreLatchedOneAtATime) {
    auto g = RunningCard();
    for (int i : {2, 5}) {
        GusVoice& v = g->voices[i];
        v.voice_control = 0x20;  // wave interrupt enabled, no loop: stops at end
        v.volume_control = 0x03;
        v.start = 0;
        v.end = 0x200;
        v.current = 0x200;
        v.frequency = 0x0400;
    }
    g->MixVoices();
    EXPECT_TRUE(g->voice_irq_latched);
    g->register_select = 0x8F;
    EXPECT_EQ(g->ReadPort(0x345), 0x20 | 0x40 | 2);  // voice 2, wave pending
    EXPECT_EQ(g->ReadPort(0x345), 0xE0 | 2);         // nothing latched now
    g->MixVoices();
    EXPECT_EQ(g->ReadPort(0x345), 0x20 | 0x40 | 5);
    g->MixVoices();
    EXPECT_EQ(g->ReadPort(0x345), 0xE0 | 5);
}

TEST(UltraSoundPorts, MidiTransmitBusyAndStatus) {
    auto g = RunningCard();
    g->mix_control = 0x08;
    EXPECT_EQ(g->ReadPort(0x340), 0x02);
    g->WritePort(0x340, 0x20);  // transmit interrupts
    EXPECT_EQ(g->ReadPort(0x340), 0x82);
    g->WritePort(0x341, 0x90);
    EXPECT_EQ(g->ReadPort(0x340), 0x00);
    RunFor(*g, 9162);
    EXPECT_EQ(g->ReadPort(0x340), 0x00);
    RunFor(*g, 1);
    EXPECT_EQ(g->ReadPort(0x340), 0x82);
}

TEST(UltraSoundPorts, AdlibTimersAndStatus) {
    auto g = RunningCard();
    g->WriteRegister(0x46, 0xFF);
    g->WritePort(0x248, 0x04);
    g->WritePort(0x249, 0x01);  // timer 1 from its reload value
    EXPECT_EQ(g->ReadPort(0x248), 0x00);
    RunFor(*g, 2273);  // one count of about 80 us
    EXPECT_EQ(g->ReadPort(0x248), 0xC0);
    g->WritePort(0x249, 0x80);
    EXPECT_EQ(g->ReadPort(0x248), 0x00);
    EXPECT_EQ(g->timer_flags & 1, 1);
}

TEST(UltraSoundDma, StartAddressesAndSampling) {
    auto g = RunningCard();
    g->WriteRegister(0x42, 0x1234);
    g->WriteRegister(0x41, 0x01);
    EXPECT_EQ(g->dma_address, 0x12340u);
    g->WriteRegister(0x41, 0x00);
    // A 16-bit channel through the latches: playback on DMA 5.
    g->WritePort(0x240, 0x08);
    g->WritePort(0x24B, 0x03);
    EXPECT_EQ(g->GetPlaybackDma(), 5);
    g->WriteRegister(0x41, 0x05);
    EXPECT_EQ(g->dma_address, 0x24680u);

    // 16-bit upload with inversion flips only the odd (high) bytes.
    g->dma_control = 0x01 | 0x40 | 0x80;
    g->dma_address = 0x100;
    UltraSound::DmaWrite(g.get(), 0x1234, true);
    EXPECT_EQ(g->dram[0x100], 0x34);
    EXPECT_EQ(g->dram[0x101], 0x92);

    // Sampling at rate 0 gives 308,700 bytes a second of 0x80.
    g->WriteRegister(0x41, 0x00);
    g->WriteRegister(0x48, 0x00);
    g->WriteRegister(0x49, 0x01);
    uint64_t bytes = 0;
    for (uint64_t t = 0; t < kSecond; t += 64) {
        g->Advance(64);
        EXPECT_LE(g->sampling_pending, 4);
        uint16_t v = 0;
        while (g->sampling_pending) {
            UltraSound::ReadSamplingByte(g.get(), &v, false);
            EXPECT_EQ(v & 0xFF, 0x80);
            ++bytes;
        }
    }
    EXPECT_NEAR(static_cast<double>(bytes), 308700.0, 2.0);
}

TEST(UltraSoundMachine, LatchesRouteInterruptsAndDma) {
    SoundMachine m(kCardSb16, 5, 1, 0, 1);
    SoundSystem& s = m.sound();
    UltraSound& g = *s.gus;
    ASSERT_TRUE(g.enabled);
    // Interrupt latch 0x0B: channel 1 on IRQ 3, channel 2 on IRQ 9.
    m.Out(0x240, 0x48);
    m.Out(0x24B, 0x0B);
    m.Out(0x240, 0x08);
    m.Out(0x24B, 0x03);  // DMA latch: playback on channel 5
    EXPECT_EQ(g.irq_latch, 0x0B);
    EXPECT_EQ(g.dma_latch, 0x03);
    m.Out(0x24F, 0x00);
    m.Out(0x24B, 0x55);  // not right after 2x0: ignored
    EXPECT_EQ(g.dma_latch, 0x03);

    // Timer 1 interrupt on IRQ 3.
    m.Out(0x343, 0x4C);
    m.Out(0x345, 0x07);
    m.Out(0x343, 0x46);
    m.Out(0x345, 0xFF);
    m.Out(0x343, 0x45);
    m.Out(0x345, 0x04);
    m.Out(0x248, 0x04);
    m.Out(0x249, 0x01);
    m.Advance(3000);
    EXPECT_TRUE(m.IrqLine(3));
    EXPECT_FALSE(m.IrqLine(9));
    EXPECT_EQ(m.In(0x246) & 0x04, 0x04);
    m.Out(0x343, 0x45);
    m.Out(0x345, 0x00);
    EXPECT_FALSE(m.IrqLine(3));

    // The MIDI port reaches the router while the jumper lets it through.
    for (uint8_t b : {0x91, 0x40, 0x7F}) m.Out(0x341, b);
    EXPECT_TRUE(m.sound().router->guest.Held(1, 0x40));
    EXPECT_EQ(m.In(0x340) & 0x02, 0);  // transmitting
    m.Out(0x24F, 0x06);
    m.Out(0x24B, 0x00);  // jumper: MIDI ports off
    m.Out(0x24F, 0x00);
    m.Out(0x341, 0x81);
    m.Out(0x341, 0x40);
    m.Out(0x341, 0x00);
    EXPECT_TRUE(m.sound().router->guest.Held(1, 0x40));
}

TEST(UltraSoundMachine, StateRoundTripsByteForByte) {
    auto g = RunningCard(0xDF);
    g->dram[77] = 0x12;
    g->voices[4].current = 0x12345;
    g->voices[4].voice_control = 0;
    RunFor(*g, 5000);
    std::ostringstream a;
    StateStream sa = StateStream::ForSave(&a);
    g->SerializeState(sa);
    EXPECT_EQ(a.str().size(), 32u * 37 + 90 + UltraSound::kDramSize);
    UltraSound back;
    back.enabled = 1;
    std::istringstream in(a.str());
    StateStream sl = StateStream::ForLoad(&in);
    back.SerializeState(sl);
    back.AfterLoad();
    std::ostringstream b;
    StateStream sb = StateStream::ForSave(&b);
    back.SerializeState(sb);
    EXPECT_EQ(a.str(), b.str());

    back.voice_select = 0xFF;
    back.voices[0].pan = 0x3F;
    back.sampling_pending = 9;
    back.AfterLoad();
    EXPECT_EQ(back.voice_select, 0x1F);
    EXPECT_EQ(back.voices[0].pan, 0x0F);
    EXPECT_EQ(back.sampling_pending, 4);

    // Without the card the record holds no sample memory.
    UltraSound off;
    std::ostringstream c;
    StateStream sc = StateStream::ForSave(&c);
    off.SerializeState(sc);
    EXPECT_EQ(c.str().size(), 32u * 37 + 90);
}

// A 1 kHz wave put into the sample memory through port 3x7 and looped by
// voice 0 comes out of the gus source at 1 kHz.
TEST(UltraSoundMachine, LoopedWavePlaysAtItsPitch) {
    SoundMachine m(kCardSb16, 5, 1, 0, 1);
    auto reg8 = [&](uint8_t r, uint8_t v) {
        m.Out(0x343, r);
        m.Out(0x345, v);
    };
    auto reg16 = [&](uint8_t r, uint16_t v) {
        m.Out(0x343, r);
        m.Out(0x344, static_cast<uint8_t>(v));
        m.Out(0x345, static_cast<uint8_t>(v >> 8));
    };
    reg8(0x4C, 0x07);
    m.Out(0x240, 0x08);  // line out on, latches on
    // 10 periods in 441 samples: 1,000 Hz at 44,100 steps a second.
    for (int i = 0; i <= 441; ++i) {
        reg16(0x43, static_cast<uint16_t>(0x1000 + i));
        reg8(0x44, 0);
        m.Out(0x347, static_cast<uint8_t>(static_cast<int8_t>(std::lround(100 * std::sin(i * 2 * M_PI * 10 / 441)))));
    }
    m.Out(0x342, 0);
    reg16(0x02, 0x1000 >> 7);  // start high: index 0x1000
    reg16(0x03, 0);
    reg16(0x04, (0x1000 + 441) >> 7);
    reg16(0x05, static_cast<uint16_t>(((0x1000 + 441) & 0x7F) << 9));
    reg16(0x0A, 0x1000 >> 7);
    reg16(0x0B, 0);
    reg16(0x01, 0x0400);
    reg16(0x09, 0xF000);
    reg8(0x0C, 7);
    reg8(0x0D, 0x03);
    reg8(0x00, 0x08);  // 8-bit, forward loop, running
    std::vector<int16_t> out(8192), wave;
    int n = 0;
    for (int f = 0; f < 30; ++f) {
        m.Advance(kSecond / 60);
        m.sound().MixFrame(out.data(), &n);
        const int16_t* g = m.sound().buffers.Block(kSourceGus);
        for (int i = 0; i < n; i += 2) wave.push_back(g[i]);
    }
    // Rising zero crossings, interpolated, from the first to the last.
    std::vector<double> rises;
    for (size_t i = 1; i < wave.size(); ++i)
        if (wave[i - 1] < 0 && wave[i] >= 0) rises.push_back(i - 1 + double(-wave[i - 1]) / (wave[i] - wave[i - 1]));
    ASSERT_GT(rises.size(), 100u);
    const double hz = (rises.size() - 1) * 44100.0 / (rises.back() - rises.front());
    EXPECT_NEAR(hz, 1000.0, 5.0);
    EXPECT_NE(m.sound().gus->voice_output[0], 0);
}

TEST(UltraSoundMachine, SampleMemoryPagesAreFlaggedForRewind) {
    SoundMachine none(kCardSb16, 5, 1, 0, 0);
    uint8_t flags[256];
    EXPECT_FALSE(none.core->SetGusDramTracking(true));
    EXPECT_EQ(none.core->GusDram(), nullptr);
    EXPECT_EQ(none.core->TakeGusDramDirtyPages(flags), 0);

    SoundMachine m(kCardSb16, 5, 1, 0, 1);
    KorvaneCore& k = *m.core;
    UltraSound& g = *m.sound().gus;
    // Off: nothing is flagged.
    ASSERT_TRUE(k.SetGusDramTracking(false));
    k.TakeGusDramDirtyPages(flags);
    m.Out(0x347, 1);
    EXPECT_EQ(k.TakeGusDramDirtyPages(flags), 0);
    // Switching on flags everything, once.
    ASSERT_TRUE(k.SetGusDramTracking(true));
    EXPECT_EQ(k.TakeGusDramDirtyPages(flags), 256);
    EXPECT_EQ(k.TakeGusDramDirtyPages(flags), 0);

    // A poke through port 3x7 and a word of DMA across a page boundary.
    m.Out(0x343, 0x43);
    m.Out(0x344, 0x56);
    m.Out(0x345, 0x34);
    m.Out(0x343, 0x44);
    m.Out(0x345, 0x02);
    m.Out(0x347, 0x99);
    g.dma_control = 1;
    g.dma_address = 0x5FFF;
    UltraSound::DmaWrite(&g, 0x1234, true);
    EXPECT_EQ(k.TakeGusDramDirtyPages(flags), 3);
    EXPECT_TRUE(flags[0x23] && flags[0x05] && flags[0x06]);
    EXPECT_EQ(k.GusDram()[0x23456], 0x99);

    // A page put back by the rewind buffer, and pages it cannot name.
    std::vector<uint8_t> page(4096, 0x5A);
    EXPECT_TRUE(k.WriteGusDramPage(0x10, page.data()));
    EXPECT_EQ(k.GusDram()[0x10FFF], 0x5A);
    EXPECT_FALSE(k.WriteGusDramPage(256, page.data()));
    EXPECT_FALSE(k.WriteGusDramPage(-1, page.data()));

    // A state load leaves every page suspect.
    g.AfterLoad();
    EXPECT_EQ(k.TakeGusDramDirtyPages(flags), 256);
}

}  // namespace
