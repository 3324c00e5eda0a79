// Argument validation against the tools' input schemas and hand-made
// schema fragments: one message, naming the first offending parameter.

#include <gtest/gtest.h>

#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_tools.h"

using nlohmann::json;

namespace {

// Runs tables of JSON values through McpSchemaValidator and compares the verdict and the exact
// message. ValidateToolArguments looks a tool up by name in a cache that CacheTools must have
// filled from the registry, then checks the arguments against that tool's schema. Validate takes a
// value and a schema directly, which lets rules be tried without a tool. In both tables a null
// message marks a case that must be accepted, and the texts are parsed anew for each case.
struct ToolCase {
    const char* tool;
    const char* arguments;
    const char* message;  // nullptr: accepted
};

// Number types count as written: 8.0 is a number and not an integer, even where 8 would pass. Both
// ends of a range are allowed, so 216000 frames pass and 216001 do not. With zeta and alpha both
// unexpected, alpha is reported although it is written second, because nlohmann::json walks object
// members in key order.
TEST(McpValidate, ToolArguments) {
    json cache;
    // Building the cache from the real registry ties the table to the tools' actual schemas.
    // Changing a limit or a parameter name there means changing the cases here.
    McpToolRegistry::CacheTools(cache, McpToolRegistry::Build());
    const ToolCase cases[] = {
        {"read_memory", R"({"area":0,"offset":16,"size":1})", "Parameter 'offset' must be string, got integer"},
        {"read_memory", R"({"area":8.0,"offset":"0","size":1})", "Parameter 'area' must be integer, got number"},
        {"read_memory", R"({"area":8,"offset":"0","size":0})", nullptr},
        {"read_memory", R"({"offset":"0","size":1})", "Missing required parameter 'area'"},
        {"write_io_port", R"({"port":"60","value":"1","size":8.0})", "Parameter 'size' must be integer, got number"},
        {"write_io_port", R"({"port":"60","value":"1","size":12})", "Parameter 'size' has an invalid value"},
        {"write_io_port", R"({"port":"60","value":"1","size":16})", nullptr},
        {"debug_step_frame", R"({"frames":1})", nullptr},
        {"debug_step_frame", R"({"frames":216000})", nullptr},
        {"debug_step_frame", R"({"frames":216001})", "Parameter 'frames' is above the maximum"},
        {"debug_step_frame", R"({"frames":-1})", "Parameter 'frames' is below the minimum"},
        {"debug_step_frame", R"({"count":1})", "Unexpected parameter 'count'"},
        {"debug_step_frame", R"({"wait":1})", "Parameter 'wait' must be boolean, got integer"},
        {"debug_reset", R"({"boot":"tape"})", "Parameter 'boot' has an invalid value"},
        {"debug_pause", R"({"zeta":1,"alpha":2})", "Unexpected parameter 'alpha'"},
        {"joystick_set", R"({"buttons":[1,5]})", "Parameter 'buttons[1]' is above the maximum"},
        {"joystick_set", R"({"buttons":[]})", nullptr},
        {"joystick_set", R"({"ax":-32769})", "Parameter 'ax' is below the minimum"},
        {"joystick_set", R"({"ax":-32768})", nullptr},
        {"keyboard_key", R"({"key":"A","action":"press_and_release","modifiers":["A","B","C","D","E"]})",
         "Parameter 'modifiers' has too many items"},
        {"keyboard_key", R"({"key":"A","action":"press_and_release","modifiers":["A",1]})",
         "Parameter 'modifiers[1]' must be string, got integer"},
        {"controller_macro", R"({"commands":[]})", "Parameter 'commands' has too few items"},
        {"controller_macro", R"({"commands":[{"tap":"A"},"B"]})", "Parameter 'commands[1]' must be object, got string"},
        {"memory_find", R"({"area":0,"hex_bytes":"00","text":"a"})",
         "Arguments must match exactly one of the schema's oneOf alternatives"},
        {"memory_find", R"({"area":0,"text":""})", nullptr},  // minLength is not enforced
        {"set_trace_log", R"({"enabled":true,"filters":["cpu","cpu"]})", nullptr},
        {"set_trace_log", R"({"enabled":true,"filters":[]})", "Parameter 'filters' has too few items"},
        {"debug.step_frame", R"({})", nullptr},
        {"no_such_tool", R"({})", "Unknown tool 'no_such_tool'"},
        {"no.such", R"({})", "Unknown tool 'no.such'"},
    };
    for (const ToolCase& c : cases) {
        // The marker text shows that a successful check leaves the caller's message alone, so
        // callers must go by the return value and not by whether the message is empty.
        std::string message = "untouched";
        bool ok = McpSchemaValidator::ValidateToolArguments(cache, c.tool, json::parse(c.arguments), message);
        if (c.message == nullptr) {
            EXPECT_TRUE(ok) << c.tool << " " << c.arguments << ": " << message;
            EXPECT_EQ(message, "untouched");
        } else {
            EXPECT_FALSE(ok) << c.tool << " " << c.arguments;
            EXPECT_EQ(message, c.message) << c.tool << " " << c.arguments;
        }
    }
    // The tool is found by name, but its schema is an array instead of an object. That gives a
    // message of its own, distinct from the one for an unknown tool.
    json broken = json::parse(R"([{"name":"t","inputSchema":[]}])");
    std::string message;
    EXPECT_FALSE(McpSchemaValidator::ValidateToolArguments(broken, "t", json::object(), message));
    EXPECT_EQ(message, "Tool has no valid input schema");
}

// Both value and schema are JSON text. The value goes by the name p in messages, and nested
// members extend that path.
struct FragmentCase {
    const char* value;
    const char* schema;
    const char* message;
};

// Under oneOf exactly one alternative may match: 1 is an integer and also at least 0, so two match
// and it is refused, while -1 matches just the integer one and passes. Paths grow with depth, with
// a dot for a member and a zero-based index for an array element, as in p.a[0].y. A type that is
// not a known name is ignored and does not refuse the value.
TEST(McpValidate, SchemaFragments) {
    // The value 18446744073709551615 is the largest unsigned 64-bit integer. Read as signed it
    // would become -1 and slip under the maximum of 100, so the comparison has to respect the
    // unsigned type.
    const FragmentCase cases[] = {
        {"5", "true", nullptr},
        {"5", R"({"type":"number"})", nullptr},
        {"5.5", R"({"type":"number"})", nullptr},
        {"null", R"({"type":"null"})", nullptr},
        {"true", R"({"type":"null"})", "Parameter 'p' must be null, got boolean"},
        {"[1]", R"({"type":"object"})", "Parameter 'p' must be object, got array"},
        {"1", R"({"type":["string","integer"]})", nullptr},  // non-string type ignored
        {"1", R"({"type":"whatever"})", nullptr},
        {"8.0", R"({"enum":[8]})", nullptr},  // enum compares numbers by value
        {"\"8\"", R"({"enum":[8]})", "Parameter 'p' has an invalid value"},
        {"1", R"({"minimum":1,"maximum":1})", nullptr},
        {"18446744073709551615", R"({"maximum":100})", "Parameter 'p' is above the maximum"},
        {"\"x\"", R"({"minimum":5})", nullptr},  // bounds only for numbers
        {"[1,2]", R"({"maxItems":1})", "Parameter 'p' has too many items"},
        {R"({"a":{"b":1}})", R"({"properties":{"a":{"type":"object","required":["c"]}}})",
         "Missing required parameter 'p.a.c'"},
        {R"({"a":[{"x":1}]})", R"({"properties":{"a":{"items":{"required":["y"]}}}})",
         "Missing required parameter 'p.a[0].y'"},
        {R"({"z":1})", R"({"properties":{}})", nullptr},  // no additionalProperties
        {R"({"z":1})", R"({"properties":{},"additionalProperties":{"type":"string"}})",
         "Parameter 'p.z' must be string, got integer"},
        {R"({"z":1})", R"({"required":[5,"z"]})", nullptr},
        {"1", R"({"oneOf":[{"type":"integer"},{"minimum":0}]})",
         "Parameter 'p' must match exactly one of its oneOf alternatives"},
        {"-1", R"({"oneOf":[{"type":"integer"},{"minimum":0}]})", nullptr},
    };
    for (const FragmentCase& c : cases) {
        std::string message;
        // The third argument is the path that messages start from. Tool arguments are reported
        // without such a prefix, as in 'buttons[1]'.
        bool ok = McpSchemaValidator::Validate(json::parse(c.value), json::parse(c.schema), "p", message);
        if (c.message == nullptr) {
            EXPECT_TRUE(ok) << c.value << " / " << c.schema << ": " << message;
        } else {
            EXPECT_FALSE(ok) << c.value << " / " << c.schema;
            EXPECT_EQ(message, c.message) << c.value << " / " << c.schema;
        }
    }
}

// A NUL in a path would end the name early at the host's file calls, after
// the checks made on the whole text: every path argument refuses it.
TEST(McpValidate, PathArgumentsRefuseNul) {
    json cache;
    McpToolRegistry::CacheTools(cache, McpToolRegistry::Build());
    // The length is passed explicitly because the constructor that takes just a pointer would stop
    // at the first NUL and leave an ordinary path.
    const std::string nul("/tmp/korvane_nul/name\0.img", 27);
    struct Case {
        const char* tool;
        json arguments;
        const char* parameter;
    } cases[] = {
        {"create_blank_floppy", {{"drive", 0}, {"file_path", nul}}, "file_path"},
        {"insert_floppy", {{"drive", 0}, {"file_path", nul}}, "file_path"},
        {"save_state", {{"file_path", nul}}, "file_path"},
        {"load_state", {{"file_path", nul}}, "file_path"},
        {"attach_hard_disk", {{"id", 0}, {"file_path", nul}}, "file_path"},
        {"save_hard_disk", {{"id", 0}, {"file_path", nul}}, "file_path"},
        {"load_media", {{"file_path", nul}}, "file_path"},
    };
    // The other arguments of each call are well formed, so the NUL is the fault that gets
    // reported.
    for (const Case& c : cases) {
        std::string message;
        EXPECT_FALSE(McpSchemaValidator::ValidateToolArguments(cache, c.tool, c.arguments, message)) << c.tool;
        EXPECT_EQ(message, std::string("Parameter '") + c.parameter + "' must not contain a NUL character") << c.tool;
    }
    // Elsewhere a NUL is only text, and a path without one passes.
    std::string message;
    // The same tool accepts a plain path, which shows that the refusal above came from the NUL and
    // not from save_state or its schema.
    EXPECT_TRUE(McpSchemaValidator::ValidateToolArguments(cache, "save_state",
                                                          json({{"file_path", "/tmp/korvane_nul/state"}}), message))
        << message;
    // The path helper refuses the NUL on its own, although the text starts with a slash, so code
    // that calls it without the validator gets the same answer.
    EXPECT_FALSE(mcp_is_absolute_path(nul));
    EXPECT_TRUE(mcp_is_absolute_path("/tmp/korvane_nul/name.img"));
}

}  // namespace
