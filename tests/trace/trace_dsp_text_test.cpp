// Lines of the Sound Blaster DSP's and mixer chips' records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// Holds the inputs of one DSP record by name, so a case states just what matters for its line.
// Designated initializers must follow declaration order, so moving a field here stops the cases
// that name it from compiling. For example, the $B6 transfer names format, status and dma8 in that
// order, then rate_command and flags.
struct Dsp {
    uint8_t kind;
    uint8_t value = 0;
    // The payload has room for three parameter bytes, 17 to 19, between the value and the count at
    // byte 20. A fourth would be overwritten when Pcm copies the block that starts there.
    std::vector<uint8_t> parameters = {};
    uint32_t length = 0, rate = 0, left = 0, underruns = 0;
    // The nonzero defaults show up in expected lines that don't set them: the $1C transfer prints
    // DMA 1 and the block end prints IRQ 5. Changing a default changes those lines. The meaning of
    // status and reason depends on the kind: status 1 gives AUTO on a transfer but the raw $01 on
    // an IRQ, and reason 1 is "In high-speed mode" on a reject but "Stopped by a command or reset"
    // on an end.
    uint8_t format = 0, status = 0, dma8 = 1, dma16 = 5, irq = 5, reason = 0, major = 4, minor = 5, queued = 0;
    uint8_t rate_command = 0;
    uint16_t flags = 0;
};

// Lays the fields out at the byte offsets the formatter reads: four 32-bit words at 0 to 15, the
// value at 16, parameters from 17 and eleven single bytes at 20 to 30. Bytes not written stay zero
// from the initializer.
TraceRecord Pcm(const Dsp& d) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Pcm);
    r.kind = d.kind;
    r.flags = d.flags;
    // This order is the payload layout, not a free choice: length lands at byte 0, rate at 4, left
    // at 8 and underruns at 12.
    const uint32_t words[] = {d.length, d.rate, d.left, d.underruns};
    std::memcpy(r.payload, words, sizeof(words));
    r.payload[16] = d.value;
    std::memcpy(r.payload + 17, d.parameters.data(), d.parameters.size());
    // The parameter count leads this block, so it sits at byte 20. It is what lets $40 with one
    // parameter print "$40 $A5" and $B6 with three print "$B6 $30 $FF $07" from the same fixed
    // area.
    const uint8_t rest[] = {uint8_t(d.parameters.size()),
                            d.format,
                            d.status,
                            d.dma8,
                            d.dma16,
                            d.irq,
                            d.reason,
                            d.major,
                            d.minor,
                            d.queued,
                            d.rate_command};
    std::memcpy(r.payload + 20, rest, sizeof(rest));
    return r;
}

// Packs register, stored value, written value and chip into bytes 0 to 3. Stored and written are
// kept apart because a register can hold less than was sent: $30 written with $FF and stored as
// $F8 prints "<- $FF  Kept:$F8". A read prints the stored byte instead, so the read cases pass 0
// as written.
TraceRecord Mixer(uint8_t kind, uint8_t reg, uint8_t stored, uint8_t written, uint8_t chip, uint16_t flags = 0) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Mixer);
    r.kind = kind;
    r.flags = flags;
    const uint8_t bytes[] = {reg, stored, written, chip};
    std::memcpy(r.payload, bytes, sizeof(bytes));
    return r;
}

