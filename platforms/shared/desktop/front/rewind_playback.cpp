// The rewind buffer's playback side: restoring a snapshot into the machine,
// the hold of the Rewind hotkey (running backwards in real time), and seeks
// that become permanent only when emulation resumes.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "front/config.h"
#include "front/emu.h"
#include "front/front_hooks.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "bus/machine_scheduler.h"
#include "front/rewind.h"
#include "front/sound_queue.h"

namespace {

uint64_t SteadyNanoseconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t hold_reference = 0;  // clock at the previous held frame, 0 none

// `next` is the slot after the newest snapshot, so k counts back from `next` - 1. Adding
// `capacity` first keeps the unsigned subtraction from wrapping: with capacity 8, next 2 and k 3,
// the slot is (2 + 8 - 1 - 3) % 8 = 6. k must be below `capacity`, which must not be zero.
uint32_t RingIndex(int k) {
    return (rewind_module().next + rewind_module().capacity - 1 - static_cast<uint32_t>(k)) % rewind_module().capacity;
}

RewindSnapshot& Record(int k) { return rewind_module().ring[RingIndex(k)]; }

size_t RoundUp8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// The frame buffer from a snapshot's screen area.
void RebuildScreen(const uint8_t* buffer, const RewindSnapshot& r) {
    const int width = r.screen_width, height = r.screen_height;
    if (width <= 0 || width > kRewindMaxScreenWidth || height <= 0 || height > kRewindMaxScreenHeight ||
        !emu_frame_buffer)
        return;
    const size_t w = static_cast<size_t>(width);
    // The flag bytes are padded, so pixel rows start at this offset: a height of 225 puts row 0 at
    // 232.
    const size_t rows = RoundUp8(static_cast<size_t>(height));
    const uint8_t* flags = buffer + rewind_module().state_bytes;
    if (emu_core) emu_core->FrameBufferOverwritten();
    // Rows go top to bottom because flag 1 repeats the row above from the frame buffer, which must
    // be rebuilt by then. Row 0 has none above and reads its stored pixels.
    for (int y = 0; y < height; ++y) {
        uint32_t* row = emu_frame_buffer + static_cast<size_t>(y) * w;
        const uint8_t* stored = buffer + rewind_module().state_bytes + rows + static_cast<size_t>(y) * w * 4;
        if (flags[y] == 1 && y > 0) {
            std::memcpy(row, row - w, w * 4);
        } else if (flags[y] == 2) {
            // Flag 2 marks a row stored at half width: for w = 640, 320 stored pixels are each
            // written twice.
            for (size_t x = 0; x < w / 2; ++x) {
                uint32_t p;
                std::memcpy(&p, stored + x * 4, 4);
                row[x * 2] = row[x * 2 + 1] = p;
            }
        } else {
            std::memcpy(row, stored, w * 4);
        }
    }
}

// Moves `buffer` one snapshot in either direction between k - 1 and k, since XOR undoes itself.
// The buffer must hold exactly one of those two.
void ApplyDeltaOf(uint8_t* buffer, int k) {
    const RewindSnapshot& r = Record(k);
    if (r.delta_length) rewind_apply_delta(buffer, r.delta, r.delta_length);
    rewind_module().seek_applied_bytes += r.delta_length;
}

}  // namespace

uint64_t (*rewind_clock_ns)() = SteadyNanoseconds;

// `buffer` must already hold snapshot k in full; the record supplies only the state length, call
// stack and picture size. If the load fails, the call stack and picture are not touched.
bool rewind_restore(const uint8_t* buffer, int k) {
    if (!emu_core || !buffer || k < 0 || static_cast<uint32_t>(k) >= rewind_module().count) return false;
    const RewindSnapshot& r = Record(k);
    if (!emu_core->LoadStateFromBuffer(buffer, r.state_length)) return false;
    emu_resync_after_state_load();
    emu_core->SetCallStack(r.call_stack);
    RebuildScreen(buffer, r);
    emu_frame_stale = false;
    // Nothing held on the host stays pressed across the jump.
    front_release_input(false);
    return true;
}

// Discards the newest snapshot and rolls the base back to the one before; the machine itself is
// not changed. The new newest then gives up its delta, because the base now holds it directly.
void rewind_step_back() {
    if (rewind_module().count == 0) return;
    rewind_free_snapshot(RingIndex(0));
    --rewind_module().count;
    rewind_module().next = (rewind_module().next + rewind_module().capacity - 1) % rewind_module().capacity;
    if (rewind_module().count == 0) return;
    RewindSnapshot& newest = Record(0);
    if (newest.delta_length) {
        rewind_apply_delta(rewind_base, newest.delta, newest.delta_length);
        rewind_module().stored_bytes -= newest.delta_length;
        std::free(newest.delta);
        newest.delta = nullptr;
        newest.delta_length = 0;
    }
}

