/*
 * Works out names, addresses and timing figures from a video card's registers, and writes
 * registers through its ports. The readers take the card as const and keep no state between calls,
 * so each answer reflects the registers at that moment. Edits start from a DebugVideoPorts, which
 * debug_video_core_ports fills with the card and CoreOut. A setter reads what it must restore from
 * the card, then sends its writes through Out, where their order matters because an index write
 * decides which register the next data write reaches.
 */
#include "debug/debug_video_viewers.h"

#include <cstdio>

#include "machine/korvane_core.h"
#include "video/video_card.h"
#include "video/video_card_kind.h"
#include "video/voodoo.h"

namespace {

// Ticks per second of `now` and `frame_start`; debug_video_beam divides by it to turn elapsed
// ticks into dots.
constexpr uint64_t kMachineHz = 28636360ull;

// A register write and the index put back, all through the card's ports.
void Out(const DebugVideoPorts& p, uint16_t port, uint8_t value) {
    // A default DebugVideoPorts has no callback, so setters that do not check the card, such as
    // the CGA and misc output ones, write nothing.
    if (p.out != nullptr) p.out(p.context, port, value);
}

// Expects the data port right after the index port, as 3CFh follows 3CEh. Without the last write,
// the guest's next data write would land in the register edited here.
void IndexedWrite(const DebugVideoPorts& p, uint16_t index_port, uint8_t index, uint8_t value, uint8_t saved) {
    Out(p, index_port, index);
    Out(p, static_cast<uint16_t>(index_port + 1), value);
    Out(p, index_port, saved);
}

// The cast is unchecked: `context` must be the KorvaneCore that debug_video_core_ports stored
// beside this callback.
void CoreOut(void* context, uint16_t port, uint8_t value) {
    static_cast<KorvaneCore*>(context)->WritePort(port, value, 8);
}

}  // namespace

const char* const kDebug6845Names[18] = {"H TOTAL",   "H DISPLAYED", "H SYNC POS", "SYNC WIDTH", "V TOTAL",
                                         "V ADJUST",  "V DISPLAYED", "V SYNC POS", "INTERLACE",  "MAX SCAN",
                                         "CURSOR ST", "CURSOR END",  "START HI",   "START LO",   "CURSOR HI",
                                         "CURSOR LO", "PEN HI",      "PEN LO"};
const char* const kDebugSequencerNames[5] = {"RESET", "CLOCKING", "MAP MASK", "CHAR MAP", "MEM MODE"};
const char* const kDebugGraphicsNames[9] = {"SET/RESET", "ENABLE S/R", "COLOR CMP", "ROTATE/OP", "READ MAP",
                                            "MODE",      "MISC",       "DONT CARE", "BIT MASK"};
const char* const kDebugCrtcNames[25] = {"H TOTAL",    "H DISP END", "H BLANK ST",  "H BLANK END", "H SYNC ST",
                                         "H SYNC END", "V TOTAL",    "OVERFLOW",    "PRESET ROW",  "MAX SCAN",
                                         "CURSOR ST",  "CURSOR END", "START HI",    "START LO",    "CURSOR HI",
                                         "CURSOR LO",  "V SYNC ST",  "V SYNC END",  "V DISP END",  "OFFSET",
                                         "UNDERLINE",  "V BLANK ST", "V BLANK END", "MODE",        "LINE CMP"};
const char* const kDebugAttributeNames[21] = {"PAL 0", "PAL 1", "PAL 2", "PAL 3",    "PAL 4",    "PAL 5", "PAL 6",
                                              "PAL 7", "PAL 8", "PAL 9", "PAL A",    "PAL B",    "PAL C", "PAL D",
                                              "PAL E", "PAL F", "MODE",  "OVERSCAN", "PLANE EN", "PAN",   "COLOR SEL"};
