// Two desktop processes with SingleInstance on: the second hands its media
// path to the first and ends; the mailbox refuses what it did not write.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The tests run the built program itself, so it must exist under the build directory that the
// macro names.
const std::string kProgram = std::string(KORVANE_BINARY_DIR) + "/bin/korvane";

// A file that can't be opened reads as an empty string, so a log can be polled before its process
// has created it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets its own settings and runtime directories, and the processes it starts share them.
// They can therefore find each other but not an instance started with other directories.
class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvane_single_XXXXXX";
        dir_ = mkdtemp(pattern);
        run_ = dir_ + "/run";
        mkdir(run_.c_str(), 0700);
        std::filesystem::create_directories(dir_ + "/Velmarch/Korvane");
        // Kept as a member so that a test can compare the file byte for byte later.
        settings_ = "[General]\nVersion=1\n[Debug]\nSingleInstance=true\n[Emulator]\nPowerOnAtStartup=false\n";
        // The temporary stream closes at the end of this statement, so the settings are on disk
        // before any process starts.
        std::ofstream(ConfigPath()) << settings_;
    }
    void TearDown() override {
        // Only children not yet reaped are still listed. Waiting for each one ensures that none is
        // still writing when the directory is removed.
        for (pid_t pid : pids_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string ConfigPath() const { return dir_ + "/Velmarch/Korvane/config.ini"; }
    std::string Mailbox() const { return run_ + "/korvane/Korvane_.mailbox"; }

    pid_t Start(const std::vector<std::string>& args, const std::string& log) {
        pid_t pid = fork();
        if (pid == 0) {
            // Set after the fork, so the test process keeps its own environment.
            setenv("XDG_DATA_HOME", dir_.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", run_.c_str(), 1);
            setenv("SDL_VIDEO_DRIVER", "offscreen", 1);
            setenv("SDL_AUDIO_DRIVER", "dummy", 1);
            FILE* out = freopen(log.c_str(), "w", stdout);
            (void)out;
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(kProgram.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(kProgram.c_str(), argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stdio buffers
            // inherited from the test process, and Wait() then returns 127.
            _exit(127);
        }
        pids_.push_back(pid);
        return pid;
    }
    // Waits (generously) until the log holds `text`.
    bool WaitFor(const std::string& log, const std::string& text) {
        // 1200 tries 100 ms apart give about two minutes. Each try reads the whole log, so text
        // written before the call is found too.
        for (int i = 0; i < 1200; ++i) {
            if (ReadAll(log).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // Blocks until the child ends and returns its exit code, or -1 if a signal ended it. The pid
    // leaves the list because the system may reuse it once reaped, and TearDown would then kill a
    // stranger.
    int Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        for (auto it = pids_.begin(); it != pids_.end(); ++it)
            if (*it == pid) {
                pids_.erase(it);
                break;
            }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void Kill(pid_t pid) {
        kill(pid, SIGKILL);
        Wait(pid);
    }
    std::string dir_, run_, settings_;
    std::vector<pid_t> pids_;
};

}  // namespace

TEST_F(SingleInstanceTest, SecondInstanceHandsItsMediaOverAndEnds) {
    const std::string first_log = dir_ + "/first.log", second_log = dir_ + "/second.log";
    pid_t first = Start({}, first_log);
    // The first process must be up before the second starts, or either could become the primary.
    ASSERT_TRUE(WaitFor(first_log, "Running main loop...")) << ReadAll(first_log);
    EXPECT_NE(ReadAll(first_log).find("Single instance lock acquired"), std::string::npos);

    // The space and the dollar sign show that the path arrives unchanged. The file is never
    // created, as only the log lines are checked.
    const std::string media = dir_ + "/a game $HOME.img";
    pid_t second = Start({media}, second_log);
    EXPECT_EQ(Wait(second), 0) << ReadAll(second_log);
    EXPECT_EQ(ReadAll(ConfigPath()), settings_);  // the second wrote no settings
    EXPECT_NE(ReadAll(second_log).find("Message sent to primary instance"), std::string::npos);
    EXPECT_TRUE(WaitFor(first_log, "Received message from secondary instance: ROM=" + media + ", Symbols=(none)"))
        << ReadAll(first_log);
    EXPECT_TRUE(WaitFor(first_log, "Loading media " + media));

    // A second start without paths sends nothing.
    pid_t third = Start({}, dir_ + "/third.log");
    EXPECT_EQ(Wait(third), 0);
    EXPECT_EQ(ReadAll(dir_ + "/third.log").find("Message sent"), std::string::npos);
    Kill(first);
}

TEST_F(SingleInstanceTest, PlantedMailboxesAreRefusedUnread) {
    const std::string log = dir_ + "/first.log";
    pid_t first = Start({}, log);
    ASSERT_TRUE(WaitFor(log, "Running main loop..."));
    // A link to a file elsewhere.
    std::ofstream(dir_ + "/elsewhere.txt") << "/tmp/not-from-us.img\n\n";
    ASSERT_EQ(symlink((dir_ + "/elsewhere.txt").c_str(), Mailbox().c_str()), 0);
    EXPECT_TRUE(WaitFor(log, "The instance mailbox is a link; deleted unread"));
    // Something that is not a regular file.
    for (int i = 0; i < 600 && std::filesystem::is_symlink(Mailbox()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // mkfifo fails while the name exists, so the loop above gives the link up to 30 seconds to
    // disappear.
    ASSERT_EQ(mkfifo(Mailbox().c_str(), 0600), 0);
    EXPECT_TRUE(WaitFor(log, "The instance mailbox is not this user's file; deleted unread"));
    EXPECT_EQ(ReadAll(log).find("not-from-us"), std::string::npos);
    // The link's target is intact, so only the link itself was deleted.
    EXPECT_EQ(ReadAll(dir_ + "/elsewhere.txt"), "/tmp/not-from-us.img\n\n");
    Kill(first);
}

TEST_F(SingleInstanceTest, TheLockFreesWhenTheFirstIsKilled) {
    const std::string log = dir_ + "/first.log";
    pid_t first = Start({}, log);
    ASSERT_TRUE(WaitFor(log, "Single instance lock acquired"));
    struct stat st;
    ASSERT_EQ(stat((run_ + "/korvane").c_str(), &st), 0);
    // SetUp creates only the parent, so this directory and its owner-only mode come from the
    // program. The mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // SIGKILL can't be caught, so the process gets no chance to release the lock itself.
    Kill(first);
    const std::string next_log = dir_ + "/next.log";
    pid_t next = Start({}, next_log);
    EXPECT_TRUE(WaitFor(next_log, "Single instance lock acquired")) << ReadAll(next_log);
    Kill(next);
}
