// The debugger's code and processor windows in a real window: the boot
// floppy CPUWIN.BIN (with the labels of its NASM map) runs to its magic
// breakpoint, each window opens from its Debug menu item and closes with its
// close box, and the read-back shows each checked text in its palette
// colour where ImGui's draw data put it. One boot serves every window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/embedded_files.h"
#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "debug/debug_symbols.h"
#include "front/rewind.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_windows.h"
#include "window_fixture.h"
#include "machine/korvane_core.h"

namespace {

constexpr Rgb kYellow{255, 230, 13}, kRed{250, 38, 115}, kGreen{26, 230, 26}, kBreakpointRow{77, 10, 41},
    kBrown{173, 128, 92}, kCyan{26, 230, 230}, kBlue{51, 102, 255}, kViolet{173, 130, 255};

class GuiDebugWindow : public GuiWindow {
protected:
    void SetUp() override {
        GuiWindow::SetUp();
        config_debug = ConfigDebug();
        config_debug.Debug = config_debug.MagicBreakpoint = config_debug.E9Console = true;
        saved_rewind_ = config_rewind;
        config_rewind.Enabled = true;
        config_rewind.FramesPerSnapshot = 1;
        config_rewind.Memory = 256;
        saved_show_ = gui_file_dialog_show;
        gui_file_dialog_show = AnswerDialog;
    }
    void TearDown() override {
        gui_file_dialog_show = saved_show_;
        config_debug = ConfigDebug();
        config_rewind = saved_rewind_;
        GuiWindow::TearDown();
    }
    // Boots the floppy and stops on XCHG BX,BX in `inner`.
    void BootToMagicBreakpoint() {
        const EmbeddedFile* program = FindEmbeddedFile("CPUWIN.BIN");
        ASSERT_NE(program, nullptr);
        const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);
        const std::string image = Path("cpuwin.img");
        WriteWhole(image, std::string(floppy.begin(), floppy.end()));
        ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
        ASSERT_TRUE(emu_power_on());
        emu_apply_program_switches();
        int skipped = 0;
        ASSERT_GT(debug_symbols_load_file(KORVANE_BINARY_DIR "/guest/CPUWIN.MAP", &skipped), 0);
        for (const char* name : {"inner", "outer", "tick"}) ASSERT_NE(Symbol(name), 0u) << name;
        ASSERT_TRUE(RunToBreak());
        ASSERT_EQ(Pc(), Symbol("inner") + 3);  // the stop follows XCHG BX,BX
        Frame();
        Frame();
    }

    ConfigRewind saved_rewind_;
    bool (*saved_show_)(const GuiDialogRequest&) = nullptr;
};

}  // namespace

