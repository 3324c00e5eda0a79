// The Cirrus BitBLT engine: screen-to-screen copies, 8x8 patterns, colour
// expansion, raster operations, transparency, and transfers whose source or
// destination is the processor.
//
// The guest may rewrite any register in the middle of a transfer, so nothing
// here trusts a register-derived length: every row fits the 8,208-byte
// buffers by construction (at most 8,192 bytes), the buffer position is
// checked with >= before each store, and every VRAM index is masked.
#include <algorithm>
#include <cstring>

#include "bus/machine_scheduler.h"
#include "trace/trace_logger.h"
#include "video/video_card.h"

namespace {

// The per-byte twin of cirrus_rop, used where bytes are decided one at a time: the masked or
// colour-compared path of BltWriteRow and the staging loop of BltReadData. The two switches must
// agree code for code, or a row would change its look merely by taking the other path.
inline uint8_t RopByte(uint8_t code, uint8_t d, uint8_t s) {
    switch (code) {
        case 0x00: return 0;
        case 0x05: return s & d;
        case 0x09: return s & ~d;
        case 0x0B: return ~d;
        case 0x0D: return s;
        case 0x0E: return 0xFF;
        case 0x50: return ~s & d;
        case 0x59: return s ^ d;
        case 0x6D: return s | d;
        case 0x90: return ~(s | d);
        case 0x95: return ~(s ^ d);
        case 0xAD: return s | ~d;
        case 0xD0: return ~s;
        case 0xD6: return ~s | d;
        case 0xDA: return ~(s & d);
        default: return d;  // unlisted codes leave the destination alone
    }
}

// Taking the operation as a template parameter lets cirrus_rop choose the code once per row
// instead of once per byte.
template <typename Op>
inline void RopLoop(uint8_t* d, const uint8_t* s, uint32_t n, Op op) {
    for (uint32_t i = 0; i < n; ++i) d[i] = op(d[i], s[i]);
}

// The Video category's bit in TraceLogger::active_categories: category 6 gives 0x40.
constexpr uint32_t kVideoTraceBit = 1u << static_cast<uint32_t>(TraceCategory::Video);

}  // namespace

// The raster operation over one row; source and destination never overlap
// (the source is always a row buffer).
void cirrus_rop(uint8_t code, uint8_t* d, const uint8_t* s, uint32_t n) {
    using B = uint8_t;
    // In the lambdas x is the old destination byte and y the source byte. The casts to B drop the
    // upper bits that ~ sets after promotion to int.
    switch (code) {
        case 0x00: std::memset(d, 0, n); break;
        case 0x05: RopLoop(d, s, n, [](B x, B y) { return B(y & x); }); break;
        case 0x09: RopLoop(d, s, n, [](B x, B y) { return B(y & ~x); }); break;
        case 0x0B: RopLoop(d, s, n, [](B x, B) { return B(~x); }); break;
        case 0x0D: std::memcpy(d, s, n); break;
        case 0x0E: std::memset(d, 0xFF, n); break;
        case 0x50: RopLoop(d, s, n, [](B x, B y) { return B(~y & x); }); break;
        case 0x59: RopLoop(d, s, n, [](B x, B y) { return B(y ^ x); }); break;
        case 0x6D: RopLoop(d, s, n, [](B x, B y) { return B(y | x); }); break;
        case 0x90: RopLoop(d, s, n, [](B x, B y) { return B(~(y | x)); }); break;
        case 0x95: RopLoop(d, s, n, [](B x, B y) { return B(~(y ^ x)); }); break;
        case 0xAD: RopLoop(d, s, n, [](B x, B y) { return B(y | ~x); }); break;
        case 0xD0: RopLoop(d, s, n, [](B, B y) { return B(~y); }); break;
        case 0xD6: RopLoop(d, s, n, [](B x, B y) { return B(~y | x); }); break;
        case 0xDA: RopLoop(d, s, n, [](B x, B y) { return B(~(y & x)); }); break;
        default: break;
    }
}

// Row width in bytes. The registers hold the width minus one, so 0x1FF means 512 and the result is
// never zero; the n - 1 address arithmetic elsewhere relies on that. The mask caps it at 8,192
// bytes on the GD5446 and 2,048 on the other cards.
uint32_t VideoCard::BltWidth() const {
    return ((gfx_regs[0x20] | (gfx_regs[0x21] << 8)) & (is_gd5446 ? 0x1FFFu : 0x7FFu)) + 1;
}

