// The joystick tool, the input state reader and the COM and LPT status
// readers, through the server's queue on a powered machine.

#include "devices/keyboard.h"
#include "devices/host_input.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Checks what the joystick, input state, serial, parallel and keyboard status tools answer, and
// that the answers agree with the emulated devices. Calls go through the tool server with Call,
// while hardware-side changes are made by port writes or by setting device fields directly, and a
// later Call shows their effect. Order matters within a test, since the plugged joystick, UART
// registers and key table keep what earlier steps left in them. Refused calls are compared as
// whole objects, so an extra field in the answer fails too.
TEST_F(ToolsTest, JoystickToolRefusals) {
    ASSERT_EQ(Call("joystick_set", {{"device", "standard"}})["device"], "standard");
    struct Case {
        json args;
        const char* error;
    };
    const Case cases[] = {
        {{{"ax", 40000}, {"device", "none"}}, "ax must be -32768 to 32767"},
        {{{"buttons", {3}}}, "The standard joystick has only buttons 1-2"},
        {{{"bx", 0}}, "The standard joystick has no bx axis"},
        {{{"by", 0}}, "The standard joystick has no by axis"},
        {{{"hat", "up"}}, "The standard joystick has no hat"},
        {{{"device", "none"}, {"ay", 5}}, "No joystick is plugged in, so there is no ay axis"},
        {{{"device", "none"}, {"buttons", {1}}}, "No joystick is plugged in, so there are no buttons"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call("joystick_set", c.args), json::object({{"error", c.error}})) << c.args;
    }
    EXPECT_EQ(emu_core->HostInputView()->joystick_kind, 1) << "a refused call changes nothing";
    json ok = Call("joystick_set", {{"ax", -32768}, {"ay", 32767}});
    EXPECT_EQ(ok["success"], true) << ok;
    EXPECT_EQ(ok["injected"]["axes"], json({{"ax", -32768}, {"ay", 32767}, {"bx", 0}, {"by", 0}}));
}

TEST_F(ToolsTest, JoystickToolDrivesTheGamePort) {
    // The hat direction is split into its parts in the answer, and button numbers come back as
    // strings. Axes are null because this call moved none.
    json set = Call("joystick_set", {{"device", "flightstick"}, {"hat", "up_left"}, {"buttons", {2}}});
    ASSERT_EQ(set["success"], true) << set;
    EXPECT_EQ(set["injected"]["hat"], json({"up", "left"}));
    EXPECT_EQ(set["injected"]["buttons"], json({"2"}));
    EXPECT_TRUE(set["injected"]["axes"].is_null());
    // Naming one axis makes the answer list four, with the untouched ones at 0. The hat is not
    // named here, yet must still be up and left in the state read next.
    json only_ay = Call("joystick_set", {{"ay", 100}});
    EXPECT_EQ(only_ay["injected"]["axes"], json({{"ax", 0}, {"ay", 100}, {"bx", 0}, {"by", 0}}));

    json state = Call("get_input_state");
    // This reference points into state, so it may be used only until state is assigned again after
    // the port write.
    const json& joy = state["joystick"];
    EXPECT_EQ(joy["type"], "flightstick");
    EXPECT_EQ(joy["name"], "CH FlightStick Pro");
    EXPECT_EQ(joy["axes"]["ay"], 100);
    EXPECT_EQ(joy["hat"], json({"up", "left"}));
    EXPECT_EQ(joy["game_port"]["fired"], false);
    EXPECT_TRUE(joy["game_port"]["fire_age_us"].is_null());
    EXPECT_EQ(joy["game_port"]["switches"], "0") << "hat up is latched first: nibble 0";

    // A write to the game port starts the axis timers whatever value is written, so 0 serves.
    // Before it, the port reports not fired and no age.
    emu_core->WritePort(0x201, 0, 8);
    state = Call("get_input_state");
    const json& pulses = state["joystick"]["game_port"]["pulses"];
    EXPECT_EQ(state["joystick"]["game_port"]["fired"], true);
    EXPECT_EQ(pulses[2]["pulse_us"], "open") << "bx is not wired on the flight stick";
    EXPECT_EQ(pulses[2]["high"], true);
    // Entry 1 is ay. 16,491 ticks in 575.8 us is about 28.64 ticks per microsecond.
    EXPECT_DOUBLE_EQ(pulses[1]["pulse_us"].get<double>(), 575.8) << "16,491 ticks at ay 100";

    // Button 2 was held from the first call, so an answer listing only button 1 shows that reset
    // drops the earlier input.
    json tap = Call("joystick_set", {{"buttons", {1}}, {"action", "press_and_release"}, {"reset", true}});
    EXPECT_EQ(tap["injected"]["buttons"], json({"1"}));
    EXPECT_TRUE(tap["injected"]["axes"].is_null());
    EXPECT_FALSE(tap.contains("__delayed_release")) << "the release is the machinery's";
}

