/*
 * Groups the tools into categories and answers text searches over a cached JSON list of them.
 * Search checks the arguments and hands over to SearchMatches, which puts an exact name first and
 * then adds tools whose text holds every query word. A tool's category comes from its record, and
 * a name without a record falls into a fallback category. The functions keep no state of their
 * own; the cache is passed in on each call.
 */
#include <cctype>
#include <initializer_list>
#include <iterator>
#include <vector>

#include "mcp/mcp_server.h"
#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_tools.h"

using nlohmann::json;

namespace {

// The name is what clients pass as a category and what searches match; the description is returned
// with a category search.
struct McpCategory {
    const char* name;
    const char* description;
};

// The word is looked for anywhere in the normalized tool name. The extra text is appended as it
// stands, so it has to begin with a space to stay apart from what precedes it.
struct McpKeywordRow {
    const char* word;
    const char* extra;
};

// Categories in the order of McpToolCategory; the records say which tools
// each one holds.
const McpCategory kCategories[] = {
    {"execution", "Pause, resume, step, frame-step, reset, run to an address and fast-forward."},
    {"breakpoints",
     "Execute, read, write and I/O breakpoints by address or range, and interrupt breakpoints by vector or IRQ line."},
    {"memory",
     "Memory areas, bytes and I/O ports, address translation, the Memory Workspace selection, bookmarks, watches and "
     "frozen values, and value and pattern searches."},
    {"cpu", "Intel 80386 registers, flags, mode, segments, descriptor tables and page tables, and writing registers."},
    {"disassembly", "Disassembly, the call stack and disassembler bookmarks."},
    {"symbols", "Add, remove, load, list and look up user symbols and automatic labels."},
    {"hardware_system",
     "The 8259A PICs, the 8254 timer, the 8237 DMA, the RTC, the keyboard controller, the serial, parallel and network "
     "ports, the BIOS log, the machine configuration and the Turbo button."},
    {"hardware_video",
     "The CRTC and the VGA, EGA, CGA and Cirrus registers, palettes, video memory, text screens and the 3dfx Voodoo."},
    {"hardware_audio",
     "The sound card, its OPL FM chips and registers, the Gravis UltraSound voices, and muting sources and FM "
     "channels."},
    {"hardware_cdrom", "The ATAPI CD-ROM drive, the disc TOC and CD audio, and reading disc sectors."},
    {"hardware_floppy", "The 82077 floppy controller, and reading a track's sectors."},
    {"hardware_hard_disk", "The IDE channels, and reading hard disk sectors."},
    {"media",
     "Load media and games, the CD-ROM tray and playlist, insert, create, eject, swap and write-protect floppies, "
     "attach, detach, flush and save hard disks, recent media and the open game."},
    {"capture", "Screenshots and AVI video recording."},
    {"state", "Save state slots, and saving or loading state in a slot or a file."},
    {"rewind", "The rewind buffer and seeking its snapshots."},
    {"input",
     "The joystick, the mouse and the PC keyboard, typed text, frame-timed input macros, the host key map and the "
     "keyboard mapper."},
    {"trace", "Record and read executed instructions and hardware events."},
    {"profiler", "Profile CPU cycles and calls per function and interrupt vector."},
    {"program",
     "Run a DOS program through ZAZAVA and follow its load address, console output and exit code, and DOS's memory "
     "chain."},
};
// CategoryOfTool indexes the table by the enum's value. This catches a missing or surplus row but
// not two rows in the wrong order, so a new category needs the same position in both places.
static_assert(std::size(kCategories) == static_cast<size_t>(McpToolCategory::kCount));

// The fallback is kept out of the table because it has no enum value, so each function that walks
// the table handles it separately.
constexpr const char* kFallbackCategory = "tools";
constexpr const char* kFallbackDescription = "Tools that fit no other category.";

// Extra search words of tools whose name holds the row's word.
const McpKeywordRow kKeywordRows[] = {
    {"joystick", " input joypad gamepad flightstick game port axis hat button tap press release"},
    {"serial", " com1 com2 uart 16550 modem rs232 baud mouse"},
    {"cdrom", " atapi tray disc drive ide cd audio"},
    {"parallel", " lpt1 printer centronics"},
    {"video_recording", " record movie clip capture avi mjpeg gameplay"},
    {"rewind", " save savestate slot snapshot time travel history"},
    {"keyboard", " key type text typing"},
    {"i386", " cpu 80386 x86 registers eax eip eflags cr0 segments"},
    {"translate", " paging pde pte physical linear logical segment"},
    {"macro", " input script sequence keyboard key mouse joystick button tap press release wait"},
    {"opl", " fm adlib sound blaster ym3812 ymf262 opl2 opl3 synth operator"},
    {"gus", " gravis ultrasound gf1 wavetable voices sample memory"},
    {"io_port", " out port poke hardware register"},
};

// Changes A to Z alone, whatever the locale; other bytes, such as those of UTF-8 letters, stay as
// they are.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool IsBlank(const std::string& text) {
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    }
    return true;
}

