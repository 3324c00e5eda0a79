// COM1 (0x3F8, IRQ 4) and COM2 (0x2F8, IRQ 3), each a 16550A. The ports run
// the UARTs' character timing through scheduler slot 8, drive the two IRQ
// lines, carry the Microsoft serial mouse on COM1, and connect a port to a
// null-modem cable or a Hayes modem whose traffic crosses the machine's
// NetLink serial-link queues.
#pragma once

#include <cstdint>

#include "devices/modem.h"
#include "devices/mouse.h"
#include "devices/uart.h"

struct StateStream;
struct MachineScheduler;
class Pic;
class TraceLogger;
class HostInput;
class NetLink;

// What a COM port carries besides its UART: the attachment and the ring of
// bytes waiting to enter the receiver at the line rate.
struct ComPort {
    static constexpr uint32_t kRingBytes = 4096;
    int32_t index = 0;
    int32_t attachment = 0;  // 0 none, 1 null modem, 2 modem
    uint8_t ring[kRingBytes] = {};
    uint16_t ring_head = 0;
    uint16_t ring_count = 0;
    uint64_t ring_time = 0;
    uint8_t local_lines = 0;   // the guest's DTR (bit 0) and RTS (bit 1)
    uint8_t remote_lines = 0;  // the null-modem partner's
    uint32_t ring_dropped = 0;
};

class SerialPorts {
public:
    static constexpr uint64_t kNone = ~0ull;
    static constexpr uint32_t kMouseDivisor = 96;  // 1200 baud

    Uart uarts[2];
    ComPort ports[2];
    Modem modems[2];
    NetLink* link = nullptr;
    SerialMouseState mouse;
    Pic* pic = nullptr;
    MachineScheduler* scheduler = nullptr;
    TraceLogger* trace = nullptr;
    uint8_t serial_mouse_on = 0;
    uint8_t irq_level[2] = {};
    uint8_t mcr_lines[2] = {};

    SerialPorts();
    SerialPorts(const SerialPorts&) = delete;
    SerialPorts& operator=(const SerialPorts&) = delete;

    static int ComPortIndex(uint16_t port);
    static bool IsComPort(uint16_t port) { return ComPortIndex(port) >= 0; }

    // From the machine configuration: mouse 2 is the serial mouse on COM1
    // (which then carries nothing else); link settings 1 null modem, 2 modem.
    void Configure(bool serial_mouse, int com1_link, int com2_link);
    void Reset();
    uint8_t ReadPort(uint16_t port, uint64_t time);
    void WritePort(uint16_t port, uint8_t value, uint64_t time);
    uint8_t PeekPort(uint16_t port) const;
    void RunUntil(uint64_t time);
    uint64_t NextEventTime() const;
    void ScheduleNextEvent();
    void UpdateIrq();
    // Once a frame, at its start: the serial-link events waiting in the
    // NetLink's inbound queue.
    void Update(uint64_t time);
    // Bytes for the port's receiver, entering it one character time apart;
    // what does not fit in the ring is counted and dropped.
    void QueueReceiveText(int index, const uint8_t* bytes, uint32_t length, uint64_t time);
    // The attachment's CTS, DSR, RI and DCD into the UART's modem status.
    void UpdateModemLines(int index);

    void SerializeState(StateStream& s);  // loading repairs and drives the IRQ lines

private:
    void DeliverByte(int index, uint8_t byte, uint64_t time);
    uint64_t PortEventTime(int index) const;
    void PumpPort(int index, uint64_t time);
    void PushLink(int index, SerialLinkKind kind, const uint8_t* data, uint32_t length);
    void ModemControlChanged(int index, uint64_t time);
    void RunMouseEvent(uint64_t t);
    void OfferMouseByte(uint8_t byte, uint64_t t);
    void TraceEvent(int kind, int index, uint8_t arg, uint8_t value, uint8_t extra, uint8_t dlab_flag = 0);
};
