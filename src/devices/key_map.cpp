/*
 * Translates host keys and gamepad keys into PC key presses through stacked layers of bindings.
 * Layer 0 holds the defaults and higher layers override it key by key; a key with nothing set in
 * one layer falls through to the next lower one. A press looks up its binding, remembers it and
 * counts each PC key in it, and the release undoes that remembered binding, whatever has happened
 * to the layers in between. The name tables serve the defaults as well as the text that Parse
 * reads and Write produces.
 */
#include "devices/key_map.h"

#include <cstring>

#include "base/string_util.h"

namespace {

struct NamedKey {
    int code;
    const char* name;
};

// Host keys are USB HID keyboard usage ids.
const NamedKey kHostKeys[] = {
    {0x04, "a"},
    {0x05, "b"},
    {0x06, "c"},
    {0x07, "d"},
    {0x08, "e"},
    {0x09, "f"},
    {0x0A, "g"},
    {0x0B, "h"},
    {0x0C, "i"},
    {0x0D, "j"},
    {0x0E, "k"},
    {0x0F, "l"},
    {0x10, "m"},
    {0x11, "n"},
    {0x12, "o"},
    {0x13, "p"},
    {0x14, "q"},
    {0x15, "r"},
    {0x16, "s"},
    {0x17, "t"},
    {0x18, "u"},
    {0x19, "v"},
    {0x1A, "w"},
    {0x1B, "x"},
    {0x1C, "y"},
    {0x1D, "z"},
    {0x1E, "1"},
    {0x1F, "2"},
    {0x20, "3"},
    {0x21, "4"},
    {0x22, "5"},
    {0x23, "6"},
    {0x24, "7"},
    {0x25, "8"},
    {0x26, "9"},
    {0x27, "0"},
    {0x28, "return"},
    {0x29, "escape"},
    {0x2A, "backspace"},
    {0x2B, "tab"},
    {0x2C, "space"},
    {0x2D, "minus"},
    {0x2E, "equals"},
    {0x2F, "left_bracket"},
    {0x30, "right_bracket"},
    {0x31, "backslash"},
    {0x32, "non_us_hash"},
    {0x33, "semicolon"},
    {0x34, "apostrophe"},
    {0x35, "grave"},
    {0x36, "comma"},
    {0x37, "period"},
    {0x38, "slash"},
    {0x39, "caps_lock"},
    {0x3A, "f1"},
    {0x3B, "f2"},
    {0x3C, "f3"},
    {0x3D, "f4"},
    {0x3E, "f5"},
    {0x3F, "f6"},
    {0x40, "f7"},
    {0x41, "f8"},
    {0x42, "f9"},
    {0x43, "f10"},
    {0x44, "f11"},
    {0x45, "f12"},
    {0x46, "print_screen"},
    {0x47, "scroll_lock"},
    {0x48, "pause"},
    {0x49, "insert"},
    {0x4A, "home"},
    {0x4B, "page_up"},
    {0x4C, "delete"},
    {0x4D, "end"},
    {0x4E, "page_down"},
    {0x4F, "right"},
    {0x50, "left"},
    {0x51, "down"},
    {0x52, "up"},
    {0x53, "num_lock"},
    {0x54, "kp_divide"},
    {0x55, "kp_multiply"},
    {0x56, "kp_minus"},
    {0x57, "kp_plus"},
    {0x58, "kp_enter"},
    {0x59, "kp_1"},
    {0x5A, "kp_2"},
    {0x5B, "kp_3"},
    {0x5C, "kp_4"},
    {0x5D, "kp_5"},
    {0x5E, "kp_6"},
    {0x5F, "kp_7"},
    {0x60, "kp_8"},
    {0x61, "kp_9"},
    {0x62, "kp_0"},
    {0x63, "kp_period"},
    {0x64, "non_us_backslash"},
    {0x65, "menu"},
    {0x67, "kp_equals"},
    {0x68, "f13"},
    {0x69, "f14"},
    {0x6A, "f15"},
    {0x6B, "f16"},
    {0x6C, "f17"},
    {0x6D, "f18"},
    {0x6E, "f19"},
    {0x6F, "f20"},
    {0x70, "f21"},
    {0x71, "f22"},
    {0x72, "f23"},
    {0x73, "f24"},
    {0x75, "help"},
    {0x85, "kp_comma"},
    {0x87, "international1"},
    {0x88, "international2"},
    {0x89, "international3"},
    {0x8A, "international4"},
    {0x8B, "international5"},
    {0x90, "lang1"},
    {0x91, "lang2"},
    {0x92, "lang3"},
    {0x93, "lang4"},
    {0x94, "lang5"},
    {0x9A, "sysreq"},
    {0xB0, "kp_00"},
    {0xB1, "kp_000"},
    {0xE0, "left_ctrl"},
    {0xE1, "left_shift"},
    {0xE2, "left_alt"},
    {0xE3, "left_gui"},
    {0xE4, "right_ctrl"},
    {0xE5, "right_shift"},
    {0xE6, "right_alt"},
    {0xE7, "right_gui"},
};

// PC keys: set-1 make codes, 0x80 added for E0 keys; Pause is 0xC5.
const NamedKey kPcKeys[] = {
    {0x01, "escape"},
    {0x02, "1"},
    {0x03, "2"},
    {0x04, "3"},
    {0x05, "4"},
    {0x06, "5"},
    {0x07, "6"},
    {0x08, "7"},
    {0x09, "8"},
    {0x0A, "9"},
    {0x0B, "0"},
    {0x0C, "minus"},
    {0x0D, "equals"},
    {0x0E, "backspace"},
    {0x0F, "tab"},
    {0x10, "q"},
    {0x11, "w"},
    {0x12, "e"},
    {0x13, "r"},
    {0x14, "t"},
    {0x15, "y"},
    {0x16, "u"},
    {0x17, "i"},
    {0x18, "o"},
    {0x19, "p"},
    {0x1A, "left_bracket"},
    {0x1B, "right_bracket"},
    {0x1C, "return"},
    {0x1D, "left_ctrl"},
    {0x1E, "a"},
    {0x1F, "s"},
    {0x20, "d"},
    {0x21, "f"},
    {0x22, "g"},
    {0x23, "h"},
    {0x24, "j"},
    {0x25, "k"},
    {0x26, "l"},
    {0x27, "semicolon"},
    {0x28, "apostrophe"},
    {0x29, "grave"},
    {0x2A, "left_shift"},
    {0x2B, "backslash"},
    {0x2C, "z"},
    {0x2D, "x"},
    {0x2E, "c"},
    {0x2F, "v"},
    {0x30, "b"},
    {0x31, "n"},
    {0x32, "m"},
    {0x33, "comma"},
    {0x34, "period"},
    {0x35, "slash"},
    {0x36, "right_shift"},
    {0x37, "kp_multiply"},
    {0x38, "left_alt"},
    {0x39, "space"},
    {0x3A, "caps_lock"},
    {0x3B, "f1"},
    {0x3C, "f2"},
    {0x3D, "f3"},
    {0x3E, "f4"},
    {0x3F, "f5"},
    {0x40, "f6"},
    {0x41, "f7"},
    {0x42, "f8"},
    {0x43, "f9"},
    {0x44, "f10"},
    {0x57, "f11"},
    {0x58, "f12"},
    {0x45, "num_lock"},
    {0x46, "scroll_lock"},
    {0x47, "kp_7"},
    {0x48, "kp_8"},
    {0x49, "kp_9"},
    {0x4B, "kp_4"},
    {0x4C, "kp_5"},
    {0x4D, "kp_6"},
    {0x4F, "kp_1"},
    {0x50, "kp_2"},
    {0x51, "kp_3"},
    {0x52, "kp_0"},
    {0x4A, "kp_minus"},
    {0x4E, "kp_plus"},
    {0x53, "kp_period"},
    {0x54, "sysrq"},
    {0x56, "non_us_backslash"},
    {0x9C, "kp_enter"},
    {0x9D, "right_ctrl"},
    {0xB5, "kp_divide"},
    {0xB7, "print_screen"},
    {0xB8, "right_alt"},
    {0xC5, "pause"},
    {0xC7, "home"},
    {0xC8, "up"},
    {0xC9, "page_up"},
    {0xCB, "left"},
    {0xCD, "right"},
    {0xCF, "end"},
    {0xD0, "down"},
    {0xD1, "page_down"},
    {0xD2, "insert"},
    {0xD3, "delete"},
    {0xDB, "left_gui"},
    {0xDC, "right_gui"},
    {0xDD, "menu"},
};

}  // namespace

