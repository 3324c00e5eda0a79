// The emulator front's life cycle, per-frame update, power and run state.
#include "front/emu.h"
#include "front/emu_game.h"
#include "front/emu_vram.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "front/config.h"
#include "devices/keyboard_mapper.h"
#include "machine/firmware_set.h"
#include "front/notify.h"
#include "front/front_hooks.h"
#include "machine/korvane_core.h"
#include "media/media.h"
#include "cdrom/cdrom_media.h"
#include "base/log.h"
#include "front/rewind.h"
#include "front/run_ahead.h"
#include "machine/machine_model.h"
#include "front/emu_midi.h"
#include "front/emu_network.h"
#include "front/sound_queue.h"
#include "front/typing_queue.h"
#include "front/video_recorder.h"
#include "render/ogl_renderer.h"
#include "video/video_card.h"

KorvaneCore* emu_core = nullptr;

namespace {

// Started in this order with the machine; the MCP server's first.
EmuServiceHooks service_hooks[2];

void StopService(EmuService service) {
    const EmuServiceHooks& h = service_hooks[static_cast<int>(service)];
    if (h.stop) h.stop();
}

void UpdateService(EmuService service) {
    const EmuServiceHooks& h = service_hooks[static_cast<int>(service)];
    if (h.update) h.update();
}

}  // namespace

void emu_install_service(EmuService service, const EmuServiceHooks& hooks) {
    service_hooks[static_cast<int>(service)] = hooks;
}

uint32_t* emu_frame_buffer = nullptr;
int16_t* emu_audio_buffer = nullptr;
uint8_t* emu_vram_viewer_buffers[2] = {nullptr, nullptr};
uint8_t* emu_frame_rgba = nullptr;
std::atomic<int> emu_media_loading{0};
bool emu_game_settings_active = false;

uint64_t emu_frame_count = 0;
uint64_t emu_frame_serial = 0;
bool emu_frame_stale = false;
uint32_t emu_restart_count = 0;

bool emu_audio_sync = true;
bool emu_audio_dynamic_rate = false;
float emu_audio_rate_scale = 1.0f;
bool emu_audio_enabled = true;

