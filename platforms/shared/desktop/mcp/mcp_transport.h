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
    static constexpr size_t kMaxHeader = 0x10000;    // 65,536 bytes
    static constexpr uint64_t kMaxBody = 0x400000;   // 4 MiB
    static constexpr int kRequestDeadlineMs = 5000;  // header and body together; also each response
    // Accepted connections wait, without a buffer, until bytes arrive; then
    // they take one of the read slots. When the slots are full, a waiting
    // connection with bytes pushes out the slot holder that has sent least
    // for longest, once that holder had its short grace, so clients that
    // trickle bytes cannot keep a prompt one waiting. A connection whose
    // request is complete is never pushed out.
    static constexpr size_t kMaxReading = 16;
    // One peer address may hold at most this many slots, leaving the rest to
    // others.
    static constexpr size_t kMaxReadingPerPeer = 12;
    // Accepted connections not yet handed out; past it, a new one pushes out
    // the silent waiting connection of the peer that holds most, or waits in
    // the listen backlog.
    static constexpr size_t kMaxOpen = 256;
    static constexpr int kSlotGraceMs = 100;
    static constexpr int kListenBacklog = 128;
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
    // Answers the connection and closes it; any thread.
    bool SendResponse(uint64_t request, int code, const char* reason, const char* content_type, const std::string& body,
                      bool cors, const char* extra_headers);
    // Accepts what waits in the listen backlog while there is room.
    void AcceptPending(int listen_fd, int64_t now);
    // The silent waiting connection that a new one may push out when all
    // are taken (0: none); the mutex held.
    uint64_t SilentVictim(int64_t now) const;
    // Gives read slots to waiting connections that have bytes, pushing out
    // stalled slot holders; the mutex held. Returns how long until a slot
    // holder's grace ends, when a connection still waits for one; else -1.
    int64_t FillSlots(int64_t now);
    // Closes and forgets a connection; the mutex held.
    void PushOut(uint64_t request);
    // `peer` may take a read slot without pushing anyone out; the mutex held.
    bool SlotFree(uint32_t peer) const;
    // Reads what has arrived; true when the connection's request is complete
    // or the connection was dropped.
    bool ReadSome(Connection& c);
    // Handles one complete request: answers it here, or hands out its body.
    bool Dispatch(Connection& c, std::string& message);
    void Drop(uint64_t request);

    mutable std::mutex mutex_;  // guards connections_
    std::atomic<bool> stopped_{false};
    int port_ = 0;
    std::string bind_address_;
    std::string token_;
    int listen_fd_ = -1;
    uint64_t next_request_ = 1;
    int64_t accept_paused_until_ = 0;  // the process ran out of descriptors
    std::map<uint64_t, std::unique_ptr<Connection>> connections_;
    // The request last handed out and its MCP-Protocol-Version headers;
    // written by the reader thread only.
    std::atomic<uint64_t> current_{0};
    std::string protocol_header_value_;
    int protocol_header_count_ = 0;
};
