// The PC game port (0x200-0x207): a write fires four one-shots whose
// lengths follow the axis positions; a read shows the one-shots still
// running in bits 0-3 and the buttons, active low, in bits 4-7. The
// controls come from HostInput: a standard two-button stick, a four-button
// gamepad or a flight stick with a hat and a throttle.
#pragma once

#include <cstdint>

struct StateStream;
class HostInput;
class TraceLogger;

class Joystick {
public:
    static constexpr uint64_t kNever = ~0ull;
    static constexpr uint8_t kNoInput = 255;
    enum Type : int32_t { kNone = 0, kStandard = 1, kGamepad = 2, kFlightStick = 3 };

    uint64_t start_time = 0;
    uint64_t deadlines[4] = {};  // A-X, A-Y, B-X, B-Y
    uint8_t latched_input = kNoInput;
    HostInput* host_input = nullptr;
    TraceLogger* trace = nullptr;

    // Ticks of the one-shot for an axis at v (-32768..32767).
    static uint64_t OneShotTicks(int32_t v);

    void Reset();
    void StartOneShots(uint64_t time);
    uint8_t ReadPortLatched(uint64_t time);
    uint8_t ReadPort(uint64_t time) const;
    uint8_t AxisBits(uint64_t time) const;
    uint8_t ActiveFlightstickInput(uint8_t latched) const;
    uint64_t NextChangeTime(uint64_t time) const;
    int32_t Type() const;

    void SerializeState(StateStream& s);  // a latch above 7 loads as none

private:
    uint8_t ButtonNibble(uint8_t latched) const;
    bool InputActive(int input) const;
};
