/*
 * Turns one binary trace record into one line of text, and looks up names for I/O ports.
 * gui_debug_trace_logger_format_record is the entry: it picks a formatter by the record's
 * category, and that formatter picks a layout by the record's kind and reads fields from fixed
 * payload offsets. Most lines go through gui_debug_trace_logger_format_tagged, so their text
 * starts in a common column, while processor lines build their own layout from the options. The
 * one piece of changeable state is the installed instruction texter, which decides whether a
 * processor line shows disassembly or raw bytes. Output goes to buffers the caller owns, and long
 * text is cut to fit.
 */
#include "trace/trace_format.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Payload fields are assembled byte by byte, low byte first, so an offset needs no alignment and
// the host's byte order does not matter. Bytes 34 12 give 0x1234.
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    // Each byte is widened before the shift. Without the cast, p[3] << 24 would work on a signed
    // int and reach its sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The low half comes first, matching the byte order of the smaller readers.
uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

// One row of the port table. Both texts are string literals, so the pointers handed out by the
// lookups stay valid for the whole run and are never freed.
struct PortName {
    uint16_t port;
    const char* name;
    const char* description;
};

// Looked up first row first, so a port listed twice keeps its first name.
const PortName kPortNames[] = {
    {0x00, "DMA1_ADDR0", "DMA channel 0 address, low then high byte"},
    {0x01, "DMA1_CNT0", "DMA channel 0 count, low then high byte"},
    {0x02, "DMA1_ADDR1", "DMA channel 1 address, low then high byte"},
    {0x03, "DMA1_CNT1", "DMA channel 1 count, low then high byte"},
    {0x04, "DMA1_ADDR2", "DMA channel 2 address, low then high byte"},
    {0x05, "DMA1_CNT2", "DMA channel 2 count, low then high byte"},
    {0x06, "DMA1_ADDR3", "DMA channel 3 address, low then high byte"},
    {0x07, "DMA1_CNT3", "DMA channel 3 count, low then high byte"},
    {0x08, "DMA1_STATUS", "DMA chip 1 status, terminal count and requests, command on write"},
    {0x09, "DMA1_REQUEST", "DMA chip 1 software DMA request"},
    {0x0A, "DMA1_MASK", "DMA chip 1 single channel mask"},
    {0x0B, "DMA1_MODE", "DMA chip 1 channel mode: direction, auto-init, transfer type"},
    {0x0C, "DMA1_FLIPFLOP", "DMA chip 1 clears the byte flip-flop"},
    {0x0D, "DMA1_CLEAR", "DMA chip 1 master clear, temporary register on read"},
    {0x0E, "DMA1_UNMASK", "DMA chip 1 unmasks all channels"},
    {0x0F, "DMA1_ALLMASK", "DMA chip 1 writes all four channel masks"},
    {0x20, "PIC_M_CMD", "Master PIC command, ICW1/OCW2/OCW3 on write, IRR or ISR on read"},
    {0x21, "PIC_M_DATA", "Master PIC interrupt mask, ICW2-4 during set-up"},
    {0x40, "PIT_CNT0", "Timer channel 0 count, system tick on IRQ0"},
    {0x41, "PIT_CNT1", "Timer channel 1 count, memory refresh"},
    {0x42, "PIT_CNT2", "Timer channel 2 count, speaker tone"},
    {0x43, "PIT_CTRL", "Timer mode and latch commands, write only"},
    {0x60, "KBC_DATA", "Keyboard controller data, scan codes and replies"},
    {0x61, "SYS_CTRL_B", "Speaker gate and data, refresh toggle, OUT2, NMI sources"},
    {0x64, "KBC_CMD", "Keyboard controller status, command on write"},
    {0x70, "CMOS_INDEX", "CMOS index, bit 7 masks NMI"},
    {0x71, "CMOS_DATA", "CMOS byte at the selected index"},
    {0x80, "POST_CODE", "POST diagnostic code, also a DMA page register"},
    {0x81, "DMA_PAGE2", "DMA channel 2 page, address bits 16-23"},
    {0x82, "DMA_PAGE3", "DMA channel 3 page, address bits 16-23"},
    {0x83, "DMA_PAGE1", "DMA channel 1 page, address bits 16-23"},
    {0x87, "DMA_PAGE0", "DMA channel 0 page, address bits 16-23"},
    {0x89, "DMA_PAGE6", "DMA channel 6 page, address bits 16-23"},
    {0x8A, "DMA_PAGE7", "DMA channel 7 page, address bits 16-23"},
    {0x8B, "DMA_PAGE5", "DMA channel 5 page, address bits 16-23"},
    {0x8F, "DMA_REFRESH", "DMA refresh page register"},
    {0x92, "SYS_CTRL_A", "Fast A20 gate and fast reset"},
    {0xA0, "PIC_S_CMD", "Slave PIC command, ICW1/OCW2/OCW3 on write, IRR or ISR on read"},
    {0xA1, "PIC_S_DATA", "Slave PIC interrupt mask, ICW2-4 during set-up"},
    {0xC0, "DMA2_ADDR4", "DMA channel 4 address, low then high byte"},
    {0xC2, "DMA2_CNT4", "DMA channel 4 count, low then high byte"},
    {0xC4, "DMA2_ADDR5", "DMA channel 5 address, low then high byte"},
    {0xC6, "DMA2_CNT5", "DMA channel 5 count, low then high byte"},
    {0xC8, "DMA2_ADDR6", "DMA channel 6 address, low then high byte"},
    {0xCA, "DMA2_CNT6", "DMA channel 6 count, low then high byte"},
    {0xCC, "DMA2_ADDR7", "DMA channel 7 address, low then high byte"},
    {0xCE, "DMA2_CNT7", "DMA channel 7 count, low then high byte"},
    {0xD0, "DMA2_STATUS", "DMA chip 2 status, command on write"},
    {0xD2, "DMA2_REQUEST", "DMA chip 2 software DMA request"},
    {0xD4, "DMA2_MASK", "DMA chip 2 single channel mask"},
    {0xD6, "DMA2_MODE", "DMA chip 2 channel mode: direction, auto-init, transfer type"},
    {0xD8, "DMA2_FLIPFLOP", "DMA chip 2 clears the byte flip-flop"},
    {0xDA, "DMA2_CLEAR", "DMA chip 2 master clear, temporary register on read"},
    {0xDC, "DMA2_UNMASK", "DMA chip 2 unmasks all channels"},
    {0xDE, "DMA2_ALLMASK", "DMA chip 2 writes all four channel masks"},
    {0xF0, "FPU_CLEAR", "Clears the coprocessor error and IRQ13"},
    {0xF1, "FPU_RESET", "Resets the coprocessor"},
    {0x3B4, "CRTC_M_IDX", "Monochrome CRTC register index"},
    {0x3B5, "CRTC_M_DATA", "Monochrome CRTC register data"},
    {0x3BA, "VGA_STAT_M", "Input status 1 (mono), feature control on write"},
    {0x3C0, "ATTR_INDEX", "VGA attribute index and data, by flip-flop"},
    {0x3C1, "ATTR_DATA", "VGA attribute data on read"},
    {0x3C2, "VGA_MISC_W", "VGA miscellaneous output on write, input status 0 on read"},
    {0x3C3, "VGA_ENABLE", "VGA subsystem enable"},
    {0x3C4, "SEQ_INDEX", "VGA sequencer register index"},
    {0x3C5, "SEQ_DATA", "VGA sequencer register data"},
    {0x3C6, "DAC_MASK", "DAC pixel mask"},
    {0x3C7, "DAC_READ", "DAC read index on write, DAC state on read"},
    {0x3C8, "DAC_WRITE", "DAC write index"},
    {0x3C9, "DAC_DATA", "DAC colour data, red, green, blue in turn"},
    {0x3CA, "VGA_FEATURE", "VGA feature control on read"},
    {0x3CC, "VGA_MISC_R", "VGA miscellaneous output on read"},
    {0x3CE, "GFX_INDEX", "VGA graphics controller register index"},
    {0x3CF, "GFX_DATA", "VGA graphics controller register data"},
    {0x3D4, "CRTC_C_IDX", "Colour CRTC register index"},
    {0x3D5, "CRTC_C_DATA", "Colour CRTC register data"},
    {0x3DA, "VGA_STAT_C", "Input status 1 (colour), resets the attribute flip-flop"},
    {0x402, "DEBUG_CON", "Debug console, SeaBIOS messages"},
    {0x510, "FW_CFG_SEL", "Firmware configuration item select"},
    {0x511, "FW_CFG_DATA", "Firmware configuration item data"},
    {0x170, "IDE1_DATA", "Secondary IDE data, 16-bit PIO transfers"},
    {0x171, "IDE1_ERROR", "Secondary IDE error, features on write"},
    {0x172, "IDE1_COUNT", "Secondary IDE sector count"},
    {0x173, "IDE1_SECTOR", "Secondary IDE sector number, LBA bits 0-7"},
    {0x174, "IDE1_CYL_LO", "Secondary IDE cylinder low, LBA bits 8-15"},
    {0x175, "IDE1_CYL_HI", "Secondary IDE cylinder high, LBA bits 16-23"},
    {0x176, "IDE1_HEAD", "Secondary IDE drive and head select, LBA bits 24-27"},
    {0x177, "IDE1_STATUS", "Secondary IDE status, command on write"},
    {0x1F0, "IDE0_DATA", "Primary IDE data, 16-bit PIO transfers"},
    {0x1F1, "IDE0_ERROR", "Primary IDE error, features on write"},
    {0x1F2, "IDE0_COUNT", "Primary IDE sector count"},
    {0x1F3, "IDE0_SECTOR", "Primary IDE sector number, LBA bits 0-7"},
    {0x1F4, "IDE0_CYL_LO", "Primary IDE cylinder low, LBA bits 8-15"},
    {0x1F5, "IDE0_CYL_HI", "Primary IDE cylinder high, LBA bits 16-23"},
    {0x1F6, "IDE0_HEAD", "Primary IDE drive and head select, LBA bits 24-27"},
    {0x1F7, "IDE0_STATUS", "Primary IDE status, command on write"},
    {0x376, "IDE1_CONTROL", "Secondary IDE alternate status, device control on write"},
    {0x3F6, "IDE0_CONTROL", "Primary IDE alternate status, device control on write"},
    {0x3F2, "FDC_DOR", "Floppy digital output: motors, drive select, reset"},
    {0x3F4, "FDC_MSR", "Floppy main status, data rate select on write"},
    {0x3F5, "FDC_DATA", "Floppy command and result FIFO"},
    {0x3F7, "FDC_DIR", "Floppy digital input, disk change; data rate on write"},
};

