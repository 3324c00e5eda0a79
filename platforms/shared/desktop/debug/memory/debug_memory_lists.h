#pragma once

// The rules behind the memory workspace's Watches and Memory Breakpoints
// windows and the search window's result menu, without drawing: what a
// click changes, and the texts the rows show. Main thread only.

#include <cstdint>
#include <string>

#include "debug/memory/debug_memory.h"

struct Breakpoint;

// ---- Memory breakpoints -------------------------------------------------------
// The access after a click on read (2) or write (4): the bit flips only while
// the other one is set, so a data breakpoint never loses both.
uint8_t debug_memory_breakpoint_toggle(uint8_t access, uint8_t bit);
// The processor's breakpoint changed in place through the machine.
bool debug_memory_breakpoint_set_access(const Breakpoint& b, uint8_t access);
bool debug_memory_breakpoint_set_enabled(const Breakpoint& b, bool enabled);
bool debug_memory_breakpoint_remove(const Breakpoint& b);
// "LINEAR", "PHYSICAL" or "I/O".
const char* debug_memory_breakpoint_space_name(uint8_t space);
// The start, or start-end for a range: 4 hex digits for ports, 8 otherwise.
std::string debug_memory_breakpoint_range_text(const Breakpoint& b);
// Whether the processor holds any breakpoint that is not an execute one.
bool debug_has_memory_breakpoints();
// Every breakpoint that is not an execute breakpoint removed.
void gui_debug_clear_memory_breakpoints();
// A read-and-write breakpoint over the active view's selection; false when
// no view is open or its memory has no linear, physical or I/O address.
bool gui_debug_add_selection_breakpoint();

// ---- Watches --------------------------------------------------------------------
// "8 BIT" .. "64 BIT" and "HEX" .. "ASCII", out-of-range indices clamped.
const char* debug_watch_size_name(int size_index);
const char* debug_watch_format_name(int format);
// Freeze switched either way; the watch holds the value it shows.
void debug_watch_toggle_freeze(MemoryWatch& watch);
// A watch at the lower end of the active view's selection; false when no
// view is open.
bool gui_debug_add_selection_watch();
// A watch for a search result: its size fits the length, its byte order is
// the search's.
void debug_add_search_watch(const MemoryAddress& at, uint32_t length, bool big_endian);
