// What the audio viewers show, as plain functions: the scope trigger, the FM
// channel a selection stands for and its note, the Sound Blaster's rate,
// filter and mixer levels, the MPU-401's tempo, the GF1's rates, latches and
// volumes, and the CD audio gains, verdicts, track and range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/cd_audio_player.h"
#include "audio/mpu401.h"
#include "audio/opl3.h"
#include "audio/sound_blaster.h"
#include "cdrom/cdrom_image.h"
#include "debug/debug_audio_viewers.h"

namespace {

// A disc that holds only its table of contents.
class TocOnlyDisc : public CdRomImage {
public:
    // The readers all fail, so a viewer function that needed sector data would get none. The test
    // fills ready, sector_count and tracks itself.
    bool Load(const char*, bool) override { return false; }
    bool ReadSector(uint32_t, uint8_t*) override { return false; }
    bool ReadSamples(uint32_t, uint32_t, int16_t*, uint32_t) override { return false; }
    bool PreloadDisc() override { return false; }
    bool PreloadTrack(int, uint32_t) override { return false; }
};

TEST(DebugAudioScope, TriggerCentresTheRisingCrossing) {
    // A sine of period 64 that starts past its crossing, over 1000 samples,
    // on a plot 100 pixels wide: 250 points, the crossing at point 125.
    std::vector<int16_t> sine(1000);
    // The offset of 20 puts the rising crossings at samples 44, 108, 172 and so on, one per 64
    // samples.
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * (double(i) + 20) / 64.0));
    float buffer[kDebugScopeLength];
    const int n = debug_scope_fill(sine.data(), 1, 1000, 1.0f / 32768.0f, buffer);
    ASSERT_EQ(n, 1000);
    const DebugScopeView v = debug_scope_view(buffer, n, 100);
    EXPECT_EQ(v.length, 250);
    // The trigger point is the middle of the view: the sample before it must be negative and the
    // sample on it zero or above.
    const int t = v.first + v.length / 2;
    EXPECT_LT(buffer[t - 1], 0.0f);
    EXPECT_GE(buffer[t], 0.0f);
    EXPECT_GE(v.first, 0);
    EXPECT_LE(v.first + v.length, n);

    // Stride 2 reads one channel of interleaved stereo.
    const int16_t stereo[6] = {100, -5, 200, -6, 300, -7};
    // Starting at stereo + 1 with stride 2 picks -5, -6 and -7. A gain of 1 leaves them far
    // outside the range, so they clamp to -1.
    EXPECT_EQ(debug_scope_fill(stereo + 1, 2, 3, 1.0f, buffer), 3);
    EXPECT_EQ(buffer[0], -1.0f);  // clamped
    EXPECT_EQ(buffer[2], -1.0f);

    // The view takes 2.5 points per pixel, so width 100 gives 250. It is cut to the samples at
    // hand and to the 4096 the buffer holds, but is at least 1 point long even with no samples or
    // no width.
    struct Case {
        const char* what;
        int count;
        float width;
        int fill, first, length;
    } cases[] = {
        {"silence starts at 0", 1000, 100, 1000, 0, 250},    {"no samples", 0, 100, 0, 0, 1},
        {"more than the buffer", 5000, 4000, 4096, 0, 4096}, {"fewer samples than points", 10, 100, 10, 0, 10},
        {"a plot of no width", 100, 0, 100, 0, 1},
    };
    std::vector<int16_t> silence(5000, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int filled = debug_scope_fill(silence.data(), 1, c.count, 1.0f, buffer);
        EXPECT_EQ(filled, c.fill);
        // The view gets the original count, not the filled one. With 5000 it must limit itself to
        // 4096, or it would read past the buffer.
        const DebugScopeView s = debug_scope_view(buffer, c.count, c.width);
        EXPECT_EQ(s.first, c.first);
        EXPECT_EQ(s.length, c.length);
    }
}

// The chip type is set before Reset, and the writes are applied in list order. The lists that use
// OPL3 features therefore begin with 0x105, which holds the NEW bit.
Opl3 Chip(bool opl3, std::initializer_list<std::pair<uint16_t, uint8_t>> writes) {
    Opl3 o;
    o.chip_type = opl3 ? Opl3::kYmf262 : Opl3::kYm3812;
    o.Reset();
    for (const auto& w : writes) o.WriteRegister(w.first, w.second);
    return o;
}

