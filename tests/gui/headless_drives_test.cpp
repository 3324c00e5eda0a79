// The Drives menu: the floppy request with its questions, dialogs and
// reports, and the hard-disk positions' menus, attaches and detaches.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "app/application.h"
#include "app/input.h"
#include "devices/net_link.h"
#include "front/emu_network.h"
#include "net/net_session.h"
#include "debug/debug_symbols.h"
#include "base/host_files.h"
#include "base/string_util.h"
#include "drive/floppy_disk.h"
#include "drive/folder_disk.h"
#include "drive/hard_disk_image.h"
#include "devices/floppy_controller.h"
#include "gui/gui_cdrom_picker.h"
#include "gui/menus/gui_drives.h"
#include "headless_fixture.h"
#include "machine/korvane_core_access.h"
#include "front/media_jobs.h"
// After the GUI headers: <sys/mount.h> defines names they use.
#include "common/small_tmpfs.h"

extern std::atomic<int> emu_media_loading;

namespace {

constexpr size_t k1440 = 1474560;

class GuiDrivesTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        config_floppy.RememberChanges = 1;
        saved_visible_ = application_menu_visible;
        application_menu_visible = true;
    }
    void TearDown() override {
        if (emu_core) emu_core->powered = 0;
        application_menu_visible = saved_visible_;
        GuiTest::TearDown();
    }
    bool saved_visible_ = false;
    std::string Raw(const std::string& name, char fill = '\xF6') {
        std::string path = Path(name);
        WriteWhole(path, std::string(k1440, fill));
        return path;
    }
    // Two D77 disks end to end, labelled in their headers.
    std::string TwoDisks(const std::string& name) {
        std::vector<uint8_t> a = FloppyDisk::MakeBlank(3, true);
        std::vector<uint8_t> b = FloppyDisk::MakeBlank(3, true);
        b.back() ^= 0x5A;
        std::strncpy((char*)a.data(), "FIRST", 16);
        std::strncpy((char*)b.data(), "SECOND", 16);
        std::string bytes((const char*)a.data(), a.size());
        bytes.append((const char*)b.data(), b.size());
        std::string path = Path(name);
        WriteWhole(path, bytes);
        return path;
    }
    FloppyDriveInfo Info(int d) {
        FloppyDriveInfo info;
        EXPECT_TRUE(emu_floppy_get_drive_info(d, info));
        return info;
    }
    // The guest writes the last byte of the disk.
    void GuestWrite(int d, uint8_t value) {
        FloppyDisk& disk = CoreDevices(emu_core).floppy->disks[d];
        ASSERT_TRUE(disk.WriteByte((uint32_t)disk.image.size() - 1, value));
    }
    // Lets a floppy job read its image and completes it.
    void FinishJob() {
        for (int i = 0; i < 30000 && emu_media_loading.load() == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(emu_media_loading.load(), 1);
        Frame();
        ASSERT_FALSE(emu_job_busy());
    }
    // Presses the "Error" modal's "OK", its last row.
    void AckError() {
        for (int tries = 0; tries < 5; ++tries) {
            Frame();
            Frame();
            ImGuiWindow* modal = Window("Error");
            if (!modal || !modal->Active) return;
            const ImGuiStyle& style = ImGui::GetStyle();
            Click(modal->Pos.x + style.WindowPadding.x + 20,
                  modal->Pos.y + modal->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() / 2);
        }
    }
    std::vector<std::string> Titles() {
        std::vector<std::string> out;
        for (int i = 0; i < gui_notification_count(); ++i) out.push_back(gui_notification(i).title);
        return out;
    }
    std::string LastMessage() {
        int n = gui_notification_count();
        return n ? gui_notification(n - 1).message : "";
    }
};

// Every request for a drive whose disk has unsaved changes asks first; each
// answer does what it says to the disk and its image.
TEST_F(GuiDrivesTest, UnsavedChangesAreAskedAboutAndEachAnswerActs) {
    struct Case {
        int choice;
        bool present_after;
        uint8_t image_last_byte;
        const char* title;
    } cases[] = {
        {0, false, 0x42, "Disk ejected from floppy drive 1"},  // Save and Continue
        {1, false, 0xF6, "Disk ejected from floppy drive 1"},  // Discard
        {2, true, 0xF6, nullptr},                              // Cancel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        gui_notifications_clear();
        std::string img = Raw("disk" + std::to_string(c.choice) + ".img");
        ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
        GuestWrite(0, 0x42);
        ASSERT_TRUE(Info(0).changed);

        gui_floppy_request_insert(0, kFloppyEject, nullptr, 0);
        EXPECT_TRUE(gui_floppy_state().unsaved_open);
        EXPECT_TRUE(Info(0).present);  // nothing happens before the answer
        Frame();
        ImGuiWindow* modal = Window("Unsaved Floppy Changes");
        ASSERT_TRUE(modal && modal->Active);
        EXPECT_TRUE(gui_module().capture_popup_open);

        gui_floppy_unsaved_choice(c.choice);
        EXPECT_EQ(Info(0).present != 0, c.present_after);
        EXPECT_EQ((uint8_t)ReadWhole(img).back(), c.image_last_byte);
        EXPECT_EQ(gui_floppy_state().action, kFloppyNone);
        EXPECT_EQ(Titles(), c.title ? std::vector<std::string>{c.title} : std::vector<std::string>{});
        if (Info(0).present) {
            ASSERT_TRUE(emu_floppy_eject(0, true));
        }
    }
    EXPECT_FALSE(gui_error_pending());
}

TEST_F(GuiDrivesTest, SaveAndContinueSavesThenInsertsTheNewImageThroughTheLoadingJob) {
    std::string first = Raw("first.img");
    std::string second = Raw("second.img", '\x11');
    ASSERT_TRUE(emu_floppy_insert(0, first.c_str(), false, false));
    GuestWrite(0, 0x42);
    gui_floppy_request_insert(0, kFloppyInsert, second.c_str(), 0);
    ASSERT_TRUE(gui_floppy_state().unsaved_open);
    gui_floppy_unsaved_choice(0);
    EXPECT_TRUE(emu_job_busy());
    FinishJob();
    EXPECT_EQ((uint8_t)ReadWhole(first).back(), 0x42);
    EXPECT_EQ(std::string(Info(0).image_path), second);
    EXPECT_EQ(CoreDevices(emu_core).floppy->disks[0].image.back(), 0x11);
    EXPECT_EQ(Titles(), std::vector<std::string>{"Disk inserted in floppy drive 1"});
    EXPECT_EQ(LastMessage(), second);
    EXPECT_EQ(gui_floppy_state().action, kFloppyNone);
}

