// The Input menu and the capture popups: what a hotkey capture takes and
// clears, gamepad button and key captures, the pads' modes and mouse rows
// with and without a game, the emulated joystick's scope, and the menu's
// greyed items with the pointer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "app/application.h"
#include "app/gamepad.h"
#include "front/config.h"
#include "devices/key_map.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "headless_fixture.h"
#include "gui/menus/gui_input.h"
#include "gui/menus/gui_machine.h"
#include "devices/host_input.h"
#include "app/input.h"
#include "machine/korvane_core.h"
#include "front/typing_queue.h"

#include <SDL3/SDL.h>

namespace {

// These are the left-hand modifier bits and the F5 scancode as SDL numbers them, so they can be
// passed wherever the code expects SDL modifier state or a keyboard index.
constexpr uint16_t kShift = 0x0001, kCtrl = 0x0040, kAlt = 0x0100;
constexpr int kF5 = 62;

// Fake input that the tests write and the reader functions below hand to the GUI. It is global
// because the hooks are plain function pointers, so SetUp has to clear what an earlier test left
// held.
bool keyboard[512];
uint16_t modifiers = 0;
GamepadRaw pad_state;
bool pad_present = false;
int saves = 0;

// Hands out the live array, not a copy, so a test can change a key between two frames. The count
// must match the array's size, since the caller scans that many entries.
const bool* TestKeyboard(int* count) {
    *count = 512;
    return keyboard;
}
uint16_t TestModifiers() { return modifiers; }
// The pad index is ignored here and in TestPresent: both pads read the same state.
GamepadRaw TestPad(int) { return pad_state; }
bool TestPresent(int) { return pad_present; }
bool CountSave() {
    ++saves;
    return true;
}
int PadOrigin(const char* section, const char* key) {
    return std::string(section) == "pad1" && std::string(key) == "mouse" ? 2 : 0;
}

// Runs the GUI on fake devices. SetUp points the four gui_read_* and gui_gamepad_present hooks at
// the functions above and resets the global bindings and game layers; TearDown puts the real hooks
// back. Tests then change the globals between frames and look at what the GUI stored.
class GuiInput : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        std::memset(keyboard, 0, sizeof keyboard);
        modifiers = 0;
        pad_state = GamepadRaw();
        pad_present = false;
        gui_read_keyboard = TestKeyboard;
        gui_read_modifiers = TestModifiers;
        gui_read_gamepad = TestPad;
        gui_gamepad_present = TestPresent;
        // The bindings are global and reset in two groups, false for the general rows and true for
        // the others, so both calls are needed to start a test from the defaults.
        gui_hotkeys_reset(false);
        gui_hotkeys_reset(true);
        for (int pad = 0; pad < 2; ++pad) gamepad_game_layer[pad] = gamepad_game_defaults[pad] = GamepadGameKeys();
        saved_visible_ = application_menu_visible;
        // The menu bar tests need the application's menu shown, whatever state an earlier test
        // left; TearDown gives the old value back.
        application_menu_visible = true;
    }
    void TearDown() override {
        gui_read_keyboard = saved_keyboard_;
        gui_read_modifiers = saved_modifiers_;
        gui_read_gamepad = saved_pad_;
        gui_gamepad_present = saved_present_;
        // OpenGame stores pointers to game_, a member of this fixture. They must be dropped here,
        // before the fixture is destroyed, or the global module would keep pointing at freed
        // memory.
        emu_game_module().gui_machine = GuiGameMachine();
        emu_game_module().joystick = -1;
        for (int pad = 0; pad < 2; ++pad) gamepad_game_layer[pad] = gamepad_game_defaults[pad] = GamepadGameKeys();
        application_menu_visible = saved_visible_;
        GuiTest::TearDown();
    }
    // A frame that draws only `body` (with `open` opened first when given).
    void PopupFrame(const char* open, const std::function<void()>& body) {
        // Each call is one complete ImGui frame, 16 ms after the last. The body is submitted
        // without the rest of the GUI, so a popup's result depends on that body and the fake input
        // alone.
        gui_test_now += 16;
        ImGui::NewFrame();
        // OpenPopup has to come after NewFrame and at the same ID stack level as the body, because
        // ImGui finds a popup by a hash of its title and that level.
        if (open) ImGui::OpenPopup(open);
        body();
        ImGui::Render();
    }
    // ImGui keeps a window's record after the window stops being drawn, so finding it is not
    // enough: Active tells whether the latest frame submitted it.
    bool PopupShown(const char* title) {
        ImGuiWindow* w = Window(title);
        return w && w->Active;
    }
    // Makes the GUI treat a game as open, with a private copy of the machine settings. Settings
    // and defaults share that copy, and the save counter restarts so that a test counts its own
    // saves from here.
    void OpenGame() {
        game_ = config_machine;
        emu_game_module().gui_machine.settings = &game_;
        emu_game_module().gui_machine.defaults = &game_;
        emu_game_module().gui_machine.name = "Doom";
        emu_game_module().gui_machine.origin = PadOrigin;
        emu_game_module().gui_machine.save = CountSave;
        saves = 0;
    }

    ConfigMachine game_;
    bool saved_visible_ = false;
    // These initializers run when the fixture is constructed, before SetUp installs the fakes, so
    // they hold the real functions. Filling them after that point would make TearDown restore the
    // fakes.
    const bool* (*saved_keyboard_)(int*) = gui_read_keyboard;
    uint16_t (*saved_modifiers_)() = gui_read_modifiers;
    GamepadRaw (*saved_pad_)(int) = gui_read_gamepad;
    bool (*saved_present_)(int) = gui_gamepad_present;
};

}  // namespace

