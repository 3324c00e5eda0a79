/*
 * Tests the text that gui_debug_trace_logger_format_record and its helpers produce for I/O,
 * device, mark and processor records. Small builders zero a TraceRecord and write fields at fixed
 * payload offsets, and Line runs the formatter and returns the text for an exact comparison. The
 * same payload bytes mean different things per category, so each builder must match the layout its
 * category's formatter reads. Other tests call the helpers for tagged heads, hex bytes, bit lists,
 * time columns and flags directly, mostly to check what happens when space runs out.
 */
#include "trace/trace_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// memcpy allows writes at offsets that aren't aligned for the type, and stores the value in the
// host's byte order.
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The zeroed start matters because the builders fill just part of the payload, and the formatter
// may read the rest.
TraceRecord Record(TraceCategory category, uint8_t kind, uint16_t flags = 0) {
    TraceRecord r{};
    r.category = uint8_t(category);
    r.kind = kind;
    r.flags = flags;
    return r;
}

// Puts the value at 0 to 3, the port at 12, the size at 14 and the detail at 15. Bytes 4 to 11
// stay zero, and a poll has to fill them itself.
TraceRecord Io(uint8_t kind, uint16_t port, uint32_t value, uint8_t size, uint16_t flags = 0, uint8_t detail = 0) {
    TraceRecord r = Record(TraceCategory::Io, kind, flags);
    Put32(r.payload, value);
    Put16(r.payload + 12, port);
    r.payload[14] = size;
    r.payload[15] = detail;
    return r;
}

std::string Line(const TraceRecord& r, const TraceLineOptions& o = {}) {
    // The formatter gets no buffer size, so the array must have kTraceLineSize characters.
    // Returning a std::string copies the text before the array goes away.
    char out[kTraceLineSize];
    gui_debug_trace_logger_format_record(r, o, out);
    return out;
}

