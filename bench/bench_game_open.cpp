// Opening a game to its program: the built program, headless at maximum
// speed, opens a folder with GAME.COM through the game session (C: built,
// FreeDOS booted, the debug tool loading the program). One figure covers the
// process from start to the program's exit, an upper bound; the other is
// load_media over MCP in a running program up to the program-loaded event.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_line_reader.h"
#include "base/embedded_files.h"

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

// The program under --headless --mcp-stdio at maximum speed, driven over its
// pipes one JSON-RPC line at a time.
class McpChild {
public:
    bool Start(const GameFolder& g) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        const std::string program = std::string(KORVANE_BINARY_DIR) + "/bin/korvane";
        pid_ = fork();
        if (pid_ == 0) {
            setenv("HOME", g.root.c_str(), 1);
            setenv("XDG_DATA_HOME", (g.root + "/data").c_str(), 1);
            dup2(in[0], 0);
            dup2(out[1], 1);
            freopen("/dev/null", "w", stderr);
            execl(program.c_str(), program.c_str(), "--headless", "--mcp-stdio", "--speed", "max",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (pid_ < 0) return false;
        return Send("initialize", {{"protocolVersion", "2025-11-25"},
                                   {"capabilities", nlohmann::json::object()},
                                   {"clientInfo", {{"name", "bench"}, {"version", "1"}}}})
            .contains("result");
    }
    ~McpChild() {
        if (to_ >= 0) close(to_);
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 1500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(20000);
            if (waitpid(pid_, &status, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (from_ >= 0) close(from_);
    }
    // A tool's answer object, or null.
    nlohmann::json Call(const std::string& name, const nlohmann::json& arguments) {
        nlohmann::json answer = Send("tools/call", {{"name", name}, {"arguments", arguments}});
        if (!answer.contains("result")) return nlohmann::json();
        const nlohmann::json& content = answer["result"]["content"];
        if (!content.is_array() || content.empty() || !content[0].contains("text")) return nlohmann::json();
        return nlohmann::json::parse(content[0]["text"].get<std::string>(), nullptr, false);
    }

private:
    nlohmann::json Send(const std::string& method, const nlohmann::json& params) {
        const int id = ++last_id_;
        const std::string line =
            nlohmann::json({{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}).dump() + "\n";
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nlohmann::json();
        for (;;) {
            nlohmann::json answer = ReadJsonLine(from_, pending_, 60000);
            if (answer.is_null() || answer.value("id", -1) == id) return answer;
        }
    }
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int last_id_ = 0;
    std::string pending_;
};

// load_media of the game with its debug target, to the program-loaded event
// of the guest tool (the poll's own answers included).
void BM_LoadMediaToProgramLoaded(benchmark::State& state) {
    GameFolder g;
    std::ofstream(g.game + "/GAME.KRVX") << "[korvane]\nversion = 1\n[game]\nname = Bench\nfolder = C:\\BENCH\n"
                                            "[run]\nexe = GAME.COM\nargs = 5\n";
    McpChild p;
    if (!p.Start(g)) {
        state.SkipWithError("the program did not start");
        return;
    }
    uint32_t runs = 0;
    for (auto _ : state) {
        const nlohmann::json opened = p.Call("load_media", {{"file_path", g.game}, {"target", "debug"}});
        if (!opened.is_object() || !opened.value("success", false)) {
            state.SkipWithError("load_media failed");
            break;
        }
        bool loaded = false;
        for (int i = 0; i < 200000 && !loaded; ++i) {
            const nlohmann::json status = p.Call("get_program_status", nlohmann::json::object());
            if (!status.is_object()) break;
            loaded = status.value("runs", 0u) > runs;
        }
        if (!loaded) {
            state.SkipWithError("the program was never loaded");
            break;
        }
        ++runs;
    }
}
BENCHMARK(BM_LoadMediaToProgramLoaded)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