// Performing a request that holds no action does nothing and reports nothing:
// "Save and Continue" used to announce a disk that never went in.
TEST_F(GuiDrivesTest, ARequestWithoutActionReportsNothing) {
    std::string img = Raw("kept.img");
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    GuestWrite(0, 0x42);
    gui_floppy_request_insert(0, kFloppyInsert, img.c_str(), 0);
    ASSERT_TRUE(gui_floppy_state().unsaved_open);
    // Replaced, while the question is open, by a request of no action.
    gui_floppy_request_insert(0, kFloppyNone, nullptr, 0);
    gui_notifications_clear();
    gui_floppy_unsaved_choice(0);
    EXPECT_EQ(gui_notification_count(), 0);
    EXPECT_FALSE(gui_error_pending());
    EXPECT_FALSE(emu_job_busy());
    EXPECT_TRUE(Info(0).changed);  // nothing was saved either
    EXPECT_EQ((uint8_t)ReadWhole(img).back(), 0xF6);
}

// A floppy image or a playlist of them opened as the machine's media: drive
// 1's disk set is read on the loading thread, then the set goes in both
// drives, after asking when drive 1's disk has unsaved changes.
TEST_F(GuiDrivesTest, FloppyMediaIsReadAheadThenFillsTheDrives) {
    emu_core->pending_config.floppy_drives = 2;
    const std::string a = Raw("a.img", '\x11');
    Raw("b.img", '\x22');
    const std::string list = Path("pair.m3u");
    WriteWhole(list, "# two disks\n" + a + "\n" + Path("b.img") + "\n");
    struct Case {
        std::string path;
        size_t disks;
        const char* title;
    } cases[] = {
        {a, 1, "Disk inserted in floppy drive 1"},
        {list, 2, "Disks inserted in floppy drives 1 and 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        gui_notifications_clear();
        ASSERT_TRUE(gui_load_media(c.path.c_str(), nullptr));
        for (int i = 0; i < 30000 && emu_media_loading.load() == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Read before the main thread acts on it.
        const FloppyPreload* set = emu_floppy_preload(0);
        EXPECT_EQ(set->source_path, c.path);
        EXPECT_EQ(set->entries.size(), c.disks);
        EXPECT_EQ(set->disks.size(), c.disks);
        FinishJob();
        EXPECT_EQ(CoreDevices(emu_core).floppy->disks[0].image.back(), 0x11);
        EXPECT_EQ(Info(1).present != 0, c.disks == 2);
        if (c.disks == 2) {
            EXPECT_EQ(CoreDevices(emu_core).floppy->disks[1].image.back(), 0x22);
        }
        EXPECT_EQ(Titles(), std::vector<std::string>{c.title});
        EXPECT_TRUE(emu_floppy_preload(0)->disks.empty());
        EXPECT_FALSE(gui_error_pending());
        ASSERT_TRUE(emu_floppy_eject(0, true));
        if (Info(1).present) {
            ASSERT_TRUE(emu_floppy_eject(1, true));
        }
    }

    // Drive 1's changed disk stays until the question is answered.
    const std::string old = Raw("old.img");
    ASSERT_TRUE(emu_floppy_insert(0, old.c_str(), false, false));
    GuestWrite(0, 0x42);
    ASSERT_TRUE(gui_load_media(list.c_str(), nullptr));
    FinishJob();
    ASSERT_TRUE(gui_floppy_state().unsaved_open);
    EXPECT_EQ(std::string(Info(0).image_path), old);
    gui_floppy_unsaved_choice(1);  // Discard
    if (emu_job_busy()) FinishJob();
    EXPECT_EQ(CoreDevices(emu_core).floppy->disks[0].image.back(), 0x11);
    EXPECT_EQ(CoreDevices(emu_core).floppy->disks[1].image.back(), 0x22);
    EXPECT_EQ((uint8_t)ReadWhole(old).back(), 0xF6);
}

TEST_F(GuiDrivesTest, FailuresShowTheirTextInTheErrorModal) {
    std::string existing = Raw("existing.img");
    std::string missing = Path("missing.img");
    struct Case {
        int action;
        std::string path;
        std::string text;
    } cases[] = {
        {kFloppyInsert, missing, "Unable to load the floppy image.\n" + missing},
        {kFloppyCreateBlank, existing, "Unable to create the blank disk.\n" + existing},
        {kFloppyChooseDisk, "", "Unable to load the floppy image."},
    };
    for (const Case& c : cases) {
        gui_floppy_request_insert(0, c.action, c.path.c_str(), 5);
        if (emu_job_busy()) FinishJob();
        EXPECT_STREQ(gui_error_text(), c.text.c_str());
        AckError();
        ASSERT_FALSE(gui_error_pending());
    }
    EXPECT_EQ(ReadWhole(existing), std::string(k1440, '\xF6'));  // never replaced

    // An eject whose save fails names no path: the request had none.
    config_floppy.RememberChanges = 0;
    std::string ro = Raw("ro.img");
    ASSERT_TRUE(emu_floppy_insert(1, ro.c_str(), false, false));
    GuestWrite(1, 0x42);
    gui_floppy_request_insert(1, kFloppyEject, nullptr, 0);
    gui_floppy_unsaved_choice(0);
    EXPECT_TRUE(Info(1).present);
    EXPECT_STREQ(gui_error_text(), "Unable to save the disk changes before ejecting.");
}

// Load Default Settings saves the floppies first, as quitting does; a disk
// whose changes cannot be written stops it, shown, with nothing reset.
TEST_F(GuiDrivesTest, LoadDefaultSettingsStopsWhenAFloppyCannotBeSaved) {
    config_floppy.RememberChanges = 0;
    const std::string image = Raw("keep.img");
    ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
    GuestWrite(0, 0x42);
    // The image's place is taken by a folder: its changes cannot be written.
    std::filesystem::remove(image);
    std::filesystem::create_directories(image);
    config_emulator.Theme = 0;
    EXPECT_FALSE(gui_load_default_settings());
    EXPECT_EQ(std::string(gui_error_text()).rfind("Default settings were not loaded: the floppy disks' changes", 0), 0u)
        << gui_error_text();
    EXPECT_EQ(config_emulator.Theme, 0);
    EXPECT_EQ(config_floppy.RememberChanges, 0);
    EXPECT_TRUE(Info(0).present);
    AckError();
}

TEST_F(GuiDrivesTest, ATwoDiskImageOffersItsOtherDiskOnlyToAnEmptySecondDrive) {
    std::string set = TwoDisks("pair.d77");
    std::string other = Raw("other.img");
    struct Case {
        int drives;
        bool drive2_full;
        bool offered;
    } cases[] = {{2, false, true}, {1, false, false}, {2, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drives * 10 + c.drive2_full);
        emu_core->pending_config.floppy_drives = c.drives;
        if (c.drive2_full) {
            ASSERT_TRUE(emu_floppy_insert(1, other.c_str(), false, false));
        }
        gui_floppy_request_insert(0, kFloppyInsert, set.c_str(), 0);
        FinishJob();
        ASSERT_EQ(Info(0).disk_count, 2);
        GuiFloppyState s = gui_floppy_state();
        EXPECT_EQ(s.multi_open, c.offered);
        if (c.offered) {
            EXPECT_EQ(s.multi_count, 2);
            EXPECT_EQ(s.multi_name, emu_floppy_get_set_disk_name(0, 1));
            Frame();
            ASSERT_TRUE(Window("Multi-Disk Image") && Window("Multi-Disk Image")->Active);
            gui_floppy_multi_disk_choice(true);
            FinishJob();
            EXPECT_EQ(std::string(Info(1).image_path), set);
            EXPECT_EQ(Info(1).current_disk, 1);
        }
        ASSERT_TRUE(emu_floppy_eject(0, true));
        if (Info(1).present) {
            ASSERT_TRUE(emu_floppy_eject(1, true));
        }
    }
}

TEST_F(GuiDrivesTest, ChoosingADiskOfTheSetLoadsItAndNamesIt) {
    std::string set = TwoDisks("pair.d77");
    ASSERT_TRUE(emu_floppy_insert(0, set.c_str(), false, false));
    ASSERT_EQ(Info(0).current_disk, 0);
    gui_notifications_clear();
    gui_floppy_request_insert(0, kFloppyChooseDisk, nullptr, 1);
    FinishJob();
    EXPECT_EQ(Info(0).current_disk, 1);
    EXPECT_EQ(Titles(), std::vector<std::string>{"Disk inserted in floppy drive 1"});
    EXPECT_EQ(LastMessage(), emu_floppy_get_set_disk_name(0, 1));
    // The read-ahead is dropped once the disk is in.
    EXPECT_TRUE(emu_floppy_preload(0)->disks.empty());
}

TEST_F(GuiDrivesTest, DiskNamesAreCutAfterFortyCharacters) {
    std::string forty(40, 'n'), forty_one(41, 'n');
    std::string a = Raw(forty.substr(0, 36) + ".img");
    std::string b = Raw(forty_one.substr(0, 37) + ".img");
    ASSERT_TRUE(emu_floppy_insert(0, a.c_str(), false, false));
    ASSERT_TRUE(emu_floppy_insert(1, b.c_str(), false, false));
    ASSERT_EQ(emu_floppy_get_set_disk_name(0, 0).size(), 40u);
    EXPECT_EQ(gui_floppy_disk_label(0), emu_floppy_get_set_disk_name(0, 0));
    EXPECT_EQ(gui_floppy_disk_label(1), emu_floppy_get_set_disk_name(1, 0).substr(0, 40) + "...");
    ASSERT_TRUE(emu_floppy_eject(1, true));
    EXPECT_EQ(gui_floppy_disk_label(1), "");
}

TEST_F(GuiDrivesTest, WriteProtectionActsOnTheDiskOrOnTheNextOne) {
    config_floppy.Drive2WriteProtected = false;
    gui_floppy_toggle_write_protect(1);
    EXPECT_TRUE(config_floppy.Drive2WriteProtected);  // empty drive: the setting only
    std::string img = Raw("wp.img");
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    bool before = Info(0).write_protected;
    gui_floppy_toggle_write_protect(0);
    EXPECT_NE(Info(0).write_protected != 0, before);
}

TEST_F(GuiDrivesTest, SaveAndDiscardChanges) {
    std::string img = Raw("sd.img");
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    GuestWrite(0, 0x33);
    gui_floppy_discard_changes(0);
    EXPECT_FALSE(Info(0).changed);
    EXPECT_EQ(CoreDevices(emu_core).floppy->disks[0].image.back(), 0xF6);  // back to the image's contents

    GuestWrite(0, 0x44);
    gui_notifications_clear();
    gui_floppy_save_changes(0);
    EXPECT_EQ((uint8_t)ReadWhole(img).back(), 0x44);
    EXPECT_EQ(Titles(), std::vector<std::string>{"Disk saved"});
    EXPECT_EQ(LastMessage(), img);

    // Nothing to reload in an empty drive.
    ASSERT_TRUE(emu_floppy_eject(0, true));
    gui_floppy_discard_changes(0);
    EXPECT_EQ(Titles().back(), "Unable to reload the floppy image");
}

TEST_F(GuiDrivesTest, QuitDialogRetriesOrQuits) {
    application_running = true;
    config_floppy.RememberChanges = 0;
    std::string img = Raw("q.img");
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    GuestWrite(0, 0x42);
    application_handle_quit_request();  // the floppy cannot be saved, the hard disks can
    EXPECT_TRUE(application_running);
    Frame();
    ASSERT_TRUE(Window("Unsaved Floppy Changes on Quit") && Window("Unsaved Floppy Changes on Quit")->Active);
    gui_floppy_quit_choice(0);  // the save fails again: the program stays
    EXPECT_TRUE(application_running);
    EXPECT_STREQ(gui_error_text(), "Unable to save the floppy changes.");
    gui_floppy_quit_choice(2);
    EXPECT_TRUE(application_running);
    gui_floppy_quit_choice(1);
    EXPECT_FALSE(application_running);
    application_running = true;
}

TEST_F(GuiDrivesTest, TheFloppyMenuFollowsTheConfiguredDriveCount) {
    Frame();
    for (int drives : {0, 2}) {
        emu_core->pending_config.floppy_drives = drives;
        ASSERT_TRUE(OpenBarMenu("Drives"));
        ImGuiWindow* menu = Window("###Menu_00");
        ASSERT_TRUE(menu);
        EXPECT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "Hard Disks")));
        EXPECT_EQ(HoverItem("###Menu_00", IdIn("###Menu_00", "Floppies")), drives > 0);
        Click(5, 600);
    }
}

