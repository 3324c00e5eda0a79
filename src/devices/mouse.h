// The PS/2 mouse on the 8042's auxiliary line, and the packet builder of the
// Microsoft serial mouse that the COM ports carry. Both read the host motion
// and buttons from HostInput; the PS/2 mouse has no timer of its own: its
// three event times run inside the keyboard controller's event loop.
#pragma once

#include <cstdint>
#include <initializer_list>

struct StateStream;
struct KbcAuxDevice;
class TraceLogger;
class HostInput;

// The serial mouse's line state; the COM ports own it and drive its times.
struct SerialMouseState {
    static constexpr uint64_t kNone = ~0ull;
    uint8_t packet[4] = {};
    uint8_t pending = 0;  // bytes still to send from packet, first first
    uint8_t last_buttons = 0;
    uint8_t rts = 0;
    uint8_t on = 0;  // identified itself and reports
    uint64_t id_time = kNone;
    uint64_t next_byte_time = kNone;
    uint64_t next_sample_time = kNone;
    HostInput* host_input = nullptr;
    TraceLogger* trace = nullptr;

    void Clear();
    void SerializeState(StateStream& s);  // loading repairs
};

class Mouse {
public:
    static constexpr uint64_t kNone = ~0ull;
    static constexpr uint64_t kByteTime = 26249;
    static constexpr uint64_t kPowerOnSampleDelay = 286363;  // 10 ms
    static constexpr uint64_t kSerialBytePeriod = 238636;    // 10 bits at 1200 baud
    static constexpr uint64_t kSerialIdDelay = 400909;       // 14 ms
    static constexpr int32_t kMotionLimit = 65536;

    uint8_t queue[8] = {};
    uint8_t queue_count = 0;
    uint8_t last_reply[4] = {};
    uint8_t last_reply_length = 0;
    uint8_t awaiting_parameter = 0;
    uint8_t received_byte = 0;
    uint8_t resend_toggle = 0;
    uint8_t may_send = 0;
    uint8_t reporting = 0;
    uint8_t remote = 0;
    uint8_t wrap = 0;
    uint8_t saved_remote = 0;
    uint8_t scaling_2to1 = 0;
    uint8_t resetting = 0;
    uint8_t resolution = 2;
    uint8_t sample_rate = 100;
    uint8_t last_buttons = 0;
    int32_t motion_x = 0, motion_y = 0;        // counts; y positive is up
    int32_t remainder_x = 0, remainder_y = 0;  // eighths of a count
    uint64_t command_time = kNone;
    uint64_t next_byte_time = kNone;
    uint64_t sample_time = kNone;
    HostInput* host_input = nullptr;
    TraceLogger* trace = nullptr;

    static bool ValidSampleRate(int rate);

    void Reset(uint64_t time);
    uint64_t NextEventTime() const;
    // Runs the first due event at t (command, byte, sample); returns the byte
    // sent to the controller or -1.
    int RunEvent(uint64_t t);
    void ProcessByte(uint64_t t);
    uint8_t SendNextByte(uint64_t t);
    void Sample(uint64_t t);
    void BuildPacket(bool stream);
    void Receive(uint8_t byte, uint64_t time);
    void SetMaySend(bool allowed, uint64_t time);
    // Connects this mouse to the controller's auxiliary line.
    void AttachTo(KbcAuxDevice& aux);

    static void BuildSerialPacket(SerialMouseState& m, uint64_t t);
    static void TraceSerialPacket(SerialMouseState& m, const uint8_t* bytes, int length, uint16_t flags);

    void SerializeState(StateStream& s);  // loading repairs

private:
    void Queue(uint8_t b);
    void Reply(std::initializer_list<uint8_t> bytes);
    void ArmNextByte(uint64_t t);
    void TakeHostMotion(uint64_t t);
    void TraceCommand(uint8_t received, uint8_t awaited, uint16_t flags);
    void TracePacket(const uint8_t* bytes, int length);
};
