#pragma once
// What the machine needs of a CD image: its track table on one LBA axis and
// the reads of audio samples. The image formats implement the reads.

#include <cstdint>
#include <vector>

enum CdRomTrackType : uint32_t { CD_TRACK_AUDIO = 0 };

struct CdRomTrack {
    uint32_t type = 0;  // CdRomTrackType
    uint32_t start_lba = 0;
    uint32_t end_lba = 0;  // inclusive
    bool has_pregap = false;
    uint32_t pregap_start_lba = 0;
    uint8_t flags = 0;  // bit 0 pre-emphasis
};

constexpr uint32_t kCdSamplesPerSector = 1176;  // 588 stereo pairs

class CdRomImage {
public:
    virtual ~CdRomImage() = default;
    // `count` samples of an audio sector from byte `offset` inside it.
    virtual bool ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) = 0;
    // Loads a track into memory ahead of playback.
    virtual bool PreloadTrack(int track_index, uint32_t lba) = 0;

    // True for an LBA in an audio track or in its pregap.
    bool IsAudioLba(uint32_t lba) const {
        for (const CdRomTrack& t : tracks) {
            const bool in = (lba >= t.start_lba && lba <= t.end_lba) ||
                            (t.has_pregap && lba >= t.pregap_start_lba && lba < t.start_lba);
            if (in) return t.type == CD_TRACK_AUDIO;
        }
        return false;
    }

    std::vector<CdRomTrack> tracks;
    uint32_t sector_count = 0;
    uint32_t current_lba = 0;  // the last LBA read
};
