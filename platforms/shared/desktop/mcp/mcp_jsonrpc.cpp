#include "base/log.h"
#include "korvane_version.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_tools.h"
#include "mcp/mcp_transport.h"

using nlohmann::json;

namespace {

constexpr const char* kServerDescription =
    "Debug/control Korvane MS-DOS PC: execution, breakpoints, memory, Intel "
    "80386 CPU, descriptor tables, paging, disassembly, symbols, call stack, "
    "trace logger, profiler, DOS programs, system, network, video, 3dfx "
    "Voodoo, audio, CD-ROM, floppy and hard disk hardware, media, save "
    "states, rewind, input, keyboard, screenshots, video recording.";

constexpr const char* kInstructions =
    "Use this server for MS-DOS PC game and software debugging, reverse "
    "engineering, ROM hacking, translation, memory inspection, Intel 80386 "
    "debugging in real, protected and VM86 mode, execute, data, I/O and "
    "interrupt breakpoints, disassembly, symbols, trace logging, profiling, "
    "running DOS programs through ZAZAVA, inspecting the video, 3dfx Voodoo, "
    "audio, network, CD-ROM, floppy, hard disk and system hardware, save "
    "states, rewind, mouse, joystick and keyboard input, screenshots, and "
    "video recording. Addresses take linear hex (1234ABCD, 0x1234ABCD, "
    "$1234ABCD), SR:offset with a segment register (CS:1234) or SSSS:offset "
    "with a selector or real-mode segment (0008:00001234).";

constexpr const char* kRouterSentence =
    " The tool router is enabled: common tools are called directly; find the "
    "others with search_tools and call them through execute_tool.";

// Parses one message, refusing text that nests deeper than the limit.
bool ParseMessage(const std::string& text, json& value) {
    if (!mcp_json_depth_ok(text)) return false;
    value = json::parse(text, nullptr, false);
    return !value.is_discarded();
}

}  // namespace

bool mcp_protocol_version_supported(const std::string& version) {
    for (const char* known : kMcpSupportedVersions) {
        if (version == known) return true;
    }
    return false;
}

void McpEndpoint::SendResult(const json& answer, uint64_t request) {
    if (transport != nullptr) transport->SendTo(request, mcp_dump(answer));
}

void McpEndpoint::SendError(const json& id, int code, const std::string& message, const json& data, uint64_t request) {
    json error = json::object({{"code", code}, {"message", message}});
    if (!data.is_null() && !data.empty()) error["data"] = data;
    json answer = json::object({{"jsonrpc", "2.0"}, {"id", id}, {"error", error}});
    Log::Print("[MCP] Sending error: %s", mcp_dump(answer).c_str());
    SendResult(answer, request);
}

void McpEndpoint::SendErrorOrReject(bool is_notification, const json& id, int code, const std::string& message) {
    if (is_notification) {
        if (transport != nullptr) transport->RejectRequest(id, code, message);
        return;
    }
    SendError(id, code, message, json::object());
}

bool McpEndpoint::ValidateInitializeParams(const json& params, std::string& message) {
    auto check = [&](const json& holder, const char* key, const char* shown, bool want_object) {
        auto it = holder.find(key);
        if (it == holder.end()) {
            message = std::string("Missing required parameter '") + shown + "'";
            return false;
        }
        if (want_object ? !it->is_object() : !it->is_string()) {
            message = std::string("Parameter '") + shown + "' must be " + (want_object ? "an object" : "a string");
            return false;
        }
        return true;
    };
    if (!check(params, "protocolVersion", "protocolVersion", false)) return false;
    if (!check(params, "capabilities", "capabilities", true)) return false;
    if (!check(params, "clientInfo", "clientInfo", true)) return false;
    const json& info = params["clientInfo"];
    if (!check(info, "name", "clientInfo.name", false)) return false;
    if (!check(info, "version", "clientInfo.version", false)) return false;
    return true;
}

