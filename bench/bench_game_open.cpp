// Opening a game to its program: the built program, headless at maximum
// speed, opens a folder with GAME.COM through the game session (C: built,
// FreeDOS booted, the debug tool loading the program) and exits with the
// program's code. The time covers the process from start to exit, so it is
// an upper bound of the open-to-program-loaded time.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "embedded_files.h"

namespace {

struct GameFolder {
    std::string root, game;
    GameFolder() {
        char tmpl[] = "/tmp/korvane_bench_game_XXXXXX";
        root = mkdtemp(tmpl);
        game = root + "/mygame";
        std::filesystem::create_directories(game);
        const EmbeddedFile* f = FindEmbeddedFile("GAMERUN.COM");
        if (f)
            std::ofstream(game + "/GAME.COM", std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
    }
    ~GameFolder() { std::filesystem::remove_all(root); }
};

// Runs the program and returns its exit code (-1 when it did not end normally).
int RunOnce(const GameFolder& g) {
    const std::string program = std::string(KORVANE_BINARY_DIR) + "/bin/korvane";
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", g.root.c_str(), 1);
        setenv("XDG_DATA_HOME", (g.root + "/data").c_str(), 1);
        freopen("/dev/null", "w", stdout);
        freopen("/dev/null", "w", stderr);
        execl(program.c_str(), program.c_str(), "--headless", "--exit-on-exit", "--speed", "max", "--run", "GAME.COM 5",
              g.game.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

void BM_OpenGameToProgramExit(benchmark::State& state) {
    GameFolder g;
    for (auto _ : state) {
        if (RunOnce(g) != 5) {
            state.SkipWithError("the game's program did not run to its exit code");
            break;
        }
    }
}
BENCHMARK(BM_OpenGameToProgramExit)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
