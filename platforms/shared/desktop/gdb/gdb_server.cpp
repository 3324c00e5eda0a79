/*
 * Lets one debugger at a time talk to the program over loopback TCP, in the packet framing of the
 * GDB remote protocol. A server thread accepts a client, reads its bytes, checks and unescapes
 * packets and queues them under queue_lock_, where PopPacket hands them to another thread. Replies
 * take the opposite path: SendPacket frames them into an output buffer under send_lock_, the
 * socket takes what it can at once, and the server thread sends the rest. A pipe cuts short that
 * thread's wait when there is output to finish or a stop is asked for.
 */
#include "gdb/gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "base/log.h"
#include "net/net_socket.h"

namespace {

constexpr const char* kModule = "gdb_server";
// Every wait of the server thread ends within this, so a stop is seen soon.
constexpr int kPollMs = 100;

// Answers -1 for anything but a hex digit, which makes FinishPacket reject the checksum.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

GdbServer::~GdbServer() { Stop(); }

// Already running counts as success, and the running server keeps its port. On failure
// start_error_ holds the system's reason and no descriptor stays open.
bool GdbServer::Start(uint16_t port) {
    if (running_.load()) return true;
    start_error_.clear();
    // A client that goes away mid-send must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        start_error_ = std::strerror(errno);
        Log::Print("ERROR [%s:%d] [GDB] Failed to create socket", kModule, __LINE__);
        return false;
    }
    const int one = 1;
    // Allows a restart on the same port while connections of the previous run still linger in the
    // TCP stack.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The pipe comes last, so a failure of any of the three leaves only fd to close.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0 ||
        pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        start_error_ = std::strerror(errno);
        Log::Print("ERROR [%s:%d] [GDB] Failed to listen on 127.0.0.1:%d", kModule, __LINE__, int(port));
        close(fd);
        wake_[0] = wake_[1] = -1;
        return false;
    }
    socklen_t length = sizeof address;
    // Port 0 lets the system pick a free port; the bound address tells which one it was.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
    // These members are set before the thread exists: it reads listen_socket_ at once and would
    // end immediately if running_ were still false.
    listen_socket_ = fd;
    port_ = port;
    running_.store(true);
    thread_ = std::thread(&GdbServer::ThreadMain, this);
    Log::Print("[GDB] Remote server listening on 127.0.0.1:%d", int(port));
    return true;
}

// The order matters: the flag and the wake-up get the thread out of its loops, the join waits for
// it, and only then are the descriptors it polls closed. Closed earlier, their numbers could be
// reused while it still polls them.
void GdbServer::Stop() {
    if (!running_.load()) return;
    running_.store(false);
    CloseClient();
    Wake();
    if (thread_.joinable()) thread_.join();
    if (listen_socket_ >= 0) {
        shutdown(listen_socket_, SHUT_RDWR);
        close(listen_socket_);
        listen_socket_ = -1;
    }
    for (int& fd : wake_) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    packet_ready_.notify_all();
    Log::Print("[GDB] Remote server stopped");
}

// Ends the poll in ServeClient early. The byte's value means nothing, and the pipe is
// non-blocking, so the caller is not held up.
void GdbServer::Wake() {
    if (wake_[1] < 0) return;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t ignored = write(wake_[1], &byte, 1);
}

