// The frame-rate overlay's measurement and room, and the Media Info text.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "front/config.h"
#include "devices/floppy_controller.h"
#include "devices/ide_controller.h"
#include "front/emu.h"
#include "machine/firmware_set.h"
#include "headless_fixture.h"
#include "gui/gui_info.h"
#include "machine/korvane_core.h"
#include "media/media.h"
#include "machine/korvane_core_access.h"

namespace {

class GuiInfo : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        gui_fps_reset();
    }
    void TearDown() override {
        gui_fps_reset();
        GuiTest::TearDown();
    }
    // Draws the overlay into an area of `w` x `h` during a frame.
    bool DrawFps(float w, float h, int* vertices) {
        ImGui::NewFrame();
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        int before = dl->VtxBuffer.Size;
        bool drawn = gui_draw_fps(dl, 100, 100, 100 + w, 100 + h);
        *vertices = dl->VtxBuffer.Size - before;
        ImGui::Render();
        return drawn;
    }
};

std::string Texts(float rate) {
    char v[32], ms[32];
    gui_fps_texts(rate, v, ms);
    return std::string(v) + " " + ms;
}

}  // namespace

TEST_F(GuiInfo, FrameRateFollowsTheCountAndStartsOverWhenItGoesBack) {
    const uint64_t f = 1000;  // clock ticks a second
    struct Step {
        uint64_t frames, now;
        float rate;
    } steps[] = {
        {0, 0, 0},       // first sight: a measurement starts
        {15, 250, 0},    // under half a second: no rate yet
        {30, 500, 60},   // 30 frames in 0.5 s
        {30, 1400, 60},  // standing still, within a second of the last change
        {30, 1501, 0},   // paused for more than a second: 0
        {10, 1600, 0},   // a state load lowered the count: starts over, never negative
        {40, 2100, 60},  // 30 frames in 0.5 s again
        {41, 3500, 60},  // a change after a long gap starts over instead of averaging the gap
        {71, 4000, 60},
    };
    for (const Step& s : steps) EXPECT_FLOAT_EQ(gui_fps_update(s.frames, s.now, f), s.rate) << s.now;
    EXPECT_EQ(Texts(60), "60.00 16.67");
    EXPECT_EQ(Texts(0), "0.00 0.00");
}

TEST_F(GuiInfo, TheOverlayNeedsRoomForItsBox) {
    Frame();
    int vertices = 0;
    EXPECT_TRUE(DrawFps(400, 300, &vertices));
    EXPECT_GT(vertices, 0);
    EXPECT_FALSE(DrawFps(60, 300, &vertices));  // narrower than the box
    EXPECT_EQ(vertices, 0);
    EXPECT_FALSE(DrawFps(400, 20, &vertices));  // lower than the box
    EXPECT_EQ(vertices, 0);
}

TEST_F(GuiInfo, MediaInfoTexts) {
    EXPECT_EQ(gui_media_info_text(), "No media selected");
    Media& m = *CoreDevices(emu_core).media;
    m.loaded = true;
    m.file_name = "GAME.IMG";
    m.path = "/games/GAME.IMG";
    m.size = 1474560;
    m.crc = 0x1234ABCD;
    emu_core->powered = 1;
    const std::string ready = emu_core->FirmwareView() && emu_core->FirmwareView()->loaded ? "Yes" : "No";
    EXPECT_EQ(gui_media_info_text(),
              "File Name: GAME.IMG\nPath: /games/GAME.IMG\nSize: 1474560 bytes\nCRC: "
              "1234ABCD\nFirmware Ready: " +
                  ready);
    // A CD without an image in the drive has no tracks and no length.
    m.is_cd = true;
    EXPECT_EQ(gui_media_info_text(),
              "File Name: GAME.IMG\nPath: /games/GAME.IMG\nCD-ROM Tracks: 0\nCD-ROM Length: "
              "00:00:00\nCRC: 1234ABCD\nFirmware Ready: " +
                  ready);
    // While media loads it says nothing about the old one.
    emu_media_loading = 1;
    EXPECT_EQ(gui_media_info_text(), "No media selected");
    emu_media_loading = 0;
    emu_core->powered = 0;
    m.Reset();
}

