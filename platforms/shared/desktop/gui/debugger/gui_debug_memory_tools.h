// The memory workspace's sibling windows: Memory Search (values and
// patterns), Memory Watches and Memory Breakpoints. Each has its own open
// flag (not a setting); the workspace's requests and the MCP tools switch
// them on. The host draws them while the debugger is on. Main thread only.
#pragma once

#include <cstdint>

#include "debug/memory/debug_memory.h"

struct MemoryToolWindows {
    bool search = false;
    bool watches = false;
    bool breakpoints = false;
    int search_tab_request = -1;  // 0 "Values", 1 "Bytes or Text"
};
MemoryToolWindows& gui_debug_memory_tool_windows();

void gui_debug_window_memory_search();
void gui_debug_window_watches();
void gui_debug_window_memory_breakpoints();

// The search window's remembered fields, for the tests and the workspace's
// menus.
struct MemorySearchFields {
    char start[16] = {};
    char size[16] = {};
    int width_index = 0;
    int endian = 0;
    int type = 2;  // 0 hex, 1 signed, 2 unsigned
    bool aligned = true;
    int compare = 2;    // "="
    int reference = 0;  // "previous"
    char value[24] = {};
    int pattern_type = 0;  // 0 hex and wildcards, 1 ASCII
    char pattern[1024] = {};
    const char* error = nullptr;
    bool remembered = false;
    MemoryAddress space;  // the space the range was filled for
};
MemorySearchFields& gui_debug_memory_search_fields();
// The window's buttons, as a click runs them.
void gui_debug_memory_search_new();
void gui_debug_memory_search_apply();
void gui_debug_memory_search_find_all();
// Fills the range for the active view's space when it changed.
void gui_debug_memory_search_follow_view();