// Entry 0 is SR05, so a register's entry is its number minus 5: SR0B, a numerator read by
// debug_cirrus_vclk, is entry 6.
const char* const kDebugCirrusSequencerNames[27] = {
    "RESERVED",    "UNLOCK",     "EXT MODE",   "EEPROM",    "SCRATCH 9", "SCRATCH A", "VCLK0 NUM",
    "VCLK1 NUM",   "VCLK2 NUM",  "VCLK3 NUM",  "DRAM",      "CURSOR X",  "CURSOR Y",  "CURSOR ATTR",
    "CURSOR ADDR", "SCRATCH 14", "SCRATCH 15", "FIFO/RDY",  "CONFIG",    "SIGNATURE", "TEST 19",
    "RESERVED",    "VCLK0 DEN",  "VCLK1 DEN",  "VCLK2 DEN", "VCLK3 DEN", "MCLK"};
const char* const kDebugCirrusGraphicsNames[9] = {"OFFSET 0", "OFFSET 1", "EXT MODE", "COLOR KEY", "KEY MASK",
                                                  "DCLK",     "RESERVED", "BG HIGH",  "FG HIGH"};
const char* const kDebugCirrusCrtcNames[5] = {"INTERLACE", "MISC CTL", "EXT DISP", "RESERVED", "OVERLAY"};
const char* const kDebugCirrusIdNames[3] = {"PART STATUS", "AR INDEX", "CHIP ID"};
// Entry 0 is GR20, so GR30, whose bit 2 debug_cirrus_blt_progress tests, is entry 16, "BLT MODE".
const char* const kDebugCirrusBltNames[26] = {
    "BLT W LO",    "BLT W HI",   "BLT H LO",   "BLT H HI",    "DST PITCH L", "DST PITCH H", "SRC PITCH L",
    "SRC PITCH H", "DST ADDR L", "DST ADDR M", "DST ADDR H",  "RESERVED",    "SRC ADDR L",  "SRC ADDR M",
    "SRC ADDR H",  "DST MASK",   "BLT MODE",   "BLT STATUS",  "BLT ROP",     "BLT EXT",     "TRANS CLR L",
    "TRANS CLR H", "RESERVED",   "RESERVED",   "TRANS MSK L", "TRANS MSK H"};

DebugVideoPorts debug_video_core_ports(KorvaneCore* core) {
    DebugVideoPorts ports;
    // The returned ports then have a null card, on which the indexed setters return before reading
    // a saved index.
    if (core == nullptr || core->VideoView() == nullptr) return ports;
    ports.card = core->VideoView();
    ports.out = CoreOut;
    ports.context = core;
    return ports;
}

int debug_vga_memory_mode(const VideoCard& card) {
    const uint8_t gr05 = card.gfx_regs[5], ar10 = card.attr_regs[0x10];
    // Text needs both graphics bits clear, GR06 bit 0 and AR10 bit 0; either one set goes on to
    // the graphics modes. There GR05 bit 6 outranks bit 5, and AR10 bit 6 picks the 8-bit variant:
    // GR05 = 40h with AR10 = 41h gives 1.
    if ((card.gfx_regs[6] & 1) == 0 && (ar10 & 1) == 0) return 0;
    const bool wide = (ar10 & 0x40) != 0;
    if (gr05 & 0x40) return wide ? 1 : 2;
    if (gr05 & 0x20) return wide ? 3 : 4;
    return wide ? 5 : 6;
}

const char* debug_vga_memory_mode_name(const VideoCard& card) {
    // The order must match the numbers debug_vga_memory_mode returns, since they index this table
    // unchecked.
    static const char* const kNames[7] = {
        "TEXT", "256 COLORS", "256 SHIFT, 4-BIT PIXELS", "CGA, 8-BIT PIXELS", "CGA", "PLANAR, 8-BIT PIXELS", "PLANAR"};
    return kNames[debug_vga_memory_mode(card)];
}

double debug_video_refresh_hz(const VideoCard& card) {
    // Widened before multiplying, so the product is formed in 64 bits. For example, 525 lines of
    // 800 dots are 420,000 dots, and a 25,175,000 Hz clock gives 59.94 Hz.
    const uint64_t dots = static_cast<uint64_t>(card.lines_per_frame) * card.dots_per_line;
    return dots == 0 ? 0.0 : static_cast<double>(card.dot_clock) / static_cast<double>(dots);
}

