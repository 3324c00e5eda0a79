#pragma once
// Host keys (USB HID keyboard usage ids below 232) to emulated PC keys, in
// four layers searched from the top: 0 built in, 1 the user's map for every
// game, 2 the open game's [keys] section, 3 the user's map for this game or
// medium. Press counts let several host keys (and gamepad controls) hold the
// same PC key; the output callback fires on the first press and last release.
//
// Text: one binding per line, "host_key = keys", keys being "none" or one to
// four PC key names joined by "+". Names are trimmed and compared in lower
// case; empty lines and lines starting with ';', '#' or '[' are skipped.

#include <cstdint>
#include <string>

class KeyMap {
public:
    static constexpr int kLayerCount = 4;
    static constexpr int kHostKeyCount = 232;
    static constexpr int kMaxKeys = 4;
    static constexpr int kHostLeftGui = 0xE3;
    static constexpr int kHostRightGui = 0xE7;

    // A set binding with count 0 is an explicit "none".
    struct Binding {
        uint8_t set = 0;
        uint8_t count = 0;
        uint8_t keys[kMaxKeys] = {};
    };

    using Callback = void (*)(void* user, int pc_key, bool down);

    Binding layers[kLayerCount][kHostKeyCount] = {};
    Binding held[kHostKeyCount] = {};       // per host key: what its press pressed
    uint8_t host_down[kHostKeyCount] = {};  // per host key: down as the front saw it
    uint8_t deferred[kHostKeyCount] = {};   // a Windows key waiting for the next key
    Binding gamepad_held[256] = {};         // per PC key: what a gamepad control holds
    int32_t press_counts[256] = {};         // per PC key: how many holders press it
    uint8_t mapping_on = 1;                 // off: only layers 1 and 0 apply
    uint8_t suspended = 0;                  // the mapper is open: host keys press nothing
    uint8_t dirty[kLayerCount] = {};        // changed since loaded or saved
    int32_t top_layer = 3;                  // where edits go, the highest layer searched
    Callback callback = nullptr;
    void* user = nullptr;

    KeyMap();

    void ResetLayer(int layer);  // layer 0 gets the built-in bindings back
    bool BindsAny(int layer) const;

    // The binding in effect for a host key under the current top layer and
    // mapping switch; the empty binding for ids of 232 and above.
    Binding FindBinding(int host_key) const;
    // The highest of layers `from` down to 1 that sets the host key, else
    // layer 0's entry.
    Binding BindingFrom(int from, int host_key) const;
    // Writes into the top layer; a binding equal to what the lower layers
    // give removes the top layer's entry instead.
    void StoreBinding(int host_key, const Binding& binding);
    bool SetBinding(int host_key, const uint8_t* keys, int count);
    bool ClearBinding(int host_key, int pc_key);

    void PressHostKey(int host_key);
    void ReleaseHostKey(int host_key);
    // A gamepad control pressing a PC key acts as the host key whose built-in
    // binding is that key, so the user's remapping applies to it too.
    void PressGamepadKey(int pc_key);
    void ReleaseGamepadKey(int pc_key);
    void ReleaseAll();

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
    static bool IsPcKey(int code);                    // one of the 106 named keys
    static bool ParseBinding(const std::string& left, const std::string& right, int* host_key, Binding* binding,
                             std::string* error);

private:
    void PressBinding(const Binding& binding);
    void ReleaseBinding(const Binding& binding);
};
