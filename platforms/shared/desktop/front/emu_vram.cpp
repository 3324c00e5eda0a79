// Decoders of the video card's memory for the VRAM viewer and the MCP
// frame-buffer tool, and the viewers' per-frame refresh.
#include "front/emu_vram.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "bus/memory_bus.h"
#include "stb_image_write.h"
#include "video/video_card.h"
#include "video/voodoo.h"

// Turns video memory into RGBA pictures and refreshes the two viewers that show them.
// vram_decode_view picks the decoder: CGA cards and the linear and text views have their own,
// while the plane, planar and 256-colour views are drawn in place. A VramView travels along,
// carrying requests or geometry into the linear and text decoders and the display's position back
// out. The viewer updates keep a hash of their inputs in the shared module state and skip the work
// while it is unchanged. The PNG export uses the same Voodoo size rule but its own pixel buffer.
EmuVramModule& emu_vram_module() {
    static EmuVramModule state;
    return state;
}

namespace {

// The card's 0xAARRGGBB as RGBA bytes: red and blue exchanged.
inline uint32_t Rgba(uint32_t argb) { return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFF) | ((argb & 0xFF) << 16); }

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kBlack = 0xFF000000u;

// The display start in CRTC addresses, with the Cirrus high bits.
uint32_t DisplayStart(const VideoCard& v) {
    const uint8_t* cr = v.crtc_regs;
    uint32_t s = (static_cast<uint32_t>(cr[0x0C]) << 8) | cr[0x0D];
    // CR1B bit 0 becomes address bit 16, and its bits 2 and 3 become bits 17 and 18. With CR0C
    // 0x12, CR0D 0x34 and CR1B 0x05 the start is 0x31234.
    if (v.is_cirrus) s |= ((cr[0x1B] & 1u) << 16) | (((cr[0x1B] >> 2) & 3u) << 17);
    return s;
}

// The plane address of unit address `a` as the CRTC forms it, except that
// bits 13 and 14 are cleared (not taken from the row scan) when CR17 asks
// for the CGA interleave.
uint32_t TranslateAddress(const VideoCard& v, uint32_t a) {
    const uint8_t* cr = v.crtc_regs;
    // The address bit that word mode brings round into bit 0 after the shift: 15 or 13, chosen by
    // CR17 bit 5.
    const uint32_t q = (cr[0x17] & 0x20) ? 15 : 13;
    uint32_t m;
    if (v.is_cirrus && v.extended_wrap) {
        if (cr[0x14] & 0x40) {
            // Double-word mode with the extended wrap: bits 14 and 15 come back as bits 0 and 1,
            // and bits 16 to 18 stay in place. Unit 0x4001 therefore maps to 5, not to 4 as in the
            // 16-bit branch below.
            m = ((a & 0x3FFF) << 2) | ((a >> 14) & 3) | (a & 0x70000);
        } else {
            uint32_t x = a & 0x7FFFF;
            m = (cr[0x17] & 0x40) ? x : ((((x >> q) & 1) | (x << 1)) & 0x7FFFF);
        }
    } else {
        uint32_t w = a & 0xFFFF;
        if (cr[0x14] & 0x40) {
            m = (w * 4) & 0xFFFF;
        } else if (cr[0x17] & 0x40) {
            m = w;
        } else {
            // Word mode doubles the address and fills bit 0 from bit q: with q at 15, unit 0x8001
            // becomes 0x0003.
            m = (((w >> q) & 1) | (w << 1)) & 0xFFFF;
        }
    }
    if (!(cr[0x17] & 1)) m &= ~0x2000u;
    if (!(cr[0x17] & 2)) m &= ~0x4000u;
    // The mask comes last, so that whichever mode formed the address, it stays within a plane.
    return m & v.plane_mask;
}

inline uint8_t PlaneByte(const VideoCard& v, uint32_t a, uint32_t plane) {
    return v.vram[VideoCard::VramIndex(a & v.plane_mask, plane)];
}

