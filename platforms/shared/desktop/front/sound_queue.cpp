/*
 * Feeds 16-bit stereo samples to one SDL audio stream and controls how much sound waits in it.
 * sound_queue_init must run first: it prepares SDL's audio subsystem and sets the flag that
 * sound_queue_open requires. Opening creates a paused stream. sound_queue_write then measures the
 * queue, waits, steers or drops, blends in a held tail and resumes the device once enough is
 * queued. These functions share `stream` and the sound_queue state, with no lock around either.
 * Without KORVANE_HAVE_SDL3, opening fails and writing does nothing.
 */
#include "front/sound_queue.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

#include "front/config.h"
#include "front/emu.h"
#include "front/notify.h"
#include "base/log.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

SoundQueueState sound_queue;

namespace {

constexpr const char* kSource = "platforms/shared/desktop/front/sound_queue";

#ifdef KORVANE_HAVE_SDL3
SDL_AudioStream* stream = nullptr;

// Clears the error after logging it, so a later call does not report it again as its own.
void LogSdlError(const char* call, int line) {
    const char* error = SDL_GetError();
    if (error && error[0]) {
        Log::Print("SDL Error: %s (%s:%d) - %s", call, kSource, line, error);
        SDL_ClearError();
    }
}

bool Put(const int16_t* values, int count) {
    // Nothing to queue counts as success: a frame that was blended whole leaves zero values for
    // the second Put.
    if (count <= 0) return true;
    if (SDL_PutAudioStreamData(stream, values, count * 2)) return true;
    Log::Print("Sound Queue: Unable to queue audio: %s", SDL_GetError());
    return false;
}
#endif

bool initialised = false;

#ifdef KORVANE_HAVE_SDL3
// Every retry (a media load, unmuting) fails the same way while the host has
// no output: the log and the user hear of it once.
void NoDevice(const char* error) {
    SoundQueueState& q = sound_queue;
    // The log gets one line per outage, because a successful open clears no_device. The
    // notification comes once until sound_queue_init resets the state.
    if (!q.no_device) {
        std::snprintf(q.device_error, sizeof q.device_error, "%s", error && error[0] ? error : "no device");
        Log::Print("Sound Queue: no audio output (%s); running without sound", q.device_error);
    }
    SDL_ClearError();
    q.no_device = true;
    if (q.no_device_told) return;
    q.no_device_told = true;
    gui_notify(kNotifyWarning, "\xee\x81\x8f", "No audio device", "The machine runs without sound.", "audio_device",
               kExpiryLong);
}
#endif

// Bytes the queue may hold: a count of 3 gives 9,600, and a count of 9 is clamped to 5 and gives
// 16,000.
int QueueSizeBytes() {
    // A hand-edited count outside 2..5 takes the nearest one the Audio menu offers.
    return std::clamp<int32_t>(config_audio.BufferCount, 2, 5) * kSoundQueueUnitBytes;
}

void DropTail() {
    sound_queue.tail_pending = false;
    sound_queue.tail_count = 0;
}

}  // namespace

// Aims one frame below full, but no lower than half. With a 9,600-byte queue and 2,940-byte frames
// the target is 6,660; 3,330 bytes queued is an error of 0.5 and a ratio of 0.9975, so the stream
// plays slower and the queue refills.
float sound_queue_steer_ratio(int queue_size, int queued, int frame_bytes, float scale) {
    int target = queue_size - frame_bytes;
    if (target < queue_size / 2) target = queue_size / 2;
    if (target <= 0) return scale;
    float error = (float)(target - queued) / (float)target;
    // Only this side needs a clamp: `queued` is not negative, so the error cannot exceed 1.
    if (error < -1.0f) error = -1.0f;
    return (1.0f - error * 0.005f) * scale;
}

int sound_queue_blend(int16_t* kept, int kept_count, const int16_t* fresh, int n, int channels) {
    if (channels <= 0) return 0;
    int m = (n < kept_count ? n : kept_count) / channels;
    for (int i = 0; i < m; ++i) {
        // The weights of `fresh` rise in equal steps that leave out both ends: for m = 3 they are
        // 1/4, 1/2 and 3/4. The two weights add up to 32,768, so the mix stays within 16 bits.
        int32_t w = (i * 32768 + 32768) / (m + 1);
        for (int c = 0; c < channels; ++c) {
            int k = i * channels + c;
            kept[k] = (int16_t)(((int32_t)kept[k] * (32768 - w) + (int32_t)fresh[k] * w) >> 15);
        }
    }
    return m * channels;
}

