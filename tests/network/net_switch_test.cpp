// The virtual switch and its gateway, fed frames the way the session does
// (through Forward) and read back through the delivery callback.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "net/net_switch.h"

namespace {

struct Delivered {
    int port;
    std::vector<uint8_t> frame;
};

// A switch with the listed ports open that records each delivery in order. The switch holds a
// pointer back to this object, so a Segment must stay where it was built: a copy's switch would
// still report to the first one.
struct Segment {
    NetSwitch sw;
    std::vector<Delivered> out;
    explicit Segment(std::initializer_list<int> open) {
        sw.deliver = [](void* user, int port, const uint8_t* frame, uint32_t length) {
            // The frame is copied because the pointer is only known to be good during the
            // callback.
            static_cast<Segment*>(user)->out.push_back({port, std::vector<uint8_t>(frame, frame + length)});
        };
        sw.deliver_user = this;
        for (int p : open) sw.port_open[p] = 1;
    }
    void Send(int port, const std::vector<uint8_t>& frame) {
        sw.Forward(port, frame.data(), static_cast<uint32_t>(frame.size()));
    }
};

// The fifth byte is 0x10 where the gateway has 0x00, so Mac(1) is never the gateway's address.
std::vector<uint8_t> Mac(uint8_t last) { return {0x02, 0x4B, 0x52, 0x56, 0x10, last}; }
const std::vector<uint8_t> kBroadcast(6, 0xFF);
const std::vector<uint8_t> kGateway = {0x02, 0x4B, 0x52, 0x56, 0x00, 0x01};

// Writes in network byte order, high byte first. Bits of `v` above the low 16 are dropped by the
// casts. There is no bounds check, so `at + 1` must lie inside the frame.
void Put16(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    f[at] = static_cast<uint8_t>(v >> 8);
    f[at + 1] = static_cast<uint8_t>(v);
}
void Put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    Put16(f, at, v >> 16);
    Put16(f, at + 2, v & 0xFFFF);
}
uint32_t Get32(const std::vector<uint8_t>& f, size_t at) {
    // Each byte is widened before it is shifted; as a plain int, a byte of 0x80 or more shifted by
    // 24 would reach the sign bit.
    return (uint32_t(f[at]) << 24) | (uint32_t(f[at + 1]) << 16) | (uint32_t(f[at + 2]) << 8) | f[at + 3];
}

// `length` is the whole frame including the 14-byte header, so it must be at least 14. Everything
// after the header stays zero.
std::vector<uint8_t> Ethernet(const std::vector<uint8_t>& to, const std::vector<uint8_t>& from, uint16_t type,
                              size_t length) {
    std::vector<uint8_t> f(length, 0);
    std::copy(to.begin(), to.end(), f.begin());
    std::copy(from.begin(), from.end(), f.begin() + 6);
    Put16(f, 12, type);
    return f;
}

// The target hardware address at bytes 32 to 37 stays zero, since that is what the request asks
// for. The reply has the same layout, so the ARP test reads it at the same offsets.
std::vector<uint8_t> ArpRequest(const std::vector<uint8_t>& from, uint32_t sender_ip, uint32_t target_ip) {
    std::vector<uint8_t> f = Ethernet(kBroadcast, from, 0x0806, 60);
    Put16(f, 14, 1);
    Put16(f, 16, 0x0800);
    f[18] = 6;
    f[19] = 4;
    Put16(f, 20, 1);
    std::copy(from.begin(), from.end(), f.begin() + 22);
    Put32(f, 28, sender_ip);
    Put32(f, 38, target_ip);
    return f;
}

