// The Debug menu: the MCP server started over HTTP from the menu (reached by
// a real HTTP client), its refusal of an outside address without the bearer
// token, the address and port fields, the debugger font and the greying of
// everything but "Enable" while the debugger is off; the debug settings
// file saved and loaded through the menu's dialogs.
#include <arpa/inet.h>
#include <spawn.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>
#include <set>
#include <string>

#include "app/application.h"
#include "front/config.h"
#include "cpu/cpu.h"
#include "front/emu.h"
#include "headless_fixture.h"
#include "mcp/mcp_server.h"
#include "machine/korvane_core_access.h"

extern char** environ;

namespace {

int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

// One HTTP POST of `body` to 127.0.0.1:port/mcp; the whole answer, or "" when
// nothing answered within a generous bound.
std::string Post(int port, const std::string& body) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return "";
    }
    std::string request =
        "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAccept: "
        "application/json, text/event-stream\r\nConnection: close\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), 0);
    std::string answer;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
        if (answer.find("protocolVersion") != std::string::npos) break;
    }
    ::close(fd);
    return answer;
}

// The MCP tests' client built on the official TypeScript SDK, run against
// `url` while this thread serves the menu's server once every 10 ms; its exit
// code, or a negative value when it could not run or outlived the bound.
int RunSdkClient(const std::string& url) {
    const char* deps = std::getenv("KORVANE_NPM_DEPS");
    const std::string modules =
        (deps ? std::string(deps)
              : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.cache/korvane-deps/npm") +
        "/node_modules";
    if (!std::filesystem::exists(modules + "/@modelcontextprotocol/sdk/package.json")) return -4;
    std::string script =
        (std::filesystem::path(__FILE__).parent_path().parent_path() / "mcp" / "sdk_client" / "client.mjs").string();
    std::string node = "node", http = "--http", url_arg = url, node_path = "NODE_PATH=" + modules;
    std::vector<char*> argv = {node.data(), script.data(), http.data(), url_arg.data(), nullptr};
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("NODE_PATH=", 0) != 0) env.push_back(*e);
    env.push_back(node_path.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "node", nullptr, nullptr, argv.data(), env.data()) != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;
        }
        mcp_server_module().server->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

class GuiDebugMenu : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        unsetenv("KORVANE_MCP_HTTP_TOKEN");
        saved_visible_ = application_menu_visible;
        application_menu_visible = true;
    }
    void TearDown() override {
        if (mcp_server_module().server) mcp_server_module().server->Reset();
        application_menu_visible = saved_visible_;
        config_debug.Debug = false;
        GuiTest::TearDown();
    }
    bool saved_visible_ = false;
};

}  // namespace

