// Real-time clock through ports 0x70/0x71, run on machine time.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "devices/pic.h"
#include "devices/rtc.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"

namespace {

// One second in scheduler ticks; the times in these tests are counted in this unit.
constexpr uint64_t kSecond = 28636360;

struct RtcRig {
    MachineScheduler sched;
    Pic pic;
    Rtc rtc;
    RtcRig() {
        pic.WritePort(0x20, 0x11);
        pic.WritePort(0x21, 0x08);
        pic.WritePort(0x21, 0x04);
        pic.WritePort(0x21, 0x01);
        pic.WritePort(0xA0, 0x11);
        pic.WritePort(0xA1, 0x70);
        pic.WritePort(0xA1, 0x02);
        pic.WritePort(0xA1, 0x01);
        rtc.pic = &pic;
        rtc.scheduler = &sched;
        rtc.Reset(0);
    }
    void Write(uint8_t index, uint8_t value, uint64_t t) {
        rtc.WritePort(0x70, index, t);
        rtc.WritePort(0x71, value, t);
    }
    // Reads with the guest's side effects, so reading register C this way clears its flags.
    // ReadPort is the variant that leaves them alone.
    uint8_t Read(uint8_t index, uint64_t t) {
        rtc.WritePort(0x70, index, t);
        return rtc.ReadDataPort(t);
    }
    // Runs slot 2 events up to t, as the run loop does.
    void Advance(uint64_t t) {
        // Each round runs the clock, updates the interrupt line from the new flags and then picks
        // the next event. The break ends the loop if the slot did not move, so a stuck event
        // cannot hang the test.
        while (sched.next_event[kSlotRtc] <= t) {
            const uint64_t at = sched.next_event[kSlotRtc];
            rtc.RunUntil(at);
            rtc.UpdateIrq();
            rtc.ScheduleNextEvent();
            if (sched.next_event[kSlotRtc] == at) break;
        }
    }
    // Values are raw register bytes, read in whatever BCD or binary and 12- or 24-hour mode
    // register B holds at that moment.
    void SetTime(uint8_t c, uint8_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s, uint64_t t) {
        Write(0x32, c, t);
        Write(0x09, y, t);
        Write(0x08, mo, t);
        Write(0x07, d, t);
        Write(0x04, h, t);
        Write(0x02, mi, t);
        Write(0x00, s, t);
    }
};

TEST(Rtc, UpdateInProgressWindow) {
    RtcRig r;
    const uint64_t boundary = r.rtc.next_update;
    struct Case {
        uint64_t t;
        bool uip;
    };
    // The flag rises 244 microseconds (6987 ticks) before the update and falls 1984 microseconds
    // (56814 ticks) after it. Times must ascend, because reading runs the clock forward.
    const Case cases[] = {
        {boundary - 6988, false}, {boundary - 6987, true},  {boundary - 1, true},
        {boundary, true},         {boundary + 56813, true}, {boundary + 56814, false},
    };
    for (const auto& c : cases) EXPECT_EQ((r.Read(0x0A, c.t) & 0x80) != 0, c.uip) << c.t;
    RtcRig set;
    set.Write(0x0B, 0x82, 0);
    EXPECT_EQ(set.Read(0x0A, set.rtc.next_update - 10) & 0x80, 0) << "never with SET";
}

TEST(Rtc, UpdateEndedInterrupt) {
    RtcRig r;
    r.SetTime(0x19, 0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 100);
    r.Write(0x0A, 0x20, 100);  // no periodic flag
    // The update lands on second 00. A match would add the alarm flag 0x20 to the 0x90 expected
    // from register C.
    r.Write(0x01, 0x01, 100);  // an alarm that does not match
    r.Write(0x0B, 0x12, 100);  // UIE, 24-hour, BCD
    const uint64_t boundary = r.rtc.next_update;
    EXPECT_EQ(r.sched.next_event[kSlotRtc], boundary);
    // The registers roll over at the boundary, from 1999-12-31 23:59:59 to 2000-01-01, but the
    // interrupt waits for the end of the update window, 56814 ticks later.
    r.Advance(boundary);
    EXPECT_EQ(r.rtc.cmos[0x00], 0x00);
    EXPECT_EQ(r.rtc.cmos[0x09], 0x00);
    EXPECT_EQ(r.rtc.cmos[0x32], 0x20) << "century carried";
    EXPECT_EQ(r.rtc.cmos[0x08], 0x01);
    EXPECT_EQ(r.pic.slave.irr & 1, 0);
    r.Advance(boundary + 56814);
    EXPECT_EQ(r.pic.slave.irr & 1, 1);
    // 0x90 is the interrupt flag with the update-ended flag. This read clears both and drops the
    // line, so the second read gives zero.
    EXPECT_EQ(r.Read(0x0C, boundary + 60000), 0x90);
    EXPECT_EQ(r.pic.slave.lines & 1, 0);
    EXPECT_EQ(r.Read(0x0C, boundary + 60000), 0x00);
}

TEST(Rtc, CalendarCarries) {
    struct Case {
        uint8_t century, year, month, day;
        uint8_t next_month, next_day;
    };
    // The first two rows differ only in century: 2000 is a leap year and 2100 is not, so the
    // century register has to take part in the leap rule.
    const Case cases[] = {
        {0x20, 0x00, 0x02, 0x28, 0x02, 0x29},
        {0x21, 0x00, 0x02, 0x28, 0x03, 0x01},
        {0x19, 0x96, 0x02, 0x29, 0x03, 0x01},
        {0x19, 0x97, 0x04, 0x30, 0x05, 0x01},
    };
    for (const auto& c : cases) {
        RtcRig r;
        r.SetTime(c.century, c.year, c.month, c.day, 0x23, 0x59, 0x59, 0);
        r.rtc.RunUntil(r.rtc.next_update);
        EXPECT_EQ(r.rtc.cmos[0x08], c.next_month) << std::hex << int(c.year);
        EXPECT_EQ(r.rtc.cmos[0x07], c.next_day) << std::hex << int(c.year);
    }
}

TEST(Rtc, EncodingModes) {
    RtcRig r;
    r.Write(0x0B, 0x00, 0);  // 12-hour BCD
    r.Write(0x04, 0x12, 0);  // 12 AM is midnight
    r.Write(0x02, 0x30, 0);
    EXPECT_EQ(r.rtc.hours, 0);
    EXPECT_EQ(r.Read(0x04, 0), 0x12);
    // Bit 7 marks PM. 0x92 is 12 PM, which is hour 12 and not 24, and 0x81 is 1 PM, hour 13.
    r.Write(0x04, 0x92, 0);
    EXPECT_EQ(r.rtc.hours, 12) << "12 PM is noon";
    r.Write(0x04, 0x81, 0);
    EXPECT_EQ(r.rtc.hours, 13);
    EXPECT_EQ(r.Read(0x04, 0), 0x81);
    r.Write(0x0B, 0x02, 0);
    r.Write(0x00, 0x59, 0);
    // The stored time stays the same and only its encoding changes: 59 seconds go from 0x59 to
    // 0x3B.
    r.Write(0x0B, 0x06, 0);  // to binary: re-encoded at once
    EXPECT_EQ(r.Read(0x00, 0), 0x3B);
    EXPECT_EQ(r.Read(0x04, 0), 13);
    EXPECT_EQ(r.Read(0x32, 0) >> 4, r.rtc.century / 10) << "century stays BCD";
    // Registers C and D ignore writes; D reads 0x80.
    r.Write(0x0D, 0x00, 0);
    r.Write(0x0C, 0xF0, 0);
    EXPECT_EQ(r.Read(0x0D, 0), 0x80);
    EXPECT_EQ(r.Read(0x0C, 0), 0x00);
    // Out-of-range writes are reduced.
    r.Write(0x02, 75, 0);
    // Binary mode is still on, so 75 is taken as a number and 75 % 60 leaves 15.
    EXPECT_EQ(r.rtc.minutes, 15);
}

TEST(Rtc, PeriodicRatesAndAlarm) {
    struct Case {
        uint8_t rate;
        uint64_t period32k;
    };
    // Periods are counted in 32768 Hz cycles. From rate 3 on they are 1 << (rate - 1), so rate 6
    // gives 32; rates 1 and 2 are the exceptions, at 128 and 256.
    const Case cases[] = {{1, 128}, {2, 256}, {3, 4}, {6, 32}, {15, 16384}};
    for (const auto& c : cases) {
        RtcRig r;
        r.Write(0x0A, static_cast<uint8_t>(0x20 | c.rate), 0);
        r.Write(0x0B, 0x42, 0);  // PIE
        const uint64_t first = r.sched.next_event[kSlotRtc];
        // Event times round up to a whole tick: 32 cycles are 27965.2 ticks, so the first event is
        // at 27966.
        EXPECT_EQ(first, (c.period32k * kSecond + 32767) / 32768) << int(c.rate);
        r.Advance(first);
        EXPECT_EQ(r.rtc.cmos[0x0C] & 0x40, 0x40);
        EXPECT_EQ(r.sched.next_event[kSlotRtc], kNoEvent) << "nothing more until C is read";
        EXPECT_EQ(r.pic.slave.lines & 1, 1);
        EXPECT_EQ(r.Read(0x0C, first + 1), 0xC0);
        // The second event is worked out from the start, not from the rounded first one. At rate 6
        // it is at 55931, not 2 * 27966 = 55932, so rounding does not add up. The read of register
        // C is what puts it in the slot.
        EXPECT_EQ(r.sched.next_event[kSlotRtc], (2 * c.period32k * kSecond + 32767) / 32768);
    }
    RtcRig r;
    // 0xFF in an alarm register matches any value. With all three set this way, the alarm fires at
    // each update, and reading C in the loop clears the flag so that every round sees a new one.
    r.Write(0x01, 0xFF, 0);
    r.Write(0x03, 0xFF, 0);
    r.Write(0x05, 0xFF, 0);
    r.Write(0x0B, 0x22, 0);  // AIE
    for (int i = 1; i <= 3; i++) {
        r.Advance(i * kSecond);
        EXPECT_EQ(r.Read(0x0C, i * kSecond) & 0x20, 0x20) << "alarm at every update";
    }
    r.Write(0x01, 0x30, 0);  // a concrete second that does not match
    // Starting from 10 seconds, the clock cannot reach 30 in the little over one second before the
    // flag is read.
    r.Write(0x00, 0x10, 4 * kSecond - 100);
    r.Advance(5 * kSecond);
    EXPECT_EQ(r.Read(0x0C, 5 * kSecond) & 0x20, 0);
}

TEST(Rtc, DividerControlsTheClock) {
    RtcRig r;
    r.Write(0x0A, 0x70, 0);  // divider stopped
    const uint8_t s = r.Read(0x00, 0);
    EXPECT_EQ(r.Read(0x00, 5 * kSecond), s);
    EXPECT_EQ(r.Read(0x0A, r.rtc.next_update - 5) & 0x80, 0);
    // Restarting the divider puts the first update half a second later, whatever the phase was
    // before the stop. The seconds must hold until that exact tick.
    r.Write(0x0A, 0x26, 10 * kSecond);
    EXPECT_EQ(r.rtc.next_update, 10 * kSecond + kSecond / 2);
    EXPECT_EQ(r.Read(0x00, 10 * kSecond + kSecond / 2 - 1), s);
    EXPECT_NE(r.Read(0x00, 10 * kSecond + kSecond / 2), s);
}

TEST(Rtc, PeekNeverClearsRegisterC) {
    RtcRig r;
    r.Write(0x0A, 0x20, 0);
    r.Write(0x01, 0x01, 0);
    r.Write(0x00, 0x10, 0);
    r.Write(0x0B, 0x12, 0);
    r.rtc.WritePort(0x70, 0x0C, 0);
    const uint64_t after = r.rtc.next_update + 56814;
    // ReadPort answers as if the clock had run to this time, yet the stored register stays 0.
    // After RunUntil, the stored value is 0x10 while the port gives 0x90: bit 7 is added when the
    // register is read.
    EXPECT_EQ(r.rtc.ReadPort(0x71, after), 0x90) << "a peek sees the flag of a run-forward copy";
    EXPECT_EQ(r.rtc.cmos[0x0C], 0);
    r.rtc.RunUntil(after);
    EXPECT_EQ(r.rtc.ReadPort(0x71, after), 0x90);
    EXPECT_EQ(r.rtc.cmos[0x0C], 0x10);
    EXPECT_EQ(r.rtc.ReadPort(0x70, after), 0xFF);
}

TEST(Rtc, StateRoundTripAndBadBlock) {
    RtcRig r;
    r.SetTime(0x20, 0x24, 0x06, 0x15, 0x10, 0x20, 0x30, 0);
    // Periodic and update interrupts are both on, so the scheduler slot is in use and the
    // comparison after loading shows that the load filled it again.
    r.Write(0x0B, 0x52, 0);
    r.Write(0x40, 0xAB, 0);
    std::stringstream first;
    StateStream out = StateStream::ForSave(&first);
    r.rtc.SerializeState(out);
    ASSERT_EQ(first.str().size(), 170u);
    RtcRig fresh;
    StateStream in = StateStream::ForLoad(&first);
    fresh.rtc.SerializeState(in);
    std::stringstream second;
    StateStream out2 = StateStream::ForSave(&second);
    fresh.rtc.SerializeState(out2);
    EXPECT_EQ(first.str(), second.str());
    EXPECT_EQ(fresh.sched.next_event[kSlotRtc], r.sched.next_event[kSlotRtc]);

    std::string bytes = first.str();
    const char bad_fields[] = {static_cast<char>(0xFF), 99, 88, 77, 9, 0, 44, static_cast<char>(250)};
    // The fields follow the 128 CMOS bytes. Most are reduced by a remainder, such as 99 % 60 = 39
    // seconds, while day 0 is raised to 1, month 44 is held at 12 and the index loses its top bit.
    std::memcpy(&bytes[128], bad_fields, sizeof bad_fields);  // index, s, m, h, dow, day, month, year
    std::stringstream bad(bytes);
    RtcRig repaired;
    StateStream in2 = StateStream::ForLoad(&bad);
    repaired.rtc.SerializeState(in2);
    EXPECT_EQ(repaired.rtc.cmos_index, 0x7F);
    EXPECT_EQ(repaired.rtc.seconds, 99 % 60);
    EXPECT_EQ(repaired.rtc.minutes, 88 % 60);
    EXPECT_EQ(repaired.rtc.hours, 77 % 24);
    EXPECT_EQ(repaired.rtc.day, 1);
    EXPECT_EQ(repaired.rtc.month, 12);
    EXPECT_EQ(repaired.rtc.year, 250 % 100);

    // A next update far in the past catches up in bounded time.
    std::string stale = first.str();
    for (int i = 0; i < 8; i++) stale[128 + 10 + 8 + i] = 0;
    std::stringstream stale_in(stale);
    RtcRig behind;
    StateStream in3 = StateStream::ForLoad(&stale_in);
    behind.rtc.SerializeState(in3);
    // 1 << 60 ticks are about 40 billion seconds, so stepping through the updates one by one would
    // not finish in reasonable time.
    behind.rtc.RunUntil(1ull << 60);
    EXPECT_GT(behind.rtc.next_update, 1ull << 60);
}

}  // namespace
