// The NE2000 as a guest driver sees it: every register and data access goes
// through the machine's I/O bus at base 0x300, IRQ 10.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "devices/ne2000.h"
#include "devices/net_link.h"
#include "devices/pic.h"
#include "bus/io_bus.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"

namespace {

// Drives the emulated card as guest code would and compares registers, ring memory, interrupt line
// and link queues with expected values. A Card object joins the card to its own scheduler,
// interrupt controller, link and bus, so tests share no state. Guest actions go through In, Out
// and the remote DMA helpers, while results are often read straight from the card's fields. Time
// stands still until a test moves it: PollLink gives a waiting frame an arrival time, and RunUntil
// then carries out what is due. A test that receives calls StartReceiver first, because it sets
// the ring, filter and interrupt mask.
constexpr uint16_t kBase = 0x300;
const uint8_t kMac[6] = {0x02, 0x4B, 0x52, 0x56, 0x12, 0x34};

struct Card {
    MachineScheduler sched;
    Pic pic;
    NetLink link;
    Ne2000 nic;
    IoBus bus;
    // Handed to each port access. Its time field is the moment of the access, from which a
    // transmit is timed, so tests set it separately from sched.now.
    BusAccessContext access;

    Card() {
        nic.pic = &pic;
        nic.scheduler = &sched;
        nic.link = &link;
        std::memcpy(nic.mac, kMac, 6);
        nic.Configure(true, kBase, 10);
        nic.PowerOn();
        bus.pic = &pic;
        bus.scheduler = &sched;
        bus.ne2000 = &nic;
        bus.switches.ne2000 = 1;
        bus.switches.ne2000_base = kBase;
    }
    uint8_t In(int offset) { return bus.In(static_cast<uint16_t>(kBase + offset), &access); }
    void Out(int offset, uint8_t v) { bus.Out(static_cast<uint16_t>(kBase + offset), v, &access); }
    // The width is in bits, so 16 here asks for one word at the data port, offset 0x10.
    uint16_t InWord() { return static_cast<uint16_t>(bus.CpuInSized(kBase + 0x10, 16, &access)); }
    void OutWord(uint16_t v) { bus.OutSized(kBase + 0x10, 16, v, &access); }
    // Remote DMA set-up as a packet driver does it (page 0, card started).
    void RemoteDma(uint16_t address, uint16_t count, uint8_t command) {
        // The command goes last because it starts the transfer with the count and address already
        // loaded. For address 0x4100 and count 64 the writes are 0x40, 0x00, 0x00, 0x41 and then
        // the command.
        Out(0x0A, static_cast<uint8_t>(count));
        Out(0x0B, static_cast<uint8_t>(count >> 8));
        Out(0x08, static_cast<uint8_t>(address));
        Out(0x09, static_cast<uint8_t>(address >> 8));
        Out(0x00, command);
    }
    void WriteMemory(uint16_t address, const std::vector<uint8_t>& bytes) {
        // Command 0x12 is start plus remote write, so filling memory also leaves the card started
        // on page 0.
        RemoteDma(address, static_cast<uint16_t>(bytes.size()), 0x12);
        for (uint8_t b : bytes) Out(0x10, b);
    }
    std::vector<uint8_t> ReadMemory(uint16_t address, uint16_t count) {
        // Command 0x0A is start plus remote read. The loop below reads exactly count bytes, which
        // brings the transfer to its end.
        RemoteDma(address, count, 0x0A);
        std::vector<uint8_t> out;
        for (int i = 0; i < count; ++i) out.push_back(In(0x10));
        return out;
    }
    // Receive ring 0x46..0x80, own address, started and accepting broadcasts.
    void StartReceiver(uint8_t rcr = 0x04) {
        // Stop on page 0 first, so that the ring limits and filter change while the card takes no
        // frames.
        Out(0x00, 0x21);
        Out(0x01, 0x46);
        Out(0x02, 0x80);
        Out(0x03, 0x46);
        Out(0x0C, rcr);
        // Unmasks the seven interrupt sources in bits 0 to 6. Bit 7, the reset status, stays out
        // of the mask.
        Out(0x0F, 0x7F);
        Out(0x00, 0x61);  // page 1
        for (int i = 0; i < 6; ++i) Out(1 + i, kMac[i]);
        // The write page starts one past the boundary 0x46, so the first frame lands at 0x4700.
        // This register is on page 1, so it must be written before the command below returns to
        // page 0.
        Out(0x07, 0x47);
        Out(0x00, 0x22);
    }
    // Delivers a frame from the link and runs the card to its arrival.
    void Arrive(const std::vector<uint8_t>& frame) {
        // A failed ASSERT in this helper ends the helper alone. The calling test goes on, so its
        // later checks may fail as a consequence.
        ASSERT_TRUE(FrameQueue::PushFrame(link, frame.data(), static_cast<uint32_t>(frame.size())));
        nic.PollLink(sched.now);
        ASSERT_NE(nic.rx_time, kNoEvent);
        // The clock moves to the arrival time before the card runs, so scheduler and card agree on
        // the present when the frame is handled.
        sched.now = nic.rx_time;
        nic.RunUntil(sched.now);
    }
    // IRQ 10 is input 2 of the slave controller, since the slave serves IRQ 8 to 15 and 10 - 8 =
    // 2.
    bool IrqLine() const { return (pic.slave.lines >> 2) & 1; }
};

// Builds destination, source, type 0x0800 and a counting payload, without a CRC. The length must
// be at least 14, because the header is written whatever the length. Payload bytes are i * 7 cut
// to eight bits, so byte 14 is 98 and byte 37 is 259 - 256 = 3, which shows up shifted or lost
// data.
std::vector<uint8_t> Frame(const uint8_t* destination, uint32_t length, uint8_t fill = 0xA5) {
    std::vector<uint8_t> f(length, fill);
    std::memcpy(f.data(), destination, 6);
    // The source address contains a zero byte, so the explicit length 6 is needed; a string copy
    // would stop early.
    std::memcpy(f.data() + 6, "\x02\x4B\x52\x56\x00\x09", 6);
    f[12] = 0x08;
    f[13] = 0x00;
    for (uint32_t i = 14; i < length; ++i) f[i] = static_cast<uint8_t>(i * 7);
    return f;
}

TEST(Ne2000, ResetPortAndStationPromAsADriverProbesThem) {
    Card c;
    c.Out(0x00, 0x22);
    c.Out(0x07, 0xFF);  // acknowledge everything: isr 0
    EXPECT_EQ(c.In(0x07), 0x00);
    // Reading the reset port is itself the reset. The status was just seen to be 0, so the 0x80
    // read below comes from this access, and the command register shows page 0, stopped, with no
    // DMA.
    EXPECT_EQ(c.In(0x18), 0xFF);
    EXPECT_EQ(c.In(0x00), 0x21);
    EXPECT_EQ(c.In(0x07), 0x80);

    // Each PROM byte appears twice: 6 address bytes fill 12, then come 16 zeros and four bytes of
    // 0x57, 32 in all.
    const std::vector<uint8_t> prom = c.ReadMemory(0, 32);
    const std::vector<uint8_t> want = {0x02, 0x02, 0x4B, 0x4B, 0x52, 0x52, 0x56, 0x56, 0x12, 0x12, 0x34,
                                       0x34, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                       0,    0,    0,    0,    0,    0,    0x57, 0x57, 0x57, 0x57};
    EXPECT_EQ(prom, want);
    EXPECT_EQ(c.In(0x07) & 0x40, 0x40) << "remote DMA complete";
    // Past the count, the data port reads all ones and nothing moves.
    EXPECT_EQ(c.In(0x10), 0xFF);
    // Word mode returns the PROM byte with a zero high byte.
    c.Out(0x0E, 0x49);
    // The count is still in bytes, so 4 allows two words. The first covers the pair 02 02 and yet
    // reads 0x0002, not 0x0202.
    c.RemoteDma(0, 4, 0x0A);
    EXPECT_EQ(c.InWord(), 0x0002);
    EXPECT_EQ(c.InWord(), 0x004B);
}

TEST(Ne2000, MacNeverTakesTheGatewayOrAllZeroLowBytes) {
    // Only the low 16 bits of the random number reach the address. If they are 0 or 1 the top bit
    // is set: 0x10001 has low bits 0x0001 and gives 80 01, while 2 stays 00 02.
    struct Case {
        uint32_t random;
        uint8_t hi, lo;
    } cases[] = {{0, 0x80, 0x00}, {1, 0x80, 0x01}, {2, 0x00, 0x02}, {0xABCD1234u, 0x12, 0x34}, {0x10001, 0x80, 0x01}};
    for (const Case& k : cases) {
        uint8_t mac[6];
        Ne2000::MakeMac(k.random, mac);
        EXPECT_EQ(std::vector<uint8_t>(mac, mac + 4), (std::vector<uint8_t>{0x02, 0x4B, 0x52, 0x56}));
        EXPECT_EQ(mac[4], k.hi) << k.random;
        EXPECT_EQ(mac[5], k.lo) << k.random;
    }
}

TEST(Ne2000, StartStopAndTransmitTiming) {
    Card c;
    c.Out(0x00, 0x22);
    EXPECT_EQ(c.nic.isr & 0x80, 0);
    c.Out(0x00, 0x21);
    EXPECT_EQ(c.nic.isr & 0x80, 0x80);
    EXPECT_EQ(c.nic.cr & 3, 3) << "stopping a started card leaves both bits, which receive treats as stopped";

    // The transmit time is held between two ends: 40 bytes take as long as 60, and 4000 as long as
    // 1518.
    struct Case {
        uint16_t tbcr;
        uint64_t ticks;
    } cases[] = {{40, 1925}, {60, 1925}, {1518, 35326}, {4000, 35326}};
    for (const Case& k : cases) {
        // A new card for each case, because a transmit still in progress would make the next
        // command have no effect.
        Card t;
        t.Out(0x00, 0x22);
        t.Out(0x04, 0x40);
        t.Out(0x05, static_cast<uint8_t>(k.tbcr));
        t.Out(0x06, static_cast<uint8_t>(k.tbcr >> 8));
        t.access.time = 1000;
        t.Out(0x00, 0x26);
        EXPECT_EQ(t.nic.tx_time, 1000 + k.ticks) << k.tbcr;
        // The card also posts the time in its scheduler slot, and both must agree for the machine
        // to run the card when the transmit ends.
        EXPECT_EQ(t.sched.next_event[kSlotNe2000], 1000 + k.ticks);
        t.access.time = 1500;
        t.Out(0x00, 0x26);
        EXPECT_EQ(t.nic.tx_time, 1000 + k.ticks) << "a second transmit command during a transmit changes nothing";
    }
}

TEST(Ne2000, TransmitLeavesThroughTheLinkWithStatusAndInterrupt) {
    Card c;
    c.Out(0x00, 0x22);
    // Leaving the other sources masked matters here: WriteMemory ends a remote DMA and sets its
    // status bit, which would otherwise raise the line before the transmit is done.
    c.Out(0x0F, 0x02);  // packet transmitted
    const uint8_t dest[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<uint8_t> frame = Frame(dest, 60);
    c.WriteMemory(0x4000, frame);
    // The start is given as a page number, so 0x40 means address 0x4000, where the frame was just
    // written.
    c.Out(0x04, 0x40);
    c.Out(0x05, 60);
    c.Out(0x06, 0);
    c.Out(0x00, 0x26);
    EXPECT_FALSE(c.IrqLine());
    c.nic.RunUntil(c.nic.tx_time);
    EXPECT_EQ(c.nic.tsr, 0x01);
    EXPECT_TRUE(c.IrqLine());
    ASSERT_EQ(c.link.outbound.count, 1u);
    EXPECT_EQ(std::vector<uint8_t>(c.link.outbound.Front(), c.link.outbound.Front() + 60), frame);
    EXPECT_EQ(c.link.frames_sent, 1u);
    // Writing a one to a status bit clears it. With no unmasked bit left the line drops.
    c.Out(0x07, 0x02);
    EXPECT_FALSE(c.IrqLine());

    // While run-ahead frames are emulated nothing is sent.
    c.link.speculative = 1;
    // Start page and count still hold their values, so this repeats the same frame. The transmit
    // runs to its end, but the queue keeps its single entry.
    c.Out(0x00, 0x26);
    c.nic.RunUntil(c.nic.tx_time);
    EXPECT_EQ(c.link.outbound.count, 1u);
}

TEST(Ne2000, ReceivedFrameEntersTheRingWithItsHeader) {
    Card c;
    c.StartReceiver();
    const std::vector<uint8_t> frame = Frame(kMac, 60);
    c.Arrive(frame);
    EXPECT_EQ(c.nic.rx_time, kNoEvent);
    EXPECT_EQ(c.nic.curr, 0x48) << "60 bytes, CRC and header fill one page";
    EXPECT_EQ(c.nic.rsr, 0x01);
    EXPECT_EQ(c.nic.isr & 0x01, 0x01);
    EXPECT_TRUE(c.IrqLine());
    // 68 bytes are 4 of header, 60 of frame and 4 of CRC. The header's own length field says 64,
    // as it leaves out the header.
    const std::vector<uint8_t> stored = c.ReadMemory(0x4700, 68);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 4), (std::vector<uint8_t>{0x01, 0x48, 64, 0}));
    EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 4, stored.begin() + 64), frame);
    uint32_t crc = static_cast<uint32_t>(crc32(0, frame.data(), 60)), got;
    // The CRC lies in the ring with its low byte first, so copying it into an integer gives zlib's
    // value on a little-endian host.
    std::memcpy(&got, stored.data() + 64, 4);
    EXPECT_EQ(got, crc);
    EXPECT_EQ(c.nic.clda, 0x4700 + 68);

    // The send-packet command reads the packet at the boundary and moves the
    // boundary to its next page.
    c.Out(0x03, 0x47);
    c.Out(0x00, 0x1A);
    std::vector<uint8_t> got_back;
    // The driver sets no count for this command; it comes from the header's length field. The 64
    // bytes read start with the header, so they stop short of the last 4 CRC bytes.
    for (int i = 0; i < 64; ++i) got_back.push_back(c.In(0x10));
    EXPECT_EQ(std::vector<uint8_t>(got_back.begin(), got_back.begin() + 4), (std::vector<uint8_t>{0x01, 0x48, 64, 0}));
    EXPECT_EQ(c.nic.bnry, 0x48);
}