TEST_F(GuiDebugMenu, StartHttpServerListensAndAnswers) {
    ASSERT_NE(mcp_server_module().server, nullptr);
    int port = FreePort();
    ASSERT_GT(port, 0);
    config_emulator.MCPTCPPort = port;
    gui_set_mcp_address_text("");  // emptied: the loopback address goes back in
    int color = 0;
    EXPECT_EQ(gui_mcp_status(&color), "Stopped");
    EXPECT_EQ(color, kGuiError);

    ASSERT_TRUE(gui_mcp_start_http());
    EXPECT_STREQ(gui_mcp_address_text(), "127.0.0.1");
    EXPECT_EQ(config_emulator.MCPHTTPAddress, "127.0.0.1");
    EXPECT_EQ(gui_mcp_state(), 2);
    EXPECT_EQ(gui_mcp_status(&color), "Listening on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(color, kGuiSuccess);
    GuiStatusItem items[5];
    ASSERT_EQ(gui_status_items(items), 1);
    EXPECT_EQ(items[0].text, "MCP: HTTP (127.0.0.1:" + std::to_string(port) + ")");
    EXPECT_FALSE(gui_mcp_start_http());  // one at a time

    // An independent client: the SDK connects, lists the tools and calls one.
    EXPECT_EQ(RunSdkClient("http://127.0.0.1:" + std::to_string(port) + "/mcp"), 0);

    std::string answer =
        Post(port, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                   R"("capabilities":{},"clientInfo":{"name":"gui-test","version":"1"}}})");
    EXPECT_NE(answer.find("200"), std::string::npos) << answer;
    EXPECT_NE(answer.find("protocolVersion"), std::string::npos) << answer;

    gui_mcp_stop_http();
    EXPECT_EQ(gui_mcp_state(), 0);
    EXPECT_EQ(Post(port, "{}"), "");  // nothing listens any more
}

TEST_F(GuiDebugMenu, AnOutsideAddressWithoutTheTokenIsRefusedAndSaysSo) {
    config_emulator.MCPTCPPort = FreePort();
    gui_set_mcp_address_text("10.11.12.13");
    EXPECT_FALSE(gui_mcp_start_http());
    int color = 0;
    EXPECT_EQ(gui_mcp_status(&color), "Stopped");
    EXPECT_EQ(mcp_server_module().server->endpoint, nullptr);
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_EQ(gui_notification(0).kind, kNotifyError);
    EXPECT_STREQ(gui_notification(0).title, "Unable to start the MCP server");
    GuiStatusItem items[5];
    EXPECT_EQ(gui_status_items(items), 0);
}

TEST_F(GuiDebugMenu, PortFieldsAndFont) {
    const struct { int typed, kept; } ports[] = {{0, 1}, {-5, 1}, {1, 1}, {8080, 8080}, {65535, 65535}, {70000, 65535}};
    for (const auto& p : ports) EXPECT_EQ(gui_port_field_value(p.typed), p.kept) << p.typed;

    // Every type and size picks a face of its own; picking again picks the same.
    std::set<ImFont*> faces;
    for (int type = 0; type < 2; ++type)
        for (int size = 0; size < 4; ++size) {
            gui_select_debugger_font(type, size);
            ASSERT_NE(gui_module().debugger_font, nullptr);
            faces.insert(gui_module().debugger_font);
        }
    EXPECT_EQ(faces.size(), 8u);
    gui_select_debugger_font(1, 3);
    ImFont* large = gui_module().debugger_font;
    gui_select_debugger_font(0, 0);
    gui_select_debugger_font(1, 3);
    EXPECT_EQ(gui_module().debugger_font, large);
    EXPECT_EQ(config_debug.FontType * 4 + config_debug.FontSize, 7);
}

namespace {

GuiDialogKind shown_kind = GuiDialogKind::kNone;
bool ShowDialog(const GuiDialogRequest& r) {
    shown_kind = r.kind;
    return true;
}

}  // namespace

// The two settings-file items open their dialogs; the chosen path is saved
// to or loaded from, and the outcome is told.
TEST_F(GuiDebugMenu, SaveAndLoadDebugSettingsThroughTheirDialogs) {
    bool (*saved_show)(const GuiDialogRequest&) = gui_file_dialog_show;
    gui_file_dialog_show = ShowDialog;
    config_debug.Debug = true;
    ASSERT_TRUE(emu_power_on());
    Frame();
    ASSERT_TRUE(OpenBarMenu("Debug"));
    Cpu* cpu = CoreDevices(emu_core).cpu;
    ASSERT_TRUE(cpu->AddBreakpoint(0x1234, 0x1234, kBreakExecute, kSpaceLinear));
    const std::string path = Path("menu.krvxdebug");
    auto answer = [](GuiDialogKind kind, const std::string& chosen) {
        const char* list[] = {chosen.c_str(), nullptr};
        gui_file_dialog_callback(gui_file_dialog_user_data(kind), list, 0);
    };

    ASSERT_TRUE(ClickItem("###Menu_00", IdIn("###Menu_00", "Save Debug Settings...")));
    EXPECT_EQ(shown_kind, GuiDialogKind::kSaveDebugSettings);
    answer(GuiDialogKind::kSaveDebugSettings, Path("menu"));  // the extension is added
    Frame();
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_GE(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(gui_notification_count() - 1).title, "Debug settings saved");

    cpu->debug_state.breakpoints.clear();
    ASSERT_TRUE(OpenBarMenu("Debug"));
    ASSERT_TRUE(ClickItem("###Menu_00", IdIn("###Menu_00", "Load Debug Settings...")));
    EXPECT_EQ(shown_kind, GuiDialogKind::kLoadDebugSettings);
    answer(GuiDialogKind::kLoadDebugSettings, path);
    Frame();
    ASSERT_EQ(cpu->debug_state.breakpoints.size(), 1u);
    EXPECT_EQ(cpu->debug_state.breakpoints[0].start, 0x1234u);

    answer(GuiDialogKind::kLoadDebugSettings, Path("missing.krvxdebug"));
    Frame();
    EXPECT_STREQ(gui_notification(gui_notification_count() - 1).title, "Unable to load debug settings");
    gui_file_dialog_show = saved_show;
}
