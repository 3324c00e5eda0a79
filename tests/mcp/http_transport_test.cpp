// The HTTP transport driven through raw loopback sockets, with the whole
// server behind it: exact status lines, headers and bodies.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "mcp/mcp_server.h"
#include "mcp/mcp_transport.h"

namespace {

constexpr const char* kInitBody =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes the connection (or 10 s pass).
std::string ReadUntilClosed(int fd) {
    std::string text;
    char buf[4096];
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        text.append(buf, n);
    }
    return text;
}

struct HttpServer {
    McpServer server;
    int port = 0;

    explicit HttpServer(const char* token = nullptr, const char* address = "127.0.0.1") {
        if (token != nullptr) setenv("KORVANE_MCP_HTTP_TOKEN", token, 1);
        server.transport_kind = 1;
        server.http_port = 0;  // the system picks a free port
        server.http_address = address;
        server.resource_root = "/nonexistent";
        server.Start();
        unsetenv("KORVANE_MCP_HTTP_TOKEN");
        auto* http = dynamic_cast<McpHttpTransport*>(server.endpoint->transport);
        port = http != nullptr && http->IsListening() ? http->BoundPort() : 0;
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

    std::string Raw(const std::string& request) {
        int fd = Connect(port);
        if (fd < 0) return "connect failed";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string response = ReadUntilClosed(fd);
        close(fd);
        return response;
    }

    std::string Post(const std::string& body, const std::string& extra = "") {
        return Raw("POST /mcp HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body);
    }
};

std::string Json200(const std::string& body, const std::string& cors = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + cors + "Connection: close\r\n\r\n" + body;
}

const std::string k400Empty = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";
const std::string k400Text =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n"
    "Connection: close\r\n\r\n400 Bad Request";
const std::string k403 =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n"
    "Connection: close\r\n\r\n403 Forbidden";
const std::string k404 =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 13\r\n"
    "Connection: close\r\n\r\n404 Not Found";
const std::string k401 =
    "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/plain\r\nContent-Length: 16\r\n"
    "WWW-Authenticate: Bearer\r\nConnection: close\r\n\r\n401 Unauthorized";

TEST(McpHttpTransport, RequestTableBeforeAndAfterInitialize) {
    HttpServer s;
    ASSERT_NE(s.port, 0);
    const std::string host = "Host: " + s.Host() + "\r\n";
    const std::string sse = R"({"error":"SSE streaming not supported by this server"})";
    const std::string other = R"({"error":"HTTP method not supported by this server"})";
    struct Case {
        const char* label;
        std::string request;
        std::string response;
    } before[] = {
        {"wrong path", "POST /mcp/ HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", k404},
        {"query string", "GET /mcp?x=1 HTTP/1.1\r\n" + host + "\r\n", k404},
        {"HTTP/1.0", "POST /mcp HTTP/1.0\r\n" + host + "Content-Length: 2\r\n\r\n{}", k400Text},
        {"bad host wins over bad line", "POST /mcp HTTP/1.0\r\nHost: evil.com\r\n\r\n", k403},
        {"no host", "GET /mcp HTTP/1.1\r\n\r\n", k403},
        {"two hosts", "GET /mcp HTTP/1.1\r\n" + host + host + "\r\n", k403},
        {"LOCALHOST", "GET /mcp HTTP/1.1\r\nHost: LOCALHOST\r\n\r\n", k403},
        {"foreign origin", "GET /mcp HTTP/1.1\r\n" + host + "Origin: http://evil.com\r\n\r\n", k403},
        {"no content length", "POST /mcp HTTP/1.1\r\n" + host + "\r\n", k400Text},
        {"content length 0", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", k400Text},
        {"content length letter", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 1x\r\n\r\n", k400Text},
        {"two content lengths", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
         k400Text},
        {"overflowing length", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 99999999999999999999999\r\n\r\n",
         k400Text},
        {"transfer encoding",
         "POST /mcp HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n{}", k400Text},
        {"413 before the body", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 4194305\r\n\r\n",
         "HTTP/1.1 413 Content Too Large\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
         "Connection: close\r\n\r\n413 Content Too Large"},
        {"GET before initialize", "GET /mcp HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(sse.size()) + "\r\nAllow: POST, OPTIONS\r\nConnection: close\r\n\r\n" + sse},
        {"HEAD", "HEAD /mcp HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST, OPTIONS\r\nConnection: close\r\n\r\n"},
        {"PUT", "PUT /mcp HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(other.size()) + "\r\nAllow: POST, OPTIONS\r\nConnection: close\r\n\r\n" + other},
        {"OPTIONS with origin",
         "OPTIONS /mcp HTTP/1.1\r\nHost: localhost:" + std::to_string(s.port) +
             "\r\nOrigin: http://localhost:" + std::to_string(s.port) + "\r\n\r\n",
         "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: http://localhost:" + std::to_string(s.port) +
             "\r\nVary: Origin\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\n"
             "Access-Control-Allow-Headers: Authorization, Content-Type, Accept, MCP-Session-Id, "
             "MCP-Protocol-Version\r\nConnection: close\r\n\r\n"},
        {"tools/list before initialize",
         "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 46\r\n\r\n" +
             R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
         k400Empty},
        {"unparsable before initialize", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\n{{{", k400Empty},
        {"initialize with two version headers",
         "POST /mcp HTTP/1.1\r\n" + host +
             "MCP-Protocol-Version: a\r\nMCP-Protocol-Version: b\r\n"
             "Content-Length: " +
             std::to_string(strlen(kInitBody)) + "\r\n\r\n" + kInitBody,
         k400Empty},
    };
    for (auto& c : before) EXPECT_EQ(s.Raw(c.request), c.response) << c.label;

    // A header block that passes 64 KiB with its end in the same read.
    std::string big = "GET /mcp HTTP/1.1\r\n" + host + "X-Pad: " + std::string(66000, 'a') + "\r\n\r\n";
    EXPECT_EQ(s.Raw(big),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
              "Content-Length: 35\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");

    // initialize, with an allowed Origin echoed back.
    std::string origin = "http://127.0.0.1:" + std::to_string(s.port);
    std::string init = s.Post(kInitBody, "Origin: " + origin + "\r\n");
    ASSERT_EQ(init.rfind("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ", 0), 0u) << init;
    EXPECT_NE(init.find("Access-Control-Allow-Origin: " + origin + "\r\nVary: Origin\r\nConnection: close\r\n\r\n{"),
              std::string::npos);
    EXPECT_NE(init.find(R"("protocolVersion":"2025-11-25")"), std::string::npos);

    const std::string ping = R"({"jsonrpc":"2.0","id":3,"method":"ping"})";
    const std::string version = "MCP-Protocol-Version: 2025-11-25\r\n";
    struct Case after[] = {
        {"ping without version header",
         "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping,
         k400Empty},
        {"ping with wrong version",
         "POST /mcp HTTP/1.1\r\n" + host +
             "MCP-Protocol-Version: 2024-11-05\r\n"
             "Content-Length: " +
             std::to_string(ping.size()) + "\r\n\r\n" + ping,
         k400Empty},
        {"GET without version header", "GET /mcp HTTP/1.1\r\n" + host + "\r\n", k400Empty},
        {"ping",
         "POST /mcp HTTP/1.1\r\n" + host + version + "Content-Length: " + std::to_string(ping.size()) + "\r\n\r\n" +
             ping + "trailing bytes ignored",
         Json200(R"({"id":3,"jsonrpc":"2.0","result":{}})")},
        {"notification is 202",
         "POST /mcp HTTP/1.1\r\n" + host + version + "Content-Length: 54\r\n\r\n" +
             R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
         "HTTP/1.1 202 Accepted\r\nConnection: close\r\n\r\n"},
        {"refused notification is 400",
         "POST /mcp HTTP/1.1\r\n" + host + version + "Content-Length: 37\r\n\r\n" +
             R"({"jsonrpc":"1.0","method":"whatever"})",
         k400Empty},
        {"parse error answered", "POST /mcp HTTP/1.1\r\n" + host + version + "Content-Length: 3\r\n\r\n{{{",
         Json200(R"({"error":{"code":-32700,"message":"Parse error: Invalid JSON"},"id":null,"jsonrpc":"2.0"})")},
    };
    for (auto& c : after) EXPECT_EQ(s.Raw(c.request), c.response) << c.label;

    // A queued tool call is answered by the writer thread once the main
    // thread pumps; the client waits on its connection meanwhile.
    std::string call = R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_pic_status"}})";
    std::thread pump([&] {
        for (int i = 0; i < 3000 && s.server.request_queue.Pending() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        s.server.Update();
    });
    std::string answer = s.Post(call, version);
    pump.join();
    EXPECT_EQ(
        answer,
        Json200(
            R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":\"Tool 'get_pic_status' is not available yet\"}","type":"text"}],"isError":true}})"));
    s.server.Reset();
}

TEST(McpHttpTransport, BearerToken) {
    HttpServer s("s3cret");
    ASSERT_NE(s.port, 0);
    EXPECT_EQ(s.Post(kInitBody), k401);
    EXPECT_EQ(s.Post(kInitBody, "Authorization: Bearer wrong\r\n"), k401);
    EXPECT_EQ(s.Post(kInitBody, "Authorization: Bearer s3cre\r\n"), k401);
    EXPECT_EQ(s.Post(kInitBody, "Authorization: Bearer s3cret\r\nAuthorization: Bearer s3cret\r\n"), k401);
    EXPECT_EQ(s.Post(kInitBody, "Authorization: bearer s3cret\r\n"), k401);
    // OPTIONS needs no token.
    EXPECT_EQ(s.Raw("OPTIONS /mcp HTTP/1.1\r\nHost: " + s.Host() + "\r\n\r\n").rfind("HTTP/1.1 204 No Content\r\n", 0),
              0u);
    EXPECT_EQ(s.Post(kInitBody, "Authorization: Bearer s3cret\r\n").rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    s.server.Reset();
}

TEST(McpHttpTransport, NonLoopbackBindNeedsAToken) {
    HttpServer refused(nullptr, "0.0.0.0");
    EXPECT_EQ(refused.port, 0);
    // The endpoint stops by itself: its reader finds nothing listening.
    for (int i = 0; i < 3000 && refused.server.IsRunning(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(refused.server.IsRunning());
    EXPECT_TRUE(refused.server.EndedOnError());  // the run that wanted it fails
    HttpServer bad_address(nullptr, "not-an-address");
    EXPECT_EQ(bad_address.port, 0);
    // "localhost" means the loopback address.
    HttpServer local(nullptr, "localhost");
    EXPECT_NE(local.port, 0);
    local.server.Reset();
}

TEST(McpHttpTransport, SlowClientIsCutOffAndTheNextOneServed) {
    HttpServer s;
    ASSERT_NE(s.port, 0);
    // Trickles one header byte every 200 ms: the request deadline still ends it.
    int slow = Connect(s.port);
    auto started = std::chrono::steady_clock::now();
    std::thread trickle([&] {
        std::string text = "POST /mcp HTTP/1.1\r\nHost: " + s.Host() + "\r\nX-Slow: " + std::string(100, 'a');
        for (char c : text) {
            if (send(slow, &c, 1, MSG_NOSIGNAL) <= 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(8)) break;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string next = s.Post(kInitBody);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(next.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_LT(waited, std::chrono::milliseconds(7000));
    EXPECT_EQ(ReadUntilClosed(slow), "");  // dropped without a response
    trickle.join();
    close(slow);
    s.server.Reset();
}

TEST(McpHttpTransport, StopWhileWaitingForAClient) {
    HttpServer s;
    ASSERT_TRUE(s.server.IsRunning());
    auto started = std::chrono::steady_clock::now();
    s.server.Reset();
    // Only a bound against a stop that is never seen.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(s.server.endpoint, nullptr);
    EXPECT_EQ(Connect(s.port), -1);
}

TEST(McpHttpTransport, HeaderLookupAndHostRules) {
    std::string req = "GET / HTTP/1.1\r\nhost:  a \t\r\nX-Host: b\r\nHOST: c\r\n\r\nHost: d\r\n";
    std::string value;
    EXPECT_EQ(McpHttpTransport::FindHeader(req, "Host", value), 2);
    EXPECT_EQ(value, "a");
    EXPECT_EQ(McpHttpTransport::FindHeader("no line break", "Host", value), 0);
    EXPECT_TRUE(McpHttpTransport::IsAllowedHost("localhost:7777", "127.0.0.1", 7777));
    EXPECT_TRUE(McpHttpTransport::IsAllowedHost("127.0.0.1", "127.0.0.1", 7777));
    EXPECT_FALSE(McpHttpTransport::IsAllowedHost("localhost:7778", "127.0.0.1", 7777));
    EXPECT_FALSE(McpHttpTransport::IsAllowedHost("localhost", "10.0.0.5", 7777));
    EXPECT_FALSE(McpHttpTransport::IsAllowedOrigin("http://localhost", "127.0.0.1", 7777));
    EXPECT_FALSE(McpHttpTransport::IsAllowedOrigin("https://127.0.0.1:7777", "127.0.0.1", 7777));
    EXPECT_TRUE(McpHttpTransport::ConstantTimeEquals("Bearer x", "Bearer x"));
    EXPECT_FALSE(McpHttpTransport::ConstantTimeEquals("Bearer x1", "Bearer x"));
    EXPECT_FALSE(McpHttpTransport::ConstantTimeEquals("", "Bearer x"));
}

}  // namespace
