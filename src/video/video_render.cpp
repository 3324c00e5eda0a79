// Scan-out of the EGA and VGA modes: one scanline of video memory becomes
// 32-bit ARGB pixels in the front end's frame buffer.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include <immintrin.h>

#include "video/video_card.h"

namespace {

enum Renderer : int {
    kPlanar16 = 0,
    kPlanarPairs = 1,
    kInterleaved16 = 2,
    kInterleavedPairs = 3,
    kPackedNibbles = 4,
    kPacked256 = 5,
};

inline uint32_t Rotate(uint32_t word, uint32_t planes) {
    uint32_t sh = 8 * (planes & 3);
    return sh ? (word >> sh) | (word << (32 - sh)) : word;
}

// Sixteen pixels at a time: each of the colours' four bytes looked up by the
// sixteen colour numbers at once, then the bytes put back together.
__attribute__((target("ssse3"))) uint32_t ColourSixteens(uint32_t* dst, const uint8_t* colour_of, uint32_t n,
                                                         const uint32_t* colours) {
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 4));
    const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 8));
    const __m128i c3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colours + 12));
    // Byte k of colour v at place v of table k.
    const __m128i gather = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    const __m128i s0 = _mm_shuffle_epi8(c0, gather), s1 = _mm_shuffle_epi8(c1, gather);
    const __m128i s2 = _mm_shuffle_epi8(c2, gather), s3 = _mm_shuffle_epi8(c3, gather);
    const __m128i lo = _mm_unpacklo_epi32(s0, s1), hi = _mm_unpackhi_epi32(s0, s1);
    const __m128i lo2 = _mm_unpacklo_epi32(s2, s3), hi2 = _mm_unpackhi_epi32(s2, s3);
    const __m128i t0 = _mm_unpacklo_epi64(lo, lo2), t1 = _mm_unpackhi_epi64(lo, lo2);
    const __m128i t2 = _mm_unpacklo_epi64(hi, hi2), t3 = _mm_unpackhi_epi64(hi, hi2);
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour_of + i));
        const __m128i b0 = _mm_shuffle_epi8(t0, v), b1 = _mm_shuffle_epi8(t1, v);
        const __m128i b2 = _mm_shuffle_epi8(t2, v), b3 = _mm_shuffle_epi8(t3, v);
        const __m128i w01 = _mm_unpacklo_epi8(b0, b1), x01 = _mm_unpackhi_epi8(b0, b1);
        const __m128i w23 = _mm_unpacklo_epi8(b2, b3), x23 = _mm_unpackhi_epi8(b2, b3);
        __m128i* out = reinterpret_cast<__m128i*>(dst + i);
        _mm_storeu_si128(out, _mm_unpacklo_epi16(w01, w23));
        _mm_storeu_si128(out + 1, _mm_unpackhi_epi16(w01, w23));
        _mm_storeu_si128(out + 2, _mm_unpacklo_epi16(x01, x23));
        _mm_storeu_si128(out + 3, _mm_unpackhi_epi16(x01, x23));
    }
    return i;
}

const bool host_has_ssse3 = __builtin_cpu_supports("ssse3");
const bool host_has_avx2 = __builtin_cpu_supports("avx2");
// A one-colour line sixteen pixels at a time in two 32-byte stores: the
// pixels a recoloured blank line writes are most of a text frame's drawing
// when a palette entry it shows moves every frame. Answers the pixels done.
__attribute__((target("avx2"))) uint32_t FillSixteens(uint32_t* dst, uint32_t n, uint32_t colour) {
    const __m256i eight = _mm256_set1_epi32(static_cast<int>(colour));
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), eight);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), eight);
    }
    return i;
}