TEST(Ne2000, SendPacketOnAnEmptyHeaderCompletesAtOnce) {
    Card c;
    c.StartReceiver();
    // The boundary is 0x46, so this is the header the command will look at: next page 0x52 and
    // length 0. With nothing to transfer, the boundary moves without a single data port read.
    c.WriteMemory(0x4600, {0x01, 0x52, 0x00, 0x00});
    c.Out(0x00, 0x1A);
    EXPECT_EQ(c.nic.bnry, 0x52);
    EXPECT_EQ(c.nic.isr & 0x40, 0x40);
    // The DMA bits of the command register are back at the idle value 0x20 instead of showing a
    // transfer in progress.
    EXPECT_EQ(c.nic.cr & 0x38, 0x20);
}

TEST(Ne2000, FramesArriveAtWirePaceOneAfterAnother) {
    Card c;
    c.StartReceiver();
    const std::vector<uint8_t> a = Frame(kMac, 100), b = Frame(kMac, 1000);
    FrameQueue::PushFrame(c.link, a.data(), 100);
    FrameQueue::PushFrame(c.link, b.data(), 1000);
    c.sched.now = 5000;
    c.nic.PollLink(5000);
    EXPECT_EQ(c.nic.rx_time, 5000 + Ne2000::WireTicks(100));
    c.nic.RunUntil(c.nic.rx_time);
    // The second frame starts when the first has arrived, not at sched.now, which is still 5000.
    // RunUntil takes it from the queue itself, with no further PollLink.
    EXPECT_EQ(c.nic.rx_time, 5000 + Ne2000::WireTicks(100) + Ne2000::WireTicks(1000));
    c.nic.RunUntil(c.nic.rx_time);
    EXPECT_EQ(c.nic.received_count, 2u);
    EXPECT_EQ(c.link.frames_received, 2u);
}

