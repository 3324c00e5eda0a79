// Host gamepads: the mapping file, virtual pads coming and going, the
// joystick computed from the controls, and keys held by several controls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <SDL3/SDL.h>

#include "front/config.h"
#include "devices/gamepad_input.h"
#include "devices/host_input.h"
#include "devices/key_map.h"
#include "dos/game_descriptor.h"
#include "front/emu.h"
#include "app/application_front_hooks.h"
#include "app/gamepad.h"
#include "gui/gui.h"

namespace {

class GamepadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
        application_install_gui_hooks();
    }
    void TearDown() override {
        gamepad_close_all();
        for (SDL_JoystickID id : virtual_) SDL_DetachVirtualJoystick(id);
        SDL_Quit();
    }
    SDL_JoystickID AttachPad(const char* name) {
        SDL_VirtualJoystickDesc desc;
        SDL_INIT_INTERFACE(&desc);
        desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
        desc.naxes = SDL_GAMEPAD_AXIS_COUNT;
        desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;
        desc.name = name;
        SDL_JoystickID id = SDL_AttachVirtualJoystick(&desc);
        EXPECT_NE(id, 0u) << SDL_GetError();
        virtual_.push_back(id);
        return id;
    }
    std::vector<SDL_JoystickID> virtual_;
};

}  // namespace

TEST_F(GamepadTest, MappingFileLinesForThisPlatform) {
    const std::string text =
        "# a comment line\n"
        "   \t\n"
        "03000000aaaa00000100000000000000,Pad One,a:b0,b:b1,platform:Linux, # trailing comment\n"
        "03000000bbbb00000100000000000000,Pad Two,a:b0,b:b1,platform:Windows,\n"
        "03000000cccc00000100000000000000,Pad Three,a:b0,b:b1,platform:Mac OS X,\n"
        "03000000dddd00000100000000000000,Pad Four,a:b0,b:b1,\n"
        "this is not a mapping\n"
        "03000000aaaa00000100000000000000,Pad One Again,a:b1,b:b0,platform:Linux,\n";
    int added = 0, updated = 0;
    testing::internal::CaptureStdout();
    gamepad_add_mappings(text, "Linux", added, updated);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(added, 2);    // One and Four
    EXPECT_EQ(updated, 1);  // One again
    EXPECT_NE(log.find("Unable to load game controller mapping in line 7 from gamecontrollerdb.txt"), std::string::npos)
        << log;
    // The old macOS name is read as the new one.
    testing::internal::CaptureStdout();
    gamepad_add_mappings(text, "macOS", added, updated);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(added, 1);  // Three; One and Four are known already
}

TEST_F(GamepadTest, TwoPadsAreOpenedAndNoThird) {
    SDL_JoystickID first = AttachPad("Virtual One");
    AttachPad("Virtual Two");
    AttachPad("Virtual Three");
    testing::internal::CaptureStdout();
    gamepad_open_all();
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_NE(host_gamepads[0], nullptr);
    ASSERT_NE(host_gamepads[1], nullptr);
    EXPECT_NE(log.find("Gamepad connected - Host Gamepad 1: Virtual One"), std::string::npos) << log;
    EXPECT_NE(log.find("Gamepad connected - Host Gamepad 2: Virtual Two"), std::string::npos) << log;
    EXPECT_EQ(log.find("Virtual Three"), std::string::npos);
    // Pad 1 goes; the waiting third fills its slot.
    SDL_DetachVirtualJoystick(first);
    testing::internal::CaptureStdout();
    gamepad_handle_removed(first);
    gamepad_open_all();
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Gamepad disconnected - Host Gamepad 1: Virtual One"), std::string::npos) << log;
    EXPECT_NE(log.find("Gamepad connected - Host Gamepad 1: Virtual Three"), std::string::npos) << log;
}

namespace {
void DefaultJoystickSettings() {
    config_gamepad = ConfigGamepad();
    config_gamepad.GamepadDeadZone = 10;
    config_gamepad.GamepadXAxis = 0;
    config_gamepad.GamepadYAxis = 1;
    config_gamepad.GamepadThrottleAxis = 3;
    config_gamepad.GamepadButton1 = 0;
    config_gamepad.GamepadButton2 = 1;
    config_gamepad.GamepadButton3 = 2;
    config_gamepad.GamepadButton4 = 3;
}
}  // namespace

