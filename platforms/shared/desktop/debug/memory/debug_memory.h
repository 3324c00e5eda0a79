#pragma once

// The debugger's memory workspace without its windows: the spaces it
// names, side-effect-free reads and silent writes, the views' selections,
// the bookmarks, the watches (frozen ones written back each frame), one value
// search and the byte finder. The MCP memory tools and the windows share
// this state. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The numbers are those the debug settings file stores.
enum class MemorySpace : uint8_t { kLogical = 0, kLinear = 1, kPhysical = 2, kBus = 3, kRegion = 4, kIo = 5 };
constexpr uint32_t kMemorySpaceCount = 6;
constexpr uint8_t kSegmentBySelector = 255;

// A place in one space: the region id counts for kRegion only; a logical
// address goes through segment register `segment` (0-5: ES, CS, SS, DS, FS,
// GS) or, with kSegmentBySelector, through the segment cache that holds
// `selector`.
struct MemoryAddress {
    MemorySpace space = MemorySpace::kLinear;
    int32_t region_id = -1;
    uint32_t offset = 0;
    uint16_t selector = 0;
    uint8_t segment = kSegmentBySelector;
};

bool debug_memory_same_space(const MemoryAddress& a, const MemoryAddress& b);
// Bytes of the space; 0 when the space does not exist now.
uint64_t debug_memory_space_size(const MemoryAddress& space);

// Status of a byte read without side effects.
constexpr int kMemoryWritable = 0;
constexpr int kMemoryReadOnly = 1;
constexpr int kMemoryUnmapped = 2;     // nothing there
constexpr int kMemoryUnavailable = 3;  // something there, but no passive read
// The byte and its status. Linear and logical reads take the status of the
// region they reach, so ROM reads as read-only there too; a port nothing
// answers reads 0xFF, unmapped.
int debug_read_memory_status(const MemoryAddress& space, uint64_t offset, uint8_t* byte);
// The segment cache a logical address goes through; null when none holds it.
struct CpuSegment;
const CpuSegment* debug_logical_segment(const MemoryAddress& at);
// One byte without side effects; false when it cannot be read so (a port
// nothing answers reads 0xFF and is unreadable).
bool debug_read_memory_byte(const MemoryAddress& space, uint64_t offset, uint8_t* byte);
// `count` bytes from the space's offset; readable[i] tells which were read.
void debug_read_memory_span(const MemoryAddress& space, uint64_t offset, uint8_t* bytes, uint8_t* readable,
                            size_t count);
// Reads `size` bytes (1-8) into a value; false when any byte is unreadable.
bool debug_read_memory_value(const MemoryAddress& at, int size, bool big_endian, uint64_t* value);
// A write that every byte must accept: ports and read-only memory refuse
// it and nothing is written.
bool debug_write_memory_silent(const MemoryAddress& at, const uint8_t* bytes, size_t count);

// ---- Sources and keys -------------------------------------------------------
// Everything a region address can name: the memory bus's regions, then the
// debugger's own sources while they exist (ids of the table below).
constexpr int32_t kSourceGusDram = 16;
constexpr int32_t kSourceVoodooFrameBuffer = 18;
constexpr int32_t kSourceVoodooTexture = 19;
constexpr int32_t kSourceMediaImage = 0x10000;
constexpr int32_t kSourceFloppyImage = 0x10001;  // + drive
constexpr int32_t kSourceIdeBuffer = 0x10010;    // + position

struct MemorySourceInfo {
    int32_t id = -1;
    char name[64] = {};
    uint32_t size = 0;
    uint32_t base = 0;
    uint32_t flags = 0;  // MemoryRegion's flag bits
};
// Bus regions plus the further sources present now; 0 without a machine.
int debug_region_count();
// The n-th further source, counted after the bus regions.
bool debug_region_name(int index, MemorySourceInfo* out);
// The n-th source of the whole list, and the first source with an id.
bool debug_memory_source(int index, MemorySourceInfo* out);
bool debug_find_memory_source(int32_t id, MemorySourceInfo* out);

