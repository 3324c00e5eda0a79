// The debugger's Program window: its console follows what a program writes
// to port E9h, line by line, through resets and Clear Console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/config.h"
#include "devices/guest_port.h"
#include "front/emu.h"
#include "gui/debugger/gui_debug_program.h"
#include "front/notify.h"
#include "headless_fixture.h"
#include "bus/io_bus.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"

namespace {

class GuiProgramWindow : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        gui_debug_program_module().console_view = ProgramConsoleView();
        ASSERT_TRUE(emu_power_on());
    }
    void TearDown() override {
        config_debug.Debug = config_debug.Program = config_debug.E9Console = false;
        GuiTest::TearDown();
    }
    // Characters as a program writes them to port E9h.
    void Print(const std::string& text) {
        BusAccessContext access{};
        for (char c : text) CoreDevices(emu_core).io->Out(0xE9, static_cast<uint8_t>(c), &access);
    }
    const std::vector<std::string>& Lines() {
        gui_debug_program_refresh_console();
        return gui_debug_program_module().console_view.lines;
    }
};

TEST_F(GuiProgramWindow, ConsoleShowsTheProgramsLines) {
    // Without the E9h console switched on, port E9h is not the console.
    Print("lost\n");
    EXPECT_TRUE(Lines().empty());
    config_debug.Debug = config_debug.E9Console = true;
    emu_apply_program_switches();

    Print("first\r\nsecond\nthird");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"first", "second", "third"}));
    Print(" and more\n\n");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"first", "second", "third and more", ""}));

    // Clear Console hides what was there; only what follows shows.
    gui_debug_program_clear_console();
    EXPECT_TRUE(Lines().empty());
    Print("after\n");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"after"}));

    // The guest port's output starts again (a restart): the console shows it
    // from its beginning.
    CoreDevices(emu_core).guest_port->console.Clear();
    Print("again\n");
    EXPECT_EQ(Lines(), (std::vector<std::string>{"again"}));
}

TEST_F(GuiProgramWindow, WindowOpensWithTheDebugger) {
    config_debug.Program = true;
    Frame();
    EXPECT_EQ(Window("Program"), nullptr);  // the debugger is off
    config_debug.Debug = config_debug.E9Console = true;
    emu_apply_program_switches();
    Print("HELLO FROM E9\n");
    Frame();
    Frame();
    ImGuiWindow* w = Window("Program");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Active);
    EXPECT_EQ(gui_debug_program_module().console_view.lines, (std::vector<std::string>{"HELLO FROM E9"}));
    // With its setting off it is no longer drawn.
    config_debug.Program = false;
    Frame();
    EXPECT_FALSE(w->Active);
}

// The files chosen in the window's dialogs are acted on: the console saved
// line by line, the program's symbols loaded; each says how it went.
TEST_F(GuiProgramWindow, DialogResultsSaveTheConsoleAndLoadSymbols) {
    config_debug.Debug = config_debug.E9Console = true;
    emu_apply_program_switches();
    Print("first\r\nsecond");
    ASSERT_EQ(Lines().size(), 2u);
    auto choose = [this](GuiDialogKind kind, const std::string& path) {
        gui_notifications_clear();
        const char* files[] = {path.c_str(), nullptr};
        gui_file_dialog_callback(gui_file_dialog_user_data(kind), files, 0);
        Frame();
        return gui_notification_count() == 1 ? std::string(gui_notification(0).title) : std::string();
    };
    const std::string saved = Path("console.txt");
    EXPECT_EQ(choose(GuiDialogKind::kSaveProgramConsole, saved), "Program console saved");
    EXPECT_EQ(ReadWhole(saved), "first\nsecond\n");
    EXPECT_EQ(choose(GuiDialogKind::kSaveProgramConsole, Path("missing/console.txt")),
              "Unable to save the program console");

    EXPECT_EQ(choose(GuiDialogKind::kLoadProgramSymbols, Path("none.map")), "Unable to load the program symbols");
    const std::string symbols = Path("prog.map");
    WriteWhole(symbols, "\n");
    EXPECT_EQ(choose(GuiDialogKind::kLoadProgramSymbols, symbols), "Program symbols loaded");
    ProgramStatus status;
    emu_get_program_status(status);
    EXPECT_EQ(status.symbol_file, symbols);
}

}  // namespace
