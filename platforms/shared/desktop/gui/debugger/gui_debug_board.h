// The system-board viewers of the debugger: Interrupts, Timers, DMA, RTC
// and System Control, and the small drawing pieces every device viewer
// shares. The window host begins each window; these draw its body. They
// read through the machine's const views; only the RTC's register editor
// writes, with the port writes a guest would make.
#pragma once

#include <imgui.h>

#include <cstdint>

class PicChip;
class KorvaneCore;

// ---- Shared pieces of the device viewers ---------------------------------------
// Pushes the debugger font; pop with ImGui::PopFont().
void gui_debug_viewer_font();
// n characters of "0" in the current font, rounded up to a pixel.
float gui_debug_chars(int n);
// A caption in cyan and a separator.
void gui_debug_caption(const char* caption);
// Begins a table of fixed columns counted in characters; with headers the
// table shows a header row and striped rows. Call ImGui::EndTable when true.
bool gui_debug_char_table(const char* id, int columns, const int* widths, const char* const* headers = nullptr,
                          ImGuiTableFlags extra = 0);
// Moves to the next item of the same cell, one blank's width on.
void gui_debug_same_cell();
// A named flag: green when on, grey when off, after a blank's width.
void gui_debug_flag(const char* name, bool on, int on_color = -1);
// The named bits of a register (null names are skipped), bit 0 first: grey
// when clear, orange when set and in `errors`, green otherwise. The first
// name starts the cell when `new_cell`, else it follows a blank.
void gui_debug_named_bits(uint8_t value, const char* const names[8], uint8_t errors, bool new_cell);
// A table row: the label, "$XX" of the value and its named bits.
void gui_debug_register_row(const char* label, uint8_t value, const char* const names[8]);
// Two table cells: the label in violet and ON in green or OFF in grey.
void gui_debug_flag_cell(const char* label, bool value);

// ---- Windows -------------------------------------------------------------------
void gui_debug_window_interrupts();
void gui_debug_window_timers();
void gui_debug_window_dma();
void gui_debug_window_rtc();
void gui_debug_window_system_control();
// One controller's cell of controller row 0-10 (ICW1 ... INT OUTPUT).
void gui_debug_pic_controller_cell(const PicChip& chip, bool master, int row);
// The PCI part of System Control; nothing without a PCI bus.
void gui_debug_system_pci(const KorvaneCore& core);
// The RTC register editor's setter; the context is unused.
void gui_debug_rtc_set_register(uint16_t reg, uint8_t value, void* context);
