#pragma once
// The Trace Logger window without its drawing: the window's state, the page
// of rows it shows, a row's text, the search, the Filters menu's items with
// the kind bits each one sets, and the capacity tooltip's size. Main thread
// only.

#include <cstdint>

#include "front/config.h"
#include "trace/trace_format.h"

struct TraceWindowState {
    bool follow = true;              // keep the newest line in view while tracing
    bool left_bottom_latch = false;  // following resumes only after the view left the bottom once
    bool scroll_to_end = false;      // scroll to the last line next frame
    int64_t scroll_target = -1;      // row (from the oldest) to bring into view next frame
    int64_t selected = -1;
    int32_t page = 0;
    uint64_t time_base = 0;
    char search[128] = {};
    bool not_found = false;
    // A search running over several frames: the next row it looks at, the
    // way it goes, and the rows it has looked at out of those it will.
    bool searching = false;
    bool search_forward = true;
    int64_t search_next = 0;
    int64_t search_done = 0;
    int64_t search_total = 0;
    bool folder_request = false;  // open the folder dialog at the end of the frame
    bool reload_filters = true;   // the Capture menu reloads its texts from the settings
    char filters[3][128] = {};    // the Capture menu's edit buffers: code, ports, interrupts
    char folder[4096] = {};       // the Disk Output folder field
    uint64_t rows_built = 0;      // rows formatted for the window, for the closed-window check
};
TraceWindowState& gui_debug_trace_window();

// Rows at most in the scroll range, and the step of the page slider.
constexpr uint32_t kTraceRowsShown = 400000;
constexpr uint32_t kTracePageRows = 200000;

// The rows the table shows out of `held` entries. Above 400,000 entries the
// table shows 400,000 rows from page x 200,000 (lowered so they end at the
// newest), the page taken from a pending scroll target, else the last page
// when `to_last`, else `page`.
struct TracePage {
    bool paged = false;
    int32_t page = 0;
    int32_t last_page = 0;
    uint32_t first = 0;
    uint32_t count = 0;
};
TracePage gui_debug_trace_logger_page(uint32_t held, int32_t page, int64_t scroll_target, bool to_last);

// The text of the entry `index` from the oldest with the current options:
// the time column, the machine clocks when on, and the record's line.
void gui_debug_trace_logger_format_row(uint32_t index, char* out /* kTraceLineSize */);
// Looks for the search text from the selected row on, one way, without
// wrapping; a hit selects the row and scrolls to it, else "not found". The
// look runs in steps of at most kTraceSearchRowsPerStep rows, a step ending
// early once it has taken kTraceSearchStepMs, so that a frame never stalls
// on a full ring: the call makes the first step and true means it found the
// row; while `searching` stays on, each frame makes the next step
// (gui_debug_trace_logger_search_step) until a hit or the ring's end.
constexpr int64_t kTraceSearchRowsPerStep = 8192;
constexpr double kTraceSearchStepMs = 10.0;
bool gui_debug_trace_logger_search(bool forward);
// One more step of a running search; true when it found the row.
bool gui_debug_trace_logger_search_step();
// How far a running search has come, 0 to 1.
float gui_debug_trace_logger_search_progress();

// Start and Stop tell the window: a start follows the newest entry again.
void gui_debug_trace_window_started();
void gui_debug_trace_window_stopped();

// A Filters menu item: a group of kind bits of its category's mask; bits 0
// is the CPU's "Instructions", which switches `TraceCpu`.
struct TraceKindItem {
    const char* label;
    uint32_t bits;
};
struct TraceFilterMenu {
    const char* label;
    bool ConfigDebug::*enable;
    int category;  // whose kind mask the items set
    const TraceKindItem* items;
    int item_count;
};
int gui_debug_trace_filter_menu_count();
const TraceFilterMenu& gui_debug_trace_filter_menu(int index);
// An item is ticked while any of its bits is set; a click sets them all when
// none is set and clears them all otherwise.
bool gui_debug_trace_kind_ticked(int32_t mask, uint32_t bits);
int32_t gui_debug_trace_kind_toggle(int32_t mask, uint32_t bits);

// Memory the capacity of that index takes, in MiB of its 96-byte records.
double gui_debug_trace_logger_capacity_mib(int index);
