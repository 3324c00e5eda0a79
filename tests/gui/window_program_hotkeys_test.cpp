// The Disassembler's hotkeys and the Program window in a real window. The
// boot sector LONGRUN.BIN writes a line to port E9h and stops just before a
// long straight run of code: the Program window saves that console line
// through its File menu (the save dialog answers at once); keys come as SDL
// key events through the application's routing (the GUI first, then the
// hotkey table unless a text field has the keyboard): F9 toggles a
// breakpoint on the selected row, F8 runs to it, the stop's "->" row is
// drawn near the middle of the view, and Ctrl+Backspace goes back to where
// the view was before a jump. A DOS program run as --run runs one shows its
// entry through Program > Go to Entry.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/hotkeys.h"
#include "base/embedded_files.h"
#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "debug/debug_symbols.h"
#include "front/emu_game.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_windows.h"
#include "window_fixture.h"
#include "machine/korvane_core.h"

namespace {

constexpr Rgb kYellow{255, 230, 13}, kRed{250, 38, 115}, kCyan{26, 230, 230}, kBreakpointRow{77, 10, 41};
constexpr const char* kDis = "###i386_disassembler";

class GuiHotkeysWindow : public GuiWindow {
protected:
    void SetUp() override {
        GuiWindow::SetUp();
        config_debug = ConfigDebug();
        config_debug.Debug = config_debug.MagicBreakpoint = config_debug.E9Console = true;
        // The stop before the run decodes all of it, so rows stand above
        // the later stop in its middle.
        config_debug.DisLookAheadCount = 100;
        saved_show_ = gui_file_dialog_show;
        gui_file_dialog_show = AnswerDialog;
    }
    void TearDown() override {
        emu_set_run_options(RunProgramOptions());
        emu_program_restore_settings();
        emu_media_loading = 0;
        emu_game_close(true);
        gui_file_dialog_show = saved_show_;
        config_debug = ConfigDebug();
        GuiWindow::TearDown();
    }
    // A key pressed and released in the window, routed as the application
    // routes it.
    void Press(SDL_Scancode code, SDL_Keymod mod = SDL_KMOD_NONE) {
        for (bool down : {true, false}) {
            SDL_Event e;
            SDL_zero(e);
            e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
            e.key.windowID = SDL_GetWindowID(window_);
            e.key.scancode = code;
            e.key.key = SDL_GetKeyFromScancode(code, mod, false);
            e.key.mod = mod;
            e.key.down = down;
            gui_backend_event(e);
            if (!gui_wants_keyboard() || gui_screen_active()) hotkey_handle_event(e);
            Frame();
        }
    }
    // The Disassembler's scrolled view of rows.
    static ImGuiWindow* View() {
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (std::strstr(w->Name, kDis) && std::strstr(w->Name, "##disassembly")) return w;
        return nullptr;
    }
    // Clicks an item of one of a window's menus (the menu's name below the
    // title bar, which may hold the same word).
    bool ClickMenu(const char* window, const char* menu, const char* item) {
        ImGuiWindow* w = ImGui::FindWindowByName(window);
        if (!w) return false;
        DrawnText name;
        for (int n = 0; (name = FindDrawnText(window, menu, n)).found; ++n)
            if (name.box.Min.y > w->Pos.y + w->TitleBarHeight) break;
        if (!name.found) return false;
        Click(name.Centre().x, name.Centre().y);
        Frame();
        return ClickText("###Menu_00", item);
    }
    static std::string Hex(uint32_t linear) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", linear);
        return text;
    }
    bool BreakpointFill(ImGuiWindow* view, const DrawnText& row) const {
        return Any((int)view->Pos.x, (int)row.box.Min.y, (int)view->Rect().Max.x, (int)row.box.Max.y,
                   [](Rgb c) { return c == kBreakpointRow; });
    }

    bool (*saved_show_)(const GuiDialogRequest&) = nullptr;
};

}  // namespace

