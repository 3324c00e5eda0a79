// Text of the keyboard controller's and the keyboard's records: keys, port
// 60h reads, controller and keyboard commands, the output port, rejected keys
// and the bytes that reach the controller.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "trace/trace_format.h"

namespace {

// Turns keyboard and keyboard controller records into one line of text each. The entry function
// switches on the record's kind; keys are looked up in a table of names, and command bytes go to
// FormatCommand, which sorts them by receiver and by whether they start a command or complete one.
// The command names come from a public function that holds separate lists for keyboard and
// controller. The payload's value and code bytes are reused: code is a key, a pending command or
// the previous port value, depending on the kind.
struct KeyName {
    uint8_t code;
    const char* name;
};

// The codes follow scan code set 1, with 80h added for the keys that carry an E0 prefix: 1Ch is
// RETURN and 9Ch KP ENTER. They identify keys and are not raw bytes from the wire, where 80h would
// mark a release. The lookup reads the rows in turn, so their order is free but a code must appear
// only once.
const KeyName kKeyNames[] = {
    {0x01, "ESCAPE"},
    {0x02, "1"},
    {0x03, "2"},
    {0x04, "3"},
    {0x05, "4"},
    {0x06, "5"},
    {0x07, "6"},
    {0x08, "7"},
    {0x09, "8"},
    {0x0A, "9"},
    {0x0B, "0"},
    {0x0C, "MINUS"},
    {0x0D, "EQUALS"},
    {0x0E, "BACKSPACE"},
    {0x0F, "TAB"},
    {0x10, "Q"},
    {0x11, "W"},
    {0x12, "E"},
    {0x13, "R"},
    {0x14, "T"},
    {0x15, "Y"},
    {0x16, "U"},
    {0x17, "I"},
    {0x18, "O"},
    {0x19, "P"},
    {0x1A, "LEFT BRACKET"},
    {0x1B, "RIGHT BRACKET"},
    {0x1C, "RETURN"},
    {0x1D, "LEFT CTRL"},
    {0x1E, "A"},
    {0x1F, "S"},
    {0x20, "D"},
    {0x21, "F"},
    {0x22, "G"},
    {0x23, "H"},
    {0x24, "J"},
    {0x25, "K"},
    {0x26, "L"},
    {0x27, "SEMICOLON"},
    {0x28, "APOSTROPHE"},
    {0x29, "GRAVE"},
    {0x2A, "LEFT SHIFT"},
    {0x2B, "BACKSLASH"},
    {0x2C, "Z"},
    {0x2D, "X"},
    {0x2E, "C"},
    {0x2F, "V"},
    {0x30, "B"},
    {0x31, "N"},
    {0x32, "M"},
    {0x33, "COMMA"},
    {0x34, "PERIOD"},
    {0x35, "SLASH"},
    {0x36, "RIGHT SHIFT"},
    {0x37, "KP MULTIPLY"},
    {0x38, "LEFT ALT"},
    {0x39, "SPACE"},
    {0x3A, "CAPS LOCK"},
    {0x3B, "F1"},
    {0x3C, "F2"},
    {0x3D, "F3"},
    {0x3E, "F4"},
    {0x3F, "F5"},
    {0x40, "F6"},
    {0x41, "F7"},
    {0x42, "F8"},
    {0x43, "F9"},
    {0x44, "F10"},
    {0x45, "NUM LOCK"},
    {0x46, "SCROLL LOCK"},
    {0x47, "KP 7"},
    {0x48, "KP 8"},
    {0x49, "KP 9"},
    {0x4A, "KP MINUS"},
    {0x4B, "KP 4"},
    {0x4C, "KP 5"},
    {0x4D, "KP 6"},
    {0x4E, "KP PLUS"},
    {0x4F, "KP 1"},
    {0x50, "KP 2"},
    {0x51, "KP 3"},
    {0x52, "KP 0"},
    {0x53, "KP PERIOD"},
    {0x54, "SYSRQ"},
    {0x56, "NON US BACKSLASH"},
    {0x57, "F11"},
    {0x58, "F12"},
    {0x9C, "KP ENTER"},
    {0x9D, "RIGHT CTRL"},
    {0xB5, "KP DIVIDE"},
    {0xB7, "PRINT SCREEN"},
    {0xB8, "RIGHT ALT"},
    {0xC5, "PAUSE"},
    {0xC7, "HOME"},
    {0xC8, "UP"},
    {0xC9, "PAGE UP"},
    {0xCB, "LEFT"},
    {0xCD, "RIGHT"},
    {0xCF, "END"},
    {0xD0, "DOWN"},
    {0xD1, "PAGE DOWN"},
    {0xD2, "INSERT"},
    {0xD3, "DELETE"},
    {0xDB, "LEFT GUI"},
    {0xDC, "RIGHT GUI"},
    {0xDD, "MENU"},
};

// Returns a question mark for a code without a row, such as 55h, and never null, so the result can
// go straight into a format.
const char* KeyNameOf(uint8_t code) {
    for (const KeyName& row : kKeyNames)
        if (row.code == code) return row.name;
    return "?";
}

// Judges a byte by its value alone, without regard to the scan code set. The texts bring their own
// leading spaces, so a byte without a meaning leaves no gap in the line.
const char* ByteMeaning(uint8_t value) {
    switch (value) {
        case 0x00:
        case 0xFF: return "  OVERRUN";
        case 0xAA: return "  SELF TEST OK";
        case 0xEE: return "  ECHO";
        case 0xFA: return "  ACK";
        case 0xFC: return "  SELF TEST FAILED";
        case 0xFE: return "  RESEND";
        default: return "";
    }
}

// The target byte names the receiver: 0 is a controller command, 1 a data byte for the controller,
// anything else a byte for the keyboard. The code byte holds the command that was waiting for this
// byte, or 0 if there was none. Each case returns, so the later tests rely on the earlier ones
// having failed.
void FormatCommand(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint8_t value = p[0];
    const uint8_t target = p[1];
    const uint8_t code = p[2];
    if (target == 0) {
        gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "COMMAND", "8042 CMD $%02X  %s", value,
                                             gui_debug_trace_logger_keyboard_command_name(value, 0));
        return;
    }
    if (target == 1) {
        // After command 60h the value is the new command byte and is spelled out bit by bit. Bits
        // 4 and 5 disable their device, so a set bit prints OFF: 65h reads KBD IRQ:1 AUX IRQ:0
        // SYS:1 KBD:ON AUX:OFF XLAT:1.
        if (code == 0x60) {
            char bits[96];
            std::snprintf(bits, sizeof(bits), "KBD IRQ:%u AUX IRQ:%u SYS:%u KBD:%s AUX:%s XLAT:%u", value & 1u,
                          value >> 1 & 1u, value >> 2 & 1u, (value & 0x10) ? "OFF" : "ON",
                          (value & 0x20) ? "OFF" : "ON", value >> 6 & 1u);
            gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "COMMAND", "8042 COMMAND BYTE <- $%02X  %s",
                                                 value, bits);
        } else {
            // The name is looked up from the waiting command, because the value itself is only its
            // data.
            gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "COMMAND", "8042 PARAM $%02X  %s", value,
                                                 gui_debug_trace_logger_keyboard_command_name(code, 1));
        }
        return;
    }
    // With no command waiting, the byte starts one and is named by its own value.
    if (code == 0) {
        gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "COMMAND", "KEYBOARD $%02X  %s", value,
                                             gui_debug_trace_logger_keyboard_command_name(value, 2));
        return;
    }
    // The keyboard was waiting for a parameter but received a new command, which ends the old one.
    // This has to come before the parameter decoding, or F4h after EDh would be printed as a set
    // of LEDs.
    if (r.flags & 0x800) {
        gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "COMMAND",
                                             "KEYBOARD $%02X  %s  Ends %s, taken as a command", value,
                                             gui_debug_trace_logger_keyboard_command_name(value, 2),
                                             gui_debug_trace_logger_keyboard_command_name(code, 2));
        return;
    }
    // Stays empty for commands whose parameter has no decoding below; the raw value is in the line
    // anyway.
    char parameter[96] = "";
    if (code == 0xED) {
        std::snprintf(parameter, sizeof(parameter), "  Scroll:%u Num:%u Caps:%u", value & 1u, value >> 1 & 1u,
                      value >> 2 & 1u);
    } else if (code == 0xF0) {
        // Parameter 0 does not choose a set but asks which one is in use.
        if (value == 0)
            std::snprintf(parameter, sizeof(parameter), "  Query");
        else
            std::snprintf(parameter, sizeof(parameter), "  Set %u", unsigned(value));
    } else if (code == 0xF3) {
        // Bits 5 and 6 give the delay in steps of 250 ms, starting at 250. The repeat period is (8
        // + bits 0 to 2) * 2^(bits 3 and 4) * 4.17 ms. For 2Bh the delay is 500 ms and the period
        // 11 * 2 * 4.17 = 91.74 ms, which prints as 10.9/s.
        const unsigned delay = ((value >> 5) & 3u) * 250u + 250u;
        const double rate = 1000.0 / (std::pow(2.0, double((value >> 3) & 3)) * double((value & 7) + 8) * 4.17);
        std::snprintf(parameter, sizeof(parameter), "  Delay:%u ms Rate:%.1f/s", delay, rate);
    }
    gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "COMMAND", "KEYBOARD $%02X  %s parameter%s", value,
                                         gui_debug_trace_logger_keyboard_command_name(code, 2), parameter);
}

}  // namespace

