// Two sessions in one process on 127.0.0.1, a host and a client, pumped the
// way the front pumps them with a clock the test moves: the join, frames and
// serial-link events in both directions, refusals, a host that goes silent,
// and peers that break the rules.
#include "net/net_session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "common/free_port.h"

namespace {

// Builds a 60-byte broadcast Ethernet frame: six 0xFF bytes, a source address ending in `from`,
// the local experimental EtherType 0x88B5, then 46 bytes of `mark`. Being broadcast, it crosses
// the switch without any address having been learned, and the mark tells one frame from another
// when a test compares contents.
std::vector<uint8_t> Frame(uint8_t from, uint8_t mark) {
    std::vector<uint8_t> f(60, mark);
    for (int i = 0; i < 6; ++i) f[size_t(i)] = 0xFF;
    const uint8_t mac[6] = {0x02, 0x4B, 0x52, 0x56, 0x00, from};
    std::copy(mac, mac + 6, f.begin() + 6);
    f[12] = 0x88;
    f[13] = 0xB5;
    return f;
}

// One end of the link as a front would hold it: a session and the queues its Update fills and
// empties. The card is attached from the start, so no test has to do it before sending frames.
struct Machine {
    NetSession session;
    NetLink link;
    Machine() { link.card_attached = 1; }
    // Drains the queue, so a second call returns only what has come in since. Tests use it to
    // discard old notices as well as to read them.
    std::vector<SessionEvent> Notices() {
        std::vector<SessionEvent> out;
        SessionEvent e;
        while (session.TakeNotice(e)) out.push_back(e);
        return out;
    }
};

class NetSessionTest : public testing::Test {
protected:
    void SetUp() override {
        port_ = FreePort(SOCK_DGRAM);
        std::string error;
        // The limit of 3 counts the host itself, which leaves room for two clients;
        // RefusalsReachTheJoiner depends on that.
        ASSERT_TRUE(host_.session.Host("127.0.0.1", port_, "alpha", "", 3, error)) << error;
    }
    // Updates both (or only the listed) machines, 16 ms of clock a round,
    // until `done` or a generous bound.
    bool Pump(const std::function<bool()>& done, std::vector<Machine*> which = {}) {
        if (which.empty()) which = {&host_, &client_};
        // 3000 rounds of 16 ms give 48 seconds of session time, enough to pass the ten-second
        // timeout, while the real wait is mostly the short sleeps that let loopback traffic
        // arrive.
        for (int i = 0; i < 3000; ++i) {
            for (Machine* m : which) m->session.Update(&m->link, now_);
            // Checked before the clock moves, so on success `now_` is still the time the last
            // Update saw. The timeout test measures with it.
            if (done()) return true;
            now_ += 16;
            usleep(200);
        }
        return false;
    }
    // True means the attempt is over, not that it was accepted: a refusal also leaves the Joining
    // state, so callers look at `state` or `error_text`. Only the host and `m` are updated;
    // machines that joined earlier stand still meanwhile.
    bool JoinClient(Machine& m, const std::string& name, const std::string& password = "") {
        std::string error;
        if (!m.session.Join("127.0.0.1", port_, name, password, error)) return false;
        std::vector<Machine*> both = {&host_, &m};
        return Pump([&] { return m.session.state != SessionState::Joining; }, both);
    }
    uint16_t port_ = 0;
    // The one clock, in milliseconds, that every session of a test is given. It only moves
    // forward.
    uint64_t now_ = 100000;
    Machine host_, client_;
};

TEST_F(NetSessionTest, ClientJoinsAndFramesAndSerialBytesCross) {
    EXPECT_EQ(host_.session.endpoint, "127.0.0.1:" + std::to_string(port_));
    ASSERT_TRUE(JoinClient(client_, "beta"));
    ASSERT_EQ(client_.session.state, SessionState::InSession) << client_.session.error_text;
    EXPECT_EQ(client_.session.own_number, 2);
    EXPECT_EQ(client_.session.machine_limit, 3);
    // Machines are indexed by their number, and the host is number 1. The client can be in session
    // before the host's entry has arrived, so wait for it before reading names.
    ASSERT_TRUE(Pump([&] { return client_.session.machines[1].present != 0; }));
    EXPECT_STREQ(client_.session.machines[1].name, "alpha");
    EXPECT_STREQ(host_.session.machines[2].name, "beta");
    EXPECT_EQ(host_.session.MachineCount(), 2);
    const std::vector<SessionEvent> host_notices = host_.Notices();
    ASSERT_FALSE(host_notices.empty());
    EXPECT_STREQ(host_notices[0].text, "beta joined as machine 2");
    const std::vector<SessionEvent> client_notices = client_.Notices();
    ASSERT_FALSE(client_notices.empty());
    EXPECT_EQ(client_notices[0].kind, SessionEventKind::Welcomed);
    EXPECT_EQ(client_notices[0].value, 2);

    // Frames both ways, through the host's switch.
    const std::vector<uint8_t> up = Frame(2, 0x22), down = Frame(1, 0x11);
    // Push only queues the frame. It takes a client Update to send it and a host Update to pass it
    // through the switch into the host's inbound queue.
    ASSERT_TRUE(client_.link.outbound.Push(up.data(), uint32_t(up.size())));
    ASSERT_TRUE(Pump([&] { return host_.link.inbound.count > 0; }));
    EXPECT_EQ(std::vector<uint8_t>(host_.link.inbound.Front(), host_.link.inbound.Front() + 60), up);
    ASSERT_TRUE(host_.link.outbound.Push(down.data(), uint32_t(down.size())));
    ASSERT_TRUE(Pump([&] { return client_.link.inbound.count > 0; }));
    EXPECT_EQ(std::vector<uint8_t>(client_.link.inbound.Front(), client_.link.inbound.Front() + 60), down);

    // Null-modem bytes with automatic pairing: each side hears the other.
    host_.link.port_linked[0] = client_.link.port_linked[0] = 1;
    // Emptied so that Pop below can't return an event queued before this point.
    host_.link.serial_in.Clear();
    client_.link.serial_in.Clear();
    ASSERT_TRUE(client_.link.PushSerialOut(0, SerialLinkKind::Data, 0, reinterpret_cast<const uint8_t*>("hi"), 2));
    ASSERT_TRUE(host_.link.PushSerialOut(0, SerialLinkKind::Data, 0, reinterpret_cast<const uint8_t*>("yo"), 2));
    uint8_t data[SerialLinkQueue::kMaxData];
    // Start values that differ from the expected ones, so the checks on kind and partner pass only
    // if Pop has written them.
    uint8_t port = 9, partner = 9;
    SerialLinkKind kind = SerialLinkKind::Lines;
    uint32_t length = 0;
    ASSERT_TRUE(Pump([&] { return host_.link.serial_in.count > 0 && client_.link.serial_in.count > 0; }));
    ASSERT_TRUE(host_.link.serial_in.Pop(&port, &kind, &partner, data, &length));
    EXPECT_EQ(kind, SerialLinkKind::Data);
    EXPECT_EQ(partner, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "hi");
    ASSERT_TRUE(client_.link.serial_in.Pop(&port, &kind, &partner, data, &length));
    EXPECT_EQ(partner, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "yo");

    // Leaving tells the host, which lets the machine go.
    client_.session.Leave(&client_.link);
    // The client gets no further Update, so the host has to notice the departure from the Leave
    // call alone.
    ASSERT_TRUE(Pump([&] { return host_.session.MachineCount() == 1; }, {&host_}));
    bool left = false;
    for (const SessionEvent& e : host_.Notices()) left |= std::string(e.text) == "beta left";
    EXPECT_TRUE(left);
}

TEST_F(NetSessionTest, RefusalsReachTheJoiner) {
    std::string error;
    // A separate host with a password and its own port. It isn't wrapped in a Machine, so the
    // loops below do by hand what Pump does.
    NetSession guarded;
    const uint16_t guarded_port = FreePort(SOCK_DGRAM);
    ASSERT_TRUE(guarded.Host("127.0.0.1", guarded_port, "host", "sesame", 8, error)) << error;
    Machine wrong;
    // Success here only means the attempt has begun. The refusal comes later, through Update, as
    // the Ended state with a text.
    ASSERT_TRUE(wrong.session.Join("127.0.0.1", guarded_port, "mallory", "open", error));
    NetLink guarded_link;
    for (int i = 0; i < 3000 && wrong.session.state == SessionState::Joining; ++i) {
        guarded.Update(&guarded_link, now_);
        wrong.session.Update(&wrong.link, now_);
        now_ += 16;
        usleep(200);
    }
    EXPECT_EQ(wrong.session.state, SessionState::Ended);
    EXPECT_EQ(wrong.session.error_text, "Wrong password");
    // A fresh session against the same host shows that one refusal doesn't keep the next machine
    // out.
    Machine right;
    ASSERT_TRUE(right.session.Join("127.0.0.1", guarded_port, "bob", "sesame", error));
    for (int i = 0; i < 3000 && right.session.state == SessionState::Joining; ++i) {
        guarded.Update(&guarded_link, now_);
        right.session.Update(&right.link, now_);
        now_ += 16;
        usleep(200);
    }
    EXPECT_EQ(right.session.state, SessionState::InSession) << right.session.error_text;

    // A limit of three: the fourth machine is turned away.
    Machine second, third;
    ASSERT_TRUE(JoinClient(client_, "b"));
    ASSERT_TRUE(JoinClient(second, "c"));
    EXPECT_EQ(second.session.own_number, 3);
    // JoinClient returns true for a refusal too. The host is 1, `client_` 2 and `second` 3, so no
    // number is left for this one.
    ASSERT_TRUE(JoinClient(third, "d"));
    EXPECT_EQ(third.session.error_text, "The session is full");
}

TEST_F(NetSessionTest, SilentHostIsLostAfterTenSeconds) {
    ASSERT_TRUE(JoinClient(client_, "beta"));
    ASSERT_EQ(client_.session.state, SessionState::InSession);
    client_.Notices();
    uint64_t last = client_.session.peers[1]->last_receive_ms;
    // The host stops answering: only the client runs on. What the host sent
    // before it fell silent may still arrive late on a loaded machine; the
    // timeout counts from the last of it.
    ASSERT_TRUE(Pump(
        [&] {
            // The peer may be gone once the session has ended, hence the null check; `last` then
            // keeps the value from the round before.
            if (client_.session.peers[1]) last = client_.session.peers[1]->last_receive_ms;
            return client_.session.state == SessionState::Ended;
        },
        {&client_}));
    EXPECT_EQ(client_.session.error_text, "Lost the host");
    // The clock moves in steps of 16, so the end can't fall exactly on the limit. With a timeout
    // of 10000, round 625 is at 10000, not yet past it, and round 626 ends the session at 10016;
    // the 32 allows one step more.
    EXPECT_GT(now_ - last, NetSession::kTimeoutMs);
    EXPECT_LE(now_ - last, NetSession::kTimeoutMs + 32);
    const std::vector<SessionEvent> notices = client_.Notices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().kind, SessionEventKind::SessionEnded);
}