TEST_F(GuiHotkeysWindow, BreakpointRunToAndBackKeysActOnTheSelectedRow) {
    const EmbeddedFile* program = FindEmbeddedFile("LONGRUN.BIN");
    ASSERT_NE(program, nullptr);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);
    const std::string image = Path("longrun.img");
    WriteWhole(image, std::string(floppy.begin(), floppy.end()));
    Frame();
    ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
    ASSERT_TRUE(emu_power_on());
    emu_apply_program_switches();
    int skipped = 0;
    ASSERT_GT(debug_symbols_load_file(KORVANE_BINARY_DIR "/guest/LONGRUN.MAP", &skipped), 0);
    const uint32_t run = Symbol("run"), middle = Symbol("middle");
    ASSERT_NE(run, 0u);
    ASSERT_EQ(middle, run + 60);
    ASSERT_TRUE(RunToBreak());
    ASSERT_EQ(Pc(), run);
    ASSERT_TRUE(config_debug.Disassembler);
    Frame();
    Frame();
    ImGuiWindow* view = View();
    ASSERT_NE(view, nullptr);

    // Debug > Program > Show Program, then its File > Save Console As... writes the
    // console's line.
    ASSERT_FALSE(config_debug.Program);
    ASSERT_TRUE(ClickText("##MainMenuBar", "Debug"));
    // The submenu opens once the pointer rested on it a while of the GUI's clock.
    const DrawnText submenu = FindDrawnText("###Menu_00", "Program");
    ASSERT_TRUE(submenu.found);
    for (int i = 0; i < 400 && !Active("###Menu_01"); ++i) Hover(submenu.Centre().x, submenu.Centre().y);
    Frame();  // a new menu sizes itself in its first frame, unseen
    ASSERT_TRUE(ClickText("###Menu_01", "Show Program"));
    Frame();
    Frame();
    ASSERT_TRUE(config_debug.Program);
    ASSERT_TRUE(FindDrawnText("Program", "LONG RUN").found);
    dialog_answer = Path("console.txt");
    ASSERT_TRUE(ClickText("Program", "File"));
    Frame();
    ASSERT_TRUE(ClickText("###Menu_00", "Save Console As..."));
    Frame();
    EXPECT_EQ(ReadWhole(dialog_answer), "LONG RUN\n");
    config_debug.Program = false;
    Frame();

    // Bring the middle of the run into view and select its row.
    gui_debug_show_code(middle);
    Frame();
    Frame();
    const std::string at_middle = Hex(middle);
    ASSERT_TRUE(ClickText(kDis, at_middle)) << at_middle;
    Frame();  // the click's frame still held the keyboard for the row
    ASSERT_TRUE(gui_debug_module().selection_valid);
    ASSERT_EQ(gui_debug_module().selection, middle);

    // F9 sets a breakpoint on the selected row and takes it away again.
    const Cpu* cpu = emu_core->CpuView();
    for (int state : {1, 0}) {
        Press(SDL_SCANCODE_F9);
        PointerAway();
        EXPECT_EQ(cpu->FindBreakpointAt(middle), state);
        const DrawnText row = FindDrawnText(kDis, at_middle);
        ASSERT_TRUE(row.found);
        EXPECT_EQ(ColourOf(row.col), state ? kRed : kCyan);
        EXPECT_TRUE(ShowsColour(row, state ? kRed : kCyan));
        EXPECT_EQ(BreakpointFill(view, row), state == 1);
    }

    // F8 runs to the selected row; the stop's "->" row is near the middle
    // of the view, though the run goes on far above and below it.
    Press(SDL_SCANCODE_F8);
    ASSERT_TRUE(RunToBreak());
    EXPECT_EQ(Pc(), middle);
    EXPECT_EQ(cpu->FindBreakpointAt(middle), 0) << "running to a row leaves no breakpoint behind";
    Frame();
    Frame();
    PointerAway();
    const DrawnText arrow = FindDrawnText(kDis, "->");
    ASSERT_TRUE(arrow.found);
    EXPECT_EQ(ColourOf(arrow.col), kYellow);
    EXPECT_TRUE(ShowsColour(arrow, kYellow));
    const float row_h = arrow.box.GetHeight() + ImGui::GetStyle().ItemSpacing.y;
    const float centre = view->Pos.y + view->Size.y / 2;
    EXPECT_NEAR(arrow.Centre().y, centre, 1.5f * row_h) << "view " << view->Pos.y << "+" << view->Size.y;
    EXPECT_GT(view->Scroll.y, 0.0f);

    // A jump to the top of the decoded code hides the stop; Ctrl+Backspace
    // goes back to where the view was.
    const float scroll = view->Scroll.y;
    gui_debug_show_code(run);
    Frame();
    Frame();
    EXPECT_LT(view->Scroll.y, scroll);
    EXPECT_FALSE(FindDrawnText(kDis, "->").found);
    Press(SDL_SCANCODE_BACKSPACE, SDL_KMOD_LCTRL);
    Frame();
    EXPECT_EQ(view->Scroll.y, scroll);
    const DrawnText back = FindDrawnText(kDis, "->");
    ASSERT_TRUE(back.found);
    EXPECT_NEAR(back.Centre().y, arrow.Centre().y, 1.0f);
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// A DOS program run as --run runs one: the game's folder opens with the debug
// tool as its boot target, which loads the program and reports its entry.
// Program > Go to Entry shows the entry at the top of the Disassembler's
// view; File > Save Console As... writes what the program printed.
TEST_F(GuiHotkeysWindow, ProgramWindowGoesToTheRunProgramsEntryAndSavesItsConsole) {
    const EmbeddedFile* program = FindEmbeddedFile("HELLORUN.COM");
    ASSERT_NE(program, nullptr);
    const std::string folder = Path("Hello");
    std::filesystem::create_directories(folder);
    WriteWhole(folder + "/HELLORUN.COM", std::string((const char*)program->data, program->size));
    Frame();
    RunProgramOptions run;
    run.development = run.debug_run = true;
    run.command = "HELLORUN.COM";
    emu_set_run_options(run);
    ASSERT_TRUE(emu_program_prepare_game_run(folder, true));
    int finished = -1;
    for (int i = 0; i < 6000 && finished < 0; ++i) {
        finished = emu_media_job_finish();
        if (finished < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(finished, 1) << emu_game_last_error();
    if (!emu_core->powered) {
        ASSERT_TRUE(emu_power_on());
    }
    ProgramStatus status;
    std::string console;
    uint64_t next = 0;
    for (int i = 0; i < 20000 && console.find('\n') == std::string::npos; ++i) {
        emu_update();
        console += emu_read_program_output(next, 4096, &next);
        if (i % 64 == 0) Frame();
    }
    ASSERT_EQ(console, "HELLO FROM HELLORUN\r\n");
    emu_update();  // the program's events are taken at the start of a frame
    emu_get_program_status(status);
    ASSERT_EQ(status.state, 1);
    EXPECT_EQ(status.ip, 0x100);
    EXPECT_EQ(status.cs, status.psp);
    const uint32_t entry = uint32_t(status.cs) * 16u + status.ip;
    emu_debug_break();
    ASSERT_TRUE(RunToBreak());
    config_debug.Program = true;
    Frame();
    Frame();
    PointerAway();
    ImGuiWindow* view = View();
    ASSERT_NE(view, nullptr);
    const std::string at_entry = Hex(entry);
    // The stop lists the page around it: the program's first instructions,
    // the few bytes before the stop, are among its rows before any jump.
    EXPECT_TRUE(FindDrawnText(kDis, at_entry).found) << "the stop's page holds the entry";

    dialog_answer = Path("hello.txt");
    ASSERT_TRUE(ClickMenu("Program", "File", "Save Console As..."));
    Frame();
    EXPECT_EQ(ReadWhole(dialog_answer), "HELLO FROM HELLORUN\n");

    ASSERT_TRUE(ClickMenu("Program", "Program", "Go to Entry"));
    Frame();
    config_debug.Program = false;  // the Program window stands over the view
    Frame();
    PointerAway();
    const DrawnText row = FindDrawnText(kDis, at_entry);
    ASSERT_TRUE(row.found) << at_entry;
    EXPECT_EQ(ColourOf(row.col), kCyan);
    EXPECT_TRUE(ShowsColour(row, kCyan));
    EXPECT_LT(row.box.Min.y - view->Pos.y, 2 * row.box.GetHeight()) << "the entry heads the view";

    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}
