// Trace records of the video card: register writes, DAC entries and runs of
// them, retrace, mode and scroll changes, and input-status polling.
#include <cstring>

#include "trace/trace_logger.h"
#include "video/video_card.h"

namespace {

constexpr uint32_t kVideoBit = 1u << static_cast<uint32_t>(TraceCategory::Video);
// Set when the register reads back differently from the value written, for instance because some
// bits are not kept.
constexpr uint16_t kFlagNotAsWritten = 1u << 1;
constexpr uint16_t kFlagRetraceIrqEnabled = 1u << 10;
constexpr uint16_t kFlagBankRegister = 1u << 11;

// Copies through memcpy, so offsets need no alignment. The type of the argument sets how many
// bytes are written, which is why callers cast to the width of the field.
template <typename T>
void Put(uint8_t* payload, size_t offset, T value) {
    std::memcpy(payload + offset, &value, sizeof(T));
}

}  // namespace

bool VideoCard::TraceEnabled() const { return trace && (trace->active_categories & kVideoBit); }

uint8_t VideoCard::TraceCardKind() const {
    // The trace's own numbering: 0 VGA, 1 EGA, 2 Cirrus, 3 CGA.
    if (is_cga) return 3;
    if (is_cirrus) return 2;
    if (is_ega) return 1;
    return 0;
}

void VideoCard::BeamAt(uint64_t time, int16_t* beam_line, uint16_t* beam_dot) const {
    if (!signal) {
        *beam_line = -1;
        *beam_dot = 0;
        return;
    }
    if (time < frame_start || dots_per_line == 0) {
        *beam_line = 0;
        *beam_dot = 0;
        return;
    }
    uint64_t dots = (time - frame_start) * dot_clock / 28636360ull;
    *beam_line = static_cast<int16_t>(dots / dots_per_line);
    *beam_dot = static_cast<uint16_t>(dots % dots_per_line);
}

// Fills the fields that most records share and returns the record, so a caller can add to the
// payload or replace it. The result is null when the kind is filtered out or no record is
// available, so callers must check before using it.
void* VideoCard::PushTrace(uint8_t kind, uint8_t index, uint16_t value, uint8_t written, uint8_t group, uint32_t extra,
                           uint64_t time, uint16_t flags) {
    if (!TraceEnabled() || !trace->Wants(TraceCategory::Video, kind)) return nullptr;
    // A pending run of DAC entries is written out before a newer record, which keeps the trace in
    // order. Kind 2 is exempt because it is the single-entry record of that same run.
    if (kind != 2) FlushDacTrace();
    TraceRecord* r = trace->NewRecord(TraceCategory::Video, kind, flags);
    if (!r) return nullptr;
    r->time = time;
    int16_t line;
    uint16_t dot;
    BeamAt(time, &line, &dot);
    Put(r->payload, 0, extra);
    Put(r->payload, 8, value);
    Put(r->payload, 10, line);
    Put(r->payload, 12, dot);
    r->payload[16] = index;
    r->payload[17] = written;
    r->payload[18] = group;
    r->payload[19] = TraceCardKind();
    return r;
}