// The four CGA colours of 320 x 200 (colour 0 and pixels 1-3).
void CgaPalette(const VideoCard& v, uint32_t out[4]) {
    // Colour 0 is chosen freely by the low four bits of cga_colour, while the other three come
    // from a fixed set. Bit 4 selects the bright half of the table, and bit 5 selects 3, 5, 7
    // instead of 2, 4, 6 unless mode bit 2 forces 3, 4, 7. A cga_colour of 0x30 gives entries 0,
    // 11, 13 and 15.
    const uint32_t* t = v.cga_colours;
    out[0] = t[v.cga_colour & 0x0F];
    const uint32_t i = (v.cga_colour & 0x10) ? 8 : 0;
    if (v.cga_mode & 4) {
        out[1] = t[i | 3];
        out[2] = t[i | 4];
        out[3] = t[i | 7];
    } else {
        const uint32_t d = (v.cga_colour & 0x20) ? 3 : 2;
        out[1] = t[i | d];
        out[2] = t[i | (d + 2)];
        out[3] = t[i | (d + 4)];
    }
}

}  // namespace

uint32_t vram_planar_address(const VideoCard& v, int32_t view, uint32_t unit) {
    if (view >= kVramViewPlane0 && view < kVramViewPlanar) return unit & 0xFFFF;
    return TranslateAddress(v, unit);
}

bool vram_decode_view(const VideoCard& v, int32_t view, int32_t pitch, int32_t format, int32_t start, uint32_t* image,
                      VramView* out) {
    // Tested before anything is written, so a refused call leaves both the image and the result
    // untouched.
    if (view < 0 || view > 7 || !image || !out) return false;
    *out = VramView();
    if (v.is_cga) {
        vram_decode_cga(v, image, out);
        return true;
    }
    const uint8_t* cr = v.crtc_regs;
    const uint32_t s = DisplayStart(v);
    if (view == kVramViewLinear) {
        // These three fields are requests to the linear decoder, which replaces them with the
        // values it really used. An unknown format becomes 0, meaning that the card's mode
        // decides.
        out->format = format >= 1 && format <= 4 ? format : 0;
        out->pitch = pitch > 0 ? pitch : 0;
        out->start = start;
        vram_decode_linear(v, image, out);
        return true;
    }
    uint32_t p = pitch > 0 ? static_cast<uint32_t>(pitch) : cr[0x13] * 2u;
    // The pitch is a divisor below, so a zero offset register falls back to 80 units.
    if (p == 0) p = 80;
    const uint32_t f = view == kVramView256 ? 4 : 8;
    const uint32_t char_lines = (cr[9] & 0x1Fu) + 1;
    const uint32_t h = view == kVramViewText ? char_lines : 1;
    const bool single = view < kVramViewPlanar;
    // How many units fit before the 16-bit plane address repeats: each unit advances it by four
    // bytes in double-word mode, by one in byte mode and by two in word mode. A single plane is
    // shown untranslated, so all 64K addresses count.
    const uint32_t units = single ? 0x10000 : (cr[0x14] & 0x40) ? 0x4000 : (cr[0x17] & 0x40) ? 0x10000 : 0x8000;
    out->pitch = static_cast<int32_t>(p);
    out->unit_pixels = static_cast<int32_t>(f);
    out->unit_lines = static_cast<int32_t>(h);
    out->width = static_cast<int32_t>(std::min(p * f, kVramImageSide));
    // Whole rows only: 0x10000 units at a pitch of 80 give 819 rows, and the picture stops at the
    // image's side.
    out->height = static_cast<int32_t>(std::min(h * (units / p), kVramImageSide));
    // The display start is split into row and column of this picture. Start 165 at pitch 80 with 8
    // x 1 pixel units lies at x 40, y 2; in a text view with 16-line cells the same start lies at
    // y 32.
    out->visible_y = static_cast<int32_t>(h * (s / p));
    out->visible_x = static_cast<int32_t>((s % p) * f);
    out->visible_width = static_cast<int32_t>((cr[1] + 1u) * f);
    // Display lines are reduced to unit rows, counting a row twice as tall when CR9 bit 7 doubles
    // the scan lines. In a graphics view, 400 lines with two lines per row become 200 image rows;
    // in text, 16-line cells give 25 rows and 400 image rows again.
    out->visible_height = static_cast<int32_t>(h * (v.display_lines / (char_lines << ((cr[9] >> 7) & 1))));
    if (view == kVramViewText) {
        vram_decode_text(v, image, out);
        return true;
    }
    // Taken from the limited width rather than the pitch, so a wide row is cut at the image's edge
    // instead of running into the next one. The address below still steps by the full pitch.
    const uint32_t row_units = static_cast<uint32_t>(out->width) / f;
    for (int32_t y = 0; y < out->height; ++y) {
        uint32_t* row = image + static_cast<size_t>(y) * kVramImageSide;
        for (uint32_t u = 0; u < row_units; ++u) {
            const uint32_t a = u + static_cast<uint32_t>(y) * p;
            uint32_t* px = row + u * f;
            if (single) {
                const uint8_t b = PlaneByte(v, a & 0xFFFF, static_cast<uint32_t>(view));
                for (uint32_t i = 0; i < 8; ++i) px[i] = ((b >> (7 - i)) & 1) ? kWhite : kBlack;
                continue;
            }
            const uint32_t m = TranslateAddress(v, a);
            uint8_t planes[4];
            for (uint32_t k = 0; k < 4; ++k) planes[k] = PlaneByte(v, m, k);
            if (view == kVramView256) {
                // Each plane supplies one whole pixel here, plane 0 the leftmost.
                for (uint32_t i = 0; i < 4; ++i) px[i] = Rgba(v.dac_colours[planes[i]]);
            } else {
                for (uint32_t i = 0; i < 8; ++i) {
                    const uint32_t bit = 7 - i;
                    uint32_t c = 0;
                    // Plane k supplies bit k of the colour number: set bits in planes 0 and 2
                    // alone give colour 5.
                    for (uint32_t k = 0; k < 4; ++k) c |= ((planes[k] >> bit) & 1u) << k;
                    px[i] = Rgba(v.attr_colours[c]);
                }
            }
        }
    }
    return true;
}

