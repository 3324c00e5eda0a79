// Text of the video category: register writes of the CGA, EGA, VGA and
// Cirrus cards, DAC traffic, retrace, mode and frame changes, status polling,
// BitBLT operations and the missed-vblank watch.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "trace/trace_format.h"

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

constexpr uint16_t kFlagKept = 0x0002;
constexpr uint16_t kFlagMmio = 0x0100;
constexpr uint16_t kFlagExtendedPalette = 0x0200;
constexpr uint16_t kFlagIrq2 = 0x0400;
constexpr uint16_t kFlagBank = 0x0800;
// A line number, not a flag: it marks a position taken while the display timing was stopped.
// FormatFrame also takes it to mean that there is no written line to report.
constexpr uint16_t kLineStopped = 0xFFFF;

// The values are stored in the records and also index kKindWords, so a new kind needs a word at
// the same position there. The word for kDac is empty because FormatDac picks its own tag.
enum Kind : uint8_t {
    kCrtc = 0,
    kOutput = 1,
    kPalette = 2,
    kVsync = 3,
    kVsyncAck = 4,
    kMissedVblank = 5,
    kBitblt = 6,
    kBltDone = 7,
    kMode = 8,
    kFrame = 9,
    kStatus = 10,
    kPaletteLoad = 11,
    kDac = 12,
    kDataPath = 13,
    kBltRegister = 14,
};

const char* const kKindWords[] = {"CRTC",   "OUTPUT",   "PALETTE",  "VSYNC",    "VSYNC ACK",
                                  "VBLANK", "BITBLT",   "BLT DONE", "MODE",     "FRAME",
                                  "STATUS", "PAL LOAD", "",         "DATAPATH", "BLT REG"};

// The CGA has its own 18 CRTC names, because registers from 02h on differ in meaning from the EGA
// and VGA set below.
const char* const kCgaCrtcNames[] = {"H TOTAL",   "H DISPLAYED", "H SYNC POS", "SYNC WIDTH", "V TOTAL",
                                     "V ADJUST",  "V DISPLAYED", "V SYNC POS", "INTERLACE",  "MAX SCAN",
                                     "CURSOR ST", "CURSOR END",  "START HI",   "START LO",   "CURSOR HI",
                                     "CURSOR LO", "PEN HI",      "PEN LO"};
const char* const kCrtcNames[] = {"H TOTAL",    "H DISP END", "H BLANK ST",  "H BLANK END", "H SYNC ST",
                                  "H SYNC END", "V TOTAL",    "OVERFLOW",    "PRESET ROW",  "MAX SCAN",
                                  "CURSOR ST",  "CURSOR END", "START HI",    "START LO",    "CURSOR HI",
                                  "CURSOR LO",  "V SYNC ST",  "V SYNC END",  "V DISP END",  "OFFSET",
                                  "UNDERLINE",  "V BLANK ST", "V BLANK END", "MODE",        "LINE CMP"};
// Continues kCrtcNames, which ends at 18h: this table starts at 19h and the next one at 25h. The
// lookup subtracts those bases, so entries must stay contiguous, with RESERVED filling the holes.
const char* const kCirrusCrtcNames19[] = {"INTERLACE", "MISC CTL", "EXT DISP", "RESERVED", "OVERLAY"};
const char* const kCirrusCrtcNames25[] = {"PART STATUS", "AR INDEX", "CHIP ID"};

// Registers 00h-04h are common to the cards; the Cirrus table after it starts at 05h, so its
// lookup subtracts 5.
const char* const kSequencerNames[] = {"RESET", "CLOCKING", "MAP MASK", "CHAR MAP", "MEM MODE"};
// Cirrus sequencer registers 05h-1Fh.
const char* const kCirrusSequencerNames[] = {
    "RESERVED",    "UNLOCK",     "EXT MODE",   "EEPROM",    "SCRATCH 9", "SCRATCH A", "VCLK0 NUM",
    "VCLK1 NUM",   "VCLK2 NUM",  "VCLK3 NUM",  "DRAM",      "CURSOR X",  "CURSOR Y",  "CURSOR ATTR",
    "CURSOR ADDR", "SCRATCH 14", "SCRATCH 15", "FIFO/RDY",  "CONFIG",    "SIGNATURE", "TEST 19",
    "RESERVED",    "VCLK0 DEN",  "VCLK1 DEN",  "VCLK2 DEN", "VCLK3 DEN", "MCLK"};

