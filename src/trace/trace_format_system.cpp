// Text of the system board's records: resets, A20 and shadow memory, the
// real-time clock and CMOS, POST codes, control ports, PCI configuration,
// console text and program events.
#include <cstdio>
#include <cstring>

#include "trace/trace_format.h"

namespace {

// Builds the value byte by byte, low byte first, so neither the host's byte order nor the
// alignment of p matters: 34h 12h gives 1234h.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

// Indexed by payload byte 27 of an A20 record, so the order is part of the record format. A source
// above 4 is shown as STATE LOAD.
const char* const kA20Sources[] = {"PORT 92h", "8042 OUTPUT PORT", "CPU RESET", "POWER ON", "STATE LOAD"};
const char* const kClockRegisters[] = {"SECONDS",    "SEC ALARM", "MINUTES",  "MIN ALARM", "HOURS",
                                       "HOUR ALARM", "WEEKDAY",   "DAY",      "MONTH",     "YEAR",
                                       "STATUS A",   "STATUS B",  "STATUS C", "STATUS D"};

// Indexes below 0Eh match the 14-entry clock table exactly. The rest are scattered, hence the
// switch; 17h and 30h share one name, as do 18h and 31h.
const char* CmosName(uint8_t index) {
    if (index < 0x0E) return kClockRegisters[index];
    switch (index) {
        case 0x0E: return "DIAGNOSTIC";
        case 0x0F: return "SHUTDOWN";
        case 0x10: return "FLOPPY TYPES";
        case 0x12: return "DISK TYPES";
        case 0x14: return "EQUIPMENT";
        case 0x15: return "BASE MEM LO";
        case 0x16: return "BASE MEM HI";
        case 0x17:
        case 0x30: return "EXT MEM LO";
        case 0x18:
        case 0x31: return "EXT MEM HI";
        case 0x2E: return "CHECKSUM HI";
        case 0x2F: return "CHECKSUM LO";
        case 0x32: return "CENTURY";
        default: return "CMOS";
    }
}

void FormatPort(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint16_t port = Get16(p + 20);
    const uint8_t value = p[22];
    switch (port) {
        // Bit 7 of port 70h is the NMI mask: $8F prints MASKED, $0F prints ENABLED.
        case 0x70:
            gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", "NMI", "$0070 <- $%02X  NMI:%s", value,
                                                 (value & 0x80) ? "MASKED" : "ENABLED");
            return;
        case 0x61:
            // Bits 0 and 1 enable when set and print as digits; bits 2 and 3 switch a check off
            // when set, so their text appears only then. $0D prints Gate2:1 Speaker:0 with both
            // checks off.
            gui_debug_trace_logger_format_tagged(
                out, size, "SYSTEM", "PORT 61h", "$%02X -> $%02X  Gate2:%u Speaker:%u%s%s", p[26], value, value & 1u,
                value >> 1 & 1u, (value & 4) ? "  PARITY CHECK OFF" : "", (value & 8) ? "  CHANNEL CHECK OFF" : "");
            return;
        case 0xF0:
            if (p[28] == 1)
                gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", "FPU ERROR", "IRQ13 raised");
            else
                gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", "FPU ERROR", "$00F0 <- $%02X  IRQ13 cleared",
                                                     value);
            return;
        default:
            gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", "CONTROL", "$%04X <- $%02X", port, value);
            return;
    }
}

}  // namespace

// The size of out is not passed, so the caller must supply 64 bytes. Registers other than A, B and
// C leave an empty string; decoded text starts with two spaces so that it can follow a value
// directly.
void gui_debug_trace_logger_rtc_register_text(uint8_t index, uint8_t value, char* out /* 64 bytes */) {
    out[0] = '\0';
    if (index == 0x0A) {
        const unsigned rs = value & 0x0Fu;
        const unsigned divider = value >> 4 & 7u;
        if (rs == 0) {
            std::snprintf(out, 64, "  Divider:%u Rate:off", divider);
            return;
        }
        // Rate selects 1 and 2 fall outside the halving series: 3 gives 32768 >> 2 = 8192 Hz and 6
        // gives 1024 Hz, but 1 and 2 give 256 and 128 Hz. Zero has already returned, so the shift
        // count cannot go negative.
        const unsigned rate = rs == 1 ? 256u : rs == 2 ? 128u : 32768u >> (rs - 1);
        std::snprintf(out, 64, "  Divider:%u Rate:%u Hz", divider, rate);
    } else if (index == 0x0B) {
        std::snprintf(out, 64, "  %s%s%s%s%s%s%s", (value & 0x80) ? "SET " : "", (value & 0x40) ? "PIE " : "",
                      (value & 0x20) ? "AIE " : "", (value & 0x10) ? "UIE " : "", (value & 0x08) ? "SQWE " : "",
                      (value & 0x04) ? "BINARY " : "BCD ", (value & 0x02) ? "24H" : "12H");
    } else if (index == 0x0C) {
        std::snprintf(out, 64, "  %s%s%s%s", (value & 0x80) ? "IRQF " : "", (value & 0x40) ? "PERIODIC " : "",
                      (value & 0x20) ? "ALARM " : "", (value & 0x10) ? "UPDATE" : "");
    }
}

