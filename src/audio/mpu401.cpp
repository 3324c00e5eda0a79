#include "audio/mpu401.h"

#include <cstring>

#include "audio/midi_router.h"
#include "state_stream.h"

namespace {

constexpr uint8_t kLowBpm[7] = {32, 16, 16, 8, 8, 8, 8};
constexpr uint8_t kHighBpm[7] = {240, 240, 240, 240, 208, 179, 179};

}  // namespace

void Mpu401::Reset() {
    const uint8_t keep_last = last_read;
    MidiRouter* r = router;
    TraceLogger* t = trace;
    const uint8_t full = intelligent;
    *this = Mpu401(Blank{});
    router = r;
    trace = t;
    intelligent = full;
    last_read = keep_last;
    tempo = 100;
    relative_tempo = 64;
    timebase = 120;
    switch2 = 0x002A;
    host_rate = 240;
    clocks_per_beat = 12;
    beats_per_measure = 8;
    acceptance = 0xFFFF;
    for (int k = 0; k < 4; ++k) {
        tables[k].channel = static_cast<uint8_t>(k);
        tables[k].enabled = 1;
    }
    UpdateTickRate();
}

void Mpu401::UpdateTickRate() {
    int index = timebase / 24 - 2;
    index = index < 0 ? 0 : index > 6 ? 6 : index;
    uint64_t t = static_cast<uint64_t>(tempo) * relative_tempo;
    const uint64_t lo = kLowBpm[index] * 64ull, hi = kHighBpm[index] * 64ull;
    t = t < lo ? lo : t > hi ? hi : t;
    tick_rate = timebase * t;
}

int Mpu401::GetTempo() const { return timebase ? static_cast<int>(tick_rate / timebase / 64) : 0; }

void Mpu401::QueueByte(uint8_t byte) {
    if (count >= 16) return;
    queue[(head + count) & 15] = byte;
    ++count;
    if (trace) TraceEvent(2, byte, 0);
}

uint8_t Mpu401::ReadData() {
    const bool empty = count == 0;
    if (count) {
        last_read = queue[head];
        head = (head + 1) & 15;
        --count;
    }
    if (trace) TraceEvent(4, last_read, empty ? 0xFF : 0);
    return last_read;
}

void Mpu401::Send(uint8_t byte) {
    if (router) router->Write(byte, kMidiMpuIntelligent);
}

void Mpu401::WritePort(int port_bit, uint8_t value) {
    if (trace) TraceEvent((port_bit & 1) ? 1 : 0, value, 0);
    if (port_bit & 1) {
        if (intelligent && !uart_mode) {
            WriteCommand(value, false);
            return;
        }
        if (value == 0xFF) {
            if (intelligent) {
                Reset();
            } else {
                uart_mode = 0;
                head = count = 0;
            }
            Acknowledge();
            return;
        }
        if (uart_mode) return;
        if (value == 0x3F) uart_mode = 1;
        Acknowledge();
        return;
    }
    if (uart_mode) {
        if (router) router->Write(value, kMidiMpuUart);
        return;
    }
    if (!intelligent) return;
    // Track and conductor data, and want-to-send messages, belong to the
    // sequencer, which this interface does not run: a pending parameter is
    // the only data byte taken.
    if (pending_parameter) {
        SetCommandParameter(pending_parameter, value);
        pending_parameter = 0;
    }
}

void Mpu401::AllNotesOff() {
    for (Table& t : tables) {
        if (!t.enabled || !t.held_count) continue;
        for (int k = 0; k < 128; ++k) {
            if (!t.holders[k]) continue;
            Send(static_cast<uint8_t>(0x80 | t.channel));
            Send(static_cast<uint8_t>(k));
            Send(0);
        }
        if (!(switch1 & 1)) {
            Send(static_cast<uint8_t>(0xB0 | t.channel));
            Send(0x7B);
            Send(0);
        }
    }
    for (Table& t : tables) {
        t.held_count = 0;
        std::memset(t.holders, 0, sizeof t.holders);
    }
}