TEST(GamepadJoystick, ControlsBecomeTheJoystick) {
    DefaultJoystickSettings();
    struct Case {
        const char* what;
        int16_t x, y;
        int dpad;  // bit 0 up, 1 down, 2 left, 3 right
        bool invert_x;
        int type;
        int16_t want_x, want_y;
        uint8_t hat;
    } cases[] = {
        {"inside the dead zone", 2000, -1500, 0, false, 2, 0, 0, 0},
        {"past the dead zone", 3000, -3000, 0, false, 2, 3000, -3000, 0},
        {"inverted x", -32768, 0, 0, true, 2, 32767, 0, 0},
        {"D-pad overrides the stick", 12000, 12000, 1 | 4, false, 2, -32768, -32768, 0},
        {"left and right cancel", 12000, 0, 4 | 8, false, 2, 12000, 0, 0},
        {"FlightStick hat", 12000, 0, 2 | 8, false, 3, 12000, 0, 2 | 8},
    };
    for (const Case& c : cases) {
        config_gamepad.GamepadInvertX = c.invert_x;
        GamepadRaw raw;
        raw.axes[0] = c.x;
        raw.axes[1] = c.y;
        for (int b = 0; b < 4; ++b) raw.buttons[11 + b] = (c.dpad >> b) & 1;
        JoystickState j = gamepad_joystick_state(raw, c.type);
        EXPECT_EQ(j.axes[0], c.want_x) << c.what;
        EXPECT_EQ(j.axes[1], c.want_y) << c.what;
        EXPECT_EQ(j.hat, c.hat) << c.what;
    }
    DefaultJoystickSettings();
    GamepadRaw raw;
    raw.buttons[1] = true;
    raw.axes[3] = -20000;
    config_gamepad.GamepadButton3 = 1005;  // the right trigger
    raw.axes[5] = 3001;
    JoystickState j = gamepad_joystick_state(raw, 2);
    EXPECT_EQ(j.buttons, 2 | 4);
    EXPECT_EQ(j.axes[3], -20000);  // throttle
    config_gamepad = ConfigGamepad();
}

TEST(GamepadKeys, AKeyHeldByTwoControlsWaitsForBoth) {
    static std::vector<std::pair<int, bool>> sent;
    sent.clear();
    HostInput host;
    GamepadInput holder;
    holder.host_input = &host;
    holder.callback = [](void*, int key, bool down) { sent.push_back({key, down}); };
    holder.BindControl(0, 0, 57);  // A on Space
    holder.BindControl(0, 1, 57);  // B on Space
    holder.BindControl(0, 0, 0);   // A lets go
    EXPECT_EQ(sent.size(), 1u);
    holder.BindControl(0, 1, 0);  // B lets go
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], std::make_pair(57, true));
    EXPECT_EQ(sent[1], std::make_pair(57, false));
    holder.BindControl(1, 3, 256);  // a mouse button
    holder.BindControl(0, 2, 30);   // X on A, still held at the release
    EXPECT_EQ(holder.MouseButtons(), 1);
    holder.UpdateMouseButtons();
    EXPECT_EQ(host.mouse_buttons, 1);
    holder.ReleaseAll();
    EXPECT_EQ(holder.MouseButtons(), 0);
    EXPECT_EQ(host.mouse_buttons, 0);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3], std::make_pair(30, false));
}

