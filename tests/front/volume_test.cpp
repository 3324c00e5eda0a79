/*
 * Checks how a volume or mute travels from the global settings, through an optional per-game
 * override and a range limit, to the mixer, and that VGM recording starts and stops with the
 * machine. One group of tests reads the resolved values without powering on a machine; the other
 * powers one on and looks at the sound device itself. Settings, overrides and flags are globals
 * shared by the tests, so the fixtures restore them around each test. Changed settings show in the
 * mixer values only once they are applied, which is why emu_apply_volumes comes before those
 * checks.
 */
#include <limits>

#include "common/desktop_services.h"
#include "audio/sound_system.h"
#include "front/config.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include <unistd.h>
#include <string>
#include <vector>
#include "front/emu.h"
#include "front_fixture.h"
#include "base/log.h"
#include "machine/korvane_core_access.h"

namespace {

class VolumeTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        config_visit_settings(ConfigVisitMode::Defaults);
        InstallDesktopServices();
        ASSERT_TRUE(emu_init());
        emu_audio_enabled = false;
    }
    // The master mute and the game-active flag are plain globals, so they are put back by hand
    // alongside the settings visit.
    void TearDown() override {
        emu_destroy();
        emu_master_mute = false;
        emu_game_settings_active = false;
        // -1 marks "no override"; 0 would be a real value, meaning silent for a volume and unmuted
        // for a mute.
        for (int i = 0; i < kEmuVolumeSourceCount; ++i)
            emu_volume_module().game_volume_overrides[i] = emu_volume_module().game_mute_overrides[i] = -1;
        config_visit_settings(ConfigVisitMode::Defaults);
        SettingsTest::TearDown();
    }
};

TEST_F(VolumeTest, EachSourceTakesItsOwnSettingAndMute) {
    float* volumes[] = {&config_audio.MasterVolume, &config_audio.FMVolume,     &config_audio.PCMVolume,
                        &config_audio.CDDAVolume,   &config_audio.BuzzerVolume, &config_audio.GUSVolume,
                        &config_audio.MT32Volume,   &config_audio.GMVolume};
    bool* mutes[] = {&emu_master_mute,         &config_audio.FMMute,  &config_audio.PCMMute,  &config_audio.CDDAMute,
                     &config_audio.BuzzerMute, &config_audio.GUSMute, &config_audio.MT32Mute, &config_audio.GMMute};
    // Both arrays are in source-index order, master at 0 to GM at 7. Each source gets a different
    // level, 0.1 to 0.8, so two swapped indices would fail.
    for (int i = 0; i < kEmuVolumeSourceCount; ++i) *volumes[i] = 0.1f * (float)(i + 1);
    for (int i = 0; i < kEmuVolumeSourceCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(emu_get_volume(i), 0.1f * (float)(i + 1));
        EXPECT_FALSE(emu_get_mute(i));
        *mutes[i] = true;
        // Only the muted source may report a mute. This holds for master too: at i = 0 the other
        // seven still read as unmuted and keep their own mixer values.
        for (int j = 0; j < kEmuVolumeSourceCount; ++j) EXPECT_EQ(emu_get_mute(j), j == i);
        emu_apply_volumes();
        for (int j = 0; j < kEmuVolumeSourceCount; ++j)
            EXPECT_FLOAT_EQ(emu_volume_module().mixer_volumes[j], j == i ? 0.0f : 0.1f * (float)(j + 1));
        EXPECT_FLOAT_EQ(emu_get_volume(i), 0.1f * (float)(i + 1));  // a mute keeps the volume
        *mutes[i] = false;
    }
    // Indices just outside the range read as silent and unmuted.
    EXPECT_FLOAT_EQ(emu_get_volume(-1), 0.0f);
    EXPECT_FLOAT_EQ(emu_get_volume(kEmuVolumeSourceCount), 0.0f);
    EXPECT_FALSE(emu_get_mute(kEmuVolumeSourceCount));
}

TEST_F(VolumeTest, AnOpenGameOverridesSourcesItSets) {
    config_audio.FMVolume = 1.5f;
    config_audio.PCMMute = true;
    config_audio.CDDAVolume = 0.25f;
    emu_volume_module().game_volume_overrides[1] = 50;  // FM at 50 %
    emu_volume_module().game_mute_overrides[2] = 0;     // PCM unmuted
    emu_volume_module().game_mute_overrides[3] = 1;     // CD audio muted

    // Only while the game's settings are active.
    EXPECT_FLOAT_EQ(emu_get_volume(1), 1.5f);
    EXPECT_TRUE(emu_get_mute(2));
    EXPECT_FALSE(emu_get_mute(3));

    // The same overrides now win: FM goes from 1.5 to 50 / 100 = 0.5, and PCM's 0 beats the true
    // in its own mute setting.
    emu_game_settings_active = true;
    EXPECT_FLOAT_EQ(emu_get_volume(1), 0.5f);
    EXPECT_FALSE(emu_get_mute(2));
    EXPECT_TRUE(emu_get_mute(3));
    EXPECT_FLOAT_EQ(emu_get_volume(3), 0.25f);  // the game sets no CD volume
    emu_apply_volumes();
    EXPECT_FLOAT_EQ(emu_volume_module().mixer_volumes[1], 0.5f);
    // PCM has no volume override, so it plays at its default of 1.0 once unmuted.
    EXPECT_FLOAT_EQ(emu_volume_module().mixer_volumes[2], 1.0f);
    EXPECT_FLOAT_EQ(emu_volume_module().mixer_volumes[3], 0.0f);
    EXPECT_FLOAT_EQ(emu_volume_module().mixer_volumes[0], 1.0f);
}

