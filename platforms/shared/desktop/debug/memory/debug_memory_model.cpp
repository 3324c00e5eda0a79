// The memory workspace's views as a model: snapshots with change ages,
// scrolling and the snapshot window, history, selection, copy and paste
// through a replaceable clipboard, and the workspace's lifecycle and
// per-frame update.

#include <SDL3/SDL_clipboard.h>
#include <SDL3/SDL_stdinc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "front/config.h"
#include "debug/memory/debug_memory.h"
#include "debug/debug_service.h"
#include "machine/korvane_core.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "media/media.h"
#include "bus/memory_bus.h"
#include "base/string_util.h"

// The view slots are shared state: the lifecycle functions, the per-frame update, the show
// functions and copy and paste all work on this array and the index below it. A slot is refreshed
// by the update only while its open flag is set.
MemoryView gui_debug_memory_views[kMemoryViewCount];
// This can hold any int, so code that needs the current view goes through ActiveView, which checks
// the range and the open flag.
int gui_debug_memory_current_view = 0;

namespace {

// The workspace opens with its first view, before the debugger ever ran.
[[maybe_unused]] const bool kFirstViewOpen = (gui_debug_memory_views[0].open = true);

// Returns false both when SDL hands back no text and when the text is empty, so a caller that gets
// true has at least one character.
bool SystemClipboardGet(std::string* text) {
    char* t = SDL_GetClipboardText();
    if (t == nullptr) return false;
    *text = t;
    // SDL allocates the returned string for the caller, so it is copied into the std::string and
    // then freed here; skipping this would leak on each paste.
    SDL_free(t);
    return !text->empty();
}

void SystemClipboardSet(const std::string& text) { SDL_SetClipboardText(text.c_str()); }

// A function-local static is built on first use, so the clipboard pair is ready even if another
// file's static initialiser asks for it.
MemoryClipboard& Clipboard() {
    static MemoryClipboard c{SystemClipboardGet, SystemClipboardSet};
    return c;
}

// What the workspace remembers between frames: whether the views were set up, which machine and
// media it was last bound to, and the windows it has asked to be opened.
struct Lifecycle {
    bool views_made = false;
    bool media_bound = false;
    uint32_t media_identity = 0;
    const KorvaneCore* machine = nullptr;
    MemoryWorkspaceRequests requests;
};

Lifecycle& Life() {
    static Lifecycle l;
    return l;
}

// The loaded media's generation, or 0 when there is no machine, no media or nothing loaded.
// Comparing two of these values is how a media change is noticed.
uint32_t WorkspaceMediaIdentity() {
    const Media* media = debug_machine() != nullptr ? debug_machine()->MediaView() : nullptr;
    return media != nullptr && media->loaded ? media->generation : 0;
}

// Gives nullptr for an index outside the array and for a closed view, so callers need one null
// test.
MemoryView* ActiveView() {
    if (gui_debug_memory_current_view < 0 || gui_debug_memory_current_view >= kMemoryViewCount) return nullptr;
    MemoryView& v = gui_debug_memory_views[gui_debug_memory_current_view];
    return v.open ? &v : nullptr;
}

}  // namespace

// Each function is replaced on its own: a null get or set falls back to the SDL one, so passing an
// empty MemoryClipboard restores the system clipboard.
void debug_memory_set_clipboard(const MemoryClipboard& clipboard) {
    Clipboard().get = clipboard.get != nullptr ? clipboard.get : SystemClipboardGet;
    Clipboard().set = clipboard.set != nullptr ? clipboard.set : SystemClipboardSet;
}

MemoryWorkspaceRequests& gui_debug_memory_requests() { return Life().requests; }

// ---- One view -----------------------------------------------------------------

