// The desktop program: start-up with the window, the main loop, the window's
// full screen, size and title, and the shutdown.
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/application.h"
#include "app/application_front_hooks.h"
#include "debug/debug_front_hooks.h"
#include "front/config.h"
#include "debug/debug_symbols.h"
#include "devices/keyboard_mapper.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "front/emu_network.h"
#include "app/gamepad.h"
#include "gdb/gdb_target.h"
#include "debug/debug_settings.h"
#include "gui/gui.h"
#include "gui/menus/gui_drives.h"
#include "app/hotkeys.h"
#include "app/input.h"
#include "machine/korvane_core.h"
#include "media/media.h"
#include "dos/game_session.h"
#include "korvane_version.h"
#include "base/log.h"
#include "mcp/mcp_server.h"
#include "render/ogl_renderer.h"
#include "app/pacing.h"
#include "app/single_instance.h"
#include "front/sound_queue.h"
#include "front/video_recorder.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// Null before application_desktop_run creates the window, after it destroys it and for the whole
// run in a build without SDL, so code that uses it tests it first.
SDL_Window* application_window = nullptr;
SDL_GLContext application_gl_context = nullptr;
// Counter value taken at the start of an iteration. LimitFrame subtracts it from the current
// counter to learn how long the iteration's work took.
uint64_t application_frame_start = 0;
bool application_menu_visible = false;
// Set while the configured window size still has to be applied. It stays set through full screen,
// and through a restore that SDL has accepted, until a later window event lets
// application_apply_window_size finish.
bool application_window_size_pending = false;
// Remembers a quit that arrived while media was loading. The loop repeats the request once
// emu_media_loading is back to 0.
bool application_quit_pending = false;
// The resizable state last given to SDL, so the loop calls SDL only when a recording starts or
// ends. It has to match the flags the window is created with.
bool application_resizable = true;
uint32_t application_last_display = 0;
// The state is a function-local static: it is built on the first call, so a caller never meets it
// unconstructed, whatever order the program's other statics start in.
ApplicationModule& application_module() {
    static ApplicationModule state;
    return state;
}
// Called at the start of an iteration, before events are read, when it is set; null means no hook.
void (*application_iteration_hook)() = nullptr;

namespace {

constexpr const char* kSource = "platforms/shared/desktop/app/application_desktop";
constexpr int kMinWindowWidth = 660;
constexpr int kMinWindowHeight = 300;
constexpr int kMaxWindowSide = 16384;

// The part of the title after the program name and version, as last set. Comparing against it
// keeps the loop from setting an unchanged title on every iteration.
std::string last_title;
// Whether the machine was already paused when the focus went away. Regaining the focus then leaves
// it paused instead of undoing the user's own pause.
bool paused_before_focus_loss = false;
// SDL tick count, in milliseconds, of the last pointer motion or full-screen switch. The rule that
// hides an idle pointer measures from here.
uint64_t last_pointer_motion = 0;

#ifdef KORVANE_HAVE_SDL3
// Prints only when SDL has an error text, then clears it, because SDL keeps an error until it is
// cleared or replaced and a later report could show this one again.
void LogSdlError(const char* call, int line) {
    const char* error = SDL_GetError();
    if (error && error[0]) Log::Print("SDL Error: %s (%s:%d) - %s", call, kSource, line, error);
    SDL_ClearError();
}

// A null window asks for the primary display, which is what start-up needs before a window exists.
// SDL returns 0 when it cannot tell the scale; 1 is used then, so callers can multiply and divide
// by the result.
float DisplayScale(SDL_Window* window) {
    SDL_DisplayID display = window ? SDL_GetDisplayForWindow(window) : SDL_GetPrimaryDisplay();
    float scale = SDL_GetDisplayContentScale(display);
    return scale > 0.0f ? scale : 1.0f;
}
#endif

// Accepts both separators, so "a\b/disk.img" gives "disk.img". A path without a separator comes
// back whole, and one that ends in a separator gives an empty string.
std::string FileNamePart(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool McpRunning() { return mcp_server_module().server != nullptr && mcp_server_module().server->IsRunning(); }

// The GUI action is a toggle, so it is called only when the machine is powered and its state
// differs from the wanted one. Calling this twice with the same value does not flip the pause
// back.
void SetPaused(bool on) {
    if (emu_core && emu_core->powered && (emu_core->paused != 0) != on) gui_action_toggle_pause();
}

}  // namespace

// Gives the configured size before display scaling, held within the limits: a width of 100 becomes
// 660 and one of 20000 becomes 16384. Callers multiply by the display scale afterwards, so the
// limits apply to unscaled units.
void application_clamped_window_size(int32_t& width, int32_t& height) {
    auto clamp = [](int32_t v, int32_t lo) { return v < lo ? lo : (v > kMaxWindowSide ? kMaxWindowSide : v); };
    width = clamp(config_emulator.WindowWidth, kMinWindowWidth);
    height = clamp(config_emulator.WindowHeight, kMinWindowHeight);
}

// The first rule that matches decides. Capture hides the pointer whatever else is true. Over the
// picture, with a titled window open, no picture rule may match, and the choice falls through to
// the idle rule below.
bool application_pointer_hidden(const PointerRules& r) {
    if (r.captured) return true;
    if (r.over_screen) {
        // The guest draws its own pointer over the picture.
        if (r.key_mapper_open) return true;
        if (r.debugger_layout) return false;
        if (!r.titled_window_open) return true;
    }
    // Idle hiding applies only in full screen, without the debugger layout and without a permanent
    // menu. There the pointer goes after 1500 ms without motion: at 1499 it still shows.
    if (r.debugger_layout || !r.full_screen || r.always_show_menu) return false;
    return r.ms_since_motion >= 1500;
}

bool application_has_focus() {
#ifdef KORVANE_HAVE_SDL3
    return application_window && (SDL_GetWindowFlags(application_window) & SDL_WINDOW_INPUT_FOCUS) != 0;
#else
    return false;
#endif
}

SDL_GLContext application_create_gl_context() {
#ifdef KORVANE_HAVE_SDL3
    return application_window ? SDL_GL_CreateContext(application_window) : nullptr;
#else
    return nullptr;
#endif
}

// Goes through SDL's event queue, so the quit is handled by the loop in the same way as a quit
// from the system, not in the middle of the caller's work.
void application_request_quit() {
#ifdef KORVANE_HAVE_SDL3
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&event);
#endif
}

