// Lines of the video cards' records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// Raster line value for a CRTC that is not running: the text then says "CRTC stopped" instead of a
// line and dot. In a frame record the same value means that no "Written at line" is shown.
constexpr uint16_t kStopped = 0xFFFF;

// Names the fields of the records that share the register layout, with defaults for those a row
// leaves out. Rows use designated initializers, so the order of the members has to stay in step
// with them. Some fields change meaning with the kind: kept is the number of lines in a retrace
// record, and extra is a bank address, a colour, a frame number or the bytes per pixel.
struct Register {
    uint8_t kind = 1;
    uint8_t group = 0;
    uint8_t index = 0;
    uint8_t value = 0;
    // The value the card stored, which can differ from the one written. Register lines show it
    // when flag 2h is set.
    uint16_t kept = 0;
    uint8_t card = 0;
    uint16_t line = 0;
    uint16_t dot = 0;
    // Bits seen in the rows below: 2h shows the kept value, 100h marks MMIO, 200h the extended
    // palette, 400h a raised IRQ2 and 800h a valid bank address in extra.
    uint16_t flags = 0;
    uint32_t extra = 0;
    uint8_t index_bits = 0;
    // Hundredths of a hertz, so 7008 prints as 70.08 Hz.
    uint32_t rate = 0;
    uint16_t dots = 0;
};

// A register, palette, retrace or DAC record laid out as the card pushes it.
TraceRecord Reg(const Register& f) {
    // Starts from zeros, then fills extra at 0, rate at 4, kept at 8, line at 10, dot at 12 and
    // dots at 14. The formatter reads these same offsets.
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Video);
    r.kind = f.kind;
    r.flags = f.flags;
    Put32(r.payload, f.extra);
    Put32(r.payload + 4, f.rate);
    Put16(r.payload + 8, f.kept);
    Put16(r.payload + 10, f.line);
    Put16(r.payload + 12, f.dot);
    Put16(r.payload + 14, f.dots);
    // Goes to offsets 16 through 20 in this order, which differs from the order of the struct.
    const uint8_t bytes[] = {f.index, f.value, f.group, f.card, f.index_bits};
    std::memcpy(r.payload + 16, bytes, sizeof(bytes));
    return r;
}

