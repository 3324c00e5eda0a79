// Lines of the FM chips' records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// Packs the register and the frequency word into bytes 0 to 3 and six single bytes from 4 on. The
// frequency word holds the block in bits 10 to 12 and the F-number in the low ten bits: 0x1000 |
// 0x157 prints Block:4 FNum:$157. Channels count from 0 here and from 1 in the text.
TraceRecord Fm(uint8_t kind, uint16_t reg, uint8_t value, uint8_t previous, uint8_t channel, uint16_t flags = 0,
               uint16_t frequency = 0, int8_t slot = -1, uint8_t chip = 0, uint8_t connection = 0) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Fm);
    r.kind = kind;
    r.flags = flags;
    std::memcpy(r.payload, &reg, 2);
    std::memcpy(r.payload + 2, &frequency, 2);
    // The order fixes the offsets: value 4, channel 5, chip 6, previous 7, slot 8, connection 9. A
    // slot of -1 is stored as $FF, the mark for no operator.
    const uint8_t bytes[] = {value, channel, chip, previous, uint8_t(slot), connection};
    std::memcpy(r.payload + 4, bytes, sizeof(bytes));
    return r;
}

// Key lines compare bit 5 of value and previous: $20 after $20 is "ON, no edge", while $31 after
// $00 is a plain ON. Flags $100, $200 and $400 add the ignored, alias and 4-OP notes. Timer
// periods count up to 256: timer 1 at $FF lasts (256 - 255) x 80 = 80 us, and timer 2 at $00 lasts
// 256 x 320 = 81920 us.
TEST(TraceFmText, Lines) {
    const Case cases[] = {
        {Fm(0, 0xB0, 0x31, 0x00, 0, 0, 0x1000 | 0x157), "  [FM]     KEY        OPL0 CH1 ON   Block:4 FNum:$157"},
        {Fm(0, 0xB0, 0x20, 0x20, 0, 0, 0x0000), "  [FM]     KEY        OPL0 CH1 ON, no edge  Block:0 FNum:$000"},
        {Fm(0, 0xB3, 0x00, 0x20, 3, 0, 0x0C00), "  [FM]     KEY        OPL0 CH4 OFF  Block:3 FNum:$000"},
        {Fm(0, 0xB3, 0x00, 0x00, 3, 0, 0x0C00), "  [FM]     KEY        OPL0 CH4 OFF, no edge  Block:3 FNum:$000"},
        {Fm(0, 0xB9, 0x20, 0x00, 0, 0x200, 0), "  [FM]     KEY        OPL0 CH1 ON   Block:0 FNum:$000  ALIAS OF $0B0"},
        {Fm(0, 0xBC, 0x20, 0, 0xFF, 0x100), "  [FM]     KEY        OPL0 $0BC <- $20  NO REGISTER, IGNORED"},
        {Fm(0, 0x1B3, 0x20, 0, 12, 0x400, 0, -1, 1, 0x08),
         "  [FM]     KEY        OPL1 CH13 ON   Block:0 FNum:$000  4-OP CH10+CH13"},
        {Fm(1, 0xA9, 0x57, 0, 0, 0x200, 0x0157),
         "  [FM]     FREQ       OPL0 CH1  $0A9 <- $57  Block:0 FNum:$157  ALIAS OF $0A0"},
        {Fm(1, 0xAC, 0x57, 0, 0xFF, 0x100),
         "  [FM]     FREQ       OPL0 CH0  $0AC <- $57  Block:0 FNum:$000  NO REGISTER, IGNORED"},
        {Fm(2, 0x20, 0xF1, 0, 0, 0, 0, 0),
         "  [FM]     OPERATOR   OPL0 $020 <- $F1  OP0 CH1 MOD  AM:1 VIB:1 EG:1 KSR:1 MUL:1"},
        {Fm(2, 0x143, 0x8A, 0, 9, 0, 0, 21), "  [FM]     OPERATOR   OPL0 $143 <- $8A  OP21 CH10 CAR  KSL:2 TL:$0A"},
        {Fm(2, 0x65, 0xF2, 0, 2, 0, 0, 17), "  [FM]     OPERATOR   OPL0 $065 <- $F2  OP17 CH9 CAR  AR:15 DR:2"},
        {Fm(2, 0x88, 0x37, 0, 4, 0, 0, 7), "  [FM]     OPERATOR   OPL0 $088 <- $37  OP7 CH5 MOD  SL:3 RR:7"},
        {Fm(2, 0xE0, 0xFF, 0, 0, 0, 0, 0), "  [FM]     OPERATOR   OPL0 $0E0 <- $FF  OP0 CH1 MOD  WS:7"},
        {Fm(2, 0x26, 0x01, 0, 0xFF, 0x100, 0, -1),
         "  [FM]     OPERATOR   OPL0 $026 <- $01  AM:0 VIB:0 EG:0 KSR:0 MUL:1  NO REGISTER, IGNORED"},
        {Fm(3, 0xC0, 0x3B, 0, 0, 0x400, 0, -1, 0, 0x01),
         "  [FM]     CHANNEL    OPL0 CH1  $0C0 <- $3B  CNT:1 FB:5 A:1 B:1  4-OP CH1+CH4"},
        {Fm(5, 0x04, 0x81, 0, 0xFF), "  [FM]     TIMER      OPL0 CONTROL <- $81  Reset:1 Mask 1:0 2:0  Start 1:1 2:0"},
        {Fm(5, 0x02, 0xFF, 0, 0xFF), "  [FM]     TIMER      OPL0 Timer 1 <- $FF  Period:80 us"},
        {Fm(5, 0x03, 0x00, 0, 0xFF), "  [FM]     TIMER      OPL0 Timer 2 <- $00  Period:81920 us"},
        {Fm(6, 0, 0xC0, 0x00, 0xFF), "  [FM]     STATUS     OPL0 $00 -> $C0  IRQ:1 T1:1 T2:0"},
        {Fm(4, 0xBD, 0xE5, 0, 0xFF), "  [FM]     GLOBAL     OPL0 $BD <- $E5  AM:1 VIB:1 Rhythm:1 Drums:$05"},
        {Fm(4, 0x1BD, 0xE5, 0, 0xFF), "  [FM]     GLOBAL     OPL0 $1BD <- $E5"},
        {Fm(4, 0x01, 0x20, 0, 0xFF), "  [FM]     GLOBAL     OPL0 $001 <- $20  Waveform select:ON"},
        {Fm(4, 0x08, 0x40, 0, 0xFF), "  [FM]     GLOBAL     OPL0 $008 <- $40  CSM:0 NOTE-SEL:1"},
        {Fm(4, 0x104, 0x29, 0, 0xFF), "  [FM]     GLOBAL     OPL0 $104 <- $29  4-OP pairs: 1+4 10+13 12+15"},
        {Fm(9, 0x105, 0x01, 0, 0xFF), "  [FM]     GLOBAL     OPL0 $105 <- $01  OPL3 mode:ON"},
    };
    // Some rows guard the limits of decoding. Channel $FF prints as CH0 on a FREQ line, $1BD gets
    // no rhythm details though $BD does, and an unassigned kind such as 9 is shown as GLOBAL. The
    // 4-OP pair comes from the connection bit, so CH13 with bit 3 set names the pair CH10+CH13.
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

}  // namespace
