#pragma once
// The Media Info window and the frame-rate overlay.

#include <cstdint>
#include <string>

struct ImDrawList;

// The media information window.
struct GuiInfoModule {
    // The window is shown (the Drives menu switches it; Load Default Settings
    // closes it).
    bool media_info_open = false;
    // Test view: the overlay's box in the last frame (x0, y0, x1, y1), when
    // it was drawn outside the menu bar.
    bool fps_drawn = false;
    float fps_box[4] = {};
};
GuiInfoModule& gui_info_module();
// What the window says (at most 511 bytes).
std::string gui_media_info_text();
void gui_popup_media_info();

// The frame-rate measurement over the count of completed emulated frames and
// a clock of `frequency` ticks a second; returns the rate in frames a second
// (0 once the count has stood still for a second).
float gui_fps_update(uint64_t frames, uint64_t now, uint64_t frequency);
void gui_fps_reset();
// The overlay's two numbers: the rate and the frame time in ms ("%.2f").
void gui_fps_texts(float rate, char value[32], char ms[32]);
// Draws the overlay in the corner of the area ("PAUSED" while the machine is
// paused); false when it does not fit.
bool gui_draw_fps(ImDrawList* dl, float x0, float y0, float x1, float y1);
// The overlay as an item of the menu bar's status row: "PAUSED" while the
// machine is paused, else the rate and frame time while Video.FPS is on.
struct GuiStatusItem;
bool gui_pace_status(GuiStatusItem& out);
// The overlay's clock (tests put their own).
extern uint64_t (*gui_fps_counter)();
extern uint64_t (*gui_fps_frequency)();
