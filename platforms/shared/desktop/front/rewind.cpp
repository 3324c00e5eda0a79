// The rewind buffer's capture side: allocation within the memory budget, the
// state writer's sink that turns each block into XOR runs against the base,
// the screen store and the ring.
#include "front/rewind.h"

#include "cpu/cpu_debug_state.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <streambuf>
#include <ostream>

#include "front/config.h"
#include "cpu/load_store_le.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

// The newest snapshot in full: the machine state from offset 0, padded to `state_bytes`, then the
// screen store. Older snapshots exist only as XOR deltas that lead back from here, one step each,
// so the base and the deltas must change together.
uint8_t* rewind_base = nullptr;
RewindModule& rewind_module() {
    static RewindModule state;
    return state;
}
uint8_t* rewind_delta_buffer = nullptr;
// The budget for which the last allocation failed. rewind_allocate gives up at once while the
// budget is still this one, so a capture does not retry and log every frame; rewind_reset clears
// it.
uint64_t rewind_failed_budget = 0;
int32_t rewind_needed_mb = 0;
uint8_t* rewind_seek_buffer = nullptr;
int32_t rewind_seek_index = -1;
int32_t rewind_commit_count = -1;
bool rewind_holding = false;
uint64_t rewind_hold_time = 0;

namespace {

constexpr size_t kRecordBytes = 80;  // what one ring record counts in the budget

// The capture's stream state.
struct CaptureStream {
    // Where in the snapshot the next written block goes; `limit` is the end it must not pass.
    size_t position = 0;
    size_t limit = 0;
    size_t delta_length = 0;
    // Offset in the delta buffer of the open run's header, whose length grows as the run is
    // extended.
    size_t last_header = 0;
    // Snapshot offset just past the last run; a change that starts here joins that run.
    size_t last_end = 0;
    bool error = false;
    // Set when the ring is empty: blocks are copied to the base and no delta is made, as there is
    // no older snapshot to return to.
    bool first = false;
    RewindRegion regions[2];
    int region_count = 0;
};
CaptureStream stream;
// Whole frames counted towards the next capture; the debug layout does not use the count.
uint32_t capture_frames = 0;

// The delta block of the snapshot dropped last, kept for the next capture:
// once the budget is full every capture drops about as much as it stores,
// and new memory from the system costs a page fault and a cleared page for
// every 4 KiB of it (as much again as the capture's own work when a guest
// rewrites a mebibyte a frame). Only the next capture may take it.
uint8_t* spare_block = nullptr;
// Zero whenever there is no spare. The spare's bytes are not part of `stored_bytes`, so the budget
// does not count them.
size_t spare_capacity = 0;

void FreeSpareBlock() {
    std::free(spare_block);
    spare_block = nullptr;
    spare_capacity = 0;
}

// A block of `length` bytes for a new delta: the spare when it is large
// enough (shrunk in place, nothing copied), otherwise a new one.
uint8_t* TakeDeltaBlock(size_t length) {
    if (spare_block && spare_capacity >= length) {
        uint8_t* block = spare_block;
        spare_block = nullptr;
        spare_capacity = 0;
        // A failed realloc leaves the old block valid, so it is used at its larger size.
        uint8_t* shrunk = static_cast<uint8_t*>(std::realloc(block, length));
        return shrunk ? shrunk : block;
    }
    // A spare that is too small is released before the new block is requested, so the two are not
    // held together.
    FreeSpareBlock();
    return static_cast<uint8_t*>(std::malloc(length));
}

// 13 becomes 16, and 16 stays 16.
size_t RoundUp8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// Copied through memcpy because `p` may have any alignment.
uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// The state writer's stream buffer. A state is a few large blocks (guest RAM,
// video memory) among thousands of fields of a few bytes each; the fields
// are gathered here and handed to the sink together, since each hand-over
// costs far more than copying a field. Large blocks go to the sink as they
// are, where guest RAM is recognised by its address.
class RewindStreamBuf : public std::streambuf {
public:
    RewindStreamBuf() { setp(pending_, pending_ + sizeof pending_); }
    // Hands the gathered fields to the sink; false when it refused them.
    bool Flush() {
        // The pointers are reset before the write, but the bytes in `pending_` stay as they are
        // until the next put. After a refusal `failed_` stays set and later flushes hand nothing
        // on.
        const size_t n = static_cast<size_t>(pptr() - pbase());
        setp(pending_, pending_ + sizeof pending_);
        if (n == 0) return !failed_;
        if (!failed_ && !rewind_write(pending_, n)) failed_ = true;
        flushed_ += n;
        return !failed_;
    }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n <= 0) return 0;
        const size_t length = static_cast<size_t>(n);
        // The gathered fields go first, or the large block would land at their position in the
        // snapshot. The caller's own pointer is passed on, since rewind_write finds RAM by that
        // address.
        if (length >= kDirectBytes) {
            if (!Flush() || !rewind_write(s, length)) {
                failed_ = true;
                return 0;
            }
            flushed_ += length;
            return n;
        }
        // A block that reaches this point is shorter than 4096 bytes, so after a flush it fits the
        // 16384-byte buffer.
        if (length > static_cast<size_t>(epptr() - pptr()) && !Flush()) return 0;
        std::memcpy(pptr(), s, length);
        pbump(static_cast<int>(length));
        return n;
    }
    int_type overflow(int_type ch) override {
        if (!Flush()) return traits_type::eof();
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        *pptr() = traits_type::to_char_type(ch);
        pbump(1);
        return ch;
    }
    int sync() override { return Flush() ? 0 : -1; }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        // Only the question for the current position is answered, counting both the bytes handed
        // on and those still gathered. Real seeks fail, because the sink takes bytes in order.
        if (off == 0 && dir == std::ios_base::cur)
            return pos_type(static_cast<off_type>(flushed_ + static_cast<size_t>(pptr() - pbase())));
        return pos_type(off_type(-1));
    }

