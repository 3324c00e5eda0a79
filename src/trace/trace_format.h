#pragma once
// Text of trace records: the time and machine-clock columns, the processor
// instruction and mark lines, and the per-category lines. Every function
// here is a pure function of its record and options, shared by the trace
// window, the trace files and the MCP tools.

#include <cstddef>
#include <cstdint>

#include "trace/trace_logger.h"

// Record flags besides the logger's own (bit 0 own time, bit 2 debugger).
constexpr uint16_t kTraceFlagDebugger = 0x0004;
constexpr uint16_t kTraceFlagUnmapped = 0x0008;

// Mark kinds as the text knows them (the logger pushes some of these).
enum class TraceMark : uint8_t {
    Start = 0,
    Frame = 1,
    Stop = 2,
    Continue = 3,
    StateLoad = 4,
    Rewind = 5,
    Reset = 6,
    Power = 7,
    Media = 8,
    DebugOff = 9,
    Lost = 10,
};

struct TraceLineOptions {
    bool linear = false;
    bool registers = false;
    bool segments = false;
    bool flags = false;
    bool bytes = false;
    bool machine_clocks = false;
    bool has_previous = false;
    uint64_t previous_time = 0;
};

constexpr size_t kTraceLineSize = 512;
constexpr uint64_t kTraceClockHz = 28636360;

// "  [TAG]    KIND       " then the printf text; cut silently at `size`.
void gui_debug_trace_logger_format_tagged(char* out, size_t size, const char* tag, const char* kind, const char* format,
                                          ...) __attribute__((format(printf, 5, 6)));
void gui_debug_trace_logger_hex_bytes(const uint8_t* bytes, int count, char* out, size_t size);
void gui_debug_trace_logger_bit_list(uint8_t mask, int base, char* out, size_t size);

// Counter and milliseconds column into `out` (64 bytes); returns its length.
int gui_debug_trace_logger_time_column(const TraceRecord& record, bool show_counter, uint64_t counter, bool show_time,
                                       uint64_t time_base, char* out);
// The 28-character machine-clock column with the delta to the previous record.
void TraceClockColumn(const TraceRecord& record, bool has_previous, uint64_t previous_time, char* out, size_t size);

void gui_debug_trace_logger_flags_text(const TraceRecord& record, char* out, size_t size);
void gui_debug_trace_logger_bytes_text(const TraceRecord& record, char* out /* 48 bytes */);
// The instruction of a processor record as the disassembler writes it, "???"
// for no bytes or bytes that do not decode; at most 127 characters.
void gui_debug_trace_logger_instruction_text(const TraceRecord& record, char* out /* 128 bytes */);

// The disassembler belongs to the processor, which this layer does not see:
// the front hands over a function that writes a record's instruction text
// (128 bytes) with the running machine's processor, returning false when
// there is none. Until then, or while no machine runs, an instruction shows
// as its bytes.
using TraceInstructionTexter = bool (*)(const TraceRecord& record, char* out);
void gui_debug_trace_logger_set_instruction_texter(TraceInstructionTexter texter);

// One line of the record's text, without newline, into `out` of 512 bytes.
void gui_debug_trace_logger_format_record(const TraceRecord& record, const TraceLineOptions& options, char* out);

// Category formatters: one line of the record, without newline, into `out`.
void gui_debug_trace_logger_format_pic(const TraceRecord& record, char* out, size_t size);
void gui_debug_trace_logger_format_timer(const TraceRecord& record, char* out, size_t size);
void gui_debug_trace_logger_format_dma(const TraceRecord& record, char* out, size_t size);

void gui_debug_trace_logger_format_cpu_interrupt(const TraceRecord& record, char* out, size_t size);
void gui_debug_trace_logger_format_cpu_event(const TraceRecord& record, char* out, size_t size);

// The debugger's interrupt names: vector (short name of 16 bytes, description
// of 64, controller bases, kind 1 exception / 2 hardware / 3 software) and the
// DOS or MSCDEX function of a vector and AX. The front hands them over when
// the trace starts; without them every vector reads "INT", "Software
// interrupt" and no function is named.
using TraceVectorNamer = void (*)(uint8_t vector, char* short_name, char* description, bool use_pic_bases, int kind);
using TraceServiceNamer = const char* (*)(uint8_t vector, uint16_t ax);
void gui_debug_trace_logger_set_namers(TraceVectorNamer vector_namer, TraceServiceNamer service_namer);