std::vector<uint8_t> Ipv4(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to, uint32_t source,
                          uint32_t destination, uint8_t protocol, const std::vector<uint8_t>& payload) {
    // Short packets are padded with zeros to 60 bytes: an 8-byte payload makes 42 bytes of packet
    // and 18 of padding. The length field below leaves the padding out, so a receiver has to go by
    // that field and not by the frame size.
    std::vector<uint8_t> f = Ethernet(to, from, 0x0800, std::max<size_t>(60, 34 + payload.size()));
    f[14] = 0x45;
    Put16(f, 16, static_cast<uint32_t>(20 + payload.size()));
    f[22] = 64;
    f[23] = protocol;
    Put32(f, 26, source);
    Put32(f, 30, destination);
    // Must come after all other header fields and while bytes 24 and 25 are still zero, since the
    // sum covers them too.
    Put16(f, 24, InternetChecksum(f.data() + 14, 20, 0));
    std::copy(payload.begin(), payload.end(), f.begin() + 34);
    return f;
}

// An ICMP echo request of `size` bytes, header included, so at least 8. The data bytes count up
// with their position, which lets a test see lost or shifted data in the reply.
std::vector<uint8_t> Echo(size_t size, bool good_checksum) {
    std::vector<uint8_t> icmp(size, 0);
    icmp[0] = 8;
    for (size_t i = 8; i < size; ++i) icmp[i] = static_cast<uint8_t>(i);
    Put16(icmp, 4, 0x1234);
    Put16(icmp, 6, 7);
    uint16_t sum = InternetChecksum(icmp.data(), static_cast<uint32_t>(size), 0);
    // Flipping one bit is enough to make the sum wrong while the rest of the message stays valid.
    Put16(icmp, 2, good_checksum ? sum : sum ^ 1);
    return icmp;
}

// A DHCP client message with the options given as raw bytes (the end mark is added).
std::vector<uint8_t> Dhcp(const std::vector<uint8_t>& client, uint8_t type, std::vector<uint8_t> options = {},
                          uint32_t xid = 0xCAFE0001) {
    // 8 bytes of UDP header and 300 of DHCP message. The UDP checksum at bytes 6 and 7 stays zero,
    // which in IPv4 means that none was computed.
    std::vector<uint8_t> udp(8 + 300, 0);
    Put16(udp, 0, 68);
    Put16(udp, 2, 67);
    Put16(udp, 4, static_cast<uint32_t>(udp.size()));
    uint8_t* b = udp.data() + 8;
    b[0] = 1;
    b[1] = 1;
    b[2] = 6;
    b[4] = static_cast<uint8_t>(xid >> 24);
    b[5] = static_cast<uint8_t>(xid >> 16);
    b[6] = static_cast<uint8_t>(xid >> 8);
    b[7] = static_cast<uint8_t>(xid);
    std::copy(client.begin(), client.end(), b + 28);
    b[236] = 99;
    b[237] = 130;
    b[238] = 83;
    b[239] = 99;
    // The message type goes first. From byte 240 there are 60 bytes left, and the type takes 3 and
    // the end mark 1, so `options` may hold at most 56 bytes before the copy would run past the
    // buffer.
    std::vector<uint8_t> all = {53, 1, type};
    all.insert(all.end(), options.begin(), options.end());
    all.push_back(255);
    std::copy(all.begin(), all.end(), b + 240);
    return Ipv4(client, kBroadcast, 0, 0xFFFFFFFF, 17, udp);
}

// The DHCP answer's message type and offered address.
struct DhcpAnswer {
    int type = -1;
    uint32_t yiaddr = 0;
};
// The message starts at byte 42, after 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP. The type
// stays -1 when the frame is too short or has no option 53, and the tests read that as no answer.
DhcpAnswer ReadAnswer(const std::vector<uint8_t>& f) {
    DhcpAnswer a;
    if (f.size() < 42 + 244) return a;
    a.yiaddr = Get32(f, 42 + 16);
    for (size_t i = 42 + 240; i + 2 < f.size() && f[i] != 255;) {
        // Padding is a single byte with no length after it, so it can't take the step at the end
        // of the loop.
        if (f[i] == 0) {
            ++i;
            continue;
        }
        if (f[i] == 53) a.type = f[i + 2];
        // Skips code, length byte and data: for 53, 1, 2 that is three bytes.
        i += 2 + f[i + 1];
    }
    return a;
}

