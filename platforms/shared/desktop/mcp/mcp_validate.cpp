/*
 * Checks the arguments of an MCP tool call against the JSON schema the tool publishes.
 * ValidateToolArguments looks the tool up in the cached tool list and hands its inputSchema to
 * Validate, which walks value and schema together and calls itself for array items, object members
 * and oneOf alternatives. The first failure ends the walk, and its text reaches the caller through
 * `message`, which is left alone when the value passes. No state is kept between calls.
 */
#include <cstdint>

#include "mcp/mcp_tools.h"
#include "base/string_util.h"

using nlohmann::json;

namespace {

// Gives the JSON type names that schemas use, so a message can set the wanted type beside the one
// received. Both integer storage kinds read as "integer", since the library's split by signedness
// means nothing to a client.
const char* KindName(const json& value) {
    switch (value.type()) {
        case json::value_t::object: return "object";
        case json::value_t::array: return "array";
        case json::value_t::string: return "string";
        case json::value_t::boolean: return "boolean";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer";
        case json::value_t::number_float: return "number";
        case json::value_t::null: return "null";
        default: return "unknown";
    }
}

// Returns 1 match, 0 mismatch, -1 for a type name that is not checked.
int TypeMatches(const std::string& type, const json& value) {
    if (type == "object") return value.is_object();
    if (type == "array") return value.is_array();
    if (type == "string") return value.is_string();
    if (type == "boolean") return value.is_boolean();
    // Goes by how the number is stored, not by its value: 5 is an integer, while 5.0 is stored as
    // a float and is refused with "must be integer, got number". The "number" test below takes
    // both.
    if (type == "integer") return value.is_number_integer();
    if (type == "number") return value.is_number();
    if (type == "null") return value.is_null();
    return -1;
}

// Reads an item count from the schema. The unsigned test comes first because is_number_integer is
// true for unsigned values too, and a very large one would turn negative as int64_t. A negative
// count becomes 0, so minItems -3 refuses nothing. For any other node `out` stays untouched and
// the result is false, which makes the caller skip that bound.
bool ReadCount(const json& node, uint64_t& out) {
    if (node.is_number_unsigned()) {
        out = node.get<uint64_t>();
        return true;
    }
    if (node.is_number_integer()) {
        int64_t v = node.get<int64_t>();
        out = v < 0 ? 0 : static_cast<uint64_t>(v);
        return true;
    }
    return false;
}

}  // namespace

