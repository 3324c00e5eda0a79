// The Network menu and the server items of the Debug menu and status row:
// the session's status line and machines table, this computer's addresses,
// a recent host picked, the "Network Card" dialog before a session starts on
// a machine without one, the menu's items in and out of a session, and the
// GDB server started, reached and stopped from the menu.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/application.h"
#include "front/config.h"
#include "devices/ne2000.h"
#include "front/emu.h"
#include "front/emu_network.h"
#include "gdb/gdb_server.h"
#include "gdb/gdb_target.h"
#include "headless_fixture.h"
#include "machine/korvane_core.h"
#include "net/net_session.h"

namespace {

// A loopback socket bound to a port the system picked; listening when asked
// (it then holds the port against anyone else).
struct PortHolder {
    // -1 stands for "no socket", which lets Close() run twice, once by hand and once from the
    // destructor.
    int fd = -1;
    // Stays -1 unless bind, getsockname and, when asked for, listen all succeed, so a caller
    // checks for a value above 0 before relying on it.
    int port = -1;
    explicit PortHolder(bool listening) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves sin_port at 0, which asks the system to pick a free port. The
        // number is unknown until getsockname writes it back into the same structure.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0 && (!listening || ::listen(fd, 1) == 0))
            port = ntohs(sa.sin_port);
    }
    ~PortHolder() { Close(); }
    void Close() {
        if (fd >= 0) ::close(fd);
        // Forgetting the descriptor keeps a later Close() from closing an unrelated file that was
        // given the same number in the meantime.
        fd = -1;
    }
};

// The temporary holder lives until the port has been read and is then destroyed, so the port is
// free again on return and the code under test can bind it. Nothing holds the number from then on,
// so ask for it right before use.
int FreePort() { return PortHolder(false).port; }

// Returns a connected descriptor that the caller must close, or -1 when nothing accepts
// connections on the port. The GDB test uses it both ways: to reach the server and to prove that
// it is gone.
int ConnectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system completes a loopback connection as soon as a listener has room in its queue.
    // Success here doesn't mean that the server has accepted the client yet.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One interface entry of a made-up address list.
struct FakeInterface {
    const char* name;
    // AF_INET entries get their address parsed, AF_INET6 entries get an empty address of that
    // family, and 0 leaves the entry with no address at all.
    int family;
    const char* address;
    unsigned flags;
};

// Fixture that gives the tests a visible menu and known network settings, and afterwards ends
// whatever dialog, session or GDB server a test left behind, even when an assertion cut it short.
class GuiNetworkMenu : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_visible_ = application_menu_visible;
        application_menu_visible = true;
        config_network.HostAddress = "127.0.0.1";
        config_network.Name = "";
        config_network.Password = "";
        config_network.Address = "";
        // Must follow the assignments above: starting a session writes these edit buffers back
        // over the settings, so stale text from an earlier test would otherwise win.
        gui_network_load_buffers(true);
    }
    void TearDown() override {
        // The pending dialog, the session and the server are ended before the base fixture is
        // taken down.
        gui_network_cancel_card();
        emu_network_leave();
        if (gdb_server) gdb_server_stop();
        application_menu_visible = saved_visible_;
        config_debug.Debug = false;
        GuiTest::TearDown();
    }
    // The row-th item of the open menu (no separator above it) with the
    // pointer on it; whether it was hovered as a disabled item.
    bool RowDisabled(int row, const char* label) {
        // Finds the row by geometry instead of by id, so rows are counted from 0 and must all have
        // the same height. The pointer is left on the row afterwards, and callers make use of
        // that.
        const ImGuiStyle& style = ImGui::GetStyle();
        ImGuiWindow* w = ImGui::FindWindowByName("###Menu_00");
        EXPECT_NE(w, nullptr);
        if (!w) return false;
        // A row is one text line plus the vertical item spacing. With h = 20, row 2 is hit at 2 *
        // 20 + 10 = 50 pixels below the window's top padding, the middle of the row.
        const float h = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
        const ImVec2 at(w->Pos.x + 24, w->Pos.y + style.WindowPadding.y + h * row + h / 2);
        // Hovering is worked out while a frame is drawn, so frames have to pass before the context
        // tells what lies under the pointer.
        for (int f = 0; f < 10; ++f) {
            ImGui::GetIO().AddMousePosEvent(at.x, at.y);
            Frame();
        }
        ImGuiContext& g = *ImGui::GetCurrentContext();
        // Guards the geometry: if the layout shifts and another item is hit, this fails instead of
        // letting the wrong item's disabled flag pass for the answer.
        EXPECT_EQ(g.HoveredId, IdIn("###Menu_00", label)) << label;
        return g.HoveredIdIsDisabled;
    }
    bool saved_visible_ = false;
};

}  // namespace