// Returns seconds, so 57272720 ticks give 2.0. A k out of range gives 0, as does a time not older
// than the newest, which would wrap the unsigned difference.
double rewind_snapshot_age(int k) {
    if (k <= 0 || static_cast<uint32_t>(k) >= rewind_module().count) return 0.0;
    const uint64_t newest = Record(0).time, then = Record(k).time;
    if (then >= newest) return 0.0;
    return static_cast<double>(newest - then) / static_cast<double>(kRewindTicksPerSecond);
}

// The delta of the lower index is left out because it leads to a still newer snapshot: between 2
// and 5 the sum covers 3, 4 and 5, whichever way the move goes. Both indices must be in range.
uint64_t rewind_delta_bytes(int a, int b) {
    if (a == b) return 0;
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    uint64_t sum = 0;
    for (int k = lo + 1; k <= hi; ++k) sum += Record(k).delta_length;
    return sum;
}

// Recounts from the newest back to the nearest full copy, including that record's own delta.
// Without a full copy, the sum covers the whole ring.
void rewind_bytes_to_full_copy() {
    uint64_t sum = 0;
    for (uint32_t k = 0; k < rewind_module().count; ++k) {
        const RewindSnapshot& r = Record(static_cast<int>(k));
        sum += r.delta_length;
        if (r.full) break;
    }
    rewind_module().bytes_since_full = sum;
}

void rewind_end_seek() {
    std::free(rewind_seek_buffer);
    rewind_seek_buffer = nullptr;
    rewind_seek_index = -1;
}

bool rewind_seek(int n) {
    if (n < 0 || static_cast<uint32_t>(n) >= rewind_module().count || !rewind_base) return false;
    // The newest snapshot is the base itself, so no seek buffer is needed; an existing one keeps
    // its contents for a later seek.
    if (n == 0) {
        if (!rewind_restore(rewind_base, 0)) return false;
        rewind_commit_count = 0;
        return true;
    }
    const size_t copy = rewind_module().max_screen_bytes + rewind_module().state_bytes;
    if (!rewind_seek_buffer) {
        rewind_seek_buffer = static_cast<uint8_t*>(std::malloc(rewind_module().snapshot_bytes));
        if (!rewind_seek_buffer) {
            Log::Print("Rewind: failed to allocate a %zu byte seek buffer", rewind_module().snapshot_bytes);
            return false;
        }
        // Copies below stop at `copy`, and a commit can make this buffer the base, so the tail
        // must not keep indeterminate bytes.
        std::memset(rewind_seek_buffer + copy, 0, rewind_module().snapshot_bytes - copy);
        rewind_seek_index = -1;
        // The seek buffer counts in the budget: older snapshots make room,
        // never the one sought.
        const uint64_t budget = rewind_memory_budget();
        while (static_cast<uint32_t>(n) + 1 < rewind_module().count && rewind_memory_usage() > budget)
            rewind_drop_oldest();
    }

    // The cheapest start: the base, the seek buffer's snapshot, or a full copy.
    enum { kFromBase, kFromSeek, kFromFull } from = kFromBase;
    int start = 0;
    // Cost is counted in bytes copied plus delta bytes applied. The seek buffer is changed in
    // place and saves the copy. With copy 1000, deltas of 100 and n = 5, the base costs 1500,
    // while a seek buffer at 8 costs 300 and wins.
    uint64_t best = copy + rewind_delta_bytes(0, n);
    if (rewind_seek_index >= 0) {
        const uint64_t cost = rewind_delta_bytes(rewind_seek_index, n);
        if (cost <= best) {
            best = cost;
            from = kFromSeek;
            start = rewind_seek_index;
        }
    }
    // Cost only grows with distance from n, so the first full copy found is the cheapest on this
    // side, and the scan ends once none could win.
    for (int m = n; m >= 1 && copy + rewind_delta_bytes(m, n) < best; --m) {
        if (Record(m).full) {
            best = copy + rewind_delta_bytes(m, n);
            from = kFromFull;
            start = m;
            break;
        }
    }
    for (int m = n + 1; static_cast<uint32_t>(m) < rewind_module().count && copy + rewind_delta_bytes(n, m) < best;
         ++m) {
        if (Record(m).full) {
            best = copy + rewind_delta_bytes(n, m);
            from = kFromFull;
            start = m;
            break;
        }
    }

    if (from == kFromFull) {
        const RewindSnapshot& r = Record(start);
        std::memcpy(rewind_seek_buffer, r.full, r.full_length);
        // Deltas need the exact bytes of the neighbouring snapshot, so leftovers from an earlier
        // seek must not remain past a shorter full copy.
        if (r.full_length < copy) std::memset(rewind_seek_buffer + r.full_length, 0, copy - r.full_length);
    } else if (from == kFromBase) {
        std::memcpy(rewind_seek_buffer, rewind_base, copy);
    }
    rewind_module().seek_applied_bytes = 0;
    // From 2 to 5 this applies deltas 3, 4, 5; from 5 to 2 it applies 5, 4, 3. An equal start
    // applies none.
    if (start < n) {
        for (int k = start + 1; k <= n; ++k) ApplyDeltaOf(rewind_seek_buffer, k);
    } else {
        for (int k = start; k > n; --k) ApplyDeltaOf(rewind_seek_buffer, k);
    }
    // Set before the restore because the buffer holds snapshot n even if the load fails. The
    // commit count changes only on success.
    rewind_seek_index = n;
    if (!rewind_restore(rewind_seek_buffer, n)) return false;
    rewind_commit_count = n;
    return true;
}

