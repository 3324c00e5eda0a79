/*
 * Turns MS-DOS 5 or 6 Setup floppy images into one ZIP package with a version record, a boot
 * sector and the expanded files laid out as a C: drive. Open takes a folder, a ZIP or one image
 * and leads each image through AddImage, which pools its files in the shared map and adds one
 * entry each to disks and bootSectors; a file's disk number is an index into both. Import runs
 * after Open: it works out from PACKING.LST which file gets which installed name, expands them
 * into a separate map, checks that the needed ones are there and writes the package. Failures pass
 * through Fail, which sets the result code and message.
 */
#include "dos/msdos_import.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "dos/import_packages.h"
#include "drive/dos_short_names.h"
#include "drive/fat12_volume.h"
#include "drive/floppy_disk.h"
#include "drive/floppy_set.h"
#include "drive/ms_compress.h"
#include "drive/zip_writer.h"
#include "base/host_files.h"
#include "base/log.h"
#include "base/string_util.h"

namespace {

// Both left-out lists are compared with the installed name, not with the name on the floppy.
const char* const kMsDos6LeftOut[] = {"PACKING.LST", "SETUP.MSG", "CONFIG.SYS", "AUTOEXEC.BAT"};
const char* const kMsDos5LeftOut[] = {"SETUP.EXE", "SETUP.INI", "CV.COM", "README.1ST", "CONFIG.SYS", "AUTOEXEC.BAT"};
const char* const kShellDisplayFiles[][2] = {
    {"VGA.VID", "DOSSHELL.VID"}, {"VGA.GRB", "DOSSHELL.GRB"}, {"EGA.INI", "DOSSHELL.INI"}};
const char* const kDisplayDrivers[] = {"MONO.VID", "CGA.VID",  "EGA.VID", "VGA.VID",     "HERC.VID", "8514.VID",
                                       "MONO.GRB", "CGA.GRB",  "EGA.GRB", "EGAMONO.GRB", "VGA.GRB",  "VGAMONO.GRB",
                                       "HERC.GRB", "MONO.INI", "CGA.INI", "EGA.INI"};
const char* const kNeededByGames[] = {"HIMEM.SYS", "EMM386.EXE"};
const char* const kSystemFiles[] = {"IO.SYS", "MSDOS.SYS", "COMMAND.COM"};

// The comparison is case-sensitive; it works because the packing list and SETUP.INI names are
// upper-cased when they are collected.
template <size_t N>
bool InList(const char* const (&list)[N], const std::string& name) {
    for (const char* entry : list)
        if (name == entry) return true;
    return false;
}

// Passing an earlier result as crc continues that checksum over the next block, which is how
// SourceId joins its pieces.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0) {
    return static_cast<uint32_t>(crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(size)));
}

// The carriage return counts as a blank, so lines ending in CR LF need no trimming after a split
// at the line feed.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Up to three blank-separated words of a line, each cut to its limit.
int SplitWords(const std::string& line, std::string words[3]) {
    static const size_t limits[3] = {63, 63, 7};
    int count = 0;
    size_t at = 0;
    while (count < 3) {
        while (at < line.size() && IsSpace(line[at])) ++at;
        if (at >= line.size()) break;
        size_t end = at;
        while (end < line.size() && !IsSpace(line[end])) ++end;
        // A word that is too long is cut, but the scan goes on from its real end, so the rest
        // isn't taken for another word.
        words[count] = line.substr(at, std::min(end - at, limits[count]));
        ++count;
        at = end;
    }
    // A fourth word makes the line one of "more than three".
    while (at < line.size() && IsSpace(line[at])) ++at;
    return at < line.size() ? 4 : count;
}

bool IsShortNameChar(char c) {
    // The test for 0 is needed because strchr also finds the terminator of the string it searches.
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr(FatShortNameRules.extraCharacters, c) != nullptr);
}

int64_t EntryTime(const MsDosFile& file) { return FromDosDateTime(file.date, file.time); }

}  // namespace

// Code 0 stands for input that can't be read or a package that can't be made or written, 1 for
// disks that aren't Setup disks, 2 for something on them that is missing or unusable. It returns
// false so that the Add methods can return it directly; Import returns a number and so writes
// "return Fail(...), result", where the comma operator yields the code just set.
bool MsDosImport::Fail(int32_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    message = FormatStringV(format, args);
    va_end(args);
    result = code;
    Log::Print("MS-DOS import: %s", message.c_str());
    return false;
}

