/*
 * Emulates a floppy disk controller as a time-driven state machine. Port accesses first run due
 * events through RunUntil, then act on core and resynchronize the interrupt and DMA lines and the
 * scheduler slot. A command collects its bytes, then either answers at once, starts a background
 * seek, or enters timed execution, where exec_state picks the step that runs at exec_time. Sector
 * bytes pass between the disk image and the host through a 16-byte FIFO, whose fill level drives
 * the data request. Execution ends by filling core.results and raising the interrupt, and reading
 * the last result reopens the command phase.
 */
#include "devices/floppy_controller.h"

#include <algorithm>
#include <cstring>

#include "devices/dma.h"
#include "devices/pic.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

namespace {

// Mechanical limits of a drive type. RateBit maps a data rate to its bit in rates, and
// ReadTrackIds finds no sectors when the drive lacks that bit.
struct DriveTypeInfo {
    uint16_t rpm;
    uint8_t last_cylinder;
    bool forty_track;
    uint8_t rates;  // bit 0 250, bit 1 300, bit 2 500, bit 3 1000 kbit/s
};

// Indexed by drive_type. Entry 0 means no drive: SelectedDrive rejects it, and TypeInfo falls back
// to it for values of 6 and above.
const DriveTypeInfo kDriveTypes[6] = {
    {300, 0, false, 0},  {300, 41, true, 1},      {360, 82, false, 2 | 4},
    {300, 82, false, 1}, {300, 82, false, 1 | 4}, {300, 82, false, 1 | 4 | 8},
};

const DriveTypeInfo& TypeInfo(uint8_t type) { return kDriveTypes[type < 6 ? type : 0]; }

uint8_t RateBit(uint32_t kbps) {
    switch (kbps) {
        case 250: return 1;
        case 300: return 2;
        case 500: return 4;
        default: return 8;
    }
}

// Both delays are in scheduler ticks. The timing formulas below imply 28636360 ticks per second,
// so 343 is about 12 microseconds and 7159 about 250.
constexpr uint64_t kCommandDelay = 343;
constexpr uint64_t kResetDelay = 7159;

// These ids take the timed path in BeginExecution and finish with seven result bytes. Reading the
// first of those bytes clears their interrupt, unlike the results of other commands.
bool IsDataCommand(uint8_t id) { return id >= 1 && id <= 8; }

// The channel is 8 bits wide, so the wide flag is ignored. When the FIFO is empty this answers
// false and leaves *value untouched, which blocks the channel until the request line rises again.
bool DmaFromDevice(void* ctx, uint16_t* value, bool) {
    uint8_t v = 0;
    if (!static_cast<FloppyController*>(ctx)->DmaRead(&v)) return false;
    *value = v;
    return true;
}
bool DmaToDevice(void* ctx, uint16_t value, bool) {
    return static_cast<FloppyController*>(ctx)->DmaWrite(uint8_t(value));
}
void DmaTc(void* ctx) { static_cast<FloppyController*>(ctx)->DmaTerminalCount(); }

}  // namespace

// The call order is the save format, for writing and loading alike, so inserting or reordering a
// field breaks existing states. The owner and trace pointers and timing_divisor are not stored;
// they stay as the running object has them.
void FloppyControllerCore::SerializeState(StateStream& s) {
    s.Value(dor);
    s.Value(rate);
    s.Value(precomp);
    s.Value(phase);
    s.Value(exec_state);
    s.Value(command);
    s.Array(command_bytes, 9);
    s.Value(command_count);
    s.Value(command_length);
    s.Array(results, 10);
    s.Value(result_count);
    s.Value(result_index);
    s.Value(last_data);
    s.Array(pcn, 4);
    s.Value(busy);
    s.Value(srt);
    s.Value(hut);
    s.Value(hlt);
    s.Value(non_dma);
    s.Value(implied_seek);
    s.Value(fifo_disabled);
    s.Value(polling_disabled);
    s.Value(fifo_threshold);
    s.Value(pretrk);
    s.Value(lock);
    s.Value(perpendicular);
    s.Value(sc_eot);
    s.Array(fifo, 16);
    s.Value(fifo_head);
    s.Value(fifo_count);
    s.Array(sense_st0, 8);
    s.Array(sense_pcn, 8);
    s.Value(sense_count);
    for (auto& k : seeks) {
        s.Value(k.time);
        s.Value(k.steps);
        s.Value(k.target);
        s.Value(k.kind);
        s.Value(k.direction);
        s.Value(k.fault);
    }
    s.Value(exec_time);
    s.Value(search_deadline);
    s.Value(reset_time);
    s.Value(head_unload_time);
    s.Value(data_start);
    s.Value(irq_pending);
    s.Value(data_request);
    s.Value(terminal_count);
    s.Value(overrun);
    s.Value(read_direction);
    s.Value(transfer_active);
    s.Value(mark_stop);
    s.Value(mfm);
    s.Value(mt);
    s.Value(sk);
    s.Value(st0);
    s.Value(st1);
    s.Value(st2);
    s.Value(drive);
    s.Value(head);
    s.Value(c);
    s.Value(h);
    s.Value(r);
    s.Value(n);
    s.Value(eot);
    s.Value(dtl);
    s.Value(sector_count);
    s.Value(found_index);
    s.Value(track_sector);
    s.Value(search_flags);
    s.Value(sector_offset);
    s.Value(data_offset);
    s.Value(byte_count);
    s.Value(sector_size);
    s.Value(transfer_length);
    s.Value(format_bytes);
    s.Value(format_sectors);
    s.Value(format_fill);
    s.Array(format_ids, 256);
}

FloppyController::FloppyController() { core.owner = this; }

// Registers this object's address as the context for DMA channel 2, so it must stay at that
// address while the DMA object can call back. A null trace_in keeps the logger already set. Reset
// comes last because it updates the lines and the scheduler through the pointers stored here.
void FloppyController::Wire(Pic* pic_in, Dma* dma_in, MachineScheduler* scheduler_in, TraceLogger* trace_in) {
    pic = pic_in;
    dma = dma_in;
    scheduler = scheduler_in;
    if (trace_in) trace = core.trace = trace_in;
    if (dma) {
        DmaClient& cl = dma->clients[2];
        cl.context = this;
        cl.from_device = DmaFromDevice;
        cl.to_device = DmaToDevice;
        cl.terminal_count = DmaTc;
        cl.registers_changed = nullptr;
    }
    Reset();
}

// At least 1, because StepTime, HeadLoadTime and NextSectorTime divide by it. It shortens
// stepping, head loading and the wait for a sector ID, while ByteTime ignores it, so the transfer
// rate stays unchanged.
void FloppyController::SetTimingDivisor(uint32_t divisor) {
    timing_divisor = std::max<uint32_t>(divisor, 1);
    core.timing_divisor = timing_divisor;
}

// ---------------------------------------------------------------------------
// Helpers

int FloppyController::SelectedDrive() const {
    // Bits 0-1 of dor choose the drive and bits 4-7 are the motors; a drive counts as selected
    // when its own motor is on. For example 0x1C gives drive 0 and 0x2D drive 1, but 0x0D gives -1
    // because the motor bit of drive 1 is clear. Numbers 2 and 3 are refused by the bit 1 test.
    int d = core.dor & 3;
    if (!(core.dor & (0x10 << d))) return -1;
    if (d >= drive_count || (core.dor & 2)) return -1;
    if (drive_type[d] == 0) return -1;
    return d;
}

uint32_t FloppyController::RateKbps() const {
    static const uint32_t kRates[4] = {500, 300, 250, 1000};
    return kRates[core.rate & 3];
}

// With no drive selected the result is 300, so callers that divide by it do not need to check for
// zero.
uint32_t FloppyController::DriveRpm() const {
    int d = SelectedDrive();
    return d < 0 ? 300 : TypeInfo(drive_type[d]).rpm;
}

// The disk angle is derived from absolute time instead of being stored: t * rpm / kTicksPerMinute
// is the number of whole turns so far. The start of the next turn is rounded up to a tick, so the
// result is later than t even when t lies exactly on a pulse. Applying the function twice
// therefore gives the second pulse ahead.
uint64_t FloppyController::NextIndexPulse(uint64_t t) const {
    uint64_t rpm = DriveRpm();
    return ((t * rpm / kTicksPerMinute) * kTicksPerMinute + kTicksPerMinute - 1 + rpm) / rpm;
}

