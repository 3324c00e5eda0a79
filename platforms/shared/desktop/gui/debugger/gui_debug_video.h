// The video card's viewers: the VGA, CGA and Cirrus register windows with
// their in-place editors, the VGA and CGA summaries, the palettes and the
// Cirrus Logic extensions. Each reads the card afresh every frame; an edited
// register reaches the card through its ports as a guest's OUT would, and
// nothing else changes the machine. Main thread, inside the GUI frame.
#pragma once

#include <cstdint>

class VideoCard;

void gui_debug_window_vga_registers();
void gui_debug_window_cga_registers();
void gui_debug_window_cirrus_registers();
void gui_debug_window_vga();
void gui_debug_window_cga();
void gui_debug_window_palettes();
// The Cirrus Logic window's body; the host begins the window.
void gui_debug_window_cirrus();

// Shared pieces of the video windows.
// The "##video_card" table: card name and size, and the mode text (null: "--").
void gui_debug_video_card_header(const VideoCard* card, const char* mode);
// "ON" in green or "OFF" in grey.
void gui_debug_on_off(bool on);
// The six fixed columns of a section table.
void gui_debug_video_section_columns();
// The machine time the viewers read the devices at (0 without a machine).
uint64_t gui_debug_video_now();
// n times the width of "0" in the current font, rounded up.
float gui_debug_video_digits(float n);
// Begins a viewer window at its first place and size, with rounded corners;
// the caller ends it whatever this returns.
bool gui_debug_video_begin(const char* title, bool* open, float x, float y, float w, float h);
// A section caption in cyan over a separator, after an empty line unless
// it is the first.
void gui_debug_video_caption(const char* text, bool first);
// "--" in grey.
void gui_debug_video_dash();
