/*
 * Fills two tables of functions and hands one to the front and one to the GUI, so that both reach
 * the application through calls they hold. Some entries are application, pacing, input and gamepad
 * functions passed straight through. The others are small wrappers here that read a global, check
 * a slot or put several calls in order. Nothing here keeps state: each wrapper looks at the live
 * value when it is called.
 */
#include "app/application_front_hooks.h"

#include "app/application.h"
#include "app/gamepad.h"
#include "app/input.h"
#include "app/pacing.h"
#include "front/front_hooks.h"
#include "gui/gui_app_hooks.h"

namespace {

// Fast forward swaps without waiting for the display; back at normal speed
// the interval is matched to the display's refresh again.
void FastForwardPacing(bool on) {
    // Turning it on drops the interval before the refresh is read; turning it off reads the
    // refresh first, and the interval comes back only if pacing_is_possible() agrees.
    if (on) {
        pacing_set_interval(false);
        pacing_read_display_refresh();
    } else {
        pacing_read_display_refresh();
        pacing_set_interval(pacing_is_possible());
    }
}

void ReleaseInput(bool all) {
    // Without all, only the keys and mouse buttons are let go.
    if (all) {
        input_release_all();
        return;
    }
    input_release_keys();
    input_release_mouse_buttons();
}

SDL_Window* Window() { return application_window; }
SDL_GLContext GlContext() { return application_gl_context; }
bool MenuVisible() { return application_menu_visible; }
void ReadDisplayRefresh() { pacing_read_display_refresh(); }
int CaptureMode() { return input_capture_mode; }
// The range is tested before the array is indexed, so a slot such as -1 or 2 gives false.
bool GamepadPresent(int slot) { return slot >= 0 && slot < 2 && host_gamepads[slot] != nullptr; }
void GamepadDatabaseCounts(int* added, int* updated) {
    *added = gamepad_module().database_added;
    *updated = gamepad_module().database_updated;
}

}  // namespace

void application_install_front_hooks() {
    FrontHostHooks hooks;
    hooks.reapply_pacing = pacing_reapply;
    hooks.fast_forward_pacing = FastForwardPacing;
    hooks.release_input = ReleaseInput;
    hooks.mouse_captured = input_mouse_captured;
    front_install_host_hooks(hooks);
}

void application_install_gui_hooks() {
    GuiAppHooks hooks;
    hooks.window = Window;
    hooks.gl_context = GlContext;
    hooks.menu_visible = MenuVisible;
    hooks.set_fullscreen = application_set_fullscreen;
    hooks.apply_window_settings = application_apply_window_settings;
    hooks.request_quit = application_request_quit;
    hooks.read_display_refresh = ReadDisplayRefresh;
    hooks.capture_mode = CaptureMode;
    hooks.set_capture_mode = input_capture_set_mode;
    hooks.register_file_association = application_register_file_association;
    hooks.read_gamepad = gamepad_read_raw;
    hooks.gamepad_present = GamepadPresent;
    hooks.gamepad_instance = gamepad_instance;
    hooks.choose_gamepad = gamepad_choose_device;
    hooks.gamepad_database_counts = GamepadDatabaseCounts;
    gui_install_app_hooks(hooks);
}
