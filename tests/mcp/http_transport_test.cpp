// The HTTP transport driven through raw loopback sockets, with the whole
// server behind it: exact status lines, headers and bodies.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_transport.h"
#include "net/net_socket.h"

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
        server.context = new McpToolContext();
        server.Start();
        unsetenv("KORVANE_MCP_HTTP_TOKEN");
        auto* http = dynamic_cast<McpHttpTransport*>(server.endpoint->transport);
        port = http != nullptr && http->IsListening() ? http->BoundPort() : 0;
    }

    ~HttpServer() {
        server.Reset();
        delete server.context;
        server.context = nullptr;
    }

    std::string Host() const { return "127.0.0.1:" + std::to_string(port); }

    std::string PostText(const std::string& body, const std::string& extra = "") const {
        return "POST /mcp HTTP/1.1\r\nHost: " + Host() +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
               "\r\n" + body;
    }

    std::string Raw(const std::string& request) {
        int fd = Connect(port);
        if (fd < 0) return "connect failed";
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::string response = ReadUntilClosed(fd);
        close(fd);
        return response;
    }

    std::string Post(const std::string& body, const std::string& extra = "") { return Raw(PostText(body, extra)); }
};

std::string Json200(const std::string& body, const std::string& cors = "") {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + cors + "Connection: close\r\n\r\n" + body;
}

const std::string k400Empty = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n";

// The refusal of a request whose MCP-Protocol-Version cannot be served.
std::string Json400(const nlohmann::json& id, const std::string& what) {
    const std::string body = R"({"error":{"code":-32600,"data":{"supported":["2025-11-25","2025-06-18","2025-03-26"]},)"
                             R"("message":"Invalid Request: )" +
                             what + R"(; supported versions: 2025-11-25, 2025-06-18, 2025-03-26"},"id":)" + id.dump() +
                             R"(,"jsonrpc":"2.0"})";
    return "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}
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
        {"LOCALHOST", "GET /mcp HTTP/1.1\r\nHost: LOCALHOST\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(sse.size()) + "\r\nAllow: POST, OPTIONS\r\nConnection: close\r\n\r\n" + sse},
        {"LocalHost with the port", "HEAD /mcp HTTP/1.1\r\nHost: LocalHost:" + std::to_string(s.port) + "\r\n\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\nAllow: POST, OPTIONS\r\nConnection: close\r\n\r\n"},
        {"LOCALHOST with another port", "GET /mcp HTTP/1.1\r\nHost: LOCALHOST:1\r\n\r\n", k403},
        {"header line without a colon", "GET /mcp HTTP/1.1\r\n" + host + "X-No-Colon\r\n\r\n", k400Text},
        {"blank before the colon", "GET /mcp HTTP/1.1\r\n" + host + "X-Name : v\r\n\r\n", k400Text},
        {"folded header line", "GET /mcp HTTP/1.1\r\n" + host + "X-A: v\r\n  folded: w\r\n\r\n", k400Text},
        {"header line that is only a colon", "GET /mcp HTTP/1.1\r\n" + host + ":v\r\n\r\n", k400Text},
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
         Json200(R"({"error":{"code":-32600,"message":"Server not initialized"},"id":2,"jsonrpc":"2.0"})")},
        {"unparsable before initialize", "POST /mcp HTTP/1.1\r\n" + host + "Content-Length: 3\r\n\r\n{{{",
         Json200(R"({"error":{"code":-32700,"message":"Parse error: Invalid JSON"},"id":null,"jsonrpc":"2.0"})")},
        {"initialize with two version headers",
         "POST /mcp HTTP/1.1\r\n" + host +
             "MCP-Protocol-Version: a\r\nMCP-Protocol-Version: b\r\n"
             "Content-Length: " +
             std::to_string(strlen(kInitBody)) + "\r\n\r\n" + kInitBody,
         Json400(1, "more than one MCP-Protocol-Version header")},
    };
    for (auto& c : before) EXPECT_EQ(s.Raw(c.request), c.response) << c.label;

    // A header block that passes 64 KiB with its end in the same read.
    std::string big = "GET /mcp HTTP/1.1\r\n" + host + "X-Pad: " + std::string(66000, 'a') + "\r\n\r\n";
    EXPECT_EQ(s.Raw(big),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
              "Content-Length: 35\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");

    // A header block that passes 64 KiB without an end: answered at once,
    // not dropped and not left to its deadline.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Raw("GET /mcp HTTP/1.1\r\n" + host + "X-Pad: " + std::string(70000, 'a')),
              "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
              "Content-Length: 35\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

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
         Json200(R"({"id":3,"jsonrpc":"2.0","result":{}})")},
        {"ping with a version the server does not speak",
         "POST /mcp HTTP/1.1\r\n" + host +
             "MCP-Protocol-Version: 2024-11-05\r\n"
             "Content-Length: " +
             std::to_string(ping.size()) + "\r\n\r\n" + ping,
         Json400(3, "unsupported MCP-Protocol-Version '2024-11-05'")},
        {"GET without version header", "GET /mcp HTTP/1.1\r\n" + host + "\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(sse.size()) + "\r\nAllow: POST, OPTIONS\r\nConnection: close\r\n\r\n" + sse},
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
    std::string call = R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_call_stack"}})";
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
            R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":\"Core not initialized\"}","type":"text"}],"isError":true}})"));
    s.server.Reset();
}