TEST_F(GuiNetworkMenu, StatusLineFollowsTheSession) {
    NetSession s;
    s.endpoint = "127.0.0.1:28183";
    s.machine_limit = 4;
    // The table is indexed by machine number, starting at 1. Two present machines with a limit of
    // 4 give the host "2 of 4 machines", while the guest's "Machine 2 of 2" pairs its own number
    // with the present count.
    s.machines[1].present = s.machines[2].present = 1;
    // Set for all the cases, though just the Ended one may show it.
    s.error_text = "Wrong password";
    // The card flag matters by state: a missing card replaces the hosting line once in a session,
    // but a guest that is still joining keeps its "Joining" line.
    const struct {
        SessionState state;
        SessionRole role;
        bool card;
        const char* text;
        int color;
    } cases[] = {
        {SessionState::NoSession, SessionRole::None, true, "No session", kGuiNetworkRed},
        {SessionState::Joining, SessionRole::Client, false, "Joining 127.0.0.1:28183", kGuiNetworkViolet},
        {SessionState::InSession, SessionRole::Host, true, "Hosting on 127.0.0.1:28183, 2 of 4 machines",
         kGuiNetworkBlue},
        {SessionState::InSession, SessionRole::Client, true, "Machine 2 of 2 on 127.0.0.1:28183", kGuiNetworkBlue},
        {SessionState::InSession, SessionRole::Host, false, "This machine has no network card", kGuiNetworkRed},
        {SessionState::Ended, SessionRole::None, true, "Wrong password", kGuiNetworkRed},
    };
    for (const auto& c : cases) {
        s.state = c.state;
        s.role = c.role;
        s.own_number = c.role == SessionRole::Client ? 2 : 1;
        // Reset on each round so that a colour left from the previous case can't pass for a fresh
        // one.
        int color = -1;
        EXPECT_EQ(gui_network_status(s, c.card, &color), c.text);
        EXPECT_EQ(color, c.color) << c.text;
    }
    // The same colour differs between the themes; plain text is white on dark.
    config_emulator.Theme = 1;
    EXPECT_FLOAT_EQ(gui_network_color(kGuiNetworkPlain).x, 1.0f);
    config_emulator.Theme = 0;
    EXPECT_FLOAT_EQ(gui_network_color(kGuiNetworkPlain).x, 0.129f);
}

TEST_F(GuiNetworkMenu, MachinesTableListsPresentMachinesInOrder) {
    NetSession s;
    s.own_number = 3;
    // The values are the present flag, the name and the ping in milliseconds. Slots 2 and 4 stay
    // absent, so the rows must skip the gaps yet keep the numbers 1, 3 and 5.
    s.machines[1] = {1, "Alpha", 12};
    // This computer's own entry: its ping of 0 must come out as "This machine", not "0 ms". Entry
    // 5 has a ping of -1, which is shown as "-".
    s.machines[3] = {1, "table-name", 0};
    s.machines[5] = {1, "Echo", -1};
    // The name in the settings wins over the one in the table for this machine's own row; with an
    // empty setting the table's name is used.
    for (const char* setting : {"Me", ""}) {
        config_network.Name = setting;
        const std::vector<GuiNetworkMachineRow> rows = gui_network_machine_rows(s);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].number, 1);
        EXPECT_EQ(rows[0].name, "Alpha");
        EXPECT_EQ(rows[0].ping, "12 ms");
        EXPECT_FALSE(rows[0].self);
        EXPECT_EQ(rows[1].number, 3);
        EXPECT_EQ(rows[1].name, *setting ? "Me" : "table-name");
        EXPECT_EQ(rows[1].ping, "This machine");
        EXPECT_TRUE(rows[1].self);
        EXPECT_EQ(rows[2].number, 5);
        EXPECT_EQ(rows[2].ping, "-");
    }
}