const char* const kGraphicsNames[] = {"SET/RESET", "ENABLE S/R", "COLOR CMP", "ROTATE/OP", "READ MAP",
                                      "MODE",      "MISC",       "DONT CARE", "BIT MASK"};
// Cirrus graphics registers 09h-11h and the BitBLT block 20h-39h.
const char* const kCirrusGraphicsNames09[] = {"OFFSET 0", "OFFSET 1", "EXT MODE", "COLOR KEY", "KEY MASK",
                                              "DCLK",     "RESERVED", "BG HIGH",  "FG HIGH"};
// Entry 0 is register 20h, so register 30h is entry 16, BLT MODE. The RESERVED entries keep the
// later names on their registers.
const char* const kCirrusBltNames[] = {
    "BLT W LO",    "BLT W HI",   "BLT H LO",   "BLT H HI",    "DST PITCH L", "DST PITCH H", "SRC PITCH L",
    "SRC PITCH H", "DST ADDR L", "DST ADDR M", "DST ADDR H",  "RESERVED",    "SRC ADDR L",  "SRC ADDR M",
    "SRC ADDR H",  "DST MASK",   "BLT MODE",   "BLT STATUS",  "BLT ROP",     "BLT EXT",     "TRANS CLR L",
    "TRANS CLR H", "RESERVED",   "RESERVED",   "TRANS MSK L", "TRANS MSK H"};

const char* const kAttributeNames[] = {"PAL 0", "PAL 1", "PAL 2", "PAL 3",    "PAL 4",    "PAL 5", "PAL 6",
                                       "PAL 7", "PAL 8", "PAL 9", "PAL A",    "PAL B",    "PAL C", "PAL D",
                                       "PAL E", "PAL F", "MODE",  "OVERSCAN", "PLANE EN", "PAN",   "COLOR SEL"};

// The empty last entry matters: Pick clamps to it, so a group above 2 prints no prefix.
const char* const kGroupPrefixes[] = {"SR", "GR", "AR", ""};
const char* const kCardNames[] = {"VGA", "EGA", "CIRRUS", "CGA"};
// EXTENDED is last on purpose of the clamp in Pick: classes 5 and up share that word, and
// FormatMode adds a pixel format for the same classes.
const char* const kClassNames[] = {"TEXT", "PLANAR 16", "CGA 4", "256", "CGA", "EXTENDED"};
const char* const kFormatNames[] = {"PALETTE", "GREY", "3:3:2", "5:5:5", "5:5:5 MIXED", "5:6:5", "8:8:8", "BLANK"};
const char* const kSourceNames[] = {"SCREEN", "PATTERN", "EXPAND", "SYSTEM"};

struct RopName {
    uint8_t code;
    const char* name;
};
// S is the source and D the destination. The codes are sparse, so the table is searched rather
// than indexed; 0Dh gives S, a plain copy, and 59h gives S XOR D.
const RopName kRopNames[] = {
    {0x00, "0"},
    {0x05, "S AND D"},
    {0x06, "D"},
    {0x09, "S AND NOT D"},
    {0x0B, "NOT D"},
    {0x0D, "S"},
    {0x0E, "1"},
    {0x50, "NOT S AND D"},
    {0x59, "S XOR D"},
    {0x6D, "S OR D"},
    {0x90, "NOT (S OR D)"},
    {0x95, "NOT (S XOR D)"},
    {0xAD, "S OR NOT D"},
    {0xD0, "NOT S"},
    {0xD6, "NOT S OR D"},
    {0xDA, "NOT (S AND D)"},
};

const char* RopText(uint8_t code) {
    for (const RopName& row : kRopNames)
        if (row.code == code) return row.name;
    return "UNLISTED";
}

// Clamps the index to the last entry, so a bad byte in a record cannot read past the table: index
// 9 in kSourceNames gives SYSTEM. N is deduced from the array, so a plain pointer will not compile
// here.
template <size_t N>
const char* Pick(const char* const (&table)[N], unsigned index) {
    return table[std::min<size_t>(index, N - 1)];
}

