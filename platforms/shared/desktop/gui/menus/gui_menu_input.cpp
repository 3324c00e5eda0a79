// The Input menu: mouse capture and game focus, the keyboard (key mapper,
// key mapping, pasting), the mouse's sensitivity, the emulated joystick with
// an open game's own, and the two host gamepads with their device, use,
// key mapping, mouse stick, joystick and shortcut settings. The Emulator
// menu's hotkey lists and the three capture popups live here too.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "front/config.h"
#include "devices/key_map.h"
#include "devices/keyboard_mapper.h"
#include "dos/game_session.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "gui/gui.h"
#include "gui/menus/gui_input.h"
#include "gui/menus/gui_machine.h"
#include "gui/gui_app_hooks.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "front/typing_queue.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// Draws the Input menu and the hotkey lists, and applies what the user picks in them. Gamepad and
// joystick choices have two layers: with a game open, changes go to that game's layer and are
// saved with it, otherwise to the general configuration; a negative value in the game layer means
// that the general one applies. Key and button captures span frames: a row stores its target in
// the state returned here and opens a popup, and the popup polls the device each frame until it
// gets a usable input or is cancelled. The popup functions have to be called in the same ImGui
// window and ID scope that opened them.
GuiInputMenuModule& gui_input_menu_module() {
    static GuiInputMenuModule state;
    return state;
}

