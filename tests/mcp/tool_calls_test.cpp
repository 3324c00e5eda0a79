// tools/list and tools/call: argument refusals, queuing, the pending-call
// limit and compact routing with search_tools and execute_tool.

#include <gtest/gtest.h>

#include <memory>

#include "mcp/mcp_tools.h"
#include "mcp_test_util.h"

using nlohmann::json;

namespace {

// Sends JSON-RPC messages to an endpoint and compares the text it answers with. An empty answer
// means the call was accepted and waits in f.requests, while a refusal or a search result comes
// back at once as text. Error builds the full expected error line, and because nlohmann::json
// sorts object keys, the exact string comparison does not depend on the order in which the members
// are written here. The globals mcp_router_enabled and mcp_pretty_results outlive a test, so each
// place that sets one also puts it back to false for the tests that follow.
std::string Error(int id, int code, const std::string& message) {
    return json::object({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}}).dump();
}

// Two tests read params differently. RefusalsAreInvalidParamsErrors pastes it in as the whole
// params member, name included, while ExecuteToolRefusals passes it as the arguments of an
// execute_tool call.
struct CallCase {
    const char* label;
    std::string params;  // the params member
    std::string expected_message;
};

// These refusals share the code -32602, so the message is what tells them apart. A bad argument is
// reported under its own name, as in 'frames' for the value 0, but a failed oneOf at the top has
// no single parameter to name.
TEST(McpToolsCall, RefusalsAreInvalidParamsErrors) {
    const CallCase cases[] = {
        {"no params", "", "Invalid params: missing tool name"},
        {"no name", R"({})", "Invalid params: missing tool name"},
        {"name not string", R"({"name":5})", "Invalid params: missing tool name"},
        {"arguments null", R"({"name":"debug_pause","arguments":null})", "Invalid params: arguments must be an object"},
        {"arguments array", R"({"name":"debug_pause","arguments":[]})", "Invalid params: arguments must be an object"},
        {"unknown tool", R"({"name":"frobnicate"})", "Invalid params: Unknown tool 'frobnicate'"},
        {"router off: search_tools unknown", R"({"name":"search_tools","arguments":{}})",
         "Invalid params: Unknown tool 'search_tools'"},
        {"unexpected argument", R"({"name":"debug_pause","arguments":{"x":1}})",
         "Invalid params: Unexpected parameter 'x'"},
        {"missing required", R"({"name":"read_memory","arguments":{"offset":"0","size":1}})",
         "Invalid params: Missing required parameter 'area'"},
        {"wrong kind", R"({"name":"read_memory","arguments":{"area":"0","offset":"0","size":1}})",
         "Invalid params: Parameter 'area' must be integer, got string"},
        {"below minimum", R"({"name":"debug_step_frame","arguments":{"frames":0}})",
         "Invalid params: Parameter 'frames' is below the minimum"},
        {"oneOf at top", R"({"name":"memory_find","arguments":{"area":0}})",
         "Invalid params: Arguments must match exactly one of the schema's oneOf alternatives"},
        {"dotted unknown keeps dots", R"({"name":"foo.bar"})", "Invalid params: Unknown tool 'foo.bar'"},
    };
    // A new endpoint for each case keeps the queue check below about that case alone.
    for (const CallCase& c : cases) {
        EndpointFixture f;
        f.Initialize();
        // The raw string stops after the method, leaving the object open so that params can still
        // be added. The single brace appended later closes it in both cases.
        std::string msg = R"({"jsonrpc":"2.0","id":5,"method":"tools/call")";
        if (!c.params.empty()) msg += R"(,"params":)" + c.params;
        msg += "}";
        EXPECT_EQ(f.Answer(msg), Error(5, -32602, c.expected_message)) << c.label;
        // A refused call must leave nothing behind, or the client would get a second answer to the
        // same id once the queue was worked off.
        EXPECT_EQ(f.requests.Size(), 0u) << c.label;
    }
}