// Bytes in one turn: bits per minute divided by 8 bit cells per byte in MFM, or 16 in FM, and by
// the speed. At 500 kbit/s, MFM and 300 rpm this is 30000000 / 2400 = 12500.
uint32_t FloppyController::TrackCapacityBytes(uint32_t rate_kbps, bool mfm_mode) const {
    return rate_kbps * 60000 / ((mfm_mode ? 8 : 16) * DriveRpm());
}

// Maps the physical head position to a track of the image, or -1 if nothing is recorded there.
// Density 0 images hold 40-track disks: in an 80-track drive each of their cylinders spans two
// steps, so physical cylinder 10 is image cylinder 5, track 10 + head, and odd cylinders give -1.
// Other densities are 80-track disks, where one step of a forty-track drive passes two cylinders,
// hence 4 * c.
int FloppyController::GetTrackIndex(int drive, int head) const {
    if (drive < 0 || drive > 1) return -1;
    int c = head_cylinder[drive];
    bool forty = TypeInfo(drive_type[drive]).forty_track;
    int t;
    if (disks[drive].density == 0) {
        if (forty)
            t = 2 * c + head;
        else if (c % 2 == 0)
            t = c + head;
        else
            return -1;
    } else {
        t = forty ? 4 * c + head : 2 * c + head;
    }
    return t < FLOPPY_TRACKS ? t : -1;
}

// Ticks for k bytes: the constants are 8 or 16 times the tick rate of 28636360 per second. At 500
// kbit/s in MFM one byte takes 458 ticks. Callers pass a total count from a fixed start, so the
// rounding does not add up over a sector.
uint64_t FloppyController::ByteTime(uint32_t k) const {
    uint64_t b = core.mfm ? 229090880ull : 458181760ull;
    return uint64_t(k) * b / (uint64_t(RateKbps()) * 1000);
}

// The step rate is (16 - srt) units, and a unit shrinks as the data rate rises. At 500 kbit/s with
// a divisor of 1 a unit is 1 ms, so srt 13 steps every 3 ms; at 250 kbit/s the same value gives 6
// ms.
uint64_t FloppyController::StepTime() const {
    return (458181760ull - uint64_t(core.srt) * 28636360ull) / (uint64_t(RateKbps()) * timing_divisor * 2);
}

// A stored 0 stands for the longest setting, 128 units, not for no delay. HeadUnloadDelay treats 0
// as 16 in the same way.
uint64_t FloppyController::HeadLoadTime() const {
    uint64_t h = core.hlt ? core.hlt : 128;
    return h * 28636360ull / (uint64_t(RateKbps()) * timing_divisor);
}

uint64_t FloppyController::HeadUnloadDelay() const {
    uint64_t u = core.hut ? core.hut : 16;
    return u * 229090880ull / RateKbps();
}

// Returns false and drops the byte when the FIFO is full. The second test keeps the count within
// the 16-byte array whatever FifoDepth returns, since head plus count wraps with a mask of 15.
bool FloppyController::FifoPush(uint8_t v) {
    if (core.fifo_count >= FifoDepth() || core.fifo_count >= 16) return false;
    core.fifo[(core.fifo_head + core.fifo_count) & 15] = v;
    ++core.fifo_count;
    return true;
}

// On an empty FIFO returns false without writing *v, so callers must have their own default ready.
bool FloppyController::FifoPop(uint8_t* v) {
    if (core.fifo_count == 0) return false;
    *v = core.fifo[core.fifo_head & 15];
    core.fifo_head = uint8_t((core.fifo_head + 1) & 15);
    --core.fifo_count;
    return true;
}

// ---------------------------------------------------------------------------
// Lines, events

void FloppyController::UpdateInterrupt() {
    uint8_t irq = (core.irq_pending && (core.dor & 0x08)) ? 1 : 0;
    uint8_t drq = (core.data_request && !core.non_dma && (core.dor & 0x08)) ? 1 : 0;
    if (irq != irq_line) {
        irq_line = irq;
        if (pic) pic->SetIrq(6, irq != 0);
    }
    if (drq != drq_line) {
        drq_line = drq;
        if (dma) dma->SetRequest(2, drq != 0);
    }
}

// The scheduler holds one time for this device, so the earliest of the reset, execution and seek
// times is posted. It must run again after any of these change, or the event arrives late.
// kNoEvent acts as the largest time and drops out of the minimum.
void FloppyController::ScheduleNextEvent() {
    uint64_t t = std::min(core.reset_time, core.exec_time);
    for (const auto& k : core.seeks) t = std::min(t, k.time);
    if (scheduler) scheduler->SetEvent(kSchedulerSlot, t);
}

// Handles due events in time order, passing each its own due time instead of the caller's, so a
// late call gives the same timing as a prompt one. Handlers may post new events that are also due,
// which is why the search restarts after each. On a tie the reset goes first, then the lower seek
// record, then execution, because the comparisons are strict.
void FloppyController::RunUntil(uint64_t time) {
    for (;;) {
        int which = -1;  // 0 reset, 1-4 seek records, 5 execution
        uint64_t best = core.reset_time;
        if (best != kNoEvent) which = 0;
        for (int d = 0; d < 4; ++d)
            if (core.seeks[d].time < best) best = core.seeks[d].time, which = 1 + d;
        if (core.exec_time < best) best = core.exec_time, which = 5;
        if (which < 0 || best > time) break;
        if (which == 0)
            FinishReset();
        else if (which <= 4)
            StepSeek(which - 1, best);
        else
            RunExecution(best);
    }
    UpdateInterrupt();
    ScheduleNextEvent();
}

// ---------------------------------------------------------------------------
// Ports

uint8_t FloppyController::MainStatus() const {
    uint8_t v = 0;
    switch (core.phase) {
        case kReset: v = 0; break;
        case kCommand: v = core.command_count ? 0x90 : 0x80; break;
        case kExecution:
            v = 0x10;
            if (core.non_dma && core.transfer_active)
                v = !core.data_request ? 0x30 : (core.read_direction ? 0xF0 : 0xB0);
            break;
        default: v = 0xD0; break;
    }
    return uint8_t(v | core.busy);
}

// Has no side effects: port 5 shows the pending result byte without advancing, while IoRead sends
// that port to ReadData, which does advance.
uint8_t FloppyController::ReadPort(uint16_t port) const {
    switch (port & 7) {
        case 2: return core.dor;
        case 4: return MainStatus();
        case 5:
            if (core.phase == kResult && core.result_index < core.result_count && core.result_index < 10)
                return core.results[core.result_index];
            return core.last_data;
        case 7: {
            int d = SelectedDrive();
            return (d >= 0 && disk_changed[d]) ? 0xFF : 0x7F;
        }
        default: return 0xFF;
    }
}

// Events up to the access time must run first, so that the host sees the status and data as they
// stand at that moment.
uint8_t FloppyController::IoRead(uint16_t port, uint64_t time) {
    RunUntil(time);
    uint8_t v = (port & 7) == 5 ? ReadData(time) : ReadPort(port);
    // Reading results can clear the interrupt request; the line follows so
    // that the next request is a new rising level.
    UpdateInterrupt();
    ScheduleNextEvent();
    return v;
}

void FloppyController::IoWrite(uint16_t port, uint8_t value, uint64_t time) {
    RunUntil(time);
    switch (port & 7) {
        case 2: {
            uint8_t old = core.dor;
            core.dor = value;
            // Bit 2 of dor acts on its edges. Falling, it clears the controller and holds it in
            // kReset; rising, it allows commands and starts the delay after which FinishReset
            // reports. Rewriting the same level does neither.
            if ((old & 4) && !(value & 4)) {
                ResetCore();
                core.phase = kReset;
            } else if (!(old & 4) && (value & 4)) {
                core.phase = kCommand;
                core.reset_time = time + kResetDelay;
            }
            // A command that found no disk or no selected drive is parked with no event time. This
            // write may have just selected a drive with a disk, so the command gets a chance to
            // resume.
            if (core.phase == kExecution && core.exec_time == kNoEvent) OnDiskChanged(time);
            TraceDor(old);
            break;
        }
        case 4:
            core.rate = value & 3;
            core.precomp = (value >> 2) & 7;
            // Bit 7 resets in one write, without a release edge. It has no effect while dor bit 2
            // already holds the controller in reset, since accepting it would start the completion
            // delay early.
            if ((value & 0x80) && (core.dor & 4)) {
                ResetCore();
                core.phase = kCommand;
                core.reset_time = time + kResetDelay;
            }
            TraceRateWrite(4, value);
            break;
        case 5: WriteData(value, time); break;
        case 7:
            core.rate = value & 3;
            TraceRateWrite(7, value);
            break;
        default: break;
    }
    UpdateInterrupt();
    ScheduleNextEvent();
}