// Indexed by mark kind, so the order has to follow TraceMark, and LOST has to stay last because
// kinds above 10 are folded onto it.
const char* const kMarkWords[] = {"START", "FRAME", "STOP",  "CONTINUE",  "STATE LOAD", "REWIND",
                                  "RESET", "POWER", "MEDIA", "DEBUG OFF", "LOST"};

// Mark payloads carry a 64-bit number in bytes 0-7, printed for FRAME and LOST, and a flag in byte
// 12 that chooses between the two wordings of RESET and POWER. The other kinds print fixed text
// and ignore the payload.
void FormatMark(const TraceRecord& r, char* out, size_t size) {
    const uint64_t value = Get64(r.payload);
    const bool flag = r.payload[12] != 0;
    // Clamping keeps the index inside the eleven words. A kind of 37, for example, becomes 10 and
    // prints as LOST with its entry count.
    const int kind = r.kind >= 10 ? 10 : r.kind;
    const char* word = kMarkWords[kind];
    switch (kind) {
        case 0: gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "Recording started"); break;
        case 1: gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "%llu", (unsigned long long)value); break;
        case 2: gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "Debugger stopped"); break;
        case 3: gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "Debugger continued"); break;
        case 4: gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "Machine time jumps"); break;
        case 5: gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "Machine time jumps back"); break;
        case 6:
            gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "%s", flag ? "CPU reset" : "Machine reset");
            break;
        case 7:
            gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "%s", flag ? "Power on" : "Power off");
            break;
        case 8: gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "Media changed"); break;
        case 9:
            gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "The debugger stopped running the machine");
            break;
        default:
            gui_debug_trace_logger_format_tagged(out, size, "MARK", word, "%llu entries", (unsigned long long)value);
            break;
    }
}

