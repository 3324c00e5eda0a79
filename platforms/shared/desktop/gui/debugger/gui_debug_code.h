#pragma once
// The debugger's code windows: the Disassembler (menus, toolbar, the
// breakpoints header, the view and its two popups), the Breakpoints panel,
// the Call Stack and the Symbols window. Drawn by the window host.

#include <string>
#include <vector>

#include "debug/debug_disassembly.h"

// The Disassembler window's body inside the window the host begins.
void gui_debug_disassembler_contents();
void gui_debug_disassembler_menus();
void gui_debug_disassembler_toolbar();
// The disassembly view.
void gui_debug_window_disassembler();
void gui_debug_popup_add_bookmark();
void gui_debug_popup_add_symbol();
// The Breakpoints panel, drawn into the current window.
void gui_debug_breakpoints_panel();
void gui_debug_window_call_stack();
void gui_debug_window_symbols();
// The Symbols window's list, rebuilt only when the names, the decoded code,
// the automatic-symbols switch or the filter changed.
const std::vector<SymbolListEntry>& gui_debug_symbols_build_list();
// Forgets the Symbols window's list (the program ends).
void gui_debug_symbol_list_clear();

// A text in a debugger colour, right after the previous item with
// `same_line`.
void gui_debug_colored_text(int color, const char* text, bool same_line = false);

// The save dialog for the whole decoded code (kind 34) or the view (35).
void gui_show_save_text_dialog(bool whole);
// Dialog kind 31: the chosen symbol file, loaded with a notice of the count.
void gui_debug_symbols_dialog_result(const std::string& path);
