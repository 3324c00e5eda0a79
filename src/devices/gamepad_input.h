#pragma once
// What the host gamepads used as keyboard and mouse hold: per pad and
// control the PC key (1-255) or mouse button (256-258) it presses, with
// press counts so that a key held by several controls goes up only when the
// last one lets go. Keys leave through the callback, mouse buttons collect
// in `mouse_buttons` (bit 0 left, 1 right, 2 middle).

#include <cstdint>

class GamepadInput {
public:
    static constexpr int kPads = 2;
    static constexpr int kControls = 24;
    static constexpr int kMouseLeft = 256;

    using Callback = void (*)(void* user, int pc_key, bool down);

    // The control's key from now on (0 nothing); out-of-range pads and
    // controls are ignored, out-of-range keys taken as nothing.
    void Bind(int pad, int control, int key);
    void ReleaseAll();

    uint8_t key_count[259] = {};
    int16_t held[kPads][kControls] = {};
    uint8_t mouse_buttons = 0;
    Callback callback = nullptr;
    void* user = nullptr;
};