void Mpu401::WriteCommand(uint8_t c, bool silent) {
    if (c == 0xFF) {
        AllNotesOff();
        Reset();
        if (!silent) Acknowledge();
        return;
    }
    if (!silent) Acknowledge();
    if (c <= 0x2F) {
        if ((c & 0x0C) == 0x0C) return;
        const int midi = c & 3, play = (c >> 2) & 3, rec = (c >> 4) & 3;
        if (midi == 2 || midi == 3) {
            if (!(switch1 & 4)) Send(midi == 2 ? 0xFA : 0xFB);
            midi_clock = 1;
            if (midi == 3) {
                host_counter = saved_host_counter;
                clock_divider = saved_divider;
                measure_counter = saved_measure;
            } else {
                saved_host_counter = 0;
                saved_divider = 0;
                saved_measure = 0;
            }
            if (record_state == 1) record_state = 2;
        }
        if (play == 2) {
            playing = 1;
        } else if (play == 1) {
            playing = 0;
            requests &= 0xED00;
            AllNotesOff();
        }
        if (rec == 2) {
            record_state = midi_clock ? 2 : 1;
        } else if (rec == 1 && record_state) {
            record_state = 0;
            requests |= 1u << 11;
        }
        if (midi == 1) {
            if (!(switch1 & 4)) Send(0xFC);
            saved_host_counter = host_counter;
            saved_divider = clock_divider;
            saved_measure = measure_counter;
            midi_clock = 0;
        }
        return;
    }
    if (c <= 0x3E) {
        switch1 |= static_cast<uint16_t>(1u << (c - 0x30));
        return;
    }
    if (c == 0x3F) {
        AllNotesOff();
        uart_mode = 1;
        requests = 0;
        pending_parameter = data_mode = wts_mode = 0;
        playing = record_state = midi_clock = 0;
        return;
    }
    if (c <= 0x7F) {
        Table& t = tables[(c - 0x40) / 16];
        t.channel = c & 0x0F;
        t.enabled = 1;
        t.held_count = 0;
        std::memset(t.holders, 0, sizeof t.holders);
        return;
    }
    if (c <= 0x82) {
        clock_source = static_cast<uint8_t>(c - 0x80);
        return;
    }
    if (c <= 0x85) {
        metronome = static_cast<uint8_t>(c - 0x83);
        return;
    }
    if (c <= 0x97) {
        const uint16_t bit = static_cast<uint16_t>(1u << ((c - 0x86) / 2));
        if (c & 1)
            switch2 |= bit;
        else
            switch2 &= static_cast<uint16_t>(~bit);
        return;
    }
    if (c <= 0x9F) {
        tables[(c - 0x98) / 2].enabled = c & 1;
        return;
    }
    if (c >= 0xA0 && c <= 0xAF) {
        if (silent) return;
        if (c <= 0xA7)
            QueueByte(tracks[c & 7].counter);
        else if (c == 0xAB) {
            QueueByte(record_counter);
            record_counter = 0;
        } else if (c == 0xAC)
            QueueByte(0x15);
        else if (c == 0xAD)
            QueueByte(0x01);
        else if (c == 0xAF)
            QueueByte(tempo);
        return;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!silent) pending_parameter = c;
        return;
    }
    switch (c) {
        case 0xB1:
            relative_tempo = 64;
            UpdateTickRate();
            break;
        case 0xB8:
            for (Track& t : tracks) t = Track();
            data_mode = 0;
            requests &= static_cast<uint16_t>(~0x12FFu);
            conductor = Conductor();
            deferred_wts = 0;
            all_end = 0;
            conductor_active = (switch2 >> 4) & 1;
            active_tracks = default_tracks;
            saved_host_counter = 0;
            saved_divider = 0;
            saved_measure = 0;
            break;
        case 0xB9:
            AllNotesOff();
            for (Track& t : tracks) {
                const uint8_t rs = t.running_status;
                t = Track();
                t.running_status = rs;
            }
            if (data_mode == 1) data_mode = 0;
            requests &= 0xFF00;
            break;
        case 0xBA: record_counter = 0; break;
        default:
            if (c >= 0xC2 && c <= 0xC8) {
                timebase = static_cast<uint8_t>((c - 0xC0) * 24);
                UpdateTickRate();
            }
            // D0-D7 and DF open a want-to-send message for the sequencer,
            // which is not run here.
            break;
    }
}

void Mpu401::SetCommandParameter(uint8_t c, uint8_t v) {
    switch (c) {
        case 0xE0:
            tempo = v;
            UpdateTickRate();
            break;
        case 0xE1:
            relative_tempo = v;
            UpdateTickRate();
            break;
        case 0xE2: graduation = v; break;
        case 0xE4: clocks_per_beat = v; break;
        case 0xE6: beats_per_measure = v; break;
        case 0xE7:
            host_rate = v;
            host_counter = 0;
            break;
        case 0xEC: default_tracks = v; break;
        case 0xED: ed_value = v; break;
        case 0xEE: acceptance = static_cast<uint16_t>((acceptance & 0xFF00) | v); break;
        case 0xEF: acceptance = static_cast<uint16_t>((acceptance & 0x00FF) | (v << 8)); break;
        default: break;
    }
}

