#pragma once
// What the GUI asks of the application above it: the window and its GL
// context, full screen, the window settings, quitting, the display's refresh,
// the capture of the host's keyboard and mouse, the file association and the
// host gamepads. The application installs the hooks at start-up
// (application_install_gui_hooks); a hook left empty does nothing and answers
// "none", so the GUI runs without a window in tools and tests.

#include <cstdint>

#include "front/game_pads.h"

struct SDL_Window;
typedef struct SDL_GLContextState* SDL_GLContext;

// How the host's keyboard and mouse belong to the PC.
enum InputCaptureMode : int32_t {
    kCaptureOff = 0,        // the host and the GUI keep both
    kCaptureMouse = 1,      // the mouse is captured for the PC
    kCaptureGameFocus = 2,  // every key but the focus hotkey goes to the PC
};

struct GuiAppHooks {
    SDL_Window* (*window)() = nullptr;
    SDL_GLContext (*gl_context)() = nullptr;
    bool (*menu_visible)() = nullptr;
    void (*set_fullscreen)(bool on) = nullptr;
    void (*apply_window_settings)() = nullptr;
    void (*request_quit)() = nullptr;
    // The display's refresh read again (after leaving full screen).
    void (*read_display_refresh)() = nullptr;
    int (*capture_mode)() = nullptr;  // an InputCaptureMode
    void (*set_capture_mode)(int mode) = nullptr;
    // False when a step of the registration failed.
    bool (*register_file_association)() = nullptr;
    // Host gamepad `slot` (0 or 1): its controls now, whether one is open,
    // and the device opened in it (instance 0 closes it).
    GamepadRaw (*read_gamepad)(int slot) = nullptr;
    bool (*gamepad_present)(int slot) = nullptr;
    uint32_t (*gamepad_instance)(int slot) = nullptr;  // 0 none
    void (*choose_gamepad)(int slot, uint32_t instance_id) = nullptr;
    // The mapping database's counts from its last load.
    void (*gamepad_database_counts)(int* added, int* updated) = nullptr;
};
void gui_install_app_hooks(const GuiAppHooks& hooks);

// The hooks' answers, "none" while a hook is empty.
SDL_Window* gui_app_window();
SDL_GLContext gui_app_gl_context();
bool gui_app_menu_visible();
void gui_app_set_fullscreen(bool on);
void gui_app_apply_window_settings();
void gui_app_request_quit();
void gui_app_read_display_refresh();
int gui_app_capture_mode();
void gui_app_set_capture_mode(int mode);
bool gui_app_register_file_association();
GamepadRaw gui_app_read_gamepad(int slot);
bool gui_app_gamepad_present(int slot);
uint32_t gui_app_gamepad_instance(int slot);
void gui_app_choose_gamepad(int slot, uint32_t instance_id);
void gui_app_gamepad_database_counts(int* added, int* updated);
