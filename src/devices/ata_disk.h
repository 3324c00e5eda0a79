// One ATA hard disk position of the IDE controller: task-file registers, the
// PIO command engine, CHS and LBA addressing, a rotating-disk timing model
// and the IDENTIFY DEVICE data. Sectors live in the position's HardDiskImage.
#pragma once

#include <cstdint>

struct StateStream;
class TraceLogger;
class HardDiskImage;
class FolderDisk;

class AtaDisk {
public:
    enum State : uint8_t {
        kIdle = 0,
        kReadPending = 1,
        kDataIn = 2,
        kWritePending = 3,
        kDataOut = 4,
        kWriting = 5,
        kFormatting = 6,
        kCompletion = 7,
        kDiagnostic = 8,
        kHeldInReset = 9,
        kResetCompletion = 10,
    };

    static constexpr uint64_t kNoEvent = ~0ull;
    static constexpr uint32_t kCommandOverhead = 8590;
    static constexpr uint32_t kBlockOverhead = 143;
    static constexpr uint32_t kRevolution = 476610;
    static constexpr uint32_t kSectorTime = 9929;
    static constexpr uint32_t kResetTime = 28636;

    AtaDisk();
    ~AtaDisk();
    AtaDisk(const AtaDisk&) = delete;
    AtaDisk& operator=(const AtaDisk&) = delete;

    HardDiskImage* image = nullptr;  // owned
    TraceLogger* trace = nullptr;
    uint8_t features = 0;
    uint8_t status = 0;
    uint8_t error = 0;
    uint8_t sector_count = 0;
    uint8_t sector_number = 0;
    uint8_t cylinder_low = 0;
    uint8_t cylinder_high = 0;
    uint8_t drive_head = 0;
    uint8_t intrq = 0;
    uint8_t command = 0;
    uint8_t state = 0;
    uint8_t completion_error = 0;
    uint8_t overhead_paid = 0;
    uint32_t lba = 0;
    uint32_t remaining = 0;
    uint32_t block_sectors = 1;
    uint32_t byte_index = 0;
    uint32_t block_bytes = 0;
    uint64_t event_time = kNoEvent;
    uint32_t default_cylinders = 0, default_heads = 0, default_sectors = 0;
    uint32_t cylinders = 0, heads = 0, sectors = 0;
    uint32_t multiple = 0;
    uint32_t head_cylinder = 0;
    uint32_t window_start = 0, window_end = 0;
    uint64_t window_time = 0;
    uint8_t buffer[8192] = {};
    uint32_t position = 0;
    uint32_t read_counter = 0;
    uint32_t timing_divisor = 1;

    bool AttachImage(const char* path, bool write_protect, const char* working_copy_path);
    // Serves a built folder disk (not owned; the drive bookkeeping keeps it).
    bool AttachFolder(FolderDisk* disk, const char* path);
    // Takes ownership of an opened image (deleted on failure).
    bool AttachImageObject(HardDiskImage* opened);
    bool HasImage() const;
    uint32_t Capacity() const;

    void Reset();
    void SetupGeometry();
    bool DetectGeometry(uint32_t* heads_out, uint32_t* sectors_out);
    bool BootSectorGeometry(uint32_t* heads_out, uint32_t* sectors_out);

    // Task-file register write from the controller (registers 2-6).
    void WriteTaskFile(int reg, uint8_t value);
    void WriteCommand(uint8_t value, uint8_t features_latch, uint64_t now);
    uint16_t ReadDataWord(uint64_t now);
    // Words of the block under way that a run of data-port accesses may
    // move at once (reads with write false): all but its last word, whose
    // access ends the block at its own time. 0 outside a data phase.
    uint32_t DataRunWords(bool write) const {
        if (state != (write ? kDataOut : kDataIn) || byte_index + 2 > block_bytes) return 0;
        return (block_bytes - byte_index) / 2 - 1;
    }
    void ScheduleWrite(uint16_t word, uint64_t now);
    void EnterReset();
    void LeaveReset(uint64_t now);
    void RunEvent();

    uint32_t SeekTime(uint32_t target_cylinder) const;
    uint64_t AccessTime(uint32_t lba_value, uint64_t t);
    uint64_t TransferTime(uint32_t lba_value, uint32_t n, uint64_t now, uint32_t overhead);
    void BuildIdentify();
    void SetLba(uint32_t value);

    void SerializeState(StateStream& s);
    // Bounds the fields after a load.
    void ValidateLoaded();

private:
    void StartCommand(uint64_t now);
    void Done(uint64_t at, uint8_t err);
    void ScheduleNextRead(uint64_t now);
    bool ComputeLba(bool sector_one, uint32_t* out) const;
    void WriteSectors();
    void FormatSectors();
    void ResetSignature();
    void TraceCommand(uint8_t kind);
};
