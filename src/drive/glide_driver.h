#pragma once

// Telling the Glide driver files of a game apart.

#include <cstddef>
#include <cstdint>
#include <string>

// A GLIDE2X.OVL that only stands in for the real driver (it drives no
// Voodoo card): it carries this text.
bool IsGlideSubstituteDriver(const uint8_t* bytes, size_t length);

// The real 3dfx driver: a DOS/4G DLL of Glide 2 that isn't a stand-in.
bool IsVoodooGlideDriver(const std::string& bytes);
// A name for the driver from its CRC-32, or "3dfx Voodoo driver".
std::string IdentifyGlideDriver(const std::string& bytes);
// Reads a stored driver; false (and no bytes) unless it is a Voodoo driver.
bool LoadGlideDriver(const std::string& path, std::string& bytes, std::string* name = nullptr);
// The CRC-32 of a text as eight upper-case hexadecimal digits.
std::string FormatCrc32(const std::string& text);

class FatImage;

// A '/' path with "." and empty parts dropped and ".." applied; empty when
// a ".." climbs above its start.
std::string NormalizeRelativePath(const std::string& path);
// A program of a game's descriptor ("GAME.EXE -opt", "C:\\X\\Y.EXE") as a
// '/' path from the root of C:; false for a program on another drive.
bool ResolveProgramOnC(const std::string& gameFolder, const std::string& program, std::string& path);
// The program's file name, without its folders and arguments.
std::string ProgramFileName(const std::string& program);
// The game brings a Voodoo driver beside the program (a '/' path on C:) or
// in the root of its disk.
bool HasGameGlideDriver(FatImage& image, const std::string& programPath);

// One import of the Glide driver from the 3dfx DOS driver package (a
// folder, a ZIP, ZIPs inside ZIPs) or from the file itself. Everything it
// reads is outside input; unusable candidates are passed over.
class GlideImport {
public:
    static constexpr uint64_t kMaxFile = 0x4000000;  // per file or ZIP member
    static constexpr int kMaxDepth = 4;

    // 0 the input can't be read, 1 no usable driver, 2 a driver was found.
    int Import(const std::string& input);
    // 0 failed, 2 stored (through an atomic replace).
    int Store(const std::string& destination);
    bool Search(const std::string& folder, int depth);
    bool SearchZip(const std::string& bytes, int depth);
    void Inspect(const std::string& upperName, const std::string& bytes);

    std::string driver;
    std::string resultMessage;
    std::string errorMessage;
    bool substituteSeen = false;
};
