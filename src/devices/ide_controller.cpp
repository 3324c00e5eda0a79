/*
 * Emulates the two-channel AT disk interface by decoding port numbers and passing each access to
 * the ATA disks or the single ATAPI CD-ROM drive. A bus access first runs the device events that
 * are due, then reaches the device, and UpdateInterrupt and ScheduleNextEvent carry the outcome on
 * to the Pic and the scheduler. The per-channel selected bit decides which device answers and
 * whose request reaches the interrupt line. A CD-ROM position hides the disk slot there, so the
 * lookups yield at most one device.
 */
#include "devices/ide_controller.h"

#include <algorithm>
#include <cstring>

#include "devices/pic.h"
#include "drive/hard_disk_image.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

IdeController::IdeController() {
    for (int i = 0; i < 4; ++i) disks[i].position = uint32_t(i);
}

void IdeController::Wire(Pic* pic_in, MachineScheduler* scheduler_in, TraceLogger* trace) {
    pic = pic_in;
    scheduler = scheduler_in;
    for (int i = 0; i < 4; ++i) {
        disks[i].position = uint32_t(i);
        if (trace) disks[i].trace = trace;
        disks[i].Reset();
    }
    if (trace) cdrom.trace = trace;
    cdrom.Reset();
    Reset();
}

void IdeController::SetTimingDivisor(uint32_t divisor) {
    for (auto& d : disks) d.timing_divisor = std::max<uint32_t>(divisor, 1);
    cdrom.timing_divisor = std::max<uint32_t>(divisor, 1);
}

AtapiCdRom* IdeController::CdRomAt(int position) {
    // Refusing negative positions keeps -1 from matching a cdrom_position of -1, which RunUntil
    // and ScheduleNextEvent rely on when they pass cdrom_position itself.
    return (position >= 0 && position == cdrom_position && cdrom.present) ? &cdrom : nullptr;
}

// An empty slot is returned too, so callers that need a medium ask HasImage. The CD-ROM position
// gives null even while that drive is not present.
AtaDisk* IdeController::DiskAt(int position) {
    if (position < 0 || position > 3 || position == cdrom_position) return nullptr;
    return &disks[position];
}

bool IdeController::PositionPresent(int position) const {
    if (position >= 0 && position == cdrom_position) return cdrom.present != 0;
    if (position < 0 || position > 3) return false;
    return disks[position].HasImage();
}

bool IdeController::ChannelHasDevice(int channel) const {
    return PositionPresent(channel * 2) || PositionPresent(channel * 2 + 1);
}

uint8_t IdeController::ReadRegister(uint16_t port) {
    // Bit 7 picks the channel and bit 9 the control block: 0x1F7 is channel 0 status, 0x177
    // channel 1 status and 0x376 channel 1 control.
    int channel = ChannelOf(port);
    int reg = port & 7;
    bool control = (port & 0x200) != 0;
    int sel = channel * 2 + selected[channel];
    AtaDisk* dev = DiskAt(sel);
    AtapiCdRom* cd = CdRomAt(sel);
    uint8_t status = cd ? cd->status : dev ? dev->status : 0;
    // A busy device shows its status in every register.
    if (control || reg == 7 || (status & 0x80)) return status;
    // With nothing at the selected position, its partner on the channel answers for the task file:
    // sel ^ 1 swaps 0 with 1 and 2 with 3. The status above still comes from the selected
    // position.
    int from = PositionPresent(sel) ? sel : (sel ^ 1);
    if (AtapiCdRom* c = CdRomAt(from)) {
        switch (reg) {
            case 0: return 0xFF;
            case 1: return c->error;
            case 2: return c->interrupt_reason;
            case 3: return c->sector_number;
            case 4: return c->byte_count_low;
            case 5: return c->byte_count_high;
            default: return c->drive_head;
        }
    }
    AtaDisk* src = DiskAt(from);
    if (!src) return 0xFF;
    switch (reg) {
        // Peeks at the current byte without moving byte_index; ReadData is the path that
        // transfers.
        case 0:
            if (src->state == AtaDisk::kDataIn && src->byte_index < src->block_bytes)
                return src->buffer[src->byte_index];
            return 0xFF;
        case 1: return src->error;
        case 2: return src->sector_count;
        case 3: return src->sector_number;
        case 4: return src->cylinder_low;
        case 5: return src->cylinder_high;
        default: return src->drive_head;
    }
}

uint16_t IdeController::ReadData(uint16_t port, uint64_t time) {
    if (time >= next_event) RunUntil(time);
    int channel = ChannelOf(port);
    if (AtapiCdRom* cd = CdRomAt(channel * 2 + selected[channel])) {
        uint16_t word = cd->ReadData(time);
        UpdateInterrupt(channel);
        ScheduleNextEvent();
        return word;
    }
    AtaDisk* dev = DiskAt(channel * 2 + selected[channel]);
    if (!dev || !dev->HasImage()) return 0xFFFF;
    uint8_t state = dev->state;
    uint16_t word = dev->ReadDataWord(time);
    if (dev->state != state) ScheduleNextEvent();
    return word;
}

