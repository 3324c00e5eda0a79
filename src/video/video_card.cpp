// Video card object, card table, port map, register files and the colour DAC.
#include "video/video_card.h"
#include "video/voodoo.h"

#include <cstring>

#include "devices/pic.h"
#include "bus/machine_scheduler.h"
#include "trace/trace_logger.h"

namespace {

// EGA CRTC write masks of CR0-CR18: unimplemented bits stay 0.
constexpr uint8_t kEgaCrtcMask[0x19] = {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x1F, 0x1F, 0x1F, 0x1F, 0x7F, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xFF, 0xFF, 0x1F, 0xFF, 0x1F, 0xFF, 0xFF};
// Write masks of SR0-SR4. They are applied before a value is compared with the stored one, so a
// write that differs only in unimplemented bits counts as no change.
constexpr uint8_t kVgaSeqMask[5] = {0x03, 0x3D, 0x0F, 0x3F, 0x0E};
constexpr uint8_t kEgaSeqMask[5] = {0x03, 0x0F, 0x0F, 0x0F, 0x07};
// Write masks of GR0-GR8. WriteGraphics bypasses them for GR0 and GR1 on the Cirrus card, and for
// GR5 there while GR0B bit 2 is set.
constexpr uint8_t kVgaGfxMask[9] = {0x0F, 0x0F, 0x0F, 0x1F, 0x03, 0x7B, 0x0F, 0x0F, 0xFF};
constexpr uint8_t kEgaGfxMask[9] = {0x0F, 0x0F, 0x0F, 0x1F, 0x07, 0x3F, 0x0F, 0x0F, 0xFF};

// Widens a 6-bit component to 8 bits by repeating its top bits at the bottom, so 0x3F becomes
// 0xFF, 0x20 becomes 0x82 and 0 stays 0.
inline uint32_t Widen6(uint32_t v) { return ((v << 2) | (v >> 4)) & 0xFF; }

}  // namespace

VideoCard::VideoCard(TraceLogger* trace_logger) : trace(trace_logger) {
    std::memset(vram, 0, sizeof(vram));
    NoteVramRewritten();
    // Gives the pointer a valid target from the start, a member of the card itself.
    cycle_counter = &catchup_threshold;
    BuildTables();
    // The sixteen colours as opaque ARGB. Entry 6 is brown, with its green halved, instead of dark
    // yellow.
    static const uint32_t kCga[16] = {0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA,
                                      0xFFAA5500, 0xFFAAAAAA, 0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF,
                                      0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF};
    std::memcpy(cga_colours, kCga, sizeof(kCga));
    BuildCompositeTables();
    UpdatePalette();
}

void VideoCard::BuildTables() {
    // Bit k of the index fills byte k with 0xFF: index 5 gives 0x00FF00FF.
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k)
            if (i & (1u << k)) v |= 0xFFu << (8 * k);
        expand4[i] = v;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        uint64_t s = 0;
        // Bit 7, the leftmost pixel, goes to the lowest byte: 0x80 gives 1, and 0x01 sets the
        // lowest bit of the top byte.
        for (int k = 0; k < 8; ++k) s |= static_cast<uint64_t>((i >> (7 - k)) & 1) << (8 * k);
        bit_spread[i] = s;
        uint32_t p = 0;
        // The same for four 2-bit pixels, with the top pair in the lowest byte: 0xE4 gives
        // 0x00010203.
        for (int k = 0; k < 4; ++k) p |= ((i >> (6 - 2 * k)) & 3) << (8 * k);
        pixel2_table[i] = p;
    }
    // 15- and 16-bit tables: the OR of a pixel's low-byte and high-byte entries
    // is its widened colour.
    for (uint32_t i = 0; i < 256; ++i) {
        // Blue and red each sit in one byte of the pixel.
        uint32_t b = i & 0x1F;
        rgb555_low[i] = (((b << 3) | (b >> 2)) & 0xFF);
        rgb565_low[i] = (((b << 3) | (b >> 2)) & 0xFF);
        uint32_t r5 = (i >> 2) & 0x1F;
        // The opaque alpha is put into the high-byte tables alone; the OR of both entries carries
        // it into the pixel. Bit 7 of a 5:5:5 high byte plays no part in the colour.
        rgb555_high[i] = 0xFF000000u | ((((r5 << 3) | (r5 >> 2)) & 0xFF) << 16);
        uint32_t r6 = (i >> 3) & 0x1F;
        rgb565_high[i] = 0xFF000000u | ((((r6 << 3) | (r6 >> 2)) & 0xFF) << 16);
    }
    // Green: the widened component is g << 3 | g >> 2 (5-bit) or g << 2 | g >> 4
    // (6-bit). g = gl | gh << k with gl from the low byte. Both terms are ORs of
    // shifted bits of g, and every bit of g sits in exactly one byte, so each
    // term splits into a low-byte part and a high-byte part that OR together.
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t gl5 = (i >> 5) & 7;  // 5:5:5 green bits 0-2 from the low byte
        uint32_t gh5 = (i & 3) << 3;  // green bits 3-4 from the high byte
        uint32_t gl6 = (i >> 5) & 7;  // 5:6:5 green bits 0-2
        uint32_t gh6 = (i & 7) << 3;  // green bits 3-5
        rgb555_low[i] |= ((gl5 << 3) | (gl5 >> 2)) << 8;
        rgb555_high[i] |= (((gh5 << 3) | (gh5 >> 2)) & 0xFF) << 8;
        rgb565_low[i] |= ((gl6 << 2) | (gl6 >> 4)) << 8;
        // For a 6-bit green of 0x2B the low byte holds 3 and gives 0x0C, the high byte holds 0x28
        // and gives 0xA2. Their OR is 0xAE, the same as widening 0x2B in one go.
        rgb565_high[i] |= (((gh6 << 2) | (gh6 >> 4)) & 0xFF) << 8;
    }
}

