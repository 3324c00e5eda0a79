// Text of the Sound Blaster DSP's and mixer chips' records.
#include <cstdio>
#include <cstring>

#include "trace/trace_format.h"

namespace {

// Renders sound records as single tagged lines, with one entry point for the DSP and another for
// the mixer. Each reads fixed payload offsets, looks up names by command byte or register number,
// and chooses the wording by record kind. Several payload bytes and flag bits are reused, so their
// meaning holds only within one kind. Codes outside a table are clamped or given a placeholder
// name, so an odd value still yields a line.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The order is the format number in the record; values above 5 are clamped to SILENCE, the last
// entry.
const char* const kFormats[] = {"PCM8", "PCM16", "ADPCM2", "ADPCM3", "ADPCM4", "SILENCE"};
const char* const kRejects[] = {"In reset", "In high-speed mode", "Not on this DSP version"};

// Register 0 is the reset on both chips, so it is settled before the chip is looked at. Chip 1
// returns from its own switch in each case; other chip numbers use the larger map below. The same
// number can differ between them: 0x0E is OUTPUT on chip 1 and "?" on the other.
const char* MixerRegisterName(uint8_t chip, uint8_t reg) {
    if (reg == 0) return "RESET";
    if (chip == 1) {
        switch (reg) {
            case 0x04: return "VOICE";
            case 0x0A: return "MIC";
            case 0x0C: return "INPUT";
            case 0x0E: return "OUTPUT";
            case 0x22: return "MASTER";
            case 0x26: return "FM";
            case 0x28: return "CD";
            case 0x2E: return "LINE";
            default: return "?";
        }
    }
    static const char* const kHigh[] = {"MASTER L",     "MASTER R",     "VOICE L",       "VOICE R",       "FM L",
                                        "FM R",         "CD L",         "CD R",          "LINE L",        "LINE R",
                                        "MIC",          "PC SPEAKER",   "OUTPUT MIX",    "INPUT MIX L",   "INPUT MIX R",
                                        "INPUT GAIN L", "INPUT GAIN R", "OUTPUT GAIN L", "OUTPUT GAIN R", "AGC",
                                        "TREBLE L",     "TREBLE R",     "BASS L",        "BASS R"};
    // The table has 24 entries, one for each register from 0x30 to 0x47, so the range test and the
    // table must change together. Register 0x3B gives index 11, PC SPEAKER.
    if (reg >= 0x30 && reg <= 0x47) return kHigh[reg - 0x30];
    // Numbers outside the table's range: the older register addresses below it, and the interrupt
    // and DMA setup registers above it.
    switch (reg) {
        case 0x04: return "VOICE";
        case 0x0A: return "MIC";
        case 0x22: return "MASTER";
        case 0x26: return "FM";
        case 0x28: return "CD";
        case 0x2E: return "LINE";
        case 0x80: return "IRQ SELECT";
        case 0x81: return "DMA SELECT";
        case 0x82: return "IRQ STATUS";
        default: return "?";
    }
}

}  // namespace