// ServeClient returns only when its client is gone, so a second client waits in the listen backlog
// until then.
void GdbServer::ThreadMain() {
    while (running_.load()) {
        pollfd p{listen_socket_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) continue;
        const int client = accept4(listen_socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (client < 0) continue;
        // Another local account must not drive this user's machine nor make
        // it open files with this user's rights.
        const int64_t owner = LoopbackPeerUid(client);
        if (owner != int64_t(geteuid())) {
            Log::Print("[GDB] Refused a client of another local user (uid %lld)", static_cast<long long>(owner));
            close(client);
            continue;
        }
        ServeClient(client);
    }
}

// Takes over the descriptor and is the one place that closes it. All per-client state is reset
// first, so a new client neither gets the last one's replies resent nor has its leftover packets
// carried out.
void GdbServer::ServeClient(int client) {
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
        std::lock_guard<std::mutex> lock(send_lock_);
        client_socket_ = client;
        last_sent_.clear();
        resends_ = 0;
        output_.clear();
        output_at_ = 0;
        stalled_since_ = {};
    }
    ClearPacketQueue();
    receive_buffer_.clear();
    discarding_ = false;
    no_ack_mode_.store(false);
    client_connected_.store(true);
    connection_count_.fetch_add(1);
    Log::Print("[GDB] Client connected");
    char chunk[4096];
    while (running_.load()) {
        bool waiting_output = false;
        {
            std::lock_guard<std::mutex> lock(send_lock_);
            if (client_socket_ != client) break;  // closed by CloseClient
            FlushLocked();
            waiting_output = output_at_ < output_.size();
        }
        if (Stalled()) {
            Log::Print("[GDB] Client took none of its replies for %lld ms, disconnecting",
                       static_cast<long long>(stall_limit_ms_.load()));
            break;
        }
        bool room;
        {
            std::lock_guard<std::mutex> lock(queue_lock_);
            // With a full queue the socket is not polled for input; unread bytes stay in the
            // kernel and TCP slows the client down. The packets completed by one chunk may still
            // overshoot the limit.
            room = queued_bytes_ < kMaxQueuedBytes;
        }
        // POLLOUT is asked for only while output waits: an idle socket is nearly always writable,
        // and the loop would spin.
        pollfd p[2] = {{client, short((room ? POLLIN : 0) | (waiting_output ? POLLOUT : 0)), 0}, {wake_[0], POLLIN, 0}};
        const int ready = poll(p, 2, kPollMs);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (p[1].revents & POLLIN) {
            char drain[64];
            // Emptied fully, since a byte left behind would make the next poll return at once.
            while (read(wake_[0], drain, sizeof drain) > 0) {}
        }
        if (p[0].revents & (POLLERR | POLLNVAL)) break;
        // POLLHUP is reported even when not asked for. With room, recv first delivers what was
        // sent before the hang-up, then 0 ends the loop.
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!room) break;  // hung up while its packets wait
            const ssize_t got = recv(client, chunk, sizeof chunk, 0);
            if (got == 0) break;
            if (got < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                break;
            }
            Receive(chunk, size_t(got));
        }
    }
    client_connected_.store(false);
    // Clears client_socket_ under the lock before the close, so no sender can use a descriptor
    // number that may already belong to something else.
    CloseClient();
    close(client);
    packet_ready_.notify_all();
    Log::Print("[GDB] Client disconnected");
}