TEST(NetSwitch, ArpForTheGatewayIsAnsweredToTheAskingPortOnly) {
    Segment s({1, 2, 3});
    // Port 2 asks who has 10.68.0.1. As the request is a broadcast, it also goes to the other open
    // ports, before the gateway's reply.
    s.Send(2, ArpRequest(Mac(2), 0x0A440064, 0x0A440001));
    // The request itself is flooded to 1 and 3, the reply goes to port 2 only.
    ASSERT_EQ(s.out.size(), 3u);
    EXPECT_EQ(s.out[0].port, 1);
    EXPECT_EQ(s.out[1].port, 3);
    const Delivered& r = s.out[2];
    EXPECT_EQ(r.port, 2);
    ASSERT_EQ(r.frame.size(), 60u);
    EXPECT_EQ(std::vector<uint8_t>(r.frame.begin(), r.frame.begin() + 6), Mac(2));
    EXPECT_EQ(std::vector<uint8_t>(r.frame.begin() + 22, r.frame.begin() + 28), kGateway);
    EXPECT_EQ(Get32(r.frame, 28), 0x0A440001u);
    EXPECT_EQ(std::vector<uint8_t>(r.frame.begin() + 32, r.frame.begin() + 38), Mac(2));
    EXPECT_EQ(Get32(r.frame, 38), 0x0A440064u);
    EXPECT_EQ(s.sw.gateway->arp_replies, 1u);
    // The gateway sits on port 0 of the switch, so its reply counts as a frame received there.
    EXPECT_EQ(s.sw.frames_in[0], 1u);

    // An ARP for another address gets no answer.
    s.out.clear();
    // Only the two flooded copies of the request come out.
    s.Send(2, ArpRequest(Mac(2), 0x0A440064, 0x0A440002));
    EXPECT_EQ(s.out.size(), 2u);
}

TEST(NetSwitch, PingUpToTheLargestFrameIsAnsweredAndBadChecksumsAreNot) {
    struct Case {
        size_t size;
        bool good;
        bool answered;
    } cases[] = {{8, true, true}, {64, true, true}, {1484, true, true}, {64, false, false}};
    for (const Case& k : cases) {
        Segment s({1});
        s.Send(1, Ipv4(Mac(1), kGateway, 0x0A440064, 0x0A440001, 1, Echo(k.size, k.good)));
        ASSERT_EQ(s.out.size(), k.answered ? 1u : 0u) << k.size;
        if (!k.answered) continue;
        const std::vector<uint8_t>& r = s.out[0].frame;
        EXPECT_EQ(r.size(), std::max<size_t>(60, 34 + k.size));
        // Summing a header together with its stored checksum gives 0 when that checksum is right.
        EXPECT_EQ(InternetChecksum(r.data() + 14, 20, 0), 0);
        EXPECT_EQ(Get32(r, 30), 0x0A440064u);
        EXPECT_EQ(r[34], 0) << "echo reply";
        EXPECT_EQ(InternetChecksum(r.data() + 34, static_cast<uint32_t>(k.size), 0), 0);
        // Type and checksum differ between request and reply, so the comparison starts at byte 4
        // of the ICMP message, byte 38 of the frame.
        const std::vector<uint8_t> request = Echo(k.size, true);
        EXPECT_TRUE(std::equal(request.begin() + 4, request.end(), r.begin() + 38)) << "identifier, sequence, data";
    }
    // 1485 bytes no longer fit one frame's worth of reply.
    Segment s({1});
    std::vector<uint8_t> too_big = Ipv4(Mac(1), kGateway, 0x0A440064, 0x0A440001, 1, Echo(1484, true));
    too_big[17] = static_cast<uint8_t>(too_big[17] + 1);
    too_big.push_back(0);
    s.Send(1, too_big);
    EXPECT_TRUE(s.out.empty());
}