// --- hard disks ---

class GuiHardDiskTest : public GuiDrivesTest {
protected:
    std::string Image(const std::string& name, uint64_t sectors) {
        std::string path = Path(name);
        EXPECT_TRUE(HardDiskImage::Create(path.c_str(), sectors * 512, false)) << path;
        return path;
    }
};

// The CD-ROM drive sits at the Secondary Master (position 2).
TEST_F(GuiHardDiskTest, TitlesAndStatusLinesCutAndSize) {
    struct Case {
        std::string name;
        uint64_t sectors;
        std::string title, status;
    } cases[] = {
        {std::string(28, 'a') + ".hdd", 81920, "Primary Master: " + std::string(28, 'a') + ".hdd###hard_disk_0",
         std::string(28, 'a') + ".hdd, 40 MB"},
        {std::string(29, 'b') + ".hdd", 1023, "Primary Slave: " + std::string(29, 'b') + ".hd...###hard_disk_1",
         std::string(29, 'b') + ".hdd, 0 MB"},
        {std::string(37, 'c') + ".hdd", 1024, "Secondary Slave: " + std::string(32, 'c') + "...###hard_disk_3",
         std::string(37, 'c') + ".hd..., 1 MB"},
    };
    const int positions[] = {0, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        int p = positions[i];
        std::string path = Image(c.name, c.sectors);
        ASSERT_TRUE(emu_harddisk_attach_image(p, path.c_str(), false)) << c.name;
        EXPECT_EQ(gui_hard_disk_menu_title(p), c.title);
        EXPECT_EQ(gui_hard_disk_status_line(p), c.status);
    }
    EXPECT_EQ(gui_hard_disk_menu_title(2), "Secondary Master: CD-ROM drive");
    emu_core->pending_config.cdrom_drive = 0;
    EXPECT_EQ(gui_hard_disk_menu_title(2), "Secondary Master: Empty###hard_disk_2");
    EXPECT_EQ(gui_hard_disk_status_line(2), "");
}

