#pragma once

// A read-only view of a FAT12 floppy held in memory, for the importers of
// install disks: only the root directory is listed, files are read along
// their cluster chains, and every read stays inside the image.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Fat12Volume {
    const uint8_t* image = nullptr;
    const uint8_t* fat = nullptr;  // the first FAT, inside the image
    uint32_t imageSize = 0;
    uint32_t rootOffset = 0;
    uint32_t rootEntries = 0;
    uint32_t dataOffset = 0;
    uint32_t bytesPerCluster = 0;
    uint32_t clusterCount = 0;

    // True when the boot sector describes a FAT12 file system of 512-byte
    // sectors that fits the image. The image must outlive the volume.
    bool Open(const uint8_t* raw, size_t length);
};

// The next file of the root directory from position on (the position moves
// past it), with its name in upper case; null at the end. Deleted entries,
// labels, folders and long-name entries are passed over.
const uint8_t* NextFat12FileEntry(const Fat12Volume& volume, uint32_t& position, std::string& name);
// The file of a directory entry along its cluster chain; false for a chain
// that ends, leaves the data area or loops before the size is reached (the
// bytes read so far stay in out).
bool ReadFat12File(const Fat12Volume& volume, const uint8_t* entry, std::string& out);

// Turns a floppy image in any format the floppy layer reads into its plain
// sectors. On failure error holds the message naming the image.
bool ToRawFloppyImage(const uint8_t* bytes, size_t length, const std::string& name, std::vector<uint8_t>& raw,
                      std::string& error);