const char* debug_cga_mode_name(uint8_t mode) {
    // The graphics bit is tested first, so bit 0 counts only in text: 1Ah gives "640X200", 29h
    // gives "80X25 TEXT".
    if (mode & 2) return (mode & 0x10) ? "640X200" : "320X200";
    return (mode & 1) ? "80X25 TEXT" : "40X25 TEXT";
}

bool debug_cirrus_mode_text(const VideoCard& card, char* text, size_t size) {
    // Emptied before the early return, so a caller can print the text even on false; a size of 0
    // leaves the buffer untouched.
    if (size > 0) text[0] = '\0';
    if (!card.is_cirrus || !card.signal) return false;
    const double hz = debug_video_refresh_hz(card);
    if (card.extended_mode) {
        // CR1B bit 4 is the ninth bit of the row offset, which counts 8-byte units: CR13 = 50h
        // gives 80 x 8 = 640 bytes, and with the extra bit 336 x 8 = 2688.
        const uint32_t offset = (((card.crtc_regs[0x1B] >> 4) & 1u) << 8) | card.crtc_regs[0x13];
        std::snprintf(text, size, "%ux%u, %u BPP, %u BYTES PER ROW, %.2f Hz", card.frame_width, card.frame_height,
                      card.bytes_per_pixel * 8u, offset * 8u, hz);
    } else {
        std::snprintf(text, size, "%ux%u, %s, %.2f Hz", card.frame_width, card.frame_height,
                      debug_vga_memory_mode_name(card), hz);
    }
    return true;
}

const char* debug_video_card_name(const VideoCard& card) {
    return kVideoCards[card.card_index < static_cast<uint32_t>(kVideoCardCount) ? card.card_index : kVideoCardVga].name;
}

DebugVideoBeam debug_video_beam(const VideoCard& card, uint64_t now) {
    DebugVideoBeam beam;
    beam.status = (card.is_ega || card.is_cga) ? 5 : 1;
    if (card.signal) {
        // This assignment replaces the whole status, so it must come before the retrace bit is
        // ORed in. The status uses the card's own line counter, while the position below is
        // computed from elapsed time.
        if (card.line < card.display_lines && now < card.display_end_time) beam.status = 0;
        if (card.line >= card.vretrace_start && card.line < card.vretrace_end) beam.status |= 8;
    }
    // `now` before the frame start would wrap the unsigned subtraction, and zero dots per line
    // would divide by zero.
    if (card.signal && now >= card.frame_start && card.dots_per_line != 0) {
        const uint64_t elapsed = (now - card.frame_start) * card.dot_clock / kMachineHz;
        beam.line = elapsed / card.dots_per_line;
        beam.dot = elapsed % card.dots_per_line;
    }
    return beam;
}

uint32_t debug_video_start_address(const VideoCard& card) {
    const uint8_t* c = card.crtc_regs;
    uint32_t start = c[0x0C] * 256u + c[0x0D];
    // CR1B bit 1 is skipped: bit 0 becomes address bit 16, and bits 2-3 become bits 17-18. CR1B =
    // 05h therefore adds 30000h.
    if (card.is_cirrus) start |= ((c[0x1B] & 1u) << 16) | (((c[0x1B] >> 2) & 3u) << 17);
    return start;
}

uint32_t debug_cirrus_vclk(const VideoCard& card, uint32_t n) {
    n &= 3;
    const uint32_t num = card.seq_regs[0x0B + n] & 0x7F;
    const uint32_t r = card.seq_regs[0x1B + n];
    // Bits 1-5 hold the divisor and bit 0 doubles it. With a numerator of 4Ah (74) and a divisor
    // register of 2Bh, it is 21 x 2 = 42, giving 25,227,269 Hz.
    const uint32_t den = ((r >> 1) & 0x1F) << (r & 1);
    if (num && den) return static_cast<uint32_t>(static_cast<uint64_t>(num) * 14318180ull / den);
    return 25175000;
}

