#include "mcp/mcp_transport.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/log.h"
#include "net/net_socket.h"

namespace {

// A peer that goes away must cost an error return, never the process.
void IgnoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Standard input/output

McpStdioTransport::McpStdioTransport(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) { IgnoreSigpipe(); }

bool McpStdioTransport::Send(const std::string& message) {
    std::lock_guard<std::mutex> lock(output_mutex_);
    if (closed_.load()) return false;
    std::string line = message;
    line.push_back('\n');
    if (!WriteAll(out_fd_, line.data(), line.size())) {
        closed_.store(true);
        return false;
    }
    return true;
}

bool McpStdioTransport::AcknowledgeNotification() {
    std::lock_guard<std::mutex> lock(output_mutex_);
    return !closed_.load();
}

bool McpStdioTransport::RejectRequest(const nlohmann::json&, int, const std::string&) {
    return AcknowledgeNotification();
}

bool McpStdioTransport::ValidateRequest(const std::string&, const nlohmann::json&) { return true; }

void McpStdioTransport::SetProtocolVersion(const std::string&) {}

void McpStdioTransport::Stop() { closed_.exchange(true); }

bool McpStdioTransport::ReadMessage(std::string& message) {
    if (closed_.load()) return false;
    char chunk[4096];
    for (;;) {
        size_t newline = input_buffer_.find('\n');
        if (newline != std::string::npos) {
            message.assign(input_buffer_, 0, newline);
            input_buffer_.erase(0, newline + 1);
            if (!message.empty() && message.back() == '\r') message.pop_back();
            return true;
        }
        if (input_ended_) {
            if (input_buffer_.empty()) return false;
            message.swap(input_buffer_);
            input_buffer_.clear();
            return true;
        }
        if (in_fd_ < 0) return false;

        // Poll at most 100 ms at a time so that Stop takes effect promptly.
        pollfd pfd{in_fd_, POLLIN, 0};
        int ready = ::poll(&pfd, 1, 100);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready > 0) {
            ssize_t n = ::read(in_fd_, chunk, sizeof(chunk));
            if (n < 0) {
                if (errno == EINTR || errno == EAGAIN) continue;
                if (errno == EPIPE) {
                    input_ended_ = true;
                } else {
                    return false;
                }
            } else if (n == 0) {
                input_ended_ = true;
            } else {
                size_t size = static_cast<size_t>(n);
                const void* nl = std::memchr(chunk, '\n', size);
                size_t line_part = nl ? static_cast<size_t>(static_cast<const char*>(nl) - chunk) : size;
                if (line_part > kMaxLine || input_buffer_.size() > kMaxLine - line_part) {
                    // Standard output belongs to the protocol and the log is
                    // silent: standard error is the one place to say why the
                    // session ends.
                    static const char kTooLong[] =
                        "korvane: an MCP message line is longer than 4 MiB; the standard input transport ends\n";
                    WriteAll(2, kTooLong, sizeof kTooLong - 1);
                    input_buffer_.clear();
                    return false;
                }
                input_buffer_.append(chunk, size);
            }
        }
        if (closed_.load()) return false;
    }
}

// ---------------------------------------------------------------------------
// HTTP

