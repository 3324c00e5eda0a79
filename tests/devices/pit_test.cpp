// Interval timer: the closed-form counters against a tick-by-tick 8254
// model, and the timer's ports, IRQ 0 and speaker bits.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "devices/pic.h"
#include "devices/pit.h"
#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

namespace {

// A plain 8254 counter clocked one tick at a time. Operations at tick t
// happen before the output at t is sampled; a written count reaches the
// counting element at the next clock.
class Ref8254 {
public:
    explicit Ref8254(int mode) : mode_(mode) {}

    // Takes one of three paths. Modes 1 and 5 store the count and wait for a gate edge; a running
    // mode 2 or 3 parks it in next_r_; anything else arms the counter, so that the next Clock()
    // calls Start(). A written zero must arrive as 0x10000, because 0 in next_r_ means that
    // nothing is parked.
    void Load(int r) {
        if (mode_ == 1 || mode_ == 5) {
            r_ = r;
            if (!running_) count_ = r;  // the written count shows until a trigger
            return;
        }
        const bool running_periodic = (mode_ == 2 || mode_ == 3) && running_;
        if (running_periodic) {
            next_r_ = r;  // taken at the end of the running period / half
            return;
        }
        r_ = r;
        arm_ = true;
        count_ = r;
        // Mode 0 drops its output at the write itself, one tick before the count starts.
        if (mode_ == 0) out_ = false;
    }

    // Acts on changes of level only. Falling forces the output high at once in modes 2 and 3;
    // rising triggers a start at the next clock in modes 1, 2, 3 and 5. Modes 0 and 4 do nothing
    // here, since for them the gate merely pauses counting in Clock().
    void Gate(bool level) {
        if (level == gate_) return;
        gate_ = level;
        if (!level) {
            if (mode_ == 2 || mode_ == 3) out_ = true;
            return;
        }
        // The periodic modes need a count that is running, armed or held. Without that condition a
        // gate edge before the first Load() would start them with a count of 0.
        if (mode_ == 1 || mode_ == 5 || ((mode_ == 2 || mode_ == 3) && (running_ || arm_ || held_))) trigger_ = true;
        if (trigger_) count_ = r_;  // the reload shows until the next clock
    }

    // One clock: the state moves from tick t to t + 1.
    void Clock() {
        // The clock that starts the counter does not count down as well. A count of 10 loaded at
        // tick 0 therefore reads 10 at tick 1 and 9 at tick 2.
        if (trigger_) {
            trigger_ = false;
            Start();
            return;
        }
        if (arm_) {
            arm_ = false;
            if ((mode_ == 2 || mode_ == 3) && !gate_) {
                // The count has reached the counting element but can't run with the gate low.
                // held_ remembers this, so that the next rising gate triggers a start.
                held_ = true;
                count_ = mode_ == 3 ? (r_ & ~1) : r_;
                return;
            }
            Start();
            return;
        }
        if (!running_) return;
        // In modes 1 and 5 the gate matters only as a trigger, so a low level doesn't stop a run
        // already begun.
        const bool holds = !gate_ && mode_ != 1 && mode_ != 5;
        if (holds) return;
        switch (mode_) {
            case 0:
            case 1:
                Dec();
                // The output stays high from here on, while the count goes on through 0xFFFF.
                if (count_ == 0) out_ = true;
                break;
            case 4:
            case 5:
                Dec();
                // The strobe is low for the single tick where the count first reaches 0. fired_
                // keeps it from repeating when the count wraps round to 0 again.
                out_ = !(count_ == 0 && !fired_);
                if (count_ == 0) fired_ = true;
                break;
            case 2:
                Dec();
                // The output is low for the one tick that shows 1, and the 0 is replaced by the
                // reload at once. Count 4 reads 4, 3, 2, 1, 4 and so has a period of 4 ticks.
                if (count_ == 1) out_ = false;
                if (count_ == 0) {
                    if (next_r_) r_ = next_r_, next_r_ = 0;
                    count_ = r_;
                    out_ = true;
                }
                break;
            case 3: {
                // Both halves count down by two from the even part of the count. An odd count runs
                // on to 0 in its high half, which makes that half one tick longer: 5 gives 4, 2, 0
                // high and 4, 2 low. An even 8 gives 8, 6, 4, 2 in each half.
                const bool end_high = out_ && count_ == ((r_ & 1) ? 0 : 2);
                const bool end_low = !out_ && count_ == 2;
                if (end_high || end_low) {
                    // A parked count is taken at the end of either half, so the two halves of one
                    // period can come from different counts.
                    if (next_r_) r_ = next_r_, next_r_ = 0;
                    out_ = !out_;
                    count_ = r_ & ~1;
                } else {
                    count_ -= 2;
                }
                break;
            }
        }
    }