// Parsing state lives in members, so a packet may be split across reads anywhere. A non-empty
// receive_buffer_ means inside a packet; outside one, bytes other than 0x03, '-' and '$' are
// ignored, '+' among them.
void GdbServer::Receive(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (discarding_) {
            // Counts down the two checksum digits after the '#' of a skipped packet; -1 means that
            // '#' has not come yet.
            if (discard_tail_ > 0) {
                if (--discard_tail_ == 0) discarding_ = false;
                continue;
            }
            if (c == '#') {
                discard_tail_ = 2;
                continue;
            }
            if (c != '$') continue;
            discarding_ = false;  // a new packet starts here
        }
        if (!receive_buffer_.empty()) {
            receive_buffer_ += c;
            // Only the first '#' counts, as one within the data arrives escaped. For "$m#6d"
            // hash_at_ is 2, and the packet is complete at 5 characters.
            if (c == '#' && hash_at_ == std::string::npos) hash_at_ = receive_buffer_.size() - 1;
            if (hash_at_ != std::string::npos && receive_buffer_.size() >= hash_at_ + 3) {
                FinishPacket();
            } else if (receive_buffer_.size() > kMaxPacketBytes) {
                // Too long: skipped silently through its end.
                receive_buffer_.clear();
                discarding_ = true;
                discard_tail_ = -1;
            }
            continue;
        }
        // The interrupt byte comes without framing or checksum; it is queued as a one-character
        // packet and not acknowledged.
        if (c == 0x03) {
            QueuePacket(std::string(1, char(0x03)));
        } else if (c == '-') {
            // Each packet is resent a few times at most: a client asking
            // without end gets no stream of copies from it.
            std::string again;
            {
                std::lock_guard<std::mutex> lock(send_lock_);
                // The count runs on past the limit, so the message is logged once per packet.
                if (!last_sent_.empty() && resends_ < kMaxResends) again = last_sent_;
                if (!last_sent_.empty() && resends_++ == kMaxResends)
                    Log::Print("[GDB] The client asked for the same packet over %d times; further requests ignored",
                               kMaxResends);
            }
            // Sent after the lock is released, because SendRaw takes send_lock_ itself.
            if (!again.empty()) SendRaw(again);
        } else if (c == '$') {
            receive_buffer_.assign(1, '$');
            hash_at_ = std::string::npos;
        }
    }
}

// Called once both checksum digits are in the buffer. The sum covers the bytes as they travelled,
// escapes included: '}' and 0x03 add 0x7d and 0x03 but yield the single character '#' (0x03 ^ 0x20
// = 0x23).
void GdbServer::FinishPacket() {
    const size_t hash = hash_at_;
    std::string data;
    uint8_t sum = 0;
    for (size_t i = 1; i < hash; ++i) {
        const char c = receive_buffer_[i];
        sum = uint8_t(sum + uint8_t(c));
        // A '}' right before the '#' has no partner and is kept as it is.
        if (c == '}' && i + 1 < hash) {
            const char escaped = receive_buffer_[++i];
            sum = uint8_t(sum + uint8_t(escaped));
            data += char(escaped ^ 0x20);
        } else {
            data += c;
        }
    }
    const int high = HexValue(receive_buffer_[hash + 1]), low = HexValue(receive_buffer_[hash + 2]);
    const bool good = high >= 0 && low >= 0 && (high * 16 + low) == sum;
    receive_buffer_.clear();
    // Queued before it is acknowledged: a client that has its "+" knows the
    // main thread can take the packet.
    if (good) QueuePacket(data);
    // In no-ack mode a packet with a bad checksum is dropped without an answer.
    if (!no_ack_mode_.load()) SendRaw(good ? "+" : "-");
}

// "OK" becomes "$OK#9a": 0x4f + 0x4b = 0x9a. '*' is escaped too, since in a reply it would
// announce a run-length repeat.
bool GdbServer::SendPacket(const std::string& data) {
    std::string framed = "$";
    uint8_t sum = 0;
    auto emit = [&](char c) {
        framed += c;
        sum = uint8_t(sum + uint8_t(c));
    };
    for (char c : data) {
        if (c == '#' || c == '$' || c == '*' || c == '}') {
            emit('}');
            emit(char(c ^ 0x20));
        } else {
            emit(c);
        }
    }
    static const char kHex[] = "0123456789abcdef";
    framed += '#';
    framed += kHex[sum >> 4];
    framed += kHex[sum & 15];
    {
        std::lock_guard<std::mutex> lock(send_lock_);
        // Kept for a '-' from the client. Acknowledgements go through SendRaw directly, so they do
        // not replace the packet to be resent.
        last_sent_ = framed;
        resends_ = 0;
    }
    return SendRaw(framed);
}

