// Keyboard controller and keyboard: ports 0x60/0x64 driven as the processor
// does, time advanced through the controller's scheduler slot.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "devices/keyboard.h"
#include "devices/keyboard_controller.h"
#include "devices/pic.h"
#include "devices/system_board.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "base/state_stream.h"

namespace {

// Pops the ring straight from the keyboard's fields, oldest byte first, so a test sees the raw
// scan codes with no controller in between. The mask 63 wraps the head in the 64-byte ring, and
// the queue is left empty for the next comparison.
std::vector<uint8_t> Drain(Keyboard& kb) {
    std::vector<uint8_t> out;
    while (kb.queue_count) {
        out.push_back(kb.queue[kb.queue_head]);
        kb.queue_head = (kb.queue_head + 1) & 63;
        kb.queue_count--;
    }
    return out;
}

// The set is chosen after Reset, which would otherwise be free to replace it. CompleteSelfTest
// ends the phase in which KeyDown refuses keys, and clearing reply_count drops the waiting
// self-test reply, so only key bytes follow.
Keyboard ScanningKeyboard(int set) {
    Keyboard kb;
    kb.Reset(0);
    kb.scan_code_set = static_cast<uint8_t>(set);
    kb.CompleteSelfTest(0);
    kb.reply_count = 0;
    return kb;
}

// Key numbers are set 1 codes, with bit 7 marking the E0-prefixed keys: 0x9D is right Ctrl, 0x1D
// with the prefix. The cases cover the keys whose bytes depend on Shift, Ctrl, Alt or Num Lock at
// the time of the press.
TEST(Keyboard, ScanCodeSequences) {
    struct Case {
        const char* name;
        int set;
        std::vector<int> held;
        bool num_lock;
        int key;
        std::vector<uint8_t> make;
        std::vector<uint8_t> brk;
    };
    // In set 1 a release is the make code plus 0x80 (1E, 9E); in set 2 it is F0 before the code.
    // E0 2A and E0 AA are false shifts wrapped round a key: Home under Num Lock gets one pressed,
    // keypad slash under left Shift gets the real one lifted and then restored. Pause has an empty
    // release because its whole sequence goes out on the press.
    const Case cases[] = {
        {"A set 1", 1, {}, false, 0x1E, {0x1E}, {0x9E}},
        {"A set 2", 2, {}, false, 0x1E, {0x1C}, {0xF0, 0x1C}},
        {"right ctrl set 2", 2, {}, false, 0x9D, {0xE0, 0x14}, {0xE0, 0xF0, 0x14}},
        {"home with num lock", 1, {}, true, 0xC7, {0xE0, 0x2A, 0xE0, 0x47}, {0xE0, 0xC7, 0xE0, 0xAA}},
        {"home with num lock set 2", 2, {}, true, 0xC7, {0xE0, 0x12, 0xE0, 0x6C}, {0xE0, 0xF0, 0x6C, 0xE0, 0xF0, 0x12}},
        {"home plain", 1, {}, false, 0xC7, {0xE0, 0x47}, {0xE0, 0xC7}},
        {"home shift num lock", 1, {0x2A}, true, 0xC7, {0xE0, 0x47}, {0xE0, 0xC7}},
        {"keypad slash with left shift", 1, {0x2A}, false, 0xB5, {0xE0, 0xAA, 0xE0, 0x35}, {0xE0, 0xB5, 0xE0, 0x2A}},
        {"keypad slash with right shift", 1, {0x36}, false, 0xB5, {0xE0, 0xB6, 0xE0, 0x35}, {0xE0, 0xB5, 0xE0, 0x36}},
        {"print screen alone", 1, {}, false, 0xB7, {0xE0, 0x2A, 0xE0, 0x37}, {0xE0, 0xB7, 0xE0, 0xAA}},
        {"print screen shift", 1, {0x2A}, false, 0xB7, {0xE0, 0x37}, {0xE0, 0xB7}},
        {"sysrq set 1", 1, {0x38}, false, 0xB7, {0x54}, {0xD4}},
        {"sysrq set 2", 2, {0x38}, false, 0xB7, {0x84}, {0xF0, 0x84}},
        {"pause set 1", 1, {}, false, 0xC5, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {}},
        {"pause set 2", 2, {}, false, 0xC5, {0xE1, 0x14, 0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77}, {}},
        {"ctrl pause set 1", 1, {0x1D}, false, 0xC5, {0xE0, 0x46, 0xE0, 0xC6}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Keyboard kb = ScanningKeyboard(c.set);
        kb.num_lock = c.num_lock;
        for (int k : c.held) kb.KeyDown(k, 0);
        // The held modifiers have queued their own make codes; they are dropped here so that only
        // the tested key's bytes are compared.
        Drain(kb);
        EXPECT_TRUE(kb.KeyDown(c.key, 0));
        EXPECT_EQ(Drain(kb), c.make);
        kb.KeyUp(c.key, 0);
        EXPECT_EQ(Drain(kb), c.brk);
    }
}

// The state of Shift at the release decides the bytes. The press lifted Shift with E0 AA, but as
// the user has let go since, sending E0 2A after E0 B5 would leave the guest with a Shift that
// nothing releases.
TEST(Keyboard, KeypadSlashReleaseAfterShiftWasReleased) {
    Keyboard kb = ScanningKeyboard(1);
    kb.KeyDown(0x2A, 0);
    kb.KeyDown(0xB5, 0);
    kb.KeyUp(0x2A, 0);
    Drain(kb);
    kb.KeyUp(0xB5, 0);
    EXPECT_EQ(Drain(kb), (std::vector<uint8_t>{0xE0, 0xB5}));
}

TEST(Keyboard, InvalidKeysAndRejections) {
    Keyboard kb;
    kb.Reset(0);
    EXPECT_FALSE(kb.KeyDown(0x1E, 0)) << "not scanning before the self-test";
    // Setting the flag directly skips the self-test, so the refusals below come from the key codes
    // alone.
    kb.scanning = 1;
    for (int code : {0, 0x55, 0x59, 0x5A, 0x60, 0xD5, 256}) EXPECT_FALSE(kb.KeyDown(code, 0)) << code;
    // Overrun: a press that would leave more than 16 bytes queued.
    for (int i = 0; i < 8; i++) kb.queue[kb.queue_count++] = 0x11;
    // Each cursor key takes two bytes in set 2, E0 and its code, so four of them fill 8 + 8 = 16
    // exactly and are still accepted.
    for (int code : {0xC8, 0xD0, 0xCB, 0xCD}) EXPECT_TRUE(kb.KeyDown(code, 0));  // 8 more bytes
    EXPECT_EQ(kb.queue_count, 16);
    // This press would make 17 bytes, so it is refused and an overrun byte goes in at index 16
    // instead. The count therefore reaches 17, one past the limit for keys.
    EXPECT_FALSE(kb.KeyDown(0x1E, 0));
    EXPECT_EQ(kb.queue_count, 17);
    EXPECT_EQ(kb.queue[16], 0x00) << "set 2 overrun byte";
    EXPECT_FALSE(kb.KeyDown(0x1F, 0));
    EXPECT_EQ(kb.queue_count, 17) << "one overrun byte per episode";
}

// Times are in ticks of 28.63636 MHz. The 500 ms delay is 14318180 ticks, and the 91740 us period
// is 2627099.67 ticks, cut to 2627099.
TEST(Keyboard, TypematicTiming) {
    Keyboard kb = ScanningKeyboard(1);
    kb.may_send = 1;
    kb.KeyDown(0x1E, 1000);
    EXPECT_EQ(kb.typematic_time, 1000 + 14318180ull);
    Drain(kb);
    kb.RepeatKey(kb.typematic_time);
    EXPECT_EQ(Drain(kb), (std::vector<uint8_t>{0x1E}));
    EXPECT_EQ(kb.typematic_time, 1000 + 14318180ull + 2627099ull);
    EXPECT_EQ(kb.TypematicDelayMs(), 500);
    EXPECT_EQ(kb.TypematicPeriodUs(), 91740);
    // Pause replaces A as the last key pressed, so repeating stops altogether even though A was
    // not released.
    kb.KeyDown(0xC5, 2000);
    EXPECT_EQ(kb.typematic_key, 0) << "pause never repeats";
    EXPECT_EQ(kb.typematic_time, Keyboard::kNone);
}

// A controller with a real keyboard, interrupt controllers and system board but no processor. Time
// moves only when a test calls Advance or a helper that does so, and a port write alone leaves its
// byte in the input buffer until then.
struct KbcRig {
    MachineScheduler sched;
    MemoryBus memory;
    Pic pic;
    SystemBoard board;
    Keyboard kb;
    KeyboardController kbc;
    KbcRig(bool firmware_configured = true) {
        // The 8259 takes its set-up as a fixed sequence: after 0x11 on the first port, the next
        // three writes to the second port are the vector base, the cascade wiring and the mode.
        // Reordering them would load the wrong registers. The bases are 0x08 and 0x70, with the
        // slave on IRQ 2.
        pic.WritePort(0x20, 0x11);
        pic.WritePort(0x21, 0x08);
        pic.WritePort(0x21, 0x04);
        pic.WritePort(0x21, 0x01);
        pic.WritePort(0xA0, 0x11);
        pic.WritePort(0xA1, 0x70);
        pic.WritePort(0xA1, 0x02);
        pic.WritePort(0xA1, 0x01);
        board.memory = &memory;
        board.pic = &pic;
        board.firmware_configured = firmware_configured;
        board.Reset();
        kb.Reset(0);
        kbc.pic = &pic;
        kbc.scheduler = &sched;
        kbc.board = &board;
        kbc.keyboard = &kb;
        // The controller is reset last, once its pointers are set and the board has been reset.
        // Its starting output port depends on firmware_configured: 0xCD when true, 0xCF when
        // false.
        kbc.Reset();
    }
    // Advances the machine time, running slot 5 as the run loop does.
    void Advance(uint64_t until) {
        while (sched.next_event[kSlotKeyboardController] <= until) {
            // An event may already be overdue; taking the larger value keeps the clock from
            // running backwards. RunUntil has to move the slot's next event past `until`, or this
            // loop would not end.
            sched.now = std::max(sched.now, sched.next_event[kSlotKeyboardController]);
            kbc.RunUntil(sched.now);
        }
        sched.now = std::max(sched.now, until);
    }
    uint8_t Status() { return kbc.ReadPort(0x64, sched.now); }
    // Waits for the input buffer to empty, as a driver does, then writes.
    void WaitInput() {
        while (kbc.ReadPort(0x64, sched.now) & 2) Advance(sched.next_event[kSlotKeyboardController]);
    }
    // Key events reach the keyboard between two catch-ups of the controller.
    void Key(int code, bool down) {
        // Catching up first means the controller has dealt with everything before this moment when
        // the key changes the keyboard's queue.
        kbc.RunUntil(sched.now);
        if (down)
            kb.KeyDown(code, sched.now);
        else
            kb.KeyUp(code, sched.now);
        // The key went in behind the controller's back, so the slot still holds a time worked out
        // without it. Without this call the new byte could sit unnoticed.
        kbc.ScheduleNextEvent();
    }
    void Command(uint8_t c) {
        WaitInput();
        kbc.WritePort(0x64, c, sched.now);
    }
    void Data(uint8_t d) {
        WaitInput();
        kbc.WritePort(0x60, d, sched.now);
    }
    // Polls status bit 0 like a driver and returns the byte (or -1).
    int ReadByte(uint64_t limit = 20000000) {
        // The default limit is about 0.7 s, long enough to cover the keyboard's 300 ms self-test.
        const uint64_t end = sched.now + limit;
        while (sched.now < end) {
            if (Status() & 1) return kbc.ReadPort(0x60, sched.now);
            // Jumps straight to the next event instead of stepping, but no further than the limit,
            // so a byte that does not come ends in -1 rather than an endless loop.
            Advance(std::min(end, sched.next_event[kSlotKeyboardController]));
        }
        return -1;
    }
};

TEST(KeyboardController, SelfTestAndInterfaceDisable) {
    KbcRig r;
    r.Command(0xAA);
    EXPECT_EQ(r.ReadByte(), 0x55);
    // The controller's self-test sets the system flag (0x04) and both disable bits (0x10 keyboard,
    // 0x20 mouse) in the command byte. That is why the keyboard's own 0xAA has to wait for command
    // 0xAE.
    EXPECT_EQ(r.kbc.ram[0] & 0x34, 0x34);
    r.Advance(r.kb.self_test_time + 1000000);
    EXPECT_EQ(r.Status() & 1, 0) << "the keyboard cannot send while disabled";
    r.Command(0xAE);
    EXPECT_EQ(r.ReadByte(), 0xAA);
}

TEST(KeyboardController, KeyboardResetReplyAfterDelay) {
    KbcRig r;
    r.Advance(r.kb.self_test_time);
    EXPECT_EQ(r.ReadByte(), 0xAA) << "power-on self-test";
    const uint64_t sent = r.sched.now;
    r.Data(0xFF);
    EXPECT_EQ(r.ReadByte(), 0xFA);
    // The keyboard acts on the byte 572 ticks (20 us) plus 26249 ticks (about 917 us) after the
    // write. Its self-test then lasts 8590908 ticks, which is 300 ms.
    const uint64_t processed = sent + 572 + 26249;
    EXPECT_EQ(r.kb.self_test_time, processed + 8590908);
    EXPECT_FALSE(r.kb.KeyDown(0x1E, r.sched.now)) << "rejected until the self-test ends";
    EXPECT_EQ(r.ReadByte(), 0xAA);
    EXPECT_GE(r.sched.now, processed + 8590908);
}

TEST(KeyboardController, OutputPortA20AndResets) {
    KbcRig r;
    EXPECT_EQ(r.kbc.output_port, 0xCD);
    r.Command(0xD0);
    EXPECT_EQ(r.ReadByte(), 0xCD);
    EXPECT_EQ(r.memory.a20_gate, 1) << "A20 on through port 0x92 after reset";
    // Bit 1 of the output port is 0 in 0xCD, so port 0x92 alone was holding A20 on and clearing it
    // turns the gate off. Either source is enough to open the gate.
    r.board.WritePort(0x92, 0x00, 0);
    EXPECT_EQ(r.memory.a20_gate, 0);
    r.Command(0xD1);
    // 0xDF and 0xDD differ only in bit 1, the A20 bit. Both keep bit 0 set, since writing that bit
    // as 0 resets the processor.
    r.Data(0xDF);
    r.Advance(r.sched.now + 2000);
    EXPECT_EQ(r.memory.a20_gate, 1);
    r.Command(0xD1);
    r.Data(0xDD);
    r.Advance(r.sched.now + 2000);
    EXPECT_EQ(r.memory.a20_gate, 0);
    EXPECT_EQ(r.board.reset_pending, 0);

    struct Case {
        std::vector<std::pair<bool, uint8_t>> writes;  // (command port, byte)
        bool resets;
    };
    // 0xDC clears bit 0 of the output port. Commands 0xF0 to 0xFF pulse low the lines whose bits
    // are 0 in the low four: 0xFE pulses only the reset line, 0xF0 pulses all four and 0xFF none.
    const Case cases[] = {
        {{{true, 0xD1}, {false, 0xDC}}, true},
        {{{true, 0xFE}}, true},
        {{{true, 0xF0}}, true},
        {{{true, 0xFF}}, false},
    };
    for (const auto& c : cases) {
        KbcRig k;
        for (auto [cmd, b] : c.writes) {
            if (cmd)
                k.Command(b);
            else
                k.Data(b);
            k.Advance(k.sched.now + 2000);
        }
        EXPECT_EQ(k.board.reset_pending != 0, c.resets);
        if (c.resets) {
            EXPECT_EQ(k.board.reset_sources, SystemBoard::kResetKeyboard);
        }
    }
    KbcRig legacy(false);
    EXPECT_EQ(legacy.kbc.output_port, 0xCF);
    legacy.Command(0xD0);
    EXPECT_EQ(legacy.ReadByte(), 0xCF);
}

TEST(KeyboardController, TranslationOfSet2) {
    KbcRig r;
    r.Advance(r.kb.self_test_time);
    r.ReadByte();
    r.Command(0x60);
    r.Data(0x41);  // translate, IRQ 1 enabled
    // The new command byte must be taken before the key is pressed, or the key could be sent
    // untranslated and without an interrupt.
    r.Advance(r.sched.now + 2000);
    r.Key(0x1E, true);
    // The keyboard sends 0x1C in set 2, and the controller's table turns it back into 0x1E. An E0
    // prefix passes through unchanged, as the right Ctrl case shows.
    EXPECT_EQ(r.ReadByte(), 0x1E);
    EXPECT_EQ(r.pic.master.irr & 0x02, 0);  // line fell with the read
    r.Key(0x1E, false);
    EXPECT_EQ(r.ReadByte(), 0x9E) << "F0 1C becomes one byte";
    r.Key(0x9D, true);  // right ctrl: E0 14
    EXPECT_EQ(r.ReadByte(), 0xE0);
    EXPECT_EQ(r.ReadByte(), 0x1D);
    // Scan code set query: FA then 02, which translation turns into 0x41.
    r.Data(0xF0);
    EXPECT_EQ(r.ReadByte(), 0xFA);
    r.Data(0x00);
    EXPECT_EQ(r.ReadByte(), 0xFA);
    EXPECT_EQ(r.ReadByte(), 0x41);
}

// Runs each valid key below 0x80 through the keyboard's set 2 table and back, so the two tables
// cannot drift apart. Only 0x83 and 0x84 lie beyond the 128 translated codes and need their own
// results, 0x41 and 0x54.
TEST(KeyboardController, TranslationTableInvertsTheKeyboardTable) {
    for (int code = 1; code < 0x80; code++) {
        if (!Keyboard::ValidKey(code)) continue;
        const uint8_t set2 = Keyboard::kSet2[code];
        const uint8_t back = set2 < 0x80 ? KeyboardController::kTranslate[set2] : (set2 == 0x83 ? 0x41 : 0x54);
        EXPECT_EQ(back, code) << std::hex << code;
    }
}

TEST(KeyboardController, KeyboardCommands) {
    KbcRig r;
    r.Advance(r.kb.self_test_time);
    r.ReadByte();
    // Sends one byte at a time and collects replies until about 7 ms pass in silence. Translation
    // is off in this rig, so the replies are the keyboard's raw bytes. The checks below build on
    // each other's state.
    auto send = [&](std::vector<uint8_t> bytes) {
        std::vector<int> replies;
        for (uint8_t b : bytes) {
            r.Data(b);
            int v;
            while ((v = r.ReadByte(200000)) >= 0) replies.push_back(v);
        }
        return replies;
    };
    EXPECT_EQ(send({0xF0, 0x00}), (std::vector<int>{0xFA, 0xFA, 0x02}));
    // Set 3 is acknowledged like the others but not taken up: the set stays 2.
    EXPECT_EQ(send({0xF0, 0x03}), (std::vector<int>{0xFA, 0xFA}));
    EXPECT_EQ(r.kb.scan_code_set, 2);
    EXPECT_EQ(send({0xF0, 0x01}), (std::vector<int>{0xFA, 0xFA}));
    EXPECT_EQ(r.kb.scan_code_set, 1);
    EXPECT_EQ(send({0xED, 0xF4}), (std::vector<int>{0xFA, 0xFA})) << "a command ends the parameter wait";
    EXPECT_EQ(r.kb.leds, 0);
    EXPECT_EQ(send({0xED, 0x07}), (std::vector<int>{0xFA, 0xFA}));
    EXPECT_EQ(r.kb.leds, 7);
    EXPECT_EQ(send({0xEE}), (std::vector<int>{0xEE}));
    EXPECT_EQ(send({0xF2}), (std::vector<int>{0xFA, 0xAB, 0x83}));
    EXPECT_EQ(send({0xFE}), (std::vector<int>{0x83})) << "resend repeats the last byte sent";
    EXPECT_EQ(send({0x12}), (std::vector<int>{0xFE}));
    EXPECT_EQ(send({0xFE}), (std::vector<int>{0x83})) << "FE itself is never recorded";
    EXPECT_EQ(send({0xF3, 0x7F}), (std::vector<int>{0xFA, 0xFA}));
    EXPECT_EQ(r.kb.typematic, 0x7F);
}

TEST(KeyboardController, AuxTimeOutWithoutMouse) {
    KbcRig r;
    r.Command(0xD4);
    r.Data(0xFF);
    // Lets the controller take the byte meant for the mouse, so the 15 ms time-out (429545 ticks)
    // can be measured from here.
    r.Advance(r.sched.now + 572 + 572);
    const uint64_t taken = r.sched.now;
    r.Advance(taken + 429545 - 2000);
    EXPECT_EQ(r.Status() & 1, 0);
    r.Advance(taken + 429545);
    // 0x71 is output full (0x01), keyboard not locked (0x10), mouse byte (0x20) and time-out
    // (0x40). Reading the 0xFE clears the full, mouse and time-out bits together.
    EXPECT_EQ(r.Status(), 0x71);
    EXPECT_EQ(r.kbc.ReadPort(0x60, r.sched.now), 0xFE);
    EXPECT_EQ(r.Status() & 0x61, 0);
}

TEST(KeyboardController, OutputBufferQueueAndIrqs) {
    KbcRig r;
    r.Command(0x60);
    r.Data(0x03);  // both IRQs enabled
    r.Advance(r.sched.now + 2000);
    r.Command(0xD2);
    r.Data(0x11);
    r.Command(0xD3);
    r.Data(0x22);
    r.Advance(r.sched.now + 2000);
    // Command 0xD2 places a byte as if from the keyboard, 0xD3 as if from the mouse. The first is
    // still unread, so the second waits in the pending slot and must not overwrite it.
    EXPECT_EQ(r.kbc.output_byte, 0x11);
    EXPECT_EQ(r.kbc.pending_present, 1);
    EXPECT_EQ(r.pic.master.irr & 0x02, 0x02);
    EXPECT_EQ(r.kbc.ReadPort(0x60, r.sched.now), 0x11);
    const uint64_t read_at = r.sched.now;
    // The waiting byte moves up 572 ticks after the read, not at once, which gives the interrupt
    // line time to fall between the two bytes.
    r.Advance(read_at + 571);
    EXPECT_EQ(r.Status() & 1, 0);
    r.Advance(read_at + 572);
    EXPECT_EQ(r.Status() & 0x21, 0x21);
    EXPECT_EQ(r.pic.slave.irr & 0x10, 0x10) << "IRQ 12 for a mouse byte";
    r.Command(0x60);
    r.Data(0x01);
    r.Advance(r.sched.now + 2000);
    EXPECT_EQ(r.pic.slave.lines & 0x10, 0) << "clearing bit 1 drops IRQ 12";
    EXPECT_EQ(r.kbc.ReadPort(0x60, r.sched.now), 0x22);
    EXPECT_EQ(r.kbc.ReadPort(0x60, r.sched.now), 0x22) << "an empty buffer reads the last byte again";
}

TEST(KeyboardController, StateRoundTripAndBadBlocks) {
    KbcRig r;
    r.Advance(r.kb.self_test_time);
    r.kb.KeyDown(0x1E, r.sched.now);
    r.Command(0xD2);
    r.Data(0x5A);
    // Long enough for 0x5A to reach the output buffer, so the saved state holds an unread byte and
    // a key that is still down.
    r.Advance(r.sched.now + 700);
    std::stringstream kbc_bytes, kb_bytes;
    StateStream o1 = StateStream::ForSave(&kbc_bytes), o2 = StateStream::ForSave(&kb_bytes);
    r.kbc.SerializeState(o1);
    r.kb.SerializeState(o2);
    // The exact sizes guard the layout. The offsets patched further down rely on it, so a field
    // added or moved means changing those as well.
    ASSERT_EQ(kbc_bytes.str().size(), 32u + 13 + 24);
    ASSERT_EQ(kb_bytes.str().size(), 64u + 3 + 4 + 10 + 256 + 1 + 32);

    KbcRig fresh;
    StateStream i1 = StateStream::ForLoad(&kb_bytes), i2 = StateStream::ForLoad(&kbc_bytes);
    fresh.kb.SerializeState(i1);
    fresh.kbc.SerializeState(i2);
    std::stringstream again1, again2;
    StateStream a1 = StateStream::ForSave(&again1), a2 = StateStream::ForSave(&again2);
    fresh.kbc.SerializeState(a1);
    fresh.kb.SerializeState(a2);
    // Saving the loaded devices again and comparing the bytes covers every saved field without
    // naming them.
    EXPECT_EQ(again1.str(), kbc_bytes.str());
    EXPECT_EQ(again2.str(), kb_bytes.str());

    std::string kb_bad = kb_bytes.str();
    // Each damaged value must come back in range: the head is masked (0xC5 & 63 = 5), the count is
    // cut to 64, the reply count to 4 and the LEDs to 3 bits, while an unknown scan code set falls
    // back to 2.
    kb_bad[64] = static_cast<char>(0xC5);  // head
    kb_bad[65] = static_cast<char>(0xFF);  // count
    kb_bad[71] = 9;                        // reply count
    kb_bad[77] = 5;                        // scan code set
    kb_bad[78] = static_cast<char>(0xFF);  // LEDs
    kb_bad[81 + 256] = 0x59;               // typematic key: not a key
    std::stringstream bad(kb_bad);
    Keyboard kb;
    StateStream in = StateStream::ForLoad(&bad);
    kb.SerializeState(in);
    EXPECT_EQ(kb.queue_head, 0x05);
    EXPECT_EQ(kb.queue_count, 64);
    EXPECT_EQ(kb.reply_count, 4);
    EXPECT_EQ(kb.scan_code_set, 2);
    EXPECT_EQ(kb.leds, 7);
    EXPECT_EQ(kb.typematic_key, 0);
    // With no valid key to repeat, the repeat time has to go as well, or an event would be due for
    // nothing.
    EXPECT_EQ(kb.typematic_time, Keyboard::kNone);

    std::string kbc_bad = kbc_bytes.str();
    kbc_bad[32 + 8] = 0;  // input empty, yet an input time
    // Bytes 45 to 52 are the first 8-byte time after the 32 + 13 bytes before it. With the input
    // flag cleared, loading must discard this time instead of scheduling a byte that is not there.
    for (int i = 0; i < 8; i++) kbc_bad[45 + i] = 0x10;
    std::stringstream bad2(kbc_bad);
    KbcRig k2;
    StateStream in2 = StateStream::ForLoad(&bad2);
    k2.kbc.SerializeState(in2);
    EXPECT_EQ(k2.kbc.input_time, KeyboardController::kNone);
}

}  // namespace
