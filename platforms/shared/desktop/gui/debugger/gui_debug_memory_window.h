// The Memory Workspace window: up to eight tabs over memory spaces and
// sources, each with its sources list, hex grid, address bar, options row
// and data inspector; and the Add Bookmark popup the workspace and the
// search window share. The state behind them lives in the debugger's
// memory modules; these functions only draw it. Main thread only, inside
// the GUI frame.
#pragma once

#include <cstdint>

#include "debug/memory/debug_memory.h"

// The whole window; the host calls it while [Debug] Memory is on, and its
// close button clears that switch.
void gui_debug_window_memory();
// The Add Bookmark popup, drawn every frame while the debugger runs; it
// opens itself when asked for.
void gui_debug_popup_add_memory_bookmark();

// Proposes a bookmark over at.offset..end named "Bookmark_%08X" of the
// first offset and opens the Add Bookmark popup at the next frame.
void gui_debug_request_add_bookmark(const MemoryAddress& at, uint32_t end);
// Shows a place in the active tab (with history) and opens the window.
void gui_debug_memory_open_address(const MemoryAddress& at);
// A new tab after the active one's space, options and position, selected;
// -1 when eight tabs are open already.
int gui_debug_memory_new_view();