// Sets the card's identity and memory size but no registers. Reset picks register values by these
// flags, so the type has to be applied first. An index outside the table falls back to the VGA.
void VideoCard::ApplyCardType(uint32_t index) {
    if (index >= static_cast<uint32_t>(kVideoCardCount)) index = kVideoCardVga;
    const VideoCardKind& t = kVideoCards[index];
    card_index = index;
    kind = t.kind;
    is_cirrus = t.kind == kVideoKindCirrus;
    is_ega = t.kind == kVideoKindEga;
    is_cga = t.kind == kVideoKindCga;
    is_vlb = t.needs_vlb;
    // The table's PCI flag alone selects the GD5446 behaviour throughout the card.
    is_gd5446 = t.needs_pci;
    vram_size = t.memory > kVideoVramBytes ? kVideoVramBytes : t.memory;
    // The masks wrap addresses correctly only if the memory size is a power of two: 1 MB gives
    // 0xFFFFF, and 0x3FFFF for one of the four planes.
    vram_mask = vram_size - 1;
    plane_mask = vram_size / 4 - 1;
}

// Clears memory, registers, transfer state and counters first, then sets the values that depend on
// the card type, and derives palette, mappings and timing last. The derived state is computed from
// the registers, so that order matters.
void VideoCard::Reset() {
    std::memset(vram, 0, sizeof(vram));
    NoteVramRewritten();
    std::memset(seq_regs, 0, sizeof(seq_regs));
    std::memset(gfx_regs, 0, sizeof(gfx_regs));
    std::memset(crtc_regs, 0, sizeof(crtc_regs));
    std::memset(attr_regs, 0, sizeof(attr_regs));
    seq_index = gfx_index = crtc_index = attr_index = attr_flipflop = 0;
    misc_output = feature_control = 0;
    std::memset(dac, 0, sizeof(dac));
    std::memset(dac_latch, 0, sizeof(dac_latch));
    dac_index = dac_write_index = dac_component = dac_state = 0;
    hidden_dac = hidden_dac_reads = 0;
    std::memset(ext_dac, 0, sizeof(ext_dac));
    ega_position[0] = ega_position[1] = 0;
    cga_mode = cga_colour = 0;
    latch = latch_high = 0;
    pci_command = 0;
    pci_bar0 = 0;
    pci_int_line = 0;
    cursor_x = cursor_y = 0;
    extended_mode = extended_wrap = 0;
    blt_active = blt_suspended = 0;
    blt_dst = blt_src = blt_row = blt_pos = blt_data_count = 0;
    std::memset(blt_buffer, 0, sizeof(blt_buffer));
    cpu_blt_this_frame = 0;
    bank0_offset = bank1_offset = mapped_bank0_offset = 0;
    bank_limit = ~0u;
    address_shift = 0;
    dual_bank = extended_writes = mmio_in_window = mmio_in_aperture = 0;
    linear_base = direct_linear_bytes = 0;
    remap_count = last_remap_count = 0;
    blt_count = blt_copy_count = blt_pattern_count = blt_expand_count = blt_cpu_count = 0;
    last_blt_copy_count = last_blt_pattern_count = last_blt_expand_count = last_blt_cpu_count = 0;
    blt_trace_pending = 0;
    blt_row_masked = 0;
    direct_map_suspended = 0;
    direct_mapping_valid = 0;
    direct_window_bytes = 0;
    ForgetFrameBuffer();
    NoteTextInputsChanged();
    if (crtc6845) *crtc6845 = Crtc6845();
    mode_trace_valid = scroll_trace_valid = 0;
    start_write_line = -1;
    dac_run_open = 0;
    status_counting = 0;
    status_reads = status_retrace_reads = status_disabled_reads = 0;

    signal = 0;
    vint_pending = 0;
    frame_count = 0;
    display_dots = display_lines = vretrace_start = vretrace_end = frame_end_line = 0;
    line = next_line = 0;
    start_address = row_address = row_scan = 0;
    double_scan_phase = pan_reset = char_map_latch = 0;
    display_ticks = 0;
    partial_line = -1;
    partial_x = 0;

    video_enable = (is_ega || is_cga) ? 0 : 1;
    pixel_mask = 0xFF;
    if (is_cirrus) {
        // Locked, with the card's identity, memory size and clock registers.
        seq_regs[6] = 0x0F;
        seq_regs[0x0B] = is_gd5446 ? 0x66 : 0x4A;
        seq_regs[0x0C] = 0x5B;
        seq_regs[0x0D] = 0x45;
        seq_regs[0x0E] = 0x7E;
        seq_regs[0x0F] = 0x18;
        seq_regs[0x17] = is_gd5446 ? 0x00 : (is_vlb ? 0x28 : 0x38);
        seq_regs[0x1B] = is_gd5446 ? 0x3B : 0x2B;
        seq_regs[0x1C] = 0x2F;
        seq_regs[0x1D] = 0x30;
        seq_regs[0x1E] = 0x33;
        seq_regs[0x1F] = 0x1C;
        crtc_regs[0x27] = is_gd5446 ? 0xB8 : 0x98;
    }

    // With the hidden DAC register cleared this yields format 0 at one byte per pixel.
    UpdatePixelFormat();
    dots_per_line = 64;
    lines_per_frame = 16;
    dot_clock = ComputeDotClock();
    frame_ready = 0;
    frame_width = pending_frame_width = display_width = pending_display_width = 640;
    frame_height = pending_frame_height = display_height = pending_display_height = 400;

    // Needs pixel_mask, set to 0xFF above. On a VGA or Cirrus card the cleared DAC makes all 256
    // colours opaque black.
    UpdatePalette();
    UpdateMemoryState();
    UpdateLinearAperture();
    UpdateVerticalIrq();
    voodoo_output = 0;
    render = render_requested;
    // The first frame begins at the current machine time, or at 0 when no scheduler is attached.
    StartFrame(scheduler ? scheduler->now : 0);
    if (voodoo) voodoo->Reset();
}