void gui_debug_trace_logger_format_system(const TraceRecord& record, char* out, size_t size);
// The decoded text of clock status registers A, B and C (64 bytes; empty for other indexes).
void gui_debug_trace_logger_rtc_register_text(uint8_t index, uint8_t value, char* out);
// Runs of set bits of a page mask as "C0000-C3FFF,C8000-C8FFF" (96 bytes; "NONE" when empty).
void gui_debug_trace_logger_upper_memory_text(uint64_t mask, char* out);

void gui_debug_trace_logger_format_ide(const TraceRecord& record, char* out, size_t size);

// What the IDE text needs of the machine: a position's current CHS
// translation, and the file text of a sector ("" when the position has no
// file map; 160 bytes). The front hands them over when the trace starts;
// without them no file is named.
struct TraceIdeServices {
    bool (*chs_geometry)(unsigned position, unsigned* heads, unsigned* sectors_per_track) = nullptr;
    void (*sector_file)(unsigned position, uint32_t lba, char* out) = nullptr;
};
void gui_debug_trace_logger_set_ide_services(const TraceIdeServices& services);

void gui_debug_trace_logger_format_keyboard(const TraceRecord& record, char* out, size_t size);
// Controller command names (any target but 2) or keyboard command names (target 2).
const char* gui_debug_trace_logger_keyboard_command_name(uint8_t value, int target);

void gui_debug_trace_logger_format_input(const TraceRecord& record, char* out, size_t size);
const char* gui_debug_trace_logger_mouse_command_name(uint8_t value);
// Set buttons as "LEFT+MIDDLE" (device 0 the mouse, others the joystick), "-" for none; 96 bytes.
void gui_debug_trace_logger_button_names(uint8_t device, uint16_t mask, char* out);

void gui_debug_trace_logger_format_fdc(const TraceRecord& record, char* out, size_t size);

void gui_debug_trace_logger_format_fm(const TraceRecord& record, char* out, size_t size);

void gui_debug_trace_logger_format_video(const TraceRecord& record, char* out, size_t size);
// Name of a video register: CRTC records (not_crtc false) by index and card,
// others by group (0 sequencer, 1 graphics, 2 attribute, ...) and index; card
// 0 VGA, 1 EGA, 2 Cirrus, 3 CGA.
const char* gui_debug_trace_logger_video_register_name(bool not_crtc, uint8_t group, uint8_t index, uint8_t card);

void gui_debug_trace_logger_format_midi(const TraceRecord& record, char* out, size_t size);
// "NOTE ON", "SYSEX ROLAND", ... of the first `count` bytes of a message.
const char* gui_debug_trace_logger_midi_message_name(const uint8_t* bytes, int count);

void gui_debug_trace_logger_format_pcm(const TraceRecord& record, char* out, size_t size);
void gui_debug_trace_logger_format_mixer(const TraceRecord& record, char* out, size_t size);
const char* gui_debug_trace_logger_dsp_command_name(uint8_t command);

void gui_debug_trace_logger_format_serial(const TraceRecord& record, char* out, size_t size);
void gui_debug_trace_logger_format_net(const TraceRecord& record, char* out, size_t size);

void gui_debug_trace_logger_format_cdrom(const TraceRecord& record, char* out, size_t size);
// The parameter text of a 12-byte ATAPI packet ("" or starting with two spaces; 96 bytes).
void gui_debug_trace_logger_atapi_parameters(const uint8_t* packet, char* out);

// Name of an IRQ line 0-15 ("TIMER", "KEYBOARD", ...).
const char* gui_debug_trace_logger_irq_name(unsigned irq);
// Input clocks in one period of a counter with this reload (0 counts 65536, or 10000 in BCD).
uint32_t gui_debug_trace_logger_timer_count(uint16_t reload, bool bcd);
// "%.2f Hz" for the periodic modes, "one-shot %.1f us" for the others, into 32 bytes.
void gui_debug_trace_logger_timer_rate_text(uint16_t reload, uint8_t mode, bool bcd, char* out);

// The port name of the I/O text ("" for ports without one).
const char* TracePortName(uint16_t port);
// One short phrase on the port's register and what a write does differently
// ("" for ports without a name).
const char* TracePortDescription(uint16_t port);
// The named ports in table order.
size_t TracePortNameCount();
uint16_t TracePortAt(size_t row);