// The two 16-command ranges are tested first because their low four bits are options of one
// command, not separate commands; 0xB0 and 0xB6 both read "16-BIT DMA". The result is a string
// literal, so callers may keep the pointer and must not free it.
const char* gui_debug_trace_logger_dsp_command_name(uint8_t c) {
    if (c >= 0xB0 && c <= 0xBF) return "16-BIT DMA";
    if (c >= 0xC0 && c <= 0xCF) return "8-BIT DMA";
    switch (c) {
        case 0x10: return "DIRECT DAC";
        case 0x14: return "DMA DAC 8-BIT";
        case 0x16: return "DMA DAC 2-BIT ADPCM";
        case 0x17: return "DMA DAC 2-BIT ADPCM REF";
        case 0x1C: return "AUTO DMA DAC 8-BIT";
        case 0x1F: return "AUTO DMA DAC 2-BIT ADPCM REF";
        case 0x20: return "DIRECT ADC";
        case 0x24: return "DMA ADC 8-BIT";
        case 0x2C: return "AUTO DMA ADC 8-BIT";
        // These six codes share one name; 0x32 and 0x33 are not among them and come out as
        // UNKNOWN.
        case 0x30:
        case 0x31:
        case 0x34:
        case 0x35:
        case 0x36:
        case 0x37: return "MIDI READ";
        case 0x38: return "MIDI WRITE";
        case 0x40: return "TIME CONSTANT";
        case 0x41: return "OUTPUT RATE";
        case 0x42: return "INPUT RATE";
        case 0x48: return "BLOCK SIZE";
        case 0x74: return "DMA DAC 4-BIT ADPCM";
        case 0x75: return "DMA DAC 4-BIT ADPCM REF";
        case 0x76: return "DMA DAC 3-BIT ADPCM";
        case 0x77: return "DMA DAC 3-BIT ADPCM REF";
        case 0x7D: return "AUTO DMA DAC 4-BIT ADPCM REF";
        case 0x7F: return "AUTO DMA DAC 3-BIT ADPCM REF";
        case 0x80: return "SILENCE";
        case 0x90: return "AUTO HIGH-SPEED DAC";
        case 0x91: return "HIGH-SPEED DAC";
        case 0x98: return "AUTO HIGH-SPEED ADC";
        case 0x99: return "HIGH-SPEED ADC";
        case 0xA0: return "MONO INPUT";
        case 0xA8: return "STEREO INPUT";
        case 0xD0: return "PAUSE 8-BIT";
        case 0xD1: return "SPEAKER ON";
        case 0xD3: return "SPEAKER OFF";
        case 0xD4: return "CONTINUE 8-BIT";
        case 0xD5: return "PAUSE 16-BIT";
        case 0xD6: return "CONTINUE 16-BIT";
        case 0xD8: return "SPEAKER STATUS";
        case 0xD9: return "EXIT AUTO 16-BIT";
        case 0xDA: return "EXIT AUTO 8-BIT";
        case 0xE0: return "IDENTIFY";
        case 0xE1: return "VERSION";
        case 0xE2: return "DMA IDENTIFY";
        case 0xE3: return "COPYRIGHT";
        case 0xE4: return "WRITE TEST";
        case 0xE8: return "READ TEST";
        case 0xF2: return "IRQ 8-BIT";
        case 0xF3: return "IRQ 16-BIT";
        case 0xFB: return "STATUS";
        case 0xFC: return "AUX STATUS";
        case 0xFD: return "LAST COMMAND";
        // A real string rather than null, so callers can hand the result straight to %s.
        default: return "UNKNOWN";
    }
}

