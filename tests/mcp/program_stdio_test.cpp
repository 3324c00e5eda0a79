// The tools through the built program: --headless --mcp-stdio with its
// standard input and output on pipes, one JSON-RPC message per line.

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
#include <string>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

class ProgramSession {
public:
    bool Start(const std::string& home) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            // Whatever the program writes beside its working folder stays here.
            if (chdir(home.c_str()) != 0) _exit(126);
            dup2(in[0], 0);
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(in[1]);
            close(out[0]);
            std::string program = std::string(KORVANE_BINARY_DIR) + "/bin/korvane";
            execl(program.c_str(), program.c_str(), "--headless", "--mcp-stdio", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        return pid_ > 0;
    }
    ~ProgramSession() {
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
    }
    void Send(const json& message) {
        std::string line = message.dump() + "\n";
        ASSERT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // The next line the program writes, parsed; null after `ms` without one.
    json Next(int ms = 20000) { return ReadJsonLine(from_, pending_, ms); }
    json Call(int id, const std::string& name, const json& arguments) {
        Send({{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", name}, {"arguments", arguments}}}});
        json answer = Next();
        if (answer.is_null() || answer["id"] != id) return json();
        return json::parse(answer["result"]["content"][0]["text"].get<std::string>());
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

TEST(ProgramStdio, FramesMemoryAndRegistersOverTheProgramsPipes) {
    if (!std::filesystem::exists(std::string(KORVANE_BINARY_DIR) + "/bin/korvane")) {
        GTEST_SKIP() << "the program is not built";
    }
    char pattern[] = "/tmp/korvane_stdio_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    {
        ProgramSession s;
        ASSERT_TRUE(s.Start(home));
        s.Send(json::parse(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"));
        json hello = s.Next();
        ASSERT_EQ(hello["result"]["serverInfo"]["name"], "korvane-mcp-server") << hello;

        json status = s.Call(1, "debug_get_status", json::object());
        ASSERT_EQ(status["powered_on"], true) << status;
        json step = s.Call(2, "debug_step_frame", {{"frames", 3}});
        EXPECT_EQ(step["frames"], 3) << step;
        EXPECT_EQ(step["paused"], true);
        json wrote = s.Call(3, "write_memory", {{"area", 1}, {"offset", "600"}, {"bytes", "4B52565445535421"}});
        EXPECT_EQ(wrote["success"], true) << wrote;
        EXPECT_EQ(s.Call(4, "read_memory", {{"area", 1}, {"offset", "600"}, {"size", 8}})["data"],
                  "4B 52 56 54 45 53 54 21");
        json regs = s.Call(5, "get_i386_status", json::object());
        EXPECT_EQ(regs["eip"].get<std::string>().size(), 8u) << regs;
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

}  // namespace
