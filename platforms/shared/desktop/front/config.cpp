/*
 * Holds the settings in global records and moves them between their defaults, those records and
 * the in-memory config_ini. One walk, config_visit_settings, does all three, its mode telling it
 * to reset, read or write, so that loading and saving share the same keys. config_init_paths
 * chooses the root folder and config_init_paths_at derives the paths from it and resets the
 * records; config_load and config_save need those paths, so they come later. The network password
 * takes its own way through the credential storage. Shader preset values have no record and live
 * in config_ini alone.
 */
#include "front/config.h"
#include "devices/key_map.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <vector>

#include "front/credential_store.h"
#include "base/host_files.h"
#include "base/temp_list.h"
#include "base/log.h"
#include "machine/machine_model.h"
#include "render/shader_preset.h"
#include "base/string_util.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// config_init_paths_at fills these. The folder paths end in a slash, so a file name can be
// appended directly.
char config_root_path[kConfigPathSize];
char config_temp_path[kConfigPathSize];
char config_system_path[kConfigPathSize];
char config_ini_path[kConfigPathSize];
char config_imgui_path[kConfigPathSize];
char config_default_save_files_path[kConfigPathSize];
char config_default_save_states_path[kConfigPathSize];
char config_default_screenshots_path[kConfigPathSize];
char config_default_recordings_path[kConfigPathSize];
char config_default_debug_path[kConfigPathSize];

// The settings as text. Changes here reach the disk only when config_save writes them.
IniFile config_ini;
// The state is built on the first call, and later calls return the same object.
ConfigModule& config_module() {
    static ConfigModule state;
    return state;
}

ConfigDebug config_debug;
ConfigEmulator config_emulator;
ConfigFloppy config_floppy;
ConfigHardDisk config_harddisk;
ConfigGame config_game;
ConfigNetwork config_network;
ConfigFileDialogs config_file_dialogs;
ConfigMachine config_machine;
ConfigVideo config_video;
ConfigAudio config_audio;
ConfigRewind config_rewind;
ConfigInput config_input;
ConfigGamepad config_gamepad;
ConfigGamepadKeys config_gamepad_keys[2];
// This array and hotkey_bindings share their index with kHotkeyTable, so an entry added to or
// moved in one must match in the others.
int32_t gamepad_shortcuts[kHotkeyCount];
HotkeyBinding hotkey_bindings[kHotkeyCount];

// The speeds a settings file may name. VisitCpuSpeed turns other numbers into -1, which is written
// as "auto".
const int32_t kCpuSpeeds[13] = {16, 20, 25, 33, 40, 50, 66, 75, 90, 100, 133, 166, 200};
// The sizes VisitRam accepts; others fall back to 8.
const int32_t kRamSizes[8] = {1, 2, 4, 8, 16, 32, 64, 128};

// Each row holds name, default scancode, default modifiers and flags. The name is part of the
// settings keys, as in "QuitScancode", "QuitMod" and "ShortcutQuit", so renaming a row loses what
// users have stored. The modifiers are the bits that hotkey_combination_name tests: 192 is 0x00C0
// and reads "Ctrl+", 195 adds 0x0003 for "Shift+", and 768 is 0x0300, "Alt+".
const HotkeyDef kHotkeyTable[kHotkeyCount] = {
    {"GameFocus", 67, 192, 0x0C},   {"MouseCapture", 68, 192, 0x08},   {"KeyboardMapper", 58, 192, 0x0C},
    {"KeyMapping", 59, 192, 0x04},  {"Fullscreen", 40, 768, 0x0C},     {"ShowMainMenu", 16, 195, 0x08},
    {"OpenROM", 18, 195, 0x00},     {"Quit", 66, 192, 0x00},           {"PowerOn", 17, 195, 0x08},
    {"PowerOff", 14, 195, 0x08},    {"Reset", 21, 195, 0x08},          {"Pause", 19, 195, 0x08},
    {"FFWD", 9, 195, 0x08},         {"Rewind", 5, 195, 0x0A},          {"Turbo", 23, 195, 0x00},
    {"SaveState", 22, 195, 0x08},   {"LoadState", 15, 195, 0x08},      {"SelectSlot1", 30, 192, 0x08},
    {"SelectSlot2", 31, 192, 0x08}, {"SelectSlot3", 32, 192, 0x08},    {"SelectSlot4", 33, 192, 0x08},
    {"SelectSlot5", 34, 192, 0x08}, {"Screenshot", 27, 195, 0x08},     {"VideoRecording", 25, 195, 0x08},
    {"Mute", 24, 195, 0x08},        {"DebugStepInto", 68, 0, 0x11},    {"DebugStepOver", 67, 0, 0x11},
    {"DebugStepOut", 68, 3, 0x11},  {"DebugStepFrame", 63, 0, 0x11},   {"DebugContinue", 62, 0, 0x11},
    {"DebugBreak", 64, 0, 0x11},    {"DebugRunToCursor", 65, 0, 0x11}, {"DebugBreakpoint", 66, 0, 0x11},
    {"DebugGoBack", 42, 192, 0x11},
};