// The MCP-Protocol-Version header: none means the version from before the
// header existed, and any version the server speaks is served whatever one
// another client agreed on; anything else is refused with the versions it
// could use. initialize agrees on the client's version when the server
// speaks it, else offers the server's own.
TEST(McpHttpTransport, ProtocolVersions) {
    HttpServer s;
    ASSERT_NE(s.port, 0);
    struct {
        const char* asked;
        const char* answered;
    } inits[] = {{"2025-06-18", "2025-06-18"},
                 {"2025-03-26", "2025-03-26"},
                 {"2025-11-25", "2025-11-25"},
                 {"2024-11-05", "2025-11-25"},
                 {"banana", "2025-11-25"}};
    for (const auto& c : inits) {
        const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                                 std::string(c.asked) +
                                 R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
        std::string answer = s.Post(body);
        size_t start = answer.find("\r\n\r\n");
        ASSERT_NE(start, std::string::npos) << c.asked;
        nlohmann::json result = nlohmann::json::parse(answer.substr(start + 4), nullptr, false);
        EXPECT_EQ(result["result"]["protocolVersion"], c.answered) << c.asked;
    }

    const std::string ping = R"({"jsonrpc":"2.0","id":5,"method":"ping"})";
    const std::string pong = Json200(R"({"id":5,"jsonrpc":"2.0","result":{}})");
    const std::string sse = R"({"error":"SSE streaming not supported by this server"})";
    const std::string k405 = "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(sse.size()) + "\r\nAllow: POST, OPTIONS\r\nConnection: close\r\n\r\n" + sse;
    const std::string get = "GET /mcp HTTP/1.1\r\nHost: " + s.Host() + "\r\n";
    auto header = [](const std::string& value) { return "MCP-Protocol-Version: " + value + "\r\n"; };
    struct {
        const char* label;
        std::string request;
        std::string response;
    } cases[] = {
        {"no header", s.PostText(ping), pong},
        {"2025-11-25", s.PostText(ping, header("2025-11-25")), pong},
        {"2025-06-18", s.PostText(ping, header("2025-06-18")), pong},
        {"2025-03-26", s.PostText(ping, header("2025-03-26")), pong},
        {"garbage", s.PostText(ping, header("banana")), Json400(5, "unsupported MCP-Protocol-Version 'banana'")},
        {"empty", s.PostText(ping, header("")), Json400(5, "unsupported MCP-Protocol-Version ''")},
        {"not UTF-8", s.PostText(ping, header("\xff")), Json400(5, "unsupported MCP-Protocol-Version '\xEF\xBF\xBD'")},
        {"notification with garbage",
         s.PostText(R"({"jsonrpc":"2.0","method":"notifications/initialized"})", header("banana")),
         Json400(nullptr, "unsupported MCP-Protocol-Version 'banana'")},
        {"GET without header", get + "\r\n", k405},
        {"GET with an older version", get + header("2025-03-26") + "\r\n", k405},
        {"GET with garbage", get + header("banana") + "\r\n",
         Json400(nullptr, "unsupported MCP-Protocol-Version 'banana'")},
    };
    for (const auto& c : cases) EXPECT_EQ(s.Raw(c.request), c.response) << c.label;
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

namespace {

const std::string kVersionHeader = "MCP-Protocol-Version: 2025-11-25\r\n";

std::string Body(const std::string& response) {
    size_t p = response.find("\r\n\r\n");
    return p == std::string::npos ? std::string() : response.substr(p + 4);
}

// Sends a request and leaves the connection open for its answer.
int Ask(const HttpServer& s, const std::string& body) {
    int fd = Connect(s.port);
    std::string text = s.PostText(body, kVersionHeader);
    EXPECT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    return fd;
}

std::string Call(int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"read.memory","arguments":{"area":0,"offset":"0","size":1}}})";
}

}  // namespace

