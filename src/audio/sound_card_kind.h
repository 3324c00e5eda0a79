#pragma once
// The sound card table: the seven cards a machine can be built with. The row
// index is the machine's sound setting; the sound system builds its chips
// from the row when the machine is built.

constexpr int kSoundCardCount = 7;

struct SoundCardKind {
    const char* name;
    const char* id;
    int dsp_major;
    int dsp_minor;
    int opl_chips;
    int opl3;
    int mixer;  // 0 none, 1 Sound Blaster Pro, 2 Sound Blaster 16
    int dma16;
};

extern const SoundCardKind kSoundCards[kSoundCardCount];
