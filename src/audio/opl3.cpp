/*
 * Emulates the YM3812 and YMF262 FM chips one native sample at a time. Register writes set up
 * slots, channels and modulation routing; Advance turns ticks into native samples, and GetSample
 * interpolates between the last two. Within a sample the slots run in number order, the mix is
 * taken between groups of them, and the clocks step last, so order decides which values are one
 * sample old. All routing goes through the shared `table`: entries 0 to 35 are slot outputs, 36 to
 * 71 feedback values and 72 a constant zero. A silent chip takes a shorter path that must leave
 * the same state as the full one. After loading a state, AfterLoad has to run before rendering.
 */
#include "audio/opl3.h"

#include <cmath>
#include <cstring>

#include "base/state_stream.h"

namespace {

// Index of the table entry that stays 0. An unmodulated slot or an unused tap points here, so
// reading it needs no branch.
constexpr uint8_t kNone = 72;
constexpr uint64_t kAllSlots = (1ull << 36) - 1;

// Sound levels are added as logarithms and turned back at the end. logsin is a quarter sine as
// attenuation, 256 units per halving; exp is the fraction of a power of two, scaled to 1024.
struct OplTables {
    uint16_t logsin[256];
    uint16_t exp[256];
    OplTables() {
        for (int i = 0; i < 256; ++i) {
            // Angles are taken at the middle of each step, so the sine is above 0 and its
            // logarithm finite: entry 0 is 2137 and entry 255 is 0.
            double s = std::sin((2.0 * i + 1.0) * M_PI / 1024.0);
            logsin[i] = static_cast<uint16_t>(std::lround(-std::log2(s) * 256.0));
            exp[i] = static_cast<uint16_t>(std::lround((std::pow(2.0, i / 256.0) - 1.0) * 1024.0));
        }
    }
};
const OplTables kTables;

const uint8_t kKslTable[16] = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};
// Indexed by the ksl field. Shifting the 8-bit ksl_att by 8 gives 0, which turns the scaling off
// for field value 0; value 3 applies it in full.
const uint8_t kKslShift[4] = {8, 1, 2, 0};
// Twice the frequency multiple, so that the half multiple of field value 0 stays an integer.
// ProcessSlot shifts the extra factor out again.
const uint8_t kMult2[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// Extra envelope shift by the low two rate bits (row) and the timer's low two bits (column): row 2
// adds a step on two of every four counts.
const uint8_t kEnvSteps[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 0, 1, 0}, {1, 1, 1, 0}};
const uint8_t kFirstSlot[18] = {0, 1, 2, 6, 7, 8, 12, 13, 14, 18, 19, 20, 24, 25, 26, 30, 31, 32};
// Slot for the low five bits of an operator register; -1 marks addresses that belong to no slot.
const int8_t kSlotOfReg[32] = {0,  1,  2,  3,  4,  5,  -1, -1, 6,  7,  8,  9,  10, 11, -1, -1,
                               12, 13, 14, 15, 16, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// YM3812 frequency registers by their low digit. Digits 9 to 11 keep latches of their own and
// reach channels 0 to 2 only when ProcessGroup applies them; 12 and 13 are ignored.
const int8_t kFreqAlias[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1, -1, 0, 1};
const int8_t kFbAlias[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 2, -1, -1, 0, 1};

// Slot masks: first operators of their channel, and the 4-op partners.
constexpr uint64_t MakeFirstOps() {
    uint64_t m = 0;
    for (int s = 0; s < 36; ++s)
        if (s % 6 < 3) m |= 1ull << s;
    return m;
}
constexpr uint64_t kFirstOps = MakeFirstOps();
// Slots 0 to 5 and 18 to 23, whose partner in a four-operator voice lies six slots higher, in
// kPairHigh.
constexpr uint64_t kPairLow = 0x3Full | (0x3Full << 18);
constexpr uint64_t kPairHigh = (0x3Full << 6) | (0x3Full << 24);
// These run in every sample even when inactive. Slots 12 and 15 are not among them and idle like
// the rest.
constexpr uint64_t kRhythmSlots = (1ull << 13) | (1ull << 14) | (1ull << 16) | (1ull << 17);

inline int16_t Clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// The 23-bit noise generator is linear over GF(2): `steps` steps at once by
// the matrices of 2^j steps (each column the image of one state bit).
struct NoiseJumps {
    uint32_t columns[48][23];
    NoiseJumps() {
        for (int i = 0; i < 23; ++i) {
            const uint32_t x = 1u << i;
            // One step shifts right and feeds bit 0 XOR bit 14 into bit 22.
            const uint32_t bit = ((x >> 14) ^ x) & 1;
            columns[0][i] = (x >> 1) | (bit << 22);
        }
        // Applying matrix j - 1 to its own columns squares it, which doubles the number of steps
        // it stands for.
        for (int j = 1; j < 48; ++j)
            for (int i = 0; i < 23; ++i) columns[j][i] = Apply(j - 1, columns[j - 1][i]);
    }
    // XORs the columns of the set bits of x; x &= x - 1 drops the lowest set bit each time round.
    // Bits from 23 up would index past the columns.
    uint32_t Apply(int j, uint32_t x) const {
        uint32_t y = 0;
        for (; x; x &= x - 1) y ^= columns[j][__builtin_ctz(x)];
        return y;
    }
};

// Goes through the binary digits of steps: 36 is 32 + 4, so it applies matrices 2 and 5. Counts
// must stay below 2^48, as higher digits have no matrix.
uint32_t NoiseAfter(uint32_t noise, uint64_t steps) {
    static const NoiseJumps jumps;
    for (int j = 0; steps && j < 48; ++j, steps >>= 1)
        if (steps & 1) noise = jumps.Apply(j, noise);
    return noise;
}

}  // namespace

Opl3::Opl3() {
    // Mutes are AND masks, so 0xFFFF means audible. They are set here and not in Reset, so a reset
    // keeps the channels the user muted.
    for (auto& m : channel_mutes) m = 0xFFFF;
    Reset();
}

