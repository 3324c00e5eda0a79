// The run-program mode on a game folder: FreeDOS boots from a C: made of the
// folder, the debug tool runs the --run command, and the process ends with
// the program's exit code, its text on standard output and the log on
// standard error.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "front_fixture.h"

namespace {

class RunProgramTest : public GameFolderTest {
protected:
    void SetUp() override { SetUpGame("GAMERUN.COM", "GAME.COM"); }
};

TEST_F(RunProgramTest, ExitCodeOutputAndTimeOut) {
    ProgramResult r =
        ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--run", "GAME.COM 7", game_}, "", SIGINT, 180000);
    EXPECT_EQ(r.exit_code, 7) << r.err;
    // The FreeDOS kernel tells programs it is DOS 7.10.
    EXPECT_EQ(r.out, "GAME RUNNING DOS 7.10\r\n") << r.err;
    EXPECT_NE(r.err.find("Program loaded: C:\\MYGAME\\GAME.COM"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Program exited: code 7, type 0"), std::string::npos) << r.err;

    r = ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--timeout", "2", "--run", "GAME.COM WAIT", game_}, "",
                        SIGINT, 180000);
    EXPECT_EQ(r.exit_code, 124) << r.err;
    EXPECT_NE(r.err.find("korvane: the program did not finish in 2 seconds\n"), std::string::npos) << r.err;

    // No game: refused before anything runs.
    r = ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--run", "GAME.COM 7"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("korvane: --run needs a game"), std::string::npos) << r.err;
}

// What a newcomer tries first: a program that is not there says why on
// standard error and ends with DOS's error code; the shell's own commands
// and COMMAND /C run through the shell; text written through the BIOS
// teletype reaches standard output once, as DOS's console output does; the
// program's command tail keeps the separator the shell passes.
TEST_F(RunProgramTest, FailuresSayWhyAndCommandsRunAsTheShellRunsThem) {
    const struct {
        const char* command;
        int code;
        const char* out;  // standard output holds this
        bool whole;       // ... and nothing else
        const char* err;  // standard error holds this ("" for nothing asked)
    } cases[] = {
        {"HELLO.COM", 2, "", true, "korvane: HELLO.COM: file not found in C:\\MYGAME\n"},
        {"DIR", 0, "GAME     COM", false, ""},
        {"COMMAND /C ECHO SAID BY THE SHELL", 0, "SAID BY THE SHELL\r\n", false, ""},
        // Not doubled by DOS's console, which writes through the teletype.
        {"GAME.COM TTY", 0, "GAME RUNNING DOS 7.10\r\nTELETYPE\r\n", true, ""},
        {"GAME.COM TAIL x", 0, "GAME RUNNING DOS 7.10\r\nTAIL 7 [ TAIL x]\r\n", true, ""},
        // A batch file ends with its ERRORLEVEL: the exit code of the last
        // program it ran, not the shell's own.
        {"RUNME.BAT", 7, "GAME RUNNING DOS 7.10\r\n", false, ""},
        {"THEN0.BAT", 0, "GAME RUNNING DOS 7.10\r\n", false, ""},
    };
    WriteWhole(game_ + "/RUNME.BAT", "@ECHO OFF\r\nGAME.COM 7\r\nECHO AFTER\r\n");
    WriteWhole(game_ + "/THEN0.BAT", "@ECHO OFF\r\nGAME.COM 7\r\nGAME.COM 0\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const ProgramResult r =
            ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--run", c.command, game_}, "", SIGINT, 180000);
        EXPECT_EQ(r.exit_code, c.code) << r.err;
        if (c.whole) {
            EXPECT_EQ(r.out, c.out) << r.err;
        } else {
            EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out << r.err;
        }
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        if (c.code == 0) {
            EXPECT_EQ(r.err.find("korvane: "), std::string::npos) << r.err;
        }
    }
}

// A game that cannot be mounted (here it asks for MS-DOS, which was never
// imported; a build without FreeDOS fails every game the same way) ends the
// run at once with the reason, never at its time-out.
TEST_F(RunProgramTest, AGameThatCannotMountEndsTheRunAtOnce) {
    std::ofstream(game_ + "/g.krvx") << "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\G\n"
                                     << "[dos]\nsystem = msdos\n";
    ProgramResult r = ProgramRun::Run(
        dir_, {"--headless", "--exit-on-exit", "--timeout", "600", "--run", "GAME.COM 7", game_ + "/g.krvx"}, "",
        SIGINT, 120000);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("korvane: Unable to open the game: This game needs MS-DOS, and none has been imported"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("did not finish"), std::string::npos) << r.err;
}

// Started with standard input, output and error closed, the program's own
// files never take their numbers: while it runs, descriptors 0-2 point at
// nothing of its folders (a save file there would receive the log), and the
// run still saves what the program wrote.
TEST_F(RunProgramTest, ClosedStandardStreamsNeverBecomeItsFiles) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", dir_.c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        close(0);
        close(1);
        close(2);
        const std::string program = ProgramPath();
        execl(program.c_str(), program.c_str(), "--headless", "--exit-on-exit", "--timeout", "170", "--run",
              "GAME.COM SAVE", game_.c_str(), static_cast<char*>(nullptr));
        _exit(99);
    }
    ASSERT_GT(pid, 0);
    // Polled for the whole run: the run is seconds long and the files it
    // opens stay open for most of it.
    std::vector<std::string> taken;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) == 0) {
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code ec;
            const auto link =
                std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec);
            if (!ec && link.string().rfind(dir_, 0) == 0) taken.push_back(std::to_string(fd) + " " + link.string());
        }
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(180)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << "the run did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(taken.empty()) << (taken.empty() ? "" : taken.front());
    EXPECT_EQ(ReadWhole(game_ + "/SAVE.DAT"), GameSaveBytes());
}

