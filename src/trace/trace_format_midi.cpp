// Text of the MIDI records: bytes and commands the MPU-401 takes, bytes it
// queues for the host, reads of its ports, and every complete message that
// leaves the machine.
#include <cstdio>
#include <cstring>

#include "trace/trace_format.h"

namespace {

// Turns MIDI records into one line of text each, for traffic on the MPU-401's ports as well as for
// finished messages on their way out. The entry function decodes the common fields once, then
// switches on the record's kind. Command bytes are named through a chain of ranges, bytes for the
// host through a small table, and outgoing messages by their first bytes. Table indexes taken from
// the payload are limited to the last entry, so an odd value yields a wrong word and not a read
// beyond the table.
const char* const kSources[] = {"DSP", "MPU", "GUS", "MPU PLAY"};
// Each mode brings its own leading space, since the formats print it directly after the source; an
// empty mode leaves no gap.
const char* const kModes[] = {"", " UART", " INTELLIGENT"};

// A detail above 8 is shown as the last entry, CLOCK.
const char* ToHostName(uint8_t detail) {
    static const char* const kNames[] = {"DATA",   "ACK",         "TRACK REQUEST", "OVERFLOW", "CONDUCTOR REQUEST",
                                         "RECORD", "MEASURE END", "END",           "CLOCK"};
    return kNames[detail > 8 ? 8 : detail];
}

// The tests run upwards, so each upper limit only sees what the earlier ones let through: 95h
// passes the 85h test and stops at 97h as SWITCH. FFh and 3Fh come first because they are
// exceptions; 3Fh would otherwise be caught by the 7Fh test and read CHANNEL TABLE.
const char* MpuCommandName(uint8_t c) {
    if (c == 0xFF) return "RESET";
    if (c == 0x3F) return "UART MODE";
    if (c <= 0x2F) return "START/STOP";
    if (c <= 0x3E) return "SWITCH";
    if (c <= 0x7F) return "CHANNEL TABLE";
    if (c <= 0x82) return "SYNC SOURCE";
    if (c <= 0x85) return "METRONOME";
    if (c <= 0x97) return "SWITCH";
    if (c <= 0x9F) return "TABLE ON/OFF";
    if (c <= 0xA7) return "REQUEST PLAY COUNTER";
    switch (c) {
        case 0xAB: return "REQUEST RECORD COUNTER";
        case 0xAC: return "REQUEST VERSION";
        case 0xAD: return "REQUEST REVISION";
        case 0xAF: return "REQUEST TEMPO";
        case 0xB1: return "RESET RELATIVE TEMPO";
        case 0xB8: return "CLEAR PLAY COUNTERS";
        case 0xB9: return "CLEAR PLAY MAP";
        case 0xBA: return "CLEAR RECORD COUNTER";
        // Leaves the switch without an answer so that the ranges from C2h up still get their turn.
        default: break;
    }
    if (c >= 0xC2 && c <= 0xC8) return "TIMEBASE";
    if (c >= 0xD0 && c <= 0xD7) return "WANT TO SEND TRACK";
    if (c == 0xDF) return "WANT TO SEND SYSTEM";
    if (c >= 0xE0 && c <= 0xEF) return "SET PARAMETER";
    return "UNKNOWN";
}

}  // namespace