// Saves the disks before it lets the loop end. While media is loading it only records the request.
// If a save fails, the program keeps running and a dialog takes over.
void application_handle_quit_request() {
    application_quit_pending = emu_media_loading != 0;
    if (application_quit_pending) return;
    // Both saves run before either result is tested, so a floppy failure does not keep the hard
    // disks from being flushed.
    bool floppies = emu_floppy_save_all();
    bool disks = emu_harddisk_flush_all();
    if (floppies && disks) {
        application_running = false;
        return;
    }
    // The questions let the user retry, save elsewhere or quit without them.
    if (disks)
        gui_floppy_request_quit_dialog();
    else
        gui_hard_disk_request_quit_dialog();
}

void application_set_fullscreen(bool on) {
#ifdef KORVANE_HAVE_SDL3
    if (application_window) {
        if (on) {
            // Mode 1 switches the display to its desktop mode for exclusive full screen. A null
            // mode makes SDL use a borderless window over the desktop. The choice has to be made
            // before the switch below.
            if (config_emulator.FullScreenMode == 1) {
                SDL_DisplayID display = SDL_GetDisplayForWindow(application_window);
                SDL_SetWindowFullscreenMode(application_window, SDL_GetDesktopDisplayMode(display));
            } else {
                SDL_SetWindowFullscreenMode(application_window, nullptr);
            }
        }
        // SDL keeps the last error of any call: only this call's failure is
        // this call's to report.
        SDL_ClearError();
        if (!SDL_SetWindowFullscreen(application_window, on)) LogSdlError("SDL_SetWindowFullscreen", __LINE__);
    }
    // Restarts the idle time, so a pointer that had been still for long does not vanish at the
    // moment of the switch.
    last_pointer_motion = SDL_GetTicks();
#endif
    // The setting follows the request even when there is no window or SDL reported a failure.
    config_emulator.FullScreen = on;
    pacing_read_display_refresh();
}

