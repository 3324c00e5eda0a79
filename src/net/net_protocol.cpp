/*
 * Builds and reads the bytes of a session's TCP messages and UDP datagrams, with integers
 * big-endian. Outgoing messages are appended to a peer's send buffer, and incoming ones are cut
 * from the front of its receive buffer. Ethernet frames are split into datagrams under a per-peer
 * sequence number; at the other end the header check has to pass before reassembly, which keeps
 * its half-finished state in the peer. The proof and token helpers serve the joining handshake.
 */
#include "net/net_protocol.h"

#include <nettle/sha1.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

void Put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

void Put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

uint32_t Get16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::vector<uint8_t> Datagram(NetDatagramKind kind, uint8_t sender, uint32_t token, uint32_t seq, uint8_t index,
                              uint8_t count, const uint8_t* payload, uint32_t length) {
    // The vector starts zeroed and is exactly header plus payload, so a datagram without payload
    // is 14 bytes long.
    std::vector<uint8_t> d(kNetDatagramHeader + length);
    d[0] = 'K';
    d[1] = 'N';
    d[2] = uint8_t(kind);
    d[3] = sender;
    Put32(&d[4], token);
    Put32(&d[8], seq);
    d[12] = index;
    d[13] = count;
    if (length) std::memcpy(&d[kNetDatagramHeader], payload, length);
    return d;
}

}  // namespace

bool NetPeer::QueueMessage(NetMessageKind kind, const uint8_t* payload, uint32_t length) {
    // The length field counts the kind byte as well as the payload: a 4-byte ping carries length 5
    // and takes 7 bytes in the buffer.
    if (length + 1 > kNetMaxMessage) return false;
    // Summed in 64 bits so that a length near the 32-bit limit, whose +1 above wraps to 0, is
    // still turned away here.
    if (uint64_t(length) + 3 > kNetPeerBuffer - uint64_t(tx_count)) return false;
    uint8_t* p = tx.get() + tx_count;
    Put16(p, length + 1);
    p[2] = uint8_t(kind);
    if (length) std::memcpy(p + 3, payload, length);
    tx_count += int32_t(length + 3);
    return true;
}

NetCut NetCutMessage(const uint8_t* bytes, uint32_t count, uint32_t* used, uint8_t* kind, const uint8_t** payload,
                     uint32_t* payload_length) {
    if (count < 3) return NetCut::None;
    const uint32_t length = Get16(bytes);
    // Judged before waiting for the body, so a bad length is reported at once. The largest good
    // message takes 4,098 bytes, which fits the 65,536-byte receive buffer, so a started message
    // can always be completed.
    if (length == 0 || length > kNetMaxMessage) return NetCut::BadLength;
    if (count < length + 2) return NetCut::None;
    *kind = bytes[2];
    *payload = bytes + 3;
    *payload_length = length - 1;
    *used = length + 2;
    return NetCut::Message;
}

NetCut NetTakeMessage(NetPeer& peer, uint8_t* kind, std::vector<uint8_t>& payload) {
    uint32_t used = 0, length = 0;
    const uint8_t* bytes = nullptr;
    const NetCut cut = NetCutMessage(peer.rx.get(), uint32_t(peer.rx_count), &used, kind, &bytes, &length);
    if (cut != NetCut::Message) return cut;
    // Copied out first, because the move below overwrites the bytes that `bytes` points at.
    payload.assign(bytes, bytes + length);
    std::memmove(peer.rx.get(), peer.rx.get() + used, size_t(peer.rx_count) - used);
    peer.rx_count -= int32_t(used);
    return NetCut::Message;
}

std::vector<uint8_t> NetHelloPayload(const uint8_t challenge[kNetChallengeBytes]) {
    // Magic, version and challenge come to 22 bytes, the least the client accepts in a Hello.
    std::vector<uint8_t> p(6 + kNetChallengeBytes);
    std::memcpy(p.data(), "KRVN", 4);
    Put16(&p[4], kNetVersion);
    std::memcpy(&p[6], challenge, kNetChallengeBytes);
    return p;
}

