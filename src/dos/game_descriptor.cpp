/*
 * Reads, checks, edits and writes a game's settings text: sections in brackets, key = value lines,
 * and raw blocks for CONFIG.SYS and AUTOEXEC. Load hands the bytes to Parse, which sends each
 * setting through ParseLine to a row of DescriptorKeyTable; that row's Validate turns the value
 * into the one spelling kept in values. The values map is the master copy. The typed fields are
 * derived from it by ReadFields, which has to run after each change to values, the name lists or
 * the raw blocks. ToText writes the same data back, GetMachineOverrides turns it into hardware
 * numbers, and DescriptorSettingText goes the other way, from a number to its text.
 */
#include "dos/game_descriptor.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dos/dos_startup.h"
#include "drive/dos_short_names.h"
#include "base/host_files.h"
#include "devices/key_map.h"
#include "machine/machine_model.h"
#include "base/stream.h"
#include "base/string_util.h"

namespace {

using T = DescriptorValueType;

// The order inside these lists matters as much as the words: IndexInList turns a word into its
// position, and those positions are handed on as setting numbers. Inserting a word in the middle
// would renumber the ones after it.
const char kOnOff[] = "on,off";
const char kFloppyTypes[] = "360k,1200k,720k,1440k,2880k";
const char kSerialLinks[] = "none,null_modem,modem";
const char kStickModes[] = "off,left_stick,right_stick,dpad";

// The position of an id is the model number, which RamForEms uses directly as an index into
// kMachineModels, so both must keep the same order. "486dx2_66" is 2, the model RamForEms falls
// back to.
const char* const kModelIds[] = {"386sx_20",   "386dx_33",   "486dx2_66",   "486sx_33",    "486dx4_100",
                                 "pentium_75", "pentium_90", "pentium_133", "pentium_166", "pentium_200"};
const char* const kSoundCardIds[] = {"none", "adlib", "sb15", "sb20", "sbpro", "sbpro2", "sb16"};
// The positions 0 to 5 also select the rows of kVideoMemory further down, so a new card needs a
// row there and a wider range check in RamForEms.
const char* const kVideoIds[] = {"cga", "ega", "vga", "gd5428", "gd5428_vlb", "gd5446"};
const char* const kMouseIds[] = {"none", "ps2", "serial"};
const char* const kJoystickIds[] = {"none", "standard", "gamepad", "flightstick"};
const char* const kCdRomSpeedIds[] = {"1x", "2x", "4x", "8x"};
// Validate accepts exactly these clocks and AllowedText prints them from the same array, so a new
// entry reaches both at once. The same holds for kRamSizes.
const int kCpuClocks[] = {16, 20, 25, 33, 40, 50, 66, 75, 90, 100, 133, 166, 200};
const int kRamSizes[] = {1, 2, 4, 8, 16, 32, 64, 128};

// Gives the position of an exact match, or -1. The comparison is case-sensitive, so callers with
// text from a user lower it first.
template <size_t N>
int IndexOf(const char* const (&ids)[N], const std::string& text) {
    for (size_t i = 0; i < N; ++i)
        if (text == ids[i]) return int(i);
    return -1;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Builds the name under which a setting sits in the values map, such as "dos.files". The section
// comes first, so the sorted map keeps a section's entries side by side, which RemoveSection
// relies on.
std::string FullKey(const std::string& section, const std::string& key) { return section + "." + key; }

}  // namespace

// One row for each fixed key. The two numbers bound T::Integer values and are not read for other
// types. Rows of one section are written by ToText in table order. The version row must stay
// first, because ToText starts its loop at row 1, and the extra last row, outside
// kDescriptorKeyCount, is shared by the buttons of pad1 and pad2.
const DescriptorKey DescriptorKeyTable[kDescriptorKeyCount + 1] = {
    {"korvane", "version", T::Integer, nullptr, 1, 1000},
    {"game", "name", T::Text, nullptr, 0, 0},
    {"game", "source", T::Path, nullptr, 0, 0},
    {"game", "folder", T::Folder, nullptr, 0, 0},
    {"game", "free_mb", T::Integer, nullptr, 16, 1024},
    {"machine", "model", T::Model, nullptr, 0, 0},
    {"machine", "cpu_mhz", T::CpuMhz, nullptr, 0, 0},
    {"machine", "turbo", T::Choice, kOnOff, 0, 0},
    {"machine", "ram_mb", T::RamMb, nullptr, 0, 0},
    {"machine", "fpu", T::Choice, "none,80387", 0, 0},
    {"machine", "floppy_a_type", T::Choice, kFloppyTypes, 0, 0},
    {"machine", "floppy_b_type", T::Choice, kFloppyTypes, 0, 0},
    {"machine", "cdrom_speed", T::CdRomSpeed, nullptr, 0, 0},
    {"machine", "drive_timing", T::Choice, "real,fast", 0, 0},
    {"machine", "video", T::Video, nullptr, 0, 0},
    {"machine", "cga_output", T::Choice, "auto,rgb,composite", 0, 0},
    {"machine", "voodoo", T::Choice, kOnOff, 0, 0},
    {"sound", "card", T::SoundCard, nullptr, 0, 0},
    {"sound", "irq", T::Choice, "5,7", 0, 0},
    {"sound", "dma", T::Choice, "1,3", 0, 0},
    {"sound", "mpu", T::Choice, "on,uart,off", 0, 0},
    {"sound", "gus", T::Choice, kOnOff, 0, 0},
    {"sound", "midi", T::Choice, "gm,mt32", 0, 0},
    // "none" keeps MIDI away from any synth; it is a value the settings
    // menus store, so the reader must take it back.
    {"sound", "midi_out", T::Choice, "builtin,external,none", 0, 0},
    {"sound", "midi_port", T::Text, nullptr, 0, 0},
    {"sound", "mt32_model", T::Choice, "auto,mt32_old,mt32_new,cm32l", 0, 0},
    {"sound", "master_volume", T::Integer, nullptr, 0, 200},
    {"sound", "fm_volume", T::Integer, nullptr, 0, 200},
    {"sound", "pcm_volume", T::Integer, nullptr, 0, 200},
    {"sound", "cdda_volume", T::Integer, nullptr, 0, 200},
    {"sound", "buzzer_volume", T::Integer, nullptr, 0, 200},
    {"sound", "gus_volume", T::Integer, nullptr, 0, 200},
    {"sound", "mt32_volume", T::Integer, nullptr, 0, 200},
    {"sound", "gm_volume", T::Integer, nullptr, 0, 200},
    {"sound", "fm_mute", T::Choice, kOnOff, 0, 0},
    {"sound", "pcm_mute", T::Choice, kOnOff, 0, 0},
    {"sound", "cdda_mute", T::Choice, kOnOff, 0, 0},
    {"sound", "buzzer_mute", T::Choice, kOnOff, 0, 0},
    {"sound", "gus_mute", T::Choice, kOnOff, 0, 0},
    {"sound", "mt32_mute", T::Choice, kOnOff, 0, 0},
    {"sound", "gm_mute", T::Choice, kOnOff, 0, 0},
    {"network", "card", T::Choice, "none,ne2000", 0, 0},
    {"network", "port", T::Choice, "300,320,340,360", 0, 0},
    {"network", "irq", T::Choice, "3,4,5,9,10,11,12,15", 0, 0},
    {"network", "com1", T::Choice, kSerialLinks, 0, 0},
    {"network", "com2", T::Choice, kSerialLinks, 0, 0},
    {"input", "mouse", T::Mouse, nullptr, 0, 0},
    {"input", "joystick", T::Joystick, nullptr, 0, 0},
    {"pad1", "use", T::Choice, "keys,joystick", 0, 0},
    {"pad1", "mouse", T::Choice, kStickModes, 0, 0},
    {"pad2", "use", T::Choice, "keys,off", 0, 0},
    {"pad2", "mouse", T::Choice, kStickModes, 0, 0},
    {"dos", "memory", T::Choice, "none,xms,umb,ems", 0, 0},
    {"dos", "ems_kb", T::Integer, nullptr, 16, 32768},
    {"dos", "ems_frame", T::EmsFrame, nullptr, 0, 0},
    {"dos", "files", T::Integer, nullptr, 8, 255},
    {"dos", "buffers", T::Integer, nullptr, 1, 99},
    {"dos", "version", T::DosVersion, nullptr, 0, 0},
    {"dos", "system", T::Choice, "freedos,msdos", 0, 0},
    {"dos", "system_files", T::Choice, "visible,hidden", 0, 0},
    {"dos", "cache", T::Choice, "off,on", 0, 0},
    {"dos", "keyboard", T::Keyboard, nullptr, 0, 0},
    {"drives", "floppy_a", T::ImageList, nullptr, 0, 0},
    {"drives", "floppy_b", T::ImageList, nullptr, 0, 0},
    {"drives", "hdd_primary_slave", T::Path, nullptr, 0, 0},
    {"drives", "hdd_secondary_slave", T::Path, nullptr, 0, 0},
    {"drives", "cdrom", T::ImageList, nullptr, 0, 0},
    {"drives", "cdrom_label", T::Text, nullptr, 0, 0},
    {"run", "exe", T::Path, nullptr, 0, 0},
    {"run", "voodoo_exe", T::Path, nullptr, 0, 0},
    {"run", "args", T::Text, nullptr, 0, 0},
    {"run", "voodoo_args", T::Text, nullptr, 0, 0},
    {"run", "program", T::Choice, "game,voodoo", 0, 0},
    {"run", "cwd", T::Path, nullptr, 0, 0},
    {"run", "setup_exe", T::Text, nullptr, 0, 0},
    {"run", "setup_args", T::Text, nullptr, 0, 0},
    {"run", "on_exit", T::Choice, "prompt,poweroff", 0, 0},
    {"run", "boot", T::Choice, "c,a", 0, 0},
    {"", "", T::PadButton, nullptr, 0, 0},
};

// ToText writes the sections in this order, and a name missing here is treated by the parser as an
// unknown section.
const char* const kDescriptorSections[kDescriptorSectionCount] = {
    "korvane", "game", "machine", "sound",  "network", "input",      "keys",    "pad1",
    "pad2",    "dos",  "env",     "drives", "run",     "config_sys", "autoexec"};

// The position is the button number: ReadFields stores the PC key for name b in buttons[b]. The
// names double as the keys allowed in [pad1] and [pad2].
const char* const kPadButtonNames[kPadButtonCount] = {"a",
                                                      "b",
                                                      "x",
                                                      "y",
                                                      "dpad_up",
                                                      "dpad_down",
                                                      "dpad_left",
                                                      "dpad_right",
                                                      "l1",
                                                      "r1",
                                                      "l2",
                                                      "r2",
                                                      "l3",
                                                      "r3",
                                                      "back",
                                                      "start",
                                                      "left_stick_up",
                                                      "left_stick_down",
                                                      "left_stick_left",
                                                      "left_stick_right",
                                                      "right_stick_up",
                                                      "right_stick_down",
                                                      "right_stick_left",
                                                      "right_stick_right"};

// Display names that run parallel to kPadButtonNames, so an entry added or moved in one array has
// to be added or moved in the other.
const char* const kPadButtonLabels[kPadButtonCount] = {"A",
                                                       "B",
                                                       "X",
                                                       "Y",
                                                       "D-Pad Up",
                                                       "D-Pad Down",
                                                       "D-Pad Left",
                                                       "D-Pad Right",
                                                       "L1",
                                                       "R1",
                                                       "L2",
                                                       "R2",
                                                       "L3",
                                                       "R3",
                                                       "Back",
                                                       "Start",
                                                       "Left Stick Up",
                                                       "Left Stick Down",
                                                       "Left Stick Left",
                                                       "Left Stick Right",
                                                       "Right Stick Up",
                                                       "Right Stick Down",
                                                       "Right Stick Left",
                                                       "Right Stick Right"};

// This and the five lookups below return the number of a lower-case id, or -1 when it is unknown.
// "pentium_75" gives 5, for example.
int ModelIndexOf(const std::string& text) { return IndexOf(kModelIds, text); }
int VideoIndexOf(const std::string& text) { return IndexOf(kVideoIds, text); }
int SoundCardIndexOf(const std::string& text) { return IndexOf(kSoundCardIds, text); }
int MouseIndexOf(const std::string& text) { return IndexOf(kMouseIds, text); }
int JoystickIndexOf(const std::string& text) { return IndexOf(kJoystickIds, text); }
int CdRomSpeedIndexOf(const std::string& text) { return IndexOf(kCdRomSpeedIds, text); }

// Takes plain digits only: no sign, blank or unit. Empty text fails, which lets callers treat an
// unset key as "use the default". On failure value is left as it was.
bool ParseDecimal(const std::string& text, int32_t& value) {
    // Nine digits give at most 999999999, which fits in int32_t, so the loop below can't overflow.
    if (text.empty() || text.size() > 9) return false;
    int32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// Returns the position of text in a comma-separated list, or -1. The match is exact and the items
// aren't trimmed, so the lists must be written without blanks after the commas. A null list counts
// as an empty one.
int IndexInList(const char* list, const std::string& text) {
    std::vector<std::string> items;
    SplitString(list ? list : "", ',', items, true);
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == text) return int(i);
    return -1;
}

// Splits a list of images and drops the blank items, so "a.img, ,b.img" gives two entries. The old
// contents of out are discarded first.
void SplitList(const std::string& text, std::vector<std::string>& out) {
    out.clear();
    std::vector<std::string> items;
    SplitString(text, ',', items, true);
    for (const std::string& item : items) {
        std::string t = TrimBlanks(item);
        if (!t.empty()) out.push_back(t);
    }
}

// Brings a folder of drive C: into one form: upper case, backslashes, no doubled or trailing
// separators. "c:/games//maze/" becomes "C:\GAMES\MAZE", and both "C:" and "C:\" become the root
// "C:\". normalised is written only on success.
bool NormalizeDosFolder(const std::string& value, std::string& normalised) {
    std::string text = ToUpperAscii(TrimBlanks(value));
    for (char& c : text)
        if (c == '/') c = '\\';
    if (text.size() < 2 || text[0] != 'C' || text[1] != ':') return false;
    // Refuses "C:GAME", which in DOS means a folder relative to the current one on that drive.
    if (text.size() > 2 && text[2] != '\\') return false;
    std::vector<std::string> parts;
    SplitString(text.substr(2), '\\', parts, false);
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        // Skipping empty parts is what absorbs leading, doubled and trailing backslashes.
        if (part.empty()) continue;
        if (!IsValidShortName(part, false)) return false;
        // joined is still empty only at the first real part, so these names are refused directly
        // under the root but allowed deeper down: "C:\TEMP" fails and "C:\GAMES\TEMP" passes.
        if (joined.empty() && (part == "FREEDOS" || part == "TEMP" || part == "DOS" || part == "KORVANE")) return false;
        if (!joined.empty()) joined += '\\';
        joined += part;
    }
    // The limit counts the path without "C:\", with the separators between its parts included.
    if (joined.size() > 48) return false;
    normalised = "C:\\" + joined;
    return true;
}

