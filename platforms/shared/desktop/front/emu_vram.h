#pragma once
// Pictures of the video card's memory for people and programs (the debugger's
// VRAM viewer and the MCP frame-buffer tool), not for the emulated monitor.
// The decoders read the card directly: no latches, no catch-up, no side
// effects. Images are 1024 x 1024 pixels at most, rows 1024 pixels apart, in
// RGBA byte order (red in the lowest byte, alpha 0xFF).

#include <cstdint>
#include <string>

class VideoCard;

constexpr uint32_t kVramImageSide = 1024;

// Views: 0-3 "PLANE 0".."PLANE 3", 4 "PLANAR", 5 "256 COLORS", 6 "TEXT",
// 7 "LINEAR". On a CGA every view is the CGA memory view.
enum VramViewKind : int32_t {
    kVramViewPlane0 = 0,
    kVramViewPlanar = 4,
    kVramView256 = 5,
    kVramViewText = 6,
    kVramViewLinear = 7,
};

// What a decoder drew and where the display lies in it.
struct VramView {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;        // CRTC addresses (planar views, CGA text) or bytes (linear, CGA graphics) per row
    int32_t unit_pixels = 0;  // image pixels per unit horizontally
    int32_t unit_lines = 0;   // image rows per unit row
    int32_t visible_x = 0;
    int32_t visible_y = 0;
    int32_t visible_width = 0;
    int32_t visible_height = 0;
    int32_t format = 0;  // linear format 1-4 (8, 15, 16, 24 bits per pixel)
    int32_t bytes_per_pixel = 0;
    int32_t start = 0;  // VRAM byte of the first linear pixel
};

// Decodes one view into `image` (1024-pixel rows). `pitch` 0 follows the
// offset register; `format` 0 follows the mode (1-4 otherwise); `start` -1
// follows the display start address. False for an unknown view.
bool vram_decode_view(const VideoCard& card, int32_t view, int32_t pitch, int32_t format, int32_t start,
                      uint32_t* image, VramView* out);
void vram_decode_linear(const VideoCard& card, uint32_t* image, VramView* view);
void vram_decode_text(const VideoCard& card, uint32_t* image, VramView* view);
void vram_decode_cga(const VideoCard& card, uint32_t* image, VramView* view);
// The plane byte address that unit address `unit` of a view shows: the unit
// itself (16 bits) for one plane, else the address the CRTC scans out for it
// in the card's byte, word or double-word mode.
uint32_t vram_planar_address(const VideoCard& card, int32_t view, uint32_t unit);

// The debugger's VRAM viewer selections and its last decode.
struct VramViewerState {
    bool open = false;
    int32_t view = 0;
    int32_t planar_pitch = 0;
    int32_t linear_format = 0;
    int32_t linear_pitch = 0;
    int32_t start = 0;
    bool follow_display_start = true;
    uint64_t last_hash = 0;
    uint64_t decodes = 0;  // decodes done, for the viewer's own statistics
    VramView result;
};
// The Voodoo buffer viewer: its size stays 0 while the machine has no Voodoo.
struct VoodooViewerState {
    bool open = false;  // the Voodoo Buffers window shows
    int32_t width = 0;  // the copied picture; 0 without one
    int32_t height = 0;
    int32_t buffer = 0;         // 0 front, 1 back, 2 aux (the choice)
    int32_t copied_buffer = 0;  // the board's buffer index of the copy
    int32_t zoom = 1;
    // What the copy was taken from; a new copy is made only when the board
    // drew, swapped or the choice changed. `copies` counts them, so the
    // picture is uploaded again only when it moved.
    uint64_t last_key = 0;
    uint32_t copies = 0;
};
// The video memory viewers' state.
struct EmuVramModule {
    VramViewerState vram_viewer;
    VoodooViewerState voodoo_viewer;
};
EmuVramModule& emu_vram_module();

// Once per emulated frame: refreshes the open viewers, skipping the VRAM
// decode while nothing that could change the picture has changed.
void emu_update_vram_viewers();

// Voodoo buffer 0-2 (2 the aux buffer, as grey levels) as a PNG; false when the machine is
// off, media is loading, there is no Voodoo or its buffers have no layout yet.
bool emu_voodoo_buffer_png(int buffer, std::string* png, int32_t* width, int32_t* height);
