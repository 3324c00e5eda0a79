// Tool records: Joystick, keyboard, key map and mouse input.

// Descriptions are written for the agent: what the tool does, its limits
// and its defaults; the input schemas are what the argument check enforces.

#include "mcp/mcp_catalogue_common.h"

using nlohmann::json;

// Appends the records for feeding input to the emulated machine to the caller's list, in call
// order. Input enters at two levels: keyboard_key, keyboard_type and controller_macro name PC keys
// directly, while host_key passes through the key map that set_key_binding and set_key_mapping
// change. A press lasts until a matching release, so calls build on the state left by earlier
// ones, and get_input_state reads back the mouse and joystick part of it. Rules that tie arguments
// together, such as x with y, are stated in descriptions, since these schemas check each argument
// by itself.
void McpToolRegistry::AddInputTools(json& list) {
    // Axes and buttons combine differently with the host gamepad: an injected axis replaces the
    // host's until reset, while buttons and hat are added to it. Sending ax 0 therefore holds the
    // stick at the centre and doesn't hand it back; reset does that. As reset clears first,
    // {reset: true, ax: 100} ends with ax at 100 and the other injected inputs gone. The axis
    // bounds are those of a signed 16-bit value, so the negative side has one step more. Button 3
    // passes the schema whatever device is plugged in, though the standard joystick has two.
    list.push_back(MakeTool(
        "joystick_set", "Set Joystick",
        "Drive the game port joystick alongside the host gamepad: ax, ay, bx, by (0 is centre) replace the host's axes "
        "until reset; buttons and hat add to the host's. device plugs in another joystick.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"ax", json::object({{"type", "integer"},
                                        {"description", "-32768 left to 32767 right."},
                                        {"minimum", -32768},
                                        {"maximum", 32767}})},
                   {"ay", json::object({{"type", "integer"},
                                        {"description", "-32768 up to 32767 down."},
                                        {"minimum", -32768},
                                        {"maximum", 32767}})},
                   {"bx", json::object({{"type", "integer"},
                                        {"description", "Second stick X, not wired on any device."},
                                        {"minimum", -32768},
                                        {"maximum", 32767}})},
                   {"by", json::object({{"type", "integer"},
                                        {"description", "Second stick Y, the flightstick's throttle."},
                                        {"minimum", -32768},
                                        {"maximum", 32767}})},
                   {"buttons",
                    json::object({{"type", "array"},
                                  {"description", "1-2 on the standard joystick, 1-4 on the gamepad and flightstick."},
                                  {"items", json::object({{"type", "integer"}, {"minimum", 1}, {"maximum", 4}})}})},
                   {"hat", json::object({{"type", "string"},
                                         {"description", "The flightstick's hat; none clears it."},
                                         {"enum", json::array({"none", "up", "down", "left", "right", "up_left",
                                                               "up_right", "down_left", "down_right"})}})},
                   {"action", json::object({{"type", "string"},
                                            {"description", "For buttons and hat. Default press."},
                                            {"enum", json::array({"press", "release", "press_and_release"})}})},
                   {"device", json::object({{"type", "string"},
                                            {"description",
                                             "standard (IBM, 2 buttons), gamepad (Gravis, 4 buttons) or flightstick "
                                             "(CH FlightStick Pro)."},
                                            {"enum", json::array({"none", "standard", "gamepad", "flightstick"})}})},
                   {"reset", json::object({{"type", "boolean"},
                                           {"description", "Clear the injected axes, buttons and hat first."}})}})},
             {"additionalProperties", false}})));
    // The cursor is the last measured position, not a live one: if the program moves the pointer
    // by itself after mouse_move or mouse_click, this value is out of date until one of them
    // measures again.
    list.push_back(MakeTool("get_input_state", "Get Input State",
                            "Read the mouse (type, host and injected buttons, PS/2 or serial state, and cursor: where "
                            "mouse_move or mouse_click last measured the pointer, in screenshot pixels), the joystick "
                            "(axes, buttons, hat, injected state, port 0201 and axis pulses) and pending tap releases.",
                            kReadQuery, EmptySchema()));
    // action is required here, unlike in joystick_set, where it defaults to press. Modifiers wrap
    // the key: DELETE with ["CTRL", "ALT"] and press_and_release goes down as CTRL, ALT, DELETE
    // and comes up as DELETE, ALT, CTRL. With press they all stay down, so the later release
    // should name the same modifiers or they remain held. maxItems limits the modifiers to four,
    // not counting the key itself.
    list.push_back(MakeTool(
        "keyboard_key", "Keyboard Key",
        "Press, release or tap a PC key by name (RETURN, SPACE, A, 1, F1, LEFT SHIFT, ESCAPE, UP, KP ENTER), alone or "
        "with modifiers such as Alt+Enter or Ctrl+Alt+Del. Keys stay held until released. dropped true says the "
        "keyboard didn't take the press, and why.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"key",
                    json::object(
                        {{"type", "string"},
                         {"description", "Key name; ENTER and ESC work too, CTRL, ALT and SHIFT are the left ones."}})},
                   {"action", json::object({{"type", "string"},
                                            {"description", "press_and_release releases after some frames."},
                                            {"enum", json::array({"press", "release", "press_and_release"})}})},
                   {"modifiers",
                    json::object({{"type", "array"},
                                  {"description",
                                   "Keys held around the key, e.g. [\"ALT\"] or [\"CTRL\", \"ALT\"]: pressed in order "
                                   "before it, released in reverse after it. A release releases them too."},
                                  {"maxItems", 4},
                                  {"items", json::object({{"type", "string"}})}})}})},
             {"required", json::array({"key", "action"})},
             {"additionalProperties", false}})));
    // Host keys and PC keys are separate name sets: right_gui or f13 here are host names, while
    // keyboard_key takes PC names such as LEFT SHIFT.
    list.push_back(MakeTool(
        "get_key_map", "Get Key Map",
        "Read the host key map: whether mapping is on and the mapper open, the per-game file, the descriptor's [keys] "
        "and the user's bindings, remapped host keys and the PC keys no host key reaches. Host keys are USB HID names.",
        kReadQuery, EmptySchema()));
    // none and default are different results: none binds the host key to no PC key, default
    // removes the user's binding so that whatever lies beneath it applies again. keys is a single
    // string with '+' between names, so its limit of four keys is given in the text and not as a
    // maxItems. The change outlasts the session, as it goes to the game's .keys file.
    list.push_back(MakeTool(
        "set_key_binding", "Set Key Binding",
        "Bind a host key to PC keys for this game, saved to its .keys file, as the keyboard mapper does. keys: one "
        "key, up to 4 joined with '+', 'none', or 'default' to drop the user's binding.",
        kChangeRepeatable,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"host", json::object({{"type", "string"},
                                          {"description", "Host key name, e.g. up, w, f13, right_gui, kp_8."}})},
                   {"keys",
                    json::object({{"type", "string"},
                                  {"description",
                                   "PC key names, e.g. kp_8, left_ctrl + left_alt + delete, none, default."}})}})},
             {"required", json::array({"host", "keys"})},
             {"additionalProperties", false}})));
    // Switches the whole map without touching the bindings. With mapping off, host_key and the
    // real keyboard type the built-in keys, whatever set_key_binding has stored.
    list.push_back(
        MakeTool("set_key_mapping", "Set Key Mapping",
                 "Turn the game's key mapping on or off. Off, every host key types its built-in key.", kSetting,
                 json::object({{"type", "object"},
                               {"properties", json::object({{"enabled", json::object({{"type", "boolean"}})}})},
                               {"required", json::array({"enabled"})},
                               {"additionalProperties", false}})));
    // What reaches the machine depends on the map: if up is bound to kp_8, pressing up here types
    // kp_8, while keyboard_key with UP types UP. An open mapper takes the key instead, so the
    // machine sees nothing of it.
    list.push_back(MakeTool(
        "host_key", "Host Key",
        "Press, release or tap a host key through the key map, as the host keyboard would. While the keyboard mapper "
        "is open it goes to the mapper instead.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"key", json::object({{"type", "string"},
                                         {"description", "Host key name, e.g. a, up, kp_8, left_ctrl, f13."}})},
                   {"action", json::object({{"type", "string"},
                                            {"description", "press_and_release releases after some frames."},
                                            {"enum", json::array({"press", "release", "press_and_release"})}})}})},
             {"required", json::array({"key", "action"})},
             {"additionalProperties", false}})));
    // The machine stays stopped until the mapper closes, so an agent that opens it has to follow
    // with close_key_mapper before expecting the program to go on.
    list.push_back(MakeTool("open_key_mapper", "Open Key Mapper",
                            "Open the full screen keyboard mapper. The machine stops until it closes.", kSetting,
                            EmptySchema()));
    // Closing also saves: there is no argument for leaving the mapper and dropping the changes.
    list.push_back(MakeTool("close_key_mapper", "Close Key Mapper",
                            "Close the keyboard mapper, saving the game's bindings.", kSetting, EmptySchema()));
    // frames_per_key counts twice per key, once held and once as the gap. At the default of 3,
    // "dir" and a newline take 4 x (3 + 3) = 24 frames, and 60 would make it 480. The gap lets a
    // program see a doubled letter as two presses. minLength refuses empty text; the limit of 256
    // is stated in the description alone. A dropped count above zero means the text didn't arrive
    // whole.
    list.push_back(MakeTool(
        "keyboard_type", "Keyboard Type",
        "Type ASCII text on the US keyboard (Shift where needed, newline is RETURN), for DOS prompts. dropped counts "
        "the key presses the keyboard didn't take.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"text",
                    json::object({{"type", "string"}, {"description", "At most 256 characters."}, {"minLength", 1}})},
                   {"frames_per_key",
                    json::object({{"type", "integer"},
                                  {"description", "Frames each key is held, and the gap after it. Default 3."},
                                  {"minimum", 1},
                                  {"maximum", 60}})}})},
             {"required", json::array({"text"})},
             {"additionalProperties", false}})));
    // Commands run in order and a press holds across the ones after it. In the description's
    // example LEFT CTRL stays down while F5 is tapped, which types Ctrl+F5; at the default
    // tap_frames the two taps take 3 + 3 frames each and the wait 30, so 42 in all. device matters
    // because names overlap: left is a mouse button and also a joystick direction. The schema asks
    // just that each item is an object, and additionalProperties covers the outer arguments, so
    // the shape of a command is described in the text alone.
    list.push_back(MakeTool(
        "controller_macro", "Controller Macro",
        "Run a frame-timed script of tap, press, release and wait commands on the PC keyboard (key names as for "
        "keyboard_key), the mouse buttons (left, right, middle) and the joystick (buttons 1-4, up, down, left, right, "
        "hat_up, hat_down, hat_left, hat_right). Runs frames, kept in rewind; breakpoints stop it and release what it "
        "holds. dropped counts the key presses the keyboard didn't take.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"device", json::object({{"type", "string"},
                                            {"description", "Default device of the commands. Default keyboard."},
                                            {"enum", json::array({"keyboard", "mouse", "joystick"})}})},
                   {"tap_frames", json::object({{"type", "integer"},
                                                {"description", "Frames a tap holds, and the gap after it. Default 3."},
                                                {"minimum", 1},
                                                {"maximum", 60}})},
                   {"commands",
                    json::object(
                        {{"type", "array"},
                         {"description",
                          "Ordered commands, each with one of tap, press, release (a name) or wait (1-1000 frames), "
                          "and optionally device: [{\"press\": \"LEFT CTRL\"}, {\"tap\": \"F5\"}, {\"release\": \"LEFT "
                          "CTRL\"}, {\"wait\": 30}, {\"tap\": \"left\", \"device\": \"mouse\"}]"},
                         {"minItems", 1},
                         {"items", json::object({{"type", "object"}})}})}})},
             {"required", json::array({"commands"})},
             {"additionalProperties", false}})));
    // There are two ways to call it, x with y or dx and dy, and with nothing in required the
    // schema accepts either, both or neither. Pixels and counts aren't the same unit: a program
    // may scale mouse counts, which is why the pixel form measures the pointer and closes in over
    // several frames. x and y have no maximum, as the screenshot's size isn't fixed here. dx and
    // dy are signed, so their bounds run both ways from 0.
    list.push_back(MakeTool(
        "mouse_move", "Mouse Move",
        "Move the pointer to screenshot pixel x, y (the top-left of its image) or by dx, dy counts. It finds the "
        "pointer, measuring it with a small move first if needed, then moves a few pixels per frame until it's there; "
        "with a button held it moves straight from the last known position. Runs frames, kept in rewind; breakpoints "
        "stop it.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"x", json::object({{"type", "integer"}, {"description", "Column, with y."}, {"minimum", 0}})},
                   {"y", json::object({{"type", "integer"}, {"description", "Row, with x."}, {"minimum", 0}})},
                   {"dx", json::object({{"type", "integer"},
                                        {"description", "Counts, instead of x and y."},
                                        {"minimum", -4096},
                                        {"maximum", 4096}})},
                   {"dy", json::object({{"type", "integer"},
                                        {"description", "Counts, instead of x and y."},
                                        {"minimum", -4096},
                                        {"maximum", 4096}})}})},
             {"additionalProperties", false}})));
    // Every argument is optional: an empty object is a left click where the pointer is, 4 frames
    // down and 4 up. A double click at the defaults comes to 2 x (4 + 4) = 16 frames, so raising
    // either count can stretch it past the time a program allows between clicks. The minimum of 1
    // keeps press and release from landing in the same frame. drag needs both the start and the
    // end point, though the schema doesn't demand them. press leaves the button held until a
    // release, and mouse_move then takes its direct path.
    list.push_back(MakeTool(
        "mouse_click", "Mouse Click",
        "Click a mouse button, at screenshot pixel x, y when given (moved there like mouse_move). drag presses at x, "
        "y, moves straight to to_x, to_y and releases, also on errors. Runs frames, kept in rewind.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"button", json::object({{"type", "string"},
                                            {"description", "Default left."},
                                            {"enum", json::array({"left", "right", "middle"})}})},
                   {"action",
                    json::object({{"type", "string"},
                                  {"description", "Default click."},
                                  {"enum", json::array({"click", "double_click", "press", "release", "drag"})}})},
                   {"x", json::object({{"type", "integer"}, {"description", "Column, with y."}, {"minimum", 0}})},
                   {"y", json::object({{"type", "integer"}, {"description", "Row, with x."}, {"minimum", 0}})},
                   {"to_x", json::object({{"type", "integer"}, {"description", "drag end column."}, {"minimum", 0}})},
                   {"to_y", json::object({{"type", "integer"}, {"description", "drag end row."}, {"minimum", 0}})},
                   {"press_frames", json::object({{"type", "integer"},
                                                  {"description", "Frames held down. Default 4."},
                                                  {"minimum", 1},
                                                  {"maximum", 120}})},
                   {"release_frames", json::object({{"type", "integer"},
                                                    {"description", "Frames up after a release. Default 4."},
                                                    {"minimum", 1},
                                                    {"maximum", 120}})}})},
             {"additionalProperties", false}})));
}