// A floppy inserted straight into the drive (the command line's --fd1, the
// Drives menu) is no loaded medium; the window shows the disk in the drive.
TEST_F(GuiInfo, MediaInfoShowsTheFloppyInTheDrive) {
    config_floppy.RememberChanges = 0;
    std::string bytes(1474560, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 13) >> 9);
    const std::string img = Path("BOOT.IMG");
    WriteWhole(img, bytes);
    const uint32_t crc = (uint32_t)crc32(crc32(0L, Z_NULL, 0), (const Bytef*)bytes.data(), (uInt)bytes.size());
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    emu_core->powered = 1;
    const std::string ready = emu_core->FirmwareView() && emu_core->FirmwareView()->loaded ? "Yes" : "No";
    char want[512];
    std::snprintf(want, sizeof want,
                  "File Name: BOOT.IMG\nPath: %s\nSize: 1474560 bytes\nCRC: %08X\nFirmware Ready: %s", img.c_str(), crc,
                  ready.c_str());
    EXPECT_EQ(gui_media_info_text(), want);

    // A floppy medium the drive's disk has since replaced: the disk in the drive.
    Media& m = *CoreDevices(emu_core).media;
    m.loaded = true;
    m.file_name = "OLD.IMG";
    m.path = Path("OLD.IMG");
    WriteWhole(m.path, std::string(737280, '\xF6'));
    m.size = 737280;
    m.crc = 0x1234ABCD;
    EXPECT_EQ(gui_media_info_text(), want);
    // A hard disk as the medium keeps its own lines.
    m.file_name = "C.HDD";
    m.path = "/games/C.HDD";
    EXPECT_EQ(gui_media_info_text(),
              "File Name: C.HDD\nPath: /games/C.HDD\nSize: 737280 bytes\nCRC: 1234ABCD\nFirmware "
              "Ready: " +
                  ready);
    // Ejected: nothing from the drive any more.
    ASSERT_TRUE(emu_floppy_eject(0, true));
    m.path = Path("OLD.IMG");
    m.file_name = "OLD.IMG";
    EXPECT_NE(gui_media_info_text().find("File Name: OLD.IMG\n"), std::string::npos);
    emu_core->powered = 0;
    m.Reset();
}

TEST_F(GuiInfo, DriveCountersLightTheirIndicators) {
    GuiDriveCounters c;
    gui_update_drive_activity_with(c, 1000, true);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gui_drive_indicator(i).visible_until, 0u);

    struct Step {
        void (*change)(GuiDriveCounters&);
        int index;
        bool writing;
    } steps[] = {
        {[](GuiDriveCounters& k) { k.floppy_access[1] += 512; }, 1, false},
        {[](GuiDriveCounters& k) { k.floppy_access[0] += 1, k.floppy_write[0] += 1; }, 0, true},
        {[](GuiDriveCounters& k) { k.hd_access += 8; }, 2, false},
        {[](GuiDriveCounters& k) { k.cd_present = true, k.cd_read += 1; }, 3, false},
    };
    uint64_t now = 2000;
    for (const Step& s : steps) {
        now += 1000;
        s.change(c);
        gui_update_drive_activity_with(c, now, false);
        GuiDriveIndicator d = gui_drive_indicator(s.index);
        EXPECT_EQ(d.active_until, now + 50) << s.index;
        EXPECT_EQ(d.visible_until, now + 300) << s.index;
        EXPECT_EQ(d.write_until == now + 50, s.writing) << s.index;
    }
    // A busy drive with a disc stays lit without new reads; without a CD-ROM
    // drive its counters mean nothing.
    c.cd_busy = true;
    gui_update_drive_activity_with(c, now + 400, false);
    EXPECT_EQ(gui_drive_indicator(3).active_until, now + 450);
    c.cd_present = false;
    c.cd_read += 5;
    gui_update_drive_activity_with(c, now + 800, false);
    EXPECT_EQ(gui_drive_indicator(3).active_until, now + 450);
}

TEST_F(GuiInfo, AnIndicatorThatGoesLetsTheNextSlideOver) {
    config_emulator.ShowDriveActivity = true;
    config_emulator.ShowDriveActivityFloppy = config_emulator.ShowDriveActivityCDROM = true;
    emu_core->powered = 0;  // no turbo badge
    FloppyController& floppy = *CoreDevices(emu_core).floppy;
    IdeController& ide = *CoreDevices(emu_core).ide;
    const int32_t saved_position = ide.cdrom_position;
    ide.cdrom_position = 3;
    auto draw = [&](uint64_t now) {
        gui_test_now = now;
        ImGui::NewFrame();
        gui_draw_drive_activity(ImGui::GetForegroundDrawList(), 0, 0, 640, 400);
        ImGui::Render();
    };
    draw(1000);  // the first drawn frame only takes the counters
    ++floppy.bytes_read[0];
    ++ide.cdrom.activity_counter;
    draw(1016);
    const float floppy_width = gui_drive_indicator(3).offset - 4;
    EXPECT_EQ(gui_drive_indicator(0).offset, 0.0f);
    EXPECT_GT(floppy_width, 22.0f);  // the label "1" widens the floppy's box
    // The CD-ROM keeps reading; the floppy's place runs out after 300 ms.
    for (uint64_t t = 1032; t <= 1320; t += 16) {
        ++ide.cdrom.activity_counter;
        draw(t);
    }
    EXPECT_FALSE(gui_drive_indicator(0).shown);
    // It moves by (22 + 4) points each 100 ms towards the edge, then stays there.
    const float step = ImGui::GetIO().DeltaTime * 10 * 26;
    float last = gui_drive_indicator(3).offset;
    EXPECT_NEAR(last, floppy_width + 4 - step, 0.01);
    for (int i = 0; i < 20; ++i) {
        ++ide.cdrom.activity_counter;
        draw(1336 + 16 * i);
        float now_offset = gui_drive_indicator(3).offset;
        EXPECT_NEAR(now_offset, std::max(0.0f, last - step), 0.01f);
        last = now_offset;
    }
    EXPECT_EQ(last, 0.0f);
    ide.cdrom_position = saved_position;
}
