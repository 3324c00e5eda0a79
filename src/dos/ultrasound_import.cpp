/*
 * Turns install disks, or a folder with the software installed, into one ZIP package. Open gathers
 * its input in memory from folders, nested ZIPs and floppy images. Import then finds the part
 * offsets and the file table near the end of ULTRASND.001, joins the parts into one stream, and
 * unpacks and checks the files the table lists. ImportFolder takes an installed tree as it was
 * gathered. Both end in WritePackage, and failures go through Fail, which sets the result and the
 * message.
 */
#include "dos/ultrasound_import.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "dos/import_packages.h"
#include "drive/dcl_explode.h"
#include "drive/dos_short_names.h"
#include "drive/fat12_volume.h"
#include "drive/floppy_disk.h"
#include "drive/zip_archive.h"
#include "drive/zip_writer.h"
#include "base/host_files.h"
#include "base/log.h"
#include "base/string_util.h"

namespace {

// Import accepts a part 1 only if exactly this many bytes lie between the start offset of part 2
// and its end, and if their CRC is the one below. The fixed record layouts read from there rest on
// that match.
constexpr uint32_t kTrailerSize = 18272;
constexpr uint32_t kTrailerCrc = 0xD65F520D;
// Highest part number taken. It sizes the table of starts in Import, and ParseUltrasndCatalog
// refuses higher disk numbers because they index that table.
constexpr int kMaxParts = 32;
constexpr const char* kNotSupported = "isn't supported: import the 4.11 disks";
const char* const kLeftOutComponents[] = {"PMAKER", "WINDOWS", "SBOS", "MAXSBOS"};

uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0) {
    return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool IsDiskFileName(const std::string& upper) { return upper == "DISK.ID" || IsUltrasndPartName(upper); }

// Accepts 8.3 names: 1 to 8 characters, then optionally a dot and 1 to 3 more. The name comes from
// the disks and becomes a path in the package, so slashes, colons and a second dot are refused.
// README.TXT passes; ../A fails at its empty base.
bool IsCatalogName(const std::string& name) {
    const size_t dot = name.find('.');
    const size_t base = dot == std::string::npos ? name.size() : dot;
    if (base < 1 || base > 8) return false;
    if (dot != std::string::npos && (name.size() - dot - 1 < 1 || name.size() - dot - 1 > 3)) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (i == dot) continue;
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        std::strchr("_-~$!#&", c) != nullptr;
        if (!ok || c == 0) return false;
    }
    return true;
}

bool NameLooksLike(const std::string& name, const char* prefix) {
    // PREFIX ".0" and two digits, 7 characters in all.
    return name.size() == 7 && name.compare(0, 3, prefix) == 0 && name[3] == '.' && name[4] == '0' &&
           std::isdigit(static_cast<unsigned char>(name[5])) && std::isdigit(static_cast<unsigned char>(name[6]));
}

// Component number of a record named name (first match), or -1.
int FindComponent(const std::string& part1, size_t from, const char* componentName) {
    // Tries each offset for a record: a length byte, the name, fixed bytes at 80, 82 and 83, and
    // the number at 81. Comparing the length byte keeps SBOS from matching inside MAXSBOS, where
    // the byte before it is X and not 4.
    const auto* b = reinterpret_cast<const uint8_t*>(part1.data());
    const size_t length = part1.size();
    const size_t nameLength = std::strlen(componentName);
    for (size_t n = from; n + 88 <= length; ++n) {
        if (b[n] != nameLength || std::memcmp(b + n + 1, componentName, nameLength) != 0) continue;
        if (b[n + 80] == 0x70 && b[n + 82] == 0 && b[n + 83] == 2) return b[n + 81];
    }
    return -1;
}

}  // namespace

bool IsUltrasndPartName(const std::string& fileName) {
    return fileName.size() == 12 && fileName.compare(0, 10, "ULTRASND.0") == 0 &&
           std::isdigit(static_cast<unsigned char>(fileName[10])) &&
           std::isdigit(static_cast<unsigned char>(fileName[11]));
}

