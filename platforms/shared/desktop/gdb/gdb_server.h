// The socket side of the GDB server: one loopback listener, one client at a
// time (of this process's own user only), the remote protocol's framing,
// checksums, escapes and acknowledgements on a thread of its own, and a
// queue that hands each whole packet to the main thread, which answers
// through SendPacket. Nothing ever waits on the client: bytes it has not
// taken wait in a bounded output queue, and a client that takes none of
// them for a while is let go.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class GdbServer {
public:
    GdbServer() = default;
    ~GdbServer();
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    // Listens on 127.0.0.1:port (0 picks a free port, for tests) and starts
    // the thread; false, logged, when the socket cannot be made, bound or
    // listened on (StartError then says why). Always the loopback address:
    // nothing widens it.
    bool Start(uint16_t port);
    const std::string& StartError() const { return start_error_; }
    // Closes the client and the listener and joins the thread.
    void Stop();

    // Frames `data` ('$', escaped data, '#', checksum) and sends it; true
    // when every byte reached the socket or the output queue.
    bool SendPacket(const std::string& data);
    // The bytes unchanged, without waiting: what the socket does not take
    // now waits in the output queue, which the server thread drains. False
    // without a client, or when the queue has no room for all of them (then
    // none is queued, so the stream stays whole).
    bool SendRaw(const std::string& bytes);
    // Takes the oldest packet, waiting up to `wait_ms` for one.
    bool PopPacket(uint32_t wait_ms, std::string& out);
    void QueuePacket(const std::string& data);
    void ClearPacketQueue();
    void CloseClient();

    bool IsRunning() const { return running_.load(); }
    bool IsClientConnected() const { return client_connected_.load(); }
    uint32_t GetPort() const { return port_; }
    int32_t GetConnectionCount() const { return connection_count_.load(); }
    // Set by the target right after it has answered "QStartNoAckMode".
    void SetNoAckMode(bool on) { no_ack_mode_.store(on); }
    bool NoAckMode() const { return no_ack_mode_.load(); }

    // Frames received bytes (the server thread's receive path; tests feed it
    // directly).
    void Receive(const char* bytes, size_t count);

    // How long a client may leave waiting output untaken before it is
    // disconnected (tests shorten it).
    void SetStallLimit(std::chrono::milliseconds limit) { stall_limit_ms_.store(limit.count()); }
    // Bytes waiting for the client in the output queue.
    size_t PendingOutput();

    // Data past this many bytes without its '#' and checksum is dropped.
    static constexpr size_t kMaxPacketBytes = 0x8000;
    // Output the client has not taken yet, at most.
    static constexpr size_t kMaxOutputBytes = 1 << 20;
    // Resends of one packet ('-' from the client) at most; later requests
    // for the same packet are ignored.
    static constexpr int kMaxResends = 8;
    // Received packets waiting for the main thread, in bytes: past this the
    // client is not read until the main thread catches up.
    static constexpr size_t kMaxQueuedBytes = 4 << 20;
    static constexpr std::chrono::milliseconds kStallLimit{5000};

private:
    void ThreadMain();
    void ServeClient(int client);
    // Hands waiting output to the socket without blocking; under the send
    // lock. Notes when the client stopped taking bytes.
    void FlushLocked();
    // Whether waiting output has gone untaken for the stall limit.
    bool Stalled();
    void Wake();
    // A whole "$...#xx" in the receive buffer: checks, acknowledges, queues.
    void FinishPacket();

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> client_connected_{false};
    std::atomic<bool> no_ack_mode_{false};
    std::atomic<int32_t> connection_count_{0};
    int listen_socket_ = -1;
    int client_socket_ = -1;
    uint32_t port_ = 0;
    std::mutex queue_lock_;
    std::condition_variable packet_ready_;
    std::deque<std::string> packets_;
    size_t queued_bytes_ = 0;
    std::mutex send_lock_;
    std::string last_sent_;
    int resends_ = 0;  // of last_sent_
    std::string output_;
    size_t output_at_ = 0;  // bytes of output_ already sent
    // Since when waiting output has not moved; unset while it moves.
    std::chrono::steady_clock::time_point stalled_since_{};
    std::atomic<int64_t> stall_limit_ms_{kStallLimit.count()};
    // Wakes the server thread when output waits (read end, write end).
    int wake_[2] = {-1, -1};
    std::string start_error_;
    std::string receive_buffer_;
    size_t hash_at_ = std::string::npos;  // the '#' in the receive buffer
    // An overlong packet is being skipped: through its '#' and two checksum
    // digits (`discard_tail` counts them down), or up to the next '$'. None
    // of its bytes is taken for an interrupt or a resend request.
    bool discarding_ = false;
    int discard_tail_ = -1;
};