// Checks a value against the row's type and produces the spelling to store. Several cases fill
// normalised before they know the outcome, so a caller may use it only when the result is true.
bool DescriptorKey::Validate(const std::string& value, std::string& normalised) const {
    std::string lower = ToLowerAscii(value);
    int32_t number = 0;
    switch (type) {
        // Free text keeps its case and may be empty, while the paths in the next case must have at
        // least one character.
        case T::Text: normalised = value; return true;
        case T::Path:
        case T::ImageList: normalised = value; return !value.empty();
        case T::Choice: normalised = lower; return IndexInList(choices, lower) >= 0;
        case T::Integer:
            if (!ParseDecimal(lower, number) || number < minimum || number > maximum) return false;
            // Printing the number again removes leading zeros, so "007" is stored as "7".
            normalised = std::to_string(number);
            return true;
        case T::Model: normalised = lower; return ModelIndexOf(lower) >= 0;
        case T::CpuMhz:
            if (!ParseDecimal(lower, number)) return false;
            for (int mhz : kCpuClocks)
                if (mhz == number) {
                    normalised = lower;
                    return true;
                }
            return false;
        case T::RamMb:
            if (!ParseDecimal(lower, number)) return false;
            for (int mb : kRamSizes)
                if (mb == number) {
                    normalised = lower;
                    return true;
                }
            return false;
        case T::SoundCard: normalised = lower; return SoundCardIndexOf(lower) >= 0;
        case T::Video: normalised = lower; return VideoIndexOf(lower) >= 0;
        case T::Mouse: normalised = lower; return MouseIndexOf(lower) >= 0;
        case T::Joystick: normalised = lower; return JoystickIndexOf(lower) >= 0;
        case T::CdRomSpeed: normalised = lower; return CdRomSpeedIndexOf(lower) >= 0;
        // A frame is a segment of four hex digits. The two words stay in lower case and a number
        // is stored in upper case; ReadFields compares with the lower-case words.
        case T::EmsFrame: {
            if (lower == "auto" || lower == "none") {
                normalised = lower;
                return true;
            }
            if (lower.size() != 4) return false;
            for (char c : lower)
                if (!IsHexDigit(c)) return false;
            unsigned long frame = std::strtoul(lower.c_str(), nullptr, 16);
            // The mask keeps multiples of 0x400 between C000 and E000, nine values in all. C400
            // passes, while C200 leaves 0x200 under the mask and fails. AllowedText spells these
            // nine out by hand, so a change here needs one there.
            if (frame < 0xC000 || frame > 0xE000 || (frame & 0x3FF) != 0) return false;
            normalised = ToUpperAscii(lower);
            return true;
        }
        case T::DosVersion:
            // The form is fixed at one digit from 1 to 9, a dot and two digits: "6.22" passes,
            // while "5.0" is too short. The length test comes first, so the indexing after it
            // stays inside the text.
            if (lower.size() != 4 || lower[0] < '1' || lower[0] > '9' || lower[1] != '.' || lower[2] < '0' ||
                lower[2] > '9' || lower[3] < '0' || lower[3] > '9')
                return false;
            normalised = lower;
            return true;
        // Gets the value as typed, because NormalizeDosFolder does its own trimming and
        // upper-casing.
        case T::Folder: return NormalizeDosFolder(value, normalised);
        case T::Keyboard:
            normalised = lower;
            for (const KeyboardLayoutRow& row : KeyboardLayoutTable)
                if (lower == row.code) return true;
            return false;
        // The key names belong to KeyMap, so the accepted set follows FindPcKey and not a list
        // kept here.
        case T::PadButton: normalised = lower; return KeyMap::FindPcKey(lower) >= 0;
    }
    return false;
}