TEST_F(GuiInput, HotkeyCaptureTakesCombinationsAndClearsTheirOtherRows) {
    const int ffwd = 12, screenshot = 22, cont = 29, step_over = 26;
    // Screenshot holds Ctrl+Shift+F5 first; taking it for Fast Forward clears it there.
    hotkey_bindings[screenshot].scancode = kF5;
    hotkey_bindings[screenshot].mod = kCtrl | kShift;
    // The fields were set by hand and the result is dropped: the call is there to bring the
    // binding's stored name in line with them, so the empty name checked further down comes from
    // the capture.
    hotkey_combination_name(hotkey_bindings[screenshot]);

    // The cases run in order on the same bindings. The first gives Fast Forward Ctrl+Shift+F5, and
    // the four refused ones after it expect exactly that to be still there.
    struct Case {
        int row;
        std::vector<int> down;
        uint16_t mods;
        bool taken;
        int scancode;  // what the row holds afterwards
        uint16_t mod;
    } cases[] = {
        {ffwd, {kF5}, kCtrl | kShift, true, kF5, kCtrl | kShift},
        {ffwd, {kF5}, 0, false, kF5, kCtrl | kShift},                    // F5 alone: general rows need Ctrl/Alt/Win
        {ffwd, {kF5}, kShift, false, kF5, kCtrl | kShift},               // Shift alone is not enough
        {ffwd, {224, 225}, kCtrl | kShift, false, kF5, kCtrl | kShift},  // only modifier keys down
        {ffwd, {57, 83}, kAlt, false, kF5, kCtrl | kShift},              // lock keys are skipped
        {cont, {kF5}, 0, true, kF5, 0},                                  // a debugger row takes F5 alone
        {step_over, {224, 20}, kAlt | 0x1000, true, 20, kAlt},           // the lock bits are not stored
    };
    for (const Case& c : cases) {
        // A key left down from the previous case would be captured instead: with F5 still held,
        // the case with nothing but modifier keys would be taken.
        std::memset(keyboard, 0, sizeof keyboard);
        for (int k : c.down) keyboard[k] = true;
        EXPECT_EQ(gui_hotkey_capture(c.row, keyboard, 512, c.mods), c.taken) << c.row << " " << c.mods;
        EXPECT_EQ(hotkey_bindings[c.row].scancode, c.scancode) << c.row;
        EXPECT_EQ(hotkey_bindings[c.row].mod, c.mod) << c.row;
    }
    EXPECT_STREQ(hotkey_bindings[ffwd].name, "Ctrl+Shift+F5");
    // Scancode 0 is an empty row. The first case cleared this one when Fast Forward took its
    // combination, so two general rows never answer to the same keys.
    EXPECT_EQ(hotkey_bindings[screenshot].scancode, 0);
    EXPECT_STREQ(hotkey_bindings[screenshot].name, "");
    // Continue's F5 was the default; nothing else held F5 alone, so only it has it.
    EXPECT_STREQ(hotkey_bindings[cont].name, "F5");
    // A down scancode 0 ends the scan with nothing taken.
    std::memset(keyboard, 0, sizeof keyboard);
    // Ctrl+F5 is a valid combination for this row, so the refusal can only come from the scan
    // meeting index 0 before it reaches F5 at 62.
    keyboard[0] = keyboard[kF5] = true;
    EXPECT_FALSE(gui_hotkey_capture(ffwd, keyboard, 512, kCtrl));

    // Resetting the general rows leaves the debugger rows as they are.
    gui_hotkeys_reset(false);
    EXPECT_EQ(hotkey_bindings[ffwd].scancode, kHotkeyTable[ffwd].scancode);
    EXPECT_EQ(hotkey_bindings[screenshot].scancode, kHotkeyTable[screenshot].scancode);
    // Step Over still has the 20 captured above, while the two general rows match the table again.
    EXPECT_EQ(hotkey_bindings[step_over].scancode, 20);
}