TEST_F(GuiNetworkMenu, OwnAddressesSkipLoopbackLinkLocalAndIdleInterfaces) {
    const unsigned up = IFF_UP | IFF_RUNNING;
    // Builds the linked list that getifaddrs would return from plain entries, so the filter can be
    // tested without depending on the computer's real interfaces.
    auto texts = [](const std::vector<FakeInterface>& list, int port) {
        // The three vectors get their full size up front and never grow, because the entries point
        // into them and into each other.
        std::vector<ifaddrs> entries(list.size());
        std::vector<sockaddr_in> addresses(list.size());
        std::vector<sockaddr_in6> v6(list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            entries[i] = ifaddrs{};
            entries[i].ifa_name = const_cast<char*>(list[i].name);
            entries[i].ifa_flags = list[i].flags;
            if (list[i].family == AF_INET) {
                addresses[i] = sockaddr_in{};
                addresses[i].sin_family = AF_INET;
                inet_pton(AF_INET, list[i].address, &addresses[i].sin_addr);
                entries[i].ifa_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
            } else if (list[i].family == AF_INET6) {
                v6[i] = sockaddr_in6{};
                v6[i].sin6_family = AF_INET6;
                entries[i].ifa_addr = reinterpret_cast<sockaddr*>(&v6[i]);
            }
            entries[i].ifa_next = i + 1 < list.size() ? &entries[i + 1] : nullptr;
        }
        // data() of an empty vector need not be null, so the empty list is passed as an explicit
        // null pointer.
        return gui_network_address_texts(list.empty() ? nullptr : entries.data(), port);
    };
    // Two entries survive, in list order. The others fall out for being loopback, IPv6, link-local
    // (169.254.x.x), up but not running, down, or without an address.
    const std::vector<FakeInterface> mixed = {
        {"lo", AF_INET, "127.0.0.1", up | IFF_LOOPBACK},
        {"eth0", AF_INET6, "", up},
        {"eth0", AF_INET, "192.168.1.20", up},
        {"eth1", AF_INET, "169.254.7.9", up},
        {"eth2", AF_INET, "10.0.0.5", IFF_UP},
        {"eth3", AF_INET, "10.0.0.6", 0},
        {"tun0", 0, "", up},
        {"wlan0", AF_INET, "172.16.0.254", up},
    };
    EXPECT_EQ(texts(mixed, 28183), (std::vector<std::string>{"192.168.1.20:28183", "172.16.0.254:28183"}));
    // Only loopback and link-local: the menu says "No network".
    EXPECT_TRUE(
        texts({{"lo", AF_INET, "127.0.0.1", up | IFF_LOOPBACK}, {"eth0", AF_INET, "169.254.0.1", up}}, 1).empty());
    EXPECT_TRUE(texts({}, 1).empty());
    std::vector<FakeInterface> many;
    static const char* const kTen[] = {"10.1.0.1", "10.1.0.2", "10.1.0.3", "10.1.0.4", "10.1.0.5",
                                       "10.1.0.6", "10.1.0.7", "10.1.0.8", "10.1.0.9", "10.1.0.10"};
    for (const char* a : kTen) many.push_back({"eth", AF_INET, a, up});
    // All ten addresses would qualify, but the result stops at eight and keeps the first ones, so
    // the last is 10.1.0.8.
    const std::vector<std::string> eight = texts(many, 80);
    ASSERT_EQ(eight.size(), 8u);
    EXPECT_EQ(eight.back(), "10.1.0.8:80");
}

