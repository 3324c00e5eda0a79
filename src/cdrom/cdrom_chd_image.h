#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cdrom/cdrom_image.h"

class FileStream;
struct _chd_file;

// The file interface libchdr reads a CHD through: libchdr's core_file record
// followed by the stream its callbacks work on (defined with the library's
// record in the source file).
struct ChdCoreFile;

// A compressed CD image in the CHD format, read through libchdr. Frames are
// 2448 bytes (2352 of sector data, 96 of subchannel the image ignores);
// each track's `file_offset` is the frame index of its `start_lba`.
class CdRomChdImage : public CdRomImage {
public:
    CdRomChdImage();
    ~CdRomChdImage() override;

    void Close() override { Reset(); }
    void Reset() override;
    bool Load(const char* path, bool preload) override;
    bool ReadSector(uint32_t lba, uint8_t* buffer) override;
    bool ReadRawSector2352(uint32_t lba, uint8_t* buffer) override;
    bool ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) override;
    bool PreloadDisc() override;
    bool PreloadTrack(int track_index, uint32_t lba) override;

    // The largest hunk we accept, and the most frames a disc can hold
    // (99 minutes): a header beyond either is refused before any allocation.
    static constexpr uint32_t kMaxHunkBytes = 1u << 20;
    static constexpr uint64_t kMaxDiscFrames = 99ull * 60 * 75;
    static constexpr uint32_t kFrameBytes = 2448;

    _chd_file* chd = nullptr;
    std::unique_ptr<ChdCoreFile> chd_file_interface;
    std::vector<std::unique_ptr<uint8_t[]>> hunk_cache;
    uint32_t hunk_bytes = 0;
    uint32_t hunk_count = 0;
    uint32_t frames_per_hunk = 0;

private:
    // Logs why and answers false when a header's hunk sizes are refused.
    bool HunkSizesAcceptable(uint32_t bytes, uint64_t count) const;
    bool ParseTracks();
    bool LoadHunk(uint32_t hunk);
    // Hunk and byte offset in it of an LBA's frame within track `index`.
    void Locate(const CdRomTrack& track, uint32_t lba, uint32_t& hunk, uint32_t& offset) const;
};