enum class MemorySourceGroup : uint8_t { kMemory = 0, kRom = 1, kMedia = 2, kCpuWindow = 3 };
// What a source id is for; null when the id has no description. Group and
// hidden flag (hidden sources stay out of the sources list) when asked.
const char* debug_source_description(int32_t id, MemorySourceGroup* group = nullptr, bool* hidden = nullptr);

// The sources list of a view's tab, section by section (memory, ROMs,
// media, CPU windows): the table's rows in their order where the source
// exists and is not hidden, then in the media section every source above
// 0xFFFF in list order.
struct MemorySourceListEntry {
    MemorySourceGroup section = MemorySourceGroup::kMemory;
    MemorySourceInfo info;
};
std::vector<MemorySourceListEntry> debug_memory_source_list();
// A source's size as the list's tooltip shows it: "64 KB" for whole
// kilobytes, else "1536 BYTES".
std::string debug_memory_source_size_text(uint32_t size);

// What a reader keeps to tell when its copy went stale: the bus's change
// serial (with the media's generation in its upper half) and map generation.
struct MemoryReadKeys {
    uint64_t change = 0;
    uint32_t map_generation = 0;
};
MemoryReadKeys debug_memory_read_keys();
// The change key of a view on that space; 0 (always stale) for ports and
// without a machine. Logical and linear keys also move with the processor's
// translation state.
uint64_t debug_address_space_key(const MemoryAddress& space);
// The highest offset of the space (0xFFFF for ports, a source's size - 1).
uint32_t debug_address_space_size(const MemoryAddress& space);
// `count` bytes with the status of each; keys when asked.
void debug_read_memory(const MemoryAddress& space, uint64_t offset, uint8_t* bytes, uint8_t* statuses, size_t count,
                       MemoryReadKeys* keys = nullptr);

// The debugger's own sources, for the readers above: a byte (-1 when no
// such source exists), the size (0 when none) and a span with statuses.
int debug_read_further_source(int32_t id, uint64_t offset, uint8_t* byte);
uint64_t debug_further_source_size(int32_t id);
void debug_read_further_span(int32_t id, uint64_t offset, uint8_t* bytes, uint8_t* statuses, size_t count);

// ---- Expressions ---------------------------------------------------------------
// The part before a colon: a segment register (with its selector now), a
// selector, or with `space_prefixes` L/LINE, P/PHYS, B/BUS and IO.
bool debug_parse_address_prefix(const char* text, bool space_prefixes, MemoryAddress* address);
// An address expression evaluated in `space` (the view's space when no
// prefix names another).
bool debug_memory_evaluate(const MemoryAddress& space, const char* text, MemoryAddress* out);

// ---- Texts -------------------------------------------------------------------
const char* debug_address_kind_name(MemorySpace space);
// "Physical:000B8000", "Main RAM+00000010", "DS:00000100", "1234:00000010".
std::string debug_format_address(const MemoryAddress& at);
// format: 0 hex, 1 unsigned, 2 signed, 3 binary, 4 ASCII; size 1, 2, 4 or 8.
std::string debug_format_value(uint64_t value, int size, int format);
// A view's tab title for its space.
std::string debug_memory_view_title(const MemoryAddress& at);

// ---- Edits -----------------------------------------------------------------
// Every change the workspace makes to memory is an edit: checked against the
// statuses of its range and the memory map it was made on, then written.
// Edits queued by the windows wait for the safe point of the next frame
// update; an edit with undo keeps the bytes it replaced.
struct MemoryEdit {
    MemoryAddress target;
    std::vector<uint8_t> before;
    std::vector<uint8_t> data;  // 1 to 0x100000 bytes
    uint32_t map_generation = 0;
    bool record_undo = false;
};