TEST_F(GuiHardDiskTest, AttachRunsAsAJobAndFailuresNameFixedVhd) {
    std::string good = Image("good.hdd", 2048);
    ASSERT_TRUE(gui_attach_hard_disk_image(1, good.c_str(), false));
    EXPECT_FALSE(gui_attach_hard_disk_image(2, good.c_str(), false));  // one job at a time
    FinishJob();
    HardDiskSlotInfo info;
    ASSERT_TRUE(emu_harddisk_get_info(1, &info));
    EXPECT_EQ(std::string(info.image_path), good);
    EXPECT_EQ(Titles(), std::vector<std::string>{"Hard disk attached as Primary Slave"});
    EXPECT_EQ(LastMessage(), "good.hdd");

    // The CD-ROM drive's position refuses the image (it was freed twice).
    std::string spare = Image("spare.hdd", 2048);
    ASSERT_TRUE(gui_attach_hard_disk_image(2, spare.c_str(), false));
    FinishJob();
    EXPECT_EQ(std::string(gui_error_text()), "Unable to attach the hard disk image:\n" + spare);
    AckError();

    struct Case {
        std::string name;
        bool vhd_line;
    } cases[] = {{"broken.VHD", true}, {"broken.vhdx", false}, {"broken.hdd", false}};
    for (const Case& c : cases) {
        std::string path = Path(c.name);
        WriteWhole(path, "not a disk");
        ASSERT_TRUE(gui_attach_hard_disk_image(2, path.c_str(), false));
        FinishJob();
        std::string text = "Unable to attach the hard disk image:\n" + path;
        if (c.vhd_line) text += "\nOnly fixed VHD images are supported.";
        EXPECT_STREQ(gui_error_text(), text.c_str());
        AckError();
        ASSERT_FALSE(gui_error_pending());
    }
}

// Media opened with no place to go says why in the error modal and takes
// nothing: a hard-disk image with every position full, a floppy image on a
// machine without floppy drives.
TEST_F(GuiHardDiskTest, OpenedMediaWithNoPlaceSaysWhy) {
    auto finish_media_job = [this] {
        for (int i = 0; i < 30000 && emu_media_loading.load() == 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_NE(emu_media_loading.load(), 1);
        if (emu_media_loading.load() == 2) emu_media_job_finish();
        Frame();
        ASSERT_FALSE(emu_job_busy());
    };
    for (int p : {0, 1, 3})
        ASSERT_TRUE(emu_harddisk_attach_image(p, Image("full" + std::to_string(p) + ".hdd", 2048).c_str(), false));
    const std::string more = Image("more.hdd", 2048);
    ASSERT_TRUE(gui_load_media(more.c_str(), nullptr));
    finish_media_job();
    EXPECT_STREQ(gui_error_text(), "Every hard disk slot is in use.");
    for (int p : {0, 1, 3}) {
        HardDiskSlotInfo info;
        ASSERT_TRUE(emu_harddisk_get_info(p, &info));
        EXPECT_EQ(std::string(info.image_path), Path("full" + std::to_string(p) + ".hdd"));
    }
    AckError();
    ASSERT_FALSE(gui_error_pending());

    emu_core->pending_config.floppy_type_a = emu_core->pending_config.floppy_type_b = 0;
    ASSERT_TRUE(gui_load_media(Raw("disk.img").c_str(), nullptr));
    finish_media_job();
    EXPECT_STREQ(gui_error_text(), "This machine has no floppy drive.");
    AckError();
}

TEST_F(GuiHardDiskTest, AFolderAttachedAlreadyStartsNoJob) {
    std::string folder = Path("game");
    std::filesystem::create_directories(folder);
    WriteWhole(folder + "/GAME.EXE", "MZ");
    ASSERT_TRUE(gui_attach_hard_disk_folder(0, (folder + "/").c_str()));
    FinishJob();
    HardDiskSlotInfo info;
    ASSERT_TRUE(emu_harddisk_get_info(0, &info));
    ASSERT_TRUE(info.folder_disk);
    EXPECT_EQ(gui_hard_disk_menu_title(0), "Primary Master: game###hard_disk_0");

    EXPECT_FALSE(gui_attach_hard_disk_folder(1, folder.c_str()));
    EXPECT_FALSE(emu_job_busy());
    EXPECT_STREQ(gui_error_text(), "This folder is attached already.");
}

// A folder the host won't let us write shows as protected in the menu,
// which says where the guest's changes go; a writable one says nothing.
TEST_F(GuiHardDiskTest, AReadOnlyFolderShowsProtectedWithWhereItsChangesGo) {
    const std::string folder = Path("locked");
    SmallTmpfs fs(folder, 1 << 20);
    ASSERT_TRUE(fs.Mounted());
    WriteWhole(folder + "/GAME.EXE", "MZ");
    const std::string open = Path("open");
    std::filesystem::create_directories(open);
    WriteWhole(open + "/GAME.EXE", "MZ");
    ASSERT_TRUE(fs.Remount(1 << 20, true));
    ASSERT_TRUE(gui_attach_hard_disk_folder(0, folder.c_str()));
    FinishJob();
    ASSERT_TRUE(gui_attach_hard_disk_folder(1, open.c_str()));
    FinishJob();
    HardDiskSlotInfo info;
    ASSERT_TRUE(emu_harddisk_get_info(0, &info));
    EXPECT_TRUE(info.write_protected);
    const std::string note = gui_hard_disk_changes_note(0);
    EXPECT_EQ(note.rfind("Read-only folder: changes go to ", 0), 0u) << note;
    EXPECT_EQ(note.substr(note.size() >= 6 ? note.size() - 6 : 0), "/Saves") << note;
    ASSERT_TRUE(emu_harddisk_get_info(1, &info));
    EXPECT_FALSE(info.write_protected);
    EXPECT_EQ(gui_hard_disk_changes_note(1), "");
    emu_core->powered = 0;
    gui_detach_hard_disk(0);
    gui_detach_hard_disk(1);
}

TEST_F(GuiHardDiskTest, DetachWhileRunningWaitsForTheReset) {
    std::string path = Image("run.hdd", 2048);
    ASSERT_TRUE(emu_harddisk_attach_image(0, path.c_str(), false));
    EXPECT_FALSE(gui_hard_disks_need_reset());
    emu_core->powered = 1;
    gui_detach_hard_disk(0);
    EXPECT_EQ(Titles().back(), "Hard disk detached");
    EXPECT_EQ(LastMessage(), "At the next reset");
    EXPECT_TRUE(gui_hard_disks_need_reset());
    EXPECT_EQ(gui_hard_disk_reset_note(0), "run.hdd detaches at the next reset");

    // Powered off, a detach takes the disk at once and names it.
    emu_core->powered = 0;
    std::string other = Image("off.hdd", 2048);
    ASSERT_TRUE(emu_harddisk_attach_image(1, other.c_str(), false));
    gui_detach_hard_disk(1);
    EXPECT_EQ(LastMessage(), "off.hdd");
    EXPECT_EQ(gui_hard_disk_status_line(1), "");
}

TEST_F(GuiHardDiskTest, WriteProtectedOnAnEmptyPositionIsTheNextImagesProtection) {
    config_harddisk.WriteProtected[3] = 0;
    gui_hard_disk_toggle_write_protect(3);
    EXPECT_EQ(config_harddisk.WriteProtected[3], 1);
    std::string path = Image("wp.hdd", 2048);
    ASSERT_TRUE(gui_attach_hard_disk_image(3, path.c_str(), false));
    FinishJob();
    HardDiskSlotInfo info;
    ASSERT_TRUE(emu_harddisk_get_info(3, &info));
    EXPECT_TRUE(info.write_protected);
    gui_hard_disk_toggle_write_protect(3);
    ASSERT_TRUE(emu_harddisk_get_info(3, &info));
    EXPECT_FALSE(info.write_protected);
}

}  // namespace