    bool out() const { return out_; }
    // A full count of 0x10000 reads as 0, as it does in a 16-bit register.
    int count() const { return count_ & 0xFFFF; }

private:
    // Puts the count in place and sets the opening output: low for modes 0 and 1, high for the
    // others. next_r_ is left alone, so a parked count survives a restart by the gate and still
    // waits for the end of a period or half.
    void Start() {
        running_ = true;
        held_ = false;
        fired_ = false;
        count_ = mode_ == 3 ? (r_ & ~1) : r_;
        out_ = !(mode_ == 0 || mode_ == 1);
    }
    void Dec() {
        count_--;
        if (count_ < 0) count_ += 0x10000;
    }

    int mode_;
    int r_ = 0;
    int next_r_ = 0;
    int count_ = 0;
    bool out_ = true;
    bool gate_ = true;
    bool arm_ = false;
    bool trigger_ = false;
    bool running_ = false;
    bool held_ = false;
    bool fired_ = false;
};

// One action at a timer tick. A scenario must list its operations in rising tick order, because
// RunScenario() walks them once and would stick at one whose tick had passed.
struct Op {
    uint64_t tick;
    char what;  // 'L' load value, 'G' gate value
    int value;
};

struct Scenario {
    const char* name;
    int mode;
    std::vector<Op> ops;
    uint64_t ticks;
    // Turns off only the comparison of counts; outputs are compared in every scenario.
    bool compare_count;
};

// Drives PitCounter and Ref8254 side by side and records the output at each tick. The recording
// then serves as the truth for two closed-form queries, the high-tick sums and the search for
// rising edges.
void RunScenario(const Scenario& s) {
    SCOPED_TRACE(s.name);
    PitCounter c;
    c.Reset();
    // 0x30 selects low-then-high byte access and the mode goes in bits 1 to 3, in binary counting:
    // mode 3 gives 0x36.
    c.ControlWord(static_cast<uint8_t>(0x30 | s.mode << 1));
    Ref8254 ref(s.mode);
    if (s.mode == 0) ref.Load(0), ref = Ref8254(0);  // mode 0 starts low
    size_t next = 0;
    std::vector<bool> outs;
    bool ref_started = false;
    for (uint64_t t = 0; t < s.ticks; t++) {
        while (next < s.ops.size() && s.ops[next].tick == t) {
            const Op& op = s.ops[next++];
            if (op.what == 'L') {
                // Settles a parked reload that is due by this tick before the new count is
                // written, so the write meets the state the counter has at t.
                c.ApplyDuePending(t);
                c.Load(static_cast<uint32_t>(op.value), t);
                // PitCounter gets the raw 0, but the model needs the full count spelled out as
                // 0x10000.
                ref.Load(op.value ? op.value : 0x10000);
                ref_started = true;
            } else {
                c.SetGate(op.value != 0, t);
                ref.Gate(op.value != 0);
            }
        }
        if (ref_started) {
            ASSERT_EQ(c.Output(t), ref.out()) << "output at tick " << t;
            if (s.compare_count) {
                // The count is read from a copy, so whatever the read changes stays out of the
                // counter under test.
                PitCounter copy = c;
                ASSERT_EQ(copy.GetCount(t), ref.count()) << "count at tick " << t;
            }
        }
        outs.push_back(c.Output(t));
        ref.Clock();
    }
    // Closed-form high-tick sums over assorted ranges agree with the samples.
    const uint64_t first_op = s.ops.empty() ? 0 : s.ops.back().tick;
    // (Through the timer's speaker wrapper, which settles a pending reload.)
    for (uint64_t a = first_op; a < s.ticks; a += 7) {
        // Both ends of the range are included, so the first pass (b equal to a) covers one tick.
        // Ranges begin at the last operation because c now holds only the state that follows it.
        for (uint64_t b = a; b < s.ticks; b += 13) {
            uint64_t expect = 0;
            for (uint64_t t = a; t <= b; t++) expect += outs[t];
            // A fresh Pit for each range takes its own copy of c, so settling a reload in one
            // range can't affect the next.
            Pit pit;
            pit.counter[2] = c;
            ASSERT_EQ(pit.CountSpeakerHighTicks(a, b), expect) << "range " << a << ".." << b;
        }
    }
    // Each rising edge found by the closed form is a real low-to-high step.
    uint64_t after = first_op;
    for (int i = 0; i < 8; i++) {
        // The search is strictly after the given tick, so feeding each edge back in moves on to
        // the next one.
        const uint64_t edge = c.NextRisingEdge(after);
        uint64_t expect = PitCounter::kNone;
        for (uint64_t t = after + 1; t < s.ticks; t++)
            if (outs[t] && !outs[t - 1]) {
                expect = t;
                break;
            }
        // The recording ends at s.ticks. An edge at or past that point can't be checked, so the
        // loop stops; an edge claimed inside the recording where none was sampled still fails
        // below.
        if (expect == PitCounter::kNone && edge >= s.ticks) break;
        ASSERT_EQ(edge, expect) << "edge after " << after;
        after = edge;
    }
}

TEST(PitCounter, ClosedFormMatchesTickByTickModel) {
    // Times are timer ticks, and a count loaded at tick t starts at t + 1. In "mode 2 new count at
    // period end", 5 runs over ticks 1 to 5, 6 to 10 and 11 to 15; the 3 written at tick 12 takes
    // over at 16. In "mode 3 change in high half", 8 is high over ticks 1 to 4, and the 5 written
    // at tick 2 already shapes the low half, ticks 5 and 6.
    const Scenario scenarios[] = {
        {"mode 0 count 10", 0, {{0, 'L', 10}}, 40, true},
        {"mode 0 gate pause", 0, {{2, 'L', 9}, {5, 'G', 0}, {9, 'G', 1}}, 40, true},
        {"mode 1 retriggered", 1, {{0, 'L', 6}, {3, 'G', 0}, {4, 'G', 1}, {14, 'G', 0}, {15, 'G', 1}}, 40, true},
        {"mode 2 count 4", 2, {{100, 'L', 4}}, 140, true},
        {"mode 2 new count at period end", 2, {{0, 'L', 5}, {12, 'L', 3}}, 50, true},
        {"mode 2 gate restarts", 2, {{0, 'L', 5}, {7, 'G', 0}, {11, 'G', 1}}, 50, true},
        {"mode 3 odd", 3, {{0, 'L', 5}}, 40, true},
        {"mode 3 even", 3, {{3, 'L', 8}}, 60, true},
        {"mode 3 change in high half", 3, {{0, 'L', 8}, {2, 'L', 5}}, 60, true},
        {"mode 3 change in low half", 3, {{0, 'L', 7}, {6, 'L', 4}}, 60, true},
        {"mode 3 load while gate low", 3, {{0, 'G', 0}, {2, 'L', 6}, {9, 'G', 1}}, 50, false},
        {"mode 4 strobe", 4, {{0, 'L', 6}}, 30, true},
        {"mode 4 gate pause", 4, {{0, 'L', 6}, {2, 'G', 0}, {6, 'G', 1}}, 30, true},
        {"mode 5 triggered", 5, {{0, 'L', 5}, {4, 'G', 0}, {5, 'G', 1}, {13, 'G', 0}, {14, 'G', 1}}, 40, true},
    };
    for (const auto& s : scenarios) RunScenario(s);
}

TEST(PitCounter, FullCountAndBcd) {
    PitCounter c;
    c.Reset();
    c.ControlWord(0x36);
    c.Load(0, 0);
    // A written 0 counts 65536 and starts at tick 1, so this range is exactly one period, half of
    // it high. The output was high before the start, which is why the first rising edge comes a
    // whole period later, at 65537.
    EXPECT_EQ(c.CountHighTicks(1, 65536), 32768u);
    EXPECT_EQ(c.NextRisingEdge(0), 1u + 65536);
    EXPECT_EQ(c.NextRisingEdge(65537), 1u + 2 * 65536);
    // The full count doesn't fit in 16 bits and reads 0; one tick later mode 3 has taken off two,
    // giving 0xFFFE.
    EXPECT_EQ(c.GetCount(1), 0);
    EXPECT_EQ(c.GetCount(2), 0xFFFE);

    c.ControlWord(0x31);  // mode 0, BCD
    c.Load(0x1234, 0);
    EXPECT_EQ(c.GetCount(1), 0x1234);
    // Ten ticks after the start at tick 1, decimal 1234 has become 1224, and the digits are read
    // back as BCD.
    EXPECT_EQ(c.GetCount(11), 0x1224);
    EXPECT_EQ(c.GetCount(1 + 1234), 0x0000);
    EXPECT_EQ(c.GetCount(2 + 1234), 0x9999) << "BCD wraps through 9999";
    c.ControlWord(0x31);
    c.Load(0, 0);
    // In BCD a written 0 stands for 10000, one more than four digits can show.
    EXPECT_EQ(c.reload, 10000u);
}

TEST(PitCounter, NullCountWhileGateHoldsAPeriodicCount) {
    PitCounter c;
    c.Reset();
    c.SetGate(false, 0);
    c.ControlWord(0x34);
    // With the gate low the count can't start, so the null count bit (0x40 in the status) must
    // still be set at tick 20.
    c.Load(10, 5);
    c.LatchStatus(20);
    EXPECT_EQ(c.status_latch & 0x40, 0x40);
    // Releases the latch by hand, in place of a port read, so that the next LatchStatus() can take
    // a fresh status.
    c.status_latched = 0;
    c.SetGate(true, 30);
    c.LatchStatus(30);
    EXPECT_EQ(c.status_latch & 0x40, 0x40) << "starts one tick after the gate";
    c.status_latched = 0;
    c.LatchStatus(31);
    EXPECT_EQ(c.status_latch & 0x40, 0);
}

// A timer wired to an interrupt controller and a scheduler. The timer points at the rig's own
// members, so a copied rig would have its timer still driving the original's.
struct PitRig {
    MachineScheduler sched;
    Pic pic;
    Pit pit;
    PitRig() {
        pit.pic = &pic;
        pit.scheduler = &sched;
        pit.Reset();
        // Master unmasked, base 8, so IRQ 0 requests are visible.
        pic.WritePort(0x20, 0x11);
        pic.WritePort(0x21, 0x08);
        pic.WritePort(0x21, 0x04);
        pic.WritePort(0x21, 0x01);
    }
    // Runs from one scheduled timer event to the next, up to and including until, and counts the
    // interrupts seen. Each is acknowledged and ended so that the next edge can raise the output
    // again. The loop relies on RunUntil() moving the event forward.
    int Irq0Count(uint64_t until) {
        int n = 0;
        while (sched.next_event[kSlotPit] <= until) {
            pit.RunUntil(sched.next_event[kSlotPit]);
            if (pic.master.int_out) {
                int irq;
                pic.Acknowledge(irq);
                pic.WritePort(0x20, 0x20);
                n++;
            }
        }
        return n;
    }
};

TEST(Pit, BiosTimerRaisesIrq0Every65536Ticks) {
    PitRig r;
    EXPECT_EQ(r.sched.next_event[kSlotPit], kNoEvent);
    const uint64_t load = 1000 * 24;
    r.pit.WritePort(0x43, 0x36, load);
    r.pit.WritePort(0x40, 0x00, load);
    r.pit.WritePort(0x40, 0x00, load);
    const uint64_t first = r.sched.next_event[kSlotPit];
    // Port times are in base ticks, 24 to one timer tick. The load at timer tick 1000 starts the
    // count at 1001, and the output next rises 65536 ticks later. One period is 65536 * 24 =
    // 1572864 base ticks.
    EXPECT_EQ(first, (1001 + 65536) * 24ull);
    // The limit is inclusive: the first interrupt and nine more periods make 10.
    EXPECT_EQ(r.Irq0Count(first + 9 * 1572864ull), 10);
    EXPECT_EQ(r.sched.next_event[kSlotPit], first + 10 * 1572864ull);
}

TEST(Pit, CatchUpAcrossSeveralPeriodsPulsesOnce) {
    PitRig r;
    TraceLogger trace;
    std::vector<TraceRecord> ring(32);
    // The logger writes into the test's vector, so the capacity below must match its size and the
    // vector must not be resized.
    trace.ring = ring.data();
    trace.capacity = 32;
    trace.requested_categories = 1u << static_cast<int>(TraceCategory::Timer);
    trace.kind_masks[static_cast<int>(TraceCategory::Timer)] = 1;  // edges only
    trace.SetCapture(true);
    r.pit.trace = &trace;
    r.pit.WritePort(0x43, 0x34, 0);
    r.pit.WritePort(0x40, 100, 0);
    r.pit.WritePort(0x40, 0, 0);
    // Count 100 starts at tick 1, so edges fall at ticks 101, 201 and 301, all before 351. The
    // controller latches a single request for them, while the trace keeps all three at their own
    // times.
    r.pit.RunUntil(24 * (1 + 350));  // three periods passed
    int irq;
    EXPECT_EQ(r.pic.master.int_out, 1);
    r.pic.Acknowledge(irq);
    r.pic.WritePort(0x20, 0x20);
    EXPECT_EQ(r.pic.master.int_out, 0);
    EXPECT_EQ(r.sched.next_event[kSlotPit], 24 * (1 + 400ull));
    ASSERT_EQ(trace.count, 3u);
    for (uint32_t i = 0; i < 3; i++) {
        const TraceRecord& rec = trace.GetEntry(i);
        EXPECT_EQ(rec.kind, 0);
        EXPECT_EQ(rec.time, 24 * (1 + 100ull * (i + 1)));
        EXPECT_EQ(rec.payload[14], i + 1);
        EXPECT_EQ((rec.flags & 0x100) != 0, i > 0);
    }
}

TEST(Pit, ReprogrammingMode0ToPeriodicRaisesIrq0) {
    PitRig r;
    r.pit.WritePort(0x43, 0x30, 0);
    r.pit.WritePort(0x40, 0x00, 0);
    r.pit.WritePort(0x40, 0x10, 0);
    EXPECT_EQ(r.pic.master.irr & 1, 0);
    r.pit.WritePort(0x43, 0x34, 240);
    // The control word alone raises the output, from mode 0's low to the high that mode 2 idles
    // at. At tick 10 the count of 0x1000 is far from its end, so the edge can't come from the
    // count.
    EXPECT_EQ(r.pic.master.int_out, 1);
}

TEST(Pit, LatchReadBackAndUnprogrammedReads) {
    PitRig r;
    EXPECT_EQ(r.pit.ReadPort(0x40, 0), 0);
    EXPECT_EQ(r.pit.ReadPort(0x43, 0), 0xFF);
    r.pit.WritePort(0x43, 0x36, 0);
    r.pit.WritePort(0x40, 0x34, 0);
    r.pit.WritePort(0x40, 0x12, 0);        // reload 0x1234, starts at tick 1
    r.pit.WritePort(0x43, 0x00, 24 * 11);  // latch at tick 11: 0x1234 - 2*10
    r.pit.WritePort(0x43, 0x00, 24 * 50);  // ignored: a latch is held
    // 0x1234 less 20 is 0x1220. Both bytes come from the latch of tick 11, though they are read at
    // tick 60.
    EXPECT_EQ(r.pit.ReadPort(0x40, 24 * 60), 0x20);
    EXPECT_EQ(r.pit.ReadPort(0x40, 24 * 60), 0x12);
    // Live reads alternate low / high.
    const uint16_t live = r.pit.PeekCount(0, 70);
    // ReadPort() takes base ticks and PeekCount() timer ticks, hence the factor 24 on one side
    // only. The peek also leaves the low/high alternation as it was.
    EXPECT_EQ(r.pit.ReadPort(0x40, 24 * 70), live & 0xFF);
    EXPECT_EQ(r.pit.ReadPort(0x40, 24 * 70), live >> 8);
    // Read-back of status only (output low at this tick).
    const uint64_t low_tick = 1 + 0x1234 / 2 + 3;
    // 0xE2 is a read-back that latches the status of counter 0 but not its count. The high half of
    // 0x1234 covers ticks 1 to 2330, so at tick 2334 the output bit is clear and the status is
    // just the control bits, 0x36.
    r.pit.WritePort(0x43, 0xE2, 24 * low_tick);
    EXPECT_EQ(r.pit.ReadPort(0x40, 24 * low_tick), 0x36);
    EXPECT_NE(r.pit.ReadPort(0x40, 24 * low_tick), 0x36);
    // Read-back of count and status: status first, then the count.
    r.pit.WritePort(0x43, 0x00, 0);
    r.pit.ReadPort(0x40, 0);
    r.pit.ReadPort(0x40, 0);
    r.pit.WritePort(0x43, 0xC2, 24 * 2);
    // Status and count were frozen at tick 2: output high gives 0x80 + 0x36 = 0xB6, and the count
    // is 0x1234 - 2 = 0x1232 despite the reads at tick 5.
    EXPECT_EQ(r.pit.ReadPort(0x40, 24 * 5), 0xB6);
    EXPECT_EQ(r.pit.ReadPort(0x40, 24 * 5), 0x32);
    EXPECT_EQ(r.pit.ReadPort(0x40, 24 * 5), 0x12);
}

TEST(Pit, SpeakerGateOut2AndRefreshToggle) {
    PitRig r;
    EXPECT_TRUE(r.pit.ReadOut2(0)) << "an unprogrammed counter reads high";
    r.pit.WritePort(0x43, 0xB6, 0);
    r.pit.WritePort(0x42, 10, 0);
    r.pit.WritePort(0x42, 0, 0);
    // Counter 2 starts with its gate closed, so the count written above waits for
    // SetSpeakerControl() to open it.
    EXPECT_EQ(r.pit.counter[2].gate, 0);
    r.pit.SetSpeakerControl(true, true, 24 * 100);
    EXPECT_TRUE(r.pit.ReadOut2(24 * 101));   // started at 101: high half
    EXPECT_FALSE(r.pit.ReadOut2(24 * 106));  // low half
    EXPECT_TRUE(r.pit.ReadOut2(24 * 111));
    // Ticks 101 to 120 are two periods of 10 with 5 high ticks in each.
    EXPECT_EQ(r.pit.CountSpeakerHighTicks(101, 120), 10u);
    // Gate low: mode 3 output held high.
    r.pit.SetSpeakerControl(false, true, 24 * 106);
    // At tick 107 the running square wave would still be in its low half, so a high reading comes
    // from the closed gate.
    EXPECT_TRUE(r.pit.ReadOut2(24 * 107));

    // Refresh toggle without counter 1: every 432 base ticks.
    EXPECT_NE(r.pit.RefreshToggle(0), r.pit.RefreshToggle(432));
    // With counter 1 in mode 2 count 18: every 18 timer ticks.
    r.pit.WritePort(0x43, 0x54, 0);
    // 0x54 selects low-byte access, so one write completes the count.
    r.pit.WritePort(0x41, 18, 0);
    const bool a = r.pit.RefreshToggle(24 * 1);
    // The count starts at tick 1 and the toggle flips 18 ticks later, at 19, and again at 37.
    // Ticks 1 to 18 therefore share one level.
    EXPECT_EQ(r.pit.RefreshToggle(24 * 18), a);
    EXPECT_NE(r.pit.RefreshToggle(24 * 19), a);
    EXPECT_NE(r.pit.RefreshToggle(24 * 36), a);
    EXPECT_EQ(r.pit.RefreshToggle(24 * 37), a);
}

TEST(Pit, StateRoundTripAndBadBlock) {
    PitRig r;
    r.pit.WritePort(0x43, 0x36, 0);
    r.pit.WritePort(0x40, 0x00, 0);
    r.pit.WritePort(0x40, 0x40, 0);
    // Reprogramming the running counter from mode 3 to mode 2 leaves the saved block with more
    // history than a fresh start would.
    r.pit.WritePort(0x43, 0x34, 24 * 5000);
    r.pit.WritePort(0x40, 0x00, 24 * 5000);
    r.pit.WritePort(0x40, 0x10, 24 * 5000);
    r.pit.SetSpeakerControl(true, false, 24 * 6000);
    std::stringstream first;
    StateStream out = StateStream::ForSave(&first);
    r.pit.SerializeState(out);
    ASSERT_EQ(first.str().size(), 208u);

    PitRig fresh;
    StateStream in = StateStream::ForLoad(&first);
    fresh.pit.SerializeState(in);
    std::stringstream second;
    StateStream out2 = StateStream::ForSave(&second);
    fresh.pit.SerializeState(out2);
    EXPECT_EQ(first.str(), second.str());
    // The scheduler isn't in the saved block, so loading has to work out the next event from the
    // counters and post it again.
    EXPECT_EQ(fresh.sched.next_event[kSlotPit], r.sched.next_event[kSlotPit]);

    // Counter 0 with access 7, mode 9, reload 0 and a phase beyond it.
    std::string bytes = first.str();
    // Start of counter 0 within the block; the offsets added below are relative to it. They depend
    // on the order and width of the saved fields and must move with them.
    const size_t c0 = 10;
    bytes[c0 + 5] = 7;
    bytes[c0 + 6] = 9;
    for (int i = 0; i < 4; i++) bytes[c0 + 22 + i] = 0;                                  // reload
    for (int i = 0; i < 4; i++) bytes[c0 + 26 + i] = static_cast<char>(i == 0 ? 5 : 0);  // phase
    for (int i = 0; i < 4; i++) bytes[c0 + 39 + i] = static_cast<char>(0xFF);            // pending reload
    std::stringstream bad(bytes);
    PitRig repaired;
    StateStream in2 = StateStream::ForLoad(&bad);
    repaired.pit.SerializeState(in2);
    const PitCounter& c = repaired.pit.counter[0];
    // Out-of-range fields are brought back to values the counter can run with. Reload becomes 1
    // because 0 would be a zero period, phase 5 no longer fits that reload and becomes 0, and the
    // pending reload is cut to the largest count, 0x10000.
    EXPECT_EQ(c.access, 3);
    EXPECT_EQ(c.mode, 0);
    EXPECT_EQ(c.reload, 1u);
    EXPECT_EQ(c.phase, 0u);
    EXPECT_EQ(c.pending_reload, 0x10000u);
    repaired.pit.ReadPort(0x40, 24 * 7000);  // computes without dividing by zero
}

}  // namespace