namespace {

// Puts the separator before each item except the first, so the text neither starts nor ends with a
// comma.
template <size_t N>
std::string JoinIds(const char* const (&ids)[N]) {
    std::string text;
    for (size_t i = 0; i < N; ++i) text += (i ? ", " : "") + std::string(ids[i]);
    return text;
}

template <size_t N>
std::string JoinNumbers(const int (&numbers)[N]) {
    std::string text;
    for (size_t i = 0; i < N; ++i) text += (i ? ", " : "") + std::to_string(numbers[i]);
    return text;
}

}  // namespace

// Describes the allowed values for the error message that ParseLine builds. Lists of ids and
// numbers come from the arrays Validate uses and so stay in step with it, whereas the fixed
// sentences must be edited by hand when a rule in Validate changes.
std::string DescriptorKey::AllowedText() const {
    switch (type) {
        case T::Text: return "any text";
        case T::Path: return "a path, relative to the descriptor's folder";
        case T::ImageList: return "a path relative to the descriptor's folder, or several separated by commas";
        case T::Choice: {
            std::vector<std::string> items;
            SplitString(choices ? choices : "", ',', items, true);
            std::string text;
            for (size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
            return text;
        }
        case T::Integer: return std::to_string(minimum) + " to " + std::to_string(maximum);
        case T::Model: return JoinIds(kModelIds);
        case T::CpuMhz: return JoinNumbers(kCpuClocks);
        case T::RamMb: return JoinNumbers(kRamSizes);
        case T::SoundCard: return JoinIds(kSoundCardIds);
        case T::Video: return JoinIds(kVideoIds);
        case T::Mouse: return JoinIds(kMouseIds);
        case T::Joystick: return JoinIds(kJoystickIds);
        case T::CdRomSpeed: return JoinIds(kCdRomSpeedIds);
        case T::EmsFrame: return "auto, none, C000, C400, C800, CC00, D000, D400, D800, DC00, E000";
        case T::DosVersion: return "a DOS version of the form 6.22";
        case T::Folder: return "a folder of C: such as C:\\GAME, or C:\\ for the root";
        case T::Keyboard: {
            std::string text;
            for (int i = 0; i < kKeyboardLayoutCount; ++i)
                text += (i ? ", " : "") + std::string(KeyboardLayoutTable[i].code);
            return text;
        }
        case T::PadButton: return "a PC key name, mouse_left, mouse_right, mouse_middle or none";
    }
    return std::string();
}

// Returns an extra remark for a few keys that are easily misread, or null when there is none.
// ParseLine adds it after the allowed values.
const char* DescriptorKey::Hint() const {
    // Values that people put under the wrong key, and where they belong.
    struct Row {
        const char* section;
        const char* key;
        const char* hint;
    };
    static const Row kHints[] = {
        {"run", "program", "the program's file goes in exe"},
        {"run", "boot", "c starts from the game's C: drive, a from the floppy in drive A:"},
        {"machine", "cpu_mhz", "the clock in MHz, without a unit"},
        {"machine", "ram_mb", "the size in MB, without a unit"},
    };
    for (const Row& r : kHints)
        if (section && key && std::strcmp(section, r.section) == 0 && std::strcmp(key, r.key) == 0) return r.hint;
    return nullptr;
}

// Finds the row for a key by exact, case-sensitive comparison, so names must already be in lower
// case. Returns null for an unknown key, and also for anything in [env] or [keys], whose names are
// free and have no rows.
const DescriptorKey* LookupDescriptorKey(const std::string& section, const std::string& key) {
    for (int i = 0; i < kDescriptorKeyCount; ++i)
        if (section == DescriptorKeyTable[i].section && key == DescriptorKeyTable[i].key) return &DescriptorKeyTable[i];
    // "use" and "mouse" have rows of their own and were found above. A button name gets the shared
    // last row, which can't tell which button was meant, so callers build the full key from the
    // names they passed in.
    if (section == "pad1" || section == "pad2")
        if (IndexOf(kPadButtonNames, key) >= 0) return &DescriptorKeyTable[kDescriptorKeyCount];
    return nullptr;
}

bool IsDescriptorSection(const std::string& name) { return IndexOf(kDescriptorSections, name) >= 0; }

bool IsDescriptorPath(const std::string& path) { return path.size() > 4 && EndsWithNoCase(path, ".krvx"); }

// ---- the descriptor ----

GameDescriptor::GameDescriptor() { Clear(); }

// Returns the object to the state of a new one. ReadFields has to come last, because it derives
// the fields from the members emptied above; after it the numbers hold their defaults, such as 40
// files and 20 buffers.
void GameDescriptor::Clear() {
    path.clear();
    values.clear();
    env_names.clear();
    key_names.clear();
    config_sys_lines.clear();
    autoexec_lines.clear();
    has_config_sys = false;
    has_autoexec = false;
    error.clear();
    error_line = 0;
    warnings.clear();
    ReadFields();
}

bool GameDescriptor::Fail(int line_number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatStringV(format, args);
    va_end(args);
    error = line_number >= 1 ? "Line " + std::to_string(line_number) + ": " + message : message;
    error_line = line_number;
    values.clear();
    ReadFields();
    return false;
}

// Notes a problem that doesn't stop the parse. Unlike Fail it leaves the values alone, and the
// messages pile up in the order of the lines.
void GameDescriptor::Warn(int line_number, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatStringV(format, args);
    va_end(args);
    warnings.push_back("Line " + std::to_string(line_number) + ": " + message);
}

// Reads the whole file and parses it. A failure here also clears the object first, so nothing of
// an earlier descriptor survives a failed load.
bool GameDescriptor::Load(const std::string& file_path) {
    std::unique_ptr<FileStream> file(OpenFileStream(file_path, false));
    if (!file) {
        Clear();
        // Set after Clear, which empties it, and before Fail, whose ReadFields call takes the
        // display name from the path.
        path = file_path;
        return Fail(0, "Unable to open %s", file_path.c_str());
    }
    int64_t size = file->Size();
    // Tested before the buffer is allocated, so an oversized file never costs the memory. A
    // negative size ends here too.
    if (size < 0 || size > kDescriptorMaxBytes) {
        file.reset();
        Clear();
        path = file_path;
        return Fail(0, "The descriptor is larger than %d KB", kDescriptorMaxBytes / 1024);
    }
    std::string buffer(size_t(size), '\0');
    // An empty file skips the read and goes on to Parse, which turns it down for having no
    // version.
    if (size > 0 && !file->ReadAt(0, buffer.data(), size)) {
        file.reset();
        Clear();
        path = file_path;
        return Fail(0, "Unable to read %s", file_path.c_str());
    }
    file.reset();
    return Parse(&file_path, buffer.data(), buffer.size());
}

// Replaces the whole contents with the parsed text. file_path may be null for text that isn't from
// a file, and null bytes count as empty text. On false, error and error_line tell why; on true
// there may still be warnings.
bool GameDescriptor::Parse(const std::string* file_path, const char* bytes, size_t length) {
    Clear();
    if (file_path) path = *file_path;
    if (length > size_t(kDescriptorMaxBytes))
        return Fail(0, "The descriptor is larger than %d KB", kDescriptorMaxBytes / 1024);
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    // Removes a UTF-8 byte order mark. Left in place it would sit in front of the first "[", the
    // header wouldn't be recognised, and the parse would stop with "Expected key = value".
    if (text.size() >= 3 && uint8_t(text[0]) == 0xEF && uint8_t(text[1]) == 0xBB && uint8_t(text[2]) == 0xBF)
        text.erase(0, 3);
    std::vector<std::string> lines;
    SplitString(text, '\n', lines, true);
    std::string section;
    for (size_t i = 0; i < lines.size(); ++i) {
        int number = int(i) + 1;
        std::string line = lines[i];
        // Handles files with CR LF line ends, since the split above is at LF only.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = TrimBlanks(line);
        // Tested before the raw blocks, so a line in brackets inside [config_sys] or [autoexec]
        // ends that block and opens a new section.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = ToLowerAscii(TrimBlanks(line.substr(1, line.size() - 2)));
            // Set by the header alone, so a block with no lines under it still counts as present.
            // ToText, Overlay, IsEmpty and Equals all tell the two cases apart.
            if (section == "config_sys") has_config_sys = true;
            if (section == "autoexec") has_autoexec = true;
            if (!IsDescriptorSection(section)) Warn(number, "Unknown section [%s], ignored", section.c_str());
        } else if (section == "config_sys" || section == "autoexec") {
            // Lines of the raw blocks are kept without looking for "=" or comment signs, so one
            // that starts with ";" is kept here although it is skipped in other sections. Blank
            // lines are dropped.
            if (!line.empty()) (section == "config_sys" ? config_sys_lines : autoexec_lines).push_back(line);
        } else if (!line.empty() && line[0] != ';' && line[0] != '#') {
            if (!ParseLine(section, line, number)) return false;
        }
    }
    // Checked after the loop because [korvane] may stand anywhere in the text. A bad line is
    // therefore reported before a missing or newer version.
    auto version = values.find("korvane.version");
    if (version == values.end()) return Fail(0, "No version in [korvane]: this isn't a Korvane game descriptor");
    int32_t number = 0;
    if (!ParseDecimal(version->second, number)) number = 0;
    // The table lets versions up to 1000 through, so a newer one arrives here and gets its own
    // message instead of a "Bad value" error.
    if (number > 1) return Fail(0, "Made for a newer Korvane: descriptor version %d", int(number));
    ReadFields();
    return true;
}

