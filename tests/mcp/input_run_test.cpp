// Run-state tools, the frame stepper, the typing macro and the key tool,
// driven through the front's per-frame update.

#include "devices/keyboard.h"
#include "devices/rtc.h"
#include "devices/key_map.h"
#include "tools_fixture.h"
#include "front/typing_queue.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

// Checks the tools that press keys, step frames, type text and reset the machine, including how
// they end when the machine changes under them. Calls answered at once go through Call; those that
// span frames are queued, so a test can run frames, reset or power off before RunUntilAnswer
// collects the answer. Beside the answers, the tests look at shared state: the frame and restart
// counters, the debugger switch, the server's scheduled releases and the typing queue. A reset or
// power-off has to end a waiting call with an error and not leave the typing queue taken.
TEST_F(ToolsTest, KeyNamesAndKeyToolRefusals) {
    struct Case {
        json args;
        const char* error;  // null: accepted, `key` names the table key
        const char* key;
    } cases[] = {
        {{{"key", "enter"}, {"action", "release"}}, nullptr, "RETURN"},
        {{{"key", "Esc"}, {"action", "release"}}, nullptr, "ESCAPE"},
        {{{"key", "ctrl"}, {"action", "release"}}, nullptr, "LEFT CTRL"},
        {{{"key", "KP ENTER"}, {"action", "release"}}, nullptr, "KP ENTER"},
        {{{"key", "left_shift"}, {"action", "press"}}, "Invalid key name 'left_shift'", nullptr},
        {{{"key", "LEFT  SHIFT"}, {"action", "press"}}, "Invalid key name 'LEFT  SHIFT'", nullptr},
        {{{"key", "nokey"}, {"action", "bogus"}}, "Invalid key name 'nokey'", nullptr},
        {{{"key", "A"}, {"action", "bogus"}}, "Invalid action", nullptr},
        {{{"key", "A"}, {"action", "press"}, {"modifiers", "CTRL"}},
         "modifiers must be a list of up to 4 key names",
         nullptr},
        {{{"key", "A"}, {"action", "press"}, {"modifiers", {"B", "C", "D", "E", "F"}}},
         "modifiers must be a list of up to 4 key names",
         nullptr},
        {{{"key", "A"}, {"action", "press"}, {"modifiers", {5}}}, "Invalid modifier 5", nullptr},
        {{{"key", "A"}, {"action", "press"}, {"modifiers", {"HYPER"}}}, "Invalid modifier \"HYPER\"", nullptr},
        {{{"key", "CTRL"}, {"action", "press"}, {"modifiers", {"LEFT CTRL"}}},
         "A key appears twice in the combination",
         nullptr},
    };
    // The rows fix the order of checks and how names match. Case is ignored and short names such
    // as ctrl work, but underscores and doubled spaces are not forgiven. A bad name is reported
    // before a bad action. Modifier errors print the value as JSON, hence quotes around HYPER but
    // none around 5. CTRL and LEFT CTRL are the same key, so together they count as a duplicate.
    for (const Case& c : cases) {
        json r = Call("keyboard_key", c.args);
        if (c.error != nullptr) {
            EXPECT_EQ(r, json::object({{"error", c.error}})) << c.args;
        } else {
            EXPECT_EQ(r["key"], c.key) << c.args;
            EXPECT_EQ(r["success"], true);
        }
    }
    // Short names resolve to the left-hand key, here 0x2A for left shift. The reverse lookup gives
    // null for a code without a table entry, so its callers have to test for that.
    int code = 0;
    EXPECT_TRUE(mcp_key_name_lookup("shift", code));
    EXPECT_EQ(code, 0x2A);
    EXPECT_STREQ(mcp_key_name_of_code(0x1C), "RETURN");
    EXPECT_EQ(mcp_key_name_of_code(0x55), nullptr);
}

