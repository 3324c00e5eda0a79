// The tools through the built program: --headless --mcp-stdio with its
// standard input and output on pipes, one JSON-RPC message per line.

#include "common/mcp_program.h"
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

TEST(ProgramStdio, FramesMemoryAndRegistersOverTheProgramsPipes) {
    if (!std::filesystem::exists(std::string(KORVANE_BINARY_DIR) + "/bin/korvane")) {
        GTEST_SKIP() << "the program is not built";
    }
    char pattern[] = "/tmp/korvane_stdio_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    {
        StdioProgram s;
        ASSERT_TRUE(s.Start(home, {}));
        ASSERT_EQ(s.hello["result"]["serverInfo"]["name"], "korvane-mcp-server") << s.hello;

        json status = s.Call("debug_get_status", json::object());
        ASSERT_EQ(status["powered_on"], true) << status;
        json step = s.Call("debug_step_frame", {{"frames", 3}});
        EXPECT_EQ(step["frames"], 3) << step;
        EXPECT_EQ(step["paused"], true);
        json wrote = s.Call("write_memory", {{"area", 1}, {"offset", "600"}, {"bytes", "4B52565445535421"}});
        EXPECT_EQ(wrote["success"], true) << wrote;
        EXPECT_EQ(s.Call("read_memory", {{"area", 1}, {"offset", "600"}, {"size", 8}})["data"],
                  "4B 52 56 54 45 53 54 21");
        json regs = s.Call("get_i386_status", json::object());
        EXPECT_EQ(regs["eip"].get<std::string>().size(), 8u) << regs;
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

}  // namespace
