#include <sys/stat.h>

#include "common/free_port.h"
#include "app/application.h"
#include "front_fixture.h"

#include <nlohmann/json.hpp>

namespace {

// A GDB port of the run's own: another program may hold the default one.
std::string AnyPort() { return std::to_string(FreePort()); }

class HeadlessTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
    }
};

// A development option keeps the loop running until a signal; the frame in
// progress finishes and the program ends normally.
TEST_F(HeadlessTest, SignalsEndTheLoopWithExitCodeZero) {
    for (int sig : {SIGINT, SIGTERM}) {
        std::string home = dir_ + "/sig" + std::to_string(sig);
        std::filesystem::create_directories(home);
        // The signal goes out once the loop has said it runs, which is after
        // the handlers are installed.
        ProgramResult r = ProgramRun::Run(home, {"--headless", "--gdb", "--gdb-port", AnyPort()},
                                          "Running headless main loop...", sig);
        EXPECT_EQ(r.exit_code, 0) << "signal " << sig << "\n" << r.err;
        EXPECT_NE(r.err.find("Running headless main loop..."), std::string::npos) << r.err;
        // Development runs leave the settings file alone.
        EXPECT_FALSE(std::filesystem::exists(home + "/data/Velmarch/Korvane/config.ini"));
        // The per-process temporary folder is gone.
        std::vector<std::string> left;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(home + "/data/Velmarch/Korvane/tmp", ec))
            left.push_back(e.path().string());
        EXPECT_TRUE(left.empty());
    }
}

