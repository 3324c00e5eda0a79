// Lines of the keyboard controller's and the keyboard's records, and of the
// mouse and joystick records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// value, target, code, queued, count, set, reason, command byte, scan codes
TraceRecord Keyboard(uint8_t kind, std::vector<uint8_t> bytes, uint16_t flags = 0) {
    // The list is positional from the start of the payload, so a case that needs a late field has
    // to spell out the ones before it, as the zeros ahead of the scan codes do.
    return BytesRecord(TraceCategory::Keyboard, kind, bytes, flags);
}

// For commands the second byte picks the target: 0 a controller command, 1 a controller parameter,
// 2 a byte for the keyboard. The third byte then names the command that a parameter belongs to,
// such as 0xED for SET LEDS. Flag 0x100 marks the AUX side, where 0xFA is not named ACK.
TEST(TraceKeyboardText, Lines) {
    // The typematic parameter holds the delay in bits 5-6 and the rate in bits 0-4: $7F gives (3 +
    // 1) x 250 = 1000 ms and a period of (8 + 7) x 8 / 240 = 0.5 s, so 2.0/s. In the command byte
    // bits 4 and 5 disable a device, which is why $30 reads OFF for both. On the output port bit 1
    // is A20 and a clear bit 0 is the reset, so $DC shows both effects. The PAUSE case has a count
    // of 10 but lists the eight codes stored.
    const Case cases[] = {
        {Keyboard(0, {0, 1, 0x1E, 1, 1, 2, 0, 0, 0x1C}),
         "  [KEYBRD] KEY        MAKE   A  Code:$1E  Set 2: 1C  Queued:1"},
        {Keyboard(0, {0, 0, 0x9D, 3, 3, 2, 0, 0, 0xE0, 0xF0, 0x14}),
         "  [KEYBRD] KEY        BREAK  RIGHT CTRL  Code:$9D  Set 2: E0 F0 14  Queued:3"},
        {Keyboard(0, {0, 2, 0x55, 0, 0, 1}), "  [KEYBRD] KEY        REPEAT ?  Code:$55  Set 1: -  Queued:0"},
        {Keyboard(0, {0, 1, 0xC5, 8, 10, 1, 0, 0, 0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x00, 0x00}),
         "  [KEYBRD] KEY        MAKE   PAUSE  Code:$C5  Set 1: E1 1D 45 E1 9D C5 00 00  Queued:8"},
        {Keyboard(1, {0x1C, 0, 0, 2}), "  [KEYBRD] READ       $0060 -> $1C  KBD  Queued:2"},
        {Keyboard(6, {0x08, 0, 0, 0}, 0x100),
         "  [KEYBRD] READ       $0060 -> $08  AUX  EMPTY, last byte again  Queued:0"},
        {Keyboard(2, {0xF1, 0, 0xF1}), "  [KEYBRD] COMMAND    8042 CMD $F1  PULSE"},
        {Keyboard(2, {0xFE, 0, 0xFE}), "  [KEYBRD] COMMAND    8042 CMD $FE  PULSE RESET"},
        {Keyboard(2, {0x45, 0, 0x45}), "  [KEYBRD] COMMAND    8042 CMD $45  UNHANDLED"},
        {Keyboard(2, {0x2A, 0, 0x2A}), "  [KEYBRD] COMMAND    8042 CMD $2A  READ RAM"},
        {Keyboard(2, {0x45, 1, 0x60}),
         "  [KEYBRD] COMMAND    8042 COMMAND BYTE <- $45  KBD IRQ:1 AUX IRQ:0 SYS:1 KBD:ON AUX:ON XLAT:1"},
        {Keyboard(2, {0x30, 1, 0x60}),
         "  [KEYBRD] COMMAND    8042 COMMAND BYTE <- $30  KBD IRQ:0 AUX IRQ:0 SYS:0 KBD:OFF AUX:OFF XLAT:0"},
        {Keyboard(2, {0xDF, 1, 0xD2}), "  [KEYBRD] COMMAND    8042 PARAM $DF  WRITE KEYBOARD BUFFER"},
        {Keyboard(2, {0xF4, 2, 0}), "  [KEYBRD] COMMAND    KEYBOARD $F4  ENABLE"},
        {Keyboard(2, {0xEF, 2, 0}), "  [KEYBRD] COMMAND    KEYBOARD $EF  UNKNOWN"},
        {Keyboard(2, {0x05, 2, 0xED}), "  [KEYBRD] COMMAND    KEYBOARD $05  SET LEDS parameter  Scroll:1 Num:0 Caps:1"},
        {Keyboard(2, {0x00, 2, 0xF0}), "  [KEYBRD] COMMAND    KEYBOARD $00  SCAN CODE SET parameter  Query"},
        {Keyboard(2, {0x02, 2, 0xF0}), "  [KEYBRD] COMMAND    KEYBOARD $02  SCAN CODE SET parameter  Set 2"},
        {Keyboard(2, {0x00, 2, 0xF3}),
         "  [KEYBRD] COMMAND    KEYBOARD $00  TYPEMATIC parameter  Delay:250 ms Rate:30.0/s"},
        {Keyboard(2, {0x7F, 2, 0xF3}),
         "  [KEYBRD] COMMAND    KEYBOARD $7F  TYPEMATIC parameter  Delay:1000 ms Rate:2.0/s"},
        {Keyboard(2, {0xF4, 2, 0xED}, 0x800),
         "  [KEYBRD] COMMAND    KEYBOARD $F4  ENABLE  Ends SET LEDS, taken as a command"},
        {Keyboard(3, {0xDF, 0, 0xDD}), "  [KEYBRD] PORT       Output $DD -> $DF  A20:ON "},
        {Keyboard(9, {0xDC, 0, 0xDF}), "  [KEYBRD] PORT       Output $DF -> $DC  A20:OFF  RESET"},
        {Keyboard(4, {0, 0, 0x1E, 0, 0, 0, 0}), "  [KEYBRD] REJECT     A  Code:$1E  Keyboard not scanning  Queued:0"},
        {Keyboard(4, {0, 0, 0xC8, 16, 0, 0, 1}), "  [KEYBRD] REJECT     UP  Code:$C8  Buffer overrun  Queued:16"},
        {Keyboard(5, {0xFA}), "  [KEYBRD] BYTE       KBD <- $FA  ACK"},
        {Keyboard(5, {0xFA}, 0x100), "  [KEYBRD] BYTE       AUX <- $FA"},
        {Keyboard(5, {0xAA}, 0x200),
         "  [KEYBRD] BYTE       KBD <- $AA  SELF TEST OK  LOST, replaced before the CPU read it"},
        {Keyboard(5, {0x00}, 0x500), "  [KEYBRD] BYTE       AUX <- $00  TIMEOUT"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// axes (4 x 16), new buttons, old buttons, then device, count, pending, port
// value and eight bytes
TraceRecord Input(uint8_t kind, uint16_t now, uint16_t before, std::vector<uint8_t> bytes, uint16_t flags = 0,
                  std::vector<int16_t> axes = {}) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Input);
    r.kind = kind;
    r.flags = flags;
    // Axes take offsets 0 to 7, two bytes each. At most four may be passed, since a fifth would
    // land on the button words written next.
    for (size_t i = 0; i < axes.size(); ++i) std::memcpy(r.payload + 2 * i, &axes[i], 2);
    std::memcpy(r.payload + 8, &now, 2);
    std::memcpy(r.payload + 10, &before, 2);
    // The device is the first of these bytes, at offset 12; the list has to fit in what is left of
    // the payload.
    std::memcpy(r.payload + 12, bytes.data(), bytes.size());
    return r;
}

// Button changes come from comparing both words: new 0x5 with old 0x2 presses bits 0 and 2 and
// releases bit 1. A button held in both, like bit 0 in the joystick case, is not listed. The count
// of a mouse command includes the command byte itself, so a count of 1 means no reply.
TEST(TraceInputText, Lines) {
    // PS/2 deltas take their sign from the first byte: $FF is 255 under $09, but -1 under $F6,
    // whose bits 4 and 5 are set. A serial packet keeps the top two bits of each delta in its
    // first byte: 7F 3F 01 joins 11 and 000001 to $C1, so dy is -63. A joystick time is stored in
    // steps of 5 us, so 200 prints as 1000us, and 0 means an open axis.
    const Case cases[] = {
        {Input(0, 0x5, 0x2, {0}), "  [INPUT]  CHANGE     MOUSE    Pressed:LEFT+MIDDLE  Released:RIGHT"},
        {Input(0, 0x0, 0x1, {0}), "  [INPUT]  CHANGE     MOUSE    Pressed:-  Released:LEFT"},
        {Input(7, 0x91, 0x01, {1}), "  [INPUT]  CHANGE     JOYSTICK Pressed:UP+RIGHT  Released:-"},
        {Input(1, 0, 0, {2, 2, 0, 0, 0xF4, 0xFA}), "  [INPUT]  MOUSE CMD  PS/2 <- $F4  ENABLE REPORTING  Reply: FA"},
        {Input(1, 0, 0, {2, 1, 0, 0, 0xE1}), "  [INPUT]  MOUSE CMD  PS/2 <- $E1  UNKNOWN  Reply: -"},
        {Input(1, 0, 0, {2, 2, 0xF3, 0, 0xC8, 0xFA}, 0x100),
         "  [INPUT]  MOUSE CMD  PS/2 <- $C8  SET SAMPLE RATE parameter  Reply: FA"},
        {Input(1, 0, 0, {2, 2, 0xE8, 0, 0x09, 0xFE}, 0x300),
         "  [INPUT]  MOUSE CMD  PS/2 <- $09  SET RESOLUTION parameter  REJECTED  Reply: FE"},
        {Input(1, 0, 0, {2, 2, 0, 0, 0x42, 0x42}, 0x400), "  [INPUT]  MOUSE CMD  PS/2 <- $42  WRAP echo: 42"},
        {Input(2, 0, 0, {2, 3, 0, 0, 0x09, 0x05, 0xFF}), "  [INPUT]  MOUSE PKT  PS/2 -> 09 05 FF  L-- dx:5 dy:255"},
        {Input(2, 0, 0, {2, 3, 0, 0, 0xF6, 0xFB, 0xFF}),
         "  [INPUT]  MOUSE PKT  PS/2 -> F6 FB FF  -MR dx:-5 dy:-1  X OVERFLOW  Y OVERFLOW"},
        {Input(2, 0, 0, {3, 3, 0, 0, 0x7F, 0x3F, 0x01}), "  [INPUT]  MOUSE PKT  SERIAL -> 7F 3F 01  LR dx:-1 dy:-63"},
        {Input(2, 0, 0, {3, 2, 0, 0, 0x40, 0x00}), "  [INPUT]  MOUSE PKT  SERIAL -> 40 00"},
        {Input(2, 0, 0, {3, 1, 0, 0, 'M'}, 0x800), "  [INPUT]  MOUSE PKT  SERIAL -> 4D  IDENT 'M'"},
        {Input(3, 0, 0, {1, 4, 0, 0xE0, 200, 150, 0, 0}, 0, {512, 300}),
         "  [INPUT]  JOY FIRE   $0201  A-X:1000us(512)  A-Y:750us(300)  B-X:OPEN  B-Y:OPEN  Switches:E"},
        {Input(4, 0, 0, {0, 0, 0, 0, 1}), "  [INPUT]  MOUSE RTS  SERIAL RTS UP, ident follows"},
        {Input(4, 0, 0, {0, 0, 0, 0, 0}), "  [INPUT]  MOUSE RTS  SERIAL RTS DOWN, mouse silent"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

}  // namespace
