#pragma once

// FAT16 hard disks: one primary FAT16 partition from sector 63 behind a
// master boot record. A tree of files and folders (host files read lazily,
// bytes held in memory) is given 8.3 names, laid out as generated sectors
// plus a sorted list of extents, and written as a disk image or served
// sector by sector by a folder disk. The same class reads a FAT16 disk back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drive/database_records.h"

class Stream;
class ZipArchive;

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

struct FatEntry {
    std::string name;        // long name as it came in
    std::string hostPath;    // host file; empty for folders and memory files
    std::string formerPath;  // relative host path before a move; empty otherwise
    uint8_t shortName[11];
    bool isFolder = false;
    uint64_t size = 0;
    uint16_t date = 0x5A85;
    uint16_t time = 0x6000;
    uint32_t firstCluster = 0;
    uint8_t attributes = 0x20;
    uint8_t origin = 0;
    int32_t dataIndex = -1;
    int32_t baseIndex = -1;
    // The host file as it was when the tree was built: it is only ever read
    // as that same file, and the write-back tells a host edit from it.
    uint64_t hostDevice = 0;
    uint64_t hostInode = 0;
    int64_t hostMtime = 0;
    std::vector<uint32_t> children;
};

// What tells a host file from an edited or replaced one.
struct HostFileStamp {
    uint64_t size = 0;
    int64_t mtime = 0;
    uint64_t device = 0;
    uint64_t inode = 0;  // 0: the device and inode are not compared
};

// One entry of FatImage::ListPaths.
struct FatPathRecord {
    std::string dosPath;
    std::string hostPath;
    uint32_t entry = 0;
};

// One file or folder of a volume read back.
struct FatVolumeFile {
    std::string path;  // DOS path from the root, '\' separated
    uint8_t attributes = 0;
    bool isFolder = false;
    uint32_t size = 0;
    uint16_t date = 0;
    uint16_t time = 0;
    uint32_t firstCluster = 0;
};

// Sectors of a volume read back; owner: a volumeFiles index, -1 before the
// partition, -2 boot sector and FATs, -3 root directory.
struct FatSectorRange {
    uint32_t firstSector = 0;
    uint32_t lastSector = 0;
    int32_t owner = 0;
};

class FatImage;

// Geometry and cluster size for a disk of `sectors` sectors; false when no
// FAT16 volume fits (too small, or too many clusters).
bool ChooseDiskGeometry(const FatImage& tree, uint32_t sectors, FatGeometry& geometry);
bool CompareExtentStart(const FatExtent& a, const FatExtent& b);
bool CompareRangeStart(const FatSectorRange& a, const FatSectorRange& b);
// The folder or ZIP name a disk label is made from.
std::string VolumeLabelFromPath(const std::string& path);
// The FreeDOS kernel and shell are part of this build (a build can leave them
// out, and then no C: drive of FreeDOS can be made).
bool BuiltInFreeDosPresent();
// Why a FreeDOS C: drive cannot be made in a build without FreeDOS.
extern const char* const kNoBuiltInFreeDosText;

class FatImage {
public:
    // Empty finished tree, label "KORVANE", no boot template.
    FatImage();
    ~FatImage();
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    void Clear();
    void SetVolumeLabel(const std::string& text);

    // --- tree ---
    uint32_t NewEntry(uint32_t folder, const std::string& name, bool isFolder);
    void Unlink(uint32_t folder, uint32_t child);
    int32_t FindChild(uint32_t folder, const std::string& name) const;
    bool FindPath(const std::string& path, uint32_t& folder, std::string& leaf) const;
    int32_t SubtreeCount(uint32_t folder) const;
    bool AddFileData(const std::string& path, const std::string& data, uint8_t attributes,
                     const std::string* base = nullptr);
    bool AddMemoryFile(uint32_t folder, const std::string& name, const void* bytes, size_t length);
    // Unpacks a ZIP member (looked up by its full name) into memory as the
    // file `name` of `folder`, dated by the member's modification time.
    // False, adding nothing, when the member is missing, not a plain file or
    // cannot be unpacked.
    bool AddZipMember(ZipArchive& zip, const std::string& memberName, uint32_t folder, const std::string& name);
    bool ReadEntryData(uint32_t entry, std::string& out);
    bool ReadFile(const std::string& path, std::string& out);
    // Copies up to `length` bytes from `offset`; bytes past the file's end
    // are left as they were. False when a host file can't be read.
    bool ReadFileData(uint32_t entry, uint64_t offset, void* buffer, uint64_t length);
    const std::string& BaseData(uint32_t entry) const;
    // Whether the host file of an entry is no longer as it was when the
    // tree was built (another size, time or file, or gone); false for
    // entries without a host file.
    bool HostFileChanged(uint32_t entry) const;
    // The same test against the file as it was at another time.
    bool HostFileChangedFrom(uint32_t entry, const HostFileStamp& was) const;
    // The same test for a host file named by its path (gone counts as changed).
    static bool HostPathChangedFrom(const std::string& path, const HostFileStamp& was);
    // The entry's host file as the tree was built from it.
    HostFileStamp HostIdentity(uint32_t entry) const;
    void CloseSources();
    // 8.3 names and directory order, boot files first, too-long paths pruned.
    void FinishTree();
    void ListPaths(uint32_t folder, const std::string& dosPrefix, const std::string& hostPrefix,
                   std::vector<FatPathRecord>& out) const;
    uint32_t RootChildCount() const { return static_cast<uint32_t>(entries[0].children.size()); }

