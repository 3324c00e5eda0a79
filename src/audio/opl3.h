#pragma once
// One Yamaha FM chip: a YM3812 (OPL2: 18 operators, 9 channels, mono through
// its floating-point DAC) or a YMF262 (OPL3: 36 operators, 18 channels,
// stereo). The chip runs at its own rate of one native sample per 576 machine
// ticks (49,716 Hz); the sound system adds ticks to `pending_ticks` and the
// chip computes its native samples only when it is accessed or sampled.

#include <cstdint>

struct StateStream;

struct OplSlot {
    uint32_t phase_acc = 0;
    uint16_t phase_out = 0;
    uint16_t env_level = 511;  // attenuation, 0 loudest
    uint16_t env_out = 511;
    int16_t prev_out = 0;
    uint8_t stage = 3;  // 0 attack, 1 decay, 2 sustain, 3 release
    uint8_t ksl_att = 0;
    uint8_t key = 0;  // bit 0 channel key-on, bit 1 rhythm key-on
    uint8_t phase_reset = 0;
    uint8_t env_off = 1;
    uint8_t mod_src = 72;  // index into the output table, 72 = none
    uint8_t channel = 0;
    uint8_t tremolo = 0;
    uint8_t vibrato = 0;
    uint8_t sustain = 0;
    uint8_t ksr = 0;
    uint8_t mult = 0;
    uint8_t ksl = 0;
    uint8_t tl = 0;
    uint8_t ar = 0;
    uint8_t dr = 0;
    uint8_t sl = 0;
    uint8_t rr = 0;
    uint8_t wave = 0;
};

struct OplChannel {
    uint16_t fnum = 0;
    uint16_t mask_l = 0xFFFF;
    uint16_t mask_r = 0xFFFF;
    uint8_t block = 0;
    uint8_t ksv = 0;
    uint8_t feedback = 0;
    uint8_t connection = 0;
    uint8_t algorithm = 0;
    uint8_t type = 0;  // 0 two-operator, 1 first of a 4-op pair, 2 second, 3 rhythm
    uint8_t pair = 0;
    uint8_t op[2] = {0, 0};
    uint8_t taps[4] = {72, 72, 72, 72};
    uint64_t tap_slots = 0;  // the slots the taps read (derived, not saved)
};

class Opl3 {
public:
    static constexpr int kYm3812 = 0;
    static constexpr int kYmf262 = 1;
    static constexpr uint32_t kTicksPerSample = 576;

    OplSlot slots[36];
    OplChannel channels[18];
    int16_t table[73] = {};  // 0-35 slot outputs, 36-71 feedback, 72 always 0
    uint8_t regs[512] = {};
    uint16_t address = 0;
    uint8_t opl3_mode = 0;
    uint8_t note_select = 0;
    uint8_t rhythm = 0;
    uint8_t wse = 0;
    uint8_t csm = 0;
    uint8_t csm_pulse = 0;
    uint16_t sample_counter = 0;
    uint8_t t1_count = 0, t2_count = 0, t1_reload = 0, t2_reload = 0;
    uint8_t t1_running = 0, t2_running = 0, t1_masked = 0, t2_masked = 0, t1_flag = 0, t2_flag = 0;
    uint64_t env_timer = 0;
    uint8_t env_carry = 0, env_state = 0, env_add = 0, env_timer_low = 0;
    uint8_t vib_pos = 0, vib_shift = 1, trem_value = 0, trem_pos = 0, trem_shift = 4;
    uint32_t noise = 1;
    uint8_t hh_bits = 0;  // bit 0 phase bit 2, bit 1 bit 3, bit 2 bit 7, bit 3 bit 8 of slot 13
    uint8_t tc_bits = 0;  // bit 0 phase bit 3, bit 1 bit 5 of slot 17
    uint16_t pending_low = 0, pending_high = 0;
    uint8_t latch_low[12] = {}, latch_high[12] = {};
    uint64_t active = 0;                           // 36 bits
    uint64_t processed = 0, processed_before = 0;  // slots run in this and the previous sample (derived)
    uint32_t phase = 0;                            // ticks into the current native sample
    uint64_t pending_ticks = 0;
    int32_t held_mix = 0;
    int16_t current_left = 0, current_right = 0, previous_left = 0, previous_right = 0;
    int32_t chip_type = kYmf262;
    uint16_t channel_mutes[18];
    // Derived, not saved: set while the chip is silent and nothing but its
    // clocks can change, so a native sample needs only the clocks (see
    // QuietSample). Any register write or load clears it.
    uint8_t quiet = 0;
    uint8_t quiet_probes = 0;  // failed quiet checks since the last register write
    uint8_t quiet_path = 1;    // tests turn the shortcut off to compare against the full path
    // Ticks of pending_ticks that lie before the last output sample the
    // mixer skipped on this silent chip (see SkipSample); Settle renders them.
    uint64_t settled_ticks = 0;