TEST_F(NetSessionTest, HostIgnoresForeignDatagramsAndDropsBadPeers) {
    ASSERT_TRUE(JoinClient(client_, "beta"));
    // Joining alone isn't enough: the host must also have learned the client's UDP address, or
    // there would be no known address for the foreign datagrams to differ from.
    ASSERT_TRUE(Pump([&] { return host_.session.peers[2] && host_.session.peers[2]->udp_known; }));
    NetPeer& link = *host_.session.peers[2];
    const uint32_t token = link.token;
    // Sends frames that claim to come from machine 2 through a new socket. Its port is picked by
    // bind, so even from the client's own IP address the source port is another one. `fake` is
    // passed by reference, so its sequence state carries over between calls.
    auto send_from = [&](const char* address, NetPeer& fake, uint32_t with_token, int count) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        fake.token = with_token;
        const std::vector<uint8_t> frame = Frame(7, 0x77);
        for (int i = 0; i < count; ++i) {
            for (const auto& d : NetFrameDatagrams(fake, 2, frame.data(), uint32_t(frame.size())))
                sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        close(fd);
    };
    NetPeer fake;
    // Far above what the real client has sent, so an old sequence number can't be the reason the
    // datagrams are ignored.
    fake.send_seq = 1000000;
    const uint32_t before = host_.session.net_switch.frames_in[2];
    send_from("127.0.0.2", fake, token, 1);  // the right token from another address
    send_from("127.0.0.1", fake, token + 2, 1);
    // Only the host runs, so no genuine frame can change the count for port 2 in between.
    for (int i = 0; i < 5; ++i) host_.session.Update(&host_.link, now_);
    EXPECT_EQ(host_.session.net_switch.frames_in[2], before);
    // A flood is read at most 512 datagrams an update: the host goes on
    // serving its machine.
    send_from("127.0.0.1", fake, token + 2, 100000);
    const std::vector<uint8_t> real = Frame(2, 0x42);
    ASSERT_TRUE(client_.link.outbound.Push(real.data(), uint32_t(real.size())));
    ASSERT_TRUE(Pump([&] { return host_.link.inbound.count > 0; }));
    EXPECT_EQ(host_.session.MachineCount(), 2);

    // A client sending a bad length is removed, and the host goes on.
    Machine again;
    ASSERT_TRUE(JoinClient(again, "gamma"));
    ASSERT_EQ(again.session.state, SessionState::InSession) << again.session.error_text;
    const int n = again.session.own_number;
    const uint8_t bad[3] = {0x10, 0x01, 0x06};
    // Written straight to the session's socket, past the code that builds valid messages.
    // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that would
    // kill the test.
    ASSERT_EQ(send(again.session.peers[1]->socket, bad, 3, MSG_NOSIGNAL), 3);
    ASSERT_TRUE(Pump([&] { return !host_.session.machines[n].present; }, {&host_}));
}

TEST(NetSession, HostingLimitsAndErrors) {
    NetSession s;
    std::string error;
    const uint16_t port = FreePort(SOCK_DGRAM);
    ASSERT_TRUE(s.Host("", port, "h", "", 1, error)) << error;
    // The limit is clamped to 2 through 8: asking for 1 gives 2, and asking for 12 further down
    // gives 8.
    EXPECT_EQ(s.machine_limit, 2);
    EXPECT_EQ(s.endpoint, "port " + std::to_string(port));
    NetSession other;
    EXPECT_FALSE(other.Host("127.0.0.1", port, "h", "", 12, error));
    EXPECT_EQ(error, "Port " + std::to_string(port) + " on 127.0.0.1 is in use or blocked");
    // Frees the port; without it the same session could not host there again.
    s.Close();
    ASSERT_TRUE(s.Host("127.0.0.1", port, "h", "", 12, error)) << error;
    EXPECT_EQ(s.machine_limit, 8);
    // The name can't resolve because the .invalid domain is reserved for that, so Join fails at
    // once instead of entering the Joining state.
    EXPECT_FALSE(other.Join("no.such.host.invalid", port, "c", "", error));
    EXPECT_EQ(error, "Can't find no.such.host.invalid");
}

}  // namespace