void NetPutName(uint8_t* out, const std::string& name) {
    std::memset(out, 0, kNetNameBytes);
    std::memcpy(out, name.data(), std::min<size_t>(name.size(), kNetNameBytes));
}

std::string NetGetName(const uint8_t* bytes) {
    // A name of the full 32 bytes has no terminating NUL, so the count bounds the scan as well.
    size_t n = 0;
    while (n < kNetNameBytes && bytes[n]) ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

std::vector<uint8_t> NetJoinRequestPayload(const std::string& name, const uint8_t proof[kNetProofBytes]) {
    // 6 + 32 + 20 gives 58 bytes, the least the host accepts in a join request.
    std::vector<uint8_t> p(6 + kNetNameBytes + kNetProofBytes);
    std::memcpy(p.data(), "KRVN", 4);
    Put16(&p[4], kNetVersion);
    NetPutName(&p[6], name);
    std::memcpy(&p[6 + kNetNameBytes], proof, kNetProofBytes);
    return p;
}

std::vector<uint8_t> NetWelcomePayload(uint8_t machine, uint32_t token, uint8_t limit) {
    std::vector<uint8_t> p(6);
    p[0] = machine;
    Put32(&p[1], token);
    p[5] = limit;
    return p;
}

std::vector<uint8_t> NetSerialDataPayload(uint8_t port, uint8_t destination, uint8_t source, uint8_t kind,
                                          const uint8_t* data, uint32_t length) {
    std::vector<uint8_t> p(4 + length);
    p[0] = port;
    p[1] = destination;
    p[2] = source;
    p[3] = kind;
    if (length) std::memcpy(&p[4], data, length);
    return p;
}

bool NetReadSerialData(const uint8_t* payload, uint32_t length, NetSerialData& out) {
    if (length < 4) return false;
    out.port = payload[0];
    out.destination = payload[1];
    out.source = payload[2];
    out.kind = payload[3];
    // Points into the caller's payload without copying, so `out` is usable only while that payload
    // lives. The fields are filled in even when the result is false.
    out.data = payload + 4;
    out.length = length - 4;
    return out.port <= 1 && out.kind >= 1 && out.kind <= 6 && out.length <= 1024;
}

std::vector<std::vector<uint8_t>> NetFrameDatagrams(NetPeer& peer, uint8_t sender, const uint8_t* frame,
                                                    uint32_t length) {
    std::vector<std::vector<uint8_t>> out;
    if (length == 0 || length > kNetMaxFrame) return out;
    // Raised before use, so a peer's first frame carries 1. A frame refused above uses up no
    // number.
    const uint32_t seq = ++peer.send_seq;
    const auto kind = NetDatagramKind::FrameFragment;
    if (length <= kNetMaxFragment) {
        out.push_back(Datagram(kind, sender, peer.token, seq, 0, 1, frame, length));
    } else {
        // The first half takes the odd byte: 1,401 bytes become 701 and 700, and 1,518 become 759
        // twice.
        const uint32_t first = (length + 1) / 2;
        out.push_back(Datagram(kind, sender, peer.token, seq, 0, 2, frame, first));
        out.push_back(Datagram(kind, sender, peer.token, seq, 1, 2, frame + first, length - first));
    }
    return out;
}

std::vector<uint8_t> NetUdpHelloDatagram(const NetPeer& peer, uint8_t sender) {
    return Datagram(NetDatagramKind::UdpHello, sender, peer.token, 0, 0, 0, nullptr, 0);
}

bool NetDatagramValid(const uint8_t* d, uint32_t length, bool at_host, uint8_t* sender, uint32_t* token) {
    if (length < kNetDatagramHeader || length > kNetMaxDatagram || d[0] != 'K' || d[1] != 'N') return false;
    const uint8_t kind = d[2], index = d[12], count = d[13];
    // A fragment needs at least one payload byte, and its index must lie below its count: index 1
    // is good with count 2 but not with count 1.
    const bool fragment = kind == uint8_t(NetDatagramKind::FrameFragment) && (count == 1 || count == 2) &&
                          index < count && length >= kNetDatagramHeader + 1;
    if (kind != uint8_t(NetDatagramKind::UdpHello) && !fragment) return false;
    // Callers index their peers with the sender, so this range check also keeps that index within
    // 1..8.
    if (at_host ? (d[3] < 2 || d[3] > 8) : d[3] != 1) return false;
    *sender = d[3];
    *token = Get32(&d[4]);
    return true;
}

bool NetReassemble(NetPeer& peer, const uint8_t* d, uint32_t length, uint8_t* frame, uint32_t* frame_length,
                   uint32_t* stale) {
    if (length < kNetDatagramHeader || d[2] != uint8_t(NetDatagramKind::FrameFragment)) return false;
    const uint32_t seq = Get32(&d[8]);
    const uint8_t index = d[12], count = d[13];
    if (count < 1 || count > 2 || index >= count) return false;
    // One frame is gathered at a time. A fragment with another sequence number or count throws
    // away a half already held, so a frame that lost a fragment can't block the next one.
    if (peer.received_mask == 0 || seq != peer.reassembly_seq || int32_t(count) != peer.reassembly_count) {
        peer.received_mask = 0;
        peer.reassembly_seq = seq;
        peer.reassembly_count = count;
    }
    // Clamped to the size of a fragment buffer, so the copy can't run past it.
    const uint32_t payload = std::min(length - kNetDatagramHeader, kNetMaxFrame);
    std::memcpy(peer.fragments[index], d + kNetDatagramHeader, payload);
    peer.fragment_length[index] = int32_t(payload);
    peer.received_mask |= 1u << index;
    // With two fragments the full mask is 3, in whichever order they came. A repeated fragment
    // sets the same bit again and completes nothing.
    if (peer.received_mask != (1u << count) - 1) return false;
    peer.received_mask = 0;
    uint32_t total = 0;
    for (int i = 0; i < count; ++i) total += uint32_t(peer.fragment_length[i]);
    // Two fragments can each pass the header check and still join to 2,800 bytes, more than the
    // caller's frame buffer holds.
    if (total > kNetMaxFrame) return false;
    // The signed difference orders numbers across the wrap: after 0xFFFFFFFF, number 0 gives 1 and
    // counts as newer, while a repeat gives 0 and is stale. Before the first frame there is
    // nothing to compare with.
    if (peer.seq_valid && int32_t(seq - peer.last_seq) <= 0) {
        if (stale) ++*stale;
        return false;
    }
    peer.seq_valid = 1;
    peer.last_seq = seq;
    uint32_t at = 0;
    for (int i = 0; i < count; ++i) {
        std::memcpy(frame + at, peer.fragments[i], size_t(peer.fragment_length[i]));
        at += uint32_t(peer.fragment_length[i]);
    }
    *frame_length = total;
    return true;
}

void NetPasswordProof(const uint8_t challenge[kNetChallengeBytes], const std::string& password,
                      uint8_t proof[kNetProofBytes]) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, kNetChallengeBytes, challenge);
    // Both ends must cut at the same length, or a long password would give two different proofs.
    const size_t used = std::min<size_t>(password.size(), kNetMaxPasswordBytes);
    if (used) sha1_update(&ctx, used, reinterpret_cast<const uint8_t*>(password.data()));
    sha1_digest(&ctx, kNetProofBytes, proof);
}

bool NetProofEquals(const uint8_t a[kNetProofBytes], const uint8_t b[kNetProofBytes]) {
    uint8_t diff = 0;
    // Differences are gathered over all bytes with no early exit; leaving at the first mismatch
    // would make the time depend on its position.
    for (uint32_t i = 0; i < kNetProofBytes; ++i) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

bool NetSecureRandom(uint8_t* out, uint32_t length) {
    uint32_t done = 0;
    while (done < length) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // goes on from what it already has.
        const ssize_t got = getrandom(out + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += uint32_t(got);
    }
    return true;
}

// The forced low bit keeps a token apart from 0, the value a NetPeer holds before it gets one. On
// failure the output is left untouched.
bool NetMakeToken(uint32_t* token) {
    uint8_t bytes[4];
    if (!NetSecureRandom(bytes, sizeof bytes)) return false;
    *token = Get32(bytes) | 1u;
    return true;
}
