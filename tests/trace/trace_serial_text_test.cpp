// Lines of the serial ports' and the network card's records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// divisor, then port, register, value, line, LCR, FCR, IER, MCR, LSR, MSR, IIR
TraceRecord Serial(uint8_t kind, uint16_t divisor, std::vector<uint8_t> bytes, uint16_t flags = 0) {
    // Zero-filling matters because most cases pass short lists and leave the later registers at 0.
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Serial);
    r.kind = kind;
    r.flags = flags;
    std::memcpy(r.payload, &divisor, 2);
    // The bytes start after the divisor, so the port is at offset 2 and the register at 3.
    std::memcpy(r.payload + 2, bytes.data(), bytes.size());
    return r;
}

// Register 1 is named DLM in the case that sets flag 0x100 and the line byte, and IER without
// them. A received byte's line status names just its errors: $6B has overrun and framing set,
// while its ready and empty bits go unnamed.
TEST(TraceSerialText, SerialLines) {
    // The speed is 115200 / divisor, so 12 gives 9600. Divisor 0 must not be divided by; its line
    // expects 1 baud, which is what 115200 / 65536 gives in whole numbers. LCR $1F has 8 data
    // bits, two stop bits and even parity, while with 5 data bits the same stop bit means 1.5. The
    // top two bits of FCR choose the trigger, but a clear bit 0 turns the FIFO off.
    const Case cases[] = {
        {Serial(0, 12, {0, 1, 0x00, 1}, 0x100), "  [SERIAL] WRITE      COM1 DLM <- $00"},
        {Serial(0, 12, {0, 1, 0x0F}), "  [SERIAL] WRITE      COM1 IER <- $0F"},
        {Serial(0, 12, {1, 2, 0xC7, 1}, 0x100), "  [SERIAL] WRITE      COM2 IIR/FCR <- $C7"},
        {Serial(1, 12, {0, 0, 0x41, 0, 0x03, 0, 0, 0, 0x6B}),
         "  [SERIAL] RECEIVE    COM1 <- $41  LSR:$6B OVERRUN FRAMING"},
        {Serial(2, 12, {0, 0, 0x0D}), "  [SERIAL] TRANSMIT   COM1 -> $0D '.'"},
        {Serial(2, 12, {0, 0, 0x7F}), "  [SERIAL] TRANSMIT   COM1 -> $7F '.'"},
        {Serial(2, 12, {1, 0, 'A'}), "  [SERIAL] TRANSMIT   COM2 -> $41 'A'"},
        {Serial(3, 12, {0, 4, 0x0B, 0, 0, 0, 0, 0x0B, 0x60, 0xB0}),
         "  [SERIAL] MODEM      COM1 DTR:1 RTS:1 OUT1:0 OUT2:1  MSR:$B0"},
        {Serial(4, 12, {1, 2, 0, 1, 0, 0, 0, 0, 0x60, 0, 0xCC}),
         "  [SERIAL] IRQ        COM2 IRQ 3 ON   IIR:$CC TIMEOUT FIFO"},
        {Serial(9, 12, {0, 2, 0, 0, 0, 0, 0, 0, 0x60, 0, 0x01}), "  [SERIAL] IRQ        COM1 IRQ 4 OFF  IIR:$01 NONE"},
        {Serial(4, 12, {0, 2, 0, 1, 0, 0, 0, 0, 0x60, 0, 0x02}),
         "  [SERIAL] IRQ        COM1 IRQ 4 ON   IIR:$02 THR EMPTY"},
        {Serial(5, 12, {0, 3, 0x03, 0, 0x03, 0xC1, 0x01, 0x0B}),
         "  [SERIAL] CONFIG     COM1 9600 baud 8N1  FIFO trigger 14  IER:$01  MCR:$0B"},
        {Serial(5, 1, {0, 3, 0x1F, 0, 0x1F, 0x00, 0x00, 0x10}),
         "  [SERIAL] CONFIG     COM1 115200 baud 8E2  FIFO off  IER:$00  MCR:$10 LOOPBACK"},
        {Serial(5, 0, {1, 3, 0x04, 0, 0x04, 0x41, 0x00, 0x00}),
         "  [SERIAL] CONFIG     COM2 1 baud 5N1.5  FIFO trigger 4  IER:$00  MCR:$00"},
        {Serial(6, 12, {0, 0, 'Z', 0, 0, 0, 0, 0, 0x61}), "  [SERIAL] READ       COM1 RBR -> $5A 'Z'  LSR:$61"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// The cases name their fields with designated initializers, which must follow the declaration
// order; moving a member can stop them from compiling.
struct NetFields {
    uint8_t kind;
    uint16_t length = 0, type = 0, address = 0, count = 0;
    // The non-zero defaults show up in expected lines: the RECEIVE case sets neither ring pointer
    // and still prints curr 4D bnry 4C.
    uint8_t reg = 0, value = 0, page = 0, cr = 0x22, isr = 0, imr = 0, bnry = 0x4C, curr = 0x4D, rsr = 0, reason = 0;
    // Parentheses are needed, as braces would make a vector of the two bytes 6 and 0. Net copies
    // six bytes from each, so a shorter vector must not be assigned.
    std::vector<uint8_t> destination = std::vector<uint8_t>(6, 0), source = std::vector<uint8_t>(6, 0);
};

TraceRecord Net(const NetFields& f) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Net);
    r.kind = f.kind;
    // The four words fill offsets 0 to 7, the ten bytes 8 to 17, and the addresses 18 and 24
    // onwards. The order within both arrays is the record's layout, not a matter of style.
    const uint16_t words[] = {f.length, f.type, f.address, f.count};
    std::memcpy(r.payload, words, sizeof(words));
    const uint8_t bytes[] = {f.reg, f.value, f.page, f.cr, f.isr, f.imr, f.bnry, f.curr, f.rsr, f.reason};
    std::memcpy(r.payload + 8, bytes, sizeof(bytes));
    std::memcpy(r.payload + 18, f.destination.data(), 6);
    std::memcpy(r.payload + 24, f.source.data(), 6);
    return r;
}

TEST(TraceSerialText, NetworkLines) {
    const std::vector<uint8_t> broadcast(6, 0xFF), card = {0x52, 0x54, 0x00, 0x12, 0x34, 0x56};
    // Addresses print as source > destination, the reverse of their order in the record. For DMA
    // the value holds the command bits: 8 is read, 16 write and 24 send packet, while reg = 1
    // marks completion and drops the count. Drop reason 7 has no name and prints as a question
    // mark.
    const Case cases[] = {
        {Net({.kind = 0, .reg = 0x0E, .value = 0x49, .page = 0, .cr = 0x21, .isr = 0x80}),
         "  [NET]    WRITE      p0 reg 0E = 49  cr 21 isr 80"},
        {Net({.kind = 7, .reg = 0x07, .value = 0x01, .page = 1}), "  [NET]    READ       p1 reg 07 = 01"},
        {Net({.kind = 1, .length = 60, .type = 0x0806, .destination = broadcast, .source = card}),
         "  [NET]    TRANSMIT   60 bytes  type 0806  52:54:00:12:34:56 > FF:FF:FF:FF:FF:FF"},
        {Net({.kind = 1, .length = 64, .type = 0x0800, .value = 1, .destination = card, .source = card}),
         "  [NET]    LOOPBACK   64 bytes  type 0800  52:54:00:12:34:56 > 52:54:00:12:34:56"},
        {Net({.kind = 2, .length = 12}),
         "  [NET]    RECEIVE    12 bytes  type 0000  00:00:00:00:00:00 > 00:00:00:00:00:00  curr 4D bnry 4C"},
        {Net({.kind = 3, .length = 60, .type = 0x0800, .reason = 4, .destination = card}),
         "  [NET]    DROP       ring full  60 bytes  type 0800  > 52:54:00:12:34:56"},
        {Net({.kind = 3, .length = 20, .reason = 7}),
         "  [NET]    DROP       ?  20 bytes  type 0000  > 00:00:00:00:00:00"},
        {Net({.kind = 4, .value = 1, .isr = 0x01, .imr = 0x3F}), "  [NET]    IRQ        raise  isr 01 imr 3F"},
        {Net({.kind = 4, .value = 0, .isr = 0x00, .imr = 0x3F}), "  [NET]    IRQ        lower  isr 00 imr 3F"},
        {Net({.kind = 5, .address = 0x4000, .count = 0x40, .value = 8}),
         "  [NET]    DMA        read  address 4000 count 0040"},
        {Net({.kind = 5, .address = 0x4000, .count = 0x40, .value = 16}),
         "  [NET]    DMA        write  address 4000 count 0040"},
        {Net({.kind = 5, .address = 0x4C00, .value = 24}),
         "  [NET]    DMA        send packet  address 4C00 count 0000"},
        {Net({.kind = 5, .address = 0x4040, .reg = 1}), "  [NET]    DMA        complete  address 4040"},
        {Net({.kind = 6, .cr = 0x21, .isr = 0x80}), "  [NET]    RESET      cr 21 isr 80"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

}  // namespace