// ---------------------------------------------------------------- state

void Mpu401::SerializeState(StateStream& s) {
    s.Value(uart_mode);
    s.Array(queue, 16);
    s.Value(head);
    s.Value(count);
    s.Value(last_read);
    s.Value(playing);
    s.Value(record_state);
    s.Value(midi_clock);
    s.Value(all_end);
    s.Value(switch1);
    s.Value(switch2);
    s.Value(clock_source);
    s.Value(metronome);
    s.Value(tempo);
    s.Value(relative_tempo);
    s.Value(graduation);
    s.Value(timebase);
    s.Value(tick_phase);
    s.Value(host_rate);
    s.Value(host_counter);
    s.Value(clock_divider);
    s.Value(clocks_per_beat);
    s.Value(beats_per_measure);
    s.Value(measure_counter);
    s.Value(record_counter);
    s.Value(saved_host_counter);
    s.Value(saved_divider);
    s.Value(saved_measure);
    for (Track& t : tracks) {
        s.Value(t.counter);
        s.Array(t.message, 3);
        s.Value(t.length);
        s.Value(t.kind);
        s.Value(t.running_status);
        s.Value(t.waiting);
    }
    uint8_t zero = 0;
    s.Value(conductor.counter);
    s.Value(conductor.command);
    s.Value(conductor.parameter);
    s.Value(zero);
    s.Value(zero);
    s.Value(conductor.kind);
    s.Value(zero);
    s.Value(conductor.waiting);
    s.Value(conductor_active);
    s.Value(deferred_wts);
    s.Value(default_tracks);
    s.Value(active_tracks);
    s.Value(requests);
    s.Value(ed_value);
    s.Value(acceptance);
    s.Value(pending_parameter);
    s.Value(data_mode);
    s.Value(data_track);
    s.Value(data_index);
    s.Value(wts_mode);
    s.Value(wts_track);
    s.Value(wts_index);
    s.Value(wts_expected);
    s.Array(wts_message, 3);
    for (Table& t : tables) {
        s.Value(t.channel);
        s.Value(t.enabled);
        s.Value(t.held_count);
        s.Array(t.holders, 128);
    }
}

void Mpu401::AfterLoad() {
    head &= 15;
    if (count > 16) count = 16;
    if (record_state > 2) record_state = 2;
    if (clock_source > 2) clock_source = 2;
    if (metronome > 2) metronome = 2;
    if (timebase < 48 || timebase > 192 || timebase % 24) timebase = 120;
    UpdateTickRate();
    tick_phase %= kTickUnit;
    if (host_counter > 255) host_counter = 255;
    if (saved_host_counter > 255) saved_host_counter = 255;
    const uint8_t div_max = static_cast<uint8_t>(timebase / 24 - 1);
    if (clock_divider > div_max) clock_divider = div_max;
    if (saved_divider > div_max) saved_divider = div_max;
    const uint32_t measure = static_cast<uint32_t>(timebase / 24) * (beats_per_measure ? beats_per_measure : 256) *
                             (clocks_per_beat ? clocks_per_beat : 256);
    measure_counter %= measure;
    saved_measure %= measure;
    if (record_counter > 239) record_counter = 239;
    for (Track& t : tracks) {
        if (t.counter > 240) t.counter = 240;
        if (t.length > 3) t.length = 3;
        if (t.kind > 3) t.kind = 3;
    }
    if (conductor.counter > 240) conductor.counter = 240;
    if (conductor.kind > 3) conductor.kind = 3;
    if (data_mode > 2) data_mode = 2;
    if (data_index > 4) data_index = 4;
    if (data_mode == 1 && data_index > 3) data_index = 3;
    data_track &= 7;
    wts_track &= 7;
    if (wts_mode > 2) wts_mode = 2;
    if (wts_expected > 3) wts_expected = 3;
    const uint8_t cap = wts_expected ? wts_expected : 1;
    if (wts_index > cap) wts_index = cap;
    if (wts_mode == 1 && wts_index > 2) wts_index = 2;
    if (pending_parameter < 0xE0 || pending_parameter > 0xEF) pending_parameter = 0;
    for (Table& t : tables) {
        t.channel &= 15;
        int n = 0;
        for (uint8_t h : t.holders) n += h != 0;
        t.held_count = static_cast<uint8_t>(n);
    }
}