void Opl3::Reset() {
    quiet = 0;
    quiet_probes = 0;
    for (auto& o : slots) o = OplSlot();
    for (auto& c : channels) c = OplChannel();
    std::memset(table, 0, sizeof table);
    std::memset(regs, 0, sizeof regs);
    address = 0;
    opl3_mode = note_select = rhythm = wse = csm = csm_pulse = 0;
    sample_counter = 0;
    t1_count = t2_count = t1_reload = t2_reload = 0;
    t1_running = t2_running = t1_masked = t2_masked = t1_flag = t2_flag = 0;
    env_timer = 0;
    env_carry = env_state = env_add = env_timer_low = 0;
    vib_pos = trem_value = trem_pos = 0;
    hh_bits = tc_bits = 0;
    pending_low = pending_high = 0;
    std::memset(latch_low, 0, sizeof latch_low);
    std::memset(latch_high, 0, sizeof latch_high);
    active = 0;
    processed = processed_before = 0;
    phase = 0;
    pending_ticks = settled_ticks = 0;
    held_mix = 0;
    current_left = current_right = previous_left = previous_right = 0;
    // Slots and channels were cleared above, so the fixed wiring is laid again here. Channels 0 to
    // 2 and 9 to 11 pair with the one three higher, the others up to m = 5 with the one three
    // lower, and the rest with themselves: 10 pairs with 13 and 13 with 10.
    for (int c = 0; c < 18; ++c) {
        OplChannel& ch = channels[c];
        ch.op[0] = kFirstSlot[c];
        ch.op[1] = static_cast<uint8_t>(kFirstSlot[c] + 3);
        int m = c % 9;
        ch.pair = static_cast<uint8_t>(m <= 2 ? c + 3 : m <= 5 ? c - 3 : c);
        ch.type = 0;
        ch.mask_l = ch.mask_r = 0xFFFF;
        slots[ch.op[0]].channel = slots[ch.op[1]].channel = static_cast<uint8_t>(c);
        SetUp(c);
    }
    // An all-zero generator would feed back zeros for good, so the seed must not be 0.
    noise = 1;
    trem_shift = 4;
    vib_shift = 1;
}

// ---------------------------------------------------------------- rendering

void Opl3::Advance(uint64_t n) {
    // phase counts the ticks already spent in the current native sample. At 576 ticks per sample,
    // phase 500 and n = 700 finish one sample with 76 ticks and another with 576, leaving phase
    // 48.
    while (n >= kTicksPerSample - phase) {
        // A silent chip runs its remaining whole native samples in one go.
        if (quiet && n >= 2 * kTicksPerSample - phase) {
            const uint64_t whole = 1 + (n - (kTicksPerSample - phase)) / kTicksPerSample;
            // QuietSamples may stop early when a slot wakes. Only the samples it reports are
            // charged to n, and the loop carries on from there.
            const uint64_t done = QuietSamples(whole);
            n -= (kTicksPerSample - phase) + (done - 1) * kTicksPerSample;
            phase = 0;
            continue;
        }
        n -= kTicksPerSample - phase;
        phase = 0;
        // Saved before NativeSample replaces the current values, since GetSample needs both ends
        // of the interval.
        previous_left = current_left;
        previous_right = current_right;
        NativeSample();
    }
    phase += static_cast<uint32_t>(n);
}

// Interpolates linearly, so output runs up to one native sample behind: at phase 144 of 576,
// between 100 and 300, the result is 150. Flush comes first because the formula reads the phase
// and both samples.
void Opl3::GetSample(int32_t* left, int32_t* right) {
    Flush();
    *left = previous_left + (current_left - previous_left) * static_cast<int32_t>(phase) / 576;
    *right = previous_right + (current_right - previous_right) * static_cast<int32_t>(phase) / 576;
}

void Opl3::NativeSample() {
    if (quiet) {
        QuietSample();
        return;
    }
    // StereoMix needs to know which slots ran in this sample and in the one before, so the mask
    // moves on before any slot runs.
    processed_before = processed;
    processed = 0;
    if (chip_type == kYm3812) {
        // The DAC: a 3-bit exponent and the mantissa bits it keeps, one native
        // sample late.
        int32_t x = Clamp16(held_mix);
        int32_t e = (x >> 9) & 0x3F;
        if (x < 0) e ^= 0x3F;
        // sh is the number of significant bits in the top part of the magnitude, 0 to 6, and that
        // many low bits are dropped. For 5001 the top part is 9, which needs 4 bits, so the output
        // is 4992.
        int sh = 0;
        if (e) sh = 32 - __builtin_clz(static_cast<uint32_t>(e));
        int16_t out = static_cast<int16_t>((x >> sh) * (1 << sh));
        current_left = current_right = out;
        ProcessGroup(0, 14);
        // Mixed before slots 15 to 17 run, so these contribute their output of the previous
        // sample.
        held_mix = MonoMix();
        ProcessGroup(15, 17);
        // Slots 0 to 11 have passed by now and each applied its latched writes, so the marks can
        // go.
        pending_low = pending_high = 0;
    } else {
        ProcessGroup(0, 14);
        int32_t left = StereoMix(false);
        ProcessGroup(15, 32);
        int32_t right = StereoMix(true);
        ProcessGroup(33, 35);
        current_left = Clamp16(left);
        // The right mix is put out one native sample after it was computed, the left one at once.
        // held_mix must be read here before the new right mix replaces it.
        current_right = Clamp16(held_mix);
        held_mix = right;
    }
    // The clocks step after the slots, so tremolo, vibrato and envelope timing computed here apply
    // from the next sample on.
    StepClocks();
    // At most four failed checks between register writes, so a chip that is inactive but not
    // silent does not pay for the full scan at every sample.
    if (!active && quiet_path && quiet_probes < 4) {
        quiet = IsQuiet();
        if (!quiet) ++quiet_probes;
    }
}

// Silent means: no slot active, every output and feedback value 0, no rhythm
// mode, no latched frequency, and the four rhythm slots (which run every
// sample) released to the bottom at phase 0 on channels with F-number 0, so
// that running them changes nothing but their envelope output value.
bool Opl3::IsQuiet() const {
    if (active || (rhythm & 0x20) || csm || pending_low || pending_high || held_mix) return false;
    if (current_left || current_right || previous_left || previous_right) return false;
    for (int i = 0; i < 72; ++i)
        if (table[i]) return false;
    for (const OplSlot& o : slots)
        if (o.prev_out || !o.env_off || o.phase_reset) return false;
    for (int s : {13, 14, 16, 17}) {
        const OplSlot& o = slots[s];
        // With the accumulator below 512 and no frequency to add, phase_out stays 0; at level 511
        // in release the envelope cannot move either.
        if (o.env_level != 511 || o.stage != 3 || o.key || o.phase_acc >= 512 || o.phase_out ||
            channels[o.channel].fnum)
            return false;
    }
    return true;
}