namespace {

bool IsLoopback(const in_addr& addr) { return (ntohl(addr.s_addr) >> 24) == 127; }

bool EqualsNoCase(const std::string& a, size_t pos, const std::string& b) {
    if (a.size() < pos + b.size()) return false;
    for (size_t i = 0; i < b.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[pos + i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

McpHttpTransport::McpHttpTransport(const std::string& address, int port) : port_(port) {
    IgnoreSigpipe();
    bind_address_ = address.empty() ? "127.0.0.1" : address;
    if (bind_address_ == "localhost") bind_address_ = "127.0.0.1";

    const char* token = std::getenv(kTokenVariable);
    if (token != nullptr && token[0] != '\0') {
        token_ = token;
        Log::Print("[MCP] HTTP bearer token detected in %s", kTokenVariable);
    }

    // Not blocking: the reader thread accepts every waiting connection in turn.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Log::Print("ERROR [%s:%d] [MCP] Failed to create socket", __FILE__, __LINE__);
        return;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, bind_address_.c_str(), &sa.sin_addr) != 1) {
        Log::Print("ERROR [%s:%d] [MCP] Invalid HTTP bind address: %s", __FILE__, __LINE__, bind_address_.c_str());
        ::close(fd);
        return;
    }
    if (!IsLoopback(sa.sin_addr) && token_.empty()) {
        Log::Print(
            "ERROR [%s:%d] [MCP] HTTP bearer token %s is required for "
            "non-loopback bind address %s",
            __FILE__, __LINE__, kTokenVariable, bind_address_.c_str());
        ::close(fd);
        return;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        Log::Print("ERROR [%s:%d] [MCP] Failed to bind to %s:%d", __FILE__, __LINE__, bind_address_.c_str(), port);
        ::close(fd);
        return;
    }
    if (::listen(fd, kListenBacklog) != 0) {
        Log::Print("ERROR [%s:%d] [MCP] Failed to listen on socket", __FILE__, __LINE__);
        ::close(fd);
        return;
    }
    if (port == 0) {
        sockaddr_in bound{};
        socklen_t len = sizeof(bound);
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0) {
            port_ = ntohs(bound.sin_port);
        }
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        Log::Print("ERROR [%s:%d] [MCP] Failed to listen on socket", __FILE__, __LINE__);
        ::close(fd);
        return;
    }
    listen_fd_ = fd;
    Log::Print("[MCP] HTTP server listening on http://%s:%d%s", bind_address_.c_str(), port_, "/mcp");
    if (!token_.empty()) {
        Log::Print("[MCP] HTTP bearer token authentication enabled from %s", kTokenVariable);
    }
}

struct McpHttpTransport::Connection {
    int fd = -1;
    uint64_t request = 0;
    int64_t deadline = 0;     // for the whole request; then for writing its answer
    bool handed_out = false;  // its body went to the JSON-RPC layer; it waits for the answer
    bool sending = false;     // its answer is being written
    bool loopback = false;    // it came to a loopback address
    std::string local_address;
    std::string text;
    size_t header_end = std::string::npos;
    uint64_t content_length = 0;
    bool header_too_large = false, body_too_large = false, bad = false, line_malformed = false;
    std::string method, target;
    std::string allowed_origin;
    std::string protocol_header_value;
    int protocol_header_count = 0;
    std::string out;  // what is left of its answer, written by the loop
    size_t out_sent = 0;
};

McpHttpTransport::~McpHttpTransport() {
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, c] : connections_) ::close(c->fd);
    connections_.clear();
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
        wake_fd_ = -1;
    }
}

void McpHttpTransport::Wake() {
    if (wake_fd_ < 0) return;
    const uint64_t one = 1;
    // A full counter already wakes the loop: nothing to do on failure.
    ssize_t n = ::write(wake_fd_, &one, sizeof one);
    (void)n;
}

void McpHttpTransport::Stop() {
    if (stopped_.exchange(true)) return;
    // Only shut the sockets down: a thread may be polling or writing them,
    // and a closed descriptor number could be reused under it. The
    // destructor closes them.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, c] : connections_) ::shutdown(c->fd, SHUT_RDWR);
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    Wake();
}

void McpHttpTransport::Drop(uint64_t request) {
    std::lock_guard<std::mutex> lock(mutex_);
    PushOut(request);
}

bool McpHttpTransport::ConstantTimeEquals(const std::string& a, const std::string& b) {
    // Walk the expected text's length whatever the given one is.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < b.size(); ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
    }
    return diff == 0;
}