KeyMap::KeyMap() { ResetLayer(0); }

// Above layer 0, emptying a layer makes its keys fall through. Layer 0 is refilled by matching
// names: host a (0x04) gets PC key 0x1E, while f13 has no PC namesake and stays unbound. The dirty
// flags are not touched.
void KeyMap::ResetLayer(int layer) {
    if (layer < 0 || layer >= kLayerCount) return;
    for (Binding& b : layers[layer]) b = Binding();
    if (layer != 0) return;
    // Every host key named like a PC key types that key; two more keys of
    // other names type their obvious PC counterparts.
    for (const NamedKey& h : kHostKeys) {
        int code = FindPcKey(h.name);
        if (code > 0 && code < 256) layers[0][h.code] = Binding{1, 1, {(uint8_t)code}};
    }
    layers[0][0x32] = Binding{1, 1, {0x2B}};  // non_us_hash: backslash
    layers[0][0x9A] = Binding{1, 1, {0x54}};  // sysreq: sysrq
}

// The set flag, not the key count, ends the search: a binding set with no keys silences the host
// key instead of falling through. Layer 0 is returned as it stands, set or not.
KeyMap::Binding KeyMap::BindingFrom(int from, int host_key) const {
    if (host_key < 0 || host_key >= kHostKeyCount) return Binding();
    for (int layer = from; layer >= 1; --layer)
        if (layers[layer][host_key].set) return layers[layer][host_key];
    return layers[0][host_key];
}

