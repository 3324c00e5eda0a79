// Keyboard tools: the PC key names and the key tool, plus the path rule that
// every tool taking a file path from the caller applies.

#include "devices/key_map.h"
#include "devices/keyboard.h"
#include "devices/keyboard_mapper.h"
#include "front/emu.h"
#include "machine/korvane_core.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_tools.h"
#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_server.h"

using nlohmann::json;

// A NUL inside the text would end the path early at the host's file calls,
// so the checks made on the whole text would not hold for the file touched.
bool mcp_is_absolute_path(const std::string& path) {
    // The empty test comes first so that path[0] reads a real character. Only the form of the text
    // is judged: "/tmp/a" passes, "tmp/a" and "" do not, and nothing here asks whether the file
    // exists.
    return !path.empty() && path[0] == '/' && path.find('\0') == std::string::npos;
}

// Folds the name to upper case, swaps a short alias for its full name, then walks the codes until
// the name table gives the same text. A linear scan is enough for 255 entries. Code 0 stands for
// no key, which is what code holds after a failed lookup, so callers should go by the return
// value.
bool mcp_key_name_lookup(const std::string& name, int& code) {
    code = 0;
    std::string upper = name;
    for (char& c : upper) {
        // 32 is the distance between the two cases in ASCII, so 'a' (97) becomes 'A' (65). Other
        // bytes, such as digits and spaces, stay as they are.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    // An alias has to match the whole name. "enter" turns into RETURN, but "KP ENTER" isn't equal
    // to ENTER and goes to the table unchanged. The one-sided names CTRL, ALT and SHIFT mean the
    // left key.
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
        // Codes without a name give a null pointer, which must be tested before the comparison
        // since std::string can't be compared with null.
        if (table != nullptr && upper == table) {
            code = k;
            return true;
        }
    }
    return false;
}

// The way back from code to name, for answers. It gives the table's own spelling, so a caller who
// sent "esc" reads ESCAPE. The result is null for a code without a name.
const char* mcp_key_name_of_code(int code) { return mcp_key_name(code); }