namespace {

constexpr const char* kSource = "platforms/shared/desktop/front/emu";

// The frame buffer is a mapping of its own: it reads as zeros until the
// machine draws into it, and clearing it gives back only the pages drawn,
// where writing zeros over all of it took a few milliseconds of every
// power-on (most of it the first touch of each page).
uint32_t* MapFrameBuffer() {
    void* p = mmap(nullptr, kEmuFrameBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint32_t*>(p);
}

void ClearFrameBuffer() {
    if (madvise(emu_frame_buffer, kEmuFrameBufferBytes, MADV_DONTNEED) != 0)
        std::memset(emu_frame_buffer, 0, kEmuFrameBufferBytes);
}

void FreeBuffers() {
    if (emu_frame_buffer) munmap(emu_frame_buffer, kEmuFrameBufferBytes);
    std::free(emu_audio_buffer);
    emu_frame_buffer = nullptr;
    emu_audio_buffer = nullptr;
    emu_free_debugger_buffers();
    std::free(emu_frame_rgba);
    emu_frame_rgba = nullptr;
}

void QueueSilence() {
    std::memset(emu_audio_buffer, 0, kSoundQueueUnitBytes);
    sound_queue_write(emu_audio_buffer, 1600, false, false, 1.0f, false);
}

bool PhysicalCdFailed() {
    const Media* media = emu_core->MediaView();
    const CdRomMedia* cd = emu_core->CdRomMediaView();
    return media && media->loaded && media->is_physical && cd && cd->current && cd->current->MediaFailed();
}

}  // namespace

void emu_notify(int kind, const char* title, const char* message, const char* id) {
    gui_notify(kind, nullptr, title, message, id, kExpiryDefault);
}

void emu_release_host_input() { front_release_input(true); }

bool emu_init() {
    emu_frame_buffer = MapFrameBuffer();
    emu_audio_buffer = static_cast<int16_t*>(std::malloc(kEmuAudioBufferBytes));
    if (!emu_frame_buffer || !emu_audio_buffer) {
        Log::Print("ERROR [%s:%d] Unable to allocate emulator buffers", kSource, __LINE__);
        FreeBuffers();
        return false;
    }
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
    // The key map, its mapper and the gamepads' keys outlive the machine:
    // it uses the front's and wires them to itself.
    EmuKeyMapModule& keys = emu_key_map_module();
    emu_core->UseInput(&keys.map, &keys.mapper, &keys.gamepad);
    emu_core->CreateDevices();
    // ZIP files holding a CD are unpacked under the per-process folder.
    emu_core->SetMediaTempFolder(config_temp_path);

    emu_floppy_clear_drive_state(0);
    emu_floppy_clear_drive_state(1);
    sound_queue_init();

    for (SlotInfo& s : emu_slot_infos) {
        std::free(s.pixels);
        s = SlotInfo();
    }
    emu_state_module().slot_generation = 0;
    emu_core->DebugReset();

    // The servers above the front live as long as the machine.
    for (const EmuServiceHooks& h : service_hooks) {
        if (h.start && !h.start()) {
            for (const EmuServiceHooks& started : service_hooks) {
                if (&started == &h) break;
                if (started.stop) started.stop();
            }
            sound_queue_destroy();
            delete emu_core;
            emu_core = nullptr;
            FreeBuffers();
            return false;
        }
    }

    rewind_reset();
    emu_frame_count = 0;
    emu_frame_serial = 0;
    emu_audio_sync = true;
    emu_audio_dynamic_rate = false;
    emu_audio_rate_scale = 1.0f;
    emu_audio_enabled = true;
    emu_apply_volumes();
    midi_out_startup();
    return true;
}

namespace {
std::string exit_problems;
}  // namespace

const std::string& emu_exit_problems() { return exit_problems; }

bool emu_destroy() {
    if (!emu_core) {
        FreeBuffers();
        return true;
    }
    bool saved = true;
    emu_media_job_join();
    if (video_recorder_is_recording()) {
        video_recorder_stop();
        Log::Print("Video recording stopped");
    }
    front_trace_shutdown();
    exit_problems.clear();
    if (!emu_game_shutdown(exit_problems)) saved = false;
    typing_queue_cancel();
    if (!emu_floppy_save_all()) {
        Log::Print("ERROR [%s:%d] Unable to save one or more floppy disks on exit", kSource, __LINE__);
        saved = false;
    }
    emu_save_cmos();
    emu_key_map_shutdown();
    emu_cdrom_playlist_clear();
    if (!emu_harddisk_flush_all()) {
        Log::Print("ERROR [%s:%d] Unable to save one or more hard disks on exit", kSource, __LINE__);
        saved = false;
    }
    // Folder disks write their changes back now, while a failure can still be
    // told: the machine's own teardown would only log it.
    if (!emu_harddisk_end_folder_sessions(exit_problems)) saved = false;
    StopService(EmuService::Gdb);
    // Every machine of a session hears that this one leaves.
    emu_network_leave();
    StopService(EmuService::Mcp);
    emu_stop_vgm_recording();
    midi_out_shutdown();
    rewind_stop_dirty_tracking();
    rewind_free_all();
    run_ahead_free();
    sound_queue_destroy();
    delete emu_core;
    emu_core = nullptr;
    emu_cmos_model = -1;
    for (int d = 0; d < 2; ++d) emu_floppy_clear_drive_state(d);
    for (SlotInfo& s : emu_slot_infos) {
        std::free(s.pixels);
        s = SlotInfo();
    }
    FreeBuffers();
    return saved;
}

void emu_free_debugger_buffers() {
    std::free(emu_vram_viewer_buffers[0]);
    std::free(emu_vram_viewer_buffers[1]);
    emu_vram_viewer_buffers[0] = emu_vram_viewer_buffers[1] = nullptr;
}

void emu_clear_frame_and_audio() {
    // The guest port counts from zero again after a restart; what it held
    // before is not handled again.
    emu_program_forget_events();
    ++emu_restart_count;
    if (emu_core) emu_core->DebugEnterBreak();
    emu_frame_count = 0;
    if (emu_frame_buffer) ClearFrameBuffer();
    if (emu_core) emu_core->FrameBufferOverwritten();
    if (emu_audio_buffer) std::memset(emu_audio_buffer, 0, kEmuAudioBufferBytes);
    emu_frame_stale = false;
    emu_restart_audio();
}

uint8_t* emu_get_frame_rgba(int width, int height) {
    if (!emu_frame_buffer || width <= 0 || height <= 0 || (uint64_t)width * (uint64_t)height * 4 > kEmuFrameBufferBytes)
        return nullptr;
    if (!emu_frame_rgba) emu_frame_rgba = static_cast<uint8_t*>(std::malloc(kEmuFrameBufferBytes));
    if (!emu_frame_rgba) return nullptr;
    uint32_t n = (uint32_t)width * (uint32_t)height;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t p = emu_frame_buffer[i];
        emu_frame_rgba[i * 4 + 0] = (uint8_t)(p >> 16);
        emu_frame_rgba[i * 4 + 1] = (uint8_t)(p >> 8);
        emu_frame_rgba[i * 4 + 2] = (uint8_t)p;
        emu_frame_rgba[i * 4 + 3] = 255;
    }
    return emu_frame_rgba;
}

