// The session's wire format: TCP message framing and payloads, frames cut
// into datagrams and put together again with their sequence numbers, the
// header checks, and the password proof against SHA-1's published vectors
// and the system's sha1sum.
#include "net/net_protocol.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks the wire format in memory, without sockets. A NetPeer holds both directions: QueueMessage
// appends to its send buffer, and NetTakeMessage cuts messages from its receive buffer, so copying
// one to the other plays the part of the TCP stream. Frames go from NetFrameDatagrams on a sending
// peer through NetDatagramValid to NetReassemble on a receiving one. The sequence numbers live in
// the peers, so the order of calls within a test decides what counts as new or stale.
std::vector<uint8_t> Bytes(uint32_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

std::string Hex(const uint8_t* p, size_t n) {
    std::string out;
    // Two digits and the terminator that snprintf writes.
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        out += two;
    }
    return out;
}

TEST(NetProtocol, MessagesAreFramedWithTheirLength) {
    NetPeer peer;
    uint8_t challenge[16];
    for (int i = 0; i < 16; ++i) challenge[i] = uint8_t(0xA0 + i);
    ASSERT_TRUE(peer.QueueMessage(NetMessageKind::Hello, NetHelloPayload(challenge)));
    const std::vector<uint8_t> hello(peer.tx.get(), peer.tx.get() + peer.tx_count);
    // The length 0x0017 is 23, high byte first: 1 kind byte, 6 fixed bytes and the 16 challenge
    // bytes. It leaves out its own 2 bytes, so the whole message is 25.
    const std::vector<uint8_t> head = {0x00, 0x17, 0x01, 'K', 'R', 'V', 'N', 0x00, 0x01, 0xA0, 0xA1};
    ASSERT_EQ(hello.size(), 25u);
    EXPECT_EQ(std::vector<uint8_t>(hello.begin(), hello.begin() + 11), head);

    uint8_t proof[20] = {};
    // Setting the count to 0 empties the buffer, so the next message starts at index 0.
    peer.tx_count = 0;
    ASSERT_TRUE(peer.QueueMessage(NetMessageKind::JoinRequest, NetJoinRequestPayload(std::string(40, 'n'), proof)));
    EXPECT_EQ(peer.tx[0], 0x00);
    // 0x3B is 59: 1 kind byte, 6 fixed bytes, 32 of name and 20 of proof. The name therefore
    // starts at 2 + 1 + 6 = 9.
    EXPECT_EQ(peer.tx[1], 0x3B);
    EXPECT_EQ(NetGetName(peer.tx.get() + 9), std::string(32, 'n')) << "a long name is cut to 32 bytes";

    // Whole or not at all: a payload over 4,095 bytes, or a message the send
    // buffer cannot take.
    peer.tx_count = 0;
    // With the kind byte, 4095 gives a length of 4096, the largest allowed.
    EXPECT_TRUE(peer.QueueMessage(NetMessageKind::Ping, Bytes(4095, 1)));
    EXPECT_FALSE(peer.QueueMessage(NetMessageKind::Ping, Bytes(4096, 1)));
    // Two bytes are free but the message needs 2 + 1 + 4 = 7. The count must not move, or the
    // stream would hold half a message.
    peer.tx_count = int32_t(kNetPeerBuffer) - 2;
    EXPECT_FALSE(peer.QueueMessage(NetMessageKind::Ping, Bytes(4, 1)));
    EXPECT_EQ(peer.tx_count, int32_t(kNetPeerBuffer) - 2);
}

