#pragma once
// Plays the audio tracks of the machine's CD into the sound system's cdda
// source, one stereo frame per 44,100 Hz output sample (the CD's own rate),
// through a de-emphasis filter on tracks marked pre-emphasised. The CD-ROM
// drive starts, pauses, resumes and stops it.

#include <cstdint>

class CdRomImage;
class TraceLogger;
struct StateStream;

class CdAudioPlayer {
public:
    static constexpr int kFrames = 588;

    CdRomImage* image = nullptr;  // the disc in the drive, or none
    TraceLogger* trace = nullptr;
    int32_t state = 0;  // 0 stopped, 1 playing, 2 paused
    uint32_t start_lba = 0;
    uint32_t end_lba = 0;  // exclusive
    uint32_t current_lba = 0;
    uint32_t frame_index = 0;
    uint32_t delay_counter = 0;
    uint32_t repeat_delay = 0;
    uint8_t repeat = 0;
    uint8_t primed = 0;
    int32_t prev_in[2] = {0, 0};
    int64_t prev_out[2] = {0, 0};

    int16_t buffer[1176] = {};
    uint32_t buffered_lba = 0;
    uint8_t buffer_valid = 0;
    uint8_t end_pending = 0;
    int32_t end_in[2] = {0, 0};
    int64_t end_out[2] = {0, 0};

    // The drive's PLAY AUDIO: a range [start, end) after a seek of `seek_ticks`
    // machine ticks. An empty range stops.
    void Play(uint32_t start, uint32_t end, uint64_t seek_ticks);
    void Pause() {
        if (state == 1) state = 2;
    }
    void Resume() {
        if (state == 2) state = 1;
    }
    void Stop() { state = 0; }
    // One output sample's frame, left and right.
    void NextFrame(int32_t* left, int32_t* right);
    void FillSector();
    void NextSector();
    void SerializeState(StateStream& s);
    void AfterLoad();
    // A record of the player's (or, through the drive, the drive's) kind
    // with two values.
    void TraceEvent(uint8_t kind, uint32_t a, uint32_t b);
};