// Asks for both ULTRASND.INI and a MIDI subfolder with at least one .pat file, in any letter case.
// A folder that has only one of them is searched for install disks instead.
bool IsInstalledUltraSoundFolder(const std::string& folder) {
    std::vector<std::string> folders, files;
    if (!ListDirectory(folder, folders, files)) return false;
    bool ini = false;
    for (const std::string& f : files) ini = ini || ToUpperAscii(f) == "ULTRASND.INI";
    if (!ini) return false;
    for (const std::string& sub : folders) {
        if (ToUpperAscii(sub) != "MIDI") continue;
        std::vector<std::string> midiFolders, midiFiles;
        if (!ListDirectory(JoinPath(folder, sub), midiFolders, midiFiles)) continue;
        for (const std::string& f : midiFiles)
            if (EndsWithNoCase(f, ".pat")) return true;
    }
    return false;
}

// Reads 59-byte records until the marker 0x1C is absent, too few bytes remain or 1024 entries are
// in. end then points past the last record, which is where Import starts looking for components.
// One bad record rejects the whole table and leaves end as it was; a table without records fails
// too.
bool ParseUltrasndCatalog(const std::string& part1, size_t start, std::vector<UltrasndCatalogEntry>& entries,
                          size_t& end) {
    entries.clear();
    const auto* b = reinterpret_cast<const uint8_t*>(part1.data());
    const size_t length = part1.size();
    size_t at = start;
    // A first byte other than the record marker is the length of a string to skip: a 5 there puts
    // the first record at start + 6.
    if (at < length && b[at] != 0x1C) at += 1 + static_cast<size_t>(b[at]);
    while (at + 59 <= length && b[at] == 0x1C && entries.size() < 1024) {
        const uint8_t* r = b + at;
        UltrasndCatalogEntry e;
        // The name ends at a zero or after 13 bytes. One that fills all 13 is longer than 8.3
        // allows, so IsCatalogName refuses it.
        size_t nameLength = 0;
        while (nameLength < 13 && r[6 + nameLength] != 0) ++nameLength;
        e.name.assign(reinterpret_cast<const char*>(r + 6), nameLength);
        e.offset = Le32(r + 1);
        e.kind = r[5];
        e.packedSize = Le32(r + 20);
        e.date = Le16(r + 24);
        e.time = Le16(r + 26);
        e.crc = Le32(r + 28);
        e.firstDisk = r[32];
        e.lastDisk = r[33];
        e.unpackedSize = Le32(r + 35);
        e.component = r[51];
        // Import uses firstDisk - 1 as an index and loops up to lastDisk, so it relies on 1 <=
        // firstDisk <= lastDisk <= kMaxParts.
        if (!IsCatalogName(e.name) || e.firstDisk == 0 || e.lastDisk < e.firstDisk || e.lastDisk > kMaxParts)
            return false;
        entries.push_back(std::move(e));
        at += 59;
    }
    end = at;
    return !entries.empty();
}

// Always returns false, so bool methods can return it directly. Methods returning int32_t write
// "Fail(...), result": the comma drops the false and returns the code just stored.
bool UltraSoundImport::Fail(int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    message = FormatStringV(format, args);
    va_end(args);
    result = code;
    Log::Print("UltraSound import: %s", message.c_str());
    return false;
}

// A path that is neither a folder nor a ZIP stands for its parent folder, so picking one disk
// image brings in the others beside it. Success only means that the search ran; Import finds out
// whether the needed disks are there.
bool UltraSoundImport::Open(const std::string& path) {
    result = kUltraSoundImportUnreadable;
    message.clear();
    if (path.empty()) return Fail(0, "No UltraSound install disks were given");
    std::string folder = path;
    std::vector<std::string> folders, files;
    if (!(IsDirectory(path) && ListDirectory(path, folders, files))) {
        if (EndsWithNoCase(path, ".zip")) {
            std::vector<uint8_t> bytes;
            if (!ReadFileBytes(path, kMaxZip, bytes)) return Fail(0, "Unable to read %s", path.c_str());
            return ScanZip(std::string(bytes.begin(), bytes.end()), 0);
        }
        folder = ParentPath(path);
    }
    if (IsInstalledUltraSoundFolder(folder)) return CollectFolder(folder, "", 0);
    return ScanFolder(folder, 0);
}