// Row count, also stored minus one: at most 2,048 on the GD5446 and 1,024 otherwise, and at least
// one row.
uint32_t VideoCard::BltHeight() const {
    return ((gfx_regs[0x22] | (gfx_regs[0x23] << 8)) & (is_gd5446 ? 0x7FFu : 0x3FFu)) + 1;
}

uint32_t VideoCard::BltPitch(uint8_t reg) const {
    // Forces an even register number no higher than 0x3E, so the read of reg + 1 stays within the
    // 64 registers. Unlike the width, the pitch is stored as it is, and a pitch of zero makes
    // successive rows use the same address.
    reg &= 0x3E;
    return (gfx_regs[reg] | (gfx_regs[reg + 1] << 8)) & (is_gd5446 ? 0x1FFFu : 0xFFFu);
}

uint32_t VideoCard::BltAddress(uint8_t reg) const {
    // The clamp keeps the reads of reg + 1 and reg + 2 at or below register 0x3F.
    reg = std::min<uint8_t>(reg, 0x3D);
    const uint32_t a = gfx_regs[reg] | (gfx_regs[reg + 1] << 8) | (gfx_regs[reg + 2] << 16);
    return a & (is_gd5446 ? 0x3FFFFFu : 0x1FFFFFu);
}

uint32_t VideoCard::BltBytesPerPixel() const {
    // The GD5446 encodes 1 to 4 bytes per pixel in bits 4-5 of GR30; the other cards have just bit
    // 4, for one or two bytes.
    if (is_gd5446) return ((gfx_regs[0x30] >> 4) & 3) + 1;
    return (gfx_regs[0x30] & 0x10) ? 2 : 1;
}

// Handles a write to GR31. Bit 2 resets the engine, bit 1 starts or resumes a transfer, and a
// write with bit 1 clear suspends a running one. Setting bit 1 while a transfer runs unsuspended
// changes nothing in its progress.
void VideoCard::StartBitBlt(uint8_t v, uint64_t time) {
    const uint8_t keep = is_gd5446 ? (v & 0xE0) : 0;
    // A reset drops the transfer where it stands: FinishBitBlt is not called, so the address
    // registers keep the values the guest wrote.
    if (v & 4) {
        blt_active = blt_suspended = 0;
        blt_pos = blt_data_count = 0;
        gfx_regs[0x31] = keep;
        return;
    }
    // Bits 0, 1 and 3 report the engine's state, so they are kept from the register and not taken
    // from the written value. On the GD5446 bits 5-7 do come from the guest.
    gfx_regs[0x31] = static_cast<uint8_t>((gfx_regs[0x31] & 0x0B) | keep);
    if (v & 2) {
        if (!blt_active) {
            RunBitBlt(time);
        } else if (blt_suspended) {
            // Row number, buffer position and addresses were left alone by the suspension, so the
            // next data byte continues in the middle of the row.
            blt_suspended = 0;
            gfx_regs[0x31] = static_cast<uint8_t>(keep | 0x0B);
        }
    } else if (blt_active && !blt_suspended) {
        blt_suspended = 1;
        gfx_regs[0x31] = static_cast<uint8_t>(keep | 0x08);
    }
}