namespace {

// Replaces whatever result held, so no half-built success fields survive beside the error. It
// returns the same object, which lets a caller fail and return in one statement.
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// --- key map tools ---

// The binding over layers 3, 2, 1 and the built-in one, whatever the
// mapping switch says.
KeyMap::Binding StoredBinding(int host_key, int* from = nullptr) {
    // The highest layer wins: with the key set in layers 1 and 3, the one in 3 is returned and
    // from becomes 3. Only the set flag is looked at, so a set binding with no keys still hides
    // the layers below it. host_key is used as an index unchecked and must be a valid host key
    // number.
    for (int layer = 3; layer >= 1; --layer) {
        if (!emu_key_map_module().map.layers[layer][host_key].set) continue;
        if (from) *from = layer;
        return emu_key_map_module().map.layers[layer][host_key];
    }
    // Layer 0 is returned without looking at its set flag, so there is a result for a key that no
    // other layer binds. A from of 0 tells the caller that the key isn't remapped.
    if (from) *from = 0;
    return emu_key_map_module().map.layers[0][host_key];
}

// Builds the answer from the stored layers and not from what the keys do now, so remapped and
// unreachable read the same with mapping switched off; the enabled field tells the two situations
// apart.
void GetKeyMap(McpToolContext*, const json&, json& result) {
    const KeyMap& map = emu_key_map_module().map;
    // Indexed by PC key code and filled from the winning binding of each host key. A PC key bound
    // in a lower layer that a higher one hides therefore doesn't count as reached.
    bool reached[256] = {};
    json remapped = json::object();
    for (int h = 0; h < KeyMap::kHostKeyCount; ++h) {
        int from = 0;
        KeyMap::Binding b = StoredBinding(h, &from);
        // count is checked against the array's size as well, so the loop can't run past the end of
        // keys.
        for (int i = 0; i < b.count && i < KeyMap::kMaxKeys; ++i) reached[b.keys[i]] = true;
        const char* name = KeyMap::HostKeyName(h);
        // A key counts as remapped when some layer from 1 to 3 sets it, even if the keys it names
        // are the same as the built-in ones. Host keys without a name can't be listed, but they
        // were still counted as reaching their PC keys above.
        if (from > 0 && name) remapped[name] = KeyMap::KeysToText(b);
    }
    json unreachable = json::array();
    for (int code = 1; code < 256; ++code)
        if (KeyMap::IsPcKey(code) && !reached[code]) unreachable.push_back(KeyMap::PcKeyName(code));
    // Index 0 holds layer 1 and so on, hence the layer - 1 below. Unlike remapped, these three
    // objects list what each layer sets by itself, so a host key can be in more than one of them.
    json layers[3] = {json::object(), json::object(), json::object()};
    for (int layer = 1; layer <= 3; ++layer)
        for (int h = 0; h < KeyMap::kHostKeyCount; ++h) {
            const char* name = KeyMap::HostKeyName(h);
            if (name && map.layers[layer][h].set) layers[layer - 1][name] = KeyMap::KeysToText(map.layers[layer][h]);
        }
    result = json::object({{"enabled", map.mapping_on != 0},
                           {"mapper_open", emu_key_map_module().mapper.open != 0},
                           {"file", emu_key_map_media_path},
                           {"global", layers[0]},
                           {"game", layers[1]},
                           {"user", layers[2]},
                           {"remapped", remapped},
                           {"unreachable", unreachable}});
}

// Edits one layer of the map, saves it, then answers with the binding that results. The word
// "default" removes the entry from the layer; other text is parsed into a binding. Both failures
// return before the map is changed, so a bad name leaves the bindings and the file as they were.
void SetKeyBinding(McpToolContext* context, const json& args, json& result) {
    using mcp_tool_args::StringArg;
    const std::string host = StringArg(args, "host");
    const std::string keys = StringArg(args, "keys");
    KeyMap& map = emu_key_map_module().map;
    // The layers follow the medium once a frame; a call before the first
    // frame would otherwise edit a layer with no file behind it.
    if (context && context->core) emu_reload_key_map();
    // Without a per-game file the edit goes to the global layer 1, otherwise to the user's layer
    // 3. This has to be decided after the reload, which may change the media path.
    const int target = emu_key_map_media_path.empty() ? 1 : 3;
    int id = -1;
    if (keys == "default") {
        id = KeyMap::FindHostKey(host);
        if (id < 0) {
            Fail(result, "Unknown host key " + host);
            return;
        }
        // A default-made Binding takes the old entry's place, so the key falls through to the
        // layers below. SetBinding isn't used on this path, so the layer has to be marked dirty by
        // hand for the change to count as unsaved.
        map.layers[target][id] = KeyMap::Binding();
        map.dirty[target] = 1;
    } else {
        KeyMap::Binding binding;
        std::string error;
        if (!KeyMap::ParseBinding(host, keys, &id, &binding, &error)) {
            Fail(result, error);
            return;
        }
        // SetBinding takes no layer, so top_layer is pointed at the target for the length of the
        // call and put back at once. An early return between the two assignments would leave the
        // whole map working from the wrong layer.
        const int32_t top = map.top_layer;
        map.top_layer = target;
        map.SetBinding(id, binding.keys, binding.count);
        map.top_layer = top;
    }
    // Saving, like the reload above, is left out when there is no core; the edit then lives in
    // memory.
    if (context && context->core) emu_save_key_map();
    std::string file = emu_key_map_media_path;
    // The answer names the file the edit belongs to: the game's own if there is one, else the
    // configured default path, else the built-in default location.
    if (file.empty()) file = emu_key_map_default_path.empty() ? emu_default_key_map_path() : emu_key_map_default_path;
    result = json::object({{"success", true},
                           {"host", KeyMap::HostKeyName(id)},
                           {"keys", KeyMap::KeysToText(StoredBinding(id))},
                           {"file", file}});
}

void SetKeyMapping(McpToolContext*, const json& args, json& result) {
    const bool enabled = args.value("enabled", false);
    // There is just a toggle to call, so it's used only when the state differs from the wanted
    // one. Asking for true twice leaves mapping on instead of flipping it off again. The answer
    // reads the flag back.
    if ((emu_key_map_module().map.mapping_on != 0) != enabled) emu_toggle_key_mapping();
    result = json::object({{"success", true}, {"enabled", emu_key_map_module().map.mapping_on != 0}});
}

// Sends a host key through the map as the real keyboard would. Nothing is sent until both the key
// and the action have been checked. A tap presses now and leaves its release number in the
// outcome, from which ScheduleReleases makes a release due ten frames later.
void HostKey(McpToolContext* context, const json& args, json& result) {
    using mcp_tool_args::StringArg;
    const std::string key = StringArg(args, "key");
    const mcp_tool_args::McpAction action = mcp_tool_args::ActionArg(args);
    std::string lowered = key;
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Host key names are looked up in lower case, the opposite of the PC key names. The error
    // below quotes the key as the caller wrote it.
    const int id = KeyMap::FindHostKey(lowered);
    if (id < 0) {
        Fail(result, "Unknown host key '" + key + "'");
        return;
    }
    using mcp_tool_args::McpAction;
    if (action != McpAction::kPress && action != McpAction::kRelease && action != McpAction::kPressAndRelease) {
        Fail(result, "Invalid action");
        return;
    }
    // press and press_and_release both go down here; what sets them apart is the scheduled release
    // at the end.
    if (action == McpAction::kRelease)
        emu_host_key_up(id);
    else
        emu_host_key_down(id);
    result = json::object(
        {{"success", true}, {"key", KeyMap::HostKeyName(id)}, {"action", mcp_tool_args::ActionName(action)}});
    // An open mapper takes the key for itself, so there are no driven PC keys to report. Otherwise
    // the answer shows the binding as seen from the current top layer, which may differ from
    // StoredBinding when the top layer is below 3.
    if (emu_key_map_module().mapper.open)
        result["to_mapper"] = true;
    else
        result["drives"] =
            KeyMap::KeysToText(emu_key_map_module().map.BindingFrom(emu_key_map_module().map.top_layer, id));
    if (action == McpAction::kPressAndRelease) context->outcome.release_host_key = id;
}

// Opens or closes the mapper depending on open, shared by the two tools. As with the mapping
// switch there is only a toggle, so a request for the state it is already in changes nothing and
// still succeeds.
void KeyMapperTool(McpToolContext* context, json& result, bool open) {
    if (!context || !context->core || emu_media_loading != 0 || !context->core->powered) {
        Fail(result, "Emulator is powered off");
        return;
    }
    if ((emu_key_map_module().mapper.open != 0) != open) emu_toggle_key_mapper();
    result = json::object({{"success", true}, {"open", emu_key_map_module().mapper.open != 0}});
}

}  // namespace

