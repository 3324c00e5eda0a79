// Text of the interrupt controller, interval timer and DMA controller
// records. The payload layouts are the ones the devices write: see the field
// lists beside each formatter.
#include <cstdio>
#include <cstring>

#include "trace/trace_format.h"

namespace {

// Turns records of the interrupt controller, the interval timer and the DMA controller into lines
// of text. Each device has one formatter that reads fixed payload offsets and branches on the
// record kind; the interrupt controller's hands command words and initialization words to two
// helpers. The timer's count and rate helpers and the IRQ name lookup have external linkage, so
// code elsewhere can call them as well. Multi-byte fields are little-endian. Indexes are masked or
// clamped before a table lookup, so an odd record value still yields text.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The trailing space makes both names equally wide, so the columns after them line up.
const char* const kControllerNames[] = {"MASTER", "SLAVE "};
// Indexed by the top three bits of the command byte: $20 gives 1, the non-specific EOI, and $60
// gives 3, the specific one. The odd entries are the ones with the EOI bit set.
const char* const kOcw2Names[] = {"CLEAR ROTATE ON AEOI", "NON-SPECIFIC EOI",      "NOP",
                                  "SPECIFIC EOI",         "SET ROTATE ON AEOI",    "ROTATE ON NON-SPECIFIC EOI",
                                  "SET PRIORITY",         "ROTATE ON SPECIFIC EOI"};
const char* const kCounterShort[] = {"CH0", "CH1", "CH2"};
const char* const kCounterLong[] = {"SYSTEM TIMER", "DRAM REFRESH", "SPEAKER"};
const char* const kCounterModes[] = {"INTERRUPT ON TC", "ONE-SHOT",        "RATE GENERATOR",
                                     "SQUARE WAVE",     "SOFTWARE STROBE", "HARDWARE STROBE"};
const char* const kAccessNames[] = {"LATCH", "LSB", "MSB", "LSB+MSB"};
const char* const kDmaPurposes[] = {"SPARE", "SOUND", "FLOPPY", "SPARE", "CASCADE", "SOUND 16", "SPARE", "SPARE"};
const char* const kDmaTransfers[] = {"VERIFY", "I/O>MEM", "MEM>I/O", "INVALID"};
const char* const kDmaModes[] = {"DEMAND", "SINGLE", "BLOCK", "CASCADE"};
const char* const kDmaReasons[] = {"Command not run: memory to memory, rotating or compressed",
                                   "Illegal transfer type in the mode", "Channel 4 holds back a request on chip 1"};

// Interrupt controller: chip, IRQ, vector, value, old IMR, IRR, ISR, IMR,
// ICW step, old ISR (one byte each).
void FormatPicCommand(const uint8_t* p, const char* chip, const char* regs, char* out, size_t size) {
    const uint8_t v = p[3];
    // Bit 3 separates the two command words: set means OCW3, clear means OCW2.
    if (v & 0x08) {
        // Bit 1 enables the register choice in bit 0, so $0A prints READ IRR, $0B prints READ ISR
        // and $08 prints neither.
        const char* read = (v & 0x02) ? ((v & 0x01) ? " READ ISR" : " READ IRR") : "";
        // Bit 6 likewise enables bit 5: $68 turns the special mask on, $48 turns it off, and
        // without bit 6 nothing is printed.
        const char* special = (v & 0x40) ? ((v & 0x20) ? " SPECIAL MASK ON" : " SPECIAL MASK OFF") : "";
        gui_debug_trace_logger_format_tagged(out, size, "PIC", "OCW3", "%s $%02X %s%s%s  %s", chip, v, read,
                                             (v & 0x04) ? " POLL" : "", special, regs);
        return;
    }
    const int command = v >> 5;
    const bool eoi = (v & 0x20) != 0;
    const char* word = eoi ? "EOI" : "OCW2";
    const int base = (p[0] & 1) * 8;
    // Bits that were in service before the command and are not any more, which shows what the
    // command really ended. Old ISR $05 and new ISR $04 leave $01.
    const uint8_t cleared = uint8_t(p[9] & ~p[6]);
    // These three commands carry a level in their low three bits, so the IRQ comes from the
    // command itself. $62 sent to the slave is command 3 with level 2, printed as IRQ10. Command 6
    // has no EOI bit and therefore never gets the not-in-service note.
    if (command == 3 || command == 6 || command == 7) {
        gui_debug_trace_logger_format_tagged(out, size, "PIC", word, "%s $%02X %s IRQ%d%s  %s", chip, v,
                                             kOcw2Names[command], (v & 7) | base,
                                             (eoi && cleared == 0) ? "  NOT IN SERVICE" : "", regs);
    } else if (eoi && cleared != 0) {
        // A non-specific EOI names no level, so the level is found from the bit that was cleared.
        // The loop can stop before bit 7: cleared is not zero here, so if no lower bit is set it
        // must be 7. Cleared $08 on the slave prints IRQ11.
        int level = 7;
        for (int bit = 0; bit < 7; ++bit) {
            if (cleared >> bit & 1) {
                level = bit;
                break;
            }
        }
        gui_debug_trace_logger_format_tagged(out, size, "PIC", "EOI", "%s $%02X %s  Cleared IRQ%d  %s", chip, v,
                                             kOcw2Names[command], level + base, regs);
    } else {
        // What remains is the commands with neither a level nor an EOI bit, and a non-specific EOI
        // that cleared nothing.
        gui_debug_trace_logger_format_tagged(out, size, "PIC", word, "%s $%02X %s%s  %s", chip, v, kOcw2Names[command],
                                             eoi ? "  NOTHING IN SERVICE" : "", regs);
    }
}

// The value alone does not tell which initialization word it is; only its place in the sequence
// does. The record therefore carries a step number from 0, and step 3 or above is shown as ICW4.
void FormatPicInit(const uint8_t* p, const char* chip, char* out, size_t size) {
    const uint8_t v = p[3];
    switch (p[8]) {
        case 0:
            gui_debug_trace_logger_format_tagged(out, size, "PIC", "ICW1", "%s $%02X  %s %s ICW4:%s", chip, v,
                                                 (v & 0x08) ? "LEVEL" : "EDGE", (v & 0x02) ? "SINGLE" : "CASCADE",
                                                 (v & 0x01) ? "YES" : "NO");
            break;
        case 1:
            // The controller fills the low three bits of the vector with the request level, so
            // only the upper five bits of the value count. A value of $08 prints the range
            // $08-$0F.
            gui_debug_trace_logger_format_tagged(out, size, "PIC", "ICW2", "%s $%02X  Vectors:$%02X-$%02X", chip, v,
                                                 v & 0xF8, (v & 0xF8) | 7);
            break;
        case 2:
            // The same word has two encodings. The master gets a bit mask of the inputs with a
            // slave attached, the slave gets the number of its input: $04 on the master and $02 on
            // the slave both mean input 2.
            if (p[0] & 1)
                gui_debug_trace_logger_format_tagged(out, size, "PIC", "ICW3", "%s $%02X  Slave ID:%u", chip, v,
                                                     v & 7u);
            else
                gui_debug_trace_logger_format_tagged(out, size, "PIC", "ICW3", "%s $%02X  Slave on IR:$%02X", chip, v,
                                                     v);
            break;
        default:
            gui_debug_trace_logger_format_tagged(out, size, "PIC", "ICW4", "%s $%02X  8086:%u AEOI:%u SFNM:%u", chip, v,
                                                 v & 1u, v >> 1 & 1u, v >> 4 & 1u);
            break;
    }
}

}  // namespace

