#pragma once
// The machine's one display adapter. A single object acts as an IBM EGA or a
// VGA (and, by the card table, as the CGA and the Cirrus Logic cards whose
// extensions live beside it). The card has no table of video modes: everything
// it shows follows from the register values that the firmware programs.
//
// Time is machine time in base ticks of 28,636,360 Hz. The card has no clock of
// its own: its beam position is a function of the time since the frame began,
// and it steps line by line only when a port or memory access, or its own
// scheduler event, needs it.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/video_card_kind.h"

class Pic;
class TraceLogger;
class MemoryBus;
class Voodoo;
struct MachineScheduler;
struct StateStream;
struct BusAccessContext;

// The CGA's 6845 register block (R0-R17 and the index). The machine creates it
// and hands it to the card; its state follows the card's section.
struct Crtc6845 {
    uint8_t regs[18] = {};
    uint8_t index = 0;
};

constexpr uint32_t kVideoVramBytes = 2u * 1024 * 1024;
constexpr uint32_t kVideoMaxFrameWidth = 1280;
constexpr uint32_t kVideoMaxFrameHeight = 1024;

class VideoCard {
public:
    explicit VideoCard(TraceLogger* trace_logger = nullptr);

    // VRAM comes first: the memory bus's region pointers address the card's
    // memory through the object's start. Plane p of plane address a lies at
    // index ((a >> 16) << 18) | ((a & 3) << 16) | (a & 0xFFFC) | p.
    alignas(64) uint8_t vram[kVideoVramBytes];

    // --- card identity (set by the machine before power-on) ---
    uint32_t card_index = kVideoCardVga;
    uint8_t kind = 0;  // VideoKind
    uint8_t is_cirrus = 0;
    uint8_t is_ega = 0;
    uint8_t is_cga = 0;
    uint8_t is_vlb = 0;
    uint8_t is_gd5446 = 0;
    uint32_t vram_size = 256 * 1024;
    uint32_t vram_mask = 0x3FFFF;
    uint32_t plane_mask = 0xFFFF;

    // --- register files ---
    uint8_t seq_regs[32] = {};
    uint8_t seq_index = 0;
    uint8_t gfx_regs[64] = {};
    uint8_t gfx_index = 0;
    uint8_t crtc_regs[64] = {};
    uint8_t crtc_index = 0;
    uint8_t attr_regs[21] = {};
    uint8_t attr_index = 0;     // bits 0-4 register, bit 5 palette address source
    uint8_t attr_flipflop = 0;  // 1: the next 0x3C0 write is data
    uint8_t misc_output = 0;
    uint8_t feature_control = 0;
    uint8_t video_enable = 0;

    // --- DAC ---
    uint8_t dac[768] = {};
    uint8_t dac_latch[3] = {};
    uint8_t dac_index = 0;
    uint8_t dac_write_index = 0;
    uint8_t dac_component = 0;
    uint8_t dac_state = 0;
    uint8_t pixel_mask = 0xFF;
    uint8_t hidden_dac = 0;
    uint8_t hidden_dac_reads = 0;
    uint8_t ext_dac[48] = {};

    // --- EGA and CGA extras ---
    uint8_t ega_position[2] = {};  // graphics 1, graphics 2 position
    uint8_t cga_mode = 0;
    uint8_t cga_colour = 0;
    Crtc6845* crtc6845 = nullptr;
    // CGA monitor: 0 Auto (composite for 640 x 200 colour graphics), 1 RGB
    // monitor, 2 composite monitor. `composite` is the choice of this frame.
    uint8_t cga_output = 0;
    uint8_t composite = 0;

    // --- GD5446 PCI and Cirrus extension state (kept for the saved state) ---
    uint8_t pci_command = 0;
    uint32_t pci_bar0 = 0;
    uint8_t pci_int_line = 0;
    uint32_t latch_high = 0;
    uint16_t cursor_x = 0;
    uint16_t cursor_y = 0;
    uint8_t extended_mode = 0;
    uint8_t extended_wrap = 0;
    uint8_t pixel_format = 0;
    uint8_t bytes_per_pixel = 1;
    uint8_t blt_active = 0;
    uint8_t blt_suspended = 0;
    uint32_t blt_dst = 0;
    uint32_t blt_src = 0;
    uint32_t blt_row = 0;
    uint32_t blt_pos = 0;
    uint32_t blt_data_count = 0;
    static constexpr size_t kBltBufferBytes = 8208;
    uint8_t blt_buffer[kBltBufferBytes] = {};
    uint8_t cpu_blt_this_frame = 0;
    // One row of source bytes and its write mask (0 = keep the destination).
    uint8_t blt_row_buffer[kBltBufferBytes] = {};
    uint8_t blt_mask_buffer[kBltBufferBytes] = {};
    uint8_t blt_row_masked = 0;  // the row uses blt_mask_buffer
    // Transfer counters: since power-on, and per frame with last frame's copy.
    uint32_t blt_count = 0;
    uint32_t blt_copy_count = 0, blt_pattern_count = 0, blt_expand_count = 0, blt_cpu_count = 0;
    uint32_t last_blt_copy_count = 0, last_blt_pattern_count = 0, last_blt_expand_count = 0, last_blt_cpu_count = 0;
    // A BitBLT-start trace record waits for the records of the write that started it.
    uint8_t blt_trace_pending = 0;
    uint8_t blt_trace_payload[80] = {};
    uint64_t blt_trace_time = 0;