namespace {

// Matches the first command byte after masking off its option bits: 0x1F ignores the top three,
// which BeginExecution reads as mt, mfm and sk, and 0xBF ignores bit 6. So 0xE6 and 0x46 are both
// kReadData with nine bytes, while 0x65 fails because the write commands require bit 5 clear. What
// matches nothing stays kInvalid with length 1.
void Decode(uint8_t b, uint8_t* id, uint8_t* length, uint8_t* results) {
    struct Row {
        uint8_t id, length, results;
    };
    Row row{FloppyController::kInvalid, 1, 1};
    if ((b & 0x1F) == 0x05 && !(b & 0x20))
        row = {FloppyController::kWriteData, 9, 7};
    else if ((b & 0x1F) == 0x06)
        row = {FloppyController::kReadData, 9, 7};
    else if ((b & 0x1F) == 0x09 && !(b & 0x20))
        row = {FloppyController::kWriteDeleted, 9, 7};
    else if ((b & 0x1F) == 0x0C)
        row = {FloppyController::kReadDeleted, 9, 7};
    else if ((b & 0x1F) == 0x16)
        row = {FloppyController::kVerify, 9, 7};
    else if ((b & 0xBF) == 0x02)
        row = {FloppyController::kReadTrack, 9, 7};
    else if ((b & 0xBF) == 0x0A)
        row = {FloppyController::kReadId, 2, 7};
    else if ((b & 0xBF) == 0x0D)
        row = {FloppyController::kFormatTrack, 6, 7};
    else if ((b & 0xBF) == 0x8F)
        row = {FloppyController::kRelativeSeek, 3, 0};
    else if (b == 0x03)
        row = {FloppyController::kSpecify, 3, 0};
    else if (b == 0x04)
        row = {FloppyController::kSenseDrive, 2, 1};
    else if (b == 0x07)
        row = {FloppyController::kRecalibrate, 2, 0};
    else if (b == 0x08)
        row = {FloppyController::kSenseInterrupt, 1, 2};
    else if (b == 0x0E)
        row = {FloppyController::kDumpreg, 1, 10};
    else if (b == 0x0F)
        row = {FloppyController::kSeek, 3, 0};
    else if (b == 0x10)
        row = {FloppyController::kVersion, 1, 1};
    else if (b == 0x12)
        row = {FloppyController::kPerpendicular, 2, 0};
    else if (b == 0x13)
        row = {FloppyController::kConfigure, 4, 0};
    else if (b == 0x14 || b == 0x94)
        row = {FloppyController::kLock, 1, 1};
    *id = row.id;
    *length = row.length;
    *results = row.results;
}

}  // namespace

// The first byte fixes the command and its length, and the byte that completes this length starts
// it within the same call; one-byte commands start at once. An invalid code skips execution and
// leaves the single result 0x80. In non-DMA writes the byte goes into the FIFO. In other states
// just last_data changes.
void FloppyController::WriteData(uint8_t value, uint64_t time) {
    core.last_data = value;
    if (core.phase == kCommand) {
        if (core.command_count == 0) {
            uint8_t results = 0;
            Decode(value, &core.command, &core.command_length, &results);
            if (core.command == kInvalid) {
                core.command_bytes[0] = value;
                core.command_count = 1;
                TraceCommandBytes();
                core.results[0] = 0x80;
                EnterResult(1);
                return;
            }
        }
        // A ninth byte is the most the array holds. The longest length from Decode is also 9, so a
        // normal command starts before this guard matters.
        if (core.command_count < sizeof(core.command_bytes)) core.command_bytes[core.command_count++] = value;
        if (core.command_count >= core.command_length) {
            TraceCommandBytes();
            BeginExecution(time);
        }
    } else if (core.phase == kExecution && core.non_dma && core.transfer_active && !core.read_direction) {
        FifoPush(value);
        UpdateDataRequest();
    }
}

uint8_t FloppyController::ReadData(uint64_t time) {
    uint8_t v = core.last_data;
    if (core.phase == kResult) {
        if (core.result_index < core.result_count && core.result_index < 10) v = core.results[core.result_index];
        ++core.result_index;
        // A data command's interrupt is acknowledged by reading its first result byte. Seek and
        // reset interrupts are cleared by the sense interrupt command instead.
        if (core.result_index == 1 && IsDataCommand(core.command)) core.irq_pending = 0;
        if (core.result_index >= core.result_count) {
            core.phase = kCommand;
            core.command_count = 0;
            // A seek may have finished while these results were pending, so its interrupt is
            // raised again. Entries with both top bits set come from a reset, where one interrupt
            // covers all four, so they do not raise another.
            if (core.sense_count && (core.sense_st0[0] & 0xC0) != 0xC0) core.irq_pending = 1;
        }
    } else if (core.phase == kExecution && core.non_dma && core.transfer_active && core.read_direction) {
        if (!FifoPop(&v)) v = core.last_data;
        UpdateDataRequest();
        // State 9 is a finished read whose bytes are still in the FIFO. The results become
        // available when the host takes the last one.
        if (core.exec_state == 9 && core.fifo_count == 0) EndExecution(time);
    }
    core.last_data = v;
    return v;
}

// Callers must fill core.results first, because the trace record copies the bytes here.
void FloppyController::EnterResult(uint8_t count) {
    core.phase = kResult;
    core.result_count = count;
    core.result_index = 0;
    TraceResult(IsDataCommand(core.command) ? 1 : 4);
}

// For commands without result bytes. It applies the same rule as the end of ReadData: a waiting
// seek outcome raises the interrupt again, a reset entry does not.
void FloppyController::ReturnToCommandPhase() {
    core.phase = kCommand;
    core.command_count = 0;
    if (core.sense_count && (core.sense_st0[0] & 0xC0) != 0xC0) core.irq_pending = 1;
    UpdateInterrupt();
}

// Stores the outcome for a later sense interrupt command. With eight entries waiting a new one is
// dropped, though still traced. The caller sets irq_pending.
void FloppyController::QueueSenseInterrupt(uint8_t st0, uint8_t cylinder) {
    if (core.sense_count < 8) {
        core.sense_st0[core.sense_count] = st0;
        core.sense_pcn[core.sense_count] = cylinder;
        ++core.sense_count;
    }
    TraceSense(st0, cylinder);
}

