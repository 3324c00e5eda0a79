#pragma once
// The machine's view of the host mouse and joystick for one frame. The
// emulated mouse and game port read it; it is part of the save state so a
// state replays with the same input.

#include <cstdint>

#include "base/state_stream.h"

class TraceLogger;

class HostInput {
public:
    static constexpr uint32_t kMaxFrameLength = 2863636;  // 0.1 s

    HostInput();

    int32_t pending_dx = 0, pending_dy = 0;
    int32_t frame_dx = 0, frame_dy = 0;
    int32_t previous_dx = 0, previous_dy = 0;
    uint64_t last_frame_time = 0;
    uint32_t frame_length = 0;
    uint8_t mouse_buttons = 0;
    uint16_t joystick_axes[4] = {};
    uint8_t joystick_buttons[2] = {};
    uint8_t host_mouse_buttons = 0;
    uint8_t tool_mouse_buttons = 0;
    uint8_t gamepad_mouse_buttons = 0;
    uint16_t gamepad_axes[4] = {};
    uint8_t gamepad_buttons[2] = {};
    uint16_t tool_axes[4] = {};
    uint8_t tool_buttons[2] = {};
    uint8_t tool_drives_axes = 0;
    uint8_t joystick_hat = 0;  // bit 0 up, 1 down, 2 left, 3 right
    uint8_t tool_hat = 0;
    uint8_t gamepad_hat = 0;
    int32_t joystick_kind = 2;
    TraceLogger* trace = nullptr;

    void Clear();
    void BeginFrame(uint64_t now);
    // Host motion adds to what the mice have not yet taken and to this
    // frame's share, which the next frame spreads over its length.
    void AddMotion(int dx, int dy);
    // Takes one axis (0 x, 1 y) of the pending motion at machine time t: the
    // motion that arrived for the running frame becomes available in
    // proportion to the time elapsed in it, at most `limit` counts either way.
    int32_t TakeMotion(int axis, uint64_t t, int32_t limit);
    void UpdateJoystick();
    // Recomputes the mouse buttons from the three sources (logs a change).
    void UpdateMouseButtons();
    // The joystick as the MCP tools drive it (buttons 4 bits per stick).
    void SetToolJoystick(const uint16_t axes[4], uint8_t buttons_a, uint8_t buttons_b, bool drives_axes);
    void LogInputEvent(uint8_t event, uint16_t new_value, uint16_t old_value);
    // Loading clamps the motion, the frame length and the button bits.
    void SerializeState(StateStream& s);
    void SetJoystickKind(int32_t kind) { joystick_kind = (kind >= 0 && kind <= 3) ? kind : 2; }
};