// True means accepted for sending, not delivered. The bytes are taken whole or not at all, so the
// stream never holds part of a packet that was refused for lack of space.
bool GdbServer::SendRaw(const std::string& bytes) {
    bool waiting;
    {
        std::lock_guard<std::mutex> lock(send_lock_);
        if (client_socket_ < 0) return false;
        // Flushing first frees space before the limit is checked, and keeps older bytes ahead of
        // the new ones.
        FlushLocked();
        if (output_.size() - output_at_ + bytes.size() > kMaxOutputBytes) return false;
        if (output_at_ == output_.size()) {
            output_.clear();
            output_at_ = 0;
        }
        output_ += bytes;
        FlushLocked();
        waiting = output_at_ < output_.size();
    }
    // The server thread takes over what the socket would not take now.
    if (waiting) Wake();
    return true;
}

// The caller holds send_lock_, so the send must not block. Bytes before output_at_ are already
// gone: if 60 of 100 are taken, output_at_ is 60 and 40 wait.
void GdbServer::FlushLocked() {
    if (client_socket_ < 0 || output_at_ >= output_.size()) return;
    bool moved = false;
    while (output_at_ < output_.size()) {
        const ssize_t sent =
            send(client_socket_, output_.data() + output_at_, output_.size() - output_at_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            output_at_ += size_t(sent);
            moved = true;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // A broken connection: the receive side sees it and ends the client.
        output_at_ = output_.size();
        break;
    }
    if (output_at_ == output_.size()) {
        output_.clear();
        output_at_ = 0;
        stalled_since_ = {};
        return;
    }
    // The clock starts when output is first left over and restarts whenever some of it is taken,
    // so a slow client that keeps reading is not cut off.
    if (moved || stalled_since_ == std::chrono::steady_clock::time_point{})
        stalled_since_ = std::chrono::steady_clock::now();
    // Sent bytes leave the front of the queue now and then, not at every send.
    if (output_at_ >= 0x10000) {
        output_.erase(0, output_at_);
        output_at_ = 0;
    }
}

bool GdbServer::Stalled() {
    std::lock_guard<std::mutex> lock(send_lock_);
    // Without waiting output stalled_since_ is the zero time, which would look like a very long
    // stall.
    if (output_at_ >= output_.size()) return false;
    return std::chrono::steady_clock::now() - stalled_since_ >= std::chrono::milliseconds(stall_limit_ms_.load());
}

size_t GdbServer::PendingOutput() {
    std::lock_guard<std::mutex> lock(send_lock_);
    return output_.size() - output_at_;
}

// Each packet counts one byte more than its data, so empty packets fill the limit too; PopPacket
// must subtract the same. Nothing is refused here, as ServeClient stops reading instead.
void GdbServer::QueuePacket(const std::string& data) {
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        queued_bytes_ += data.size() + 1;
        packets_.push_back(data);
    }
    packet_ready_.notify_all();
}

// With wait_ms 0 it only looks and returns. A wake-up that finds the queue empty goes on waiting
// until the time is up.
bool GdbServer::PopPacket(uint32_t wait_ms, std::string& out) {
    std::unique_lock<std::mutex> lock(queue_lock_);
    if (packets_.empty() && wait_ms > 0)
        packet_ready_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return !packets_.empty(); });
    if (packets_.empty()) return false;
    out = std::move(packets_.front());
    packets_.pop_front();
    queued_bytes_ -= out.size() + 1;
    return true;
}

void GdbServer::ClearPacketQueue() {
    std::lock_guard<std::mutex> lock(queue_lock_);
    packets_.clear();
    queued_bytes_ = 0;
}

// May run on any thread and more than once. Unsent output is dropped, later sends fail, and
// ServeClient leaves its loop when it finds its descriptor replaced by -1.
void GdbServer::CloseClient() {
    std::lock_guard<std::mutex> lock(send_lock_);
    if (client_socket_ < 0) return;
    // Only shut down: the server thread, which polls the descriptor, closes
    // it once it has seen the end.
    shutdown(client_socket_, SHUT_RDWR);
    client_socket_ = -1;
    output_.clear();
    output_at_ = 0;
    stalled_since_ = {};
}
