#pragma once
// The user's layers of host-key to PC-key bindings and their text form, as
// the key-map files hold them. The front keeps them here until the machine
// has a key map of its own to take them; the text rules are the key map's.
//
// Text: one binding per line, "host_key = keys", keys being "none" or one to
// four PC key names joined by "+". Names are trimmed and compared in lower
// case; empty lines and lines starting with ';', '#' or '[' are skipped.

#include <cstdint>
#include <string>

class KeyMapLayers {
public:
    static constexpr int kLayerCount = 4;
    static constexpr int kHostKeyCount = 232;
    static constexpr int kMaxKeys = 4;

    // A set binding with count 0 is an explicit "none".
    struct Binding {
        uint8_t set = 0;
        uint8_t count = 0;
        uint8_t keys[kMaxKeys] = {};
    };

    // Layer 0 built in, 1 the default file, 2 the game's [keys] section,
    // 3 the medium's or game's own file.
    Binding layers[kLayerCount][kHostKeyCount] = {};
    uint8_t dirty[kLayerCount] = {};  // changed since loaded or saved
    uint8_t mapping_on = 1;
    int32_t top_layer = 3;

    void ResetLayer(int layer);
    bool BindsAny(int layer) const;
    // The whole text replaces the layer, or nothing changes: false with
    // "Line N: message" in `error`.
    // A NUL byte is an ordinary (and unknown) character, not an end.
    bool Parse(int layer, const std::string& text, std::string* error);
    // One line per host key set in any of the layers, the highest winning.
    std::string Write(int lowest, int highest) const;

    static std::string KeysToText(const Binding& binding);
    static int FindHostKey(const std::string& name);  // exact; -1 when unknown
    static const char* HostKeyName(int host_key);     // null without a name
    static int FindPcKey(const std::string& name);    // exact; 0 "none", -1 unknown
    static const char* PcKeyName(int code);           // "none" without a name
    static bool ParseBinding(const std::string& left, const std::string& right, int* host_key, Binding* binding,
                             std::string* error);
};
