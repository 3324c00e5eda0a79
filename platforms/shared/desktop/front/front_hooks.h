#pragma once
// What the front calls in the folders above it: the debugger's services
// (debug/) and the application's host side (app/: pacing, host input). Those
// install their functions at start-up, as the servers install theirs
// (EmuServiceHooks), and the front calls them at its own times. A hook left
// empty does nothing, so tools and tests without a debugger or a window run
// the front as it is.

#include <cstdint>
#include <string>

struct FrontDebuggerHooks {
    // With the debugger on, before the frame runs: the profiler's sample,
    // then frozen watches and queued memory edits.
    void (*before_debug_frame)() = nullptr;
    // After every frame: a trace recording to disk writes the frame's records.
    void (*after_frame)() = nullptr;
    void (*trace_marker)(const char* reason) = nullptr;
    void (*trace_shutdown)() = nullptr;
    // The debug-settings file of the medium that goes, and of the one loaded.
    void (*save_settings)() = nullptr;
    void (*load_settings)() = nullptr;
    // The running DOS program's symbols: dropped when it starts or exits, read
    // from a file at its load segment and base (the count read, -1 when the
    // file cannot be read).
    void (*clear_program_symbols)() = nullptr;
    int (*read_program_symbols)(const std::string& path, uint16_t load_segment, uint32_t base) = nullptr;
    // The names of the media that goes (a new disc or image), and a symbol
    // file that comes with the new media.
    void (*clear_media_symbols)() = nullptr;
    void (*load_symbol_file)(const char* path) = nullptr;
};
void front_install_debugger_hooks(const FrontDebuggerHooks& hooks);

struct FrontHostHooks {
    // The swap interval and frame pacing are chosen again (turbo, rewind,
    // fast runs changed the machine's pace).
    void (*reapply_pacing)() = nullptr;
    // Fast forward went on or off: the display's refresh is read again and
    // the swap interval follows.
    void (*fast_forward_pacing)(bool on) = nullptr;
    // Lets go of the host keys and mouse buttons the PC holds; `all` also
    // polls the gamepads afresh.
    void (*release_input)(bool all) = nullptr;
    bool (*mouse_captured)() = nullptr;
};
void front_install_host_hooks(const FrontHostHooks& hooks);

// The main loop's run flag: the application runs while it holds; the GUI's
// quit questions and the front's programs and games end it.
extern bool application_running;

// The calls the front makes, each nothing without its hook.
void front_debugger_before_frame();
void front_debugger_after_frame();
void front_trace_marker(const char* reason);
void front_trace_shutdown();
void front_debug_settings_save();
void front_debug_settings_load();
void front_program_symbols_clear();
int front_program_symbols_read(const std::string& path, uint16_t load_segment, uint32_t base);
void front_media_symbols_clear();
void front_symbol_file_load(const char* path);
void front_reapply_pacing();
void front_fast_forward_pacing(bool on);
void front_release_input(bool all);
bool front_mouse_captured();
