// The controller macro: the script checked and expanded before anything
// runs, then stepped one wait at a time by the per-frame pump.

#include "devices/keyboard.h"
#include "tools_fixture.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Queues whole scripts on the running machine, compares the JSON answers, then checks the key,
// button and axis state in the server's context. Run keeps the machine going until the answer
// arrives, so a test that acts in mid-script queues the call itself and steps the frames by hand.
// The tests that check held keys call WaitForKeyboard first. Held controls live in the shared
// context, so a press can outlast the script that made it.
class ControllerMacroTest : public ToolsTest {
protected:
    void WaitForKeyboard() {
        // The bound makes a keyboard that never starts scanning fail the assertion below instead
        // of hanging the test.
        for (int i = 0; i < 1200 && !CoreDevices(emu_core).keyboard->scanning; ++i) emu_update();
        ASSERT_TRUE(CoreDevices(emu_core).keyboard->scanning);
    }
    json Run(const json& args) {
        Queue("controller_macro", args);
        return RunUntilAnswer(400);
    }
};

TEST_F(ControllerMacroTest, BadScriptsAreRefusedBeforeAnythingRuns) {
    // The last row of the table is a joystick script that must be accepted, so a joystick has to
    // be plugged in.
    ASSERT_EQ(Call("joystick_set", {{"device", "standard"}})["success"], true);
    struct Case {
        // The whole argument object, so a row can set the device for the entire script or for one
        // command.
        json args;
        const char* error;  // null: accepted
    } cases[] = {
        {{{"commands", {{{"press", "A"}, {"release", "A"}}}}},
         "Invalid macro command 0: command must contain exactly one of tap, press, release, or wait"},
        {{{"commands", {{{"wait", 1}}, {{"tap", "A"}, {"repeat", 2}}}}},
         "Invalid macro command 1: unknown property: repeat"},
        {{{"commands", {{{"wait", 0}}}}}, "Invalid macro command 0: wait must be 1-1000 frames"},
        {{{"commands", {{{"wait", 1001}}}}}, "Invalid macro command 0: wait must be 1-1000 frames"},
        {{{"commands", {{{"wait", -4}}}}}, "Invalid macro command 0: wait must be 1-1000 frames"},
        {{{"commands", {{{"wait", 2.5}}}}}, "Invalid macro command 0: wait must be an integer frame count"},
        {{{"commands", {{{"tap", 5}}}}}, "Invalid macro command 0: tap must be a string"},
        {{{"commands", {"A"}}}, "Invalid macro command 0: command must be an object"},
        {{{"commands", {{{"tap", "left_shift"}}}}}, "Invalid macro command 0: Invalid key name 'left_shift'"},
        {{{"commands", {{{"tap", "Left"}, {"device", "mouse"}}}}},
         "Invalid macro command 0: Mouse buttons are left, right and middle"},
        {{{"commands", {{{"tap", "fire"}, {"device", "joystick"}}}}},
         "Invalid macro command 0: Joystick controls are 1-4, up, down, left, right, hat_up, hat_down, hat_left and "
         "hat_right"},
        {{{"commands", {{{"tap", "A"}, {"device", "pad"}}}}},
         "Invalid macro command 0: device must be keyboard, mouse or joystick"},
        {{{"device", "pad"}, {"commands", {{{"tap", "A"}}}}}, "device must be keyboard, mouse or joystick"},
        {{{"device", "joystick"}, {"commands", {{{"press", "HAT_UP"}}, {{"release", "hat_up"}}}}}, nullptr},
    };
    for (const Case& c : cases) {
        json r = Run(c.args);
        if (c.error) {
            // Comparing the whole object shows that a refusal carries no field but the error.
            // Commands count from 0: a good wait followed by a bad tap is reported as command 1.
            EXPECT_EQ(r, json::object({{"error", c.error}})) << c.args;
        } else {
            EXPECT_EQ(r["success"], true) << c.args << r;
        }
    }
    EXPECT_FALSE(mcp_server_module().server->controller_macro.running);

    // Without a joystick its controls are refused.
    ASSERT_EQ(Call("joystick_set", {{"device", "none"}})["success"], true);
    // "1" is a valid control name, so only the missing joystick can cause this refusal.
    EXPECT_EQ(Run({{"commands", {{{"tap", "1"}, {"device", "joystick"}}}}}),
              json::object(
                  {{"error", "Invalid macro command 0: No joystick is plugged in, joystick_set device plugs one in"}}));
}

