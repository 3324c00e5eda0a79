#include <sys/stat.h>
#include <unistd.h>

#include "front/config.h"
#include "devices/floppy_controller.h"
#include "drive/floppy_disk.h"
#include "base/host_files.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "machine/korvane_core_access.h"

namespace {

class FloppyTest : public EmuTest {
protected:
    std::string Image(const std::string& name, size_t size = 1474560) {
        std::string path = Path(name);
        WriteWhole(path, std::string(size, '\xF6'));
        return path;
    }
    FloppyDisk& Disk(int d) { return CoreDevices(emu_core).floppy->disks[d]; }
    // The guest writes one byte near the end of the disk.
    void GuestWrite(int d, uint8_t value) { ASSERT_TRUE(Disk(d).WriteByte((uint32_t)Disk(d).image.size() - 1, value)); }
    void IdleFrames(int d, int n) {
        for (int i = 0; i < n; ++i) emu_floppy_auto_save(d);
    }
};

TEST_F(FloppyTest, WorkingCopyIsWrittenAfterIdleFramesAndComesBack) {
    config_floppy.RememberChanges = 2;
    std::string img = Image("game.img");
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    FloppyDriveInfo info;
    ASSERT_TRUE(emu_floppy_get_drive_info(0, info));
    std::string copy = info.save_path;
    EXPECT_EQ(copy.rfind(std::string(config_default_save_files_path) + "Disks/game.", 0), 0u) << copy;
    EXPECT_NE(copy.find(".korvane.d77"), std::string::npos);
    EXPECT_FALSE(info.write_protected);

    GuestWrite(0, 0x42);
    IdleFrames(0, 1);  // sees the write
    IdleFrames(0, kFloppyAutoSaveFrames - 1);
    EXPECT_FALSE(std::filesystem::exists(copy));
    IdleFrames(0, 1);
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(ReadWhole(img), std::string(1474560, '\xF6'));  // the image itself is never written

    ASSERT_TRUE(emu_floppy_eject(0, false));
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    EXPECT_EQ(Disk(0).image.back(), 0x42);
}

TEST_F(FloppyTest, RememberChangesModes) {
    // 1: a writable raw image takes the changes itself.
    config_floppy.RememberChanges = 1;
    std::string img = Image("own.img");
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    FloppyDriveInfo info;
    emu_floppy_get_drive_info(0, info);
    EXPECT_STREQ(info.save_path, img.c_str());
    GuestWrite(0, 0x17);
    ASSERT_TRUE(emu_floppy_save_changes(0, true));
    std::string bytes = ReadWhole(img);
    ASSERT_EQ(bytes.size(), 1474560u);
    EXPECT_EQ((uint8_t)bytes.back(), 0x17);

    // 1 with keep_source: a working copy instead.
    std::string kept = Image("kept.img");
    ASSERT_TRUE(emu_floppy_insert(1, kept.c_str(), false, true));
    emu_floppy_get_drive_info(1, info);
    EXPECT_NE(std::string(info.save_path), kept);

    // 0: write-protected, nowhere to save; an eject that keeps changes fails.
    config_floppy.RememberChanges = 0;
    std::string ro = Image("ro.img");
    ASSERT_TRUE(emu_floppy_eject(1, true));
    ASSERT_TRUE(emu_floppy_insert(1, ro.c_str(), false, false));
    emu_floppy_get_drive_info(1, info);
    EXPECT_TRUE(info.write_protected);
    EXPECT_STREQ(info.save_path, "");
    Disk(1).write_protected = 0;
    GuestWrite(1, 1);
    EXPECT_FALSE(emu_floppy_save_changes(1, true));
    EXPECT_FALSE(emu_floppy_eject(1, false));
    EXPECT_TRUE(Disk(1).present);
    EXPECT_TRUE(emu_floppy_eject(1, true));
    EXPECT_FALSE(Disk(1).present);
}

TEST_F(FloppyTest, DrivesDoNotShareOneImage) {
    config_floppy.RememberChanges = 1;
    std::string img = Image("one.img");
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    // The same file under other names: a link, and a ".." spelling.
    ASSERT_EQ(::mkdir(Path("sub").c_str(), 0700), 0);
    const std::string link = Path("link.img");
    ASSERT_EQ(::symlink(img.c_str(), link.c_str()), 0);
    const std::string dotted = Path("sub/../one.img");
    for (const std::string& name : {img, link, dotted}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(emu_floppy_insert(1, name.c_str(), false, false));
    }
    std::string other = Image("two.img");
    ASSERT_TRUE(emu_floppy_insert(1, other.c_str(), false, false));
    for (const std::string& name : {img, link, dotted}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(emu_floppy_save_as(1, name.c_str()));
    }
    EXPECT_EQ(ReadWhole(img), std::string(1474560, '\xF6'));
}

TEST_F(FloppyTest, SwapMovesDisksStateAndProtection) {
    std::string img = Image("a.img");
    config_floppy.Drive1WriteProtected = true;
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    ASSERT_TRUE(emu_floppy_swap());
    FloppyDriveInfo a, b;
    emu_floppy_get_drive_info(0, a);
    emu_floppy_get_drive_info(1, b);
    EXPECT_FALSE(a.present);
    EXPECT_TRUE(b.present);
    EXPECT_STREQ(b.image_path, img.c_str());
    EXPECT_TRUE(config_floppy.Drive2WriteProtected);
    EXPECT_FALSE(config_floppy.Drive1WriteProtected);
    EXPECT_EQ(emu_floppy_get_title_name(), img);
}

TEST_F(FloppyTest, SaveAsRawNeedsAStandardLayout) {
    std::string img = Image("s.img");
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    std::string copy = Path("copy.img");
    ASSERT_TRUE(emu_floppy_save_as(0, copy.c_str()));
    EXPECT_EQ(ReadWhole(copy), ReadWhole(img));
    FloppyDriveInfo info;
    emu_floppy_get_drive_info(0, info);
    EXPECT_STREQ(info.image_path, copy.c_str());
    EXPECT_STREQ(info.save_path, copy.c_str());
    EXPECT_EQ(config_floppy.Recent[0], copy);
    EXPECT_EQ(config_floppy.Recent[1], img);
}

TEST(RecentList, FrontWithoutDuplicates) {
    std::string list[10];
    for (int i = 0; i < 11; ++i) emu_recent_push(list, 10, "p" + std::to_string(i));
    EXPECT_EQ(list[0], "p10");
    EXPECT_EQ(list[9], "p1");         // p0 dropped
    emu_recent_push(list, 10, "p8");  // third entry moves to the front
    EXPECT_EQ(list[0], "p8");
    EXPECT_EQ(list[1], "p10");
    EXPECT_EQ(list[2], "p9");
    EXPECT_EQ(list[3], "p7");
    EXPECT_EQ(list[9], "p1");
}

}  // namespace