// Applies the pending size in as many steps as the window's state needs. It may return with the
// request still pending; the restored and leave-full-screen events then call it again.
void application_apply_window_size() {
#ifdef KORVANE_HAVE_SDL3
    if (!application_window_size_pending || !application_window) return;
    SDL_WindowFlags flags = SDL_GetWindowFlags(application_window);
    // A full-screen window cannot take the size now. The request stays pending for the event that
    // reports the end of full screen.
    if (flags & SDL_WINDOW_FULLSCREEN) return;
    if (config_emulator.Maximized) {
        application_window_size_pending = false;
        if (!SDL_MaximizeWindow(application_window)) LogSdlError("SDL_MaximizeWindow", __LINE__);
        return;
    }
    // A minimized or maximized window has to be restored first. When SDL accepts that, the request
    // stays pending and the restored event completes it. When SDL refuses, the request is dropped,
    // since no such event would follow.
    if (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) {
        if (SDL_RestoreWindow(application_window)) return;
        LogSdlError("SDL_RestoreWindow", __LINE__);
        application_window_size_pending = false;
        return;
    }
    // Cleared before the resize, so a failed call is logged once and not tried again at the next
    // window event.
    application_window_size_pending = false;
    float scale = DisplayScale(application_window);
    int32_t w = 0, h = 0;
    application_clamped_window_size(w, h);
    // The configured size is multiplied by the display's scale: 800 by 600 at a scale of 1.5 asks
    // for 1200 by 900.
    if (!SDL_SetWindowSize(application_window, (int)(w * scale), (int)(h * scale)))
        LogSdlError("SDL_SetWindowSize", __LINE__);
#endif
}

void application_apply_window_settings() {
#ifdef KORVANE_HAVE_SDL3
    if (config_emulator.AllowScreenSaver)
        SDL_EnableScreenSaver();
    else
        SDL_DisableScreenSaver();
    // Must be set before the full-screen switch below, because the event that reports the end of
    // full screen applies the size only while this is set.
    application_window_size_pending = !config_emulator.FullScreen;
    paused_before_focus_loss = false;
    // Read before the switch. A window that was in full screen may still be leaving it when the
    // call returns, so its size is left to the leave-full-screen event; any other window is sized
    // at once.
    bool was_fullscreen = application_window && (SDL_GetWindowFlags(application_window) & SDL_WINDOW_FULLSCREEN);
    application_set_fullscreen(config_emulator.FullScreen);
    if (!was_fullscreen) application_apply_window_size();
    pacing_reapply();
#endif
}

// The pointer refers to last_title's own storage, so it holds only until
// application_update_window_title next changes the title. Keep a copy to use it longer.
const char* application_title_part() { return last_title.c_str(); }

// Runs on each loop iteration. It picks a name, adds a note while input is captured, and touches
// the window only when the result differs from last_title. While emu_media_loading is 1 the old
// title stays.
void application_update_window_title() {
    if (emu_media_loading == 1) return;
    // The media loader's medium (a CD), else the floppy; an open game names
    // itself; else the hard disk the machine runs from.
    const Media* media = emu_core ? emu_core->MediaView() : nullptr;
    std::string name = media && media->loaded && !media->file_name.empty() ? media->file_name
                                                                           : FileNamePart(emu_floppy_get_title_name());
    const GameSession* game = emu_game_is_open() ? emu_game_session() : nullptr;
    if (game && !game->merged.fields.name.empty()) name = game->merged.fields.name;
    // The hard disk is the last choice: it is used only when no other name was found, nothing is
    // loading and the machine is on.
    if (name.empty() && emu_media_loading == 0 && emu_core && emu_core->powered)
        name = FileNamePart(emu_harddisk_title_name());
    std::string part;
    const char* focus_key = hotkey_bindings[kHotkeyGameFocus].name;
    const char* mouse_key = hotkey_bindings[kHotkeyMouseCapture].name;
    char buffer[4096];
    // Game focus is tested before the plain captures, so its note wins when several hold. The key
    // is named only when the hotkey has one; otherwise the shorter note avoids an empty place in
    // the text.
    if (input_capture_mode == kCaptureGameFocus && focus_key[0])
        std::snprintf(buffer, sizeof buffer, "%s (Game Focus: %s to leave)", name.c_str(), focus_key);
    else if (input_capture_mode == kCaptureGameFocus)
        std::snprintf(buffer, sizeof buffer, "%s (Game Focus)", name.c_str());
    else if (input_mouse_captured() && mouse_key[0])
        std::snprintf(buffer, sizeof buffer, "%s (Mouse Captured: %s to release)", name.c_str(), mouse_key);
    else if (input_mouse_captured())
        std::snprintf(buffer, sizeof buffer, "%s (Mouse Captured)", name.c_str());
    else if (input_keyboard_captured())
        std::snprintf(buffer, sizeof buffer, "%s (Keyboard Captured)", name.c_str());
    else
        std::snprintf(buffer, sizeof buffer, "%s", name.c_str());
    // snprintf cuts a name that is too long for the buffer and still ends the text, so the string
    // built here is bounded.
    part = buffer;
    if (part == last_title) return;
    last_title = part;
#ifdef KORVANE_HAVE_SDL3
    if (!application_window) return;
    char title[256];
    if (part.empty())
        std::snprintf(title, sizeof title, "Korvane %s", KORVANE_VERSION_TEXT);
    else
        std::snprintf(title, sizeof title, "Korvane %s - %s", KORVANE_VERSION_TEXT, part.c_str());
    SDL_SetWindowTitle(application_window, title);
#endif
}

