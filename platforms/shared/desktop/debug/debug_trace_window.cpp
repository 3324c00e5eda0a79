/*
 * Turns the ring of trace records into what a trace window shows: a window of rows, one text line
 * per record, a text search, and the menus that pick which kinds are recorded. One shared window
 * state carries the selection, the scroll requests and the search between calls. Starting a search
 * validates it, records where it begins and runs the first step. While the state still says
 * searching, the step function must be called again to go on. The filter menus are constant tables
 * whose bit groups are tested and flipped in a mask the caller holds.
 */
#include "debug/debug_trace_window.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "debug/debug_trace_logger.h"

// Built on the first call and shared by every caller, so a change made through the reference is
// seen by the search, the row formatter and the start and stop hooks alike.
TraceWindowState& gui_debug_trace_window() {
    static TraceWindowState s;
    return s;
}

// Chooses the slice of rows to show. A scroll target of 0 or more wins over to_last, which wins
// over the page asked for. When everything fits, the result is one unpaged slice holding all rows.
TracePage gui_debug_trace_logger_page(uint32_t held, int32_t page, int64_t scroll_target, bool to_last) {
    TracePage p;
    if (held <= kTraceRowsShown) {
        p.count = held;
        return p;
    }
    p.paged = true;
    // Pages advance by kTracePageRows but show kTraceRowsShown rows, so neighbours can overlap.
    // With steps of 100 and windows of 200, 450 rows give 449 / 100 - 1 = 3 as the last page. The
    // last window reaches the newest row for every count only while kTraceRowsShown is at least
    // twice kTracePageRows.
    p.last_page = int32_t((held - 1) / kTracePageRows) - 1;
    if (scroll_target >= 0)
        p.page = int32_t(std::min<int64_t>(scroll_target / kTracePageRows, p.last_page));
    else
        p.page = to_last ? p.last_page : page;
    // A page remembered from a fuller ring may now lie past the end, so it is pulled back into
    // range.
    p.page = std::clamp(p.page, 0, p.last_page);
    // Moves the last window back so that it is still full: in the same example page 3 starts at
    // min(300, 250) = 250 and ends at row 449. The subtraction cannot wrap, because smaller counts
    // returned early.
    p.first = std::min(uint32_t(p.page) * kTracePageRows, held - kTraceRowsShown);
    p.count = kTraceRowsShown;
    return p;
}

// Builds the line for one held record, with index 0 the oldest. The buffer must have room for
// kTraceLineSize bytes; it is left an empty string when there is no ring or the index is out of
// range.
void gui_debug_trace_logger_format_row(uint32_t index, char* out) {
    out[0] = '\0';
    const TraceLogger& t = gui_debug_trace_logger();
    if (t.ring == nullptr || index >= t.count) return;
    const TraceRecord& rec = t.GetEntry(index);
    TraceLineOptions o = gui_debug_trace_logger_current_options();
    // Row 0 has no earlier record in the ring to compare its time with.
    o.has_previous = index > 0;
    o.previous_time = index > 0 ? t.GetEntry(index - 1).time : 0;
    char text[kTraceLineSize];
    gui_debug_trace_logger_format_record(rec, o, text);
    char column[64];
    // Event numbers count from the start of the trace, not from the ring: with 1000 records in
    // total and 400 held, row 0 is event 600.
    const uint64_t event = t.records_total - t.count + index;
    gui_debug_trace_logger_time_column(rec, config_debug.TraceCounter, event, config_debug.TraceTime,
                                       t.GetEntry(0).time, column);
    const size_t used = std::strlen(column);
    std::memcpy(out, column, used + 1);
    // The time column is kept whole and the record text is cut to what remains, less one byte for
    // the terminator.
    const size_t length = std::min(std::strlen(text), kTraceLineSize - 1 - used);
    std::memcpy(out + used, text, length);
    out[used + length] = '\0';
    ++gui_debug_trace_window().rows_built;
}

