// The MCP endpoint: the JSON-RPC messages a client sends, the tools and the
// resources it lists and reads, and the reader and writer threads between
// the transport and the pump's queues.

#include <unistd.h>

#include <exception>
#include <thread>

#include "base/host_files.h"
#include "base/log.h"
#include "korvane_version.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_tools.h"
#include "mcp/mcp_transport.h"

using nlohmann::json;

namespace {

// HandleInitialize sends this as the description in serverInfo. It is plain text for the client,
// and nothing in the endpoint parses it.
constexpr const char* kServerDescription =
    "Debug/control Korvane MS-DOS PC: execution, breakpoints, memory, Intel "
    "80386 CPU, descriptor tables, paging, disassembly, symbols, call stack, "
    "trace logger, profiler, DOS programs, system, network, video, 3dfx "
    "Voodoo, audio, CD-ROM, floppy and hard disk hardware, media, save "
    "states, rewind, input, keyboard, screenshots, video recording.";

// Sent in the initialize answer as the server's instructions. HandleInitialize copies it into a
// string first, because the router sentence may have to be added behind it.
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

// Starts with a space because it is appended straight after the final full stop of kInstructions.
constexpr const char* kRouterSentence =
    " The tool router is enabled: common tools are called directly; find the "
    "others with search_tools and call them through execute_tool.";

// Parses one message, refusing text that nests deeper than the limit.
bool ParseMessage(const std::string& text, json& value) {
    // The depth is checked on the raw text, so a message nested too deeply is refused before any
    // json value is built from it.
    if (!mcp_json_depth_ok(text)) return false;
    // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw.
    // That matters on the reader thread, where an exception that nobody catches would end the
    // process.
    value = json::parse(text, nullptr, false);
    return !value.is_discarded();
}

// The folder of the running executable; an executable kept in a folder
// named "server" shares the resources of its parent folder.
bool ProgramFolder(std::string& folder) {
    char path[1024];
    // readlink adds no terminating zero, so the string below is built from the returned length. A
    // result that fills the whole buffer may have been cut short and counts as a failure: with
    // 1024 bytes, the longest path accepted is 1023.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(path)) return false;
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos) return false;
    folder = exe.substr(0, slash);
    return true;
}

// Turns "/opt/korvane/server" into "/opt/korvane" and returns a folder with any other last part as
// it is. A bare "server" has no parent to cut back to, so ok becomes false and the caller must not
// use the empty result.
std::string ApplyServerFolderRule(const std::string& folder, bool& ok) {
    ok = true;
    size_t slash = folder.find_last_of("/\\");
    std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (last != "server") return folder;
    if (slash == std::string::npos) {
        ok = false;
        return "";
    }
    // For "/server" the slash is at position 0, and cutting there would leave nothing, so the root
    // "/" is kept.
    if (slash == 0) return folder.substr(0, 1);
    return folder.substr(0, slash);
}

// The name becomes both the end of a resource URI and a file name in the TOC's folder. Refusing
// separators, "." and ".." keeps the path built from it inside that folder.
bool IsValidResourceName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // Plain char may be signed. Without the cast, bytes from 0x80 up could turn negative, fall
        // below 0x20 and make every UTF-8 name with such bytes invalid.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// JSON-RPC

void McpEndpoint::SendResult(const json& answer, uint64_t request) {
    if (transport != nullptr) transport->SendTo(request, mcp_dump(answer));
}

// An id of null is used when the message gave no usable one. The data member is left out for null
// and for an empty object, so callers can pass either to mean that there are no details.
void McpEndpoint::SendError(const json& id, int code, const std::string& message, const json& data, uint64_t request) {
    json error = json::object({{"code", code}, {"message", message}});
    if (!data.is_null() && !data.empty()) error["data"] = data;
    json answer = json::object({{"jsonrpc", "2.0"}, {"id", id}, {"error", error}});
    Log::Print("[MCP] Sending error: %s", mcp_dump(answer).c_str());
    SendResult(answer, request);
}

// A notification has no id and gets no JSON-RPC answer, so the refusal is handed to the transport
// instead. A request gets a normal error with its id.
void McpEndpoint::SendErrorOrReject(bool is_notification, const json& id, int code, const std::string& message) {
    if (is_notification) {
        if (transport != nullptr) transport->RejectRequest(id, code, message);
        return;
    }
    SendError(id, code, message, json::object());
}