TEST_F(GuiNetworkMenu, RecentHostFillsTheJoinAddressAndPort) {
    const struct {
        const char* entry;
        const char* host;
        int port;
    } cases[] = {
        {"game.example:4000", "game.example", 4000},
        {"10.1.2.3", "10.1.2.3", 28183},
        {"10.1.2.4:70000", "10.1.2.4", 28183},
    };
    for (const auto& c : cases) {
        // Set again on each round because a pick can change it. An entry without a port, or with
        // one above 65535 such as 70000, must leave this value alone while its host is still
        // taken.
        config_network.Port = 28183;
        gui_network_pick_recent(c.entry);
        EXPECT_STREQ(gui_network_join_address_text(), c.host) << c.entry;
        EXPECT_EQ(config_network.Address, c.host) << c.entry;
        EXPECT_EQ(config_network.Port, c.port) << c.entry;
    }
    // A name longer than the field keeps its first 255 bytes.
    gui_network_pick_recent(std::string(300, 'h') + ":99");
    // The cut applies to the host part alone: of 300 letters 255 remain, and the port behind them
    // is still read as 99.
    EXPECT_EQ(std::strlen(gui_network_join_address_text()), 255u);
    EXPECT_EQ(config_network.Port, 99);
}

// Walks the card dialog through cancel, a failed start and a successful one. Action 1 is hosting
// and 2 is joining; the pending action is 0 when no question is open.
TEST_F(GuiNetworkMenu, AMachineWithoutACardIsOfferedOneBeforeHosting) {
    config_machine.NetworkCard = 0;
    emu_apply_machine_config();
    ASSERT_TRUE(emu_power_on());
    ASSERT_FALSE(gui_network_machine_has_card());
    PortHolder busy(true);
    ASSERT_GT(busy.port, 0);

    // "Host Session" asks first; "Cancel" starts nothing.
    config_network.Port = FreePort();
    // False here means that the start was put off, not that it failed: the wanted action is kept
    // as pending until the dialog is answered.
    EXPECT_FALSE(gui_network_start(1));
    EXPECT_EQ(gui_network_pending_action(), 1);
    // The dialog appears when a frame is drawn, and likewise needs a frame to go away after the
    // cancel.
    Frame();
    EXPECT_TRUE(gui_modal_open());
    ImGuiWindow* modal = Window("Network Card");
    ASSERT_TRUE(modal && modal->Active);
    gui_network_cancel_card();
    Frame();
    EXPECT_FALSE(gui_modal_open());
    EXPECT_EQ(gui_network_pending_action(), 0);
    EXPECT_EQ(emu_network_session().role, SessionRole::None);
    EXPECT_EQ(config_machine.NetworkCard, 0);

    // "Add and Reset" with a port another program holds: the card is set,
    // hosting fails, and the machine is not reset.
    config_network.Port = busy.port;
    // Asks again, since the cancel above put the pending action back to 0.
    EXPECT_FALSE(gui_network_start(1));
    // Cleared so that the search below sees just the notices raised by this attempt.
    gui_notifications_clear();
    EXPECT_FALSE(gui_network_add_card_and_start());
    EXPECT_EQ(config_machine.NetworkCard, 1);
    EXPECT_EQ(emu_network_session().role, SessionRole::None);
    bool reset_shown = false;
    for (int i = 0; i < gui_notification_count(); ++i) reset_shown |= std::string(gui_notification(i).title) == "Reset";
    EXPECT_FALSE(reset_shown);

    // Again on a free port: hosting starts and the reset brings the card in.
    config_machine.NetworkCard = 0;
    // The failed attempt left the card in the settings. The setting is taken back, applied and
    // followed by a reset, so that the machine really is without a card again.
    emu_apply_machine_config();
    emu_reset();
    ASSERT_FALSE(gui_network_machine_has_card());
    config_network.Port = FreePort();
    EXPECT_FALSE(gui_network_start(1));
    EXPECT_TRUE(gui_network_add_card_and_start());
    EXPECT_EQ(emu_network_session().role, SessionRole::Host);
    EXPECT_EQ(emu_network_session().state, SessionState::InSession);
    EXPECT_TRUE(gui_network_machine_has_card());
    EXPECT_EQ(gui_network_pending_action(), 0);

    // With a card nothing is asked: joining goes straight to the session.
    emu_network_leave();
    config_network.Address = "127.0.0.1";
    gui_network_load_buffers(true);
    // The busy socket listens but never accepts or answers, so the connection can open while the
    // session handshake can't finish. That keeps the state at Joining for the check below.
    config_network.Port = busy.port;
    EXPECT_TRUE(gui_network_start(2));
    EXPECT_EQ(gui_network_pending_action(), 0);
    EXPECT_EQ(emu_network_session().state, SessionState::Joining);
}

