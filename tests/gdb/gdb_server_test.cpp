// The GDB server's socket side, driven by a raw loopback client: framing,
// checksums, escapes, acknowledgements, interrupts, resends, overlong
// packets, one client at a time, the loopback-only listener, clients of
// other users, and clients that never read what they are sent. Absence is
// checked by order, never by waiting: a marker packet sent afterwards must
// be the next thing that arrives.
#include "gdb/gdb_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Checksum(const std::string& raw) {
    unsigned sum = 0;
    for (unsigned char c : raw) sum = (sum + c) & 0xFF;
    char text[3];
    std::snprintf(text, sizeof text, "%02x", sum);
    return text;
}

// "$raw#xx" with the right checksum over the raw (already escaped) bytes.
std::string Frame(const std::string& raw) { return "$" + raw + "#" + Checksum(raw); }

class Client {
public:
    // `receive_buffer` above 0 shrinks the socket's receive buffer, so that
    // what the client leaves unread fills it soon.
    bool Connect(uint32_t port, const char* address = "127.0.0.1", int receive_buffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        if (receive_buffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { Close(); }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    void Send(const std::string& bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    // Exactly `count` bytes, waiting up to a generous bound for them.
    std::string Read(size_t count) {
        std::string got;
        while (got.size() < count) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) break;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
            if (n <= 0) break;
            got.append(buffer, size_t(n));
        }
        return got;
    }

    // Whether the server closed the connection (waiting up to a generous
    // bound), with nothing read before the end.
    bool ClosedWithoutData() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) return false;
        char c;
        return recv(fd_, &c, 1, 0) <= 0;
    }

private:
    int fd_ = -1;
};

// Polls `done` up to a generous bound.
template <typename F>
bool Eventually(F done) {
    for (int i = 0; i < 4000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class GdbServerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.Start(0));
        ASSERT_NE(server_.GetPort(), 0u);
        ASSERT_TRUE(client_.Connect(server_.GetPort()));
        WaitConnections(1);
    }
    void TearDown() override { server_.Stop(); }

    void WaitConnections(int count) {
        for (int i = 0; i < 2000 && (server_.GetConnectionCount() < count || !server_.IsClientConnected()); ++i)
            usleep(10000);
        ASSERT_EQ(server_.GetConnectionCount(), count);
    }
    std::vector<std::string> Packets(size_t count) {
        std::vector<std::string> out;
        std::string p;
        while (out.size() < count && server_.PopPacket(20000, p)) out.push_back(p);
        return out;
    }
    // The marker's "+" and packet are the next things to arrive: nothing was
    // sent or queued before them.
    void ExpectOnlyMarkerNext() {
        client_.Send(Frame("marker"));
        EXPECT_EQ(client_.Read(1), "+");
        EXPECT_EQ(Packets(1), std::vector<std::string>{"marker"});
    }

    GdbServer server_;
    Client client_;
};

