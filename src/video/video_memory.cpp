// Video memory as the processor sees it: the 128 KB window at 0xA0000, the
// graphics controller's latches, read and write modes, and the plane views.
#include <cstring>

#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "video/video_card.h"

namespace {
// Decodes processor accesses to the window into reads and writes of four-plane words in vram.
// UpdateMemoryState caches the register bits as masks and flags and remaps the pages that can
// bypass the handlers. On the handler path ReadWindow and WriteWindow first sort out BitBLT
// traffic, then BankedAddress applies the bank and ReadPlanes or WritePlanes does the access.
// Reads load the latches that later writes combine with, so they have side effects; the peek
// functions avoid them. Write handlers call CatchUpForWrite before they touch memory.
constexpr uint64_t kBaseClock = 28636360;
}

void VideoCard::UpdateMemoryState() {
    // Bases are relative to 0xA0000, so 0x10000 stands for 0xB0000 and 0x18000 for 0xB8000.
    static const uint32_t kBase[4] = {0, 0, 0x10000, 0x18000};
    static const uint32_t kSize[4] = {0x20000, 0x10000, 0x8000, 0x8000};
    uint32_t map = (gfx_regs[6] >> 2) & 3;
    window_base = kBase[map];
    // A size of 0 makes the range checks fail for every offset, which switches the window off.
    window_size = (misc_output & 2) ? kSize[map] : 0;
    chain4 = (seq_regs[4] >> 3) & 1;
    odd_even_read = (gfx_regs[5] >> 4) & 1;
    odd_even_write = (seq_regs[4] & 4) ? 0 : 1;
    chain_odd_even = (gfx_regs[6] >> 1) & 1;
    // expand4 widens four plane bits to a word with one byte per plane: 5 becomes 0x00FF00FF.
    plane_enable = expand4[seq_regs[2] & 0x0F];
    set_reset = expand4[gfx_regs[0] & 0x0F];
    enable_set_reset = expand4[gfx_regs[1] & 0x0F];
    bit_mask = gfx_regs[8] * 0x01010101u;
    // With write mode 0, no rotation or logic function, no set/reset and a full bit mask, the
    // stored byte is the processor byte and the latches play no part.
    plain_writes =
        (gfx_regs[5] & 7) == 0 && (gfx_regs[3] & 0x1F) == 0 && (gfx_regs[1] & 0x0F) == 0 && gfx_regs[8] == 0xFF;
    // Must follow the assignments above, because it replaces some of them, and precede the mapping
    // test below, which depends on its banks and flags.
    if (is_cirrus) UpdateCirrusMemoryState();
    // Remapping also calls NoteVramRewritten, so it is done only when a size or bank 0 differs
    // from what is mapped.
    if (!direct_mapping_valid || DirectWindowBytes() != direct_window_bytes || bank0_offset != mapped_bank0_offset ||
        DirectLinearBytes() != direct_linear_bytes)
        ApplyDirectMapping();
}

// Returns how many window bytes can be served straight from vram. One linear run must match what
// the handlers would do, which rules out masked planes, a second bank and a window that does not
// start at 0xA0000.
uint32_t VideoCard::DirectWindowBytes() const {
    if (!chain4 || !plain_writes || (seq_regs[2] & 0x0F) != 0x0F || window_base != 0 || dual_bank ||
        bank0_offset >= vram_size || direct_map_suspended)
        return 0;
    // Near the end of memory only the rest fits: bank 0 at 0x1F8000 in 2 MB leaves 0x8000 bytes of
    // a 0x10000 window. The test above keeps this subtraction from wrapping.
    return window_size < vram_size - bank0_offset ? window_size : vram_size - bank0_offset;
}