void VideoCard::RunBitBlt(uint64_t time) {
    // The lines the beam has already passed must be drawn from the old VRAM contents before the
    // transfer changes them.
    RenderUpToBeam(time);
    ++blt_count;
    const bool processor = BltFromCpu();
    // The running addresses live in blt_dst and blt_src while rows are processed; FinishBitBlt
    // copies them back into the registers. Width, pitches and mode are not latched and are read
    // again for each row.
    blt_dst = BltAddress(0x28);
    blt_src = BltAddress(0x2C);
    blt_row = blt_pos = blt_data_count = 0;
    blt_suspended = 0;
    if (processor) {
        ++blt_cpu_count;
    } else if ((gfx_regs[0x30] & 0x80) || (is_gd5446 && (gfx_regs[0x33] & 4))) {
        ++blt_expand_count;
    } else if (gfx_regs[0x30] & 0x40) {
        ++blt_pattern_count;
    } else {
        ++blt_copy_count;
    }
    // Must come before the first row, because TraceBitBlt records blt_dst and blt_src as they
    // stand, here the start addresses.
    if (TraceEnabled()) TraceBitBlt(6, time);
    if (processor) {
        // With the processor taking part nothing is moved yet. The engine is marked busy and the
        // rows are worked off later, as bytes pass through BltWriteData or BltReadData.
        gfx_regs[0x31] |= 0x0B;
        blt_active = 1;
        cpu_blt_this_frame = 1;
        if (!direct_map_suspended) {
            // Every window and aperture access must reach the handlers now.
            direct_map_suspended = 1;
            ++remap_count;
            ApplyDirectMapping();
        }
        return;
    }
    // Without the processor the whole transfer completes inside this call, so the guest finds it
    // finished when the register write returns.
    const uint32_t height = BltHeight();
    for (uint32_t row = 0; row < height; ++row) BitBltRow(nullptr);
    FinishBitBlt();
}

void VideoCard::FinishBitBlt() {
    // blt_active is set just for processor transfers, so those alone get an end record. It has to
    // be tested before it is cleared below.
    if (blt_active && TraceEnabled()) TraceBitBlt(7, scheduler ? scheduler->now : 0);
    const uint8_t high = is_gd5446 ? 0x3F : 0x1F;
    // The guest reads back the addresses as they stand after the last row, not the ones it
    // programmed. The casts and the high mask cut them to 22 bits on the GD5446 and 21 on the
    // others, also when a backwards transfer has run below zero.
    gfx_regs[0x28] = static_cast<uint8_t>(blt_dst);
    gfx_regs[0x29] = static_cast<uint8_t>(blt_dst >> 8);
    gfx_regs[0x2A] = static_cast<uint8_t>((blt_dst >> 16) & high);
    gfx_regs[0x2C] = static_cast<uint8_t>(blt_src);
    gfx_regs[0x2D] = static_cast<uint8_t>(blt_src >> 8);
    gfx_regs[0x2E] = static_cast<uint8_t>((blt_src >> 16) & high);
    blt_active = blt_suspended = 0;
    // Clears status bits 0, 1 and 3, the same ones that RunBitBlt sets.
    gfx_regs[0x31] &= 0xF4;
    blt_pos = 0;
}

