// KRVIPX.COM over our NE2000 packet driver, both loaded from the built C: by
// the AUTOEXEC.BAT of a game on a machine with the card, in real program runs
// over --mcp-stdio: loading either again, sockets and their owners, a
// scheduled event and a packet to the own node on a lone machine; then two
// programs, one hosting and one joining, carry an IPX packet to socket 4545h
// and its answer back. On a machine without the card: KRVIPX with no packet
// driver and with one that refuses it, and the driver's command line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/temp_folder.h"
#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "common/free_port.h"

namespace {

bool CopyEmbedded(const char* name, const std::string& path) {
    const EmbeddedFile* f = FindEmbeddedFile(name);
    if (!f) return false;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f->data), f->size);
    return true;
}

// A home with an NE2000 at 300h, IRQ 10 (or no card), and a game folder
// holding the test program.
std::string MakeIpxHome(const std::string& root, const std::string& name, bool card = true) {
    const std::string home = root + "/" + name;
    std::filesystem::create_directories(home + "/game");
    if (!CopyEmbedded("IPXTEST.COM", home + "/game/IPXTEST.COM")) return "";
    if (!WriteScratchSettings(home, card ? "[Machine]\nNetworkCard = 1\nNetworkPort = 768\nNetworkIRQ = 10\n"
                                         : "[Machine]\nNetworkCard = 0\n"))
        return "";
    return home;
}

// The program's output once it has printed its verdict (or the bound ran out).
std::string OutputWhenDone(StdioProgram& p) {
    std::string text;
    for (int i = 0;
         i < 40000 && text.find("IPXT OK") == std::string::npos && text.find("IPXT FAIL") == std::string::npos; ++i)
        text = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
    return text;
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    }
    return lines;
}

// The load steps every mode with a card goes through, over the stack the
// start-up lines loaded: how each program ended (00 normal) and its exit
// code (1 driver already loaded, 2 IPX already installed).
const std::vector<std::string> kLoads = {
    "IPXT LOAD C:\\FREEDOS\\BIN\\NE2000.COM 00 01",
    "IPXT LOAD C:\\FREEDOS\\BIN\\KRVIPX.COM 00 02",
};

class IpxPrograms : public TempFolderTest {};

TEST_F(IpxPrograms, LoadOrderSocketsEventsAndOwnNode) {
    const std::string home = MakeIpxHome(dir_, "lone");
    ASSERT_FALSE(home.empty()) << "the guest programs are not built into the program";
    StdioProgram p;
    ASSERT_TRUE(p.Start(home, {"--run", "IPXTEST.COM L", home + "/game"}));
    const std::string text = OutputWhenDone(p);
    ASSERT_NE(text.find("IPXT OK"), std::string::npos) << text;
    EXPECT_EQ(Lines(text, "IPXT LOAD"), kLoads) << text;
    for (const char* said : {"NE2PKT: already loaded", "KRVIPX: already installed"})
        EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    const std::vector<std::string> node = Lines(text, "IPXT NODE ");
    ASSERT_EQ(node.size(), 1u) << text;
    const std::string mac = node[0].substr(10);
    ASSERT_EQ(mac.size(), 12u);
    EXPECT_EQ(mac.substr(0, 8), "024B5256");
    // The start-up lines' own words: both loaded, nothing refused or missing.
    const std::string screen = p.Screen();
    EXPECT_NE(screen.find("NE2PKT: INT 60h, IRQ 10, port 300h"), std::string::npos) << screen;
    EXPECT_NE(screen.find("KRVIPX: node " + mac + ", INT 60h"), std::string::npos) << screen;
    for (const char* fault : {"Bad command", "no packet driver", "usage", "no NE2000"})
        EXPECT_EQ(screen.find(fault), std::string::npos) << fault << "\n" << screen;
    // 4545h opens, a second open answers FFh, socket 0 takes the first
    // dynamic number.
    EXPECT_EQ(Lines(text, "IPXT OPEN"), std::vector<std::string>{"IPXT OPEN 00 FF 4000"});
    // Header and payload arrive over two fragments: 30 + 16 bytes.
    EXPECT_EQ(Lines(text, "IPXT RECV"), std::vector<std::string>{"IPXT RECV LOCA 00 002E FROM " + mac + " " + mac});
    EXPECT_EQ(Lines(text, "IPXT EVENT"), std::vector<std::string>{"IPXT EVENT 00"});
    EXPECT_EQ(Lines(text, "IPXT CLOSE"), std::vector<std::string>{"IPXT CLOSE 00 FC"});
    EXPECT_EQ(Lines(text, "IPXT ESR"), std::vector<std::string>{"IPXT ESR 0002"});
    // A child's short-lived socket (5555h) is free again after it ends; its
    // long-lived one (5656h) is still open.
    EXPECT_EQ(Lines(text, "IPXT OWNED"), std::vector<std::string>{"IPXT OWNED 00 FF"});
}

