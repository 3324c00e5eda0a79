// The CD-ROM drive's audio reaches the mix through the sound system's player,
// and the player lets go of a disc that leaves the drive.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../devices/storage_test_util.h"
#include "audio/cd_audio_player.h"
#include "devices/atapi_cdrom.h"
#include "devices/ide_controller.h"
#include "sound_fixture.h"
#include "machine/korvane_core_access.h"

namespace {

// One audio track of 20 sectors whose every frame is left 1000, right -2000.
std::string WriteAudioDisc(storage_test::TempDir& tmp) {
    std::vector<uint8_t> bin(20 * 2352);
    for (size_t i = 0; i + 3 < bin.size(); i += 4) {
        const int16_t l = 1000, r = -2000;
        bin[i] = uint8_t(l), bin[i + 1] = uint8_t(l >> 8), bin[i + 2] = uint8_t(r), bin[i + 3] = uint8_t(r >> 8);
    }
    storage_test::WriteFile(tmp.Path("audio.bin"), bin);
    std::ofstream(tmp.Path("disc.cue")) << "FILE audio.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
    return tmp.Path("disc.cue");
}

TEST(CdDriveAudio, ThePlayerTheDriveStartsIsMixedAndLetsGoOfAnEjectedDisc) {
    storage_test::TempDir tmp;
    SoundMachine m(kCardSb16);
    AtapiCdRom* drive = CoreDevices(m.core).CdRomDrive();
    ASSERT_NE(drive, nullptr);
    ASSERT_NE(CoreDevices(m.core).cd_control, nullptr);
    EXPECT_EQ(drive->player, CoreDevices(m.core).cd_control);
    ASSERT_TRUE(m.core->InsertCdRom(WriteAudioDisc(tmp).c_str(), nullptr));
    ASSERT_NE(CoreDevices(m.core).cd_audio->image, nullptr);

    // What the drive does for PLAY AUDIO: prepare the range, then play.
    CdAudioControl& c = *CoreDevices(m.core).cd_control;
    c.Prepare(2, 5, 0);
    c.SetState(CdAudioControl::kPlaying);
    m.sound().buffers.ResetFrame();
    m.Advance(28636360 / 100);  // 10 ms: 441 output samples
    const int n = m.sound().buffers.buffer_count;
    ASSERT_GT(n, 800);
    const int16_t* cd = m.sound().buffers.Block(kSourceCdda);
    EXPECT_NEAR(cd[n - 2], 1000, 40);
    EXPECT_NEAR(cd[n - 1], -2000, 80);
    EXPECT_EQ(c.GetState(), CdAudioControl::kPlaying);
    EXPECT_EQ(c.GetCurrentLba(), 2u + 441 / 588);

    // Three sectors (1,764 frames) end the range.
    m.Advance(28636360 / 20);
    EXPECT_EQ(c.GetState(), CdAudioControl::kStopped);
    EXPECT_EQ(c.GetCurrentLba(), 5u);

    // An ejected disc is released by the player before the image goes away.
    c.Prepare(0, 20, 0);
    c.SetState(CdAudioControl::kPlaying);
    m.core->EjectCdRom();
    EXPECT_EQ(CoreDevices(m.core).cd_audio->image, nullptr);
    EXPECT_EQ(c.GetState(), CdAudioControl::kStopped);
    m.sound().buffers.ResetFrame();
    m.Advance(28636360 / 100);
    EXPECT_EQ(m.sound().buffers.Block(kSourceCdda)[m.sound().buffers.buffer_count - 1], 0);
}

}  // namespace
