/*
 * Answers for a tick by arithmetic instead of stepping: the distance from start_tick plus phase,
 * taken against reload, gives the count, the output and the edges. Load and SetGate move that
 * starting point, and ControlWord stops the counter until a new one is set. A count written to a
 * running periodic counter waits in the pending fields until ApplyDuePending makes it current. A
 * low gate freezes time through EffectiveTick in the modes that Held covers.
 */
#include "devices/pit_counter.h"

#include <algorithm>

#include "base/state_stream.h"

void PitCounter::Reset() {
    *this = PitCounter();
    reload = 1;
    pending_reload = 1;
    gate = 1;
    load_tick = kNone;
}

uint32_t PitCounter::ReloadValue(uint32_t value, bool bcd_mode) {
    // Zero stands for the largest count, 0x10000 in binary or 10000 in BCD. BCD digits are
    // weighted, so 0x1234 gives 1234.
    value &= 0xFFFF;
    if (!bcd_mode) return value ? value : 0x10000;
    const uint32_t decimal =
        ((value >> 12) & 0xF) * 1000 + ((value >> 8) & 0xF) * 100 + ((value >> 4) & 0xF) * 10 + (value & 0xF);
    return decimal ? decimal : 10000;
}

uint64_t PitCounter::EffectiveTick(uint64_t tick) const {
    if (Held()) return std::min(tick, gate_low_tick);
    return tick;
}

void PitCounter::ApplyDuePending(uint64_t tick) {
    if (pending && EffectiveTick(tick) >= pending_tick) {
        // The new period starts at pending_tick, not at the tick asked about, so a late call gives
        // the same result as a punctual one.
        start_tick = pending_tick;
        reload = pending_reload;
        phase = pending_phase;
        pending = 0;
    }
}

void PitCounter::Load(uint32_t value, uint64_t tick) {
    const uint32_t r = ReloadValue(value, bcd);
    count_register = static_cast<uint16_t>(value);
    if (mode == 1 || mode == 5) return;  // waits for a gate trigger
    const bool periodic = mode == 2 || mode == 3;
    if (periodic && !gate) {
        counting = 1;
        start_tick = gate_low_tick = tick + 1;
        reload = r;
        phase = 0;
        pending = 0;
        load_tick = kNone;  // the count waits for the gate
        return;
    }
    if (periodic && counting && tick >= start_tick) {
        // A running periodic counter takes the new count at the end of the
        // running period (in mode 3, at the end of a running high half).
        const uint64_t e = phase + (tick - start_tick);
        // For reload 100 started at tick 1000 with phase 0, a mode 2 write at 1250 gives k = 50
        // and takes effect at 1300. In mode 3 a write at 1220 falls in the high half, so the
        // switch comes at 1250 and the new period begins at its low half.
        const uint64_t k = e % reload;
        uint64_t end = e - k + reload;
        uint32_t new_phase = 0;
        if (mode == 3 && k < (reload + 1) / 2) {
            end = e - k + (reload + 1) / 2;
            new_phase = (r + 1) / 2;
        }
        pending = 1;
        pending_reload = r;
        pending_phase = new_phase;
        pending_tick = load_tick = start_tick - phase + end;
        return;
    }
    counting = 1;
    start_tick = load_tick = tick + 1;
    reload = r;
    phase = 0;
    pending = 0;
    if (!gate) gate_low_tick = tick + 1;
}

uint16_t PitCounter::GetCount(uint64_t tick) {
    if (!counting) return count_register;
    ApplyDuePending(tick);
    const uint64_t t = EffectiveTick(tick);
    uint64_t c;
    if (t < start_tick) {
        c = reload;
    } else {
        const uint64_t e = phase + (t - start_tick);
        if (mode == 2) {
            c = reload - e % reload;
        } else if (mode == 3) {
            // Mode 3 counts down by two in both halves, and an odd reload spends its extra tick in
            // the high half. Reload 5 gives 4, 2, 0 while high and 4, 2 while low.
            const uint64_t k = e % reload;
            const uint64_t h = (reload + 1) / 2;
            const uint64_t even = reload & ~1u;
            c = k < h ? even - 2 * k : even - 2 * (k - h);
        } else {
            // These modes run on past zero: with reload 3, the count 4 ticks after the start is
            // 0xFFFF in binary or 9999 in BCD.
            const uint64_t m = bcd ? 10000 : 0x10000;
            c = (m + reload - e % m) % m;
        }
    }
    if (bcd) {
        c %= 10000;
        return static_cast<uint16_t>(((c / 1000) << 12) | (((c / 100) % 10) << 8) | (((c / 10) % 10) << 4) | (c % 10));
    }
    return static_cast<uint16_t>(c & 0xFFFF);
}

