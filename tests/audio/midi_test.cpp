#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/midi_router.h"
#include "audio/midi_synth.h"
#include "audio/mpu401.h"
#include "sound_fixture.h"
#include "base/state_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The queue as a list of (bytes, sample offset).
std::vector<std::pair<Bytes, uint16_t>> Queue(const MidiRouter& r) {
    std::vector<std::pair<Bytes, uint16_t>> q;
    for (int i = 0; i < r.entry_count; ++i) {
        const MidiQueueEntry& e = r.entries[i];
        q.emplace_back(Bytes(r.data + e.offset, r.data + e.offset + e.length), e.sample_offset);
    }
    return q;
}

std::unique_ptr<MidiRouter> TimedRouter() {
    auto r = std::make_unique<MidiRouter>();
    r->mode = kMidiQueueTimed;
    return r;
}

void Feed(MidiRouter& r, const Bytes& b, uint8_t from = kMidiMpuUart) {
    for (uint8_t x : b) r.Write(x, from);
}

TEST(MidiRouter, ParsesByteStreamsIntoMessages) {
    struct Case {
        const char* name;
        Bytes in;
        std::vector<Bytes> out;
    };
    const std::vector<Case> cases = {
        {"running status", {0x90, 0x3C, 0x40, 0x3E, 0x40}, {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}},
        {"real-time byte inside running status",
         {0x90, 0x3C, 0x40, 0xF8, 0x3E, 0x40},
         {{0x90, 0x3C, 0x40}, {0xF8}, {0x90, 0x3E, 0x40}}},
        {"real-time byte inside a message", {0x90, 0x3C, 0xF8, 0x40}, {{0xF8}, {0x90, 0x3C, 0x40}}},
        {"interrupted SysEx gets its F7",
         {0xF0, 0x41, 0x10, 0x90, 0x3C, 0x40},
         {{0xF0, 0x41, 0x10, 0xF7}, {0x90, 0x3C, 0x40}}},
        {"song position, stray data ignored", {0xF2, 0x01, 0x02, 0x03}, {{0xF2, 0x01, 0x02}}},
        {"two-byte program change", {0xC1, 0x05, 0x06}, {{0xC1, 0x05}, {0xC1, 0x06}}},
        {"data without status ignored, F9 and FD ignored", {0x10, 0xF9, 0xFD, 0xF4, 0xF7}, {}},
    };
    for (const Case& c : cases) {
        auto r = TimedRouter();
        Feed(*r, c.in);
        std::vector<Bytes> got;
        for (auto& e : Queue(*r)) got.push_back(e.first);
        EXPECT_EQ(got, c.out) << c.name;
    }
}

TEST(MidiRouter, SysExOfMoreThan4096BytesIsDroppedWholeNeverCut) {
    for (int data_bytes : {4094, 4095, 5000}) {
        auto r = TimedRouter();
        Bytes in{0xF0};
        for (int i = 0; i < data_bytes; ++i) in.push_back(static_cast<uint8_t>(i & 0x7F));
        in.push_back(0xF7);
        Feed(*r, in);
        if (data_bytes == 4094) {
            ASSERT_EQ(r->entry_count, 1);
            EXPECT_EQ(Queue(*r)[0].first, in);
            EXPECT_EQ(r->messages_dropped, 0u);
        } else {
            EXPECT_EQ(r->entry_count, 0) << data_bytes;
            EXPECT_EQ(r->messages_dropped, 1u) << data_bytes;
        }
        // Whatever got through is a complete SysEx.
        for (auto& e : Queue(*r)) EXPECT_EQ(e.first.back(), 0xF7);
        // The parser is ready for the next message.
        Feed(*r, {0x90, 0x3C, 0x40});
        EXPECT_EQ(Queue(*r).back().first, (Bytes{0x90, 0x3C, 0x40}));
    }
}