// A game's pad sections lie over the user's gamepad settings only while the
// game's settings are active; a reset goes back to what the game said.
TEST(GamepadKeys, DescriptorPadSectionsOverrideTheSettingsWhileTheGameIsOpen) {
    GameDescriptor d;
    ASSERT_TRUE(
        d.Parse("[korvane]\nversion = 1\n[pad1]\nuse = joystick\nmouse = dpad\na = space\nstart = mouse_left\n"
                "[pad2]\nuse = off\nright_stick_right = none\n"))
        << d.error;
    const ConfigGamepadKeys saved[2] = {config_gamepad_keys[0], config_gamepad_keys[1]};
    for (ConfigGamepadKeys& k : config_gamepad_keys) {
        k = ConfigGamepadKeys();
        for (int c = 0; c < kGamepadControlCount; ++c) k.Bindings[c] = 30 + c;
    }
    gamepad_set_game_defaults(d.fields.pads);
    emu_game_settings_active = false;
    EXPECT_EQ(gamepad_effective_keys(0).Use, 0);
    EXPECT_EQ(gamepad_effective_keys(0).Bindings[0], 30);

    emu_game_settings_active = true;
    const ConfigGamepadKeys one = gamepad_effective_keys(0), two = gamepad_effective_keys(1);
    EXPECT_EQ(one.Use, 1);    // joystick
    EXPECT_EQ(one.Mouse, 3);  // the D-pad moves the mouse
    EXPECT_EQ(one.Bindings[0], KeyMap::FindPcKey("space"));
    EXPECT_EQ(one.Bindings[1], 31);    // b is not in the section: the user's
    EXPECT_EQ(one.Bindings[15], 256);  // start on the left mouse button
    EXPECT_EQ(one.MouseSpeed, ConfigGamepadKeys().MouseSpeed);
    EXPECT_EQ(two.Use, 2);  // off
    EXPECT_EQ(two.Mouse, ConfigGamepadKeys().Mouse);
    EXPECT_EQ(two.Bindings[23], 0);  // "none" clears the user's binding
    EXPECT_EQ(two.Bindings[22], 52);

    // A change in the game's layer is undone by a reset to its defaults.
    gamepad_game_layer[0].bindings[0] = 44;
    EXPECT_EQ(gamepad_effective_keys(0).Bindings[0], 44);
    gamepad_reset_game_layer();
    EXPECT_EQ(gamepad_effective_keys(0).Bindings[0], KeyMap::FindPcKey("space"));

    emu_game_settings_active = false;
    gamepad_set_game_defaults(GameDescriptor().fields.pads);
    config_gamepad_keys[0] = saved[0];
    config_gamepad_keys[1] = saved[1];
}

// The database is read from the program's folder or else the current one;
// what it added and updated, or that it is missing, shows in the About box.
TEST_F(GamepadTest, DatabaseCountsReachTheAboutBox) {
    char pattern[] = "/tmp/korvane_gamepad_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.c_str()), 0);

    struct Case {
        const char* file;  // nullptr: no database file
        int added, updated;
        const char* line;
        int color;
    } cases[] = {
        {nullptr, 0, 0, "Game controller database not found (gamecontrollerdb.txt)", kGuiError},
        {"03000000eeee00000100000000000000,Pad Five,a:b0,b:b1,platform:Linux,\n"
         "03000000ffff00000100000000000000,Pad Six,a:b0,b:b1,\n"
         "03000000eeee00000100000000000000,Pad Five Again,a:b1,b:b0,\n",
         2, 1, "Game controller database: 2 mappings added, 1 updated", kGuiSuccess},
    };
    for (const Case& c : cases) {
        std::remove("gamecontrollerdb.txt");
        if (c.file) std::ofstream("gamecontrollerdb.txt") << c.file;
        testing::internal::CaptureStdout();
        gamepad_load_database();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(gamepad_module().database_added, c.added);
        EXPECT_EQ(gamepad_module().database_updated, c.updated);
        int color = -1;
        EXPECT_EQ(gui_gamepad_database_line(&color), c.line);
        EXPECT_EQ(color, c.color);
    }
    std::remove("gamecontrollerdb.txt");
    EXPECT_EQ(chdir(previous), 0);
    std::remove(folder.c_str());
}

