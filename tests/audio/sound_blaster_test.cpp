/*
 * Drives an emulated Sound Blaster through its I/O ports and checks replies, interrupts, DMA
 * counts, samples and mixer gains. A test builds a SoundMachine for one card model, sends commands
 * with Dsp or raw port writes, moves time on with Advance, then reads ports or looks into sb()
 * directly. Advance counts ticks of about 28.636 MHz, so 90 microseconds are 2,577.27 ticks, and
 * many expectations hold only at an exact tick or step. Tests that compare whole replies call
 * Drain first, so that bytes queued earlier don't mix with the answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sound_fixture.h"
#include "machine/korvane_core_access.h"

namespace {

std::vector<uint8_t> Drain(SoundMachine& m) {
    // The loop has to go by reply_count: reading an empty queue returns the last byte again, so
    // the data itself never shows the end.
    std::vector<uint8_t> out;
    while (m.sb().reply_count) out.push_back(m.DspRead());
    return out;
}

TEST(SbDsp, ResetHandshakeTakes2863Ticks) {
    SoundMachine m(kCardSb16);
    Drain(m);
    m.Out(0x226, 1);
    EXPECT_EQ(m.In(0x22C), 0xFF);  // held in reset
    m.Advance(100);
    m.Out(0x226, 0);
    m.Advance(2862);
    EXPECT_EQ(m.In(0x22E), 0x7F);
    EXPECT_EQ(m.In(0x22C), 0xFF);
    // The predicted change time must agree with the port itself, which still reads 0x7F now and
    // turns to 0xFF one tick later.
    EXPECT_EQ(CoreDevices(m.core).io->PortChangeTime(0x22E, 8, m.now), m.now + 1);
    m.Advance(1);
    EXPECT_EQ(m.In(0x22E), 0xFF);
    EXPECT_EQ(m.DspRead(), 0xAA);
    EXPECT_EQ(m.DspRead(), 0xAA);  // an empty queue repeats the last byte

    // A second 1 while in reset does not reset again.
    m.Dsp(0xE4);
    m.Dsp(0x42);
    m.Out(0x226, 1);
    // Planted directly while reset is held, so that a second write of 1 acting on the register
    // would show.
    m.sb().test_register = 0x55;
    m.Out(0x226, 1);
    EXPECT_EQ(m.sb().test_register, 0x55);
}

TEST(SbDsp, IdentificationCommands) {
    struct Case {
        int card;
        std::vector<uint8_t> in, reply;
    };
    // Replies are compared whole, so a refused command shows by its missing byte: on the SB16,
    // 0xF8 then 0xE8 gives a single 0x00, the test register's. 0xE8 reads back what 0xE4 stored,
    // and 0xE0 answers with the complement of its argument, 0x5A giving 0xA5.
    const std::vector<Case> cases = {
        {kCardSb16, {0xE1}, {4, 5}},
        {kCardSbPro, {0xE1}, {3, 0}},
        {kCardSb15, {0xE1}, {1, 5}},
        {kCardSb20, {0xE0, 0x5A}, {0xA5}},
        {kCardSb20, {0xF8}, {0x00}},
        {kCardSb16, {0xF8, 0xE8}, {0x00}},  // 0xF8 refused on DSP 4
        {kCardSb16, {0xF9, 0x0E}, {0xFF}},
        {kCardSb16, {0x08, 0x00}, {0x18}},
        {kCardSb20, {0xD1, 0xD8}, {0xFF}},
        {kCardSb20, {0xE4, 0x77, 0xE8}, {0x77}},
        // 0x41 is refused below DSP 4: its bytes become commands (0xE0 0x12).
        {kCardSbPro, {0x41, 0xE0, 0x12}, {0xED}},
        {kCardSb16, {0x41, 0xE0, 0x12, 0xE8}, {0x00}},
    };
    for (const Case& c : cases) {
        SoundMachine m(c.card);
        Drain(m);
        for (uint8_t b : c.in) m.Dsp(b);
        EXPECT_EQ(Drain(m), c.reply) << "card " << c.card << " command " << int(c.in[0]);
    }
}

TEST(SbDsp, CopyrightTextStopsAtAFullQueue) {
    SoundMachine m(kCardSb16);
    Drain(m);
    m.Dsp(0xE3);
    std::vector<uint8_t> r = Drain(m);
    ASSERT_EQ(r.size(), 45u);
    EXPECT_EQ(std::string(r.begin(), r.end() - 1), "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.");
    EXPECT_EQ(r.back(), 0);
    // Thirty filler bytes leave room for 34 in the 64-byte queue, so the text starts at index 30
    // and is cut after its second word gap, without the closing zero.
    for (int i = 0; i < 30; ++i) m.sb().Reply(0x11);
    m.Dsp(0xE3);
    EXPECT_EQ(m.sb().reply_count, 64);
    r = Drain(m);
    ASSERT_EQ(r.size(), 64u);  // the first 34 characters: "COPYRIGHT (C) CREATIVE TECHNOLOGY "
    EXPECT_EQ(r[30], 'C');
    EXPECT_EQ(r[62], 'Y');
    EXPECT_EQ(r[63], ' ');
}

TEST(SbDsp, DmaIdentificationPair) {
    // With the channel masked both bytes land in the reply queue.
    SoundMachine m(kCardSb16);
    Drain(m);
    m.Dsp(0xE2);
    m.Dsp(0x00);
    // The same argument gives a different byte the second time, 0xE5 after 0x40, so the card must
    // carry state from one 0xE2 to the next.
    m.Dsp(0xE2);
    m.Dsp(0x00);
    EXPECT_EQ(Drain(m), (std::vector<uint8_t>{0x40, 0xE5}));

    // Unmasked, the byte goes out through the channel.
    SoundMachine d(kCardSb16);
    Drain(d);
    d.ProgramDma(1, 0x1000, 1, false);
    d.Out(0x0B, 0x45);  // write to memory, channel 1
    d.Dsp(0xE2);
    d.Dsp(0x00);
    // The byte waits in e2_pending rather than the reply queue until the DMA controller is
    // serviced, which the test does by hand.
    EXPECT_EQ(d.sb().reply_count, 0);
    EXPECT_EQ(d.sb().e2_pending, 1);
    CoreDevices(d.core).dma->Service(d.now);
    EXPECT_EQ(*d.Ram(0x1000), 0x40);
    EXPECT_EQ(d.sb().e2_pending, 0);
}

TEST(SbDsp, WriteStatusWhileIdle) {
    SoundMachine m(kCardSb16);
    std::string seen;
    // Bit 7 clear means ready to take a byte. The idle card shows 7 ready reads, then 8 busy, then
    // 8 ready, so software polling for either state gets to see it.
    for (int i = 0; i < 23; ++i) seen += m.In(0x22C) == 0x7F ? 'r' : 'B';
    EXPECT_EQ(seen, "rrrrrrrBBBBBBBBrrrrrrrr");
}

TEST(SbDsp, MidiUartResetKeepsTheRate) {
    SoundMachine m(kCardSb16);
    m.Dsp(0x40);
    m.Dsp(0xA6);
    m.Dsp(0x34);
    m.Dsp(0xE1);  // a MIDI byte now, not a command
    // Run as a command, 0xE1 would have queued two version bytes.
    EXPECT_EQ(m.sb().reply_count, 1);
    m.Out(0x226, 1);
    m.Out(0x226, 0);
    // The first reset only leaves MIDI mode and keeps the divisor, 256 - 0xA6 = 90. The second
    // one, outside that mode, restores the defaults.
    EXPECT_EQ(m.sb().rate_divisor, 90u);
    m.Out(0x226, 1);
    m.Out(0x226, 0);
    EXPECT_EQ(m.sb().rate_numerator, 22050u);
    EXPECT_EQ(m.sb().rate_divisor, 1u);
    EXPECT_EQ(m.sb().block_size, 0x8000u);
}

TEST(SbTransfer, TimeConstantA6StepsEvery90Microseconds) {
    SoundMachine m(kCardSb16);
    m.Dsp(0x40);
    m.Dsp(0xA6);
    m.Dsp(0x80);  // silence block of 2,000 steps
    m.Dsp(0xCF);
    m.Dsp(0x07);
    // The length is sent low byte first and is one less than the count: 0x07CF + 1 = 2,000.
    EXPECT_EQ(m.sb().remaining, 2000u);
    // A thousand steps of 90 microseconds end at tick 2,577,272.7, so 999 are done here and the
    // last one falls in the next tick. Rounding each step to 2,577 ticks would finish 272 ticks
    // early.
    m.Advance(2577272);
    EXPECT_EQ(m.sb().remaining, 1001u);
    m.Advance(1);
    EXPECT_EQ(m.sb().remaining, 1000u);
}

// 8-bit DMA output of `bytes` from 0x20000 on channel 1.
void StartPcm8(SoundMachine& m, const std::vector<uint8_t>& bytes, bool auto_dma) {
    for (size_t i = 0; i < bytes.size(); ++i) *m.Ram(0x20000 + static_cast<uint32_t>(i)) = bytes[i];
    m.ProgramDma(1, 0x20000, static_cast<uint32_t>(bytes.size()), auto_dma);
    m.Dsp(0xD1);
    m.Dsp(0x40);
    // This is the argument of 0x40, not a command: 256 - 0xD3 = 45 microseconds a step. The play
    // command is left to the caller, which picks the mode and length.
    m.Dsp(0xD3);  // 22,222 Hz: a step every 1,288.6 ticks
}

TEST(SbTransfer, SingleCycleOfLengthOne) {
    SoundMachine m(kCardSb16);
    StartPcm8(m, {0xC0, 0x11}, false);
    m.Dsp(0x14);
    m.Dsp(0x00);
    m.Dsp(0x00);
    EXPECT_TRUE(m.sb().active);
    // Longer than one step but shorter than two.
    m.Advance(2000);
    EXPECT_FALSE(m.sb().active);
    EXPECT_TRUE(m.IrqLine(5));
    EXPECT_EQ(m.sb().irq8_pending, 1);
    EXPECT_EQ(CoreDevices(m.core).dma->Regs(1).current_count, 0);  // one byte taken
    // Reading this port acknowledges the 8-bit interrupt and drops the line.
    m.In(0x22E);
    EXPECT_FALSE(m.IrqLine(5));
}

TEST(SbTransfer, PcmSamplesFromPrefetchedDma) {
    SoundMachine m(kCardSb16);
    StartPcm8(m, {0x80, 0xC0, 0x40, 0xFF, 0x00, 0x80, 0x80, 0x80}, false);
    m.Dsp(0x14);
    m.Dsp(0x07);
    m.Dsp(0x00);
    std::vector<int16_t> seen;
    for (int i = 0; i < 5; ++i) {
        m.Advance(1289);
        seen.push_back(m.sb().current_left);
    }
    // An unsigned byte b becomes (b - 0x80) * 256, so 0xC0 gives 0x4000 and 0x00 gives -0x8000.
    EXPECT_EQ(seen, (std::vector<int16_t>{0, 0x4000, -0x4000, 0x7F00, -0x8000}));
    // The channel's count moves with the samples taken (five played, the next
    // one fetched at the end of the fifth step), not with the read-ahead.
    EXPECT_EQ(CoreDevices(m.core).dma->Regs(1).current_count, 1);
}

TEST(SbTransfer, AutoInitExitsAndQueuedBlocks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> during;  // commands sent in the first block
        uint32_t blocks_before_stop;
        uint32_t last_block;
    };
    for (const Case& c : {Case{"0xDA exits at the block end", {0xDA}, 1, 16},
                          Case{"a queued 0x14 follows once", {0x14, 99, 0}, 2, 100}}) {
        SoundMachine m(kCardSb16);
        StartPcm8(m, std::vector<uint8_t>(512, 0x90), true);
        m.Dsp(0x48);
        m.Dsp(15);
        m.Dsp(0);
        m.Dsp(0x1C);
        for (uint8_t b : c.during) m.Dsp(b);
        uint32_t irqs = 0, steps = 0;
        // The step limit makes a transfer that never stops fail instead of hanging the test.
        while (m.sb().active && steps < 2000) {
            m.Advance(1288);
            ++steps;
            if (m.sb().irq8_pending) {
                ++irqs;
                // Each interrupt is acknowledged before the next block ends, or two blocks would
                // count as one.
                m.In(0x22E);
            }
        }
        EXPECT_FALSE(m.sb().active) << c.name;
        EXPECT_EQ(irqs, c.blocks_before_stop) << c.name;
        EXPECT_EQ(m.sb().block_length, c.last_block) << c.name;
        // 16 steps for the first block, plus 99 + 1 = 100 for the queued one.
        EXPECT_EQ(steps, c.blocks_before_stop == 1 ? 16u : 116u) << c.name;
    }
}

TEST(SbTransfer, SixteenBitStereoOverTheEightBitChannel) {
    SoundMachine m(kCardSb16);
    m.Out(0x224, 0x81);
    m.Out(0x225, 0x02);  // DMA 1, no 16-bit channel
    EXPECT_EQ(m.sb().dma16, -1);
    std::vector<uint8_t> data = {0x34, 0x12, 0xCC, 0xED, 0x00, 0x40, 0x00, 0xC0};
    for (size_t i = 0; i < data.size(); ++i) *m.Ram(0x20000 + static_cast<uint32_t>(i)) = data[i];
    m.ProgramDma(1, 0x20000, 64, false);
    m.Dsp(0x41);
    // The rate goes high byte first, 0xAC44 = 44,100, while the block length below goes low byte
    // first.
    m.Dsp(0xAC);
    m.Dsp(0x44);  // 44,100 Hz
    m.Dsp(0xB6);
    m.Dsp(0x30);  // signed stereo
    m.Dsp(31);
    m.Dsp(0);
    const uint16_t count0 = CoreDevices(m.core).dma->Regs(1).current_count;
    m.Advance(650);
    EXPECT_EQ(m.sb().current_left, 0x1234);
    EXPECT_EQ(m.sb().current_right, static_cast<int16_t>(0xEDCC));
    // One stereo frame is two little-endian 16-bit samples, so four bytes leave the 8-bit channel
    // per step.
    EXPECT_EQ(count0 - CoreDevices(m.core).dma->Regs(1).current_count, 4);
    m.Advance(650);
    EXPECT_EQ(m.sb().current_left, 0x4000);
    EXPECT_EQ(m.sb().current_right, -0x4000);
}

TEST(SbTransfer, SpeakerGatesOutputBelowDsp4) {
    for (int card : {kCardSb20, kCardSb16}) {
        SoundMachine m(card);
        // Current and previous are set alike so that the level doesn't depend on how Output weighs
        // them. No speaker command is sent, which mutes the SB 2.0 but not the SB16.
        m.sb().current_left = m.sb().previous_left = 1000;
        m.sb().current_right = m.sb().previous_right = 1000;
        int32_t l, r;
        m.sb().Output(&l, &r);
        EXPECT_EQ(l, card == kCardSb16 ? 1000 : 0);
    }
}

TEST(SbAdpcm, TwoBitTableRowFive) {
    // Row 5 is twice row 4 with its negative half: 16, 48, -16, -48.
    SoundBlaster sb;
    const int8_t expect[4] = {16, 48, -16, -48};
    for (int code = 0; code < 4; ++code) {
        // Decoding changes the step and the reference, so both are set anew for each code. The
        // code sits in the top two bits, which are decoded first, and a reference of 128 leaves
        // room for 48 either way.
        sb.mode = Adpcm2;
        sb.adpcm_step = 5;
        sb.adpcm_reference = 128;
        sb.adpcm_byte = static_cast<uint8_t>(code << 6);
        sb.adpcm_codes_left = 4;
        sb.DecodeAdpcm();
        EXPECT_EQ(sb.adpcm_reference, 128 + expect[code]) << code;
    }
}

TEST(SbAdpcm, ReferenceByteThenFourSamplesPerByte) {
    SoundMachine m(kCardSb16);
    StartPcm8(m, {0x70, 0x55, 0x00}, false);
    m.Dsp(0x17);
    // The length of 3 includes the reference byte, which takes a step of its own and leaves 2 data
    // bytes.
    m.Dsp(0x02);
    m.Dsp(0x00);
    m.Advance(1289);
    EXPECT_EQ(m.sb().adpcm_reference, 0x70);
    EXPECT_EQ(m.sb().remaining, 2u);
    for (int i = 0; i < 4; ++i) m.Advance(1289);
    // 0x55: four codes of 1 step up: +1 (step 0 -> 1), +3 (-> 2), +6 (-> 3), +12.
    EXPECT_EQ(m.sb().adpcm_reference, 0x70 + 1 + 3 + 6 + 12);
    EXPECT_EQ(m.sb().remaining, 1u);
}

TEST(SbMixer, RegisterRules) {
    SoundMachine pro(kCardSbPro);
    auto mix = [](SoundMachine& m, uint8_t r, int v = -1) {
        m.Out(0x224, r);
        if (v >= 0) m.Out(0x225, static_cast<uint8_t>(v));
        return m.In(0x225);
    };
    EXPECT_EQ(mix(pro, 0x22, 0xFF), 0xFF);
    // On the Pro the lowest bit of each nibble reads as 1, so 0xEE below is already full volume.
    EXPECT_EQ(mix(pro, 0x22, 0x00), 0x11);
    mix(pro, 0x22, 0xEE);
    EXPECT_EQ(pro.sb().gain_voice[0], 32768);

    SoundMachine sb16(kCardSb16);
    EXPECT_EQ(mix(sb16, 0x22, 0x5A), 0x5A);
    // The old register's nibbles are mirrored into the SB16's own pair, each as nibble * 16 + 8: 5
    // becomes 0x58 and 0xA becomes 0xA8.
    EXPECT_EQ(sb16.sb().mixer_registers[0x30], 0x58);
    EXPECT_EQ(sb16.sb().mixer_registers[0x31], 0xA8);
    mix(sb16, 0x22, 0xFF);
    EXPECT_EQ(sb16.sb().gain_voice[0], 32768);
    EXPECT_EQ(sb16.sb().gain_cd[1], 32768);
    // Clearing the output switches silences CD but leaves FM alone.
    mix(sb16, 0x3C, 0x00);
    EXPECT_EQ(sb16.sb().gain_cd[0], 0);
    EXPECT_EQ(sb16.sb().gain_fm[0], 32768);
    mix(sb16, 0x41, 0xC0);
    EXPECT_EQ(sb16.sb().gain_fm[0], 32768);  // +18 dB, but never above unity

    // 0x82: 8-bit and MPU-401 interrupts pending; not writable.
    sb16.sb().irq8_pending = 1;
    sb16.sb().mpu_irq_pending = 1;
    EXPECT_EQ(mix(sb16, 0x82, 0x00), 0x05);
    EXPECT_EQ(mix(sb16, 0x81, 0x22), 0x22);
    EXPECT_EQ(sb16.sb().dma8, 1);
    EXPECT_EQ(sb16.sb().dma16, 5);
    EXPECT_EQ(mix(sb16, 0x80, 0x00), 0x02);  // keeps IRQ 5
    EXPECT_EQ(sb16.sb().irq, 5);

    SoundMachine sb20(kCardSb20);
    // The SB 2.0 doesn't take this register as a voice volume, so the gain stays at unity.
    mix(sb20, 0x22, 0x00);
    EXPECT_EQ(sb20.sb().gain_voice[0], 32768);
}

TEST(SbMixer, ProStereoHalvesTheStepRate) {
    SoundMachine m(kCardSbPro);
    StartPcm8(m, std::vector<uint8_t>(64, 0x80), false);
    m.Dsp(0x14);
    m.Dsp(31);
    m.Dsp(0);
    m.Out(0x224, 0x0E);
    m.Out(0x225, 0x02);
    EXPECT_EQ(m.sb().ClockConstant(), 2 * SoundBlaster::kClock);
    m.Advance(10 * 2577);
    EXPECT_EQ(m.sb().remaining, 32u - 20u);  // ten steps, two bytes each
    m.Out(0x225, 0x00);
    // Back in mono the accumulator's limit is halved, so what stereo left in it must fit below the
    // smaller limit.
    EXPECT_LT(m.sb().clock_acc, m.sb().rate_divisor * SoundBlaster::kClock);
}

}  // namespace
