// Host keyboard and mouse input, game focus and mouse capture.
#include "app/input.h"

#include <cmath>
#include <cstring>
#include <string>

#include "app/application.h"
#include "front/config.h"
#include "front/emu.h"
#include "app/gamepad.h"
#include "gui/gui.h"
#include "app/hotkeys.h"
#include "devices/keyboard_mapper.h"
#include "machine/korvane_core.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// Carries host keys, mouse and gamepads to the emulated machine and decides who owns the mouse.
// Events update input_held_keys and input_mouse_buttons; key, button and gamepad events also poll
// the gamepads at once, and input_frame_poll covers the frames without such an event.
// input_capture_update runs the capture state, and each change goes through
// input_capture_set_mode, which lets go of the buttons and held hotkeys. The held marks pair each
// key-down sent with one key-up.
uint8_t input_held_keys[512];
uint8_t input_mouse_buttons = 0;
int32_t input_capture_mode = kCaptureOff;
int32_t input_pending_capture_mode = kCaptureOff;
bool input_gamepads_polled = false;

namespace {

// Fractions of a mouse step left over from scaling, carried into the next motion event so that
// slow movement is not lost.
float remainder_x = 0.0f, remainder_y = 0.0f;
// The last automatic capture state. input_capture_update acts only when it changes, so a capture
// the user ends in full screen is not taken again on the next pass.
bool fullscreen_capture = false;

// SDL scancodes (USB usage numbers) 4-101 and 224-231 to PC key codes.
constexpr uint8_t kUsageToPc[] = {
    0,    0,    0,    0,    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26,  // 0-15
    0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x02, 0x03,  // 16-31
    0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x1C, 0x01, 0x0E, 0x0F, 0x39, 0x0C, 0x0D, 0x1A,  // 32-47
    0x1B, 0x2B, 0x2B, 0x27, 0x28, 0x29, 0x33, 0x34, 0x35, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,  // 48-63
    0x41, 0x42, 0x43, 0x44, 0x57, 0x58, 0xB7, 0x46, 0,    0xD2, 0xC7, 0xC9, 0xD3, 0xCF, 0xD1, 0xCD,  // 64-79
    0xCB, 0xD0, 0xC8, 0x45, 0xB5, 0x37, 0x4A, 0x4E, 0x9C, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47,  // 80-95
    0x48, 0x49, 0x52, 0x53, 0x56, 0xDD,                                                              // 96-101
};
constexpr uint8_t kModifierToPc[8] = {0x1D, 0x2A, 0x38, 0xDB, 0x9D, 0x36, 0xB8, 0xDC};  // 224-231

bool Loading() { return emu_media_loading != 0; }
bool Powered() { return emu_core && emu_core->powered; }
bool KeyMapperOpen() { return emu_key_map_module().mapper.open != 0; }
bool AnyGuiOverlay() { return gui_menu_open() || gui_modal_open() || gui_popup_count() > 0; }

void SendMouseButtons() {
    if (emu_core) emu_core->SetHostMouseButtons(input_mouse_buttons);
}

// SDL numbers the buttons left 1, middle 2, right 3; the mask sent on has left in bit 0, right in
// bit 1 and middle in bit 2. Other buttons give 0 and change nothing.
uint8_t ButtonBit(int sdl_button) {
    switch (sdl_button) {
        case 1: return 1;
        case 3: return 2;
        case 2: return 4;
        default: return 0;
    }
}

std::string HotkeyMessage(int row, const char* format) {
    const char* text = hotkey_bindings[row].name;
    if (!text[0]) return std::string();
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, text);
    return buffer;
}

}  // namespace

// Two ranges are mapped: scancode 4 gives 0x1E from the main table, and 224 gives 0x1D from the
// modifier table. Anything between or beyond them gives 0.
int input_pc_key_for_scancode(int scancode) {
    if (scancode >= 0 && scancode < (int)sizeof kUsageToPc) return kUsageToPc[scancode];
    if (scancode >= 224 && scancode <= 231) return kModifierToPc[scancode - 224];
    return 0;
}

float input_mouse_factor(int s) {
    if (s < 1) s = 1;
    if (s > 15) s = 15;
    // Four steps double the speed: 7 gives 1.0, 11 gives 2.0, 3 gives 0.5 and the top, 15, gives
    // 4.0.
    return std::pow(2.0f, (float)(s - 7) / 4.0f);
}