// Decides whether the card responds at a port in its present state; ReadPort, ReadRegister and
// WritePort all ask it first.
bool VideoCard::AnswersPort(uint16_t port) const {
    // Ten address bits are decoded, so 0x7D4 is the same port as 0x3D4.
    port &= 0x3FF;
    if (is_cga) return port >= 0x3D0 && port <= 0x3DC;
    // Bit 0 of the miscellaneous output register moves the CRTC and status ports between 0x3Bx and
    // 0x3Dx. Just after Reset it is 0, so the monochrome addresses answer.
    bool colour = misc_output & 1;
    switch (port) {
        case 0x3B4:
        case 0x3B5:
        case 0x3BA: return !colour;
        case 0x3D4:
        case 0x3D5:
        case 0x3DA: return colour;
        case 0x3CB:
        case 0x3CD: return false;
        // The EGA has neither the DAC nor the enable register, so these ports stay silent there.
        case 0x3C3:
        case 0x3C6:
        case 0x3C7:
        case 0x3C8:
        case 0x3C9: return !is_ega;
        default: return port >= 0x3C0 && port <= 0x3CF;
    }
}

// The guest's read: it brings the card up to the given time, fetches the value through
// ReadRegister and then applies the side effects of reading. ReadRegister is const, so looking at
// a register through it disturbs nothing.
uint8_t VideoCard::ReadPort(uint16_t port, uint64_t time) {
    port &= 0x3FF;
    CatchUp(time);
    if (!AnswersPort(port)) return 0xFF;
    // The value is taken before the counters and indexes below move, since it belongs to the state
    // before the read.
    uint8_t value = ReadRegister(port, time);
    if (status_counting && (port == 0x3BA || port == 0x3DA)) CountStatusRead(value, time);
    if (is_ega) {
        if (port == 0x3BA || port == 0x3DA) attr_flipflop = 0;
        return value;
    }
    switch (port) {
        // Reading the status makes the next write to 0x3C0 an index again.
        case 0x3BA:
        case 0x3DA: attr_flipflop = 0; break;
        case 0x3C6:
            // Four reads in a row open the hidden DAC register for the next access.
            if (is_cirrus && seq_regs[6] == 0x12 && hidden_dac_reads < 4) ++hidden_dac_reads;
            break;
        case 0x3C7:
        case 0x3C8: hidden_dac_reads = 0; break;
        case 0x3C9:
            // After the third component both indexes step on, so a program can read consecutive
            // entries without setting the index again.
            hidden_dac_reads = 0;
            if (++dac_component == 3) {
                dac_component = 0;
                ++dac_write_index;
                ++dac_index;
            }
            break;
        default: break;
    }
    return value;
}