void sound_queue_init() {
    sound_queue = SoundQueueState();
#ifdef KORVANE_HAVE_SDL3
    stream = nullptr;
    // Default priority lets a value set in the environment win over this one.
    SDL_SetHintWithPriority(SDL_HINT_AUDIO_DEVICE_SAMPLE_FRAMES, "512", SDL_HINT_DEFAULT);
    if (!(SDL_WasInit(SDL_INIT_AUDIO) & SDL_INIT_AUDIO)) {
        for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i)
            Log::Print("Sound Queue: Driver [%s]", SDL_GetAudioDriver(i));
        // Linux under Windows (WSL) plays through its PulseAudio bridge.
        if (std::strcmp(SDL_GetPlatform(), "Linux") == 0) {
            if (FILE* f = std::fopen("/proc/sys/fs/binfmt_misc/WSLInterop", "r")) {
                std::fclose(f);
                // The driver hint has to be in place before SDL_InitSubSystem picks a driver.
                SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "pulseaudio");
            }
        }
        if (!SDL_InitSubSystem(SDL_INIT_AUDIO)) {
            // Nothing to list; the first open reports the missing output.
            LogSdlError("SDL_InitSubSystem(SDL_INIT_AUDIO)", __LINE__);
        } else {
            const char* driver = SDL_GetCurrentAudioDriver();
            Log::Print("Sound Queue: [%s] driver selected", driver ? driver : "");
            int count = 0;
            if (SDL_AudioDeviceID* devices = SDL_GetAudioPlaybackDevices(&count)) {
                for (int i = 0; i < count; ++i) {
                    const char* name = SDL_GetAudioDeviceName(devices[i]);
                    Log::Print("Sound Queue: Device [%s]", name ? name : "");
                }
                SDL_free(devices);
            }
            // A listing that failed leaves no error for the next caller to report as its own.
            SDL_ClearError();
        }
    }
#endif
    // Set even when the subsystem failed to start, so that a later open is attempted and reports
    // the missing output.
    initialised = true;
}

void sound_queue_destroy() {
    sound_queue_close();
    initialised = false;
}

bool sound_queue_open() {
    sound_queue_close();
    if (!initialised || !emu_audio_enabled || !config_audio.Enable) return false;
    // Read at each open, so a changed BufferCount takes effect when the stream is reopened.
    sound_queue.queue_size = QueueSizeBytes();
#ifdef KORVANE_HAVE_SDL3
    SDL_AudioSpec format;
    format.format = SDL_AUDIO_S16LE;
    format.channels = 2;
    format.freq = kSoundQueueRate;
    stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &format, nullptr, nullptr);
    if (!stream) {
        NoDevice(SDL_GetError());
        return false;
    }
    sound_queue.no_device = false;
    SDL_AudioDeviceID device = SDL_GetAudioStreamDevice(stream);
    // One device buffer in seconds: 512 frames at 48,000 Hz are about 0.0107. It stays 0 if the
    // query fails.
    sound_queue.device_latency = 0.0f;
    SDL_AudioSpec device_format;
    int frames = 0;
    if (SDL_GetAudioDeviceFormat(device, &device_format, &frames) && device_format.freq > 0)
        sound_queue.device_latency = (float)frames / (float)device_format.freq;
    const char* name = SDL_GetAudioDeviceName(device);
    Log::Print("Sound Queue: Started [%s] - frequency: %d format: 0x%04X channels: %d", name ? name : "",
               kSoundQueueRate, (unsigned)SDL_AUDIO_S16LE, 2);
    // SDL opens the device paused; sound_queue_write resumes it after the first fill.
    sound_queue.playing = false;
    sound_queue.open = true;
    sound_queue.ratio = 1.0f;
    sound_queue.channels = 2;
    DropTail();
    return true;
#else
    return false;
#endif
}

void sound_queue_close() {
    if (!sound_queue.open) return;
    sound_queue.open = false;
    sound_queue.playing = false;
#ifdef KORVANE_HAVE_SDL3
    if (stream) {
        SDL_PauseAudioStreamDevice(stream);
        // Destroying a stream made by SDL_OpenAudioDeviceStream closes its device too.
        SDL_DestroyAudioStream(stream);
        stream = nullptr;
    }
#endif
}