void emu_fill_video_info(const VideoCard* card, bool mapper_open, EmuVideoInfo& info, bool paused) {
    info = EmuVideoInfo();
    info.screen_width = info.display_width = 640;
    info.screen_height = info.display_height = 400;
    info.sample_rate = 44100;
    info.paused = paused;
    // Without a card the picture keeps the 60 Hz of an idle frame.
    info.frame_period_ms = 16.666677f;
    if (!card) return;
    const VideoCard& v = *card;
    info.system_type = VideoSystem(v.card_index);
    // The card's own period: its CRTC's timing, or the Voodoo's while the
    // Voodoo drives the monitor.
    info.frame_period_ms = (float)v.FramePeriodMs();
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
    if (mapper_open) {
        // The key mapper's own picture, 640 by 400 shown as 640 by 480, has
        // no timing and no border.
        info.screen_width = info.display_width = KeyboardMapper::kWidth;
        info.screen_height = KeyboardMapper::kHeight;
        info.display_height = 480;
        info.source_lines = KeyboardMapper::kHeight;
        return;
    }
    info.source_lines = info.screen_height;
    info.line_rate_khz = (float)v.LineRateKhz();
    info.video_mode = v.ShowsGraphics() ? VideoPicture::kGraphics : VideoPicture::kText;
    info.composite = v.is_cga && v.composite;
    if (v.signal && v.dot_clock > 0) {
        info.pixel_clock_mhz = (float)v.PixelClockMhz();
        const uint32_t border = v.BorderColour();
        info.border_red = (uint8_t)(border >> 16);
        info.border_green = (uint8_t)(border >> 8);
        info.border_blue = (uint8_t)border;
        info.border_valid = true;
    }
}

void emu_get_video_info(EmuVideoInfo& info) {
    emu_fill_video_info(emu_core ? emu_core->VideoView() : nullptr, emu_key_map_module().mapper.open != 0, info,
                        emu_core && emu_core->paused);
}

RenderFrame emu_render_frame() {
    RenderFrame f;
    emu_get_video_info(f.video);
    f.pixels = emu_frame_buffer;
    f.width = f.pitch = f.video.screen_width;
    f.height = f.video.screen_height;
    f.serial = emu_frame_count;
    f.rewinding = rewind_holding;  // the rewind hold plays the machine backwards
    const int slot = config_emulator.SaveSlot;
    if (slot >= 0 && slot < kEmuSlotCount) {
        const SlotInfo& s = emu_slot_infos[slot];
        f.preview = {slot, emu_state_module().slot_generation, s.pixels, s.width, s.height};
    }
    const VoodooViewerState& vv = emu_vram_module().voodoo_viewer;
    if (vv.width > 0 && vv.height > 0) {
        f.voodoo = {vv.copies, reinterpret_cast<const uint32_t*>(emu_vram_viewer_buffers[1]), uint32_t(vv.width),
                    uint32_t(vv.height)};
    }
    f.rgba = emu_get_frame_rgba;
    return f;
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
    KorvaneCore& k = *emu_core;
    const ConfigMachine& m = config_machine;
    k.SetMachineSetting(kSetModel, m.Model);
    k.SetMachineSetting(kSetCpuSpeed, m.CPUSpeed);
    k.SetMachineSetting(kSetRam, m.RAM);
    k.SetMachineSetting(kSetFpu, m.FPU ? 1 : 0);
    k.SetMachineSetting(kSetTurbo, m.Turbo ? 1 : 0);
    k.SetMachineSetting(kSetFloppyTypeA, m.FloppyTypeA);
    k.SetMachineSetting(kSetFloppyTypeB, m.FloppyTypeB);
    k.SetMachineSetting(kSetSoundCard, m.SoundCard);
    k.SetMachineSetting(kSetSoundIrq, m.SoundIRQ);
    k.SetMachineSetting(kSetSoundDma, m.SoundDMA);
    k.SetMachineSetting(kSetMpu401, m.MPU401);
    k.SetMachineSetting(kSetGus, m.GUS ? 1 : 0);
    k.SetMachineSetting(kSetMouse, m.Mouse);
    k.SetMachineSetting(kSetCdromDrive, m.CDROMDrive);
    k.SetMachineSetting(kSetCdromSpeed, m.CDROMSpeed);
    k.SetMachineSetting(kSetVideo, m.Video);
    k.SetMachineSetting(kSetDriveTiming, m.DriveTiming);
    k.SetMachineSetting(kSetVoodoo, m.Voodoo ? 1 : 0);
    k.SetVoodooThread(m.VoodooThread);
    k.SetMachineSetting(kSetNetworkCard, m.NetworkCard);
    k.SetMachineSetting(kSetNetworkPort, m.NetworkPort);
    k.SetMachineSetting(kSetNetworkIrq, m.NetworkIRQ);
    k.SetMachineSetting(kSetCom1Link, m.COM1Link);
    k.SetMachineSetting(kSetCom2Link, m.COM2Link);
    emu_core->CheckConfiguration();
}

