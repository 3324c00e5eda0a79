/*
 * Assembles the machine's MIDI bytes into whole messages and queues them with sample offsets for
 * the host. Write parses, and HandleMessage detects the kind of music, records the message in
 * guest and queues it as the mode allows. guest is the channel state the machine has set up,
 * output the state handed to the host device. Reset compares the two and queues what brings the
 * device in line with guest.
 */
#include "audio/midi_router.h"

#include <cstring>

#include "base/state_stream.h"

namespace {

constexpr uint8_t kGmSystemOn[6] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
constexpr uint8_t kMt32ResetAll[11] = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x00, 0x00, 0x00, 0x01, 0xF7};

// Byte 2 is not compared, so the message counts for any device number; IsGsReset does the same.
bool IsGmSystemOn(const uint8_t* b, uint32_t n) { return n == 6 && b[1] == 0x7E && b[3] == 0x09 && b[4] == 0x01; }

bool IsGsReset(const uint8_t* b, uint32_t n) {
    return n >= 10 && b[1] == 0x41 && b[3] == 0x42 && b[4] == 0x12 && b[5] == 0x40 && b[6] == 0x00 && b[7] == 0x7F;
}

// Only for channel statuses: 0xC5 gives 2, 0x95 gives 3. System messages get their length in
// Write.
int MessageLength(uint8_t status) { return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3; }

}  // namespace

// Works on the raw bytes, so the struct must stay plain data; Reset copies it the same way. 0x2000
// is the centre of the 14-bit bend range.
void MidiChannelState::Clear() {
    std::memset(this, 0, sizeof(*this));
    for (auto& p : pitch_bend) p = 0x2000;
}

MidiRouter::MidiRouter() {
    // Not part of Init: a restart of the machine's side does not change what the host device has
    // received.
    output.Clear();
    Init();
}

void MidiRouter::Init() {
    running_status = 0;
    std::memset(message, 0, sizeof message);
    collected = expected = 0;
    in_sysex = 0;
    sysex_length = 0;
    std::memset(sysex, 0, sizeof sysex);
    music_type = kMidiUndetected;
    guest.Clear();
    reset_pending = 1;
}

// ---------------------------------------------------------------- parser

void MidiRouter::HandleSingle(uint8_t byte) {
    TraceMessage(&byte, 1);
    TrackChannelState(guest, &byte, 1);
    if (mode == kMidiQueueOff) return;
    Queue(&byte, 1);
}

void MidiRouter::Write(uint8_t byte, uint8_t from) {
    source = from;
    if (byte >= 0xF8) {
        // Real-time bytes pass through even inside a SysEx and leave the parser as it was; the
        // undefined 0xF9 and 0xFD are dropped.
        if (byte != 0xF9 && byte != 0xFD) HandleSingle(byte);
        return;
    }
    if (in_sysex) {
        if (byte < 0x80) {
            if (sysex_length < kSysExSize) sysex[sysex_length] = byte;
            // Stops at kSysExSize + 1, so an overlong message stays marked as such without the
            // counter running on.
            if (sysex_length < kSysExSize + 1) ++sysex_length;
            return;
        }
        // Any status byte closes the SysEx; one that does not fit is dropped
        // whole, since a cut one would leave the device mid-message.
        in_sysex = 0;
        // Needs room for the closing byte too, so a message that has filled the buffer exactly is
        // also dropped.
        if (sysex_length < kSysExSize) {
            // Added whichever status ended the message. Reset relies on this byte to split the
            // log.
            sysex[sysex_length++] = 0xF7;
            HandleMessage(sysex, sysex_length);
        } else {
            ++messages_dropped;
        }
        sysex_length = 0;
        // Another status goes on below, since it also starts the next message.
        if (byte == 0xF7) return;
    }
    if (byte >= 0xF0) {
        // System messages cancel running status, so data bytes that follow without a new status
        // are ignored.
        running_status = 0;
        collected = 0;
        switch (byte) {
            case 0xF0:
                in_sysex = 1;
                sysex[0] = 0xF0;
                sysex_length = 1;
                break;
            case 0xF1:
            case 0xF3:
                message[0] = byte;
                collected = 1;
                expected = 2;
                break;
            case 0xF2:
                message[0] = byte;
                collected = 1;
                expected = 3;
                break;
            case 0xF6: HandleSingle(byte); break;
            default: break;
        }
        return;
    }
    if (byte >= 0x80) {
        running_status = byte;
        message[0] = byte;
        collected = 1;
        expected = static_cast<uint8_t>(MessageLength(byte));
        return;
    }
    if (collected == 0) {
        // Running status: after 0x90 0x3C 0x40, the bytes 0x3E 0x40 alone make a second note-on.
        // Without a status there is nothing to attach the byte to.
        if (!running_status) return;
        message[0] = running_status;
        collected = 1;
        expected = static_cast<uint8_t>(MessageLength(running_status));
    }
    if (collected < 3) message[collected] = byte;
    ++collected;
    if (collected >= expected) {
        const uint32_t n = expected;
        collected = 0;
        HandleMessage(message, n);
    }
}