#ifdef KORVANE_HAVE_SDL3
namespace {

void HandleWindowEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_EVENT_DISPLAY_ADDED:
        case SDL_EVENT_DISPLAY_REMOVED: pacing_check_monitors(); break;
        case SDL_EVENT_WINDOW_DISPLAY_CHANGED: {
            // A new display may need a context of its own for its refresh.
            SDL_DisplayID display = application_window ? SDL_GetDisplayForWindow(application_window) : 0;
            // Nothing is rebuilt when the window is still on the display last recorded.
            if (display == application_last_display) break;
            application_last_display = display;
            pacing_check_monitors();
            // With display sync on and no mixed debugger viewports the GL context is recreated at
            // once. Otherwise that is left pending and only the refresh rate is read again.
            if (config_video.SyncMode != 0 && !pacing_debugger_viewports_mixed()) {
                pacing_recreate_gl();
            } else {
                pacing_recreate_pending = true;
                pacing_read_display_refresh();
            }
            break;
        }
        case SDL_EVENT_WINDOW_RESTORED:
        case SDL_EVENT_WINDOW_LEAVE_FULLSCREEN:
            // Events of other windows arrive here too; only the main window's may trigger its
            // pending size.
            if (application_window && e.window.windowID == SDL_GetWindowID(application_window))
                application_apply_window_size();
            break;
        case SDL_EVENT_WINDOW_FOCUS_GAINED:
            pacing_reapply();
            // Resumes only what losing the focus had paused. While the MCP server runs, focus
            // changes leave the pause state alone in both directions.
            if (config_emulator.PauseWhenInactive && !McpRunning() && !paused_before_focus_loss) SetPaused(false);
            break;
        case SDL_EVENT_WINDOW_FOCUS_LOST:
            // Besides the pause, losing the focus ends capture and releases the held keys and
            // mouse buttons: their release events would go to another window, and the machine
            // would see them as still down.
            pacing_set_interval(false);
            pacing_read_display_refresh();
            input_capture_set_mode(kCaptureOff);
            input_release_keys();
            input_release_mouse_buttons();
            if (config_emulator.PauseWhenInactive && !McpRunning()) {
                // Recorded before SetPaused, which would otherwise make it true every time.
                paused_before_focus_loss = emu_core && emu_core->paused;
                SetPaused(true);
            }
            break;
        case SDL_EVENT_MOUSE_MOTION: last_pointer_motion = SDL_GetTicks(); break;
        case SDL_EVENT_GAMEPAD_ADDED: gamepad_open_all(); break;
        case SDL_EVENT_GAMEPAD_REMOVED: gamepad_handle_removed(e.gdevice.which); break;
        case SDL_EVENT_DROP_FILE:
            if (e.drop.data) gui_load_media(e.drop.data, nullptr);
            if (application_window) SDL_RaiseWindow(application_window);
            break;
        default: break;
    }
}

bool MouseCapturedForMachine() { return input_mouse_captured(); }