// The dotted form debug.pause is accepted for debug_pause, and the queue keeps the spelling the
// client used. Whatever takes calls off the queue therefore has to cope with both forms.
TEST(McpToolsCall, AcceptedCallIsQueuedWithNameAsWritten) {
    EndpointFixture f;
    f.Initialize();
    // Before any tools/list: the cache is built on demand.
    EXPECT_EQ(f.Call("debug.pause", "{}", 11), "");
    // A string id and a missing arguments member are both valid. The id has to keep its JSON type,
    // since the client matches answers by it.
    EXPECT_EQ(f.Answer(R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"debug_get_status"}})"), "");
    ASSERT_EQ(f.requests.Size(), 2u);
    // Pop hands over ownership of the call, so the test has to free it.
    std::unique_ptr<McpToolCall> first(f.requests.Pop());
    EXPECT_EQ(first->id, 11);
    EXPECT_EQ(first->name, "debug.pause");
    EXPECT_EQ(first->arguments, json::object());
    std::unique_ptr<McpToolCall> second(f.requests.Pop());
    EXPECT_EQ(second->id, "s");
    // Both calls have been popped, yet both still count, because AnswerSent has not been called
    // for either.
    EXPECT_EQ(f.requests.Pending(), 2u);
}

// Ids 0 to 63 fill the 64 places, so id 64 is refused. After one Pop the queue holds 63 calls but
// 64 are still pending, so id 65 is refused too. AnswerSent brings the pending count to 63, and id
// 66 gets the free place.
TEST(McpToolsCall, SixtyFifthPendingCallIsServerBusy) {
    EndpointFixture f;
    f.Initialize();
    for (int i = 0; i < 64; ++i) ASSERT_EQ(f.Call("debug_get_status", "{}", i), "");
    // A full server answers -32603, not the -32602 of a bad argument, so a client can tell that
    // the same call may work later.
    EXPECT_EQ(f.Call("debug_get_status", "{}", 64), Error(64, -32603, "Server busy"));
    EXPECT_EQ(f.requests.Size(), 64u);
    // Taking a call off the queue is not enough: it is pending until answered.
    delete f.requests.Pop();
    EXPECT_EQ(f.Call("debug_get_status", "{}", 65), Error(65, -32603, "Server busy"));
    f.requests.AnswerSent();
    EXPECT_EQ(f.Call("debug_get_status", "{}", 66), "");
}

TEST(McpToolsList, FullListAndCompactList) {
    EndpointFixture f;
    f.Initialize();
    // The cursor is accepted but has no effect: the full list comes back in one answer.
    json tools = f.AnswerJson(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})")["result"];
    ASSERT_EQ(tools.size(), 1u);  // no nextCursor
    EXPECT_EQ(tools["tools"].size(), 107u);

    // The flag is set before r is built and initialized, and cleared as soon as the list has been
    // fetched, ahead of the checks.
    mcp_router_enabled = true;
    EndpointFixture r;
    r.Initialize();
    json list = r.AnswerJson(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")["result"]["tools"];
    mcp_router_enabled = false;
    std::vector<std::string> names;
    for (const json& t : list) names.push_back(t["name"]);
    const std::vector<std::string> expected = {
        "debug_pause",      "debug_continue",  "debug_step_into", "debug_step_over", "debug_step_out",
        "debug_get_status", "breakpoints",     "read_memory",     "write_memory",    "get_i386_status",
        "get_disassembly",  "get_text_screen", "get_media_info",  "load_media",      "get_screenshot",
        "keyboard_key",     "keyboard_type",   "search_tools",    "execute_tool"};
    // Comparing vectors checks the order as well as the names. The indexes 17 and 18 used below
    // rely on it, being the last two of the 19 names.
    EXPECT_EQ(names, expected);
    const json& search = list[17];
    EXPECT_EQ(search["inputSchema"]["properties"]["category"]["enum"].size(), 20u);
    EXPECT_EQ(search["inputSchema"]["properties"]["category"]["enum"][0], "execution");
    EXPECT_EQ(search["annotations"]["readOnlyHint"], true);
    const json& execute = list[18];
    EXPECT_EQ(execute["inputSchema"]["required"], json::array({"name"}));
    // The schema of execute_tool leaves the inner arguments open because they differ from tool to
    // tool. They are checked later against the schema of the named tool, as ExecuteToolRefusals
    // shows with rewind_seek.
    EXPECT_EQ(execute["inputSchema"]["properties"]["arguments"]["additionalProperties"], true);
    EXPECT_EQ(execute["annotations"]["openWorldHint"], true);
}