TEST_F(ToolsTest, InputStateOfAFreshPs2Mouse) {
    json all = Call("get_input_state");
    json mouse = all["mouse"];
    ASSERT_TRUE(all.contains("mouse")) << all;
    EXPECT_EQ(mouse["type"], "ps2");
    // AA (self-test passed) and 00 (device ID) are what a PS/2 mouse sends after power-on. They
    // are still queued because nothing has read them.
    EXPECT_EQ(mouse["ps2"]["queued_bytes"], json({"AA", "00"}));
    EXPECT_EQ(mouse["ps2"]["last_packet"], json({"AA", "00"}));
    EXPECT_EQ(mouse["ps2"]["rate"], 100);
    // Resolution is an exponent: 2 means 2^2 = 4 counts per millimetre, the value expected next.
    EXPECT_EQ(mouse["ps2"]["resolution"], 2);
    EXPECT_EQ(mouse["ps2"]["counts_per_mm"], 4);
    EXPECT_EQ(mouse["ps2"]["mode"], "stream");
    EXPECT_EQ(mouse["cursor"], json({{"known", false}}));
}

TEST_F(ToolsTest, SerialAndParallelStatus) {
    json all = Call("get_serial_status");
    json ports = all["ports"];
    ASSERT_TRUE(all.contains("ports")) << all;
    ASSERT_EQ(ports.size(), 2u);
    // A 16-bit divisor latch cannot hold 65536, so this is how a latch of 0 is reported. The rate
    // is then 115200 / 65536 = 1.76, cut to 1.
    EXPECT_EQ(ports[0]["divisor"], 65536);
    EXPECT_EQ(ports[0]["baud"], 1);
    EXPECT_EQ(ports[0]["attached"], "none");
    EXPECT_EQ(ports[1]["base"], "02F8");
    EXPECT_EQ(ports[1]["irq"], 3);
    struct Case {
        // Bits 0-1 are data bits minus 5, bit 2 lengthens the stop bit and bits 3-5 choose parity.
        // 0x1A is 0001 1010: 10 gives 7 data bits, bit 2 clear gives 1 stop bit, 011 gives even
        // parity. With 5 data bits, bit 2 means 1.5 stop bits instead of 2.
        uint8_t lcr;
        int data_bits;
        const char* parity;
        const char* stop;
    };
    const Case cases[] = {{0x03, 8, "none", "1"},
                          {0x04, 5, "none", "1.5"},
                          {0x3B, 8, "space", "1"},
                          {0x1A, 7, "even", "1"},
                          {0x2F, 8, "mark", "2"}};
    for (const Case& c : cases) {
        // Bit 7 of the line control register maps the divisor latch onto 0x3F8, so it must be set
        // before the 12 is written: 115200 / 12 = 9600. Writing lcr afterwards clears bit 7 and
        // sets the frame.
        emu_core->WritePort(0x3FB, 0x80, 8);
        emu_core->WritePort(0x3F8, 12, 8);
        emu_core->WritePort(0x3FB, c.lcr, 8);
        json com1 = Call("get_serial_status")["ports"][0];
        EXPECT_EQ(com1["baud"], 9600);
        EXPECT_EQ(com1["frame"]["data_bits"], c.data_bits);
        EXPECT_EQ(com1["frame"]["parity"], c.parity);
        EXPECT_EQ(com1["frame"]["stop_bits"], c.stop);
    }
    // This reaches the interrupt enable register only because the last lcr left bit 7 clear;
    // otherwise it would change the divisor's high byte.
    emu_core->WritePort(0x3F9, 0x02, 8);  // THR empty pending
    // On a UART, reading IIR clears a pending THR empty interrupt. Two status calls in a row show
    // that the tool looks without that side effect.
    json first = Call("get_serial_status")["ports"][0];
    json second = Call("get_serial_status")["ports"][0];
    EXPECT_EQ(first["iir"], "02");
    EXPECT_EQ(second["iir"], "02") << "reading the status acknowledges nothing";
    EXPECT_EQ(second["pending"]["thr_empty"], true);

    // The upper three control bits read back as ones: 0x0C | 0xE0 = 0xEC. Bits 2 and 3 give init_n
    // and select_in, and the clear bit 0 gives strobe false.
    emu_core->WritePort(0x37A, 0x0C, 8);
    emu_core->WritePort(0x378, 0x4C, 8);
    json lpt = Call("get_parallel_status");
    EXPECT_EQ(lpt["status"], "7F");
    EXPECT_EQ(lpt["control"], "EC");
    EXPECT_EQ(lpt["data"], "4C");
    EXPECT_EQ(lpt["control_bits"]["init_n"], true);
    EXPECT_EQ(lpt["control_bits"]["select_in"], true);
    EXPECT_EQ(lpt["control_bits"]["strobe"], false);
}

}  // namespace

