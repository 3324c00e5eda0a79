/*
 * Reduces sound-hardware state to plain values and short labels, keeping no state of its own
 * between calls. Scopes take two steps: debug_scope_fill scales samples into a buffer, then
 * debug_scope_view picks the part to show from that buffer and the returned count. The FM mute and
 * solo toggles are the only code here that changes the machine; they read masks through the const
 * SoundView and write through KorvaneCore. For CD audio, debug_cd_audio gathers player, image and
 * gains, and the smaller CD helpers turn them into a track and a verdict.
 */
#include "debug/debug_audio_viewers.h"

#include <cmath>
#include <cstdio>

#include "audio/cd_audio_player.h"
#include "audio/midi_synth.h"
#include "audio/opl3.h"
#include "audio/sound_blaster.h"
#include "audio/sound_card_kind.h"
#include "audio/sound_system.h"
#include "cdrom/cdrom_image.h"
#include "devices/atapi_cdrom.h"
#include "devices/ide_controller.h"
#include "machine/korvane_core.h"

// ---------------------------------------------------------------- scopes

int debug_scope_fill(const int16_t* samples, int stride, int count, float scale, float* buffer) {
    // A negative count becomes 0 and a large one stops at kDebugScopeLength, so `buffer` needs
    // room for at most that many floats.
    const int n = count < 0 ? 0 : count > kDebugScopeLength ? kDebugScopeLength : count;
    for (int i = 0; i < n; ++i) {
        const float v = samples[static_cast<size_t>(i) * static_cast<size_t>(stride)] * scale;
        buffer[i] = v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
    }
    return n;
}

// Shows about 2.5 samples per pixel, limited to the samples held. With 4096 samples and 400
// pixels, length is 1000 and half is 500; a crossing at 700 gives first = 200. Without a crossing
// the trigger stays at half, so first is 0.
DebugScopeView debug_scope_view(const float* buffer, int count, float width_pixels) {
    const int n = count < 0 ? 0 : count > kDebugScopeLength ? kDebugScopeLength : count;
    int points = static_cast<int>(width_pixels * 2.5f);
    if (points < 1) points = 1;
    const int length = n < 1 ? 1 : n < points ? n : points;
    const int half = length / 2;
    int trigger = half;
    // Starting at half and stopping while length - half samples remain keeps the window inside the
    // buffer on both sides. The start of at least 1 keeps buffer[t - 1] valid when half is 0.
    for (int t = half < 1 ? 1 : half; t + (length - half) <= n; ++t) {
        if (buffer[t - 1] < 0.0f && buffer[t] >= 0.0f) {
            trigger = t;
            break;
        }
    }
    return DebugScopeView{trigger - half, length};
}

// ---------------------------------------------------------------- FM chips

int debug_opl_channel_count(const SoundSystem* s) {
    // A null system or one without chips still yields 9 channels, so a viewer has something to
    // list. MaskCount gives 0 in the second case, because no mask exists to read.
    const int chips = s ? s->opl_chips : 0;
    if (chips > 0 && s->opl[0] && s->opl[0]->IsOpl3()) return 18;
    return 9 * (chips > 1 ? chips : 1);
}

// With two chips the index runs on across both, so channel 12 is the second chip's fourth channel
// and reads "CH 4 RIGHT".
void debug_opl_channel_name(int chips, int channel, char* out, size_t size) {
    if (chips < 2)
        std::snprintf(out, size, "CH %d", channel + 1);
    else
        std::snprintf(out, size, "CH %d %s", channel % 9 + 1, channel < 9 ? "LEFT" : "RIGHT");
}