// `drew`: this iteration drew and swapped.
void LimitFrame(bool drew) {
    bool audio_open = pacing_audio_open();
    // A debugger break counts as not running only while the debugger is on.
    bool machine_running = emu_media_loading == 0 && emu_core && emu_core->powered && !emu_core->paused &&
                           !(config_debug.Debug && emu_is_debugger_break());
    uint64_t end = pacing_counter();
    float elapsed = (float)((double)(end - application_frame_start) / (double)pacing_counter_frequency() * 1000.0);
    if (machine_running && audio_open && !config_emulator.ffwd) {
        // The sound paces the loop, with a swap that waits for the display
        // when the interval is set. A frame left undrawn waits out the
        // refresh its swap would have waited for, so the machine keeps the
        // same pace whether or not the picture changed.
        if (drew || pacing_swap_interval < 1 || !(pacing_display_rate > 0.0)) return;
        // The period is the interval times the refresh time: interval 1 at 60 Hz gives about 16.7
        // ms, and interval 2 gives about 33.3 ms. The time already spent is passed along with it.
        uint32_t wait = pacing_limiter_delay_ms((float)(1000.0 * pacing_swap_interval / pacing_display_rate), elapsed);
        if (wait) SDL_Delay(wait);
        return;
    }
    double emulated = 0.0;
    if (emu_core) {
        EmuVideoInfo info;
        emu_get_video_info(info);
        emulated = info.frame_period_ms;
    }
    float period = pacing_limiter_period_ms(audio_open, emulated, config_emulator.ffwd, config_emulator.FFWD);
    // A running machine keeps to its schedule: after a slow draw the frames
    // it owes follow without a wait.
    uint32_t wait = machine_running && pacing_running_period_ms() > 0.0 ? pacing_schedule_wait_ms()
                                                                        : pacing_limiter_delay_ms(period, elapsed);
    ++application_module().limiter.iterations;
    // Adds the work and the wait together: 4 ms of work with a 12 ms wait adds 16 here and 12 to
    // waited_ms.
    application_module().limiter.planned_ms += elapsed + (double)wait;
    application_module().limiter.waited_ms += wait;
    if (wait) SDL_Delay(wait);
}

}  // namespace
#endif

// One turn: read events, update capture and pointer, set the title, take messages from a second
// instance, finish media jobs, run and present a frame, then wait. The wait comes after presenting
// because it depends on whether a swap was made.
void application_loop_iteration() {
#ifdef KORVANE_HAVE_SDL3
    application_frame_start = pacing_counter();
    if (application_iteration_hook) application_iteration_hook();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        pacing_note_activity();
        // Read before the event is handled, so an event that closes or opens a file dialog is
        // still judged by the state it arrived in.
        bool dialog = gui_file_dialog_open();
        bool main_window = application_window && e.window.windowID == SDL_GetWindowID(application_window);
        if (e.type == SDL_EVENT_QUIT || (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && main_window))
            application_handle_quit_request();
        // Once the quit is accepted the rest of the queue is emptied without being acted on.
        if (!application_running) continue;
        HandleWindowEvent(e);
        // With a file dialog open, window events such as focus changes are still handled above,
        // but the GUI, the hotkeys and the machine get no input.
        if (dialog) continue;
        bool pointer_event = e.type == SDL_EVENT_MOUSE_MOTION || e.type == SDL_EVENT_MOUSE_BUTTON_DOWN ||
                             e.type == SDL_EVENT_MOUSE_WHEEL;
        // While the mouse is captured, its motion, presses and wheel are kept from the GUI.
        // Releases still go through, so a button the GUI saw pressed before the capture does not
        // stay down there.
        if (!(pointer_event && MouseCapturedForMachine())) gui_backend_event(e);
        // Starts as true so that, when the GUI wants the keyboard and no screen is active, the
        // hotkeys are skipped and input_handle_event is told the event is already used.
        bool consumed = true;
        if (!gui_wants_keyboard() || gui_screen_active()) consumed = hotkey_handle_event(e);
        input_handle_event(e, consumed);
    }
    input_capture_update();
    if (application_window) {
        PointerRules rules;
        rules.captured = MouseCapturedForMachine();
        rules.over_screen = gui_screen_hovered();
        rules.key_mapper_open = emu_key_map_module().mapper.open != 0;
        rules.debugger_layout = config_debug.Debug;
        rules.titled_window_open = gui_titled_window_open();
        rules.full_screen = config_emulator.FullScreen;
        rules.always_show_menu = config_emulator.AlwaysShowMenu;
        rules.ms_since_motion = SDL_GetTicks() - last_pointer_motion;
        const bool hidden = application_pointer_hidden(rules);
        // The GUI's backend shows the pointer it is asked for at its next
        // frame; without a GUI the window's pointer is set here.
        if (!gui_request_pointer(hidden)) {
            if (hidden)
                SDL_HideCursor();
            else
                SDL_ShowCursor();
        }
    }
    application_menu_visible = config_emulator.AlwaysShowMenu || config_debug.Debug || !config_emulator.FullScreen;
    // A recording keeps the size it started with: the window cannot be
    // resized while one runs.
    bool resizable = !video_recorder_is_recording();
    if (application_window && resizable != application_resizable) {
        application_resizable = resizable;
        if (!SDL_SetWindowResizable(application_window, resizable)) LogSdlError("SDL_SetWindowResizable", __LINE__);
    }
    application_update_window_title();
    if (config_debug.SingleInstance && single_instance_primary) {
        single_instance_poll();
        if (single_instance_message_pending) {
            // The flag is cleared and the paths are copied out before loading, so the shared
            // message is empty again by the time the load runs.
            single_instance_message_pending = false;
            std::string media = single_instance_media, symbols = single_instance_symbols;
            single_instance_media.clear();
            single_instance_symbols.clear();
            if (!media.empty()) {
                Log::Print("Loading media %s", media.c_str());
                gui_load_media(media.c_str(), symbols.empty() ? nullptr : symbols.c_str());
            } else if (!symbols.empty()) {
                // Symbols sent without media replace those already loaded. With media, they are
                // handed to the loader together with it.
                debug_symbols_clear();
                debug_symbols_load_file(symbols.c_str(), nullptr);
            }
        }
    }
    emu_media_job_finish();
    application_process_startup_arguments();
    application_run_frame();
    const bool drew = pacing_present();
    LimitFrame(drew);
    // These endings go straight to shutdown without application_handle_quit_request, so no save
    // question is shown; emu_destroy's result reports a failed write at exit.
    if (emu_program_module().run_finished || emu_game_module().quit_requested) application_running = false;
    // Takes up the quit that waited for the load. The flag is cleared first, as the handler sets
    // it again if it has to wait once more.
    if (application_quit_pending && emu_media_loading == 0) {
        application_quit_pending = false;
        application_handle_quit_request();
    }
