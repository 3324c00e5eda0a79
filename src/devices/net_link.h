// The mailbox between one machine's network-facing devices (the NE2000 and
// the COM ports) and whatever links machines together: two Ethernet frame
// queues, two queues of serial-link events, and a few counters. The devices
// fill the outbound queues and empty the inbound ones while the machine runs;
// the session (or the lone machine's own switch) does the opposite between
// frames. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>

class NetLink;

// A ring of up to 1024 Ethernet frames (1..1518 bytes each, at most 1 MiB in
// all). A full queue drops its oldest frames, so a stalled reader never
// blocks the writer.
class FrameQueue {
public:
    static constexpr uint32_t kSlots = 1024;
    static constexpr uint32_t kSlotBytes = 1518;
    static constexpr uint32_t kMaxBytes = 1048576;

    std::unique_ptr<uint8_t[]> slots;  // kSlots x kSlotBytes, allocated on the first push and kept
    uint16_t lengths[kSlots] = {};
    uint32_t head = 0;
    uint32_t count = 0;
    uint32_t bytes = 0;
    uint32_t dropped = 0;

    // Stores a frame; false when it is refused (length outside 1..1518) or
    // when older frames had to be dropped to make room.
    bool Push(const uint8_t* data, uint32_t length);
    // Removes the oldest frame (nothing when empty).
    void Pop();
    const uint8_t* Front() const { return count ? slots.get() + head * kSlotBytes : nullptr; }
    uint32_t FrontLength() const { return count ? lengths[head] : 0; }
    // Empties the queue; with `counters` the drop count restarts as well.
    void Clear(bool counters);

    // Delivery of a frame to the local card: false when no card is attached
    // or the length is outside 14..1518 (counted), else queued into inbound.
    static bool PushFrame(NetLink& link, const uint8_t* data, uint32_t length);
};

enum class SerialLinkKind : uint8_t {
    Data = 1,
    Lines = 2,
    Dial = 3,
    Answer = 4,
    HangUp = 5,
    QueryLines = 6,
};

// A 16 KiB ring of serial-link events: port, kind, partner, 16-bit length
// and the data. Consecutive data bytes for the same port and partner grow
// the newest event instead of adding one per byte.
class SerialLinkQueue {
public:
    static constexpr uint32_t kBytes = 16384;
    static constexpr uint32_t kMaxData = 1024;
    static constexpr uint32_t kHeader = 5;

    uint8_t buf[kBytes] = {};
    uint32_t head = 0;
    uint32_t count = 0;
    uint32_t last = 0;
    uint8_t last_open = 0;

    bool Push(uint8_t port, SerialLinkKind kind, uint8_t partner, const uint8_t* data, uint32_t length);
    // Takes the oldest event; `data` must hold kMaxData bytes.
    bool Pop(uint8_t* port, SerialLinkKind* kind, uint8_t* partner, uint8_t* data, uint32_t* length);
    void WriteBytes(const uint8_t* data, uint32_t length);
    void ReadBytes(uint8_t* out, uint32_t length);
    void Clear();

    // A machine left: every linked port hears a hang-up and its partner's
    // lines drop.
    static void PostMachineLeft(NetLink& link, uint8_t machine);
    // The session's membership changed: every linked null-modem port is
    // asked to announce its lines again.
    static void PostDisconnect(NetLink& link);
};

class NetLink {
public:
    FrameQueue inbound;
    FrameQueue outbound;
    uint32_t frames_sent = 0;
    uint32_t frames_received = 0;
    uint32_t outbound_drops_seen = 0;
    uint32_t inbound_drops_seen = 0;
    uint32_t bad_length_frames = 0;
    uint8_t speculative = 0;  // run-ahead frames: nothing enters or leaves any queue
    uint8_t card_attached = 0;
    uint8_t port_linked[2] = {};
    SerialLinkQueue serial_out;
    SerialLinkQueue serial_in;
    // Serial-link events refused because a queue was full (the byte or line
    // change is lost; the count makes the loss visible).
    uint32_t serial_refused = 0;

    // Power-on and reset: all four queues empty, drop counts restart.
    void Reset();
    // A machine without a network card keeps nothing queued.
    void EmptyQueues();
    // Serial-link pushes that count a refusal.
    bool PushSerialOut(uint8_t port, SerialLinkKind kind, uint8_t partner, const uint8_t* data, uint32_t length);
    bool PushSerialIn(uint8_t port, SerialLinkKind kind, uint8_t partner, const uint8_t* data, uint32_t length);
};