struct MemoryEditQueue {
    std::vector<MemoryEdit> pending;
    std::vector<MemoryEdit> undo;  // last element on top
    std::vector<MemoryEdit> redo;
    std::string status;  // the last message, empty for none
    bool undo_requested = false;
    bool redo_requested = false;
    bool memory_changed = false;
};

constexpr size_t kMemoryEditMax = 0x100000;

MemoryEditQueue& debug_memory_edits();
bool debug_queue_memory_edit(const MemoryAddress& at, const uint8_t* bytes, size_t length, bool record_undo);
// The safe point: undo, redo, then every pending edit in order.
void debug_run_memory_edits();
bool debug_apply_memory_edit(MemoryEdit& edit, bool capture);
// An edit applied at once, with undo.
bool debug_write_memory(const MemoryAddress& at, const uint8_t* bytes, size_t length);
void debug_reset_memory_edits();
// Once a frame while the debugger runs: frozen watches queue their values,
// then the queued edits are applied.
void gui_debug_memory_update();

// ---- Views ---------------------------------------------------------------
// Display settings a view keeps with it in the debug settings file.
struct MemoryViewOptions {
    int32_t columns = 16;  // 8-32
    uint8_t uppercase_hex = 1;
    uint8_t gray_out_zeros = 1;
    uint8_t auto_refresh = 1;
    int32_t refresh_interval = 1;  // frames, 1-120
    int32_t preview_endian = 0;    // 0 little, 1 big
};

constexpr uint32_t kMemorySnapshotSize = 0x4000;
constexpr uint32_t kMemoryHistorySize = 32;
constexpr uint8_t kMemoryChangeAge = 60;

// One tab of the workspace: its space, selection and scroll position, and a
// 16 KiB snapshot of the bytes around what it shows, with the age of each
// change (60 right after a change, one less at every refresh after).
struct MemoryView {
    bool open = false;
    MemoryAddress address = {MemorySpace::kPhysical};  // the space and the last go-to offset
    uint32_t anchor = 0;                               // the selection, in either order
    uint32_t end = 0;
    MemoryViewOptions options;
    char title[96] = "Physical";

    uint32_t snapshot_base = 0;
    uint32_t fresh_start = 0;  // the part of the snapshot the last window move exposed
    uint32_t fresh_length = 0;
    uint32_t top = 0;  // first visible row's offset
    uint32_t visible_rows = 16;
    int64_t edit_offset = -1;  // the byte being edited; -1 none (any 32-bit offset fits)
    uint32_t history[kMemoryHistorySize] = {};
    uint32_t history_count = 0;
    int32_t history_pos = -1;
    uint32_t frame_counter = 0;
    char expression[96] = {};

    MemoryReadKeys read_keys;
    uint64_t view_key = 0;
    std::vector<uint8_t> snapshot;
    std::vector<uint8_t> previous;
    std::vector<uint8_t> ages;
    std::vector<uint8_t> status;  // MemoryByteStatus of each snapshot byte
    bool has_previous = false;
    bool needs_refresh = true;
    bool follow = false;
    bool follow_valid = false;
    MemoryAddress follow_address;

    // The defaults, buffers sized, the title made; `open` stays.
    void Reset();
    // Reads the snapshot window again and ages the changes.
    void Refresh();
    // The four 16 KiB buffers, made once.
    void SizeBuffers();
    // Shows `offset`: scrolls its row to the top where the space allows,
    // selects it and marks the snapshot stale. With `remember`, the selection
    // before and the offset go into the history. Offsets past the space are
    // ignored.
    void GoTo(uint32_t offset, bool remember = false);
    // Another space or source: the history, the compare baseline and the
    // snapshot window start over. In the same space only the offset is kept.
    void SetAddress(const MemoryAddress& space);
    // Stores the selection and scrolls its first end into view.
    void Select(uint32_t from, uint32_t to);
    // Copies the block, bringing every field into its range.
    void SetOptions(const MemoryViewOptions& o);
    // Back and Forward through the history, without adding to it; false
    // when there is nowhere to go.
    bool Back();
    bool Forward();
    void PushHistory(uint32_t offset);
    // Scrolling: `top` to a row, a row into view, and the snapshot window
    // moved (its kept bytes shifted, not re-marked) to cover first..last.
    void ScrollToRow(uint64_t row);
    void EnsureVisible(uint32_t offset);
    void EnsureSnapshot(uint32_t first, uint32_t last);
    // from..to (at most 1 MiB) as text on the clipboard: hex pairs or
    // decimals, "??" for unreadable bytes. False when nothing was copied.
    bool CopyToClipboard(uint32_t from, uint32_t to, bool decimal);
    // The clipboard's hex pairs, or its characters when they are none,
    // queued as one undoable edit over from..to (cut to its length).
    bool PasteFromClipboard(uint32_t from, uint32_t to);