#endif
}

void application_main_loop() {
    Log::Print("Running main loop...");
    while (application_running) application_loop_iteration();
}

// Starts the parts in order, runs the loop and shuts down. A failed step sets exit_code, which
// skips the later steps, while the shared shutdown still runs. Codes are 1 for SDL, window or
// context, 3 for the emulator, 4 for the GUI, 5 for its backend and 6 for the renderer. A finished
// program supplies its own code.
int application_desktop_run(CommandLineOptions& options) {
    if (config_debug.SingleInstance) {
        // The first choice is the general media path; the CD path is handed over only when that
        // one is missing.
        const char* media = options.media_path ? options.media_path : options.cd_path;
        single_instance_init();
        if (!single_instance_acquire(media, options.symbol_path)) {
            // The running instance has the paths; this one ends without
            // touching the settings.
            single_instance_destroy();
            application_release_settings();
            return 0;
        }
    }
    Log::Print("\n%s", "Korvane");
    Log::Print("%s %s Desktop App", "Korvane", KORVANE_VERSION_TEXT);
    application_menu_visible = true;
    if (options.fullscreen)
        config_emulator.FullScreen = true;
    else if (options.windowed)
        config_emulator.FullScreen = false;

    int exit_code = 0;
    // One flag for each part that started, so the shutdown can tell which parts to undo after a
    // failure half-way.
    bool sdl_started = false, emu_started = false, gui_started = false, backend_started = false,
         renderer_started = false;
#ifdef KORVANE_HAVE_SDL3
    SDL_SetHint("SDL_VIDEO_ALLOW_SCREENSAVER", config_emulator.AllowScreenSaver ? "1" : "0");
    if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD)) {
        LogSdlError("SDL_Init", __LINE__);
        Log::Print("ERROR [%s:%d] Failed to initialize SDL", kSource, __LINE__);
        // The usual reason on a server or in a terminal session: say how to
        // run without a window, where the user reads it even with the log off.
        const char* x11 = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // A variable that is set but empty counts as unset here.
        if ((!x11 || !x11[0]) && (!wayland || !wayland[0]))
            std::fprintf(stderr,
                         "korvane: no display found (DISPLAY and WAYLAND_DISPLAY are unset); "
                         "run with --headless to use the program without a window\n");
        exit_code = 1;
    } else {
        sdl_started = true;
        int v = SDL_GetVersion();
        // SDL packs its version in one number: 3002010 prints as 3.2.10.
        Log::Print("Using SDL %d.%d.%d", v / 1000000, (v / 1000) % 1000, v % 1000);
        // SDL reads these attributes when the window and the context are created, so they have to
        // be set before both. Changing them later has no effect on an existing window.
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BUFFER_SIZE, 32);
        SDL_GL_SetAttribute(SDL_GL_FLOATBUFFERS, 0);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        float scale = DisplayScale(nullptr);
        int32_t w = 0, h = 0;
        application_clamped_window_size(w, h);
        SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
        if (config_emulator.Maximized) flags |= SDL_WINDOW_MAXIMIZED;
        char title[64];
        std::snprintf(title, sizeof title, "Korvane %s", KORVANE_VERSION_TEXT);
        application_window = SDL_CreateWindow(title, (int)(w * scale), (int)(h * scale), flags);
        // Matches the SDL_WINDOW_RESIZABLE flag above; otherwise the loop would miss the first
        // change or make a needless call.
        application_resizable = true;
        application_last_display = application_window ? SDL_GetDisplayForWindow(application_window) : 0;
        if (!application_window) {
            LogSdlError("SDL_CreateWindow", __LINE__);
            Log::Print("ERROR [%s:%d] Failed to initialize SDL", kSource, __LINE__);
            exit_code = 1;
        } else {
            SDL_SetWindowPosition(application_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
            application_gl_context = SDL_GL_CreateContext(application_window);
            if (!application_gl_context) {
                LogSdlError("SDL_GL_CreateContext", __LINE__);
                Log::Print("ERROR [%s:%d] Failed to initialize SDL", kSource, __LINE__);
                exit_code = 1;
            }
        }
        if (exit_code == 0) {
            if (!SDL_GL_MakeCurrent(application_window, application_gl_context))
                LogSdlError("SDL_GL_MakeCurrent", __LINE__);
            pacing_swap_interval = -1;
            pacing_module().swap_refusals.Clear();
            pacing_reapply();
            pacing_check_monitors();
            // The minimum is scaled like the window itself: at a scale of 2 it is 1320 by 600.
            SDL_SetWindowMinimumSize(application_window, (int)(kMinWindowWidth * scale),
                                     (int)(kMinWindowHeight * scale));
            Log::Print("Display scale: %.2f", SDL_GetWindowDisplayScale(application_window));
            host_gamepads[0] = host_gamepads[1] = nullptr;
            gamepad_load_database();
            gamepad_open_all();
        }
    }