// Starts a search from the row next to the selection, without wrapping round. True means a hit in
// this first step; false can also mean still running, so check searching and not_found.
bool gui_debug_trace_logger_search(bool forward) {
    TraceWindowState& w = gui_debug_trace_window();
    w.not_found = false;
    w.searching = false;
    const TraceLogger& t = gui_debug_trace_logger();
    if (w.search[0] == '\0' || t.ring == nullptr || t.count == 0) return false;
    const int64_t held = t.count;
    int64_t at = w.selected;
    // Without a valid selection, a forward search begins at the first row and a backward one at
    // the last.
    if (at < 0 || at >= held) at = forward ? -1 : held;
    w.searching = true;
    w.search_forward = forward;
    w.search_next = forward ? at + 1 : at - 1;
    w.search_done = 0;
    // Rows left in the chosen direction, for the progress value. With 100 rows and row 40
    // selected, forward starts at 41 with 59 to go, backward at 39 with 40 to go.
    w.search_total = forward ? held - (at + 1) : at;
    return gui_debug_trace_logger_search_step();
}

// Does a bounded share of the search and returns true only on a hit. The match is case-sensitive
// and runs on the whole formatted line, so the time column can match too.
bool gui_debug_trace_logger_search_step() {
    TraceWindowState& w = gui_debug_trace_window();
    if (!w.searching) return false;
    const TraceLogger& t = gui_debug_trace_logger();
    // The count is read anew on each step, since the ring may have changed or been cleared since
    // the last one.
    const int64_t held = t.ring != nullptr ? int64_t(t.count) : 0;
    const int64_t step = w.search_forward ? 1 : -1;
    char line[kTraceLineSize];
    int64_t i = w.search_next;
    const auto begin = std::chrono::steady_clock::now();
    for (int64_t n = 0; n < kTraceSearchRowsPerStep && i >= 0 && i < held; ++n, i += step) {
        // The clock is read every 256 rows: a slow host gets fewer rows a
        // frame, never a longer frame.
        if (n > 0 && (n & 255) == 0 &&
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count() >=
                kTraceSearchStepMs)
            break;
        gui_debug_trace_logger_format_row(uint32_t(i), line);
        ++w.search_done;
        if (std::strstr(line, w.search) != nullptr) {
            w.searching = false;
            w.selected = i;
            w.scroll_target = i;
            return true;
        }
    }
    // Reached when the budget ran out or the rows did. The stored row has not been examined yet,
    // so the next step resumes there without a gap; an index outside the ring ends the search as
    // not found.
    w.search_next = i;
    if (i < 0 || i >= held) {
        w.searching = false;
        w.not_found = true;
    }
    return false;
}

// Fraction of the rows examined, from 0 to 1. An empty range counts as complete, which also avoids
// dividing by zero.
float gui_debug_trace_logger_search_progress() {
    const TraceWindowState& w = gui_debug_trace_window();
    if (w.search_total <= 0) return 1.0f;
    return float(std::min(w.search_done, w.search_total)) / float(w.search_total);
}

// A new trace turns following back on, even if the user had scrolled away during the last one.
void gui_debug_trace_window_started() {
    TraceWindowState& w = gui_debug_trace_window();
    w.follow = true;
    w.scroll_to_end = true;
    w.left_bottom_latch = false;
}

void gui_debug_trace_window_stopped() {
    TraceWindowState& w = gui_debug_trace_window();
    // A following view lands once more on the last line.
    w.scroll_to_end = w.follow;
}

