/*
 * Merges host, tool and gamepad input into the one mouse and joystick state that the machine
 * reads. AddMotion collects motion, BeginFrame turns the finished frame's share into the part to
 * be spread, and TakeMotion hands it out over the running frame. Buttons and axes are written to
 * per-source fields and take effect when UpdateMouseButtons or UpdateJoystick merges them. Only
 * the motion and most merged results are saved, not the per-source fields.
 */
#include "devices/host_input.h"

#include <cstring>
#include <initializer_list>

#include "trace/trace_logger.h"

HostInput::HostInput() { Clear(); }

void HostInput::Clear() {
    pending_dx = pending_dy = frame_dx = frame_dy = previous_dx = previous_dy = 0;
    last_frame_time = 0;
    frame_length = 0;
    mouse_buttons = 0;
    std::memset(joystick_axes, 0, sizeof(joystick_axes));
    std::memset(joystick_buttons, 0, sizeof(joystick_buttons));
    host_mouse_buttons = tool_mouse_buttons = gamepad_mouse_buttons = 0;
    std::memset(gamepad_axes, 0, sizeof(gamepad_axes));
    std::memset(gamepad_buttons, 0, sizeof(gamepad_buttons));
    std::memset(tool_axes, 0, sizeof(tool_axes));
    std::memset(tool_buttons, 0, sizeof(tool_buttons));
    tool_drives_axes = 0;
    joystick_hat = tool_hat = gamepad_hat = 0;
}

void HostInput::BeginFrame(uint64_t now) {
    // The length is 0 on the first frame or when time has not moved forward; TakeMotion then hands
    // out all pending motion without spreading it.
    uint64_t len = (last_frame_time != 0 && last_frame_time < now) ? now - last_frame_time : 0;
    frame_length = static_cast<uint32_t>(len > kMaxFrameLength ? kMaxFrameLength : len);
    last_frame_time = now;
    previous_dx = frame_dx;
    previous_dy = frame_dy;
    frame_dx = 0;
    frame_dy = 0;
}

void HostInput::AddMotion(int dx, int dy) {
    // Kept within what the save state accepts back.
    auto add = [](int32_t& v, int d) {
        // Summed in 64 bits so that it cannot overflow before the clamp.
        int64_t s = static_cast<int64_t>(v) + d;
        if (s > 0x3FFFFFFF) s = 0x3FFFFFFF;
        if (s < -0x3FFFFFFF) s = -0x3FFFFFFF;
        v = static_cast<int32_t>(s);
    };
    add(pending_dx, dx);
    add(pending_dy, dy);
    add(frame_dx, dx);
    add(frame_dy, dy);
}

int32_t HostInput::TakeMotion(int axis, uint64_t t, int32_t limit) {
    int32_t& pending = axis ? pending_dy : pending_dx;
    const int64_t a = pending;
    const int64_t f = axis ? previous_dy : previous_dx;
    const uint64_t elapsed = t > last_frame_time ? t - last_frame_time : 0;
    int64_t g = a;
    if (frame_length != 0 && elapsed < frame_length) {
        // Holds back the part of last frame's motion that is not due yet. With 100 pending, 60 of
        // them from last frame, a quarter of the way in gives 100 - 60 + 15 = 55. Taking again at
        // the halfway point gives 45 - 60 + 30 = 15, since pending already lacks what was taken.
        g = a - f + f * static_cast<int64_t>(elapsed) / static_cast<int64_t>(frame_length);
        const int64_t lo = a < 0 ? a : 0, hi = a < 0 ? 0 : a;
        // When less is pending than is held back, the result would change sign; the clamp keeps it
        // between zero and the pending motion.
        g = g < lo ? lo : (g > hi ? hi : g);
    }
    if (g > limit) g = limit;
    if (g < -static_cast<int64_t>(limit)) g = -static_cast<int64_t>(limit);
    // Whatever the limit cut off stays pending for a later call.
    pending = static_cast<int32_t>(a - g);
    return static_cast<int32_t>(g);
}

static bool InputTraced(const TraceLogger* t) { return t && t->Wants(TraceCategory::Input, 0); }

void HostInput::UpdateJoystick() {
    // Axes come from one source at a time, while buttons and hats are combined from both.
    const uint16_t* axes = tool_drives_axes ? tool_axes : gamepad_axes;
    for (int i = 0; i < 4; ++i) joystick_axes[i] = axes[i];
    // Packs the second stick's four buttons above the first's. Changes to axes or hat alone are
    // not logged.
    uint16_t old_value = static_cast<uint16_t>(joystick_buttons[1] * 16 + joystick_buttons[0]);
    for (int g = 0; g < 2; ++g) joystick_buttons[g] = (tool_buttons[g] | gamepad_buttons[g]) & 0x0F;
    joystick_hat = (tool_hat | gamepad_hat) & 0x0F;
    uint16_t new_value = static_cast<uint16_t>(joystick_buttons[1] * 16 + joystick_buttons[0]);
    if (new_value != old_value && InputTraced(trace)) LogInputEvent(1, new_value, old_value);
}

void HostInput::UpdateMouseButtons() {
    uint8_t old_value = mouse_buttons;
    mouse_buttons = host_mouse_buttons | tool_mouse_buttons | gamepad_mouse_buttons;
    if (mouse_buttons != old_value && InputTraced(trace)) LogInputEvent(0, mouse_buttons, old_value);
}

void HostInput::LogInputEvent(uint8_t event, uint16_t new_value, uint16_t old_value) {
    if (!trace) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::Input, 0);
    if (!r) return;
    // Bytes 8-9 hold the new value, 10-11 the old one and 12 the event: 0 for the mouse, 1 for the
    // joystick.
    std::memcpy(r->payload + 8, &new_value, 2);
    std::memcpy(r->payload + 10, &old_value, 2);
    r->payload[12] = event;
}

void HostInput::SerializeState(StateStream& s) {
    s.Value(pending_dx);
    s.Value(pending_dy);
    s.Value(frame_dx);
    s.Value(frame_dy);
    s.Value(previous_dx);
    s.Value(previous_dy);
    s.Value(last_frame_time);
    s.Value(frame_length);
    s.Value(mouse_buttons);
    s.Array(joystick_axes, 4);
    s.Value(joystick_buttons[0]);
    s.Value(joystick_buttons[1]);
    if (s.writing) return;
    // The same bound as in AddMotion. With the frame length capped too, the product in TakeMotion
    // stays well within 64 bits.
    constexpr int32_t kLimit = 1073741823;
    for (int32_t* v : {&pending_dx, &pending_dy, &frame_dx, &frame_dy, &previous_dx, &previous_dy})
        *v = *v < -kLimit ? -kLimit : (*v > kLimit ? kLimit : *v);
    if (frame_length > kMaxFrameLength) frame_length = kMaxFrameLength;
    mouse_buttons &= 7;
    joystick_buttons[0] &= 0x0F;
    joystick_buttons[1] &= 0x0F;
}

// Takes effect at once through UpdateJoystick. Without drives_axes the axes are stored but the
// gamepad's are used; the buttons count either way.
void HostInput::SetToolJoystick(const uint16_t axes[4], uint8_t buttons_a, uint8_t buttons_b, bool drives_axes) {
    for (int i = 0; i < 4; ++i) tool_axes[i] = axes[i];
    tool_buttons[0] = buttons_a & 0x0F;
    tool_buttons[1] = buttons_b & 0x0F;
    tool_drives_axes = drives_axes ? 1 : 0;
    UpdateJoystick();
}