uint8_t VideoCard::ReadRegister(uint16_t port, uint64_t time) const {
    port &= 0x3FF;
    if (!AnswersPort(port)) return 0xFF;
    if (is_cga) return ReadCgaPort(port, time);
    if (is_ega) {
        switch (port) {
            case 0x3B5:
            case 0x3D5: {
                uint8_t r = crtc_index;
                // On the EGA just the start address and cursor position registers can be read
                // back.
                if (r >= 0x0C && r <= 0x0F) return crtc_regs[r];
                if (r == 0x10 || r == 0x11) return 0;  // light pen
                return 0xFF;
            }
            case 0x3C2: {
                // The clock select picks which of four switch settings appears in bit 4. The
                // constant 9 gives 1 for selects 0 and 3 and 0 for selects 1 and 2.
                uint32_t cs = (misc_output >> 2) & 3;
                uint8_t v = static_cast<uint8_t>(((0x9u >> (3 - cs)) & 1) << 4);
                if (vint_pending) v |= 0x80;
                return v;
            }
            case 0x3BA:
            case 0x3DA: return EgaInputStatus1(time);
            default: return 0xFF;
        }
    }
    switch (port) {
        case 0x3B4:
        case 0x3D4: return crtc_index;
        case 0x3B5:
        case 0x3D5: {
            uint8_t r = crtc_index;
            if (r <= 0x18) return crtc_regs[r];
            // Returns the latch byte of the plane chosen by the read map select in GR4.
            if (r == 0x22) return static_cast<uint8_t>(latch >> (8 * (gfx_regs[4] & 3)));
            if (r == 0x24) return static_cast<uint8_t>((attr_flipflop << 7) | attr_index);
            if (r == 0x26) return attr_index;
            if (is_cirrus) {
                // These can be read while SR6 is locked, although WriteCrtc refuses to change them
                // then.
                if (r == 0x19 || r == 0x1A || r == 0x1B || r == 0x1D || r == 0x25 || r == 0x27) return crtc_regs[r];
                return 0xFF;
            }
            return 0x00;
        }
        case 0x3BA:
        case 0x3DA: return InputStatus1(time);
        case 0x3C0: return attr_index;
        case 0x3C1: {
            uint8_t r = attr_index & 0x1F;
            return r > 0x14 ? 0 : attr_regs[r];
        }
        case 0x3C2: return vint_pending ? 0x90 : 0x10;
        case 0x3C3: return video_enable;
        case 0x3C4: return seq_index;
        case 0x3C5: {
            // The Cirrus card has 32 sequencer indexes; on the VGA index 8 reads SR0 again.
            uint8_t r = seq_index & (is_cirrus ? 0x1F : 7);
            if (r <= 4) return seq_regs[r];
            if (!is_cirrus || r == 5) return 0;
            if (r == 6) return seq_regs[6];
            return seq_regs[6] == 0x12 ? seq_regs[r] : 0xFF;
        }
        case 0x3C6:
            // The first four reads return the pixel mask, the fifth the hidden register, because
            // ReadPort raises the count after fetching the value. The count stays at 4, so more
            // reads return it too until something clears the count.
            if (is_cirrus && seq_regs[6] == 0x12 && hidden_dac_reads >= 4) return hidden_dac;
            return pixel_mask;
        case 0x3C7: return dac_state;
        case 0x3C8: return dac_write_index;
        case 0x3C9:
            // SR12 bit 1 swaps in a separate set of 16 entries, so only the low four index bits
            // count.
            if (is_cirrus && seq_regs[6] == 0x12 && (seq_regs[0x12] & 2))
                return ext_dac[(dac_index & 0x0F) * 3 + dac_component];
            return dac[dac_index * 3 + dac_component];
        case 0x3CA: return feature_control;
        case 0x3CC: return misc_output;
        case 0x3CE: return gfx_index;
        case 0x3CF: {
            uint8_t r = gfx_index;
            if (r <= 8) {
                // The upper halves of GR0 and GR1 are stored regardless but read as 0 until GR0B
                // bit 2 is set.
                if (is_cirrus && r <= 1 && !(gfx_regs[0x0B] & 4)) return gfx_regs[r] & 0x0F;
                return gfx_regs[r];
            }
            if (!is_cirrus) return 0;
            return seq_regs[6] == 0x12 ? gfx_regs[r] : 0xFF;
        }
        default: return 0xFF;
    }
}