    // The address field's text in this view's space: an optional prefix
    // (segment register, selector, L, P, B, IO) and a colon, then + - * /
    // over hex numbers and register names; false when it is not valid or
    // lies past the space.
    bool EvaluateExpression(MemoryAddress* out) const;

    int Columns() const { return options.columns < 8 ? 8 : options.columns > 32 ? 32 : options.columns; }
    uint32_t SelectionStart() const { return anchor < end ? anchor : end; }
    uint32_t SelectionEnd() const { return anchor < end ? end : anchor; }
};
constexpr int kMemoryViewCount = 8;
extern MemoryView gui_debug_memory_views[kMemoryViewCount];
extern int gui_debug_memory_current_view;

// The clipboard the views copy to and paste from: the system's, or what a
// test puts in its place (null functions bring the system's back).
struct MemoryClipboard {
    bool (*get)(std::string* text) = nullptr;
    void (*set)(const std::string& text) = nullptr;
};
void debug_memory_set_clipboard(const MemoryClipboard& clipboard);

// Start-up: every view reset, view 0 alone open; then as for a new machine.
void gui_debug_memory_reset_views();
// A new machine: pending edits and the search dropped, the watches and
// bookmarks too when the media is another, view 0 on the first source.
void gui_debug_memory_reset();
// Ties the watches and bookmarks to the media loaded now (a settings file
// loaded for it, or a reset).
void gui_debug_memory_bind_media();
// Shows an address of a space in the active view (with history) and opens
// the workspace.
void gui_debug_memory_open_at(MemorySpace space, uint32_t address);
// Shows `offset` through segment register `segment` (0-5: ES, CS, SS, DS,
// FS, GS) in the memory view, as a logical address that follows the segment.
void gui_debug_memory_open_logical(uint8_t segment, uint32_t offset);
// The same for a place of any space (its offset shown), following off.
void gui_debug_memory_show(const MemoryAddress& at);
// The active view while it is open, else null.
MemoryView* gui_debug_memory_active_view();
// A breakpoint over the first..end bytes of a place (access 2 read, 4
// write, 6 both): ports as ports; logical and linear places on their linear
// address, physical and mapped region places on their physical address; a
// place that resolves to no memory, and bus places, are refused.
bool debug_add_memory_breakpoint(const MemoryAddress& at, uint32_t end, uint8_t access);
// The active view's selection copied as hex text, or the clipboard pasted
// over it.
bool gui_debug_memory_copy();
bool gui_debug_memory_paste();

// ---- Bookmarks and watches ------------------------------------------------
struct MemoryBookmark {
    MemoryAddress address;  // the bookmarked place
    uint32_t end = 0;       // last offset of the marked range, inclusive
    char name[64] = {};
};

struct MemoryWatch {
    MemoryAddress address;  // the watched place
    char notes[64] = {};
    int size_index = 0;  // 1, 2, 4 or 8 bytes
    int format = 0;      // 0 hex, 1 unsigned, 2 signed, 3 binary, 4 ASCII
    bool big_endian = false;
    uint64_t value = 0;
    uint64_t previous = 0;
    uint64_t frozen = 0;
    bool valid = false;
    bool freeze = false;

