// The AT keyboard on the 8042's keyboard line: scan code sets 1 and 2, a
// 64-byte queue, the keyboard command set, typematic repeat, LEDs and the
// power-on self-test. Its four event times run inside the keyboard
// controller's event loop, which also decides when it may transmit.
#pragma once

#include <cstdint>

struct StateStream;
class TraceLogger;

class Keyboard {
public:
    static constexpr uint64_t kNone = ~0ull;
    static constexpr uint64_t kByteTime = 26249;
    static constexpr uint64_t kSelfTestDelay = 12886362;  // power-on, 450 ms
    static constexpr uint64_t kResetSelfTest = 8590908;   // after command 0xFF, 300 ms
    static constexpr uint64_t kDelayStep = 7159090;       // 250 ms

    uint8_t queue[64] = {};
    uint8_t queue_head = 0;
    uint8_t queue_count = 0;
    uint8_t overrun_queued = 0;
    uint8_t reply[4] = {};
    uint8_t reply_count = 0;
    uint8_t last_byte_sent = 0;
    uint8_t awaiting_parameter = 0;
    uint8_t received_byte = 0;
    uint8_t may_send = 0;
    uint8_t scanning = 0;
    uint8_t scan_code_set = 2;
    uint8_t leds = 0;
    uint8_t num_lock = 0;
    uint8_t typematic = 0x2B;
    uint8_t key_table[256] = {};
    uint8_t typematic_key = 0;
    uint64_t typematic_time = kNone;
    uint64_t command_time = kNone;
    uint64_t next_byte_time = kNone;
    uint64_t self_test_time = kNone;
    TraceLogger* trace = nullptr;

    // Set-2 make code of the key whose set-1 make code is the index.
    static const uint8_t kSet2[128];
    static bool ValidKey(int code);

    void Reset(uint64_t time);
    bool KeyDown(int code, uint64_t time);
    void KeyUp(int code, uint64_t time);

    // Earliest of the four event times.
    uint64_t NextEventTime() const;
    // Runs the first due event at t in the order command, byte, self-test,
    // repeat. Returns the byte sent to the controller, or -1 when none.
    int RunEvent(uint64_t t);
    void ProcessByte(uint64_t t);
    uint8_t SendNextByte(uint64_t t);
    void CompleteSelfTest(uint64_t t);
    void RepeatKey(uint64_t t);
    void ScheduleNextByte(uint64_t time);
    // A byte from the controller (a data byte written to port 0x60).
    void Receive(uint8_t byte, uint64_t time);

    int TypematicDelayMs() const { return ((typematic >> 5) & 3) * 250 + 250; }
    int TypematicPeriodUs() const { return (((typematic & 7) | 8) << ((typematic >> 3) & 3)) * 4170; }

    void SerializeState(StateStream& s);  // loading repairs

private:
    bool Push(uint8_t b);
    void AddReply(uint8_t b);
    void Clear();
    int QueueKeyBytes(uint8_t code, bool make, uint8_t flags);
    void TraceKey(int sub, int code, int queued_from, int queued);
    void TraceEvent(int code, int reason);  // a rejected key
    void TraceCommand(uint8_t byte, uint8_t awaited);
};
