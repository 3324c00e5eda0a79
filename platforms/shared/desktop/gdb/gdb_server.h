// The socket side of the GDB server: one loopback listener, one client at a
// time, the remote protocol's framing, checksums, escapes and
// acknowledgements on a thread of its own, and a queue that hands each
// whole packet to the main thread, which answers through SendPacket.
#pragma once

#include <atomic>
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
    // listened on. Always the loopback address: nothing widens it.
    bool Start(uint16_t port);
    // Closes the client and the listener and joins the thread.
    void Stop();

    // Frames `data` ('$', escaped data, '#', checksum) and sends it; true
    // when every byte reached the socket.
    bool SendPacket(const std::string& data);
    // The bytes unchanged, under the send lock; false without a client.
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

    // Data past this many bytes without its '#' and checksum is dropped.
    static constexpr size_t kMaxPacketBytes = 0x8000;

private:
    void ThreadMain();
    void ServeClient(int client);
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
    std::mutex send_lock_;
    std::string last_sent_;
    std::string receive_buffer_;
    size_t hash_at_ = std::string::npos;  // the '#' in the receive buffer
    // An overlong packet is being skipped: through its '#' and two checksum
    // digits (`discard_tail` counts them down), or up to the next '$'. None
    // of its bytes is taken for an interrupt or a resend request.
    bool discarding_ = false;
    int discard_tail_ = -1;
};
