/*
 * Runs DMA for two four-channel controllers: channels 0-3 move bytes, 5-7 move words, and channel
 * 4 carries the first controller's request. Port writes and device requests change the registers,
 * then UpdateSchedule books the scheduler slot if PickChannel finds a channel to serve. Service
 * moves one unit through Transfer, charges its bus time to busy_until and books the next. A
 * channel whose client refuses a unit stays in the blocked mask until its request is raised again
 * or a controller register is written. PrefetchBlock is a second route that reads many units at
 * once and records their bus cost as a stall.
 */
#include "devices/dma.h"

#include <algorithm>

#include "devices/chipset_glue.h"
#include "bus/memory_bus.h"

using namespace chipset;

namespace {

constexpr uint32_t kCostGranted = 34;  // a unit on a newly granted bus
constexpr uint32_t kCostBurst = 27;    // a further unit while the channel keeps the bus
constexpr uint32_t kReleaseGap = 14;   // idle bus after a channel gives it up

// Low digit of the page register port for each channel; channel 2 maps to 1, so its page is at
// port 0x81.
constexpr int kPageIndexOfChannel[8] = {7, 3, 1, 2, 0xF, 0xB, 9, 0xA};

inline int ModeOf(uint8_t mode) { return mode >> 6; }        // 0 demand, 1 single, 2 block, 3 cascade
inline int TypeOf(uint8_t mode) { return (mode >> 2) & 3; }  // 0 verify, 1 write, 2 read, 3 invalid

}  // namespace

// Leaves all four channels masked, so nothing but a software request can start one until the guest
// unmasks it. The request lines are dropped too.
void DmaController::Reset() {
    for (auto& c : channel) c = DmaChannelRegs();
    command = 0;
    mask = 0x0F;
    request = 0;
    dreq = 0;
    status = 0;
    flip_flop = 0;
}

// The order of the fields is the save format; writing and loading both run through this one
// sequence.
void DmaController::SerializeState(StateStream& s) {
    for (auto& c : channel) {
        s.Value(c.current_address);
        s.Value(c.base_address);
        s.Value(c.current_count);
        s.Value(c.base_count);
        s.Value(c.mode);
    }
    s.Value(command);
    s.Value(mask);
    s.Value(request);
    s.Value(dreq);
    s.Value(status);
    s.Value(flip_flop);
}

Dma::Dma() { Reset(); }

uint64_t Dma::Now() const { return chipset::Now(scheduler); }

int Dma::PagePortOfChannel(int channel) { return 0x80 | kPageIndexOfChannel[channel & 7]; }

// On word channels the address register counts words, so it shifts left by one and page bit 0
// gives way to address bit 15. Page 0x05 with address 0x9000 gives 0x040000 | 0x12000 = 0x052000.
uint32_t Dma::ChannelAddress(int ch) const {
    const uint8_t pg = page[kPageIndexOfChannel[ch & 7]];
    const uint16_t addr = Regs(ch).current_address;
    if (ch < 4) return static_cast<uint32_t>(pg) << 16 | addr;
    return static_cast<uint32_t>(pg & 0xFE) << 16 | static_cast<uint32_t>(addr) << 1;
}

void Dma::Reset() {
    ctrl[0].Reset();
    ctrl[1].Reset();
    std::fill(std::begin(page), std::end(page), 0);
    blocked = 0;
    active_channel = -1;
    busy_until = 0;
    stall_pending = 0;
    stall_owed = 0;
    stall_chunk = 0;
    stall_interval = 1;
    stall_next = kNoEvent;
    UpdateSchedule();
}

// Tells whether a channel could move a unit, leaving aside priority and the cascade path. Channels
// in cascade mode or with the invalid type do not qualify.
bool Dma::ChannelReady(int ch) const {
    const DmaController& c = ctrl[ch >> 2];
    const int i = ch & 3;
    const uint8_t mode = c.channel[i].mode;
    if (!c.Enabled() || ModeOf(mode) == 3 || (blocked & (1u << ch)) || TypeOf(mode) == 3) return false;
    // The mask gates the hardware request alone; a software request passes even on a masked
    // channel.
    return ((c.request | (c.dreq & ~c.mask)) >> i) & 1;
}

