// A headless run is killed (kill -9) after the guest wrote a file to a folder
// disk and flush_hard_disks made the write safe; the next launch attaching
// the same folder writes that session back first, keeping a host edit made
// in between. A run whose write-back fails at exit says so and fails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/mcp_program.h"
#include "common/small_tmpfs.h"

using nlohmann::json;

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
constexpr int kStepFrames = 10;
constexpr int kPromptFrames = 900;
constexpr int kCommandFrames = 300;

bool HasRow(StdioProgram& p, const std::string& wanted) {
    json screen = p.Call("get_text_screen", json::object());
    if (!screen.contains("lines")) return false;
    for (const json& line : screen["lines"]) {
        std::string row = line.get<std::string>();
        while (!row.empty() && row.back() == ' ') row.pop_back();
        if (row == wanted || (wanted.back() == '>' && row.find(wanted) == 0)) return true;
    }
    return false;
}

// Steps frames until a screen row holds `part`.
bool StepUntilText(StdioProgram& p, const std::string& part, int limit) {
    for (int frames = 0; frames < limit;) {
        json step = p.Call("debug_step_frame", {{"frames", kStepFrames}});
        if (step.is_null() || step.value("frames", 0) <= 0) return false;
        frames += step["frames"].get<int>();
        json screen = p.Call("get_text_screen", json::object());
        for (const json& line : screen.value("lines", json::array()))
            if (line.get<std::string>().find(part) != std::string::npos) return true;
    }
    return false;
}

// Steps frames until a screen row reads `wanted` (or starts with a prompt).
bool StepUntilRow(StdioProgram& p, const std::string& wanted, int limit) {
    for (int frames = 0; frames < limit;) {
        json step = p.Call("debug_step_frame", {{"frames", kStepFrames}});
        if (step.is_null() || step.value("frames", 0) <= 0) return false;
        frames += step["frames"].get<int>();
        if (HasRow(p, wanted)) return true;
    }
    return false;
}

std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch home with FreeDOS on a floppy and a game folder holding README.TXT.
class FolderDiskCrash : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvane_crash_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home_ = pattern;
        const std::string floppy = home_ + "/freedos.img";
        game_ = home_ + "/game";
        std::filesystem::copy_file(kFreeDosImage, floppy);
        std::filesystem::create_directories(game_);
        std::ofstream(game_ + "/README.TXT") << "hello\r\n";
        ASSERT_TRUE(WriteScratchSettings(home_, "[Machine]\nDriveTiming = 1\n"));
        args_ = {"--model", "486dx2_66", floppy};
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(home_, ec);
    }
    // Starts the program, attaches the game folder, boots and has DOS run
    // `commands` (each line ended by a newline).
    void RunInGuest(StdioProgram& p, const std::string& commands) {
        ASSERT_TRUE(p.Start(home_, args_));
        json attached = p.Call("attach_hard_disk", {{"id", 0}, {"file_path", game_}});
        ASSERT_EQ(attached.value("success", false), true) << attached;
        // A running machine takes the disk at its next reset.
        ASSERT_FALSE(p.Call("debug_reset", json::object()).is_null());
        ASSERT_TRUE(StepUntilRow(p, "A:\\>", kPromptFrames));
        json typed = p.Call("keyboard_type", {{"text", commands + "echo fin1\n"}});
        ASSERT_EQ(typed.value("success", false), true) << typed;
        ASSERT_TRUE(StepUntilRow(p, "fin1", kCommandFrames));
    }
    // Runs `commands`, makes them safe in the journal, and kills the program.
    void CrashAfter(const std::string& commands) {
        StdioProgram p;
        ASSERT_NO_FATAL_FAILURE(RunInGuest(p, commands));
        json flushed = p.Call("flush_hard_disks", json::object());
        ASSERT_EQ(flushed.value("success", false), true) << flushed;
        p.Kill();
    }
    // A new launch attaching the folder: the last session's report.
    json Reattach() {
        StdioProgram p;
        EXPECT_TRUE(p.Start(home_, args_));
        json attached = p.Call("attach_hard_disk", {{"id", 0}, {"file_path", game_}});
        EXPECT_EQ(attached.value("success", false), true) << attached;
        EXPECT_EQ(p.Finish(), 0);
        return attached.value("last_session", json());
    }
    // The one file below the home whose path ends with `tail`; empty when none.
    std::string FindBelowHome(const std::string& tail) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(home_)) {
            const std::string path = e.path().string();
            if (path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0)
                return path;
        }
        return std::string();
    }
    std::string home_, game_;
    std::vector<std::string> args_;
};

TEST_F(FolderDiskCrash, TheNextLaunchWritesTheKilledSessionBackFirst) {
    ASSERT_NO_FATAL_FAILURE(CrashAfter("echo crash>c:\\crash.txt\n"));
    EXPECT_FALSE(std::filesystem::exists(game_ + "/CRASH.TXT"));
    json last = Reattach();
    ASSERT_TRUE(last.is_object()) << last;
    EXPECT_EQ(last.value("files_written", 0), 1) << last;
    EXPECT_EQ(last.value("written_back", false), true) << last;
    EXPECT_EQ(Get(game_ + "/CRASH.TXT"), "crash\r\n");
    EXPECT_EQ(Get(game_ + "/README.TXT"), "hello\r\n");
}

