#pragma once
// The Roland MPU-401 MIDI interface at 0x330 (data) and 0x331 (command and
// status). In UART mode every data byte goes straight to the MIDI router; the
// full interface also runs the intelligent mode: eight play tracks and a
// conductor fed on request with timed events, want-to-send messages, the
// MIDI clock, the record counter and the clock to the host, all on its own
// tick of tempo x timebase. The bytes it sends back wait in a 16-byte queue;
// its interrupt is wanted exactly while that queue holds a byte.

#include <cstdint>

class MidiRouter;
class TraceLogger;
struct StateStream;

class Mpu401 {
public:
    static constexpr uint64_t kTickUnit = 109963622400ull;  // machine ticks per minute x 64

    struct Track {
        uint8_t counter = 0;
        uint8_t message[3] = {};
        uint8_t length = 0;
        uint8_t kind = 0;
        uint8_t running_status = 0;
        uint8_t waiting = 0;
    };
    struct Conductor {
        uint8_t counter = 0;
        uint8_t command = 0;
        uint8_t parameter = 0;
        uint8_t kind = 0;
        uint8_t waiting = 0;
    };
    struct Table {
        uint8_t channel = 0;
        uint8_t enabled = 0;
        uint8_t held_count = 0;
        uint8_t holders[128] = {};
    };

    uint8_t uart_mode = 0;
    uint8_t queue[16] = {};
    uint8_t head = 0;
    uint8_t count = 0;
    uint8_t last_read = 0;
    uint8_t playing = 0;
    uint8_t record_state = 0;
    uint8_t midi_clock = 0;
    uint8_t all_end = 0;
    uint16_t switch1 = 0;
    uint16_t switch2 = 0;
    uint8_t clock_source = 0;
    uint8_t metronome = 0;
    uint8_t tempo = 0;
    uint8_t relative_tempo = 0;
    uint8_t graduation = 0;
    uint8_t timebase = 0;
    uint64_t tick_phase = 0;
    uint8_t host_rate = 0;
    uint16_t host_counter = 0;
    uint8_t clock_divider = 0;
    uint8_t clocks_per_beat = 0;
    uint8_t beats_per_measure = 0;
    uint32_t measure_counter = 0;
    uint8_t record_counter = 0;
    uint16_t saved_host_counter = 0;
    uint8_t saved_divider = 0;
    uint32_t saved_measure = 0;
    Track tracks[8];
    Conductor conductor;
    uint8_t conductor_active = 0;
    uint8_t deferred_wts = 0;
    uint8_t default_tracks = 0;
    uint8_t active_tracks = 0;
    uint16_t requests = 0;
    uint8_t ed_value = 0;
    uint16_t acceptance = 0;
    uint8_t pending_parameter = 0;
    uint8_t data_mode = 0;
    uint8_t data_track = 0;
    uint8_t data_index = 0;
    uint8_t wts_mode = 0;
    uint8_t wts_track = 0;
    uint8_t wts_index = 0;
    uint8_t wts_expected = 0;
    uint8_t wts_message[3] = {};
    Table tables[4];

    // Not saved.
    MidiRouter* router = nullptr;
    TraceLogger* trace = nullptr;
    uint8_t last_status_traced = 0;
    uint8_t intelligent = 1;  // the full interface, not a UART-only one
    uint64_t tick_rate = 0;

    static constexpr uint64_t kNone = ~0ull;

    Mpu401() { Reset(); }
    struct Blank {};
    explicit Mpu401(Blank) {}  // every field at its zero value
    void Reset();
    void WritePort(int port_bit, uint8_t value);
    uint8_t ReadData();
    uint8_t ReadStatus() const { return count ? 0x3F : 0xBF; }
    uint8_t PeekData() const { return count ? queue[head] : last_read; }
    bool IrqWanted() const { return count != 0; }
    void QueueByte(uint8_t byte);
    void UpdateTickRate();
    int GetTempo() const;
    // The intelligent mode's clock runs: something is playing, recording or
    // counting.
    bool ClockRuns() const {
        return intelligent && !uart_mode && (playing || record_state || midi_clock || (switch2 & 0x80));
    }
    // Runs the ticks that `machine_ticks` hold; true when a byte was queued
    // for the host.
    bool Advance(uint64_t machine_ticks);
    bool Tick();
    // Machine ticks until the next tick that does something, or kNone.
    uint64_t NextEventTime() const;
    void SerializeState(StateStream& s);
    void AfterLoad();
    void TraceEvent(uint8_t kind, uint8_t value, uint8_t tag);
    // A status read, traced when the status changed since the last one.
    void TraceStatus(uint8_t status);

private:
    void WriteCommand(uint8_t command, bool silent);
    void SetCommandParameter(uint8_t command, uint8_t value);
    void WriteData(uint8_t value);
    void WriteWantToSendData(uint8_t value);
    void EndTrackData();
    void EndConductorData();
    void StartPlay();
    void PlayTrackEvent(int track);
    void PlayConductorEvent();
    void RunConductorCommand();
    void SendTrackMessage(int track, const uint8_t* bytes, int length);
    void ReportAllEnd();
    bool RaiseRequest();
    void StartWantToSend(uint8_t command);
    void AllNotesOff();
    void Acknowledge() { QueueByte(0xFE); }
    void Send(uint8_t byte);
};
