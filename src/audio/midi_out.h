#pragma once
// MIDI output to a device of the host. The router's messages of each frame
// become records with due times that line up with the moment the host plays
// that frame's audio, and the thread "MIDI Out" sends each when it is due.
// The host's device sits behind MidiOutDevice: the ALSA sequencer in the
// program, a fake in the tests.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class MidiRouter;

class MidiOutDevice {
public:
    virtual ~MidiOutDevice() = default;
    // The writable ports by their raw names, in the host's order; false when
    // the host has no MIDI system at all.
    virtual bool ListPorts(std::vector<std::string>& names) = 0;
    virtual bool Open(int index) = 0;
    virtual bool SendShort(const uint8_t* bytes, int length) = 0;
    virtual bool SendSysEx(const uint8_t* bytes, int length) = 0;
    // Note-offs for everything, sustain off and All Notes Off on every channel.
    virtual void Silence() = 0;
    // Lets what was sent drain, then closes.
    virtual void Close() = 0;
};

// The list as the user sees it: a name that earlier ports already had gets
// " #2", " #3" and so on.
std::vector<std::string> MidiOutDisplayNames(const std::vector<std::string>& raw);
// Length of a name without a trailing " (digits)".
size_t MidiOutStripSuffix(const std::string& name);
bool MidiOutSameDevice(const std::string& a, const std::string& b);

class MidiOut {
public:
    static constexpr int kMaxRecords = 16384;
    static constexpr uint32_t kRingSize = 262144;
    static constexpr uint32_t kMaxSysEx = 4096;
    static constexpr uint64_t kCheckInterval = 2000000000ull;

    explicit MidiOut(std::unique_ptr<MidiOutDevice> device);
    ~MidiOut();
    MidiOut(const MidiOut&) = delete;
    MidiOut& operator=(const MidiOut&) = delete;

    bool Start();
    void Shutdown();
    // Brings the output to the wanted port name (empty: none). A wanted but
    // missing port is looked for at most every two seconds; a port that
    // stopped taking messages is dropped with a log line.
    void DeviceStep(const std::string& wanted, bool force, uint64_t now_ns);
    void CloseDevice();
    void WaitIdle();
    // The frame's start time for `frames` stereo frames produced now, with
    // `latency_ns` of host audio queued (0: no host audio; three frames).
    uint64_t FrameStart(int frames, uint64_t now_ns, uint64_t latency_ns);
    // Hands the router's queue to the thread with due times from `frame_start`
    // (0: every message at once) and empties it.
    void Enqueue(MidiRouter& router, uint64_t frame_start);

    // The host's writable ports as the user sees them (empty when it has no
    // MIDI system).
    std::vector<std::string> ListPortNames();
    // The same list made on the sending thread, so that a slow host MIDI
    // system never holds up the caller: AskPortList drops a list not taken
    // yet and asks for a new one; TakePortList gives it once it is there.
    // Without the thread running the list is made at once by AskPortList.
    void AskPortList();
    bool TakePortList(std::vector<std::string>& names);

    bool open() const { return open_; }
    const std::string& name() const { return name_; }
    bool stopped() const { return stopped_.load() != 0; }
    // A device check has been made at least once.
    bool checked() const { return last_check_ != 0; }
    uint32_t records_dropped() const { return dropped_; }
    uint64_t wakeups() const { return wakeups_.load(); }
    uint64_t next_frame_start = 0;

    static uint64_t NowNs();

private:
    struct Record {
        uint64_t due = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    void ThreadBody();
    bool Send(const uint8_t* bytes, uint32_t length);

    std::unique_ptr<MidiOutDevice> device_;
    std::mutex queue_mutex_;
    std::mutex device_mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stop_ = false;
    bool list_asked_ = false;
    bool list_ready_ = false;
    std::vector<std::string> list_;
    bool open_ = false;
    std::string name_;
    uint64_t last_check_ = 0;
    std::atomic<int> stopped_{0};
    std::atomic<uint64_t> wakeups_{0};

    std::vector<Record> records_ = std::vector<Record>(kMaxRecords);
    std::vector<uint8_t> ring_ = std::vector<uint8_t>(kRingSize);
    int head_ = 0;
    int count_ = 0;
    uint32_t read_offset_ = 0;
    uint32_t used_ = 0;
    uint32_t dropped_ = 0;
};

// The host's ALSA sequencer; Create gives null (with the reason) when the
// host has no sequencer.
std::unique_ptr<MidiOutDevice> CreateAlsaMidiDevice(std::string* error);
