// The main road: the built program under --headless --mcp-stdio, driven on
// pipes by a small JSON-RPC client, boots FreeDOS from the shared floppy on
// every model and answers DOS commands typed through the tools. Every wait
// is counted in emulated frames, never in wall time.

#include "common/json_line_reader.h"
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
class McpProgram {
public:
    ~McpProgram() {
        if (to_ >= 0) close(to_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (from_ >= 0) close(from_);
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
        {
            std::ofstream ini(home_ + "/config.ini");
            ini << "[Machine]\nDriveTiming = 1\n";
            if (!ini) return false;
        }
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("HOME", home_.c_str(), 1);
            setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
            if (chdir(home_.c_str()) != 0) _exit(126);
            dup2(in[0], 0);
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(in[1]);
            close(out[0]);
            execl(kProgram.c_str(), kProgram.c_str(), "--headless", "--mcp-stdio", "--model", model.c_str(),
                  floppy.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (pid_ < 0) return false;
        Send(json::parse(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"mainroad","version":"1"}}})"));
        json hello = Next();
        return hello.contains("result") && hello["result"].contains("serverInfo");
    }

    // Calls a tool and returns its answer's JSON text parsed; null when the
    // program answers nothing, or something other than a tool result.
    json Call(const std::string& name, const json& arguments) {
        const int id = ++last_id_;
        Send({{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", name}, {"arguments", arguments}}}});
        json answer = Next();
        if (answer.is_null() || answer.value("id", -1) != id || !answer.contains("result")) return json();
        const json& content = answer["result"]["content"];
        if (!content.is_array() || content.empty() || !content[0].contains("text")) return json();
        return json::parse(content[0]["text"].get<std::string>(), nullptr, false);
    }

    // The text screen's rows joined with newlines.
    std::string Screen() {
        json screen = Call("get_text_screen", json::object());
        std::string text;
        if (!screen.contains("lines")) return text;
        for (const json& line : screen["lines"]) text += line.get<std::string>() + "\n";
        return text;
    }

    // Steps frames until `wanted` shows on the text screen; the frames it
    // took, or 0 when `limit` frames pass without it (or the program stops
    // answering).
    int StepUntilScreenShows(const std::string& wanted, int limit) {
        for (int frames = 0; frames < limit;) {
            json step = Call("debug_step_frame", {{"frames", kStepFrames}});
            if (step.is_null() || step.value("frames", 0) <= 0) return 0;
            frames += step["frames"].get<int>();
            if (Screen().find(wanted) != std::string::npos) return frames;
        }
        return 0;
    }

private:
    void Send(const json& message) {
        std::string line = message.dump() + "\n";
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ADD_FAILURE() << "pipe";
    }

    // The next line the program writes, parsed. The deadline only guards a
    // hung program; each request is a bounded number of frames.
    json Next(int ms = 60000) { return ReadJsonLine(from_, pending_, ms); }

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int last_id_ = 0;
    std::string home_;
    std::string pending_;
};

bool Ready() { return std::filesystem::exists(kProgram) && std::filesystem::exists(kFreeDosImage); }

// Types a command line and steps until `wanted` shows; the screen then.
std::string RunCommand(McpProgram& p, const std::string& command, const std::string& wanted) {
    json typed = p.Call("keyboard_type", {{"text", command + "\n"}});
    EXPECT_EQ(typed.value("success", false), true) << typed;
    EXPECT_EQ(typed.value("dropped", -1), 0) << typed;
    EXPECT_GT(p.StepUntilScreenShows(wanted, kCommandFrames), 0) << command << "\n" << p.Screen();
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
    if (!Ready()) GTEST_SKIP() << "the program or the FreeDOS fixture is missing";
    const auto before = std::filesystem::last_write_time(kFreeDosImage);
    {
        McpProgram p;
        ASSERT_TRUE(p.Start(GetParam().id));
        json status = p.Call("debug_get_status", json::object());
        ASSERT_EQ(status.value("powered_on", false), true) << status;
        ASSERT_GT(p.StepUntilScreenShows("A:\\>", kPromptFrames), 0) << p.Screen();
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