// Only target 2 selects the keyboard's list; 0 and 1 both mean the controller. The two must stay
// apart because values overlap: FEh is RESEND to the keyboard but PULSE RESET to the controller.
const char* gui_debug_trace_logger_keyboard_command_name(uint8_t value, int target) {
    if (target == 2) {
        switch (value) {
            case 0xED: return "SET LEDS";
            case 0xEE: return "ECHO";
            case 0xF0: return "SCAN CODE SET";
            case 0xF2: return "IDENTIFY";
            case 0xF3: return "TYPEMATIC";
            case 0xF4: return "ENABLE";
            case 0xF5: return "DISABLE";
            case 0xF6: return "DEFAULTS";
            case 0xF7:
            case 0xF8:
            case 0xF9:
            case 0xFA: return "SET ALL KEYS";
            case 0xFB:
            case 0xFC:
            case 0xFD: return "SET KEY TYPE";
            case 0xFE: return "RESEND";
            case 0xFF: return "RESET";
            default: return "UNKNOWN";
        }
    }
    if (value == 0x20) return "READ COMMAND BYTE";
    if (value >= 0x21 && value <= 0x3F) return "READ RAM";
    if (value == 0x60) return "WRITE COMMAND BYTE";
    if (value >= 0x61 && value <= 0x7F) return "WRITE RAM";
    // The low four bits choose output lines to pulse, and a clear bit selects its line. Bit 0 is
    // the CPU reset, so even values such as FEh reset the machine, while FFh pulses nothing.
    if (value >= 0xF0) return (value & 1) ? "PULSE" : "PULSE RESET";
    switch (value) {
        case 0xA7: return "AUX DISABLE";
        case 0xA8: return "AUX ENABLE";
        case 0xA9: return "AUX TEST";
        case 0xAA: return "SELF TEST";
        case 0xAB: return "KEYBOARD TEST";
        case 0xAD: return "KEYBOARD DISABLE";
        case 0xAE: return "KEYBOARD ENABLE";
        case 0xC0: return "READ INPUT PORT";
        case 0xD0: return "READ OUTPUT PORT";
        case 0xD1: return "WRITE OUTPUT PORT";
        case 0xD2: return "WRITE KEYBOARD BUFFER";
        case 0xD3: return "WRITE AUX BUFFER";
        case 0xD4: return "WRITE AUX";
        case 0xE0: return "READ TEST INPUTS";
        default: return "UNHANDLED";
    }
}

