// Text of the floppy controller's records: commands with their parameters,
// command ends, result bytes, register writes, sectors found, media changes,
// terminal count and seek ends.
#include <cstdio>
#include <cstring>

#include "trace/storage_names.h"
#include "trace/trace_format.h"

namespace {

// Formats floppy controller records by kind, with the longer command and result forms handed to
// two helpers. The entry point first prepares the command name and drive text that most lines
// share, then reads the remaining bytes as the kind requires. Command and result bytes both start
// at payload byte 14, and some other bytes are reused between kinds. Status bits are spelled out
// as the short names used for the controller's status registers.
const char* const kInterruptCodes[4] = {"NORMAL", "ABNORMAL", "INVALID", "READY CHANGED"};

// Branches on the command index rather than the command byte, whose upper bits are modifiers and
// vary for the same command. Byte 14 is the command byte's place, so the first parameter is at 15
// and the next at 16.
void FormatCommand(const uint8_t* p, const char* name, const char* drive, char* out, size_t size) {
    const uint8_t index = p[2];
    const uint8_t command = p[7];
    const char* rate = debug_fdc_rate_name(p[11]);
    const char* mode = p[12] ? "PIO" : "DMA";
    // The shift binds tighter than the mask, so this takes bit 2, the head select. A parameter
    // byte of 0x05 gives head 1.
    const unsigned head = p[15] >> 2 & 1u;
    // These indexes share one parameter layout, from cylinder to data length. The modifiers come
    // from the top three bits: 0xE6 prints MT MFM SK, and 0x46 prints MFM alone.
    if (index >= 1 && index <= 6) {
        gui_debug_trace_logger_format_tagged(
            out, size, "FDC", "COMMAND",
            "$%02X %s%s%s%s  Drive:%s HD:%u C:%u H:%u R:%u N:%u EOT:%u GPL:%u DTL:%u  %s %s", command, name,
            (command & 0x80) ? " MT" : "", (command & 0x40) ? " MFM" : " FM", (command & 0x20) ? " SK" : "", drive,
            head, p[16], p[17], p[18], p[19], p[20], p[21], p[22], rate, mode);
    } else if (index == 7) {
        gui_debug_trace_logger_format_tagged(
            out, size, "FDC", "COMMAND", "$%02X %s%s  Drive:%s HD:%u N:%u SC:%u GPL:%u Fill:$%02X  %s %s", command,
            name, (command & 0x40) ? " MFM" : " FM", drive, head, p[16], p[17], p[18], p[19], rate, mode);
    } else if (index == 8 || index == 9 || index == 13) {
        gui_debug_trace_logger_format_tagged(out, size, "FDC", "COMMAND", "$%02X %s  Drive:%s", command, name, drive);
    } else if (index == 10) {
        gui_debug_trace_logger_format_tagged(out, size, "FDC", "COMMAND", "$%02X %s  Drive:%s HD:%u To:%u", command,
                                             name, drive, head, p[16]);
    } else if (index == 11) {
        // In a relative seek bit 0x40 is the direction, not the MFM modifier it stands for in the
        // transfer commands.
        gui_debug_trace_logger_format_tagged(out, size, "FDC", "COMMAND", "$%02X %s  Drive:%s %s %u steps", command,
                                             name, drive, (command & 0x40) ? "IN" : "OUT", p[16]);
    } else if (index == 14) {
        // Raw register fields, not times. Bytes DF and 02 print SRT:13 HUT:15 HLT:1 DMA. The
        // transfer mode is taken from bit 0 of the command's own second parameter, as that is
        // where the command sets it, instead of the mode byte used above.
        gui_debug_trace_logger_format_tagged(out, size, "FDC", "COMMAND", "$%02X %s  SRT:%u HUT:%u HLT:%u %s", command,
                                             name, p[15] >> 4, p[15] & 15u, p[16] >> 1, (p[16] & 1) ? "PIO" : "DMA");
    } else {
        gui_debug_trace_logger_format_tagged(out, size, "FDC", "COMMAND", "$%02X %s", command, name);
    }
}

void FormatResult(const uint8_t* p, const char* name, char* out, size_t size) {
    // Ten is the most this line shows, whatever count the record gives.
    const int count = p[10] > 10 ? 10 : p[10];
    const uint8_t* results = p + 14;
    // Index 12 needs two result bytes, ST0 and the present cylinder. With fewer, the second would
    // not be a result, so the record falls through to the plain byte dump. The top two bits of ST0
    // can be no more than 3, so they index the interrupt codes without a clamp.
    if (p[2] == 12 && count >= 2) {
        gui_debug_trace_logger_format_tagged(out, size, "FDC", "RESULT", "%s  ST0:$%02X %s Drive:%u PCN:%u", name,
                                             results[0], kInterruptCodes[results[0] >> 6], results[0] & 3u, results[1]);
    } else if (p[2] == 13) {
        const uint8_t st3 = results[0];
        gui_debug_trace_logger_format_tagged(out, size, "FDC", "RESULT", "%s  ST3:$%02X%s%s%s%s", name, st3,
                                             (st3 & 0x40) ? " WP" : "", (st3 & 0x10) ? " TRACK0" : "",
                                             (st3 & 0x04) ? " HEAD1" : "", (st3 & 0x20) ? " READY" : "");
    } else {
        char bytes[48];
        gui_debug_trace_logger_hex_bytes(results, count, bytes, sizeof(bytes));
        gui_debug_trace_logger_format_tagged(out, size, "FDC", "RESULT", "%s ->%s", name, bytes);
    }
}

}  // namespace

