// The Audio menu: mute everything, the volume and mute of each of the eight
// sound sources (an open game keeps its own), the audio buffer count and the
// VGM recorder. The MIDI, built-in synth and UltraSound software submenus
// show where they will be.
#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/menus/gui_dos.h"
#include "gui/menus/gui_machine.h"
#include "gui/menus/gui_midi.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "front/sound_queue.h"

namespace {

// Rows are found by source number, the same number that indexes VolumeSetting, MuteSetting and the
// per-game override arrays. A new source must take the same place in all of them.
struct Source {
    // Doubles as the submenu's title and, in ImGui, as its ID, so two rows must not share a label.
    const char* label;
    // Key in the "sound" section, used here only to ask gui_setting_origin where the value in
    // force comes from.
    const char* volume_key;
    const char* mute_key;  // null: no mute of its own
};
const Source kSources[kEmuVolumeSourceCount] = {
    {"Master Volume", "master_volume", nullptr},
    {"FM Volume", "fm_volume", "fm_mute"},
    {"PCM Volume", "pcm_volume", "pcm_mute"},
    {"CD-DA Volume", "cdda_volume", "cdda_mute"},
    {"Buzzer Volume", "buzzer_volume", "buzzer_mute"},
    {"GUS Volume", "gus_volume", "gus_mute"},
    {"Built-in MT-32 Volume", "mt32_volume", "mt32_mute"},
    {"Built-in General MIDI Volume", "gm_volume", "gm_mute"},
};

// Returns a pointer into config_audio, so callers read and write the live setting through it.
// There is no range check here: callers test s against kEmuVolumeSourceCount first.
float* VolumeSetting(int s) {
    ConfigAudio& a = config_audio;
    float* fields[kEmuVolumeSourceCount] = {&a.MasterVolume, &a.FMVolume,  &a.PCMVolume,  &a.CDDAVolume,
                                            &a.BuzzerVolume, &a.GUSVolume, &a.MT32Volume, &a.GMVolume};
    return fields[s];
}

// Entry 0, the master volume, is null because it has no mute. Callers must rule out s == 0 before
// they dereference the result.
bool* MuteSetting(int s) {
    ConfigAudio& a = config_audio;
    bool* fields[kEmuVolumeSourceCount] = {nullptr,       &a.FMMute,  &a.PCMMute,  &a.CDDAMute,
                                           &a.BuzzerMute, &a.GUSMute, &a.MT32Mute, &a.GMMute};
    return fields[s];
}

// Adding 0.5 makes the cast round to the nearest percent instead of cutting off: 0.678 gives 68.3,
// so 68, and 0.996 gives 100.1, so 100.
int Percent(float volume) { return static_cast<int>(volume * 100.0f + 0.5f); }

// The loading counter is tested first, so the core is not looked at while media loads, and the
// null test guards the read of powered.
bool Running() { return emu_media_loading.load() == 0 && emu_core && emu_core->powered; }

}  // namespace

// The clamp is applied on reading and leaves the stored setting alone: a configured 9 is used as
// 5, and a 0 as 2.
int gui_audio_buffer_count() { return std::clamp<int32_t>(config_audio.BufferCount, 2, 5); }

// Gives the volume in force, not merely the stored one. With a game open, an override of 0 or more
// wins, so 0 is a real volume of silence. A negative override means none is set, and the global
// setting, kept as a fraction, is converted to percent.
int gui_volume_percent(int s) {
    if (s < 0 || s >= kEmuVolumeSourceCount) return 0;
    if (gui_game_open() && emu_volume_module().game_volume_overrides[s] >= 0)
        return emu_volume_module().game_volume_overrides[s];
    return Percent(*VolumeSetting(s));
}

// The per-game mute has three states: negative follows the global setting, 0 forces sound on and 1
// forces mute. The master volume and numbers out of range count as not muted.
bool gui_volume_muted(int s) {
    if (s <= 0 || s >= kEmuVolumeSourceCount) return false;
    if (gui_game_open() && emu_volume_module().game_mute_overrides[s] >= 0)
        return emu_volume_module().game_mute_overrides[s] == 1;
    return *MuteSetting(s);
}

// Builds the label from what would apply if the player's own override were dropped. A default
// volume of 80 with a default mute of 1 reads "Game Default (80%, muted)"; where the game has no
// default, the global setting fills in.
std::string gui_volume_game_default(int s) {
    if (s < 0 || s >= kEmuVolumeSourceCount) return std::string();
    // The default arrays may be absent altogether, and a single entry may be negative. Both cases
    // end up as -1 here and fall back to the global setting below.
    int dv = emu_game_module().gui_machine.default_volumes ? emu_game_module().gui_machine.default_volumes[s] : -1;
    int dm = emu_game_module().gui_machine.default_mutes ? emu_game_module().gui_machine.default_mutes[s] : -1;
    int percent = dv >= 0 ? dv : Percent(*VolumeSetting(s));
    // The test for source 0 has to come first, because MuteSetting(0) is null.
    bool muted = s != 0 && (dm >= 0 ? dm == 1 : *MuteSetting(s));
    char text[32], label[64];
    std::snprintf(text, sizeof text, "%d%%%s", percent, muted ? ", muted" : "");
    std::snprintf(label, sizeof label, "Game Default (%s)", text);
    return label;
}