void McpEndpoint::HandleInitialize(const json& request) {
    json id = request.value("id", json());
    auto params = request.find("params");
    if (params == request.end()) {
        SendError(id, -32602, "Invalid params: missing params", json::object());
        return;
    }
    std::string message;
    if (!ValidateInitializeParams(*params, message)) {
        SendError(id, -32602, "Invalid params: " + message, json::object());
        return;
    }
    // The client's version when the server speaks it; otherwise the server's
    // own, and the client decides whether it can go on.
    const std::string asked = (*params)["protocolVersion"].get<std::string>();
    const std::string version = mcp_protocol_version_supported(asked) ? asked : kMcpProtocolVersion;
    std::string instructions = kInstructions;
    if (mcp_router_enabled) instructions += kRouterSentence;
    json result =
        json::object({{"protocolVersion", version},
                      {"capabilities", json::object({{"tools", json::object()}, {"resources", json::object()}})},
                      {"serverInfo", json::object({{"name", "korvane-mcp-server"},
                                                   {"title", "Korvane MCP Server"},
                                                   {"version", KORVANE_VERSION_TEXT},
                                                   {"description", kServerDescription}})},
                      {"instructions", instructions}});
    initialized = true;
    if (transport != nullptr) transport->SetProtocolVersion(version);
    SendResult(json::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}));
}

void McpEndpoint::HandleMessage(const std::string& text) {
    json message;
    if (!ParseMessage(text, message)) {
        if (transport != nullptr && !transport->ValidateRequest("", nullptr)) return;
        SendError(nullptr, -32700, "Parse error: Invalid JSON", json::object());
        return;
    }
    if (!message.is_object()) {
        if (transport != nullptr && !transport->ValidateRequest("", nullptr)) return;
        SendError(nullptr, -32600, "Invalid Request: expected an object", json::object());
        return;
    }
    auto method_it = message.find("method");
    std::string method =
        method_it != message.end() && method_it->is_string() ? method_it->get<std::string>() : std::string();
    auto id_it = message.find("id");
    bool is_notification = id_it == message.end();
    const bool id_usable = !is_notification && (id_it->is_string() || id_it->is_number_integer());
    if (transport != nullptr && !transport->ValidateRequest(method, id_usable ? *id_it : json())) return;

    if (!is_notification && !id_usable) {
        SendError(nullptr, -32600, "Invalid Request: id must be a string or integer", json::object());
        return;
    }
    json id = is_notification ? json() : *id_it;

    auto version = message.find("jsonrpc");
    if (version == message.end() || !version->is_string() || version->get<std::string>() != "2.0") {
        SendErrorOrReject(is_notification, id, -32600, "Invalid Request: missing or invalid jsonrpc version");
        return;
    }
    if (method_it == message.end() || !method_it->is_string()) {
        SendErrorOrReject(is_notification, id, -32600, "Invalid Request: missing method");
        return;
    }
    auto params = message.find("params");
    if (params != message.end() && !params->is_object()) {
        SendErrorOrReject(is_notification, id, -32602, "Invalid params: expected an object");
        return;
    }
    if (method == "initialize" && is_notification) {
        SendErrorOrReject(true, id, -32600, "Initialize must be a request");
        return;
    }
    if (!initialized && method != "initialize" && method != "ping") {
        SendErrorOrReject(is_notification, id, -32600, "Server not initialized");
        return;
    }
    if (is_notification) {
        if (transport != nullptr) transport->AcknowledgeNotification();
        return;
    }
    if (method == "initialize") {
        HandleInitialize(message);
    } else if (method == "ping") {
        SendResult(json::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object()}}));
    } else if (method == "tools/list") {
        HandleToolsList(message);
    } else if (method == "tools/call") {
        HandleToolsCall(message);
    } else if (method == "resources/list") {
        HandleResourcesList(message);
    } else if (method == "resources/templates/list") {
        HandleResourceTemplatesList(message);
    } else if (method == "resources/read") {
        HandleResourcesRead(message);
    } else {
        SendError(id, -32601, "Method not found: " + method, json::object());
    }
}
