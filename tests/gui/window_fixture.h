#pragma once
// The GUI in a real window on a private X server with Mesa's software
// OpenGL: frames drawn through the ImGui backends and the renderer, read back
// before the swap; clicks come as SDL events; the X server's own dump of its
// screen (xwd, converted by ffmpeg) can be checked against the read-back.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <SDL3/SDL.h>
#include <epoxy/gl.h>

#include "app/application.h"
#include "cpu/cpu.h"
#include "debug/debug_symbols.h"
#include "common/gl_window.h"
#include "drawn_text.h"
#include "debug/debug_vram_viewer.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/front_fixture.h"
#include "gui/gui.h"
#include "render/ogl_renderer.h"

namespace {

constexpr int kScreenW = 640, kScreenH = 400;
std::vector<uint32_t> g_frame(1280 * 1024);

// A frame whose every pixel tells where it is.
uint32_t PatternAt(int x, int y) {
    return 0xFF000000u | (uint32_t)((x * 255 / kScreenW) << 16) | ((y * 255 / kScreenH) << 8) | 0x40;
}
uint64_t frame_number = 0;
// The front's frame with the test's pattern in place of the machine's picture.
RenderFrame PatternFrame() {
    RenderFrame f = emu_render_frame();
    f.video = EmuVideoInfo();
    f.video.screen_width = f.video.display_width = f.width = f.pitch = kScreenW;
    f.video.screen_height = f.video.display_height = f.height = kScreenH;
    f.pixels = g_frame.data();
    f.serial = ++frame_number;
    return f;
}

uint64_t fake_now = 200000;
uint64_t FakeTicks() { return fake_now; }

using Rgb = std::array<int, 3>;

inline Rgb ColourOf(ImU32 col) { return {int(col & 0xFF), int(col >> 8 & 0xFF), int(col >> 16 & 0xFF)}; }

class GuiWindow : public EmuTest {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(gl_window_open(&error)) << error;
        for (int y = 0; y < kScreenH; ++y)
            for (int x = 0; x < kScreenW; ++x) g_frame[(size_t)y * kScreenW + x] = PatternAt(x, y);
    }
    void SetUp() override {
        EmuTest::SetUp();
        ASSERT_TRUE(gl_window_open(nullptr));
        window_ = SDL_CreateWindow("korvane gui test", 1280, 720, SDL_WINDOW_OPENGL);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        SDL_SetWindowPosition(window_, 0, 0);
        SDL_SyncWindow(window_);
        context_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(context_, nullptr) << SDL_GetError();
        SDL_GL_MakeCurrent(window_, context_);
        SDL_GL_SetSwapInterval(0);
        application_window = window_;
        application_gl_context = context_;
        application_menu_visible = true;
        config_emulator.Theme = 1;
        config_emulator.PowerOnAtStartup = false;
        config_video.Scale = 0;
        config_video.AspectRatio = 0;
        gui_ticks = FakeTicks;
        gui_notifications_clear();
        ASSERT_TRUE(gui_init());
        ImGui::GetIO().IniFilename = nullptr;
        ASSERT_TRUE(gui_backend_init());
        ASSERT_TRUE(ogl_renderer_init(config_render_presets()));
        SDL_GetWindowSizeInPixels(window_, &w_, &h_);
    }
    void TearDown() override {
        ogl_renderer_destroy();
        gui_backend_shutdown();
        gui_destroy();
        gui_ticks = saved_ticks_;
        application_window = nullptr;
        application_gl_context = nullptr;
        if (context_) SDL_GL_DestroyContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        EmuTest::TearDown();
    }
    // One displayed frame; the pixels are read from the back buffer before the swap.
    void Frame() {
        fake_now += 200;
        SDL_PumpEvents();
        gui_render_frame();
        ogl_renderer_render(PatternFrame(), config_render_settings(), true);
        // As the program's frame: a new VRAM Viewer picture reaches its
        // texture before the window shows it.
        gui_debug_vram_viewer_sync();
        VramUpload vram;
        if (gui_debug_vram_viewer_take_upload(&vram)) ogl_renderer_upload_vram(vram.pixels, vram.width, vram.height);
        gui_draw();
        pixels_.assign((size_t)w_ * h_ * 4, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
        SDL_GL_SwapWindow(window_);
    }
    Rgb At(int x, int y) const {
        const uint8_t* p = &pixels_[((size_t)(h_ - 1 - y) * w_ + x) * 4];
        return {p[0], p[1], p[2]};
    }
    void Send(uint32_t type, float x, float y, uint8_t button = SDL_BUTTON_LEFT) {
        SDL_Event e;
        SDL_zero(e);
        e.type = type;
        if (type == SDL_EVENT_MOUSE_MOTION) {
            e.motion.windowID = SDL_GetWindowID(window_);
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.windowID = SDL_GetWindowID(window_);
            e.button.button = button;
            e.button.down = type == SDL_EVENT_MOUSE_BUTTON_DOWN;
            e.button.clicks = 1;
            e.button.x = x;
            e.button.y = y;
        }
        gui_backend_event(e);
    }
    void Click(float x, float y, uint8_t button = SDL_BUTTON_LEFT) {
        // The backend reads the pointer's global position while the window
        // has the keyboard: the pointer goes there too.
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(window_, &wx, &wy);
        SDL_WarpMouseGlobal(wx + x, wy + y);
        SDL_PumpEvents();
        Send(SDL_EVENT_MOUSE_MOTION, x, y);
        Frame();
        Send(SDL_EVENT_MOUSE_BUTTON_DOWN, x, y, button);
        Frame();
        Send(SDL_EVENT_MOUSE_BUTTON_UP, x, y, button);
        Frame();
    }
    // Clicks the n-th item (0 = first) of the open menu window, with
    // `separators` separators above it.
    void ClickMenuItem(const char* window, int n, int separators = 0) {
        ImGuiWindow* menu = ImGui::FindWindowByName(window);
        ASSERT_NE(menu, nullptr) << window;
        const ImGuiStyle& style = ImGui::GetStyle();
        float row = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
        float y = menu->Pos.y + style.WindowPadding.y + row * n + separators * (1 + style.ItemSpacing.y) + row / 2;
        Click(menu->Pos.x + 30, y);
    }
    // Clicks the bottom-left button of a popup ("OK").
    void ClickLastButton(const char* name) {
        Frame();  // an auto-sized popup has its size from its second frame
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        ASSERT_NE(w, nullptr) << name;
        const ImGuiStyle& style = ImGui::GetStyle();
        Click(w->Pos.x + w->WindowPadding.x + 20,
              w->Pos.y + w->Size.y - w->WindowPadding.y - ImGui::GetFrameHeight() / 2);
        (void)style;
        Frame();
    }
    // Moves the pointer over a point for a few frames (submenus open on hover).
    void Hover(float x, float y) {
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(window_, &wx, &wy);
        SDL_WarpMouseGlobal(wx + x, wy + y);
        SDL_PumpEvents();
        for (int i = 0; i < 4; ++i) {
            Send(SDL_EVENT_MOUSE_MOTION, x, y);
            Frame();
        }
    }
    // Moves the pointer down the open menu window `window`, `from_right`
    // pixels left of its right edge, until the item `id` is under it; then
    // clicks it or, for a submenu, rests on it until the submenu opens.
    bool Reach(const char* window, ImGuiID id, float from_right, bool click) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        int wx = 0, wy = 0;
        SDL_GetWindowPosition(window_, &wx, &wy);
        for (float p = 3;; p += 3) {
            ImGuiWindow* w = ImGui::FindWindowByName(window);
            if (!w || !w->Active || p >= w->Size.y) return false;
            const float x = w->Pos.x + w->Size.x - from_right, y = w->Pos.y + p;
            SDL_WarpMouseGlobal(wx + x, wy + y);
            SDL_PumpEvents();
            Send(SDL_EVENT_MOUSE_MOTION, x, y);
            Frame();
            if (g.HoveredId != id) continue;
            if (click)
                Click(x, y);
            else
                Hover(x, y);
            return true;
        }
    }
    // Where a button of `width` stands in a row that ends with an "X" button.
    static float BeforeX(float width) {
        const ImGuiStyle& style = ImGui::GetStyle();
        return style.WindowPadding.x + ImGui::CalcTextSize("X").x + 2 * style.FramePadding.x + style.ItemSpacing.x +
               width / 2;
    }
    // The centre of the n-th item of an open menu window.
    ImVec2 MenuItem(const char* window, int n, int separators) {
        ImGuiWindow* menu = ImGui::FindWindowByName(window);
        if (!menu) return ImVec2(-1, -1);
        const ImGuiStyle& style = ImGui::GetStyle();
        float row = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
        return ImVec2(menu->Pos.x + 30,
                      menu->Pos.y + style.WindowPadding.y + row * n + separators * (1 + style.ItemSpacing.y) + row / 2);
    }
    bool Active(const char* name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name);
        return w && w->Active;
    }
    // Whether a pixel in the rectangle satisfies `match`.
    template <typename F>
    bool Any(int x0, int y0, int x1, int y1, F match) const {
        for (int y = std::max(0, y0); y < std::min(h_, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(w_, x1); ++x)
                if (match(At(x, y))) return true;
        return false;
    }

    // Whether the read-back holds `want` (each channel within `tolerance`)
    // inside the box where a text was drawn.
    bool ShowsColour(const DrawnText& t, Rgb want, int tolerance = 24) const {
        return t.found && Any((int)t.box.Min.x, (int)t.box.Min.y, (int)std::ceil(t.box.Max.x),
                              (int)std::ceil(t.box.Max.y), [&](Rgb c) {
                                  for (int i = 0; i < 3; ++i)
                                      if (std::abs(c[i] - want[i]) > tolerance) return false;
                                  return true;
                              });
    }
    // Clicks the middle of a drawn text; false when it was not drawn.
    bool ClickText(const char* owner, const std::string& text, uint8_t button = SDL_BUTTON_LEFT) {
        const DrawnText t = FindDrawnText(owner, text);
        if (!t.found) return false;
        Click(t.Centre().x, t.Centre().y, button);
        return true;
    }
    // Rests the pointer on a drawn text (a submenu opens).
    bool HoverText(const char* owner, const std::string& text) {
        const DrawnText t = FindDrawnText(owner, text);
        if (!t.found) return false;
        Hover(t.Centre().x, t.Centre().y);
        return true;
    }

    // The X server's own picture of its screen (xwd, converted by ffmpeg)
    // holds this window where the read-back says: the window is found by
    // three corners, then each point must agree.
    void ExpectDumpAgrees(const std::string& name, const std::vector<std::pair<int, int>>& points) {
        const std::string dump = Path(name + ".xwd"), ppm = Path(name + ".ppm");
        const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
        const std::string cmd = "xwd -root -silent -display " + display + " > " + dump +
                                " && ffmpeg -nostdin -loglevel error -y -i " + dump + " -f image2 -c:v ppm " + ppm;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        const std::string bytes = ReadWhole(ppm);
        int pw = 0, ph = 0, max = 0, consumed = 0;
        ASSERT_EQ(std::sscanf(bytes.c_str(), "P6 %d %d %d%n", &pw, &ph, &max, &consumed), 3);
        const size_t base = (size_t)consumed + 1;
        auto dumped_at = [&](int x, int y) {
            size_t at = base + ((size_t)y * pw + x) * 3;
            return at + 2 < bytes.size() ? Rgb{(uint8_t)bytes[at], (uint8_t)bytes[at + 1], (uint8_t)bytes[at + 2]}
                                         : Rgb{-1, -1, -1};
        };
        int wx = -1, wy = -1;
        for (int y = 0; y + h_ <= ph && wx < 0; ++y)
            for (int x = 0; x + w_ <= pw && wx < 0; ++x)
                if (dumped_at(x, y) == At(0, 0) && dumped_at(x + w_ - 1, y) == At(w_ - 1, 0) &&
                    dumped_at(x, y + h_ - 1) == At(0, h_ - 1))
                    wx = x, wy = y;
        ASSERT_GE(wx, 0) << "the window is not on the dumped screen";
        for (auto [x, y] : points) EXPECT_EQ(dumped_at(wx + x, wy + y), At(x, y)) << x << "," << y;
    }

    // Every glyph a window drew last frame, as one string (for messages).
    static std::string Glyphs(const char* owner) {
        std::string all;
        for (const DrawnGlyph& g : DrawnGlyphs(owner)) all += g.codepoint < 128 ? char(g.codepoint) : '?';
        return all;
    }
    // The pointer away from every window, so no row shows its hover colour.
    void PointerAway() { Hover((float)w_ - 4, (float)h_ - 4); }
    // Debug > [submenu >] item, with the pointer: the window's switch goes on.
    void ShowFromDebugMenu(const char* submenu, const char* item, bool ConfigDebug::*flag) {
        ASSERT_FALSE(config_debug.*flag) << item;
        ASSERT_TRUE(ClickText("##MainMenuBar", "Debug"));
        const char* menu = "###Menu_00";
        if (submenu) {
            ASSERT_TRUE(OpenSubmenu(menu, submenu)) << submenu;
            menu = "###Menu_01";
        }
        ASSERT_TRUE(ClickText(menu, item)) << item << " not among " << Glyphs(menu);
        Frame();
        Frame();
        ASSERT_TRUE(config_debug.*flag) << item;
    }
    // Rests on a submenu's item of the open menu `menu` until the next
    // level opens (after a while of the GUI's own clock).
    bool OpenSubmenu(const char* menu, const char* submenu) {
        const DrawnText t = FindDrawnText(menu, submenu);
        if (!t.found) return false;
        Hover(t.Centre().x, t.Centre().y);
        const char* next = std::strcmp(menu, "###Menu_00") == 0 ? "###Menu_01" : "###Menu_02";
        for (int i = 0; i < 400 && !Active(next); ++i) {
            Send(SDL_EVENT_MOUSE_MOTION, t.Centre().x, t.Centre().y);
            Frame();
        }
        Frame();  // a new menu sizes itself in its first frame, unseen
        Frame();
        return Active(next);
    }
    // The first `text` drawn on the same line as `row` (a table row), right
    // of `after`.
    DrawnText OnRowOf(const char* owner, const DrawnText& row, const std::string& text, float after = -1) {
        for (int n = 0;; ++n) {
            const DrawnText t = FindDrawnText(owner, text, n);
            if (!t.found) return t;
            if (std::fabs(t.box.GetCenter().y - row.box.GetCenter().y) < row.box.GetHeight() / 2 && t.box.Min.x > after)
                return t;
        }
    }
    // The first place `text` was drawn in `colour`.
    static DrawnText InColour(const char* owner, const std::string& text, Rgb colour) {
        DrawnText t;
        for (int n = 0; (t = FindDrawnText(owner, text, n)).found; ++n)
            if (ColourOf(t.col) == colour) break;
        return t;
    }
    // Checks the text was drawn in `colour` and the read-back shows it there.
    void ExpectShown(const char* owner, const DrawnText& t, const std::string& text, Rgb colour) {
        ASSERT_TRUE(t.found) << owner << ": " << text << " not among " << Glyphs(owner);
        EXPECT_EQ(ColourOf(t.col), colour) << text;
        EXPECT_TRUE(ShowsColour(t, colour)) << text;
    }
    void ExpectShown(const char* owner, const std::string& text, Rgb colour) {
        ExpectShown(owner, FindDrawnText(owner, text), text, colour);
    }
    // The guest's stop: runs machine frames, drawing a GUI frame now and
    // then, until the debugger stops; false when it never does.
    bool RunToBreak() {
        for (int i = 0; i < 4000; ++i) {
            if (emu_debug_run_state() == EmuDebugRunState::kBreak) return true;
            emu_update();
            if (i % 16 == 0) Frame();
        }
        return false;
    }
    uint32_t Pc() const {
        const Cpu* cpu = emu_core->CpuView();
        return cpu->seg[SEG_CS].base + cpu->eip;
    }
    static uint32_t Symbol(const char* name) {
        for (const auto& [address, symbol] : debug_symbols_file())
            if (symbol == name) return address;
        return 0;
    }
    // File dialogs answered with `dialog_answer` while `AnswerDialogs` is on.
    static inline std::string dialog_answer;
    static bool AnswerDialog(const GuiDialogRequest& r) {
        const char* files[] = {dialog_answer.c_str(), nullptr};
        gui_file_dialog_callback(gui_file_dialog_user_data(r.kind), files, 0);
        return true;
    }
    // The close box at the right end of a window's title bar.
    void CloseWithItsBox(const char* owner) {
        ImGuiWindow* w = ImGui::FindWindowByName(owner);
        ASSERT_NE(w, nullptr) << owner;
        const ImGuiStyle& style = ImGui::GetStyle();
        const float bar = w->TitleBarHeight, box = bar - 2 * style.FramePadding.y;
        Click(w->Pos.x + w->Size.x - style.FramePadding.x - box / 2, w->Pos.y + bar / 2);
        Frame();
    }

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    int w_ = 0, h_ = 0;
    std::vector<uint8_t> pixels_;
    uint64_t (*saved_ticks_)() = gui_ticks;
};

// A real window over a machine the test sets up itself: Debug and the port-E9
// console are on during it, and the machine and hard-disk settings and the
// master mute are put back after it.
class GuiMachineWindow : public GuiWindow {
protected:
    void SetUp() override {
        GuiWindow::SetUp();
        saved_machine_ = config_machine;
        saved_harddisk_ = config_harddisk;
        saved_master_mute_ = emu_master_mute;
        config_debug = ConfigDebug();
        config_debug.Debug = config_debug.E9Console = true;
    }
    void TearDown() override {
        config_debug = ConfigDebug();
        config_machine = saved_machine_;
        config_harddisk = saved_harddisk_;
        emu_master_mute = saved_master_mute_;
        emu_apply_volumes();
        GuiWindow::TearDown();
    }

    ConfigMachine saved_machine_;
    ConfigHardDisk saved_harddisk_;
    bool saved_master_mute_ = false;
};

}  // namespace
