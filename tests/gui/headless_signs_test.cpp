// What the window shows of itself: the pause and frame-rate signs and where
// they go, the debug Output window's first place, Escape over the menus,
// submenus beside their parents and slider texts beside their bars.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "app/application.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui_info.h"
#include "headless_fixture.h"
#include "machine/korvane_core.h"

namespace {

class GuiSigns : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_visible_ = application_menu_visible;
        application_menu_visible = true;
        gui_fps_reset();
    }
    void TearDown() override {
        if (emu_core) {
            emu_core->paused = 0;
            emu_core->powered = 0;
        }
        config_video.FPS = false;
        config_debug.Debug = false;
        application_menu_visible = saved_visible_;
        GuiTest::TearDown();
    }
    static bool Overlap(const float a[4], const ImVec2& b0, const ImVec2& b1) {
        return a[0] < b1.x && b0.x < a[2] && a[1] < b1.y && b0.y < a[3];
    }
    bool saved_visible_ = false;
};

}  // namespace

// Paused, the status row says so whatever the frame-rate setting; running, it
// shows the rate only while the setting is on.
TEST_F(GuiSigns, PauseAndRateReachTheStatusRow) {
    emu_core->powered = 1;
    struct Case {
        bool paused, fps;
        bool shown;
        const char* text;
    } cases[] = {
        {true, false, true, "PAUSED"},
        {true, true, true, "PAUSED"},
        {false, true, true, "0.00 FPS  0.00 ms"},
        {false, false, false, ""},
    };
    for (const Case& c : cases) {
        emu_core->paused = c.paused;
        config_video.FPS = c.fps;
        GuiStatusItem item{"", 0, false};
        EXPECT_EQ(gui_pace_status(item), c.shown) << c.paused << c.fps;
        if (c.shown) {
            EXPECT_EQ(item.text, c.text);
        }
    }
    // A machine that is off is not paused, whatever its flag says.
    emu_core->powered = 0;
    emu_core->paused = 1;
    GuiStatusItem item{"", 0, false};
    EXPECT_FALSE(gui_pace_status(item));
}

// With the menu bar the badge stays off the picture; without it, it goes into
// the room beside the picture and, paused, says PAUSED there.
TEST_F(GuiSigns, TheBadgeLeavesThePictureAlone) {
    emu_core->powered = 1;
    config_video.FPS = true;
    ImGui::GetIO().DisplaySize = ImVec2(1920, 1080);
    Frame();
    Frame();
    ImGuiWindow* screen = Window("Korvane");
    ASSERT_TRUE(screen && screen->Active);
    EXPECT_FALSE(gui_info_module().fps_drawn);

    application_menu_visible = false;
    for (bool paused : {false, true}) {
        emu_core->paused = paused;
        Frame();
        Frame();
        screen = Window("Korvane");
        ASSERT_TRUE(screen && screen->Active);
        ASSERT_TRUE(gui_info_module().fps_drawn) << paused;
        EXPECT_FALSE(Overlap(gui_info_module().fps_box, screen->Pos,
                             ImVec2(screen->Pos.x + screen->Size.x, screen->Pos.y + screen->Size.y)))
            << paused;
    }
    // Paused with the frame rate off, the badge is still there.
    config_video.FPS = false;
    Frame();
    EXPECT_TRUE(gui_info_module().fps_drawn);
}

// The debug Output window opens inside the main window at the default size.
TEST_F(GuiSigns, TheDebugOutputWindowOpensInsideTheMainWindow) {
    emu_core->powered = 1;
    config_debug.Debug = true;
    config_debug.Screen = true;
    ImGui::GetIO().DisplaySize = ImVec2(1050, 611);
    for (int i = 0; i < 4; ++i) Frame();
    ImGuiWindow* out = Window("Output###debug_output");
    ASSERT_TRUE(out && out->Active);
    EXPECT_GE(out->Pos.x, 0);
    EXPECT_LE(out->Pos.x + out->Size.x, 1050.5f) << out->Pos.x << " " << out->Size.x;
    EXPECT_LE(out->Pos.y + out->Size.y, 611.5f) << out->Pos.y << " " << out->Size.y;
    EXPECT_GE(out->Pos.y, (float)gui_module().menu_bar_height);
}