TEST_F(GuiInput, TheHotkeyPopupWaitsForATakenCombinationThenCloses) {
    // Row 12 is the one kHotkeyFastForward names; the popup reads its target from here, so it is
    // set before the first frame.
    gui_input_menu_module().hotkey_target = 12;
    keyboard[kF5] = true;  // F5 alone: refused, the popup keeps waiting
    PopupFrame("Hotkey Configuration", gui_popup_hotkey);
    PopupFrame(nullptr, gui_popup_hotkey);
    EXPECT_TRUE(PopupShown("Hotkey Configuration"));
    EXPECT_TRUE(gui_module().capture_popup_open);
    // F5 is still down from before. Capture looks at the keys held in each frame, not at key
    // presses, so adding the modifiers is enough to complete the combination.
    modifiers = kCtrl | kShift;
    PopupFrame(nullptr, gui_popup_hotkey);
    // The frame that takes the combination has already submitted the popup's window. One more
    // frame is needed before the window is inactive and the capture flag is down.
    PopupFrame(nullptr, gui_popup_hotkey);
    EXPECT_FALSE(PopupShown("Hotkey Configuration"));
    EXPECT_FALSE(gui_module().capture_popup_open);
    EXPECT_STREQ(hotkey_bindings[kHotkeyFastForward].name, "Ctrl+Shift+F5");
}

TEST_F(GuiInput, GamepadButtonsAndTriggersAreCapturedAndNamed) {
    // Code -1 means nothing was captured. The trigger threshold itself does not count: 3001 on the
    // left trigger gives 1004, but 3000 on both gives -1.
    struct Case {
        std::vector<int> buttons;
        int16_t left_trigger, right_trigger;
        int code;
        const char* name;
    } cases[] = {
        {{}, 0, 0, -1, ""},         {{3}, 0, 0, 3, "Y"},      {{20, 2}, 0, 0, 2, "X"},  // the lowest button down
        {{0}, 0, 4000, 1005, "R2"},                                                     // a trigger wins over a button
        {{}, 3001, 0, 1004, "L2"},  {{}, 3000, 3000, -1, ""},                           // not past the threshold
    };
    for (const Case& c : cases) {
        GamepadRaw raw;
        for (int b : c.buttons) raw.buttons[b] = true;
        // A trigger's code is 1000 plus its axis index, which keeps it apart from the button
        // numbers: axis 4 becomes 1004 and axis 5 becomes 1005.
        raw.axes[4] = c.left_trigger;
        raw.axes[5] = c.right_trigger;
        int code = gui_gamepad_button_capture(raw);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(gui_gamepad_button_name(code), c.name);
    }
    const std::pair<int, const char*> names[] = {{0, "A"},      {4, "BACK"},   {11, "UP"},  {20, "TOUCH"},
                                                 {21, "MISC2"}, {25, "MISC6"}, {26, ""},    {1003, "??"},
                                                 {-5, ""},      {500, ""},     {1004, "L2"}};
    for (const auto& n : names) EXPECT_EQ(gui_gamepad_button_name(n.first), n.second) << n.first;
    // The extra buttons and the paddles follow SDL's own order of buttons.
    const std::pair<SDL_GamepadButton, const char*> sdl[] = {
        {SDL_GAMEPAD_BUTTON_MISC1, "MISC"},        {SDL_GAMEPAD_BUTTON_RIGHT_PADDLE1, "PAD1"},
        {SDL_GAMEPAD_BUTTON_LEFT_PADDLE2, "PAD4"}, {SDL_GAMEPAD_BUTTON_TOUCHPAD, "TOUCH"},
        {SDL_GAMEPAD_BUTTON_MISC2, "MISC2"},       {SDL_GAMEPAD_BUTTON_MISC3, "MISC3"},
        {SDL_GAMEPAD_BUTTON_MISC4, "MISC4"},       {SDL_GAMEPAD_BUTTON_MISC5, "MISC5"},
        {SDL_GAMEPAD_BUTTON_MISC6, "MISC6"},
    };
    for (const auto& b : sdl) EXPECT_EQ(gui_gamepad_button_name((int)b.first), b.second) << (int)b.first;
    // A pad's sixth extra button is captured and named like any other.
    GamepadRaw misc6;
    misc6.buttons[SDL_GAMEPAD_BUTTON_MISC6] = true;
    EXPECT_EQ(gui_gamepad_button_name(gui_gamepad_button_capture(misc6)), "MISC6");

    // Through the popup: without a pad it only offers Cancel; with one, R2 stores 1005.
    int32_t target = 7;
    // The popup writes the captured code through this pointer, so the local variable must outlive
    // the frames below.
    gui_input_menu_module().gamepad_button_target = &target;
    // The trigger is well past the threshold before a pad is present. That target stays 7
    // therefore shows that the popup checks for the pad first.
    pad_state.axes[5] = 20000;
    PopupFrame("Gamepad Configuration", gui_popup_gamepad_button);
    PopupFrame(nullptr, gui_popup_gamepad_button);
    EXPECT_EQ(target, 7);
    EXPECT_TRUE(PopupShown("Gamepad Configuration"));
    pad_present = true;
    PopupFrame(nullptr, gui_popup_gamepad_button);
    PopupFrame(nullptr, gui_popup_gamepad_button);
    EXPECT_EQ(target, 1005);
    EXPECT_FALSE(PopupShown("Gamepad Configuration"));
    EXPECT_FALSE(gui_module().capture_popup_open);
}

