// The JSON-RPC layer: every malformed message gets exactly one reaction,
// with the exact error object a client sees.

#include <gtest/gtest.h>

#include <string>

#include "mcp/mcp_tools.h"
#include "korvane_version.h"
#include "mcp_test_util.h"

using nlohmann::json;

namespace {

// Feeds raw text to the JSON-RPC endpoint and compares what comes back, mostly as the complete
// answer line. Each test builds its own EndpointFixture, which starts uninitialized; Initialize or
// an accepted initialize request unlocks the other methods. Table rows pair a message with its
// exact answer, and the label names the row when a check fails. The text can be compared as it
// stands because nlohmann::json writes object keys in sorted order. Messages without an id are
// judged by the transport's counters instead, since they get no answer.
struct ErrorCase {
    const char* label;
    // A string rather than a pointer, because many rows are joined together from kInit and a tail.
    std::string message;
    const char* expected;  // the whole answer line
};

// Left open after params, so a row adds the value and the brace that closes the request. Adding
// "5}" gives params 5; adding "{}}" gives an empty params object.
constexpr const char* kInit = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":)";

// The rows also fix the order of checks: JSON syntax, object, id, jsonrpc, method, type of params,
// and only then whether the session is initialized. So an unknown method is refused as not
// initialized here, not as not found. Until a usable id has been read the answer carries null;
// after that the id is echoed in its own type. The largest 64-bit unsigned id must come back digit
// for digit, which a detour through a double would spoil. Ping is answered even before initialize.
TEST(McpJsonRpc, MalformedMessagesBeforeInitialize) {
    const ErrorCase cases[] = {
        {"cut-off JSON", R"({"jsonrpc":"2.0","id":1,"meth)",
         R"({"error":{"code":-32700,"message":"Parse error: Invalid JSON"},"id":null,"jsonrpc":"2.0"})"},
        {"trailing garbage", R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)",
         R"({"error":{"code":-32700,"message":"Parse error: Invalid JSON"},"id":null,"jsonrpc":"2.0"})"},
        {"comment", R"(/*c*/{"jsonrpc":"2.0","id":1,"method":"ping"})",
         R"({"error":{"code":-32700,"message":"Parse error: Invalid JSON"},"id":null,"jsonrpc":"2.0"})"},
        {"empty batch", "[]",
         R"({"error":{"code":-32600,"message":"Invalid Request: expected an object"},"id":null,"jsonrpc":"2.0"})"},
        {"batch of one", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])",
         R"({"error":{"code":-32600,"message":"Invalid Request: expected an object"},"id":null,"jsonrpc":"2.0"})"},
        {"scalar", "42",
         R"({"error":{"code":-32600,"message":"Invalid Request: expected an object"},"id":null,"jsonrpc":"2.0"})"},
        {"fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or integer"},"id":null,"jsonrpc":"2.0"})"},
        {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or integer"},"id":null,"jsonrpc":"2.0"})"},
        {"object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request: id must be a string or integer"},"id":null,"jsonrpc":"2.0"})"},
        {"no jsonrpc", R"({"id":"a","method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request: missing or invalid jsonrpc version"},"id":"a","jsonrpc":"2.0"})"},
        {"numeric jsonrpc", R"({"jsonrpc":2.0,"id":3,"method":"ping"})",
         R"({"error":{"code":-32600,"message":"Invalid Request: missing or invalid jsonrpc version"},"id":3,"jsonrpc":"2.0"})"},
        {"no method", R"({"jsonrpc":"2.0","id":3})",
         R"({"error":{"code":-32600,"message":"Invalid Request: missing method"},"id":3,"jsonrpc":"2.0"})"},
        {"method not a string", R"({"jsonrpc":"2.0","id":3,"method":7})",
         R"({"error":{"code":-32600,"message":"Invalid Request: missing method"},"id":3,"jsonrpc":"2.0"})"},
        {"params array", R"({"jsonrpc":"2.0","id":3,"method":"ping","params":[]})",
         R"({"error":{"code":-32602,"message":"Invalid params: expected an object"},"id":3,"jsonrpc":"2.0"})"},
        {"not initialized", R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})",
         R"({"error":{"code":-32600,"message":"Server not initialized"},"id":4,"jsonrpc":"2.0"})"},
        {"unknown before init", R"({"jsonrpc":"2.0","id":4,"method":"nope"})",
         R"({"error":{"code":-32600,"message":"Server not initialized"},"id":4,"jsonrpc":"2.0"})"},
        {"ping", R"({"jsonrpc":"2.0","id":"p","method":"ping"})", R"({"id":"p","jsonrpc":"2.0","result":{}})"},
        {"large unsigned id", R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
         R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
        {"initialize without params", R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
         R"({"error":{"code":-32602,"message":"Invalid params: missing params"},"id":1,"jsonrpc":"2.0"})"},
        {"initialize params 5", std::string(kInit) + "5}",
         R"({"error":{"code":-32602,"message":"Invalid params: expected an object"},"id":1,"jsonrpc":"2.0"})"},
        {"no protocolVersion", std::string(kInit) + "{}}",
         R"({"error":{"code":-32602,"message":"Invalid params: Missing required parameter 'protocolVersion'"},"id":1,"jsonrpc":"2.0"})"},
        {"protocolVersion number", std::string(kInit) + R"({"protocolVersion":1}})",
         R"({"error":{"code":-32602,"message":"Invalid params: Parameter 'protocolVersion' must be a string"},"id":1,"jsonrpc":"2.0"})"},
        {"capabilities array", std::string(kInit) + R"({"protocolVersion":"x","capabilities":[]}})",
         R"({"error":{"code":-32602,"message":"Invalid params: Parameter 'capabilities' must be an object"},"id":1,"jsonrpc":"2.0"})"},
        {"no clientInfo", std::string(kInit) + R"({"protocolVersion":"x","capabilities":{}}})",
         R"({"error":{"code":-32602,"message":"Invalid params: Missing required parameter 'clientInfo'"},"id":1,"jsonrpc":"2.0"})"},
        {"clientInfo name number",
         std::string(kInit) + R"({"protocolVersion":"x","capabilities":{},"clientInfo":{"name":1}}})",
         R"({"error":{"code":-32602,"message":"Invalid params: Parameter 'clientInfo.name' must be a string"},"id":1,"jsonrpc":"2.0"})"},
        {"clientInfo without version",
         std::string(kInit) + R"({"protocolVersion":"x","capabilities":{},"clientInfo":{"name":"a"}}})",
         R"({"error":{"code":-32602,"message":"Invalid params: Missing required parameter 'clientInfo.version'"},"id":1,"jsonrpc":"2.0"})"},
    };
    for (const ErrorCase& c : cases) {
        // A new endpoint for each row keeps one message from affecting the next.
        EndpointFixture f;
        EXPECT_EQ(f.Answer(c.message), c.expected) << c.label;
        // Holds for the failed initialize rows as well: a request refused for any of its params
        // must not unlock the session.
        EXPECT_FALSE(f.endpoint.initialized) << c.label;
    }
}