// The run goes through the game session: the program's files come back
// into the game's folder when the run ends, or stay in the save folder with
// --no-write-back.
TEST_F(RunProgramTest, SavesComeBackUnlessWriteBackIsOff) {
    ProgramResult r =
        ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--run", "GAME.COM SAVE", game_}, "", SIGINT, 180000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadWhole(game_ + "/SAVE.DAT"), GameSaveBytes()) << r.err;

    std::filesystem::remove(game_ + "/SAVE.DAT");
    r = ProgramRun::Run(dir_, {"--headless", "--exit-on-exit", "--no-write-back", "--run", "GAME.COM SAVE", game_}, "",
                        SIGINT, 180000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("--no-write-back has no effect"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(game_ + "/SAVE.DAT"));
    std::vector<std::string> saves;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_ + "/data"))
        if (e.path().filename() == "SAVE.DAT") saves.push_back(e.path().string());
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(std::filesystem::path(saves[0]).parent_path().filename(), "Saves") << saves[0];
    EXPECT_EQ(ReadWhole(saves[0]), GameSaveBytes());
}

// The program tools follow the same run over MCP: status with DOS and host
// paths and the exit code, and DOS's own state, whose version is the one the
// program read with INT 21h AH=30h and printed.
TEST_F(RunProgramTest, ProgramAndDosStatusOverMcp) {
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--run", "GAME.COM 7", game_}));
    // Nothing has reported DOS yet.
    EXPECT_FALSE(p.Call("get_dos_status", nlohmann::json::object()).contains("dos_version"));
    nlohmann::json status;
    for (int i = 0; i < 20000; ++i) {
        status = p.Call("get_program_status", nlohmann::json::object());
        if (status.value("state", "") == "exited") break;
    }
    ASSERT_EQ(status.value("state", ""), "exited") << status.dump();
    EXPECT_EQ(status["exit_code"], 7);
    EXPECT_EQ(status["termination"], "normal");
    EXPECT_EQ(status["runs"], 1);
    EXPECT_EQ(status["path"], "C:\\MYGAME\\GAME.COM");
    EXPECT_EQ(status["host_path"], game_ + "/GAME.COM");
    EXPECT_EQ(status["entry"], status["psp"].get<std::string>() + ":0100");
    EXPECT_EQ(status["load_segment"], status["psp"]);

    nlohmann::json output = p.Call("get_program_output", nlohmann::json::object());
    nlohmann::json dos = p.Call("get_dos_status", nlohmann::json::object());
    EXPECT_EQ(output.value("text", ""), "GAME RUNNING DOS " + dos.value("dos_version", "?") + "\r\n") << dos.dump();
    EXPECT_EQ(dos["dos_version"], "7.10");
    EXPECT_TRUE(dos.value("chain_valid", false)) << dos.dump();
    ASSERT_TRUE(dos["memory_blocks"].is_array());
    EXPECT_GT(dos["memory_blocks"].size(), 2u);
    EXPECT_GT(dos.value("free_bytes", 0), 100000);
    EXPECT_FALSE(dos.contains("program_psp"));

    // run_program makes the disk again and runs another command.
    nlohmann::json started = p.Call("run_program", {{"command", "GAME.COM 3"}});
    EXPECT_EQ(started.value("success", false), true) << started.dump();
    EXPECT_EQ(started["command"], "GAME.COM 3");
    for (int i = 0; i < 20000; ++i) {
        status = p.Call("get_program_status", nlohmann::json::object());
        if (status.value("runs", 0) == 2 && status.value("state", "") == "exited") break;
    }
    EXPECT_EQ(status.value("runs", 0), 2) << status.dump();
    EXPECT_EQ(status.value("exit_code", -1), 3) << status.dump();

    // A program that is not there: the status says why, with DOS's error
    // code as the exit code, as run mode does.
    started = p.Call("run_program", {{"command", "HELLO.COM"}});
    EXPECT_EQ(started.value("success", false), true) << started.dump();
    for (int i = 0; i < 20000; ++i) {
        status = p.Call("get_program_status", nlohmann::json::object());
        if (status.value("runs", 0) == 3 && status.value("state", "") == "exited") break;
    }
    EXPECT_EQ(status.value("termination", ""), "not_loaded") << status.dump();
    EXPECT_EQ(status.value("exit_code", -1), 2) << status.dump();
    EXPECT_EQ(status.value("error", ""), "HELLO.COM: file not found in C:\\MYGAME") << status.dump();
}

