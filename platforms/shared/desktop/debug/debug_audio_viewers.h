#pragma once
// What the audio viewers show, worked out without drawing anything: the scope
// trigger, the FM channel a selection stands for with its note and masks,
// the Sound Blaster's effective rate and mixer levels, the GF1's voice rate,
// latches and volumes, and why CD audio is or is not heard. The debugger's
// windows and the MCP tools both call these, so the two never disagree.

#include <cstddef>
#include <cstdint>

class KorvaneCore;
class Opl3;
class SoundBlaster;
class SoundSystem;
class CdAudioPlayer;
class CdRomImage;
class AtapiCdRom;

// ---- scopes

constexpr int kDebugScopeLength = 4096;

// Fills `buffer` with up to 4096 scaled samples clamped to [-1, 1], taking
// every `stride`th value; returns how many it wrote.
int debug_scope_fill(const int16_t* samples, int stride, int count, float scale, float* buffer);

// The X range a scope shows: [first, first + length], with the first rising
// zero crossing of the buffer in its middle when there is one.
struct DebugScopeView {
    int first = 0;
    int length = 1;
};
DebugScopeView debug_scope_view(const float* buffer, int count, float width_pixels);

// ---- FM chips

// The channels the viewer offers: 18 on a YMF262, else 9 per YM3812 (9 with none).
int debug_opl_channel_count(const SoundSystem* s);
// "CH 4", or "CH 4 RIGHT" with two chips.
void debug_opl_channel_name(int chips, int channel, char* out, size_t size);

enum DebugOplKind { kDebugOplTwoOp, kDebugOplFourOp, kDebugOplRhythm };

// The channel a selection stands for: a four-operator pair shows as one
// channel whichever half was picked.
struct DebugOplChannel {
    int kind = kDebugOplTwoOp;
    int reg = 0;         // the chip channel holding F-number, block and feedback
    int out = 0;         // the chip channel holding pan, output and the mask
    int ops[4] = {};     // operator slots, in order
    int op_count = 2;    // 2 or 4
    int connection = 0;  // 0 FM, 1 AM, 2 FM-FM, 3 FM-AM, 4 AM-FM, 5 AM-AM
    int drum = 0;        // rhythm channels: 1 BD, 2 HH SD, 3 TT CY
    int mask_index = 0;  // chip * 9 + out: the channel of mute, solo and scope
    char type[16] = {};  // "2-OP", "4-OP 1+4", "DRUM BD", ...
};
DebugOplChannel debug_opl_resolve(const Opl3& o, int chip, int channel);
const char* debug_opl_connection_name(int index);
// The operator names of a resolved channel ("OP1", "BD1", "HH", ...).
const char* debug_opl_operator_name(const DebugOplChannel& c, int position);

// A note from F-number and block: valid is false for F-number 0; the name is
// "--" below 8 Hz.
struct DebugOplNote {
    bool valid = false;
    double hz = 0;
    char name[12] = {};
};
DebugOplNote debug_opl_note(int fnum, int block);
// A timer's period in milliseconds for its reload value (timer 1 or 2).
double debug_opl_timer_ms(int timer, uint8_t reload);

// The channel index (chip * 9 + channel) of the only audible channel among
// all chips, or -1 when none or several are.
int debug_opl_solo_channel(const SoundSystem& s);
// The mute button: silences the channel, or lets it through again.
void debug_opl_toggle_mute(KorvaneCore& core, int index);
// The solo button: the channel alone, or every channel again when it was
// already alone.
void debug_opl_toggle_solo(KorvaneCore& core, int index);

// ---- Sound Blaster

// The Sound Blaster Pro's 8-bit stereo: the DSP's rate covers both channels.
bool debug_sb_pro_stereo(const SoundBlaster& sb);
// The rate a channel plays at, in Hz.
uint32_t debug_sb_rate(const SoundBlaster& sb);
const char* debug_sb_format_name(int mode);
// "MIXER CT1345", "MIXER CT1745" or "NO MIXER".
const char* debug_sb_mixer_caption(const SoundBlaster& sb);
constexpr int kDebugSbLevelColumns = 11;
extern const char* const kDebugSbLevelNames[kDebugSbLevelColumns];
// A level of the mixer table (column 0 MASTER .. 10 BASS, side 0 left, 1
// right), or -1 where the mixer has no such register.
int debug_sb_mixer_level(const SoundBlaster& sb, int column, int side);