namespace {

// Stands in the error messages in front of the line number.
constexpr const char* kSource = "platforms/shared/desktop/front/config";

// The size is not passed in, so dst must be one of the buffers of kConfigPathSize characters.
void CopyPath(char* dst, const std::string& text) { CopyBounded(dst, text.c_str(), kConfigPathSize); }

// Pairs the settings key of a gamepad control with the PC key name it is bound to by default.
struct PadControl {
    const char* key;
    const char* default_name;
};
// The position in this table is the control's index in ConfigGamepadKeys::Bindings, so the order
// of the rows matters, not just their content.
const PadControl kPadControls[kGamepadControlCount] = {
    {"A", "mouse_left"},
    {"B", "mouse_right"},
    {"X", "space"},
    {"Y", "left_ctrl"},
    {"DpadUp", "up"},
    {"DpadDown", "down"},
    {"DpadLeft", "left"},
    {"DpadRight", "right"},
    {"L1", "left_alt"},
    {"R1", "none"},
    {"L2", "escape"},
    {"R2", "return"},
    {"L3", "none"},
    {"R3", "left_shift"},
    {"Back", "none"},
    {"Start", "none"},
    {"LeftStickUp", "none"},
    {"LeftStickDown", "none"},
    {"LeftStickLeft", "none"},
    {"LeftStickRight", "none"},
    {"RightStickUp", "none"},
    {"RightStickDown", "none"},
    {"RightStickLeft", "none"},
    {"RightStickRight", "none"},
};

// The position of a name is the stored value, and VisitGamepadKeys tests for 1 (joystick) and 2
// (off). Names here must be lower case, because config_visit_enum lowers the text before it
// compares.
const char* const kPadUseNames[] = {"keys", "joystick", "off"};
const char* const kPadMouseNames[] = {"off", "left_stick", "right_stick", "dpad"};

// Reads a boolean word: optional leading white space, exactly "true" or
// "false", then only white space.
bool ParseBoolWord(const std::string& text, bool& out) {
    // isspace is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the casts.
    size_t i = 0;
    while (i < text.size() && std::isspace((unsigned char)text[i])) ++i;
    size_t end = text.size();
    while (end > i && std::isspace((unsigned char)text[end - 1])) --end;
    // Text of nothing but white space leaves an empty word, which is refused like any other word,
    // and out keeps its value.
    std::string word = text.substr(i, end - i);
    if (word == "true") {
        out = true;
        return true;
    }
    if (word == "false") {
        out = false;
        return true;
    }
    return false;
}

// Writes two decimals with a point whatever the user's locale, so 1.239 becomes "1.24". Digits
// beyond that do not survive a save and reload.
std::string FloatText(float value) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.setf(std::ios::fixed);
    s.precision(2);
    s << value;
    return s.str();
}

// The password of network sessions is kept in the host's credential storage,
// one entry per settings file, never in config.ini. Older builds kept it in
// the clear in this file beside config.ini; it is read until the password has
// been stored safely, then deleted.
std::string PasswordCredentialName() { return std::string(config_ini_path) + " [Network] Password"; }
// Relies on the slash at the end of config_root_path.
std::string LegacyCredentialPath() { return std::string(config_root_path) + "network.credential"; }

// A missing, unreadable or empty file gives false, so that LoadNetworkPassword goes on to its next
// source.
bool ReadLegacyCredential(std::string& out) {
    out.clear();
    // Without a root the path would be a bare file name in the current folder.
    if (!config_root_path[0]) return false;
    std::string path = LegacyCredentialPath();
    if (!PathExists(path)) return false;
    return ReadTextFile(path, 4096, out, true) && !out.empty();
}

// The password as last loaded or saved, and the entry it belongs to. An empty
// field clears the stored password only when there was one to clear: a save
// after a start that could not read it (no config.ini, storage unreachable)
// must not wipe it.
std::string password_known_name;
std::string password_known_value;

// Tries the credential storage, then the older file, then a plain key in config.ini, and takes the
// first hit. A password found in one of the older places moves to the storage at the next
// successful save.
void LoadNetworkPassword(std::string& field) {
    const std::string name = PasswordCredentialName();
    std::string value;
    if (LoadCredential(name, &value) != CredentialLookup::Found && !ReadLegacyCredential(value) &&
        !config_get_raw("Network", "Password", value))
        value.clear();
    field = value;
    // Noted even when nothing was found. The empty value then tells SaveNetworkPassword that there
    // is nothing to delete.
    password_known_name = name;
    password_known_value = value;
}

void SaveNetworkPassword(const std::string& field) {
    const std::string name = PasswordCredentialName();
    // This is a reference into config_ini, so clearing it blanks the password text that the next
    // write puts in the file.
    std::string& key = config_ini.Section("Network").Value("Password");
    std::string error;
    if (field.empty()) {
        // The name has to match as well: a password loaded for one settings file says nothing
        // about the entry of another.
        bool cleared = password_known_name == name && !password_known_value.empty();
        if (cleared) {
            if (!DeleteCredential(name, &error))
                Log::Print("ERROR [%s:%d] Unable to remove the network password from the credential storage: %s",
                           kSource, __LINE__, error.c_str());
            DeleteFileUtf8(LegacyCredentialPath());
        }
        key.clear();
    } else if (StoreCredential(name, field, &error)) {
        // The plain copies go only after StoreCredential has succeeded; the other order could lose
        // the password.
        key.clear();
        if (PathExists(LegacyCredentialPath())) DeleteFileUtf8(LegacyCredentialPath());
    } else {
        // Kept for this session only; whatever older copy the file or config.ini
        // holds stays there, so nothing is lost and nothing new is written in
        // the clear.
        Log::Print("ERROR [%s:%d] Unable to store the network password, it is kept for this session only: %s", kSource,
                   __LINE__, error.c_str());
        return;
    }
    // Reached only when the field was empty or was stored. The failed branch returns earlier, so
    // these two go on describing the older password, and clearing the field later still removes
    // it.
    password_known_name = name;
    password_known_value = field;
}

