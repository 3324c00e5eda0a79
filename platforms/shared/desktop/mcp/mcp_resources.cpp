/*
 * Builds a catalogue of documentation files from a JSON table of contents and serves it to MCP
 * clients. LoadResources finds the resource folder and LoadResourceToc checks each entry, storing
 * the good ones both in a list, which keeps the file's order for listing, and in a map by URI for
 * reading. The catalogue has to be loaded before requests are handled. A client's URI is just
 * looked up in the map and never turned into a path; the file's text is read from disk at each
 * request.
 */
#include <unistd.h>

#include "base/log.h"
#include "base/host_files.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_tools.h"

using nlohmann::json;

namespace {

// The folder of the running executable; an executable kept in a folder
// named "server" shares the resources of its parent folder.
bool ProgramFolder(std::string& folder) {
    char path[1024];
    // readlink adds no terminator, so the string is built from the returned length. A result that
    // fills the buffer may have been cut off and counts as a failure: 1023 bytes pass, 1024 do
    // not.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path));
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(path)) return false;
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos) return false;
    // "/opt/app/bin/x" gives "/opt/app/bin". For an executable directly under the root the folder
    // is empty, and LoadResources then builds a path that starts at "/mcp".
    folder = exe.substr(0, slash);
    return true;
}

// "/opt/app/server" becomes "/opt/app", "/server" becomes "/", and "/opt/app" is returned
// unchanged. A bare "server" has no parent to name, so ok turns false.
std::string ApplyServerFolderRule(const std::string& folder, bool& ok) {
    ok = true;
    size_t slash = folder.find_last_of("/\\");
    std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (last != "server") return folder;
    if (slash == std::string::npos) {
        ok = false;
        return "";
    }
    if (slash == 0) return folder.substr(0, 1);
    return folder.substr(0, slash);
}

// The name becomes one component of both the URI and the file path, so separators, the two dot
// names and control characters are refused.
bool IsValidResourceName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would fail the test
        // against 0x20; the cast lets them through.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

}  // namespace

void McpEndpoint::LoadResources() {
    // Both containers are emptied first, so a repeated load starts afresh and an early return
    // leaves no resources at all.
    resource_list.clear();
    resources_by_uri.clear();
    std::string folder = resource_root;
    if (folder.empty() && !ProgramFolder(folder)) return;
    bool ok = true;
    folder = ApplyServerFolderRule(folder, ok);
    if (!ok) return;
    // The root folder "/" becomes empty here, so the path below starts with a single slash.
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    LoadResourceToc("hardware", folder + "/mcp/resources/hardware/toc.json");
}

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
    // The nesting depth is checked before parsing, so text nested too deeply never reaches the
    // parser. With exceptions turned off, a syntax error comes back as a discarded value.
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
        // The index advances for skipped entries too, so the warning gives the entry's zero-based
        // position in the array.
        int i = index++;
        // An optional key may be absent, but a value of another type rejects the entry; the
        // value() calls below would throw on it.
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
        // The first entry with a URI wins. Checking before either insertion keeps the list and the
        // map holding the same resources.
        if (resources_by_uri.count(resource.uri) != 0) {
            Log::Print("[MCP] Warning: Duplicate resource URI in TOC file: %s", resource.uri.c_str());
            continue;
        }
        resource_list.push_back(resource);
        resources_by_uri.emplace(resource.uri, resource);
    }
}

void McpEndpoint::HandleResourcesList(const json& request) {
    json list = json::array();
    for (const McpResource& r : resource_list) {
        // The title serves as the protocol's name as well, so a client has to use the URI to tell
        // resources apart.
        list.push_back(json::object({{"uri", r.uri},
                                     {"name", r.title},
                                     {"title", r.title},
                                     {"description", r.description},
                                     {"mimeType", r.mime_type}}));
    }
    SendResult(json::object(
        {{"jsonrpc", "2.0"}, {"id", request.value("id", json())}, {"result", json::object({{"resources", list}})}}));
}

void McpEndpoint::HandleResourceTemplatesList(const json& request) {
    // No templates are offered; the empty array answers the request without an error.
    SendResult(json::object({{"jsonrpc", "2.0"},
                             {"id", request.value("id", json())},
                             {"result", json::object({{"resourceTemplates", json::array()}})}}));
}

// Bad parameters, an unknown URI and an unreadable file each get their own error code. The last
// two carry the URI as data, since by then it is known to be a string.
void McpEndpoint::HandleResourcesRead(const json& request) {
    json id = request.value("id", json());
    auto params = request.find("params");
    if (params == request.end() || !params->is_object() || !params->contains("uri") || !(*params)["uri"].is_string()) {
        SendError(id, -32602, "Invalid params: uri must be a string", json());
        return;
    }
    std::string uri = (*params)["uri"].get<std::string>();
    auto it = resources_by_uri.find(uri);
    json data = json::object({{"uri", uri}});
    if (it == resources_by_uri.end()) {
        SendError(id, -32002, "Resource not found", data);
        return;
    }
    std::string text;
    // Reading at request time means a changed file is served without reloading, while a new entry
    // needs LoadResources again.
    if (!ReadResourceFile(it->second.path, text)) {
        SendError(id, -32603, "Failed to read resource", data);
        return;
    }
    json content = json::object({{"uri", it->second.uri}, {"mimeType", it->second.mime_type}, {"text", text}});
    SendResult(json::object(
        {{"jsonrpc", "2.0"}, {"id", id}, {"result", json::object({{"contents", json::array({content})}})}}));
}