TEST(NetSwitch, DhcpHandsOutAddressesInOrderAndRefusesOthers) {
    Segment s({1, 2, 3});
    s.Send(1, Dhcp(Mac(1), 1));
    // The answer is a broadcast: every open machine port gets it (and 2, 3 the discover).
    std::vector<Delivered> answers;
    // Picks the answers by the gateway's source address, because ports 2 and 3 have received the
    // flooded discover as well.
    for (const Delivered& d : s.out)
        if (std::equal(kGateway.begin(), kGateway.end(), d.frame.begin() + 6)) answers.push_back(d);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].frame.size(), 342u);
    DhcpAnswer a = ReadAnswer(answers[0].frame);
    EXPECT_EQ(a.type, 2);
    EXPECT_EQ(a.yiaddr, 0x0A440064u);

    // Requests are 342 bytes long too, but the switch never sends a frame back to the port it came
    // from, so one of that size on the asking port is the gateway's answer. Without one, the
    // default answer with type -1 is returned.
    auto ask = [&](int port, const std::vector<uint8_t>& frame) {
        s.out.clear();
        s.Send(port, frame);
        for (const Delivered& d : s.out)
            if (d.port == port && d.frame.size() == 342) return ReadAnswer(d.frame);
        return DhcpAnswer{};
    };
    a = ask(2, Dhcp(Mac(2), 1));
    EXPECT_EQ(a.yiaddr, 0x0A440065u);
    a = ask(1, Dhcp(Mac(1), 1));
    EXPECT_EQ(a.yiaddr, 0x0A440064u) << "a client asking again keeps its address";
    a = ask(1, Dhcp(Mac(1), 3, {50, 4, 10, 68, 0, 100, 54, 4, 10, 68, 0, 1}));
    EXPECT_EQ(a.type, 5);
    EXPECT_EQ(a.yiaddr, 0x0A440064u);
    EXPECT_TRUE(s.sw.gateway->leases[0].bound);
    a = ask(3, Dhcp(Mac(3), 3, {50, 4, 10, 68, 0, 150}));
    EXPECT_EQ(a.type, 6);
    EXPECT_EQ(a.yiaddr, 0u);
    a = ask(3, Dhcp(Mac(3), 3, {54, 4, 10, 68, 0, 9}));
    EXPECT_EQ(a.type, -1) << "a request for another server is not ours to answer";
    a = ask(3, Dhcp(Mac(3), 8));
    EXPECT_EQ(a.type, 5);
    EXPECT_EQ(a.yiaddr, 0u) << "INFORM gets no address";
    // An option running past the end discards the message.
    a = ask(3, Dhcp(Mac(3), 1, {12, 200}));
    EXPECT_EQ(a.type, -1);
    // RELEASE frees the lease without an answer.
    a = ask(1, Dhcp(Mac(1), 7));
    EXPECT_EQ(a.type, -1);
    EXPECT_FALSE(s.sw.gateway->leases[0].bound);
}

TEST(NetSwitch, The33rdClientTakesTheLeastRecentlyUsedFreeLease) {
    Segment s({1});
    // Fills the lease table: clients 10 to 41 take leases 0 to 31 in that order.
    for (int i = 0; i < 32; ++i) s.Send(1, Dhcp(Mac(static_cast<uint8_t>(i + 10)), 1));
    // Bind lease 0; touch lease 1 so lease 2 is the least recently used free one.
    s.Send(1, Dhcp(Mac(10), 3));
    s.Send(1, Dhcp(Mac(11), 1));
    s.out.clear();
    // Lease 0 is bound and lease 1 was just used, so the new client gets lease 2, which is
    // 10.68.0.102.
    s.Send(1, Dhcp(Mac(200), 1));
    ASSERT_FALSE(s.out.empty());
    EXPECT_EQ(ReadAnswer(s.out.back().frame).yiaddr, 0x0A440066u);
    EXPECT_EQ(s.sw.gateway->lease_count, 32);
    // Address 12 held lease 2, and its entry must be gone or two clients would share one IP
    // address.
    EXPECT_EQ(s.sw.FindLease(Mac(12).data(), false), -1);
}

