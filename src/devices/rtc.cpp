/*
 * Keeps the calendar in binary fields and mirrors it into cmos in the format register B selects.
 * Updates and periodic ticks are held as absolute machine times; RunUntil handles those that have
 * passed by advancing the calendar and setting flags in register C. UpdateIrq combines the flags
 * with the enables in register B to drive IRQ 8, and ScheduleNextEvent asks for a wake-up at the
 * next time that could raise it. Data port accesses first bring the clock up to their time, in
 * place or on a copy.
 */
#include "devices/rtc.h"

#include <algorithm>
#include <ctime>

#include "devices/chipset_glue.h"
#include "devices/pic.h"

using namespace chipset;

namespace {

constexpr uint8_t kRegA = 0x0A;
constexpr uint8_t kRegB = 0x0B;
constexpr uint8_t kRegC = 0x0C;
constexpr uint8_t kRegD = 0x0D;
constexpr uint8_t kCentury = 0x32;

constexpr uint8_t kSet = 0x80, kPie = 0x40, kAie = 0x20, kUie = 0x10, kDm = 0x04, k24h = 0x02;
// Each flag has the same bit as its enable in register B, so ANDing registers B and C finds the
// sources that may interrupt.
constexpr uint8_t kPf = 0x40, kAf = 0x20, kUf = 0x10;

inline uint8_t BcdToBin(uint8_t v) { return static_cast<uint8_t>((v >> 4) * 10 + (v & 0x0F)); }
inline uint8_t BinToBcd(uint8_t v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

}  // namespace

Rtc::Rtc() {
    // Both registers are set before Reset, which encodes the time by register B and takes the
    // periodic rate from register A.
    cmos[kRegA] = 0x26;
    cmos[kRegB] = 0x02;
    Reset(0);
}

uint8_t Rtc::Encode(uint8_t v) const { return (cmos[kRegB] & kDm) ? v : BinToBcd(v); }
uint8_t Rtc::Decode(uint8_t v) const { return (cmos[kRegB] & kDm) ? v : BcdToBin(v); }

uint8_t Rtc::EncodeHours() const {
    if (cmos[kRegB] & k24h) return Encode(hours);
    // In 12-hour form hour 0 becomes 12 and bit 7 marks the afternoon: 13 is stored as 0x81 in
    // BCD.
    const uint8_t h12 = hours % 12 == 0 ? 12 : hours % 12;
    return static_cast<uint8_t>(Encode(h12) | (hours >= 12 ? 0x80 : 0));
}

void Rtc::StoreTimeRegisters() {
    cmos[0x00] = Encode(seconds);
    cmos[0x02] = Encode(minutes);
    cmos[0x04] = EncodeHours();
    cmos[0x06] = Encode(day_of_week);
    cmos[0x07] = Encode(day);
    cmos[0x08] = Encode(month);
    cmos[0x09] = Encode(year);
    cmos[kCentury] = BinToBcd(century);
}

void Rtc::Reset(uint64_t time) {
    cmos[kRegB] &= 0x87;
    cmos[kRegC] = 0;
    cmos[kRegD] = 0x80;
    cmos_index = 0;
    irq_level = 0;
    divider_origin = time;
    next_update = time + kSecond;
    update_end = kNone;
    next_periodic = NextPeriodicTime(time);

    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (now != static_cast<std::time_t>(-1) && localtime_r(&now, &local)) {
        // tm_sec can be 60 in a leap second, while the seconds field runs from 0 to 59.
        seconds = static_cast<uint8_t>(std::min(local.tm_sec, 59));
        minutes = static_cast<uint8_t>(local.tm_min);
        hours = static_cast<uint8_t>(local.tm_hour);
        day_of_week = static_cast<uint8_t>(local.tm_wday + 1);
        day = static_cast<uint8_t>(local.tm_mday);
        month = static_cast<uint8_t>(local.tm_mon + 1);
        const int full_year = local.tm_year + 1900;
        year = static_cast<uint8_t>(full_year % 100);
        century = static_cast<uint8_t>(full_year / 100);
    } else {
        seconds = minutes = hours = 0;
        day_of_week = 2;
        day = 1;
        month = 1;
        year = 90;
        century = 19;
    }
    StoreTimeRegisters();
    UpdateIrq();
    ScheduleNextEvent();
}

int Rtc::MonthLength() const {
    static constexpr int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int m = month < 1 ? 1 : (month > 12 ? 12 : month);
    if (m != 2) return kLength[m - 1];
    const int y = century * 100 + year;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return leap ? 29 : 28;
}

void Rtc::AdvanceSecond() {
    if (++seconds < 60) return;
    seconds = 0;
    if (++minutes < 60) return;
    minutes = 0;
    if (++hours < 24) return;
    hours = 0;
    day_of_week = day_of_week >= 7 ? 1 : static_cast<uint8_t>(day_of_week + 1);
    if (++day <= MonthLength()) return;
    day = 1;
    if (++month <= 12) return;
    month = 1;
    if (++year <= 99) return;
    year = 0;
    century++;
}

// Converts 32768 Hz ticks to machine time. Whole seconds are split off to keep the product small,
// and the rest rounds up so that the result doesn't fall before the tick.
uint64_t Rtc::PeriodicToMachine(uint64_t k) const {
    return divider_origin + (k / 32768) * kSecond + ((k % 32768) * kSecond + 32767) / 32768;
}

uint64_t Rtc::NextPeriodicTime(uint64_t time) const {
    const int rs = cmos[kRegA] & 0x0F;
    if (rs == 0 || !DividerRuns()) return kNone;
    // Rate 6 gives 1 << 5 = 32 ticks, or 1024 events a second; rates 1 and 2 give 128 and 256
    // ticks.
    const uint64_t period = rs <= 2 ? (1ull << (rs + 6)) : (1ull << (rs - 1));
    const uint64_t elapsed = time > divider_origin ? time - divider_origin : 0;
    const uint64_t ticks = (elapsed / kSecond) * 32768 + (elapsed % kSecond) * 32768 / kSecond;
    uint64_t next = ticks - ticks % period + period;
    if (PeriodicToMachine(next) <= time) next += period;
    return PeriodicToMachine(next);
}

void Rtc::RunUntil(uint64_t time) {
    if (!DividerRuns()) return;
    if (next_periodic != kNone && time >= next_periodic) {
        cmos[kRegC] |= kPf;
        next_periodic = NextPeriodicTime(time);
    }
    bool counted = false;
    if (next_update < time && (time - next_update) / kSecond > kMaxCatchUpSeconds) {
        // A clock left this far behind (a damaged state) would take hours of
        // one-second steps; the seconds beyond the bound are not counted.
        next_update += ((time - next_update) / kSecond - kMaxCatchUpSeconds) * kSecond;
        update_end = kNone;
    }
    while (std::min(next_update, update_end) <= time) {
        // An update has two stages: at next_update the calendar advances and the alarm is tested,
        // and at update_end, kUpdateLength later, the update flag is set. When both times are
        // equal, the older update is finished first.
        if (update_end <= next_update) {
            cmos[kRegC] |= kUf;
            update_end = kNone;
            continue;
        }
        // With kSet on, the calendar stands still, but next_update moves on so that the second
        // boundaries keep their place.
        if (!(cmos[kRegB] & kSet)) {
            AdvanceSecond();
            counted = true;
            // Alarm bytes are compared in encoded form, and 0xC0 or above matches anything: hours
            // 0xC0, minutes 0x30 and seconds 0x00 fire at half past each hour in BCD mode.
            const bool s_match = cmos[0x01] >= 0xC0 || cmos[0x01] == Encode(seconds);
            const bool m_match = cmos[0x03] >= 0xC0 || cmos[0x03] == Encode(minutes);
            const bool h_match = cmos[0x05] >= 0xC0 || cmos[0x05] == EncodeHours();
            if (s_match && m_match && h_match) cmos[kRegC] |= kAf;
            update_end = next_update + kUpdateLength;
        }
        next_update += kSecond;
    }
    if (counted) StoreTimeRegisters();
}

void Rtc::UpdateIrq() {
    const uint8_t level = (cmos[kRegC] & cmos[kRegB] & 0x70) ? 1 : 0;
    const bool rising = level && !irq_level;
    irq_level = level;
    if (pic) pic->SetIrq(8, level != 0);
    if (rising) {
        const uint8_t c = static_cast<uint8_t>((cmos[kRegC] & 0x70) | 0x80);
        TraceAccess(4, c, c, 0);
    }
}

void Rtc::ScheduleNextEvent() {
    uint64_t next = kNone;
    if (DividerRuns()) {
        const uint8_t b = cmos[kRegB];
        const uint8_t c = cmos[kRegC];
        // A source whose flag is already set can't raise the line again until the flag is cleared,
        // so it needs no wake-up.
        if ((b & kPie) && !(c & kPf)) next = next_periodic;
        if (((b & kAie) && !(c & kAf)) || ((b & kUie) && !(c & kUf)))
            next = std::min(next, std::min(next_update, update_end));
    }
    SetSlot(scheduler, kSlotRtc, next);
}

uint64_t Rtc::PortChangeTime() const {
    if (!DividerRuns()) return kNone;
    return std::min(next_update, std::min(update_end, next_periodic));
}

uint8_t Rtc::RegisterValue(uint64_t time) const {
    switch (cmos_index) {
        case kRegC: {
            const uint8_t c = cmos[kRegC];
            return (cmos[kRegB] & c & 0x70) ? static_cast<uint8_t>((c & 0x70) | 0x80) : c;
        }
        case kRegA: {
            const uint8_t a = cmos[kRegA];
            // The update-in-progress bit shows from kUipWindow before the next update until
            // update_end has been handled, and stays clear while kSet is on.
            if (DividerRuns() && !(cmos[kRegB] & kSet) &&
                (update_end != kNone || (time < next_update && time + kUipWindow >= next_update)))
                return static_cast<uint8_t>(a | 0x80);
            return a;
        }
        default: return cmos[cmos_index & 0x7F];
    }
}

uint8_t Rtc::ReadPort(uint16_t port, uint64_t time) const {
    if ((port & 0x3FF) != CMOS_DATA) return 0xFF;
    if (time >= PortChangeTime()) {
        // A const read can't advance the clock, so a copy is run ahead; its pointers are cleared
        // to cut it off from the interrupt controller, scheduler and trace.
        Rtc ahead = *this;
        ahead.pic = nullptr;
        ahead.scheduler = nullptr;
        ahead.trace = nullptr;
        ahead.RunUntil(time);
        return ahead.RegisterValue(time);
    }
    return RegisterValue(time);
}

uint8_t Rtc::ReadDataPort(uint64_t time) {
    RunUntil(time);
    const uint8_t value = ReadPort(CMOS_DATA, time);
    if (cmos_index == kRegC) {
        // Reading register C acknowledges the interrupt: the flags go after the value was taken,
        // the line drops, and the cleared sources can be scheduled again.
        cmos[kRegC] = 0;
        UpdateIrq();
        ScheduleNextEvent();
    }
    TraceAccess(2, value, value, 0);
    return value;
}

void Rtc::WriteRegister(int index, uint8_t value, uint64_t time) {
    index &= 0x7F;
    switch (index) {
        case 0x00: seconds = static_cast<uint8_t>((Decode(value) & 0x7F) % 60); break;
        case 0x02: minutes = Decode(value) % 60; break;
        case 0x04:
            // In 12-hour BCD form 0x92 decodes to 12, which % 12 turns into 0 before 12 is added,
            // giving noon; 0x12 gives hour 0.
            if (cmos[kRegB] & k24h)
                hours = Decode(value) % 24;
            else
                hours = static_cast<uint8_t>(Decode(value & 0x7F) % 12 + ((value & 0x80) ? 12 : 0));
            break;
        case 0x06: day_of_week = Decode(value); break;
        case 0x07: day = Decode(value); break;
        case 0x08: month = Decode(value); break;
        case 0x09: year = Decode(value) % 100; break;
        case kCentury: century = BcdToBin(value); break;
        case 0x01:
        case 0x03:
        case 0x05: cmos[index] = value; break;
        case kRegA: {
            const bool was_running = DividerRuns();
            cmos[kRegA] = value & 0x7F;
            if (DividerRuns() && !was_running) {
                update_end = kNone;
                // Starting the divider puts the next update kFirstUpdateDelay ahead. std::min
                // keeps the unsigned origin from wrapping when time is smaller than the delay.
                divider_origin = time - std::min(time, kFirstUpdateDelay);
                next_update = time + kFirstUpdateDelay;
            }
            next_periodic = NextPeriodicTime(time);
            return;
        }
        case kRegB:
            if ((value & kSet) && !(cmos[kRegB] & kSet)) {
                update_end = kNone;
                value &= static_cast<uint8_t>(~kUie);
            }
            cmos[kRegB] = value;
            // The format bits may have changed, so the binary fields are encoded again: hour 13
            // goes from 0x13 to 0x81 when k24h is cleared in BCD mode.
            StoreTimeRegisters();
            return;
        case kRegC:
        case kRegD: return;
        default: cmos[index] = value; return;
    }
    // The registers show the reduced value: BCD seconds 0x75 become 75 % 60 = 15 and read back as
    // 0x15.
    StoreTimeRegisters();
}

void Rtc::WritePort(uint16_t port, uint8_t value, uint64_t time) {
    RunUntil(time);
    if ((port & 0x3FF) == CMOS_INDEX) {
        cmos_index = value & 0x7F;
        return;
    }
    if ((port & 0x3FF) != CMOS_DATA) return;
    const int index = cmos_index;
    WriteRegister(index, value, time);
    if (index == kRegA || index == kRegB) {
        UpdateIrq();
        ScheduleNextEvent();
    }
    uint16_t flags = 0;
    if (index >= 0x10 && index <= 0x2D) flags |= 0x200;
    // The comparison comes after the write, so it can mark a value that was altered or refused,
    // such as one meant for register C.
    if (cmos[index] != value) flags |= 0x002;
    TraceAccess(3, cmos[index], value, flags);
}

void Rtc::TraceAccess(int kind, uint8_t first, uint8_t second, uint16_t flags) {
    TraceRecord* r = TraceBegin(trace, kTraceSystem, kind, flags);
    if (!r) return;
    Put16(r->payload + 20, CMOS_DATA);
    r->payload[22] = first;
    r->payload[23] = cmos_index;
    r->payload[25] = second;
}

void Rtc::SerializeState(StateStream& s) {
    s.Array(cmos, 128);
    s.Value(cmos_index);
    s.Value(seconds);
    s.Value(minutes);
    s.Value(hours);
    s.Value(day_of_week);
    s.Value(day);
    s.Value(month);
    s.Value(year);
    s.Value(century);
    s.Value(irq_level);
    s.Value(divider_origin);
    s.Value(next_update);
    s.Value(update_end);
    s.Value(next_periodic);
    if (!s.writing) {
        cmos_index &= 0x7F;
        seconds %= 60;
        minutes %= 60;
        hours %= 24;
        year %= 100;
        month = std::clamp<uint8_t>(month, 1, 12);
        day = std::clamp<uint8_t>(day, 1, 31);
        // The event times are clamped before ScheduleNextEvent hands them on.
        if (scheduler) {
            for (uint64_t* t : {&next_update, &update_end, &next_periodic}) scheduler->ClampLoadedEvent(*t);
        }
        UpdateIrq();
        ScheduleNextEvent();
    }
}
