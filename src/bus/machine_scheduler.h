#pragma once
// The machine clock (28,636,360 base ticks per second) and one next-event slot
// per timed device. Devices run lazily: each posts the time of its next event
// in its own slot, and the run loop runs the processor up to the earliest one.

#include <cstdint>

#include "base/state_stream.h"

enum SchedulerSlot : int {
    kSlotPit = 0,
    kSlotVideoCard = 1,
    kSlotRtc = 2,
    kSlotFloppyController = 3,
    kSlotIdeController = 4,
    kSlotKeyboardController = 5,
    kSlotDma = 6,
    kSlotSoundSystem = 7,
    kSlotSerialPorts = 8,
    kSlotNe2000 = 9,
    kSchedulerSlotCount = 10,
};

constexpr uint64_t kMachineClockHz = 28636360;
constexpr uint64_t kNoEvent = ~0ull;  // an empty slot; compares later than any real time

struct MachineScheduler {
    uint64_t now = 0;
    uint64_t next_event[kSchedulerSlotCount] = {kNoEvent, kNoEvent, kNoEvent, kNoEvent, kNoEvent,
                                                kNoEvent, kNoEvent, kNoEvent, kNoEvent, kNoEvent};
    uint32_t tick_remainder = 0;  // in units of 1 tick / cpu_clock_hz
    uint64_t cpu_cycles = 0;
    uint32_t cycle_remainder = 0;  // in units of 1 cycle / 28,636,360
    uint64_t earliest = kNoEvent;
    int32_t earliest_slot = 0;
    uint32_t cpu_clock_hz = static_cast<uint32_t>(kMachineClockHz);
    uint32_t max_slice = 20000;

    // Power-on: time restarts at 0; clock rate and slice length are kept.
    void Reset() {
        now = 0;
        tick_remainder = 0;
        cycle_remainder = 0;
        cpu_cycles = 0;
        for (auto& e : next_event) e = kNoEvent;
        earliest = kNoEvent;
        earliest_slot = 0;
    }

    // The machine clock of a save state. Loading keeps a remainder only when
    // it is a remainder, and empties every slot: each device posts its next
    // event again after its own block.
    void SerializeState(StateStream& s) {
        s.Value(now);
        s.Value(tick_remainder);
        s.Value(cpu_cycles);
        s.Value(cycle_remainder);
        if (s.writing) return;
        if (tick_remainder >= cpu_clock_hz) tick_remainder = 0;
        if (cycle_remainder >= static_cast<uint32_t>(kMachineClockHz)) cycle_remainder = 0;
        for (auto& e : next_event) e = kNoEvent;
        earliest = kNoEvent;
        earliest_slot = 0;
    }

    // New processor clock; both conversion remainders restart.
    void SetClockRate(uint32_t hz) {
        cpu_clock_hz = hz ? hz : static_cast<uint32_t>(kMachineClockHz);
        tick_remainder = 0;
        cycle_remainder = 0;
    }

    void SetEvent(int slot, uint64_t time) {
        next_event[slot] = time;
        if (time < earliest || (time == earliest && earliest_slot >= slot)) {
            earliest = time;
            earliest_slot = slot;
        } else if (time > earliest && earliest_slot == slot) {
            Recompute();
        }
    }

    // Empties the earliest slot and returns it; the caller runs its device.
    int TakeEarliest() {
        int s = earliest_slot;
        next_event[s] = kNoEvent;
        Recompute();
        return s;
    }

    void AdvanceCycles(uint32_t n) {
        cpu_cycles += n;
        if (cpu_clock_hz == kMachineClockHz) {
            now += n;
        } else {
            uint64_t x = static_cast<uint64_t>(n) * kMachineClockHz + tick_remainder;
            now += x / cpu_clock_hz;
            tick_remainder = static_cast<uint32_t>(x % cpu_clock_hz);
        }
    }

    // Time passing without the processor (idle slices, DMA bus stalls).
    void AdvanceTicks(uint32_t t) {
        now += t;
        uint64_t x = static_cast<uint64_t>(t) * cpu_clock_hz + cycle_remainder;
        cpu_cycles += x / kMachineClockHz;
        cycle_remainder = static_cast<uint32_t>(x % kMachineClockHz);
    }

    bool Due() const { return now >= earliest; }

    // How far an event a loaded device has scheduled may lie from the loaded
    // clock. A minute of machine time covers every wait a device keeps (a
    // typematic delay, a floppy head unload, the clock chip's next second);
    // farther means the state's clock and the device disagree.
    static constexpr uint64_t kLoadedEventReach = 60 * kMachineClockHz;
    // Checks one loaded event time against the loaded clock: one out of reach
    // becomes due now, so the device neither waits for ever nor owes a
    // catch-up through all the time between. None stays none.
    void ClampLoadedEvent(uint64_t& t) const {
        if (t == kNoEvent) return;
        if (t > now ? t - now > kLoadedEventReach : now - t > kLoadedEventReach) t = now;
    }

    void Recompute() {
        uint64_t best = next_event[0];
        int slot = 0;
        for (int i = 1; i < kSchedulerSlotCount; ++i) {
            if (next_event[i] < best) {
                best = next_event[i];
                slot = i;
            }
        }
        earliest = best;
        earliest_slot = slot;
    }
};

// The per-slice record the processor carries into every memory and port
// access. The callbacks advance the machine clock to the processor's cycle.
struct BusAccessContext;
using CatchUpDevicesFn = int32_t (*)(void* user, BusAccessContext* context, uint32_t from_cycles, uint32_t to_cycles);
using SyncToCpuTimeFn = void (*)(void* user, BusAccessContext* context);
using PollSkipCyclesFn = uint32_t (*)(void* user, uint16_t port, uint32_t width);
using CyclesToTimeFn = uint64_t (*)(void* user, uint64_t cycles);
using WriteWatchFn = void (*)(void* watch_user, uint32_t address, uint8_t old_value, uint8_t new_value);

struct BusAccessContext {
    uint64_t time = 0;
    uint32_t synced_cycles = 0;
    uint32_t start_cycles = 0;
    CatchUpDevicesFn catch_up_devices = nullptr;
    SyncToCpuTimeFn sync_to_cpu_time = nullptr;
    PollSkipCyclesFn poll_skip_cycles = nullptr;
    CyclesToTimeFn cycles_to_time = nullptr;
    void* user = nullptr;
    WriteWatchFn write_watch = nullptr;
    void* write_watch_user = nullptr;
    uint8_t recheck = 0;
};