TEST(NetSwitch, LearningFloodingClashesAndRefusals) {
    Segment s({1, 3, 4});
    // Also teaches the switch that Mac(3) is behind port 3, which the next frames rely on.
    s.Send(3, Ethernet(Mac(9), Mac(3), 0x0800, 60));
    // Unknown destination: flooded to the other open ports (and offered to the gateway).
    ASSERT_EQ(s.out.size(), 2u);
    EXPECT_EQ(s.out[0].port, 1);
    EXPECT_EQ(s.out[1].port, 4);
    s.out.clear();
    s.Send(1, Ethernet(Mac(3), Mac(1), 0x0800, 60));
    ASSERT_EQ(s.out.size(), 1u);
    EXPECT_EQ(s.out[0].port, 3) << "learned";
    s.out.clear();
    s.Send(3, Ethernet(Mac(3), Mac(3), 0x0800, 60));
    EXPECT_TRUE(s.out.empty()) << "a frame for its own port is dropped";

    EXPECT_FALSE(s.sw.clash_seen);
    // The same source address now shows up on port 4. The switch reports the clash with both ports
    // and sends later traffic for that address to the newer one.
    s.Send(4, Ethernet(Mac(1), Mac(3), 0x0800, 60));
    EXPECT_TRUE(s.sw.clash_seen);
    EXPECT_EQ(s.sw.clash_old_port, 3);
    EXPECT_EQ(s.sw.clash_new_port, 4);
    s.out.clear();
    s.Send(1, Ethernet(Mac(3), Mac(1), 0x0800, 60));
    ASSERT_EQ(s.out.size(), 1u);
    EXPECT_EQ(s.out[0].port, 4) << "the entry moved";

    const uint32_t refused = s.sw.refused;
    s.out.clear();
    std::vector<uint8_t> short_frame = Ethernet(Mac(3), Mac(1), 0x0800, 14);
    short_frame.pop_back();  // 13 bytes: no room for the type
    s.Send(1, short_frame);
    s.Send(1, Ethernet(Mac(3), Mac(1), 0x0800, 1519));
    s.Send(2, Ethernet(Mac(3), Mac(2), 0x0800, 60));  // port 2 is closed
    s.Send(9, Ethernet(Mac(3), Mac(2), 0x0800, 60));
    EXPECT_EQ(s.sw.refused, refused + 4);
    EXPECT_TRUE(s.out.empty());

    // A full table replaces its entries in turn.
    for (int i = 0; i < 70; ++i) s.Send(1, Ethernet(kBroadcast, Mac(static_cast<uint8_t>(100 + i)), 0x0800, 60));
    EXPECT_EQ(s.sw.mac_count, 64);
    EXPECT_EQ(s.sw.mac_next, (2 + 70) % 64) << "two addresses were learned before";
}