void rewind_commit_seek() {
    const int a = rewind_commit_count;
    if (a > 0 && static_cast<uint32_t>(a) < rewind_module().count) {
        // The seek buffer already holds the target, so the newer snapshots are freed without
        // applying their deltas and the buffer becomes the base. After the swap, rewind_end_seek
        // frees the old base.
        if (rewind_seek_buffer && rewind_seek_index == a) {
            for (int i = 0; i < a; ++i) {
                rewind_free_snapshot(RingIndex(0));
                --rewind_module().count;
                rewind_module().next = (rewind_module().next + rewind_module().capacity - 1) % rewind_module().capacity;
            }
            RewindSnapshot& newest = Record(0);
            rewind_module().stored_bytes -= newest.delta_length;
            std::free(newest.delta);
            newest.delta = nullptr;
            newest.delta_length = 0;
            uint8_t* swap = rewind_base;
            rewind_base = rewind_seek_buffer;
            rewind_seek_buffer = swap;
        } else {
            for (int i = 0; i < a; ++i) rewind_step_back();
        }
        rewind_bytes_to_full_copy();
    }
    rewind_end_seek();
    rewind_commit_count = -1;
}

bool rewind_hold_start() {
    if (emu_media_loading != 0 || !emu_core || !emu_core->powered || !config_rewind.Enabled ||
        rewind_module().count == 0 || rewind_holding)
        return false;
    hold_reference = 0;
    rewind_holding = true;
    rewind_hold_time = emu_core->SchedulerView() ? emu_core->SchedulerView()->now : 0;
    front_reapply_pacing();
    emu_notify(0, "Rewinding", nullptr, "rewind");
    return true;
}

void rewind_hold_step() {
    if (!rewind_holding) return;
    const uint64_t now = rewind_clock_ns();
    double step = 0.0;
    if (hold_reference != 0) {
        double dt = static_cast<double>(now - hold_reference) / 1e9;
        if (dt < 0.0) dt = 0.0;
        // A stall counts as at most a quarter second, so with a Speed of 2 one step goes back no
        // more than 0.5 s.
        if (dt > 0.25) dt = 0.25;
        step = dt * config_rewind.Speed;
    }
    hold_reference = now;
    if (step > 0.0 && rewind_module().count > 0 && rewind_base) {
        // The steps below renumber the ring, which would leave the seek index and the pending
        // commit pointing at other snapshots.
        rewind_end_seek();
        rewind_commit_count = -1;
        const uint64_t back = static_cast<uint64_t>(step * static_cast<double>(kRewindTicksPerSecond));
        rewind_hold_time = rewind_hold_time > back ? rewind_hold_time - back : 0;
        uint32_t i = 0;
        while (i < rewind_module().count && Record(static_cast<int>(i)).time >= rewind_hold_time) ++i;
        // i counts the snapshots at or after the hold time, and the oldest of them is shown. With
        // i = 3, two steps make it the base, it is restored, and a third step drops it so the next
        // frame does not match it again. With i = 0 the picture stays until the hold time reaches
        // a snapshot.
        if (i > 0) {
            for (uint32_t s = 0; s + 1 < i; ++s) rewind_step_back();
            const bool restored = rewind_restore(rewind_base, 0);
            rewind_step_back();
            rewind_bytes_to_full_copy();
            if (restored) ++emu_frame_serial;
        }
    }
    // A held frame sounds like a paused one.
    std::memset(emu_audio_buffer, 0, kSoundQueueUnitBytes);
    sound_queue_write(emu_audio_buffer, 1600, false, false, 1.0f, false);
}

// The ring was already shortened during the hold, so play continues from the last restored
// snapshot without a commit.
void rewind_hold_end() {
    if (!rewind_holding) return;
    rewind_holding = false;
    front_release_input(true);
    hold_reference = 0;
    front_reapply_pacing();
    emu_restart_audio();
}