TEST(McpJsonRpc, NestingBeyondTheLimitIsAParseErrorNotACrash) {
    EndpointFixture f;
    f.Initialize();
    // One level deeper than allowed, inside an otherwise valid request.
    std::string deep = std::string(kMcpMaxJsonDepth, '[') + std::string(kMcpMaxJsonDepth, ']');
    // The request object and params are two levels, so kMcpMaxJsonDepth - 2 arrays land exactly on
    // the limit and must still be accepted.
    std::string ok_msg = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"x":)" +
                         std::string(kMcpMaxJsonDepth - 2, '[') + std::string(kMcpMaxJsonDepth - 2, ']') + "}}";
    EXPECT_EQ(f.Answer(ok_msg), R"({"id":2,"jsonrpc":"2.0","result":{}})");
    // Here the two enclosing objects come on top of kMcpMaxJsonDepth arrays, which passes the
    // limit. The answer has a null id although the message holds 2, because a message refused for
    // depth is treated as one that could not be parsed.
    std::string too_deep = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"x":)" + deep + "}}";
    EXPECT_EQ(f.Answer(too_deep),
              R"({"error":{"code":-32700,"message":"Parse error: Invalid JSON"},"id":null,"jsonrpc":"2.0"})");
    // A million brackets: refused quickly, no stack exhaustion anywhere.
    EXPECT_EQ(f.AnswerJson(std::string(1000000, '['))["error"]["code"], -32700);
    // Brackets inside strings do not count.
    std::string in_string =
        R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"s":")" + std::string(500, '[') + R"(\"["}})";
    // The text holds 500 brackets, then an escaped quote and one more bracket. The depth count has
    // to follow backslashes: taking the escaped quote for the end of the string would make it
    // misread what comes after.
    EXPECT_EQ(f.Answer(in_string), R"({"id":3,"jsonrpc":"2.0","result":{}})");
}

