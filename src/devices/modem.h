// The Hayes-command modem a COM port can carry. Instead of a telephone line
// it calls the machines of the network session: dialling n rings machine n's
// modem on the same COM port, and once answered the two guests exchange bytes
// as over a modem connection. Call signalling travels as serial-link events
// through the machine's NetLink queues. Main thread only.
#pragma once

#include <cstdint>

#include "devices/net_link.h"

struct StateStream;
class SerialPorts;

enum class ModemState : uint8_t { Idle = 0, Dialling = 1, Ringing = 2, Online = 3, OnlineCommand = 4 };

class Modem {
public:
    static constexpr uint64_t kNone = ~0ull;
    static constexpr uint64_t kTicksPerSecond = 28636360;

    // The port it sits on: text for the guest, the UART's divisor, the
    // status lines and the link all go through it.
    SerialPorts* ports = nullptr;
    int32_t index = 0;

    ModemState state = ModemState::Idle;
    uint8_t s_registers[32] = {};
    uint8_t echo = 1;
    uint8_t quiet = 0;
    uint8_t verbose = 1;
    uint8_t dcd_mode = 1;
    uint8_t dtr_mode = 2;
    uint8_t dtr = 0;
    uint8_t peer = 0;
    uint8_t rings = 0;
    uint8_t ring_on = 0;
    uint64_t timer = kNone;
    uint64_t last_data_time = 0;
    uint8_t escape_count = 0;
    uint64_t escape_time = 0;
    uint8_t cmd_length = 0;
    char cmd[64] = {};
    char last_command[64] = {};

    Modem() { PowerOn(); }
    // Construction and power-on: the defaults, on hook, no timer.
    void PowerOn();
    // ATZ and AT&F: S-registers and the E, Q, V, &C and &D settings.
    void RestoreDefaults();

    void ReceiveByte(uint8_t byte, uint64_t time);
    void ExecuteCommandLine(const char* line, uint64_t time);
    void SendResult(int code, uint64_t time);
    void Tick(uint64_t time);
    void Ring(uint64_t time);
    void Answer(uint64_t time);
    void Connect(uint64_t time);
    // A serial-link event for this port; `partner` is the sending machine.
    void LinkEvent(SerialLinkKind kind, uint8_t partner, const uint8_t* data, uint32_t length, uint64_t time);
    // The guest's DTR level (0 in loopback), after a modem-control write.
    void DtrChanged(uint8_t level, uint64_t time);
    // CTS and DSR always; DCD by carrier and &C; RI while ringing.
    uint8_t StatusLines() const;

    void SerializeState(StateStream& s);  // loading repairs

private:
    void Queue(const char* text, uint64_t time);
    void Send(SerialLinkKind kind, uint8_t partner, const uint8_t* data = nullptr, uint32_t length = 0);
    void OnHook();
    void ApplyLines();
    uint64_t GuardTicks() const { return uint64_t(s_registers[12]) * kTicksPerSecond / 50; }
};
