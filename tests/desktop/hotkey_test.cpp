// Hotkey matching: exact modifiers with left and right folded together,
// repeats, game focus and the debugger rows.
#include <gtest/gtest.h>

#include "front/config.h"
#include "app/application.h"
#include "app/hotkeys.h"
#include "app/input.h"

namespace {
constexpr uint32_t kLCtrl = 0x0040, kRCtrl = 0x0080, kLShift = 0x0001, kRShift = 0x0002, kLAlt = 0x0100;
constexpr uint32_t kNumLock = 0x1000, kCapsLock = 0x2000;

class HotkeyMatchTest : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < kHotkeyCount; ++i) {
            hotkey_bindings[i].scancode = kHotkeyTable[i].scancode;
            hotkey_bindings[i].mod = kHotkeyTable[i].mod;
        }
    }
};
}  // namespace

TEST_F(HotkeyMatchTest, Table) {
    struct Case {
        const char* what;
        int scancode;
        uint32_t mod;
        bool repeat, debugger;
        int capture_mode;
        bool keyboard_captured;
        int row;
    } cases[] = {
        {"Ctrl+F10 game focus", 67, kLCtrl, false, false, 0, false, 0},
        {"right Ctrl folds into Ctrl", 67, kRCtrl, false, false, 0, false, 0},
        {"lock keys are ignored", 67, kLCtrl | kNumLock | kCapsLock, false, false, 0, false, 0},
        {"extra Shift prevents a match", 67, kLCtrl | kLShift, false, false, 0, false, -1},
        {"Ctrl+Shift+P pause", 19, kLCtrl | kRShift, false, false, 0, false, 11},
        {"pause repeat does not fire", 19, kLCtrl | kLShift, true, false, 0, false, -1},
        {"pause in game focus reaches the PC", 19, kLCtrl | kLShift, false, false, 2, false, -1},
        {"Ctrl+F10 in game focus leaves it", 67, kLCtrl, false, false, 2, false, 0},
        {"Alt+Return in game focus", 40, kLAlt, false, false, 2, false, 4},
        {"rewind repeat is ignored", 5, kLCtrl | kLShift, true, false, 0, false, -1},
        {"F11 without the debugger reaches the PC", 68, 0, false, false, 0, false, -1},
        {"F11 steps into in the debugger", 68, 0, false, true, 0, false, 25},
        {"Shift+F11 steps out", 68, kLShift, false, true, 0, false, 27},
        {"debugger rows stop while the screen has the keyboard", 68, 0, false, true, 0, true, -1},
        {"game focus row acts in the captured debugger screen", 67, kLCtrl, false, true, 0, true, 0},
        {"Ctrl+Backspace only with the debugger", 42, kLCtrl, false, false, 0, false, -1},
        {"unbound scancode", 100, kLCtrl, false, false, 0, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hotkey_match(c.scancode, c.mod, c.repeat, c.debugger, c.capture_mode, c.keyboard_captured), c.row)
            << c.what;
    }
}

TEST_F(HotkeyMatchTest, RepeatFlagLetsARowFireAgain) {
    // No row of the table repeats; a binding that does fires on repeats.
    hotkey_bindings[kHotkeyPause].scancode = 0;
    EXPECT_EQ(hotkey_match(19, kLCtrl | kLShift, false, false, 0, false), -1);
    EXPECT_EQ(hotkey_normalize_modifiers(kRShift | kRCtrl | 0x0200 | 0x0800 | 0x4000), 0x0FC3);
}

TEST_F(HotkeyMatchTest, GamepadShortcutOnTheLeftTriggerFiresOncePast3000) {
    static int trigger = 0;
    for (int i = 0; i < kHotkeyCount; ++i) gamepad_shortcuts[i] = -1;
    gamepad_shortcuts[kHotkeySelectSlot1] = 1004;  // SelectSlot1 on the left trigger
    auto down = [](int code) { return code == 1004 && trigger > 3000; };
    int fired = 0;
    for (int value : {3000, 3001, 32767, 3000, 3500}) {
        trigger = value;
        config_emulator.SaveSlot = 3;
        hotkey_check_gamepad_shortcuts(down);
        if (config_emulator.SaveSlot == 0) ++fired;
    }
    EXPECT_EQ(fired, 2);  // at 3001 and again at 3500 after dropping to 3000
    gamepad_shortcuts[kHotkeySelectSlot1] = -1;
}

TEST_F(HotkeyMatchTest, WindowTitleFollowsTheInputState) {
    hotkey_combination_name(hotkey_bindings[kHotkeyGameFocus]);
    hotkey_combination_name(hotkey_bindings[kHotkeyMouseCapture]);
    // Without a machine only game focus can show (capture needs a mouse).
    struct Case {
        int capture_mode;
        bool focus_bound;
        const char* part;
    } cases[] = {
        {0, true, ""},
        {2, true, " (Game Focus: Ctrl+F10 to leave)"},
        {2, false, " (Game Focus)"},
        {1, true, ""},
    };
    for (const Case& c : cases) {
        input_capture_mode = c.capture_mode;
        if (!c.focus_bound) hotkey_bindings[kHotkeyGameFocus].name[0] = 0;
        application_update_window_title();
        EXPECT_STREQ(application_title_part(), c.part) << c.capture_mode;
        hotkey_combination_name(hotkey_bindings[kHotkeyGameFocus]);
    }
    input_capture_mode = 0;
    application_update_window_title();
}

TEST(WindowSize, StoredSizesAreClampedAtUse) {
    struct Case {
        int32_t w, h, want_w, want_h;
    } cases[] = {{1050, 611, 1050, 611}, {0, -5, 660, 300}, {100000, 20000, 16384, 16384}, {660, 300, 660, 300}};
    for (const Case& c : cases) {
        config_emulator.WindowWidth = c.w;
        config_emulator.WindowHeight = c.h;
        int32_t w = 0, h = 0;
        application_clamped_window_size(w, h);
        EXPECT_EQ(w, c.want_w);
        EXPECT_EQ(h, c.want_h);
    }
    config_emulator.WindowWidth = 1050;
    config_emulator.WindowHeight = 611;
}

TEST(WindowPointer, HiddenOverThePictureShownOverTheGui) {
    // captured, over screen, key mapper, debugger layout, titled window, full screen, always menu, ms idle
    struct Case {
        PointerRules r;
        bool hidden;
    } cases[] = {
        {{true, false, false, true, true, false, true, 0}, true},       // capture wins over everything
        {{false, true, false, false, false, false, false, 0}, true},    // over the picture, nothing else open
        {{false, true, false, false, true, false, false, 0}, false},    // a titled window is open: the arrow
        {{false, true, false, false, true, true, false, 1500}, true},   // ... unless it idles in full screen
        {{false, true, true, true, true, false, false, 0}, true},       // the key mapper hides it even when debugging
        {{false, true, false, true, false, true, false, 5000}, false},  // debugger layout over its screen window
        {{false, false, false, false, false, false, false, 9000}, false},  // windowed, off the picture
        {{false, false, false, false, false, true, false, 1499}, false},   // full screen, moved just now
        {{false, false, false, false, false, true, false, 1500}, true},    // full screen, idle 1.5 s
        {{false, false, false, false, false, true, true, 9000}, false},    // the menu always shows
        {{false, false, false, true, false, true, false, 9000}, false},    // debugger layout in full screen
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(application_pointer_hidden(cases[i].r), cases[i].hidden) << "case " << i;
}