void VisitNetworkPassword(ConfigVisitMode mode) {
    // Resetting touches the record alone. The credential storage is neither read nor changed, so
    // setting up the paths cannot delete a password.
    if (mode == ConfigVisitMode::Defaults)
        config_network.Password.clear();
    else if (mode == ConfigVisitMode::Load)
        LoadNetworkPassword(config_network.Password);
    else
        SaveNetworkPassword(config_network.Password);
}

// Text-encoded settings of section Machine.
void VisitCpuSpeed(ConfigVisitMode mode, int32_t& field) {
    // This and the next two visitors turn the field into text, let config_string replace or store
    // that text, and parse it back. "66" gives 66, while "auto", "abc" and "70" all end as -1, the
    // last because it is not in kCpuSpeeds.
    std::string text = field < 1 ? std::string("auto") : std::to_string(field);
    config_string(mode, "Machine", "CPUSpeed", text, "auto", false);
    int32_t v = 0;
    field = -1;
    if (config_parse_int(text, v))
        for (int32_t s : kCpuSpeeds)
            if (s == v) field = v;
}

void VisitRam(ConfigVisitMode mode, int32_t& field) {
    // Works like the CPU speed but without an automatic choice: "16" gives 16, and "12" is not in
    // kRamSizes and gives 8.
    std::string text = field < 1 ? std::string("8") : std::to_string(field);
    config_string(mode, "Machine", "RAM", text, "8", false);
    int32_t v = 0;
    field = 8;
    if (config_parse_int(text, v))
        for (int32_t s : kRamSizes)
            if (s == v) field = v;
}

void VisitFpu(ConfigVisitMode mode, bool& field) {
    std::string text = field ? "80387" : "none";
    config_string(mode, "Machine", "FPU", text, "80387", false);
    // Only the exact word "none" turns it off; any other text counts as present.
    field = text != "none";
}

// Visits the sections InputGamepad1Keys and InputGamepad2Keys. Both pads share the same defaults,
// and the rules that differ between them are applied after the shared visit.
void VisitGamepadKeys(ConfigVisitMode mode) {
    for (int pad = 0; pad < 2; ++pad) {
        std::string section = FormatString("InputGamepad%dKeys", pad + 1);
        ConfigGamepadKeys& k = config_gamepad_keys[pad];
        config_visit_enum(mode, section.c_str(), "Use", k.Use, kPadUseNames, 3, 0);
        config_visit_enum(mode, section.c_str(), "Mouse", k.Mouse, kPadMouseNames, 4, 1);
        config_int(mode, section.c_str(), "MouseSpeed", k.MouseSpeed, 5, true, 1, true, 15);
        config_int(mode, section.c_str(), "DeadZone", k.DeadZone, 15, true, 0, true, 50);
        // These two corrections need the index that config_visit_enum has just produced, so they
        // must stay below it. "joystick" for the second pad is index 1 and becomes 2, "off".
        if (pad == 0 && k.Use == 2) k.Use = 0;  // pad 1 is never off
        if (pad == 1 && k.Use == 1) k.Use = 2;  // only pad 1 can be the joystick
        for (int c = 0; c < kGamepadControlCount; ++c) config_visit_pad_key(mode, section.c_str(), c, k.Bindings[c]);
    }
}

void VisitShortcuts(ConfigVisitMode mode) {
    for (int i = 0; i < kHotkeyCount; ++i) {
        std::string key = FormatString("Shortcut%s", kHotkeyTable[i].name);
        // -1, the default, lies outside any button index and so marks a shortcut without a button.
        config_int(mode, "InputGamepadShortcuts1", key.c_str(), gamepad_shortcuts[i], -1, false, 0, false, 0);
    }
}

void VisitHotkeys(ConfigVisitMode mode) {
    for (int i = 0; i < kHotkeyCount; ++i) {
        HotkeyBinding& b = hotkey_bindings[i];
        std::string sk = FormatString("%sScancode", kHotkeyTable[i].name);
        std::string mk = FormatString("%sMod", kHotkeyTable[i].name);
        // config_int works on int32_t, while the modifiers are kept in 16 bits, so both values
        // pass through locals.
        int32_t sc = b.scancode, mod = b.mod;
        config_int(mode, "Hotkeys", sk.c_str(), sc, kHotkeyTable[i].scancode, false, 0, false, 0);
        config_int(mode, "Hotkeys", mk.c_str(), mod, kHotkeyTable[i].mod, false, 0, false, 0);
        b.scancode = sc;
        b.mod = (uint16_t)mod;
        // The name is derived from the two values and must be rebuilt whenever they change, or the
        // display shows the old combination.
        hotkey_combination_name(b);
    }
}

