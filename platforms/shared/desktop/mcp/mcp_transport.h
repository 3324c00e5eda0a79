#pragma once

// Transports of the MCP server: JSON-RPC messages one per line over
// standard input/output, or one per HTTP POST to /mcp.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Every MCP protocol version the server speaks, newest first (the server's
// own): they differ only in what they add that the server does not use, so
// one behaviour serves all. An HTTP request without an MCP-Protocol-Version
// header comes from a client of the oldest, which had no such header.
constexpr const char* kMcpSupportedVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};
bool mcp_protocol_version_supported(const std::string& version);

class McpTransport {
public:
    virtual ~McpTransport() = default;
    // Writes one outgoing message; false when it was not written.
    virtual bool Send(const std::string& message) = 0;
    // A notification was accepted and needs no JSON-RPC answer.
    virtual bool AcknowledgeNotification() = 0;
    // A notification was refused.
    virtual bool RejectRequest(const nlohmann::json& id, int code, const std::string& message) = 0;
    // Transport-level check before the JSON-RPC layer answers; false means
    // the transport has answered the message itself. `id` is the message's
    // id when it has a usable one, else null.
    virtual bool ValidateRequest(const std::string& method, const nlohmann::json& id) = 0;
    virtual void SetProtocolVersion(const std::string& version) = 0;
    // Waits for one incoming message; false when the transport has ended.
    virtual bool ReadMessage(std::string& message) = 0;
    // Makes a waiting ReadMessage return false soon.
    virtual void Stop() = 0;

    // The request the last ReadMessage handed out (reader thread), so that an
    // answer made later reaches the client that asked; 0 on transports with
    // one client.
    virtual uint64_t CurrentRequest() const { return 0; }
    // Writes the answer to `request` (0: the current one).
    virtual bool SendTo(uint64_t request, const std::string& message) {
        (void)request;
        return Send(message);
    }
    // The transport can take messages (an HTTP server that could not listen
    // cannot).
    virtual bool Ready() const { return true; }
    // One client whose requests are answered in the order it sent them: a
    // tool call that finds the queue full waits for room (holding further
    // reading back) rather than being refused out of turn.
    virtual bool AnswersInOrder() const { return false; }
    // ReadMessage returned false because the client's input ended (not a
    // stop or an error): what was read before must still be answered.
    virtual bool InputEnded() const { return false; }
};

// Lines over two file descriptors (standard input and output by default).
class McpStdioTransport : public McpTransport {
public:
    static constexpr size_t kMaxLine = 0x400000;  // 4 MiB

    explicit McpStdioTransport(int in_fd = 0, int out_fd = 1);
    ~McpStdioTransport() override = default;

    bool Send(const std::string& message) override;
    bool AcknowledgeNotification() override;
    bool RejectRequest(const nlohmann::json& id, int code, const std::string& message) override;
    bool ValidateRequest(const std::string& method, const nlohmann::json& id) override;
    void SetProtocolVersion(const std::string& version) override;
    bool ReadMessage(std::string& message) override;
    void Stop() override;
    bool InputEnded() const override { return input_ended_ && input_buffer_.empty() && !closed_.load(); }
    bool AnswersInOrder() const override { return true; }

private:
    std::mutex output_mutex_;
    std::atomic<bool> closed_{false};
    std::string input_buffer_;
    bool input_ended_ = false;
    int in_fd_;
    int out_fd_;
};

class McpHttpTransport : public McpTransport {
public:
    static constexpr size_t kMaxHeader = 0x10000;   // 65,536 bytes
    static constexpr uint64_t kMaxBody = 0x400000;  // 4 MiB
    // A connection has this long from its accept for its whole request,
    // header and body together, and as long again to take its answer.
    static constexpr int kRequestDeadlineMs = 5000;
    // Every connection is read as its bytes come, by the one loop of the
    // reader thread, without a thread or a read slot of its own. The loop
    // holds at most this many; a newcomer beyond it closes the oldest
    // connection whose request is not complete yet (a complete one has been
    // answered or waits for its answer, and is never closed for another).
    static constexpr size_t kMaxConnections = 512;
    // Bytes buffered for unfinished requests, all connections together; past
    // it the oldest unfinished request is dropped, so a flood of large
    // bodies costs a bounded amount of memory.
    static constexpr size_t kMaxBuffered = 64u << 20;
    static constexpr int kListenBacklog = 512;
    static constexpr int kAcceptsPerRound = 64;
    static constexpr const char* kTokenVariable = "KORVANE_MCP_HTTP_TOKEN";