// Widens a 6-bit DAC level to 8 bits by repeating its top two bits at the bottom, so that full
// scale stays full scale: 3Fh gives FFh, where a bare shift would give FCh. 20h gives 82h and 0
// stays 0.
uint8_t Rgb8(uint32_t c6) { return uint8_t((c6 & 0x3F) << 2 | (c6 & 0x3F) >> 4); }

// "Line:%u Dot:%u", or "CRTC stopped" while the display timing is stopped.
void PositionText(uint16_t line, uint16_t dot, char* out /* 32 bytes */) {
    // The dot is ignored when the line holds the stopped mark. The longest text, with five digits
    // in both numbers, is 20 characters and fits the 32 bytes the caller must supply.
    if (line == kLineStopped)
        std::snprintf(out, 32, "CRTC stopped");
    else
        std::snprintf(out, 32, "Line:%u Dot:%u", line, dot);
}

// Bit 7 turns the direct-colour formats on; without it the low bits do not matter. Bits 4-6 are
// ignored, so both $81 and $C1 give 5:6:5.
const char* HiddenDacFormat(uint8_t h) {
    if (!(h & 0x80)) return "PALETTE";
    switch (h & 0x0F) {
        case 0: return "5:5:5";
        case 1: return "5:6:5";
        case 5: return "8:8:8";
        default: return "EXTENDED";
    }
}

// Register, palette, retrace and DAC records share one layout.
struct RegisterFields {
    // The meaning of extra depends on the record: a bank address for register writes, packed RGB
    // for palette writes, the frame number for VSYNC and bytes per pixel for the hidden DAC. VSYNC
    // uses rate in hundredths of a hertz.
    uint32_t extra, rate;
    // For register writes kept is the value the register retained; VSYNC reuses it as the height
    // that goes with dots, and the hidden DAC record as the register value itself.
    uint16_t kept, line, dot, dots;
    // For register writes group selects the register file and so the prefix and name table; in DAC
    // records 6, 7 and 9 select the operation instead.
    uint8_t index, value, group, card, index_bits;
};

RegisterFields ReadRegister(const uint8_t* p) {
    // The braces fill the members in declaration order, so reordering RegisterFields without
    // changing this list would put values in the wrong members.
    return RegisterFields{Get32(p), Get32(p + 4), Get16(p + 8), Get16(p + 10), Get16(p + 12), Get16(p + 14),
                          p[16],    p[17],        p[18],        p[19],         p[20]};
}

void FormatRegister(const TraceRecord& r, const char* word, char* out, size_t size) {
    const RegisterFields f = ReadRegister(r.payload);
    char position[32];
    PositionText(f.line, f.dot, position);
    char kept[24] = "";
    if (r.flags & kFlagKept) std::snprintf(kept, sizeof(kept), "  Kept:$%02X", f.kept & 0xFF);
    // The first argument is true for all kinds but CRTC, whose names do not depend on the group.
    const char* name = gui_debug_trace_logger_video_register_name(r.kind != kCrtc, f.group, f.index, f.card);
    if (r.kind == kCrtc) {
        gui_debug_trace_logger_format_tagged(out, size, "VIDEO", word, "%s%02X %-12s <- $%02X%s  %s",
                                             f.card == 3 ? "R" : "CR", f.index, name, f.value, kept, position);
    } else if (f.group == 3) {
        // The miscellaneous output register has no index, so none is printed. Groups 4 and 5 below
        // also leave it out, as it has already been used to choose the name.
        gui_debug_trace_logger_format_tagged(out, size, "VIDEO", word, "MISC <- $%02X%s  %s", f.value, kept, position);
    } else if (f.group == 4 || f.group == 5) {
        gui_debug_trace_logger_format_tagged(out, size, "VIDEO", word, "%s <- $%02X%s  %s", name, f.value, kept,
                                             position);
    } else {
        // Index bits take precedence over the bank address, so a record carrying both shows just
        // the index bits.
        char detail[40] = "";
        if (f.index_bits != 0)
            std::snprintf(detail, sizeof(detail), "  Index bits:%u", f.index_bits);
        else if (r.flags & kFlagBank)
            std::snprintf(detail, sizeof(detail), "  Bank:$%06X", f.extra);
        gui_debug_trace_logger_format_tagged(out, size, "VIDEO", word, "%s%02X %-12s <- $%02X%s%s%s  %s",
                                             Pick(kGroupPrefixes, f.group), f.index, name, f.value, kept, detail,
                                             (r.flags & kFlagMmio) ? "  MMIO" : "", position);
    }
}