TEST(NetProtocol, ReceivedBytesAreCutIntoMessages) {
    struct Case {
        std::vector<uint8_t> bytes;
        NetCut first;
        uint32_t payload;
    };
    // The length 0x1000 counts the kind byte, so the payload is 4095 bytes and the message 4098.
    std::vector<uint8_t> longest = {0x10, 0x00, 0x06};
    longest.resize(2 + 0x1000, 0x55);
    // A length of 0 has no room for the kind and 0x1001 is over the limit. Both are refused from
    // the length alone, without waiting for the body. A message that is merely incomplete gives
    // None, so the caller can read more.
    const std::vector<Case> cases = {
        {{0x00, 0x00, 0x06}, NetCut::BadLength, 0}, {{0x10, 0x01, 0x06}, NetCut::BadLength, 0},
        {longest, NetCut::Message, 4095},           {{0x00, 0x05, 0x06, 1, 2}, NetCut::None, 0},  // two bytes short
        {{0x00, 0x01, 0x08}, NetCut::Message, 0},
    };
    for (const Case& c : cases) {
        NetPeer peer;
        std::copy(c.bytes.begin(), c.bytes.end(), peer.rx.get());
        peer.rx_count = int32_t(c.bytes.size());
        uint8_t kind = 0;
        std::vector<uint8_t> payload;
        EXPECT_EQ(NetTakeMessage(peer, &kind, payload), c.first) << c.bytes.size();
        if (c.first == NetCut::Message) {
            EXPECT_EQ(payload.size(), c.payload);
            // A message that is taken must also leave the buffer, or the next call would return it
            // again.
            EXPECT_EQ(peer.rx_count, 0);
        }
    }
    // Several messages in one read come out one by one.
    NetPeer peer;
    peer.QueueMessage(NetMessageKind::Ping, Bytes(2, 9));
    peer.QueueMessage(NetMessageKind::Leave, nullptr, 0);
    // Two messages in one block, as a single TCP read may deliver them.
    std::copy(peer.tx.get(), peer.tx.get() + peer.tx_count, peer.rx.get());
    peer.rx_count = peer.tx_count;
    uint8_t kind = 0;
    std::vector<uint8_t> payload;
    ASSERT_EQ(NetTakeMessage(peer, &kind, payload), NetCut::Message);
    EXPECT_EQ(kind, uint8_t(NetMessageKind::Ping));
    EXPECT_EQ(payload, Bytes(2, 9));
    ASSERT_EQ(NetTakeMessage(peer, &kind, payload), NetCut::Message);
    EXPECT_EQ(kind, uint8_t(NetMessageKind::Leave));
    EXPECT_EQ(NetTakeMessage(peer, &kind, payload), NetCut::None);
}

TEST(NetProtocol, SerialDataCarriesOneEvent) {
    const uint8_t hello[] = {'h', 'i'};
    const std::vector<uint8_t> p = NetSerialDataPayload(1, 0, 3, 1, hello, 2);
    NetSerialData d;
    ASSERT_TRUE(NetReadSerialData(p.data(), uint32_t(p.size()), d));
    EXPECT_EQ(d.port, 1);
    EXPECT_EQ(d.source, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data), d.length), "hi");
    std::vector<uint8_t> long_data(4 + 1025, 0);
    // This gives the long payload the same fourth byte as the good event. The other samples fail
    // for three bytes instead of four, for port 2, and for a fourth byte of 0 or 7.
    long_data[3] = 1;
    for (const std::vector<uint8_t>& bad :
         {std::vector<uint8_t>{0, 0, 1}, std::vector<uint8_t>{2, 0, 1, 1}, std::vector<uint8_t>{0, 0, 1, 0},
          std::vector<uint8_t>{0, 0, 1, 7}, long_data})
        EXPECT_FALSE(NetReadSerialData(bad.data(), uint32_t(bad.size()), d)) << bad.size();
}