// Chooses the channel for the next unit, or -1. The current bus holder goes first, then the lowest
// channel number wins; channel 4 leads its controller, so channels 0-3 come ahead of 5-7.
int Dma::PickChannel() const {
    if (active_channel >= 0) {
        const int ch = active_channel;
        const DmaController& c = ctrl[ch >> 2];
        const int i = ch & 3;
        const bool requested = ((c.request | (c.dreq & ~c.mask)) >> i) & 1;
        // A block mode channel keeps the bus without a request; the other modes need one still
        // standing.
        if (c.Enabled() && !(blocked & (1u << ch)) && (ModeOf(c.channel[i].mode) == 2 || requested)) return ch;
    }
    const DmaController& c2 = ctrl[1];
    if (!c2.Enabled()) return -1;
    const uint8_t req2 = c2.request | (c2.dreq & ~c2.mask);
    int first = -1;
    for (int ch = 4; ch < 8; ch++) {
        const int i = ch & 3;
        const uint8_t mode = c2.channel[i].mode;
        const bool cascade = ModeOf(mode) == 3;
        if (ch != 4 && cascade) continue;
        if (blocked & (1u << ch)) continue;
        if (!((req2 >> i) & 1)) continue;
        if (TypeOf(mode) == 3 && !cascade) continue;
        first = ch;
        break;
    }
    if (first != 4) return first;
    // Channel 4 carries controller 1's request only in cascade mode.
    if (ModeOf(c2.channel[0].mode) != 3 || !ctrl[0].Enabled()) return -1;
    const DmaController& c1 = ctrl[0];
    const uint8_t req1 = c1.request | (c1.dreq & ~c1.mask);
    for (int ch = 0; ch < 4; ch++) {
        const uint8_t mode = c1.channel[ch].mode;
        if (ModeOf(mode) == 3 || (blocked & (1u << ch)) || !((req1 >> ch) & 1) || TypeOf(mode) == 3) continue;
        return ch;
    }
    return -1;
}

// Must follow any change to requests, masks, modes or the blocked set, since the scheduler slot is
// derived from them here.
void Dma::UpdateSchedule() {
    // Channel 4's request line is computed from channels 0-3 and must be set before PickChannel
    // reads it. A value set there through SetRequest is overwritten.
    bool cascade_request = false;
    for (int ch = 0; ch < 4 && !cascade_request; ch++) cascade_request = ChannelReady(ch);
    if (cascade_request)
        ctrl[1].dreq |= 1;
    else
        ctrl[1].dreq &= static_cast<uint8_t>(~1u);
    uint64_t next = kNoEvent;
    // The next unit waits until the bus is free, and is never booked in the past.
    if (PickChannel() >= 0) next = std::max(Now(), busy_until);
    SetSlot(scheduler, kSchedulerSlot, next);
}

void Dma::SetRequest(int channel, bool on) {
    if (channel < 0 || channel > 7) return;
    DmaController& c = ctrl[channel >> 2];
    const uint8_t bit = static_cast<uint8_t>(1u << (channel & 3));
    if (on) {
        const bool rising = !(c.dreq & bit);
        c.dreq |= bit;
        // Raising the request lifts a block even if the line was already high, so a client that
        // refused a unit can ask for another try.
        blocked &= static_cast<uint8_t>(~(1u << channel));
        if (rising) TraceRecordOf(1, channel, 0, 0, 0, 0);
    } else {
        c.dreq &= static_cast<uint8_t>(~bit);
    }
    UpdateSchedule();
}

void Dma::NotifyChannel(int channel) {
    const DmaClient& cl = clients[channel & 7];
    if (cl.registers_changed) cl.registers_changed(cl.context);
}

