// What the Memory Workspace window decides without drawing: its tab,
// popup and request state, new and closed tabs, Fill Selection, the
// shortcuts, the grid's keys and byte editor, each cell's look, the
// sources list's choices, the address bar's go-to and readouts, and the
// data inspector's rows. The window draws these; tests call them directly.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/memory/debug_memory.h"

// A tab's grid state that the view model does not carry.
struct MemoryGridState {
    bool selecting = false;   // a left-button drag selects
    bool focus_edit = false;  // the byte editor takes the keyboard next frame
    char edit_text[3] = {};
    float scroll_remainder = 0;
    // The cell menu's requests, carried out by the tab after the grid.
    bool request_bookmark = false;
    bool request_watch = false;
    bool request_breakpoint = false;
    uint8_t request_access = 0;
    uint32_t request_start = 0;
    uint32_t request_end = 0;
};

struct MemoryWindowState {
    int tab_select = -1;  // the tab the next tab bar selects
    bool width_reset[kMemoryViewCount] = {};
    MemoryGridState grid[kMemoryViewCount];
    MemoryBookmark pending_bookmark;  // what Add Bookmark proposes
    bool bookmark_popup_request = false;
    bool fill_request = false;  // the Fill Selection popup is open
    char fill_text[3] = {};
};
MemoryWindowState& debug_memory_window();

// The active view while it is open, else null.
MemoryView* debug_memory_active_view();
// Lowest closed view opened after the active one (see the header of the
// window); -1 when all eight are open.
int debug_memory_new_view();
// Closes a tab; the active view moves to the lowest open one.
void debug_memory_close_view(int index);

// Fill Selection with one or two hex digits (leading zeros dropped): one
// undoable edit over the active view's selection, at most 1 MiB. False when
// nothing was queued.
bool debug_memory_fill_selection(const char* text);

// The workspace's Ctrl shortcuts: only exact Ctrl or Ctrl+Shift, never while
// a text field takes the keyboard; the first of Z, Y, C, V pressed acts.
enum class MemoryShortcut { kNone, kUndo, kRedo, kCopy, kPaste };
struct MemoryShortcutKeys {
    bool ctrl = false, shift = false, alt = false, super = false;
    bool typing = false;
    bool z = false, y = false, c = false, v = false;
};
// What the keys ask for, given the undo and redo stacks now.
MemoryShortcut debug_memory_shortcut(const MemoryShortcutKeys& keys);
void debug_memory_run_shortcut(MemoryShortcut shortcut);

// The Breakpoints menu's Clear All: whether any breakpoint watches data
// (not execution), and removing exactly those.
bool debug_memory_has_data_breakpoints();
void debug_memory_clear_data_breakpoints();

// ---- Grid ------------------------------------------------------------------------
uint64_t debug_memory_total_rows(const MemoryView& view);
// Whole rows below the header row that fit, at most 8 KiB on screen.
uint32_t debug_memory_visible_rows(float height, float row_height, int columns);

enum class MemoryGridKey { kLeft, kRight, kUp, kDown, kPageUp, kPageDown, kHome, kEnd, kEnter };
// Moves the selection's end (and its start without Shift) and scrolls it
// into view; Enter opens the editor on a writable byte. True when it acted.
bool debug_memory_grid_key(MemoryView& view, MemoryGridState& grid, MemoryGridKey key, bool shift, bool ctrl);
// Opens the byte editor at a writable byte of the snapshot.
bool debug_memory_start_edit(MemoryView& view, MemoryGridState& grid, uint32_t address);
// The editor's Enter: one undoable byte edit, then the editor moves to the
// next byte (or closes past the end). False, and nothing queued, when the
// text is not one or two hex digits.
bool debug_memory_commit_edit(MemoryView& view, MemoryGridState& grid, const char* text);

enum class MemoryCellInk { kValue, kZero, kUnmapped, kUnavailable };
struct MemoryCellLook {
    bool drawn = false;  // the byte lies in the snapshot
    char text[3] = {};
    MemoryCellInk ink = MemoryCellInk::kValue;
    const char* word = "";  // the tooltip's status word
    float changed = 0;      // 1 just changed, fading to 0
};
MemoryCellLook debug_memory_cell_look(const MemoryView& view, uint32_t address);
// The ASCII column's character: '.' for unreadable or unprintable bytes,
// ' ' past the space.
char debug_memory_ascii(const MemoryView& view, uint32_t address);

// ---- Requests, bookmarks, sources, address bar ----------------------------------------
// The Add Bookmark popup's proposal over at.offset..end.
void debug_memory_request_bookmark(const MemoryAddress& at, uint32_t end);
// The cell menu's requests of a tab, each taken once; false when a
// breakpoint was asked for and refused.
bool debug_memory_take_cell_requests(int index);
// A breakpoint over at.offset..end; a refusal (no linear, physical or I/O
// address) is shown as a warning. True when it was set.
bool debug_memory_add_breakpoint(const MemoryAddress& at, uint32_t end, uint8_t access);
// A bookmark chosen from the menu: its space, its first offset (with
// history) and its whole range selected; following stops.
void debug_memory_show_bookmark(MemoryView& view, const MemoryBookmark& bookmark);
// The sources list's choices: an address space at offset 0 (Logical through
// CS) or a source by id; following stops.
void debug_memory_choose_space(MemoryView& view, MemorySpace space);
void debug_memory_choose_source(MemoryView& view, int32_t id);
// The source's tooltip lines: "CPU" range (empty without one), "MAPPED" /
// "NOT MAPPED" for an overlay (empty otherwise), size and access.
struct MemorySourceTip {
    std::string cpu;
    std::string mapped;
    std::string size;
    std::string access;
};
MemorySourceTip debug_memory_source_tip(const MemorySourceInfo& info);
// GoTo with the address field's text; false leaves the view as it was.
bool debug_memory_goto_expression(MemoryView& view);
std::string debug_memory_selection_text(const MemoryView& view);
std::string debug_memory_view_range_text(const MemoryView& view);

// ---- Data inspector ------------------------------------------------------------------
struct MemoryInspectorRow {
    const char* label = "";  // empty for a value's further rows
    std::string value;       // "--" when missing
    bool missing = false;
};
// 8-, 16-, 32-bit values, FLOAT, BITS and ASCII at the selection start.
std::vector<MemoryInspectorRow> debug_memory_inspector_data(const MemoryView& view);
// LOGICAL to BUS; `error` gets the translation's failure (empty for ports).
std::vector<MemoryInspectorRow> debug_memory_inspector_translation(const MemoryView& view, std::string* error);
