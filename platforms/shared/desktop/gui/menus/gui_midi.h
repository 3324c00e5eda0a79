#pragma once
// The MIDI Out and Built-in Synths submenus of the Audio menu.

#include <string>
#include <vector>

enum class GuiDialogKind : int;

// The MIDI menu's device list and path fields.
struct GuiMidiMenuModule {
    // The host's MIDI output ports as last listed (empty until the MIDI output
    // module lists them).
    std::vector<std::string> devices;
    char mt32_path_edit[4096] = {};
    char soundfont_path_edit[4096] = {};
    // A new list of the host's ports was asked for and has not arrived yet.
    bool devices_refresh_pending = false;
};
GuiMidiMenuModule& gui_midi_menu_module();

// Asks for the host's MIDI output ports again; the MIDI Out thread lists them.
void gui_midi_request_devices();
// Takes the asked-for list once it is there (true then); the main thread
// never waits for the host's MIDI system.
bool gui_midi_refresh_devices();
// Asks the MIDI output module to choose the output again (force: at once).
void gui_midi_reselect(bool force);
// A device's place in gui_midi_menu_module().devices (names equal but for a " (n)" suffix), or -1.
int gui_midi_device_index(const std::string& name);
// "Built-in MT-32" / "Built-in General MIDI", with what is missing.
std::string gui_midi_builtin_label(int type);
// Why the built-in MT-32 cannot play ("" when it can): no synthesis, no ROM
// set found, or the set failed to open, with what the user can do.
std::string gui_mt32_unavailable_reason();
struct GuiMidiStatus {
    std::string text;
    int color;
};
// The MIDI Out submenu's last line: what plays the music, or what is missing.
GuiMidiStatus gui_midi_status();
// The game's music type (-1 auto, 0 General MIDI, 1 MT-32) in force or as its
// descriptor has it; without a game, Audio.MIDIDefault's.
int gui_game_music_type(bool game_default);
constexpr int kGuiMusicGameDefault = -2;
constexpr int kGuiMusicDevice = -3;
// A Game Music choice: kGuiMusicGameDefault, a type (-1 auto without a game,
// 0, 1) or kGuiMusicDevice with the device's name.
void gui_game_music_pick(int choice, const std::string& device);
// The MT-32 model in force (0 auto .. 3 CM-32L) and a pick of one.
int gui_mt32_model_value();
void gui_mt32_model_pick(int model, bool game_default);
// The MT-32 ROM folder and sound bank dialogs' results.
void gui_midi_dialog_result(GuiDialogKind kind, const std::string& path);

void gui_menu_midi_out();
void gui_menu_builtin_synths();