namespace {

// --- CD-ROM ---

TEST_F(GuiDrivesTest, TheCdRomStatusNamesTheDiscAndEjectEmptiesIt) {
    EXPECT_EQ(gui_cdrom_status_line(), "Empty");
    EXPECT_FALSE(gui_cdrom_has_cd());
    std::string iso = Path(std::string(40, 'x') + ".iso");
    WriteWhole(iso, std::string(2048 * 20, '\0'));
    ASSERT_TRUE(gui_load_media(iso.c_str(), nullptr));
    EXPECT_EQ(gui_cdrom_status_line(), "Loading...");
    EXPECT_FALSE(gui_cdrom_has_cd());
    FinishJob();
    ASSERT_TRUE(gui_cdrom_has_cd());
    EXPECT_EQ(gui_cdrom_status_line(), std::string(32, 'x') + "...");
    gui_cdrom_eject();
    EXPECT_FALSE(gui_cdrom_has_cd());
    EXPECT_EQ(gui_cdrom_status_line(), "Empty");
    EXPECT_EQ(Titles().back(), "CD-ROM ejected");
}

// A playlist of a CD and a floppy puts the floppy in drive 1 and loads the CD
// as its first disc.
TEST_F(GuiDrivesTest, APlaylistOfACdAndAFloppyFillsBothDrives) {
    const std::string iso = Path("disc.iso");
    WriteWhole(iso, std::string(2048 * 20, '\0'));
    const std::string img = Raw("boot.img", '\x11');
    const std::string list = Path("mixed.m3u");
    WriteWhole(list, iso + "\n" + img + "\n");
    gui_notifications_clear();
    ASSERT_TRUE(gui_load_media(list.c_str(), nullptr));
    // The media job hands the disc to a second load.
    for (int i = 0; i < 100 && emu_job_busy(); ++i) {
        for (int j = 0; j < 30000 && emu_media_loading.load() == 1; ++j)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Frame();
    }
    ASSERT_FALSE(emu_job_busy());
    EXPECT_FALSE(gui_error_pending()) << gui_error_text();
    EXPECT_TRUE(gui_cdrom_has_cd());
    ASSERT_NE(emu_cdrom_playlist_get_path(0), nullptr);
    EXPECT_EQ(std::string(emu_cdrom_playlist_get_path(0)), iso);
    ASSERT_TRUE(Info(0).present);
    EXPECT_EQ(CoreDevices(emu_core).floppy->disks[0].image.back(), 0x11);
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Disk inserted in floppy drive 1", "CD-ROM loaded"}));
    EXPECT_EQ(config_emulator.RecentROM[0], list);  // the CD-ROM menu's recent list
    gui_cdrom_eject();
    ASSERT_TRUE(emu_floppy_eject(0, true));
}

// Media opened with a symbol file brings the debugger's names for it: the
// file given, else the ".sym" file beside the media. A floppy's symbols
// replace those of the media before it.
TEST_F(GuiDrivesTest, SymbolsComeWithTheMediaTheyAreGivenWith) {
    auto name_at = [](uint32_t address) {
        const char* name = debug_symbols_lookup(address, nullptr);
        return std::string(name ? name : "");
    };
    // The media job may hand over to a CD load: frames until both are done.
    auto settle = [this] {
        for (int i = 0; i < 100 && emu_job_busy(); ++i) {
            for (int j = 0; j < 30000 && emu_media_loading.load() == 1; ++j)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Frame();
        }
        ASSERT_FALSE(emu_job_busy());
    };
    debug_symbols_clear();
    const std::string iso = Path("disc.iso"), beside = Path("beside.iso");
    WriteWhole(iso, std::string(2048 * 20, '\0'));
    WriteWhole(beside, std::string(2048 * 20, '\0'));
    const std::string given = Path("given.sym");
    WriteWhole(given, "4000 cd_main\n");
    WriteWhole(Path("beside.sym"), "4100 beside_main\n");
    WriteWhole(Path("disc.sym"), "4200 not_this_one\n");  // a given file wins over the one beside
    const std::string img = Raw("boot.img", '\x11');
    const std::string floppy_syms = Path("boot_names.sym");
    WriteWhole(floppy_syms, "4300 boot_main\n");
    // Each CD brings its own names; those of the CD before go.
    struct Case {
        std::string media;
        const char* symbols;
        const char* at_4000;  // given.sym
        const char* at_4100;  // beside.sym
        const char* at_4200;  // disc.sym
    } cases[] = {
        {iso, nullptr, "", "", "not_this_one"},  // not given: the one beside it
        {iso, given.c_str(), "cd_main", "", ""},
        {beside, nullptr, "", "beside_main", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media + (c.symbols ? " with " + std::string(c.symbols) : std::string()));
        ASSERT_TRUE(gui_load_media(c.media.c_str(), c.symbols));
        settle();
        ASSERT_TRUE(gui_cdrom_has_cd());
        EXPECT_EQ(name_at(0x4000), c.at_4000);
        EXPECT_EQ(name_at(0x4100), c.at_4100);
        EXPECT_EQ(name_at(0x4200), c.at_4200);
    }
    // Another disc of the same playlist keeps the names and adds its own.
    emu_cdrom_playlist = {iso, beside};
    emu_media_module().cdrom_playlist_index = 1;
    ASSERT_TRUE(gui_insert_recent_cdrom(0));
    settle();
    EXPECT_EQ(name_at(0x4100), "beside_main");
    EXPECT_EQ(name_at(0x4200), "not_this_one");
    emu_cdrom_playlist_clear();
    gui_cdrom_eject();
    EXPECT_FALSE(gui_cdrom_has_cd());

    // A floppy image with its symbol file: the names before it go.
    ASSERT_EQ(name_at(0x4100), "beside_main");
    ASSERT_TRUE(gui_load_media(img.c_str(), floppy_syms.c_str()));
    settle();
    ASSERT_TRUE(Info(0).present);
    EXPECT_FALSE(gui_error_pending()) << gui_error_text();
    EXPECT_EQ(name_at(0x4300), "boot_main");
    EXPECT_EQ(name_at(0x4100), "");
    EXPECT_FALSE(gui_floppy_state().both);  // the request is done with
    // Without a symbol file a floppy leaves the names alone.
    ASSERT_TRUE(emu_floppy_eject(0, true));
    ASSERT_TRUE(gui_load_media(img.c_str(), nullptr));
    settle();
    EXPECT_EQ(name_at(0x4300), "boot_main");
    ASSERT_TRUE(emu_floppy_eject(0, true));
    debug_symbols_clear();
}

TEST_F(GuiDrivesTest, ThePhysicalDrivePickerListsTheDrivesWhenItOpens) {
    gui_cdrom_picker_module().physical_cd.selected_drive = 3;
    gui_cdrom_open_picker();
    Frame();
    Frame();
    ImGuiWindow* picker = Window("Select Physical CD-ROM...");
    ASSERT_TRUE(picker && picker->Active);
    EXPECT_TRUE(gui_module().capture_popup_open);
    EXPECT_FALSE(gui_cdrom_picker_module().physical_cd.refresh_pending);
    EXPECT_EQ(gui_cdrom_picker_module().physical_cd.selected_drive, -1);
    // "Cancel" closes it and gives the input back; it is the second of the last row's 110-point buttons.
    const ImGuiStyle& style = ImGui::GetStyle();
    Click(picker->Pos.x + style.WindowPadding.x + 110 + style.ItemSpacing.x + 55,
          picker->Pos.y + picker->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() / 2);
    Frame();
    EXPECT_FALSE(picker->Active);
    EXPECT_FALSE(gui_module().capture_popup_open);
}

}  // namespace