// Uses only the low four bits, so any argument returns a valid static string; 17 gives the same
// name as 1.
const char* gui_debug_trace_logger_irq_name(unsigned irq) {
    static const char* const kNames[16] = {
        "TIMER", "KEYBOARD", "CASCADE", "COM2", "COM1",       "LPT2/SOUND", "FLOPPY",      "LPT1",
        "RTC",   "ISA IRQ2", "ISA",     "ISA",  "PS/2 MOUSE", "FPU",        "PRIMARY IDE", "SECONDARY IDE"};
    return kNames[irq & 15];
}

void gui_debug_trace_logger_format_pic(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const char* chip = kControllerNames[p[0] & 1];
    char regs[40];
    // The register summary is built once, from the values after the event, and ends nearly every
    // line except those of the initialization words. It takes 23 characters, well within the
    // buffer.
    std::snprintf(regs, sizeof(regs), "IRR:$%02X ISR:$%02X IMR:$%02X", p[5], p[6], p[7]);
    switch (r.kind) {
        case 0:
        case 5: {
            const unsigned irq = p[1] & 15u;
            // The IMR covers the eight inputs of one chip, so the IRQ is reduced to its input
            // number before the test: IRQ12 looks at bit 4. The pending and in-service notes come
            // from record flags, not from the registers.
            gui_debug_trace_logger_format_tagged(
                out, size, "PIC", r.kind == 0 ? "REQUEST" : "LINE LOW", "IRQ%u %s  Vector:$%02X%s%s%s  %s", irq,
                gui_debug_trace_logger_irq_name(irq), p[2], (p[7] >> (irq & 7) & 1) ? "  MASKED" : "",
                (r.flags & 0x100) ? "  ALREADY PENDING" : "", (r.flags & 0x200) ? "  IN SERVICE" : "", regs);
            break;
        }
        case 1: {
            char unmasked[48];
            // The mask is inverted because a clear bit means enabled: IMR $FA leaves $05, inputs 0
            // and 2. The cast drops the high bits that ~ sets after promotion to int. The slave's
            // numbers start at 8.
            gui_debug_trace_logger_bit_list(uint8_t(~p[7]), (p[0] & 1) * 8, unmasked, sizeof(unmasked));
            gui_debug_trace_logger_format_tagged(out, size, "PIC", "MASK", "%s  IMR:$%02X->$%02X  Unmasked IRQs:%s  %s",
                                                 chip, p[4], p[7], unmasked, regs);
            break;
        }
        case 2: FormatPicCommand(p, chip, regs, out, size); break;
        case 4:
            // The controller answers with input 7 when the request has gone by the time of the
            // acknowledge, so the text names IR7 without reading it from the record. On the slave
            // that input is IRQ15.
            gui_debug_trace_logger_format_tagged(
                out, size, "PIC", "SPURIOUS", "%s IR7  Vector:$%02X  No request at acknowledge  %s", chip, p[2], regs);
            break;
        // Kind 3 and unlisted kinds are shown as initialization words.
        default: FormatPicInit(p, chip, out, size); break;
    }
}