int McpHttpTransport::FindHeader(const std::string& request, const std::string& name, std::string& value) {
    size_t pos = request.find("\r\n");
    if (pos == std::string::npos) return 0;
    pos += 2;
    int count = 0;
    while (pos < request.size()) {
        size_t end = request.find("\r\n", pos);
        if (end == std::string::npos) end = request.size();
        if (end == pos) break;  // blank line: end of the header block
        if (end - pos > name.size() && EqualsNoCase(request, pos, name) && request[pos + name.size()] == ':') {
            if (count == 0) {
                size_t v = pos + name.size() + 1;
                size_t e = end;
                while (v < e && (request[v] == ' ' || request[v] == '\t')) ++v;
                while (e > v && (request[e - 1] == ' ' || request[e - 1] == '\t')) --e;
                value.assign(request, v, e - v);
            }
            ++count;
        }
        pos = end + 2;
    }
    return count;
}

bool McpHttpTransport::IsAllowedHost(const std::string& value, const std::string& host, int port) {
    // Host names are compared without regard to case (LOCALHOST is
    // localhost); the port is digits either way.
    std::string lower = value;
    for (char& ch : lower) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    std::string with_port = host + ":" + std::to_string(port);
    if (lower == host || lower == with_port) return true;
    in_addr addr{};
    if (::inet_pton(AF_INET, host.c_str(), &addr) == 1 && IsLoopback(addr)) {
        if (lower == "localhost" || lower == "localhost:" + std::to_string(port)) {
            return true;
        }
    }
    return false;
}

