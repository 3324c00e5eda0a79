// A host in this process against peers that speak the wire protocol by hand:
// broken framing and early messages on a waiting connection, a wrong
// password proof, a waiting connection past the bound, and a machine that joined
// properly but then sends datagrams that break the rules. Each is refused
// and the host goes on taking the machine's good frames.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/net_link.h"
#include "net/net_protocol.h"
#include "net/net_session.h"
#include "common/free_port.h"

namespace {

std::vector<uint8_t> Framed(uint16_t length_field, uint8_t kind, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> m(3 + payload.size());
    m[0] = uint8_t(length_field >> 8);
    m[1] = uint8_t(length_field);
    m[2] = kind;
    std::copy(payload.begin(), payload.end(), m.begin() + 3);
    return m;
}
std::vector<uint8_t> Message(NetMessageKind kind, const std::vector<uint8_t>& payload) {
    return Framed(uint16_t(payload.size() + 1), uint8_t(kind), payload);
}

// One TCP connection to the host, written and read by hand.
struct RawPeer {
    int fd = -1;
    NetPeer cut;  // only its receive buffer, for cutting messages
    bool closed = false;
    ~RawPeer() {
        if (fd >= 0) close(fd);
    }
    // From `source` (any loopback address) when given.
    bool Connect(uint16_t port, const char* source = nullptr) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        return fcntl(fd, F_SETFL, O_NONBLOCK) == 0;
    }
    void Send(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    void Read() {
        while (!closed && cut.rx_count < int32_t(kNetPeerBuffer)) {
            const ssize_t n = recv(fd, cut.rx.get() + cut.rx_count, size_t(kNetPeerBuffer - cut.rx_count), 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) closed = true;
            if (n <= 0) break;
            cut.rx_count += int32_t(n);
        }
    }
    bool Next(uint8_t* kind, std::vector<uint8_t>& payload) {
        return NetTakeMessage(cut, kind, payload) == NetCut::Message;
    }
};

struct Host {
    NetSession session;
    NetLink link;
    uint64_t now = 100000;
    uint16_t port = FreePort();
    Host() { link.card_attached = 1; }
    void Update() {
        session.Update(&link, now);
        now += 16;
    }
    // Updates the host and reads `peer` until `done`, within a generous bound.
    bool Until(RawPeer& peer, const std::function<bool()>& done) {
        for (int i = 0; i < 3000; ++i) {
            Update();
            peer.Read();
            if (done()) return true;
            usleep(200);
        }
        return false;
    }
    // The next whole message from `peer` (false when none comes or it closes).
    bool Receive(RawPeer& peer, uint8_t* kind, std::vector<uint8_t>& payload) {
        bool got = false;
        Until(peer, [&] { return (got = peer.Next(kind, payload)) || peer.closed; });
        return got;
    }
};

// Takes the Hello and answers it with a JoinRequest proven with `password`.
void Join(Host& h, RawPeer& p, const std::string& password, std::vector<uint8_t>& answer, uint8_t* kind) {
    std::vector<uint8_t> hello;
    uint8_t k = 0;
    ASSERT_TRUE(h.Receive(p, &k, hello));
    ASSERT_EQ(k, uint8_t(NetMessageKind::Hello));
    ASSERT_GE(hello.size(), 22u);
    uint8_t proof[kNetProofBytes];
    NetPasswordProof(hello.data() + 6, password, proof);
    p.Send(Message(NetMessageKind::JoinRequest, NetJoinRequestPayload("raw", proof)));
    ASSERT_TRUE(h.Receive(p, kind, answer));
}

// Connects and takes the host's Hello.
void Greet(Host& h, RawPeer& p, std::vector<uint8_t>& hello) {
    ASSERT_TRUE(p.Connect(h.port));
    uint8_t kind = 0;
    ASSERT_TRUE(h.Receive(p, &kind, hello));
    ASSERT_EQ(kind, uint8_t(NetMessageKind::Hello));
}

TEST(HostilePeers, WaitingConnectionsThatBreakTheRulesAreClosedWithoutAnAnswer) {
    Host h;
    std::string error;
    ASSERT_TRUE(h.session.Host("127.0.0.1", h.port, "alpha", "", 8, error)) << error;
    std::vector<uint8_t> short_join = NetJoinRequestPayload("raw", std::vector<uint8_t>(20, 0).data());
    short_join.pop_back();
    std::vector<uint8_t> bad_magic = NetJoinRequestPayload("raw", std::vector<uint8_t>(20, 0).data());
    bad_magic[0] = 'X';
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"length 0", Framed(0, uint8_t(NetMessageKind::Ping), {})},
        {"length 0x1001", Framed(0x1001, uint8_t(NetMessageKind::Ping), {})},
        {"a Ping before joining", Message(NetMessageKind::Ping, {1, 2, 3, 4})},
        {"kind 0", Framed(1, 0, {})},
        {"a JoinRequest a byte short", Message(NetMessageKind::JoinRequest, short_join)},
        {"a JoinRequest without the magic", Message(NetMessageKind::JoinRequest, bad_magic)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawPeer p;
        std::vector<uint8_t> payload;
        Greet(h, p, payload);
        uint8_t kind = 0;
        p.Send(c.bytes);
        EXPECT_FALSE(h.Receive(p, &kind, payload)) << "answered with kind " << int(kind);
        EXPECT_TRUE(p.closed);
    }
    EXPECT_EQ(h.session.MachineCount(), 1);