TEST(NetProtocol, FramesTravelInOneOrTwoFragments) {
    struct Case {
        uint32_t frame;
        std::vector<size_t> datagrams;
    };
    // Each datagram has 14 bytes before its data, and up to 1400 data bytes go in one. 1401 is
    // split into 701 and 700, giving 715 and 714 bytes, and 1518 into two halves of 759.
    const Case cases[] = {{60, {74}}, {1400, {1414}}, {1401, {715, 714}}, {1518, {773, 773}}};
    NetPeer sender, receiver;
    sender.token = receiver.token = 0x12345679;
    for (const Case& c : cases) {
        const std::vector<uint8_t> frame = Bytes(c.frame, uint8_t(c.frame));
        const auto datagrams = NetFrameDatagrams(sender, 3, frame.data(), c.frame);
        ASSERT_EQ(datagrams.size(), c.datagrams.size()) << c.frame;
        uint8_t out[kNetMaxFrame];
        uint32_t length = 0, stale = 0;
        bool done = false;
        for (size_t i = 0; i < datagrams.size(); ++i) {
            EXPECT_EQ(datagrams[i].size(), c.datagrams[i]) << c.frame;
            uint8_t who = 0;
            uint32_t token = 0;
            ASSERT_TRUE(NetDatagramValid(datagrams[i].data(), uint32_t(datagrams[i].size()), true, &who, &token));
            EXPECT_EQ(who, 3);
            EXPECT_EQ(token, 0x12345679u);
            // Overwritten for each fragment, so the check after the loop looks at the last one,
            // which must complete the frame.
            done = NetReassemble(receiver, datagrams[i].data(), uint32_t(datagrams[i].size()), out, &length, &stale);
        }
        ASSERT_TRUE(done) << c.frame;
        EXPECT_EQ(std::vector<uint8_t>(out, out + length), frame);
        EXPECT_EQ(stale, 0u);
    }
    // Four frames in six datagrams raise the number to 4: fragments of one frame share a sequence
    // number.
    EXPECT_EQ(sender.send_seq, 4u);
    EXPECT_TRUE(NetFrameDatagrams(sender, 3, nullptr, 0).empty());
    EXPECT_TRUE(NetFrameDatagrams(sender, 3, Bytes(1519, 0).data(), 1519).empty());
}

TEST(NetProtocol, ReassemblyOrderAndSequenceNumbers) {
    NetPeer tx, rx;
    uint8_t out[kNetMaxFrame];
    uint32_t length = 0, stale = 0;
    // Captures by reference, so stale adds up over the whole test and replacing rx later takes
    // effect here too.
    auto take = [&](const std::vector<uint8_t>& d) {
        return NetReassemble(rx, d.data(), uint32_t(d.size()), out, &length, &stale);
    };
    // Fragment 1 before fragment 0 still makes the frame.
    auto seven = NetFrameDatagrams(tx, 2, Bytes(1500, 7).data(), 1500);
    EXPECT_FALSE(take(seven[1]));
    EXPECT_TRUE(take(seven[0]));
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), Bytes(1500, 7));
    // A newer frame's fragment throws away the half of an older one.
    auto a = NetFrameDatagrams(tx, 2, Bytes(1500, 1).data(), 1500);
    auto b = NetFrameDatagrams(tx, 2, Bytes(1500, 2).data(), 1500);
    EXPECT_FALSE(take(a[0]));
    EXPECT_FALSE(take(b[0]));
    EXPECT_FALSE(take(a[1]));
    EXPECT_FALSE(take(b[1])) << "b's first half went when a's second came";
    EXPECT_EQ(stale, 0u);
    // A late and a repeated frame are stale.
    auto ten = NetFrameDatagrams(tx, 2, Bytes(60, 10).data(), 60);
    EXPECT_TRUE(take(ten[0]));
    // The number is raised before use, so ten carries 4. Going back to 2 gives nine the number 3,
    // which is behind it.
    tx.send_seq -= 2;
    auto nine = NetFrameDatagrams(tx, 2, Bytes(60, 9).data(), 60);
    EXPECT_FALSE(take(nine[0]));
    EXPECT_FALSE(take(ten[0]));
    EXPECT_EQ(stale, 2u);
    // Serial-number arithmetic: 0 and 1 follow FFFFFFFF.
    rx = NetPeer();
    // The three frames carry FFFFFFFF, 0 and 1. A plain comparison would call the second one old.
    tx.send_seq = 0xFFFFFFFE;
    EXPECT_TRUE(take(NetFrameDatagrams(tx, 2, Bytes(60, 1).data(), 60)[0]));
    EXPECT_TRUE(take(NetFrameDatagrams(tx, 2, Bytes(60, 2).data(), 60)[0]));
    EXPECT_EQ(rx.last_seq, 0u);
    EXPECT_TRUE(take(NetFrameDatagrams(tx, 2, Bytes(60, 3).data(), 60)[0]));
    EXPECT_EQ(rx.last_seq, 1u);
}

