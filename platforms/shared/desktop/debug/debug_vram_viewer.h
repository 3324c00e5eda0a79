#pragma once
// The VRAM Viewer without its window: the settings it hands to the front's
// decoder, the start field's bound, the pixel under the mouse with the
// address it shows, the upload of a fresh picture, and the click that opens
// a plane byte in the memory workspace. Main thread only.

#include <cstdint>

#include "front/emu_vram.h"

class VideoCard;

// The card the viewer looks at: null while no machine is powered.
const VideoCard* gui_debug_vram_viewer_card();

// Copies the VRAMViewer* settings into the decoder's selections; the decoder
// works only while the debugger and the window are both on. Returns whether a
// selection that changes the picture changed.
bool gui_debug_vram_viewer_sync();
// The same, then decodes at once when the selections changed, so the picture
// follows a changed setting also while the machine stands still.
void gui_debug_vram_viewer_apply();

// Highest first byte of the LINEAR picture: the card's memory size - 1
// (2 MiB - 1 without a card, the largest card there is). The stored setting
// keeps its value; only what is decoded and shown is bounded.
int32_t gui_debug_vram_viewer_start_limit();

// The picture's pixel under the mouse: the offset from the picture's top-left
// corner divided by the zoom factor, then clamped into the picture.
struct VramPixel {
    int32_t x = 0;
    int32_t y = 0;
};
int32_t gui_debug_vram_viewer_zoom_factor(int32_t zoom_setting);
VramPixel gui_debug_vram_viewer_pixel(float dx, float dy, int32_t zoom_setting, const VramView& view);

// What the tooltip of a planar view shows for a pixel: the unit address, the
// plane and the plane byte's address.
struct VramPixelPlace {
    uint32_t unit = 0;    // unit address, 16 bits
    int32_t plane = 0;    // the plane whose byte the pixel reads
    uint32_t planar = 0;  // that byte's address in the plane
};
VramPixelPlace gui_debug_vram_viewer_place(const VideoCard& card, int32_t tab, const VramView& view, VramPixel pixel);
// The LINEAR tab's byte address of a pixel.
uint32_t gui_debug_vram_viewer_linear_address(const VramView& view, VramPixel pixel);

// Opens plane `plane`'s byte `planar` in the memory workspace's active view.
void gui_debug_vram_viewer_open_plane(int32_t plane, uint32_t planar);

// The picture waiting for the renderer: true once per new decode while the
// viewer decodes, with the decoded width x height of the 1024-pixel rows.
struct VramUpload {
    const uint32_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};
bool gui_debug_vram_viewer_take_upload(VramUpload* out);
uint64_t gui_debug_vram_viewer_uploads();
