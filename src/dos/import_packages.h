#pragma once

// The import packages: the ZIP files in the user's System folder that hold
// software the user imported from their own disks (MS-DOS, the UltraSound
// software), each with a version.txt record saying what it is. Packages are
// outside input: they are checked before anything in them is used.

#include <cstdint>
#include <string>

#include "dos/dos_startup.h"

class ZipArchive;

constexpr const char* kMsDosPackageName = "MS-DOS.zip";
constexpr const char* kUltraSoundPackageName = "UltraSound.zip";
// Packages (and ZIP inputs of the importers) are read whole up to this size.
constexpr uint64_t kMaxImportPackageSize = 64ull * 1024 * 1024;

struct ImportedUltraSound {
    std::string name;  // empty when nothing is imported
    std::string package;
    int32_t patches = 0;
    uint32_t packageCrc = 0;
};

// The package file of a System folder.
std::string ImportPackagePath(const std::string& systemFolder, const char* packageName);

// The value of the first "key=" that starts a line; empty when the first
// occurrence doesn't start a line.
std::string FindIniValue(const std::string& text, const std::string& key);
// True when the ZIP has a version.txt with a non-empty id; text gets it.
bool ZipHasVersionId(ZipArchive& zip, std::string& text);
// kind is "MS-DOS" or "UltraSound", the word of the messages.
bool CheckImportPackage(const std::string& path, const char* kind, std::string& bytes, ZipArchive& zip,
                        std::string& text, std::string& error);
bool CheckMsDosImport(const std::string& path, ImportedMsDos& record, std::string& error);
bool CheckUltraSoundImport(const std::string& path, ImportedUltraSound& record, std::string& error);
// major * 100 + minor of a name such as "MS-DOS 6.22"; 0 without a digit.
int32_t MsDosVersionNumber(const std::string& name);
uint32_t PackageCrc(const std::string& bytes);