// Writes the frames to a classic pcap file (Ethernet link type) in a fresh
// folder and returns what `tcpdump -n -vvv` prints for it, one string per
// packet. A missing or failing tcpdump fails the caller.
struct Decoded {
    bool ran = false;
    std::string all;
    std::vector<std::string> packets;
};
Decoded Tcpdump(const std::vector<std::vector<uint8_t>>& frames) {
    Decoded d;
    std::string folder = ::testing::TempDir() + "gateway_pcap_XXXXXX";
    // mkdtemp replaces the X's inside the string itself, so `folder` holds the real name
    // afterwards.
    if (mkdtemp(folder.data()) == nullptr) {
        d.all = "no temporary folder";
        return d;
    }
    const std::string path = folder + "/replies.pcap";
    {
        // The inner scope closes the file before tcpdump opens it.
        std::ofstream pcap(path, std::ios::binary);
        // Written in this machine's byte order; the magic number tells the reader which.
        const uint32_t header[6] = {0xA1B2C3D4u, 0x00040002u, 0, 0, 65535, 1};
        pcap.write(reinterpret_cast<const char*>(header), sizeof(header));
        // Each record gets its own second, from 1 up. The split below looks for "00:00:", so it
        // works for up to 59 frames; the 60th would be stamped 00:01:00 and run into the packet
        // before it.
        uint32_t second = 1;
        for (const std::vector<uint8_t>& f : frames) {
            // The captured and the original length are the same, or tcpdump would take the packet
            // for one cut short.
            const uint32_t record[4] = {second++, 0, static_cast<uint32_t>(f.size()), static_cast<uint32_t>(f.size())};
            pcap.write(reinterpret_cast<const char*>(record), sizeof(record));
            pcap.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        }
        if (!pcap.flush()) {
            d.all = "could not write " + path;
            return d;
        }
    }
    // In UTC the time stamps read 00:00:0N whatever the machine's zone.
    const std::string command = "TZ=UTC tcpdump -n -vvv -r '" + path + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) d.all.append(buffer, n);
        const int status = pclose(p);
        // If tcpdump isn't installed, the shell exits with a non-zero status, so `ran` stays false
        // in that case as well.
        d.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // The file goes first, because rmdir only removes an empty folder.
    std::remove(path.c_str());
    rmdir(folder.c_str());
    // Each packet starts with its time stamp (00:00:0N, from the record's second).
    size_t at = d.all.find("\n00:00:");
    while (at != std::string::npos) {
        const size_t next = d.all.find("\n00:00:", at + 1);
        d.packets.push_back(d.all.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    return d;
}

// What tcpdump prints for a damaged checksum or a packet cut short.
const char* const kComplaints[] = {"bad cksum", "wrong icmp cksum", "bad udp cksum", "incorrect", "[|", "truncated"};

// tcpdump, an independent decoder, reads the gateway's answers from a pcap file.
TEST(NetSwitch, TcpdumpFindsGoodChecksumsAndTheDhcpOptions) {
    Segment s({1});
    s.Send(1, Dhcp(Mac(1), 1));
    s.Send(1, Dhcp(Mac(1), 3, {50, 4, 10, 68, 0, 100}));
    s.Send(1, Dhcp(Mac(1), 3, {50, 4, 10, 68, 0, 150}));
    s.Send(1, Dhcp(Mac(1), 8));
    s.Send(1, ArpRequest(Mac(1), 0x0A440064, 0x0A440001));
    s.Send(1, Ipv4(Mac(1), kGateway, 0x0A440064, 0x0A440001, 1, Echo(100, true)));
    s.Send(1, Ipv4(Mac(1), kGateway, 0x0A440064, 0x0A440001, 1, Echo(1484, true)));
    // With port 1 alone open, floods reach nobody, so the list holds exactly one answer for each
    // request, in the order sent.
    ASSERT_EQ(s.out.size(), 7u);
    std::vector<std::vector<uint8_t>> frames;
    for (const Delivered& d : s.out) frames.push_back(d.frame);
    const Decoded t = Tcpdump(frames);
    ASSERT_TRUE(t.ran) << "tcpdump is missing or failed:\n" << t.all;
    ASSERT_EQ(t.packets.size(), 7u) << t.all;

    // For a lease of 3600 seconds, renewal comes at half (1800) and rebinding at seven eighths
    // (3150).
    const std::vector<const char*> lease = {"Lease-Time (51), length 4: 3600", "RN (58), length 4: 1800",
                                            "RB (59), length 4: 3150"};
    const std::vector<const char*> mask = {"Subnet-Mask (1), length 4: 255.255.255.0"};
    const std::vector<const char*> dhcp = {
        "10.68.0.1.67 > 255.255.255.255.68: [udp sum ok] BOOTP/DHCP, Reply, length 300", "Server-IP 10.68.0.1",
        "Client-Ethernet-Address 02:4b:52:56:10:01", "Magic Cookie 0x63825363", "Server-ID (54), length 4: 10.68.0.1"};
    // A packet's text must contain its own `want` strings and those of each group in `also`, and
    // none from `refuse`.
    struct Case {
        const char* what;
        std::vector<const char*> want;
        std::vector<std::vector<const char*>> also;
        std::vector<const char*> refuse;
    };
    // Matched to the packets by position, so the order must follow the Send calls above. The
    // numbers come from the helpers: id 4660 is Echo's 0x1234, and length 120 is 100 bytes of ICMP
    // plus the 20-byte IPv4 header.
    const Case cases[] = {
        {"offer",
         {"DHCP-Message (53), length 1: Offer", "Your-IP 10.68.0.100", "xid 0xcafe0001"},
         {dhcp, mask, lease},
         {}},
        {"ack", {"DHCP-Message (53), length 1: ACK", "Your-IP 10.68.0.100"}, {dhcp, mask, lease}, {}},
        {"nak", {"DHCP-Message (53), length 1: NACK"}, {dhcp}, {"Your-IP", "Subnet-Mask", "Lease-Time", "RN (58)"}},
        {"inform ack",
         {"DHCP-Message (53), length 1: ACK"},
         {dhcp, mask},
         {"Your-IP", "Lease-Time", "RN (58)", "RB (59)"}},
        {"arp", {"Reply 10.68.0.1 is-at 02:4b:52:56:00:01", "Ethernet (len 6), IPv4 (len 4)"}, {}, {}},
        {"ping",
         {"10.68.0.1 > 10.68.0.100: ICMP echo reply, id 4660, seq 7, length 100", "proto ICMP (1), length 120"},
         {},
         {}},
        {"largest ping", {"ICMP echo reply, id 4660, seq 7, length 1484", "length 1504"}, {}, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string& text = t.packets[i];
        std::vector<const char*> want = c.want;
        for (const auto& group : c.also) want.insert(want.end(), group.begin(), group.end());
        for (const char* w : want)
            EXPECT_NE(text.find(w), std::string::npos) << c.what << " lacks " << w << "\n" << text;
        std::vector<const char*> refuse = c.refuse;
        // The gateway offers neither a router nor a name server.
        refuse.insert(refuse.end(), {"Default-Gateway", "Domain-Name-Server"});
        refuse.insert(refuse.end(), std::begin(kComplaints), std::end(kComplaints));
        for (const char* r : refuse)
            EXPECT_EQ(text.find(r), std::string::npos) << c.what << " has " << r << "\n" << text;
    }
}

// The check above means something only if tcpdump notices a damaged copy of each answer.
TEST(NetSwitch, TcpdumpNoticesDamagedChecksumsOfTheGatewaysAnswers) {
    Segment s({1});
    s.Send(1, Dhcp(Mac(1), 1));
    s.Send(1, Ipv4(Mac(1), kGateway, 0x0A440064, 0x0A440001, 1, Echo(100, true)));
    ASSERT_EQ(s.out.size(), 2u);
    // References into `s.out`: another Send could make the vector grow and leave them dangling.
    const std::vector<uint8_t>& offer = s.out[0].frame;
    const std::vector<uint8_t>& echo = s.out[1].frame;
    struct Case {
        const char* what;
        const std::vector<uint8_t>* frame;
        size_t byte;
        const char* complaint;
    };
    const Case cases[] = {
        {"IP header checksum", &echo, 25, "bad cksum"},
        {"ICMP checksum", &echo, 37, "wrong icmp cksum"},
        {"UDP checksum", &offer, 41, "bad udp cksum"},
        {"DHCP body under the UDP checksum", &offer, 42 + 16 + 3, "bad udp cksum"},
    };
    std::vector<std::vector<uint8_t>> frames;
    for (const Case& c : cases) {
        // Damages a copy, so each packet carries one fault only and the complaint can be put down
        // to it.
        frames.push_back(*c.frame);
        frames.back()[c.byte] ^= 0x01;
    }
    const Decoded t = Tcpdump(frames);
    ASSERT_TRUE(t.ran) << "tcpdump is missing or failed:\n" << t.all;
    ASSERT_EQ(t.packets.size(), std::size(cases)) << t.all;
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NE(t.packets[i].find(cases[i].complaint), std::string::npos) << cases[i].what << "\n" << t.packets[i];
}

}  // namespace