// Escape closes an open menu and its submenus; the machine's keys are not
// ImGui's, so nothing else would.
TEST_F(GuiSigns, EscapeClosesTheOpenMenus) {
    Frame();
    ASSERT_TRUE(OpenBarMenu("Korvane"));
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "Fast Forward")));
    for (int i = 0; i < 30; ++i) Frame();
    ImGuiWindow* sub = Window("###Menu_01");
    ASSERT_TRUE(sub && sub->Active);
    ImGuiIO& io = ImGui::GetIO();
    io.AddKeyEvent(ImGuiKey_Escape, true);
    Frame();
    io.AddKeyEvent(ImGuiKey_Escape, false);
    Frame();
    Frame();
    ImGuiWindow* menu = Window("###Menu_00");
    EXPECT_FALSE(menu && menu->Active);
    EXPECT_FALSE(gui_menu_open());
}

// The text of a slider stands left of its bar, where the grab never goes.
TEST_F(GuiSigns, SliderTextsStandBesideTheirBars) {
    struct Case {
        int value, lo, hi;
        const char* format;
        const char* widest;
    } cases[] = {
        {0, -100, 100, "Brightness = %d", "Brightness = -100"},
        {8, 1, 15, "Sensitivity = %d", "Sensitivity = 15"},
        {30, 1, 60, "Every %d frames", "Every 60 frames"},
    };
    for (const Case& c : cases) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::Begin("slider test", nullptr, ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::PushItemWidth(200);
        int v = c.value;
        gui_slider_int("##s", &v, c.lo, c.hi, c.format);
        ImGui::PopItemWidth();
        ImGui::End();
        ImGui::EndFrame();
        const GuiSliderView& s = gui_slider_view();
        // Beside each other on one row, the text's column as wide as its
        // longest text.
        EXPECT_LE(s.label[2], s.frame[0]) << c.format;
        EXPECT_LT(s.frame[1], s.label[3]);
        EXPECT_LT(s.label[1], s.frame[3]);
        EXPECT_GE(s.frame[0] - s.label[0], ImGui::CalcTextSize(c.widest).x) << c.format;
        EXPECT_FLOAT_EQ(s.frame[2] - s.frame[0], 200.0f);
    }
    // The Input menu's mouse sensitivity is such a slider.
    Frame();
    ASSERT_TRUE(OpenBarMenu("Input"));
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "Mouse")));
    for (int i = 0; i < 30; ++i) Frame();
    ImGuiWindow* sub = Window("###Menu_01");
    ASSERT_TRUE(sub && sub->Active);
    const GuiSliderView& s = gui_slider_view();
    EXPECT_LE(s.label[2], s.frame[0]);
    EXPECT_GE(s.label[0], sub->Pos.x);
    EXPECT_LE(s.frame[2], sub->Pos.x + sub->Size.x);
}

// A third-level menu opens beside its parent, on the left when the right
// has no room, and never over it while either side has room.
TEST_F(GuiSigns, ThirdLevelMenusStayBesideTheirParents) {
    int checked = 0;
    for (float width : {760.0f, 820.0f, 900.0f, 1000.0f, 1280.0f}) {
        SCOPED_TRACE(width);
        ImGui::GetIO().DisplaySize = ImVec2(width, 720);
        ImGui::ClosePopupsExceptModals();
        Frame();
        Frame();
        ASSERT_TRUE(OpenBarMenu("Network"));
        ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "Host")));
        for (int i = 0; i < 30; ++i) Frame();
        ImGuiWindow* second = Window("###Menu_01");
        ASSERT_TRUE(second && second->Active);
        ASSERT_TRUE(HoverItem("###Menu_01", IdIn("###Menu_01", "Max Machines")));
        for (int i = 0; i < 30; ++i) Frame();
        ImGuiWindow* third = Window("###Menu_02");
        ASSERT_TRUE(third && third->Active);
        const float left_room = second->Pos.x, right_room = width - (second->Pos.x + second->Size.x);
        if (third->Size.x > std::max(left_room, right_room)) continue;
        ++checked;
        const bool overlaps =
            third->Pos.x < second->Pos.x + second->Size.x - 8 && second->Pos.x < third->Pos.x + third->Size.x - 8;
        EXPECT_FALSE(overlaps) << "second " << second->Pos.x << "+" << second->Size.x << " third " << third->Pos.x
                               << "+" << third->Size.x;
    }
    EXPECT_GT(checked, 0);
}
