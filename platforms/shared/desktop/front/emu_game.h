#pragma once
// The front's game module: opens a game (its session, settings and the
// mount job on the media-loading thread), attaches the prepared drives and
// powers on, and at close writes the game's changes back and gives the
// machine its own settings again. Main thread, except emu_game_mount.

#include <cstdint>
#include <string>
#include <vector>

#include "drive/folder_disk.h"

struct ConfigMachine;
struct GameLaunchRequest;
class GameSession;

// Why the last open or attach failed.
const std::string& emu_game_last_error();
// target: 0 the game's program, 1 its setup, 2 the DOS prompt, 3 the program
// through the debug tool (clamped); program: 0 the game's, 1 its 3dfx
// program, else the descriptor's choice. True when the mount job was
// started (or waits for a running media load).
bool emu_game_open(const GameLaunchRequest& request, int target, int program);
// The mount job's body (media-loading thread).
void emu_game_mount();
// After the mount job: attaches the drives and powers on; false closes the game.
bool emu_game_attach_drives();
// False while a load is pending or (not forced) when a disk can't be flushed.
bool emu_game_close(bool forced);
// At exit, after the media thread was joined: a loading game is dropped, an
// open one closed by force (its folder disks still end their sessions).
// Closes the game at exit; false when its folder disks' changes could not
// be written back, each described in `problems`.
bool emu_game_shutdown(std::string& problems);
bool emu_game_is_game_path(const std::string& path);
bool emu_game_get_request(GameLaunchRequest& out);
// Writes one path per line (LF) into the per-process temporary folder and
// returns the file's path, written or not.
std::string emu_game_write_playlist(const std::vector<std::string>& paths, const char* list_name);

// --- the open game, as the machine menus see it ---

// The game session fills this while a game is open; with `settings` null no
// game is open and the combos edit the global settings.
struct GuiGameMachine {
    ConfigMachine* settings = nullptr;        // the game's machine settings
    const ConfigMachine* defaults = nullptr;  // what the game itself asks for
    std::string name;
    bool from_database = false;
    bool starts_3dfx = false;  // Boot To runs the game's 3dfx program
    // 0 the user's value, 1 set by the game's files, 2 changed for this game only.
    int (*origin)(const char* section, const char* key) = nullptr;
    // Stores the game's own changes; false when they could not be saved.
    bool (*save)() = nullptr;
    // The descriptor's own volumes (per cent) and mutes (1 muted) of the
    // eight sound sources, -1 where it sets none; null: none at all.
    const int32_t* default_volumes = nullptr;
    const int32_t* default_mutes = nullptr;
    int32_t default_cga_output = -1;  // the descriptor's CGA monitor, -1 none
};

// The open game's settings and requests.
struct EmuGameModule {
    // --no-write-back: every game's changes stay in its save folder.
    bool no_write_back = false;
    bool quit_requested = false;
    // The per-game values in force (-1 or empty: the user's settings decide).
    int32_t joystick = -1;
    int32_t midi = -1;
    int32_t midi_out = -1;
    int32_t mt32_model = -1;
    std::string midi_port_text;
    // The descriptor's values of the per-game volumes and mutes (-1 none).
    int32_t default_volumes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t default_mutes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // What the machine menus see of the open game.
    GuiGameMachine gui_machine;
    // The settings the command line gave for this run, as descriptor keys
    // with the option that set them: a game's own value of one of them wins
    // (the descriptor is laid over the settings), and the log says so.
    struct CommandLineKey {
        const char* section;
        const char* key;
        const char* option;
    };
    std::vector<CommandLineKey> command_line_keys;
};
EmuGameModule& emu_game_module();
// The last open was refused only because the descriptor names a path
// outside its folder: the reason, else "". The user may allow it (the
// request's outside_paths) and open again.
const std::string& emu_game_outside_refusal();
bool emu_game_is_open();
bool emu_game_load_pending();
// The open game's session (null when none is open).
const GameSession* emu_game_session();
// The same session for the menus that store the game's own settings in it.
GameSession* emu_game_session_for_settings();
// 0-3 while a game is open, else -1.
int emu_game_boot_target();
// A restart in place into another target (clamped to 0-3); nothing without
// an open game.
void emu_game_set_boot_target(int target);

// The guest switched the machine off: the game closes (and the program
// quits when [Game] CloseOnPowerOff is set). True when a game was open.
bool emu_game_powered_off();

const std::string& emu_game_midi_port();
// Recomputes the per-game values and the machine overrides of the open game.
void emu_game_update_overrides();
// Puts the open game's machine overrides into the core.
void emu_game_apply_machine_config();
// The open game's machine settings in force (the menus edit them) and the
// ones its own descriptor gives; the user's settings while no game is open.
extern ConfigMachine emu_game_machine_settings;
extern ConfigMachine emu_game_machine_defaults;
// 0 no game open or neither descriptor sets the key, 1 the game's own
// descriptor sets it, 2 the game's saved settings do.
int emu_game_setting_origin(const char* section, const char* key);
// Stores the open game's values that differ from its defaults as its
// settings, reports and applies them. False when nothing is open or the
// settings could not be written.
bool emu_game_save_settings();
// After the start report: the game's descriptor was edited after its saved
// settings, and those override some of its edited keys. True when warned.
bool emu_game_warn_overridden_descriptor();
// The notice after a save: the settings now in force for this game only.
void emu_game_report_settings();
// Where Save Descriptor offers to write the open game's descriptor; empty
// without a game.
std::string emu_game_default_descriptor_path();
// The open game's save folder; empty without a game.
const std::string& emu_game_saves_folder();
// The programs (.exe, .com, .bat) of a folder and of its subfolders one level
// down ("SUB\\NAME.EXE"), in byte order.
const std::vector<std::string>& emu_game_list_programs(const std::string& folder);
// A path relative to a base folder when it lies below it, else unchanged.
std::string emu_game_relative_path(const std::string& path, const std::string& base);
// Writes the open game's descriptor, started by `program` when not empty.
bool emu_game_save_descriptor(const std::string& path, const std::string& program);
// Writes beside a saved image of C: a descriptor that plays the image with
// the game's settings; never replaces a file. descriptor_path is set always.
bool emu_game_write_image_descriptor(const std::string& image_path, std::string& descriptor_path, std::string& error);
// The joystick type and CGA monitor: the game's when set, else the settings'.
void emu_game_apply_joystick_and_cga();

// The save report of the last close (or of the last session's recovery at a start).
const WriteBackReport& emu_game_last_save_report();
const std::string& emu_game_last_save_report_game();
// Gathers the reports of the folder disks that ended their sessions.
void emu_game_collect_save_report(const std::string& source);
void emu_game_notify_save_report(const std::string& game_name);
