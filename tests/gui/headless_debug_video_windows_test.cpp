// The video viewers drawn headless on every card, with and without a
// Voodoo and with no machine: the ImGui stacks stay balanced, no two items
// share an ID, and looking leaves every saved byte of the card and the
// board as it was.
#include <gtest/gtest.h>

#include <sstream>
#include <utility>
#include <string>

#include "base/state_stream.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_vram.h"
#include "gui/debugger/gui_debug_video.h"
#include "gui/debugger/gui_debug_voodoo.h"
#include "headless_fixture.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"
#include "machine/machine_model.h"
#include "video/video_card.h"
#include "video/voodoo.h"

namespace {

// Draws the card and Voodoo viewers without a display and checks that they leave the machine
// alone, give their items distinct IDs and copy Voodoo buffers just when needed. The fixture opens
// all the viewers, PowerOn builds a machine with the wanted card, and DrawWindows runs one ImGui
// frame over them. StateBytes is compared before and after drawing, while SweepForIdConflicts
// moves the pointer over one window through many such frames. Settings live in shared globals, so
// the fixture saves them and restores them after powering off.
class GuiDebugVideo : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_machine_ = config_machine;
        saved_debug_ = config_debug;
        saved_theme_ = config_emulator.Theme;
        ImGui::GetIO().ConfigErrorRecoveryEnableAssert = false;
        // With this on, ImGui fills in DebugDrawIdConflictsId when hovered items share an ID; the
        // sweep depends on it.
        ImGui::GetIO().ConfigDebugHighlightIdConflicts = true;
        config_debug.Debug = true;
        config_debug.VGA = config_debug.CGA = config_debug.Cirrus = true;
        config_debug.VGARegisters = config_debug.CGARegisters = config_debug.CirrusRegisters = true;
        config_debug.Palettes = config_debug.Voodoo = config_debug.VoodooPipeline = true;
        config_debug.VoodooBuffers = true;
    }
    void TearDown() override {
        // Power goes off while the settings still describe the running machine; they are restored
        // afterwards.
        if (emu_core && emu_core->powered) emu_power_off();
        config_machine = saved_machine_;
        config_debug = saved_debug_;
        config_emulator.Theme = saved_theme_;
        GuiTest::TearDown();
    }
    // card: 0 CGA, 1 EGA, 2 VGA, 5 GD5446 (with a Voodoo when asked).
    void PowerOn(int card, bool voodoo) {
        config_machine.Model = FindModelById(voodoo ? "pentium_200" : "486dx2_66");
        config_machine.Video = card;
        config_machine.Voodoo = voodoo;
        config_machine.RAM = 4;
        emu_apply_machine_config();
        ASSERT_TRUE(emu_power_on());
        ASSERT_NE(emu_core->VideoView(), nullptr);
        // Checks that the machine really has the requested card and board, so that a configuration
        // changed on the way does not lead to testing the wrong one.
        ASSERT_EQ(emu_core->VideoView()->card_index, uint32_t(card));
        ASSERT_EQ(emu_core->VideoView()->voodoo != nullptr, voodoo);
    }
    // One frame with every video viewer, the Cirrus Logic body inside the
    // window its host begins.
    void DrawWindows() {
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        // Focus is asked for once and then forgotten. It brings the swept window in front, since
        // ImGui gives the hover to the topmost window under the pointer.
        if (focus_) ImGui::SetWindowFocus(focus_);
        focus_ = nullptr;
        gui_debug_window_vga();
        gui_debug_window_cga();
        if (ImGui::Begin("Cirrus Logic", &config_debug.Cirrus)) gui_debug_window_cirrus();
        ImGui::End();
        gui_debug_window_vga_registers();
        gui_debug_window_cga_registers();
        gui_debug_window_cirrus_registers();
        gui_debug_window_palettes();
        gui_debug_window_voodoo();
        gui_debug_window_voodoo_pipeline();
        gui_debug_window_voodoo_buffers();
        ImGui::Render();
    }
    // The pointer goes over every line of a window; an ID two items share
    // shows once one of them is hovered.
    void SweepForIdConflicts(const char* name) {
        ImGuiWindow* w = Window(name);
        ASSERT_NE(w, nullptr) << name;
        focus_ = name;
        const float line = ImGui::GetTextLineHeight();
        // Half a text line down and ten pixels across are small enough steps to touch ordinary
        // rows and buttons. Each point costs a whole frame, because hovering is worked out while
        // the items are drawn.
        for (float y = w->Pos.y + 4; y < w->Pos.y + w->Size.y; y += line * 0.5f) {
            for (float x = w->Pos.x + 4; x < w->Pos.x + w->Size.x; x += 10) {
                ImGui::GetIO().AddMousePosEvent(x, y);
                DrawWindows();
                ASSERT_EQ(ImGui::GetCurrentContext()->DebugDrawIdConflictsId, 0u)
                    << name << " at " << x - w->Pos.x << ", " << y - w->Pos.y;
            }
        }
        // Moves the pointer off the display so that nothing stays hovered when the next window is
        // swept.
        ImGui::GetIO().AddMousePosEvent(-1, -1);
    }
    std::string StateBytes() {
        std::ostringstream out;
        StateStream s = StateStream::ForSave(&out);
        VideoCard* card = CoreDevices(emu_core).video;
        card->SerializeState(s);
        // The Voodoo keeps its own state, so it is added when the card carries one.
        if (card->voodoo) card->voodoo->SerializeState(s);
        return out.str();
    }
    const char* focus_ = nullptr;
    ConfigMachine saved_machine_;
    ConfigDebug saved_debug_;
    int saved_theme_ = 1;
};

