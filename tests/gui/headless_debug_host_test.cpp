// The debugger's window host: the dispatcher's order, what Debug off and a
// hidden Profiler cost, the reset for a new machine, the hotkeys that act
// on the Disassembler's cursor, and every code window drawn in every state.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/disassembler.h"
#include "debug/debug_cpu.h"
#include "debug/debug_register_text.h"
#include "debug/debug_listing.h"
#include "debug/debug_service.h"
#include "debug/debug_symbols.h"
#include "debug/debug_profiler.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_code.h"
#include "gui/debugger/gui_debug_windows.h"
#include "drawn_text.h"
#include "headless_fixture.h"
#include "machine/cpu_profiler.h"
#include "bus/memory_bus.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"

void gui_hotkey_action(int row, bool pressed);

namespace {

std::vector<int> drawn_rows;

template <int N>
void FakeRow() {
    drawn_rows.push_back(N);
}

template <int... N>
void InstallFakes(std::integer_sequence<int, N...>) {
    (gui_debug_set_row_drawer(N + 1, FakeRow<N + 1>), ...);
}

class GuiDebugHost : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        for (int i = 0; i < kGuiDebugRowCount; ++i) saved_[i] = gui_debug_rows()[i].draw;
        drawn_rows.clear();
    }
    void TearDown() override {
        for (int i = 0; i < kGuiDebugRowCount; ++i) gui_debug_set_row_drawer(i + 1, saved_[i]);
        config_debug = ConfigDebug();
        config_emulator.Theme = 1;
        GuiTest::TearDown();
    }
    static void AllSwitches(bool on) {
        for (int i = 0; i < kGuiDebugRowCount; ++i)
            if (gui_debug_rows()[i].flag) config_debug.*(gui_debug_rows()[i].flag) = on;
    }
    static bool Profiling() {
        const CpuProfiler* p = emu_core ? emu_core->ProfilerView() : nullptr;
        return p != nullptr && p->enabled != 0;
    }
    GuiDebugDrawFn saved_[kGuiDebugRowCount] = {};
};

TEST_F(GuiDebugHost, DrawsEveryOpenWindowInTheTablesOrder) {
    InstallFakes(std::make_integer_sequence<int, kGuiDebugRowCount>());
    config_debug.Debug = true;
    AllSwitches(true);
    Frame();
    std::vector<int> expected;
    for (int i = 1; i <= kGuiDebugRowCount; ++i) expected.push_back(i);
    EXPECT_EQ(drawn_rows, expected);

    // A switch off leaves its row out; the rows without a switch stay.
    drawn_rows.clear();
    config_debug.Disassembler = config_debug.IDEDisks = false;
    Frame();
    expected.erase(std::find(expected.begin(), expected.end(), 48));
    expected.erase(std::find(expected.begin(), expected.end(), 7));
    EXPECT_EQ(drawn_rows, expected);

    // The windows the host begins carry their own titles.
    EXPECT_NE(Window("Breakpoints"), nullptr);
    EXPECT_NE(Window("Mouse and Joystick"), nullptr);
}

TEST_F(GuiDebugHost, DebugOffDrawsAndProfilesNothing) {
    InstallFakes(std::make_integer_sequence<int, kGuiDebugRowCount>());
    ASSERT_TRUE(emu_power_on());
    AllSwitches(true);
    config_debug.Debug = false;
    Frame();
    Frame();
    EXPECT_TRUE(drawn_rows.empty());
    EXPECT_FALSE(Profiling());
    EXPECT_FALSE(gui_debug_profiler_module().window_visible);

    // Turned on, the profiler waits until its window was shown for a frame.
    config_debug.Debug = true;
    gui_debug_update();
    gui_debug_profiler_update();
    EXPECT_FALSE(Profiling());
    Frame();
    Frame();
    EXPECT_TRUE(Profiling());
}

