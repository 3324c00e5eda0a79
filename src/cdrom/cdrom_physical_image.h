#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "cdrom/cdrom_drive.h"
#include "cdrom/cdrom_image.h"

// The disc in one of the host's drives as a CdRomImage: the track table
// from the drive's table of contents, sector and audio reads through a
// direct-mapped cache of 16-sector blocks. Reads are retried; after a read
// that still fails the image serves nothing more until the next load.
// Blocks are read on the machine's thread when first needed (no read-ahead
// thread yet).
class CdRomPhysicalImage : public CdRomImage {
public:
    explicit CdRomPhysicalImage(CdRomHostIo* io = nullptr);
    ~CdRomPhysicalImage() override;

    void Reset() override;
    bool Load(const char* device_id, bool preload) override { return Open(device_id, preload); }
    bool ReadSector(uint32_t lba, uint8_t* buffer) override;
    bool ReadRawSector2352(uint32_t lba, uint8_t* buffer) override;
    bool ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) override;
    bool PreloadDisc() override { return ready && !stopped; }
    bool PreloadTrack(int track_index, uint32_t lba) override;
    bool ReadCrcSector(uint32_t lba, uint8_t* buffer) override;

    bool Open(const char* device_id, bool preload);
    bool BuildTrackTable();
    // First sector of the 16-sector block that holds `lba` inside its track.
    uint32_t AlignReadAhead(uint32_t lba, const CdRomTrack& track) const;

    static constexpr uint32_t kSlots = 1024;
    static constexpr uint32_t kBlockSectors = 16;
    static constexpr int kAttempts = 5;

    struct CacheSlot {
        bool valid = false;
        bool cooked = false;
        uint32_t start_lba = 0;
        std::unique_ptr<uint8_t[]> data;  // 16 x 2352 bytes
    };

    CdRomDrive drive;
    std::vector<CacheSlot> cache;
    bool stopped = false;
    uint32_t retry_delay_ms = 20;
    uint32_t drive_reads = 0;  // commands sent to the drive since the load

private:
    bool ReadBlock(uint32_t start, const CdRomTrack& track, bool cooked, uint8_t* out);
    bool ReadDirect(uint32_t lba, bool cooked, uint8_t* out);
    // The sector's bytes from its block (read when missing), or alone when
    // its track is too short for a block.
    bool Fetch(uint32_t lba, bool cooked, uint8_t* sector);
    void StopOnFailure();
    void ClearCache();
    static bool RawDataSectorIsGood(const uint8_t* raw);
};