TEST_F(GdbServerTest, FramingTable) {
    struct Case {
        const char* name;
        std::vector<std::string> sends;  // each one send() call
        std::string acks;
        std::vector<std::string> packets;
    };
    const std::string m = Frame("m7c00,10");
    const std::vector<Case> cases = {
        {"whole", {m}, "+", {"m7c00,10"}},
        {"split", {m.substr(0, 3), m.substr(3, 6), m.substr(9)}, "+", {"m7c00,10"}},
        {"batched with an ack between", {Frame("g") + "+" + Frame("qC")}, "++", {"g", "qC"}},
        {"upper-case checksum digits", {"$vCont?#49"}, "+", {"vCont?"}},
        {"empty packet", {"$#00"}, "+", {""}},
        {"escape: the stored byte is xored, the sum counts both",
         {"$X}\x03}]#" + Checksum("X}\x03}]")},
         "+",
         {std::string("X#}")}},
        {"a brace right before the hash is data", {Frame("a}")}, "+", {"a}"}},
        {"interrupt between packets", {std::string("\x03") + Frame("c")}, "+", {"\x03", "c"}},
        {"interrupt inside a packet is data", {Frame(std::string("M0,1:\x03"))}, "+", {std::string("M0,1:\x03")}},
        {"a dollar inside a packet is data", {Frame("a$b")}, "+", {"a$b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& s : c.sends) client_.Send(s);
        EXPECT_EQ(client_.Read(c.acks.size()), c.acks);
        EXPECT_EQ(Packets(c.packets.size()), c.packets);
        ExpectOnlyMarkerNext();
    }
}

TEST_F(GdbServerTest, BadChecksumIsRefusedAndSilentWithoutAcks) {
    client_.Send("$g#00");
    EXPECT_EQ(client_.Read(1), "-");
    ExpectOnlyMarkerNext();  // nothing was queued

    server_.SetNoAckMode(true);
    client_.Send("$g#00" + Frame("qC"));
    // No "-" for the bad one, no "+" for the good one: the packet is the
    // first thing to happen.
    EXPECT_EQ(Packets(1), std::vector<std::string>{"qC"});
    server_.SendPacket("OK");
    EXPECT_EQ(client_.Read(6), "$OK#9a");
}

TEST_F(GdbServerTest, OutgoingPacketsAreEscapedAndResentOnRequest) {
    // Nothing sent yet on this connection: "-" resends nothing.
    client_.Send("-");
    ExpectOnlyMarkerNext();

    ASSERT_TRUE(server_.SendPacket("a#b$c*d}e"));
    const std::string framed =
        "$a}\x03"
        "b}\x04"
        "c}\x0a"
        "d}]e#" +
        Checksum(
            "a}\x03"
            "b}\x04"
            "c}\x0a"
            "d}]e");
    EXPECT_EQ(client_.Read(framed.size()), framed);
    client_.Send("-");
    EXPECT_EQ(client_.Read(framed.size()), framed);
    client_.Send("-");  // as often as asked
    EXPECT_EQ(client_.Read(framed.size()), framed);
}

// Each packet is resent a few times at most: a storm of '-' from a client
// that reads nothing neither stalls the server thread (the marker after the
// storm still reaches the queue) nor piles up copies. A new packet may be
// asked for again.
TEST_F(GdbServerTest, ResendsOfOnePacketAreBounded) {
    const std::string data(0x4000, 'r');
    ASSERT_TRUE(server_.SendPacket(data));
    // Answered in full, 5000 requests would be 80 MiB.
    client_.Send(std::string(5000, '-'));
    client_.Send(Frame("marker"));
    EXPECT_EQ(Packets(1), std::vector<std::string>{"marker"});
    const std::string framed = Frame(data);
    std::string expected;
    for (int i = 0; i <= GdbServer::kMaxResends; ++i) expected += framed;
    expected += "+";
    EXPECT_EQ(client_.Read(expected.size()), expected);
    ExpectOnlyMarkerNext();

    ASSERT_TRUE(server_.SendPacket("OK"));
    EXPECT_EQ(client_.Read(6), "$OK#9a");
    client_.Send("-");
    EXPECT_EQ(client_.Read(6), "$OK#9a");
    ExpectOnlyMarkerNext();
}

// An overlong packet is dropped through its checksum without a reply; the
// 0x03 and '-' in its tail are data, not an interrupt or a resend request.
TEST_F(GdbServerTest, OverlongPacketIsDroppedWholeWithItsTail) {
    server_.SendPacket("OK");
    EXPECT_EQ(client_.Read(6), "$OK#9a");
    std::string big = "$X0,9000:" + std::string(GdbServer::kMaxPacketBytes + 10, 'a');
    big += "\x03-\x03-#4f";
    client_.Send(big);
    ExpectOnlyMarkerNext();

    // Overlong and never finished: skipped up to the next '$'.
    client_.Send("$" + std::string(GdbServer::kMaxPacketBytes + 10, 'b') + "-\x03");
    ExpectOnlyMarkerNext();
}

// One client at a time: a second waits in the backlog until the first
// leaves; its connection starts with an empty queue and acknowledgements on.
TEST_F(GdbServerTest, SecondClientWaitsForTheFirst) {
    server_.SetNoAckMode(true);
    Client second;
    ASSERT_TRUE(second.Connect(server_.GetPort()));
    second.Send(Frame("qSupported"));
    // The thread reads only the first client: its packet comes, the
    // second's does not.
    client_.Send(Frame("first"));
    EXPECT_EQ(Packets(1), std::vector<std::string>{"first"});
    std::string p;
    EXPECT_FALSE(server_.PopPacket(0, p)) << p;
    EXPECT_EQ(server_.GetConnectionCount(), 1);

    // Left in the queue when the first leaves: the next connection drops it.
    client_.Send(Frame("dropped at the next connect"));
    client_.Close();
    WaitConnections(2);
    EXPECT_FALSE(server_.NoAckMode());
    EXPECT_EQ(second.Read(1), "+");
    EXPECT_EQ(Packets(1), std::vector<std::string>{"qSupported"});
}

// A client that never reads its replies costs the sender nothing: every
// send returns at once (what the socket does not take waits in a bounded
// queue, and a send that does not fit is refused whole), and a client that
// has taken nothing for the stall limit is let go. The server then serves
// the next client.
TEST(GdbServerStall, AClientThatNeverReadsIsLetGo) {
    GdbServer server;
    server.SetStallLimit(std::chrono::milliseconds(300));
    ASSERT_TRUE(server.Start(0));
    Client client;
    ASSERT_TRUE(client.Connect(server.GetPort(), "127.0.0.1", 4096));
    ASSERT_TRUE(Eventually([&] { return server.IsClientConnected(); }));

    const std::string reply(0x4000, 'a');
    std::atomic<bool> done{false};
    int refused = 0;
    std::thread sender([&] {
        // 32 MiB: far past the socket buffers and the output queue.
        for (int i = 0; i < 2000; ++i) refused += !server.SendPacket(reply);
        done = true;
    });
    const bool returned = Eventually([&] { return done.load(); });
    // A sender stuck in the socket is freed by the client's end.
    if (!returned) client.Close();
    sender.join();
    ASSERT_TRUE(returned) << "a send waited for the client";
    EXPECT_GT(refused, 0);
    EXPECT_LE(server.PendingOutput(), GdbServer::kMaxOutputBytes);

    EXPECT_TRUE(Eventually([&] { return !server.IsClientConnected(); }));
    EXPECT_EQ(server.PendingOutput(), 0u);
    EXPECT_FALSE(server.SendPacket("OK"));

    Client next;
    ASSERT_TRUE(next.Connect(server.GetPort()));
    next.Send(Frame("qC"));
    EXPECT_EQ(next.Read(1), "+");
    std::string packet;
    EXPECT_TRUE(server.PopPacket(20000, packet));
    EXPECT_EQ(packet, "qC");
    EXPECT_EQ(server.GetConnectionCount(), 2);
}

// Only the server's own user may drive the machine: a loopback client of
// another local account is closed before anything it sends is read.
TEST(GdbServerPeers, ClientsOfOtherLocalUsersAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    GdbServer server;
    ASSERT_TRUE(server.Start(0));
    const uint32_t port = server.GetPort();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        Client other;
        if (!other.Connect(port)) _exit(3);
        other.Send(Frame("qC"));
        _exit(other.ClosedWithoutData() ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string packet;
    EXPECT_FALSE(server.PopPacket(0, packet)) << packet;
    EXPECT_EQ(server.GetConnectionCount(), 0);

    Client own;
    ASSERT_TRUE(own.Connect(port));
    own.Send(Frame("qC"));
    EXPECT_EQ(own.Read(1), "+");
    EXPECT_EQ(server.GetConnectionCount(), 1);
}

TEST(GdbServerListen, LoopbackOnlyAndRestartKeepsThePort) {
    GdbServer server;
    ASSERT_TRUE(server.Start(0));
    const uint32_t port = server.GetPort();
    // A second start while running changes nothing.
    EXPECT_TRUE(server.Start(1));
    EXPECT_EQ(server.GetPort(), port);
    // 127.0.0.2 is a loopback address too, but not the one listened on.
    Client other;
    EXPECT_FALSE(other.Connect(port, "127.0.0.2"));
    Client local;
    EXPECT_TRUE(local.Connect(port));
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    // The port is free again and the server can start once more.
    EXPECT_TRUE(server.Start(uint16_t(port)));
    EXPECT_EQ(server.GetPort(), port);
    server.Stop();

    // A port in use is refused with the listening error.
    GdbServer first, second;
    ASSERT_TRUE(first.Start(0));
    EXPECT_FALSE(second.Start(uint16_t(first.GetPort())));
    EXPECT_FALSE(second.IsRunning());
    EXPECT_EQ(second.StartError(), "Address already in use");
}

}  // namespace
