#pragma once
// User settings: one record per section of config.ini, read and changed
// directly by every module on the main thread, loaded once at start-up and
// saved once at shutdown.

#include <cstdint>
#include <string>

#include "front/config_keys.h"
#include "base/ini_file.h"
#include "render/render_input.h"

constexpr int kConfigPathSize = 4096;
constexpr int kConfigVersion = 1;
constexpr int kHotkeyCount = 34;
constexpr int kGamepadControlCount = 24;
constexpr int kRecentCount = 10;

extern char config_root_path[kConfigPathSize];
extern char config_temp_path[kConfigPathSize];
extern char config_system_path[kConfigPathSize];
extern char config_ini_path[kConfigPathSize];
extern char config_imgui_path[kConfigPathSize];
extern char config_default_save_files_path[kConfigPathSize];
extern char config_default_save_states_path[kConfigPathSize];
extern char config_default_screenshots_path[kConfigPathSize];
extern char config_default_recordings_path[kConfigPathSize];
extern char config_default_debug_path[kConfigPathSize];

extern IniFile config_ini;

struct ConfigDebug {
    KORVANE_FIELDS(KORVANE_DEBUG_KEYS)
};
struct ConfigEmulator {
    KORVANE_FIELDS(KORVANE_EMULATOR_KEYS)
    KORVANE_FIELDS(KORVANE_EMULATOR_MCP_KEYS)
    // Run-time flags, not settings.
    bool paused = false;
    bool ffwd = false;
    bool show_info = false;
};
struct ConfigFloppy {
    KORVANE_FIELDS(KORVANE_FLOPPY_KEYS)
};
struct ConfigHardDisk {
    KORVANE_FIELDS(KORVANE_HARDDISK_KEYS)
};
struct ConfigGame {
    KORVANE_FIELDS(KORVANE_GAME_KEYS)
};
struct ConfigNetwork {
    KORVANE_FIELDS(KORVANE_NETWORK_KEYS_A)
    std::string Password;
    KORVANE_FIELDS(KORVANE_NETWORK_KEYS_B)
};
struct ConfigFileDialogs {
    KORVANE_FIELDS(KORVANE_FILE_DIALOG_KEYS)
};
struct ConfigMachine {
    int32_t Model = 2;      // row of the machine model table
    int32_t CPUSpeed = -1;  // MHz, -1 automatic
    int32_t RAM = 8;        // megabytes
    bool FPU = true;        // an 80387 is fitted
    KORVANE_FIELDS(KORVANE_MACHINE_KEYS)
};
struct ConfigVideo {
    KORVANE_FIELDS(KORVANE_VIDEO_KEYS_A)
    std::string ShaderPresetFile;
    KORVANE_FIELDS(KORVANE_VIDEO_KEYS_B)
};
struct ConfigAudio {
    KORVANE_FIELDS(KORVANE_AUDIO_KEYS)
};
struct ConfigRewind {
    KORVANE_FIELDS(KORVANE_REWIND_KEYS)
};
struct ConfigInput {
    KORVANE_FIELDS(KORVANE_INPUT_KEYS)
};
struct ConfigGamepad {
    KORVANE_FIELDS(KORVANE_GAMEPAD_KEYS)
};

// One host gamepad's bindings: use mode, mouse stick, speed, dead zone and
// the PC key code (or mouse button 256-258) of each of the 24 controls.
struct ConfigGamepadKeys {
    int32_t Use = 0;
    int32_t Mouse = 1;
    int32_t MouseSpeed = 5;
    int32_t DeadZone = 15;
    int32_t Bindings[kGamepadControlCount] = {};
};