// Runs of separators yield no empty words, so "  fm   voice " gives "fm" and "voice".
std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Returns an empty string for a missing member, a member of another type or a value that is no
// object. A caller that must tell absent from empty has to check for the key itself, as Search
// does.
std::string StringMember(const json& object, const char* key) {
    if (!object.is_object()) return "";
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

}  // namespace

// A name without a record counts as not direct.
bool McpToolRouter::IsDirectTool(const std::string& name) {
    const McpToolRecord* tool = mcp_find_tool(name);
    return tool != nullptr && tool->direct;
}

std::string McpToolRouter::CategoryOfTool(const std::string& name) {
    const McpToolRecord* tool = mcp_find_tool(name);
    if (tool == nullptr) return kFallbackCategory;
    return kCategories[static_cast<size_t>(tool->category)].name;
}

// Says whether the name exists, not whether any tool is in it; CategoryHasTools answers that.
bool McpToolRouter::IsCategoryName(const std::string& category) {
    if (category == kFallbackCategory) return true;
    for (const McpCategory& c : kCategories) {
        if (category == c.name) return true;
    }
    return false;
}

std::string McpToolRouter::CategoryDescription(const std::string& category) {
    for (const McpCategory& c : kCategories) {
        if (category == c.name) return c.description;
    }
    if (category == kFallbackCategory) return kFallbackDescription;
    return "";
}

// Works out the category of each cached tool in turn, so the result follows the given cache and
// not the full set of records.
bool McpToolRouter::CategoryHasTools(const json& cache, const std::string& category) {
    if (!cache.is_array()) return false;
    for (const json& tool : cache) {
        if (CategoryOfTool(StringMember(tool, "name")) == category) return true;
    }
    return false;
}

// Lists the categories that have a tool in the cache, in table order with the fallback last. An
// empty cache gives an empty array.
json McpToolRouter::CategoryNames(const json& cache) {
    json names = json::array();
    for (const McpCategory& c : kCategories) {
        if (CategoryHasTools(cache, c.name)) names.push_back(c.name);
    }
    if (CategoryHasTools(cache, kFallbackCategory)) {
        names.push_back(kFallbackCategory);
    }
    return names;
}

// The text starts with the category's name, so searching for "profiler" also finds tools of that
// category whose own name lacks the word.
std::string McpToolRouter::CategoryKeywords(const std::string& name) {
    std::string n = normalize_tool_name(name);
    std::string text = CategoryOfTool(n);
    for (const McpKeywordRow& row : kKeywordRows) {
        // Rows add up: a name holding both "keyboard" and "macro" gets the words of both.
        if (n.find(row.word) != std::string::npos) text += row.extra;
    }
    return text;
}

json McpToolRouter::MatchEntry(const json& tool) {
    json entry = json::object();
    std::string name = StringMember(tool, "name");
    entry["name"] = name;
    entry["description"] = StringMember(tool, "description");
    // The key is left out when false, so its presence alone marks a tool as direct.
    if (IsDirectTool(name)) entry["direct"] = true;
    return entry;
}