// Needs the geometry already filled in, as vram_decode_view does: the cell height and pitch, and
// the picture size from which the row and column counts follow. The lower limits of 1 keep the
// division valid for an empty view.
void vram_decode_text(const VideoCard& v, uint32_t* image, VramView* view) {
    const uint32_t h = std::max(1, view->unit_lines);
    const uint32_t p = std::max(1, view->pitch);
    const uint32_t rows = static_cast<uint32_t>(view->height) / h;
    const uint32_t cols = static_cast<uint32_t>(view->width) / 8;
    const uint32_t sr3 = v.seq_regs[3];
    // Each font base is built from three scattered bits of SR3: bits 0, 1 and 4 for the first,
    // bits 2, 3 and 5 for the second. SR3 0x10 puts the first font at 0x2000, and 0x04 puts the
    // second at 0x4000.
    const uint32_t font_a = (sr3 & 3) * 0x4000u + ((sr3 >> 4) & 1) * 0x2000u;
    const uint32_t font_b = ((sr3 >> 2) & 3) * 0x4000u + ((sr3 >> 5) & 1) * 0x2000u;
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            const uint32_t m = TranslateAddress(v, c + r * p);
            const uint8_t code = PlaneByte(v, m, 0);
            const uint8_t attr = PlaneByte(v, m, 1);
            const uint32_t fg = Rgba(v.attr_colours[attr & 0x0F]);
            const uint32_t bg = Rgba(v.attr_colours[attr >> 4]);
            // Attribute bit 3 selects the second font and also remains part of the foreground
            // colour number.
            const uint32_t font = (attr & 8) ? font_b : font_a;
            for (uint32_t k = 0; k < h; ++k) {
                // Glyphs lie in plane 2 at 32 bytes apiece whatever the cell height, and are
                // addressed without the CRTC translation. Code 0x41 starts 0x820 bytes into its
                // font.
                const uint8_t glyph = PlaneByte(v, font + code * 32u + k, 2);
                uint32_t* px = image + static_cast<size_t>(r * h + k) * kVramImageSide + c * 8;
                for (uint32_t i = 0; i < 8; ++i) px[i] = ((glyph >> (7 - i)) & 1) ? fg : bg;
            }
        }
    }
}