TEST_F(GuiDebugVideo, EveryWindowDrawsOnEveryCardAndChangesNothing) {
    struct Machine {
        int card;
        bool voodoo;
    } machines[] = {{2, false}, {1, false}, {0, false}, {5, true}};
    for (int theme : {0, 1}) {
        config_emulator.Theme = theme;
        KorvaneCore* core = emu_core;
        emu_core = nullptr;
        DrawWindows();
        DrawWindows();
        emu_core = core;
        for (const Machine& m : machines) {
            SCOPED_TRACE(m.card);
            PowerOn(m.card, m.voodoo);
            // A failed ASSERT inside PowerOn leaves just that helper; without this check the test
            // would go on with a machine that never started.
            if (HasFatalFailure()) return;
            for (int i = 0; i < 3; ++i) emu_update();
            // The attribute flip-flop in its data state, where a status
            // read would turn it back.
            if (m.card != 0) {
                emu_core->WritePort(0x3C0, 0x31, 8);
                // A write to port 3C0h flips the state between index and data. Starting from
                // index, one write is enough; starting from data, the first write goes back to
                // index and the second reaches data. The CGA is left out because it has no
                // attribute controller.
                if (!emu_core->VideoView()->attr_flipflop) emu_core->WritePort(0x3C0, 0x31, 8);
                ASSERT_EQ(emu_core->VideoView()->attr_flipflop, 1);
            }
            // The machine does not run between the two snapshots, so any difference comes from the
            // drawing.
            const std::string before = StateBytes();
            DrawWindows();  // running
            DrawWindows();
            EXPECT_EQ(StateBytes(), before) << "drawing changed the machine";
            emu_debug_break();
            DrawWindows();  // stopped
            emu_debug_continue();
            emu_power_off();
            DrawWindows();  // off
        }
    }
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
    for (const char* name : {"VGA", "CGA", "Cirrus Logic", "VGA Registers", "CGA Registers", "Cirrus Registers",
                             "Palettes", "Voodoo", "Voodoo Pipeline", "Voodoo Buffers"})
        EXPECT_NE(Window(name), nullptr) << name;
}