TEST_F(ToolsTest, TappedKeysAreReleasedTenFramesLaterOrAtAReset) {
    const json tap = {{"key", "DELETE"}, {"action", "press_and_release"}, {"modifiers", {"CTRL", "ALT"}}};
    ASSERT_NE(CoreDevices(emu_core).keyboard, nullptr);
    // Whether the keyboard already scans depends on how far the firmware has run, so the refusal
    // is checked only if it does not. After that the keyboard must be scanning, or the second tap
    // would be dropped as well.
    if (!CoreDevices(emu_core).keyboard->scanning) {
        // A keyboard that does not scan yet takes nothing and holds nothing.
        json r = Call("keyboard_key", tap);
        EXPECT_EQ(r["dropped"], true) << r;
        EXPECT_TRUE(mcp_server_module().server->scheduled_releases.empty());
        EXPECT_EQ(mcp_server_module().server->context->held_pc_keys[0x1D], 0);
    }
    // The firmware turns the keyboard on early in its start-up.
    for (int i = 0; i < 1200 && !CoreDevices(emu_core).keyboard->scanning; ++i) emu_update();
    // Stops the test if 1200 frames were not enough, because the checks below need a tap that is
    // accepted.
    ASSERT_TRUE(CoreDevices(emu_core).keyboard->scanning);
    json r = Call("keyboard_key", tap);
    ASSERT_EQ(r["success"], true) << r;
    EXPECT_FALSE(r.contains("__delayed_keys"));  // private to the server
    // The answer uses the table names, not the short names that were passed in.
    EXPECT_EQ(r["modifiers"], json({"LEFT CTRL", "LEFT ALT"}));
    ASSERT_EQ(r["dropped"], false) << r;
    // One release per key, modifiers included. They are queued in the reverse of the pressing
    // order, so Delete goes up while Ctrl and Alt are still down.
    ASSERT_EQ(mcp_server_module().server->scheduled_releases.size(), 3u);
    // 0xD3 is 0x53, the scan code of the extended Delete key, with bit 7 set.
    EXPECT_EQ(mcp_server_module().server->scheduled_releases[0].pc_key, 0xD3);  // DELETE first, then ALT, CTRL
    EXPECT_EQ(mcp_server_module().server->scheduled_releases[2].pc_key, 0x1D);
    EXPECT_EQ(mcp_server_module().server->context->held_pc_keys[0xD3], 1);
    json state = json::object();
    mcp_server_module().server->AddPendingReleases(state);
    EXPECT_EQ(state["pending_releases"][0], json::object({{"key", "DELETE"}}));
    // An entry made by hand, with only the host key filled in, shows that the three kinds of
    // release are told apart.
    ScheduledInputRelease host;
    host.host_key = KeyMap::FindHostKey("a");
    ASSERT_GE(host.host_key, 0);
    mcp_server_module().server->scheduled_releases.push_back(host);
    // The same state object is passed a second time. The host key is expected at index 3, right
    // after the three tapped keys, so the list has to be rebuilt: appending would put DELETE there
    // again.
    mcp_server_module().server->AddPendingReleases(state);
    EXPECT_EQ(state["pending_releases"][3], json::object({{"host_key", "a"}})) << "not a joystick release";
    // Takes the hand-made entry out again, leaving only the tapped keys for the reset below to
    // release.
    mcp_server_module().server->scheduled_releases.pop_back();

    // A reset starts the frame count again: the keys are let go at once
    // instead of 10 frames of the old count later.
    emu_reset();
    // A single update must be enough. Both the schedule and the held counts are checked, since an
    // emptied schedule alone could leave a key down in the machine.
    mcp_update();
    EXPECT_TRUE(mcp_server_module().server->scheduled_releases.empty());
    EXPECT_EQ(mcp_server_module().server->context->held_pc_keys[0xD3], 0);
    EXPECT_EQ(mcp_server_module().server->context->held_pc_keys[0x1D], 0);
}

TEST_F(ToolsTest, FrameStepperAnswersAfterItsFrames) {
    // Taken before queueing, so the exact difference of 2 also catches a frame run on top of the
    // requested ones.
    uint64_t before = emu_frame_count;
    Queue("debug_step_frame", {{"frames", 2}});
    json a = RunUntilAnswer(20);
    ASSERT_EQ(a.value("success", false), true) << a;
    EXPECT_EQ(a["requested_frames"], 2);
    EXPECT_EQ(a["frames"], 2);
    EXPECT_EQ(a["breakpoint_hit"], false);
    EXPECT_EQ(a["paused"], true);  // left at a break
    EXPECT_EQ(emu_frame_count, before + 2);
    EXPECT_TRUE(config_debug.Debug);

    // 1801 is the first count that a waiting call refuses. The limit applies only to waiting, as
    // the 216000 frames accepted next show.
    EXPECT_EQ(Call("debug_step_frame", {{"frames", 1801}})["error"],
              "Waiting covers up to 1800 frames, pass wait false for more and poll debug_get_status");
    // Without waiting, the answer comes before the frames have run, so it carries pending and no
    // frames or breakpoint_hit field.
    json now = Call("debug_step_frame", {{"frames", 216000}, {"wait", false}});
    EXPECT_EQ(now, json::parse(R"({"pending":true,"requested_frames":216000,"success":true})"));
    EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kRunFrames);
    // Pausing cuts the long run short and leaves the machine at a break instead of in kRunFrames.
    EXPECT_EQ(Call("debug_pause"), json::object({{"success", true}}));
    EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kBreak);
}