// Payload: length, rate, left, underruns (32 bits each), then one byte each
// for value, three parameters, parameter count, format, status, 8-bit DMA,
// 16-bit DMA, IRQ, reason, version major and minor, queued, rate command.
void gui_debug_trace_logger_format_pcm(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint32_t length = Get32(p), rate = Get32(p + 4), left = Get32(p + 8), underruns = Get32(p + 12);
    // What this byte holds depends on the kind: the command for kinds 0, 1, 6 and 9, the sample
    // width for 2 and 3, the reset phase for 4, and the byte read for 5. The command name below is
    // looked up for all kinds but printed just for the first group.
    const uint8_t value = p[16];
    const uint8_t format = p[21];
    const uint8_t status = p[22];
    const char* format_name = kFormats[format > 5 ? 5 : format];
    const char* name = gui_debug_trace_logger_dsp_command_name(value);
    switch (r.kind) {
        case 0:
        case 9: {
            char parameters[16] = "";
            // The payload has room for three parameters at bytes 17 to 19; a larger count would
            // run into the count byte itself and the format after it.
            const int count = p[20] > 3 ? 3 : p[20];
            // Each piece is exactly four characters, so piece i starts at 4 * i and overwrites the
            // terminator of the one before. Three pieces and a final zero take 13 of the 16 bytes.
            // Command 0x14 with FF and 07 prints "$14 $FF $07  DMA DAC 8-BIT".
            for (int i = 0; i < count; ++i)
                std::snprintf(parameters + 4 * i, sizeof(parameters) - size_t(4 * i), " $%02X", p[17 + i]);
            gui_debug_trace_logger_format_tagged(out, size, "DSP", r.kind == 0 ? "COMMAND" : "DIRECT", "$%02X%s  %s",
                                                 value, parameters, name);
            return;
        }
        // Here the status byte is a set of transfer flags: 1 auto-init, 2 input, 4 high speed, 8
        // stereo, 16 signed. A value of 0x19 reads as an automatic, stereo, signed output. Byte 30
        // is the command that set the rate, shown beside it in hexadecimal. Flag 0x400 marks a
        // transfer that waits for the current block to end.
        case 1:
            gui_debug_trace_logger_format_tagged(
                out, size, "DSP", "TRANSFER", "%s %s  %s%s%s%s%u Hz ($%02X)  Length:%u  DMA %u%s  $%02X %s",
                format_name, (status & 2) ? "IN " : "OUT", (status & 1) ? "AUTO " : "SINGLE ",
                (status & 4) ? "HIGH SPEED " : "", (status & 8) ? "STEREO " : "", (status & 16) ? "SIGNED " : "", rate,
                p[30], length, p[23], (r.flags & 0x400) ? "  NEXT BLOCK, after the current one" : "", value, name);
            return;
        // The status is printed raw here and in the acknowledge line, not decoded as transfer
        // flags. Flag 0x200 tells that the previous interrupt had not been acknowledged when this
        // one came.
        case 2:
            gui_debug_trace_logger_format_tagged(
                out, size, "DSP", "IRQ", "%u-bit block end  IRQ %u  Status:$%02X%s  Underruns:%u", unsigned(value),
                p[25], status, (r.flags & 0x200) ? "  PREVIOUS NOT ACKED" : "", underruns);
            return;
        case 3:
            gui_debug_trace_logger_format_tagged(out, size, "DSP", "ACK", "%u-bit  Status:$%02X", unsigned(value),
                                                 status);
            return;
        // After a reset is released the DSP answers with 0AAh, which programs wait for to detect
        // the card. Phase 2 separates a reset that ends high-speed or MIDI UART mode from an
        // ordinary one; other nonzero values read as plain "Held".
        case 4:
            gui_debug_trace_logger_format_tagged(out, size, "DSP", "RESET", "%s",
                                                 value == 0   ? "Released, 0AAh follows"
                                                 : value == 2 ? "Held, leaves high-speed or MIDI UART mode"
                                                              : "Held");
            return;
        // The read data port lies at offset 0Ah from the card's base address, and the base is left
        // as xx. With flag 0x100 the queue had nothing in it and the last byte was returned again.
        case 5:
            gui_debug_trace_logger_format_tagged(out, size, "DSP", "READ", "$xxA -> $%02X%s  Queued:%u", value,
                                                 (r.flags & 0x100) ? "  EMPTY, last byte again" : "", p[29]);
            return;
        // Byte 26 is an index into the reject reasons here, clamped to 2, while the END line below
        // treats it as a yes or no.
        case 6:
            gui_debug_trace_logger_format_tagged(out, size, "DSP", "REJECT", "$%02X %s  %s", value, name,
                                                 kRejects[p[26] > 2 ? 2 : p[26]]);
            return;
        case 7:
            gui_debug_trace_logger_format_tagged(out, size, "DSP", "END", "%s  %s  Length:%u Left:%u  Underruns:%u",
                                                 format_name, p[26] ? "Stopped by a command or reset" : "Block done",
                                                 length, left, underruns);
            return;
        // Takes any remaining kind. The minor version is padded to two digits, so 4 and 5 print as
        // 4.05. The DMA pair is the 8-bit channel, then the 16-bit one.
        default:
            gui_debug_trace_logger_format_tagged(out, size, "DSP", "CONFIG", "DSP %u.%02u  IRQ %u  DMA %u/%u%s", p[27],
                                                 p[28], p[25], p[23], p[24], value >= 0x80 ? "  from the mixer" : "");
            return;
    }
}

// Payload: register, stored, written, chip (one byte each).
void gui_debug_trace_logger_format_mixer(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    // An unknown chip number leaves the chip name blank, while its registers are still named from
    // the larger map.
    const char* chip = p[3] == 1 ? "CT1345" : p[3] == 2 ? "CT1745" : "";
    const char* name = MixerRegisterName(p[3], p[0]);
    // A read shows the stored byte; the write line below shows the written one.
    if (r.kind == 2) {
        gui_debug_trace_logger_format_tagged(out, size, "MIXER", "READ", "%s $%02X %-12s -> $%02X", chip, p[0], name,
                                             p[1]);
        return;
    }
    char kept[24] = "";
    // With flag 0x2 the stored byte is added after the written one: a write of $FF stored as $EE
    // ends in "<- $FF  Kept:$EE".
    if (r.flags & 0x2) std::snprintf(kept, sizeof(kept), "  Kept:$%02X", p[1]);
    // Names are padded to 12 characters so that the arrows line up in a list of records.
    gui_debug_trace_logger_format_tagged(out, size, "MIXER", r.kind == 0 ? "VOLUME" : "CONTROL",
                                         "%s $%02X %-12s <- $%02X%s", chip, p[0], name, p[2], kept);
}