// One native sample of a silent chip: exactly what the full path would do.
void Opl3::QuietSample() {
    processed_before = processed;
    // The mask a full pass would leave with no slot active, so StereoMix is right again once the
    // chip wakes.
    processed = kRhythmSlots;
    previous_left = previous_right = 0;
    for (int s : {13, 14, 16, 17}) {
        OplSlot& o = slots[s];
        // The same sum as in EnvelopeStep; a change to one must be made in the other, or the quiet
        // and the full path drift apart.
        o.env_out = static_cast<uint16_t>(o.env_level + o.tl * 4 + (o.ksl_att >> kKslShift[o.ksl]) +
                                          (o.tremolo ? trem_value : 0));
    }
    hh_bits = 0;
    // The noise generator steps once per slot: eight steps at a time, as the
    // bits it feeds back are not read again within eight steps.
    int steps = chip_type == kYm3812 ? 18 : 36;
    for (; steps >= 8; steps -= 8) {
        const uint32_t fb = (noise ^ (noise >> 14)) & 0xFF;
        noise = (noise >> 8) | (fb << 15);
    }
    for (; steps > 0; --steps) {
        const uint32_t bit = ((noise >> 14) ^ noise) & 1;
        noise = (noise >> 1) | (bit << 22);
    }
    StepClocks();
    if (active || csm_pulse) quiet = 0;
}

// Returns how many samples were really run, which can be fewer than count. Expects count to be at
// least 1, as the caller subtracts 1 from the result.
uint64_t Opl3::QuietSamples(uint64_t count) {
    // What `count` calls of QuietSample leave: the clocks stepped one by one
    // (timers and envelope counters), the noise jumped, and the rhythm slots'
    // envelope outputs as the last sample computes them.
    uint64_t done = 0;
    uint8_t trem_before = trem_value;
    // All but the last step at once; the last one gives trem_before.
    if (count > 1 && !active && StepClocksInBulk(count - 1)) done = count - 1;
    while (done < count) {
        // A sample uses the tremolo value from before its own clock step, so the value is kept
        // before StepClocks changes it.
        trem_before = trem_value;
        StepClocks();
        ++done;
        if (active || csm_pulse) break;
    }
    previous_left = previous_right = current_left = current_right = 0;
    // After a single sample the mask of the sample before still counts; after more, both masks are
    // those of quiet samples.
    processed_before = done > 1 ? kRhythmSlots : processed;
    processed = kRhythmSlots;
    for (int s : {13, 14, 16, 17}) {
        OplSlot& o = slots[s];
        o.env_out = static_cast<uint16_t>(o.env_level + o.tl * 4 + (o.ksl_att >> kKslShift[o.ksl]) +
                                          (o.tremolo ? trem_before : 0));
    }
    hh_bits = 0;
    noise = NoiseAfter(noise, done * (chip_type == kYm3812 ? 18 : 36));
    if (active || csm_pulse) quiet = 0;
    return done;
}

void Opl3::ProcessGroup(int first, int last) {
    // The other operator of each active slot: first operators look three slots up, second ones
    // three down. Thus both slots of a channel run as long as either is active.
    uint64_t others = ((active & kFirstOps) << 3) | ((active & ~kFirstOps & kAllSlots) >> 3);
    uint64_t set = kRhythmSlots | others;
    // With any four-operator voice selected the set also grows by the paired channel. If only slot
    // 0 is active, slot 3 was added above, and 6 and 9 join here.
    if (regs[0x104]) {
        uint64_t x = set | active;
        set |= ((x & kPairLow) << 6) | ((x & kPairHigh) >> 6);
    }
    const bool ym = chip_type == kYm3812;
    for (int s = first; s <= last; ++s) {
        // active is read afresh for each slot, because a key latched at an earlier slot can switch
        // on a later one within the same pass.
        if (((active | set) >> s) & 1) {
            ProcessSlot(s);
            processed |= 1ull << s;
        } else {
            IdleSlot(s);
        }
        // The noise generator steps once per slot, processed or not.
        uint32_t bit = ((noise >> 14) ^ noise) & 1;
        noise = (noise >> 1) | (bit << 22);
        // YM3812 frequency writes take effect as the slot with the latch's number passes. The low
        // byte goes first, and the key last, so that a note starts on its new frequency.
        if (ym && s < 12) {
            int c = s % 9;
            if (pending_low >> s & 1) FrequencyLow(c, latch_low[s]);
            if (pending_high >> s & 1) {
                FrequencyHigh(c, latch_high[s]);
                KeyChannel(c, (latch_high[s] & 0x20) != 0);
            }
        }
    }
}

// Clears only what other slots and the mixers read. Phase and envelope level stand still until the
// slot runs again.
void Opl3::IdleSlot(int s) {
    table[s] = 0;
    table[36 + s] = 0;
    slots[s].prev_out = 0;
    slots[s].env_off = 1;
}