    Opl3();
    void Reset();
    void Advance(uint64_t ticks);
    // Renders the pending ticks, then gives the output interpolated at the
    // current phase.
    void GetSample(int32_t* left, int32_t* right);
    // Renders every pending tick (before a register access).
    void Flush() {
        const uint64_t t = pending_ticks;
        pending_ticks = settled_ticks = 0;
        if (t) Advance(t);
    }
    // For a mixer whose output no one reads: a silent chip gives 0 at this
    // sample without rendering; its ticks wait for Settle, which leaves the
    // chip exactly as if it had been sampled here.
    void SkipSample() { settled_ticks = pending_ticks; }
    void Settle() {
        const uint64_t t = settled_ticks;
        settled_ticks = 0;
        pending_ticks -= t;
        if (t) Advance(t);
    }
    void WriteRegister(uint16_t reg, uint8_t value);
    uint8_t ReadStatus(uint16_t port) const;
    void SerializeState(StateStream& s);
    void AfterLoad();

    bool IsOpl3() const { return chip_type == kYmf262; }
    // The channel's output: the 16-bit wrapping sum of its four taps.
    int16_t ChannelOutput(int c) const {
        const OplChannel& ch = channels[c];
        return static_cast<int16_t>(
            static_cast<uint16_t>(table[ch.taps[0]] + table[ch.taps[1]] + table[ch.taps[2]] + table[ch.taps[3]]));
    }
    // Register 0x104 as written (four-operator connections).
    uint8_t FourOpMask() const { return regs[0x104]; }

private:
    void NativeSample();
    bool IsQuiet() const;
    void QuietSample();
    // `count` native samples of a silent chip at once; returns how many ran
    // before the chip stopped being silent.
    uint64_t QuietSamples(uint64_t count);
    void ProcessGroup(int first, int last);
    void ProcessSlot(int s);
    void IdleSlot(int s);
    // One envelope step; true when the slot has gone quiet (no key, released
    // to the bottom) and can leave the active set.
    bool EnvelopeStep(OplSlot& o, const OplChannel& c);
    void StepClocks();
    // `count` calls of StepClocks at once, when they cannot start a timer
    // event or carry the envelope timer over: false (nothing done) otherwise.
    bool StepClocksInBulk(uint64_t count);
    int32_t StereoMix(bool right) const;
    int32_t MonoMix() const;
    void UpdateKsl(int slot);
    void FrequencyLow(int c, uint8_t v);
    void FrequencyHigh(int c, uint8_t v);
    void KeyScaleUpdate(int c);
    void KeyChannel(int c, bool on);
    void FeedbackConnection(int c, uint8_t v);
    void AlgorithmUpdate(int c);
    void SetUp(int c);
    void SetUpRouting(int c);
    void UpdateTapSlots(int c);
    void RhythmWrite(uint8_t v);
    void TimerControl(uint8_t v);
    void FourOpSelect(uint8_t v);
};
