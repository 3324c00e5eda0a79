#pragma once
// The ISO 9660 volume as the CD-ROM extension (KRVCDX.COM) shows it to DOS,
// in C++: the same record checks, names, multi-extent joins and bounds, so
// that a test can say what DOS must list for a disc and a fuzzer can drive
// the rules over hostile directories on the host. Reads go through a
// callback that returns false for a sector the drive cannot give.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CdExtensionView {
public:
    // The most of a directory a scan reads, and the sectors read at a time.
    static constexpr uint32_t kDirLimit = 0x100000;
    static constexpr uint32_t kRun = 4;

    // DOS errors the extension gives.
    static constexpr int kNotFound = 2, kNoPath = 3, kDenied = 5, kNoMore = 0x12, kReadError = 0x1B, kGeneral = 0x1F;

    struct Entry {
        char fcb[11];              // the 8.3 name, blank-padded ("." and ".." as such)
        uint8_t attributes = 0;    // 0x01 read-only file, 0x10 folder, | 0x02 hidden
        uint32_t extent = 0;       // the first section's
        uint32_t size = 0;         // the recorded sizes summed (a folder's own)
        bool bad = false;          // a file the extension refuses to open
        std::string Name() const;  // as DOS shows it: "NAME.EXT"
        bool folder() const { return (attributes & 0x10) != 0; }
        uint32_t DosSize() const { return folder() ? 0 : size; }  // DOS is told 0 for a folder
    };

    using Reader = std::function<bool(uint32_t lba, uint8_t* sector)>;
    explicit CdExtensionView(Reader read) : read_(std::move(read)) {}

    // The primary volume descriptor; 0 or a DOS error.
    int Mount();
    uint32_t volume_size() const { return volume_size_; }
    uint32_t root_extent() const { return root_extent_; }

    // What a search of "*.*" with hidden, system and folder attributes finds
    // in the folder at `extent` (root_extent() for the root): entries, then the error that
    // ended the search (kNoMore once all were found).
    int List(uint32_t extent, std::vector<Entry>* out);
    // The entry a path of 8.3 names (from the root) names; 0 or a DOS error.
    int Resolve(const std::vector<std::string>& fcbs, Entry* out);
    // Whether the extension opens the file: 0 or a DOS error.
    int Open(const std::vector<std::string>& fcbs);

    // Sectors asked of the reader since the last List or Resolve began.
    uint32_t sectors_read = 0;

private:
    struct Scan {
        uint32_t lba = 0, size = 0, offset = 0;
    };
    const uint8_t* Sector(uint32_t lba);
    void StartScan(Scan& scan, uint32_t extent, uint32_t size) const;
    // 1 a record (at *record, its name in fcb), 0 the end, -1 a read error.
    int Next(Scan& scan, const uint8_t** record, char* fcb);
    int NextEntry(Scan& scan, Entry* entry);

    Reader read_;
    uint32_t volume_size_ = 0, root_extent_ = 0, root_size_ = 0;
    bool mounted_ = false;
    uint32_t cached_ = 0xFFFFFFFF;
    uint8_t sector_[2048] = {};
};

// The 11-character form of a DOS name ("NAME.EXT" or "." / "..").
std::string FcbName(const std::string& name);