// The entries are copied whole, including their input schemas, unlike the short ones from
// MatchEntry.
json McpToolRouter::FilterDirectTools(const json& cache) {
    json list = json::array();
    if (!cache.is_array()) return list;
    for (const json& tool : cache) {
        if (IsDirectTool(StringMember(tool, "name"))) list.push_back(tool);
    }
    return list;
}

// Collects the matches first and builds their entries afterwards, because whether an entry carries
// its schema depends on the final number of matches.
json McpToolRouter::SearchMatches(const json& cache, json result, const std::string& query,
                                  const std::string& category) {
    if (!result.is_object()) result = json::object();
    json matches = json::array();
    const json* exact = McpToolRegistry::FindCachedTool(cache, query);
    if (!category.empty()) {
        result["category"] = CategoryDescription(category);
        // An exact name from another category is dropped, so the category filter holds for it as
        // well.
        if (exact != nullptr && CategoryOfTool(StringMember(*exact, "name")) != category) {
            exact = nullptr;
        }
    }
    // These point into the cache, as does exact, so the cache must not change until the entries
    // are built.
    std::vector<const json*> tools;
    if (exact != nullptr) tools.push_back(exact);

    std::vector<std::string> words = SplitWords(LowerAscii(query));
    bool more = false;
    if (cache.is_array()) {
        for (const json& tool : cache) {
            // Compared by address: the exact match is already at the front and must not be listed
            // twice.
            if (&tool == exact) continue;
            std::string name = StringMember(tool, "name");
            if (!category.empty() && CategoryOfTool(name) != category) continue;
            std::string text = LowerAscii(name + " " + StringMember(tool, "title") + " " +
                                          StringMember(tool, "description") + " " + CategoryKeywords(name));
            // Words match as substrings in any order. A search by category alone has no words, so
            // every tool of the category passes.
            bool all = true;
            for (const std::string& word : words) {
                if (text.find(word) == std::string::npos) {
                    all = false;
                    break;
                }
            }
            if (!all) continue;
            // The limit is tested after a tool has matched, so "more" means that a further match
            // exists: exactly 20 matches leave it unset, a 21st sets it.
            if (tools.size() >= 20) {
                more = true;
                break;
            }
            tools.push_back(&tool);
        }
    }
    for (size_t i = 0; i < tools.size(); ++i) {
        json entry = MatchEntry(*tools[i]);
        // Up to five matches all carry their schemas. From six on, just an exact match at the
        // front does: six matches headed by an exact name give one schema, and six without one
        // give none.
        bool with_schema = tools.size() <= 5 || (i == 0 && tools[0] == exact);
        if (with_schema) {
            auto schema = tools[i]->find("inputSchema");
            entry["inputSchema"] = schema != tools[i]->end() ? *schema : json::object();
        }
        matches.push_back(entry);
    }
    // Shown once schemas are being left out, telling the client how to get one.
    if (tools.size() > 5) {
        result["hint"] = "Search a tool's exact name for its inputSchema";
    }
    if (more) result["more"] = true;
    result["matches"] = matches;
    return result;
}

json McpToolRouter::Search(const json& cache, const json& arguments) {
    std::string query = StringMember(arguments, "query");
    std::string category = StringMember(arguments, "category");
    // Presence is tested apart from the value. A category that is empty or no string is thus
    // rejected below as unknown instead of being ignored.
    bool has_category = arguments.is_object() && arguments.contains("category");
    if (IsBlank(query) && !has_category) {
        return json::object({{"error", "Give query, category or both"}});
    }
    // A known category without cached tools is answered like an unknown one. The error lists the
    // categories that would work with this cache.
    if (has_category && (!IsCategoryName(category) || !CategoryHasTools(cache, category))) {
        return json::object({{"error", "Unknown category"}, {"categories", CategoryNames(cache)}});
    }
    return SearchMatches(cache, json::object(), query, category);
}