uint32_t IdeController::DataRunWords(uint16_t port, bool write) const {
    const int channel = ChannelOf(port);
    const int position = channel * 2 + selected[channel];
    if (position == cdrom_position) return 0;
    const AtaDisk& d = disks[position];
    return d.HasImage() ? d.DataRunWords(write) : 0;
}

// The caller must keep n within what DataRunWords gave, as nothing here checks the buffer's end.
// At 4 bytes an element is two words, so 6 words allow n = 3. Events and the interrupt line are
// not touched.
void IdeController::DataRun(uint16_t port, bool write, uint8_t* data, int64_t stride, unsigned bytes, uint32_t n) {
    const int channel = ChannelOf(port);
    AtaDisk& d = disks[channel * 2 + selected[channel]];
    uint8_t* at = d.buffer + d.byte_index;
    if (stride == int64_t(bytes)) {
        // Memory walked upward, as the block's own words lie: one copy.
        std::memcpy(write ? at : data, write ? data : at, size_t(n) * bytes);
    } else {
        for (uint32_t k = 0; k < n; ++k, at += bytes) {
            // Only the memory side follows the stride, which may be negative; the buffer side
            // moves upward.
            uint8_t* element = data + stride * int64_t(k);
            std::memcpy(write ? at : element, write ? element : at, bytes);
        }
    }
    d.byte_index += n * bytes;
}

void IdeController::WriteRegister(uint16_t port, uint8_t value, uint64_t time) {
    int channel = ChannelOf(port);
    int reg = port & 7;
    AtaDisk* master = DiskAt(channel * 2);
    AtaDisk* slave = DiskAt(channel * 2 + 1);
    AtaDisk* sel = selected[channel] ? slave : master;
    AtapiCdRom* cd_master = CdRomAt(channel * 2);
    AtapiCdRom* cd_slave = CdRomAt(channel * 2 + 1);
    AtapiCdRom* cd_sel = selected[channel] ? cd_slave : cd_master;
    if (sel && (sel->status & 0x80)) return;  // busy: the write is dropped
    if (cd_sel && (cd_sel->status & 0x80)) return;
    if (reg == 1) {
        features[channel] = value;
    } else if (reg >= 2 && reg <= 6) {
        // Both devices of the channel receive task file writes, whichever is selected. Bit 4 of
        // register 6 then sets the selection: 0xA0 picks the master, 0xB0 the slave.
        if (master) master->WriteTaskFile(reg, value);
        if (cd_master) cd_master->WriteTaskFile(reg, value);
        if (slave) slave->WriteTaskFile(reg, value);
        if (cd_slave) cd_slave->WriteTaskFile(reg, value);
        if (reg == 6) selected[channel] = (value >> 4) & 1;
    } else if (reg == 7) {
        // Command 0x90, EXECUTE DEVICE DIAGNOSTIC, goes to both devices and leaves the master
        // selected. Any other command goes to the selected device alone.
        if (value == 0x90) {
            selected[channel] = 0;
            if (master) master->WriteCommand(value, features[channel], time);
            if (cd_master) cd_master->WriteCommand(value, features[channel], time);
            if (slave) slave->WriteCommand(value, features[channel], time);
            if (cd_slave) cd_slave->WriteCommand(value, features[channel], time);
        } else if (sel) {
            sel->WriteCommand(value, features[channel], time);
        } else if (cd_sel) {
            cd_sel->WriteCommand(value, features[channel], time);
        }
    }
    UpdateInterrupt(channel);
    ScheduleNextEvent();
}

void IdeController::WriteData(uint16_t port, uint16_t word, uint64_t time) {
    if (time >= next_event) RunUntil(time);
    int channel = ChannelOf(port);
    AtaDisk* dev = DiskAt(channel * 2 + selected[channel]);
    if (dev && dev->HasImage()) dev->ScheduleWrite(word, time);
    if (AtapiCdRom* cd = CdRomAt(channel * 2 + selected[channel])) cd->WriteData(word, time);
    UpdateInterrupt(channel);
    ScheduleNextEvent();
}

// Bit 2 is the software reset and acts on its edges: 0x04 after 0x00 puts both devices into reset,
// a second 0x04 does nothing more, and 0x00 lets them out. Bit 1 masks the interrupt, so the value
// must be stored before UpdateInterrupt runs.
void IdeController::WriteDeviceControl(int channel, uint8_t value, uint64_t time) {
    bool was = (device_control[channel] & 0x04) != 0;
    bool now = (value & 0x04) != 0;
    device_control[channel] = value;
    if (now && !was) {
        selected[channel] = 0;
        for (int i = 0; i < 2; ++i) {
            if (AtaDisk* d = DiskAt(channel * 2 + i)) d->EnterReset();
            if (AtapiCdRom* cd = CdRomAt(channel * 2 + i)) cd->EnterReset();
        }
    } else if (!now && was) {
        for (int i = 0; i < 2; ++i) {
            if (AtaDisk* d = DiskAt(channel * 2 + i)) d->LeaveReset(time);
            if (AtapiCdRom* cd = CdRomAt(channel * 2 + i)) cd->SoftReset(time);
        }
    }
    UpdateInterrupt(channel);
    ScheduleNextEvent();
}