// Joins names with dots, so member "size" of "disk" is reported as "disk.size". At the top level
// the path is empty and the key stands alone, without a leading dot.
std::string McpSchemaValidator::ParameterPath(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

bool McpSchemaValidator::Validate(const json& value, const json& schema, const std::string& path,
                                  std::string& message) {
    // A schema that is not an object, such as a plain true, sets no rules and accepts the value.
    if (!schema.is_object()) return true;

    auto type = schema.find("type");
    if (type != schema.end() && type->is_string()) {
        std::string name = type->get<std::string>();
        // Just a definite mismatch (0) fails. A type name TypeMatches does not know gives -1 and
        // lets the value go on to the remaining checks.
        if (TypeMatches(name, value) == 0) {
            message = "Parameter '" + path + "' must be " + name + ", got " + KindName(value);
            return false;
        }
    }

    // Paths go to the host's file calls, which end a name at its first NUL:
    // "/d/name\u0000.img" would pass every check on the whole text and then
    // create "/d/name". No path argument may hold one.
    if (value.is_string() && EndsWithNoCase(path, "path") &&
        value.get_ref<const std::string&>().find('\0') != std::string::npos) {
        message = "Parameter '" + path + "' must not contain a NUL character";
        return false;
    }

    auto en = schema.find("enum");
    if (en != schema.end() && en->is_array()) {
        bool found = false;
        for (const json& allowed : *en) {
            if (allowed == value) {
                found = true;
                break;
            }
        }
        if (!found) {
            message = "Parameter '" + path + "' has an invalid value";
            return false;
        }
    }

    if (value.is_number()) {
        double v = value.get<double>();
        auto mn = schema.find("minimum");
        // Both bounds are inclusive: with minimum 1 and maximum 8, the values 1 and 8 pass while 0
        // and 9 fail.
        if (mn != schema.end() && mn->is_number() && v < mn->get<double>()) {
            message = "Parameter '" + path + "' is below the minimum";
            return false;
        }
        auto mx = schema.find("maximum");
        if (mx != schema.end() && mx->is_number() && v > mx->get<double>()) {
            message = "Parameter '" + path + "' is above the maximum";
            return false;
        }
    }

    if (value.is_array()) {
        uint64_t limit = 0;
        auto mi = schema.find("minItems");
        if (mi != schema.end() && ReadCount(*mi, limit) && value.size() < limit) {
            message = "Parameter '" + path + "' has too few items";
            return false;
        }
        auto ma = schema.find("maxItems");
        if (ma != schema.end() && ReadCount(*ma, limit) && value.size() > limit) {
            message = "Parameter '" + path + "' has too many items";
            return false;
        }
        auto items = schema.find("items");
        if (items != schema.end() && items->is_object()) {
            for (size_t i = 0; i < value.size(); ++i) {
                // The index becomes part of the path, so a bad third element of "keys" is reported
                // as "keys[2]".
                if (!Validate(value[i], *items, path + "[" + std::to_string(i) + "]", message)) {
                    return false;
                }
            }
        }
    }

    if (value.is_object()) {
        auto req = schema.find("required");
        if (req != schema.end() && req->is_array()) {
            for (const json& name : *req) {
                if (!name.is_string()) continue;
                // Presence is all that counts here: a member whose value is null satisfies
                // "required" and is judged by its own schema below.
                if (!value.contains(name.get<std::string>())) {
                    message = "Missing required parameter '" + ParameterPath(path, name.get<std::string>()) + "'";
                    return false;
                }
            }
        }
        auto props = schema.find("properties");
        if (props != schema.end() && props->is_object()) {
            auto extra = schema.find("additionalProperties");
            for (auto it = value.begin(); it != value.end(); ++it) {
                std::string member_path = ParameterPath(path, it.key());
                auto prop = props->find(it.key());
                if (prop != props->end()) {
                    if (!Validate(it.value(), *prop, member_path, message)) return false;
                } else if (extra != schema.end() && extra->is_boolean() && !extra->get<bool>()) {
                    // A member that "properties" does not list is refused when
                    // additionalProperties is false, checked against it when it is a schema, and
                    // accepted unchecked otherwise.
                    message = "Unexpected parameter '" + member_path + "'";
                    return false;
                } else if (extra != schema.end() && extra->is_object()) {
                    if (!Validate(it.value(), *extra, member_path, message)) return false;
                }
            }
        }
    }

    auto one_of = schema.find("oneOf");
    if (one_of != schema.end() && one_of->is_array()) {
        int matches = 0;
        for (const json& alternative : *one_of) {
            // An alternative that fails is normal here, so its text goes to a scratch string and
            // stays out of the caller's message.
            std::string scratch;
            if (Validate(value, alternative, path, scratch)) ++matches;
        }
        // Zero matches and several matches both fail. With one alternative requiring "a" and
        // another requiring "b", arguments holding both give 2 and are refused.
        if (matches != 1) {
            message = path.empty() ? "Arguments must match exactly one of the schema's oneOf "
                                     "alternatives"
                                   : "Parameter '" + path + "' must match exactly one of its oneOf alternatives";
            return false;
        }
    }
    return true;
}

bool McpSchemaValidator::ValidateToolArguments(const json& cache, const std::string& name, const json& arguments,
                                               std::string& message) {
    const json* tool = McpToolRegistry::FindCachedTool(cache, name);
    if (tool == nullptr) {
        message = "Unknown tool '" + name + "'";
        return false;
    }
    auto schema = tool->find("inputSchema");
    if (schema == tool->end() || !schema->is_object()) {
        message = "Tool has no valid input schema";
        return false;
    }
    // The empty path marks the top level, so top-level parameters are named without a prefix.
    return Validate(arguments, *schema, "", message);
}
