#pragma once
// The machine's drive bookkeeping: which hard disk sits in (or is queued for)
// each IDE position, and what goes into the two floppy drives. While the
// machine is off a disk goes in at once; while it runs a hard-disk change is
// queued for the next power-on, so the running guest never loses its disk.

#include <cstddef>
#include <cstdint>
#include <string>

class KorvaneCore;
class FolderDisk;
class HardDiskImage;
struct WriteBackReport;

class MachineDrives {
public:
    explicit MachineDrives(KorvaneCore& core) : core_(core) {}
    MachineDrives(const MachineDrives&) = delete;
    MachineDrives& operator=(const MachineDrives&) = delete;

    // Per IDE position: the image path queued (or of the disk in use), the
    // working-copy path queued with it, its write protection, whether a change
    // waits for the next power-on, and the owned objects.
    std::string disk_paths[4];
    std::string disk_work_paths[4];
    uint8_t disk_write_protect[4] = {};
    uint8_t disk_change_pending[4] = {};
    FolderDisk* folder_disks[4] = {};
    FolderDisk* pending_folder_disks[4] = {};
    HardDiskImage* pending_images[4] = {};
    WriteBackReport* write_back_reports[4] = {};
    uint32_t folder_sessions_ended = 0;

    bool AttachHardDisk(int position, const char* path, bool write_protect, const char* working_copy_path);
    bool AttachHardDiskImage(int position, HardDiskImage* image, bool write_protect, const char* working_copy_path);
    // A built folder disk, owned from the call on (deleted when refused).
    bool AttachFolderDisk(int position, FolderDisk* disk);
    bool InsertFolderDisk(int position, FolderDisk* disk);
    // A loaded state the folder disk can't go back to: this session's
    // changes go to its Conflicts folder.
    void MarkFolderDiskDiverged(int position);
    // Moves out the report of the folder-disk session that ended last at the
    // position (null when none).
    WriteBackReport* TakeWriteBackReport(int position);
    void EjectHardDisk(int position);
    bool DetachHardDisk(int position);
    bool FlushHardDisk(int position);
    bool FlushHardDisks();
    FolderDisk* GetFolderDisk(int position) const {
        return position >= 0 && position < 4 ? folder_disks[position] : nullptr;
    }
    HardDiskImage* GetIdeDrive(int position) const;
    bool HasHardDisk() const;
    bool PositionHoldsDisk(int position) const;
    bool ReadHardDiskSector(int position, uint32_t lba, uint8_t* sector);
    // Power-on: the queued changes take effect. A disk whose changes cannot
    // be written keeps its place (and its changes) until they can be.
    void ApplyPendingChanges();
    // Destruction: every disk out, every queued object freed.
    void ReleaseAll();

    // Floppy drives 0 and 1. A failed insert leaves the drive as it was.
    bool InsertFloppy(int drive, const uint8_t* bytes, size_t length, bool write_protect, uint32_t crc,
                      const uint8_t* source, size_t source_length);
    void EjectFloppy(int drive);
    void SetFloppyWriteProtect(int drive, bool on);
    void MarkFloppySaved(int drive);
    void SwapFloppies();

private:
    bool PathAttachedElsewhere(int position, const std::string& path, bool* writable) const;
    void DropQueued(int position);

    KorvaneCore& core_;
};