// Restores the default of every application hotkey that has lost its
// Ctrl, Alt or GUI modifier: without one it would fire while typing.
void CheckHotkeys() {
    for (int i = 0; i < kHotkeyCount; ++i) {
        const HotkeyDef& def = kHotkeyTable[i];
        HotkeyBinding& b = hotkey_bindings[i];
        // Rows with this flag are exempt. They are the debugger keys, most of which have no
        // modifier even by default.
        if (def.flags & 0x10) continue;
        // Scancode 0 is an unbound hotkey and stays unbound. The mask 0x0FC0 joins 0x0C00, 0x0300
        // and 0x00C0 and leaves out Shift (0x0003): Pause on Shift alone goes back to its default
        // 195, Ctrl and Shift.
        if (b.scancode == 0 || (b.mod & 0x0FC0) != 0) continue;
        b.scancode = def.scancode;
        b.mod = def.mod;
        hotkey_combination_name(b);
        Log::Print("Hotkey %s has no Ctrl, Alt or Cmd, using its default", def.name);
    }
}

}  // namespace

// --- PC key names ---

// The settings spell gamepad bindings with the key map's PC key names.
const char* config_pc_key_name(int code) { return KeyMap::PcKeyName(code); }

// A negative result means the name is unknown; config_visit_pad_key depends on that.
int config_find_pc_key(const std::string& name) { return KeyMap::FindPcKey(name); }

// --- typed accessors ---

bool config_get_raw(const char* section, const char* key, std::string& out) {
    const IniSection* s = config_ini.Find(section);
    // A missing section or key leaves out as it was, so callers supply their own default. A key
    // that is there with empty text counts as found.
    if (!s || !s->Has(key)) return false;
    out = s->Get(key);
    return true;
}

// Accepts one decimal integer with optional white space around it. On failure out is unchanged.
bool config_parse_int(const std::string& text, int32_t& out) {
    std::istringstream s(text);
    s.imbue(std::locale::classic());
    // Read wider than the result, so that 3000000000 parses and is then refused by the range test
    // below.
    long long v = 0;
    s >> std::ws >> v;
    if (s.fail()) return false;
    s >> std::ws;
    // Nothing but white space may follow the number: "12 " reaches the end and passes, "12ab" and
    // "3.5" stop short and fail.
    if (!s.eof()) return false;
    if (v < -2147483648LL || v > 2147483647LL) return false;
    out = (int32_t)v;
    return true;
}

bool config_parse_float(const std::string& text, float& out) { return ParseFloatText(text, out); }

// Changes only the text in config_ini; the file follows when config_save writes it.
void config_set_int(const char* section, const char* key, int32_t value) {
    config_ini.Section(section).Value(key) = std::to_string(value);
}

void config_set_float(const char* section, const char* key, float value) {
    config_ini.Section(section).Value(key) = FloatToText(value, 6);
}

void config_bool(ConfigVisitMode mode, const char* section, const char* key, bool& field, bool def) {
    switch (mode) {
        case ConfigVisitMode::Defaults: field = def; break;
        case ConfigVisitMode::Load: {
            std::string text;
            bool v = def;
            // A missing key and an unreadable word both give the default, not the value the field
            // had before.
            field = (config_get_raw(section, key, text) && ParseBoolWord(text, v)) ? v : def;
            break;
        }
        case ConfigVisitMode::Save: config_ini.Section(section).Value(key) = field ? "true" : "false"; break;
    }
}

// The two checks at the top report a mistake in the caller's range or default but do not stop the
// visit.
void config_int(ConfigVisitMode mode, const char* section, const char* key, int32_t& field, int32_t def, bool has_min,
                int32_t min, bool has_max, int32_t max) {
    if (has_min && has_max && max < min)
        Log::Print("ERROR [%s:%d] Invalid integer setting range: [%s][%s]=%d..%d", kSource, __LINE__, section, key, min,
                   max);
    if ((has_min && def < min) || (has_max && def > max))
        Log::Print("ERROR [%s:%d] Invalid integer setting default: [%s][%s]=%d", kSource, __LINE__, section, key, def);
    int32_t v = field;
    if (mode == ConfigVisitMode::Defaults) {
        v = def;
    } else if (mode == ConfigVisitMode::Load) {
        std::string text;
        // Text that is no number gives the default, while a number out of range is clamped below.
        // For a range of 1 to 15 with default 5, "abc" gives 5 and "99" gives 15.
        if (!config_get_raw(section, key, text) || !config_parse_int(text, v)) v = def;
    }
    // Clamping happens in all three modes, so a save also corrects the record itself and writes
    // the same value the program goes on using.
    if (has_min && v < min) v = min;
    if (has_max && v > max) v = max;
    field = v;
    if (mode == ConfigVisitMode::Save) config_set_int(section, key, v);
}

void config_float(ConfigVisitMode mode, const char* section, const char* key, float& field, float def, bool has_min,
                  float min, bool has_max, float max) {
    if ((has_min && !std::isfinite(min)) || (has_max && !std::isfinite(max)) || (has_min && has_max && min > max))
        Log::Print("ERROR [%s:%d] Invalid float setting range: [%s][%s]", kSource, __LINE__, section, key);
    if (!std::isfinite(def) || (has_min && def < min) || (has_max && def > max))
        Log::Print("ERROR [%s:%d] Invalid float setting default: [%s][%s]=%f", kSource, __LINE__, section, key,
                   (double)def);
    float v = field;
    if (mode == ConfigVisitMode::Defaults) {
        v = def;
    } else if (mode == ConfigVisitMode::Load) {
        std::string text;
        if (!config_get_raw(section, key, text) || !config_parse_float(text, v)) v = def;
    } else if (!std::isfinite(v)) {
        // An infinite or NaN value in the record is replaced before saving. NaN compares false
        // with both limits and would pass the clamps below.
        v = def;
    }
    if (has_min && v < min) v = min;
    if (has_max && v > max) v = max;
    field = v;
    // The file gets two decimals while the record keeps its full precision until the next load.
    if (mode == ConfigVisitMode::Save) config_ini.Section(section).Value(key) = FloatText(v);
}

