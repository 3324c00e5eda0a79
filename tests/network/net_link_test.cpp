// The link queues between a machine's devices and the session.
#include <gtest/gtest.h>

#include <vector>

#include "devices/net_link.h"

namespace {

// Checks how the link's two kinds of queue behave at their limits. A full frame queue takes the
// new frame and gives up the oldest, while a full serial queue refuses the new event and keeps
// what it has. Frames carry a number in their first two bytes, so a test can tell which one is at
// the front. Serial events are pushed and then emptied into a list by Drain, which shows how they
// were merged, split or ordered.
std::vector<uint8_t> Numbered(uint32_t length, uint32_t n) {
    std::vector<uint8_t> f(length, 0);
    // The number goes in low byte first, so 690 is stored as B2 02. The length must be at least 2.
    f[0] = static_cast<uint8_t>(n);
    f[1] = static_cast<uint8_t>(n >> 8);
    return f;
}

// The queue must hold a frame, since the front is read without a check.
uint32_t FrontNumber(const FrameQueue& q) { return q.Front()[0] | (q.Front()[1] << 8); }

TEST(FrameQueue, FullQueueDropsTheOldestByCountAndBySize) {
    FrameQueue q;
    for (uint32_t i = 0; i < 1024; ++i) EXPECT_TRUE(q.Push(Numbered(60, i).data(), 60));
    // False here means that a frame was lost, not that this one was refused: frame 0 goes, frame 1
    // becomes the front and the count stays at 1024.
    EXPECT_FALSE(q.Push(Numbered(60, 1024).data(), 60));
    EXPECT_EQ(q.count, 1024u);
    EXPECT_EQ(q.dropped, 1u);
    EXPECT_EQ(FrontNumber(q), 1u);

    FrameQueue big;
    // 690 frames of 1518 bytes make 1,047,420 bytes. One more would make 1,048,938, which is over
    // the size limit although the count is far below 1024.
    for (uint32_t i = 0; i < 690; ++i) EXPECT_TRUE(big.Push(Numbered(1518, i).data(), 1518));
    EXPECT_EQ(big.bytes, 1047420u);
    EXPECT_FALSE(big.Push(Numbered(1518, 690).data(), 1518));
    EXPECT_EQ(big.count, 690u);
    EXPECT_EQ(big.dropped, 1u);
    EXPECT_EQ(FrontNumber(big), 1u);
    // Popping walks the frames in order.
    for (uint32_t i = 1; i <= 690; ++i) {
        ASSERT_EQ(FrontNumber(big), i);
        big.Pop();
    }
    EXPECT_EQ(big.count, 0u);
    EXPECT_EQ(big.bytes, 0u);
    big.Pop();  // empty: nothing
    EXPECT_EQ(big.count, 0u);
}

TEST(FrameQueue, LengthsOutsideTheLimitsAreRefused) {
    NetLink link;
    const std::vector<uint8_t> f(1519, 0);
    EXPECT_FALSE(link.inbound.Push(f.data(), 0));
    EXPECT_FALSE(link.inbound.Push(f.data(), 1519));
    EXPECT_EQ(link.inbound.count, 0u);
    // A bad length is refused before anything is removed, so it does not count as a drop.
    EXPECT_EQ(link.inbound.dropped, 0u);

    EXPECT_FALSE(FrameQueue::PushFrame(link, f.data(), 60)) << "no card attached";
    // With no card attached the frame is turned away without being counted as a bad length.
    EXPECT_EQ(link.bad_length_frames, 0u);
    link.card_attached = 1;
    // 14 is the size of an Ethernet header and 1518 the longest frame. The cases sit on both sides
    // of each limit, so two are refused and two stay queued.
    struct Case {
        uint32_t length;
        bool taken;
    } cases[] = {{13, false}, {14, true}, {1518, true}, {1519, false}};
    for (const Case& k : cases) EXPECT_EQ(FrameQueue::PushFrame(link, f.data(), k.length), k.taken) << k.length;
    EXPECT_EQ(link.bad_length_frames, 2u);
    EXPECT_EQ(link.inbound.count, 2u);

    // Two frames are already waiting, so 1024 more make 1026, two over the limit.
    for (int i = 0; i < 1024; ++i) FrameQueue::PushFrame(link, f.data(), 14);
    EXPECT_EQ(link.inbound_drops_seen, 2u);
}

struct Event {
    uint8_t port;
    SerialLinkKind kind;
    uint8_t partner;
    std::vector<uint8_t> data;
};

// Pops until the queue is empty, oldest first. The buffer holds the largest event, and length says
// how much of it belongs to the current one, so older bytes left behind are not copied.
std::vector<Event> Drain(SerialLinkQueue& q) {
    std::vector<Event> out;
    Event e;
    uint8_t buffer[SerialLinkQueue::kMaxData];
    uint32_t length;
    while (q.Pop(&e.port, &e.kind, &e.partner, buffer, &length)) {
        e.data.assign(buffer, buffer + length);
        out.push_back(e);
    }
    return out;
}

TEST(SerialLinkQueue, DataBytesMergeUpToOneKilobyte) {
    const std::vector<uint8_t> six_hundred(600, 0x41);
    SerialLinkQueue q;
    EXPECT_TRUE(q.Push(0, SerialLinkKind::Data, 2, six_hundred.data(), 600));
    // 600 + 600 is over 1024, so the second push becomes an event of its own. It is not split to
    // fill up the first.
    EXPECT_TRUE(q.Push(0, SerialLinkKind::Data, 2, six_hundred.data(), 600));
    std::vector<Event> events = Drain(q);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data.size(), 600u);

