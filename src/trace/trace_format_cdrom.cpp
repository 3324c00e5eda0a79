// Text of the CD-ROM drive's and the CD audio player's records.
#include <cstdio>
#include <cstring>

#include "trace/storage_names.h"
#include "trace/trace_format.h"

namespace {

// Turns one binary record of the CD-ROM drive or the CD audio player into a line of text in the
// caller's buffer. The formatter first reads the shared fields from fixed payload offsets, then
// picks a layout by record kind, so one byte can mean different things in different kinds. Packet
// bytes also pass through a helper that decodes their operands into a suffix for the same line.
// Payload numbers are little-endian while packet operands are big-endian, hence the two sets of
// readers. No state is kept between calls.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Big16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Big24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | Big24(p + 1); }

const char* const kMediaEvents[] = {"DISC IN", "DISC OUT", "TRAY OPEN", "TRAY CLOSED", "READY", "MOTOR STOP"};
const char* const kStopReasons[] = {"Command", "Disc inserted", "Disc ejected"};

// Adds the two-second offset of 150 frames, then splits at 75 frames a second: LBA 16 becomes 166,
// printed as 00:02:16. The sum is unsigned and wraps, so an address of -1 gives 149, or 00:01:74.
void Msf(uint32_t lba, char* out /* 16 bytes */) {
    const uint32_t x = lba + 150;
    std::snprintf(out, 16, "%02u:%02u:%02u", x / 4500, (x / 75) % 60, x % 75);
}

}  // namespace

// Decodes the operands of the packet whose operation code is in b[0], reading no further than
// b[9]. Each text starts with two spaces, so the caller can append it straight after the hex
// bytes. An operation code without a case leaves the empty string set first.
void gui_debug_trace_logger_atapi_parameters(const uint8_t* b, char* out /* 96 bytes */) {
    out[0] = '\0';
    const char* mode = (b[1] & 2) ? "MSF" : "LBA";
    switch (b[0]) {
        case 0x03:
        case 0x12: std::snprintf(out, 96, "  Length:%u", b[4]); break;
        case 0x15: std::snprintf(out, 96, "  PF:%u Length:%u", b[1] >> 4 & 1u, b[4]); break;
        // The ten-byte form of a command holds a 16-bit length in bytes 7 and 8, where the
        // six-byte form above has one byte at 4.
        case 0x55: std::snprintf(out, 96, "  PF:%u Length:%u", b[1] >> 4 & 1u, Big16(b + 7)); break;
        case 0x1A: std::snprintf(out, 96, "  Page:$%02X Control:%u Length:%u", b[2] & 0x3Fu, b[2] >> 6, b[4]); break;
        case 0x5A:
            std::snprintf(out, 96, "  Page:$%02X Control:%u Length:%u", b[2] & 0x3Fu, b[2] >> 6, Big16(b + 7));
            break;
        case 0x1B:
            // Bit 1 moves the disc and bit 0 gives the direction; without bit 1, bit 0 runs the
            // motor. Values 0 to 3 therefore print STOP, START, EJECT and LOAD.
            if (b[4] & 2)
                std::snprintf(out, 96, "  %s", (b[4] & 1) ? "LOAD" : "EJECT");
            else
                std::snprintf(out, 96, "  %s", (b[4] & 1) ? "START" : "STOP");
            break;
        case 0x1E: std::snprintf(out, 96, "  %s", (b[4] & 1) ? "PREVENT" : "ALLOW"); break;
        case 0x28:
        case 0x45: std::snprintf(out, 96, "  LBA:%u Count:%u", Big32(b + 2), Big16(b + 7)); break;
        case 0x2B: std::snprintf(out, 96, "  LBA:%u", Big32(b + 2)); break;
        case 0x42: std::snprintf(out, 96, "  %s SubQ:%u Format:%u Track:%u", mode, b[2] >> 6 & 1u, b[3], b[6]); break;
        case 0x43: {
            // The low four bits of byte 2 win when they are not zero; otherwise the top two bits
            // of byte 9 give the format. With byte 2 at $00 and byte 9 at $40 the format is 1.
            const unsigned format = (b[2] & 0x0F) ? (b[2] & 0x0Fu) : unsigned(b[9] >> 6);
            std::snprintf(out, 96, "  Format:%u %s Track:%u Length:%u", format, mode, b[6], Big16(b + 7));
            break;
        }
        case 0x47: std::snprintf(out, 96, "  %02u:%02u:%02u-%02u:%02u:%02u", b[3], b[4], b[5], b[6], b[7], b[8]); break;
        case 0x4B: std::snprintf(out, 96, "  %s", (b[8] & 1) ? "RESUME" : "PAUSE"); break;
        case 0xA5:
        // Here the count takes four bytes, 6 to 9, not the two bytes at 7 used for $28 and $45.
        case 0xA8: std::snprintf(out, 96, "  LBA:%u Count:%u", Big32(b + 2), Big32(b + 6)); break;
        case 0xB9:
            std::snprintf(out, 96, "  %02u:%02u:%02u-%02u:%02u:%02u  Fields:$%02X", b[3], b[4], b[5], b[6], b[7], b[8],
                          b[9]);
            break;
        case 0xBB: std::snprintf(out, 96, "  Read:%u KB/s", Big16(b + 2)); break;
        case 0xBE:
            // The sector count is 24 bits wide, in bytes 6 to 8, and the type sits in bits 2 to 4
            // of byte 1: $08 there prints Type:2.
            std::snprintf(out, 96, "  LBA:%u Count:%u  Type:%u  Fields:$%02X", Big32(b + 2), Big24(b + 6),
                          b[1] >> 2 & 7u, b[9]);
            break;
        default: break;
    }
}

