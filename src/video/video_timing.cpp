// Display timing, line stepping, the vertical retrace interrupt and the
// output geometry handed to the front end.
#include <algorithm>

#include "devices/pic.h"
#include "bus/machine_scheduler.h"
#include "trace/trace_logger.h"
#include "video/video_card.h"
#include "video/voodoo.h"

namespace {
// Compares later than any time the machine reaches, so RunLines returns at once while
// next_line_time holds it.
constexpr uint64_t kNever = ~0ull;
}

// The result is in Hz. On a Cirrus it is n * 14318180 / d, with d doubled when bit 0 of the second
// register is set: 0x4A and 0x2B give n = 74 and d = 21 << 1 = 42, so 25227269 Hz. A zero n or d
// falls back to 25175000, which also keeps the division defined.
uint32_t VideoCard::ComputeDotClock() const {
    uint32_t cs = (misc_output >> 2) & 3;
    if (is_cga) return 14318180;
    if (is_ega) return cs == 1 ? 16257000 : 14318180;
    if (is_cirrus) {
        uint32_t n = seq_regs[0x0B + cs] & 0x7F;
        uint32_t r = seq_regs[0x1B + cs];
        uint32_t d = ((r >> 1) & 0x1F) << (r & 1);
        if (n && d) return static_cast<uint32_t>(static_cast<uint64_t>(n) * 14318180ull / d);
        return 25175000;
    }
    return cs == 1 ? 28322000 : 25175000;
}

// For VGA text with 9-dot characters and a pixel factor of 1, CRTC registers 0 and 1 of 0x5F and
// 0x4F give (95 + 5) * 9 = 900 dots per line, 80 * 9 = 720 of them displayed. A vertical total of
// 447 gives 449 lines.
void VideoCard::ComputeTiming() {
    const uint8_t* cr = crtc_regs;
    uint32_t c = (seq_regs[1] & 1) ? 8 : 9;
    uint32_t k = CirrusPixelFactor();
    uint32_t h = (seq_regs[1] >> 3) & 1;
    uint32_t dots_per_char = (c * k) << h;
    dots_per_line = (cr[0] + (is_ega ? 2u : 5u)) * dots_per_char;
    display_dots = std::min((cr[1] + 1u) * dots_per_char, dots_per_line);
    // With bit 2 of CRTC register 0x17 set, the vertical counters step once per two lines, so
    // total, retrace and display end are all scaled by e.
    uint32_t e = (!is_ega && (cr[0x17] & 4)) ? 2 : 1;
    uint32_t vt = cr[6] + 256u * (cr[7] & 1) + 512u * ((cr[7] >> 5) & 1);
    lines_per_frame = e * (vt + 2);
    uint32_t vrs = cr[0x10] + 256u * ((cr[7] >> 2) & 1) + 512u * ((cr[7] >> 7) & 1);
    vretrace_start = e * vrs;
    uint32_t vde = cr[0x12] + 256u * ((cr[7] >> 1) & 1) + 512u * ((cr[7] >> 6) & 1);
    uint32_t d = vde + 1;
    if (e * d >= lines_per_frame) d = vt + 2;
    display_lines = e * d;
    // The register holds just the low four bits of the end line, so the length is a difference
    // modulo 16: start 412 and nibble 0xE give 2 lines. Equal nibbles mean a retrace of 16 lines,
    // not an empty one.
    uint32_t len = e * ((cr[0x11] - vrs) & 0x0F);
    if (len == 0) len = 16;
    vretrace_end = std::min(vretrace_start + len, lines_per_frame);
    // A frame is complete at the later of display end and retrace start. The clamp below keeps
    // that point reachable when the retrace start lies beyond the vertical total.
    frame_end_line = std::max(display_lines, vretrace_start);
    if (frame_end_line >= lines_per_frame) frame_end_line = lines_per_frame;
    dot_clock = ComputeDotClock();
}

