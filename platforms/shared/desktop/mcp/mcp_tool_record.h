#pragma once

// One MCP tool is one record: what tools/list shows of it (name, title,
// description, hints, input schema), the router category it is filed
// under, the checks and the handler the dispatcher runs, and whether the
// per-frame pump runs it itself. Each tool family file ends with its table
// of records; adding a tool is adding one record there.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "mcp/mcp_tools.h"

class McpServer;
class McpToolContext;
struct McpParsedAddress;
struct McpToolCall;

// The ten combinations of behaviour hints that the tools use, in the order
// read-only, destructive, idempotent, open-world. Records point at these.
inline constexpr McpToolAnnotations kReadQuery{true, false, true, false};
inline constexpr McpToolAnnotations kChangeOnce{false, true, false, false};
inline constexpr McpToolAnnotations kChangeRepeatable{false, true, true, false};
inline constexpr McpToolAnnotations kSetting{false, false, true, false};
inline constexpr McpToolAnnotations kHostFiles{false, false, false, true};
inline constexpr McpToolAnnotations kHostFilesDestructive{false, true, false, true};
inline constexpr McpToolAnnotations kHostFilesRepeatable{false, true, true, true};
inline constexpr McpToolAnnotations kHostWrite{false, false, true, true};
inline constexpr McpToolAnnotations kPlain{false, false, false, false};
inline constexpr McpToolAnnotations kReadHost{true, false, true, true};

// The compact router's categories in its table order. A tool without a
// record falls to the router's fallback category.
enum class McpToolCategory : uint8_t {
    kExecution,
    kBreakpoints,
    kMemory,
    kCpu,
    kDisassembly,
    kSymbols,
    kHardwareSystem,
    kHardwareVideo,
    kHardwareAudio,
    kHardwareCdrom,
    kHardwareFloppy,
    kHardwareHardDisk,
    kMedia,
    kCapture,
    kState,
    kRewind,
    kInput,
    kTrace,
    kProfiler,
    kProgram,
    kCount
};

// What the dispatcher makes sure of before it calls the handler.
enum class McpToolNeeds : uint8_t {
    kCore,     // a context with a machine, else "Core not initialized"
    kContext,  // a context, with or without a machine
    kNothing,  // the handler looks for itself
};

// Refuses what the input schema cannot say (argument combinations, hex
// texts, ranges that depend on another argument): false with the refusal
// in `result`. Runs before the handler, and also for tools without one.
using McpToolCheck = bool (*)(McpToolContext* context, const nlohmann::json& args, nlohmann::json& result);
// Reads the handler's values out of the arguments and calls it.
using McpToolRun = void (*)(McpToolContext* context, const nlohmann::json& args, nlohmann::json& result);
// A call the per-frame pump carries out itself; false hands it on to the
// dispatcher.
using McpToolPump = bool (McpServer::*)(McpToolCall* call);

struct McpToolRecord {
    const char* name;
    const char* title;
    const char* description;
    const McpToolAnnotations* annotations;
    McpToolCategory category;
    nlohmann::json schema;
    McpToolCheck check = nullptr;
    // Null: the machine has no service for the tool yet; the dispatcher
    // answers so after the checks.
    McpToolRun run = nullptr;
    McpToolNeeds needs = McpToolNeeds::kCore;
    // Offered directly in tools/list when compact routing is on.
    bool direct = false;
    // Run by the pump over several frames or through the media loader,
    // never by the dispatcher.
    bool frame_driven = false;
    McpToolPump pump = nullptr;
};

// The family tables, in tool list order.
std::span<const McpToolRecord> mcp_execution_tools();
std::span<const McpToolRecord> mcp_memory_tools();
std::span<const McpToolRecord> mcp_cpu_tools();
std::span<const McpToolRecord> mcp_device_tools();
std::span<const McpToolRecord> mcp_audio_tools();
std::span<const McpToolRecord> mcp_drive_device_tools();
std::span<const McpToolRecord> mcp_media_tools();
std::span<const McpToolRecord> mcp_capture_state_tools();
std::span<const McpToolRecord> mcp_input_tools();
std::span<const McpToolRecord> mcp_trace_tools();

// Every record in list order.
std::span<const McpToolRecord* const> mcp_tool_records();
// The record of a tool name ('.' counts as '_'), or null.
const McpToolRecord* mcp_find_tool(const std::string& name);

