#include "mcp/mcp_tools.h"

using nlohmann::json;

std::string normalize_tool_name(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (c == '.') c = '_';
    }
    return out;
}

bool tool_name_equals(const std::string& name, const std::string& target) {
    return normalize_tool_name(name) == target;
}

std::string mcp_dump(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

bool mcp_json_depth_ok(const std::string& text, int max_depth) {
    // Counts brackets outside strings. The JSON parser itself does not
    // recurse, but serialising, comparing and validating a value do, so a
    // deeply nested message must never become a value.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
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

json McpToolRegistry::Build() {
    json list = json::array();
    AddExecutionTools(list);
    AddMemoryTools(list);
    AddCpuTools(list);
    AddSystemVideoTools(list);
    AddAudioTools(list);
    AddDiskDeviceTools(list);
    AddMediaTools(list);
    AddCaptureStateTools(list);
    AddInputTools(list);
    AddTraceTools(list);
    // Closing pass: no schema accepts arguments it does not name.
    for (json& tool : list) {
        auto it = tool.find("inputSchema");
        if (it != tool.end() && it->is_object() && !it->contains("additionalProperties")) {
            (*it)["additionalProperties"] = false;
        }
    }
    return list;
}

void McpToolRegistry::CacheTools(json& cache, const json& list) {
    cache = json::array();
    if (!list.is_array()) return;
    for (const json& tool : list) {
        if (!tool.is_object()) continue;
        auto it = tool.find("name");
        if (it == tool.end() || !it->is_string()) continue;
        std::string name = normalize_tool_name(it->get<std::string>());
        if (name == "search_tools" || name == "execute_tool") continue;
        cache.push_back(tool);
    }
}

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

json McpToolRegistry::FindToolSchema(const json& cache, const std::string& name) {
    const json* tool = FindCachedTool(cache, name);
    if (tool == nullptr) return json::object();
    auto it = tool->find("inputSchema");
    if (it == tool->end()) return json::object();
    return *it;
}