TEST_F(GuiDebugWindow, CodeAndProcessorWindowsAtTheMagicBreakpoint) {
    // The Profiler is open from the boot on, so it sees every call.
    Frame();
    ShowFromDebugMenu(nullptr, "Show Profiler", &ConfigDebug::Profiler);
    BootToMagicBreakpoint();
    // The Disassembler and CPU windows are open by default; each is opened
    // again from the menu below.
    ASSERT_TRUE(config_debug.Disassembler && config_debug.Processor);
    CloseWithItsBox("###i386_disassembler");
    EXPECT_FALSE(config_debug.Disassembler);
    CloseWithItsBox("###i386");
    EXPECT_FALSE(config_debug.Processor);
    ASSERT_TRUE(ClickText("Profiler", "Filter..."));
    ImGui::GetIO().AddInputCharactersUTF8("tick");
    Frame();
    PointerAway();
    // The first "tick" is the filter's own text; the row follows.
    const DrawnText tick = FindDrawnText("Profiler", "tick", 1);
    ASSERT_TRUE(tick.found);
    EXPECT_TRUE(OnRowOf("Profiler", tick, "10").found) << "tick's ten calls";
    EXPECT_TRUE(ShowsColour(tick, ColourOf(tick.col)));
    CloseWithItsBox("Profiler");
    EXPECT_FALSE(config_debug.Profiler);

    // Call Stack: inner, called from outer, on top.
    ShowFromDebugMenu("Intel", "Show Call Stack", &ConfigDebug::CallStack);
    const DrawnText inner = FindDrawnText("###i386_call_stack", "inner");
    const DrawnText outer = FindDrawnText("###i386_call_stack", "outer");
    ASSERT_TRUE(inner.found && outer.found);
    EXPECT_LT(inner.box.Max.y, outer.box.Min.y);
    ExpectShown("###i386_call_stack", "inner", kGreen);
    CloseWithItsBox("###i386_call_stack");
    EXPECT_FALSE(config_debug.CallStack);

    // Symbols: the filter "inn" keeps inner only.
    ShowFromDebugMenu("Intel", "Show Symbols", &ConfigDebug::Symbols);
    ASSERT_TRUE(ClickText("Symbols", "Filter..."));
    ImGui::GetIO().AddInputCharactersUTF8("inn");
    Frame();
    PointerAway();
    const DrawnText listed = FindDrawnText("Symbols", "inner");
    ASSERT_TRUE(listed.found);
    EXPECT_TRUE(ShowsColour(listed, ColourOf(listed.col)));
    EXPECT_FALSE(FindDrawnText("Symbols", "outer").found);
    EXPECT_FALSE(FindDrawnText("Symbols", "tick").found);
    CloseWithItsBox("Symbols");
    EXPECT_FALSE(config_debug.Symbols);

    // System Registers: the flat code segment's attributes on CS's row.
    ShowFromDebugMenu("Intel", "Show System Registers", &ConfigDebug::ProcessorDetails);
    const char* const details = "###i386_details";
    const DrawnText cs = FindDrawnText(details, "CS");
    ASSERT_TRUE(cs.found);
    const DrawnText attributes = OnRowOf(details, cs, "P XR- 32 G-A--");
    ASSERT_TRUE(attributes.found);
    EXPECT_EQ(ColourOf(attributes.col), kBrown);
    EXPECT_TRUE(ShowsColour(attributes, kBrown));
    CloseWithItsBox(details);
    EXPECT_FALSE(config_debug.ProcessorDetails);

    // FPU: ST0 = 1, ST1 = pi, control word 027Fh, 53-bit precision.
    ShowFromDebugMenu("FPU", "Show Status", &ConfigDebug::FPU);
    const DrawnText st0 = FindDrawnText("###x87", "ST0"), st1 = FindDrawnText("###x87", "ST1");
    ASSERT_TRUE(st0.found && st1.found);
    const DrawnText one = OnRowOf("###x87", st0, "1"), pi = OnRowOf("###x87", st1, "3.1415926535897931");
    ASSERT_TRUE(one.found && pi.found);
    EXPECT_EQ(ColourOf(one.col), kCyan);
    EXPECT_EQ(ColourOf(pi.col), kCyan);
    EXPECT_TRUE(ShowsColour(pi, kCyan));
    const DrawnText cw = FindDrawnText("###x87", "CW");
    ASSERT_TRUE(cw.found);
    EXPECT_TRUE(OnRowOf("###x87", cw, "$027F").found);
    ExpectShown("###x87", "53-BIT", kBlue);
    CloseWithItsBox("###x87");
    EXPECT_FALSE(config_debug.FPU);

    // Disassembler: the stop on the RET after inner's XCHG BX,BX lists the
    // code before it; a code link to inner, then one to outer's RET, which
    // heads the view with inner's label below it.
    ShowFromDebugMenu(nullptr, "Show Disassembler", &ConfigDebug::Disassembler);
    const char* const dis = "###i386_disassembler";
    const uint32_t ret = Symbol("tick") - 1;
    for (uint32_t linear : {Symbol("inner"), ret}) {
        gui_debug_show_code(linear);
        Frame();
    }
    Frame();
    PointerAway();
    ExpectShown(dis, "->", kYellow);
    ExpectShown(dis, "inner:", kGreen);
    ExpectShown(dis, "PAUSED", kRed);
    const DrawnText arrow = FindDrawnText(dis, "->"), label = FindDrawnText(dis, "inner:");
    EXPECT_GT(arrow.box.Min.y, label.box.Max.y);
    EXPECT_LT(arrow.box.Min.y - label.box.Max.y, 3 * label.box.GetHeight());  // the XCHG row between
    ImGuiWindow* view = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, dis) && std::strstr(w->Name, "##disassembly")) view = w;
    ASSERT_NE(view, nullptr);

    // A breakpoint on outer's RET from the row's menu.
    char ret_text[16];
    std::snprintf(ret_text, sizeof ret_text, "%08X", ret);
    ASSERT_TRUE(ClickText(dis, ret_text, SDL_BUTTON_RIGHT)) << Glyphs(dis);
    Frame();  // the menu shows from its second frame
    ASSERT_TRUE(ClickText("##Popup_", "Add Breakpoint")) << Glyphs("##Popup_");
    PointerAway();
    const DrawnText ret_row = FindDrawnText(dis, ret_text);
    ASSERT_TRUE(ret_row.found);
    EXPECT_EQ(ColourOf(ret_row.col), kRed);
    EXPECT_TRUE(Any((int)view->Pos.x, (int)ret_row.box.Min.y, (int)view->Rect().Max.x, (int)ret_row.box.Max.y,
                    [](Rgb c) { return c == kBreakpointRow; }));

    // File > Save Current View As... writes the rows shown.
    dialog_answer = Path("view.txt");
    ASSERT_TRUE(ClickText(dis, "File"));
    Frame();
    ASSERT_TRUE(ClickText("###Menu_00", "Save Current View As..."));
    Frame();
    const std::string listing = ReadWhole(dialog_answer);
    EXPECT_NE(listing.find("inner:"), std::string::npos) << listing;
    EXPECT_NE(listing.find(ret_text), std::string::npos) << listing;

    // Continue to the breakpoint: the new stop's row is in view, and the
    // Breakpoints window names the hit.
    emu_debug_continue();
    ASSERT_TRUE(RunToBreak());
    ASSERT_EQ(Pc(), ret);
    Frame();
    Frame();
    const DrawnText stop = FindDrawnText(dis, "->");
    ASSERT_TRUE(stop.found);
    EXPECT_TRUE(view->Rect().Contains(stop.box)) << Glyphs(dis);
    EXPECT_NEAR(stop.Centre().y, ret_row.Centre().y, ret_row.box.GetHeight());
    CloseWithItsBox(dis);
    EXPECT_FALSE(config_debug.Disassembler);
    ShowFromDebugMenu("Intel", "Show Breakpoints", &ConfigDebug::Breakpoints);
    PointerAway();
    ExpectShown("Breakpoints", "LAST HIT", kViolet);
    ExpectShown("Breakpoints", std::string("EXEC LINEAR ") + ret_text, kYellow);
    CloseWithItsBox("Breakpoints");
    EXPECT_FALSE(config_debug.Breakpoints);

    // CPU: EAX edited in place, then Continue: the guest prints the new value.
    ShowFromDebugMenu("Intel", "Show Status", &ConfigDebug::Processor);
    ASSERT_TRUE(ClickText("###i386", "$12345678"));
    Frame();  // the field takes the keyboard
    Frame();
    ImGui::GetIO().AddInputCharactersUTF8("CAFEF00D");
    Frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    Frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    Frame();
    EXPECT_EQ(emu_core->CpuView()->regs[0], 0xCAFEF00Du);
    EXPECT_TRUE(FindDrawnText("###i386", "$CAFEF00D").found);
    emu_core->RemoveBreakpoint(ret, ret, kBreakExecute, 0);
    emu_debug_continue();
    uint64_t next = 0;
    std::string console;
    for (int i = 0; i < 600 && console.find('\n') == std::string::npos; ++i) {
        emu_update();
        console += emu_read_program_output(next, 4096, &next);
    }
    EXPECT_EQ(console, "EAX=CAFEF00D\n");

    // Rewind at the halt: the newest snapshot at the right end; a step
    // older moves CS:EIP in the CPU window.
    emu_debug_break();
    ShowFromDebugMenu(nullptr, "Show Rewind", &ConfigDebug::Rewind);
    const int count = int(rewind_module().count);
    ASSERT_GT(count, 1);
    const std::string newest = "0.0s ago  (snapshot " + std::to_string(count) + " / " + std::to_string(count) + ")";
    ASSERT_TRUE(FindDrawnText("Rewind", newest).found) << newest;
    const uint32_t halted_at = Pc();
    ASSERT_TRUE(ClickText("Rewind", "\xee\x80\xa0"));  // the previous-snapshot button
    Frame();
    EXPECT_EQ(rewind_commit_count, 1);
    EXPECT_NE(Pc(), halted_at);
    char eip[16];
    std::snprintf(eip, sizeof eip, "%08X", emu_core->CpuView()->eip);
    EXPECT_TRUE(FindDrawnText("###i386", eip).found) << eip;
    CloseWithItsBox("Rewind");
    EXPECT_FALSE(config_debug.Rewind);
    CloseWithItsBox("###i386");
    EXPECT_FALSE(config_debug.Processor);
    ExpectDumpAgrees("debugger", {{(int)w_ / 2, (int)h_ / 2}, {10, 10}});
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}