bool McpHttpTransport::IsAllowedOrigin(const std::string& value, const std::string& host, int port) {
    std::string suffix = ":" + std::to_string(port);
    if (value == "http://" + host + suffix) return true;
    in_addr addr{};
    if (::inet_pton(AF_INET, host.c_str(), &addr) == 1 && IsLoopback(addr)) {
        if (value == "http://localhost" + suffix) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Requests

bool McpHttpTransport::CheckHostAndOrigin(Connection& c) {
    const uint64_t request = c.request;
    if (c.local_address.empty()) {
        SendResponse(request, 403, "Forbidden", "text/plain", "403 Forbidden", false, nullptr);
        return false;
    }
    const std::string header_block = c.text.substr(0, c.header_end == std::string::npos ? c.text.size() : c.header_end);
    std::string host;
    if (FindHeader(header_block, "Host", host) != 1 || !IsAllowedHost(host, c.local_address, port_)) {
        SendResponse(request, 403, "Forbidden", "text/plain", "403 Forbidden", false, nullptr);
        return false;
    }
    std::string origin;
    int origins = FindHeader(header_block, "Origin", origin);
    if (origins == 0) return true;
    if (origins == 1 && IsAllowedOrigin(origin, c.local_address, port_)) {
        std::lock_guard<std::mutex> lock(mutex_);
        c.allowed_origin = origin;
        return true;
    }
    SendResponse(request, 403, "Forbidden", "text/plain", "403 Forbidden", false, nullptr);
    return false;
}

bool McpHttpTransport::SendResponse(uint64_t request, int code, const char* reason, const char* content_type,
                                    const std::string& body, bool cors, const char* extra_headers) {
    std::string response = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.load()) return false;
    auto it = connections_.find(request);
    if (it == connections_.end() || it->second->sending) return false;
    Connection& c = *it->second;
    c.sending = true;
    if (content_type != nullptr) {
        response += "Content-Type: ";
        response += content_type;
        response += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (cors && !c.allowed_origin.empty()) {
        response += "Access-Control-Allow-Origin: " + c.allowed_origin + "\r\nVary: Origin\r\n";
    }
    if (extra_headers != nullptr) response += extra_headers;
    response += "Connection: close\r\n\r\n";
    response += body;
    c.out = std::move(response);
    c.out_sent = 0;
    // The client has as long to take its answer as it had to send its
    // request. The socket does not block: what it does not take now, the
    // loop writes as the client reads, and no thread waits for a client.
    c.deadline = NowMs() + kRequestDeadlineMs;
    buffered_ -= c.text.size();
    c.text.clear();
    c.text.shrink_to_fit();
    const int state = FlushOutput(c, NowMs());
    if (state > 0) Wake();
    return state >= 0;
}

int McpHttpTransport::FlushOutput(Connection& c, int64_t now) {
    while (c.out_sent < c.out.size()) {
        ssize_t n = ::send(c.fd, c.out.data() + c.out_sent, c.out.size() - c.out_sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out_sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && now < c.deadline && !stopped_.load()) return 1;
        Log::Print("ERROR [%s:%d] [MCP] HTTP send() failed: %d", __FILE__, __LINE__, static_cast<int>(n));
        PushOut(c.request);
        return -1;
    }
    PushOut(c.request);
    return 0;
}

bool McpHttpTransport::Send(const std::string& message) { return SendTo(current_, message); }

bool McpHttpTransport::SendTo(uint64_t request, const std::string& message) {
    return SendResponse(request == 0 ? current_.load() : request, 200, "OK", "application/json", message, true,
                        nullptr);
}

bool McpHttpTransport::AcknowledgeNotification() {
    return SendResponse(current_, 202, "Accepted", nullptr, "", true, nullptr);
}

bool McpHttpTransport::RejectRequest(const nlohmann::json&, int, const std::string&) {
    return SendResponse(current_, 400, "Bad Request", nullptr, "", true, nullptr);
}

// Clients share the one endpoint and each may have agreed on another version,
// so a request is judged by its own header against every version the server
// speaks, not against the last one agreed.
void McpHttpTransport::SetProtocolVersion(const std::string&) {}

bool McpHttpTransport::CheckProtocolHeader(int count, const std::string& value, std::string& why) {
    if (count > 1) {
        why = "Invalid Request: more than one MCP-Protocol-Version header";
        return false;
    }
    // None: the client speaks the version that had no such header.
    if (count == 0 || mcp_protocol_version_supported(value)) return true;
    why = "Invalid Request: unsupported MCP-Protocol-Version '" + value + "'";
    return false;
}

void McpHttpTransport::RefuseVersion(uint64_t request, const nlohmann::json& id, const std::string& why) {
    nlohmann::json supported = nlohmann::json::array();
    std::string names;
    for (const char* version : kMcpSupportedVersions) {
        supported.push_back(version);
        names += (names.empty() ? "" : ", ") + std::string(version);
    }
    nlohmann::json error = {
        {"code", -32600}, {"message", why + "; supported versions: " + names}, {"data", {{"supported", supported}}}};
    nlohmann::json answer = {{"jsonrpc", "2.0"}, {"id", id}, {"error", error}};
    // The header's bytes are the client's: write any that are not UTF-8 as U+FFFD.
    SendResponse(request, 400, "Bad Request", "application/json",
                 answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), true, nullptr);
}

bool McpHttpTransport::ValidateRequest(const std::string& method, const nlohmann::json& id) {
    std::string why;
    // initialize agrees on the version in its body; its header only has to
    // be unambiguous.
    const bool ok = method == "initialize" && protocol_header_count_ <= 1
                        ? true
                        : CheckProtocolHeader(protocol_header_count_, protocol_header_value_, why);
    if (!ok) RefuseVersion(current_, id, why);
    return ok;
}

void McpHttpTransport::PushOut(uint64_t request) {
    auto it = connections_.find(request);
    if (it == connections_.end()) return;
    ::shutdown(it->second->fd, SHUT_RDWR);
    ::close(it->second->fd);
    buffered_ -= it->second->text.size();
    connections_.erase(it);
}

uint64_t McpHttpTransport::OldestUnfinished() const {
    // The map is in the order of acceptance.
    for (auto& [id, c] : connections_) {
        if (!c->handed_out && !c->sending) return id;
    }
    return 0;
}

void McpHttpTransport::AcceptPending(int listen_fd, int64_t now, std::vector<uint64_t>& fresh) {
    if (now < accept_paused_until_) return;
    // A bounded number per round, so that what is accepted is read before
    // a flood of newcomers could push it out again.
    for (int round = 0; round < kAcceptsPerRound; ++round) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (connections_.size() >= kMaxConnections) {
                const uint64_t oldest = OldestUnfinished();
                if (oldest == 0) {
                    // Every place holds a complete request: the rest waits in
                    // the listen backlog until answers free some.
                    accept_paused_until_ = now + 10;
                    return;
                }
                PushOut(oldest);
            }
        }
        sockaddr_in peer{};
        socklen_t peer_len = sizeof(peer);
        int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: the oldest unfinished request gives
                // way, as when the bound is reached; with none to close, the
                // listening socket stays readable, so look again a while later.
                std::lock_guard<std::mutex> lock(mutex_);
                const uint64_t oldest = OldestUnfinished();
                if (oldest != 0) {
                    PushOut(oldest);
                    continue;
                }
                accept_paused_until_ = now + 10;
            }
            return;
        }
        Log::Print("[MCP] HTTP client connected");
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        c->deadline = now + kRequestDeadlineMs;
        sockaddr_in local{};
        socklen_t len = sizeof(local);
        char text[INET_ADDRSTRLEN] = {0};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 &&
            ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) != nullptr) {
            c->local_address = text;
            // Whose client it is is looked up once its request is complete:
            // the look-up walks the system's socket table, which a flood
            // makes long, and most of a flood never completes a request.
            c->loopback = IsLoopback(local.sin_addr);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_.load()) {
            ::close(fd);
            return;
        }
        c->request = next_request_++;
        fresh.push_back(c->request);
        connections_[c->request] = std::move(c);
    }
}