// The kind chooses the heading: 0 CRTC, 1 OUTPUT, 13 DATAPATH, 14 BLT REG. The group chooses the
// register prefix, such as SR, GR or AR, and the card chooses the names.
TEST(TraceVideoText, RegisterWrites) {
    // The rows also fix which details win. The first stores 7Fh for a written FFh and shows both,
    // while a row without flag 2h shows the written value alone, even where kept is 0. Card 3
    // prints its CRTC registers as "R09" and the others as "CR03". GR09 is INVALID on card 0 but
    // OFFSET 0 on card 2, so the same record fields read differently from card to card.
    const Case cases[] = {
        // A write-protected CRTC register keeps its stored value.
        {Reg({.kind = 0, .index = 3, .value = 0xFF, .kept = 0x7F, .card = 1, .line = 12, .dot = 34, .flags = 2}),
         "  [VIDEO]  CRTC       CR03 H BLANK END  <- $FF  Kept:$7F  Line:12 Dot:34"},
        {Reg({.kind = 0, .index = 9, .value = 7, .kept = 7, .card = 3, .line = kStopped}),
         "  [VIDEO]  CRTC       R09 MAX SCAN     <- $07  CRTC stopped"},
        {Reg({.kind = 0, .index = 0x18, .value = 0xFF, .card = 0, .line = 1, .dot = 2}),
         "  [VIDEO]  CRTC       CR18 LINE CMP     <- $FF  Line:1 Dot:2"},
        {Reg({.kind = 1, .group = 1, .index = 9, .value = 0x12, .card = 0, .line = 5, .dot = 6}),
         "  [VIDEO]  OUTPUT     GR09 INVALID      <- $12  Line:5 Dot:6"},
        {Reg({.kind = 1,
              .group = 1,
              .index = 9,
              .value = 3,
              .card = 2,
              .line = 5,
              .dot = 6,
              .flags = 0x800,
              .extra = 0xC000}),
         "  [VIDEO]  OUTPUT     GR09 OFFSET 0     <- $03  Bank:$00C000  Line:5 Dot:6"},
        // The cursor position written through index 30h carries bits 7-5 of the index.
        {Reg({.kind = 1, .group = 0, .index = 0x10, .value = 0x20, .card = 2, .line = 5, .dot = 6, .index_bits = 1}),
         "  [VIDEO]  OUTPUT     SR10 CURSOR X     <- $20  Index bits:1  Line:5 Dot:6"},
        // Index bits win over the bank address.
        {Reg({.kind = 1,
              .group = 0,
              .index = 0x11,
              .value = 0,
              .card = 2,
              .flags = 0x800,
              .extra = 0x8000,
              .index_bits = 7}),
         "  [VIDEO]  OUTPUT     SR11 CURSOR Y     <- $00  Index bits:7  Line:0 Dot:0"},
        {Reg({.kind = 1, .group = 3, .value = 0x67, .kept = 0x67, .line = 100, .dot = 200}),
         "  [VIDEO]  OUTPUT     MISC <- $67  Line:100 Dot:200"},
        {Reg({.kind = 1,
              .group = 4,
              .index = 0,
              .value = 0xFF,
              .kept = 0x3F,
              .card = 3,
              .line = 1,
              .dot = 2,
              .flags = 2}),
         "  [VIDEO]  OUTPUT     MODE <- $FF  Kept:$3F  Line:1 Dot:2"},
        {Reg({.kind = 1, .group = 4, .index = 1, .value = 0x05, .kept = 0x05, .card = 3, .line = kStopped}),
         "  [VIDEO]  OUTPUT     COLOR <- $05  CRTC stopped"},
        {Reg({.kind = 1, .group = 5, .index = 1, .value = 1, .card = 1}),
         "  [VIDEO]  OUTPUT     POSITION 2 <- $01  Line:0 Dot:0"},
        {Reg({.kind = 1, .group = 2, .index = 0x13, .value = 8, .card = 0}),
         "  [VIDEO]  OUTPUT     AR13 PAN          <- $08  Line:0 Dot:0"},
        {Reg({.kind = 13, .group = 0, .index = 2, .value = 0x0F}),
         "  [VIDEO]  DATAPATH   SR02 MAP MASK     <- $0F  Line:0 Dot:0"},
        {Reg({.kind = 14, .group = 1, .index = 0x32, .value = 0x0D, .card = 2, .flags = 0x100}),
         "  [VIDEO]  BLT REG    GR32 BLT ROP      <- $0D  MMIO  Line:0 Dot:0"},
    };
    // Line uses the default options, so the rows hold the text without the cycle, time or counter
    // columns.
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// Checks the name lookup directly, mostly at the edges of each card's register range, where an
// index one too far would read past a table of names.
TEST(TraceVideoText, RegisterNames) {
    struct NameCase {
        // False looks up a CRTC register; true lets the group choose the table.
        bool not_crtc;
        uint8_t group, index, card;
        const char* name;
    };
    // On card 2, index 39h is the last blitter name and 3Ah falls back to EXTENSION, while on card
    // 0 the same index is INVALID. An unknown group such as 9 reads as MISC, and index 2 of group
    // 4 as MODE, so odd input still yields a name.
    const NameCase cases[] = {
        {false, 0, 0x11, 3, "PEN LO"},     {false, 0, 0x12, 3, "INVALID"},  {false, 0, 0x19, 0, "INVALID"},
        {false, 0, 0x19, 2, "INTERLACE"},  {false, 0, 0x1D, 2, "OVERLAY"},  {false, 0, 0x1E, 2, "EXTENSION"},
        {false, 0, 0x27, 2, "CHIP ID"},    {false, 0, 0x19, 9, "INVALID"},  // cards past 3 count as the CGA
        {true, 0, 4, 0, "MEM MODE"},       {true, 0, 5, 0, "INVALID"},      {true, 0, 5, 2, "RESERVED"},
        {true, 0, 0x1F, 2, "MCLK"},        {true, 0, 0x20, 2, "INVALID"},   {true, 1, 8, 1, "BIT MASK"},
        {true, 1, 0x11, 2, "FG HIGH"},     {true, 1, 0x12, 2, "EXTENSION"}, {true, 1, 0x20, 2, "BLT W LO"},
        {true, 1, 0x39, 2, "TRANS MSK H"}, {true, 1, 0x3A, 2, "EXTENSION"}, {true, 1, 0x3A, 0, "INVALID"},
        {true, 2, 0x0F, 0, "PAL F"},       {true, 2, 0x14, 0, "COLOR SEL"}, {true, 2, 0x15, 0, "INVALID"},
        {true, 4, 2, 3, "MODE"},           {true, 5, 0, 1, "POSITION 1"},   {true, 3, 0, 0, "MISC"},
        {true, 9, 0, 2, "MISC"},
    };
    // The numbers are cast to int for the failure message because a uint8_t would be printed as a
    // character.
    for (const NameCase& c : cases)
        EXPECT_STREQ(gui_debug_trace_logger_video_register_name(c.not_crtc, c.group, c.index, c.card), c.name)
            << int(c.not_crtc) << " " << int(c.group) << " " << int(c.index) << " " << int(c.card);
}

TEST(TraceVideoText, PaletteRetraceAndDac) {
    // Palette colours hold six bits per channel, one channel to a byte with red on top: 3F0020h is
    // 63,00,32. The 8-bit form repeats the top bits below, (v << 2) | (v >> 4), so 63 becomes FFh
    // and 32 becomes 82h. The hidden DAC rows print the kept value, not the written one: the
    // second leaves value at 0 and still shows $40. In kind 12 the group selects the line: 6 the
    // pel mask, 7 and 8 the read and write index, 9 the hidden DAC.
    const Case cases[] = {
        {Reg({.kind = 2, .index = 0x10, .line = 7, .dot = 8, .extra = 0x3F0020}),
         "  [VIDEO]  PALETTE    DAC[$10] RGB6:63,00,32 RGB8:$FF0082  Line:7 Dot:8"},
        {Reg({.kind = 2, .index = 0x0F, .line = kStopped, .flags = 0x200, .extra = 0x011510}),
         "  [VIDEO]  PALETTE    EXT[$0F] RGB6:01,21,16 RGB8:$045541  CRTC stopped"},
        {Reg({.kind = 3, .kept = 449, .flags = 0x400, .extra = 1234, .rate = 7008, .dots = 900}),
         "  [VIDEO]  VSYNC      Retrace  Frame:1234  900x449 dots  70.08 Hz  IRQ2 raised"},
        {Reg({.kind = 3, .kept = 262, .extra = 0, .rate = 5992, .dots = 912}),
         "  [VIDEO]  VSYNC      Retrace  Frame:0  912x262 dots  59.92 Hz"},
        {Reg({.kind = 4, .line = 3, .dot = 4}), "  [VIDEO]  VSYNC ACK  IRQ2 cleared  Line:3 Dot:4"},
        {Reg({.kind = 12, .group = 6, .value = 0xFF, .line = 1, .dot = 2}),
         "  [VIDEO]  PEL MASK   $03C6 <- $FF  Line:1 Dot:2"},
        {Reg({.kind = 12, .group = 9, .value = 0xC1, .kept = 0xC1, .line = 1, .dot = 2, .extra = 2}),
         "  [VIDEO]  HIDDEN DAC $C1  5:6:5  2 bytes per pixel  Line:1 Dot:2"},
        {Reg({.kind = 12, .group = 9, .kept = 0x40, .extra = 1}),
         "  [VIDEO]  HIDDEN DAC $40  PALETTE  1 bytes per pixel  Line:0 Dot:0"},
        {Reg({.kind = 12, .group = 9, .kept = 0xF0, .extra = 2}),
         "  [VIDEO]  HIDDEN DAC $F0  5:5:5  2 bytes per pixel  Line:0 Dot:0"},
        {Reg({.kind = 12, .group = 9, .kept = 0xE5, .extra = 3}),
         "  [VIDEO]  HIDDEN DAC $E5  8:8:8  3 bytes per pixel  Line:0 Dot:0"},
        {Reg({.kind = 12, .group = 9, .kept = 0xCA, .extra = 1}),
         "  [VIDEO]  HIDDEN DAC $CA  EXTENDED  1 bytes per pixel  Line:0 Dot:0"},
        {Reg({.kind = 12, .group = 7, .index = 0x20, .value = 0x20, .line = 1, .dot = 2}),
         "  [VIDEO]  DAC ADDR   READ  index $20  Line:1 Dot:2"},
        {Reg({.kind = 12, .group = 8, .index = 0x21, .value = 0x21, .line = kStopped}),
         "  [VIDEO]  DAC ADDR   WRITE index $21  CRTC stopped"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// Builds a blitter record with fixed addresses, sizes, pitches and colours, so that the rows
// differ in the mode, the raster operation, the pixel size and the source. Kind 6 is the start and
// kind 7 the end of a blit.
TraceRecord Blt(uint8_t kind, uint8_t mode, uint8_t rop, uint8_t bytes_per_pixel, uint8_t source, uint16_t flags = 0) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Video);
    r.kind = kind;
    r.flags = flags;
    Put32(r.payload, 0x1000);           // destination
    Put32(r.payload + 4, 0x2000);       // source
    Put32(r.payload + 8, 0x123400FF);   // background high, foreground low
    Put32(r.payload + 12, 0xFFFF0055);  // transparency: not shown
    Put16(r.payload + 16, 16);          // width in bytes
    Put16(r.payload + 18, 4);           // height
    Put16(r.payload + 20, 64);          // destination pitch
    Put16(r.payload + 22, 32);          // source pitch
    Put16(r.payload + 24, 99);          // raster line: not shown
    // Fills offsets 28 through 32. The third byte is fixed at FFh and appears in no expected line.
    const uint8_t bytes[] = {mode, rop, 0xFF, bytes_per_pixel, source};
    std::memcpy(r.payload + 28, bytes, sizeof(bytes));
    return r;
}

TEST(TraceVideoText, BitBlt) {
    // Width is stored in bytes, and pixels are bytes divided by bytes per pixel, rounded down: 16
    // / 3 gives 5. Mode 89h combines 1h BACKWARDS, 8h TRANSPARENT and 80h COLOR EXPAND. Pitch
    // prints the source before the destination, 32/64. A source above 2, such as 9, reads as
    // SYSTEM, and an operation that is not in the table as UNLISTED.
    const Case cases[] = {
        {Blt(6, 0x00, 0x0D, 1, 0),
         "  [VIDEO]  BITBLT     SCREEN 16x4 bytes (16 px)  $002000 -> $001000  Pitch:32/64  ROP:$0D S  8 bpp  "
         "FG:$00FF BG:$1234"},
        // No bytes per pixel counts as one.
        {Blt(6, 0x00, 0x59, 0, 1),
         "  [VIDEO]  BITBLT     PATTERN 16x4 bytes (16 px)  $002000 -> $001000  Pitch:32/64  ROP:$59 S XOR D  8 bpp  "
         "FG:$00FF BG:$1234"},
        {Blt(7, 0x89, 0x0C, 2, 2, 0x100),
         "  [VIDEO]  BLT DONE   EXPAND 16x4 bytes (8 px)  $002000 -> $001000  Pitch:32/64  ROP:$0C UNLISTED  16 bpp  "
         "BACKWARDS  TRANSPARENT  COLOR EXPAND  FG:$00FF BG:$1234  MMIO"},
        {Blt(6, 0x08, 0xDA, 3, 9),
         "  [VIDEO]  BITBLT     SYSTEM 16x4 bytes (5 px)  $002000 -> $001000  Pitch:32/64  ROP:$DA NOT (S AND D)  "
         "24 bpp  TRANSPARENT  FG:$00FF BG:$1234"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// Builds a mode change record, kind 8. The rate is in hundredths of a hertz. The character size
// defaults to zero, since only text modes show a cell and then only with a height.
TraceRecord Mode(uint8_t card, uint16_t width, uint16_t height, uint8_t mode_class, uint8_t format, uint32_t rate,
                 uint32_t offset, uint8_t mode_register, uint8_t char_width = 0, uint8_t char_height = 0) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Video);
    r.kind = 8;
    Put32(r.payload, rate);
    Put32(r.payload + 4, offset);
    Put32(r.payload + 8, 0xB8000);  // start: not shown
    Put16(r.payload + 12, width);
    Put16(r.payload + 14, height);
    Put16(r.payload + 16, 449);  // lines: not shown
    // Goes to offsets 18 through 23. The card comes last, and it decides both the card's name and
    // whether the register is labelled MISC or, for the CGA, MODE.
    const uint8_t bytes[] = {char_width, char_height, mode_class, format, mode_register, card};
    std::memcpy(r.payload + 18, bytes, sizeof(bytes));
    return r;
}

TEST(TraceVideoText, ModeFrameStatusAndPaletteLoad) {
    // Frame record, kind 9: four 32-bit values from offset 0, the raster line of a start address
    // write at 16 and the two panning values as single bytes at 18 and 19.
    auto frame = [](uint32_t start, uint32_t line_compare, uint32_t offset, uint32_t number, uint16_t written,
                    uint8_t pan, uint8_t byte_pan) {
        TraceRecord r{};
        r.category = uint8_t(TraceCategory::Video);
        r.kind = 9;
        Put32(r.payload, start);
        Put32(r.payload + 4, line_compare);
        Put32(r.payload + 8, offset);
        Put32(r.payload + 12, number);
        Put16(r.payload + 16, written);
        r.payload[18] = pan;
        r.payload[19] = byte_pan;
        return r;
    };
    // Status record, kind 10, which sums up a frame's reads of port 3DAh: three counters and the
    // frame number as 32-bit values, then the first and last raster line at 16 and 18.
    auto status = [](uint32_t reads, uint32_t retrace, uint32_t blank, uint32_t number, uint16_t first, uint16_t last) {
        TraceRecord r{};
        r.category = uint8_t(TraceCategory::Video);
        r.kind = 10;
        Put32(r.payload, reads);
        Put32(r.payload + 4, retrace);
        Put32(r.payload + 8, blank);
        Put32(r.payload + 12, number);
        Put16(r.payload + 16, first);
        Put16(r.payload + 18, last);
        return r;
    };
    // Palette load record, kind 11, which stands for a run of colours: the first and last colour
    // at 0 and 4, their raster lines at 8 and 10, the count at 12 and the first index at 14. The
    // last index is not stored but worked out.
    auto load = [](uint8_t first_index, uint16_t count, uint32_t first, uint32_t last, uint16_t first_line,
                   uint16_t last_line, uint16_t flags = 0) {
        TraceRecord r{};
        r.category = uint8_t(TraceCategory::Video);
        r.kind = 11;
        r.flags = flags;
        Put32(r.payload, first);
        Put32(r.payload + 4, last);
        Put16(r.payload + 8, first_line);
        Put16(r.payload + 10, last_line);
        Put16(r.payload + 12, count);
        r.payload[14] = first_index;
        r.payload[15] = 0;
        return r;
    };
    // A palette load ends at first index + count - 1, kept to eight bits: 0 with 256 colours ends
    // at FFh, and F0h with 32 ends at 10Fh, shown as 0Fh. Mode class 3 is given format 2 to show
    // that the format is ignored there, while class 5 prints it. The planar row has a character
    // height of 14 and still shows no cell, because it is not a text mode.
    const Case cases[] = {
        {Mode(0, 720, 400, 0, 0, 7008, 40, 0x67, 9, 16),
         "  [VIDEO]  MODE       VGA 720x400 TEXT  70.08 Hz  Offset:40  MISC:$67  Char:9x16"},
        // A 256-colour mode shows no pixel format, an extended one shows it after one space.
        {Mode(0, 320, 200, 3, 2, 7008, 40, 0x63),
         "  [VIDEO]  MODE       VGA 320x200 256  70.08 Hz  Offset:40  MISC:$63"},
        {Mode(2, 800, 600, 5, 5, 6031, 200, 0xEF),
         "  [VIDEO]  MODE       CIRRUS 800x600 EXTENDED 5:6:5  60.31 Hz  Offset:200  MISC:$EF"},
        {Mode(3, 320, 200, 4, 0, 5992, 0, 0x0A), "  [VIDEO]  MODE       CGA 320x200 CGA  59.92 Hz  Offset:0  MODE:$0A"},
        // A text mode without a character height shows no cell.
        {Mode(1, 640, 350, 0, 0, 6000, 40, 0xA3, 8, 0),
         "  [VIDEO]  MODE       EGA 640x350 TEXT  60.00 Hz  Offset:40  MISC:$A3"},
        {Mode(1, 640, 350, 1, 0, 6000, 40, 0xA3, 8, 14),
         "  [VIDEO]  MODE       EGA 640x350 PLANAR 16  60.00 Hz  Offset:40  MISC:$A3"},
        {frame(0x1F40, 1023, 40, 77, kStopped, 3, 1),
         "  [VIDEO]  FRAME      Start:$01F40  Line compare:1023  Pan:3 Byte pan:1  Offset:40  Frame:77"},
        {frame(0x12345, 200, 80, 78, 200, 0, 0),
         "  [VIDEO]  FRAME      Start:$12345  Line compare:200  Pan:0 Byte pan:0  Offset:80  Frame:78  Written at line "
         "200"},
        {status(6, 1, 1, 12, 0, 412),
         "  [VIDEO]  STATUS     Frame:12  6 reads of $03DA  Retrace:1  Display off:1  Lines:0-412"},
        {load(0, 256, 0x000102, 0x3F0102, 10, 12),
         "  [VIDEO]  PAL LOAD   DAC[$00-$FF] 256 colors  First:00,01,02  Last:63,01,02  Lines:10-12"},
        {load(0x80, 1, 0x3F3F3F, 0x3F3F3F, kStopped, kStopped, 0x200),
         "  [VIDEO]  PAL LOAD   EXT[$80-$80] 1 colors  First:63,63,63  Last:63,63,63  CRTC stopped"},
        // The last index wraps past FFh.
        {load(0xF0, 32, 0, 0x010203, 5, 6),
         "  [VIDEO]  PAL LOAD   DAC[$F0-$0F] 32 colors  First:00,00,00  Last:01,02,03  Lines:5-6"},
    };
    // Every helper above feeds the same formatter, which tells the payload layouts apart by kind;
    // a record with the wrong kind would have its bytes read under another layout.
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

TEST(TraceVideoText, MissedVblankAndUnknownKinds) {
    // Missed vblank record: the watched address at offset 0, the count of misses in a row at 4 and
    // the access at 6. The kind is an argument so that one past the known range can be tried.
    auto missed = [](uint8_t kind, uint32_t address, uint16_t count, uint8_t access) {
        TraceRecord r{};
        r.category = uint8_t(TraceCategory::Video);
        r.kind = kind;
        Put32(r.payload, address);
        Put16(r.payload + 4, count);
        r.payload[6] = access;
        return r;
    };
    // Access 1 prints R, 2 prints W and 3 prints R/W; 0 falls back to R. The count is 16 bits
    // wide, and its largest value, 65535, prints in full.
    const Case cases[] = {
        {missed(5, 0xA0000, 3, 2), "  [VIDEO]  VBLANK     MISSED  Watch:$000A0000 W  Consecutive:3"},
        {missed(5, 0xA0000, 65535, 3), "  [VIDEO]  VBLANK     MISSED  Watch:$000A0000 R/W  Consecutive:65535"},
        {missed(5, 0xB8000, 1, 1), "  [VIDEO]  VBLANK     MISSED  Watch:$000B8000 R  Consecutive:1"},
        // Kinds past the last known one read as a missed vblank.
        {missed(15, 0x12345678, 2, 0), "  [VIDEO]  VBLANK     MISSED  Watch:$12345678 R  Consecutive:2"},
    };
    // The last row also guards the fallback: kind 15 must still give a complete line from the
    // missed vblank layout.
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

}  // namespace