// Does one row in three steps: build it in blt_row_buffer, with a byte mask if some bytes must be
// spared, let BltWriteRow combine it with VRAM, then advance the addresses. cpu_row is null when
// the source is VRAM.
void VideoCard::BitBltRow(const uint8_t* cpu_row) {
    const uint32_t n = BltWidth();  // at most 8,192: the buffers hold it
    const uint8_t mode = gfx_regs[0x30];
    const bool backwards = mode & 1;
    const bool expand = (mode & 0x80) || (is_gd5446 && (gfx_regs[0x33] & 4));
    const bool pattern = mode & 0x40;
    // Cleared for each row, since the mask buffer still holds the previous row's bytes and is
    // rebuilt only by the branches that need it.
    blt_row_masked = 0;
    if (expand) {
        BltExpandRow(cpu_row, n);
    } else if (pattern) {
        uint32_t w, distance, start, row, clip = 0;
        if (is_gd5446) {
            w = BltBytesPerPixel();
            distance = w == 3 ? 32 : 8 * w;
            // The low address bits choose the first pattern row and are stripped from the base.
            // With w = 2 and blt_src = 0x1003, start is 0x1000, row is 3 and the row's bytes begin
            // at 0x1030. Three-byte pixels use 24 bytes of a 32-byte row, so their pattern is
            // aligned to 256.
            start = blt_src & ~(w == 3 ? 255u : 64 * w - 1);
            row = (blt_src + blt_row) & 7;
            clip = w == 3 ? (gfx_regs[0x2F] & 31) : (gfx_regs[0x2F] & 7) * w;
        } else {
            w = (mode & 0x10) ? 2 : 1;
            distance = 8 * w;
            // Here the source address is used unaligned and the pattern starts with its row 0.
            start = blt_src;
            row = blt_row & 7;
        }
        const uint32_t period = 8 * w;
        const uint32_t base = start + row * distance;
        // The modulo repeats eight pixels along the row: with w = 2 the period is 16, so byte 16
        // equals byte 0.
        for (uint32_t i = 0; i < n; ++i) blt_row_buffer[i] = vram[(base + i % period) & vram_mask];
        if (clip) {
            std::memset(blt_mask_buffer, 1, n);
            // Spares the left edge of the destination; the pattern phase does not shift. The min
            // keeps the fill inside the row when the clip exceeds the width.
            std::memset(blt_mask_buffer, 0, std::min(clip, n));
            blt_row_masked = 1;
        }
    } else if (cpu_row) {
        std::memcpy(blt_row_buffer, cpu_row, n);
        // The skipped bytes are masked out, not removed: the data after them keep their column.
        const uint32_t skip = is_gd5446 ? (gfx_regs[0x2F] >> 5) & 3 : 0;
        if (skip) {
            std::memset(blt_mask_buffer, 1, n);
            std::memset(blt_mask_buffer, 0, std::min(skip, n));
            blt_row_masked = 1;
        }
    } else {
        // The whole source row is read before anything is written, so rows
        // that overlap their own source copy correctly.
        const uint32_t from = (backwards ? blt_src - (n - 1) : blt_src) & vram_mask;
        // The masked start lies inside VRAM, so only a row running over the end needs the byte
        // loop, which wraps to address 0. For a backwards copy blt_src names the row's last byte:
        // 0x1FF with n = 0x100 starts at 0x100.
        if (from + n <= vram_size) {
            std::memcpy(blt_row_buffer, vram + from, n);
        } else {
            for (uint32_t i = 0; i < n; ++i) blt_row_buffer[i] = vram[(from + i) & vram_mask];
        }
    }
    BltWriteRow(n);
    const uint32_t dst_pitch = BltPitch(0x24);
    blt_dst = backwards ? blt_dst - dst_pitch : blt_dst + dst_pitch;
    if (!cpu_row && !pattern) {
        if (expand) {
            // Monochrome source rows are packed to whole bytes and ignore the source pitch. A
            // 20-byte row of 2-byte pixels has 10 pixels and so advances the source by 2 bytes.
            blt_src += (n / BltBytesPerPixel() + 7) / 8;
        } else {
            const uint32_t src_pitch = BltPitch(0x26);
            blt_src = backwards ? blt_src - src_pitch : blt_src + src_pitch;
        }
    }
    ++blt_row;
}

// Turns one bit per pixel into colour bytes in blt_row_buffer and a write flag per byte in
// blt_mask_buffer. Transparency and clipping are settled here, which is why BltWriteRow does no
// colour compare for expanded rows on the GD5446.
void VideoCard::BltExpandRow(const uint8_t* cpu_row, uint32_t n) {
    const uint8_t mode = gfx_regs[0x30];
    const uint32_t w = BltBytesPerPixel();
    const uint32_t pixels = n / w;
    const bool gd = is_gd5446;
    const bool invert = gd && (gfx_regs[0x33] & 2);
    const bool solid = gd && (gfx_regs[0x33] & 4);
    const bool transparent = gd && (mode & 8);
    const bool keep_foreground = gd && (gfx_regs[0x33] & 8);
    const uint32_t clip_pixels = (gd && w != 3) ? (gfx_regs[0x2F] & 7) : 0;
    const uint32_t clip_bytes = (gd && w == 3) ? (gfx_regs[0x2F] & 31) : 0;
    const uint8_t fg[4] = {gfx_regs[1], gfx_regs[0x11], gfx_regs[0x13], gfx_regs[0x15]};
    const uint8_t bg[4] = {gfx_regs[0], gfx_regs[0x10], gfx_regs[0x12], gfx_regs[0x14]};
    // Where the monochrome bits come from: an 8x8 pattern row, the processor's
    // row (after its byte skip), or VRAM at the source address.
    const bool pattern = mode & 0x40;
    uint8_t pattern_byte = 0;
    if (pattern) {
        const uint32_t base = gd ? (blt_src & ~7u) : blt_src;
        // A pattern is eight consecutive bytes. On the GD5446 blt_src = 0x1005 uses base 0x1000
        // and rows 5, 6, 7, 0 and so on.
        const uint32_t row = gd ? ((blt_src + blt_row) & 7) : (blt_row & 7);
        pattern_byte = vram[(base + row) & vram_mask];
    }
    const uint32_t skip = gd ? (gfx_regs[0x2F] >> 5) & 3 : 0;
    blt_row_masked = 1;
    for (uint32_t i = 0; i < pixels; ++i) {
        bool set;
        if (solid) {
            set = true;
        } else {
            uint8_t bits;
            if (pattern) {
                bits = pattern_byte;
            } else if (cpu_row) {
                bits = cpu_row[skip + i / 8];  // below 1,027: inside the row buffer
            } else {
                bits = vram[(blt_src + i / 8) & vram_mask];
            }
            // The most significant bit is the leftmost pixel.
            set = (bits >> (7 - (i & 7))) & 1;
        }
        // Inversion reaches solid fills too: they then take the background colour, or write
        // nothing if transparency is also on.
        if (invert) set = !set;
        const uint8_t* colour = set ? fg : bg;
        bool write = !(transparent && !set);
        if (i < clip_pixels && !(keep_foreground && set)) write = false;
        for (uint32_t k = 0; k < w; ++k) {
            const uint32_t at = i * w + k;
            blt_row_buffer[at] = colour[k];
            // The clip for 3-byte pixels counts bytes, so it can cut through a pixel: a clip of 4
            // spares pixel 0 and the first byte of pixel 1.
            blt_mask_buffer[at] = (write && !(at < clip_bytes && !(keep_foreground && set))) ? 1 : 0;
        }
    }
    // Bytes that do not make a whole pixel are not written.
    for (uint32_t at = pixels * w; at < n; ++at) blt_mask_buffer[at] = 0;
}