TEST_F(IpxPrograms, TwoProgramsExchangeAPacketOnSocket4545) {
    const std::string host_home = MakeIpxHome(dir_, "host");
    const std::string join_home = MakeIpxHome(dir_, "join");
    ASSERT_FALSE(host_home.empty());
    ASSERT_FALSE(join_home.empty());
    const std::string port = std::to_string(FreePort());
    StdioProgram host, joiner;
    // The programs run at normal speed once started: their minute of guest
    // time to hear from the peer is then a minute of the host's, however
    // fast an idle guest could otherwise run while the session connects.
    ASSERT_TRUE(host.Start(host_home, {"--host", port, "--boot-speed", "max", "--speed", "normal", "--run",
                                       "IPXTEST.COM H", host_home + "/game"}));
    ASSERT_TRUE(joiner.Start(join_home, {"--join", "127.0.0.1:" + port, "--boot-speed", "max", "--speed", "normal",
                                         "--run", "IPXTEST.COM J", join_home + "/game"}));
    const std::string joined = OutputWhenDone(joiner);
    const std::string hosted = OutputWhenDone(host);
    ASSERT_NE(hosted.find("IPXT OK"), std::string::npos) << hosted << "\n---\n" << joined;
    ASSERT_NE(joined.find("IPXT OK"), std::string::npos) << joined << "\n---\n" << hosted;
    EXPECT_EQ(Lines(hosted, "IPXT LOAD"), kLoads);
    EXPECT_EQ(Lines(joined, "IPXT LOAD"), kLoads);
    const std::vector<std::string> host_node = Lines(hosted, "IPXT NODE ");
    const std::vector<std::string> join_node = Lines(joined, "IPXT NODE ");
    ASSERT_EQ(host_node.size(), 1u);
    ASSERT_EQ(join_node.size(), 1u);
    const std::string host_mac = host_node[0].substr(10), join_mac = join_node[0].substr(10);
    EXPECT_NE(host_mac, join_mac) << "each machine has its own card address";
    // The PING came from the joiner's card, the PONG from the host's; the
    // immediate address and the header's source node agree.
    EXPECT_EQ(Lines(hosted, "IPXT RECV"),
              std::vector<std::string>{"IPXT RECV PING 00 002E FROM " + join_mac + " " + join_mac});
    EXPECT_EQ(Lines(joined, "IPXT RECV"),
              std::vector<std::string>{"IPXT RECV PONG 00 002E FROM " + host_mac + " " + host_mac});
}

// Without a card: KRVIPX finds no packet driver (1) and gives up on one that
// refuses its frame type (3); NE2000.COM takes "<int> <irq> <port>" (hex
// with or without 0x, decimal IRQ) and refuses anything else with its usage
// line (2), while a line it takes meets no card at that port (3).
TEST_F(IpxPrograms, WithoutACardKrvipxAndTheDriverRefuse) {
    const std::string home = MakeIpxHome(dir_, "nocard", false);
    ASSERT_FALSE(home.empty());
    StdioProgram p;
    ASSERT_TRUE(p.Start(home, {"--run", "IPXTEST.COM N", home + "/game"}));
    const std::string text = OutputWhenDone(p);
    ASSERT_NE(text.find("IPXT OK"), std::string::npos) << text;
    EXPECT_EQ(Lines(text, "IPXT LOAD"), (std::vector<std::string>{"IPXT LOAD C:\\FREEDOS\\BIN\\KRVIPX.COM 00 01",
                                                                  "IPXT LOAD C:\\FREEDOS\\BIN\\KRVIPX.COM 00 03"}))
        << text;
    for (const char* said : {"KRVIPX: no packet driver", "KRVIPX: packet driver refused",
                             "NE2PKT: no NE2000 at port 300h", "NE2PKT: no NE2000 at port 320h",
                             "NE2PKT: no NE2000 at port 340h", "NE2PKT: no NE2000 at port 280h", "NE2PKT: usage: "})
        EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    const std::vector<std::string> want = {
        "IPXT ARGS 0x60 10 0x300 00 03", "IPXT ARGS 60 3 320 00 03",        "IPXT ARGS 0X80 15 0x340 00 03",
        "IPXT ARGS 0x7f 2 0x280 00 03",  "IPXT ARGS 0x5F 10 0x300 00 02",   "IPXT ARGS 0x81 10 0x300 00 02",
        "IPXT ARGS 0x60 6 0x300 00 02",  "IPXT ARGS 0x60 16 0x300 00 02",   "IPXT ARGS 0x60 10 0x310 00 02",
        "IPXT ARGS 0x60 10 0x3F0 00 02", "IPXT ARGS 0x60 10 0x1E0 00 02",   "IPXT ARGS 0x60 10 0x400 00 02",
        "IPXT ARGS 0x60 10 00 02",       "IPXT ARGS 0x60 10 0x300 7 00 02", "IPXT ARGS 0x60 1O 0x300 00 02",
        "IPXT ARGS 0x 10 0x300 00 02",   "IPXT ARGS 0x60 10 0x10300 00 02",
    };
    EXPECT_EQ(Lines(text, "IPXT ARGS"), want) << text;
}

}  // namespace
