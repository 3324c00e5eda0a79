/*
 * Turns machine time into PIT ticks and works three PitCounter objects from the ports, the speaker
 * control bits and the scheduler. Counter reads, port writes and speaker changes call RunUntil
 * before they touch a counter, so an IRQ 0 edge already due is delivered under the old settings.
 * last_tick marks how far counter 0's edges have been handled, and UpdateNextEvent places the
 * scheduler slot at the first edge after it. Sound is caught up before counter 2 or its gate
 * changes.
 */
#include "devices/pit.h"

#include "devices/chipset_glue.h"
#include "devices/pic.h"

using namespace chipset;

Pit::Pit() { Reset(); }

void Pit::Reset() {
    for (auto& c : counter) c.Reset();
    last_tick = 0;
    speaker_gate = 0;
    speaker_data = 0;
    SetGate2(false, 0);
    UpdateNextEvent();
}

// SetIrq reacts to level changes and the line stays high after a pulse, so it has to drop first or
// a second pulse would do nothing.
void Pit::PulseIrq0() {
    if (!pic) return;
    pic->SetIrq(0, false);
    pic->SetIrq(0, true);
}

// Payload: reload, speaker reload (16 bits each), then one byte each for the
// channel, value, access, mode, BCD, complete, byte read, speaker gate,
// speaker data, speaker mode and edge number.
void Pit::TraceCommon(uint8_t* p, int n) const {
    Put16(p + 2, counter[2].count_register);
    p[4] = static_cast<uint8_t>(n);
    p[11] = speaker_gate;
    p[12] = speaker_data;
    p[13] = counter[2].mode;
    if (n < 0 || n > 2) return;
    const PitCounter& c = counter[n];
    Put16(p + 0, c.count_register);
    p[6] = c.access;
    p[7] = c.mode;
    p[8] = c.bcd;
    p[9] = (c.programmed && !c.write_high) ? 1 : 0;
}

// Several edges passed in one call give a single IRQ 0 pulse, while the trace records up to 64 of
// them, with flag 0x100 from the second on. A time inside the tick already handled returns at
// once, so repeated calls don't repeat an edge.
void Pit::RunUntil(uint64_t time) {
    const uint64_t t = time / kTicksPerPitTick;
    if (t <= last_tick) return;
    const uint64_t edge = counter[0].NextRisingEdge(last_tick);
    last_tick = t;
    if (edge > t) return;
    if (TraceWanted(trace, kTracePit, 0)) {
        uint64_t e = edge;
        for (int n = 1; n <= 64 && e <= t; n++) {
            TraceRecord* r = TraceBegin(trace, kTracePit, 0, n > 1 ? 0x100 : 0);
            if (r) {
                r->time = e * kTicksPerPitTick;
                TraceCommon(r->payload, 0);
                r->payload[5] = 1;
                r->payload[14] = static_cast<uint8_t>(n);
            }
            e = counter[0].NextRisingEdge(e);
        }
    }
    PulseIrq0();
    UpdateNextEvent();
}

// Read-back command: bits 1-3 select counters, bit 4 clear latches status,
// bit 5 clear latches the count.
void Pit::ReadBack(uint8_t value, uint64_t tick) {
    for (int i = 0; i < 3; i++) {
        if (!(value & (2 << i))) continue;
        if (!(value & 0x10)) counter[i].LatchStatus(tick);
        if (!(value & 0x20)) counter[i].LatchCount(tick);
    }
}

void Pit::UpdateNextEvent() {
    const uint64_t edge = counter[0].NextRisingEdge(last_tick);
    SetSlot(scheduler, kSlotPit, edge == PitCounter::kNone ? kNoEvent : edge * kTicksPerPitTick);
}

uint8_t Pit::ReadPort(uint16_t port, uint64_t time) {
    const int n = port & 3;
    if (n == 3) return 0xFF;
    if (n == 2) SoundCatchUp(time);
    RunUntil(time);
    const uint64_t t = time / kTicksPerPitTick;
    PitCounter& c = counter[n];
    if (!c.programmed) return 0;
    uint8_t value;
    uint8_t half = 0;
    // A latched status is handed out first, then a latched count, then the live count. With access
    // 3 a latched count needs two reads and is released by the second.
    if (c.status_latched) {
        value = c.status_latch;
        c.status_latched = 0;
    } else if (c.count_latched) {
        if (c.access == 3) {
            if (!c.latch_read_high) {
                value = static_cast<uint8_t>(c.output_latch);
                c.latch_read_high = 1;
                half = 1;
            } else {
                value = static_cast<uint8_t>(c.output_latch >> 8);
                c.latch_read_high = 0;
                c.count_latched = 0;
                half = 2;
            }
        } else {
            value = static_cast<uint8_t>(c.access == 2 ? c.output_latch >> 8 : c.output_latch);
            c.count_latched = 0;
        }
    } else {
        const uint16_t count = c.GetCount(t);
        if (c.access == 3) {
            value = static_cast<uint8_t>(c.read_high ? count >> 8 : count);
            half = c.read_high ? 2 : 1;
            c.read_high ^= 1;
        } else {
            value = static_cast<uint8_t>(c.access == 2 ? count >> 8 : count);
        }
    }
    if (TraceRecord* r = TraceBegin(trace, kTracePit, 4)) {
        TraceCommon(r->payload, n);
        r->payload[5] = value;
        r->payload[10] = half;
    }
    return value;
}

