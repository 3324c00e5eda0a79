#include "front/game_pads.h"

#include "dos/game_descriptor.h"

GamepadGameKeys gamepad_game_layer[2];
GamepadGameKeys gamepad_game_defaults[2];

// The descriptor's button order is the order of the gamepad controls.
static_assert(kPadButtonCount == kGamepadControlCount);

GamepadGameKeys gamepad_game_keys_of(int pad, const PadSettings& settings) {
    GamepadGameKeys d;
    // As the settings have it: gamepad 1 cannot be off, gamepad 2 cannot
    // be the joystick (it is off then).
    const int32_t use = settings.use;
    d.use = use < 0 || use > 2 ? -1 : (pad == 0 && use == 2 ? 0 : (pad == 1 && use == 1 ? 2 : use));
    d.mouse = settings.mouse >= 0 && settings.mouse <= 3 ? settings.mouse : -1;
    for (int c = 0; c < kGamepadControlCount; ++c) {
        const int32_t b = settings.buttons[c];
        d.bindings[c] = b >= 0 && b <= 258 ? b : -1;
    }
    return d;
}

void gamepad_set_game_defaults(const PadSettings pads[2]) {
    for (int pad = 0; pad < 2; ++pad) gamepad_game_defaults[pad] = gamepad_game_keys_of(pad, pads[pad]);
    gamepad_reset_game_layer();
}

void gamepad_reset_game_layer() {
    for (int pad = 0; pad < 2; ++pad) gamepad_game_layer[pad] = gamepad_game_defaults[pad];
}
