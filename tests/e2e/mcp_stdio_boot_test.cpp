// The main road: the built program under --headless --mcp-stdio, driven on
// pipes by a small JSON-RPC client, boots FreeDOS from the shared floppy on
// every model and answers DOS commands typed through the tools. Every wait
// is counted in emulated frames, never in wall time.

#include "common/mcp_program.h"
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
const std::string kProgram = std::string(KORVANE_BINARY_DIR) + "/bin/korvane";
constexpr int kStepFrames = 10;
constexpr int kPromptFrames = 900;
constexpr int kCommandFrames = 180;

// One run of the program with its standard input and output on pipes, in
// its own scratch folder (HOME and working folder), removed afterwards.
class McpProgram : public StdioProgram {
public:
    McpProgram() { timeout_ms = 60000; }
    ~McpProgram() {
        Stop();
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }

    // Copies the floppy into the scratch folder so the fixture itself can
    // never be written, and starts the program on that copy with the fast
    // drive timing setting (the models differ in processor and board, not in
    // how long the floppy takes to seek).
    bool Start(const std::string& model) {
        char pattern[] = "/tmp/korvane_mainroad_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        home_ = pattern;
        const std::string floppy = home_ + "/freedos.img";
        std::error_code ec;
        std::filesystem::copy_file(kFreeDosImage, floppy, ec);
        if (ec) return false;
        if (!WriteScratchSettings(home_, "[Machine]\nDriveTiming = 1\n")) return false;
        return StdioProgram::Start(home_, {"--model", model, floppy}) && hello["result"].contains("serverInfo");
    }

private:
    std::string home_;
};

bool Ready() { return std::filesystem::exists(kProgram) && std::filesystem::exists(kFreeDosImage); }

// Types a command line and steps until `wanted` shows; the screen then.
std::string RunCommand(McpProgram& p, const std::string& command, const std::string& wanted) {
    json typed = p.Call("keyboard_type", {{"text", command + "\n"}});
    EXPECT_EQ(typed.value("success", false), true) << typed;
    EXPECT_EQ(typed.value("dropped", -1), 0) << typed;
    EXPECT_GT(p.StepUntilScreenShows(wanted, kCommandFrames, kStepFrames), 0) << command << "\n" << p.Screen();
    return p.Screen();
}

struct ModelCase {
    const char* id;
    bool commands;  // also type DIR and VER at the prompt
};

// DIR lists the floppy's five files; VER /R names the kernel (plain VER in
// this FreeCOM prints only the shell's own line). Both are keys typed
// through the keyboard tool into the running guest.
void CheckDirAndVer(McpProgram& p) {
    std::string dir = RunCommand(p, "dir", "5 file(s)");
    for (const char* name : {"AUTOEXEC BAT", "KERNEL   SYS", "COMMAND  COM", "CONFIG   SYS", "README   TXT"}) {
        EXPECT_NE(dir.find(name), std::string::npos) << name << "\n" << dir;
    }
    std::string ver = RunCommand(p, "ver /r", "FreeDOS kernel");
    EXPECT_NE(ver.find("A:\\>ver /r"), std::string::npos) << ver;
}

class MainRoad : public ::testing::TestWithParam<ModelCase> {};

TEST_P(MainRoad, FreeDosFloppyBootsToThePrompt) {
    ASSERT_TRUE(Ready()) << "the program or the FreeDOS fixture is missing";
    const auto before = std::filesystem::last_write_time(kFreeDosImage);
    {
        McpProgram p;
        ASSERT_TRUE(p.Start(GetParam().id));
        json status = p.Call("debug_get_status", json::object());
        ASSERT_EQ(status.value("powered_on", false), true) << status;
        ASSERT_GT(p.StepUntilScreenShows("A:\\>", kPromptFrames, kStepFrames), 0) << p.Screen();
        if (GetParam().commands) CheckDirAndVer(p);
    }
    EXPECT_EQ(std::filesystem::last_write_time(kFreeDosImage), before);
}

// One boot per model; the commands run on a 486 and on a Pentium, where the
// boot has already paid for the prompt.
INSTANTIATE_TEST_SUITE_P(EveryModel, MainRoad,
                         ::testing::Values(ModelCase{"386sx_20", false}, ModelCase{"386dx_33", false},
                                           ModelCase{"486sx_33", false}, ModelCase{"486dx2_66", true},
                                           ModelCase{"486dx4_100", false}, ModelCase{"pentium_75", true},
                                           ModelCase{"pentium_90", false}, ModelCase{"pentium_133", false},
                                           ModelCase{"pentium_166", false}, ModelCase{"pentium_200", false}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.id); });

}  // namespace