// Payload layout: value at 0, repeat count at 4, cycles at 8, port at 12, access width in bytes at
// 14, detail bits at 15. Kinds 1, 2 and 3 are OUT, POLL and DENIED, and any other kind prints as
// IN.
void FormatIo(const TraceRecord& r, char* out, size_t size) {
    const uint32_t raw = Get32(r.payload);
    const uint32_t count = Get32(r.payload + 4);
    const uint32_t cycles = Get32(r.payload + 8);
    const uint16_t port = Get16(r.payload + 12);
    const uint8_t width = r.payload[14];
    const uint8_t detail = r.payload[15];
    int digits = 8;
    uint32_t value = raw;
    // The digit count passed to %0*X is a minimum, not a limit, so the value must also be masked
    // or stray high bits would widen the field. A raw 0x12345678 with width 2 prints as $5678,
    // with width 3 as $345678. Width 0 is shown like a byte, and widths above 3 keep all 32 bits.
    if (width <= 1) {
        digits = 2;
        value &= 0xFF;
    } else if (width == 2) {
        digits = 4;
        value &= 0xFFFF;
    } else if (width == 3) {
        digits = 6;
        value &= 0xFFFFFF;
    }
    // One suffix at most: the debugger flag wins when both are set. POLL and DENIED lines do not
    // print it.
    const char* suffix = (r.flags & kTraceFlagDebugger)   ? "  DEBUGGER"
                         : (r.flags & kTraceFlagUnmapped) ? "  UNMAPPED"
                                                          : "";
    // Never null: a port without a name gives an empty string, which the %-18s below pads to
    // blanks so the value column stays in place.
    const char* name = TracePortName(port);
    switch (r.kind) {
        case 1:
            gui_debug_trace_logger_format_tagged(out, size, "I/O", "OUT", "$%04X %-18s %s $%0*X%s", port, name, "<-",
                                                 digits, value, suffix);
            break;
        case 2:
            gui_debug_trace_logger_format_tagged(out, size, "I/O", "POLL", "$%04X %-18s -> $%0*X  x%u  %u cycles", port,
                                                 name, digits, value, count, cycles);
            break;
        // A refused access has no value to show. Detail bit 0 gives the direction and bit 1 the
        // reason, so detail 3 with width 2 reads "OUT 16-bit  I/O bitmap".
        case 3:
            gui_debug_trace_logger_format_tagged(out, size, "I/O", "DENIED", "$%04X %-18s %s %u-bit  %s", port, name,
                                                 (detail & 1) ? "OUT" : "IN", unsigned(width) * 8,
                                                 (detail & 2) ? "I/O bitmap" : "IOPL");
            break;
        default:
            gui_debug_trace_logger_format_tagged(out, size, "I/O", "IN", "$%04X %-18s %s $%0*X%s", port, name, "->",
                                                 digits, value, suffix);
            break;
    }
}