void MidiRouter::HandleMessage(const uint8_t* bytes, uint32_t length) {
    TraceMessage(bytes, length);
    if (bytes[0] == 0xF0) Detect(bytes, length);
    // Tracked before the mode is looked at, so a later Reset can restore what was set while
    // nothing was being queued.
    TrackChannelState(guest, bytes, length);
    const bool note_on = length == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0;
    if (note_on) note_on_seen = 1;
    if (mode == kMidiQueueOff) return;
    // Settings and note-offs still pass in this mode. A note-on with velocity 0 is a note-off and
    // passes too.
    if (mode == kMidiQueueUntimed && note_on) return;
    Queue(bytes, length);
}

void MidiRouter::Queue(const uint8_t* bytes, uint32_t length) {
    uint16_t at = kMidiUntimed;
    if (mode == kMidiQueueTimed) {
        // Held to 0 to 65534, so a large offset cannot wrap round in 16 bits.
        const int32_t o = sample_offset < 0 ? 0 : sample_offset > 65534 ? 65534 : sample_offset;
        at = static_cast<uint16_t>(o);
    }
    // output follows only messages that found room, or Reset would skip settings the device never
    // got.
    if (QueueMessage(bytes, length, at)) TrackChannelState(output, bytes, length);
}

void MidiRouter::Detect(const uint8_t* b, uint32_t n) {
    if (IsGmSystemOn(b, n)) {
        music_type = kMidiGeneralMidi;
        return;
    }
    if (n == 9 && b[1] == 0x43 && (b[2] >> 4) == 1 && b[3] == 0x4C && b[4] == 0 && b[5] == 0 && b[6] == 0x7E &&
        b[7] == 0) {
        music_type = kMidiGeneralMidi;
        return;
    }
    if (IsGsReset(b, n)) {
        music_type = kMidiGeneralMidi;
        return;
    }
    // From here on at least 10 bytes are present, so the fixed positions below can be read.
    if (n < 10 || b[1] != 0x41 || (b[3] != 0x16 && b[3] != 0x14)) return;
    if (b[4] == 0x11) {
        music_type = kMidiMt32;
        return;
    }
    if (b[4] != 0x12) return;
    const uint8_t area = b[5];
    if (area == 0x05) {
        // Lengths 11 and 12 in this area leave the type as it was.
        if (n != 11 && n != 12) music_type = kMidiMt32;
        return;
    }
    if (area == 0x10 || area == 0x7F) return;
    // 30 bytes are 8 before the text, 20 of text and 2 after it, so the comparison stays inside
    // the message.
    if (area == 0x20 && n == 30) {
        // Display texts that General MIDI drivers also send do not tell the kinds apart.
        static const char kTexts[2][21] = {"SCSCSCFY!           ", "Bye.                "};
        for (const char* t : kTexts)
            if (std::memcmp(b + 8, t, 20) == 0) return;
    }
    music_type = kMidiMt32;
}

