// The physical CD-ROM picker's logic over a fake host with two drives, one
// holding a disc: selection, what "Open" allows, and the load it starts.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "cdrom/cdrom_drive.h"
#include "gui/gui_cdrom_picker.h"
#include "headless_fixture.h"

namespace {

// sr0 holds an audio disc; sr1 is empty.
class TwoDrives : public CdRomHostIo {
public:
    std::vector<std::string> ListDrives() override { return drives; }
    int Open(const std::string& path) override { return path == "/dev/sr0" ? 3 : path == "/dev/sr1" ? 4 : -ENOENT; }
    void Close(int) override {}
    int ReadTocHeader(int fd, uint8_t& first, uint8_t& last) override {
        if (fd != 3) return -ENOMEDIUM;
        first = last = 1;
        return 0;
    }
    int ReadTocEntry(int, uint8_t track, uint8_t& control, uint32_t& lba) override {
        control = 0;
        lba = track == 0xAA ? 1000 : 0;
        return 0;
    }
    int Scsi(int, const uint8_t*, int, uint8_t*, uint32_t, uint8_t&, uint8_t*, uint32_t&) override { return -EIO; }
    int SetSpeed(int, int) override { return 0; }
    int Eject(int) override { return 0; }
    std::vector<std::string> drives = {"sr0", "sr1"};
};

TEST_F(GuiTest, PhysicalCdPickerSelectsAndOpensOnlyDrivesWithADisc) {
    TwoDrives host;
    gui_cdrom_picker_module().physical_cd.refresh_pending = true;
    gui_cdrom_picker_module().physical_cd.selected_drive = 1;
    gui_physical_cdrom_prepare(&host);
    EXPECT_FALSE(gui_cdrom_picker_module().physical_cd.refresh_pending);
    EXPECT_EQ(gui_cdrom_picker_module().physical_cd.selected_drive, -1);
    ASSERT_EQ(gui_physical_cdrom_count(), 2);
    EXPECT_STREQ(gui_physical_cdrom_name(0), "sr0");
    EXPECT_STREQ(gui_physical_cdrom_status(0), "Ready");
    EXPECT_STREQ(gui_physical_cdrom_status(1), "No Disc");
    EXPECT_FALSE(gui_physical_cdrom_can_open());

    // A click selects, a second click on the same row deselects; a row
    // outside the list does nothing.
    EXPECT_FALSE(gui_physical_cdrom_click(1, false));
    EXPECT_EQ(gui_cdrom_picker_module().physical_cd.selected_drive, 1);
    EXPECT_FALSE(gui_physical_cdrom_can_open());
    EXPECT_FALSE(gui_physical_cdrom_click(1, true));  // no disc: only selected
    EXPECT_EQ(gui_cdrom_picker_module().physical_cd.selected_drive, 1);
    EXPECT_FALSE(gui_physical_cdrom_click(5, false));
    EXPECT_EQ(gui_cdrom_picker_module().physical_cd.selected_drive, 1);
    EXPECT_FALSE(gui_physical_cdrom_click(0, false));
    EXPECT_FALSE(gui_physical_cdrom_click(0, false));
    EXPECT_EQ(gui_cdrom_picker_module().physical_cd.selected_drive, -1);
    EXPECT_FALSE(gui_physical_cdrom_open_selected());

    // A drive with a disc opens through a physical-CD media job.
    EXPECT_FALSE(gui_physical_cdrom_click(0, false));
    ASSERT_TRUE(gui_physical_cdrom_can_open());
    gui_module().capture_popup_open = true;
    log_quiet = false;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gui_physical_cdrom_open_selected());
    for (int i = 0; i < 30000 && emu_media_loading.load() == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gui_finish_job();
    const std::string log = testing::internal::GetCapturedStdout();
    log_quiet = true;
    EXPECT_FALSE(gui_module().capture_popup_open);
    EXPECT_NE(log.find("Opening physical CD-ROM drive sr0"), std::string::npos) << log;
    EXPECT_NE(log.find("Queueing physical CD-ROM async load: sr0"), std::string::npos) << log;

    // A listing that finds nothing leaves an empty list and "Open" off.
    host.drives.clear();
    gui_physical_cdrom_refresh(&host);
    EXPECT_EQ(gui_physical_cdrom_count(), 0);
    EXPECT_FALSE(gui_physical_cdrom_can_open());
}

}  // namespace
