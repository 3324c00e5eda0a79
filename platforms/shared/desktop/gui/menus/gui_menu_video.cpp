// The Video menu: full screen and its mode, the menu bar in full screen, the
// window size, scaling and aspect, native resolution, vertical sync, the FPS
// overlay, the monitor controls, the CGA monitor (which an open game may set),
// the theme and the background colours.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "gui/gui_app_hooks.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/video_recorder.h"
#include "gui/gui.h"
#include "gui/menus/gui_dos.h"
#include "gui/menus/gui_shader.h"
#include "gui/menus/gui_machine.h"
#include "machine/korvane_core.h"
#include "front/front_hooks.h"
#include "front/sound_queue.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

// Draws the Video menu and applies its choices, writing plain settings straight into config_video
// and config_emulator. A setting that has to reach the running core, the audio, the pacing or the
// window also calls the function that carries it there, after the new value is stored. Stored
// numbers are list positions, and out-of-range ones are mapped to a valid entry when read rather
// than repaired. An open game may hold its own CGA choice, which then wins over the configured
// one. While a video recording runs, the items that would change the window are greyed out.
const char* const kFullScreenModes[] = {"Borderless", "Exclusive"};
// The position in the list is the value kept in the config, and gui_menu_video tests for 1 to show
// the manual slider. Reordering the entries would change what a saved setting means.
const char* const kScales[] = {"Integer Scale (Auto)", "Integer Scale (Manual)", "Scale to Window Height",
                               "Scale to Window Width & Height"};
const char* const kAspects[] = {"Square Pixels (1:1 PAR)", "Standard (4:3 DAR)", "Wide (16:9 DAR)", "Wide (16:10 DAR)"};
// Entry 0 has to stay the unsynchronised one: gui_video_set_sync_mode treats every other value as
// a synchronised mode.
const char* const kSyncModes[] = {"Disabled", "Fixed Vertical Sync", "Variable Refresh Rate (VRR)"};
const char* const kThemes[] = {"Light", "Dark"};
const char* const kCgaOutputs[] = {"Auto", "RGB Monitor", "Composite Monitor"};

// A recording keeps the window's size and mode until it stops.

const char* Shortcut(int row) { return hotkey_bindings[row].name[0] ? hotkey_bindings[row].name : nullptr; }

// A combo over a list, as wide as its widest entry; a stored value outside
// the list shows (and is taken as) `fallback`. True on a pick.
bool ListCombo(const char* id, int32_t& setting, const char* const* labels, int count, int fallback = 0) {
    // The fallback goes into a local copy, so drawing alone never alters the setting. With four
    // labels, a stored 7 shows the fallback entry and stays 7 until the user picks something.
    int value = setting >= 0 && setting < count ? setting : fallback;
    ImGui::PushItemWidth(gui_menu_width(labels, count));
    bool changed = ImGui::Combo(id, &value, labels, count);
    ImGui::PopItemWidth();
    if (changed) setting = value;
    return changed;
}

}  // namespace

// Rounds to the nearest hundred by integer division: 6549 becomes 6599 / 100 * 100 = 6500, and
// 6550 becomes 6600. The division truncates towards zero, so this holds for values that are not
// negative, such as the slider's 4000 to 12000.
int gui_monitor_temperature_step(int value) { return (value + 50) / 100 * 100; }

// Turns the shown factor into hundredths. The added half rounds to nearest, so a product that
// lands at 114.9999 is stored as 115 and not cut to 114.
int gui_monitor_gamma_setting(float shown) { return static_cast<int>(shown * 100.0f + 0.5f); }

// Any stored value outside 0 to 3 counts as 0, the automatic integer scale.
int gui_video_scale() { return config_video.Scale >= 0 && config_video.Scale <= 3 ? config_video.Scale : 0; }

// Only 1 means exclusive; every other stored value counts as borderless.
int gui_fullscreen_mode() { return config_emulator.FullScreenMode == 1 ? 1 : 0; }

// Both synchronised modes also force audio sync on and fast forward off, then restart the audio
// with that in place. Going back to 0 leaves those two as they are, so audio sync stays on. Pacing
// is reapplied for every mode, after the settings it depends on are stored.
void gui_video_set_sync_mode(int mode) {
    config_video.SyncMode = std::clamp(mode, 0, 2);
    if (config_video.SyncMode != 0) {
        config_audio.Sync = true;
        config_emulator.ffwd = false;
        emu_restart_audio();
    }
    front_reapply_pacing();
}