// Clients that open a connection and send next to nothing each hold only
// their own connection: a prompt request is answered while they still hang
// on, long before their deadlines.
TEST(McpHttpTransport, TricklingClientsDoNotHoldUpAPromptOne) {
    HttpServer s;
    ASSERT_NE(s.port, 0);
    std::vector<int> tricklers;
    for (int i = 0; i < 30; ++i) {
        int fd = Connect(s.port);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, "P", 1, MSG_NOSIGNAL), 1);
        tricklers.push_back(fd);
    }
    auto started = std::chrono::steady_clock::now();
    std::string answer = s.Post(kInitBody);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    // Their deadline is 5 s; before, the answer came only after all thirty.
    EXPECT_LT(waited, std::chrono::milliseconds(4000));
    for (int fd : tricklers) close(fd);
}

// What the JSON-RPC layer answers itself does not wait behind a tool call
// that waits for frames, and each queued answer reaches the client that
// asked, in the order the calls were made.
TEST(McpHttpTransport, PingIsAnsweredWhileCallsWaitForTheFrame) {
    HttpServer s;
    ASSERT_NE(s.port, 0);
    ASSERT_EQ(s.Post(kInitBody).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    int first = Ask(s, Call(7));
    for (int i = 0; i < 400 && s.server.request_queue.Pending() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int second = Ask(s, Call(9));
    for (int i = 0; i < 400 && s.server.request_queue.Pending() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(s.server.request_queue.Pending(), 2u);

    // No frame has run, yet ping and tools/list are answered.
    EXPECT_EQ(Body(s.Post(R"({"jsonrpc":"2.0","id":8,"method":"ping"})", kVersionHeader)),
              R"({"id":8,"jsonrpc":"2.0","result":{}})");
    EXPECT_NE(Body(s.Post(R"({"jsonrpc":"2.0","id":10,"method":"tools/list"})", kVersionHeader)).find("\"tools\""),
              std::string::npos);

    s.server.Update();  // the frame's pump answers both calls
    std::string a = Body(ReadUntilClosed(first));
    std::string b = Body(ReadUntilClosed(second));
    EXPECT_NE(a.find(R"("id":7)"), std::string::npos) << a;
    EXPECT_NE(b.find(R"("id":9)"), std::string::npos) << b;
    EXPECT_NE(a.find("Core not initialized"), std::string::npos) << a;
    close(first);
    close(second);
}

// Without a token a loopback server serves only its own user; another local
// user is refused before anything reaches the JSON-RPC layer, unless it shows
// the token.
TEST(McpHttpTransport, OtherLocalUsersNeedTheToken) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    struct Case {
        const char* token;
        std::string extra;
        std::string status;
    } cases[] = {{nullptr, "", "HTTP/1.1 403 Forbidden\r\n"},
                 {"s3cret", "Authorization: Bearer s3cret\r\n", "HTTP/1.1 200 OK\r\n"},
                 {"s3cret", "", "HTTP/1.1 401 Unauthorized\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        HttpServer s(c.token);
        ASSERT_NE(s.port, 0);
        // The server's own user is served.
        EXPECT_EQ(s.Post(kInitBody, c.extra).rfind(c.token ? c.status : "HTTP/1.1 200 OK\r\n", 0), 0u);
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        std::string request = s.PostText(kInitBody, c.extra);
        pid_t pid = fork();
        if (pid == 0) {
            close(pipe_fds[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            int fd = Connect(s.port);
            if (fd < 0) _exit(3);
            send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            std::string response = ReadUntilClosed(fd);
            if (write(pipe_fds[1], response.data(), response.size()) < 0) _exit(4);
            _exit(0);
        }
        close(pipe_fds[1]);
        std::string response;
        char buf[4096];
        for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) response.append(buf, static_cast<size_t>(n));
        close(pipe_fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(response.rfind(c.status, 0), 0u) << response;
        if (c.token == nullptr) {
            EXPECT_EQ(response, k403);
        }
    }
}

TEST(McpHttpTransport, PeerUidFindsTheClientsOwner) {
    int listen_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(listen_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(listen_fd, 1), 0);
    ASSERT_EQ(getsockname(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len), 0);
    int client = Connect(ntohs(sa.sin_port));
    ASSERT_GE(client, 0);
    int accepted = accept(listen_fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(LoopbackPeerUid(accepted), static_cast<int64_t>(geteuid()));
    EXPECT_EQ(LoopbackPeerUid(listen_fd), -1);  // no peer
    for (int fd : {client, accepted, listen_fd}) close(fd);
}

namespace {

std::string Ping(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})"; }

std::string Pong(int id) {
    const std::string body = R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","result":{}})";
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Reads every connection until the server closes it (or 30 s pass).
std::vector<std::string> ReadAllUntilClosed(const std::vector<int>& fds) {
    std::vector<std::string> text(fds.size());
    std::vector<bool> open(fds.size(), true);
    size_t left = fds.size();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        std::vector<pollfd> p;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!open[i]) continue;
            p.push_back(pollfd{fds[i], POLLIN, 0});
            which.push_back(i);
        }
        if (poll(p.data(), p.size(), 100) <= 0) continue;
        for (size_t k = 0; k < p.size(); ++k) {
            if (p[k].revents == 0) continue;
            char buf[4096];
            ssize_t n = recv(p[k].fd, buf, sizeof buf, 0);
            if (n > 0) {
                text[which[k]].append(buf, static_cast<size_t>(n));
            } else {
                open[which[k]] = false;
                --left;
            }
        }
    }
    return text;
}

}  // namespace

// Clients that trickle their requests a byte at a time push no complete
// request out: five prompt clients, connected before the slow ones (so
// older than them) and sending only once the slow ones are all trickling,
// are all answered long before the slow ones' deadlines.
TEST(McpHttpTransport, SlowClientsDoNotPushOutCompleteRequests) {
    for (int slow_count : {20, 64}) {
        SCOPED_TRACE(slow_count);
        HttpServer s;
        ASSERT_NE(s.port, 0);
        std::vector<int> prompt;
        for (int i = 0; i < 5; ++i) prompt.push_back(Connect(s.port));
        std::vector<int> slow;
        const std::string start = "POST /mcp HTTP/1.1\r\nHost: " + s.Host() + "\r\nX-Slow: ";
        for (int i = 0; i < slow_count; ++i) {
            int fd = Connect(s.port);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
            slow.push_back(fd);
        }
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            auto started = std::chrono::steady_clock::now();
            while (!done && std::chrono::steady_clock::now() - started < std::chrono::seconds(15)) {
                for (int fd : slow) send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
        auto sent = std::chrono::steady_clock::now();
        for (size_t i = 0; i < prompt.size(); ++i) {
            ASSERT_GE(prompt[i], 0);
            std::string text = s.PostText(Ping(static_cast<int>(i)));
            ASSERT_EQ(send(prompt[i], text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
        }
        std::vector<std::string> answers = ReadAllUntilClosed(prompt);
        auto waited = std::chrono::steady_clock::now() - sent;
        done = true;
        trickle.join();
        for (size_t i = 0; i < prompt.size(); ++i) EXPECT_EQ(answers[i], Pong(static_cast<int>(i))) << i;
        // Only a bound on a poll: the slow clients' deadline is 5 s.
        EXPECT_LT(waited, std::chrono::seconds(5));
        for (int fd : prompt) close(fd);
        for (int fd : slow) close(fd);
    }
}

// Many more clients at once than one read of the listen backlog takes:
// every one is answered.
TEST(McpHttpTransport, ManySimultaneousClientsAreAllAnswered) {
    HttpServer s;
    ASSERT_NE(s.port, 0);
    constexpr int kClients = 150;
    std::vector<int> fds;
    for (int i = 0; i < kClients; ++i) {
        int fd = Connect(s.port);
        ASSERT_GE(fd, 0) << i;
        fds.push_back(fd);
    }
    for (int i = 0; i < kClients; ++i) {
        std::string text = s.PostText(Ping(i));
        ASSERT_EQ(send(fds[i], text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    std::vector<std::string> answers = ReadAllUntilClosed(fds);
    int answered = 0;
    for (int i = 0; i < kClients; ++i) answered += answers[i] == Pong(i) ? 1 : 0;
    EXPECT_EQ(answered, kClients);
    for (int fd : fds) close(fd);
}

namespace {

// Connections that trickle a byte at a time: each reconnects when the server
// has closed it, so the server always holds `count` of them.
struct Tricklers {
    const HttpServer& s;
    std::vector<int> fds;
    std::string start;

    Tricklers(const HttpServer& server, int count)
        : s(server), start("POST /mcp HTTP/1.1\r\nHost: " + server.Host() + "\r\nX-Slow: ") {
        for (int i = 0; i < count; ++i) fds.push_back(Open());
    }
    ~Tricklers() {
        for (int fd : fds) close(fd);
    }
    int Open() const {
        int fd = Connect(s.port);
        if (fd >= 0) send(fd, start.data(), start.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        return fd;
    }
    void Trickle() {
        for (int& fd : fds) {
            if (fd >= 0 && send(fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) continue;
            if (fd >= 0) close(fd);
            fd = Open();
        }
    }
};

}  // namespace

// Hundreds of connections from the same address that churn (connect, send
// a byte, close) or trickle their requests keep no real client waiting:
// each of 50 requests made meanwhile is answered within 2 s (before, a
// churning flood left none answered).
TEST(McpHttpTransport, FloodsOfChurningAndTricklingClientsLeaveRealRequestsAnswered) {
    HttpServer s;
    ASSERT_NE(s.port, 0);
    std::atomic<bool> done{false};
    std::atomic<int> churned{0};
    std::thread churn([&] {
        auto started = std::chrono::steady_clock::now();
        while (!done && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
            std::vector<int> batch;
            for (int i = 0; i < 200; ++i) {
                int fd = Connect(s.port);
                if (fd < 0) continue;
                send(fd, "P", 1, MSG_NOSIGNAL);
                batch.push_back(fd);
            }
            for (int fd : batch) close(fd);
            churned += static_cast<int>(batch.size());
            // Each of the 200 comes back every 0.2 s.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::thread trickle([&] {
        Tricklers tricklers(s, 200);
        auto started = std::chrono::steady_clock::now();
        while (!done && std::chrono::steady_clock::now() - started < std::chrono::seconds(30)) {
            tricklers.Trickle();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (int i = 0; i < 100 && churned < 400; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int answered = 0;
    std::chrono::steady_clock::duration slowest{};
    for (int i = 0; i < 50; ++i) {
        auto asked = std::chrono::steady_clock::now();
        const std::string answer = s.Post(Ping(i));
        const auto took = std::chrono::steady_clock::now() - asked;
        slowest = std::max(slowest, took);
        if (answer == Pong(i) && took < std::chrono::seconds(2)) ++answered;
    }
    done = true;
    churn.join();
    trickle.join();
    EXPECT_EQ(answered, 50) << "slowest " << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()
                            << " ms";
    EXPECT_GE(churned.load(), 400);
}

// At the bound on connections a newcomer closes the oldest one whose request
// is still unfinished, never one whose request is complete and waits for its
// answer.
TEST(McpHttpTransport, AtTheBoundTheOldestUnfinishedConnectionGivesWay) {
    HttpServer s;
    ASSERT_NE(s.port, 0);
    ASSERT_EQ(s.Post(kInitBody).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    int waiting = Ask(s, Call(7));  // complete, queued for the frame
    for (int i = 0; i < 400 && s.server.request_queue.Pending() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(s.server.request_queue.Pending(), 1u);
    std::vector<int> silent;
    for (size_t i = 0; i < McpHttpTransport::kMaxConnections + 8; ++i) {
        int fd = Connect(s.port);
        ASSERT_GE(fd, 0) << i;
        silent.push_back(fd);
    }
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(s.Post(Ping(5), kVersionHeader), Pong(5));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));  // their deadline is 5 s
    // The first silent ones were closed (end of stream), the last still open.
    char byte;
    pollfd first{silent[0], POLLIN, 0};
    EXPECT_EQ(poll(&first, 1, 2000), 1);
    EXPECT_EQ(recv(silent[0], &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(recv(silent.back(), &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
    s.server.Update();
    std::string a = Body(ReadUntilClosed(waiting));
    EXPECT_NE(a.find(R"("id":7)"), std::string::npos) << a;
    close(waiting);
    for (int fd : silent) close(fd);
}
