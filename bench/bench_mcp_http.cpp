// One MCP request over HTTP as a client sees it: connect, POST a ping, read
// the answer until the server closes. The argument is how many other clients
// hold a connection open without sending anything meanwhile; the flood case
// has 200 clients churning (connect, send a byte, close) and 200 trickling
// their requests a byte at a time while the pings are made, and reports the
// median and the slowest round trip.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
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

// The server on a port of the system's choice; 0, with the bench case
// skipped, when it does not listen.
int StartServer(McpServer& server, McpToolContext& context, benchmark::State& state) {
    log_quiet.store(true);
    server.context = &context;
    server.transport_kind = 1;
    server.http_port = 0;
    server.resource_root = "/nonexistent";
    server.Start();
    auto* http = server.endpoint != nullptr ? dynamic_cast<McpHttpTransport*>(server.endpoint->transport) : nullptr;
    if (http != nullptr && http->IsListening()) return http->BoundPort();
    state.SkipWithError("the server does not listen");
    return 0;
}

void BM_HttpPingRoundTrip(benchmark::State& state) {
    McpServer server;
    McpToolContext context;
    const int port = StartServer(server, context, state);
    if (port == 0) return;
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

void BM_HttpPingUnderFlood(benchmark::State& state) {
    McpServer server;
    McpToolContext context;
    const int port = StartServer(server, context, state);
    if (port == 0) return;
    std::atomic<bool> done{false};
    std::thread churn([&] {
        while (!done) {
            std::vector<int> batch;
            for (int i = 0; i < 200; ++i) {
                int fd = Connect(port);
                if (fd < 0) continue;
                ::send(fd, "P", 1, MSG_NOSIGNAL);
                batch.push_back(fd);
            }
            for (int fd : batch) ::close(fd);
            // Each of the 200 comes back every 0.2 s.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::thread trickle([&] {
        const std::string start = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ";
        std::vector<int> fds(200, -1);
        while (!done) {
            for (int& fd : fds) {
                if (fd >= 0 && ::send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
                if (fd >= 0) ::close(fd);
                fd = Connect(port);
                if (fd >= 0) ::send(fd, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        for (int fd : fds) ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flood under way
    const std::string ping = Post(port, R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    std::vector<double> took;
    for (auto _ : state) {
        const auto asked = std::chrono::steady_clock::now();
        if (RoundTrip(port, ping) == 0) {
            state.SkipWithError("no answer");
            break;
        }
        took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
    }
    done = true;
    churn.join();
    trickle.join();
    if (!took.empty()) {
        std::sort(took.begin(), took.end());
        state.counters["median_ms"] = took[took.size() / 2];
        state.counters["slowest_ms"] = took.back();
    }
    server.Reset();
    server.context = nullptr;
    log_quiet.store(false);
}
BENCHMARK(BM_HttpPingUnderFlood)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