void MemoryView::Reset() {
    const bool was_open = open;
    // The four buffers are moved aside and moved back so that their storage survives the
    // assignment of a fresh MemoryView. Only the allocation is kept; the assign calls below zero
    // the contents.
    std::vector<uint8_t> keep[4] = {std::move(snapshot), std::move(previous), std::move(ages), std::move(status)};
    *this = MemoryView();
    open = was_open;
    snapshot = std::move(keep[0]);
    previous = std::move(keep[1]);
    ages = std::move(keep[2]);
    status = std::move(keep[3]);
    for (std::vector<uint8_t>* b : {&snapshot, &previous, &ages, &status}) b->assign(kMemorySnapshotSize, 0);
    // The address is a default one by now, so the title has to be made again from it.
    std::snprintf(title, sizeof title, "%s", debug_memory_view_title(address).c_str());
}

void MemoryView::SizeBuffers() {
    // The four buffers are sized together, so checking one is enough. After a resize the zeros are
    // no real reading, hence has_previous is cleared.
    if (snapshot.size() == kMemorySnapshotSize) return;
    for (std::vector<uint8_t>* b : {&snapshot, &previous, &ages, &status}) b->assign(kMemorySnapshotSize, 0);
    has_previous = false;
}

// Reads the window at snapshot_base and ages the bytes. A readable byte that differs from the last
// reading gets kMemoryChangeAge, and one that stays the same counts down by one per refresh until
// 0. Without an earlier reading all ages become 0, so a newly shown space does not light up as
// changed.
void MemoryView::Refresh() {
    SizeBuffers();
    const bool compare = has_previous;
    if (compare)
        previous = snapshot;
    else
        std::fill(previous.begin(), previous.end(), uint8_t(0));
    // Kept so the update can compare it with the current key and skip reading when nothing
    // changed. The offset plays no part in the key.
    view_key = debug_address_space_key(address);
    debug_read_memory(address, snapshot_base, snapshot.data(), status.data(), kMemorySnapshotSize, &read_keys);
    // What the last window move exposed has no earlier reading to compare.
    const uint32_t fresh_end = std::min<uint32_t>(fresh_start + fresh_length, kMemorySnapshotSize);
    // Setting previous equal to snapshot makes the loop below see no change in these bytes, so
    // scrolling does not mark them.
    for (uint32_t i = fresh_start; i < fresh_end; ++i) {
        previous[i] = snapshot[i];
        ages[i] = 0;
    }
    // The exposed range counts for one refresh; left set, it would hide real changes there the
    // next time.
    fresh_length = 0;
    for (uint32_t i = 0; i < kMemorySnapshotSize; ++i) {
        if (!compare)
            ages[i] = 0;
        else if (status[i] <= kMemoryReadOnly && previous[i] != snapshot[i])
            ages[i] = kMemoryChangeAge;
        else if (ages[i] > 0)
            --ages[i];
    }
    has_previous = true;
    needs_refresh = false;
}

// Puts a row at the top of the view, held back so that the last page stays full where the space is
// long enough.
void MemoryView::ScrollToRow(uint64_t row) {
    const uint64_t c = uint64_t(Columns());
    // This is the last valid offset, not the byte count, so (last + c) / c is the number of rows.
    // With last 0xFFFF and 16 columns that is 4096 rows; with 20 visible rows the highest top row
    // is 4076.
    const uint64_t last = debug_address_space_size(address);
    // Signed, because a space with fewer rows than the view shows gives a negative number, which
    // the next line turns into 0.
    const int64_t highest = int64_t((last + c) / c) - int64_t(visible_rows);
    const uint64_t limit = highest > 0 ? uint64_t(highest) : 0;
    top = uint32_t(c * std::min(row, limit));
}

// Scrolls by the least amount that shows the offset. With 20 visible rows from row 10, row 35
// makes row 16 the top one, so row 35 becomes the bottom line.
void MemoryView::EnsureVisible(uint32_t offset) {
    const uint32_t c = uint32_t(Columns());
    const uint64_t row = offset / c, first = top / c;
    if (row < first)
        ScrollToRow(row);
    else if (row >= first + visible_rows)
        ScrollToRow(row - visible_rows + 1);
}