    // --- host folders ---
    bool AddHostTree(const std::string& hostPath, uint32_t folder, int depth);
    bool BuildFromFolder(const std::string& hostPath);
    bool AddHostFolder(const std::string& hostPath, bool underGameFolder, uint8_t origin);
    bool MergeHostFolder(const std::string& hostPath, uint32_t folder, int depth);
    void ApplyDeletedList(uint32_t folder, const std::vector<std::string>& names);

    // --- a game's tree (fat_game_tree.cpp) ---
    // Clears the tree and adds the host folder as the game's folder on C:
    // (`dosFolder` like "GAMES\DOOM"; empty for the root), less its
    // descriptor files.
    bool AddGameFolder(const std::string& hostFolder, const std::string& dosFolder);
    // The database's renames of a known release, below the game folder.
    bool ApplyRenames(const std::vector<DatabaseRename>& renames);
    // Replaces `expected` at `offset` of a file ('/' path from the root) in
    // memory; false when the file is not there or doesn't hold `expected`.
    bool PatchFile(const std::string& path, uint64_t offset, const std::string& expected,
                   const std::string& replacement);
    // Unlinks every GLIDE2X.OVL that is a substitute driver.
    void RemoveGlideSubstitutes();

    // --- DOS systems and the program's DOS tools (fat_builtin.cpp) ---
    // Removes root entries whose names (upper case) are listed.
    void RemoveRootNames(const std::vector<std::string>& names);
    // FreeDOS (kernel, shell, licence) with the tools in C:\FREEDOS\BIN, and C:\TEMP.
    bool AddFreeDos(bool hideSystem, const std::vector<std::string>& reservedNames);
    // MS-DOS from an imported package in memory, the C:\KORVANE tool folder and C:\TEMP.
    bool AddMsDos(const void* archiveBytes, size_t archiveLength, bool hideSystem,
                  const std::vector<std::string>& reservedNames, const std::vector<std::string>& systemFiles,
                  bool addCdExtension);
    // The imported Gravis UltraSound software as C:\ULTRASND.
    bool AddUltraSound(const void* archiveBytes, size_t archiveLength);

    // --- layout ---
    // Clusters that a folder's subtree needs, not counting its own directory.
    uint64_t SubtreeClusters(uint32_t folder, uint32_t clusterBytes) const;
    // Lays the tree out on a disk of byteSize bytes (rounded down to whole
    // 16-head cylinders). False, logged, when no FAT16 disk of that size holds it.
    bool Layout(uint64_t byteSize, FatDiskLayout& layout);
    // Lays out and writes the disk image under a unique temporary name beside
    // path, then moves it into place. Without replaceExisting an existing
    // file is refused, also one that appears while the image is written.
    bool WriteImage(const std::string& path, uint64_t byteSize, bool replaceExisting);

    // --- reader ---
    bool ReadVolume(Stream* stream);
    void ClearVolume();
    void ListExtents(std::vector<FatSectorRange>& out, bool bySize) const;
    // A file's data into a new host file, flushed to the disk.
    bool ExtractFile(const FatVolumeFile& record, const std::string& hostPath);
    // The data into an open stream (from offset 0), which stays open and
    // is not flushed: a caller writing many files makes them durable
    // together.
    bool ExtractFileTo(const FatVolumeFile& record, Stream& out);

    std::vector<FatEntry> entries;
    char label[12];
    const uint8_t* bootTemplate = nullptr;  // 512 bytes, not owned; null for the built-in sector
    std::vector<std::string> bootFiles;
    uint32_t bootFileCount = 0;
    int32_t skippedCount = 0;
    uint32_t gameFolder = 0;
    uint8_t currentOrigin = 0;
    std::vector<std::string> memoryData;
    FatGeometry geometry;

    // The read volume.
    Stream* volumeStream = nullptr;
    uint64_t partitionOffset = 0;
    uint32_t reservedSectors = 0, fatCount = 0;
    std::vector<FatVolumeFile> volumeFiles;
    std::string error;

private:
    uint32_t AllocClusters(uint32_t count);
    void AssignClusters(uint32_t folder, uint32_t firstCluster, uint32_t parentCluster, FatDiskLayout& layout);
    void EmitFats(FatDiskLayout& layout);
    void MakeBootSector(FatDiskLayout& layout);
    void MakeMbr(FatDiskLayout& layout);
    static void AddGenerated(FatDiskLayout& layout, uint32_t firstSector, const uint8_t* bytes, uint32_t sectorCount);
    void NameFolder(uint32_t folder);
    void PruneLongPaths(uint32_t folder, const std::string& path);
    bool ReadDirectory(uint32_t firstCluster, const std::string& path, int depth, std::vector<uint8_t>& visited);
    bool FollowChain(uint32_t firstCluster, uint32_t count, std::vector<uint32_t>& clusters,
                     std::vector<uint8_t>* visited);
    bool ReadAtVolume(uint64_t offset, void* buffer, uint64_t length);
    bool Fail(const std::string& message);

    std::vector<uint16_t> fat_;
    std::vector<uint16_t> volumeFat_;
    uint32_t nextCluster_ = 2;
    uint32_t openEntries_[8] = {};
    std::unique_ptr<Stream> openStreams_[8];
    uint32_t nextCacheSlot_ = 0;
};