void emu_apply_bios_settings() {
    if (emu_core) emu_core->SetBootMenu(config_emulator.BIOSBootMenu);
}

void emu_apply_joystick_type() {
    if (emu_core) emu_core->SetJoystickKind(config_input.Joystick);
}

void emu_log_machine() {
    if (!emu_core) return;
    const ConfigurationCheck& check = emu_core->running_check;
    const std::vector<std::string> warnings = emu_core->MachineWarnings();
    // Without a window the notice reaches nobody: standard error says it, once
    // for each new set of warnings rather than at every reset.
    static std::string told;
    std::string all;
    for (const std::string& w : warnings) all += "korvane: warning: " + w + "\n";
    if (emu_module().machine_warnings_to_stderr && all != told && !all.empty()) {
        std::fputs(all.c_str(), stderr);
        std::fflush(stderr);
    }
    told = all;
    const char* label = check.override_game_name;
    if (!(label && label[0]) && warnings.empty()) return;
    const MachineConfig& m = emu_core->running_config;
    const char* model = m.model >= 0 && m.model < kMachineModelCount ? kMachineModels[m.model].name : "";
    const unsigned mb = m.ram_bytes >> 20;
    char title[256];
    if (label && label[0])
        std::snprintf(title, sizeof title, "%s: %s, %u MB", label, model, mb);
    else
        std::snprintf(title, sizeof title, "%s, %u MB", model, mb);
    Log::Print("%s", title);
    std::string messages;
    for (const std::string& w : warnings) {
        Log::Print("%s", w.c_str());
        if (!messages.empty()) messages += '\n';
        messages += w;
    }
    const bool warn = !warnings.empty();
    gui_notify(warn ? kNotifyWarning : kNotifyInfo, nullptr, title, warn ? messages.c_str() : nullptr, "machine",
               kExpiryDefault);
}

bool emu_power_on() {
    if (!emu_core || emu_media_loading != 0) return false;
    front_trace_marker("power");
    emu_load_cmos();
    emu_harddisk_attach_default();
    emu_apply_bios_settings();
    emu_core->CheckConfiguration();
    emu_core->SetNetworkMac(NextRandom32());
    emu_core->PowerOn();
    emu_core->SetPowered(true);
    emu_core->SetDynarec(config_emulator.Dynarec);
    emu_apply_volumes();
    emu_apply_joystick_type();
    emu_log_machine();
    emu_floppy_eject_absent_drives();
    emu_clear_frame_and_audio();
    emu_init_debug_run_state();
    emu_update_save_slot_infos();
    rewind_reset();
    return true;
}

void emu_power_off() {
    if (!emu_core || emu_media_loading != 0) return;
    front_trace_marker("power");
    emu_core->PowerOff();
    emu_save_cmos();
    emu_clear_frame_and_audio();
    rewind_reset();
    emu_update_save_slot_infos();
}