// A stick or the D-pad as the mouse: the rows are counts per frame for a
// held position, several frames in a row, so the carried fractions show.
TEST(GamepadMouseMotionTest, DeadZoneSquaredResponseRemaindersAndDpadRamp) {
    using G = GamepadInput;
    struct Row {
        const char* what;
        int source, speed, dead_zone;
        int16_t x, y;
        uint16_t dpad;  // the pad's bits 4-7: up, down, left, right
        int frames;
        int dx, dy;  // summed over the frames
    } rows[] = {
        {"full right, speed 7", G::kLeftStick, 7, 10, 32767, 0, 0, 1, 8, 0},
        {"full right, default speed 5", G::kLeftStick, 5, 15, 32767, 0, 0, 1, 4, 0},
        {"speed 1", G::kLeftStick, 1, 10, 32767, 0, 0, 1, 1, 0},
        {"speed 15", G::kLeftStick, 15, 10, 32767, 0, 0, 1, 128, 0},
        {"speed past 15 is 15", G::kLeftStick, 40, 10, 32767, 0, 0, 1, 128, 0},
        {"half right: 1.58 a frame", G::kLeftStick, 7, 10, 16384, 0, 0, 3, 4, 0},
        {"half right, one frame", G::kLeftStick, 7, 10, 16384, 0, 0, 1, 1, 0},
        {"inside the dead zone", G::kLeftStick, 7, 10, 3000, 0, 0, 30, 0, 0},
        // Radial: each axis is inside 10 % but the deflection is not.
        {"diagonal past a radial zone", G::kLeftStick, 15, 10, 3000, 3000, 0, 20, 1, 1},
        {"full left and up", G::kLeftStick, 7, 10, -32768, 0, 0, 1, -8, 0},
        {"full down", G::kLeftStick, 7, 10, 0, 32767, 0, 1, 0, 8},
        {"right stick", G::kRightStick, 7, 10, 32767, 0, 0, 1, 8, 0},
        {"off", G::kMouseOff, 7, 10, 32767, 0, 0, 5, 0, 0},
        // 0.13 x 8 = 1.04 in the first frame.
        {"D-pad right, first frame", G::kDpad, 7, 10, 0, 0, 0x80, 1, 1, 0},
        // Frames 1..30: sum of (n / 30 x 0.9 + 0.1) x 8 = 0.24 x 465 + 24 = 135.6.
        {"D-pad right, 30 frames", G::kDpad, 7, 10, 0, 0, 0x80, 30, 135, 0},
        // Then full speed: 30 more frames of 8.
        {"D-pad right, 60 frames", G::kDpad, 7, 10, 0, 0, 0x80, 60, 375, 0},
        // 0.7071 of that on each axis: 95.88 in 30 frames.
        {"D-pad down-left, 30 frames", G::kDpad, 7, 10, 0, 0, 0x20 | 0x40, 30, -95, 95},
        {"D-pad up and down cancel", G::kDpad, 7, 10, 0, 0, 0x10 | 0x20, 5, 0, 0},
    };
    for (const Row& r : rows) {
        HostInput host;
        GamepadInput pad;
        pad.host_input = &host;
        const int16_t axes[4] = {
            r.source == G::kRightStick ? int16_t(0) : r.x, r.source == G::kRightStick ? int16_t(0) : r.y,
            r.source == G::kRightStick ? r.x : int16_t(0), r.source == G::kRightStick ? r.y : int16_t(0)};
        for (int f = 0; f < r.frames; ++f) pad.ApplyAxisMouse(1, r.dpad, axes, r.source, r.speed, r.dead_zone);
        EXPECT_EQ(host.pending_dx, r.dx) << r.what;
        EXPECT_EQ(host.pending_dy, r.dy) << r.what;
        EXPECT_EQ(host.frame_dx, r.dx) << r.what;
    }

    // Letting go of the D-pad starts the ramp again; switching the mouse
    // off drops the carried fraction. Each pad keeps its own.
    HostInput host;
    GamepadInput pad;
    pad.host_input = &host;
    const int16_t centre[4] = {};
    const int16_t half[4] = {16384, 0, 0, 0};
    for (int f = 0; f < 40; ++f) pad.ApplyAxisMouse(0, 0x80, centre, G::kDpad, 7, 10);
    EXPECT_EQ(pad.hold_frames[0], 30);
    EXPECT_EQ(pad.hold_frames[1], 0);
    pad.ApplyAxisMouse(0, 0, centre, G::kDpad, 7, 10);
    EXPECT_EQ(pad.hold_frames[0], 0);
    host.pending_dx = 0;
    pad.ApplyAxisMouse(0, 0x80, centre, G::kDpad, 7, 10);
    EXPECT_EQ(host.pending_dx, 1);
    host.pending_dx = 0;
    pad.ApplyAxisMouse(1, 0, half, G::kLeftStick, 7, 10);
    EXPECT_EQ(host.pending_dx, 1);
    EXPECT_GT(pad.remainder[1][0], 0.5f);  // 0.58 waits for the next frame
    pad.ApplyAxisMouse(1, 0, half, G::kMouseOff, 7, 10);
    EXPECT_EQ(host.pending_dx, 1);
    EXPECT_EQ(pad.remainder[1][0], 0.0f);
}
