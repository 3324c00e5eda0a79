// Helpers of the Voodoo drawing tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "bus/machine_scheduler.h"
#include "video/voodoo.h"

// Attaches board to scheduler, enabled and reset, its memory decoded,
// drawing inline on the caller's thread.
inline void StartInlineVoodoo(Voodoo& board, MachineScheduler& scheduler) {
    board.Attach(nullptr, &scheduler, nullptr);
    board.enabled = true;
    board.Reset();
    board.WritePciConfig(0, 0x40, 3);
    board.renderer->worker_override = 0;
    board.render_thread = false;
    board.UpdateRenderThread();
}

// A value in [-n, n] from rng (n up to 2^30 and beyond: the range is
// worked out wide).
inline int32_t SignedInRange(std::mt19937& rng, int32_t n) {
    return static_cast<int32_t>(static_cast<int64_t>(rng() % (2 * static_cast<uint64_t>(n) + 1)) - n);
}

// Index of the first differing element, or -1.
template <typename T>
inline int64_t FirstDifference(const T* a, const T* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int64_t>(i);
    return -1;
}

// Two boards drew alike: both buffers, counters, texture memory, dirty
// pages, stipple and the buffer shown.
inline void ExpectSameBoards(const Voodoo& a, const Voodoo& b, const std::string& what) {
    int64_t at = FirstDifference(a.frame_buffer.get(), b.frame_buffer.get(), Voodoo::kFrameBufferWords);
    EXPECT_EQ(at, -1) << what << ": first differing word " << at << " (buffer " << at / 307200 << ", x "
                      << (at % 307200) % 640 << ", y " << (at % 307200) / 640 << ")";
    EXPECT_EQ(a.stats.pixels_in, b.stats.pixels_in) << what;
    EXPECT_EQ(a.stats.chroma_fail, b.stats.chroma_fail) << what;
    EXPECT_EQ(a.stats.zfunc_fail, b.stats.zfunc_fail) << what;
    EXPECT_EQ(a.stats.afunc_fail, b.stats.afunc_fail) << what;
    EXPECT_EQ(a.stats.pixels_out, b.stats.pixels_out) << what;
    EXPECT_EQ(FirstDifference(a.tmu.memory.get(), b.tmu.memory.get(), VoodooTmu::kMemoryBytes), -1) << what;
    EXPECT_EQ(FirstDifference(a.fb_page_dirty, b.fb_page_dirty, 512), -1) << what;
    EXPECT_EQ(FirstDifference(a.tmu.page_dirty, b.tmu.page_dirty, 512), -1) << what;
    EXPECT_EQ(a.regs[Voodoo::kStipple], b.regs[Voodoo::kStipple]) << what;
    EXPECT_EQ(a.front_buffer, b.front_buffer) << what;
}