namespace {

using C = ConfigDebug;

// Each item pairs a label with the mask bits it controls, and one item may cover several kinds:
// 0x1A is 0x2, 0x8 and 0x10. Within a table no bit belongs to two items, so flipping one leaves
// the others alone. Instructions has no bits, so the tick test is false for it and the toggle
// changes nothing.
constexpr TraceKindItem kCpu[] = {{"Instructions", 0},
                                  {"IRQs", 0x1},
                                  {"Exceptions", 0x1A},
                                  {"Software INTs", 0x4},
                                  {"Mode, Paging, Tasks, Tables", 0x3C0},
                                  {"IRET", 0x20},
                                  {"CPUID, RDTSC, MSRs", 0x400}};
constexpr TraceKindItem kIo[] = {{"Reads", 0x1}, {"Writes", 0x2}, {"Poll Summaries", 0x4}, {"Denied Accesses", 0x8}};
constexpr TraceKindItem kPic[] = {{"IRQ Requests", 0x1},   {"Mask Writes", 0x2},    {"EOI / Commands", 0x4},
                                  {"Initialization", 0x8}, {"Spurious IRQs", 0x10}, {"Lines Going Low", 0x20}};
constexpr TraceKindItem kTimer[] = {
    {"Timeouts", 0x1}, {"Counter Writes", 0x6}, {"Speaker Control", 0x8}, {"Counter Reads", 0x10}};
constexpr TraceKindItem kDma[] = {
    {"Register Writes", 0x1}, {"Requests", 0x2}, {"Transfer Ends", 0x4}, {"Unsupported Modes", 0x8}};
// Items stand in menu order, not bit order.
constexpr TraceKindItem kVideo[] = {
    {"Mode Changes", 0x100},           {"CRTC Registers", 0x1},    {"Sequencer, Graphics, Attribute", 0x2},
    {"Data Path Registers", 0x2000},   {"DAC Control", 0x1000},    {"Palette Loads", 0x800},
    {"Palette Colors", 0x4},           {"Vertical Retrace", 0x18}, {"Frame Start and Panning", 0x200},
    {"Status Reads per Frame", 0x400}, {"BitBLT", 0xC0},           {"BitBLT Registers", 0x4000}};
constexpr TraceKindItem kFm[] = {{"Key On / Off", 0x1},    {"Frequency", 0x2},        {"Operators", 0x4},
                                 {"Channel Control", 0x8}, {"Global / Rhythm", 0x10}, {"Timers and Status", 0x60}};
constexpr TraceKindItem kPcm[] = {{"Commands and Reads", 0x61},
                                  {"Transfers", 0x82},
                                  {"IRQs", 0xC},
                                  {"Resets and Configuration", 0x110},
                                  {"Direct DAC Samples", 0x200}};
constexpr TraceKindItem kMixer[] = {{"Volumes", 0x1}, {"Control", 0x2}, {"Reads", 0x4}};
constexpr TraceKindItem kMidi[] = {{"Messages Out", 0x8},
                                   {"MPU-401 Commands and Status", 0x22},
                                   {"Bytes Written and Read", 0x11},
                                   {"Bytes to the Host", 0x4}};
constexpr TraceKindItem kCdrom[] = {{"Packets and Commands", 0x3}, {"Status", 0x4},  {"Data Transfers", 0x8},
                                    {"Tray and Disc", 0x10},       {"CD-DA", 0xFE0}, {"Resets", 0x2000},
                                    {"Polling Packets", 0x1000}};
constexpr TraceKindItem kFdc[] = {
    {"Commands", 0x1}, {"Results", 0x312}, {"Drives, Rate and Media", 0xAC}, {"Sectors", 0x40}};
constexpr TraceKindItem kIde[] = {{"Commands", 0x9}, {"Results", 0x2}, {"Resets", 0x14}};
constexpr TraceKindItem kKeyboard[] = {
    {"Key Events", 0x11}, {"Data Reads", 0x2}, {"Commands", 0xC}, {"Output Buffer Bytes", 0x20}, {"Empty Reads", 0x40}};
constexpr TraceKindItem kInput[] = {
    {"Host Changes", 0x1}, {"Mouse Commands", 0x12}, {"Mouse Packets", 0x4}, {"Joystick Fires", 0x8}};
constexpr TraceKindItem kSerial[] = {{"Data", 0x6},
                                     {"Configuration, Modem Lines and IRQs", 0x38},
                                     {"Register Writes", 0x1},
                                     {"Receive Buffer Reads", 0x40}};
constexpr TraceKindItem kParallel[] = {{"Data", 0x1}, {"Control", 0x2}, {"Strobes", 0x4}};
constexpr TraceKindItem kSystem[] = {
    {"CPU Reset", 0x1},          {"A20 and Memory Map", 0x2},          {"Board Ports", 0x40},
    {"POST Codes", 0x20},        {"RTC Writes and IRQs", 0x18},        {"RTC Reads", 0x4},
    {"PCI Configuration", 0x80}, {"Console and Program Events", 0x300}};
constexpr TraceKindItem kGus[] = {
    {"Registers", 0x1}, {"Voice IRQs", 0x2}, {"DRAM DMA", 0x4}, {"IRQ and DMA Latches", 0x8}};
constexpr TraceKindItem kVoodoo[] = {
    {"Commands", 0x1}, {"Culled Triangles", 0x2}, {"FIFO Overflows", 0x4}, {"LFB Reads", 0x8}};
constexpr TraceKindItem kNet[] = {
    {"Frames", 0xE}, {"IRQs, DMA and Resets", 0x70}, {"Register Writes", 0x1}, {"Register Reads", 0x80}};

// The item count comes from sizeof, so items must be a real array and not a pointer. The values
// must follow the field order of TraceFilterMenu.
#define KORVANE_MENU(label, enable, category, items) \
    { label, &C::enable, category, items, int(sizeof(items) / sizeof(items[0])) }
// The number is the category whose kind mask the items' bits belong to. Entries run from 1 to 21
// in order, so a menu's index is its category minus one.
const TraceFilterMenu kMenus[] = {
    KORVANE_MENU("CPU", TraceCpuEnabled, 1, kCpu),
    KORVANE_MENU("I/O Ports", TraceIo, 2, kIo),
    KORVANE_MENU("Interrupt Controller", TracePic, 3, kPic),
    KORVANE_MENU("Timers", TraceTimer, 4, kTimer),
    KORVANE_MENU("DMA", TraceDma, 5, kDma),
    KORVANE_MENU("Video", TraceVideo, 6, kVideo),
    KORVANE_MENU("OPL (FM)", TraceFm, 7, kFm),
    KORVANE_MENU("DSP (PCM)", TracePcm, 8, kPcm),
    KORVANE_MENU("Sound Mixer", TraceMixer, 9, kMixer),
    KORVANE_MENU("MIDI", TraceMidi, 10, kMidi),
    KORVANE_MENU("CD-ROM", TraceCdrom, 11, kCdrom),
    KORVANE_MENU("Floppy Controller", TraceFdc, 12, kFdc),
    KORVANE_MENU("IDE Controller", TraceIde, 13, kIde),
    KORVANE_MENU("Keyboard", TraceKeyboard, 14, kKeyboard),
    KORVANE_MENU("Mouse and Joystick", TraceInput, 15, kInput),
    KORVANE_MENU("Serial Ports", TraceSerial, 16, kSerial),
    KORVANE_MENU("Parallel Port", TraceParallel, 17, kParallel),
    KORVANE_MENU("System", TraceSystem, 18, kSystem),
    KORVANE_MENU("UltraSound", TraceGUS, 19, kGus),
    KORVANE_MENU("Voodoo", TraceVoodoo, 20, kVoodoo),
    KORVANE_MENU("Network Card", TraceNet, 21, kNet),
};
#undef KORVANE_MENU

}  // namespace

