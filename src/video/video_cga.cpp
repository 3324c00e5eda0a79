// The IBM CGA: its 6845 CRT controller, mode and colour registers, status
// port, timing, the RGB and text renderers and the NTSC composite model that
// gives the 640 x 200 mode its artefact colours.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/embedded_files.h"
#include "trace/trace_logger.h"
#include "video/video_card.h"

namespace {

// Write masks of R0-R15; R16 and R17 (light pen) are read only.
constexpr uint8_t kCrtc6845Mask[16] = {0xFF, 0xFF, 0xFF, 0x0F, 0x7F, 0x1F, 0x7F, 0x7F,
                                       0x03, 0x1F, 0x7F, 0x1F, 0x3F, 0xFF, 0x3F, 0xFF};
// Passed as a palette, this makes the renderers output colour indices 0 to 15 instead of RGB, as
// RenderCgaComposite needs.
constexpr uint32_t kIdentityColours[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint32_t kCgaDotClock = 14318180;
constexpr uint16_t kFlagNotAsWritten = 1u << 1;
// Registers read while no 6845 is linked.
constexpr uint8_t kNo6845[18] = {};

}  // namespace

// The lookup runs once, on the first call. A file that is absent or not exactly 2048 bytes gives
// blank glyphs, so callers need no null check.
const uint8_t* VideoCard::CgaFont() {
    static const uint8_t* font = [] {
        static const uint8_t kBlank[256 * 8] = {};
        const EmbeddedFile* f = FindEmbeddedFile("fonts/cga-font8.bin");
        return (f && f->size == sizeof(kBlank)) ? f->data : kBlank;
    }();
    return font;
}

// ---------------------------------------------------------------------------
// Ports.

uint8_t VideoCard::ReadCgaPort(uint16_t port, uint64_t time) const {
    port &= 0x3FF;
    if (port >= 0x3D0 && port <= 0x3D7) {
        // Even ports select the index and odd ports reach the data. Here the index reads back as
        // 0xFF, as do registers other than R14 to R17.
        if (!(port & 1) || !crtc6845) return 0xFF;
        uint8_t r = crtc6845->index;
        return (r >= 14 && r <= 17) ? crtc6845->regs[r] : 0xFF;
    }
    if (port != 0x3DA) return 0xFF;
    if (!signal) return 0x05;
    // Bit 0 is clear while the beam is inside the displayed area; bit 3, added below, marks
    // vertical retrace. With no signal the port reads a constant 0x05.
    uint8_t v = (line < display_lines && time < display_end_time) ? 0x00 : 0x05;
    if (line >= vretrace_start && line < vretrace_end) v |= 0x08;
    return v;
}

// Every register is masked first and compared with its stored value, so rewriting the same value
// costs no rendering. On a real change the picture is drawn up to the beam before the store, so
// pixels already passed keep the old setting.
void VideoCard::WriteCgaPort(uint16_t port, uint8_t value, uint64_t time) {
    port &= 0x3FF;
    if (port >= 0x3D0 && port <= 0x3D7 && crtc6845) {
        Crtc6845& c = *crtc6845;
        if (!(port & 1)) {
            c.index = value & 0x1F;
        } else if (c.index < 16) {
            uint8_t r = c.index;
            uint8_t v = value & kCrtc6845Mask[r];
            if (v != c.regs[r]) {
                RenderUpToBeam(time);
                c.regs[r] = v;
                // R0, R4, R5 and R9 are the registers that set the total dots and lines, so these
                // can make the signal appear or vanish.
                if (r == 0 || r == 4 || r == 5 || r == 9) CheckCgaSignal(time);
            }
        }
    } else if (port == 0x3D8) {
        uint8_t v = value & 0x3F;
        if (v != cga_mode) {
            RenderUpToBeam(time);
            uint8_t changed = v ^ cga_mode;
            cga_mode = v;
            // Mode bit 0 halves the dots per character clock from 16 to 8, which changes the line
            // length that CheckCgaSignal tests.
            if (changed & 1) CheckCgaSignal(time);
        }
    } else if (port == 0x3D9) {
        uint8_t v = value & 0x3F;
        if (v != cga_colour) {
            RenderUpToBeam(time);
            cga_colour = v;
        }
    }
    if (TraceEnabled()) TraceCgaWrite(port, value, time);
}

// Must run after the write has taken effect, because it reads the stored value back. Writing 0xFF
// to 0x3D8 stores 0x3F, so that entry carries kFlagNotAsWritten.
void VideoCard::TraceCgaWrite(uint16_t port, uint8_t value, uint64_t time) {
    if (port == 0x3D8 || port == 0x3D9) {
        uint8_t stored = port == 0x3D8 ? cga_mode : cga_colour;
        PushTrace(1, static_cast<uint8_t>(port - 0x3D8), stored, value, 4, 0, time,
                  stored != value ? kFlagNotAsWritten : 0);
    } else if (port < 0x3D8 && (port & 1) && crtc6845) {
        PushTrace(0, crtc6845->index, value, value, 0, 0, time);
    }
}

// ---------------------------------------------------------------------------
// Timing.

void VideoCard::ComputeCgaTiming() {
    // The 6845 registers count in characters and character rows; this turns them into dots and
    // scan lines. With R0 = 113 and mode bit 0 set, a line is 8 * 114 = 912 dots. With R9 = 7, R4
    // = 31 and R5 = 6, a frame is 8 * 32 + 6 = 262 lines.
    const uint8_t* r = crtc6845 ? crtc6845->regs : kNo6845;
    uint32_t c = (cga_mode & 1) ? 8 : 16;
    uint32_t rows = r[9] + 1u;
    dots_per_line = c * (r[0] + 1u);
    display_dots = std::min(c * r[1], dots_per_line);
    lines_per_frame = rows * (r[4] + 1u) + r[5];
    vretrace_start = rows * r[7];
    display_lines = std::min(rows * r[6], lines_per_frame);
    // Retrace lasts 16 lines, cut at the end of the frame. If R7 places the start beyond the
    // frame, the end is not above the start and the range is empty.
    vretrace_end = std::min(vretrace_start + 16, lines_per_frame);
    frame_end_line = std::min(std::max(display_lines, vretrace_start), lines_per_frame);
    dot_clock = kCgaDotClock;
}

// Decides from the live registers whether they describe a usable picture, at least 64 dots by 16
// lines, rather than from the timing fields, which may still describe the running frame. The frame
// restarts only when the answer changes, so ordinary timing writes leave it running.
void VideoCard::CheckCgaSignal(uint64_t time) {
    if (!crtc6845) return;
    const uint8_t* r = crtc6845->regs;
    uint32_t dots = ((cga_mode & 1) ? 8u : 16u) * (r[0] + 1u);
    uint32_t lines = (r[9] + 1u) * (r[4] + 1u) + r[5];
    uint8_t present = (dots >= 64 && lines >= 16) ? 1 : 0;
    if (present != signal) {
        signal = present;
        StartFrame(time);
    }
}

void VideoCard::StartCgaFrame() {
    ComputeCgaTiming();
    row_scan = 0;
    // R12 and R13 are sampled here, so a new start address written during a frame shows from the
    // next one. The address counts two-byte cells, not bytes.
    start_address = row_address = crtc6845 ? (crtc6845->regs[12] << 8) | crtc6845->regs[13] : 0;
}

void VideoCard::FinishCgaLine() {
    uint32_t max_scan = crtc6845 ? crtc6845->regs[9] : 0;
    // Testing with less-than means that lowering R9 below the current row_scan ends the character
    // row at this line.
    if (row_scan < max_scan) {
        row_scan = (row_scan + 1) & 0x1F;
    } else {
        row_scan = 0;
        // Advances by R1 cells, the displayed width, and wraps at 14 bits. The renderers mask
        // further when they address the 16 KB memory.
        row_address = (row_address + (crtc6845 ? crtc6845->regs[1] : 0)) & 0x3FFF;
    }
}

void VideoCard::UpdateCgaMode() {
    const bool graphics640 = (cga_mode & 0x12) == 0x12;
    // Output 2 forces composite; output 0 picks it for 640-pixel graphics with mode bit 2 clear,
    // the case in which the colour burst is on.
    composite = cga_output == 2 || (cga_output == 0 && (cga_mode & 0x16) == 0x12);
    // Dots covered by one frame pixel. Composite needs every dot, since its colour depends on the
    // dot's position in the carrier cycle.
    uint32_t d = (composite || (cga_mode & 1) || graphics640) ? 1 : 2;
    uint32_t f = (crtc6845 ? crtc6845->regs[1] : 0) * ((cga_mode & 1) ? 8u : 16u);
    // Double-width pixels are either kept as one wide pixel or repeated. With R1 = 40 and 16 dots
    // per character, f is 640 and d is 2: the frame is 320 wide natively or 640 wide with repeat
    // 2, and the display width is 640 both ways. Frames too wide to repeat use the first form.
    if (native_resolution || f / d * d > kVideoMaxFrameWidth) {
        dots_per_pixel = d;
        pixel_repeat = 1;
    } else {
        dots_per_pixel = 1;
        pixel_repeat = d;
    }
    lines_per_row = 1;
    pending_frame_width = std::min(std::max(1u, f / d) * pixel_repeat, kVideoMaxFrameWidth);
    pending_frame_height = std::clamp(display_lines, 1u, kVideoMaxFrameHeight);
    pending_display_width = d * pending_frame_width / pixel_repeat;
    // Each scan line counts as two display lines, so 200 lines are shown 400 high.
    pending_display_height = 2 * pending_frame_height;
}

// ---------------------------------------------------------------------------
// Rendering. The renderers work in mode pixels: 8 per character clock in text
// and 320 x 200, 16 in 640 x 200.

void VideoCard::DrawCgaLine(uint32_t* dst, uint32_t first, uint32_t end) {
    // With mode bit 3 clear the video is disabled and the span is opaque black, whatever the
    // memory holds.
    if (!(cga_mode & 8)) {
        std::fill(dst + first, dst + end, 0xFF000000u);
        return;
    }
    if (composite) {
        RenderCgaComposite(dst, first, end);
        return;
    }
    const uint32_t n = pixel_repeat;
    if (n <= 1) {
        RenderCgaLine(dst, first, end, cga_colours);
        return;
    }
    // Converts the frame pixel span to mode pixels, rounding the end up so a half-covered pixel is
    // still rendered. For n = 2, pixels 3 to 6 need mode pixels 1 to 3, so mend is 4.
    uint32_t mend = std::min((end + n - 1) / n, kLineBufferPixels);
    RenderCgaLine(line_buffer, first / n, mend, cga_colours);
    for (uint32_t x = first; x < end; ++x) dst[x] = line_buffer[x / n];
}

void VideoCard::RenderCgaLine(uint32_t* dst, uint32_t first, uint32_t end, const uint32_t* t) {
    if (!(cga_mode & 2)) {
        RenderCgaTextLine(dst, first, end, t);
        return;
    }
    // Odd scan lines of a row come from the second 8 KB bank at 0x2000. Each cell supplies two
    // bytes: with row_scan 1, row_address 0x28, k = 0 and half = 1, the offset is 0x2051.
    const uint32_t base = (row_scan & 1) << 13;
    auto byte_at = [&](uint32_t k, uint32_t half) {
        uint32_t w = (k + row_address) & 0x1FFF;
        return vram[base | ((2 * w + half) & 0x1FFF)];
    };
    if (cga_mode & 0x10) {
        // In 640-pixel mode the colour register sets the foreground, while the background stays
        // colour 0.
        const uint32_t on = t[cga_colour & 0x0F], off = t[0];
        for (uint32_t x = first; x < end; ++x) {
            uint8_t b = byte_at(x >> 4, (x >> 3) & 1);
            dst[x] = ((b >> (7 - (x & 7))) & 1) ? on : off;
        }
        return;
    }
    uint32_t c[4];
    c[0] = t[cga_colour & 0x0F];
    const uint32_t i = (cga_colour & 0x10) ? 8 : 0;
    // Mode bit 2 selects colours 3, 4 and 7 and overrides the palette choice in colour register
    // bit 5, which otherwise gives 3, 5, 7 or 2, 4, 6. Bit 4 adds 8 to each, but not to the
    // background.
    if (cga_mode & 4) {
        c[1] = t[i | 3];
        c[2] = t[i | 4];
        c[3] = t[i | 7];
    } else {
        const uint32_t d = (cga_colour & 0x20) ? 3 : 2;
        c[1] = t[i | d];
        c[2] = t[i | (d + 2)];
        c[3] = t[i | (d + 4)];
    }
    for (uint32_t x = first; x < end; ++x) {
        uint8_t b = byte_at(x >> 3, (x >> 2) & 1);
        // The leftmost pixel is in the top two bits: byte 0x1B yields c[0], c[1], c[2], c[3].
        dst[x] = c[(b >> (6 - 2 * (x & 3))) & 3];
    }
}

void VideoCard::RenderCgaTextLine(uint32_t* dst, uint32_t first, uint32_t end, const uint32_t* t) {
    const uint8_t* font = CgaFont();
    const uint8_t* r = crtc6845 ? crtc6845->regs : kNo6845;
    const uint32_t s = r[10] & 0x1F, e = r[11] & 0x1F;
    const bool cursor_line = ((r[10] & 0x60) != 0x20) && !(frame_count & 8) &&
                             (s <= e ? (row_scan >= s && row_scan <= e) : (row_scan >= s || row_scan <= e));
    const uint32_t cursor = ((static_cast<uint32_t>(r[14]) << 8) | r[15]) & 0x3FFF;
    const bool blink = cga_mode & 0x20;
    for (uint32_t x = first; x < end;) {
        const uint32_t k = x >> 3;
        const uint32_t w = (k + row_address) & 0x1FFF;
        const uint8_t code = vram[2 * w];
        const uint8_t attr = vram[2 * w + 1];
        const uint32_t fg_index = attr & 0x0F;
        uint32_t bg_index = attr >> 4, shown = fg_index;
        if (blink) {
            bg_index &= 7;
            // A blinking character is hidden by drawing it in its background colour for 16 of
            // every 32 frames.
            if ((attr & 0x80) && (frame_count & 0x10)) shown = bg_index;
        }
        uint8_t glyph = font[code * 8u + (row_scan & 7)];
        uint32_t fg = t[shown];
        // The comparison keeps 14 address bits while memory uses 13, so a cursor on one mirror of
        // a cell does not show on the other. It takes fg_index, so it stays visible while the
        // character under it is blinked off.
        if (cursor_line && ((k + row_address) & 0x3FFF) == cursor) {
            glyph = 0xFF;
            fg = t[fg_index];
        }
        const uint32_t bg = t[bg_index];
        // Stops at the cell's edge or the span's end, so a span may begin or end inside a
        // character.
        const uint32_t stop = std::min(end, (k + 1) * 8);
        for (; x < stop; ++x) dst[x] = ((glyph >> (7 - (x & 7))) & 1) ? fg : bg;
    }
}

// Each output pixel is a five-tap filter over its own dot and two neighbours on both sides, so the
// span is widened by two and positions off the line count as colour 0. The result does not depend
// on how the line is split into spans.
void VideoCard::RenderCgaComposite(uint32_t* dst, uint32_t first, uint32_t end) {
    const uint32_t w = pending_frame_width;
    if (end > w) end = w;
    if (first >= end) return;
    const uint32_t a = ((cga_mode & 1) || (cga_mode & 0x12) == 0x12) ? 1 : 2;
    const uint32_t lo = first >= 2 ? first - 2 : 0;
    const uint32_t hi = std::min(end + 2, w);
    RenderCgaLine(line_buffer, lo / a, std::min((hi + a - 1) / a, kLineBufferPixels), kIdentityColours);
    // composite_line[x + 2] holds frame pixel x's colour index, 0 off the line.
    for (uint32_t x = first; x < first + 2 && x < lo + 2; ++x) composite_line[x] = 0;
    for (uint32_t x = lo; x < hi; ++x) composite_line[x + 2] = static_cast<uint8_t>(line_buffer[x / a] & 0x0F);
    for (uint32_t x = hi; x < end + 2; ++x) composite_line[x + 2] = 0;
    const int set = (cga_mode & 4) ? 0 : 1;
    const uint8_t* idx = composite_line + 2;  // idx[x] for x in [-2, w + 2)
    for (uint32_t x = first; x < end; ++x) {
        const int32_t sx = static_cast<int32_t>(x);
        // Three lookups replace five taps with three channels each. The phase index is the dot's
        // position modulo 4, one carrier cycle being four dots. Unsigned wrap in x - 2 is harmless
        // under the mask.
        uint64_t sum = composite_lead[set][(x - 2) & 3][idx[sx - 2] * 16 + idx[sx - 1]] +
                       composite_centre[set][x & 3][idx[sx] * 16 + idx[sx + 1]] +
                       composite_tail[set][(x + 2) & 3][idx[sx + 2]];
        // The lanes are 21 bits wide, starting at bits 0, 21 and 42. Dropping 6 fraction bits from
        // each leaves a 15-bit composite_clamp index.
        uint32_t red = composite_clamp[(sum >> 6) & 0x7FFF];
        uint32_t green = composite_clamp[(sum >> 27) & 0x7FFF];
        uint32_t blue = composite_clamp[(sum >> 48) & 0x7FFF];
        dst[x] = 0xFF000000u | red << 16 | green << 8 | blue;
    }
}

void VideoCard::BuildCompositeTables() {
    constexpr double kPi = 3.14159265358979323846;
    // The first and last taps fall on the same carrier phase, so each of the four phases weighs
    // 0.25 in total. A flat signal therefore gives no chroma.
    constexpr double kTaps[5] = {0.125, 0.25, 0.25, 0.25, 0.125};
    // Chroma phase in degrees of colour & 7; negative: no chroma.
    constexpr int kPhase[8] = {-1, 180, 315, 270, 90, 135, 0, -1};
    // Keeps each lane positive so that negative chroma cannot borrow from the lane above.
    constexpr int64_t kBias = 0x40000;
    double level[16][4];
    for (int c = 0; c < 16; ++c) {
        for (int k = 0; k < 4; ++k) {
            double a;
            int p = kPhase[c & 7];
            if (p < 0) {
                a = (c & 7) == 7 ? 1.0 : 0.0;
            } else {
                int high = 0;
                for (int j = 0; j < 90; ++j) {
                    // Averages a square wave over the quarter cycle of one dot, in 90 one-degree
                    // steps. Colour 1, at phase 180, gives 0, 0.5, 1 and 0.5 for k = 0 to 3.
                    double theta = k * 90 - 45 + j + 0.5;
                    if (std::cos((theta - p) * kPi / 180.0) > 0) ++high;
                }
                a = high / 90.0;
            }
            level[c][k] = 0.72 * a + ((c & 8) ? 0.28 : 0.0);
        }
    }
    // entry(tap, phase, colour) of one burst set, lanes red, green, blue.
    auto entry = [&](int burst, int n, int k, int c, int lane) -> int64_t {
        double u = level[c][k];
        double t = kTaps[n];
        double v = u * t;
        // Demodulates the tap against sine and cosine of the carrier; the lines below turn these
        // into red, green and blue. With burst 0 all lanes keep plain luma, giving grey.
        double d = 2 * u * t * std::sin(k * kPi / 2);
        double uu = -2 * u * t * std::cos(k * kPi / 2);
        double comp = v;
        if (burst) {
            if (lane == 0) comp = v + 1.14 * d;
            if (lane == 1) comp = v - 0.395 * uu - 0.581 * d;
            if (lane == 2) comp = v + 2.032 * uu;
        }
        // 16320 is 255 * 64, so full level becomes 255 once the 6 fraction bits are dropped.
        return std::lround(comp * 16320.0);
    };
    auto pack = [&](auto lane_value) {
        uint64_t packed = 0;
        for (int lane = 0; lane < 3; ++lane) packed |= static_cast<uint64_t>(lane_value(lane) + kBias) << (21 * lane);
        return packed;
    };
    for (int burst = 0; burst < 2; ++burst) {
        for (int k = 0; k < 4; ++k) {
            const int k1 = (k + 1) & 3;
            for (int c1 = 0; c1 < 16; ++c1) {
                for (int c2 = 0; c2 < 16; ++c2) {
                    composite_lead[burst][k][c1 * 16 + c2] =
                        pack([&](int lane) { return entry(burst, 0, k, c1, lane) + entry(burst, 1, k1, c2, lane); });
                    composite_centre[burst][k][c1 * 16 + c2] =
                        pack([&](int lane) { return entry(burst, 2, k, c1, lane) + entry(burst, 3, k1, c2, lane); });
                }
                composite_tail[burst][k][c1] = pack([&](int lane) { return entry(burst, 4, k, c1, lane); });
            }
        }
    }
    // Three packed entries add three biases, 0xC0000, which is 0x3000 after the shift by 6. Values
    // at or below that become 0 and those more than 255 above it become 255.
    for (uint32_t k = 0; k < 32768; ++k)
        composite_clamp[k] = k <= 0x3000 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(k - 0x3000, 255));
}