namespace {

// Indexed by the same row number as kHotkeyTable, hotkey_bindings and gamepad_shortcuts, so a
// label inserted or moved here without the others would name the wrong action.
const char* const kHotkeyLabels[kHotkeyCount] = {
    "Game Focus",
    "Capture Mouse",
    "Keyboard Mapper",
    "Key Mapping",
    "Fullscreen",
    "Show Main Menu",
    "Insert CD-ROM Image",
    "Quit",
    "Power On",
    "Power Off",
    "Reset",
    "Pause",
    "Fast Forward",
    "Rewind",
    "Turbo",
    "Save State",
    "Load State",
    "Save State Slot 1",
    "Save State Slot 2",
    "Save State Slot 3",
    "Save State Slot 4",
    "Save State Slot 5",
    "Screenshot",
    "Video Recording",
    "Mute All Audio",
    "Step Into",
    "Step Over",
    "Step Out",
    "Step Frame",
    "Continue",
    "Break",
    "Run to Cursor",
    "Toggle Breakpoint",
    "Go Back",
};

// One bindable control of a gamepad: the text shown in the menu, and the key under which the
// setting is looked up in a game's pad section.
struct PadControl {
    const char* label;
    const char* key;
};
// The row number is also the index into Bindings, in the configuration and in the game layers.
// Rows 4 to 7 (D-pad), 16 to 19 (left stick) and 20 to 23 (right stick) are addressed by number in
// gui_gamepad_mouse_row, so the order must hold.
const PadControl kControls[kGamepadControlCount] = {
    {"A", "a"},
    {"B", "b"},
    {"X", "x"},
    {"Y", "y"},
    {"D-Pad Up", "dpad_up"},
    {"D-Pad Down", "dpad_down"},
    {"D-Pad Left", "dpad_left"},
    {"D-Pad Right", "dpad_right"},
    {"L1", "l1"},
    {"R1", "r1"},
    {"L2", "l2"},
    {"R2", "r2"},
    {"L3", "l3"},
    {"R3", "r3"},
    {"Back", "back"},
    {"Start", "start"},
    {"Left Stick Up", "left_stick_up"},
    {"Left Stick Down", "left_stick_down"},
    {"Left Stick Left", "left_stick_left"},
    {"Left Stick Right", "left_stick_right"},
    {"Right Stick Up", "right_stick_up"},
    {"Right Stick Down", "right_stick_down"},
    {"Right Stick Left", "right_stick_left"},
    {"Right Stick Right", "right_stick_right"},
};

// SDL's gamepad buttons in SDL's order: 15 is SDL's first extra button, 16 to
// 19 the paddles, 21 to 25 SDL's second to sixth extra buttons.
const char* const kButtonNames[26] = {"A",    "B",    "X",     "Y",     "BACK",  "GUIDE", "START", "L3",   "R3",
                                      "L1",   "R1",   "UP",    "DOWN",  "LEFT",  "RIGHT", "MISC",  "PAD1", "PAD2",
                                      "PAD3", "PAD4", "TOUCH", "MISC2", "MISC3", "MISC4", "MISC5", "MISC6"};

// The index is the stored joystick value itself, 0 to 3.
const char* const kJoysticks[4] = {"None", "Joystick", "Gravis GamePad", "CH FlightStick Pro"};

// Marks the typing queue as filled by a paste. Owner 0 means that the queue is free, and another
// value that something else is typing.
constexpr int kPasteOwner = 1;

// emu_core is not looked at until the loading counter is 0, and not dereferenced when it is null.
bool Running() { return emu_media_loading.load() == 0 && emu_core && emu_core->powered; }

// ImGui draws no shortcut text for a null pointer, which is what an unbound hotkey with an empty
// name gets.
const char* Shortcut(int row) { return hotkey_bindings[row].name[0] ? hotkey_bindings[row].name : nullptr; }

int Clamp(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

// The open game's pad section ("pad1" or "pad2").
const char* PadSection(int pad) { return pad > 0 ? "pad2" : "pad1"; }

int PadOrigin(int pad, const char* key) { return gui_setting_origin(PadSection(pad), key); }

// Called after a change to the game layer; with no game open it does nothing.
void Persist() {
    if (gui_game_open()) gui_game_save_settings();
}

// A combo's width: the widest label, the frame padding and the arrow.
float ComboWidth(const std::string* labels, int count) {
    // Widths are rounded up to whole pixels. The frame height stands for the arrow button, which
    // ImGui draws as a square of that size.
    float widest = 0;
    for (int i = 0; i < count; ++i) widest = std::max(widest, std::ceil(ImGui::CalcTextSize(labels[i].c_str()).x));
    return widest + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight();
}

// SDL returns a pointer to its own live array indexed by scancode, which must not be freed.
// Without SDL the result is null with a count of 0, and both capture functions treat null as
// nothing pressed.
const bool* SdlKeyboard(int* count) {
#ifdef KORVANE_HAVE_SDL3
    return SDL_GetKeyboardState(count);
#else
    *count = 0;
    return nullptr;
#endif
}

uint16_t SdlModifiers() {
#ifdef KORVANE_HAVE_SDL3
    return (uint16_t)SDL_GetModState();
#else
    return 0;
#endif
}

}  // namespace

// The popups read the keyboard, the modifiers and the gamepads through these four pointers, so
// another source can be put in place without touching the popups. A replacement for the keyboard
// must set count and use SDL scancodes as indexes.
const bool* (*gui_read_keyboard)(int* count) = SdlKeyboard;
uint16_t (*gui_read_modifiers)() = SdlModifiers;
GamepadRaw (*gui_read_gamepad)(int slot) = gui_app_read_gamepad;
bool (*gui_gamepad_present)(int slot) = gui_app_gamepad_present;

// --- texts and values ---

const char* gui_hotkey_label(int row) { return row >= 0 && row < kHotkeyCount ? kHotkeyLabels[row] : ""; }

const char* gui_gamepad_control_label(int row) {
    return row >= 0 && row < kGamepadControlCount ? kControls[row].label : "";
}

std::string gui_gamepad_button_name(int code) {
    if (code == 1004) return "L2";
    if (code == 1005) return "R2";
    if (code >= 1000) return "??";
    if (code >= 0 && code < (int)(sizeof kButtonNames / sizeof kButtonNames[0])) return kButtonNames[code];
    return std::string();
}

// Value in force for a pad: the game layer's if a game is open and its value isn't negative,
// otherwise the configuration's. The mouse choice is held within 0 to 3, but the use value is
// passed on as it is, so callers have to cope with unexpected ones.
int gui_gamepad_mode_value(int pad, bool use) {
    pad = pad > 0 ? 1 : 0;
    int game = -1;
    if (gui_game_open()) game = use ? gamepad_game_layer[pad].use : gamepad_game_layer[pad].mouse;
    int v = game >= 0 ? game : (use ? config_gamepad_keys[pad].Use : config_gamepad_keys[pad].Mouse);
    return use ? v : Clamp(v, 0, 3);
}

// The value that switches key mapping off differs by pad: 1 (Joystick) for the first, 2 (Off) for
// the second. Any other value counts as keyboard and mouse.
bool gui_gamepad_keys_mode(int pad) {
    int v = gui_gamepad_mode_value(pad, true);
    return pad > 0 ? v != 2 : v != 1;
}

// True when a row belongs to the stick or D-pad that moves the mouse, so that its key binding has
// no say. With stick 1, rows 16 to 19 match; with 2, rows 20 to 23; with 3, rows 4 to 7. It
// doesn't look at the pad's use mode.
bool gui_gamepad_mouse_row(int pad, int row) {
    int stick = std::max(0, gui_gamepad_mode_value(pad, false));
    return (stick >= 3 && row >= 4 && row <= 7) || (stick == 1 && row >= 16 && row <= 19) ||
           (stick == 2 && row >= 20 && row <= 23);
}

int gui_gamepad_key_binding(int pad, int row) {
    pad = pad > 0 ? 1 : 0;
    row = Clamp(row, 0, kGamepadControlCount - 1);
    // A game binding of 0 is a valid choice, "no key", and hides the configured key. A negative
    // one lets the configured key through.
    if (gui_game_open() && gamepad_game_layer[pad].bindings[row] >= 0) return gamepad_game_layer[pad].bindings[row];
    return config_gamepad_keys[pad].Bindings[row];
}

// Codes 1 to 255 are PC keys and 256 to 258 the mouse buttons. An empty string stands for no
// binding or for a code that KeyMap doesn't know as a PC key.
std::string gui_gamepad_binding_text(int pad, int row) {
    if (gui_gamepad_mouse_row(pad, row)) return "Mouse";
    int code = gui_gamepad_key_binding(pad, row);
    if (code == 256) return "Left Click";
    if (code == 257) return "Right Click";
    if (code == 258) return "Middle Click";
    if (code >= 1 && code <= 255 && KeyMap::IsPcKey(code)) return KeyMap::PcKeyName(code);
    return std::string();
}

// With a game open a negative value is stored as well, which removes the override and brings the
// configured value back. Without a game there is no layer below, so a negative value is ignored.
void gui_gamepad_set_use_mode(int pad, int value) {
    pad = pad > 0 ? 1 : 0;
    if (gui_game_open()) {
        gamepad_game_layer[pad].use = value;
        Persist();
    } else if (value >= 0) {
        config_gamepad_keys[pad].Use = value;
    }
    // Done after the change so that a key or button held under the old setting doesn't stay down
    // once the pad is read differently.
    emu_key_map_module().gamepad.ReleaseAll();
}

void gui_gamepad_set_mouse_stick(int pad, int value) {
    pad = pad > 0 ? 1 : 0;
    if (gui_game_open()) {
        gamepad_game_layer[pad].mouse = value;
        Persist();
    } else if (value >= 0) {
        config_gamepad_keys[pad].Mouse = value;
    }
    emu_key_map_module().gamepad.ReleaseAll();
}

// The row is checked, not clamped, so a bad one changes nothing. Code 0 clears the binding; in a
// game that leaves the control without a key instead of falling back to the configured one.
void gui_gamepad_set_key_binding(int pad, int row, int code) {
    pad = pad > 0 ? 1 : 0;
    if (row < 0 || row >= kGamepadControlCount) return;
    if (gui_game_open()) {
        gamepad_game_layer[pad].bindings[row] = code;
        Persist();
    } else {
        config_gamepad_keys[pad].Bindings[row] = code;
    }
    emu_key_map_module().gamepad.ReleaseAll();
}

void gui_gamepad_reset_bindings(int pad) {
    pad = pad > 0 ? 1 : 0;
    if (gui_game_open()) {
        // Copies the whole layer, so in a game the use and mouse choices return to the game's
        // defaults along with the bindings. Without a game just the bindings are reset.
        gamepad_game_layer[pad] = gamepad_game_defaults[pad];
        Persist();
    } else {
        // The defaults are what the settings file gives a missing key.
        ConfigGamepadKeys defaults;
        // Fills a temporary record through the settings code instead of keeping a second table
        // here, so the reset and a missing key in the settings file can't drift apart. The rest of
        // the temporary record is not used.
        for (int c = 0; c < kGamepadControlCount; ++c)
            config_visit_pad_key(ConfigVisitMode::Defaults, "", c, defaults.Bindings[c]);
        std::copy(std::begin(defaults.Bindings), std::end(defaults.Bindings), config_gamepad_keys[pad].Bindings);
    }
    emu_key_map_module().gamepad.ReleaseAll();
}

// A negative value in the game module means that the game makes no choice, so the configured
// joystick applies.
int gui_input_joystick_value() {
    if (gui_game_open() && emu_game_module().joystick >= 0) return emu_game_module().joystick;
    return config_input.Joystick;
}

namespace {

// -1 when no session exists, which gui_input_joystick_value then reads as "use the configured
// joystick".
int GameDefaultJoystick() {
    if (const GameSession* s = emu_game_session()) return s->game.fields.joystick;
    return -1;
}

void ApplyJoystick() {
    if (!emu_core) return;
    int v = gui_input_joystick_value();
    // A value outside 0 to 3 is replaced by 2, the Gravis GamePad of kJoysticks, so the core is
    // handed a kind from that range.
    emu_core->SetJoystickKind(v < 0 || v > 3 ? 2 : v);
}

}  // namespace

// With game_default set, value is ignored and the open game's own joystick is restored. The stored
// choice must change before ApplyJoystick, which works out the value in force again and gives it
// to the core at once.
void gui_input_joystick_pick(int value, bool game_default) {
    if (game_default) {
        emu_game_module().joystick = GameDefaultJoystick();
        Persist();
    } else if (gui_game_open()) {
        emu_game_module().joystick = value;
        Persist();
    } else {
        config_input.Joystick = value;
    }
    ApplyJoystick();
}

void gui_input_stop_pasting() {
    // The queue is shared, so typing started by another owner is left to run and no message
    // appears.
    if (typing_queue_module().queue.owner != kPasteOwner) return;
    typing_queue_cancel();
    gui_notify(kNotifyInfo, "\xee\x85\x8f", "Pasting stopped", nullptr, "paste", kExpiryDefault);
}

// --- captures ---

bool gui_hotkey_capture(int row, const bool* keys, int count, uint16_t mods) {
    // Tries to bind what is held right now and returns false if it isn't a complete combination
    // yet, so the popup can simply call it again next frame. On success the row has its new
    // binding and any other row with the same key and modifiers is cleared.
    if (row < 0 || row >= kHotkeyCount || !keys) return false;
    int found = -1;
    for (int sc = 0; sc < count; ++sc) {
        if (!keys[sc]) continue;
        if (sc == 0) return false;
        // By SDL's scancodes these are Caps Lock, Scroll Lock, Num Lock, the language keys and the
        // left and right modifiers. They are passed over because they can't be the main key;
        // holding Ctrl alone therefore finds nothing and the wait goes on.
        if (sc == 57 || sc == 71 || sc == 83 || (sc >= 144 && sc <= 152) || (sc >= 224 && sc <= 231)) continue;
        // The scan runs upwards, so with two ordinary keys down the lower scancode wins.
        found = sc;
        break;
    }
    if (found < 0) return false;
    bool debugger = (kHotkeyTable[row].flags & kHotkeyDebugger) != 0;
    // In SDL's bits 0x0FC0 covers Ctrl, Alt and the GUI keys. A hotkey outside the debugger needs
    // one of them, so plain F5 or Shift+F5 is turned down; a debugger hotkey may be a single key.
    if (!debugger && !(mods & 0x0FC0)) return false;
    HotkeyBinding& b = hotkey_bindings[row];
    b.scancode = found;
    // The mask adds the two Shift bits and drops lock states such as Num Lock, which would
    // otherwise become part of the hotkey. Left Ctrl with F5 while Num Lock is on, 0x1040, is
    // stored as 0x0040.
    b.mod = (uint16_t)(mods & 0x0FC3);
    hotkey_combination_name(b);
    for (int i = 0; i < kHotkeyCount; ++i) {
        if (i == row) continue;
        HotkeyBinding& o = hotkey_bindings[i];
        // Unbound rows have scancode 0 and are skipped. Clearing the duplicate, name included,
        // leaves the combination with the row that was set last.
        if (o.scancode != 0 && o.scancode == b.scancode && o.mod == b.mod) {
            o.scancode = 0;
            o.mod = 0;
            hotkey_combination_name(o);
        }
    }
    return true;
}

// Returns the lowest pressed button, 1004 or 1005 for a trigger, or -1 for nothing. Triggers are
// looked at last but win: with button 0 down and axis 4 at 5000 the result is 1004.
int gui_gamepad_button_capture(const GamepadRaw& raw) {
    int code = -1;
    for (int b = 0; b < 26; ++b)
        if (raw.buttons[b]) {
            code = b;
            break;
        }
    // Values up to 3000 don't count, so a trigger that rests slightly off zero isn't taken for a
    // press.
    for (int axis = 4; axis <= 5; ++axis)
        if (raw.axes[axis] > 3000) return 1000 + axis;
    return code;
}

// Turns a held host key into a PC key code by way of the first layer of the current key map, so
// the answer follows that map. Host keys without a binding are skipped, and for one bound to
// several PC keys the first is taken. 0 means nothing usable.
int gui_gamepad_key_capture(const bool* keys, int count) {
    if (!keys) return 0;
    for (int sc = 1; sc < count && sc < KeyMap::kHostKeyCount; ++sc) {
        if (!keys[sc]) continue;
        const KeyMap::Binding& b = emu_key_map_module().map.layers[0][sc];
        if (b.count > 0) return b.keys[0];
    }
    return 0;
}

void gui_hotkeys_reset(bool debugger) {
    for (int i = 0; i < kHotkeyCount; ++i) {
        const HotkeyDef& def = kHotkeyTable[i];
        // Bit 0x10 of the flags splits the rows into two lists. gui_hotkey_list makes the same
        // test, so "Reset to Defaults" changes the rows of the list it stands under and no others.
        if (((def.flags & 0x10) != 0) != debugger) continue;
        hotkey_bindings[i].scancode = def.scancode;
        hotkey_bindings[i].mod = def.mod;
        hotkey_combination_name(hotkey_bindings[i]);
    }
}

// --- drawing ---

namespace {

// The "Use As" and "Move Mouse With" combos.
void ModeCombo(int pad, bool use) {
    struct Option {
        const char* label;
        int value;
    };
    static const Option kUse0[] = {{"Keyboard and Mouse", 0}, {"Joystick", 1}};
    static const Option kUse1[] = {{"Keyboard and Mouse", 0}, {"Off", 2}};
    static const Option kMouse[] = {{"Off", 0}, {"Left Stick", 1}, {"Right Stick", 2}, {"D-Pad", 3}};
    const Option* options = use ? (pad == 0 ? kUse0 : kUse1) : kMouse;
    const int count = use ? 2 : 4;
    // Must give a label for any stored value, also one that isn't among the options: for the first
    // pad everything except 1 reads "Keyboard and Mouse", and mouse values are clamped to 0 to 3.
    auto label_of = [&](int v) -> const char* {
        if (use)
            return pad == 0 ? (v == 1 ? "Joystick" : "Keyboard and Mouse") : (v == 2 ? "Off" : "Keyboard and Mouse");
        return kMouse[Clamp(v, 0, 3)].label;
    };
    const char* key = use ? "use" : "mouse";
    const int origin = PadOrigin(pad, key);
    const int current = gui_gamepad_mode_value(pad, use);
    const bool game = gui_game_open();
    int game_default = game ? (use ? gamepad_game_defaults[pad].use : gamepad_game_defaults[pad].mouse) : -1;
    // Room for the game default and the four mouse options, the larger of the two cases.
    std::string labels[5];
    int n = 0;
    std::string default_text;
    if (game) {
        // When the game sets no default, the text in brackets shows the configured value, since
        // that is what would apply.
        int shown =
            game_default >= 0 ? game_default : (use ? config_gamepad_keys[pad].Use : config_gamepad_keys[pad].Mouse);
        char text[96];
        std::snprintf(text, sizeof text, "Game Default (%s)", label_of(shown));
        default_text = text;
        labels[n++] = default_text;
    }
    for (int i = 0; i < count; ++i) labels[n++] = options[i].label;
    char id[32];
    std::snprintf(id, sizeof id, "##gamepad_%s%d", key, pad + 1);
    ImGui::SetNextItemWidth(ComboWidth(labels, n));
    bool pushed = gui_override_color_push(origin);
    bool open = ImGui::BeginCombo(id, label_of(current));
    // Popped right after the combo's box is drawn, so the colour doesn't reach the list, and
    // popped just when the push really happened, as ImGui's style stack has to balance.
    if (pushed) ImGui::PopStyleColor();
    if (open) {
        if (game) {
            // Origin 2 is the one case in which this row isn't marked. Picking it stores the
            // game's default, which may be -1 and then lets the configuration through.
            if (ImGui::Selectable(default_text.c_str(), origin != 2)) {
                if (use)
                    gui_gamepad_set_use_mode(pad, game_default);
                else
                    gui_gamepad_set_mouse_stick(pad, game_default);
            }
            ImGui::Separator();
        }
        for (int i = 0; i < count; ++i) {
            // Compares labels, not values, so a stored value outside the options still marks the
            // row whose name is shown in the box: a 1 on the second pad marks "Keyboard and
            // Mouse".
            bool selected = std::string(label_of(current)) == options[i].label;
            if (ImGui::Selectable(options[i].label, selected)) {
                if (use)
                    gui_gamepad_set_use_mode(pad, options[i].value);
                else
                    gui_gamepad_set_mouse_stick(pad, options[i].value);
            }
        }
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        if (use) {
            ImGui::TextUnformatted("Keyboard and Mouse: buttons press PC keys or click.");
            ImGui::TextUnformatted("A stick or the D-pad moves the mouse.");
            if (pad == 0) ImGui::TextUnformatted("Joystick: the game port joystick.");
        } else {
            ImGui::TextUnformatted("The stick or D-pad that moves the PC's mouse.");
            ImGui::TextUnformatted("It sends no keys.");
        }
        gui_override_marker(origin);
        ImGui::EndTooltip();
    }
}

}  // namespace

void gui_gamepad_choose_device(int pad, uint32_t instance_id) { gui_app_choose_gamepad(pad, instance_id); }

namespace {

// Lists the connected gamepads afresh in each frame, so pads plugged in or removed show up by
// themselves. Entry 0 is "<None>", and up to 32 pads follow.
void DeviceCombo(int pad) {
#ifdef KORVANE_HAVE_SDL3
    std::string labels[33];
    SDL_JoystickID ids[33] = {};
    int n = 0;
    labels[n++] = "<None>";
    int count = 0;
    SDL_JoystickID* pads = SDL_GetGamepads(&count);
    for (int i = 0; pads && i < count && n < 33; ++i) {
        const char* name = SDL_GetGamepadNameForID(pads[i]);
        char guid[64];
        SDL_GUIDToString(SDL_GetJoystickGUIDForID(pads[i]), guid, sizeof guid);
        size_t len = std::strlen(guid);
        // The last eight characters of the GUID text are enough of a tag to help tell pads with
        // equal names apart.
        const char* tail = len > 8 ? guid + len - 8 : guid;
        char text[256];
        std::snprintf(text, sizeof text, "%s (ID: %s)", name ? name : "Unknown", tail);
        ids[n] = pads[i];
        labels[n++] = text;
    }
    // The array from SDL_GetGamepads belongs to the caller. SDL_free accepts null, so the failed
    // case needs no test.
    SDL_free(pads);
    int current = 0;
    // SDL uses 0 as an invalid instance, so 0 here means no open pad and current stays on
    // "<None>".
    const SDL_JoystickID open_id = gui_app_gamepad_instance(pad);
    for (int i = 1; i < n; ++i)
        if (open_id != 0 && ids[i] == open_id) current = i;
    char id[32];
    std::snprintf(id, sizeof id, "##device_player%d", pad + 1);
    ImGui::SetNextItemWidth(ComboWidth(labels, n));
    if (!ImGui::BeginCombo(id, labels[current].c_str())) return;
    for (int i = 0; i < n; ++i) {
        // Two pads of the same model can have identical labels; the index keeps their ImGui IDs
        // apart.
        ImGui::PushID(i);
        // Picking the entry already in use does nothing, so the device isn't chosen again.
        if (ImGui::Selectable(labels[i].c_str(), i == current) && i != current)
            gui_gamepad_choose_device(pad, i == 0 ? 0 : (uint32_t)ids[i]);
        ImGui::PopID();
    }
    ImGui::EndCombo();
#else
    (void)pad;
#endif
}

void KeyRow(int pad, int row, float x) {
    const bool mouse = gui_gamepad_mouse_row(pad, row);
    // A control that moves the mouse is greyed together with its X button, as its binding isn't
    // used in the meantime.
    ImGui::BeginDisabled(mouse);
    ImGui::Text("%s:", kControls[row].label);
    ImGui::SameLine(x);
    std::string text = gui_gamepad_binding_text(pad, row);
    char id[96];
    std::snprintf(id, sizeof id, "%s##gamepad_key%d_%d", text.c_str(), pad, row);
    int origin = PadOrigin(pad, kControls[row].key);
    bool pushed = gui_override_color_push(origin);
    if (ImGui::Button(id, ImVec2(120, 0))) {
        // The target is kept in the module's state because the popup lives on over later frames,
        // in which this button is no longer pressed.
        gui_input_menu_module().gamepad_key_pad = pad;
        gui_input_menu_module().gamepad_key_control = row;
        ImGui::OpenPopup("Gamepad Key Configuration");
    }
    if (pushed) ImGui::PopStyleColor();
    // Asks about the key button, so it has to come before the X button is drawn.
    if (!mouse && origin != 0 && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        gui_override_marker(origin);
        ImGui::EndTooltip();
    }
    ImGui::SameLine();
    std::snprintf(id, sizeof id, "X##gamepad_key_clear%d_%d", pad, row);
    if (ImGui::Button(id)) gui_gamepad_set_key_binding(pad, row, 0);
    ImGui::EndDisabled();
}

// One row that binds a gamepad button to a setting. The pointer is kept as the capture target
// beyond this frame, so it must refer to storage that stays in place, as the configuration fields
// and the shortcut table passed here do.
void ButtonRow(const char* label, int32_t* setting) {
    ImGui::TextUnformatted(label);
    ImGui::SameLine(140);
    char id[96];
    // The address of the setting makes the ImGui IDs unique, since several rows can show the same
    // button name or none at all.
    std::snprintf(id, sizeof id, "%s##%p%d", gui_gamepad_button_name(*setting).c_str(), (void*)setting, 0);
    if (ImGui::Button(id, ImVec2(70, 0))) {
        gui_input_menu_module().gamepad_button_target = setting;
        ImGui::OpenPopup("Gamepad Configuration");
    }
    ImGui::SameLine();
    std::snprintf(id, sizeof id, "X##rg%p%d", (void*)setting, 0);
    // -1 means unbound. It shows as an empty name, and button 0 remains a real choice.
    if (ImGui::Button(id)) *setting = -1;
}

// A submenu whose title alone is tinted by its setting's origin. As with ImGui::BeginMenu, the
// caller has to call EndMenu if it returns true, and must not otherwise.
bool OriginMenu(const char* label, int origin, bool enabled = true) {
    bool pushed = gui_override_color_push(origin);
    bool open = ImGui::BeginMenu(label, enabled);
    if (pushed) ImGui::PopStyleColor();
    return open;
}

// Capture popups: centred when they appear, sized to their contents, and
// the machine takes no input while one is open.
bool BeginCapture(const char* title) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return false;
    // Set again in each frame the popup is drawn. CloseCapture clears it, so the keys pressed for
    // a capture don't reach the machine in between.
    gui_module().capture_popup_open = true;
    return true;
}

// Has to be called between BeginCapture and EndPopup, because ImGui closes the popup that is
// current at that point. The caller still draws the rest and ends the popup as usual.
void CloseCapture() {
    ImGui::CloseCurrentPopup();
    gui_module().capture_popup_open = false;
}

}  // namespace