void VideoCard::CheckSignal(uint64_t time) {
    if (is_cga) {
        CheckCgaSignal(time);
        return;
    }
    uint32_t c = (seq_regs[1] & 1) ? 8 : 9;
    uint32_t h = (seq_regs[1] >> 3) & 1;
    uint32_t dots = ((c * CirrusPixelFactor()) << h) * (crtc_regs[0] + (is_ega ? 2u : 5u));
    uint32_t vt = crtc_regs[6] + 256u * (crtc_regs[7] & 1) + 512u * ((crtc_regs[7] >> 5) & 1);
    // Zeroed VGA registers with a pixel factor of 1 give 5 * 9 = 45 dots, which is below 64 and
    // counts as no signal.
    uint8_t present = (dots >= 64 && vt + 2 >= 16) ? 1 : 0;
    // The frame restarts on a change alone; with a steady signal a register write leaves the beam
    // where it is.
    if (present != signal) {
        signal = present;
        StartFrame(time);
    }
}

// The order matters: ComputeTiming sets the clock and sizes that UpdateMode and the tick table
// use, and the schedule is then made from the new line times. The trace comes last so that its
// record describes the new mode.
void VideoCard::StartFrame(uint64_t time) {
    frame_start = time;
    line = 0;
    if (signal && is_cga) {
        StartCgaFrame();
        double_scan_phase = 0;
        pan_reset = 0;
    } else if (signal) {
        ComputeTiming();
        row_address = start_address;
        row_scan = crtc_regs[8] & 0x1F;
        char_map_latch = seq_regs[3];
        double_scan_phase = 0;
        pan_reset = 0;
    }
    // No line has the number -1, so DrawRow begins at x = 0 until a line has been partly drawn.
    partial_line = -1;
    partial_x = 0;
    UpdateMode();
    BuildLineTickTable();
    ScheduleNextLine();
    if (TraceEnabled()) TraceFrameStart(time);
}

// Each entry is converted from the total dot count rather than by adding rounded line lengths, so
// rounding errors do not build up down the frame. The extra entry past the last line is the length
// of the whole frame.
void VideoCard::BuildLineTickTable() {
    if (!signal || dot_clock == 0) return;
    const size_t lines = static_cast<size_t>(lines_per_frame) + 1;
    if (dot_clock == line_table_clock && dots_per_line == line_table_dots && line_tick_table.size() >= lines) return;
    // The table does not shrink, and entries past the current frame are refilled too. A later,
    // longer frame with the same clock and line length can therefore use them as they are.
    line_tick_table.resize(std::max(lines, line_tick_table.size()));
    line_table_clock = dot_clock;
    line_table_dots = dots_per_line;
    for (size_t l = 0; l < line_tick_table.size(); ++l)
        line_tick_table[l] = DotsToTicks(static_cast<uint64_t>(l) * dots_per_line);
}

void VideoCard::ScheduleNextLine() {
    PlanNextLine();
    catchup_threshold = 0;
    ScheduleNextEvent();
}

void VideoCard::PlanNextLine() {
    if (signal) {
        uint32_t b = line;
        uint32_t c = b < display_lines ? b + 1 : lines_per_frame;
        for (uint32_t v : {vretrace_start, vretrace_end, frame_end_line})
            if (v > b && v < c) c = v;
        next_line = c;
        next_line_time = frame_start + LineStartTicks(c);
        line_start_time = frame_start + LineStartTicks(b);
        display_end_time = line_start_time + display_ticks;
        uint32_t ev = lines_per_frame;
        for (uint32_t v : {vretrace_start, frame_end_line})
            if (v > b && v < ev) ev = v;
        next_event_time = frame_start + LineStartTicks(ev);
    } else {
        next_line = 0;
        next_line_time = kNever;
        next_event_time = kNever;
    }
}

uint64_t VideoCard::FrameTicks() const {
    if (!signal || dot_clock == 0) return 0;
    // The line table's entry past the last line when it is built for this
    // timing (every catch-up asks, and the table spares the division).
    return LineStartTicks(lines_per_frame);
}

void VideoCard::SkipUnseenFrames(uint64_t time) {
    const uint64_t frame = FrameTicks();
    // With a frame of 100 ticks starting at 0 and a time of 570, skipped is 5 - 1 = 4 and the
    // frame restarts at 400. The two-frame minimum keeps skipped at 1 or more, and the first
    // comparisons stop the unsigned difference from wrapping.
    if (frame == 0 || time < frame_start || time - frame_start < 2 * frame) return;
    // Restart one whole frame before the one that holds `time`: the caller's
    // catch-up then runs that frame's retrace and frame end as usual. The
    // frames in between were never shown; only their count is kept, for the
    // blink phase.
    const uint64_t skipped = (time - frame_start) / frame - 1;
    frame_count += static_cast<uint32_t>(skipped);
    StartFrame(frame_start + skipped * frame);
}

