// PCI configuration mechanism #1 (0xCF8 address, 0xCFC-0xCFF data) with the
// 82437FX-style host bridge at device 0 and the 82371FB-style ISA bridge at
// device 7 (function 0 ISA, function 1 IDE), the edge/level control ports
// 0x4D0/0x4D1 and the reset control port 0xCF9.
#pragma once

#include <cstdint>

struct StateStream;
class TraceLogger;
class SystemBoard;

using PciConfigReadFn = uint8_t (*)(void* context, int function, int reg);
using PciConfigWriteFn = void (*)(void* context, int function, int reg, uint8_t value);
// The host bridge's 15-16 MB memory hole changed.
using PciMemoryHoleFn = void (*)(void* context, bool hole_on, bool hole_was_on);

struct PciSlot {
    void* context = nullptr;
    PciConfigReadFn read = nullptr;
    PciConfigWriteFn write = nullptr;
};

class PciHostBridge {
public:
    uint8_t config[256] = {};
    PciMemoryHoleFn memory_hole = nullptr;
    void* memory_hole_context = nullptr;
    SystemBoard* board = nullptr;

    // Power-on configuration bytes; ram_bytes is the machine's RAM size.
    void PowerOn(uint64_t ram_bytes, bool linear_window_below_16mb);
    bool MemoryHole() const { return (config[0x57] >> 6) == 2; }
};

class PciIsaBridge {
public:
    uint8_t config[2][256] = {};
    uint8_t elcr1 = 0;
    uint8_t elcr2 = 0;
    uint8_t reset_control = 0;
    uint8_t present = 0;
    SystemBoard* board = nullptr;
    uint8_t* ide_channel_enable = nullptr;  // the IDE controller's channel_enable

    void PowerOn();
    // Ports 0x4D0, 0x4D1 and 0xCF9 (answer only while present).
    uint8_t ReadPort(uint16_t port) const;
    void WritePort(uint16_t port, uint8_t value);
};

class PciBus {
public:
    static constexpr int kSlotCount = 32;
    static constexpr int kHostBridgeSlot = 0;
    static constexpr int kIsaBridgeSlot = 7;

    uint32_t config_address = 0;
    uint8_t present = 0;
    PciSlot slots[kSlotCount];
    TraceLogger* trace = nullptr;
    PciHostBridge* host = nullptr;
    PciIsaBridge* isa = nullptr;

    // Puts the two bridges into their slots.
    void AttachBridges(PciHostBridge* host_bridge, PciIsaBridge* isa_bridge);

    // 32-bit accesses of port 0xCF8.
    void WriteConfigAddress(uint32_t value);
    uint32_t ReadConfigAddress() const;
    // Byte accesses of ports 0xCFC-0xCFF.
    uint8_t ReadConfigData(uint16_t port, uint64_t time);
    void WriteConfigData(uint16_t port, uint8_t value, uint64_t time);

    static uint8_t ReadHostBridgeConfig(void* context, int function, int reg);
    static void WriteHostBridgeConfig(void* context, int function, int reg, uint8_t value);
    static uint8_t ReadPiixConfig(void* context, int function, int reg);
    static void WritePiixConfig(void* context, int function, int reg, uint8_t value);
    static void ApplyIdeDecode(PciIsaBridge& isa_bridge);
    static uint8_t ReadChipsetPort(const PciIsaBridge& isa_bridge, uint16_t port) { return isa_bridge.ReadPort(port); }

    // Configuration address, host bridge, ISA bridge functions, ELCR, reset
    // control (775 bytes); loading repairs and reapplies.
    void SerializeState(StateStream& s);

private:
    bool Decode(int& device, int& function, int& reg, uint16_t port) const;
    void TraceAccess(bool valid, int device, int function, int reg, uint8_t value, bool read);
};
