#pragma once
// The GUI with a Dear ImGui context and no window: the fonts are rasterised
// into the atlas on the CPU, input comes as synthetic events, and the clock
// of the toasts is the test's own.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <string>

#include "front/front_fixture.h"
#include "gui/gui.h"

inline uint64_t gui_test_now = 100000;
inline uint64_t GuiTestTicks() { return gui_test_now; }

class GuiTest : public EmuTest {
protected:
    void SetUp() override {
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        EmuTest::SetUp();
        gui_ticks = GuiTestTicks;
        gui_test_now = 100000;
        gui_notifications_clear();
        ASSERT_TRUE(gui_init());
        ImGuiIO& io = ImGui::GetIO();
        // The atlas keeps its pixels on the CPU; nothing uploads them.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;
        io.DisplaySize = ImVec2(1280, 720);
        io.DeltaTime = 1.0f / 60.0f;
        io.IniFilename = nullptr;
        emu_audio_enabled = false;
        config_audio.Enable = false;
    }
    void TearDown() override {
        gui_destroy();
        gui_ticks = saved_ticks_;
        gui_notifications_clear();
        EmuTest::TearDown();
    }
    void Frame() {
        gui_test_now += 16;
        gui_render_frame();
    }
    void Click(float x, float y) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(x, y);
        Frame();
        io.AddMouseButtonEvent(0, true);
        Frame();
        io.AddMouseButtonEvent(0, false);
        Frame();
    }
    ImGuiWindow* Window(const char* name) { return ImGui::FindWindowByName(name); }
    // Moves the pointer over `window` (a popup settles its size first) until
    // the item `id` is hovered; `hovered_` is then that point.
    bool HoverItem(const char* window, ImGuiID id, bool along_x = false) {
        Frame();
        Frame();
        ImGuiContext& g = *ImGui::GetCurrentContext();
        for (float p = 2;; p += 3) {
            ImGuiWindow* w = ImGui::FindWindowByName(window);
            if (!w || !w->Active || p >= (along_x ? w->Size.x : w->Size.y)) return false;
            hovered_ = along_x ? ImVec2(w->Pos.x + p, w->Pos.y + w->Size.y / 2) : ImVec2(w->Pos.x + 24, w->Pos.y + p);
            ImGui::GetIO().AddMousePosEvent(hovered_.x, hovered_.y);
            Frame();
            if (g.HoveredId == id) return true;
        }
    }
    bool ClickItem(const char* window, ImGuiID id, bool along_x = false) {
        if (!HoverItem(window, id, along_x)) return false;
        Click(hovered_.x, hovered_.y);
        return true;
    }
    // The id of an item labelled `label` drawn straight into `window`.
    static ImGuiID IdIn(const char* window, const char* label) {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        return w ? ImHashStr(label, 0, w->ID) : 0;
    }
    // Clicks a title of the main menu bar; true when its menu is open.
    bool OpenBarMenu(const char* title) {
        ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
        if (!bar || !ClickItem("##MainMenuBar", ImHashStr(title, 0, ImHashStr("##MenuBar", 0, bar->ID)), true))
            return false;
        ImGuiWindow* menu = ImGui::FindWindowByName("###Menu_00");
        return menu && menu->Active;
    }
    ImVec2 hovered_;
    uint64_t (*saved_ticks_)() = gui_ticks;
};
