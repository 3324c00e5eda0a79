// The virtual Ethernet segment between the machines of a session: nine
// ports (0 the built-in gateway, 1-8 the machines), address learning,
// flooding, clash detection, and the gateway at 10.68.0.1 answering ARP,
// ping and DHCP (leases 10.68.0.100-131). It never touches sockets: frames
// for a machine port go to the session's delivery callback. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

constexpr uint32_t kGatewayIp = 0x0A440001;     // 10.68.0.1
constexpr uint32_t kFirstLeaseIp = 0x0A440064;  // 10.68.0.100
extern const uint8_t kGatewayMac[6];

// Ones'-complement sum of big-endian words (an odd last byte is a high
// byte), folded and inverted; a message with a correct checksum gives 0.
uint16_t InternetChecksum(const uint8_t* bytes, uint32_t length, uint32_t start);

struct NetGateway {
    struct Lease {
        uint8_t mac[6];
        uint32_t ip;
        uint8_t bound;
        uint32_t last_use;
    };
    static constexpr int kLeases = 32;
    Lease leases[kLeases] = {};
    int32_t lease_count = 0;
    uint32_t lease_clock = 0;
    uint32_t arp_replies = 0;
    uint32_t icmp_replies = 0;
    uint32_t dhcp_replies = 0;
    uint16_t ip_id = 1;
};

class NetSwitch {
public:
    using DeliverFn = void (*)(void* user, int port, const uint8_t* frame, uint32_t length);
    struct MacEntry {
        uint8_t mac[6];
        int32_t port;  // 1-8; -1 forgets the entry's port
    };
    static constexpr int kPorts = 9;
    static constexpr int kMacEntries = 64;
    static constexpr uint32_t kReplyBytes = 1518;

    std::unique_ptr<NetGateway> gateway;
    DeliverFn deliver = nullptr;
    void* deliver_user = nullptr;
    uint8_t port_open[kPorts] = {};
    MacEntry mac_table[kMacEntries] = {};
    int32_t mac_count = 0;
    int32_t mac_next = 0;
    uint8_t clash_seen = 0;
    uint8_t clash_mac[6] = {};
    int32_t clash_old_port = 0;
    int32_t clash_new_port = 0;
    uint32_t frames_in[kPorts] = {};
    uint32_t flooded = 0;
    uint32_t refused = 0;
    uint8_t reply[kReplyBytes] = {};

    NetSwitch();
    void Reset();
    void Forward(int source_port, const uint8_t* frame, uint32_t length);

    // The gateway: the reply length built into `out`, or 0 for no answer.
    uint32_t HandleArp(const uint8_t* frame, uint32_t length, uint8_t* out);
    uint32_t HandleIpv4(const uint8_t* frame, uint32_t length, uint8_t* out);
    uint32_t HandleDhcp(const uint8_t* udp, uint32_t udp_length, uint8_t* out);
    int FindLease(const uint8_t* mac, bool create);
    uint32_t BuildIpReply(uint8_t* out, const uint8_t* mac, uint32_t ip, uint8_t protocol, uint32_t payload_length);

private:
    void Learn(int source_port, const uint8_t* mac);
    // One pass of forwarding; true when the frame goes on to the gateway.
    bool Switch(int source_port, const uint8_t* frame, uint32_t length);
};