TEST_F(GuiNetworkMenu, StartWritesTheFieldsToTheSettings) {
    config_network.HostAddress = "127.0.0.1";
    config_network.Name = "Player One";
    config_network.Password = "secret";
    gui_network_load_buffers(true);
    // The settings change behind the menu's back; the buffers are the truth.
    config_network.Name = "changed";
    config_network.HostAddress = "";
    config_network.Port = FreePort();
    ASSERT_FALSE(gui_network_needs_card());  // no machine powered: nothing to offer
    EXPECT_TRUE(gui_network_start(1));
    EXPECT_EQ(config_network.Name, "Player One");
    EXPECT_EQ(config_network.HostAddress, "127.0.0.1");
    EXPECT_EQ(config_network.Password, "secret");
    EXPECT_EQ(emu_network_session().endpoint, "127.0.0.1:" + std::to_string(config_network.Port));
}

TEST_F(GuiNetworkMenu, ItemsAndStatusRowInAndOutOfASession) {
    Frame();
    ASSERT_TRUE(OpenBarMenu("Network"));
    EXPECT_FALSE(RowDisabled(0, "Host Session"));
    EXPECT_FALSE(RowDisabled(1, "Join Session"));
    EXPECT_TRUE(RowDisabled(2, "Leave Session"));
    // gui_status_items fills the array from the front and returns how many entries it wrote;
    // entries past that count mean nothing.
    GuiStatusItem items[5];
    EXPECT_EQ(gui_status_items(items), 0);
    Click(5, 600);

    config_network.Port = FreePort();
    config_network.Name = "Host";
    gui_network_load_buffers(true);
    ASSERT_TRUE(gui_network_start(1));
    ASSERT_EQ(gui_status_items(items), 1);
    EXPECT_EQ(items[0].text, "NET: 1/1 (HOST)");
    EXPECT_EQ(items[0].color, kGuiGameDatabase);

    ASSERT_TRUE(OpenBarMenu("Network"));
    EXPECT_TRUE(RowDisabled(0, "Host Session"));
    // Read before the next RowDisabled call, which moves the pointer off this row.
    ImGuiWindow* tip = Window("##Tooltip_00");
    EXPECT_TRUE(tip && tip->Active);  // a greyed item still explains itself
    EXPECT_TRUE(RowDisabled(1, "Join Session"));
    EXPECT_FALSE(RowDisabled(2, "Leave Session"));
    // Clicks where the pointer already is: the RowDisabled call just above left it on "Leave
    // Session", so that call has to stay the last one before the click.
    Click(ImGui::GetIO().MousePos.x, ImGui::GetIO().MousePos.y);
    EXPECT_EQ(emu_network_session().role, SessionRole::None);
    EXPECT_EQ(gui_status_items(items), 0);

    // A guest still joining, then machine 2 of 3.
    NetSession& s = emu_network_session();
    s.role = SessionRole::Client;
    s.state = SessionState::Joining;
    ASSERT_EQ(gui_status_items(items), 1);
    EXPECT_EQ(items[0].text, "NET: JOINING");
    EXPECT_EQ(items[0].color, kGuiGameDescriptor);
    s.state = SessionState::InSession;
    s.own_number = 2;
    for (int n = 1; n <= 3; ++n) s.machines[n].present = 1;
    ASSERT_EQ(gui_status_items(items), 1);
    // The first figure is this machine's own number and the second the count of present machines:
    // number 2 with machines 1 to 3 present gives 2/3.
    EXPECT_EQ(items[0].text, "NET: 2/3 (GUEST)");
    EXPECT_EQ(items[0].color, kGuiGameDatabase);
    s.role = SessionRole::None;
    s.state = SessionState::NoSession;
    for (SessionMachine& m : s.machines) m = SessionMachine();
}

