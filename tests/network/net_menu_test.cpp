// The Network menu's logic: the addresses given to joining machines, the
// status line for each state, and when the network card is offered.
#include "net/net_menu.h"

#include <gtest/gtest.h>

#include "net/net_session.h"

namespace {

// Checks the menu's decisions as plain functions of their input: a list of interfaces becomes
// address strings, a session's fields become a text and a colour, and four flags decide whether a
// card is offered. Sessions are filled in by hand and no connection is made. The one call that
// looks at the real system is NetOwnAddresses, so its results are checked by rule and not by
// value.
TEST(NetMenu, OwnAddressesLeaveOutLoopbackLinkLocalAndDownInterfaces) {
    // Addresses are numbers with the first part in the top byte, so 0xC0A80114 is 192.168.1.20.
    auto a = [](uint32_t ip, bool up = true, bool running = true, bool loopback = false) {
        NetInterfaceAddress x;
        x.address = ip;
        x.up = up;
        x.running = running;
        x.loopback = loopback;
        return x;
    };
    std::vector<NetInterfaceAddress> list = {
        a(0x7F000001, true, true, true), a(0xA9FE0102), a(0xC0A80114), a(0x0A000001, false),
        a(0x0A000002, true, false),      a(0x0A000003)};
    EXPECT_EQ(NetUsableAddresses(list), (std::vector<std::string>{"192.168.1.20", "10.0.0.3"}));
    std::vector<NetInterfaceAddress> many;
    for (uint32_t i = 1; i <= 12; ++i) many.push_back(a(0x0A000000 + i));
    // At most eight addresses are given, however many qualify.
    EXPECT_EQ(NetUsableAddresses(many).size(), 8u);
    EXPECT_TRUE(NetUsableAddresses({a(0x7F000001, true, true, true), a(0xA9FE0001)}).empty());
    // The system's own list follows the same rules.
    for (const std::string& own : NetOwnAddresses()) {
        // Searching backwards from position 0 can match just at the start, so this tests the
        // prefix.
        EXPECT_NE(own.rfind("127.", 0), 0u) << own;
        EXPECT_NE(own.rfind("169.254.", 0), 0u) << own;
    }
}

TEST(NetMenu, StatusLineByState) {
    NetSession s;
    // Starts at a colour the first call must change, so a call that leaves it alone fails the
    // check.
    NetStatusColour colour = NetStatusColour::Blue;
    EXPECT_EQ(NetStatusLine(s, true, &colour), "No session");
    EXPECT_EQ(colour, NetStatusColour::Red);
    s.state = SessionState::Joining;
    s.endpoint = "10.0.0.1:28183";
    EXPECT_EQ(NetStatusLine(s, true, &colour), "Joining 10.0.0.1:28183");
    EXPECT_EQ(colour, NetStatusColour::Violet);
    s.state = SessionState::InSession;
    s.role = SessionRole::Client;
    s.own_number = 3;
    for (int i : {1, 2, 3}) s.machines[i].present = 1;
    EXPECT_EQ(NetStatusLine(s, true, &colour), "Machine 3 of 3 on 10.0.0.1:28183");
    EXPECT_EQ(colour, NetStatusColour::Blue);
    // The missing card comes before the session text, even for a client in a session.
    EXPECT_EQ(NetStatusLine(s, false, &colour), "This machine has no network card");
    EXPECT_EQ(colour, NetStatusColour::Red);
    s.role = SessionRole::Host;
    s.machine_limit = 4;
    s.endpoint = "port 28183";
    EXPECT_EQ(NetStatusLine(s, true, &colour), "Hosting on port 28183, 3 of 4 machines");
    s.role = SessionRole::None;
    s.state = SessionState::Ended;
    s.error_text = "Lost the host";
    EXPECT_EQ(NetStatusLine(s, true, &colour), "Lost the host");
    EXPECT_EQ(colour, NetStatusColour::Red);
}

TEST(NetMenu, NetworkCardIsOfferedOnlyToAPoweredMachineWithoutOne) {
    struct Case {
        bool loading, powered, card, linked, offer;
    };
    // The first row is the one offer. Each other row changes a single flag of it, so every
    // condition is shown to block alone.
    const Case cases[] = {
        {false, true, false, false, true}, {true, true, false, false, false}, {false, false, false, false, false},
        {false, true, true, false, false}, {false, true, false, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetOfferNetworkCard(c.loading, c.powered, c.card, c.linked), c.offer)
            << c.loading << c.powered << c.card << c.linked;
}

}  // namespace
