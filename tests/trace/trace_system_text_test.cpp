// Lines of the system board's records: hand-made records against their
// exact text, then the clock's and the board's own records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/rtc.h"
#include "devices/system_board.h"
#include "bus/machine_scheduler.h"
#include "trace/trace_format.h"
#include "trace_text.h"

namespace {

// Names the payload fields of a system record, so that a row of the table below sets just those it
// needs and the rest stay zero. The members are not in payload order; System places them.
// Designated initializers must follow the order of declaration, so moving a member here can stop
// the rows from compiling.
struct Fields {
    uint8_t kind;
    uint16_t flags = 0;
    uint16_t port = 0;
    uint8_t value = 0, reg = 0, bits = 0, second = 0, old = 0, source = 0, sub_kind = 0;
    uint64_t read_only = 0, upper = 0;
    uint32_t pci = 0;
    uint8_t bus = 0, device = 0, function = 0;
};

TraceRecord System(const Fields& f) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::System);
    r.kind = f.kind;
    r.flags = f.flags;
    std::memcpy(r.payload, &f.read_only, 8);
    std::memcpy(r.payload + 8, &f.upper, 8);
    std::memcpy(r.payload + 16, &f.pci, 4);
    std::memcpy(r.payload + 20, &f.port, 2);
    // The order of this list is the layout: value lands at offset 22, reg at 23, sub_kind at 28
    // and function at 31.
    const uint8_t bytes[] = {f.value,  f.reg,      f.bits, f.second, f.old,
                             f.source, f.sub_kind, f.bus,  f.device, f.function};
    std::memcpy(r.payload + 22, bytes, sizeof(bytes));
    return r;
}

// Console and program text uses another layout than System: port at offset 0, length at 2,
// characters from 4. The length is a separate argument, so a record can state more characters than
// it holds.
TraceRecord Text(uint8_t kind, uint16_t port, const std::string& text, uint8_t length) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::System);
    r.kind = kind;
    std::memcpy(r.payload, &port, 2);
    r.payload[2] = length;
    // Copies at most 64 characters, the most a record of this layout takes here. The 70-character
    // text is cut to 64 while its length byte still says 70, and the expected line shows 64.
    std::memcpy(r.payload + 4, text.data(), std::min<size_t>(text.size(), 64));
    return r;
}