    int Size() const { return 1 << size_index; }
};

std::vector<MemoryBookmark>& debug_memory_bookmarks();
std::vector<MemoryWatch>& debug_memory_watches();
void debug_add_memory_bookmark(const MemoryBookmark& bookmark);
// Appends a one-byte little-endian hex watch named "Watch_%08X", holding the
// byte read now as its current, previous and frozen value; not frozen.
MemoryWatch& debug_add_memory_watch(const MemoryAddress& at);
// The bookmarks of the space of `space`, in list order (the list is cleared
// first).
void debug_list_memory_bookmarks(const MemoryAddress& space, std::vector<MemoryBookmark>* out);
// A watch as listed: its value read now without side effects, in its byte
// order; `valid` when every byte was readable.
struct MemoryWatchEntry {
    MemoryAddress address;
    std::string notes;
    int size = 1;  // bytes
    uint64_t value = 0;
    bool valid = false;
    bool freeze = false;
};
void debug_list_memory_watches(const MemoryAddress& space, std::vector<MemoryWatchEntry>* out);
// A one-byte hex watch named "Watch_%08X" with the byte read now; asks for
// the watches window.
void debug_add_watch(const MemoryAddress& at);
// Shows a watch's address in the active view (with history), following off.
void debug_memory_show_watch(const MemoryWatch& watch);

// What the workspace asks of its sibling windows; they clear what they take.
struct MemoryWorkspaceRequests {
    bool watches_window = false;
    bool search_window = false;
    int search_mode = 0;  // the search window opens on 0 values, 1 bytes or text
    bool breakpoints_window = false;
};
MemoryWorkspaceRequests& gui_debug_memory_requests();
// Each frame while the debugger runs: every watch is read again, and a
// frozen one whose readable value moved queues a silent edit back to it.
void debug_memory_update_watches();
void debug_memory_clear_workspace();
int gui_debug_memory_open_view_count();

// The workspace's section of the debug settings file: the open views, the
// bookmarks and the watches. Loading checks the whole section before it
// replaces anything; a loaded watch never starts frozen.
struct DebugByteReader;
struct MemoryWorkspaceFile {
    struct View {
        MemoryAddress address;
        MemoryViewOptions options;
    };
    std::vector<View> views;
    std::vector<MemoryBookmark> bookmarks;
    std::vector<MemoryWatch> watches;
};
void debug_memory_save_state(std::vector<uint8_t>& out);
bool debug_memory_load_state(DebugByteReader& in);
// The two halves of loading: read and check the section, then replace the
// views, bookmarks and watches with it.
bool debug_memory_parse_state(DebugByteReader& in, MemoryWorkspaceFile* out);
void debug_memory_apply_state(MemoryWorkspaceFile file);

// The active view's selection written to a file (every byte must be
// readable; at most 64 MiB), or a file written over the space from the
// selection's first byte on (the whole file must fit in the space).
bool gui_debug_memory_export_selection(const char* path);
bool gui_debug_memory_import_binary(const char* path);

// ---- Search -----------------------------------------------------------------
// `width` bytes as one value: little endian, byte k is bits 8k..8k+7; big
// endian, byte width-1-k is.
uint64_t debug_memory_assemble(const uint8_t* bytes, int width, bool big_endian);

enum class MemoryCompare : uint8_t { kLess, kGreater, kEqual, kNotEqual, kLessEqual, kGreaterEqual };
// What a step compares the new value with: the value at the last step, at
// the capture, a number, or the value at the last step plus the number
// (wrapping at 64 bits, so a negative number looks for a fall).
enum class MemorySearchReference : uint8_t { kPrevious, kInitial, kNumber, kPreviousPlus };

struct MemorySearchRow {
    uint32_t offset = 0;
    uint64_t first = 0;     // at the capture
    uint64_t previous = 0;  // before the last search
    uint64_t current = 0;
};