// Depth 0 is the installed folder itself, so three levels of subfolders are taken and a fourth
// fails the whole collection. ScanFolder, in contrast, just stops going deeper.
bool UltraSoundImport::CollectFolder(const std::string& folder, const std::string& prefix, int depth) {
    std::vector<std::string> folders, files;
    if (depth > 3 || !ListDirectory(folder, folders, files))
        return Fail(0, "Unable to read the folder %s", folder.c_str());
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& f : files) {
        if (f.empty() || f[0] == '.') continue;
        std::vector<uint8_t> bytes;
        if (!ReadFileBytes(JoinPath(folder, f), kMaxFolderFile, bytes)) continue;
        folderFiles.emplace_back(prefix + ToUpperAscii(f), std::string(bytes.begin(), bytes.end()));
    }
    for (const std::string& sub : folders) {
        if (sub.empty() || sub[0] == '.') continue;
        if (!CollectFolder(JoinPath(folder, sub), prefix + ToUpperAscii(sub) + "/", depth + 1)) return false;
    }
    return true;
}

// A ZIP or image whose bytes can't be read is passed over. One that is read but doesn't open ends
// the scan, as does an unreadable DISK.ID or part.
bool UltraSoundImport::ScanFolder(const std::string& folder, int depth) {
    std::vector<std::string> folders, files;
    if (!ListDirectory(folder, folders, files)) return Fail(0, "Unable to read the folder %s", folder.c_str());
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& f : files) {
        if (f.empty() || f[0] == '.') continue;
        const std::string upper = ToUpperAscii(f);
        const std::string path = JoinPath(folder, f);
        std::vector<uint8_t> bytes;
        if (EndsWithNoCase(upper, ".zip")) {
            if (!ReadFileBytes(path, kMaxZip, bytes)) continue;
            if (!ScanZip(std::string(bytes.begin(), bytes.end()), depth)) return false;
        } else if (IsFloppyImageName(upper.c_str())) {
            if (!ReadFileBytes(path, kMaxImage, bytes)) continue;
            if (!AddImage(bytes.data(), bytes.size(), upper)) return false;
        } else if (IsDiskFileName(upper)) {
            if (!ReadFileBytes(path, kMaxPart, bytes)) return Fail(0, "Unable to read %s", path.c_str());
            const std::string contents(bytes.begin(), bytes.end());
            AddFile(upper, &contents);
        } else {
            AddFile(upper);
        }
    }
    if (depth <= 2)
        for (const std::string& sub : folders)
            if (!sub.empty() && sub[0] != '.' && !ScanFolder(JoinPath(folder, sub), depth + 1)) return false;
    return true;
}

bool UltraSoundImport::ScanZip(const std::string& bytes, int depth) {
    ZipArchive zip;
    if (bytes.empty() || !zip.OpenMemory(bytes.data(), bytes.size())) return Fail(0, "Not a ZIP file Korvane reads");
    const uint64_t count = zip.EntryCount();
    for (uint64_t i = 0; i < count; ++i) {
        ZipEntryInfo info;
        if (!zip.EntryStat(i, info) || info.is_directory) continue;
        const std::string upper = ToUpperAscii(FileNameOf(info.name));
        if (upper.empty() || upper[0] == '.') continue;
        const bool isZip = EndsWithNoCase(upper, ".zip");
        const bool isImage = IsFloppyImageName(upper.c_str());
        if (info.size > kMaxZip) {
            if (!isZip && !isImage) AddFile(upper);
            continue;
        }
        if (!isZip && !isImage && !IsDiskFileName(upper)) {
            AddFile(upper);
            continue;
        }
        // Folders and ZIPs share one depth count, which bounds the recursion: a ZIP lying in a
        // folder at depth 2 can open one more level of ZIPs inside it.
        if (isZip && depth > 2) continue;
        std::string data;
        if (!zip.ReadEntry(i, data, kMaxZip)) return Fail(0, "Unable to read %s in the ZIP", upper.c_str());
        if (isZip) {
            if (!ScanZip(data, depth + 1)) return false;
        } else if (isImage) {
            if (!AddImage(reinterpret_cast<const uint8_t*>(data.data()), data.size(), upper)) return false;
        } else {
            AddFile(upper, &data);
        }
    }
    return true;
}