// Load Default Settings ends a hosted session, but only once nothing
// refused the reset: while a job runs the machine stays in it.
TEST_F(GuiNetworkMenu, LoadDefaultSettingsLeavesTheSessionOnlyWhenItGoesAhead) {
    config_network.Port = FreePort();
    config_network.Name = "Host";
    gui_network_load_buffers(true);
    ASSERT_TRUE(gui_network_start(1));
    // A job without callbacks does no work by itself and counts as running until gui_finish_job,
    // which makes the refusal below repeatable.
    ASSERT_TRUE(gui_start_job(nullptr, nullptr));
    EXPECT_FALSE(gui_load_default_settings());
    EXPECT_EQ(emu_network_session().role, SessionRole::Host);
    gui_finish_job();
    EXPECT_TRUE(gui_load_default_settings());
    EXPECT_EQ(emu_network_session().role, SessionRole::None);
    GuiStatusItem items[5];
    EXPECT_EQ(gui_status_items(items), 0);
}

TEST_F(GuiNetworkMenu, GdbServerStartsIsReachedAndStops) {
    ASSERT_NE(gdb_server, nullptr);
    config_debug.GDBPort = FreePort();
    int color = -1;
    EXPECT_EQ(gui_gdb_status(&color), "Stopped");
    EXPECT_EQ(color, kGuiError);

    ASSERT_TRUE(gui_gdb_start());
    const int port = config_debug.GDBPort;
    // The state is 0 when stopped, 1 when listening and 2 with a debugger connected. The status
    // line and the status row must agree with it at each step.
    EXPECT_EQ(gui_gdb_state(), 1);
    EXPECT_EQ(gui_gdb_status(&color), "Listening on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(color, kGuiSuccess);
    GuiStatusItem items[5];
    ASSERT_EQ(gui_status_items(items), 1);
    EXPECT_EQ(items[0].text, "GDB: " + std::to_string(port));
    EXPECT_EQ(items[0].color, kGuiSuccess);
    EXPECT_FALSE(gui_gdb_start());  // one at a time

    const int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);
    // The connection may open before the server has taken note of it, so the state is polled, for
    // up to 2000 * 5 ms = 10 seconds. The loop ends early on success, and the check after it
    // reports a timeout.
    for (int i = 0; i < 2000 && gui_gdb_state() != 2; ++i) usleep(5000);
    EXPECT_EQ(gui_gdb_state(), 2);
    EXPECT_EQ(gui_gdb_status(&color), "Debugger connected on 127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(color, kGuiWarning);
    ASSERT_EQ(gui_status_items(items), 1);
    EXPECT_EQ(items[0].text, "GDB: " + std::to_string(port) + " (CONNECTED)");
    EXPECT_EQ(items[0].color, kGuiWarning);

    // Stopped while the client is still connected, so the stop has to work with a debugger
    // attached and not just from the listening state.
    gui_gdb_stop();
    ::close(client);
    EXPECT_EQ(gui_gdb_state(), 0);
    EXPECT_EQ(gui_status_items(items), 0);
    EXPECT_LT(ConnectLoopback(port), 0);  // nothing listens any more
}

TEST_F(GuiNetworkMenu, GdbServerOnAPortInUseSaysSoAndStaysStopped) {
    // The holder listens instead of merely being bound, since a port with an active listener
    // refuses a second one on the same address.
    PortHolder busy(true);
    ASSERT_GT(busy.port, 0);
    config_debug.GDBPort = busy.port;
    // Cleared so that the count of 1 below stands for the failure notice alone.
    gui_notifications_clear();
    EXPECT_FALSE(gui_gdb_start());
    EXPECT_EQ(gui_gdb_state(), 0);
    int color = -1;
    EXPECT_EQ(gui_gdb_status(&color), "Stopped");
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_EQ(gui_notification(0).kind, kNotifyError);
    EXPECT_STREQ(gui_notification(0).title, "Unable to start the GDB server");
    EXPECT_STREQ(gui_notification(0).key, "gdb");
    GuiStatusItem items[5];
    EXPECT_EQ(gui_status_items(items), 0);
}
