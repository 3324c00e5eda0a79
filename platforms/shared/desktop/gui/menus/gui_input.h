#pragma once
// The Input menu, the host gamepads' submenus, the hotkey lists and the
// three capture popups that wait for a key, a key combination or a gamepad
// button. The pieces that decide (texts, current values, what a capture
// takes) are plain functions the tests call without a window.

#include <cstdint>
#include <string>

#include "front/game_pads.h"

// --- texts and current values ---

// The label of hotkey row `row` ("Game Focus"); empty outside 0..33.
const char* gui_hotkey_label(int row);
// A gamepad control code as the buttons show it ("A", "R2", "" for none).
std::string gui_gamepad_button_name(int code);
// The label of gamepad control row 0..23 ("D-Pad Up").
const char* gui_gamepad_control_label(int row);
// The pad mode (use: 0 keys, 1 joystick, 2 off) or mouse stick (0..3) in
// force: the open game's when it sets one, else the settings'.
int gui_gamepad_mode_value(int pad, bool use);
// The pad presses keys and moves the mouse (not the joystick, not off).
bool gui_gamepad_keys_mode(int pad);
// The row's control moves the mouse (its stick or D-pad is the mouse stick).
bool gui_gamepad_mouse_row(int pad, int row);
// A control's binding: the PC key (1..255) or mouse button (256..258), 0 none.
int gui_gamepad_key_binding(int pad, int row);
// The text on a key row's button ("Mouse", "space", "Left Click", "").
std::string gui_gamepad_binding_text(int pad, int row);
// The pad's binding setters: with a game open its layer takes the value and
// the game's settings are saved, else the user's settings do.
void gui_gamepad_set_use_mode(int pad, int value);
void gui_gamepad_set_mouse_stick(int pad, int value);
void gui_gamepad_set_key_binding(int pad, int row, int code);
void gui_gamepad_reset_bindings(int pad);
// The emulated joystick in force (0..3 as stored; the game's when it sets one).
int gui_input_joystick_value();
// Picks joystick `value`, or with `game_default` the game's own, and hands
// the result to the game port (outside 0..3: the Gravis GamePad).
void gui_input_joystick_pick(int value, bool game_default);
void gui_input_stop_pasting();
// The Device combo's choice: the gamepad of that SDL instance id in the pad's
// slot (0: "<None>", the slot's gamepad is closed).
void gui_gamepad_choose_device(int pad, uint32_t instance_id);

// --- what the capture popups take ---

// Hotkey capture over a keyboard state of `count` scancodes and the SDL
// modifier bits: true when the combination was stored into `row` (and
// removed from every other row that had it).
bool gui_hotkey_capture(int row, const bool* keys, int count, uint16_t mods);
// Gamepad button capture: the first button down 0..25, else a trigger past
// 3000 as 1000 + axis (a trigger wins over a button); -1 nothing.
int gui_gamepad_button_capture(const GamepadRaw& raw);
// The PC key a host key press gives through the key map's built-in layer;
// 0 nothing.
int gui_gamepad_key_capture(const bool* keys, int count);
// Restores the defaults of one group of hotkeys (debugger or general).
void gui_hotkeys_reset(bool debugger);

// Where the capture popups read the host's state (tests replace them).
extern const bool* (*gui_read_keyboard)(int* count);
extern uint16_t (*gui_read_modifiers)();
extern GamepadRaw (*gui_read_gamepad)(int slot);
extern bool (*gui_gamepad_present)(int slot);

// What the Input menu is waiting to capture.
struct GuiInputMenuModule {
    // What the popups bind.
    int32_t* gamepad_button_target = nullptr;
    int hotkey_target = 0;
    int gamepad_key_pad = 0;
    int gamepad_key_control = 0;
};
GuiInputMenuModule& gui_input_menu_module();

// --- drawing ---

void gui_menu_input();
void gui_menu_host_gamepad(int pad);
void gui_hotkey_list(bool debugger);
void gui_popup_gamepad_button();
void gui_popup_hotkey();
void gui_popup_gamepad_key();