// Makes sure the offsets first to last lie inside the snapshot window, moving and rereading it
// only when they do not. The range is expected to be no longer than the window.
void MemoryView::EnsureSnapshot(uint32_t first, uint32_t last) {
    SizeBuffers();
    if (first >= snapshot_base && uint64_t(last) < uint64_t(snapshot_base) + kMemorySnapshotSize) return;
    const uint32_t space_last = debug_address_space_size(address);
    uint32_t base = 0;
    // A space that fits the window whole keeps base 0.
    if (space_last > kMemorySnapshotSize - 1) {
        // Half of the room the window leaves around the range on each side.
        const uint32_t margin = (first - last + (kMemorySnapshotSize - 1)) / 2;
        // The base is rounded down to 256 bytes. If the window were 0x1000 bytes, the range 0x5000
        // to 0x50FF would leave a margin of 0x780, and 0x4880 would become base 0x4800. A margin
        // that reaches below the space's start gives 0, as the subtraction would wrap.
        base = margin < first ? (first - margin) & ~0xFFu : 0;
        // Near the end of the space the window is pulled back so that its last byte is the space's
        // last byte; this base need not be a multiple of 256.
        base = std::min(base, space_last - (kMemorySnapshotSize - 1));
    }
    if (base == snapshot_base) return;
    const uint32_t move = base > snapshot_base ? base - snapshot_base : snapshot_base - base;
    // The two windows still share at least one byte here. previous and status need no move, since
    // Refresh fills both again.
    if (has_previous && move <= kMemorySnapshotSize - 1) {
        // Bytes still inside keep their place and age.
        const uint32_t kept = kMemorySnapshotSize - move;
        if (base > snapshot_base) {
            // The kept parts can overlap, which memmove allows and memcpy does not.
            std::memmove(snapshot.data(), snapshot.data() + move, kept);
            std::memmove(ages.data(), ages.data() + move, kept);
            fresh_start = kept;
        } else {
            std::memmove(snapshot.data() + move, snapshot.data(), kept);
            std::memmove(ages.data() + move, ages.data(), kept);
            fresh_start = 0;
        }
        fresh_length = move;
    } else {
        // With no shared bytes the old snapshot describes other offsets, so comparing against it
        // would mark false changes.
        has_previous = false;
    }
    snapshot_base = base;
    Refresh();
}

// Adds a place after the current one, as a browser does: entries ahead of history_pos are dropped
// first. With 5 entries and position 2, the count falls to 3 and the new entry goes to index 3.
// Pushing the current entry again does nothing.
void MemoryView::PushHistory(uint32_t offset) {
    if (history_pos >= 0 && history[history_pos] == offset) return;
    if (uint32_t(history_pos + 1) < history_count) history_count = uint32_t(history_pos + 1);
    if (history_count == kMemoryHistorySize) {
        // When the list is full the oldest entry goes, so the newest kMemoryHistorySize places
        // remain.
        std::memmove(history, history + 1, sizeof(uint32_t) * (kMemoryHistorySize - 1));
        --history_count;
    }
    history[history_count++] = offset;
    history_pos = int32_t(history_count) - 1;
}

// Moves the view and its selection to an offset in the current space; an offset past the end is
// ignored without a trace.
void MemoryView::GoTo(uint32_t offset, bool remember) {
    if (offset > debug_address_space_size(address)) return;
    if (remember) {
        // The place being left is stored before the selection changes below, so that Back can
        // return to it.
        PushHistory(SelectionStart());
        PushHistory(offset);
    }
    address.offset = offset;
    ScrollToRow(offset / uint32_t(Columns()));
    anchor = end = offset;
    edit_offset = -1;
    needs_refresh = true;
}

bool MemoryView::Back() {
    if (history_pos <= 0) return false;
    // Following is switched off, or the next evaluation in the update could pull the view away
    // from the place just restored.
    follow = follow_valid = false;
    --history_pos;
    // Passes false because pushing here would cut off the entries that Forward needs.
    GoTo(history[history_pos], false);
    return true;
}

bool MemoryView::Forward() {
    if (history_pos + 1 >= int32_t(history_count)) return false;
    follow = follow_valid = false;
    ++history_pos;
    GoTo(history[history_pos], false);
    return true;
}

