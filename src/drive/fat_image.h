#pragma once

// FAT16 hard disks: one primary FAT16 partition from sector 63 behind a
// master boot record. The layout is computed from the sector count alone
// and produced as generated sectors plus a sorted list of extents; the
// writer turns it into a plain disk image file.
//
// This build holds only the root folder and its volume label, which is what
// a blank formatted disk needs; files and folders are not added yet.

#include <cstdint>
#include <string>
#include <vector>

// The values ChooseDiskGeometry picks, in this order.
struct FatGeometry {
    uint32_t requestedSectors = 0;
    uint32_t heads = 0;              // 16, 32, 64, 128 or 255
    uint32_t partitionSectors = 0;   // sector 63 to the end of its last whole cylinder
    uint32_t sectorsPerCluster = 0;  // 64, 32, 16, 8 or 4
    uint32_t rootEntries = 0;        // a multiple of 16, at least 512
    uint32_t rootSectors = 0;
    uint32_t fatSectors = 0;       // of one FAT
    uint32_t firstDataSector = 0;  // of cluster 2, from the partition's first sector
    uint32_t clusterCount = 0;     // 4086 to 65524
};

// One run of sectors that holds data.
struct FatExtent {
    uint32_t firstSector = 0;
    uint32_t sectorCount = 0;
    int32_t entry = -1;       // the entry whose bytes fill the run; -1 generated
    uint64_t dataOffset = 0;  // generated: offset in sectorData; file: offset in the file
};

struct FatDiskLayout {
    uint32_t sectorCount = 0;
    std::vector<uint8_t> sectorData;  // every generated sector, concatenated
    std::vector<FatExtent> extents;   // sorted by first sector; other sectors are zero
};

class FatImage;

// Geometry and cluster size for a disk of `sectors` sectors; false when no
// FAT16 volume fits (too small, or too many clusters).
bool ChooseDiskGeometry(const FatImage& tree, uint32_t sectors, FatGeometry& geometry);
bool CompareExtentStart(const FatExtent& a, const FatExtent& b);

class FatImage {
public:
    // Label "KORVANE", no boot template.
    FatImage();

    // Children of the root folder (none in this build).
    uint32_t RootChildCount() const { return 0; }
    // Clusters that a folder's subtree needs, not counting its own directory.
    uint64_t SubtreeClusters(uint32_t folder, uint32_t clusterBytes) const;

    // Lays the tree out on a disk of byteSize bytes (rounded down to whole
    // 16-head cylinders). False, logged, when no FAT16 disk of that size holds it.
    bool Layout(uint64_t byteSize, FatDiskLayout& layout);
    // Lays out and writes the disk image under a unique temporary name beside
    // path, then moves it into place. Without replaceExisting an existing
    // file is refused, also one that appears while the image is written.
    bool WriteImage(const std::string& path, uint64_t byteSize, bool replaceExisting);

    char label[12];
    const uint8_t* bootTemplate = nullptr;  // 512 bytes, not owned; null for the built-in sector
    uint32_t bootFileCount = 0;
    FatGeometry geometry;

private:
    void AssignRoot(FatDiskLayout& layout);
    void EmitFats(FatDiskLayout& layout);
    void MakeBootSector(FatDiskLayout& layout);
    void MakeMbr(FatDiskLayout& layout);
    static void AddGenerated(FatDiskLayout& layout, uint32_t firstSector, const uint8_t* bytes, uint32_t sectorCount);

    std::vector<uint16_t> fat_;
};
