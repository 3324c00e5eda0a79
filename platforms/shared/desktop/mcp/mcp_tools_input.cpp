// Keyboard tools: the PC key names and the key tool, plus the path rule that
// every tool taking a file path from the caller applies.

#include "devices/keyboard.h"
#include "emu.h"
#include "korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_tools.h"

using nlohmann::json;

// A NUL inside the text would end the path early at the host's file calls,
// so the checks made on the whole text would not hold for the file touched.
bool mcp_is_absolute_path(const std::string& path) {
    return !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
}

bool mcp_key_name_lookup(const std::string& name, int& code) {
    code = 0;
    std::string upper = name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    if (upper == "ENTER")
        upper = "RETURN";
    else if (upper == "ESC")
        upper = "ESCAPE";
    else if (upper == "CTRL")
        upper = "LEFT CTRL";
    else if (upper == "ALT")
        upper = "LEFT ALT";
    else if (upper == "SHIFT")
        upper = "LEFT SHIFT";
    for (int k = 1; k < 256; ++k) {
        const char* table = mcp_key_name(k);
        if (table != nullptr && upper == table) {
            code = k;
            return true;
        }
    }
    return false;
}

const char* mcp_key_name_of_code(int code) { return mcp_key_name(code); }

namespace {

json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

}  // namespace

json& McpToolContext::KeyboardKey(json& result, const std::string& key, const std::string& action,
                                  const json& modifiers) {
    int code = 0;
    if (!mcp_key_name_lookup(key, code)) return Fail(result, "Invalid key name '" + key + "'");
    if (action != "press" && action != "release" && action != "press_and_release") {
        return Fail(result, "Invalid action");
    }
    if (!modifiers.is_null() && (!modifiers.is_array() || modifiers.size() > 4)) {
        return Fail(result, "modifiers must be a list of up to 4 key names");
    }
    std::vector<int> mods;
    if (modifiers.is_array()) {
        for (const json& item : modifiers) {
            int m = 0;
            if (!item.is_string() || !mcp_key_name_lookup(item.get<std::string>(), m)) {
                return Fail(result, "Invalid modifier " + mcp_dump(item));
            }
            bool repeated = m == code;
            for (int earlier : mods) repeated = repeated || earlier == m;
            if (repeated) return Fail(result, "A key appears twice in the combination");
            mods.push_back(m);
        }
    }
    result = json::object({{"success", true}, {"key", mcp_key_name_of_code(code)}, {"action", action}});
    if (!mods.empty()) {
        json names = json::array();
        for (int m : mods) names.push_back(mcp_key_name_of_code(m));
        result["modifiers"] = names;
    }
    auto release = [&](int k) {
        held_pc_keys[k] = 0;
        emu_pc_key_up(k);
    };
    if (action == "release") {
        release(code);
        for (size_t i = mods.size(); i-- > 0;) release(mods[i]);
        return result;
    }
    auto press = [&](int k) {
        bool taken = emu_pc_key_down(k);
        if (taken) held_pc_keys[k] = 1;
        return taken || held_pc_keys[k] != 0;
    };
    size_t pressed = 0;
    bool ok = true;
    for (; pressed < mods.size(); ++pressed) {
        if (!press(mods[pressed])) {
            ok = false;
            break;
        }
    }
    if (ok) ok = press(code);
    result["dropped"] = !ok;
    if (!ok) {
        for (size_t i = pressed; i-- > 0;) release(mods[i]);
        bool scanning = core != nullptr && core->keyboard != nullptr && core->keyboard->scanning != 0;
        result["reason"] = scanning
                               ? "The keyboard buffer is full: nothing has read port 60h, so it sent an overrun instead"
                               : "The keyboard is not scanning: the software or the 8042 disabled it";
        return result;
    }
    if (action == "press_and_release") {
        json later = json::array({mcp_key_name_of_code(code)});
        for (size_t i = mods.size(); i-- > 0;) later.push_back(mcp_key_name_of_code(mods[i]));
        result["__delayed_keys"] = later;
    }
    return result;
}