void VideoCard::BltWriteRow(uint32_t n) {
    const uint8_t mode = gfx_regs[0x30];
    const uint8_t rop = gfx_regs[0x32];
    // For a backwards transfer blt_dst is the last byte of the row, so the first lies n - 1 below
    // it.
    const uint32_t start = (mode & 1) ? blt_dst - n + 1 : blt_dst;
    const bool expanding = (mode & 0x80) || (is_gd5446 && (gfx_regs[0x33] & 4));
    const bool compare = (mode & 8) && !(is_gd5446 && expanding);
    const uint32_t s = start & vram_mask;
    NoteVramRewritten();
    // The fast path needs a row with no mask, no colour compare and no wrap at the end of VRAM,
    // since cirrus_rop writes all n bytes in one run.
    if (!blt_row_masked && !compare && s + n <= vram_size) {
        cirrus_rop(rop, vram + s, blt_row_buffer, n);
        return;
    }
    const bool wide = is_gd5446 ? (mode & 0x30) != 0 : (mode & 0x10) != 0;
    // A 16-bit pixel is skipped or written as a whole, so its two bytes are compared together.
    const uint32_t unit = (compare && wide) ? 2 : 1;
    const uint8_t colour[2] = {gfx_regs[0x34], gfx_regs[0x35]};
    const uint8_t ignore[2] = {static_cast<uint8_t>(is_gd5446 ? 0 : gfx_regs[0x38]),
                               static_cast<uint8_t>(is_gd5446 ? 0 : gfx_regs[0x39])};
    for (uint32_t i = 0; i < n; i += unit) {
        const uint32_t count = std::min(unit, n - i);
        uint8_t result[2];
        bool transparent = compare;
        for (uint32_t k = 0; k < count; ++k) {
            // The compare looks at the result of the raster operation, not at the source. With
            // GR34 = 0x34 and GR35 = 0x12, the result 0x34, 0x12 is skipped, while 0x34, 0x13
            // writes both bytes. Bits set in ignore do not count as differences.
            result[k] = RopByte(rop, vram[(start + i + k) & vram_mask], blt_row_buffer[i + k]);
            if ((result[k] ^ colour[k]) & ~ignore[k]) transparent = false;
        }
        if (transparent) continue;
        for (uint32_t k = 0; k < count; ++k)
            if (!blt_row_masked || blt_mask_buffer[i + k]) vram[(start + i + k) & vram_mask] = result[k];
    }
}

