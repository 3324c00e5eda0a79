#pragma once
// The 34 application hotkeys: matching key events to rows, held rows, and
// the rows' actions.

#include <cstdint>

#include "front/config.h"

union SDL_Event;

extern uint8_t hotkey_held[kHotkeyCount];
extern uint8_t gamepad_shortcut_held[kHotkeyCount];

uint16_t hotkey_normalize_modifiers(uint32_t sdl_mod);
// The row a key-down would fire, or -1. `capture_mode` and
// `keyboard_captured` are the input state at the time.
int hotkey_match(int scancode, uint32_t sdl_mod, bool repeat, bool debugger_layout, int capture_mode,
                 bool keyboard_captured);
// True when the event belongs to a hotkey (fired, or a held row's release).
bool hotkey_handle_event(const SDL_Event& event);
// Gamepad shortcuts of host gamepad 1: `control_down(code)` tells whether a
// control (button 0-25, axis 1000-1005 past 3000) is down.
void hotkey_check_gamepad_shortcuts(bool (*control_down)(int code));
// Runs the release of every held row and clears the marks.
void hotkey_release_held();
