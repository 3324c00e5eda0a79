#pragma once
// The host audio output: one SDL audio stream fed with each frame's
// 44,100 Hz stereo samples. Without an open stream every call is a no-op.
//
// The stream stays paused until it holds enough sound, then the amount
// queued is kept steady by waiting for room (sync), by nudging the stream's
// frequency ratio (dynamic rate), or by dropping a frame that does not fit
// and cross-fading its start into the next one.

#include <cstdint>

constexpr int kSoundQueueRate = 44100;
constexpr int kSoundQueueUnitBytes = 3200;
constexpr int kSoundQueueBytesPerSecond = 176400;
constexpr int kSoundQueueTailValues = 256;

struct SoundQueueState {
    bool open = false;
    bool playing = false;    // the device has been resumed
    int32_t queue_size = 0;  // bytes: BufferCount x 3,200
    int32_t channels = 2;
    float ratio = 1.0f;           // the frequency ratio the stream took last
    float device_latency = 0.0f;  // seconds, 0 when the device does not tell
    int32_t sync_waits = 0;
    // The start of a frame dropped because the queue was full.
    bool tail_pending = false;
    int32_t tail_count = 0;
    int16_t tail[kSoundQueueTailValues] = {};
    // The last attempt to open the host's audio output failed: the program
    // runs silent, the Audio menu says so and the user was told once.
    bool no_device = false;
    bool no_device_told = false;
    char device_error[256] = {};
};

extern SoundQueueState sound_queue;

void sound_queue_init();
void sound_queue_destroy();
// Opens the stream when host sound is allowed; closes a stream first.
bool sound_queue_open();
void sound_queue_close();
bool sound_queue_is_open();
// True when host sound is wanted but no audio output could be opened.
bool sound_queue_no_device();
// `count` 16-bit values, both channels counted.
void sound_queue_write(const int16_t* samples, int count, bool sync, bool dynamic_rate, float rate_scale,
                       bool keep_tail);
// Bytes queued and not yet played; 0 without a stream.
int sound_queue_queued_bytes();
// Empties an open stream and makes it wait for a new fill; opens one when
// none is open (and host sound is allowed).
void emu_restart_audio();

// The frequency ratio that steers `queued` bytes toward the target level
// for a frame of `frame_bytes`: within 0.5 % of `scale`.
float sound_queue_steer_ratio(int queue_size, int queued, int frame_bytes, float scale);
// Cross-fades `kept` (held values) into the start of `fresh` (n values),
// writing the result over `kept`; returns how many values were blended.
int sound_queue_blend(int16_t* kept, int kept_count, const int16_t* fresh, int n, int channels);