// The game's descriptor is laid over the settings, which the command line's
// machine options set for the run: where the game names its own value, it
// wins, and the log says which option it overrode.
TEST_F(RunProgramTest, DescriptorValuesOverTheCommandLineAreLogged) {
    WriteWhole(game_ + "/GAME.KRVX",
               "[korvane]\nversion = 1\n[game]\nname = Mouse Game\nfolder = C:\\MYGAME\n[input]\nmouse = ps2\n"
               "[run]\nexe = GAME.COM\n");
    const ProgramResult r = ProgramRun::Run(
        dir_, {"--headless", "--exit-on-exit", "--mouse", "none", "--ram", "16", "--run", "GAME.COM 7", game_}, "",
        SIGINT, 180000);
    EXPECT_EQ(r.exit_code, 7) << r.err;
    EXPECT_NE(r.err.find("Mouse Game: the game's input.mouse = ps2 is used instead of the command line's --mouse"),
              std::string::npos)
        << r.err;
    // An option the game leaves alone stays in force without a word.
    EXPECT_EQ(r.err.find("command line's --ram"), std::string::npos) << r.err;
}

// Without a game folder there is nothing to run again; a game whose
// descriptor names no program needs a command.
TEST_F(RunProgramTest, RunProgramWithNothingToRunIsRefused) {
    {
        StdioProgram p;
        ASSERT_TRUE(p.Start(dir_, {}));
        p.Request("run_program", {{"command", "GAME.COM 3"}});
        const nlohmann::json answer = p.Next();
        EXPECT_NE(answer.dump().find("No game is open"), std::string::npos) << answer.dump();
    }
    WriteWhole(game_ + "/GAME.KRVX", "[korvane]\nversion = 1\n[game]\nname = No Program\nfolder = C:\\MYGAME\n");
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {game_ + "/GAME.KRVX"}));
    nlohmann::json info = nlohmann::json::object();
    for (int i = 0; i < 20000 && !info.value("open", false); ++i)
        info = p.Call("get_game_info", nlohmann::json::object());
    ASSERT_EQ(info.value("open", false), true) << info.dump();
    p.Request("run_program", nlohmann::json::object());
    const nlohmann::json answer = p.Next();
    EXPECT_NE(answer.dump().find("names no program"), std::string::npos) << answer.dump();
}

