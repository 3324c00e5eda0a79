// The 8042 keyboard controller: ports 0x60/0x64 between the processor and the
// keyboard and PS/2 mouse lines, its command byte and internal RAM, the output
// port (A20 and reset lines), IRQ 1 and IRQ 12, and set-2 to set-1
// translation. All timed work of the controller, the keyboard and the mouse
// runs inside RunUntil, which posts the next event into scheduler slot 5.
#pragma once

#include <cstdint>

struct StateStream;
struct MachineScheduler;
class TraceLogger;
class Pic;
class SystemBoard;
class Keyboard;

// The PS/2 mouse's side of the auxiliary line. The machine core fills it
// when the machine has a PS/2 mouse; without it the aux line is absent.
struct KbcAuxDevice {
    void* context = nullptr;
    // Earliest of the device's event times (all ones when none).
    uint64_t (*next_event_time)(void* context) = nullptr;
    // Runs the device's earliest event at t; returns a byte it sends, or -1.
    int (*run_event)(void* context, uint64_t t) = nullptr;
    // When the device is still processing a received byte, that time; else all ones.
    uint64_t (*command_time)(void* context) = nullptr;
    // A byte from the controller (command 0xD4).
    void (*receive)(void* context, uint8_t byte, uint64_t time) = nullptr;
    // Whether the device may transmit; it arms or drops its next byte time.
    void (*set_may_send)(void* context, bool may_send, uint64_t time) = nullptr;
};

class KeyboardController {
public:
    static constexpr uint64_t kNone = ~0ull;
    static constexpr uint64_t kInputDelay = 572;
    static constexpr uint64_t kByteTime = 26249;
    static constexpr uint64_t kAuxTimeout = 429545;

    Pic* pic = nullptr;
    MachineScheduler* scheduler = nullptr;
    SystemBoard* board = nullptr;
    Keyboard* keyboard = nullptr;
    KbcAuxDevice mouse;  // absent while run_event is null
    TraceLogger* trace = nullptr;

    uint8_t ram[32] = {};
    uint8_t output_port = 0xCF;
    uint8_t output_byte = 0;
    uint8_t output_full = 0;
    uint8_t output_from_aux = 0;
    uint8_t pending_byte = 0;
    uint8_t pending_from_aux = 0;
    uint8_t pending_present = 0;
    uint8_t input_byte = 0;
    uint8_t input_full = 0;
    uint8_t input_is_command = 0;
    uint8_t awaiting_data = 0;
    uint8_t break_prefix_seen = 0;
    uint8_t time_out = 0;
    uint64_t input_time = kNone;
    uint64_t aux_timeout_time = kNone;
    uint64_t refill_time = kNone;

    static const uint8_t kTranslate[128];

    bool HasMouse() const { return mouse.run_event != nullptr; }

    void Reset();
    uint64_t RunUntil(uint64_t time);
    uint64_t ScheduleNextEvent();
    uint64_t NextEventTime() const;

    uint8_t ReadPort(uint16_t port, uint64_t time);
    void WritePort(uint16_t port, uint8_t value, uint64_t time);
    uint8_t PeekPort(uint16_t port) const;
    uint8_t Status() const;

    void QueueOutputByte(uint8_t value, bool from_aux);
    void UpdateDeviceClocks(uint64_t time);
    void UpdateIrqs();
    // A byte the keyboard sends (translated when command byte bit 6 is set).
    void DeliverKeyboardByte(uint8_t value);

    void SerializeState(StateStream& s);  // loading repairs
    void TraceEvent(int kind, uint8_t value, uint8_t source, uint8_t extra, uint16_t flags = 0);

private:
    void TakeInput(uint64_t t);
    void ControllerCommand(uint8_t command, uint64_t t);
    void CommandData(uint8_t command, uint8_t value, uint64_t t);
    uint64_t Now() const;
};
