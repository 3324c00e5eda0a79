// Text of the serial ports' and the network card's records.
#include <cstdio>
#include <cstring>

#include "trace/trace_format.h"

namespace {

// Turns serial port and network card records into one line of text each. The two formatters work
// alike but independently: each unpacks its own payload layout into locals, builds the text pieces
// its kinds share, and lets the record's kind pick the line. Get16 reads the low byte first for
// both. Not every field matters to every kind, and some, such as the network record's register and
// value, serve as plain markers in certain kinds.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// The index is the register's offset from the port base; a pair of names means that reading and
// writing reach different registers there.
const char* const kRegisters[] = {"RBR/THR", "IER", "IIR/FCR", "LCR", "MCR", "LSR", "MSR", "SCR"};
// The index is the low three bits of the IIR. Bit 0 set means that no interrupt is pending, which
// is why every odd entry is NONE.
const char* const kInterrupts[] = {"MODEM STATUS", "NONE", "THR EMPTY", "NONE", "DATA", "NONE", "LINE STATUS", "NONE"};
// Receive FIFO trigger levels in bytes, indexed by the top two bits of the FCR.
const int kTriggers[4] = {1, 4, 8, 14};
const char* const kDropReasons[] = {"stopped", "address", "runt", "monitor", "ring full"};

// Lets only 20h to 7Eh through, so control characters and bytes above ASCII cannot upset the line.
char Printable(uint8_t value) { return (value >= 0x20 && value <= 0x7E) ? char(value) : '.'; }

// Six pairs of digits and five colons make 17 characters, so the caller's 18 bytes are filled
// exactly, terminator included.
void MacText(const uint8_t* bytes, char* out /* 18 bytes */) {
    std::snprintf(out, 18, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
}

}  // namespace

// Payload: divisor (16 bits), then one byte each for port, register, value,
// line, LCR, FCR, IER, MCR, LSR, MSR and IIR.
void gui_debug_trace_logger_format_serial(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    // A divisor of 0 counts as 65536; this also keeps the baud rate division below from dividing
    // by zero.
    const unsigned divisor = Get16(p) == 0 ? 65536u : Get16(p);
    const unsigned com = p[2] + 1u;
    const uint8_t reg = p[3], value = p[4], line = p[5];
    const uint8_t lcr = p[6], fcr = p[7], ier = p[8], mcr = p[9], lsr = p[10], msr = p[11], iir = p[12];
    char lsr_text[48];
    // Spells out only the error bits 1 to 4, so 63h adds OVERRUN and 61h adds nothing. The receive
    // and read kinds print it.
    std::snprintf(lsr_text, sizeof(lsr_text), "LSR:$%02X%s%s%s%s", lsr, (lsr & 2) ? " OVERRUN" : "",
                  (lsr & 4) ? " PARITY" : "", (lsr & 8) ? " FRAMING" : "", (lsr & 16) ? " BREAK" : "");
    switch (r.kind) {
        case 0: {
            // With flag 100h set, offsets 0 and 1 reach the divisor latches and not the data and
            // interrupt enable registers. The other offsets keep their names whatever the flag
            // says.
            const char* name = ((r.flags & 0x100) && reg <= 1) ? (reg == 0 ? "DLL" : "DLM") : kRegisters[reg & 7];
            gui_debug_trace_logger_format_tagged(out, size, "SERIAL", "WRITE", "COM%u %s <- $%02X", com, name, value);
            return;
        }
        case 1:
            gui_debug_trace_logger_format_tagged(out, size, "SERIAL", "RECEIVE", "COM%u <- $%02X  %s", com, value,
                                                 lsr_text);
            return;
        case 2:
            gui_debug_trace_logger_format_tagged(out, size, "SERIAL", "TRANSMIT", "COM%u -> $%02X '%c'", com, value,
                                                 Printable(value));
            return;
        case 3:
            // The value's low four bits drive the output lines: 0Bh prints DTR:1 RTS:1 OUT1:0
            // OUT2:1. The input lines appear only as the raw MSR.
            gui_debug_trace_logger_format_tagged(out, size, "SERIAL", "MODEM",
                                                 "COM%u DTR:%u RTS:%u OUT1:%u OUT2:%u  MSR:$%02X", com, value & 1u,
                                                 value >> 1 & 1u, value >> 2 & 1u, value >> 3 & 1u, msr);
            return;
        case 5: {
            // Bit 3 turns parity on, and bits 4 and 5 then pick odd, even, mark or space from the
            // string. LCR 1Bh gives E here and 8E1 in the whole line.
            const char parity = !(lcr & 8) ? 'N' : "OEMS"[lcr >> 4 & 3];
            // Bit 2 asks for the longer stop: 1.5 bits with 5-bit characters, 2 bits with the
            // longer ones.
            const char* stop = !(lcr & 4) ? "1" : (lcr & 3) == 0 ? "1.5" : "2";
            char fifo[24];
            if (fcr & 1)
                std::snprintf(fifo, sizeof(fifo), "FIFO trigger %d", kTriggers[fcr >> 6]);
            else
                std::snprintf(fifo, sizeof(fifo), "FIFO off");
            char config[96];
            // The division drops any fraction: divisor 12 gives 9600 baud. The word length is
            // stored as 0 to 3 for 5 to 8 bits.
            std::snprintf(config, sizeof(config), "%u baud %u%c%s  %s  IER:$%02X  MCR:$%02X%s", 115200u / divisor,
                          (lcr & 3u) + 5u, parity, stop, fifo, ier, mcr, (mcr & 0x10) ? " LOOPBACK" : "");
            gui_debug_trace_logger_format_tagged(out, size, "SERIAL", "CONFIG", "COM%u %s", com, config);
            return;
        }
        case 6:
            gui_debug_trace_logger_format_tagged(out, size, "SERIAL", "READ", "COM%u RBR -> $%02X '%c'  %s", com, value,
                                                 Printable(value), lsr_text);
            return;
        default:
            // Bit 3 of the IIR marks a character timeout and is tested first, since 0Ch would
            // otherwise read as plain DATA. Either of the top two bits adds FIFO: C1h prints NONE
            // FIFO. Kinds without a case of their own are also printed as interrupts.
            gui_debug_trace_logger_format_tagged(
                out, size, "SERIAL", "IRQ", "COM%u IRQ %d %s  IIR:$%02X %s%s", com, p[2] == 0 ? 4 : 3,
                line ? "ON " : "OFF", iir, (iir & 8) ? "TIMEOUT" : kInterrupts[iir & 7], (iir & 0xC0) ? " FIFO" : "");
            return;
    }
}

// Payload: length, type, remote address, remote count (16 bits each), then
// one byte each for register, value, page, CR, ISR, IMR, BNRY, CURR, RSR and
// reason, then the destination and source addresses (6 bytes each).
void gui_debug_trace_logger_format_net(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const unsigned length = Get16(p), type = Get16(p + 2), address = Get16(p + 4), count = Get16(p + 6);
    const uint8_t reg = p[8], value = p[9], page = p[10], cr = p[11], isr = p[12], imr = p[13], bnry = p[14],
                  curr = p[15], reason = p[17];
    char destination[18], source[18];
    // The payload stores the destination first, as an Ethernet frame does, while the lines print
    // source before destination.
    MacText(p + 18, destination);
    MacText(p + 24, source);
    switch (r.kind) {
        case 0:
            gui_debug_trace_logger_format_tagged(out, size, "NET", "WRITE", "p%u reg %02X = %02X  cr %02X isr %02X",
                                                 unsigned(page), reg, value, cr, isr);
            return;
        case 7:
            gui_debug_trace_logger_format_tagged(out, size, "NET", "READ", "p%u reg %02X = %02X", unsigned(page), reg,
                                                 value);
            return;
        case 1:
            gui_debug_trace_logger_format_tagged(out, size, "NET", value ? "LOOPBACK" : "TRANSMIT",
                                                 "%u bytes  type %04X  %s > %s", length, type, source, destination);
            return;
        case 2:
            // curr is the ring page the card writes next and bnry marks how far the host has read,
            // so the two together show how full the receive ring is.
            gui_debug_trace_logger_format_tagged(out, size, "NET", "RECEIVE",
                                                 "%u bytes  type %04X  %s > %s  curr %02X bnry %02X", length, type,
                                                 source, destination, curr, bnry);
            return;
        case 3:
            gui_debug_trace_logger_format_tagged(out, size, "NET", "DROP", "%s  %u bytes  type %04X  > %s",
                                                 reason < 5 ? kDropReasons[reason] : "?", length, type, destination);
            return;
        case 4:
            gui_debug_trace_logger_format_tagged(out, size, "NET", "IRQ", "%s  isr %02X imr %02X",
                                                 value ? "raise" : "lower", isr, imr);
            return;
        case 5:
            // A register byte other than 0 marks the end of a transfer, where value and count are
            // not shown. Otherwise the value tells the direction: 8 is a read, 16 a write, and
            // anything else prints as send packet.
            if (reg != 0)
                gui_debug_trace_logger_format_tagged(out, size, "NET", "DMA", "complete  address %04X", address);
            else
                gui_debug_trace_logger_format_tagged(out, size, "NET", "DMA", "%s  address %04X count %04X",
                                                     value == 8    ? "read"
                                                     : value == 16 ? "write"
                                                                   : "send packet",
                                                     address, count);
            return;
        default: gui_debug_trace_logger_format_tagged(out, size, "NET", "RESET", "cr %02X isr %02X", cr, isr); return;
    }
}