void VideoCard::ScheduleNextEvent() {
    // A fitted Voodoo shares the slot: its retraces come at their own times.
    uint64_t t = next_event_time;
    if (voodoo && voodoo->enabled && voodoo->next_retrace < t) t = voodoo->next_retrace;
    if (scheduler) scheduler->SetEvent(kSlotVideoCard, t);
}

void VideoCard::AdvanceScanline() {
    StepLine();
    catchup_threshold = 0;
    ScheduleNextEvent();
}

// Alternates the fast display-line loop with StepLine, which handles the boundaries. The scheduler
// is told once at the end rather than for each line.
void VideoCard::RunLines(uint64_t time) {
    if (time < next_line_time) return;
    do {
        RunDisplayLines(time);
        if (time < next_line_time) break;
        StepLine();
    } while (time >= next_line_time);
    catchup_threshold = 0;
    ScheduleNextEvent();
}

void VideoCard::RunDisplayLines(uint64_t time) {
    // Inside the display area the next line is always the one after, and
    // until the retrace starts or the frame ends the next event stays where
    // it is: a step is the line's own work and the beam's times from the
    // table, the same values PlanNextLine takes from it.
    if (!signal || is_cga || dot_clock != line_table_clock || dots_per_line != line_table_dots ||
        line_tick_table.size() <= display_lines)
        return;
    const uint64_t* ticks = line_tick_table.data();
    still_key_checked = 0;
    // No register changes while the card steps: the row counters' settings
    // are read once.
    const RowStepping stepping = RowSteppingNow();
    // Stops before the display end and the retrace start, because StepLine must plan anew there.
    // As b stays below display_lines, the index b + 1 is covered by the size check above.
    while (time >= next_line_time && next_line == line + 1 && next_line < display_lines &&
           next_line != vretrace_start) {
        DrawFinishedLine(line);
        StepRowCounters(line, stepping);
        const uint32_t b = next_line;
        line = b;
        next_line = b + 1;
        next_line_time = frame_start + ticks[b + 1];
        line_start_time = frame_start + ticks[b];
        display_end_time = line_start_time + display_ticks;
    }
}

void VideoCard::StepLine() {
    still_key_checked = 0;
    // Copied first, since planning overwrites both. t is the exact time of the boundary, so a late
    // catch-up does not shift the next frame's start or the trace times.
    uint64_t t = next_line_time;
    uint32_t n = next_line;
    if (line < display_lines) FinishLine();
    line = n;
    if (line == vretrace_start) {
        // With bit 4 clear, the retrace passes without latching an interrupt.
        if (crtc_regs[0x11] & 0x10) {
            vint_pending = 1;
            UpdateVerticalIrq();
        }
        if (TraceEnabled()) TraceRetrace(t);
    }
    if (line == frame_end_line) {
        if (!voodoo_output) {
            frame_width = pending_frame_width;
            frame_height = pending_frame_height;
            display_width = pending_display_width;
            display_height = pending_display_height;
            frame_ready = 1;
        }
        uint32_t old_count = frame_count++;
        if (!is_cga) {
            // Read once per frame, so a new start address shows from the next frame, when
            // StartFrame copies it to row_address. On a Cirrus, bit 0 of register 0x1B becomes bit
            // 16, and bits 2 and 3 become bits 17 and 18: a value of 5 adds 0x30000.
            uint32_t sa = (static_cast<uint32_t>(crtc_regs[0x0C]) << 8) | crtc_regs[0x0D];
            if (is_cirrus) sa |= ((crtc_regs[0x1B] & 1u) << 16) | ((crtc_regs[0x1B] & 0x0Cu) << 15);
            sa += (crtc_regs[8] >> 5) & 3;
            start_address = sa & (extended_wrap ? 0x7FFFF : 0xFFFF);
            if (TraceEnabled()) TraceFrameEnd(t);
            // Bit 4 of the count flips every 16 frames, which is the blink phase; colours are
            // rebuilt just when graphics mode and blinking are both on.
            if (((old_count ^ frame_count) & 0x10) && (attr_regs[0x10] & 0x09) == 0x09) UpdateAttributeColours();
        }
    }
    if (n < lines_per_frame) {
        PlanNextLine();
    } else {
        StartFrame(t);
    }
}