// Handles one setting. It returns false only for errors that end the parse; a setting that is
// merely ignored adds a warning and returns true. It doesn't update the fields, which Parse does
// once at the end.
bool GameDescriptor::ParseLine(const std::string& section, const std::string& line, int line_number) {
    // Splits at the first "=", so a value may contain more of them: "args = -x=1" gives the key
    // args and the value "-x=1".
    size_t equals = line.find('=');
    if (equals == std::string::npos) return Fail(line_number, "Expected key = value");
    std::string key = ToLowerAscii(TrimBlanks(line.substr(0, equals)));
    std::string value = TrimBlanks(line.substr(equals + 1));
    if (section.empty()) return Fail(line_number, "%s is outside of any section", key.c_str());
    // Parse has already warned at the section's header, so its lines are passed over silently.
    // They still need an "=", because that test comes first.
    if (!IsDescriptorSection(section)) return true;
    if (section == "env") {
        // Variable names are stored in upper case, so "Path" and "PATH" count as the same variable
        // and the second one is an error.
        std::string name = ToUpperAscii(key);
        if (name.empty() || name.find_first_of(" \t") != std::string::npos)
            return Fail(line_number, "Bad variable name in [env]");
        if (values.count("env." + name)) return Fail(line_number, "%s is set twice in [env]", name.c_str());
        values["env." + name] = value;
        // The values map is sorted by name, so this list is what keeps the order in which the
        // variables were written.
        env_names.push_back(name);
        return true;
    }
    if (section == "keys") {
        int host = -1;
        KeyMap::Binding binding;
        std::string message;
        // A binding that can't be understood costs only that line: it is reported and the rest of
        // the text is still read.
        if (!KeyMap::ParseBinding(key, value, &host, &binding, &message)) {
            Warn(line_number, "%s in [keys], ignored", message.c_str());
            return true;
        }
        const char* host_name = KeyMap::HostKeyName(host);
        // Prefers KeyMap's own name for the host key over the typed one, so the check for
        // duplicates below works on the key and not on its spelling.
        std::string name = host_name ? host_name : key;
        if (values.count("keys." + name)) return Fail(line_number, "%s is set twice in [keys]", name.c_str());
        values["keys." + name] = KeyMap::KeysToText(binding);
        key_names.push_back(name);
        return true;
    }
    const DescriptorKey* row = LookupDescriptorKey(section, key);
    if (!row) {
        Warn(line_number, "Unknown key %s in [%s], ignored", key.c_str(), section.c_str());
        return true;
    }
    // Only accepted values are in the map, so a pad button whose first line was ignored for a bad
    // key name may be set by a later line.
    if (values.count(FullKey(section, key)))
        return Fail(line_number, "%s is set twice in [%s]", key.c_str(), section.c_str());
    std::string normalised;
    if (row->Validate(value, normalised)) {
        values[FullKey(section, key)] = normalised;
        return true;
    }
    // An unknown PC key for a pad button is only a warning, whereas a bad value for another key
    // ends the parse below.
    if (row->type == T::PadButton) {
        Warn(line_number, "Unknown key %s for %s in [%s], ignored", value.c_str(), key.c_str(), section.c_str());
        return true;
    }
    const char* hint = row->Hint();
    // For "ram_mb = 16mb" the message reads: Bad value for ram_mb in [machine]: 16mb (allowed: 1,
    // 2, 4, 8, 16, 32, 64, 128; the size in MB, without a unit).
    return Fail(line_number, "Bad value for %s in [%s]: %s (allowed: %s%s%s)", key.c_str(), section.c_str(),
                value.c_str(), row->AllowedText().c_str(), hint ? "; " : "", hint ? hint : "");
}

