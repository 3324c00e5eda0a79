// The emulator front's life cycle, per-frame update, power and run state.
#include "emu.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "config.h"
#include "devices/guest_port.h"
#include "devices/keyboard.h"
#include "devices/keyboard_controller.h"
#include "host_input.h"
#include "korvane_core.h"
#include "log.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "machine_model.h"
#include "sound_queue.h"
#include "typing_queue.h"
#include "video/video_card.h"

// Null until emu_init succeeds and again after emu_destroy, so the entry points here test it
// before they use the machine. The settings, the run state and the host's input all reach the
// machine through this pointer. emu_update then runs at most one frame per call and hands its
// sound to the queue.
KorvaneCore* emu_core = nullptr;

uint32_t* emu_frame_buffer = nullptr;
int16_t* emu_audio_buffer = nullptr;
uint8_t* emu_vram_viewer_buffers[2] = {nullptr, nullptr};
// Allocated by emu_get_frame_rgba on its first use, not by emu_init.
uint8_t* emu_frame_rgba = nullptr;
// While this is not 0, emu_update returns at once and powering on or off is refused, so neither
// disturbs the machine during a media job.
std::atomic<int> emu_media_loading{0};
bool emu_game_settings_active = false;

// 0 runs, 1 steps into, 2 steps over, 3 runs emu_debug_frames_to_run whole frames, 4 is stopped.
// emu_update looks at it only while config_debug.Debug is on.
int32_t emu_debug_run_state = 4;
int32_t emu_debug_frames_to_run = 0;
bool emu_debug_stopped_event = false;
bool emu_debug_breakpoints_disabled = false;
bool emu_debug_skip_breakpoint_once = false;
uint64_t emu_debug_breakpoint_hits = 0;

uint64_t emu_frame_count = 0;
// Counts completed frames like emu_frame_count, but emu_clear_frame_and_audio leaves it alone, so
// it keeps rising across restarts while the other goes back to 0.
uint64_t emu_frame_serial = 0;
bool emu_frame_stale = false;
uint32_t emu_restart_count = 0;
int32_t emu_last_sample_count = 0;

bool emu_audio_sync = true;
bool emu_audio_dynamic_rate = false;
float emu_audio_rate_scale = 1.0f;
bool emu_audio_enabled = true;

namespace {

constexpr const char* kSource = "platforms/shared/desktop/emu";

// Works on a half-finished set, because freeing null does nothing, and can run twice, because each
// pointer is nulled. The failure paths of emu_init and both paths of emu_destroy rely on that.
void FreeBuffers() {
    std::free(emu_frame_buffer);
    std::free(emu_audio_buffer);
    emu_frame_buffer = nullptr;
    emu_audio_buffer = nullptr;
    emu_free_debugger_buffers();
    std::free(emu_frame_rgba);
    emu_frame_rgba = nullptr;
}

// Reuses the frame's audio buffer, so whatever samples it still held are lost. Sync and dynamic
// rate are passed as off, with a rate scale of 1.
void QueueSilence() {
    std::memset(emu_audio_buffer, 0, kSoundQueueUnitBytes);
    sound_queue_write(emu_audio_buffer, 1600, false, false, 1.0f, false);
}

// The one way emu_update stops the debugger. Dropping the frames still to run keeps a breakpoint
// hit in a longer run from leaving a remainder for the next step.
void EnterBreak() {
    emu_debug_run_state = 4;
    emu_debug_frames_to_run = 0;
    emu_debug_stopped_event = true;
}

}  // namespace

// Only writes to the log here. A kind outside 0 to 3 is shown as Info, a null title prints
// nothing, and a null or empty message leaves just the title.
void emu_notify(int kind, const char* title, const char* message, const char* id) {
    (void)id;
    if (!title) return;
    static const char* const kKinds[] = {"Info", "Success", "Warning", "Error"};
    const char* k = (kind >= 0 && kind <= 3) ? kKinds[kind] : "Info";
    if (message && message[0])
        Log::Print("%s: %s - %s", k, title, message);
    else
        Log::Print("%s: %s", k, title);
}