bool input_mouse_captured() { return input_capture_mode != kCaptureOff && emu_machine_wants_mouse(); }

bool input_keyboard_captured() {
    return config_debug.Debug && gui_screen_focused() && !gui_menu_open() && !gui_modal_open() && !Loading() &&
           Powered();
}

void input_handle_event(const SDL_Event& event, bool consumed) {
#ifdef KORVANE_HAVE_SDL3
    const uint32_t type = event.type;
    if (type == SDL_EVENT_KEY_UP) {
        int sc = (int)event.key.scancode;
        // Releases are taken before the menu check and without any focus test, so a key pressed in
        // the machine still comes up after a menu opens or the focus moves.
        if (sc >= 1 && sc <= 511 && input_held_keys[sc]) {
            input_held_keys[sc] = 0;
            emu_host_key_up(sc);
        }
    } else if (type == SDL_EVENT_KEY_DOWN) {
        int sc = (int)event.key.scancode;
        uint32_t screen = gui_screen_window_id();
        // A press reaches the machine only if the screen has the focus, nothing covers it and no
        // hotkey or widget consumed the event. A screen window id of 0 accepts events from every
        // window.
        if (gui_screen_focused() && !gui_menu_open() && !gui_modal_open() && !Loading() && Powered() &&
            (screen == 0 || screen == event.key.windowID) && !consumed && !event.key.repeat && sc >= 1 && sc <= 511 &&
            !input_held_keys[sc]) {
            input_held_keys[sc] = 1;
            emu_host_key_down(sc);
        }
    }
    // With a menu open new button presses are ignored, but a release still clears its bit, or the
    // machine would keep the button down.
    if (gui_menu_open()) {
        if (type == SDL_EVENT_MOUSE_BUTTON_UP) {
            input_mouse_buttons &= (uint8_t)~ButtonBit(event.button.button);
            input_poll_gamepads(true);
        }
        return;
    }
    if (type == SDL_EVENT_KEY_DOWN || type == SDL_EVENT_KEY_UP || type == SDL_EVENT_MOUSE_BUTTON_DOWN ||
        type == SDL_EVENT_MOUSE_BUTTON_UP || type == SDL_EVENT_GAMEPAD_AXIS_MOTION ||
        type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || type == SDL_EVENT_GAMEPAD_BUTTON_UP) {
        if (type == SDL_EVENT_MOUSE_BUTTON_DOWN) {
            bool take =
                input_mouse_captured() || (gui_screen_hovered() && (gui_screen_focused() || !config_debug.Debug));
            if (take && !KeyMapperOpen()) input_mouse_buttons |= ButtonBit(event.button.button);
        } else if (type == SDL_EVENT_MOUSE_BUTTON_UP) {
            input_mouse_buttons &= (uint8_t)~ButtonBit(event.button.button);
        }
        input_poll_gamepads(true);
        // Tells input_frame_poll that this frame's poll is already done.
        input_gamepads_polled = true;
        return;
    }
    if (type == SDL_EVENT_MOUSE_MOTION) {
        if (!(input_mouse_captured() || gui_screen_hovered()) || KeyMapperOpen()) return;
        float f = input_mouse_factor(config_input.MouseSensitivity);
        // At factor 0.5 a motion of 1 gives 0.5, so nothing is sent and 0.5 is kept; the next
        // motion of 1 gives 1.0 and moves one step. The casts cut toward zero, so leftovers keep
        // their sign.
        float vx = f * event.motion.xrel + remainder_x;
        float vy = f * event.motion.yrel + remainder_y;
        int wx = (int)vx, wy = (int)vy;
        remainder_x = vx - (float)wx;
        remainder_y = vy - (float)wy;
        if (wx || wy) emu_mouse_move(wx, wy);
    }
#else
    (void)event;
    (void)consumed;
#endif
}