// Either half of an active four-operator pair resolves to the same result. If channels 0 and 3 are
// paired, picking either gives reg 0, out 3, type "4-OP 1+4" and, on chip 0, mask_index 3.
DebugOplChannel debug_opl_resolve(const Opl3& o, int chip, int channel) {
    DebugOplChannel r;
    const int c = channel < 0 ? 0 : channel > 17 ? 17 : channel;
    const OplChannel& ch = o.channels[c];
    r.reg = r.out = c;
    r.ops[0] = ch.op[0];
    r.ops[1] = ch.op[1];
    r.connection = ch.connection & 1;
    const int pair = ch.pair % 18;
    // The four-operator flag is bit 2 of the second half's algorithm, so a first half has to look
    // at its partner, while a second half looks at itself.
    const bool first = o.IsOpl3() && ch.type == 1 && (o.channels[pair].algorithm & 4);
    const bool second = o.IsOpl3() && ch.type == 2 && (ch.algorithm & 4);
    if (first || second) {
        r.kind = kDebugOplFourOp;
        r.reg = first ? c : pair;
        r.out = first ? pair : c;
        r.ops[0] = o.channels[r.reg].op[0];
        r.ops[1] = o.channels[r.reg].op[1];
        r.ops[2] = o.channels[r.out].op[0];
        r.ops[3] = o.channels[r.out].op[1];
        r.op_count = 4;
        // The low two bits pick one of four four-operator connections; adding 2 skips the "FM" and
        // "AM" entries of debug_opl_connection_name. Algorithm 5 gives index 3, "FM-AM".
        r.connection = (o.channels[r.out].algorithm & 3) + 2;
        std::snprintf(r.type, sizeof r.type, "4-OP %d+%d", r.reg + 1, r.out + 1);
    } else if (ch.type == 3 && c >= 6 && c <= 8) {
        static const char* const kDrums[3] = {"DRUM BD", "DRUM HH SD", "DRUM TT CY"};
        r.kind = kDebugOplRhythm;
        r.drum = c - 5;
        std::snprintf(r.type, sizeof r.type, "%s", kDrums[r.drum - 1]);
    } else {
        std::snprintf(r.type, sizeof r.type, "2-OP");
    }
    // This uses out rather than reg, so mute, solo and scope act on the channel that carries the
    // pair's output.
    r.mask_index = chip * 9 + r.out;
    return r;
}

const char* debug_opl_connection_name(int index) {
    static const char* const kNames[6] = {"FM", "AM", "FM-FM", "FM-AM", "AM-FM", "AM-AM"};
    return index >= 0 && index < 6 ? kNames[index] : "FM";
}

const char* debug_opl_operator_name(const DebugOplChannel& c, int position) {
    static const char* const kOps[4] = {"OP1", "OP2", "OP3", "OP4"};
    static const char* const kDrums[3][2] = {{"BD1", "BD2"}, {"HH", "SD"}, {"TT", "CY"}};
    const int p = position & 3;
    // Rhythm channels have only two operators to name, so positions 2 and 3 fall back to the plain
    // names. The modulo keeps a drum value above 3 inside the table.
    if (c.kind == kDebugOplRhythm && p < 2) return kDrums[(c.drum - 1) % 3][p];
    return kOps[p];
}

// The pitch is fnum * 49716 * 2^(block - 20). For fnum 580 and block 4 that is about 440 Hz, note
// number 69, shown as "A4".
DebugOplNote debug_opl_note(int fnum, int block) {
    DebugOplNote n;
    if (fnum == 0) {
        std::snprintf(n.name, sizeof n.name, "--");
        return n;
    }
    n.valid = true;
    n.hz = std::ldexp(static_cast<double>(fnum) * 49716.0, block - 20);
    // At 8 Hz the note number is still 0, but lower pitches would make it negative and index
    // kNotes before its start. The result stays valid and keeps its frequency; just the name is
    // "--".
    if (n.hz < 8.0) {
        std::snprintf(n.name, sizeof n.name, "--");
        return n;
    }
    static const char* const kNotes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const int note = static_cast<int>(std::floor(12.0 * std::log2(n.hz / 440.0) + 69.0 + 0.5));
    std::snprintf(n.name, sizeof n.name, "%s%d", kNotes[note % 12], note / 12 - 1);
    return n;
}