// Bits 8 and 9 of the line sit in registers 7 and 9. The doubling matches ComputeTiming, so the
// result compares directly with line.
uint32_t VideoCard::LineCompare() const {
    uint32_t lc = crtc_regs[0x18] + 256u * ((crtc_regs[7] >> 4) & 1) + 512u * ((crtc_regs[9] >> 6) & 1);
    if (!is_ega && (crtc_regs[0x17] & 4)) lc *= 2;
    return lc;
}

void VideoCard::DrawRow(uint32_t y) {
    uint32_t from = (partial_line == static_cast<int32_t>(y)) ? partial_x : 0;
    DrawLine(y, from, pending_frame_width);
    still_key_checked = 0;
    NoteRowDrawn(y, from);
}

VideoCard::RowStepping VideoCard::RowSteppingNow() const {
    RowStepping r;
    r.max_scan = crtc_regs[9] & 0x1Fu;
    r.step = 2u * RowOffset();
    r.compare_line = LineCompare();
    r.font_select = seq_regs[3];
    r.double_scan = crtc_regs[9] & 0x80;
    r.pan_on_compare = attr_regs[0x10] & 0x20;
    return r;
}

void VideoCard::FinishLine() {
    DrawFinishedLine(line);
    if (is_cga) {
        FinishCgaLine();
        return;
    }
    StepRowCounters(line, RowSteppingNow());
}

// The latch and the enable are kept apart: a pending interrupt masked by bit 5 raises IRQ 9 once
// the bit is cleared and the level is worked out again.
void VideoCard::UpdateVerticalIrq() {
    bool level = vint_pending && !(crtc_regs[0x11] & 0x20);
    if (pic) pic->SetIrq(9, level);
}

// g counts pixels across and f the dots in one. A 320-pixel, 256-colour mode on 400 lines has g =
// 4 * 80, f = 2 and l = 2: native output is 320 by 200, otherwise 640 by 400, and both are
// displayed as 640 by 400.
void VideoCard::UpdateMode() {
    if (!signal) {
        pending_frame_width = pending_display_width = 640;
        pending_frame_height = pending_display_height = 400;
        dots_per_pixel = lines_per_row = pixel_repeat = 1;
        display_ticks = 0;
        return;
    }
    display_ticks = static_cast<uint32_t>(DotsToTicks(display_dots));
    if (is_cga) {
        UpdateCgaMode();
        return;
    }
    uint32_t c = (seq_regs[1] & 1) ? 8 : 9;
    uint32_t f = (seq_regs[1] & 8) ? 2 : 1;
    uint32_t l = ((crtc_regs[9] >> 7) & 1) + 1;
    uint32_t g;
    bool text = TextMode();
    // Extended (packed-pixel) Cirrus modes: o dots make one pixel on the GD5428.
    const uint32_t o = extended_mode ? CirrusPixelFactor() : 1;
    if (extended_mode) {
        g = c * (crtc_regs[1] + 1u);
        f = (seq_regs[1] & 8) ? 2 * o : o;
        if ((crtc_regs[0x17] & 3) == 3) l *= (crtc_regs[9] & 0x1F) + 1u;
    } else {
        if (text) {
            g = c;
        } else if (attr_regs[0x10] & 0x40) {
            g = 4;
            f = (seq_regs[1] & 8) ? 4 : 2;
        } else {
            g = 8;
        }
        g *= crtc_regs[1] + 1u;
        if (!text && (crtc_regs[0x17] & 3) == 3) l *= (crtc_regs[9] & 0x1F) + 1u;
    }
    if (native_resolution || g * f > kVideoMaxFrameWidth) {
        dots_per_pixel = f;
        pixel_repeat = 1;
        lines_per_row = native_resolution ? l : 1;
    } else {
        dots_per_pixel = 1;
        pixel_repeat = f;
        lines_per_row = 1;
    }
    pending_frame_width = std::min(g * pixel_repeat, kVideoMaxFrameWidth);
    uint32_t h = (display_lines + lines_per_row - 1) / lines_per_row;
    pending_frame_height = std::clamp(h, 1u, kVideoMaxFrameHeight);
    pending_display_width = f * pending_frame_width / pixel_repeat;
    pending_display_height = pending_frame_height * lines_per_row;
    if (extended_mode) {
        if (o > 1) pending_display_width = pending_frame_width * (f / o) / pixel_repeat;
        // A mode much wider than 4:3 of its height is stretched back towards 4:3.
        const uint32_t w = pending_display_width;
        const uint32_t v = w < 2 ? 1 : w;
        // The division rounds (4/3 * height) / width to the nearest whole factor: 320 by 480 gives
        // 4800 / 1920 = 2 and becomes 640 wide, while 640 by 480 keeps a factor of 1. v avoids a
        // division by zero.
        pending_display_width = w * std::max(1u, (8 * pending_display_height + 3 * v) / (6 * v));
    }
    if (is_ega && !(misc_output & 0x80)) pending_display_height *= 2;
}