// ---------------------------------------------------------------------------
// Memory: 16 KB, seen twice in the 32 KB region at 0xB8000.

uint8_t VideoCard::CgaRead8(void* context, uint32_t o) { return static_cast<VideoCard*>(context)->vram[o & 0x3FFF]; }

// Each byte is masked separately, so a word at 0x3FFF takes its high byte from offset 0.
uint16_t VideoCard::CgaRead16(void* context, uint32_t o) {
    const uint8_t* v = static_cast<VideoCard*>(context)->vram;
    return static_cast<uint16_t>(v[o & 0x3FFF] | (v[(o + 1) & 0x3FFF] << 8));
}

uint32_t VideoCard::CgaRead32(void* context, uint32_t o) {
    const uint8_t* v = static_cast<VideoCard*>(context)->vram;
    uint32_t r = 0;
    for (uint32_t k = 0; k < 4; ++k) r |= static_cast<uint32_t>(v[(o + k) & 0x3FFF]) << (8 * k);
    return r;
}

void VideoCard::CgaWrite8(void* context, uint32_t o, uint8_t value) {
    VideoCard* card = static_cast<VideoCard*>(context);
    card->CatchUpForWrite();
    card->vram[o & 0x3FFF] = value;
}

void VideoCard::CgaWrite16(void* context, uint32_t o, uint16_t value) {
    VideoCard* card = static_cast<VideoCard*>(context);
    card->CatchUpForWrite();
    card->vram[o & 0x3FFF] = static_cast<uint8_t>(value);
    card->vram[(o + 1) & 0x3FFF] = static_cast<uint8_t>(value >> 8);
}

// The catch-up runs once, before any byte changes, so it still sees the old contents.
void VideoCard::CgaWrite32(void* context, uint32_t o, uint32_t value) {
    VideoCard* card = static_cast<VideoCard*>(context);
    card->CatchUpForWrite();
    for (uint32_t k = 0; k < 4; ++k) card->vram[(o + k) & 0x3FFF] = static_cast<uint8_t>(value >> (8 * k));
}