// With mapping_on off, layers above 1 are skipped, while 1 and 0 still apply.
KeyMap::Binding KeyMap::FindBinding(int host_key) const { return BindingFrom(mapping_on ? top_layer : 1, host_key); }

namespace {
// Compares keys in order and ignores the set flag, so the same keys in another order count as
// different.
bool SameKeys(const KeyMap::Binding& a, const KeyMap::Binding& b) {
    if (a.count != b.count) return false;
    for (int i = 0; i < a.count && i < KeyMap::kMaxKeys; ++i)
        if (a.keys[i] != b.keys[i]) return false;
    return true;
}
}  // namespace

// A binding equal to what the lower layers already give is stored as no entry, so the key keeps
// following them: storing 0x1E for host a on layer 1 over the defaults just clears the entry.
// Layer 0 can't be edited here, as top_layer must be at least 1.
void KeyMap::StoreBinding(int host_key, const Binding& binding) {
    if (host_key < 0 || host_key >= kHostKeyCount || top_layer < 1 || top_layer >= kLayerCount) return;
    Binding reference = BindingFrom(top_layer - 1, host_key);
    if (SameKeys(binding, reference)) {
        layers[top_layer][host_key] = Binding();
    } else {
        layers[top_layer][host_key] = binding;
        layers[top_layer][host_key].set = 1;
    }
    dirty[top_layer] = 1;
}

// A count of 0 is valid and binds the host key to nothing. One bad key code rejects the whole list
// before the layer changes.
bool KeyMap::SetBinding(int host_key, const uint8_t* keys, int count) {
    if (HostKeyName(host_key) == nullptr || count < 0 || count > kMaxKeys) return false;
    Binding b;
    b.set = 1;
    for (int i = 0; i < count; ++i) {
        if (!IsPcKey(keys[i])) return false;
        b.keys[i] = keys[i];
    }
    b.count = (uint8_t)count;
    StoreBinding(host_key, b);
    return true;
}

// Takes one PC key out of the binding in effect and puts the rest in the top layer; a lower layer
// it came from stays as it was. Removing 0x1D from {0x1D, 0x2E} leaves {0x2E}. Returns false when
// pc_key is not in the binding.
bool KeyMap::ClearBinding(int host_key, int pc_key) {
    if (HostKeyName(host_key) == nullptr || top_layer < 1 || top_layer >= kLayerCount) return false;
    int from = 0;
    for (int layer = top_layer; layer >= 1 && from == 0; --layer)
        if (layers[layer][host_key].set) from = layer;
    Binding b = layers[from][host_key];
    int at = -1;
    for (int i = 0; i < b.count; ++i)
        if (b.keys[i] == pc_key) at = i;
    if (at < 0) return false;
    for (int i = at; i + 1 < b.count; ++i) b.keys[i] = b.keys[i + 1];
    b.keys[--b.count] = 0;
    // An emptied binding that came from a lower layer is stored as an explicit none, to mask that
    // layer. One from the top layer is erased instead, and the lower layers show through again.
    if (b.count > 0 || from != top_layer) {
        StoreBinding(host_key, b);
    } else {
        layers[top_layer][host_key] = Binding();
        dirty[top_layer] = 1;
    }
    return true;
}

// Held bindings may share a PC key, so only the step from 0 to 1 reports a press: two host keys
// bound to 0x2A send one press, and the release follows when the second is let go. Counts are kept
// even without a callback.
void KeyMap::PressBinding(const Binding& binding) {
    for (int i = 0; i < binding.count && i < kMaxKeys; ++i) {
        int key = binding.keys[i];
        if (press_counts[key]++ == 0 && callback) callback(user, key, true);
    }
}

