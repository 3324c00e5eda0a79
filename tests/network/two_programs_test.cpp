// Two copies of the built program on this computer, one hosting with --host
// and one joining with --join, both driven over --mcp-stdio: the joiner
// becomes machine 2, each lists the other, the session's pings give each a
// round-trip time to the other, and when the joiner's run ends the host lets
// it go. A joined machine's DOS program is answered by the gateway in the
// hosting program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "common/free_port.h"

namespace {

// Asks for the session until `done` holds, up to a generous bound.
nlohmann::json SessionWhen(StdioProgram& p, const std::function<bool(const nlohmann::json&)>& done) {
    nlohmann::json session;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        const nlohmann::json status = p.Call("get_network_status", nlohmann::json::object());
        if (status.is_null()) break;
        session = status["session"];
        if (done(session)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return session;
}

TEST(TwoPrograms, HostAndJoinOverLoopback) {
    char pattern[] = "/tmp/korvane_two_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::filesystem::create_directories(dir + "/host");
    std::filesystem::create_directories(dir + "/join");
    const std::string port = std::to_string(FreePort(SOCK_DGRAM));
    StdioProgram host, joiner;
    ASSERT_TRUE(host.Start(dir + "/host", {"--host", port}));
    nlohmann::json h = SessionWhen(host, [](const nlohmann::json& s) { return s.value("mode", "") == "host"; });
    ASSERT_EQ(h["mode"], "host") << h.dump();
    EXPECT_EQ(h["endpoint"], "127.0.0.1:" + port) << "hosting stays on the loopback address";
    EXPECT_EQ(h["machine"], 1);

    ASSERT_TRUE(joiner.Start(dir + "/join", {"--join", "127.0.0.1:" + port}));
    const nlohmann::json j = SessionWhen(joiner, [](const nlohmann::json& s) {
        return s.value("state", "") == "connected" && s["machines"].size() == 2;
    });
    EXPECT_EQ(j["mode"], "join") << j.dump();
    EXPECT_EQ(j["state"], "connected") << j.dump();
    EXPECT_EQ(j["machine"], 2);
    ASSERT_EQ(j["machines"].size(), 2u) << j.dump();
    EXPECT_EQ(j["machines"][1]["this"], true);
    EXPECT_EQ(j["machines"][0]["name"], "Korvane");
    h = SessionWhen(host, [](const nlohmann::json& s) { return s["machines"].size() == 2; });
    ASSERT_EQ(h["machines"].size(), 2u) << h.dump();
    EXPECT_EQ(h["machines"][1]["machine"], 2);

    // The session's pings cross between the two processes: each side soon
    // knows a round-trip time to the other (the host's row for itself says 0).
    auto timed = [](const nlohmann::json& s, int machine) {
        for (const nlohmann::json& m : s["machines"])
            if (m["machine"] == machine && m["rtt_ms"].is_number()) return m["rtt_ms"].get<int>();
        return -1;
    };
    h = SessionWhen(host, [&](const nlohmann::json& s) { return timed(s, 2) >= 0; });
    EXPECT_GE(timed(h, 2), 0) << h.dump();
    EXPECT_LT(timed(h, 2), 10000) << h.dump();
    const nlohmann::json j2 = SessionWhen(joiner, [&](const nlohmann::json& s) { return timed(s, 1) >= 0; });
    EXPECT_GE(timed(j2, 1), 0) << j2.dump();
    EXPECT_LT(timed(j2, 1), 10000) << j2.dump();

    // The joiner's run ends: it says so on its way out.
    joiner.Stop();
    h = SessionWhen(host, [](const nlohmann::json& s) { return s["machines"].size() == 1; });
    EXPECT_EQ(h["machines"].size(), 1u) << h.dump();
    host.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

namespace {

// A joined machine's DOS program asks the gateway, which lives in the
// hosting program, for a lease, the gateway's address and an echo: the
// frames go out over the session and the answers come back the same way.
TEST(TwoPrograms, JoinedGuestReachesTheHostsGateway) {
    char pattern[] = "/tmp/korvane_two_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::filesystem::create_directories(dir + "/host");
    std::filesystem::create_directories(dir + "/join/game");
    const EmbeddedFile* probe = FindEmbeddedFile("NETPROBE.COM");
    ASSERT_NE(probe, nullptr) << "NETPROBE.COM is not built into the program";
    std::ofstream(dir + "/join/game/NET.COM", std::ios::binary)
        .write(reinterpret_cast<const char*>(probe->data), probe->size);
    ASSERT_TRUE(
        WriteScratchSettings(dir + "/join", "[Machine]\nNetworkCard = 1\nNetworkPort = 768\nNetworkIRQ = 10\n"));
    const std::string port = std::to_string(FreePort(SOCK_DGRAM));
    StdioProgram host, joiner;
    ASSERT_TRUE(host.Start(dir + "/host", {"--host", port}));
    nlohmann::json h = SessionWhen(host, [](const nlohmann::json& s) { return s.value("mode", "") == "host"; });
    ASSERT_EQ(h["mode"], "host") << h.dump();
    // The joiner opens its game with a program that isn't there, and runs
    // the probe once it is in the session.
    ASSERT_TRUE(
        joiner.Start(dir + "/join", {"--join", "127.0.0.1:" + port, "--run", "ABSENT.COM", dir + "/join/game"}));
    const nlohmann::json j =
        SessionWhen(joiner, [](const nlohmann::json& s) { return s.value("state", "") == "connected"; });
    ASSERT_EQ(j["state"], "connected") << j.dump();
    const nlohmann::json ran = joiner.Call("run_program", {{"command", "NET.COM"}});
    ASSERT_EQ(ran.value("success", false), true) << ran.dump();
    std::string text;
    for (int i = 0; i < 20000 && text.find("NET OK") == std::string::npos && text.find("NET FAIL") == std::string::npos;
         ++i)
        text = joiner.Call("get_program_output", nlohmann::json::object()).value("text", "");
    ASSERT_NE(text.find("NET OK"), std::string::npos) << text;
    EXPECT_NE(text.find("NET DHCP 02 0A440064"), std::string::npos) << text;
    EXPECT_NE(text.find("NET ARP 00000002 024B52560001"), std::string::npos) << text;
    EXPECT_NE(text.find("NET ICMP 00 00000001"), std::string::npos) << text;
    const nlohmann::json card = joiner.Call("get_network_status", nlohmann::json::object());
    EXPECT_EQ(card["frames"]["sent"], 3) << card.dump();
    EXPECT_EQ(card["frames"]["received"], 3) << card.dump();
    joiner.Stop();
    host.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
