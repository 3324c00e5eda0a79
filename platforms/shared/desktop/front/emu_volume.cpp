// Sound volumes: the settings of section Audio, overridden per source by the
// open game's values, turned into the eight gains of the mixer.
#include "audio/opl3.h"
#include "audio/sound_system.h"
#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "base/string_util.h"

bool emu_master_mute = false;
int32_t emu_game_volume_overrides[kEmuVolumeSourceCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
int32_t emu_game_mute_overrides[kEmuVolumeSourceCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
float emu_mixer_volumes[kEmuVolumeSourceCount] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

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
    if (!(v >= 0.0f)) return 0.0f;
    return v > kMaxVolume ? kMaxVolume : v;
}

}  // namespace

float emu_get_volume(int source) {
    if (source < 0 || source >= kEmuVolumeSourceCount) return 0.0f;
    if (emu_game_settings_active && emu_game_volume_overrides[source] >= 0)
        return Limit((float)emu_game_volume_overrides[source] / 100.0f);
    return Limit(*VolumeSetting(source));
}

bool emu_get_mute(int source) {
    if (source < 0 || source >= kEmuVolumeSourceCount) return false;
    if (emu_game_settings_active && emu_game_mute_overrides[source] >= 0) return emu_game_mute_overrides[source] == 1;
    return MuteSetting(source);
}

void emu_apply_volumes() {
    if (!emu_core) return;
    for (int i = 0; i < kEmuVolumeSourceCount; ++i) emu_mixer_volumes[i] = emu_get_mute(i) ? 0.0f : emu_get_volume(i);
    if (SoundSystem* s = emu_core->sound) {
        for (int i = 0; i < kEmuVolumeSourceCount; ++i) s->volumes[i] = emu_mixer_volumes[i];
        s->mute_all = config_audio.Enable ? 0 : 1;
    }
}

// --- VGM recording ---

bool emu_start_vgm_recording(const char* path) {
    if (emu_media_loading != 0 || !emu_core || !emu_core->powered || !emu_core->sound || !path) return false;
    SoundSystem& s = *emu_core->sound;
    emu_stop_vgm_recording();
    std::string title = StripExtension(FileNameOf(emu_get_media_file_name()));
    if (title.size() > 4095) title.resize(4095);
    if (s.opl_chips <= 0) return false;
    const bool opl3 = s.opl3 != 0;
    if (!s.vgm.Start(path, opl3 ? 14318180u : 3579545u, title.c_str(), "IBM PC/AT",
                     "Created with Korvane " KORVANE_VERSION_TEXT, opl3, s.opl_chips == 2))
        return false;
    // The file begins from the chips' present state.
    for (int chip = 0; chip < s.opl_chips; ++chip) {
        const Opl3& o = *s.opl[chip];
        if (opl3) {
            s.vgm.WriteRegister(chip, 0x105, o.regs[0x105]);
            s.vgm.WriteRegister(chip, 0x104, o.regs[0x104]);
        }
        for (uint16_t r = 0x01; r <= 0xF5; ++r) s.vgm.WriteRegister(chip, r, o.regs[r]);
        if (opl3)
            for (uint16_t r = 0x106; r <= 0x1F5; ++r) s.vgm.WriteRegister(chip, r, o.regs[r]);
    }
    s.vgm_active = 1;
    Log::Print("VGM recording started: %s", path);
    return true;
}

bool emu_stop_vgm_recording() {
    if (!emu_core || !emu_core->sound || !emu_core->sound->vgm.recording) return true;
    SoundSystem& s = *emu_core->sound;
    s.vgm_active = 0;
    if (!s.vgm.Stop()) return false;
    Log::Print("VGM recording stopped");
    return true;
}

bool emu_is_vgm_recording() { return emu_core && emu_core->sound && emu_core->sound->vgm.recording; }
