// Text of the FM chips' records: register writes decoded by register family,
// and status reads.
#include <cstdio>
#include <cstring>

#include "trace/trace_format.h"

namespace {

// Decodes FM register writes and status reads into tagged lines, grouped by kind into key,
// frequency, operator, channel, timer, status and global records. Channel and pitch are taken from
// the record, not worked out from the register number. Notes about ignored writes, aliases and
// four-operator pairs are prepared before the switch, so a branch can append them, empty or not.
// Channels and slots are stored from zero, while the text counts channels from one.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Bit 0x20 is key-on, and a note starts or stops when that bit changes. A write that leaves it as
// it was, for example to alter the pitch of a sounding note, is marked "no edge". The space after
// "ON " keeps it as wide as "OFF".
const char* KeyState(uint8_t value, uint8_t previous) {
    const bool now = (value & 0x20) != 0, before = (previous & 0x20) != 0;
    if (now) return before ? "ON, no edge" : "ON ";
    return before ? "OFF" : "OFF, no edge";
}

}  // namespace

// Payload: register, frequency (16 bits each), value, channel, chip,
// previous, slot (signed), connection.
void gui_debug_trace_logger_format_fm(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const unsigned reg = Get16(p);
    const unsigned frequency = Get16(p + 2);
    const uint8_t value = p[4];
    const uint8_t channel = p[5];
    const int chip = p[6];
    const uint8_t previous = p[7];
    const int slot = int8_t(p[8]);
    const uint8_t connection = p[9];
    // The word packs the block into bits 10 to 12 and the frequency number into the low ten:
    // 0x1244 gives block 4 and FNum $244.
    const unsigned block = frequency >> 10 & 7u;
    const unsigned fnum = frequency & 0x3FFu;

    char extra[32] = "";
    // An ignored write takes priority over an alias. The alias target joins the register's family
    // and bank with the channel counted inside its bank: $0C9 with channel 1 gives $0C1, and for
    // $1xx registers 9 is first taken off the channel.
    if (r.flags & 0x100)
        std::snprintf(extra, sizeof(extra), "  NO REGISTER, IGNORED");
    else if (r.flags & 0x200)
        std::snprintf(extra, sizeof(extra), "  ALIAS OF $%03X",
                      (reg & 0x1F0u) | unsigned(channel - 9 * (reg >> 8 & 1)));
    char four_op[24] = "";
    // Channel 0xFF means the register belongs to no channel, so there is no pair to look for.
    if ((r.flags & 0x400) && channel != 0xFF) {
        // The first channel of each pair, in the bit order of the connection byte; the partner is
        // three higher. With bit 0 set, channel 3 matches base 0 and prints "4-OP CH1+CH4". No
        // channel belongs to two pairs, so the search can stop at its first match.
        static const int kBases[6] = {0, 1, 2, 9, 10, 11};
        for (int i = 0; i < 6; ++i) {
            if (!(connection >> i & 1)) continue;
            if (kBases[i] == channel || kBases[i] == channel - 3) {
                std::snprintf(four_op, sizeof(four_op), "  4-OP CH%u+CH%u", kBases[i] + 1u, kBases[i] + 4u);
                break;
            }
        }
    }

    switch (r.kind) {
        case 0:
            // An ignored write has no channel worth naming, so the raw register is shown instead.
            if (r.flags & 0x100)
                gui_debug_trace_logger_format_tagged(out, size, "FM", "KEY", "OPL%d $%03X <- $%02X%s", chip, reg, value,
                                                     extra);
            else
                gui_debug_trace_logger_format_tagged(out, size, "FM", "KEY", "OPL%d CH%u %s  Block:%u FNum:$%03X%s%s",
                                                     chip, channel + 1u, KeyState(value, previous), block, fnum,
                                                     four_op, extra);
            return;
        // The cast wraps 0xFF + 1 to 0, so a record without a channel shows CH0 rather than CH256;
        // the channel line below does the same.
        case 1:
            gui_debug_trace_logger_format_tagged(out, size, "FM", "FREQ",
                                                 "OPL%d CH%u  $%03X <- $%02X  Block:%u FNum:$%03X%s", chip,
                                                 uint8_t(channel + 1u), reg, value, block, fnum, extra);
            return;
        case 2: {
            char op[24] = "";
            // A negative slot means no operator and leaves the prefix empty. Otherwise there are
            // 18 slots to a bank, in groups of six: three modulators, then their three carriers.
            // Slot 22 has s = 4, which gives 9 + 0 + 1 + 1 = channel 11, carrier.
            if (slot >= 0) {
                const int s = slot % 18;
                std::snprintf(op, sizeof(op), "OP%d CH%d %s  ", slot, 9 * (slot / 18) + 3 * (s / 6) + s % 3 + 1,
                              (s / 3) % 2 ? "CAR" : "MOD");
            }
            char field[40];
            // The mask drops the bank bit and the slot offset, leaving the family: $143 becomes
            // 0x40. What is left over is taken as the waveform select.
            switch (reg & 0xE0u) {
                case 0x20:
                    std::snprintf(field, sizeof(field), "AM:%u VIB:%u EG:%u KSR:%u MUL:%u", value >> 7, value >> 6 & 1u,
                                  value >> 5 & 1u, value >> 4 & 1u, value & 15u);
                    break;
                case 0x40: std::snprintf(field, sizeof(field), "KSL:%u TL:$%02X", value >> 6, value & 0x3Fu); break;
                case 0x60: std::snprintf(field, sizeof(field), "AR:%u DR:%u", value >> 4, value & 15u); break;
                case 0x80: std::snprintf(field, sizeof(field), "SL:%u RR:%u", value >> 4, value & 15u); break;
                default: std::snprintf(field, sizeof(field), "WS:%u", value & 7u); break;
            }
            gui_debug_trace_logger_format_tagged(out, size, "FM", "OPERATOR", "OPL%d $%03X <- $%02X  %s%s%s", chip, reg,
                                                 value, op, field, extra);
            return;
        }
        case 3:
            gui_debug_trace_logger_format_tagged(out, size, "FM", "CHANNEL",
                                                 "OPL%d CH%u  $%03X <- $%02X  CNT:%u FB:%u A:%u B:%u%s%s", chip,
                                                 uint8_t(channel + 1u), reg, value, value & 1u, value >> 1 & 7u,
                                                 value >> 4 & 1u, value >> 5 & 1u, four_op, extra);
            return;
        case 5:
            // Testing the low byte alone treats both banks alike. Timers count up from the written
            // value to 256, in steps of 80 us for register 2 and 320 us for register 3, so 0xFF
            // gives 80 us on timer 1 and 0 gives 20480 us.
            if ((reg & 0xFF) == 0x04)
                gui_debug_trace_logger_format_tagged(
                    out, size, "FM", "TIMER", "OPL%d CONTROL <- $%02X  Reset:%u Mask 1:%u 2:%u  Start 1:%u 2:%u", chip,
                    value, value >> 7, value >> 6 & 1u, value >> 5 & 1u, value & 1u, value >> 1 & 1u);
            else
                gui_debug_trace_logger_format_tagged(
                    out, size, "FM", "TIMER", "OPL%d Timer %u <- $%02X  Period:%u us", chip, (reg & 0xFFu) - 1u, value,
                    (reg & 0xFF) == 0x02 ? 20480u - 80u * value : 81920u - 320u * value);
            return;
        // The three bits are decoded from the value read: 0xC0 prints IRQ:1 T1:1 T2:0.
        case 6:
            gui_debug_trace_logger_format_tagged(out, size, "FM", "STATUS", "OPL%d $%02X -> $%02X  IRQ:%u T1:%u T2:%u",
                                                 chip, previous, value, value >> 7, value >> 6 & 1u, value >> 5 & 1u);
            return;
        default:
            // Unlike the timer test, this compares the full number with its bank bit, as $104 and
            // $105 exist in the second bank alone.
            switch (reg) {
                case 0x0BD:
                    gui_debug_trace_logger_format_tagged(
                        out, size, "FM", "GLOBAL", "OPL%d $BD <- $%02X  AM:%u VIB:%u Rhythm:%u Drums:$%02X", chip,
                        value, value >> 7, value >> 6 & 1u, value >> 5 & 1u, value & 0x1Fu);
                    return;
                case 0x001:
                    gui_debug_trace_logger_format_tagged(out, size, "FM", "GLOBAL",
                                                         "OPL%d $001 <- $%02X  Waveform select:%s", chip, value,
                                                         (value & 0x20) ? "ON" : "OFF");
                    return;
                case 0x008:
                    gui_debug_trace_logger_format_tagged(out, size, "FM", "GLOBAL",
                                                         "OPL%d $008 <- $%02X  CSM:%u NOTE-SEL:%u", chip, value,
                                                         value >> 7, value >> 6 & 1u);
                    return;
                // The bits follow the order of the pair bases above, counted from one: bit 3 is
                // base 9 and prints 10+13.
                case 0x104:
                    gui_debug_trace_logger_format_tagged(
                        out, size, "FM", "GLOBAL", "OPL%d $104 <- $%02X  4-OP pairs:%s%s%s%s%s%s", chip, value,
                        (value & 1) ? " 1+4" : "", (value & 2) ? " 2+5" : "", (value & 4) ? " 3+6" : "",
                        (value & 8) ? " 10+13" : "", (value & 16) ? " 11+14" : "", (value & 32) ? " 12+15" : "");
                    return;
                case 0x105:
                    gui_debug_trace_logger_format_tagged(out, size, "FM", "GLOBAL", "OPL%d $105 <- $%02X  OPL3 mode:%s",
                                                         chip, value, (value & 1) ? "ON" : "OFF");
                    return;
                default:
                    gui_debug_trace_logger_format_tagged(out, size, "FM", "GLOBAL", "OPL%d $%03X <- $%02X%s", chip, reg,
                                                         value, extra);
                    return;
            }
    }
}