// The counter runs from the reload value up to 256, in steps of 4 samples for timer 1 and 16 for
// timer 2. Reload 0 gives about 20.6 ms for timer 1 and 82.4 ms for timer 2.
double debug_opl_timer_ms(int timer, uint8_t reload) {
    return (256 - reload) * (timer == 1 ? 4.0 : 16.0) * 1000.0 / 49716.0;
}

namespace {

// The channels that have a mask, as (chip, channel) through one index.
int MaskCount(const SoundSystem& s) { return s.opl_chips > 0 ? debug_opl_channel_count(&s) : 0; }

// A nonzero mask means the channel is audible, despite the field's name. The index must be below
// MaskCount, which also ensures that a chip is there.
uint16_t MaskAt(const SoundSystem& s, int index) {
    return s.opl_chips > 1 ? s.opl[index / 9]->channel_mutes[index % 9] : s.opl[0]->channel_mutes[index];
}

// Splits the index the same way as MaskAt; the two must agree, or a toggle would test one channel
// and change another.
void SetMask(KorvaneCore& core, const SoundSystem& s, int index, bool mute) {
    if (s.opl_chips > 1)
        core.SetFmChannelMute(index / 9, index % 9, mute);
    else
        core.SetFmChannelMute(0, index, mute);
}

}  // namespace

int debug_opl_solo_channel(const SoundSystem& s) {
    int solo = -1;
    const int count = MaskCount(s);
    for (int i = 0; i < count; ++i) {
        if (MaskAt(s, i) == 0) continue;
        // A second audible channel settles the answer, so the search ends early.
        if (solo >= 0) return -1;
        solo = i;
    }
    return solo;
}

void debug_opl_toggle_mute(KorvaneCore& core, int index) {
    const SoundSystem* s = core.SoundView();
    if (!s || index < 0 || index >= MaskCount(*s)) return;
    // The mask's present state is the new mute value: an audible channel is muted and a silent one
    // is let through.
    SetMask(core, *s, index, MaskAt(*s, index) != 0);
}

void debug_opl_toggle_solo(KorvaneCore& core, int index) {
    const SoundSystem* s = core.SoundView();
    if (!s || index < 0 || index >= MaskCount(*s)) return;
    // Taken before the loop, because the loop changes the very masks this test depends on. If the
    // channel was already alone, the mute value is false for every index, which brings all
    // channels back.
    const bool was_solo = debug_opl_solo_channel(*s) == index;
    const int count = MaskCount(*s);
    for (int i = 0; i < count; ++i) SetMask(core, *s, i, !was_solo && i != index);
}

// ---------------------------------------------------------------- Sound Blaster

bool debug_sb_pro_stereo(const SoundBlaster& sb) { return sb.ClockConstant() != SoundBlaster::kClock; }

// A zero divisor yields 0 instead of dividing. In the stereo case the DSP rate is shared by two
// channels, so 44100 becomes 22050.
uint32_t debug_sb_rate(const SoundBlaster& sb) {
    const uint32_t rate = sb.rate_divisor ? sb.rate_numerator / sb.rate_divisor : 0;
    return debug_sb_pro_stereo(sb) ? rate / 2 : rate;
}

const char* debug_sb_format_name(int mode) {
    static const char* const kNames[6] = {"PCM 8", "PCM 16", "ADPCM 2", "ADPCM 3", "ADPCM 4", "SILENCE"};
    return kNames[mode < 0 || mode > 5 ? 5 : mode];
}

const char* debug_sb_mixer_caption(const SoundBlaster& sb) {
    if (sb.mixer_kind == 0) return "NO MIXER";
    return sb.dsp_major < 4 ? "MIXER CT1345" : "MIXER CT1745";
}

const char* const kDebugSbLevelNames[kDebugSbLevelColumns] = {"MASTER", "VOICE", "FM",     "CD",     "LINE", "MIC",
                                                              "SPKR",   "INPUT", "OUTPUT", "TREBLE", "BASS"};

