// One counter of the 8254 interval timer, computed in closed form: it keeps
// when its current period started, its reload and its phase, and derives the
// count, the output level, the next rising edge and the time its output was
// high for any PIT tick (1/24 of the machine clock).
#pragma once

#include <cstdint>

struct StateStream;

class PitCounter {
public:
    static constexpr uint64_t kNone = ~0ull;

    uint16_t count_register = 0;
    uint16_t output_latch = 0;
    uint8_t low_byte = 0;
    uint8_t access = 0;  // 1 low only, 2 high only, 3 low then high
    uint8_t mode = 0;
    uint8_t bcd = 0;
    uint8_t programmed = 0;
    uint8_t counting = 0;
    uint8_t count_latched = 0;
    uint8_t read_high = 0;
    uint8_t write_high = 0;
    uint8_t latch_read_high = 0;
    uint64_t start_tick = 0;
    uint32_t reload = 1;
    uint32_t phase = 0;
    uint8_t pending = 0;
    uint64_t pending_tick = 0;
    uint32_t pending_reload = 1;
    uint32_t pending_phase = 0;
    uint8_t gate = 1;
    uint64_t gate_low_tick = 0;
    uint64_t load_tick = kNone;
    uint8_t status_latch = 0;
    uint8_t status_latched = 0;

    void Reset();
    static uint32_t ReloadValue(uint32_t value, bool bcd);

    // The tick capped at gate_low_tick while a low gate holds the count.
    uint64_t EffectiveTick(uint64_t tick) const;
    // Makes a pending reload current when the (held) tick has reached it.
    void ApplyDuePending(uint64_t tick);

    void Load(uint32_t value, uint64_t tick);
    uint16_t GetCount(uint64_t tick);
    bool Output(uint64_t tick) const;
    // First rising edge of the output strictly after `after`; kNone when
    // there is none.
    uint64_t NextRisingEdge(uint64_t after) const;
    // Ticks of output high in [first, last], without changing the counter.
    uint64_t CountHighTicks(uint64_t first, uint64_t last) const;

    void ControlWord(uint8_t value);
    void LatchCount(uint64_t tick);
    void LatchStatus(uint64_t tick);
    void SetGate(bool level, uint64_t tick);

    void SerializeState(StateStream& s);  // 66 bytes
    void Validate();

private:
    bool Held() const { return !gate && mode != 1 && mode != 5; }
    bool OutputWith(uint64_t t, uint64_t start, uint32_t rel, uint32_t ph) const;
    uint64_t EdgeWith(uint64_t after, uint64_t start, uint32_t rel, uint32_t ph) const;
    uint64_t HighTicksFrom(uint64_t a, uint64_t b) const;
};
