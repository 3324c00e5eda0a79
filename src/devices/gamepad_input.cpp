#include "devices/gamepad_input.h"

void GamepadInput::Bind(int pad, int control, int key) {
    if (pad < 0 || pad >= kPads || control < 0 || control >= kControls) return;
    if (key < 0 || key > kMouseLeft + 2) key = 0;
    const int old = held[pad][control];
    if (old == key) return;
    held[pad][control] = static_cast<int16_t>(key);
    auto send = [&](int k, bool down) {
        if (k >= kMouseLeft) {
            const uint8_t bit = static_cast<uint8_t>(1 << (k - kMouseLeft));
            mouse_buttons =
                down ? static_cast<uint8_t>(mouse_buttons | bit) : static_cast<uint8_t>(mouse_buttons & ~bit);
        } else if (callback) {
            callback(user, k, down);
        }
    };
    if (old && key_count[old] > 0 && --key_count[old] == 0) send(old, false);
    if (key && key_count[key]++ == 0) send(key, true);
}

void GamepadInput::ReleaseAll() {
    for (int pad = 0; pad < kPads; ++pad)
        for (int control = 0; control < kControls; ++control) Bind(pad, control, 0);
}
