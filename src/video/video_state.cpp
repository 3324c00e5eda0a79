// The video card's section of the save state and the repairs after loading.
// A loaded state is outside input: every field that indexes a table or bounds
// a loop is masked or clamped before the card uses it.
#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "video/video_card.h"

size_t VideoCard::StateSize() const {
    size_t n = vram_size + 1088;
    if (is_gd5446) n += 6;
    if (is_cirrus) n += 8238;
    return n;
}

void VideoCard::SerializeSection(StateStream& s) {
    s.Bytes(vram, vram_size);
    s.Array(seq_regs, 32);
    s.Value(seq_index);
    s.Array(gfx_regs, 64);
    s.Value(gfx_index);
    s.Array(crtc_regs, 64);
    s.Value(crtc_index);
    s.Array(attr_regs, 21);
    s.Value(attr_index);
    s.Value(attr_flipflop);
    s.Value(misc_output);
    s.Value(feature_control);
    s.Value(video_enable);
    s.Array(dac, 768);
    s.Array(dac_latch, 3);
    s.Value(dac_index);
    s.Value(dac_write_index);
    s.Value(dac_component);
    s.Value(dac_state);
    s.Value(pixel_mask);
    s.Value(latch);
    s.Value(vint_pending);
    s.Value(signal);
    s.Value(frame_start);
    s.Value(dots_per_line);
    s.Value(display_dots);
    s.Value(lines_per_frame);
    s.Value(dot_clock);
    s.Value(frame_count);
    s.Value(display_lines);
    s.Value(vretrace_start);
    s.Value(vretrace_end);
    s.Value(frame_end_line);
    s.Value(line);
    s.Value(start_address);
    s.Value(row_address);
    s.Value(row_scan);
    s.Value(double_scan_phase);
    s.Value(pan_reset);
    s.Value(char_map_latch);
    s.Value(hidden_dac);
    s.Value(hidden_dac_reads);
    s.Array(ext_dac, 48);
    s.Array(ega_position, 2);
    s.Value(cga_mode);
    s.Value(cga_colour);
    if (is_gd5446) {
        s.Value(pci_command);
        s.Value(pci_bar0);
        s.Value(pci_int_line);
    }
    if (is_cirrus) {
        s.Value(latch_high);
        s.Value(cursor_x);
        s.Value(cursor_y);
        s.Value(blt_active);
        s.Value(blt_suspended);
        s.Value(blt_dst);
        s.Value(blt_src);
        s.Value(blt_row);
        s.Value(blt_pos);
        s.Value(blt_data_count);
        s.Array(blt_buffer, kBltBufferBytes);
    }
}

void VideoCard::SerializeCrtc6845(StateStream& s) {
    Crtc6845 scratch;
    Crtc6845* c = crtc6845 ? crtc6845 : &scratch;
    s.Array(c->regs, 18);
    s.Value(c->index);
}

void VideoCard::SerializeState(StateStream& s) {
    SerializeSection(s);
    SerializeCrtc6845(s);
    if (s.writing) return;
    if (s.Failed()) Log::Print("ERROR [%s:%d] Video card state is truncated", __FILE__, __LINE__);
    if (crtc6845) {
        static const uint8_t kMask[18] = {0xFF, 0xFF, 0xFF, 0x0F, 0x7F, 0x1F, 0x7F, 0x7F, 0x03,
                                          0x1F, 0x7F, 0x1F, 0x3F, 0xFF, 0x3F, 0xFF, 0x3F, 0xFF};
        crtc6845->index &= 0x1F;
        for (int i = 0; i < 18; ++i) crtc6845->regs[i] &= kMask[i];
    }
    AfterLoad();
}

