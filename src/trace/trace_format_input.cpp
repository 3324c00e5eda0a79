// Text of the mouse and joystick records: button changes, PS/2 mouse
// commands and packets, game-port fires and the serial mouse's RTS line.
#include <cstdio>
#include <cstring>

#include "trace/trace_format.h"

namespace {

// Turns mouse and joystick records into one line of text each. The entry function switches on the
// record's kind, hands mouse commands and packets to two helpers and formats the other kinds
// itself. They all read one payload layout at fixed offsets, with 16-bit values stored low byte
// first, but the eight bytes at offset 16 change meaning with the kind: command and replies,
// packet, axis times or line state. The flag bits are likewise read per kind.
int16_t GetS16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The index is the bit number in the button mask, so the order must match the masks stored in the
// records.
const char* const kMouseButtons[] = {"LEFT", "RIGHT", "MIDDLE"};
const char* const kJoystickButtons[] = {"B1", "B2", "B3", "B4", "UP", "DOWN", "LEFT", "RIGHT"};

void FormatMouseCommand(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    // The payload has room for eight bytes, so a larger count is cut. The count includes the
    // command byte at offset 16, which leaves n - 1 replies from offset 17: a count of 4 shows
    // three replies, and a count of 0 or 1 shows none.
    const int n = p[13] > 8 ? 8 : p[13];
    char replies[40];
    gui_debug_trace_logger_hex_bytes(p + 17, n > 1 ? n - 1 : 0, replies, sizeof(replies));
    const char* rejected = (r.flags & 0x200) ? "  REJECTED" : "";
    // Wrap mode is tested first because there the byte is mere data to be echoed and has no
    // command name. With 100h set the byte is a parameter, so the name comes from the pending
    // command in p[14] and not from the byte itself.
    if (r.flags & 0x400)
        gui_debug_trace_logger_format_tagged(out, size, "INPUT", "MOUSE CMD", "PS/2 <- $%02X  WRAP echo:%s", p[16],
                                             replies);
    else if (r.flags & 0x100)
        gui_debug_trace_logger_format_tagged(out, size, "INPUT", "MOUSE CMD", "PS/2 <- $%02X  %s parameter%s  Reply:%s",
                                             p[16], gui_debug_trace_logger_mouse_command_name(p[14]), rejected,
                                             replies);
    else
        gui_debug_trace_logger_format_tagged(out, size, "INPUT", "MOUSE CMD", "PS/2 <- $%02X  %s%s  Reply:%s", p[16],
                                             gui_debug_trace_logger_mouse_command_name(p[16]), rejected, replies);
}

void FormatMousePacket(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const int n = p[13] > 8 ? 8 : p[13];
    const bool serial = p[12] == 3;
    char bytes[40];
    gui_debug_trace_logger_hex_bytes(p + 16, n, bytes, sizeof(bytes));
    const uint8_t b0 = p[16], b1 = p[17], b2 = p[18];
    char decoded[64] = "";
    // An identification is a character and not movement, so it has to be caught before the packet
    // decoding below.
    if (r.flags & 0x800) {
        std::snprintf(decoded, sizeof(decoded), "  IDENT '%c'", b0);
    } else if (n >= 3 && serial) {
        // The serial packet splits each 8-bit movement: the top two bits sit in the first byte,
        // the low six in a byte of their own. The cast to int8_t restores the sign: first byte 43h
        // and second 3Eh give FEh, which is -2.
        const int dx = int8_t(uint8_t((b0 & 3) << 6 | (b1 & 0x3F)));
        const int dy = int8_t(uint8_t((b0 & 0x0C) << 4 | (b2 & 0x3F)));
        std::snprintf(decoded, sizeof(decoded), "  %s%s dx:%d dy:%d", (b0 & 0x20) ? "L" : "-", (b0 & 0x10) ? "R" : "-",
                      dx, dy);
    } else if (n >= 3) {
        // PS/2 movement has nine bits, with the signs in bits 4 and 5 of the first byte. FEh is
        // 254 with the sign bit clear and 254 - 256 = -2 with it set, so a plain cast to int8_t
        // would be wrong. A fourth byte, if there is one, shows only among the hex bytes.
        const int dx = (b0 & 0x10) ? int(b1) - 256 : int(b1);
        const int dy = (b0 & 0x20) ? int(b2) - 256 : int(b2);
        std::snprintf(decoded, sizeof(decoded), "  %s%s%s dx:%d dy:%d%s%s", (b0 & 1) ? "L" : "-", (b0 & 4) ? "M" : "-",
                      (b0 & 2) ? "R" : "-", dx, dy, (b0 & 0x40) ? "  X OVERFLOW" : "",
                      (b0 & 0x80) ? "  Y OVERFLOW" : "");
    }
    gui_debug_trace_logger_format_tagged(out, size, "INPUT", "MOUSE PKT", "%s ->%s%s", serial ? "SERIAL" : "PS/2",
                                         bytes, decoded);
}

}  // namespace

