// The debugger's processor windows and the widgets they share: registers
// shown as hex values that are edited in place, the CPU and FPU windows,
// the system registers, descriptor tables, paging, rewind, program and
// profiler windows. The window host calls each window function while its
// [Debug] switch is on. Main thread only, inside the GUI frame.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>

class Cpu;
struct CpuRegisterFile;
struct CpuProfiler;

// ---- Edit widgets --------------------------------------------------------------
// The setter an 8-bit field commits through.
using DebugSetter8 = void (*)(uint16_t id, uint8_t value, void* context);
// Flag of gui_debug_edit_hex8: the value's bits follow in parentheses.
constexpr int kDebugEditShowBits = 4;

// A value shown as "$XX"; with a setter a click edits it in place and Enter
// commits. True on the frame a valid value was committed.
bool gui_debug_edit_hex8(uint16_t id, uint8_t value, DebugSetter8 setter, void* context, int flags);
// A selector or table limit; refused loads show a warning with the reason.
bool gui_debug_edit_hex16(uint16_t id, uint16_t value);
// A 32-bit register; refused writes change nothing.
bool gui_debug_edit_hex32(uint16_t id, uint32_t value);
// The setters of the segment caches' access and DPL bytes, and of their
// bases and limits; other registers go through the register writer.
void gui_debug_set_register8(uint16_t id, uint8_t value, void* context);
void gui_debug_set_register32(uint16_t id, uint32_t value);
// The low bytes (1-4) of a value in binary, in a palette colour.
void gui_debug_bits_text(uint32_t value, int bytes, int color, bool parenthesised);
// Formatted text in a palette colour.
void gui_debug_text(int color, const char* format, ...) IM_FMTARGS(2);
// A text (which may end in "##id") that reacts to a click, in a palette
// colour; true on the click.
bool gui_debug_link(int color, const char* text);
// Next table row: the label in violet, then the second cell.
void gui_debug_label_row(const char* label);
// An empty line, the caption in cyan and a separator.
void gui_debug_section_header(const char* caption);

// ---- Windows -------------------------------------------------------------------
void gui_debug_window_cpu();
// The System Registers window's body: segment caches, descriptor-table
// registers, debug and test registers and (Pentium) the model-specific
// registers, from one snapshot of the registers. The host opens the window.
void gui_debug_system_registers_body();
void gui_debug_window_fpu();
void gui_debug_window_descriptor_tables();
// The pieces of a Descriptor Tables tab (table 0 GDT, 1 LDT, 2 IDT).
void gui_debug_descriptor_table_header(int table);
void gui_debug_descriptor_table_list(int table);
void gui_debug_interrupt_table_list();
void gui_debug_window_paging();
// The directory entry whose page table the Paging window lists (-1 none)
// and the translator's text; both outlive the window.
extern int gui_debug_paging_selected_pde;
extern char gui_debug_paging_translate_text[32];
void gui_debug_window_rewind();
void gui_debug_rewind_toolbar();
// The timeline's text at snapshot p (0 newest) of `count`.
std::string gui_debug_rewind_timeline_text(int p, int count);
// Restores snapshot n (0 newest) of the rewind buffer; false when refused.
bool gui_debug_rewind_seek(int n);
// The Profiler window's body; the host opens the window "Profiler".
void gui_debug_window_profiler();
// A new machine: the window's rows are built again from an empty list.
void gui_debug_profiler_reset_rows();
// gui_debug_window_program is declared in gui/debugger/gui_debug_program.h.

// Shows the Disassembler window and asks it to move to a linear address.
void gui_debug_show_code(uint32_t linear);
// The request the disassembly view takes at its next frame.
