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
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/embedded_files.h"

using nlohmann::json;

namespace {

TEST(ProgramStdio, FramesMemoryAndRegistersOverTheProgramsPipes) {
    ASSERT_TRUE(std::filesystem::exists(std::string(KORVANE_BINARY_DIR) + "/bin/korvane"))
        << "the program is not built";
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

// Our boot sector writes its banner to port E9h; with --e9 the program
// console holds it, and an MCP client reads it back with get_program_output.
TEST(ProgramStdio, PortE9OutputReachesTheProgramConsole) {
    ASSERT_TRUE(std::filesystem::exists(std::string(KORVANE_BINARY_DIR) + "/bin/korvane"))
        << "the program is not built";
    const EmbeddedFile* sector = FindEmbeddedFile("BOOTTEST.BIN");
    ASSERT_NE(sector, nullptr);
    char pattern[] = "/tmp/korvane_stdio_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    const std::string floppy = home + "/boottest.img";
    {
        std::string image(1474560, '\0');
        std::memcpy(image.data(), sector->data, sector->size);
        std::ofstream(floppy, std::ios::binary) << image;
    }
    for (bool e9 : {true, false}) {
        StdioProgram s;
        s.timeout_ms = 60000;
        std::vector<std::string> args{"--fd1", floppy};
        if (e9) args.push_back("--e9");
        ASSERT_TRUE(s.Start(home, args));
        // Counted in emulated frames: the banner is out within a few seconds
        // of machine time, long before 1,200 frames.
        json output;
        for (int i = 0; i < 40; ++i) {
            json step = s.Call("debug_step_frame", {{"frames", 30}});
            ASSERT_EQ(step.value("success", false), true) << step;
            output = s.Call("get_program_output", json::object());
            if (output.value("text", std::string()).find("KORVANE BOOT TEST") != std::string::npos) break;
        }
        if (e9) {
            EXPECT_NE(output.value("text", std::string()).find("KORVANE BOOT TEST\r\n"), std::string::npos) << output;
            EXPECT_GE(output.value("written", 0), 19) << output;
        } else {
            // The port stays silent unless the console is asked for.
            EXPECT_EQ(output.value("written", -1), 0) << output;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
}

}  // namespace
