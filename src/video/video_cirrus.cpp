// Cirrus Logic GD5428/GD5446 extensions of the VGA: the SR7-SR1F and GR9-GR3F
// register files, the two banks, by-8 and by-16 addressing, write modes 4 and
// 5 with the eight-byte latches, the memory-mapped BitBLT registers in the
// window, and the linear aperture with its byte-swapping views.
#include <cstring>

#include "bus/memory_bus.h"
#include "video/video_card.h"

// Stores writes to the Cirrus registers and turns them into the cached bank, shift, write-mode and
// aperture state that the access paths read. UpdateMemoryState calls UpdateCirrusMemoryState to
// refresh that state, and UpdateLinearAperture must follow it because it uses the direct mapping
// size computed there. Aperture accesses pass through ApertureAddress, then go to the BitBLT
// registers, to a running BitBLT or to ReadPlanes and WritePlanes. WritePlanes in turn hands the
// Cirrus write modes to WriteExtended. Register writes that can alter the picture call
// RenderUpToBeam before the new value is stored.
void VideoCard::WriteCirrusSequencer(uint8_t r, uint8_t value, uint64_t time) {
    if (seq_regs[6] != 0x12) return;  // SR7-SR1F answer only while unlocked
    if (r == 0x10 || r == 0x11) {
        // The cursor position takes its three low bits from the index byte.
        RenderUpToBeam(time);
        // Index byte 0x70 with value 0x10 gives 0x10 * 8 + 3 = 131. The position is stored before
        // the equality test below, because the same value under another index byte is a different
        // position.
        const uint16_t pos = static_cast<uint16_t>((value * 8u + (seq_index >> 5)) & 0x7FF);
        if (r == 0x10) {
            cursor_x = pos;
        } else {
            cursor_y = pos;
        }
    }
    if (r == 0x0F) value = static_cast<uint8_t>((seq_regs[0x0F] & 0x1B) | (value & 0xE4));  // memory size bits stay
    if (r == 0x17) value = static_cast<uint8_t>((seq_regs[0x17] & 0x38) | (value & 0xC7));  // bus type bits stay
    // The comparison comes after the fixed bits were merged in, so a write that differs only in
    // those bits does nothing.
    if (value == seq_regs[r]) return;
    RenderUpToBeam(time);
    seq_regs[r] = value;
    if (r == 0x07) {
        UpdatePixelFormat();
        // The memory state goes first: it refreshes direct_linear_bytes, which
        // UpdateLinearAperture uses to choose the region's data pointer.
        UpdateMemoryState();
        UpdateLinearAperture();
    } else if (r == 0x17) {
        UpdateMemoryState();
        // UpdateMemoryState remaps only when a size or bank 0 has changed; this call renews the
        // mapping in any case.
        ApplyDirectMapping();
    }
}

void VideoCard::WriteCirrusGraphics(uint8_t r, uint8_t value, uint64_t time) {
    if (seq_regs[6] != 0x12) return;
    // GR31 is not stored here; StartBitBlt receives the raw value.
    if (r == 0x31) {
        StartBitBlt(value, time);
        return;
    }
    if ((r >= 0x20 && r <= 0x30) || r == 0x32 || r == 0x33) {
        // BitBLT parameters: plain storage, nothing on the screen changes.
        gfx_regs[r] = value;
        // On the GD5446 a write to GR2A starts the transfer by itself when GR31 bit 7 is set and
        // no BitBLT is active.
        if (is_gd5446 && r == 0x2A && (gfx_regs[0x31] & 0x80) && !blt_active) RunBitBlt(time);
        return;
    }
    if (value == gfx_regs[r]) return;
    RenderUpToBeam(time);
    // GR0 and GR1 serve as full eight-bit colours in write modes 4 and 5. Clearing GRB bit 2 cuts
    // them back to the four plane bits that set/reset uses.
    if (is_gd5446 && r == 0x0B && !(value & 4)) {
        gfx_regs[0] &= 0x0F;
        gfx_regs[1] &= 0x0F;
    }
    gfx_regs[r] = value;
    if (r == 0x09 || r == 0x0A || r == 0x0B) UpdateMemoryState();
    if (r == 0x0B) UpdateLinearAperture();
}