void Dma::WritePort(uint16_t port, uint8_t value) {
    if (port >= 0x81 && port <= 0x8F) {
        const int index = port & 0x0F;
        page[index] = value;
        int channel = -1;
        for (int ch = 0; ch < 8; ch++)
            if (kPageIndexOfChannel[ch] == index) channel = ch;
        if (channel >= 0) {
            NotifyChannel(channel);
            // The first controller depends on channel 4, so the clients of channels 0-3 are told
            // as well.
            if (channel == 4)
                for (int ch = 0; ch < 4; ch++) NotifyChannel(ch);
        }
        // Page registers are traced as 0x10 to 0x1F to keep them apart from controller registers
        // 0-15. Flag 0x08 marks a page port that no channel uses.
        TraceRecordOf(0, channel < 0 ? 0 : channel, 0x10 | index, value, 0, channel < 0 ? 0x08 : 0);
        return;
    }
    int ci;
    int reg;
    if (port <= 0x0F) {
        ci = 0;
        reg = port & 0x0F;
    } else if (port >= 0xC0 && port <= 0xDF) {
        ci = 1;
        // The second controller's registers sit two ports apart: 0xD4 gives register 10, the
        // single mask register.
        reg = (port >> 1) & 0x0F;
    } else {
        return;
    }
    DmaController& c = ctrl[ci];
    const int base_ch = ci * 4;
    int traced_channel = base_ch;
    uint8_t notify = 0;  // channels of this controller to notify
    bool bad_command = false;
    bool bad_mode = false;
    if (reg < 8) {
        const int i = reg >> 1;
        DmaChannelRegs& r = c.channel[i];
        // Each byte is merged into the base register and the whole result copied to the current
        // one. With base 0x1234, writing 0x78 then 0x56 gives 0x1278, then 0x5678. A lone byte
        // write therefore also reloads the other half of the current value from the base.
        uint16_t& base = (reg & 1) ? r.base_count : r.base_address;
        const uint16_t v = c.flip_flop ? static_cast<uint16_t>((base & 0x00FF) | value << 8)
                                       : static_cast<uint16_t>((base & 0xFF00) | value);
        base = v;
        if (reg & 1)
            r.current_count = v;
        else
            r.current_address = v;
        c.flip_flop ^= 1;
        traced_channel = base_ch + i;
        notify = static_cast<uint8_t>(1u << i);
    } else {
        switch (reg) {
            case 8:
                c.command = value;
                // Command bits other than bit 2 are stored but only show up as a trace record of
                // kind 3.
                bad_command = (value & ~0x04) != 0;
                notify = 0x0F;
                break;
            case 9:
                if (value & 4)
                    c.request |= static_cast<uint8_t>(1u << (value & 3));
                else
                    c.request &= static_cast<uint8_t>(~(1u << (value & 3)));
                traced_channel = base_ch + (value & 3);
                notify = static_cast<uint8_t>(1u << (value & 3));
                break;
            case 10:
                if (value & 4)
                    c.mask |= static_cast<uint8_t>(1u << (value & 3));
                else
                    c.mask &= static_cast<uint8_t>(~(1u << (value & 3)));
                traced_channel = base_ch + (value & 3);
                notify = static_cast<uint8_t>(1u << (value & 3));
                break;
            case 11:
                // Bits 0-1 select the channel and are not kept. Writing 0x59 stores 0x58 in
                // channel 1: single mode, auto-initialize, type 2 (memory to device).
                c.channel[value & 3].mode = value & 0xFC;
                bad_mode = TypeOf(value) == 3 && ModeOf(value) != 3;
                traced_channel = base_ch + (value & 3);
                notify = static_cast<uint8_t>(1u << (value & 3));
                break;
            case 12: c.flip_flop = 0; break;
            case 13:
                // Master clear spares the addresses, counts, modes and dreq, which follows the
                // devices' lines.
                c.command = 0;
                c.mask = 0x0F;
                c.request = 0;
                c.status = 0;
                c.flip_flop = 0;
                // Clearing the second controller also cuts off channels 0-3, so it gives up the
                // bus whoever holds it; clearing the first matters only if one of its own channels
                // is the holder.
                if (ci == 1 || (active_channel >= 0 && active_channel < 4)) ReleaseBus();
                notify = 0x0F;
                break;
            case 14:
                c.mask = 0;
                notify = 0x0F;
                break;
            case 15:
                c.mask = value & 0x0F;
                notify = 0x0F;
                break;
        }
    }
    // A new setup may let a refused channel proceed, so all get another try. This has to come
    // before UpdateSchedule, which passes over blocked channels.
    blocked = 0;
    UpdateSchedule();
    // Clients are called once the registers and schedule are settled, so they see the new state.
    for (int i = 0; i < 4; i++)
        if (notify & (1u << i)) NotifyChannel(base_ch + i);
    if (ci == 1 && (notify & 1))
        for (int ch = 0; ch < 4; ch++) NotifyChannel(ch);
    TraceRecordOf(0, traced_channel, reg, value, 0, 0);
    if (bad_command) {
        TraceRecordOf(3, traced_channel, reg, value, 0, 0);
    } else if (bad_mode) {
        TraceRecordOf(3, traced_channel, reg, value, 1, 0);
    } else if (TraceWanted(trace, kTraceDma, 3) && ctrl[0].Enabled() && PickChannel() < 0) {
        // Reason 2 records a channel among 0-3 that is ready while nothing can be picked, as when
        // channel 4 is masked or not in cascade mode.
        bool ready = false;
        for (int ch = 0; ch < 4; ch++) ready = ready || ChannelReady(ch);
        if (ready) TraceRecordOf(3, 4, reg, value, 2, 0);
    }
}