    // The first 1024 bytes share one event, whose last byte is 1023 cut to 0xFF. Byte 1024 is cut
    // to 0x00 and starts the next event.
    for (int i = 0; i < 1025; ++i) {
        const uint8_t b = static_cast<uint8_t>(i);
        EXPECT_TRUE(q.Push(1, SerialLinkKind::Data, 0, &b, 1));
    }
    events = Drain(q);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].data.size(), 1024u);
    EXPECT_EQ(events[0].data[1023], 0xFF);
    EXPECT_EQ(events[1].data, std::vector<uint8_t>{0x00});

    // Another port, another partner, or a Lines event in between starts a new event;
    // Lines events are never merged.
    const uint8_t x = 'x', lines = 3;
    q.Push(0, SerialLinkKind::Data, 1, &x, 1);
    q.Push(1, SerialLinkKind::Data, 1, &x, 1);
    q.Push(1, SerialLinkKind::Data, 2, &x, 1);
    q.Push(1, SerialLinkKind::Lines, 2, &lines, 1);
    q.Push(1, SerialLinkKind::Lines, 2, &lines, 1);
    q.Push(1, SerialLinkKind::Data, 2, &x, 1);
    q.Push(1, SerialLinkKind::Data, 2, &x, 1);
    events = Drain(q);
    // Seven pushes give six events, because just the last two agree in port, partner and kind and
    // follow each other directly.
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[3].kind, SerialLinkKind::Lines);
    EXPECT_EQ(events[5].data.size(), 2u);

    // Once the newest event was taken, it no longer grows.
    q.Push(0, SerialLinkKind::Data, 0, &x, 1);
    ASSERT_EQ(Drain(q).size(), 1u);
    q.Push(0, SerialLinkKind::Data, 0, &x, 1);
    events = Drain(q);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].data.size(), 1u);
}

TEST(SerialLinkQueue, WrapsAndCountsRefusalsWhenFull) {
    NetLink link;
    std::vector<uint8_t> chunk(1000);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i);
    // Alternate partners so nothing merges: 16 events of 1005 bytes fill 16,080 bytes.
    int pushed = 0;
    // The loop ends at the first refusal, which is the one counted below. Each event costs 5 bytes
    // beside its 1000 data bytes.
    while (link.PushSerialOut(0, SerialLinkKind::Data, static_cast<uint8_t>(1 + pushed % 2), chunk.data(), 1000))
        ++pushed;
    EXPECT_EQ(pushed, 16);
    EXPECT_EQ(link.serial_refused, 1u);
    EXPECT_FALSE(link.serial_out.Push(0, SerialLinkKind::Data, 0, chunk.data(), 1025)) << "over 1024 data bytes";
    // Take half, then push across the end of the ring: the data come back whole.
    Event e;
    uint8_t buffer[SerialLinkQueue::kMaxData];
    uint32_t length;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(link.serial_out.Pop(&e.port, &e.kind, &e.partner, buffer, &length));
    // Eight events are left and eight go in behind them. The last has i = 7, so its partner is 3 +
    // 1 = 4, which the final check uses to prove the order.
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(link.PushSerialOut(1, SerialLinkKind::Data, static_cast<uint8_t>(3 + i % 2), chunk.data(), 1000));
    std::vector<Event> events = Drain(link.serial_out);
    ASSERT_EQ(events.size(), 16u);
    for (const Event& ev : events) EXPECT_EQ(ev.data, chunk);
    EXPECT_EQ(events[15].port, 1);
    EXPECT_EQ(events[15].partner, 4);
}

TEST(SerialLinkQueue, MachineLeavingHangsUpAndDropsLinesOnLinkedPortsOnly) {
    NetLink link;
    // Port 0 stays unlinked, so neither call may post anything for it. The events below are those
    // for port 1 alone.
    link.port_linked[1] = 1;
    SerialLinkQueue::PostMachineLeft(link, 3);
    SerialLinkQueue::PostDisconnect(link);
    std::vector<Event> events = Drain(link.serial_in);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].port, 1);
    EXPECT_EQ(events[0].kind, SerialLinkKind::HangUp);
    EXPECT_EQ(events[0].partner, 3);
    EXPECT_EQ(events[1].kind, SerialLinkKind::Lines);
    EXPECT_EQ(events[1].data, std::vector<uint8_t>{0});
    EXPECT_EQ(events[2].kind, SerialLinkKind::QueryLines);
    EXPECT_EQ(events[2].partner, 0);
}

}  // namespace