// How many bytes the processor must send for one row; BltWriteData runs the row when that many
// have arrived.
uint32_t VideoCard::BltCpuRowBytes() const {
    const uint32_t width = BltWidth();
    const uint8_t mode = gfx_regs[0x30];
    const bool expand = (mode & 0x80) || (is_gd5446 && (gfx_regs[0x33] & 4));
    // Colour rows are padded to 32-bit words: a width of 10 takes 12 bytes, and BitBltRow ignores
    // the last two.
    if (!expand) return (width + 3) & ~3u;
    if (!is_gd5446) return ((width >> ((mode & 0x10) ? 1 : 0)) + 7) / 8;
    uint32_t n = (width / BltBytesPerPixel() + 7) / 8;
    // With GR33 bit 0 set, monochrome rows are padded to words as well, skipped bytes included: 20
    // one-byte pixels need 3 bytes, and with a skip of 2 that makes 8.
    if (gfx_regs[0x33] & 1) n = (n + ((gfx_regs[0x2F] >> 5) & 3) + 3) & ~3u;
    return n;
}

void VideoCard::BltWriteData(uint8_t v) {
    if (blt_row < BltHeight()) {
        if (blt_pos >= kBltBufferBytes) blt_pos = 0;  // unreachable: rows are at most 8,192 bytes
        blt_buffer[blt_pos++] = v;
        // The row size is worked out anew for each byte, so >= also catches a row that shrank
        // below what has already been collected.
        if (blt_pos >= std::min<uint32_t>(BltCpuRowBytes(), kBltBufferBytes)) {
            BitBltRow(blt_buffer);
            blt_pos = 0;
        }
    }
    // Padding after the last row is counted but not stored. Three rows of 3 bytes are complete at
    // byte 9, yet the transfer stays active until byte 12.
    ++blt_data_count;
    // After the last row the transfer ends with the 32-bit word it is in.
    if (blt_row >= BltHeight() && (blt_data_count & 3) == 0) FinishBitBlt();
}

// Hands VRAM to the processor a byte at a time. In this direction blt_pos is the length of the
// staged row and blt_data_count the read position in it; a blt_pos of 0 means that a row must be
// staged first.
uint8_t VideoCard::BltReadData() {
    if (blt_pos != 0 && (blt_data_count >= blt_pos || blt_pos > kBltBufferBytes)) blt_pos = 0;
    if (blt_pos == 0) {
        if (blt_row >= BltHeight()) {
            FinishBitBlt();
            return 0xFF;
        }
        const uint32_t n = std::min<uint32_t>(BltWidth(), kBltBufferBytes - 16);
        const bool backwards = gfx_regs[0x30] & 1;
        const uint32_t from = backwards ? blt_src - (n - 1) : blt_src;
        const uint8_t rop = gfx_regs[0x32];
        // There is no destination to combine with, so the raster operation sees 0 for it; code
        // 0x0D passes the source through.
        for (uint32_t i = 0; i < n; ++i) blt_buffer[i] = RopByte(rop, 0, vram[(from + i) & vram_mask]);
        // Rows are padded with zeros to whole words, so 10 bytes become 12. The 16 bytes held back
        // from n leave room for this.
        const uint32_t padded = (n + 3) & ~3u;
        std::memset(blt_buffer + n, 0, padded - n);
        blt_pos = padded;
        blt_data_count = 0;
        const uint32_t pitch = BltPitch(0x26);
        blt_src = backwards ? blt_src - pitch : blt_src + pitch;
        ++blt_row;
    }
    const uint8_t v = blt_buffer[blt_data_count++];
    if (blt_data_count >= blt_pos) {
        blt_pos = 0;
        // Ends with the last byte handed out, so the status is already idle without a further
        // read.
        if (blt_row >= BltHeight()) FinishBitBlt();
    }
    return v;
}

