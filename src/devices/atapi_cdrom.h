// The machine's ATAPI CD-ROM drive on one IDE position: the ATA commands an
// ATAPI device answers, the packet protocol, the packet commands with SCSI
// sense data, the tray, motor and unit-attention model, the optical head's
// seek and rotation, data reads at the drive's speed and CD audio playback
// through the sound system's player.
#pragma once

#include <cstdint>

class CdRomMedia;
class CdRomImage;
class TraceLogger;
struct TraceRecord;
struct StateStream;

// What the drive needs of the CD audio player and of the sound system that
// mixes it. The sound layer sits above the devices, so the drive sees it
// only through this interface; the machine wires the implementation.
class CdAudioControl {
public:
    enum State : uint8_t { kStopped = 0, kPlaying = 1, kPaused = 2 };
    virtual ~CdAudioControl() = default;
    // Renders every sound source, the CD's included, up to the time.
    virtual void AdvanceTo(uint64_t time) = 0;
    // The four Q15 CD gains (port 0 from channel 0, port 0 from channel 1,
    // port 1 from channel 0, port 1 from channel 1) into the mixer.
    virtual void SetCdGains(int32_t p0c0, int32_t p0c1, int32_t p1c0, int32_t p1c1) = 0;
    virtual uint8_t GetState() const = 0;
    virtual void SetState(uint8_t state) = 0;
    virtual uint32_t GetCurrentLba() const = 0;
    // A new play: start and current LBA = start, frame 0, end (exclusive),
    // no loop, no sector loaded, the start delay in output samples; the
    // state is left to SetState.
    virtual void Prepare(uint32_t start, uint32_t end, uint32_t start_delay) = 0;
    // Stops: state stopped, no start delay, no sector loaded.
    virtual void Stop() = 0;
    virtual void TraceEvent(uint8_t kind, uint32_t value, uint32_t value2) = 0;
};

class AtapiCdRom {
public:
    enum State : uint8_t {
        kIdle = 0,
        kPacketAwaited = 1,
        kPacketDrq = 2,
        kDataInPending = 3,
        kReading = 4,
        kDataInDrq = 5,
        kDataOutPending = 6,
        kDataOutDrq = 7,
        kIdentifyPending = 8,
        kCompletionPending = 9,
        kHeldInReset = 10,
        kResetPending = 11,
        kDiagnosticPending = 12,
    };
    static constexpr uint64_t kNoEvent = ~0ull;
    static constexpr uint64_t kClock = 28636360;
    static constexpr uint32_t kCommandTime = 1431;
    static constexpr uint32_t kBlockPause = 143;
    static constexpr uint32_t kPacketTime = 286;
    static constexpr uint32_t kResetTime = 28636;
    static constexpr uint64_t kSpinUp = 25772724;
    static constexpr uint32_t kBufferSize = 65536;

    CdRomMedia* media = nullptr;
    CdAudioControl* player = nullptr;
    uint8_t features = 0;
    TraceLogger* trace = nullptr;
    uint8_t status = 0;
    uint8_t error = 0;
    uint8_t interrupt_reason = 0;
    uint8_t sector_number = 0;
    uint8_t byte_count_low = 0;
    uint8_t byte_count_high = 0;
    uint8_t drive_head = 0;
    uint8_t intrq = 0;
    uint8_t drdy_enabled = 0;
    uint8_t ata_command = 0;
    uint8_t state = 0;
    uint8_t packet[12] = {};
    uint32_t byte_limit = 0;
    uint32_t xfer_index = 0;
    uint32_t xfer_offset = 0;
    uint32_t xfer_block = 0;
    uint32_t xfer_total = 0;
    uint32_t read_lba = 0;
    uint32_t read_remaining = 0;
    uint8_t read_fields = 0;
    uint8_t read_sector_type = 0;
    uint8_t read_subchannel = 0;
    uint8_t read_cd_mode = 0;
    uint8_t stop_at_boundary = 0;
    uint8_t read_active = 0;
    uint8_t identify_transfer = 0;
    uint8_t packet_command = 0;
    uint8_t check_condition = 0;
    uint8_t abort_bits = 0;
    uint64_t event_time = kNoEvent;
    uint8_t sense_key = 0, asc = 0, ascq = 0;
    uint8_t ili = 0;
    uint8_t info_valid = 0;
    uint32_t info = 0;
    uint8_t unit_attention = 0;
    uint8_t tray_open = 0;
    uint8_t motor_on = 0;
    uint8_t becoming_ready = 0;
    uint64_t ready_time = 0;
    uint64_t seek_done_time = kNoEvent;
    uint8_t prevent_removal = 0;
    uint32_t head_lba = 0;
    uint32_t stream_lba = 0;
    uint32_t readahead_end = 0;
    uint64_t stream_time = 0;
    uint8_t play_started = 0;
    uint8_t audio_status = 0x15;
    uint8_t sotc = 0;
    uint8_t port0_select = 1, port1_select = 2;
    uint8_t port0_volume = 255, port1_volume = 255;
    uint8_t buffer[kBufferSize] = {};
    uint8_t present = 0;
    uint32_t position = 0;
    int32_t speed = 4;
    uint32_t activity_counter = 0;
    uint32_t timing_divisor = 1;