// The port is in bytes 0-1 and the written byte in byte 2. Kind 0 is a data write, kind 2 a
// strobe, and any other kind is decoded as the control register: $0D gives STROBE:1 AUTOFEED:0
// INIT:0 SELECT:1 IRQ:0.
void FormatParallel(const TraceRecord& r, char* out, size_t size) {
    const uint16_t port = Get16(r.payload);
    const uint8_t v = r.payload[2];
    // Anything outside printable ASCII becomes a dot, so a control code such as a line feed cannot
    // break the one-line output.
    const char c = (v >= 0x20 && v <= 0x7E) ? char(v) : '.';
    if (r.kind == 0) {
        gui_debug_trace_logger_format_tagged(out, size, "LPT", "DATA", "$%03X <- $%02X '%c'", port, v, c);
    } else if (r.kind == 2) {
        gui_debug_trace_logger_format_tagged(out, size, "LPT", "STROBE", "$%03X  Byte:$%02X '%c'", port, v, c);
    } else {
        // INIT is active low on the wire, so it reads 1 while bit 2 is clear.
        gui_debug_trace_logger_format_tagged(out, size, "LPT", "CONTROL",
                                             "$%03X <- $%02X  STROBE:%u AUTOFEED:%u INIT:%u SELECT:%u IRQ:%u", port, v,
                                             v & 1u, v >> 1 & 1u, (v >> 2 & 1u) ^ 1u, v >> 3 & 1u, v >> 4 & 1u);
    }
}