// Switches the view to another space, or just stores the address when the space is the same. In
// that second case selection, scroll position and history stay, so callers that want to move there
// call GoTo as well.
void MemoryView::SetAddress(const MemoryAddress& space) {
    const bool same = debug_memory_same_space(address, space);
    address = space;
    if (address.offset > debug_address_space_size(address)) address.offset = 0;
    if (same) return;
    anchor = end = address.offset;
    snapshot_base = 0;
    fresh_length = 0;
    has_previous = false;
    // History entries are bare offsets without a space, so they mean nothing after the switch.
    history_count = 0;
    history_pos = -1;
    std::snprintf(title, sizeof title, "%s", debug_memory_view_title(address).c_str());
    ScrollToRow(address.offset / uint32_t(Columns()));
    needs_refresh = true;
}

// Selects both ends inclusively and scrolls to show from. If either end lies outside the space,
// nothing changes.
void MemoryView::Select(uint32_t from, uint32_t to) {
    const uint32_t last = debug_address_space_size(address);
    if (from > last || to > last) return;
    anchor = from;
    end = to;
    const uint32_t c = uint32_t(Columns());
    const uint64_t row = from / c, first = top / c;
    if (row < first)
        ScrollToRow(row);
    else if (row >= first + visible_rows)
        ScrollToRow(row - visible_rows + 1);
    needs_refresh = true;
}

void MemoryView::SetOptions(const MemoryViewOptions& o) {
    options = o;
    // Columns must never be 0, as the row arithmetic divides by them.
    options.columns = std::clamp(options.columns, 8, 32);
    options.refresh_interval = std::clamp(options.refresh_interval, 1, 120);
    options.preview_endian = options.preview_endian > 0 ? 1 : 0;
}

bool MemoryView::CopyToClipboard(uint32_t from, uint32_t to, bool decimal) {
    // The difference may be at most 0xFFFFF, which limits a copy to 1,048,576 bytes.
    if (to < from || to - from > 0xFFFFF) return false;
    const size_t n = size_t(to - from) + 1;
    std::vector<uint8_t> bytes(n), statuses(n);
    debug_read_memory(address, from, bytes.data(), statuses.data(), n);
    std::string text;
    text.reserve(n * 3);
    const char* hex = options.uppercase_hex ? "%02X" : "%02x";
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) text += ' ';
        char item[8];
        if (statuses[i] > kMemoryReadOnly)
            std::snprintf(item, sizeof item, "??");
        else
            std::snprintf(item, sizeof item, decimal ? "%u" : hex, unsigned(bytes[i]));
        text += item;
    }
    Clipboard().set(text);
    return true;
}

// Queues the clipboard's bytes as an edit from the start of the range. Nothing is written yet: the
// queue runs in the workspace update.
bool MemoryView::PasteFromClipboard(uint32_t from, uint32_t to) {
    std::string text;
    if (!Clipboard().get(&text) || text.empty()) return false;
    std::vector<uint8_t> bytes;
    // Hex pairs when the text is made of them; otherwise its characters.
    if (!ParseHexBytes(text.data(), text.size(), bytes, " \t\n\v\f\r,-") || bytes.empty())
        bytes.assign(text.begin(), text.end());
    if (to < from) return false;
    const uint64_t n = uint64_t(to) - from + 1;
    // Bytes past the range are dropped, so six bytes pasted over a selection of four change four.
    // A shorter paste is not repeated to fill the range.
    if (bytes.size() > n) bytes.resize(size_t(n));
    MemoryAddress at = address;
    at.offset = from;
    if (!debug_queue_memory_edit(at, bytes.data(), bytes.size(), true)) return false;
    needs_refresh = true;
    return true;
}

// ---- The workspace --------------------------------------------------------------

void gui_debug_memory_bind_media() {
    Life().media_bound = true;
    Life().media_identity = WorkspaceMediaIdentity();
    Life().machine = debug_machine();
}