// Gives the number of clock ticks a reload value stands for. Zero means the full range, 65536 in
// binary or 10000 in BCD, so the result is never zero and callers can divide by it.
uint32_t gui_debug_trace_logger_timer_count(uint16_t reload, bool bcd) {
    if (bcd) {
        // Each group of four bits is one decimal digit, so $1234 counts 1234 ticks and not 4660.
        const uint32_t value =
            (reload >> 12 & 15) * 1000u + (reload >> 8 & 15) * 100u + (reload >> 4 & 15) * 10u + (reload & 15);
        return value == 0 ? 10000 : value;
    }
    return reload == 0 ? 65536 : reload;
}

// Describes a reload value as a frequency for repeating modes or a duration for the others. The
// timer clock is 14318180 / 12, about 1193181.67 Hz. Reload 0 in mode 2 counts 65536 ticks and
// prints 18.21 Hz; reload 1193 in mode 0 prints one-shot 999.8 us.
void gui_debug_trace_logger_timer_rate_text(uint16_t reload, uint8_t mode, bool bcd, char* out /* 32 bytes */) {
    const uint32_t count = gui_debug_trace_logger_timer_count(reload, bcd);
    // Modes 2 and 3 (and their aliases 6 and 7) repeat; the others run once.
    if (((mode - 2) & 0xFA) == 0)
        std::snprintf(out, 32, "%.2f Hz", 1193181.6666666667 / double(count));
    else
        std::snprintf(out, 32, "one-shot %.1f us", double(count) * 12.0 * 1000000.0 / 14318180.0);
}