// Runs from UpdateMemoryState after the plain VGA state is computed, since it needs chain4 and
// overrides plain_writes and enable_set_reset.
void VideoCard::UpdateCirrusMemoryState() {
    const uint8_t grb = gfx_regs[0x0B];
    // A chain-4 address counts bytes across the whole memory, a planar one counts bytes within one
    // plane, hence the quarter.
    bank_limit = chain4 ? vram_size : vram_size / 4;
    extended_mode = seq_regs[7] & 1;
    dual_bank = grb & 1;
    const uint32_t granularity = (grb & 0x20) ? 0x4000 : 0x1000;
    bank0_offset = gfx_regs[9] * granularity;
    // The upper half of the window starts at w = 0x8000, so that amount is taken off in advance.
    // With GRA = 0 the offset wraps to 0xFFFF8000, and adding w = 0x8000 wraps back to 0.
    bank1_offset = gfx_regs[0x0A] * granularity - 0x8000u;
    if (!chain4) {
        // By-16 needs GRB bits 2 and 4 together and wins over by-8, which needs bit 1. Under by-8,
        // address 0x10 reaches byte 0x80.
        address_shift = 0;
    } else if ((grb & 0x14) == 0x14) {
        address_shift = 4;
    } else {
        address_shift = (grb & 2) ? 3 : 0;
    }
    const uint8_t write_mode = gfx_regs[5] & 7;
    // Modes 4 and 5 need GRB bit 2, while bit 3, the eight-byte latches, turns the extended path
    // on in any write mode. WriteExtended then declines the modes it does not handle.
    extended_writes = chain4 && (((grb & 4) && (write_mode == 4 || write_mode == 5)) || (grb & 8));
    const uint8_t sr17 = seq_regs[0x17];
    const uint8_t map = (gfx_regs[6] >> 2) & 3;
    // SR17 bit 2 enables the memory-mapped registers and bit 6 moves them from the window to the
    // aperture, so the two flags are never both set.
    mmio_in_window = is_gd5446 && (sr17 & 0x44) == 0x04 && map == 1;
    mmio_in_aperture = is_gd5446 && (sr17 & 0x44) == 0x44;
    // A shifted address is no longer its own VRAM index, so the direct mapping, which depends on
    // plain_writes, has to stay off.
    if (address_shift) plain_writes = 0;
    if (extended_mode && chain4) {
        // In extended chain-4 modes set/reset is ignored, and rotation and logic function no
        // longer prevent a plain write. Modes 2 and 3 then store the processor byte unchanged.
        enable_set_reset = 0;
        plain_writes =
            (write_mode == 0 || write_mode == 2 || write_mode == 3) && gfx_regs[8] == 0xFF && address_shift == 0;
    }
}

// Returns how many aperture bytes the bus may serve straight from vram, or 0 if the handlers are
// needed. With the registers in the aperture the last 4 KB page is held back, because they sit in
// its top 256 bytes and mapping works in whole pages.
uint32_t VideoCard::DirectLinearBytes() const {
    if (!is_cirrus || !chain4 || !plain_writes || (seq_regs[2] & 0x0F) != 0x0F || direct_map_suspended) return 0;
    return mmio_in_aperture ? vram_size - 4096 : vram_size;
}

void VideoCard::UpdateLinearAperture() {
    if (!is_cirrus) {
        linear_base = 0;
        return;
    }
    uint32_t n = seq_regs[7] >> 4;
    if (is_gd5446) {
        // The PCI card takes its address from BAR0; SR7 bits 4-7 only switch
        // the aperture on. The built-in VESA BIOS sets bit 4 alone together
        // with 16 KB banks (GRB bit 5), so that bit must count here.
        linear_base = (n && (pci_command & 2)) ? pci_bar0 : 0;
    } else {
        // SR7 = 0x31 gives n = 3 and a base of 0x300000; with 16 KB banks n becomes 2 and the base
        // 0x200000.
        if (gfx_regs[0x0B] & 0x20) n &= ~1u;  // with 16 KB banks bit 4 is no address bit
        linear_base = n << 20;
    }
    if (!memory_bus) return;
    MemoryRegion* r = memory_bus->FindRegionById(kRegionLinearVram);
    if (!r) return;
    // A base of 0 means the aperture is off: the region keeps its last address and is only
    // disabled below.
    if (linear_base && r->base != linear_base)
        memory_bus->MoveRegion(kRegionLinearVram, linear_base, r->size, direct_linear_bytes ? vram : nullptr);
    memory_bus->SetRegionEnabled(kRegionLinearVram, linear_base != 0);
}

