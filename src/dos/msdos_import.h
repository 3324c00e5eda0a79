#pragma once

// Import of the user's own MS-DOS 5 or 6 setup disks (floppy images, ZIPs of
// them, or a folder of either) into the MS-DOS.zip package that games boot.
// Every disk and file is outside input; nothing is written before the whole
// package is made, and then only through an atomic replace.

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

struct MsDosFile {
    std::string data;
    uint16_t date = 0;
    uint16_t time = 0;
    int32_t disk = 0;  // 0-based index of the disk image
};

struct SourceEntry {
    std::string name;  // upper case
    uint32_t crc = 0;  // of the image file's bytes
};

struct PackingEntry {
    std::string name;    // on the disks
    std::string target;  // once installed
    int32_t disk = 0;    // as the packing list gives it; 0 before a disk line
};

// Result codes of MsDosImport.
enum MsDosImportResult : int32_t {
    kMsDosImportUnreadable = 0,
    kMsDosImportNotSetupDisks = 1,
    kMsDosImportIncomplete = 2,
    kMsDosImportWritten = 3,
};

class MsDosImport {
public:
    static constexpr int kMaxImages = 16;
    static constexpr uint64_t kMaxImageFile = 16ull * 1024 * 1024;

    bool Open(const std::string& input);
    int32_t Import(const std::string& packagePath);

    std::map<std::string, MsDosFile> files;
    std::vector<std::array<uint8_t, 512>> bootSectors;
    std::vector<SourceEntry> disks;
    std::string name;
    int32_t result = kMsDosImportUnreadable;
    std::string message;

    bool AddImageFolder(const std::string& folder);
    bool AddImageZip(const std::string& path);
    bool AddImageFile(const std::string& path);
    bool AddImage(const uint8_t* bytes, size_t length, const std::string& imageName);
    bool AddFat12Files(const uint8_t* raw, size_t length, int32_t disk);
    std::string SourceId() const;

private:
    bool Fail(int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

void ParsePackingList(const std::string& text, std::vector<PackingEntry>& twoNames, std::vector<PackingEntry>& oneName);
void CollectShortNames(const std::string& text, std::set<std::string>& names);
std::string FindUncompressedName(const std::string& name, const std::set<std::string>& names);
std::string MsDosVersionName(const std::string& commandCom);
