#include "gdb/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>

#include "base/log.h"

namespace {

constexpr const char* kModule = "gdb_server";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Waits up to 100 ms for `fd` to become readable: 1 readable, 0 time-out,
// negative on error. The short wait lets the thread see a stop promptly.
int WaitReadable(int fd) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval timeout{0, 100 * 1000};
    return select(fd + 1, &set, nullptr, nullptr, &timeout);
}

}  // namespace

GdbServer::~GdbServer() { Stop(); }

bool GdbServer::Start(uint16_t port) {
    if (running_.load()) return true;
    // A client that goes away mid-send must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        Log::Print("ERROR [%s:%d] [GDB] Failed to create socket", kModule, __LINE__);
        return false;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
        Log::Print("ERROR [%s:%d] [GDB] Failed to listen on 127.0.0.1:%d", kModule, __LINE__, int(port));
        close(fd);
        return false;
    }
    socklen_t length = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) port = ntohs(address.sin_port);
    listen_socket_ = fd;
    port_ = port;
    running_.store(true);
    thread_ = std::thread(&GdbServer::ThreadMain, this);
    Log::Print("[GDB] Remote server listening on 127.0.0.1:%d", int(port));
    return true;
}

void GdbServer::Stop() {
    if (!running_.load()) return;
    running_.store(false);
    CloseClient();
    if (thread_.joinable()) thread_.join();
    if (listen_socket_ >= 0) {
        shutdown(listen_socket_, SHUT_RDWR);
        close(listen_socket_);
        listen_socket_ = -1;
    }
    packet_ready_.notify_all();
    Log::Print("[GDB] Remote server stopped");
}

void GdbServer::ThreadMain() {
    while (running_.load()) {
        if (WaitReadable(listen_socket_) <= 0) continue;
        const int client = accept(listen_socket_, nullptr, nullptr);
        if (client < 0) continue;
        ServeClient(client);
    }
}

void GdbServer::ServeClient(int client) {
    const int one = 1;
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    {
        std::lock_guard<std::mutex> lock(send_lock_);
        client_socket_ = client;
        last_sent_.clear();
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
        const int ready = WaitReadable(client);
        if (ready == 0) continue;
        if (ready < 0) break;
        const ssize_t got = recv(client, chunk, sizeof chunk, 0);
        if (got <= 0) break;
        Receive(chunk, size_t(got));
    }
    client_connected_.store(false);
    CloseClient();
    packet_ready_.notify_all();
    Log::Print("[GDB] Client disconnected");
}

void GdbServer::Receive(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (discarding_) {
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
        if (c == 0x03) {
            QueuePacket(std::string(1, char(0x03)));
        } else if (c == '-') {
            std::string again;
            {
                std::lock_guard<std::mutex> lock(send_lock_);
                again = last_sent_;
            }
            if (!again.empty()) SendRaw(again);
        } else if (c == '$') {
            receive_buffer_.assign(1, '$');
            hash_at_ = std::string::npos;
        }
    }
}

void GdbServer::FinishPacket() {
    const size_t hash = hash_at_;
    std::string data;
    uint8_t sum = 0;
    for (size_t i = 1; i < hash; ++i) {
        const char c = receive_buffer_[i];
        sum = uint8_t(sum + uint8_t(c));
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
    if (!no_ack_mode_.load()) SendRaw(good ? "+" : "-");
}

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
        last_sent_ = framed;
    }
    return SendRaw(framed);
}

bool GdbServer::SendRaw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(send_lock_);
    if (client_socket_ < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t sent = send(client_socket_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += size_t(sent);
    }
    return true;
}

void GdbServer::QueuePacket(const std::string& data) {
    {
        std::lock_guard<std::mutex> lock(queue_lock_);
        packets_.push_back(data);
    }
    packet_ready_.notify_all();
}

bool GdbServer::PopPacket(uint32_t wait_ms, std::string& out) {
    std::unique_lock<std::mutex> lock(queue_lock_);
    if (packets_.empty() && wait_ms > 0)
        packet_ready_.wait_for(lock, std::chrono::milliseconds(wait_ms), [this] { return !packets_.empty(); });
    if (packets_.empty()) return false;
    out = std::move(packets_.front());
    packets_.pop_front();
    return true;
}

void GdbServer::ClearPacketQueue() {
    std::lock_guard<std::mutex> lock(queue_lock_);
    packets_.clear();
}

void GdbServer::CloseClient() {
    std::lock_guard<std::mutex> lock(send_lock_);
    if (client_socket_ < 0) return;
    shutdown(client_socket_, SHUT_RDWR);
    close(client_socket_);
    client_socket_ = -1;
}