// Stops at the first problem and describes it in message, which is left alone on success.
// HandleInitialize reads protocolVersion as a string without another check, so it depends on this
// having returned true.
bool McpEndpoint::ValidateInitializeParams(const json& params, std::string& message) {
    // key is looked up in holder, while shown is the full name used in the message: "version"
    // inside clientInfo is reported as "clientInfo.version".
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

// A refused initialize returns before any state changes, so the client can try again. The
// initialized flag is not looked at here, so a repeated initialize goes the same way and sets the
// transport's protocol version anew.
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
    // The flag and the transport's version are both set before the answer goes out, so a client
    // that reacts to the answer at once finds them in place.
    initialized = true;
    if (transport != nullptr) transport->SetProtocolVersion(version);
    SendResult(json::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}));
}

// Runs on the reader thread for each message that isn't empty. The checks go from the envelope
// inwards, so the handlers can rely on a string or integer id, on params being an object if
// present, and on a finished initialize for everything but ping and initialize itself. Only
// tools/call leaves work for later; the other methods are answered before this returns.
void McpEndpoint::HandleMessage(const std::string& text) {
    json message;
    if (!ParseMessage(text, message)) {
        // The transport gets its say even on text that can't be parsed, with an empty method and a
        // null id. If it refuses the request, no JSON-RPC error is sent on top.
        if (transport != nullptr && !transport->ValidateRequest("", nullptr)) return;
        SendError(nullptr, -32700, "Parse error: Invalid JSON", json::object());
        return;
    }
    // Valid JSON such as an array or a bare number ends here, so a batch of several requests in
    // one array is not accepted.
    if (!message.is_object()) {
        if (transport != nullptr && !transport->ValidateRequest("", nullptr)) return;
        SendError(nullptr, -32600, "Invalid Request: expected an object", json::object());
        return;
    }
    auto method_it = message.find("method");
    std::string method =
        method_it != message.end() && method_it->is_string() ? method_it->get<std::string>() : std::string();
    auto id_it = message.find("id");
    // Only a missing id makes a notification. An id that is present but null is a request with an
    // unusable id and is refused below.
    bool is_notification = id_it == message.end();
    // Ids such as 7 or "abc" are usable; 1.5, null, true or an object are not. The transport is
    // given null in place of an unusable one.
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
    // Positional params in an array are refused here, since the handlers look parameters up by
    // name.
    if (params != message.end() && !params->is_object()) {
        SendErrorOrReject(is_notification, id, -32602, "Invalid params: expected an object");
        return;
    }
    // This has to come before the next check, which lets initialize through, and before the
    // notification branch, which would acknowledge it without starting a session.
    if (method == "initialize" && is_notification) {
        SendErrorOrReject(true, id, -32600, "Initialize must be a request");
        return;
    }
    if (!initialized && method != "initialize" && method != "ping") {
        SendErrorOrReject(is_notification, id, -32600, "Server not initialized");
        return;
    }
    // Notifications are acknowledged whatever their method is, and none reaches a handler. A
    // tools/call sent without an id therefore runs nothing.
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

// ---------------------------------------------------------------------------
// Threads

bool McpEndpoint::StartThreads() {
    // Must be set before the threads exist, because both return at once when they find it false.
    running.store(true);
    try {
        reader_thread = std::thread([this] { ReaderThread(); });
        writer_thread = std::thread([this] { WriterThread(); });
    } catch (const std::exception&) {
        Log::Print("ERROR [%s:%d] [MCP] Failed to start the server threads", __FILE__, __LINE__);
        running.store(false);
        // If the second thread fails to start, the first is already running and may be waiting in
        // ReadMessage. The transport is stopped before the join so that the join can finish. The
        // writer can't be running here, as its creation is the last step that can throw.
        if (transport != nullptr) transport->Stop();
        if (result_queue != nullptr) result_queue->Close();
        if (reader_thread.joinable()) reader_thread.join();
        return false;
    }
    return true;
}

// Leaves in one of three ways: a stop requested elsewhere changes no flags, the end of the input
// sets input_ended, and a transport failure sets failed and shuts the endpoint's work down.
void McpEndpoint::ReaderThread() {
    if (!running.load()) return;
    std::string message;
    for (;;) {
        if (!transport->ReadMessage(message)) break;
        // An empty message is skipped without an answer, and reading goes on.
        if (!message.empty()) HandleMessage(message);
        if (!running.load()) return;
    }
    // ReadMessage also returns false when Stop has stopped the transport. Checking running first
    // keeps an ordinary stop from being recorded as a failure.
    if (!running.load()) return;
    if (transport->InputEnded()) {
        // The client has said all it will say: the pump answers the calls
        // already queued, then ends the endpoint (McpServer::Update).
        input_ended.store(true);
        return;
    }
    // failed is set before running is cleared, so code that sees running go false can already tell
    // a failure from a normal stop. Closing the queue afterwards lets the writer leave its wait.
    failed.store(true);
    running.store(false);
    result_queue->Close();
}

// Sends finished tool results one at a time until WaitPop returns null, which is its only way out
// of the loop. Each popped answer belongs to this thread and is deleted here.
void McpEndpoint::WriterThread() {
    if (!running.load()) return;
    for (;;) {
        McpToolResult* answer = result_queue->WaitPop();
        if (answer == nullptr) return;
        // A protocol error becomes a JSON-RPC error object. A tool that ran and failed still gets
        // a normal result, with isError set.
        if (answer->protocol_error) {
            SendError(answer->id, answer->error_code, answer->message, json(), answer->request);
        } else {
            json content;
            const json& r = answer->result;
            // An image needs an object that holds data and mimeType; a result marked as an image
            // that isn't an object falls back to text. The text is the whole result as JSON,
            // indented by 2 or, with -1, compact.
            if (answer->image && r.is_object()) {
                content = json::object(
                    {{"type", "image"}, {"data", r.value("data", json())}, {"mimeType", r.value("mimeType", json())}});
            } else {
                content = json::object({{"type", "text"}, {"text", mcp_dump(r, mcp_pretty_results ? 2 : -1)}});
            }
            SendResult(
                json::object(
                    {{"jsonrpc", "2.0"},
                     {"id", answer->id},
                     {"result", json::object({{"content", json::array({content})}, {"isError", answer->is_error}})}}),
                answer->request);
        }
        delete answer;
        // Reported only after the answer has been handed to the transport, and for errors as well
        // as results, so each popped answer is counted once.
        request_queue->AnswerSent();
    }
}

// Ends both threads and then destroys the endpoint itself. The object must have been created with
// new, and the caller must not touch it afterwards. It can't be called from the reader or writer
// thread, since a thread can't join itself.
void McpEndpoint::Stop() {
    {
        std::lock_guard<std::mutex> lock(stop_mutex);
        running.store(false);
        // Both waits are ended before the joins: the transport for a reader in ReadMessage, the
        // result queue for a writer in WaitPop. Joining first could block for good.
        if (transport != nullptr) transport->Stop();
        if (result_queue != nullptr) result_queue->Close();
        if (reader_thread.joinable()) reader_thread.join();
        if (writer_thread.joinable()) writer_thread.join();
    }
    // Both threads use the transport without a lock, so it is deleted only after they have been
    // joined. The lock on stop_mutex has been released by now too, ahead of the delete below.
    delete transport;
    transport = nullptr;
    delete this;
}

// ---------------------------------------------------------------------------
// Tools

void McpEndpoint::EnsureToolCache() {
    if (!tool_cache.is_array() || tool_cache.empty()) {
        McpToolRegistry::CacheTools(tool_cache, McpToolRegistry::Build());
    }
}

// Answers a tools/call directly from the reader thread, without the queues. The result counts as
// an error when it is an object with an "error" member: {"error": "Unknown tool 'x'"} gives
// isError true, still inside a successful JSON-RPC answer that the model can read.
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
    // The full list is cached before it is filtered, so a tool the router leaves out of the answer
    // can still be found, validated and run. The router's own two tools go into list only and
    // never into tool_cache.
    McpToolRegistry::CacheTools(tool_cache, list);
    if (mcp_router_enabled) {
        list = McpToolRouter::FilterDirectTools(tool_cache);
        MakeRouterTools(list);
    }
    SendResult(json::object({{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object({{"tools", list}})}}));
}