TEST(TraceSystemText, Lines) {
    const std::string a70(70, 'A');
    // Hides the shared Case for this test. The line is a std::string because the console row joins
    // its text at run time, and a plain pointer into that temporary would dangle.
    struct Case {
        TraceRecord record;
        std::string line;
    };
    // In the shadow masks, bit n stands for the 4 KB block at C0000 + n * 1000h: 10Fh has bits 0-3
    // and 8 set, which gives C0000-C3FFF and C8000-C8FFF. In status A, the low digit picks the
    // periodic rate, 32768 >> (digit - 1): 6 gives 1024 Hz and Fh gives 2 Hz. Digits 1 and 2 are
    // exceptions with 256 and 128 Hz, and 0 is off.
    const Case cases[] = {
        {System({.kind = 0, .port = 0x92, .bits = 1}), "  [SYSTEM] CPU RESET   PORT 92h  Count:0"},
        {System({.kind = 0, .flags = 0x100, .value = 2, .bits = 3}), "  [SYSTEM] RESET DONE  FAST SHUTDOWN  Count:2"},
        {System({.kind = 0, .port = 0x64, .value = 1, .bits = 4}),
         "  [SYSTEM] CPU RESET   PORT 64h KEYBOARD CONTROLLER  Count:1"},
        {System({.kind = 1, .value = 1, .bits = 2, .source = 9}),
         "  [SYSTEM] A20        ON  By:STATE LOAD  Gates: 92h:0 8042:1 reset:0"},
        {System({.kind = 1, .port = 0x92, .bits = 0, .source = 0}),
         "  [SYSTEM] A20        OFF  By:PORT 92h  Gates: 92h:0 8042:0 reset:0"},
        {System({.kind = 1, .sub_kind = 1, .read_only = 0x10F}),
         "  [SYSTEM] SHADOW     Read only:C0000-C3FFF,C8000-C8FFF  Upper RAM:NONE"},
        {System({.kind = 1, .value = 1, .sub_kind = 1, .read_only = 0xFFFF000000000000ull, .upper = 0x5555}),
         "  [SYSTEM] SHADOW     Read only:F0000-FFFFF  Upper RAM:C0000-C0FFF,C2000-C2FFF,C4000-C4FFF,C6000-C6FFF,"
         "C8000-C8FFF,CA000-CAFFF,CC000-CCFFF  LOCKED"},  // the eighth run would not fit in 96 bytes
        {System({.kind = 1, .value = 0x30, .reg = 0x59, .sub_kind = 2}), "  [SYSTEM] PAM        Reg:$59 $00 -> $30"},
        {System({.kind = 1, .value = 0x10, .reg = 0x60, .old = 0x08, .sub_kind = 5}),
         "  [SYSTEM] DRAM       Reg:$60 $08 -> $10"},
        {System({.kind = 3, .value = 0x26, .reg = 0x0A, .second = 0x26}),
         "  [SYSTEM] RTC WRITE  $0A STATUS A     <- $26  Divider:2 Rate:1024 Hz"},
        {System({.kind = 2, .value = 0x21, .reg = 0x0A}),
         "  [SYSTEM] RTC READ   $0A STATUS A     -> $21  Divider:2 Rate:256 Hz"},
        {System({.kind = 2, .value = 0x22, .reg = 0x0A}),
         "  [SYSTEM] RTC READ   $0A STATUS A     -> $22  Divider:2 Rate:128 Hz"},
        {System({.kind = 2, .value = 0x2F, .reg = 0x0A}),
         "  [SYSTEM] RTC READ   $0A STATUS A     -> $2F  Divider:2 Rate:2 Hz"},
        {System({.kind = 2, .value = 0x20, .reg = 0x0A}),
         "  [SYSTEM] RTC READ   $0A STATUS A     -> $20  Divider:2 Rate:off"},
        {System({.kind = 2, .value = 0x02, .reg = 0x0B}), "  [SYSTEM] RTC READ   $0B STATUS B     -> $02  BCD 24H"},
        {System({.kind = 2, .value = 0xFC, .reg = 0x0B}),
         "  [SYSTEM] RTC READ   $0B STATUS B     -> $FC  SET PIE AIE UIE SQWE BINARY 12H"},
        {System({.kind = 3, .flags = 0x2, .value = 0x00, .reg = 0x0C, .second = 0x80}),
         "  [SYSTEM] RTC WRITE  $0C STATUS C     <- $80  Kept:$00  "},
        {System({.kind = 3, .flags = 0x200, .value = 5, .reg = 0x2D, .second = 5}),
         "  [SYSTEM] RTC WRITE  $2D CMOS         <- $05  CHECKSUM AREA"},
        {System({.kind = 3, .value = 5, .reg = 0x2E, .second = 5}), "  [SYSTEM] RTC WRITE  $2E CHECKSUM HI  <- $05"},
        {System({.kind = 2, .reg = 0x11}), "  [SYSTEM] RTC READ   $11 CMOS         -> $00"},
        {System({.kind = 2, .reg = 0x30}), "  [SYSTEM] RTC READ   $30 EXT MEM LO   -> $00"},
        {System({.kind = 4, .value = 0xC0}), "  [SYSTEM] RTC IRQ    IRQ8  C:$C0 PERIODIC "},
        {System({.kind = 5, .port = 0x80, .value = 0x3F}), "  [SYSTEM] POST       $3F"},
        {System({.kind = 6, .port = 0x70, .value = 0x8D}), "  [SYSTEM] NMI        $0070 <- $8D  NMI:MASKED"},
        {System({.kind = 6, .port = 0x61, .value = 0x0F}),
         "  [SYSTEM] PORT 61h   $00 -> $0F  Gate2:1 Speaker:1  PARITY CHECK OFF  CHANNEL CHECK OFF"},
        {System({.kind = 6, .port = 0xF0, .value = 1, .sub_kind = 1}), "  [SYSTEM] FPU ERROR  IRQ13 raised"},
        {System({.kind = 6, .port = 0xF0}), "  [SYSTEM] FPU ERROR  $00F0 <- $00  IRQ13 cleared"},
        {System({.kind = 6, .port = 0x404, .value = 1}), "  [SYSTEM] CONTROL    $0404 <- $01"},
        {System({.kind = 7, .flags = 0x800, .second = 2, .pci = 0x8086, .device = 7, .function = 1}),
         "  [SYSTEM] PCI        00:07.1 Reg:$00 -> $8086"},
        {System({.kind = 7, .flags = 0x400, .reg = 0x10, .second = 4, .pci = 0xFFFFFFFF, .device = 0x1F}),
         "  [SYSTEM] PCI        00:1F.0 Reg:$10 <- $FFFFFFFF  NO DEVICE"},
        {Text(8, 0x402, a70, 70), "  [SYSTEM] CONSOLE    $0402 \"" + std::string(64, 'A') + "\""},
        {Text(12, 0, "Break", 5), "  [SYSTEM] PROGRAM    Break"},
    };
    // Compares whole lines, so padding and trailing blanks count, as after "Kept:$00".
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

// Checks the writing side of the layout that the hand-made records assume: a real clock and board
// fill the ring, and the same formatter reads it.
TEST(TraceSystemText, ClockAndBoardWriteTheFieldsTheirLinesShow) {
    TraceLogger logger;
    // The vector owns the storage and the logger gets a bare pointer, so it must not be resized
    // while records are written. Its 32 slots exceed the nine lines expected, so nothing is
    // overwritten.
    std::vector<TraceRecord> ring(32);
    logger.ring = ring.data();
    logger.capacity = uint32_t(ring.size());
    // Bit n of the mask requests category n.
    logger.requested_categories = 1u << int(TraceCategory::System);
    logger.SetCapture(true);

    MachineScheduler sched;
    Rtc rtc;
    rtc.scheduler = &sched;
    // The reset comes before the logger is attached, so it adds no line ahead of the first
    // register write.
    rtc.Reset(0);
    rtc.trace = &logger;
    // Port 70h selects a register and port 71h carries its data. The four selections give no line
    // of their own in the expected list.
    rtc.WritePort(0x70, 0x0A, 0);
    rtc.WritePort(0x71, 0x26, 0);
    rtc.WritePort(0x70, 0x0C, 0);
    rtc.WritePort(0x71, 0x80, 0);
    rtc.WritePort(0x70, 0x2D, 0);
    rtc.WritePort(0x71, 0x07, 0);
    rtc.WritePort(0x70, 0x0B, 0);
    rtc.ReadDataPort(0);

    SystemBoard board;
    board.trace = &logger;
    board.WritePort(0x80, 0x3F, 0);
    board.WritePort(0xF0, 0x00, 0);
    // Both requests come before the reset is carried out, so their sources add up: the second line
    // names both, still with Count:0. CarryOutReset then counts them as one reset, hence Count:1.
    board.RequestReset(SystemBoard::kResetShutdown, 0);
    board.RequestReset(SystemBoard::kResetKeyboard, 0x64);
    board.CarryOutReset();

    std::vector<std::string> lines;
    // Entry 0 is the oldest, so the lines come out in the order in which the devices wrote them.
    for (uint32_t i = 0; i < logger.count; ++i) lines.push_back(Line(logger.GetEntry(i)));
    const std::vector<std::string> expected = {
        "  [SYSTEM] RTC WRITE  $0A STATUS A     <- $26  Divider:2 Rate:1024 Hz",
        "  [SYSTEM] RTC WRITE  $0C STATUS C     <- $80  Kept:$00  ",
        "  [SYSTEM] RTC WRITE  $2D CMOS         <- $07  CHECKSUM AREA",
        "  [SYSTEM] RTC READ   $0B STATUS B     -> $02  BCD 24H",
        "  [SYSTEM] POST       $3F",
        "  [SYSTEM] FPU ERROR  $00F0 <- $00  IRQ13 cleared",
        "  [SYSTEM] CPU RESET   SHUTDOWN  Count:0",
        "  [SYSTEM] CPU RESET   PORT 64h SHUTDOWN KEYBOARD CONTROLLER  Count:0",
        "  [SYSTEM] RESET DONE  SHUTDOWN KEYBOARD CONTROLLER  Count:1",
    };
    // Carrying out the reset clears the pending sources but keeps them in last_reset_sources.
    EXPECT_EQ(board.reset_pending, 0);
    EXPECT_EQ(board.last_reset_sources, SystemBoard::kResetShutdown | SystemBoard::kResetKeyboard);
    EXPECT_EQ(lines, expected);
}

}  // namespace
