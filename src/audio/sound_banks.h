#pragma once
// The user's banks for the built-in synthesizers: MT-32 ROM images, assembled
// into complete ROM sets by what the MT-32 backend recognises, and one
// SoundFont for General MIDI, with the short status texts the user sees.

#include <cstdint>
#include <string>
#include <vector>

class Mt32Backend;

struct Mt32RomSet {
    std::string control_path;
    std::string control_path2;  // set for a control ROM in two files
    std::string pcm_path;
    std::string pcm_path2;
    int32_t model_kind = 0;  // 1 early MT-32, 2 late MT-32, 3 CM-32L family
    std::string name;
};

// The ROM sets that can be assembled, by the library's short ids of their
// control and PCM ROMs.
struct Mt32KnownSet {
    const char* control;
    const char* pcm;
    int kind;
    const char* name;
};
constexpr int kMt32KnownSetCount = 12;
extern const Mt32KnownSet kMt32KnownSets[kMt32KnownSetCount];

class SoundBanks {
public:
    std::vector<Mt32RomSet> sets;
    std::string found_folder;
    bool mt32_open_failed = false;
    std::string soundfont_path;
    bool soundfont_failed = false;
    int files_examined = 0;

    // Finds the ROM sets of the first folder that holds any.
    void ScanMt32(const Mt32Backend& backend, const std::vector<std::string>& folders);
    // The chosen SoundFont: the file named by the setting when the option is
    // 1 (and it exists), else the first .sf2/.sf3 of the first folder that has one.
    void ScanSoundFonts(int option, const std::string& setting, const std::vector<std::string>& folders);
    std::string Mt32Status(const Mt32Backend& backend) const;
    std::string SoundFontStatus() const;
};

// Joins a folder and a name with one "/".
std::string SoundBankPath(const std::string& folder, const std::string& name);
