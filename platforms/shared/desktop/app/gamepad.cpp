// Host gamepads.
#include "app/gamepad.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "front/config.h"
#include "devices/key_map.h"
#include "dos/game_descriptor.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "devices/host_input.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "base/host_files.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// The two open pads, by slot; nullptr marks an empty slot. The slots own their handles: whoever
// empties or replaces one closes the pad first.
SDL_Gamepad* host_gamepads[2] = {nullptr, nullptr};
GamepadModule& gamepad_module() {
    static GamepadModule state;
    return state;
}
ConfigGamepadKeys gamepad_effective_keys(int pad) {
    // Works on a copy, so the game's own settings never reach the saved configuration. In the game
    // layer a negative value means "not set" and leaves the user's choice standing, while 0 is a
    // real value and replaces it. The mask keeps the index within the two entries.
    ConfigGamepadKeys k = config_gamepad_keys[pad & 1];
    if (!emu_game_settings_active) return k;
    const GamepadGameKeys& g = gamepad_game_layer[pad & 1];
    if (g.use >= 0) k.Use = g.use;
    if (g.mouse >= 0) k.Mouse = g.mouse;
    for (int c = 0; c < kGamepadControlCount; ++c)
        if (g.bindings[c] >= 0) k.Bindings[c] = g.bindings[c];
    return k;
}

namespace {

constexpr const char* kSource = "platforms/shared/desktop/app/gamepad";

std::string Trim(const std::string& s) {
    // Carriage returns count as blanks, so a line from a file with CRLF endings comes out clean. A
    // line of blanks alone gives an empty string; past that test the second search always finds a
    // character.
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// Use mode: 0 keys, 1 joystick, 2 off.
int UseMode(int pad) { return config_gamepad_keys[pad].Use; }

}  // namespace

void gamepad_add_mappings(const std::string& text, const char* platform, int& added, int& updated) {
    added = updated = 0;
    const std::string platform_field = std::string("platform:") + platform;
    size_t at = 0;
    int number = 0;
    // A last line without a newline is still handled: at then becomes size + 1, which ends the
    // loop. Line numbers count blank and comment lines too, so the number in an error matches the
    // file.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() + 1 : end + 1;
        ++number;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        line = Trim(line);
        if (line.empty()) continue;
        // SDL 3 calls the platform "macOS", while mapping files may carry the older "Mac OS X".
        // The name is rewritten before the filter below, which would otherwise drop these lines on
        // a Mac. 17 is the length of the text replaced.
        size_t mac = line.find("platform:Mac OS X");
        if (mac != std::string::npos) line.replace(mac, 17, "platform:macOS");
        // A line for another platform is skipped; one that names no platform at all is passed on
        // to SDL.
        if (line.find("platform:") != std::string::npos && line.find(platform_field) == std::string::npos) continue;
#ifdef KORVANE_HAVE_SDL3
        // SDL answers 1 for a new mapping, 0 for one that replaced a known mapping and -1 for a
        // failure. A bad line is logged and the rest still load.
        int result = SDL_AddGamepadMapping(line.c_str());
        if (result == 1) {
            ++added;
        } else if (result == 0) {
            ++updated;
        } else {
            Log::Print("ERROR [%s:%d] Unable to load game controller mapping in line %d from gamecontrollerdb.txt",
                       kSource, __LINE__, number);
            Log::Print("SDL Error: %s (%s:%d) - %s", "SDL_AddGamepadMapping", kSource, __LINE__, SDL_GetError());
            SDL_ClearError();
        }
#endif
    }
}

void gamepad_load_database() {
    // Cleared first, so a database that cannot be found leaves both counts at 0 rather than at
    // those of an earlier load.
    gamepad_module().database_added = gamepad_module().database_updated = 0;
#ifdef KORVANE_HAVE_SDL3
    std::string folder;
    if (const char* base = SDL_GetBasePath()) folder = base;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    size_t cut = folder.find_last_of('/');
    // A program that sits in a "server" folder takes the database from the folder above:
    // /opt/x/server looks for /opt/x/gamecontrollerdb.txt. If that file does not open, the working
    // directory is tried.
    if (cut != std::string::npos && folder.substr(cut + 1) == "server") folder.resize(cut);
    std::string path = folder.empty() ? std::string("gamecontrollerdb.txt") : folder + "/gamecontrollerdb.txt";
    std::string text;
    FILE* f = open_file_utf8(path, "rb");
    if (!f) f = open_file_utf8("gamecontrollerdb.txt", "rb");
    if (!f) {
        Log::Print("ERROR [%s:%d] Game controller database not found (gamecontrollerdb.txt)!!", kSource, __LINE__);
        return;
    }
    // The file is read in blocks, and reading stops once the text has reached 16 MiB, so a wrong
    // or huge file cannot fill the memory.
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (16u << 20)) text.append(buffer, n);
    std::fclose(f);
    int added = 0, updated = 0;
    gamepad_add_mappings(text, SDL_GetPlatform(), added, updated);
    Log::Print("Added %d new game controller mappings from gamecontrollerdb.txt", added);
    Log::Print("Updated %d game controller mappings from gamecontrollerdb.txt", updated);
    gamepad_module().database_added = added;
    gamepad_module().database_updated = updated;
