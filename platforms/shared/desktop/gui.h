#pragma once
// The desktop GUI as the shell sees it. Until the GUI proper exists this is
// a stand-in without menus or dialogs: the screen is the whole window, it is
// focused while the window has the keyboard and hovered while the pointer is
// inside, and notices go to the log.

#include <cstdint>

union SDL_Event;

bool gui_init();
void gui_destroy();
// The GUI library's platform backend for the window and its context.
bool gui_backend_init();
void gui_backend_shutdown();
// Lets the GUI see one event (focus and pointer tracking).
void gui_backend_event(const SDL_Event& event);
// Builds the GUI of one frame; the stand-in tells the renderer the size of
// the picture (the whole window, its aspect kept).
void gui_render_frame();
// Draws what the GUI shows over the renderer's frame: the stand-in puts the
// renderer's output into the window, scaled to fit.
void gui_draw();

bool gui_screen_focused();
bool gui_screen_hovered();
bool gui_screen_active();
uint32_t gui_screen_window_id();
bool gui_menu_open();
bool gui_modal_open();
int gui_popup_count();
bool gui_file_dialog_open();
bool gui_wants_keyboard();

// kind: 0 information, 1 success, 2 warning, 3 error. A notice with the same
// id replaces the shown one; duration type 2 shows it briefly.
void gui_notify(int kind, const char* title, const char* message, const char* id, int duration_type);

// Runs hotkey row `row`'s action, pressed or released.
void gui_hotkey_action(int row, bool pressed);

// Test view of the stand-in's state.
extern bool gui_standin_window_focused;
extern bool gui_standin_pointer_inside;
