// A Voodoo board for the drawing tests: attached to a scheduler, enabled
// and reset, its memory decoded, drawing inline on the caller's thread.
#pragma once

#include <cstdint>
#include <random>

#include "machine_scheduler.h"
#include "video/voodoo.h"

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