TEST(Ne2000, RingOnePageShortOverflowsAndTheMissedCounterStops) {
    Card c;
    c.StartReceiver();
    c.Out(0x00, 0x22);
    c.Out(0x03, 0x48);  // boundary one page ahead of curr 0x47: one free page, a 60-byte frame needs one
    c.Out(0x07, 0xFF);
    std::vector<uint8_t> frame = Frame(kMac, 64);
    // The length counts the CRC, so 64 stands for a 60-byte frame. Storing it would bring curr to
    // 0x48, level with the boundary, and the card refuses that.
    EXPECT_FALSE(c.nic.ReceiveFrame(frame.data(), 64, 0));
    // 0x94 is the reset status 0x80, the overwrite warning 0x10 and the receive error 0x04
    // together.
    EXPECT_EQ(c.nic.isr & 0x94, 0x94);
    EXPECT_EQ(c.nic.rsr, 0x10);
    EXPECT_EQ(c.nic.counters[2], 1);
    EXPECT_EQ(c.nic.isr & 0x20, 0);
    // One frame was missed above and this loop adds 126, making 127. The counter interrupt 0x20
    // comes with the next one, when the counter's top bit is first set.
    for (int i = 1; i < 127; ++i) c.nic.ReceiveFrame(frame.data(), 64, 0);
    EXPECT_EQ(c.nic.isr & 0x20, 0) << "127 missed";
    c.nic.ReceiveFrame(frame.data(), 64, 0);
    EXPECT_EQ(c.nic.isr & 0x20, 0x20) << "128 missed";
    for (int i = 0; i < 100; ++i) c.nic.ReceiveFrame(frame.data(), 64, 0);
    // 1 + 126 + 1 + 100 = 228 frames were missed. The guest's counter stops at 192, while
    // overflow_count goes on to the full 228.
    EXPECT_EQ(c.nic.counters[2], 192);
    EXPECT_EQ(c.In(0x0F), 192);
    EXPECT_EQ(c.In(0x0F), 0) << "reading a tally counter clears it";
    EXPECT_EQ(c.nic.overflow_count, 228u);
}

