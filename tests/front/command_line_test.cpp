#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/application.h"
#include "common/free_port.h"
#include "front/config.h"
#include "common/mcp_program.h"
#include "front_fixture.h"
#include "korvane_version.h"
#include "base/log.h"

namespace {

// A GDB port of the run's own: another program may hold the default one.
std::string AnyPort() { return std::to_string(FreePort()); }

class ProgramTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
    }
    std::string ConfigPath() const { return dir_ + "/data/Velmarch/Korvane/config.ini"; }
};

struct ExitCase {
    std::vector<std::string> args;
    int code;
    const char* out;  // text expected on standard output (may be empty)
    const char* err;  // text expected on standard error (may be empty)
    bool usage;       // the usage text is printed
};

TEST_F(ProgramTest, OptionsErrorsAndExitCodes) {
    const ExitCase cases[] = {
        {{"--version"}, 0, "Korvane " KORVANE_VERSION_TEXT "\nBuild: " KORVANE_VERSION_TEXT "\n", "", false},
        {{"-v"}, 0, "Korvane " KORVANE_VERSION_TEXT "\n", "", false},
        {{"--help"}, 0, "", "", true},
        {{"/?"}, 0, "", "", true},
        {{"--bogus"}, -1, "Unknown option: --bogus\n", "", true},
        {{"--bogus", "--help"}, 0, "Unknown option: --bogus\n", "", true},
        {{"--help", "--bogus"}, -1, "Unknown option: --bogus\n", "", true},
        {{"--help", "--cd"}, -1, "", "Missing value for --cd\n", false},
        {{"--cd", "x.iso", "--help"}, 0, "", "", true},
        {{"a", "b", "c"}, -1, "", "", true},
        {{"--headless"}, 1, "Headless mode requires MCP, --run, --target debug or --gdb", "", false},
        {{"--mcp-stdio", "--mcp-http"},
         -1,
         "",
         "Error: Cannot use both --mcp-stdio and --mcp-http at the same time\n",
         false},
        {{"--timeout"}, -1, "", "Missing value for --timeout\nInvalid value for --timeout\n", false},
        {{"--timeout", "10s"}, -1, "", "Invalid value for --timeout\n", false},
        {{"--gdb-port", "65536"}, -1, "", "Invalid value for --gdb-port\n", false},
        {{"--speed", "fast"}, -1, "", "Invalid value for --speed: max or normal\n", false},
        {{"--boot-speed"},
         -1,
         "",
         "Missing value for --boot-speed\nInvalid value for --boot-speed: max or normal\n",
         false},
        {{"--target", "demo"}, -1, "", "Invalid value for --target: demo\n", false},
        {{"--cpu-mhz", "0x21"}, -1, "", "Invalid value for --cpu-mhz: 0x21\n", false},
        {{"--model", "Pentium_90"}, -1, "", "Invalid value for --model: Pentium_90\n", false},
        {{"--ram", "3"}, -1, "", "Invalid value for --ram: 3\n", false},
        {{"--mcp-http-port", "0"}, -1, "", "Invalid port number: 0\n", false},
        {{"--mcp-http-address"}, -1, "", "Missing value for --mcp-http-address\n", false},
        {{"--fd1", "--fd2"}, -1, "", "Missing value for --fd1\n", false},
    };
    int n = 0;
    for (const ExitCase& c : cases) {
        std::string all;
        for (const std::string& a : c.args) all += a + " ";
        std::string home = dir_ + "/case" + std::to_string(n++);
        std::filesystem::create_directories(home);
        std::string config = home + "/data/Velmarch/Korvane/config.ini";
        ProgramResult r = ProgramRun::Run(home, c.args);
        EXPECT_EQ(r.exit_code, c.code) << all;
        if (c.out[0]) {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << all << "\nstdout: " << r.out;
        }
        if (c.err[0]) {
            EXPECT_EQ(r.err, c.err) << all;
        }
        EXPECT_EQ(r.out.find("Usage: korvane [options] [media_file] [symbol_file]\n") != std::string::npos, c.usage)
            << all;
        // Errors of the command line end the run before the settings exist.
        if (c.code == -1 || c.args[0][1] == 'v') {
            EXPECT_FALSE(std::filesystem::exists(config)) << all;
        }
    }
}