// The aux byte changes meaning with the kind: a number printed after "v" for REGISTER and IRQ, a
// terminal count flag for DMA, and the choice between the IRQ and DMA latch for the rest.
void FormatGus(const TraceRecord& r, char* out, size_t size) {
    const uint16_t value = Get16(r.payload);
    const uint8_t reg = r.payload[2];
    const uint8_t aux = r.payload[3];
    switch (r.kind) {
        case 0:
            gui_debug_trace_logger_format_tagged(out, size, "GUS", "REGISTER", "v%02u reg %02X = %04X", aux, reg,
                                                 value);
            break;
        case 1: gui_debug_trace_logger_format_tagged(out, size, "GUS", "IRQ", "v%02u latch %02X", aux, value); break;
        // The format string itself is chosen at run time, so both alternatives must keep taking
        // exactly one unsigned argument.
        case 2:
            gui_debug_trace_logger_format_tagged(out, size, "GUS", "DMA",
                                                 aux ? "TC  control %02X" : "start  control %02X", value);
            break;
        default:
            gui_debug_trace_logger_format_tagged(out, size, "GUS", "LATCH", "%s latch = %02X", aux ? "IRQ" : "DMA",
                                                 value);
            break;
    }
}

// Four 32-bit words are read up front, but their meaning depends on the kind. The first word holds
// swap or NOP bits for kind 0, the triangleCMD value for CULLED, and the left side of the "=" for
// OVERFLOW and LFB READ. The command byte at offset 16 is looked at for kind 0 and no other.
void FormatVoodoo(const TraceRecord& r, char* out, size_t size) {
    const uint32_t first = Get32(r.payload);
    const uint32_t second = Get32(r.payload + 4);
    const uint32_t pixels = Get32(r.payload + 8);
    const uint32_t fifo = Get32(r.payload + 12);
    const uint8_t command = r.payload[16];
    const uint8_t buffer = r.payload[17];
    switch (r.kind) {
        case 0:
            if (command <= 1) {
                gui_debug_trace_logger_format_tagged(out, size, "VOODOO", command == 0 ? "TRIANGLE" : "FASTFILL",
                                                     "%u px  buffer %u  fifo %u", pixels, buffer, fifo);
            } else if (command == 2) {
                gui_debug_trace_logger_format_tagged(out, size, "VOODOO", "SWAP", "%s interval %u  front %u  fifo %u",
                                                     (first & 1) ? "vsync" : "now", first >> 1 & 0xFF, buffer, fifo);
            } else {
                gui_debug_trace_logger_format_tagged(out, size, "VOODOO", "NOP", "%s  fifo %u",
                                                     (first & 1) ? "clear counters" : "-", fifo);
            }
            break;
        case 1:
            gui_debug_trace_logger_format_tagged(out, size, "VOODOO", "CULLED", "%s  triangleCMD %08X",
                                                 second ? "wrong sign" : "zero area", first);
            break;
        case 2:
            gui_debug_trace_logger_format_tagged(out, size, "VOODOO", "OVERFLOW", "%06X = %08X run early  fifo %u",
                                                 first, second, fifo);
            break;
        default:
            gui_debug_trace_logger_format_tagged(out, size, "VOODOO", "LFB READ", "%06X = %08X  fifo drained %u", first,
                                                 second, fifo);
            break;
    }
}