void KeyMap::ReleaseBinding(const Binding& binding) {
    // Keys go up in reverse order, so for left_ctrl + c the c is released before the modifier.
    for (int i = (binding.count < kMaxKeys ? binding.count : kMaxKeys) - 1; i >= 0; --i) {
        int key = binding.keys[i];
        if (press_counts[key] <= 0) continue;
        if (--press_counts[key] == 0 && callback) callback(user, key, false);
    }
}

void KeyMap::PressHostKey(int host_key) {
    if (suspended || host_key < 0 || host_key >= kHostKeyCount) return;
    // A key pressed twice without a release lets go of the first press, so
    // no count is left behind.
    ReleaseBinding(held[host_key]);
    held[host_key] = FindBinding(host_key);
    PressBinding(held[host_key]);
}

// Works while suspended too, so keys already down can still be let go. The held entry is cleared
// before the callbacks run.
void KeyMap::ReleaseHostKey(int host_key) {
    if (host_key < 0 || host_key >= kHostKeyCount) return;
    Binding pressed = held[host_key];
    held[host_key] = Binding();
    ReleaseBinding(pressed);
}

// Routes the key through the host key that types it by default, so the upper layers apply to it as
// well. The lowest matching host key wins: PC key 0x2B finds backslash (0x31) before non_us_hash
// (0x32).
void KeyMap::PressGamepadKey(int pc_key) {
    if (pc_key <= 0 || pc_key >= 256) return;
    // An earlier press is released even while suspended, when no new press follows.
    ReleaseBinding(gamepad_held[pc_key]);
    gamepad_held[pc_key] = Binding();
    if (suspended) return;
    for (int h = 0; h < kHostKeyCount; ++h) {
        const Binding& b = layers[0][h];
        if (b.count == 1 && b.keys[0] == pc_key) {
            gamepad_held[pc_key] = FindBinding(h);
            PressBinding(gamepad_held[pc_key]);
            return;
        }
    }
    // A PC key no host key types by default goes through as it is.
    gamepad_held[pc_key] = Binding{1, 1, {(uint8_t)pc_key}};
    PressBinding(gamepad_held[pc_key]);
}

void KeyMap::ReleaseGamepadKey(int pc_key) {
    if (pc_key <= 0 || pc_key >= 256) return;
    Binding pressed = gamepad_held[pc_key];
    gamepad_held[pc_key] = Binding();
    ReleaseBinding(pressed);
}

void KeyMap::ReleaseAll() {
    deferred[kHostLeftGui] = 0;
    deferred[kHostRightGui] = 0;
    for (int h = 0; h < kHostKeyCount; ++h) ReleaseHostKey(h);
}

// An explicit none counts as a binding here.
bool KeyMap::BindsAny(int layer) const {
    if (layer < 0 || layer >= kLayerCount) return false;
    for (const Binding& b : layers[layer])
        if (b.set) return true;
    return false;
}

// The match is exact, so the name must be in lower case, as ParseBinding makes it.
int KeyMap::FindHostKey(const std::string& name) {
    for (const NamedKey& k : kHostKeys)
        if (name == k.name) return k.code;
    return -1;
}

// Null marks an id outside the table, such as 0x66; SetBinding and ClearBinding use that as their
// validity check.
const char* KeyMap::HostKeyName(int host_key) {
    for (const NamedKey& k : kHostKeys)
        if (k.code == host_key) return k.name;
    return nullptr;
}

// The result may not be a storable key: 0 is none, 256 to 258 are mouse buttons and -1 is unknown.
// Callers that store it must test for 1 to 255 first.
int KeyMap::FindPcKey(const std::string& name) {
    if (name == "none") return 0;
    if (name == "mouse_left") return 256;
    if (name == "mouse_right") return 257;
    if (name == "mouse_middle") return 258;
    for (const NamedKey& k : kPcKeys)
        if (name == k.name) return k.code;
    return -1;
}

bool KeyMap::IsPcKey(int code) {
    for (const NamedKey& k : kPcKeys)
        if (k.code == code) return true;
    return false;
}

const char* KeyMap::PcKeyName(int code) {
    if (code == 256) return "mouse_left";
    if (code == 257) return "mouse_right";
    if (code == 258) return "mouse_middle";
    if (code >= 1 && code <= 255)
        for (const NamedKey& k : kPcKeys)
            if (k.code == code) return k.name;
    return "none";
}

