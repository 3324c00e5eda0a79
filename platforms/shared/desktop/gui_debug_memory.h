#pragma once

// The debugger's memory workspace without its windows: the spaces it
// names, side-effect-free reads and silent writes, the views' selections,
// the bookmarks, the watches (frozen ones written back each frame), one value
// search and the byte finder. The MCP memory tools and the windows share
// this state. Main thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

enum class MemorySpace : uint8_t { kLinear = 0, kPhysical = 1, kIo = 2, kRegion = 3 };

// A place in one space: the region id counts for kRegion only.
struct MemoryAddress {
    MemorySpace space = MemorySpace::kLinear;
    int32_t region_id = -1;
    uint32_t offset = 0;
};

bool debug_memory_same_space(const MemoryAddress& a, const MemoryAddress& b);
// Bytes of the space; 0 when the space does not exist now.
uint64_t debug_memory_space_size(const MemoryAddress& space);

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

// ---- Views ---------------------------------------------------------------
struct MemoryView {
    bool open = false;
    MemoryAddress address;
    uint32_t anchor = 0;
    uint32_t end = 0;

    void SetAddress(const MemoryAddress& space);
    void GoTo(uint32_t offset);
    void Select(uint32_t from, uint32_t to);
};
constexpr int kMemoryViewCount = 8;
extern MemoryView gui_debug_memory_views[kMemoryViewCount];
extern int gui_debug_memory_current_view;

// ---- Bookmarks and watches ------------------------------------------------
struct MemoryBookmark {
    MemoryAddress address;  // the bookmarked place
    char name[64] = {};
};

struct MemoryWatch {
    MemoryAddress address;  // the watched place
    char notes[64] = {};
    int size_index = 0;  // 1, 2, 4 or 8 bytes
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
// Each frame while the debugger runs: every watch is read again, and a
// frozen one whose readable value moved is written back.
void debug_memory_update_watches();
void debug_memory_clear_workspace();

// ---- Search -----------------------------------------------------------------
enum class MemoryCompare : uint8_t { kLess, kGreater, kEqual, kNotEqual, kLessEqual, kGreaterEqual };

struct MemorySearchRow {
    uint32_t offset = 0;
    uint64_t first = 0;     // at the capture
    uint64_t previous = 0;  // before the last search
    uint64_t current = 0;
};

struct MemorySearch {
    bool active = false;
    MemoryAddress space;
    uint32_t start = 0;
    uint32_t size = 0;
    int width = 1;
    bool big_endian = false;
    bool aligned = true;
    std::vector<uint8_t> first;
    std::vector<uint8_t> previous;
    std::vector<bool> candidates;  // one per byte of the range
    uint64_t count = 0;
    std::vector<MemorySearchRow> results;  // the first 10,000 candidates
};

constexpr uint32_t kMemorySearchMaxSize = 0x4000000;
constexpr size_t kMemorySearchMaxRows = 10000;

const MemorySearch& debug_memory_search();
// Discards the last search, then captures the range; false (no search) for
// an empty range, one above 64 MB or one past the end of the space.
bool debug_memory_search_capture(const MemoryAddress& space, uint32_t start, uint32_t size, int width, bool big_endian,
                                 bool aligned);
// Keeps the candidates whose value now compares true with the previous
// reading (`against_previous`) or with `reference`; -1 when no search of
// that space was captured. Returns the candidates left.
int64_t debug_memory_search_filter(const MemoryAddress& space, MemoryCompare compare, bool against_previous,
                                   uint64_t reference, bool is_signed);
void debug_memory_search_reset();

// ---- Find ---------------------------------------------------------------
struct MemoryFindResult {
    uint64_t count = 0;
    std::vector<uint32_t> first;  // the first 100 offsets
};
// Every offset, overlapping matches included; false for an empty pattern,
// a range of 0 or above 64 MB, or a pattern longer than the range.
bool debug_memory_find(const MemoryAddress& space, uint32_t start, uint32_t size, const uint8_t* pattern, size_t length,
                       bool case_sensitive, MemoryFindResult* out);
