// Run-ahead frames: the real frame, a saved state, the speculative frames
// into the same picture, and the state loaded back.
#include "front/run_ahead.h"

#include <cstdlib>

#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "base/log.h"

RunAheadModule& run_ahead_module() {
    static RunAheadModule state;
    return state;
}

namespace {

int16_t* scratch_audio = nullptr;  // the speculative frames' sound, thrown away
bool disk_refusal_logged = false;

}  // namespace

int run_ahead_frames() {
    const int n = config_emulator.RunAhead;
    if (n <= 0 || config_emulator.ffwd || config_debug.Debug || emu_is_vgm_recording()) return 0;
    return n > 3 ? 3 : n;
}

bool run_ahead_allocate() {
    uint64_t length = 0;
    if (!emu_core || !emu_core->SaveStateToBuffer(nullptr, &length) || length == 0) return false;
    if (!scratch_audio) scratch_audio = static_cast<int16_t*>(std::malloc(kEmuAudioBufferBytes));
    if (run_ahead_module().state && run_ahead_module().state_size >= length && scratch_audio) return true;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length)));
    if (!buffer || !scratch_audio) {
        std::free(buffer);
        Log::Print("Run-ahead: failed to allocate %zu bytes, disabling run-ahead", static_cast<size_t>(length));
        config_emulator.RunAhead = 0;
        return false;
    }
    std::free(run_ahead_module().state);
    run_ahead_module().state = buffer;
    run_ahead_module().state_size = static_cast<size_t>(length);
    return true;
}

void run_ahead_free() {
    if (emu_core) emu_core->ForgetReusedStateBuffer();
    std::free(run_ahead_module().state);
    std::free(scratch_audio);
    run_ahead_module().state = nullptr;
    scratch_audio = nullptr;
    run_ahead_module().state_size = 0;
}

FrameResult run_ahead_frame(int n, int* sample_count) {
    KorvaneCore& core = *emu_core;
    const FrameResult result = core.RunFrame(emu_frame_buffer, emu_audio_buffer, sample_count, true);
    if (result != kFrameRan) return result;
    if (!run_ahead_module().state && !run_ahead_allocate()) return result;
    uint64_t length = run_ahead_module().state_size;
    // The buffer holds last frame's state: only the RAM pages written since
    // are copied into it, and only those the speculative frames write are
    // copied back.
    if (!core.SaveStateToReusedBuffer(run_ahead_module().state, &length)) {
        run_ahead_allocate();  // the state may have grown
        return result;
    }
    // Speculative frames never reach a disk: a disk that cannot keep their
    // writes apart suspends run-ahead until it can.
    if (!core.BeginDiskSpeculation()) {
        if (!disk_refusal_logged)
            Log::Print("Run-ahead: a hard disk cannot keep speculative writes apart; run-ahead suspended");
        disk_refusal_logged = true;
        return result;
    }
    disk_refusal_logged = false;
    const int32_t midi_mode = core.MidiQueueMode();
    if (midi_mode >= 0) core.SetMidiQueueMode(0);  // tracked, not sent

    core.SetNetSpeculative(true);
    for (int i = 0; i < n && core.powered; ++i) {
        core.RunFrame(emu_frame_buffer, scratch_audio, nullptr, i == n - 1);
        ++run_ahead_module().extra_frames;
    }
    core.SetNetSpeculative(false);
    core.EndDiskSpeculation();
    // A guest that switched the machine off stays off. The state was written
    // by this machine a moment ago into a buffer nothing else touches, so the
    // load skips the safety copy of the machine that a foreign state needs:
    // that copy was a third of the cost of each run-ahead frame's state work.
    if (core.powered && !core.LoadStateFromReusedBuffer(run_ahead_module().state, length)) {
        emu_resync_after_state_load();
        Log::Print("Run-ahead: failed to restore state, disabling run-ahead");
        config_emulator.RunAhead = 0;
    }
    if (midi_mode >= 0) core.SetMidiQueueMode(midi_mode);
    return result;
}
