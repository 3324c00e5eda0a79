#pragma once
// The rewind buffer: a ring of machine snapshots taken every few frames, kept
// as backward XOR deltas against one full copy of the newest state (the
// base), each with the picture that was on screen. Module state with free
// functions, all on the main thread.
//
// Layout of one full snapshot (B bytes): the machine state (S bytes, the
// state length rounded up to 8), then the screen area: one flag byte per row
// (rounded up to 8 bytes), then each row at its own offset.
//
// Delta records, back to back: offset (32-bit LE), length n (32-bit LE), then
// n bytes of old XOR new. Applying a delta twice gives the buffer back.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"

struct RewindSnapshot {
    uint8_t* delta = nullptr;  // turns the next newer snapshot's state into this one's
    size_t delta_length = 0;
    uint8_t* full = nullptr;  // a whole copy of the base (debugger layout only)
    size_t full_length = 0;
    uint32_t state_length = 0;
    uint64_t time = 0;  // machine time, base ticks
    int32_t screen_width = 0;
    int32_t screen_height = 0;
    int32_t display_width = 0;
    int32_t display_height = 0;
    // The processor's call stack at the capture (debugger layout only), so a
    // seek shows the stack of the state it went back to.
    std::vector<CallFrame> call_stack;
};

// A large memory compared only in the pages its write tracking marked.
struct RewindRegion {
    const uint8_t* start = nullptr;
    size_t length = 0;
    const uint8_t* dirty = nullptr;  // one byte per page, `mark` set = written; null: compare whole
    uint8_t mark = 0xFF;
    uint32_t pages = 0;
    uint32_t page_shift = 12;
    // Compares `data` (the region's bytes as the state writer hands them)
    // against the base at `position`, inside the marked pages only.
    void WriteDelta(const uint8_t* data, size_t position) const;
};

constexpr size_t kRewindScreenBytes = 1024 + 1280 * 1024 * 4;
constexpr uint64_t kRewindTicksPerSecond = 28636360;
constexpr int kRewindMaxScreenWidth = 1280;
constexpr int kRewindMaxScreenHeight = 1024;

// Buffers and the ring.
extern uint8_t* rewind_base;
// The rewind ring's bookkeeping.
struct RewindModule {
    size_t state_bytes = 0;     // S
    size_t snapshot_bytes = 0;  // B = S + kRewindScreenBytes
    size_t delta_capacity = 0;
    size_t delta_limit = 0;
    RewindSnapshot* ring = nullptr;
    uint32_t capacity = 0;
    uint32_t next = 0;
    uint32_t count = 0;
    uint64_t stored_bytes = 0;
    uint64_t bytes_since_full = 0;
    size_t max_screen_bytes = 0;
    // Delta bytes the last seek applied to reach its snapshot.
    uint64_t seek_applied_bytes = 0;
};
RewindModule& rewind_module();
extern uint8_t* rewind_delta_buffer;
extern uint64_t rewind_failed_budget;
extern int32_t rewind_needed_mb;
// Seeking and holding.
extern uint8_t* rewind_seek_buffer;
extern int32_t rewind_seek_index;
extern int32_t rewind_commit_count;
extern bool rewind_holding;
extern uint64_t rewind_hold_time;
// The host clock of the hold, in nanoseconds (replaceable by tests).
extern uint64_t (*rewind_clock_ns)();

void rewind_reset();
uint64_t rewind_memory_budget();
bool rewind_allocate();
void rewind_capture(bool whole_frame);
void rewind_free_all();
void rewind_free_snapshot(uint32_t ring_index);
void rewind_drop_oldest();
bool rewind_grow_ring();
void rewind_stop_dirty_tracking();
// The state writer's sink: false when the block does not fit or the delta
// buffer cannot take its changes (the capture is then undone).
bool rewind_write(const void* data, size_t length);
void rewind_compare_blocks(const uint8_t* data, size_t position, size_t length);
bool rewind_append_delta(size_t offset, const uint8_t* new_bytes, size_t length);
void rewind_apply_delta(uint8_t* buffer, const uint8_t* delta, size_t length);
bool rewind_store_screen(int width, int height);
// Starts one capture's stream: `first` copies into the base instead of
// comparing; writes go up to `limit`. The delta collected so far is
// rewind_delta_buffer[0, rewind_stream_delta_length()).
void rewind_begin_stream(bool first, size_t limit);
size_t rewind_stream_delta_length();
// Megabytes a budget needs for snapshots of `snapshot_bytes` (B): two of them,
// rounded up to 128 MB.
int32_t rewind_needed_megabytes(size_t snapshot_bytes);
// Bytes the buffer holds and may hold, as the budget counts them.
uint64_t rewind_memory_usage();

// Playback: k snapshots back from the newest (0 = newest).
bool rewind_restore(const uint8_t* buffer, int k);
void rewind_step_back();
bool rewind_seek(int n);
void rewind_commit_seek();
void rewind_end_seek();
double rewind_snapshot_age(int k);
uint64_t rewind_delta_bytes(int a, int b);
void rewind_bytes_to_full_copy();
// The hold of the Rewind hotkey: start on the press, one step per frame in
// place of the machine frame, end on the release.
bool rewind_hold_start();
void rewind_hold_step();
void rewind_hold_end();