#endif
}

void gamepad_notify_connection(int slot, SDL_Gamepad* gamepad, bool connected) {
    const char* name = nullptr;
#ifdef KORVANE_HAVE_SDL3
    if (gamepad) name = SDL_GetGamepadName(gamepad);
#endif
    char message[256];
    // Slots count from 0 but are shown from 1, so slot 0 reads "Host Gamepad 1". A name too long
    // for the buffer is cut by snprintf.
    std::snprintf(message, sizeof message, "Host Gamepad %d: %s", slot + 1, name ? name : "Unknown");
    gui_notify(0, nullptr, connected ? "Gamepad connected" : "Gamepad disconnected", message, nullptr, 0);
}

void gamepad_open_all() {
#ifdef KORVANE_HAVE_SDL3
    // Pads that have gone are closed first, so their slots are free for the pads found below.
    for (SDL_Gamepad*& pad : host_gamepads) {
        if (pad && !SDL_GamepadConnected(pad)) {
            SDL_CloseGamepad(pad);
            pad = nullptr;
        }
    }
    if (host_gamepads[0] && host_gamepads[1]) return;
    int count = 0;
    SDL_JoystickID* ids = SDL_GetGamepads(&count);
    if (!ids) return;
    for (int i = 0; i < count; ++i) {
        if (host_gamepads[0] && host_gamepads[1]) break;
        // SDL lists the pads already open as well; without this test one pad could fill both
        // slots.
        bool held = false;
        for (SDL_Gamepad* pad : host_gamepads)
            if (pad && SDL_GetGamepadID(pad) == ids[i]) held = true;
        if (held) continue;
        SDL_Gamepad* pad = SDL_OpenGamepad(ids[i]);
        if (!pad) {
            Log::Print("Warning: Unable to open game controller %d!", i);
            Log::Print("SDL Error: SDL_OpenGamepad (%s:%d) - %s", kSource, __LINE__, SDL_GetError());
            SDL_ClearError();
            continue;
        }
        // The check at the top of the loop guarantees a free slot here, so if slot 0 is taken it
        // must be slot 1. A pad that fails to open uses up no slot.
        int slot = host_gamepads[0] ? 1 : 0;
        host_gamepads[slot] = pad;
        gamepad_notify_connection(slot, pad, true);
    }
    SDL_free(ids);
#endif
}

void gamepad_handle_removed(uint32_t joystick_id) {
#ifdef KORVANE_HAVE_SDL3
    for (int slot = 0; slot < 2; ++slot) {
        SDL_Gamepad*& pad = host_gamepads[slot];
        if (!pad || SDL_GetGamepadID(pad) != joystick_id) continue;
        // The message comes before the close because it asks SDL for the name through the handle,
        // which is no longer valid afterwards.
        gamepad_notify_connection(slot, pad, false);
        SDL_CloseGamepad(pad);
        pad = nullptr;
        // Keys this pad held are let go.
        for (int control = 0; control < kGamepadControlCount; ++control)
            emu_key_map_module().gamepad.BindControl(slot, control, 0);
    }
#else
    (void)joystick_id;
#endif
}

void gamepad_close_all() {
#ifdef KORVANE_HAVE_SDL3
    for (SDL_Gamepad*& pad : host_gamepads) {
        if (pad) SDL_CloseGamepad(pad);
        pad = nullptr;
    }
#endif
    emu_key_map_module().gamepad.ReleaseAll();
}