// The field is both input and output. Settings with a text encoding pass a temporary here and
// decode what comes back.
void config_string(ConfigVisitMode mode, const char* section, const char* key, std::string& field,
                   const std::string& def, bool empty_allowed) {
    if (!empty_allowed && def.empty())
        Log::Print("ERROR [%s:%d] Invalid empty string setting default: [%s][%s]", kSource, __LINE__, section, key);
    if (mode == ConfigVisitMode::Defaults) {
        field = def;
    } else if (mode == ConfigVisitMode::Load) {
        if (!config_get_raw(section, key, field)) field = def;
    }
    // Applies in all modes, so a key left blank in the file also falls back to the default when
    // empty text is not allowed.
    if (!empty_allowed && field.empty()) field = def;
    if (mode == ConfigVisitMode::Save) config_ini.Section(section).Value(key) = field;
}

// key_format must hold one %d, which takes the index from 0, and entries must point to at least
// count strings.
void config_recent_list(ConfigVisitMode mode, const char* section, const char* key_format, std::string* entries,
                        int count) {
    for (int i = 0; i < count; ++i) {
        std::string key = FormatString(key_format, i);
        if (mode == ConfigVisitMode::Defaults) {
            entries[i].clear();
        } else if (mode == ConfigVisitMode::Load) {
            // Cleared when the key is missing, so an entry from before the load does not linger.
            if (!config_get_raw(section, key.c_str(), entries[i])) entries[i].clear();
        } else {
            // Empty entries are written too, which overwrites what a longer list left under the
            // same key.
            config_ini.Section(section).Value(key) = entries[i];
        }
    }
}

// --- special encodings ---

void config_visit_machine_model(ConfigVisitMode mode, int32_t& model) {
    // The file stores the id and not the index, so reordering the model table does not change
    // which machine a settings file means.
    std::string text = (model >= 0 && model < kMachineModelCount) ? kMachineModels[model].id : "486dx2_66";
    config_string(mode, "Machine", "Model", text, "486dx2_66", false);
    // The result when no id matches, for instance after a model was removed from the table.
    model = 2;
    for (int i = 0; i < kMachineModelCount; ++i)
        if (text == kMachineModels[i].id) model = i;
}

void config_visit_enum(ConfigVisitMode mode, const char* section, const char* key, int32_t& field,
                       const char* const* names, int count, int default_index) {
    // Must come before names[field], which an index out of range would read past the table.
    if (field < 0 || field >= count) field = default_index;
    std::string text = names[field];
    config_string(mode, section, key, text, names[default_index], false);
    // Lets the user write the word in any case: "Left_Stick" for Mouse matches "left_stick" and
    // gives 1. An unknown word leaves default_index.
    text = ToLowerAscii(text);
    field = default_index;
    for (int i = 0; i < count; ++i)
        if (text == names[i]) field = i;
}

// Bindings are kept as key codes but written as key names. The control index selects both the
// settings key and the default from kPadControls.
void config_visit_pad_key(ConfigVisitMode mode, const char* section, int control, int32_t& field) {
    const PadControl& pc = kPadControls[control];
    int def = config_find_pc_key(pc.default_name);
    std::string text = config_pc_key_name(field);
    config_string(mode, section, pc.key, text, pc.default_name, false);
    int code = config_find_pc_key(ToLowerAscii(text));
    // A name the key map does not know gives the control's default, whereas "none" is a name of
    // its own and keeps the control unbound.
    field = code < 0 ? def : code;
}

// Call this after each change of scancode or mod. An unbound hotkey gets an empty name.
void hotkey_combination_name(HotkeyBinding& b) {
    b.name[0] = 0;
    if (b.scancode == 0) return;
    std::string text;
    // Each mask covers the left and the right key, and either is enough. The order of the tests
    // fixes the order of the words, so 195 reads "Ctrl+Shift+" before the key.
    if (b.mod & 0x0C00) text += "Win+";
    if (b.mod & 0x00C0) text += "Ctrl+";
    if (b.mod & 0x0003) text += "Shift+";
    if (b.mod & 0x0300) text += "Alt+";
    const char* name = nullptr;
#ifdef KORVANE_HAVE_SDL3
    name = SDL_GetScancodeName((SDL_Scancode)b.scancode);
#endif
    // A build without SDL has no scancode names and shows "Unknown" for each bound key.
    text += (name && name[0]) ? name : "Unknown";
    CopyBounded(b.name, text.c_str(), sizeof b.name);
}

std::string config_shader_preset_section(const std::string& preset_path) { return render_preset_section(preset_path); }