void input_capture_update() {
    bool automatic = config_emulator.FullScreen && !config_debug.Debug && !Loading() && Powered();
    if (automatic != fullscreen_capture) {
        fullscreen_capture = automatic;
        if (!automatic)
            input_capture_set_mode(kCaptureOff);
        else if (input_capture_mode == kCaptureOff)
            input_capture_set_mode(kCaptureMouse);
    }
    // A capture asked for while a menu, modal or popup was open is applied once they are all
    // closed.
    if (input_pending_capture_mode != kCaptureOff && !AnyGuiOverlay())
        input_capture_set_mode(input_pending_capture_mode);
    if (input_capture_mode != kCaptureOff) {
        // Mouse capture also ends when the machine stops wanting the mouse; game focus stays on in
        // that case.
        bool drop = Loading() || !Powered() || KeyMapperOpen() || AnyGuiOverlay() ||
                    (input_capture_mode == kCaptureMouse && !emu_machine_wants_mouse()) || !application_has_focus();
        if (drop) input_capture_set_mode(kCaptureOff);
    }
#ifdef KORVANE_HAVE_SDL3
    if (application_window) {
        bool relative = input_capture_mode != kCaptureOff && emu_machine_wants_mouse();
        if (SDL_GetWindowRelativeMouseMode(application_window) != relative)
            SDL_SetWindowRelativeMouseMode(application_window, relative);
    }
#endif
}

void input_capture_set_mode(int mode) {
    // A new request replaces a waiting one, even when it changes nothing.
    input_pending_capture_mode = kCaptureOff;
    if (mode == 1 && !emu_machine_wants_mouse()) mode = 0;
    if (mode == input_capture_mode) return;
    if (mode != 0) {
        if (Loading() || !emu_core || !Powered() || KeyMapperOpen()) return;
        if (AnyGuiOverlay()) {
            input_pending_capture_mode = mode;
            return;
        }
    }
    int old = input_capture_mode;
    input_capture_mode = mode;
    // Buttons and held hotkeys are released on each change, because the new mode may treat the
    // rest of their events differently.
    input_release_mouse_buttons();
    hotkey_release_held();
    const char* title = nullptr;
    std::string message;
    int duration = 0;
    if (mode == 1) {
        title = old == 2 ? "Game Focus off" : "Mouse captured";
        message = HotkeyMessage(kHotkeyMouseCapture, "%s to release");
        duration = old == 2 ? 2 : 0;
    } else if (mode == 2) {
        title = "Game Focus on";
        message = HotkeyMessage(kHotkeyGameFocus, "%s to leave");
    } else {
        title = old == 2 ? "Game Focus off" : "Mouse released";
        duration = 2;
    }
    gui_notify(0, nullptr, title, message.empty() ? nullptr : message.c_str(), "game_focus", duration);
}

void input_release_keys() {
    for (int sc = 1; sc < 512; ++sc) {
        if (!input_held_keys[sc]) continue;
        // The mark is cleared first, so a later key-up event for this key sends nothing more.
        input_held_keys[sc] = 0;
        emu_host_key_up(sc);
    }
    emu_key_map_module().gamepad.ReleaseAll();
}

void input_release_mouse_buttons() {
    input_mouse_buttons = 0;
    remainder_x = remainder_y = 0.0f;
    if (emu_core) {
        emu_core->SetHostMouseButtons(0);
        emu_core->ClearMouseMotion();
    }
}

void input_release_all() {
    input_release_keys();
    input_release_mouse_buttons();
#ifdef KORVANE_HAVE_SDL3
    SDL_PumpEvents();
#endif
    // Brings the joystick up to date after the pump without firing shortcuts: a release must not
    // start new actions.
    input_poll_gamepads(false);
}

namespace {
// The shortcut callback takes only a control code, so the controls it tests are kept here and must
// be read before the check.
GamepadRaw shortcut_raw;
bool ShortcutDown(int code) { return gamepad_control_down(shortcut_raw, code); }
}  // namespace

void input_poll_gamepads(bool check_shortcuts) {
    JoystickState j = input_read_gamepad();
    if (emu_core) emu_core->SetGamepadJoystick(j.axes, j.buttons);
    SendMouseButtons();
    if (check_shortcuts) {
        shortcut_raw = gamepad_read_raw(0);
        hotkey_check_gamepad_shortcuts(ShortcutDown);
    }
}

void input_frame_poll() {
    if (!input_gamepads_polled && !gui_menu_open()) {
#ifdef KORVANE_HAVE_SDL3
        SDL_PumpEvents();
#endif
        input_poll_gamepads(true);
    }
    input_gamepads_polled = false;
    // Runs each frame, also when an event already polled or a menu is open.
    gamepad_update_keyboard_mouse();
}