bool sound_queue_is_open() { return sound_queue.open; }

bool sound_queue_no_device() { return sound_queue.no_device && !sound_queue.open; }

int sound_queue_queued_bytes() {
#ifdef KORVANE_HAVE_SDL3
    if (sound_queue.open && stream) {
        int n = SDL_GetAudioStreamQueued(stream);
        return n < 0 ? 0 : n;
    }
#endif
    return 0;
}

void sound_queue_write(const int16_t* samples, int count, bool sync, bool dynamic_rate, float rate_scale,
                       bool keep_tail) {
#ifdef KORVANE_HAVE_SDL3
    SoundQueueState& q = sound_queue;
    if (!q.open || !stream || !samples || count <= 0) return;
    const int queued = sound_queue_queued_bytes();
    const int frame_bytes = count * 2;
    // Dynamic rate tolerates one frame more, leaving the ratio time to bring the level down before
    // anything is dropped.
    const int limit = dynamic_rate ? q.queue_size + frame_bytes : q.queue_size;
    if (!keep_tail) DropTail();
    if (frame_bytes > q.queue_size)
        Log::Print("Sound Queue: Write exceeds queue size (%d > %d bytes)", frame_bytes, q.queue_size);

    // A paused stream does not drain, so waiting or dropping applies only once it plays.
    if (q.playing) {
        float ratio = dynamic_rate ? sound_queue_steer_ratio(q.queue_size, queued, frame_bytes, rate_scale) : 1.0f;
        if (ratio != q.ratio && SDL_SetAudioStreamFrequencyRatio(stream, ratio)) q.ratio = ratio;
        if (sync) {
            int room = limit - queued;
            if (room < frame_bytes) {
                // Sleeps for as long as the missing room takes to play: with a limit of 9,600,
                // 8,000 queued and a 2,940-byte frame, 1,340 bytes are missing, which is 7 ms.
                int ms = (int)((int64_t)(frame_bytes - room) * 1000 / kSoundQueueBytesPerSecond);
                if (ms >= 1) {
                    SDL_Delay((Uint32)ms);
                    ++q.sync_waits;
                }
            }
        } else {
            // After a drop, frames are refused until the queue falls below half the limit, so one
            // longer gap replaces a series of short ones.
            int threshold = q.tail_pending ? limit / 2 : limit;
            if (queued >= threshold) {
                // No room: this frame is dropped, its start kept for a cross-fade.
                if (keep_tail && !q.tail_pending) {
                    q.tail_count = count < kSoundQueueTailValues ? count : kSoundQueueTailValues;
                    std::memcpy(q.tail, samples, (size_t)q.tail_count * 2);
                    q.tail_pending = true;
                }
                return;
            }
        }
    }

    int blended = 0;
    if (q.tail_pending) {
        // The held start fades into this frame, and the result stands in for the frame's first
        // `blended` values.
        blended = sound_queue_blend(q.tail, q.tail_count, samples, count, q.channels);
        DropTail();
        if (blended > 0 && !Put(q.tail, blended)) return;
    }
    if (!Put(samples + blended, count - blended)) return;

    // Starts playing when another frame of this size would overfill the queue. With 9,600 bytes
    // and 2,940-byte frames that is at the third frame, with 8,820 queued.
    if (!q.playing && queued + 4 * count > q.queue_size) {
        if (SDL_ResumeAudioStreamDevice(stream)) {
            q.playing = true;
        } else {
            LogSdlError("SDL_ResumeAudioStreamDevice", __LINE__);
            // A stream that cannot be resumed would stay paused and keep filling, so it is closed.
            sound_queue_close();
        }
    }
#else
    (void)samples;
    (void)count;
    (void)sync;
    (void)dynamic_rate;
    (void)rate_scale;
    (void)keep_tail;
#endif
}

void emu_restart_audio() {
    if (!initialised) return;
    if (emu_audio_enabled && sound_queue.open) {
#ifdef KORVANE_HAVE_SDL3
        if (stream) {
            SDL_PauseAudioStreamDevice(stream);
            SDL_ClearAudioStream(stream);
            sound_queue.playing = false;
            DropTail();
            if (sound_queue.ratio != 1.0f && SDL_SetAudioStreamFrequencyRatio(stream, 1.0f)) sound_queue.ratio = 1.0f;
        }
#endif
        return;
    }
    // With sound disabled, this call still closes an open stream before it returns false.
    sound_queue_open();
}