TEST_F(GuiInput, GamepadKeyCaptureTakesThePcKeyOfTheBuiltInLayer) {
    // Two numberings meet here: 4 is the host's scancode for A, while pc_a is the key's index in
    // the PC key map. The capture takes the first and must return the second.
    const int host_a = 4, pc_a = KeyMap::FindPcKey("a");
    // 0 is also what the capture returns for no key, so a failed lookup has to stop the test
    // before the two can be confused.
    ASSERT_GT(pc_a, 0);
    keyboard[host_a] = true;
    EXPECT_EQ(gui_gamepad_key_capture(keyboard, 512), pc_a);
    keyboard[host_a] = false;
    keyboard[300] = true;  // beyond the key map's host keys
    EXPECT_EQ(gui_gamepad_key_capture(keyboard, 512), 0);

    // The popup binds it to the chosen pad's control.
    keyboard[300] = false;
    gui_input_menu_module().gamepad_key_pad = 1;
    gui_input_menu_module().gamepad_key_control = 11;
    PopupFrame("Gamepad Key Configuration", gui_popup_gamepad_key);
    PopupFrame(nullptr, gui_popup_gamepad_key);
    EXPECT_TRUE(PopupShown("Gamepad Key Configuration"));
    // The popup was opened with no key down, so it waits until this one. With no game open, the
    // binding goes into the user's settings and not into a game layer.
    keyboard[host_a] = true;
    PopupFrame(nullptr, gui_popup_gamepad_key);
    PopupFrame(nullptr, gui_popup_gamepad_key);
    EXPECT_FALSE(PopupShown("Gamepad Key Configuration"));
    EXPECT_EQ(config_gamepad_keys[1].Bindings[11], pc_a);
    EXPECT_EQ(gui_gamepad_binding_text(1, 11), "a");
}

