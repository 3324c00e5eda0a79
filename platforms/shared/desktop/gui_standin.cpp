// A stand-in for the desktop GUI until the GUI proper exists: no menus, no
// dialogs; the screen fills the window, is focused while the window has the
// keyboard and hovered while the pointer is inside; notices are logged.
#include <cstdio>
#include <string>

#include "application.h"
#include "config.h"
#include "emu.h"
#include "gui.h"
#include "hotkeys.h"
#include "input.h"
#include "korvane_core.h"
#include "log.h"
#include "pacing.h"
#include "sound_queue.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

bool gui_standin_window_focused = false;
bool gui_standin_pointer_inside = false;

namespace {
constexpr const char* kSource = "platforms/shared/desktop/gui_standin";

void Absent(int row, const char* what) {
    Log::Print("Hotkey %s does nothing: %s is not part of this build", kHotkeyTable[row].name, what);
}
}  // namespace

bool gui_init() { return true; }
void gui_destroy() {}
bool gui_backend_init() { return true; }
void gui_backend_shutdown() {}

void gui_backend_event(const SDL_Event& event) {
#ifdef KORVANE_HAVE_SDL3
    switch (event.type) {
        case SDL_EVENT_WINDOW_FOCUS_GAINED: gui_standin_window_focused = true; break;
        case SDL_EVENT_WINDOW_FOCUS_LOST: gui_standin_window_focused = false; break;
        case SDL_EVENT_WINDOW_MOUSE_ENTER: gui_standin_pointer_inside = true; break;
        case SDL_EVENT_WINDOW_MOUSE_LEAVE: gui_standin_pointer_inside = false; break;
        default: break;
    }
#else
    (void)event;
#endif
}

void gui_render_frame() {}
bool gui_screen_focused() { return gui_standin_window_focused; }
bool gui_screen_hovered() { return gui_standin_pointer_inside; }
bool gui_screen_active() { return gui_standin_window_focused; }
uint32_t gui_screen_window_id() {
#ifdef KORVANE_HAVE_SDL3
    return application_window ? SDL_GetWindowID(application_window) : 0;
#else
    return 0;
#endif
}
bool gui_menu_open() { return false; }
bool gui_modal_open() { return false; }
int gui_popup_count() { return 0; }
bool gui_file_dialog_open() { return false; }
bool gui_wants_keyboard() { return false; }

void gui_notify(int kind, const char* title, const char* message, const char* id, int duration_type) {
    (void)duration_type;
    emu_notify(kind, title, message, id);
}

bool gui_load_media(const char* path, const char* symbol_path) {
    if (!path || !path[0]) return false;
    if (emu_media_loading != 0) return false;
    Log::Print("Loading media %s", path);
    if (symbol_path && symbol_path[0])
        Log::Print("Symbol file %s is not loaded: the debugger's symbols are not part of this build", symbol_path);
    return application_open_media(path);
}

void gui_hotkey_action(int row, bool pressed) {
    if (row < 0 || row >= kHotkeyCount) return;
    if (!pressed) {
        if (row == kHotkeyRewind) Absent(row, "the rewind buffer");
        return;
    }
    switch (row) {
        case 0:  // GameFocus
            if (input_capture_mode != 2) {
                input_capture_set_mode(2);
            } else {
                bool automatic = config_emulator.FullScreen && !config_debug.Debug && emu_media_loading == 0 &&
                                 emu_core && emu_core->powered;
                bool mouse = emu_core && emu_core->running_config.mouse != 0;
                input_capture_set_mode(automatic && mouse ? 1 : 0);
            }
            break;
        case 1:  // MouseCapture
            if (input_capture_mode != 2) input_capture_set_mode(input_capture_mode == 0 ? 1 : 0);
            break;
        case 2: Absent(row, "the key mapper screen"); break;
        case 3: Absent(row, "key mapping"); break;
        case 4:  // Fullscreen
            application_set_fullscreen(!config_emulator.FullScreen);
            break;
        case 5: config_emulator.AlwaysShowMenu = !config_emulator.AlwaysShowMenu; break;
        case 6: Absent(row, "the CD-ROM image dialog"); break;
        case 7: application_request_quit(); break;
        case 8: gui_action_power_on(); break;
        case 9: gui_action_power_off(); break;
        case 10: gui_action_reset(); break;
        case 11: gui_action_toggle_pause(); break;
        case 12:  // FFWD
            config_emulator.ffwd = !config_emulator.ffwd;
            pacing_reapply();
            gui_notify(0, config_emulator.ffwd ? "Fast forward on" : "Fast forward off", nullptr, "ffwd", 2);
            break;
        case 13: Absent(row, "the rewind buffer"); break;
        case 14:  // Turbo
            if (emu_core) {
                bool on = emu_core->running_config.turbo == 0;
                emu_set_turbo(on);
                gui_notify(0, on ? "Turbo on" : "Turbo off", nullptr, "turbo", 2);
            }
            break;
        case 15: gui_action_save_state(nullptr); break;
        case 16: gui_action_load_state(nullptr); break;
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: {
            config_emulator.SaveSlot = row - 17;
            char title[64];
            std::snprintf(title, sizeof title, "Save slot %d selected", row - 16);
            gui_notify(0, title, nullptr, "slot", 2);
            break;
        }
        case 22: gui_action_screenshot(nullptr); break;
        case 23: Absent(row, "video recording"); break;
        case 24:  // Mute
            config_audio.Enable = !config_audio.Enable;
            emu_master_mute = !config_audio.Enable;
            emu_apply_volumes();
            emu_restart_audio();
            gui_notify(0, config_audio.Enable ? "Audio unmuted" : "Audio muted", nullptr, "mute", 2);
            break;
        case 25:
            if (emu_core) emu_core->DebugStep(false);
            break;
        case 26:
            if (emu_core) emu_core->DebugStep(true);
            break;
        case 27:
            if (emu_core) emu_core->DebugStepOut();
            break;
        case 28: emu_debug_step_frame(); break;
        case 29: emu_debug_continue(); break;
        case 30: emu_debug_break(); break;
        case 31: Absent(row, "the disassembler's cursor"); break;
        case 32: Absent(row, "the disassembler's cursor"); break;
        case 33: Absent(row, "the disassembler"); break;
        default: break;
    }
    (void)kSource;
}