// Runs once the command bytes are complete. Data commands copy their parameters and leave the rest
// to RunExecution. The others act here, and each must end in ReturnToCommandPhase or EnterResult,
// or the controller would stop taking commands.
void FloppyController::BeginExecution(uint64_t time) {
    const uint8_t* b = core.command_bytes;
    uint8_t id = core.command;
    int d = b[1] & 3;
    if (IsDataCommand(id)) {
        core.phase = kExecution;
        core.exec_state = 1;
        core.exec_time = time + kCommandDelay;
        core.mt = (b[0] >> 7) & 1;
        core.mfm = (b[0] >> 6) & 1;
        core.sk = (b[0] >> 5) & 1;
        core.st0 = core.st1 = core.st2 = 0;
        core.drive = uint8_t(d);
        core.head = (b[1] >> 2) & 1;
        core.terminal_count = core.overrun = core.mark_stop = core.track_sector = core.search_flags = 0;
        core.fifo_head = core.fifo_count = 0;
        // Verify and read ID count as reads although they pass no bytes to the host;
        // StartSectorSearch leaves transfer_active clear for them, so they raise no request.
        core.read_direction = (id == kWriteData || id == kWriteDeleted || id == kFormatTrack) ? 0 : 1;
        if (id == kFormatTrack) {
            core.n = b[2];
            core.format_sectors = b[3];
            core.format_fill = b[5];
            core.format_bytes = 0;
            core.sc_eot = b[3];
        } else if (id != kReadId) {
            core.c = b[2];
            core.h = b[3];
            core.r = b[4];
            core.n = b[5];
            core.eot = b[6];
            core.dtl = b[8];
            core.sc_eot = b[6];
            // With bit 7 of the second byte set, the last byte is a count of sectors and 0 means
            // 256. Otherwise sector_count is 0, and FinishSector stops by eot or terminal count.
            core.sector_count = (b[1] & 0x80) ? uint16_t(b[8] ? b[8] : 256) : 0;
        }
        UpdateDataRequest();
        return;
    }
    switch (id) {
        // Seeks run in the background: the command phase reopens at once, so several drives can
        // move together. Recalibrate allows 79 steps towards cylinder 0; a head starting at
        // cylinder 80 is still at 1 when they run out and the seek reports a fault.
        case kRecalibrate:
            core.pcn[d] = 0;
            core.seeks[d] = {time + kCommandDelay, 79, 0, 3, 0, 0};
            core.busy |= uint8_t(1 << d);
            ReturnToCommandPhase();
            break;
        case kSeek:
            // The direction comes from pcn, the controller's own count, not from where the head
            // really is. If the two disagree, the head ends up off by the same distance.
            core.seeks[d] = {time + kCommandDelay, 0, b[2], 1, uint8_t(b[2] > core.pcn[d] ? 1 : 0), 0};
            core.busy |= uint8_t(1 << d);
            ReturnToCommandPhase();
            break;
        case kRelativeSeek:
            core.seeks[d] = {time + kCommandDelay, b[2], 0, 2, uint8_t((b[0] >> 6) & 1), 0};
            core.busy |= uint8_t(1 << d);
            ReturnToCommandPhase();
            break;
        case kSenseInterrupt:
            core.irq_pending = 0;
            UpdateInterrupt();
            if (core.sense_count == 0) {
                core.results[0] = 0x80;
                EnterResult(1);
            } else {
                core.results[0] = core.sense_st0[0];
                core.results[1] = core.sense_pcn[0];
                // The drive's busy bit is released here, when the host collects the outcome, and
                // not when the head stops.
                core.busy &= uint8_t(~(1 << (core.sense_st0[0] & 3)));
                // Closes the gap so the oldest entry stays at index 0. If a seek entry remains,
                // ReadData raises the interrupt again after the second result byte.
                uint8_t n = std::min<uint8_t>(core.sense_count, 8);
                for (int i = 1; i < n; ++i) {
                    core.sense_st0[i - 1] = core.sense_st0[i];
                    core.sense_pcn[i - 1] = core.sense_pcn[i];
                }
                core.sense_count = uint8_t(n - 1);
                EnterResult(2);
            }
            break;
        case kSenseDrive: {
            // The low three bits echo the drive and head from the command, while write protection
            // and cylinder 0 are taken from the drive selected through dor.
            uint8_t st3 = uint8_t((b[1] & 7) | 0x20 | 0x08);
            int sel = SelectedDrive();
            if (sel >= 0 && disks[sel].present && disks[sel].write_protected) st3 |= 0x40;
            if (sel >= 0 && head_cylinder[sel] == 0) st3 |= 0x10;
            core.results[0] = st3;
            EnterResult(1);
            break;
        }
        // Splits two bytes into four fields. For example 0xDF, 0x02 gives srt 13, hut 15, hlt 1
        // and DMA mode.
        case kSpecify:
            core.srt = b[1] >> 4;
            core.hut = b[1] & 0x0F;
            core.hlt = b[2] >> 1;
            core.non_dma = b[2] & 1;
            ReturnToCommandPhase();
            break;
        case kConfigure:
            core.implied_seek = (b[2] >> 6) & 1;
            core.fifo_disabled = (b[2] >> 5) & 1;
            core.polling_disabled = (b[2] >> 4) & 1;
            core.fifo_threshold = b[2] & 0x0F;
            core.pretrk = b[3];
            // Cancels a reset completion that is still waiting, so its four sense entries and its
            // interrupt do not appear.
            if (core.polling_disabled) core.reset_time = kNoEvent;
            ReturnToCommandPhase();
            break;
        case kVersion:
            core.results[0] = 0x90;
            EnterResult(1);
            break;
        case kDumpreg:
            for (int i = 0; i < 4; ++i) core.results[i] = core.pcn[i];
            core.results[4] = uint8_t(core.srt << 4 | core.hut);
            core.results[5] = uint8_t(core.hlt << 1 | core.non_dma);
            core.results[6] = core.sc_eot;
            core.results[7] = uint8_t((core.lock ? 0x80 : 0) | core.perpendicular);
            core.results[8] = uint8_t((core.implied_seek ? 0x40 : 0) | (core.fifo_disabled ? 0x20 : 0) |
                                      (core.polling_disabled ? 0x10 : 0) | core.fifo_threshold);
            core.results[9] = core.pretrk;
            EnterResult(10);
            break;
        case kPerpendicular:
            // With bit 7 set all six bits are replaced; otherwise just the low two change.
            // Starting from 0x3C, the byte 0x03 gives 0x3F, while 0x83 gives 0x03.
            if (b[1] & 0x80)
                core.perpendicular = b[1] & 0x3F;
            else
                core.perpendicular = uint8_t((core.perpendicular & ~3) | (b[1] & 3));
            ReturnToCommandPhase();
            break;
        case kLock:
            core.lock = (b[0] >> 7) & 1;
            core.results[0] = uint8_t(core.lock * 0x10);
            EnterResult(1);
            break;
        default:
            core.results[0] = 0x80;
            EnterResult(1);
            break;
    }
}

// ---------------------------------------------------------------------------
// Reset

void FloppyController::ResetCore() {
    if (!core.lock) {
        core.fifo_disabled = 1;
        core.fifo_threshold = 0;
        core.pretrk = 0;
    }
    core.perpendicular &= uint8_t(~3);
    core.implied_seek = 0;
    core.polling_disabled = 0;
    core.phase = core.exec_state = core.command = core.command_count = 0;
    core.result_count = core.result_index = core.busy = 0;
    core.fifo_head = core.fifo_count = 0;
    core.sense_count = 0;
    core.irq_pending = core.data_request = core.transfer_active = 0;
    std::memset(core.pcn, 0, sizeof(core.pcn));
    core.exec_time = core.search_deadline = core.reset_time = kNoEvent;
    for (auto& k : core.seeks) {
        k.kind = 0;
        k.time = kNoEvent;
    }
}

// Queues one entry for each of the four drive numbers, 0xC0 to 0xC3, under a single interrupt. The
// host reads them with four sense interrupt commands.
void FloppyController::FinishReset() {
    core.reset_time = kNoEvent;
    for (uint8_t d = 0; d < 4; ++d) QueueSenseInterrupt(uint8_t(0xC0 | d), core.pcn[d]);
    core.irq_pending = 1;
}

// Full reset: a fresh core, with the owner, logger, divisor and specify timings carried over, and
// rate index 2, which is 250 kbit/s. Mounted disks stay. irq_line and drq_line lie outside core,
// so UpdateInterrupt still knows the old levels and lowers a line that was high.
void FloppyController::Reset() {
    head_cylinder[0] = head_cylinder[1] = 0;
    disk_changed[0] = disk_changed[1] = 1;
    uint8_t srt = core.srt, hut = core.hut, hlt = core.hlt, non_dma = core.non_dma;
    FloppyController* owner = core.owner;
    TraceLogger* tr = core.trace;
    core = FloppyControllerCore();
    core.owner = owner;
    core.trace = tr;
    core.timing_divisor = timing_divisor;
    core.srt = srt;
    core.hut = hut;
    core.hlt = hlt;
    core.non_dma = non_dma;
    core.rate = 2;
    ResetCore();
    core.phase = kReset;
    UpdateInterrupt();
    ScheduleNextEvent();
}

// ---------------------------------------------------------------------------
// Seeks

