// One MCP request over HTTP as a client sees it: connect, POST a ping, read
// the answer until the server closes. The argument is how many other clients
// hold a connection open without sending anything meanwhile.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/log.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_transport.h"

namespace {

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the request and reads until the server closes; the bytes read.
size_t RoundTrip(int port, const std::string& request) {
    int fd = Connect(port);
    if (fd < 0) return 0;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t total = 0;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    ::close(fd);
    return total;
}

std::string Post(int port, const std::string& body) {
    return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nMCP-Protocol-Version: 2025-11-25\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

void BM_HttpPingRoundTrip(benchmark::State& state) {
    log_quiet.store(true);
    McpServer server;
    McpToolContext context;
    server.context = &context;
    server.transport_kind = 1;
    server.http_port = 0;
    server.resource_root = "/nonexistent";
    server.Start();
    auto* http = server.endpoint != nullptr ? dynamic_cast<McpHttpTransport*>(server.endpoint->transport) : nullptr;
    if (http == nullptr || !http->IsListening()) {
        state.SkipWithError("the server does not listen");
        return;
    }
    const int port = http->BoundPort();
    RoundTrip(port, Post(port, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
                               R"("2025-11-25","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"));
    std::vector<int> idle;
    for (int64_t i = 0; i < state.range(0); ++i) idle.push_back(Connect(port));
    const std::string ping = Post(port, R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    for (auto _ : state) {
        if (RoundTrip(port, ping) == 0) {
            state.SkipWithError("no answer");
            break;
        }
    }
    for (int fd : idle) ::close(fd);
    server.Reset();
    server.context = nullptr;
    log_quiet.store(false);
}
BENCHMARK(BM_HttpPingRoundTrip)->Arg(0)->Arg(12)->Unit(benchmark::kMicrosecond);

}  // namespace
