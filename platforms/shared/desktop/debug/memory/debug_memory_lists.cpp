/*
 * Turns clicks and selections into changes of the processor's breakpoints and of the watch list,
 * and formats the row texts. Breakpoints are read from the processor's debug state but changed
 * through calls on the machine, which name an entry by its start, end, access and space. Without a
 * machine the queries find nothing and the changes return false. Selection helpers start from the
 * active view's address and replace its offset.
 */
#include "debug/memory/debug_memory_lists.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_service.h"
#include "machine/korvane_core.h"

namespace {

// Points at the processor's own list, not a copy; null without a machine or its debug state.
const std::vector<Breakpoint>* Breakpoints() {
    const CpuDebugState* cpu_debug = debug_machine() != nullptr ? debug_machine()->CpuDebugView() : nullptr;
    return cpu_debug != nullptr ? &cpu_debug->breakpoints : nullptr;
}

}  // namespace

// With both set (6), a click on read gives 4; a click on write then finds read clear and leaves 4.
// Any other bit also returns the access unchanged.
uint8_t debug_memory_breakpoint_toggle(uint8_t access, uint8_t bit) {
    const uint8_t other = bit == kBreakRead ? kBreakWrite : kBreakRead;
    if ((bit != kBreakRead && bit != kBreakWrite) || !(access & other)) return access;
    return uint8_t(access ^ bit);
}

// The access held in b is the old one and helps to name the entry; the new one goes last.
bool debug_memory_breakpoint_set_access(const Breakpoint& b, uint8_t access) {
    return debug_machine() != nullptr &&
           debug_machine()->SetBreakpointAccess(b.start, b.end, b.access, b.space, access);
}

bool debug_memory_breakpoint_set_enabled(const Breakpoint& b, bool enabled) {
    return debug_machine() != nullptr &&
           debug_machine()->SetBreakpointEnabled(b.start, b.end, b.access, b.space, enabled);
}

bool debug_memory_breakpoint_remove(const Breakpoint& b) {
    return debug_machine() != nullptr && debug_machine()->RemoveBreakpoint(b.start, b.end, b.access, b.space);
}

const char* debug_memory_breakpoint_space_name(uint8_t space) {
    return space == kSpaceIo ? "I/O" : space == kSpacePhysical ? "PHYSICAL" : "LINEAR";
}

std::string debug_memory_breakpoint_range_text(const Breakpoint& b) {
    const int digits = b.space == kSpaceIo ? 4 : 8;
    // The longest text is two 8-digit numbers, a dash and the terminator, 18 bytes.
    char text[24];
    if (b.is_range && b.end != b.start)
        std::snprintf(text, sizeof text, "%0*X-%0*X", digits, b.start, digits, b.end);
    else
        std::snprintf(text, sizeof text, "%0*X", digits, b.start);
    return text;
}

bool debug_has_memory_breakpoints() {
    const std::vector<Breakpoint>* list = Breakpoints();
    return list != nullptr &&
           std::any_of(list->begin(), list->end(), [](const Breakpoint& b) { return b.access != kBreakExecute; });
}

void gui_debug_clear_memory_breakpoints() {
    const std::vector<Breakpoint>* list = Breakpoints();
    if (list == nullptr) return;
    // A copy: every removal changes the processor's list.
    const std::vector<Breakpoint> copy = *list;
    for (const Breakpoint& b : copy)
        if (b.access != kBreakExecute) debug_memory_breakpoint_remove(b);
}

bool gui_debug_add_selection_breakpoint() {
    const MemoryView* v = gui_debug_memory_active_view();
    if (v == nullptr) return false;
    // Copying the address keeps the view's space, segment and selector.
    MemoryAddress at = v->address;
    at.offset = v->SelectionStart();
    return debug_add_memory_breakpoint(at, v->SelectionEnd(), kBreakRead | kBreakWrite);
}

const char* debug_watch_size_name(int size_index) {
    static const char* const kNames[] = {"8 BIT", "16 BIT", "32 BIT", "64 BIT"};
    // An index of -1 shows "8 BIT" and 7 shows "64 BIT".
    return kNames[std::clamp(size_index, 0, 3)];
}

const char* debug_watch_format_name(int format) {
    static const char* const kNames[] = {"HEX", "UNSIGNED", "SIGNED", "BINARY", "ASCII"};
    return kNames[std::clamp(format, 0, 4)];
}

void debug_watch_toggle_freeze(MemoryWatch& watch) {
    watch.freeze = !watch.freeze;
    // Taken on every switch, so freezing again holds the current value and not one from an earlier
    // freeze.
    watch.frozen = watch.value;
}

bool gui_debug_add_selection_watch() {
    const MemoryView* v = gui_debug_memory_active_view();
    if (v == nullptr) return false;
    MemoryAddress at = v->address;
    at.offset = v->SelectionStart();
    debug_add_watch(at);
    return true;
}

void debug_add_search_watch(const MemoryAddress& at, uint32_t length, bool big_endian) {
    debug_add_watch(at);
    // Relies on debug_add_watch having put the new watch at the end of the list.
    MemoryWatch& w = debug_memory_watches().back();
    w.size_index = debug_watch_size_index_for_length(length);
    w.big_endian = big_endian;
}
