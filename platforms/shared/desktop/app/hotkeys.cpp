// Application hotkeys: key events and gamepad controls matched to rows.
#include "app/hotkeys.h"

#include "front/config.h"
#include "gui/gui.h"
#include "app/input.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// Maps key events and gamepad controls to hotkey rows and runs them through gui_hotkey_action. A
// key-down goes through the filters of hotkey_match in table order, and the first row left fires.
// Rows flagged kHotkeyHeld are marked in hotkey_held, so that the key-up or hotkey_release_held
// can send the matching false. Gamepad shortcuts are polled instead, and gamepad_shortcut_held
// turns their up or down state into single presses.
uint8_t hotkey_held[kHotkeyCount];
uint8_t gamepad_shortcut_held[kHotkeyCount];

// Either key of a pair sets both of its bits, so 0x0001 and 0x0002 both become 0x0003. Other bits
// are dropped, so Num Lock cannot spoil a match.
uint16_t hotkey_normalize_modifiers(uint32_t mod) {
    uint16_t folded = 0;
    if (mod & 0x0003) folded |= 0x0003;
    if (mod & 0x00C0) folded |= 0x00C0;
    if (mod & 0x0300) folded |= 0x0300;
    if (mod & 0x0C00) folded |= 0x0C00;
    return folded;
}

int hotkey_match(int scancode, uint32_t mod, bool repeat, bool debugger_layout, int capture_mode,
                 bool keyboard_captured) {
    const uint16_t event_mod = hotkey_normalize_modifiers(mod);
    for (int row = 0; row < kHotkeyCount; ++row) {
        const HotkeyBinding& b = hotkey_bindings[row];
        const uint32_t flags = kHotkeyTable[row].flags;
        // Scancode 0 marks a row without a key.
        if (b.scancode == 0 || b.scancode != scancode) continue;
        if (repeat && !(flags & kHotkeyRepeat)) continue;
        // Modifiers must match exactly: a row bound to a plain key does not fire while Ctrl is
        // down.
        if (hotkey_normalize_modifiers(b.mod) != event_mod) continue;
        if ((flags & kHotkeyDebugger) && !debugger_layout) continue;
        // While the keyboard belongs to the machine only a few rows act, so
        // the game gets every other combination as keys.
        bool machine_keyboard = capture_mode == 2 || (debugger_layout && keyboard_captured);
        if (machine_keyboard && !(flags & kHotkeyInGameFocus)) continue;
        return row;
    }
    return -1;
}

bool hotkey_handle_event(const SDL_Event& event) {
#ifdef KORVANE_HAVE_SDL3
    if (event.type == SDL_EVENT_KEY_DOWN) {
        int row = hotkey_match((int)event.key.scancode, event.key.mod, event.key.repeat, config_debug.Debug,
                               input_capture_mode, input_keyboard_captured());
        if (row < 0) return false;
        if (kHotkeyTable[row].flags & kHotkeyHeld) hotkey_held[row] = 1;
        gui_hotkey_action(row, true);
        return true;
    }
    if (event.type == SDL_EVENT_KEY_UP) {
        for (int row = 0; row < kHotkeyCount; ++row) {
            // Only the scancode is compared, because the modifiers may have been let go before the
            // key.
            if (!hotkey_held[row] || hotkey_bindings[row].scancode != (int)event.key.scancode) continue;
            hotkey_held[row] = 0;
            gui_hotkey_action(row, false);
            return true;
        }
    }
#else
    (void)event;
#endif
    return false;
}

void hotkey_check_gamepad_shortcuts(bool (*control_down)(int code)) {
    for (int row = 0; row < kHotkeyCount; ++row) {
        int code = gamepad_shortcuts[row];
        if (code == -1) continue;
        bool down = control_down(code);
        if (down && !gamepad_shortcut_held[row]) {
            gamepad_shortcut_held[row] = 1;
            gui_hotkey_action(row, true);
        } else if (!down && gamepad_shortcut_held[row]) {
            gamepad_shortcut_held[row] = 0;
            // The other rows act on the press alone; a rewind must also be told when to stop.
            if (row == kHotkeyRewind) gui_hotkey_action(row, false);
        }
    }
}

void hotkey_release_held() {
    for (int row = 0; row < kHotkeyCount; ++row) {
        if (!hotkey_held[row]) continue;
        hotkey_held[row] = 0;
        gui_hotkey_action(row, false);
    }
}