// Asks config_ini directly, so a variant set since the last save is already seen.
bool config_get_shader_variant(const std::string& preset_path, std::string& out) {
    return render_preset_variant(config_ini, preset_path, out);
}

bool config_get_shader_parameters(const std::string& preset_path, const std::string& name, float& out) {
    return render_preset_parameter(config_ini, preset_path, name, out);
}

// Copies the values at the time of the call. Later changes to the settings need a new call to take
// effect.
RenderSettings config_render_settings() {
    RenderSettings s;
    const ConfigVideo& v = config_video;
    s.shaders = v.ShaderMode == 1;
    s.debugger = config_debug.Debug;
    // Filled by position, so the order here has to follow the members of the monitor settings.
    s.monitor = {v.MonitorBrightness, v.MonitorContrast,    v.MonitorSaturation,
                 v.MonitorHue,        v.MonitorTemperature, v.MonitorGamma};
    // Theme 0 uses the separate light background colour; the other themes share the normal one.
    const bool light = config_emulator.Theme == 0;
    s.background[0] = light ? v.BackgroundColorLightR : v.BackgroundColorR;
    s.background[1] = light ? v.BackgroundColorLightG : v.BackgroundColorG;
    s.background[2] = light ? v.BackgroundColorLightB : v.BackgroundColorB;
    return s;
}

// Hands out pointers to the live settings, not copies. Whatever is written through the store is in
// the records and config_ini at once, and goes to disk with the next save.
RenderPresetStore config_render_presets() {
    return {&config_video.ShaderMode, &config_video.ShaderPresetFile, &config_ini};
}

// Gives every preset of the catalog a complete settings section, so that
// config.ini shows each preset's variant and values even before it is used.
// Keys already present are left as they are.
void config_visit_shader_parameters() {
    shader_preset_scan_catalog();
    const ShaderPresetCatalog& catalog = shader_preset_catalog();
    if (catalog.count == 0) return;
    // One object is loaded anew for each catalog entry.
    auto preset = std::make_unique<ShaderPreset>();
    char error[512];
    for (int i = 0; i < catalog.count; ++i) {
        // A preset that does not load is skipped and gets no section; the others are still
        // completed.
        if (!shader_preset_load(catalog.entries[i].path, preset.get(), error, sizeof error)) continue;
        const std::string section = config_shader_preset_section(preset->path);
        IniSection& s = config_ini.Section(section);
        // Decides which variant supplies the missing values below. It stays the default when the
        // stored name matches none of the preset's variants, and the stored name itself is not
        // changed.
        int variant = preset->default_variant;
        if (preset->variant_count > 0) {
            if (!s.Has("Variant")) {
                s.Value("Variant") = preset->variants[variant].name;
            } else {
                const std::string stored = s.Get("Variant");
                for (int v = 0; v < preset->variant_count; ++v) {
                    if (stored == preset->variants[v].name) {
                        variant = v;
                        break;
                    }
                }
            }
        }
        for (int k = 0; k < preset->parameter_count; ++k) {
            const char* name = preset->parameters[k].name;
            // Only missing parameters are filled in, from the variant found above, so a user who
            // chose another variant gets that variant's numbers and not the default's.
            if (name[0] && !s.Has(name))
                config_set_float(section.c_str(), name, shader_preset_get_variant_value(*preset, variant, k));
        }
    }
}

// --- the visitor ---

