// A DOS program of ours drives the NE2000 of a lone machine over
// --mcp-stdio: DHCP, ARP and ping answered by the built-in gateway, frames
// moved with REP OUTSW / REP INSW, IRQ 10 counted; then the network status
// tool shows the same card and frames.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "front_fixture.h"

namespace {

TEST(NetworkGuest, PacketDriverRoadThroughTheGatewayAndTheStatusTool) {
    ASSERT_TRUE(std::filesystem::exists(ProgramPath())) << "build the korvane program first";
    const std::string dir = MakeScratchFolder();
    ASSERT_FALSE(dir.empty());
    const std::string game = dir + "/netgame";
    std::filesystem::create_directories(game);
    const EmbeddedFile* f = FindEmbeddedFile("NETPROBE.COM");
    ASSERT_NE(f, nullptr) << "NETPROBE.COM is not built into the program";
    std::ofstream(game + "/NET.COM", std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
    ASSERT_TRUE(WriteScratchSettings(dir, "[Machine]\nNetworkCard = 1\nNetworkPort = 768\nNetworkIRQ = 10\n"));

    StdioProgram p;
    ASSERT_TRUE(p.Start(dir, {"--run", "NET.COM", game}));
    std::string text;
    for (int i = 0; i < 20000 && text.find("NET OK") == std::string::npos && text.find("NET FAIL") == std::string::npos;
         ++i)
        text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
    ASSERT_NE(text.find("NET OK"), std::string::npos)
        << text << p.Call("get_network_status", nlohmann::json::object()).dump();

    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("NET ", 0) == 0 && line.find(" SUM ") == std::string::npos) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 10u) << text;
    ASSERT_EQ(lines[0].size(), 20u) << lines[0];
    const std::string mac = lines[0].substr(8);
    EXPECT_EQ(mac.substr(0, 8), "024B5256");
    // Ring headers: the OFFER (broadcast, group bit in the status) takes two
    // pages from 47h, the ARP reply and the echo reply one each.
    const std::vector<std::string> want = {
        "NET RX 21 49 0000015A",
        "NET DHCP 02 0A440064",
        "NET RX 01 4A 00000040",
        "NET ARP 00000002 024B52560001",
        "NET RX 01 4B 0000004E",
        "NET ICMP 00 00000001",
        "NET IRQ 3",
        // CR (remote DMA complete), CLDA just past the echo reply's CRC,
        // BNRY, TSR, NCR, FIFO, ISR, CRDA just past the reply's 74 bytes,
        // RSR, the tally counters and CURR.
        "NET REG 22 52 4A 4A 01 00 00 00 4E 4A 01 00 00 00 4B",
    };
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 9), want) << text;
    EXPECT_EQ(lines[9], "NET OK");

    const nlohmann::json s = p.Call("get_network_status", nlohmann::json::object());
    EXPECT_EQ(s["card"], "NE2000") << s.dump();
    EXPECT_EQ(s["base"], "0300");
    EXPECT_EQ(s["irq"], 10);
    std::string colons;
    for (size_t i = 0; i < 12; i += 2) colons += (i ? ":" : "") + mac.substr(i, 2);
    EXPECT_EQ(s["address"], colons);
    EXPECT_EQ(s["physical_address"], colons);
    EXPECT_EQ(s["ring"]["curr"], "4B");
    EXPECT_EQ(s["ring"]["bnry"], "4A");
    EXPECT_EQ(s["frames"]["sent"], 3);
    EXPECT_EQ(s["frames"]["received"], 3);
    ASSERT_EQ(s["last_frames"].size(), 6u) << s.dump();
    const nlohmann::json& newest = s["last_frames"][0];
    EXPECT_EQ(newest["direction"], "received");
    EXPECT_EQ(newest["type"], "0800");
    EXPECT_EQ(newest["source"], "02:4B:52:56:00:01");
    EXPECT_EQ(newest["destination"], colons);
    EXPECT_EQ(newest["length"], 74);
    EXPECT_EQ(s["last_frames"][5]["direction"], "sent");
    EXPECT_EQ(s["last_frames"][5]["length"], 342);
    EXPECT_EQ(s["last_frames"][5]["destination"], "FF:FF:FF:FF:FF:FF");
    EXPECT_EQ(s["session"]["mode"], "off");
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