void VideoCard::ApplyDirectMapping() {
    if (is_cga) return;
    // Processor writes through the mapping pass the card unseen: whatever was
    // drawn before the mapping changed is not reused after it.
    NoteVramRewritten();
    // These copies record what is mapped; UpdateMemoryState compares against them. They are kept
    // even when there is no bus.
    direct_window_bytes = DirectWindowBytes();
    direct_linear_bytes = DirectLinearBytes();
    mapped_bank0_offset = bank0_offset;
    direct_mapping_valid = 1;
    if (!memory_bus) return;
    // The bus serves the window's pages below direct_window_bytes straight from
    // vram + bank0_offset and the rest through the handlers. A chain-4 address
    // is its own VRAM index, so those pages behave as plain writes would.
    if (memory_bus->FindRegionById(kRegionVideoWindow)) {
        constexpr uint32_t kWindow = 0x20000;
        // Rounded down to whole 4 KB pages; a partial last page stays with the handlers.
        const uint32_t direct = direct_window_bytes & ~0xFFFu;
        memory_bus->SetRegionWindow(kRegionVideoWindow, direct, kWindow - direct);
        memory_bus->SetRegionData(kRegionVideoWindow, direct ? vram + bank0_offset : nullptr);
    }
    if (!is_cirrus) return;
    if (const MemoryRegion* r = memory_bus->FindRegionById(kRegionLinearVram)) {
        const uint32_t direct = direct_linear_bytes & ~0xFFFu;
        memory_bus->SetRegionWindow(kRegionLinearVram, direct, r->size - direct);
        memory_bus->SetRegionData(kRegionLinearVram, direct ? vram : nullptr);
    }
}

uint8_t VideoCard::ReadPlanes(uint32_t x) {
    uint32_t word_index, plane;
    if (chain4) {
        // In chain-4 the low two address bits are the plane: x = 0x1235 is plane 1 of the word at
        // 0x1234.
        plane = x & 3;
        word_index = x & vram_mask & ~3u;
    } else {
        uint32_t a = x;
        // Odd/even chaining puts address bit 16 in place of bit 0, so 0x10002 becomes 3. Bit 0 of
        // the original x still selects the plane below.
        if (chain_odd_even) a = (x & ~0x10001u) | ((x >> 16) & 1);
        a &= plane_mask;
        word_index = VramIndex(a, 0);
        plane = odd_even_read ? ((gfx_regs[4] & 2) | (x & 1)) : (gfx_regs[4] & 3);
    }
    if (chain4 && extended_writes && (gfx_regs[0x0B] & 8)) {
        // Eight-byte latches: the group of eight around x, and the byte itself.
        const uint32_t group = x & vram_mask & ~7u;
        std::memcpy(&latch, &vram[group], 4);
        std::memcpy(&latch_high, &vram[group + 4], 4);
        return vram[x & vram_mask];
    }
    // The latches are loaded on every read in either read mode, because a later write may take its
    // unmasked bits from them.
    std::memcpy(&latch, &vram[word_index], 4);
    if (!(gfx_regs[5] & 8) || (is_gd5446 && extended_mode && chain4)) return static_cast<uint8_t>(latch >> (8 * plane));
    // Read mode 1: XOR marks the bits that differ from the compare colour, and the AND drops
    // planes that GR7 excludes. After folding and inverting, a 1 means that all compared planes
    // match. With GR7 = 0 nothing is compared and the result is 0xFF.
    uint32_t d = (latch ^ expand4[gfx_regs[2] & 0x0F]) & expand4[gfx_regs[7] & 0x0F];
    return static_cast<uint8_t>(~(d | (d >> 8) | (d >> 16) | (d >> 24)));
}

