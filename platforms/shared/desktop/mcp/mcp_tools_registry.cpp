/*
 * Gathers the tool records of the separate families into one list and turns them into the JSON
 * tool descriptions that clients see. The record list and its name index are built once, on first
 * use, and shared by later calls; Build makes a fresh JSON array from them each time. The
 * mcp_schema helpers compose the argument schemas, with With adding constraints to a basic typed
 * property. CacheTools filters such an array into a caller-owned cache, which FindCachedTool and
 * FindToolSchema then search. Lookups treat dots and underscores in a requested name as the same.
 */
#include <unordered_map>
#include <vector>

#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_tools.h"

using nlohmann::json;

std::string normalize_tool_name(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c == '.') c = '_';
    }
    return out;
}

// Only name is normalized, so target must already be written with underscores; a target containing
// a dot can never match.
bool tool_name_equals(const std::string& name, const std::string& target) {
    return normalize_tool_name(name) == target;
}

// Invalid UTF-8 is written as the replacement character, where the default handler would throw. A
// negative indent gives compact output on one line.
std::string mcp_dump(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// Depth equal to max_depth is still accepted: "[[1]]" passes with 2 and fails with 1. This is no
// syntax check, since bracket kinds are not matched and an unclosed text can pass.
bool mcp_json_depth_ok(const std::string& text, int max_depth) {
    // Counts brackets outside strings. The JSON parser itself does not
    // recurse, but serialising, comparing and validating a value do, so a
    // deeply nested message must never become a value.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and a bracket following it is still treated as text.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth) return false;
        } else if (c == ']' || c == '}') {
            // Depth stops at zero; otherwise leading stray closers would go negative and allow
            // that many extra levels afterwards.
            if (depth > 0) --depth;
        }
    }
    return true;
}

json McpToolRegistry::MakeTool(const std::string& name, const std::string& title, const std::string& description,
                               const McpToolAnnotations& annotations, const json& input_schema) {
    json tool = json::object();
    tool["name"] = name;
    tool["title"] = title;
    tool["description"] = description;
    tool["inputSchema"] = input_schema;
    tool["annotations"] = json::object({
        {"readOnlyHint", annotations.read_only},
        {"destructiveHint", annotations.destructive},
        {"idempotentHint", annotations.idempotent},
        {"openWorldHint", annotations.open_world},
    });
    return tool;
}

json McpToolRegistry::EmptySchema() {
    return json::object({{"type", "object"}, {"properties", json::object()}, {"additionalProperties", false}});
}

// Holds pointers, not copies, so the records each family returns must stay in place for the life
// of the program. The order of the families here is the order in which tools are listed.
std::span<const McpToolRecord* const> mcp_tool_records() {
    static const std::vector<const McpToolRecord*> records = [] {
        std::vector<const McpToolRecord*> all;
        for (auto family :
             {mcp_execution_tools, mcp_memory_tools, mcp_cpu_tools, mcp_device_tools, mcp_audio_tools,
              mcp_drive_device_tools, mcp_media_tools, mcp_capture_state_tools, mcp_input_tools, mcp_trace_tools}) {
            for (const McpToolRecord& record : family()) all.push_back(&record);
        }
        return all;
    }();
    return records;
}

// Returns null for an unknown name. Keys are the record names as written while the request is
// normalized, so a record must be named with underscores to be found.
const McpToolRecord* mcp_find_tool(const std::string& name) {
    static const std::unordered_map<std::string, const McpToolRecord*> by_name = [] {
        std::unordered_map<std::string, const McpToolRecord*> map;
        // On a duplicate name emplace keeps the first record, so the earlier family wins, although
        // Build would still list both.
        for (const McpToolRecord* record : mcp_tool_records()) map.emplace(record->name, record);
        return map;
    }();
    auto it = by_name.find(normalize_tool_name(name));
    return it != by_name.end() ? it->second : nullptr;
}

json McpToolRegistry::Build() {
    json list = json::array();
    for (const McpToolRecord* record : mcp_tool_records()) {
        list.push_back(
            MakeTool(record->name, record->title, record->description, *record->annotations, record->schema));
    }
    // Closing pass: no schema accepts arguments it does not name.
    for (json& tool : list) {
        auto it = tool.find("inputSchema");
        // A schema that already has the key keeps its own value. Only the top level is closed;
        // nested object schemas are left as they are.
        if (it != tool.end() && it->is_object() && !it->contains("additionalProperties")) {
            (*it)["additionalProperties"] = false;
        }
    }
    return list;
}