uint32_t debug_cirrus_cursor_size(const VideoCard& card) { return (card.seq_regs[0x12] & 4) ? 64 : 32; }

uint32_t debug_cirrus_cursor_pattern(const VideoCard& card) {
    const uint8_t sr13 = card.seq_regs[0x13];
    // Patterns lie in the last 16 KiB of video memory in 256-byte steps, and the larger cursor
    // drops the two low bits to start on a 1 KiB boundary. With 2 MiB and SR13 = 05h, the small
    // one is at 1FC500h and the large one at 1FC400h.
    const uint32_t offset = debug_cirrus_cursor_size(card) == 64 ? (sr13 & 0x3Cu) : (sr13 & 0x3Fu);
    return card.vram_size - 0x4000 + offset * 256u;
}

void debug_cirrus_blt_progress(const VideoCard& card, uint32_t* fed, uint64_t* needed) {
    // Only a transfer fed by the processor counts source bytes.
    const bool from_cpu = card.blt_active && (card.gfx_regs[0x30] & 4);
    *fed = from_cpu ? card.blt_data_count : 0u;
    *needed = from_cpu ? (static_cast<uint64_t>(card.BltCpuRowBytes()) * card.BltHeight() + 3) & ~3ull : 0;
}

// The mask keeps any value inside the table; the Voodoo name lookups below do the same with their
// own widths.
const char* debug_cirrus_format_name(uint8_t format) {
    static const char* const kNames[8] = {"PALETTE",     "GREY",  "3:3:2", "5:5:5",
                                          "5:5:5 MIXED", "5:6:5", "8:8:8", "BLANK"};
    return kNames[format & 7];
}

const char* debug_voodoo_source_name(uint32_t bits) {
    static const char* const kNames[4] = {"ITERATED", "TEXTURE", "COLOR1", "LFB"};
    return kNames[bits & 3];
}

const char* debug_voodoo_compare_name(uint32_t bits) {
    static const char* const kNames[8] = {"NEVER", "<", "==", "<=", ">", "!=", ">=", "ALWAYS"};
    return kNames[bits & 7];
}

const char* debug_voodoo_blend_name(uint32_t bits) {
    static const char* const kNames[16] = {"ZERO",    "SRC_A",   "COLOR",  "DST_A",     "ONE",    "1-SRC_A",
                                           "1-COLOR", "1-DST_A", "RSVD8",  "RSVD9",     "RSVD10", "RSVD11",
                                           "RSVD12",  "RSVD13",  "RSVD14", "SAT/PREFOG"};
    return kNames[bits & 15];
}

const char* debug_voodoo_texture_format_name(uint32_t bits) {
    static const char* const kNames[16] = {"RGB332",   "YIQ422", "A8",       "I8",       "AI44",   "P8",
                                           "RSVD6",    "RSVD7",  "ARGB8332", "AYIQ8422", "RGB565", "ARGB1555",
                                           "ARGB4444", "AI88",   "AP88",     "RSVD15"};
    return kNames[bits & 15];
}

// Minimum and maximum are unsigned six-bit fields in quarters. 3F204h gives minimum 1.0, maximum
// 2.0 and bias -0.25.
void debug_voodoo_lod(uint32_t tlod, double* min, double* max, double* bias) {
    *min = (tlod & 0x3F) / 4.0;
    *max = ((tlod >> 6) & 0x3F) / 4.0;
    // Bits 12-17 are a signed six-bit value.
    const int32_t raw = static_cast<int32_t>((tlod >> 12) & 0x3F);
    *bias = (raw >= 32 ? raw - 64 : raw) / 4.0;
}

const char* debug_voodoo_draw_buffer(uint32_t fbz_mode) {
    // Bits 14-15; values 2 and 3 both read as "NONE".
    const uint32_t b = (fbz_mode >> 14) & 3;
    return b == 0 ? "FRONT" : (b == 1 ? "BACK" : "NONE");
}

const char* debug_voodoo_lfb_read_buffer(uint32_t lfb_mode) {
    const uint32_t b = (lfb_mode >> 6) & 3;
    return b == 0 ? "FRONT" : (b == 1 ? "BACK" : "AUX");
}

