#pragma once

// The tool list (registry), tool-name rules, compact routing and argument
// validation of the MCP server. None of it touches the emulator.

#include <string>

#include <nlohmann/json.hpp>

// The four behaviour hints of a tool, in record order.
struct McpToolAnnotations {
    bool read_only;
    bool destructive;
    bool idempotent;
    bool open_world;
};

// Every '.' replaced by '_'; nothing else changes.
std::string normalize_tool_name(const std::string& name);
bool tool_name_equals(const std::string& name, const std::string& target);

// Serialises compactly (indent < 0) or indented, invalid UTF-8 as U+FFFD.
std::string mcp_dump(const nlohmann::json& value, int indent = -1);

// Deepest nesting of arrays and objects that a message may have; deeper
// text is refused before it reaches the JSON parser.
constexpr int kMcpMaxJsonDepth = 64;
// True when no array or object in the text nests deeper than the limit.
bool mcp_json_depth_ok(const std::string& text, int max_depth = kMcpMaxJsonDepth);

class McpToolRegistry {
public:
    static constexpr int kToolCount = 107;

    static nlohmann::json MakeTool(const std::string& name, const std::string& title, const std::string& description,
                                   const McpToolAnnotations& annotations, const nlohmann::json& input_schema);
    static nlohmann::json EmptySchema();
    // The 107 tool records in list order, made from the family tables; the
    // same array on every call.
    static nlohmann::json Build();

    static void CacheTools(nlohmann::json& cache, const nlohmann::json& list);
    static const nlohmann::json* FindCachedTool(const nlohmann::json& cache, const std::string& name);
    static nlohmann::json FindToolSchema(const nlohmann::json& cache, const std::string& name);
};

class McpToolRouter {
public:
    static constexpr int kDirectToolCount = 17;

    static nlohmann::json FilterDirectTools(const nlohmann::json& cache);
    static nlohmann::json SearchMatches(const nlohmann::json& cache, nlohmann::json result, const std::string& query,
                                        const std::string& category);
    static bool IsDirectTool(const std::string& name);
    static std::string CategoryOfTool(const std::string& name);
    static bool CategoryHasTools(const nlohmann::json& cache, const std::string& category);
    static nlohmann::json CategoryNames(const nlohmann::json& cache);
    static std::string CategoryKeywords(const std::string& name);
    static nlohmann::json MatchEntry(const nlohmann::json& tool);
    // The description of a category, "" for an unknown name.
    static std::string CategoryDescription(const std::string& category);
    static bool IsCategoryName(const std::string& category);
    // What search_tools answers for `arguments` (query, category or both):
    // the matching tools, or an error naming what is wrong.
    static nlohmann::json Search(const nlohmann::json& cache, const nlohmann::json& arguments);
};

class McpSchemaValidator {
public:
    static bool ValidateToolArguments(const nlohmann::json& cache, const std::string& name,
                                      const nlohmann::json& arguments, std::string& message);
    static bool Validate(const nlohmann::json& value, const nlohmann::json& schema, const std::string& path,
                         std::string& message);
    static std::string ParameterPath(const std::string& path, const std::string& key);
};