// The index registers and flip-flops are copied before the write, since the write itself can
// advance them. The register is read back afterwards, so the record shows what the card kept as
// well as what was sent.
void VideoCard::WriteRegisterTraced(uint16_t port, uint8_t value, uint64_t time) {
    port &= 0x3FF;
    const uint8_t flipflop = attr_flipflop;
    const uint8_t attr_reg = attr_index & 0x1F;
    const uint8_t crtc_reg = crtc_index;
    const uint8_t seq_reg = seq_index & (is_cirrus ? 0x1F : (is_ega ? 0x0F : 7));
    const uint8_t gfx_reg = gfx_index;
    // An entry is complete with its third component; the two writes before it leave no record of
    // their own.
    const bool dac_completes = port == 0x3C9 && dac_component == 2;
    const uint8_t dac_entry = dac_index;
    const uint8_t seq_sub = seq_index >> 5;
    const bool to_hidden_dac = port == 0x3C6 && is_cirrus && seq_regs[6] == 0x12 && hidden_dac_reads == 4;
    // A change of mask or index ends the run even when the record for that write is filtered out,
    // in which case PushTrace would return before flushing.
    if (port >= 0x3C6 && port <= 0x3C8) FlushDacTrace();
    WriteRegister(port, value, time);
    auto flag = [value](uint8_t now) { return static_cast<uint16_t>(now != value ? kFlagNotAsWritten : 0); };
    switch (port) {
        case 0x3B5:
        case 0x3D5: {
            uint8_t now = crtc_regs[crtc_reg];
            PushTrace(0, crtc_reg, now, value, 0, 0, time, flag(now));
            break;
        }
        case 0x3C1:
            if (!is_ega) break;
            [[fallthrough]];
        case 0x3C0:
            // A set flip-flop means the byte is data. Index bytes on the same port are not
            // recorded, nor are indexes above the last attribute register, 20.
            if (flipflop && attr_reg < 21) {
                uint8_t now = attr_regs[attr_reg];
                PushTrace(1, attr_reg, now, value, 2, 0, time, flag(now));
            }
            break;
        case 0x3C2: PushTrace(1, 0, misc_output, value, 3, 0, time, flag(misc_output)); break;
        case 0x3C5: {
            uint8_t now = seq_regs[seq_reg];
            auto* r =
                static_cast<TraceRecord*>(PushTrace(seq_reg == 2 ? 13 : 1, seq_reg, now, value, 0, 0, time, flag(now)));
            // For these two Cirrus registers the top three bits of the index belong to the value,
            // so they are kept alongside it.
            if (r && is_cirrus && (seq_reg == 0x10 || seq_reg == 0x11)) r->payload[20] = seq_sub;
            break;
        }
        case 0x3CF: {
            uint8_t now = gfx_regs[gfx_reg & 0x3F];
            uint8_t kind = (gfx_reg <= 4 || gfx_reg == 8) ? 13 : (gfx_reg >= 0x20 && gfx_reg <= 0x39 ? 14 : 1);
            uint32_t extra = 0;
            uint16_t flags = flag(now);
            if (is_cirrus && (gfx_reg == 0x09 || gfx_reg == 0x0A)) {
                // The record carries the resulting bank offset, which the register value alone
                // does not tell.
                extra = gfx_reg == 0x09 ? bank0_offset : bank1_offset + 0x8000u;
                flags |= kFlagBankRegister;
            }
            PushTrace(kind, gfx_reg, now, value, 1, extra, time, flags);
            break;
        }
        case 0x3CA:
        case 0x3CC:
            if (is_ega) {
                uint8_t which = port == 0x3CC ? 0 : 1;
                PushTrace(1, which, ega_position[which], value, 5, 0, time, flag(ega_position[which]));
            }
            break;
        case 0x3C6:
            if (to_hidden_dac) {
                PushTrace(12, 0, hidden_dac, value, 9, bytes_per_pixel, time, flag(hidden_dac));
            } else {
                PushTrace(12, 0, pixel_mask, value, 6, 0, time, flag(pixel_mask));
            }
            break;
        case 0x3C7: PushTrace(12, value, dac_index, value, 7, 0, time); break;
        case 0x3C8: PushTrace(12, value, dac_write_index, value, 8, 0, time); break;
        case 0x3C9:
            if (dac_completes) {
                bool extended = is_cirrus && seq_regs[6] == 0x12 && (seq_regs[0x12] & 2);
                TraceDacWrite(dac_entry, extended, time);
            }
            break;
        default: break;
    }
    FlushTraceEvents();
}

// Makes a record for the single entry and also extends or starts a run, so a palette load can be
// traced as one record. The two kinds are filtered separately.
void VideoCard::TraceDacWrite(uint8_t entry, bool extended, uint64_t time) {
    const uint8_t* e = extended ? &ext_dac[(entry & 0x0F) * 3] : &dac[entry * 3];
    uint32_t colour = (static_cast<uint32_t>(e[0]) << 16) | (e[1] << 8) | e[2];
    PushTrace(2, entry, 0, e[2], 0, colour, time, extended ? (1u << 9) : 0);
    if (!TraceEnabled() || !trace->Wants(TraceCategory::Video, 11)) return;
    int16_t line;
    uint16_t dot;
    BeamAt(time, &line, &dot);
    // The expected index wraps at 256: a run from 250 with 6 entries continues at 0. The count
    // stops at 0xFFFF because the record has 16 bits for it.
    bool continues = dac_run_open && dac_run_extended == (extended ? 1 : 0) &&
                     static_cast<uint8_t>(dac_run_first_index + dac_run_count) == entry && dac_run_count < 0xFFFF;
    if (!continues) {
        FlushDacTrace();
        dac_run_open = 1;
        dac_run_extended = extended ? 1 : 0;
        dac_run_first_index = entry;
        dac_run_count = 0;
        dac_run_first_colour = colour;
        dac_run_first_line = line;
        dac_run_time = time;
    }
    ++dac_run_count;
    dac_run_last_colour = colour;
    dac_run_last_line = line;
}

