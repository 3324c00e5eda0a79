/*
 * Turns gamepad controls into key events, mouse buttons and mouse motion. BindControl records what
 * each control holds and counts the holders of each key, calling back only on the first press and
 * last release. Mouse buttons share those counts but reach the host input only when
 * UpdateMouseButtons runs. ApplyAxisMouse is stepped once a frame per pad, since its ramp and
 * carried fractions count calls.
 */
#include "devices/gamepad_input.h"

#include <algorithm>
#include <cmath>

#include "devices/host_input.h"

void GamepadInput::BindControl(int pad, int control, int value) {
    if (pad < 0 || pad >= kPads || control < 0 || control >= kControls) return;
    if (value < 0 || value > kMouseLeft + 2) value = 0;
    const int old = held[pad][control];
    if (old == value) return;
    held[pad][control] = static_cast<int16_t>(value);
    // The old value is let go before the new one is pressed. With 2 pads of 24 controls a count
    // peaks at 48, well inside its byte.
    if (old && key_count[old] > 0 && --key_count[old] == 0 && old < kMouseLeft && callback) callback(user, old, false);
    if (value && key_count[value]++ == 0 && value < kMouseLeft && callback) callback(user, value, true);
}

uint8_t GamepadInput::MouseButtons() const {
    uint8_t bits = 0;
    for (int b = 0; b < 3; ++b)
        if (key_count[kMouseLeft + b]) bits = static_cast<uint8_t>(bits | (1 << b));
    return bits;
}

void GamepadInput::ApplyAxisMouse(int pad, uint16_t buttons, const int16_t axes[4], int source, int speed,
                                  int dead_zone) {
    if (pad < 0 || pad >= kPads) return;
    float* rest = remainder[pad];
    int32_t& frames = hold_frames[pad];
    if (source != kLeftStick && source != kRightStick && source != kDpad) {
        rest[0] = rest[1] = 0.0f;
        frames = 0;
        return;
    }
    const int s = std::clamp(speed, 1, 15);
    // Speed 9 gives 8 * 2 = 16 counts a frame, speed 1 gives 8 / 8 = 1.
    const float f = 8.0f * std::pow(2.0f, float(s - 7) / 2.0f);
    float mx = 0.0f, my = 0.0f;
    if (source == kDpad) {
        const int dx = ((buttons >> 7) & 1) - ((buttons >> 6) & 1);
        const int dy = ((buttons >> 5) & 1) - ((buttons >> 4) & 1);
        if (dx == 0 && dy == 0) {
            frames = 0;
        } else {
            frames = std::min(frames + 1, 30);
            // The first frame moves at 0.13 of full speed, the 30th at 1.0.
            float v = (float(frames) / 30.0f * 0.9f + 0.1f) * f;
            if (dx != 0 && dy != 0) v *= 0.7071f;
            mx = float(dx) * v;
            my = float(dy) * v;
        }
    } else {
        frames = 0;
        const int base = source == kLeftStick ? 0 : 2;
        const float x = float(axes[base]) / 32767.0f, y = float(axes[base + 1]) / 32767.0f;
        const float m = std::sqrt(x * x + y * y);
        const float d = float(std::clamp(dead_zone, 0, 90)) / 100.0f;
        if (m > d) {
            // With a dead zone of 0.2, a deflection of 0.6 gives r = 0.5 and a quarter of full
            // speed. Dividing by m below leaves only the direction of x and y; m exceeds d here,
            // so it is not zero.
            const float r = (std::min(m, 1.0f) - d) / (1.0f - d);
            const float scale = r * r * f / m;
            mx = x * scale;
            my = y * scale;
        }
    }
    mx += rest[0];
    my += rest[1];
    // Truncation goes toward zero, so the remainder keeps its sign: -1.75 sends -1 and carries
    // -0.75.
    const float wx = std::trunc(mx), wy = std::trunc(my);
    rest[0] = mx - wx;
    rest[1] = my - wy;
    if ((wx != 0.0f || wy != 0.0f) && host_input) host_input->AddMotion(int(wx), int(wy));
}

void GamepadInput::UpdateMouseButtons() {
    if (!host_input) return;
    host_input->gamepad_mouse_buttons = MouseButtons();
    host_input->UpdateMouseButtons();
}

void GamepadInput::ReleaseAll() {
    for (int key = 1; key < kMouseLeft; ++key) {
        if (!key_count[key]) continue;
        // Dropping the whole count at once gives one key-up however many controls held the key.
        key_count[key] = 0;
        if (callback) callback(user, key, false);
    }
    for (auto& pad : held)
        for (int16_t& control : pad) control = 0;
    for (int b = 0; b < 3; ++b) key_count[kMouseLeft + b] = 0;
    for (auto& rest : remainder) rest[0] = rest[1] = 0.0f;
    for (int32_t& frames : hold_frames) frames = 0;
    UpdateMouseButtons();
}