void emu_reset() {
    if (!emu_core) return;
    front_trace_marker("reset");
    emu_load_cmos();
    emu_apply_bios_settings();
    emu_core->SetNetworkMac(NextRandom32());
    emu_core->PowerOn();
    emu_core->SetDynarec(config_emulator.Dynarec);
    emu_apply_volumes();
    emu_apply_joystick_type();
    emu_log_machine();
    emu_floppy_eject_absent_drives();
    emu_clear_frame_and_audio();
    emu_init_debug_run_state();
    rewind_reset();
}

EmuDebugRunState emu_debug_run_state() { return emu_core ? emu_core->debugger.run_state : EmuDebugRunState::kBreak; }

bool emu_is_debugger_break() { return config_debug.Debug && emu_debug_run_state() == EmuDebugRunState::kBreak; }

void emu_init_debug_run_state() {
    if (!emu_core) return;
    const bool start_running = config_debug.Debug && !config_emulator.StartPaused;
    emu_core->DebugSetRunState(start_running ? EmuDebugRunState::kRunning : EmuDebugRunState::kBreak);
}

void emu_debug_continue() {
    if (emu_core) emu_core->DebugContinue();
}

void emu_debug_break() {
    if (emu_core) emu_core->DebugBreak();
}

void emu_debug_step_frame() {
    if (emu_core) emu_core->DebugStepFrame();
}

void emu_debug_run_frames(int count) {
    if (emu_core) emu_core->DebugRunFrames(count);
}

bool emu_set_dynarec(bool on) {
    config_emulator.Dynarec = on;
    // A host without executable memory is told once, by the recompiler itself.
    return emu_core && emu_core->SetDynarec(on);
}

void emu_set_turbo(bool on) {
    if (!emu_game_settings_active) config_machine.Turbo = on;
    if (emu_core) emu_core->SetTurbo(on);
}

// --- input ---

bool emu_pc_key_down(int code) { return emu_core && emu_core->OnPcKey(code, true); }

void emu_pc_key_up(int code) {
    if (emu_core) emu_core->OnPcKey(code, false);
}

void emu_mouse_move(int dx, int dy) {
    if (emu_core) emu_core->AddMouseMotion(dx, dy);
}

bool emu_machine_wants_mouse() {
    return emu_media_loading == 0 && emu_core && emu_core->powered && emu_core->running_config.mouse != 0;
}

// --- the frame ---

EmuModule& emu_module() {
    static EmuModule state;
    return state;
}

int32_t emu_cga_output() {
    const int32_t v = emu_game_settings_active && emu_module().game_cga_output >= 0 ? emu_module().game_cga_output
                                                                                    : config_video.CGAOutput;
    return v >= 0 && v <= 2 ? v : 0;
}

namespace {

// A machine that keeps resetting itself on its own is told once, in the
// window as on standard error, when the core names the loop (the log has it
// already); power-on clears the core's text and so the notice.
void NoticeShutdownLoop() {
    static std::string told;
    const std::string& text = emu_core->shutdown_loop_text;
    if (text == told) return;
    told = text;
    if (text.empty()) return;
    if (emu_module().machine_warnings_to_stderr) {
        std::fprintf(stderr, "korvane: warning: %s\n", text.c_str());
        std::fflush(stderr);
    }
    gui_notify(kNotifyWarning, nullptr, "The machine keeps resetting", text.c_str(), "machine", kExpiryDefault);
}

}  // namespace

