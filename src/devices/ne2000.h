// An ISA NE2000-compatible Ethernet card: the DP8390 controller with 16 KiB
// of packet memory, remote DMA through the data port, the receive ring, the
// station-address PROM, address filtering with the multicast hash, loopback
// and the tally counters. Transmitted frames leave through the machine's
// NetLink; received frames arrive there and enter the ring at the pace of a
// 10 Mbit/s wire, timed on the machine clock through scheduler slot 9.
#pragma once

#include <cstdint>

#include "bus/machine_scheduler.h"

class Pic;
class NetLink;
class TraceLogger;
struct StateStream;

class Ne2000 {
public:
    static constexpr uint32_t kRamBytes = 16384;
    static constexpr uint32_t kMaxFrame = 1518;
    static constexpr uint32_t kHistory = 16;

    // One frame the card sent or received, for the viewers (never saved).
    struct HistoryEntry {
        uint64_t time;
        uint16_t length;
        uint16_t ether_type;
        uint8_t destination[6];
        uint8_t source[6];
        uint8_t direction;  // 1 transmit, 0 receive
        uint8_t status;
    };

    // DP8390 registers and card state.
    uint8_t cr = 0x21;
    uint8_t isr = 0x80;
    uint8_t imr = 0;
    uint8_t dcr = 0x04;
    uint8_t tcr = 0;
    uint8_t tsr = 0;
    uint8_t rcr = 0;
    uint8_t rsr = 0;
    uint8_t pstart = 0;
    uint8_t pstop = 0;
    uint8_t bnry = 0;
    uint8_t curr = 0;
    uint8_t tpsr = 0;
    uint8_t ncr = 0;
    uint8_t rnpp = 0;
    uint8_t lnpp = 0;
    uint16_t tbcr = 0;
    uint16_t crda = 0;
    uint16_t rbcr = 0;
    uint16_t clda = 0;
    uint16_t next_page = 0;
    uint8_t counters[3] = {};  // frame alignment, CRC, missed packets
    uint8_t par[6] = {};
    uint8_t mar[8] = {};
    uint8_t irq_level = 0;
    uint8_t send_packet = 0;
    uint64_t tx_time = kNoEvent;
    uint64_t rx_time = kNoEvent;
    uint64_t last_rx_time = 0;
    uint8_t fifo[8] = {};
    uint8_t fifo_index = 0;
    uint8_t prom[16] = {};
    uint8_t ram[kRamBytes] = {};

    // Wiring and configuration.
    Pic* pic = nullptr;
    MachineScheduler* scheduler = nullptr;
    NetLink* link = nullptr;
    TraceLogger* trace = nullptr;
    uint8_t present = 0;
    uint16_t io_base = 0xF000;
    uint16_t data_port = 0xFFFF;
    uint8_t irq = 10;
    uint8_t mac[6] = {0x02, 0x4B, 0x52, 0x56, 0x80, 0x00};

    // Viewer data.
    HistoryEntry history[kHistory] = {};
    uint32_t history_count = 0;
    uint32_t history_next = 0;
    uint32_t transmit_count = 0;
    uint32_t received_count = 0;
    uint32_t ignored_count = 0;
    uint32_t overflow_count = 0;
    uint32_t runt_count = 0;
    uint8_t frame[kMaxFrame + 4] = {};

    // The station address for a machine: 02:4B:52:56 and the low 16 bits of
    // `random`; 00:00 and 00:01 (the gateway's) are never used.
    static void MakeMac(uint32_t random, uint8_t out[6]);

    void Configure(bool on, uint16_t base, uint8_t irq_number);
    // Power-on: PROM rebuilt from `mac`, packet memory and state cleared, the
    // link's queues emptied, the viewer data cleared.
    void PowerOn();
    void Reset();

    uint8_t ReadRegister(int page, int offset) const;
    void WriteRegister(int page, int offset, uint8_t value);
    void WriteCommand(uint8_t value, uint64_t time);
    // A register read as the port bus makes it: reads of the tally counters
    // clear them and reads of the FIFO advance its index.
    uint8_t ReadPort(uint16_t port, uint64_t time);
    void WritePort(uint16_t port, uint8_t value, uint64_t time);
    // Side-effect-free read of a port (0xFF for the data and reset ports).
    uint8_t PeekPort(uint16_t port) const;
    uint16_t AccessDataPort(bool write, uint16_t value, int width);
    void AdvanceRemoteDma(uint32_t n);

    void RunUntil(uint64_t time);
    void PollLink(uint64_t time);
    void UpdateInterrupt();
    void ScheduleNextEvent();

    uint16_t GetInfo() const { return present ? io_base : 0; }

    // Saves or loads the card (nothing when absent); a load drives the saved
    // interrupt level and posts the next event.
    void SerializeState(StateStream& s);

    void TransmitFrame(uint64_t time);
    void ReceiveNext(uint64_t time);
    void ScheduleReceive(uint64_t time);
    bool ReceiveFrame(const uint8_t* data, uint32_t length, uint64_t time);
    bool AcceptsAddress(const uint8_t* data) const;
    static int MulticastHashBit(const uint8_t* address);
    // Machine ticks a frame of `length` bytes occupies on a 10 Mbit/s wire.
    static uint64_t WireTicks(uint32_t length);

private:
    uint8_t CardByte(uint32_t address) const;
    void TraceFrame(const uint8_t* data, uint32_t length, uint8_t direction, uint8_t status, uint64_t time);
    void TraceEvent(int kind, uint8_t value, uint8_t val, uint8_t reason, const uint8_t* data, uint32_t length,
                    int page = -1);
    void CountMissed();
};