// The run is closed before the filter is checked, so it is dropped if tracing has been switched
// off in the meantime. The record bears the time of the first write, not of the flush.
void VideoCard::FlushDacTrace() {
    if (!dac_run_open) return;
    dac_run_open = 0;
    if (!TraceEnabled() || !trace->Wants(TraceCategory::Video, 11)) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::Video, 11, dac_run_extended ? (1u << 9) : 0);
    if (!r) return;
    r->time = dac_run_time;
    Put(r->payload, 0, dac_run_first_colour);
    Put(r->payload, 4, dac_run_last_colour);
    Put(r->payload, 8, dac_run_first_line);
    Put(r->payload, 10, dac_run_last_line);
    Put(r->payload, 12, dac_run_count);
    r->payload[14] = dac_run_first_index;
    r->payload[15] = TraceCardKind();
}

void VideoCard::TraceRetrace(uint64_t time) {
    // In hundredths of a hertz: a period of 14.268 ms gives 7008, which is 70.08 Hz.
    uint32_t refresh = signal ? static_cast<uint32_t>(100000.0 / FramePeriodMs()) : 0;
    TraceRecord* r =
        static_cast<TraceRecord*>(PushTrace(3, 0, static_cast<uint16_t>(lines_per_frame), 0, 0, frame_count, time,
                                            (crtc_regs[0x11] & 0x10) ? kFlagRetraceIrqEnabled : 0));
    if (!r) return;
    Put(r->payload, 4, refresh);
    Put(r->payload, 14, static_cast<uint16_t>(dots_per_line));
}