void Pit::WritePort(uint16_t port, uint8_t value, uint64_t time) {
    RunUntil(time);
    const uint64_t t = time / kTicksPerPitTick;
    const int p = port & 3;
    const int addressed = p == 3 ? value >> 6 : p;
    if (addressed == 2 || addressed == 3) SoundCatchUp(time);
    uint16_t flags = 0;
    if (p == 3) {
        // A control word can raise output 0 by itself: a mode 0 counter that is still low goes
        // high when 0x34 selects mode 2. NextRisingEdge reports nothing for a stopped counter, so
        // the levels before and after are compared here.
        const bool out0_before = counter[0].Output(t);
        if (addressed == 3) {
            ReadBack(value, t);
        } else if (((value >> 4) & 3) == 0) {
            counter[addressed].LatchCount(t);
        } else {
            counter[addressed].ControlWord(value);
        }
        if (addressed == 0 && !out0_before && counter[0].Output(t)) PulseIrq0();
    } else {
        PitCounter& c = counter[p];
        if (!c.programmed) {
            flags = 0x02;
        } else {
            // Load measures the running period from start_tick and reload, so a reload that has
            // fallen due must be made current first.
            c.ApplyDuePending(t);
            switch (c.access) {
                case 1: c.Load(value, t); break;
                case 2: c.Load(static_cast<uint32_t>(value) << 8, t); break;
                default:
                    // The low byte is parked until the high byte comes: 0x9C and then 0x2E load
                    // 0x2E9C, or 11932. In mode 0 the first byte already stops the count, which
                    // holds the output low until the load.
                    if (!c.write_high) {
                        c.low_byte = value;
                        c.write_high = 1;
                        if (c.mode == 0) c.counting = 0;
                    } else {
                        c.write_high = 0;
                        c.Load(static_cast<uint32_t>(value) << 8 | c.low_byte, t);
                    }
                    break;
            }
        }
    }
    if (TraceRecord* r = TraceBegin(trace, kTracePit, p == 3 ? 1 : 2, flags)) {
        TraceCommon(r->payload, addressed);
        r->payload[5] = value;
    }
    UpdateNextEvent();
}

uint8_t Pit::PeekPort(uint16_t port, uint64_t time) const {
    const int n = port & 3;
    if (n == 3) return 0xFF;
    const PitCounter& c = counter[n];
    if (!c.programmed) return 0;
    if (c.status_latched) return c.status_latch;
    uint16_t count;
    bool high;
    if (c.count_latched) {
        count = c.output_latch;
        high = c.access == 2 || (c.access == 3 && c.latch_read_high);
    } else {
        count = PeekCount(n, time / kTicksPerPitTick);
        high = c.access == 2 || (c.access == 3 && c.read_high);
    }
    return static_cast<uint8_t>(high ? count >> 8 : count);
}

void Pit::SetSpeakerControl(bool gate, bool data, uint64_t time) {
    if ((speaker_gate != 0) == gate && (speaker_data != 0) == data) return;
    RunUntil(time);
    const uint64_t t = time / kTicksPerPitTick;
    // The sound is brought up to this time while the old gate and data bits still stand; later
    // they would be applied to the past as well.
    SoundCatchUp(time);
    speaker_gate = gate;
    speaker_data = data;
    SetGate2(gate, t);
    if (TraceRecord* r = TraceBegin(trace, kTracePit, 3)) {
        TraceCommon(r->payload, 2);
        r->payload[5] = static_cast<uint8_t>(speaker_data << 1 | speaker_gate);
    }
}

bool Pit::ReadOut2(uint64_t time) const {
    const PitCounter& c = counter[2];
    if (!c.programmed) return true;
    return c.Output(time / kTicksPerPitTick);
}

// The toggle is the parity of counter 1's finished periods: with reload 18 and 40 ticks since the
// start, 40 / 18 gives 2 and the bit is 0. Otherwise it flips every 432 machine ticks, the length
// of 18 PIT ticks.
bool Pit::RefreshToggle(uint64_t time) const {
    const PitCounter& c = counter[1];
    const uint64_t t = time / kTicksPerPitTick;
    if (c.counting && (c.mode == 2 || c.mode == 3) && c.reload > 1 && t >= c.start_tick)
        return ((t + c.phase - c.start_tick) / c.reload) & 1;
    return (time / 432) & 1;
}

// Both ends are inclusive. A reload falling due inside the range splits it: for 100 to 199 with
// pending_tick 150, ticks 100 to 149 use the old values and 150 to 199 the new. The pending reload
// is then applied for good, so ranges must be asked for in rising order.
uint64_t Pit::CountSpeakerHighTicks(uint64_t first, uint64_t last) {
    if (first > last) return 0;
    PitCounter& c = counter[2];
    if (!c.counting) return (c.mode == 0 && c.programmed) ? 0 : last - first + 1;
    if (!c.gate && (c.mode == 2 || c.mode == 3)) return last - first + 1;
    uint64_t total = 0;
    const bool held_before = !c.gate && c.mode != 1 && c.mode != 5 && c.gate_low_tick < c.pending_tick;
    if (c.pending && c.pending_tick <= last && !held_before) {
        if (c.pending_tick > first) {
            total += c.CountHighTicks(first, c.pending_tick - 1);
            first = c.pending_tick;
        }
        c.ApplyDuePending(c.pending_tick);
    }
    return total + c.CountHighTicks(first, last);
}

uint16_t Pit::PeekCount(int n, uint64_t tick) const {
    if (n < 0 || n > 2) return 0;
    PitCounter copy = counter[n];
    return copy.GetCount(tick);
}

void Pit::ValidateState() {
    for (auto& c : counter) c.Validate();
}

void Pit::SerializeState(StateStream& s) {
    s.Value(last_tick);
    s.Value(speaker_gate);
    s.Value(speaker_data);
    for (auto& c : counter) c.SerializeState(s);
    // The order matters on loading: the counters are validated before UpdateNextEvent computes an
    // edge from them.
    if (!s.writing) {
        speaker_gate &= 1;
        speaker_data &= 1;
        ValidateState();
        UpdateNextEvent();
    }
}