__attribute__((always_inline)) inline void Opl3::ProcessSlot(int s) {
    OplSlot& o = slots[s];
    const OplChannel& c = channels[o.channel];
    int16_t out = table[s];
    // Feedback is the sum of the slot's last two outputs, shifted right by 8 at setting 1 and by 2
    // at setting 7. It is stored for every slot, but the routing reads it only for first
    // operators.
    table[36 + s] = c.feedback ? static_cast<int16_t>((out + o.prev_out) >> (9 - c.feedback)) : 0;
    o.prev_out = out;

    // Must come before the phase step, which uses the phase_reset set in there. A slot whose
    // release has run out leaves the active set here.
    if (EnvelopeStep(o, c)) active &= ~(1ull << s);

    // Phase.
    uint32_t f = c.fnum;
    // The deviation is the top three F-number bits, run through eight positions: 0, half, full,
    // half, then the same negated. For F-number 896 at position 6 with vib_shift 1 it is 7 >> 1 =
    // 3, giving 893.
    if (o.vibrato) {
        int32_t r = (f >> 7) & 7;
        if ((vib_pos & 3) == 0)
            r = 0;
        else if (vib_pos & 1)
            r >>= 1;
        r >>= vib_shift;
        if (vib_pos & 4) r = -r;
        f = static_cast<uint32_t>(static_cast<int32_t>(f) + r);
    }
    // Taken before the reset and the increment, so a key-on is heard from phase 0 on only one
    // sample later.
    o.phase_out = static_cast<uint16_t>(o.phase_acc >> 9);
    if (o.phase_reset) o.phase_acc = 0;
    // Ten bits of phase sit above nine bits of fraction. F-number 512, block 4 and multiple 1 add
    // 4096, or 8 of 1024 steps per sample, so a period lasts 128 samples.
    o.phase_acc += (((f << c.block) >> 1) * kMult2[o.mult]) >> 1;

    // Rhythm phases.
    if (s == 13) {
        // Read from the slot's own phase before it is replaced below. Slots 13 and 16 run before
        // slot 17, so they combine these bits with the tc_bits of the previous sample.
        uint16_t p = o.phase_out;
        hh_bits = static_cast<uint8_t>((p >> 2 & 1) | (p >> 3 & 1) << 1 | (p >> 7 & 1) << 2 | (p >> 8 & 1) << 3);
    } else if (s == 17 && (rhythm & 0x20)) {
        uint16_t p = o.phase_out;
        tc_bits = static_cast<uint8_t>((p >> 3 & 1) | (p >> 5 & 1) << 1);
    }
    if ((rhythm & 0x20) && (s == 13 || s == 16 || s == 17)) {
        uint32_t hh2 = hh_bits & 1, hh3 = hh_bits >> 1 & 1, hh7 = hh_bits >> 2 & 1, hh8 = hh_bits >> 3 & 1;
        uint32_t tc3 = tc_bits & 1, tc5 = tc_bits >> 1 & 1;
        uint32_t x = (hh2 ^ hh7) | (hh3 ^ tc5) | (tc3 ^ tc5);
        uint32_t nb = noise & 1;
        if (s == 13)
            o.phase_out = static_cast<uint16_t>(x << 9 | ((x ^ nb) ? 0xD0 : 0x34));
        else if (s == 16)
            o.phase_out = static_cast<uint16_t>(hh8 << 9 | (hh8 ^ nb) << 8);
        else
            o.phase_out = static_cast<uint16_t>(x << 9 | (chip_type == kYm3812 ? 0x100 : 0x80));
    }

    // Waveform.
    uint32_t p = static_cast<uint32_t>(o.phase_out + table[o.mod_src]) & 0x3FF;
    // b is the attenuation of the waveform at p and neg its sign. The value 4096 means silence, as
    // it shifts every mantissa down to 0.
    uint32_t b = 0;
    bool neg = false;
    switch (o.wave) {
        case 0:
            b = kTables.logsin[(p & 0x100) ? (~p & 0xFF) : (p & 0xFF)];
            neg = (p & 0x200) != 0;
            break;
        case 1: b = (p & 0x200) ? 4096 : kTables.logsin[(p & 0x100) ? (~p & 0xFF) : (p & 0xFF)]; break;
        case 2: b = kTables.logsin[(p & 0x100) ? (~p & 0xFF) : (p & 0xFF)]; break;
        case 3: b = (p & 0x100) ? 4096 : kTables.logsin[p & 0xFF]; break;
        case 4:
            // These two waves run through the sine at double speed in the first half of the
            // period, hence the shift by one, and are silent in the second.
            b = (p & 0x200) ? 4096 : kTables.logsin[(((p & 0x80) ? p ^ 0xFF : p) << 1) & 0xFF];
            neg = (p & 0x300) == 0x100;
            break;
        case 5: b = (p & 0x200) ? 4096 : kTables.logsin[(((p & 0x80) ? p ^ 0xFF : p) << 1) & 0xFF]; break;
        case 6: neg = (p & 0x200) != 0; break;
        default:
            // A straight ramp in the logarithmic domain: attenuation rises from 0 to 4088, then
            // falls back with the sign turned.
            b = (p & 0x200) ? (((p & 0x1FF) ^ 0x1FF) << 3) : ((p & 0x3FF) << 3);
            neg = (p & 0x200) != 0;
            break;
    }
    // 32 envelope units make one halving, or 256 level units. The cap keeps the shift below at 31
    // or less.
    uint32_t level = static_cast<uint32_t>(o.env_out) * 8 + b;
    if (level > 8191) level = 8191;
    // The low eight bits pick the mantissa and the rest halves it: level 0 gives 4084 and level
    // 256 gives 2042.
    int32_t v = ((kTables.exp[255 - (level & 0xFF)] | 0x400) << 1) >> (level >> 8);
    // The complement is used and not the negation, so the negative half is one lower: -4085
    // against 4084, and -1 when fully attenuated.
    if (neg) v = ~v;
    table[s] = static_cast<int16_t>(v);
}

// Runs one envelope step and returns true when the slot may go idle. Stages are 0 attack, 1 decay,
// 2 sustain, 3 release; level 0 is loudest and 511 silent. env_out is formed first, so the sound
// uses the level from before this step.
__attribute__((always_inline)) inline bool Opl3::EnvelopeStep(OplSlot& o, const OplChannel& c) {
    const bool key = o.key != 0 || csm_pulse != 0;
    // A key found in release starts a new note; a key that stays down in another stage changes
    // nothing.
    const bool reset = key && o.stage == 3;
    o.env_out =
        static_cast<uint16_t>(o.env_level + o.tl * 4 + (o.ksl_att >> kKslShift[o.ksl]) + (o.tremolo ? trem_value : 0));
    uint32_t reg;
    if (reset) {
        reg = o.ar;
    } else {
        switch (o.stage) {
            case 0: reg = o.ar; break;
            case 1: reg = o.dr; break;
            case 2: reg = o.sustain ? 0 : o.rr; break;
            default: reg = o.rr; break;
        }
    }
    o.phase_reset = reset;
    uint32_t ks = c.ksv >> (o.ksr ? 0 : 2);
    uint32_t rate = reg * 4 + ks;
    // Key scaling can push the rate past 63, as in 15 * 4 + 15 = 75; bit 6 catches this and holds
    // the high part at 15.
    uint32_t high = (rate & 0x40) ? 15 : rate >> 2;
    uint32_t low = rate & 3;
    uint32_t shift = 0;
    if (reg != 0) {
        // Fast rates move in nearly every sample: the pattern adds to the shift, 3 is the cap, and
        // a shift of 0 becomes one step in every second sample.
        if (high >= 12) {
            shift = (high & 3) + kEnvSteps[low][env_timer_low];
            if (shift >= 4) shift = 3;
            if (shift == 0) shift = env_state;
        } else if (env_state) {
            uint32_t e = high + env_add;
            shift = e == 12 ? 1 : e == 13 ? (low >> 1) & 1 : e == 14 ? low & 1 : 0;
        }
    }
    int32_t level = o.env_level;
    // The fastest attack has no ramp: the level goes straight to 0 in the key-on sample.
    int32_t lp = (reset && high == 15) ? 0 : level;
    // True from level 504 up. Outside attack such a level snaps to 511, so slots end at the exact
    // value the idle test looks for.
    const bool off = (level & 0x1F8) == 0x1F8;
    if (o.stage != 0 && !reset && off) {
        lp = 511;
        o.env_off = 1;
    } else {
        o.env_off = 0;
    }
    int32_t inc = 0;
    switch (o.stage) {
        case 0:
            if (level == 0)
                o.stage = 1;
            else if (key && shift > 0 && high < 15)
                inc = (~level) >> (4 - shift);
            break;
        case 1:
            // The sustain level is compared in units of 16, so sl = 3 matches levels 48 to 63.
            // Until it matches, decay falls through to the linear step of 1, 2 or 4.
            if ((level >> 4) == o.sl) {
                o.stage = 2;
                break;
            }
            [[fallthrough]];
        default:
            if (!off && !reset && shift > 0) inc = 1 << (shift - 1);
            break;
    }
    const int32_t next = (lp + inc) & 0x1FF;
    o.env_level = static_cast<uint16_t>(next);
    if (reset) o.stage = 0;
    // Without a key the stage becomes release after the step, so release timing starts with the
    // next sample. Only an unkeyed slot at 511 reports itself finished.
    if (!key) {
        o.stage = 3;
        return next == 511;
    }
    return false;
}