// A remembered text line's pixels from which of the sixteen attribute colours
// each one is (all below 16): the colours as they were when the line was last
// checked. A line of one colour (a blank one) is a fill.
void ColourTextPixels(uint32_t* dst, const uint8_t* colour_of, uint32_t n, const uint32_t* colours, uint32_t shown) {
    if (shown && (shown & (shown - 1)) == 0) {
        const uint32_t colour = colours[__builtin_ctz(shown)];
        uint32_t i = host_has_avx2 ? FillSixteens(dst, n, colour) : 0;
        const __m128i four = _mm_set1_epi32(static_cast<int>(colour));
        for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), four);
        for (; i < n; ++i) dst[i] = colour;
        return;
    }
    uint32_t i = host_has_ssse3 ? ColourSixteens(dst, colour_of, n, colours) : 0;
    for (; i < n; ++i) dst[i] = colours[colour_of[i]];
}

}  // namespace

void VideoCard::RenderUpToBeam(uint64_t now) {
    if (!render || !signal) return;
    uint32_t l = line;
    if (l >= display_lines || l % lines_per_row != 0) return;
    uint32_t row = l / lines_per_row;
    if (row >= pending_frame_height) return;
    uint64_t elapsed = now > line_start_time ? now - line_start_time : 0;
    uint64_t x = (static_cast<uint64_t>(dot_clock) * elapsed / 28636360ull) / std::max(1u, dots_per_pixel);
    if (x > pending_frame_width) x = pending_frame_width;
    uint32_t from = partial_line == static_cast<int32_t>(row) ? partial_x : 0;
    if (from < x) {
        DrawLine(row, from, static_cast<uint32_t>(x));
        partial_line = static_cast<int32_t>(row);
        partial_x = static_cast<uint32_t>(x);
    }
}

void VideoCard::DrawLine(uint32_t row, uint32_t first, uint32_t end) {
    if (!render || !frame_buffer || first >= end) return;
    uint32_t* dst = frame_buffer + static_cast<size_t>(row) * pending_frame_width;
    if (frame_buffer != stamped_buffer || pending_frame_width != stamped_width) {
        frame_row_stamps.assign(kVideoMaxFrameHeight, 0);
        stamped_buffer = frame_buffer;
        stamped_width = pending_frame_width;
    }
    // Only FinishLine's whole-line drawing records a still row; a part drawn
    // up to the beam is not one.
    if (row < still_rows.size()) still_rows[row].key = 0;
    // Whatever this drawing puts in the row, it is no longer a known memo
    // unless the text renderer says so below.
    uint64_t& row_stamp = frame_row_stamps[row % kVideoMaxFrameHeight];
    row_stamp_held = row_stamp;
    row_stamp = 0;
    if (is_cga) {
        DrawCgaLine(dst, first, end);
        return;
    }
    // The Cirrus packed-pixel modes that the built-in VESA BIOS sets leave SR1
    // bit 5 (screen off) set; in those modes the bit does not blank the picture.
    const bool screen_off = (seq_regs[1] & 0x20) && !extended_mode;
    bool display_off = screen_off || (seq_regs[0] & 3) != 3 || !(crtc_regs[0x17] & 0x80);
    if (display_off || !(attr_index & 0x20)) {
        uint32_t colour = (display_off && (attr_index & 0x20)) ? 0xFF000000u : masked_colours[attr_regs[0x11]];
        std::fill(dst + first, dst + end, colour);
        return;
    }
    cursor_row = row;
    const bool cursor = is_cirrus && (seq_regs[0x12] & 1) && ((gfx_regs[6] & 1) || (attr_regs[0x10] & 1));
    row_stamp_drawn = 0;
    if (pixel_repeat <= 1) {
        RenderLine(dst, first, end);
        if (cursor) {
            DrawHardwareCursor(dst, first, end);
        } else {
            row_stamp = row_stamp_drawn;
        }
        return;
    }
    // The mode line goes to line_buffer: no row of the frame holds it as is.
    row_stamp_held = 0;
    uint32_t n = pixel_repeat;
    uint32_t mfirst = first / n;
    uint32_t mend = std::min((end + n - 1) / n, kLineBufferPixels);
    RenderLine(line_buffer, mfirst, mend);
    if (cursor) DrawHardwareCursor(line_buffer, mfirst, mend);
    uint32_t x = first;
    for (; x < end && x % n; ++x) dst[x] = line_buffer[x / n];
    for (uint32_t m = x / n; x + n <= end; x += n, ++m) {
        uint32_t c = line_buffer[m];
        for (uint32_t k = 0; k < n; ++k) dst[x + k] = c;
    }
    for (; x < end; ++x) dst[x] = line_buffer[x / n];
}

