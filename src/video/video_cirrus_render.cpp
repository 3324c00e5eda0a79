// Scan-out of the Cirrus packed-pixel (extended) modes and the hardware cursor.
#include <algorithm>
#include <cstring>

#include "video/video_card.h"

namespace {

// Turns a run of video memory into 32-bit pixels and lays the hardware cursor over them.
// RenderExtendedLine reads the line directly or through a wrapped copy and converts it according
// to pixel_format. DrawHardwareCursor changes the same buffer in place and may invert what it
// finds, so it has to come after the line is drawn. Both work on the pixels from first up to but
// not including end.
inline uint32_t Widen6(uint32_t v) { return ((v << 2) | (v >> 4)) & 0xFF; }

// Colour of a 3:3:2 byte: red bits 5-7, green bits 2-4, blue bits 0-1.
inline uint32_t Rgb332(uint32_t b) {
    // The factors stretch each field to the full range: 7 * 36 + 3 = 255 for red and green, 3 * 85
    // = 255 for blue.
    const uint32_t r = b >> 5, g = (b >> 2) & 7, bl = b & 3;
    return 0xFF000000u | ((r * 36 + r / 2) << 16) | ((g * 36 + g / 2) << 8) | (bl * 85);
}

}  // namespace

uint32_t VideoCard::CursorColour(int which) const {
    // Entries take three bytes, so entry 15 starts at 45. Widen6 repeats the top two bits at the
    // bottom, which makes 63 come out as 255 and not 252.
    const uint8_t* e = &ext_dac[which ? 45 : 0];  // extended entry 15 or 0
    return 0xFF000000u | (Widen6(e[0]) << 16) | (Widen6(e[1]) << 8) | Widen6(e[2]);
}

void VideoCard::RenderExtendedLine(uint32_t* dst, uint32_t first, uint32_t end) {
    // The row address counts four-byte units: the mask wraps the line start at 256 KB, or at 2 MB
    // with extended_wrap.
    const uint32_t start = (row_address & (extended_wrap ? 0x7FFFFu : 0xFFFFu)) * 4;
    const uint32_t bpp = pixel_format == 7 ? 1 : bytes_per_pixel;
    // The usual case reads one run of VRAM; a line that runs past the end of
    // the memory wraps byte by byte.
    const bool contiguous = static_cast<uint64_t>(start) + static_cast<uint64_t>(end) * bpp <= vram_size;
    uint8_t wrapped[kLineBufferPixels * 3];
    const uint8_t* src;
    if (contiguous) {
        src = vram + start;
    } else {
        const uint32_t n = std::min(end, kLineBufferPixels) * bpp;
        // Bytes keep their index within the line, so the loops below work the same on either
        // source.
        for (uint32_t i = first * bpp; i < n; ++i) wrapped[i] = vram[(start + i) & vram_mask];
        src = wrapped;
        // The copy holds kLineBufferPixels pixels at most, so the loops must stop there too.
        end = std::min(end, kLineBufferPixels);
    }
    switch (pixel_format) {
        case 0:
            for (uint32_t x = first; x < end; ++x) dst[x] = masked_colours[src[x]];
            break;
        case 1:
            for (uint32_t x = first; x < end; ++x) dst[x] = 0xFF000000u | src[x] * 0x010101u;
            break;
        case 2:
            for (uint32_t x = first; x < end; ++x) dst[x] = Rgb332(src[x]);
            break;
        case 3:
            for (uint32_t x = first; x < end; ++x) dst[x] = rgb555_high[src[2 * x + 1]] | rgb555_low[src[2 * x]];
            break;
        // Mixed format: the top bit picks the palette for that pixel, so 0x8005 shows colour 5 and
        // 0x0005 is a direct 5:5:5 value.
        case 4:
            for (uint32_t x = first; x < end; ++x) {
                const uint8_t lo = src[2 * x], hi = src[2 * x + 1];
                dst[x] = (hi & 0x80) ? masked_colours[lo] : (rgb555_high[hi] | rgb555_low[lo]);
            }
            break;
        case 5:
            for (uint32_t x = first; x < end; ++x) dst[x] = rgb565_high[src[2 * x + 1]] | rgb565_low[src[2 * x]];
            break;
        case 6:
            for (uint32_t x = first; x < end; ++x) {
                const uint8_t* p = src + 3 * x;
                // Memory holds blue, green, red: bytes 10 20 30 (hex) become 0xFF302010.
                dst[x] = 0xFF000000u | (static_cast<uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
            }
            break;
        default: std::fill(dst + first, dst + end, 0xFF000000u); break;
    }
}

void VideoCard::DrawHardwareCursor(uint32_t* dst, uint32_t first, uint32_t end) {
    const uint32_t size = (seq_regs[0x12] & 4) ? 64 : 32;
    // Signed, so that rows above the cursor come out negative and are rejected.
    const int64_t r = static_cast<int64_t>(cursor_row) - cursor_y;
    if (r < 0 || r >= size) return;
    const uint32_t x0 = std::max<uint32_t>(cursor_x, first);
    const uint32_t x1 = std::min<uint32_t>(end, cursor_x + size);
    if (x0 >= x1) return;
    // The patterns sit in the last 16 KB of video memory.
    const uint32_t pattern = vram_size - 0x4000 + (size == 64 ? (seq_regs[0x13] & 0x3C) : seq_regs[0x13]) * 256u;
    const uint32_t bytes = size / 8;
    uint32_t first_at, second_at;
    // A 32-pixel pattern stores 128 bytes of plane 0, then 128 of plane 1. A 64-pixel one
    // interleaves them, eight bytes of each per row, and fills 1 KB, which is why the low two bits
    // of SR13 are dropped for it.
    if (size == 32) {
        first_at = pattern + static_cast<uint32_t>(r) * 4;
        second_at = first_at + 128;
    } else {
        first_at = pattern + static_cast<uint32_t>(r) * 16;
        second_at = first_at + 8;
    }
    uint64_t plane0 = 0, plane1 = 0;  // bit size - 1 is the leftmost pixel
    for (uint32_t k = 0; k < bytes; ++k) {
        plane0 = (plane0 << 8) | vram[(first_at + k) & vram_mask];
        plane1 = (plane1 << 8) | vram[(second_at + k) & vram_mask];
    }
    const uint32_t background = CursorColour(0), foreground = CursorColour(1);
    for (uint32_t x = x0; x < x1; ++x) {
        const uint32_t shift = size - 1 - (x - cursor_x);
        const uint32_t a = (plane0 >> shift) & 1, b = (plane1 >> shift) & 1;
        // Plane bits 11 give the foreground, 10 inverts the pixel below, 01 gives the background
        // and 00 leaves the pixel alone. Inverting twice restores the pixel, so a span must be
        // drawn only once.
        if (a && b) {
            dst[x] = foreground;
        } else if (a) {
            dst[x] ^= 0x00FFFFFFu;
        } else if (b) {
            dst[x] = background;
        }
    }
}