void MidiRouter::TrackChannelState(MidiChannelState& st, const uint8_t* b, uint32_t n) {
    const uint8_t status = b[0];
    const uint8_t d1 = n >= 2 ? b[1] : 0;
    const uint8_t d2 = n >= 3 ? b[2] : 0;
    if (status == 0xF0) {
        const bool mt32_reset = n >= 10 && b[1] == 0x41 && b[3] == 0x16 && b[4] == 0x12 && b[5] == 0x7F;
        // The state is cleared before the message is logged, so the log begins with the reset
        // itself and holds what came after it.
        if (IsGmSystemOn(b, n) || IsGsReset(b, n) || mt32_reset) st.Clear();
        if (!st.log_overflow && st.log_length + n <= MidiChannelState::kLogSize) {
            std::memcpy(st.log + st.log_length, b, n);
            st.log_length += n;
        } else {
            // Stays set until the next reset; later messages are not logged even if they would
            // fit, so the log has no gap in its middle.
            st.log_overflow = 1;
        }
        return;
    }
    if (status == 0xFF) {
        std::memset(st.held, 0, sizeof st.held);
        return;
    }
    // The other system messages carry no channel, and their low bits must not be taken for one.
    if (status >= 0xF1) return;
    const int ch = status & 0x0F;
    const uint16_t bit = static_cast<uint16_t>(1u << ch);
    auto set_held = [&](int k, bool on) {
        // 128 keys in two words: key 60 is bit 60 of word 0, key 100 is bit 36 of word 1.
        const uint64_t m = 1ull << (k & 63);
        if (on)
            st.held[ch][k >> 6] |= m;
        else
            st.held[ch][k >> 6] &= ~m;
    };
    switch (status & 0xF0) {
        case 0x80: set_held(d1 & 0x7F, false); break;
        case 0x90: set_held(d1 & 0x7F, d2 != 0); break;
        case 0xB0:
            if (d1 < 120) {
                st.controllers[ch][d1] = d2;
                st.controller_set[ch][d1 >> 6] |= 1ull << (d1 & 63);
            } else if (d1 == 121) {
                // Reset All Controllers leaves the bank selection, controllers 0 and 32, marked as
                // set, and the program is not touched.
                st.controller_set[ch][0] &= (1ull << 0) | (1ull << 32);
                st.controller_set[ch][1] = 0;
                st.pitch_bend[ch] = 0x2000;
                st.pressure[ch] = 0;
                st.pitch_bend_set &= static_cast<uint16_t>(~bit);
                st.pressure_set &= static_cast<uint16_t>(~bit);
            } else if (d1 != 122) {
                // Reached by 120 and 123 to 127, which all end the channel's notes; 122 is
                // excluded because it does not.
                st.held[ch][0] = st.held[ch][1] = 0;
            }
            break;
        case 0xC0:
            st.program[ch] = d1;
            st.program_set |= bit;
            break;
        case 0xD0:
            st.pressure[ch] = d1;
            st.pressure_set |= bit;
            break;
        case 0xE0:
            // Low seven bits come first: data 0x00 0x40 gives 64 * 128 = 0x2000, the centre.
            st.pitch_bend[ch] = static_cast<uint16_t>(d2 * 128 + d1);
            st.pitch_bend_set |= bit;
            break;
        default: break;
    }
}

// ---------------------------------------------------------------- queue

bool MidiRouter::QueueMessage(const uint8_t* bytes, uint32_t length, uint16_t offset) {
    // Both limits are checked before anything changes, so a message is stored whole or not at all.
    if (entry_count >= kMaxEntries || data_length + length > kDataSize) {
        ++messages_dropped;
        return false;
    }
    MidiQueueEntry& e = entries[entry_count++];
    e.offset = data_length;
    e.length = static_cast<uint16_t>(length);
    e.sample_offset = offset;
    std::memcpy(data + data_length, bytes, length);
    data_length += length;
    ++messages_queued;
    bytes_queued += length;
    return true;
}

