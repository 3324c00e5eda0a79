#pragma once
// The Game menu and the game popups: opening, relaunching into another
// target, the game's files and the last save report.

#include <string>
#include <vector>

struct GameLaunchRequest;

// The Game menu's pending choices.
struct GuiGameMenuModule {
    // What the next game open request passes (then back to 0 and -1).
    int pending_boot_target = 0;
    int pending_program = -1;
    // The games one path holds ("Choose a Game"), the programs "Save Descriptor"
    // offers and the one chosen there.
    std::vector<GameLaunchRequest> game_candidates;
    std::vector<std::string> descriptor_programs;
    std::string descriptor_program;
};
GuiGameMenuModule& gui_game_menu_module();

// A command line's program file name ("GAME\SETUP.EXE /s" -> "SETUP.EXE").
std::string gui_program_file_name(const std::string& command_line);
// A recent game's label: the path after its last separator.
std::string gui_recent_game_label(const std::string& path);
// The file:// address the file manager is given for a folder.
std::string gui_folder_url(const std::string& path);
// Opens a folder in the file manager; a toast says when it cannot.
void gui_show_folder(const std::string& path);
// How the host opens an address (tests replace it).
extern bool (*gui_open_url)(const std::string& url);

// 0 the game's own program, 1 its 3dfx program (0 without a game).
int gui_game_program_choice();
// Opens a game in the background; the Error modal says why it cannot.
bool gui_open_game_request(const GameLaunchRequest& request);
// Boot To: restarts in place when the disk can stay, else opens the game again.
void gui_game_set_program(int target, int variant);
void gui_game_restart_in_place(int target);
// Whether the open game's C: would be built otherwise now: another program,
// UltraSound or Voodoo, or other CONFIG.SYS or AUTOEXEC.BAT texts for the
// pending machine.
struct GameSession;
bool gui_game_startup_differs(const GameSession& session, int program);
void gui_game_save_descriptor();
// Writes one key of the open game's own settings (value null: removes it).
enum { kGuiSettingUnchanged = 0, kGuiSettingSaved = 1, kGuiSettingFailed = -1 };
int gui_game_write_setting(const char* section, const char* key, const char* value);
// The DOS menu's choice of the game's DOS (-1 the game's own, 0 FreeDOS, 1 MS-DOS).
void gui_game_set_system(int system);
bool gui_game_forget_changes_enabled();
void gui_game_forget_changes();
// The Last Save Report's lines: the game, the mismatch line when a disk did
// not add up, the counts.
std::vector<std::string> gui_last_save_report_lines();
// The save dialog's result of a descriptor.
void gui_game_descriptor_result(const std::string& path);

void gui_menu_game();
void gui_menu_recent_games();
void gui_menu_game_boot_to(bool enabled);
void gui_menu_game_files(bool enabled);
void gui_menu_game_options();
void gui_popup_choose_game();
// Asks whether a descriptor may use files outside its folder, read only or
// changed too, and opens it again with the answer.
void gui_popup_outside_paths();
void gui_popup_save_descriptor();
void gui_popup_last_save_report();
void gui_draw_game_popups();