void FloppyController::StepHead(int direction) {
    int sel = SelectedDrive();
    if (sel < 0) return;
    uint8_t last = TypeInfo(drive_type[sel]).last_cylinder;
    if (direction) {
        if (head_cylinder[sel] < last) ++head_cylinder[sel];
    } else if (head_cylinder[sel] > 0) {
        --head_cylinder[sel];
    }
    if (disks[sel].present && disk_changed[sel]) {
        disk_changed[sel] = 0;
        TraceDrive(sel, 1);
    }
}

// Each event tests for completion before stepping, so the last step gets its full step time before
// the seek ends. Going from 0 to 2 steps at T and T + s and finishes at T + 2s. Kinds 1 and 4 run
// until pcn equals the target, kind 2 counts steps, and kind 3 looks for physical cylinder 0.
void FloppyController::StepSeek(int d, uint64_t t) {
    FloppySeek& k = core.seeks[d];
    int sel = SelectedDrive();
    switch (k.kind) {
        case 2:
            if (k.steps == 0) return FinishSeek(d, t);
            // Stepping out from cylinder 0 is recorded as a fault, but the remaining steps still
            // run and pcn goes on down, wrapping from 0 to 255.
            if (!k.direction && sel >= 0 && head_cylinder[sel] == 0) k.fault = 1;
            --k.steps;
            core.pcn[d] = uint8_t(core.pcn[d] + (k.direction ? 1 : -1));
            break;
        case 3:
            if (sel >= 0 && head_cylinder[sel] == 0) return FinishSeek(d, t);
            if (k.steps == 0) {
                k.fault = 1;
                return FinishSeek(d, t);
            }
            --k.steps;
            break;
        case 1:
        case 4:
            if (core.pcn[d] == k.target) return FinishSeek(d, t);
            core.pcn[d] = uint8_t(core.pcn[d] + (k.direction ? 1 : -1));
            break;
        // An unused record must lose its time here, or RunUntil would pick it again without end.
        default: k.time = kNoEvent; return;
    }
    StepHead(k.direction);
    k.time = t + StepTime();
}

void FloppyController::FinishSeek(int d, uint64_t t) {
    FloppySeek& k = core.seeks[d];
    uint8_t kind = k.kind;
    k.kind = 0;
    k.time = kNoEvent;
    // Kind 4 is the seek a data command started itself. It continues with the sector search and
    // adds 0x20 to st0, with no sense entry and no interrupt of its own.
    if (kind == 4) {
        core.st0 |= 0x20;
        core.busy &= uint8_t(~(1 << d));
        StartSectorSearch(t);
    } else {
        // A good seek reports 0x20 plus the drive number, a failed one 0x70 plus the drive number.
        QueueSenseInterrupt(uint8_t(d | (k.fault ? 0x70 : 0x20)), core.pcn[d]);
        core.irq_pending = 1;
    }
}

// ---------------------------------------------------------------------------
// Execution

int FloppyController::ReadTrackIds(FloppySectorEntry* list, uint32_t* id_pos, uint32_t* data_pos,
                                   uint32_t* capacity) const {
    uint32_t rate = RateKbps();
    *capacity = TrackCapacityBytes(rate, core.mfm != 0);
    int sel = SelectedDrive();
    if (sel < 0 || !disks[sel].present) return 0;
    const FloppyDisk& disk = disks[sel];
    const DriveTypeInfo& type = TypeInfo(drive_type[sel]);
    if (!(type.rates & RateBit(rate))) return 0;
    uint32_t base = disk.density == 3 ? 1000 : disk.density == 2 ? 500 : 250;
    // A drive turning faster than the disk was recorded for needs a proportionally higher rate. A
    // density 0 disk made at 300 rpm in a 360 rpm drive needs 250 * 360 / 300 = 300 kbit/s.
    if (rate != base * type.rpm / std::max<uint32_t>(disk.rpm, 1)) return 0;
    int track = GetTrackIndex(sel, core.head);
    if (track < 0) return 0;
    int count = disk.GetTrackSectors(track, list);
    if (count == 0) return 0;
    uint32_t o = core.mfm ? 62 : 33;
    uint32_t p = core.mfm ? 146 : 73;
    uint32_t total = p;
    for (int i = 0; i < count; ++i) total += list[i].size + o;
    // The space left is shared evenly as gaps. With 18 sectors of 512 bytes in MFM and a capacity
    // of 12500, total is 146 + 18 * 574 = 10478, so each gap is 2022 / 18 = 112 bytes. The first
    // ID is then at 168, its data at 206, and the next sector starts at 832. A track that does not
    // fit gets gap 0.
    uint32_t gap = total < *capacity ? (*capacity - total) / uint32_t(count) : 0;
    for (int i = 0; i < count; ++i) {
        id_pos[i] = p + (core.mfm ? 22 : 13);
        data_pos[i] = p + (core.mfm ? 60 : 31);
        p += list[i].size + gap + o;
    }
    return count;
}

// One step of a data command. States are 1 start, 2 waiting for an implied seek, 3 waiting for the
// index, 4 sector ID, 5 data bytes, 6 end of sector, 7 format IDs, 8 end of format and 9 emptying
// the FIFO. The event time is cleared first, so a step that does not set a new one leaves the
// command waiting for something else.
void FloppyController::RunExecution(uint64_t t) {
    core.exec_time = kNoEvent;
    uint8_t id = core.command;
    switch (core.exec_state) {
        case 1: {
            int sel = SelectedDrive();
            if ((id == kWriteData || id == kWriteDeleted || id == kFormatTrack) && sel >= 0 && disks[sel].present &&
                disks[sel].write_protected) {
                core.st0 |= 0x40;
                core.st1 |= 0x02;
                EndCommand(t);
            } else if (id != kFormatTrack && id != kReadId && core.implied_seek && core.pcn[core.drive] != core.c) {
                int d = core.drive;
                core.seeks[d] = {t + kCommandDelay, 0, core.c, 4, uint8_t(core.c > core.pcn[d] ? 1 : 0), 0};
                core.busy |= uint8_t(1 << d);
                // State 2 has no event of its own; FinishSeek resumes the command when the kind 4
                // record completes.
                core.exec_state = 2;
            } else {
                StartSectorSearch(t);
            }
            break;
        }
        case 3:
            if (id == kFormatTrack) {
                core.exec_state = 7;
                core.data_start = t;
                FormatStep(t);
            } else {
                NextSectorTime(t);
            }
            break;
        case 4: SearchSector(t); break;
        case 5: TransferData(t); break;
        case 6: FinishSector(t); break;
        case 7: FormatStep(t); break;
        case 8:
            if (!core.overrun) FormatTrack();
            core.c = core.h = core.r = 0;
            EndCommand(t);
            break;
        default: break;
    }
}

// A read may end with bytes still in the FIFO. State 9 keeps the request up until DmaRead or
// ReadData has emptied it, and then EndExecution publishes the results. Other commands finish at
// once.
void FloppyController::EndCommand(uint64_t t) {
    core.exec_time = kNoEvent;
    if (core.read_direction && core.fifo_count > 0) {
        core.exec_state = 9;
        UpdateDataRequest();
    } else {
        EndExecution(t);
    }
}

// Builds the seven result bytes, so st0 to st2 and the sector ID must be final before the call.
// Clearing transfer_active and data_request before UpdateInterrupt makes the DMA request fall as
// the completion interrupt rises.
void FloppyController::EndExecution(uint64_t t) {
    core.exec_state = 0;
    core.transfer_active = 0;
    core.exec_time = kNoEvent;
    core.head_unload_time = t + HeadUnloadDelay();
    core.results[0] = uint8_t(core.head << 2 | core.drive | core.st0);
    core.results[1] = core.st1;
    core.results[2] = core.st2;
    core.results[3] = core.c;
    core.results[4] = core.h;
    core.results[5] = core.r;
    core.results[6] = core.n;
    core.data_request = 0;
    EnterResult(7);
    core.irq_pending = 1;
    UpdateInterrupt();
}