// With --mcp-stdio anywhere on the command line standard output belongs to
// the protocol: what the command line has to say, errors, usage and version
// alike, goes to standard error (ProgramRun checks that standard output holds
// nothing but protocol lines).
TEST_F(ProgramTest, WithTheStdioTransportTheCommandLineSpeaksOnStandardError) {
    const struct {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> err;
    } cases[] = {
        {{"--mcp-stdio", "--mcp-http"}, -1, {"Error: Cannot use both --mcp-stdio and --mcp-http at the same time\n"}},
        {{"--bogus", "--mcp-stdio"}, -1, {"Unknown option: --bogus\n", "Usage: korvane [options]"}},
        {{"--mcp-stdio", "--help"}, 0, {"Usage: korvane [options]", "      --mcp-stdio "}},
        {{"--mcp-stdio", "--version"}, 0, {"Korvane " KORVANE_VERSION_TEXT "\n"}},
        {{"--mcp-stdio", "a", "b", "c"}, -1, {"Usage: korvane [options]"}},
        {{"--mcp-stdio", "--timeout"}, -1, {"Missing value for --timeout\n"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string all;
        for (const std::string& a : c.args) all += a + " ";
        const std::string home = dir_ + "/stdio" + std::to_string(n++);
        std::filesystem::create_directories(home);
        ProgramResult r = ProgramRun::Run(home, c.args);
        EXPECT_EQ(r.exit_code, c.code) << all;
        EXPECT_EQ(r.out, "") << all;
        for (const std::string& e : c.err) EXPECT_NE(r.err.find(e), std::string::npos) << all << "\n" << r.err;
    }
}

// Options that are accepted but cannot act in this build say so on standard
// error, and the run's exit code says whether it could do its job: files it
// was told to open and cannot, a program it cannot run and an MCP server that
// cannot start end it with 1. Standard input is empty, so each MCP run over
// standard input ends at once, development options or not.
TEST_F(ProgramTest, InertOptionsAndJobsThatCannotBeDone) {
    const std::string floppy = Path("blank.img");
    WriteWhole(floppy, std::string(1474560, '\0'));
    const std::string missing = Path("missing.img");
    const std::string symbols = Path("game.sym");
    WriteWhole(symbols, "00001234 Here\n");
    const std::string inert = " has no effect in this build: ";
    // A descriptor that reaches outside its folder opens only with the option.
    std::filesystem::create_directories(Path("far/game"));
    const std::string far = Path("far/game/far.krvx");
    WriteWhole(far, "[korvane]\nversion = 1\n[game]\nname = Far\nfolder = C:\\FAR\nsource = " + dir_ + "\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::vector<std::string> err;     // each must be on standard error
        std::vector<std::string> absent;  // none may be
    } cases[] = {
        {{"--allow-outside-paths"}, 0, {"korvane: --allow-outside-paths" + inert}, {}},
        {{floppy, "--allow-outside-writes"}, 0, {"korvane: --allow-outside-writes" + inert}, {}},
        {{far},
         1,
         {"korvane: unable to open the game named on the command line: " + far +
              ": [game] source names a path outside the descriptor's folder: " + dir_,
          "--allow-outside-paths"},
         {}},
        // The devices are there: these options act and say nothing.
        {{"--sound", "sb16"}, 0, {}, {"korvane: --sound"}},
        {{"--gus", "on"}, 0, {}, {"korvane: --gus"}},
        {{"--cdrom", "pm"}, 0, {}, {"korvane: --cdrom"}},
        {{"--mouse", "serial"}, 0, {}, {"korvane: --mouse"}},
        {{"--joystick", "gamepad"}, 0, {}, {"korvane: --joystick"}},
        {{"--fullscreen"}, 0, {"korvane: --fullscreen" + inert}, {}},
        {{"-w"}, 0, {"korvane: --windowed" + inert}, {}},
        {{"--target", "setup"}, 0, {"korvane: --target" + inert}, {}},
        {{"--no-write-back"}, 0, {"korvane: --no-write-back" + inert}, {}},
        // Sessions are hosted and joined.
        {{"--host", "2000"}, 0, {}, {"korvane: --host"}},
        {{"--join", "10.0.0.1:2000"}, 0, {}, {"korvane: --join"}},
        // The GDB server acts; its port alone does not.
        {{"--gdb"}, 0, {}, {"korvane: --gdb"}},
        {{"--gdb-port", "2000"}, 0, {"korvane: --gdb-port" + inert}, {}},
        // The symbol file argument fills the debugger's symbols; one that
        // cannot be read is refused like a missing image.
        {{floppy, symbols}, 0, {}, {"symbol file"}},
        {{floppy, Path("missing.sym")},
         1,
         {"korvane: unable to open the symbol file named on the command line: " + Path("missing.sym")},
         {}},
        // The recompiler acts in every machine model's run loop.
        {{}, 0, {}, {"the Dynarec setting"}},
        // These act with the MCP server's debugger on; the development
        // options no longer keep a run alive after its client left.
        {{"--e9"}, 0, {}, {"--e9" + inert}},
        {{"--magic-break"}, 0, {}, {"--magic-break" + inert}},
        {{"--stop-at-entry"}, 0, {}, {"--stop-at-entry" + inert}},
        {{"--speed", "max"}, 0, {}, {}},
        {{"--speed", "normal"}, 0, {}, {}},
        {{"--boot-speed", "max"}, 0, {}, {}},
        // A machine that cannot have what it was given says so where a
        // headless run is read; one that fits says nothing.
        {{"--model", "486dx2_66", "--video", "gd5446"}, 0, {"korvane: warning: This machine has no PCI slot\n"}, {}},
        {{"--model", "386dx_33", "--video", "cga"}, 0, {}, {"warning"}},
        {{"--model", "486dx2_66", "--video", "vga"}, 0, {}, {"warning"}},
        // Nothing to do the job with.
        {{"--fd1", missing}, 1, {"korvane: unable to open the floppy image named on the command line: " + missing}, {}},
        {{"--speed", "max", "--fd1", missing}, 1, {"unable to open the floppy image"}, {}},
        {{missing}, 1, {"unable to open the floppy image named on the command line: " + missing}, {}},
        {{"--cd", Path("game.iso")}, 1, {"unable to open the CD-ROM image"}, {}},
    };
    int n = 0;
    auto check = [&](const std::vector<std::string>& args, int code, const std::vector<std::string>& err,
                     const std::vector<std::string>& absent) {
        std::string all;
        for (const std::string& a : args) all += a + " ";
        std::string home = dir_ + "/case" + std::to_string(n++);
        std::filesystem::create_directories(home);
        ProgramResult r = ProgramRun::Run(home, args);
        EXPECT_EQ(r.exit_code, code) << all << "\n" << r.err;
        for (const std::string& e : err) EXPECT_NE(r.err.find(e), std::string::npos) << all << "\n" << r.err;
        for (const std::string& e : absent) EXPECT_EQ(r.err.find(e), std::string::npos) << all << "\n" << r.err;
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--headless", "--mcp-stdio"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        check(args, c.code, c.err, c.absent);
    }

    // Without the MCP server.
    check({"--headless", "--run", "GAME.EXE"}, 1, {"korvane: --run needs a game: name its folder"}, {});
    check({"--headless", "--target", "debug"}, 1, {"korvane: --target debug needs a game: name its folder"}, {});
    check({"--headless", "--run", "GAME.EXE", floppy}, 1,
          {"korvane: --run needs a game: a folder, ZIP file or game descriptor; " + floppy + " is none of them"}, {});
    check({"--headless", "--gdb", "--gdb-port", AnyPort(), "--timeout", "30", "--fd1", missing}, 1,
          {"unable to open the floppy image"}, {});
    check({"--headless", "--gdb", "--gdb-port", AnyPort(), "--timeout", "1", "--e9"}, 124, {"korvane: --e9" + inert},
          {});
    check({"--headless", "--gdb", "--gdb-port", AnyPort(), "--timeout", "1", "--magic-break"}, 124,
          {"korvane: --magic-break" + inert}, {});

    // An HTTP server that must not listen beyond the loopback network without
    // a token refuses to start, and the run fails with it.
    unsetenv("KORVANE_MCP_HTTP_TOKEN");
    check({"--headless", "--mcp-http", "--mcp-http-address", "10.1.2.3"}, 1, {}, {});
    check({"--headless", "--mcp-http", "--mcp-http-address", "10.1.2.3", "--speed", "max"}, 1, {}, {});
}

// A floppy whose changes another running copy keeps is refused with that
// copy's process and lock named, on the command line as in the media tools;
// here the test itself holds the image's lock.
TEST_F(ProgramTest, AFloppyInUseByAnotherCopyNamesItsOwner) {
    const std::string floppy = Path("shared.img");
    WriteWhole(floppy, std::string(1474560, '\0'));
    const std::string lock = floppy + ".lock";
    WriteWhole(lock, std::to_string(getpid()) + "\n");
    // The image itself takes the changes, so its own lock guards it.
    ASSERT_TRUE(WriteScratchSettings(dir_, "[Floppy]\nRememberChanges = 1\n"));
    const std::string expected = "korvane: unable to open the floppy image named on the command line: " + floppy +
                                 ": in use by another Korvane, process " + std::to_string(getpid()) + " (lock " + lock +
                                 ")";
    for (const char* option : {"--fd1", "--fd2"}) {
        ProgramResult r = ProgramRun::Run(dir_, {"--headless", "--mcp-stdio", option, floppy});
        EXPECT_EQ(r.exit_code, 1) << option << "\n" << r.err;
        EXPECT_NE(r.err.find(expected), std::string::npos) << option << "\n" << r.err;
        // The lock stays the other copy's.
        EXPECT_EQ(ReadWhole(lock), std::to_string(getpid()) + "\n");
    }
}

TEST_F(ProgramTest, UsageLinesWrapAt79Columns) {
    ProgramResult r = ProgramRun::Run(dir_, {"--help"});
    ASSERT_EQ(r.exit_code, 0);
    std::istringstream lines(r.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        EXPECT_LE(line.size(), 79u) << line;
        ++count;
    }
    EXPECT_GT(count, 40);
    EXPECT_NE(r.out.find("      --model MODEL         386sx_20, 386dx_33, 486sx_33, 486dx2_66,\n"
                         "                            486dx4_100, pentium_75, pentium_90, pentium_133,\n"),
              std::string::npos)
        << r.out;
}

// In-process parsing of options that do not touch the standard streams.
class CommandLineTest : public SettingsTest {
protected:
    int Parse(std::vector<std::string> args) {
        args_ = args;
        args_.insert(args_.begin(), "korvane");
        argv_.clear();
        for (std::string& a : args_) argv_.push_back(a.data());
        command_line_options_init(options_);
        return command_line_parse((int)argv_.size(), argv_.data(), options_);
    }
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    CommandLineOptions options_;
};

TEST_F(CommandLineTest, PositionalsHostPortAndState) {
    ASSERT_EQ(Parse({"--host", "28183", "game.krvx"}), kCommandLineContinue);
    EXPECT_EQ(command_line_module().state.host_port, 28183);
    EXPECT_STREQ(options_.media_path, "game.krvx");

    ASSERT_EQ(Parse({"--host", "game.krvx"}), kCommandLineContinue);
    EXPECT_EQ(command_line_module().state.host_port, 0);
    EXPECT_EQ(command_line_module().state.net_mode, 1);
    EXPECT_STREQ(options_.media_path, "game.krvx");

    ASSERT_EQ(Parse({"--host", "70000"}), kCommandLineContinue);
    EXPECT_STREQ(options_.media_path, "70000");

    ASSERT_EQ(Parse({"--load-state", "3", "m.img", "s.sym"}), kCommandLineContinue);
    EXPECT_EQ(options_.state_slot, 3);
    EXPECT_STREQ(options_.media_path, "m.img");
    EXPECT_STREQ(options_.symbol_path, "s.sym");
    ASSERT_EQ(Parse({"--load-state", "03"}), kCommandLineContinue);
    EXPECT_EQ(options_.state_slot, 0);
    EXPECT_STREQ(options_.state_path, "03");

    ASSERT_EQ(Parse({"--fd1", "a.img"}), kCommandLineContinue);
    EXPECT_STREQ(options_.media_path, "a.img");
    EXPECT_EQ(options_.fd1_path, nullptr);
    ASSERT_EQ(Parse({"--fd1", "a.img", "--cd", "c.iso"}), kCommandLineContinue);
    EXPECT_EQ(options_.media_path, nullptr);
    EXPECT_STREQ(options_.fd1_path, "a.img");

    ASSERT_EQ(Parse({"-f", "-w"}), kCommandLineContinue);
    EXPECT_FALSE(options_.fullscreen);
    ASSERT_EQ(Parse({"--target", "voodoo", "--join", "10.0.0.2:9000"}), kCommandLineContinue);
    EXPECT_EQ(options_.voodoo_choice, 1);
    EXPECT_EQ(command_line_module().state.join_text, "10.0.0.2:9000");
}

// Per-run values never become the saved defaults, unless the user changed
// the setting during the run.
TEST_F(CommandLineTest, OverridesArePutBackBeforeSaving) {
    config_machine.Model = 3;
    config_machine.GUS = false;
    config_input.Joystick = 1;
    config_network.HostAddress = "0.0.0.0";
    config_emulator.MCPHTTPAddress = "127.0.0.1";
    config_emulator.MCPTCPPort = 7777;
    ASSERT_EQ(Parse({"--model", "pentium_90", "--gus", "on", "--joystick", "flightstick", "--ram", "32", "--mcp-http",
                     "--mcp-http-address", "0.0.0.0", "--mcp-http-port", "9000", "--host-address", "10.1.1.1"}),
              kCommandLineContinue);
    apply_run_overrides(options_);
    EXPECT_EQ(config_machine.Model, 6);
    EXPECT_TRUE(config_machine.GUS);
    EXPECT_EQ(config_input.Joystick, 3);
    EXPECT_EQ(config_machine.RAM, 32);
    EXPECT_EQ(config_emulator.MCPHTTPAddress, "0.0.0.0");
    EXPECT_EQ(config_emulator.MCPTCPPort, 9000);
    EXPECT_EQ(options_.mcp_port, 9000);
    EXPECT_EQ(config_network.HostAddress, "10.1.1.1");

    config_machine.RAM = 64;  // the user's own change during the run stays
    restore_run_overrides();
    EXPECT_EQ(config_machine.Model, 3);
    EXPECT_FALSE(config_machine.GUS);
    EXPECT_EQ(config_input.Joystick, 1);
    EXPECT_EQ(config_machine.RAM, 64);
    EXPECT_EQ(config_emulator.MCPHTTPAddress, "127.0.0.1");
    EXPECT_EQ(config_emulator.MCPTCPPort, 7777);
    EXPECT_EQ(config_network.HostAddress, "0.0.0.0");

    // Without the options the record takes the saved values.
    config_emulator.MCPTCPPort = 7000;
    ASSERT_EQ(Parse({"--mcp-http"}), kCommandLineContinue);
    apply_run_overrides(options_);
    EXPECT_EQ(options_.mcp_port, 7000);
    EXPECT_EQ(options_.mcp_address, "127.0.0.1");
}

TEST_F(ProgramTest, SavedSettingsKeepTheirValuesAfterARunWithOverrides) {
    // A headless MCP run saves the settings at its end: the per-run address,
    // port and model must not be saved.
    std::string port = std::to_string(40000 + getpid() % 20000);
    ProgramResult r = ProgramRun::Run(dir_,
                                      {"--headless", "--mcp-http", "--mcp-http-address", "127.0.0.2", "--mcp-http-port",
                                       port, "--model", "pentium_200"},
                                      "Running headless main loop...", SIGINT);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string text = ReadWhole(ConfigPath());
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("MCPHTTPAddress = 127.0.0.1"), std::string::npos);
    EXPECT_NE(text.find("MCPTCPPort = 7777"), std::string::npos);
    EXPECT_NE(text.find("Model = 486dx2_66"), std::string::npos);
    EXPECT_NE(text.find("\r\nDebug = true\r\n"), std::string::npos);  // an MCP run turns the debugger on
}

}  // namespace

