/*
 * Tests how the front loads, lists and ejects CD media, and where it puts the working copy of a
 * hard-disk CHD. A loading job goes through three states: start sets the state to 1, the worker
 * thread's end sets it to 2, and the main thread's finish call takes the result and returns it to
 * 0. Until that call no other job starts and the machine stays off. The playlist, eject and
 * working-copy tests call the front directly, and judge it by its return values, its stored state
 * and its log output.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/desktop_services.h"
#include "common/chd_writer.h"
#include "front/config.h"
#include "front/emu.h"
#include "front_fixture.h"
#include "base/log.h"

namespace {

class MediaTest : public EmuTest {
protected:
    // Waits (bounded) for the job to report its end.
    static bool WaitFinished() {
        // 30,000 sleeps of at least 1 ms allow a job about half a minute, so a hung one fails the
        // test instead of blocking it. The state is read again afterwards to count a job that
        // ended during the last sleep.
        for (int i = 0; i < 30000 && emu_media_loading.load() != 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return emu_media_loading.load() == 2;
    }
    template <typename F>
    static std::string Logged(F f) {
        // The log is silent in these tests by default, so it is opened just for the call to f.
        log_quiet = false;
        testing::internal::CaptureStdout();
        f();
        std::string out = testing::internal::GetCapturedStdout();
        log_quiet = true;
        return out;
    }
};

// --- the loading thread ---

TEST_F(MediaTest, AJobRunsOffTheMainThreadAndHoldsTheMachineUntilTaken) {
    // The job spins on this flag, so the checks before it is set meet a job that is certainly
    // still running. worker can be a plain variable because it is read after the atomic state has
    // reported the end.
    std::atomic<bool> release{false};
    std::thread::id worker;
    const std::thread::id main_id = std::this_thread::get_id();
    ASSERT_TRUE(emu_media_job_start(kMediaJobWork, nullptr, [&] {
        worker = std::this_thread::get_id();
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    EXPECT_EQ(emu_media_loading.load(), 1);
    // One job at a time; nothing is finished yet; the machine stays off.
    EXPECT_FALSE(emu_media_job_start(kMediaJobWork, nullptr, [] {}));
    // The finish call gives -1 when there is no ended job to take, 0 for a failed job and 1 for a
    // successful one.
    EXPECT_EQ(emu_media_job_finish(), -1);
    EXPECT_FALSE(emu_power_on());
    // An update during loading must not advance the machine, which shows as an unchanged frame
    // count.
    uint64_t frames = emu_frame_count;
    emu_update();
    EXPECT_EQ(emu_frame_count, frames);

    release = true;
    ASSERT_TRUE(WaitFinished());
    // Finished but not yet taken: still refused.
    EXPECT_FALSE(emu_media_job_start(kMediaJobWork, nullptr, [] {}));
    EXPECT_EQ(emu_media_job_finish(), 1);
    EXPECT_EQ(emu_media_loading.load(), 0);
    EXPECT_NE(worker, main_id);
    // The result can be taken once; a second call finds nothing.
    EXPECT_EQ(emu_media_job_finish(), -1);

    // The next job may start once the last one was taken.
    ASSERT_TRUE(emu_media_job_start(kMediaJobWork, nullptr, [] {}));
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(emu_media_job_finish(), 1);
}

TEST_F(MediaTest, LoadsWithoutAMediaLoaderFailAndChangeNothing) {
    const int kinds[] = {kMediaJobFile, kMediaJobPhysicalCd, kMediaJobGameMount};
    for (int kind : kinds) {
        SCOPED_TRACE(kind);
        // These kinds bring no work function and depend on a media loader. Without one the job
        // still starts and ends normally, and the failure arrives as the 0 from finish.
        ASSERT_TRUE(emu_media_job_start(kind, Path("game.iso").c_str(), nullptr));
        ASSERT_TRUE(WaitFinished());
        EXPECT_EQ(emu_media_job_finish(), 0);
        EXPECT_EQ(emu_media_loading.load(), 0);
    }
    // The path is kept at most 4,095 characters.
    ASSERT_TRUE(emu_media_job_start(kMediaJobFile, std::string(5000, 'x').c_str(), nullptr));
    // Readable straight after the start, because the path is stored by the start call and not by
    // the worker. Of 5,000 characters 4,095 remain.
    EXPECT_EQ(emu_media_module().job.path.size(), 4095u);
    ASSERT_TRUE(WaitFinished());
    EXPECT_EQ(emu_media_job_finish(), 0);
    EXPECT_TRUE(emu_power_on());  // the machine runs again afterwards
}

TEST_F(MediaTest, ShutdownWaitsForARunningJob) {
    std::atomic<bool> done{false};
    ASSERT_TRUE(emu_media_job_start(kMediaJobWork, nullptr, [&] {
        // The pause makes it likely that the job is still running when emu_destroy is called. The
        // test does no waiting of its own, so done can be true afterwards only if the shutdown
        // waited.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
    }));
    emu_destroy();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(emu_media_loading.load(), 0);
    InstallDesktopServices();
    ASSERT_TRUE(emu_init());  // for TearDown
}

// The address space the process holds, from /proc/self/status, in bytes.
uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string key;
    // Reads word by word until the VmSize: label; the number after it is in KiB, so 2048 becomes
    // 2,097,152 bytes. A result of 0 means the label was not found, and the caller gives up on it.
    while (status >> key) {
        if (key == "VmSize:") {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// A loading thread that can't start fails its job like a load that went
// wrong, without running the job's work and without ending the program; the
// next job starts once threads can. In a child process the address space is
// capped just above what it already holds, so that no thread stack fits.
TEST_F(MediaTest, AThreadThatCannotStartFailsTheJobAndTheProgramGoesOn) {
    // In this style gtest runs the test binary anew for the child instead of just forking, which
    // avoids inheriting locks held by other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code, a different one from 10 to 17 for each step that
    // can go wrong. The cap leaves 1 MiB spare, and only the soft limit is lowered, so it can be
    // raised again for the second job. The first finish call needs no wait: a thread that never
    // started has already ended its job, and the result must be 0.
    EXPECT_EXIT(
        {
            rlimit old{};
            getrlimit(RLIMIT_AS, &old);
            const uint64_t used = AddressSpaceInUse();
            if (used == 0) _exit(10);
            rlimit capped = old;
            capped.rlim_cur = used + (1u << 20);
            if (setrlimit(RLIMIT_AS, &capped) != 0) _exit(11);
            bool ran = false;
            const bool started = emu_media_job_start(kMediaJobWork, nullptr, [&] { ran = true; });
            const int first = emu_media_job_finish();
            setrlimit(RLIMIT_AS, &old);
            if (!started) _exit(12);
            if (first != 0) _exit(13);  // 1: a thread started after all
            if (ran) _exit(14);
            if (emu_media_loading.load() != 0) _exit(15);
            if (!emu_media_job_start(kMediaJobWork, nullptr, [&] { ran = true; })) _exit(16);
            if (!WaitFinished() || emu_media_job_finish() != 1 || !ran) _exit(17);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// --- the CD playlist ---

TEST_F(MediaTest, PlaylistKeepsOnlyCdImages) {
    // A real floppy image, so that its entry in the list can be told from a CD.
    WriteWhole(Path("floppy.img"), std::string(1474560, '\xF6'));
    // Of the eight lines three are kept: disc1.cue, joined to the list's folder, the absolute path
    // without its title, and the drive. The .cue and .chd files are never created, so an entry
    // need not exist to be listed.
    WriteWhole(Path("list.m3u"),
               "\xEF\xBB\xBF# a comment\r\n"
               "disc1.cue\r\n"
               "  /abs/disc2.chd | Second disc\r\n"
               "floppy.img\r\n"
               "more.M3U\r\n"
               "#SAVEDISK:Saves\r\n"
               "cdrom://sr0\r\n"
               " | no path\r\n");
    bool skipped = false;
    ASSERT_TRUE(emu_cdrom_playlist_load(Path("list.m3u").c_str(), &skipped));
    EXPECT_TRUE(skipped);
    ASSERT_EQ(emu_cdrom_playlist.size(), 3u);
    EXPECT_EQ(emu_cdrom_playlist[0], Path("disc1.cue"));
    EXPECT_EQ(emu_cdrom_playlist[1], "/abs/disc2.chd");
    EXPECT_EQ(emu_cdrom_playlist[2], "cdrom://sr0");
    // A new list starts with nothing selected.
    EXPECT_EQ(emu_media_module().cdrom_playlist_index, -1);

    // Selection is by the exact path.
    EXPECT_FALSE(emu_cdrom_playlist_select(Path("DISC1.cue").c_str()));
    EXPECT_EQ(emu_media_module().cdrom_playlist_index, -1);
    EXPECT_TRUE(emu_cdrom_playlist_select("/abs/disc2.chd"));
    EXPECT_EQ(emu_media_module().cdrom_playlist_index, 1);

    // A name is the last part of the path, for a drive as well as for a file. An index outside the
    // list gives null rather than an error.
    EXPECT_STREQ(emu_cdrom_playlist_get_name(0), "disc1.cue");
    EXPECT_STREQ(emu_cdrom_playlist_get_name(2), "sr0");
    EXPECT_EQ(emu_cdrom_playlist_get_path(3), nullptr);
    EXPECT_EQ(emu_cdrom_playlist_get_name(-1), nullptr);

    // Save-disk lines alone do not count as skipped.
    WriteWhole(Path("saves.m3u"), "#SAVEDISK:Saves\nC:\\games\\disc2.cue\n");
    // The drive letter marks the path as absolute, so it is not joined to the list's folder, and
    // the name is cut at the backslash. skipped was true before and must be reset by the load.
    ASSERT_TRUE(emu_cdrom_playlist_load(Path("saves.m3u").c_str(), &skipped));
    EXPECT_FALSE(skipped);
    EXPECT_STREQ(emu_cdrom_playlist_get_name(0), "disc2.cue");
    EXPECT_STREQ(emu_cdrom_playlist_get_path(0), "C:\\games\\disc2.cue");

    emu_cdrom_playlist_clear();
    EXPECT_TRUE(emu_cdrom_playlist.empty());
    EXPECT_FALSE(emu_cdrom_playlist_select("C:\\games\\disc2.cue"));
}

TEST_F(MediaTest, APlaylistWithoutCdsKeepsTheOneInUse) {
    WriteWhole(Path("a.img"), std::string(1474560, '\xF6'));
    WriteWhole(Path("b.img"), std::string(737280, '\xF6'));
    WriteWhole(Path("cds.m3u"), "one.iso\ntwo.iso\n");
    WriteWhole(Path("floppies.m3u"), "a.img\nb.img\n");
    WriteWhole(Path("empty.m3u"), "");
    ASSERT_TRUE(emu_cdrom_playlist_load(Path("cds.m3u").c_str(), nullptr));
    ASSERT_TRUE(emu_cdrom_playlist_select(Path("two.iso").c_str()));

    bool skipped = false;
    // A refused load still tells the cases apart: floppies.m3u had entries that were passed over,
    // empty.m3u had none.
    EXPECT_FALSE(emu_cdrom_playlist_load(Path("floppies.m3u").c_str(), &skipped));
    EXPECT_TRUE(skipped);
    EXPECT_FALSE(emu_cdrom_playlist_load(Path("empty.m3u").c_str(), &skipped));
    EXPECT_FALSE(skipped);
    EXPECT_FALSE(emu_cdrom_playlist_load(Path("missing.m3u").c_str(), &skipped));
    EXPECT_FALSE(emu_cdrom_playlist_load(nullptr, &skipped));
    // The list and the selection of two.iso at index 1 survive all four refused loads.
    ASSERT_EQ(emu_cdrom_playlist.size(), 2u);
    EXPECT_EQ(emu_media_module().cdrom_playlist_index, 1);
}

// --- unload and eject ---

TEST_F(MediaTest, WithoutAMediumNothingIsUnloadedOrEjected) {
    std::string out = Logged([] {
        EXPECT_FALSE(emu_unload_cdrom());
        EXPECT_FALSE(emu_eject_cdrom());
    });
    // No message mentions the CD-ROM, so both calls gave up before reporting any action.
    EXPECT_EQ(out.find("CD-ROM"), std::string::npos) << out;

    ASSERT_TRUE(emu_media_job_start(kMediaJobWork, nullptr, [] {}));
    EXPECT_FALSE(emu_eject_cdrom());  // refused while loading
    ASSERT_TRUE(WaitFinished());
    // Takes the finished job, so none is left pending when the test ends.
    emu_media_job_finish();
}

TEST_F(MediaTest, EjectingSomethingThatIsNoDriveFailsWithTheReason) {
    WriteWhole(Path("plain.iso"), "not a drive");
    struct Case {
        std::string id;
        std::string expected;
    };
    // Path("absent") fails when it is opened, while plain.iso and /dev/null open and fail at the
    // eject itself, with a different message. For those two the expected text stops before the
    // system's reason.
    const Case cases[] = {
        {"", "ERROR [platforms/shared/desktop/front/emu_media:"},
        {Path("absent"), "Failed to open physical CD-ROM device " + Path("absent") + " for eject: No such file"},
        {Path("plain.iso"), "Failed to eject physical CD-ROM device " + Path("plain.iso") + ": "},
        {"/dev/null", "Failed to eject physical CD-ROM device /dev/null: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Starts as true so that the false checked below has to come from the call.
        bool ok = true;
        std::string out = Logged([&] { ok = emu_eject_cdrom_device(c.id.c_str()); });
        EXPECT_FALSE(ok);
        EXPECT_NE(out.find("Ejecting physical CD-ROM: " + c.id), std::string::npos) << out;
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        EXPECT_EQ(out.find("Physical CD-ROM ejected"), std::string::npos) << out;
    }
    // A null id gets its own message and is not treated like the empty one.
    std::string out = Logged([] { emu_eject_cdrom_device(nullptr); });
    EXPECT_NE(out.find("Invalid physical CD-ROM device id for eject"), std::string::npos) << out;
}

}  // namespace

namespace {

// Only a CHD that holds a hard disk gets a working copy: in the disks'
// save-files folder, named after the CHD and its header's identifier.
TEST_F(MediaTest, OnlyHardDiskChdsGetAWorkingCopy) {
    // These two settings decide the folder under which the copy's path is built below.
    config_emulator.SaveFilesDirOption = 2;
    config_emulator.SaveFilesPath = Path("saves");
    // Eight sectors of hard disk; the header's SHA-1 field begins 0x0BADF00D.
    const std::vector<uint8_t> bytes = chd_writer::MakeHardDiskChd(std::vector<uint8_t>(4096, 0xE5), 4096,
                                                                   "CYLS:1,HEADS:1,SECS:8,BPS:512", 8, 0x0BADF00D);
    // The disk's 4,096 bytes match its geometry: 1 cylinder, 1 head, 8 sectors, 512 bytes each.
    const std::string chd(bytes.begin(), bytes.end());
    WriteWhole(Path("Game Disk.chd"), chd);
    WriteWhole(Path("plain.img"), std::string(16 * 1024 * 1024, '\0'));
    // Has the extension but not the contents of a CHD, so a check by name alone would be fooled.
    WriteWhole(Path("fake.chd"), std::string(4096, '\0'));

    // The name is the CHD's without its extension, then the identifier in eight hex digits, so two
    // disks with the same name but different identifiers get separate copies.
    EXPECT_EQ(emu_harddisk_working_copy_path(Path("Game Disk.chd").c_str()),
              Path("saves") + "/Disks/Game Disk.0BADF00D.korvane.hdd");
    // Asking for the path has already created the folder.
    EXPECT_TRUE(std::filesystem::is_directory(Path("saves") + "/Disks"));
    // An empty path means that the image gets no working copy; null gives the same answer.
    EXPECT_EQ(emu_harddisk_working_copy_path(Path("plain.img").c_str()), "");
    EXPECT_EQ(emu_harddisk_working_copy_path(Path("fake.chd").c_str()), "");
    EXPECT_EQ(emu_harddisk_working_copy_path(nullptr), "");
}

}  // namespace