TEST(Ne2000, LoopbackStatusAndFifo) {
    const uint8_t dest[6] = {0x02, 0x4B, 0x52, 0x56, 0x12, 0x34};
    // The transmit status follows the loopback mode and not the CRC: 0x51, 0x41 and 0x01 for modes
    // 1, 2 and 3. The receive status is 0x01 just in the case where the frame brings a correct CRC
    // of its own.
    struct Case {
        uint8_t tcr;
        bool good_crc;
        uint8_t tsr, rsr;
        uint32_t fifo_length;
    } cases[] = {
        {0x02, false, 0x51, 0x02, 64},  // mode 1, the card appends its CRC: reported as a CRC error
        {0x03, true, 0x51, 0x01, 64},   // mode 1, CRC inhibit with a correct CRC in the frame
        {0x03, false, 0x51, 0x02, 64},  // CRC inhibit with a wrong CRC
        {0x04, false, 0x41, 0x02, 64},  // mode 2
        {0x06, false, 0x01, 0x02, 64},  // mode 3
    };
    for (const Case& k : cases) {
        Card c;
        c.StartReceiver();
        // With bit 0 of tcr set the card adds no CRC, so the frame must carry its own 4 bytes.
        // Both kinds come to 64 bytes, the length expected in the FIFO.
        std::vector<uint8_t> frame = Frame(dest, (k.tcr & 1) ? 64 : 60);
        if (k.tcr & 1) {
            uint32_t crc = static_cast<uint32_t>(crc32(0, frame.data(), 60));
            if (!k.good_crc) crc ^= 1;
            std::memcpy(frame.data() + 60, &crc, 4);
        }
        c.WriteMemory(0x4000, frame);
        c.Out(0x0D, k.tcr);
        c.Out(0x04, 0x40);
        c.Out(0x05, static_cast<uint8_t>(frame.size()));
        c.Out(0x06, 0);
        c.Out(0x00, 0x26);
        c.nic.RunUntil(c.nic.tx_time);
        EXPECT_EQ(c.nic.tsr, k.tsr) << int(k.tcr);
        EXPECT_EQ(c.nic.rsr, k.rsr) << int(k.tcr);
        EXPECT_EQ(c.link.outbound.count, 0u);
        EXPECT_EQ(c.nic.isr & 0x04, k.rsr == 0x01 ? 0 : 0x04) << "receive error for a frame the filter takes";
        EXPECT_EQ(c.nic.curr, 0x47) << "loopback stores nothing in the ring";
        // The FIFO, read eight times from index 0, then wrapping: the last
        // bytes of the frame and the length low, high, high.
        std::vector<uint8_t> fifo;
        // For length 64 the index 64 % 8 is 0, so the first three reads give 64, 0, 0. The ninth
        // read shows that the index wraps.
        for (int i = 0; i < 9; ++i) fifo.push_back(c.In(0x06));
        const uint32_t l = k.fifo_length;
        EXPECT_EQ(fifo[l % 8], static_cast<uint8_t>(l));
        EXPECT_EQ(fifo[(l + 1) % 8], static_cast<uint8_t>(l >> 8));
        EXPECT_EQ(fifo[(l + 2) % 8], static_cast<uint8_t>(l >> 8));
        EXPECT_EQ(fifo[8], fifo[0]);
    }
}

