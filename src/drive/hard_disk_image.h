// One hard disk as the ATA disk sees it: 512-byte sectors read and written one
// at a time. Every changing write lands in an in-memory overlay and in an undo
// journal; Flush writes the overlay to the backing file. A read-only backing
// can be given a working copy, made from the disk at the first flush.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class FolderDisk;
class Stream;
struct ChdCoreFile;
struct _chd_file;

constexpr uint32_t HARD_DISK_SECTOR_SIZE = 512;
constexpr uint32_t HARD_DISK_UNDO_CAPACITY = 63550;
// Sector numbers are 32-bit: 2 TiB is the largest disk an image can hold.
constexpr uint64_t HARD_DISK_MAX_SECTORS = 0xFFFFFFFFull;
// Changes older than this are written to the image file whatever the guest
// does, so a crash or a kill loses at most this much of the guest's work.
constexpr int64_t HARD_DISK_MAX_CHANGE_AGE_MS = 5000;

struct UndoRecord {
    uint64_t position = 0;
    uint32_t sector = 0;
    uint8_t data[512] = {};
    bool data_valid = false;
};

class HardDiskImage {
public:
    HardDiskImage();
    ~HardDiskImage();
    HardDiskImage(const HardDiskImage&) = delete;
    HardDiskImage& operator=(const HardDiskImage&) = delete;

    // Backing of a raw or VHD image, or of the working copy (owned).
    Stream* file = nullptr;
    // Backing of a folder disk (not owned: the machine's drive bookkeeping
    // owns it); flushed changes go into its journal.
    FolderDisk* folder_disk = nullptr;
    // Backing of a CHD until its working copy exists: read through libchdr,
    // never written; one decompressed hunk is kept.
    std::unique_ptr<ChdCoreFile> chd_file_interface;
    _chd_file* chd = nullptr;
    std::vector<uint8_t> hunk_buffer;
    int64_t cached_hunk = -1;
    std::string path;
    std::string file_name;
    std::string pending_working_copy;
    uint32_t sector_count = 0;
    uint32_t heads = 0;
    uint32_t sectors_per_track = 0;
    bool write_protected = false;
    // Sector -> overlay slot + 1, for the sectors changed since the last
    // flush only: a huge sparse image costs memory for what is written, not
    // for its size.
    std::unordered_map<uint32_t, uint32_t> overlay_index;
    std::vector<uint8_t> overlay_data;
    uint32_t overlay_count = 0;
    uint32_t write_count = 0;
    // A folder disk's sectors go to its journal as they are written; the
    // journal has not been made durable since.
    bool backing_unsynced = false;
    bool flush_error_reported = false;
    uint64_t image_id = 0;
    uint64_t next_position = 1;
    uint64_t current_position = 0;
    uint64_t base_id = 0;
    uint64_t base_position = 0;
    bool restored_from_base = false;
    uint64_t oldest_position = 0;
    uint64_t flushed_position = 0;
    std::vector<UndoRecord> undo_ring;
    uint32_t undo_start = 0;
    uint32_t undo_count = 0;
    std::vector<UndoRecord> redo_stack;
    // The file the backing stream was opened from (the working copy when one
    // is in use) and its device and inode then: a flush into a file that has
    // since been removed or replaced would report success for writes nobody
    // can read back.
    std::string backing_path;
    uint64_t backing_device = 0;
    uint64_t backing_inode = 0;
    bool backing_identity = false;
    // Why the last flush failed, for the user; empty after a good one.
    std::string flush_error;
    // The lock this image holds on the file its writes go to ("" for none).
    std::string lock_path;
    // Host time (steady clock, ms) of the oldest change not yet written to
    // the backing; -1 while there is none.
    int64_t oldest_change_ms = -1;

    // Speculative frames (run-ahead) write into a layer of their own that is
    // read first and dropped whole afterwards: no overlay, journal position
    // or write count changes, so the disk ends as if they never ran.
    bool speculating = false;
    std::unordered_map<uint32_t, uint32_t> speculative_index;  // sector -> slot + 1
    std::vector<uint8_t> speculative_data;
    // A block write's sectors as they were, and which of them could be read.
    std::vector<uint8_t> block_present;
    std::vector<uint8_t> block_known;