// Works in two stages. First the key, the action and the modifiers are checked and the answer is
// filled in; then the keys are moved. An error in the first stage therefore leaves the keyboard
// untouched. held_pc_keys remembers by key code which presses the keyboard accepted.
json& McpToolContext::KeyboardKey(json& result, const std::string& key, const std::string& action,
                                  const json& modifiers) {
    int code = 0;
    if (!mcp_key_name_lookup(key, code)) return Fail(result, "Invalid key name '" + key + "'");
    if (action != "press" && action != "release" && action != "press_and_release") {
        return Fail(result, "Invalid action");
    }
    // Null means no modifiers and is fine. Anything else must be a list, since the loop below
    // reads it item by item.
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
            // Codes are compared, not names, so ["CTRL", "LEFT CTRL"] is refused although the
            // texts differ. A repeated key would be pressed twice and released twice within one
            // combination.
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
    // Release undoes a press in the opposite order: the key first, then the modifiers from last to
    // first. It returns early, so this answer has no dropped field.
    if (action == "release") {
        release(code);
        // The test lowers i before the body runs, so two modifiers give 1, then 0, and an empty
        // list gives no pass at all. A plain countdown to i >= 0 would never end with an unsigned
        // index.
        for (size_t i = mods.size(); i-- > 0;) release(mods[i]);
        return result;
    }
    auto press = [&](int k) {
        bool taken = emu_pc_key_down(k);
        if (taken) held_pc_keys[k] = 1;
        // A key that is already held counts as pressed even if the keyboard refuses the repeat, so
        // a second press of a held key isn't reported as dropped.
        return taken || held_pc_keys[k] != 0;
    };
    // Counts the modifiers that went down. It stays at the index of the one that failed, so it is
    // also the number of presses to take back: if the third is refused, pressed is 2 and modifiers
    // 1 and 0 are released.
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
    // A combination goes down whole or not at all. Without this a refused key would leave its
    // modifiers held, and the next key typed would arrive as Ctrl or Alt plus that key.
    if (!ok) {
        for (size_t i = pressed; i-- > 0;) release(mods[i]);
        bool scanning = core != nullptr && core->KeyboardView() != nullptr && core->KeyboardView()->scanning != 0;
        result["reason"] = scanning
                               ? "The keyboard buffer is full: nothing has read port 60h, so it sent an overrun instead"
                               : "The keyboard is not scanning: the software or the 8042 disabled it";
        return result;
    }
    // The releases are only noted here, key first and modifiers in reverse. ScheduleReleases turns
    // each into an entry of its own, which gives the software some frames to see the combination
    // held.
    if (action == "press_and_release") {
        outcome.release_pc_keys.push_back(code);
        for (size_t i = mods.size(); i-- > 0;) outcome.release_pc_keys.push_back(mods[i]);
    }
    return result;
}

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

}  // namespace

