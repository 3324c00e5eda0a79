// COM1 (0x3F8, IRQ 4) and COM2 (0x2F8, IRQ 3), each a 16550A. The ports run
// the UARTs' character timing through scheduler slot 8, drive the two IRQ
// lines, and carry the Microsoft serial mouse on COM1. Nothing else can be
// plugged in yet: null-modem and modem links count as no attachment.
#pragma once

#include <cstdint>

#include "devices/mouse.h"
#include "devices/uart.h"

struct StateStream;
struct MachineScheduler;
class Pic;
class TraceLogger;
class HostInput;

class SerialPorts {
public:
    static constexpr uint64_t kNone = ~0ull;
    static constexpr uint32_t kMouseDivisor = 96;  // 1200 baud

    Uart uarts[2];
    SerialMouseState mouse;
    Pic* pic = nullptr;
    MachineScheduler* scheduler = nullptr;
    TraceLogger* trace = nullptr;
    uint8_t serial_mouse_on = 0;
    uint8_t irq_level[2] = {};
    uint8_t mcr_lines[2] = {};
    uint8_t link_noted[2] = {};  // an unsupported link setting was logged once

    static int ComPortIndex(uint16_t port);
    static bool IsComPort(uint16_t port) { return ComPortIndex(port) >= 0; }

    // From the machine configuration: mouse 2 is the serial mouse on COM1;
    // link settings 1 (null modem) and 2 (modem) are not supported yet.
    void Configure(bool serial_mouse, int com1_link, int com2_link);
    void Reset();
    uint8_t ReadPort(uint16_t port, uint64_t time);
    void WritePort(uint16_t port, uint8_t value, uint64_t time);
    uint8_t PeekPort(uint16_t port) const;
    void RunUntil(uint64_t time);
    uint64_t NextEventTime() const;
    void ScheduleNextEvent();
    void UpdateIrq();

    void SerializeState(StateStream& s);  // loading repairs and drives the IRQ lines

private:
    void DeliverByte(int index, uint8_t byte, uint64_t time);
    void ModemControlChanged(int index, uint64_t time);
    void RunMouseEvent(uint64_t t);
    void OfferMouseByte(uint8_t byte, uint64_t t);
    void TraceEvent(int kind, int index, uint8_t arg, uint8_t value, uint8_t extra, uint8_t dlab_flag = 0);
};