// The setting flips even when there is no core; only the call into the core needs one.
void gui_video_toggle_native_resolution() {
    config_video.NativeResolution = !config_video.NativeResolution;
    if (emu_core) emu_core->SetNativeResolution(config_video.NativeResolution);
}

// A negative game value means the game makes no choice of its own. With an open game at -1 and a
// configured 2 the result is 2, while a game value of 0 wins and gives 0. The result is not range
// checked, so callers limit it before using it as an index.
int gui_cga_output_value() {
    return gui_game_open() && emu_module().game_cga_output >= 0 ? emu_module().game_cga_output : config_video.CGAOutput;
}

// Returns an empty string when no game is open, which CgaOutput takes as the sign to leave the
// entry out.
std::string gui_cga_output_game_default() {
    if (!gui_game_open()) return std::string();
    // The entry names what the default resolves to now. If the game's default is -1 and the
    // configured output is 2, the text is "Game Default (Composite Monitor)".
    int value = emu_game_module().gui_machine.default_cga_output >= 0 ? emu_game_module().gui_machine.default_cga_output
                                                                      : config_video.CGAOutput;
    char text[64];
    std::snprintf(text, sizeof text, "Game Default (%s)", kCgaOutputs[value >= 0 && value <= 2 ? value : 0]);
    return text;
}

// With game_default set, value is ignored and the game's own default is copied back, which may be
// negative and so follow the config again. That path needs an open game, and CgaOutput offers it
// only then. Otherwise a pick belongs to the open game and leaves config_video alone, or goes to
// config_video when no game is open.
void gui_cga_output_pick(int value, bool game_default) {
    if (game_default) {
        emu_module().game_cga_output = emu_game_module().gui_machine.default_cga_output;
        gui_game_save_settings();
    } else if (gui_game_open()) {
        emu_module().game_cga_output = value;
        gui_game_save_settings();
    } else {
        config_video.CGAOutput = value;
    }
    if (emu_core) {
        // The value is read back instead of reusing the argument, because a restored game default
        // can be negative and must first resolve to the configured output.
        int applied = gui_cga_output_value();
        emu_core->SetCgaOutput(applied >= 0 && applied <= 2 ? applied : 0);
    }
}

// These are in the units of the sliders in MonitorControls: 100 means 100 % for contrast and
// saturation, and a gamma of 1.00.
void gui_monitor_restore_defaults() {
    config_video.MonitorBrightness = 0;
    config_video.MonitorContrast = 100;
    config_video.MonitorSaturation = 100;
    config_video.MonitorHue = 0;
    config_video.MonitorTemperature = 6500;
    config_video.MonitorGamma = 100;
}

