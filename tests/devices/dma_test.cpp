// DMA controllers: programmed through their ports, serviced through the
// scheduler slot the way the run loop does, moving bytes through a MemoryBus.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "devices/dma.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

namespace {

// Stands in for whatever sits on a DMA channel. The callbacks are static and find their object
// through the context pointer, so the device must outlive the clients made from it.
struct FakeDevice {
    std::vector<uint16_t> to_memory;  // units the device supplies
    std::vector<uint16_t> received;   // units it took
    size_t next = 0;
    int terminal_counts = 0;
    int changes = 0;
    bool ready = true;

    static bool From(void* c, uint16_t* v, bool) {
        auto* d = static_cast<FakeDevice*>(c);
        // Returning false refuses the unit, and nothing is consumed. When ready, an exhausted list
        // supplies zeros while next keeps counting, so a transfer may be longer than to_memory.
        if (!d->ready) return false;
        *v = d->next < d->to_memory.size() ? d->to_memory[d->next] : 0;
        d->next++;
        return true;
    }
    static bool To(void* c, uint16_t v, bool) {
        auto* d = static_cast<FakeDevice*>(c);
        if (!d->ready) return false;
        d->received.push_back(v);
        return true;
    }
    static void Tc(void* c) { static_cast<FakeDevice*>(c)->terminal_counts++; }
    static void Changed(void* c) { static_cast<FakeDevice*>(c)->changes++; }
    DmaClient Client() {
        DmaClient cl;
        cl.context = this;
        cl.from_device = From;
        cl.to_device = To;
        cl.terminal_count = Tc;
        cl.registers_changed = Changed;
        return cl;
    }
};

struct DmaRig {
    MachineScheduler sched;
    MemoryBus memory;
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x200000, 0);
    Dma dma;
    FakeDevice dev;
    std::vector<uint32_t> costs;