// Reads have side effects: address and count reads toggle the flip-flop, and a status read clears
// the terminal count bits.
uint8_t Dma::ReadRegister(int controller, int reg) {
    DmaController& c = ctrl[controller & 1];
    reg &= 0x0F;
    if (reg < 8) {
        const DmaChannelRegs& r = c.channel[reg >> 1];
        const uint16_t v = (reg & 1) ? r.current_count : r.current_address;
        const uint8_t b = static_cast<uint8_t>(c.flip_flop ? v >> 8 : v);
        c.flip_flop ^= 1;
        return b;
    }
    if (reg == 8) {
        // Requests fill the high half and terminal counts the low half: dreq 0x04 with status 0x02
        // reads 0x42.
        const uint8_t v = static_cast<uint8_t>(((c.dreq | c.request) << 4 | c.status) & 0xFF);
        c.status = 0;
        return v;
    }
    if (reg == 13) return 0;
    return 0xFF;
}

// Gives the value ReadRegister would return but changes nothing; the two must be kept in step.
uint8_t Dma::PeekRegister(int controller, int reg) const {
    const DmaController& c = ctrl[controller & 1];
    reg &= 0x0F;
    if (reg < 8) {
        const DmaChannelRegs& r = c.channel[reg >> 1];
        const uint16_t v = (reg & 1) ? r.current_count : r.current_address;
        return static_cast<uint8_t>(c.flip_flop ? v >> 8 : v);
    }
    if (reg == 8) return static_cast<uint8_t>(((c.dreq | c.request) << 4 | c.status) & 0xFF);
    if (reg == 13) return 0;
    return 0xFF;
}

uint8_t Dma::ReadPort(uint16_t port) {
    if (port >= 0x81 && port <= 0x8F) return page[port & 0x0F];
    if (port <= 0x0F) return ReadRegister(0, port & 0x0F);
    if (port >= 0xC0 && port <= 0xDF) return ReadRegister(1, (port >> 1) & 0x0F);
    return 0xFF;
}

uint8_t Dma::PeekPort(uint16_t port) const {
    if (port >= 0x81 && port <= 0x8F) return page[port & 0x0F];
    if (port <= 0x0F) return PeekRegister(0, port & 0x0F);
    if (port >= 0xC0 && port <= 0xDF) return PeekRegister(1, (port >> 1) & 0x0F);
    return 0xFF;
}

// Moves one byte or word and steps the registers. Returns false if the client refuses, with
// address and count untouched so the same unit can be tried again.
bool Dma::Transfer(int ch, uint64_t time, bool& terminal) {
    DmaChannelRegs& r = Regs(ch);
    const bool wide = ch >= 4;
    const uint32_t address = ChannelAddress(ch);
    const DmaClient& cl = clients[ch];
    BusAccessContext access;
    access.time = time;
    const int type = TypeOf(r.mode);
    if (type == 2) {
        uint16_t v = memory ? memory->DmaReadByte(address, &access) : 0xFF;
        if (wide) v |= static_cast<uint16_t>((memory ? memory->DmaReadByte(address + 1, &access) : 0xFF) << 8);
        if (cl.to_device && !cl.to_device(cl.context, v, wide)) return false;
    } else {
        // Verify also takes this path: the client is asked for data, but nothing is written to
        // memory.
        uint16_t v = 0xFFFF;
        if (cl.from_device && !cl.from_device(cl.context, &v, wide)) return false;
        if (type == 1 && memory) {
            memory->DmaWriteByte(address, static_cast<uint8_t>(v), &access);
            if (wide) memory->DmaWriteByte(address + 1, static_cast<uint8_t>(v >> 8), &access);
        }
    }
    if (watch_hook && (type == 1 || type == 2)) watch_hook(watch_context, address, wide ? 2 : 1, type == 1);
    // The address wraps within 16 bits and never carries into the page register. Mode bit 0x20
    // makes it count down.
    r.current_address = static_cast<uint16_t>(r.current_address + ((r.mode & 0x20) ? -1 : 1));
    // Tested before the decrement, so a count of N moves N + 1 units: count 0 moves one, reports
    // terminal and wraps to 0xFFFF.
    terminal = r.current_count == 0;
    r.current_count = static_cast<uint16_t>(r.current_count - 1);
    return true;
}

