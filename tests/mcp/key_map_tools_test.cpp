// The key-map tools: bindings saved to the key-map files, host keys through
// the key map, the mapping switch and the full-screen mapper.

#include "devices/key_map.h"
#include "devices/keyboard_mapper.h"
#include "front/emu.h"
#include "tools_fixture.h"

using nlohmann::json;

namespace {

TEST_F(ToolsTest, SetKeyBindingParsesAndRefuses) {
    struct Case {
        const char* host;
        const char* keys;
        const char* error;  // null: accepted with `result` as the effective binding
        const char* result;
    } cases[] = {
        {"Up", "LEFT_CTRL", nullptr, "left_ctrl"},  // both texts lowered
        {"Up", "default", "Unknown host key Up", nullptr},
        {"up", "default", nullptr, "up"},
        {"a", "none", nullptr, "none"},
        {"a", "", "No keys for a", nullptr},
        {"a", "q +", "Empty key in a", nullptr},
        {"a", "banana", "Unknown key banana", nullptr},
        {"a", "q + q", "q is twice in a", nullptr},
        {"a", "q+w+e+r+t", "More than 4 keys for a", nullptr},
        {"hyper", "q", "Unknown host key hyper", nullptr},
        {"s", "left_ctrl + left_alt + delete", nullptr, "left_ctrl + left_alt + delete"},
    };
    for (const Case& c : cases) {
        json r = Call("set_key_binding", {{"host", c.host}, {"keys", c.keys}});
        if (c.error) {
            EXPECT_EQ(r, json::object({{"error", c.error}})) << c.host << " " << c.keys;
        } else {
            EXPECT_EQ(r["success"], true) << r;
            EXPECT_EQ(r["keys"], c.result) << c.host << " " << c.keys;
        }
    }
}

TEST_F(NoMediaTest, BindingsWithoutMediaGoToTheAllGamesFile) {
    json r = Call("set_key_binding", {{"host", "a"}, {"keys", "b"}});
    ASSERT_EQ(r["success"], true) << r;
    EXPECT_EQ(r["host"], "a");
    const std::string file = r["file"];
    EXPECT_EQ(file, emu_default_key_map_path());
    EXPECT_EQ(ReadFile(file), "[keys]\na = b\n");

    // Binding a key to what the lower layers give leaves no entry.
    Call("set_key_binding", {{"host", "q"}, {"keys", "q"}});
    json map = Call("get_key_map");
    EXPECT_EQ(map["enabled"], true);
    EXPECT_EQ(map["mapper_open"], false);
    EXPECT_EQ(map["file"], "");
    EXPECT_EQ(map["global"], json::object({{"a", "b"}}));
    EXPECT_EQ(map["user"], json::object());
    EXPECT_EQ(map["remapped"], json::object({{"a", "b"}}));
    // PC key a is reached by no host key now; b by two.
    const json& unreachable = map["unreachable"];
    EXPECT_NE(std::find(unreachable.begin(), unreachable.end(), "a"), unreachable.end());
    EXPECT_EQ(std::find(unreachable.begin(), unreachable.end(), "b"), unreachable.end());

    // Off, the report is the same apart from the switch.
    EXPECT_EQ(Call("set_key_mapping", {{"enabled", false}}), json::parse(R"({"enabled":false,"success":true})"));
    json off = Call("get_key_map");
    EXPECT_EQ(off["enabled"], false);
    EXPECT_EQ(off["remapped"], map["remapped"]);
    EXPECT_EQ(off["unreachable"], map["unreachable"]);
    EXPECT_EQ(Call("set_key_mapping", {{"enabled", true}})["enabled"], true);

    // "default" drops the binding and the file with it.
    Call("set_key_binding", {{"host", "a"}, {"keys", "default"}});
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ToolsTest, HostKeyPressesThroughTheKeyMap) {
    Call("set_key_binding", {{"host", "a"}, {"keys", "b"}});
    json r = Call("host_key", {{"key", "A"}, {"action", "press_and_release"}});
    EXPECT_EQ(r, json::parse(R"({"action":"press_and_release","drives":"b","key":"a","success":true})"));
    EXPECT_EQ(emu_key_map_module().map.press_counts[0x30], 1);
    EXPECT_EQ(emu_key_map_module().map.press_counts[0x1E], 0);
    ASSERT_EQ(mcp_server_module().server->scheduled_releases.size(), 1u);
    EXPECT_EQ(mcp_server_module().server->scheduled_releases[0].host_key, 0x04);
    for (int i = 0; i < 12; ++i) emu_update();
    EXPECT_TRUE(mcp_server_module().server->scheduled_releases.empty());
    EXPECT_EQ(emu_key_map_module().map.press_counts[0x30], 0);

    // Refusals press nothing; the key is checked before the action.
    EXPECT_EQ(Call("host_key", {{"key", "hyper"}, {"action", "bogus"}}),
              json::object({{"error", "Unknown host key 'hyper'"}}));
    EXPECT_EQ(Call("host_key", {{"key", "a"}, {"action", "bogus"}}), json::object({{"error", "Invalid action"}}));
    EXPECT_EQ(emu_key_map_module().map.host_down[0x04], 0);

    // A lone Windows key is held back until its release, then tapped.
    Call("host_key", {{"key", "left_gui"}, {"action", "press"}});
    EXPECT_EQ(emu_key_map_module().map.press_counts[0xDB], 0);
    EXPECT_EQ(emu_key_map_module().map.deferred[0xE3], 1);
    Call("host_key", {{"key", "left_gui"}, {"action", "release"}});
    EXPECT_EQ(emu_key_map_module().map.deferred[0xE3], 0);
    EXPECT_EQ(emu_key_map_module().map.press_counts[0xDB], 0);
    // With another key it goes down first.
    Call("host_key", {{"key", "right_gui"}, {"action", "press"}});
    Call("host_key", {{"key", "e"}, {"action", "press"}});
    EXPECT_EQ(emu_key_map_module().map.press_counts[0xDC], 1);
    EXPECT_EQ(emu_key_map_module().map.press_counts[0x12], 1);
    Call("host_key", {{"key", "e"}, {"action", "release"}});
    Call("host_key", {{"key", "right_gui"}, {"action", "release"}});
    EXPECT_EQ(emu_key_map_module().map.press_counts[0xDC], 0);
}

TEST_F(ToolsTest, KeyMapperReplacesTheScreenUntilClosed) {
    EXPECT_EQ(Call("open_key_mapper"), json::parse(R"({"open":true,"success":true})"));
    EXPECT_EQ(Call("open_key_mapper"), json::parse(R"({"open":true,"success":true})"));  // already open
    EXPECT_EQ(emu_key_map_module().map.suspended, 1);
    // Host keys go to the mapper, not the PC.
    json r = Call("host_key", {{"key", "q"}, {"action", "press"}});
    EXPECT_EQ(r["to_mapper"], true);
    EXPECT_FALSE(r.contains("drives"));
    EXPECT_EQ(emu_key_map_module().map.press_counts[0x10], 0);
    EXPECT_EQ(emu_key_map_module().mapper.shown_host_key, 0x14);
    Call("host_key", {{"key", "q"}, {"action", "release"}});

    const uint64_t frames = emu_frame_count;
    emu_update();
    EXPECT_EQ(emu_frame_count, frames);  // the machine waits
    json shot = Call("get_screenshot");
    EXPECT_EQ(shot["width"], 640);
    EXPECT_EQ(shot["height"], 400);
    EXPECT_EQ(Call("get_key_map")["mapper_open"], true);

    EXPECT_EQ(Call("close_key_mapper"), json::parse(R"({"open":false,"success":true})"));
    EXPECT_EQ(emu_key_map_module().map.suspended, 0);
    emu_update();
    EXPECT_EQ(emu_frame_count, frames + 1);

    emu_power_off();
    EXPECT_EQ(Call("open_key_mapper"), json::object({{"error", "Emulator is powered off"}}));
}

}  // namespace
