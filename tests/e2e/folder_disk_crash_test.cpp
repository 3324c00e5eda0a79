// A headless run is killed (kill -9) after the guest wrote a file to a folder
// disk and flush_hard_disks made the write safe; the next launch attaching
// the same folder writes that session back first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/mcp_program.h"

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

TEST(FolderDiskCrash, TheNextLaunchWritesTheKilledSessionBackFirst) {
    char pattern[] = "/tmp/korvane_crash_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    const std::string floppy = home + "/freedos.img";
    const std::string game = home + "/game";
    std::filesystem::copy_file(kFreeDosImage, floppy);
    std::filesystem::create_directories(game);
    std::ofstream(game + "/README.TXT") << "hello\r\n";
    ASSERT_TRUE(WriteScratchSettings(home, "[Machine]\nDriveTiming = 1\n"));
    const std::vector<std::string> args = {"--model", "486dx2_66", floppy};
    {
        StdioProgram p;
        ASSERT_TRUE(p.Start(home, args));
        json attached = p.Call("attach_hard_disk", {{"id", 0}, {"file_path", game}});
        ASSERT_EQ(attached.value("success", false), true) << attached;
        // A running machine takes the disk at its next reset.
        ASSERT_FALSE(p.Call("debug_reset", json::object()).is_null());
        ASSERT_TRUE(StepUntilRow(p, "A:\\>", kPromptFrames));
        json typed = p.Call("keyboard_type", {{"text", "echo crash>c:\\crash.txt\necho fin1\n"}});
        ASSERT_EQ(typed.value("success", false), true) << typed;
        ASSERT_TRUE(StepUntilRow(p, "fin1", kCommandFrames));
        json flushed = p.Call("flush_hard_disks", json::object());
        ASSERT_EQ(flushed.value("success", false), true) << flushed;
        p.Kill();
    }
    EXPECT_FALSE(std::filesystem::exists(game + "/CRASH.TXT"));
    {
        StdioProgram p;
        ASSERT_TRUE(p.Start(home, args));
        json attached = p.Call("attach_hard_disk", {{"id", 0}, {"file_path", game}});
        ASSERT_EQ(attached.value("success", false), true) << attached;
        ASSERT_TRUE(attached.contains("last_session")) << attached;
        EXPECT_EQ(attached["last_session"].value("files_written", 0), 1) << attached;
        EXPECT_EQ(attached["last_session"].value("written_back", false), true) << attached;
        EXPECT_EQ(Get(game + "/CRASH.TXT"), "crash\r\n");
        EXPECT_EQ(Get(game + "/README.TXT"), "hello\r\n");
        p.Stop();
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

}  // namespace