// Builds buffers, core, sound queue and MCP state in that order. Each failure undoes what was made
// before it and returns false with emu_core null, so a later emu_destroy has only buffers to look
// at.
bool emu_init() {
    emu_frame_buffer = static_cast<uint32_t*>(std::malloc(kEmuFrameBufferBytes));
    emu_audio_buffer = static_cast<int16_t*>(std::malloc(kEmuAudioBufferBytes));
    if (!emu_frame_buffer || !emu_audio_buffer) {
        Log::Print("ERROR [%s:%d] Unable to allocate emulator buffers", kSource, __LINE__);
        FreeBuffers();
        return false;
    }
    std::memset(emu_frame_buffer, 0, kEmuFrameBufferBytes);
    std::memset(emu_audio_buffer, 0, kEmuAudioBufferBytes);
    emu_frame_stale = false;

    emu_vram_viewer_buffers[0] = static_cast<uint8_t*>(std::calloc(1, kEmuVramViewerBytes));
    emu_vram_viewer_buffers[1] = static_cast<uint8_t*>(std::malloc(kEmuVramViewerBytes));
    if (!emu_vram_viewer_buffers[0] || !emu_vram_viewer_buffers[1]) {
        Log::Print("ERROR [%s:%d] Unable to allocate debugger buffers", kSource, __LINE__);
        FreeBuffers();
        return false;
    }

    emu_core = new (std::nothrow) KorvaneCore();
    if (!emu_core) {
        Log::Print("ERROR [%s:%d] Unable to allocate Korvane core", kSource, __LINE__);
        FreeBuffers();
        return false;
    }
    emu_core->CreateDevices();

    emu_floppy_clear_drive_state(0);
    emu_floppy_clear_drive_state(1);
    sound_queue_init();

    // Pictures left by an earlier run are freed before the entries are overwritten, as the entries
    // hold the only pointers used to free them.
    for (SlotInfo& s : emu_slot_infos) {
        std::free(s.pixels);
        s = SlotInfo();
    }
    emu_slot_generation = 0;
    emu_debug_run_state = 4;
    emu_debug_stopped_event = false;
    emu_debug_frames_to_run = 0;
    emu_debug_breakpoints_disabled = false;
    emu_debug_breakpoint_hits = 0;

    // The MCP server state lives as long as the machine; its endpoint is
    // started later, when the command line or the user asks for it.
    McpServer* server = new (std::nothrow) McpServer();
    // The context is made only once the server exists. On failure it is therefore null in both
    // cases, and deleting the server alone is enough.
    McpToolContext* context = server ? new (std::nothrow) McpToolContext() : nullptr;
    if (!server || !context) {
        delete server;
        sound_queue_destroy();
        delete emu_core;
        emu_core = nullptr;
        FreeBuffers();
        return false;
    }
    // The context borrows the core and does not own it, which is why emu_destroy deletes the
    // context first.
    context->core = emu_core;
    server->context = context;
    // The hooks capture nothing and read the globals when called, so they follow the current
    // values and not those at start-up.
    server->hooks.frame_count = [] { return emu_frame_count; };
    server->hooks.media_loading = [] { return emu_media_loading.load(); };
    server->hooks.pc_key_up = [](int code) { emu_pc_key_up(code); };
    server->hooks.enable_debugger = [] { config_debug.Debug = true; };
    server->hooks.cancel_mcp_typing = [] {
        // Owner 2 marks typing that came from MCP; text queued by another owner goes on.
        if (typing_queue.owner == 2) typing_queue_cancel();
    };
    mcp_server = server;

    emu_frame_count = 0;
    emu_frame_serial = 0;
    emu_audio_sync = true;
    emu_audio_dynamic_rate = false;
    emu_audio_rate_scale = 1.0f;
    emu_audio_enabled = true;
    // Comes after the core and the sound queue exist.
    emu_apply_volumes();
    return true;
}

