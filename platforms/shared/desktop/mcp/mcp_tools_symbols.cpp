// The symbols tool: user symbols and the disassembler's automatic labels,
// named, listed, looked up and loaded from symbol files.
#include <algorithm>
#include <cctype>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "cpu/disassembler.h"
#include "debug/debug_symbols.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"

using nlohmann::json;

namespace {

// Limits the answer of SymbolsFindByName. User and automatic matches share it, so a name with 1000
// user matches shows no automatic ones.
constexpr size_t kMaxMatches = 1000;

// Gives a symbol the same shape in the list and in the name search, so a caller can treat both
// alike.
json Entry(uint32_t address, const std::string& name, bool user) {
    return json::object({{"address", mcp_hex32(address)}, {"name", name}, {"type", user ? "user" : "automatic"}});
}

std::string LowerAscii(std::string text) {
    // tolower is undefined for negative values other than EOF, so a char is made unsigned first.
    // Bytes above 127 in a name would otherwise be negative where char is signed.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The automatic labels of the decoded-instruction cache, in address order;
// empty without a processor.
const std::map<uint32_t, DisasmRecord>* Records(KorvaneCore* core) {
    // A null pointer stands for no processor, and callers skip the automatic labels then.
    // Otherwise the result borrows the disassembler's own map; it is not a copy and should not be
    // kept beyond the call.
    if (core == nullptr || core->CpuView() == nullptr) return nullptr;
    return &Disassembler::Store(*core->CpuView()).records;
}

}  // namespace

// The naming rules are enforced by debug_symbols_add; the text here just explains a refusal, so
// the two have to be kept in step.
json& McpToolContext::SymbolsAdd(json& result, uint32_t linear, const std::string& name) {
    if (!debug_symbols_add(linear, name.c_str())) {
        result = json::object({{"error",
                                "Invalid symbol name: letters, digits, _ . @ ? $, not starting with a digit, up to 63 "
                                "characters"}});
        return result;
    }
    result = json::object({{"success", true}, {"address", mcp_hex32(linear)}, {"name", name}});
    return result;
}

// Removing an address that has no user symbol is not an error: success stays true and removed is
// false.
json& McpToolContext::SymbolsRemove(json& result, uint32_t linear) {
    const bool removed = debug_symbols_remove(linear);
    result = json::object({{"success", true}, {"removed", removed}, {"address", mcp_hex32(linear)}});
    return result;
}

// Gives one page of the matching symbols. A negative start becomes 0 and count is held to 1 to
// 1000, so a count of 0 still returns one entry if there is one.
json& McpToolContext::SymbolsList(json& result, const std::string& filter, int64_t start, int64_t count) {
    const std::string wanted = LowerAscii(filter);
    start = std::max<int64_t>(start, 0);
    count = std::clamp<int64_t>(count, 1, 1000);
    json symbols = json::array();
    int64_t index = 0;
    // The index advances for each match, including those outside the page, so start counts matches
    // and total is known at the end. With 120 matches, start 100 and count 50, the page holds 20
    // entries and has_more is false because 100 + 20 is not below 120.
    auto offer = [&](uint32_t address, const std::string& name, bool user) {
        if (!wanted.empty() && LowerAscii(name).find(wanted) == std::string::npos) return;
        if (index >= start && int64_t(symbols.size()) < count) symbols.push_back(Entry(address, name, user));
        ++index;
    };
    const SymbolTable& user = debug_symbols_user();
    // User symbols come first and automatic labels follow, so the whole list is not in one address
    // order. An automatic label is left out where the user has named the same address.
    for (const auto& [address, name] : user) offer(address, name, true);
    if (const auto* records = Records(core))
        for (const auto& [address, record] : *records)
            if (record.label[0] != '\0' && !user.count(address)) offer(address, record.label, false);
    // The size is taken before the array is moved into the result; afterwards it could no longer
    // be relied on.
    const size_t returned = symbols.size();
    result = json::object({{"symbols", std::move(symbols)},
                           {"count", returned},
                           {"start", start},
                           {"total", index},
                           {"has_more", start + int64_t(returned) < index}});
    return result;
}

// The match is exact and case-sensitive, unlike the filter of SymbolsList. One name may belong to
// several addresses, so a list is returned, and an automatic label is found here even where a user
// symbol covers its address.
json& McpToolContext::SymbolsFindByName(json& result, const std::string& name) {
    json matches = json::array();
    for (const auto& [address, symbol] : debug_symbols_user())
        if (symbol == name && matches.size() < kMaxMatches) matches.push_back(Entry(address, symbol, true));
    if (const auto* records = Records(core))
        for (const auto& [address, record] : *records)
            if (record.label[0] != '\0' && name == record.label && matches.size() < kMaxMatches)
                matches.push_back(Entry(address, record.label, false));
    const size_t found = matches.size();
    result = json::object({{"matches", std::move(matches)}, {"count", found}});
    return result;
}

// Starts from a not-found answer and fills it in on a hit, so an unknown address is a normal
// result and not an error. A user symbol wins over the automatic label.
json& McpToolContext::SymbolsFindByAddress(json& result, uint32_t linear) {
    result = json::object({{"address", mcp_hex32(linear)}, {"found", false}});
    if (const char* user = debug_symbols_find_user(linear)) {
        result["found"] = true;
        result["name"] = user;
        result["type"] = "user";
        return result;
    }
    if (const auto* records = Records(core)) {
        auto it = records->find(linear);
        // A decoded instruction may have a record but no label, which counts as not found.
        if (it != records->end() && it->second.label[0] != '\0') {
            result["found"] = true;
            result["name"] = it->second.label;
            result["type"] = "automatic";
        }
    }
    return result;
}

// Without program the file goes into the user symbols as it stands. With program it is tied to the
// running DOS program, and the answer adds where that program was loaded.
json& McpToolContext::SymbolsLoad(json& result, const std::string& file_path, bool program) {
    if (!program) {
        int skipped = 0;
        const int loaded = debug_symbols_load_file(file_path.c_str(), &skipped);
        // A negative number means the file could not be read. Zero is a success: the file was read
        // but gave no symbols, and skipped may help to tell why.
        if (loaded < 0) {
            result = json::object({{"error", "Unable to read " + file_path}});
            return result;
        }
        result = json::object({{"success", true}, {"file_path", file_path}, {"loaded", loaded}, {"skipped", skipped}});
        return result;
    }
    ProgramStatus status;
    emu_get_program_status(status);
    // Refused before the file is opened, as there would be no load address to relocate the symbols
    // to.
    if (status.state != 1) {
        result = json::object({{"error", "No program is running: start one with run_program first"}});
        return result;
    }
    // The program's symbols are replaced, relocated to where DOS put it; the
    // front keeps the file, so a base the program reports later relocates
    // this map rather than the one found beside the program.
    const int loaded = emu_load_program_symbols(file_path);
    if (loaded < 0) {
        result = json::object({{"error", "Unable to read " + file_path}});
        return result;
    }
    result = json::object({{"success", true},
                           {"file_path", file_path},
                           {"loaded", loaded},
                           {"program", true},
                           {"base", mcp_hex32(status.base)},
                           {"load_segment", mcp_hex(status.load_segment, 4)}});
    return result;
}