// Checks the call and queues it; the answer comes later through WriterThread. With the router on,
// search_tools is answered here, and execute_tool is unpacked into the tool it names, which then
// takes the same path as a direct call.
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
        // The router's tools are not in tool_cache, so ValidateToolArguments can't check them.
        // This loop does what the schema in MakeRouterTools states, and the two must be changed
        // together.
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
        // name is known to be present, so a second member can only be arguments. {"name", "args"}
        // has size 2 without arguments and is refused, as is anything with three members.
        if (arguments.size() > 2 || (arguments.size() == 2 && !has_inner_args)) {
            SendError(id, -32602, "Invalid params: execute_tool accepts only name and arguments", json::object());
            return;
        }
        name = inner_name->get<std::string>();
        // A wrong name is answered as a tool result with a hint, not as a protocol error, so that
        // the caller can correct itself through search_tools.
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
        // From here on, name and arguments are those of the inner tool. routed only changes how a
        // validation error is reported: with the tool's inputSchema attached, because a routed
        // tool's schema is not in the tools/list answer.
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

    // The id and the request number travel with the call, because by the time the answer is ready
    // the transport's current request may be another one.
    McpToolCall* call = new McpToolCall{id, name, arguments, transport != nullptr ? transport->CurrentRequest() : 0};
    const bool in_order = transport != nullptr && transport->AnswersInOrder();
    // A transport that answers in order has the reader wait for room, with running passed along so
    // the wait can take a stop into account. Otherwise a full queue is reported at once as busy. A
    // successful push hands the call over; after a failed one it is still owned here and must be
    // deleted.
    if (request_queue == nullptr ||
        !(in_order ? request_queue->PushWhenRoom(call, running) : request_queue->TryPush(call))) {
        delete call;
        SendError(id, -32603, "Server busy", json::object());
    }
}

