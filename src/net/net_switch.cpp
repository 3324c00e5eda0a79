/*
 * Carries Ethernet frames between ports and answers those meant for the gateway. Forward runs a
 * frame through Switch, which learns the sender's port, hands the frame to the delivery callback
 * for other ports, and reports whether the gateway should see it. HandleArp is the gateway's
 * entry: it answers ARP itself and passes IPv4 to HandleIpv4, which answers pings and hands DHCP
 * to HandleDhcp. An answer is built in the shared reply buffer and goes back through Switch as
 * port 0, so a unicast answer finds its machine by the address learned a moment earlier.
 */
#include "net/net_switch.h"

#include <cstring>

// Bit 0 of the first byte must stay clear: Switch takes a set bit for a group address and would
// flood frames meant for the gateway.
const uint8_t kGatewayMac[6] = {0x02, 0x4B, 0x52, 0x56, 0x00, 0x01};

namespace {

const uint8_t kBroadcastMac[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Renewal falls at half the lease and rebinding at seven eighths: 3600 * 7 / 8 = 3150.
constexpr uint32_t kLeaseSeconds = 3600, kRenewSeconds = 1800, kRebindSeconds = 3150;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, static_cast<uint16_t>(v >> 16));
    Put16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace

// `start` lets a caller add words that are not in the buffer, as HandleDhcp does with the UDP
// pseudo header. Bytes 01 02 03 sum as 0x0102 + 0x0300 = 0x0402 and return 0xFBFD.
uint16_t InternetChecksum(const uint8_t* bytes, uint32_t length, uint32_t start) {
    uint64_t sum = start;
    uint32_t i = 0;
    for (; i + 1 < length; i += 2) sum += Get16(bytes + i);
    if (i < length) sum += uint32_t(bytes[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// The gateway must exist before Reset, which assigns through the pointer.
NetSwitch::NetSwitch() : gateway(new NetGateway()) { Reset(); }

// The delivery callback and its user pointer survive a reset; leases, learned addresses and
// counters do not.
void NetSwitch::Reset() {
    std::memset(mac_table, 0, sizeof(mac_table));
    mac_count = 0;
    mac_next = 0;
    std::memset(port_open, 0, sizeof(port_open));
    // Only the gateway's port starts open; Switch refuses frames from a machine port until its
    // entry is set.
    port_open[0] = 1;
    clash_seen = 0;
    std::memset(clash_mac, 0, sizeof(clash_mac));
    clash_old_port = clash_new_port = 0;
    std::memset(frames_in, 0, sizeof(frames_in));
    flooded = 0;
    refused = 0;
    *gateway = NetGateway{};
}

void NetSwitch::Learn(int source_port, const uint8_t* mac) {
    for (int i = 0; i < mac_count; ++i) {
        MacEntry& e = mac_table[i];
        if (std::memcmp(e.mac, mac, 6) != 0) continue;
        // A clash is an address moving between ports while the old port is still open. Seen on
        // port 2 and then on port 5, it records old 2 and new 5; a move from a closed or forgotten
        // port passes silently.
        if (e.port > 0 && e.port != source_port && port_open[e.port]) {
            std::memcpy(clash_mac, mac, 6);
            clash_old_port = e.port;
            clash_new_port = source_port;
            clash_seen = 1;
        }
        e.port = source_port;
        return;
    }
    // mac_next advances on each insertion, also while the table is filling, so after 64 entries it
    // is back at 0 and the 65th address replaces the oldest slot.
    const int index = mac_count < kMacEntries ? mac_count++ : mac_next;
    mac_next = (mac_next + 1) % kMacEntries;
    std::memcpy(mac_table[index].mac, mac, 6);
    mac_table[index].port = source_port;
}

bool NetSwitch::Switch(int src, const uint8_t* frame, uint32_t length) {
    // The range test on `src` must come before it indexes port_open. The 14-byte minimum covers
    // the header that the code below reads unchecked.
    if (src < 0 || src >= kPorts || !port_open[src] || length < 14 || length > 1518) {
        ++refused;
        return false;
    }
    ++frames_in[src];
    // A group address cannot name one sender, so it is not learned; neither is the gateway's own
    // address on port 0.
    if (src >= 1 && !(frame[6] & 1)) Learn(src, frame + 6);
    if (!(frame[0] & 1)) {
        // Tested before the table, so a machine using the gateway's address cannot draw its
        // traffic away.
        if (std::memcmp(frame, kGatewayMac, 6) == 0) return true;
        for (int i = 0; i < mac_count; ++i) {
            const MacEntry& e = mac_table[i];
            if (std::memcmp(e.mac, frame, 6) != 0) continue;
            // The destination sits on the port the frame came from, so there is nobody else to
            // hand it to.
            if (e.port == src) return false;
            if (e.port > 0) {
                if (deliver) deliver(deliver_user, e.port, frame, length);
                return false;
            }
            if (e.port == 0) return true;
            break;  // a forgotten port: unknown
        }
    }
    // Group frames and unknown destinations arrive here. The counter rises once per frame, not per
    // port.
    ++flooded;
    for (int p = 1; p < kPorts; ++p) {
        if (p != src && port_open[p] && deliver) deliver(deliver_user, p, frame, length);
    }
    // The gateway also sees flooded frames, except its own.
    return src != 0;
}

void NetSwitch::Forward(int src, const uint8_t* frame, uint32_t length) {
    if (!Switch(src, frame, length)) return;
    const uint32_t n = HandleArp(frame, length, reply);
    if (n > 0) Switch(0, reply, n);
}

uint32_t NetSwitch::HandleArp(const uint8_t* frame, uint32_t length, uint8_t* out) {
    if (length < 14) return 0;
    // A flooded unicast frame for an unknown machine also gets this far and must stay unanswered.
    if (!(frame[0] & 1) && std::memcmp(frame, kGatewayMac, 6) != 0) return 0;
    const uint16_t type = Get16(frame + 12);
    if (type == 0x0800) return HandleIpv4(frame, length, out);
    if (type != 0x0806 || length < 42) return 0;
    const uint8_t* a = frame + 14;
    // Only a request (operation 1) for IPv4 over Ethernet, with 6- and 4-byte addresses, is
    // answered.
    if (Get16(a) != 1 || Get16(a + 2) != 0x0800 || a[4] != 6 || a[5] != 4 || Get16(a + 6) != 1) return 0;
    if (Get32(a + 24) != kGatewayIp) return 0;
    // The answer fills 42 bytes; the zeros pad it to 60, the Ethernet minimum without the frame
    // check sequence.
    std::memset(out, 0, 60);
    std::memcpy(out, frame + 6, 6);
    std::memcpy(out + 6, kGatewayMac, 6);
    Put16(out + 12, 0x0806);
    uint8_t* r = out + 14;
    Put16(r, 1);
    Put16(r + 2, 0x0800);
    r[4] = 6;
    r[5] = 4;
    Put16(r + 6, 2);
    std::memcpy(r + 8, kGatewayMac, 6);
    Put32(r + 14, kGatewayIp);
    std::memcpy(r + 18, a + 8, 10);  // the requester's hardware and protocol addresses
    ++gateway->arp_replies;
    return 60;
}

uint32_t NetSwitch::HandleIpv4(const uint8_t* frame, uint32_t length, uint8_t* out) {
    if (length < 34) return 0;
    const uint8_t* ip = frame + 14;
    if ((ip[0] >> 4) != 4) return 0;
    const uint32_t header = (ip[0] & 15u) * 4;
    const uint32_t total = Get16(ip + 2);
    // The frame may be longer than the packet because short frames are padded, so the payload size
    // comes from `total`, not `length`.
    if (header < 20 || header > total || total + 14 > length) return 0;
    // The mask covers the more-fragments flag and the offset; a set don't-fragment bit (0x4000)
    // passes.
    if (Get16(ip + 6) & 0x3FFF) return 0;  // fragments are not reassembled
    const uint32_t destination = Get32(ip + 16);
    const uint8_t* payload = ip + header;
    const uint32_t n = total - header;
    if (ip[9] == 1 && destination == kGatewayIp) {
        // 1484 is the 1518-byte reply buffer less the 34 bytes of Ethernet and IP headers.
        if (n < 8 || n > 1484 || payload[0] != 8 || InternetChecksum(payload, n, 0) != 0) return 0;
        std::memcpy(out + 34, payload, n);
        out[34] = 0;
        // The checksum field must be zero while the sum is taken. Identifier, sequence and data
        // stay as sent, so the sender can match the echo.
        out[36] = out[37] = 0;
        Put16(out + 36, InternetChecksum(out + 34, n, 0));
        ++gateway->icmp_replies;
        return BuildIpReply(out, frame + 6, Get32(ip + 12), 1, n);
    }
    if (ip[9] == 17 && (destination == kGatewayIp || destination == 0xFFFFFFFFu)) return HandleDhcp(payload, n, out);
    return 0;
}

// Expects the payload already at out + 34 and wraps the headers around it. `mac` must not point
// into `out`, which is overwritten first.
uint32_t NetSwitch::BuildIpReply(uint8_t* out, const uint8_t* mac, uint32_t ip, uint8_t protocol, uint32_t n) {
    std::memcpy(out, mac, 6);
    std::memcpy(out + 6, kGatewayMac, 6);
    Put16(out + 12, 0x0800);
    uint8_t* h = out + 14;
    h[0] = 0x45;
    h[1] = 0;
    Put16(h + 2, static_cast<uint16_t>(n + 20));
    Put16(h + 4, gateway->ip_id++);
    Put16(h + 6, 0);
    h[8] = 64;
    h[9] = protocol;
    Put16(h + 10, 0);
    Put32(h + 12, kGatewayIp);
    Put32(h + 16, ip);
    Put16(h + 10, InternetChecksum(h, 20, 0));
    // An 8-byte payload makes 42 bytes, so 18 zeros follow. The IP length stays 28, which lets the
    // receiver ignore them.
    if (n < 26) {
        std::memset(out + 34 + n, 0, 26 - n);
        return 60;
    }
    return n + 34;
}

// With `create` set this always returns a slot, if need be by taking one from another client. A
// lookup also refreshes last_use.
int NetSwitch::FindLease(const uint8_t* mac, bool create) {
    NetGateway& g = *gateway;
    for (int i = 0; i < g.lease_count; ++i) {
        if (std::memcmp(g.leases[i].mac, mac, 6) != 0) continue;
        g.leases[i].last_use = ++g.lease_clock;
        return i;
    }
    if (!create) return -1;
    int index;
    if (g.lease_count < NetGateway::kLeases) {
        index = g.lease_count++;
        // A slot keeps its address for good: slot 0 is .100 and slot 31 is .131, whichever client
        // holds it.
        g.leases[index].ip = kFirstLeaseIp + static_cast<uint32_t>(index);
    } else {
        // The least recently used free lease, else the least recently used of all.
        index = -1;
        // The first pass skips bound leases; the second runs only when all are bound.
        for (int pass = 0; pass < 2 && index < 0; ++pass) {
            for (int i = 0; i < g.lease_count; ++i) {
                if (pass == 0 && g.leases[i].bound) continue;
                if (index < 0 || g.leases[i].last_use < g.leases[index].last_use) index = i;
            }
        }
    }
    NetGateway::Lease& l = g.leases[index];
    std::memcpy(l.mac, mac, 6);
    l.bound = 0;
    l.last_use = ++g.lease_clock;
    return index;
}

uint32_t NetSwitch::HandleDhcp(const uint8_t* udp, uint32_t size, uint8_t* out) {
    if (size < 8 || Get16(udp) != 68 || Get16(udp + 2) != 67) return 0;
    const uint32_t udp_length = Get16(udp + 4);
    // 248 is the 8-byte UDP header, 236 fixed BOOTP bytes and the 4-byte cookie, so the fixed
    // fields read below are in range.
    if (udp_length < 248 || udp_length > size) return 0;
    const uint8_t* b = udp + 8;
    if (b[0] != 1 || b[1] != 1 || b[2] != 6 || Get32(b + 236) != 0x63825363u) return 0;
    const uint32_t end = udp_length - 8;
    int type = -1;
    uint32_t requested = 0, server = 0;
    bool has_requested = false, has_server = false;
    for (uint32_t i = 240; i < end;) {
        const uint8_t code = b[i];
        if (code == 255) break;
        // Padding is a lone byte without a length, so it must be stepped over before the length is
        // read.
        if (code == 0) {
            ++i;
            continue;
        }
        if (i + 1 >= end) return 0;
        const uint32_t n = b[i + 1];
        if (i + 2 + n > end) return 0;
        const uint8_t* v = b + i + 2;
        if (code == 53 && n >= 1) type = v[0];
        if (code == 50 && n >= 4) {
            requested = Get32(v);
            has_requested = true;
        }
        if (code == 54 && n >= 4) {
            server = Get32(v);
            has_server = true;
        }
        i += 2 + n;
    }
    int lease = -1;
    int answer;
    switch (type) {
        case 1:
            lease = FindLease(b + 28, true);
            answer = 2;
            break;
        case 3: {
            // The client chose another server; returning before FindLease keeps it from taking a
            // slot.
            if (has_server && server != kGatewayIp) return 0;
            lease = FindLease(b + 28, true);
            // A renewing client sends no requested-address option but fills in its current
            // address. With a lease on .100, a wish for .105 is refused.
            const uint32_t wanted = has_requested ? requested : Get32(b + 12);
            if (wanted == 0 || wanted == gateway->leases[lease].ip) {
                gateway->leases[lease].bound = 1;
                answer = 5;
            } else {
                answer = 6;
            }
            break;
        }
        case 4:
        case 7: {
            // No slot is created for an unknown client. A known one keeps its slot, but unbound,
            // so it is recycled first.
            const int existing = FindLease(b + 28, false);
            if (existing >= 0) gateway->leases[existing].bound = 0;
            return 0;
        }
        case 8: answer = 5; break;
        default: return 0;
    }
    // An inform answer has no lease (`lease` is still -1), so the lease address and times must be
    // skipped for it.
    const bool nak = answer == 6, inform = type == 8;
    uint8_t* r = out + 42;
    std::memset(r, 0, 300);
    r[0] = 2;
    r[1] = 1;
    r[2] = 6;
    std::memcpy(r + 4, b + 4, 4);    // transaction id
    std::memcpy(r + 10, b + 10, 2);  // flags
    if (inform) std::memcpy(r + 12, b + 12, 4);
    if (!nak && !inform) Put32(r + 16, gateway->leases[lease].ip);
    Put32(r + 20, kGatewayIp);
    std::memcpy(r + 28, b + 28, 16);
    Put32(r + 236, 0x63825363u);
    uint32_t o = 240;
    auto option32 = [&](uint8_t code, uint32_t value) {
        r[o] = code;
        r[o + 1] = 4;
        Put32(r + o + 2, value);
        o += 6;
    };
    r[o++] = 53;
    r[o++] = 1;
    r[o++] = static_cast<uint8_t>(answer);
    option32(54, kGatewayIp);
    if (!nak) option32(1, 0xFFFFFF00u);
    if (!nak && !inform) {
        option32(51, kLeaseSeconds);
        option32(58, kRenewSeconds);
        option32(59, kRebindSeconds);
    }
    r[o++] = 255;
    // The longest option list ends at 274, so the zeroed 300 bytes hold every answer and pad it.
    const uint32_t bootp_length = o < 300 ? 300 : o;
    uint8_t* u = out + 34;
    const uint32_t ulen = bootp_length + 8;
    Put16(u, 67);
    Put16(u + 2, 68);
    Put16(u + 4, static_cast<uint16_t>(ulen));
    Put16(u + 6, 0);
    // The pseudo header: source address, broadcast destination as two 0xFFFF words, protocol 17
    // and UDP length.
    const uint32_t pseudo = (kGatewayIp >> 16) + (kGatewayIp & 0xFFFF) + 0xFFFF + 0xFFFF + 17 + ulen;
    uint16_t sum = InternetChecksum(u, ulen, pseudo);
    // In UDP over IPv4 a zero checksum means none was computed, so a computed zero is sent as
    // 0xFFFF.
    Put16(u + 6, sum == 0 ? 0xFFFF : sum);
    ++gateway->dhcp_replies;
    // Broadcast, as the client may have no address yet; it knows its answer by the transaction id.
    return BuildIpReply(out, kBroadcastMac, 0xFFFFFFFFu, 17, ulen);
}