void emu_update() {
    // The session's peers are answered every frame, machine or not, so that
    // none of them times out while this machine is off, loading or held.
    if (emu_media_loading != 0) {
        emu_network_update(false);
        return;
    }
    if (!emu_core) return;
    emu_network_update(emu_core->powered && !emu_key_map_module().mapper.open && !rewind_holding);
    UpdateService(EmuService::Mcp);
    typing_queue_update(1);
    emu_reload_key_map();
    emu_apply_program_switches();
    emu_program_resume_after_restart();
    emu_program_take_events();
    emu_program_forward_output();
    emu_program_set_fast_boot();
    emu_program_check_timeout();
    UpdateService(EmuService::Gdb);
    // A host drive whose disc stopped answering is taken out of the machine,
    // so the game sees an empty drive instead of reads that all fail.
    if (PhysicalCdFailed()) {
        const std::string id = emu_core->MediaView()->device_id.substr(0, 255);
        if (emu_unload_cdrom())
            Log::Print("ERROR [%s:%d] Physical CD-ROM media error on %s, disc ejected", kSource, __LINE__, id.c_str());
        return;
    }
    // Before the powered test: changes of a stopped machine age as well.
    emu_harddisk_auto_flush(false);
    if (!emu_core->powered) {
        midi_out_release_notes_once();
        if (emu_key_map_module().mapper.open) emu_toggle_key_mapper();
        return;
    }
    if (emu_key_map_module().mapper.open) {
        // The mapper replaces the picture and the machine waits.
        emu_key_map_module().mapper.Render(emu_frame_buffer);
        emu_core->FrameBufferOverwritten();
        ++emu_frame_serial;
        emu_frame_stale = false;
        emu_module().last_sample_count = 0;
        midi_out_release_notes_once();
        QueueSilence();
        return;
    }

    emu_core->SetCgaOutput(emu_cga_output());
    int samples = 0;
    FrameResult result = kFrameNotRunning;
    if (rewind_holding) {
        // The hold runs the machine backwards instead of a frame; held notes
        // stop sounding.
        midi_out_release_notes_once();
        rewind_hold_step();
        emu_update_vram_viewers();
        return;
    }
    midi_out_update();
    const bool will_run =
        config_debug.Debug ? !emu_core->paused && emu_debug_run_state() != EmuDebugRunState::kBreak : !emu_core->paused;
    // A seek becomes permanent once the machine runs on from it.
    if (will_run && rewind_commit_count >= 0) rewind_commit_seek();
    if (config_debug.Debug) {
        // The profiler's sample, frozen watches and queued memory edits come before the frame.
        front_debugger_before_frame();
        result = emu_core->RunDebuggerFrame(emu_frame_buffer, emu_audio_buffer, &samples);
    } else if (!emu_core->paused) {
        const int ahead = run_ahead_frames();
        if (ahead > 0)
            result = run_ahead_frame(ahead, &samples);
        else
            result = emu_core->RunFrame(emu_frame_buffer, emu_audio_buffer, &samples, true);
    }
    emu_module().last_sample_count = samples;
    // A recording to disk writes the frame's records.
    front_debugger_after_frame();
    if (result == kFrameRan)
        midi_out_frame_step(samples / 2);
    else
        midi_out_release_notes_once();

    if (result != kFrameNotRunning) {
        if (result == kFrameRan) {
            ++emu_frame_count;
            ++emu_frame_serial;
            emu_frame_stale = false;
            emu_floppy_auto_save(0);
            emu_floppy_auto_save(1);
            emu_harddisk_auto_flush(true);
        }
        rewind_capture(result == kFrameRan);
        if (video_recorder_is_recording()) {
            if (samples > 0 && video_recorder_check_errors())
                video_recorder_audio.insert(video_recorder_audio.end(), emu_audio_buffer, emu_audio_buffer + samples);
            if (result == kFrameRan && video_recorder_is_recording() && emu_video_recording_module().shader_output) {
                // The renderer hands its output to the recorder when it next
                // draws; frames that ran without a draw repeat that picture so
                // the video keeps the sound's time.
                ++emu_video_recording_module().frames_waiting;
                ogl_renderer_module().capture_request = true;
            } else if (result == kFrameRan && video_recorder_is_recording()) {
                EmuVideoInfo info;
                emu_get_video_info(info);
                video_recorder_add_frame(emu_get_frame_rgba(info.screen_width, info.screen_height), info.screen_width,
                                         info.screen_height);
            }
        }
    }
    if (samples > 0) {
        if (emu_core->paused)
            QueueSilence();
        else
            sound_queue_write(emu_audio_buffer, samples, emu_audio_sync, emu_audio_dynamic_rate, emu_audio_rate_scale,
                              !emu_audio_sync);
    } else if (emu_core->paused) {
        QueueSilence();
    }

    emu_update_vram_viewers();
    NoticeShutdownLoop();

    // The guest switched the machine off through the board.
    if (emu_core->TakePowerOffRequest()) {
        emu_power_off();
        // An open game closes, writing its changes back.
        if (!emu_game_powered_off()) emu_notify(0, "Powered off by software", nullptr, "power");
        return;
    }
    // The machine switched itself off during the frame.
    if (!emu_core->powered) {
        emu_clear_frame_and_audio();
        emu_update_save_slot_infos();
        emu_notify(0, "Powered off by software", nullptr, "power");
    }
}