// Payload: data size (16 bits), command index, H, R, N, CRC flag or ST0,
// first command byte or DOR or value, drive (signed), cylinder, result count,
// rate, non-DMA, register or sector flags, then result or command bytes from
// byte 14 (command bytes 1-8 in bytes 15-22).
void gui_debug_trace_logger_format_fdc(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const char* name = debug_fdc_command_name(p[2]);
    char drive[8];
    // The drive is stored as a signed byte, so 0xFF is -1 and prints as "-". The cast is needed
    // because the payload is unsigned.
    if (int8_t(p[8]) < 0)
        std::snprintf(drive, sizeof(drive), "-");
    else
        std::snprintf(drive, sizeof(drive), "%d", int(int8_t(p[8])));
    switch (r.kind) {
        case 0: FormatCommand(p, name, drive, out, size); return;
        // The seven bytes from 14 are the standard result phase: ST0 to ST2, then cylinder, head,
        // sector and size code. Bits that are clear add nothing, so ST0 = 0x40 with ST1 = 0x04
        // reads "ABNORMAL ND". The longest possible text, with all flags set, fits well inside 96
        // bytes.
        case 1: {
            const uint8_t st0 = p[14], st1 = p[15], st2 = p[16];
            char status[96];
            std::snprintf(status, sizeof(status), "%s%s%s%s%s%s%s%s%s%s%s%s%s", kInterruptCodes[st0 >> 6],
                          (st0 & 0x20) ? " SE" : "", (st0 & 0x10) ? " EC" : "", (st1 & 0x80) ? " EN" : "",
                          (st1 & 0x20) ? " DE" : "", (st1 & 0x10) ? " OR" : "", (st1 & 0x04) ? " ND" : "",
                          (st1 & 0x02) ? " NW" : "", (st1 & 0x01) ? " MA" : "", (st2 & 0x40) ? " CM" : "",
                          (st2 & 0x20) ? " DD" : "", (st2 & 0x10) ? " WC" : "", (st2 & 0x01) ? " MD" : "");
            gui_debug_trace_logger_format_tagged(out, size, "FDC", "END",
                                                 "%s  ST0:$%02X ST1:$%02X ST2:$%02X %s  Drive:%s C:%u H:%u R:%u N:%u",
                                                 name, st0, st1, st2, status, drive, p[17], p[18], p[19], p[20]);
            return;
        }
        // The reset bit of this register is active low, so RESET is printed when bit 2 is clear.
        // 0x1C reads as drive 0 selected, DMA/IRQ on and motor mask 1.
        case 2:
            gui_debug_trace_logger_format_tagged(out, size, "FDC", "DOR", "$%02X  Select:%u%s%s  Motors:%X", p[7],
                                                 p[7] & 3u, (p[7] & 4) ? "" : "  RESET", (p[7] & 8) ? "  DMA/IRQ" : "",
                                                 unsigned(p[7] >> 4));
            return;
        case 4: FormatResult(p, name, out, size); return;
        // Byte 13 is the register's port offset: 7 is the CCR, and other values are shown as the
        // DSR.
        case 5:
            gui_debug_trace_logger_format_tagged(out, size, "FDC", "RATE", "%s <- $%02X  %s",
                                                 p[13] == 7 ? "CCR" : "DSR", p[7], debug_fdc_rate_name(p[11]));
            return;
        // The size is a little-endian word, so 00 02 is 512 bytes. Byte 6 is a CRC error mark here
        // but ST0 in the seek line.
        case 6:
            gui_debug_trace_logger_format_tagged(
                out, size, "FDC", "SECTOR", "%s  Drive:%s  Found C:%u H:%u R:%u N:%u  %u bytes%s%s%s", name, drive,
                p[9], p[3], p[4], p[5], unsigned(p[0] | p[1] << 8), (p[13] & 1) ? "  DELETED" : "",
                (p[13] & 2) ? "  FM" : "", p[6] ? "  CRC ERROR" : "");
            return;
        // A nonzero byte 13 is checked first, because byte 7 tells insertion from removal only
        // when the change line was set.
        case 7:
            gui_debug_trace_logger_format_tagged(out, size, "FDC", "MEDIA", "Drive:%s  %s", drive,
                                                 p[13]  ? "Change line cleared"
                                                 : p[7] ? "DISK IN, change line set"
                                                        : "DISK OUT, change line set");
            return;
        case 8:
            gui_debug_trace_logger_format_tagged(out, size, "FDC", "TC", "%s  Drive:%s  Terminal count at R:%u", name,
                                                 drive, p[4]);
            return;
        case 9:
            gui_debug_trace_logger_format_tagged(out, size, "FDC", "SEEK END", "Drive:%s ST0:$%02X%s%s PCN:%u", drive,
                                                 p[6], (p[6] & 0x20) ? " SE" : "", (p[6] & 0x10) ? " EC" : "", p[9]);
            return;
        // Kind 3 and anything unlisted end here. The select bits and the drive are both printed
        // since they need not agree: the drive may be "-" while the bits still hold a number.
        default:
            gui_debug_trace_logger_format_tagged(out, size, "FDC", "DRIVE SEL",
                                                 "DOR:$%02X  Select:%u Drive:%s  Motors:%X  Cylinder:%u", p[7],
                                                 p[7] & 3u, drive, unsigned(p[7] >> 4), p[9]);
            return;
    }
}
