#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "cdrom/cdrom_drive.h"
#include "cdrom/cdrom_image.h"

// The disc in one of the host's drives as a CdRomImage: the track table
// from the drive's table of contents, sector and audio reads through a
// direct-mapped cache of 16-sector blocks that a reader thread fills ahead
// of the machine. Reads are retried; after a read that still fails the
// image serves nothing more until the next load.
//
// Threads: the machine's thread (every read, Open, Reset) and the reader.
// `drive_mutex` serialises drive requests: the machine's thread takes it
// with a blocking lock after raising `foreground_waiting`; the reader only
// try-locks, one sector at a time, and gives way while the machine waits,
// so a cache miss waits for at most one sector of read-ahead. `cache_mutex`
// guards the slots, `request_mutex` the read-ahead queue; no thread holds
// two of them at once.
class CdRomPhysicalImage : public CdRomImage {
public:
    explicit CdRomPhysicalImage(CdRomHostIo* io = nullptr);
    ~CdRomPhysicalImage() override;

    void Reset() override;
    bool Load(const char* device_id, bool preload) override { return Open(device_id, preload); }
    bool ReadSector(uint32_t lba, uint8_t* buffer) override;
    bool ReadRawSector2352(uint32_t lba, uint8_t* buffer) override;
    bool ReadSamples(uint32_t lba, uint32_t offset, int16_t* samples, uint32_t count) override;
    bool PreloadDisc() override;
    bool PreloadTrack(int track_index, uint32_t lba) override;
    bool ReadCrcSector(uint32_t lba, uint8_t* buffer) override;
    bool MediaFailed() const override { return stopped.load(); }

    bool Open(const char* device_id, bool preload);
    bool BuildTrackTable();
    // First sector of the 16-sector block that holds `lba` inside its track.
    uint32_t AlignReadAhead(uint32_t lba, const CdRomTrack& track) const;
    // Whether the cache holds the block starting at `start` (of that kind).
    bool CacheHolds(uint32_t start, bool cooked);
    bool ReaderRunning() const { return running.load(); }

    static constexpr uint32_t kSlots = 1024;
    static constexpr uint32_t kBlockSectors = 16;
    static constexpr uint32_t kQueueLength = 64;
    static constexpr int kAttempts = 5;

    struct CacheSlot {
        bool valid = false;
        bool cooked = false;
        uint32_t start_lba = 0;
        std::unique_ptr<uint8_t[]> data;  // 16 x 2352 bytes
    };

    CdRomDrive drive;
    uint32_t retry_delay_ms = 20;
    std::atomic<uint32_t> drive_reads{0};  // commands sent to the drive since the load, both threads
    // Seconds without a drive access after which the idle reader reads the
    // last sector again, so the drive does not spin down under a game.
    uint32_t keep_awake_seconds = 10;

private:
    // Machine-thread drive access: announced, then a blocking lock.
    class ForegroundLock {
    public:
        explicit ForegroundLock(CdRomPhysicalImage& image);
        ~ForegroundLock();

    private:
        CdRomPhysicalImage& image_;
    };

    bool ReadCooked(uint32_t lba, uint8_t* buffer);
    bool ReadRaw(uint32_t lba, uint32_t offset, uint8_t* buffer, uint32_t length);
    bool ReadCookedBlock(uint32_t start, uint32_t count, uint8_t* out);
    bool ReadRawBlock(uint32_t start, uint32_t count, uint8_t* out);
    bool ReadDirect(uint32_t lba, bool cooked, uint8_t* out);
    bool CopyFromCache(uint32_t start, bool cooked, uint32_t offset, uint8_t* out, uint32_t length);
    void StoreInCache(uint32_t start, bool cooked, const uint8_t* data);
    // The track of `lba` becomes the current one; read-ahead queued for
    // another track is dropped. -1 when no track holds it.
    int SwapTrack(uint32_t lba);
    void RequestReadAhead(uint32_t lba, int track_index, uint32_t blocks);
    void CancelRequests();
    void StopOnFailure();
    void StopReader();
    void ClearCache();
    void ReaderThread();
    // One block read by the reader; false when it gave way or a read failed.
    bool ReaderReadBlock(uint32_t start, uint8_t* out, bool& audio);
    void ReaderKeepAwake();
    bool BlockFitsTrack(uint32_t start, const CdRomTrack& track) const;
    static bool RawDataSectorIsGood(const uint8_t* raw);

    std::vector<CacheSlot> cache;
    std::mutex drive_mutex;
    std::mutex cache_mutex;
    std::mutex request_mutex;
    std::condition_variable request_ready;
    std::thread reader;
    std::atomic<bool> running{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> foreground_waiting{false};
    uint32_t requests[kQueueLength] = {};
    uint32_t request_head = 0, request_tail = 0, request_count = 0;
    std::atomic<uint32_t> last_lba{0};
    std::atomic<int32_t> current_track{-1};
    std::chrono::steady_clock::time_point last_drive_use;  // reader thread only
};