// Each bit stands for one 4 KB page from C0000h up, so 64 bits reach FFFFFh. Runs of set bits
// merge into one range: bits 0-3 alone give C0000-C3FFF.
void gui_debug_trace_logger_upper_memory_text(uint64_t mask, char* out /* 96 bytes */) {
    size_t used = 0;
    out[0] = '\0';
    int bit = 0;
    while (bit < 64) {
        // A range takes at most 12 characters with its comma, so stopping at 80 used keeps each
        // listed range whole. The first takes 11 and the others 12, so at most seven are listed
        // and later ones are left out.
        if (used + 16 >= 96) break;
        if (!(mask >> bit & 1)) {
            ++bit;
            continue;
        }
        int last = bit;
        while (last + 1 < 64 && (mask >> (last + 1) & 1)) ++last;
        const int n = std::snprintf(out + used, 96 - used, "%s%05X-%05X", used ? "," : "",
                                    0xC0000u + unsigned(bit) * 0x1000u, 0xC0000u + unsigned(last) * 0x1000u + 0xFFFu);
        if (n > 0) used += size_t(n);
        // snprintf returns the length it wanted to write, which can exceed the space given; the
        // clamp keeps 96 - used from wrapping around.
        if (used >= 96) used = 95;
        bit = last + 1;
    }
    if (used == 0) std::snprintf(out, 96, "NONE");
}

// Kinds 0-7: read-only pages, upper RAM pages (64 bits each), PCI value (32),
// port (16), then one byte each for value, register, flags, size or written
// value, old value, A20 source, sub-kind, bus, device and function.
// Kinds 8 and above: port (16), length, event, 64 bytes of text.
void gui_debug_trace_logger_format_system(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    // These offsets hold for kinds 0-7. In kinds 8 and up they fall inside the text, and those
    // cases ignore the values.
    const uint16_t port = Get16(p + 20);
    const uint8_t value = p[22];
    const uint8_t reg = p[23];
    const uint8_t flags = p[24];
    switch (r.kind) {
        case 0: {
            char port_text[16] = "";
            if (port != 0) std::snprintf(port_text, sizeof(port_text), " PORT %Xh", port);
            // FAST needs flag bit 0 and no port; with port 92h the port text stands in its place.
            // Header flag 100h selects RESET DONE over CPU RESET.
            gui_debug_trace_logger_format_tagged(
                out, size, "SYSTEM", (r.flags & 0x100) ? "RESET DONE" : "CPU RESET", "%s%s%s%s  Count:%u", port_text,
                ((flags & 1) && port == 0) ? " FAST" : "", (flags & 2) ? " SHUTDOWN" : "",
                (flags & 4) ? " KEYBOARD CONTROLLER" : "", value);
            return;
        }
        case 1:
            if (p[28] == 0) {
                gui_debug_trace_logger_format_tagged(
                    out, size, "SYSTEM", "A20", "%s  By:%s  Gates: 92h:%u 8042:%u reset:%u", value ? "ON" : "OFF",
                    kA20Sources[p[27] > 4 ? 4 : p[27]], flags & 1u, flags >> 1 & 1u, flags >> 2 & 1u);
            } else if (p[28] == 1) {
                char read_only[96], upper[96];
                gui_debug_trace_logger_upper_memory_text(Get64(p), read_only);
                gui_debug_trace_logger_upper_memory_text(Get64(p + 8), upper);
                gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", "SHADOW", "Read only:%s  Upper RAM:%s%s",
                                                     read_only, upper, value ? "  LOCKED" : "");
            } else {
                gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", p[28] == 2 ? "PAM" : "DRAM",
                                                     "Reg:$%02X $%02X -> $%02X", reg, p[26], value);
            }
            return;
        case 2:
        case 3: {
            // On a write, payload byte 25 is the value sent and byte 22 the value kept, so the
            // decoded text describes the kept value. On a read, byte 22 is the value shown.
            const bool write = r.kind == 3;
            char kept[24] = "";
            if (write && (r.flags & 0x2)) std::snprintf(kept, sizeof(kept), "  Kept:$%02X", value);
            char decoded[64];
            gui_debug_trace_logger_rtc_register_text(reg, value, decoded);
            gui_debug_trace_logger_format_tagged(
                out, size, "SYSTEM", write ? "RTC WRITE" : "RTC READ", "$%02X %-12s %s $%02X%s%s%s", reg, CmosName(reg),
                write ? "<-" : "->", write ? p[25] : value, kept, decoded, (r.flags & 0x200) ? "  CHECKSUM AREA" : "");
            return;
        }
        case 4:
            gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", "RTC IRQ", "IRQ8  C:$%02X %s%s%s", value,
                                                 (value & 0x40) ? "PERIODIC " : "", (value & 0x20) ? "ALARM " : "",
                                                 (value & 0x10) ? "UPDATE" : "");
            return;
        case 5: gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", "POST", "$%02X", value); return;
        case 6: FormatPort(r, out, size); return;
        case 7: {
            // Byte 25 is the access size in bytes, at two hex digits each: a 2-byte read of 8086h
            // prints $8086, a 4-byte one $00008086. The width is a minimum, so a wider value is
            // not cut.
            const int digits = p[25] * 2;
            gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", "PCI", "%02X:%02X.%u Reg:$%02X %s $%0*X%s", p[29],
                                                 p[30], unsigned(p[31]), reg, (r.flags & 0x800) ? "->" : "<-", digits,
                                                 Get32(p + 16), (r.flags & 0x400) ? "  NO DEVICE" : "");
            return;
        }
        case 8: {
            // The text needs no terminator, because the precision bounds how far %.*s reads; the
            // cap holds it to the 64 text bytes.
            const int length = p[2] > 64 ? 64 : p[2];
            gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", "CONSOLE", "$%04X \"%.*s\"", Get16(p), length,
                                                 reinterpret_cast<const char*>(p + 4));
            return;
        }
        default: {
            const int length = p[2] > 64 ? 64 : p[2];
            gui_debug_trace_logger_format_tagged(out, size, "SYSTEM", "PROGRAM", "%.*s", length,
                                                 reinterpret_cast<const char*>(p + 4));
            return;
        }
    }
}