bool PitCounter::OutputWith(uint64_t t, uint64_t start, uint32_t rel, uint32_t ph) const {
    if (t < start) return mode != 0;
    const uint64_t e = ph + (t - start);
    switch (mode) {
        case 0:
        case 1: return e >= rel;
        case 2: return e % rel != rel - 1;
        case 3: return e % rel < (rel + 1) / 2;
        default: return e != rel;
    }
}

bool PitCounter::Output(uint64_t tick) const {
    if (!counting) return mode != 0;
    if (!gate && (mode == 2 || mode == 3)) return true;
    const uint64_t t = EffectiveTick(tick);
    if (pending && t >= pending_tick) return OutputWith(t, pending_tick, pending_reload, pending_phase);
    return OutputWith(t, start_tick, reload, phase);
}

uint64_t PitCounter::EdgeWith(uint64_t after, uint64_t start, uint32_t rel, uint32_t ph) const {
    uint64_t edge;
    switch (mode) {
        case 0:
        case 1: edge = start + rel; break;
        case 4:
        case 5: edge = start + rel + 1; break;
        default: {
            if (rel < 2) return kNone;
            const uint64_t origin = start - ph;
            if (after < start) return origin + rel;
            return origin + ((after - origin) / rel + 1) * rel;
        }
    }
    return edge > after ? edge : kNone;
}

uint64_t PitCounter::NextRisingEdge(uint64_t after) const {
    if (!counting || Held()) return kNone;
    uint64_t edge = EdgeWith(after, start_tick, reload, phase);
    if (pending && (edge == kNone || edge > pending_tick)) {
        // The old settings hold up to pending_tick, so an edge at or before it stands, and a later
        // one is recomputed with the new reload and phase.
        const uint64_t from = std::max(after, pending_tick ? pending_tick - 1 : 0);
        edge = EdgeWith(from, pending_tick, pending_reload, pending_phase);
    }
    return edge;
}

// High ticks in [a, b] for ticks at or after start_tick... or before it, with
// the current (non-pending) values and no gate hold.
uint64_t PitCounter::HighTicksFrom(uint64_t a, uint64_t b) const {
    uint64_t total = 0;
    if (a < start_tick) {
        const uint64_t last = std::min(b, start_tick - 1);
        if (mode != 0) total += last - a + 1;
        if (b < start_tick) return total;
        a = start_tick;
    }
    // e and f bound the range as [e, f) in ticks from the period's origin, so the cases can
    // subtract what lies before e from what lies before f. In mode 2 with reload 4, e = 2 and f =
    // 10 hold 8 ticks; 10 / 4 - 2 / 4 = 2 of them are low, leaving 6.
    const uint64_t e = phase + (a - start_tick);
    const uint64_t f = phase + (b + 1 - start_tick);
    const uint64_t d = reload;
    switch (mode) {
        case 2: total += (f - e) - (f / d - e / d); break;
        case 3: {
            const uint64_t h = (d + 1) / 2;
            total += h * (f / d - e / d) + std::min(f % d, h) - std::min(e % d, h);
            break;
        }
        case 4:
        case 5: total += (f - e) - ((e <= d && d < f) ? 1 : 0); break;
        default: total += f <= d ? 0 : f - std::max(e, d); break;
    }
    return total;
}