void Opl3::StepClocks() {
    // The pulse lasts for one native sample and acts as a key on every slot during it.
    csm_pulse = 0;
    // Timer 1 counts every 4th sample, timer 2 every 16th. On the YM3812 a reload of 250 overflows
    // at the sixth count. Masking holds back the flag, not the counting.
    if (t1_running && (sample_counter & 3) == 3) {
        if (t1_count == 255) {
            t1_count = t1_reload;
            if (!t1_masked) t1_flag = 1;
            if (csm) {
                csm_pulse = 1;
                // Idle slots would miss the pulse, so all are made active for the coming sample;
                // unkeyed ones drop out again once released to the bottom.
                active = kAllSlots;
            }
        } else {
            ++t1_count;
        }
    }
    if (t2_running && (sample_counter & 15) == 15) {
        if (t2_count == 255) {
            t2_count = t2_reload;
            if (!t2_masked) t2_flag = 1;
        } else {
            ++t2_count;
        }
    }
    if ((sample_counter & 63) == 63) trem_pos = static_cast<uint8_t>((trem_pos + 1) % 210);
    // A triangle over 210 positions: the peak of 105 becomes 6 at shift 4 and 26 at shift 2.
    trem_value = static_cast<uint8_t>((trem_pos < 105 ? trem_pos : 210 - trem_pos) >> trem_shift);
    if ((sample_counter & 1023) == 1023) vib_pos = (vib_pos + 1) & 7;
    ++sample_counter;
    if (env_state) {
        // One more than the position of the timer's lowest set bit, or 0 when that is beyond 13.
        // Timer 0 is tested apart, as __builtin_ctzll is undefined for 0.
        env_add =
            env_timer ? static_cast<uint8_t>(__builtin_ctzll(env_timer) < 13 ? __builtin_ctzll(env_timer) + 1 : 0) : 0;
        env_timer_low = static_cast<uint8_t>(env_timer & 3);
    }
    if (chip_type == kYmf262) {
        // After the 36-bit timer wraps, the carry makes it count in the next sample too, outside
        // its usual every-second-sample pace.
        if (env_carry || env_state) {
            if (env_timer >= 0xFFFFFFFFFull) {
                env_timer = 0;
                env_carry = 1;
            } else {
                ++env_timer;
                env_carry = 0;
            }
        }
    } else if (env_state) {
        uint64_t t = env_timer + 1 + env_carry;
        if (t > 0x3FFFF) {
            env_timer = t & 0x3FFFF;
            env_carry = 1;
        } else {
            env_timer = t;
            env_carry = 0;
        }
    }
    env_state ^= 1;
}

// Leaves exactly what count calls of StepClocks would, or returns false with nothing changed. It
// declines whenever a timer runs, a carry is pending or the envelope timer would reach its limit,
// since those need single steps.
bool Opl3::StepClocksInBulk(uint64_t count) {
    const uint64_t limit = chip_type == kYmf262 ? 0xFFFFFFFFFull : 0x3FFFFull;
    if (t1_running || t2_running || env_carry || count == 0 || env_timer + count >= limit) return false;
    // The counter's period (65,536) is a multiple of the tremolo and vibrato
    // step periods, so counting their steps across its wrap is plain.
    const uint64_t from = sample_counter, to = from + count;
    // Counts the multiples of 64 that are passed: from 60 to 70 there is one, at 64.
    const uint64_t trem_steps = to / 64 - from / 64;
    const uint64_t vib_steps = to / 1024 - from / 1024;
    csm_pulse = 0;
    if (trem_steps) trem_pos = static_cast<uint8_t>((trem_pos + trem_steps) % 210);
    trem_value = static_cast<uint8_t>((trem_pos < 105 ? trem_pos : 210 - trem_pos) >> trem_shift);
    vib_pos = static_cast<uint8_t>((vib_pos + vib_steps) & 7);
    sample_counter = static_cast<uint16_t>(to);
    // The envelope timer moves on every other step, those with env_state set,
    // and those steps latch the timer as it was before moving.
    const uint64_t env_steps = env_state ? (count + 1) / 2 : count / 2;
    if (env_steps) {
        // The timer value that the last step latched: starting at 10, three steps latch 10, 11 and
        // 12 and leave the timer at 13.
        const uint64_t last = env_timer + env_steps - 1;
        env_add = last ? static_cast<uint8_t>(__builtin_ctzll(last) < 13 ? __builtin_ctzll(last) + 1 : 0) : 0;
        env_timer_low = static_cast<uint8_t>(last & 3);
        env_timer += env_steps;
    }
    env_state ^= static_cast<uint8_t>(count & 1);
    return true;
}

int32_t Opl3::StereoMix(bool right) const {
    // A slot that ran neither in this native sample nor in the one before
    // holds 0 in the output table, so a channel tapping only such slots adds
    // nothing.
    const uint64_t recent = processed | processed_before;
    // The sum is not limited here, as NativeSample clamps it. Each channel's own output is cut to
    // 16 bits by the mask first.
    int32_t sum = 0;
    for (int c = 0; c < 18; ++c) {
        const OplChannel& ch = channels[c];
        if (!(ch.tap_slots & recent)) continue;
        uint16_t mask = channel_mutes[c] & (right ? ch.mask_r : ch.mask_l);
        if (!mask) continue;
        sum += static_cast<int16_t>(mask & static_cast<uint16_t>(ChannelOutput(c)));
    }
    return sum;
}

int32_t Opl3::MonoMix() const {
    int32_t sum = 0;
    const bool rh = (rhythm & 0x20) != 0;
    const int last = rh ? 5 : 8;
    for (int c = 0; c <= last; ++c) {
        // This mix has no left and right masks, so any mute value other than 0xFFFF silences the
        // channel whole.
        if (channel_mutes[c] != 0xFFFF) continue;
        const OplChannel& ch = channels[c];
        const OplSlot& a = slots[ch.op[0]];
        const OplSlot& b = slots[ch.op[1]];
        if (!b.env_off) sum += table[ch.op[1]];
        if (ch.connection && !a.env_off) sum += table[ch.op[0]];
    }
    if (rh) {
        // Rhythm slots count double. Slot 12 is left out, as it can only modulate slot 15 in this
        // mode.
        for (int s = 13; s <= 17; ++s) {
            if (!slots[s].env_off && channel_mutes[slots[s].channel] == 0xFFFF) sum += 2 * table[s];
        }
    }
    return sum;
}