namespace {

// Every header line is a name, a colon and a value; a line without a colon,
// with nothing before it, or with blanks in the name (a folded line, or a
// space before the colon) makes the request unreadable.
bool HeaderLinesWellFormed(const std::string& block) {
    size_t pos = block.find("\r\n");
    if (pos == std::string::npos) return false;
    pos += 2;
    while (pos < block.size()) {
        size_t end = block.find("\r\n", pos);
        if (end == std::string::npos) end = block.size();
        if (end == pos) return true;  // the blank line that ends the block
        size_t colon = block.find(':', pos);
        if (colon == std::string::npos || colon >= end || colon == pos) return false;
        for (size_t k = pos; k < colon; ++k) {
            if (block[k] == ' ' || block[k] == '\t') return false;
        }
        pos = end + 2;
    }
    return true;
}

}  // namespace

bool McpHttpTransport::ReadSome(Connection& c) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(c.fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (n == 0) {
            Log::Print("[MCP] Client disconnected, cleaning up");
            c.deadline = 0;  // dropped
            return true;
        }
        if (n < 0) {
            c.deadline = 0;  // dropped
            return true;
        }
        c.text.append(buf, static_cast<size_t>(n));
        buffered_ += static_cast<size_t>(n);
        if (c.header_end == std::string::npos) {
            // The end can straddle two reads: look from a little before
            // the new bytes.
            const size_t from = c.text.size() > static_cast<size_t>(n) + 3 ? c.text.size() - n - 3 : 0;
            size_t p = c.text.find("\r\n\r\n", from);
            if (p == std::string::npos) {
                if (c.text.size() > kMaxHeader) {
                    // Answered 431 without waiting for an end that may never
                    // come. What has arrived meanwhile is read and thrown
                    // away, so that closing does not reset the connection
                    // before the client reads the answer.
                    c.header_too_large = true;
                    for (int k = 0; k < 64 && ::recv(c.fd, buf, sizeof(buf), MSG_DONTWAIT) > 0; ++k) {}
                    return true;
                }
                continue;
            }
            c.header_end = p + 4;
            size_t line_end = c.text.find("\r\n");
            std::string line = c.text.substr(0, line_end);
            size_t s1 = line.find(' ');
            size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
            if (s1 != std::string::npos && s2 != std::string::npos) {
                c.method = line.substr(0, s1);
                c.target = line.substr(s1 + 1, s2 - s1 - 1);
                std::string version = line.substr(s2 + 1);
                c.line_malformed = c.method.empty() || c.target.empty() || version != "HTTP/1.1";
            } else {
                c.line_malformed = true;
            }
            std::string header_block = c.text.substr(0, c.header_end);
            if (c.header_end > kMaxHeader) {
                c.header_too_large = true;
                return true;
            }
            c.protocol_header_count = FindHeader(header_block, "MCP-Protocol-Version", c.protocol_header_value);
            std::string ignored;
            if (c.line_malformed || !HeaderLinesWellFormed(header_block) ||
                FindHeader(header_block, "Transfer-Encoding", ignored) > 0) {
                c.bad = true;
                return true;
            }
            if (c.method != "POST") return true;
            std::string length_text;
            if (FindHeader(header_block, "Content-Length", length_text) != 1 || length_text.empty()) {
                c.bad = true;
                return true;
            }
            uint64_t value = 0;
            bool digits_ok = true;
            for (char ch : length_text) {
                if (ch < '0' || ch > '9') {
                    digits_ok = false;
                    break;
                }
                uint64_t d = static_cast<uint64_t>(ch - '0');
                if (value > (UINT64_MAX - d) / 10) {
                    digits_ok = false;
                    break;
                }
                value = value * 10 + d;
            }
            if (!digits_ok || value == 0) {
                c.bad = true;
                return true;
            }
            if (value > kMaxBody) {
                c.body_too_large = true;
                return true;
            }
            c.content_length = value;
        }
        if (c.text.size() - c.header_end >= c.content_length) return true;
    }
}