// Processor records use a fixed layout: linear address at 0, EIP at 4, eight registers at 8-39,
// EFLAGS at 40, then CS, DS, ES, SS, FS and GS as 16-bit words from 44 to 55, the mode at 56, the
// instruction length at 59 and its bytes from 60. Optional columns begin as empty strings, so the
// final print has one shape whatever the options are.
void FormatCpu(const TraceRecord& r, const TraceLineOptions& o, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint32_t linear_address = Get32(p);
    const uint32_t eip = Get32(p + 4);
    uint32_t reg[8];
    for (int i = 0; i < 8; ++i) reg[i] = Get32(p + 8 + 4 * i);  // EAX ECX EDX EBX ESP EBP ESI EDI
    const uint16_t cs = Get16(p + 44);
    const uint8_t mode = p[56];

    char linear[16] = "";
    if (o.linear) std::snprintf(linear, sizeof(linear), "%08X ", linear_address);
    char address[24];
    // Mode 1 prints a 32-bit offset. The other modes print the low 16 bits and add four spaces, so
    // both forms take 13 characters and the following columns line up.
    if (mode == 1)
        std::snprintf(address, sizeof(address), "%04X:%08X", cs, eip);
    else
        std::snprintf(address, sizeof(address), "%04X:%04X    ", cs, eip & 0xFFFF);
    char registers[160] = "";
    // The array is in the processor's encoding order, while the line lists EBX second and ESP
    // last, which is why the indexes below do not run upwards. The text takes 105 of the 160
    // bytes.
    if (o.registers)
        std::snprintf(registers, sizeof(registers),
                      "EAX:%08X EBX:%08X ECX:%08X EDX:%08X ESI:%08X EDI:%08X EBP:%08X ESP:%08X  ", reg[0], reg[3],
                      reg[1], reg[2], reg[6], reg[7], reg[5], reg[4]);
    char segments[64] = "";
    if (o.segments)
        std::snprintf(segments, sizeof(segments), "DS:%04X ES:%04X SS:%04X FS:%04X GS:%04X  ", Get16(p + 46),
                      Get16(p + 48), Get16(p + 50), Get16(p + 52), Get16(p + 54));
    char flags[24] = "";
    if (o.flags) {
        // The flag text is 13 characters, so the two appended spaces and the terminator still fit
        // in the 24 bytes. Growing the flag text means checking this buffer too.
        gui_debug_trace_logger_flags_text(r, flags, sizeof(flags));
        std::strcat(flags, "  ");
    }
    char instruction[128];
    gui_debug_trace_logger_instruction_text(r, instruction);
    char bytes[48] = "";
    if (o.bytes) gui_debug_trace_logger_bytes_text(r, bytes);
    // The instruction is padded to 40 characters so the bytes align in a column. A longer
    // instruction pushes them right instead of being cut. With every option on and a 127-character
    // instruction the line comes to 358 characters, well under kTraceLineSize.
    std::snprintf(out, size, "%s%s  %s%s%s%-*s %s", linear, address, registers, segments, flags, 40, instruction,
                  bytes);
}

}  // namespace

// Exact match by linear scan, because the rows are not sorted by port: the 0x170 group follows
// 0x511. A port that is not listed, such as 0x84, gives an empty string, so the result can go
// straight to a %s.
const char* TracePortName(uint16_t port) {
    for (const PortName& row : kPortNames)
        if (row.port == port) return row.name;
    return "";
}

// Follows the same first-match rule as TracePortName, so a name and its description come from the
// same row.
const char* TracePortDescription(uint16_t port) {
    for (const PortName& row : kPortNames)
        if (row.port == port) return row.description;
    return "";
}

// Taken from the array size, so adding a row needs no separate count to be kept in step.
size_t TracePortNameCount() { return sizeof kPortNames / sizeof kPortNames[0]; }

// A row past the end gives 0, which is also the real port number of the first row. Loop up to
// TracePortNameCount() rather than stopping at a 0.
uint16_t TracePortAt(size_t row) { return row < TracePortNameCount() ? kPortNames[row].port : 0; }

void gui_debug_trace_logger_format_tagged(char* out, size_t size, const char* tag, const char* kind, const char* format,
                                          ...) {
    // With a size of 0 the "size - 1" below would wrap to a huge number and the room check would
    // pass.
    if (size == 0) return;
    char bracketed[16];
    std::snprintf(bracketed, sizeof(bracketed), "[%s]", tag);
    // The prefix is two spaces, the tag padded to 9 and the kind padded to 11, so the text starts
    // at column 22 as long as both fit. "[VOODOO]" and "STATE LOAD" each still leave one space.
    int head = std::snprintf(out, size, "  %-9s%-11s", bracketed, kind);
    // snprintf returns the length it wanted, not the length it wrote. When the prefix already
    // fills the buffer it stays there, cut and terminated, and the offset is not used for a write
    // past the end. Leaving before va_start also keeps va_start and va_end paired.
    if (head < 0 || size_t(head) >= size - 1) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(out + head, size - size_t(head), format, args);
    va_end(args);
}

// Writes whole bytes or none: a 7-byte buffer holds exactly two, " 12 34" and the terminator, and
// a third is dropped without any sign that more followed.
void gui_debug_trace_logger_hex_bytes(const uint8_t* bytes, int count, char* out, size_t size) {
    if (size == 0) return;
    size_t used = 0;
    int written = 0;
    for (int i = 0; i < count; ++i) {
        // Each byte takes " XX": three characters plus the terminator must fit.
        if (used + 4 > size) break;
        std::snprintf(out + used, size - used, " %02X", bytes[i]);
        used += 3;
        ++written;
    }
    // Reached for an empty input and also when the buffer cannot take a single byte's text. The
    // dash itself needs three bytes with its terminator.
    if (written == 0) {
        if (size >= 3)
            std::snprintf(out, size, " -");
        else
            out[0] = '\0';
    }
}