    // --- timing and scan-out ---
    uint8_t signal = 0;
    uint8_t vint_pending = 0;
    uint64_t frame_start = 0;
    uint32_t dots_per_line = 64;
    uint32_t display_dots = 0;
    uint32_t lines_per_frame = 16;
    uint32_t dot_clock = 25175000;
    uint32_t frame_count = 0;
    uint32_t display_lines = 0;
    uint32_t vretrace_start = 0;
    uint32_t vretrace_end = 0;
    uint32_t frame_end_line = 0;
    uint32_t line = 0;
    uint32_t next_line = 0;
    uint64_t next_line_time = ~0ull;
    uint64_t next_event_time = ~0ull;
    uint64_t line_start_time = 0;
    uint64_t display_end_time = 0;
    uint32_t display_ticks = 0;
    uint32_t start_address = 0;
    uint32_t row_address = 0;
    uint32_t row_scan = 0;
    uint8_t double_scan_phase = 0;
    uint8_t pan_reset = 0;
    uint8_t char_map_latch = 0;

    // Output geometry: published (what the front end reads) and pending (the
    // running mode's, published at the frame-end line).
    uint32_t frame_width = 640;
    uint32_t frame_height = 400;
    uint32_t display_width = 640;
    uint32_t display_height = 400;
    uint32_t pending_frame_width = 640;
    uint32_t pending_frame_height = 400;
    uint32_t pending_display_width = 640;
    uint32_t pending_display_height = 400;
    uint32_t dots_per_pixel = 1;
    uint32_t lines_per_row = 1;
    uint32_t pixel_repeat = 1;
    int32_t partial_line = -1;
    uint32_t partial_x = 0;
    uint8_t native_resolution = 1;

    // Frame hand-over.
    uint32_t* frame_buffer = nullptr;
    uint8_t render_requested = 0;
    uint8_t render = 0;
    uint8_t frame_ready = 0;
    uint8_t voodoo_output = 0;

    // --- memory access state ---
    uint32_t window_base = 0;
    uint32_t window_size = 0;
    uint32_t direct_window_bytes = 0;
    uint8_t chain4 = 0;
    uint8_t odd_even_read = 0;
    uint8_t odd_even_write = 0;
    uint8_t chain_odd_even = 0;
    uint8_t plain_writes = 0;
    uint32_t plane_enable = 0;
    uint32_t set_reset = 0;
    uint32_t enable_set_reset = 0;
    uint32_t bit_mask = 0;
    uint32_t latch = 0;
    uint32_t catchup_threshold = 0;
    const uint32_t* cycle_counter = nullptr;  // the processor's running cycle count
    // Cirrus banks, addressing and aperture; neutral on the other cards (no
    // banks, nothing beyond the VRAM, no aperture).
    uint32_t bank0_offset = 0;
    uint32_t bank1_offset = 0;  // already less 0x8000: adds to window offsets of 0x8000 and up
    uint32_t mapped_bank0_offset = 0;
    uint32_t bank_limit = ~0u;
    uint32_t address_shift = 0;
    uint8_t dual_bank = 0;
    uint8_t extended_writes = 0;
    uint8_t mmio_in_window = 0;
    uint8_t mmio_in_aperture = 0;
    uint32_t linear_base = 0;
    uint32_t direct_linear_bytes = 0;
    uint8_t direct_map_suspended = 0;
    uint8_t direct_mapping_valid = 0;
    uint32_t remap_count = 0;
    uint32_t last_remap_count = 0;

    // --- links ---
    Pic* pic = nullptr;
    TraceLogger* trace = nullptr;
    MachineScheduler* scheduler = nullptr;
    MemoryBus* memory_bus = nullptr;
    BusAccessContext* cpu_context = nullptr;  // the processor's access record
    Voodoo* voodoo = nullptr;
    uint8_t voodoo_present = 0;

    // --- derived colour state ---
    uint32_t dac_colours[256] = {};
    uint32_t masked_colours[256] = {};
    uint32_t attr_colours[16] = {};
    uint32_t cga_colours[16] = {};
    // The DAC entries the sixteen attribute colours are (bit per entry): in
    // a text mode a write to any other entry but the overscan colour's
    // changes no pixel of the line being drawn.
    uint32_t attr_dac_entries[8] = {};

    // --- lookup tables built once ---
    uint32_t expand4[16] = {};
    uint64_t bit_spread[256] = {};
    uint32_t pixel2_table[256] = {};
    uint32_t rgb555_low[256] = {};
    uint32_t rgb555_high[256] = {};
    uint32_t rgb565_low[256] = {};
    uint32_t rgb565_high[256] = {};