// ---- MIDI

struct MidiSynthStatus;
// The voices the built-in synthesizer can play at once: the MT-32's 32
// partials, else what the SoundFont synthesizer reports.
int debug_midi_polyphony(const MidiSynthStatus& st);

// ---- Gravis UltraSound

int debug_gus_active_voices(uint8_t active_register);
uint32_t debug_gus_output_rate(int active_voices);
// The GF1's IRQ (which 0) and the MIDI's (which 1) from the IRQ latch; 0 is none.
int debug_gus_latch_irq(uint8_t latch, int which);
// DRAM DMA (which 0) and ADC DMA (which 1) from the DMA latch; -1 is none,
// also while the latches are not enabled (mix control bit 3 clear).
int debug_gus_latch_dma(bool present, uint8_t mix_control, uint8_t latch, int which);
// "0.0 dB", "-96.2 dB" or "-inf dB"; false for -inf.
bool debug_gus_volume_text(uint16_t volume, char* out, size_t size);
// "12345.100": sample address, then the fraction bits.
void debug_gus_address_text(uint32_t address, char* out, size_t size);
// The caption of the register section: the card's resources or "NO ULTRASOUND".
void debug_gus_caption(bool present, int sound_card, int sb_irq, int sb_dma, char* out, size_t size);

// ---- CD audio

// "MM:SS:FF" of a sector count; `absolute` adds the two-second lead-in.
void debug_msf_text(uint32_t sectors, bool absolute, char* out, size_t size);
// A drive port's Q15 gain from one disc channel (0 left, 1 right).
int32_t debug_cd_port_gain(uint8_t select, uint8_t volume, int channel);
// Whether the disc reaches the card: port gains [port][channel], card gains [left, right].
bool debug_cd_audible_path(const int32_t port_gains[2][2], const int32_t card_gains[2]);

enum DebugCdVerdict {
    kDebugCdIdle,
    kDebugCdSeeking,
    kDebugCdPaused,
    kDebugCdNoAudio,
    kDebugCdZeroGain,
    kDebugCdMuted,
    kDebugCdAudible,
};
struct DebugCdVerdictInputs {
    int state = 0;  // the player: 0 idle, 1 playing, 2 paused
    bool seeking = false;
    bool audio_here = false;  // a disc is there, not loading, and the current sector is audio
    bool audible_path = false;
    bool muted = false;  // debugger mute, a setting mute or a zero volume
};
DebugCdVerdict debug_cd_verdict(const DebugCdVerdictInputs& in);
const char* debug_cd_verdict_text(DebugCdVerdict v);
// The drive's audio status byte (11h playing .. 15h none) and its name.
uint8_t debug_cd_audio_status(const AtapiCdRom& drive);
const char* debug_cd_audio_status_name(uint8_t status);
const char* debug_cd_track_type_name(uint32_t type);
// The disc's track that holds the player's position, or -1 (also while
// media load, for the loading thread owns the image then).
int debug_cd_current_track(const CdAudioPlayer* player, const CdRomImage* image, bool loading);
// Elapsed and length of the play range in sectors; both 0 while idle.
void debug_cd_range_progress(const CdAudioPlayer& player, uint32_t* elapsed, uint32_t* length);

// Everything the CD Audio window and its verdict need, gathered from the machine.
struct DebugCdAudio {
    const CdAudioPlayer* player = nullptr;
    const AtapiCdRom* drive = nullptr;  // null without an ATAPI drive
    const CdRomImage* image = nullptr;  // null without a disc or while media load
    int track = -1;
    int32_t port_gains[2][2] = {};
    int32_t card_gains[2] = {};
    DebugCdVerdict verdict = kDebugCdIdle;
};
// `loading` is the media job's state; `muted` whether a setting mute or volume silences CD audio.
DebugCdAudio debug_cd_audio(const KorvaneCore* core, bool loading, bool setting_muted);