// Maps a window offset to a VRAM address. Shifted addresses wrap at the end of memory and always
// succeed; unshifted ones past bank_limit fail, and the callers then read 0xFF or drop the write.
bool VideoCard::BankedAddress(uint32_t w, uint32_t* address) const {
    const uint32_t bank = (dual_bank && (w & 0x8000)) ? bank1_offset : bank0_offset;
    if (address_shift) {
        *address = ((w + bank) << address_shift) & vram_mask;
        return true;
    }
    const uint32_t a = w + bank;
    if (a >= bank_limit) return false;
    *address = a & vram_mask;
    return true;
}

// Returns false for a mode it does not handle, and WritePlanes then carries on with the ordinary
// modes.
bool VideoCard::WriteExtended(uint32_t x, uint8_t v) {
    const uint8_t mode = gfx_regs[5] & 7;
    const uint8_t m = seq_regs[2];  // pixel mask, bit 7 = first pixel
    // Latch copy: the processor byte is ignored and the eight bytes loaded by the last ReadPlanes
    // go to the group around x. Bytes 0-3 come from latch and 4-7 from latch_high, each gated by
    // its pixel mask bit.
    if (mode == 1 && (gfx_regs[0x0B] & 8)) {
        NoteVramRewritten();
        const uint32_t group = x & ~7u;
        for (uint32_t k = 0; k < 8; ++k) {
            if (!((m >> (7 - k)) & 1)) continue;
            const uint32_t source = k < 4 ? latch : latch_high;
            vram[(group + k) & vram_mask] = static_cast<uint8_t>(source >> (8 * (k & 3)));
        }
        return true;
    }
    if (mode != 4 && mode != 5) return false;
    NoteVramRewritten();
    const bool wide = (gfx_regs[0x0B] & 0x14) == 0x14;
    const uint32_t size = wide ? 2 : 1;
    // One processor byte covers eight pixels, so the group is 16 bytes when a pixel takes two and
    // 8 otherwise.
    const uint32_t start = x & (wide ? ~15u : ~7u);
    const uint8_t fg[2] = {gfx_regs[1], gfx_regs[0x11]};
    const uint8_t bg[2] = {gfx_regs[0], gfx_regs[0x10]};
    for (uint32_t i = 0; i < 8; ++i) {
        const uint32_t bit = 7 - i;
        const uint8_t* colour;
        if (mode == 4) {
            // Mode 4 is transparent: with mask 0xFF and v = 0x81 only pixels 0 and 7 take the
            // foreground colour and the other six keep their contents. Mode 5 writes the
            // background colour there instead.
            if (!((m & v) >> bit & 1)) continue;
            colour = fg;
        } else {
            if (!((m >> bit) & 1)) continue;
            colour = ((v >> bit) & 1) ? fg : bg;
        }
        for (uint32_t k = 0; k < size; ++k) vram[(start + i * size + k) & vram_mask] = colour[k];
    }
    return true;
}

// --- the linear aperture (region "Linear VRAM") ---

namespace {
// Byte address of an aperture offset through its byte-order view: bits 22-23
// choose plain, 16-bit swapped or 32-bit swapped bytes.
inline uint32_t ApertureAddress(uint32_t o, uint32_t vram_mask) {
    // XOR with 1 swaps neighbours, so offset 0x400000 reaches byte 1. XOR with 3 reverses four
    // bytes, so 0x800001 reaches byte 2. The fourth view is plain again.
    static const uint32_t kSwap[4] = {0, 1, 3, 0};
    return ((o & 0x3FFFFF) ^ kSwap[(o >> 22) & 3]) & vram_mask;
}
}  // namespace

uint8_t VideoCard::ReadLinear(uint32_t o) {
    const uint32_t c = ApertureAddress(o, vram_mask);
    if (mmio_in_aperture && c >= vram_size - 256) return (c & 0xFF) == 0x40 ? gfx_regs[0x31] : 0xFF;
    // While such a transfer runs, the offset does not matter: each byte read takes the next one
    // from the BitBLT.
    if (!is_gd5446 && blt_active && !blt_suspended && (gfx_regs[0x30] & 2)) return BltReadData();
    return ReadPlanes((c << address_shift) & vram_mask);
}

