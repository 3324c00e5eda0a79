// The byte layout of what the machines of a network session send each other:
// TCP messages (handshake, machine list, pings, serial-link traffic) framed
// by a 16-bit length, and UDP datagrams carrying Ethernet frames in one or
// two fragments. Also the per-connection record with its buffers, the
// reassembly of frames with their sequence numbers, the password proof and
// the random challenges and tokens. Pure data handling: no sockets here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class NetMessageKind : uint8_t {
    Hello = 1,
    JoinRequest = 2,
    Welcome = 3,
    Refusal = 4,
    MachineList = 5,
    Ping = 6,
    Pong = 7,
    Leave = 8,
    AddressClash = 9,
    SerialData = 10,
};

enum class NetDatagramKind : uint8_t { FrameFragment = 1, UdpHello = 2 };

constexpr uint32_t kNetMaxMessage = 4096;  // 1 + payload
constexpr uint32_t kNetPeerBuffer = 65536;
constexpr uint32_t kNetDatagramHeader = 14;
constexpr uint32_t kNetMaxFragment = 1400;
constexpr uint32_t kNetMaxDatagram = kNetDatagramHeader + kNetMaxFragment;
constexpr uint32_t kNetMaxFrame = 1518;
constexpr uint32_t kNetNameBytes = 32;
constexpr uint32_t kNetChallengeBytes = 16;
constexpr uint32_t kNetProofBytes = 20;
constexpr uint32_t kNetMaxPasswordBytes = 256;
constexpr uint16_t kNetVersion = 1;

// One TCP connection of the session with its fixed buffers.
struct NetPeer {
    int socket = -1;
    uint8_t connected = 0;
    uint8_t challenge[kNetChallengeBytes] = {};
    std::unique_ptr<uint8_t[]> rx{new uint8_t[kNetPeerBuffer]};
    int32_t rx_count = 0;
    std::unique_ptr<uint8_t[]> tx{new uint8_t[kNetPeerBuffer]};
    int32_t tx_count = 0;
    uint64_t last_receive_ms = 0;
    uint64_t opened_ms = 0;
    // A byte has come from it (a waiting connection mid-handshake).
    uint8_t heard = 0;
    // The peer's TCP source address: its datagrams count only from there
    // (the port may differ behind address translation).
    uint32_t tcp_address = 0;
    uint32_t udp_address = 0;
    uint16_t udp_port = 0;
    uint8_t udp_known = 0;
    uint32_t send_seq = 0;
    uint32_t last_seq = 0;
    uint8_t seq_valid = 0;
    uint32_t token = 0;
    uint8_t fragments[2][kNetMaxFrame] = {};
    int32_t fragment_length[2] = {};
    uint32_t reassembly_seq = 0;
    int32_t reassembly_count = 0;
    uint32_t received_mask = 0;

    // Appends one framed message whole, or nothing (false) when its payload
    // is over 4,095 bytes or it does not fit in the send buffer.
    bool QueueMessage(NetMessageKind kind, const uint8_t* payload, uint32_t length);
    bool QueueMessage(NetMessageKind kind, const std::vector<uint8_t>& payload) {
        return QueueMessage(kind, payload.data(), uint32_t(payload.size()));
    }
};

// Cutting the receive buffer: the next whole message is taken out of `rx`.
enum class NetCut { None, Message, BadLength };
NetCut NetTakeMessage(NetPeer& peer, uint8_t* kind, std::vector<uint8_t>& payload);
// The same cut without moving anything: the message at the start of `bytes`
// (`count` of them) is pointed at, and `used` says how many bytes it takes.
// A reader of many messages moves what is left only once.
NetCut NetCutMessage(const uint8_t* bytes, uint32_t count, uint32_t* used, uint8_t* kind, const uint8_t** payload,
                     uint32_t* payload_length);

// Payloads.
std::vector<uint8_t> NetHelloPayload(const uint8_t challenge[kNetChallengeBytes]);
std::vector<uint8_t> NetJoinRequestPayload(const std::string& name, const uint8_t proof[kNetProofBytes]);
std::vector<uint8_t> NetWelcomePayload(uint8_t machine, uint32_t token, uint8_t limit);
// A machine name as the wire holds it: its first 32 bytes, padded with NULs.
void NetPutName(uint8_t* out, const std::string& name);
std::string NetGetName(const uint8_t* bytes);

// One serial-link event as a SerialData payload, and back. Reading refuses
// (false) a payload under 4 bytes, a port above 1, a kind outside 1..6 or
// more than 1,024 data bytes.
std::vector<uint8_t> NetSerialDataPayload(uint8_t port, uint8_t destination, uint8_t source, uint8_t kind,
                                          const uint8_t* data, uint32_t length);
struct NetSerialData {
    uint8_t port = 0, destination = 0, source = 0, kind = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};
bool NetReadSerialData(const uint8_t* payload, uint32_t length, NetSerialData& out);

// A frame as the datagrams that carry it to `peer` (one up to 1,400 bytes,
// else two halves with the same sequence number); advances the peer's
// sequence number. Nothing for a frame outside 1..1,518 bytes.
std::vector<std::vector<uint8_t>> NetFrameDatagrams(NetPeer& peer, uint8_t sender, const uint8_t* frame,
                                                    uint32_t length);
std::vector<uint8_t> NetUdpHelloDatagram(const NetPeer& peer, uint8_t sender);
// The header checks that need no peer: size, magic, kind, fragment fields,
// and a sender that is a client (2..8) on the host or the host (1) on a
// client. Gives the sender and the token.
bool NetDatagramValid(const uint8_t* datagram, uint32_t length, bool at_host, uint8_t* sender, uint32_t* token);
// Adds one fragment datagram (already valid, from the right peer with the
// right token) to the peer's reassembly. True with the frame once complete
// and newer than the last one taken; a stale or repeated frame adds 1 to
// `stale`; a joined frame over 1,518 bytes is dropped.
bool NetReassemble(NetPeer& peer, const uint8_t* datagram, uint32_t length, uint8_t* frame, uint32_t* frame_length,
                   uint32_t* stale);

// SHA-1 over the challenge and at most the first 256 bytes of the password.
void NetPasswordProof(const uint8_t challenge[kNetChallengeBytes], const std::string& password,
                      uint8_t proof[kNetProofBytes]);
// Compares two proofs in a time that does not depend on where they differ.
bool NetProofEquals(const uint8_t a[kNetProofBytes], const uint8_t b[kNetProofBytes]);
// Bytes from the kernel's random source; false when it cannot give them
// (hosting then fails rather than fall back to a guessable source).
bool NetSecureRandom(uint8_t* out, uint32_t length);
// A link token: random, odd, never 0.
bool NetMakeToken(uint32_t* token);
