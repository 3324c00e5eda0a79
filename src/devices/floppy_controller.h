// 82077AA-compatible floppy disk controller in PC-AT mode (ports 0x3F0-0x3F5
// and 0x3F7, IRQ 6, DMA channel 2) with two drives. The execution phase runs
// on a model of a rotating track: index pulses, sector ids passing under the
// head, and one data byte per event at the selected data rate.
#pragma once

#include <cstdint>
#include <istream>

#include "drive/floppy_disk.h"

// Declares the state and interface of an event-driven floppy controller. Port writes gather
// command bytes in the core, execution runs as timed events, and result bytes are then read back
// through the ports. The controller owns the core, two disks and the drive-side state, while the
// interrupt controller, DMA, scheduler and trace logger are reached through raw pointers. Time is
// passed in as an absolute 64-bit tick count, so state must be brought up to a given tick before
// it is used for that tick.
class Pic;
class Dma;
class TraceLogger;
struct MachineScheduler;
struct StateStream;

// Progress of one head movement. The core keeps one per drive number, so movements on different
// drives have separate deadlines.
struct FloppySeek {
    // All ones is the largest 64-bit value, so an idle entry sorts after every real deadline when
    // the earliest event is picked.
    uint64_t time = ~0ull;
    uint16_t steps = 0;
    uint8_t target = 0;
    uint8_t kind = 0;  // 0 none, 1 SEEK, 2 RELATIVE SEEK, 3 RECALIBRATE, 4 implied
    uint8_t direction = 0;
    uint8_t fault = 0;
};

class FloppyController;

struct FloppyControllerCore {
    // Back pointer to the enclosing controller. Replacing the core with a default-constructed one
    // also clears this and trace and puts timing_divisor back to 1, so all three must then be
    // restored.
    FloppyController* owner = nullptr;
    TraceLogger* trace = nullptr;
    uint32_t timing_divisor = 1;
    uint8_t dor = 0;
    uint8_t rate = 0;
    uint8_t precomp = 0;
    uint8_t phase = 0;
    uint8_t exec_state = 0;
    uint8_t command = 0;
    uint8_t command_bytes[9] = {};
    uint8_t command_count = 0;
    uint8_t command_length = 0;
    uint8_t results[10] = {};
    uint8_t result_count = 0;
    uint8_t result_index = 0;
    uint8_t last_data = 0;
    // Four entries, one for each value of a two-bit drive number. The controller's disks and
    // head_cylinder have only two, so drive 2 or 3 is valid here but out of range there.
    uint8_t pcn[4] = {};
    uint8_t busy = 0;
    uint8_t srt = 0;
    uint8_t hut = 0;
    uint8_t hlt = 0;
    uint8_t non_dma = 0;
    uint8_t implied_seek = 0;
    uint8_t fifo_disabled = 0;
    uint8_t polling_disabled = 0;
    uint8_t fifo_threshold = 0;
    uint8_t pretrk = 0;
    uint8_t lock = 0;
    uint8_t perpendicular = 0;
    uint8_t sc_eot = 0;
    uint8_t fifo[16] = {};
    // Head and count together describe the queue, so empty (count 0) and full (count 16) stay
    // distinct even when the head index is the same.
    uint8_t fifo_head = 0;
    uint8_t fifo_count = 0;
    uint8_t sense_st0[8] = {};
    uint8_t sense_pcn[8] = {};
    uint8_t sense_count = 0;
    FloppySeek seeks[4];
    uint64_t exec_time = ~0ull;
    uint64_t search_deadline = ~0ull;
    uint64_t reset_time = ~0ull;
    uint64_t head_unload_time = 0;
    uint64_t data_start = 0;
    uint8_t irq_pending = 0;
    uint8_t data_request = 0;
    uint8_t terminal_count = 0;
    uint8_t overrun = 0;
    uint8_t read_direction = 0;
    uint8_t transfer_active = 0;
    uint8_t mark_stop = 0;
    uint8_t mfm = 0;
    uint8_t mt = 0;
    uint8_t sk = 0;
    uint8_t st0 = 0, st1 = 0, st2 = 0;
    uint8_t drive = 0;
    uint8_t head = 0;
    uint8_t c = 0, h = 0, r = 0, n = 0;
    uint8_t eot = 0;
    uint8_t dtl = 0;
    uint16_t sector_count = 0;
    // Signed so that -1 can mean no sector found; check it before using it as an index.
    int16_t found_index = -1;
    uint8_t track_sector = 0;
    uint8_t search_flags = 0;
    uint32_t sector_offset = 0;
    uint32_t data_offset = 0;
    uint32_t byte_count = 0;
    uint32_t sector_size = 0;
    uint32_t transfer_length = 0;
    uint16_t format_bytes = 0;
    uint16_t format_sectors = 0;
    uint8_t format_fill = 0;
    // At four id bytes per sector (C, H, R, N), 256 bytes hold the ids of 64 sectors.
    uint8_t format_ids[256] = {};

    // Every field from `dor` on, in save-state order (486 bytes).
    void SerializeState(StateStream& s);
};