    // At the bound a newcomer takes the place of the oldest connection that
    // has sent nothing, never of one mid-handshake (half a JoinRequest sent).
    RawPeer midway;
    std::vector<uint8_t> payload;
    Greet(h, midway, payload);
    uint8_t kind = 0;
    uint8_t proof[kNetProofBytes];
    NetPasswordProof(payload.data() + 6, "", proof);
    const std::vector<uint8_t> join = Message(NetMessageKind::JoinRequest, NetJoinRequestPayload("mid", proof));
    midway.Send(std::vector<uint8_t>(join.begin(), join.begin() + 20));
    h.Update();
    std::vector<std::unique_ptr<RawPeer>> waiting;
    for (int i = 0; i < NetSession::kWaitingPlaces; ++i) {
        waiting.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(waiting.back()->Connect(h.port));
        if (i % 16 == 15) h.Update();
    }
    EXPECT_TRUE(h.Until(*waiting[0], [&] { return waiting[0]->closed; }));
    for (size_t i = 1; i < waiting.size(); ++i) {
        waiting[i]->Read();
        EXPECT_FALSE(waiting[i]->closed) << i;
    }
    midway.Send(std::vector<uint8_t>(join.begin() + 20, join.end()));
    ASSERT_TRUE(h.Receive(midway, &kind, payload));
    EXPECT_EQ(kind, uint8_t(NetMessageKind::Welcome));
    EXPECT_EQ(h.session.MachineCount(), 2);
    waiting.clear();
    auto none_waiting = [&] {
        for (const auto& slot : h.session.pending)
            if (slot) return false;
        return true;
    };
    for (int i = 0; i < 3000 && !none_waiting(); ++i) h.Update();
    ASSERT_TRUE(none_waiting());

    // A proper join still works afterwards.
    RawPeer good;
    ASSERT_TRUE(good.Connect(h.port));
    Join(h, good, "", payload, &kind);
    EXPECT_EQ(kind, uint8_t(NetMessageKind::Welcome));
    EXPECT_EQ(h.session.MachineCount(), 3);
}