// Does not update output, unlike Queue; AllNotesOff and Reset bring it up to date themselves.
void MidiRouter::QueueShortMessage(uint8_t status, uint8_t d1, uint8_t d2, int length) {
    const uint8_t b[3] = {status, d1, d2};
    QueueMessage(b, static_cast<uint32_t>(length), kMidiUntimed);
}

// ---------------------------------------------------------------- output side

void MidiRouter::AllNotesOff(int ch) {
    const uint8_t b = static_cast<uint8_t>(0xB0 | ch);
    // The pedal goes up first, or released notes would go on sounding under it.
    QueueShortMessage(b, 0x40, 0, 3);
    for (int k = 0; k < 128; ++k)
        if (output.Held(ch, k)) QueueShortMessage(static_cast<uint8_t>(0x80 | ch), static_cast<uint8_t>(k), 0, 3);
    QueueShortMessage(b, 0x7B, 0, 3);
    output.held[ch][0] = output.held[ch][1] = 0;
    output.controllers[ch][64] = 0;
}

void MidiRouter::ReleaseHeldNotes() {
    // A pedal value of 64 or more is down, and such a channel may still sound with no key held.
    for (int ch = 0; ch < 16; ++ch)
        if (output.held[ch][0] || output.held[ch][1] || output.controllers[ch][64] >= 64) AllNotesOff(ch);
}

void MidiRouter::ClearState() {
    output.Clear();
    // Marks the device's state as unknown, so the next Reset sends everything.
    output_valid = 0;
}

// Releases notes, then replays SysEx, then restores channels. The order is needed because a reset
// in the replayed log would wipe channel settings sent before it. With equal logs the SysEx part
// is skipped and only differences are sent.
void MidiRouter::Reset() {
    ReleaseHeldNotes();
    bool forced = true;
    if (output_valid && output.log_length == guest.log_length &&
        std::memcmp(output.log, guest.log, guest.log_length) == 0) {
        forced = false;
    } else {
        // A device known to have had no SysEx since its state was cleared needs no reset before
        // the replay.
        if (!output_valid || output.log_length != 0) {
            QueueMessage(kGmSystemOn, sizeof kGmSystemOn, kMidiUntimed);
            QueueMessage(kMt32ResetAll, sizeof kMt32ResetAll, kMidiUntimed);
        }
        uint32_t start = 0;
        for (uint32_t i = 0; i < guest.log_length; ++i) {
            if (guest.log[i] != 0xF7) continue;
            QueueMessage(guest.log + start, i + 1 - start, kMidiUntimed);
            start = i + 1;
        }
    }
    for (int ch = 0; ch < 16; ++ch) RestoreChannel(ch, forced);
    std::memcpy(&output, &guest, sizeof output);
    // Held notes are not struck again, so output must not claim that they sound.
    std::memset(output.held, 0, sizeof output.held);
    output_valid = 1;
}