    // --- trace bookkeeping (not saved) ---
    struct ModeDescription {
        uint32_t refresh_hz;
        uint32_t offset;
        uint32_t start;
        uint16_t width, height, lines;
        uint8_t char_width, char_height, mode_class, format, detail, misc, index, kind;
    };
    struct ScrollDescription {
        uint32_t start;
        uint32_t line_compare;
        uint32_t offset;
        uint8_t pel_pan, byte_pan;
    };
    ModeDescription last_mode_trace = {};
    uint8_t mode_trace_valid = 0;
    ScrollDescription last_scroll_trace = {};
    uint8_t scroll_trace_valid = 0;
    int16_t start_write_line = -1;  // beam line of the last CR0C/CR0D write
    uint8_t dac_run_open = 0;
    uint8_t dac_run_extended = 0;
    uint8_t dac_run_first_index = 0;
    uint16_t dac_run_count = 0;
    uint32_t dac_run_first_colour = 0;
    uint32_t dac_run_last_colour = 0;
    int16_t dac_run_first_line = 0;
    int16_t dac_run_last_line = 0;
    uint64_t dac_run_time = 0;
    uint8_t status_counting = 0;
    uint32_t status_reads = 0;
    uint32_t status_retrace_reads = 0;
    uint32_t status_disabled_reads = 0;
    int16_t status_first_line = 0;
    int16_t status_last_line = 0;

    // Mode-resolution line used when a mode pixel covers several frame pixels.
    static constexpr uint32_t kLineBufferPixels = 2560;
    uint32_t line_buffer[kLineBufferPixels] = {};

    // Writes to video memory, counted so that a text line whose inputs are all
    // unchanged is copied from its last drawing instead of drawn again (boot
    // and prompt screens stand still most frames). Each 256-byte chunk of the
    // first 256 KB of the card's memory has two counts, one for planes 0-1
    // (characters and attributes) and one for planes 2-3 (fonts), so writing
    // a character does not redraw the lines whose glyphs share its words; a
    // write beyond the 256 KB folds onto the same counts (a needless redraw,
    // never a stale line). Writes that touch memory wholesale or unseen
    // (reset, a loaded state, the BitBLT engine, extended writes, a change of
    // the processor's direct mapping) count in vram_bulk_writes. The counts
    // only grow, so the sum over the chunks a line read is unchanged exactly
    // when none of them was written. Anything outside the card that writes
    // vram[] directly calls NoteVramRewritten afterwards.
    static constexpr uint32_t kVramChunks = 2048;
    uint64_t vram_chunk_writes[kVramChunks] = {};
    uint64_t vram_bulk_writes = 0;
    // The count of the chunk holding byte index `index`: planes 2-3 when
    // `high_planes`.
    static uint32_t VramChunk(uint32_t index, uint32_t high_planes) {
        return (((index >> 8) & (kVramChunks / 2 - 1)) << 1) | high_planes;
    }
    // A write of the bytes of `byte_mask` (0xFF per plane) in the word at
    // `word_index`.
    void NoteVramWrite(uint32_t word_index, uint32_t byte_mask) {
        if (byte_mask & 0xFFFFu) ++vram_chunk_writes[VramChunk(word_index, 0)];
        if (byte_mask >> 16) ++vram_chunk_writes[VramChunk(word_index, 1)];
        ++vram_writes_total;
    }
    // All counted writes together: while it stands still no chunk changed,
    // so a line need not sum the chunks it read.
    uint64_t vram_writes_total = 0;
    void NoteVramRewritten() { ++vram_bulk_writes; }
    // 0 draws every text line afresh (the comparison runs of the tests).
    uint8_t text_line_reuse = 1;
    uint64_t text_lines_reused = 0;      // lines copied instead of drawn
    uint64_t text_lines_recoloured = 0;  // of those, lines whose colours were looked up again
    // Everything a text line's pixels follow from besides video memory; all
    // 32-bit fields, so two sets compare with memcmp.
    struct TextLineInputs {
        uint32_t first, end;
        uint32_t dots, pan_skip, mode_bits, font_a, font_b, row_scan;
        uint32_t cursor_address;
        uint32_t crtc14, crtc17, row_address, extended_wrap, plane_mask;
        uint32_t colours[16];
    };
    // The blink phase and the cursor's visibility on the scanline change every
    // few frames but matter only to a line holding a blinking character or the
    // cursor's cell; a memo keeps which of the two its line depends on.
    static constexpr uint8_t kTextBlinkPhase = 1;
    static constexpr uint8_t kTextCursorShown = 2;
    struct TextLineMemo {
        uint8_t valid = 0;
        uint8_t phase = 0;    // kText* bits when drawn
        uint8_t depends = 0;  // kText* bits the pixels follow from
        TextLineInputs inputs{};
        uint64_t chunks[kVramChunks / 64] = {};  // chunks the line read
        uint64_t chunk_sum = 0;                  // their write counts then
        uint64_t bulk = 0;                       // vram_bulk_writes then
        uint64_t writes_total = 0;               // vram_writes_total when last checked
        uint64_t stamp = 0;                      // names this drawing (never 0)
        uint64_t serial = 0;                     // text_inputs_serial when last checked
        // Which of the sixteen attribute colours each pixel [first, end) is,
        // and the set of them the line shows: the line's pixels are those
        // colours as inputs holds them, so a change of the colours alone
        // looks the pixels up again instead of drawing the characters.
        std::vector<uint8_t> colour_of;
        uint16_t colours_shown = 0;
    };
    std::vector<TextLineMemo> text_memos;  // one per frame row, made at first use
    uint64_t ChunkWriteSum(const uint64_t* chunks) const;
    uint64_t next_memo_stamp = 0;
    // Counts changes of the registers and colours a text line follows from:
    // every port write, every rebuild of the attribute colours, a reset and a
    // loaded state. While it stands still a remembered line is checked by its
    // own counters alone (row, scanline, font, panning, phases) instead of
    // the whole set of inputs. Fields changed behind the ports are caught
    // once a frame, by a comparison with the copy taken at the frame before.
    uint64_t text_inputs_serial = 1;
    struct TextRegisterCopy {
        uint8_t seq[32], crtc[64], attr[21], ega, pad[2];
        uint32_t colours[16], plane_mask, extended_wrap;
    };
    TextRegisterCopy text_registers{};
    void NoteTextInputsChanged() { ++text_inputs_serial; }
    void CheckTextInputs();
    // What each row of the frame buffer holds: the stamp of the memo whose
    // pixels the card last put there, 0 when unknown. A reused line whose row
    // already holds its memo is not copied again. The record is for one
    // buffer at one row width; anyone else who writes the buffer calls
    // ForgetFrameBuffer.
    std::vector<uint64_t> frame_row_stamps;
    const uint32_t* stamped_buffer = nullptr;
    uint32_t stamped_width = 0;
    uint64_t row_stamp_held = 0;   // the row's stamp before this drawing
    uint64_t row_stamp_drawn = 0;  // the row's stamp after it
    void ForgetFrameBuffer() { stamped_buffer = nullptr; }