TEST(MidiRouter, QueueModesAndSampleOffsets) {
    auto r = TimedRouter();
    r->sample_offset = 70000;
    Feed(*r, {0x90, 0x3C, 0x40});
    r->sample_offset = -3;
    Feed(*r, {0x80, 0x3C, 0x00});
    auto q = Queue(*r);
    EXPECT_EQ(q[0].second, 65534);
    EXPECT_EQ(q[1].second, 0);

    // Untimed: note-ons are not queued but still seen and held by the guest.
    r = TimedRouter();
    r->mode = kMidiQueueUntimed;
    Feed(*r, {0x90, 0x3C, 0x40, 0x3C, 0x00, 0xB0, 0x07, 0x50});
    q = Queue(*r);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].first, (Bytes{0x90, 0x3C, 0x00}));
    EXPECT_EQ(q[0].second, kMidiUntimed);
    EXPECT_TRUE(r->note_on_seen);
    EXPECT_FALSE(r->guest.Held(0, 0x3C));

    // Off: nothing queued, the guest state still follows.
    r = TimedRouter();
    r->mode = kMidiQueueOff;
    Feed(*r, {0x91, 0x40, 0x7F});
    EXPECT_EQ(r->entry_count, 0);
    EXPECT_TRUE(r->guest.Held(1, 0x40));
}

TEST(MidiRouter, FullQueueDropsAndCounts) {
    auto r = TimedRouter();
    for (int i = 0; i < MidiRouter::kMaxEntries; ++i) r->Write(0xF8, kMidiMpuUart);
    EXPECT_EQ(r->entry_count, MidiRouter::kMaxEntries);
    EXPECT_EQ(r->messages_dropped, 0u);
    r->Write(0xF8, kMidiMpuUart);
    EXPECT_EQ(r->entry_count, MidiRouter::kMaxEntries);
    EXPECT_EQ(r->messages_dropped, 1u);
    EXPECT_EQ(r->messages_queued, static_cast<uint32_t>(MidiRouter::kMaxEntries));
}

Bytes RolandDisplay(const char* text) {
    Bytes b{0xF0, 0x41, 0x10, 0x16, 0x12, 0x20, 0x00, 0x00};
    for (int i = 0; i < 20; ++i) b.push_back(static_cast<uint8_t>(text[i]));
    b.push_back(0x00);  // checksum byte, not looked at
    b.push_back(0xF7);
    return b;
}