void gui_menu_host_gamepad(int pad) {
    pad = pad > 0 ? 1 : 0;
    char title[32];
    std::snprintf(title, sizeof title, "Host Gamepad %d", pad + 1);
    if (!ImGui::BeginMenu(title)) return;
    ImGui::TextDisabled("%s", gui_gamepad_present(pad) ? "Gamepad detected" : "No gamepad detected");
    ImGui::Separator();
    if (ImGui::BeginMenu("Device")) {
        DeviceCombo(pad);
        ImGui::EndMenu();
    }
    if (OriginMenu("Use As", PadOrigin(pad, "use"))) {
        ModeCombo(pad, true);
        ImGui::EndMenu();
    }
    // Decides which half of the menu can be used: key mapping and mouse while the pad plays
    // keyboard and mouse, stick and game port buttons while it doesn't.
    const bool keys = gui_gamepad_keys_mode(pad);
    ImGui::Separator();
    int key_origin = 0;
    // The highest origin among the controls tints the submenu's title, so a single overridden key
    // can be noticed without opening it.
    for (const PadControl& c : kControls) key_origin = std::max(key_origin, PadOrigin(pad, c.key));
    if (OriginMenu("Key Mapping", key_origin, keys)) {
        float x = 0;
        // Finds the column where the buttons start, from the widest label plus the colon and
        // spacing, so that the rows line up in any font.
        for (const PadControl& c : kControls) x = std::max(x, std::ceil(ImGui::CalcTextSize(c.label).x));
        x += std::ceil(ImGui::CalcTextSize(": ").x) + ImGui::GetStyle().ItemSpacing.x;
        for (int row = 0; row < kGamepadControlCount; ++row) {
            // Lines between the groups of kControls: face buttons, D-pad, shoulder and stick
            // buttons, Back and Start, left stick, right stick.
            if (row == 4 || row == 8 || row == 14 || row == 16 || row == 20) ImGui::Separator();
            KeyRow(pad, row, x);
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Reset to Defaults")) gui_gamepad_reset_bindings(pad);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("During a game, restores the game's defaults.");
        // Called in the menu whose rows open the popup. ImGui looks popups up by an ID that
        // depends on the current window, so from another menu it wouldn't be found.
        gui_popup_gamepad_key();
        ImGui::EndMenu();
    }
    const int mouse_origin = PadOrigin(pad, "mouse");
    if (OriginMenu("Mouse", mouse_origin, keys)) {
        if (OriginMenu("Move Mouse With", mouse_origin)) {
            ModeCombo(pad, false);
            ImGui::EndMenu();
        }
        // Speed and dead zone have no game layer here: the sliders write straight to the
        // configuration, even during a game.
        ConfigGamepadKeys& k = config_gamepad_keys[pad];
        ImGui::PushItemWidth(200);
        ImGui::SliderInt("##gamepad_mouse_speed", &k.MouseSpeed, 1, 15, "Speed = %d", ImGuiSliderFlags_AlwaysClamp);
        ImGui::SliderInt("##gamepad_mouse_dead_zone", &k.DeadZone, 0, 50, "Dead Zone = %d%%",
                         ImGuiSliderFlags_AlwaysClamp);
        ImGui::PopItemWidth();
        ImGui::EndMenu();
    }
    // The game port settings and the shortcuts exist for the first pad alone.
    if (pad == 0) {
        ImGui::Separator();
        if (ImGui::BeginMenu("Stick", !keys)) {
            ImGui::MenuItem("Invert X Axis", nullptr, &config_gamepad.GamepadInvertX);
            ImGui::MenuItem("Invert Y Axis", nullptr, &config_gamepad.GamepadInvertY);
            ImGui::SetNextItemWidth(200);
            ImGui::SliderInt("##dead_zone", &config_gamepad.GamepadDeadZone, 0, 50, "Dead Zone = %d%%",
                             ImGuiSliderFlags_AlwaysClamp);
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Button Configuration", !keys)) {
            ImGui::TextDisabled("Game Port Buttons");
            ImGui::Separator();
            ButtonRow("Button 1:", &config_gamepad.GamepadButton1);
            ButtonRow("Button 2:", &config_gamepad.GamepadButton2);
            ButtonRow("Button 3:", &config_gamepad.GamepadButton3);
            ButtonRow("Button 4:", &config_gamepad.GamepadButton4);
            gui_popup_gamepad_button();
            ImGui::EndMenu();
        }
        ImGui::Separator();
        if (ImGui::BeginMenu("Shortcut Configuration")) {
            ImGui::TextDisabled("Gamepad Shortcuts");
            ImGui::Separator();
            for (int i = 0; i < kHotkeyCount; ++i) {
                // Bit 0x08 of a row's flags says that the action can be put on a gamepad button.
                if (!(kHotkeyTable[i].flags & 0x08)) continue;
                char label[64];
                std::snprintf(label, sizeof label, "%s:", kHotkeyLabels[i]);
                ButtonRow(label, &gamepad_shortcuts[i]);
            }
            // The second call is needed because these rows open the popup from their own menu,
            // with its own ID scope.
            gui_popup_gamepad_button();
            ImGui::EndMenu();
        }
    }
    ImGui::EndMenu();
}

// Draws one of the two hotkey lists, chosen by the same flag bit that gui_hotkeys_reset uses. The
// label is part of each ID, as several rows can read "<None>".
void gui_hotkey_list(bool debugger) {
    for (int i = 0; i < kHotkeyCount; ++i) {
        if (((kHotkeyTable[i].flags & 0x10) != 0) != debugger) continue;
        char label[64], id[160];
        std::snprintf(label, sizeof label, "%s:", kHotkeyLabels[i]);
        ImGui::TextUnformatted(label);
        ImGui::SameLine(200);
        HotkeyBinding& b = hotkey_bindings[i];
        std::snprintf(id, sizeof id, "%s##%s", b.name[0] ? b.name : "<None>", label);
        if (ImGui::Button(id, ImVec2(150, 0))) {
            gui_input_menu_module().hotkey_target = i;
            ImGui::OpenPopup("Hotkey Configuration");
        }
        ImGui::SameLine();
        std::snprintf(id, sizeof id, "X##rh%s", label);
        if (ImGui::Button(id)) {
            // Scancode 0 means unbound. The name is rebuilt at once because the list and the menu
            // shortcuts show the stored name.
            b.scancode = 0;
            b.mod = 0;
            hotkey_combination_name(b);
        }
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Reset to Defaults")) gui_hotkeys_reset(debugger);
    // Stays outside the loop: one popup serves all rows, and hotkey_target tells it which one was
    // clicked.
    gui_popup_hotkey();
}

// Waits for a button or trigger of the first pad, the one pad whose menu has such rows, and writes
// its code through the stored pointer. Without a pad it just offers Cancel.
void gui_popup_gamepad_button() {
    if (!BeginCapture("Gamepad Configuration")) return;
    const bool present = gui_gamepad_present(0);
    ImGui::TextUnformatted(present ? "Press any button in your gamepad...\n\n" : "No gamepad detected.\n\n");
    ImGui::Separator();
    if (present) {
        int code = gui_gamepad_button_capture(gui_read_gamepad(0));
        if (code >= 0) {
            if (gui_input_menu_module().gamepad_button_target) *gui_input_menu_module().gamepad_button_target = code;
            CloseCapture();
        }
    }
    if (ImGui::Button("Cancel", ImVec2(120, 0))) CloseCapture();
    ImGui::EndPopup();
}

void gui_popup_hotkey() {
    if (!BeginCapture("Hotkey Configuration")) return;
    // The row is clamped because it is used as an index into the hotkey table right after.
    const int row = Clamp(gui_input_menu_module().hotkey_target, 0, kHotkeyCount - 1);
    const bool debugger = (kHotkeyTable[row].flags & kHotkeyDebugger) != 0;
    ImGui::TextUnformatted("Press any key combination...\n");
    ImGui::Text("%s\n\n", debugger ? "Debugger hotkeys don't work while the Output window has the keyboard."
                                   : "Hold Ctrl or Alt, and Shift if needed, before pressing the key.");
    ImGui::Separator();
    int count = 0;
    const bool* keys = gui_read_keyboard(&count);
    // Polled in each frame the popup is open. A refused combination, such as a letter without Ctrl
    // or Alt, leaves the popup waiting and the old binding in force.
    if (gui_hotkey_capture(row, keys, count, gui_read_modifiers())) CloseCapture();
    if (ImGui::Button("Cancel", ImVec2(120, 0))) CloseCapture();
    ImGui::EndPopup();
}

// Takes either a PC key typed on the host keyboard or one of three mouse buttons picked with a
// click, and stores it for the control that opened the popup.
void gui_popup_gamepad_key() {
    if (!BeginCapture("Gamepad Key Configuration")) return;
    const int row = Clamp(gui_input_menu_module().gamepad_key_control, 0, kGamepadControlCount - 1);
    const int pad = gui_input_menu_module().gamepad_key_pad > 0 ? 1 : 0;
    ImGui::Text("Press the PC key for %s on Host Gamepad %d...", kControls[row].label, pad + 1);
    ImGui::TextUnformatted("Or choose a mouse button.\n\n");
    ImGui::Separator();
    int count = 0;
    const bool* keys = gui_read_keyboard(&count);
    int result = gui_gamepad_key_capture(keys, count);
    const ImVec2 size(120, 0);
    // The four buttons are drawn before their results are looked at, so the popup keeps its layout
    // in the frame that ends it.
    bool left = ImGui::Button("Left Click", size);
    ImGui::SameLine();
    bool right = ImGui::Button("Right Click", size);
    ImGui::SameLine();
    bool middle = ImGui::Button("Middle Click", size);
    bool cancel = ImGui::Button("Cancel", size);
    // A click beats a key held in the same frame, because it overwrites result. Codes 256, 257 and
    // 258 lie just above the PC keys, as gui_gamepad_binding_text expects.
    if (middle)
        result = 258;
    else if (right)
        result = 257;
    else if (left)
        result = 256;
    // Cancel leaves result at 0 if no key is held, so the old binding stays; a key found in that
    // same frame is still stored.
    if (result > 0) gui_gamepad_set_key_binding(pad, row, result);
    if (result > 0 || cancel) CloseCapture();
    ImGui::EndPopup();
}

void gui_menu_input() {
    if (!ImGui::BeginMenu("Input")) return;
    // Set in each frame the menu is open, after the early return, so a closed menu claims nothing.
    gui_owns_input = true;
    const bool running = Running();
    // running comes first because it covers a null emu_core. The running configuration is read,
    // not the pending one, since it is the machine in use that must have a mouse.
    const bool has_mouse = running && emu_core->running_config.mouse != 0;
    // Picking this during Game Focus changes nothing, so the menu can't turn the stronger capture
    // into the plain one.
    if (ImGui::MenuItem("Capture Mouse", Shortcut(kHotkeyMouseCapture), false, has_mouse) &&
        gui_app_capture_mode() != kCaptureGameFocus)
        gui_app_set_capture_mode(kCaptureMouse);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("Locks the mouse in the window. Hotkeys keep working.\nGoing fullscreen also captures it.");
    if (ImGui::MenuItem("Game Focus", Shortcut(kHotkeyGameFocus), false, running))
        gui_app_set_capture_mode(kCaptureGameFocus);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip(
            "Locks the mouse in the window and turns hotkeys off,\nexcept Game Focus, Fullscreen and the keyboard "
            "mapper's.");
    ImGui::Separator();
    if (ImGui::BeginMenu("Keyboard")) {
        if (ImGui::MenuItem("Keyboard Mapper...", Shortcut(kHotkeyKeyboardMapper),
                            emu_key_map_module().mapper.open != 0, running))
            emu_toggle_key_mapper();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Binds host keys to PC keys, for this game only.\nThe PC pauses while it's open.");
        if (ImGui::MenuItem("Key Mapping", Shortcut(kHotkeyKeyMapping), emu_key_map_module().map.mapping_on != 0,
                            running))
            gui_hotkey_action(kHotkeyKeyMapping, true);
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Off: every key types its own, to name a\ncharacter in a game that moves on letters.");
        ImGui::Separator();
        if (typing_queue_module().queue.owner == kPasteOwner) {
            if (ImGui::MenuItem("Stop Pasting")) gui_input_stop_pasting();
        } else {
            if (ImGui::MenuItem("Paste as Keystrokes", nullptr, false,
                                running && typing_queue_module().queue.owner == 0))
                gui_action_paste_clipboard();
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip(
                    "Types the clipboard on the PC keyboard,\nup to %d characters.\nCharacters it can't "
                    "type are skipped.",
                    kPasteLimit);
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Mouse")) {
        ImGui::SetNextItemWidth(160);
        gui_slider_int("##mouse_sensitivity", &config_input.MouseSensitivity, 1, 15, "Sensitivity = %d",
                       ImGuiSliderFlags_AlwaysClamp);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    const bool game = gui_game_open();
    const int origin = gui_setting_origin("input", "joystick");
    if (OriginMenu("Emulated Joystick", origin)) {
        int current = gui_input_joystick_value();
        // One game default and the four entries of kJoysticks fill it exactly, so another joystick
        // kind needs a larger array.
        std::string labels[5];
        int n = 0;
        std::string default_text;
        if (game) {
            int d = GameDefaultJoystick();
            // A game without a joystick of its own shows the configured one in brackets, the same
            // fallback gui_input_joystick_value uses.
            int shown = d >= 0 ? d : config_input.Joystick;
            char text[64];
            std::snprintf(text, sizeof text, "Game Default (%s)", kJoysticks[Clamp(shown, 0, 3)]);
            default_text = text;
            labels[n++] = default_text;
        }
        for (const char* j : kJoysticks) labels[n++] = j;
        ImGui::SetNextItemWidth(ComboWidth(labels, n));
        bool pushed = gui_override_color_push(origin);
        bool open = ImGui::BeginCombo("##joystick", kJoysticks[Clamp(current, 0, 3)]);
        if (pushed) ImGui::PopStyleColor();
        if (open) {
            if (game) {
                // The 0 passed here is not used, since the second argument asks for the game's
                // default.
                if (ImGui::Selectable(default_text.c_str(), origin != 2)) gui_input_joystick_pick(0, true);
                ImGui::Separator();
            }
            for (int i = 0; i < 4; ++i)
                if (ImGui::Selectable(kJoysticks[i], i == current)) gui_input_joystick_pick(i, false);
            ImGui::EndCombo();
        } else if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::TextUnformatted("What Host Gamepad 1 plays on the game port as Joystick.");
            ImGui::TextUnformatted("Joystick: analog stick, two buttons.");
            ImGui::TextUnformatted("Gravis GamePad: 8-way D-pad or left stick, four buttons.");
            ImGui::TextUnformatted("CH FlightStick Pro: stick and four buttons.");
            ImGui::TextUnformatted("Its throttle is the right stick, its hat the D-pad.");
            gui_override_marker(origin);
            ImGui::EndTooltip();
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    gui_menu_host_gamepad(0);
    gui_menu_host_gamepad(1);
    ImGui::EndMenu();
}