    // Binds and listens; failures are logged and leave it not listening.
    McpHttpTransport(const std::string& address, int port);
    ~McpHttpTransport() override;

    bool Send(const std::string& message) override;
    bool AcknowledgeNotification() override;
    bool RejectRequest(const nlohmann::json& id, int code, const std::string& message) override;
    bool ValidateRequest(const std::string& method, const nlohmann::json& id) override;
    void SetProtocolVersion(const std::string& version) override;
    bool ReadMessage(std::string& message) override;
    void Stop() override;
    uint64_t CurrentRequest() const override { return current_; }
    bool SendTo(uint64_t request, const std::string& message) override;
    bool Ready() const override { return IsListening(); }

    bool IsListening() const { return listen_fd_ >= 0; }
    // The port actually bound (the configured one, or the system's choice
    // when 0 was configured).
    int BoundPort() const { return port_; }

    // Number of header lines named `name` (ASCII case-insensitive); the first
    // one's value, trimmed of spaces and tabs, goes to `value`.
    static int FindHeader(const std::string& request, const std::string& name, std::string& value);
    static bool IsAllowedHost(const std::string& value, const std::string& host, int port);
    static bool IsAllowedOrigin(const std::string& value, const std::string& host, int port);
    // Compares without an early exit, so the time taken tells nothing of
    // where the two texts differ.
    static bool ConstantTimeEquals(const std::string& a, const std::string& b);

private:
    struct Connection;

    // A request's MCP-Protocol-Version headers (how many, the first one's
    // value) name a version the server serves; else `why` says what is wrong.
    static bool CheckProtocolHeader(int count, const std::string& value, std::string& why);
    // 400 with a JSON-RPC error body that names the versions served.
    void RefuseVersion(uint64_t request, const nlohmann::json& id, const std::string& why);
    bool CheckHostAndOrigin(Connection& c);
    // Answers the connection: what the socket takes at once is written here,
    // the rest by the loop; any thread.
    bool SendResponse(uint64_t request, int code, const char* reason, const char* content_type, const std::string& body,
                      bool cors, const char* extra_headers);
    // Accepts what waits in the listen backlog, making room by closing the
    // oldest unfinished request when the bound is reached.
    void AcceptPending(int listen_fd, int64_t now, std::vector<uint64_t>& fresh);
    // The oldest connection whose request is still being read (0: none);
    // the mutex held.
    uint64_t OldestUnfinished() const;
    // Closes and forgets a connection; the mutex held.
    void PushOut(uint64_t request);
    // Reads what has arrived; true when the connection's request is complete
    // or the connection was dropped (deadline 0).
    bool ReadSome(Connection& c);
    // Writes what is left of an answer: 1 while some is left for later; 0
    // when all is out and -1 when writing failed or ran out of time, both
    // with the connection closed and forgotten. The mutex held.
    int FlushOutput(Connection& c, int64_t now);
    // Handles one complete request: answers it here, or hands out its body.
    bool Dispatch(Connection& c, std::string& message);
    void Drop(uint64_t request);
    // Wakes the loop from its poll (an answer to finish writing, a stop).
    void Wake();

    mutable std::mutex mutex_;  // guards connections_
    std::atomic<bool> stopped_{false};
    int port_ = 0;
    std::string bind_address_;
    std::string token_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // an eventfd the loop polls beside the sockets
    uint64_t next_request_ = 1;
    int64_t accept_paused_until_ = 0;  // no room could be made for a newcomer
    std::atomic<size_t> buffered_{0};  // bytes of unfinished requests held
    std::map<uint64_t, std::unique_ptr<Connection>> connections_;
    // The request last handed out and its MCP-Protocol-Version headers;
    // written by the reader thread only.
    std::atomic<uint64_t> current_{0};
    std::string protocol_header_value_;
    int protocol_header_count_ = 0;
};