// The crashed session's journal alone can't tell that the host edited a file
// after the disk was laid out; what the layout recorded of each host file can.
TEST_F(FolderDiskCrash, AHostEditMadeBeforeTheRecoveryIsKept) {
    ASSERT_NO_FATAL_FAILURE(CrashAfter("echo guest>c:\\readme.txt\n"));
    std::ofstream(game_ + "/README.TXT", std::ios::trunc) << "edited on the host\n";
    json last = Reattach();
    ASSERT_TRUE(last.is_object()) << last;
    EXPECT_EQ(Get(game_ + "/README.TXT"), "edited on the host\n");
    EXPECT_EQ(last.value("conflict_files", 0), 1) << last;
    EXPECT_EQ(last.value("files_written", -1), 0) << last;
    EXPECT_NE(last.dump().find("The host changed"), std::string::npos) << last;
    const std::string conflict = FindBelowHome("/Conflicts/README.TXT");
    ASSERT_FALSE(conflict.empty());
    EXPECT_EQ(Get(conflict), "guest\r\n");
}

// A folder whose changes can't be written at exit: the run fails, standard
// error names the folder and the journal that keeps the changes, and a
// later launch still writes them back.
TEST_F(FolderDiskCrash, AnExitThatCannotWriteBackFailsAndSaysWhereTheChangesWait) {
    const std::string errors = home_ + "/stderr.txt";
    {
        StdioProgram p;
        p.stderr_path = errors;
        ASSERT_NO_FATAL_FAILURE(RunInGuest(p, "echo kept>c:\\kept.txt\n"));
        // A folder where the new file has to go.
        std::filesystem::create_directories(game_ + "/KEPT.TXT");
        const int status = p.Finish();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(WEXITSTATUS(status), 0);
    }
    const std::string text = Get(errors);
    EXPECT_NE(text.find("the changes to the folder " + game_ + " could not be written back"), std::string::npos)
        << text;
    EXPECT_NE(text.find("/Disk/Changes and the next launch writes them back"), std::string::npos) << text;
    std::filesystem::remove(game_ + "/KEPT.TXT");
    json last = Reattach();
    ASSERT_TRUE(last.is_object()) << last;
    EXPECT_EQ(last.value("written_back", false), true) << last;
    EXPECT_EQ(Get(game_ + "/KEPT.TXT"), "kept\r\n");
}

// The folder is renamed on the host while attached: the exit writes nowhere
// (no folder appears at the old path), fails and says so on standard error;
// the next attach of the folder by its new name writes the changes back.
TEST_F(FolderDiskCrash, AFolderRenamedWhileAttachedGetsItsChangesAtItsNextAttach) {
    const std::string errors = home_ + "/stderr.txt";
    const std::string renamed = home_ + "/renamed";
    {
        StdioProgram p;
        p.stderr_path = errors;
        ASSERT_NO_FATAL_FAILURE(RunInGuest(p, "echo moved>c:\\moved.txt\n"));
        std::filesystem::rename(game_, renamed);
        const int status = p.Finish();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(WEXITSTATUS(status), 0);
    }
    const std::string text = Get(errors);
    EXPECT_NE(text.find("the changes to the folder " + game_ + " could not be written back"), std::string::npos)
        << text;
    EXPECT_FALSE(std::filesystem::exists(game_)) << "a folder was made at the old path";
    EXPECT_FALSE(std::filesystem::exists(renamed + "/MOVED.TXT"));
    game_ = renamed;
    json last = Reattach();
    ASSERT_TRUE(last.is_object()) << last;
    EXPECT_EQ(last.value("written_back", false), true) << last;
    EXPECT_EQ(Get(renamed + "/MOVED.TXT"), "moved\r\n");
    EXPECT_EQ(Get(renamed + "/README.TXT"), "hello\r\n");
}

// The save folder's file system fills up before the guest copies a file:
// DOS is told of the failed write at once and the run goes on. The exit's
// write-back (with room again) leaves the host folder as it was, and the
// run fails saying the guest's writes were lost even though no file the
// host would write holds them.
TEST_F(FolderDiskCrash, WritesAFullSaveFolderCannotKeepFailInTheGuestAndTheExitSaysSo) {
    const std::string errors = home_ + "/stderr.txt";
    SmallTmpfs fs(home_ + "/data", 8 << 20);
    ASSERT_TRUE(fs.Mounted());
    {
        StdioProgram p;
        p.stderr_path = errors;
        ASSERT_NO_FATAL_FAILURE(RunInGuest(p, "dir c:\\\n"));
        fs.Fill();
        json typed = p.Call("keyboard_type", {{"text", "copy a:\\command.com c:\\big.dat\n"}});
        ASSERT_EQ(typed.value("success", false), true) << typed;
        ASSERT_TRUE(StepUntilText(p, "Error writing to drive C", kCommandFrames));
        // Abort; the machine goes on.
        typed = p.Call("keyboard_type", {{"text", "a"}});
        ASSERT_EQ(typed.value("success", false), true) << typed;
        typed = p.Call("keyboard_type", {{"text", "echo fin2\n"}});
        ASSERT_TRUE(StepUntilRow(p, "fin2", kCommandFrames));
        // Room again by the exit, so its write-back is made.
        std::filesystem::remove(home_ + "/data/.fill");
        const int status = p.Finish();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_NE(WEXITSTATUS(status), 0);
    }
    const std::string text = Get(errors);
    EXPECT_NE(text.find(" sectors the guest wrote to " + game_ + " could not be kept"), std::string::npos) << text;
    EXPECT_FALSE(std::filesystem::exists(game_ + "/BIG.DAT"));
    EXPECT_EQ(Get(game_ + "/README.TXT"), "hello\r\n");
}

}  // namespace