void VideoCard::AfterLoad() {
    NoteVramRewritten();
    NoteTextInputsChanged();
    pci_command &= 0x23;
    pci_bar0 &= 0xFF000000u;
    if (!is_cirrus) seq_index &= is_ega ? 0x0F : 7;
    gfx_index &= is_cirrus ? 0x3F : 0x0F;
    crtc_index &= is_ega ? 0x1F : 0x3F;
    ega_position[0] &= 3;
    ega_position[1] &= 3;
    cga_mode &= 0x3F;
    cga_colour &= 0x3F;
    attr_index &= 0x3F;
    attr_flipflop = attr_flipflop ? 1 : 0;
    if (is_ega) {
        static const uint8_t kSeq[5] = {0x03, 0x0F, 0x0F, 0x0F, 0x07};
        static const uint8_t kGfx[8] = {0x0F, 0x0F, 0x0F, 0x1F, 0x07, 0x3F, 0x0F, 0x0F};
        for (int i = 0; i < 5; ++i) seq_regs[i] &= kSeq[i];
        for (int i = 0; i < 8; ++i) gfx_regs[i] &= kGfx[i];
        crtc_regs[3] &= 0x7F;
        crtc_regs[7] &= 0x1F;
        crtc_regs[8] &= 0x1F;
        crtc_regs[9] &= 0x1F;
        crtc_regs[0x0A] &= 0x1F;
        crtc_regs[0x0B] &= 0x7F;
        crtc_regs[0x11] &= 0x3F;
        crtc_regs[0x14] &= 0x1F;
        crtc_regs[0x16] &= 0x1F;
        attr_regs[0x10] &= 0x0F;
        attr_regs[0x11] &= 0x3F;
        attr_regs[0x14] = 0;
    }
    if (hidden_dac_reads > 4) hidden_dac_reads = 4;
    cursor_x &= 0x7FF;
    cursor_y &= 0x7FF;
    if (blt_pos > kBltBufferBytes - 1) blt_pos = kBltBufferBytes - 1;
    dac_component %= 3;
    cpu_blt_this_frame = 0;
    blt_trace_pending = 0;  // a start record of the run before the load
    if (is_cirrus) {
        blt_active = blt_active ? 1 : 0;
        direct_map_suspended = blt_active;
        extended_wrap = (crtc_regs[0x1B] >> 1) & 1;
        extended_mode = seq_regs[7] & 1;
    } else {
        blt_active = 0;
        direct_map_suspended = 0;
        extended_wrap = 0;
        extended_mode = 0;
    }
    signal = signal ? 1 : 0;
    vint_pending = vint_pending ? 1 : 0;
    row_scan &= 0x1F;
    UpdatePixelFormat();
    // The register-derived maxima: (255 + 5) dots per character clock of up to
    // 9 x 2 (x3 for the widest Cirrus factor), and 2 x 1025 lines. A state with
    // larger values would make one catch-up step through billions of lines.
    constexpr uint32_t kMaxDotsPerLine = 260 * 9 * 2 * 3;
    constexpr uint32_t kMaxLines = 2 * 1025;
    dots_per_line = std::clamp(dots_per_line, 64u, kMaxDotsPerLine);
    lines_per_frame = std::clamp(lines_per_frame, 16u, kMaxLines);
    display_dots = std::min(display_dots, dots_per_line);
    display_lines = std::min(display_lines, lines_per_frame);
    vretrace_start = std::min(vretrace_start, lines_per_frame);
    vretrace_end = std::min(vretrace_end, lines_per_frame);
    frame_end_line = std::min(frame_end_line, lines_per_frame);
    if (line > lines_per_frame - 1) line = lines_per_frame - 1;
    if (dot_clock == 0) dot_clock = ComputeDotClock();
    // The frame's start must lie within reach of the machine clock loaded
    // before the card: a frame that starts in the future never reaches its
    // end, and one far in the past owes a catch-up through every frame in
    // between. Either means the two disagree; the frame restarts now.
    if (signal && scheduler) {
        const uint64_t now = scheduler->now;
        const uint64_t frame = FrameTicks();
        if (frame_start > now || now - frame_start > 2 * frame) {
            frame_start = now;
            line = 0;
        }
    }
    partial_line = -1;
    partial_x = 0;
    direct_mapping_valid = 0;
    UpdatePalette();
    UpdateMode();
    ScheduleNextLine();
    UpdateVerticalIrq();
    UpdateMemoryState();
    ApplyDirectMapping();
    UpdateLinearAperture();
    UpdateVoodooOutput();
}