void FormatPalette(const TraceRecord& r, char* out, size_t size) {
    const RegisterFields f = ReadRegister(r.payload);
    char position[32];
    PositionText(f.line, f.dot, position);
    // The colour is packed as red, green, blue from bit 16 down, one byte each with six bits in
    // use. 003F2000h prints RGB6:63,32,00 and RGB8:$FF8200.
    const uint32_t red = f.extra >> 16 & 0x3F, green = f.extra >> 8 & 0x3F, blue = f.extra & 0x3F;
    gui_debug_trace_logger_format_tagged(out, size, "VIDEO", "PALETTE",
                                         "%s[$%02X] RGB6:%02u,%02u,%02u RGB8:$%02X%02X%02X  %s",
                                         (r.flags & kFlagExtendedPalette) ? "EXT" : "DAC", f.index, red, green, blue,
                                         Rgb8(red), Rgb8(green), Rgb8(blue), position);
}

void FormatDac(const TraceRecord& r, char* out, size_t size) {
    const RegisterFields f = ReadRegister(r.payload);
    char position[32];
    PositionText(f.line, f.dot, position);
    if (f.group == 6) {
        gui_debug_trace_logger_format_tagged(out, size, "VIDEO", "PEL MASK", "$03C6 <- $%02X  %s", f.value, position);
    } else if (f.group == 9) {
        // This record carries the register value in kept and the pixel size in extra; f.value is
        // not used.
        const uint8_t h = uint8_t(f.kept);
        gui_debug_trace_logger_format_tagged(out, size, "VIDEO", "HIDDEN DAC", "$%02X  %s  %u bytes per pixel  %s", h,
                                             HiddenDacFormat(h), f.extra, position);
    } else {
        gui_debug_trace_logger_format_tagged(out, size, "VIDEO", "DAC ADDR", "%s index $%02X  %s",
                                             f.group == 7 ? "READ " : "WRITE", f.index, position);
    }
}

void FormatMissedVblank(const TraceRecord& r, char* out, size_t size) {
    const uint32_t address = Get32(r.payload);
    const uint16_t count = Get16(r.payload + 4);
    const uint8_t access = r.payload[6];
    // Access 3 is read and write and 2 is write; other values, 0 included, print as R.
    const char* how = access == 3 ? "R/W" : access == 2 ? "W" : "R";
    gui_debug_trace_logger_format_tagged(out, size, "VIDEO", "VBLANK", "MISSED  Watch:$%08X %s  Consecutive:%u",
                                         address, how, count);
}

void FormatBitblt(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    // The destination is stored before the source, for addresses and pitches alike, but the text
    // prints the source first. The colours share one word, foreground in the low half and
    // background in the high half.
    const uint32_t destination = Get32(p), source = Get32(p + 4), colours = Get32(p + 8);
    const uint16_t width = Get16(p + 16), height = Get16(p + 18);
    const uint16_t destination_pitch = Get16(p + 20), source_pitch = Get16(p + 22);
    const uint8_t mode = p[28], rop = p[29];
    // Raised to at least 1 because the width in bytes is divided by it. A width of 640 at 2 bytes
    // per pixel prints 320 px and 16 bpp.
    const unsigned bytes_per_pixel = std::max<unsigned>(p[31], 1);
    const uint8_t source_kind = p[32];
    gui_debug_trace_logger_format_tagged(
        out, size, "VIDEO", r.kind == kBitblt ? "BITBLT" : "BLT DONE",
        "%s %ux%u bytes (%u px)  $%06X -> $%06X  Pitch:%u/%u  ROP:$%02X %s  %u bpp%s%s%s  FG:$%04X BG:$%04X%s",
        Pick(kSourceNames, source_kind), width, height, width / bytes_per_pixel, source, destination, source_pitch,
        destination_pitch, rop, RopText(rop), bytes_per_pixel * 8, (mode & 0x01) ? "  BACKWARDS" : "",
        (mode & 0x08) ? "  TRANSPARENT" : "", (mode & 0x80) ? "  COLOR EXPAND" : "", colours & 0xFFFF, colours >> 16,
        (r.flags & kFlagMmio) ? "  MMIO" : "");
}