// Small makers of input schemas. Property makers take their values first
// and the description last; without one the property has none.
namespace mcp_schema {

using Property = std::pair<const char*, nlohmann::json>;

// An object schema with these properties and required members (in order);
// no other member is accepted.
nlohmann::json Object(std::initializer_list<Property> properties, std::initializer_list<const char*> required = {});
// The schema of a tool without arguments.
nlohmann::json NoArguments();
nlohmann::json String(const char* description = nullptr);
nlohmann::json Boolean(const char* description = nullptr);
nlohmann::json Integer(const char* description = nullptr);
nlohmann::json IntegerAtLeast(int64_t minimum, const char* description = nullptr);
nlohmann::json IntegerRange(int64_t minimum, int64_t maximum, const char* description = nullptr);
nlohmann::json IntegerEnum(std::initializer_list<int> values, const char* description = nullptr);
// A string that must be one of the values.
nlohmann::json Enum(std::initializer_list<const char*> values, const char* description = nullptr);
// A file path the handler refuses unless it is absolute.
nlohmann::json AbsolutePath(const char* description = "Absolute path.");
nlohmann::json Array(nlohmann::json items, const char* description = nullptr);
// The schema with these members added (minLength, minItems, oneOf, ...).
nlohmann::json With(nlohmann::json schema, const nlohmann::json& members);

}  // namespace mcp_schema

// Argument readers shared by the checks and the handler calls. The schema
// has already vouched for every present key's type.
namespace mcp_tool_args {

inline bool Has(const nlohmann::json& args, const char* key) { return args.is_object() && args.contains(key); }

inline std::string StringArg(const nlohmann::json& args, const char* key, const std::string& fallback = std::string()) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

inline int64_t IntArg(const nlohmann::json& args, const char* key, int64_t fallback) {
    auto it = args.find(key);
    if (it == args.end()) return fallback;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) return static_cast<int64_t>(it->get<double>());
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return fallback;
}

inline bool BoolArg(const nlohmann::json& args, const char* key, bool fallback) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The key's value unchanged, or null when absent.
inline nlohmann::json PassThrough(const nlohmann::json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() ? *it : nlohmann::json();
}

inline nlohmann::json Error(const std::string& message) { return nlohmann::json::object({{"error", message}}); }

// The `action` argument of the tools that act on a list or a control, read
// once into a value the handler switches on (the schema has already limited
// it to the tool's own words).
enum class McpAction : uint8_t {
    kNone,
    kAdd,
    kRemove,
    kList,
    kLoad,
    kSet,
    kEnableAll,
    kDisableAll,
    kPress,
    kRelease,
    kPressAndRelease,
    kEject,
    kClose,
    kInsert,
};

struct McpActionName {
    McpAction action;
    const char* name;
};
inline constexpr McpActionName kMcpActionNames[] = {
    {McpAction::kAdd, "add"},
    {McpAction::kRemove, "remove"},
    {McpAction::kList, "list"},
    {McpAction::kLoad, "load"},
    {McpAction::kSet, "set"},
    {McpAction::kEnableAll, "enable_all"},
    {McpAction::kDisableAll, "disable_all"},
    {McpAction::kPress, "press"},
    {McpAction::kRelease, "release"},
    {McpAction::kPressAndRelease, "press_and_release"},
    {McpAction::kEject, "eject"},
    {McpAction::kClose, "close"},
    {McpAction::kInsert, "insert"},
};

// The action the argument names; `fallback` when it is absent, kNone when it
// names none of these.
inline McpAction ActionArg(const nlohmann::json& args, const char* key = "action",
                           McpAction fallback = McpAction::kNone) {
    auto it = args.find(key);
    if (it == args.end()) return fallback;
    if (!it->is_string()) return McpAction::kNone;
    const std::string& text = it->get_ref<const std::string&>();
    for (const McpActionName& n : kMcpActionNames)
        if (text == n.name) return n.action;
    return McpAction::kNone;
}

inline const char* ActionName(McpAction action) {
    for (const McpActionName& n : kMcpActionNames)
        if (n.action == action) return n.name;
    return "";
}

// A boolean the handler cannot do without: "<key> must be true or false"
// when it is absent or of another type.
inline bool RequireBoolArg(const nlohmann::json& args, const char* key, nlohmann::json& result) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_boolean()) {
        result = Error(std::string(key) + " must be true or false");
        return false;
    }
    return true;
}

// The address text of `key` through the tools' address parser; false with
// the parser's message as the refusal in `result`.
bool ParseAddressArg(McpToolContext* context, const nlohmann::json& args, const char* key, McpParsedAddress& out,
                     nlohmann::json& result);

// A handler that takes nothing but the result.
template <nlohmann::json& (McpToolContext::*Handler)(nlohmann::json&)>
void NoValues(McpToolContext* context, const nlohmann::json&, nlohmann::json& result) {
    (context->*Handler)(result);
}

}  // namespace mcp_tool_args