namespace {

// --- new hard disks, image copies, reports ---

class GuiHardDiskDialogTest : public GuiHardDiskTest {
protected:
    void SetUp() override {
        GuiHardDiskTest::SetUp();
        saved_show_ = gui_file_dialog_show;
        gui_file_dialog_show = [](const GuiDialogRequest& r) {
            shown_kind_ = r.kind;
            shown_start_ = r.start;
            return true;
        };
        shown_kind_ = GuiDialogKind::kNone;
    }
    void TearDown() override {
        gui_file_dialog_show = saved_show_;
        GuiHardDiskTest::TearDown();
    }
    // The system dialog of the last request answers with `path`.
    void Answer(const std::string& path) {
        const char* list[] = {path.c_str(), nullptr};
        gui_file_dialog_callback(gui_file_dialog_user_data(shown_kind_), list, 0);
        Frame();
    }
    static inline GuiDialogKind shown_kind_ = GuiDialogKind::kNone;
    static inline std::string shown_start_;
    bool (*saved_show_)(const GuiDialogRequest&) = nullptr;
};

TEST_F(GuiHardDiskDialogTest, CustomSizesAreClampedByFormatting) {
    struct Case {
        int typed;
        bool formatted;
        int kept;
    } cases[] = {{20, true, 33}, {20, false, 20}, {5000, true, 2047}, {5000, false, 2047}, {0, false, 1}};
    for (const Case& c : cases) EXPECT_EQ(gui_hard_disk_custom_size(c.typed, c.formatted), c.kept) << c.typed;
}

TEST_F(GuiHardDiskDialogTest, NewBlankDiskIsCreatedAtTheChosenSizeAndNeverReplacesAFile) {
    gui_hard_disk_set_blank_choice(0, 100, true);  // 40 MB
    gui_hard_disk_request_new_blank(1);
    Frame();
    Frame();
    ImGuiWindow* modal = Window("New Blank Hard Disk");
    ASSERT_TRUE(modal && modal->Active);
    // "Create..." is the first button of the last row.
    const ImGuiStyle& style = ImGui::GetStyle();
    Click(modal->Pos.x + style.WindowPadding.x + 20,
          modal->Pos.y + modal->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() / 2);
    ASSERT_EQ(shown_kind_, GuiDialogKind::kNewHardDisk);
    std::string path = Path("new.hdd");
    Answer(path);
    // 40 MB in whole cylinders.
    EXPECT_GT(std::filesystem::file_size(path), 39ull * 1024 * 1024);
    EXPECT_LE(std::filesystem::file_size(path), 40ull * 1024 * 1024);
    HardDiskSlotInfo info;
    ASSERT_TRUE(emu_harddisk_get_info(1, &info));
    EXPECT_EQ(std::string(info.image_path), path);
    EXPECT_EQ(Titles().back(), "Hard disk created as Primary Slave");

    // The same name again: refused, the file kept.
    std::string before = ReadWhole(path);
    gui_hard_disk_save_result(GuiDialogKind::kNewHardDisk, path);
    EXPECT_EQ(std::string(gui_error_text()),
              "Unable to create the hard disk image.\nAn existing file is never replaced:\n" + path);
    EXPECT_TRUE(ReadWhole(path) == before);
}

TEST_F(GuiHardDiskDialogTest, SaveImageAsSuggestsANameAndCopiesTheDiskOnTheLoadingThread) {
    std::string dos = Image("dos.img", 2048);
    ASSERT_TRUE(emu_harddisk_attach_image(0, dos.c_str(), false));
    EXPECT_EQ(gui_hard_disk_suggested_name(0), "dos Copy.hdd");
    ASSERT_TRUE(gui_can_save_hard_disk_image(0));
    EXPECT_FALSE(gui_can_save_hard_disk_image(1));  // nothing attached
    gui_save_hard_disk_image_as(0, false);
    ASSERT_EQ(shown_kind_, GuiDialogKind::kSaveHardDiskImage);
    EXPECT_EQ(FileNameOf(shown_start_), "dos Copy.hdd");
    std::string copy = Path("dos Copy.hdd");
    Answer(copy);
    EXPECT_TRUE(emu_job_saving());
    FinishJob();
    EXPECT_EQ(ReadWhole(copy), ReadWhole(dos));
    EXPECT_EQ(Titles().back(), "Hard disk image saved");
    EXPECT_EQ(LastMessage(), copy);

    // A folder disk made from a ZIP is named after the ZIP.
    std::string member = Path("README.TXT");
    WriteWhole(member, "hello");
    std::string zip = Path("Game.zip");
    ASSERT_EQ(system(("cd " + dir_ + " && python3 -c \"import zipfile; z=zipfile.ZipFile('Game.zip','w'); " +
                      "z.write('README.TXT'); z.close()\"")
                         .c_str()),
              0);
    ASSERT_TRUE(emu_harddisk_open_folder_session(zip.c_str()));
    ASSERT_TRUE(emu_harddisk_attach_folder_session(1));
    EXPECT_EQ(gui_hard_disk_suggested_name(1), "Game.hdd");
}

TEST_F(GuiHardDiskDialogTest, WriteBackReportsBecomeNotices) {
    auto report = [](uint32_t written, uint32_t deleted, uint32_t made, uint32_t removed, uint32_t conflicts,
                     int names) {
        WriteBackReport r;
        r.writtenBack = 1;
        r.source = "/games/Doom";
        r.filesWritten = written;
        r.filesDeleted = deleted;
        r.foldersChanged = made + removed;
        r.foldersDeleted = removed;
        r.conflictFiles = conflicts;
        for (int i = 0; i < names; ++i) r.messages.push_back("F" + std::to_string(i));
        return r;
    };
    struct Case {
        WriteBackReport r;
        int kind;  // -1 nothing
        const char* title;
        const char* message;
    } cases[] = {
        {report(0, 0, 3, 0, 0, 0), -1, nullptr, nullptr},
        // A folder made is no deletion; a folder removed is one.
        {report(2, 1, 1, 0, 0, 0), kNotifyInfo, "Doom: 2 written, 1 deleted", ""},
        {report(2, 1, 0, 2, 0, 0), kNotifyInfo, "Doom: 2 written, 3 deleted", ""},
        {report(1, 0, 0, 0, 2, 6), kNotifyWarning, "Doom: 1 written, 0 deleted", "F0\nF1\nF2\nF3"},
    };
    for (const Case& c : cases) {
        gui_notifications_clear();
        gui_notify_write_back_report(c.r);
        if (c.kind < 0) {
            EXPECT_EQ(gui_notification_count(), 0);
            continue;
        }
        ASSERT_EQ(gui_notification_count(), 1);
        EXPECT_EQ(gui_notification(0).kind, c.kind);
        EXPECT_STREQ(gui_notification(0).title, c.title);
        EXPECT_STREQ(gui_notification(0).message, c.message);
    }
    WriteBackReport refused = report(0, 0, 0, 0, 0, 1);
    refused.writtenBack = 0;
    refused.refused = 1;
    refused.kept = 1;
    gui_notifications_clear();
    gui_notify_write_back_report(refused);
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_EQ(gui_notification(0).kind, kNotifyError);
    EXPECT_STREQ(gui_notification(0).title, "Doom's changes are kept for the next time it opens");
}

// What the front leaves about the hard disks reaches the screen once, at the
// next frame: a failed save, FreeDOS standing in for a default disk that
// would not attach, a folder disk detached from the menu written back.
TEST_F(GuiHardDiskDialogTest, HardDiskNoticesReachTheScreenOnce) {
    emu_harddisk_module().save_failure_notice = true;
    Frame();
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_EQ(gui_notification(0).kind, kNotifyError);
    EXPECT_STREQ(gui_notification(0).title, "Unable to save the hard disk changes");
    EXPECT_STREQ(gui_notification(0).message, "They are kept and retried");
    gui_notifications_clear();
    Frame();
    EXPECT_EQ(gui_notification_count(), 0);

    // The built-in FreeDOS disk stands in as a small image, so no DOS is built.
    const std::string freedos = emu_builtin_disk_path(0);
    MakeDirectories(ParentPath(freedos));
    ASSERT_TRUE(HardDiskImage::Create(freedos.c_str(), 1 << 20, false));
    config_harddisk.Default = 2;
    config_harddisk.DefaultPath = Path("missing.hdd");
    emu_harddisk_attach_default();
    HardDiskSlotInfo info;
    ASSERT_TRUE(emu_harddisk_get_info(0, &info));
    EXPECT_EQ(std::string(info.image_path), freedos);
    Frame();
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_EQ(gui_notification(0).kind, kNotifyError);
    EXPECT_STREQ(gui_notification(0).title, "FreeDOS booted instead of the default disk");
    EXPECT_EQ(std::string(gui_notification(0).message), "Unable to attach " + Path("missing.hdd"));
    // A default that attaches says nothing.
    gui_notifications_clear();
    ASSERT_TRUE(emu_harddisk_detach(0));
    config_harddisk.DefaultPath = Image("mine.hdd", 2048);
    emu_harddisk_attach_default();
    Frame();
    EXPECT_EQ(gui_notification_count(), 0);
    ASSERT_TRUE(emu_harddisk_detach(0));

    // The guest renames README.TXT to README.DOC on a folder disk, then the
    // menu detaches it: the folder's write-back is shown.
    const std::string folder = Path("game");
    std::filesystem::create_directories(folder);
    WriteWhole(folder + "/README.TXT", "hello");
    ASSERT_TRUE(gui_attach_hard_disk_folder(0, folder.c_str()));
    FinishJob();
    const FolderDisk* disk = emu_core->GetFolderDisk(0);
    ASSERT_NE(disk, nullptr);
    const uint32_t root = 64 + 2 * disk->image->geometry.fatSectors;
    std::vector<uint8_t> sector(512);
    ASSERT_TRUE(emu_core->ReadHardDiskSector(0, root, sector.data()));
    ASSERT_EQ(std::memcmp(sector.data() + 32, "README  TXT", 11), 0);
    std::memcpy(sector.data() + 32 + 8, "DOC", 3);
    ASSERT_TRUE(emu_core->GetIdeDrive(0)->WriteSector(root, sector.data()));
    gui_notifications_clear();
    emu_core->powered = 0;  // a machine that is off lets the disk go at once
    gui_detach_hard_disk(0);
    Frame();
    EXPECT_TRUE(std::filesystem::exists(folder + "/README.DOC"));
    std::vector<std::string> titles = Titles();
    EXPECT_NE(std::find(titles.begin(), titles.end(), "game: 1 written, 1 deleted"), titles.end())
        << ::testing::PrintToString(titles) << LastMessage();
    gui_notifications_clear();
    Frame();
    EXPECT_EQ(gui_notification_count(), 0);
}

// After a state load: the disks the state no longer matches are named (a
// folder disk says where its changes go now), nothing the host held stays
// held, the network link keeps nothing from before, and a client hears once
// that it went back in time.
TEST_F(GuiHardDiskDialogTest, FinishingAStateLoadWarnsAndLetsGo) {
    const std::string folder = Path("game");
    std::filesystem::create_directories(folder);
    WriteWhole(folder + "/GAME.EXE", "MZ");
    ASSERT_TRUE(gui_attach_hard_disk_folder(0, folder.c_str()));
    FinishJob();
    ASSERT_NE(emu_core->GetFolderDisk(0), nullptr);
    emu_core->drives.MarkFolderDiskDiverged(0);
    const std::string conflicts = emu_core->GetFolderDisk(0)->ConflictsPath();

    emu_core->powered = 1;
    input_held_keys[0x1E] = 1;
    NetLink* link = emu_core->SessionLink();
    ASSERT_NE(link, nullptr);
    const uint8_t frame[60] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    link->inbound.Push(frame, sizeof frame);
    link->outbound.Push(frame, sizeof frame);
    emu_network_session().role = SessionRole::Client;
    emu_core->disks_not_restored = 0x5;
    gui_notifications_clear();
    emu_finish_state_load(Path("none.state").c_str(), -1);
    EXPECT_EQ(input_held_keys[0x1E], 0);
    EXPECT_EQ(link->inbound.count, 0u);
    EXPECT_EQ(link->outbound.count, 0u);
    Frame();
    std::vector<std::string> titles = Titles();
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_EQ(titles[0], "This machine went back in time");
    EXPECT_EQ(titles[1], "The hard disk changed since this state");
    EXPECT_EQ(LastMessage(),
              "Primary Master, Secondary Master. Primary Master's changes go to " + conflicts + " until it closes");

    // The second load in the same session warns about the disks only.
    gui_notifications_clear();
    emu_core->disks_not_restored = 0x2;
    emu_finish_state_load(Path("none.state").c_str(), -1);
    Frame();
    titles = Titles();
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(LastMessage(), "Primary Slave");
    // Nothing changed: nothing said.
    gui_notifications_clear();
    emu_core->disks_not_restored = 0;
    emu_finish_state_load(Path("none.state").c_str(), -1);
    Frame();
    EXPECT_EQ(gui_notification_count(), 0);
    emu_network_session().role = SessionRole::None;
    emu_core->powered = 0;
}

TEST_F(GuiHardDiskDialogTest, TheHardDiskQuitQuestion) {
    application_running = true;
    gui_hard_disk_request_quit_dialog();
    Frame();
    ASSERT_TRUE(Window("Unsaved Hard Disk Changes on Quit") && Window("Unsaved Hard Disk Changes on Quit")->Active);
    gui_hard_disk_quit_choice(2);
    EXPECT_TRUE(application_running);
    gui_hard_disk_quit_choice(0);  // everything saves: the program ends
    EXPECT_FALSE(application_running);
    application_running = true;
}

}  // namespace

