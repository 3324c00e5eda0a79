// AT system-board logic without a chip of its own: port 0x61 (speaker gate,
// refresh and timer status), the NMI mask bit of port 0x70, the POST code
// latch 0x80, port 0x92 (fast A20 and fast reset), the FPU error interrupt
// (0xF0/0xF1), the A20 combination, reset requests, the shadow-RAM page states
// of 0xC0000-0xFFFFF and the firmware's upper-memory ports 0x404-0x408.
//
// Trace records (category system): payload byte 0 is a sub-kind (0, or 1 for
// the shadow-map record of kind 1 and the FPU record of kind 6); the fields
// follow from byte 1 in the order the record lists them.
#pragma once

#include <cstdint>

struct StateStream;
class TraceLogger;
class MemoryBus;
class Pic;
class Pit;
class Fpu;

class SystemBoard {
public:
    // Reset sources.
    static constexpr uint8_t kResetSoftware = 1;
    static constexpr uint8_t kResetShutdown = 2;
    static constexpr uint8_t kResetKeyboard = 4;
    // A20 sources.
    enum A20Source { kA20Port92 = 0, kA20Keyboard = 1, kA20CpuReset = 2, kA20BoardReset = 3, kA20StateLoad = 4 };
    // Shadow regions on the memory bus.
    static constexpr int kRegionUpperMemory = 7;
    static constexpr int kRegionShadowRoms = 12;
    static constexpr int kRegionShadowBios = 13;

    uint8_t reset_sources = 0;
    uint8_t reset_pending = 0;
    uint32_t reset_count = 0;
    uint8_t last_reset_sources = 0;
    uint8_t nmi_masked = 1;
    uint8_t port61 = 0;
    uint8_t port92 = 0;
    uint8_t post_code = 0;
    uint8_t fpu_irq = 0;
    uint8_t kbc_a20 = 0;
    uint8_t a20_after_reset = 0;
    uint8_t rom_start_page = 0;
    uint8_t rom_end_page = 0;
    uint8_t ram_start_page = 0;
    uint8_t upper_memory_enabled = 0;
    uint8_t page_states[64] = {};
    uint8_t config_ports_enabled = 0;
    uint8_t firmware_configured = 0;
    uint8_t pci_model = 0;
    // The guest switched the machine off through the power port (0x408,
    // value 1, written by the firmware's APM power-off); the front clears it.
    // Not part of saved states: the front takes it within the frame.
    uint8_t power_off_request = 0;
    static constexpr uint16_t kPowerPort = 0x408;
    static constexpr uint8_t kPowerOff = 0x01;

    MemoryBus* memory = nullptr;
    Pic* pic = nullptr;
    Pit* pit = nullptr;
    Fpu* fpu = nullptr;
    TraceLogger* trace = nullptr;
    uint64_t traced_rom_mask = 0;
    uint64_t traced_upper_mask = 0;

    bool ClaimsPort(uint16_t port) const;
    uint8_t ReadPort(uint16_t port, uint64_t time) const;
    void WritePort(uint16_t port, uint8_t value, uint64_t time);
    void WritePortNoTrace(uint16_t port, uint8_t value, uint64_t time);
    uint64_t PortChangeTime(uint16_t port, uint64_t time) const;

    bool A20Enabled() const;
    void UpdateA20(int source);
    void RequestReset(uint8_t sources, uint16_t port);
    // The core's processor reset: the pending sources become the last ones,
    // the count goes up and A20 is recomputed.
    void CarryOutReset();
    void RaiseFpuIrq();
    void SetShadowPages(int first, int count, uint8_t state);
    void InitPageStates();
    void ApplyShadowRam();
    void Reset();

    // On PCI models the page states are part of the block; loading repairs.
    void SerializeState(StateStream& s);

private:
    void WriteImpl(uint16_t port, uint8_t value, uint64_t time, bool traced);
    void TracePort(uint16_t port, uint8_t value, uint8_t previous, uint8_t sub_kind);
};
