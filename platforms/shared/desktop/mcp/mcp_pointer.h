#pragma once

// Where the guest draws its mouse pointer. The emulator only hands the guest
// relative counts; these functions find the pointer by comparing frames
// around a small mouse move, and find it again later by its stored image.
// They work on plain 0x00RRGGBB frames so they can be tried on drawn ones.

#include <cstdint>
#include <string>
#include <vector>

struct PointerEstimate {
    bool known = false;
    int32_t x = 0, y = 0;  // top-left of the pointer's box, in screenshot pixels
    int32_t width = 0, height = 0;
    int32_t screen_width = 0, screen_height = 0;  // the screen it was measured on
    double pixels_per_count_x = 0.0, pixels_per_count_y = 0.0;
    uint64_t frame = 0;           // frame the pointer was last seen in
    uint64_t generation = 0;      // machine generation it was measured in
    bool estimated = false;       // moved by counts since it was last seen
    std::vector<uint32_t> image;  // width x height, 0 outside the mask
    std::vector<uint8_t> mask;    // 1 where the pixel belongs to the pointer
};

// What a measurement found. Status 1: nothing usable moved; 2: the move was
// smaller than the pointer; 3: anything else. 0 when found.
struct PointerMeasureResult {
    bool found = false;
    int32_t status = 1;
    std::string reason;
};

// Measures the pointer from three frames of w x h pixels: `before` the
// measuring move of (dx, dy) counts, `after` it, and `current` with the
// pointer moved back. On success the estimate takes the pointer's box,
// image and scale (the caller stamps its frame and generation).
PointerMeasureResult mcp_find_mouse_pointer(const uint32_t* before, const uint32_t* after, const uint32_t* current,
                                            int32_t w, int32_t h, int32_t dx, int32_t dy, PointerEstimate& estimate);

// Looks for the stored pointer image in a w x h frame. True on exactly one
// placement, which becomes the estimate's position; the scale is refined
// from the last move (start x0, y0, counts cx, cy) when that move was long
// and clear of the screen edges.
bool mcp_find_pointer_template(PointerEstimate& estimate, const uint32_t* frame, int32_t w, int32_t h, int32_t x0,
                               int32_t y0, int32_t cx, int32_t cy);

// Dead reckoning: moves a known estimate by counts, kept on its screen.
void mcp_move_pointer_estimate(PointerEstimate& estimate, int32_t cx, int32_t cy);

// Share of the estimate's mask pixels that the frame still shows in the
// pointer's colours: compared and matching counts.
void mcp_pointer_visibility(const PointerEstimate& estimate, const uint32_t* frame, int32_t& compared,
                            int32_t& matching);
