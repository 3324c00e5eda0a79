// The 16550 UARTs and COM ports (with the serial mouse on COM1), LPT1 and the
// game port, driven through the port bus with the scheduler's slot 8.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "devices/joystick.h"
#include "devices/parallel_port.h"
#include "devices/pic.h"
#include "devices/serial_ports.h"
#include "devices/uart.h"
#include "devices/host_input.h"
#include "bus/io_bus.h"
#include "bus/machine_scheduler.h"
#include "pic_setup.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

namespace {

// Expected values are tick counts of a 28636360 Hz clock, cut down to a whole number. 229090880 is
// eight times that rate, so 229090880 / 1843200 is the length of half a bit at divisor 1, and
// frames are counted in half bits to let 1.5 stop bits stay whole.
TEST(Uart, CharacterTimes) {
    struct Case {
        const char* name;
        uint8_t dll, dlm, lcr;
        uint64_t ticks;
    };
    // For 9600 8N1, start, eight data and one stop bit make 20 half bits, and 12 * 20 * 229090880
    // / 1843200 is 29829.5, kept as 29829. The 5-bit row has 1 + 5 + 1.5 bits, or 15 halves; 8E2
    // has 1 + 8 + 1 + 2 bits, or 24.
    const Case cases[] = {
        {"9600 8N1", 12, 0, 0x03, 29829},
        {"1200 7N1", 96, 0, 0x02, 214772},
        {"divisor 0 is 65536", 0, 0, 0x03, 65536ull * 20 * 229090880 / 1843200},
        {"5 bits, 1.5 stop", 1, 0, 0x04, 15ull * 229090880 / 1843200},
        {"8E2", 1, 0, 0x1F, 24ull * 229090880 / 1843200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Uart u;
        u.dll = c.dll;
        u.dlm = c.dlm;
        u.lcr = c.lcr;
        EXPECT_EQ(u.CharacterTime(), c.ticks);
    }
}

// Sets divisor 12 and 8N1 directly in the fields, so tests need no divisor-latch writes and can
// use 29829 ticks as the character time.
Uart At9600() {
    Uart u;
    u.dll = 12;
    u.lcr = 0x03;
    return u;
}

TEST(Uart, TransmitterEmptiesAtOnceAndShiftsOut) {
    Uart u = At9600();
    u.WriteRegister(1, 0x02, 0);
    // The holding register passes its byte on at once, so THR empty (0x20) is back while the shift
    // register is still busy and 0x40 stays clear. The byte leaves a full character time after
    // this write, at tick 30829 and not one tick earlier.
    u.WriteRegister(0, 0x41, 1000);
    EXPECT_EQ(u.ReadWithEffects(2, 1000), 0x02) << "the byte went straight to the shift register";
    // ReadRegister has no side effects, so it can check what the ReadWithEffects call before it
    // left behind.
    EXPECT_EQ(u.ReadRegister(2), 0x01) << "reading the identification clears THR empty";
    EXPECT_EQ(u.LineStatus() & 0x60, 0x20);
    uint8_t out = 0;
    EXPECT_FALSE(u.PopTransmit(1000 + 29828, &out));
    EXPECT_TRUE(u.PopTransmit(1000 + 29829, &out));
    EXPECT_EQ(out, 0x41);
    EXPECT_EQ(u.LineStatus() & 0x60, 0x60);
}

TEST(Uart, ReceiveTriggerTimeoutAndOverrun) {
    Uart u = At9600();
    u.WriteRegister(2, 0x81, 0);  // FIFOs on, trigger 8
    u.WriteRegister(1, 0x01, 0);
    // Three bytes stay below the trigger of 8, so identification reads 0xC1: FIFO bits set,
    // nothing pending. The last one arrives at tick 200, and the timeout counts from there.
    for (int i = 0; i < 3; ++i) u.PushReceive(static_cast<uint8_t>(0x30 + i), 0, 100 * i);
    EXPECT_EQ(u.InterruptId(), 0xC1);
    uint8_t out;
    // InterruptId takes no time, so PopTransmit is called here to move the UART's clock; its
    // result does not matter. Four character times are 119316 ticks, which puts the timeout at
    // 119516: one tick earlier still reads 0xC1, then 0xCC.
    u.PopTransmit(200 + 4 * 29829 - 1, &out);
    EXPECT_EQ(u.InterruptId(), 0xC1);
    u.PopTransmit(200 + 4 * 29829, &out);
    EXPECT_EQ(u.InterruptId(), 0xCC);
    EXPECT_EQ(u.ReadWithEffects(0, 500000), 0x30);
    EXPECT_EQ(u.InterruptId(), 0xC1) << "a read clears the timeout";
    EXPECT_EQ(u.rx_timeout_time, 500000u + 4 * 29829) << "and re-arms it";

    // FIFO mode: the 17th byte is lost, the first sixteen stay.
    Uart f = At9600();
    f.WriteRegister(2, 0x01, 0);
    // Values 0 to 16 are pushed, so a first read of 0 proves that the overrun dropped the newcomer
    // and not the oldest byte. Line status shows data ready and overrun together as 0x03.
    for (int i = 0; i < 17; ++i) f.PushReceive(static_cast<uint8_t>(i), 0, 0);
    EXPECT_EQ(f.rx_count, 16);
    EXPECT_EQ(f.ReadWithEffects(5, 0) & 0x03, 0x03);
    EXPECT_EQ(f.ReadWithEffects(5, 0) & 0x02, 0) << "overrun reads once";
    EXPECT_EQ(f.ReadWithEffects(0, 0), 0);
    // Non-FIFO mode: the second byte replaces the first.
    Uart n = At9600();
    n.PushReceive(1, 0, 0);
    n.PushReceive(2, 0, 0);
    EXPECT_EQ(n.ReadWithEffects(0, 0), 2);
    EXPECT_EQ(n.ReadWithEffects(0, 0), 2) << "an empty receiver repeats its last byte";
    // The flag is still set because this UART's line status was not read; reading data does not
    // clear it.
    EXPECT_EQ(n.overrun, 1);
}

TEST(Uart, LoopbackAndModemStatus) {
    Uart u = At9600();
    // In loopback the modem outputs feed the modem inputs: DTR to DSR, RTS to CTS, OUT1 to RI and
    // OUT2 to DCD. The ring delta marks a falling edge only, so the first read gives 0xF0 plus
    // 0x0B, without 0x04.
    u.WriteRegister(4, 0x1F, 0);  // loopback with DTR, RTS, OUT1, OUT2
    EXPECT_EQ(u.msr & 0xF0, 0xF0);
    EXPECT_EQ(u.ReadWithEffects(6, 0), 0xFB) << "deltas for CTS, DSR, DCD; RI rose";
    // The previous read cleared the deltas, so only the ring change shows: status 0xB0 plus the
    // trailing-edge bit 0x04.
    u.WriteRegister(4, 0x1B, 0);  // OUT1 off: RI falls
    EXPECT_EQ(u.ReadWithEffects(6, 0), 0xB4) << "trailing edge of RI";
    u.WriteRegister(0, 0x5A, 10);
    uint8_t out = 0;
    // This call also completes the character: although it returns false, it moves the byte into
    // the receiver, so it must come before the rx_count check.
    EXPECT_FALSE(u.PopTransmit(10 + 29829, &out)) << "loopback keeps the byte off the line";
    EXPECT_EQ(u.rx_count, 1);
    EXPECT_EQ(u.ReadWithEffects(0, 0), 0x5A);
    EXPECT_EQ(u.LineStatus() & 0x1C, 0);
}

TEST(Uart, FifoControlResets) {
    Uart u = At9600();
    u.PushReceive(1, 0, 0);
    u.WriteRegister(2, 0x01, 0);
    EXPECT_EQ(u.rx_count, 0) << "enabling the FIFOs empties them";
    u.PushReceive(1, 0, 0);
    u.PushReceive(2, 0, 0);
    // 0x07 keeps the enable bit and sets both reset bits. The receiver empties without the UART
    // leaving FIFO mode.
    u.WriteRegister(2, 0x07, 0);
    EXPECT_EQ(u.rx_count, 0);
    EXPECT_TRUE(u.FifoMode());
    // With bit 7 of the line control set, register 0 is the low divisor byte, so 0x34 lands in dll
    // and is not transmitted.
    u.WriteRegister(3, 0x80, 0);
    u.WriteRegister(0, 0x34, 0);
    u.WriteRegister(7, 0x5A, 0);
    u.Reset();
    EXPECT_EQ(u.dll, 0x34) << "power-on keeps the divisor";
    EXPECT_EQ(u.scr, 0x5A) << "and the scratch register";
    EXPECT_EQ(u.fcr, 0);
}

// A bus with the port devices wired to one scheduler, one PIC and one host input. Tests act
// through In and Out as a guest would, and move time with Advance. The devices hold plain pointers
// to their siblings here, so a copied rig would still point into the first one.
struct PortsRig {
    MachineScheduler sched;
    Pic pic;
    HostInput host;
    SerialPorts serial;
    ParallelPort parallel;
    Joystick joystick;
    IoBus io;
    explicit PortsRig(bool mouse = false) {
        ProgramPicsLikeFirmware(pic);
        serial.pic = &pic;
        serial.scheduler = &sched;
        serial.mouse.host_input = &host;
        serial.Configure(mouse, 0, 0);
        serial.Reset();
        joystick.host_input = &host;
        io.scheduler = &sched;
        io.pic = &pic;
        io.serial = &serial;
        io.parallel = &parallel;
        io.joystick = &joystick;
    }
    // Stops at each serial event up to and including until, so bytes are handled at their own
    // times and not in one jump. ScheduleNextEvent has to move the slot past the handled event, or
    // the loop would not end. The max calls keep time from running backwards when an event is
    // already overdue.
    void Advance(uint64_t until) {
        while (sched.next_event[kSlotSerialPorts] <= until) {
            sched.now = std::max(sched.now, sched.next_event[kSlotSerialPorts]);
            serial.RunUntil(sched.now);
            serial.ScheduleNextEvent();
        }
        sched.now = std::max(sched.now, until);
    }
    uint8_t In(uint16_t port) { return io.In(port, nullptr); }
    void Out(uint16_t port, uint8_t v) { io.Out(port, v, nullptr); }
    // Bit 7 of the line control turns the first two ports into the divisor latch. The final write
    // must have that bit clear, or later writes to base and base + 1 would change the divisor
    // instead of sending data and enabling interrupts. Divisor 96 goes out as 0x60, then 0x00.
    void SetLine(uint16_t base, uint16_t divisor, uint8_t lcr) {
        Out(base + 3, 0x80);
        Out(base, static_cast<uint8_t>(divisor));
        Out(base + 1, static_cast<uint8_t>(divisor >> 8));
        Out(base + 3, lcr);
    }
};

TEST(SerialPorts, ProbeSeesA16550) {
    PortsRig r;
    for (uint16_t base : {0x3F8, 0x2F8}) {
        SCOPED_TRACE(base);
        r.Out(base + 7, 0x5A);
        EXPECT_EQ(r.In(base + 7), 0x5A);
        r.Out(base + 2, 0xC1);
        EXPECT_EQ(r.In(base + 2) & 0xC0, 0xC0) << "FIFO bits of a 16550A";
        // The upper status bits mirror the looped outputs: OUT2 gives DCD (0x80) and RTS gives CTS
        // (0x10), so 0x90 is expected.
        r.Out(base + 4, 0x1A);  // loopback, RTS, OUT2
        EXPECT_EQ(r.In(base + 6) & 0xF0, 0x90);
    }
    EXPECT_EQ(r.In(0x3E8), 0xFF) << "COM3 is not there";
}

TEST(SerialPorts, IrqFollowsOut2AndLoopback) {
    PortsRig r;
    r.SetLine(0x3F8, 12, 0x03);
    // The transmitter is already empty, so enabling this interrupt makes it pending at once. What
    // remains to be tested is the OUT2 gate between the UART and the PIC.
    r.Out(0x3F9, 0x02);  // THR empty interrupt
    EXPECT_FALSE(r.pic.master.irr & 0x10) << "OUT2 clear keeps IRQ 4 low";
    r.Out(0x3FC, 0x08);
    EXPECT_TRUE(r.pic.master.irr & 0x10) << "setting OUT2 raises it at once";
    // OUT2 is still set in 0x18, so the low level comes from the loopback bit alone.
    r.Out(0x3FC, 0x18);
    EXPECT_EQ(r.serial.irq_level[0], 0) << "loopback forces it low";
    r.Out(0x2F9, 0x02);
    r.Out(0x2FC, 0x08);
    EXPECT_EQ(r.serial.irq_level[1], 1) << "COM2 drives IRQ 3";
    EXPECT_TRUE(r.pic.master.irr & 0x08);
}

TEST(SerialPorts, NoEventsWhileIdle) {
    PortsRig r;
    EXPECT_EQ(r.serial.NextEventTime(), SerialPorts::kNone);
    r.SetLine(0x3F8, 12, 0x03);
    // Sent at tick 0, so the only event is the end of the character at 29829. Once it has passed,
    // the slot must be empty again, or an idle port would keep waking the run loop.
    r.Out(0x3F8, 0x41);
    EXPECT_EQ(r.serial.NextEventTime(), 29829u);
    r.Advance(40000);
    EXPECT_EQ(r.serial.NextEventTime(), SerialPorts::kNone) << "the byte vanished: nothing is attached";
    EXPECT_EQ(r.In(0x3FD) & 0x60, 0x60);
}

// Waits for the receiver and returns the byte with its line status errors.
std::pair<int, int> ReadCom1(PortsRig& r, uint64_t limit) {
    const uint64_t end = r.sched.now + limit;
    while (r.sched.now < end) {
        const uint8_t lsr = r.In(0x3FD);
        if (lsr & 1) return {r.In(0x3F8), lsr & 0x1C};
        r.Advance(std::min(end, r.sched.next_event[kSlotSerialPorts]));
    }
    return {-1, 0};
}

TEST(SerialPorts, SerialMouseIdentifiesAndReports) {
    struct Case {
        const char* name;
        uint16_t divisor;
        uint8_t lcr;
        int first;
        int errors;
    };
    // The mouse sends M, 0x4D, in seven bits. An 8-bit receiver takes the following high line as
    // bit 7 and gets 0xCD. With even parity, the four ones of 0x4D call for a parity bit of 0, so
    // the high line sets error 0x04. At 9600 the test expects a zero byte with the framing error
    // 0x08.
    const Case cases[] = {
        {"1200 7N1", 96, 0x02, 0x4D, 0},
        {"1200 8N1 sees the stop bit", 96, 0x03, 0xCD, 0},
        {"1200 7E1: M has even ones, the high line bit is a parity error", 96, 0x1A, 0x4D, 0x04},
        {"9600 is garbage", 12, 0x03, 0x00, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortsRig r(true);
        r.SetLine(0x3F8, c.divisor, c.lcr);
        r.Advance(1000);
        r.Out(0x3FC, 0x0B);  // DTR, RTS, OUT2
        const uint64_t rise = r.sched.now;
        auto [b, errors] = ReadCom1(r, 2000000);
        EXPECT_EQ(b, c.first);
        EXPECT_EQ(errors, c.errors);
        // The delay does not depend on the guest's line settings. 400909 ticks are 14 ms after the
        // control lines rise, and 238636 are ten bit times at 1200 baud, even in the 9600 row.
        EXPECT_EQ(r.sched.now, rise + 400909 + 238636);
    }
    PortsRig r(true);
    r.SetLine(0x3F8, 96, 0x02);
    r.Out(0x3FC, 0x0B);
    // The identification byte must be taken first, or the three-byte packets below would be read
    // out of step.
    EXPECT_EQ(ReadCom1(r, 2000000).first, 'M');
    r.host.AddMotion(100, -40);
    std::vector<int> bytes;
    int sum_x = 0, sum_y = 0;
    // Motion may be spread over several packets, so the signed deltas are summed, up to four
    // packets. The first byte carries the top two bits of both axes: in a single packet, 100
    // (0x64) would be 1 and 0x24, and -40 (0xD8) would be 3 and 0x18.
    for (int packet = 0; packet < 4; ++packet) {
        int p[3];
        for (int& v : p) v = ReadCom1(r, 2000000).first;
        ASSERT_EQ(p[0] & 0x40, 0x40) << "sync bit on the first byte";
        sum_x += static_cast<int8_t>(((p[0] & 3) << 6) | p[1]);
        sum_y += static_cast<int8_t>(((p[0] & 0x0C) << 4) | p[2]);
        if (sum_x == 100) break;
    }
    EXPECT_EQ(sum_x, 100);
    EXPECT_EQ(sum_y, -40);
    // Lowering RTS silences the mouse.
    r.host.AddMotion(5, 0);
    // 0x09 keeps DTR and OUT2 and drops only RTS. The motion queued just before must not come out
    // within the limit.
    r.Out(0x3FC, 0x09);
    EXPECT_EQ(ReadCom1(r, 2000000).first, -1);
}

TEST(SerialPorts, StateRoundTrip) {
    PortsRig r(true);
    r.SetLine(0x3F8, 96, 0x02);
    r.Out(0x3FA, 0x01);
    r.Out(0x3FC, 0x0B);
    // The mouse starts sending at 400909 and its byte arrives at 639545, so at 500000 the state is
    // saved with the identification still on its way.
    r.Advance(500000);
    auto save = [](SerialPorts& p) {
        std::ostringstream o;
        StateStream s = StateStream::ForSave(&o);
        p.SerializeState(s);
        return o.str();
    };
    const std::string first = save(r.serial);
    PortsRig other(true);
    std::istringstream in(first);
    StateStream l = StateStream::ForLoad(&in);
    other.serial.SerializeState(l);
    EXPECT_EQ(save(other.serial), first);
    // Nothing advanced the second rig, so loading itself has to fill the scheduler slot; otherwise
    // the byte in flight would never arrive.
    EXPECT_EQ(other.sched.next_event[kSlotSerialPorts], r.serial.NextEventTime());
}

TEST(ParallelPort, ProbeAndStrobe) {
    PortsRig r;
    TraceLogger trace;
    std::vector<TraceRecord> ring(64);
    trace.ring = ring.data();
    trace.capacity = 64;
    trace.requested_categories = 1u << static_cast<int>(TraceCategory::Parallel);
    trace.SetCapture(true);
    r.parallel.trace = &trace;
    r.Out(0x37A, 0xFF);
    EXPECT_EQ(r.In(0x37A), 0xFF);
    // Only the low five control bits are stored; the top three read as ones, hence 0xE0. The
    // status port ignores the write below and reads 0x7F.
    r.Out(0x37A, 0x00);
    EXPECT_EQ(r.In(0x37A), 0xE0);
    r.Out(0x378, 0x4C);
    EXPECT_EQ(r.In(0x378), 0x4C);
    r.Out(0x379, 0x00);
    EXPECT_EQ(r.In(0x379), 0x7F);
    // The 0xFF written to the control port above also raised the strobe, so its record must be
    // dropped before counting.
    trace.count = trace.write_index = 0;  // only the pulse below
    r.Out(0x37A, 0x01);
    r.Out(0x37A, 0x00);
    int strobes = 0;
    for (uint32_t i = 0; i < trace.count; ++i) {
        const TraceRecord& rec = trace.GetEntry(i);
        if (rec.category == static_cast<uint8_t>(TraceCategory::Parallel) && rec.kind == 2) {
            ++strobes;
            EXPECT_EQ(rec.payload[3], 0x4C) << "the strobe record carries the data byte";
        }
    }
    EXPECT_EQ(strobes, 1) << "one record for the rising strobe only";
}

TEST(Joystick, OneShotsAndButtons) {
    // The one-shot time grows linearly with the axis: 24.2 microseconds at the low end is 692
    // ticks, and full travel adds 1100 microseconds, giving 32192.
    EXPECT_EQ(Joystick::OneShotTicks(-32768), 692u);
    EXPECT_EQ(Joystick::OneShotTicks(0), 16442u);
    EXPECT_EQ(Joystick::OneShotTicks(32767), 32192u);
    struct Case {
        const char* name;
        int32_t type;
        int16_t axes[4];
        uint8_t buttons;
        uint64_t ends[4];  // 0: never ends
        uint8_t nibble;
    };
    // Buttons pull their bits low. The standard stick has two, so 0x0F clears just bits 4 and 5
    // and leaves 0xC0, while the gamepad's 0x0A clears bits 5 and 7 and leaves 0x50. Gamepad axes
    // snap: 10000 counts as centre (16442) and 20000 as full travel (32192). The flight stick's
    // third axis never ends; its throttle is the fourth.
    const Case cases[] = {
        {"none", 0, {0, 0, 0, 0}, 0, {0, 0, 0, 0}, 0xF0},
        {"standard", 1, {-32768, 0, 0, 0}, 0x0F, {692, 16442, 0, 0}, 0xC0},
        {"gamepad", 2, {10000, 20000, 0, 0}, 0x0A, {16442, 32192, 0, 0}, 0x50},
        {"flight stick throttle", 3, {32767, 0, 0, -32768}, 0, {32192, 16442, 0, 692}, 0xF0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortsRig r;
        r.host.joystick_kind = c.type;
        for (int i = 0; i < 4; ++i) r.host.joystick_axes[i] = static_cast<uint16_t>(c.axes[i]);
        r.host.joystick_buttons[0] = c.buttons;
        EXPECT_EQ(r.In(0x201), c.nibble) << "no axis runs before the first write";
        r.sched.now = 1000;
        r.Out(0x201, 0);
        for (int i = 0; i < 4; ++i) {
            const uint8_t bit = static_cast<uint8_t>(1 << i);
            if (c.ends[i] == 0) {
                EXPECT_EQ(r.joystick.deadlines[i], Joystick::kNever);
                continue;
            }
            // The bit is high through the last tick before the deadline and low on the deadline
            // itself.
            EXPECT_TRUE(r.joystick.AxisBits(1000 + c.ends[i] - 1) & bit);
            EXPECT_FALSE(r.joystick.AxisBits(1000 + c.ends[i]) & bit);
        }
        uint8_t v;
        ASSERT_TRUE(r.io.Peek(0x201, 1000, &v));
        EXPECT_EQ(v & 0xF0, c.nibble);
        // The next change is the earliest axis to end: 692 ticks after the write for types 1 and
        // 3, 16442 for the gamepad, and no change at all without a joystick.
        EXPECT_EQ(r.io.PortChangeTime(0x201, 8, 1000), c.type ? 1000 + (c.type == 2 ? 16442u : 692u) : ~0ull);
    }
    PortsRig none;
    none.host.joystick_kind = 0;
    none.Out(0x201, 0);
    none.sched.now = 100000000;
    EXPECT_EQ(none.In(0x201), 0xFF) << "no joystick: the axes never end";
}

TEST(Joystick, FlightStickLatchesItsInput) {
    PortsRig r;
    r.host.joystick_kind = 3;
    r.host.joystick_hat = 1;  // up
    // The hat is reported as a button pattern, and up pulls the whole upper nibble low. That is
    // why the stick reports one input at a time and holds it until it is released; then the
    // waiting button shows as 0xE0.
    EXPECT_EQ(r.In(0x201) & 0xF0, 0x00);
    r.host.joystick_buttons[0] = 1;
    EXPECT_EQ(r.In(0x201) & 0xF0, 0x00) << "the hat stays latched while held";
    r.host.joystick_hat = 0;
    EXPECT_EQ(r.In(0x201) & 0xF0, 0xE0);
    r.host.joystick_buttons[0] = 0;
    EXPECT_EQ(r.In(0x201) & 0xF0, 0xF0);
    EXPECT_EQ(r.joystick.latched_input, Joystick::kNoInput);

    std::ostringstream o;
    // 9 is not a valid input. Saving keeps it as it is, so the load has to turn it into kNoInput.
    r.joystick.latched_input = 9;
    StateStream s = StateStream::ForSave(&o);
    r.joystick.SerializeState(s);
    std::istringstream in(o.str());
    StateStream l = StateStream::ForLoad(&in);
    Joystick j;
    j.SerializeState(l);
    EXPECT_EQ(j.latched_input, Joystick::kNoInput);
}

}  // namespace