// Router tests switch routing on for their lifetime.
struct RouterFixture : EndpointFixture {
    // The base class is constructed before this body runs, so the flag is still false at that
    // point. It must be set before Initialize for the whole session to run with routing on.
    RouterFixture() {
        mcp_router_enabled = true;
        Initialize();
    }
    // Clearing the flag in the destructor also covers a test that a failed ASSERT leaves early.
    ~RouterFixture() { mcp_router_enabled = false; }
    // Works because search_tools is answered at once. Were the call queued, the answer would be
    // empty and json::parse would throw.
    json Search(const std::string& arguments) { return ToolResult(json::parse(Call("search_tools", arguments))); }
};

// Refusals come on two levels. A malformed execute_tool call is a JSON-RPC error, while a fault in
// the inner tool's name or arguments is a normal result with isError set, which has room for a
// hint or the inner schema.
TEST(McpRouter, ExecuteToolRefusals) {
    RouterFixture f;
    const CallCase protocol_errors[] = {
        {"no name", R"({})", "Invalid params: execute_tool needs name, a tool name string"},
        {"name number", R"({"name":3})", "Invalid params: execute_tool needs name, a tool name string"},
        {"three members", R"({"name":"debug_pause","arguments":{},"x":1})",
         "Invalid params: execute_tool accepts only name and arguments"},
        {"two without arguments", R"({"name":"debug_pause","x":1})",
         "Invalid params: execute_tool accepts only name and arguments"},
    };
    for (const CallCase& c : protocol_errors) {
        // The expected id 7 is the one f.Call uses when the test passes none.
        EXPECT_EQ(f.Call("execute_tool", c.params), Error(7, -32602, c.expected_message)) << c.label;
    }
    EXPECT_EQ(f.Call("search_tools", R"({"query":1})"),
              Error(7, -32602, "Invalid params: search_tools takes query and category strings"));
    EXPECT_EQ(f.Call("search_tools", R"({"name":"x"})"),
              Error(7, -32602, "Invalid params: search_tools takes query and category strings"));

    // Tool-level refusals come back as results with isError.
    json unknown = json::parse(f.Call("execute_tool", R"({"name":"search_tools"})"));
    EXPECT_TRUE(unknown["result"]["isError"].get<bool>());
    EXPECT_EQ(EndpointFixture::ToolResult(unknown),
              json::parse(R"({"error":"Unknown tool 'search_tools'","hint":"search_tools finds tool names"})"));
    json bad_args = json::parse(f.Call("execute_tool", R"({"name":"rewind_seek","arguments":5})"));
    json bad = EndpointFixture::ToolResult(bad_args);
    EXPECT_EQ(bad["error"], "Invalid params: arguments must be an object");
    EXPECT_EQ(bad["inputSchema"]["required"], json::array({"snapshot"}));
    json invalid =
        EndpointFixture::ToolResult(json::parse(f.Call("execute_tool", R"({"name":"rewind_seek","arguments":{}})")));
    EXPECT_EQ(invalid["error"], "Invalid params: Missing required parameter 'snapshot'");
    EXPECT_TRUE(invalid["inputSchema"].is_object());
    EXPECT_EQ(f.requests.Size(), 0u);

    // Accepted: the inner name and arguments are queued; a name alone is fine.
    EXPECT_EQ(f.Call("execute_tool", R"({"name":"get.pic_status"})"), "");
    EXPECT_EQ(f.Call("get_pit_status", R"({})"), "");  // unlisted but callable
    ASSERT_EQ(f.requests.Size(), 2u);
    std::unique_ptr<McpToolCall> call(f.requests.Pop());
    // The inner call is queued in place of execute_tool, its dotted name unchanged and its absent
    // arguments turned into an empty object.
    EXPECT_EQ(call->name, "get.pic_status");
    EXPECT_EQ(call->arguments, json::object());
    delete f.requests.Pop();
}

