/*
 * Opens an import package, checks that it holds the entries its kind must have, and fills a record
 * from it. Both the MS-DOS and the UltraSound check begin in CheckImportPackage, which reads the
 * whole file into memory, opens it as a ZIP and wants a version.txt with an id; then each tests
 * that id and its own entries. The record is reset first and filled only after the last test, so a
 * false return leaves it empty, with the reason in error. On success the package bytes move into
 * the record, so the ZIP lookups all come before that move.
 */
#include "dos/import_packages.h"

#include <zlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drive/zip_archive.h"
#include "base/host_files.h"

namespace {

// version.txt is a few short lines; a bigger one is not ours.
constexpr uint64_t kMaxVersionText = 64 * 1024;

bool ReadSmallEntry(ZipArchive& zip, const std::string& name, uint64_t max, std::string& out) {
    out.clear();
    // A missing entry has a negative index, which must be caught before the cast to unsigned.
    int64_t index = zip.FindEntry(name);
    return index >= 0 && zip.ReadEntry(static_cast<uint64_t>(index), out, max);
}

}  // namespace

std::string ImportPackagePath(const std::string& systemFolder, const char* packageName) {
    std::string path = systemFolder;
    // An empty folder gets no slash, so the result is the bare package name and not a path from
    // the root.
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    return path + packageName;
}

std::string FindIniValue(const std::string& text, const std::string& key) {
    const std::string pattern = key + "=";
    size_t at = text.find(pattern);
    // Only one hit is looked at: in "myid=1\r\nid=2" the key "id" is first found inside "myid", so
    // the result is empty.
    if (at == std::string::npos || (at != 0 && text[at - 1] != '\n')) return {};
    size_t start = at + pattern.size();
    // A lone line feed doesn't end a value; without a CR LF it runs to the end of the text.
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos || end < start) end = text.size();
    return text.substr(start, end - start);
}

bool ZipHasVersionId(ZipArchive& zip, std::string& text) {
    if (!ReadSmallEntry(zip, "version.txt", kMaxVersionText, text)) {
        text.clear();
        return false;
    }
    return !FindIniValue(text, "id").empty();
}

uint32_t PackageCrc(const std::string& bytes) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

bool CheckImportPackage(const std::string& path, const char* kind, std::string& bytes, ZipArchive& zip,
                        std::string& text, std::string& error) {
    bytes.clear();
    text.clear();
    std::vector<uint8_t> raw;
    if (!ReadFileBytes(path, kMaxImportPackageSize, raw)) {
        error = "Unable to read " + path;
        return false;
    }
    bytes.assign(raw.begin(), raw.end());
    if (!zip.OpenMemory(bytes.data(), bytes.size()) || !ZipHasVersionId(zip, text)) {
        error = std::string("Not an ") + kind + " import: " + path;
        return false;
    }
    return true;
}

bool CheckMsDosImport(const std::string& path, ImportedMsDos& record, std::string& error) {
    record = ImportedMsDos{};
    ZipArchive zip;
    std::string bytes, text;
    if (!CheckImportPackage(path, "MS-DOS", bytes, zip, text, error)) return false;

    const std::string id = FindIniValue(text, "id");
    std::string boot;
    // The size test has to come before the two signature bytes are read, since a shorter entry has
    // no byte 510.
    bool sound = (id == "msdos6" || id == "msdos5") && ReadSmallEntry(zip, "boot.bin", 4096, boot) &&
                 boot.size() == 512 && static_cast<uint8_t>(boot[510]) == 0x55 &&
                 static_cast<uint8_t>(boot[511]) == 0xAA;
    // MsDosImport::Import demands the same five names before it writes a package.
    for (const char* required : {"C/IO.SYS", "C/MSDOS.SYS", "C/DOS/HIMEM.SYS", "C/DOS/EMM386.EXE", "C/COMMAND.COM"})
        if (sound && zip.FindEntry(required) < 0) sound = false;
    if (!sound) {
        error = "The imported MS-DOS is damaged or from a newer Korvane, import it again: " + path;
        return false;
    }

    const uint64_t count = zip.EntryCount();
    for (uint64_t i = 0; i < count; ++i) {
        ZipEntryInfo info;
        if (!zip.EntryStat(i, info)) continue;
        std::string name = info.name.substr(0, 255);
        // "C/IO.SYS" is recorded as "IO.SYS"; "C/DOS/KEYB.COM" has a second slash and is passed
        // over, as is a bare "C/" entry.
        if (name.size() > 2 && name.compare(0, 2, "C/") == 0 && name.find('/', 2) == std::string::npos)
            record.rootFiles.push_back(name.substr(2));
    }
    record.hasMscdex = zip.FindEntry("C/DOS/MSCDEX.EXE") >= 0;
    record.hasSmartdrv = zip.FindEntry("C/DOS/SMARTDRV.EXE") >= 0;
    record.hasKeyb = zip.FindEntry("C/DOS/KEYB.COM") >= 0 && zip.FindEntry("C/DOS/KEYBOARD.SYS") >= 0;
    record.systemFiles = {"IO.SYS", "MSDOS.SYS"};
    record.name = FindIniValue(text, "name");
    if (record.name.empty()) record.name = "MS-DOS";
    // The fallback name has no digit, so its version is 0.
    record.version = MsDosVersionNumber(record.name);
    std::memcpy(record.bootSector, boot.data(), 512);
    // The CRC must be taken before the move, which leaves bytes without defined contents.
    record.packageCrc = PackageCrc(bytes);
    record.package = std::move(bytes);
    error.clear();
    return true;
}

bool CheckUltraSoundImport(const std::string& path, ImportedUltraSound& record, std::string& error) {
    record = ImportedUltraSound{};
    ZipArchive zip;
    std::string bytes, text;
    if (!CheckImportPackage(path, "UltraSound", bytes, zip, text, error)) return false;
    const std::string id = FindIniValue(text, "id");
    if ((id != "gus411" && id != "gusfolder") || zip.FindEntry("ULTRASND.INI") < 0) {
        error = "The imported UltraSound software is damaged or from a newer Korvane, import it again: " + path;
        return false;
    }
    record.name = id == "gus411" ? "Gravis UltraSound 4.11" : "Gravis UltraSound";
    // A missing or non-numeric count becomes 0.
    record.patches = std::atoi(FindIniValue(text, "patches").c_str());
    record.packageCrc = PackageCrc(bytes);
    record.package = std::move(bytes);
    error.clear();
    return true;
}

// "MS-DOS 6.22" gives 6 * 100 + 22 = 622. The minor part is padded on the right, so "6.2" counts
// as 6.20 and gives 620, and "5" gives 500.
int32_t MsDosVersionNumber(const std::string& name) {
    size_t digit = 0;
    while (digit < name.size() && !std::isdigit(static_cast<unsigned char>(name[digit]))) ++digit;
    if (digit == name.size()) return 0;
    int32_t major = 0;
    size_t at = digit;
    // The bound stops major at 999999 at most, so the final multiplication by 100 still fits in 32
    // bits.
    while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at])) && major < 100000)
        major = major * 10 + (name[at++] - '0');
    std::string minor;
    size_t dot = name.find('.', digit);
    if (dot != std::string::npos) minor = name.substr(dot + 1, 2);
    while (minor.size() < 2) minor += '0';
    int32_t minorValue = 0;
    // A character that isn't a digit counts as 0 but keeps its place: "6.2a" gives 620.
    for (char c : minor) minorValue = minorValue * 10 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : 0);
    return major * 100 + minorValue;
}