// Writes to the open game's override or, with no game open, to the global setting as a fraction,
// so 150 is stored as 1.5. It does not write the per-game file: that is left to the caller, since
// a slider calls this many times during one drag.
void gui_set_volume_percent(int s, int percent) {
    if (s < 0 || s >= kEmuVolumeSourceCount) return;
    percent = std::clamp(percent, 0, 200);
    if (gui_game_open())
        emu_volume_module().game_volume_overrides[s] = percent;
    else
        *VolumeSetting(s) = percent / 100.0f;
    emu_apply_volumes();
}

// Flips the state in force, not the stored override. If a source is muted globally and the game
// has no override, the first toggle stores 0, which unmutes it for this game only and leaves the
// global mute set.
void gui_toggle_volume_mute(int s) {
    if (s <= 0 || s >= kEmuVolumeSourceCount) return;
    bool muted = !gui_volume_muted(s);
    if (gui_game_open()) {
        emu_volume_module().game_mute_overrides[s] = muted ? 1 : 0;
        // A mute is a single click, so it is saved at once, unlike the volume, which waits for the
        // end of the drag.
        gui_game_save_settings();
    } else {
        *MuteSetting(s) = muted;
    }
    emu_apply_volumes();
}

void gui_toggle_mute_all() {
    // The setting and the emulator's own flag must stay equal, so both are set before the volumes
    // are applied and the audio restarted.
    config_audio.Enable = !config_audio.Enable;
    emu_audio_enabled = config_audio.Enable;
    emu_apply_volumes();  // the sound system's muted flag follows
    emu_restart_audio();
}

void gui_stop_vgm_recording() {
    if (emu_is_vgm_recording()) {
        emu_stop_vgm_recording();
        Log::Print("VGM recording stopped");
    }
    gui_notify(kNotifyInfo, "\xee\x81\x87", "VGM recording stopped", nullptr, "vgm", kExpiryDefault);
}

bool gui_vgm_start_enabled() { return !emu_is_vgm_recording() && Running(); }

namespace {

// Draws the slider on a local copy of the volume in force; only a change goes back through
// gui_set_volume_percent. The hidden ID "##volume" is the same for every source, so the caller
// must have pushed an ID of its own.
void VolumeSlider(int s, int origin) {
    int value = gui_volume_percent(s);
    ImGui::PushItemWidth(200);
    bool pushed = gui_override_color_push(origin);
    // The clamp flag also holds back a number typed into the slider, which could otherwise leave
    // the 0 to 200 range.
    if (ImGui::SliderInt("##volume", &value, 0, 200, "Volume = %d%%", ImGuiSliderFlags_AlwaysClamp))
        gui_set_volume_percent(s, value);
    if (pushed) ImGui::PopStyleColor();
    // The per-game file is written once per drag.
    if (ImGui::IsItemDeactivatedAfterEdit() && gui_game_open()) gui_game_save_settings();
    // The item queries after the slider refer to the last item drawn, so no other widget may be
    // put between it and them.
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        // 6 and 7 are the positions of the MT-32 and General MIDI rows in kSources; reordering
        // that table would move these notes to the wrong sources.
        if (s == 6) ImGui::TextUnformatted("Korvane's own MT-32.\nAn external port keeps its own volume.");
        if (s == 7) ImGui::TextUnformatted("Korvane's own General MIDI synth.\nAn external port keeps its own volume.");
        ImGui::TextUnformatted("Anything above 100% may cause clipping.");
        gui_override_marker(origin);
        ImGui::EndTooltip();
    }
    ImGui::PopItemWidth();
}