// Bit 0 is set outside the displayed area, whether below the last line or past the end of the
// current one. Bit 3 is set from vretrace_start up to but not including vretrace_end. Without a
// signal the display just reads as disabled.
uint8_t VideoCard::InputStatus1(uint64_t time) const {
    if (!signal) return 0x01;
    uint8_t v = 0;
    if (line >= display_lines || time >= display_end_time) v |= 0x01;
    if (line >= vretrace_start && line < vretrace_end) v |= 0x08;
    return v;
}

uint8_t VideoCard::EgaInputStatus1(uint64_t time) const {
    if (!signal) return 0x05;
    bool in_display = line < display_lines && time < display_end_time;
    uint8_t v = in_display ? 0x00 : 0x05;
    if (line >= vretrace_start && line < vretrace_end) v |= 0x08;
    // Diagnostic bits: two bits of the palette entry of the pixel under the beam.
    if (in_display && !(seq_regs[1] & 0x20) && (seq_regs[0] & 3) == 3 && (crtc_regs[0x17] & 0x80) &&
        (attr_index & 0x20)) {
        // The pixel passes the plane enable mask before it selects a palette register, as it does
        // on its way to the screen.
        uint8_t pixel = PixelProbe(time) & attr_regs[0x12] & 0x0F;
        uint8_t pal = attr_regs[pixel];
        // Bits 4-5 of the plane enable register choose which two palette bits appear in status
        // bits 4 and 5. With selection 0 a palette value of 5 has bits 0 and 2 set and adds 0x30.
        switch ((attr_regs[0x12] >> 4) & 3) {
            case 0: v |= ((pal & 1) << 4) | (((pal >> 2) & 1) << 5); break;
            case 1: v |= (((pal >> 1) & 1) << 4) | (((pal >> 3) & 1) << 5); break;
            case 2: v |= (((pal >> 4) & 1) << 4) | (((pal >> 5) & 1) << 5); break;
            default: break;
        }
    }
    return v;
}

// The guest's write. CatchUp comes first, so the beam position used further down belongs to this
// moment and not to the last access.
void VideoCard::WritePort(uint16_t port, uint8_t value, uint64_t time) {
    port &= 0x3FF;
    CatchUp(time);
    if (!AnswersPort(port)) return;
    NoteTextInputsChanged();
    if (is_cga) {
        WriteCgaPort(port, value, time);
        return;
    }
    if (TraceEnabled()) {
        WriteRegisterTraced(port, value, time);
    } else {
        WriteRegister(port, value, time);
    }
}

// Does the write without catching up or asking AnswersPort; that is the caller's part.
// WriteBltMmio calls it directly for GR0 and GR1.
void VideoCard::WriteRegister(uint16_t port, uint8_t value, uint64_t time) {
    port &= 0x3FF;
    switch (port) {
        case 0x3B4:
        case 0x3D4: crtc_index = value & (is_ega ? 0x1F : 0x3F); break;
        case 0x3B5:
        case 0x3D5: WriteCrtc(value, time); break;
        case 0x3BA:
        case 0x3DA: feature_control = is_ega ? (value & 3) : value; break;
        case 0x3C1:
            // The EGA accepts attribute writes at both 0x3C0 and 0x3C1; on the other cards 0x3C1
            // can only be read.
            if (is_ega) WriteAttribute(value, time);
            break;
        case 0x3C0: WriteAttribute(value, time); break;
        case 0x3C2:
            if (value == misc_output) break;
            // On the EGA bit 7 switches UpdatePalette between its two colour decodings, so the
            // lines above the beam must first be drawn with the old one.
            if (is_ega && ((value ^ misc_output) & 0x80)) {
                RenderUpToBeam(time);
                misc_output = value;
                UpdateMemoryState();
                UpdatePalette();
            } else {
                misc_output = value;
                UpdateMemoryState();
            }
            break;
        case 0x3C3: video_enable = value & 1; break;
        case 0x3C4: seq_index = is_cirrus ? value : (value & (is_ega ? 0x0F : 7)); break;
        case 0x3C5: WriteSequencer(value, time); break;
        case 0x3C6:
            // Needs exactly the four preceding reads. Any write to this port clears the count, so
            // each write to the hidden register needs four new reads.
            if (is_cirrus && seq_regs[6] == 0x12 && hidden_dac_reads == 4) {
                hidden_dac_reads = 0;
                if (value != hidden_dac) {
                    RenderUpToBeam(time);
                    hidden_dac = value;
                    UpdatePixelFormat();
                }
            } else {
                hidden_dac_reads = 0;
                if (value != pixel_mask) {
                    RenderUpToBeam(time);
                    pixel_mask = value;
                    UpdatePalette();
                }
            }
            break;
        case 0x3C7:
            dac_index = value;
            // Setting a read index puts the write index one ahead, and a read of 0x3C8 returns
            // that: writing 5 here reads back as 6 there.
            dac_write_index = static_cast<uint8_t>(value + 1);
            dac_component = 0;
            dac_state = 3;
            hidden_dac_reads = 0;
            break;
        case 0x3C8:
            dac_index = dac_write_index = value;
            dac_component = 0;
            dac_state = 0;
            hidden_dac_reads = 0;
            break;
        case 0x3C9: WriteDacData(value, time); break;
        case 0x3CA:
            if (is_ega) ega_position[1] = value & 3;
            break;
        case 0x3CC:
            if (is_ega) ega_position[0] = value & 3;
            break;
        case 0x3CE: gfx_index = value & (is_cirrus ? 0x3F : 0x0F); break;
        case 0x3CF: WriteGraphics(value, time); break;
        default: break;
    }
}