TEST_F(GuiInput, PadModesMouseRowsAndBindingTexts) {
    config_gamepad_keys[0].Use = 1;  // pad 1 as the joystick
    config_gamepad_keys[1].Use = 2;  // pad 2 off
    // The same Use value reads differently for each pad: 1 takes the first pad out of keys mode
    // but not the second, and 2 does the reverse.
    EXPECT_FALSE(gui_gamepad_keys_mode(0));
    EXPECT_FALSE(gui_gamepad_keys_mode(1));
    config_gamepad_keys[0].Use = 2;  // pad 1 cannot be off: it presses keys
    config_gamepad_keys[1].Use = 1;  // pad 2 cannot be the joystick
    EXPECT_TRUE(gui_gamepad_keys_mode(0));
    EXPECT_TRUE(gui_gamepad_keys_mode(1));

    // A value above the range acts like 3, so 9 also gives rows 4 to 7, and a negative one acts
    // like 0. The range -1 to -1 matches no row, because rows start at 0.
    struct Case {
        int stick;
        int first, last;  // the rows that move the mouse
    } cases[] = {{1, 16, 19}, {2, 20, 23}, {3, 4, 7}, {9, 4, 7}, {0, -1, -1}, {-4, -1, -1}};
    for (const Case& c : cases) {
        config_gamepad_keys[0].Mouse = c.stick;
        for (int row = 0; row < kGamepadControlCount; ++row) {
            bool mouse = row >= c.first && row <= c.last;
            EXPECT_EQ(gui_gamepad_mouse_row(0, row), mouse) << c.stick << " " << row;
            if (mouse) {
                EXPECT_EQ(gui_gamepad_binding_text(0, row), "Mouse");
            }
        }
    }
    config_gamepad_keys[0].Mouse = 0;
    // Mouse buttons share the binding field with PC keys, using 256 to 258, and 0 leaves the
    // control unbound.
    const std::pair<int, const char*> texts[] = {{256, "Left Click"},
                                                 {257, "Right Click"},
                                                 {258, "Middle Click"},
                                                 {0, ""},
                                                 {KeyMap::FindPcKey("space"), "space"}};
    for (const auto& t : texts) {
        gui_gamepad_set_key_binding(0, 2, t.first);
        EXPECT_EQ(gui_gamepad_binding_text(0, 2), t.second);
    }
    // Reset gives back the settings' defaults (X is the space bar).
    gui_gamepad_reset_bindings(0);
    EXPECT_EQ(gui_gamepad_binding_text(0, 2), "space");
}

TEST_F(GuiInput, AnOpenGameKeepsItsOwnPadValuesAndSavesThem) {
    config_gamepad_keys[0].Mouse = 1;
    // With a key bound to control 4, its text would be "up" if the game's mouse setting did not
    // win over the binding.
    config_gamepad_keys[0].Bindings[4] = KeyMap::FindPcKey("up");
    OpenGame();
    // Mouse value 3 covers rows 4 to 7 and the user's 1 covers rows 16 to 19. Controls 4 and 16
    // thus show which of the two values is in force.
    gamepad_game_defaults[0].mouse = 3;
    gamepad_game_layer[0] = gamepad_game_defaults[0];
    // The game's D-pad moves the mouse; the user's left stick no longer does.
    EXPECT_EQ(gui_gamepad_mode_value(0, false), 3);
    EXPECT_EQ(gui_gamepad_binding_text(0, 4), "Mouse");
    EXPECT_EQ(gui_gamepad_binding_text(0, 16), "");

    // While a game is open the setters write to its layer and leave the user's value at 1. Each of
    // the two calls saves once, hence a count of 2.
    gui_gamepad_set_mouse_stick(0, 2);
    gui_gamepad_set_key_binding(0, 0, 257);
    EXPECT_EQ(config_gamepad_keys[0].Mouse, 1);
    EXPECT_EQ(gamepad_game_layer[0].mouse, 2);
    EXPECT_EQ(gamepad_game_layer[0].bindings[0], 257);
    EXPECT_EQ(saves, 2);
    // The game default (unset) hands the pad back to the user's value.
    gui_gamepad_set_mouse_stick(0, -1);
    EXPECT_EQ(gui_gamepad_mode_value(0, false), 1);
    // Reset copies the game's own defaults back into the layer: the mouse returns to 3, and the
    // binding to -1, which is the unset value that lets the user's setting through.
    gui_gamepad_reset_bindings(0);
    EXPECT_EQ(gamepad_game_layer[0].mouse, 3);
    EXPECT_EQ(gamepad_game_layer[0].bindings[0], -1);
}