// The DSP's major version picks the table, then the side picks the register. A CT1345 MASTER value
// of 0xE4 gives 7 for the left side (bits 5-7) and 2 for the right (bits 1-3). Mono columns such
// as MIC give -1 for the right side.
int debug_sb_mixer_level(const SoundBlaster& sb, int column, int side) {
    struct Map {
        int left, right, shift, mask;
    };
    // Registers of the CT1745 and the CT1345 (-1: none); the CT1345 keeps
    // both sides in one register, left in the high nibble.
    static const Map kCt1745[kDebugSbLevelColumns] = {
        {0x30, 0x31, 3, 0x1F}, {0x32, 0x33, 3, 0x1F}, {0x34, 0x35, 3, 0x1F}, {0x36, 0x37, 3, 0x1F},
        {0x38, 0x39, 3, 0x1F}, {0x3A, -1, 3, 0x1F},   {0x3B, -1, 6, 0x03},   {0x3F, 0x40, 6, 0x03},
        {0x41, 0x42, 6, 0x03}, {0x44, 0x45, 4, 0x0F}, {0x46, 0x47, 4, 0x0F}};
    static const Map kCt1345[kDebugSbLevelColumns] = {
        {0x22, 0x22, 5, 0x07}, {0x04, 0x04, 5, 0x07}, {0x26, 0x26, 5, 0x07}, {0x28, 0x28, 5, 0x07},
        {0x2E, 0x2E, 5, 0x07}, {0x0A, -1, 1, 0x03},   {-1, -1, 0, 0},        {-1, -1, 0, 0},
        {-1, -1, 0, 0},        {-1, -1, 0, 0},        {-1, -1, 0, 0}};
    if (sb.mixer_kind == 0 || column < 0 || column >= kDebugSbLevelColumns) return -1;
    const bool ct1345 = sb.dsp_major < 4;
    const Map& m = (ct1345 ? kCt1345 : kCt1745)[column];
    const int reg = side ? m.right : m.left;
    // Must come before the read below, since -1 would index in front of the register array.
    if (reg < 0) return -1;
    // The CT1345's right side sits in bits 1-3 of the same register.
    const int shift = ct1345 && side && m.shift == 5 ? 1 : m.shift;
    return (sb.mixer_registers[reg] >> shift) & m.mask;
}

// ---------------------------------------------------------------- MIDI

int debug_midi_polyphony(const MidiSynthStatus& st) { return st.active_target == 1 ? 32 : st.voice_limit; }

// ---------------------------------------------------------------- Gravis UltraSound

int debug_gus_active_voices(uint8_t active_register) {
    // The low five bits hold the voice count less one, and fewer than 14 counts as 14. A value of
    // 0x1F gives 32 voices.
    const int n = (active_register & 0x1F) + 1;
    return n < 14 ? 14 : n;
}

// The rate falls as voices are added: 14 voices give 44100 Hz and 32 give 19293 Hz.
uint32_t debug_gus_output_rate(int active_voices) {
    return active_voices > 0 ? 9878400u / (static_cast<uint32_t>(active_voices) * 16u) : 0;
}

// Bits 0-2 select the GF1's IRQ and bits 3-5 the MIDI one, unless bit 6 makes both share the
// first. Latch 0x1A gives IRQ 5 and IRQ 3; 0x5A gives IRQ 5 for both.
int debug_gus_latch_irq(uint8_t latch, int which) {
    static const int kIrqs[8] = {0, 9, 5, 3, 7, 11, 12, 15};
    if (which == 0 || (latch & 0x40)) return kIrqs[latch & 7];
    return kIrqs[(latch >> 3) & 7];
}

int debug_gus_latch_dma(bool present, uint8_t mix_control, uint8_t latch, int which) {
    static const int kDmas[8] = {-1, 1, 3, 5, 6, 7, -1, -1};
    if (!present || !(mix_control & 8)) return -1;
    if (which == 0 || (latch & 0x40)) return kDmas[latch & 7];
    return kDmas[(latch >> 3) & 7];
}

