/*
 * Passes 16-bit stereo samples to the default playback device through one SDL stream, using the
 * queued amount to pace the caller or to drop sound. sound_queue_init must come before opening;
 * writes without an open stream do nothing. Builds without SDL3 keep the same calls, but opening
 * fails.
 */
#include "sound_queue.h"

#include "config.h"
#include "emu.h"
#include "log.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {
#ifdef KORVANE_HAVE_SDL3
SDL_AudioStream* stream = nullptr;
#endif
bool initialised = false;

// The queue may hold this many bytes before a synchronised write waits.
int QueueLimitBytes() {
  // Kept within 1 to 64 units, so a setting of 0 still leaves room to queue.
  int units = config_audio.BufferCount < 1 ? 1 : config_audio.BufferCount;
  if (units > 64) units = 64;
  return units * kSoundQueueUnitBytes;
}
}  // namespace

void sound_queue_init() { initialised = true; }

void sound_queue_destroy() {
  sound_queue_close();
  initialised = false;
}

// Closes first, so a repeated call reopens with the current settings, and a failure leaves no
// stream.
bool sound_queue_open() {
  sound_queue_close();
  if (!initialised || !emu_audio_enabled || !config_audio.Enable) return false;
#ifdef KORVANE_HAVE_SDL3
  if (!(SDL_WasInit(SDL_INIT_AUDIO) & SDL_INIT_AUDIO)) return false;
  SDL_AudioSpec format;
  format.format = SDL_AUDIO_S16;
  format.channels = 2;
  format.freq = kSoundQueueRate;
  stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &format, nullptr, nullptr);
  if (!stream) {
    Log::Print("ERROR [%s:%d] Unable to open the audio stream: %s", "platforms/shared/desktop/sound_queue",
               __LINE__, SDL_GetError());
    return false;
  }
  // SDL opens the device paused.
  SDL_ResumeAudioStreamDevice(stream);
  return true;
#else
  return false;
#endif
}

void sound_queue_close() {
#ifdef KORVANE_HAVE_SDL3
  if (stream) {
    SDL_DestroyAudioStream(stream);
    stream = nullptr;
  }
#endif
}

bool sound_queue_is_open() {
#ifdef KORVANE_HAVE_SDL3
  return stream != nullptr;
#else
  return false;
#endif
}

int sound_queue_queued_bytes() {
#ifdef KORVANE_HAVE_SDL3
  if (stream) {
    int n = SDL_GetAudioStreamQueued(stream);
    // A failed query counts as an empty queue, so writers do not wait on it.
    return n < 0 ? 0 : n;
  }
#endif
  return 0;
}

void sound_queue_write(const int16_t* samples, int count, bool sync, bool dynamic_rate,
                       float rate_scale, bool keep_tail) {
  (void)keep_tail;
#ifdef KORVANE_HAVE_SDL3
  if (!stream || !samples || count <= 0) return;
  // A ratio outside this range is ignored and the previous one stays in force.
  if (dynamic_rate && rate_scale > 0.5f && rate_scale < 2.0f) SDL_SetAudioStreamFrequencyRatio(stream, rate_scale);
  // count is in single samples, not stereo pairs.
  int bytes = count * 2;
  if (sync) {
    // Wait until the queue has room, at most 100 ms, so sound paces the loop.
    for (int i = 0; i < 100 && sound_queue_queued_bytes() > QueueLimitBytes(); ++i) SDL_Delay(1);
  } else if (sound_queue_queued_bytes() > QueueLimitBytes() * 2) {
    return;  // unsynchronised: drop rather than build up latency
  }
  SDL_PutAudioStreamData(stream, samples, bytes);
#else
  (void)samples;
  (void)count;
  (void)sync;
  (void)dynamic_rate;
  (void)rate_scale;
#endif
}

void emu_restart_audio() {
  if (!initialised) return;
  sound_queue_open();
}