TEST_F(GuiDebugVideo, NoTwoItemsShareAnId) {
    PowerOn(5, true);
    if (HasFatalFailure()) return;
    emu_update();
    // The windows must have been drawn once before a sweep can look them up and read their
    // position and size.
    DrawWindows();
    for (const char* name : {"VGA Registers", "Cirrus Registers", "Palettes", "Cirrus Logic", "Voodoo Buffers"}) {
        SweepForIdConflicts(name);
        if (HasFatalFailure()) return;
    }
    // The CGA windows are swept on a machine that has a CGA card, so the first machine is switched
    // off and another is built.
    emu_power_off();
    PowerOn(0, false);
    if (HasFatalFailure()) return;
    DrawWindows();
    SweepForIdConflicts("CGA Registers");
    SweepForIdConflicts("CGA");
}

TEST_F(GuiDebugVideo, VoodooBuffersCopiesOnlyAfterTheBoardDrewOrSwapped) {
    PowerOn(5, true);
    if (HasFatalFailure()) return;
    Voodoo& board = *CoreDevices(emu_core).video->voodoo;
    // A layout for the buffers: 640-pixel rows, 150 pages of 4 KB each.
    board.regs[Voodoo::kFbiInit1] = 10u << 4;
    board.regs[Voodoo::kFbiInit2] = 150u << 11;
    VoodooViewerState& vv = emu_vram_module().voodoo_viewer;
    // Copies are counted from here, so the checks do not depend on what was copied earlier.
    const uint32_t start = vv.copies;

    config_debug.VoodooBuffers = false;
    emu_update_vram_viewers();
    EXPECT_EQ(vv.copies, start) << "closed: nothing is copied";
    EXPECT_EQ(vv.width, 0);

    config_debug.VoodooBuffers = true;
    config_debug.VoodooBuffer = 2;
    emu_update_vram_viewers();
    ASSERT_EQ(vv.copies, start + 1);
    EXPECT_EQ(vv.width, 640);
    EXPECT_EQ(vv.height, int32_t(board.BufferRows()));
    EXPECT_EQ(vv.copied_buffer, 2);
    for (int i = 0; i < 3; ++i) emu_update_vram_viewers();
    EXPECT_EQ(vv.copies, start + 1) << "the board did nothing";

    struct Step {
        const char* what;
        void (*change)(Voodoo&);
    } steps[] = {
        {"drew", [](Voodoo& b) { b.stats.pixels_out += 100; }},
        {"a pixel in without one out", [](Voodoo& b) { b.stats.pixels_in += 1; }},
        {"the choice", [](Voodoo&) { config_debug.VoodooBuffer = 0; }},
        // The front buffer is another one after a swap.
        {"swapped", [](Voodoo& b) { std::swap(b.front_buffer, b.back_buffer); }},
    };
    uint32_t expected = vv.copies;
    for (const Step& step : steps) {
        step.change(board);
        emu_update_vram_viewers();
        // One change gives exactly one copy, and the update after it gives none, which shows that
        // the viewer remembers what it copied last.
        EXPECT_EQ(vv.copies, ++expected) << step.what;
        emu_update_vram_viewers();
        EXPECT_EQ(vv.copies, expected) << step.what << ", then nothing";
    }
    // The picture's frame carries it, so the renderer uploads it once.
    const RenderFrame frame = emu_render_frame();
    EXPECT_EQ(frame.voodoo.copies, vv.copies);
    EXPECT_NE(frame.voodoo.pixels, nullptr);
    EXPECT_EQ(frame.voodoo.width, 640u);

    DrawWindows();
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst);
    // Closing the window also drops the picture: the width returns to 0 and the next frame carries
    // no pixels for the renderer.
    config_debug.VoodooBuffers = false;
    emu_update_vram_viewers();
    EXPECT_EQ(vv.width, 0);
    EXPECT_EQ(emu_render_frame().voodoo.pixels, nullptr);
}

}  // namespace
