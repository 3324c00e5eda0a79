#pragma once
// What the CGA and EGA tests compare frames with: the IBM monitors' sixteen
// colours and the frame pixel that shows a mode's pixel.
#include <cstdint>
#include <cstdio>
#include <string>

#include "video/video_card.h"

namespace cga_ega_frames {

// The sixteen RGB colours of the IBM monitors (ARGB).
constexpr uint32_t kRgbi[16] = {0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA,
                                0xFFAA5500, 0xFFAAAAAA, 0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF,
                                0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF};

// The frame pixel that shows pixel (x, y) of a `width` x `height` mode,
// whatever repeat the card uses to fill its frame.
inline uint32_t ModePixel(const VideoCard& card, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    const uint32_t fx = x * card.frame_width / width;
    const uint32_t fy = y * card.frame_height / height;
    return card.frame_buffer[static_cast<size_t>(fy) * card.frame_width + fx];
}

inline std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", v);
    return text;
}

}  // namespace cga_ega_frames
