// The mouse macro: moves by counts in slices the guest must take, clicks
// where the pointer is, and its refusals.

#include <algorithm>
#include <cmath>
#include <vector>

#include "devices/mouse.h"
#include "devices/host_input.h"
#include "tools_fixture.h"

using nlohmann::json;

namespace {

TEST_F(ToolsTest, MouseMacroRefusals) {
    struct Case {
        const char* tool;
        json args;
        const char* error;
    } cases[] = {
        {"mouse_move", {{"x", 5}}, "x and y go together"},
        {"mouse_move", json::object(), "Give x and y to move to a screen pixel, or dx and dy to move by mouse counts"},
        {"mouse_move",
         {{"x", 5}, {"y", 5}, {"dx", 1}},
         "Give x and y to move to a screen pixel, or dx and dy to move by mouse counts"},
        {"mouse_click",
         {{"to_x", 5}, {"to_y", 5}},
         "drag needs x, y to start and to_x, to_y to end, which only go with drag"},
        {"mouse_click",
         {{"action", "drag"}, {"x", 5}, {"y", 5}},
         "drag needs x, y to start and to_x, to_y to end, which only go with drag"},
        {"mouse_move", {{"x", 5000}, {"y", 5}}, "x and y must be inside the 640x400 screen"},
        {"mouse_click",
         {{"action", "drag"}, {"x", 5}, {"y", 5}, {"to_x", 5}, {"to_y", 400}},
         "to_x and to_y must be inside the 640x400 screen"},
    };
    // Refused at once, with no frame run: the screen stays the one the
    // power-on left, however soon the guest's video BIOS sets a mode.
    EmuVideoInfo info;
    emu_get_video_info(info);
    ASSERT_EQ(info.screen_width, 640);
    ASSERT_EQ(info.screen_height, 400);
    for (const Case& c : cases)
        EXPECT_EQ(Call(c.tool, c.args), json::object({{"error", c.error}})) << c.tool << " " << c.args;
    // A held button with no known pointer cannot be carried to a pixel.
    Queue("mouse_click", {{"action", "press"}});
    ASSERT_EQ(RunUntilAnswer(10)["success"], true);
    Queue("mouse_move", {{"x", 5}, {"y", 5}});
    EXPECT_EQ(RunUntilAnswer(3),
              json::object({{"error",
                             "A button is held and the pointer position is unknown: release it and move to x, y "
                             "before pressing, or move by dx, dy"}}));
}

// The emulated mouse takes the counts as its frame runs; these tests pump
// the macro with frames counted by hand instead, so the counts stay where
// the tool put them until the test takes them as a guest driver would.
class MouseCountsTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        mcp_server_module().server->hooks.frame_count = [this] { return frame_; };
    }
    // One frame: the pump, then what it left for the mouse.
    void Frame(int32_t& dx, int32_t& dy) {
        ++frame_;
        mcp_update();
        dx = emu_core->HostInputView()->pending_dx;
        dy = emu_core->HostInputView()->pending_dy;
    }
    uint64_t frame_ = 1000;
};

TEST_F(MouseCountsTest, MoveSlicesCountsTheGuestTakes) {
    Queue("mouse_move", {{"dx", 100}, {"dy", -10}});
    mcp_update();
    int32_t total_x = 0, total_y = 0, largest = 0, frames = 0;
    json answer;
    for (; frames < 60 && answer.is_null(); ++frames) {
        int32_t dx, dy;
        Frame(dx, dy);
        total_x += dx;
        total_y += dy;
        largest = std::max(largest, std::abs(dx));
        emu_core->ClearMouseMotion();  // read by the guest
        answer = TakeAnswer();
    }
    ASSERT_EQ(answer["success"], true) << answer;
    EXPECT_EQ(answer["dx"], 100);
    EXPECT_EQ(answer["dy"], -10);
    EXPECT_FALSE(answer.contains("x"));
    EXPECT_EQ(total_x, 100);
    EXPECT_EQ(total_y, -10);
    EXPECT_EQ(largest, 4);            // 4 counts a frame without a pointer estimate
    EXPECT_EQ(answer["frames"], 29);  // 25 slices, then 4 frames to settle
}