void VideoCard::WriteCrtc(uint8_t value, uint64_t time) {
    uint8_t r = crtc_index;
    if (r >= 0x19) {
        // Extension registers belong to the Cirrus card only (and need SR6 unlocked).
        if (!is_cirrus || seq_regs[6] != 0x12) return;
        if (r != 0x19 && r != 0x1A && r != 0x1B && r != 0x1D) return;
        if (value == crtc_regs[r]) return;
        // The pattern for registers that affect the picture: skip a write that changes nothing,
        // draw up to the beam with the old value, then store. Storing first would show the new
        // value on lines already passed.
        RenderUpToBeam(time);
        crtc_regs[r] = value;
        extended_wrap = (crtc_regs[0x1B] >> 1) & 1;
        return;
    }
    if (is_ega) {
        // The index is at most 0x18 here, the last entry of the mask table.
        value &= kEgaCrtcMask[r];
    } else if (crtc_regs[0x11] & 0x80) {
        // Write protect: CR0-CR6 locked, CR7 keeps everything but line compare bit 8.
        if (r <= 6) return;
        // With 0x1F stored, a write of 0 to the locked CR7 stores 0x0F: bit 4 follows the guest
        // and the rest stays.
        if (r == 7) value = static_cast<uint8_t>((crtc_regs[7] & ~0x10) | (value & 0x10));
    }
    if (value == crtc_regs[r]) return;
    RenderUpToBeam(time);
    crtc_regs[r] = value;
    // These registers shape the horizontal and vertical timing, so whether there is a usable
    // signal must be judged again.
    if (r == 0 || r == 6 || r == 7) {
        CheckSignal(time);
    } else if (r == 0x11) {
        // Writing bit 4 as 0 acknowledges the vertical interrupt; the request line is then updated
        // to match.
        if (!(value & 0x10) && vint_pending) {
            vint_pending = 0;
            PushTrace(4, 0, 0, 0, 0, frame_count, time);
        }
        UpdateVerticalIrq();
    } else if (r == 0x0C || r == 0x0D) {
        // Notes the line the beam is on when the start address changes.
        uint16_t dot;
        BeamAt(time, &start_write_line, &dot);
    }
}

void VideoCard::WriteAttribute(uint8_t value, uint64_t time) {
    // One port serves both index and data, and the flip-flop tells which is due. A status read
    // returns it to the index.
    if (attr_flipflop == 0) {
        // Bit 5 of the index turns the display output on and off, so changing it is visible at
        // once.
        if ((value ^ attr_index) & 0x20) RenderUpToBeam(time);
        attr_index = value & 0x3F;
        attr_flipflop = 1;
        return;
    }
    // Toggled before the checks below, so a rejected data byte still uses up its turn and the
    // sequence stays in step.
    attr_flipflop = 0;
    uint8_t r = attr_index & 0x1F;
    if (r >= (is_ega ? 20 : 21)) return;
    // While bit 5 is set the palette registers belong to the display and cannot be written.
    if ((attr_index & 0x30) == 0x20 && r < 0x10) return;
    uint8_t mask;
    switch (r) {
        case 0x10: mask = is_ega ? 0x0F : 0xEF; break;
        case 0x11: mask = is_ega ? 0x3F : 0xFF; break;
        case 0x13:
        case 0x14: mask = 0x0F; break;
        default: mask = 0x3F; break;
    }
    value &= mask;
    if (value == attr_regs[r]) return;
    RenderUpToBeam(time);
    attr_regs[r] = value;
    // The overscan colour and the pixel panning take no part in attr_colours, so they need no
    // rebuild.
    if (r != 0x11 && r != 0x13) UpdateAttributeColours();
}