// The DP8390 hash register processes bits least significant first through
// the non-reflected polynomial, so its top six bits are the low six bits of
// zlib's reflected, inverted CRC, reversed.
int HashFromZlib(const uint8_t* address) {
    // zlib inverts its result at the end; inverting again gives back the raw register.
    const uint32_t reflected = ~static_cast<uint32_t>(crc32(0, address, 6));
    int h = 0;
    // Bit 0 goes to bit 5, bit 1 to bit 4 and so on, so low bits 000001 give hash 32.
    for (int i = 0; i < 6; ++i) h |= ((reflected >> i) & 1) << (5 - i);
    return h;
}

TEST(Ne2000, AddressFilters) {
    const uint8_t own[6] = {0x02, 0x4B, 0x52, 0x56, 0x12, 0x34};
    const uint8_t other[6] = {0x02, 0x4B, 0x52, 0x56, 0x12, 0x35};
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t multicast[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
    for (const uint8_t* m : {multicast, broadcast, own, other}) EXPECT_EQ(Ne2000::MulticastHashBit(m), HashFromZlib(m));
    const int h = Ne2000::MulticastHashBit(multicast);
    // The own address passes with rcr 0. Bit 0x04 lets in broadcasts, 0x08 multicasts whose hash
    // bit is set, and 0x10 the foreign and multicast addresses tried here. A hash bit without 0x08
    // is not enough, as the multicast case with rcr 0x04 shows.
    struct Case {
        const uint8_t* destination;
        uint8_t rcr;
        bool hash_bit;
        bool accepted;
    } cases[] = {
        {own, 0x00, false, true},        {other, 0x00, false, false},    {other, 0x10, false, true},
        {broadcast, 0x00, false, false}, {broadcast, 0x04, false, true}, {multicast, 0x04, true, false},
        {multicast, 0x08, false, false}, {multicast, 0x08, true, true},  {multicast, 0x10, false, true},
    };
    for (const Case& k : cases) {
        Card c;
        c.StartReceiver(k.rcr);
        if (k.hash_bit) {
            c.Out(0x00, 0x62);
            // The 64 hash bits lie in eight page 1 registers from offset 8. Hash 38, for example,
            // is register 8 + 4 = 12, bit 6, value 0x40.
            c.Out(8 + (h >> 3), static_cast<uint8_t>(1 << (h & 7)));
            c.Out(0x00, 0x22);
        }
        // A frame the filter refuses still takes its time on the wire and reaches the card, so
        // Arrive works for both outcomes and ignored_count goes up instead.
        c.Arrive(Frame(k.destination, 60));
        EXPECT_EQ(c.nic.received_count, k.accepted ? 1u : 0u)
            << "rcr " << int(k.rcr) << " destination " << int(k.destination[0]) << ":" << int(k.destination[5]);
        EXPECT_EQ(c.nic.ignored_count, k.accepted ? 0u : 1u);
    }

    // Runts need rcr bit 1; a stopped card takes nothing.
    Card c;
    c.StartReceiver();
    std::vector<uint8_t> runt = Frame(own, 44);  // 40 bytes and the CRC's 4
    EXPECT_FALSE(c.nic.ReceiveFrame(runt.data(), 44, 0));
    EXPECT_EQ(c.nic.runt_count, 1u);
    c.Out(0x0C, 0x06);
    EXPECT_TRUE(c.nic.ReceiveFrame(runt.data(), 44, 0));
    c.Out(0x00, 0x21);
    EXPECT_FALSE(c.nic.ReceiveFrame(runt.data(), 44, 0));
    // The runt refused first went into runt_count, so the one ignored frame is the one offered to
    // the stopped card.
    EXPECT_EQ(c.nic.ignored_count, 1u);
}

TEST(Ne2000, WordTransfersMatchByteTransfers) {
    Card c;
    c.Out(0x00, 0x22);
    std::vector<uint8_t> pattern(64);
    // The largest value is 0x30 + 63 * 3 = 237, so nothing wraps and the 64 bytes all differ. A
    // swapped or repeated byte cannot go unnoticed.
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0x30 + i * 3);

    // Byte mode: REP OUTSW writes, REP INSW and single-byte reads read back alike.
    c.RemoteDma(0x4100, 64, 0x12);
    // The low byte goes to the lower address, so in byte mode one word access acts as two data
    // port writes in order.
    for (size_t i = 0; i < 64; i += 2) c.OutWord(static_cast<uint16_t>(pattern[i] | (pattern[i + 1] << 8)));
    std::vector<uint8_t> by_byte = c.ReadMemory(0x4100, 64);
    EXPECT_EQ(by_byte, pattern);
    c.RemoteDma(0x4100, 64, 0x0A);
    std::vector<uint8_t> by_word;
    for (int i = 0; i < 32; ++i) {
        const uint16_t w = c.InWord();
        by_word.push_back(static_cast<uint8_t>(w));
        by_word.push_back(static_cast<uint8_t>(w >> 8));
    }
    EXPECT_EQ(by_word, pattern);

    // Word mode forces an even address and moves whole words.
    c.Out(0x0E, 0x49);
    c.RemoteDma(0x4101, 4, 0x0A);
    // Address 0x4101 was taken as 0x4100, so the word starts at pattern[0], and the address then
    // stands at 0x4102.
    EXPECT_EQ(c.InWord(), static_cast<uint16_t>(pattern[0] | (pattern[1] << 8)));
    EXPECT_EQ(c.nic.crda, 0x4102);
    // A 32-bit read is two word transfers.
    c.RemoteDma(0x4100, 4, 0x0A);
    EXPECT_EQ(c.bus.CpuInSized(kBase + 0x10, 32, &c.access),
              static_cast<uint32_t>(pattern[0] | (pattern[1] << 8) | (pattern[2] << 16) | (pattern[3] << 24)));

    // A read while a remote write runs gives all ones and moves nothing.
    c.RemoteDma(0x4200, 2, 0x12);
    EXPECT_EQ(c.InWord(), 0xFFFF);
    EXPECT_EQ(c.nic.rbcr, 2);
}