// Produces the form ParseBinding reads: {0x1D, 0x2E} becomes left_ctrl + c.
std::string KeyMap::KeysToText(const Binding& binding) {
    if (binding.count == 0) return "none";
    std::string text;
    for (int i = 0; i < binding.count && i < kMaxKeys; ++i) {
        if (i) text += " + ";
        text += PcKeyName(binding.keys[i]);
    }
    return text;
}

// Sets host_key and binding only on success. The error pointer must not be null, as each failure
// writes through it.
bool KeyMap::ParseBinding(const std::string& left, const std::string& right, int* host_key, Binding* binding,
                          std::string* error) {
    std::string host = ToLowerAscii(TrimBlanks(left));
    int id = FindHostKey(host);
    if (id < 0) {
        *error = "Unknown host key " + host;
        return false;
    }
    std::string keys = ToLowerAscii(TrimBlanks(right));
    if (keys.empty()) {
        *error = "No keys for " + host;
        return false;
    }
    Binding b;
    b.set = 1;
    // The word none alone leaves a set binding with no keys. Inside a list, as in a + none, it is
    // rejected as an unknown key.
    if (keys != "none") {
        size_t start = 0;
        for (;;) {
            // In left_ctrl + c the plus is at 10, so the first key is cut from 0 up to it and the
            // next search starts at 11. A trailing plus leaves an empty key, which is an error.
            size_t plus = keys.find('+', start);
            std::string key =
                TrimBlanks(keys.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
            if (key.empty()) {
                *error = "Empty key in " + host;
                return false;
            }
            // Mouse buttons have names of their own but are no PC keys.
            int code = FindPcKey(key);
            if (code <= 0 || code > 255) {
                *error = "Unknown key " + key;
                return false;
            }
            for (int i = 0; i < b.count; ++i)
                if (b.keys[i] == code) {
                    *error = key + " is twice in " + host;
                    return false;
                }
            if (b.count == kMaxKeys) {
                *error = "More than " + std::to_string(kMaxKeys) + " keys for " + host;
                return false;
            }
            b.keys[b.count++] = (uint8_t)code;
            if (plus == std::string::npos) break;
            start = plus + 1;
        }
    }
    *host_key = id;
    *binding = b;
    return true;
}

bool KeyMap::Parse(int layer, const std::string& text, std::string* error) {
    if (layer < 0 || layer >= kLayerCount) return false;
    // Lines are gathered here and copied to the layer only when all of them are good, so an error
    // leaves the layer as it was. A host key the text omits ends up unset.
    Binding fresh[kHostKeyCount] = {};
    const char* p = text.data();
    size_t length = text.size();
    size_t pos = 0;
    int line_number = 0;
    while (pos < length) {
        size_t end = pos;
        while (end < length && p[end] != '\n') ++end;
        // Blank and comment lines count too, so the number in an error matches the text.
        ++line_number;
        std::string line = TrimBlanks(std::string(p + pos, end - pos));
        // Steps over the newline; after a last line without one, pos becomes length + 1 and the
        // loop ends.
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
        std::string message;
        size_t equals = line.find('=');
        int host = -1;
        Binding b;
        if (equals == std::string::npos) {
            message = "Expected host_key = keys";
        } else if (ParseBinding(line.substr(0, equals), line.substr(equals + 1), &host, &b, &message)) {
            if (fresh[host].set) message = std::string(HostKeyName(host)) + " is set twice";
        }
        // An empty message means the line was good. Unlike in ParseBinding, error may be null
        // here.
        if (!message.empty()) {
            if (error) *error = "Line " + std::to_string(line_number) + ": " + message;
            return false;
        }
        fresh[host] = b;
    }
    std::memcpy(layers[layer], fresh, sizeof fresh);
    return true;
}

// Flattens a range of layers: for each host key the highest layer with an entry gives the one
// line, so Parse finds no key set twice. Equal bounds write a single layer's own entries. Keys
// unset throughout the range are left out.
std::string KeyMap::Write(int lowest, int highest) const {
    if (lowest < 0) lowest = 0;
    if (highest >= kLayerCount) highest = kLayerCount - 1;
    std::string text;
    for (const NamedKey& k : kHostKeys) {
        for (int layer = highest; layer >= lowest; --layer) {
            const Binding& b = layers[layer][k.code];
            if (!b.set) continue;
            text += k.name;
            text += " = ";
            text += KeysToText(b);
            text += "\n";
            break;
        }
    }
    return text;
}
