/*
 * Checks the boot sector of a floppy image once, then reads the root directory and files through
 * the offsets worked out from it. Open must succeed before the other two functions are used on a
 * volume; an entry pointer from the directory walk is what the file reader takes, and it points
 * into the caller's image. Images in other formats go through ToRawFloppyImage first, which
 * converts them by way of D77.
 */
#include "drive/fat12_volume.h"

#include <algorithm>

#include "drive/dos_short_names.h"
#include "drive/floppy_disk.h"

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint32_t kSector = 512;
// From 4,085 clusters on the file system is FAT16.
constexpr uint32_t kMaxFat12Clusters = 4084;

}  // namespace

bool Fat12Volume::Open(const uint8_t* raw, size_t length) {
    *this = Fat12Volume{};
    if (length < kSector || length > UINT32_MAX) return false;
    if (Le16(raw + 11) != kSector || raw[510] != 0x55 || raw[511] != 0xAA) return false;
    uint32_t sectorsPerCluster = raw[13];
    uint32_t reserved = Le16(raw + 14);
    uint32_t fats = raw[16];
    uint32_t entries = Le16(raw + 17);
    uint32_t totalSectors = Le16(raw + 19);
    uint32_t fatSectors = Le16(raw + 22);
    // The 16-bit sector count is 0 when the count is held in the 32-bit field instead.
    if (totalSectors == 0) totalSectors = Le32(raw + 32);
    if (sectorsPerCluster == 0 || (sectorsPerCluster & (sectorsPerCluster - 1)) != 0) return false;
    if (reserved == 0 || entries == 0 || fatSectors == 0 || (fats != 1 && fats != 2)) return false;

    // All in 64 bits: the fields are 16-bit but their products are not.
    uint64_t root = (static_cast<uint64_t>(fatSectors) * fats + reserved) * kSector;
    // The root directory is rounded up to whole sectors. With 1 reserved sector, 2 FATs of 9 and
    // 224 entries, root is 19 * 512 = 9728 and data is 14 sectors later at 16896.
    uint64_t data = root + (static_cast<uint64_t>(entries) * 32 + kSector - 1) / kSector * kSector;
    if (data >= length) return false;
    // A cut image counts only the whole sectors it holds, so each cluster counted below lies fully
    // inside it. With 2880 sectors of one cluster each, the layout above leaves 2847.
    uint64_t usable = std::min<uint64_t>(totalSectors, length / kSector) * kSector;
    if (data >= usable) return false;
    uint64_t clusterBytes = static_cast<uint64_t>(sectorsPerCluster) * kSector;
    uint64_t clusters = (usable - data) / clusterBytes;
    if (clusters < 1 || clusters > kMaxFat12Clusters) return false;
    if (length < static_cast<uint64_t>(reserved + fatSectors) * kSector) return false;

    // The fields are set only after every check; a failed Open leaves the volume empty.
    image = raw;
    fat = raw + static_cast<size_t>(reserved) * kSector;
    imageSize = static_cast<uint32_t>(length);
    rootOffset = static_cast<uint32_t>(root);
    rootEntries = entries;
    dataOffset = static_cast<uint32_t>(data);
    bytesPerCluster = static_cast<uint32_t>(clusterBytes);
    clusterCount = static_cast<uint32_t>(clusters);
    return true;
}

// Start with position 0 and pass the same variable back on each call. name changes only when an
// entry is returned.
const uint8_t* NextFat12FileEntry(const Fat12Volume& volume, uint32_t& position, std::string& name) {
    while (position < volume.rootEntries) {
        uint64_t at = volume.rootOffset + static_cast<uint64_t>(position) * 32;
        ++position;
        // A root directory that runs past a cut image ends there.
        if (at + 32 > volume.imageSize) {
            position = volume.rootEntries;
            return nullptr;
        }
        const uint8_t* entry = volume.image + at;
        if (entry[0] == 0x00) {
            // A first byte of 0 ends the directory. Moving position to the end makes further calls
            // return null too.
            position = volume.rootEntries;
            return nullptr;
        }
        if (entry[0] == 0xE5) continue;
        uint8_t attributes = entry[11];
        if ((attributes & 0x0F) == 0x0F || (attributes & 0x18) != 0) continue;
        uint8_t raw[11];
        std::copy(entry, entry + 11, raw);
        // 05 stands for a real first byte E5. The swap is made on a copy, after the test for
        // deleted entries, which would otherwise skip this file.
        if (raw[0] == 0x05) raw[0] = 0xE5;
        name = DosNameToString(raw);
        for (char& c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return entry;
    }
    return nullptr;
}

bool ReadFat12File(const Fat12Volume& volume, const uint8_t* entry, std::string& out) {
    out.clear();
    uint32_t size = Le32(entry + 28);
    uint32_t cluster = Le16(entry + 26);
    // A size of 0 succeeds at once with no cluster read.
    for (uint32_t pass = 0; out.size() < size && cluster > 1; ++pass) {
        // End-of-chain marks lie above the highest cluster number, so they stop here too. The pass
        // count ends a chain that loops.
        if (cluster >= volume.clusterCount + 2 || pass > volume.clusterCount) break;
        size_t take = std::min<size_t>(volume.bytesPerCluster, size - out.size());
        const uint8_t* from =
            volume.image + volume.dataOffset + static_cast<size_t>(volume.bytesPerCluster) * (cluster - 2);
        out.append(reinterpret_cast<const char*>(from), take);
        // Entries are 12 bits, two in three bytes: cluster 4 uses the low 12 bits of the word at
        // byte 6, cluster 5 the high 12 bits of the word at byte 7.
        uint16_t word = Le16(volume.fat + cluster + cluster / 2);
        cluster = (cluster & 1) ? word >> 4 : word & 0xFFF;
    }
    return out.size() == size;
}

bool ToRawFloppyImage(const uint8_t* bytes, size_t length, const std::string& name, std::vector<uint8_t>& raw,
                      std::string& error) {
    raw.clear();
    std::vector<uint8_t> d77 = ConvertToD77(bytes, length);
    if (d77.empty()) {
        error = "Not a floppy image Korvane reads: " + name;
        return false;
    }
    uint32_t rawSize = D77RawImageSize(d77.data(), d77.size());
    if (rawSize == 0 || !D77ToRawImage(d77.data(), d77.size(), &raw, rawSize)) {
        error = "Not a disk of 512-byte sectors: " + name;
        // On failure the caller gets an empty raw, whatever the conversion had put there.
        raw.clear();
        return false;
    }
    return true;
}
