#pragma once
// The host gamepads used as keyboard and mouse: per pad and control the PC
// key (1-255) or mouse button (256-258) it holds, with press counts so that
// a key held by several controls goes up only when the last one lets go,
// and a stick or the D-pad as mouse motion. Keys leave through the callback;
// motion and mouse buttons go into the host input the mice read.

#include <cstdint>

class HostInput;

class GamepadInput {
public:
    static constexpr int kPads = 2;
    static constexpr int kControls = 24;
    static constexpr int kMouseLeft = 256;
    // Mouse sources of the pad settings.
    enum MouseSource { kMouseOff = 0, kLeftStick = 1, kRightStick = 2, kDpad = 3 };

    using Callback = void (*)(void* user, int pc_key, bool down);

    // The control's value from now on (0 nothing); out-of-range pads and
    // controls are ignored, out-of-range values taken as nothing.
    void BindControl(int pad, int control, int value);
    // The frame's motion of one pad as the mouse: `buttons` are the pad's 16
    // button bits in control order (bits 4-7 the D-pad's up, down, left,
    // right), `axes` left X, left Y, right X, right Y (Y positive is down);
    // `speed` 1-15 (7 moves 8 counts a frame at full deflection, each step a
    // factor of the square root of 2), `dead_zone` in percent. A stick has a
    // radial dead zone and answers the square of its deflection past it; the
    // D-pad starts slow and reaches full speed after 30 frames. Fractions of
    // a count are carried to the next frame.
    void ApplyAxisMouse(int pad, uint16_t buttons, const int16_t axes[4], int source, int speed, int dead_zone);
    // The held mouse buttons into the host input's merged buttons.
    void UpdateMouseButtons();
    void ReleaseAll();

    HostInput* host_input = nullptr;
    Callback callback = nullptr;
    void* user = nullptr;
    int16_t held[kPads][kControls] = {};
    uint8_t key_count[259] = {};
    float remainder[kPads][2] = {};
    int32_t hold_frames[kPads] = {};

    // The held mouse buttons: bit 0 left, 1 right, 2 middle.
    uint8_t MouseButtons() const;
};