TEST_F(MouseCountsTest, MoveGivesUpWhenNothingReadsTheMouse) {
    Queue("mouse_move", {{"dx", 8}, {"dy", 0}});
    mcp_update();
    json answer;
    int frames = 0;
    for (; frames < 100 && answer.is_null(); ++frames) {
        int32_t dx, dy;
        Frame(dx, dy);
        answer = TakeAnswer();
    }
    EXPECT_EQ(answer, json::object({{"error", "The software isn't reading the mouse"}}));
    EXPECT_EQ(frames, 61);  // the first slice, then 60 frames unread
    emu_core->ClearMouseMotion();
}

// On a running machine the PS/2 mouse takes the counts at every sample, but
// with reporting off (no driver has enabled it) they never reach a program.
TEST_F(ToolsTest, MoveGivesUpWhenThePs2MouseNeverReports) {
    ASSERT_EQ(emu_core->running_config.mouse, 1);
    for (int i = 0; i < 5; ++i) emu_update();
    ASSERT_EQ(emu_core->MouseView()->reporting, 0);
    Queue("mouse_move", {{"dx", 40}, {"dy", 0}});
    EXPECT_EQ(RunUntilAnswer(200), json::object({{"error", "The software isn't reading the mouse"}}));
}

TEST_F(ToolsTest, MouseClickPressesAndReleasesItsButton) {
    Queue("mouse_click", {{"button", "right"}, {"press_frames", 2}, {"release_frames", 3}});
    uint8_t seen = 0;
    json answer;
    for (int i = 0; i < 20 && answer.is_null(); ++i) {
        emu_update();
        seen |= emu_core->HostInputView()->tool_mouse_buttons;
        answer = TakeAnswer();
    }
    ASSERT_EQ(answer["success"], true) << answer;
    EXPECT_EQ(answer["button"], "right");
    EXPECT_EQ(answer["action"], "click");
    EXPECT_GE(answer["frames"].get<int>(), 5);  // held 2 frames, then up 3
    EXPECT_LE(answer["frames"].get<int>(), 7);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(emu_core->HostInputView()->tool_mouse_buttons, 0);

    // "press" leaves the button down for later calls.
    Queue("mouse_click", {{"action", "press"}});
    answer = RunUntilAnswer(10);
    EXPECT_EQ(answer["success"], true) << answer;
    EXPECT_EQ(emu_core->HostInputView()->tool_mouse_buttons, 1);
}

// A guest that draws an 11 x 16 arrow where its mouse counts put it, half a
// pixel a count, on a noisy background: the pointer finder's whole road
// from the first nudge to clicks and drags, one pump and one guest frame at
// a time.
class PointerGuestTest : public MouseCountsTest {
protected:
    void SetUp() override {
        MouseCountsTest::SetUp();
        EmuVideoInfo info;
        emu_get_video_info(info);
        w_ = info.screen_width;
        h_ = info.screen_height;
        Draw();
    }
    static bool Arrow(int32_t c, int32_t r, uint32_t& colour) {
        const bool in = r < 12 ? c <= r : (c >= 4 && c <= 7);
        const bool edge = r < 12 ? (c == 0 || c == r || r == 11) : (c == 4 || c == 7 || r == 15);
        colour = edge ? 0x000000 : 0xFFFFFF;
        return in;
    }
    int32_t X() const { return std::clamp(static_cast<int32_t>(std::floor(count_x_ * 0.5)), 0, w_ - 1); }
    int32_t Y() const { return std::clamp(static_cast<int32_t>(std::floor(count_y_ * 0.5)), 0, h_ - 1); }
    void Draw() {
        for (int32_t y = 0; y < h_; ++y)
            for (int32_t x = 0; x < w_; ++x) {
                uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
                v ^= v >> 13;
                v *= 0x5BD1E995u;
                emu_frame_buffer[y * w_ + x] = ((v ^ (v >> 15)) & 0x7F7F7F) | 0x010101;
            }
        if (!draw_pointer_) return;
        for (int32_t r = 0; r < 16; ++r)
            for (int32_t c = 0; c < 11; ++c) {
                uint32_t colour;
                if (Arrow(c, r, colour) && X() + c < w_ && Y() + r < h_)
                    emu_frame_buffer[(Y() + r) * w_ + X() + c] = colour;
            }
    }
    // One frame: the pump, then the guest takes the counts and redraws.
    void GuestFrame() {
        int32_t dx, dy;
        Frame(dx, dy);
        emu_core->ClearMouseMotion();
        count_x_ = std::clamp<int64_t>(count_x_ + dx, 0, 2 * (w_ - 1));
        count_y_ = std::clamp<int64_t>(count_y_ + dy, 0, 2 * (h_ - 1));
        buttons_ = emu_core->HostInputView()->mouse_buttons;
        if (buttons_ != last_buttons_) events_.push_back({buttons_, X(), Y()});
        last_buttons_ = buttons_;
        Draw();
    }
    json Run(const std::string& tool, const json& args, int max_frames = 2000) {
        Queue(tool, args);
        mcp_update();
        json answer = TakeAnswer();
        for (int i = 0; i < max_frames && answer.is_null(); ++i) {
            GuestFrame();
            answer = TakeAnswer();
        }
        return answer;
    }
    struct ButtonEvent {
        uint8_t buttons;
        int32_t x, y;
    };
    int32_t w_ = 0, h_ = 0;
    int64_t count_x_ = 200, count_y_ = 160;  // the arrow starts at 100, 80
    bool draw_pointer_ = true;
    uint8_t buttons_ = 0, last_buttons_ = 0;
    std::vector<ButtonEvent> events_;
};

