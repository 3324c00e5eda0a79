// The 8254 programmable interval timer with the PC speaker's two control
// bits. Counter 0 drives IRQ 0, counter 1 paces the refresh toggle of port
// 0x61, counter 2 (gated by port 0x61 bit 0) drives the speaker.
#pragma once

#include <cstdint>

#include "devices/pit_counter.h"

struct StateStream;
struct MachineScheduler;
class TraceLogger;
class Pic;

constexpr uint16_t PIT_CNT0 = 0x40;
constexpr uint16_t PIT_CNT1 = 0x41;
constexpr uint16_t PIT_CNT2 = 0x42;
constexpr uint16_t PIT_CTRL = 0x43;

// Brings the sound devices (and the speaker source) up to a machine time
// before a change that the speaker can hear. Wired by the machine core to the
// sound system; may be null.
using PitSoundCatchUpFn = void (*)(void* context, uint64_t time);

class Pit {
public:
    static constexpr uint64_t kTicksPerPitTick = 24;

    Pit();

    Pic* pic = nullptr;
    MachineScheduler* scheduler = nullptr;
    PitSoundCatchUpFn sound_catch_up = nullptr;
    void* sound_context = nullptr;
    TraceLogger* trace = nullptr;
    PitCounter counter[3];
    uint64_t last_tick = 0;
    uint8_t speaker_gate = 0;
    uint8_t speaker_data = 0;

    void Reset();
    // Processes counter 0's rising edges up to the machine time (IRQ 0).
    void RunUntil(uint64_t time);
    void UpdateNextEvent();

    uint8_t ReadPort(uint16_t port, uint64_t time);
    void WritePort(uint16_t port, uint8_t value, uint64_t time);
    // Side-effect-free read for the debugger.
    uint8_t PeekPort(uint16_t port, uint64_t time) const;

    void SetSpeakerControl(bool gate, bool data, uint64_t time);
    bool ReadOut2(uint64_t time) const;
    bool RefreshToggle(uint64_t time) const;
    uint64_t CountSpeakerHighTicks(uint64_t first_tick, uint64_t last_tick_incl);
    uint16_t PeekCount(int n, uint64_t tick) const;
    void SetGate2(bool level, uint64_t tick) { counter[2].SetGate(level, tick); }

    void SerializeState(StateStream& s);  // 208 bytes; loading validates
    void ValidateState();

private:
    void SoundCatchUp(uint64_t time) {
        if (sound_catch_up) sound_catch_up(sound_context, time);
    }
    void PulseIrq0();
    void ReadBack(uint8_t value, uint64_t tick);
    void TraceCommon(uint8_t* payload, int n) const;
};