    // A still text screen: a row whose last whole-line drawing left its memo
    // in the frame buffer, checked again with the same inputs, would copy
    // nothing and change nothing but counters, so the line stepping skips
    // the call. The record keeps, per row, the key of what the memo's quick
    // check and the buffer follow from (register and memory change counts,
    // the blink and cursor phases, the buffer) and the line's own position
    // (row address, scanline, font latch, panning reset). Any other drawing
    // of the row drops its record.
    struct StillKey {
        uint64_t serial, writes_total, bulk;
        const uint32_t* buffer;
        const uint32_t* stamped;
        uint32_t width, stamped_width, reuse, direct, pixel_repeat, lines_per_row;
        bool operator==(const StillKey&) const = default;
    };
    // The blink and cursor phases count only for a row whose memo depends on
    // them: `phase_mask` holds the frame counter's bits that set those phases
    // (bit 4 blink, bit 3 cursor), `phase_bits` their values when recorded.
    struct StillRow {
        uint64_t key = 0;  // still_key_id when recorded; 0: none
        uint64_t position = 0;
        uint32_t phase_mask = 0;
        uint32_t phase_bits = 0;
    };
    std::vector<StillRow> still_rows;  // one per frame row, made at first use
    uint64_t still_lines_skipped = 0;  // of text_lines_reused, those not even checked
    StillKey still_key{};
    uint64_t still_key_id = 0;
    // The key stands while the card steps lines without drawing one: set on
    // the first check after the stepping started or a line was drawn.
    uint8_t still_key_checked = 0;
    StillKey CurrentStillKey() const {
        return {text_inputs_serial, vram_writes_total, vram_bulk_writes,
                frame_buffer,       stamped_buffer,    pending_frame_width,
                stamped_width,      text_line_reuse,   direct_window_bytes | direct_linear_bytes,
                pixel_repeat,       lines_per_row};
    }
    // Names the current key, a new name whenever any part of it moved (a
    // buffer handed over again, whose row stamps started afresh, gets a new
    // name too: the stamped buffer moved in between).
    __attribute__((always_inline)) uint64_t StillKeyId() {
        if (still_key_checked) return still_key_id;
        return CheckStillKey();
    }
    uint64_t CheckStillKey() {
        still_key_checked = 1;
        const StillKey now = CurrentStillKey();
        if (!(now == still_key) || still_key_id == 0) {
            still_key = now;
            ++still_key_id;
        }
        return still_key_id;
    }
    uint64_t LinePosition() const {
        return row_address | static_cast<uint64_t>(row_scan) << 32 | static_cast<uint64_t>(char_map_latch) << 40 |
               static_cast<uint64_t>(pan_reset) << 48;
    }
    // True when drawing row `row` as a whole line now would leave everything
    // as it is; counts the line as reused then.
    __attribute__((always_inline)) bool RowStillShown(uint32_t row) {
        // A key matching the recorded one also means the buffer is still the
        // stamped one: it was when the row was recorded.
        if (row >= still_rows.size() || still_rows[row].key == 0 || partial_line == static_cast<int32_t>(row))
            return false;
        const StillRow& r = still_rows[row];
        if (r.position != LinePosition() || (frame_count & r.phase_mask) != r.phase_bits || r.key != StillKeyId())
            return false;
        cursor_row = row;
        ++text_lines_reused;
        ++still_lines_skipped;
        return true;
    }
    // After a drawing of row `row` from dot `from` to the line's end.
    void NoteRowDrawn(uint32_t row, uint32_t from);
    // True when the text cursor's shape covers scanline `rs` of a row (its
    // blink phase aside).
    bool CursorScanline(uint32_t rs) const;