// Rebuilds the text from the stored data in the order of kDescriptorSections. Comments, ignored
// lines and the original layout aren't stored and so don't come back. Sections without content are
// left out.
std::string GameDescriptor::ToText() const {
    std::string text;
    for (const char* section : kDescriptorSections) {
        std::string s = section;
        std::string body;
        // The version is written as a constant, whatever values holds, so even an empty descriptor
        // produces text that Parse accepts. The loop below starts at 1 to avoid writing it twice.
        if (s == "korvane") body = "version = 1\n";
        for (int i = 1; i < kDescriptorKeyCount; ++i) {
            const DescriptorKey& row = DescriptorKeyTable[i];
            if (s != row.section) continue;
            auto it = values.find(FullKey(s, row.key));
            if (it != values.end()) body += std::string(row.key) + " = " + it->second + "\n";
        }
        // These two sections have no rows in the table, so their entries are written from the name
        // lists, in the order they were added.
        const std::vector<std::string>* names = s == "env" ? &env_names : s == "keys" ? &key_names : nullptr;
        if (names)
            for (const std::string& name : *names) {
                auto it = values.find(FullKey(s, name));
                if (it != values.end()) body += name + " = " + it->second + "\n";
            }
        // The loop over the table wrote "use" and "mouse"; the buttons share one row outside that
        // loop and are added here in button order.
        if (s == "pad1" || s == "pad2")
            for (const char* button : kPadButtonNames) {
                auto it = values.find(FullKey(s, button));
                if (it != values.end()) body += std::string(button) + " = " + it->second + "\n";
            }
        if (s == "config_sys")
            for (const std::string& line : config_sys_lines) body += line + "\n";
        if (s == "autoexec")
            for (const std::string& line : autoexec_lines) body += line + "\n";
        // An empty raw block still gets its header, because its presence has a meaning: in Overlay
        // it replaces the other descriptor's lines with none.
        if (!body.empty() || (s == "config_sys" && has_config_sys) || (s == "autoexec" && has_autoexec)) {
            if (!text.empty()) text += "\n";
            text += "[" + s + "]\n" + body;
        }
    }
    return text;
}

bool GameDescriptor::Save(const std::string& file_path) const {
    std::string text = ToText();
    return WriteFileAtomic(file_path, text.data(), text.size());
}

// Stores one setting under the same rules as the parser, and returns false with nothing changed if
// the key is unknown or the value is refused. Section and key must be in lower case. [env] and
// [keys] have no rows and can't be set this way; SetKeys handles the latter.
bool GameDescriptor::Set(const std::string& section, const std::string& key, const std::string& value) {
    const DescriptorKey* row = LookupDescriptorKey(section, key);
    std::string normalised;
    if (!row || !row->Validate(value, normalised)) return false;
    values[FullKey(section, key)] = normalised;
    ReadFields();
    return true;
}