void gui_debug_memory_reset_views() {
    debug_reset_memory_edits();
    for (MemoryView& v : gui_debug_memory_views) {
        // Reset preserves open, so it must be cleared first for the view to end up closed.
        v.open = false;
        v.Reset();
    }
    gui_debug_memory_views[0].open = true;
    gui_debug_memory_current_view = 0;
    Life().views_made = true;
    gui_debug_memory_reset();
}

// Restarts the workspace for the current machine and media. Bookmarks and watches survive when the
// media is the one already bound, so a plain machine reset does not lose them.
void gui_debug_memory_reset() {
    Lifecycle& life = Life();
    const uint32_t identity = WorkspaceMediaIdentity();
    if (!life.media_bound || identity != life.media_identity) {
        debug_memory_bookmarks().clear();
        debug_memory_watches().clear();
    }
    // Must come after the comparison above, as it overwrites the stored identity.
    gui_debug_memory_bind_media();
    debug_reset_memory_edits();
    for (MemoryView& v : gui_debug_memory_views)
        if (v.open) v.needs_refresh = true;
    debug_memory_search_reset();
    MemorySourceInfo first;
    if (debug_machine() != nullptr && debug_memory_source(0, &first)) {
        MemoryAddress at;
        at.space = MemorySpace::kRegion;
        at.region_id = first.id;
        gui_debug_memory_views[0].SetAddress(at);
    }
}

void debug_memory_clear_workspace() {
    // This may keep bookmarks and watches when the media is unchanged, so they are cleared
    // explicitly afterwards.
    gui_debug_memory_reset_views();
    debug_memory_bookmarks().clear();
    debug_memory_watches().clear();
    Life().requests = MemoryWorkspaceRequests();
}

MemoryView* gui_debug_memory_active_view() { return ActiveView(); }

void gui_debug_memory_show(const MemoryAddress& at) {
    config_debug.Memory = true;
    MemoryView* v = ActiveView();
    if (v == nullptr) return;
    v->follow = v->follow_valid = false;
    // SetAddress handles a change of space; GoTo then scrolls, selects and records the jump, which
    // SetAddress leaves out when the space is the same.
    v->SetAddress(at);
    v->GoTo(at.offset, true);
}

void gui_debug_memory_open_at(MemorySpace space, uint32_t address) {
    MemoryAddress at;
    at.space = space;
    at.offset = address;
    gui_debug_memory_show(at);
}

void gui_debug_memory_open_logical(uint8_t segment, uint32_t offset) {
    MemoryAddress at;
    at.space = MemorySpace::kLogical;
    at.segment = segment;
    at.offset = offset;
    gui_debug_memory_show(at);
}

bool gui_debug_memory_copy() {
    MemoryView* v = ActiveView();
    return v != nullptr && v->CopyToClipboard(v->SelectionStart(), v->SelectionEnd(), false);
}

bool gui_debug_memory_paste() {
    MemoryView* v = ActiveView();
    return v != nullptr && v->PasteFromClipboard(v->SelectionStart(), v->SelectionEnd());
}

void debug_add_watch(const MemoryAddress& at) {
    debug_add_memory_watch(at);
    Life().requests.watches_window = true;
}

void debug_memory_show_watch(const MemoryWatch& watch) { gui_debug_memory_show(watch.address); }

