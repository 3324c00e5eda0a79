#pragma once
// Turning machine time into 44,100 Hz output samples, and storing one output
// sample into the frame's six source buffers. The sound system advances its
// devices through AdvanceSoundClock before every sound port access, in every
// sound event and at each frame end, so every device has run exactly to the
// instant a sample is taken.

#include <cstdint>

#include "base/log.h"

constexpr uint64_t kAudioSampleRate = 44100;
constexpr uint64_t kAudioMachineClock = 28636360;
constexpr int kAudioSourceCount = 6;      // fm, pcm, cdda, buzzer, gus, midi
constexpr int kAudioSourceValues = 8192;  // 16-bit values per source per frame (4096 stereo samples)
constexpr uint64_t kAudioMaxPass = 0x10000000;

enum AudioSource : int { kSourceFm = 0, kSourcePcm, kSourceCdda, kSourceBuzzer, kSourceGus, kSourceMidi };

struct SoundSampleClock {
    uint64_t rendered_time = 0;  // machine time up to which sound has been rendered
    uint64_t sample_phase = 0;   // +44,100 per tick; one sample per 28,636,360
};

// Renders up to machine time t. The sink provides
//   void AdvanceDevices(uint32_t ticks);  // no sample produced
//   void ProduceSample();                 // one output sample at this instant
template <typename Sink>
inline void AdvanceSoundClock(SoundSampleClock& c, uint64_t t, Sink& sink) {
    while (c.rendered_time < t) {
        uint64_t d = t - c.rendered_time;
        if (d > kAudioMaxPass) d = kAudioMaxPass;
        if (c.sample_phase + d * kAudioSampleRate < kAudioMachineClock) {
            sink.AdvanceDevices(static_cast<uint32_t>(d));
            c.rendered_time += d;
            c.sample_phase += d * kAudioSampleRate;
            continue;
        }
        while (d > 0) {
            uint64_t g = (kAudioMachineClock + kAudioSampleRate - 1 - c.sample_phase) / kAudioSampleRate;
            uint64_t h = (g != 0 && g < d) ? g : d;
            sink.AdvanceDevices(static_cast<uint32_t>(h));
            c.rendered_time += h;
            c.sample_phase += h * kAudioSampleRate;
            d -= h;
            while (c.sample_phase >= kAudioMachineClock) {
                c.sample_phase -= kAudioMachineClock;
                sink.ProduceSample();
            }
        }
    }
}

inline int16_t ClampSample16(int64_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// One output sample's source values before gain.
struct AudioSampleValues {
    int32_t fm[2] = {0, 0};
    int32_t pcm_filter[2] = {0, 0};  // filtered Sound Blaster output
    int32_t cd[2] = {0, 0};          // CD pair L, R
    int32_t speaker_level = 0;       // 0..8192
    int32_t gus[2] = {0, 0};
};

struct AudioGains {
    int32_t fm[2] = {32768, 32768};  // 1/32768 units
    int32_t pcm[2] = {32768, 32768};
    int32_t cd_matrix[4] = {32768, 0, 0, 32768};  // LL, LR, RL, RR
};

// The frame's source buffers: six blocks of 8192 values, interleaved L/R.
struct AudioSourceBuffers {
    int16_t values[kAudioSourceCount * kAudioSourceValues] = {};
    int32_t buffer_count = 0;  // values written so far into each block
    uint8_t overflow_logged = 0;
    // Every value from this index on in the five sample blocks (all but the
    // MIDI one) is 0, so a silent sample there need not be stored again.
    int32_t zero_from = 0;
    // No sample of this frame had a value other than 0.
    uint8_t frame_silent = 1;

    int16_t* Block(int source) { return values + source * kAudioSourceValues; }

    // Stores one sample; a frame that already holds 4096 drops it and logs once.
    // Returns false when dropped.
    bool Store(const AudioSampleValues& v, const AudioGains& g) {
        if (buffer_count + 1 >= kAudioSourceValues) {
            if (!overflow_logged) {
                Log::Print("ERROR [%s:%d] Audio buffer overflow", __FILE__, __LINE__);
                overflow_logged = 1;
            }
            return false;
        }
        int i = buffer_count;
        if (zero_from < i + 2) zero_from = i + 2;
        frame_silent = 0;
        for (int ch = 0; ch < 2; ++ch) {
            Block(kSourceFm)[i + ch] = ClampSample16(static_cast<int32_t>(v.fm[ch] * g.fm[ch]) >> 15);
            // The filtered Sound Blaster value can overshoot after gain; clamped
            // like the other sources so it cannot wrap around to the other sign.
            Block(kSourcePcm)[i + ch] = ClampSample16((static_cast<int64_t>(v.pcm_filter[ch]) * g.pcm[ch]) >> 15);
            Block(kSourceGus)[i + ch] = ClampSample16(v.gus[ch]);
            Block(kSourceBuzzer)[i + ch] = ClampSample16(v.speaker_level);
        }
        int64_t l = v.cd[0], r = v.cd[1];
        Block(kSourceCdda)[i] = ClampSample16((g.cd_matrix[0] * l + g.cd_matrix[1] * r) >> 15);
        Block(kSourceCdda)[i + 1] = ClampSample16((g.cd_matrix[2] * l + g.cd_matrix[3] * r) >> 15);
        buffer_count += 2;
        return true;
    }

    // What Store leaves for a sample whose inputs are all 0.
    bool StoreSilence() {
        if (buffer_count + 1 >= kAudioSourceValues) return Store(AudioSampleValues(), AudioGains());
        if (buffer_count >= zero_from) {
            buffer_count += 2;
            return true;
        }
        for (int source : {kSourceFm, kSourcePcm, kSourceCdda, kSourceBuzzer, kSourceGus}) {
            Block(source)[buffer_count] = 0;
            Block(source)[buffer_count + 1] = 0;
        }
        buffer_count += 2;
        return true;
    }

    // After the blocks were written other than through Store.
    void ValuesWritten() {
        zero_from = kAudioSourceValues;
        frame_silent = 0;
    }

    // Frame end: the mixer has taken the values.
    void ResetFrame() {
        buffer_count = 0;
        overflow_logged = 0;
        frame_silent = 1;
    }
};