// Programs that read the mouse straight from the hardware, with no driver,
// sum the packets that the mouse tools cause: a move by counts arrives
// whole and a click sets the left button bit, then clears it. The PS/2
// mouse reads through the keyboard controller (its y grows upwards); the
// serial mouse through COM1 at 1200 baud 7N1 after it said "M" when RTS rose
// (its y grows downwards).
TEST_F(RunProgramTest, MousePacketsCarryTheMouseToolsCounts) {
    struct Case {
        const char* program;
        const char* mouse;
        const char* name;
        const char* pressed;
        const char* released;
    } cases[] = {
        {"PS2MOUSE.COM", "ps2", "PS2", "PS2 X=+100 Y=+40 B=1", "PS2 X=+100 Y=+40 B=0"},
        {"SERMOUSE.COM", "serial", "SER", "SER X=+100 Y=-40 B=1", "SER X=+100 Y=-40 B=0"},
    };
    for (const Case& c : cases) {
        const EmbeddedFile* f = FindEmbeddedFile(c.program);
        ASSERT_NE(f, nullptr) << c.program << " is not built into the program";
        std::ofstream(game_ + "/MOUSE.COM", std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
        StdioProgram p;
        ASSERT_TRUE(p.Start(dir_, {"--mouse", c.mouse, "--run", "MOUSE.COM", game_}));
        const std::string name = c.name;
        auto output_until = [&](const std::string& wanted) {
            std::string text;
            for (int i = 0;
                 i < 20000 && text.find(wanted) == std::string::npos && text.find(name + " FAIL") == std::string::npos;
                 ++i)
                text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
            return text;
        };
        const std::string ready = output_until(name + " READY");
        ASSERT_NE(ready.find(name + " READY"), std::string::npos) << ready;

        const nlohmann::json moved = p.Call("mouse_move", {{"dx", 100}, {"dy", -40}});
        ASSERT_EQ(moved.value("success", false), true) << moved.dump();
        const nlohmann::json clicked = p.Call("mouse_click", {{"button", "left"}});
        ASSERT_EQ(clicked.value("success", false), true) << clicked.dump();
        const std::string text = output_until(name + " OK");
        ASSERT_NE(text.find(name + " OK"), std::string::npos) << text;
        // The last two packets: the press, then the release, both after every
        // count of the move has arrived.
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind(name + " X=", 0) == 0) lines.push_back(line);
        }
        ASSERT_GE(lines.size(), 3u) << text;
        EXPECT_EQ(lines[lines.size() - 2], c.pressed) << text;
        EXPECT_EQ(lines.back(), c.released) << text;
    }
}

