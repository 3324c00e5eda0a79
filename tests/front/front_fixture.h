#pragma once
// Shared helpers of the front-end tests: a scratch folder per test, file
// helpers and a runner for the built program as a subprocess.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/desktop_services.h"
#include "front/config.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "base/embedded_files.h"
#include "base/log.h"
#include "common/mcp_program.h"

inline std::string MakeScratchFolder() {
    char pattern[] = "/tmp/korvane_front_XXXXXX";
    char* made = mkdtemp(pattern);
    return made ? std::string(made) : std::string();
}

inline std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// What the stand-in game GAMERUN.COM writes as SAVE.DAT when its command
// tail is SAVE: 512 bytes, byte i = i * 7 + 3.
inline std::string GameSaveBytes() {
    std::string bytes(512, '\0');
    for (int i = 0; i < 512; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

// While it lives, files of this process may grow to `bytes` only, and a
// write past that fails with EFBIG (as on a full disk) instead of raising
// SIGXFSZ.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old_action_);
        struct rlimit small = saved_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        sigaction(SIGXFSZ, &old_action_, nullptr);
    }

private:
    struct rlimit saved_ = {};
    struct sigaction old_action_ = {};
};

class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeScratchFolder();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// A quiet log and the settings folder inside the scratch folder.
class SettingsTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        log_quiet = true;
        root_ = dir_ + "/";
        config_init_paths_at(root_.c_str());
    }
    void TearDown() override {
        log_quiet = false;
        ScratchTest::TearDown();
    }
    std::string root_;
};

// A front end set up in its own settings folder, audio off; destroyed after
// the test.
class EmuTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        InstallDesktopServices();
        ASSERT_TRUE(emu_init());
        emu_audio_enabled = false;
    }
    void TearDown() override {
        emu_destroy();
        EXPECT_EQ(emu_core, nullptr);
        SettingsTest::TearDown();
    }
};

// The built program; run with HOME and XDG_DATA_HOME inside `home` so its
// settings never touch the real user's.
inline std::string ProgramPath() { return std::string(KORVANE_BINARY_DIR) + "/bin/korvane"; }

// A scratch folder holding the game folder `mygame` with one program the
// build carries, for runs of the built program.
class GameFolderTest : public ScratchTest {
protected:
    void SetUpGame(const char* embedded, const std::string& name) {
        ScratchTest::SetUp();
        ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
        game_ = dir_ + "/mygame";
        std::filesystem::create_directories(game_);
        const EmbeddedFile* f = FindEmbeddedFile(embedded);
        ASSERT_NE(f, nullptr) << embedded << " is not built into the program";
        std::ofstream(game_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
    }
    std::string game_;
};

struct ProgramResult {
    int exit_code = -1000;   // -1000: did not exit normally
    double cpu_seconds = 0;  // user + system time of the run
    std::string out;
    std::string err;
};

class ProgramRun {
public:
    // Starts the program and waits for its end. With `stop_when` not empty,
    // `stop_signal` is sent once that text shows on its standard output or
    // error (a readiness line: never a guess at how long start-up takes). A
    // run still going after `kill_after_ms` is killed and reported as such.
    static ProgramResult Run(const std::string& home, const std::vector<std::string>& args,
                             const std::string& stop_when = "", int stop_signal = SIGINT, int kill_after_ms = 60000,
                             const std::string& stdin_path = "/dev/null",
                             const std::vector<std::pair<std::string, std::string>>& env = {}) {
        ProgramResult r;
        std::string out_path = home + "/.stdout", err_path = home + "/.stderr";
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            FILE* i = freopen(stdin_path.c_str(), "r", stdin);
            (void)i;
            FILE* o = freopen(out_path.c_str(), "w", stdout);
            FILE* e = freopen(err_path.c_str(), "w", stderr);
            (void)o;
            (void)e;
            std::vector<char*> argv;
            std::string program = ProgramPath();
            argv.push_back(const_cast<char*>(program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(99);
        }
        if (pid < 0) return r;
        auto start = std::chrono::steady_clock::now();
        bool signalled = false;
        int status = 0;
        for (;;) {
            struct rusage usage = {};
            pid_t done = wait4(pid, &status, WNOHANG, &usage);
            if (done == pid)
                r.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                                usage.ru_stime.tv_usec / 1e6;
            if (done == pid) break;
            int ms =
                (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count();
            if (!stop_when.empty() && !signalled &&
                (ReadWhole(err_path).find(stop_when) != std::string::npos ||
                 ReadWhole(out_path).find(stop_when) != std::string::npos)) {
                kill(pid, stop_signal);
                signalled = true;
            }
            if (ms >= kill_after_ms) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                r.out = ReadWhole(out_path);
                r.err = ReadWhole(err_path);
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (WIFEXITED(status)) r.exit_code = (int8_t)WEXITSTATUS(status);
        r.out = ReadWhole(out_path);
        r.err = ReadWhole(err_path);
        // With --mcp-stdio standard output is the protocol's channel.
        if (std::find(args.begin(), args.end(), "--mcp-stdio") != args.end()) ExpectOnlyJsonRpcLines(r.out);
        return r;
    }
};
