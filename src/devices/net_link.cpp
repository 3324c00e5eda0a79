/*
 * Queues traffic between the emulated machine and its link: whole Ethernet frames in FrameQueue,
 * serial events in SerialLinkQueue. They differ when full: a frame queue discards its oldest
 * frames to admit a new one, while a serial queue refuses the new event and NetLink counts the
 * refusal. The network card takes its frames from inbound and puts those it sends into outbound.
 */
#include "devices/net_link.h"

#include <cstring>

bool FrameQueue::Push(const uint8_t* data, uint32_t length) {
    if (length < 1 || length > kSlotBytes) return false;
    // The slots are allocated with the first frame and stay allocated through Clear.
    if (!slots) slots.reset(new uint8_t[static_cast<size_t>(kSlots) * kSlotBytes]);
    bool kept_all = true;
    // Slots and total bytes are both limited, so one long frame may push out several short ones.
    // The false result then reports that loss, although the new frame is stored.
    while (count > 0 && (count >= kSlots || bytes + length > kMaxBytes)) {
        bytes -= lengths[head];
        head = (head + 1) % kSlots;
        --count;
        ++dropped;
        kept_all = false;
    }
    const uint32_t slot = (head + count) % kSlots;
    std::memcpy(slots.get() + static_cast<size_t>(slot) * kSlotBytes, data, length);
    lengths[slot] = static_cast<uint16_t>(length);
    ++count;
    bytes += length;
    return kept_all;
}

void FrameQueue::Pop() {
    if (count == 0) return;
    bytes -= lengths[head];
    head = (head + 1) % kSlots;
    --count;
}

void FrameQueue::Clear(bool counters) {
    head = 0;
    count = 0;
    bytes = 0;
    if (counters) dropped = 0;
}

// True means the frame was queued, even if older ones were discarded for it. Lengths are checked
// first, so a false from Push here can only mean drops.
bool FrameQueue::PushFrame(NetLink& link, const uint8_t* data, uint32_t length) {
    if (!link.card_attached) return false;
    if (length < 14 || length > kSlotBytes) {
        ++link.bad_length_frames;
        return false;
    }
    if (!link.inbound.Push(data, length)) link.inbound_drops_seen = link.inbound.dropped;
    return true;
}

// Does not check for room: the caller must know that `length` bytes fit, or unread data would be
// overwritten.
void SerialLinkQueue::WriteBytes(const uint8_t* data, uint32_t length) {
    uint32_t pos = (head + count) % kBytes;
    for (uint32_t i = 0; i < length; ++i) {
        buf[pos] = data[i];
        pos = (pos + 1) % kBytes;
    }
    count += length;
}

void SerialLinkQueue::ReadBytes(uint8_t* out, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        out[i] = buf[head];
        head = (head + 1) % kBytes;
    }
    count -= length;
}

bool SerialLinkQueue::Push(uint8_t port, SerialLinkKind kind, uint8_t partner, const uint8_t* data, uint32_t length) {
    if (length > kMaxData || count + length > kBytes) return false;
    // Data for the same port and partner joins the newest event while that is still queued: 10
    // bytes followed by 5 become one event of 15 under a single header.
    if (kind == SerialLinkKind::Data && last_open) {
        const uint8_t last_port = buf[last];
        const uint8_t last_kind = buf[(last + 1) % kBytes];
        const uint8_t last_partner = buf[(last + 2) % kBytes];
        const uint32_t last_length = buf[(last + 3) % kBytes] | (uint32_t(buf[(last + 4) % kBytes]) << 8);
        if (last_port == port && last_kind == static_cast<uint8_t>(SerialLinkKind::Data) && last_partner == partner &&
            last_length + length <= kMaxData) {
            // The newest event ends where the queued bytes end, so its data
            // stay contiguous when they grow.
            WriteBytes(data, length);
            const uint32_t grown = last_length + length;
            // The header is patched in place, low byte first: a length of 300 is stored as 0x2C,
            // 0x01.
            buf[(last + 3) % kBytes] = static_cast<uint8_t>(grown);
            buf[(last + 4) % kBytes] = static_cast<uint8_t>(grown >> 8);
            return true;
        }
    }
    // A new event also needs room for its header, which joining did not.
    if (count + length + kHeader > kBytes) return false;
    // Must be taken before WriteBytes raises count, so that it points at the new header.
    last = (head + count) % kBytes;
    last_open = 1;
    const uint8_t header[kHeader] = {port, static_cast<uint8_t>(kind), partner, static_cast<uint8_t>(length),
                                     static_cast<uint8_t>(length >> 8)};
    WriteBytes(header, kHeader);
    if (length) WriteBytes(data, length);
    return true;
}

// `data` must have room for kMaxData bytes. With nothing queued the outputs are left untouched.
bool SerialLinkQueue::Pop(uint8_t* port, SerialLinkKind* kind, uint8_t* partner, uint8_t* data, uint32_t* length) {
    if (count < kHeader) return false;
    // The event being taken can no longer grow.
    if (head == last) last_open = 0;
    uint8_t header[kHeader];
    ReadBytes(header, kHeader);
    uint32_t n = header[3] | (uint32_t(header[4]) << 8);
    // A consistent ring never needs these bounds; they keep the copy inside `data`.
    if (n > count) n = count;
    if (n > kMaxData) n = kMaxData;
    *port = header[0];
    *kind = static_cast<SerialLinkKind>(header[1]);
    *partner = header[2];
    ReadBytes(data, n);
    *length = n;
    return true;
}

void SerialLinkQueue::Clear() {
    head = 0;
    count = 0;
    last = 0;
    // Without this, the next Data event could be joined to one that is no longer queued.
    last_open = 0;
}

void SerialLinkQueue::PostMachineLeft(NetLink& link, uint8_t machine) {
    for (uint8_t port = 0; port < 2; ++port) {
        if (!link.port_linked[port]) continue;
        const uint8_t lines = 0;
        // The hang-up is queued ahead of the zero line state, so the reader meets them in that
        // order.
        link.PushSerialIn(port, SerialLinkKind::HangUp, machine, nullptr, 0);
        link.PushSerialIn(port, SerialLinkKind::Lines, machine, &lines, 1);
    }
}

void SerialLinkQueue::PostDisconnect(NetLink& link) {
    for (uint8_t port = 0; port < 2; ++port) {
        if (link.port_linked[port]) link.PushSerialIn(port, SerialLinkKind::QueryLines, 0, nullptr, 0);
    }
}

// Also zeroes the drop totals of the frame queues, which EmptyQueues keeps.
void NetLink::Reset() {
    inbound.Clear(true);
    outbound.Clear(true);
    serial_out.Clear();
    serial_in.Clear();
}

void NetLink::EmptyQueues() {
    inbound.Clear(false);
    outbound.Clear(false);
    serial_out.Clear();
    serial_in.Clear();
}

bool NetLink::PushSerialOut(uint8_t port, SerialLinkKind kind, uint8_t partner, const uint8_t* data, uint32_t length) {
    if (serial_out.Push(port, kind, partner, data, length)) return true;
    // Refusals in both directions share this one counter.
    ++serial_refused;
    return false;
}

bool NetLink::PushSerialIn(uint8_t port, SerialLinkKind kind, uint8_t partner, const uint8_t* data, uint32_t length) {
    if (serial_in.Push(port, kind, partner, data, length)) return true;
    ++serial_refused;
    return false;
}