// Takes a setting out so that its default applies again: without dos.files, for instance, the
// files field returns to 40. A key that isn't set is no error.
void GameDescriptor::Remove(const std::string& section, const std::string& key) {
    values.erase(FullKey(section, key));
    ReadFields();
}

void GameDescriptor::RemoveSection(const std::string& section) {
    std::string prefix = section + ".";
    // The map is sorted, so the section's entries form one run that starts at the lower bound of
    // "section.". The dot in the prefix keeps a section from matching another whose name merely
    // begins the same way. erase returns the next entry, which keeps the iterator valid.
    for (auto it = values.lower_bound(prefix); it != values.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = values.erase(it);
    if (section == "env") env_names.clear();
    if (section == "keys") key_names.clear();
    if (section == "config_sys") {
        config_sys_lines.clear();
        has_config_sys = false;
    }
    if (section == "autoexec") {
        autoexec_lines.clear();
        has_autoexec = false;
    }
    ReadFields();
}

// Replaces the whole key map with lines of the form "name = keys", the form ReadFields writes to
// key_map_text. It is more lenient than the parser: a line it can't use is skipped without a
// warning, and of two lines for the same host key the later one wins.
void GameDescriptor::SetKeys(const std::string& text) {
    for (const std::string& name : key_names) values.erase("keys." + name);
    key_names.clear();
    std::vector<std::string> lines;
    SplitString(text, '\n', lines, true);
    for (const std::string& raw : lines) {
        std::string line = TrimBlanks(raw);
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        int host = -1;
        KeyMap::Binding binding;
        std::string message;
        if (!KeyMap::ParseBinding(line.substr(0, equals), line.substr(equals + 1), &host, &binding, &message)) continue;
        const char* host_name = KeyMap::HostKeyName(host);
        if (!host_name) continue;
        std::string full = std::string("keys.") + host_name;
        // Looks in values before storing, so a host key that occurs twice is listed once and keeps
        // its first place.
        if (!values.count(full)) key_names.push_back(host_name);
        values[full] = KeyMap::KeysToText(binding);
    }
    ReadFields();
}

// Lays another descriptor over this one: what the other sets wins, and what it leaves unset stays.
// The path, error and warnings of this object aren't touched.
void GameDescriptor::Overlay(const GameDescriptor& other) {
    for (const auto& [key, value] : other.values) {
        if (key == "korvane.version") continue;
        // The name is appended only if the variable is new here, so the test has to come before
        // the assignment below. New names arrive in the sorted order of the other's map.
        if (key.size() >= 4 && key.compare(0, 4, "env.") == 0 && !values.count(key)) env_names.push_back(key.substr(4));
        if (key.size() >= 5 && key.compare(0, 5, "keys.") == 0 && !values.count(key))
            key_names.push_back(key.substr(5));
        values[key] = value;
    }
    // A raw block is replaced as a whole and not merged line by line, so a present but empty block
    // removes the lines of this one.
    if (other.has_config_sys) {
        config_sys_lines = other.config_sys_lines;
        has_config_sys = true;
    }
    if (other.has_autoexec) {
        autoexec_lines = other.autoexec_lines;
        has_autoexec = true;
    }
    ReadFields();
}

bool GameDescriptor::IsSet(const std::string& section, const std::string& key) const {
    return values.count(FullKey(section, key)) != 0;
}

// Gives an empty string both for an unset key and for a text that was set to nothing; IsSet tells
// them apart.
std::string GameDescriptor::GetValue(const std::string& section, const std::string& key) const {
    auto it = values.find(FullKey(section, key));
    return it == values.end() ? std::string() : it->second;
}

// The version alone doesn't count as content, but an empty raw block does, since it can override
// another descriptor.
bool GameDescriptor::IsEmpty() const {
    for (const auto& entry : values)
        if (entry.first != "korvane.version") return false;
    return !has_config_sys && !has_autoexec;
}

// Compares the settings, including the order of variables and key bindings. The path, messages and
// derived fields are left out, so the same settings under two file names are equal.
bool GameDescriptor::Equals(const GameDescriptor& other) const {
    return values == other.values && env_names == other.env_names && key_names == other.key_names &&
           config_sys_lines == other.config_sys_lines && autoexec_lines == other.autoexec_lines &&
           has_config_sys == other.has_config_sys && has_autoexec == other.has_autoexec;
}

// Builds the typed fields from scratch out of values, the name lists and the raw blocks. Starting
// from a new DescriptorFields means that a removed setting leaves no trace. For many numbers -1
// means "not set", which lets a reader tell a missing choice from the first one, 0.
void GameDescriptor::ReadFields() {
    DescriptorFields f;
    auto get = [this](const char* section, const char* key) { return GetValue(section, key); };
    auto set = [this](const char* section, const char* key) { return IsSet(section, key); };
    auto decimal = [&](const char* section, const char* key, int32_t fallback) {
        int32_t v = 0;
        // An unset key reads as empty text, which ParseDecimal refuses, so the fallback covers it.
        return ParseDecimal(get(section, key), v) ? v : fallback;
    };
    auto choice = [&](const char* section, const char* key) {
        const DescriptorKey* row = LookupDescriptorKey(section, key);
        // Positions are taken from the table's own list, so the numbers change if the words in
        // DescriptorKeyTable are reordered.
        return set(section, key) && row ? IndexInList(row->choices, get(section, key)) : -1;
    };

    f.name = get("game", "name");
    // Without a name the file name serves instead: "games/maze.krvx" gives "maze". That is why the
    // path must be set before this runs.
    if (f.name.empty() && !path.empty()) f.name = StripSuffixNoCase(FileNameOf(path), ".krvx");
    f.ems_kb = decimal("dos", "ems_kb", 0);
    if (set("dos", "memory"))
        f.memory = IndexInList("none,xms,umb,ems", get("dos", "memory"));
    else
        f.memory = f.ems_kb < 1 ? 1 : 3;
    std::string frame = get("dos", "ems_frame");
    if (frame.empty() || frame == "auto")
        f.ems_frame = -1;
    else if (frame == "none")
        f.ems_frame = 0;
    else
        f.ems_frame = int32_t(std::strtol(frame.c_str(), nullptr, 16));
    f.files = decimal("dos", "files", 40);
    f.buffers = decimal("dos", "buffers", 20);
    f.free_mb = decimal("game", "free_mb", 64);
    static const char* const kVolumeKeys[8] = {"master_volume", "fm_volume",  "pcm_volume",  "cdda_volume",
                                               "buzzer_volume", "gus_volume", "mt32_volume", "gm_volume"};
    // Runs parallel to kVolumeKeys. The master volume has no mute key, so its entry is null and
    // mutes[0] stays -1.
    static const char* const kMuteKeys[8] = {nullptr,       "fm_mute",  "pcm_mute",  "cdda_mute",
                                             "buzzer_mute", "gus_mute", "mt32_mute", "gm_mute"};
    for (int i = 0; i < 8; ++i) {
        f.volumes[i] = decimal("sound", kVolumeKeys[i], -1);
        f.mutes[i] = (kMuteKeys[i] && set("sound", kMuteKeys[i])) ? (get("sound", kMuteKeys[i]) == "on" ? 1 : 0) : -1;
    }
    f.dos_version = get("dos", "version");
    // Gives 0 for freedos and 1 for msdos, the number that RamForEms tests for.
    f.system = set("dos", "system") ? IndexInList("freedos,msdos", get("dos", "system")) : -1;
    f.system_files_hidden = get("dos", "system_files") == "hidden";
    f.cache_on = get("dos", "cache") == "on";
    f.keyboard = get("dos", "keyboard");
    f.source = get("game", "source");
    std::string folder = get("game", "folder");
    // A stored folder always begins with "C:\", so the first three characters are cut: "C:\GAME"
    // becomes "GAME". The root has just those three and gives an empty string, the same as an
    // unset folder.
    f.folder = folder.size() >= 4 ? folder.substr(3) : std::string();
    // Index 1 is the primary slave and 3 the secondary slave; the entries 0 and 2 aren't filled
    // here.
    f.hard_disks[1] = get("drives", "hdd_primary_slave");
    f.hard_disks[3] = get("drives", "hdd_secondary_slave");
    SplitList(get("drives", "floppy_a"), f.floppy_a);
    SplitList(get("drives", "floppy_b"), f.floppy_b);
    SplitList(get("drives", "cdrom"), f.cdrom);
    f.cdrom_label = get("drives", "cdrom_label");
    f.exe = get("run", "exe");
    f.voodoo_exe = get("run", "voodoo_exe");
    f.args = get("run", "args");
    f.voodoo_args = get("run", "voodoo_args");
    f.run_voodoo = get("run", "program") == "voodoo";
    f.cwd = get("run", "cwd");
    f.setup_exe = get("run", "setup_exe");
    f.setup_args = get("run", "setup_args");
    f.power_off_on_exit = get("run", "on_exit") == "poweroff";
    f.boot_from_a = get("run", "boot") == "a";
    f.joystick = set("input", "joystick") ? JoystickIndexOf(get("input", "joystick")) : -1;
    f.cga_output = choice("machine", "cga_output");
    f.midi = choice("sound", "midi");
    f.midi_out = choice("sound", "midi_out");
    f.midi_port = get("sound", "midi_port");
    f.mt32_model = choice("sound", "mt32_model");
    for (int p = 0; p < 2; ++p) {
        const char* pad = p == 0 ? "pad1" : "pad2";
        PadSettings& settings = f.pads[p];
        // Uses one joint list for both pads so that a number means the same for each. "off" is 2
        // here, although it is the second word in pad2's own list in the table.
        settings.use = set(pad, "use") ? IndexInList("keys,joystick,off", get(pad, "use")) : -1;
        settings.mouse = set(pad, "mouse") ? IndexInList(kStickModes, get(pad, "mouse")) : -1;
        for (int b = 0; b < kPadButtonCount; ++b)
            if (set(pad, kPadButtonNames[b])) settings.buttons[b] = KeyMap::FindPcKey(get(pad, kPadButtonNames[b]));
    }
    for (const std::string& name : env_names) f.env.emplace_back(name, GetValue("env", name));
    // Written as "name = keys" lines, which SetKeys can take back.
    for (const std::string& name : key_names) f.key_map_text += name + " = " + GetValue("keys", name) + "\n";
    f.config_sys = config_sys_lines;
    f.autoexec = autoexec_lines;
    // The fields are swapped in only when complete; everything above reads from values and not
    // from the old fields.
    fields = std::move(f);
}

// Translates the hardware settings into numbers. out is reset first and then only the settings
// present are written, so the rest keep the defaults of MachineOverrides. It reads values directly
// and doesn't depend on the fields.
void GameDescriptor::GetMachineOverrides(MachineOverrides& out) const {
    out = MachineOverrides{};
    auto get = [this](const char* section, const char* key) { return GetValue(section, key); };
    auto set = [this](const char* section, const char* key) { return IsSet(section, key); };
    int32_t number = 0;
    if (set("machine", "model")) out.model = ModelIndexOf(get("machine", "model"));
    // No separate test for "set" is needed, as the empty text of an unset key fails to parse.
    // number is shared by these lines but is used only after a successful parse.
    if (ParseDecimal(get("machine", "cpu_mhz"), number)) out.cpu_mhz = number;
    if (ParseDecimal(get("machine", "ram_mb"), number)) out.ram_mb = number;
    if (set("machine", "fpu")) out.fpu = get("machine", "fpu") == "80387" ? 1 : 0;
    if (set("machine", "turbo")) out.turbo = get("machine", "turbo") == "on" ? 1 : 0;
    if (set("machine", "floppy_a_type"))
        out.floppy_a_type = 1 + IndexInList(kFloppyTypes, get("machine", "floppy_a_type"));
    if (set("machine", "floppy_b_type"))
        out.floppy_b_type = 1 + IndexInList(kFloppyTypes, get("machine", "floppy_b_type"));
    if (set("sound", "card")) out.sound_card = SoundCardIndexOf(get("sound", "card"));
    if (ParseDecimal(get("sound", "irq"), number)) out.sound_irq = number;
    if (ParseDecimal(get("sound", "dma"), number)) out.sound_dma = number;
    if (set("sound", "mpu")) {
        std::string mpu = get("sound", "mpu");
        // The numbers are off 0, on 1 and uart 2, which isn't the order of the words in the table,
        // so IndexInList can't be used here. kMpu in DescriptorSettingText holds the same order.
        out.mpu = mpu == "off" ? 0 : mpu == "uart" ? 2 : 1;
    }
    if (set("sound", "gus")) out.gus = get("sound", "gus") == "on" ? 1 : 0;
    if (set("input", "mouse")) out.mouse = MouseIndexOf(get("input", "mouse"));
    if (set("drives", "cdrom")) out.cdrom_position = 3;
    if (set("machine", "cdrom_speed")) out.cdrom_speed = CdRomSpeedIndexOf(get("machine", "cdrom_speed"));
    if (set("machine", "video")) out.video = VideoIndexOf(get("machine", "video"));
    if (set("machine", "drive_timing")) out.drive_timing = IndexInList("real,fast", get("machine", "drive_timing"));
    if (set("machine", "voodoo")) out.voodoo = get("machine", "voodoo") == "on" ? 1 : 0;
    if (set("network", "card")) out.network_card = get("network", "card") == "ne2000" ? 1 : 0;
    // The port is written in hex without a prefix: "300" means 0x300, which is 768. The IRQ in the
    // next line is decimal.
    if (set("network", "port")) out.network_port = int32_t(std::strtol(get("network", "port").c_str(), nullptr, 16));
    if (ParseDecimal(get("network", "irq"), number)) out.network_irq = number;
    if (set("network", "com1")) out.com1 = IndexInList(kSerialLinks, get("network", "com1"));
    if (set("network", "com2")) out.com2 = IndexInList(kSerialLinks, get("network", "com2"));
}

namespace {

// What RamForEms needs to know about a video card: its memory in bytes, whether it belongs to the
// group that limits the RAM usable from 16 MB up, and the bus it can't do without.
struct VideoMemoryInfo {
    uint32_t bytes;
    bool cirrus;
    bool needs_vlb;
    bool needs_pci;
};

// One row for each entry of kVideoIds, in the same order.
const VideoMemoryInfo kVideoMemory[6] = {
    {16 * 1024, false, false, false},      {256 * 1024, false, false, false},    {256 * 1024, false, false, false},
    {2 * 1024 * 1024, true, false, false}, {2 * 1024 * 1024, true, true, false}, {2 * 1024 * 1024, true, false, true},
};

}  // namespace

// Picks a RAM size in MB for a wanted amount of EMS in KB: the first size in the model's list that
// still holds ems_kb after the reserve is taken off. If none does, the last size is returned, so
// the result is no promise that the EMS fits.
int RamForEms(int32_t ems_kb, int model, int video, int system) {
    const bool msdos = system == 1;
    // KB held back before EMS is counted, a little less for system 1. With 4 MB, 4096 - 1488
    // leaves 2608 KB on msdos and 4096 - 1536 leaves 2560 KB otherwise, so a wish for 2600 KB fits
    // only the first.
    const int64_t reserve = msdos ? 1488 : 1536;
    if (model < 0 || model > 9) model = 2;
    const MachineModel& m = kMachineModels[model];
    const bool vlb = (m.slots & kSlotVlb) != 0;
    const bool pci = (m.slots & kSlotPci) != 0;
    // With no valid card given, the model's bus decides: gd5446 for PCI, gd5428_vlb for VLB,
    // gd5428 for neither.
    if (video < 0 || video > 5) video = pci ? 5 : vlb ? 4 : 3;
    // A card whose bus the model lacks is replaced by gd5428, which needs neither bus.
    if ((kVideoMemory[video].needs_vlb && !vlb) || (kVideoMemory[video].needs_pci && !pci)) video = 3;
    const VideoMemoryInfo& card = kVideoMemory[video];
    if (m.ram_size_count == 1) return m.ram_sizes[0];
    for (int i = 0; i < m.ram_size_count; ++i) {
        const int mb = m.ram_sizes[i];
        // The last size is taken without a check, as there is nothing larger to try.
        if (i == m.ram_size_count - 1) return mb;
        int64_t usable = int64_t(mb) * 1024;
        if (card.cirrus && !card.needs_pci && mb >= 16) {
            // With the gd5428 cards, 16 MB and more are counted differently: 15360 KB on a PCI
            // model, otherwise 16 MB less the card's 2 MB, which is 14336 KB. On msdos it stays at
            // that however much RAM there is. Other systems add what lies above 16 MB, so 32 MB
            // without PCI gives 14336 + 16384 = 30720 KB.
            usable = pci ? 15360 : (16 * 1024 * 1024 - int64_t(card.bytes)) / 1024;
            if (!msdos) usable += int64_t(mb - 16) * 1024;
        }
        if (usable - reserve >= ems_kb) return mb;
    }
    // The loop returns at the last size at the latest, so this line is reached only for a model
    // that lists no sizes, and the result is then 8.
    return m.ram_size_count > 0 ? m.ram_sizes[m.ram_size_count - 1] : 8;
}

namespace {

// The reverse of IndexOf. A number outside the array, such as -1 for "not set", gives an empty
// string instead of a read past its end.
template <size_t N>
std::string IdAt(const char* const (&ids)[N], int32_t value) {
    return value >= 0 && size_t(value) < N ? ids[value] : "";
}

// The reverse of IndexInList, with the same empty result for a number outside the list.
std::string ChoiceAt(const char* list, int32_t value) {
    std::vector<std::string> items;
    SplitString(list, ',', items, false);
    return value >= 0 && size_t(value) < items.size() ? items[size_t(value)] : "";
}

}  // namespace

// Turns a setting's number back into the text a descriptor uses, with the numbering of
// GetMachineOverrides and ReadFields. An empty result means that the key isn't handled here or
// that the number has no text.
std::string DescriptorSettingText(const std::string& section, const std::string& key, int32_t value) {
    // Ordered by number, so each of these arrays must match the numbering used when reading: kMpu
    // follows the mapping in GetMachineOverrides, the others follow the word lists in the table.
    static const char* const kMpu[] = {"off", "on", "uart"};
    static const char* const kMidiOut[] = {"builtin", "external", "none"};
    static const char* const kMt32[] = {"auto", "mt32_old", "mt32_new", "cm32l"};
    static const char* const kSerial[] = {"none", "null_modem", "modem"};
    const std::string k = section + "." + key;
    if (k == "machine.model") return IdAt(kModelIds, value);
    if (k == "machine.floppy_a_type" || k == "machine.floppy_b_type")
        return value >= 1 ? ChoiceAt(kFloppyTypes, value - 1) : "";
    if (k == "machine.video") return IdAt(kVideoIds, value);
    if (k == "machine.cga_output") return ChoiceAt("auto,rgb,composite", value);
    if (k == "machine.cdrom_speed") return IdAt(kCdRomSpeedIds, value);
    if (k == "machine.drive_timing") return ChoiceAt("real,fast", value);
    if (k == "machine.fpu") return value != 0 ? "80387" : "none";
    if (k == "sound.card") return IdAt(kSoundCardIds, value);
    // Numbers other than 1 and 2 give "off", so the array is never read outside its range.
    if (k == "sound.mpu") return value == 1 || value == 2 ? kMpu[value] : kMpu[0];
    if (k == "sound.midi") return ChoiceAt("gm,mt32", value);
    if (k == "sound.midi_out") return IdAt(kMidiOut, value);
    if (k == "sound.mt32_model") return IdAt(kMt32, value);
    if (k == "network.card") return value == 1 ? "ne2000" : "none";
    if (k == "network.port")
        return value == 768 || value == 800 || value == 832 || value == 864 ? FormatString("%X", unsigned(value)) : "";
    if (k == "network.irq") {
        // Repeats the IRQ list of the network row in the table, so the two have to be changed
        // together.
        for (int irq : {3, 4, 5, 9, 10, 11, 12, 15})
            if (value == irq) return std::to_string(value);
        return "";
    }
    if (k == "network.com1" || k == "network.com2") return IdAt(kSerial, value);
    if (k == "input.mouse") return IdAt(kMouseIds, value);
    if (k == "input.joystick") return IdAt(kJoystickIds, value);
    if (k == "machine.turbo" || k == "machine.voodoo" || k == "sound.gus" ||
        (section == "sound" && key.size() > 5 && key.compare(key.size() - 5, 5, "_mute") == 0))
        return value != 0 ? "on" : "off";
    if (k == "machine.cpu_mhz" || k == "machine.ram_mb" || k == "sound.irq" || k == "sound.dma" ||
        (section == "sound" && key.size() > 7 && key.compare(key.size() - 7, 7, "_volume") == 0))
        return std::to_string(value);
    return "";
}