// A mode-13h program draws its own 11x16 arrow where the packets put it,
// one pixel per count; mouse_move finds that arrow by nudging the mouse and
// brings its top-left corner to the screenshot pixel asked for. A
// screenshot of mode 13h is 320x200, one pixel to each of the program's.
TEST_F(RunProgramTest, MouseMoveBringsAProgramsOwnPointerToThePixel) {
    const EmbeddedFile* f = FindEmbeddedFile("MOUSEPTR.COM");
    ASSERT_NE(f, nullptr) << "MOUSEPTR.COM is not built into the program";
    std::ofstream(game_ + "/PTR.COM", std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--mouse", "ps2", "--run", "PTR.COM", game_}));
    auto last_position = [&](int* x, int* y) {
        // The program stops printing once the moves end; its last line is
        // then whole.
        std::string text;
        for (int i = 0; i < 20000 && (text.empty() || text.back() != '\n'); ++i)
            text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
        std::istringstream in(text);
        bool found = false;
        for (std::string line; std::getline(in, line);)
            if (std::sscanf(line.c_str(), "PTR X=%d Y=%d", x, y) == 2) found = true;
        return found;
    };
    std::string text;
    for (int i = 0;
         i < 20000 && text.find("PTR READY") == std::string::npos && text.find("PTR FAIL") == std::string::npos; ++i)
        text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
    ASSERT_NE(text.find("PTR READY"), std::string::npos) << text;

    const nlohmann::json moved = p.Call("mouse_move", {{"x", 250}, {"y", 150}});
    ASSERT_EQ(moved.value("success", false), true) << moved.dump();
    int x = -1, y = -1;
    ASSERT_TRUE(last_position(&x, &y));
    EXPECT_NEAR(x, 250, 2) << moved.dump();
    EXPECT_NEAR(y, 150, 2) << moved.dump();
    // The pointer the tool measured is the one the program drew.
    const nlohmann::json cursor = p.Call("get_input_state", nlohmann::json::object())["mouse"]["cursor"];
    EXPECT_NEAR(cursor.value("x", -100), x, 2) << cursor.dump();
    EXPECT_NEAR(cursor.value("y", -100), y, 2) << cursor.dump();
    EXPECT_EQ(cursor["box"].value("width", 0), 11) << cursor.dump();
    EXPECT_EQ(cursor["box"].value("height", 0), 16) << cursor.dump();
    EXPECT_NEAR(cursor["pixels_per_count"].value("x", 0.0), 1.0, 0.1) << cursor.dump();
    EXPECT_NEAR(cursor["pixels_per_count"].value("y", 0.0), 1.0, 0.1) << cursor.dump();
}

// A program times the game port's first axis with latched PIT counts after
// joystick_set put the stick left, centred and right with buttons 1 and 2
// held: the one-shot lasts 692, 16,442 and 32,192 machine clock ticks (24
// to a PIT count), give or take a count and a step of the polling loop, and
// the switch bits show the two buttons.
TEST_F(RunProgramTest, GamePortPulsesFollowTheJoystickTool) {
    const EmbeddedFile* f = FindEmbeddedFile("JOYTIME.COM");
    ASSERT_NE(f, nullptr) << "JOYTIME.COM is not built into the program";
    std::ofstream(game_ + "/JOY.COM", std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--joystick", "standard", "--run", "JOY.COM", game_}));
    auto lines = [&] {
        std::vector<std::string> found;
        // Whole lines only: the program may be half-way through one.
        std::string text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
        text.erase(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("JOY ", 0) == 0) found.push_back(line);
        }
        return found;
    };
    auto wait_lines = [&](size_t n) {
        std::vector<std::string> found;
        for (int i = 0; i < 20000 && found.size() < n; ++i) found = lines();
        return found;
    };
    ASSERT_EQ(wait_lines(1), std::vector<std::string>{"JOY READY"});
    const struct {
        int ax;
        double ticks;
    } positions[] = {{-32768, 692}, {0, 16442}, {32767, 32192}};
    size_t count = 1;
    int pulses[3] = {};
    for (int i = 0; i < 3; ++i) {
        const nlohmann::json set = p.Call("joystick_set", {{"ax", positions[i].ax}, {"ay", 0}, {"buttons", {1, 2}}});
        ASSERT_EQ(set.value("success", false), true) << set.dump();
        // Pressed and released by hand: a tapped key would still be down
        // for the next tap. Both go in while the machine is held: a key held
        // while a loaded host answers the release would repeat, and each
        // repeat is one more reading.
        ASSERT_FALSE(p.Call("debug_pause", nlohmann::json::object()).is_null());
        const nlohmann::json key = p.Call("keyboard_key", {{"key", "SPACE"}, {"action", "press"}});
        ASSERT_EQ(key.value("dropped", true), false) << key.dump();
        p.Call("keyboard_key", {{"key", "SPACE"}, {"action", "release"}});
        ASSERT_FALSE(p.Call("debug_continue", nlohmann::json::object()).is_null());
        const std::vector<std::string> found = wait_lines(++count);
        ASSERT_EQ(found.size(), count);
        int buttons = -1;
        ASSERT_EQ(std::sscanf(found.back().c_str(), "JOY T=%d B=%d", &pulses[i], &buttons), 2) << found.back();
        // The latches and the polling loop add a few counts to each pulse.
        const double expected = positions[i].ticks / 24.0;
        EXPECT_GE(pulses[i], expected - 1) << found.back();
        EXPECT_LE(pulses[i], expected + 10) << found.back();
        EXPECT_EQ(buttons, 3) << found.back();
    }
    // The same overhead in each: the differences are the pulses' own.
    for (int i = 1; i < 3; ++i) {
        const double step = (positions[i].ticks - positions[i - 1].ticks) / 24.0;
        EXPECT_NEAR(pulses[i] - pulses[i - 1], step, 2.0) << i;
    }
    p.Call("keyboard_key", {{"key", "ESCAPE"}, {"action", "press_and_release"}});
    const std::vector<std::string> found = wait_lines(count + 1);
    ASSERT_EQ(found.size(), count + 1);
    EXPECT_EQ(found.back(), "JOY OK");
}

// A program sends "LPT1" through the parallel port with a strobe for each
// byte and reads the port back: the last byte stays in the data latch, the
// control port reads its low five bits with the top three set, the status
// port says selected, paper end and busy with nothing attached, which the
// firmware's INT 17h hands on as the status with bits 3 and 6 flipped (37h).
// get_parallel_status sees the same.
TEST_F(RunProgramTest, ParallelPortAnswersAProgramAndTheTool) {
    const EmbeddedFile* f = FindEmbeddedFile("LPTSEND.COM");
    ASSERT_NE(f, nullptr) << "LPTSEND.COM is not built into the program";
    std::ofstream(game_ + "/LPT.COM", std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--run", "LPT.COM", game_}));
    std::string text;
    for (int i = 0; i < 20000 && text.find("LPT OK") == std::string::npos; ++i)
        text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
    EXPECT_NE(text.find("LPT D=00000031 C=000000EC S=0000007F I=00000037\r\nLPT OK"), std::string::npos) << text;
    const nlohmann::json status = p.Call("get_parallel_status", nlohmann::json::object());
    EXPECT_EQ(status.value("data", ""), "31") << status.dump();
    EXPECT_EQ(status.value("control", ""), "EC") << status.dump();
    EXPECT_EQ(status.value("status", ""), "7F") << status.dump();
    EXPECT_EQ(status.value("attached", ""), "none");
}

// The PNG size of a get_screenshot answer: the IHDR width and height from
// the first 24 bytes of the image's base64 data.
bool ScreenshotSize(const nlohmann::json& answer, uint32_t& width, uint32_t& height) {
    if (!answer.contains("result") || !answer["result"]["content"].is_array()) return false;
    for (const nlohmann::json& item : answer["result"]["content"]) {
        if (item.value("type", "") != "image") continue;
        const std::string data = item.value("data", "");
        static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::vector<uint8_t> bytes;
        uint32_t bits = 0;
        int count = 0;
        for (size_t i = 0; i < data.size() && bytes.size() < 24; ++i) {
            const size_t v = kAlphabet.find(data[i]);
            if (v == std::string::npos) return false;
            bits = bits << 6 | static_cast<uint32_t>(v);
            if ((count += 6) >= 8) {
                count -= 8;
                bytes.push_back(static_cast<uint8_t>(bits >> count));
            }
        }
        if (bytes.size() < 24) return false;
        width = uint32_t{bytes[16]} << 24 | uint32_t{bytes[17]} << 16 | uint32_t{bytes[18]} << 8 | bytes[19];
        height = uint32_t{bytes[20]} << 24 | uint32_t{bytes[21]} << 16 | uint32_t{bytes[22]} << 8 | bytes[23];
        return true;
    }
    return false;
}

// At the DOS prompt the key map stands between host keys and the PC: with a
// bound to b, a host a types b, and the binding is kept in the all-games key
// file. While the key mapper is open a screenshot is its 640 x 400 picture;
// after it closes the machine's own picture is back.
TEST_F(RunProgramTest, KeyBindingTypesAtThePromptAndTheMapperShowsInScreenshots) {
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--run", "GAME.COM 7", game_}));
    auto screen_has = [&](const std::string& wanted) {
        for (int i = 0; i < 20000; ++i) {
            const nlohmann::json screen = p.Call("get_text_screen", nlohmann::json::object());
            if (!screen.contains("lines")) continue;
            for (const nlohmann::json& line : screen["lines"])
                if (line.get<std::string>().find(wanted) != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_TRUE(screen_has("GAME RUNNING"));
    ASSERT_TRUE(screen_has("MYGAME>"));
    const nlohmann::json bound = p.Call("set_key_binding", {{"host", "a"}, {"keys", "b"}});
    ASSERT_EQ(bound.value("success", false), true) << bound.dump();
    EXPECT_EQ(ReadWhole(bound.value("file", "")), "[keys]\na = b\n");
    const nlohmann::json typed = p.Call("host_key", {{"key", "a"}, {"action", "press_and_release"}});
    ASSERT_EQ(typed.value("success", false), true) << typed.dump();
    EXPECT_TRUE(screen_has("MYGAME>b"));

    uint32_t w = 0, h = 0;
    ASSERT_EQ(p.Call("open_key_mapper", nlohmann::json::object()).value("success", false), true);
    p.Request("get_screenshot", nlohmann::json::object());
    ASSERT_TRUE(ScreenshotSize(p.Next(), w, h));
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 400u);
    ASSERT_EQ(p.Call("close_key_mapper", nlohmann::json::object()).value("success", false), true);
    p.Request("get_screenshot", nlohmann::json::object());
    ASSERT_TRUE(ScreenshotSize(p.Next(), w, h));
    EXPECT_EQ(w, 720u);  // the 80 x 25 text mode, 9-dot characters
    EXPECT_EQ(h, 400u);
}

}  // namespace