namespace {

TEST_F(ToolsTest, KeyboardControllerStatus) {
    json status = Call("get_keyboard_status");
    EXPECT_TRUE(status["controller"]["pending_command"].is_null()) << status;
    EXPECT_EQ(status["controller"]["input_port"], "B0");
    EXPECT_EQ(status["keyboard"]["buffer"], json::array());
    struct Case {
        // Bits 5-6 give the delay as (n + 1) * 250 ms. The period is (8 + bits 0-2) * 2^(bits 3-4)
        // * 4.17 ms, so 0x7F gives 15 * 8 * 4.17 = 500.4 ms and 0x00 gives 8 * 4.17 = 33.36 ms.
        uint8_t typematic;
        int delay_ms, period_us;
    };
    for (const Case& c : {Case{0x00, 250, 33360}, Case{0x7F, 1000, 500400}}) {
        CoreDevices(emu_core).keyboard->typematic = c.typematic;
        json kb = Call("get_keyboard_status")["keyboard"];
        EXPECT_EQ(kb["typematic_delay_ms"], c.delay_ms);
        EXPECT_EQ(kb["typematic_period_us"], c.period_us);
    }
    // Left shift (0x2A) is set before A (0x1E), so the expected list cannot simply follow the
    // order of pressing.
    CoreDevices(emu_core).keyboard->key_table[0x2A] = 1;
    CoreDevices(emu_core).keyboard->key_table[0x1E] = 1;
    CoreDevices(emu_core).keyboard->typematic_key = 0x1E;
    json kb = Call("get_keyboard_status")["keyboard"];
    EXPECT_EQ(kb["held_keys"], json({"A", "LEFT SHIFT"})) << "held keys in key code order";
    EXPECT_EQ(kb["repeat_key"], "A");
    // D4 announces a data byte for the mouse. None is sent, so once the frame has let the
    // controller take the command, it stays pending.
    emu_core->WritePort(0x64, 0xD4, 8);
    emu_core->RunFrame(nullptr, nullptr, nullptr, false);
    EXPECT_EQ(Call("get_keyboard_status")["controller"]["pending_command"], "D4");
}

}  // namespace