// The head load time is added when the unload delay of the previous command has run out, so
// commands in quick succession skip it. Read track and format start at the index pulse, the others
// at the next matching ID. Setting transfer_active lets a write fill the FIFO while the disk is
// still turning.
void FloppyController::StartSectorSearch(uint64_t t) {
    if (t >= core.head_unload_time) t += HeadLoadTime();
    uint8_t id = core.command;
    if (id == kReadTrack || id == kFormatTrack) {
        int sel = SelectedDrive();
        core.exec_state = 3;
        core.exec_time = (sel >= 0 && disks[sel].present) ? NextIndexPulse(t) : kNoEvent;
    } else {
        NextSectorTime(t);
    }
    core.transfer_active = (id == kVerify || id == kReadId) ? 0 : 1;
    UpdateDataRequest();
}

// Finds the matching ID that passes the head first and posts its time, or the deadline of the
// second index pulse if there is none. Without a disk it posts nothing, and the command waits for
// OnDiskChanged.
void FloppyController::NextSectorTime(uint64_t t) {
    core.exec_state = 4;
    core.found_index = -1;
    int sel = SelectedDrive();
    if (sel < 0 || !disks[sel].present) {
        core.exec_time = kNoEvent;
        return;
    }
    core.search_deadline = NextIndexPulse(NextIndexPulse(t));
    FloppySectorEntry list[FLOPPY_MAX_SECTORS];
    uint32_t id_pos[FLOPPY_MAX_SECTORS], data_pos[FLOPPY_MAX_SECTORS], cap = 0;
    int count = ReadTrackIds(list, id_pos, data_pos, &cap);
    core.search_flags = 0;
    uint64_t rpm = DriveRpm();
    uint64_t best = kNoEvent;
    for (int i = 0; i < count; ++i) {
        const FloppySectorEntry& e = list[i];
        // An fm flag equal to mfm means the recording mode differs from the command's. Such
        // sectors do not count as seen, so a track holding no others is reported as having no ID
        // at all.
        if (e.fm == core.mfm || e.status == 0xE0) continue;
        core.search_flags |= 1;
        // Read track takes sectors in their order on the track and ignores their IDs here;
        // SearchSector notes a mismatch afterwards.
        if (core.command == kReadTrack) {
            if (i != core.track_sector) continue;
        } else if (core.command != kReadId) {
            if (e.c != core.c) {
                // search_flags holds 1 for some ID seen, 2 for a different cylinder and 4 for
                // cylinder 0xFF. SearchSector turns them into the error bits.
                core.search_flags |= e.c == 0xFF ? 4 : 2;
                continue;
            }
            if (e.h != core.h || e.r != core.r || e.n != core.n) continue;
        }
        // Angles are scaled so that a full turn equals kTicksPerMinute, which avoids fractions.
        // Adding one turn before subtracting keeps the unsigned difference from going below zero,
        // and the modulo wraps an ID already passed to the next turn.
        uint64_t angle = uint64_t(id_pos[i]) * kTicksPerMinute / std::max<uint32_t>(cap, 1);
        uint64_t pos = (t * rpm) % kTicksPerMinute;
        uint64_t wait = ((angle + kTicksPerMinute - pos) % kTicksPerMinute + rpm - 1) / rpm / timing_divisor;
        if (t + wait < best) {
            best = t + wait;
            core.found_index = int16_t(i);
        }
    }
    if (best > core.search_deadline) core.found_index = -1;
    core.exec_time = core.found_index >= 0 ? best : core.search_deadline;
}

// Runs when the chosen ID reaches the head or the search deadline expires. The track is read again
// because the disk, drive or rate may have changed since the search; an index no longer in the
// list restarts it.
void FloppyController::SearchSector(uint64_t t) {
    uint8_t id = core.command;
    if (core.found_index < 0) {
        core.st0 |= 0x40;
        if (id == kReadId || !(core.search_flags & 1)) {
            core.st1 |= 0x01;
        } else {
            core.st1 |= 0x04;
            if (core.search_flags & 6) core.st2 |= 0x10;
            if (core.search_flags & 4) core.st2 |= 0x02;
        }
        return EndCommand(t);
    }
    FloppySectorEntry list[FLOPPY_MAX_SECTORS];
    uint32_t id_pos[FLOPPY_MAX_SECTORS], data_pos[FLOPPY_MAX_SECTORS], cap = 0;
    int count = ReadTrackIds(list, id_pos, data_pos, &cap);
    if (core.found_index >= count) return NextSectorTime(t);
    const FloppySectorEntry& e = list[core.found_index];
    if (id == kReadId) {
        core.c = e.c;
        core.h = e.h;
        core.r = e.r;
        core.n = e.n;
        return EndCommand(t);
    }
    if (id == kReadTrack) {
        if (e.c != core.c || e.h != core.h || e.r != core.r || e.n != core.n) core.st1 |= 0x04;
    } else if (e.status == 0xA0) {
        core.st0 |= 0x40;
        core.st1 |= 0x20;
        return EndCommand(t);
    }
    if (e.status == 0xF0) {
        core.st0 |= 0x40;
        core.st1 |= 0x01;
        core.st2 |= 0x01;
        return EndCommand(t);
    }
    TraceFound(e);
    bool skip = false;
    if (id == kReadData || id == kReadDeleted || id == kVerify) {
        bool expect_deleted = id == kReadDeleted;
        if (bool(e.deleted) != expect_deleted) {
            core.st2 |= 0x40;
            // When the deleted mark is not the kind asked for, sk passes over the sector. Without
            // sk the sector is still transferred, and mark_stop then ends the command in
            // FinishSector.
            if (core.sk)
                skip = true;
            else
                core.mark_stop = 1;
        }
    }
    core.sector_offset = e.offset;
    // A 16-byte header precedes the data in the image; FormatTrack writes the same layout.
    core.data_offset = e.offset + 16;
    core.sector_size = e.size;
    // With n equal to 0, dtl can shorten what a read hands over. For dtl 100 and a 128-byte
    // sector, 100 bytes enter the FIFO and the other 28 pass by unused.
    core.transfer_length = (core.n == 0 && core.dtl < e.size) ? core.dtl : e.size;
    core.byte_count = 0;
    // The event time is at the ID, so the distance to the data is added. In MFM that is 60 - 22 =
    // 38 bytes, or 17410 ticks at 500 kbit/s.
    core.data_start = t + ByteTime(data_pos[core.found_index] - id_pos[core.found_index]);
    // Without bytes to move, one event after the data and two more bytes replaces an event per
    // byte.
    if (skip || id == kVerify || e.size == 0) {
        core.exec_state = 6;
        core.exec_time = core.data_start + ByteTime(e.size + 2);
    } else {
        core.exec_state = 5;
        core.exec_time = core.data_start + ByteTime(1);
    }
}

// Moves one byte per event at disk speed, whether or not the host keeps up. A full FIFO on a read
// or an empty one on a write sets overrun.
void FloppyController::TransferData(uint64_t t) {
    int sel = SelectedDrive();
    bool stopped = core.terminal_count || core.overrun;
    if (core.read_direction) {
        if (!stopped && core.byte_count < core.transfer_length) {
            uint8_t v = 0xFF;
            if (sel >= 0) {
                v = disks[sel].ReadByte(core.data_offset + core.byte_count);
                ++bytes_read[sel];
            }
            if (!FifoPush(v)) {
                core.st0 |= 0x40;
                core.st1 |= 0x10;
                core.overrun = 1;
            }
            UpdateDataRequest();
        }
    } else {
        uint8_t v = 0;
        if (!FifoPop(&v)) {
            if (!stopped) {
                core.st0 |= 0x40;
                core.st1 |= 0x10;
                core.overrun = 1;
            }
            // After a terminal count or overrun the write uses up what the FIFO holds and then
            // pads with zeros, so the sector is still written to its full size.
            v = 0;
        }
        UpdateDataRequest();
        if (sel >= 0 && disks[sel].WriteByte(core.data_offset + core.byte_count, v)) ++bytes_written[sel];
    }
    ++core.byte_count;
    stopped = core.terminal_count || core.overrun;
    if (core.byte_count >= core.sector_size) {
        core.exec_state = 6;
        // A stopped read skips the rest of the sector in one event, while a stopped write carries
        // on byte by byte. The next byte is timed from data_start, so rounding errors do not
        // accumulate.
        core.exec_time = t + ByteTime(2);
    } else if (core.read_direction && stopped) {
        core.exec_state = 6;
        core.exec_time = t + ByteTime(core.sector_size - core.byte_count + 1);
    } else {
        core.exec_time = core.data_start + ByteTime(core.byte_count + 1);
    }
}