uint32_t debug_voodoo_buffer_address(const Voodoo& board, int index) {
    // Bits 11-19 give the distance between buffers in 4 KiB pages. At 150 pages, buffer 0 is at 0,
    // buffer 1 at 614,400 and buffer 2 at 1,228,800.
    return ((board.regs[Voodoo::kFbiInit2] >> 11) & 0x1FF) * static_cast<uint32_t>(index) * 4096u;
}

void debug_video_set_sequencer(const DebugVideoPorts& p, uint8_t index, uint8_t value) {
    if (p.card == nullptr) return;
    const VideoCard& card = *p.card;
    const uint8_t saved = card.seq_index;
    uint8_t selected = index;
    // The Cirrus takes the cursor position's three low bits from the index
    // byte; the edit keeps them.
    if (card.is_cirrus && (index == 0x10 || index == 0x11)) {
        const uint16_t pos = index == 0x10 ? card.cursor_x : card.cursor_y;
        // With cursor_x = 123h, the low bits are 3, so index 10h is sent as 70h.
        selected = static_cast<uint8_t>(index | ((pos & 7) << 5));
    }
    IndexedWrite(p, 0x3C4, selected, value, saved);
}

void debug_video_set_graphics(const DebugVideoPorts& p, uint8_t index, uint8_t value) {
    if (p.card == nullptr) return;
    IndexedWrite(p, 0x3CE, index, value, p.card->gfx_index);
}

void debug_video_set_crtc(const DebugVideoPorts& p, uint8_t index, uint8_t value) {
    if (p.card == nullptr) return;
    // Misc output bit 0 selects the colour or the monochrome CRTC address, so the write must
    // follow the card's current choice.
    const uint16_t port = (p.card->misc_output & 1) ? 0x3D4 : 0x3B4;
    IndexedWrite(p, port, index, value, p.card->crtc_index);
}

void debug_video_set_attribute(const DebugVideoPorts& p, uint8_t index, uint8_t value) {
    if (p.card == nullptr) return;
    const VideoCard& card = *p.card;
    const uint8_t saved_index = card.attr_index;
    // Port 3C0h takes index and data in turn, so this state decides what the first write means. In
    // the data state an idle write comes first to reach the index state; otherwise one comes last,
    // because restoring the index leaves the card expecting data.
    const bool data_state = card.attr_flipflop != 0;
    // A data write of the value the selected register already holds turns
    // the flip-flop without changing anything (a register out of range or
    // locked by the palette address source ignores it anyway).
    auto idle_data_write = [&] {
        // Read afresh on each call: the closing idle write must use the restored index, not the
        // edited register.
        const uint8_t r = card.attr_index & 0x1F;
        Out(p, 0x3C0, r < 21 ? card.attr_regs[r] : 0);
    };
    if (data_state) idle_data_write();
    // The mask clears bit 5, the palette address source, which lets palette registers accept the
    // data; writing back `saved_index` restores that bit.
    Out(p, 0x3C0, index & 0x1F);
    Out(p, 0x3C0, value);
    Out(p, 0x3C0, saved_index);
    if (!data_state) idle_data_write();
}

void debug_video_set_6845(const DebugVideoPorts& p, uint8_t index, uint8_t value) {
    if (p.card == nullptr) return;
    // Without a 6845 there is no index to read, and 0 is written back.
    const uint8_t saved = p.card->crtc6845 ? p.card->crtc6845->index : 0;
    IndexedWrite(p, 0x3D4, index, value, saved);
}

void debug_video_set_cga_port(const DebugVideoPorts& p, uint8_t index, uint8_t value) {
    // Only index bit 0 counts. These ports have no index register, so nothing needs restoring.
    Out(p, static_cast<uint16_t>(0x3D8 + (index & 1)), value);
}

// Changing bit 0 here also changes the port pair debug_video_set_crtc uses next.
void debug_video_set_misc_output(const DebugVideoPorts& p, uint8_t, uint8_t value) { Out(p, 0x3C2, value); }
