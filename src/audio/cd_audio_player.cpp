/*
 * Turns a range of CD sectors into single stereo frames, with seek and repeat delays counted in
 * output samples. Play sets the range, NextFrame takes one frame per call, and FillSector loads
 * and filters a sector when the buffer does not hold the current one. NextSector moves on after
 * the last frame and ends or repeats the range. The filter state at the start of a sector stays in
 * prev_in and prev_out until the sector is finished, so a sector can be rebuilt midway, as after a
 * load.
 */
#include "audio/cd_audio_player.h"

#include <cstring>

#include "audio/sound_trace.h"
#include "cdrom/cdrom_image.h"
#include "base/state_stream.h"

void CdAudioPlayer::Play(uint32_t start, uint32_t end, uint64_t seek_ticks) {
    if (image && end > image->sector_count) end = image->sector_count;
    start_lba = current_lba = start;
    end_lba = end;
    frame_index = 0;
    repeat_delay = 0;
    // Machine ticks become output samples: 14318180 ticks give 22050 samples, half a second of
    // silence.
    delay_counter = static_cast<uint32_t>(seek_ticks * 44100 / 28636360);
    repeat = primed = 0;
    buffer_valid = 0;
    end_pending = 0;
    // The clamp above can empty the range: on a disc of 1000 sectors, 1000 to 1200 becomes 1000 to
    // 1000 and is refused.
    if (start < end) {
        state = 1;
        TraceEvent(static_cast<uint8_t>(TraceCdKind::PlayStarted), static_cast<uint32_t>(seek_ticks * 1000 / 28636360),
                   0);
        if (image) {
            for (size_t i = 0; i < image->tracks.size(); ++i) {
                const CdRomTrack& t = image->tracks[i];
                if (start >= t.start_lba && start <= t.end_lba) {
                    image->PreloadTrack(static_cast<int>(i), start);
                    break;
                }
            }
        }
    } else {
        state = 0;
        TraceEvent(static_cast<uint8_t>(TraceCdKind::PlayRefused), 0, 0);
    }
}

void CdAudioPlayer::NextFrame(int32_t* left, int32_t* right) {
    *left = *right = 0;
    if (state == 2) {
        // A seek goes on while paused, so a later Resume waits just for what is left of it.
        if (delay_counter) --delay_counter;
        return;
    }
    if (state != 1) return;
    if (delay_counter) {
        --delay_counter;
        return;
    }
    if (!buffer_valid || buffered_lba != current_lba) FillSector();
    *left = buffer[2 * frame_index];
    *right = buffer[2 * frame_index + 1];
    if (++frame_index >= kFrames) NextSector();
}

void CdAudioPlayer::FillSector() {
    buffered_lba = current_lba;
    buffer_valid = 1;
    end_pending = 0;
    if (!(image && image->IsAudioLba(current_lba) &&
          image->ReadSamples(current_lba, 0, buffer, static_cast<uint32_t>(2 * kFrames)))) {
        std::memset(buffer, 0, sizeof buffer);
        primed = 0;
    }
    const CdRomTrack* track = nullptr;
    if (image) {
        for (const CdRomTrack& t : image->tracks) {
            // Sectors of a pregap take the flags of the track that follows: with a pregap from 100
            // and a start at 250, sectors 100 to 249 belong to it.
            if ((t.start_lba <= current_lba && current_lba <= t.end_lba) ||
                (t.has_pregap && t.pregap_start_lba <= current_lba && current_lba < t.start_lba)) {
                track = &t;
                break;
            }
        }
    }
    if (!track || !(track->flags & 1)) {
        primed = 0;
        return;
    }
    if (!primed) {
        // Starts the filter as if the first sample had been there forever, which avoids a jump at
        // the start.
        for (int c = 0; c < 2; ++c) {
            prev_in[c] = buffer[c];
            prev_out[c] = static_cast<int64_t>(buffer[c]) << 16;
        }
        primed = 1;
    }
    // The filter runs from the state at the start of the sector, so filling
    // the same sector again gives the same samples.
    for (int c = 0; c < 2; ++c) {
        int64_t y = prev_out[c];
        int64_t px = prev_in[c];
        for (int i = 0; i < kFrames; ++i) {
            const int64_t x = buffer[2 * i + c];
            // The factors 40003 - 4478 + 30011 add up to 65536, so a steady level passes
            // unchanged: an input of 1000 keeps y at 65536000, which rounds back to 1000.
            y = ((y * 40003) >> 16) - px * 4478 + x * 30011;
            px = x;
            int64_t s = (y + 32768) >> 16;
            s = s < -32768 ? -32768 : s > 32767 ? 32767 : s;
            buffer[2 * i + c] = static_cast<int16_t>(s);
        }
        // Kept apart from prev_in and prev_out until NextSector, or a second fill of this sector
        // would start from its end.
        end_in[c] = static_cast<int32_t>(px);
        end_out[c] = y;
    }
    end_pending = 1;
}

void CdAudioPlayer::NextSector() {
    if (end_pending) {
        for (int c = 0; c < 2; ++c) {
            prev_in[c] = end_in[c];
            prev_out[c] = end_out[c];
        }
        end_pending = 0;
    }
    ++current_lba;
    frame_index = 0;
    if (current_lba >= end_lba) {
        if (repeat) {
            current_lba = start_lba;
            delay_counter = repeat_delay;
            TraceEvent(static_cast<uint8_t>(TraceCdKind::EndRepeating), 0, 0);
        } else {
            state = 0;
            TraceEvent(static_cast<uint8_t>(TraceCdKind::EndStopped), 0, 0);
        }
    }
    if (image && image->sector_count) {
        // current_lba can stand one past the disc after the final sector, so the position shown to
        // the image is held at the last one.
        const uint32_t last = image->sector_count - 1;
        image->current_lba = current_lba < last ? current_lba : last;
    }
}

// The sample buffer and the end state are left out: a load at frame 300 refilters the sector from
// its saved starting state and goes on at 300.
void CdAudioPlayer::SerializeState(StateStream& s) {
    s.Value(state);
    s.Value(start_lba);
    s.Value(end_lba);
    s.Value(current_lba);
    s.Value(frame_index);
    s.Value(delay_counter);
    s.Value(repeat);
    s.Value(primed);
    s.Value(prev_in[0]);
    s.Value(prev_in[1]);
    s.Value(prev_out[0]);
    s.Value(prev_out[1]);
    s.Value(repeat_delay);
}

void CdAudioPlayer::AfterLoad() {
    if (state < 0 || state > 2) state = 0;
    // frame_index indexes the buffer before any other check, so it must be below 588.
    if (frame_index >= static_cast<uint32_t>(kFrames)) frame_index = 0;
    buffer_valid = 0;
    end_pending = 0;
    if (state != 0 && image) {
        for (size_t i = 0; i < image->tracks.size(); ++i) {
            const CdRomTrack& t = image->tracks[i];
            if (current_lba >= t.start_lba && current_lba <= t.end_lba) {
                image->PreloadTrack(static_cast<int>(i), current_lba);
                break;
            }
        }
    }
}
