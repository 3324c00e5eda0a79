// Sound volumes: the settings of section Audio, overridden per source by the
// open game's values, turned into the eight gains of the mixer.
#include "audio/opl3.h"
#include "audio/sound_system.h"
#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "base/string_util.h"

// Resolves a volume and a mute state for each mixer source and hands the resulting gains to the
// core. Both lookups prefer the open game's override while game settings are active, and otherwise
// read config_audio or the master mute flag here. emu_apply_volumes combines them into the
// module's mixer_volumes and passes that array on, so a changed setting needs another call of it
// to reach the mixer. The recording functions are thin wrappers that tolerate a missing core.
bool emu_master_mute = false;
EmuVolumeModule& emu_volume_module() {
    static EmuVolumeModule state;
    return state;
}

namespace {

constexpr float kMaxVolume = 2.0f;

float* VolumeSetting(int source) {
    ConfigAudio& a = config_audio;
    float* const settings[kEmuVolumeSourceCount] = {&a.MasterVolume, &a.FMVolume,  &a.PCMVolume,  &a.CDDAVolume,
                                                    &a.BuzzerVolume, &a.GUSVolume, &a.MT32Volume, &a.GMVolume};
    return settings[source];
}

bool MuteSetting(int source) {
    const ConfigAudio& a = config_audio;
    const bool settings[kEmuVolumeSourceCount] = {emu_master_mute, a.FMMute,  a.PCMMute,  a.CDDAMute,
                                                  a.BuzzerMute,    a.GUSMute, a.MT32Mute, a.GMMute};
    return settings[source];
}

// The settings' range; a value set from elsewhere (or not a number) is
// brought into it rather than handed on to the mixer.
float Limit(float v) {
    // Written as a negated test so that NaN, which fails every comparison, also ends up as 0.
    if (!(v >= 0.0f)) return 0.0f;
    return v > kMaxVolume ? kMaxVolume : v;
}

}  // namespace

float emu_get_volume(int source) {
    if (source < 0 || source >= kEmuVolumeSourceCount) return 0.0f;
    // Overrides are percentages and a negative one means none: 150 gives 1.5, 250 is limited to
    // 2.0, and 0 silences the source.
    if (emu_game_settings_active && emu_volume_module().game_volume_overrides[source] >= 0)
        return Limit((float)emu_volume_module().game_volume_overrides[source] / 100.0f);
    return Limit(*VolumeSetting(source));
}

bool emu_get_mute(int source) {
    if (source < 0 || source >= kEmuVolumeSourceCount) return false;
    // From 0 up the override decides: 1 mutes, while 0 unmutes even a source that the settings
    // mute.
    if (emu_game_settings_active && emu_volume_module().game_mute_overrides[source] >= 0)
        return emu_volume_module().game_mute_overrides[source] == 1;
    return MuteSetting(source);
}

void emu_apply_volumes() {
    if (!emu_core) return;
    for (int i = 0; i < kEmuVolumeSourceCount; ++i)
        emu_volume_module().mixer_volumes[i] = emu_get_mute(i) ? 0.0f : emu_get_volume(i);
    emu_core->SetMixerVolumes(emu_volume_module().mixer_volumes, kEmuVolumeSourceCount, !config_audio.Enable);
}

// --- VGM recording ---

bool emu_start_vgm_recording(const char* path) {
    if (emu_media_loading != 0 || !emu_core || !path) return false;
    std::string title = StripExtension(FileNameOf(emu_get_media_file_name()));
    if (title.size() > 4095) title.resize(4095);
    return emu_core->StartVgmRecording(path, title.c_str());
}

bool emu_stop_vgm_recording() { return !emu_core || emu_core->StopVgmRecording(); }

bool emu_is_vgm_recording() { return emu_core && emu_core->VgmRecording(); }
