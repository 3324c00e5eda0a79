// The AT-style IDE interface: two channels of two positions each (0 primary
// master, 1 primary slave, 2 secondary master, 3 secondary slave). It keeps
// the per-channel registers, routes register accesses to the selected device,
// merges the devices' events into scheduler slot 4 and drives IRQ 14 and 15.
#pragma once

#include <cstdint>
#include <istream>

#include "devices/ata_disk.h"
#include "devices/atapi_cdrom.h"

class Pic;
struct MachineScheduler;
struct StateStream;
class TraceLogger;

class IdeController {
public:
    static constexpr int kSchedulerSlot = 4;
    static constexpr uint64_t kNoEvent = ~0ull;

    IdeController();

    Pic* pic = nullptr;
    MachineScheduler* scheduler = nullptr;
    AtaDisk disks[4];
    AtapiCdRom cdrom;
    // Position taken by the ATAPI CD-ROM drive, or -1. The disk slot there is
    // never addressed.
    int32_t cdrom_position = -1;
    uint8_t device_control[2] = {};
    uint8_t features[2] = {};
    uint8_t selected[2] = {};
    uint8_t irq_level[2] = {};
    uint64_t next_event = kNoEvent;
    uint8_t channel_enable = 3;

    // Wiring by the machine: positions and trace logger of the disks.
    void Wire(Pic* pic_in, MachineScheduler* scheduler_in, TraceLogger* trace);
    void SetTimingDivisor(uint32_t divisor);

    bool PositionPresent(int position) const;
    bool ChannelHasDevice(int channel) const;

    uint8_t ReadRegister(uint16_t port);
    uint16_t ReadData(uint16_t port, uint64_t time);
    void WriteRegister(uint16_t port, uint8_t value, uint64_t time);
    void WriteData(uint16_t port, uint16_t word, uint64_t time);
    void WriteDeviceControl(int channel, uint8_t value, uint64_t time);
    // A run of data-port accesses in bulk: the words the selected disk of
    // the port's channel can take or give with nothing but its buffer
    // changing (AtaDisk::DataRunWords; 0 for a CD-ROM drive, whose every
    // word counts), and the move of n elements of `bytes` (2, or 4 for two
    // words) between its buffer and memory at data, stepping by stride.
    uint32_t DataRunWords(uint16_t port, bool write) const;
    void DataRun(uint16_t port, bool write, uint8_t* data, int64_t stride, unsigned bytes, uint32_t n);
    // Clears the selected device's pending interrupt after a status read.
    void AcknowledgeStatusRead(int channel);

    // A whole byte-wide port access as the I/O bus makes it: catch-up,
    // routing, the status-read acknowledge and the line and event updates.
    uint8_t BusRead(uint16_t port, uint64_t time);
    void BusWrite(uint16_t port, uint8_t value, uint64_t time);

    void RunUntil(uint64_t time);
    void ScheduleNextEvent();
    void UpdateInterrupt(int channel);
    void Reset();

    // Saves or loads the block; a load then bounds the fields and recomputes
    // the interrupt levels and the next event.
    void SerializeState(StateStream& s);
    void LoadState(std::istream& in);

    // The drive at this position when it is the fitted CD-ROM drive.
    AtapiCdRom* CdRomAt(int position);

private:
    AtaDisk* DiskAt(int position);
    static int ChannelOf(uint16_t port) { return (port & 0x80) ? 0 : 1; }
};