// An empty XDG_DATA_HOME counts as unset: the settings folder goes below
// HOME, never to the root of the file system. A first start without a
// settings file says so plainly instead of reporting a failed load.
TEST_F(HeadlessTest, EmptyDataHomeMeansTheHomeFolderAndAFirstStartIsNoFailure) {
    ProgramResult r =
        ProgramRun::Run(dir_, {"--headless", "--gdb", "--gdb-port", AnyPort()}, "Running headless main loop...", SIGINT,
                        60000, "/dev/null", {{"XDG_DATA_HOME", ""}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string all = r.out + r.err;
    EXPECT_NE(all.find("First start: no settings file at " + dir_ + "/.local/share/Velmarch/Korvane/config.ini"),
              std::string::npos)
        << all;
    EXPECT_EQ(all.find("Unable to load settings"), std::string::npos) << all;
    EXPECT_FALSE(std::filesystem::exists("/Velmarch"));
}

// The default hard disk is made the first time a machine starts without
// one: the log names what it is and where it went.
TEST_F(HeadlessTest, TheBuiltInDefaultDiskIsNamedWhenItIsMade) {
    WriteWhole(Path("blank.img"), std::string(1474560, '\0'));
    ProgramResult r = ProgramRun::Run(dir_, {"--headless", "--gdb", "--gdb-port", AnyPort(), Path("blank.img")},
                                      "Running headless main loop...");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string all = r.out + r.err;
    EXPECT_NE(all.find("Made the built-in FreeDOS disk ("), std::string::npos) << all;
    EXPECT_NE(all.find(" MB) at " + dir_ + "/data/Velmarch/Korvane/"), std::string::npos) << all;
}

// Without a display the window cannot open: the run ends with 1 and tells
// the user how to run without one.
TEST_F(HeadlessTest, WithoutADisplayTheWindowRunPointsAtHeadless) {
    ProgramResult r =
        ProgramRun::Run(dir_, {}, "", SIGINT, 60000, "/dev/null", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("run with --headless to use the program without a window"), std::string::npos) << r.err;
}

// A run that outlives its time-out ends with 124 and says why on standard
// error; without the option the same run goes on until stopped.
TEST_F(HeadlessTest, TimeOutEndsTheRunWith124) {
    ProgramResult r = ProgramRun::Run(dir_, {"--headless", "--gdb", "--gdb-port", AnyPort(), "--timeout", "1"});
    EXPECT_EQ(r.exit_code, 124) << r.err;
    EXPECT_NE(r.err.find("korvane: the program did not finish in 1 seconds\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

// A server that may not listen is the run's whole job failing: the refusal
// is said and the exit code is 1, whatever keeps the loop alive otherwise.
TEST_F(HeadlessTest, McpServerThatCannotListenEndsWithExitCodeOne) {
    unsetenv("KORVANE_MCP_HTTP_TOKEN");
    for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"--gdb", "--gdb-port", AnyPort()}}) {
        std::vector<std::string> args = {"--headless", "--mcp-http", "--mcp-http-address", "0.0.0.0"};
        args.insert(args.end(), extra.begin(), extra.end());
        ProgramResult r = ProgramRun::Run(dir_, args, "", SIGINT, 60000);
        EXPECT_EQ(r.exit_code, 1) << r.err << r.out;
        EXPECT_NE((r.out + r.err).find("is required for non-loopback bind address 0.0.0.0"), std::string::npos)
            << r.out << r.err;
    }
}

// A state named on the command line is loaded once the machine runs; one
// that cannot be loaded is named on standard error (also when standard
// output carries the protocol and the log is silent) and ends the run with 1.
TEST_F(HeadlessTest, LoadStateArgumentThatFailsEndsTheRun) {
    WriteWhole(Path("bad.state"), "not a state");
    // A named pipe would block the start-up read until a writer comes.
    ASSERT_EQ(mkfifo(Path("pipe.state").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("pipe.sym").c_str(), 0600), 0);
    WriteWhole(Path("blank.img"), std::string(1474560, '\0'));
    struct Case {
        std::vector<std::string> args;
        std::string notice;
    } cases[] = {
        {{"--gdb", "--load-state", Path("bad.state")}, "save state named on the command line: " + Path("bad.state")},
        {{"--mcp-stdio", "--load-state", Path("bad.state")},
         "save state named on the command line: " + Path("bad.state")},
        {{"--mcp-stdio", "--load-state", Path("missing.state")},
         "save state named on the command line: " + Path("missing.state")},
        {{"--gdb", "--load-state", Path("pipe.state")}, "save state named on the command line: " + Path("pipe.state")},
        {{"--gdb", "--load-state", "3"}, "save state slot named on the command line: 3"},
        {{"--gdb", Path("blank.img"), Path("pipe.sym")}, "symbol file named on the command line: " + Path("pipe.sym")},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--headless"};
        // A port of its own, so a server already on the default port does not fail the run first.
        if (c.args[0] == "--gdb") args.insert(args.end(), {"--gdb-port", std::to_string(FreePort())});
        args.insert(args.end(), c.args.begin(), c.args.end());
        ProgramResult r = ProgramRun::Run(dir_, args);
        EXPECT_EQ(r.exit_code, 1) << c.args[0] << " " << c.args[2] << "\n" << r.err;
        EXPECT_NE(r.err.find("korvane: unable to open the " + c.notice + "\n"), std::string::npos) << r.err;
    }
}

// Over standard input and output only protocol messages reach standard
// output, and the end of the input ends the run.
TEST_F(HeadlessTest, McpStdioCarriesOnlyProtocolMessages) {
    WriteWhole(Path("in.jsonl"),
               "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
               "\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"t\",\"version\":\"1\"}}}\n"
               "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
    ProgramResult r = ProgramRun::Run(dir_, {"--headless", "--mcp-stdio", "--model", "pentium_90"}, "", SIGINT, 60000,
                                      Path("in.jsonl"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_FALSE(r.out.empty());
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        EXPECT_EQ(line.front(), '{') << line;
        EXPECT_NE(line.find("\"jsonrpc\""), std::string::npos) << line;
    }
    std::string config = ReadWhole(dir_ + "/data/Velmarch/Korvane/config.ini");
    EXPECT_NE(config.find("\r\nDebug = true\r\n"), std::string::npos);
    EXPECT_NE(config.find("Model = 486dx2_66"), std::string::npos);
}

// The program runs for any user: the shared libraries it takes from the
// builder's dependency cache lie beside it in lib, found through a run
// path relative to the program, and nothing resolves into the cache.
TEST_F(HeadlessTest, SharedLibrariesComeFromBesideTheProgram) {
    FILE* pipe = popen(("env -i ldd " + ProgramPath() + " 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) listing += buffer;
    ASSERT_EQ(pclose(pipe), 0) << listing;
    EXPECT_EQ(listing.find("not found"), std::string::npos) << listing;
    const std::string beside = std::string(KORVANE_BINARY_DIR) + "/bin/../lib/";
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        size_t arrow = line.find("=> /");
        if (arrow == std::string::npos) continue;
        std::string found = line.substr(arrow + 3);
        bool system = found.rfind("/lib/", 0) == 0 || found.rfind("/lib64/", 0) == 0 || found.rfind("/usr/", 0) == 0;
        EXPECT_TRUE(system || found.rfind(beside, 0) == 0) << line;
    }
}

// The README's example piped from a file: every request read before the end
// of the input is answered, the frame-driven step included, then the run ends.
TEST_F(HeadlessTest, PipedRequestsAreAllAnsweredBeforeTheRunEnds) {
    WriteWhole(Path("in.jsonl"),
               "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
               "\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"me\",\"version\":\"1\"}}}\n"
               "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"debug_step_frame\","
               "\"arguments\":{\"frames\":120}}}\n"
               "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"tools/call\",\"params\":{\"name\":\"get_text_screen\","
               "\"arguments\":{}}}\n");
    ProgramResult r = ProgramRun::Run(dir_, {"--headless", "--mcp-stdio"}, "", SIGINT, 60000, Path("in.jsonl"));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    std::vector<int> ids;
    while (std::getline(lines, line)) {
        nlohmann::json answer = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << line;
        ASSERT_TRUE(answer.contains("result")) << line;
        ids.push_back(answer["id"].get<int>());
        if (ids.back() == 2) {
            nlohmann::json step = nlohmann::json::parse(answer["result"]["content"][0]["text"].get<std::string>());
            EXPECT_EQ(step["frames"], 120) << step;
        }
    }
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3})) << r.out;
}

// The limit on a line stays; the session it ends says why and fails.
TEST_F(HeadlessTest, OverLongStdioLineEndsTheRunWithAReason) {
    std::string ping = "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\",\"params\":{\"pad\":\"" +
                       std::string(5u << 20, 'x') + "\"}}\n";
    WriteWhole(Path("in.jsonl"),
               "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":"
               "\"2025-11-25\",\"capabilities\":{},\"clientInfo\":{\"name\":\"me\",\"version\":\"1\"}}}\n" +
                   ping);
    ProgramResult r = ProgramRun::Run(dir_, {"--headless", "--mcp-stdio"}, "", SIGINT, 60000, Path("in.jsonl"));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("longer than 4 MiB"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("\"id\":1"), std::string::npos) << r.out;  // what came before is answered
}

// Headless runs are muted: nothing reaches for the host's sound servers,
// whose libraries complain on standard error.
TEST_F(HeadlessTest, StartWritesNothingAboutAudio) {
    ProgramResult r = ProgramRun::Run(dir_, {"--headless", "--mcp-stdio"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* word : {"audio", "Audio", "pw.", "PipeWire", "pipewire", "pulse", "ALSA", "alsa", "client.conf"})
        EXPECT_EQ(r.err.find(word), std::string::npos) << word << "\n" << r.err;
}

}  // namespace

namespace {

// The settings go beside the program when portable.ini is there or
// --portable is given, else into the user's preference folder.
TEST_F(HeadlessTest, SettingsFolderChoice) {
    std::string bin = dir_ + "/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(ProgramPath(), bin + "/korvane");
    // The program finds its shared libraries in ../lib beside it.
    std::error_code no_lib;
    std::filesystem::create_directory_symlink(std::string(KORVANE_BINARY_DIR) + "/lib", dir_ + "/lib", no_lib);
    std::string program = bin + "/korvane";
    auto run = [&](const std::vector<std::string>& args) {
        pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", dir_.c_str(), 1);
            setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
            FILE* o = freopen("/dev/null", "w", stdout);
            FILE* i = freopen("/dev/null", "r", stdin);
            (void)o;
            (void)i;
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(99);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? (int8_t)WEXITSTATUS(status) : -1000;
    };
    std::string pref = dir_ + "/data/Velmarch/Korvane/config.ini";
    EXPECT_EQ(run({"--headless"}), 1);
    EXPECT_TRUE(std::filesystem::exists(pref));
    EXPECT_FALSE(std::filesystem::exists(bin + "/config.ini"));
    std::filesystem::remove(pref);

    EXPECT_EQ(run({"--headless", "--portable"}), 1);
    EXPECT_TRUE(std::filesystem::exists(bin + "/config.ini"));
    EXPECT_FALSE(std::filesystem::exists(pref));
    std::filesystem::remove(bin + "/config.ini");

    WriteWhole(bin + "/portable.ini", "");
    EXPECT_EQ(run({"--headless"}), 1);
    EXPECT_TRUE(std::filesystem::exists(bin + "/config.ini"));
    EXPECT_FALSE(std::filesystem::exists(pref));
}

}  // namespace
