/*
 * Answers the tools/list and tools/call requests of the MCP endpoint. Both work from tool_cache,
 * which a list request refreshes and a call fills on demand. A call is checked against its cached
 * input schema and then handed as a heap-allocated McpToolCall to request_queue, so its final
 * answer is not sent from here. With the router enabled, search_tools is answered at once, and
 * execute_tool is unwrapped to the tool it names before going through the same validation.
 * Malformed requests get JSON-RPC errors, while refusals of a routed inner call come back as
 * results with isError set.
 */
#include "mcp/mcp_server.h"
#include "mcp/mcp_tools.h"
#include "mcp/mcp_transport.h"

using nlohmann::json;

// Lets a client call a tool without having listed the tools first.
void McpEndpoint::EnsureToolCache() {
    if (!tool_cache.is_array() || tool_cache.empty()) {
        McpToolRegistry::CacheTools(tool_cache, McpToolRegistry::Build());
    }
}

// The result travels as serialised text inside a content array. A top-level "error" key is what
// sets isError, so a refusal needs no separate flag.
void McpEndpoint::BuildCallResult(const json& id, const json& result) {
    std::string text = mcp_dump(result, mcp_pretty_results ? 2 : -1);
    bool is_error = result.is_object() && result.contains("error");
    json content = json::array({json::object({{"type", "text"}, {"text", text}})});
    SendResult(json::object(
        {{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object({{"content", content}, {"isError", is_error}})}}));
}

void McpEndpoint::HandleToolsList(const json& request) {
    json id = request.value("id", json());
    json list = McpToolRegistry::Build();
    // The cache takes the full list before the router shortens what is sent, so execute_tool still
    // finds tools that are not offered directly.
    McpToolRegistry::CacheTools(tool_cache, list);
    if (mcp_router_enabled) {
        list = McpToolRouter::FilterDirectTools(tool_cache);
        MakeRouterTools(list);
    }
    SendResult(json::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object({{"tools", list}})}}));
}

void McpEndpoint::HandleToolsCall(const json& request) {
    json id = request.value("id", json());
    auto params = request.find("params");
    if (params == request.end() || !params->is_object() || !params->contains("name") ||
        !(*params)["name"].is_string()) {
        SendError(id, -32602, "Invalid params: missing tool name", json::object());
        return;
    }
    std::string name = (*params)["name"].get<std::string>();
    json arguments = json::object();
    auto args_it = params->find("arguments");
    if (args_it != params->end()) {
        if (!args_it->is_object()) {
            SendError(id, -32602, "Invalid params: arguments must be an object", json::object());
            return;
        }
        arguments = *args_it;
    }
    EnsureToolCache();

    bool routed = false;
    if (mcp_router_enabled && tool_name_equals(name, "search_tools")) {
        // search_tools returns before the schema validation below, so unknown keys and wrong types
        // have to be refused here.
        for (auto it = arguments.begin(); it != arguments.end(); ++it) {
            if ((it.key() != "query" && it.key() != "category") || !it.value().is_string()) {
                SendError(id, -32602,
                          "Invalid params: search_tools takes query and category "
                          "strings",
                          json::object());
                return;
            }
        }
        BuildCallResult(id, SearchTools(arguments));
        return;
    }
    if (mcp_router_enabled && tool_name_equals(name, "execute_tool")) {
        auto inner_name = arguments.find("name");
        if (inner_name == arguments.end() || !inner_name->is_string()) {
            SendError(id, -32602, "Invalid params: execute_tool needs name, a tool name string", json::object());
            return;
        }
        bool has_inner_args = arguments.contains("arguments");
        // The name is known to be present, so two members are right only when the other one is
        // arguments.
        if (arguments.size() > 2 || (arguments.size() == 2 && !has_inner_args)) {
            SendError(id, -32602, "Invalid params: execute_tool accepts only name and arguments", json::object());
            return;
        }
        name = inner_name->get<std::string>();
        // From here on a refusal is a result carrying a hint or the tool's schema, which lets the
        // caller correct the inner call.
        if (McpToolRegistry::FindCachedTool(tool_cache, name) == nullptr) {
            BuildCallResult(id, json::object({{"error", "Unknown tool '" + name + "'"},
                                              {"hint", "search_tools finds tool names"}}));
            return;
        }
        json inner_args = has_inner_args ? arguments["arguments"] : json::object();
        if (!inner_args.is_object()) {
            BuildCallResult(id, json::object({{"error", "Invalid params: arguments must be an object"},
                                              {"inputSchema", McpToolRegistry::FindToolSchema(tool_cache, name)}}));
            return;
        }
        arguments = inner_args;
        routed = true;
    }

    std::string message;
    if (!McpSchemaValidator::ValidateToolArguments(tool_cache, name, arguments, message)) {
        if (routed) {
            BuildCallResult(id, json::object({{"error", "Invalid params: " + message},
                                              {"inputSchema", McpToolRegistry::FindToolSchema(tool_cache, name)}}));
        } else {
            SendError(id, -32602, "Invalid params: " + message, json::object());
        }
        return;
    }

    // A successful push gives the call away; after a refused one it is still owned here and must
    // be deleted. Without a transport the request number is 0.
    McpToolCall* call = new McpToolCall{id, name, arguments, transport != nullptr ? transport->CurrentRequest() : 0};
    if (request_queue == nullptr || !request_queue->TryPush(call)) {
        delete call;
        SendError(id, -32603, "Server busy", json::object());
    }
}