    // NTSC composite model of the CGA, two sets (colour burst off, on). Each
    // entry packs red, green and blue in 21-bit lanes (bits 0, 21, 42), fixed
    // point with 6 fraction bits, each lane biased by 0x40000.
    uint64_t composite_lead[2][4][256] = {};
    uint64_t composite_centre[2][4][256] = {};
    uint64_t composite_tail[2][4][16] = {};
    uint8_t composite_clamp[32768] = {};
    uint8_t composite_line[kLineBufferPixels + 4] = {};

    // ---------------------------------------------------------------------------
    // Identity and lifecycle.
    // Copies row `index` of the card table (6 or more selects the VGA).
    void ApplyCardType(uint32_t index);
    void Reset();

    // The GD5446's PCI configuration space (function 0 only), as the PCI bus's
    // slot callbacks; the context is the card.
    static uint8_t ReadPciConfig(void* card, int function, int reg);
    static void WritePciConfig(void* card, int function, int reg, uint8_t value);

    // Ports (10-bit port number). Both first bring the scan-out up to `time`.
    uint8_t ReadPort(uint16_t port, uint64_t time);
    void WritePort(uint16_t port, uint8_t value, uint64_t time);
    // Side-effect-free part of a read (debugger, I/O bus peek).
    uint8_t ReadRegister(uint16_t port, uint64_t time) const;
    // The register write after catch-up.
    void WriteRegister(uint16_t port, uint8_t value, uint64_t time);
    // True when the card answers this port at all (by kind and address select).
    bool AnswersPort(uint16_t port) const;

    // Derived colour state.
    void UpdatePalette();
    void UpdateAttributeColours();
    void UpdatePixelFormat();

    // ---------------------------------------------------------------------------
    // Timing and scan-out.
    void AdvanceScanline();
    // Runs AdvanceScanline while `time` is at or past the next line time. A
    // card left more than a frame behind skips the frames nobody can see, so
    // the work stays within one frame of lines however far the clock moved.
    void CatchUp(uint64_t time) {
        if (time >= next_line_time) {
            SkipUnseenFrames(time);
            RunLines(time);
        }
    }
    // The lines up to `time` in one go: the scheduler hears of the card's
    // next event once, after the last of them.
    void RunLines(uint64_t time);
    // AdvanceScanline without telling the scheduler.
    void StepLine();
    // StepLine's plain case, a display line followed by another, as a loop.
    void RunDisplayLines(uint64_t time);
    void SkipUnseenFrames(uint64_t time);
    // Ticks one whole frame of the current timing lasts (0 without a signal).
    uint64_t FrameTicks() const;
    void ScheduleNextEvent();
    void StartFrame(uint64_t time);
    void ComputeTiming();
    void CheckSignal(uint64_t time);
    void ScheduleNextLine();
    // ScheduleNextLine's beam bookkeeping, without the scheduler.
    void PlanNextLine();
    void UpdateMode();
    void UpdateVerticalIrq();
    void FinishLine();
    // FinishLine's drawing of line `l`: nothing without drawing, between the
    // rows of a multi-line row or for a row that still shows what it would
    // draw.
    __attribute__((always_inline)) void DrawFinishedLine(uint32_t l) {
        if (!render) return;
        uint32_t y = l;
        if (lines_per_row != 1) {
            if (l % lines_per_row) return;
            y = l / lines_per_row;
        }
        if (y < pending_frame_height && !RowStillShown(y)) DrawRow(y);
    }
    void DrawRow(uint32_t y);
    // What moves the row counters at a line's end, from the registers.
    struct RowStepping {
        uint32_t max_scan, step, compare_line;
        uint8_t font_select, double_scan, pan_on_compare;
    };
    RowStepping RowSteppingNow() const;
    // The row address, scanline, font latch and panning reset after line `l`.
    void StepRowCounters(uint32_t l, const RowStepping& r) {
        bool row_restarted = false;
        if (r.double_scan && double_scan_phase == 0) {
            double_scan_phase = 1;
        } else {
            double_scan_phase = 0;
            if (row_scan == r.max_scan) {
                row_scan = 0;
                row_address += r.step;
                row_restarted = true;
            } else {
                row_scan = (row_scan + 1) & 0x1F;
            }
        }
        const bool compare = l == r.compare_line;
        if (compare) {
            row_address = 0;
            row_scan = 0;
            double_scan_phase = 0;
            if (r.pan_on_compare) pan_reset = 1;
        }
        if (compare || row_restarted) char_map_latch = r.font_select;
    }
    void BeginFrame(uint32_t* buffer, bool render_flag);
    bool UpdateVoodooOutput();
    uint32_t ComputeDotClock() const;
    // Dots per pixel of the GD5428's extended modes (SR7 bits 1-3); 1 elsewhere.
    uint32_t CirrusPixelFactor() const {
        if (!is_cirrus || is_gd5446 || !extended_mode) return 1;
        const uint32_t m = (seq_regs[7] >> 1) & 7;
        return m == 1 ? 2 : (m == 2 ? 3 : 1);
    }
    // CRTC offset register (CR13, with CR1B bit 4 as bit 8 on the Cirrus card).
    uint32_t RowOffset() const { return crtc_regs[0x13] + (is_cirrus ? 256u * ((crtc_regs[0x1B] >> 4) & 1) : 0u); }
    uint64_t DotsToTicks(uint64_t dots) const { return (dots * 28636360ull + dot_clock - 1) / dot_clock; }
    // DotsToTicks of each line start of the frame, for the line stepping:
    // built at a frame start for the frame's dot clock and line length, so a
    // line costs no division. A line outside it, or a clock or line length
    // changed in mid-frame, is converted directly.
    std::vector<uint64_t> line_tick_table;
    uint32_t line_table_clock = 0;
    uint32_t line_table_dots = 0;
    void BuildLineTickTable();
    uint64_t LineStartTicks(uint32_t l) const {
        if (dot_clock == line_table_clock && dots_per_line == line_table_dots && l < line_tick_table.size())
            return line_tick_table[l];
        return DotsToTicks(static_cast<uint64_t>(l) * dots_per_line);
    }

