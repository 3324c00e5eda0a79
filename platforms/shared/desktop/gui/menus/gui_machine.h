#pragma once
// The Machine menu: the words the GUI uses for the emulated PC, the setting
// combos that edit the machine settings in scope, and the menu that holds
// them with its switches and the "Reset and Boot From" items.

#include <cstdint>
#include <string>
#include <vector>

#include "front/emu_game.h"

struct ConfigMachine;
struct MachineConfig;

// --- vocabulary and descriptions ---

extern const char* const kGuiFloppyTypeLabels[6];
extern const char* const kGuiIdePositionLabels[5];
extern const char* const kGuiCdromSpeedLabels[4];
extern const char* const kGuiMouseLabels[3];

// "486DX2 66 MHz · 8 MB" (at most 127 bytes).
std::string gui_machine_one_line(const MachineConfig& config);
// The Summary submenu's text, one line per part of the machine (at most 1023 bytes).
std::string gui_machine_summary_text(const MachineConfig& config);
// The lines of a model's tooltip; an empty line stands for a separator.
std::vector<std::string> gui_machine_model_tooltip_lines(int model);
void gui_machine_model_tooltip(int model);
// FPU name of a processor kind: "Integrated", "487SX" or "80387".
const char* gui_fpu_name(int cpu_kind);
// True while this build has no recompiler to run the processor with.
bool gui_dynarec_unavailable();

// --- the open game, as the machine menus see it ---

// Stores the open game's own changes (an error box when that fails).
void gui_game_save_settings();
// The record the combos edit this frame: the game's or the global one.
extern ConfigMachine* gui_machine_settings;
bool gui_game_open();
int gui_setting_origin(const char* section, const char* key);

// Origin colour and tooltip line of a setting that a game may set.
bool gui_override_color_push(int origin);
void gui_override_marker(int origin);

// --- setting combos ---

enum GuiMachineItem : int {
    kGuiMachineModel,
    kGuiMachineCpuSpeed,
    kGuiMachineRam,
    kGuiMachineFpu,
    kGuiMachineFloppyA,
    kGuiMachineFloppyB,
    kGuiMachineSoundCard,
    kGuiMachineSoundIrq,
    kGuiMachineSoundDma,
    kGuiMachineMpu401,
    kGuiMachineVideoCard,
    kGuiMachineMouse,
    kGuiMachineNetworkCard,
    kGuiMachineNetworkPort,
    kGuiMachineNetworkIrq,
    kGuiMachineCom1,
    kGuiMachineCom2,
    kGuiMachineCdromDrive,
    kGuiMachineCdromSpeed,
    kGuiMachineDriveTiming,
    kGuiMachineItemCount
};

struct GuiComboRow {
    std::string label;
    int32_t value = 0;
    bool selected = false;
    bool enabled = true;
    bool separator_after = false;
    bool game_default = false;  // the "Game Default (%s)" row
    std::string detail;         // the Model combo's second column
};
// Everything one combo shows this frame, worked out from the record in
// scope, the pending configuration and the open game.
struct GuiComboModel {
    const char* label = "";
    const char* id = "";
    int origin = 0;
    bool enabled = true;
    std::string preview;
    std::vector<GuiComboRow> rows;
    std::vector<std::string> tooltip;
    bool origin_line = true;
};
GuiComboModel gui_machine_combo_model(int item);
// Writes the value of row `row` of the item's model into the record in scope.
void gui_machine_combo_pick(int item, const GuiComboModel& model, int row);

// The combos as the Machine menu draws them; true when a row was picked.
bool gui_machine_model();
bool gui_machine_cpu_speed();
bool gui_machine_ram();
bool gui_machine_fpu();
bool gui_machine_video_card();
bool gui_machine_sound_card();
bool gui_machine_mouse();
bool gui_machine_network_card();
bool gui_machine_serial_ports();
bool gui_machine_floppy_type(int drive);
bool gui_machine_cdrom_drive();
bool gui_machine_cdrom_speed();
bool gui_machine_drive_timing();

// --- the menu ---

struct GuiMachineHeaderLine {
    std::string text;
    int color;  // -1 the disabled-text colour, else a palette entry
};
// The lines above the combos: the machine, "After reset", the game's scope
// and the core's notes.
std::vector<GuiMachineHeaderLine> gui_machine_header_lines();
// Whether the running machine waits for a reset to take its new configuration.
bool gui_machine_needs_reset();
// The three switches.
void gui_machine_toggle_turbo();
void gui_machine_toggle_boot_menu();
void gui_machine_toggle_dynarec();
// "Reset and Boot From": enabled items and the choice (1-4).
bool gui_boot_from_enabled(int device);
void gui_boot_from(int device);

void gui_menu_machine();
void gui_menu_boot_from();
