// The picture information the front hands to the renderer, the shader
// presets and the recorder: sizes, timing, border colour, card and mode, for
// each kind of card and a text and a graphics mode.
#include <functional>
#include <memory>

#include "front/emu.h"
#include "video/video_test_util.h"
#include "video/voodoo.h"

namespace {

class VideoInfoTest : public VideoTest {
protected:
    // The card gets a pointer to this member. The CGA rows share it, and CgaMode writes registers
    // 0 to 11 again for each mode.
    Crtc6845 crtc;

    EmuVideoInfo Info(bool mapper_open = false) {
        EmuVideoInfo info;
        emu_fill_video_info(card.get(), mapper_open, info);
        return info;
    }
    // Programs a mode on card row `index` and lets its timing settle.
    void VgaMode(uint32_t index, const ModeRegisters& m) {
        // A new card for each mode keeps registers of the previous table row out of the next one.
        card = std::make_unique<VideoCard>();
        card->native_resolution = 1;
        Build(index);
        SetMode(m);
        SettleAndDraw();
    }
    void CgaMode(uint8_t mode, uint8_t colour, const uint8_t (&r)[12], uint8_t output) {
        card = std::make_unique<VideoCard>();
        card->crtc6845 = &crtc;
        card->native_resolution = 1;
        Build(0);
        card->cga_output = output;
        // Bit 3 of the mode register enables the picture. It stays off while the CRTC is
        // programmed and is set by the last write: 0x29 goes in as 0x21 first.
        Out(0x3D8, mode & ~8);
        for (uint8_t i = 0; i < 12; ++i) {
            Out(0x3D4, i);
            Out(0x3D5, r[i]);
        }
        Out(0x3D9, colour);
        Out(0x3D8, mode);
        SettleAndDraw();
    }
};

TEST_F(VideoInfoTest, WithoutAMachineOnlyTheDefaultSizesAndSampleRate) {
    // The clock and the border flag start with stale values to show that the fill resets them even
    // when there is no card.
    EmuVideoInfo info;
    info.pixel_clock_mhz = 5.0f;
    info.border_valid = true;
    emu_fill_video_info(nullptr, false, info);
    EXPECT_EQ(info.screen_width, 640);
    EXPECT_EQ(info.screen_height, 400);
    EXPECT_EQ(info.display_width, 640);
    EXPECT_EQ(info.display_height, 400);
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_EQ(info.frame_period_ms, 16.666677f);
    EXPECT_EQ(info.pixel_clock_mhz, 0.0f);
    EXPECT_FALSE(info.border_valid);
    EXPECT_FALSE(info.paused);
    // The last argument is the paused flag, which is passed through even without a machine.
    emu_fill_video_info(nullptr, false, info, true);
    EXPECT_TRUE(info.paused);
}

// One row per card and mode: the values a shader preset reads.
TEST_F(VideoInfoTest, CardAndModeTable) {
    constexpr uint8_t kCgaText80[12] = {0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07};
    constexpr uint8_t kCga640[12] = {0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07};
    struct Row {
        const char* name;
        std::function<void()> set_up;
        int32_t card, graphics;
        bool composite;
        int32_t lines;
        float pixel_mhz, line_khz, frame_hz;
        uint32_t border;  // 0xRRGGBB
    };
    const Row rows[] = {
        {"VGA text", [&] { VgaMode(2, kMode03); }, 2, 0, false, 400, 28.322f, 31.469f, 70.09f, 0x000000},
        {"VGA 640x480 graphics", [&] { VgaMode(2, kMode12); }, 2, 1, false, 480, 25.175f, 31.469f, 59.94f, 0x000000},
        {"VGA 320x200 graphics", [&] { VgaMode(2, kMode13); }, 2, 1, false, 200, 12.5875f, 31.469f, 70.09f, 0x000000},
        {"GD5446 text", [&] { VgaMode(5, kMode03); }, 5, 0, false, 400, 28.322f, 31.469f, 70.09f, 0x000000},
        // The Cirrus synthesiser's 25.227 MHz, not the VGA's crystal.
        {"GD5428 VL-Bus 640x480", [&] { VgaMode(4, kMode12); }, 4, 1, false, 480, 25.227f, 31.534f, 60.06f, 0x000000},
        {"CGA text", [&] { CgaMode(0x29, 0x30, kCgaText80, 0); }, 0, 0, false, 200, 14.318f, 15.7f, 59.92f, 0x000000},
        {"CGA 640x200 composite", [&] { CgaMode(0x1A, 0x0F, kCga640, 2); }, 0, 1, true, 200, 14.318f, 15.7f, 59.92f,
         0xFFFFFF},
        {"CGA 640x200 on an RGB monitor", [&] { CgaMode(0x1A, 0x0F, kCga640, 1); }, 0, 1, false, 200, 14.318f, 15.7f,
         59.92f, 0xFFFFFF},
    };
    for (const Row& r : rows) {
        r.set_up();
        const EmuVideoInfo info = Info();
        EXPECT_EQ(info.system_type, VideoSystem(r.card)) << r.name;
        EXPECT_EQ(info.video_mode, r.graphics ? VideoPicture::kGraphics : VideoPicture::kText) << r.name;
        EXPECT_EQ(info.composite, r.composite) << r.name;
        EXPECT_EQ(info.source_lines, r.lines) << r.name;
        EXPECT_EQ(info.source_lines, info.screen_height) << r.name;
        // The tolerance must stay below 0.052 MHz, the gap between the VGA's 25.175 and the Cirrus
        // card's 25.227.
        EXPECT_NEAR(info.pixel_clock_mhz, r.pixel_mhz, 0.01) << r.name;
        EXPECT_NEAR(info.line_rate_khz, r.line_khz, 0.05) << r.name;
        EXPECT_NEAR(1000.0f / info.frame_period_ms, r.frame_hz, 0.05) << r.name;
        EXPECT_TRUE(info.border_valid) << r.name;
        // The three channels are packed as 0xRRGGBB to compare them with the table in one step.
        const uint32_t border = (uint32_t)info.border_red << 16 | (uint32_t)info.border_green << 8 | info.border_blue;
        EXPECT_EQ(border, r.border) << r.name;
        EXPECT_EQ(info.sample_rate, 44100) << r.name;
    }
}

TEST_F(VideoInfoTest, BorderFollowsTheOverscanRegister) {
    VgaMode(2, kMode03);
    Attr(0x11, 0x01);  // overscan: palette entry 1 (blue in the BIOS's palette)
    // DAC channels have 6 bits, so 42 of 63 becomes 170 of 255, the 0xAA expected below. No draw
    // is run before the border is read.
    Dac(1, 0, 0, 42);
    const EmuVideoInfo info = Info();
    ASSERT_TRUE(info.border_valid);
    EXPECT_EQ(info.border_red, 0);
    EXPECT_EQ(info.border_green, 0);
    EXPECT_EQ(info.border_blue, 0xAA);
}

TEST_F(VideoInfoTest, NoSignalLeavesTheBorderInvalidAndTheClockZero) {
    VgaMode(2, kMode03);
    card->signal = 0;
    const EmuVideoInfo info = Info();
    EXPECT_FALSE(info.border_valid);
    EXPECT_EQ(info.pixel_clock_mhz, 0.0f);
    // The period falls back to 60 Hz, although the registers still hold a mode of 70.09 Hz (14.27
    // ms).
    EXPECT_NEAR(info.frame_period_ms, 16.6667f, 0.001f);
}

TEST_F(VideoInfoTest, TheVoodooSetsTheFramePeriodWhileItDrivesTheMonitor) {
    VgaMode(2, kMode03);
    Voodoo voodoo;
    voodoo.enabled = true;
    voodoo.regs[Voodoo::kFbiInit0] = 1;
    voodoo.video_on = true;
    // 85 Hz: the period in 32.32 machine ticks.
    voodoo.frame_period = (uint64_t)((double)kMachineClockHz / 85.0 * 4294967296.0);
    card->voodoo = &voodoo;
    ASSERT_TRUE(card->UpdateVoodooOutput());
    EXPECT_NEAR(1000.0f / Info().frame_period_ms, 85.0f, 0.01f);
    voodoo.regs[Voodoo::kFbiInit0] = 0;  // passthrough back to the VGA
    // The register was changed directly, so the card has to be asked again who drives the monitor.
    card->UpdateVoodooOutput();
    EXPECT_NEAR(1000.0f / Info().frame_period_ms, 70.09f, 0.01f);
    // The card belongs to the fixture and outlives the local Voodoo, so its pointer must be
    // cleared before this function returns.
    card->voodoo = nullptr;
}

TEST_F(VideoInfoTest, TheKeyMapperScreenHasNoTimingButKeepsTheCard) {
    VgaMode(5, kMode12);
    EmuVideoInfo info;
    // The card runs a 480-line graphics mode, yet the mapper's own text screen of 400 lines is
    // reported. The displayed height is 480 here, unlike the 400 given without a card.
    emu_fill_video_info(card.get(), true, info, true);
    EXPECT_EQ(info.screen_width, 640);
    EXPECT_EQ(info.screen_height, 400);
    EXPECT_EQ(info.display_width, 640);
    EXPECT_EQ(info.display_height, 480);
    EXPECT_EQ(info.source_lines, 400);
    EXPECT_EQ(info.system_type, VideoSystem::kGd5446Pci);
    EXPECT_EQ(info.sample_rate, 44100);
    EXPECT_TRUE(info.paused);
    EXPECT_EQ(info.pixel_clock_mhz, 0.0f);
    EXPECT_EQ(info.line_rate_khz, 0.0f);
    EXPECT_FALSE(info.border_valid);
    EXPECT_EQ(info.video_mode, VideoPicture::kText);
}

}  // namespace