    // Screen information for the front end.
    double FramePeriodMs() const;
    double PixelClockMhz() const;
    double LineRateKhz() const;
    uint32_t BorderColour() const;
    bool ShowsGraphics() const;
    // Earliest time input status 1 can change (all ones: unknown).
    uint64_t StatusChangeTime(uint64_t time) const;

    // ---------------------------------------------------------------------------
    // Video memory.
    void UpdateMemoryState();
    void ApplyDirectMapping();
    uint32_t DirectWindowBytes() const;
    uint8_t ReadWindow(uint32_t offset);
    void WriteWindow(uint32_t offset, uint8_t value);
    uint8_t ReadPlanes(uint32_t address);
    void WritePlanes(uint32_t address, uint8_t value);
    uint8_t PeekWindow(uint32_t offset) const;
    // Brings the scan-out up to the processor before a write to video memory.
    void CatchUpForWrite();

    // Memory bus region handlers; the context is the card, the offset is inside
    // the region ("VGA Window" at 0xA0000, or one of the four plane regions).
    static uint8_t WindowRead8(void* context, uint32_t offset);
    static uint8_t WindowPeek8(void* context, uint32_t offset);
    static uint16_t WindowRead16(void* context, uint32_t offset);
    static uint32_t WindowRead32(void* context, uint32_t offset);
    static void WindowWrite8(void* context, uint32_t offset, uint8_t value);
    static void WindowWrite16(void* context, uint32_t offset, uint16_t value);
    static void WindowWrite32(void* context, uint32_t offset, uint32_t value);
    template <int Plane>
    static uint8_t PlaneRead8(void* context, uint32_t offset) {
        VideoCard* card = static_cast<VideoCard*>(context);
        return card->vram[VramIndex(offset & card->plane_mask, Plane)];
    }
    template <int Plane>
    static void PlaneWrite8(void* context, uint32_t offset, uint8_t value) {
        VideoCard* card = static_cast<VideoCard*>(context);
        const uint32_t index = VramIndex(offset & card->plane_mask, Plane);
        card->vram[index] = value;
        card->NoteVramWrite(index, 0xFFu << (8 * Plane));
    }

    static uint32_t VramIndex(uint32_t a, uint32_t p) { return ((a >> 16) << 18) | ((a & 3) << 16) | (a & 0xFFFC) | p; }
    // The four planes' bytes at plane address a, plane 0 in the low byte.
    uint32_t PlaneWord(uint32_t a) const {
        uint32_t word;
        std::memcpy(&word, &vram[VramIndex(a & plane_mask, 0)], 4);
        return word;
    }

