/*
 * Holds one table of debugger functions and one of host functions, both empty at first, and passes
 * each front call on to its entry in the table when that entry is set. The tables are plain
 * globals without a lock, so an install takes effect from the next call. Of the two calls that
 * return a value, the symbol read gives -1 without its hook and the mouse query gives false.
 */
#include "front/front_hooks.h"

bool application_running = true;

namespace {
FrontDebuggerHooks debugger_hooks;
FrontHostHooks host_hooks;
}  // namespace

// The whole table is copied, so a second install that sets only some hooks empties the others. The
// caller's struct need not outlive the call.
void front_install_debugger_hooks(const FrontDebuggerHooks& hooks) { debugger_hooks = hooks; }
void front_install_host_hooks(const FrontHostHooks& hooks) { host_hooks = hooks; }

void front_debugger_before_frame() {
    if (debugger_hooks.before_debug_frame) debugger_hooks.before_debug_frame();
}
void front_debugger_after_frame() {
    if (debugger_hooks.after_frame) debugger_hooks.after_frame();
}
void front_trace_marker(const char* reason) {
    if (debugger_hooks.trace_marker) debugger_hooks.trace_marker(reason);
}
void front_trace_shutdown() {
    if (debugger_hooks.trace_shutdown) debugger_hooks.trace_shutdown();
}
void front_debug_settings_save() {
    if (debugger_hooks.save_settings) debugger_hooks.save_settings();
}
void front_debug_settings_load() {
    if (debugger_hooks.load_settings) debugger_hooks.load_settings();
}
void front_program_symbols_clear() {
    if (debugger_hooks.clear_program_symbols) debugger_hooks.clear_program_symbols();
}
int front_program_symbols_read(const std::string& path, uint16_t load_segment, uint32_t base) {
    // Without a debugger nothing can hold the symbols: the file counts as unread.
    return debugger_hooks.read_program_symbols ? debugger_hooks.read_program_symbols(path, load_segment, base) : -1;
}
void front_media_symbols_clear() {
    if (debugger_hooks.clear_media_symbols) debugger_hooks.clear_media_symbols();
}
void front_symbol_file_load(const char* path) {
    if (debugger_hooks.load_symbol_file) debugger_hooks.load_symbol_file(path);
}

void front_reapply_pacing() {
    if (host_hooks.reapply_pacing) host_hooks.reapply_pacing();
}
void front_fast_forward_pacing(bool on) {
    if (host_hooks.fast_forward_pacing) host_hooks.fast_forward_pacing(on);
}
void front_release_input(bool all) {
    if (host_hooks.release_input) host_hooks.release_input(all);
}
bool front_mouse_captured() { return host_hooks.mouse_captured && host_hooks.mouse_captured(); }