namespace {

// --- default and built-in disks (no MS-DOS imported here) ---

TEST_F(GuiHardDiskDialogTest, TheDefaultDiskComboShowsWhatActs) {
    ASSERT_EQ(emu_dos_msdos_version(), "");
    struct Case {
        int value;
        const char* path;
        std::string shown;
    } cases[] = {
        {0, "", "Built-in FreeDOS"},  // no MS-DOS imported
        {1, "", "Built-in FreeDOS"},
        {2, "", "Built-in FreeDOS"},  // no custom image chosen
        {2, "/disks/custom.hdd", "Custom (custom.hdd)"},
        {3, "", "None"},
    };
    for (const Case& c : cases) {
        config_harddisk.Default = c.value;
        config_harddisk.DefaultPath = c.path;
        EXPECT_EQ(gui_default_disk_label(gui_default_disk_shown()), c.shown) << c.value << c.path;
    }
    EXPECT_EQ(gui_default_disk_label(0), "Built-in MS-DOS");

    // A chosen custom image becomes the default; a folder is refused.
    std::string image = Image("mine.hdd", 2048);
    gui_default_disk_result(image);
    EXPECT_EQ(config_harddisk.Default, 2);
    EXPECT_EQ(config_harddisk.DefaultPath, image);
    std::string folder = Path("folder");
    std::filesystem::create_directories(folder);
    gui_default_disk_result(folder);
    EXPECT_EQ(std::string(gui_error_text()), "Not a hard disk image:\n" + folder);
    EXPECT_EQ(config_harddisk.DefaultPath, image);
}

TEST_F(GuiHardDiskDialogTest, BuiltInDiskItemsSayWhyTheyWait) {
    EXPECT_EQ(gui_builtin_disk_tooltip(1), "Import your own MS-DOS first.");
    EXPECT_EQ(gui_builtin_disk_tooltip(0), "FreeDOS.hdd, made on first use.");
    // The built-in FreeDOS disk stands in as a small image, so no DOS is built.
    std::string path = emu_builtin_disk_path(0);
    MakeDirectories(ParentPath(path));
    ASSERT_TRUE(HardDiskImage::Create(path.c_str(), 1 << 20, false));
    gui_attach_builtin_disk(1, 0);
    EXPECT_EQ(Titles().back(), "Hard disk attached as Primary Slave");
    EXPECT_EQ(LastMessage(), "FreeDOS");
    EXPECT_EQ(gui_builtin_disk_tooltip(0), "Attached already.");
    EXPECT_EQ(gui_hard_disk_menu_title(1), "Primary Slave: Built-in FreeDOS###hard_disk_1");
    // MS-DOS cannot be attached without an import: the builder says why.
    gui_attach_builtin_disk(0, 1);
    EXPECT_STREQ(gui_error_text(), "MS-DOS isn't imported");
    EXPECT_EQ(emu_builtin_disk_error_take(), "");  // shown once, then gone
}

TEST_F(GuiHardDiskDialogTest, ErasingABuiltInDiskRestartsOnlyAMachineThatUsesIt) {
    // A small stand-in for FreeDOS.hdd, not attached: erasing makes it again
    // without touching the machine.
    std::string path = emu_builtin_disk_path(0);
    MakeDirectories(ParentPath(path));
    ASSERT_TRUE(HardDiskImage::Create(path.c_str(), 1 << 20, false));
    gui_request_recreate_builtin_disk(0);
    Frame();
    ImGuiWindow* question = Window("Erase Hard Disk");
    EXPECT_TRUE(question && question->Active);
    EXPECT_TRUE(gui_modal_open());
    EXPECT_EQ(gui_erase_disk_text(),
              "This makes a new built-in FreeDOS disk.\nEverything installed on the old one is lost.\n\n");
    gui_recreate_builtin_disk();
    EXPECT_FALSE(gui_error_pending()) << gui_error_text();
    EXPECT_GT(std::filesystem::file_size(path), (uintmax_t)(1 << 20));  // the real disk, with FreeDOS on it
    EXPECT_FALSE(emu_core->powered);

    // Attached to a running machine: it is powered off for the rebuild and on again.
    gui_attach_builtin_disk(0, 0);
    ASSERT_TRUE(emu_harddisk_is_builtin_attached(0));
    ASSERT_TRUE(emu_power_on());
    EXPECT_EQ(gui_erase_disk_text().rfind("This restarts the machine and makes a new built-in FreeDOS disk.", 0), 0u);
    gui_recreate_builtin_disk();
    EXPECT_FALSE(gui_error_pending()) << gui_error_text();
    EXPECT_TRUE(emu_core->powered);
    EXPECT_TRUE(emu_harddisk_is_builtin_attached(0));
}

// A rebuild that fails names the builder's reason under the modal's text;
// a reason left by an earlier, unrelated build is not shown.
TEST_F(GuiHardDiskDialogTest, AFailedEraseShowsTheBuildersOwnText) {
    ASSERT_FALSE(emu_builtin_disk_prepare(1, false));  // leaves "MS-DOS isn't imported"
    std::string path = emu_builtin_disk_path(0);
    MakeDirectories(ParentPath(path));
    ASSERT_TRUE(HardDiskImage::Create(path.c_str(), 1 << 20, false));
    gui_request_recreate_builtin_disk(0);
    Frame();  // the question opens
    gui_recreate_builtin_disk();
    EXPECT_FALSE(gui_error_pending()) << gui_error_text();

    gui_request_recreate_builtin_disk(1);
    Frame();
    gui_recreate_builtin_disk();
    EXPECT_STREQ(gui_error_text(),
                 "Unable to make a new built-in disk. The old one is untouched.\nMS-DOS isn't imported");
    EXPECT_EQ(emu_builtin_disk_error_take(), "");
}

}  // namespace
