// The PS/2 mouse behind the 8042's auxiliary line, driven through the port
// bus as a driver does (command 0xD4, then polling port 0x64), and the serial
// mouse's packet builder.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "devices/keyboard.h"
#include "devices/keyboard_controller.h"
#include "devices/mouse.h"
#include "devices/pic.h"
#include "devices/system_board.h"
#include "devices/host_input.h"
#include "bus/io_bus.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "pic_setup.h"
#include "base/state_stream.h"

namespace {

// Reaches the mouse the way a driver does: port access goes through the I/O bus to the controller,
// which passes bytes to the attached mouse, and motion enters through HostInput. Only the
// controller's slot is run, so it drives the mouse's timing too.
struct MouseRig {
    MachineScheduler sched;
    MemoryBus memory;
    Pic pic;
    SystemBoard board;
    Keyboard kb;
    KeyboardController kbc;
    HostInput host;
    Mouse mouse;
    IoBus io;

    MouseRig() {
        ProgramPicsLikeFirmware(pic);
        board.memory = &memory;
        board.pic = &pic;
        board.firmware_configured = true;
        board.Reset();
        kb.Reset(0);
        mouse.host_input = &host;
        mouse.Reset(0);
        kbc.pic = &pic;
        kbc.scheduler = &sched;
        kbc.board = &board;
        kbc.keyboard = &kb;
        mouse.AttachTo(kbc.mouse);
        kbc.Reset();
        io.scheduler = &sched;
        io.pic = &pic;
        io.kbc = &kbc;
        io.board = &board;
    }
    void Advance(uint64_t until) {
        while (sched.next_event[kSlotKeyboardController] <= until) {
            sched.now = std::max(sched.now, sched.next_event[kSlotKeyboardController]);
            kbc.RunUntil(sched.now);
        }
        sched.now = std::max(sched.now, until);
    }
    uint8_t In(uint16_t port) { return io.In(port, nullptr); }
    void Out(uint16_t port, uint8_t v) {
        while (In(0x64) & 2) Advance(sched.next_event[kSlotKeyboardController]);
        io.Out(port, v, nullptr);
    }
    // Polls status bit 0 and returns the next byte from the mouse (or -1).
    int ReadAux(uint64_t limit = 2000000) {
        const uint64_t end = sched.now + limit;
        while (sched.now < end) {
            const uint8_t status = In(0x64);
            if (status & 1) {
                // A byte from the keyboard would fail here as well, so tests must finish with the
                // mouse before the keyboard has something to say.
                EXPECT_TRUE(status & 0x20) << "a mouse byte sets status bit 5";
                return In(0x60);
            }
            Advance(std::min(end, sched.next_event[kSlotKeyboardController]));
        }
        return -1;
    }
    // Command 0xD4 covers a single data byte, so each byte gets its own. Replies are read only
    // after all bytes are out. The result has exactly `replies` entries, with -1 for a reply that
    // did not come.
    std::vector<int> Send(std::initializer_list<int> bytes, size_t replies) {
        std::vector<int> out;
        for (int b : bytes) {
            Out(0x64, 0xD4);
            Out(0x60, static_cast<uint8_t>(b));
        }
        for (size_t i = 0; i < replies; ++i) out.push_back(ReadAux());
        return out;
    }
    // One command at a time, collecting `replies` bytes after each.
    std::vector<int> Each(std::initializer_list<int> bytes, size_t replies_each) {
        std::vector<int> out;
        for (int b : bytes) {
            auto r = Send({b}, replies_each);
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    }
    // Takes the two power-on bytes out of the way; left in place, they would be read as the
    // replies to a test's first command.
    void DrainPowerOn() {
        EXPECT_EQ(ReadAux(), 0xAA);
        EXPECT_EQ(ReadAux(), 0x00);
    }
};

TEST(Mouse, PowerOnSendsSelfTestResult) {
    MouseRig r;
    EXPECT_EQ(r.ReadAux(), 0xAA);
    EXPECT_EQ(r.ReadAux(), 0x00);
    EXPECT_EQ(r.ReadAux(), -1);
}

TEST(Mouse, CommandReplies) {
    struct Case {
        const char* name;
        std::vector<int> bytes;
        std::vector<int> replies;
    };
    // The first case sets sample rates 200, 100 and 80, the sequence that turns on a wheel mouse,
    // and the id stays 0x00. A bad value gets 0xFE and a second in a row 0xFC, while the mouse
    // goes on waiting for a good one; even 0xFF counts as a bad resolution there, not as a reset.
    // In the last case 0x50 is remote mode (0x40) plus 2:1 scaling (0x10), then resolution 1 and
    // rate 40.
    const Case cases[] = {
        {"no wheel mode", {0xF3, 0xC8, 0xF3, 0x64, 0xF3, 0x50, 0xF2}, {0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0x00}},
        {"resolution waits for a valid value", {0xE8, 0x07, 0x09, 0xFF, 0x03}, {0xFA, 0xFE, 0xFC, 0xFE, 0xFA}},
        {"bad sample rate", {0xF3, 0x0B, 0x0A}, {0xFA, 0xFE, 0xFA}},
        {"invalid commands", {0xED, 0xF1, 0xE6}, {0xFE, 0xFC, 0xFA}},
        {"wrap echoes", {0xEE, 0x12, 0x34, 0xEC}, {0xFA, 0x12, 0x34, 0xFA}},
        {"resend repeats the id", {0xF2, 0xFE}, {0xFA, 0x00, 0xFA, 0x00}},
        {"reset", {0xFF}, {0xFA, 0xAA, 0x00}},
        {"status",
         {0xF0, 0xE7, 0xE8, 0x01, 0xF3, 0x28, 0xE9},
         {0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0xFA, 0x50, 0x01, 0x28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Modes, rates and half-finished commands stay in the mouse, so each case starts with a
        // new one.
        MouseRig r;
        r.DrainPowerOn();
        std::vector<int> got;
        for (int b : c.bytes) {
            r.Out(0x64, 0xD4);
            r.Out(0x60, static_cast<uint8_t>(b));
            // Every byte is answered before the next one is sent.
            for (int v; (v = r.ReadAux(200000)) >= 0;) got.push_back(v);
        }
        EXPECT_EQ(got, c.replies);
    }
    MouseRig r;
    r.DrainPowerOn();
    r.Each({0xE8, 0x07, 0x03}, 1);
    EXPECT_EQ(r.mouse.resolution, 3);
    r.Each({0xEE, 0xEC}, 1);
    EXPECT_EQ(r.mouse.wrap, 0);
    EXPECT_EQ(r.mouse.reporting, 0);
    EXPECT_EQ(r.mouse.remote, 0);
}

TEST(Mouse, StreamPacketsScalingAndOverflow) {
    struct Case {
        const char* name;
        std::vector<int> setup;
        int dx, dy;
        std::vector<int> packet;
    };
    // Resolution 3 makes one count of each unit, and resolution 0 needs eight: 17 units give 2
    // counts. Host motion grows downwards but packets count upwards, so 7 becomes -7 (0xF9), and
    // 0x38 is the fixed bit 0x08 with both sign bits. 300 does not fit, so the packet holds 0xFF
    // with the overflow bit 0x40.
    const Case cases[] = {
        {"2:1 scales 4 to 6", {0xE8, 0x03, 0xE7, 0xF4}, 4, 0, {0x08, 0x06, 0x00}},
        {"left and down", {0xE8, 0x03, 0xF4}, -5, 7, {0x38, 0xFB, 0xF9}},
        {"overflow", {0xE8, 0x03, 0xF4}, 300, 0, {0x48, 0xFF, 0x00}},
        {"resolution 0 needs eight units", {0xE8, 0x00, 0xF4}, 17, 0, {0x08, 0x02, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MouseRig r;
        r.DrainPowerOn();
        for (int b : c.setup) EXPECT_EQ(r.Send({b}, 1)[0], 0xFA);
        r.host.AddMotion(c.dx, c.dy);
        std::vector<int> got;
        for (size_t i = 0; i < 3; ++i) got.push_back(r.ReadAux(3000000));
        EXPECT_EQ(got, c.packet);
        // Nothing is left over even after an overflow: the excess over one packet is dropped, not
        // sent later.
        EXPECT_EQ(r.mouse.motion_x, 0);
    }
    // The remainder of resolution 0 carries to the next packet.
    MouseRig r;
    r.DrainPowerOn();
    for (int b : {0xE8, 0x00, 0xF4}) r.Send({b}, 1);
    r.host.AddMotion(7, 0);
    EXPECT_EQ(r.ReadAux(3000000), -1) << "seven units are less than one count";
    r.host.AddMotion(1, 0);
    EXPECT_EQ(r.ReadAux(3000000), 0x08);
    EXPECT_EQ(r.ReadAux(), 0x01);
}

TEST(Mouse, RemoteModeReadsUnscaledAndRaisesIrq12) {
    MouseRig r;
    r.DrainPowerOn();
    r.Out(0x64, 0x60);
    r.Out(0x60, 0x02);  // IRQ 12 enabled
    for (int b : {0xE8, 0x03, 0xE7, 0xF0}) EXPECT_EQ(r.Send({b}, 1)[0], 0xFA);
    r.host.AddMotion(4, 0);
    // About 35 ms, several sample periods in stream mode, so silence here is due to remote mode.
    r.Advance(r.sched.now + 1000000);
    EXPECT_FALSE(r.In(0x64) & 1) << "remote mode sends nothing by itself";
    // Written by hand because Send would read the 0xFA at once, and the interrupt request has to
    // be checked while that byte is still waiting.
    r.Out(0x64, 0xD4);
    r.Out(0x60, 0xEB);
    while (!(r.In(0x64) & 1)) r.Advance(r.sched.next_event[kSlotKeyboardController]);
    EXPECT_TRUE(r.pic.slave.irr & 0x10) << "IRQ 12 while a mouse byte waits";
    EXPECT_EQ(r.In(0x60), 0xFA);
    EXPECT_EQ(r.ReadAux(), 0x08);
    EXPECT_EQ(r.ReadAux(), 0x04) << "remote reads are not scaled";
    EXPECT_EQ(r.ReadAux(), 0x00);
}

TEST(Mouse, MotionSpreadsOverTheFrame) {
    HostInput h;
    h.BeginFrame(1000);
    h.AddMotion(100, 0);
    h.BeginFrame(2000);  // the 100 units belong to the frame 2000..3000
    EXPECT_EQ(h.frame_length, 1000u);
    // Motion is released in step with time: a quarter of the frame gives 25 of 100 units, and half
    // gives 50, less the 25 already taken. At the end 50 are due but the limit lets out 10, so 40
    // stay pending.
    EXPECT_EQ(h.TakeMotion(0, 2250, 1000), 25);
    EXPECT_EQ(h.TakeMotion(0, 2500, 1000), 25);
    EXPECT_EQ(h.TakeMotion(0, 3000, 10), 10) << "the limit holds back the rest";
    EXPECT_EQ(h.pending_dx, 40);
}

TEST(Mouse, SerialPacketsLimitAndCarry) {
    HostInput h;
    SerialMouseState m;
    m.host_input = &h;
    m.on = 1;
    h.AddMotion(200, -10);
    Mouse::BuildSerialPacket(m, 1000);
    ASSERT_EQ(m.pending, 3);
    // The first byte carries the top two bits of each axis: 0x4D has 01 for X and 11 for Y. With
    // 0x3F, X is 64 + 63 = 127, the most one packet holds, and with 0x36, Y is -10. The remaining
    // 73 units go into the next packet as 0x41 0x09.
    EXPECT_EQ(std::vector<int>(m.packet, m.packet + 3), (std::vector<int>{0x4D, 0x3F, 0x36}));
    EXPECT_EQ(m.next_byte_time, 1000 + Mouse::kSerialBytePeriod);
    // Stands for the serial port having sent all three bytes, so that another packet can be built.
    m.pending = 0;
    Mouse::BuildSerialPacket(m, 2000);
    EXPECT_EQ(std::vector<int>(m.packet, m.packet + 3), (std::vector<int>{0x41, 0x09, 0x00}));
    m.pending = 0;
    h.mouse_buttons = 1;
    Mouse::BuildSerialPacket(m, 3000);
    EXPECT_EQ(m.packet[0], 0x60) << "a button change alone makes a packet";
    m.pending = 0;
    m.next_byte_time = SerialMouseState::kNone;
    Mouse::BuildSerialPacket(m, 4000);
    // With no motion and no button change there is no packet; the mouse looks again one byte
    // period later.
    EXPECT_EQ(m.pending, 0);
    EXPECT_EQ(m.next_sample_time, 4000 + Mouse::kSerialBytePeriod);
}

TEST(Mouse, StateRoundTripAndRepairs) {
    MouseRig r;
    r.DrainPowerOn();
    for (int b : {0xE8, 0x00, 0xF4}) r.Send({b}, 1);
    r.host.AddMotion(5, -3);
    // About 14 ms, more than one sample period at the default rate. The 5 and -3 units are under
    // the eight that make a count, so they end up in the remainders, which the saved state has to
    // keep.
    r.Advance(r.sched.now + 400000);
    auto save = [](Mouse& m) {
        std::ostringstream o;
        StateStream s = StateStream::ForSave(&o);
        m.SerializeState(s);
        return o.str();
    };
    const std::string first = save(r.mouse);
    Mouse loaded;
    std::istringstream in(first);
    StateStream l = StateStream::ForLoad(&in);
    loaded.SerializeState(l);
    EXPECT_EQ(save(loaded), first);
    EXPECT_EQ(loaded.remainder_x, r.mouse.remainder_x);

    Mouse bad;
    bad.sample_rate = 33;
    bad.queue_count = 12;
    bad.resolution = 7;
    bad.motion_x = 1 << 30;
    bad.remainder_y = -100;
    std::istringstream bad_in(save(bad));
    StateStream bl = StateStream::ForLoad(&bad_in);
    // Loads over a mouse that already holds good state, so each repaired value must really be
    // written. Rate 33 is not one the mouse supports and becomes 100, while the other fields are
    // cut to the nearest limit. A remainder is what is left below eight units, hence -7.
    loaded.SerializeState(bl);
    EXPECT_EQ(loaded.sample_rate, 100);
    EXPECT_EQ(loaded.queue_count, 8);
    EXPECT_EQ(loaded.resolution, 3);
    EXPECT_EQ(loaded.motion_x, Mouse::kMotionLimit);
    EXPECT_EQ(loaded.remainder_y, -7);
}

}  // namespace