void MidiRouter::RestoreChannel(int ch, bool full) {
    const MidiChannelState& g = guest;
    const MidiChannelState& o = output;
    const uint16_t bit = static_cast<uint16_t>(1u << ch);
    const uint8_t cc = static_cast<uint8_t>(0xB0 | ch);
    bool force = full;
    bool extra = !output_valid;
    if (!extra) {
        // The device has a setting that guest has not. No message unsets just one, so the
        // controllers are reset and the channel is then sent in full.
        extra = ((o.pitch_bend_set & bit) && !(g.pitch_bend_set & bit)) ||
                ((o.pressure_set & bit) && !(g.pressure_set & bit)) ||
                (o.controller_set[ch][0] & ~g.controller_set[ch][0]) ||
                (o.controller_set[ch][1] & ~g.controller_set[ch][1]);
    }
    if (extra) {
        QueueShortMessage(cc, 0x79, 0, 3);
        force = true;
    }
    bool bank_changed = false;
    auto send = [&](int c) {
        if (!g.ControllerSet(ch, c)) return;
        if (force || !o.ControllerSet(ch, c) || o.controllers[ch][c] != g.controllers[ch][c]) {
            QueueShortMessage(cc, static_cast<uint8_t>(c), g.controllers[ch][c], 3);
            // A new bank takes effect with the next program change, so the program must be sent
            // again even if its number is the same.
            if (c == 0 || c == 32) bank_changed = true;
        }
    };
    // Data entry, 6 and 38, acts on the parameter chosen by 98 to 101 and must follow them. 96 and
    // 97 are steps up or down; repeating one would move the value again.
    for (int c = 0; c < 120; ++c)
        if (c != 6 && c != 38 && c != 96 && c != 97) send(c);
    send(6);
    send(38);
    if ((g.program_set & bit) && (force || bank_changed || !(o.program_set & bit) || o.program[ch] != g.program[ch]))
        QueueShortMessage(static_cast<uint8_t>(0xC0 | ch), g.program[ch], 0, 2);
    if ((g.pressure_set & bit) && (force || !(o.pressure_set & bit) || o.pressure[ch] != g.pressure[ch]))
        QueueShortMessage(static_cast<uint8_t>(0xD0 | ch), g.pressure[ch], 0, 2);
    if ((g.pitch_bend_set & bit) && (force || !(o.pitch_bend_set & bit) || o.pitch_bend[ch] != g.pitch_bend[ch]))
        QueueShortMessage(static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(g.pitch_bend[ch] & 0x7F),
                          static_cast<uint8_t>((g.pitch_bend[ch] >> 7) & 0x7F), 3);
}

// ---------------------------------------------------------------- state

void MidiRouter::SerializeState(StateStream& s) {
    s.Value(running_status);
    s.Array(message, 3);
    s.Value(collected);
    s.Value(expected);
    s.Value(in_sysex);
    s.Value(sysex_length);
    s.Array(sysex, kSysExSize);
    s.Value(music_type);
    s.Array(guest.program, 16);
    s.Array(guest.pressure, 16);
    s.Array(guest.pitch_bend, 16);
    s.Value(guest.program_set);
    s.Value(guest.pressure_set);
    s.Value(guest.pitch_bend_set);
    s.Array(&guest.controllers[0][0], 16 * 128);
    s.Array(&guest.controller_set[0][0], 32);
    s.Array(&guest.held[0][0], 32);
    s.Value(guest.log_length);
    s.Value(guest.log_overflow);
    s.Array(guest.log, MidiChannelState::kLogSize);
    if (!s.writing) AfterLoad();
}

// Brings loaded values back into the ranges the rest relies on: lengths that index buffers, flags
// of 0 or 1, and 7-bit or 14-bit data, so that no restored value can go out looking like a status
// byte.
void MidiRouter::AfterLoad() {
    // A partial message with impossible counts is abandoned; the next status byte starts afresh.
    if (collected > 2 || expected > 3) collected = 0;
    if (sysex_length > kSysExSize + 1) sysex_length = kSysExSize + 1;
    if (music_type < -1 || music_type > 1) music_type = kMidiUndetected;
    if (guest.log_length > MidiChannelState::kLogSize) guest.log_length = MidiChannelState::kLogSize;
    guest.log_overflow = guest.log_overflow ? 1 : 0;
    in_sysex = in_sysex ? 1 : 0;
    for (int ch = 0; ch < 16; ++ch) {
        guest.program[ch] &= 0x7F;
        guest.pressure[ch] &= 0x7F;
        guest.pitch_bend[ch] &= 0x3FFF;
        for (auto& c : guest.controllers[ch]) c &= 0x7F;
    }
}