TEST(HostilePeers, WrongProofGetsWrongPasswordAndTheLongestMessageIsTaken) {
    Host h;
    std::string error;
    ASSERT_TRUE(h.session.Host("127.0.0.1", h.port, "alpha", "secret", 8, error)) << error;
    RawPeer wrong;
    ASSERT_TRUE(wrong.Connect(h.port));
    uint8_t kind = 0;
    std::vector<uint8_t> payload;
    Join(h, wrong, "Secret", payload, &kind);
    EXPECT_EQ(kind, uint8_t(NetMessageKind::Refusal));
    EXPECT_EQ(payload, std::vector<uint8_t>{2});
    EXPECT_FALSE(h.Receive(wrong, &kind, payload));
    EXPECT_TRUE(wrong.closed);

    RawPeer right;
    ASSERT_TRUE(right.Connect(h.port));
    Join(h, right, "secret", payload, &kind);
    ASSERT_EQ(kind, uint8_t(NetMessageKind::Welcome));
    // A Ping of length 0x1000 (4,095 payload bytes) is within the framing:
    // its Pong comes back with the first four bytes.
    std::vector<uint8_t> big(4095, 0x5A);
    big[0] = 0x12, big[1] = 0x34, big[2] = 0x56, big[3] = 0x78;
    right.Send(Framed(0x1000, uint8_t(NetMessageKind::Ping), big));
    for (;;) {
        ASSERT_TRUE(h.Receive(right, &kind, payload));
        if (kind == uint8_t(NetMessageKind::Pong)) break;
    }
    EXPECT_EQ(payload, (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    EXPECT_EQ(h.session.MachineCount(), 2);
    // One byte more ends the machine's connection.
    right.Send(Framed(0x1001, uint8_t(NetMessageKind::Ping), {}));
    EXPECT_TRUE(h.Until(right, [&] { return h.session.MachineCount() == 1; }));
}

std::vector<uint8_t> Datagram(uint8_t kind, uint8_t sender, uint32_t token, uint32_t seq, uint8_t index, uint8_t count,
                              size_t payload) {
    std::vector<uint8_t> d(14 + payload, 0x33);
    const uint8_t header[14] = {'K',
                                'N',
                                kind,
                                sender,
                                uint8_t(token >> 24),
                                uint8_t(token >> 16),
                                uint8_t(token >> 8),
                                uint8_t(token),
                                uint8_t(seq >> 24),
                                uint8_t(seq >> 16),
                                uint8_t(seq >> 8),
                                uint8_t(seq),
                                index,
                                count};
    std::memcpy(d.data(), header, 14);
    if (payload >= 14) {
        std::memset(d.data() + 14, 0xFF, 6);
        const uint8_t mac[6] = {0x02, 0x4B, 0x52, 0x56, 0x00, 0x42};
        std::memcpy(d.data() + 20, mac, 6);
    }
    return d;
}

TEST(HostilePeers, DatagramsThatBreakTheRulesAreIgnored) {
    Host h;
    std::string error;
    ASSERT_TRUE(h.session.Host("127.0.0.1", h.port, "alpha", "", 8, error)) << error;
    RawPeer tcp;
    ASSERT_TRUE(tcp.Connect(h.port));
    uint8_t kind = 0;
    std::vector<uint8_t> welcome;
    Join(h, tcp, "", welcome, &kind);
    ASSERT_EQ(kind, uint8_t(NetMessageKind::Welcome));
    const uint8_t me = welcome[0];
    const uint32_t token =
        (uint32_t(welcome[1]) << 24) | (uint32_t(welcome[2]) << 16) | (uint32_t(welcome[3]) << 8) | welcome[4];

    auto udp_from = [](const char* address) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    const int udp = udp_from("127.0.0.1");
    const int elsewhere = udp_from("127.0.0.2");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(h.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto send_from = [&](int fd, const std::vector<uint8_t>& d) {
        EXPECT_EQ(sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), ssize_t(d.size()));
    };
    const uint32_t& taken = h.session.net_switch.frames_in[me];
    auto settle = [&] {
        for (int i = 0; i < 20; ++i) {
            h.Update();
            usleep(200);
        }
    };

    uint32_t seq = 1;
    const std::vector<uint8_t> good = Datagram(1, me, token, seq, 0, 1, 60);
    send_from(udp, good);
    ASSERT_TRUE(h.Until(tcp, [&] { return taken == 1; }));

    struct Case {
        const char* what;
        int fd;
        std::vector<uint8_t> datagram;
    };
    // Fresh sequence numbers: each would be taken but for what it breaks.
    const Case cases[] = {
        {"a wrong token", udp, Datagram(1, me, token ^ 0x10, 100, 0, 1, 60)},
        {"another machine's number", udp, Datagram(1, uint8_t(me + 1), token, 101, 0, 1, 60)},
        {"the host's number", udp, Datagram(1, 1, token, 102, 0, 1, 60)},
        {"1,415 bytes", udp, Datagram(1, me, token, 103, 0, 1, 1401)},
        {"60,000 bytes", udp, Datagram(1, me, token, 104, 0, 1, 60000 - 14)},
        {"count 3", udp, Datagram(1, me, token, 105, 0, 3, 60)},
        {"index 1 of 1", udp, Datagram(1, me, token, 106, 1, 1, 60)},
        {"kind 3", udp, Datagram(3, me, token, 107, 0, 1, 60)},
        {"no payload", udp, Datagram(1, me, token, 108, 0, 1, 0)},
        {"the right token from 127.0.0.2", elsewhere, Datagram(1, me, token, 109, 0, 1, 60)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        send_from(c.fd, c.datagram);
        settle();
        EXPECT_EQ(taken, 1u);
    }
    // A replay of a frame already taken only counts as stale.
    const int32_t stale = h.session.stale_frames;
    send_from(udp, good);
    settle();
    EXPECT_EQ(taken, 1u);
    EXPECT_EQ(h.session.stale_frames, stale + 1);

    // The machine is still in and its next frame is taken.
    EXPECT_EQ(h.session.MachineCount(), 2);
    send_from(udp, Datagram(1, me, token, 110, 0, 1, 60));
    EXPECT_TRUE(h.Until(tcp, [&] { return taken == 2; }));
    close(udp);
    close(elsewhere);
}

// Fifty silent connections, from the joiners' own address or spread over
// twelve, shut no joiner out: ten joins in a row all get in while they wait
// (before, twelve silent connections left 0 of 10 joins, or 3 from twelve
// addresses), and the silent ones are closed once their short deadline
// passes, long before the ten seconds after which a machine counts as lost.
TEST(HostilePeers, SilentConnectionsCannotShutJoinersOut) {
    for (int addresses : {1, 12}) {
        SCOPED_TRACE(addresses);
        Host h;
        std::string error;
        ASSERT_TRUE(h.session.Host("127.0.0.1", h.port, "alpha", "", 8, error)) << error;
        std::vector<std::unique_ptr<RawPeer>> silent;
        for (int i = 0; i < 50; ++i) {
            const std::string source = "127.0.0." + std::to_string(1 + i % addresses);
            silent.push_back(std::make_unique<RawPeer>());
            ASSERT_TRUE(silent.back()->Connect(h.port, source.c_str())) << i;
        }
        // The host's clock stands still meanwhile, so that every join
        // happens while all fifty still wait.
        auto update = [&] { h.session.Update(&h.link, h.now); };
        int joined = 0;
        for (int j = 0; j < 10; ++j) {
            NetSession joiner;
            NetLink joiner_link;
            ASSERT_TRUE(joiner.Join("127.0.0.1", h.port, "beta", "", error)) << error;
            for (int i = 0; i < 3000 && joiner.state == SessionState::Joining; ++i) {
                update();
                joiner.Update(&joiner_link, h.now);
                usleep(100);
            }
            joined += joiner.state == SessionState::InSession ? 1 : 0;
            joiner.Leave(&joiner_link);
            for (int i = 0; i < 3000 && h.session.MachineCount() != 1; ++i) {
                update();
                usleep(100);
            }
        }
        EXPECT_EQ(joined, 10);
        int waiting = 0;
        for (const auto& slot : h.session.pending) waiting += slot ? 1 : 0;
        EXPECT_EQ(waiting, 50);
        EXPECT_EQ(h.session.closed_waiting, 0);

        // Two updates past the deadline.
        const uint64_t deadline = h.now + NetSession::kJoinDeadlineMs + 32;
        while (h.now <= deadline) h.Update();
        for (const auto& slot : h.session.pending) EXPECT_FALSE(slot);
        for (auto& p : silent) EXPECT_TRUE(h.Until(*p, [&] { return p->closed; }));
    }
}

// Wrong passwords from one address: a few are checked, then each further
// proof waits out a delay that doubles, and one that comes too soon is
// refused unchecked with its own reason. Another address is not held up;
// the right password once the delay is over gets in and clears the count.
TEST(HostilePeers, WrongPasswordsFromOneAddressWaitLongerEachTime) {
    Host h;
    std::string error;
    ASSERT_TRUE(h.session.Host("127.0.0.1", h.port, "alpha", "secret", 8, error)) << error;
    auto attempt = [&](const char* source, const std::string& password) {
        RawPeer p;
        EXPECT_TRUE(p.Connect(h.port, source));
        uint8_t kind = 0;
        std::vector<uint8_t> answer;
        Join(h, p, password, answer, &kind);
        return kind == uint8_t(NetMessageKind::Welcome) ? 0 : answer.empty() ? -1 : int(answer[0]);
    };
    // As fast as it can for five seconds of the host's time: five proofs are
    // checked (three, then after 1 s and 3 s); before, hundreds were.
    const uint64_t start = h.now;
    int attempts = 0, delayed = 0;
    while (h.now - start < 5000) {
        const int reason = attempt("127.0.0.1", "guess");
        ASSERT_TRUE(reason == 2 || reason == 4) << reason;
        ++attempts;
        delayed += reason == 4 ? 1 : 0;
    }
    EXPECT_EQ(h.session.wrong_proofs, 5);
    EXPECT_EQ(attempts - delayed, 5);
    EXPECT_EQ(h.session.delayed_joins, delayed);
    EXPECT_GT(delayed, 20);
    // The next wait is 4 s: even the right password is not looked at before.
    EXPECT_EQ(attempt("127.0.0.1", "secret"), 4);
    EXPECT_EQ(attempt("127.0.0.2", "guess"), 2);  // another address has its own tries
    // The joiner hears why.
    NetSession joiner;
    NetLink joiner_link;
    ASSERT_TRUE(joiner.Join("127.0.0.1", h.port, "beta", "secret", error)) << error;
    for (int i = 0; i < 3000 && joiner.state == SessionState::Joining; ++i) {
        h.Update();
        joiner.Update(&joiner_link, h.now);
        usleep(100);
    }
    EXPECT_EQ(joiner.error_text, "Too many wrong passwords from this address: wait a moment and try again");
    const uint64_t later = h.now + 8000;
    while (h.now < later) h.Update();
    EXPECT_EQ(attempt("127.0.0.1", "secret"), 0);
    EXPECT_EQ(attempt("127.0.0.1", "guess"), 2);  // the count starts again
    EXPECT_EQ(attempt("127.0.0.1", "guess"), 2);
}

// A machine that floods the host with the shortest messages gets a bounded
// share of each update: the messages past its budget are dropped and
// counted, the ones within are answered, and it stays in the session.
TEST(HostilePeers, AFloodOfShortMessagesIsBoundedPerUpdate) {
    Host h;
    std::string error;
    ASSERT_TRUE(h.session.Host("127.0.0.1", h.port, "alpha", "", 8, error)) << error;
    RawPeer flood;
    ASSERT_TRUE(flood.Connect(h.port));
    uint8_t kind = 0;
    std::vector<uint8_t> payload;
    Join(h, flood, "", payload, &kind);
    ASSERT_EQ(kind, uint8_t(NetMessageKind::Welcome));
    while (flood.Next(&kind, payload)) {}

    constexpr int kPings = 6000;  // 18,000 bytes of empty Pings
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kPings; ++i) {
        const std::vector<uint8_t> ping = Message(NetMessageKind::Ping, {});
        bytes.insert(bytes.end(), ping.begin(), ping.end());
    }
    flood.Send(bytes);
    const int64_t handled_before = h.session.handled_messages;
    int pongs = 0;
    bool bounded = true;
    for (int i = 0; i < 3000; ++i) {
        const int64_t before = h.session.handled_messages;
        h.Update();
        if (h.session.handled_messages - before > NetSession::kMessagesPerUpdate) bounded = false;
        flood.Read();
        while (flood.Next(&kind, payload)) pongs += kind == uint8_t(NetMessageKind::Pong) ? 1 : 0;
        if (h.session.handled_messages - handled_before + h.session.dropped_messages >= kPings) break;
        usleep(200);
    }
    const int64_t handled = h.session.handled_messages - handled_before;
    h.Until(flood, [&] {
        while (flood.Next(&kind, payload)) pongs += kind == uint8_t(NetMessageKind::Pong) ? 1 : 0;
        return pongs >= handled;
    });
    EXPECT_TRUE(bounded);
    EXPECT_EQ(handled + h.session.dropped_messages, kPings);
    EXPECT_GT(h.session.dropped_messages, 0);
    EXPECT_EQ(pongs, handled);
    EXPECT_EQ(h.session.MachineCount(), 2);

    // Once the flood is over, its next Ping is answered as usual.
    flood.Send(Message(NetMessageKind::Ping, {9, 8, 7, 6}));
    ASSERT_TRUE(h.Receive(flood, &kind, payload));
    EXPECT_EQ(kind, uint8_t(NetMessageKind::Pong));
    EXPECT_EQ(payload, (std::vector<uint8_t>{9, 8, 7, 6}));
}

}  // namespace