void VideoCard::WriteSequencer(uint8_t value, uint64_t time) {
    uint8_t r = seq_index & (is_cirrus ? 0x1F : (is_ega ? 0x0F : 7));
    if (r <= 4) {
        // With GR0B bit 2 set the Cirrus card keeps all eight bits of the plane mask instead of
        // four.
        if (!(is_cirrus && r == 2 && (gfx_regs[0x0B] & 4))) value &= is_ega ? kEgaSeqMask[r] : kVgaSeqMask[r];
        if (value == seq_regs[r]) return;
        RenderUpToBeam(time);
        seq_regs[r] = value;
        if (r == 1) CheckSignal(time);
        UpdateMemoryState();
        return;
    }
    if (!is_cirrus || r == 5) return;
    if (r == 6) {
        // Bits 3 and 5-7 are ignored, so 0x1A unlocks as 0x12 does. The register then holds one of
        // two values, which is why the other methods can test for 0x12 alone.
        seq_regs[6] = (value & 0x17) == 0x12 ? 0x12 : 0x0F;
        return;
    }
    WriteCirrusSequencer(r, value, time);
}

void VideoCard::WriteGraphics(uint8_t value, uint64_t time) {
    uint8_t r = gfx_index;
    if (r <= 8) {
        if (is_cirrus && r <= 1) {
            // GR0/GR1 keep all 8 bits on the Cirrus card.
        } else if (is_cirrus && r == 5 && (gfx_regs[0x0B] & 4)) {
            // Keeps bit 2 of GR5, which the ordinary mask 0x7B would drop.
            value &= 0x7F;
        } else {
            value &= is_ega ? kEgaGfxMask[r] : kVgaGfxMask[r];
        }
        if (value == gfx_regs[r]) return;
        // GR5 and GR6 also affect how memory is displayed; the others act just on processor
        // accesses and need no drawing.
        if (r == 5 || r == 6) RenderUpToBeam(time);
        gfx_regs[r] = value;
        UpdateMemoryState();
        return;
    }
    if (is_cirrus) WriteCirrusGraphics(r, value, time);
}

void VideoCard::WriteDacData(uint8_t value, uint64_t time) {
    hidden_dac_reads = 0;
    // Components gather in the latch and the entry changes on the third write, so a half-written
    // colour is never shown.
    dac_latch[dac_component] = value & 0x3F;
    if (dac_component < 2) {
        ++dac_component;
        return;
    }
    dac_component = 0;
    // Saved before the indexes advance, which they do even when the colour turns out to be
    // unchanged.
    uint8_t d = dac_index;
    ++dac_write_index;
    ++dac_index;
    if (is_cirrus && seq_regs[6] == 0x12 && (seq_regs[0x12] & 2)) {
        std::memcpy(&ext_dac[(d & 0x0F) * 3], dac_latch, 3);
        return;
    }
    uint8_t* e = &dac[d * 3];
    if (e[0] == dac_latch[0] && e[1] == dac_latch[1] && e[2] == dac_latch[2]) return;
    // A text line takes its colours from the attribute colours and the
    // overscan colour alone; the part before the beam need not be drawn for
    // an entry none of them is (a program cycling other entries of the DAC).
    const bool text = !is_cga && !extended_mode && TextMode();
    // attr_dac_entries holds one bit per DAC entry, set by UpdateAttributeColours: entry 37 is bit
    // 5 of word 1.
    if (!text || ((attr_dac_entries[d >> 5] >> (d & 31)) & 1) || d == (attr_regs[0x11] & pixel_mask))
        RenderUpToBeam(time);
    std::memcpy(e, dac_latch, 3);
    dac_colours[d] = 0xFF000000u | (Widen6(e[0]) << 16) | (Widen6(e[1]) << 8) | Widen6(e[2]);
    // With a full mask each pixel value has its own entry and one update is enough. With a mask of
    // 0x0F entry 3 also shows for 0x13, 0x23 and so on, so the whole table is rebuilt.
    if (pixel_mask == 0xFF) {
        masked_colours[d] = dac_colours[d];
    } else {
        RefreshMaskedColours();
    }
    // attr_colours holds copies of the masked colours, so it must be refreshed after them.
    UpdateAttributeColours();
}

void VideoCard::RefreshMaskedColours() {
    for (int i = 0; i < 256; ++i) masked_colours[i] = dac_colours[i & pixel_mask];
}