// The order matters: the media job ends first, then disks and CMOS are saved while the core still
// holds them, then what points into the core goes, then the core itself. A failed save is logged
// and does not stop the exit.
void emu_destroy() {
    if (!emu_core) {
        FreeBuffers();
        return;
    }
    emu_media_job_join();
    typing_queue_cancel();
    if (!emu_floppy_save_all())
        Log::Print("ERROR [%s:%d] Unable to save one or more floppy disks on exit", kSource, __LINE__);
    emu_save_cmos();
    emu_key_map_shutdown();
    emu_cdrom_playlist_clear();
    if (!emu_harddisk_flush_all())
        Log::Print("ERROR [%s:%d] Unable to save one or more hard disks on exit", kSource, __LINE__);
    if (mcp_server) {
        mcp_server->Reset();
        delete mcp_server->context;
        mcp_server->context = nullptr;
        delete mcp_server;
        mcp_server = nullptr;
    }
    emu_stop_vgm_recording();
    sound_queue_destroy();
    delete emu_core;
    emu_core = nullptr;
    emu_cmos_model = -1;
    // Gives back the floppy lock files. It has to follow emu_floppy_save_all, which needs each
    // drive's save path.
    for (int d = 0; d < 2; ++d) emu_floppy_clear_drive_state(d);
    for (SlotInfo& s : emu_slot_infos) {
        std::free(s.pixels);
        s = SlotInfo();
    }
    FreeBuffers();
}

void emu_free_debugger_buffers() {
    std::free(emu_vram_viewer_buffers[0]);
    std::free(emu_vram_viewer_buffers[1]);
    emu_vram_viewer_buffers[0] = emu_vram_viewer_buffers[1] = nullptr;
}

// Shared by power on, power off, reset and a machine that switches itself off. It always ends in
// run state 4, so a caller that wants the machine to run under the debugger must call
// emu_init_debug_run_state afterwards.
void emu_clear_frame_and_audio() {
    // The guest port counts from zero again after a restart; what it held
    // before is not handled again.
    if (emu_core && emu_core->guest_port) {
        emu_program_event_serial = emu_core->guest_port->event_count;
        emu_program_console_pos = emu_core->guest_port->console.total;
    }
    ++emu_restart_count;
    EnterBreak();
    emu_frame_count = 0;
    if (emu_frame_buffer) std::memset(emu_frame_buffer, 0, kEmuFrameBufferBytes);
    if (emu_audio_buffer) std::memset(emu_audio_buffer, 0, kEmuAudioBufferBytes);
    emu_frame_stale = false;
    emu_restart_audio();
}

// The returned buffer belongs to this file and is overwritten by the next call. Sizes are
// multiplied in 64 bits, so huge values are refused instead of wrapping round to a small product.
uint8_t* emu_get_frame_rgba(int width, int height) {
    if (!emu_frame_buffer || width <= 0 || height <= 0 || (uint64_t)width * (uint64_t)height * 4 > kEmuFrameBufferBytes)
        return nullptr;
    // Allocated at the full frame buffer size, so a later call with a larger picture still fits.
    // If this fails, the next call tries again.
    if (!emu_frame_rgba) emu_frame_rgba = static_cast<uint8_t*>(std::malloc(kEmuFrameBufferBytes));
    if (!emu_frame_rgba) return nullptr;
    uint32_t n = (uint32_t)width * (uint32_t)height;
    for (uint32_t i = 0; i < n; ++i) {
        // Pixels are 0x00RRGGBB numbers and the output is bytes in R, G, B, A order: 0x00336699
        // becomes 33 66 99 FF. The top byte is ignored and alpha is always opaque.
        uint32_t p = emu_frame_buffer[i];
        emu_frame_rgba[i * 4 + 0] = (uint8_t)(p >> 16);
        emu_frame_rgba[i * 4 + 1] = (uint8_t)(p >> 8);
        emu_frame_rgba[i * 4 + 2] = (uint8_t)p;
        emu_frame_rgba[i * 4 + 3] = 255;
    }
    return emu_frame_rgba;
}