bool UltraSoundImport::AddImage(const uint8_t* bytes, size_t length, const std::string& imageName) {
    std::vector<uint8_t> raw;
    std::string error;
    if (!ToRawFloppyImage(bytes, length, imageName, raw, error)) return Fail(0, "%s", error.c_str());
    if (!AddFat12Files(raw.data(), raw.size())) return Fail(0, "Not a FAT12 floppy: %s", imageName.c_str());
    return true;
}

bool UltraSoundImport::AddFat12Files(const uint8_t* raw, size_t length) {
    Fat12Volume volume;
    if (!volume.Open(raw, length)) return false;
    uint32_t position = 0;
    std::string entryName;
    while (const uint8_t* entry = NextFat12FileEntry(volume, position, entryName)) {
        if (!IsDiskFileName(entryName)) {
            AddFile(entryName);
            continue;
        }
        std::string data;
        if (!ReadFat12File(volume, entry, data)) return false;
        AddFile(entryName, &data);
    }
    return true;
}

// The first contents found under a name win, so meeting the same disk again in another image or
// ZIP changes nothing. Names are noted even without contents, because ExplainMissingDisks tells
// other releases by them.
void UltraSoundImport::AddFile(const std::string& fileName, const std::string* contents) {
    names.insert(fileName);
    if (contents && !diskFiles.count(fileName)) diskFiles.emplace(fileName, *contents);
}