TEST(MidiRouter, DetectsTheKindOfMusic) {
    struct Case {
        const char* name;
        Bytes sysex;
        int32_t type;
    };
    const std::vector<Case> cases = {
        {"GM System On", {0xF0, 0x7E, 0x10, 0x09, 0x01, 0xF7}, kMidiGeneralMidi},
        {"XG System On", {0xF0, 0x43, 0x12, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, kMidiGeneralMidi},
        {"GS Reset", {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, kMidiGeneralMidi},
        {"MT-32 data request", {0xF0, 0x41, 0x10, 0x16, 0x11, 0x05, 0x00, 0x00, 0x00, 0x01, 0xF7}, kMidiMt32},
        {"MT-32 display text", RolandDisplay("Hello, MT-32 world! "), kMidiMt32},
        {"GM driver's display text", RolandDisplay("Bye.                "), kMidiUndetected},
        {"MT-32 system area", {0xF0, 0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x00, 0x01, 0x6F, 0xF7}, kMidiUndetected},
        {"patch memory, 11 bytes", {0xF0, 0x41, 0x10, 0x16, 0x12, 0x05, 0x00, 0x00, 0x01, 0x7A, 0xF7}, kMidiUndetected},
        {"patch memory, longer",
         {0xF0, 0x41, 0x10, 0x16, 0x12, 0x05, 0x00, 0x00, 0x01, 0x02, 0x03, 0x76, 0xF7},
         kMidiMt32},
    };
    for (const Case& c : cases) {
        auto r = TimedRouter();
        Feed(*r, c.sysex);
        EXPECT_EQ(r->music_type, c.type) << c.name;
    }
}

TEST(MidiRouter, TracksTheGuestsChannels) {
    auto r = TimedRouter();
    Feed(*r, {0xB0, 0x07, 0x64, 0xB0, 0x00, 0x01, 0xE0, 0x00, 0x50, 0xD0, 0x20, 0xB0, 0x79, 0x00});
    const MidiChannelState& g = r->guest;
    EXPECT_TRUE(g.ControllerSet(0, 0));
    EXPECT_FALSE(g.ControllerSet(0, 7));
    EXPECT_EQ(g.pitch_bend[0], 0x2000);
    EXPECT_EQ(g.pitch_bend_set, 0);
    EXPECT_EQ(g.pressure_set, 0);

    // Note holding, All Notes Off and a GM reset that clears the channels.
    Feed(*r, {0x92, 0x30, 0x40, 0x31, 0x40, 0x30, 0x00});
    EXPECT_FALSE(g.Held(2, 0x30));
    EXPECT_TRUE(g.Held(2, 0x31));
    Feed(*r, {0xB2, 0x7B, 0x00});
    EXPECT_FALSE(g.Held(2, 0x31));
    Feed(*r, {0xC3, 0x11, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    EXPECT_EQ(g.program_set, 0);
    EXPECT_EQ(g.log_length, 6u);
}

TEST(MidiRouter, ResetBringsTheOutputToTheGuestsState) {
    auto r = TimedRouter();
    const Bytes gs{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    Feed(*r, gs);
    Feed(*r, {0xC1, 0x05, 0x91, 0x40, 0x7F, 0xB1, 0x07, 0x7F});
    r->EmptyQueue();

    // A fresh output: GM and MT-32 resets, the log, then the channel; no note-on.
    r->ClearState();
    r->Reset();
    auto q = Queue(*r);
    ASSERT_GE(q.size(), 5u);
    EXPECT_EQ(q[0].first, (Bytes{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_EQ(q[1].first[5], 0x7F);
    EXPECT_EQ(q[2].first, gs);
    for (auto& e : q) {
        EXPECT_NE(e.first[0] & 0xF0, 0x90);
        EXPECT_EQ(e.second, kMidiUntimed);
    }
    // Every channel starts from Reset All Controllers; channel 1 then gets
    // its volume and program.
    size_t program = 0;
    for (size_t i = 0; i < q.size(); ++i)
        if (q[i].first == Bytes{0xC1, 0x05}) program = i;
    ASSERT_GT(program, 1u);
    EXPECT_EQ(q[program - 1].first, (Bytes{0xB1, 0x07, 0x7F}));
    EXPECT_EQ(q[program - 2].first, (Bytes{0xB1, 0x79, 0x00}));

    // With the output in step, a second reset sends no SysEx and nothing forced.
    r->EmptyQueue();
    r->Reset();
    for (auto& e : Queue(*r)) EXPECT_NE(e.first[0], 0xF0);
    EXPECT_EQ(r->entry_count, 0);

    // A held note and sustain are released before the resynchronisation.
    Feed(*r, {0x91, 0x41, 0x7F});
    r->EmptyQueue();
    r->ReleaseHeldNotes();
    q = Queue(*r);
    ASSERT_EQ(q.size(), 3u);
    EXPECT_EQ(q[0].first, (Bytes{0xB1, 0x40, 0x00}));
    EXPECT_EQ(q[1].first, (Bytes{0x81, 0x41, 0x00}));
    EXPECT_EQ(q[2].first, (Bytes{0xB1, 0x7B, 0x00}));
}

TEST(MidiRouter, StateRoundTripsAndRepairs) {
    auto r = TimedRouter();
    Feed(*r, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0xC3, 0x11, 0x93, 0x40, 0x40, 0xF0, 0x41});
    std::ostringstream a;
    StateStream sa = StateStream::ForSave(&a);
    r->SerializeState(sa);
    auto back = std::make_unique<MidiRouter>();
    std::istringstream in(a.str());
    StateStream sl = StateStream::ForLoad(&in);
    back->SerializeState(sl);
    ASSERT_FALSE(sl.Failed());
    std::ostringstream b;
    StateStream sb = StateStream::ForSave(&b);
    back->SerializeState(sb);
    EXPECT_EQ(a.str(), b.str());

    // Out-of-range fields come back in range.
    back->music_type = 7;
    back->collected = 9;
    back->guest.program[0] = 0xFF;
    back->guest.log_length = 0xFFFFFFFF;
    std::ostringstream c;
    StateStream sc = StateStream::ForSave(&c);
    back->SerializeState(sc);
    std::istringstream in2(c.str());
    StateStream sl2 = StateStream::ForLoad(&in2);
    back->SerializeState(sl2);
    EXPECT_EQ(back->music_type, kMidiUndetected);
    EXPECT_EQ(back->collected, 0);
    EXPECT_EQ(back->guest.program[0], 0x7F);
    EXPECT_EQ(back->guest.log_length, MidiChannelState::kLogSize);
}

// ---------------------------------------------------------------- MPU-401

struct MpuCase {
    const char* name;
    int kind;  // 1 full interface, 2 UART only
    std::vector<std::pair<int, uint8_t>> writes;
    Bytes reads;  // data port reads expected afterwards
};

TEST(Mpu401, CommandsAndAcknowledgements) {
    const std::vector<MpuCase> cases = {
        {"reset", 1, {{1, 0xFF}}, {0xFE}},
        {"version and revision", 1, {{1, 0xAC}, {1, 0xAD}}, {0xFE, 0x15, 0xFE, 0x01}},
        {"UART mode on", 1, {{1, 0x3F}}, {0xFE}},
        {"no acknowledgement in UART mode", 1, {{1, 0x3F}, {1, 0x3F}, {1, 0xAC}}, {0xFE}},
        {"reset leaves UART mode and empties the queue", 1, {{1, 0x3F}, {1, 0xFF}, {1, 0xAD}}, {0xFE, 0xFE, 0x01}},
        {"UART-only device acknowledges everything", 2, {{1, 0xAC}, {0, 0x90}, {1, 0x3F}}, {0xFE, 0xFE}},
        {"tempo query", 1, {{1, 0xE0}, {0, 0x78}, {1, 0xAF}}, {0xFE, 0xFE, 0x78}},
    };
    for (const MpuCase& c : cases) {
        Mpu401 m;
        m.intelligent = c.kind == 1;
        m.Reset();
        for (auto& w : c.writes) m.WritePort(w.first, w.second);
        Bytes got;
        while (m.ReadStatus() == 0x3F) got.push_back(m.ReadData());
        EXPECT_EQ(got, c.reads) << c.name;
        EXPECT_EQ(m.ReadStatus(), 0xBF) << c.name;
    }
}

TEST(Mpu401, UartBytesReachTheRouterAndTheInterruptFollowsTheQueue) {
    SoundMachine m(kCardSb16, 5, 1, 1);
    SoundSystem& s = m.sound();
    s.router->mode = kMidiQueueTimed;
    EXPECT_EQ(m.In(0x331), 0xBF);
    m.Out(0x331, 0xFF);
    EXPECT_EQ(m.In(0x331), 0x3F);
    // The Sound Blaster 16 signals the MPU-401 through its own interrupt.
    EXPECT_TRUE(m.IrqLine(5));
    EXPECT_EQ(m.In(0x330), 0xFE);
    EXPECT_EQ(m.In(0x330), 0xFE);  // an empty queue repeats the last byte
    EXPECT_FALSE(m.IrqLine(5));
    m.Out(0x331, 0x3F);
    m.In(0x330);
    for (uint8_t b : {0x90, 0x45, 0x60}) m.Out(0x330, b);
    ASSERT_EQ(s.router->entry_count, 1);
    EXPECT_EQ(s.router->data[0], 0x90);

    // The Sound Blaster's MIDI port feeds the same router.
    m.Dsp(0x38);
    m.Dsp(0xC2);
    m.Dsp(0x38);
    m.Dsp(0x07);
    EXPECT_EQ(s.router->entry_count, 2);
    EXPECT_EQ(s.router->data[3], 0xC2);

    // Without the Sound Blaster 16 the interrupt is IRQ 9.
    SoundMachine p(kCardSbPro, 5, 1, 1);
    p.Out(0x331, 0xFF);
    EXPECT_TRUE(p.IrqLine(9));
    p.In(0x330);
    EXPECT_FALSE(p.IrqLine(9));
}

TEST(Mpu401, TickRateFollowsTimebaseAndTempo) {
    Mpu401 m;
    EXPECT_EQ(m.tick_rate, 768000u);
    m.WritePort(1, 0xC8);
    m.WritePort(1, 0xE0);
    m.WritePort(0, 240);
    EXPECT_EQ(m.tick_rate, 192u * 11456u);  // capped at 179 BPM for this timebase
    EXPECT_EQ(m.GetTempo(), 179);
}

// The intelligent mode's sequencer, on a bare interface whose router keeps
// every message it is handed.
struct Sequencer {
    std::unique_ptr<MidiRouter> router = std::make_unique<MidiRouter>();
    Mpu401 m;
    static constexpr uint64_t kOneTick = Mpu401::kTickUnit / 768000 + 1;  // at the reset tempo

    Sequencer() {
        router->mode = kMidiQueueTimed;
        m.router = router.get();
    }
    Bytes Read() {
        Bytes got;
        while (m.ReadStatus() == 0x3F) got.push_back(m.ReadData());
        return got;
    }
    void Command(uint8_t c) { m.WritePort(1, c); }
    void Data(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) m.WritePort(0, b);
    }
    std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        for (auto& e : Queue(*router)) out.push_back(e.first);
        router->EmptyQueue();
        return out;
    }
};

TEST(Mpu401, TrackEventsPlayOnTheirTicksAndAskForMore) {
    Sequencer q;
    q.Command(0xEC);  // active tracks: track 1 only
    q.Data({0x01});
    q.Command(0xB8);
    q.Command(0x08);  // start play
    EXPECT_EQ(q.Read(), (Bytes{0xFE, 0xFE, 0xFE}));
    EXPECT_NE(q.m.NextEventTime(), Mpu401::kNone);
    // The first tick finds the track empty: it asks for its first event.
    EXPECT_TRUE(q.m.Advance(Sequencer::kOneTick));
    EXPECT_EQ(q.Read(), (Bytes{0xF0}));
    q.Data({0x00, 0x90, 0x3C, 0x64});  // at once: a note-on
    EXPECT_EQ(q.Sent(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
    EXPECT_EQ(q.Read(), (Bytes{0xF0}));
    q.Data({0x0A, 0x3C, 0x00});  // ten ticks later, by running status: its end
    EXPECT_EQ(q.m.NextEventTime(), (10 * Mpu401::kTickUnit - q.m.tick_phase + 767999) / 768000);
    q.m.Advance(9 * Sequencer::kOneTick);
    EXPECT_TRUE(q.Sent().empty());
    EXPECT_TRUE(q.m.Advance(Sequencer::kOneTick));
    // Table A follows channel 1 from the reset: its last note off brings All
    // Notes Off with it.
    EXPECT_EQ(q.Sent(), (std::vector<Bytes>{{0x90, 0x3C, 0x00}, {0xB0, 0x7B, 0x00}}));
    EXPECT_EQ(q.Read(), (Bytes{0xF0}));
    // A timing byte of F8 means nothing for 240 ticks; the end mark stops the
    // track and, with no conductor, reports the end of everything.
    q.Data({0xF8});
    q.m.Advance(239 * Sequencer::kOneTick);
    EXPECT_TRUE(q.Read().empty());
    q.m.Advance(Sequencer::kOneTick);
    EXPECT_EQ(q.Read(), (Bytes{0xF0}));
    q.Data({0x00, 0xFC});
    EXPECT_EQ(q.Read(), (Bytes{0xFC}));
    EXPECT_EQ(q.m.NextEventTime(), Mpu401::kNone);
}

TEST(Mpu401, TwoTracksOnOneNoteAndWantToSend) {
    Sequencer q;
    q.Command(0x40);  // table A follows channel 1
    q.Command(0xD0);  // want to send on track 1
    q.Data({0x90, 0x3C, 0x64});
    q.Command(0xD1);  // track 2, the same note: it restarts
    q.Data({0x90, 0x3C, 0x50});
    EXPECT_EQ(q.Sent(), (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}, {0x90, 0x3C, 0x50}}));
    q.Command(0xD0);  // track 1 lets go: track 2 still holds it
    q.Data({0x80, 0x3C, 0x00});
    EXPECT_TRUE(q.Sent().empty());
    q.Command(0xD1);       // the last holder: the note-off and All Notes Off
    q.Data({0x3C, 0x00});  // running status 90: a zero-velocity note-on
    EXPECT_EQ(q.Sent(), (std::vector<Bytes>{{0x90, 0x3C, 0x00}, {0xB0, 0x7B, 0x00}}));
    // A system message: a SysEx that a status byte ends with F7.
    q.Command(0xDF);
    q.Data({0xF0, 0x41, 0x10, 0x90});
    q.Data({0x45});  // after the end: ordinary data, taken by nobody
    EXPECT_EQ(q.Sent(), (std::vector<Bytes>{{0xF0, 0x41, 0x10, 0xF7}}));
}

TEST(Mpu401, ConductorChangesTheTempo) {
    Sequencer q;
    q.Command(0x8F);  // the conductor on
    q.Command(0xEC);
    q.Data({0x00});  // no tracks
    q.Command(0xB8);
    q.Command(0x08);
    q.Read();
    EXPECT_TRUE(q.m.Advance(Sequencer::kOneTick));
    EXPECT_EQ(q.Read(), (Bytes{0xF9}));
    q.Data({0x00, 0xE0, 0x78});  // at once: tempo 120
    EXPECT_EQ(q.m.GetTempo(), 120);
    EXPECT_EQ(q.m.tick_rate, 120u * 120 * 64);
    EXPECT_EQ(q.Read(), (Bytes{0xF9}));
    q.Data({0x05, 0xFC});  // five ticks on, the conductor ends: so does everything
    q.m.Advance(4 * Mpu401::kTickUnit / q.m.tick_rate + 1);
    EXPECT_TRUE(q.Read().empty());
    q.m.Advance(Mpu401::kTickUnit / q.m.tick_rate + 1);
    EXPECT_EQ(q.Read(), (Bytes{0xFC}));
}

TEST(Mpu401, StateRoundTripsAndRepairs) {
    Mpu401 m;
    m.WritePort(1, 0xC4);
    m.WritePort(1, 0xAC);
    std::ostringstream a;
    StateStream sa = StateStream::ForSave(&a);
    m.SerializeState(sa);
    Mpu401 back;
    std::istringstream in(a.str());
    StateStream sl = StateStream::ForLoad(&in);
    back.SerializeState(sl);
    back.AfterLoad();
    std::ostringstream b;
    StateStream sb = StateStream::ForSave(&b);
    back.SerializeState(sb);
    EXPECT_EQ(a.str(), b.str());
    EXPECT_EQ(back.tick_rate, m.tick_rate);

    back.timebase = 100;
    back.count = 40;
    back.pending_parameter = 0x30;
    back.AfterLoad();
    EXPECT_EQ(back.timebase, 120);
    EXPECT_EQ(back.count, 16);
    EXPECT_EQ(back.pending_parameter, 0);
}

// ---------------------------------------------------------------- General MIDI

const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The dominant period of a stereo block's left channel by autocorrelation,
// refined between the neighbouring lags.
double FundamentalHz(const int16_t* stereo, int frames) {
    std::vector<double> x(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) x[static_cast<size_t>(i)] = stereo[2 * i];
    auto ac = [&](int lag) {
        double s = 0;
        for (int i = 0; i + lag < frames; ++i) s += x[static_cast<size_t>(i)] * x[static_cast<size_t>(i + lag)];
        return s;
    };
    int best = 60;
    double best_v = ac(60);
    for (int lag = 61; lag <= 140; ++lag) {
        const double v = ac(lag);
        if (v > best_v) {
            best_v = v;
            best = lag;
        }
    }
    const double a = ac(best - 1), b = best_v, c = ac(best + 1);
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return 44100.0 / (best + shift);
}

double Energy(const int16_t* stereo, int frames) {
    double e = 0;
    for (int i = 0; i < 2 * frames; ++i) e += static_cast<double>(stereo[i]) * stereo[i];
    return e / (2 * frames);
}

TEST(GeneralMidi, SoundFontSynthPlaysAnA4AtItsPitch) {
    SoundMachine m(kCardSb16, 5, 1, 1);
    SoundSystem& s = m.sound();
    ASSERT_TRUE(s.midi_synth->LoadSoundFont(kSoundFont)) << "the test SoundFont " << kSoundFont << " is missing";
    s.midi_synth->SetTarget(kMidiTargetGeneralMidi);
    s.router->mode = kMidiQueueTimed;
    m.Out(0x331, 0x3F);
    m.In(0x330);
    for (uint8_t b : {0xC0, 0x00, 0x90, 0x45, 0x64}) m.Out(0x330, b);

    std::vector<int16_t> frame(8192);
    std::vector<int16_t> sound;
    int n = 0;
    for (int f = 0; f < 6; ++f) {
        m.Advance(28636360 / 60);
        s.MixFrame(frame.data(), &n);
        sound.insert(sound.end(), s.buffers.Block(kSourceMidi), s.buffers.Block(kSourceMidi) + n);
    }
    const int frames = static_cast<int>(sound.size() / 2);
    ASSERT_GT(frames, 4000);
    const double held = Energy(sound.data() + 2 * (frames - 2048), 2048);
    EXPECT_GT(held, 1000.0);
    EXPECT_NEAR(FundamentalHz(sound.data() + 2 * (frames - 4096), 4096), 440.0, 4.4);
    MidiSynthStatus st;
    s.midi_synth->GetStatus(st);
    EXPECT_TRUE(st.gm_ready);
    EXPECT_FALSE(st.mt32_ready);
    EXPECT_EQ(st.active_target, kMidiTargetGeneralMidi);
    EXPECT_GT(st.voices, 0);

    // After the note-off the sound dies away.
    for (uint8_t b : {0x80, 0x45, 0x00}) m.Out(0x330, b);
    double last = 0;
    for (int f = 0; f < 90; ++f) {
        m.Advance(28636360 / 60);
        s.MixFrame(frame.data(), &n);
        last = Energy(s.buffers.Block(kSourceMidi), n / 2);
    }
    EXPECT_LT(last, held / 100);
}

TEST(GeneralMidi, MessagesPlayAtTheirSampleOffsets) {
    SoundFontSynth synth;
    ASSERT_TRUE(synth.Create(kSoundFont)) << kSoundFont;
    const uint8_t data[] = {0x90, 0x45, 0x7F};
    MidiQueueEntry e;
    e.offset = 0;
    e.length = 3;
    e.sample_offset = 300;
    std::vector<int16_t> out(2 * 735, 1);
    EXPECT_EQ(synth.Render(&e, 1, data, out.data(), 735), 0u);
    // Only the synthesizer's dither before the note.
    for (int i = 0; i < 2 * 300; ++i) ASSERT_LE(std::abs(out[static_cast<size_t>(i)]), 1) << i;
    EXPECT_GT(Energy(out.data() + 2 * 400, 335), 1000.0);

    EXPECT_FALSE(synth.Create("/nonexistent/bank.sf2"));
    EXPECT_FALSE(synth.Exists());
}

// Whether the SoundFont library is mapped into this process.
bool SoundFontLibraryMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libfluidsynth") != std::string::npos) return true;
    return false;
}

// The program starts without the SoundFont library and the many it pulls
// in: it is loaded at the first SoundFont. A process of its own (the test
// run again) shows it, whatever the other tests here loaded before.
TEST(GeneralMidi, SoundFontLibraryLoadsAtTheFirstSoundFont) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (SoundFontLibraryMapped()) std::_Exit(2);
            SoundFontSynth synth;
            if (!synth.Create(kSoundFont)) std::_Exit(3);
            std::_Exit(SoundFontLibraryMapped() ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(GeneralMidi, Mt32IsNeverReadyAndTheMixerLeavesItsQueue) {
    SoundMachine m(kCardSb16, 5, 1, 1);
    SoundSystem& s = m.sound();
    s.midi_synth->SetTarget(kMidiTargetMt32);
    s.router->mode = kMidiQueueTimed;
    m.Out(0x331, 0x3F);
    for (uint8_t b : {0x90, 0x45, 0x64}) m.Out(0x330, b);
    m.Advance(28636360 / 60);
    int n = 0;
    std::vector<int16_t> frame(8192);
    s.MixFrame(frame.data(), &n);
    EXPECT_EQ(s.router->entry_count, 1);  // no ready synthesizer took it
    MidiSynthStatus st;
    s.midi_synth->GetStatus(st);
    EXPECT_EQ(st.active_target, 0);
    EXPECT_FALSE(st.mt32_ready);
    EXPECT_STREQ(kMt32MissingText, "MT-32 synthesis is not part of this build");
}

}  // namespace
