// The hard-disk front end's save-as refusals, blank disks, protection
// changes and the default disk chosen for a machine without hard disks.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "common/desktop_services.h"
#include "common/msdos_set.h"
#include "front/config.h"
#include "drive/hard_disk_image.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"

namespace {

class HardDiskFrontTest : public EmuTest {
protected:
    std::string Image(const std::string& name) {
        std::string path = Path(name);
        EXPECT_TRUE(HardDiskImage::Create(path.c_str(), 1 << 20, false)) << path;
        return path;
    }
    HardDiskSlotInfo Info(int p) {
        HardDiskSlotInfo info;
        EXPECT_TRUE(emu_harddisk_get_info(p, &info));
        return info;
    }
    // Built-in disks stand in as small images, so no DOS is built.
    std::string FakeBuiltin(int kind) {
        std::string path = emu_builtin_disk_path(kind);
        MakeDirectories(ParentPath(path));
        EXPECT_TRUE(HardDiskImage::Create(path.c_str(), 1 << 20, false));
        return path;
    }
    int Attached() {
        int n = 0;
        for (int p = 0; p < 4; ++p) n += Info(p).present;
        return n;
    }
};

TEST(HardDiskSameFile, PathInsideOrEqual) {
    struct Case {
        const char* path;
        const char* other;
        bool same;
    } cases[] = {
        {"/g/disk.hdd", "/g/disk.hdd", true}, {"/G/DISK.HDD", "/g/disk.hdd", true}, {"/g/dir/x.img", "/g/dir/", true},
        {"\\g\\dir\\x.img", "/g/dir", true},  {"/g/dirx/x.img", "/g/dir", false},   {"/g/di", "/g/dir", false},
        {"/g/disk.hdd", "", false},           {"/g/disk.hdd", "///", false},
    };
    for (const Case& c : cases) EXPECT_EQ(emu_harddisk_same_file(c.path, c.other), c.same) << c.path << " " << c.other;
}

TEST_F(HardDiskFrontTest, SaveAsRefusesEveryPartOfADiskInUse) {
    std::string a = Image("a.hdd");
    std::string b = Image("b.hdd");
    ASSERT_TRUE(emu_harddisk_attach_image(0, a.c_str(), false));
    ASSERT_TRUE(emu_harddisk_attach_image(1, b.c_str(), false));
    MakeDirectories(Path("sub"));
    std::string link = Path("link.hdd");
    ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
    std::string message, warning;
    const std::string in_use = "This file or folder is part of a hard disk in use. Save the image somewhere else.";
    for (const std::string& target : {a, b, link, Path("./a.hdd"), Path("sub/../b.hdd")}) {
        EXPECT_FALSE(emu_harddisk_save_as(0, target.c_str(), message, warning)) << target;
        EXPECT_EQ(message, in_use) << target;
    }
    EXPECT_EQ(ReadWhole(a).size(), 1u << 20);

    EXPECT_FALSE(emu_harddisk_save_as(2, Path("none.hdd").c_str(), message, warning));
    EXPECT_EQ(message, "There is no hard disk to save.");

    std::string copy = Path("copy.hdd");
    ASSERT_TRUE(emu_harddisk_save_as(0, copy.c_str(), message, warning)) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(ReadWhole(copy), ReadWhole(a));
}

TEST_F(HardDiskFrontTest, BlankDisksAndProtection) {
    std::string existing = Image("old.hdd");
    EXPECT_FALSE(emu_harddisk_create_blank(0, existing.c_str(), 1, false, false));
    EXPECT_FALSE(emu_harddisk_create_blank(0, Path("zero.hdd").c_str(), 0, false, false));
    EXPECT_FALSE(PathExists(Path("zero.hdd")));

    std::string fresh = Path("fresh.hdd");
    ASSERT_TRUE(emu_harddisk_create_blank(1, fresh.c_str(), 40, true, false));
    EXPECT_STREQ(Info(1).image_path, fresh.c_str());
    EXPECT_EQ((uint64_t)Info(1).sector_count * 512, ReadWhole(fresh).size());
    EXPECT_LE(ReadWhole(fresh).size(), 40u << 20);
    EXPECT_TRUE(emu_harddisk_is_attached(fresh.c_str()));

    ASSERT_TRUE(emu_harddisk_reattach(1, true));
    EXPECT_TRUE(Info(1).write_protected);
    EXPECT_EQ(config_harddisk.WriteProtected[1], 1);
    // An empty position only keeps the choice for its next disk.
    ASSERT_TRUE(emu_harddisk_reattach(3, true));
    EXPECT_EQ(config_harddisk.WriteProtected[3], 1);
    EXPECT_FALSE(Info(3).present);
}

TEST_F(HardDiskFrontTest, DefaultDiskGoesOnlyIntoAMachineWithoutDisks) {
    std::string freedos = FakeBuiltin(0);

    config_harddisk.Default = 3;
    emu_harddisk_attach_default();
    EXPECT_EQ(Attached(), 0);

    // A custom default that is gone falls back to FreeDOS and says why.
    config_harddisk.Default = 2;
    config_harddisk.DefaultPath = Path("gone.hdd");
    emu_harddisk_attach_default();
    EXPECT_STREQ(Info(0).image_path, freedos.c_str());
    EXPECT_EQ(emu_harddisk_default_disk_message(), "Unable to attach " + Path("gone.hdd"));
    EXPECT_TRUE(emu_harddisk_is_builtin_attached(0));
    EXPECT_FALSE(emu_harddisk_is_builtin_attached(1));

    // With a disk in the machine, nothing more is attached.
    emu_harddisk_attach_default();
    EXPECT_EQ(Attached(), 1);

    // Choosing a custom default replaces the built-in disk when it is alone.
    std::string custom = Image("custom.hdd");
    emu_harddisk_set_default(2, custom.c_str());
    EXPECT_EQ(config_harddisk.Default, 2);
    EXPECT_EQ(emu_harddisk_default_path(), custom);
    EXPECT_STREQ(Info(0).image_path, custom.c_str());

    // Two disks: a new choice replaces neither.
    std::string other = Image("other.hdd");
    ASSERT_TRUE(emu_harddisk_attach_image(1, other.c_str(), false));
    emu_harddisk_set_default(1, freedos.c_str());
    EXPECT_EQ(config_harddisk.Default, 1);
    EXPECT_STREQ(Info(0).image_path, custom.c_str());
    EXPECT_STREQ(Info(1).image_path, other.c_str());
}

// Removing MS-DOS swaps the built-in MS-DOS disk of a machine that boots it
// as its only, automatic default for the built-in FreeDOS disk; a machine
// with a disk of its own keeps it.
TEST_F(HardDiskFrontTest, RemovingMsDosSwapsTheDefaultDiskInUse) {
    const std::string freedos = FakeBuiltin(0);
    const std::string msdos = FakeBuiltin(1);
    auto put_package = [] {
        std::string package;
        msdos_set::MinimalPackage(package);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        const std::string path = emu_dos_msdos_zip_path();
        MakeDirectories(ParentPath(path));
        ASSERT_TRUE(WriteFileAtomic(path, package.data(), package.size()));
    };
    config_harddisk.Default = 0;
    put_package();
    ASSERT_EQ(emu_dos_msdos_version(), "MS-DOS 6.22");
    emu_harddisk_attach_default();
    ASSERT_STREQ(Info(0).image_path, msdos.c_str());
    ASSERT_TRUE(emu_dos_remove_msdos());
    EXPECT_STREQ(Info(0).image_path, freedos.c_str());
    EXPECT_EQ(Attached(), 1);

    // A second disk beside it: the removal leaves both where they are.
    emu_core->EjectHardDisk(0);
    put_package();
    ASSERT_TRUE(emu_harddisk_attach_builtin(0, 1));
    const std::string other = Image("other.hdd");
    ASSERT_TRUE(emu_harddisk_attach_image(1, other.c_str(), false));
    ASSERT_TRUE(emu_dos_remove_msdos());
    EXPECT_STREQ(Info(0).image_path, msdos.c_str());
    EXPECT_STREQ(Info(1).image_path, other.c_str());
}

// Importing MS-DOS puts the built-in MS-DOS disk in place of the built-in
// FreeDOS disk a machine boots as its automatic default.
TEST_F(HardDiskFrontTest, ImportingMsDosSwapsTheDefaultDiskInUse) {
    disk_test::RequireTool("mformat");
    disk_test::RequireTool("mscompress");
    const std::string freedos = FakeBuiltin(0);
    const std::string msdos = FakeBuiltin(1);
    config_harddisk.Default = 0;
    emu_harddisk_attach_default();
    ASSERT_STREQ(Info(0).image_path, freedos.c_str());
    disk_test::Folder disks;
    msdos_set::MakeSetupDisks(disks, msdos_set::SetupSet());
    std::string message;
    ASSERT_TRUE(emu_dos_import_msdos(disks.Path("in").c_str(), message)) << message;
    EXPECT_EQ(message, "MS-DOS 6.22");
    EXPECT_STREQ(Info(0).image_path, msdos.c_str());
    EXPECT_EQ(Attached(), 1);
}

TEST_F(HardDiskFrontTest, PowerOnAttachesTheDefaultDiskButResetDoesNot) {
    std::string freedos = FakeBuiltin(0);
    config_harddisk.Default = 3;
    ASSERT_TRUE(emu_power_on());
    EXPECT_EQ(Attached(), 0);

    config_harddisk.Default = 1;
    emu_reset();
    EXPECT_EQ(Attached(), 0);

    emu_power_off();
    ASSERT_TRUE(emu_power_on());
    EXPECT_EQ(Attached(), 1);
    EXPECT_STREQ(Info(0).image_path, freedos.c_str());
    EXPECT_TRUE(emu_harddisk_is_builtin_attached(0));

    // A machine that already has a disk takes no second one at the next power-on.
    emu_power_off();
    ASSERT_TRUE(emu_power_on());
    EXPECT_EQ(Attached(), 1);
}

// Another running copy (here a child process that took the lock, as its
// attach does) writes to the image: a writable attach here is refused naming
// that copy and its lock, a write-protected one is not, and once the copy is
// gone its stale lock is taken over.
TEST_F(HardDiskFrontTest, AWritableImageInUseByAnotherCopyNamesItsOwner) {
    const std::string img = Image("shared.hdd");
    const std::string lock = std::filesystem::weakly_canonical(img).string() + ".lock";
    ASSERT_TRUE(emu_harddisk_attach_image(0, img.c_str(), false));
    EXPECT_EQ(LockFileOwner(lock.c_str()), (uint64_t)getpid());
    ASSERT_TRUE(emu_harddisk_detach(0));
    EXPECT_FALSE(std::filesystem::exists(lock));

    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t other = fork();
    if (other == 0) {
        char c = TakeLockFile(lock) ? 'y' : 'n';
        if (write(ready[1], &c, 1) != 1) _exit(2);
        if (read(release[0], &c, 1) < 0) _exit(3);  // holds the lock until told
        _exit(0);
    }
    ASSERT_GT(other, 0);
    char taken = 0;
    ASSERT_EQ(read(ready[0], &taken, 1), 1);
    ASSERT_EQ(taken, 'y');

    // Another spelling of the file meets the same lock.
    for (const std::string& path : {img, Path("./shared.hdd")}) {
        EXPECT_FALSE(emu_harddisk_attach_image(0, path.c_str(), false)) << path;
        const std::string why = HardDiskInUseMessage();
        EXPECT_NE(why.find("in use by another Korvane, process " + std::to_string(other) + " (lock " + lock + ")"),
                  std::string::npos)
            << why;
        EXPECT_FALSE(Info(0).present);
    }
    // Reading it needs no lock and leaves the other copy's alone.
    ASSERT_TRUE(emu_harddisk_attach_image(0, img.c_str(), true));
    EXPECT_TRUE(HardDiskInUseMessage().empty());
    EXPECT_EQ(LockFileOwner(lock.c_str()), (uint64_t)other);
    ASSERT_TRUE(emu_harddisk_detach(0));
    EXPECT_EQ(LockFileOwner(lock.c_str()), (uint64_t)other);

    char go = 'x';
    ASSERT_EQ(write(release[1], &go, 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);

    ASSERT_TRUE(emu_harddisk_attach_image(1, img.c_str(), false));
    EXPECT_EQ(LockFileOwner(lock.c_str()), (uint64_t)getpid());
    // Two images of this process on one file share the lock: it goes with
    // the last of them, not the first.
    {
        HardDiskImage second;
        ASSERT_TRUE(second.Open(img.c_str(), false, nullptr));
    }
    EXPECT_EQ(LockFileOwner(lock.c_str()), (uint64_t)getpid());
    ASSERT_TRUE(emu_harddisk_detach(1));
    EXPECT_FALSE(std::filesystem::exists(lock));
}

}  // namespace

namespace {

// The settings folder's list of temporaries of long saves.
std::string ListText(const std::string& root) {
    const std::string list = root + "temporaries.list";
    return PathExists(list) ? ReadWhole(list) : std::string();
}

// A kill -9 in the middle of a disk copy leaves its temporary and its list
// entry; the next start deletes the temporary and nothing else listed.
TEST_F(HardDiskFrontTest, NextStartDeletesTheTemporaryOfAKilledSave) {
    emu_destroy();
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const std::string dead = std::to_string(child);
    const std::string left = Path("copy.hdd.korvane-0123456789ab.tmp");
    const std::string mine = Path("mine.hdd");
    const std::string link = Path("link.korvane-abcdef012345.tmp");
    WriteWhole(left, std::string(4096, 'x'));
    WriteWhole(mine, "the user's disk");
    ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
    WriteWhole(root_ + "temporaries.list",
               dead + " " + left + "\n" + dead + " " + mine + "\n" + dead + " " + link + "\n");

    config_init_paths_at(root_.c_str());
    InstallDesktopServices();
    ASSERT_TRUE(emu_init());
    EXPECT_FALSE(PathExists(left));
    EXPECT_EQ(ReadWhole(mine), "the user's disk");
    EXPECT_TRUE(IsLink(link));
    EXPECT_EQ(ReadWhole(link), "the user's disk");
    EXPECT_EQ(ListText(root_), "");
}

// A save really killed half-way (the file size limit's signal ends the
// process in the middle of writing the copy) is cleaned at the next start.
TEST_F(HardDiskFrontTest, NextStartDeletesWhatARealKilledSaveLeft) {
    WriteWhole(Image("a.hdd"), std::string(1 << 20, 'x'));
    ASSERT_TRUE(emu_harddisk_attach_image(0, Path("a.hdd").c_str(), false));
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        struct rlimit none = {0, 0}, small = {65536, 65536};
        setrlimit(RLIMIT_CORE, &none);
        setrlimit(RLIMIT_FSIZE, &small);
        signal(SIGXFSZ, SIG_DFL);
        std::string message, warning;
        emu_harddisk_save_as(0, Path("copy.hdd").c_str(), message, warning);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::string temp;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
        if (IsOwnTemporaryName(e.path().string())) temp = e.path().string();
    ASSERT_NE(temp, "");
    EXPECT_EQ(ListText(root_), std::to_string(child) + " " + temp + "\n");

    emu_destroy();
    config_init_paths_at(root_.c_str());
    InstallDesktopServices();
    ASSERT_TRUE(emu_init());
    EXPECT_FALSE(PathExists(temp));
    EXPECT_FALSE(PathExists(Path("copy.hdd")));
    EXPECT_EQ(ListText(root_), "");
}

// Whether the copy is written or fails on a full disk, its temporary is
// gone and the list is empty once the save returns.
TEST_F(HardDiskFrontTest, SaveAsLeavesNoTemporaryAndNoListEntry) {
    // Not zeros: a copy skips writing what is all zero.
    WriteWhole(Image("a.hdd"), std::string(1 << 20, 'x'));
    ASSERT_TRUE(emu_harddisk_attach_image(0, Path("a.hdd").c_str(), false));
    struct Case {
        const char* name;
        bool full_disk;
    } cases[] = {{"copy.hdd", false}, {"full.hdd", true}};
    for (const Case& c : cases) {
        std::string message, warning;
        bool saved = false;
        {
            std::unique_ptr<FileSizeLimit> limit(c.full_disk ? new FileSizeLimit(4096) : nullptr);
            saved = emu_harddisk_save_as(0, Path(c.name).c_str(), message, warning);
        }
        EXPECT_EQ(saved, !c.full_disk) << c.name << " " << message;
        EXPECT_EQ(PathExists(Path(c.name)), !c.full_disk) << c.name;
        EXPECT_EQ(ListText(root_), "") << c.name;
        for (const auto& e : std::filesystem::directory_iterator(dir_))
            EXPECT_FALSE(IsOwnTemporaryName(e.path().string())) << e.path();
    }
}

}  // namespace