#else
    Log::Print("ERROR [%s:%d] Failed to initialize SDL", kSource, __LINE__);
    exit_code = 1;
#endif
    if (exit_code == 0) {
        application_install_front_hooks();
        application_install_gui_hooks();
        debug_install_front_hooks();
        gui_install_front_hooks();
        mcp_install_front_hooks();
        gdb_install_front_hooks();
        // A fail_step of 3 takes the failure path without calling emu_init. The steps below do the
        // same with 4, 5 and 6. A failed part leaves its flag false, so the shutdown does not
        // destroy it.
        if (application_module().fail_step == 3 || !emu_init()) {
            Log::Print("ERROR [%s:%d] Failed to initialize emulator", kSource, __LINE__);
            exit_code = 3;
        } else {
            emu_started = true;
        }
    }
    // Choosing an MCP transport turns the debugger on, and does so before the GUI is initialized.
    if (exit_code == 0 && options.mcp_transport >= 0) config_debug.Debug = true;
    if (exit_code == 0) {
        if (application_module().fail_step == 4 || !gui_init()) {
            Log::Print("ERROR [%s:%d] Failed to initialize GUI", kSource, __LINE__);
            exit_code = 4;
        } else {
            gui_started = true;
        }
    }
    if (exit_code == 0) {
        if (application_module().fail_step == 5 || !gui_backend_init()) {
            Log::Print("ERROR [%s:%d] Failed to initialize ImGui for SDL3", kSource, __LINE__);
            exit_code = 5;
        } else {
            backend_started = true;
        }
    }
    if (exit_code == 0) {
        if (application_module().fail_step == 6 || !ogl_renderer_init(config_render_presets())) {
            Log::Print("ERROR [%s:%d] Failed to initialize renderer", kSource, __LINE__);
            exit_code = 6;
        } else {
            renderer_started = true;
        }
    }
    if (exit_code == 0) {
        application_apply_window_settings();
        emu_set_run_options(options.run);
        if (net_request_mode == 1) emu_network_start_host(net_request_port);
        if (net_request_mode == 2) emu_network_start_join(net_request_address);
        // A port above 0 from the command line wins over the configured one.
        if (options.run.gdb)
            gdb_server_start(uint16_t(options.run.gdb_port > 0 ? options.run.gdb_port : config_debug.GDBPort),
                             options.run.gdb_wait);
        emu_audio_enabled = true;
        emu_restart_audio();
        emu_apply_machine_config();
        application_set_startup_arguments(options);
        if (options.mcp_transport >= 0) {
            // Without a given address the server gets the loopback address, which only programs on
            // the same computer can reach.
            std::string address = options.mcp_address.empty() ? std::string("127.0.0.1") : options.mcp_address;
            if (options.mcp_transport == 0)
                Log::Print("Auto-starting MCP server (mode: stdio)...");
            else
                Log::Print("Auto-starting MCP server (mode: http, address: %s, port: %d)...", address.c_str(),
                           options.mcp_port);
            if (mcp_server_module().server) {
                mcp_server_module().server->transport_kind = options.mcp_transport;
                mcp_server_module().server->http_port = options.mcp_port;
                mcp_server_module().server->http_address = address;
                mcp_start();
            }
        }
        // Skipped when one of the steps above has already powered the machine on.
        if (config_emulator.PowerOnAtStartup && !(emu_core && emu_core->powered)) emu_power_on();
#ifdef KORVANE_HAVE_SDL3
        SDL_RaiseWindow(application_window);
#endif
        // Must be set before the main loop, which returns at once while it is false.
        application_running = true;
        application_main_loop();
        if (emu_program_module().run_finished) exit_code = emu_program_module().run_exit_code;
    }

    // Shutdown, undoing only what was made.
