// The mouse macro: moves by counts in slices the guest must take, clicks
// where the pointer is, and its refusals.

#include "host_input.h"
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
        {"mouse_move",
         {{"x", 5}, {"y", 5}},
         "Moving to a screen pixel needs the pointer finder, which is not available yet; move by dx and dy, or "
         "click without x and y where the pointer is"},
    };
    for (const Case& c : cases) {
        Queue(c.tool, c.args);
        EXPECT_EQ(RunUntilAnswer(3), json::object({{"error", c.error}})) << c.tool << " " << c.args;
    }
}

// The emulated mouse takes the counts as its frame runs; these tests pump
// the macro with frames counted by hand instead, so the counts stay where
// the tool put them until the test takes them as a guest driver would.
class MouseCountsTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        mcp_server->hooks.frame_count = [this] { return frame_; };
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

}  // namespace