// Payload: value, target, code, queued, count, set, reason, command byte
// (one byte each), then up to eight scan code bytes.
void gui_debug_trace_logger_format_keyboard(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint8_t value = p[0];
    const uint8_t code = p[2];
    const unsigned queued = p[3];
    // Flag 100h tells the auxiliary device's bytes from the keyboard's; it is used by the read and
    // byte kinds below.
    const char* source = (r.flags & 0x100) ? "AUX" : "KBD";
    switch (r.kind) {
        case 0: {
            char codes[32];
            // The payload has room for eight scan code bytes, so a larger count is cut before they
            // are printed.
            gui_debug_trace_logger_hex_bytes(p + 8, p[4] > 8 ? 8 : p[4], codes, sizeof(codes));
            // The three action words are padded to equal length to keep the key names in one
            // column. Anything other than 1 or 2 counts as a release.
            gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "KEY", "%s %s  Code:$%02X  Set %u:%s  Queued:%u",
                                                 p[1] == 1   ? "MAKE  "
                                                 : p[1] == 2 ? "REPEAT"
                                                             : "BREAK ",
                                                 KeyNameOf(code), code, unsigned(p[5]), codes, queued);
            return;
        }
        case 1:
        case 6:
            gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "READ", "$0060 -> $%02X  %s%s  Queued:%u", value,
                                                 source, r.kind == 6 ? "  EMPTY, last byte again" : "", queued);
            return;
        case 2: FormatCommand(r, out, size); return;
        case 4:
            gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "REJECT", "%s  Code:$%02X  %s  Queued:%u",
                                                 KeyNameOf(code), code,
                                                 p[6] == 0 ? "Keyboard not scanning" : "Buffer overrun", queued);
            return;
        case 5:
            // Only keyboard bytes are given a meaning: in a mouse packet FFh or FAh is ordinary
            // movement data. The two notes after it depend on separate flags and can appear
            // together.
            gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "BYTE", "%s <- $%02X%s%s%s", source, value,
                                                 (r.flags & 0x100) ? "" : ByteMeaning(value),
                                                 (r.flags & 0x200) ? "  LOST, replaced before the CPU read it" : "",
                                                 (r.flags & 0x400) ? "  TIMEOUT" : "");
            return;
        default:
            // The code is the old port value and the value the new one. Bit 1 opens the A20 gate,
            // and bit 0 is the reset line, which acts when low: DFh prints A20 ON without a reset,
            // DDh prints A20 OFF, and an even value adds RESET. Kinds without a case of their own
            // are printed this way too.
            gui_debug_trace_logger_format_tagged(out, size, "KEYBRD", "PORT", "Output $%02X -> $%02X  A20:%s%s", code,
                                                 value, (value & 2) ? "ON " : "OFF", (value & 1) ? "" : "  RESET");
            return;
    }
}