    // ---------------------------------------------------------------------------
    // Cirrus extensions: register files, banks, extended writes, the linear
    // aperture (region "Linear VRAM") and the BitBLT engine.
    void WriteCirrusSequencer(uint8_t r, uint8_t value, uint64_t time);
    void WriteCirrusGraphics(uint8_t r, uint8_t value, uint64_t time);
    void UpdateCirrusMemoryState();
    void UpdateLinearAperture();
    uint32_t DirectLinearBytes() const;
    uint32_t LinearRegionSize() const { return is_gd5446 ? 0x1000000u : vram_size; }
    // Window offset w (past window_base) as a VRAM address; false when it lies
    // beyond the bank limit.
    bool BankedAddress(uint32_t w, uint32_t* address) const;
    bool WriteExtended(uint32_t address, uint8_t value);
    uint8_t ReadLinear(uint32_t offset);
    void WriteLinear(uint32_t offset, uint8_t value);
    uint8_t PeekLinear(uint32_t offset) const;
    static uint8_t LinearRead8(void* context, uint32_t offset);
    static uint8_t LinearPeek8(void* context, uint32_t offset);
    static uint16_t LinearRead16(void* context, uint32_t offset);
    static uint32_t LinearRead32(void* context, uint32_t offset);
    static void LinearWrite8(void* context, uint32_t offset, uint8_t value);
    static void LinearWrite16(void* context, uint32_t offset, uint16_t value);
    static void LinearWrite32(void* context, uint32_t offset, uint32_t value);

    void StartBitBlt(uint8_t value, uint64_t time);
    void RunBitBlt(uint64_t time);
    void FinishBitBlt();
    void BltWriteData(uint8_t value);
    uint8_t BltReadData();
    void WriteBltMmio(uint32_t offset, uint8_t value);
    // One row: `cpu_row` is the processor's row, null for VRAM sources.
    void BitBltRow(const uint8_t* cpu_row);
    void BltExpandRow(const uint8_t* cpu_row, uint32_t n);
    void BltWriteRow(uint32_t n);
    // Bytes that complete one processor row under the current registers.
    uint32_t BltCpuRowBytes() const;
    bool BltFromCpu() const { return (gfx_regs[0x30] & 4) || (!is_gd5446 && (gfx_regs[0x30] & 2)); }
    uint32_t BltWidth() const;
    uint32_t BltHeight() const;
    uint32_t BltPitch(uint8_t reg) const;
    uint32_t BltAddress(uint8_t reg) const;
    uint32_t BltBytesPerPixel() const;
    void TraceBitBlt(uint8_t kind, uint64_t time);
    void FlushTraceEvents();

    // ---------------------------------------------------------------------------
    // Line rendering.
    void DrawLine(uint32_t row, uint32_t first, uint32_t end);
    void RenderUpToBeam(uint64_t now);
    void RenderLine(uint32_t* dst, uint32_t first, uint32_t end);
    void RenderTextLine(uint32_t* dst, uint32_t first, uint32_t end);
    void RenderGraphicsLine(uint32_t* dst, uint32_t first, uint32_t end, int renderer);
    // Cirrus packed formats (extended mode) and the hardware cursor.
    void RenderExtendedLine(uint32_t* dst, uint32_t first, uint32_t end);
    void DrawHardwareCursor(uint32_t* dst, uint32_t first, uint32_t end);
    uint32_t CursorColour(int which) const;
    uint32_t cursor_row = 0;  // frame row being drawn, for the hardware cursor
    // Plane address of character clock c (before the plane mask) and its 16-bit
    // CRTC address for the cursor compare.
    uint32_t CharClockAddress(uint32_t c, uint32_t load_mask, uint32_t* crtc_address) const {
        return CharClockMapNow(load_mask).At(c, crtc_address);
    }
    // The same mapping with the registers it reads taken once, for a line's
    // run of character clocks (nothing changes them while a line is drawn).
    struct CharClockMap {
        uint32_t load_mask, shift, row_address, wrap_bit;
        uint8_t extended, doubleword, word_mode;
        // Row scan bits replacing address bits 13 and 14 (CRTC 17h bits 0, 1 clear).
        uint32_t keep, put;
        uint32_t At(uint32_t c, uint32_t* crtc_address) const {
            const uint32_t v = ((c & ~load_mask) >> shift) + row_address;
            const uint32_t w = v & 0xFFFF;
            if (crtc_address) *crtc_address = w;
            uint32_t a;
            if (!extended) {
                if (doubleword) {
                    a = (w * 4) & 0xFFFF;
                } else if (!word_mode) {
                    a = w;
                } else {
                    a = (((w >> wrap_bit) & 1) | (w << 1)) & 0xFFFF;
                }
            } else if (doubleword) {
                a = ((v & 0x3FFF) << 2) | (w >> 14) | (v & 0x70000);
            } else {
                const uint32_t x = v & 0x7FFFF;
                a = !word_mode ? x : ((((x >> wrap_bit) & 1) | (x << 1)) & 0x7FFFF);
            }
            return (a & keep) | put;
        }
    };
    CharClockMap CharClockMapNow(uint32_t load_mask) const {
        const uint8_t* cr = crtc_regs;
        CharClockMap m;
        m.load_mask = load_mask;
        m.shift = (cr[0x17] & 8) ? 1 : ((cr[0x14] & 0x20) ? 2 : 0);
        m.row_address = row_address;
        m.wrap_bit = (cr[0x17] & 0x20) ? 15 : 13;
        m.extended = extended_wrap ? 1 : 0;
        m.doubleword = (cr[0x14] & 0x40) ? 1 : 0;
        m.word_mode = (cr[0x17] & 0x40) ? 0 : 1;
        m.keep = ~0u;
        m.put = 0;
        if (!(cr[0x17] & 1)) {
            m.keep &= ~0x2000u;
            m.put |= (row_scan & 1) << 13;
        }
        if (!(cr[0x17] & 2)) {
            m.keep &= ~0x4000u;
            m.put |= ((row_scan >> 1) & 1) << 14;
        }
        return m;
    }