void vram_decode_linear(const VideoCard& v, uint32_t* image, VramView* view) {
    static const int32_t kBytes[5] = {1, 1, 2, 2, 3};
    int32_t format = view->format;
    // Without a valid request the format follows the card. Anything but a Cirrus extended mode
    // with a listed pixel format is read as 8 bits per pixel.
    if (format < 1 || format > 4) {
        format = 1;
        if (v.is_cirrus && v.extended_mode) {
            switch (v.pixel_format) {
                case 3:
                case 4: format = 2; break;
                case 5: format = 3; break;
                case 6: format = 4; break;
                default: break;
            }
        }
    }
    const uint32_t b = static_cast<uint32_t>(kBytes[format]);
    uint32_t pitch = view->pitch > 0 ? static_cast<uint32_t>(view->pitch) : 0;
    if (pitch == 0) {
        uint32_t offset = v.crtc_regs[0x13];
        // The ninth offset bit comes from CR1B bit 4. The register counts 8-byte steps, so 80
        // means 640 bytes per row and the extra bit adds 2048.
        if (v.is_cirrus) offset |= ((v.crtc_regs[0x1B] >> 4) & 1u) << 8;
        pitch = offset * 8;
        if (pitch == 0) pitch = 1024;
    }
    // A row must hold at least one pixel: a requested pitch of 2 at 24 bits becomes 3, which keeps
    // the width above zero and the read bound below true.
    pitch = std::max(pitch, b);
    // One unit of the display start stands for four bytes of linear memory.
    const uint32_t display = 4 * DisplayStart(v);
    uint32_t start = view->start >= 0 ? static_cast<uint32_t>(view->start) : display;
    // Keeps the unsigned subtraction for the height from wrapping. A start at the very end gives
    // height 0, and nothing is drawn.
    start = std::min(start, v.vram_size);
    view->format = format;
    view->bytes_per_pixel = static_cast<int32_t>(b);
    view->pitch = static_cast<int32_t>(pitch);
    view->start = static_cast<int32_t>(start);
    view->unit_pixels = 1;
    view->unit_lines = 1;
    view->width = static_cast<int32_t>(std::min(pitch / b, kVramImageSide));
    view->height = static_cast<int32_t>(std::min((v.vram_size - start) / pitch, kVramImageSide));
    // When the display begins before the first decoded byte, the visible corner keeps its incoming
    // value, which is 0 after vram_decode_view.
    if (display >= start) {
        view->visible_y = static_cast<int32_t>((display - start) / pitch);
        view->visible_x = static_cast<int32_t>(((display - start) % pitch) / b);
    }
    view->visible_width = static_cast<int32_t>(v.frame_width);
    view->visible_height = static_cast<int32_t>(v.frame_height);
    // Every pixel read ends inside the card's memory: y < (size - start) / pitch
    // and (x + 1) * b <= pitch.
    for (int32_t y = 0; y < view->height; ++y) {
        const uint8_t* src = v.vram + start + static_cast<size_t>(y) * pitch;
        uint32_t* row = image + static_cast<size_t>(y) * kVramImageSide;
        for (int32_t x = 0; x < view->width; ++x, src += b) {
            uint32_t argb;
            if (format == 1) {
                argb = v.dac_colours[src[0]];
            } else if (format == 4) {
                argb =
                    0xFF000000u | (static_cast<uint32_t>(src[2]) << 16) | (static_cast<uint32_t>(src[1]) << 8) | src[0];
            } else {
                const uint32_t w = src[0] | (static_cast<uint32_t>(src[1]) << 8);
                // Red sits one bit higher in the 16-bit format, because green has six bits there
                // instead of five.
                const uint32_t r5 = format == 2 ? (w >> 10) & 0x1F : (w >> 11) & 0x1F;
                const uint32_t bl = w & 0x1F;
                uint32_t g;
                if (format == 2) {
                    const uint32_t g5 = (w >> 5) & 0x1F;
                    // Repeating the top bits in the low ones spreads the value over the full
                    // range: 31 becomes 255 and 16 becomes 132, where a plain shift would stop at
                    // 248.
                    g = (g5 << 3) | (g5 >> 2);
                } else {
                    const uint32_t g6 = (w >> 5) & 0x3F;
                    g = (g6 << 2) | (g6 >> 4);
                }
                argb = 0xFF000000u | (((r5 << 3) | (r5 >> 2)) << 16) | (g << 8) | ((bl << 3) | (bl >> 2));
            }
            row[x] = Rgba(argb);
        }
    }
}