    DmaRig() {
        memory.AddRegion(kRegionMainRam, "RAM", ram.data(), ram.data(), static_cast<uint32_t>(ram.size()), 0,
                         MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        dma.memory = &memory;
        dma.scheduler = &sched;
        dma.Reset();
        // All eight channels share one device, so its counters add up over channels.
        // RegisterWritesNotifyTheOwner depends on this.
        for (int ch = 0; ch < 8; ch++) dma.clients[ch] = dev.Client();
    }
    // Cascade channel 4 unmasked, as the firmware leaves it.
    void EnableCascade() {
        // 0xC0 puts channel 4 in cascade mode and the second write clears its mask bit. Requests
        // of channels 0-3 reach the bus only through channel 4, so without both steps they are
        // never served.
        dma.WritePort(0xD6, 0xC0);
        dma.WritePort(0xD4, 0x00);
    }
    // Programs a channel in the order a driver would. The flip-flop is cleared first so that each
    // byte pair goes in low byte first, and unmasking comes last so that the channel cannot run
    // half programmed. count is the number of units minus one.
    void Program(int ch, uint8_t mode, uint16_t address, uint16_t count, uint8_t page) {
        const bool two = ch >= 4;
        const int i = ch & 3;
        // The registers of the second controller lie two ports apart: register 11 is port 0x0B on
        // the first and 0xC0 + 22 = 0xD6 on the second.
        auto port = [&](int reg) { return static_cast<uint16_t>(two ? 0xC0 + (reg << 1) : reg); };
        dma.WritePort(port(12), 0);
        dma.WritePort(port(i * 2), static_cast<uint8_t>(address));
        dma.WritePort(port(i * 2), static_cast<uint8_t>(address >> 8));
        dma.WritePort(port(i * 2 + 1), static_cast<uint8_t>(count));
        dma.WritePort(port(i * 2 + 1), static_cast<uint8_t>(count >> 8));
        dma.WritePort(port(11), static_cast<uint8_t>(mode | i));
        dma.WritePort(static_cast<uint16_t>(Dma::PagePortOfChannel(ch)), page);
        dma.WritePort(port(10), static_cast<uint8_t>(i));  // unmask
    }
    // Runs slot 6 until it empties (or a limit), as the run loop does.
    int Run(int limit = 100000) {
        int units = 0;
        // limit bounds the service calls, not the units moved. It is what ends a run in which an
        // auto-init channel with a held request would go on forever.
        while (sched.next_event[kSlotDma] != kNoEvent && limit-- > 0) {
            sched.now = std::max(sched.now, sched.next_event[kSlotDma]);
            const uint32_t cost = dma.Service(sched.now);
            // A call that moves nothing costs 0 and is not counted, so the return value is the
            // number of units moved in this run.
            if (cost) {
                costs.push_back(cost);
                units++;
            }
            sched.now += cost;
        }
        return units;
    }
};

TEST(Dma, SingleModeWriteToMemoryWithTerminalCount) {
    DmaRig r;
    r.EnableCascade();
    for (int i = 0; i < 512; i++) r.dev.to_memory.push_back(static_cast<uint16_t>(i & 0xFF));
    r.Program(2, 0x44, 0x1000, 511, 0x03);  // single, write to memory
    r.dma.SetRequest(2, true);
    const uint64_t start = r.sched.now;
    EXPECT_EQ(r.Run(), 512);
    EXPECT_EQ(r.dev.terminal_counts, 1);
    EXPECT_EQ(r.costs.front(), 34u);
    EXPECT_EQ(r.costs.back(), 34u);
    // Each unit stalls the processor for 34 ticks but keeps the DMA controller busy for 48, so
    // busy_until advances by 512 * 48 in total.
    EXPECT_EQ(r.dma.busy_until - start, 512u * 48);
    EXPECT_EQ(r.ram[0x31000], 0);
    EXPECT_EQ(r.ram[0x31001], 1);
    EXPECT_EQ(r.ram[0x311FF], 0xFF);
    EXPECT_EQ(r.ram[0x31200], 0) << "nothing past the count";
    EXPECT_EQ(r.dma.ctrl[0].mask & 4, 4) << "masked without auto-init";
    // Reading the status clears the terminal count bits (0-3), so the value is kept in a variable
    // and the second read shows them gone. Bits 4-7 show requests; channel 2 is 0x40.
    const uint8_t status = r.dma.ReadPort(0x08);
    EXPECT_EQ(status & 0x0F, 0x04);
    EXPECT_EQ(status & 0x40, 0x40) << "request line still held";
    EXPECT_EQ(r.dma.ReadPort(0x08) & 0x0F, 0);
}

TEST(Dma, DemandModeBurstsWhileRequested) {
    DmaRig r;
    r.EnableCascade();
    r.Program(2, 0x04, 0x0000, 511, 0x01);  // demand, write
    r.dma.SetRequest(2, true);
    EXPECT_EQ(r.Run(), 512);
    EXPECT_EQ(r.costs[0], 34u);
    // In demand mode the bus is kept between units, so only the first pays the full 34 ticks and
    // the rest cost 27.
    for (size_t i = 1; i < r.costs.size(); i++) ASSERT_EQ(r.costs[i], 27u) << i;
    EXPECT_EQ(r.dma.active_channel, -1) << "the last unit releases the bus";
}

TEST(Dma, ReadFromMemoryAutoInitDecrementAndVerify) {
    DmaRig r;
    r.EnableCascade();
    r.ram[0x20005] = 0xAA;
    r.ram[0x20004] = 0xBB;
    r.ram[0x20003] = 0xCC;
    r.Program(1, 0x78, 0x0005, 2, 0x02);  // single, read, auto-init, decrement
    r.dma.SetRequest(1, true);
    // A count of 2 means three units, from 0x20005 down to 0x20003. The fourth shows the reload to
    // 0x20005, and the limit is needed because the request stays up and auto-init never masks the
    // channel.
    EXPECT_EQ(r.Run(4), 4);
    ASSERT_EQ(r.dev.received.size(), 4u);
    EXPECT_EQ(r.dev.received[0], 0xAA);
    EXPECT_EQ(r.dev.received[2], 0xCC);
    EXPECT_EQ(r.dev.received[3], 0xAA) << "auto-init reloaded the address";
    EXPECT_EQ(r.dma.ctrl[0].mask & 2, 0);

    // Verify transfers take units but write nothing.
    r.dma.SetRequest(1, false);
    r.dev.to_memory = {0x55, 0x55};
    r.Program(3, 0x40, 0x0000, 1, 0x05);
    r.dma.SetRequest(3, true);
    EXPECT_EQ(r.Run(), 2);
    EXPECT_EQ(r.ram[0x50000], 0);
}

TEST(Dma, AddressingAndPageRegisters) {
    struct Case {
        int channel;
        uint16_t address;
        uint8_t page;
        uint32_t first;
        uint32_t second;
    };
    // For 16-bit channels the address counts words and bit 0 of the page is dropped: 0x8000 * 2 =
    // 0x10000 on page 0x12 gives 0x130000. For channel 6, 0xFFFF * 2 = 0x1FFFE on page 2 gives
    // 0x3FFFE, and the next unit wraps to 0x20000.
    const Case cases[] = {
        {1, 0xFFFF, 0x04, 0x4FFFF, 0x40000},              // 8-bit wraps inside its page
        {5, 0x8000, 0x13, 0x120000 | 0x10000, 0x130002},  // word address, page bit 0 ignored
        {6, 0xFFFF, 0x02, 0x03FFFE, 0x020000},            // 16-bit wraps inside 128 KB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        DmaRig r;
        r.EnableCascade();
        r.dev.to_memory = {0x1111, 0x2222};
        r.Program(c.channel, 0x44, c.address, 1, c.page);
        EXPECT_EQ(r.dma.ChannelAddress(c.channel), c.first);
        r.dma.SetRequest(c.channel, true);
        // One service call moves one unit, so the address read afterwards is that of the second.
        r.dma.Service(r.sched.now);
        EXPECT_EQ(r.dma.ChannelAddress(c.channel), c.second);
        EXPECT_EQ(r.ram[c.first], 0x11);
        if (c.channel >= 4) {
            EXPECT_EQ(r.ram[c.first + 1], 0x11);
        }
    }
}

TEST(Dma, FlipFlopAndRegisterReads) {
    DmaRig r;
    r.dma.WritePort(0x0C, 0);
    r.dma.WritePort(0x00, 0x34);
    r.dma.WritePort(0x00, 0x12);
    EXPECT_EQ(r.dma.ctrl[0].channel[0].base_address, 0x1234);
    EXPECT_EQ(r.dma.ctrl[0].channel[0].current_address, 0x1234);
    // Peeking leaves the flip-flop alone, so the read after it still returns the low byte; two
    // real reads are needed to get 0x34 and then 0x12.
    EXPECT_EQ(r.dma.PeekPort(0x00), 0x34);
    EXPECT_EQ(r.dma.ReadPort(0x00), 0x34);
    EXPECT_EQ(r.dma.ReadPort(0x00), 0x12);
    // Controller 2's odd ports alias the even ones below them.
    r.dma.WritePort(0xD9, 0);
    r.dma.WritePort(0xC5, 0x78);
    r.dma.WritePort(0xC4, 0x56);
    EXPECT_EQ(r.dma.ctrl[1].channel[1].base_address, 0x5678);
    EXPECT_EQ(r.dma.ReadPort(0x8B), 0);
    r.dma.WritePort(0x8B, 0x42);
    EXPECT_EQ(r.dma.ReadPort(0x8B), 0x42);
    EXPECT_EQ(r.dma.ReadPort(0x0D), 0);
    EXPECT_EQ(r.dma.ReadPort(0x0A), 0xFF);
    // Software request shows in the status and is not maskable.
    r.dma.WritePort(0x09, 0x04 | 3);
    // The high status nibble shows the software request of channel 3 as bit 7 although the channel
    // is still masked from the reset.
    EXPECT_EQ(r.dma.ReadPort(0x08), 0x80);
}

TEST(Dma, CascadeRules) {
    DmaRig r;
    // Channel 4 not in cascade mode: channel 1's request is never served.
    r.dma.WritePort(0xD4, 0x00);
    r.Program(1, 0x44, 0, 10, 0);
    r.Program(5, 0x44, 0, 10, 0);
    r.dma.SetRequest(1, true);
    r.dma.SetRequest(5, true);
    // Channel 4 outranks channels 5-7. Unmasked but not in cascade mode, it presents the request
    // of channel 1 without being able to pass it on, so nothing at all is picked.
    EXPECT_EQ(r.dma.PickChannel(), -1) << "the cascade request blocks channels 5-7";
    EXPECT_EQ(r.dma.ReadPort(0xD0) & 0x10, 0x10);
    // Cascade mode but channel 4 masked: still nothing for controller 1.
    r.dma.SetRequest(5, false);
    r.dma.WritePort(0xD6, 0xC0);
    r.dma.WritePort(0xD4, 0x04);
    EXPECT_EQ(r.dma.PickChannel(), -1);
    EXPECT_EQ(r.dma.ReadPort(0xD0) & 0x10, 0x10) << "status shows the cascade request";
    r.dma.WritePort(0xD4, 0x00);
    EXPECT_EQ(r.dma.PickChannel(), 1);
}

TEST(Dma, UnservableRequestIsTraced) {
    DmaRig r;
    TraceLogger trace;
    std::vector<TraceRecord> ring(64);
    trace.ring = ring.data();
    trace.capacity = 64;
    trace.requested_categories = 1u << static_cast<int>(TraceCategory::Dma);
    trace.SetCapture(true);
    r.dma.trace = &trace;
    // EnableCascade is left out on purpose: the request of channel 1 then cannot get through,
    // which is the condition to be traced.
    r.Program(1, 0x44, 0, 10, 0);
    r.dma.SetRequest(1, true);
    r.dma.WritePort(0x0C, 0);
    bool found = false;
    for (uint32_t i = 0; i < trace.count; i++) {
        const TraceRecord& rec = trace.GetEntry(i);
        if (rec.kind == 3 && rec.payload[16] == 2) found = rec.payload[10] == 4;
    }
    EXPECT_TRUE(found);
}

TEST(Dma, RefusedUnitBlocksUntilRequestRises) {
    DmaRig r;
    r.EnableCascade();
    r.Program(2, 0x44, 0, 3, 0);
    r.dev.ready = false;
    r.dma.SetRequest(2, true);
    EXPECT_EQ(r.Run(), 0);
    EXPECT_EQ(r.dma.blocked & 4, 4);
    // A refused unit sets the channel's blocked bit and empties the slot, so the device is not
    // polled. Raising the request again lifts the block, even though it was never lowered.
    EXPECT_EQ(r.sched.next_event[kSlotDma], kNoEvent);
    r.dev.ready = true;
    r.dma.SetRequest(2, true);
    EXPECT_EQ(r.Run(), 4);
}

TEST(Dma, BlockModeRunsToTerminalCountWithoutRequest) {
    DmaRig r;
    r.EnableCascade();
    r.Program(3, 0x84, 0, 9, 0);
    r.dma.SetRequest(3, true);
    // The first unit is served while the request is up; block mode then finishes the other 9 of 10
    // without it.
    r.dma.Service(r.sched.now);
    r.dma.SetRequest(3, false);
    EXPECT_EQ(r.Run(), 9);
    EXPECT_EQ(r.dev.terminal_counts, 1);
}

TEST(Dma, MasterClearsStopTheirOwnController) {
    DmaRig r;
    r.EnableCascade();
    r.Program(5, 0x84, 0, 99, 0);
    r.dma.SetRequest(5, true);
    r.dma.Service(r.sched.now);
    ASSERT_EQ(r.dma.active_channel, 5);
    r.dma.WritePort(0x0D, 0);
    EXPECT_EQ(r.dma.PickChannel(), 5);
    r.dma.WritePort(0xDA, 0);
    EXPECT_EQ(r.dma.PickChannel(), -1);
    EXPECT_EQ(r.dma.ctrl[1].mask, 0x0F);
}

TEST(Dma, RegisterWritesNotifyTheOwner) {
    DmaRig r;
    r.dma.WritePort(0x0A, 0x06);  // mask channel 2
    EXPECT_EQ(r.dev.changes, 1);
    r.dma.WritePort(0x0C, 0);  // flip-flop clear names no channel
    EXPECT_EQ(r.dev.changes, 1);
    r.dma.WritePort(0xD4, 0x04);  // channel 4: also channels 0-3
    // This one write adds five calls to the one before: one for channel 4 itself and four for
    // channels 0-3, which depend on it.
    EXPECT_EQ(r.dev.changes, 6);
}

TEST(Dma, PrefetchReadsAheadAndChargesStall) {
    DmaRig r;
    r.EnableCascade();
    for (int i = 0; i < 16; i++) r.ram[0x10000 + i] = static_cast<uint8_t>(0x40 + i);
    r.Program(1, 0x48, 0, 9, 0x01);  // single, read from memory, 10 units
    uint8_t buffer[32] = {};
    // Ten units are programmed but 9 come back, so the last one, with its terminal count, is left
    // to the normal transfer path.
    EXPECT_EQ(r.dma.PrefetchBlock(1, 32, 4, 650, buffer), 9);
    EXPECT_EQ(buffer[0], 0x40);
    EXPECT_EQ(buffer[8], 0x48);
    EXPECT_EQ(r.dma.ctrl[0].channel[1].current_count, 9) << "the channel does not move";
    // The stall for the units read ahead is 34 * 9 = 306 ticks. It is charged in chunks of 102,
    // spaced 650 ticks apart, and not all at once.
    EXPECT_EQ(r.dma.stall_pending + r.dma.stall_owed, 34u * 9);
    EXPECT_EQ(r.dma.stall_chunk, 34u * 9 / 3);
    EXPECT_EQ(r.dma.stall_interval, 650u);
    // Block mode and write transfers are not prefetched.
    r.Program(3, 0x84, 0, 9, 0x01);
    EXPECT_EQ(r.dma.PrefetchBlock(3, 32, 4, 1, buffer), 0);
}

TEST(Dma, StateRoundTripAndBadBlock) {
    DmaRig r;
    r.EnableCascade();
    r.Program(5, 0x84, 0x1234, 99, 0x22);
    r.dma.SetRequest(5, true);
    r.dma.Service(100);
    std::stringstream first;
    StateStream out = StateStream::ForSave(&first);
    r.dma.SerializeState(out);
    ASSERT_EQ(first.str().size(), 134u);
    DmaRig fresh;
    StateStream in = StateStream::ForLoad(&first);
    fresh.dma.SerializeState(in);
    std::stringstream second;
    StateStream out2 = StateStream::ForSave(&second);
    fresh.dma.SerializeState(out2);
    EXPECT_EQ(first.str(), second.str());
    // The slot time is not taken from the old scheduler; loading arms the new one to match.
    EXPECT_EQ(fresh.sched.next_event[kSlotDma], r.sched.next_event[kSlotDma]);

    std::string bytes = first.str();
    // Each controller takes 42 bytes, so the second starts at 42 and the shared fields at 84.
    // Loading cuts masks and requests to four bits, drops channel 4 as an active channel because
    // it only cascades, and raises a zero stall interval to 1.
    bytes[36 + 1] = static_cast<char>(0xFF);                         // controller 1 mask
    bytes[42 + 36 + 3] = static_cast<char>(0xF3);                    // controller 2 DREQ
    bytes[84 + 16 + 1] = 4;                                          // active channel 4
    for (int i = 0; i < 4; i++) bytes[84 + 16 + 2 + 8 + 8 + i] = 0;  // stall interval
    std::stringstream bad(bytes);
    DmaRig repaired;
    StateStream in2 = StateStream::ForLoad(&bad);
    repaired.dma.SerializeState(in2);
    EXPECT_EQ(repaired.dma.ctrl[0].mask, 0x0F);
    EXPECT_EQ(repaired.dma.ctrl[1].dreq & 0xF0, 0);
    EXPECT_EQ(repaired.dma.active_channel, -1);
    EXPECT_EQ(repaired.dma.stall_interval, 1u);
}

}  // namespace