    // ---------------------------------------------------------------------------
    // The CGA card (video_cga.cpp).
    uint8_t ReadCgaPort(uint16_t port, uint64_t time) const;
    void WriteCgaPort(uint16_t port, uint8_t value, uint64_t time);
    void ComputeCgaTiming();
    void CheckCgaSignal(uint64_t time);
    void StartCgaFrame();
    void FinishCgaLine();
    void UpdateCgaMode();
    void DrawCgaLine(uint32_t* dst, uint32_t first, uint32_t end);
    void RenderCgaLine(uint32_t* dst, uint32_t first, uint32_t end, const uint32_t* colours);
    void RenderCgaTextLine(uint32_t* dst, uint32_t first, uint32_t end, const uint32_t* colours);
    void RenderCgaComposite(uint32_t* dst, uint32_t first, uint32_t end);
    void BuildCompositeTables();
    void TraceCgaWrite(uint16_t port, uint8_t value, uint64_t time);
    // The 8 x 8 character set: 256 glyphs of 8 rows, bit 7 leftmost (blank
    // glyphs when the program was built without it).
    static const uint8_t* CgaFont();
    // "CGA Memory" region handlers: 16 KB seen twice in 32 KB.
    static uint8_t CgaRead8(void* context, uint32_t offset);
    static uint16_t CgaRead16(void* context, uint32_t offset);
    static uint32_t CgaRead32(void* context, uint32_t offset);
    static void CgaWrite8(void* context, uint32_t offset, uint8_t value);
    static void CgaWrite16(void* context, uint32_t offset, uint16_t value);
    static void CgaWrite32(void* context, uint32_t offset, uint32_t value);

    // ---------------------------------------------------------------------------
    // Trace records (category video) for the debugger's trace window.
    bool TraceEnabled() const;
    // Pushes one record with the common payload; null when the kind is off.
    void* PushTrace(uint8_t kind, uint8_t index, uint16_t value, uint8_t written, uint8_t group, uint32_t extra,
                    uint64_t time, uint16_t flags = 0);
    void WriteRegisterTraced(uint16_t port, uint8_t value, uint64_t time);
    void TraceDacWrite(uint8_t entry, bool extended, uint64_t time);
    void FlushDacTrace();
    void TraceFrameStart(uint64_t time);
    void TraceFrameEnd(uint64_t time);
    void TraceRetrace(uint64_t time);
    void CountStatusRead(uint8_t status, uint64_t time);
    // Beam position at `time`: line (-1 without a signal) and dot.
    void BeamAt(uint64_t time, int16_t* beam_line, uint16_t* beam_dot) const;
    uint8_t TraceCardKind() const;

    // ---------------------------------------------------------------------------
    // Saved state.
    // The card's section, then its 6845 block, in fixed order and width (both
    // directions). Loading repairs what was read; a stream that ran short is
    // logged and the card is still consistent.
    void SerializeState(StateStream& s);
    void AfterLoad();
    // Bytes of the section for this card kind (the 6845 block not counted).
    size_t StateSize() const;

private:
    void SerializeSection(StateStream& s);
    // The 6845 block that follows the section (19 bytes; zeros without a 6845).
    void SerializeCrtc6845(StateStream& s);
    void WriteCrtc(uint8_t value, uint64_t time);
    void WriteAttribute(uint8_t value, uint64_t time);
    void WriteSequencer(uint8_t value, uint64_t time);
    void WriteGraphics(uint8_t value, uint64_t time);
    void WriteDacData(uint8_t value, uint64_t time);
    uint8_t InputStatus1(uint64_t time) const;
    uint8_t EgaInputStatus1(uint64_t time) const;
    uint8_t PixelProbe(uint64_t time) const;
    uint32_t LineCompare() const;
    bool TextMode() const { return (gfx_regs[6] & 1) == 0 && (attr_regs[0x10] & 1) == 0; }
    void RefreshMaskedColours();
    void BuildTables();
};

// The Cirrus raster operation `code` over n destination bytes with n source bytes.
void cirrus_rop(uint8_t code, uint8_t* destination, const uint8_t* source, uint32_t n);
