/*
 * Models the game port as four deadlines: a write sets them from the host's axis positions and the
 * controller type, and a read compares them with the current time to form the low four bits. The
 * high four bits come from the buttons, with the flight stick sending a single code for one input
 * at a time. latched_input carries that input from one latched read to the next.
 */
#include "devices/joystick.h"

#include <algorithm>

#include "devices/chipset_glue.h"
#include "devices/host_input.h"

using namespace chipset;

namespace {
constexpr int kTraceInput = 15;
// Port bits 4-7 of the flight stick for each input, and for none.
constexpr uint8_t kFlightNibble[8] = {0x00, 0x40, 0x80, 0xC0, 0xE0, 0xD0, 0xB0, 0x70};

// Makes an analog position digital: beyond half way gives the end of the range, while -16384 to
// 16384 inclusive gives the centre.
int32_t Reduced(int32_t v) { return v < -16384 ? -32768 : (v > 16384 ? 32767 : 0); }
}  // namespace

uint64_t Joystick::OneShotTicks(int32_t v) {
    // The position as 0-100,000 ohms; the one-shot lasts 24.2 us plus 11 ns per ohm.
    const uint64_t ohms = static_cast<uint64_t>(v + 32768) * 100000 / 65535;
    // Rounded down: v = 0 is 50,000 ohms and gives 16,442 ticks, v = -32768 gives 692.
    return (ohms * 314999960ull + 692999912000ull) / 1000000000ull;
}

int32_t Joystick::Type() const { return host_input ? host_input->joystick_kind : kNone; }

void Joystick::Reset() {
    start_time = 0;
    std::fill(std::begin(deadlines), std::end(deadlines), 0);
    latched_input = kNoInput;
}

void Joystick::StartOneShots(uint64_t time) {
    start_time = time;
    const int32_t type = Type();
    int16_t used[4] = {};
    for (int i = 0; i < 4; ++i) {
        const int32_t raw = host_input ? static_cast<int16_t>(host_input->joystick_axes[i]) : 0;
        bool ends = false;
        int32_t v = raw;
        if (type == kStandard || type == kGamepad) ends = i < 2;
        // The flight stick uses axes 0, 1 and 3. An axis not in use gets kNever, so its bit stays
        // set.
        if (type == kFlightStick) ends = i != 2;
        if (type == kGamepad) v = Reduced(raw);
        deadlines[i] = ends ? time + OneShotTicks(v) : kNever;
        used[i] = ends ? static_cast<int16_t>(v) : 0;
    }
    TraceRecord* r = TraceBegin(trace, kTraceInput, 3);
    if (!r) return;
    for (int i = 0; i < 4; ++i) Put16(r->payload + 2 * i, static_cast<uint16_t>(used[i]));
    r->payload[12] = 1;
    r->payload[13] = 4;
    r->payload[15] = ButtonNibble(latched_input);
    for (int i = 0; i < 4; ++i) {
        if (deadlines[i] == kNever) continue;
        // One unit is about 143.18 ticks, so 16,442 ticks are recorded as 114.
        const uint64_t units = (deadlines[i] - time) * 1000000 / 143181800;
        r->payload[16 + i] = static_cast<uint8_t>(std::min<uint64_t>(units, 255));
    }
}

uint8_t Joystick::AxisBits(uint64_t time) const {
    uint8_t bits = 0;
    for (int i = 0; i < 4; ++i)
        if (time < deadlines[i]) bits |= static_cast<uint8_t>(1 << i);
    return bits;
}

// Inputs 0-3 are the hat directions and 4-7 are buttons 0-3.
bool Joystick::InputActive(int input) const {
    if (!host_input) return false;
    static const uint8_t kHatBit[4] = {1, 8, 2, 4};  // up, right, down, left
    if (input < 4) return (host_input->joystick_hat & kHatBit[input]) != 0;
    return (host_input->joystick_buttons[0] >> (input - 4)) & 1;
}

// A latched input wins as long as it is held: with 5 latched and held, hat up (0) changes nothing.
// Otherwise the lowest number wins, which puts the hat before the buttons.
uint8_t Joystick::ActiveFlightstickInput(uint8_t latched) const {
    if (latched < 8 && InputActive(latched)) return latched;
    for (int i = 0; i < 8; ++i)
        if (InputActive(i)) return static_cast<uint8_t>(i);
    return kNoInput;
}

uint8_t Joystick::ButtonNibble(uint8_t latched) const {
    const int32_t type = Type();
    if (!host_input || type == kNone) return 0xF0;
    const uint8_t held = host_input->joystick_buttons[0] & 0x0F;
    // A held button clears its bit: button 0 alone gives 0xE0.
    if (type == kStandard) return static_cast<uint8_t>(0xF0 & ~((held & 3) << 4));
    if (type == kGamepad) return static_cast<uint8_t>(0xF0 & ~(held << 4));
    return latched < 8 ? kFlightNibble[latched] : 0xF0;
}

// Gives the value ReadPortLatched would, but leaves latched_input unchanged.
uint8_t Joystick::ReadPort(uint64_t time) const {
    const uint8_t latch = Type() == kFlightStick ? ActiveFlightstickInput(latched_input) : kNoInput;
    return static_cast<uint8_t>(AxisBits(time) | ButtonNibble(latch));
}

uint8_t Joystick::ReadPortLatched(uint64_t time) {
    latched_input = (host_input && Type() == kFlightStick) ? ActiveFlightstickInput(latched_input) : kNoInput;
    return static_cast<uint8_t>(AxisBits(time) | ButtonNibble(latched_input));
}

uint64_t Joystick::NextChangeTime(uint64_t time) const {
    uint64_t t = kNever;
    // A deadline equal to time is already over, just as in AxisBits.
    for (uint64_t d : deadlines)
        if (d > time) t = std::min(t, d);
    return t;
}

void Joystick::SerializeState(StateStream& s) {
    StateField(s, start_time);
    for (uint64_t& d : deadlines) StateField(s, d);
    StateField(s, latched_input);
    if (!s.writing && latched_input > 7) latched_input = kNoInput;
}