struct HotkeyDef {
    const char* name;
    int32_t scancode;  // SDL scancode
    uint16_t mod;      // modifiers as stored in the file
    uint8_t flags;     // kHotkeyRepeat and the others below
};
constexpr uint32_t kHotkeyRepeat = 0x01;
constexpr uint32_t kHotkeyHeld = 0x02;
constexpr uint32_t kHotkeyInGameFocus = 0x04;
constexpr uint32_t kHotkeyGamepad = 0x08;
constexpr uint32_t kHotkeyDebugger = 0x10;
struct HotkeyBinding {
    int32_t scancode = 0;
    uint16_t mod = 0;
    char name[64] = {};
};
// The hotkey rows, in the order of kHotkeyTable and of the settings file.
enum HotkeyRow : int {
    kHotkeyGameFocus = 0,
    kHotkeyMouseCapture = 1,
    kHotkeyKeyboardMapper = 2,
    kHotkeyKeyMapping = 3,
    kHotkeyFullscreen = 4,
    kHotkeyShowMainMenu = 5,
    kHotkeyOpenRom = 6,
    kHotkeyQuit = 7,
    kHotkeyPowerOn = 8,
    kHotkeyPowerOff = 9,
    kHotkeyReset = 10,
    kHotkeyPause = 11,
    kHotkeyFastForward = 12,
    kHotkeyRewind = 13,
    kHotkeyTurbo = 14,
    kHotkeySaveState = 15,
    kHotkeyLoadState = 16,
    kHotkeySelectSlot1 = 17,
    kHotkeySelectSlot2 = 18,
    kHotkeySelectSlot3 = 19,
    kHotkeySelectSlot4 = 20,
    kHotkeySelectSlot5 = 21,
    kHotkeyScreenshot = 22,
    kHotkeyVideoRecording = 23,
    kHotkeyMute = 24,
    kHotkeyDebugStepInto = 25,
    kHotkeyDebugStepOver = 26,
    kHotkeyDebugStepOut = 27,
    kHotkeyDebugStepFrame = 28,
    kHotkeyDebugContinue = 29,
    kHotkeyDebugBreak = 30,
    kHotkeyDebugRunToCursor = 31,
    kHotkeyDebugBreakpoint = 32,
    kHotkeyDebugGoBack = 33,
};
static_assert(kHotkeyDebugGoBack + 1 == kHotkeyCount, "one name per hotkey row");
extern const HotkeyDef kHotkeyTable[kHotkeyCount];

extern ConfigDebug config_debug;
extern ConfigEmulator config_emulator;
extern ConfigFloppy config_floppy;
extern ConfigHardDisk config_harddisk;
extern ConfigGame config_game;
extern ConfigNetwork config_network;
extern ConfigFileDialogs config_file_dialogs;
extern ConfigMachine config_machine;
extern ConfigVideo config_video;
extern ConfigAudio config_audio;
extern ConfigRewind config_rewind;
extern ConfigInput config_input;
extern ConfigGamepad config_gamepad;
extern ConfigGamepadKeys config_gamepad_keys[2];
extern int32_t gamepad_shortcuts[kHotkeyCount];
extern HotkeyBinding hotkey_bindings[kHotkeyCount];

enum class ConfigVisitMode { Defaults = 0, Load = 1, Save = 2 };

// Where the settings live when the command line chose.
struct ConfigModule {
    // Set by the command line before config_init_paths.
    bool portable_option = false;
};
ConfigModule& config_module();

void config_init_paths(bool portable);
// Uses `root` (ending in a separator) as the settings folder; the rest as
// config_init_paths. For callers that choose the folder themselves.
void config_init_paths_at(const char* root);
void config_load();
bool config_save();
void config_visit_settings(ConfigVisitMode mode);
void config_clean_tmp(const char* folder);

void config_bool(ConfigVisitMode mode, const char* section, const char* key, bool& field, bool def);
void config_int(ConfigVisitMode mode, const char* section, const char* key, int32_t& field, int32_t def, bool has_min,
                int32_t min, bool has_max, int32_t max);
void config_float(ConfigVisitMode mode, const char* section, const char* key, float& field, float def, bool has_min,
                  float min, bool has_max, float max);
void config_string(ConfigVisitMode mode, const char* section, const char* key, std::string& field,
                   const std::string& def, bool empty_allowed);
void config_recent_list(ConfigVisitMode mode, const char* section, const char* key_format, std::string* entries,
                        int count);

bool config_get_raw(const char* section, const char* key, std::string& out);
bool config_parse_int(const std::string& text, int32_t& out);
bool config_parse_float(const std::string& text, float& out);
void config_set_int(const char* section, const char* key, int32_t value);
void config_set_float(const char* section, const char* key, float value);

void config_visit_machine_model(ConfigVisitMode mode, int32_t& model);
void config_visit_enum(ConfigVisitMode mode, const char* section, const char* key, int32_t& field,
                       const char* const* names, int count, int default_index);
void config_visit_pad_key(ConfigVisitMode mode, const char* section, int control, int32_t& field);
void hotkey_combination_name(HotkeyBinding& binding);

void config_visit_shader_parameters();
std::string config_shader_preset_section(const std::string& preset_path);
bool config_get_shader_variant(const std::string& preset_path, std::string& out);
bool config_get_shader_parameters(const std::string& preset_path, const std::string& name, float& out);
// How the renderer shows the picture now (shader mode, debugger, monitor
// knobs, the theme's background), and where it keeps the chosen preset.
RenderSettings config_render_settings();
RenderPresetStore config_render_presets();

// Names of PC key codes as the settings store them: "none" for 0,
// "mouse_left"/"mouse_right"/"mouse_middle" for 256-258.
const char* config_pc_key_name(int code);
// The inverse: 0 for "none", the code of a name, -1 for an unknown text.
int config_find_pc_key(const std::string& name);

extern const int32_t kCpuSpeeds[13];
extern const int32_t kRamSizes[8];