// Some kinds share a line layout: kinds 8 and 12 both give CONFIG, but just kind 8 adds "from the
// mixer". The minor version is padded to two digits, so major 4 with minor 5 reads 4.05.
TEST(TraceDspText, DspLines) {
    const Case cases[] = {
        {Pcm({.kind = 0, .value = 0x40, .parameters = {0xA5}}), "  [DSP]    COMMAND    $40 $A5  TIME CONSTANT"},
        {Pcm({.kind = 0, .value = 0x14, .parameters = {0xFF, 0x0F}}),
         "  [DSP]    COMMAND    $14 $FF $0F  DMA DAC 8-BIT"},
        {Pcm({.kind = 0, .value = 0xB6, .parameters = {0x30, 0xFF, 0x07}}),
         "  [DSP]    COMMAND    $B6 $30 $FF $07  16-BIT DMA"},
        {Pcm({.kind = 0, .value = 0xF1}), "  [DSP]    COMMAND    $F1  UNKNOWN"},
        {Pcm({.kind = 9, .value = 0x10, .parameters = {0x80}}), "  [DSP]    DIRECT     $10 $80  DIRECT DAC"},
        {Pcm({.kind = 1, .value = 0x1C, .length = 4096, .rate = 22050, .status = 1, .rate_command = 0x40}),
         "  [DSP]    TRANSFER   PCM8 OUT  AUTO 22050 Hz ($40)  Length:4096  DMA 1  $1C AUTO DMA DAC 8-BIT"},
        {Pcm({.kind = 1,
              .value = 0xB6,
              .length = 8192,
              .rate = 44100,
              .format = 1,
              .status = 0x1F,
              .dma8 = 5,
              .rate_command = 0x41,
              .flags = 0x400}),
         "  [DSP]    TRANSFER   PCM16 IN   AUTO HIGH SPEED STEREO SIGNED 44100 Hz ($41)  Length:8192  DMA 5  NEXT "
         "BLOCK, "
         "after the current one  $B6 16-BIT DMA"},
        {Pcm({.kind = 1, .value = 0x74, .length = 100, .rate = 8000, .format = 4}),
         "  [DSP]    TRANSFER   ADPCM4 OUT  SINGLE 8000 Hz ($00)  Length:100  DMA 1  $74 DMA DAC 4-BIT ADPCM"},
        {Pcm({.kind = 2, .value = 8, .underruns = 2, .status = 1, .flags = 0x200}),
         "  [DSP]    IRQ        8-bit block end  IRQ 5  Status:$01  PREVIOUS NOT ACKED  Underruns:2"},
        {Pcm({.kind = 3, .value = 16, .status = 2}), "  [DSP]    ACK        16-bit  Status:$02"},
        {Pcm({.kind = 4, .value = 0}), "  [DSP]    RESET      Released, 0AAh follows"},
        {Pcm({.kind = 4, .value = 1}), "  [DSP]    RESET      Held"},
        {Pcm({.kind = 4, .value = 2}), "  [DSP]    RESET      Held, leaves high-speed or MIDI UART mode"},
        {Pcm({.kind = 5, .value = 0xAA, .queued = 1}), "  [DSP]    READ       $xxA -> $AA  Queued:1"},
        {Pcm({.kind = 5, .value = 0xAA, .flags = 0x100}),
         "  [DSP]    READ       $xxA -> $AA  EMPTY, last byte again  Queued:0"},
        {Pcm({.kind = 6, .value = 0x14, .reason = 1}), "  [DSP]    REJECT     $14 DMA DAC 8-BIT  In high-speed mode"},
        {Pcm({.kind = 6, .value = 0xB6, .reason = 7}), "  [DSP]    REJECT     $B6 16-BIT DMA  Not on this DSP version"},
        {Pcm({.kind = 7, .length = 4096, .left = 0, .underruns = 0, .format = 6}),
         "  [DSP]    END        SILENCE  Block done  Length:4096 Left:0  Underruns:0"},
        {Pcm({.kind = 7, .length = 4096, .left = 1000, .underruns = 3, .reason = 1}),
         "  [DSP]    END        PCM8  Stopped by a command or reset  Length:4096 Left:1000  Underruns:3"},
        {Pcm({.kind = 8, .value = 0x80, .dma8 = 1, .dma16 = 5, .irq = 7, .major = 4, .minor = 5}),
         "  [DSP]    CONFIG     DSP 4.05  IRQ 7  DMA 1/5  from the mixer"},
        {Pcm({.kind = 12, .value = 0, .dma8 = 1, .dma16 = 0, .irq = 5, .major = 2, .minor = 1}),
         "  [DSP]    CONFIG     DSP 2.01  IRQ 5  DMA 1/0"},
    };
    // The whole string is compared, so column padding and double spaces count as much as the
    // words. EXPECT_EQ lets the remaining cases run after a mismatch.
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// The chip number selects the register names as well as the chip label: $30 is MASTER L on chip 2
// but "?" on chip 1. Chip 0 prints no label, which also shifts its columns.
TEST(TraceDspText, MixerLines) {
    const Case cases[] = {
        {Mixer(0, 0x22, 0xEE, 0xEE, 1), "  [MIXER]  VOLUME     CT1345 $22 MASTER       <- $EE"},
        {Mixer(1, 0x0E, 0x22, 0x22, 1), "  [MIXER]  CONTROL    CT1345 $0E OUTPUT       <- $22"},
        {Mixer(0, 0x30, 0xF8, 0xFF, 2, 0x2), "  [MIXER]  VOLUME     CT1745 $30 MASTER L     <- $FF  Kept:$F8"},
        {Mixer(1, 0x80, 0x02, 0x02, 2), "  [MIXER]  CONTROL    CT1745 $80 IRQ SELECT   <- $02"},
        {Mixer(1, 0x3C, 0x1F, 0x1F, 2), "  [MIXER]  CONTROL    CT1745 $3C OUTPUT MIX   <- $1F"},
        {Mixer(2, 0x82, 0x01, 0, 2), "  [MIXER]  READ       CT1745 $82 IRQ STATUS   -> $01"},
        {Mixer(2, 0x30, 0x00, 0, 1), "  [MIXER]  READ       CT1345 $30 ?            -> $00"},
        {Mixer(2, 0x47, 0x80, 0, 0), "  [MIXER]  READ        $47 BASS R       -> $80"},
        {Mixer(0, 0x00, 0x00, 0x00, 2), "  [MIXER]  VOLUME     CT1745 $00 RESET        <- $00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

}  // namespace
