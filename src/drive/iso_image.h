#pragma once

// A host folder presented as an ISO 9660 image (level-1 names, at most 8
// folder levels) that is never written anywhere: descriptors, path tables
// and directories are generated in memory at layout, file sectors are read
// from the host files when asked for.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/stream.h"

struct IsoEntry {
    std::string hostName;
    std::string hostPath;
    uint8_t shortName[11];
    uint8_t isFolder = 0;
    uint64_t size = 0;
    int64_t time = 0;
    uint32_t parent = 0;
    uint32_t extent = 0;
    int32_t folderBytes = 0;
    std::vector<uint32_t> children;

    // "NAME.EXT;1" for a file, "NAME" for a folder.
    std::string IsoName() const;
};

struct IsoExtent {
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
    int32_t owner = -1;
    uint64_t offset = 0;
};

class IsoImage {
public:
    IsoImage();
    ~IsoImage();
    IsoImage(const IsoImage&) = delete;
    IsoImage& operator=(const IsoImage&) = delete;

    void Clear();
    void SetVolumeId(const std::string& text);
    bool AddHostFolder(const std::string& hostFolder, uint32_t parent, int depth);
    uint32_t AddEntry(uint32_t parent, const std::string& hostName, bool isFolder);
    void MakeNames(uint32_t folder);
    bool Layout();
    void ProduceSector(uint32_t sector, uint8_t* buffer);
    void CloseFiles();
    uint32_t ContentCrc() const;

    std::vector<IsoEntry> entries;
    std::vector<uint32_t> directoryOrder;
    std::vector<uint8_t> storedBytes;
    std::vector<IsoExtent> extents;
    std::string volumeId;
    int32_t skippedCount = 0;
    uint32_t pathTableBytes = 0;
    uint32_t pathTableSectors = 0;
    uint32_t sectorCount = 0;
    int64_t volumeTime = 0;

private:
    bool ComputeLayout();
    std::vector<uint8_t> WriteDirectoryRecords(uint32_t folder) const;
    std::vector<uint8_t> WritePathTable(bool bigEndian) const;
    void AddStoredSectors(uint32_t sector, const std::vector<uint8_t>& bytes);

    std::unique_ptr<Stream> openFiles_[4];
    uint32_t openEntries_[4] = {};
    uint32_t nextSlot_ = 0;
};

// The read-only stream over a laid-out image of a folder.
class IsoImageFile : public Stream {
public:
    IsoImage image;
    uint8_t laidOut = 0;

    // Builds the image of a folder; false (the stream stays closed) when it
    // can't be listed or doesn't fit.
    bool Build(const std::string& folder, const std::string& label);

    bool Open(const char*, bool) override { return false; }
    bool Create(const char*) override { return false; }
    void Close() override {}
    bool IsOpen() const override { return laidOut != 0; }
    bool IsGood() const override { return laidOut != 0; }
    bool IsValid() const override { return laidOut != 0; }
    int64_t Size() override { return laidOut ? static_cast<int64_t>(image.sectorCount) * 2048 : 0; }
    int64_t Tell() override { return position_; }
    bool Seek(int64_t position) override {
        position_ = position;
        return position >= 0;
    }
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return -1; }
    bool Flush() override { return true; }

private:
    int64_t position_ = 0;
};