TEST_F(GuiInput, TheJoystickGoesToTheGameOrTheSettingsAndReachesThePort) {
    // The pointer is taken once and read after each pick, so the checks see the machine's live
    // port and not just the stored setting.
    const HostInput* port = emu_core->HostInputView();
    config_input.Joystick = 1;
    gui_input_joystick_pick(3, false);
    EXPECT_EQ(config_input.Joystick, 3);
    EXPECT_EQ(port->joystick_kind, 3);

    OpenGame();
    // With a game open the pick is stored in the game module and saved once. The user's setting
    // keeps the 3 from before, though the port already follows the game's 0.
    gui_input_joystick_pick(0, false);
    EXPECT_EQ(config_input.Joystick, 3);
    EXPECT_EQ(emu_game_module().joystick, 0);
    EXPECT_EQ(gui_input_joystick_value(), 0);
    EXPECT_EQ(port->joystick_kind, 0);
    EXPECT_EQ(saves, 1);

    // A stored value outside 0..3 plays as the Gravis GamePad.
    emu_game_module().gui_machine = GuiGameMachine();
    emu_game_module().joystick = -1;
    gui_input_joystick_pick(7, false);
    EXPECT_EQ(port->joystick_kind, 2);
}

TEST_F(GuiInput, StopPastingCancelsOnlyThePaste) {
    typing_queue_start("dir", 2, 2);  // an MCP tool types
    gui_input_stop_pasting();
    EXPECT_EQ(typing_queue_module().queue.owner, 2);
    EXPECT_EQ(gui_notification_count(), 0);
    // The tool's typing has survived and still owns the queue, so it is cancelled before a paste
    // with owner 1 is started.
    typing_queue_cancel();
    // The paste must really start: otherwise the owner would already be 0 and the check after
    // stopping it would prove nothing.
    ASSERT_GT(typing_queue_start("dir", 2, 1), 0);
    gui_input_stop_pasting();
    EXPECT_EQ(typing_queue_module().queue.owner, 0);
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, "Pasting stopped");
    EXPECT_STREQ(gui_notification(0).key, "paste");
}

TEST_F(GuiInput, MachineItemsAreGreyedUntilItRunsAndTheMouseNeedsOne) {
    // A powered machine without a mouse is the case that separates the two items: Game Focus is
    // enabled and Capture Mouse stays greyed.
    struct Case {
        bool powered;
        uint8_t mouse;
        bool capture, focus;
    } cases[] = {{false, 1, false, false}, {true, 0, false, true}, {true, 1, true, true}};
    const ImGuiStyle& style = ImGui::GetStyle();
    for (const Case& c : cases) {
        emu_core->powered = c.powered;
        emu_core->running_config.mouse = c.mouse;
        Frame();
        ASSERT_TRUE(OpenBarMenu("Input"));
        const char* labels[] = {"Capture Mouse", "Game Focus"};
        const bool enabled[] = {c.capture, c.focus};
        for (int i = 0; i < 2; ++i) {
            ImGuiWindow* w = Window("###Menu_00");
            ASSERT_NE(w, nullptr);
            float row = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
            // The point is computed as the middle of row i from the style's padding and spacing.
            // The hovered ID is compared below, so a changed menu layout fails the test instead of
            // testing another item.
            ImVec2 at(w->Pos.x + 24, w->Pos.y + style.WindowPadding.y + row * i + row / 2);
            // The pointer rests on the item for many frames because the tooltip needs time to
            // appear.
            for (int f = 0; f < 30; ++f) {
                ImGui::GetIO().AddMousePosEvent(at.x, at.y);
                Frame();
            }
            ImGuiContext& g = *ImGui::GetCurrentContext();
            // ImGui reports a hovered ID for a disabled item too and marks it with
            // HoveredIdIsDisabled, so greyed and enabled items are checked the same way. The
            // tooltip is expected for both.
            EXPECT_EQ(g.HoveredId, IdIn("###Menu_00", labels[i])) << labels[i];
            EXPECT_EQ(g.HoveredIdIsDisabled, !enabled[i]) << labels[i] << " powered " << c.powered;
            ImGuiWindow* tip = Window("##Tooltip_00");
            EXPECT_TRUE(tip && tip->Active) << labels[i];
        }
        // A click away from the menu closes it, so the next case opens it anew with the changed
        // machine state.
        Click(5, 600);
    }
    emu_core->powered = 0;
}

TEST_F(GuiInput, KeyMappingHotkeyTogglesAndSaysSo) {
    ASSERT_EQ(emu_key_map_module().map.mapping_on, 1);
    gui_hotkey_action(kHotkeyKeyMapping, true);
    EXPECT_EQ(emu_key_map_module().map.mapping_on, 0);
    gui_hotkey_action(kHotkeyKeyMapping, true);
    EXPECT_EQ(emu_key_map_module().map.mapping_on, 1);
    // Two toggles leave a single notification with the latest state: the second message takes the
    // place of the first instead of stacking.
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(0).title, "Key mapping on");
}