// Moves the ID to the sector after the last one, as the results report it. With eot 18 and mt set,
// c 5, h 0, r 18 becomes c 5, h 1, r 1, and from h 1 it becomes c 6, h 0, r 1. Without mt the
// cylinder advances and h stays.
void FloppyController::AdvanceSectorId() {
    if (core.r == core.eot) {
        core.r = 1;
        if (core.mt) {
            if (core.h & 1) ++core.c;
            core.h ^= 1;
        } else {
            ++core.c;
        }
    } else {
        ++core.r;
    }
}

// Decides whether the command goes on to another sector. The order of the tests matters: a data
// error outranks the normal endings, and overrun or a wrong mark ends with r still naming this
// sector, whereas terminal count moves it on.
void FloppyController::FinishSector(uint64_t t) {
    uint8_t id = core.command;
    int sel = SelectedDrive();
    if (id == kWriteData || id == kWriteDeleted) {
        if (sel >= 0 && disks[sel].present && uint64_t(core.sector_offset) + 16 <= disks[sel].image.size()) {
            FloppyDisk& disk = disks[sel];
            // Header byte 7 holds the deleted mark and byte 8 the sector status. Writing sets
            // both, so a sector marked bad with 0xB0 reads normally afterwards.
            disk.image[core.sector_offset + 7] = id == kWriteDeleted ? 0x10 : 0x00;
            disk.image[core.sector_offset + 8] = 0x00;
            ++disk.write_count;
            disk.dirty = 1;
        }
    } else if (sel >= 0 && disks[sel].present && uint64_t(core.sector_offset) + 16 <= disks[sel].image.size() &&
               disks[sel].image[core.sector_offset + 8] == 0xB0) {
        core.st0 |= 0x40;
        core.st1 |= 0x20;
        core.st2 |= 0x20;
        // Read track notes the data error and continues; the other reads stop here.
        if (id != kReadTrack) return EndCommand(t);
    }
    if (core.overrun || core.mark_stop) return EndCommand(t);
    if (core.terminal_count) {
        AdvanceSectorId();
        return EndCommand(t);
    }
    if (id == kReadTrack) {
        ++core.track_sector;
        if (core.r == core.eot) {
            AdvanceSectorId();
            core.st0 |= 0x40;
            core.st1 |= 0x80;
            return EndCommand(t);
        }
        ++core.r;
        return NextSectorTime(t);
    }
    if (core.sector_count) {
        if (--core.sector_count == 0) {
            AdvanceSectorId();
            return EndCommand(t);
        }
    }
    if (core.r < core.eot) {
        ++core.r;
        return NextSectorTime(t);
    }
    // With mt set, a command that started on head 0 continues on head 1 from sector 1. On head 1
    // it falls through to the end.
    if (core.r == core.eot && core.mt && core.head == 0) {
        core.h ^= 1;
        core.head = 1;
        core.r = 1;
        return NextSectorTime(t);
    }
    AdvanceSectorId();
    // Reaching the last sector with no terminal count is reported as an error, except for verify,
    // which transfers nothing and so gets no terminal count.
    if (id != kVerify) {
        core.st0 |= 0x40;
        core.st1 |= 0x80;
    }
    EndCommand(t);
}

// Collects four ID bytes per sector, with at most 64 sectors to fit the 256-byte format_ids. After
// a terminal count the bytes left in the FIFO are still used; when they run out the format ends
// early with fewer sectors.
void FloppyController::FormatStep(uint64_t t) {
    uint32_t k = std::min<uint32_t>(core.format_sectors, 64);
    if (core.format_bytes >= 4 * k) {
        core.exec_state = 8;
        core.exec_time = NextIndexPulse(t);
        return;
    }
    uint8_t v = 0;
    if (!(core.terminal_count || core.overrun)) {
        if (!FifoPop(&v)) {
            core.st0 |= 0x40;
            core.st1 |= 0x10;
            core.overrun = 1;
            v = 0;
        }
    } else if (!FifoPop(&v)) {
        core.exec_state = 8;
        core.exec_time = NextIndexPulse(t);
        return;
    }
    UpdateDataRequest();
    if (core.format_bytes < sizeof(core.format_ids)) core.format_ids[core.format_bytes] = v;
    ++core.format_bytes;
    uint32_t cap = TrackCapacityBytes(RateKbps(), core.mfm != 0);
    uint32_t per = k ? (cap > 146 ? (cap - 146) / k : 0) : cap;
    // Each group of four bytes is requested as its sector passes the head. With 18 sectors and a
    // capacity of 12500, per is 12354 / 18 = 686, so after five bytes the next event is at byte
    // 686 + 1 + 146 = 833.
    core.exec_time = core.data_start + ByteTime(uint32_t(core.format_bytes / 4) * per + core.format_bytes % 4 + 146);
}

// Builds the new track from the complete IDs collected, each as a 16-byte header followed by
// filler data, and replaces the old one in a single call. An incomplete last ID is dropped by the
// division by 4. A size code of 2 gives 128 << 2 = 512 bytes.
void FloppyController::FormatTrack() {
    int sel = SelectedDrive();
    if (sel < 0 || !disks[sel].present) return;
    int track = GetTrackIndex(sel, core.head);
    if (track < 0) return;
    uint32_t count = std::min<uint32_t>(core.format_bytes / 4, 64);
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* id = &core.format_ids[4 * i];
        uint32_t size = 128u << (id[3] & 7);
        uint8_t h[16] = {};
        h[0] = id[0];
        h[1] = id[1];
        h[2] = id[2];
        h[3] = id[3];
        h[4] = uint8_t(count);
        h[5] = uint8_t(count >> 8);
        h[6] = core.mfm ? 0x00 : 0x40;
        h[14] = uint8_t(size);
        h[15] = uint8_t(size >> 8);
        bytes.insert(bytes.end(), h, h + 16);
        bytes.insert(bytes.end(), size, core.format_fill);
    }
    disks[sel].ReplaceTrack(track, bytes.data(), bytes.size(), uint16_t(DriveRpm()));
    ++bytes_written[sel];
}

// Must run after each change to the FIFO, transfer_active or the stop flags. The request has
// hysteresis: with fifo_threshold 8 and the FIFO enabled, a read raises it at 7 bytes and holds it
// until the FIFO is empty, and a write raises it at 9 free places and holds it until the FIFO is
// full.
void FloppyController::UpdateDataRequest() {
    uint8_t wanted = 0;
    uint32_t depth = FifoDepth();
    if (!core.transfer_active) {
        wanted = 0;
    } else if (core.read_direction) {
        uint32_t threshold = core.fifo_disabled ? 1 : std::max(1, 15 - int(core.fifo_threshold));
        if (core.data_request)
            wanted = core.fifo_count > 0;
        else
            wanted = core.fifo_count >= threshold || (core.fifo_count > 0 && core.exec_state != 5);
    } else if (core.terminal_count || core.overrun) {
        wanted = 0;
    } else if (core.data_request) {
        wanted = core.fifo_count < depth;
    } else {
        uint32_t room = core.fifo_count < depth ? depth - core.fifo_count : 0;
        wanted = core.fifo_disabled ? room >= 1 : room >= uint32_t(core.fifo_threshold) + 1;
    }
    if (wanted != core.data_request) {
        core.data_request = wanted;
        // Without DMA the same request reaches the host as an interrupt.
        if (core.non_dma) core.irq_pending = wanted;
        UpdateInterrupt();
    }
}

// ---------------------------------------------------------------------------
// DMA and media

bool FloppyController::DmaRead(uint8_t* value) {
    if (core.fifo_count == 0) return false;
    FifoPop(value);
    UpdateDataRequest();
    if (core.exec_state == 9 && core.fifo_count == 0) EndExecution(scheduler ? scheduler->now : 0);
    ScheduleNextEvent();
    return true;
}

bool FloppyController::DmaWrite(uint8_t value) {
    if (!FifoPush(value)) return false;
    UpdateDataRequest();
    return true;
}

