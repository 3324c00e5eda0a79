// The official MCP TypeScript SDK as an independent client of this server,
// over HTTP and over a pair of pipes standing for standard input/output.
// Skipped when Node.js or the SDK (tests/mcp/sdk_client/install.sh) is missing.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/log.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_transport.h"

extern char** environ;

namespace {

// From the source folder, not __FILE__: the compiler cache may have made
// that path relative to the build folder, and the test may run elsewhere.
std::string ClientScript() { return std::string(KORVANE_SOURCE_DIR) + "/tests/mcp/sdk_client/client.mjs"; }

std::string SdkModules() {
    const char* deps = std::getenv("KORVANE_NPM_DEPS");
    std::string base = deps != nullptr
                           ? deps
                           : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache/korvane-deps/npm";
    return base + "/node_modules";
}

bool HaveNodeAndSdk() {
    return std::system("node --version >/dev/null 2>&1") == 0 &&
           std::filesystem::exists(SdkModules() + "/@modelcontextprotocol/sdk/package.json");
}

// Runs node with the arguments, optionally on the given stdin/stdout, while
// the calling thread pumps the server once every 10 ms (one "frame").
int RunClient(McpServer& server, const std::vector<std::string>& args, int in_fd = -1, int out_fd = -1,
              const std::vector<int>& close_in_child = {}) {
    std::vector<std::string> argv_text = {"node", ClientScript()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string node_path = "NODE_PATH=" + SdkModules();
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::string(*e).rfind("NODE_PATH=", 0) != 0) env.push_back(*e);
    }
    env.push_back(node_path.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    for (int fd : close_in_child) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    for (;;) {
        server.Update();
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// Runs the client against a server on HTTP; the extra arguments go to the
// client. The client's exit code, or -1 when the server does not listen.
int RunHttpClient(const std::vector<std::string>& extra = {}) {
    McpServer server;
    McpToolContext context;
    server.context = &context;
    server.transport_kind = 1;
    server.http_port = 0;
    server.resource_root = "/nonexistent";
    server.Start();
    auto* http = dynamic_cast<McpHttpTransport*>(server.endpoint->transport);
    int rc = -1;
    if (http != nullptr && http->IsListening()) {
        std::vector<std::string> args = {"--http", "http://127.0.0.1:" + std::to_string(http->BoundPort()) + "/mcp"};
        args.insert(args.end(), extra.begin(), extra.end());
        rc = RunClient(server, args);
    }
    server.Reset();
    server.context = nullptr;
    return rc;
}

TEST(McpSdkClient, Http) {
    ASSERT_TRUE(HaveNodeAndSdk()) << "node or @modelcontextprotocol/sdk missing: tools/setup_deps.sh installs them";
    EXPECT_EQ(RunHttpClient(), 0);
}

// A client of an earlier protocol version is answered in its version and
// completes its tool calls, the version header on each of them.
TEST(McpSdkClient, HttpPinnedToAnOlderVersion) {
    ASSERT_TRUE(HaveNodeAndSdk()) << "node or @modelcontextprotocol/sdk missing: tools/setup_deps.sh installs them";
    for (const char* version : {"2025-06-18", "2025-03-26"})
        EXPECT_EQ(RunHttpClient({"--protocol", version}), 0) << version;
}

TEST(McpSdkClient, Stdio) {
    ASSERT_TRUE(HaveNodeAndSdk()) << "node or @modelcontextprotocol/sdk missing: tools/setup_deps.sh installs them";
    int to_client[2], to_server[2];
    ASSERT_EQ(pipe(to_client), 0);
    ASSERT_EQ(pipe(to_server), 0);
    McpServer server;
    McpToolContext context;
    server.context = &context;
    server.transport_kind = 0;
    server.stdio_in_fd = to_server[0];
    server.stdio_out_fd = to_client[1];
    server.resource_root = "/nonexistent";
    server.Start();
    int rc = RunClient(server, {"--stdio-self"}, to_client[0], to_server[1], {to_client[1], to_server[0]});
    // The client's exit closed its end: the server sees the end of its input.
    close(to_server[1]);
    server.Reset();
    log_quiet.store(false);
    server.context = nullptr;
    close(to_client[0]);
    close(to_client[1]);
    close(to_server[0]);
    EXPECT_EQ(rc, 0);
}

}  // namespace