private:
    static constexpr size_t kDirectBytes = 4096;
    char pending_[16384];
    size_t flushed_ = 0;
    bool failed_ = false;
};

// Also guards the fixed arrays in rewind_store_screen, which are sized by these maxima.
bool ScreenSizeValid(int width, int height) {
    return width > 0 && width <= kRewindMaxScreenWidth && height > 0 && height <= kRewindMaxScreenHeight;
}

// The debug setting changes the whole scheme: a fixed 1 GiB budget, a capture at every call
// instead of every few frames, call stacks, and full copies between the deltas.
bool DebugLayout() { return config_debug.Debug; }

// Takes the lengths off `stored_bytes` and zeroes them, so a second call on the same record
// changes nothing.
void FreeSnapshotBlocks(RewindSnapshot& s) {
    std::free(s.delta);
    std::free(s.full);
    rewind_module().stored_bytes -= s.delta_length + s.full_length;
    s.delta = nullptr;
    s.full = nullptr;
    s.delta_length = 0;
    s.full_length = 0;
    s.call_stack.clear();
}

}  // namespace

uint64_t rewind_memory_budget() {
    if (DebugLayout()) return 1073741824ull;
    int mb = config_rewind.Memory;
    if (mb < 128) mb = 128;
    if (mb > 2048) mb = 2048;
    // Rounded down to a step of 128 MB: a setting of 300 gives 256.
    mb -= mb % 128;
    return static_cast<uint64_t>(mb) * 1048576ull;
}

uint64_t rewind_memory_usage() {
    if (!rewind_base) return 0;
    // The base counts as one snapshot and the seek buffer, while it exists, as a second one.
    uint64_t used = rewind_module().delta_capacity + static_cast<uint64_t>(rewind_module().capacity) * kRecordBytes +
                    rewind_module().stored_bytes + rewind_module().snapshot_bytes;
    if (rewind_seek_buffer) used += rewind_module().snapshot_bytes;
    return used;
}