// Sets a flag that the next byte or end-of-sector step acts on; the sector in progress still runs
// to its end. It is ignored when no transfer is active.
void FloppyController::DmaTerminalCount() {
    if (!core.transfer_active) return;
    core.terminal_count = 1;
    UpdateDataRequest();
    TraceTerminalCount();
}

// Resumes a command parked for lack of a disk. States with a pending event or waiting on the FIFO
// or a seek are left alone, so calling it at other times does nothing.
void FloppyController::OnDiskChanged(uint64_t t) {
    if (core.phase != kExecution || core.exec_time != kNoEvent) return;
    int sel = SelectedDrive();
    if (sel < 0 || !disks[sel].present) return;
    if (core.exec_state == 4)
        NextSectorTime(t);
    else if (core.exec_state == 3)
        core.exec_time = NextIndexPulse(t);
}

// Call it after the disk in the slot has been replaced, since resuming looks at the new contents.
// The change flag stays set until a step with a disk present clears it.
void FloppyController::MediaChanged(int drive) {
    if (drive < 0 || drive > 1) return;
    disk_changed[drive] = 1;
    TraceDrive(drive, 0);
    OnDiskChanged(scheduler ? scheduler->now : 0);
    ScheduleNextEvent();
}

// ---------------------------------------------------------------------------
// Save state

void FloppyController::SerializeState(StateStream& s, bool include_disks) {
    s.Array(head_cylinder, 2);
    s.Array(disk_changed, 2);
    core.SerializeState(s);
    disks[0].SerializeState(s, include_disks);
    disks[1].SerializeState(s, include_disks);
    if (s.writing) return;
    FloppyControllerCore& k = core;
    k.rate &= 3;
    k.command_count = std::min<uint8_t>(k.command_count, 9);
    k.command_length = std::min<uint8_t>(k.command_length, 9);
    k.result_count = std::min<uint8_t>(k.result_count, 10);
    if (k.phase == kResult && k.result_index >= k.result_count) k.result_index = 0;
    k.fifo_head &= 15;
    k.fifo_count = std::min<uint8_t>(k.fifo_count, 16);
    k.sense_count = std::min<uint8_t>(k.sense_count, 8);
    k.format_bytes = std::min<uint16_t>(k.format_bytes, 256);
    if (k.phase > 3) k.phase = kCommand;
    if (k.exec_state > 9) k.exec_state = 0;
    if (k.command > kInvalid) k.command = 0;
    // The command's drive indexes the per-drive cylinder and seek tables.
    k.drive &= 3;
    k.head &= 1;
    for (auto& c : head_cylinder) c = std::min<uint8_t>(c, 82);
    // Loaded times go through the scheduler before the new event is posted, so the order with
    // ScheduleNextEvent below matters.
    if (scheduler) {
        for (auto& seek : k.seeks) scheduler->ClampLoadedEvent(seek.time);
        for (uint64_t* t : {&k.exec_time, &k.search_deadline, &k.reset_time, &k.head_unload_time})
            scheduler->ClampLoadedEvent(*t);
    }
    // The remembered levels are recomputed without signalling the interrupt or DMA controller, so
    // the next UpdateInterrupt reports just a real change.
    irq_line = (k.irq_pending && (k.dor & 0x08)) ? 1 : 0;
    drq_line = (k.data_request && !k.non_dma && (k.dor & 0x08)) ? 1 : 0;
    ScheduleNextEvent();
}

void FloppyController::LoadState(std::istream& in) {
    StateStream s = StateStream::ForLoad(&in);
    SerializeState(s, true);
}

// ---------------------------------------------------------------------------
// Trace records (category 12)

namespace {

// Returns null without a logger or when this kind is not wanted, and each trace method then
// returns before filling anything. Payload slots keep their meaning across kinds where they apply:
// 2 is the command, 8 the drive and 9 the cylinder.
TraceRecord* NewFdcRecord(TraceLogger* trace, uint8_t kind) {
    if (!trace || !trace->Wants(TraceCategory::Fdc, kind)) return nullptr;
    return trace->NewRecord(TraceCategory::Fdc, kind);
}

}  // namespace

// Event 0 is a media change and event 1 a step that cleared the change flag.
void FloppyController::TraceDrive(int drive, uint8_t event) {
    TraceRecord* rec = NewFdcRecord(trace, 7);
    if (!rec) return;
    rec->payload[8] = uint8_t(drive);
    rec->payload[13] = event;
    rec->payload[7] = disks[drive].present;
    rec->payload[9] = head_cylinder[drive];
}

// Must run before BeginExecution so that the recorded status is still that of the command phase.
// Bytes past the count in slot 10 can be left over from an earlier, longer command.
void FloppyController::TraceCommandBytes() {
    TraceRecord* rec = NewFdcRecord(trace, 0);
    if (!rec) return;
    uint8_t* p = rec->payload;
    const uint8_t* b = core.command_bytes;
    uint8_t n = std::min<uint8_t>(core.command_count, 9);
    p[2] = core.command;
    p[3] = b[3];
    p[4] = b[4];
    p[5] = b[5];
    p[6] = MainStatus();
    p[7] = b[0];
    p[8] = b[1] & 3;
    p[9] = b[2];
    p[10] = n;
    p[11] = core.rate;
    p[12] = core.non_dma;
    std::memcpy(p + 14, b, n);
}

// Slots 3 to 9 are filled whatever the count, so for short results some of them hold older bytes;
// slot 10 gives the number that are current.
void FloppyController::TraceResult(uint8_t kind) {
    TraceRecord* rec = NewFdcRecord(trace, kind);
    if (!rec) return;
    uint8_t* p = rec->payload;
    const uint8_t* res = core.results;
    uint8_t n = std::min<uint8_t>(core.result_count, 10);
    p[2] = core.command;
    p[6] = res[0];
    p[7] = res[1];
    p[5] = res[2];
    p[8] = core.drive;
    p[9] = res[3];
    p[3] = res[4];
    p[4] = res[5];
    p[10] = n;
    std::memcpy(p + 14, res, n);
}

// The mask 0xF3 covers the drive select and motor bits. A write that changes just bit 2 or 3, or
// nothing at all, is logged as kind 2 instead of 3.
void FloppyController::TraceDor(uint8_t old_dor) {
    bool changed = ((old_dor ^ core.dor) & 0xF3) != 0;
    TraceRecord* rec = NewFdcRecord(trace, changed ? 3 : 2);
    if (!rec) return;
    int sel = SelectedDrive();
    rec->payload[7] = core.dor;
    rec->payload[5] = old_dor;
    rec->payload[8] = sel < 0 ? 0xFF : uint8_t(sel);
    rec->payload[9] = sel < 0 ? 0 : head_cylinder[sel];
}

void FloppyController::TraceRateWrite(uint8_t reg, uint8_t value) {
    TraceRecord* rec = NewFdcRecord(trace, 5);
    if (!rec) return;
    int sel = SelectedDrive();
    rec->payload[13] = reg;
    rec->payload[7] = value;
    rec->payload[11] = core.rate;
    rec->payload[8] = sel < 0 ? 0xFF : uint8_t(sel);
}

// Slot 13 packs two flags: 2 for FM recording and 1 for a deleted mark, so 3 means both.
void FloppyController::TraceFound(const FloppySectorEntry& e) {
    TraceRecord* rec = NewFdcRecord(trace, 6);
    if (!rec) return;
    uint8_t* p = rec->payload;
    p[0] = uint8_t(e.size);
    p[1] = uint8_t(e.size >> 8);
    p[2] = core.command;
    p[8] = core.drive;
    p[9] = e.c;
    p[3] = e.h;
    p[4] = e.r;
    p[5] = e.n;
    p[6] = e.status;
    p[13] = uint8_t(e.fm * 2 + e.deleted);
}

void FloppyController::TraceSense(uint8_t st0, uint8_t cylinder) {
    TraceRecord* rec = NewFdcRecord(trace, 9);
    if (!rec) return;
    rec->payload[2] = core.command;
    rec->payload[6] = st0;
    rec->payload[9] = cylinder;
    rec->payload[8] = st0 & 3;
}

void FloppyController::TraceTerminalCount() {
    TraceRecord* rec = NewFdcRecord(trace, 8);
    if (!rec) return;
    rec->payload[2] = core.command;
    rec->payload[8] = core.drive;
    rec->payload[4] = core.r;
}