class FloppyController {
public:
    // kReset is 0, matching the default of core.phase, so a fresh core starts in reset. The phase
    // is saved as a raw byte, so renumbering would change the meaning of old states.
    enum Phase : uint8_t { kReset = 0, kCommand = 1, kExecution = 2, kResult = 3 };
    // Internal numbers, not the opcodes sent by software: kReadData is 1, while the READ DATA
    // opcode is 06h.
    enum Command : uint8_t {
        kNone = 0,
        kReadData,
        kReadDeleted,
        kWriteData,
        kWriteDeleted,
        kReadTrack,
        kVerify,
        kFormatTrack,
        kReadId,
        kRecalibrate,
        kSeek,
        kRelativeSeek,
        kSenseInterrupt,
        kSenseDrive,
        kSpecify,
        kConfigure,
        kVersion,
        kDumpreg,
        kPerpendicular,
        kLock,
        kInvalid,
    };
    static constexpr int kSchedulerSlot = 3;
    static constexpr uint64_t kNoEvent = ~0ull;
    // Dividing by the spindle speed gives ticks per revolution: 1718181600 / 300 = 5727272
    // exactly, but 360 rpm gives 4772726.67, so rounding matters there.
    static constexpr uint64_t kTicksPerMinute = 1718181600ull;

    FloppyController();

    Pic* pic = nullptr;
    MachineScheduler* scheduler = nullptr;
    TraceLogger* trace = nullptr;
    Dma* dma = nullptr;
    FloppyControllerCore core;
    FloppyDisk disks[2];
    // Kept apart from core.pcn, the controller's own idea of the cylinder, so the two can differ.
    uint8_t head_cylinder[2] = {};
    uint8_t disk_changed[2] = {1, 1};
    uint8_t drive_type[2] = {};
    uint8_t irq_line = 0;
    uint8_t drq_line = 0;
    uint32_t bytes_read[2] = {};
    uint32_t bytes_written[2] = {};
    int32_t drive_count = 2;
    uint32_t timing_divisor = 1;

    // Links the controller and registers it as the device of DMA channel 2.
    void Wire(Pic* pic_in, Dma* dma_in, MachineScheduler* scheduler_in, TraceLogger* trace_in);
    void SetTimingDivisor(uint32_t divisor);

    uint8_t IoRead(uint16_t port, uint64_t time);
    void IoWrite(uint16_t port, uint8_t value, uint64_t time);
    // Being const, this cannot take a byte from the FIFO or advance the result index, unlike
    // IoRead, which also receives the time.
    uint8_t ReadPort(uint16_t port) const;
    uint8_t MainStatus() const;
    void Reset();
    void RunUntil(uint64_t time);
    void SyncToTime(uint64_t time) { RunUntil(time); }
    void ScheduleNextEvent();
    void MediaChanged(int drive);
    bool DmaRead(uint8_t* value);
    bool DmaWrite(uint8_t value);
    void DmaTerminalCount();
    void UpdateInterrupt();

    uint64_t NextIndexPulse(uint64_t t) const;
    uint32_t TrackCapacityBytes(uint32_t rate_kbps, bool mfm_mode) const;
    int GetTrackIndex(int drive, int head) const;
    int SelectedDrive() const;
    uint32_t RateKbps() const;
    uint32_t DriveRpm() const;

    // The floppy block: drive state, core, then each drive's disk block.
    void SerializeState(StateStream& s, bool include_disks);
    void LoadState(std::istream& in);

private:
    void ResetCore();
    void FinishReset();
    void WriteData(uint8_t value, uint64_t time);
    uint8_t ReadData(uint64_t time);
    void BeginExecution(uint64_t time);
    void EnterResult(uint8_t count);
    void ReturnToCommandPhase();
    void QueueSenseInterrupt(uint8_t st0, uint8_t cylinder);
    void EndExecution(uint64_t t);
    void EndCommand(uint64_t t);
    void StepSeek(int d, uint64_t t);
    void StepHead(int direction);
    void FinishSeek(int d, uint64_t t);
    void RunExecution(uint64_t t);
    void StartSectorSearch(uint64_t t);
    void NextSectorTime(uint64_t t);
    void SearchSector(uint64_t t);
    void TransferData(uint64_t t);
    void FinishSector(uint64_t t);
    void AdvanceSectorId();
    void FormatStep(uint64_t t);
    void FormatTrack();
    void OnDiskChanged(uint64_t t);
    void UpdateDataRequest();
    bool FifoPush(uint8_t v);
    bool FifoPop(uint8_t* v);
    // Only the usable depth changes; the storage stays 16 bytes. With the FIFO disabled, a single
    // waiting byte already fills it.
    uint32_t FifoDepth() const { return core.fifo_disabled ? 1u : 16u; }
    // Takes a byte count, so an offset can be rounded once instead of per byte. At 500 kbps a byte
    // lasts about 458.18 ticks; adding 458 a thousand times would fall about 182 ticks behind.
    uint64_t ByteTime(uint32_t k) const;
    uint64_t StepTime() const;
    uint64_t HeadLoadTime() const;
    uint64_t HeadUnloadDelay() const;
    // Fills arrays supplied by the caller, which must have room for every sector id on the track.
    int ReadTrackIds(FloppySectorEntry* list, uint32_t* id_pos, uint32_t* data_pos, uint32_t* capacity) const;
    void TraceDrive(int drive, uint8_t event);
    void TraceCommandBytes();
    void TraceResult(uint8_t kind);
    void TraceDor(uint8_t old_dor);
    void TraceRateWrite(uint8_t reg, uint8_t value);
    void TraceFound(const FloppySectorEntry& e);
    void TraceSense(uint8_t st0, uint8_t cylinder);
    void TraceTerminalCount();
};
