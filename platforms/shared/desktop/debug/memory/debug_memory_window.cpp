/*
 * Backs the memory debugger's tabbed views: opening and closing them, editing and filling bytes,
 * moving through the grid, and building the inspector's rows. Drawing and navigation work on a
 * view's snapshot and status arrays, read through one bounds check, while the data inspector reads
 * memory afresh. Edits go into a shared queue and mark or move the view rather than altering the
 * snapshot. Popups, focus and cell requests travel as flags in one window state that a later step
 * picks up. Throughout, debug_address_space_size is used as the last valid offset, not as a count,
 * so comparisons against it are inclusive.
 */
#include "debug/memory/debug_memory_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bus/memory_bus.h"
#include "cpu/address_translation.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_register_text.h"
#include "debug/debug_service.h"
#include "front/notify.h"
#include "machine/korvane_core.h"

namespace {

// Largest fill accepted in one go, in bytes (1 MiB); it bounds the temporary buffer built for the
// edit queue.
constexpr size_t kFillMax = 0x100000;
constexpr const char* kNoBreakpointAddress = "This memory has no linear, physical or I/O address";

// Turns an address into an index valid for both the bytes and the statuses. Both sizes are tested
// because callers go on to read either array. An address below the base is refused first, since
// the subtraction would otherwise wrap to a huge index. On false, *index is left untouched.
bool InSnapshot(const MemoryView& v, uint32_t address, uint32_t* index) {
    if (address < v.snapshot_base) return false;
    const uint64_t i = uint64_t(address) - v.snapshot_base;
    if (i >= v.snapshot.size() || i >= v.status.size()) return false;
    *index = uint32_t(i);
    return true;
}

std::string Hex32(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Keeps a placeholder row in the list, so the inspector has the same rows in the same order
// whether or not a value could be read.
void Missing(std::vector<MemoryInspectorRow>& rows, const char* label) {
    MemoryInspectorRow r;
    r.label = label;
    r.value = "--";
    r.missing = true;
    rows.push_back(r);
}

void Row(std::vector<MemoryInspectorRow>& rows, const char* label, const std::string& value) {
    MemoryInspectorRow r;
    r.label = label;
    r.value = value;
    rows.push_back(r);
}

// The value when its condition holds, else "--".
void Shown(std::vector<MemoryInspectorRow>& rows, const char* label, bool shown, const std::string& value) {
    if (shown)
        Row(rows, label, value);
    else
        Missing(rows, label);
}

// Copies the whole view address, so space, segment and region are kept, and replaces only the
// offset with the start of the selection.
MemoryAddress SelectionAddress(const MemoryView& view) {
    MemoryAddress at = view.address;
    at.offset = view.SelectionStart();
    return at;
}

}  // namespace

// The one state shared by all views, created on first use. Its per-view arrays are indexed by the
// same slot number as gui_debug_memory_views.
MemoryWindowState& debug_memory_window() {
    static MemoryWindowState state;
    return state;
}

// The current index alone proves nothing: it may still name a closed slot after the last view is
// closed, so callers must handle null.
MemoryView* debug_memory_active_view() {
    const int i = gui_debug_memory_current_view;
    if (i < 0 || i >= kMemoryViewCount || !gui_debug_memory_views[i].open) return nullptr;
    return &gui_debug_memory_views[i];
}

// Takes the lowest closed slot and returns its index, or -1 when every slot is open. The new view
// starts as a copy of the active view's options, address and position.
int debug_memory_new_view() {
    int index = -1;
    for (int i = 0; i < kMemoryViewCount && index < 0; ++i)
        if (!gui_debug_memory_views[i].open) index = i;
    if (index < 0) return -1;
    // Must be looked up before the slot is marked open. If the current index still named this
    // closed slot, a later lookup would return the new view as its own source.
    const MemoryView* active = debug_memory_active_view();
    MemoryView& v = gui_debug_memory_views[index];
    v.open = true;
    v.Reset();
    if (active != nullptr) {
        v.SetOptions(active->options);
        v.SetAddress(active->address);
        v.visible_rows = active->visible_rows;
        const uint32_t offset = active->address.offset;
        // The offset is carried over only if it lies inside the space. The row follows from the
        // column count just copied with the options: offset 0x123 with 16 columns gives row 0x12.
        if (offset <= debug_address_space_size(v.address)) {
            v.address.offset = offset;
            v.ScrollToRow(offset / uint32_t(v.Columns()));
            v.anchor = v.end = offset;
            v.edit_offset = -1;
            v.needs_refresh = true;
        }
    }
    MemoryWindowState& w = debug_memory_window();
    // Clears whatever the slot's previous view left behind, such as a half-typed edit or an
    // unhandled cell request.
    w.grid[index] = MemoryGridState();
    w.width_reset[index] = true;
    w.tab_select = index;
    gui_debug_memory_current_view = index;
    return index;
}

// After closing, the lowest open slot becomes current. If none is left the index stays as it was,
// and debug_memory_active_view returns null because that slot is closed.
void debug_memory_close_view(int index) {
    if (index < 0 || index >= kMemoryViewCount) return;
    gui_debug_memory_views[index].open = false;
    for (int i = 0; i < kMemoryViewCount; ++i) {
        if (gui_debug_memory_views[i].open) {
            gui_debug_memory_current_view = i;
            return;
        }
    }
}

bool debug_memory_fill_selection(const char* text) {
    uint8_t byte = 0;
    if (text == nullptr || !gui_debug_parse_hex8(text, std::strlen(text), &byte)) return false;
    MemoryView* v = debug_memory_active_view();
    if (v == nullptr) return false;
    // Both selection ends are inclusive, hence the + 1. The sum is 64-bit because selecting 0 to
    // FFFFFFFF covers 0x100000000 bytes, which would become 0 in 32 bits and slip under the limit.
    const uint64_t length = uint64_t(v->SelectionEnd()) - v->SelectionStart() + 1;
    if (length > kFillMax) return false;
    const std::vector<uint8_t> bytes(size_t(length), byte);
    if (!debug_queue_memory_edit(SelectionAddress(*v), bytes.data(), bytes.size(), true)) return false;
    // The fill is only queued at this point, so the view is asked to read memory again instead of
    // having its snapshot patched.
    v->needs_refresh = true;
    return true;
}

// Maps a key state to an action without performing it. Nothing fires while text is being typed, so
// Ctrl+Z or Ctrl+V there stays with the text field.
MemoryShortcut debug_memory_shortcut(const MemoryShortcutKeys& k) {
    if (k.typing || !k.ctrl || k.alt || k.super) return MemoryShortcut::kNone;
    const MemoryEditQueue& q = debug_memory_edits();
    // Shift is settled here completely: Ctrl+Shift+Z is redo, and other shifted combinations yield
    // nothing instead of falling through to copy or paste.
    if (k.shift) return k.z && !q.redo.empty() ? MemoryShortcut::kRedo : MemoryShortcut::kNone;
    // Only the first key pressed acts, even when its stack is empty.
    if (k.z) return q.undo.empty() ? MemoryShortcut::kNone : MemoryShortcut::kUndo;
    if (k.y) return q.redo.empty() ? MemoryShortcut::kNone : MemoryShortcut::kRedo;
    if (k.c) return MemoryShortcut::kCopy;
    if (k.v) return MemoryShortcut::kPaste;
    return MemoryShortcut::kNone;
}

void debug_memory_run_shortcut(MemoryShortcut shortcut) {
    MemoryEditQueue& q = debug_memory_edits();
    switch (shortcut) {
        // Undo and redo only raise a request flag on the edit queue, whereas copy and paste are
        // called directly.
        case MemoryShortcut::kUndo: q.undo_requested = true; break;
        case MemoryShortcut::kRedo: q.redo_requested = true; break;
        case MemoryShortcut::kCopy: gui_debug_memory_copy(); break;
        case MemoryShortcut::kPaste: gui_debug_memory_paste(); break;
        case MemoryShortcut::kNone: break;
    }
}

bool debug_memory_has_data_breakpoints() {
    if (debug_machine() == nullptr || debug_machine()->CpuView() == nullptr) return false;
    for (const Breakpoint& b : debug_machine()->CpuDebugView()->breakpoints)
        if (b.access != kBreakExecute) return true;
    return false;
}

void debug_memory_clear_data_breakpoints() {
    if (debug_machine() == nullptr || debug_machine()->CpuView() == nullptr) return;
    // Loops over a copy, because RemoveBreakpoint changes the machine's own list and removing
    // entries from a list being iterated could invalidate the loop.
    const std::vector<Breakpoint> all = debug_machine()->CpuDebugView()->breakpoints;
    for (const Breakpoint& b : all)
        if (b.access != kBreakExecute) debug_machine()->RemoveBreakpoint(b.start, b.end, b.access, b.space);
}

// ---- Grid ------------------------------------------------------------------------

uint64_t debug_memory_total_rows(const MemoryView& view) {
    // Rounds up over last + 1 bytes. With a last offset of 0x20 and 16 columns, (32 + 16) / 16
    // gives 3 rows, the third holding a single byte. 64-bit arithmetic keeps a full 32-bit space
    // from overflowing.
    const uint64_t c = uint64_t(view.Columns());
    return (uint64_t(debug_address_space_size(view.address)) + c) / c;
}

// One row height is taken off before dividing, so a height of 400 with rows of 20 gives 19. The
// result is at least 1 and at most 8192 cells' worth: 512 rows at 16 columns, 256 at 32.
uint32_t debug_memory_visible_rows(float height, float row_height, int columns) {
    if (row_height <= 0) return 1;
    const int64_t rows = int64_t((height - row_height) / row_height);
    const int64_t most = 8192 / std::clamp(columns, 8, 32);
    return uint32_t(std::clamp<int64_t>(rows, 1, most));
}

// Opens the editor only on a writable byte present in the snapshot; otherwise it returns false and
// leaves view and grid unchanged. The text is prefilled with two digits, so 0x0A appears as 0A.
bool debug_memory_start_edit(MemoryView& view, MemoryGridState& grid, uint32_t address) {
    uint32_t i = 0;
    if (!InSnapshot(view, address, &i) || view.status[i] != kMemoryWritable) return false;
    view.edit_offset = address;
    std::snprintf(grid.edit_text, sizeof grid.edit_text, "%02X", view.snapshot[i]);
    grid.focus_edit = true;
    return true;
}

// Moves the selection's end, which acts as the cursor. Enter is the exception: it leaves the
// selection alone and returns whether an edit could start.
bool debug_memory_grid_key(MemoryView& view, MemoryGridState& grid, MemoryGridKey key, bool shift, bool ctrl) {
    const int64_t c = view.Columns();
    const int64_t last = debug_address_space_size(view.address);
    // Signed 64-bit positions let a step run past either end, such as -1 from offset 0, and be
    // clamped afterwards rather than wrapping to the far side of the space.
    const int64_t p = view.end;
    // A page is one row less than the visible count, so a row stays in sight: 20 rows of 16
    // columns move 19 * 16 = 304 bytes. The minimum is one row.
    const int64_t page = c * std::max<int64_t>(1, int64_t(view.visible_rows) - 1);
    int64_t to = p;
    switch (key) {
        case MemoryGridKey::kLeft: to = p - 1; break;
        case MemoryGridKey::kRight: to = p + 1; break;
        case MemoryGridKey::kUp: to = p - c; break;
        case MemoryGridKey::kDown: to = p + c; break;
        case MemoryGridKey::kPageUp: to = p - page; break;
        case MemoryGridKey::kPageDown: to = p + page; break;
        // Without Ctrl, Home and End stay within the row. From 0x25 with 16 columns they go to
        // 0x20 and 0x2F.
        case MemoryGridKey::kHome: to = ctrl ? 0 : p - p % c; break;
        case MemoryGridKey::kEnd: to = ctrl ? last : p - p % c + c - 1; break;
        case MemoryGridKey::kEnter: return debug_memory_start_edit(view, grid, uint32_t(p));
    }
    to = std::clamp<int64_t>(to, 0, last);
    view.end = uint32_t(to);
    // With Shift the anchor stays put and the range grows or shrinks; without it the anchor
    // follows and the selection collapses to one byte.
    if (!shift) view.anchor = uint32_t(to);
    view.EnsureVisible(uint32_t(to));
    return true;
}

// A negative edit_offset means no edit is open. Text that does not parse as a hex byte returns
// false with the edit still open, so the user can correct it.
bool debug_memory_commit_edit(MemoryView& view, MemoryGridState& grid, const char* text) {
    uint8_t value = 0;
    if (view.edit_offset < 0) return false;
    if (text == nullptr || !gui_debug_parse_hex8(text, std::strlen(text), &value)) return false;
    const uint32_t a = uint32_t(view.edit_offset);
    MemoryAddress at = view.address;
    at.offset = a;
    debug_queue_memory_edit(at, &value, 1, true);
    // Tests for FFFFFFFF first because a + 1 would wrap to 0 there and pass the second comparison.
    // At the last byte the edit closes instead of moving on.
    if (a == 0xFFFFFFFFu || a + 1 > debug_address_space_size(view.address)) {
        view.edit_offset = -1;
        return true;
    }
    // The editor walks on to the next byte with its current value.
    const uint32_t next = a + 1;
    view.edit_offset = next;
    view.anchor = view.end = next;
    uint32_t i = 0;
    std::snprintf(grid.edit_text, sizeof grid.edit_text, "%02X", InSnapshot(view, next, &i) ? view.snapshot[i] : 0);
    grid.focus_edit = true;
    view.EnsureVisible(next);
    return true;
}

// Decides how a cell appears without drawing it. An address outside the snapshot returns the
// default look, with drawn not set here.
MemoryCellLook debug_memory_cell_look(const MemoryView& view, uint32_t address) {
    MemoryCellLook look;
    uint32_t i = 0;
    if (!InSnapshot(view, address, &i)) return look;
    look.drawn = true;
    const uint8_t status = view.status[i], byte = view.snapshot[i];
    switch (status) {
        case kMemoryWritable:
        case kMemoryReadOnly:
            std::snprintf(look.text, sizeof look.text, view.options.uppercase_hex ? "%02X" : "%02x", byte);
            look.ink = byte == 0 && view.options.gray_out_zeros ? MemoryCellInk::kZero : MemoryCellInk::kValue;
            look.word = status == kMemoryWritable ? "Writable" : "Read-only";
            break;
        case kMemoryUnmapped:
            std::snprintf(look.text, sizeof look.text, "--");
            look.ink = MemoryCellInk::kUnmapped;
            look.word = "Unmapped";
            break;
        default:
            std::snprintf(look.text, sizeof look.text, "??");
            look.ink = MemoryCellInk::kUnavailable;
            look.word = status == kMemoryUnavailable ? "Passive read unavailable" : "Unknown";
            break;
    }
    // Change highlighting needs an earlier snapshot, an age for this byte and a readable status.
    // The age is capped at kMemoryChangeAge and divided by it, so the strength lies above 0 and up
    // to 1.
    if (view.has_previous && i < view.ages.size() && view.ages[i] > 0 && status <= kMemoryReadOnly)
        look.changed = float(std::min<uint8_t>(view.ages[i], kMemoryChangeAge)) / float(kMemoryChangeAge);
    return look;
}

// Offsets past the end of the space give a blank, which keeps the last, partly filled row aligned.
// Unreadable and non-printing bytes both give a dot: 0x41 is A, 0x0A is a dot.
char debug_memory_ascii(const MemoryView& view, uint32_t address) {
    if (address > debug_address_space_size(view.address)) return ' ';
    uint32_t i = 0;
    if (!InSnapshot(view, address, &i) || view.status[i] > kMemoryReadOnly) return '.';
    const uint8_t b = view.snapshot[i];
    return b >= 0x20 && b <= 0x7E ? char(b) : '.';
}

// ---- Requests, bookmarks, sources, address bar ----------------------------------------

void debug_memory_request_bookmark(const MemoryAddress& at, uint32_t end) {
    MemoryWindowState& w = debug_memory_window();
    // Starts from an empty bookmark so nothing from an earlier request remains. It is only pending
    // here; the popup flag asks for the next step. Offset 0x1F00 suggests the name
    // Bookmark_00001F00.
    w.pending_bookmark = MemoryBookmark();
    w.pending_bookmark.address = at;
    w.pending_bookmark.end = end;
    std::snprintf(w.pending_bookmark.name, sizeof w.pending_bookmark.name, "Bookmark_%08X", at.offset);
    w.bookmark_popup_request = true;
}

// Carries out what the grid flagged for this view. Each flag is cleared before its action, so a
// request runs once. False means only that a requested breakpoint could not be added; no request,
// or an index out of range, counts as success.
bool debug_memory_take_cell_requests(int index) {
    if (index < 0 || index >= kMemoryViewCount) return true;
    MemoryView& v = gui_debug_memory_views[index];
    MemoryGridState& g = debug_memory_window().grid[index];
    MemoryAddress at = v.address;
    at.offset = g.request_start;
    if (g.request_bookmark) {
        g.request_bookmark = false;
        debug_memory_request_bookmark(at, g.request_end);
    }
    if (g.request_watch) {
        g.request_watch = false;
        debug_add_watch(at);
    }
    if (!g.request_breakpoint) return true;
    g.request_breakpoint = false;
    return debug_memory_add_breakpoint(at, g.request_end, g.request_access);
}

bool debug_memory_add_breakpoint(const MemoryAddress& at, uint32_t end, uint8_t access) {
    if (debug_add_memory_breakpoint(at, end, access)) return true;
    gui_notify(kNotifyWarning, nullptr, kNoBreakpointAddress, "", nullptr, kExpiryDefault);
    return false;
}

void debug_memory_show_bookmark(MemoryView& view, const MemoryBookmark& bookmark) {
    // Following is switched off first, or the view's next expression check could move it away from
    // the bookmark. The address is set before GoTo so the offset applies to the bookmark's own
    // space.
    view.follow = view.follow_valid = false;
    view.SetAddress(bookmark.address);
    view.GoTo(bookmark.address.offset, true);
    view.Select(bookmark.address.offset, bookmark.end);
}

void debug_memory_choose_space(MemoryView& view, MemorySpace space) {
    MemoryAddress at;
    at.space = space;
    // Logical memory starts on segment index 1, one of the indices below 6 that the translation
    // inspector resolves through the CPU directly. Other spaces use kSegmentBySelector, having no
    // segment to name.
    at.segment = space == MemorySpace::kLogical ? 1 : kSegmentBySelector;
    view.follow = view.follow_valid = false;
    view.SetAddress(at);
    view.GoTo(0, false);
}

void debug_memory_choose_source(MemoryView& view, int32_t id) {
    MemoryAddress at;
    at.space = MemorySpace::kRegion;
    at.region_id = id;
    view.follow = view.follow_valid = false;
    view.SetAddress(at);
    view.GoTo(0, false);
}

MemorySourceTip debug_memory_source_tip(const MemorySourceInfo& info) {
    MemorySourceTip tip;
    const bool mapped = (info.flags & MemoryRegion::kMapped) != 0;
    const bool overlay = (info.flags & MemoryRegion::kOverlay) != 0;
    // An overlay shows its address range even while it is not mapped in; a source that is neither
    // mapped nor an overlay gets no CPU range. The end is inclusive: base A0000 with size 10000
    // reads 000A0000-000AFFFF.
    if (mapped || overlay) {
        char text[24];
        std::snprintf(text, sizeof text, "%08X-%08X", info.base, info.base + info.size - 1);
        tip.cpu = text;
    }
    if (overlay) tip.mapped = mapped ? "MAPPED" : "NOT MAPPED";
    tip.size = debug_memory_source_size_text(info.size);
    tip.access = (info.flags & MemoryRegion::kWritable) ? "READ/WRITE" : "READ-ONLY";
    return tip;
}

// Evaluates before touching the address, so a failed expression leaves the view where it was.
bool debug_memory_goto_expression(MemoryView& view) {
    MemoryAddress to;
    const bool ok = view.EvaluateExpression(&to);
    // A following view takes the expression again at its next check.
    view.follow_valid = false;
    if (!ok) return false;
    view.SetAddress(to);
    view.GoTo(to.offset, true);
    return true;
}

std::string debug_memory_selection_text(const MemoryView& view) {
    const uint32_t a = view.SelectionStart(), b = view.SelectionEnd();
    return a == b ? Hex32(a) : Hex32(a) + "-" + Hex32(b);
}

std::string debug_memory_view_range_text(const MemoryView& view) {
    const uint64_t last = debug_address_space_size(view.address);
    // The sum is 64-bit so that a view near the top of memory is cut off at the last offset. From
    // FFFFFF00, 20 rows of 16 would end at 10000003F and are shown ending at FFFFFFFF.
    const uint64_t end =
        std::min<uint64_t>(uint64_t(view.top) + uint64_t(view.visible_rows) * view.Columns() - 1, last);
    return Hex32(view.top) + "-" + Hex32(uint32_t(end));
}

// ---- Data inspector ------------------------------------------------------------------

std::vector<MemoryInspectorRow> debug_memory_inspector_data(const MemoryView& view) {
    // Decodes up to eight bytes from the selection start, whatever the selection's length. Each
    // width gives hex, unsigned and signed rows, and the 32-bit one adds a float.
    std::vector<MemoryInspectorRow> rows;
    const MemoryAddress at = SelectionAddress(view);
    const bool big = view.options.preview_endian != 0;
    uint8_t bytes[8] = {}, statuses[8] = {};
    debug_read_memory(at, at.offset, bytes, statuses, 8);
    static const char* const kLabels[] = {"8-BIT", "16-BIT", "32-BIT"};
    for (int w = 0; w < 3; ++w) {
        const int n = 1 << w;
        uint64_t v = 0;
        bool missing = false;
        for (int k = 0; k < n; ++k) {
            // Picks the byte that supplies bits 8k and up. For bytes 12 34, little-endian builds
            // 3412 and big-endian takes them in reverse to build 1234.
            const int source = big ? n - 1 - k : k;
            if (statuses[source] > kMemoryReadOnly) missing = true;
            v |= uint64_t(bytes[source]) << (8 * k);
        }
        // One unreadable byte voids the whole width, yet narrower widths may still show. The
        // placeholders match the rows of the readable case one for one.
        if (missing) {
            Missing(rows, kLabels[w]);
            Missing(rows, "");
            Missing(rows, "");
            if (n == 4) Missing(rows, "FLOAT");
            continue;
        }
        char text[40];
        std::snprintf(text, sizeof text, "$%0*llX", 2 * n, static_cast<unsigned long long>(v));
        Row(rows, kLabels[w], text);
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
        Row(rows, "", text);
        // Moves the value's top bit into bit 63 and shifts back, so the sign fills the upper bits.
        // For one byte FF the shift is 56 and the result is -1.
        const int shift = 64 - 8 * n;
        const int64_t s = static_cast<int64_t>(v << shift) >> shift;
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(s));
        Row(rows, "", text);
        if (n == 4) {
            float f = 0;
            const uint32_t bits = uint32_t(v);
            // Copies the bit pattern rather than converting the number: 3F800000 becomes 1. Nine
            // significant digits are enough to tell any two 32-bit floats apart.
            std::memcpy(&f, &bits, sizeof f);
            std::snprintf(text, sizeof text, "%.9g", double(f));
            Row(rows, "FLOAT", text);
        }
    }
    if (statuses[0] <= kMemoryReadOnly) {
        char bits[40];
        debug_bits_text(bytes[0], 1, bits);
        Row(rows, "BITS", bits);
    } else {
        Missing(rows, "BITS");
    }
    std::string ascii;
    // Stops at the first unreadable byte, so the text may be shorter than eight characters. The
    // row is marked missing only when the very first byte cannot be read.
    for (int i = 0; i < 8 && statuses[i] <= kMemoryReadOnly; ++i)
        ascii += bytes[i] >= 0x20 && bytes[i] <= 0x7E ? char(bytes[i]) : '.';
    if (ascii.empty())
        Missing(rows, "ASCII");
    else
        Row(rows, "ASCII", ascii);
    return rows;
}