TEST_F(ControllerMacroTest, ScriptExpandsIntoStepsAndWaitsItsFrames) {
    WaitForKeyboard();
    const uint64_t start = emu_frame_count;
    json r = Run({{"commands",
                   {{{"press", "LEFT CTRL"}},
                    {{"tap", "F5"}},
                    {{"release", "LEFT CTRL"}},
                    {{"wait", 30}},
                    {{"tap", "left"}, {"device", "mouse"}}}}});
    // The press, release and wait are three steps and the two taps add eight, giving 11. The taps
    // also add 12 frames to the 30 of the wait, giving 42.
    EXPECT_EQ(r, json::parse(R"({"commands":5,"dropped":0,"frames_waited":42,"held":0,"steps":11,"success":true})"));
    EXPECT_GE(emu_frame_count - start, 42u);
    EXPECT_EQ(mcp_server_module().server->context->held_pc_keys[0x1D], 0);
    EXPECT_EQ(mcp_server_module().server->context->injected_mouse_buttons, 0);
}

TEST_F(ControllerMacroTest, PressesLeftHeldStayDownAndInterruptionsReleaseThem) {
    WaitForKeyboard();
    // Pressing twice keeps one held entry.
    json r = Run({{"commands", {{{"press", "A"}}, {{"press", "A"}}}}});
    EXPECT_EQ(r, json::parse(R"({"commands":2,"dropped":0,"frames_waited":0,"held":1,"steps":2,"success":true})"));
    EXPECT_EQ(mcp_server_module().server->context->held_pc_keys[0x1E], 1);
    // One release in a later script is enough, even after two presses.
    Run({{"commands", {{{"release", "A"}}}}});
    EXPECT_EQ(mcp_server_module().server->context->held_pc_keys[0x1E], 0);

    // A reset during a wait ends the script and lets go of what it held.
    Queue("controller_macro", {{"commands", {{{"press", "right"}, {"device", "mouse"}}, {{"wait", 100}}}}});
    // Two frames apply the press and enter the 100-frame wait, so the reset below falls inside it.
    emu_update();
    emu_update();
    EXPECT_TRUE(mcp_server_module().server->controller_macro.running);
    EXPECT_EQ(mcp_server_module().server->context->injected_mouse_buttons, 2);
    emu_reset();
    // The 5 passed here is far below the rest of the wait, so the answer has to come from the
    // interruption.
    json a = RunUntilAnswer(5);
    EXPECT_EQ(a, json::object({{"error", "Controller macro interrupted by a reset, state load or rewind"}}));
    // A script that ends normally leaves its press held, as above; an interrupted one does not.
    EXPECT_EQ(mcp_server_module().server->context->injected_mouse_buttons, 0);
}

TEST_F(ControllerMacroTest, JoystickDirectionsSetTheInjectedAxes) {
    ASSERT_EQ(Call("joystick_set", {{"device", "gamepad"}})["success"], true);
    json r = Run({{"device", "joystick"}, {"commands", {{{"press", "left"}}, {{"press", "down"}}, {{"press", "3"}}}}});
    EXPECT_EQ(r["held"], 3) << r;
    const McpToolContext& c = *mcp_server_module().server->context;
    EXPECT_EQ(c.injected_joystick_axes[0], -32768);
    EXPECT_EQ(c.injected_joystick_axes[1], 32767);
    // Button n is bit n - 1, so "3" gives 1 << 2 = 4.
    EXPECT_EQ(c.injected_joystick_buttons, 4);
    Run({{"device", "joystick"}, {"commands", {{{"press", "right"}}}}});  // left and right cancel out
    // Left is still held from the script before, so right brings the axis to 0 and not to 32767.
    EXPECT_EQ(c.injected_joystick_axes[0], 0);
}

}  // namespace