bool MsDosImport::Open(const std::string& input) {
    // A successful Open leaves this value in place; only Import sets the code for a written
    // package.
    result = kMsDosImportUnreadable;
    message.clear();
    if (input.empty()) return Fail(0, "No disk images were given");
    std::vector<std::string> folders, names;
    if (IsDirectory(input) && ListDirectory(input, folders, names)) return AddImageFolder(input);
    if (EndsWithNoCase(input, ".zip")) return AddImageZip(input);
    // One image stands for its whole folder, so choosing Disk 1 also brings in the disks beside
    // it.
    if (IsFloppyImageName(input.c_str())) return AddImageFolder(ParentPath(input));
    return Fail(0, "Not a folder, a ZIP or a disk image: %s", FileNameOf(input).c_str());
}

bool MsDosImport::AddImageFolder(const std::string& folder) {
    std::vector<std::string> folders, names;
    if (!ListDirectory(folder, folders, names)) return Fail(0, "Unable to read the folder %s", folder.c_str());
    // The order decides the disk numbers and which copy of a repeated file is kept, so it must not
    // depend on how the host lists the folder.
    std::sort(names.begin(), names.end());
    int taken = 0;
    for (const std::string& file : names) {
        if (file.empty() || file[0] == '.') continue;
        const bool zip = EndsWithNoCase(file, ".zip");
        if (!zip && !IsFloppyImageName(file.c_str())) continue;
        // A ZIP counts as one here; AddImageZip applies the limit again to the images inside it.
        if (++taken > kMaxImages) return Fail(0, "More than %d disk images in %s", kMaxImages, folder.c_str());
        const std::string path = JoinPath(folder, file);
        if (!(zip ? AddImageZip(path) : AddImageFile(path))) return false;
    }
    if (taken == 0) return Fail(0, "No disk images in %s", folder.c_str());
    return true;
}

bool MsDosImport::AddImageZip(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, kMaxImportPackageSize, bytes)) return Fail(0, "Unable to read %s", path.c_str());
    const std::string zipName = FileNameOf(path);
    const uint32_t count = ZipCountFloppyImages(bytes.data(), bytes.size());
    if (count == 0) return Fail(0, "No disk images in %s", zipName.c_str());
    if (count > kMaxImages) return Fail(0, "More than %d disk images in %s", kMaxImages, zipName.c_str());
    for (uint32_t i = 0; i < count; ++i) {
        std::vector<uint8_t> image;
        std::string entry;
        if (!ZipExtractFloppyImage(bytes.data(), bytes.size(), i, image, entry))
            return Fail(0, "Unable to read the images in %s", zipName.c_str());
        if (!AddImage(image.data(), image.size(), entry.substr(0, 255))) return false;
    }
    return true;
}

bool MsDosImport::AddImageFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(path, kMaxImageFile, bytes)) return Fail(0, "Unable to read %s", path.c_str());
    return AddImage(bytes.data(), bytes.size(), FileNameOf(path));
}

bool MsDosImport::AddImage(const uint8_t* bytes, size_t length, const std::string& imageName) {
    std::vector<uint8_t> raw;
    std::string error;
    if (!ToRawFloppyImage(bytes, length, imageName, raw, error)) return Fail(0, "%s", error.c_str());
    // The disk number is the size of disks before the push below, so it's the index this image is
    // about to get. AddFat12Files adds a boot sector only when it succeeds, which keeps
    // bootSectors and disks in step.
    if (!AddFat12Files(raw.data(), raw.size(), static_cast<int32_t>(disks.size())))
        return Fail(0, "Not a FAT12 floppy: %s", imageName.c_str());
    // The checksum covers the bytes as given, not the raw image, so the same floppy in another
    // image format counts as another source.
    disks.push_back({ToUpperAscii(imageName), Crc32(bytes, length)});
    return true;
}

bool MsDosImport::AddFat12Files(const uint8_t* raw, size_t length, int32_t disk) {
    Fat12Volume volume;
    if (!volume.Open(raw, length)) return false;
    // Files are gathered here first and merged only when the whole volume has been read, so an
    // unreadable file leaves nothing of its image behind.
    std::map<std::string, MsDosFile> found;
    uint32_t position = 0;
    std::string entryName;
    while (const uint8_t* entry = NextFat12FileEntry(volume, position, entryName)) {
        // The first copy of a name wins, both within one disk and across the disks added before
        // it.
        if (files.count(entryName) || found.count(entryName)) continue;
        MsDosFile file;
        if (!ReadFat12File(volume, entry, file.data)) return false;
        // The directory entry holds the time at offset 22 and the date at 24, low byte first.
        file.time = static_cast<uint16_t>(entry[22] | (entry[23] << 8));
        file.date = static_cast<uint16_t>(entry[24] | (entry[25] << 8));
        file.disk = disk;
        found.emplace(entryName, std::move(file));
    }
    for (auto& [key, file] : found) files.emplace(key, std::move(file));
    std::array<uint8_t, 512> boot;
    std::memcpy(boot.data(), raw, 512);
    bootSectors.push_back(boot);
    return true;
}