void vram_decode_cga(const VideoCard& v, uint32_t* image, VramView* view) {
    const uint8_t* regs = v.crtc6845 ? v.crtc6845->regs : nullptr;
    // At least 1, since the row count below divides by it; this also covers a card without a 6845
    // and a register still at 0.
    const uint32_t r1 = std::max<uint32_t>(1, regs ? regs[1] : 0);
    *view = VramView();
    view->unit_pixels = 8;
    // Graphics modes have a fixed 640 x 200 picture, so the CRTC registers play no part in this
    // branch.
    if (v.cga_mode & 2) {
        view->pitch = 80;
        view->width = view->visible_width = 640;
        view->height = view->visible_height = 200;
        view->unit_lines = 1;
        uint32_t colours[4];
        CgaPalette(v, colours);
        const uint32_t on = Rgba(v.cga_colours[v.cga_colour & 0x0F]);
        for (uint32_t y = 0; y < 200; ++y) {
            const uint8_t* src = v.vram + (y & 1) * 8192 + (y / 2) * 80;
            uint32_t* row = image + static_cast<size_t>(y) * kVramImageSide;
            for (uint32_t x = 0; x < 640; ++x) {
                if (v.cga_mode & 0x10) {
                    // One bit per pixel, highest bit leftmost: x 10 is bit 5 of byte 1.
                    row[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1) ? on : Rgba(kBlack);
                } else {
                    const uint32_t pixel = x >> 1;  // two image pixels per 2-bit pixel
                    // Two bits per pixel, each drawn twice to fill 640 columns: x 10 is pixel 5,
                    // found in bits 5 and 4 of byte 1.
                    row[x] = Rgba(colours[(src[pixel >> 2] >> (6 - 2 * (pixel & 3))) & 3]);
                }
            }
        }
        return;
    }
    // As many rows of two-byte cells as 16 KB holds: 102 for 80 columns. The limit of 128 rows of
    // 8 lines is exactly the image's height.
    const uint32_t rows = std::min<uint32_t>(0x4000 / (2 * r1), 128);
    view->pitch = static_cast<int32_t>(r1);
    view->width = r1 >= 128 ? 1024 : static_cast<int32_t>(r1 * 8);
    view->height = static_cast<int32_t>(rows * 8);
    view->unit_lines = 8;
    view->visible_width = static_cast<int32_t>(r1 * 8);
    view->visible_height = static_cast<int32_t>(v.display_lines);
    const uint8_t* font = VideoCard::CgaFont();
    const uint32_t cols = static_cast<uint32_t>(view->width) / 8;
    // With mode bit 5 set, attribute bit 7 is not part of the background colour, so attribute 0xF0
    // gives background 7 instead of 15.
    const uint8_t bg_mask = (v.cga_mode & 0x20) ? 7 : 15;
    for (uint32_t i = 0; i < rows; ++i) {
        for (uint32_t j = 0; j < cols; ++j) {
            const uint32_t a = (((r1 * i + j) & 0xFFFF) * 2) & 0x3FFF;
            const uint8_t code = v.vram[a];
            const uint8_t attr = v.vram[(a + 1) & 0x3FFF];
            const uint32_t fg = Rgba(v.cga_colours[attr & 0x0F]);
            const uint32_t bg = Rgba(v.cga_colours[(attr >> 4) & bg_mask]);
            for (uint32_t k = 0; k < 8; ++k) {
                const uint8_t glyph = font[code * 8u + k];
                uint32_t* px = image + static_cast<size_t>(i * 8 + k) * kVramImageSide + j * 8;
                for (uint32_t x = 0; x < 8; ++x) px[x] = ((glyph >> (7 - x)) & 1) ? fg : bg;
            }
        }
    }
}