// The one memory search: a value search that narrows its candidates step by
// step, or the matches of a pattern (`pattern_length` > 0, never active).
struct MemorySearch {
    bool active = false;
    MemoryAddress space;
    uint32_t start = 0;
    uint32_t size = 0;
    int width = 1;
    bool big_endian = false;
    bool aligned = true;
    std::vector<uint8_t> first;
    std::vector<uint8_t> previous;  // the range as the last step read it
    std::vector<bool> candidates;   // one per byte of the range
    uint64_t count = 0;
    uint32_t pattern_length = 0;
    // The step before the last one, for a single undo.
    bool undo_available = false;
    std::vector<uint8_t> undo_previous;
    std::vector<bool> undo_candidates;
    std::vector<MemorySearchRow> results;  // the first 10,000 candidates or matches
};

constexpr uint32_t kMemorySearchMaxSize = 0x4000000;
constexpr size_t kMemorySearchMaxRows = 10000;

const MemorySearch& debug_memory_search();
// Discards the last search, then captures the range (width 1, 2, 4 or 8);
// false (no search) for an empty range, one above 64 MB or one past the end
// of the space.
bool debug_memory_search_capture(const MemoryAddress& space, uint32_t start, uint32_t size, int width, bool big_endian,
                                 bool aligned);
// One narrowing step of the active value search; false without one.
// Candidates that can no longer be read are dropped.
bool debug_memory_search_step(MemoryCompare compare, MemorySearchReference reference, uint64_t number, bool is_signed);
// The step back before the last one; false when there is none to undo.
bool debug_memory_search_undo();
// Keeps the candidates whose value now compares true with the previous
// reading (`against_previous`) or with `reference`; -1 when no search of
// that space was captured. Returns the candidates left.
int64_t debug_memory_search_filter(const MemoryAddress& space, MemoryCompare compare, bool against_previous,
                                   uint64_t reference, bool is_signed);
// Every offset where the masked bytes match (mask 0 bits are free) and all
// are readable; discards the value search. False for an empty pattern or a
// range that is empty, above 64 MB, shorter than the pattern or past the
// end of the space.
bool debug_memory_search_pattern(const MemoryAddress& space, uint32_t start, uint32_t size, const uint8_t* bytes,
                                 const uint8_t* masks, size_t length);
void debug_memory_search_reset();

// The search window's fields. A range number: an optional "$" or "0x", then
// at most 8 significant hex digits.
bool debug_parse_search_number(const char* text, uint32_t* out);
// A pattern: ASCII text as it is, or hex pairs with "?" for a free nibble
// (spaces, "," and "-" ignored), so "A?" matches A0-AF.
bool debug_parse_search_pattern(const char* text, bool ascii, std::vector<uint8_t>* bytes, std::vector<uint8_t>* masks);
// A value typed as hex (type 0), signed (1) or unsigned (2) decimal; "$" or
// "0x" makes any type hex, a leading "-" negates it.
bool debug_parse_search_value(const char* text, int type, uint64_t* out);
// A result's value in the window's type: hex with two digits per byte,
// signed after sign extension from the width, or unsigned.
std::string debug_search_value_text(uint64_t value, int width, int type);
// The range the search window proposes for a view: a region source of at
// most 64 MB whole, else 16 KiB from the view's snapshot window.
void debug_search_default_range(const MemoryView& view, uint32_t* start, uint32_t* size);
// The watch size (index 0-3) that fits a result's length in bytes.
int debug_watch_size_index_for_length(uint32_t length);

// ---- Find ---------------------------------------------------------------
struct MemoryFindResult {
    uint64_t count = 0;
    std::vector<uint32_t> first;  // the first 100 offsets
};
// Every offset, overlapping matches included; false for an empty pattern,
// a range of 0 or above 64 MB, or a pattern longer than the range.
bool debug_memory_find(const MemoryAddress& space, uint32_t start, uint32_t size, const uint8_t* pattern, size_t length,
                       bool case_sensitive, MemoryFindResult* out);