uint64_t PitCounter::CountHighTicks(uint64_t a, uint64_t b) const {
    if (a > b) return 0;
    uint64_t total = 0;
    // For 100 to 199 with the gate fallen at 150, ticks 151 to 199 take the frozen level and 100
    // to 150 are counted as usual.
    if (Held() && b > gate_low_tick) {
        // The output stays as it was when the gate fell.
        const uint64_t from = std::max(a, gate_low_tick + 1);
        const bool high = gate_low_tick < start_tick ? mode != 0 : OutputWith(gate_low_tick, start_tick, reload, phase);
        if (high) total += b - from + 1;
        if (a > gate_low_tick) return total;
        b = gate_low_tick;
    }
    return total + HighTicksFrom(a, b);
}

void PitCounter::ControlWord(uint8_t value) {
    access = (value >> 4) & 3;
    mode = (value >> 1) & 7;
    if (mode > 5) mode -= 4;
    bcd = value & 1;
    programmed = 1;
    counting = 0;
    count_latched = 0;
    read_high = 0;
    write_high = 0;
    latch_read_high = 0;
    pending = 0;
    status_latched = 0;
    load_tick = kNone;
}

void PitCounter::LatchCount(uint64_t tick) {
    if (!programmed || count_latched) return;
    output_latch = GetCount(tick);
    count_latched = 1;
    latch_read_high = 0;
}

void PitCounter::LatchStatus(uint64_t tick) {
    if (!programmed || status_latched) return;
    ApplyDuePending(tick);
    // A mode 0 load at tick 10 sets load_tick to 11, so the null-count bit is set at 10 and clear
    // at 11; kNone keeps it set until a count starts.
    const bool null_count = tick < load_tick;
    status_latch =
        static_cast<uint8_t>((Output(tick) ? 0x80 : 0) | (null_count ? 0x40 : 0) | (access << 4) | (mode << 1) | bcd);
    status_latched = 1;
}

void PitCounter::SetGate(bool level, uint64_t tick) {
    if ((gate != 0) == level) return;
    // This must come before gate changes, since the old gate decides whether a pending reload was
    // reached.
    ApplyDuePending(tick);
    gate = level;
    if (!level) {
        gate_low_tick = tick;
        return;
    }
    if (!programmed) return;
    if (mode == 0 || mode == 4) {
        if (counting && tick > gate_low_tick) {
            // Moving the start by the held time resumes the count where it stopped: start 100, low
            // at 130 and high at 200 give start 170, so 30 ticks have elapsed as before.
            const uint64_t held_for = tick - gate_low_tick;
            start_tick += held_for;
            if (pending) pending_tick += held_for;
        }
        return;
    }
    if ((mode == 2 || mode == 3) && !counting) return;
    // A rising gate triggers modes 1 and 5, and restarts 2 and 3 from the last count written,
    // which replaces a pending one.
    start_tick = load_tick = tick + 1;
    counting = 1;
    reload = ReloadValue(count_register, bcd);
    phase = 0;
    pending = 0;
}

void PitCounter::SerializeState(StateStream& s) {
    s.Value(count_register);
    s.Value(output_latch);
    s.Value(low_byte);
    s.Value(access);
    s.Value(mode);
    s.Value(bcd);
    s.Value(programmed);
    s.Value(counting);
    s.Value(count_latched);
    s.Value(read_high);
    s.Value(write_high);
    s.Value(latch_read_high);
    s.Value(start_tick);
    s.Value(reload);
    s.Value(phase);
    s.Value(pending);
    s.Value(pending_tick);
    s.Value(pending_reload);
    s.Value(pending_phase);
    s.Value(gate);
    s.Value(gate_low_tick);
    s.Value(load_tick);
    s.Value(status_latch);
    s.Value(status_latched);
}

void PitCounter::Validate() {
    access &= 3;
    if (mode > 5) mode = 0;
    // Both reloads are divisors, so they are clamped to at least 1 before the phases are reduced
    // by them.
    reload = std::clamp<uint32_t>(reload, 1, 0x10000);
    pending_reload = std::clamp<uint32_t>(pending_reload, 1, 0x10000);
    phase %= reload;
    pending_phase %= pending_reload;
}
