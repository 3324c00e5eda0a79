#pragma once
// The 65,536 I/O ports. Each byte access is decoded by a fixed order of rules
// (exact ports through two dense tables, then a fixed sequence of mask
// compares) and handed to the owning device with the access time, so the
// device can first run up to the moment of the access.

#include <cstdint>

#include "bus/machine_scheduler.h"

class SoundSystem;
class Pic;
class Pit;
class VideoCard;
class MemoryBus;
class FloppyController;
class IdeController;
class SystemBoard;
class Rtc;
class FwCfg;
class BiosDebugConsole;
class KeyboardController;
class SerialPorts;
class ParallelPort;
class Joystick;
class PciBus;
class PciIsaBridge;
class GuestPort;
class Ne2000;
class Dma;

// What a port decodes to under the current device switches.
enum class IoTarget : uint8_t {
    None = 0,
    BiosDebugConsole,  // 0x402
    Pic,
    Pit,
    Keyboard,       // 0x60, 0x64
    Board,          // 0x61, 0x80, 0x92, 0xF0, 0xF1, 0x404-0x408
    RtcIndex,       // 0x70
    RtcData,        // 0x71
    GuestConsole,   // 0xE9
    IsaBridge,      // 0x4D0, 0x4D1, 0xCF9
    FwCfgSelector,  // 0x510
    FwCfgData,      // 0x511
    GuestTools,     // 0x520, 0x521
    PciConfigData,  // 0xCFC-0xCFF
    Video,
    Floppy,
    IdeControl,      // alternate status / device control (0x3F6, 0x376 and aliases)
    IdeRegister,     // command block
    DmaController1,  // 0x00-0x0F
    DmaPage,         // 0x81-0x8F
    DmaController2,  // 0xC0-0xDF
    Sound,
    Serial,
    Joystick,
    Parallel,
    Ne2000,
};

// Decoded device configuration that the port decoding depends on. Set by the
// machine build and the firmware set-up; the answering-ports bitmap must be
// rebuilt after any change.
struct IoSwitches {
    uint8_t bios_debug_console = 0;
    uint8_t guest_console = 0;  // port 0xE9
    uint8_t guest_tools = 0;    // ports 0x520/0x521
    uint8_t fw_cfg = 0;
    uint8_t pci_present = 0;
    uint8_t isa_bridge_present = 0;
    uint8_t video_kind = 0;  // 0 VGA, 1 Cirrus, 2 EGA, 3 CGA
    uint8_t ide_channel_enabled[2] = {0, 0};
    uint8_t ide_channel_has_device[2] = {0, 0};
    uint8_t opl_chips = 0;
    uint8_t opl3 = 0;
    uint8_t sound_blaster = 0;
    uint8_t sb_mixer = 0;  // SB Pro-style mixer (stereo FM)
    uint8_t sb16_irq_port = 0;
    uint8_t mpu401 = 0;
    uint8_t gus = 0;
    uint8_t gus_enabled = 0;
    uint8_t gus_midi_port = 0;
    uint8_t ne2000 = 0;
    uint16_t ne2000_base = 0x300;
};

class IoBus {
public:
    IoBus();

    MachineScheduler* scheduler = nullptr;
    SoundSystem* sound = nullptr;
    Pic* pic = nullptr;
    Pit* pit = nullptr;
    VideoCard* video = nullptr;
    MemoryBus* memory = nullptr;
    FloppyController* floppy = nullptr;
    IdeController* ide = nullptr;
    SystemBoard* board = nullptr;
    Rtc* rtc = nullptr;
    FwCfg* fw_cfg = nullptr;
    BiosDebugConsole* bios_debug_console = nullptr;
    KeyboardController* kbc = nullptr;
    SerialPorts* serial = nullptr;
    ParallelPort* parallel = nullptr;
    Joystick* joystick = nullptr;
    PciBus* pci = nullptr;
    PciIsaBridge* pci_isa_bridge = nullptr;
    GuestPort* guest_port = nullptr;
    Ne2000* ne2000 = nullptr;
    Dma* dma = nullptr;

    uint8_t answering_ports[8192];  // bit p of byte p / 8: port p answers
    IoSwitches switches;

    uint8_t In(uint16_t port, BusAccessContext* access);
    void Out(uint16_t port, uint8_t value, BusAccessContext* access);
    uint8_t CpuIn(uint16_t port, BusAccessContext* access);
    // Accesses of 8, 16 or 32 bits as the processor makes them. Most ports
    // take a wide access as consecutive byte accesses; the IDE data port (a
    // 16-bit register, and 32 bits wide behind the PCI IDE function), the PCI
    // configuration address and the firmware-configuration selector take it
    // whole. The interpreter's IN/OUT and the machine's own port writes both
    // come through here, so the two follow the same rules.
    uint32_t CpuInSized(uint16_t port, int bits, BusAccessContext* access);
    void OutSized(uint16_t port, int bits, uint32_t value, BusAccessContext* access);
    // A repeated string transfer through `port` in bulk: how many accesses
    // of `bits` may move at once with no effect but the data's (the IDE data
    // port in a disk's data phase, 16 bits wide or 32 behind the PCI IDE
    // function, short of the access that ends the block; never while a DMA
    // transfer stalls the bus at each access), and the move of n of them
    // between the port and memory at data, stepping by stride.
    uint32_t DataRunRoom(uint16_t port, int bits, bool write) const;
    void DataRun(uint16_t port, int bits, bool write, uint8_t* data, int64_t stride, uint32_t n);
    bool Peek(uint16_t port, uint64_t time, uint8_t* out);
    uint64_t PortChangeTime(uint16_t port, uint32_t width, uint64_t time);

    // Rebuilds the answering-ports bitmap from Peek at time 0.
    void RebuildAnsweringPorts();
    // Recomputes the bits of the IDE ports (after a change of the channel decode).
    void RefreshIdePorts();
    bool PortAnswers(uint16_t port) const { return (answering_ports[port >> 3] >> (port & 7)) & 1; }

    // The decode rule that a read (or a write) of `port` reaches.
    IoTarget Decode(uint16_t port, bool write) const;

private:
    int IdeDataChannel(uint16_t port) const;
    bool Ne2000DataPort(uint16_t port) const;
    bool IdeTransfers32(uint16_t port) const;
    bool PciConfigAddressPort(uint16_t port) const;
    uint32_t CpuInWord(uint16_t port, BusAccessContext* access);
    void OutWord(uint16_t port, uint16_t value, BusAccessContext* access);
    bool ConsoleOn() const;
    bool GuestConsoleOn() const;
    bool GuestToolsOn() const;
    bool FwCfgOn() const;
    bool PciOn() const;
    bool IsaBridgeOn() const;
    void WriteBoard(uint16_t port, uint8_t value, uint64_t time);
    IoTarget DecodeGeneral(uint16_t port) const;
    bool SoundDecodes(uint16_t port) const;
};