TEST(Ne2000, StateRoundTripKeepsTheCardAndItsInterrupt) {
    Card a;
    a.StartReceiver();
    a.Arrive(Frame(kMac, 200));
    a.WriteMemory(0x5000, {1, 2, 3});
    a.Out(0x00, 0x22);
    a.Out(0x05, 60);
    // The transmit is timed from the access, so this puts its end after the present and the saved
    // state holds an unfinished transmit.
    a.access.time = a.sched.now;
    a.Out(0x00, 0x26);  // a transmit in progress
    ASSERT_TRUE(a.IrqLine());
    std::ostringstream saved;
    StateStream out = StateStream::ForSave(&saved);
    a.nic.SerializeState(out);
    // The sum is 16,478 bytes, the last term being the 16 KB of packet memory. A field added to or
    // removed from SerializeState changes this total.
    EXPECT_EQ(saved.str().size(), 16u + 10 + 3 + 6 + 8 + 2 + 24 + 8 + 1 + 16 + 16384);

    Card b;
    b.sched.now = a.sched.now;
    std::istringstream in(saved.str());
    StateStream load = StateStream::ForLoad(&in);
    b.nic.SerializeState(load);
    ASSERT_FALSE(load.Failed());
    // The second machine's interrupt controller saw no frame arrive, so loading itself must raise
    // the line and, as checked below, post the transmit's end in the scheduler.
    EXPECT_TRUE(b.IrqLine());
    EXPECT_EQ(b.nic.tx_time, a.nic.tx_time);
    EXPECT_EQ(b.sched.next_event[kSlotNe2000], a.nic.tx_time);
    EXPECT_EQ(std::vector<uint8_t>(b.nic.mac, b.nic.mac + 6), std::vector<uint8_t>(kMac, kMac + 6));
    std::ostringstream again;
    StateStream out2 = StateStream::ForSave(&again);
    b.nic.SerializeState(out2);
    // Saving the loaded card must give identical bytes, which shows that save and load agree on
    // order and size and that nothing saved is lost.
    EXPECT_EQ(again.str(), saved.str());

    // An absent card writes nothing.
    Card none;
    none.nic.Configure(false, 0x300, 10);
    std::ostringstream empty;
    StateStream out3 = StateStream::ForSave(&empty);
    none.nic.SerializeState(out3);
    EXPECT_TRUE(empty.str().empty());
    EXPECT_EQ(none.nic.GetInfo(), 0);
    EXPECT_EQ(a.nic.GetInfo(), 0x300);
}

}  // namespace
