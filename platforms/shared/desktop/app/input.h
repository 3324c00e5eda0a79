#pragma once
// Host keyboard and mouse into the emulated PC, game focus and mouse capture.

#include <cstdint>
#include "front/emu.h"
#include "gui/gui_app_hooks.h"

union SDL_Event;

extern uint8_t input_held_keys[512];
extern uint8_t input_mouse_buttons;
extern int32_t input_capture_mode;  // an InputCaptureMode (gui/gui_app_hooks.h)
extern int32_t input_pending_capture_mode;
extern bool input_gamepads_polled;

// The PC key code (set 1, 0x80 added for E0-prefixed keys) of an SDL
// scancode; 0 for keys the PC keyboard does not have.
int input_pc_key_for_scancode(int scancode);
// The mouse factor for MouseSensitivity `s` (clamped to 1..15).
float input_mouse_factor(int sensitivity);

void input_handle_event(const SDL_Event& event, bool consumed);
void input_capture_update();
void input_capture_set_mode(int mode);
bool input_mouse_captured();
bool input_keyboard_captured();
void input_release_keys();
void input_release_mouse_buttons();
void input_release_all();
// The per-frame poll of what the events did not poll, then the gamepads as
// keyboard and mouse.
void input_frame_poll();
void input_poll_gamepads(bool check_shortcuts);
// The host key down and up entry points of the emulator front are in front/emu.h.