bool VideoCard::CursorScanline(uint32_t rs) const {
    const uint32_t cs = crtc_regs[0x0A] & 0x1F, ce = crtc_regs[0x0B] & 0x1F;
    if (is_ega) return cs < ce ? (rs >= cs && rs < ce) : (rs >= cs || rs < ce);
    return !(crtc_regs[0x0A] & 0x20) && cs <= rs && rs <= ce;
}

void VideoCard::NoteRowDrawn(uint32_t row, uint32_t from) {
    if (from != 0 || !frame_buffer || frame_buffer != stamped_buffer || row >= kVideoMaxFrameHeight ||
        frame_row_stamps[row] == 0)
        return;
    // The row holds its memo's pixels: a later drawing under the same key at
    // the same position takes the memo's quick check and copies nothing.
    if (still_rows.empty()) still_rows.resize(kVideoMaxFrameHeight);
    StillRow& r = still_rows[row];
    r.key = StillKeyId();
    r.position = LinePosition();
    // A phase the memo depends on turns the line's pixels only where it can
    // be on: blinking enabled, the cursor's scanlines.
    const uint8_t depends = text_memos[row].depends;
    const bool blink = (depends & kTextBlinkPhase) && (attr_regs[0x10] & 8);
    const bool cursor = (depends & kTextCursorShown) && CursorScanline(row_scan);
    r.phase_mask = (blink ? 0x10u : 0u) | (cursor ? 0x08u : 0u);
    r.phase_bits = frame_count & r.phase_mask;
}

void VideoCard::RenderLine(uint32_t* dst, uint32_t first, uint32_t end) {
    if (extended_mode) {
        RenderExtendedLine(dst, first, end);
        return;
    }
    if (TextMode()) {
        RenderTextLine(dst, first, end);
        return;
    }
    bool byte_colour = attr_regs[0x10] & 0x40;
    int renderer;
    if (gfx_regs[5] & 0x40) {
        renderer = byte_colour ? kPacked256 : kPackedNibbles;
    } else if (gfx_regs[5] & 0x20) {
        renderer = byte_colour ? kInterleavedPairs : kInterleaved16;
    } else {
        renderer = byte_colour ? kPlanarPairs : kPlanar16;
    }
    RenderGraphicsLine(dst, first, end, renderer);
}

