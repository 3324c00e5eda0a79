// Temporaries of long saves are listed while they exist, and what a killed
// process left is deleted at the next start, never anything that isn't one
// of ours.
#include "base/temp_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/host_files.h"
#include "temp_folder.h"

namespace {

class TempListTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        SetTemporaryListFile(Path("temporaries.list"));
    }
    void TearDown() override {
        SetTemporaryListFile(std::string());
        TempFolderTest::TearDown();
    }
    std::string List() const { return Exists("temporaries.list") ? Get("temporaries.list") : std::string(); }
};

// A process id that existed and has ended and been collected.
pid_t EndedPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(TemporaryName, OnlyOurPatternMatches) {
    struct Case {
        const char* path;
        bool ours;
    } cases[] = {
        {"/d/disk.hdd.korvane-0123456789ab.tmp", true},
        {"disk.hdd.korvane-abcdef012345.tmp", true},
        {"/d/.korvane-0123456789ab.tmp", false},           // nothing before the mark
        {"/d/disk.hdd.korvane-0123456789AB.tmp", false},   // upper case is not what we write
        {"/d/disk.hdd.korvane-0123456789a.tmp", false},    // 11 digits
        {"/d/disk.hdd.korvane-0123456789abc.tmp", false},  // 13 digits
        {"/d/disk.hdd.korvane-0123456789ag.tmp", false},
        {"/d/disk.hdd.0123456789ab.tmp", false},  // no mark: anybody's
        {"/d/disk.hdd.korvane-0123456789ab.tmp.bak", false},
        {"/d/disk.hdd.korvane-0123456789ab.TMP", false},
        {"/d.korvane-0123456789ab.tmp/disk.hdd", false},  // the mark on a folder only
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOwnTemporaryName(c.path), c.ours) << c.path;
}

TEST_F(TempListTest, ListedCreationIsRecordedUntilUnlisted) {
    std::string temp;
    const int fd = CreateUniqueTempFile(Path("disk.hdd").c_str(), temp, true);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(List(), std::to_string(getpid()) + " " + temp + "\n");
    {
        // Two saves at once: ending one keeps the other's entry.
        std::string other;
        UnlistTemporaryOnExit unlist(other);
        const int second = CreateUniqueTempFile(Path("other.hdd").c_str(), other, true);
        ASSERT_GE(second, 0);
        close(second);
        EXPECT_NE(List().find(other), std::string::npos);
    }
    EXPECT_EQ(List(), std::to_string(getpid()) + " " + temp + "\n");
    UnlistTemporary(temp);
    EXPECT_FALSE(Exists("temporaries.list"));
    // An unlisted creation leaves the list alone.
    const int plain = CreateUniqueTempFile(Path("plain").c_str(), temp);
    ASSERT_GE(plain, 0);
    close(plain);
    EXPECT_FALSE(Exists("temporaries.list"));
}

TEST_F(TempListTest, StartDeletesOnlyOurRegularTemporariesOfEndedProcesses) {
    const std::string dead = std::to_string(EndedPid());
    const std::string alive = std::to_string(getppid());
    Put("disk.hdd.korvane-0123456789ab.tmp", "left by a kill");
    Put("other.hdd.korvane-abcdef012345.tmp", "a running instance's save");
    Put("notes.txt", "the user's");
    Put("victim", "the user's");
    ASSERT_EQ(symlink(Path("victim").c_str(), Path("link.korvane-111111111111.tmp").c_str()), 0);
    ASSERT_EQ(mkdir(Path("dir.korvane-222222222222.tmp").c_str(), 0777), 0);
    Put("temporaries.list", dead + " " + Path("disk.hdd.korvane-0123456789ab.tmp") + "\n" + alive + " " +
                                Path("other.hdd.korvane-abcdef012345.tmp") + "\n" + dead + " " + Path("notes.txt") +
                                "\n" + dead + " " + Path("link.korvane-111111111111.tmp") + "\n" + dead + " " +
                                Path("dir.korvane-222222222222.tmp") + "\n" + dead + " " +
                                Path("gone.korvane-333333333333.tmp") + "\nnot a line\n" + dead +
                                " relative.korvane-444444444444.tmp\n");
    EXPECT_EQ(RemoveLeftTemporaries(), 1);
    EXPECT_FALSE(Exists("disk.hdd.korvane-0123456789ab.tmp"));
    EXPECT_EQ(Get("other.hdd.korvane-abcdef012345.tmp"), "a running instance's save");
    EXPECT_EQ(Get("notes.txt"), "the user's");
    EXPECT_EQ(Get("victim"), "the user's");
    EXPECT_TRUE(IsLink(Path("link.korvane-111111111111.tmp")));
    EXPECT_TRUE(IsDirectory(Path("dir.korvane-222222222222.tmp")));
    // Only the running instance's entry stays.
    EXPECT_EQ(List(), alive + " " + Path("other.hdd.korvane-abcdef012345.tmp") + "\n");
}

TEST_F(TempListTest, NothingIsListedWithoutAListFile) {
    SetTemporaryListFile(std::string());
    EXPECT_FALSE(ListTemporary(Path("x.korvane-0123456789ab.tmp")));
    EXPECT_EQ(RemoveLeftTemporaries(), 0);
    // The save itself still goes on.
    std::string temp;
    const int fd = CreateUniqueTempFile(Path("x").c_str(), temp, true);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
}

}  // namespace
