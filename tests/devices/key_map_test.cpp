#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "devices/key_map.h"
#include "devices/keyboard_mapper.h"

namespace {

// Records what the key map sends to the PC.
struct Sent {
    std::vector<std::pair<int, bool>> events;
    static void Record(void* user, int key, bool down) { static_cast<Sent*>(user)->events.push_back({key, down}); }
};

struct KeyMapFixture : ::testing::Test {
    KeyMap map;
    Sent sent;
    void SetUp() override {
        map.callback = Sent::Record;
        map.user = &sent;
    }
    void Parse(int layer, const char* text) {
        std::string error;
        ASSERT_TRUE(map.Parse(layer, text, &error)) << error;
    }
    int Host(const char* name) { return KeyMap::FindHostKey(name); }
    std::string Effective(const char* host) { return KeyMap::KeysToText(map.FindBinding(Host(host))); }
};

using Events = std::vector<std::pair<int, bool>>;

TEST_F(KeyMapFixture, BuiltInBindingsCoverTheNamedKeys) {
    int rows = 0;
    for (int h = 0; h < KeyMap::kHostKeyCount; ++h) rows += map.layers[0][h].set;
    EXPECT_EQ(rows, 107);
    const std::pair<const char*, const char*> cases[] = {
        {"a", "a"},          {"return", "return"},       {"non_us_hash", "backslash"},
        {"sysreq", "sysrq"}, {"right_gui", "right_gui"}, {"kp_enter", "kp_enter"},
        {"f13", "none"},     {"kp_000", "none"},
    };
    for (const auto& [host, keys] : cases) EXPECT_EQ(Effective(host), keys) << host;
    // Ids with no name and ids past the table give the empty binding.
    EXPECT_EQ(map.FindBinding(0x66).count, 0);
    EXPECT_EQ(map.FindBinding(232).count, 0);
    EXPECT_EQ(map.FindBinding(-1).count, 0);
}

TEST_F(KeyMapFixture, PressCountsLetTwoHostKeysHoldOneKey) {
    Parse(3, "caps_lock = left_shift");
    map.PressHostKey(Host("left_shift"));
    map.PressHostKey(Host("caps_lock"));
    map.ReleaseHostKey(Host("left_shift"));
    EXPECT_EQ(sent.events, (Events{{0x2A, true}}));  // still held by Caps Lock
    map.ReleaseHostKey(Host("caps_lock"));
    EXPECT_EQ(sent.events, (Events{{0x2A, true}, {0x2A, false}}));
    EXPECT_EQ(map.press_counts[0x2A], 0);
}

TEST_F(KeyMapFixture, ReleaseUndoesThePressEvenAfterARebind) {
    Parse(3, "a = left_ctrl + b");
    map.PressHostKey(Host("a"));
    Parse(3, "a = z");
    map.ReleaseHostKey(Host("a"));
    // Pressed in order, released last first; z was never pressed.
    EXPECT_EQ(sent.events, (Events{{0x1D, true}, {0x30, true}, {0x30, false}, {0x1D, false}}));
    // A release without a press sends nothing.
    map.ReleaseHostKey(Host("q"));
    EXPECT_EQ(sent.events.size(), 4u);
}

TEST_F(KeyMapFixture, MappingOffKeepsOnlyTheAllGamesLayer) {
    Parse(1, "q = w");
    Parse(2, "a = b");
    Parse(3, "s = d");
    map.mapping_on = 0;
    EXPECT_EQ(Effective("q"), "w");
    EXPECT_EQ(Effective("a"), "a");
    EXPECT_EQ(Effective("s"), "s");
    map.mapping_on = 1;
    EXPECT_EQ(Effective("a"), "b");
    EXPECT_EQ(Effective("s"), "d");
    // "none" hides the built-in binding.
    Parse(3, "a = none");
    EXPECT_EQ(Effective("a"), "none");
    map.PressHostKey(Host("a"));
    EXPECT_TRUE(sent.events.empty());
}

TEST_F(KeyMapFixture, StoringWhatTheLowerLayersGiveFallsThrough) {
    uint8_t key_a = 0x1E, key_q = 0x10;
    Parse(3, "a = q");
    ASSERT_TRUE(map.SetBinding(Host("a"), &key_a, 1));
    EXPECT_EQ(map.layers[3][Host("a")].set, 0);  // removed, not stored
    EXPECT_EQ(map.dirty[3], 1);
    // With layer 1 binding A to Q, binding A to Q in layer 3 also falls through;
    // binding it back to a is stored, since it differs from layer 1.
    Parse(1, "a = q");
    ASSERT_TRUE(map.SetBinding(Host("a"), &key_q, 1));
    EXPECT_EQ(map.layers[3][Host("a")].set, 0);
    ASSERT_TRUE(map.SetBinding(Host("a"), &key_a, 1));
    EXPECT_EQ(map.layers[3][Host("a")].set, 1);
    // Refusals change nothing.
    uint8_t bad = 0x55;
    EXPECT_FALSE(map.SetBinding(0x66, &key_a, 1));  // host key without a name
    EXPECT_FALSE(map.SetBinding(Host("b"), &bad, 1));
    EXPECT_FALSE(map.SetBinding(Host("b"), &key_a, 5));
    EXPECT_EQ(map.layers[3][Host("b")].set, 0);
}

TEST_F(KeyMapFixture, ClearBindingRemovesOneKey) {
    // The only key of a layer-3 binding: the lower layers show again.
    Parse(1, "a = q + w");
    Parse(3, "s = e");
    ASSERT_TRUE(map.ClearBinding(Host("s"), 0x12));
    EXPECT_EQ(map.layers[3][Host("s")].set, 0);
    EXPECT_EQ(Effective("s"), "s");
    // A key of a layer-1 binding: the rest lands in layer 3; emptied, "none".
    ASSERT_TRUE(map.ClearBinding(Host("a"), 0x10));
    EXPECT_EQ(Effective("a"), "w");
    EXPECT_EQ(map.layers[1][Host("a")].count, 2);
    // The user layer's own binding losing its last key lets layer 1 show again.
    ASSERT_TRUE(map.ClearBinding(Host("a"), 0x11));
    EXPECT_EQ(map.layers[3][Host("a")].set, 0);
    EXPECT_EQ(Effective("a"), "q + w");
    // A lower binding emptied becomes an explicit none on top.
    Parse(1, "d = e");
    ASSERT_TRUE(map.ClearBinding(Host("d"), 0x12));
    EXPECT_EQ(map.layers[3][Host("d")].set, 1);
    EXPECT_EQ(Effective("d"), "none");
    // A key the binding lacks, or an unknown host key.
    EXPECT_FALSE(map.ClearBinding(Host("d"), 0x10));
    EXPECT_FALSE(map.ClearBinding(0x66, 0x10));
}

TEST_F(KeyMapFixture, GamepadKeysFollowTheUsersRemapping) {
    Parse(3, "space = left_ctrl");
    map.PressGamepadKey(0x39);            // the pad holds Space: host Space types Left Ctrl
    map.PressHostKey(Host("left_ctrl"));  // and the keyboard holds it too
    map.ReleaseGamepadKey(0x39);
    EXPECT_EQ(sent.events, (Events{{0x1D, true}}));
    map.ReleaseAll();
    EXPECT_EQ(sent.events, (Events{{0x1D, true}, {0x1D, false}}));
    // While the mapper is open nothing is pressed.
    map.suspended = 1;
    map.PressHostKey(Host("q"));
    map.PressGamepadKey(0x10);
    EXPECT_EQ(sent.events.size(), 2u);
}

// --- the keyboard mapper ---

struct MapperFixture : KeyMapFixture {
    KeyboardMapper mapper{&map};
    // The centre of the layout key for a PC key.
    std::pair<int, int> Centre(int pc_key) {
        int count = 0;
        const KeyboardMapper::LayoutKey* layout = KeyboardMapper::Layout(&count);
        for (int i = 0; i < count; ++i)
            if (layout[i].pc_key == pc_key) {
                int x0, y0, x1, y1;
                KeyboardMapper::KeyRect(layout[i], &x0, &y0, &x1, &y1);
                return {(x0 + x1) / 2, (y0 + y1) / 2};
            }
        return {-1, -1};
    }
    void Click(int pc_key) {
        auto [x, y] = Centre(pc_key);
        mapper.HandleClick(x, y);
    }
    void Tap(const char* host) {
        mapper.HandleHostKey(Host(host), true);
        mapper.HandleHostKey(Host(host), false);
    }
};

TEST_F(MapperFixture, LayoutGeometry) {
    int count = 0;
    KeyboardMapper::Layout(&count);
    EXPECT_EQ(count, 105);
    EXPECT_EQ(KeyboardMapper::KeyboardBottom(), 171);
    // Keys sit on a 26 x 22 pitch with 2-pixel gaps that hit nothing.
    auto [x, y] = Centre(0x01);
    EXPECT_EQ(KeyboardMapper::PcKeyAt(27, 30), 0);
    EXPECT_EQ(KeyboardMapper::PcKeyAt(50, 49), 0);
    EXPECT_EQ(KeyboardMapper::PcKeyAt(51, 49), -1);
    EXPECT_EQ(KeyboardMapper::PcKeyAt(50, 50), -1);
    EXPECT_EQ(KeyboardMapper::PcKeyAt(x, y), 0);
    EXPECT_EQ(KeyboardMapper::HostKeyText(0x66), "Key 66h");
    EXPECT_EQ(KeyboardMapper::HostKeyText(Host("non_us_hash")), "# (ISO)");
    EXPECT_EQ(KeyboardMapper::HostKeyText(Host("kp_1")), "Keypad 1");
    EXPECT_EQ(KeyboardMapper::HostKeyText(Host("lang3")), "Lang 3");
}

TEST_F(MapperFixture, OpenWithoutANameEditsTheAllGamesLayer) {
    map.PressHostKey(Host("a"));
    mapper.Open();
    EXPECT_EQ(map.top_layer, 1);
    EXPECT_EQ(map.suspended, 1);
    EXPECT_EQ(sent.events, (Events{{0x1E, true}, {0x1E, false}}));  // released on opening
    mapper.HandleClick(250, 375);                                   // This Game: no name, nothing
    EXPECT_EQ(map.top_layer, 1);
    EXPECT_EQ(mapper.status, "");
    Click(0x10);  // select Q
    Tap("w");
    EXPECT_EQ(mapper.status, std::string("Bound W") + KeyboardMapper::kArrow + "Q");
    EXPECT_EQ(KeyMap::KeysToText(map.layers[1][Host("w")]), "q");
    mapper.HandleClick(560, 375);  // Close
    EXPECT_EQ(mapper.open, 0);
    EXPECT_EQ(map.top_layer, 3);
    EXPECT_EQ(map.suspended, 0);
}

TEST_F(MapperFixture, OnlyALoneHostKeyBinds) {
    mapper.name = "GAME.IMG";
    mapper.Open();
    EXPECT_EQ(map.top_layer, 3);
    Click(0x10);
    mapper.HandleHostKey(Host("left_shift"), true);
    Tap("w");
    mapper.HandleHostKey(Host("left_shift"), false);
    EXPECT_FALSE(map.BindsAny(3));
    EXPECT_EQ(mapper.status, "");
    // A host key without a name cannot be bound.
    mapper.HandleHostKey(0x66, true);
    mapper.HandleHostKey(0x66, false);
    EXPECT_EQ(mapper.status, "Key 66h can't be bound");
    // Without a selection a press shows the binding in effect.
    Click(0x10);  // deselect
    mapper.HandleHostKey(Host("a"), true);
    EXPECT_EQ(mapper.status, std::string("A") + KeyboardMapper::kArrow + "A");
    mapper.HandleHostKey(Host("a"), false);
    EXPECT_EQ(mapper.status, "");
}

TEST_F(MapperFixture, ResetAllNeedsASecondClickAndClearingRestoresBuiltIns) {
    mapper.name = "GAME.IMG";
    Parse(3, "w = q");
    mapper.Open();
    mapper.HandleClick(50, 375);
    EXPECT_EQ(mapper.confirm_reset, 1);
    mapper.HandleClick(5, 5);  // anywhere else cancels
    EXPECT_EQ(mapper.confirm_reset, 0);
    EXPECT_TRUE(map.BindsAny(3));

    // Right click on Q: host W gives way to its built-in binding.
    mapper.ClearPcKey(0x10);
    EXPECT_EQ(mapper.status, "Cleared Q");
    EXPECT_FALSE(map.BindsAny(3));
    mapper.ClearPcKey(0x10);
    EXPECT_EQ(mapper.status, "Nothing to clear");

    Parse(3, "w = q");
    mapper.HandleClick(50, 375);
    mapper.HandleClick(50, 375);
    EXPECT_EQ(mapper.status, "Reset to defaults");
    EXPECT_FALSE(map.BindsAny(3));
    EXPECT_EQ(map.dirty[3], 1);
}

TEST_F(MapperFixture, RenderedColoursFollowTheBindings) {
    mapper.name = "GAME.IMG";
    Parse(3, "w = q\nf1 = none");  // Q remapped; W and F1 reached by no host key
    mapper.Open();
    mapper.pointer_x = 630;  // out of the way
    mapper.pointer_y = 5;
    std::vector<uint32_t> argb(640 * 400);
    mapper.Render(argb.data());
    struct Case {
        int pc_key;
        uint8_t colour;
    };
    // Sample a key's inside near its top-left corner, clear of its label.
    const Case cases[] = {{0x10, 6}, {0x11, 7}, {0x3B, 7}, {0x1E, 2}};
    for (const Case& c : cases) {
        auto [x, y] = Centre(c.pc_key);
        EXPECT_EQ(mapper.bitmap.At(x - 10, y - 8), c.colour) << c.pc_key;
        EXPECT_EQ(argb[(y - 8) * 640 + (x - 10)], mapper.palette[c.colour]) << c.pc_key;
    }
    // A held host key shows its PC key pressed; selecting Q shows the W button.
    mapper.HandleHostKey(Host("a"), true);
    Click(0x10);
    mapper.Render(nullptr);
    auto [ax, ay] = Centre(0x1E);
    EXPECT_EQ(mapper.bitmap.At(ax - 10, ay - 8), 2);  // pressed shows only without a selection
    auto [qx, qy] = Centre(0x10);
    EXPECT_EQ(mapper.bitmap.At(qx - 10, qy - 8), 8);  // selected
    // Buttons in layer order: host Q built in, then host W from the user layer.
    ASSERT_EQ(mapper.button_count, 2);
    EXPECT_EQ(mapper.buttons[0].host_key, Host("q"));
    EXPECT_EQ(mapper.buttons[1].host_key, Host("w"));
    EXPECT_EQ(mapper.HostKeysText(0x10), "");  // host Q still sends Q
    // The button's remove box takes the binding away.
    const KeyboardMapper::HostButton& b = mapper.buttons[1];
    mapper.HandleClick(b.x + b.width - 8, b.y + 8);
    EXPECT_EQ(mapper.status, "Removed W");
    EXPECT_EQ(Effective("w"), "w");  // its own layer lost its only key: the built-in shows
    // Title, buttons and background use their colours.
    EXPECT_EQ(mapper.bitmap.At(0, 0), 1);
    EXPECT_EQ(mapper.bitmap.At(17, 369), 12);
    EXPECT_EQ(mapper.bitmap.At(215, 369), 8);  // This Game active
    EXPECT_EQ(mapper.bitmap.At(5, 300), 0);
}

}  // namespace