void VideoCard::RenderGraphicsLine(uint32_t* dst, uint32_t first, uint32_t end, int renderer) {
    uint32_t d = (seq_regs[1] & 0x10) ? 3 : ((seq_regs[1] & 4) ? 1 : 0);
    bool four = renderer == kPlanarPairs || renderer == kInterleavedPairs || renderer == kPacked256;
    uint32_t ppc = four ? 4 : 8;
    uint32_t pan = pan_reset ? 0 : attr_regs[0x13];
    uint32_t skip = four ? std::min(pan & 0x0F, 7u) / 2 : (pan & 7);
    const CharClockMap map = CharClockMapNow(d);
    // Mode 13h as the BIOS sets it: doubleword addresses, a clock a load, no
    // counting by two, no row scan bits in the address and a plane mask that
    // keeps every bit below 64 KB. A clock's four pixels are then four bytes
    // in a row of video memory, so pixel x is the byte at the row's address
    // times four, plus the panning, plus x, wrapping at 64 KB.
    if (renderer == kPacked256 && d == 0 && map.shift == 0 && map.doubleword && !map.extended && map.keep == ~0u &&
        (plane_mask & 0xFFFCu) == 0xFFFCu) {
        uint32_t at = (map.row_address * 4 + skip + first) & 0xFFFFu;
        for (uint32_t x = first; x < end;) {
            const uint32_t run = std::min(end - x, 0x10000u - at);
            const uint8_t* const bytes = vram + at;
            uint32_t* const out = dst + x;
            for (uint32_t i = 0; i < run; ++i) out[i] = masked_colours[bytes[i]];
            x += run;
            at = 0;
        }
        return;
    }
    uint32_t cut[8];
    uint32_t c = (first + skip) / ppc;
    uint32_t c_end = (end + skip + ppc - 1) / ppc;
    for (; c < c_end; ++c) {
        uint32_t word = PlaneWord(map.At(c, nullptr));
        word = Rotate(word, c & d);
        // A clock wholly inside the span is drawn in place; one the span's
        // ends cut goes through px (copying a whole px after its pixels were
        // stored one by one stalled on the store forwarding).
        const int64_t base = static_cast<int64_t>(c) * ppc - skip;
        const bool inside = base >= first && base + ppc <= end;
        uint32_t* const px = inside ? dst + base : cut;
        uint32_t p0 = word & 0xFF, p1 = (word >> 8) & 0xFF, p2 = (word >> 16) & 0xFF, p3 = word >> 24;
        switch (renderer) {
            case kPlanar16:
            case kPlanarPairs: {
                uint64_t n = bit_spread[p0] | (bit_spread[p1] << 1) | (bit_spread[p2] << 2) | (bit_spread[p3] << 3);
                if (renderer == kPlanar16) {
                    for (int i = 0; i < 8; ++i) px[i] = attr_colours[(n >> (8 * i)) & 0x0F];
                } else {
                    for (int j = 0; j < 4; ++j)
                        px[j] = masked_colours[(((n >> (16 * j)) & 0x0F) << 4) | ((n >> (16 * j + 8)) & 0x0F)];
                }
                break;
            }
            case kInterleaved16:
            case kInterleavedPairs: {
                uint32_t lo02 = pixel2_table[p0] | (pixel2_table[p2] << 2);
                uint32_t lo13 = pixel2_table[p1] | (pixel2_table[p3] << 2);
                uint64_t n = lo02 | (static_cast<uint64_t>(lo13) << 32);
                if (renderer == kInterleaved16) {
                    for (int i = 0; i < 8; ++i) px[i] = attr_colours[(n >> (8 * i)) & 0x0F];
                } else {
                    for (int j = 0; j < 4; ++j)
                        px[j] = masked_colours[(((n >> (16 * j)) & 0x0F) << 4) | ((n >> (16 * j + 8)) & 0x0F)];
                }
                break;
            }
            case kPackedNibbles: {
                const uint32_t bytes[4] = {p0, p1, p2, p3};
                for (int k = 0; k < 4; ++k) {
                    px[2 * k] = attr_colours[bytes[k] >> 4];
                    px[2 * k + 1] = attr_colours[bytes[k] & 0x0F];
                }
                break;
            }
            default:
                px[0] = masked_colours[p0];
                px[1] = masked_colours[p1];
                px[2] = masked_colours[p2];
                px[3] = masked_colours[p3];
                break;
        }
        if (!inside) {
            for (uint32_t i = 0; i < ppc; ++i) {
                int64_t x = base + i;
                if (x >= first && x < end) dst[x] = px[i];
            }
        }
    }
}

void VideoCard::CheckTextInputs() {
    TextRegisterCopy now{};
    std::memcpy(now.seq, seq_regs, sizeof(now.seq));
    std::memcpy(now.crtc, crtc_regs, sizeof(now.crtc));
    std::memcpy(now.attr, attr_regs, sizeof(now.attr));
    now.ega = is_ega;
    std::memcpy(now.colours, attr_colours, sizeof(now.colours));
    now.plane_mask = plane_mask;
    now.extended_wrap = extended_wrap;
    if (std::memcmp(&now, &text_registers, sizeof(now)) != 0) {
        text_registers = now;
        NoteTextInputsChanged();
    }
}

uint64_t VideoCard::ChunkWriteSum(const uint64_t* chunks) const {
    uint64_t sum = 0;
    for (uint32_t w = 0; w < kVramChunks / 64; ++w) {
        for (uint64_t bits = chunks[w]; bits; bits &= bits - 1)
            sum += vram_chunk_writes[w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits))];
    }
    return sum;
}