void IdeController::AcknowledgeStatusRead(int channel) {
    if (AtaDisk* d = DiskAt(channel * 2 + selected[channel])) d->intrq = 0;
    if (AtapiCdRom* cd = CdRomAt(channel * 2 + selected[channel])) cd->intrq = 0;
    UpdateInterrupt(channel);
}

uint8_t IdeController::BusRead(uint16_t port, uint64_t time) {
    if (time >= next_event) RunUntil(time);
    int channel = ChannelOf(port);
    if (!(port & 0x200) && (port & 7) == 0) return uint8_t(ReadData(port, time));
    uint8_t v = ReadRegister(port);
    // Only register 7 of the command block acknowledges, after its value is taken; the
    // control-block status, such as 0x3F6, leaves the interrupt pending.
    if (!(port & 0x200) && (port & 7) == 7) AcknowledgeStatusRead(channel);
    return v;
}

void IdeController::BusWrite(uint16_t port, uint8_t value, uint64_t time) {
    if (time >= next_event) RunUntil(time);
    if (port & 0x200)
        WriteDeviceControl(ChannelOf(port), value, time);
    else if ((port & 7) == 0)
        WriteData(port, value, time);
    else
        WriteRegister(port, value, time);
}

// Each device is run up to time on its own, so events of different devices are not interleaved by
// time. The interrupt lines are settled once at the end, from the final requests.
void IdeController::RunUntil(uint64_t time) {
    for (int pos = 0; pos < 4; ++pos) {
        AtaDisk* d = DiskAt(pos);
        if (!d) continue;
        while (d->event_time <= time) d->RunEvent();
    }
    if (AtapiCdRom* cd = CdRomAt(cdrom_position))
        while (cd->NextEventTime() <= time) cd->RunEvent();
    UpdateInterrupt(0);
    UpdateInterrupt(1);
    ScheduleNextEvent();
}

// Bus accesses compare next_event with their time to decide on a catch-up, so it must be refreshed
// after anything that moves a device's event time. kNoEvent is the largest value and survives the
// minimum when nothing is pending.
void IdeController::ScheduleNextEvent() {
    uint64_t best = kNoEvent;
    for (int pos = 0; pos < 4; ++pos)
        if (AtaDisk* d = DiskAt(pos)) best = std::min(best, d->event_time);
    if (AtapiCdRom* cd = CdRomAt(cdrom_position)) best = std::min(best, cd->NextEventTime());
    next_event = best;
    if (scheduler) scheduler->SetEvent(kSchedulerSlot, best);
}

// Only changes of level reach the Pic. As the selected device alone counts, moving the selection
// can raise or drop the line by itself.
void IdeController::UpdateInterrupt(int channel) {
    AtaDisk* d = DiskAt(channel * 2 + selected[channel]);
    AtapiCdRom* cd = CdRomAt(channel * 2 + selected[channel]);
    uint8_t pending = cd ? cd->intrq : (d ? d->intrq : 0);
    uint8_t level = (pending && !(device_control[channel] & 0x02)) ? 1 : 0;
    if (level != irq_level[channel]) {
        irq_level[channel] = level;
        if (pic) pic->SetIrq(channel ? 15 : 14, level != 0);
    }
}

void IdeController::Reset() {
    for (int c = 0; c < 2; ++c) {
        device_control[c] = 0;
        features[c] = 0;
        selected[c] = 0;
    }
    for (auto& d : disks) d.Reset();
    cdrom.Reset();
    UpdateInterrupt(0);
    UpdateInterrupt(1);
    ScheduleNextEvent();
}

// Saving and loading share this field order, so reordering it changes the saved format. irq_level
// is not stored but derived after a load.
void IdeController::SerializeState(StateStream& s) {
    s.Array(device_control, 2);
    s.Array(features, 2);
    s.Array(selected, 2);
    for (auto& d : disks) d.SerializeState(s);
    cdrom.SerializeState(s);
    if (s.writing) return;
    for (auto& d : disks) d.ValidateLoaded();
    cdrom.ValidateLoaded();
    for (int c = 0; c < 2; ++c) {
        // selected helps form an index into disks, so a loaded value is cut to 0 or 1 before the
        // lookups.
        selected[c] &= 1;
        AtaDisk* d = DiskAt(c * 2 + selected[c]);
        AtapiCdRom* cd = CdRomAt(c * 2 + selected[c]);
        uint8_t pending = cd ? cd->intrq : (d ? d->intrq : 0);
        // Sets the level directly, without the SetIrq call that UpdateInterrupt would make on a
        // change.
        irq_level[c] = (pending && !(device_control[c] & 0x02)) ? 1 : 0;
    }
    ScheduleNextEvent();
}

void IdeController::LoadState(std::istream& in) {
    StateStream s = StateStream::ForLoad(&in);
    SerializeState(s);
}