// The low four bits are dropped, leaving 4096 steps of 0.0235 dB below full scale. Volume 0x8000
// is step 2048, shown as "-48.1 dB"; step 0 is treated as silence.
bool debug_gus_volume_text(uint16_t volume, char* out, size_t size) {
    if (volume < 16) {
        std::snprintf(out, size, "-inf dB");
        return false;
    }
    std::snprintf(out, size, "%.1f dB", ((volume >> 4) - 4095) * 0.0235);
    return true;
}

// The low nine bits are the fraction and the 20 above them the sample address, so 0x2468B00 prints
// as "12345.100", half way between two samples.
void debug_gus_address_text(uint32_t address, char* out, size_t size) {
    std::snprintf(out, size, "%05X.%03X", (address >> 9) & 0xFFFFF, address & 0x1FF);
}

void debug_gus_caption(bool present, int sound_card, int sb_irq, int sb_dma, char* out, size_t size) {
    if (!present) {
        std::snprintf(out, size, "NO ULTRASOUND");
        return;
    }
    // The range check comes first because the card number indexes kSoundCards. Without a DSP, the
    // Sound Blaster's IRQ and DMA settings are ignored.
    const bool dsp = sound_card >= 0 && sound_card < kSoundCardCount && kSoundCards[sound_card].dsp_major > 0;
    // The GF1 keeps out of the Sound Blaster's way.
    const int irq = dsp && sb_irq == 5 ? 7 : 5;
    const int dma = dsp && sb_dma == 3 ? 1 : 3;
    std::snprintf(out, size, "GF1 AT 240h, IRQ %d, DMA %d", irq, dma);
}

// ---------------------------------------------------------------- CD audio

void debug_msf_text(uint32_t sectors, bool absolute, char* out, size_t size) {
    // There are 75 sectors to a second and 4500 to a minute, so 150 is two seconds: sector 0 reads
    // "00:02:00" when absolute.
    const uint32_t n = absolute ? sectors + 150 : sectors;
    std::snprintf(out, size, "%02u:%02u:%02u", (n / 4500) & 0xFF, (n / 75) % 60, n % 75);
}

// When a port takes both disc channels, each gets half weight so that their sum keeps the level of
// one. Volume 255 gives 32640 for a single channel and 16320 for each of two.
int32_t debug_cd_port_gain(uint8_t select, uint8_t volume, int channel) {
    if (!(select & (channel ? 2 : 1))) return 0;
    return (select & 3) == 3 ? volume << 6 : volume << 7;
}

// Multiplies in 64 bits and drops 15 bits, as Q15 gains need. Two tiny gains can therefore count
// as silent: 128 * 128 >> 15 is 0.
bool debug_cd_audible_path(const int32_t port_gains[2][2], const int32_t card_gains[2]) {
    for (int port = 0; port < 2; ++port)
        for (int channel = 0; channel < 2; ++channel)
            if (((static_cast<int64_t>(port_gains[port][channel]) * card_gains[port]) >> 15) != 0) return true;
    return false;
}

// The first matching cause wins, so the order matters: a paused player that is still seeking
// reports seeking, and a zero gain is reported ahead of a mute.
DebugCdVerdict debug_cd_verdict(const DebugCdVerdictInputs& in) {
    if (in.state == 0) return kDebugCdIdle;
    if (in.seeking) return kDebugCdSeeking;
    if (in.state == 2) return kDebugCdPaused;
    if (!in.audio_here) return kDebugCdNoAudio;
    if (!in.audible_path) return kDebugCdZeroGain;
    if (in.muted) return kDebugCdMuted;
    return kDebugCdAudible;
}

const char* debug_cd_verdict_text(DebugCdVerdict v) {
    switch (v) {
        case kDebugCdSeeking: return "SEEKING";
        case kDebugCdNoAudio: return "NO AUDIO";
        case kDebugCdZeroGain: return "ZERO GAIN";
        case kDebugCdMuted: return "MUTED";
        case kDebugCdAudible: return "AUDIBLE";
        // Idle and paused both end here.
        default: return "SILENT";
    }
}

