// Pair of 8237A-compatible DMA controllers with their page registers.
// Controller 1 serves the 8-bit channels 0-3, controller 2 the 16-bit
// channels 4-7; channel 4 is the cascade input of controller 1. Devices own a
// channel through its DmaClient hooks and hold their request line with
// Dma::SetRequest; the run loop calls Dma::Service when slot 6 is due.
#pragma once

#include <cstdint>

struct StateStream;
class TraceLogger;
class MemoryBus;
struct MachineScheduler;

constexpr uint16_t DMA1_ADDR0 = 0x00;
constexpr uint16_t DMA1_CNT0 = 0x01;
constexpr uint16_t DMA1_STATUS = 0x08;
constexpr uint16_t DMA1_REQUEST = 0x09;
constexpr uint16_t DMA1_MASK = 0x0A;
constexpr uint16_t DMA1_MODE = 0x0B;
constexpr uint16_t DMA1_FLIPFLOP = 0x0C;
constexpr uint16_t DMA1_CLEAR = 0x0D;
constexpr uint16_t DMA1_UNMASK = 0x0E;
constexpr uint16_t DMA1_ALLMASK = 0x0F;
constexpr uint16_t DMA2_ADDR4 = 0xC0;
constexpr uint16_t DMA2_CNT4 = 0xC2;
constexpr uint16_t DMA2_STATUS = 0xD0;
constexpr uint16_t DMA2_REQUEST = 0xD2;
constexpr uint16_t DMA2_MASK = 0xD4;
constexpr uint16_t DMA2_MODE = 0xD6;
constexpr uint16_t DMA2_FLIPFLOP = 0xD8;
constexpr uint16_t DMA2_CLEAR = 0xDA;
constexpr uint16_t DMA2_UNMASK = 0xDC;
constexpr uint16_t DMA2_ALLMASK = 0xDE;
constexpr uint16_t DMA_PAGE0 = 0x87;
constexpr uint16_t DMA_PAGE1 = 0x83;
constexpr uint16_t DMA_PAGE2 = 0x81;
constexpr uint16_t DMA_PAGE3 = 0x82;
constexpr uint16_t DMA_REFRESH = 0x8F;
constexpr uint16_t DMA_PAGE5 = 0x8B;
constexpr uint16_t DMA_PAGE6 = 0x89;
constexpr uint16_t DMA_PAGE7 = 0x8A;

// Per-channel hooks of the device that owns the channel; any may be null.
// A false answer means "not ready": the channel is blocked until the device
// raises its request again.
struct DmaClient {
    void* context = nullptr;
    bool (*from_device)(void* context, uint16_t* value, bool wide) = nullptr;
    bool (*to_device)(void* context, uint16_t value, bool wide) = nullptr;
    void (*terminal_count)(void* context) = nullptr;
    void (*registers_changed)(void* context) = nullptr;
};

struct DmaChannelRegs {
    uint16_t current_address = 0;
    uint16_t base_address = 0;
    uint16_t current_count = 0;
    uint16_t base_count = 0;
    uint8_t mode = 0;  // mode byte with the channel bits cleared
};

class DmaController {
public:
    DmaChannelRegs channel[4];
    uint8_t command = 0;  // bit 2 = controller disabled
    uint8_t mask = 0x0F;  // 1 = channel masked
    uint8_t request = 0;  // software requests
    uint8_t dreq = 0;     // request lines as the devices hold them
    uint8_t status = 0;   // terminal-count bits 0-3
    uint8_t flip_flop = 0;

    void Reset();
    bool Enabled() const { return (command & 0x04) == 0; }
    void SerializeState(StateStream& s);  // 42 bytes
};

class Dma {
public:
    Dma();

    MemoryBus* memory = nullptr;
    MachineScheduler* scheduler = nullptr;
    DmaController ctrl[2];
    DmaClient clients[8];
    TraceLogger* trace = nullptr;
    void (*watch_hook)(void* context, uint32_t physical, int width, bool written) = nullptr;
    void* watch_context = nullptr;
    uint8_t page[16] = {};
    uint8_t blocked = 0;
    int8_t active_channel = -1;
    uint64_t busy_until = 0;
    uint32_t stall_pending = 0;
    uint32_t stall_owed = 0;
    uint32_t stall_interval = 1;
    uint32_t stall_chunk = 0;
    uint64_t stall_next = ~0ull;

    static constexpr int kSchedulerSlot = 6;

    void Reset();

    // Ports 0x00-0x0F, 0xC0-0xDF and 0x81-0x8F.
    void WritePort(uint16_t port, uint8_t value);
    // Controller register read with side effects (flip-flop, status clear).
    // controller 0 or 1, register 0-15.
    uint8_t ReadRegister(int controller, int reg);
    uint8_t PeekRegister(int controller, int reg) const;
    // Port-level read (registers and page bytes) used where no bus routes it.
    uint8_t ReadPort(uint16_t port);
    uint8_t PeekPort(uint16_t port) const;

    void SetRequest(int channel, bool on);
    // Moves at most one unit; returns the bus ticks (0, 27 or 34).
    uint32_t Service(uint64_t time);
    void UpdateSchedule();
    void TerminalCount(int channel);
    int PrefetchBlock(int channel, int max_units, int units_per_block, uint32_t interval, void* buffer);
    int PickChannel() const;

    // Physical address of the channel's next unit.
    uint32_t ChannelAddress(int channel) const;
    DmaChannelRegs& Regs(int channel) { return ctrl[channel >> 2].channel[channel & 3]; }
    const DmaChannelRegs& Regs(int channel) const { return ctrl[channel >> 2].channel[channel & 3]; }
    static int PagePortOfChannel(int channel);

    // Both controllers, then the page registers and bus state (134 bytes).
    void SerializeState(StateStream& s);

private:
    bool ChannelReady(int channel) const;
    bool Transfer(int channel, uint64_t time, bool& terminal);
    void ReleaseBus() { active_channel = -1; }
    void NotifyChannel(int channel);
    void TraceRecordOf(int kind, int channel, int reg, uint8_t value, uint8_t reason, uint16_t flags);
    uint64_t Now() const;
};