    void Reset();
    void InsertDisc(uint64_t time);
    void EjectDisc();
    void CloseTray(uint64_t time);
    bool HasDisc() const;
    bool IsReady(uint64_t time) const;
    // The CD audio player's state (CdAudioControl::State); stopped without a player.
    uint8_t AudioState() const { return player ? player->GetState() : uint8_t(CdAudioControl::kStopped); }

    // Task-file register write from the controller (registers 2-6).
    void WriteTaskFile(int reg, uint8_t value);
    void WriteCommand(uint8_t value, uint8_t features_latch, uint64_t time);
    uint16_t ReadData(uint64_t time);
    void WriteData(uint16_t word, uint64_t time);
    void EnterReset();
    void SoftReset(uint64_t time);
    // The earlier of the command event and the seek completion.
    uint64_t NextEventTime() const { return event_time < seek_done_time ? event_time : seek_done_time; }
    void RunEvent();

    uint8_t GetAudioStatus() const;
    void ApplyAudioControl();
    uint32_t BlockTime() const;
    uint64_t Seek(uint32_t target, uint64_t start);
    int FindTrackIndex(uint32_t lba) const;
    uint8_t TrackControl(int track) const;
    uint32_t DiscSize() const;
    CdRomImage* Image() const;
    void BuildIdentify(uint8_t* out) const;

    void SerializeState(StateStream& s);
    // Bounds the fields after a load.
    void ValidateLoaded();

private:
    void ResetSignature();
    void ExecutePacket(uint64_t now);
    void CompleteCommand();
    void Complete(uint64_t at);
    void Fail(uint8_t key, uint8_t code, uint8_t qualifier, uint64_t at);
    void DataIn(uint32_t bytes, uint32_t alloc, uint64_t at);
    void BeginDataIn();
    void BeginDataOut();
    bool CheckReady(uint64_t now);
    void StopAudio(uint64_t now);
    void SyncAudio(uint64_t now);
    uint64_t AudioStartTime(uint64_t now);
    void PlayAudio(bool use_current, uint32_t start, uint32_t end_or_length, bool length_form, uint64_t now);
    void StartRead(uint32_t lba, uint32_t length, uint64_t now);
    void StartReadCd(uint32_t lba, uint32_t length, uint8_t type, uint8_t fields, uint8_t sub, uint64_t now);
    void BeginStream(uint32_t lba, uint32_t length, uint64_t now);
    void ContinueRead(uint64_t now);
    uint32_t ReadCdBlockSize(uint32_t lba) const;
    bool ReadBlock(uint32_t lba, uint8_t* out);
    void BuildSubChannel(uint32_t lba, uint8_t* out) const;
    uint32_t DataRunEnd(uint32_t lba) const;
    void WriteAddress(uint8_t* out, uint32_t lba, bool msf) const;
    void ReadToc(uint64_t now);
    void ReadSubChannel(uint64_t now);
    void ModeSense(uint64_t now);
    uint32_t ModeSensePage(uint8_t page, uint8_t control, uint8_t* out) const;
    void ModeSelect();
    void StartStopUnit(uint64_t now);
    void TraceMedia(uint8_t what);
    // A ring slot for a drive record with the registers every drive record
    // carries (byte count limit, status, position, features); null when the
    // record is not wanted.
    TraceRecord* TraceDrive(uint8_t kind);
    // The COMPLETE record (POLL for a polling packet) of the command just
    // finished, with its status, error and sense.
    void TraceCompletion();
};