// Lists set bits from lowest to highest, each offset by the base: mask 0x05 with base 8 gives
// "8,10", and mask 0 gives "NONE".
void gui_debug_trace_logger_bit_list(uint8_t mask, int base, char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    size_t used = 0;
    bool any = false;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(mask >> bit & 1)) continue;
        // Stops before an entry that might not fit whole, so the list does not end in half a
        // number. A comma and two digits plus the terminator take four bytes.
        if (used + 4 >= size) break;
        int n = std::snprintf(out + used, size - used, any ? ",%d" : "%d", base + bit);
        if (n < 0) break;
        used += size_t(n);
        if (used >= size) used = size - 1;
        any = true;
    }
    if (!any) std::snprintf(out, size, "NONE");
}

int gui_debug_trace_logger_time_column(const TraceRecord& record, bool show_counter, uint64_t counter, bool show_time,
                                       uint64_t time_base, char* out) {
    char time_text[32] = "";
    if (show_time) {
        double ms = 0.0;
        // A record older than the base stays at 0.000, since the unsigned subtraction would
        // otherwise wrap to an enormous time. A difference of 14318180 clocks, half of
        // kTraceClockHz, gives 500.000.
        if (record.time >= time_base) ms = double(record.time - time_base) * 1000.0 / double(kTraceClockHz);
        std::snprintf(time_text, sizeof(time_text), "%11.3f ", ms);
    }
    int n;
    if (show_counter)
        n = std::snprintf(out, 64, "%06llu %s", (unsigned long long)counter, time_text);
    else
        n = std::snprintf(out, 64, "%s", time_text);
    // snprintf reports an error as a negative number and otherwise the uncut length. Clamping to
    // 0-63 keeps the result usable as an offset into the 64-byte buffer.
    return n < 0 ? 0 : (n > 63 ? 63 : n);
}

// The three layouts have equal width: 13 characters of clock and 15 of delta or blanks. Going from
// 1000 to 1250 prints "@000000001250 +250" and padding. Numbers beyond 12 digits widen the column.
void TraceClockColumn(const TraceRecord& record, bool has_previous, uint64_t previous_time, char* out, size_t size) {
    const unsigned long long now = record.time;
    if (!has_previous)
        std::snprintf(out, size, "@%012llu%15s", now, "");
    else if (record.time < previous_time)
        std::snprintf(out, size, "@%012llu -%-12llu ", now, (unsigned long long)(previous_time - record.time));
    else
        std::snprintf(out, size, "@%012llu +%-12llu ", now, (unsigned long long)(record.time - previous_time));
}

// Upper case means set and lower case clear, with the two IOPL bits printed as a digit in fourth
// place. EFLAGS 0x246 gives "vrn0odItsZaPc". The result is 13 characters long.
void gui_debug_trace_logger_flags_text(const TraceRecord& record, char* out, size_t size) {
    const uint32_t f = Get32(record.payload + 40);
    auto letter = [f](char upper, int bit) { return char((f >> bit & 1) ? upper : upper + ('a' - 'A')); };
    std::snprintf(out, size, "%c%c%c%u%c%c%c%c%c%c%c%c%c", letter('V', 17), letter('R', 16), letter('N', 14),
                  unsigned(f >> 12 & 3), letter('O', 11), letter('D', 10), letter('I', 9), letter('T', 8),
                  letter('S', 7), letter('Z', 6), letter('A', 4), letter('P', 2), letter('C', 0));
}

void gui_debug_trace_logger_bytes_text(const TraceRecord& record, char* out) {
    int length = record.payload[59];
    // The length byte comes from the record, so it is capped at 15, the longest x86 instruction.
    // Fifteen bytes at three characters each plus the terminator make 46, which fits the 48-byte
    // buffer.
    if (length > 15) length = 15;
    size_t used = 0;
    out[0] = '\0';
    for (int i = 0; i < length; ++i)
        used += size_t(std::snprintf(out + used, 48 - used, "%02X ", record.payload[60 + i]));
}

