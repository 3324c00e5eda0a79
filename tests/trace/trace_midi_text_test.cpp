// Lines of the MIDI records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// total length, value, source, mode, detail, count, message bytes
TraceRecord Midi(uint8_t kind, uint16_t total, uint8_t value, uint8_t source, uint8_t mode, uint8_t detail,
                 uint8_t count, std::vector<uint8_t> bytes = {}) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Midi);
    r.kind = kind;
    // The total is stored apart from the count of kept bytes, because a long message is cut to
    // what the record can hold.
    std::memcpy(r.payload, &total, 2);
    const uint8_t head[] = {value, source, mode, detail, count};
    std::memcpy(r.payload + 2, head, sizeof(head));
    // The message starts at offset 7 and is capped at 24 bytes, so a longer vector cannot run past
    // its field.
    std::memcpy(r.payload + 7, bytes.data(), std::min<size_t>(bytes.size(), 24));
    return r;
}

TEST(TraceMidiText, Lines) {
    // Each filler byte equals its own index, so the last one shown, 17 hex, proves that exactly 24
    // bytes were printed before the dots.
    std::vector<uint8_t> roland = {0xF0, 0x41, 0x10, 0x42, 0x12};
    while (roland.size() < 100) roland.push_back(uint8_t(roland.size()));
    struct Case {
        TraceRecord record;
        std::string line;
    };
    // A note-on with velocity 0 counts as NOTE OFF. The low nibble of the status is the channel
    // less one, so 0x91 is CH2 and 0xCF is CH16. The MPU status bits are active low: bit 7 set
    // means no data, bit 6 set means busy, so $40 reads as both ready and busy. A SYSEX maker
    // comes from the byte after F0; the one-byte message has none and gets no name.
    const Case cases[] = {
        {Midi(0, 0, 0x90, 1, 1, 0, 0), "  [MIDI]   DATA       MPU UART  $90"},
        {Midi(7, 0, 0x45, 0, 0, 0, 0), "  [MIDI]   DATA       DSP  $45"},
        {Midi(1, 0, 0x3F, 1, 2, 0, 0), "  [MIDI]   COMMAND    MPU INTELLIGENT  $3F  UART MODE"},
        {Midi(1, 0, 0xF5, 1, 2, 0, 0), "  [MIDI]   COMMAND    MPU INTELLIGENT  $F5  UNKNOWN"},
        {Midi(1, 0, 0xE7, 1, 2, 0, 0), "  [MIDI]   COMMAND    MPU INTELLIGENT  $E7  SET PARAMETER"},
        {Midi(1, 0, 0xAC, 1, 0, 0, 0), "  [MIDI]   COMMAND    MPU  $AC  REQUEST VERSION"},
        {Midi(2, 0, 0xFE, 1, 2, 1, 1), "  [MIDI]   TO HOST    MPU INTELLIGENT  ACK  $FE  Queued:1"},
        {Midi(2, 0, 0xF8, 1, 2, 12, 3), "  [MIDI]   TO HOST    MPU INTELLIGENT  CLOCK  $F8  Queued:3"},
        {Midi(4, 0, 0xFE, 1, 1, 0xFF, 0), "  [MIDI]   READ       MPU UART  -> $FE  EMPTY, last byte again"},
        {Midi(5, 0, 0x80, 1, 1, 0, 0), "  [MIDI]   STATUS     MPU UART  $80  NO DATA READY"},
        {Midi(5, 0, 0x40, 1, 1, 0, 0), "  [MIDI]   STATUS     MPU UART  $40  DATA READY BUSY"},
        {Midi(3, 3, 0x91, 1, 0, 0, 3, {0x91, 0x3C, 0x00}), "  [MIDI]   OUT        MPU  CH2 NOTE OFF   91 3C 00"},
        {Midi(3, 3, 0x90, 3, 0, 0, 3, {0x90, 0x3C, 0x40}), "  [MIDI]   OUT        MPU PLAY  CH1 NOTE ON    90 3C 40"},
        {Midi(3, 2, 0xCF, 2, 0, 0, 2, {0xCF, 0x07}), "  [MIDI]   OUT        GUS  CH16 PROGRAM    CF 07"},
        {Midi(3, 100, 0xF0, 1, 0, 0, 24, roland),
         "  [MIDI]   OUT        MPU  SYSEX ROLAND  100 bytes: F0 41 10 42 12 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 "
         "13 "
         "14 15 16 17 ..."},
        {Midi(3, 1, 0xF0, 0, 0, 0, 1, {0xF0}), "  [MIDI]   OUT        DSP  SYSEX  1 bytes: F0"},
        {Midi(3, 6, 0xF0, 1, 0, 0, 6, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),
         "  [MIDI]   OUT        MPU  SYSEX UNIVERSAL  6 bytes: F0 7E 7F 09 01 F7"},
        {Midi(3, 1, 0xFE, 1, 0, 0, 1, {0xFE}), "  [MIDI]   OUT        MPU  ACTIVE SENSE FE"},
        {Midi(3, 1, 0xF8, 1, 0, 0, 1, {0xF8}), "  [MIDI]   OUT        MPU  CLOCK F8"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

}  // namespace
