// What the video viewers and the MCP video tools work out from the card
// without drawing anything: the memory organisation's name, refresh rate,
// where the beam is, the Cirrus clocks, BitBLT and cursor figures, the
// Voodoo pipeline's words, and the register setters that reach the card
// through its ports exactly as a guest's OUT instructions would.
#pragma once

#include <cstddef>
#include <cstdint>

class KorvaneCore;
class VideoCard;
class Voodoo;

// ---- Register names --------------------------------------------------------------
// Short descriptions in capitals, in register order.
extern const char* const kDebug6845Names[18];
extern const char* const kDebugSequencerNames[5];
extern const char* const kDebugGraphicsNames[9];
extern const char* const kDebugCrtcNames[25];
extern const char* const kDebugAttributeNames[21];
extern const char* const kDebugCirrusSequencerNames[27];  // SR05-SR1F
extern const char* const kDebugCirrusGraphicsNames[9];    // GR09-GR11
extern const char* const kDebugCirrusCrtcNames[5];        // CR19-CR1D
extern const char* const kDebugCirrusIdNames[3];          // CR25-CR27
extern const char* const kDebugCirrusBltNames[26];        // GR20-GR39

// ---- Modes and timing ------------------------------------------------------------
// The VGA/EGA memory organisation: 0 text, 1 256 colours, 2 256 colours
// shifted through 4-bit pixels, 3 CGA with 8-bit pixels, 4 CGA, 5 planar with
// 8-bit pixels, 6 planar.
int debug_vga_memory_mode(const VideoCard& card);
// "TEXT", "256 COLORS", ...
const char* debug_vga_memory_mode_name(const VideoCard& card);
// dot clock / (lines * dots per line); 0 when either is 0.
double debug_video_refresh_hz(const VideoCard& card);
// The CGA's mode: "640X200", "320X200", "80X25 TEXT" or "40X25 TEXT".
const char* debug_cga_mode_name(uint8_t mode);
// The Cirrus summary ("640x480, 8 BPP, 640 BYTES PER ROW, 60.00 Hz"); false
// (and an empty text) unless the card is a Cirrus with a running signal.
bool debug_cirrus_mode_text(const VideoCard& card, char* text, size_t size);
// The card's name from the card table, "VGA" for an unknown row.
const char* debug_video_card_name(const VideoCard& card);

// Where the beam is at `now` and the input status bits it gives: bit 0 set
// outside the displayed part of a line, bit 3 inside vertical retrace. Line
// and dot are 0 while the signal is stopped or before the frame began.
struct DebugVideoBeam {
    uint64_t line = 0;
    uint64_t dot = 0;
    uint8_t status = 1;
};
DebugVideoBeam debug_video_beam(const VideoCard& card, uint64_t now);

// The display start with the Cirrus's extra bits 16-18 from CR1B.
uint32_t debug_video_start_address(const VideoCard& card);

// ---- Cirrus ----------------------------------------------------------------------
// Clock n (0-3) in Hz; 25.175 MHz when its numerator or divisor is 0.
uint32_t debug_cirrus_vclk(const VideoCard& card, uint32_t n);
// The hardware cursor's side (32 or 64) and its pattern's address in video memory.
uint32_t debug_cirrus_cursor_size(const VideoCard& card);
uint32_t debug_cirrus_cursor_pattern(const VideoCard& card);
// A BitBLT fed by the processor: the source bytes taken and the bytes it
// needs (up to the 32-bit word its last byte falls in); 0 and 0 otherwise.
void debug_cirrus_blt_progress(const VideoCard& card, uint32_t* fed, uint64_t* needed);
// Pixel format name by the card's `pixel_format` (0-7).
const char* debug_cirrus_format_name(uint8_t format);

// ---- Voodoo ----------------------------------------------------------------------
// The pipeline's decoded words, one text per register row.
const char* debug_voodoo_source_name(uint32_t bits);   // 2 bits
const char* debug_voodoo_compare_name(uint32_t bits);  // 3 bits
const char* debug_voodoo_blend_name(uint32_t bits);    // 4 bits
const char* debug_voodoo_texture_format_name(uint32_t bits);
// tLOD's minimum, maximum and bias as the board reads them (quarters).
void debug_voodoo_lod(uint32_t tlod, double* min, double* max, double* bias);
// "FRONT", "BACK" or "NONE" for fbzMode's draw buffer; "FRONT", "BACK" or
// "AUX" for lfbMode's read buffer.
const char* debug_voodoo_draw_buffer(uint32_t fbz_mode);
const char* debug_voodoo_lfb_read_buffer(uint32_t lfb_mode);
// The address of buffer `index` in the board's memory.
uint32_t debug_voodoo_buffer_address(const Voodoo& board, int index);

// ---- Setters ---------------------------------------------------------------------
// Where the setters send their port writes: the machine's own I/O path in
// the program, the card directly in a test.
struct DebugVideoPorts {
    const VideoCard* card = nullptr;
    void (*out)(void* context, uint16_t port, uint8_t value) = nullptr;
    void* context = nullptr;
};

// The machine's I/O path: the writes are the debugger's, at the current
// machine time. No card (and no writes) without a machine.
DebugVideoPorts debug_video_core_ports(KorvaneCore* core);

// Each writes one register through the card's ports and then puts back the
// index register the guest had selected (and the attribute flip-flop).
void debug_video_set_sequencer(const DebugVideoPorts& ports, uint8_t index, uint8_t value);
void debug_video_set_graphics(const DebugVideoPorts& ports, uint8_t index, uint8_t value);
void debug_video_set_crtc(const DebugVideoPorts& ports, uint8_t index, uint8_t value);
void debug_video_set_attribute(const DebugVideoPorts& ports, uint8_t index, uint8_t value);
void debug_video_set_6845(const DebugVideoPorts& ports, uint8_t index, uint8_t value);
// index 0: mode (3D8h), 1: colour select (3D9h).
void debug_video_set_cga_port(const DebugVideoPorts& ports, uint8_t index, uint8_t value);
void debug_video_set_misc_output(const DebugVideoPorts& ports, uint8_t index, uint8_t value);