TEST(DebugAudioOpl, ChannelsResolveToPairsDrumsAndSingles) {
    // NEW on, pair 1+4 four-operator, connections A=1, B=0: AM-FM.
    const Opl3 pair = Chip(true, {{0x105, 1}, {0x104, 0x01}, {0xC0, 0x01}, {0xC3, 0x00}});
    const Opl3 split = Chip(true, {{0x105, 1}, {0x104, 0x00}, {0xC0, 0x01}});
    const Opl3 rhythm = Chip(true, {{0xBD, 0x20}});
    // The same 0x104 write that pairs channels on an OPL3 must have no effect on this chip type.
    const Opl3 opl2 = Chip(false, {{0x104, 0x01}, {0xC0, 0x01}});
    // reg is the channel whose registers describe the voice, out the one where its sound leaves.
    // For the pair 1+4 these are 0 and 3, whichever half is selected. mask counts nine channels
    // per chip, so channel 3 of the right chip is 1 * 9 + 3 = 12. Bit 5 of 0xBD turns channels 6
    // to 8 into drums.
    struct Case {
        const char* what;
        const Opl3* chip;
        int chip_index, channel;
        const char* type;
        int reg, out, ops, mask;
        const char* connection;
        const char* op0;
        const char* op2;
    } cases[] = {
        {"first of a pair", &pair, 0, 0, "4-OP 1+4", 0, 3, 4, 3, "AM-FM", "OP1", "OP3"},
        {"second of a pair", &pair, 0, 3, "4-OP 1+4", 0, 3, 4, 3, "AM-FM", "OP1", "OP3"},
        {"pair bit clear", &split, 0, 0, "2-OP", 0, 0, 2, 0, "AM", "OP1", "OP3"},
        {"its partner", &split, 0, 3, "2-OP", 3, 3, 2, 3, "FM", "OP1", "OP3"},
        {"bass drum", &rhythm, 0, 6, "DRUM BD", 6, 6, 2, 6, "FM", "BD1", "OP3"},
        {"hi-hat and snare", &rhythm, 0, 7, "DRUM HH SD", 7, 7, 2, 7, "FM", "HH", "OP3"},
        {"tom and cymbal", &rhythm, 0, 8, "DRUM TT CY", 8, 8, 2, 8, "FM", "TT", "OP3"},
        {"an OPL2 has no pairs", &opl2, 0, 0, "2-OP", 0, 0, 2, 0, "AM", "OP1", "OP3"},
        {"right chip of a Pro", &opl2, 1, 3, "2-OP", 3, 3, 2, 12, "FM", "OP1", "OP3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DebugOplChannel r = debug_opl_resolve(*c.chip, c.chip_index, c.channel);
        EXPECT_STREQ(r.type, c.type);
        EXPECT_EQ(r.reg, c.reg);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.op_count, c.ops);
        EXPECT_EQ(r.mask_index, c.mask);
        EXPECT_STREQ(debug_opl_connection_name(r.connection), c.connection);
        EXPECT_STREQ(debug_opl_operator_name(r, 0), c.op0);
        EXPECT_STREQ(debug_opl_operator_name(r, 2), c.op2);
    }
    // The pair's operators: the register channel's two, then the output's.
    const DebugOplChannel r = debug_opl_resolve(pair, 0, 3);
    // The second half was selected, yet the order must still start with the first channel's
    // operators.
    EXPECT_EQ(r.ops[0], pair.channels[0].op[0]);
    EXPECT_EQ(r.ops[3], pair.channels[3].op[1]);
}

