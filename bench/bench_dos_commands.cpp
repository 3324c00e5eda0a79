// XCOPY /S of a game's tree, 2,000 files of 10 KB (20 MB), from the folder
// game's C: to a second folder disk (D:, primary slave), run by the built
// program headless at maximum speed on its default 486DX2-66, the copy
// written back to the host folder when the program exits. Beside it: the
// same run with a program that does nothing (the boot and the write-back of
// an unchanged D:, to subtract), and the host's `cp -r` of the same tree.
// Each run's "after_exit_ms" is the time from the program's exit to the
// end of the process: the write-back of D: into its folder and the
// shutdown, which the copy's figure holds beside the guest's work.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/embedded_files.h"

namespace {

constexpr int kFiles = 2000;
constexpr size_t kFileBytes = 10 * 1024;

struct CopyGame {
    std::string root, game, target;
    CopyGame() {
        char tmpl[] = "/tmp/korvane_bench_xcopy_XXXXXX";
        root = mkdtemp(tmpl);
        game = root + "/mygame";
        // Inside the game's folder, where a descriptor's disks may be.
        target = game + "/second";
        std::vector<char> data(kFileBytes);
        for (int i = 0; i < kFiles; ++i) {
            for (size_t b = 0; b < data.size(); ++b) data[b] = static_cast<char>('a' + (i + b) % 26);
            const std::string dir = game + "/SRC/D" + std::to_string(i / 100);
            std::filesystem::create_directories(dir);
            std::ofstream(dir + "/F" + std::to_string(i) + ".DAT", std::ios::binary)
                .write(data.data(), static_cast<std::streamsize>(data.size()));
        }
        if (const EmbeddedFile* f = FindEmbeddedFile("GAMERUN.COM"))
            std::ofstream(game + "/GAME.COM", std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
        std::ofstream(game + "/g.krvx") << "[korvane]\nversion = 1\n[game]\nname = G\nfolder = C:\\MYGAME\n"
                                        << "[drives]\nhdd_primary_slave = second\n";
    }
    ~CopyGame() { std::filesystem::remove_all(root); }
    void EmptyTarget() const {
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(target);
    }
    size_t CopiedFiles() const {
        size_t n = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(target + "/DST", ec))
            if (e.is_regular_file() && e.file_size() == kFileBytes) ++n;
        return n;
    }
};

CopyGame& TheGame() {
    static CopyGame game;
    return game;
}

// Runs the program on the game with `command`; its exit code, or -1. The
// program is this build's, or the one KORVANE_BENCH_PROGRAM names (to set
// two builds side by side in alternate runs; a copy of a build's program
// finds its libraries in a lib folder beside the bin folder it is in).
// `after_exit` gets the seconds from the line the program's log gives its
// exit ("Program exited:") to the end of the process, or -1 without it.
int RunProgram(const CopyGame& g, const char* command, double* after_exit = nullptr) {
    const char* other = getenv("KORVANE_BENCH_PROGRAM");
    const std::string program = other && *other ? other : std::string(KORVANE_BINARY_DIR) + "/bin/korvane";
    const std::string descriptor = g.game + "/g.krvx";
    int log[2];
    if (pipe(log) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", g.root.c_str(), 1);
        setenv("XDG_DATA_HOME", (g.root + "/data").c_str(), 1);
        freopen("/dev/null", "w", stdout);
        close(log[0]);
        dup2(log[1], STDERR_FILENO);
        close(log[1]);
        execl(program.c_str(), program.c_str(), "--headless", "--exit-on-exit", "--speed", "max", "--timeout", "600",
              "--run", command, descriptor.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(log[1]);
    using Clock = std::chrono::steady_clock;
    static const char kExited[] = "Program exited:";
    const size_t marker = sizeof kExited - 1;
    Clock::time_point exited{};
    bool seen = false;
    // The marker may be split across reads: the last bytes of one read are
    // kept before the next.
    std::string tail;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(log[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (seen) continue;
        tail.append(chunk, static_cast<size_t>(n));
        if (tail.find(kExited) != std::string::npos) {
            exited = Clock::now();
            seen = true;
        } else if (tail.size() > marker) {
            tail.erase(0, tail.size() - marker);
        }
    }
    close(log[0]);
    int status = 0;
    const bool ended = pid >= 0 && waitpid(pid, &status, 0) == pid;
    if (after_exit) *after_exit = seen ? std::chrono::duration<double>(Clock::now() - exited).count() : -1;
    if (!ended || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void BM_XcopyTreeToSecondFolderDisk(benchmark::State& state) {
    const CopyGame& g = TheGame();
    double after_exit = 0, total_after_exit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g.EmptyTarget();
        state.ResumeTiming();
        const int code = RunProgram(g, "XCOPY SRC D:\\DST /S /I /Q", &after_exit);
        total_after_exit += after_exit;
        state.PauseTiming();
        const size_t copied = g.CopiedFiles();
        state.ResumeTiming();
        if (code != 0 || copied != kFiles) {
            state.SkipWithError(
                ("XCOPY ended with " + std::to_string(code) + ", " + std::to_string(copied) + " files written back")
                    .c_str());
            break;
        }
    }
    state.counters["files"] = kFiles;
    state.counters["MB"] = kFiles * kFileBytes / 1048576.0;
    state.counters["after_exit_ms"] = total_after_exit * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_XcopyTreeToSecondFolderDisk)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same boot and exit with a program that ends at once: what the copy's
// figure holds besides the copy and its write-back.
void BM_SameRunWithoutTheCopy(benchmark::State& state) {
    const CopyGame& g = TheGame();
    double after_exit = 0, total_after_exit = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g.EmptyTarget();
        state.ResumeTiming();
        const int code = RunProgram(g, "GAME.COM 5", &after_exit);
        total_after_exit += after_exit;
        if (code != 5) {
            state.SkipWithError("the program did not run to its exit code");
            break;
        }
    }
    state.counters["after_exit_ms"] = total_after_exit * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SameRunWithoutTheCopy)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_HostCopyOfTheTree(benchmark::State& state) {
    const CopyGame& g = TheGame();
    for (auto _ : state) {
        state.PauseTiming();
        g.EmptyTarget();
        state.ResumeTiming();
        const std::string command = "cp -r '" + g.game + "/SRC' '" + g.target + "/DST' && sync -f '" + g.target + "'";
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
}
BENCHMARK(BM_HostCopyOfTheTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