// Needs a filled tool_cache, because the category names in the search schema are taken from it.
// HandleToolsList fills it just before.
void McpEndpoint::MakeRouterTools(json& list) {
    json search_schema = json::object(
        {{"type", "object"},
         {"properties",
          json::object(
              {{"query", json::object({{"type", "string"},
                                       {"description",
                                        "Words that must all match, or an exact tool "
                                        "name."}})},
               {"category", json::object({{"type", "string"}, {"enum", McpToolRouter::CategoryNames(tool_cache)}})}})},
         {"additionalProperties", false}});
    // The inner arguments are left open here, since they depend on the tool named. HandleToolsCall
    // checks them against that tool's own schema after unpacking.
    json execute_schema = json::object(
        {{"type", "object"},
         {"properties",
          json::object({{"name", json::object({{"type", "string"}})},
                        {"arguments", json::object({{"type", "object"}, {"additionalProperties", true}})}})},
         {"required", json::array({"name"})},
         {"additionalProperties", false}});
    list.push_back(McpToolRegistry::MakeTool("search_tools", "Search Tools",
                                             "Find tools by words, by category or by exact name. With 5 matches or "
                                             "fewer each comes with its inputSchema; call the routed ones through "
                                             "execute_tool.",
                                             McpToolAnnotations{true, false, true, false}, search_schema));
    list.push_back(McpToolRegistry::MakeTool("execute_tool", "Execute Routed Tool",
                                             "Run a routed tool with its arguments. A wrong name answers with a "
                                             "hint, arguments that don't fit the tool's inputSchema with that "
                                             "schema.",
                                             McpToolAnnotations{false, true, false, true}, execute_schema));
}

json McpEndpoint::SearchTools(const json& arguments) {
    EnsureToolCache();
    return McpToolRouter::Search(tool_cache, arguments);
}

// ---------------------------------------------------------------------------
// Resources

void McpEndpoint::LoadResources() {
    resource_list.clear();
    resources_by_uri.clear();
    std::string folder = resource_root;
    if (folder.empty() && !ProgramFolder(folder)) return;
    bool ok = true;
    folder = ApplyServerFolderRule(folder, ok);
    if (!ok) return;
    // Avoids a double slash in the path below. The root "/" becomes empty here, which still gives
    // "/mcp/resources/...".
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    LoadResourceToc("hardware", folder + "/mcp/resources/hardware/toc.json");
}

// Reads the file anew for each request, so a changed file is served without a reload, and one that
// is missing is noticed only when a client asks for it.
bool McpEndpoint::ReadResourceFile(const std::string& path, std::string& text) {
    text.clear();
    uint64_t size = 0;
    int64_t mtime = 0;
    if (!GetFileInfo(path, size, mtime)) {
        Log::Print("[MCP] Warning: Failed to open resource file: %s", path.c_str());
        return false;
    }
    if (!ReadTextFile(path, UINT64_MAX, text, true)) {
        Log::Print("[MCP] Warning: Failed to read resource file: %s", path.c_str());
        return false;
    }
    return true;
}

