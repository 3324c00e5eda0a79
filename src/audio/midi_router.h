#pragma once
// The one path of every MIDI byte of the machine. The Sound Blaster, the
// UltraSound and the MPU-401 write bytes here; the router parses them into
// messages, guesses General MIDI or MT-32 music from the SysEx traffic, keeps
// what the guest has set on each channel, and appends every message with its
// position inside the audio frame to a queue that the built-in synthesizer or
// the external output empties once per frame. Because it also remembers what
// it has handed to the output, it can silence an output and later bring it
// back to exactly the guest's state.

#include <cstdint>

struct StateStream;
class TraceLogger;

enum MidiMusicType : int32_t { kMidiUndetected = -1, kMidiGeneralMidi = 0, kMidiMt32 = 1 };
enum MidiSource : uint8_t { kMidiSbMidi = 0, kMidiMpuUart = 1, kMidiGusMidi = 2, kMidiMpuIntelligent = 3 };
enum MidiQueueMode : int32_t { kMidiQueueOff = 0, kMidiQueueTimed = 1, kMidiQueueUntimed = 2 };

constexpr uint16_t kMidiUntimed = 0xFFFF;

struct MidiQueueEntry {
    uint32_t offset = 0;  // first byte in the data area
    uint16_t length = 0;
    uint16_t sample_offset = 0;  // stereo frames into the frame, or kMidiUntimed
};

struct MidiChannelState {
    static constexpr uint32_t kLogSize = 65536;
    uint8_t program[16];
    uint8_t pressure[16];
    uint16_t pitch_bend[16];
    uint16_t program_set;
    uint16_t pressure_set;
    uint16_t pitch_bend_set;
    uint8_t controllers[16][128];
    uint64_t controller_set[16][2];
    uint64_t held[16][2];
    uint32_t log_length;
    uint8_t log_overflow;
    uint8_t log[kLogSize];

    void Clear();
    bool ControllerSet(int ch, int c) const { return (controller_set[ch][c >> 6] >> (c & 63)) & 1; }
    bool Held(int ch, int k) const { return (held[ch][k >> 6] >> (k & 63)) & 1; }
};

class MidiRouter {
public:
    static constexpr int kMaxEntries = 16384;
    static constexpr uint32_t kDataSize = 131072;
    static constexpr uint32_t kSysExSize = 4096;

    // Parser.
    uint8_t running_status = 0;
    uint8_t message[3] = {};
    uint8_t collected = 0;
    uint8_t expected = 0;
    uint8_t in_sysex = 0;
    uint32_t sysex_length = 0;
    uint8_t sysex[kSysExSize] = {};

    int32_t music_type = kMidiUndetected;
    MidiChannelState guest;
    TraceLogger* trace = nullptr;
    uint8_t source = 0;

    MidiChannelState output;
    uint8_t output_valid = 0;
    int32_t mode = kMidiQueueOff;
    int32_t sample_offset = 0;
    uint8_t note_on_seen = 0;
    uint8_t reset_pending = 0;

    uint32_t messages_queued = 0;
    uint32_t bytes_queued = 0;
    uint32_t messages_dropped = 0;

    int32_t entry_count = 0;
    uint32_t data_length = 0;
    MidiQueueEntry entries[kMaxEntries];
    uint8_t data[kDataSize];

    MidiRouter();
    void Init();
    void Write(uint8_t byte, uint8_t from);
    void HandleMessage(const uint8_t* bytes, uint32_t length);
    static void TrackChannelState(MidiChannelState& state, const uint8_t* bytes, uint32_t length);
    bool QueueMessage(const uint8_t* bytes, uint32_t length, uint16_t offset);
    void QueueShortMessage(uint8_t status, uint8_t d1, uint8_t d2, int length);
    void ReleaseHeldNotes();
    void AllNotesOff(int channel);
    void Reset();
    void RestoreChannel(int channel, bool full);
    void ClearState();
    void EmptyQueue() {
        entry_count = 0;
        data_length = 0;
    }
    void SerializeState(StateStream& s);

private:
    void Detect(const uint8_t* bytes, uint32_t length);
    void HandleSingle(uint8_t byte);
    void Queue(const uint8_t* bytes, uint32_t length);
    void TraceMessage(const uint8_t* bytes, uint32_t length);
    void AfterLoad();
};