void VolumeMenu(int s) {
    const Source& src = kSources[s];
    int ov = gui_setting_origin("sound", src.volume_key);
    int om = src.mute_key ? gui_setting_origin("sound", src.mute_key) : 0;
    // The MT-32's volume is greyed while it cannot play, and says why.
    const std::string reason = s == 6 ? gui_mt32_unavailable_reason() : std::string();
    // One colour stands for both values: the larger origin wins, so the title is marked even when
    // only the mute is overridden.
    bool pushed = gui_override_color_push(std::max(ov, om));
    bool open = ImGui::BeginMenu(src.label, config_audio.Enable && reason.empty());
    if (pushed) ImGui::PopStyleColor();
    if (!reason.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", reason.c_str());
    // The colour is popped and the tooltip drawn before this return, so a closed menu leaves the
    // style stack balanced and still explains why it is greyed.
    if (!open) return;
    ImGui::PushID(s);
    if (gui_game_open()) {
        // Shown as chosen only while neither value has origin 2, so changing just the mute is
        // enough to untick it.
        if (ImGui::Selectable(gui_volume_game_default(s).c_str(), ov != 2 && om != 2)) {
            int dv =
                emu_game_module().gui_machine.default_volumes ? emu_game_module().gui_machine.default_volumes[s] : -1;
            int dm = emu_game_module().gui_machine.default_mutes ? emu_game_module().gui_machine.default_mutes[s] : -1;
            // Going back to the default copies the game's own default into the override. With no
            // default that is -1, which gui_volume_percent and gui_volume_muted read as "follow
            // the global setting".
            emu_volume_module().game_volume_overrides[s] = dv;
            emu_volume_module().game_mute_overrides[s] = dm;
            gui_game_save_settings();
            emu_apply_volumes();
        }
        ImGui::Separator();
    }
    if (src.mute_key) {
        bool pushed_mute = gui_override_color_push(om);
        if (ImGui::MenuItem("Mute", nullptr, gui_volume_muted(s))) gui_toggle_volume_mute(s);
        if (pushed_mute) ImGui::PopStyleColor();
        if ((s == 6 || s == 7 || om != 0) && ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            if (s == 6 || s == 7) ImGui::TextUnformatted("The game's instruments stay loaded.");
            gui_override_marker(om);
            ImGui::EndTooltip();
        }
        ImGui::Separator();
    }
    VolumeSlider(s, ov);
    ImGui::PopID();
    ImGui::EndMenu();
}

}  // namespace

void gui_menu_audio() {
    if (!ImGui::BeginMenu("Audio")) return;
    gui_owns_input = true;
    // ImGui draws no shortcut text for null, so an unbound key with an empty name is passed as
    // null.
    const char* mute_key = hotkey_bindings[kHotkeyMute].name[0] ? hotkey_bindings[kHotkeyMute].name : nullptr;
    if (ImGui::MenuItem("Mute All Audio", mute_key, !config_audio.Enable)) gui_toggle_mute_all();
    ImGui::Separator();
    // Without an output the volumes and the buffer would change nothing.
    const bool no_device = sound_queue_no_device();
    if (no_device) {
        ImGui::MenuItem("No audio device", nullptr, false, false);
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("The host has no audio output: %s\nThe machine runs without sound.",
                              sound_queue.device_error);
    } else {
        VolumeMenu(0);
        ImGui::Separator();
        // Starts at 1 because the master volume was already drawn above the separator.
        for (int s = 1; s < kEmuVolumeSourceCount; ++s) VolumeMenu(s);
    }
    ImGui::Separator();
    gui_menu_midi_out();
    gui_menu_builtin_synths();
    gui_menu_ultrasound();
    ImGui::Separator();
    // With no device the submenu is skipped entirely; BeginMenu is then not called, so no EndMenu
    // is owed.
    if (!no_device && ImGui::BeginMenu("Buffer Size", config_audio.Enable)) {
        int count = gui_audio_buffer_count();
        ImGui::PushItemWidth(150);
        if (ImGui::SliderInt("##buffer_count", &count, 2, 5, "Buffers = %d", ImGuiSliderFlags_AlwaysClamp)) {
            // The count is stored before the queue is opened again, and this happens at each
            // change during a drag, not only when it ends.
            config_audio.BufferCount = count;
            sound_queue_open();
        }
        ImGui::PopItemWidth();
        if (ImGui::IsItemHovered()) {
            // Bytes in the queue over bytes played per second, in milliseconds: a queue holding a
            // twentieth of a second's bytes shows 50 ms. The float factor comes first, which keeps
            // the division from being done in integers.
            float latency = sound_queue.queue_size * 1000.0f / kSoundQueueBytesPerSecond;
            ImGui::SetTooltip(
                "Audio latency: %.0f ms\nLower values reduce audio latency.\nHigher values prevent audio "
                "underruns.\nEnabling VSync may force higher buffer counts.",
                latency);
        }
        ImGui::EndMenu();
    }
    ImGui::Separator();
    if (ImGui::BeginMenu("VGM Recorder")) {
        // Only raises a request flag; the recording itself is not started from this menu.
        if (ImGui::MenuItem("Start Recording...", nullptr, false, gui_vgm_start_enabled()))
            gui_menus_module().requests.vgm_save = true;
        if (ImGui::MenuItem("Stop Recording", nullptr, false, emu_is_vgm_recording())) gui_stop_vgm_recording();
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}
