/*
 * Declares the importer and the records it passes around. Open fills diskFiles and names from
 * install disks, or folderFiles from an installed folder. The caller then runs Import, which reads
 * the disk files, or ImportFolder, which reads the folder files; both leave their outcome in
 * result and message.
 */
#pragma once

// Import of the Gravis UltraSound software into the UltraSound.zip package:
// from the 4.11 install disks (images, ZIPs, or the disks copied into
// folders) or from a folder where the software is installed. All of it is
// outside input; nothing is written before the package is whole.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct PackageFile {
    std::string name;
    std::string data;
    int64_t mtime = 0;  // 0 for none
};

// One file in the table on ULTRASND.001, filled by ParseUltrasndCatalog. The disk numbers count
// from 1.
struct UltrasndCatalogEntry {
    std::string name;
    uint8_t kind = 0;
    uint8_t component = 0;
    uint8_t firstDisk = 0;
    uint8_t lastDisk = 0;
    // Counted from the start of firstDisk's data in the joined stream, not from the start of the
    // stream.
    uint32_t offset = 0;
    uint32_t packedSize = 0;
    uint32_t unpackedSize = 0;
    uint32_t crc = 0;
    uint16_t date = 0;
    uint16_t time = 0;
};

// Unreadable also covers a package that can't be made or written, and Damaged covers a missing
// later disk.
enum UltraSoundImportResult : int32_t {
    kUltraSoundImportUnreadable = 0,
    kUltraSoundImportNot411 = 1,
    kUltraSoundImportOtherRelease = 2,
    kUltraSoundImportDamaged = 3,
    kUltraSoundImportWritten = 4,
};

class UltraSoundImport {
public:
    static constexpr uint64_t kMaxZip = 64ull * 1024 * 1024;
    static constexpr uint64_t kMaxImage = 16ull * 1024 * 1024;
    static constexpr uint64_t kMaxPart = 8ull * 1024 * 1024;
    static constexpr uint64_t kMaxFolderFile = 32ull * 1024 * 1024;
    static constexpr uint64_t kMaxFolderTotal = 128ull * 1024 * 1024;
    static constexpr uint32_t kMaxMember = 32u * 1024 * 1024;

    bool Open(const std::string& path);
    int32_t Import(const std::string& packagePath);
    int32_t ImportFolder(const std::string& packagePath);
    int32_t WritePackage(const std::string& path, const char* id, const char* softwareName, const char* description,
                         int32_t patchCount, const std::vector<PackageFile>& files);
    int32_t ExplainMissingDisks();
    uint32_t SourceId() const;

    bool CollectFolder(const std::string& folder, const std::string& prefix, int depth);
    bool ScanFolder(const std::string& folder, int depth);
    bool ScanZip(const std::string& bytes, int depth);
    bool AddImage(const uint8_t* bytes, size_t length, const std::string& imageName);
    bool AddFat12Files(const uint8_t* raw, size_t length);
    void AddFile(const std::string& fileName, const std::string* contents = nullptr);

    // Upper-case file name to contents, for DISK.ID and the ULTRASND parts only. Open adds to this
    // and the two containers below without clearing them.
    std::map<std::string, std::string> diskFiles;
    std::set<std::string> names;
    std::vector<std::pair<std::string, std::string>> folderFiles;
    std::string name;
    std::string resultMessage;
    int32_t patches = 0;
    int32_t result = kUltraSoundImportUnreadable;
    std::string message;

private:
    // The format is argument 3 for the attribute because the implicit this counts as 1.
    bool Fail(int32_t code, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

bool IsInstalledUltraSoundFolder(const std::string& folder);
bool IsUltrasndPartName(const std::string& fileName);
bool ParseUltrasndCatalog(const std::string& part1, size_t start, std::vector<UltrasndCatalogEntry>& entries,
                          size_t& end);