// An answer changes shape with its number of matches. The 4 of cpu carry their schemas, the 14 of
// media carry a hint instead, and a broad query stops at 20 with more set.
TEST(McpRouter, Search) {
    RouterFixture f;
    json exact = f.Search(R"({"query":"read_memory"})");
    ASSERT_EQ(exact["matches"].size(), 1u);
    EXPECT_EQ(exact["matches"][0]["name"], "read_memory");
    EXPECT_EQ(exact["matches"][0]["direct"], true);
    EXPECT_TRUE(exact["matches"][0].contains("inputSchema"));
    EXPECT_FALSE(exact["matches"][0].contains("title"));

    json dma = f.Search(R"({"query":"DMA Status"})");
    ASSERT_GE(dma["matches"].size(), 1u);
    for (const json& m : dma["matches"]) {
        std::string text = m["name"].get<std::string>() + m["description"].get<std::string>();
        EXPECT_NE(text.find("DMA"), std::string::npos) << m["name"];
    }
    // The direct member appears on tools that the compact list already offers, such as read_memory
    // above. Elsewhere it is absent, not false.
    EXPECT_FALSE(dma["matches"][0].contains("direct"));

    json joypad = f.Search(R"({"query":"joypad"})");
    bool found = false;
    for (const json& m : joypad["matches"]) found |= m["name"] == "joystick_set";
    EXPECT_TRUE(found);

    json cpu = f.Search(R"({"category":"cpu"})");
    EXPECT_EQ(
        cpu["category"],
        "Intel 80386 registers, flags, mode, segments, descriptor tables and page tables, and writing registers.");
    ASSERT_EQ(cpu["matches"].size(), 4u);
    for (const json& m : cpu["matches"]) EXPECT_TRUE(m.contains("inputSchema"));
    EXPECT_FALSE(cpu.contains("hint"));

    json media = f.Search(R"({"category":"media"})");
    ASSERT_EQ(media["matches"].size(), 14u);
    EXPECT_EQ(media["hint"], "Search a tool's exact name for its inputSchema");
    for (const json& m : media["matches"]) EXPECT_FALSE(m.contains("inputSchema"));

    json many = f.Search(R"({"query":"get"})");
    EXPECT_EQ(many["matches"].size(), 20u);
    EXPECT_EQ(many["more"], true);

    // An exact name from another category is dropped; words search inside.
    json other = f.Search(R"({"query":"read_memory","category":"cpu"})");
    for (const json& m : other["matches"]) EXPECT_NE(m["name"], "read_memory");

    // A query of nothing but white space counts as not given.
    EXPECT_EQ(f.Search(R"({"query":" \t "})"), json::parse(R"({"error":"Give query, category or both"})"));
    json unknown = f.Search(R"({"category":"tools"})");
    EXPECT_EQ(unknown["error"], "Unknown category");
    EXPECT_EQ(unknown["categories"].size(), 20u);
    EXPECT_EQ(f.Search(R"({"category":""})")["error"], "Unknown category");
    // Finding nothing is a valid result with an empty array, not an error.
    EXPECT_EQ(f.Search(R"({"query":"zzzzqqq"})"), json::parse(R"({"matches":[]})"));
}

// isError follows from the presence of an error key in the result object, so even a null value
// sets it. A result that is an array has no keys and counts as a success.
TEST(McpToolsCall, CallResultEnvelope) {
    EndpointFixture f;
    f.endpoint.BuildCallResult(1, json::object({{"error", nullptr}}));
    EXPECT_EQ(
        f.transport->sent.back(),
        R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\"error\":null}","type":"text"}],"isError":true}})");
    f.endpoint.BuildCallResult(2, json::array({1}));
    EXPECT_EQ(json::parse(f.transport->sent.back())["result"]["isError"], false);
    // Invalid UTF-8 in a result becomes U+FFFD instead of breaking the line.
    f.endpoint.BuildCallResult(3, json::object({{"s", std::string("a\xff")}}));
    EXPECT_EQ(json::parse(f.transport->sent.back())["result"]["content"][0]["text"], "{\"s\":\"a\xEF\xBF\xBD\"}");
    mcp_pretty_results = true;
    f.endpoint.BuildCallResult(4, json::object({{"a", 1}}));
    mcp_pretty_results = false;
    EXPECT_EQ(json::parse(f.transport->sent.back())["result"]["content"][0]["text"], "{\n  \"a\": 1\n}");
    // Indentation applies to the inner text alone. Its line breaks are escaped inside the JSON
    // string, so the message stays on one line, as a transport that ends messages at a newline
    // requires.
    EXPECT_EQ(f.transport->sent.back().find('\n'), std::string::npos);
}

}  // namespace