TEST_F(PointerGuestTest, MovesToAPixelThenClicksAndDragsWithoutMeasuringAgain) {
    json answer = Run("mouse_move", {{"x", 300}, {"y", 150}});
    ASSERT_EQ(answer["success"], true) << answer;
    EXPECT_EQ(answer["reached"], true) << answer;
    EXPECT_EQ(answer["x"], 300);
    EXPECT_EQ(answer["y"], 150);
    EXPECT_EQ(answer["box"], json::parse(R"({"x":300,"y":150,"width":11,"height":16})"));
    EXPECT_FALSE(answer.contains("estimated"));
    EXPECT_EQ(X(), 300);
    EXPECT_EQ(Y(), 150);
    const json state = Call("get_input_state");
    const json cursor = state["mouse"]["cursor"];
    EXPECT_EQ(cursor["known"], true) << state;
    EXPECT_EQ(cursor["visible"], true);
    EXPECT_DOUBLE_EQ(cursor["pixels_per_count"]["x"].get<double>(), 0.5);

    // The pointer is known now: the click goes by the template, no nudge.
    const int64_t frames_before = static_cast<int64_t>(frame_);
    answer = Run("mouse_click", {{"x", 40}, {"y", 30}, {"press_frames", 2}, {"release_frames", 2}});
    ASSERT_EQ(answer["success"], true) << answer;
    EXPECT_EQ(answer["x"], 40);
    EXPECT_EQ(answer["y"], 30);
    ASSERT_EQ(events_.size(), 2u);
    for (const ButtonEvent& e : events_) {
        EXPECT_EQ(e.x, 40);
        EXPECT_EQ(e.y, 30);
    }
    EXPECT_EQ(events_[0].buttons, 1);
    EXPECT_EQ(events_[1].buttons, 0);
    // Far fewer frames than a measurement plus the road: 520 counts at 8 a frame.
    EXPECT_LT(static_cast<int64_t>(frame_) - frames_before, 120);

    events_.clear();
    answer = Run("mouse_click", {{"action", "drag"}, {"x", 40}, {"y", 30}, {"to_x", 250}, {"to_y", 60}});
    ASSERT_EQ(answer["success"], true) << answer;
    EXPECT_EQ(answer["from"], json::parse(R"({"x":40,"y":30})"));
    EXPECT_EQ(answer["to"], json::parse(R"({"x":250,"y":60})"));
    EXPECT_FALSE(answer.contains("x"));
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].x, 40);
    EXPECT_EQ(events_[1].x, 250);
    EXPECT_EQ(events_[1].y, 60);
}

TEST_F(PointerGuestTest, GivesUpAfterSixTriesWithoutAPointerAndForgetsIt) {
    draw_pointer_ = false;
    Draw();
    const json answer = Run("mouse_move", {{"x", 300}, {"y", 150}});
    EXPECT_EQ(answer,
              json::object({{"error",
                             "No mouse pointer found after 6 tries, the last one because nothing on screen moved and "
                             "came back. The software may hide it, draw none or not read this port; try again or "
                             "move it with dx and dy"}}));
    EXPECT_FALSE(mcp_server_module().server->context->PointerKnown());
}

}  // namespace