void gamepad_choose_device(int slot, uint32_t instance_id) {
    // Any slot above 0 means the second one, anything else the first, so the index is always in
    // range.
    slot = slot > 0 ? 1 : 0;
#ifdef KORVANE_HAVE_SDL3
    SDL_Gamepad* open_pad = host_gamepads[slot];
    // Instance 0 empties the slot; SDL gives no real device that id. Choosing the pad the slot
    // already holds keeps it open. Otherwise the old pad is closed before the new one is opened,
    // so a failed open leaves the slot empty.
    if (instance_id == 0) {
        if (open_pad) SDL_CloseGamepad(open_pad);
        host_gamepads[slot] = nullptr;
    } else if (!open_pad || SDL_GetJoystickID(SDL_GetGamepadJoystick(open_pad)) != instance_id) {
        if (open_pad) SDL_CloseGamepad(open_pad);
        host_gamepads[slot] = SDL_OpenGamepad((SDL_JoystickID)instance_id);
        if (!host_gamepads[slot]) {
            Log::Print("SDL_OpenGamepad failed for instance_id %d", (int)instance_id);
            Log::Print("SDL Error: SDL_OpenGamepad (%s:%d) - %s", "platforms/shared/desktop/app/gamepad", __LINE__,
                       SDL_GetError());
            SDL_ClearError();
        }
    }
#else
    (void)instance_id;
#endif
    emu_key_map_module().gamepad.ReleaseAll();
}

uint32_t gamepad_instance(int slot) {
#ifdef KORVANE_HAVE_SDL3
    SDL_Gamepad* pad = (slot == 0 || slot == 1) ? host_gamepads[slot] : nullptr;
    // 0 stands for an empty or unknown slot, the same value gamepad_choose_device takes to empty
    // one.
    return pad ? (uint32_t)SDL_GetJoystickID(SDL_GetGamepadJoystick(pad)) : 0;
#else
    (void)slot;
    return 0;
#endif
}

GamepadRaw gamepad_read_raw(int slot) {
    GamepadRaw raw;
#ifdef KORVANE_HAVE_SDL3
    SDL_Gamepad* pad = (slot == 0 || slot == 1) ? host_gamepads[slot] : nullptr;
    if (!pad) return raw;
    // The indexes are SDL's own axis and button numbers; the fixed numbers in the functions below
    // rely on that order.
    for (int a = 0; a < 6; ++a) raw.axes[a] = SDL_GetGamepadAxis(pad, (SDL_GamepadAxis)a);
    for (int b = 0; b < 26; ++b) raw.buttons[b] = SDL_GetGamepadButton(pad, (SDL_GamepadButton)b);
#else
    (void)slot;
#endif
    return raw;
}

bool gamepad_control_down(const GamepadRaw& raw, int code) {
    // Codes 0 to 25 are buttons, 1000 to 1005 are axes 0 to 5. An axis counts as down only on its
    // positive side: code 1004 is down when axis 4 passes 3000. Any other code, such as -1, is
    // never down.
    if (code >= 0 && code <= 25) return raw.buttons[code];
    if (code >= 1000 && code <= 1005) return raw.axes[code - 1000] > 3000;
    return false;
}

JoystickState gamepad_joystick_state(const GamepadRaw& raw, int joystick_type) {
    JoystickState j;
    const ConfigGamepad& c = config_gamepad;
    auto axis = [&](int index) -> int32_t { return (index >= 0 && index < 6) ? raw.axes[index] : 0; };
    int32_t x = axis(c.GamepadXAxis), y = axis(c.GamepadYAxis);
    // The complement is used rather than a minus sign so that both ends stay in the 16-bit range;
    // the centre moves by one, from 0 to -1.
    if (c.GamepadInvertX) x = ~x;  // -32768 becomes 32767
    if (c.GamepadInvertY) y = ~y;
    // The dead zone is a circle given in percent of full travel. At 10, d is 3276: a stick at
    // (2000, 2000) is inside and reads as centred, one at (3000, 2000) is outside and keeps its
    // values unscaled. The squares need 64 bits, since two full deflections add up to 2^31.
    int64_t d = (int64_t)c.GamepadDeadZone * 32767 / 100;
    if ((int64_t)x * x + (int64_t)y * y < d * d) x = y = 0;
    auto clamp16 = [](int32_t v) { return (int16_t)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); };
    const bool up = raw.buttons[11], down = raw.buttons[12], left = raw.buttons[13], right = raw.buttons[14];
    // Type 3 reports the D-pad as a hat and leaves the stick alone. For other types the D-pad
    // overrides the stick with full deflection, axis by axis; opposite directions held together
    // cancel out and the stick's value stays. This follows the dead zone, so a resting stick does
    // not wipe out the D-pad.
    if (joystick_type == 3) {
        j.hat = (uint8_t)((up ? 1 : 0) | (down ? 2 : 0) | (left ? 4 : 0) | (right ? 8 : 0));
    } else {
        if (left != right) x = right ? 32767 : -32768;
        if (up != down) y = down ? 32767 : -32768;
    }
    j.axes[0] = clamp16(x);
    j.axes[1] = clamp16(y);
    j.axes[2] = 0;
    j.axes[3] = clamp16(axis(c.GamepadThrottleAxis));
    const int32_t buttons[4] = {c.GamepadButton1, c.GamepadButton2, c.GamepadButton3, c.GamepadButton4};
    // Each configured control sets one bit: buttons 1 and 3 held give 5.
    for (int b = 0; b < 4; ++b)
        if (gamepad_control_down(raw, buttons[b])) j.buttons |= (uint8_t)(1 << b);
    return j;
}