uint32_t Dma::Service(uint64_t time) {
    const int ch = PickChannel();
    if (ch < 0) {
        ReleaseBus();
        UpdateSchedule();
        return 0;
    }
    // Compares with the previous holder, so it must run before active_channel is updated below.
    const uint32_t cost = active_channel == ch ? kCostBurst : kCostGranted;
    bool terminal = false;
    if (!Transfer(ch, time, terminal)) {
        // Without the block, UpdateSchedule would pick the same channel again at once.
        blocked |= static_cast<uint8_t>(1u << ch);
        ReleaseBus();
        UpdateSchedule();
        return 0;
    }
    const DmaController& c = ctrl[ch >> 2];
    const int i = ch & 3;
    const int mode = ModeOf(c.channel[i].mode);
    // Read after Transfer, because the client may have dropped its request while handling the
    // unit.
    const bool requested = ((c.request | (c.dreq & ~c.mask)) >> i) & 1;
    const bool keep = !terminal && (mode == 2 || (mode == 0 && requested));
    active_channel = static_cast<int8_t>(keep ? ch : -1);
    if (terminal) TerminalCount(ch);
    // A single mode unit at time 1000 frees the bus at 1000 + 34 + 14 = 1048; a further block mode
    // unit that keeps it frees it at 1027.
    busy_until = time + cost + (keep ? 0 : kReleaseGap);
    UpdateSchedule();
    return cost;
}

// Ends a channel's programmed run. It does not reschedule; Service does that afterwards.
void Dma::TerminalCount(int channel) {
    if (channel < 0 || channel > 7) return;
    DmaController& c = ctrl[channel >> 2];
    const int i = channel & 3;
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    DmaChannelRegs& r = c.channel[i];
    c.status |= bit;
    c.request &= static_cast<uint8_t>(~bit);
    // Auto-initialize reloads the base values and leaves the channel unmasked; otherwise it is
    // masked until the guest sets it up again.
    if (r.mode & 0x10) {
        r.current_address = r.base_address;
        r.current_count = r.base_count;
    } else {
        c.mask |= bit;
    }
    TraceRecordOf(2, channel, 0, 0, 0, 0);
    // Called last, so the client finds the registers already reloaded or the channel masked.
    const DmaClient& cl = clients[channel];
    if (cl.terminal_count) cl.terminal_count(cl.context);
}