bool McpHttpTransport::Dispatch(Connection& c, std::string& message) {
    static const char* kAllow = "Allow: POST, OPTIONS\r\n";
    const uint64_t request = c.request;
    if (c.header_end == std::string::npos) {
        // A header block past the limit before its end: there is no whole
        // block to check the Host of, and the answer tells nothing.
        SendResponse(request, 431, "Request Header Fields Too Large", "text/plain",
                     "431 Request Header Fields Too Large", false, nullptr);
        return false;
    }
    if (c.line_malformed) {
        if (CheckHostAndOrigin(c)) {
            SendResponse(request, 400, "Bad Request", "text/plain", "400 Bad Request", true, nullptr);
        }
        return false;
    }
    if (!CheckHostAndOrigin(c)) return false;
    // Without a token, the loopback server is for its own user: any other
    // local account would act with this process's file rights.
    if (token_.empty() && c.loopback && LoopbackPeerUid(c.fd) != static_cast<int64_t>(::geteuid())) {
        SendResponse(request, 403, "Forbidden", "text/plain", "403 Forbidden", false, nullptr);
        return false;
    }
    if (c.target != "/mcp") {
        SendResponse(request, 404, "Not Found", "text/plain", "404 Not Found", true, nullptr);
        return false;
    }
    if (c.method != "OPTIONS" && !token_.empty()) {
        std::string auth;
        int count = FindHeader(c.text.substr(0, c.header_end), "Authorization", auth);
        if (count != 1 || !ConstantTimeEquals(auth, "Bearer " + token_)) {
            SendResponse(request, 401, "Unauthorized", "text/plain", "401 Unauthorized", true,
                         "WWW-Authenticate: Bearer\r\n");
            return false;
        }
    }
    if (c.header_too_large) {
        SendResponse(request, 431, "Request Header Fields Too Large", "text/plain",
                     "431 Request Header Fields Too Large", true, nullptr);
        return false;
    }
    if (c.body_too_large) {
        SendResponse(request, 413, "Content Too Large", "text/plain", "413 Content Too Large", true, nullptr);
        return false;
    }
    if (c.bad) {
        SendResponse(request, 400, "Bad Request", "text/plain", "400 Bad Request", true, nullptr);
        return false;
    }
    if (c.method == "OPTIONS") {
        SendResponse(request, 204, "No Content", nullptr, "", true,
                     "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
                     "Access-Control-Allow-Headers: Authorization, Content-Type, "
                     "Accept, MCP-Session-Id, MCP-Protocol-Version\r\n");
        return false;
    }
    if (c.method == "POST") {
        message.assign(c.text, c.header_end, static_cast<size_t>(c.content_length));
        protocol_header_value_ = c.protocol_header_value;
        protocol_header_count_ = c.protocol_header_count;
        current_ = request;
        std::lock_guard<std::mutex> lock(mutex_);
        c.handed_out = true;
        buffered_ -= c.text.size();
        c.text.clear();
        c.text.shrink_to_fit();
        return true;
    }
    if (c.method == "GET") {
        std::string why;
        if (!CheckProtocolHeader(c.protocol_header_count, c.protocol_header_value, why)) {
            RefuseVersion(request, nullptr, why);
        } else {
            SendResponse(request, 405, "Method Not Allowed", "application/json",
                         "{\"error\":\"SSE streaming not supported by this server\"}", true, kAllow);
        }
        return false;
    }
    if (c.method == "HEAD") {
        SendResponse(request, 405, "Method Not Allowed", nullptr, "", true, kAllow);
        return false;
    }
    SendResponse(request, 405, "Method Not Allowed", "application/json",
                 "{\"error\":\"HTTP method not supported by this server\"}", true, kAllow);
    return false;
}