void VideoCard::WriteBltMmio(uint32_t offset, uint8_t v) {
    const uint64_t time = scheduler ? scheduler->now : 0;
    uint8_t reg;
    if (offset == 0x40) {
        reg = 0x31;
        StartBitBlt(v, time);
    } else {
        // Offsets 0x00-0x1D map onto the BitBLT registers; 0x19 and the rest are not wired.
        static const uint8_t kRegister[0x1E] = {0x00, 0x10, 0x12, 0x14, 0x01, 0x11, 0x13, 0x15, 0x20, 0x21,
                                                0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B,
                                                0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0xFF, 0x32, 0x33, 0x34, 0x35};
        if (offset >= sizeof(kRegister) || kRegister[offset] == 0xFF) return;
        reg = kRegister[offset];
        // WriteRegister stores through gfx_index, so the index is borrowed for the call and put
        // back; the guest's own index must not change through a memory write.
        if (reg <= 1) {
            // GR0 and GR1 take the ordinary graphics-controller path.
            const uint8_t saved = gfx_index;
            gfx_index = reg;
            WriteRegister(0x3CF, v, time);
            gfx_index = saved;
        } else {
            WriteCirrusGraphics(reg, v, time);
        }
    }
    if (TraceEnabled()) {
        // Read back after the write, so that the flag shows when the register did not take the
        // written value unchanged.
        const uint8_t now = gfx_regs[reg];
        const uint16_t flags = static_cast<uint16_t>((1u << 8) | (now != v ? (1u << 1) : 0));
        PushTrace(reg < 0x20 ? 1 : 14, reg, now, v, 1, 0, time, flags);
        // A start record held back by StartBitBlt goes out here, behind the record of the write
        // that caused it.
        FlushTraceEvents();
    }
}

void VideoCard::TraceBitBlt(uint8_t kind, uint64_t time) {
    if (!trace || !trace->Wants(TraceCategory::Video, kind)) return;
    uint8_t p[80] = {};
    auto put16 = [&p](size_t at, uint32_t v) {
        const uint16_t x = static_cast<uint16_t>(v);
        std::memcpy(p + at, &x, 2);
    };
    auto put32 = [&p](size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); };
    const uint8_t* g = gfx_regs;
    put32(0, blt_dst);
    put32(4, blt_src);
    // Packs the low two bytes of each colour: background in the upper half, foreground in the
    // lower.
    put32(8, (static_cast<uint32_t>(g[0x10]) << 24) | (g[0] << 16) | (g[0x11] << 8) | g[1]);
    put32(12, (static_cast<uint32_t>(g[0x38] | (g[0x39] << 8)) << 16) | g[0x34] | (g[0x35] << 8));
    put16(16, BltWidth());
    put16(18, BltHeight());
    put16(20, BltPitch(0x24));
    put16(22, BltPitch(0x26));
    int16_t line;
    uint16_t dot;
    BeamAt(time, &line, &dot);
    put16(24, static_cast<uint16_t>(line));
    put16(26, dot);
    p[28] = g[0x30];
    p[29] = g[0x32];
    p[30] = is_gd5446 ? g[0x33] : 0;
    p[31] = static_cast<uint8_t>(BltBytesPerPixel());
    // 0 is a VRAM copy, 1 a pattern, 2 colour expansion and 3 the processor; the later tests
    // override the pattern bit.
    uint8_t source = (g[0x30] >> 6) & 1;
    if (BltFromCpu()) {
        source = 3;
    } else if ((g[0x30] & 0x80) || (is_gd5446 && (g[0x33] & 4))) {
        source = 2;
    }
    p[32] = source;
    if (kind == 6) {
        // Held back until the records of the register write that started it.
        std::memcpy(blt_trace_payload, p, sizeof(p));
        blt_trace_time = time;
        blt_trace_pending = 1;
        return;
    }
    // A start record still pending must enter the ring before this later one.
    FlushTraceEvents();
    FlushDacTrace();
    if (TraceRecord* r = trace->NewRecord(TraceCategory::Video, kind)) {
        r->time = time;
        std::memcpy(r->payload, p, sizeof(p));
    }
}

void VideoCard::FlushTraceEvents() {
    if (!blt_trace_pending) return;
    // Cleared before the filter is tested, so a record that is no longer wanted is dropped and
    // cannot surface in a later capture.
    blt_trace_pending = 0;
    if (!trace || !(trace->active_categories & kVideoTraceBit) || !trace->Wants(TraceCategory::Video, 6)) return;
    FlushDacTrace();
    if (TraceRecord* r = trace->NewRecord(TraceCategory::Video, 6)) {
        // NewRecord stamps the time of the push; the record must carry the time the transfer
        // started.
        r->time = blt_trace_time;
        std::memcpy(r->payload, blt_trace_payload, sizeof(blt_trace_payload));
    }
}
