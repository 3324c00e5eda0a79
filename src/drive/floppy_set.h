// Multi-disk floppy sets: one path (a ZIP file of images, an image file, or a
// D77 file holding several disks end to end) turned into an ordered list of
// disks, and the classification of any path the user gives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FloppySetEntry {
    uint32_t file_index = 0;  // n-th floppy image of a ZIP, 0 for a plain file
    uint32_t file_count = 0;
    uint32_t disk_index = 0;  // disk within that image
    uint32_t disk_count = 0;
    uint32_t crc = 0;        // CRC-32 of the disk's bytes as stored
    std::string entry_name;  // ZIP entry name, empty for a plain file
    std::string label;       // D77 disk name, else empty
};

constexpr uint64_t FLOPPY_SET_MAX_FILE = 33554432;  // 32 MiB
constexpr uint32_t FLOPPY_SET_MAX_ZIP_IMAGES = 64;

class FloppySet {
public:
    std::vector<FloppySetEntry> entries;

    // Appends one entry per disk found in the path; true when any was added.
    static bool Collect(const char* path, FloppySet& set);
    // The bytes of the path's image `index` (ZIP) or of the whole file.
    static bool Open(const char* path, uint32_t index, std::vector<uint8_t>& bytes, std::string& entry_name);
};

// Bounds on the work one look into a ZIP may do to find its floppy images:
// the central-directory entries walked and the bytes inflated to test
// ".bin" members. A look that would go further gives up with a reason, so a
// hostile or merely huge archive can't hold the caller for minutes.
struct ZipProbeLimits {
    uint64_t members = 65536;
    uint64_t probe_bytes = 64ull * 1024 * 1024;
};
// The bounds in force for every thread; tests lower them.
void SetZipProbeLimits(const ZipProbeLimits& limits);
ZipProbeLimits GetZipProbeLimits();

// What the last look into a ZIP on this thread did, and why it gave up
// (empty when it did not).
struct ZipProbeReport {
    uint64_t members = 0;
    uint64_t probe_bytes = 0;  // inflated to test members, images taken not counted
    uint64_t image_bytes = 0;  // inflated to hand out images
    std::string error;
};
const ZipProbeReport& LastZipProbe();
void ClearZipProbe();

// Shared with whoever shows the work (the GUI's loading popup) and whoever
// may stop it (its Cancel button, SIGTERM): members walked so far out of the
// archive's count, and a cancel request that the walk honours between members.
struct ZipProbeProgress {
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::atomic<bool> cancel{false};
};
ZipProbeProgress& GetZipProbeProgress();

enum DiskPathKind : int {
    kDiskPathOther = 0,
    kDiskPathFolderOrZip = 1,
    kDiskPathHardDisk = 2,
    kDiskPathFloppy = 3,
    kDiskPathPlaylist = 4,
};

bool IsFloppyImageFile(const char* path);
int ClassifyDiskPath(const char* path);
uint32_t ZipCountFloppyImages(const uint8_t* zip, size_t length);
bool ZipExtractFloppyImage(const uint8_t* zip, size_t length, uint32_t n, std::vector<uint8_t>& bytes,
                           std::string& name);
