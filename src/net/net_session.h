// The multiplayer network session: up to eight machines on one virtual
// Ethernet segment with serial links between them. One program hosts
// (machine 1): it accepts the others over TCP, runs the switch for every
// machine's card and relays serial-link traffic; the others join and become
// machines 2..8. Frames travel as UDP datagrams, everything else over the TCP
// connection to the host. Sockets are non-blocking: an update never waits.
// Main thread only; the caller passes the millisecond clock in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/net_link.h"
#include "net/net_protocol.h"
#include "net/net_switch.h"

enum class SessionRole : int32_t { None = 0, Host = 1, Client = 2 };
enum class SessionState : int32_t { NoSession = 0, Joining = 1, InSession = 2, Ended = 3 };

struct SessionMachine {
    uint8_t present = 0;
    char name[33] = {};
    int32_t rtt_ms = -1;
};

enum class SessionEventKind : int32_t {
    MachineJoined = 0,
    MachineLeft = 1,
    Welcomed = 2,
    SessionEnded = 3,
    JoinFailed = 4,
    SharedAddress = 5,
    SerialLinkUnpaired = 6,
};

struct SessionEvent {
    SessionEventKind kind = SessionEventKind::MachineJoined;
    int32_t value = 0;
    char text[160] = {};
};

class NetSession {
public:
    static constexpr uint64_t kTimeoutMs = 10000;
    static constexpr uint64_t kPingMs = 1000;
    // Bounds of one update's reading, so a flooding peer cannot hold the
    // main thread.
    static constexpr int kDatagramsPerUpdate = 512;
    static constexpr int kTcpReadsPerUpdate = 16;
    // What one connection may cost an update: the bytes read from it (the
    // rest waits in the socket, which slows the sender down) and the
    // messages acted on (the rest of what was read is dropped and counted).
    // Far above what a machine's serial links and pings need.
    static constexpr int32_t kTcpBytesPerUpdate = 32768;
    static constexpr int32_t kMessagesPerUpdate = 128;
    // Connections that have not joined yet wait in one table, read by the
    // same update as the machines, each with a short deadline for its whole
    // handshake (Hello answered by a JoinRequest). A newcomer that finds
    // the table full takes the place of the oldest connection that has sent
    // nothing yet; one that is mid-handshake is never closed for another,
    // so silent or slow connections cannot shut a joiner out. With no
    // silent one to close, the newcomer waits in the listen backlog.
    static constexpr uint64_t kJoinDeadlineMs = 3000;
    static constexpr int kWaitingPlaces = 64;
    static constexpr int kAcceptsPerUpdate = 64;
    static constexpr int kListenBacklog = 128;
    // Wrong passwords: an address has a few tries, then each further wrong
    // proof makes it wait twice as long as the one before (1 s, 2 s, 4 s, up
    // to a minute) before another is even looked at; a join refused meanwhile
    // is told to wait. The table keeps the addresses that failed last.
    static constexpr int kFreePasswordTries = 3;
    static constexpr uint64_t kPasswordDelayMs = 1000;
    static constexpr uint64_t kMaxPasswordDelayMs = 60000;
    static constexpr int kPasswordAddresses = 64;
    static constexpr int kEvents = 64;

    SessionRole role = SessionRole::None;
    SessionState state = SessionState::NoSession;
    std::string error_text;
    std::string endpoint;
    std::string name;
    std::string password;
    int listen_socket = -1;
    int udp_socket = -1;
    uint16_t port = 0;
    uint32_t host_address = 0;
    int32_t own_number = 0;
    int32_t machine_limit = 8;
    NetSwitch net_switch;
    NetLink* local_link = nullptr;
    std::unique_ptr<NetPeer> peers[9];
    std::unique_ptr<NetPeer> pending[kWaitingPlaces];
    // The order in which the waiting connections came, for choosing the oldest.
    uint64_t waiting_order[kWaitingPlaces] = {};
    uint64_t accepted_connections = 0;
    struct PasswordTries {
        uint32_t address = 0;
        int32_t failures = 0;
        uint64_t last_ms = 0;
        uint64_t next_try_ms = 0;  // no proof is looked at before
    };
    PasswordTries password_tries[kPasswordAddresses];
    // Proofs checked and found wrong, and joins refused for coming too soon.
    int64_t wrong_proofs = 0;
    int64_t delayed_joins = 0;
    SessionMachine machines[9];
    SessionEvent events[kEvents];
    int32_t event_count = 0;
    // Events the update has acted on, for the front's notifications.
    SessionEvent notices[kEvents];
    int32_t notice_count = 0;
    SerialLinkQueue serial_rx;
    uint8_t serial_warning_shown = 0;
    uint64_t last_ping_ms = 0;
    int32_t stale_frames = 0;
    // Messages taken from connections and acted on, and those dropped over a
    // connection's budget; waiting connections closed to make room for a
    // newer one or for missing their deadline.
    int64_t handled_messages = 0;
    int64_t dropped_messages = 0;
    int64_t closed_waiting = 0;

    NetSession();
    ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    // Hosting on `address` ("0.0.0.0" or empty: every address) and `port`,
    // TCP and UDP; false with the reason in `error`.
    bool Host(const std::string& address, uint16_t port, const std::string& name, const std::string& password,
              int limit, std::string& error);
    // Starts joining the host; the answer comes over later updates.
    bool Join(const std::string& address, uint16_t port, const std::string& name, const std::string& password,
              std::string& error);
    // Leaves: every peer gets a Leave; the local ports hear everyone go.
    void Leave(NetLink* link);
    void Close();
    // The per-frame pump: `link` is the local machine's (null while media
    // load), `now` milliseconds.
    void Update(NetLink* link, uint64_t now);
    int MachineCount() const;
    // The oldest event the updates have acted on; false when none.
    bool TakeNotice(SessionEvent& out);

private:
    bool TakeEvent(SessionEvent& out);
    void Fail(const std::string& reason);
    void PostEvent(SessionEventKind kind, int32_t value, const std::string& text);
    void UpdateHost(NetLink* link, uint64_t now);
    void UpdateClient(NetLink* link, uint64_t now);
    void AcceptPeers(uint64_t now);
    // A free waiting place, or the place of the oldest silent connection
    // (closed); -1 when every place holds one mid-handshake.
    int WaitingPlace();
    PasswordTries& TriesOf(uint32_t address, uint64_t now);
    void CloseWaiting(int slot);
    bool ReceiveTcp(NetPeer& peer, int row, uint64_t now);
    void DropPeer(int row, const std::string& reason);
    bool HandleClientMessage(int row, uint8_t kind, const std::vector<uint8_t>& payload, uint64_t now);
    bool HandleHostMessage(uint8_t kind, const std::vector<uint8_t>& payload, uint64_t now);
    void BroadcastMachineList();
    void RemoveMachine(int n);
    void ReportAddressClash(int a, int b, const uint8_t* mac);
    void ReceiveUdp(NetLink* link, uint64_t now);
    void SendFrame(NetPeer& peer, uint8_t sender, const uint8_t* frame, uint32_t length);
    void SendUdpHello(NetPeer& peer, uint8_t sender);
    void SendSerialEvents(NetLink* link);
    void RouteSerial(int source, uint8_t port, int destination, uint8_t kind, const uint8_t* data, uint32_t n);
    void ForwardSerial(int target, uint8_t port, uint8_t partner, uint8_t kind, const uint8_t* data, uint32_t n);
    void DisconnectSerial(NetLink* link);
    static void DeliverFrame(void* user, int port, const uint8_t* frame, uint32_t length);
};