// Writes a mode record when the mode differs from the last one recorded, then the polling counts
// of the frame that has ended.
void VideoCard::TraceFrameStart(uint64_t time) {
    if (!TraceEnabled()) return;
    if (trace->Wants(TraceCategory::Video, 8)) {
        ModeDescription d;
        // Clears padding bytes as well; memcmp below would otherwise see differences between equal
        // modes.
        std::memset(&d, 0, sizeof(d));
        double period = FramePeriodMs();
        uint32_t refresh = signal ? static_cast<uint32_t>(100000.0 / period) : 0;
        // Rounded to whole hertz, so a tiny change of rate does not count as a new mode: 7008
        // becomes 70. The record itself keeps the finer value.
        d.refresh_hz = (refresh + 50) / 100;
        d.offset = crtc_regs[0x13] + (is_cirrus ? 256u * ((crtc_regs[0x1B] >> 4) & 1) : 0u);
        d.start = start_address;
        d.width = static_cast<uint16_t>(pending_display_width);
        d.height = static_cast<uint16_t>(pending_display_height);
        d.lines = static_cast<uint16_t>(lines_per_frame);
        bool text = TextMode();
        if (is_cga) {
            d.mode_class = (cga_mode & 2) ? 4 : 0;
            d.misc = cga_mode;
            d.char_width = 8;
        } else {
            d.misc = misc_output;
            if (extended_mode) {
                d.mode_class = 5;
                d.format = pixel_format;
                d.detail = bytes_per_pixel;
            } else if (text) {
                d.mode_class = 0;
            } else if (attr_regs[0x10] & 0x40) {
                d.mode_class = 3;
            } else if (gfx_regs[5] & 0x20) {
                d.mode_class = 2;
            } else {
                d.mode_class = 1;
            }
            if (!text && !extended_mode) d.detail = (gfx_regs[5] >> 6) & 1;
            if (text) {
                d.char_width = static_cast<uint8_t>(((seq_regs[1] & 1) ? 8 : 9) << ((seq_regs[1] >> 3) & 1));
                d.char_height = static_cast<uint8_t>((crtc_regs[9] & 0x1F) + 1);
            } else {
                d.char_width = 8;
            }
        }
        d.index = static_cast<uint8_t>(card_index);
        d.kind = TraceCardKind();
        if (!mode_trace_valid || std::memcmp(&d, &last_mode_trace, sizeof(d)) != 0) {
            // Remembered before the record is requested, so if none is available the mode is not
            // tried again until it changes.
            last_mode_trace = d;
            mode_trace_valid = 1;
            TraceRecord* r = static_cast<TraceRecord*>(PushTrace(8, 0, 0, 0, 0, 0, time));
            if (r) {
                // This kind has its own layout, so the common fields from PushTrace are cleared
                // first.
                std::memset(r->payload, 0, sizeof(r->payload));
                Put(r->payload, 0, refresh);
                Put(r->payload, 4, d.offset);
                Put(r->payload, 8, d.start);
                Put(r->payload, 12, d.width);
                Put(r->payload, 14, d.height);
                Put(r->payload, 16, d.lines);
                const uint8_t bytes[6] = {d.char_width, d.char_height, d.mode_class, d.format, d.misc, d.kind};
                std::memcpy(r->payload + 18, bytes, sizeof(bytes));
            }
        }
    }
    if (status_reads && trace->Wants(TraceCategory::Video, 10)) {
        TraceRecord* r = static_cast<TraceRecord*>(PushTrace(10, 0, 0, 0, 0, 0, time));
        if (r) {
            std::memset(r->payload, 0, sizeof(r->payload));
            Put(r->payload, 0, status_reads);
            Put(r->payload, 4, status_retrace_reads);
            Put(r->payload, 8, status_disabled_reads);
            Put(r->payload, 12, frame_count);
            Put(r->payload, 16, status_first_line);
            Put(r->payload, 18, status_last_line);
        }
    }
    // Reset even when the record is filtered out; CountStatusRead relies on the zero to notice the
    // first read of a frame.
    status_reads = status_retrace_reads = status_disabled_reads = 0;
}

// Recorded when the scroll state changes, so a still picture adds nothing. The line compare is the
// raw register value, without the doubling done in LineCompare.
void VideoCard::TraceFrameEnd(uint64_t time) {
    if (!TraceEnabled() || !trace->Wants(TraceCategory::Video, 9)) return;
    ScrollDescription d;
    std::memset(&d, 0, sizeof(d));
    d.start = start_address;
    d.line_compare = crtc_regs[0x18] + 256u * ((crtc_regs[7] >> 4) & 1) + 512u * ((crtc_regs[9] >> 6) & 1);
    d.offset = crtc_regs[0x13] + (is_cirrus ? 256u * ((crtc_regs[0x1B] >> 4) & 1) : 0u);
    d.pel_pan = attr_regs[0x13] & 0x0F;
    d.byte_pan = (crtc_regs[8] >> 5) & 3;
    if (scroll_trace_valid && std::memcmp(&d, &last_scroll_trace, sizeof(d)) == 0) return;
    last_scroll_trace = d;
    scroll_trace_valid = 1;
    TraceRecord* r = static_cast<TraceRecord*>(PushTrace(9, 0, 0, 0, 0, 0, time));
    if (!r) return;
    std::memset(r->payload, 0, sizeof(r->payload));
    Put(r->payload, 0, d.start);
    Put(r->payload, 4, d.line_compare);
    Put(r->payload, 8, d.offset);
    Put(r->payload, 12, frame_count);
    Put(r->payload, 16, start_write_line);
    r->payload[18] = d.pel_pan;
    r->payload[19] = d.byte_pan;
}

// Status bit 3 marks the vertical retrace and bit 0 the blanked part of the display, so the counts
// show what the program was waiting for.
void VideoCard::CountStatusRead(uint8_t status, uint64_t time) {
    int16_t line;
    uint16_t dot;
    BeamAt(time, &line, &dot);
    if (status_reads == 0) status_first_line = line;
    status_last_line = line;
    ++status_reads;
    if (status & 0x08) ++status_retrace_reads;
    if (status & 0x01) ++status_disabled_reads;
}
