#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sound_fixture.h"
#include "base/state_stream.h"
#include "machine/korvane_core_access.h"

namespace {

Opl3 Chip(int type) {
    Opl3 o;
    o.chip_type = type;
    o.Reset();
    return o;
}

void Sample(Opl3& o, int n = 1) { o.Advance(static_cast<uint64_t>(n) * Opl3::kTicksPerSample); }

// Channel 0 as a plain sine carrier: instant attack, no decay, full level.
void SineVoice(Opl3& o, uint8_t a0, uint8_t b0) {
    o.WriteRegister(0x23, 0x21);  // carrier: sustain, multiplier 1
    o.WriteRegister(0x43, 0x00);
    o.WriteRegister(0x63, 0xF0);
    o.WriteRegister(0x83, 0x00);
    o.WriteRegister(0x20, 0x01);  // modulator present but silent
    o.WriteRegister(0x40, 0x3F);
    o.WriteRegister(0x60, 0xF0);
    o.WriteRegister(0xA0, a0);
    o.WriteRegister(0xB0, b0);
}

TEST(Opl3Synthesis, F512Block4Multiplier1RepeatsEvery128NativeSamples) {
    Opl3 o = Chip(Opl3::kYmf262);
    SineVoice(o, 0x00, 0x20 | 4 << 2 | 2);
    Sample(o, 2);
    const uint32_t before = o.slots[3].phase_acc;
    Sample(o);
    EXPECT_EQ(o.slots[3].phase_acc - before, 4096u);
    // Rising zero crossings over 1,280 native samples: ten periods (388.4 Hz).
    int crossings = 0;
    int16_t last = o.current_left;
    for (int i = 0; i < 1280; ++i) {
        Sample(o);
        if (last < 0 && o.current_left >= 0) ++crossings;
        last = o.current_left;
    }
    EXPECT_EQ(crossings, 10);
}

TEST(Opl3Synthesis, InstantAttackRestartsThePhase) {
    Opl3 o = Chip(Opl3::kYmf262);
    SineVoice(o, 0x00, 0x12);  // key off first, so the phase runs on
    o.WriteRegister(0xB0, 0x32);
    Sample(o, 40);
    o.WriteRegister(0xB0, 0x12);
    Sample(o, 8);  // instant release is not set: the level stays put, but key is off
    o.WriteRegister(0xB0, 0x32);
    Sample(o);
    EXPECT_EQ(o.slots[3].env_level, 0);
    EXPECT_EQ(o.slots[3].phase_acc, 4096u);  // restarted from 0, then one step
}

TEST(Opl3Synthesis, Ym3812DacKeepsThreeExponentBits) {
    struct Case {
        int32_t in, out;
    };
    for (Case c : {Case{400, 400}, Case{1000, 1000}, Case{1001, 1000}, Case{-1001, -1002}, Case{20000, 19968},
                   Case{40000, 32704}}) {
        Opl3 o = Chip(Opl3::kYm3812);
        o.held_mix = c.in;
        Sample(o);
        EXPECT_EQ(o.current_left, c.out) << c.in;
        EXPECT_EQ(o.current_right, c.out) << c.in;
    }
}

TEST(Opl3Synthesis, OutputLatency) {
    // OPL3: the right side lags the left by one native sample.
    Opl3 o = Chip(Opl3::kYmf262);
    SineVoice(o, 0x00, 0x32);
    int16_t left[8], right[8];
    for (int i = 0; i < 8; ++i) {
        Sample(o);
        left[i] = o.current_left;
        right[i] = o.current_right;
    }
    for (int i = 1; i < 8; ++i) EXPECT_EQ(right[i], left[i - 1]) << i;
    // GetSample at phase 0 gives the previous native sample.
    int32_t l, r;
    o.GetSample(&l, &r);
    EXPECT_EQ(l, o.previous_left);
}

TEST(Opl3Synthesis, EnvelopeOutputAndTremoloRange) {
    Opl3 o = Chip(Opl3::kYmf262);
    o.WriteRegister(0x43, 0x3F);  // total level 63
    o.WriteRegister(0x63, 0xF0);
    o.WriteRegister(0xB0, 0x20);
    Sample(o, 2);
    EXPECT_EQ(o.slots[3].env_level, 0);
    EXPECT_EQ(o.slots[3].env_out, 252);
    int top = 0;
    for (int i = 0; i < 64 * 210; ++i) {
        Sample(o);
        top = std::max<int>(top, o.trem_value);
    }
    EXPECT_EQ(top, 6);
    o.WriteRegister(0xBD, 0x80);
    for (int i = 0; i < 64 * 210; ++i) {
        Sample(o);
        top = std::max<int>(top, o.trem_value);
    }
    EXPECT_EQ(top, 26);
}

TEST(Opl3Chip, StatusAndTimers) {
    Opl3 ym = Chip(Opl3::kYm3812), ymf = Chip(Opl3::kYmf262);
    EXPECT_EQ(ym.ReadStatus(0), 0x06);
    EXPECT_EQ(ymf.ReadStatus(0), 0x00);
    EXPECT_EQ(ymf.ReadStatus(1), 0xFF);

    // Reload 0xFF: the OPL3 flags at once, the OPL2 at its next count.
    for (Opl3* o : {&ym, &ymf}) {
        o->WriteRegister(0x02, 0xFF);
        o->WriteRegister(0x04, 0x01);
    }
    EXPECT_EQ(ymf.ReadStatus(0), 0xC0);
    EXPECT_EQ(ym.ReadStatus(0), 0x06);
    Sample(ym, 4);
    EXPECT_EQ(ym.ReadStatus(0), 0xC6);

    // 0x80 clears the flags and leaves the timers running, masks unchanged.
    ym.WriteRegister(0x04, 0x80);
    EXPECT_EQ(ym.ReadStatus(0), 0x06);
    EXPECT_EQ(ym.t1_running, 1);
    Sample(ym, 4);
    EXPECT_EQ(ym.ReadStatus(0), 0xC6);

    // Timer 2 masked: it runs but never flags.
    Opl3 t2 = Chip(Opl3::kYm3812);
    t2.WriteRegister(0x03, 0xFF);
    t2.WriteRegister(0x04, 0x22);
    Sample(t2, 64);
    EXPECT_EQ(t2.ReadStatus(0), 0x06);
}

TEST(Opl3Chip, RegisterQuirksByChipType) {
    // OPL2 waveform writes need the waveform-select enable.
    Opl3 ym = Chip(Opl3::kYm3812);
    ym.WriteRegister(0xE0, 0x02);
    EXPECT_EQ(ym.slots[0].wave, 0);
    ym.WriteRegister(0x01, 0x20);
    ym.WriteRegister(0xE0, 0x03);
    EXPECT_EQ(ym.slots[0].wave, 3);
    // OPL3 outside OPL3 mode keeps two bits; in OPL3 mode three.
    Opl3 ymf = Chip(Opl3::kYmf262);
    ymf.WriteRegister(0xE0, 0x06);
    EXPECT_EQ(ymf.slots[0].wave, 2);
    ymf.WriteRegister(0x105, 0x01);
    ymf.WriteRegister(0xE0, 0x06);
    EXPECT_EQ(ymf.slots[0].wave, 6);
    // 0x005 in bank 0 only lands in the register file.
    Opl3 bank0 = Chip(Opl3::kYmf262);
    bank0.WriteRegister(0x005, 0x01);
    EXPECT_EQ(bank0.opl3_mode, 0);
    EXPECT_EQ(bank0.regs[0x005], 0x01);
}

TEST(Opl3Chip, Ym3812ChannelAliases) {
    Opl3 o = Chip(Opl3::kYm3812);
    o.WriteRegister(0xC9, 0x0B);
    EXPECT_EQ(o.channels[0].feedback, 5);
    EXPECT_EQ(o.channels[0].connection, 1);
    for (uint16_t r : {0xAC, 0xAD, 0xBC, 0xCC}) o.WriteRegister(r, 0xFF);
    Sample(o);
    for (int c = 0; c < 9; ++c) EXPECT_EQ(o.channels[c].fnum, 0) << c;
    // Frequency writes wait for the channel's slot time in the next sample;
    // 0xA9 reaches channel 0.
    o.WriteRegister(0xA9, 0x44);
    EXPECT_EQ(o.channels[0].fnum, 0);
    Sample(o);
    EXPECT_EQ(o.channels[0].fnum, 0x44);
    EXPECT_EQ(o.pending_low, 0);
}

TEST(Opl3Chip, FourOperatorPairRetunesItsSecondHalf) {
    Opl3 o = Chip(Opl3::kYmf262);
    o.WriteRegister(0x105, 0x01);
    o.WriteRegister(0x104, 0x01);
    o.WriteRegister(0xA3, 0x99);
    o.WriteRegister(0xB3, 0x3F);
    EXPECT_EQ(o.channels[3].fnum, 0);
    EXPECT_EQ(o.channels[3].block, 0);
    o.WriteRegister(0xA0, 0x44);
    o.WriteRegister(0xB0, 0x2E);
    EXPECT_EQ(o.channels[3].fnum, 0x244);
    EXPECT_EQ(o.channels[3].block, 3);
    // The first half keys all four operators.
    for (int s : {0, 3, 6, 9}) EXPECT_EQ(o.slots[s].key & 1, 1) << s;
    EXPECT_EQ(o.channels[3].algorithm, 4);
    EXPECT_EQ(o.channels[0].algorithm, 8);
}

TEST(Opl3Chip, RhythmKeyHoldsTheBassDrum) {
    Opl3 o = Chip(Opl3::kYm3812);
    o.WriteRegister(0xBD, 0x30);  // rhythm on, bass drum
    o.WriteRegister(0xB6, 0x20);  // channel 6 key-on
    Sample(o);
    o.WriteRegister(0xB6, 0x00);
    Sample(o);
    EXPECT_EQ(o.slots[12].key, 2);
    o.WriteRegister(0xBD, 0x20);
    EXPECT_EQ(o.slots[12].key, 0);
}

TEST(Opl3Chip, SilentChipProcessesOnlyTheRhythmSlots) {
    Opl3 o = Chip(Opl3::kYmf262);
    Sample(o, 10);
    EXPECT_EQ(o.active, 0u);
    EXPECT_EQ(o.current_left, 0);
    EXPECT_EQ(o.current_right, 0);
}

// A silent chip takes a shortcut that runs only its clocks; it must leave the
// chip exactly as the full path does, through notes starting and dying out,
// tremolo on the rhythm slots, timers and a later key-on.
TEST(Opl3Chip, SilentShortcutMatchesTheFullPath) {
    for (int type : {Opl3::kYm3812, Opl3::kYmf262}) {
        Opl3 fast = Chip(type), full = Chip(type);
        full.quiet_path = 0;
        auto state = [](Opl3& o) {
            std::ostringstream out;
            StateStream s = StateStream::ForSave(&out);
            o.SerializeState(s);
            return out.str() + std::string(reinterpret_cast<const char*>(o.table), sizeof o.table);
        };
        auto both = [&](auto&& step) {
            step(fast);
            step(full);
            ASSERT_EQ(state(fast), state(full)) << "chip type " << type;
            ASSERT_EQ(fast.current_left, full.current_left);
            ASSERT_EQ(fast.current_right, full.current_right);
        };
        both([](Opl3& o) { Sample(o, 3000); });  // silent from reset
        both([](Opl3& o) {
            o.WriteRegister(0x34, 0x80);  // tremolo on a rhythm slot (16)
            o.WriteRegister(0x02, 0x10);
            o.WriteRegister(0x04, 0x01);  // timer 1 running
            if (o.IsOpl3()) o.WriteRegister(0x105, 1);
            SineVoice(o, 0x41, 0x31);
            o.WriteRegister(0x83, 0x0F);  // fast release of both operators
            o.WriteRegister(0x80, 0x0F);
            Sample(o, 500);
        });
        both([](Opl3& o) {
            o.WriteRegister(0xB0, 0x11);  // key off: the note dies out, the chip goes quiet
            Sample(o, 20000);
        });
        EXPECT_TRUE(fast.quiet) << "chip type " << type;
        both([](Opl3& o) {
            o.WriteRegister(0xB0, 0x31);  // and sounds again
            Sample(o, 700);
        });
        EXPECT_NE(fast.current_left, 0);
    }
}

// A silent chip runs whole stretches of native samples at once; the state it
// reaches may not depend on how its time was cut up, whatever the phase a
// stretch starts at, and a timer overflowing inside a stretch still counts.
TEST(Opl3Chip, SilentStretchesMatchSampleBySample) {
    const uint64_t kCuts[] = {1, 575, 577, 1151, 20000, 3 * 576 * 1024 + 17};
    for (int type : {Opl3::kYm3812, Opl3::kYmf262}) {
        Opl3 bulk = Chip(type), full = Chip(type);
        full.quiet_path = 0;
        for (Opl3* o : {&bulk, &full}) {
            o->WriteRegister(0x34, 0x80);  // tremolo on a rhythm slot
            o->WriteRegister(0xBD, 0xC0);  // deep tremolo and vibrato
            o->WriteRegister(0x02, 0xF0);
            o->WriteRegister(0x03, 0x80);
            o->WriteRegister(0x04, 0x03);  // both timers running
        }
        for (uint64_t cut : kCuts) {
            bulk.Advance(cut);
            for (uint64_t done = 0; done < cut; done += 100) full.Advance(cut - done < 100 ? cut - done : 100);
            std::ostringstream a, b;
            StateStream sa = StateStream::ForSave(&a), sb = StateStream::ForSave(&b);
            bulk.SerializeState(sa);
            full.SerializeState(sb);
            ASSERT_EQ(a.str(), b.str()) << "chip type " << type << " after a cut of " << cut;
            EXPECT_EQ(bulk.processed_before, full.processed_before);
            for (int s : {13, 14, 16, 17}) EXPECT_EQ(bulk.slots[s].env_out, full.slots[s].env_out) << s;
        }
        EXPECT_TRUE(bulk.quiet) << "chip type " << type;
        EXPECT_EQ(bulk.ReadStatus(0x388), full.ReadStatus(0x388));
        EXPECT_NE(bulk.ReadStatus(0x388) & 0x60, 0);  // the timers overflowed inside the stretches
    }
}

// ---------------------------------------------------------------- ports

TEST(OplPorts, SoundBlasterProChipRouting) {
    SoundMachine m(kCardSbPro);
    auto reg = [&](uint16_t base, uint8_t r, uint8_t v) {
        m.Out(base, r);
        m.Out(base + 1, v);
    };
    reg(0x388, 0xA1, 0x11);
    EXPECT_EQ(m.opl(0).channels[1].fnum, 0);  // an OPL2 applies it in its next sample
    m.Advance(600);
    EXPECT_EQ(m.opl(0).regs[0xA1], 0x11);
    EXPECT_EQ(m.opl(1).regs[0xA1], 0x11);
    reg(0x228, 0xA2, 0x22);
    EXPECT_EQ(m.opl(0).regs[0xA2], 0x22);
    EXPECT_EQ(m.opl(1).regs[0xA2], 0x22);
    reg(0x220, 0xA3, 0x33);
    EXPECT_EQ(m.opl(0).regs[0xA3], 0x33);
    EXPECT_EQ(m.opl(1).regs[0xA3], 0x00);
    reg(0x222, 0xA4, 0x44);
    EXPECT_EQ(m.opl(0).regs[0xA4], 0x00);
    EXPECT_EQ(m.opl(1).regs[0xA4], 0x44);
    // A status read at 0x222 reads the right chip.
    reg(0x222, 0x02, 0xFF);
    reg(0x222, 0x04, 0x01);
    m.Advance(4 * 576);
    EXPECT_EQ(m.In(0x222), 0xC6);
    EXPECT_EQ(m.In(0x220), 0x06);
}

TEST(OplPorts, Opl3BankSelectAndOpl2HighPorts) {
    SoundMachine m(kCardSb16);
    // Outside OPL3 mode a bank-1 address through 0x38A reaches bank 1 only for
    // register 5.
    m.Out(0x38A, 0x04);
    m.Out(0x38B, 0x3F);
    EXPECT_EQ(m.opl().regs[0x104], 0);
    EXPECT_EQ(m.opl().regs[0x004], 0x3F);
    m.Out(0x38A, 0x05);
    m.Out(0x38B, 0x01);
    EXPECT_EQ(m.opl().opl3_mode, 1);
    m.Out(0x38A, 0x04);
    m.Out(0x38B, 0x01);
    EXPECT_EQ(m.opl().regs[0x104], 0x01);
    // 0x228/0x229 reach bank 0 only.
    m.Out(0x228, 0x04);
    m.Out(0x229, 0x80);
    EXPECT_EQ(m.opl().regs[0x004], 0x80);

    // Without an OPL3, 0x38A is not the FM chip's.
    SoundMachine two(kCardSb20);
    two.Out(0x38A, 0x20);
    two.Out(0x38B, 0x01);
    EXPECT_EQ(two.opl().address, 0);
    EXPECT_EQ(two.In(0x38A), 0xFF);
}

TEST(OplPorts, AdlibFoundByItsTimers) {
    // The classic detection: reset both timers, start timer 1 at 0xFF, wait
    // 80 microseconds, read 0xC0 in the status (an OPL2 also shows 0x06).
    SoundMachine m(kCardAdlib);
    auto reg = [&](uint8_t r, uint8_t v) {
        m.Out(0x388, r);
        m.Out(0x389, v);
    };
    reg(0x04, 0x60);
    reg(0x04, 0x80);
    EXPECT_EQ(m.In(0x388) & 0xE0, 0x00);
    reg(0x02, 0xFF);
    reg(0x04, 0x21);
    m.Advance(28636360 / 10000);  // 100 microseconds
    EXPECT_EQ(m.In(0x388) & 0xE0, 0xC0);
    EXPECT_EQ(CoreDevices(m.core).io->PortChangeTime(0x389, 8, m.now), kNoEvent);
}

}  // namespace