void VideoCard::UpdatePalette() {
    if (is_cga) return;
    if (is_ega) {
        // Bit 7 selects 64-colour decoding, where each primary has a 2/3 bit and a 1/3 bit: k =
        // 0x24 is full red. Otherwise there are 16 colours, with bit 4 brightening all three
        // primaries.
        bool colour64 = misc_output & 0x80;
        for (uint32_t k = 0; k < 256; ++k) {
            auto bit = [k](int n) { return (k >> n) & 1; };
            uint32_t r, g, b;
            if (colour64) {
                r = 85 * (2 * bit(2) + bit(5));
                g = 85 * (2 * bit(1) + bit(4));
                b = 85 * (2 * bit(0) + bit(3));
            } else {
                r = 0xAA * bit(2) + 0x55 * bit(4);
                // Value 6 is turned into brown by halving its green; with the intensity bit, 0x16,
                // green is at full strength.
                g = (k & 0x17) == 6 ? 0x55 : 85 * (2 * bit(1) + bit(4));
                b = 0xAA * bit(0) + 0x55 * bit(4);
            }
            dac_colours[k] = masked_colours[k] = 0xFF000000u | (r << 16) | (g << 8) | b;
        }
    } else {
        for (int i = 0; i < 256; ++i) {
            const uint8_t* e = &dac[i * 3];
            dac_colours[i] = 0xFF000000u | (Widen6(e[0]) << 16) | (Widen6(e[1]) << 8) | Widen6(e[2]);
        }
        RefreshMaskedColours();
    }
    UpdateAttributeColours();
}

void VideoCard::UpdateAttributeColours() {
    NoteTextInputsChanged();
    uint8_t mode = attr_regs[0x10];
    uint8_t plane_en = attr_regs[0x12];
    // Blinking in graphics needs both the graphics bit and the blink bit of the mode register.
    bool graphics_blink = (mode & 0x09) == 0x09;
    // The phase changes every 16 frames.
    bool blink_phase = (frame_count >> 4) & 1;
    std::memset(attr_dac_entries, 0, sizeof(attr_dac_entries));
    for (uint32_t v = 0; v < 16; ++v) {
        uint32_t p;
        if (!graphics_blink) {
            p = v & plane_en & 0x0F;
        } else {
            // With all planes enabled, value 11 alternates between entries 11 and 3 as the phase
            // changes, while value 3 stays at entry 11.
            p = v & plane_en & 7;
            if (!blink_phase) {
                p += 8;
            } else if (!(v & 8) && (plane_en & 8)) {
                p += 8;
            }
        }
        uint32_t c;
        // Mode bit 7 decides whether colour select replaces palette bits 4-5. With a palette value
        // of 0x3A and colour select 5 the DAC entry is 0x5A when it is set and 0x7A when it is
        // clear.
        if (mode & 0x80) {
            c = (attr_regs[p] & 0x0F) | ((attr_regs[0x14] & 0x0F) << 4);
        } else {
            c = (attr_regs[p] & 0x3F) | (((attr_regs[0x14] >> 2) & 3) << 6);
        }
        attr_colours[v] = masked_colours[c & 0xFF];
        // Marks the entry after the pixel mask, the one really shown, so that WriteDacData can
        // tell whether a changed entry is in use by text.
        const uint32_t entry = c & pixel_mask & 0xFF;
        attr_dac_entries[entry >> 5] |= 1u << (entry & 31);
    }
}

// Derives the pixel format and its size from the hidden DAC register. With bit 7 clear the palette
// format stays, at one byte per pixel.
void VideoCard::UpdatePixelFormat() {
    uint8_t h = hidden_dac;
    uint8_t fmt = 0, bpp = 1;
    if (h & 0x80) {
        // With bit 6 clear the low four bits are ignored and bit 4 chooses between formats 3 and
        // 4. With both top bits set the low four bits decide: 0xC5 gives format 6 at three bytes
        // per pixel.
        if ((h & 0xC0) == 0x80) {
            fmt = (h & 0x10) ? 4 : 3;
            bpp = 2;
        } else {
            switch (h & 0x0F) {
                case 0:
                    fmt = (h & 0x10) ? 4 : 3;
                    bpp = 2;
                    break;
                case 1:
                    fmt = 5;
                    bpp = 2;
                    break;
                case 5:
                    fmt = 6;
                    bpp = 3;
                    break;
                case 6:
                case 7: fmt = 7; break;
                case 8: fmt = 1; break;
                case 9: fmt = 2; break;
                // Unlisted codes fall back to the palette format.
                default: break;
            }
        }
    }
    pixel_format = fmt;
    bytes_per_pixel = bpp;
}