namespace {
// Null until a texter is installed. Because of this pointer, the same processor record can read
// differently before and after installation.
TraceInstructionTexter g_instruction_texter = nullptr;
}  // namespace

// Replaces the earlier texter, and passing null goes back to showing bytes.
void gui_debug_trace_logger_set_instruction_texter(TraceInstructionTexter texter) { g_instruction_texter = texter; }

void gui_debug_trace_logger_instruction_text(const TraceRecord& record, char* out) {
    // A length of 0 is settled before the texter is asked, so the texter is not called for a
    // record without instruction bytes.
    if (record.payload[59] == 0) {
        std::snprintf(out, 128, "???");
        return;
    }
    // The null test must come first. A true result means the texter has filled the 128-byte
    // buffer; after a false one, whatever it may have left there is overwritten by the byte text
    // below.
    if (g_instruction_texter != nullptr && g_instruction_texter(record, out)) return;
    // No processor to decode with: the bytes are all there is to show.
    char bytes[48];
    gui_debug_trace_logger_bytes_text(record, bytes);
    size_t n = std::strlen(bytes);
    // The byte text ends every byte with a space, and the last one is removed here so the fallback
    // has no trailing blank, like a bare instruction.
    if (n > 0 && bytes[n - 1] == ' ') bytes[n - 1] = '\0';
    std::snprintf(out, 128, "%s", bytes);
}

void gui_debug_trace_logger_format_record(const TraceRecord& record, const TraceLineOptions& options, char* out) {
    if (options.machine_clocks) {
        TraceLineOptions inner = options;
        // Clearing the flag in the copy is what ends the recursion: the inner call goes straight
        // to the category switch and returns the line without its clock column.
        inner.machine_clocks = false;
        char text[kTraceLineSize];
        gui_debug_trace_logger_format_record(record, inner, text);
        char column[40];
        TraceClockColumn(record, options.has_previous, options.previous_time, column, sizeof(column));
        // Column then text, cut at the line size.
        size_t used = std::strlen(column);
        std::memcpy(out, column, used + 1);
        // One byte is kept for the terminator. The column buffer limits "used" to 39, so this
        // cannot go below zero; with the usual 28-character column, 483 characters of text fit.
        const size_t room = kTraceLineSize - 1 - used;
        const size_t length = std::min(std::strlen(text), room);
        std::memcpy(out + used, text, length);
        out[used + length] = '\0';
        return;
    }
    // Formatters receive the full line size, so the output buffer must be kTraceLineSize bytes
    // even for short lines. Columns chosen in the options reach the Cpu category alone; the others
    // depend on the record.
    switch (record.category) {
        case uint8_t(TraceCategory::Cpu): FormatCpu(record, options, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Mark): FormatMark(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Io): FormatIo(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Parallel): FormatParallel(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::GUS): FormatGus(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Voodoo): FormatVoodoo(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::CpuInterrupt):
            gui_debug_trace_logger_format_cpu_interrupt(record, out, kTraceLineSize);
            return;
        case uint8_t(TraceCategory::System): gui_debug_trace_logger_format_system(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Ide): gui_debug_trace_logger_format_ide(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Keyboard):
            gui_debug_trace_logger_format_keyboard(record, out, kTraceLineSize);
            return;
        case uint8_t(TraceCategory::Input): gui_debug_trace_logger_format_input(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Fdc): gui_debug_trace_logger_format_fdc(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Fm): gui_debug_trace_logger_format_fm(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Video): gui_debug_trace_logger_format_video(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Midi): gui_debug_trace_logger_format_midi(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Pcm): gui_debug_trace_logger_format_pcm(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Mixer): gui_debug_trace_logger_format_mixer(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Serial): gui_debug_trace_logger_format_serial(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Net): gui_debug_trace_logger_format_net(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Cdrom): gui_debug_trace_logger_format_cdrom(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Pic): gui_debug_trace_logger_format_pic(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Timer): gui_debug_trace_logger_format_timer(record, out, kTraceLineSize); return;
        case uint8_t(TraceCategory::Dma): gui_debug_trace_logger_format_dma(record, out, kTraceLineSize); return;
        default: break;
    }
    // A category value without a case still yields a line, with its number in hex, so the record
    // stays visible and the output buffer is filled on this path too.
    std::snprintf(out, kTraceLineSize, "  [TRACE]  UNKNOWN TYPE:$%02X", record.category);
}
