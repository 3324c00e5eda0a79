#include "mcp/mcp_transport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "log.h"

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

bool McpStdioTransport::ValidateRequest(const std::string&) { return true; }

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

    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    if (::listen(fd, 5) != 0) {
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
    listen_fd_ = fd;
    Log::Print("[MCP] HTTP server listening on http://%s:%d%s", bind_address_.c_str(), port_, "/mcp");
    if (!token_.empty()) {
        Log::Print("[MCP] HTTP bearer token authentication enabled from %s", kTokenVariable);
    }
}

McpHttpTransport::~McpHttpTransport() {
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
}

void McpHttpTransport::Stop() {
    if (stopped_.exchange(true)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    CloseClientLocked();
    if (listen_fd_ >= 0) {
        ::shutdown(listen_fd_, SHUT_RDWR);
        ::close(listen_fd_);
        listen_fd_ = -1;
    }
    client_closed_.notify_all();
}

void McpHttpTransport::CloseClientLocked() {
    if (client_fd_ >= 0) {
        ::shutdown(client_fd_, SHUT_RDWR);
        ::close(client_fd_);
        client_fd_ = -1;
    }
    allowed_origin_.clear();
    client_closed_.notify_all();
}

void McpHttpTransport::CloseClient() {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseClientLocked();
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
    std::string with_port = host + ":" + std::to_string(port);
    if (value == host || value == with_port) return true;
    in_addr addr{};
    if (::inet_pton(AF_INET, host.c_str(), &addr) == 1 && IsLoopback(addr)) {
        if (value == "localhost" || value == "localhost:" + std::to_string(port)) {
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

bool McpHttpTransport::CheckHostAndOrigin(const std::string& request, int client_fd) {
    sockaddr_in local{};
    socklen_t len = sizeof(local);
    char text[INET_ADDRSTRLEN] = {0};
    if (::getsockname(client_fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) == nullptr) {
        SendResponse(403, "Forbidden", "text/plain", "403 Forbidden", false, nullptr);
        return false;
    }
    std::string local_address = text;
    std::string host;
    if (FindHeader(request, "Host", host) != 1 || !IsAllowedHost(host, local_address, port_)) {
        SendResponse(403, "Forbidden", "text/plain", "403 Forbidden", false, nullptr);
        return false;
    }
    std::string origin;
    int origins = FindHeader(request, "Origin", origin);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_origin_.clear();
    }
    if (origins == 0) return true;
    if (origins == 1 && IsAllowedOrigin(origin, local_address, port_)) {
        std::lock_guard<std::mutex> lock(mutex_);
        allowed_origin_ = origin;
        return true;
    }
    SendResponse(403, "Forbidden", "text/plain", "403 Forbidden", false, nullptr);
    return false;
}

bool McpHttpTransport::SendResponse(int code, const char* reason, const char* content_type, const std::string& body,
                                    bool cors, const char* extra_headers) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.load() || client_fd_ < 0) return false;
    std::string response = "HTTP/1.1 " + std::to_string(code) + " " + reason + "\r\n";
    if (content_type != nullptr) {
        response += "Content-Type: ";
        response += content_type;
        response += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (cors && !allowed_origin_.empty()) {
        response += "Access-Control-Allow-Origin: " + allowed_origin_ + "\r\nVary: Origin\r\n";
    }
    if (extra_headers != nullptr) response += extra_headers;
    response += "Connection: close\r\n\r\n";
    response += body;

    size_t sent = 0;
    while (sent < response.size()) {
        ssize_t n = ::send(client_fd_, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            Log::Print("ERROR [%s:%d] [MCP] HTTP send() failed: %d", __FILE__, __LINE__, static_cast<int>(n));
            CloseClientLocked();
            return false;
        }
        sent += static_cast<size_t>(n);
        if (stopped_.load()) {
            CloseClientLocked();
            return false;
        }
    }
    CloseClientLocked();
    return true;
}

bool McpHttpTransport::Send(const std::string& message) {
    return SendResponse(200, "OK", "application/json", message, true, nullptr);
}

bool McpHttpTransport::AcknowledgeNotification() { return SendResponse(202, "Accepted", nullptr, "", true, nullptr); }

bool McpHttpTransport::RejectRequest(const nlohmann::json&, int, const std::string&) {
    return SendResponse(400, "Bad Request", nullptr, "", true, nullptr);
}

void McpHttpTransport::SetProtocolVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(mutex_);
    negotiated_version_ = version;
}

bool McpHttpTransport::CheckProtocolHeader(bool when_none_negotiated) {
    std::string negotiated;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        negotiated = negotiated_version_;
    }
    if (negotiated.empty()) return when_none_negotiated;
    return protocol_header_count_ == 1 && protocol_header_value_ == negotiated;
}