void rewind_free_all() {
    FreeSpareBlock();
    // The records' blocks are freed while the ring and its capacity still describe them. Every
    // pointer and count is cleared afterwards, so this may run twice or after a partial
    // allocation.
    if (rewind_module().ring) {
        for (uint32_t i = 0; i < rewind_module().capacity; ++i) FreeSnapshotBlocks(rewind_module().ring[i]);
    }
    delete[] rewind_module().ring;
    rewind_module().ring = nullptr;
    std::free(rewind_base);
    std::free(rewind_seek_buffer);
    std::free(rewind_delta_buffer);
    rewind_base = rewind_seek_buffer = rewind_delta_buffer = nullptr;
    rewind_module().capacity = 0;
    rewind_module().delta_capacity = rewind_module().delta_limit = 0;
    rewind_module().stored_bytes = rewind_module().bytes_since_full = 0;
    rewind_module().max_screen_bytes = 0;
    rewind_module().next = rewind_module().count = 0;
    rewind_seek_index = -1;
}

void rewind_stop_dirty_tracking() {
    if (emu_core) emu_core->SetRewindTracking(false);
}

void rewind_reset() {
    if (emu_core) rewind_stop_dirty_tracking();
    rewind_free_all();
    capture_frames = 0;
    rewind_holding = false;
    rewind_commit_count = -1;
    // Forgetting the failed budget lets the allocation below try again with the same budget, for
    // example after the machine has changed.
    rewind_failed_budget = 0;
    rewind_needed_mb = 0;
    if (config_rewind.Enabled && emu_media_loading == 0 && emu_core && emu_core->powered) rewind_allocate();
}

// Releases only the record's memory; `count` and `next` are the caller's to adjust.
void rewind_free_snapshot(uint32_t ring_index) {
    if (!rewind_module().ring || ring_index >= rewind_module().capacity) return;
    FreeSnapshotBlocks(rewind_module().ring[ring_index]);
}

void rewind_drop_oldest() {
    if (rewind_module().count == 0) return;
    // `next` is the slot after the newest, so the oldest lies `count` slots before it, wrapped.
    // With next 2, capacity 256 and count 5 it is slot 253.
    const uint32_t oldest =
        (rewind_module().next + rewind_module().capacity - rewind_module().count) % rewind_module().capacity;
    RewindSnapshot& dropped = rewind_module().ring[oldest];
    // The larger of the dropped delta and the present spare is kept. The block changes owner here,
    // so it leaves `stored_bytes` and the record's pointer is cleared; otherwise the free below
    // would release the spare.
    if (dropped.delta && dropped.delta_length >= spare_capacity) {
        FreeSpareBlock();
        spare_block = dropped.delta;
        spare_capacity = dropped.delta_length;
        rewind_module().stored_bytes -= dropped.delta_length;
        dropped.delta = nullptr;
        dropped.delta_length = 0;
    }
    rewind_free_snapshot(oldest);
    --rewind_module().count;
    // With one snapshot fewer, a seek index at or past the new count names nothing and is cleared.
    if (rewind_seek_index >= 0 && static_cast<uint32_t>(rewind_seek_index) >= rewind_module().count)
        rewind_seek_index = -1;
}

bool rewind_grow_ring() {
    // Starts at 256 records and doubles. On failure the old ring is left untouched, so the caller
    // can go on with it.
    const uint32_t capacity = rewind_module().capacity == 0 ? 256 : rewind_module().capacity * 2;
    RewindSnapshot* ring = new (std::nothrow) RewindSnapshot[capacity];
    if (!ring) {
        Log::Print("Rewind: failed to allocate %d snapshot records", static_cast<int>(capacity));
        return false;
    }
    // Oldest first, at indexes 0 to count - 1.
    for (uint32_t a = 0; a < rewind_module().count; ++a) {
        const uint32_t from =
            (rewind_module().next + rewind_module().capacity - rewind_module().count + a) % rewind_module().capacity;
        ring[a] = std::move(rewind_module().ring[from]);
    }
    delete[] rewind_module().ring;
    rewind_module().ring = ring;
    rewind_module().capacity = capacity;
    // The records now fill slots 0 to count - 1, and the larger capacity leaves slot `count` free.
    rewind_module().next = rewind_module().count;
    return true;
}