void VideoCard::WriteLinear(uint32_t o, uint8_t v) {
    const uint32_t c = ApertureAddress(o, vram_mask);
    if (mmio_in_aperture && c >= vram_size - 256) {
        WriteBltMmio(c & 0xFF, v);
        return;
    }
    // On the GD5446 the aperture feeds the BitBLT only while GR31 bits 5 and 6 are both clear;
    // WriteWindow tests the same bits for its own range.
    if (blt_active && !blt_suspended && (gfx_regs[0x30] & 4) && (!is_gd5446 || !(gfx_regs[0x31] & 0x60))) {
        BltWriteData(v);
        return;
    }
    WritePlanes((c << address_shift) & vram_mask, v);
}

// Reads without side effects: no latch is loaded and no BitBLT data is consumed, which ReadLinear
// may do.
uint8_t VideoCard::PeekLinear(uint32_t o) const {
    const uint32_t x = ApertureAddress(o, vram_mask);
    if (chain4) return vram[x];
    uint32_t a = x;
    if (chain_odd_even) a = (x & ~0x10001u) | ((x >> 16) & 1);
    const uint32_t plane = odd_even_read ? ((gfx_regs[4] & 2) | (x & 1)) : (gfx_regs[4] & 3);
    return vram[VramIndex(a & plane_mask, plane)];
}

uint8_t VideoCard::LinearRead8(void* context, uint32_t o) { return static_cast<VideoCard*>(context)->ReadLinear(o); }

uint8_t VideoCard::LinearPeek8(void* context, uint32_t o) {
    return static_cast<const VideoCard*>(context)->PeekLinear(o);
}

uint16_t VideoCard::LinearRead16(void* context, uint32_t o) {
    VideoCard* card = static_cast<VideoCard*>(context);
    // Low byte first: reads load the latches and may consume BitBLT data, so the order is visible.
    const uint8_t lo = card->ReadLinear(o);
    return static_cast<uint16_t>(lo | (card->ReadLinear(o + 1) << 8));
}

uint32_t VideoCard::LinearRead32(void* context, uint32_t o) {
    VideoCard* card = static_cast<VideoCard*>(context);
    const uint32_t lo = LinearRead16(context, o);
    return lo | (static_cast<uint32_t>(LinearRead16(card, o + 2)) << 16);
}

void VideoCard::LinearWrite8(void* context, uint32_t o, uint8_t v) {
    VideoCard* card = static_cast<VideoCard*>(context);
    card->CatchUpForWrite();
    card->WriteLinear(o, v);
}

void VideoCard::LinearWrite16(void* context, uint32_t o, uint16_t v) {
    VideoCard* card = static_cast<VideoCard*>(context);
    // The fast path skips the register, BitBLT and byte-order decoding, so each condition that
    // would need it must be ruled out here.
    const bool fast = !card->mmio_in_aperture && !card->blt_active && card->address_shift == 0 && o < card->vram_size;
    if (fast) {
        card->CatchUpForWrite();
        card->WritePlanes(o & card->vram_mask, static_cast<uint8_t>(v));
        card->WritePlanes((o + 1) & card->vram_mask, static_cast<uint8_t>(v >> 8));
        return;
    }
    LinearWrite8(context, o, static_cast<uint8_t>(v));
    LinearWrite8(context, o + 1, static_cast<uint8_t>(v >> 8));
}

void VideoCard::LinearWrite32(void* context, uint32_t o, uint32_t v) {
    VideoCard* card = static_cast<VideoCard*>(context);
    const bool fast = !card->mmio_in_aperture && !card->blt_active && card->address_shift == 0 && o < card->vram_size;
    if (fast) {
        card->CatchUpForWrite();
        for (uint32_t k = 0; k < 4; ++k)
            card->WritePlanes((o + k) & card->vram_mask, static_cast<uint8_t>(v >> (8 * k)));
        return;
    }
    // Each half decides again which path to take, since the first may change the BitBLT state.
    LinearWrite16(context, o, static_cast<uint16_t>(v));
    LinearWrite16(context, o + 2, static_cast<uint16_t>(v >> 16));
}
