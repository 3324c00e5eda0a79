#pragma once

// The DOS start-up files of a game's C: drive and of the built-in DOS disks:
// CONFIG.SYS and AUTOEXEC.BAT texts (CR LF line ends), the run lines that
// start one program, and the three-way merge that carries a user's edits of
// a kept start-up file over to a newly generated one. The generators have no
// side effects: identical inputs give identical text.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct MachineConfig;

// An imported MS-DOS, as far as the start-up files and disk builders read it.
struct ImportedMsDos {
    std::string name;                      // "MS-DOS 6.22", or "MS-DOS"; empty when nothing is imported
    std::vector<std::string> rootFiles;    // the package's files in the root of C:, package order
    uint32_t packageCrc = 0;               // CRC-32 of the package bytes
    std::string package;                   // the bytes of the import package (a ZIP)
    std::vector<std::string> systemFiles;  // upper-case names, boot order
    int32_t version = 0;                   // major * 100 + minor
    bool hasMscdex = false;
    bool hasSmartdrv = false;
    bool hasKeyb = false;  // KEYB.COM with its KEYBOARD.SYS
    uint8_t bootSector[512] = {};
};

// [dos] memory values.
enum DosMemory : int32_t { kDosMemoryNone = 0, kDosMemoryXms = 1, kDosMemoryUmb = 2, kDosMemoryEms = 3 };

// What the game generators read of the open game: its merged descriptor's
// fields and a few facts of the game session. Texts are copied byte for byte.
struct GameDosSetup {
    // Session facts.
    bool msdos = false;                       // the game's system is MS-DOS (else FreeDOS)
    const ImportedMsDos* imported = nullptr;  // the loaded MS-DOS (version, hasMscdex, hasSmartdrv)
    bool msdos_loaded = false;
    std::string keyboard_layout = "us";  // [dos] keyboard, else the fallback, else "us"
    bool runs_voodoo = false;
    // [dos]
    int32_t memory = kDosMemoryXms;
    int32_t ems_kb = 0;
    int32_t ems_frame = -1;  // -1 auto, 0 none, else a segment
    int32_t files = 40;
    int32_t buffers = 20;
    std::string version;
    bool cache = true;
    // [game], [drives]
    std::string folder;
    bool has_cdrom = false;  // [drives] cdrom lists an image, or the user gave a disc
    // [run]
    std::string exe, args, voodoo_exe, voodoo_args, cwd, setup_exe, setup_args;
    bool on_exit_poweroff = true;
    // [env], [config_sys], [autoexec]
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> config_sys;
    std::vector<std::string> autoexec;
};

// Built-in disk kinds.
constexpr int kBuiltInDiskFreeDos = 0;
constexpr int kBuiltInDiskMsDos = 1;

struct KeyboardLayoutRow {
    const char* name;
    const char* code;
};
constexpr int kKeyboardLayoutCount = 14;
extern const KeyboardLayoutRow KeyboardLayoutTable[kKeyboardLayoutCount];

std::string MakeGameConfigSys(const GameDosSetup& game);
std::string MakeGameAutoexecBat(const GameDosSetup& game, const MachineConfig& machine);
// Appends the lines that start `program` (a path below the game's folder, or
// on another drive) with `args`, from `startFolder` when it is not empty.
void MakeGameBatchFiles(std::string& out, const std::string& folder, const std::string& program,
                        const std::string& startFolder, const std::string& args);
std::string MakeAutoexecPrologue(bool msdos);
std::string MakeKeybLine(const std::string& layout, const ImportedMsDos* msdos);
// `msdos` is used only with kind kBuiltInDiskMsDos; `layout` may be null.
std::string MakeBuiltInConfigSys(int kind, const ImportedMsDos* msdos);
std::string MakeBuiltInAutoexecBat(int kind, const ImportedMsDos* msdos, const char* layout);

// --- merging a user's kept start-up file with a new generated one ---
// Lines split at line feeds; CR and Ctrl-Z stripped from both ends; trailing
// blank lines dropped.
std::vector<std::string> SplitConfigLines(const std::string& text);
std::string NormalizeConfigLine(const std::string& line);
int FindConfigLine(const std::vector<std::string>& lines, const std::string& line);
// For each line of a, the index of its partner in b or -1 (longest common
// subsequence of the normalised lines).
std::vector<int> MatchConfigLines(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Index of the first line beginning (trimmed, case ignored) with prefix; the
// line count when none does.
int FindLineWithPrefix(const std::vector<std::string>& lines, const std::string& prefix);
// Three-way merge: `base` is the generated text the user edited into `kept`,
// `fresh` the new generated text; the user's added lines go before the first
// line starting with `anchor` ("SHELL=" for CONFIG.SYS, "KRVRUN" otherwise).
std::string MergeConfigText(const std::string& base, const std::string& kept, const std::string& fresh,
                            const std::string& anchor);
