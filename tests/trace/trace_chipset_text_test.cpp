// Lines of the interrupt controller, timer and DMA records: hand-made
// records against their exact text, then the devices' own records through
// the same formatter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/dma.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "bus/machine_scheduler.h"
#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// chip, IRQ, vector, value, old IMR, IRR, ISR, IMR, ICW step, old ISR
TraceRecord Pic(uint8_t kind, std::vector<uint8_t> bytes, uint16_t flags = 0) {
    return BytesRecord(TraceCategory::Pic, kind, bytes, flags);
}

TEST(TraceChipsetText, InterruptControllerLines) {
    // IRQ numbers come from chip and bit: bit 4 on the second chip is 8 + 4 = IRQ12, and with IMR
    // $10 it reads MASKED. An EOI finds what it cleared by comparing ISR before and after: $11 to
    // $01 loses bit 4, so IRQ12. Mask $EE has bits 0 and 4 clear, which on the slave are IRQs 8
    // and 12. In setup records the step byte picks the name, 0 for ICW1 up to 3 for ICW4.
    const Case cases[] = {
        {Pic(0, {1, 12, 0x74, 0, 0, 0x10, 0, 0x10}),
         "  [PIC]    REQUEST    IRQ12 PS/2 MOUSE  Vector:$74  MASKED  IRR:$10 ISR:$00 IMR:$10"},
        {Pic(0, {0, 1, 0x09, 0, 0, 0x02, 0x02, 0xFD}, 0x300),
         "  [PIC]    REQUEST    IRQ1 KEYBOARD  Vector:$09  ALREADY PENDING  IN SERVICE  IRR:$02 ISR:$02 IMR:$FD"},
        {Pic(5, {0, 0, 0x08, 0, 0, 0, 0, 0xB8}),
         "  [PIC]    LINE LOW   IRQ0 TIMER  Vector:$08  IRR:$00 ISR:$00 IMR:$B8"},
        {Pic(1, {0, 0, 0, 0xFF, 0xB8, 0, 0, 0xFF}),
         "  [PIC]    MASK       MASTER  IMR:$B8->$FF  Unmasked IRQs:NONE  IRR:$00 ISR:$00 IMR:$FF"},
        {Pic(1, {1, 0, 0, 0xEE, 0xFF, 0, 0, 0xEE}),
         "  [PIC]    MASK       SLAVE   IMR:$FF->$EE  Unmasked IRQs:8,12  IRR:$00 ISR:$00 IMR:$EE"},
        {Pic(2, {0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0}),
         "  [PIC]    EOI        MASTER $20 NON-SPECIFIC EOI  NOTHING IN SERVICE  IRR:$00 ISR:$00 IMR:$00"},
        {Pic(2, {1, 0, 0, 0x20, 0, 0, 0x01, 0, 0, 0x11}),
         "  [PIC]    EOI        SLAVE  $20 NON-SPECIFIC EOI  Cleared IRQ12  IRR:$00 ISR:$01 IMR:$00"},
        {Pic(2, {0, 0, 0, 0x40, 0, 0, 0x02, 0, 0, 0x02}),
         "  [PIC]    OCW2       MASTER $40 NOP  IRR:$00 ISR:$02 IMR:$00"},
        {Pic(2, {0, 0, 0, 0x63, 0, 0, 0, 0, 0, 0}),
         "  [PIC]    EOI        MASTER $63 SPECIFIC EOI IRQ3  NOT IN SERVICE  IRR:$00 ISR:$00 IMR:$00"},
        {Pic(2, {1, 0, 0, 0x63, 0, 0, 0, 0, 0, 0x08}),
         "  [PIC]    EOI        SLAVE  $63 SPECIFIC EOI IRQ11  IRR:$00 ISR:$00 IMR:$00"},
        {Pic(2, {0, 0, 0, 0xC7, 0, 0, 0, 0}),
         "  [PIC]    OCW2       MASTER $C7 SET PRIORITY IRQ7  IRR:$00 ISR:$00 IMR:$00"},
        {Pic(2, {0, 0, 0, 0x0B}), "  [PIC]    OCW3       MASTER $0B  READ ISR  IRR:$00 ISR:$00 IMR:$00"},
        {Pic(2, {0, 0, 0, 0x6C}), "  [PIC]    OCW3       MASTER $6C  POLL SPECIAL MASK ON  IRR:$00 ISR:$00 IMR:$00"},
        {Pic(3, {0, 0, 0, 0x11, 0, 0, 0, 0, 0}), "  [PIC]    ICW1       MASTER $11  EDGE CASCADE ICW4:YES"},
        {Pic(3, {1, 0, 0, 0x1A, 0, 0, 0, 0, 0}), "  [PIC]    ICW1       SLAVE  $1A  LEVEL SINGLE ICW4:NO"},
        {Pic(3, {1, 0, 0, 0x70, 0, 0, 0, 0, 1}), "  [PIC]    ICW2       SLAVE  $70  Vectors:$70-$77"},
        {Pic(3, {0, 0, 0, 0x04, 0, 0, 0, 0, 2}), "  [PIC]    ICW3       MASTER $04  Slave on IR:$04"},
        {Pic(3, {1, 0, 0, 0x0A, 0, 0, 0, 0, 2}), "  [PIC]    ICW3       SLAVE  $0A  Slave ID:2"},
        {Pic(9, {0, 0, 0, 0x13, 0, 0, 0, 0, 3}), "  [PIC]    ICW4       MASTER $13  8086:1 AEOI:1 SFNM:1"},
        {Pic(4, {0, 7, 0x0F, 0, 0, 0, 0, 0}),
         "  [PIC]    SPURIOUS   MASTER IR7  Vector:$0F  No request at acknowledge  IRR:$00 ISR:$00 IMR:$00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// reload, speaker reload, channel, value, access, mode, BCD, complete, byte
// read, speaker gate, speaker data, speaker mode, edge number
TraceRecord Timer(uint8_t kind, uint16_t reload, std::vector<uint8_t> bytes, uint16_t flags = 0,
                  uint16_t speaker_reload = 0) {
    // The reload goes to offset 0, the speaker's reload to 2 and the listed bytes from 4 on, so
    // the channel is payload byte 4 and the value byte 5.
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Timer);
    r.kind = kind;
    r.flags = flags;
    Put16(r.payload, reload);
    Put16(r.payload + 2, speaker_reload);
    std::memcpy(r.payload + 4, bytes.data(), bytes.size());
    return r;
}

TEST(TraceChipsetText, TimerLines) {
    // Rates are the timer clock, about 1193182 Hz, divided by the reload: $2E9C is 11932 and gives
    // 100.00 Hz, while $0000 counts as 65536 and gives 18.21 Hz. Modes 2 and 3 repeat and show Hz;
    // modes 0 and 1 show a duration, such as 838.1 us for 1000 BCD counts. In a read-back byte
    // bits 5 and 4 select by being clear: $E2 has bit 5 set, so it asks for STATUS alone, and its
    // bit 1 picks CH0.
    const Case cases[] = {
        {Timer(0, 0, {0, 1, 3, 3, 0, 1, 0, 0, 0, 0, 2}, 0x100),
         "  [TIMER]  OUT0       CH0 SYSTEM TIMER  Rising edge  IRQ0  Mode:3 Reload:$0000 18.21 Hz  SAME IRQ"},
        {Timer(0, 0x2E9C, {0, 1, 3, 2, 0, 1, 0, 0, 0, 0, 1}),
         "  [TIMER]  OUT0       CH0 SYSTEM TIMER  Rising edge  IRQ0  Mode:2 Reload:$2E9C 100.00 Hz"},
        {Timer(1, 0, {3, 0xE2}), "  [TIMER]  READ-BACK  $E2  STATUS CH0:1 CH1:0 CH2:0"},
        {Timer(1, 0, {3, 0xCE}), "  [TIMER]  READ-BACK  $CE  COUNT STATUS CH0:1 CH1:1 CH2:1"},
        {Timer(1, 0, {0, 0x00, 3, 3}), "  [TIMER]  CONTROL    CH0 SYSTEM TIMER  $00  LATCH COUNT"},
        {Timer(1, 0, {0, 0x36, 3, 3}),
         "  [TIMER]  CONTROL    CH0 SYSTEM TIMER  $36  Mode:3 SQUARE WAVE  Access:LSB+MSB"},
        {Timer(1, 0, {2, 0xB1, 3, 0, 1}),
         "  [TIMER]  CONTROL    CH2 SPEAKER  $B1  Mode:0 INTERRUPT ON TC  Access:LSB+MSB  BCD"},
        {Timer(1, 0, {1, 0x5A, 1, 5}),
         "  [TIMER]  CONTROL    CH1 DRAM REFRESH  $5A  Mode:5 HARDWARE STROBE  Access:LSB"},
        {Timer(2, 0, {1, 0x12}, 0x2),
         "  [TIMER]  COUNTER    CH1 DRAM REFRESH  Write:$12  IGNORED, no control word yet"},
        {Timer(2, 0, {0, 0x9C, 3, 2, 0, 0}), "  [TIMER]  COUNTER    CH0 SYSTEM TIMER  Write:$9C  LSB, MSB pending"},
        {Timer(2, 0x2E9C, {0, 0x2E, 3, 2, 0, 1}),
         "  [TIMER]  COUNTER    CH0 SYSTEM TIMER  Write:$2E  Reload:$2E9C  Mode:2  100.00 Hz"},
        {Timer(2, 0x1000, {0, 0x10, 2, 0, 1, 1}),
         "  [TIMER]  COUNTER    CH0 SYSTEM TIMER  Write:$10  Reload:$1000  Mode:0  one-shot 838.1 us"},
        {Timer(2, 0, {0, 0x00, 2, 1, 1, 1}),
         "  [TIMER]  COUNTER    CH0 SYSTEM TIMER  Write:$00  Reload:$0000  Mode:1  one-shot 8381.0 us"},
        {Timer(3, 0, {2, 3, 0, 0, 0, 0, 0, 1, 1, 3}, 0, 0x0A98),
         "  [TIMER]  SPEAKER    Gate:1  Data:1  CH2 Mode:3 Reload:$0A98 439.96 Hz"},
        {Timer(7, 0, {2, 1, 0, 0, 0, 0, 0, 1, 0, 0}, 0, 0),
         "  [TIMER]  SPEAKER    Gate:1  Data:0  CH2 Mode:0 Reload:$0000 one-shot 54925.4 us"},
        {Timer(4, 0, {2, 0x0A, 3, 3, 0, 1, 2}), "  [TIMER]  READ       CH2 SPEAKER  -> $0A  MSB"},
        {Timer(4, 0, {1, 0x12, 1, 2, 0, 1, 0}), "  [TIMER]  READ       CH1 DRAM REFRESH  -> $12"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);

    // A reload of 0 stands for the largest count, 65536 in binary and 10000 in BCD. A BCD reload
    // is read digit by digit, so 0x1234 is 1234 and not 4660.
    EXPECT_EQ(gui_debug_trace_logger_timer_count(0, false), 65536u);
    EXPECT_EQ(gui_debug_trace_logger_timer_count(0, true), 10000u);
    EXPECT_EQ(gui_debug_trace_logger_timer_count(0x1234, true), 1234u);
}

// address, count, base address, base count, channel, mode, register, value,
// mask, flip-flop, reason, page
TraceRecord Dma(uint8_t kind, uint32_t address, uint16_t count, uint16_t base_address, uint16_t base_count,
                std::vector<uint8_t> bytes, uint16_t flags = 0) {
    // The 32-bit address goes to offset 0, count, base address and base count follow as 16-bit
    // words at 4, 6 and 8, and the listed bytes start at 10. The base address lacks the page,
    // which is the last byte of the list.
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Dma);
    r.kind = kind;
    r.flags = flags;
    Put32(r.payload, address);
    Put16(r.payload + 4, count);
    Put16(r.payload + 6, base_address);
    Put16(r.payload + 8, base_count);
    std::memcpy(r.payload + 10, bytes.data(), bytes.size());
    return r;
}

TEST(TraceChipsetText, DmaLines) {
    // END lines work out the block from base and page. CH5 counts words: page $03 loses its lowest
    // bit, and $020000 + 2 * $1000 gives $022000. CH2 counts bytes: $030000 + $1000 is $031000. A
    // base count is one less than the length, so $01FF is 512. Page registers are numbered from
    // $10, so $14 prints as port $84. The flip-flop byte is the state after the write: 1 goes with
    // LOW. UNSUPPORTED fills its 11-character column, so no space follows it.
    const Case cases[] = {
        {Dma(1, 0x012000, 0x0FFF, 0, 0, {1, 0x48, 0, 0, 0x02}),
         "  [DMA]    REQUEST    CH1 SOUND  Address:$012000  Count:$0FFF  Mode:$48"
         "  MASKED"},
        {Dma(2, 0, 0xFFFF, 0x1000, 0x7FFF, {5, 0x58, 0, 0, 0, 0, 0, 0x03}),
         "  [DMA]    END        CH5 SOUND 16  TERMINAL COUNT  MEM>I/O  Base:$022000 Length:32768 words  AUTO-INIT "
         "reloaded"},
        {Dma(2, 0, 0xFFFF, 0x1000, 0x01FF, {2, 0x44, 0, 0, 0x04, 0, 0, 0x03}),
         "  [DMA]    END        CH2 FLOPPY  TERMINAL COUNT  I/O>MEM  Base:$031000 Length:512 bytes  SINGLE  MASKED"},
        {Dma(3, 0, 0, 0, 0, {2, 0, 0x0B, 0x4C, 0, 0, 1}),
         "  [DMA]    UNSUPPORTEDCH2  Write:$4C  Illegal transfer type in the mode"},
        {Dma(3, 0, 0, 0, 0, {4, 0, 0x09, 0x04, 0, 0, 7}),
         "  [DMA]    UNSUPPORTEDCH4  Write:$04  Channel 4 holds back a request on chip 1"},
        {Dma(0, 0, 0, 0, 0, {0, 0, 0x14, 0x12}, 0x8),
         "  [DMA]    PAGE       Port:$84  Write:$12  No channel uses this page register"},
        {Dma(0, 0x051234, 0, 0, 0, {2, 0, 0x11, 0x05}),
         "  [DMA]    PAGE       Port:$81  CH2 FLOPPY  Write:$05  Address:$051234"},
        {Dma(0, 0x051234, 0x01FF, 0, 0, {2, 0, 4, 0x34, 0, 1}),
         "  [DMA]    ADDRESS    CH2 FLOPPY  Write:$34 LOW   Address:$051234  Count:$01FF"},
        {Dma(0, 0x051234, 0x01FF, 0, 0, {2, 0, 5, 0x01, 0, 0}),
         "  [DMA]    COUNT      CH2 FLOPPY  Write:$01 HIGH  Address:$051234  Count:$01FF"},
        {Dma(0, 0, 0, 0, 0, {4, 0, 8, 0x04}), "  [DMA]    COMMAND    Chip 2  Write:$04  DISABLED"},
        {Dma(0, 0, 0, 0, 0, {3, 0, 9, 0x07}), "  [DMA]    SOFTWARE   CH3 SPARE  SET"},
        {Dma(0, 0, 0, 0, 0, {6, 0, 10, 0x06}), "  [DMA]    MASK       CH6 SPARE  MASKED"},
        {Dma(0, 0, 0, 0, 0, {1, 0, 11, 0x79}),
         "  [DMA]    MODE       CH1 SOUND  $79  MEM>I/O SINGLE AUTO-INIT DECREMENT"},
        {Dma(0, 0, 0, 0, 0, {4, 0, 12, 0}), "  [DMA]    FLIP-FLOP  Chip 2  Cleared"},
        {Dma(0, 0, 0, 0, 0, {0, 0, 13, 0}), "  [DMA]    CLEAR      Chip 1  Master clear"},
        {Dma(0, 0, 0, 0, 0, {4, 0, 15, 0x0E, 0xE5}), "  [DMA]    MASK       Chip 2  $E  Masked channels:1,2,3"},
        {Dma(0, 0, 0, 0, 0, {0, 0, 14, 0, 0xE0}), "  [DMA]    MASK       Chip 1  $0  Masked channels:NONE"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// The devices' own records read back through the formatter.
struct Capture {
    // The device keeps a pointer to this logger and the logger one into ring, so a Capture must
    // stay in place while in use; the logger of a copy would still point at the first one's ring.
    TraceLogger logger;
    std::vector<TraceRecord> ring = std::vector<TraceRecord>(64);
    explicit Capture(TraceCategory category) {
        logger.ring = ring.data();
        logger.capacity = uint32_t(ring.size());
        logger.requested_categories = 1u << static_cast<int>(category);
        // Capture is switched on last, once the ring, its capacity and the category mask are set.
        logger.SetCapture(true);
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        // Index 0 is the oldest record, so lines come out in the order of the device calls. The
        // tests below write at most seven records, far below the ring's 64.
        for (uint32_t i = 0; i < logger.count; ++i) lines.push_back(Line(logger.GetEntry(i)));
        return lines;
    }
};

TEST(TraceChipsetText, DevicesWriteTheFieldsTheirLinesShow) {
    // The leading :: on the device types is needed for Pic and Dma, because the helper functions
    // of the same names in this namespace hide the classes.
    Capture pic_trace(TraceCategory::Pic);
    ::Pic pic;
    pic.trace = &pic_trace.logger;
    // The order matters: this write opens the setup, and the next three bytes at 0x21 are taken as
    // ICW2, ICW3 and ICW4. The same port then takes 0xFE as a mask.
    pic.WritePort(0x20, 0x11);
    pic.WritePort(0x21, 0x08);
    pic.WritePort(0x21, 0x04);
    pic.WritePort(0x21, 0x01);
    pic.WritePort(0x21, 0xFE);
    pic.SetIrq(1, true);
    const std::vector<std::string> pic_expected = {
        "  [PIC]    ICW1       MASTER $11  EDGE CASCADE ICW4:YES",
        "  [PIC]    ICW2       MASTER $08  Vectors:$08-$0F",
        "  [PIC]    ICW3       MASTER $04  Slave on IR:$04",
        "  [PIC]    ICW4       MASTER $01  8086:1 AEOI:0 SFNM:0",
        "  [PIC]    MASK       MASTER  IMR:$00->$FE  Unmasked IRQs:0  IRR:$00 ISR:$00 IMR:$FE",
        "  [PIC]    REQUEST    IRQ1 KEYBOARD  Vector:$09  MASKED  IRR:$02 ISR:$00 IMR:$FE",
    };
    EXPECT_EQ(pic_trace.Lines(), pic_expected);

    Capture pit_trace(TraceCategory::Timer);
    MachineScheduler sched;
    ::Pic quiet;
    ::Pit pit;
    pit.pic = &quiet;
    pit.scheduler = &sched;
    pit.Reset();
    // Attached after Reset, so the expected list starts with the first port write whatever Reset
    // itself does.
    pit.trace = &pit_trace.logger;
    // No control word has set this channel up yet, so the byte is dropped and does not become the
    // low half of the reload written below.
    pit.WritePort(0x42, 0x55, 0);
    pit.WritePort(0x43, 0xB6, 0);
    // The low byte comes first: $98 is held as pending, then $0A completes $0A98, which is 2712
    // counts or 439.96 Hz.
    pit.WritePort(0x42, 0x98, 0);
    pit.WritePort(0x42, 0x0A, 0);
    pit.SetSpeakerControl(true, true, 0);
    // Bits 5 and 4 of $C8 are clear, so both count and status are requested, and bit 3 picks CH2.
    pit.WritePort(0x43, 0xC8, 0);
    const std::vector<std::string> pit_expected = {
        "  [TIMER]  COUNTER    CH2 SPEAKER  Write:$55  IGNORED, no control word yet",
        "  [TIMER]  CONTROL    CH2 SPEAKER  $B6  Mode:3 SQUARE WAVE  Access:LSB+MSB",
        "  [TIMER]  COUNTER    CH2 SPEAKER  Write:$98  LSB, MSB pending",
        "  [TIMER]  COUNTER    CH2 SPEAKER  Write:$0A  Reload:$0A98  Mode:3  439.96 Hz",
        "  [TIMER]  SPEAKER    Gate:1  Data:1  CH2 Mode:3 Reload:$0A98 439.96 Hz",
        "  [TIMER]  READ-BACK  $C8  COUNT STATUS CH0:0 CH1:0 CH2:1",
    };
    EXPECT_EQ(pit_trace.Lines(), pit_expected);

    Capture dma_trace(TraceCategory::Dma);
    ::Dma dma;
    dma.Reset();
    dma.trace = &dma_trace.logger;
    // Clears the flip-flop, so the next write to port 0x04 is the low half: $34 gives $000034,
    // then $12 makes it $001234.
    dma.WritePort(0x0C, 0);
    dma.WritePort(0x04, 0x34);
    dma.WritePort(0x04, 0x12);
    // Port 0x81 is the page of channel 2: $05 goes above the 16 address bits and makes $051234.
    dma.WritePort(0x81, 0x05);
    dma.WritePort(0x0B, 0x46);
    // The two lowest bits name channel 2, and bit 2 is the new mask state; it is clear here, so
    // the line reads UNMASKED.
    dma.WritePort(0x0A, 0x02);
    dma.WritePort(0x8C, 0x01);
    const std::vector<std::string> dma_expected = {
        "  [DMA]    FLIP-FLOP  Chip 1  Cleared",
        "  [DMA]    ADDRESS    CH2 FLOPPY  Write:$34 LOW   Address:$000034  Count:$0000",
        "  [DMA]    ADDRESS    CH2 FLOPPY  Write:$12 HIGH  Address:$001234  Count:$0000",
        "  [DMA]    PAGE       Port:$81  CH2 FLOPPY  Write:$05  Address:$051234",
        "  [DMA]    MODE       CH2 FLOPPY  $46  I/O>MEM SINGLE",
        "  [DMA]    MASK       CH2 FLOPPY  UNMASKED",
        "  [DMA]    PAGE       Port:$8C  Write:$01  No channel uses this page register",
    };
    EXPECT_EQ(dma_trace.Lines(), dma_expected);
}

}  // namespace
