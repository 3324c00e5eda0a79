#pragma once
// Host gamepads: up to two, as the PC's game-port joystick (gamepad 1) or as
// keyboard and mouse, with the community mapping file loaded into SDL.

#include <cstdint>
#include <string>

#include "front/config.h"
#include "front/game_pads.h"

struct PadSettings;
struct SDL_Gamepad;

extern SDL_Gamepad* host_gamepads[2];

// The joystick handed to the machine: x, y, a spare axis (0) and throttle;
// buttons bits 0-3; hat bit 0 up, 1 down, 2 left, 3 right.
struct JoystickState {
    int16_t axes[4] = {};
    uint8_t buttons = 0;
    uint8_t hat = 0;
};

// Mapping lines for this platform out of a gamecontrollerdb.txt text;
// `added` and `updated` count SDL's answers; bad lines are logged with their
// number.
void gamepad_add_mappings(const std::string& text, const char* platform, int& added, int& updated);
void gamepad_load_database();
void gamepad_open_all();
// A joystick id SDL reports removed: its slot's notice, close, empty.
void gamepad_handle_removed(uint32_t joystick_id);
void gamepad_notify_connection(int slot, SDL_Gamepad* gamepad, bool connected);
void gamepad_close_all();

// Whether a control code (button 0-25, axis 1000-1005 past 3000) is down.
bool gamepad_control_down(const GamepadRaw& raw, int code);
// The joystick from gamepad 1's controls and the InputGamepad1 settings;
// `joystick_type` 3 (CH FlightStick Pro) puts the D-pad on the hat.
JoystickState gamepad_joystick_state(const GamepadRaw& raw, int joystick_type);
JoystickState input_read_gamepad();

// Host gamepads: the mapping database's counts; the keys they hold and their
// mouse motion are the machine's gamepad input (emu_key_map_module()).
struct GamepadModule {
    // What the last gamepad_load_database found: mappings added and updated,
    // both 0 when the file was not found.
    int database_added = 0;
    int database_updated = 0;
};
GamepadModule& gamepad_module();

// Per frame: both gamepads as keyboard and mouse.
void gamepad_update_keyboard_mouse();
// A gamepad's raw controls (zero when the slot is empty).
GamepadRaw gamepad_read_raw(int slot);
// Opens the device `instance_id` in the slot (0 closes it), releasing every
// control the pads held; the SDL joystick id of the slot's device, 0 none.
void gamepad_choose_device(int slot, uint32_t instance_id);
uint32_t gamepad_instance(int slot);

// The open game's own gamepad layer: front/game_pads.h.
// The user's settings for a pad with the game's layer over them while the
// game's settings are active.
ConfigGamepadKeys gamepad_effective_keys(int pad);
