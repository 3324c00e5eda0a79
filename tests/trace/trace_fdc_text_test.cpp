// Lines of the floppy controller's records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// Bytes 0-13 of the payload, then the bytes from 14 on.
TraceRecord Fdc(uint8_t kind, std::vector<uint8_t> head, std::vector<uint8_t> tail = {}) {
    // Zeroing first matters because many cases pass a short head or no tail. The bytes they leave
    // out must read as zero, such as the rate and PIO bytes of a ten-byte head.
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Fdc);
    r.kind = kind;
    // A head may hold at most 14 bytes. Longer ones would run into the area that the tail copy
    // below fills next, and lose those bytes if a tail is given.
    std::memcpy(r.payload, head.data(), head.size());
    // Byte 14 starts the raw controller bytes: the command as sent for kind 0, or the result bytes
    // for kinds 1 and 4. The first tail byte of a command therefore repeats byte 7 of the head.
    std::memcpy(r.payload + 14, tail.data(), tail.size());
    return r;
}

// Byte 2 picks the command name and byte 7 changes meaning with the kind: opcode, DOR value, rate
// register value or disk present. Drive $FF prints as "-". Sizes are little-endian, so {0x00,
// 0x02} is 512 bytes and {0x80, 0x00} is 128. Packed command bytes are split when printed: SPECIFY
// with $DF and $02 gives SRT 13, HUT 15, HLT 1 and DMA, since $02 shifted right once is 1 and its
// low bit is clear. In $04 after the FORMAT TRACK opcode, bit 2 is the head, hence HD:1.
TEST(TraceFdcText, Lines) {
    //                 size    idx H  R  N  6  7     drv   9  10 rate pio 13
    const Case cases[] = {
        {Fdc(0, {0, 0, 1, 0, 0, 0, 0, 0xE6, 0, 0, 0, 0, 0, 0}, {0xE6, 0x00, 2, 0, 1, 2, 18, 0x1B, 0xFF}),
         "  [FDC]    COMMAND    $E6 READ DATA MT MFM SK  Drive:0 HD:0 C:2 H:0 R:1 N:2 EOT:18 GPL:27 DTL:255  500 KBPS "
         "DMA"},
        {Fdc(0, {0, 0, 3, 0, 0, 0, 0, 0x05, 1, 0, 0, 2, 1, 0}, {0x05, 0x05, 79, 1, 18, 2, 18, 0x1B, 0xFF}),
         "  [FDC]    COMMAND    $05 WRITE DATA FM  Drive:1 HD:1 C:79 H:1 R:18 N:2 EOT:18 GPL:27 DTL:255  250 KBPS PIO"},
        {Fdc(0, {0, 0, 7, 0, 0, 0, 0, 0x4D, 0, 0, 0, 0, 0, 0}, {0x4D, 0x04, 2, 18, 0x54, 0xF6}),
         "  [FDC]    COMMAND    $4D FORMAT TRACK MFM  Drive:0 HD:1 N:2 SC:18 GPL:84 Fill:$F6  500 KBPS DMA"},
        {Fdc(0, {0, 0, 9, 0, 0, 0, 0, 0x07, 0xFF, 0}), "  [FDC]    COMMAND    $07 RECALIBRATE  Drive:-"},
        {Fdc(0, {0, 0, 10, 0, 0, 0, 0, 0x0F, 0, 0}, {0x0F, 0x04, 40}),
         "  [FDC]    COMMAND    $0F SEEK  Drive:0 HD:1 To:40"},
        {Fdc(0, {0, 0, 11, 0, 0, 0, 0, 0xCF, 1, 0}, {0xCF, 0x01, 5}),
         "  [FDC]    COMMAND    $CF RELATIVE SEEK  Drive:1 IN 5 steps"},
        {Fdc(0, {0, 0, 14, 0, 0, 0, 0, 0x03, 0xFF, 0}, {0x03, 0xDF, 0x02}),
         "  [FDC]    COMMAND    $03 SPECIFY  SRT:13 HUT:15 HLT:1 DMA"},
        {Fdc(0, {0, 0, 16, 0, 0, 0, 0, 0x10, 0xFF, 0}), "  [FDC]    COMMAND    $10 VERSION"},
        {Fdc(0, {0, 0, 25, 0, 0, 0, 0, 0x1F, 0xFF, 0}), "  [FDC]    COMMAND    $1F INVALID"},
        {Fdc(1, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, {0x40, 0x04, 0x00, 2, 0, 1, 2}),
         "  [FDC]    END        READ DATA  ST0:$40 ST1:$04 ST2:$00 ABNORMAL ND  Drive:0 C:2 H:0 R:1 N:2"},
        {Fdc(1, {0, 0, 3, 0, 0, 0, 0, 0, 1, 0}, {0x61, 0xB7, 0x71, 0, 0, 19, 2}),
         "  [FDC]    END        WRITE DATA  ST0:$61 ST1:$B7 ST2:$71 ABNORMAL SE EN DE OR ND NW MA CM DD WC MD  Drive:1 "
         "C:0 H:0 R:19 N:2"},
        {Fdc(2, {0, 0, 0, 0, 0, 0, 0, 0x1C, 0, 0}), "  [FDC]    DOR        $1C  Select:0  DMA/IRQ  Motors:1"},
        {Fdc(2, {0, 0, 0, 0, 0, 0, 0, 0x01, 1, 0}), "  [FDC]    DOR        $01  Select:1  RESET  Motors:0"},
        {Fdc(3, {0, 0, 0, 0, 0, 0, 0, 0x2D, 1, 17}),
         "  [FDC]    DRIVE SEL  DOR:$2D  Select:1 Drive:1  Motors:2  Cylinder:17"},
        {Fdc(12, {0, 0, 0, 0, 0, 0, 0, 0x1C, 0, 3}),
         "  [FDC]    DRIVE SEL  DOR:$1C  Select:0 Drive:0  Motors:1  Cylinder:3"},
        {Fdc(4, {0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 2}, {0x20, 40}),
         "  [FDC]    RESULT     SENSE INTERRUPT  ST0:$20 NORMAL Drive:0 PCN:40"},
        {Fdc(4, {0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 1}, {0x80}), "  [FDC]    RESULT     SENSE INTERRUPT -> 80"},
        {Fdc(4, {0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 1}, {0x74}),
         "  [FDC]    RESULT     SENSE DRIVE  ST3:$74 WP TRACK0 HEAD1 READY"},
        {Fdc(4, {0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 1}, {0x90}), "  [FDC]    RESULT     VERSION -> 90"},
        {Fdc(4, {0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 12}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
         "  [FDC]    RESULT     DUMPREG -> 01 02 03 04 05 06 07 08 09 0A"},
        {Fdc(5, {0, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 2, 0, 7}), "  [FDC]    RATE       CCR <- $02  250 KBPS"},
        {Fdc(5, {0, 0, 0, 0, 0, 0, 0, 0x83, 0, 0, 0, 3, 0, 4}), "  [FDC]    RATE       DSR <- $83  1 MBPS"},
        {Fdc(6, {0x00, 0x02, 1, 0, 7, 2, 0, 0, 0, 5, 0, 0, 0, 0}),
         "  [FDC]    SECTOR     READ DATA  Drive:0  Found C:5 H:0 R:7 N:2  512 bytes"},
        {Fdc(6, {0x80, 0x00, 2, 1, 3, 0, 1, 0, 1, 9, 0, 0, 0, 3}),
         "  [FDC]    SECTOR     READ DELETED  Drive:1  Found C:9 H:1 R:3 N:0  128 bytes  DELETED  FM  CRC ERROR"},
        {Fdc(7, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}), "  [FDC]    MEDIA      Drive:0  DISK IN, change line set"},
        {Fdc(7, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}), "  [FDC]    MEDIA      Drive:1  DISK OUT, change line set"},
        {Fdc(7, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}), "  [FDC]    MEDIA      Drive:0  Change line cleared"},
        {Fdc(8, {0, 0, 1, 0, 9, 0, 0, 0, 0, 0}), "  [FDC]    TC         READ DATA  Drive:0  Terminal count at R:9"},
        {Fdc(9, {0, 0, 10, 0, 0, 0, 0x30, 0, 0, 40}), "  [FDC]    SEEK END   Drive:0 ST0:$30 SE EC PCN:40"},
    };
    // Several rows pin down how the result count at byte 10 steers the text. SENSE INTERRUPT with
    // two bytes is decoded into ST0 and PCN, while with one byte it falls back to the raw "-> 80".
    // DUMPREG gives a count of 12, yet the line ends after ten bytes. Motors is the upper half of
    // the DOR as a number: $2D prints 2 and $1C prints 1. Kind 12 reads like kind 3, so both
    // expect DRIVE SEL.
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

}  // namespace
