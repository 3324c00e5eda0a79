/*
 * Forwards the GUI's requests to the application through one table of function pointers.
 * Installing copies a whole table in, and each wrapper looks up its own entry at the moment of the
 * call, so a new table takes effect at once. With an empty entry a command does nothing and a
 * query answers null, false, 0, kCaptureOff or a default GamepadRaw.
 */
#include "gui/gui_app_hooks.h"

namespace {

// Built on first use, so a wrapper called before any installation finds null entries.
GuiAppHooks& Hooks() {
    static GuiAppHooks hooks;
    return hooks;
}

}  // namespace

// Replaces every entry: one left null in the argument also clears a hook set earlier.
void gui_install_app_hooks(const GuiAppHooks& hooks) { Hooks() = hooks; }

SDL_Window* gui_app_window() { return Hooks().window ? Hooks().window() : nullptr; }
SDL_GLContext gui_app_gl_context() { return Hooks().gl_context ? Hooks().gl_context() : nullptr; }
bool gui_app_menu_visible() { return Hooks().menu_visible && Hooks().menu_visible(); }
void gui_app_set_fullscreen(bool on) {
    if (Hooks().set_fullscreen) Hooks().set_fullscreen(on);
}
void gui_app_apply_window_settings() {
    if (Hooks().apply_window_settings) Hooks().apply_window_settings();
}
void gui_app_request_quit() {
    if (Hooks().request_quit) Hooks().request_quit();
}
void gui_app_read_display_refresh() {
    if (Hooks().read_display_refresh) Hooks().read_display_refresh();
}
int gui_app_capture_mode() { return Hooks().capture_mode ? Hooks().capture_mode() : kCaptureOff; }
void gui_app_set_capture_mode(int mode) {
    if (Hooks().set_capture_mode) Hooks().set_capture_mode(mode);
}
bool gui_app_register_file_association() {
    return Hooks().register_file_association && Hooks().register_file_association();
}
GamepadRaw gui_app_read_gamepad(int slot) { return Hooks().read_gamepad ? Hooks().read_gamepad(slot) : GamepadRaw(); }
bool gui_app_gamepad_present(int slot) { return Hooks().gamepad_present && Hooks().gamepad_present(slot); }
uint32_t gui_app_gamepad_instance(int slot) { return Hooks().gamepad_instance ? Hooks().gamepad_instance(slot) : 0; }
void gui_app_choose_gamepad(int slot, uint32_t instance_id) {
    if (Hooks().choose_gamepad) Hooks().choose_gamepad(slot, instance_id);
}
// Both counts are zeroed before the hook is tried, so neither pointer may be null.
void gui_app_gamepad_database_counts(int* added, int* updated) {
    *added = 0;
    *updated = 0;
    if (Hooks().gamepad_database_counts) Hooks().gamepad_database_counts(added, updated);
}
