// MC146818-compatible real-time clock with 128 bytes of CMOS memory at ports
// 0x70 (index) and 0x71 (data). The clock runs on machine time (one second is
// 28,636,360 base ticks) and raises IRQ 8 for periodic, alarm and
// update-ended interrupts.
#pragma once

#include <cstdint>

struct StateStream;
struct MachineScheduler;
class TraceLogger;
class Pic;

constexpr uint16_t CMOS_INDEX = 0x70;
constexpr uint16_t CMOS_DATA = 0x71;

class Rtc {
public:
    static constexpr uint64_t kNone = ~0ull;
    static constexpr uint64_t kSecond = 28636360;
    static constexpr uint64_t kUipWindow = 6987;
    static constexpr uint64_t kUpdateLength = 56814;
    static constexpr uint64_t kFirstUpdateDelay = 14318180;
    static constexpr uint64_t kMaxCatchUpSeconds = 10 * 24 * 3600;

    Rtc();

    uint8_t cmos[128] = {};
    uint8_t cmos_index = 0;
    uint8_t seconds = 0;
    uint8_t minutes = 0;
    uint8_t hours = 0;
    uint8_t day_of_week = 1;
    uint8_t day = 1;
    uint8_t month = 1;
    uint8_t year = 0;
    uint8_t century = 19;
    uint8_t irq_level = 0;
    uint64_t divider_origin = 0;
    uint64_t next_update = kNone;
    uint64_t update_end = kNone;
    uint64_t next_periodic = kNone;
    Pic* pic = nullptr;
    MachineScheduler* scheduler = nullptr;
    TraceLogger* trace = nullptr;

    void Reset(uint64_t time);
    void RunUntil(uint64_t time);
    void UpdateIrq();
    void ScheduleNextEvent();
    uint64_t PortChangeTime() const;

    void WritePort(uint16_t port, uint8_t value, uint64_t time);
    // Side-effect-free read (also the debugger's peek).
    uint8_t ReadPort(uint16_t port, uint64_t time) const;
    // The processor's read of port 0x71 with its effects: catch-up, register C
    // cleared after it is read, IRQ 8 and schedule updated, trace record.
    uint8_t ReadDataPort(uint64_t time);

    void WriteRegister(int index, uint8_t value, uint64_t time);
    void StoreTimeRegisters();
    uint8_t EncodeHours() const;
    uint64_t NextPeriodicTime(uint64_t time) const;

    bool DividerRuns() const { return ((cmos[0x0A] >> 4) & 7) == 2; }

    void SerializeState(StateStream& s);  // 170 bytes; loading repairs

private:
    uint8_t Encode(uint8_t v) const;
    uint8_t Decode(uint8_t v) const;
    uint8_t RegisterValue(uint64_t time) const;
    int MonthLength() const;
    void AdvanceSecond();
    uint64_t PeriodicToMachine(uint64_t ticks32k) const;
    void TraceAccess(int kind, uint8_t first, uint8_t second, uint16_t flags);
};
