// A game opened with its debug target over MCP: FreeDOS boots from the game's
// folder, the debug tool starts the game's program, the symbol file beside
// the program comes with it, and the stop-at-entry switch (from the command
// line or run_program) halts the machine on the program's first instruction,
// before it has printed anything.
#include <cstdio>
#include <string>
#include <vector>

#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "front/front_fixture.h"

namespace {

const char kDescriptor[] =
    "[korvane]\nversion = 1\n[game]\nname = Debug Test\nfolder = C:\\DBGTEST\n"
    "[run]\nexe = GAME.COM\nargs = 5\n";

// Two program symbols: the entry (segment-relative, from the load segment)
// and one line the reader skips.
const char kMap[] = "; symbols of GAME.COM\n0000:0100 GameStart\nnot a symbol line at all\n0000:0103 AfterPrint\n";

class ProgramDebugTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
        const EmbeddedFile* f = FindEmbeddedFile("GAMERUN.COM");
        ASSERT_NE(f, nullptr) << "GAMERUN.COM is not built into the program";
        game_ = dir_ + "/dbg";
        std::filesystem::create_directories(game_);
        WriteWhole(game_ + "/GAME.COM", std::string(reinterpret_cast<const char*>(f->data), f->size));
        WriteWhole(game_ + "/GAME.KRVX", kDescriptor);
        // The symbol file's name differs in letter case from the program's.
        WriteWhole(game_ + "/game.Map", kMap);
    }

    // Polls get_program_status until the program has been loaded `runs`
    // times and is in `state`.
    static nlohmann::json WaitForProgram(StdioProgram& p, unsigned runs, const std::string& state) {
        nlohmann::json status;
        for (int i = 0; i < 40000; ++i) {
            status = p.Call("get_program_status", nlohmann::json::object());
            if (status.is_null()) break;
            if (status.value("runs", 0u) >= runs && status.value("state", "") == state) break;
        }
        return status;
    }

    // Polls debug_get_status until the machine stands at a stop, or gives
    // up after a generous number of answers.
    static nlohmann::json WaitForStop(StdioProgram& p) {
        nlohmann::json status;
        for (int i = 0; i < 40000; ++i) {
            status = p.Call("debug_get_status", nlohmann::json::object());
            if (status.is_null() || status.contains("breakpoint")) break;
        }
        return status;
    }

    // The linear address of PSP:0100, where a .COM program starts.
    static std::string EntryLinear(const nlohmann::json& status) {
        const unsigned psp = std::stoul(status.value("psp", "0"), nullptr, 16);
        char text[16];
        std::snprintf(text, sizeof text, "%08X", psp * 16 + 0x100);
        return text;
    }

    std::string game_;
};

TEST_F(ProgramDebugTest, DebugTargetRunsTheProgramWithItsSymbolsAndStopsAtEntryOnlyWhenAsked) {
    const struct {
        const char* label;
        bool stop_at_entry;
    } cases[] = {{"free run", false}, {"stop at entry", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {game_, "--target", "debug"};
        if (c.stop_at_entry) args.push_back("--stop-at-entry");
        StdioProgram p;
        ASSERT_TRUE(p.Start(dir_, args));

        nlohmann::json status = WaitForProgram(p, 1, c.stop_at_entry ? "running" : "exited");
        ASSERT_EQ(status.value("runs", 0u), 1u) << status.dump();
        EXPECT_EQ(status["path"], "C:\\DBGTEST\\GAME.COM");
        EXPECT_EQ(status["host_path"], game_ + "/GAME.COM");
        EXPECT_EQ(status["symbol_file"], game_ + "/game.Map") << status.dump();
        EXPECT_EQ(status["symbols"], 2) << status.dump();

        if (c.stop_at_entry) {
            const nlohmann::json stop = WaitForStop(p);
            ASSERT_TRUE(stop.contains("breakpoint")) << stop.dump();
            EXPECT_EQ(stop["breakpoint"]["kind"], "run_to");
            EXPECT_EQ(stop["pc"], EntryLinear(status)) << status.dump();
            EXPECT_EQ(stop["logical_pc"], status["entry"]) << stop.dump();
            // Stopped before its first instruction: nothing printed yet,
            // and it stays there until told to go on.
            EXPECT_EQ(p.Call("get_program_output", nlohmann::json::object()).value("text", "?"), "");
            EXPECT_EQ(p.Call("get_program_status", nlohmann::json::object())["state"], "running");
            p.Call("debug_continue", nlohmann::json::object());
            status = WaitForProgram(p, 1, "exited");
        }
        ASSERT_EQ(status.value("state", ""), "exited") << status.dump();
        EXPECT_EQ(status["exit_code"], 5);
        EXPECT_EQ(p.Call("get_program_output", nlohmann::json::object()).value("text", ""),
                  "GAME RUNNING DOS 7.10\r\n");
    }
}

// run_program's stop_at_entry holds the relaunched program at its entry;
// the next run without it goes straight through.
TEST_F(ProgramDebugTest, RunProgramStopsAtEntryWhenAsked) {
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {game_, "--target", "debug"}));
    ASSERT_EQ(WaitForProgram(p, 1, "exited").value("exit_code", -1), 5);

    nlohmann::json started = p.Call("run_program", {{"command", "GAME.COM 9"}, {"stop_at_entry", true}});
    ASSERT_EQ(started.value("success", false), true) << started.dump();
    nlohmann::json status = WaitForProgram(p, 2, "running");
    ASSERT_EQ(status.value("runs", 0u), 2u) << status.dump();
    const nlohmann::json stop = WaitForStop(p);
    ASSERT_TRUE(stop.contains("breakpoint")) << stop.dump();
    EXPECT_EQ(stop["pc"], EntryLinear(status));
    p.Call("debug_continue", nlohmann::json::object());
    EXPECT_EQ(WaitForProgram(p, 2, "exited").value("exit_code", -1), 9);

    started = p.Call("run_program", {{"command", "GAME.COM 4"}});
    ASSERT_EQ(started.value("success", false), true) << started.dump();
    status = WaitForProgram(p, 3, "exited");
    EXPECT_EQ(status.value("runs", 0u), 3u) << status.dump();
    EXPECT_EQ(status.value("exit_code", -1), 4) << status.dump();
}

// A program's own break request (the guest tool's break command) stops the
// machine on the instruction after it, before the program prints on.
TEST_F(ProgramDebugTest, BreakRequestStopsRightAfterIt) {
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--run", "GAME.COM BREAK", game_}));
    const nlohmann::json stop = WaitForStop(p);
    ASSERT_TRUE(stop.contains("breakpoint")) << stop.dump();
    EXPECT_EQ(p.Call("get_program_output", nlohmann::json::object()).value("text", "?"), "GAME RUNNING DOS 7.10\r\n");
    // The program's events reach its status at the next frame's update.
    EXPECT_EQ(WaitForProgram(p, 1, "running")["state"], "running");
    p.Call("debug_continue", nlohmann::json::object());
    const nlohmann::json status = WaitForProgram(p, 1, "exited");
    EXPECT_EQ(status.value("exit_code", -1), 0) << status.dump();
    EXPECT_EQ(p.Call("get_program_output", nlohmann::json::object()).value("text", ""),
              "GAME RUNNING DOS 7.10\r\nWENT ON\r\n");
}

}  // namespace
