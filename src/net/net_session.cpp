/*
 * Runs one network session, as the host that relays between the machines or as a client with a
 * single connection to that host. Update drives everything without blocking: it reads TCP and UDP,
 * passes on Ethernet frames and serial events, sends pings, flushes the send buffers and finally
 * turns events into notices. A row says whose connection is meant: 1 is the host as seen by a
 * client, 2 to 8 are machines on the host, and -1 - slot is a connection still waiting to be let
 * in. Handlers return false once the connection at their row is gone or has moved, and the caller
 * must then stop using it.
 */
#include "net/net_session.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/net_socket.h"
#include "base/string_util.h"

namespace {

bool NonBlocking(int fd) {
    // The present flags are read first so that adding O_NONBLOCK keeps the others.
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Turns off the gathering of small writes, which would hold back pings and serial bytes. The
// result is ignored because a session also works without it.
void NoDelay(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void CloseSocket(int& fd) {
    // The descriptor is overwritten with -1 through the reference, so closing it again does
    // nothing.
    if (fd >= 0) close(fd);
    fd = -1;
}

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

// A machine name from the wire: 32 bytes at most, control bytes as spaces.
void StoreName(char out[33], const uint8_t* bytes) {
    std::string name = NetGetName(bytes);
    // Compared as unsigned: where char is signed, the bytes of a UTF-8 letter would be negative
    // and turn into spaces.
    for (char& c : name)
        if (uint8_t(c) < 32) c = ' ';
    std::snprintf(out, 33, "%s", name.c_str());
}

// False means the connection is broken. A full socket buffer counts as success, and the unsent
// rest stays at the front of `tx` for the next call.
bool Flush(NetPeer& peer) {
    if (!peer.connected) return true;
    while (peer.tx_count > 0) {
        // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE, which by
        // default would end the process.
        const ssize_t sent = send(peer.socket, peer.tx.get(), size_t(peer.tx_count), MSG_NOSIGNAL);
        if (sent < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (sent == 0) return true;
        std::memmove(peer.tx.get(), peer.tx.get() + sent, size_t(peer.tx_count - sent));
        peer.tx_count -= int32_t(sent);
    }
    return true;
}

}  // namespace

NetSession::NetSession() {
    // The switch keeps a plain pointer to this object, so a session must stay at the same address
    // for its whole life.
    net_switch.deliver = &NetSession::DeliverFrame;
    net_switch.deliver_user = this;
}

NetSession::~NetSession() { Close(); }

void NetSession::PostEvent(SessionEventKind kind, int32_t value, const std::string& text) {
    // When the queue is full the oldest event gives way, so the latest news is kept.
    if (event_count == kEvents) {
        std::memmove(&events[0], &events[1], sizeof(SessionEvent) * (kEvents - 1));
        --event_count;
    }
    SessionEvent& e = events[event_count++];
    e.kind = kind;
    e.value = value;
    // Text longer than the field is cut and still terminated.
    std::snprintf(e.text, sizeof e.text, "%s", text.c_str());
}

bool NetSession::TakeEvent(SessionEvent& out) {
    if (event_count == 0) return false;
    out = events[0];
    std::memmove(&events[0], &events[1], sizeof(SessionEvent) * size_t(event_count - 1));
    --event_count;
    return true;
}

// Notices are events that Update has already acted on. They wait in a queue of their own so that a
// caller reading them can't take an event before the serial ports have heard of it.
bool NetSession::TakeNotice(SessionEvent& out) {
    if (notice_count == 0) return false;
    out = notices[0];
    std::memmove(&notices[0], &notices[1], sizeof(SessionEvent) * size_t(notice_count - 1));
    --notice_count;
    return true;
}

int NetSession::MachineCount() const {
    int n = 0;
    // Numbers run from 1 to 8, and entry 0 stands for no machine.
    for (int i = 1; i <= 8; ++i) n += machines[i].present ? 1 : 0;
    return n;
}

bool NetSession::Host(const std::string& address, uint16_t listen_port, const std::string& machine_name,
                      const std::string& session_password, int limit, std::string& error) {
    // Any running session ends first, even if the new one then fails to start. The fields below
    // are set only after both sockets are open, so a failure leaves no half-made session.
    Close();
    // Challenges and tokens must not be guessable: without the kernel's
    // random source there is no hosting.
    uint8_t probe[4];
    if (!NetStartup() || !NetSecureRandom(probe, sizeof probe)) {
        error = "The network isn't available";
        return false;
    }
    // An empty address leaves 0 here, which binds to all of this computer's interfaces.
    uint32_t resolved = 0;
    if (!address.empty() && !ResolveIpv4(address, &resolved)) {
        error = "Can't find " + address;
        return false;
    }
    const std::string where = resolved ? " on " + address : std::string();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(listen_port);
    a.sin_addr.s_addr = htonl(resolved);
    const int one = 1;
    // SO_REUSEADDR has to be set before bind. It lets a host start again on the same port while
    // connections of an earlier session are still winding down.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, kListenBacklog) != 0 ||
        !NonBlocking(fd)) {
        CloseSocket(fd);
        error = FormatString("Port %u", unsigned(listen_port)) + where + " is in use or blocked";
        return false;
    }
    // UDP uses the same port number as TCP, because a client sends its datagrams to the port it
    // connected to.
    const int udp = OpenUdpSocket(resolved, listen_port);
    if (udp < 0) {
        CloseSocket(fd);
        error = FormatString("UDP port %u", unsigned(listen_port)) + where + " is in use or blocked";
        return false;
    }
    listen_socket = fd;
    udp_socket = udp;
    role = SessionRole::Host;
    state = SessionState::InSession;
    port = listen_port;
    name = machine_name;
    password = session_password;
    own_number = 1;
    // The limit includes the host, so 2 is the smallest that lets anyone join: 1 becomes 2 and 12
    // becomes 8.
    machine_limit = limit < 2 ? 2 : limit > 8 ? 8 : limit;
    error_text.clear();
    endpoint = resolved ? address + FormatString(":%u", unsigned(listen_port))
                        : FormatString("port %u", unsigned(listen_port));
    net_switch.Reset();
    // Port 1 of the switch is the host's own machine; the others open as machines are let in.
    net_switch.port_open[1] = 1;
    for (SessionMachine& m : machines) m = SessionMachine();
    machines[1].present = 1;
    std::snprintf(machines[1].name, sizeof machines[1].name, "%.32s", name.c_str());
    stale_frames = 0;
    handled_messages = dropped_messages = closed_waiting = 0;
    wrong_proofs = delayed_joins = 0;
    // Failed attempts from an earlier session don't count against addresses in this one.
    for (PasswordTries& t : password_tries) t = PasswordTries();
    return true;
}

// Only starts the connection. UpdateClient sees it finish, and the state stays Joining until the
// host's welcome arrives.
bool NetSession::Join(const std::string& address, uint16_t host_port, const std::string& machine_name,
                      const std::string& session_password, std::string& error) {
    Close();
    if (!NetStartup()) {
        error = "The network isn't available";
        return false;
    }
    uint32_t resolved = 0;
    if (!ResolveIpv4(address, &resolved)) {
        error = "Can't find " + address;
        return false;
    }
    auto peer = std::make_unique<NetPeer>();
    peer->socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(host_port);
    a.sin_addr.s_addr = htonl(resolved);
    bool started = peer->socket >= 0 && NonBlocking(peer->socket);
    if (started) {
        NoDelay(peer->socket);
        // A non-blocking connect normally reports EINPROGRESS. One that succeeds at once takes the
        // same path, since `connected` stays 0 until UpdateClient polls the socket.
        started = connect(peer->socket, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS;
    }
    if (!started) {
        CloseSocket(peer->socket);
        error = "Can't connect to " + address;
        return false;
    }
    // No particular port is asked for: the host learns it from the datagrams that arrive.
    const int udp = OpenUdpSocket(0, 0);
    if (udp < 0) {
        CloseSocket(peer->socket);
        error = "Can't open a UDP socket";
        return false;
    }
    udp_socket = udp;
    host_address = resolved;
    role = SessionRole::Client;
    state = SessionState::Joining;
    port = host_port;
    name = machine_name;
    password = session_password;
    own_number = 0;
    error_text.clear();
    endpoint = address + FormatString(":%u", unsigned(host_port));
    // The host's UDP port is known from the start, so the client can send first; in the other
    // direction the host has to wait for a datagram.
    peer->tcp_address = peer->udp_address = resolved;
    peer->udp_port = host_port;
    peer->udp_known = 1;
    peers[1] = std::move(peer);
    // The cleared table is also how the first machine list is recognised later.
    for (SessionMachine& m : machines) m = SessionMachine();
    stale_frames = 0;
    handled_messages = dropped_messages = closed_waiting = 0;
    return true;
}

void NetSession::Close() {
    // Makes repeated calls harmless and leaves a state of Ended as it is. The error text and
    // queued events aren't cleared below, so the reason for an ending can still be shown.
    if (role == SessionRole::None) return;
    for (auto& peer : peers) {
        if (!peer) continue;
        if (peer->connected) {
            peer->QueueMessage(NetMessageKind::Leave, nullptr, 0);
            // One attempt without waiting: whatever the socket doesn't take at once is lost with
            // the connection, and the other end then notices the close instead.
            Flush(*peer);
        }
        CloseSocket(peer->socket);
        peer.reset();
    }
    for (auto& peer : pending) {
        if (!peer) continue;
        CloseSocket(peer->socket);
        peer.reset();
    }
    CloseSocket(listen_socket);
    CloseSocket(udp_socket);
    role = SessionRole::None;
    state = SessionState::NoSession;
    own_number = 0;
    net_switch.Reset();
    for (SessionMachine& m : machines) m = SessionMachine();
    serial_rx.Clear();
    serial_warning_shown = 0;
}

// Close alone leaves the emulated serial ports untold, so leaving on purpose tells them here
// through the link.
void NetSession::Leave(NetLink* link) {
    if (role == SessionRole::None) return;
    Close();
    DisconnectSerial(link);
}

void NetSession::Fail(const std::string& reason) {
    error_text = reason;
    // The kind of event depends on the state, so it is posted before Close resets that state.
    // Ended is set after Close for the same reason.
    PostEvent(state == SessionState::InSession ? SessionEventKind::SessionEnded : SessionEventKind::JoinFailed, 1,
              reason);
    Close();
    state = SessionState::Ended;
}

void NetSession::Update(NetLink* link, uint64_t now) {
    // Kept for DeliverFrame, which the switch calls without a link.
    local_link = link;
    if (role == SessionRole::Host)
        UpdateHost(link, now);
    else if (role == SessionRole::Client)
        UpdateClient(link, now);
    // Runs after the network step, so serial data received in this update reaches the ports in
    // this update. It also runs without a session, to answer a dial with a hang-up.
    if (link) SendSerialEvents(link);
    // Each event once: what the ports hear of machines coming and going,
    // then on to the notices the front shows.
    SessionEvent e;
    while (TakeEvent(e)) {
        if (link) {
            if (e.kind == SessionEventKind::MachineJoined || e.kind == SessionEventKind::Welcomed) {
                SerialLinkQueue::PostDisconnect(*link);
            } else if (e.kind == SessionEventKind::MachineLeft) {
                SerialLinkQueue::PostMachineLeft(*link, uint8_t(e.value));
                SerialLinkQueue::PostDisconnect(*link);
            } else if (e.kind == SessionEventKind::SessionEnded || e.kind == SessionEventKind::JoinFailed) {
                // The whole session is gone, so every machine number is reported as left, not just
                // the one in the event.
                DisconnectSerial(link);
            }
        }
        // If nobody collects notices, the oldest are dropped and the array stays within its
        // bounds.
        if (notice_count == kEvents) {
            std::memmove(&notices[0], &notices[1], sizeof(SessionEvent) * (kEvents - 1));
            --notice_count;
        }
        notices[notice_count++] = e;
    }
}

// ------------------------------------------------------------------ host

void NetSession::UpdateHost(NetLink* link, uint64_t now) {
    // New connections come first, then waiting ones, then joined machines, so a machine let in
    // during this update is already read by the loop over `peers`.
    AcceptPeers(now);
    for (int slot = 0; slot < kWaitingPlaces; ++slot) {
        if (!pending[slot]) continue;
        // False means the place was emptied or its connection became a machine. The deadline runs
        // from when the connection was opened, so sending a byte now and then doesn't extend it.
        if (ReceiveTcp(*pending[slot], -1 - slot, now) && pending[slot] &&
            now - pending[slot]->opened_ms > kJoinDeadlineMs) {
            CloseWaiting(slot);
        }
    }
    for (int n = 2; n <= 8; ++n)
        if (peers[n]) ReceiveTcp(*peers[n], n, now);
    ReceiveUdp(link, now);
    if (link) {
        uint8_t frame[kNetMaxFrame];
        while (link->outbound.count) {
            const uint32_t length = link->outbound.FrontLength();
            // Copied before Pop so that forwarding doesn't depend on the queue's slot staying
            // untouched.
            std::memcpy(frame, link->outbound.Front(), length);
            link->outbound.Pop();
            net_switch.Forward(1, frame, length);
        }
    }
    if (net_switch.clash_seen) {
        // Cleared as it is read, so a clash is reported once for each time the switch raises it.
        net_switch.clash_seen = 0;
        const int a = net_switch.clash_old_port, b = net_switch.clash_new_port;
        ReportAddressClash(a, b, net_switch.clash_mac);
        // Six address bytes and then the two machine numbers, as the client's AddressClash case
        // reads them. The host has no entry in `peers`, so it hears of the clash through the event
        // alone.
        uint8_t payload[8];
        std::memcpy(payload, net_switch.clash_mac, 6);
        payload[6] = uint8_t(a);
        payload[7] = uint8_t(b);
        for (int n : {a, b})
            if (n >= 2 && n <= 8 && peers[n]) peers[n]->QueueMessage(NetMessageKind::AddressClash, payload, 8);
    }
    const bool ping = now - last_ping_ms >= kPingMs;
    if (ping) last_ping_ms = now;
    for (int n = 2; n <= 8; ++n) {
        if (!peers[n]) continue;
        // Silence is counted from the last whole message or accepted datagram, so the pongs keep
        // an idle machine in the session.
        if (now - peers[n]->last_receive_ms > kTimeoutMs) {
            // The new list is queued for everyone left. If machine 5 goes here, 2 to 4 have
            // already been flushed and get it at the next update, while 6 to 8 get it in this one.
            RemoveMachine(n);
            continue;
        }
        if (ping) {
            uint8_t stamp[4];
            // The low 32 bits of the clock are enough, because the echoed stamp is subtracted
            // modulo 2^32: sent at 1000 and back at 1035 gives 35 ms.
            Put32(stamp, uint32_t(now));
            peers[n]->QueueMessage(NetMessageKind::Ping, stamp, 4);
        }
        if (!Flush(*peers[n])) RemoveMachine(n);
    }
}

// Counts connections closed for lateness or to make room; those closed for a bad or refused
// handshake go another way and aren't counted.
void NetSession::CloseWaiting(int slot) {
    if (!pending[slot]) return;
    CloseSocket(pending[slot]->socket);
    pending[slot].reset();
    ++closed_waiting;
}

// Gives a free place if there is one. Otherwise the connection that has waited longest without
// sending a byte is closed for its place, and -1 means that all of them have spoken.
int NetSession::WaitingPlace() {
    int oldest_silent = -1;
    for (int i = 0; i < kWaitingPlaces; ++i) {
        if (!pending[i]) return i;
        // Mid-handshake: it has sent something.
        if (pending[i]->heard) continue;
        // A lower order number was accepted earlier: of silent places with 7, 4 and 9, the one
        // with 4 goes.
        if (oldest_silent < 0 || waiting_order[i] < waiting_order[oldest_silent]) oldest_silent = i;
    }
    if (oldest_silent >= 0) CloseWaiting(oldest_silent);
    return oldest_silent;
}

void NetSession::AcceptPeers(uint64_t now) {
    // Bounded so that a rush of connections can't hold up the rest of the update; the others stay
    // in the backlog.
    for (int accepted = 0; accepted < kAcceptsPerUpdate; ++accepted) {
        // Room first, and only for a newcomer that is there: with every
        // place mid-handshake it waits in the backlog until one finishes or
        // runs out of time.
        pollfd listening{listen_socket, POLLIN, 0};
        if (poll(&listening, 1, 0) <= 0 || !(listening.revents & POLLIN)) return;
        const int slot = WaitingPlace();
        if (slot < 0) return;
        sockaddr_in from{};
        socklen_t length = sizeof from;
        int fd = accept(listen_socket, reinterpret_cast<sockaddr*>(&from), &length);
        if (fd < 0) return;
        if (!NonBlocking(fd)) {
            CloseSocket(fd);
            return;
        }
        NoDelay(fd);
        uint8_t challenge[kNetChallengeBytes];
        // No secure challenge to give: closed.
        if (!NetSecureRandom(challenge, sizeof challenge)) {
            CloseSocket(fd);
            continue;
        }
        const uint32_t address = ntohl(from.sin_addr.s_addr);
        auto peer = std::make_unique<NetPeer>();
        peer->socket = fd;
        peer->connected = 1;
        peer->opened_ms = peer->last_receive_ms = now;
        peer->tcp_address = peer->udp_address = address;
        // A running count instead of the time, so connections accepted within the same millisecond
        // still have an order.
        waiting_order[slot] = ++accepted_connections;
        // Kept with the connection because the proof in its join request is checked against this
        // very challenge.
        std::memcpy(peer->challenge, challenge, sizeof challenge);
        peer->QueueMessage(NetMessageKind::Hello, NetHelloPayload(challenge));
        // UpdateHost doesn't flush waiting connections, so the greeting has to be sent here.
        Flush(*peer);
        pending[slot] = std::move(peer);
    }
}

NetSession::PasswordTries& NetSession::TriesOf(uint32_t address, uint64_t now) {
    // The address's own entry, else a free one, else the one that failed
    // longest ago: with the table full a new address waits no more than a
    // fresh one would.
    PasswordTries* oldest = &password_tries[0];
    // Zero failures marks an entry as free, so an old address left in a free entry isn't taken for
    // a match.
    for (PasswordTries& t : password_tries) {
        if (t.failures > 0 && t.address == address) return t;
    }
    for (PasswordTries& t : password_tries) {
        if (t.failures == 0) {
            oldest = &t;
            break;
        }
        if (t.last_ms < oldest->last_ms) oldest = &t;
    }
    *oldest = PasswordTries();
    // The entry still counts as free until the caller records a failure, so an address that gets
    // the password right at once takes up no room in the table.
    oldest->address = address;
    oldest->last_ms = now;
    return *oldest;
}

// Deals with one message from a client. False tells ReceiveTcp to stop with this row, which
// happens after a refusal, after a removal and also after a successful join, since the waiting
// place is then empty.
bool NetSession::HandleClientMessage(int row, uint8_t kind, const std::vector<uint8_t>& payload, uint64_t now) {
    const uint32_t n = uint32_t(payload.size());
    if (row < 0) {
        // The reverse of the row UpdateHost passes: place 3 comes as -4, and -1 + 4 is 3 again.
        const int slot = -1 - row;
        NetPeer& peer = *pending[slot];
        // Destroys the connection that `peer` refers to, so its callers return straight away.
        auto close_pending = [&]() {
            CloseSocket(peer.socket);
            pending[slot].reset();
            return false;
        };
        // Anything but a full 58-byte join request with the magic is closed without an answer.
        if (kind != uint8_t(NetMessageKind::JoinRequest) || n < 58 || std::memcmp(payload.data(), "KRVN", 4) != 0)
            return close_pending();
        // The reason is flushed before the close, or it would vanish with the buffer. The client's
        // Refusal case maps the same numbers to its texts.
        auto refuse = [&](uint8_t reason) {
            peer.QueueMessage(NetMessageKind::Refusal, &reason, 1);
            Flush(peer);
            return close_pending();
        };
        if (Get16(&payload[4]) != kNetVersion) return refuse(1);
        if (!password.empty()) {
            // Counted by address and not by connection, so connecting again doesn't start the
            // count afresh.
            PasswordTries& tries = TriesOf(peer.tcp_address, now);
            if (now < tries.next_try_ms) {
                // Not looked at: guessing gets no faster by asking more often.
                ++delayed_joins;
                return refuse(4);
            }
            uint8_t proof[kNetProofBytes];
            NetPasswordProof(peer.challenge, password, proof);
            if (!NetProofEquals(proof, &payload[6 + kNetNameBytes])) {
                ++wrong_proofs;
                tries.last_ms = now;
                if (++tries.failures >= kFreePasswordTries) {
                    // The failure that reaches the free limit brings the basic delay, and each one
                    // after it doubles that: one more gives twice, two more four times. Capping
                    // the shift at 6 stops it at 64 times, and the maximum delay may stop it
                    // sooner.
                    const int doublings = std::min(tries.failures - kFreePasswordTries, 6);
                    tries.next_try_ms = now + std::min(kPasswordDelayMs << doublings, kMaxPasswordDelayMs);
                }
                return refuse(2);
            }
            // The right password wipes the entry, which also frees it for another address.
            tries = PasswordTries();
        }
        int number = 0;
        // The lowest free number wins, so a number given up by a leaving machine is used again.
        for (int i = 2; i <= machine_limit && !number; ++i)
            if (!peers[i]) number = i;
        if (!number) return refuse(3);
        uint32_t token = 0;
        // Drawn before anything is moved, so a failure has only the waiting connection to close.
        if (!NetMakeToken(&token)) return close_pending();
        // Only the ownership moves. The record stays where it was in memory, with its socket and
        // any bytes received after the request, so references to it hold.
        peers[number] = std::move(pending[slot]);
        NetPeer& joined = *peers[number];
        joined.last_receive_ms = now;
        // Frames for this machine are dropped until its first datagram shows which address and
        // port to send to.
        joined.udp_known = 0;
        joined.token = token;
        SessionMachine& m = machines[number];
        m.present = 1;
        // -1 means not measured yet, until the first pong.
        m.rtt_ms = -1;
        StoreName(m.name, &payload[6]);
        net_switch.port_open[number] = 1;
        // Queued ahead of the machine list, because the client needs its own number to make sense
        // of that list.
        joined.QueueMessage(NetMessageKind::Welcome, NetWelcomePayload(uint8_t(number), token, uint8_t(machine_limit)));
        PostEvent(SessionEventKind::MachineJoined, number, FormatString("%s joined as machine %d", m.name, number));
        BroadcastMachineList();
        return false;
    }
    NetPeer& peer = *peers[row];
    switch (NetMessageKind(kind)) {
        // At most the four stamp bytes are echoed, however long the ping was.
        case NetMessageKind::Ping: peer.QueueMessage(NetMessageKind::Pong, payload.data(), n < 4 ? n : 4); return true;
        case NetMessageKind::Pong:
            if (n >= 4) machines[row].rtt_ms = int32_t(uint32_t(now) - Get32(payload.data()));
            return true;
        case NetMessageKind::SerialData: {
            NetSerialData d;
            if (NetReadSerialData(payload.data(), n, d)) {
                // The sender is taken from the connection and not from the message, so a machine
                // can't speak under another's number.
                RouteSerial(row, d.port, d.destination, d.kind, d.data, d.length);
                return true;
            }
            break;
        }
        default: break;
    }
    // Reached by a Leave, by a kind the host doesn't expect and by malformed serial data: all of
    // them end this machine's connection.
    RemoveMachine(row);
    return false;
}

void NetSession::BroadcastMachineList() {
    std::vector<uint8_t> list(1);
    for (int i = 1; i <= 8; ++i) {
        if (!machines[i].present) continue;
        // Number, round-trip time and name take 1 + 2 + 32 bytes. Eight machines make 281 bytes
        // with the count in front, far below the message limit.
        uint8_t entry[35];
        entry[0] = uint8_t(i);
        // An unmeasured -1 travels as 0xFFFF, and the client's int16_t cast turns it back into -1.
        Put16(&entry[1], i == 1 ? 0 : uint16_t(machines[i].rtt_ms));
        NetPutName(&entry[3], machines[i].name);
        list.insert(list.end(), entry, entry + 35);
        ++list[0];
    }
    for (int i = 2; i <= 8; ++i)
        if (peers[i]) peers[i]->QueueMessage(NetMessageKind::MachineList, list);
}

void NetSession::RemoveMachine(int n) {
    // Asking for a number without a connection does nothing, so a machine that has already gone
    // isn't announced twice.
    if (n < 1 || n > 8 || !peers[n]) return;
    if (peers[n]->connected) {
        peers[n]->QueueMessage(NetMessageKind::Leave, nullptr, 0);
        Flush(*peers[n]);
    }
    CloseSocket(peers[n]->socket);
    peers[n].reset();
    net_switch.port_open[n] = 0;
    // The number may be given to a new machine, which must not inherit the addresses learned for
    // this one.
    for (int i = 0; i < net_switch.mac_count && i < NetSwitch::kMacEntries; ++i)
        if (net_switch.mac_table[i].port == n) net_switch.mac_table[i].port = -1;
    // The event needs the name and the present flag, so it comes before the flag is cleared; the
    // list goes out after that, without the machine.
    if (machines[n].present) PostEvent(SessionEventKind::MachineLeft, n, FormatString("%s left", machines[n].name));
    machines[n].present = 0;
    BroadcastMachineList();
}

void NetSession::ReportAddressClash(int a, int b, const uint8_t* mac) {
    const std::string text = FormatString("Machines %d and %d share the address %02X:%02X:%02X:%02X:%02X:%02X", a, b,
                                          mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    PostEvent(SessionEventKind::SharedAddress, a, text);
}

// ---------------------------------------------------------------- client

void NetSession::UpdateClient(NetLink* link, uint64_t now) {
    if (!peers[1]) return;
    NetPeer& host = *peers[1];
    // Join isn't given the time, so the first update starts the clocks.
    if (host.opened_ms == 0) host.opened_ms = host.last_receive_ms = now;
    if (!host.connected) {
        // A pending connect shows as writable when it has finished, whether it worked or not.
        // SO_ERROR tells which, so both have to be looked at.
        pollfd p{host.socket, POLLOUT, 0};
        const int ready = poll(&p, 1, 0);
        int error = 0;
        socklen_t length = sizeof error;
        if (ready < 0 || (ready > 0 && (getsockopt(host.socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
                                        error != 0 || (p.revents & (POLLERR | POLLHUP))))) {
            Fail("Can't reach the host");
            return;
        }
        if (ready == 0) {
            if (now - host.opened_ms > kTimeoutMs) Fail("The host doesn't answer");
            return;
        }
        host.connected = 1;
        // The time spent connecting doesn't count towards the silence allowed for the greeting.
        host.last_receive_ms = now;
    }
    // After a failure `host` refers to a destroyed connection, so nothing below may run.
    if (!ReceiveTcp(host, 1, now) || role != SessionRole::Client) return;
    if (now - host.last_receive_ms > kTimeoutMs) {
        Fail(state == SessionState::InSession ? "Lost the host" : "The host doesn't answer");
        return;
    }
    // Until the welcome arrives the link's frames are thrown away, so a joining machine doesn't
    // send a backlog of old traffic once it is in.
    if (state == SessionState::InSession) {
        ReceiveUdp(link, now);
        if (role != SessionRole::Client) return;
        if (link) {
            while (link->outbound.count) {
                SendFrame(host, uint8_t(own_number), link->outbound.Front(), link->outbound.FrontLength());
                link->outbound.Pop();
            }
        }
        if (now - last_ping_ms >= kPingMs) {
            last_ping_ms = now;
            uint8_t stamp[4];
            Put32(stamp, uint32_t(now));
            host.QueueMessage(NetMessageKind::Ping, stamp, 4);
            // Repeated with the pings so that the host keeps learning the current port, even when
            // this machine has no frames to send.
            SendUdpHello(host, uint8_t(own_number));
        }
    } else if (link) {
        while (link->outbound.count) link->outbound.Pop();
    }
    // Sends everything queued in this update, including the join request made in answer to the
    // greeting.
    if (!Flush(host)) Fail("Lost the host");
}

// Deals with one message from the host. False means the session has ended and `host` is destroyed;
// Fail and Close both do that.
bool NetSession::HandleHostMessage(uint8_t kind, const std::vector<uint8_t>& payload, uint64_t now) {
    const uint32_t n = uint32_t(payload.size());
    NetPeer& host = *peers[1];
    switch (NetMessageKind(kind)) {
        case NetMessageKind::Hello: {
            if (n < 22 || std::memcmp(payload.data(), "KRVN", 4) != 0) {
                Fail("That isn't a Korvane session");
                return false;
            }
            if (Get16(&payload[4]) != kNetVersion) {
                Fail("The host runs another Korvane version");
                return false;
            }
            uint8_t proof[kNetProofBytes];
            // A proof is sent even when no password was typed, since the greeting doesn't say
            // whether one is needed. A host without a password doesn't look at it.
            NetPasswordProof(&payload[6], password, proof);
            host.QueueMessage(NetMessageKind::JoinRequest, NetJoinRequestPayload(name, proof));
            return true;
        }
        case NetMessageKind::Welcome:
            // Number 1 belongs to the host, so a welcome offering it is treated as a bad message.
            if (n < 6 || payload[0] < 2 || payload[0] > 8) break;
            own_number = payload[0];
            host.token = Get32(&payload[1]);
            machine_limit = payload[5] < 2 ? 2 : payload[5] > 8 ? 8 : payload[5];
            last_ping_ms = now;
            state = SessionState::InSession;
            // Shows the host this machine's UDP port straight away, without waiting for the first
            // ping.
            SendUdpHello(host, uint8_t(own_number));
            PostEvent(SessionEventKind::Welcomed, own_number, "");
            return true;
        case NetMessageKind::Refusal: {
            // An empty refusal becomes 0 and gets the general text.
            const uint8_t reason = n ? payload[0] : 0;
            Fail(reason == 1   ? "The host runs another Korvane version"
                 : reason == 2 ? "Wrong password"
                 : reason == 3 ? "The session is full"
                 : reason == 4 ? "Too many wrong passwords from this address: wait a moment and try again"
                               : "The host refused to let this machine in");
            return false;
        }
        case NetMessageKind::MachineList: {
            // Built apart from the current table so that the two can be compared for arrivals and
            // departures before the old one is replaced.
            SessionMachine table[9];
            const uint32_t count = n ? payload[0] : 0;
            // An entry is read only if it is wholly there: with a count of 3 and 71 bytes, two
            // entries are taken and the third, which would end at 106, is not.
            for (uint32_t i = 0; i < count && 1 + 35 * (i + 1) <= n; ++i) {
                const uint8_t* e = &payload[1 + 35 * i];
                if (e[0] == 0 || e[0] > 8) continue;
                SessionMachine& m = table[e[0]];
                m.present = 1;
                m.rtt_ms = int16_t(Get16(&e[1]));
                StoreName(m.name, &e[3]);
            }
            // This machine is missing from its own table only before the first list, so those who
            // were there already aren't announced as newcomers.
            const bool first = own_number >= 1 && own_number <= 8 && !machines[own_number].present;
            for (int i = 1; i <= 8; ++i) {
                if (table[i].present && !machines[i].present && i != own_number && !first)
                    PostEvent(SessionEventKind::MachineJoined, i,
                              FormatString("%s joined as machine %d", table[i].name, i));
                if (!table[i].present && machines[i].present)
                    PostEvent(SessionEventKind::MachineLeft, i, FormatString("%s left", machines[i].name));
            }
            // The list carries 0 for the host, so the time measured by this machine's own pings is
            // kept.
            const int32_t host_rtt = machines[1].rtt_ms;
            for (int i = 1; i <= 8; ++i) machines[i] = table[i];
            machines[1].rtt_ms = host_rtt;
            return true;
        }
        case NetMessageKind::Ping: host.QueueMessage(NetMessageKind::Pong, payload.data(), n < 4 ? n : 4); return true;
        case NetMessageKind::Pong:
            if (n >= 4) machines[1].rtt_ms = int32_t(uint32_t(now) - Get32(payload.data()));
            return true;
        case NetMessageKind::Leave:
            // Reported as an ended session in any state, where Fail would call it a failed join
            // before the welcome. As there, Ended must be set after Close.
            error_text = "The host ended the session";
            PostEvent(SessionEventKind::SessionEnded, 1, error_text);
            Close();
            state = SessionState::Ended;
            return false;
        case NetMessageKind::AddressClash:
            if (n >= 8) ReportAddressClash(payload[6], payload[7], payload.data());
            return true;
        case NetMessageKind::SerialData: {
            NetSerialData d;
            // Malformed serial data from the host is dropped and the session goes on, while the
            // host removes a machine that sends it.
            if (NetReadSerialData(payload.data(), n, d))
                serial_rx.Push(d.port, SerialLinkKind(d.kind), d.source, d.data, d.length);
            return true;
        }
        default: break;
    }
    Fail("The host sent a bad message");
    return false;
}

// ----------------------------------------------------------- transport

bool NetSession::ReceiveTcp(NetPeer& peer, int row, uint64_t now) {
    int32_t read = 0, acted = 0;
    uint8_t kind = 0;
    std::vector<uint8_t> payload;
    // Both the number of reads and the bytes are bounded, so one busy connection can't hold up the
    // others; what isn't read waits in the system's buffer.
    for (int reads = 0; reads < kTcpReadsPerUpdate && read < kTcpBytesPerUpdate; ++reads) {
        ssize_t got = 0;
        const size_t room = std::min<size_t>(kNetPeerBuffer - size_t(peer.rx_count), size_t(kTcpBytesPerUpdate - read));
        // A full buffer skips the read, since recv with no room would return 0 and look like a
        // closed connection. The messages already held are still cut below and make room.
        if (room > 0) {
            got = recv(peer.socket, peer.rx.get() + peer.rx_count, room, 0);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                got = 0;
            else if (got <= 0) {
                // The text is used for row 1 alone; on the host DropPeer just removes the machine
                // or the waiting connection.
                DropPeer(row, state == SessionState::InSession ? "The host closed the session"
                                                               : "The host refused the connection");
                return false;
            }
            peer.rx_count += int32_t(got);
            read += int32_t(got);
            // Protects a waiting connection from being closed for a newcomer's sake.
            if (got > 0) peer.heard = 1;
        }
        // Messages are cut in place; what is left moves to the front once.
        uint32_t start = 0;
        for (;;) {
            uint32_t used = 0, length = 0;
            const uint8_t* bytes = nullptr;
            const NetCut cut =
                NetCutMessage(peer.rx.get() + start, uint32_t(peer.rx_count) - start, &used, &kind, &bytes, &length);
            if (cut == NetCut::None) break;
            if (cut == NetCut::BadLength) {
                DropPeer(row, "The host sent a bad message");
                return false;
            }
            start += used;
            peer.last_receive_ms = now;
            // Past the limit messages are still cut, so the buffer keeps draining, but they are
            // discarded and counted instead of handled.
            if (acted == kMessagesPerUpdate) {
                ++dropped_messages;
                continue;
            }
            ++acted;
            ++handled_messages;
            // The handler may destroy the connection that owns `bytes`, so it works on a copy.
            payload.assign(bytes, bytes + length);
            // A waiting connection's handler may hand the connection on to a
            // machine's place, which reads the rest at its next update: the
            // rest must be at the front by then.
            if (row < 0) {
                std::memmove(peer.rx.get(), peer.rx.get() + start, size_t(peer.rx_count) - start);
                peer.rx_count -= int32_t(start);
                start = 0;
            }
            const bool go_on = role == SessionRole::Client ? HandleHostMessage(kind, payload, now)
                                                           : HandleClientMessage(row, kind, payload, now);
            // `peer` may no longer exist, so not even the leftover bytes are moved.
            if (!go_on) return false;
        }
        if (start > 0) {
            std::memmove(peer.rx.get(), peer.rx.get() + start, size_t(peer.rx_count) - start);
            peer.rx_count -= int32_t(start);
        }
        // Nothing more was waiting, and all whole messages have been dealt with.
        if (got == 0) return true;
    }
    return true;
}

// Closes whatever the row stands for. Row 1 occurs on a client only, where losing the host ends
// the session; in all three cases the peer is destroyed on return.
void NetSession::DropPeer(int row, const std::string& reason) {
    if (row == 1) {
        Fail(reason);
    } else if (row >= 2) {
        RemoveMachine(row);
    } else {
        const int slot = -1 - row;
        if (pending[slot]) CloseSocket(pending[slot]->socket);
        pending[slot].reset();
    }
}

void NetSession::SendFrame(NetPeer& peer, uint8_t sender, const uint8_t* frame, uint32_t length) {
    // Until the host has had a datagram from this machine there is nowhere to send, and the frame
    // is lost as it could be on a real network.
    if (!peer.udp_known) return;
    for (const auto& d : NetFrameDatagrams(peer, sender, frame, length))
        SendDatagram(udp_socket, peer.udp_address, peer.udp_port, d.data(), uint32_t(d.size()));
}

void NetSession::SendUdpHello(NetPeer& peer, uint8_t sender) {
    const std::vector<uint8_t> d = NetUdpHelloDatagram(peer, sender);
    SendDatagram(udp_socket, peer.udp_address, peer.udp_port, d.data(), uint32_t(d.size()));
}

void NetSession::ReceiveUdp(NetLink* link, uint64_t now) {
    uint8_t datagram[2048];
    uint8_t frame[kNetMaxFrame];
    // Bounded per update; datagrams left over wait in the socket.
    for (int i = 0; i < kDatagramsPerUpdate && udp_socket >= 0; ++i) {
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        const ssize_t got = recvfrom(udp_socket, datagram, sizeof datagram, MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &from_length);
        if (got <= 0) return;
        // MSG_TRUNC gives the datagram's real size: an oversize one is refused.
        if (size_t(got) > sizeof datagram) continue;
        uint8_t sender = 0;
        uint32_t token = 0;
        const bool at_host = role == SessionRole::Host;
        if (!NetDatagramValid(datagram, uint32_t(got), at_host, &sender, &token)) continue;
        // NetDatagramValid has limited the sender to 2..8 on the host and 1 on a client, so it is
        // a good index.
        NetPeer* peer = peers[sender].get();
        if (!peer || peer->token != token) continue;
        // Only from the address of the machine's own TCP connection.
        if (ntohl(from.sin_addr.s_addr) != peer->tcp_address) continue;
        peer->last_receive_ms = now;
        if (at_host) {
            peer->udp_address = ntohl(from.sin_addr.s_addr);
            // Taken anew from every accepted datagram, so replies follow a port that changes
            // behind address translation.
            peer->udp_port = ntohs(from.sin_port);
            peer->udp_known = 1;
        }
        // A hello has done its work by now: it refreshed the timeout and, on the host, the port.
        if (datagram[2] != uint8_t(NetDatagramKind::FrameFragment)) continue;
        uint32_t length = 0, stale = 0;
        // False also covers a frame still waiting for its second half; `stale` is 1 only for one
        // that came late or twice.
        if (!NetReassemble(*peer, datagram, uint32_t(got), frame, &length, &stale)) {
            stale_frames += int32_t(stale);
            continue;
        }
        if (at_host) {
            net_switch.Forward(sender, frame, length);
        } else if (link && link->card_attached) {
            FrameQueue::PushFrame(*link, frame, length);
        }
    }
}

void NetSession::DeliverFrame(void* user, int port, const uint8_t* frame, uint32_t length) {
    // The pointer is the one the constructor stored, as the switch calls a plain function.
    NetSession& s = *static_cast<NetSession*>(user);
    if (port == 1) {
        if (s.local_link) FrameQueue::PushFrame(*s.local_link, frame, length);
    } else if (port >= 2 && port <= 8 && s.peers[port]) {
        // Relayed frames carry the host's number as sender, because a client accepts datagrams
        // from 1 alone.
        s.SendFrame(*s.peers[port], 1, frame, length);
    }
}

// ---------------------------------------------------------- serial links

void NetSession::SendSerialEvents(NetLink* link) {
    if (!link->port_linked[0] && !link->port_linked[1]) return;
    uint8_t data[SerialLinkQueue::kMaxData];
    uint8_t port = 0, partner = 0;
    SerialLinkKind kind = SerialLinkKind::Data;
    uint32_t n = 0;
    while (link->serial_out.Pop(&port, &kind, &partner, data, &n)) {
        // With no session there is nobody to call, so a dial is answered with a hang-up at once
        // and other events are dropped.
        if (role == SessionRole::None) {
            if (kind == SerialLinkKind::Dial && port <= 1 && link->port_linked[port])
                link->PushSerialIn(port, SerialLinkKind::HangUp, 0, nullptr, 0);
        } else if (state != SessionState::InSession) {
            // Goes through `serial_rx`, which the loop at the end empties in this same call.
            if (kind == SerialLinkKind::Dial) serial_rx.Push(port, SerialLinkKind::HangUp, 0, nullptr, 0);
        } else if (role == SessionRole::Client) {
            // The kind byte and four header bytes come on top of the data, hence n + 5 against the
            // message limit.
            if (peers[1] && n + 5 <= kNetMaxMessage)
                peers[1]->QueueMessage(
                    NetMessageKind::SerialData,
                    NetSerialDataPayload(port, partner, uint8_t(own_number), uint8_t(kind), data, n));
        } else {
            RouteSerial(1, port, partner, uint8_t(kind), data, n);
        }
    }
    // Events for a port that isn't linked are still taken out, so they can't surface when it is
    // linked later.
    while (serial_rx.Pop(&port, &kind, &partner, data, &n))
        if (port <= 1 && link->port_linked[port]) link->PushSerialIn(port, kind, partner, data, n);
}

void NetSession::RouteSerial(int source, uint8_t port, int destination, uint8_t kind, const uint8_t* data, uint32_t n) {
    int count = 0, candidate = 0;
    for (int i = 1; i <= 8; ++i) {
        if (!machines[i].present) continue;
        ++count;
        // With exactly two machines present the last one that isn't the source is the partner: for
        // 1 and 3 with source 3, it is 1.
        if (i != source) candidate = i;
    }
    int target = 0;
    // Destination 0 names nobody in particular and works only while the partner is unambiguous. A
    // named machine must be present and not be the source itself.
    if (destination == 0)
        target = count == 2 ? candidate : 0;
    else if (destination <= 8 && machines[destination].present && destination != source)
        target = destination;
    if (target) {
        ForwardSerial(target, port, uint8_t(source), kind, data, n);
        return;
    }
    // Shown once in a session; Close allows it again.
    if (destination == 0 && MachineCount() > 2 && !serial_warning_shown) {
        serial_warning_shown = 1;
        PostEvent(SessionEventKind::SerialLinkUnpaired, source,
                  "A serial link pairs two machines: this session has more");
    }
    // A caller that can't be connected hears a hang-up instead of waiting; other kinds are dropped
    // without a word.
    if (kind == uint8_t(SerialLinkKind::Dial))
        ForwardSerial(source, port, 0, uint8_t(SerialLinkKind::HangUp), nullptr, 0);
}

void NetSession::ForwardSerial(int target, uint8_t port, uint8_t partner, uint8_t kind, const uint8_t* data,
                               uint32_t n) {
    // Events from the host's own ports haven't been through NetReadSerialData, so the limits are
    // checked here too.
    if (port > 1 || kind < 1 || kind > 6 || n > SerialLinkQueue::kMaxData) return;
    if (target == 1) {
        // The host's own machine has no connection, so its events go straight into the queue that
        // SendSerialEvents empties.
        serial_rx.Push(port, SerialLinkKind(kind), partner, data, n);
    } else if (target >= 2 && target <= 8 && peers[target]) {
        peers[target]->QueueMessage(NetMessageKind::SerialData,
                                    NetSerialDataPayload(port, uint8_t(target), partner, kind, data, n));
    }
}

void NetSession::DisconnectSerial(NetLink* link) {
    if (!link) return;
    // All eight numbers are posted without asking who was present, because Close has usually
    // cleared the machine table by now.
    for (uint8_t m = 1; m <= 8; ++m) SerialLinkQueue::PostMachineLeft(*link, m);
}