// Runs once per frame. The order matters: the workspace is first matched to the machine, then
// watches and queued edits run, and last the open views are reread, so an edit shows in the same
// frame.
void gui_debug_memory_update() {
    Lifecycle& life = Life();
    if (!life.views_made) gui_debug_memory_reset_views();
    // Another machine or another media: the workspace starts over for it.
    if (life.machine != debug_machine() || life.media_identity != WorkspaceMediaIdentity()) gui_debug_memory_reset();
    debug_memory_update_watches();
    MemoryEditQueue& q = debug_memory_edits();
    debug_run_memory_edits();
    // The flag is consumed here, so one batch of edits causes one forced refresh of the open
    // views.
    if (q.memory_changed) {
        q.memory_changed = false;
        for (MemoryView& v : gui_debug_memory_views)
            if (v.open) v.needs_refresh = true;
    }
    // Watches and edits above run even while the memory window is hidden; view reading does not.
    if (!config_debug.Memory) return;
    for (MemoryView& v : gui_debug_memory_views) {
        if (!v.open) continue;
        ++v.frame_counter;
        const uint32_t interval = uint32_t(std::clamp(v.options.refresh_interval, 1, 120));
        MemoryAddress followed;
        // The expression is evaluated on every interval-th frame. The first result after
        // follow_valid was cleared moves the view in any case.
        if (v.follow && v.frame_counter % interval == 0 && v.EvaluateExpression(&followed) &&
            (!v.follow_valid || !debug_memory_same_space(followed, v.follow_address) ||
             followed.offset != v.follow_address.offset)) {
            // A following view moves only when the expression's value moved.
            v.follow_valid = true;
            v.follow_address = followed;
            v.SetAddress(followed);
            // Automatic moves are kept out of the history.
            v.GoTo(followed.offset, false);
        }
        if (v.options.auto_refresh && v.frame_counter % interval == 0) {
            MemoryAddress at = v.address;
            at.offset = v.snapshot_base;
            const uint64_t key = debug_address_space_key(at);
            // Key 0 means that changes cannot be tracked, so such a space is read at each
            // interval. Otherwise an unchanged key saves the read.
            if (key == 0 || key != v.view_key) v.needs_refresh = true;
        }
        if (v.needs_refresh) v.Refresh();
    }
}

// Turns an address of any space into a range the breakpoint list understands. It returns false
// when nothing answers at the start address, when the range overruns its space or when the machine
// refuses it.
bool debug_add_memory_breakpoint(const MemoryAddress& at, uint32_t end, uint8_t access) {
    if (debug_machine() == nullptr || debug_machine()->MemoryView() == nullptr) return false;
    const MemoryBus* bus = debug_machine()->MemoryView();
    // The distance to the inclusive end: ports 0x3F8 to 0x3FF give 7, and an end before the start
    // gives 0, a single address.
    const uint32_t length = end >= at.offset ? end - at.offset : 0;
    // A physical address that some region answers.
    auto holds = [bus](uint32_t physical) { return bus->FindRegion(physical & bus->address_mask) != nullptr; };
    uint32_t start = at.offset, physical = 0;
    uint8_t space = 0;  // the breakpoint list's spaces: 0 linear, 1 physical, 2 ports
    switch (at.space) {
        case MemorySpace::kIo: space = 2; break;
        case MemorySpace::kLogical: {
            const CpuSegment* s = debug_logical_segment(at);
            if (s == nullptr || !s->ContainsOffset(at.offset)) return false;
            // A logical address is watched by its linear address, so space stays 0. The
            // translation here just proves that something answers there.
            start = s->base + at.offset;
            if (!debug_machine()->PeekTranslate(start, &physical) || !holds(physical)) return false;
            break;
        }
        case MemorySpace::kLinear:
            if (!debug_machine()->PeekTranslate(start, &physical) || !holds(physical)) return false;
            break;
        case MemorySpace::kPhysical:
            if (!holds(start)) return false;
            space = 1;
            break;
        case MemorySpace::kRegion: {
            MemorySourceInfo source;
            // Sources without kMapped, such as a disk image, have no physical address and are
            // refused.
            if (!debug_find_memory_source(at.region_id, &source) || at.offset >= source.size ||
                !(source.flags & MemoryRegion::kMapped))
                return false;
            start = source.base + at.offset;
            space = 1;
            break;
        }
        case MemorySpace::kBus: return false;  // a bus address has no physical address to watch
    }
    // Added in 64 bits, since a 32-bit sum would wrap and slip under the limit.
    if (uint64_t(start) + length > (space == 2 ? 0xFFFFull : 0xFFFFFFFFull)) return false;
    if (!debug_machine()->AddBreakpoint(start, start + length, access, space)) return false;
    Life().requests.breakpoints_window = true;
    return true;
}