// Follows the selected address as far as its space allows. Each case fills in the stages it can
// and sets their valid flags, which later decide between a value and a placeholder.
std::vector<MemoryInspectorRow> debug_memory_inspector_translation(const MemoryView& view, std::string* error) {
    const MemoryAddress at = SelectionAddress(view);
    AddressTranslation t;
    bool ok = false;
    const MemoryBus* bus = debug_machine() != nullptr ? debug_machine()->MemoryView() : nullptr;
    switch (at.space) {
        case MemorySpace::kLogical:
            if (debug_machine() == nullptr) break;
            // Indices below 6 are resolved by the CPU in one call. Otherwise the selector must be
            // found in a segment register; its base, limit and offset check are filled in here,
            // and base + offset is then resolved as a linear address.
            if (at.segment < 6) {
                ok = debug_machine()->ResolveCpuAddress(at.segment, at.offset, &t);
            } else if (const CpuSegment* s = debug_logical_segment(at)) {
                t.selector = s->selector;
                t.offset = at.offset;
                t.segment_base = s->base;
                t.segment_limit = s->limit;
                t.offset_valid = s->ContainsOffset(at.offset);
                if (t.offset_valid)
                    ok = debug_machine()->ResolveLinearAddress(s->base + at.offset, &t);
                else
                    std::snprintf(t.message, sizeof t.message, "Offset outside segment limits");
            } else {
                std::snprintf(t.message, sizeof t.message, "Selector %04X is in no segment register", at.selector);
            }
            break;
        case MemorySpace::kLinear:
            if (debug_machine() != nullptr) ok = debug_machine()->ResolveLinearAddress(at.offset, &t);
            break;
        case MemorySpace::kPhysical:
            t.physical = at.offset;
            t.physical_valid = ok = true;
            // Without a bus the physical address still counts as resolved and only the BUS row
            // stays empty. The mask drops address lines: with a mask of 00FFFFFF, physical
            // 01000010 becomes bus 00000010.
            if (bus != nullptr) {
                t.bus_address = at.offset & bus->address_mask;
                t.bus_valid = true;
            }
            break;
        // A bus address is not traced back to a physical one, as masking may send several physical
        // addresses to the same place.
        case MemorySpace::kBus:
            t.bus_address = at.offset;
            t.bus_valid = ok = true;
            break;
        case MemorySpace::kRegion: {
            MemorySourceInfo info;
            // The offset is checked before the mapping, so base + offset is formed only for a byte
            // that belongs to the source and is currently mapped.
            if (!debug_find_memory_source(at.region_id, &info) || at.offset >= info.size) {
                std::snprintf(t.message, sizeof t.message, "Offset outside the source");
            } else if (!(info.flags & MemoryRegion::kMapped)) {
                std::snprintf(t.message, sizeof t.message, "%s is not mapped at a CPU address", info.name);
            } else {
                t.physical = info.base + at.offset;
                t.physical_valid = ok = true;
                if (bus != nullptr) {
                    t.bus_address = t.physical & bus->address_mask;
                    t.bus_valid = true;
                }
            }
            break;
        }
        case MemorySpace::kIo: break;
    }
    // Written on every call when given, so a success clears an older message. I/O has no
    // translation to attempt and is not reported as a failure.
    if (error != nullptr) *error = !ok && at.space != MemorySpace::kIo ? t.message : "";
    std::vector<MemoryInspectorRow> rows;
    char logical[24];
    std::snprintf(logical, sizeof logical, "%04X:%08X", t.selector, t.offset);
    // There is no valid flag for paging; a nonzero directory or table entry address is taken as
    // the sign that page tables were used.
    const bool paged = t.pde_address != 0 || t.pte_address != 0;
    Shown(rows, "LOGICAL", t.offset_valid, logical);
    Shown(rows, "SEG BASE", t.offset_valid, Hex32(t.segment_base));
    Shown(rows, "SEG LIMIT", t.offset_valid, Hex32(t.segment_limit));
    Shown(rows, "LINEAR", t.linear_valid, Hex32(t.linear));
    Shown(rows, "PDE/PTE", paged, Hex32(t.pde_address) + " " + Hex32(t.pte_address));
    Shown(rows, "PAGE FLAGS", paged, Hex32(t.page_flags));
    Shown(rows, "PHYSICAL", t.physical_valid, Hex32(t.physical));
    Shown(rows, "BUS", t.bus_valid, Hex32(t.bus_address));
    return rows;
}
