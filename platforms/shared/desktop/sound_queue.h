#pragma once
// The host audio output: one SDL audio stream fed with each frame's
// 44,100 Hz stereo samples. Without an open stream every call is a no-op.

#include <cstdint>

constexpr int kSoundQueueRate = 44100;
constexpr int kSoundQueueUnitBytes = 3200;

void sound_queue_init();
void sound_queue_destroy();
// Opens the stream when host sound is allowed; closes a stream first.
bool sound_queue_open();
void sound_queue_close();
bool sound_queue_is_open();
// `count` 16-bit values, both channels counted.
void sound_queue_write(const int16_t* samples, int count, bool sync, bool dynamic_rate,
                       float rate_scale, bool keep_tail);
// Bytes queued and not yet played; 0 without a stream.
int sound_queue_queued_bytes();
// Closes and reopens the stream, as at power-on, reset and after loads.
void emu_restart_audio();
