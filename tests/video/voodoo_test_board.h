// A Voodoo board for the drawing tests: attached to a scheduler, enabled
// and reset, its memory decoded, drawing inline on the caller's thread.
#pragma once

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