// ---------------------------------------------------------------- registers

uint8_t Opl3::ReadStatus(uint16_t port) const {
    if (port & 1) return 0xFF;
    // Either flag also raises bit 7. With only timer 1 flagged the YMF262 returns 0xC0 and the
    // YM3812 0xC6, whose bits 1 and 2 are set at all times.
    uint8_t b = static_cast<uint8_t>(t1_flag << 6 | t2_flag << 5);
    if (chip_type == kYmf262) return b ? (b | 0x80) : 0;
    return b ? (b | 0x86) : 0x06;
}

void Opl3::UpdateKsl(int s) {
    OplSlot& o = slots[s];
    const OplChannel& c = channels[o.channel];
    // Attenuation grows with pitch and is 0 until the sum passes 256. Block 7 with the highest
    // F-number gives 224 + 256 - 256 = 224, which fits the byte.
    int k = c.block * 32 + kKslTable[c.fnum >> 6] * 4;
    o.ksl_att = static_cast<uint8_t>(k >= 256 ? k - 256 : 0);
}

void Opl3::WriteRegister(uint16_t reg, uint8_t v) {
    // Any write may start sound, so the chip leaves the quiet path and gets its four checks anew.
    quiet = 0;
    quiet_probes = 0;
    reg &= 0x1FF;
    regs[reg] = v;
    const uint32_t r = reg & 0xFF;
    const uint32_t bank = reg >> 8;
    const bool opl3 = chip_type == kYmf262;
    if ((r >= 0x20 && r <= 0x9F) || r >= 0xE0) {
        int s = kSlotOfReg[r & 0x1F];
        // An address without a slot has no effect beyond the stored register byte. Bank 1 adds 18:
        // register 0x143 is slot 3 + 18 = 21.
        if (s < 0) return;
        s += 18 * static_cast<int>(bank);
        OplSlot& o = slots[s];
        switch (r & 0xE0) {
            case 0x20:
                o.tremolo = v >> 7 & 1;
                o.vibrato = v >> 6 & 1;
                o.sustain = v >> 5 & 1;
                o.ksr = v >> 4 & 1;
                o.mult = v & 0xF;
                break;
            case 0x40:
                o.ksl = v >> 6;
                o.tl = v & 0x3F;
                UpdateKsl(s);
                break;
            case 0x60:
                o.ar = v >> 4;
                o.dr = v & 0xF;
                break;
            case 0x80:
                o.sl = v >> 4;
                // Sustain field 15 means the bottom: 31 matches levels from 496 up in
                // EnvelopeStep.
                if (o.sl == 15) o.sl = 31;
                o.rr = v & 0xF;
                break;
            default:
                if (opl3)
                    o.wave = opl3_mode ? (v & 7) : (v & 3);
                else if (wse)
                    o.wave = v & 3;
                break;
        }
        return;
    }
    // Tested before the channel range below, which also covers this address and would drop it.
    if (r == 0xBD && bank == 0) {
        trem_shift = (v & 0x80) ? 2 : 4;
        vib_shift = (v & 0x40) ? 0 : 1;
        RhythmWrite(v);
        return;
    }
    if (r >= 0xA0 && r <= 0xCF) {
        const uint32_t n = r & 0xF;
        const uint32_t kind = r & 0xF0;
        if (opl3) {
            if (n > 8) return;
            int c = static_cast<int>(n + 9 * bank);
            if (kind == 0xA0) {
                FrequencyLow(c, v);
            } else if (kind == 0xB0) {
                FrequencyHigh(c, v);
                KeyChannel(c, (v & 0x20) != 0);
            } else {
                FeedbackConnection(c, v);
            }
        } else if (kind == 0xC0) {
            if (kFbAlias[n] >= 0) FeedbackConnection(kFbAlias[n], v);
        } else {
            int j = kFreqAlias[n];
            if (j < 0) return;
            if (kind == 0xA0) {
                // Only the last write to a register between two native samples takes effect, as a
                // later one replaces the latch.
                pending_low |= static_cast<uint16_t>(1u << j);
                latch_low[j] = v;
            } else {
                pending_high |= static_cast<uint16_t>(1u << j);
                latch_high[j] = v;
            }
        }
        return;
    }
    if (r >= 0x20) return;
    if (bank == 0) {
        switch (r) {
            case 0x01: wse = v >> 5 & 1; break;
            case 0x02: t1_reload = v; break;
            case 0x03: t2_reload = v; break;
            case 0x04: TimerControl(v); break;
            case 0x08:
                // Takes effect on a channel's key scaling with its next frequency write, because
                // only KeyScaleUpdate reads it.
                note_select = v >> 6 & 1;
                csm = opl3 ? 0 : v >> 7 & 1;
                break;
            default: break;
        }
    } else if (r == 0x04) {
        FourOpSelect(v);
    } else if (r == 0x05) {
        // Only the mode bit changes here. Routing, output masks and waveforms keep their settings
        // until their own registers are written.
        opl3_mode = v & 1;
    }
}

void Opl3::TimerControl(uint8_t v) {
    // With bit 7 set the write clears both flags and its other bits are ignored, so the timers run
    // on undisturbed.
    if (v & 0x80) {
        t1_flag = t2_flag = 0;
        return;
    }
    const bool opl3 = chip_type == kYmf262;
    // Mask (clearing the flag) and start of one timer; a running timer is not
    // restarted. The OPL3 starts one count further on, and at reload 255 it
    // flags at once.
    auto control = [opl3](bool mask, bool start, uint8_t reload, uint8_t& count, uint8_t& running, uint8_t& masked,
                          uint8_t& flag) {
        masked = mask;
        if (mask) flag = 0;
        if (!running && start) {
            if (!opl3) {
                count = reload;
            } else if (reload == 255) {
                count = 255;
                if (!mask) flag = 1;
            } else {
                count = static_cast<uint8_t>(reload + 1);
            }
        }
        running = start;
    };
    control(v >> 6 & 1, v & 1, t1_reload, t1_count, t1_running, t1_masked, t1_flag);
    control(v >> 5 & 1, v >> 1 & 1, t2_reload, t2_count, t2_running, t2_masked, t2_flag);
}

void Opl3::FrequencyLow(int c, uint8_t v) {
    OplChannel& ch = channels[c];
    // Type 2 is the second channel of a four-operator voice. Its frequency comes from the type 1
    // channel, so its own writes are dropped.
    if (opl3_mode && ch.type == 2) return;
    ch.fnum = static_cast<uint16_t>((ch.fnum & 0x300) | v);
    KeyScaleUpdate(c);
}

