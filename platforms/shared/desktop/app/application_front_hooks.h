#pragma once
// Hands the front the host side it calls at its own times: the display
// pacing and the host keyboard, mouse and gamepads. Installed at start-up,
// before the front starts.

void application_install_front_hooks();
// Hands the GUI the application's window, input capture and gamepads
// (gui/gui_app_hooks.h). Installed at start-up, before the GUI starts.
void application_install_gui_hooks();
