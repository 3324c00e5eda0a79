// The tool list: 107 distinct tools in fixed order, the shape of each
// record, the hint combinations and the conventions every schema follows.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "mcp/mcp_server.h"
#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_tools.h"
#include "mcp_test_util.h"

using nlohmann::json;

namespace {

// Checks the tool list a client is sent and the records behind it. The tests build the list with
// McpToolRegistry and look at it from several sides: the shape and hints of the entries, lookup by
// name through a cache, the exact text of the tools/list answer, and the record that carries out
// each tool. The names below are the expected order, matched by index, while two golden files hold
// the expected text. A new tool therefore has to be entered here, in the golden list and in the
// counts further down.
const char* const kOrder[] = {"debug_pause",
                              "debug_continue",
                              "debug_step_into",
                              "debug_step_over",
                              "debug_step_out",
                              "debug_step_frame",
                              "debug_reset",
                              "debug_get_status",
                              "debug_run_to_cursor",
                              "toggle_fast_forward",
                              "breakpoints",
                              "list_memory_areas",
                              "read_memory",
                              "write_memory",
                              "write_io_port",
                              "translate_address",
                              "memory_selection",
                              "memory_bookmarks",
                              "memory_watches",
                              "memory_search_capture",
                              "memory_search",
                              "memory_find",
                              "get_i386_status",
                              "get_i386_descriptors",
                              "get_page_directory",
                              "write_i386_register",
                              "get_disassembly",
                              "get_call_stack",
                              "disassembler_bookmarks",
                              "symbols",
                              "run_program",
                              "relaunch_game",
                              "get_program_status",
                              "get_program_output",
                              "get_dos_status",
                              "get_pic_status",
                              "get_pit_status",
                              "get_dma_status",
                              "get_system_status",
                              "get_rtc_status",
                              "get_keyboard_status",
                              "get_serial_status",
                              "get_network_status",
                              "get_parallel_status",
                              "get_bios_log",
                              "get_crtc_status",
                              "get_crtc_registers",
                              "write_crtc_register",
                              "get_video_output_status",
                              "get_voodoo_status",
                              "get_voodoo_buffer",
                              "get_vga_registers",
                              "get_palettes",
                              "get_frame_buffer",
                              "get_text_screen",
                              "get_sound_status",
                              "get_opl_status",
                              "get_opl_registers",
                              "get_gus_voices",
                              "set_turbo",
                              "set_audio_mute",
                              "get_cdrom_status",
                              "list_cdrom_tracks",
                              "read_cdrom_sector",
                              "get_fdc_status",
                              "get_ide_status",
                              "read_floppy_sector",
                              "get_media_info",
                              "list_recent_media",
                              "load_media",
                              "cdrom_tray",
                              "insert_floppy",
                              "create_blank_floppy",
                              "eject_floppy",
                              "get_game_info",
                              "attach_hard_disk",
                              "detach_hard_disk",
                              "flush_hard_disks",
                              "save_hard_disk",
                              "read_hard_disk_sector",
                              "swap_floppies",
                              "set_floppy_write_protect",
                              "get_screenshot",
                              "start_video_recording",
                              "stop_video_recording",
                              "list_save_state_slots",
                              "save_state",
                              "load_state",
                              "get_rewind_status",
                              "rewind_seek",
                              "joystick_set",
                              "get_input_state",
                              "keyboard_key",
                              "get_key_map",
                              "set_key_binding",
                              "set_key_mapping",
                              "host_key",
                              "open_key_mapper",
                              "close_key_mapper",
                              "keyboard_type",
                              "controller_macro",
                              "mouse_move",
                              "mouse_click",
                              "get_trace_log",
                              "set_trace_log",
                              "set_profiler",
                              "get_profiler_data"};

TEST(McpCatalogue, HundredSevenDistinctToolsInOrder) {
    json list = McpToolRegistry::Build();
    // kOrder is indexed with the list's own positions, so a longer list must end the test here and
    // not read past the array.
    ASSERT_EQ(list.size(), 107u);
    std::set<std::string> names;
    for (size_t i = 0; i < list.size(); ++i) {
        const json& tool = list[i];
        EXPECT_EQ(tool["name"], kOrder[i]) << i;
        names.insert(tool["name"].get<std::string>());
        // Exactly the five members, serialised in key order.
        EXPECT_EQ(tool.size(), 5u) << kOrder[i];
        // A search from position 0 that must return 0 is a starts-with test. Members serialise in
        // alphabetical order, so annotations comes first, ahead of description, inputSchema, name
        // and title.
        EXPECT_EQ(tool.dump().rfind(R"({"annotations":)", 0), 0u);
        EXPECT_TRUE(tool["title"].is_string() && !tool["title"].get<std::string>().empty());
        EXPECT_TRUE(tool["description"].is_string() && !tool["description"].get<std::string>().empty());
        const json& schema = tool["inputSchema"];
        ASSERT_TRUE(schema.is_object()) << kOrder[i];
        EXPECT_EQ(schema["type"], "object");
        EXPECT_TRUE(schema["properties"].is_object());
        EXPECT_EQ(schema["additionalProperties"], false) << kOrder[i];
        // A tool with no mandatory argument leaves "required" out; an empty array fails.
        if (schema.contains("required")) {
            EXPECT_FALSE(schema["required"].empty());
            // A name that is required but not declared could never be satisfied, since
            // additionalProperties is false.
            for (const json& r : schema["required"]) {
                EXPECT_TRUE(schema["properties"].contains(r.get<std::string>())) << kOrder[i];
            }
        }
        EXPECT_EQ(tool["annotations"].size(), 4u);
        // Iterating over a JSON object yields its values, so prop is one argument's schema. Its
        // type is read as a plain string: a union written as an array of types would throw here.
        for (const json& prop : schema["properties"]) {
            std::string type = prop["type"];
            EXPECT_TRUE(type == "string" || type == "integer" || type == "boolean" || type == "array") << kOrder[i];
            EXPECT_FALSE(prop.contains("default"));
        }
    }
    // A set drops repeats, so 107 names here means that no two tools share one.
    EXPECT_EQ(names.size(), 107u);
    // A second build must equal the first: nothing may carry over from one call to the next.
    EXPECT_EQ(McpToolRegistry::Build(), list);
}

TEST(McpCatalogue, HintCombinationsAndEmptySchemas) {
    json list = McpToolRegistry::Build();
    // The key holds the hints in the order read-only, destructive, idempotent, open world.
    std::map<std::tuple<bool, bool, bool, bool>, int> combos;
    int empty = 0;
    for (const json& tool : list) {
        const json& a = tool["annotations"];
        combos[{a["readOnlyHint"], a["destructiveHint"], a["idempotentHint"], a["openWorldHint"]}]++;
        if (tool["inputSchema"] == McpToolRegistry::EmptySchema()) ++empty;
        std::string name = tool["name"];
        // The rule runs one way: a name starting with get_, list_ or read_ promises a read-only
        // tool, but other tools may be read-only too. list_save_state_slots is exempt, so its hint
        // is not checked here.
        bool read_named = (name.rfind("get_", 0) == 0 || name.rfind("list_", 0) == 0 || name.rfind("read_", 0) == 0) &&
                          name != "list_save_state_slots";
        if (read_named) {
            EXPECT_TRUE(a["readOnlyHint"].get<bool>()) << name;
        }
    }
    // The counts add up to 107, with 53 read-only tools (52 + 1). The maps are compared whole, so
    // a tool whose hints form a new combination fails just as a wrong count does. Changing one
    // hint of one tool moves it between two rows, and both need editing.
    std::map<std::tuple<bool, bool, bool, bool>, int> expected = {
        {{true, false, true, false}, 52}, {{false, true, false, false}, 21}, {{false, true, true, false}, 12},
        {{false, false, true, false}, 8}, {{false, false, false, true}, 6},  {{false, true, false, true}, 3},
        {{false, true, true, true}, 2},   {{false, false, true, true}, 1},   {{false, false, false, false}, 1},
        {{true, false, true, true}, 1}};
    EXPECT_EQ(combos, expected);
    // Tools that take no arguments, found by comparing whole schemas; a tool with only optional
    // arguments is not counted.
    EXPECT_EQ(empty, 44);
    EXPECT_EQ(McpToolRegistry::EmptySchema().dump(),
              R"({"additionalProperties":false,"properties":{},"type":"object"})");
}

TEST(McpCatalogue, SchemasThatCarryTheirOwnRules) {
    json cache;
    McpToolRegistry::CacheTools(cache, McpToolRegistry::Build());
    json find = McpToolRegistry::FindToolSchema(cache, "memory_find");
    // oneOf accepts exactly one match: a search with both hex_bytes and text fails the schema, and
    // so does one with neither.
    EXPECT_EQ(find["oneOf"], json::parse(R"([{"required":["hex_bytes"]},{"required":["text"]}])"));
    json trace = McpToolRegistry::FindToolSchema(cache, "set_trace_log");
    EXPECT_EQ(trace["properties"]["filters"]["uniqueItems"], true);
    std::string filters = trace["properties"]["filters"]["description"];
    // Only the two ends of the text are fixed, the start up to "pic," and the end from "voodoo";
    // the groups in between are left to the golden line.
    EXPECT_EQ(filters.rfind("Groups or group.stream: cpu, io, pic,", 0), 0u);
    EXPECT_NE(filters.find(", voodoo, net. An unknown name's error lists every stream."), std::string::npos);
    json joystick = McpToolRegistry::FindToolSchema(cache, "joystick_set");
    EXPECT_EQ(joystick["properties"]["buttons"]["items"], json::parse(R"({"type":"integer","minimum":1,"maximum":4})"));
    json macro = McpToolRegistry::FindToolSchema(cache, "controller_macro");
    // The schema says only that a command is an object. It does not describe the members, so a
    // command with wrong ones still passes the schema.
    EXPECT_EQ(macro["properties"]["commands"]["items"], json::parse(R"({"type":"object"})"));
    EXPECT_EQ(macro["properties"]["commands"]["minItems"], 1);
    json io = McpToolRegistry::FindToolSchema(cache, "write_io_port");
    EXPECT_EQ(io["properties"]["size"]["enum"], json::parse("[8,16,32]"));
    json dis = McpToolRegistry::FindToolSchema(cache, "get_disassembly");
    // Strings, unlike the integers of write_io_port above: a 16 without quotes does not match.
    EXPECT_EQ(dis["properties"]["code_size"]["enum"], json::parse(R"(["auto","16","32"])"));
}

// A dot and an underscore are the same character to the lookup, but nothing else tried here is
// forgiven: upper case and a leading space both miss.
TEST(McpToolNames, DotCountsAsUnderscore) {
    json cache;
    McpToolRegistry::CacheTools(cache, McpToolRegistry::Build());
    EXPECT_EQ(normalize_tool_name("debug.get.status"), "debug_get_status");
    EXPECT_EQ(normalize_tool_name("Debug.Pause"), "Debug_Pause");  // no case folding
    const json* tool = McpToolRegistry::FindCachedTool(cache, "debug.step.frame");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ((*tool)["name"], "debug_step_frame");
    EXPECT_EQ(McpToolRegistry::FindCachedTool(cache, "DEBUG_PAUSE"), nullptr);
    EXPECT_EQ(McpToolRegistry::FindCachedTool(cache, " debug_pause"), nullptr);
    EXPECT_TRUE(tool_name_equals("execute.tool", "execute_tool"));
    // An unknown name gives an empty object here, where FindCachedTool gives a null pointer.
    EXPECT_EQ(McpToolRegistry::FindToolSchema(cache, "nope"), json::object());
    // The router's own tools never enter the cache.
    json list = json::array(
        {json::object({{"name", "search.tools"}}), json::object({{"name", 3}}), json::object({{"name", "x"}})});
    // Three records go in and one comes out: "search.tools" counts as a router tool even when
    // written with a dot, and a record whose name is a number is dropped without an error.
    json small;
    McpToolRegistry::CacheTools(small, list);
    EXPECT_EQ(small, json::parse(R"([{"name":"x"}])"));
}

// Golden answers: one compact tool record per line, in list order, exactly
// as clients have been sent them.
std::vector<std::string> GoldenLines(const char* file) {
    // The path starts from the source tree, so it does not depend on the directory the tests run
    // in. A file that cannot be opened gives an empty vector, which the callers' size checks
    // report.
    std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/tests/mcp/" + file);
    std::vector<std::string> lines;
    // getline drops the newline, and a newline at the end of the file adds no empty line, so the
    // number of lines is the number of tools.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Pastes the golden lines into the answer as they stand, since parsing and dumping them again
// could hide a difference in the bytes. The members are in alphabetical order: id, jsonrpc,
// result. Two lines A and B give [A,B], and no lines give [].
std::string ToolsListAnswer(const std::vector<std::string>& tools) {
    std::string text = R"({"id":2,"jsonrpc":"2.0","result":{"tools":[)";
    for (size_t i = 0; i < tools.size(); ++i) text += (i == 0 ? "" : ",") + tools[i];
    return text + "]}}";
}

TEST(McpCatalogue, ToolsListAnswerByteForByte) {
    const std::vector<std::string> golden = GoldenLines("tools_list.jsonl");
    ASSERT_EQ(golden.size(), 107u) << "tests/mcp/tools_list.jsonl is missing or cut short";
    json list = McpToolRegistry::Build();
    ASSERT_EQ(list.size(), golden.size());
    for (size_t i = 0; i < golden.size(); ++i) {
        // Compared tool by tool first, so a difference names its tool and does not show up only in
        // one very long string.
        EXPECT_EQ(mcp_dump(list[i]), golden[i]) << "tool " << i << " " << list[i].value("name", "");
    }
    EndpointFixture full;
    full.Initialize();
    EXPECT_EQ(full.Answer(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"), ToolsListAnswer(golden));

    // Compact routing: the direct tools as the full list has them, then the
    // router's own two.
    const std::vector<std::string> router = GoldenLines("router_tools.jsonl");
    ASSERT_EQ(router.size(), 2u) << "tests/mcp/router_tools.jsonl is missing or cut short";
    std::vector<std::string> compact;
    for (const std::string& line : golden) {
        // Filters the golden lines and not the built list, which keeps their order and their exact
        // text.
        if (McpToolRouter::IsDirectTool(json::parse(line)["name"].get<std::string>())) compact.push_back(line);
    }
    ASSERT_EQ(compact.size(), 17u);
    compact.insert(compact.end(), router.begin(), router.end());
    // The switch is global: left on, it would change the list for later tests in the same run. It
    // is set before the fixture is made and cleared as soon as the answer is in. The ASSERTs stand
    // above this line because a failed one leaves the test at once and would skip the clearing.
    mcp_router_enabled = true;
    EndpointFixture routed;
    routed.Initialize();
    std::string answer = routed.Answer(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    mcp_router_enabled = false;
    EXPECT_EQ(answer, ToolsListAnswer(compact));
}

TEST(McpToolRecords, OneRecordPerToolFoundByName) {
    ASSERT_EQ(mcp_tool_records().size(), static_cast<size_t>(McpToolRegistry::kToolCount));
    std::map<std::string, int> per_category;
    std::set<std::string> frame_driven;
    for (const McpToolRecord* record : mcp_tool_records()) {
        // Compares pointers, not names: if two records shared a name, the lookup could return only
        // one of them and the other would fail here.
        EXPECT_EQ(mcp_find_tool(record->name), record) << record->name;
        per_category[McpToolRouter::CategoryOfTool(record->name)]++;
        // There are two ways to run a tool: a frame-driven one has a pump and no run, while any
        // other must have a run, and its pump is not checked.
        if (record->frame_driven) {
            frame_driven.insert(record->name);
            // A tool the pump runs whole never needs a dispatcher handler.
            EXPECT_EQ(record->run, nullptr) << record->name;
            EXPECT_NE(record->pump, nullptr) << record->name;
        } else {
            // Every tool listed can act: none answers "not available".
            EXPECT_NE(record->run, nullptr) << record->name;
        }
    }
    // The counts add up to 107. CategoryOfTool answers "tools" for a name it does not know, so a
    // new tool without a category would appear as an extra key and fail the comparison.
    const std::map<std::string, int> expected = {{"execution", 10},
                                                 {"breakpoints", 1},
                                                 {"memory", 11},
                                                 {"cpu", 4},
                                                 {"disassembly", 3},
                                                 {"symbols", 1},
                                                 {"hardware_system", 11},
                                                 {"hardware_video", 10},
                                                 {"hardware_audio", 5},
                                                 {"hardware_cdrom", 3},
                                                 {"hardware_floppy", 2},
                                                 {"hardware_hard_disk", 2},
                                                 {"media", 14},
                                                 {"capture", 3},
                                                 {"state", 3},
                                                 {"rewind", 2},
                                                 {"input", 13},
                                                 {"trace", 2},
                                                 {"profiler", 2},
                                                 {"program", 5}};
    EXPECT_EQ(per_category, expected);
    const std::set<std::string> pumped = {"debug_step_frame", "load_media", "keyboard_type",
                                          "controller_macro", "mouse_move", "mouse_click"};
    EXPECT_EQ(frame_driven, pumped);
    EXPECT_EQ(mcp_find_tool("debug.get.status"), mcp_find_tool("debug_get_status"));
    EXPECT_EQ(mcp_find_tool("DEBUG_PAUSE"), nullptr);
    EXPECT_EQ(McpToolRouter::CategoryOfTool("no_such_tool"), "tools");
}

}  // namespace