// The range is 0 to 2: 7 becomes 2 and -1 becomes 0. NaN must also end as 0, and since it fails
// every ordered comparison, a simple pair of limit checks could let it through.
TEST_F(VolumeTest, VolumesStayInTheSettingsRange) {
    config_audio.FMVolume = 7.0f;
    config_audio.PCMVolume = -1.0f;
    config_audio.GUSVolume = std::numeric_limits<float>::quiet_NaN();
    emu_game_settings_active = true;
    emu_volume_module().game_volume_overrides[6] = 400;
    EXPECT_FLOAT_EQ(emu_get_volume(1), 2.0f);
    EXPECT_FLOAT_EQ(emu_get_volume(2), 0.0f);
    EXPECT_FLOAT_EQ(emu_get_volume(5), 0.0f);
    // Overrides meet the same limit after conversion from percent: 400 gives 4.0, which is cut to
    // 2.0.
    EXPECT_FLOAT_EQ(emu_get_volume(6), 2.0f);
}

}  // namespace

namespace {

class SoundFrontTest : public EmuTest {
protected:
    void SetUp() override {
        // Defaults come first here so that the base fixture sets up from them.
        config_visit_settings(ConfigVisitMode::Defaults);
        EmuTest::SetUp();
    }
    void TearDown() override {
        EmuTest::TearDown();
        config_visit_settings(ConfigVisitMode::Defaults);
    }
};

TEST_F(SoundFrontTest, VolumesReachTheMixerAndFramesCarrySound) {
    config_machine.SoundCard = 6;
    emu_apply_machine_config();
    config_audio.FMVolume = 0.5f;
    config_audio.BuzzerMute = true;
    ASSERT_TRUE(emu_power_on());
    SoundSystem& s = *CoreDevices(emu_core).sound;
    // No emu_apply_volumes call precedes this, so powering on must itself hand the volumes to the
    // new sound device.
    EXPECT_FLOAT_EQ(s.volumes[kVolFm], 0.5f);
    EXPECT_FLOAT_EQ(s.volumes[kVolBuzzer], 0.0f);
    EXPECT_FALSE(s.mute_all);
    // Turning audio off raises the device's overall mute when volumes are applied, separately from
    // the per-source levels.
    config_audio.Enable = false;
    emu_apply_volumes();
    EXPECT_TRUE(s.mute_all);
    config_audio.Enable = true;
    emu_apply_volumes();
    // Each machine frame hands the front its samples (headless queues nothing).
    int n = 0;
    emu_core->RunFrame(emu_frame_buffer, emu_audio_buffer, &n, true);
    EXPECT_GT(n, 1000);
    EXPECT_EQ(n % 2, 0);
}

TEST_F(SoundFrontTest, VgmRecordingStartsFromTheChipsAndStops) {
    // The process id keeps test runs going on at the same time from sharing a file.
    const std::string path = std::string(::testing::TempDir()) + "/front_" + std::to_string(::getpid()) + ".vgm";
    EXPECT_FALSE(emu_start_vgm_recording(path.c_str()));  // no powered machine
    config_machine.SoundCard = 0;
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    EXPECT_FALSE(emu_start_vgm_recording(path.c_str()));  // no FM chip
    config_machine.SoundCard = 6;
    // The changed card is applied and the machine powered on again before recording is retried.
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    ASSERT_TRUE(emu_start_vgm_recording(path.c_str()));
    EXPECT_TRUE(emu_is_vgm_recording());
    int n = 0;
    emu_core->RunFrame(emu_frame_buffer, emu_audio_buffer, &n, true);
    ASSERT_TRUE(emu_stop_vgm_recording());
    EXPECT_FALSE(emu_is_vgm_recording());
    std::vector<uint8_t> f;
    ASSERT_TRUE(ReadFileBytes(path.c_str(), 1 << 20, f));
    ASSERT_GT(f.size(), 0x100u + 3);
    EXPECT_EQ(f[0x08], 0x61);
    // This is the top byte of the little-endian 32-bit OPL3 clock at 0x5C; its two highest bits
    // are flags, bit 30 marking a second chip.
    EXPECT_EQ(f[0x5F] & 0xC0, 0);  // one OPL3, not dual
    // The recording opens with registers 0x105 and 0x104 of the OPL3.
    EXPECT_EQ(f[0x100], 0x5F);
    // A write takes three bytes: command 0x5F for the upper register bank, register, value. So
    // 0x05 here means 0x105, and the next command sits at 0x103. Register 0x105 goes first because
    // it switches on the OPL3 mode that 0x104 depends on.
    EXPECT_EQ(f[0x101], 0x05);
    EXPECT_EQ(f[0x103], 0x5F);
    EXPECT_EQ(f[0x104], 0x04);
    DeleteFileUtf8(path.c_str());
}

}  // namespace