// Starts from defaults of 640 x 400 at about 60 Hz and replaces each group only when the video
// card has usable values, so callers get nonzero sizes and a period even without a core.
void emu_get_video_info(EmuVideoInfo& info) {
    info = EmuVideoInfo();
    info.screen_width = info.display_width = 640;
    info.screen_height = info.display_height = 400;
    info.sample_rate = 44100;
    info.frame_period_ms = 16.6667f;
    if (!emu_core || !emu_core->video) return;
    const VideoCard& v = *emu_core->video;
    // The frame buffer holds at most 1280 x 1024 pixels.
    if (v.frame_width > 0 && v.frame_height > 0 &&
        (uint64_t)v.frame_width * v.frame_height * 4 <= kEmuFrameBufferBytes) {
        info.screen_width = (int32_t)v.frame_width;
        info.screen_height = (int32_t)v.frame_height;
    }
    if (v.display_width > 0 && v.display_height > 0) {
        info.display_width = (int32_t)v.display_width;
        info.display_height = (int32_t)v.display_height;
    }
    // Period in milliseconds is dots per frame over dots per second. With 800 dots, 449 lines and
    // a 25,175,000 Hz clock that is 359,200 * 1000 / 25,175,000, about 14.27 ms or 70 Hz. Without
    // a signal the default stays.
    if (v.signal && v.dot_clock > 0 && v.dots_per_line > 0 && v.lines_per_frame > 0)
        info.frame_period_ms = (float)((double)v.dots_per_line * v.lines_per_frame * 1000.0 / (double)v.dot_clock);
}

double emu_get_frame_rate() {
    if (!emu_core) return 60.0;
    EmuVideoInfo info;
    emu_get_video_info(info);
    return info.frame_period_ms > 0.0f ? 1000.0 / info.frame_period_ms : 60.0;
}

// --- power ---

void emu_apply_machine_config() {
    if (!emu_core) return;
    int32_t* s = emu_core->machine_settings;
    const ConfigMachine& m = config_machine;
    s[kSetModel] = m.Model;
    s[kSetCpuSpeed] = m.CPUSpeed;
    s[kSetRam] = m.RAM;
    s[kSetFpu] = m.FPU ? 1 : 0;
    s[kSetTurbo] = m.Turbo ? 1 : 0;
    s[kSetFloppyTypeA] = m.FloppyTypeA;
    s[kSetFloppyTypeB] = m.FloppyTypeB;
    s[kSetSoundCard] = m.SoundCard;
    s[kSetSoundIrq] = m.SoundIRQ;
    s[kSetSoundDma] = m.SoundDMA;
    s[kSetMpu401] = m.MPU401;
    s[kSetGus] = m.GUS ? 1 : 0;
    s[kSetMouse] = m.Mouse;
    s[kSetCdromDrive] = m.CDROMDrive;
    s[kSetCdromSpeed] = m.CDROMSpeed;
    s[kSetVideo] = m.Video;
    s[kSetDriveTiming] = m.DriveTiming;
    s[kSetVoodoo] = m.Voodoo ? 1 : 0;
    s[kSetNetworkCard] = m.NetworkCard;
    s[kSetNetworkPort] = m.NetworkPort;
    s[kSetNetworkIrq] = m.NetworkIRQ;
    s[kSetCom1Link] = m.COM1Link;
    s[kSetCom2Link] = m.COM2Link;
    emu_core->CheckConfiguration();
}

void emu_apply_joystick_type() {
    if (!emu_core || !emu_core->host_input) return;
    emu_core->host_input->SetJoystickKind(config_input.Joystick);
}

// False when there is no core or a media job is running; nothing has changed then.
bool emu_power_on() {
    if (!emu_core || emu_media_loading != 0) return false;
    // The CMOS contents are loaded before PowerOn, so the machine starts with them in place.
    emu_load_cmos();
    emu_core->CheckConfiguration();
    emu_core->PowerOn();
    emu_core->powered = 1;
    emu_apply_volumes();
    emu_apply_joystick_type();
    // Needs powered set above: emu_floppy_eject_absent_drives then counts the drives of the
    // running configuration instead of the pending one.
    emu_floppy_eject_absent_drives();
    emu_clear_frame_and_audio();
    // Must come after emu_clear_frame_and_audio, which leaves run state 4. The other way round, a
    // machine under the debugger would stay stopped even with StartPaused off.
    emu_init_debug_run_state();
    emu_update_save_slot_infos();
    return true;
}

