#pragma once
// The open game's own gamepad settings: its descriptor's pad1 and pad2
// sections as a layer over the user's gamepad settings, and the defaults a
// reset of the game's settings goes back to. The front keeps them with the
// game's other settings; the host gamepads (app/gamepad.h) read them.

#include <cstdint>

#include "front/config.h"

struct PadSettings;

// What a host gamepad's controls read this frame: SDL axes 0-5 and buttons
// 0-25.
struct GamepadRaw {
    int16_t axes[6] = {};
    bool buttons[26] = {};
};

// A game's own gamepad use, mouse stick and 24 bindings (-1 where the game
// leaves the user's settings alone), from its descriptor's pad1 and pad2.
struct GamepadGameKeys {
    int32_t use = -1;
    int32_t mouse = -1;
    int32_t bindings[kGamepadControlCount];
    GamepadGameKeys() {
        for (int32_t& b : bindings) b = -1;
    }
};
// What the open game's settings layer holds now, and what a reset of the
// game's settings goes back to.
extern GamepadGameKeys gamepad_game_layer[2];
extern GamepadGameKeys gamepad_game_defaults[2];
// A descriptor's pad section as a game layer for gamepad `pad` (0 or 1).
GamepadGameKeys gamepad_game_keys_of(int pad, const PadSettings& settings);
// Takes an opening game's pad sections as its defaults and its layer.
void gamepad_set_game_defaults(const PadSettings pads[2]);
void gamepad_reset_game_layer();
