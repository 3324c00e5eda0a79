#pragma once

// DOS naming rules shared by the disk builders: unique 8.3 names for host
// file names, host names that never enter a guest disk, FAT date and time
// words, and the ".deleted" list that records what the guest removed from a
// folder that can't itself be changed.

#include <cstdint>
#include <string>
#include <vector>

struct ShortNameRules {
    const char* extraCharacters;  // valid besides A-Z and 0-9
    char tailCharacter;           // opens a numeric tail
    bool emptyBaseUnderscore;     // a base that cleans to nothing becomes "_"
    bool directoriesUnsplit;      // a directory's whole name is its base
};

extern const ShortNameRules FatShortNameRules;
extern const ShortNameRules IsoShortNameRules;

// One 11-character raw name (8 base + 3 extension, blank padded, no dot)
// per input name, unique within the call.
std::vector<std::string> MakeShortNames(const std::vector<std::string>& names, const std::vector<bool>& isDirectory,
                                        const ShortNameRules& rules);
bool IsValidShortName(const std::string& name, bool extensionRequired);
// What a folder disk's write-back appends to a destination to name its
// temporary ("<name>.korvane-write-back.<random>.tmp"): one left by a
// crash is known as the program's own, never enters a disk and is removed.
inline constexpr const char* kWriteBackTempMark = ".korvane-write-back.";
bool IsWriteBackTemporary(const std::string& name);
// Also true for write-back temporaries.
bool IsIgnoredHostName(const std::string& name);
// CON, NUL, AUX, PRN, COM1-9, LPT1-9 and CLOCK$ (any case, any extension):
// names that DOS and the host treat as devices.
bool IsDosDeviceName(const std::string& base);
// A name the guest wrote (NAME.EXT as read from its directory entry) as a
// host file name: a plain 8.3 name stays as it is; one the host can't hold
// as written (lower case, a code-page byte, a device name, a separator, a
// '%') has each such byte written as %XX, so it stays in its folder.
std::string EscapeGuestName(const std::string& name);
// The raw 11 name bytes an escaped host name stands for; false for every
// name EscapeGuestName doesn't make, so host names of the folder's own
// files are never taken for escaped ones.
bool UnescapeGuestName(const std::string& hostName, uint8_t name11[11]);
// The 11 name bytes of a directory entry as NAME.EXT.
std::string DosNameToString(const uint8_t* name11);
std::string JoinDosPath(const std::string& folder, const std::string& name);
void ToDosDateTime(int64_t hostTime, uint16_t& date, uint16_t& time);
int64_t FromDosDateTime(uint16_t date, uint16_t time);
bool ReadDeletedList(const std::string& folder, std::vector<std::string>& names);
bool WriteDeletedList(const std::string& folder, const std::vector<std::string>& names);
// Where an MS-DOS file goes when installed: 0 for IO.SYS and MSDOS.SYS,
// 1 for WINA20.386, 2 for COMMAND.COM, 3 for everything else.
int DosSystemFileClass(const std::string& name);
// Removes every entry equal to name (ASCII case ignored); true when one went.
bool RemoveNameNoCase(std::vector<std::string>& list, const std::string& name);