void emu_power_off() {
    if (!emu_core || emu_media_loading != 0) return;
    emu_core->PowerOff();
    emu_save_cmos();
    emu_clear_frame_and_audio();
    emu_update_save_slot_infos();
}

// The CMOS load, the start and the two closing calls keep the order used in emu_power_on, for the
// same reasons.
void emu_reset() {
    if (!emu_core) return;
    emu_load_cmos();
    emu_core->PowerOn();
    emu_apply_volumes();
    emu_apply_joystick_type();
    emu_floppy_eject_absent_drives();
    emu_clear_frame_and_audio();
    emu_init_debug_run_state();
}

// Run state 4 alone is not enough: it is also the resting value without the debugger, where
// emu_update runs frames regardless.
bool emu_is_debugger_break() { return config_debug.Debug && emu_debug_run_state == 4; }

void emu_init_debug_run_state() {
    // With the debugger on, StartPaused chooses between stopped and running. With it off the value
    // is 4, which emu_update does not look at.
    emu_debug_run_state = config_debug.Debug ? (config_emulator.StartPaused ? 4 : 0) : 4;
    emu_debug_frames_to_run = 0;
}

void emu_debug_continue() {
    emu_debug_run_state = 0;
    if (emu_core) emu_core->paused = 0;
}

void emu_debug_break() {
    if (emu_core) emu_core->paused = 0;
    emu_debug_frames_to_run = 0;
    emu_debug_skip_breakpoint_once = false;
    // The event is raised only on the change to stopped, so breaking twice reports one stop.
    if (emu_debug_run_state != 4) {
        emu_debug_run_state = 4;
        emu_debug_stopped_event = true;
    }
}

// Adds to the count instead of setting it, so two requests before the next emu_update run two
// frames.
void emu_debug_step_frame() {
    ++emu_debug_frames_to_run;
    emu_debug_run_state = 3;
    if (emu_core) emu_core->paused = 0;
}

void emu_debug_run_frames(int count) {
    emu_debug_run_state = 3;
    // A count of 0 or less runs one frame. Requests add up: 5 and then 3 before any update gives
    // 8.
    emu_debug_frames_to_run += count > 0 ? count : 1;
    if (emu_core) emu_core->paused = 0;
}

void emu_set_turbo(bool on) {
    // While game settings are active the switch changes only the core, and the user's own machine
    // setting keeps its value.
    if (!emu_game_settings_active) config_machine.Turbo = on;
    if (!emu_core) return;
    emu_core->machine_settings[kSetTurbo] = on ? 1 : 0;
    // A negative override means none is set. Only one already in force is changed, so the switch
    // does not create an override.
    if (emu_core->machine_overrides[kSetTurbo] >= 0) emu_core->machine_overrides[kSetTurbo] = on ? 1 : 0;
    // Both the running and the pending configuration change, so turbo works at once and is not
    // undone when the pending one is taken up. The clock rate and timing model are then derived
    // again.
    emu_core->running_config.turbo = on ? 1 : 0;
    emu_core->pending_config.turbo = on ? 1 : 0;
    emu_core->ApplyClockRate();
    emu_core->ApplyTimingModel();
}

// --- input ---

bool emu_pc_key_down(int code) {
    if (!emu_core || !emu_core->keyboard || !emu_core->kbc || !emu_core->scheduler) return false;
    uint64_t now = emu_core->scheduler->now;
    // The controller is brought up to the present before the key changes, so earlier work is done
    // without it. Afterwards the next event is scheduled again, since the key may have given the
    // controller something to do.
    emu_core->kbc->RunUntil(now);
    bool ok = emu_core->keyboard->KeyDown(code, now);
    emu_core->kbc->ScheduleNextEvent();
    return ok;
}