// Returns a printable name for any value, so callers can pass it straight to a format; unlisted
// bytes give UNKNOWN.
const char* gui_debug_trace_logger_mouse_command_name(uint8_t value) {
    switch (value) {
        case 0xE6: return "SCALING 1:1";
        case 0xE7: return "SCALING 2:1";
        case 0xE8: return "SET RESOLUTION";
        case 0xE9: return "STATUS REQUEST";
        case 0xEA: return "SET STREAM MODE";
        case 0xEB: return "READ DATA";
        case 0xEC: return "RESET WRAP MODE";
        case 0xEE: return "SET WRAP MODE";
        case 0xF0: return "SET REMOTE MODE";
        case 0xF2: return "GET DEVICE ID";
        case 0xF3: return "SET SAMPLE RATE";
        case 0xF4: return "ENABLE REPORTING";
        case 0xF5: return "DISABLE REPORTING";
        case 0xF6: return "SET DEFAULTS";
        case 0xFE: return "RESEND";
        case 0xFF: return "RESET";
        default: return "UNKNOWN";
    }
}

// Joins the names of the set bits with a plus sign, lowest bit first: mask 5 for device 0 gives
// LEFT+MIDDLE. Bits beyond the device's table are ignored, and a mask that selects no name gives a
// dash. The caller must supply all 96 bytes.
void gui_debug_trace_logger_button_names(uint8_t device, uint16_t mask, char* out /* 96 bytes */) {
    const char* const* names = device == 0 ? kMouseButtons : kJoystickButtons;
    const int count = device == 0 ? 3 : 8;
    size_t used = 0;
    out[0] = '\0';
    for (int bit = 0; bit < count; ++bit) {
        if (!(mask >> bit & 1)) continue;
        const size_t need = std::strlen(names[bit]) + (used ? 1 : 0);
        // Stops before a name that would not fit whole, keeping one byte for the terminator. All
        // eight joystick names joined take only 30 characters, so this matters only if the tables
        // grow.
        if (used + need >= 96) break;
        std::snprintf(out + used, 96 - used, "%s%s", used ? "+" : "", names[bit]);
        used += need;
    }
    if (used == 0) std::snprintf(out, 96, "-");
}

// Payload: four axis positions (signed 16 bits), new and old buttons (16
// bits each), device, count, pending, port value, eight bytes.
void gui_debug_trace_logger_format_input(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    switch (r.kind) {
        case 1: FormatMouseCommand(r, out, size); return;
        case 2: FormatMousePacket(r, out, size); return;
        case 3: {
            char axes[4][20];
            for (int i = 0; i < 4; ++i) {
                // The axis time is stored in steps of 5 microseconds: 120 prints as 600us,
                // followed by the signed position in brackets. A time of 0 marks an axis with
                // nothing connected.
                if (p[16 + i] == 0)
                    std::snprintf(axes[i], sizeof(axes[i]), "OPEN");
                else
                    std::snprintf(axes[i], sizeof(axes[i]), "%uus(%d)", unsigned(p[16 + i]) * 5u, GetS16(p + 2 * i));
            }
            // The switches are the upper four bits of the port value, printed raw. The game port
            // reads a pressed button as 0, so F means that none is down.
            gui_debug_trace_logger_format_tagged(out, size, "INPUT", "JOY FIRE",
                                                 "$0201  A-X:%s  A-Y:%s  B-X:%s  B-Y:%s  Switches:%X", axes[0], axes[1],
                                                 axes[2], axes[3], unsigned(p[15] >> 4));
            return;
        }
        case 4:
            gui_debug_trace_logger_format_tagged(out, size, "INPUT", "MOUSE RTS", "SERIAL RTS %s",
                                                 p[16] ? "UP, ident follows" : "DOWN, mouse silent");
            return;
        // Takes every kind not listed above. Comparing the two masks leaves only the changes: with
        // 0001b before and 0110b now, a mouse shows RIGHT+MIDDLE pressed and LEFT released, while
        // a button held through both appears in neither list.
        default: {
            const uint16_t now = Get16(p + 8), before = Get16(p + 10);
            char pressed[96], released[96];
            gui_debug_trace_logger_button_names(p[12], uint16_t(now & ~before), pressed);
            gui_debug_trace_logger_button_names(p[12], uint16_t(before & ~now), released);
            gui_debug_trace_logger_format_tagged(out, size, "INPUT", "CHANGE", "%-8s Pressed:%s  Released:%s",
                                                 p[12] == 0 ? "MOUSE" : "JOYSTICK", pressed, released);
            return;
        }
    }
}