void FormatMode(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    // The rate is in hundredths of a hertz: 7009 prints 70.09 Hz. The two-digit remainder keeps
    // its leading zero, so 6005 prints 60.05 and not 60.5.
    const uint32_t rate = Get32(p), offset = Get32(p + 4);
    const uint16_t width = Get16(p + 12), height = Get16(p + 14);
    const uint8_t char_width = p[18], char_height = p[19], mode_class = p[20], format = p[21], mode_register = p[22];
    // Clamped so that it can index kCardNames directly; values of 3 and up count as CGA, which
    // also changes the register label from MISC to MODE.
    const uint8_t card = std::min<uint8_t>(p[23], 3);
    const bool extended = mode_class >= 5;
    char characters[24] = "";
    // The character cell is shown for text modes alone, and left out while its height is still
    // zero.
    if (mode_class == 0 && char_height != 0)
        std::snprintf(characters, sizeof(characters), "  Char:%ux%u", char_width, char_height);
    gui_debug_trace_logger_format_tagged(
        out, size, "VIDEO", "MODE", "%s %ux%u %s%s%s  %u.%02u Hz  Offset:%u  %s:$%02X%s", kCardNames[card], width,
        height, Pick(kClassNames, mode_class), extended ? " " : "", extended ? Pick(kFormatNames, format) : "",
        rate / 100, rate % 100, offset, card == 3 ? "MODE" : "MISC", mode_register, characters);
}

void FormatFrame(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint16_t written = Get16(p + 16);
    char written_text[24] = "";
    if (written != kLineStopped) std::snprintf(written_text, sizeof(written_text), "  Written at line %u", written);
    gui_debug_trace_logger_format_tagged(
        out, size, "VIDEO", "FRAME", "Start:$%05X  Line compare:%u  Pan:%u Byte pan:%u  Offset:%u  Frame:%u%s",
        Get32(p), Get32(p + 4), p[18], p[19], Get32(p + 8), Get32(p + 12), written_text);
}

void FormatStatus(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    // One record sums up the polling of a frame: the number of reads, then how many fell in
    // retrace and in display off, then the first and last line.
    gui_debug_trace_logger_format_tagged(
        out, size, "VIDEO", "STATUS", "Frame:%u  %u reads of $03DA  Retrace:%u  Display off:%u  Lines:%u-%u",
        Get32(p + 12), Get32(p), Get32(p + 4), Get32(p + 8), Get16(p + 16), Get16(p + 18));
}

void FormatPaletteLoad(const TraceRecord& r, char* out, size_t size) {
    const uint8_t* p = r.payload;
    const uint32_t first = Get32(p), last = Get32(p + 4);
    const uint16_t first_line = Get16(p + 8), last_line = Get16(p + 10), count = Get16(p + 12);
    const uint8_t first_index = p[14];
    char lines[32];
    // The first line alone decides whether the load counts as made with the CRTC stopped; the last
    // line is not tested.
    if (first_line == kLineStopped)
        std::snprintf(lines, sizeof(lines), "CRTC stopped");
    else
        std::snprintf(lines, sizeof(lines), "Lines:%u-%u", first_line, last_line);
    // The last index is derived from the count and wraps at 256: 32 colors from $F0 end at F0h +
    // 20h - 1 = 10Fh, shown as $0F.
    gui_debug_trace_logger_format_tagged(
        out, size, "VIDEO", "PAL LOAD", "%s[$%02X-$%02X] %u colors  First:%02u,%02u,%02u  Last:%02u,%02u,%02u  %s",
        (r.flags & kFlagExtendedPalette) ? "EXT" : "DAC", first_index, (first_index + count - 1) & 0xFF, count,
        first >> 16 & 0x3F, first >> 8 & 0x3F, first & 0x3F, last >> 16 & 0x3F, last >> 8 & 0x3F, last & 0x3F, lines);
}

}  // namespace