namespace {

// Another instance with the same settings folder holds the floppy's working
// copy (here a child process that took the lock, as the other instance's
// insert does): this instance is refused instead of later writing its own
// disk over the other's changes, and gets the disk once the other is gone.
TEST_F(FloppyTest, AWorkingCopyInUseByAnotherInstanceIsRefused) {
    config_floppy.RememberChanges = 2;
    std::string img = Image("shared.img");
    ASSERT_TRUE(emu_floppy_insert(0, img.c_str(), false, false));
    FloppyDriveInfo info;
    ASSERT_TRUE(emu_floppy_get_drive_info(0, info));
    const std::string copy = info.save_path;
    ASSERT_TRUE(emu_floppy_eject(0, false));
    // Our own lock went with the disk.
    EXPECT_FALSE(std::filesystem::exists(copy + ".lock"));

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t other = fork();
    if (other == 0) {
        char c = TakeLockFile(copy + ".lock") ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(release[0], &c, 1) < 0) _exit(3);  // holds the lock until told
        _exit(0);
    }
    ASSERT_GT(other, 0);
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 'y');

    EXPECT_FALSE(emu_floppy_insert(0, img.c_str(), false, false));
    const std::string why = emu_floppy_in_use_message();
    EXPECT_NE(why.find("in use by another Korvane, process " + std::to_string(other) + " (lock " + copy + ".lock)"),
              std::string::npos)
        << why;
    EXPECT_NE(why.find(copy), std::string::npos) << why;
    EXPECT_FALSE(emu_floppy_insert(1, img.c_str(), false, false));
    EXPECT_FALSE(Disk(0).present);
    // Saving another disk onto a file that the other instance uses is refused too.
    std::string mine = Image("mine.img");
    ASSERT_TRUE(emu_floppy_insert(0, mine.c_str(), false, false));
    GuestWrite(0, 0x33);
    EXPECT_FALSE(emu_floppy_save_as(0, copy.c_str()));
    EXPECT_FALSE(std::filesystem::exists(copy));

    char go = 'x';
    ASSERT_EQ(write(release[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    // The lock of an ended process is stale: the disk goes in, and the lock
    // now names this process.
    ASSERT_TRUE(emu_floppy_insert(1, img.c_str(), false, false));
    EXPECT_EQ(LockFileOwner((copy + ".lock").c_str()), (uint64_t)getpid());
    ASSERT_TRUE(emu_floppy_eject(1, true));
    EXPECT_FALSE(std::filesystem::exists(copy + ".lock"));
}

}  // namespace
