#pragma once
// The debugger's Program window: the program the guest tools reported, the
// development switches (port E9h, the guest-tool ports, the magic
// breakpoint, the GDB server) and the program console, where the characters
// a program writes to port E9h and through the guest tools show up.

#include <cstdint>
#include <string>
#include <vector>

// The console's view of the program output stream. Positions count the bytes
// written since the guest port was last reset.
struct ProgramConsoleView {
    uint64_t start = 0;              // where the shown text begins
    uint64_t last_end = UINT64_MAX;  // the output's end at the last refresh; none yet
    std::string text;                // the output read at the last refresh
    std::vector<std::string> lines;  // that text split at line feeds, without CRs
    size_t last_line_count = 0;      // for Follow Output's scrolling
    bool follow = true;              // Follow Output (not saved)
};
// The Program window's console.
struct GuiProgramModule {
    ProgramConsoleView console_view;
};
GuiProgramModule& gui_debug_program_module();

// Reads what the program wrote since the view's start when the output grew;
// an output that was reset (its end below the start) shows from its beginning.
void gui_debug_program_refresh_console();
// Clear Console: the view starts at the output's current end; the output
// itself is untouched.
void gui_debug_program_clear_console();
// The file dialogs' results: every console line followed by a line feed
// (kind 36), and the running program's symbols moved to where DOS loaded it
// (kind 37). Each says how it went in a notification.
bool gui_debug_program_save_console(const std::string& path);
bool gui_debug_program_load_symbols(const std::string& path);
// Draws the window while [Debug] Program is on.
void gui_debug_window_program();