namespace {

// Development options move standard output onto standard error and keep the
// old one for the program's output; when no stream can be opened on it,
// standard output is put back where it was.
TEST(CommandLineRedirect, StandardOutputMovesOnlyWithAStreamForTheProgram) {
    const std::string out_path = std::string(::testing::TempDir()) + "/redirect_" + std::to_string(::getpid());
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    const int file = ::open(out_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    ASSERT_GE(dup2(file, STDOUT_FILENO), 0);
    auto same = [](int fd, const struct stat& want) {
        struct stat st {};
        return fstat(fd, &st) == 0 && st.st_ino == want.st_ino && st.st_dev == want.st_dev;
    };
    struct stat file_stat {
    }, err_stat{};
    ASSERT_EQ(fstat(file, &file_stat), 0);
    ASSERT_EQ(fstat(STDERR_FILENO, &err_stat), 0);

    program_output_stream = nullptr;
    EXPECT_FALSE(command_line_redirect_for_development([](int, const char*) -> FILE* { return nullptr; }));
    EXPECT_EQ(program_output_stream, nullptr);
    EXPECT_TRUE(same(STDOUT_FILENO, file_stat));

    EXPECT_TRUE(command_line_redirect_for_development(fdopen));
    ASSERT_NE(program_output_stream, nullptr);
    EXPECT_TRUE(same(STDOUT_FILENO, err_stat));
    EXPECT_TRUE(same(fileno(program_output_stream), file_stat));
    std::fclose(program_output_stream);
    program_output_stream = nullptr;

    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    std::remove(out_path.c_str());
}

}  // namespace
