// LPT1 at 0x378-0x37A with nothing attached: the data latch and the control
// register read back so probing programs find a printer port, the status
// is fixed, and writes (strobe pulses included) go to the trace log.
#pragma once

#include <cstdint>

struct StateStream;
class TraceLogger;

class ParallelPort {
public:
    static constexpr uint8_t kStatus = 0x7F;  // selected, paper end, not busy, no acknowledge

    uint8_t data = 0;
    uint8_t control = 0;  // strobe, auto-feed, initialise, select-in, interrupt enable
    TraceLogger* trace = nullptr;

    static bool IsPort(uint16_t port) { return (port & 0x3FF) >= 0x378 && (port & 0x3FF) <= 0x37A; }
    void Reset() { data = control = 0; }
    uint8_t ReadPort(uint16_t port) const;
    void WritePort(uint16_t port, uint8_t value);
    void SerializeState(StateStream& s);

private:
    void TraceEvent(int kind, uint16_t port, uint8_t value, uint8_t extra);
};
