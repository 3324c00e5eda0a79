// The network status tool over a machine with and without the NE2000, read
// after the card has sent and received frames through the lone machine's
// switch.

#include <cstring>
#include <vector>

#include "devices/ne2000.h"
#include "devices/net_link.h"
#include "front/emu_network.h"
#include "machine/machine_model.h"
#include "mcp/mcp_helpers.h"
#include "net/net_switch.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Puts an NE2000 into a powered machine and compares what get_network_status answers with the
// card's own state. The fixture restarts the machine with chosen card settings and hands out the
// live device, so tests set its registers and buffer RAM directly where a guest driver would use
// I/O ports. One test calls the card's send and receive paths itself; another lets emulated frames
// carry a request through the switch and back. Card() is used only after PowerWithCard has set the
// card up.
class NetworkToolTest : public ToolsTest {
protected:
    void PowerWithCard(int port, int irq) {
        emu_power_off();
        emu_core->machine_settings[kSetNetworkCard] = 1;
        emu_core->machine_settings[kSetNetworkPort] = port;
        emu_core->machine_settings[kSetNetworkIrq] = irq;
        ASSERT_TRUE(emu_power_on());
    }
    Ne2000& Card() { return *CoreDevices(emu_core).ne2000; }
};

// Comparing the whole object also proves that no register field is present when there is no card.
TEST_F(NetworkToolTest, WithoutACardTheAnswerIsNoneAndTheSession) {
    const json off =
        json::parse(R"({"mode":"off","state":"idle","machine":0,"machines":[],"limit":8,"stale_frames":0})");
    EXPECT_EQ(Call("get_network_status"), json::object({{"card", "none"}, {"session", off}}));
}

TEST_F(NetworkToolTest, CardRegistersAndTheLastSixteenFramesNewestFirst) {
    PowerWithCard(0x340, 11);
    json a = Call("get_network_status");
    // Counts the top-level fields, so adding or removing one in the tool means changing this
    // number.
    EXPECT_EQ(a.size(), 22u);
    EXPECT_EQ(a["card"], "NE2000");
    EXPECT_EQ(a["base"], "0340");
    EXPECT_EQ(a["irq"], 11);
    EXPECT_EQ(a["irq_line"], false);
    const std::string mac = a["address"];
    EXPECT_EQ(mac.substr(0, 12), "02:4B:52:56:");
    EXPECT_EQ(a["cr"], json::parse(R"({"value":"21","stop":true,"start":false,"transmitting":false,
                                       "remote_dma":4,"page":0})"));
    EXPECT_EQ(a["isr"]["rst"], true);
    EXPECT_EQ(a["last_frames"], json::array());
    EXPECT_EQ(a["session"]["mode"], "off");

    // Twenty frames: short ones the guest sends (type 0000, zero addresses)
    // and received ones through the card's receive path.
    Ne2000& c = Card();
    c.cr = 0x22;
    c.pstart = 0x46;
    c.pstop = 0x80;
    c.bnry = 0x46;
    c.curr = 0x47;
    c.rcr = 0x04;
    std::vector<uint8_t> frame(100, 0);
    std::memset(frame.data(), 0xFF, 6);
    std::memcpy(frame.data() + 6, "\x02\x4B\x52\x56\x00\x01", 6);
    frame[12] = 0x08;
    frame[13] = 0x06;
    for (int i = 0; i < 20; ++i) {
        // Odd turns send, so turn 19 makes the newest entry a sent frame and turn 18 the received
        // one below it. The list keeps 16 of the 20, while the counters still reach 10 each.
        if (i % 2) {
            // Ten bytes end before the type field at offset 12, yet the entry still reports a
            // type, as zeros.
            c.tbcr = 10;
            c.TransmitFrame(0);
        } else {
            // The 104 counts four CRC bytes after the 100 in the buffer; the tool reports 100.
            c.ReceiveFrame(frame.data(), 104, 0);
            c.bnry = c.curr;
        }
    }
    a = Call("get_network_status");
    ASSERT_EQ(a["last_frames"].size(), 16u);
    EXPECT_EQ(a["last_frames"][0], json::parse(R"({"direction":"sent","length":10,"type":"0000",
        "source":"00:00:00:00:00:00","destination":"00:00:00:00:00:00","status":"00"})"));
    EXPECT_EQ(a["last_frames"][1], json::parse(R"({"direction":"received","length":100,"type":"0806",
        "source":"02:4B:52:56:00:01","destination":"FF:FF:FF:FF:FF:FF","status":"21"})"));
    EXPECT_EQ(a["frames"]["sent"], 10);
    EXPECT_EQ(a["frames"]["received"], 10);
    EXPECT_EQ(a["ring"]["curr"], mcp_hex(c.curr, 2));
}

// A lone machine reaches the gateway: an ARP request the card sends comes
// back as the gateway's reply in the card's ring after a few frames.
TEST_F(NetworkToolTest, LoneMachineGetsTheGatewaysArpReply) {
    PowerWithCard(0x300, 10);
    Ne2000& c = Card();
    // Started, receiving broadcasts and its own address, ring 0x46-0x80.
    c.pstart = 0x46;
    c.pstop = 0x80;
    c.bnry = 0x46;
    c.curr = 0x47;
    c.rcr = 0x04;
    // A unicast reply is matched against par, since this rcr value lets in broadcasts only.
    std::memcpy(c.par, c.mac, 6);
    c.WriteCommand(0x22, CoreDevices(emu_core).scheduler->now);
    std::vector<uint8_t> arp(60, 0);
    std::memset(arp.data(), 0xFF, 6);
    std::memcpy(arp.data() + 6, c.mac, 6);
    const uint8_t body[] = {0x08, 0x06, 0, 1, 8, 0, 6, 4, 0, 1};
    std::memcpy(arp.data() + 12, body, sizeof(body));
    std::memcpy(arp.data() + 22, c.mac, 6);
    const uint8_t ips[] = {10, 68, 0, 100, 0, 0, 0, 0, 0, 0, 10, 68, 0, 1};
    std::memcpy(arp.data() + 28, ips, sizeof(ips));
    // Page 0x40 is card address 0x4000, which masks with 0x3FFF to offset 0 of ram.
    std::memcpy(c.ram, arp.data(), arp.size());
    c.tpsr = 0x40;
    c.tbcr = 60;
    // 0x26 adds the transmit bit to 0x22, so the frame, tpsr and tbcr must be in place first.
    c.WriteCommand(0x26, CoreDevices(emu_core).scheduler->now);
    c.ScheduleNextEvent();
    for (int i = 0; i < 5 && c.received_count == 0; ++i) emu_update();
    ASSERT_EQ(c.received_count, 1u);
    EXPECT_EQ(emu_network_lone_switch()->gateway->arp_replies, 1u);
    // The first frame lands at curr, page 0x47, offset 0x700. Four header bytes come first, with
    // the length low byte first: 60 + 4 CRC = 64.
    const uint8_t* header = c.ram + (0x4700 & 0x3FFF);
    EXPECT_EQ(header[0], 0x01);
    EXPECT_EQ(header[2] | (header[3] << 8), 64);
    EXPECT_EQ(header[4 + 12], 0x08);
    EXPECT_EQ(header[4 + 13], 0x06);
    EXPECT_EQ(header[4 + 21], 2) << "ARP reply";
    json a = Call("get_network_status");
    EXPECT_EQ(a["last_frames"][0]["source"], "02:4B:52:56:00:01");
}

}  // namespace