// Sorting makes the id independent of the order in which files were gathered. Each name and then
// the four bytes of that file's CRC, low byte first on any host, go into one running CRC.
uint32_t UltraSoundImport::SourceId() const {
    std::vector<std::pair<std::string, uint32_t>> list;
    for (const auto& [fileName, data] : diskFiles) list.emplace_back(fileName, Crc32(data.data(), data.size()));
    for (const auto& [fileName, data] : folderFiles) list.emplace_back(fileName, Crc32(data.data(), data.size()));
    std::sort(list.begin(), list.end());
    uint32_t crc = 0;
    for (const auto& [fileName, value] : list) {
        crc = Crc32(fileName.data(), fileName.size(), crc);
        const uint8_t le[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        crc = Crc32(le, 4, crc);
    }
    return crc;
}

int32_t UltraSoundImport::ImportFolder(const std::string& packagePath) {
    uint64_t total = 0;
    std::vector<PackageFile> files;
    int32_t patchCount = 0;
    for (const auto& [fileName, data] : folderFiles) {
        total += data.size();
        if (total > kMaxFolderTotal) return Fail(0, "The folder holds too much for the UltraSound software"), result;
        files.push_back({fileName, data, 0});
        if (fileName.compare(0, 5, "MIDI/") == 0 && EndsWithNoCase(fileName, ".pat")) ++patchCount;
    }
    return WritePackage(packagePath, "gusfolder", "Gravis UltraSound", "Gravis UltraSound software", patchCount, files);
}

// Builds the whole ZIP in memory and hands it to WriteFileAtomic in one call. name, patches and
// resultMessage are set before that, so only result tells whether a package was written.
int32_t UltraSoundImport::WritePackage(const std::string& path, const char* id, const char* softwareName,
                                       const char* description, int32_t patchCount,
                                       const std::vector<PackageFile>& files) {
    name = softwareName;
    patches = patchCount;
    resultMessage = FormatString("%s imported, %d patches", description, patchCount).substr(0, 127);
    const std::string version =
        FormatString("id=%s\r\nname=%s\r\npatches=%d\r\nsource=%08X\r\n", id, softwareName, patchCount, SourceId())
            .substr(0, 127);
    ZipWriter zip;
    bool made = zip.Start() && zip.Add("version.txt", version.data(), version.size(), 6, 0);
    for (size_t i = 0; made && i < files.size(); ++i)
        made = zip.Add(files[i].name, files[i].data.data(), files[i].data.size(), 6, files[i].mtime);
    std::string package;
    if (!made || !zip.Finish(package)) return Fail(0, "Unable to make %s", kUltraSoundPackageName), result;
    if (!WriteFileAtomic(path, package.data(), package.size()))
        return Fail(0, "Unable to write %s", path.c_str()), result;
    Log::Print("%s: %d patches imported into %s", name.c_str(), patches, path.c_str());
    result = kUltraSoundImportWritten;
    message.clear();
    return result;
}

// Picks the most specific message it can: a version read from DISK.ID comes first, then file names
// that mark other releases, then the plain report that the disks aren't here.
int32_t UltraSoundImport::ExplainMissingDisks() {
    std::string version;
    if (auto it = diskFiles.find("DISK.ID"); it != diskFiles.end()) {
        const std::string& text = it->second;
        const size_t lf = text.find('\n');
        if (lf != std::string::npos) {
            // The version is the second line of DISK.ID, provided a CR LF ends it. With "X", CR
            // LF, "4.10", CR LF, the first LF is at 2 and the next CR at 7, so substr(3, 4) gives
            // 4.10.
            const size_t crlf = text.find("\r\n", lf + 1);
            if (crlf != std::string::npos) version = text.substr(lf + 1, crlf - lf - 1);
        }
        while (!version.empty() && (version[0] == '\r' || version[0] == ' ')) version.erase(0, 1);
    }
    bool gus3 = false, ace = false, gus1 = false;
    for (const std::string& n : names) {
        gus3 = gus3 || NameLooksLike(n, "GUS");
        ace = ace || NameLooksLike(n, "ACE");
        gus1 = gus1 || (n.size() >= 5 && EndsWithNoCase(n, ".LZX")) || n == "ULT0001";
    }
    if (!version.empty() && version.size() <= 7 && std::isdigit(static_cast<unsigned char>(version[0])))
        return Fail(2, "UltraSound software %s %s", version.c_str(), kNotSupported), result;
    if (gus3) return Fail(2, "UltraSound software 3.x %s", kNotSupported), result;
    if (ace) return Fail(2, "UltraSound ACE software %s", kNotSupported), result;
    if (gus1) return Fail(2, "UltraSound software 1.x %s", kNotSupported), result;
    return Fail(1,
                "No UltraSound 4.11 disks here: ULTRASND.001 isn't there. Import the 4.11 disks, or a folder with "
                "the software installed"),
           result;
}

// Works on diskFiles, so Open has to come first. The order of steps matters: the part offsets
// locate the file table, and the table gives both the number of disks and the place to look for
// components.
int32_t UltraSoundImport::Import(const std::string& packagePath) {
    name.clear();
    message.clear();
    auto part1It = diskFiles.find("ULTRASND.001");
    if (part1It == diskFiles.end() || !diskFiles.count("DISK.ID")) return ExplainMissingDisks();
    const std::string& part1 = part1It->second;
    const auto* b = reinterpret_cast<const uint8_t*>(part1.data());
    const size_t length = part1.size();

    // starts[n - 1] is where part n begins in the joined stream, with 0xFFFFFFFF for a part not
    // found.
    uint32_t starts[kMaxParts + 1];
    std::fill(std::begin(starts), std::end(starts), 0xFFFFFFFFu);
    starts[0] = 0;
    // Looks through at most the last 64 KiB of part 1 for 17-byte records: a length byte of 12,
    // the 12-character part name and a 32-bit offset.
    for (size_t i = length > 65536 ? length - 65536 : 0; i + 17 <= length; ++i) {
        if (b[i] != 0x0C || std::memcmp(b + i + 1, "ULTRASND", 8) != 0) continue;
        const std::string partName(reinterpret_cast<const char*>(b + i + 1), 12);
        if (!IsUltrasndPartName(partName)) continue;
        // substr(9) is the digits after the dot: ULTRASND.002 gives 2 and fills starts[1]. The
        // first record for a part wins.
        const int n = std::atoi(partName.substr(9).c_str());
        if (n >= 2 && n <= kMaxParts && starts[n - 1] == 0xFFFFFFFFu) starts[n - 1] = Le32(b + i + 13);
    }
    // From the offset of part 2 on, part 1 holds the tables and no packed data. The tests run in
    // this order so that the subtraction can't wrap and the CRC reads only inside the part. For
    // example, a part 1 of 1,000,000 bytes needs p = 981,728.
    const uint64_t p = starts[1];
    if (p == 0xFFFFFFFFu || p >= length || length - p != kTrailerSize || Crc32(b + p, kTrailerSize) != kTrailerCrc)
        return Fail(2, "This UltraSound software %s", kNotSupported), result;

    std::vector<UltrasndCatalogEntry> catalog;
    size_t catalogEnd = 0;
    if (!ParseUltrasndCatalog(part1, static_cast<size_t>(p), catalog, catalogEnd))
        return Fail(1, "The table of files on ULTRASND.001 doesn't read: import the 4.11 disks again"), result;

    unsigned disks = 1;
    for (const auto& e : catalog) disks = std::max<unsigned>(disks, e.lastDisk);
    std::string joined = part1.substr(0, static_cast<size_t>(p));
    for (unsigned n = 2; n <= disks; ++n) {
        const std::string partName = FormatString("%s.%03u", "ULTRASND", n);
        auto it = diskFiles.find(partName);
        if (it == diskFiles.end())
            return Fail(3, "%s is missing: it's the disk number %u", partName.c_str(), n), result;
        // Parts must follow each other without a gap. With p = 1000 and a part 2 of 500 bytes,
        // part 3 has to start at 1500.
        if (starts[n - 1] != joined.size() || (n < disks && starts[n] == 0xFFFFFFFFu))
            return Fail(3, "%s doesn't fit the disks before it: it may be damaged", partName.c_str()), result;
        joined += it->second;
    }

    const int midi = FindComponent(part1, catalogEnd, "MIDI");
    std::vector<int> leftOut;
    for (const char* component : kLeftOutComponents)
        if (int number = FindComponent(part1, catalogEnd, component); number >= 0) leftOut.push_back(number);

    std::vector<PackageFile> files;
    std::set<std::string> taken;
    int32_t patchCount = 0;
    for (const auto& e : catalog) {
        // 64-bit sums: a start near 4 GiB plus a packed size must not wrap
        // back inside the joined stream.
        const uint64_t start = static_cast<uint64_t>(starts[e.firstDisk - 1]) + e.offset;
        // The offset counts from the start of the file's first disk, and the data may run on into
        // the next: firstDisk 2 starting at 1000, offset 20 and packed size 600 take bytes 1020 to
        // 1619. This has to be tested before the pointer into joined is formed.
        if (starts[e.firstDisk - 1] == 0xFFFFFFFFu || start + e.packedSize > joined.size() ||
            e.unpackedSize > kMaxMember)
            return Fail(3, "%s isn't on these disks: they may be damaged", e.name.c_str()), result;
        std::string data;
        const auto* packed = reinterpret_cast<const uint8_t*>(joined.data()) + start;
        // Equal sizes mean the file is stored unpacked. If exploding fails, partial output is
        // dropped before the check below.
        if (e.packedSize == e.unpackedSize)
            data.assign(reinterpret_cast<const char*>(packed), e.packedSize);
        else if (!DclExplode(packed, e.packedSize, e.unpackedSize, data))
            data.clear();
        // Comes before the filters, so a damaged file stops the import even if its component would
        // have been left out.
        if (data.size() != e.unpackedSize || Crc32(data.data(), data.size()) != e.crc)
            return Fail(3, "%s doesn't unpack to what the table says: the disk with it may be damaged", e.name.c_str()),
                   result;
        // The number of the MIDI component decides when its record was found; otherwise the kind
        // byte does.
        const bool patch = midi >= 0 ? e.component == midi : e.kind == 0xC8;
        const std::string entryName = patch ? "MIDI/" + e.name : e.name;
        const bool installed = e.kind == 0xF0 || e.kind == 0xC8;
        const bool dropped = std::find(leftOut.begin(), leftOut.end(), e.component) != leftOut.end();
        // When two table entries give the same package name, the first one is kept.
        if (!installed || dropped || taken.count(entryName)) continue;
        taken.insert(entryName);
        files.push_back({entryName, std::move(data), FromDosDateTime(e.date, e.time)});
        if (patch && EndsWithNoCase(e.name, ".pat")) ++patchCount;
    }
    if (patchCount == 0) return Fail(3, "No patches on these disks"), result;
    return WritePackage(packagePath, "gus411", "Gravis UltraSound 4.11", "Gravis UltraSound software 4.11", patchCount,
                        files);
}
