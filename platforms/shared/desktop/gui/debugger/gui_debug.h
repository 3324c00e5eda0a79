#pragma once
// The debugger's window host: started with the GUI (or the headless loop),
// cleared when a new machine or game comes, updated once per frame and
// drawing every open debugger window in one fixed order. It also holds the
// small commands that several windows, hotkeys and tools share. Which
// windows are open lives in the [Debug] settings; breakpoints in the
// processor; names in the symbol module. Main thread only.

#include <cstdint>

#include "debug/debug_breakpoint_form.h"
#include "front/config.h"

// A window's drawing function: for a row the host begins itself, the body
// drawn inside it; otherwise the whole window.
using GuiDebugDrawFn = void (*)();

constexpr int kGuiDebugRowCount = 52;
// The one buffer every audio scope fills and plots within its own call.
constexpr int kGuiDebugScopeLength = 4096;

// One row of the dispatcher, in drawing order.
struct GuiDebugRow {
    const char* key = nullptr;                  // the [Debug] key; null for the memory windows' own flags
    bool ConfigDebug::*flag = nullptr;          // the switch; null: drawn by its own open flag or always
    const char* title = nullptr;                // set when the host begins the window itself
    float x = 0, y = 0, width = 0, height = 0;  // first-use place and size of a window begun here
    int flags = 0;                              // begin flags of a window begun here
    bool only_while_visible = false;            // the body is drawn only while the window is not collapsed
    bool cpu_title = false;                     // "%s" in the title is the processor's name
    bool fit_width = false;                     // first as wide as its content when that is wider
    GuiDebugDrawFn draw = nullptr;              // null: that window is not part of this build
};

// The 52 rows (index 0 is row 1).
GuiDebugRow* gui_debug_rows();
// Puts the drawing function of a row (1-based); null takes the window out.
void gui_debug_set_row_drawer(int row, GuiDebugDrawFn draw);
// Whether the window behind that switch is part of this build; the Debug
// menu greys the others.
bool gui_debug_window_built(bool ConfigDebug::*flag);
// Before the window `title` begins: its first size is `height` high and as
// wide as its content over its first frames, never narrower than `width`.
// A larger debugger font widens a window's columns beyond a fixed width;
// this keeps them whole. A window the settings file already sizes keeps
// that size.
void gui_debug_first_size_fitting_width(const char* title, float width, float height);

// The Disassembler window's state that hotkeys, the host and its other
// windows share.
struct GuiDebugModule {
    bool symbols_resolved = false;  // segment symbols were resolved in this stop
    bool selection_valid = false;   // a disassembly row is selected
    uint32_t selection = 0;         // its linear address
    bool jump_requested = false;    // the view scrolls to `jump_address` next frame
    uint32_t jump_address = 0;
    bool back_pending = false;       // Go Back: the view returns to the previous place
    bool decoded_at_pc = false;      // the look-ahead from CS:EIP was decoded in this stop
    bool symbol_list_valid = false;  // the Symbols window's list is up to date
    bool open_add_bookmark = false;  // the popups open next frame
    bool open_add_symbol = false;
    float back_scroll = 0;       // the view's scroll before the last jump
    char goto_address[24] = {};  // the Go and Run menus' fields
    char run_to_address[24] = {};
    BreakpointForm breakpoint_form;  // the breakpoints panel's form, shared by both places
    float* scope_buffer = nullptr;   // kGuiDebugScopeLength floats between init and shutdown
};
GuiDebugModule& gui_debug_module();

void gui_debug_init();
void gui_debug_shutdown();
// A new machine or game: decoded code, breakpoints, names and bookmarks go.
void gui_debug_reset();
void gui_debug_update();
void gui_debug_draw_windows();
// Once per headless frame: the profiler runs while Debug and Profiler are on
// and it is not paused.
void gui_debug_headless_frame();

// Shared commands.
void debug_clear_breakpoints();
void gui_debug_toggle_breakpoint_at_cursor();
void gui_debug_clear_disassembly();
