#pragma once
// The 34 application hotkeys: matching key events to rows, held rows, and
// the rows' actions.

#include <cstdint>

union SDL_Event;

constexpr uint32_t kHotkeyRepeat = 0x01;
constexpr uint32_t kHotkeyHeld = 0x02;
constexpr uint32_t kHotkeyInGameFocus = 0x04;
constexpr uint32_t kHotkeyGamepad = 0x08;
constexpr uint32_t kHotkeyDebugger = 0x10;

enum HotkeyRow {
    kHotkeyGameFocus = 0,
    kHotkeyMouseCapture = 1,
    kHotkeyFullscreen = 4,
    kHotkeyQuit = 7,
    kHotkeyPause = 11,
    kHotkeyRewind = 13,
};

extern uint8_t hotkey_held[34];
extern uint8_t gamepad_shortcut_held[34];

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