std::string MsDosImport::SourceId() const {
    std::vector<SourceEntry> sorted = disks;
    // Sorting a copy makes the id independent of the order in which the images were added; the
    // checksum settles equal names.
    std::sort(sorted.begin(), sorted.end(), [](const SourceEntry& a, const SourceEntry& b) {
        return a.name != b.name ? a.name < b.name : a.crc < b.crc;
    });
    uint32_t crc = 0;
    for (const SourceEntry& e : sorted) {
        crc = Crc32(e.name.data(), e.name.size(), crc);
        // The bytes are laid out by hand, low byte first, so the id is the same on hosts of either
        // byte order.
        const uint8_t le[4] = {static_cast<uint8_t>(e.crc), static_cast<uint8_t>(e.crc >> 8),
                               static_cast<uint8_t>(e.crc >> 16), static_cast<uint8_t>(e.crc >> 24)};
        crc = Crc32(le, 4, crc);
    }
    return FormatString("%08X", crc);
}

int32_t MsDosImport::Import(const std::string& packagePath) {
    name.clear();
    message.clear();
    result = kMsDosImportUnreadable;
    if (files.empty()) return Fail(0, "No files on the disk images"), result;
    if (!files.count("IO.SYS") || !files.count("COMMAND.COM") || !files.count("MSDOS.SYS"))
        return Fail(1,
                    "No IO.SYS, MSDOS.SYS and COMMAND.COM: these aren't MS-DOS 5 or 6 Setup disks, or Disk 1 is "
                    "missing"),
               result;

    std::vector<PackingEntry> twoNames, oneName, work;
    if (auto it = files.find("PACKING.LST"); it != files.end()) ParsePackingList(it->second.data, twoNames, oneName);
    std::string id;
    bool dos6 = false;
    // The shape of the list decides the version. Lines with two names give the name on the disk
    // and the installed name, and are taken as MS-DOS 6. A list with only single names is taken as
    // MS-DOS 5, and there the installed names have to be searched for.
    if (!twoNames.empty()) {
        id = "msdos6";
        dos6 = true;
        work = twoNames;
    } else if (!oneName.empty()) {
        id = "msdos5";
        std::set<std::string> names;
        if (auto it = files.find("SETUP.INI"); it != files.end()) CollectShortNames(it->second.data, names);
        // All names of the list must be in the set before the first lookup, since a match may
        // stand further down the list.
        for (const PackingEntry& e : oneName) names.insert(e.name);
        for (const PackingEntry& e : oneName) {
            // A plain name that is on none of the disks is dropped quietly. One ending in an
            // underscore is kept, so that its absence is reported below with its disk number.
            if (e.name.empty() || (e.name.back() != '_' && !files.count(e.name))) continue;
            std::string target = FindUncompressedName(e.name, names);
            if (target.empty())
                return Fail(2, "%s has no name of its own in %s or %s", e.name.c_str(), "SETUP.INI", "PACKING.LST"),
                       result;
            work.push_back({e.name, target, e.disk});
        }
    }
    if (work.empty())
        return Fail(1, "No %s naming the files: these aren't MS-DOS 5 or 6 Setup disks", "PACKING.LST"), result;

    std::map<std::string, MsDosFile> output;
    // The entry is copied because its target may be changed, and the changed name has to be in
    // place before the left-out test and the output key.
    for (PackingEntry e : work) {
        if (e.target == "WNTOOLS.GRB") e.target = "WNTOOLS.GRP";
        if (dos6 ? InList(kMsDos6LeftOut, e.target) : InList(kMsDos5LeftOut, e.target)) continue;
        auto it = files.find(e.name);
        if (it == files.end()) return Fail(2, "%s is missing: it's on Disk %d", e.target.c_str(), e.disk), result;
        const MsDosFile& source = it->second;
        MsDosFile installed;
        installed.date = source.date;
        installed.time = source.time;
        installed.disk = source.disk;
        const auto* data = reinterpret_cast<const uint8_t*>(source.data.data());
        bool expanded = true;
        // The signature at the start of the data decides how a file is expanded, not its name;
        // anything without one of the two is taken as it is.
        if (source.data.size() >= 4 && source.data.compare(0, 4, "KWAJ") == 0)
            expanded = ExpandKwaj(data, source.data.size(), installed.data);
        else if (source.data.size() >= 4 && source.data.compare(0, 4, "SZDD") == 0)
            expanded = ExpandSzdd(data, source.data.size(), kMaxExpandedSize, installed.data);
        else
            installed.data = source.data;
        // Here the disk is the index of the image, counted from 0, hence the + 1; the message for
        // a missing file uses the number from the packing list, which already counts from 1.
        if (!expanded)
            return Fail(2, "%s doesn't expand: the image of Disk %d may be damaged", e.name.c_str(), source.disk + 1),
                   result;
        // When two entries share an installed name, the later one replaces the earlier.
        output[e.target] = std::move(installed);
    }

    // The generic DOSSHELL files are made only when all three VGA and EGA sources are there;
    // otherwise the display files stay as they are. The copies must come before the erase, because
    // VGA.VID, VGA.GRB and EGA.INI are themselves on the list of drivers to drop.
    bool allShellFiles = true;
    for (const auto& pair : kShellDisplayFiles) allShellFiles = allShellFiles && output.count(pair[0]);
    if (allShellFiles) {
        for (const auto& pair : kShellDisplayFiles) output[pair[1]] = output[pair[0]];
        for (const char* driver : kDisplayDrivers) output.erase(driver);
    }
    for (const char* needed : kNeededByGames)
        if (!output.count(needed)) return Fail(2, "%s isn't on these Setup disks, and games need it", needed), result;
    // The system files are on the disks (checked above) but reach the package
    // only through the packing list; a list that lost one of them would give
    // a package that boots nothing and that the package check refuses.
    for (const char* needed : kSystemFiles)
        if (!output.count(needed)) return Fail(2, "%s isn't on these Setup disks, and games need it", needed), result;

    // The boot sector has to come from the disk that holds IO.SYS, as the other Setup disks
    // needn't be bootable. 0xE9 and 0xEB are the x86 jump instructions a DOS boot sector starts
    // with. The lookup can't insert an empty file, since the name was checked at the start.
    const int32_t ioDisk = files["IO.SYS"].disk;
    if (ioDisk < 0 || static_cast<size_t>(ioDisk) >= bootSectors.size() ||
        (bootSectors[ioDisk][0] != 0xE9 && bootSectors[ioDisk][0] != 0xEB))
        return Fail(2, "The disk with IO.SYS has no boot code of its own"), result;
    name = MsDosVersionName(files["COMMAND.COM"].data);

    ZipWriter zip;
    // FindIniValue ends a value only at CR LF, so these line ends are needed to read the record
    // back.
    const std::string version = "id=" + id + "\r\nname=" + name + "\r\nsource=" + SourceId() + "\r\n";
    bool made = zip.Start() && zip.Add("version.txt", version.data(), version.size(), 6, 0) &&
                zip.Add("boot.bin", bootSectors[ioDisk].data(), 512, 0, 0);
    // After the first failed Add the loop stops, and the partial ZIP is discarded below.
    for (auto it = output.begin(); made && it != output.end(); ++it) {
        const std::string& fileName = it->first;
        const MsDosFile& file = it->second;
        const int64_t mtime = EntryTime(file);
        // The class decides the folder: 0 and 1 go to the root of C:, 2 goes to both places and
        // the rest only to DOS. CheckMsDosImport looks for COMMAND.COM in the root and HIMEM.SYS
        // in DOS, so a change here must still satisfy it.
        const int kind = DosSystemFileClass(fileName);
        if (kind == 0 || kind == 1) {
            made = zip.Add("C/" + fileName, file.data.data(), file.data.size(), 6, mtime);
        } else if (kind == 2) {
            made = zip.Add("C/" + fileName, file.data.data(), file.data.size(), 6, mtime) &&
                   zip.Add("C/DOS/" + fileName, file.data.data(), file.data.size(), 6, mtime);
        } else {
            made = zip.Add("C/DOS/" + fileName, file.data.data(), file.data.size(), 6, mtime);
        }
    }
    std::string package;
    if (!made || !zip.Finish(package)) {
        zip.Discard();
        name.clear();
        return Fail(0, "Unable to make %s", kMsDosPackageName), result;
    }
    // The target is first touched here, with the ZIP complete in memory, so any earlier failure
    // leaves an existing package as it was.
    if (!WriteFileAtomic(packagePath, package.data(), package.size())) {
        name.clear();
        return Fail(0, "Unable to write %s", packagePath.c_str()), result;
    }
    Log::Print("%s imported from %d disk images into %s", name.c_str(), static_cast<int>(disks.size()),
               packagePath.c_str());
    result = kMsDosImportWritten;
    return result;
}

