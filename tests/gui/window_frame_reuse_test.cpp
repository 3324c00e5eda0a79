// A frame equal to the last one is shown again from a copy of its pixels:
// in a real window on Mesa's software OpenGL, the copy's pixels are the
// direct draw's, and every kind of change draws anew.
#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include <SDL3/SDL.h>
#include <epoxy/gl.h>

#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/gui_frame_reuse.h"
#include "render/ogl_renderer.h"
#include "window_fixture.h"

namespace {

class GuiFrameReuseTest : public GuiWindow {
protected:
    // One displayed frame of a stopped machine: the same picture under the
    // same serial, the clock standing still. Before the GUI draws, the back
    // buffer is filled with `under`, so pixels the draw does not write show.
    void StillFrame(Rgb under = {255, 0, 255}) {
        SDL_PumpEvents();
        gui_render_frame();
        RenderFrame f = PatternFrame();
        f.serial = 1;
        ogl_renderer_render(f, config_render_settings(), false);
        glClearColor(under[0] / 255.0f, under[1] / 255.0f, under[2] / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        gui_draw();
        SDL_GetWindowSizeInPixels(window_, &w_, &h_);
        pixels_.assign((size_t)w_ * h_ * 4, 0);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w_, h_, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
        SDL_GL_SwapWindow(window_);
    }
    uint64_t FromCopy() const { return gui_frame_reuse().Stats().presented_from_copy; }
    // Frames until one is shown from the copy; false when none is.
    bool SettleToCopy() {
        const uint64_t before = FromCopy();
        for (int i = 0; i < 8; ++i) {
            StillFrame();
            if (FromCopy() > before) return true;
        }
        return false;
    }
    static size_t Differ(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        if (a.size() != b.size()) return a.size() + b.size();
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
        return n;
    }
    // The debugger with its code and processor windows over the picture:
    // blended fills, text and a screen copy.
    void OpenDebugger() {
        ASSERT_TRUE(emu_power_on());
        config_debug.Debug = config_debug.Screen = true;
        config_debug.Disassembler = config_debug.Processor = config_debug.Breakpoints = true;
        emu_debug_break();
    }
    void SetUp() override {
        GuiWindow::SetUp();
        saved_debug_ = config_debug;
        saved_video_ = config_video;
    }
    void TearDown() override {
        config_debug = saved_debug_;
        config_video = saved_video_;
        for (int y = 0; y < kScreenH; ++y)
            for (int x = 0; x < kScreenW; ++x) g_frame[(size_t)y * kScreenW + x] = PatternAt(x, y);
        GuiWindow::TearDown();
    }
    ConfigDebug saved_debug_;
    ConfigVideo saved_video_;
};

// The stopped debugger's frame: drawn, drawn again and kept, then shown from
// the copy with exactly the pixels of the direct draw, though laid over
// another colour than the direct draw was.
TEST_F(GuiFrameReuseTest, AnUnchangedFrameIsShownFromTheCopyWithTheDrawnPixels) {
    OpenDebugger();
    for (int i = 0; i < 6; ++i) StillFrame();  // windows placed and sized
    const GuiFrameReuseStats settled = gui_frame_reuse().Stats();
    ASSERT_GE(settled.copies_taken, 1u);
    ASSERT_GE(settled.presented_from_copy, 1u);
    // A direct draw of the same frame: the copy is forgotten first.
    gui_frame_reuse().Invalidate();
    StillFrame();
    EXPECT_EQ(FromCopy(), settled.presented_from_copy);
    const std::vector<uint8_t> drawn = pixels_;
    StillFrame();  // equal to its predecessor: drawn and kept
    EXPECT_EQ(Differ(drawn, pixels_), 0u);
    EXPECT_EQ(gui_frame_reuse().Stats().copies_taken, settled.copies_taken + 1);
    for (int i = 1; i <= 2; ++i) {
        StillFrame({255, 255, 0});
        ASSERT_EQ(FromCopy(), settled.presented_from_copy + i);
        EXPECT_EQ(Differ(drawn, pixels_), 0u);
    }
}

// The menu bar alone over a switched-off machine covers a sliver of the
// window: drawing it costs less than copying the whole window, so it is
// drawn every time and no copy is taken.
TEST_F(GuiFrameReuseTest, AFrameFillingLittleOfTheWindowIsDrawnEachTime) {
    for (int i = 0; i < 3; ++i) StillFrame();
    const GuiFrameReuseStats before = gui_frame_reuse().Stats();
    for (int i = 0; i < 4; ++i) StillFrame();
    EXPECT_EQ(gui_frame_reuse().Stats().copies_taken, before.copies_taken);
    EXPECT_EQ(FromCopy(), before.presented_from_copy);
    EXPECT_EQ(gui_frame_reuse().Stats().drawn, before.drawn + 4);
}

// Each change between two frames draws the next one anew, and it shows;
// once the frames stand still again, the copy serves them again.
TEST_F(GuiFrameReuseTest, ChangesDrawAnew) {
    struct Case {
        const char* name;
        std::function<void()> change;
        bool shows;  // the window's pixels change
        // Checked on the frame after the change.
        std::function<void()> check;
    };
    const Case cases[] = {
        {"a toast in the draw lists",
         [] {
             gui_notify(kNotifyInfo, nullptr, "Reuse check", nullptr, nullptr, kExpiryLong);
             fake_now += 2000;  // slid in
         },
         true, nullptr},
        {"a new picture under the same serial",
         [] {
             for (int y = 0; y < kScreenH; ++y)
                 for (int x = 0; x < kScreenW; ++x) g_frame[(size_t)y * kScreenW + x] = 0xFF10E020u;
         },
         true,
         [this] {
             size_t green = 0;
             for (size_t i = 0; i + 3 < pixels_.size(); i += 4)
                 green += pixels_[i] == 0x10 && pixels_[i + 1] == 0xE0 && pixels_[i + 2] == 0x20;
             EXPECT_GT(green, 1000u);
         }},
        {"a viewer texture upload",
         [] {
             const std::vector<uint32_t> grey(64 * 64, 0xFF808080u);
             ogl_renderer_upload_vram(grey.data(), 64, 64);
         },
         false, nullptr},
        {"the clear colour", [] { config_video.BackgroundColorR += 0.25f; }, false, nullptr},
        {"a resize",
         [this] {
             SDL_SetWindowSize(window_, 1024, 640);
             SDL_SyncWindow(window_);
         },
         true,
         [this] {
             EXPECT_EQ(w_, 1024);
             EXPECT_EQ(h_, 640);
             EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 1024.0f);
         }},
    };
    OpenDebugger();
    for (int i = 0; i < 4; ++i) StillFrame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SettleToCopy());
        const GuiFrameReuseStats before = gui_frame_reuse().Stats();
        const std::vector<uint8_t> settled = pixels_;
        c.change();
        StillFrame();
        // A resize takes effect in the frame after the window's event.
        if (std::string(c.name) == "a resize") StillFrame();
        EXPECT_EQ(FromCopy(), before.presented_from_copy);
        if (c.shows) {
            EXPECT_NE(Differ(settled, pixels_), 0u);
        }
        if (c.check) c.check();
    }
    ASSERT_TRUE(SettleToCopy());
}

}  // namespace