TEST(DebugAudioOpl, NotesTimersAndNames) {
    // The pitch is fnum * 49716 / 2^(20 - block). For 0x244 = 580 in block 4 that is 580 * 49716 /
    // 65536 = 439.99 Hz, and one block more doubles it. An fnum of 0 is no note, while a pitch too
    // low to name is still valid and keeps its frequency.
    struct Case {
        int fnum, block;
        bool valid;
        const char* name;
        const char* hz;
    } cases[] = {
        {0, 4, false, "--", ""},          {0x244, 4, true, "A4", "439.99"},
        {0x244, 5, true, "A5", "879.98"}, {1, 0, true, "--", "0.05"},  // below 8 Hz
        {0x2B2, 3, true, "C4", "261.72"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DebugOplNote n = debug_opl_note(c.fnum, c.block);
        EXPECT_EQ(n.valid, c.valid);
        EXPECT_STREQ(n.name, c.name);
        char hz[16];
        std::snprintf(hz, sizeof hz, "%.2f", n.hz);
        if (c.valid) {
            EXPECT_STREQ(hz, c.hz);
        }
    }
    char ms[16];
    // A timer counts up from its register to 256, so 0 gives the longest period. Timer 1 steps
    // every 4 samples: 256 * 4 / 49716 s = 20.597 ms. Timer 2 steps four times slower.
    std::snprintf(ms, sizeof ms, "%.3f", debug_opl_timer_ms(1, 0));
    EXPECT_STREQ(ms, "20.597");
    std::snprintf(ms, sizeof ms, "%.3f", debug_opl_timer_ms(2, 0));
    EXPECT_STREQ(ms, "82.388");

    char name[24];
    debug_opl_channel_name(1, 3, name, sizeof name);
    EXPECT_STREQ(name, "CH 4");
    // With two chips the index runs on across both: 12 - 9 = 3 is the fourth channel of the right
    // chip, and 8 is the last of the left. A single chip gets no side in its name.
    debug_opl_channel_name(2, 12, name, sizeof name);
    EXPECT_STREQ(name, "CH 4 RIGHT");
    debug_opl_channel_name(2, 8, name, sizeof name);
    EXPECT_STREQ(name, "CH 9 LEFT");
}

TEST(DebugAudioSoundBlaster, RateFilterAndMixerLevels) {
    SoundBlaster sb20;  // a Sound Blaster 2.0 at 22050 Hz: no mixer, the rate sets the filter
    sb20.dsp_major = 2;
    sb20.rate_numerator = 22050;
    sb20.rate_divisor = 1;
    char text[16];
    // The cutoff follows the sample rate at about 0.45 times its value, 22050 * 0.45 = 9922.5,
    // printed as 9922.
    std::snprintf(text, sizeof text, "%.0f Hz", sb20.GetFilterCutoff());
    EXPECT_STREQ(text, "9922 Hz");
    EXPECT_EQ(debug_sb_rate(sb20), 22050u);
    EXPECT_FALSE(debug_sb_pro_stereo(sb20));
    EXPECT_STREQ(debug_sb_mixer_caption(sb20), "NO MIXER");
    // A level of -1 means that there is no such control, which is different from a control set to
    // 0.
    for (int col = 0; col < kDebugSbLevelColumns; ++col) EXPECT_EQ(debug_sb_mixer_level(sb20, col, 0), -1);

    SoundBlaster pro;  // 8-bit stereo, time constant 233: 43478 Hz over both channels
    pro.dsp_major = 3;
    pro.mixer_kind = 1;
    pro.mode = 0;
    pro.mixer_registers[0x0E] = 0x02;
    pro.rate_numerator = 1000000;
    // The time constant gives a divisor of 256 - 233 = 23, and 1000000 / 23 = 43478. In stereo the
    // two channels share that rate, which leaves 21739 for each.
    pro.rate_divisor = 256 - 233;
    EXPECT_TRUE(debug_sb_pro_stereo(pro));
    EXPECT_EQ(debug_sb_rate(pro), 21739u);
    EXPECT_EQ(pro.GetFilterCutoff(), 3200.0f);
    EXPECT_STREQ(debug_sb_mixer_caption(pro), "MIXER CT1345");
    pro.mode = 1;  // 16-bit data is not the Pro's stereo trick
    EXPECT_EQ(debug_sb_rate(pro), 43478u);
    // Each nibble keeps its level in the upper three bits: 9 >> 1 = 4 on the left and 10 >> 1 = 5
    // on the right. The mic has two bits, 6 >> 1 = 3.
    pro.mixer_registers[0x22] = 0x9A;  // master: left 4, right 5
    pro.mixer_registers[0x0A] = 0x06;  // mic 3
    SoundBlaster sb16;
    sb16.dsp_major = 4;
    sb16.mixer_kind = 2;
    // Here the levels sit at the top of the byte, with a width that depends on the control: 0xF8
    // >> 3 = 31, 0x80 >> 6 = 2 and 0x70 >> 4 = 7.
    sb16.mixer_registers[0x30] = 0xF8;
    sb16.mixer_registers[0x3B] = 0x80;
    sb16.mixer_registers[0x47] = 0x70;
    EXPECT_STREQ(debug_sb_mixer_caption(sb16), "MIXER CT1745");
    // A mono control has its level on side 0 and -1 on side 1, as the mic in column 5 shows. On
    // sb16, column 0 side 1 is 0 because that register exists but was not written.
    struct Case {
        const SoundBlaster* sb;
        int column, side, level;
    } cases[] = {
        {&pro, 0, 0, 4},   {&pro, 0, 1, 5},  {&pro, 5, 0, 3},  {&pro, 5, 1, -1},  {&pro, 6, 0, -1},  {&pro, 10, 1, -1},
        {&sb16, 0, 0, 31}, {&sb16, 0, 1, 0}, {&sb16, 6, 0, 2}, {&sb16, 6, 1, -1}, {&sb16, 10, 1, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(debug_sb_mixer_level(*c.sb, c.column, c.side), c.level)
            << kDebugSbLevelNames[c.column] << " side " << c.side;
    EXPECT_STREQ(debug_sb_format_name(1), "PCM 16");
    EXPECT_STREQ(debug_sb_format_name(9), "SILENCE");
}

TEST(DebugAudioMpu, TempoAtReset) {
    Mpu401 m;
    m.Reset();
    EXPECT_EQ(m.GetTempo(), 100);
    // The blank object has had no Reset, so GetTempo must cope with the missing timebase and
    // answer 0.
    Mpu401 blank{Mpu401::Blank{}};
    EXPECT_EQ(blank.GetTempo(), 0);  // no timebase
}

TEST(DebugAudioUltraSound, RatesLatchesVolumesAndCaption) {
    // The low five bits hold the voice count minus one, with a minimum of 14: 0x1F gives 32, 0x0C
    // would give 13 and is raised to 14, and the top bits of 0xCD are ignored. The rate is 44100 *
    // 14 / voices in whole numbers, so 32 voices give 19293 and not 19293.75.
    struct Voices {
        uint8_t reg;
        int active;
        const char* rate;
    } voices[] = {
        {0x1F, 32, "19293.0 Hz"}, {0x0C, 14, "44100.0 Hz"}, {0xCD, 14, "44100.0 Hz"}, {0x13, 20, "30870.0 Hz"}};
    for (const Voices& v : voices) {
        EXPECT_EQ(debug_gus_active_voices(v.reg), v.active) << int(v.reg);
        char text[24];
        // 1024 / 1024.0 stands for a voice stepping one sample per output frame. It also makes the
        // product a double, which %.1f needs.
        std::snprintf(text, sizeof text, "%.1f Hz", 1024 / 1024.0 * debug_gus_output_rate(v.active));
        EXPECT_STREQ(text, v.rate);
    }
    // Bits 0-2 select the GF1 interrupt and bits 3-5 the MIDI one, through a table where 1 is IRQ
    // 9, 2 is IRQ 5 and 7 is IRQ 15. Bit 6 makes MIDI share the GF1's choice: 0x41 gives 9 for
    // both, while 0x0A splits into 2 and 1, giving 5 and 9.
    struct Latch {
        uint8_t irq_latch;
        int gf1, midi;
    } irqs[] = {{0x41, 9, 9}, {0x00, 0, 0}, {0x0A, 5, 9}, {0x3F, 15, 15}};
    for (const Latch& l : irqs) {
        EXPECT_EQ(debug_gus_latch_irq(l.irq_latch, 0), l.gf1) << int(l.irq_latch);
        EXPECT_EQ(debug_gus_latch_irq(l.irq_latch, 1), l.midi) << int(l.irq_latch);
    }
    // The latch is split in the same way, with code 1 for DMA 1 and 2 for DMA 3, so 0x11 gives 1
    // and 3. The result is -1 without a card, with bit 3 of mix clear, or for a code with no
    // channel, such as the 6 and 0 in latch 0x06.
    struct Dma {
        bool present;
        uint8_t mix, latch;
        int dram, adc;
    } dmas[] = {{true, 0x08, 0x41, 1, 1},
                {true, 0x08, 0x11, 1, 3},
                {true, 0x00, 0x41, -1, -1},
                {false, 0x08, 0x41, -1, -1},
                {true, 0x0B, 0x06, -1, -1}};
    for (const Dma& d : dmas) {
        EXPECT_EQ(debug_gus_latch_dma(d.present, d.mix, d.latch, 0), d.dram) << int(d.latch) << " " << int(d.mix);
        EXPECT_EQ(debug_gus_latch_dma(d.present, d.mix, d.latch, 1), d.adc) << int(d.latch) << " " << int(d.mix);
    }
    // Only the upper 12 bits count. 0x0010 is the smallest volume that is still audible, and
    // 0x000F has nothing but ignored low bits, so it reads as -inf and returns false.
    struct Volume {
        uint16_t volume;
        const char* text;
        bool audible;
    } volumes[] = {{0xFFF0, "0.0 dB", true}, {0x0010, "-96.2 dB", true}, {0x000F, "-inf dB", false}};
    for (const Volume& v : volumes) {
        char text[16];
        EXPECT_EQ(debug_gus_volume_text(v.volume, text, sizeof text), v.audible);
        EXPECT_STREQ(text, v.text);
    }
    char text[40];
    // The low 9 bits are the fraction and the rest is the sample address. Both are printed in hex,
    // the fraction with three digits.
    debug_gus_address_text((0x12345u << 9) | 0x100, text, sizeof text);
    EXPECT_STREQ(text, "12345.100");
    // The IRQ and DMA passed in belong to the other sound card. When card 5 holds 5 and 3, the GF1
    // moves to 7 and 1. With card 1 or 0 the same numbers do not count as taken, so it stays at 5
    // and 3.
    struct Caption {
        bool present;
        int card, irq, dma;
        const char* text;
    } captions[] = {
        {true, 5, 5, 3, "GF1 AT 240h, IRQ 7, DMA 1"},
        {true, 6, 7, 1, "GF1 AT 240h, IRQ 5, DMA 3"},
        {true, 1, 5, 3, "GF1 AT 240h, IRQ 5, DMA 3"},
        {true, 0, 5, 3, "GF1 AT 240h, IRQ 5, DMA 3"},
        {false, 5, 5, 3, "NO ULTRASOUND"},
    };
    for (const Caption& c : captions) {
        debug_gus_caption(c.present, c.card, c.irq, c.dma, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(DebugAudioCd, GainsPathsAndVerdicts) {
    // Bits 0 and 1 of select route the disc's left and right channel to the port. One channel
    // alone passes at volume * 128, so 255 gives 32640 / 32768, printed as 1.00. When both are
    // mixed into one port, each is halved.
    struct Port {
        uint8_t select, volume;
        const char* left;
        const char* right;
    } ports[] = {
        {3, 255, "0.50", "0.50"}, {1, 255, "1.00", "0.00"}, {2, 128, "0.00", "0.50"}, {0, 255, "0.00", "0.00"}};
    for (const Port& p : ports) {
        char l[8], r[8];
        std::snprintf(l, sizeof l, "%.2f", debug_cd_port_gain(p.select, p.volume, 0) / 32768.0);
        std::snprintf(r, sizeof r, "%.2f", debug_cd_port_gain(p.select, p.volume, 1) / 32768.0);
        EXPECT_STREQ(l, p.left) << int(p.select);
        EXPECT_STREQ(r, p.right) << int(p.select);
    }
    // The port gain is multiplied by the card gain, with 32768 as 1.0, and a path counts as
    // audible if any product is still nonzero. A gain of 1 survives a card gain of 32768, but at
    // 16384 it comes to one half and is lost.
    const int32_t full[2][2] = {{32640, 0}, {0, 32640}}, none[2][2] = {}, tiny[2][2] = {{1, 0}, {0, 0}};
    const int32_t card[2] = {32768, 32768}, quiet[2] = {0, 0}, left_only[2] = {32768, 0}, half[2] = {16384, 16384};
    EXPECT_TRUE(debug_cd_audible_path(full, card));
    EXPECT_FALSE(debug_cd_audible_path(none, card));
    EXPECT_FALSE(debug_cd_audible_path(full, quiet));
    EXPECT_TRUE(debug_cd_audible_path(tiny, card));
    EXPECT_FALSE(debug_cd_audible_path(tiny, half));  // rounds to nothing
    EXPECT_TRUE(debug_cd_audible_path(full, left_only));

    // The rows fix which cause wins when several apply. A player that is not in state 1 is silent
    // even while seeking; then come seeking, no audio, zero gain and muted, and audible is what
    // remains.
    struct Verdict {
        DebugCdVerdictInputs in;
        const char* text;
    } verdicts[] = {
        {{0, true, true, true, false}, "SILENT"},     {{1, true, false, false, true}, "SEEKING"},
        {{2, false, true, true, false}, "SILENT"},    {{1, false, false, true, false}, "NO AUDIO"},
        {{1, false, true, false, true}, "ZERO GAIN"}, {{1, false, true, true, true}, "MUTED"},
        {{1, false, true, true, false}, "AUDIBLE"},
    };
    for (const Verdict& v : verdicts) EXPECT_STREQ(debug_cd_verdict_text(debug_cd_verdict(v.in)), v.text);

    struct Status {
        uint8_t value;
        const char* name;
    } statuses[] = {{0x11, "PLAYING"}, {0x12, "PAUSED"}, {0x13, "COMPLETED"},
                    {0x14, "ERROR"},   {0x15, "NONE"},   {0x00, "INVALID"}};
    for (const Status& s : statuses) EXPECT_STREQ(debug_cd_audio_status_name(s.value), s.name);
}

TEST(DebugAudioCd, MsfTrackAndRange) {
    // There are 75 sectors to a second, so 1000 is 13 * 75 + 25, or 00:13:25. The absolute form
    // first adds the 150 sectors of lead-in, which is two seconds.
    struct Msf {
        uint32_t sectors;
        bool absolute;
        const char* text;
    } msfs[] = {{0, true, "00:02:00"},
                {150, false, "00:02:00"},
                {1000, false, "00:13:25"},
                {1000, true, "00:15:25"},
                {4500 * 3 + 74, false, "03:00:74"}};
    for (const Msf& m : msfs) {
        char text[16];
        debug_msf_text(m.sectors, m.absolute, text, sizeof text);
        EXPECT_STREQ(text, m.text);
    }

    // Track 1 data 0-999, track 2 audio from 1150 with a pregap from 1000.
    TocOnlyDisc disc;
    disc.ready = true;
    disc.sector_count = 3000;
    CdRomTrack data, audio;
    data.type = CD_TRACK_MODE1_2048;
    data.start_lba = 0;
    data.end_lba = 999;
    audio.type = CD_TRACK_AUDIO;
    audio.start_lba = 1150;
    audio.end_lba = 2999;
    audio.has_pregap = true;
    audio.pregap_start_lba = 1000;
    // The list takes copies of the two tracks, so their fields have to be complete before this
    // line.
    disc.tracks = {data, audio};
    CdAudioPlayer player;
    player.state = 1;
    // The result is an index from 0, or -1 for none. Sectors 1000 to 1149 are the pregap and count
    // as the track that follows. Sector 3500 is past the disc, and a stopped player or a disc
    // still loading has no track even at a valid position.
    struct Track {
        int state;
        uint32_t lba;
        bool loading;
        int track;
    } tracks[] = {{1, 500, false, 0},   {1, 1000, false, 1},  {1, 1149, false, 1}, {2, 2000, false, 1},
                  {1, 3500, false, -1}, {0, 2000, false, -1}, {1, 2000, true, -1}};
    for (const Track& t : tracks) {
        player.state = t.state;
        player.current_lba = t.lba;
        EXPECT_EQ(debug_cd_current_track(&player, &disc, t.loading), t.track) << t.lba;
    }
    // The player still has state 1 and sector 2000 from the last row, so the missing disc alone
    // must produce the -1.
    EXPECT_EQ(debug_cd_current_track(&player, nullptr, false), -1);

    // Progress is held between 0 and the length: a position of 50 before the start at 100 must not
    // wrap around as an unsigned difference, and 300 past the end at 200 stays at 100. A reversed
    // range or a stopped player gives 0 for both.
    struct Range {
        int state;
        uint32_t start, end, current, elapsed, length;
    } ranges[] = {{1, 100, 200, 50, 0, 100},
                  {1, 100, 200, 150, 50, 100},
                  {2, 100, 200, 300, 100, 100},
                  {1, 200, 100, 250, 0, 0},
                  {0, 100, 200, 150, 0, 0}};
    for (const Range& r : ranges) {
        player.state = r.state;
        player.start_lba = r.start;
        player.end_lba = r.end;
        player.current_lba = r.current;
        // Starting from 99 shows that both outputs are written, even in the rows where the answer
        // is 0.
        uint32_t elapsed = 99, length = 99;
        debug_cd_range_progress(player, &elapsed, &length);
        EXPECT_EQ(elapsed, r.elapsed) << r.current;
        EXPECT_EQ(length, r.length) << r.current;
    }
}

}  // namespace