void ParsePackingList(const std::string& text, std::vector<PackingEntry>& twoNames,
                      std::vector<PackingEntry>& oneName) {
    twoNames.clear();
    oneName.clear();
    // Entries before the first disk heading keep disk 0. A heading applies to the lines after it
    // until the next one.
    int32_t disk = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;

        std::string words[3];
        const int count = SplitWords(line, words);
        const size_t hash = line.find('#');
        // Two forms set the disk: a "#" followed by a digit from 1 to 9, or two words such as
        // "Disk: 3". In the second form the first word must not be a valid file name, or a line
        // naming a file could pass for a heading.
        if (hash != std::string::npos && hash + 1 < line.size() && line[hash + 1] >= '1' && line[hash + 1] <= '9') {
            disk = line[hash + 1] - '0';
        } else if (count == 2 && words[1].size() == 1 && words[1][0] >= '1' && words[1][0] <= '9' &&
                   !IsValidShortName(ToUpperAscii(words[0]), true)) {
            disk = words[1][0] - '0';
        }
        // Lines of three or more words give no entry, though they may have set the disk above.
        if (count == 2) {
            std::string a = ToUpperAscii(words[0]), b = ToUpperAscii(words[1]);
            if (IsValidShortName(a, true) && IsValidShortName(b, true)) twoNames.push_back({a, b, disk});
        } else if (count == 1) {
            std::string a = ToUpperAscii(words[0]);
            if (IsValidShortName(a, true)) oneName.push_back({a, a, disk});
        }
        if (end == text.size()) break;
    }
}