// Names a message from its first bytes and looks at no more than count of them, so a cut or empty
// message can be passed. A first byte without an entry, including a data byte below 80h, gives
// SYSTEM.
const char* gui_debug_trace_logger_midi_message_name(const uint8_t* bytes, int count) {
    if (count <= 0) return "SYSTEM";
    const uint8_t first = bytes[0];
    if (first == 0xF0) {
        // The byte after F0h is the maker's number, with 7Eh and 7Fh set aside for universal
        // messages. A message of one byte has none and stays plain SYSEX.
        if (count < 2) return "SYSEX";
        if (bytes[1] == 0x41) return "SYSEX ROLAND";
        if (bytes[1] == 0x43) return "SYSEX YAMAHA";
        if (bytes[1] == 0x7E || bytes[1] == 0x7F) return "SYSEX UNIVERSAL";
        return "SYSEX";
    }
    if (first >= 0x80 && first <= 0xEF) {
        switch (first >> 4) {
            case 0x8: return "NOTE OFF";
            // By the MIDI convention a note on with velocity 0 ends the note, so 90 3C 00 is NOTE
            // OFF. Without a third byte the velocity is unknown and the name stays NOTE ON.
            case 0x9: return (count >= 3 && bytes[2] == 0) ? "NOTE OFF" : "NOTE ON";
            case 0xA: return "AFTERTOUCH";
            case 0xB: return "CONTROL";
            case 0xC: return "PROGRAM";
            case 0xD: return "PRESSURE";
            default: return "PITCH BEND";
        }
    }
    switch (first) {
        case 0xF8: return "CLOCK";
        case 0xFA: return "START";
        case 0xFC: return "STOP";
        case 0xFE: return "ACTIVE SENSE";
        case 0xFF: return "RESET";
        default: return "SYSTEM";
    }
}

// Payload: total length (16 bits), value, source, mode, detail, count, then
// up to 24 message bytes.
void gui_debug_trace_logger_format_midi(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    // The full length of the message, which for SysEx can exceed the 24 bytes the record keeps.
    const unsigned total = unsigned(p[0] | p[1] << 8);
    const uint8_t value = p[2];
    const char* source = kSources[p[3] > 3 ? 3 : p[3]];
    const char* mode = kModes[p[4] > 2 ? 2 : p[4]];
    const uint8_t detail = p[5];
    const uint8_t count = p[6];
    switch (r.kind) {
        case 1:
            gui_debug_trace_logger_format_tagged(out, size, "MIDI", "COMMAND", "%s%s  $%02X  %s", source, mode, value,
                                                 MpuCommandName(value));
            return;
        case 2:
            gui_debug_trace_logger_format_tagged(out, size, "MIDI", "TO HOST", "%s%s  %s  $%02X  Queued:%u", source,
                                                 mode, ToHostName(detail), value, unsigned(count));
            return;
        case 3: {
            const int n = count > 24 ? 24 : count;
            char bytes[96];
            gui_debug_trace_logger_hex_bytes(p + 7, n, bytes, sizeof(bytes));
            const char* name = gui_debug_trace_logger_midi_message_name(p + 7, n);
            const uint8_t first = p[7];
            // SysEx has no channel but may be long, so it shows the full length and an ellipsis
            // when bytes are left out. Below F0h the low nibble is the channel counted from 0, so
            // 93h prints CH4. Messages above F0h have neither channel nor notable length.
            if (first == 0xF0)
                gui_debug_trace_logger_format_tagged(out, size, "MIDI", "OUT", "%s  %s  %u bytes:%s%s", source, name,
                                                     total, bytes, total > 24 ? " ..." : "");
            else if (first < 0xF0)
                gui_debug_trace_logger_format_tagged(out, size, "MIDI", "OUT", "%s  CH%u %-10s%s", source,
                                                     (first & 0x0Fu) + 1u, name, bytes);
            else
                gui_debug_trace_logger_format_tagged(out, size, "MIDI", "OUT", "%s  %s%s", source, name, bytes);
            return;
        }
        case 4:
            gui_debug_trace_logger_format_tagged(out, size, "MIDI", "READ", "%s%s  -> $%02X%s", source, mode, value,
                                                 detail == 0xFF ? "  EMPTY, last byte again" : "");
            return;
        case 5:
            // Both status bits are active low: bit 7 clear means a byte is waiting for the host,
            // bit 6 clear means the port accepts a write. 40h therefore prints DATA READY BUSY.
            gui_debug_trace_logger_format_tagged(out, size, "MIDI", "STATUS", "%s%s  $%02X  %s %s", source, mode, value,
                                                 (value & 0x80) ? "NO DATA" : "DATA READY",
                                                 (value & 0x40) ? "BUSY" : "READY");
            return;
        default:
            gui_debug_trace_logger_format_tagged(out, size, "MIDI", "DATA", "%s%s  $%02X", source, mode, value);
            return;
    }
}