TEST_F(ToolsTest, FrameStepperEndsOnResetAndPowerOff) {
    Queue("debug_step_frame", {{"frames", 50}});
    // Two updates put the step of 50 under way, so the reset hits a run in progress rather than a
    // call still in the queue.
    emu_update();
    emu_update();
    emu_reset();
    json a = RunUntilAnswer(3);
    EXPECT_EQ(a, json::object({{"error", "Frames interrupted by a reset, state load or rewind"}}));
    EXPECT_TRUE(last_is_error_);

    // A new step is queued after the interrupted one, which also shows that the reset left the
    // stepper usable. Power-off then ends it with a message of its own.
    Queue("debug_step_frame", {{"frames", 50}});
    emu_update();
    emu_power_off();
    a = RunUntilAnswer(3);
    EXPECT_EQ(a, json::object({{"error", "Emulator is powered off"}}));
    // Powered off, the stepper refuses at once.
    EXPECT_EQ(Call("debug_step_frame"), json::object({{"error", "Emulator is powered off"}}));
}

TEST_F(ToolsTest, TypingAnswersWithTheCharactersTyped) {
    Queue("keyboard_type", {{"text", "abc"}});
    json a = RunUntilAnswer(40);
    ASSERT_EQ(a.value("success", false), true) << a;
    EXPECT_EQ(a["characters"], 3);
    // Three characters at six frames each.
    EXPECT_EQ(a["frames_waited"], 18);
    // Some keys may be dropped, depending on whether the keyboard scans yet, so only the presence
    // of a number is checked; get would throw on a missing field.
    EXPECT_GE(a["dropped"].get<int>(), 0);
    EXPECT_EQ(typing_queue_module().queue.owner, 0);

    EXPECT_EQ(Call("keyboard_type", {{"text", std::string(257, 'a')}})["error"], "text must be 1-256 characters");
    // Positions count from 0 and by character, not byte: the 200 letters take 0 to 199, and the
    // two-byte character after them is number 200.
    EXPECT_EQ(Call("keyboard_type", {{"text", std::string(200, 'a') + "\xC3\xA9"}})["error"],
              "Character 200 cannot be typed on the PC keyboard");
    // CR LF counts as one character: a is 0, the line end 1, b 2 and the accented letter 3.
    EXPECT_EQ(Call("keyboard_type", {{"text", "a\r\nb\xC3\xA9"}})["error"],
              "Character 3 cannot be typed on the PC keyboard");
}

// Typing on a paused machine runs frames; a breakpoint that fires in them
// ends the typing at the break with a successful answer that says so, and
// the next call still finds the machine at that break. Typing again from a
// break the client knows of runs on to the next hit the same way.
TEST_F(ToolsTest, TypingThatRunsIntoABreakpointAnswersWithTheStop) {
    config_debug.Debug = true;
    // The firmware has the timer running by then.
    for (int i = 0; i < 60; ++i) emu_update();
    // IRQ 0 is the timer, which ticks without any help from the test. Eight letters at six frames
    // each take 48 frames, leaving it time to fire before the text ends.
    ASSERT_EQ(Call("breakpoints", {{"action", "set"}, {"irq", 0}}).value("success", false), true);
    emu_core->SetPaused(true);
    // The first pass starts from a plain pause, the second from the break where the first one
    // stopped. Both must run on to a new hit.
    for (const char* start : {"paused", "at a known break"}) {
        SCOPED_TRACE(start);
        Queue("keyboard_type", {{"text", "abcdefgh"}});
        const json a = RunUntilAnswer(100);
        EXPECT_FALSE(last_is_error_) << a;
        EXPECT_EQ(a.value("success", false), true) << a;
        EXPECT_EQ(a.value("breakpoint_hit", false), true) << a;
        EXPECT_EQ(a["at_breakpoint"], true) << a;
        EXPECT_EQ(a["breakpoint"].value("irq", -1), 0) << a;
        EXPECT_EQ(a["characters"], 8);
        // The fallback of 99 makes a missing field fail here. The sum checked below then makes
        // sure that no character is lost between typed and left.
        EXPECT_LT(a.value("characters_typed", 99), 8) << "the timer ticks before the text ends";
        EXPECT_GT(a.value("characters_left", 0), 0) << a;
        EXPECT_EQ(a.value("characters_typed", 0) + a.value("characters_left", 0), 8) << a;
        EXPECT_NE(typing_queue_module().queue.owner, 2);
        // Reported again after the typing answer, so that answer must not use up the stop.
        const json status = Call("debug_get_status");
        EXPECT_EQ(status["at_breakpoint"], true) << status;
        EXPECT_EQ(status["breakpoint"].value("irq", -1), 0) << status;
        EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kBreak);
    }
    // The switch is global and would otherwise stay on for later tests.
    config_debug.Debug = false;
}