// The live player decides while it plays or is paused; otherwise the drive's stored status byte is
// returned.
uint8_t debug_cd_audio_status(const AtapiCdRom& drive) {
    if (drive.player) {
        const uint8_t state = drive.player->GetState();
        if (state == CdAudioControl::kPlaying) return 0x11;
        if (state == CdAudioControl::kPaused) return 0x12;
    }
    return drive.audio_status;
}

const char* debug_cd_audio_status_name(uint8_t status) {
    static const char* const kNames[5] = {"PLAYING", "PAUSED", "COMPLETED", "ERROR", "NONE"};
    return status >= 0x11 && status <= 0x15 ? kNames[status - 0x11] : "INVALID";
}

const char* debug_cd_track_type_name(uint32_t type) {
    static const char* const kNames[5] = {"AUDIO", "MODE1/2048", "MODE1/2352", "MODE2/2352", "MODE2/2336"};
    return type < 5 ? kNames[type] : "MODE1/2048";
}

// `loading` is tested first so that the image is not touched while another thread owns it. A
// position in a pregap counts for the track that follows: with a pregap from 1000 and a start at
// 1150, sector 1100 belongs to that track.
int debug_cd_current_track(const CdAudioPlayer* player, const CdRomImage* image, bool loading) {
    if (loading || !player || !image || !image->ready || player->state == 0) return -1;
    const uint32_t lba = player->current_lba;
    for (size_t i = 0; i < image->tracks.size(); ++i) {
        const CdRomTrack& t = image->tracks[i];
        if ((t.start_lba <= lba && lba <= t.end_lba) ||
            (t.has_pregap && t.pregap_start_lba <= lba && lba < t.start_lba))
            return static_cast<int>(i);
    }
    return -1;
}

// Elapsed never exceeds length, and a range whose end lies before its start has length 0. For
// start 1000, end 5500 and position 1750 the results are 750 and 4500.
void debug_cd_range_progress(const CdAudioPlayer& player, uint32_t* elapsed, uint32_t* length) {
    *elapsed = *length = 0;
    if (player.state == 0) return;
    const uint32_t start = player.start_lba, end = player.end_lba;
    *length = end - (start < end ? start : end);
    if (player.current_lba >= start) {
        const uint32_t done = player.current_lba - start;
        *elapsed = done < *length ? done : *length;
    }
}

DebugCdAudio debug_cd_audio(const KorvaneCore* core, bool loading, bool setting_muted) {
    DebugCdAudio a;
    const SoundSystem* s = core ? core->SoundView() : nullptr;
    a.player = s ? s->cd_player : nullptr;
    a.drive = core ? core->CdRomDriveView() : nullptr;
    if (a.player && !loading && a.player->image && a.player->image->ready) a.image = a.player->image;
    a.track = debug_cd_current_track(a.player, a.image, loading);
    if (a.drive) {
        const uint8_t select[2] = {a.drive->port0_select, a.drive->port1_select};
        const uint8_t volume[2] = {a.drive->port0_volume, a.drive->port1_volume};
        for (int p = 0; p < 2; ++p)
            for (int c = 0; c < 2; ++c) a.port_gains[p][c] = debug_cd_port_gain(select[p], volume[p], c);
    }
    // Unity gain in Q15, used when there is no Sound Blaster to scale the disc's sound. Without a
    // drive the port gains stay 0, so the path then counts as silent.
    a.card_gains[0] = a.card_gains[1] = 32768;
    if (s && s->sb) {
        a.card_gains[0] = s->sb->gain_cd[0];
        a.card_gains[1] = s->sb->gain_cd[1];
    }
    DebugCdVerdictInputs in;
    if (a.player) {
        in.state = a.player->state;
        in.seeking = a.player->delay_counter != 0;
        in.audio_here = a.image && a.image->IsAudioLba(a.player->current_lba);
    }
    // Needs both gain arrays filled in above; port 0 is paired with the left card gain and port 1
    // with the right.
    in.audible_path = debug_cd_audible_path(a.port_gains, a.card_gains);
    in.muted = setting_muted || (s && s->mutes[kSourceCdda]);
    a.verdict = debug_cd_verdict(in);
    return a;
}
