// What each hotkey does when the shell reports it pressed (or, for Rewind,
// released).
#include <cstdio>

#include "app/application.h"
#include "front/config.h"
#include "debug/debug_service.h"
#include "devices/key_map.h"
#include "front/emu.h"
#include "gui/debugger/gui_debug.h"
#include "gui/gui.h"
#include "app/hotkeys.h"
#include "app/input.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "front/front_hooks.h"
#include "front/rewind.h"
#include "front/sound_queue.h"
#include "front/video_recorder.h"
#include "front/media_jobs.h"

namespace {

// Key mapping on or off, said in a toast that replaces the previous one.
void ToggleKeyMapping() {
    emu_toggle_key_mapping();
    const bool on = emu_key_map_module().map.mapping_on != 0;
    gui_notify(kNotifyInfo, nullptr, on ? "Key mapping on" : "Key mapping off", nullptr, "key_mapping", kExpiryShort);
}

}  // namespace

void gui_hotkey_action(int row, bool pressed) {
    if (row < 0 || row >= kHotkeyCount) return;
    // Only Rewind acts on a release.
    if (!pressed) {
        if (row == kHotkeyRewind) rewind_hold_end();
        return;
    }
    // The debugger's rows act only in debug mode.
    if (row >= 25 && !config_debug.Debug) return;
    switch (row) {
        case 0:  // GameFocus
            if (input_capture_mode != kCaptureGameFocus) {
                input_capture_set_mode(kCaptureGameFocus);
            } else {
                bool automatic = config_emulator.FullScreen && !config_debug.Debug && emu_media_loading == 0 &&
                                 emu_core && emu_core->powered;
                bool mouse = emu_core && emu_core->running_config.mouse != 0;
                input_capture_set_mode(automatic && mouse ? kCaptureMouse : kCaptureOff);
            }
            break;
        case 1:  // MouseCapture
            if (input_capture_mode != kCaptureGameFocus)
                input_capture_set_mode(input_capture_mode == kCaptureOff ? kCaptureMouse : kCaptureOff);
            break;
        case 2: emu_toggle_key_mapper(); break;
        case 3: ToggleKeyMapping(); break;
        case 4:  // Fullscreen: a running recording keeps its window size.
            if (!video_recorder_is_recording()) {
                config_emulator.FullScreen = !config_emulator.FullScreen;
                application_set_fullscreen(config_emulator.FullScreen);
            }
            break;
        case 5: config_emulator.AlwaysShowMenu = !config_emulator.AlwaysShowMenu; break;
        case 6:  // OpenROM
            if (!emu_job_busy() && emu_media_loading.load() != 1) gui_menus_module().requests.cd_image_hotkey = true;
            break;
        case 7: application_request_quit(); break;
        case 8: gui_action_power_on(); break;
        case 9: gui_action_power_off(); break;
        case 10: gui_action_reset(); break;
        case 11: gui_action_toggle_pause(); break;
        case 12:  // FFWD: the action takes the audio sync and the swap interval with it
            config_emulator.ffwd = !config_emulator.ffwd;
            front_reapply_pacing();
            gui_action_toggle_fast_forward();
            break;
        case 13:  // Rewind, held; an idle press (rewind off or no snapshot yet) does nothing
            if (!rewind_hold_start())
                Log::Print("Hotkey Rewind does nothing: rewind is off or holds no snapshot yet (section Rewind)");
            break;
        case 14:  // Turbo
            if (emu_core) {
                bool on = emu_core->running_config.turbo == 0;
                emu_set_turbo(on);
                gui_notify(kNotifyInfo, "\xee\xa7\xa4", on ? "Turbo on" : "Turbo off", nullptr, "turbo", kExpiryShort);
            }
            break;
        case 15: gui_action_save_state(nullptr); break;
        case 16: gui_action_load_state(nullptr); break;
        case 17:
        case 18:
        case 19:
        case 20:
        case 21: gui_select_save_slot(row - 17); break;
        case 22: gui_action_screenshot(nullptr); break;
        case 23:  // Video recording: starts one with an automatic name, or stops the running one
            if (video_recorder_is_recording())
                gui_action_stop_video_recording();
            else
                gui_action_start_video_recording(nullptr);
            break;
        case 24:  // Mute
            config_audio.Enable = !config_audio.Enable;
            emu_master_mute = !config_audio.Enable;
            emu_apply_volumes();
            emu_restart_audio();
            gui_notify(kNotifyInfo, config_audio.Enable ? "\xee\x81\x90" : "\xee\x81\x8f",
                       config_audio.Enable ? "Audio unmuted" : "Audio muted", nullptr, "mute", kExpiryShort);
            break;
        case 25:
            if (emu_core) emu_core->DebugStep(false);
            break;
        case 26:
            if (emu_core) emu_core->DebugStep(true);
            break;
        case 27:
            if (emu_core) emu_core->DebugStepOut();
            break;
        case 28: emu_debug_step_frame(); break;
        case 29: emu_debug_continue(); break;
        case 30: emu_debug_break(); break;
        case 31:  // DebugRunToCursor
            if (gui_debug_module().selection_valid) debug_run_to_address(emu_core, gui_debug_module().selection);
            break;
        case 32: gui_debug_toggle_breakpoint_at_cursor(); break;
        case 33: gui_debug_module().back_pending = true; break;
        default: break;
    }
}