TEST_F(ToolsTest, TypingStopsWhenTheMachineIsResetOrSwitchedOff) {
    Queue("keyboard_type", {{"text", "hello"}});
    // Two updates start the typing. Five letters need about 30 frames, so the reset lands in the
    // middle of the text.
    emu_update();
    emu_update();
    emu_reset();
    json a = RunUntilAnswer(3);
    EXPECT_EQ(a, json::object({{"error", "Input macro interrupted by a reset, state load or rewind"}}));
    EXPECT_NE(typing_queue_module().queue.owner, 2);

    Queue("keyboard_type", {{"text", "hello"}});
    emu_update();
    emu_power_off();
    a = RunUntilAnswer(3);
    EXPECT_EQ(a, json::object({{"error", "Emulator is powered off"}}));
    // The queue is free again: the next call is answered, not left waiting.
    EXPECT_EQ(Call("keyboard_type", {{"text", "x"}}), json::object({{"error", "Emulator is powered off"}}));
}

TEST_F(ToolsTest, ResetToolChoosesBootDeviceAndStopAtStart) {
    // A machine without the drive cannot boot from it.
    emu_power_off();
    // The drive setting is changed with the power off and takes effect at the power-on that
    // follows, hence the full power cycle here and again below.
    emu_core->machine_settings[kSetCdromDrive] = 0;
    ASSERT_TRUE(emu_power_on());
    uint32_t restarts = emu_restart_count;
    EXPECT_EQ(Call("debug_reset", {{"boot", "cdrom"}}), json::object({{"error", "No CD-ROM drive is fitted"}}));
    EXPECT_EQ(Call("debug_reset", {{"boot", "tape"}}), json::object({{"error", "Unknown boot device"}}));
    EXPECT_EQ(emu_restart_count, restarts);  // refused calls do not reset
    // With the drive fitted the same call resets, and the CD-ROM comes first
    // in the boot order the firmware reads once.
    emu_power_off();
    emu_core->machine_settings[kSetCdromDrive] = 3;
    ASSERT_TRUE(emu_power_on());
    // Read again because of the power cycle, so that the check below counts only the tool's own
    // reset.
    restarts = emu_restart_count;
    EXPECT_EQ(Call("debug_reset", {{"boot", "cdrom"}}), json::parse(R"({"paused":false,"success":true})"));
    EXPECT_EQ(emu_restart_count, restarts + 1);
    // The low nibble of CMOS byte 0x3D names the first boot device, and 3 stands for the CD-ROM.
    EXPECT_EQ(CoreDevices(emu_core).rtc->cmos[0x3D] & 0x0F, 3);
    EXPECT_EQ(emu_core->boot_device, 0);
    restarts = emu_restart_count;

    // Both the configured paused start and the current pause speak for stopping. An explicit
    // stop_at_start of false has to win over them.
    config_emulator.StartPaused = true;
    emu_core->paused = 1;
    json r = Call("debug_reset", {{"stop_at_start", false}});
    EXPECT_EQ(r, json::parse(R"({"paused":false,"success":true})"));
    EXPECT_TRUE(config_debug.Debug);
    EXPECT_EQ(emu_restart_count, restarts + 1);
    EXPECT_EQ(Call("debug_reset", {{"stop_at_start", true}, {"boot", "hard_disk"}}),
              json::parse(R"({"paused":true,"success":true})"));

    // The last reset stopped at the start, so continuing from there shows that this stop can be
    // left like any other break.
    EXPECT_EQ(Call("debug_continue"), json::object({{"success", true}}));
    EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kRunning);
    EXPECT_EQ(Call("debug_get_status")["paused"], false);
}

}  // namespace