namespace {

void MonitorControls() {
    if (!ImGui::BeginMenu("Monitor Controls")) return;
    ImGui::PushItemWidth(250);
    // The clamp also holds for numbers typed into a slider with Ctrl+Click, so the ranges below
    // cannot be left that way.
    const ImGuiSliderFlags clamp = ImGuiSliderFlags_AlwaysClamp;
    // One column for the texts, as wide as the widest of them.
    const float column = ImGui::CalcTextSize("Temperature = 12000 K").x;
    gui_slider_int("##monitor_brightness", &config_video.MonitorBrightness, -100, 100, "Brightness = %d", clamp,
                   column);
    gui_slider_int("##monitor_contrast", &config_video.MonitorContrast, 50, 200, "Contrast = %d%%", clamp, column);
    gui_slider_int("##monitor_saturation", &config_video.MonitorSaturation, 0, 200, "Saturation = %d%%", clamp, column);
    gui_slider_int("##monitor_hue", &config_video.MonitorHue, -60, 60, "Hue = %d", clamp, column);
    // The slider moves a copy, so the config receives only whole hundreds. Dragging to 6549 stores
    // 6500, and the next frame shows that.
    int temperature = config_video.MonitorTemperature;
    if (gui_slider_int("##monitor_temperature", &temperature, 4000, 12000, "Temperature = %d K", clamp, column))
        config_video.MonitorTemperature = gui_monitor_temperature_step(temperature);
    // Gamma is kept as an integer in hundredths, so the slider's 0.5 to 2.0 is stored as 50 to
    // 200.
    float gamma = config_video.MonitorGamma / 100.0f;
    if (gui_slider_float("##monitor_gamma", &gamma, 0.5f, 2.0f, "Gamma = %.2f", clamp, column))
        config_video.MonitorGamma = gui_monitor_gamma_setting(gamma);
    ImGui::PopItemWidth();
    ImGui::Separator();
    if (ImGui::MenuItem("Restore Defaults")) gui_monitor_restore_defaults();
    ImGui::EndMenu();
}

void CgaOutput() {
    int origin = gui_setting_origin("machine", "cga_output");
    bool pushed = gui_override_color_push(origin);
    bool open = ImGui::BeginMenu("CGA Output");
    // The colour is popped before the early return, so the style stack stays balanced when the
    // submenu is closed and the tint covers only the title.
    if (pushed) ImGui::PopStyleColor();
    if (!open) return;
    std::string game_default = gui_cga_output_game_default();
    int value = gui_cga_output_value();
    int shown = value >= 0 && value <= 2 ? value : 0;
    ImGui::PushItemWidth(gui_menu_width(kCgaOutputs, 3, game_default.empty() ? nullptr : game_default.c_str()));
    pushed = gui_override_color_push(origin);
    bool combo = ImGui::BeginCombo("##cga_output", kCgaOutputs[shown]);
    if (pushed) ImGui::PopStyleColor();
    if (combo) {
        if (!game_default.empty()) {
            // The default entry and the output it resolves to can both be highlighted, since the
            // list below marks the value in effect.
            if (ImGui::Selectable(game_default.c_str(), origin != 2)) gui_cga_output_pick(-1, true);
            ImGui::Separator();
        }
        for (int i = 0; i < 3; ++i)
            if (ImGui::Selectable(kCgaOutputs[i], i == shown)) gui_cga_output_pick(i, false);
        // EndCombo may be called only when BeginCombo returned true. The tooltip hangs on the
        // other branch, so it appears only while the list is closed.
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted("The monitor on the IBM CGA's output.");
        ImGui::TextUnformatted("Auto: composite colour in 640x200 with colour burst.");
        ImGui::TextUnformatted("Other modes use RGB.");
        gui_override_marker(origin);
        ImGui::EndTooltip();
    }
    ImGui::PopItemWidth();
    ImGui::EndMenu();
}

void BackgroundColor(const char* label, int theme) {
    if (!ImGui::BeginMenu(label)) return;
    // Both theme submenus use the same widget labels, and this scope keeps their ImGui IDs apart.
    ImGui::PushID(theme);
    ConfigVideo& v = config_video;
    // The pointers start at the dark theme's fields and are all redirected for theme 0, so the
    // editing code below serves both themes.
    float* normal[3] = {&v.BackgroundColorR, &v.BackgroundColorG, &v.BackgroundColorB};
    float* debugger[3] = {&v.BackgroundColorDebuggerR, &v.BackgroundColorDebuggerG, &v.BackgroundColorDebuggerB};
    if (theme == 0) {
        normal[0] = &v.BackgroundColorLightR, normal[1] = &v.BackgroundColorLightG,
        normal[2] = &v.BackgroundColorLightB;
        debugger[0] = &v.BackgroundColorDebuggerLightR, debugger[1] = &v.BackgroundColorDebuggerLightG;
        debugger[2] = &v.BackgroundColorDebuggerLightB;
    }
    const ImGuiColorEditFlags flags = ImGuiColorEditFlags_NoAlpha | ImGuiColorEditFlags_NoInputs;
    // ColorEdit3 needs three floats in a row, while the config keeps each channel in its own
    // field; hence the copy and the write-back on a change.
    float color[3] = {*normal[0], *normal[1], *normal[2]};
    if (ImGui::ColorEdit3("##normal_bg", color, flags))
        for (int i = 0; i < 3; ++i) *normal[i] = color[i];
    ImGui::SameLine();
    ImGui::TextUnformatted("Normal Background");
    ImGui::Separator();
    float dcolor[3] = {*debugger[0], *debugger[1], *debugger[2]};
    if (ImGui::ColorEdit3("##debugger_bg", dcolor, flags)) {
        for (int i = 0; i < 3; ++i) *debugger[i] = dcolor[i];
        // That colour lives in the style of the theme in use.
        if (theme == config_emulator.Theme) gui_apply_style();
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("Debugger Background");
    ImGui::PopID();
    ImGui::EndMenu();
}

}  // namespace

void gui_menu_video() {
    if (!ImGui::BeginMenu("Video")) return;
    gui_owns_input = true;
    bool recording = video_recorder_is_recording();
    if (ImGui::MenuItem("Full Screen", Shortcut(kHotkeyFullscreen), config_emulator.FullScreen, !recording)) {
        config_emulator.FullScreen = !config_emulator.FullScreen;
        gui_app_set_fullscreen(config_emulator.FullScreen);
    }
    if (ImGui::BeginMenu("Fullscreen Mode", !recording)) {
        // Taken through gui_fullscreen_mode so that an odd stored value compares as borderless.
        // From a stored 7, picking Borderless is no change of mode and leaves the window alone.
        // Outside full screen only the setting changes.
        int before = gui_fullscreen_mode();
        if (ListCombo("##fullscreen_mode", config_emulator.FullScreenMode, kFullScreenModes, 2) &&
            config_emulator.FullScreenMode != before && config_emulator.FullScreen)
            gui_app_set_fullscreen(true);
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::MenuItem("Always Show Menu", Shortcut(kHotkeyShowMainMenu), config_emulator.AlwaysShowMenu))
        config_emulator.AlwaysShowMenu = !config_emulator.AlwaysShowMenu;
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("This option will enable menu even in fullscreen.\nMenu always shows in debug mode.");
    // The item is drawn in debug mode too, but a click then does nothing.
    if (ImGui::MenuItem("Resize Window to Content", nullptr, false, !recording) && !config_debug.Debug) {
#ifdef KORVANE_HAVE_SDL3
        // The menu bar takes its height from the window, so it is added on top of the picture: a
        // 640x400 output with a 20 pixel bar asks for 640x420.
        if (gui_app_window())
            SDL_SetWindowSize(gui_app_window(), gui_module().output_pixel_w,
                              gui_module().output_pixel_h + gui_module().menu_bar_height);
#endif
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("Scale")) {
        ListCombo("##scale", config_video.Scale, kScales, 4);
        if (gui_video_scale() == 1)
            ImGui::SliderInt("##scale_manual", &config_video.ScaleManual, 1, 20, "%d", ImGuiSliderFlags_AlwaysClamp);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Aspect Ratio")) {
        ListCombo("##ratio", config_video.AspectRatio, kAspects, 4, 1);
        ImGui::EndMenu();
    }
    if (ImGui::MenuItem("Native Resolution", nullptr, config_video.NativeResolution))
        gui_video_toggle_native_resolution();
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Output one pixel per game pixel, as shaders expect.\nWhen disabled, zoomed modes are output at monitor "
            "resolution.");
    ImGui::Separator();
    if (ImGui::BeginMenu("Vertical Sync")) {
        // The combo edits a copy, because the new mode must go through gui_video_set_sync_mode to
        // take its audio and pacing changes along.
        int32_t mode = std::clamp(config_video.SyncMode, 0, 2);
        if (ListCombo("##sync_mode", mode, kSyncModes, 3, 1)) gui_video_set_sync_mode(mode);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Disabled: do not synchronize presentation to the monitor.\nFixed Vertical Sync: use normal "
                "VSync.\nVRR: present at the emulator frame rate.\n\nVRR requires fullscreen, a VRR display, and "
                "G-SYNC,\nFreeSync, or Adaptive Sync enabled in your monitor and GPU driver settings.");
        ImGui::EndMenu();
    }
    ImGui::MenuItem("Show FPS", nullptr, &config_video.FPS);
    ImGui::Separator();
    gui_menu_shader();
    MonitorControls();
    ImGui::Separator();
    CgaOutput();
    gui_menu_voodoo_driver();
    ImGui::Separator();
    if (ImGui::BeginMenu("Theme")) {
        // ListCombo has stored the new theme by the time it returns true, so the style is built
        // from the new value.
        if (ListCombo("##theme", config_emulator.Theme, kThemes, 2, 1)) gui_apply_style();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Background Color")) {
        // The numbers are positions in kThemes, and BackgroundColor compares them with the theme
        // in use.
        BackgroundColor("Dark Theme", 1);
        BackgroundColor("Light Theme", 0);
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}