TEST(TraceText, IoLines) {
    TraceRecord poll = Io(2, 0x3DA, 0x09, 1);
    // Bytes 4 to 7 hold the repeat count and 8 to 11 the cycles, printed as "x120  4800 cycles".
    Put32(poll.payload + 4, 120);
    Put32(poll.payload + 8, 4800);
    struct Case {
        TraceRecord record;
        const char* line;
    };
    // The size sets how many hex digits are printed, and higher bytes are masked off: 12345678h
    // with size 3 gives $345678. Size 0 is treated as one byte, so 1FFh gives $FF. A kind outside
    // the known ones, here 9, falls back to IN.
    const Case cases[] = {
        {Io(0, 0x60, 0x1C, 1), "  [I/O]    IN         $0060 KBC_DATA           -> $1C"},
        {Io(1, 0x1F0, 0xABCD, 2, kTraceFlagDebugger),
         "  [I/O]    OUT        $01F0 IDE0_DATA          <- $ABCD  DEBUGGER"},
        {Io(1, 0x278, 0x41, 1, kTraceFlagUnmapped), "  [I/O]    OUT        $0278                    <- $41  UNMAPPED"},
        {Io(0, 0xCF8, 0x80000000, 4), "  [I/O]    IN         $0CF8                    -> $80000000"},
        {Io(0, 0x60, 0x12345678, 3), "  [I/O]    IN         $0060 KBC_DATA           -> $345678"},
        {Io(0, 0x60, 0x1FF, 0), "  [I/O]    IN         $0060 KBC_DATA           -> $FF"},
        {poll, "  [I/O]    POLL       $03DA VGA_STAT_C         -> $09  x120  4800 cycles"},
        {Io(3, 0x1F0, 0, 2, 0, 3), "  [I/O]    DENIED     $01F0 IDE0_DATA          OUT 16-bit  I/O bitmap"},
        {Io(3, 0x60, 0, 1, 0, 0), "  [I/O]    DENIED     $0060 KBC_DATA           IN 8-bit  IOPL"},
        {Io(9, 0x61, 0x20, 1), "  [I/O]    IN         $0061 SYS_CTRL_B         -> $20"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

TEST(TraceText, ParallelUltraSoundAndVoodooLines) {
    // The port takes bytes 0 and 1, and the value byte 2.
    auto lpt = [](uint8_t kind, uint16_t port, uint8_t value) {
        TraceRecord r = Record(TraceCategory::Parallel, kind);
        Put16(r.payload, port);
        r.payload[2] = value;
        return r;
    };
    // The last byte depends on the kind: it is the voice for REGISTER and IRQ lines, but for DMA
    // it tells the terminal count (1) from the start (0).
    auto gus = [](uint8_t kind, uint16_t value, uint8_t reg, uint8_t aux) {
        TraceRecord r = Record(TraceCategory::GUS, kind);
        Put16(r.payload, value);
        r.payload[2] = reg;
        r.payload[3] = aux;
        return r;
    };
    // Four words fill bytes 0 to 15, followed by the command at 16 and the buffer at 17. For kind
    // 0 the command picks the line: 0 TRIANGLE, 2 SWAP, 9 NOP.
    auto voodoo = [](uint8_t kind, uint32_t first, uint32_t second, uint32_t pixels, uint32_t fifo, uint8_t command,
                     uint8_t buffer) {
        TraceRecord r = Record(TraceCategory::Voodoo, kind);
        Put32(r.payload, first);
        Put32(r.payload + 4, second);
        Put32(r.payload + 8, pixels);
        Put32(r.payload + 12, fifo);
        r.payload[16] = command;
        r.payload[17] = buffer;
        return r;
    };
    struct Case {
        TraceRecord record;
        const char* line;
    };
    // INIT is shown inverted: $08 has bit 2 clear and prints INIT:1, while $04 has it set and
    // prints INIT:0. A control character such as $0A appears as '.' so that it can't break the
    // line.
    const Case cases[] = {
        {lpt(1, 0x37A, 0x08), "  [LPT]    CONTROL    $37A <- $08  STROBE:0 AUTOFEED:0 INIT:1 SELECT:1 IRQ:0"},
        {lpt(1, 0x37A, 0x04), "  [LPT]    CONTROL    $37A <- $04  STROBE:0 AUTOFEED:0 INIT:0 SELECT:0 IRQ:0"},
        {lpt(0, 0x378, 0x0A), "  [LPT]    DATA       $378 <- $0A '.'"},
        {lpt(2, 0x37A, 'A'), "  [LPT]    STROBE     $37A  Byte:$41 'A'"},
        {gus(0, 0x1234, 0x0B, 3), "  [GUS]    REGISTER   v03 reg 0B = 1234"},
        {gus(1, 0x80, 0, 31), "  [GUS]    IRQ        v31 latch 80"},
        {gus(2, 0x41, 0, 1), "  [GUS]    DMA        TC  control 41"},
        {gus(2, 0x41, 0, 0), "  [GUS]    DMA        start  control 41"},
        {gus(3, 0x05, 0, 1), "  [GUS]    LATCH      IRQ latch = 05"},
        {voodoo(0, 0x03, 0, 0, 2, 2, 1), "  [VOODOO] SWAP       vsync interval 1  front 1  fifo 2"},
        {voodoo(0, 0, 0, 640, 7, 0, 1), "  [VOODOO] TRIANGLE   640 px  buffer 1  fifo 7"},
        {voodoo(0, 1, 0, 0, 0, 9, 0), "  [VOODOO] NOP        clear counters  fifo 0"},
        {voodoo(1, 0x80000000, 1, 0, 0, 0, 0), "  [VOODOO] CULLED     wrong sign  triangleCMD 80000000"},
        {voodoo(2, 0x10000, 0xDEADBEEF, 0, 64, 0, 0), "  [VOODOO] OVERFLOW   010000 = DEADBEEF run early  fifo 64"},
        {voodoo(3, 0x20, 0x1, 0, 3, 0, 0), "  [VOODOO] LFB READ   000020 = 00000001  fifo drained 3"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

TEST(TraceText, MarksAndUnknownCategories) {
    // The 64-bit value fills bytes 0 to 7, and the flag sits at 12, where it separates a machine
    // reset from a CPU reset and power on from power off.
    auto mark = [](uint8_t kind, uint64_t value, uint8_t flag) {
        TraceRecord r = Record(TraceCategory::Mark, kind);
        std::memcpy(r.payload, &value, 8);
        r.payload[12] = flag;
        return r;
    };
    struct Case {
        TraceRecord record;
        const char* line;
    };
    TraceRecord unknown = Record(TraceCategory::Mark, 0);
    // Overwrites the category with a number the formatter has no text for. It must still give a
    // line, with 23 shown as hex $17.
    unknown.category = 23;
    const Case cases[] = {
        {mark(0, 0, 0), "  [MARK]   START      Recording started"},
        {mark(1, 4711, 0), "  [MARK]   FRAME      4711"},
        {mark(4, 0, 0), "  [MARK]   STATE LOAD Machine time jumps"},
        {mark(6, 0, 0), "  [MARK]   RESET      Machine reset"},
        {mark(6, 0, 1), "  [MARK]   RESET      CPU reset"},
        {mark(7, 0, 1), "  [MARK]   POWER      Power on"},
        {mark(7, 0, 0), "  [MARK]   POWER      Power off"},
        {mark(9, 0, 0), "  [MARK]   DEBUG OFF  The debugger stopped running the machine"},
        {mark(12, 987, 0), "  [MARK]   LOST       987 entries"},
        {unknown, "  [TRACE]  UNKNOWN TYPE:$17"},
    };
    for (const Case& c : cases) EXPECT_EQ(Line(c.record), c.line);
}

TEST(TraceText, TaggedHeadCutsLongTagsAndBoundsTheLine) {
    char out[64];
    // The tag is cut to 14 letters, A to N, and the closing bracket no longer fits. The kind
    // follows at once and is still padded to 11 columns.
    gui_debug_trace_logger_format_tagged(out, sizeof(out), "ABCDEFGHIJKLMNOPQ", "KIND", "x");
    EXPECT_EQ(std::string(out), "  [ABCDEFGHIJKLMNKIND       x");
    char small[12];
    // Twelve bytes hold 11 characters and the terminator. The tag column alone takes 11, so the
    // kind and the message are lost but the text stays terminated.
    gui_debug_trace_logger_format_tagged(small, sizeof(small), "I/O", "IN", "%s", "never");
    EXPECT_EQ(std::string(small), "  [I/O]    ");

    char hex[10];
    const uint8_t bytes[] = {0xAB, 0x01, 0xFF, 0x10};
    gui_debug_trace_logger_hex_bytes(bytes, 4, hex, sizeof(hex));
    EXPECT_EQ(std::string(hex), " AB 01 FF");  // a fourth byte and the terminator would need 13
    // The size passed counts, not the array: three bytes need 9 characters plus the terminator, so
    // with 9 just two fit. Bytes are written whole or left out.
    gui_debug_trace_logger_hex_bytes(bytes, 4, hex, 9);
    EXPECT_EQ(std::string(hex), " AB 01");
    gui_debug_trace_logger_hex_bytes(bytes, 0, hex, sizeof(hex));
    EXPECT_EQ(std::string(hex), " -");

    char bits[16];
    // The second argument is added to each bit number: 85h has bits 0, 2 and 7 set, which become
    // 1, 3 and 8.
    gui_debug_trace_logger_bit_list(0x85, 1, bits, sizeof(bits));
    EXPECT_EQ(std::string(bits), "1,3,8");
    gui_debug_trace_logger_bit_list(0, 0, bits, sizeof(bits));
    EXPECT_EQ(std::string(bits), "NONE");
    char tight[6];
    gui_debug_trace_logger_bit_list(0xFF, 0, tight, sizeof(tight));
    EXPECT_EQ(std::string(tight), "0,1");  // a third bit would leave fewer than 4 characters of room
}

TEST(TraceText, TimeAndMachineClockColumns) {
    TraceRecord r = Record(TraceCategory::Mark, 0);
    char col[64];
    // Counter 7, 42,954 clocks (1.500 ms) after the base.
    r.time = 1000 + 42954;
    // The return value is the length written: six counter digits and a space, then a 12-column
    // time with its trailing space, 7 + 12 = 19.
    EXPECT_EQ(gui_debug_trace_logger_time_column(r, true, 7, true, 1000, col), 19);
    EXPECT_EQ(std::string(col), "000007       1.500 ");
    // This time lies before the base of 1000. The column must show 0.000 and not a huge value from
    // a wrapped subtraction.
    r.time = 10;
    gui_debug_trace_logger_time_column(r, false, 7, true, 1000, col);
    EXPECT_EQ(std::string(col), "      0.000 ");
    // Six digits is a minimum width, so a longer counter is printed in full and widens the column.
    gui_debug_trace_logger_time_column(r, true, 123456789, false, 0, col);
    EXPECT_EQ(std::string(col), "123456789 ");

    TraceLineOptions o;
    o.machine_clocks = true;
    TraceRecord mark = Record(TraceCategory::Mark, 8);
    mark.time = 1000;
    // Without a previous record the difference column is blank but keeps its width, so the text
    // starts at column 28 either way.
    EXPECT_EQ(Line(mark, o), "@000000001000               " + std::string("  [MARK]   MEDIA      Media changed"));
    o.has_previous = true;
    o.previous_time = 1000;
    EXPECT_EQ(Line(mark, o).substr(0, 28), "@000000001000 +0            ");
    // The previous time is now later than the record's own, as can happen when machine time jumps
    // back. The difference has to be signed: 1000 - 1250 = -250.
    o.previous_time = 1250;
    EXPECT_EQ(Line(mark, o).substr(0, 28), "@000000001000 -250          ");
    o.previous_time = 10;
    EXPECT_EQ(Line(mark, o).substr(0, 28), "@000000001000 +990          ");
}

// Builds a processor record: linear address at 0, EIP at 4, eight registers from 8, flags at 40,
// six selectors from 44, mode at 56, byte count at 59 and the instruction bytes from 60.
TraceRecord Instruction(uint8_t mode, uint16_t cs, uint32_t eip, const std::initializer_list<uint8_t>& bytes) {
    TraceRecord r = Record(TraceCategory::Cpu, 0);
    uint8_t* p = r.payload;
    // Real-mode address arithmetic: 1000h shifted left by four plus 12345h is 22345h, the value
    // the linear column shows below.
    Put32(p, (uint32_t(cs) << 4) + eip);
    Put32(p + 4, eip);
    // Each register gets its own repeated digit, so a swapped pair is visible. Storage follows the
    // processor's numbering, where EBX is fourth and reads 44444444, although the line prints it
    // second.
    for (int i = 0; i < 8; ++i) Put32(p + 8 + 4 * i, 0x11111111u * uint32_t(i + 1));  // EAX=1.., ECX=2.., ...
    Put32(p + 40, 0x00023246);                                                        // VM, IOPL 3, IF, ZF, PF
    // Stored as CS, DS, ES, SS, FS, GS. The distinct values show up a mix-up, since the line
    // prints ES before SS as well.
    const uint16_t sel[6] = {cs, 0xD5, 0xE5, 0x55, 0xF5, 0x65};
    for (int i = 0; i < 6; ++i) Put16(p + 44 + 2 * i, sel[i]);
    p[56] = mode;
    p[59] = uint8_t(bytes.size());
    int i = 0;
    for (uint8_t b : bytes) p[60 + i++] = b;
    return r;
}

TEST(TraceText, ProcessorInstructionLines) {
    const TraceRecord real = Instruction(0, 0x1000, 0x00012345, {0xB8, 0x34, 0x12});
    // Every option off: address, two spaces, the instruction in 40 columns and one space.
    std::string plain = Line(real);
    // Mode 0 prints the low 16 bits of EIP, so 12345h appears as 2345, and the address is padded
    // to the 13 columns that mode 1 needs.
    EXPECT_EQ(plain.substr(0, 15), "1000:2345      ");
    EXPECT_EQ(plain.size(), 13u + 2u + 40u + 1u);

    const TraceRecord prot = Instruction(1, 0x0008, 0x80001234, {});
    EXPECT_EQ(Line(prot), "0008:80001234  " + std::string("???") + std::string(37, ' ') + " ");

    TraceLineOptions all;
    all.linear = all.registers = all.segments = all.flags = all.bytes = true;
    const std::string full = Line(real, all);
    EXPECT_EQ(full.substr(0, 9), "00022345 ");
    // Searches for the registers, segments and flags as one run, which fixes their order and
    // spacing without tying the test to the decoded instruction text.
    EXPECT_NE(full.find("EAX:11111111 EBX:44444444 ECX:22222222 EDX:33333333 ESI:77777777 EDI:88888888 "
                        "EBP:66666666 ESP:55555555  DS:00D5 ES:00E5 SS:0055 FS:00F5 GS:0065  Vrn3odIts"
                        "ZaPc  "),
              std::string::npos)
        << full;
    // The raw bytes close the line, each with a space in front and one space after the last.
    EXPECT_EQ(full.substr(full.size() - 10), " B8 34 12 ");

    char flags[16];
    TraceRecord f = real;
    Put32(f.payload + 40, 0x00010ED5);  // RF, OF DF IF, SF ZF AF PF CF
    gui_debug_trace_logger_flags_text(f, flags, sizeof(flags));
    // An upper-case letter is a set flag and a lower-case one a clear flag, with IOPL as a digit
    // in between. Here the trap flag, bit 8, is clear and gives the small t among set neighbours.
    EXPECT_STREQ(flags, "vRn0ODItSZAPC");
}

}  // namespace