// A closed window costs nothing: with Debug off, or on with every switch
// off, the stopped machine's frames build no rows and read no registers;
// opened, the same windows do both, so the counters are live.
TEST_F(GuiDebugHost, ClosedWindowsRebuildAndReadNothing) {
    ASSERT_TRUE(emu_power_on());
    emu_update();
    emu_debug_break();
    ASSERT_TRUE(debug_symbols_add(0xF0000, "bios_entry"));
    struct Case {
        const char* what;
        bool debug, switches;
    } cases[] = {{"Debug off, every switch on", false, true}, {"Debug on, every switch off", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config_debug.Debug = c.debug;
        AllSwitches(c.switches);
        Frame();
        const DebugWindowWork before = debug_window_work();
        for (int i = 0; i < 5; ++i) Frame();
        EXPECT_EQ(debug_window_work().row_builds, before.row_builds);
        EXPECT_EQ(debug_window_work().register_reads, before.register_reads);
    }
    config_debug.Disassembler = config_debug.Symbols = config_debug.Processor = config_debug.FPU = true;
    const DebugWindowWork before = debug_window_work();
    Frame();
    Frame();
    EXPECT_GT(debug_window_work().row_builds, before.row_builds);
    EXPECT_GE(debug_window_work().register_reads, before.register_reads + 4);  // two windows, two frames
}

TEST_F(GuiDebugHost, ACollapsedOrPausedProfilerStopsProfiling) {
    gui_debug_set_row_drawer(2, FakeRow<2>);
    ASSERT_TRUE(emu_power_on());
    config_debug.Debug = config_debug.Profiler = true;
    Frame();
    Frame();
    ASSERT_TRUE(Profiling());
    EXPECT_FALSE(drawn_rows.empty());

    ImGui::SetWindowCollapsed("Profiler", true);
    drawn_rows.clear();
    Frame();
    Frame();
    EXPECT_FALSE(Profiling());
    EXPECT_TRUE(drawn_rows.empty()) << "a collapsed Profiler draws no body";

    ImGui::SetWindowCollapsed("Profiler", false);
    Frame();
    Frame();
    EXPECT_TRUE(Profiling());
    gui_debug_profiler_paused = true;
    Frame();
    EXPECT_FALSE(Profiling());
    gui_debug_profiler_paused = false;

    // Closing the window (its switch) stops it at once.
    config_debug.Profiler = false;
    Frame();
    EXPECT_FALSE(Profiling());
    EXPECT_FALSE(gui_debug_profiler_module().window_visible);
}

TEST_F(GuiDebugHost, MenuGreysTheWindowsThisBuildLacks) {
    // Every window ships: the greyed item is a guard for a row left unwired.
    for (int i = 0; i < kGuiDebugRowCount; ++i)
        EXPECT_NE(gui_debug_rows()[i].draw, nullptr) << (gui_debug_rows()[i].key ? gui_debug_rows()[i].key : "row");
    EXPECT_TRUE(gui_debug_window_built(&ConfigDebug::Disassembler));
    EXPECT_TRUE(gui_debug_window_built(&ConfigDebug::Breakpoints));
    EXPECT_TRUE(gui_debug_window_built(&ConfigDebug::CallStack));
    EXPECT_TRUE(gui_debug_window_built(&ConfigDebug::Symbols));
    EXPECT_TRUE(gui_debug_window_built(&ConfigDebug::Program));
    EXPECT_TRUE(gui_debug_window_built(&ConfigDebug::VGA));
    // A row without a drawing function greys its item; wiring it in
    // un-greys it.
    gui_debug_set_row_drawer(26, nullptr);
    EXPECT_FALSE(gui_debug_window_built(&ConfigDebug::VGA));
    gui_debug_set_row_drawer(26, FakeRow<26>);
    EXPECT_TRUE(gui_debug_window_built(&ConfigDebug::VGA));
}

TEST_F(GuiDebugHost, ResetForgetsTheLastMachinesDebuggerState) {
    ASSERT_TRUE(emu_power_on());
    ASSERT_TRUE(emu_core->AddBreakpoint(0x1000, 0x1000, kBreakExecute, kSpaceLinear));
    ASSERT_TRUE(emu_core->AddInterruptBreakpoint(0x21, kSourceSoftware));
    emu_core->SetIrqBreak(1);
    ASSERT_TRUE(debug_symbols_add(0x2000, "start"));
    debug_add_disassembler_bookmark(0x3000, "mark");
    GuiDebugModule& m = gui_debug_module();
    m.selection_valid = m.jump_requested = m.back_pending = true;
    std::snprintf(m.breakpoint_form.address, sizeof m.breakpoint_form.address, "8000");

    gui_debug_reset();
    const CpuDebugState& d = emu_core->CpuView()->debug_state;
    EXPECT_TRUE(d.breakpoints.empty());
    EXPECT_TRUE(d.interrupt_breakpoints.empty());
    EXPECT_EQ(d.irq_break_mask, 0);
    EXPECT_EQ(debug_symbols_find_user(0x2000), nullptr);
    EXPECT_TRUE(debug_disassembler_bookmarks().empty());
    EXPECT_FALSE(m.selection_valid || m.jump_requested || m.back_pending);
    EXPECT_EQ(m.breakpoint_form.address[0], '\0');
}

TEST_F(GuiDebugHost, HotkeysActOnTheDisassemblersCursor) {
    ASSERT_TRUE(emu_power_on());
    config_debug.Debug = true;
    GuiDebugModule& m = gui_debug_module();
    m.selection_valid = false;
    gui_hotkey_action(kHotkeyDebugBreakpoint, true);  // toggle breakpoint: nothing without a selection
    EXPECT_TRUE(emu_core->CpuView()->debug_state.breakpoints.empty());

    m.selection_valid = true;
    m.selection = 0xF0010;
    gui_hotkey_action(kHotkeyDebugBreakpoint, true);
    ASSERT_EQ(emu_core->CpuView()->debug_state.breakpoints.size(), 1u);
    // A physical one at the same place stays when the linear one goes.
    ASSERT_TRUE(emu_core->AddBreakpoint(0xF0010, 0xF0010, kBreakExecute, kSpacePhysical));
    gui_hotkey_action(kHotkeyDebugBreakpoint, true);
    ASSERT_EQ(emu_core->CpuView()->debug_state.breakpoints.size(), 1u);
    EXPECT_EQ(emu_core->CpuView()->debug_state.breakpoints[0].space, kSpacePhysical);

    gui_hotkey_action(kHotkeyDebugGoBack, true);
    EXPECT_TRUE(m.back_pending);
    emu_core->SetPaused(true);
    gui_hotkey_action(kHotkeyDebugRunToCursor, true);
    EXPECT_EQ(emu_debug_run_state(), EmuDebugRunState::kRunning);
    EXPECT_FALSE(emu_core->paused) << "running to the cursor also ends a user pause";

    // With the debugger off the rows do nothing.
    config_debug.Debug = false;
    m.back_pending = false;
    gui_hotkey_action(kHotkeyDebugGoBack, true);
    EXPECT_FALSE(m.back_pending);
}

// Every code window and popup, with no machine, powered off, running and
// stopped, in both themes: an ImGui assertion fails the test.
TEST_F(GuiDebugHost, CodeWindowsDrawInEveryState) {
    config_debug.Debug = true;
    config_debug.Disassembler = config_debug.Breakpoints = config_debug.CallStack = config_debug.Symbols = true;
    ASSERT_TRUE(debug_symbols_add(0xF0000, "bios_entry"));
    for (int theme = 0; theme < 2; ++theme) {
        config_emulator.Theme = theme;
        KorvaneCore* core = emu_core;
        emu_core = nullptr;
        Frame();
        emu_core = core;
        Frame();  // powered off
        ASSERT_TRUE(emu_power_on());
        emu_debug_continue();
        Frame();
        emu_update();
        emu_debug_break();
        gui_debug_module().open_add_bookmark = gui_debug_module().open_add_symbol = true;
        gui_debug_module().selection_valid = true;
        gui_debug_module().selection = emu_core->CpuView()->seg[SEG_CS].base + emu_core->CpuView()->eip;
        gui_debug_module().jump_requested = true;
        gui_debug_module().jump_address = gui_debug_module().selection;
        Frame();
        Frame();
        EXPECT_NE(Window("Symbols"), nullptr);
        EXPECT_NE(Window("Breakpoints"), nullptr);
        emu_power_off();
    }
}

// A click on a name in the Symbols window shows its address in the
// Disassembler, opening the window when it is closed.
TEST_F(GuiDebugHost, ASymbolClickOpensTheDisassemblerAtItsAddress) {
    config_debug.Debug = config_debug.Symbols = true;
    config_debug.Disassembler = false;
    ASSERT_TRUE(debug_symbols_add(0xF0123, "bios_probe"));
    Frame();
    Frame();
    const DrawnText name = FindDrawnText("Symbols", "bios_probe");
    ASSERT_TRUE(name.found);
    gui_debug_module().jump_address = 0;
    Click(name.Centre().x, name.Centre().y);
    EXPECT_TRUE(config_debug.Disassembler);
    EXPECT_EQ(gui_debug_module().jump_address, 0xF0123u);
}

// The first stop fills the view around the stop row, although the
// look-ahead ends at once at a jump to itself: above it the instructions
// whose decode falls exactly on the stop (three-byte ADDs, which a start
// off by one or two bytes reads as other instructions), below it the bytes
// after the jump. With the look-ahead off only the stop is decoded.
TEST_F(GuiDebugHost, TheFirstStopListsAFullPageAroundTheStop) {
    constexpr uint32_t kStop = 0x2000 + 3 * 60;
    struct Case {
        int look_ahead;
        bool full_page;
    } cases[] = {{20, true}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.look_ahead);
        ASSERT_TRUE(emu_power_on());
        emu_update();
        emu_debug_break();
        gui_debug_reset();  // no jump left over from an earlier machine
        MemoryBus* bus = CoreDevices(emu_core).memory;
        BusAccessContext access{};
        auto poke = [&](uint32_t at, std::initializer_list<uint8_t> bytes) {
            for (uint8_t b : bytes) bus->Write8(at++, b, &access);
        };
        for (uint32_t at = 0x2000; at < kStop; at += 3) poke(at, {0x83, 0xC0, 0x05});  // ADD (E)AX,5
        poke(kStop, {0xEB, 0xFE});                                                     // JMP $
        for (uint32_t at = kStop + 2; at < kStop + 120; ++at) poke(at, {0x41});        // INC CX
        gui_debug_set_register32(kDebugRegSegmentBase + SEG_CS, 0);
        ASSERT_EQ(debug_write_register(emu_core, kDebugRegEip, kStop, nullptr), DebugRegisterStatus::kOk);
        config_debug.Debug = config_debug.Disassembler = true;
        config_debug.DisLookAheadCount = c.look_ahead;
        gui_debug_disassembler_recenter = true;
        Frame();
        Frame();

        const std::vector<DisassemblyRow>& rows = gui_debug_disassembler_build_rows();
        const int current = gui_debug_disassembler_current_row();
        ASSERT_LT(size_t(current), rows.size());
        ASSERT_EQ(rows[size_t(current)].linear, kStop);
        const Cpu* cpu = emu_core->CpuView();
        if (!c.full_page) {
            EXPECT_EQ(Disassembler::FindRecord(*cpu, kStop - 3), nullptr);
            EXPECT_EQ(Disassembler::FindRecord(*cpu, kStop + 2), nullptr);
            continue;
        }
        ImGuiWindow* view = nullptr;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(w->Name, "###i386_disassembler") && std::strstr(w->Name, "##disassembly")) view = w;
        ASSERT_NE(view, nullptr);
        char above[16], below[16];
        std::snprintf(above, sizeof above, "%08X", kStop - 6);
        std::snprintf(below, sizeof below, "%08X", kStop - 3);
        const DrawnText a = FindDrawnText(view->Name, above), b = FindDrawnText(view->Name, below);
        ASSERT_TRUE(a.found && b.found);
        const float row_h = b.Centre().y - a.Centre().y;
        const int half = int(view->Size.y / row_h / 2) - 1;
        ASSERT_GT(half, 4);
        // The instruction rows up to the stop, in order, then those after it;
        // the view's middle on the stop.
        std::vector<uint32_t> at;
        for (const DisassemblyRow& r : rows)
            if (!r.label) at.push_back(r.linear);
        const size_t stop = size_t(std::find(at.begin(), at.end(), kStop) - at.begin());
        ASSERT_LT(stop, at.size());
        int adds = 0, after = 0;
        while (adds < int(stop) && at[stop - size_t(adds) - 1] == kStop - 3 * uint32_t(adds + 1)) ++adds;
        while (stop + size_t(after) + 1 < at.size() && at[stop + size_t(after) + 1] == kStop + 2 + uint32_t(after))
            ++after;
        EXPECT_GE(adds, half);
        EXPECT_GE(after, half);
        const DrawnText arrow = FindDrawnText(view->Name, "->");
        ASSERT_TRUE(arrow.found);
        EXPECT_NEAR(arrow.Centre().y, view->Rect().GetCenter().y, 2 * row_h);
        emu_power_off();
        gui_debug_clear_disassembly();
    }
}

}  // namespace