// Timer: reload (16), speaker reload (16), channel, value, access, mode, BCD,
// complete, byte read, speaker gate, speaker data, speaker mode, edge number.
void gui_debug_trace_logger_format_timer(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint16_t reload = Get16(p);
    const uint16_t speaker_reload = Get16(p + 2);
    const uint8_t channel = p[4];
    const uint8_t value = p[5];
    const uint8_t access = p[6] & 3;
    const uint8_t mode = p[7];
    const bool bcd = p[8] != 0;
    // Channel 3 marks a read-back command, not a counter. The clamp keeps the name lookups in
    // range; the read-back text does not use the names.
    const int n = channel > 2 ? 2 : channel;
    const char* ch = kCounterShort[n];
    const char* name = kCounterLong[n];
    char rate[32];
    gui_debug_trace_logger_timer_rate_text(reload, mode, bcd, rate);
    switch (r.kind) {
        case 0:
            gui_debug_trace_logger_format_tagged(
                out, size, "TIMER", "OUT0", "CH0 %s  Rising edge  IRQ0  Mode:%u Reload:$%04X %s%s", kCounterLong[0],
                mode, reload, rate, (r.flags & 0x100) ? "  SAME IRQ" : "");
            return;
        case 1:
            // In a read-back command bits 5 and 4 are active low, so a clear bit asks for the
            // count or the status. Bits 1 to 3 select the counters: $C2 prints COUNT and STATUS
            // with CH0:1.
            if (channel == 3)
                gui_debug_trace_logger_format_tagged(out, size, "TIMER", "READ-BACK", "$%02X %s%s CH0:%u CH1:%u CH2:%u",
                                                     value, (value & 0x20) ? "" : " COUNT",
                                                     (value & 0x10) ? "" : " STATUS", value >> 1 & 1u, value >> 2 & 1u,
                                                     value >> 3 & 1u);
            else if ((value & 0x30) == 0)
                gui_debug_trace_logger_format_tagged(out, size, "TIMER", "CONTROL", "%s %s  $%02X  LATCH COUNT", ch,
                                                     name, value);
            else
                gui_debug_trace_logger_format_tagged(
                    out, size, "TIMER", "CONTROL", "%s %s  $%02X  Mode:%u %s  Access:%s%s", ch, name, value, mode,
                    kCounterModes[mode > 5 ? 5 : mode], kAccessNames[access], bcd ? "  BCD" : "");
            return;
        case 2:
            // An ignored write is tested first, since without a control word there is no mode or
            // byte order to describe. Reload and rate are printed only once p[9] says the value is
            // complete; after the first of two bytes they would mislead.
            if (r.flags & 0x2)
                gui_debug_trace_logger_format_tagged(
                    out, size, "TIMER", "COUNTER", "%s %s  Write:$%02X  IGNORED, no control word yet", ch, name, value);
            else if (p[9] == 0)
                gui_debug_trace_logger_format_tagged(out, size, "TIMER", "COUNTER",
                                                     "%s %s  Write:$%02X  LSB, MSB pending", ch, name, value);
            else
                gui_debug_trace_logger_format_tagged(out, size, "TIMER", "COUNTER",
                                                     "%s %s  Write:$%02X  Reload:$%04X  Mode:%u  %s", ch, name, value,
                                                     reload, mode, rate);
            return;
        case 4:
            // The byte marker is 1 for the low half and 2 for the high half; any other value adds
            // no suffix.
            gui_debug_trace_logger_format_tagged(out, size, "TIMER", "READ", "%s %s  -> $%02X%s", ch, name, value,
                                                 p[10] == 1   ? "  LSB"
                                                 : p[10] == 2 ? "  MSB"
                                                              : "");
            return;
        default: {
            char speaker[32];
            // The speaker line uses channel 2's own reload and mode, stored apart from the general
            // fields, and takes them as binary. Gate and data come from bits 0 and 1 of the value
            // byte.
            gui_debug_trace_logger_timer_rate_text(speaker_reload, p[13], false, speaker);
            gui_debug_trace_logger_format_tagged(out, size, "TIMER", "SPEAKER",
                                                 "Gate:%u  Data:%u  CH2 Mode:%u Reload:$%04X %s", value & 1u,
                                                 value >> 1 & 1u, p[13], speaker_reload, speaker);
            return;
        }
    }
}

