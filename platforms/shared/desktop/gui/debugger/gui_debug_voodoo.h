// The 3dfx Voodoo's viewers: the board, its video timing and counters, the
// last triangle, the pixel pipeline's registers in words, and one of its
// frame buffers as a picture. Each brings the render workers up to date
// before reading and changes nothing. Main thread, inside the GUI frame.
#pragma once

void gui_debug_window_voodoo();
void gui_debug_window_voodoo_pipeline();
void gui_debug_window_voodoo_buffers();
// A flag word after one blank: the name in `color` when set, else grey.
void gui_debug_voodoo_flag(const char* name, bool set, int color);