// Drive records: LBA, end LBA, bytes (32 bits each), byte count limit (16),
// command or operation code, the 12 packet bytes (error, packet flag,
// completion flag and sent-sense flag overlay bytes 3-6), status or media
// event, position, features, sense key, ASC, ASCQ. Audio player records:
// LBA, end, seek milliseconds, then track at 15, stop reason at 16, state
// at 27 and the repeat bit at 28.
void gui_debug_trace_logger_format_cdrom(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    // These are read before the kind is known. In a CDDA PLAY record the third word is the seek
    // time, not a byte count.
    const uint32_t lba = Get32(p), end = Get32(p + 4), bytes = Get32(p + 8);
    const unsigned limit = unsigned(p[12] | p[13] << 8);
    const uint8_t command = p[14];
    // The packet covers p[15] to p[26], so the flags tested below at p[18] to p[21] share their
    // place with packet bytes 3 to 6. The record kind decides which reading holds.
    const uint8_t* packet = p + 15;
    const uint8_t status = p[27];
    const int position = p[28];
    char lba_msf[16], end_msf[16];
    Msf(lba, lba_msf);
    Msf(end, end_msf);
    switch (r.kind) {
        case 0:
        case 12:
            // A finished poll shows status and sense instead of packet bytes. The kind must be
            // tested too, because in kind 0 p[20] is packet byte 5 and may hold any value.
            if (r.kind == 12 && p[20]) {
                gui_debug_trace_logger_format_tagged(
                    out, size, "CDROM", "POLL", "%d  $%02X %-16s Status:%02X  Sense:%X/%02X/%02X", position, command,
                    debug_atapi_command_name(command), status, p[30], p[31], p[32]);
            } else {
                char parameters[96];
                gui_debug_trace_logger_atapi_parameters(packet, parameters);
                gui_debug_trace_logger_format_tagged(
                    out, size, "CDROM", r.kind == 0 ? "PACKET" : "POLL",
                    "%d  $%02X %-16s %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X%s", position, command,
                    debug_atapi_command_name(command), packet[1], packet[2], packet[3], packet[4], packet[5], packet[6],
                    packet[7], packet[8], packet[9], packet[10], packet[11], parameters);
            }
            return;
        case 1:
            // $A0 is the ATA command that announces a packet, so it alone prints the byte limit.
            // Bits 0 and 1 of the features byte add their notes independently, and both can
            // appear.
            if (command == 0xA0)
                gui_debug_trace_logger_format_tagged(out, size, "CDROM", "COMMAND", "%d  $A0 %s  Byte limit:%u%s%s",
                                                     position, debug_atapi_ata_command_name(0xA0), limit,
                                                     (p[29] & 1) ? "  DMA, ABORTED" : "",
                                                     (p[29] & 2) ? "  OVERLAP, ABORTED" : "");
            else
                gui_debug_trace_logger_format_tagged(out, size, "CDROM", "COMMAND", "%d  $%02X %s", position, command,
                                                     debug_atapi_ata_command_name(command));
            return;
        case 2:
            // This flag tells which command set the code belongs to. It selects the name table and
            // whether the line ends with sense data or the error byte.
            if (p[19])
                gui_debug_trace_logger_format_tagged(
                    out, size, "CDROM", "COMPLETE", "%d  $%02X %-16s Status:%02X  %s:%X/%02X/%02X", position, command,
                    debug_atapi_command_name(command), status, p[21] ? "Sent sense" : "Sense", p[30], p[31], p[32]);
            else
                gui_debug_trace_logger_format_tagged(out, size, "CDROM", "COMPLETE",
                                                     "%d  $%02X %-16s Status:%02X  Error:%02X", position, command,
                                                     debug_atapi_ata_command_name(command), status, p[18]);
            return;
        case 3:
            // The end address is exclusive: LBA 100 with end 104 is 4 sectors. The subtraction is
            // unsigned, so it relies on end not being below lba.
            gui_debug_trace_logger_format_tagged(out, size, "CDROM", "DATA", "%d  LBA:%u Sectors:%u  MSF %s  Bytes:%u",
                                                 position, lba, end - lba, lba_msf, bytes);
            return;
        case 4:
            // In this kind the status byte is an event number. Values above 5 use the last entry,
            // which keeps the lookup inside the table.
            gui_debug_trace_logger_format_tagged(out, size, "CDROM", "MEDIA", "%d  %s", position,
                                                 kMediaEvents[status > 5 ? 5 : status]);
            return;
        case 5:
            // Audio records reuse drive fields: bytes is the seek time in milliseconds, and p[28]
            // is the repeat bit rather than a drive position.
            gui_debug_trace_logger_format_tagged(out, size, "CDROM", "CDDA PLAY",
                                                 "Track %u  LBA:%u-%u  MSF %s-%s  Seek:%u ms%s", p[15], lba, end,
                                                 lba_msf, end_msf, bytes, (p[28] & 1) ? "  REPEAT" : "");
            return;
        case 6:
        case 7:
        case 9:
            gui_debug_trace_logger_format_tagged(out, size, "CDROM",
                                                 r.kind == 6   ? "CDDA PAUSE"
                                                 : r.kind == 7 ? "CDDA RESUME"
                                                               : "CDDA END",
                                                 "Track %u  LBA:%u  MSF %s", p[15], lba, lba_msf);
            return;
        case 8:
            gui_debug_trace_logger_format_tagged(out, size, "CDROM", "CDDA STOP", "Track %u  LBA:%u  MSF %s  %s", p[15],
                                                 lba, lba_msf, kStopReasons[p[16] > 2 ? 2 : p[16]]);
            return;
        case 11:
            gui_debug_trace_logger_format_tagged(out, size, "CDROM", "CDDA PLAY", "REJECTED  LBA:%u-%u  Empty range",
                                                 lba, end);
            return;
        case 13:
            gui_debug_trace_logger_format_tagged(out, size, "CDROM", "RESET", "%d  Device reset", position);
            return;
        // Kind 10 ends up here, and so does any kind number without a case above.
        default:
            gui_debug_trace_logger_format_tagged(out, size, "CDROM", "CDDA LOOP", "Back to LBA:%u  MSF %s  End:%u", lba,
                                                 lba_msf, end);
            return;
    }
}