// Copies up to max_units from memory to the buffer and returns how many were read, or 0 if the
// channel is not set up for it. The channel's address and count are not advanced here, and no
// request is needed.
int Dma::PrefetchBlock(int channel, int max_units, int units_per_block, uint32_t interval, void* buffer) {
    if (channel < 0 || channel > 7 || max_units <= 0 || !buffer) return 0;
    const DmaController& c = ctrl[channel >> 2];
    const int i = channel & 3;
    const DmaChannelRegs& r = c.channel[i];
    if (!c.Enabled() || (c.mask & (1u << i))) return 0;
    // Channels 0-3 also need an open cascade path through channel 4.
    if (channel < 4) {
        const DmaController& c2 = ctrl[1];
        if (!c2.Enabled() || (c2.mask & 1) || ModeOf(c2.channel[0].mode) != 3) return 0;
    }
    const int mode = ModeOf(r.mode);
    if (TypeOf(r.mode) != 2 || mode == 2 || mode == 3 || r.current_count == 0) return 0;
    // The count register holds one less than the units left, so this limit leaves the final unit,
    // and with it terminal count, out of the prefetch.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(max_units), r.current_count);
    const bool wide = channel >= 4;
    const int step = (r.mode & 0x20) ? -1 : 1;
    uint16_t address = r.current_address;
    const uint8_t pg = page[kPageIndexOfChannel[channel]];
    BusAccessContext access;
    access.time = Now();
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t u = 0; u < n; u++) {
        uint32_t phys = wide ? (static_cast<uint32_t>(pg & 0xFE) << 16 | static_cast<uint32_t>(address) << 1)
                             : (static_cast<uint32_t>(pg) << 16 | address);
        if (wide) {
            out[2 * u] = memory ? memory->DmaReadByte(phys, &access) : 0xFF;
            out[2 * u + 1] = memory ? memory->DmaReadByte(phys + 1, &access) : 0xFF;
        } else {
            out[u] = memory ? memory->DmaReadByte(phys, &access) : 0xFF;
        }
        if (watch_hook) watch_hook(watch_context, phys, wide ? 2 : 1, false);
        address = static_cast<uint16_t>(address + step);
    }
    const uint32_t per_block = units_per_block > 0 ? static_cast<uint32_t>(units_per_block) : 1;
    const uint32_t blocks = (n + per_block - 1) / per_block;
    // Single mode pays the full grant for each unit. Demand mode pays it once per block, 7 being
    // 34 - 27.
    const uint32_t cost = mode == 1 ? kCostGranted * n : kCostBurst * n + 7 * blocks;
    // Ten single mode units in blocks of 4 make 3 blocks and cost 340: the chunk is 113, 339
    // becomes pending and the remaining 1 is owed.
    stall_chunk = cost / blocks;
    // Stall left from an earlier prefetch moves to stall_owed before stall_pending is overwritten,
    // so its time is not lost.
    stall_owed += stall_pending + cost % blocks;
    stall_pending = cost - cost % blocks;
    stall_next = Now();
    stall_interval = interval ? interval : 1;
    return static_cast<int>(n);
}

void Dma::SerializeState(StateStream& s) {
    ctrl[0].SerializeState(s);
    ctrl[1].SerializeState(s);
    s.Array(page, 16);
    s.Value(blocked);
    s.Value(active_channel);
    s.Value(busy_until);
    s.Value(stall_pending);
    s.Value(stall_owed);
    s.Value(stall_interval);
    s.Value(stall_chunk);
    s.Value(stall_next);
    // Loaded values are brought into range because they serve as bit masks and array indexes. The
    // scheduler slot is not saved, so UpdateSchedule derives it again.
    if (!s.writing) {
        for (auto& c : ctrl) {
            c.mask &= 0x0F;
            c.request &= 0x0F;
            c.dreq &= 0x0F;
            c.status &= 0x0F;
            c.flip_flop &= 1;
        }
        // Channel 4 never holds the bus itself, since PickChannel returns one of channels 0-3 in
        // its place.
        if (active_channel < -1 || active_channel == 4 || active_channel > 7) active_channel = -1;
        if (stall_interval < 2) stall_interval = 1;
        if (stall_pending == 0) stall_next = kNoEvent;
        if (scheduler) scheduler->ClampLoadedEvent(stall_next);
        UpdateSchedule();
    }
}

// Writes the channel's state as it stands after the event. Kinds are 0 register write, 1 request
// raised, 2 terminal count and 3 unusual setup, for which reason tells the case.
void Dma::TraceRecordOf(int kind, int channel, int reg, uint8_t value, uint8_t reason, uint16_t flags) {
    TraceRecord* rec = TraceBegin(trace, kTraceDma, kind, flags);
    if (!rec) return;
    const DmaController& c = ctrl[channel >> 2];
    const DmaChannelRegs& r = Regs(channel);
    uint8_t* p = rec->payload;
    Put32(p + 0, ChannelAddress(channel));
    Put16(p + 4, r.current_count);
    Put16(p + 6, r.base_address);
    Put16(p + 8, r.base_count);
    p[10] = static_cast<uint8_t>(channel);
    p[11] = r.mode;
    p[12] = static_cast<uint8_t>(reg);
    p[13] = value;
    // Both masks share a byte, the second controller's on top: 0x0E and 0x0B give 0xEB.
    p[14] = static_cast<uint8_t>(ctrl[1].mask << 4 | ctrl[0].mask);
    p[15] = c.flip_flop;
    p[16] = reason;
    p[17] = page[kPageIndexOfChannel[channel]];
}