int gui_debug_trace_filter_menu_count() { return int(sizeof(kMenus) / sizeof(kMenus[0])); }
// An index out of range yields the first or last menu instead of reading outside the table.
const TraceFilterMenu& gui_debug_trace_filter_menu(int index) {
    return kMenus[std::clamp(index, 0, gui_debug_trace_filter_menu_count() - 1)];
}

// A group counts as ticked when even one of its bits is set.
bool gui_debug_trace_kind_ticked(int32_t mask, uint32_t bits) { return (uint32_t(mask) & bits) != 0; }

// Flips the group as a whole. With bits 0x18, a mask of 0x08 counts as ticked and becomes 0; the
// next toggle sets both bits, giving 0x18.
int32_t gui_debug_trace_kind_toggle(int32_t mask, uint32_t bits) {
    return gui_debug_trace_kind_ticked(mask, bits) ? int32_t(uint32_t(mask) & ~bits) : int32_t(uint32_t(mask) | bits);
}

// Multiplies as doubles, so a large capacity cannot overflow 32 bits; 1048576 is the bytes in one
// MiB.
double gui_debug_trace_logger_capacity_mib(int index) {
    return double(gui_debug_trace_logger_capacity_records(index)) * double(sizeof(TraceRecord)) / 1048576.0;
}
