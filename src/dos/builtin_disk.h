#pragma once

// The ready-made DOS hard disks a user can boot without a game (FreeDOS.hdd
// and, once MS-DOS is imported, MS-DOS.hdd): 504 MiB FAT16 images holding
// the DOS system, the program's DOS tools and generated start-up files.

#include <cstdint>
#include <string>

struct ImportedMsDos;

// Size of a built-in disk image.
constexpr uint64_t kBuiltInDiskBytes = 0x1F800000;

// The FreeDOS FAT16 boot sector (512 bytes; OEM name "FRDOS5.1", loads
// KERNEL.SYS), or null when this build carries none.
const uint8_t* FreeDosBootSector();

// Builds the image at `path`. `kind` 1 is MS-DOS (needs `msdos`), anything
// else FreeDOS; `layout` is a keyboard layout code or null. Without
// `replace` an existing image is never overwritten.
bool BuildBuiltInDosDisk(const std::string& path, int kind, const ImportedMsDos* msdos, const char* layout,
                         bool replace);
// The front end's entry: reads the MS-DOS package at `msdosPackagePath` for
// kind 1; on false `error` holds the reason.
bool CreateBuiltInDisk(const std::string& path, int kind, const std::string& msdosPackagePath, const char* layout,
                       bool replace, std::string& error);