void VideoCard::WritePlanes(uint32_t x, uint8_t v) {
    if (extended_writes && WriteExtended(x, v)) return;
    uint32_t mask = plane_enable;
    uint32_t word_index;
    if (chain4) {
        // The map mask still applies: a chain-4 write to a disabled plane changes nothing.
        mask &= expand4[1u << (x & 3)];
        word_index = x & vram_mask & ~3u;
    } else {
        uint32_t a = x;
        if (chain_odd_even) a = (x & ~0x10001u) | ((x >> 16) & 1);
        a &= plane_mask;
        word_index = VramIndex(a, 0);
        // Even addresses reach planes 0 and 2 (5), odd ones planes 1 and 3 (5 << 1 = 10).
        if (odd_even_write) mask &= expand4[5u << (x & 1)];
    }
    uint32_t data;
    if (plain_writes) {
        data = v * 0x01010101u;
    } else {
        uint32_t rot = gfx_regs[3] & 7;
        // Rotates right: v = 0x01 with rot = 1 gives 0x80.
        uint8_t rv = static_cast<uint8_t>((v >> rot) | (v << ((8 - rot) & 7)));
        uint32_t r = rv * 0x01010101u;
        uint32_t bm = bit_mask;
        switch (gfx_regs[5] & 3) {
            // Planes enabled for set/reset take their constant, the others the rotated processor
            // byte.
            case 0: data = (enable_set_reset & set_reset) | (~enable_set_reset & r); break;
            case 1: data = latch; break;
            case 2: data = expand4[v & 0x0F]; break;
            default:
                data = set_reset;
                // In mode 3 the processor byte does not supply data but narrows the bit mask.
                bm &= r;
                break;
        }
        // Mode 1 copies the latches as they are, so logic function and bit mask are skipped.
        if ((gfx_regs[5] & 3) != 1) {
            switch ((gfx_regs[3] >> 3) & 3) {
                case 1: data &= latch; break;
                case 2: data |= latch; break;
                case 3: data ^= latch; break;
                default: break;
            }
            // Bits masked out come from the latches, not from memory, so they keep their value
            // only if the same address was read beforehand.
            data = (data & bm) | (latch & ~bm);
        }
    }
    uint32_t old;
    std::memcpy(&old, &vram[word_index], 4);
    // Disabled planes are put back from the word just read.
    uint32_t word = (data & mask) | (old & ~mask);
    std::memcpy(&vram[word_index], &word, 4);
    NoteVramWrite(word_index, mask);
}

uint8_t VideoCard::ReadWindow(uint32_t o) {
    if (is_cirrus) {
        // Tested before the range check: with map 1 the window ends at 0x10000, so these offsets
        // lie outside it.
        if (mmio_in_window && o >= 0x18000 && o <= 0x1BFFF) return (o & 0xFF) == 0x40 ? gfx_regs[0x31] : 0xFF;
        if (blt_active && !blt_suspended && !is_gd5446 && (gfx_regs[0x30] & 2) && o >= window_base &&
            o - window_base < window_size)
            return BltReadData();
    }
    uint32_t w = o - window_base;
    if (o < window_base || w >= window_size) return 0xFF;
    uint32_t address;
    if (!BankedAddress(w, &address)) return 0xFF;
    return ReadPlanes(address);
}

void VideoCard::WriteWindow(uint32_t o, uint8_t v) {
    // The first test guards the subtraction, which would wrap for offsets below the base.
    const bool inside = o >= window_base && o - window_base < window_size;
    if (is_cirrus) {
        if (mmio_in_window && o >= 0x18000 && o <= 0x1BFFF) {
            WriteBltMmio(o & 0xFF, v);
            return;
        }
        if (blt_active && !blt_suspended && (gfx_regs[0x30] & 4)) {
            bool to_blt;
            if (!is_gd5446) {
                to_blt = inside;
            } else {
                const uint8_t gr31 = gfx_regs[0x31];
                // GR31 bit 5 keeps window writes away from the BitBLT. Otherwise bit 6 chooses the
                // source: clear means the normal window, set means offsets from 0x1C000 up, even
                // though these may lie outside the window.
                to_blt = !(gr31 & 0x20) && ((!(gr31 & 0x40) && inside) || ((gr31 & 0x40) && o >= 0x1C000));
            }
            if (to_blt) {
                BltWriteData(v);
                return;
            }
        }
    }
    if (!inside) return;
    uint32_t address;
    if (!BankedAddress(o - window_base, &address)) return;
    WritePlanes(address, v);
}

uint8_t VideoCard::PeekWindow(uint32_t o) const {
    uint32_t w = o - window_base;
    if (o < window_base || w >= window_size) return 0xFF;
    const uint32_t bank = (dual_bank && (w & 0x8000)) ? bank1_offset : bank0_offset;
    uint32_t x = w + bank;
    if (x >= bank_limit) return 0xFF;
    x &= vram_mask;
    if (chain4) return vram[x];
    uint32_t a = x;
    if (chain_odd_even) a = (x & ~0x10001u) | ((x >> 16) & 1);
    uint32_t plane = odd_even_read ? ((gfx_regs[4] & 2) | (x & 1)) : (gfx_regs[4] & 3);
    return vram[VramIndex(a & plane_mask, plane)];
}