TEST(NetProtocol, DatagramHeaderChecks) {
    NetPeer peer;
    peer.token = 7;
    // A complete datagram from machine 1, with fragment index 0 and count 1. Each case below
    // damages one byte of a copy, so a refusal has a single cause.
    const std::vector<uint8_t> good = NetFrameDatagrams(peer, 1, Bytes(60, 0).data(), 60)[0];
    uint8_t who = 0;
    uint32_t token = 0;
    EXPECT_TRUE(NetDatagramValid(good.data(), uint32_t(good.size()), false, &who, &token));
    EXPECT_FALSE(NetDatagramValid(good.data(), uint32_t(good.size()), true, &who, &token)) << "sender 1 at the host";
    struct Case {
        const char* name;
        int at;
        uint8_t value;
    };
    const Case cases[] = {{"magic", 0, 'X'}, {"kind", 2, 3}, {"count 3", 13, 3}, {"index past count", 12, 1}};
    for (const Case& c : cases) {
        std::vector<uint8_t> d = good;
        d[size_t(c.at)] = c.value;
        EXPECT_FALSE(NetDatagramValid(d.data(), uint32_t(d.size()), false, &who, &token)) << c.name;
    }
    std::vector<uint8_t> big = good;
    // 1415 is one byte more than 14 of header and 1400 of data.
    big.resize(1415);
    EXPECT_FALSE(NetDatagramValid(big.data(), 1415, false, &who, &token));
    EXPECT_FALSE(NetDatagramValid(good.data(), 14, false, &who, &token)) << "a fragment without bytes";
    const std::vector<uint8_t> hello = NetUdpHelloDatagram(peer, 4);
    // The greeting is the header alone. The same 14 bytes are refused for a frame, which must
    // carry data.
    EXPECT_EQ(hello.size(), 14u);
    EXPECT_TRUE(NetDatagramValid(hello.data(), 14, true, &who, &token));
    EXPECT_EQ(who, 4);
}

TEST(NetProtocol, PasswordProofIsSha1OfChallengeAndPassword) {
    // FIPS 180 vectors: the challenge's 16 bytes and the password make up
    // the message.
    uint8_t challenge[16];
    std::memcpy(challenge, "abcdbcdecdefdefg", 16);
    uint8_t proof[20];
    // 16 + 40 bytes make the 56-byte message. Its padding no longer fits in the first 64-byte
    // block, so this also covers the second block.
    NetPasswordProof(challenge, "efghfghighijhijkijkljklmklmnlmnomnopnopq", proof);
    EXPECT_EQ(Hex(proof, 20), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");

    // Against the system's sha1sum, with a 300-byte password of which only
    // 256 bytes count.
    std::string password;
    for (int i = 0; i < 300; ++i) password += char('A' + i % 26);
    for (int i = 0; i < 16; ++i) challenge[i] = uint8_t(i * 17);
    NetPasswordProof(challenge, password, proof);
    // mkstemp writes the chosen name over the six X characters, so the path must be a writable
    // array.
    char path[] = "/tmp/korvane_proof_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The challenge goes first and then 256 password bytes, the order and limit the proof must
    // follow.
    ASSERT_EQ(write(fd, challenge, 16), 16);
    ASSERT_EQ(write(fd, password.data(), 256), 256);
    close(fd);
    FILE* p = popen((std::string("sha1sum ") + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    ASSERT_NE(std::fgets(line, sizeof line, p), nullptr);
    pclose(p);
    unlink(path);
    // sha1sum prints the 40 hex digits first and then the file name, so the rest of the line is
    // left out.
    EXPECT_EQ(std::string(line, 40), Hex(proof, 20));
    uint8_t longer[20];
    // The added characters lie beyond byte 256, so the proof must not change.
    NetPasswordProof(challenge, password + "more", longer);
    EXPECT_EQ(Hex(longer, 20), Hex(proof, 20));

    uint32_t token = 0;
    ASSERT_TRUE(NetMakeToken(&token));
    // The lowest bit is set, so a token is never zero.
    EXPECT_EQ(token & 1, 1u);
}

}  // namespace