void VideoCard::RenderTextLine(uint32_t* dst, uint32_t first, uint32_t end) {
    const uint8_t* cr = crtc_regs;
    uint32_t o = (seq_regs[1] & 1) ? 8 : 9;
    uint32_t m = 0;
    if (!pan_reset) {
        uint32_t pan = attr_regs[0x13];
        m = (o == 8) ? (pan & 7) : (pan < 8 ? pan + 1 : 0);
    }
    uint8_t mode = attr_regs[0x10];
    bool blink_attr = mode & 8;
    bool line_graphics = mode & 4;
    bool blink_on = (frame_count >> 4) & 1;
    uint32_t s = char_map_latch;
    if (!(seq_regs[4] & 2)) s &= 0x30;
    uint32_t font_a = (s & 3) * 0x4000u + ((s >> 4) & 1) * 0x2000u;         // attribute bit 3 clear
    uint32_t font_b = ((s >> 2) & 3) * 0x4000u + ((s >> 5) & 1) * 0x2000u;  // attribute bit 3 set
    uint32_t rs = row_scan;
    bool underline_row = rs == (cr[0x14] & 0x1Fu);
    // Cursor on this scanline.
    const bool cursor_row = !(frame_count & 8) && CursorScanline(rs);
    uint32_t cursor_address = ((static_cast<uint32_t>(cr[0x0E]) << 8 | cr[0x0F]) + ((cr[0x0B] >> 5) & 3)) & 0xFFFF;

    const uint8_t phase = (blink_attr && blink_on ? kTextBlinkPhase : 0) | (cursor_row ? kTextCursorShown : 0);

    // The line as drawn last time serves when nothing it follows from changed.
    TextLineMemo* memo = nullptr;
    TextLineInputs inputs;
    if (text_line_reuse && !direct_window_bytes && !direct_linear_bytes && end - first <= kLineBufferPixels) {
        if (text_memos.empty()) text_memos.resize(kVideoMaxFrameHeight);
        memo = &text_memos[this->cursor_row % kVideoMaxFrameHeight];
        // With no register, colour or memory change since the memo was last
        // checked, only what moves from line to line can differ.
        const TextLineInputs& was = memo->inputs;
        bool same = memo->valid && memo->serial == text_inputs_serial && memo->bulk == vram_bulk_writes &&
                    memo->writes_total == vram_writes_total && ((memo->phase ^ phase) & memo->depends) == 0 &&
                    was.first == first && was.end == end && was.row_scan == rs && was.row_address == row_address &&
                    was.font_a == font_a && was.font_b == font_b && was.pan_skip == m;
        if (!same) {
            std::memset(&inputs, 0, sizeof(inputs));
            inputs.first = first;
            inputs.end = end;
            inputs.dots = o;
            inputs.pan_skip = m;
            inputs.mode_bits = (blink_attr ? 1u : 0u) | (line_graphics ? 2u : 0u) | (underline_row ? 8u : 0u);
            inputs.font_a = font_a;
            inputs.font_b = font_b;
            inputs.row_scan = rs;
            inputs.cursor_address = cursor_address;
            inputs.crtc14 = cr[0x14];
            inputs.crtc17 = cr[0x17];
            inputs.row_address = row_address;
            inputs.extended_wrap = extended_wrap;
            inputs.plane_mask = plane_mask;
            std::memcpy(inputs.colours, attr_colours, sizeof(inputs.colours));
            // A piece of the line the memo holds whole (the beam's part
            // before a palette write, or the rest after it) is the same
            // piece of its pixels: a pixel follows from its place alone.
            TextLineInputs within = inputs;
            if (memo->valid && first >= was.first && end <= was.end) {
                within.first = was.first;
                within.end = was.end;
            }
            // Everything but the colours as when drawn: the same characters
            // in the same places, each pixel the same attribute colour.
            same = memo->valid && memo->bulk == vram_bulk_writes && ((memo->phase ^ phase) & memo->depends) == 0 &&
                   std::memcmp(&memo->inputs, &within, offsetof(TextLineInputs, colours)) == 0 &&
                   (memo->writes_total == vram_writes_total || ChunkWriteSum(memo->chunks) == memo->chunk_sum);
            if (same) {
                uint32_t changed = 0;
                for (uint32_t v = 0; v < 16; ++v)
                    if (memo->inputs.colours[v] != inputs.colours[v]) changed |= 1u << v;
                // A palette write to a colour the line does not show leaves
                // its pixels; one it shows turns them, and the drawing is a
                // new one.
                if (changed & memo->colours_shown) {
                    memo->stamp = ++next_memo_stamp;
                    ++text_lines_recoloured;
                }
                memo->inputs = within;
            }
        }
        if (same) {
            memo->writes_total = vram_writes_total;
            memo->serial = text_inputs_serial;
            if (row_stamp_held != memo->stamp)
                ColourTextPixels(dst + first, memo->colour_of.data() + (first - memo->inputs.first), end - first,
                                 memo->inputs.colours, memo->colours_shown);
            // Only the whole line leaves the row holding the memo's drawing.
            const bool whole = first == memo->inputs.first && end == memo->inputs.end;
            row_stamp_drawn = whole ? memo->stamp : 0;
            ++text_lines_reused;
            return;
        }
        memo->valid = 0;
        std::memset(memo->chunks, 0, sizeof(memo->chunks));
    }
    uint8_t depends = 0;
    // Chunks of video memory the line reads; a read past the counted chunks
    // leaves the line out of the reuse.
    uint64_t* read_chunks = memo ? memo->chunks : nullptr;
    bool countable = true;
    uint8_t* colour_of = nullptr;
    uint32_t shown = 0;
    if (memo) {
        memo->colour_of.resize(end - first);
        colour_of = memo->colour_of.data();
    }

    uint32_t px[9];
    uint8_t pc[9];
    uint32_t c = (first + m) / o;
    uint32_t c_end = (end + m + o - 1) / o;
    const CharClockMap map = CharClockMapNow(0);
    for (; c < c_end; ++c) {
        uint32_t w;
        uint32_t a = map.At(c, &w) & plane_mask;
        uint32_t word = PlaneWord(a);
        uint32_t code = word & 0xFF;
        uint32_t attr = (word >> 8) & 0xFF;
        uint32_t fg_colour = attr & 0x0F;
        const uint32_t bg_colour = blink_attr ? (attr >> 4) & 7 : attr >> 4;
        uint32_t font = (attr & 8) ? font_b : font_a;
        uint32_t glyph_index = VramIndex((font + code * 32 + rs) & plane_mask, 2);
        uint32_t glyph = vram[glyph_index];
        if (read_chunks) {
            const uint32_t cell = VramIndex(a, 0);
            if (cell >> 8 < kVramChunks / 2 && glyph_index >> 8 < kVramChunks / 2) {
                const uint32_t cell_chunk = VramChunk(cell, 0), glyph_chunk = VramChunk(glyph_index, 1);
                read_chunks[cell_chunk >> 6] |= 1ull << (cell_chunk & 63);
                read_chunks[glyph_chunk >> 6] |= 1ull << (glyph_chunk & 63);
            } else {
                countable = false;
            }
        }
        bool graphics_char = line_graphics && code >= 0xC0 && code <= 0xDF;
        uint32_t k = glyph << 1;
        if (graphics_char) k |= (glyph & 1);
        if (underline_row && (attr & 0x77) == 1) k = graphics_char ? 0x1FF : 0x1FE;
        if (blink_attr && (attr & 0x80)) {
            depends |= kTextBlinkPhase;
            if (blink_on) fg_colour = bg_colour;
        }
        if (w == cursor_address) depends |= kTextCursorShown;
        if (cursor_row && w == cursor_address) {
            k = 0x1FF;
            fg_colour = attr & 0x0F;
        }
        const uint32_t fg = attr_colours[fg_colour], bg = attr_colours[bg_colour];
        // A cell wholly inside the span is drawn in place (as a graphics
        // line's clocks are); one the span's ends cut goes through px and pc.
        const int64_t base = static_cast<int64_t>(c) * o - m;
        const bool inside = base >= first && base + o <= end;
        uint32_t* const cell_px = inside ? dst + base : px;
        uint8_t* const cell_pc = inside && colour_of ? colour_of + (base - first) : pc;
        for (uint32_t x = 0; x < o; ++x) {
            const bool on = (k >> (8 - x)) & 1;
            cell_px[x] = on ? fg : bg;
            cell_pc[x] = static_cast<uint8_t>(on ? fg_colour : bg_colour);
        }
        const uint32_t cell_bits = o == 9 ? 0x1FFu : 0x1FEu, on_bits = k & cell_bits;
        shown |= (on_bits ? 1u << fg_colour : 0u) | (on_bits != cell_bits ? 1u << bg_colour : 0u);
        if (!inside) {
            for (uint32_t i = 0; i < o; ++i) {
                int64_t x = base + i;
                if (x >= first && x < end) {
                    dst[x] = px[i];
                    if (colour_of) colour_of[x - first] = pc[i];
                }
            }
        }
    }
    if (memo && countable) {
        memo->inputs = inputs;
        memo->phase = phase;
        memo->depends = depends;
        memo->chunk_sum = ChunkWriteSum(memo->chunks);
        memo->bulk = vram_bulk_writes;
        memo->writes_total = vram_writes_total;
        memo->serial = text_inputs_serial;
        memo->stamp = ++next_memo_stamp;
        memo->colours_shown = static_cast<uint16_t>(shown);
        memo->valid = 1;
        row_stamp_drawn = memo->stamp;
    }
}