// A TOC that can't be read or has the wrong form adds nothing, while a bad entry is skipped alone
// and the rest still load. All of it is reported as warnings in the log, so starting up never
// fails because of resources.
void McpEndpoint::LoadResourceToc(const std::string& group, const std::string& toc_path) {
    std::string text;
    if (!PathExists(toc_path)) {
        Log::Print("[MCP] Warning: Resources TOC file not found: %s", toc_path.c_str());
        return;
    }
    if (!ReadTextFile(toc_path, UINT64_MAX, text, true)) {
        Log::Print("[MCP] Warning: Failed to read resources TOC file: %s", toc_path.c_str());
        return;
    }
    json toc;
    // The depth check must come first: the || then skips the parse for text that is nested too
    // deeply.
    if (!mcp_json_depth_ok(text) || (toc = json::parse(text, nullptr, false)).is_discarded()) {
        Log::Print("[MCP] Warning: Invalid JSON in resources TOC file: %s", toc_path.c_str());
        return;
    }
    if (!toc.is_object() || !toc.contains("toc") || !toc["toc"].is_array()) {
        Log::Print("[MCP] Warning: Invalid TOC format in resources TOC file: %s", toc_path.c_str());
        return;
    }
    std::string folder = toc_path;
    size_t slash = folder.find_last_of("/\\");
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);

    int index = 0;
    for (const json& entry : toc["toc"]) {
        // Counts every entry, including skipped ones, so the number in the warning is the entry's
        // position in the file, starting at 0.
        int i = index++;
        // A missing key is fine, but one of the wrong type is not: value() further down would
        // throw on it.
        auto optional_string = [&](const char* key) {
            auto it = entry.find(key);
            return it == entry.end() || it->is_string();
        };
        if (!entry.is_object() || !entry.contains("uri") || !entry["uri"].is_string() || !entry.contains("title") ||
            !entry["title"].is_string() || !optional_string("description") || !optional_string("mimeType")) {
            Log::Print("[MCP] Warning: Invalid resource entry %d in TOC file: %s", i, toc_path.c_str());
            continue;
        }
        std::string name = entry["uri"].get<std::string>();
        if (!IsValidResourceName(name)) {
            Log::Print("[MCP] Warning: Invalid resource name in TOC file: %s", toc_path.c_str());
            continue;
        }
        McpResource resource;
        resource.uri = "korvane://" + group + "/" + name;
        resource.title = entry["title"].get<std::string>();
        resource.description = entry.value("description", std::string());
        resource.mime_type = entry.value("mimeType", std::string("text/plain"));
        resource.path = folder + "/" + name + ".md";
        // The first entry with a URI wins. Skipping later ones keeps the list and the map in step,
        // so each listed URI is also the one that resources/read finds.
        if (resources_by_uri.count(resource.uri) != 0) {
            Log::Print("[MCP] Warning: Duplicate resource URI in TOC file: %s", resource.uri.c_str());
            continue;
        }
        // The list keeps the TOC's order for resources/list, and the map finds a resource by its
        // URI for resources/read. Each holds its own copy.
        resource_list.push_back(resource);
        resources_by_uri.emplace(resource.uri, resource);
    }
}

void McpEndpoint::HandleResourcesList(const json& request) {
    json list = json::array();
    for (const McpResource& r : resource_list) {
        list.push_back(json::object({{"uri", r.uri},
                                     {"name", r.title},
                                     {"title", r.title},
                                     {"description", r.description},
                                     {"mimeType", r.mime_type}}));
    }
    SendResult(json::object(
        {{"jsonrpc", "2.0"}, {"id", request.value("id", json())}, {"result", json::object({{"resources", list}})}}));
}

// There are no templates, but the method still answers with an empty list, so a client that asks
// doesn't get "Method not found".
void McpEndpoint::HandleResourceTemplatesList(const json& request) {
    SendResult(json::object({{"jsonrpc", "2.0"},
                             {"id", request.value("id", json())},
                             {"result", json::object({{"resourceTemplates", json::array()}})}}));
}

void McpEndpoint::HandleResourcesRead(const json& request) {
    json id = request.value("id", json());
    auto params = request.find("params");
    if (params == request.end() || !params->is_object() || !params->contains("uri") || !(*params)["uri"].is_string()) {
        SendError(id, -32602, "Invalid params: uri must be a string", json());
        return;
    }
    std::string uri = (*params)["uri"].get<std::string>();
    // The client's URI serves only as a key and must match a listed one exactly. The file path
    // comes from the TOC entry, never from the request.
    auto it = resources_by_uri.find(uri);
    // Sent along with both errors below, so the client can see which URI failed.
    json data = json::object({{"uri", uri}});
    if (it == resources_by_uri.end()) {
        SendError(id, -32002, "Resource not found", data);
        return;
    }
    std::string text;
    if (!ReadResourceFile(it->second.path, text)) {
        SendError(id, -32603, "Failed to read resource", data);
        return;
    }
    json content = json::object({{"uri", it->second.uri}, {"mimeType", it->second.mime_type}, {"text", text}});
    SendResult(json::object(
        {{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object({{"contents", json::array({content})}})}}));
}