bool rewind_allocate() {
    const uint64_t budget = rewind_memory_budget();
    if (budget == rewind_failed_budget) return false;
    uint64_t length = 0;
    // Called without a buffer, only to learn the length of a state, from which all the sizes below
    // follow.
    if (!emu_core || !emu_core->SaveStateToBuffer(nullptr, &length) || length == 0) {
        rewind_failed_budget = budget;
        return false;
    }
    const size_t s = RoundUp8(static_cast<size_t>(length));
    const size_t b = s + kRewindScreenBytes;
    // The budget must hold at least two whole snapshots. Otherwise the memory needed is noted in
    // `rewind_needed_mb` and nothing is allocated.
    if (2 * static_cast<uint64_t>(b) > budget) {
        rewind_failed_budget = budget;
        rewind_needed_mb = rewind_needed_megabytes(b);
        Log::Print("Rewind: %.1f MB snapshots need %d MB of memory", static_cast<double>(b) / 1048576.0,
                   rewind_needed_mb);
        return false;
    }
    rewind_needed_mb = 0;
    rewind_module().state_bytes = s;
    rewind_module().snapshot_bytes = b;
    // The most that one capture's delta may take. The buffer itself starts at no more than 1 MiB
    // and grows towards this limit in rewind_append_delta.
    rewind_module().delta_limit = s + b / 32 + 5309440;
    rewind_module().delta_capacity = rewind_module().delta_limit < 1048576 ? rewind_module().delta_limit : 1048576;
    rewind_base = static_cast<uint8_t*>(std::malloc(b));
    rewind_delta_buffer = static_cast<uint8_t*>(std::malloc(rewind_module().delta_capacity));
    if (!rewind_base || !rewind_delta_buffer || !rewind_grow_ring()) {
        Log::Print("Rewind: failed to allocate %zu byte snapshot buffers", b);
        // Frees whichever of the buffers did succeed.
        rewind_free_all();
        rewind_failed_budget = budget;
        return false;
    }
    // A capture does not write every byte, for example the padding after the state or the screen
    // rows it skips, so the rest must start with defined contents.
    std::memset(rewind_base, 0, b);
    Log::Print("Rewind: %.1f MB snapshots, %d MB of memory", static_cast<double>(b) / 1048576.0,
               static_cast<int>(budget / 1048576));
    return true;
}

// Must come before the regions of a capture are registered, since it empties their list. `first`
// and `limit` apply to the state part; rewind_store_screen moves the limit for its own part.
void rewind_begin_stream(bool first, size_t limit) {
    stream.first = first;
    stream.delta_length = 0;
    stream.last_header = 0;
    stream.last_end = 0;
    stream.position = 0;
    stream.error = false;
    stream.limit = limit;
    stream.region_count = 0;
}

size_t rewind_stream_delta_length() { return stream.delta_length; }

int32_t rewind_needed_megabytes(size_t snapshot_bytes) {
    // Twice the snapshot, rounded up to the 128 MB step of the setting: 70 MiB needs 140 MiB and
    // gives 256.
    return static_cast<int32_t>((2 * static_cast<uint64_t>(snapshot_bytes) + 134217727ull) / 134217728ull * 128);
}

// A delta is a row of runs, each a 4-byte offset, a 4-byte length and that many XOR bytes. XOR
// undoes itself: an old 0x12 and a new 0x15 store 0x07, and 0x15 ^ 0x07 is 0x12 again. The buffer
// must have the layout the delta was made from, because offsets are used as they are.
void rewind_apply_delta(uint8_t* buffer, const uint8_t* delta, size_t length) {
    size_t at = 0;
    while (at + 8 <= length) {
        const uint32_t offset = LoadLe(delta + at, 4);
        const uint32_t n = LoadLe(delta + at + 4, 4);
        at += 8;
        // A run longer than the bytes that remain ends the work before it touches the buffer.
        if (n > length - at) break;
        for (uint32_t i = 0; i < n; ++i) buffer[offset + i] ^= delta[at + i];
        at += n;
    }
}