uint8_t VideoCard::PixelProbe(uint64_t time) const {
    uint64_t elapsed = time > line_start_time ? time - line_start_time : 0;
    uint32_t per = std::max(1u, dots_per_pixel * pixel_repeat);
    uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(dot_clock) * elapsed / 28636360ull) / per;
    uint32_t pan = pan_reset ? 0 : attr_regs[0x13];
    if (TextMode()) {
        uint32_t o = (seq_regs[1] & 1) ? 8 : 9;
        uint32_t m = o == 8 ? (pan & 7) : (pan < 8 ? pan + 1 : 0);
        uint32_t pos = x + m;
        uint32_t word = PlaneWord(CharClockAddress(pos / o, 0, nullptr));
        uint32_t code = word & 0xFF, attr = (word >> 8) & 0xFF;
        uint32_t s = char_map_latch;
        if (!(seq_regs[4] & 2)) s &= 0x30;
        uint32_t font = (attr & 8) ? ((s >> 2) & 3) * 0x4000u + ((s >> 5) & 1) * 0x2000u
                                   : (s & 3) * 0x4000u + ((s >> 4) & 1) * 0x2000u;
        uint32_t glyph = vram[VramIndex((font + code * 32 + row_scan) & plane_mask, 2)];
        uint32_t k = glyph << 1;
        if ((attr_regs[0x10] & 4) && code >= 0xC0 && code <= 0xDF) k |= glyph & 1;
        if ((k >> (8 - pos % o)) & 1) return attr & 0x0F;
        return (attr_regs[0x10] & 8) ? (attr >> 4) & 7 : attr >> 4;
    }
    uint32_t d = (seq_regs[1] & 0x10) ? 3 : ((seq_regs[1] & 4) ? 1 : 0);
    uint32_t pos = x + (pan & 7);
    uint32_t c = pos / 8;
    uint32_t word = Rotate(PlaneWord(CharClockAddress(c, d, nullptr)), c & d);
    uint32_t bit = 7 - pos % 8;
    if ((gfx_regs[5] & 0x60) == 0x20) {
        uint32_t i = pos % 8;
        uint32_t lo = (i < 4) ? word & 0xFF : (word >> 8) & 0xFF;
        uint32_t hi = (i < 4) ? (word >> 16) & 0xFF : word >> 24;
        uint32_t j = i % 4;
        return static_cast<uint8_t>(((lo >> (6 - 2 * j)) & 3) | (((hi >> (6 - 2 * j)) & 3) << 2));
    }
    uint8_t v = 0;
    for (uint32_t p = 0; p < 4; ++p) v |= ((word >> (8 * p + bit)) & 1) << p;
    return v;
}
