// The socket helpers against the host's own loopback.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/net_socket.h"

namespace {

// The split is at the last colon, so "a:b:4000" keeps "a:b" as the host. Digits are read up to the
// first other character, and a port that is missing, zero or above 65535 leaves the caller's value
// alone.
TEST(NetSocket, SplitHostPortTable) {
    struct Case {
        const char* text;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"example", "example", 7000},       {"10.0.0.1:3000", "10.0.0.1", 3000},
        {"a:b:4000", "a:b", 4000},          {"host:", "host", 7000},
        {"host:0", "host", 7000},           {"host:65536", "host", 7000},
        {"host:65535", "host", 65535},      {"host:3000x", "host", 3000},
        {"host:99999999999", "host", 7000},
    };
    for (const Case& k : cases) {
        // Set anew for each case, because it is also the default that a rejected port must leave
        // in place.
        uint16_t port = 7000;
        EXPECT_EQ(SplitHostPort(k.text, &port), k.host) << k.text;
        EXPECT_EQ(port, k.port) << k.text;
    }
}

TEST(NetSocket, ResolveDottedAndFailingNames) {
    EXPECT_TRUE(NetStartup());
    uint32_t a = 1;
    EXPECT_TRUE(ResolveIpv4("0.0.0.0", &a));
    EXPECT_EQ(a, 0u);
    EXPECT_TRUE(ResolveIpv4("127.0.0.2", &a));
    EXPECT_EQ(a, 0x7F000002u);
    EXPECT_FALSE(ResolveIpv4("no-such-host.invalid", &a));
}

TEST(NetSocket, DatagramCrossesLoopbackAndBoundPortsAreNotShared) {
    // Port 0 lets the kernel choose a free port, which getsockname then reads back.
    const int receiver = OpenUdpSocket(0x7F000001, 0);
    ASSERT_NE(receiver, kInvalidSocket);
    sockaddr_in bound{};
    socklen_t size = sizeof(bound);
    ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&bound), &size), 0);
    const uint16_t port = ntohs(bound.sin_port);

    EXPECT_EQ(OpenUdpSocket(0x7F000001, port), kInvalidSocket) << "no address reuse";

    const int sender = OpenUdpSocket(0, 0);
    ASSERT_NE(sender, kInvalidSocket);
    const uint8_t message[5] = {'K', 'R', 'V', 'N', 1};
    EXPECT_EQ(SendDatagram(sender, 0x7F000001, port, message, 5), 5);
    pollfd p{receiver, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    // Larger than the message, so a result of 5 shows the datagram's true length, not a cut one.
    uint8_t got[16];
    EXPECT_EQ(recv(receiver, got, sizeof(got), 0), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(got), 5), std::string(reinterpret_cast<const char*>(message), 5));
    // Non-blocking: nothing more to read returns at once.
    EXPECT_LT(recv(receiver, got, sizeof(got), 0), 0);
    close(sender);
    close(receiver);
}

}  // namespace