// Hands out a view of the tool table, in the order the tools are listed. A plain tool has a run
// function that answers within the call; a frame-driven one names a McpServer method as its pump,
// since its work is spread over many frames.
std::span<const McpToolRecord> mcp_input_tools() {
    // Static, because the span returned below points into this array and doesn't own it.
    static const McpToolRecord kTools[] = {
        {.name = "joystick_set",
         .title = "Set Joystick",
         .description =
             "Drive the game port joystick alongside the host gamepad: ax, ay, bx, by (0 is centre) replace the host's "
             "axes until reset; buttons and hat add to the host's. device plugs in another joystick.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kInput,
         .schema = Object(
             {{"ax", IntegerRange(-32768, 32767, "-32768 left to 32767 right.")},
              {"ay", IntegerRange(-32768, 32767, "-32768 up to 32767 down.")},
              {"bx", IntegerRange(-32768, 32767, "Second stick X, not wired on any device.")},
              {"by", IntegerRange(-32768, 32767, "Second stick Y, the flightstick's throttle.")},
              {"buttons",
               Array(IntegerRange(1, 4), "1-2 on the standard joystick, 1-4 on the gamepad and flightstick.")},
              {"hat", Enum({"none", "up", "down", "left", "right", "up_left", "up_right", "down_left", "down_right"},
                           "The flightstick's hat; none clears it.")},
              {"action", Enum({"press", "release", "press_and_release"}, "For buttons and hat. Default press.")},
              {"device",
               Enum({"none", "standard", "gamepad", "flightstick"},
                    "standard (IBM, 2 buttons), gamepad (Gravis, 4 buttons) or flightstick (CH FlightStick Pro).")},
              {"reset", Boolean("Clear the injected axes, buttons and hat first.")}}),
         .run = [](McpToolContext* context, const json& args, json& result) { context->JoystickSet(result, args); }},
        {.name = "get_input_state",
         .title = "Get Input State",
         .description = "Read the mouse (type, host and injected buttons, PS/2 or serial state, and cursor: where "
                        "mouse_move or mouse_click last measured the pointer, in screenshot pixels), the joystick "
                        "(axes, buttons, hat, injected state, port 0201 and axis pulses) and pending tap releases.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kInput,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetInputState>},
        {.name = "keyboard_key",
         .title = "Keyboard Key",
         .description = "Press, release or tap a PC key by name (RETURN, SPACE, A, 1, F1, LEFT SHIFT, ESCAPE, UP, KP "
                        "ENTER), alone or with modifiers such as Alt+Enter or Ctrl+Alt+Del. Keys stay held until "
                        "released. dropped true says the keyboard didn't take the press, and why.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kInput,
         .schema = Object(
             {{"key", String("Key name; ENTER and ESC work too, CTRL, ALT and SHIFT are the left ones.")},
              {"action",
               Enum({"press", "release", "press_and_release"}, "press_and_release releases after some frames.")},
              {"modifiers", With(Array(String(),
                                       "Keys held around the key, e.g. [\"ALT\"] or [\"CTRL\", \"ALT\"]: pressed in "
                                       "order before it, released in reverse after it. A release releases them too."),
                                 {{"maxItems", 4}})}},
             {"key", "action"}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // modifiers is handed over as raw JSON so that KeyboardKey can tell null from a
                 // list and word its own errors.
                 context->KeyboardKey(result, StringArg(args, "key"), StringArg(args, "action"),
                                      PassThrough(args, "modifiers"));
             },
         .direct = true},
        {.name = "get_key_map",
         .title = "Get Key Map",
         .description = "Read the host key map: whether mapping is on and the mapper open, the per-game file, the "
                        "descriptor's [keys] and the user's bindings, remapped host keys and the PC keys no host key "
                        "reaches. Host keys are USB HID names.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kInput,
         .schema = NoArguments(),
         .run = GetKeyMap},
        {.name = "set_key_binding",
         .title = "Set Key Binding",
         .description =
             "Bind a host key to PC keys for this game, saved to its .keys file, as the keyboard mapper does. keys: "
             "one key, up to 4 joined with '+', 'none', or 'default' to drop the user's binding.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kInput,
         .schema = Object({{"host", String("Host key name, e.g. up, w, f13, right_gui, kp_8.")},
                           {"keys", String("PC key names, e.g. kp_8, left_ctrl + left_alt + delete, none, default.")}},
                          {"host", "keys"}),
         .run = SetKeyBinding},
        {.name = "set_key_mapping",
         .title = "Set Key Mapping",
         .description = "Turn the game's key mapping on or off. Off, every host key types its built-in key.",
         .annotations = &kSetting,
         .category = McpToolCategory::kInput,
         .schema = Object({{"enabled", Boolean()}}, {"enabled"}),
         .run = SetKeyMapping},
        {.name = "host_key",
         .title = "Host Key",
         .description = "Press, release or tap a host key through the key map, as the host keyboard would. While the "
                        "keyboard mapper is open it goes to the mapper instead.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kInput,
         .schema = Object({{"key", String("Host key name, e.g. a, up, kp_8, left_ctrl, f13.")},
                           {"action", Enum({"press", "release", "press_and_release"},
                                           "press_and_release releases after some frames.")}},
                          {"key", "action"}),
         .run = HostKey},
        {.name = "open_key_mapper",
         .title = "Open Key Mapper",
         .description = "Open the full screen keyboard mapper. The machine stops until it closes.",
         .annotations = &kSetting,
         .category = McpToolCategory::kInput,
         .schema = NoArguments(),
         .run = [](McpToolContext* context, const json&, json& result) { KeyMapperTool(context, result, true); }},
        {.name = "close_key_mapper",
         .title = "Close Key Mapper",
         .description = "Close the keyboard mapper, saving the game's bindings.",
         .annotations = &kSetting,
         .category = McpToolCategory::kInput,
         .schema = NoArguments(),
         .run = [](McpToolContext* context, const json&, json& result) { KeyMapperTool(context, result, false); }},
        {.name = "keyboard_type",
         .title = "Keyboard Type",
         .description =
             "Type ASCII text on the US keyboard (Shift where needed, newline is RETURN), for DOS prompts. "
             "dropped counts the key presses the keyboard didn't take. A breakpoint hit while it types "
             "ends it there, answered with breakpoint_hit, the debug_get_status fields, characters_typed and "
             "characters_left (the characters it did not type).",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kInput,
         .schema = Object(
             {{"text", With(String("At most 256 characters."), {{"minLength", 1}})},
              {"frames_per_key", IntegerRange(1, 60, "Frames each key is held, and the gap after it. Default 3.")}},
             {"text"}),
         .direct = true,
         .frame_driven = true,
         .pump = &McpServer::RunKeyboardType},
        {.name = "controller_macro",
         .title = "Controller Macro",
         .description =
             "Run a frame-timed script of tap, press, release and wait commands on the PC keyboard (key names as for "
             "keyboard_key), the mouse buttons (left, right, middle) and the joystick (buttons 1-4, up, down, left, "
             "right, hat_up, hat_down, hat_left, hat_right). Runs frames, kept in rewind; breakpoints stop it and "
             "release what it holds. dropped counts the key presses the keyboard didn't take.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kInput,
         .schema = Object(
             {{"device", Enum({"keyboard", "mouse", "joystick"}, "Default device of the commands. Default keyboard.")},
              {"tap_frames", IntegerRange(1, 60, "Frames a tap holds, and the gap after it. Default 3.")},
              {"commands",
               With(Array(json::object({{"type", "object"}}),
                          "Ordered commands, each with one of tap, press, release (a name) or wait (1-1000 frames), "
                          "and optionally device: [{\"press\": \"LEFT CTRL\"}, {\"tap\": \"F5\"}, {\"release\": \"LEFT "
                          "CTRL\"}, {\"wait\": 30}, {\"tap\": \"left\", \"device\": \"mouse\"}]"),
                    {{"minItems", 1}})}},
             {"commands"}),
         .frame_driven = true,
         .pump = &McpServer::RunControllerMacro},
        {.name = "mouse_move",
         .title = "Mouse Move",
         .description = "Move the pointer to screenshot pixel x, y (the top-left of its image) or by dx, dy counts. It "
                        "finds the pointer, measuring it with a small move first if needed, then moves a few pixels "
                        "per frame until it's there; with a button held it moves straight from the last known "
                        "position. Runs frames, kept in rewind; breakpoints stop it.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kInput,
         .schema = Object({{"x", IntegerAtLeast(0, "Column, with y.")},
                           {"y", IntegerAtLeast(0, "Row, with x.")},
                           {"dx", IntegerRange(-4096, 4096, "Counts, instead of x and y.")},
                           {"dy", IntegerRange(-4096, 4096, "Counts, instead of x and y.")}}),
         .frame_driven = true,
         .pump = &McpServer::RunMouseMove},
        {.name = "mouse_click",
         .title = "Mouse Click",
         .description =
             "Click a mouse button, at screenshot pixel x, y when given (moved there like mouse_move). drag presses at "
             "x, y, moves straight to to_x, to_y and releases, also on errors. Runs frames, kept in rewind.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kInput,
         .schema = Object({{"button", Enum({"left", "right", "middle"}, "Default left.")},
                           {"action", Enum({"click", "double_click", "press", "release", "drag"}, "Default click.")},
                           {"x", IntegerAtLeast(0, "Column, with y.")},
                           {"y", IntegerAtLeast(0, "Row, with x.")},
                           {"to_x", IntegerAtLeast(0, "drag end column.")},
                           {"to_y", IntegerAtLeast(0, "drag end row.")},
                           {"press_frames", IntegerRange(1, 120, "Frames held down. Default 4.")},
                           {"release_frames", IntegerRange(1, 120, "Frames up after a release. Default 4.")}}),
         .frame_driven = true,
         .pump = &McpServer::RunMouseClick},
    };
    return kTools;
}