TEST_F(GuiInput, AVirtualPadsRightTriggerIsStoredAsR2AndNoneClosesIt) {
    ASSERT_TRUE(SDL_InitSubSystem(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    // SDL_INIT_INTERFACE zeroes the structure and records its size as the version, so it must come
    // before the fields are filled in.
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
    desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
    desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
    desc.name = "Korvane Test Pad";
    const SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
    SDL_Gamepad* pad = SDL_OpenGamepad(id);
    ASSERT_NE(pad, nullptr) << SDL_GetError();
    // The pad now sits in the application's own slot. Choosing device 0 below closes it, which is
    // why the test makes no close call itself.
    host_gamepads[0] = pad;
    // The popup reads the real pad now.
    gui_read_gamepad = saved_pad_;
    gui_gamepad_present = saved_present_;
    int32_t target = -1;
    gui_input_menu_module().gamepad_button_target = &target;
    PopupFrame("Gamepad Configuration", gui_popup_gamepad_button);
    PopupFrame(nullptr, gui_popup_gamepad_button);
    EXPECT_EQ(target, -1);
    EXPECT_TRUE(PopupShown("Gamepad Configuration"));
    // A virtual axis value takes effect at the next SDL_UpdateJoysticks, so the update has to come
    // before the popup's frame.
    SDL_SetJoystickVirtualAxis(SDL_GetGamepadJoystick(pad), SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, 30000);
    SDL_UpdateJoysticks();
    PopupFrame(nullptr, gui_popup_gamepad_button);
    PopupFrame(nullptr, gui_popup_gamepad_button);
    EXPECT_EQ(target, 1005);
    EXPECT_EQ(gui_gamepad_button_name(target), "R2");
    EXPECT_FALSE(PopupShown("Gamepad Configuration"));
    // "<None>" closes the pad; choosing it again opens it.
    gui_gamepad_choose_device(0, 0);
    EXPECT_EQ(host_gamepads[0], nullptr);
    EXPECT_FALSE(gui_gamepad_present(0));
    gui_gamepad_choose_device(0, id);
    ASSERT_NE(host_gamepads[0], nullptr);
    EXPECT_TRUE(gui_gamepad_present(0));
    // The order matters: the application closes the pad first, then the device is detached, and
    // the subsystem is shut down last.
    gui_gamepad_choose_device(0, 0);
    SDL_DetachVirtualJoystick(id);
    SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
}

TEST_F(GuiInput, AHotkeyIsCapturedFromItsButtonInTheEmulatorMenu) {
    Frame();
    ASSERT_TRUE(OpenBarMenu("Emulator"));
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "Hotkeys")));
    // The submenu does not open at the moment of hovering, so some frames pass before its window
    // is looked up.
    for (int i = 0; i < 20; ++i) Frame();
    ImGuiWindow* list = Window("###Menu_01");
    ASSERT_TRUE(list && list->Active);
    // The Fast Forward row's button, labelled with its combination.
    const std::string id = std::string(hotkey_bindings[kHotkeyFastForward].name) + "##Fast Forward:";
    // ImGui hashes the whole label, including the visible part before "##", with the window's ID
    // as seed. The ID therefore depends on the current combination and is computed before the
    // capture changes it.
    ImGuiID button = ImHashStr(id.c_str(), 0, list->ID);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    bool found = false;
    // Moves the pointer down the column in steps of 3 points until the wanted button is hovered,
    // so the test needs no row heights.
    for (float y = 4; y < list->Size.y && !found; y += 3) {
        const float x = list->Pos.x + 200 + 40;  // inside the buttons' column
        ImGui::GetIO().AddMousePosEvent(x, list->Pos.y + y);
        Frame();
        if (g.HoveredId == button) {
            Click(x, list->Pos.y + y);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    Frame();
    ASSERT_TRUE(PopupShown("Hotkey Configuration"));
    EXPECT_TRUE(gui_module().capture_popup_open);
    EXPECT_EQ(gui_input_menu_module().hotkey_target, 12);
    // The keys go down only once the popup is open, so the click and the frames before it run with
    // an empty keyboard.
    keyboard[kF5] = true;
    modifiers = kCtrl | kShift;
    Frame();
    Frame();
    EXPECT_FALSE(PopupShown("Hotkey Configuration"));
    EXPECT_STREQ(hotkey_bindings[kHotkeyFastForward].name, "Ctrl+Shift+F5");
}