void VideoCard::CatchUpForWrite() {
    // The common case: the cycle count at which the next line could begin has not been reached, so
    // there is nothing to catch up with.
    if (*cycle_counter < catchup_threshold) return;
    BusAccessContext* ctx = cpu_context;
    // The device making the current access, if there is one, supplies the time in place of the
    // processor.
    if (memory_bus && memory_bus->current_access) ctx = memory_bus->current_access;
    // Has to come before scheduler->now is read, or the card would catch up to a stale time.
    if (ctx && ctx->sync_to_cpu_time) ctx->sync_to_cpu_time(ctx->user, ctx);
    uint64_t now = scheduler ? scheduler->now : 0;
    CatchUp(now);
    if (!ctx || !scheduler) {
        catchup_threshold = 0;  // no processor to count against: check every write
        return;
    }
    uint64_t ticks = next_line_time > now ? next_line_time - now : 0;
    // One second at most, which keeps the product below and the 32-bit result small.
    if (ticks > kBaseClock) ticks = kBaseClock;
    uint64_t clock = scheduler->cpu_clock_hz;
    uint64_t cycles;
    if (clock == kBaseClock) {
        cycles = ticks ? ticks - 1 : 0;
    } else {
        uint64_t num = ticks * clock;
        uint64_t sub = static_cast<uint64_t>(scheduler->tick_remainder) + 1;
        // Rounds down to stay short of the line start. At half the base clock, 910 ticks are 455
        // cycles; with no remainder the formula gives 454, and the 1 added below makes 455.
        cycles = num > sub ? (num - sub) / kBaseClock : 0;
    }
    // Counted from the cycles already synchronised: 5000 synced and 999 cycles give a threshold of
    // 6000.
    catchup_threshold = ctx->synced_cycles + 1 + static_cast<uint32_t>(cycles);
}

uint8_t VideoCard::WindowRead8(void* context, uint32_t o) { return static_cast<VideoCard*>(context)->ReadWindow(o); }

uint8_t VideoCard::WindowPeek8(void* context, uint32_t o) {
    return static_cast<const VideoCard*>(context)->PeekWindow(o);
}

uint16_t VideoCard::WindowRead16(void* context, uint32_t o) {
    VideoCard* card = static_cast<VideoCard*>(context);
    uint16_t lo = card->ReadWindow(o);
    return static_cast<uint16_t>(lo | (card->ReadWindow(o + 1) << 8));
}

uint32_t VideoCard::WindowRead32(void* context, uint32_t o) {
    VideoCard* card = static_cast<VideoCard*>(context);
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k) v |= static_cast<uint32_t>(card->ReadWindow(o + k)) << (8 * k);
    return v;
}

void VideoCard::WindowWrite8(void* context, uint32_t o, uint8_t v) {
    VideoCard* card = static_cast<VideoCard*>(context);
    card->CatchUpForWrite();
    card->WriteWindow(o, v);
}

void VideoCard::WindowWrite16(void* context, uint32_t o, uint16_t v) {
    VideoCard* card = static_cast<VideoCard*>(context);
    // One catch-up covers both bytes, since they belong to a single bus access. WriteWindow still
    // decodes each byte, so an access may straddle the end of the window or a bank.
    card->CatchUpForWrite();
    card->WriteWindow(o, static_cast<uint8_t>(v));
    card->WriteWindow(o + 1, static_cast<uint8_t>(v >> 8));
}

void VideoCard::WindowWrite32(void* context, uint32_t o, uint32_t v) {
    VideoCard* card = static_cast<VideoCard*>(context);
    card->CatchUpForWrite();
    // Lowest byte first, the order in which a running BitBLT has to receive its data.
    for (uint32_t k = 0; k < 4; ++k) card->WriteWindow(o + k, static_cast<uint8_t>(v >> (8 * k)));
}
