// What each hotkey does when the shell reports it pressed (or, for Rewind,
// released).
#include <cstdio>

#include "front/config.h"
#include "debug/debug_service.h"
#include "devices/key_map.h"
#include "front/emu.h"
#include "gui/debugger/gui_debug.h"
#include "gui/gui.h"
#include "gui/gui_app_hooks.h"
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
    // Read back after the toggle, so the toast tells the state that really resulted.
    const bool on = emu_key_map_module().map.mapping_on != 0;
    gui_notify(kNotifyInfo, nullptr, on ? "Key mapping on" : "Key mapping off", nullptr, "key_mapping", kExpiryShort);
}

}  // namespace

// Runs one hotkey event through three filters before the switch: a row outside the table, a
// release, and a debugger row outside debug mode. Anything left is a press that may act.
void gui_hotkey_action(int row, bool pressed) {
    if (row < 0 || row >= kHotkeyCount) return;
    // Only Rewind acts on a release.
    if (!pressed) {
        // Releases end here, before the debug test and the switch. Without this return a toggle
        // such as Mute would flip on the press and flip back on the release.
        if (row == kHotkeyRewind) rewind_hold_end();
        return;
    }
    // The debugger's rows act only in debug mode.
    if (row >= kHotkeyDebugStepInto && !config_debug.Debug) return;
    switch (row) {
        case kHotkeyGameFocus:
            if (gui_app_capture_mode() != kCaptureGameFocus) {
                gui_app_set_capture_mode(kCaptureGameFocus);
            } else {
                // Leaving game focus goes back to mouse capture only in fullscreen, outside debug
                // mode, with nothing loading and a powered machine that has a mouse. In a window,
                // for instance, it ends with capture off.
                bool automatic = config_emulator.FullScreen && !config_debug.Debug && emu_media_loading == 0 &&
                                 emu_core && emu_core->powered;
                // Asks the running machine's configuration, so an edited setting that is not in
                // effect yet does not count.
                bool mouse = emu_core && emu_core->running_config.mouse != 0;
                gui_app_set_capture_mode(automatic && mouse ? kCaptureMouse : kCaptureOff);
            }
            break;
        case kHotkeyMouseCapture:
            // Ignored during game focus, which has to be left with its own hotkey; otherwise the
            // press switches between off and mouse capture.
            if (gui_app_capture_mode() != kCaptureGameFocus)
                gui_app_set_capture_mode(gui_app_capture_mode() == kCaptureOff ? kCaptureMouse : kCaptureOff);
            break;
        case kHotkeyKeyboardMapper: emu_toggle_key_mapper(); break;
        case kHotkeyKeyMapping: ToggleKeyMapping(); break;
        case kHotkeyFullscreen:  // a running recording keeps its window size.
            if (!video_recorder_is_recording()) {
                config_emulator.FullScreen = !config_emulator.FullScreen;
                gui_app_set_fullscreen(config_emulator.FullScreen);
            }
            break;
        case kHotkeyShowMainMenu: config_emulator.AlwaysShowMenu = !config_emulator.AlwaysShowMenu; break;
        case kHotkeyOpenRom:
            // Only raises a request for the menus and opens no dialog here. A running job, or a
            // loading value of 1, drops the press.
            if (!emu_job_busy() && emu_media_loading.load() != 1) gui_menus_module().requests.cd_image_hotkey = true;
            break;
        case kHotkeyQuit: gui_app_request_quit(); break;
        case kHotkeyPowerOn: gui_action_power_on(); break;
        case kHotkeyPowerOff: gui_action_power_off(); break;
        case kHotkeyReset: gui_action_reset(); break;
        case kHotkeyPause: gui_action_toggle_pause(); break;
        case kHotkeyFastForward:  // the action takes the audio sync and the swap interval with it
            config_emulator.ffwd = !config_emulator.ffwd;
            front_reapply_pacing();
            gui_action_toggle_fast_forward();
            break;
        case kHotkeyRewind:  // held; an idle press (rewind off or no snapshot yet) does nothing
            // The hold begins with this press and ends with the release handled at the top. A
            // false result is logged, since nothing on the screen would explain why the key had no
            // effect.
            if (!rewind_hold_start())
                Log::Print("Hotkey Rewind does nothing: rewind is off or holds no snapshot yet (section Rewind)");
            break;
        case kHotkeyTurbo:
            if (emu_core) {
                // The new state is the opposite of what the machine runs with: turbo 0 gives `on`
                // true. Without a machine there is no change and no toast.
                bool on = emu_core->running_config.turbo == 0;
                emu_set_turbo(on);
                gui_notify(kNotifyInfo, "\xee\xa7\xa4", on ? "Turbo on" : "Turbo off", nullptr, "turbo", kExpiryShort);
            }
            break;
        case kHotkeySaveState: gui_action_save_state(nullptr); break;
        case kHotkeyLoadState: gui_action_load_state(nullptr); break;
        case kHotkeySelectSlot1:
        case kHotkeySelectSlot2:
        case kHotkeySelectSlot3:
        case kHotkeySelectSlot4:
        // Turns the row into a slot number counted from 0, so kHotkeySelectSlot3 gives 2. This
        // needs the five slot rows to stay consecutive and in order.
        case kHotkeySelectSlot5: gui_select_save_slot(row - kHotkeySelectSlot1); break;
        case kHotkeyScreenshot: gui_action_screenshot(nullptr); break;
        case kHotkeyVideoRecording:  // starts one with an automatic name, or stops the running one
            if (video_recorder_is_recording())
                gui_action_stop_video_recording();
            else
                gui_action_start_video_recording(nullptr);
            break;
        case kHotkeyMute:
            config_audio.Enable = !config_audio.Enable;
            // The mute flag is the inverse of the setting: Enable going from true to false sets it
            // to true. Both are settled before the volumes are applied and the audio restarted, so
            // neither step works with the old value.
            emu_master_mute = !config_audio.Enable;
            emu_apply_volumes();
            emu_restart_audio();
            gui_notify(kNotifyInfo, config_audio.Enable ? "\xee\x81\x90" : "\xee\x81\x8f",
                       config_audio.Enable ? "Audio unmuted" : "Audio muted", nullptr, "mute", kExpiryShort);
            break;
        case kHotkeyDebugStepInto:
            // The argument tells the two steps apart: false enters a call, true steps over it.
            if (emu_core) emu_core->DebugStep(false);
            break;
        case kHotkeyDebugStepOver:
            if (emu_core) emu_core->DebugStep(true);
            break;
        case kHotkeyDebugStepOut:
            if (emu_core) emu_core->DebugStepOut();
            break;
        case kHotkeyDebugStepFrame: emu_debug_step_frame(); break;
        case kHotkeyDebugContinue: emu_debug_continue(); break;
        case kHotkeyDebugBreak: emu_debug_break(); break;
        case kHotkeyDebugRunToCursor:
            // Needs a valid selection in the debugger; without one the press does nothing, rather
            // than running to a stale address.
            if (gui_debug_module().selection_valid) debug_run_to_address(emu_core, gui_debug_module().selection);
            break;
        case kHotkeyDebugBreakpoint: gui_debug_toggle_breakpoint_at_cursor(); break;
        // Just sets a flag for the debugger windows; the jump back does not happen inside this
        // call.
        case kHotkeyDebugGoBack: gui_debug_module().back_pending = true; break;
        default: break;
    }
}