// Records the change and brings the base up to date in one step. Every failure returns before the
// base is touched, so the delta so far describes exactly what has changed in it, which
// rewind_capture needs for its undo.
bool rewind_append_delta(size_t offset, const uint8_t* new_bytes, size_t length) {
    if (length == 0) return true;
    // After a run at offset 100 of 20 bytes, a change at 120 continues it and saves a header of 8
    // bytes.
    const bool extend = stream.delta_length > 0 && offset == stream.last_end;
    const size_t needed = stream.delta_length + (extend ? 0 : 8) + length;
    if (needed > rewind_module().delta_capacity) {
        if (needed > rewind_module().delta_limit) {
            stream.error = true;
            return false;
        }
        // Doubles, or jumps to `needed` if that is more. The cap cannot fall below `needed`, which
        // was checked against the limit above.
        size_t capacity = rewind_module().delta_capacity * 2 > needed ? rewind_module().delta_capacity * 2 : needed;
        if (capacity > rewind_module().delta_limit) capacity = rewind_module().delta_limit;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(rewind_delta_buffer, capacity));
        if (!grown) {
            Log::Print("Rewind: failed to allocate a %zu byte delta buffer", capacity);
            stream.error = true;
            return false;
        }
        rewind_delta_buffer = grown;
        rewind_module().delta_capacity = capacity;
    }
    if (!extend) {
        stream.last_header = stream.delta_length;
        StoreLe(rewind_delta_buffer + stream.delta_length, 4, static_cast<uint32_t>(offset));
        // The length starts at 0 and is added to below, the same way for new and extended runs.
        StoreLe(rewind_delta_buffer + stream.delta_length + 4, 4, 0);
        stream.delta_length += 8;
    }
    uint8_t* out = rewind_delta_buffer + stream.delta_length;
    uint8_t* base = rewind_base + offset;
    // Eight bytes at a time: a guest rewriting a mebibyte a frame sends a
    // mebibyte through here each capture.
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint64_t fresh = Load64(new_bytes + i);
        // The XOR must be taken before the base is overwritten, or the old value would be lost.
        const uint64_t x = Load64(base + i) ^ fresh;
        std::memcpy(out + i, &x, 8);
        std::memcpy(base + i, &fresh, 8);
    }
    for (; i < length; ++i) {
        out[i] = base[i] ^ new_bytes[i];
        base[i] = new_bytes[i];
    }
    stream.delta_length += length;
    uint8_t* header = rewind_delta_buffer + stream.last_header;
    StoreLe(header + 4, 4, LoadLe(header + 4, 4) + static_cast<uint32_t>(length));
    stream.last_end = offset + length;
    return true;
}