namespace mcp_schema {

namespace {

json Typed(const char* type, const char* description) {
    json property = json::object({{"type", type}});
    // A null description leaves the key out altogether.
    if (description != nullptr) property["description"] = description;
    return property;
}

}  // namespace

// A property named twice keeps the last definition. Names in required are not checked against the
// properties, so a misspelt one would demand an argument the closed schema rejects.
json Object(std::initializer_list<Property> properties, std::initializer_list<const char*> required) {
    json members = json::object();
    for (const Property& property : properties) members[property.first] = property.second;
    json schema = json::object({{"type", "object"}, {"properties", members}, {"additionalProperties", false}});
    // With nothing required the key is omitted instead of holding an empty list.
    if (required.size() != 0) {
        json names = json::array();
        for (const char* name : required) names.push_back(name);
        schema["required"] = names;
    }
    return schema;
}

json NoArguments() { return McpToolRegistry::EmptySchema(); }

json String(const char* description) { return Typed("string", description); }

json Boolean(const char* description) { return Typed("boolean", description); }

json Integer(const char* description) { return Typed("integer", description); }

json IntegerAtLeast(int64_t minimum, const char* description) {
    return With(Typed("integer", description), {{"minimum", minimum}});
}

json IntegerRange(int64_t minimum, int64_t maximum, const char* description) {
    // Both bounds are inclusive, as JSON Schema defines minimum and maximum.
    return With(Typed("integer", description), {{"minimum", minimum}, {"maximum", maximum}});
}

json IntegerEnum(std::initializer_list<int> values, const char* description) {
    json list = json::array();
    for (int value : values) list.push_back(value);
    return With(Typed("integer", description), {{"enum", list}});
}

json Enum(std::initializer_list<const char*> values, const char* description) {
    json list = json::array();
    for (const char* value : values) list.push_back(value);
    return With(Typed("string", description), {{"enum", list}});
}

// Gives the same schema as String; any condition on the form of the path is left to the
// description.
json AbsolutePath(const char* description) { return Typed("string", description); }

json Array(json items, const char* description) { return With(Typed("array", description), {{"items", items}}); }

// Works on its own copy of schema and returns it. A key present in both takes the value from
// members.
json With(json schema, const json& members) {
    for (auto it = members.begin(); it != members.end(); ++it) schema[it.key()] = it.value();
    return schema;
}

}  // namespace mcp_schema

// Rebuilds the cache from scratch, leaving an empty array if list is not an array. The two
// arguments must be different objects, because cache is cleared before list is read.
void McpToolRegistry::CacheTools(json& cache, const json& list) {
    cache = json::array();
    if (!list.is_array()) return;
    for (const json& tool : list) {
        if (!tool.is_object()) continue;
        auto it = tool.find("name");
        if (it == tool.end() || !it->is_string()) continue;
        std::string name = normalize_tool_name(it->get<std::string>());
        // Compared after normalizing, so "search.tools" is left out as well. These two names
        // therefore cannot be found through the cache.
        if (name == "search_tools" || name == "execute_tool") continue;
        // The tool is stored with its original spelling, which is why FindCachedTool normalizes
        // both sides.
        cache.push_back(tool);
    }
}

// The pointer refers into cache and is valid only until the cache is rebuilt or changed. Malformed
// elements are skipped, and the first match wins.
const json* McpToolRegistry::FindCachedTool(const json& cache, const std::string& name) {
    if (!cache.is_array()) return nullptr;
    std::string wanted = normalize_tool_name(name);
    for (const json& tool : cache) {
        if (!tool.is_object()) continue;
        auto it = tool.find("name");
        if (it == tool.end() || !it->is_string()) continue;
        if (normalize_tool_name(it->get<std::string>()) == wanted) return &tool;
    }
    return nullptr;
}

// Returns a copy, so it outlives the cache. An unknown tool and a tool without a schema both give
// an empty object; use FindCachedTool to tell them apart.
json McpToolRegistry::FindToolSchema(const json& cache, const std::string& name) {
    const json* tool = FindCachedTool(cache, name);
    if (tool == nullptr) return json::object();
    auto it = tool->find("inputSchema");
    if (it == tool->end()) return json::object();
    return *it;
}