#define KORVANE_VISIT_B(k, d) config_bool(mode, section, #k, rec.k, d);
#define KORVANE_VISIT_I(k, d) config_int(mode, section, #k, rec.k, d, false, 0, false, 0);
#define KORVANE_VISIT_R(k, d, lo, hi) config_int(mode, section, #k, rec.k, d, true, lo, true, hi);
#define KORVANE_VISIT_F(k, d) config_float(mode, section, #k, rec.k, d, false, 0.0f, false, 0.0f);
#define KORVANE_VISIT_G(k, d, lo, hi) config_float(mode, section, #k, rec.k, d, true, lo, true, hi);
// The last argument says whether empty text is allowed.
#define KORVANE_VISIT_S(k, d, e) config_string(mode, section, #k, rec.k, d, e);
#define KORVANE_VISIT_L(k, n) config_recent_list(mode, section, #k "%d", rec.k, n);
// Stores an array of integers as one key per element, the index appended to the name from 0. All
// elements share one default.
#define KORVANE_VISIT_A(k, n, d)                                                 \
    for (int i = 0; i < n; ++i) {                                                \
        std::string key = FormatString(#k "%d", i);                              \
        config_int(mode, section, key.c_str(), rec.k[i], d, false, 0, false, 0); \
    }
// Expands a key list with the macros above, which pick up section, rec and the caller's mode by
// name. The do block gives each use its own scope, so several can follow one another in a
// function.
#define KORVANE_VISIT(list, record, name)                                                                          \
    do {                                                                                                           \
        const char* section = name;                                                                                \
        auto& rec = record;                                                                                        \
        list(KORVANE_VISIT_B, KORVANE_VISIT_I, KORVANE_VISIT_R, KORVANE_VISIT_F, KORVANE_VISIT_G, KORVANE_VISIT_S, \
             KORVANE_VISIT_L, KORVANE_VISIT_A)                                                                     \
    } while (0)

// The lists for Network and Video are split so that the settings with special handling take their
// place between the two halves. A new setting belongs in one of the key lists; it then gets its
// default, its loading and its saving together.
void config_visit_settings(ConfigVisitMode mode) {
    KORVANE_VISIT(KORVANE_DEBUG_KEYS, config_debug, "Debug");
    KORVANE_VISIT(KORVANE_EMULATOR_KEYS, config_emulator, "Emulator");
    KORVANE_VISIT(KORVANE_FLOPPY_KEYS, config_floppy, "Floppy");
    KORVANE_VISIT(KORVANE_HARDDISK_KEYS, config_harddisk, "HardDisk");
    KORVANE_VISIT(KORVANE_GAME_KEYS, config_game, "Game");
    KORVANE_VISIT(KORVANE_NETWORK_KEYS_A, config_network, "Network");
    VisitNetworkPassword(mode);
    KORVANE_VISIT(KORVANE_NETWORK_KEYS_B, config_network, "Network");
    KORVANE_VISIT(KORVANE_FILE_DIALOG_KEYS, config_file_dialogs, "FileDialogs");
    KORVANE_VISIT(KORVANE_EMULATOR_MCP_KEYS, config_emulator, "Emulator");

    config_visit_machine_model(mode, config_machine.Model);
    VisitCpuSpeed(mode, config_machine.CPUSpeed);
    VisitRam(mode, config_machine.RAM);
    VisitFpu(mode, config_machine.FPU);
    KORVANE_VISIT(KORVANE_MACHINE_KEYS, config_machine, "Machine");

    KORVANE_VISIT(KORVANE_VIDEO_KEYS_A, config_video, "Video");
    {
        std::string& field = config_video.ShaderPresetFile;
        if (mode == ConfigVisitMode::Defaults) {
            field.clear();
        } else if (mode == ConfigVisitMode::Load) {
            if (!config_get_raw("Video", "ShaderPresetFile", field)) field.clear();
        } else {
            // Only the file name is saved, cut after the last slash or backslash:
            // "shaders/soft.preset" is stored as "soft.preset". The record keeps the full path.
            size_t cut = field.find_last_of("/\\");
            config_ini.Section("Video").Value("ShaderPresetFile") =
                cut == std::string::npos ? field : field.substr(cut + 1);
        }
    }
    KORVANE_VISIT(KORVANE_VIDEO_KEYS_B, config_video, "Video");
    KORVANE_VISIT(KORVANE_AUDIO_KEYS, config_audio, "Audio");
    KORVANE_VISIT(KORVANE_REWIND_KEYS, config_rewind, "Rewind");
    KORVANE_VISIT(KORVANE_INPUT_KEYS, config_input, "Input");
    KORVANE_VISIT(KORVANE_GAMEPAD_KEYS, config_gamepad, "InputGamepad1");
    VisitShortcuts(mode);
    VisitGamepadKeys(mode);
    VisitHotkeys(mode);
}

// --- folders, load and save ---

void config_clean_tmp(const char* folder) {
    std::vector<std::string> folders, files;
    if (!ListDirectory(folder, folders, files)) return;
    std::vector<std::string> names = folders;
    names.insert(names.end(), files.begin(), files.end());
    for (const std::string& name : names) {
        // Up to 19 digits fit into 64 bits without overflow. Longer names cannot be process ids
        // and are deleted like the other names.
        bool numeric = !name.empty() && name.size() <= 19;
        for (char c : name)
            if (c < '0' || c > '9') numeric = false;
        if (numeric) {
            uint64_t pid = std::strtoull(name.c_str(), nullptr, 10);
            // The temporary folder of each instance is named after its process id, so a live id
            // means another instance may still be using it.
            if (pid != 0 && IsProcessAlive(pid)) continue;
        }
        delete_path_recursive(JoinPath(folder, name));
    }
}

// root must end in a separator, because the names below are appended to it directly.
void config_init_paths_at(const char* root) {
    CopyPath(config_root_path, root);
    // Taken from the stored copy and not from root, so the derived paths agree with
    // config_root_path even if that was cut to the buffer size.
    std::string base = config_root_path;
    std::string tmp = base + "tmp/";
    MakeDirectory(tmp);
    config_clean_tmp(tmp.c_str());
    // Disk copies a kill interrupted leave their temporaries beside their
    // targets; the list in the settings folder says where.
    SetTemporaryListFile(base + "temporaries.list");
    // Takes no path itself and relies on the list file set just before.
    const int left = RemoveLeftTemporaries();
    if (left > 0) Log::Print("Deleted %d temporary file(s) left by an interrupted save", left);
    // The bare process id as the folder name is what config_clean_tmp looks for when another
    // instance starts.
    CopyPath(config_temp_path, tmp + std::to_string((long long)getpid()) + "/");
    MakeDirectory(config_temp_path);
    CopyPath(config_system_path, base + "System/");
    CopyPath(config_default_save_files_path, base + "Save Files/");
    CopyPath(config_default_save_states_path, base + "Save States/");
    CopyPath(config_default_screenshots_path, base + "Screenshots/");
    CopyPath(config_default_recordings_path, base + "Video Recordings/");
    CopyPath(config_default_debug_path, base + "Debug/");
    CopyPath(config_ini_path, base + "config.ini");
    CopyPath(config_imgui_path, base + "imgui.ini");
    config_ini.Clear();
    // Forgets the password of an earlier root, so that saving an empty field under the new one
    // deletes nothing.
    password_known_name.clear();
    password_known_value.clear();
    config_visit_settings(ConfigVisitMode::Defaults);
    config_emulator.paused = false;
    config_emulator.ffwd = false;
    config_emulator.show_info = false;
}

void config_init_paths(bool portable) {
    std::string root;
#ifdef KORVANE_HAVE_SDL3
    // This string belongs to SDL and is not freed, unlike the one from SDL_GetPrefPath. Both end
    // in a separator, as config_init_paths_at needs.
    const char* base = SDL_GetBasePath();
    if (base) {
        bool is_portable = portable;
        if (!is_portable) {
            std::string marker = std::string(base) + "portable.ini";
            // Only the existence of the marker counts; its content is not read.
            if (marker.size() <= kConfigPathSize - 1) {
                FILE* f = open_file_utf8(marker, "r");
                if (f) {
                    std::fclose(f);
                    is_portable = true;
                }
            }
        }
        if (is_portable) root = base;
    }
    // Reached when the program is not portable, or when SDL could not name its own folder.
    if (root.empty()) {
        // An empty or relative XDG_DATA_HOME counts as unset, as the XDG base
        // directory rules say; SDL would otherwise put the folder at the root
        // of the file system (or below the current folder).
        const char* data_home = std::getenv("XDG_DATA_HOME");
        if (data_home && data_home[0] != '/') unsetenv("XDG_DATA_HOME");
        char* pref = SDL_GetPrefPath("Velmarch", "Korvane");
        if (pref) {
            root = pref;
            SDL_free(pref);
        }
    }
#else
    (void)portable;
#endif
    if (root.empty()) {
        Log::Print("Unable to determine config path. Falling back to current directory.");
        root = "./";
    }
    config_init_paths_at(root.c_str());
}

namespace {

// A settings file that can't be read, or reads as no settings file at all,
// is kept beside as config.ini.bad before the defaults are written over it.
// One that can't be read at all moves there; another is copied, so the
// rewrite still keeps its comments.
void KeepBadSettingsFile(bool readable) {
    // The name is fixed, so a bad file kept now replaces one kept earlier.
    const std::string bad = std::string(config_ini_path) + ".bad";
    bool kept = false;
    if (!readable) {
        kept = MoveFileReplace(config_ini_path, bad.c_str());
    } else {
        std::string text;
        // Reads at most 64 MiB; when the read fails, the message below says the file could not be
        // kept.
        kept = ReadTextFile(config_ini_path, uint64_t(64) << 20, text, true);
        if (kept && text.empty()) return;  // nothing to keep
        kept = kept && WriteFileAtomic(bad.c_str(), text.data(), text.size());
    }
    if (kept)
        Log::Print("The settings file %s was kept as %s", config_ini_path, bad.c_str());
    else
        Log::Print("ERROR [%s:%d] Unable to keep the settings file %s as %s", kSource, __LINE__, config_ini_path,
                   bad.c_str());
}

}  // namespace

// Expects config_init_paths_at to have run: the paths come from there, and where this function
// returns without loading, the records simply keep the defaults set there.
void config_load() {
    if (!IniFileStream::Read(config_ini_path, config_ini)) {
        // No file yet is a first start, not a failure.
        if (config_ini_path[0] && !PathExists(config_ini_path)) {
            Log::Print("First start: no settings file at %s yet, using the defaults", config_ini_path);
            return;
        }
        Log::Print("Unable to load settings from %s", config_ini_path);
        if (config_ini_path[0]) KeepBadSettingsFile(false);
        return;
    }
    std::string text;
    int32_t version = 0;
    // A file without a readable version counts as version 0 and is not loaded, which also catches
    // text that is no settings file.
    if (!config_get_raw("General", "Version", text) || !config_parse_int(text, version)) version = 0;
    if (version > 0) {
        Log::Print("Loading settings from %s (version %d)", config_ini_path, version);
        config_visit_settings(ConfigVisitMode::Load);
        // Needs the loaded bindings, so it follows the visit.
        CheckHotkeys();
        config_visit_shader_parameters();
        return;
    }
    Log::Print("Settings version %d is outdated (current: %d). Using defaults.", version, kConfigVersion);
    KeepBadSettingsFile(true);
    // The load visit has not run on this path, so the records still hold what they held before.
    // Clearing config_ini drops the rejected text, and the save then writes those records.
    config_ini.Clear();
    config_save();
}

// Brings config_ini up to date from the records and then writes it. On failure the records and
// config_ini keep the new values, so a later call can try again.
bool config_save() {
    Log::Print("Saving settings to %s", config_ini_path);
    // With ffwd on, Sync is saved as true whatever its present value, so the next start does not
    // begin without it.
    if (config_emulator.ffwd) config_audio.Sync = true;
    config_set_int("General", "Version", kConfigVersion);
    config_visit_settings(ConfigVisitMode::Save);
    // Runs after the visit and adds only missing keys, so it cannot overwrite what was just
    // stored.
    config_visit_shader_parameters();
    // An empty path stops here, before a writer is made, and is reported like a failed write.
    bool ok = config_ini_path[0] && IniFileWriter(config_ini_path, true).Write(config_ini);
    if (!ok) Log::Print("ERROR [%s:%d] Unable to save settings to %s", kSource, __LINE__, config_ini_path);
    return ok;
}