#ifdef KORVANE_HAVE_SDL3
    if (application_window && !config_emulator.FullScreen && !application_window_size_pending) {
        // Skipped in full screen, where the size is the display's, and while a size is pending, as
        // the window does not have the configured size yet. Dividing by the scale undoes the
        // start-up multiplication: 1200 at 1.5 is stored as 800.
        int w = 0, h = 0;
        SDL_GetWindowSize(application_window, &w, &h);
        float scale = DisplayScale(application_window);
        config_emulator.WindowWidth = (int32_t)(w / scale);
        config_emulator.WindowHeight = (int32_t)(h / scale);
        config_emulator.Maximized = (SDL_GetWindowFlags(application_window) & SDL_WINDOW_MAXIMIZED) != 0;
    }
#endif
    // The renderer and the GUI backend go first because their OpenGL objects need the context,
    // which is destroyed further down.
    if (renderer_started) ogl_renderer_destroy();
    if (backend_started) gui_backend_shutdown();
    if (gui_started) gui_destroy();
    // Before the machine goes: the file is named after its media.
    if (emu_started) gui_debug_auto_save_settings();
    if (emu_started && !emu_destroy()) {
        // The changes are gone with the machine: a caller must not take
        // this run for a clean one.
        std::fprintf(stderr, "korvane: disk changes could not be written on exit, see the log\n");
        std::fputs(emu_exit_problems().c_str(), stderr);
        std::fflush(stderr);
        // A failed write turns a successful exit into 1, but an earlier error code or the finished
        // program's own code is kept.
        if (exit_code == 0) exit_code = 1;
    }
    gamepad_close_all();
#ifdef KORVANE_HAVE_SDL3
    // The context goes before its window, and both before SDL_Quit. The globals are set to null so
    // that code testing them later does not use a destroyed object.
    if (application_gl_context) SDL_GL_DestroyContext(application_gl_context);
    application_gl_context = nullptr;
    if (application_window) SDL_DestroyWindow(application_window);
    application_window = nullptr;
    if (sdl_started) SDL_Quit();
#endif
    single_instance_destroy();
    // The run's overrides are undone before the settings are saved, and the settings are released
    // only after that.
    restore_run_overrides();
    config_save();
    application_release_settings();
    return exit_code;
}