void VideoCard::BeginFrame(uint32_t* buffer, bool render_flag) {
    frame_buffer = buffer;
    CheckTextInputs();
    render_requested = render_flag ? 1 : 0;
    render = render_requested && !voodoo_output;
    frame_ready = 0;
    // Direct VRAM pages come back one whole frame after the last BitBLT that
    // exchanged data with the processor.
    if (direct_map_suspended && !cpu_blt_this_frame && !blt_active) {
        direct_map_suspended = 0;
        ++remap_count;
        ApplyDirectMapping();
    }
    // Taken after the mapping above is restored, so that remap still counts for the finished
    // frame.
    last_remap_count = remap_count;
    remap_count = 0;
    cpu_blt_this_frame = 0;
    last_blt_copy_count = blt_copy_count;
    last_blt_pattern_count = blt_pattern_count;
    last_blt_expand_count = blt_expand_count;
    last_blt_cpu_count = blt_cpu_count;
    blt_copy_count = blt_pattern_count = blt_expand_count = blt_cpu_count = 0;
    status_counting = TraceEnabled() && trace->Wants(TraceCategory::Video, 10);
}

bool VideoCard::UpdateVoodooOutput() {
    // The Voodoo takes the monitor when it is fitted, its passthrough bit is
    // on and its own video timing is valid.
    voodoo_output = (voodoo && voodoo->enabled && (voodoo->regs[Voodoo::kFbiInit0] & 1) && voodoo->video_on) ? 1 : 0;
    render = render_requested && !voodoo_output;
    return voodoo_output != 0;
}

// 449 lines of 900 dots at 28322000 Hz last 14.27 ms. The fallback must not be zero, because the
// trace code divides by this result.
double VideoCard::FramePeriodMs() const {
    if (voodoo_output && voodoo) return voodoo->FramePeriodMs();
    if (signal && !voodoo_output && dot_clock)
        return static_cast<double>(lines_per_frame) * dots_per_line * 1000.0 / dot_clock;
    return 16.6667;
}

double VideoCard::PixelClockMhz() const {
    return static_cast<double>(dot_clock) / std::max(1u, dots_per_pixel) / 1000000.0;
}

double VideoCard::LineRateKhz() const {
    return dots_per_line ? static_cast<double>(dot_clock) / dots_per_line / 1000.0 : 0.0;
}

uint32_t VideoCard::BorderColour() const {
    if (is_cga) return cga_colours[cga_colour & 0x0F];
    return masked_colours[attr_regs[0x11]];
}

bool VideoCard::ShowsGraphics() const {
    if (is_cga) return (cga_mode >> 1) & 1;
    return !TextMode();
}

// Gives the next time the display status can differ: the end of the visible part of a line, or
// else the next planned line.
uint64_t VideoCard::StatusChangeTime(uint64_t time) const {
    if (!signal) return kNever;
    if (line < display_lines && time < display_end_time) return display_end_time;
    return next_line_time;
}