bool McpHttpTransport::ValidateRequest(const std::string& method) {
    bool ok = method == "initialize" ? protocol_header_count_ <= 1 : CheckProtocolHeader(false);
    if (!ok) SendResponse(400, "Bad Request", nullptr, "", true, nullptr);
    return ok;
}

bool McpHttpTransport::ReadMessage(std::string& message) {
    static const char* kAllow = "Allow: POST, OPTIONS\r\n";
    for (;;) {
        if (stopped_.load()) return false;
        int listen_fd;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            client_closed_.wait(lock, [&] { return stopped_.load() || client_fd_ < 0; });
            if (stopped_.load() || listen_fd_ < 0) return false;
            listen_fd = listen_fd_;
        }

        // Accept, looking at the stop flag every 100 ms.
        pollfd lp{listen_fd, POLLIN, 0};
        int ready = ::poll(&lp, 1, 100);
        if (stopped_.load()) return false;
        if (ready <= 0 || (lp.revents & (POLLERR | POLLNVAL))) continue;
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopped_.load()) return false;
            continue;
        }
        Log::Print("[MCP] HTTP client connected");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_.load()) {
                ::close(fd);
                return false;
            }
            client_fd_ = fd;
            allowed_origin_.clear();
        }
        protocol_header_value_.clear();
        protocol_header_count_ = 0;

        timeval tv{kRequestDeadlineMs / 1000, (kRequestDeadlineMs % 1000) * 1000};
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0 ||
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
            Log::Print("ERROR [%s:%d] [MCP] Failed to configure HTTP client socket timeouts", __FILE__, __LINE__);
            CloseClient();
            continue;
        }

        // Read one request. The whole request, header and body, must arrive
        // within one deadline, so a client that trickles bytes cannot hold the
        // one connection slot for longer than that.
        const int64_t deadline = NowMs() + kRequestDeadlineMs;
        std::string request;
        size_t header_end = std::string::npos;
        bool header_too_large = false, body_too_large = false, bad = false;
        bool line_malformed = false;
        std::string method, target;
        uint64_t content_length = 0;
        bool dropped = false;
        char buf[4096];
        for (;;) {
            int64_t left = deadline - NowMs();
            if (left <= 0) {
                dropped = true;
                break;
            }
            pollfd cp{fd, POLLIN, 0};
            int r = ::poll(&cp, 1, static_cast<int>(left < 100 ? left : 100));
            if (stopped_.load()) {
                dropped = true;
                break;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                dropped = true;
                break;
            }
            if (r == 0) continue;
            ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {
                Log::Print("[MCP] Client disconnected, cleaning up");
                dropped = true;
                break;
            }
            if (n < 0) {
                dropped = true;
                break;
            }
            request.append(buf, static_cast<size_t>(n));
            if (header_end == std::string::npos) {
                size_t p = request.find("\r\n\r\n");
                if (p == std::string::npos) {
                    if (request.size() > kMaxHeader) {
                        dropped = true;
                        break;
                    }
                    continue;
                }
                header_end = p + 4;
                size_t line_end = request.find("\r\n");
                std::string line = request.substr(0, line_end);
                size_t s1 = line.find(' ');
                size_t s2 = s1 == std::string::npos ? s1 : line.find(' ', s1 + 1);
                if (s1 != std::string::npos && s2 != std::string::npos) {
                    method = line.substr(0, s1);
                    target = line.substr(s1 + 1, s2 - s1 - 1);
                    std::string version = line.substr(s2 + 1);
                    line_malformed = method.empty() || target.empty() || version != "HTTP/1.1";
                } else {
                    line_malformed = true;
                }
                std::string header_block = request.substr(0, header_end);
                if (header_end > kMaxHeader) {
                    header_too_large = true;
                    break;
                }
                protocol_header_count_ = FindHeader(header_block, "MCP-Protocol-Version", protocol_header_value_);
                std::string ignored;
                if (line_malformed || FindHeader(header_block, "Transfer-Encoding", ignored) > 0) {
                    bad = true;
                    break;
                }
                if (method != "POST") break;
                std::string length_text;
                if (FindHeader(header_block, "Content-Length", length_text) != 1 || length_text.empty()) {
                    bad = true;
                    break;
                }
                uint64_t value = 0;
                bool digits_ok = true;
                for (char c : length_text) {
                    if (c < '0' || c > '9') {
                        digits_ok = false;
                        break;
                    }
                    uint64_t d = static_cast<uint64_t>(c - '0');
                    if (value > (UINT64_MAX - d) / 10) {
                        digits_ok = false;
                        break;
                    }
                    value = value * 10 + d;
                }
                if (!digits_ok || value == 0) {
                    bad = true;
                    break;
                }
                if (value > kMaxBody) {
                    body_too_large = true;
                    break;
                }
                content_length = value;
            }
            if (request.size() - header_end >= content_length) break;
        }
        if (dropped) {
            CloseClient();
            continue;
        }

        std::string header_block = request.substr(0, header_end == std::string::npos ? request.size() : header_end);
        if (line_malformed) {
            if (CheckHostAndOrigin(header_block, fd)) {
                SendResponse(400, "Bad Request", "text/plain", "400 Bad Request", true, nullptr);
            }
            continue;
        }
        if (!CheckHostAndOrigin(header_block, fd)) continue;
        if (target != "/mcp") {
            SendResponse(404, "Not Found", "text/plain", "404 Not Found", true, nullptr);
            continue;
        }
        if (method != "OPTIONS" && !token_.empty()) {
            std::string auth;
            int count = FindHeader(header_block, "Authorization", auth);
            if (count != 1 || !ConstantTimeEquals(auth, "Bearer " + token_)) {
                SendResponse(401, "Unauthorized", "text/plain", "401 Unauthorized", true,
                             "WWW-Authenticate: Bearer\r\n");
                continue;
            }
        }
        if (header_too_large) {
            SendResponse(431, "Request Header Fields Too Large", "text/plain", "431 Request Header Fields Too Large",
                         true, nullptr);
            continue;
        }
        if (body_too_large) {
            SendResponse(413, "Content Too Large", "text/plain", "413 Content Too Large", true, nullptr);
            continue;
        }
        if (bad) {
            SendResponse(400, "Bad Request", "text/plain", "400 Bad Request", true, nullptr);
            continue;
        }
        if (method == "OPTIONS") {
            SendResponse(204, "No Content", nullptr, "", true,
                         "Access-Control-Allow-Methods: POST, OPTIONS\r\n"
                         "Access-Control-Allow-Headers: Authorization, Content-Type, "
                         "Accept, MCP-Session-Id, MCP-Protocol-Version\r\n");
            continue;
        }
        if (method == "POST") {
            message.assign(request, header_end, static_cast<size_t>(content_length));
            return true;
        }
        if (method == "GET") {
            if (!CheckProtocolHeader(true)) {
                SendResponse(400, "Bad Request", nullptr, "", true, nullptr);
            } else {
                SendResponse(405, "Method Not Allowed", "application/json",
                             "{\"error\":\"SSE streaming not supported by this "
                             "server\"}",
                             true, kAllow);
            }
            continue;
        }
        if (method == "HEAD") {
            SendResponse(405, "Method Not Allowed", nullptr, "", true, kAllow);
            continue;
        }
        SendResponse(405, "Method Not Allowed", "application/json",
                     "{\"error\":\"HTTP method not supported by this server\"}", true, kAllow);
    }
}