TEST(McpJsonRpc, InitializeAnswersOwnVersionAndUnlocksTheSession) {
    EndpointFixture f;
    // The client asks for an older protocol version and sends a field the server does not know.
    // Neither is an error: the server answers with its own version and ignores the extra field.
    json answer = f.AnswerJson(
        std::string(kInit) +
        R"({"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"a","version":"1"},"extra":1}})");
    const json& r = answer["result"];
    EXPECT_EQ(r["protocolVersion"], "2025-11-25");
    EXPECT_EQ(r["capabilities"], json::parse(R"({"resources":{},"tools":{}})"));
    EXPECT_EQ(r["serverInfo"]["name"], "korvane-mcp-server");
    EXPECT_EQ(r["serverInfo"]["title"], "Korvane MCP Server");
    EXPECT_EQ(r["serverInfo"]["version"], KORVANE_VERSION_TEXT);
    std::string instructions = r["instructions"];
    // Routing is off here, so the sentence about it must be absent. The next test covers the other
    // setting.
    EXPECT_EQ(instructions.find("tool router"), std::string::npos);
    EXPECT_NE(instructions.find("(0008:00001234)."), std::string::npos);
    // The transport has to learn the agreed version too, not just the client.
    EXPECT_EQ(f.transport->version, "2025-11-25");
    EXPECT_TRUE(f.endpoint.initialized);
    // Now that the session is open, an unknown method gets -32601 with its name, where the same
    // kind of request got -32600 before initialize.
    EXPECT_EQ(f.AnswerJson(R"({"jsonrpc":"2.0","id":9,"method":"frob"})")["error"],
              json::parse(R"({"code":-32601,"message":"Method not found: frob"})"));
    // With no templates to offer, the method still succeeds, with an empty list.
    EXPECT_EQ(f.Answer(R"({"jsonrpc":"2.0","id":9,"method":"resources/templates/list"})"),
              R"({"id":9,"jsonrpc":"2.0","result":{"resourceTemplates":[]}})");
}

TEST(McpJsonRpc, RouterSentenceEndsInstructionsWhenRoutingIsOn) {
    // Has to be set before the request, because the instructions are part of the initialize
    // answer.
    mcp_router_enabled = true;
    EndpointFixture f;
    json answer = f.AnswerJson(std::string(kInit) +
                               R"({"protocolVersion":"x","capabilities":{},"clientInfo":{"name":"a","version":"1"}}})");
    // Switched back before the first check. The flag is global, and a failing ASSERT leaves the
    // test at once, which would keep routing on for the tests that follow.
    mcp_router_enabled = false;
    std::string instructions = answer["result"]["instructions"];
    // Begins with a space because the sentence is joined to the text before it.
    const std::string tail =
        " The tool router is enabled: common tools are called directly; find the "
        "others with search_tools and call them through execute_tool.";
    // Without this check, a shorter text would make the subtraction below wrap round and substr
    // throw.
    ASSERT_GT(instructions.size(), tail.size());
    EXPECT_EQ(instructions.substr(instructions.size() - tail.size()), tail);
}

TEST(McpJsonRpc, NotificationsNeverGetAnErrorAnswer) {
    EndpointFixture f;
    // Before initialize: refused through the transport, nothing sent.
    EXPECT_EQ(f.Answer(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "");
    EXPECT_EQ(f.transport->rejected, 1);
    // Without an id even initialize is a notification, so its missing parameters are counted as a
    // rejection instead of being answered.
    EXPECT_EQ(f.Answer(R"({"jsonrpc":"2.0","method":"initialize","params":{}})"), "");
    EXPECT_EQ(f.transport->rejected, 2);
    // The missing jsonrpc field makes this message invalid as well, but with no id there is still
    // nobody to answer.
    EXPECT_EQ(f.Answer(R"({"method":"x"})"), "");
    EXPECT_EQ(f.transport->rejected, 3);
    f.Initialize();
    // Taken after Initialize, whose own answer is already in the list, so that only the two
    // notifications below are measured.
    size_t sent = f.transport->sent.size();
    EXPECT_EQ(f.Answer(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "");
    // Once initialized, even an unknown notification is acknowledged rather than rejected, which
    // brings the count to 2.
    EXPECT_EQ(f.Answer(R"({"jsonrpc":"2.0","method":"no/such/method"})"), "");
    EXPECT_EQ(f.transport->acknowledged, 2);
    EXPECT_EQ(f.transport->sent.size(), sent);
}

}  // namespace