void Opl3::FrequencyHigh(int c, uint8_t v) {
    OplChannel& ch = channels[c];
    if (opl3_mode && ch.type == 2) return;
    ch.fnum = static_cast<uint16_t>((ch.fnum & 0xFF) | (v & 3) << 8);
    ch.block = (v >> 2) & 7;
    // The block has to be copied before KeyScaleUpdate, which recomputes the partner's attenuation
    // from the partner's own block.
    if (opl3_mode && ch.type == 1) channels[ch.pair].block = ch.block;
    KeyScaleUpdate(c);
}

void Opl3::KeyScaleUpdate(int c) {
    OplChannel& ch = channels[c];
    // Four bits: the block and one F-number bit, bit 9 or, with note_select, bit 8. Block 5 with
    // F-number 0x200 gives 11.
    ch.ksv = static_cast<uint8_t>(ch.block << 1 | ((ch.fnum >> (9 - note_select)) & 1));
    UpdateKsl(ch.op[0]);
    UpdateKsl(ch.op[1]);
    if (opl3_mode && ch.type == 1) {
        OplChannel& p = channels[ch.pair];
        p.fnum = ch.fnum;
        p.ksv = ch.ksv;
        UpdateKsl(p.op[0]);
        UpdateKsl(p.op[1]);
    }
}

// Bit 0 of key belongs to the channel and bit 1 to the rhythm register, so releasing one does not
// end a note the other still holds. Key-off leaves the slot active, because its release must still
// sound; ProcessSlot retires it.
void Opl3::KeyChannel(int c, bool on) {
    OplChannel& ch = channels[c];
    auto key = [this, on](int s) {
        if (on) {
            slots[s].key |= 1;
            active |= 1ull << s;
        } else {
            slots[s].key &= static_cast<uint8_t>(~1);
        }
    };
    if (opl3_mode) {
        if (ch.type == 2) return;
        if (ch.type == 1) {
            key(channels[ch.pair].op[0]);
            key(channels[ch.pair].op[1]);
        }
    }
    key(ch.op[0]);
    key(ch.op[1]);
}

void Opl3::FeedbackConnection(int c, uint8_t v) {
    OplChannel& ch = channels[c];
    ch.feedback = (v >> 1) & 7;
    ch.connection = v & 1;
    AlgorithmUpdate(c);
    if (chip_type == kYmf262) {
        // Outside the OPL3 mode both sides are on whatever the register says. A four-operator
        // voice is tapped through its type 2 channel, so that channel's masks place it.
        ch.mask_l = (!opl3_mode || (v & 0x10)) ? 0xFFFF : 0;
        ch.mask_r = (!opl3_mode || (v & 0x20)) ? 0xFFFF : 0;
    }
}

void Opl3::AlgorithmUpdate(int c) {
    OplChannel& ch = channels[c];
    ch.algorithm = ch.connection;
    if (opl3_mode) {
        OplChannel& p = channels[ch.pair];
        if (ch.type == 1) {
            // The type 2 channel carries the routing of all four operators, 4 plus both connection
            // bits, and 8 marks the other as having none of its own. Leader connection 1 and
            // follower 0 give 6.
            p.algorithm = static_cast<uint8_t>(4 | ch.connection << 1 | p.connection);
            ch.algorithm = 8;
            SetUp(ch.pair);
            return;
        }
        if (ch.type == 2) {
            ch.algorithm = static_cast<uint8_t>(4 | p.connection << 1 | ch.connection);
            p.algorithm = 8;
        }
    }
    SetUp(c);
}

// Must follow any change of taps, or StereoMix would skip a channel that sounds. Unused taps,
// being 72, set no bit.
void Opl3::UpdateTapSlots(int c) {
    OplChannel& ch = channels[c];
    ch.tap_slots = 0;
    for (uint8_t t : ch.taps)
        if (t < 36) ch.tap_slots |= 1ull << t;
}

void Opl3::SetUp(int c) {
    SetUpRouting(c);
    UpdateTapSlots(c);
    // Routing a four-operator voice also clears the partner's taps, so both masks are rebuilt.
    UpdateTapSlots(channels[c].pair);
}

void Opl3::SetUpRouting(int c) {
    OplChannel& ch = channels[c];
    OplSlot& a = slots[ch.op[0]];
    OplSlot& b = slots[ch.op[1]];
    const uint8_t A = ch.op[0], B = ch.op[1];
    if (ch.type == 3) {
        if (c == 6) {
            a.mod_src = static_cast<uint8_t>(36 + A);
            b.mod_src = (ch.algorithm & 1) ? kNone : A;
            // Two taps on the same slot double its level, matching the factor 2 in MonoMix.
            // Channels 7 and 8 below treat both their slots as separate, unmodulated voices.
            ch.taps[0] = ch.taps[1] = B;
            ch.taps[2] = ch.taps[3] = kNone;
        } else {
            a.mod_src = b.mod_src = kNone;
            ch.taps[0] = ch.taps[1] = A;
            ch.taps[2] = ch.taps[3] = B;
        }
        return;
    }
    const uint8_t alg = ch.algorithm;
    // The partner with bit 2 set wires these slots; touching them here would undo it.
    if (alg == 8) return;
    for (auto& t : ch.taps) t = kNone;
    if (alg & 4) {
        OplChannel& p = channels[ch.pair];
        const uint8_t PA = p.op[0], PB = p.op[1];
        for (auto& t : p.taps) t = kNone;
        slots[PA].mod_src = static_cast<uint8_t>(36 + PA);
        // PA, PB, A and B are the operators in order. Case 0 is one chain of four, 1 is two chains
        // of two, 2 is PA beside a chain of three, and 3 is PA and B beside the chain PB to A. The
        // end of each chain is tapped.
        switch (alg & 3) {
            case 0:
                slots[PB].mod_src = PA;
                a.mod_src = PB;
                b.mod_src = A;
                ch.taps[0] = B;
                break;
            case 1:
                slots[PB].mod_src = PA;
                a.mod_src = kNone;
                b.mod_src = A;
                ch.taps[0] = PB;
                ch.taps[1] = B;
                break;
            case 2:
                slots[PB].mod_src = kNone;
                a.mod_src = PB;
                b.mod_src = A;
                ch.taps[0] = PA;
                ch.taps[1] = B;
                break;
            default:
                slots[PB].mod_src = kNone;
                a.mod_src = PB;
                b.mod_src = kNone;
                ch.taps[0] = PA;
                ch.taps[1] = A;
                ch.taps[2] = B;
                break;
        }
        return;
    }
    a.mod_src = static_cast<uint8_t>(36 + A);
    // Connection 1 sounds both operators side by side; 0 lets the first modulate the second, and
    // only the second is heard.
    if (alg & 1) {
        b.mod_src = kNone;
        ch.taps[0] = A;
        ch.taps[1] = B;
    } else {
        b.mod_src = A;
        ch.taps[0] = B;
    }
}