// Looks in the table common to the cards first and turns to the Cirrus tables for higher indexes.
// INVALID means the card has no such register here, EXTENSION a Cirrus index without a listed
// name. For CRTC registers the group is ignored.
const char* gui_debug_trace_logger_video_register_name(bool not_crtc, uint8_t group, uint8_t index, uint8_t card) {
    card = std::min<uint8_t>(card, 3);
    const bool cirrus = card == 2;
    if (!not_crtc) {
        if (card == 3) return index < std::size(kCgaCrtcNames) ? kCgaCrtcNames[index] : "INVALID";
        if (index < std::size(kCrtcNames)) return kCrtcNames[index];
        if (!cirrus) return "INVALID";
        // Indexes 1Eh-24h and those above 27h lie outside both tables and fall through to
        // EXTENSION.
        if (index >= 0x19 && index <= 0x1D) return kCirrusCrtcNames19[index - 0x19];
        if (index >= 0x25 && index <= 0x27) return kCirrusCrtcNames25[index - 0x25];
        return "EXTENSION";
    }
    switch (group) {
        case 0:
            if (index < std::size(kSequencerNames)) return kSequencerNames[index];
            // The check above has already taken indexes 0-4, so index - 5 cannot go negative; 1Fh
            // reaches the last of the 27 entries.
            if (cirrus && index <= 0x1F) return kCirrusSequencerNames[index - 5];
            return "INVALID";
        case 1:
            if (index < std::size(kGraphicsNames)) return kGraphicsNames[index];
            if (!cirrus) return "INVALID";
            // The index is at least 9 at this point, which keeps the subtraction in range; 11h
            // reaches the ninth and last entry.
            if (index <= 0x11) return kCirrusGraphicsNames09[index - 9];
            if (index >= 0x20 && index <= 0x39) return kCirrusBltNames[index - 0x20];
            return "EXTENSION";
        case 2: return index < std::size(kAttributeNames) ? kAttributeNames[index] : "INVALID";
        case 4: return (index & 1) ? "COLOR" : "MODE";
        case 5: return index == 0 ? "POSITION 1" : "POSITION 2";
        default: return "MISC";
    }
}

void gui_debug_trace_logger_format_video(const TraceRecord& record, char* out, size_t size) {
    switch (record.kind) {
        case kCrtc:
        case kOutput:
        case kDataPath:
        case kBltRegister: FormatRegister(record, kKindWords[record.kind], out, size); return;
        case kPalette: FormatPalette(record, out, size); return;
        case kVsync: {
            // Reads the shared register layout, but with extra as the frame number and dots by
            // kept as the picture size.
            const RegisterFields f = ReadRegister(record.payload);
            gui_debug_trace_logger_format_tagged(
                out, size, "VIDEO", "VSYNC", "Retrace  Frame:%u  %ux%u dots  %u.%02u Hz%s", f.extra, f.dots, f.kept,
                f.rate / 100, f.rate % 100, (record.flags & kFlagIrq2) ? "  IRQ2 raised" : "");
            return;
        }
        case kVsyncAck: {
            const RegisterFields f = ReadRegister(record.payload);
            char position[32];
            PositionText(f.line, f.dot, position);
            gui_debug_trace_logger_format_tagged(out, size, "VIDEO", "VSYNC ACK", "IRQ2 cleared  %s", position);
            return;
        }
        case kBitblt:
        case kBltDone: FormatBitblt(record, out, size); return;
        case kMode: FormatMode(record, out, size); return;
        case kFrame: FormatFrame(record, out, size); return;
        case kStatus: FormatStatus(record, out, size); return;
        case kPaletteLoad: FormatPaletteLoad(record, out, size); return;
        case kDac: FormatDac(record, out, size); return;
        // Takes kMissedVblank and also any kind not listed above, so a new kind needs its own case
        // or it will be decoded as a missed vblank.
        default: FormatMissedVblank(record, out, size); return;
    }
}
