#pragma once
// The VRAM Viewer window: the card's memory as pictures, one tab per view,
// with zoom, pitch and start controls, the visible-area frame, the pixel
// tooltip and the click that opens a plane byte in the memory workspace.

void gui_debug_window_vram_viewer();
void gui_debug_vram_viewer_controls();
void gui_debug_vram_viewer_linear_controls();
void gui_debug_vram_viewer_image();