JoystickState input_read_gamepad() {
    // Only the pad in slot 0 feeds the joystick, and only in joystick mode; otherwise a default
    // state is returned. Without a machine to ask, type 2 is assumed, which puts the D-pad on the
    // axes.
    if (!host_gamepads[0] || UseMode(0) != 1) return JoystickState();
    int type = emu_core && emu_core->HostInputView() ? emu_core->HostInputView()->joystick_kind : 2;
    return gamepad_joystick_state(gamepad_read_raw(0), type);
}

void gamepad_update_keyboard_mouse() {
    for (int pad = 0; pad < 2; ++pad) {
        const ConfigGamepadKeys k = gamepad_effective_keys(pad);
        bool active = !gui_menu_open() && !gui_modal_open() && emu_media_loading == 0 && emu_core &&
                      emu_core->powered && host_gamepads[pad] && (pad == 0 ? k.Use != 1 : k.Use != 2);
        // An inactive pad is read as a default state and still runs through the loop below, so
        // keys it held when a menu opened or the machine lost power are bound to 0 instead of
        // staying down.
        GamepadRaw raw = active ? gamepad_read_raw(pad) : GamepadRaw();
        // Buttons by control number. Controls 10 and 11 have -1 because they are analogue: they
        // read axes 4 and 5 and count as down above 3000.
        static const int kButtonOf[16] = {0, 1, 2, 3, 11, 12, 13, 14, 9, 10, -1, -1, 7, 8, 4, 6};
        for (int control = 0; control < kGamepadControlCount; ++control) {
            bool down = false;
            if (control < 16) {
                int b = kButtonOf[control];
                down = b >= 0 ? raw.buttons[b] : raw.axes[control == 10 ? 4 : 5] > 3000;
            } else {
                // Controls from 16 up come in pairs, one per stick axis: the even one is the
                // negative direction, the odd one the positive, each needing about half the
                // travel. Control 18 gives axis 1, which is SDL axis 0, and is down below -16384.
                int axis = (control - 16) / 2;  // 0 left y, 1 left x, 2 right y, 3 right x
                static const int kAxis[4] = {1, 0, 3, 2};
                int16_t v = raw.axes[kAxis[axis]];
                down = (control % 2 == 0) ? v < -16384 : v > 16384;
            }
            // The stick or D-pad that moves the mouse presses no keys.
            bool mouse_part = (k.Mouse == 1 && control >= 16 && control <= 19) ||
                              (k.Mouse == 2 && control >= 20 && control <= 23) ||
                              (k.Mouse == 3 && control >= 4 && control <= 7);
            int binding = k.Bindings[control];
            // Key 0 means no key. A binding outside 1 to 258 is treated the same, so an odd value
            // in the settings presses nothing.
            int key = (down && !mouse_part && binding >= 1 && binding <= 258) ? binding : 0;
            emu_key_map_module().gamepad.BindControl(pad, control, key);
        }
        // SDL's axes 0-3 are left X, left Y, right X, right Y; the D-pad's
        // buttons 11-14 are the pad's bits 4-7. A pad not in use moves nothing
        // and keeps no fraction.
        const int16_t axes[4] = {raw.axes[0], raw.axes[1], raw.axes[2], raw.axes[3]};
        const uint16_t dpad = uint16_t((raw.buttons[11] ? 0x10 : 0) | (raw.buttons[12] ? 0x20 : 0) |
                                       (raw.buttons[13] ? 0x40 : 0) | (raw.buttons[14] ? 0x80 : 0));
        emu_key_map_module().gamepad.ApplyAxisMouse(pad, dpad, axes, active ? k.Mouse : GamepadInput::kMouseOff,
                                                    k.MouseSpeed, k.DeadZone);
    }
    // Called once after the loop, when both pads have passed on their state.
    emu_key_map_module().gamepad.UpdateMouseButtons();
}