// DMA: address (32), count (16), base address (16), base count (16),
// channel, mode, register, value, mask, flip-flop, reason, page.
void gui_debug_trace_logger_format_dma(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint32_t address = Get32(p);
    const uint16_t count = Get16(p + 4);
    const uint16_t base_address = Get16(p + 6);
    const uint16_t base_count = Get16(p + 8);
    // Masking to 0-7 keeps the purpose lookup and the mask shift below in range.
    const unsigned channel = p[10] & 7u;
    const uint8_t mode = p[11];
    const uint8_t reg = p[12];
    const uint8_t value = p[13];
    const uint8_t mask = p[14];
    const bool flip_flop = p[15] != 0;
    const uint8_t reason = p[16];
    const uint8_t page = p[17];
    // Channels 0 to 3 belong to chip 1 and channels 4 to 7 to chip 2.
    const unsigned chip = (channel >> 2) + 1;
    const char* purpose = kDmaPurposes[channel];
    // The mask byte holds one bit for each channel of both chips, so the full channel number is
    // the shift.
    const char* masked = (mask >> channel & 1) ? "  MASKED" : "";
    switch (r.kind) {
        case 1:
            gui_debug_trace_logger_format_tagged(out, size, "DMA", "REQUEST",
                                                 "CH%u %s  Address:$%06X  Count:$%04X  Mode:$%02X%s", channel, purpose,
                                                 address, count, mode, masked);
            return;
        case 2: {
            // A 16-bit channel addresses words: its page's low bit is not used.
            const uint32_t base =
                channel < 4 ? uint32_t(page) << 16 | base_address : (uint32_t(page >> 1) << 16 | base_address) << 1;
            // The controller transfers one unit more than the programmed count, so $01FF prints
            // 512 and $FFFF prints 65536. The unit is a word from channel 4 up.
            gui_debug_trace_logger_format_tagged(
                out, size, "DMA", "END", "CH%u %s  TERMINAL COUNT  %s  Base:$%06X Length:%u %s  %s%s", channel, purpose,
                kDmaTransfers[mode >> 2 & 3], base, unsigned(base_count) + 1, channel >= 4 ? "words" : "bytes",
                (mode & 0x10) ? "AUTO-INIT reloaded" : "SINGLE", masked);
            return;
        }
        case 3:
            gui_debug_trace_logger_format_tagged(out, size, "DMA", "UNSUPPORTED", "CH%u  Write:$%02X  %s", channel,
                                                 value, kDmaReasons[reason > 2 ? 2 : reason]);
            return;
        // Kind 0 and unlisted kinds go on to the code below as register writes.
        default: break;
    }
    // Register numbers from $10 up stand for page registers, and the low four bits give the port:
    // $12 is port $82. They must be handled before the switch, whose default would take them for
    // address or count registers.
    if (reg >= 0x10) {
        if (r.flags & 0x8)
            gui_debug_trace_logger_format_tagged(out, size, "DMA", "PAGE",
                                                 "Port:$%02X  Write:$%02X  No channel uses this page register",
                                                 0x80 | (reg & 0x0F), value);
        else
            gui_debug_trace_logger_format_tagged(out, size, "DMA", "PAGE",
                                                 "Port:$%02X  CH%u %s  Write:$%02X  Address:$%06X", 0x80 | (reg & 0x0F),
                                                 channel, purpose, value, address);
        return;
    }
    switch (reg) {
        case 8:
            gui_debug_trace_logger_format_tagged(out, size, "DMA", "COMMAND", "Chip %u  Write:$%02X%s", chip, value,
                                                 (value & 0x04) ? "  DISABLED" : "");
            return;
        case 9:
            gui_debug_trace_logger_format_tagged(out, size, "DMA", "SOFTWARE", "CH%u %s  %s", channel, purpose,
                                                 (value & 0x04) ? "SET" : "CLEAR");
            return;
        case 10:
            gui_debug_trace_logger_format_tagged(out, size, "DMA", "MASK", "CH%u %s  %s", channel, purpose,
                                                 (value & 0x04) ? "MASKED" : "UNMASKED");
            return;
        case 11:
            // The text decodes the byte being written, not the record's mode field. $58 reads as
            // MEM>I/O from bits 2 and 3, SINGLE from bits 6 and 7, and AUTO-INIT from bit 4.
            gui_debug_trace_logger_format_tagged(out, size, "DMA", "MODE", "CH%u %s  $%02X  %s %s%s%s", channel,
                                                 purpose, value, kDmaTransfers[value >> 2 & 3],
                                                 kDmaModes[value >> 6 & 3], (value & 0x10) ? " AUTO-INIT" : "",
                                                 (value & 0x20) ? " DECREMENT" : "");
            return;
        case 12: gui_debug_trace_logger_format_tagged(out, size, "DMA", "FLIP-FLOP", "Chip %u  Cleared", chip); return;
        case 13: gui_debug_trace_logger_format_tagged(out, size, "DMA", "CLEAR", "Chip %u  Master clear", chip); return;
        case 14:
        case 15: {
            char list[24];
            // channel & 4 is 0 or 4, which is just the shift that brings the chip's four mask bits
            // down. Mask $35 gives $5 for chip 1 and $3 for chip 2. The recorded mask is shown,
            // not the written value.
            gui_debug_trace_logger_bit_list(uint8_t(mask >> (channel & 4) & 0x0F), 0, list, sizeof(list));
            gui_debug_trace_logger_format_tagged(out, size, "DMA", "MASK", "Chip %u  $%X  Masked channels:%s", chip,
                                                 unsigned(mask >> (channel & 4) & 0x0F), list);
            return;
        }
        // Only registers 0 to 7 reach this point, even ones for addresses and odd ones for counts.
        // These 16-bit registers are written a byte at a time, and the flip-flop field tells which
        // half this write was.
        default:
            gui_debug_trace_logger_format_tagged(out, size, "DMA", (reg & 1) ? "COUNT" : "ADDRESS",
                                                 "CH%u %s  Write:$%02X %s  Address:$%06X  Count:$%04X", channel,
                                                 purpose, value, flip_flop ? "LOW " : "HIGH", address, count);
            return;
    }
}