void emu_pc_key_up(int code) {
    if (!emu_core || !emu_core->keyboard || !emu_core->kbc || !emu_core->scheduler) return;
    uint64_t now = emu_core->scheduler->now;
    emu_core->kbc->RunUntil(now);
    emu_core->keyboard->KeyUp(code, now);
    emu_core->kbc->ScheduleNextEvent();
}

void emu_mouse_move(int dx, int dy) {
    if (!emu_core || !emu_core->host_input) return;
    auto add = [](int32_t& v, int d) {
        // The sum is made in 64 bits and then limited to plus or minus 0x3FFFFFFF, so movement
        // nobody collects cannot overflow. For example, 0x3FFFFFF0 plus 0x20 is 0x40000010 and is
        // stored as 0x3FFFFFFF.
        int64_t s = (int64_t)v + d;
        if (s > 0x3FFFFFFF) s = 0x3FFFFFFF;
        if (s < -0x3FFFFFFF) s = -0x3FFFFFFF;
        v = (int32_t)s;
    };
    HostInput& h = *emu_core->host_input;
    add(h.pending_dx, dx);
    add(h.pending_dy, dy);
}

// --- the frame ---

void emu_update() {
    if (emu_media_loading != 0) return;
    if (!emu_core) return;
    mcp_update();
    typing_queue_update(1);
    emu_reload_key_map();
    emu_apply_program_switches();
    emu_program_take_events();
    emu_program_check_timeout();
    // Before the powered test: changes of a stopped machine age as well.
    emu_harddisk_auto_flush(false);
    if (!emu_core->powered) return;

    int samples = 0;
    // 2 means no frame was run, 0 a completed frame; any other result is a frame that ended early.
    // Only 0 counts as a frame and starts the automatic disk saves.
    int result = 2;
    if (config_debug.Debug) {
        if (emu_debug_run_state != 4 && !emu_core->paused) {
            DebugRunRequest request;
            request.step_into = emu_debug_run_state == 1;
            request.step_over = emu_debug_run_state == 2;
            request.breakpoints_enabled = emu_debug_breakpoints_disabled ? 0 : 1;
            result = emu_core->RunFrameDebug(emu_frame_buffer, emu_audio_buffer, &samples, &request);
            if (request.stopped_in_frame) {
                if (request.stopped_at_breakpoint) ++emu_debug_breakpoint_hits;
                // This sets run state 4, so the countdown for state 3 below is skipped for a frame
                // that was stopped.
                EnterBreak();
            }
            bool completed = result == 0;
            if (completed) emu_debug_skip_breakpoint_once = false;
            // Only completed frames count down. With 3 requested the count goes 2, 1, 0 and the
            // third frame enters the break.
            if (emu_debug_run_state == 3 && completed && --emu_debug_frames_to_run <= 0) EnterBreak();
        }
    } else if (!emu_core->paused) {
        result = emu_core->RunFrame(emu_frame_buffer, emu_audio_buffer, &samples, true);
    }
    emu_last_sample_count = samples;

    if (result != 2) {
        if (result == 0) {
            ++emu_frame_count;
            ++emu_frame_serial;
            emu_frame_stale = false;
            emu_floppy_auto_save(0);
            emu_floppy_auto_save(1);
            emu_harddisk_auto_flush(true);
        }
    }
    if (samples > 0) {
        // Samples exist only if the machine was not paused when the frame began, so a pause seen
        // here started during the frame. Its sound is replaced by silence.
        if (emu_core->paused)
            QueueSilence();
        else
            sound_queue_write(emu_audio_buffer, samples, emu_audio_sync, emu_audio_dynamic_rate, emu_audio_rate_scale,
                              !emu_audio_sync);
    } else if (emu_core->paused) {
        // A paused machine keeps feeding silence to the queue. One stopped in the debugger without
        // being paused queues nothing.
        QueueSilence();
    }

    // The machine switched itself off during the frame.
    if (!emu_core->powered) {
        emu_clear_frame_and_audio();
        emu_update_save_slot_infos();
        emu_notify(0, "Powered off by software", nullptr, "power");
    }
}
