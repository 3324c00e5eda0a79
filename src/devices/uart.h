// One 16550A serial controller: the eight registers at a COM port's base, the
// 16-byte receive and transmit FIFOs, interrupt identification, the modem
// lines with loopback, and the time each character takes on the line. The
// COM ports own two of them and give them the machine time; a Uart has no
// clock, interrupt line or port decoding of its own.
#pragma once

#include <cstdint>

struct StateStream;

class Uart {
public:
    static constexpr uint64_t kNone = ~0ull;

    uint8_t rx_data[16] = {};
    uint8_t rx_errors[16] = {};  // 0x04 parity, 0x08 framing, 0x10 break
    uint8_t rx_head = 0;
    uint8_t rx_count = 0;
    uint8_t rbr = 0;
    uint8_t tx_data[16] = {};
    uint8_t tx_head = 0;
    uint8_t tx_count = 0;
    uint8_t tsr = 0;
    uint8_t tsr_busy = 0;
    uint8_t ier = 0;
    uint8_t fcr = 0;
    uint8_t lcr = 0;
    uint8_t mcr = 0;
    uint8_t msr = 0;
    uint8_t scr = 0;
    uint8_t dll = 0, dlm = 0;
    uint8_t overrun = 0;
    uint8_t thre_pending = 0;
    uint8_t timeout_pending = 0;
    uint64_t tx_done_time = kNone;
    uint64_t rx_timeout_time = kNone;
    uint8_t modem_inputs = 0;  // 0x10 CTS, 0x20 DSR, 0x40 RI, 0x80 DCD from the attached device

    bool FifoMode() const { return fcr & 1; }
    bool Dlab() const { return lcr & 0x80; }
    bool Loopback() const { return mcr & 0x10; }
    uint32_t Divisor() const;
    uint64_t CharacterTime() const;

    // Power-on: everything but the scratch register and the divisor.
    void Reset();
    // The register as a read would return it, with no side effect.
    uint8_t ReadRegister(int offset) const;
    uint8_t LineStatus() const;
    uint8_t InterruptId() const;
    // Reads with side effects: receive buffer, identification, line status,
    // modem status. Other offsets read like ReadRegister.
    uint8_t ReadWithEffects(int offset, uint64_t time);
    void WriteRegister(int offset, uint8_t value, uint64_t time);
    void PushReceive(uint8_t byte, uint8_t errors, uint64_t time);
    void PullTransmitFifo(uint64_t time);
    // Runs the transmitter or receive-timeout event due at `time`; true with
    // `out` when a byte left for the line (never in loopback).
    bool PopTransmit(uint64_t time, uint8_t* out);
    void UpdateModemStatus();
    uint64_t NextEventTime() const { return tx_done_time < rx_timeout_time ? tx_done_time : rx_timeout_time; }

    void SerializeState(StateStream& s);
    // Makes a loaded record safe.
    void Sanitize();

private:
    int Capacity() const { return FifoMode() ? 16 : 1; }
    int Trigger() const;
    void ResetReceiver();
    void ResetTransmitter();
};