namespace {

// The size of a Voodoo buffer image: the board's display while its timing
// runs, else one buffer of its memory layout; 0 when it has none.
void VoodooImageSize(const Voodoo& v, int32_t* width, int32_t* height) {
    // The field counts 64-pixel steps, so 10 means rows of 640.
    uint32_t row = ((v.regs[Voodoo::kFbiInit1] >> 4) & 0xF) * 64;
    uint32_t w = v.video_on ? v.width : row;
    // The masked FbiInit2 field, left in place, is divided by the row length: 0x4B000 over 640
    // gives 480 lines. A zero row length yields height 0 instead of a division by zero, and
    // callers take that as no picture.
    uint32_t h = v.video_on ? v.height : (row ? (v.regs[Voodoo::kFbiInit2] & 0xFF800) / row : 0);
    *width = static_cast<int32_t>(std::min(w, 1024u));
    *height = static_cast<int32_t>(std::min(h, 1024u));
}

const Voodoo* PoweredVoodoo() {
    const KorvaneCore* core = emu_core;
    if (emu_media_loading != 0 || !core || !core->powered || !core->VideoView()) return nullptr;
    return core->VideoView()->voodoo;
}

// The Voodoo Buffers window's picture: copied only while the window shows,
// and again only once the board drew or swapped since the last copy.
void UpdateVoodooViewer() {
    VoodooViewerState& vv = emu_vram_module().voodoo_viewer;
    vv.open = config_debug.Debug && config_debug.VoodooBuffers;
    vv.buffer = config_debug.VoodooBuffer;
    vv.zoom = config_debug.VoodooZoom == 1 ? 2 : 1;
    const Voodoo* voodoo = PoweredVoodoo();
    uint32_t* image = reinterpret_cast<uint32_t*>(emu_vram_viewer_buffers[1]);
    int32_t w = 0, h = 0;
    if (vv.open && voodoo && image) {
        // The workers finish first, so the counters tell what was drawn.
        voodoo->SyncRenderer();
        VoodooImageSize(*voodoo, &w, &h);
    }
    if (w <= 0 || h <= 0) {
        vv.width = vv.height = 0;
        // Forgetting the key together with the size makes the next picture a fresh copy, even if
        // the board has not drawn since.
        vv.last_key = 0;
        return;
    }
    // Front and back are resolved to the board's current buffer numbers, so a swap alone changes
    // the index and with it the key.
    const int index = vv.buffer == 0 ? voodoo->front_buffer : (vv.buffer == 1 ? voodoo->back_buffer : 2);
    constexpr uint64_t kPrime = 0x100000001B3ull;
    uint64_t key = 0xCBF29CE484222325ull;
    // Folds into one number all that decides the copy: the board object, its pixel counters, the
    // buffer, the size and the layout register.
    for (uint64_t value :
         {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(voodoo)), static_cast<uint64_t>(voodoo->stats.pixels_in),
          static_cast<uint64_t>(voodoo->stats.pixels_out), static_cast<uint64_t>(index), static_cast<uint64_t>(w),
          static_cast<uint64_t>(h), static_cast<uint64_t>(voodoo->regs[Voodoo::kFbiInit2])})
        key = (key ^ value) * kPrime;
    if (key == vv.last_key) return;
    vv.last_key = key;
    voodoo->CopyBufferRgba(index, image, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    vv.width = w;
    vv.height = h;
    vv.copied_buffer = index;
    ++vv.copies;
}

// Passed to stb_image_write, which may deliver the PNG in several pieces; appending keeps them in
// order.
void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

// The buffer number goes to the board as it is, unlike the viewer's choice, which is first mapped
// to front or back. The size pointers must be valid; they are written only on success.
bool emu_voodoo_buffer_png(int buffer, std::string* png, int32_t* width, int32_t* height) {
    const Voodoo* v = PoweredVoodoo();
    if (!png || !v || buffer < 0 || buffer > 2) return false;
    int32_t w = 0, h = 0;
    VoodooImageSize(*v, &w, &h);
    if (w <= 0 || h <= 0) return false;
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
    v->CopyBufferRgba(buffer, pixels.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    // 0xAARRGGBB words to the R, G, B, A bytes of the PNG.
    for (uint32_t& p : pixels) p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFF) | ((p & 0xFF) << 16);
    png->clear();
    stbi_write_png_to_func(AppendBytes, png, w, h, 4, pixels.data(), w * 4);
    // An encoder that delivered no bytes is recognised by the string, which was cleared just
    // before.
    if (png->empty()) return false;
    *width = w;
    *height = h;
    return true;
}

void emu_update_vram_viewers() {
    UpdateVoodooViewer();

    VramViewerState& s = emu_vram_module().vram_viewer;
    const KorvaneCore* core = emu_core;
    uint32_t* image = reinterpret_cast<uint32_t*>(emu_vram_viewer_buffers[0]);
    if (!s.open || emu_media_loading != 0 || !core || !core->powered || !core->VideoView() || !image) {
        // Clearing the hash makes the viewer decode again once it is reopened or the machine is
        // back, even with the same selections.
        s.last_hash = 0;
        return;
    }
    constexpr uint64_t kPrime = 0x100000001B3ull;
    const uint64_t writes = core->MemoryView() ? core->MemoryView()->change_count : 0;
    const uint64_t now = core->SchedulerView() ? core->SchedulerView()->now : 0;
    uint64_t h = writes * kPrime;
    auto mix = [&h](uint64_t value) { h = (h ^ value) * kPrime; };
    auto mix32 = [&mix](int32_t value) { mix(static_cast<uint64_t>(static_cast<int64_t>(value))); };
    // The scheduler's time is part of the hash, so decodes are skipped only while it stands still
    // as well, and a changed selection still gets through then.
    mix(now);
    mix32(s.view);
    mix32(s.planar_pitch);
    mix32(s.linear_format);
    mix32(s.linear_pitch);
    // While following the display, the stored start is left out of the hash, so editing it causes
    // no decode.
    mix32(s.follow_display_start ? -1 : s.start);
    if (h == s.last_hash) return;
    s.last_hash = h;
    // The linear and planar views keep separate pitches, as one counts bytes and the other CRTC
    // addresses.
    const int32_t pitch = s.view == kVramViewLinear ? s.linear_pitch : s.planar_pitch;
    vram_decode_view(*core->VideoView(), s.view, pitch, s.linear_format, s.follow_display_start ? -1 : s.start, image,
                     &s.result);
    ++s.decodes;
}
