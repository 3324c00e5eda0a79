#pragma once

// A host folder served to the guest as a FAT16 hard disk. Sectors are made
// on demand from the laid-out tree and the host files; every sector the
// guest writes goes to a journal in the disk's save folder, never into the
// host files. When the session ends the disk as the guest left it is read
// back and every changed, new, renamed or deleted file goes back into the
// folder (or into the save folder's Saves overlay when the folder can't be
// written), each one only after all of them were extracted completely.
// After a crash the next launch finds the journal and writes it back first.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drive/fat_image.h"
#include "stream.h"

struct WriteBackTarget {
    std::string folder;            // host folder; host paths are relative to it
    uint8_t recordsDeletions = 0;  // an overlay: deletions go to its ".deleted" list
    std::vector<std::string> rootNames;
};

struct WriteBackReport {
    uint8_t writtenBack = 0;
    uint8_t refused = 0;
    uint8_t kept = 0;
    uint32_t filesWritten = 0;
    uint32_t filesDeleted = 0;
    uint32_t foldersChanged = 0;
    uint32_t conflictFiles = 0;
    int32_t errors = 0;
    std::string source;
    std::vector<std::string> messages;

    void Clear() { *this = WriteBackReport(); }
    // Copies flags, counts and source, takes over the messages.
    void Assign(WriteBackReport& other);
};

struct DiskFileRecord {
    int32_t entryIndex = -1;  // -1: made by the guest
    uint8_t isFolder = 0;
    uint32_t size = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    uint32_t firstCluster = 0;
    uint8_t origin = 0;
    std::string hostPath;  // relative to its target's folder, '/' separated
    std::string childPrefix;
};

class FolderDisk {
public:
    FolderDisk();
    virtual ~FolderDisk();
    FolderDisk(const FolderDisk&) = delete;
    FolderDisk& operator=(const FolderDisk&) = delete;

    virtual uint32_t SectorCount() const { return layout.sectorCount; }
    virtual bool ReadSectors(uint32_t first, uint8_t* buffer, uint32_t count);
    virtual bool WriteSector(uint32_t sector, const uint8_t* data);
    virtual bool Flush();

    // A built disk for a folder, or null with the reason in `error`.
    static FolderDisk* OpenGameDisk(const std::string& gamePath, const std::string& savesBase,
                                    const std::string& unpackBase, std::string& error);
    static bool HasChanges(const std::string& saveFolder);
    static bool IsOpenElsewhere(const std::string& saveFolder);

    bool Recover(FatImage* image, const std::vector<WriteBackTarget>& targets, const std::string& saveFolder);
    bool Build(FatImage* image, const std::vector<WriteBackTarget>& targets, const std::string& saveFolder,
               uint64_t freeBytes, const std::string& gamePath);
    // Writes the session's changes back and resets the disk; true when they
    // are safe (written back, or nothing to write).
    bool EndSession(uint64_t imageId, uint64_t journalPosition, WriteBackReport& out);
    bool WriteSessionFile(uint64_t imageId, uint64_t journalPosition);

    bool ProduceSectors(const FatDiskLayout& from, uint32_t first, uint8_t* buffer, uint32_t count, bool withJournal);
    bool WriteBack(uint64_t imageId, uint64_t journalPosition, WriteBackReport& out);
    void BuildFileTable();
    bool ReadLayout(bool strict);
    bool WriteLayout(FatImage& volume, uint64_t imageId, uint64_t journalPosition);
    bool PlaceNewEntry(const std::string& dosPath, const std::map<std::string, DiskFileRecord>& table,
                       DiskFileRecord& out) const;

    std::string ChangesPath() const;
    std::string LayoutPath() const;
    std::string LockPath() const;
    std::string SessionPath() const;
    std::string ConflictsPath() const;

    std::unique_ptr<FatImage> image;
    std::vector<WriteBackTarget> targets;
    std::string saveFolder;
    std::string gamePath;
    std::string tempFolder;
    FatDiskLayout layout;
    std::map<std::string, DiskFileRecord> fileTable;
    std::unique_ptr<Stream> journal;
    std::map<uint32_t, uint32_t> journalIndex;
    // Whole 516-byte records in the Changes file: where the next new sector
    // goes. Not the size of the index, which skips records of sectors past
    // the disk's end and repeated sectors.
    uint32_t journalRecords = 0;
    uint64_t layoutImageId = 0;
    uint64_t layoutJournalPosition = 0;
    uint8_t lockHeld = 0;
    uint8_t stateDiverged = 0;
    uint8_t continuedSession = 0;
    WriteBackReport report;
    std::string lastError;

private:
    bool TakeLock();
    void Reset();
    void Refuse();
    bool OpenJournal();
    void ReadSessionFile(uint64_t& imageId, uint64_t& journalPosition);
    bool SetError(const std::string& message);
    void CloseJournal();
};

// A read-only byte stream over a folder disk's sectors.
class FolderDiskFile : public Stream {
public:
    FolderDiskFile(FolderDisk& disk, const FatDiskLayout& layout, bool withJournal)
        : disk_(disk), layout_(layout), withJournal_(withJournal) {}
    bool Open(const char*, bool) override { return false; }
    bool Create(const char*) override { return false; }
    void Close() override {}
    bool IsOpen() const override { return true; }
    bool IsGood() const override { return true; }
    bool IsValid() const override { return true; }
    int64_t Size() override { return static_cast<int64_t>(layout_.sectorCount) * 512; }
    int64_t Tell() override { return position_; }
    bool Seek(int64_t position) override {
        position_ = position;
        return position >= 0;
    }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return -1; }
    bool Flush() override { return true; }

private:
    FolderDisk& disk_;
    const FatDiskLayout& layout_;
    bool withJournal_;
    int64_t position_ = 0;
};

std::string SanitizeFileName(const std::string& name, const std::string& fallback);
std::string MakeSaveFolderPath(const std::string& base, const std::string& name, const std::string& hash);
// A probe file made exclusively, never through a link.
bool IsFolderWritable(const std::string& folder);
// Whether `relative` ('/' separated, made from guest names) may be written
// below `folder`: every part a plain name, no device name, and no part that
// exists as a symbolic link (which could lead outside).
bool IsSafeRelativePath(const std::string& folder, const std::string& relative);