    bool IsOpen() const { return file != nullptr || chd != nullptr || folder_disk != nullptr; }
    // False when the layer cannot be kept (a disk that is not open).
    bool BeginSpeculation();
    void DropSpeculation();

    bool Open(const char* image_path, bool write_protect, const char* working_copy_path);
    // Serves a built folder disk; false for none or an empty one.
    bool OpenFolder(FolderDisk* disk);
    // Flushes pending changes first. When that flush fails the image stays
    // open with its overlay (the guest's changes are kept) and false is
    // returned; true once the image is closed.
    bool Close();
    // Closes even when pending changes cannot be written; they are lost (and
    // said so in the log).
    void CloseDiscarding();

    bool ReadSector(uint32_t sector, uint8_t* buffer);
    bool WriteSector(uint32_t sector, const uint8_t* data);
    // `count` sectors from `first`, each as ReadSector or WriteSector would
    // take it in turn, the backing's sectors read (and a folder disk's
    // journal written) in runs: one host call for a block where there were
    // one a sector. Answers how many sectors went before the first that
    // failed (`count` when none did); the ones after it are not touched.
    uint32_t ReadSectors(uint32_t first, uint8_t* buffer, uint32_t count);
    uint32_t WriteSectors(uint32_t first, const uint8_t* data, uint32_t count);
    bool ReadBackingSector(uint32_t first, uint8_t* buffer, uint32_t count);
    bool Flush();
    // True when changes have waited HARD_DISK_MAX_CHANGE_AGE_MS or longer.
    bool FlushDue(int64_t now_ms) const;
    static int64_t NowMs();
    bool SaveAs(const char* target);
    bool RestoreState(uint64_t id, uint64_t position);

    // Creates a new image file; an existing file is never replaced.
    static bool Create(const char* path, uint64_t size, bool fat16);

    static uint64_t MakeImageId();

private:
    void PutOverlaySector(uint32_t sector, const uint8_t* data);
    void RecordUndo(uint32_t sector, const uint8_t* data, uint64_t position, bool valid);
    bool PresentContent(uint32_t sector, uint8_t* out);
    // A sector's bytes from the speculation or the overlay, null when the
    // backing holds them.
    const uint8_t* LayeredSector(uint32_t sector) const;
    bool UndoTo(uint64_t target);
    bool RedoTo(uint64_t target);
    bool WriteWholeImage(Stream* out);
    uint32_t OverlaySlot(uint32_t sector) const;
    void RememberBacking(const std::string& file_path);
    bool CreatePendingWorkingCopy();
    bool WriteBackingSector(uint32_t sector, const uint8_t* data);
    bool FlushBacking();
    bool ReadChdSectors(uint32_t first, uint8_t* buffer, uint32_t count);
    void CloseChd();
    void ResetFields();
    // Takes the lock of a writable disk's file; closes the disk and returns
    // false when another running copy holds it.
    bool LockWritable();
};

// Why the last Open was refused because another running copy writes to the
// same file (naming its process and lock); empty otherwise.
std::string HardDiskInUseMessage();
void ClearHardDiskInUseMessage();

bool IsHardDiskImage(const char* path);
bool CheckVhdFooter(const char* path, uint32_t* sector_count, uint32_t* heads, uint32_t* sectors_per_track);
// Whether a CHD carries hard disk geometry; `id` (optional) gets the first
// four bytes of its SHA-1, which names the CHD's working copy.
bool IsChdHardDisk(const char* path, uint32_t* id);
// Opens the CHD at `path` read-only through `file` and checks its hard disk
// metadata ("CYLS:%d,HEADS:%d,SECS:%d,BPS:%d", 512-byte sectors). The open
// handle, or null with `error` set to libchdr's code. `heads` and
// `sectors_per_track` are written only when both are given.
_chd_file* ParseChdDiskGeometry(const char* path, ChdCoreFile& file, uint32_t* sector_count, int* error,
                                uint32_t* heads, uint32_t* sectors_per_track);
