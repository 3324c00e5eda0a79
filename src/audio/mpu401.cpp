/*
 * Emulates the MIDI interface as a state machine driven from two sides: WritePort takes host
 * bytes, and Advance turns machine time into sequencer ticks. Timed events wait in the tracks and
 * the conductor; Tick counts them down, sends or runs them, and sets bits in requests to ask for
 * more data. RaiseRequest turns one such bit at a time into a byte for the host, and only when the
 * queue is empty and no track or conductor event is being filled in. Code that sets a request bit
 * therefore relies on the RaiseRequest call at the end of WritePort or Tick. Outgoing MIDI goes
 * through Send, and notes played by tracks are first checked against the four tables. After a
 * state load, AfterLoad must run to bring the fields back into range and rebuild tick_rate.
 */
#include "audio/mpu401.h"

#include <algorithm>
#include <cstring>

#include "audio/midi_router.h"
#include "base/state_stream.h"

namespace {

// Lowest and highest tempo in beats per minute, indexed by timebase / 24 - 2, so the seven entries
// stand for timebases 48, 72, 96, 120, 144, 168 and 192.
constexpr uint8_t kLowBpm[7] = {32, 16, 16, 8, 8, 8, 8};
constexpr uint8_t kHighBpm[7] = {240, 240, 240, 240, 208, 179, 179};

}  // namespace

void Mpu401::Reset() {
    // The assignment below wipes the whole object, so whatever must outlive a reset is copied out
    // first. Keeping last_read means a read from an empty queue still returns the byte read before
    // the reset.
    const uint8_t keep_last = last_read;
    MidiRouter* r = router;
    TraceLogger* t = trace;
    const uint8_t full = intelligent;
    *this = Mpu401(Blank{});
    router = r;
    trace = t;
    intelligent = full;
    last_read = keep_last;
    // These defaults give 100 beats per minute at 120 ticks per beat, with 64 as the neutral
    // relative tempo. In switch2, 0x002A sets bits 1, 3 and 5; bit 3 lets measure ends be reported
    // while recording.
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
    // Must follow the tempo, relative tempo and timebase defaults, because tick_rate is derived
    // from all three.
    UpdateTickRate();
}

// Computes tick_rate as timebase times tempo in 64ths of a beat per minute, the scale that
// kTickUnit uses. With the defaults, 100 * 64 = 6400 lies within 8 * 64 = 512 and 240 * 64 =
// 15360, so the rate is 120 * 6400 = 768000. The clamp also keeps a tempo of 0 from stopping the
// clock. Call it after any change to the three inputs.
void Mpu401::UpdateTickRate() {
    int index = timebase / 24 - 2;
    index = index < 0 ? 0 : index > 6 ? 6 : index;
    uint64_t t = static_cast<uint64_t>(tempo) * relative_tempo;
    const uint64_t lo = kLowBpm[index] * 64ull, hi = kHighBpm[index] * 64ull;
    t = t < lo ? lo : t > hi ? hi : t;
    tick_rate = timebase * t;
}

// Undoes the scaling of tick_rate, so the result is the clamped effective tempo including the
// relative tempo: 768000 / 120 / 64 = 100.
int Mpu401::GetTempo() const { return timebase ? static_cast<int>(tick_rate / timebase / 64) : 0; }

void Mpu401::QueueByte(uint8_t byte) {
    // A byte that arrives when all 16 places are taken is dropped, and the bytes already waiting
    // stay untouched.
    if (count >= 16) return;
    queue[(head + count) & 15] = byte;
    ++count;
    if (trace) TraceEvent(2, byte, 0);
}

// Reading an empty queue repeats the last byte and changes nothing. Taking the last byte out does
// not raise the next request; that waits for the next tick or port write.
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
        // The acknowledge byte is queued inside WriteCommand, so the RaiseRequest after it finds
        // the queue occupied and pending requests wait until the host has read the answer.
        if (intelligent && !uart_mode) {
            WriteCommand(value, false);
            RaiseRequest();
            return;
        }
        // Reached in UART mode or on the UART-only interface. Reset comes before Acknowledge
        // because it empties the queue and would otherwise wipe the acknowledge byte.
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
        // In UART mode a command other than 0xFF is ignored without an acknowledge.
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
    WriteData(value);
    // A data byte may have completed an event, which clears data_mode and lets the next pending
    // request go out at once instead of at the next tick.
    RaiseRequest();
}