void Opl3::FourOpSelect(uint8_t v) {
    for (int i = 0; i < 6; ++i) {
        // Bits 0 to 2 are channels 0 to 2 and bits 3 to 5 channels 9 to 11: bit 4 joins channels
        // 10 and 13.
        int c = i < 3 ? i : i + 6;
        if (v >> i & 1) {
            channels[c].type = 1;
            channels[c + 3].type = 2;
            AlgorithmUpdate(c);
        } else {
            // Both channels must be typed 0 before either is routed, since AlgorithmUpdate looks
            // at the type and would otherwise build a four-operator voice.
            channels[c].type = 0;
            channels[c + 3].type = 0;
            AlgorithmUpdate(c);
            AlgorithmUpdate(c + 3);
        }
    }
}

void Opl3::RhythmWrite(uint8_t v) {
    rhythm = v & 0x3F;
    if (!(rhythm & 0x20)) {
        for (int c = 6; c <= 8; ++c) {
            // Types go back to 0 before the routing is redone, as type 3 alone selects the rhythm
            // wiring. Only the rhythm key bit is cleared, so a channel key stays down.
            channels[c].type = 0;
            AlgorithmUpdate(c);
            slots[channels[c].op[0]].key &= static_cast<uint8_t>(~2);
            slots[channels[c].op[1]].key &= static_cast<uint8_t>(~2);
        }
        return;
    }
    for (int c = 6; c <= 8; ++c) {
        channels[c].type = 3;
        channels[c].algorithm = channels[c].connection;
        SetUp(c);
    }
    auto rkey = [this](int s, bool on) {
        if (on) {
            slots[s].key |= 2;
            active |= 1ull << s;
        } else {
            slots[s].key &= static_cast<uint8_t>(~2);
        }
    };
    rkey(13, v & 0x01);
    rkey(17, v & 0x02);
    rkey(14, v & 0x04);
    rkey(16, v & 0x08);
    // Bit 4 keys slots 12 and 15 together because they form one voice, the first modulating the
    // second; the other four bits key one slot each.
    rkey(12, v & 0x10);
    rkey(15, v & 0x10);
}

// ---------------------------------------------------------------- state

void Opl3::SerializeState(StateStream& s) {
    for (auto& o : slots) {
        s.Value(o.phase_acc);
        s.Value(o.phase_out);
        s.Value(o.env_level);
        s.Value(o.env_out);
        s.Value(o.prev_out);
        for (uint8_t* b : {&o.stage, &o.ksl_att, &o.key, &o.phase_reset, &o.env_off, &o.mod_src, &o.channel, &o.tremolo,
                           &o.vibrato, &o.sustain, &o.ksr, &o.mult, &o.ksl, &o.tl, &o.ar, &o.dr, &o.sl, &o.rr, &o.wave})
            s.Value(*b);
    }
    for (auto& c : channels) {
        s.Value(c.fnum);
        s.Value(c.mask_l);
        s.Value(c.mask_r);
        for (uint8_t* b :
             {&c.block, &c.ksv, &c.feedback, &c.connection, &c.algorithm, &c.type, &c.pair, &c.op[0], &c.op[1]})
            s.Value(*b);
        s.Array(c.taps, 4);
    }
    s.Array(table, 73);
    s.Array(regs, 512);
    s.Value(address);
    for (uint8_t* b : {&opl3_mode, &note_select, &rhythm, &wse, &csm, &csm_pulse}) s.Value(*b);
    s.Value(sample_counter);
    for (uint8_t* b : {&t1_count, &t2_count, &t1_reload, &t2_reload, &t1_running, &t2_running, &t1_masked, &t2_masked,
                       &t1_flag, &t2_flag})
        s.Value(*b);
    s.Value(env_timer);
    for (uint8_t* b :
         {&env_carry, &env_state, &env_add, &env_timer_low, &vib_pos, &vib_shift, &trem_value, &trem_pos, &trem_shift})
        s.Value(*b);
    s.Value(noise);
    s.Value(hh_bits);
    s.Value(tc_bits);
    s.Value(pending_low);
    s.Value(pending_high);
    s.Array(latch_low, 12);
    s.Array(latch_high, 12);
    s.Value(active);
    s.Value(phase);
    s.Value(pending_ticks);
    s.Value(held_mix);
    s.Value(current_left);
    s.Value(current_right);
    s.Value(previous_left);
    s.Value(previous_right);
}

// Brings loaded values back into the ranges the rendering code takes for granted, mainly those
// used as array indexes or shift counts, then rebuilds what was not saved.
void Opl3::AfterLoad() {
    settled_ticks = 0;
    quiet = 0;
    quiet_probes = 0;
    for (auto& o : slots) {
        if (o.mod_src > kNone) o.mod_src = kNone;
        o.env_level &= 0x1FF;
        o.stage &= 3;
        o.mult &= 0xF;
        o.ksl &= 3;
        o.wave &= 7;
        o.channel %= 18;
        // The fields a register write would have bounded.
        o.tl &= 0x3F;
        o.ar &= 0xF;
        o.dr &= 0xF;
        o.rr &= 0xF;
        if (o.sl > 31) o.sl = 31;
    }
    for (auto& c : channels) {
        c.fnum &= 0x3FF;
        c.block &= 7;
        c.feedback &= 7;
        c.pair %= 18;
        c.op[0] %= 36;
        c.op[1] %= 36;
        for (auto& t : c.taps)
            if (t > kNone) t = kNone;
        c.type &= 3;
    }
    address &= 0x1FF;
    // Advance subtracts phase from the ticks per sample, so a phase beyond that would wrap round.
    phase %= 576;
    env_timer_low &= 3;
    vib_pos &= 7;
    vib_shift &= 1;
    // Every unmodulated slot reads this entry, so a stray value would shift the phase of them all.
    table[72] = 0;
    trem_pos %= 210;
    // NoiseJumps has 23 columns; a higher bit would index past them.
    noise &= 0x7FFFFF;
    pending_low &= 0xFFF;
    pending_high &= 0xFFF;
    active &= kAllSlots;
    if (trem_shift < 2) trem_shift = 2;
    if (trem_shift > 4) trem_shift = 4;
    for (int c = 0; c < 18; ++c) UpdateTapSlots(c);
    // The loaded table may hold output for any slot, so all count as just run and the next mix
    // skips none that is tapped.
    processed = processed_before = (1ull << 36) - 1;
}