// Compares `data` with the base at `position` and passes the differing stretches to
// rewind_append_delta, in blocks of at most 256 bytes.
void rewind_compare_blocks(const uint8_t* data, size_t position, size_t length) {
    for (size_t block = 0; block < length && !stream.error; block += 256) {
        // Whole pages alike are passed in one compare: a block compared
        // whole (video memory) is mostly unchanged.
        if ((block & 4095) == 0 && length - block >= 4096 &&
            std::memcmp(rewind_base + position + block, data + block, 4096) == 0) {
            // The loop adds the last 256, so the next block starts 4096 further on.
            block += 4096 - 256;
            continue;
        }
        const size_t n = length - block < 256 ? length - block : 256;
        const uint8_t* a = rewind_base + position + block;
        const uint8_t* b = data + block;
        if (std::memcmp(a, b, n) == 0) continue;
        size_t i = 0;
        while (i < n) {
            while (i + 8 <= n && Load64(a + i) == Load64(b + i)) i += 8;
            while (i < n && a[i] == b[i]) ++i;
            if (i >= n) break;
            // A run goes on while whole 8-byte words differ, and equal bytes inside it are stored
            // as zeros, which costs less than many headers. If bytes 10 and 14 alone differ, start
            // is 10, the word at 11 differs, the word at 19 is alike, and trimming from 19 back to
            // 15 leaves a run of 5 bytes.
            const size_t start = i;
            size_t j = i + 1;
            while (j + 8 <= n && Load64(a + j) != Load64(b + j)) j += 8;
            const size_t scan_end = j + 8 <= n ? j : n;
            size_t end = scan_end;
            while (end > start && a[end - 1] == b[end - 1]) --end;
            if (!rewind_append_delta(position + block + start, b + start, end - start)) return;
            // Continues from the end of the scan, not of the run: the bytes trimmed off are known
            // to be equal.
            i = scan_end;
        }
    }
}

void RewindRegion::WriteDelta(const uint8_t* data, size_t position) const {
    const size_t page = static_cast<size_t>(1) << page_shift;
    size_t tracked = static_cast<size_t>(pages) << page_shift;
    if (tracked > length) tracked = length;
    for (uint32_t p = 0; p < pages && !stream.error; ++p) {
        // A page without the mark has not been written since the last snapshot, so the base
        // already holds its contents and it is not even read.
        if (!(dirty[p] & mark)) continue;
        const size_t off = static_cast<size_t>(p) << page_shift;
        if (off >= length) break;
        const size_t n = length - off < page ? length - off : page;
        rewind_compare_blocks(data + off, position + off, n);
    }
    // Bytes past the tracked pages have no marks: compared whole.
    if (tracked < length && !stream.error) rewind_compare_blocks(data + tracked, position + tracked, length - tracked);
}

bool rewind_write(const void* data, size_t length) {
    if (stream.error || stream.position + length > stream.limit) {
        // The error stays set for the rest of the capture, so all later writes are refused too.
        stream.error = true;
        return false;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (stream.first) {
        std::memcpy(rewind_base + stream.position, bytes, length);
    } else {
        const RewindRegion* region = nullptr;
        for (int i = 0; i < stream.region_count; ++i) {
            const RewindRegion& r = stream.regions[i];
            // Both the address and the length must match. A region that arrives in pieces or
            // through a copy is compared whole instead, which is slower but gives the same
            // contents.
            if (r.dirty && r.start == bytes && r.length == length) region = &r;
        }
        if (region)
            region->WriteDelta(bytes, stream.position);
        else
            rewind_compare_blocks(bytes, stream.position, length);
    }
    stream.position += length;
    return !stream.error;
}

bool rewind_store_screen(int width, int height) {
    // A snapshot without a usable picture still counts as a success; only its state is stored.
    if (!ScreenSizeValid(width, height) || !emu_frame_buffer) return true;
    const size_t w = static_cast<size_t>(width);
    const size_t rows = RoundUp8(static_cast<size_t>(height));
    // One flag for each row: 0 is stored in full, 1 repeats the row above, 2 has its pixels in
    // equal pairs and stores one of each. A row flagged 1 may follow another such row, so its
    // pixels are those of the nearest row above with another flag.
    uint8_t flags[kRewindMaxScreenHeight] = {};
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = emu_frame_buffer + static_cast<size_t>(y) * w;
        if (y > 0 && std::memcmp(row, row - w, w * 4) == 0) {
            flags[y] = 1;
            continue;
        }
        bool doubled = (w & 1) == 0;
        for (size_t x = 0; doubled && x < w; x += 2) doubled = row[x] == row[x + 1];
        flags[y] = doubled ? 2 : 0;
    }
    // The flags follow the state, padded to a multiple of 8: 350 rows take 352 bytes. The narrow
    // limit keeps them out of the pixel area.
    stream.position = rewind_module().state_bytes;
    stream.limit = rewind_module().state_bytes + rows;
    if (!rewind_write(flags, rows)) return false;
    stream.limit = rewind_module().snapshot_bytes;
    uint32_t half[kRewindMaxScreenWidth / 2];
    for (int y = 0; y < height; ++y) {
        if (flags[y] == 1) continue;
        const uint32_t* row = emu_frame_buffer + static_cast<size_t>(y) * w;
        // Each row has a fixed place whatever the flags of the others, so a row that stays the
        // same adds nothing to the delta. At width 640, row 10 starts 25600 bytes after the flags.
        stream.position = rewind_module().state_bytes + rows + static_cast<size_t>(y) * w * 4;
        bool ok;
        if (flags[y] == 2) {
            // Only the first half of the row's place is written; the second half keeps old bytes
            // that the flag makes meaningless.
            for (size_t x = 0; x < w / 2; ++x) half[x] = row[x * 2];
            ok = rewind_write(half, w * 2);
        } else {
            ok = rewind_write(row, w * 4);
        }
        if (!ok) return false;
    }
    return true;
}

