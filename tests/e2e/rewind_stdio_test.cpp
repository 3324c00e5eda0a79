// Rewind over the program's own --mcp-stdio: FreeDOS boots from the shared
// floppy with the rewind buffer on, DIR runs, and seeking the paused machine
// back past the command brings back the screen from before it; the command
// typed again then runs to its end. Waits are counted in emulated frames.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/mcp_program.h"

using nlohmann::json;

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
const std::string kProgram = std::string(KORVANE_BINARY_DIR) + "/bin/korvane";
constexpr int kStepFrames = 5;

class RewindProgram : public StdioProgram {
public:
    RewindProgram() { timeout_ms = 60000; }
    ~RewindProgram() {
        Stop();
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }
    bool Start() {
        char pattern[] = "/tmp/korvane_rewind_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        home_ = pattern;
        const std::string floppy = home_ + "/freedos.img";
        std::error_code ec;
        std::filesystem::copy_file(kFreeDosImage, floppy, ec);
        if (ec) return false;
        if (!WriteScratchSettings(
                home_, "[Machine]\nDriveTiming=1\n[Rewind]\nEnabled=true\nFramesPerSnapshot=1\nMemory=256\n"))
            return false;
        return StdioProgram::Start(home_, {"--model", "486dx2_66", floppy}) && hello["result"].contains("serverInfo");
    }
    int Snapshots() { return Call("get_rewind_status", json::object()).value("snapshot_count", -1); }

private:
    std::string home_;
};

TEST(RewindOverStdio, SeekingBackUndoesACommandAndTheMachineGoesOn) {
    ASSERT_TRUE(std::filesystem::exists(kProgram) && std::filesystem::exists(kFreeDosImage))
        << "the program or the FreeDOS fixture is missing";
    RewindProgram p;
    ASSERT_TRUE(p.Start());
    ASSERT_GT(p.StepUntilScreenShows("A:\\>", 900, kStepFrames), 0) << p.Screen();

    json status = p.Call("get_rewind_status", json::object());
    EXPECT_EQ(status.value("enabled", false), true) << status;
    EXPECT_EQ(status.value("frames_per_snapshot", 0), 1) << status;
    EXPECT_GT(status.value("snapshot_count", 0), 0) << status;

    // Seeking needs a paused machine.
    json go = p.Call("debug_continue", json::object());
    ASSERT_FALSE(go.is_null());
    EXPECT_EQ(p.Call("rewind_seek", {{"snapshot", 1}}),
              json::object({{"error", "Pause the emulator before seeking the rewind buffer"}}));
    ASSERT_FALSE(p.Call("debug_pause", json::object()).is_null());

    json typed = p.Call("keyboard_type", {{"text", "dir\n"}});
    ASSERT_EQ(typed.value("success", false), true) << typed;
    const int took = p.StepUntilScreenShows("5 file(s)", 300, kStepFrames);
    ASSERT_GT(took, 0) << p.Screen();
    const int count = p.Snapshots();
    ASSERT_GT(count, took + 40) << "the buffer should reach back before DIR was typed";

    const std::string range = "Snapshot out of range (1-" + std::to_string(count) + ")";
    EXPECT_EQ(p.Call("rewind_seek", {{"snapshot", count + 1}}), json::object({{"error", range}}));
    // 0 never reaches the tool: the arguments' check refuses it.
    json zero = p.Call("rewind_seek", {{"snapshot", 0}});
    EXPECT_TRUE(zero.is_null() || zero.contains("error")) << zero;

    // Two seeks, the second further back than the first, past the command.
    json first = p.Call("rewind_seek", {{"snapshot", count - 2}});
    EXPECT_EQ(first.value("success", false), true) << first;
    EXPECT_EQ(first.value("total", 0), count) << first;
    json second = p.Call("rewind_seek", {{"snapshot", count - took - 3}});
    ASSERT_EQ(second.value("success", false), true) << second;
    EXPECT_GE(second.value("age_seconds", 0.0), first.value("age_seconds", 0.0)) << second;
    std::string before = p.Screen();
    EXPECT_EQ(before.find("file(s)"), std::string::npos) << before;
    EXPECT_NE(before.find("A:\\>"), std::string::npos) << before;

    // The machine runs on from there, and the same command typed again
    // reads the disk and finishes.
    json step = p.Call("debug_step_frame", {{"frames", 10}});
    EXPECT_EQ(step.value("frames", 0), 10) << step;
    json again = p.Call("keyboard_type", {{"text", "dir\n"}});
    ASSERT_EQ(again.value("success", false), true) << again;
    EXPECT_GT(p.StepUntilScreenShows("5 file(s)", 600, kStepFrames), 0) << p.Screen();
}

}  // namespace