bool McpHttpTransport::ReadMessage(std::string& message) {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    std::vector<uint64_t> ready;
    for (;;) {
        if (stopped_.load()) return false;
        int listen_fd;
        fds.clear();
        ids.clear();
        int64_t now = NowMs();
        int64_t wait = 1000;  // a bound only: a stop wakes the poll
        {
            std::lock_guard<std::mutex> lock(mutex_);
            listen_fd = listen_fd_;
            if (listen_fd < 0) return false;
            // Over the memory bound, the oldest unfinished requests give way.
            while (buffered_.load() > kMaxBuffered) {
                const uint64_t oldest = OldestUnfinished();
                if (oldest == 0) break;
                PushOut(oldest);
            }
            const bool accepting = now >= accept_paused_until_;
            if (!accepting) wait = std::min(wait, accept_paused_until_ - now);
            fds.push_back(pollfd{listen_fd, static_cast<short>(accepting ? POLLIN : 0), 0});
            ids.push_back(0);
            fds.push_back(pollfd{wake_fd_, POLLIN, 0});
            ids.push_back(0);
            for (auto it = connections_.begin(); it != connections_.end();) {
                Connection& c = *it->second;
                const uint64_t id = it->first;
                ++it;
                const bool writing = c.sending && c.out_sent < c.out.size();
                if (c.handed_out && !writing) continue;  // waits for its answer
                if (c.deadline <= now) {
                    // A request that did not arrive in time, or an answer
                    // the client did not take: it costs only its own
                    // connection, without an answer.
                    PushOut(id);
                    continue;
                }
                fds.push_back(pollfd{c.fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0});
                ids.push_back(id);
                wait = std::min<int64_t>(wait, c.deadline - now);
            }
        }
        int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0)));
        if (stopped_.load()) return false;
        if (n < 0 && errno != EINTR) return false;
        if (n <= 0) continue;
        now = NowMs();
        if (fds[1].revents != 0) {
            uint64_t count = 0;
            ssize_t got = ::read(wake_fd_, &count, sizeof count);
            (void)got;
        }
        ready.clear();
        for (size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].events & POLLOUT) {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = connections_.find(ids[i]);
                if (it != connections_.end()) FlushOutput(*it->second, now);
                continue;
            }
            ready.push_back(ids[i]);
        }
        // Newcomers are read at once: a prompt client's request is usually
        // there by the time it is accepted.
        if (fds[0].revents & POLLIN) AcceptPending(listen_fd, now, ready);
        for (uint64_t id : ready) {
            Connection* c;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                auto it = connections_.find(id);
                if (it == connections_.end()) continue;  // made room for a newcomer
                c = it->second.get();
            }
            if (!ReadSome(*c)) continue;
            if (c->deadline == 0) {
                Drop(id);
                continue;
            }
            // What was not read yet stays in its socket for the next call.
            if (Dispatch(*c, message)) return true;
        }
    }
}