void rewind_capture(bool whole_frame) {
    // Rewind switched off, by whatever switched it: the history and the bus's
    // dirty-page marking go at once, so that switching it on again starts a
    // new history instead of one across the gap.
    if (!config_rewind.Enabled) {
        if (rewind_base || rewind_module().ring) rewind_reset();
        return;
    }
    if (emu_media_loading != 0 || !emu_core || !emu_core->powered || emu_core->paused || rewind_holding) return;
    // In the normal layout only whole frames count: with an interval of 3, every third one is
    // captured.
    if (!DebugLayout()) {
        if (!whole_frame) return;
        int interval = config_rewind.FramesPerSnapshot;
        if (interval < 1) interval = 1;
        if (interval > 60) interval = 60;
        if (++capture_frames < static_cast<uint32_t>(interval)) return;
    }
    capture_frames = 0;

    // The budget may have been lowered since the allocation. If two snapshots no longer fit,
    // everything is freed, and the allocation below then checks the new budget.
    if (rewind_base && rewind_memory_budget() < 2 * static_cast<uint64_t>(rewind_module().snapshot_bytes)) {
        rewind_stop_dirty_tracking();
        rewind_free_all();
    }
    if (!rewind_base && !rewind_allocate()) return;

    // Guest RAM is compared only in the pages written since the last
    // snapshot once the bus's marks cover everything since then.
    KorvaneCore& core = *emu_core;
    core.SetRewindTracking(true);
    rewind_begin_stream(rewind_module().count == 0, rewind_module().state_bytes);
    const MemoryBus* bus = core.MemoryView();
    // The marks are used only while tracking is on and its baseline is valid. Otherwise no region
    // is registered and RAM is compared in full.
    if (bus && (bus->dirty_tracking & MemoryBus::kDirtyRewind) &&
        (bus->dirty_baseline_valid & MemoryBus::kDirtyRewind) && bus->dirty_pages && bus->ram_buffer) {
        RewindRegion& ram = stream.regions[stream.region_count++];
        ram.start = bus->ram_buffer.get();
        ram.length = bus->ram_buffer_size;
        ram.dirty = bus->dirty_pages.get();
        ram.mark = MemoryBus::kDirtyRewind;
        ram.pages = bus->dirty_page_count;
        ram.page_shift = 12;
        // The marks are of the mapped RAM, which starts the buffer.
        if (bus->ram != ram.start) stream.region_count = 0;
    }

    EmuVideoInfo video;
    emu_get_video_info(video);
    const bool screen_valid = ScreenSizeValid(video.screen_width, video.screen_height);
    const size_t screen_bytes =
        screen_valid ? RoundUp8(static_cast<size_t>(video.screen_height)) +
                           static_cast<size_t>(video.screen_width) * static_cast<size_t>(video.screen_height) * 4
                     : 0;

    RewindStreamBuf sink;
    bool ok;
    uint64_t state_length = 0;
    {
        std::ostream out(&sink);
        ok = core.SaveState(out, &state_length, false, false);
    }
    // The last small fields are still gathered here. They must reach the sink before
    // rewind_store_screen moves the stream position to the screen area.
    if (!sink.Flush()) ok = false;
    if (ok) ok = rewind_store_screen(video.screen_width, video.screen_height);
    // A failed first capture needs no undo: the ring is still empty, so the next one copies
    // everything again. The dirty marks are not cleared on this path, so the next capture still
    // finds the pages written before the failure.
    if (!ok || stream.error) {
        // Undo what this capture changed in the base.
        if (!stream.first) rewind_apply_delta(rewind_base, rewind_delta_buffer, stream.delta_length);
        return;
    }

    // Only now does the base hold the contents of all marked pages; clearing earlier would lose
    // their changes if the capture failed.
    core.ClearRewindMarks();
    if (screen_bytes > rewind_module().max_screen_bytes) rewind_module().max_screen_bytes = screen_bytes;

    // If the ring cannot grow, the oldest record gives up its slot, which in a full ring is the
    // one at `next`.
    if (rewind_module().count == rewind_module().capacity && !rewind_grow_ring()) rewind_drop_oldest();

    // The delta leads from the new base back to the previous snapshot, so that record stores it
    // and the newest has none. An empty delta is not stored: both snapshots are then the same.
    if (rewind_module().count > 0 && stream.delta_length != 0) {
        uint8_t* block = TakeDeltaBlock(stream.delta_length);
        // Without this delta no older snapshot can be reached from the new base, so the whole
        // history goes and the new record starts another.
        if (!block) {
            Log::Print("Rewind: failed to allocate a %zu byte delta", stream.delta_length);
            while (rewind_module().count > 0) rewind_drop_oldest();
        } else {
            std::memcpy(block, rewind_delta_buffer, stream.delta_length);
            RewindSnapshot& previous =
                rewind_module().ring[(rewind_module().next + rewind_module().capacity - 1) % rewind_module().capacity];
            previous.delta = block;
            previous.delta_length = stream.delta_length;
            rewind_module().stored_bytes += stream.delta_length;
            rewind_module().bytes_since_full += stream.delta_length;
        }
    }

    RewindSnapshot& record = rewind_module().ring[rewind_module().next];
    // Clears what an earlier use of the slot may have left before its pointers are replaced.
    FreeSnapshotBlocks(record);
    record.state_length = static_cast<uint32_t>(state_length);
    record.time = core.SchedulerView() ? core.SchedulerView()->now : 0;
    record.screen_width = video.screen_width;
    record.screen_height = video.screen_height;
    record.display_width = video.display_width;
    record.display_height = video.display_height;
    if (DebugLayout() && core.CpuDebugView()) record.call_stack = core.CpuDebugView()->stack_frames.ToVector();

    if (DebugLayout()) {
        const size_t copy = rewind_module().max_screen_bytes + rewind_module().state_bytes;
        // A full copy is made once the deltas since the last one reach four times its size: with a
        // copy of 20 MiB, after 80 MiB. If the memory is refused, the sum is kept and the next
        // capture tries again.
        if (rewind_module().bytes_since_full >= 4 * static_cast<uint64_t>(copy)) {
            uint8_t* full = static_cast<uint8_t*>(std::malloc(copy));
            if (full) {
                std::memcpy(full, rewind_base, copy);
                record.full = full;
                record.full_length = copy;
                rewind_module().stored_bytes += copy;
                rewind_module().bytes_since_full = 0;
            }
        }
    }

    ++rewind_module().count;
    rewind_module().next = (rewind_module().next + 1) % rewind_module().capacity;

    // Read again, as the setting may have changed. The newest record always stays, because its
    // contents are the base itself.
    const uint64_t budget = rewind_memory_budget();
    while (rewind_module().count > 1 && rewind_memory_usage() > budget) rewind_drop_oldest();
}