// Releases the notes recorded in the enabled tables, one note-off per held note whatever the
// number of tracks holding it. Bit 0 of switch1, set by command 0x30, suppresses the closing
// all-notes-off controller message.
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
    // Runs over all four tables, including the disabled ones skipped above, so no stale holder
    // survives.
    for (Table& t : tables) {
        t.held_count = 0;
        std::memset(t.holders, 0, sizeof t.holders);
    }
}

// Runs one command byte. With silent set the command comes from the conductor: nothing is
// acknowledged, the queries at 0xA0 to 0xAF return nothing, and a want-to-send command is
// deferred.
void Mpu401::WriteCommand(uint8_t c, bool silent) {
    if (c == 0xFF) {
        // The held notes must be released first, since Reset clears the tables that remember them.
        AllNotesOff();
        Reset();
        if (!silent) Acknowledge();
        return;
    }
    if (!silent) Acknowledge();
    if (c <= 0x2F) {
        if ((c & 0x0C) == 0x0C) return;
        // The low six bits hold three two-bit fields in which 1 means stop and 2 means start; for
        // the MIDI clock 3 means continue. For example 0x0A gives midi 2, play 2 and rec 0, which
        // starts the clock and playback, while 0x05 stops both.
        const int midi = c & 3, play = (c >> 2) & 3, rec = (c >> 4) & 3;
        if (midi == 2 || midi == 3) {
            if (!(switch1 & 4)) Send(midi == 2 ? 0xFA : 0xFB);
            midi_clock = 1;
            if (midi == 3) {
                // Continue picks up the counters that the last MIDI stop saved further down.
                host_counter = saved_host_counter;
                clock_divider = saved_divider;
                measure_counter = saved_measure;
            } else {
                saved_host_counter = 0;
                saved_divider = 0;
                saved_measure = 0;
            }
            // State 1 is recording that waits for the MIDI clock and state 2 is recording that
            // counts, so starting the clock moves one to the other.
            if (record_state == 1) record_state = 2;
        }
        if (play == 2) {
            StartPlay();
        } else if (play == 1) {
            playing = 0;
            // Clears bits 0 to 7, 9 and 12, the track, conductor and all-end requests. The host
            // clock and record requests stay pending. The waiting flags are left alone so that
            // StartPlay can ask again.
            requests &= 0xED00;
            AllNotesOff();
        }
        if (rec == 2) {
            record_state = midi_clock ? 2 : 1;
        } else if (rec == 1 && record_state) {
            record_state = 0;
            // Bit 11 makes RaiseRequest report the final record count followed by 0xFC.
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
        // Commands 0x30 to 0x3E set one bit each, and a reset is what clears them. For example
        // 0x32 sets bit 2, the value 4 that the code tests before it sends MIDI start, continue,
        // stop and clock bytes.
        switch1 |= static_cast<uint16_t>(1u << (c - 0x30));
        return;
    }
    if (c == 0x3F) {
        // Held notes go out before the switch, because UART mode no longer runs the tracks that
        // would release them. The queue is kept, so the acknowledge byte already in it can still
        // be read.
        AllNotesOff();
        uart_mode = 1;
        requests = 0;
        pending_parameter = data_mode = wts_mode = 0;
        playing = record_state = midi_clock = 0;
        return;
    }
    if (c <= 0x7F) {
        // Sixteen commands per table, with the channel in the low four bits: 0x53 gives table 1
        // and channel 3. The holders are cleared because they were recorded for the previous
        // channel.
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
        // The commands come in pairs, the even one clearing a bit and the odd one setting it. For
        // example 0x95 gives (0x95 - 0x86) / 2 = 7 and turns on bit 7, the clock to the host; 0x94
        // turns it off.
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
        // The conductor has no use for an answer, and a byte queued here would reach the host
        // unasked.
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
        // The command takes effect when its parameter arrives as the next data byte, in WriteData.
        if (!silent) pending_parameter = c;
        return;
    }
    switch (c) {
        case 0xB1:
            relative_tempo = 64;
            UpdateTickRate();
            break;
        case 0xB8:
            // A cleared track has counter 0 and is not waiting, so once playback runs, the first
            // tick plays its empty event and thereby asks the host for data.
            for (Track& t : tracks) t = Track();
            data_mode = 0;
            requests &= static_cast<uint16_t>(~0x12FFu);
            conductor = Conductor();
            deferred_wts = 0;
            all_end = 0;
            conductor_active = (switch2 >> 4) & 1;
            // The track mask given with command 0xEC takes effect here, not when it is received. A
            // track that ended also becomes active again at this point.
            active_tracks = default_tracks;
            saved_host_counter = 0;
            saved_divider = 0;
            saved_measure = 0;
            break;
        case 0xB9:
            AllNotesOff();
            for (Track& t : tracks) {
                // Running status survives the clearing, so the host may go on sending data bytes
                // without repeating the status.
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
                // 0xC2 gives 48 and 0xC8 gives 192, matching the range of the tempo limit tables.
                timebase = static_cast<uint8_t>((c - 0xC0) * 24);
                UpdateTickRate();
            }
            if ((c >= 0xD0 && c <= 0xD7) || c == 0xDF) {
                // From the conductor it waits for the conductor's next request.
                if (silent)
                    deferred_wts = c;
                else
                    StartWantToSend(c);
            }
            break;
    }
}

// Applies a command that carries a parameter, whether the host sent it or the conductor did. Both
// tempo cases must refresh tick_rate; Advance then notices a change made in the middle of a tick.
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

// ---------------------------------------------------------------- sequencer

namespace {

// Counts the status byte too. Callers pass a channel status from 0x80 to 0xEF.
uint8_t MessageLength(uint8_t status) {
    const uint8_t kind = status & 0xF0;
    return (kind == 0xC0 || kind == 0xD0) ? 2 : 3;
}

}  // namespace

void Mpu401::StartWantToSend(uint8_t command) {
    wts_mode = command == 0xDF ? 2 : 1;
    wts_track = command & 7;
    wts_index = 0;
    wts_expected = 0;
}

// Order matters: a pending command parameter takes the byte first, then a want-to-send message,
// then the requested event. An event under way is thus paused, not lost. For a track, 10 90 3C 40
// (hex) stores counter 16 at index 0, the status at index 1 and the two data bytes at indexes 2
// and 3.
void Mpu401::WriteData(uint8_t v) {
    if (pending_parameter) {
        SetCommandParameter(pending_parameter, v);
        pending_parameter = 0;
        return;
    }
    if (wts_mode) {
        WriteWantToSendData(v);
        return;
    }
    if (data_mode == 1) {
        Track& t = tracks[data_track & 7];
        if (data_index == 0) {
            // The timing byte; F0 and above mean no event within 240 ticks.
            if (v < 0xF0) {
                t.counter = v;
                data_index = 1;
            } else {
                t.counter = 240;
                t.kind = t.length = 0;
                EndTrackData();
            }
            return;
        }
        if (data_index == 1) {
            if (v >= 0xF0) {
                // A one-byte mark instead of a channel message. PlayTrackEvent reacts to 0xFC, the
                // end of the track, and 0xF9, a measure end; other marks just let the time pass.
                t.message[0] = v;
                t.length = 1;
                t.kind = 2;
                EndTrackData();
            } else if (v >= 0x80) {
                t.message[0] = t.running_status = v;
                t.length = MessageLength(v);
                t.kind = 1;
                data_index = 2;
            } else if (!t.running_status) {
                // A data byte with no running status cannot form a message, so the event becomes a
                // plain delay of t.counter ticks.
                t.kind = t.length = 0;
                EndTrackData();
            } else {
                t.message[0] = t.running_status;
                t.message[1] = v;
                t.length = MessageLength(t.running_status);
                t.kind = 1;
                // The first data byte is already stored, so a two-byte message is complete now and
                // a three-byte one needs index 3.
                data_index = 3;
                if (t.length == 2) EndTrackData();
            }
            return;
        }
        t.message[data_index - 1] = v & 0x7F;
        if (data_index >= t.length)
            EndTrackData();
        else
            ++data_index;
        return;
    }
    if (data_mode == 2) {
        Conductor& c = conductor;
        if (data_index == 0) {
            if (v < 0xF0) {
                c.counter = v;
                data_index = 1;
            } else {
                c.counter = 240;
                c.kind = 0;
                EndConductorData();
            }
        } else if (data_index == 1) {
            c.command = v;
            // Kind 3 is a command to run and kind 2 a mark. Commands 0xE0 to 0xEF need one more
            // byte for their parameter.
            c.kind = v < 0xF8 ? 3 : 2;
            if (v >= 0xE0 && v <= 0xEF)
                data_index = 2;
            else
                EndConductorData();
        } else {
            c.parameter = v;
            EndConductorData();
        }
    }
}

// Closes the event and lets the countdown begin. An event with time 0 plays at once, which sets
// the next request, so several such events can follow each other within one tick.
void Mpu401::EndTrackData() {
    const int n = data_track & 7;
    // Must be cleared before the next RaiseRequest, which refuses to ask for anything while an
    // event is being filled in.
    data_mode = 0;
    tracks[n].waiting = 0;
    if (tracks[n].counter == 0 && playing && ((active_tracks >> n) & 1)) PlayTrackEvent(n);
}

void Mpu401::EndConductorData() {
    data_mode = 0;
    conductor.waiting = 0;
    if (conductor.counter == 0 && playing && conductor_active) PlayConductorEvent();
}

void Mpu401::WriteWantToSendData(uint8_t v) {
    if (wts_mode == 1) {
        Track& t = tracks[wts_track & 7];
        if (wts_index == 0) {
            // A system status, or a data byte without running status, cancels the want-to-send.
            if (v >= 0xF0 || (v < 0x80 && !t.running_status)) {
                wts_mode = 0;
                return;
            }
            if (v >= 0x80) {
                wts_message[0] = v;
                wts_index = 1;
            } else {
                wts_message[0] = t.running_status;
                wts_message[1] = v;
                wts_index = 2;
            }
            wts_expected = MessageLength(wts_message[0]);
        } else {
            wts_message[wts_index++] = v & 0x7F;
        }
        if (wts_index >= wts_expected) {
            t.running_status = wts_message[0];
            wts_mode = 0;
            // Goes through the same path as a played event, so these notes enter the tables under
            // this track's bit.
            SendTrackMessage(wts_track & 7, wts_message, wts_expected);
        }
        return;
    }
    // A system message.
    if (wts_index == 0) {
        if (v == 0xF0 || v == 0xF2 || v == 0xF3) {
            Send(v);
            wts_index = 1;
            // An expected length of 0 marks a SysEx of open length; 0xF2 takes three bytes in
            // total and 0xF3 two.
            wts_expected = v == 0xF0 ? 0 : (v == 0xF2 ? 3 : 2);
            return;
        }
        if (v == 0xF6) Send(v);
        wts_mode = 0;
        return;
    }
    if (wts_expected) {
        Send(v);
        if (++wts_index >= wts_expected) wts_mode = 0;
        return;
    }
    // Inside a SysEx: any status byte but a real-time one closes it.
    if (v < 0x80 || v >= 0xF8) {
        Send(v);
        return;
    }
    // The end byte is sent in place of whichever status byte closed the message; that byte itself
    // is not passed on.
    Send(0xF7);
    wts_mode = 0;
}

bool Mpu401::RaiseRequest() {
    // One request at a time: nothing is raised while the host has bytes to read or still owes the
    // rest of an event.
    if (count || data_mode || !intelligent || uart_mode) return false;
    // While stopped, the mask hides bits 0 to 7 and 9, so no track or conductor data is asked for.
    const uint16_t candidates = playing ? requests : static_cast<uint16_t>(requests & 0xFD00);
    if (!candidates) return false;
    // The lowest bit wins. With requests at 0x2004, track 2 is asked for first with 0xF2, and the
    // host clock in bit 13 stays pending for a later call.
    const int bit = __builtin_ctz(candidates);
    requests = static_cast<uint16_t>(requests & ~(1u << bit));
    if (bit < 8) {
        QueueByte(static_cast<uint8_t>(0xF0 + bit));
        data_mode = 1;
        data_track = static_cast<uint8_t>(bit);
        data_index = 0;
    } else if (bit == 8) {
        QueueByte(0xF8);
    } else if (bit == 9) {
        QueueByte(0xF9);
        data_mode = 2;
        data_index = 0;
        // Armed after data_mode is set. WriteData serves the want-to-send first, so the host sends
        // that message and then the conductor's event.
        if (deferred_wts) {
            const uint8_t c = deferred_wts;
            deferred_wts = 0;
            StartWantToSend(c);
        }
    } else if (bit == 10 || bit == 11) {
        QueueByte(record_counter);
        QueueByte(bit == 10 ? 0xF9 : 0xFC);
        record_counter = 0;
    } else if (bit == 12) {
        QueueByte(0xFC);
    } else {
        QueueByte(0xFD);
    }
    return true;
}

void Mpu401::StartPlay() {
    playing = 1;
    // Stopping dropped these requests while the tracks kept waiting, so they are raised again
    // here. The track whose event is being filled in is left out, or it would be asked for twice.
    for (int t = 0; t < 8; ++t)
        if (((active_tracks >> t) & 1) && tracks[t].waiting && !(data_mode == 1 && data_track == t))
            requests = static_cast<uint16_t>(requests | (1u << t));
    if (conductor_active && conductor.waiting && data_mode != 2) requests = static_cast<uint16_t>(requests | (1u << 9));
}

// Reports once that the last active track and the conductor have ended; all_end blocks a repeat
// until command 0xB8 or a reset clears it.
void Mpu401::ReportAllEnd() {
    if (active_tracks || conductor_active || all_end) return;
    all_end = 1;
    requests = static_cast<uint16_t>(requests | (1u << 12));
}

void Mpu401::PlayTrackEvent(int n) {
    Track& t = tracks[n];
    if (t.kind == 1) {
        SendTrackMessage(n, t.message, t.length);
    } else if (t.kind == 2 && t.message[0] == 0xFC) {
        // The end of the track: it asks for nothing more.
        active_tracks = static_cast<uint8_t>(active_tracks & ~(1u << n));
        ReportAllEnd();
        return;
    } else if (t.kind == 2 && t.message[0] == 0xF9) {
        measure_counter = 0;
    }
    t.length = t.kind = 0;
    // A waiting track is skipped by Tick until EndTrackData clears the flag.
    t.waiting = 1;
    requests = static_cast<uint16_t>(requests | (1u << n));
}

void Mpu401::PlayConductorEvent() {
    const uint8_t kind = conductor.kind;
    conductor.kind = 0;
    if (kind == 2 && conductor.command == 0xFC) {
        conductor_active = 0;
        ReportAllEnd();
        return;
    }
    if (kind == 2 && conductor.command == 0xF9) measure_counter = 0;
    // Raised before the command runs, so a command that clears requests, such as play stop or
    // 0xB8, also clears this one.
    requests = static_cast<uint16_t>(requests | (1u << 9));
    conductor.waiting = 1;
    if (kind != 3) return;
    if (conductor.command >= 0xE0 && conductor.command <= 0xEF)
        SetCommandParameter(conductor.command, conductor.parameter);
    else
        WriteCommand(conductor.command, true);
}

// Each table entry is a bit mask of the tracks holding that note. If track 0 holds note 60 and
// track 2 plays it, a note-off goes out first and the mask becomes 0x05. Track 0's release then
// leaves 0x04 and sends nothing; track 2's release sends the note-off. Notes on a channel with no
// enabled table pass straight through.
void Mpu401::SendTrackMessage(int n, const uint8_t* bytes, int length) {
    const uint8_t kind = bytes[0] & 0xF0, channel = bytes[0] & 0x0F;
    if ((kind == 0x80 || kind == 0x90) && length == 3) {
        Table* table = nullptr;
        for (Table& t : tables) {
            if (t.enabled && t.channel == channel) {
                table = &t;
                break;
            }
        }
        if (table) {
            const uint8_t note = bytes[1] & 0x7F, bit = static_cast<uint8_t>(1u << n);
            uint8_t& holders = table->holders[note];
            // A note-on with velocity 0 is treated as a note-off, as MIDI defines it.
            if (kind == 0x90 && bytes[2] != 0) {
                // Two tracks on one note: the note restarts rather than stacks.
                if (holders & ~bit) {
                    Send(static_cast<uint8_t>(0x80 | channel));
                    Send(note);
                    Send(0);
                }
                // held_count counts notes, not tracks, so it grows only when the mask was empty.
                if (!holders) ++table->held_count;
                holders |= bit;
            } else {
                const bool had = holders != 0;
                holders = static_cast<uint8_t>(holders & ~bit);
                if (holders) return;  // another track still holds it
                // A note-off for a note that nobody holds skips this block and is sent unchanged
                // below.
                if (had) {
                    --table->held_count;
                    for (int i = 0; i < length; ++i) Send(bytes[i]);
                    if (table->held_count == 0 && !(switch1 & 1)) {
                        Send(static_cast<uint8_t>(0xB0 | channel));
                        Send(0x7B);
                        Send(0);
                    }
                    return;
                }
            }
        }
    }
    for (int i = 0; i < length; ++i) Send(bytes[i]);
}

bool Mpu401::Tick() {
    if (playing) {
        for (int n = 0; n < 8; ++n) {
            Track& t = tracks[n];
            if (!((active_tracks >> n) & 1) || t.waiting) continue;
            // Testing for 0 first keeps the unsigned counter from wrapping to 255; a zero counter
            // plays on this tick.
            if (t.counter == 0 || --t.counter == 0) PlayTrackEvent(n);
        }
        if (conductor_active && !conductor.waiting) {
            if (conductor.counter == 0 || --conductor.counter == 0) PlayConductorEvent();
        }
    }
    if (switch2 & 0x80) {
        host_counter = static_cast<uint16_t>(host_counter + 4);
        if (host_counter >= host_rate) {
            // Keeping the remainder averages out rates that 4 does not divide. At rate 10 the
            // counter runs 4, 8, 12, leaving 2, then 6 and 10, so two requests take five ticks.
            host_counter = static_cast<uint16_t>(host_rate ? host_counter - host_rate : 0);
            requests = static_cast<uint16_t>(requests | (1u << 13));
        }
    }
    if (midi_clock) {
        const uint8_t per_clock = static_cast<uint8_t>(timebase / 24);
        if (++clock_divider >= per_clock) {
            clock_divider = 0;
            if (!(switch1 & 4)) Send(0xF8);
        }
        // With the defaults a measure is 5 * 8 * 12 = 480 ticks. A setting of 0 counts as 256.
        const uint32_t measure =
            per_clock * (beats_per_measure ? beats_per_measure : 256u) * (clocks_per_beat ? clocks_per_beat : 256u);
        if (++measure_counter >= measure) {
            measure_counter = 0;
            if (record_state == 2 && (switch2 & 8)) requests = static_cast<uint16_t>(requests | (1u << 10));
        }
    }
    if (record_state == 2 && ++record_counter >= 240) {
        record_counter = 0;
        requests = static_cast<uint16_t>(requests | (1u << 8));
    }
    return RaiseRequest();
}

bool Mpu401::Advance(uint64_t machine_ticks) {
    if (!ClockRuns() || !tick_rate) return false;
    bool queued = false;
    // tick_phase holds the unfinished part of a tick, so rounding does not build up. At the
    // default rate a tick lasts about 143181.8 machine ticks.
    tick_phase += machine_ticks * tick_rate;
    while (tick_phase >= kTickUnit) {
        tick_phase -= kTickUnit;
        const uint64_t before = tick_rate;
        // Tick stands on the left so that it still runs when queued is already true.
        queued = Tick() || queued;
        // A conductor's tempo change stretches what is left of the tick.
        if (tick_rate != before && before) tick_phase = tick_phase * tick_rate / before;
        if (!ClockRuns() || !tick_rate) {
            // The clock stopped during this tick, so the whole ticks left over are dropped and the
            // fraction is kept.
            tick_phase %= kTickUnit;
            break;
        }
    }
    return queued;
}

// Finds the smallest number of ticks to a track, conductor, host clock or record event, then
// converts it to machine ticks, rounded up so that advancing by the result reaches the tick. With
// the defaults, one tick from phase 0 gives 143182.
uint64_t Mpu401::NextEventTime() const {
    if (!ClockRuns() || !tick_rate) return kNone;
    uint64_t e = kNone;
    auto take = [&e](uint64_t v) { e = v < e ? v : e; };
    if (playing) {
        for (int n = 0; n < 8; ++n)
            if (((active_tracks >> n) & 1) && !tracks[n].waiting) take(tracks[n].counter ? tracks[n].counter : 1);
        if (conductor_active && !conductor.waiting) take(conductor.counter ? conductor.counter : 1);
    }
    if (switch2 & 0x80) {
        const uint32_t rate = host_rate ? host_rate : 1;
        // Divides by the step of 4, rounding up: 240 from a counter of 0 gives 60 ticks. Capping
        // the counter at rate - 1 keeps the result at 1 or more.
        take((rate - std::min<uint32_t>(host_counter, rate - 1) + 3) / 4);
    }
    if (record_state == 2) {
        take(240u - std::min<uint32_t>(record_counter, 239));
        if (midi_clock && (switch2 & 8)) {
            const uint32_t measure = static_cast<uint32_t>(timebase / 24) *
                                     (beats_per_measure ? beats_per_measure : 256u) *
                                     (clocks_per_beat ? clocks_per_beat : 256u);
            take(measure - std::min(measure_counter, measure - 1));
        }
    }
    if (e == kNone) return kNone;
    const uint64_t span = e * kTickUnit;
    return (span - std::min(tick_phase, span) + tick_rate - 1) / tick_rate;
}

// ---------------------------------------------------------------- state

void Mpu401::SerializeState(StateStream& s) {
    // The calls carry no names, so a field is known by its position alone, and the order and
    // widths must stay the same for saved states to load. tick_rate is left out because AfterLoad
    // recomputes it.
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
    // Fills three byte positions among the conductor's fields that correspond to no member.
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

// Forces loaded values into the ranges the rest of the code relies on, mainly for indexing and
// division.
void Mpu401::AfterLoad() {
    head &= 15;
    if (count > 16) count = 16;
    if (record_state > 2) record_state = 2;
    if (clock_source > 2) clock_source = 2;
    if (metronome > 2) metronome = 2;
    // Must come before the lines that divide by 24: a timebase of at least 48 keeps div_max at 1
    // or more and the measure length above zero for the remainders below.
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
    // WriteData stores at message[data_index - 1], so 3 is the highest index that stays inside the
    // three-byte array.
    if (data_mode == 1 && data_index > 3) data_index = 3;
    data_track &= 7;
    wts_track &= 7;
    if (wts_mode > 2) wts_mode = 2;
    if (wts_expected > 3) wts_expected = 3;
    const uint8_t cap = wts_expected ? wts_expected : 1;
    if (wts_index > cap) wts_index = cap;
    // Here the index is used directly on wts_message, so 2 is the last valid value.
    if (wts_mode == 1 && wts_index > 2) wts_index = 2;
    if (pending_parameter < 0xE0 || pending_parameter > 0xEF) pending_parameter = 0;
    for (Table& t : tables) {
        t.channel &= 15;
        // Recounted from the masks instead of taking the loaded number, since SendTrackMessage
        // depends on the count reaching 0 exactly when the last note is released.
        int n = 0;
        for (uint8_t h : t.holders) n += h != 0;
        t.held_count = static_cast<uint8_t>(n);
    }
}