// SETUP.INI isn't parsed by its structure: each run of characters allowed in a short name becomes
// a candidate if it's valid as a whole. Stray words are harmless unless one differs from a real
// name only in its last character, which makes FindUncompressedName ambiguous.
void CollectShortNames(const std::string& text, std::set<std::string>& names) {
    size_t at = 0;
    while (at < text.size()) {
        auto inRun = [](char c) {
            // IsShortNameChar knows only capital letters, so a lower-case one is raised before the
            // test.
            char u = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
            return u == '.' || IsShortNameChar(u);
        };
        while (at < text.size() && !inRun(text[at])) ++at;
        size_t end = at;
        while (end < text.size() && inRun(text[end])) ++end;
        if (end > at) {
            std::string run = ToUpperAscii(text.substr(at, end - at));
            if (IsValidShortName(run, true)) names.insert(run);
        }
        at = end;
    }
}

// "HIMEM.SY_" matches "HIMEM.SYS": same length and equal up to the last character. Exactly one
// candidate must fit; with both "EDIT.HLP" and "EDIT.HLX" in the set, "EDIT.HL_" gives an empty
// name, which Import reports as an error. A name without the underscore is returned unchanged.
std::string FindUncompressedName(const std::string& name, const std::set<std::string>& names) {
    if (name.empty() || name.back() != '_') return name;
    std::string found;
    int matches = 0;
    for (const std::string& candidate : names) {
        // The set also holds the compressed names from the packing list, so without this test a
        // name would match itself.
        if (candidate.size() != name.size() || candidate.back() == '_') continue;
        if (candidate.compare(0, name.size() - 1, name, 0, name.size() - 1) != 0) continue;
        found = candidate;
        ++matches;
    }
    return matches == 1 ? found : std::string();
}

// In "MS-DOS(R) Version 6.22" the ten characters of the marker and the word after it are skipped,
// and the digits and dots that follow give "MS-DOS 6.22". If any part isn't found the name is
// plain "MS-DOS".
std::string MsDosVersionName(const std::string& commandCom) {
    static const char kMarker[] = "MS-DOS(R) ";
    const size_t marker = commandCom.size() < 10 ? std::string::npos : commandCom.find(kMarker);
    if (marker == std::string::npos || marker + 10 >= commandCom.size()) return "MS-DOS";
    const size_t space = commandCom.find(' ', marker + 10);
    if (space == std::string::npos) return "MS-DOS";
    size_t end = space + 1;
    while (end < commandCom.size() && std::strchr("0123456789.", commandCom[end]) && commandCom[end] != 0) ++end;
    std::string version = commandCom.substr(space + 1, end - space - 1);
    if (version.empty()) return "MS-DOS";
    // A bare "5" becomes "5.0".
    if (version.find('.') == std::string::npos) version += ".0";
    return "MS-DOS " + version;
}
