// The Memory Workspace, Trace Logger and VRAM Viewer in a real window over
// the boot floppy MEMWIN.BIN (mode 13h with its own DAC colours and stripes,
// "KORVANE" at 9000h, a counter at 9100h sent to port 80h): each window opens
// from its Debug menu item at the guest's magic breakpoint, and the read-back
// shows the guest's values in their palette colour where ImGui's draw data
// put them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/embedded_files.h"
#include "common/boot_machine.h"
#include "e2e/qemu_checker.h"
#include "cpu/cpu.h"
#include "debug/memory/debug_memory.h"
#include "debug/debug_trace_logger.h"
#include "debug/debug_trace_window.h"
#include "debug/debug_vram_viewer.h"
#include "front/emu_vram.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "window_fixture.h"
#include "machine/korvane_core.h"
#include "video/video_card.h"

namespace {

Rgb Palette(int colour) { return ColourOf(gui_debug_color(colour)); }

class GuiMemoryWindows : public GuiWindow {
protected:
    void SetUp() override {
        GuiWindow::SetUp();
        config_debug = ConfigDebug();
        config_debug.Debug = config_debug.MagicBreakpoint = config_debug.E9Console = true;
        saved_show_ = gui_file_dialog_show;
        gui_file_dialog_show = AnswerDialog;
    }
    void TearDown() override {
        gui_file_dialog_show = saved_show_;
        gui_debug_trace_logger_stop(false);
        config_debug = ConfigDebug();
        GuiWindow::TearDown();
    }
    // Everything the guest wrote to port E9h since the last call.
    std::string Console() {
        std::string text;
        for (std::string part; !(part = emu_read_program_output(console_at_, 4096, &console_at_)).empty();)
            text += part;
        return text;
    }
    // Boots the floppy and stops on its first report: "4B 0100".
    void BootToMagicBreakpoint() {
        const EmbeddedFile* program = FindEmbeddedFile("MEMWIN.BIN");
        ASSERT_NE(program, nullptr);
        const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);
        const std::string image = Path("memwin.img");
        WriteWhole(image, std::string(floppy.begin(), floppy.end()));
        ASSERT_TRUE(emu_floppy_insert(0, image.c_str(), false, false));
        ASSERT_TRUE(emu_power_on());
        emu_apply_program_switches();
        ASSERT_TRUE(RunToBreak());
        ASSERT_EQ(Console(), "4B 0100\n");
        Frame();
        Frame();
    }
    // Continues to the next report and returns it.
    std::string ContinueToReport() {
        emu_debug_continue();
        if (!RunToBreak()) return "(no stop)";
        Frame();
        Frame();
        return Console();
    }
    // Clicks an item of the window's own menu bar, then an item of its menu.
    void ClickWindowMenu(const char* owner, const char* menu, const char* item) {
        ASSERT_TRUE(ClickText(owner, menu)) << menu;
        Frame();
        ASSERT_TRUE(ClickText("###Menu_00", item)) << item << " not among " << Glyphs("###Menu_00");
        Frame();
    }
    // One pass of the program's loop while the debugger holds the machine.
    void MachineFrame() {
        emu_update();
        Frame();
        Frame();
    }
    static uint8_t Peek(uint32_t physical) {
        uint8_t b = 0;
        emu_core->PeekPhysical(physical, &b);
        return b;
    }

    uint64_t console_at_ = 0;
    bool (*saved_show_)(const GuiDialogRequest&) = nullptr;
};

// The glyphs drawn on the line of `row` right of it, left to right.
std::string RestOfRow(const char* owner, const DrawnText& row) {
    std::vector<DrawnGlyph> on;
    for (const DrawnGlyph& g : DrawnGlyphs(owner))
        if (std::fabs(g.box.GetCenter().y - row.box.GetCenter().y) < row.box.GetHeight() / 2 &&
            g.box.Min.x >= row.box.Max.x)
            on.push_back(g);
    std::sort(on.begin(), on.end(), [](const DrawnGlyph& a, const DrawnGlyph& b) { return a.box.Min.x < b.box.Min.x; });
    std::string text;
    for (const DrawnGlyph& g : on) text += g.codepoint < 128 ? char(g.codepoint) : '?';
    return text;
}

constexpr const char* kWorkspace = "Memory Workspace";
constexpr const char* kLogger = "Trace Logger";
constexpr const char* kDisassembler = "###i386_disassembler";

}  // namespace

// Physical 9000h in the grid: the guest's text as cells and in the ASCII
// column; a cell edited by double-click and Enter reaches the guest, Undo
// takes it back, and the inspector reads the selected word.
TEST_F(GuiMemoryWindows, WorkspaceShowsAndEditsTheGuestsText) {
    BootToMagicBreakpoint();
    ShowFromDebugMenu(nullptr, "Show Memory Workspace", &ConfigDebug::Memory);
    MemoryView* view = gui_debug_memory_active_view();
    ASSERT_NE(view, nullptr);
    MemoryAddress physical;
    physical.space = MemorySpace::kPhysical;
    view->SetAddress(physical);
    view->Select(0x9000, 0x9000);
    view->ScrollToRow(0x9000 / uint32_t(view->Columns()));  // its row on top, inside the X screen
    Frame();
    PointerAway();

    // The grid's row label and text column, not the inspector's rows.
    const DrawnText row = InColour(kWorkspace, "00009000", Palette(kDebugCyan));
    ExpectShown(kWorkspace, row, "00009000", Palette(kDebugCyan));
    const DrawnText ascii = InColour(kWorkspace, "KORVANE", Palette(kDebugMagenta));
    ExpectShown(kWorkspace, ascii, "KORVANE", Palette(kDebugMagenta));
    float x = row.box.Max.x;
    DrawnText first;
    for (const char* cell : {"4B", "4F", "52", "56", "41", "4E", "45"}) {
        const DrawnText t = OnRowOf(kWorkspace, row, cell, x);
        ASSERT_TRUE(t.found && t.box.Max.x < ascii.box.Min.x) << cell << " not in the row: " << Glyphs(kWorkspace);
        EXPECT_TRUE(ShowsColour(t, ColourOf(t.col))) << cell;
        if (!first.found) first = t;
        x = t.box.Max.x;
    }
    const DrawnText label = FindDrawnText(kWorkspace, "16-BIT");
    ExpectShown(kWorkspace, label, "16-BIT", Palette(kDebugViolet));
    ExpectShown(kWorkspace, OnRowOf(kWorkspace, label, "$4F4B"), "$4F4B", Palette(kDebugWhite));

    // Double-click the 4B cell, type 41, Enter. The pointer's two clicks
    // are frames apart; the test does not depend on how fast they come.
    ImGui::GetIO().MouseDoubleClickTime = 1000.0f;
    Click(first.Centre().x, first.Centre().y);
    Click(first.Centre().x, first.Centre().y);
    Frame();
    ImGui::GetIO().AddInputCharactersUTF8("41");
    Frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, true);
    Frame();
    ImGui::GetIO().AddKeyEvent(ImGuiKey_Enter, false);
    Frame();
    MachineFrame();  // queued edits are written before the machine's next frame
    EXPECT_EQ(Peek(0x9000), 0x41);
    EXPECT_EQ(ContinueToReport(), "41 0200\n");
    PointerAway();
    // The row's first cell (the next one is still open for typing).
    EXPECT_EQ(RestOfRow(kWorkspace, row).rfind("41", 0), 0u) << RestOfRow(kWorkspace, row);
    EXPECT_TRUE(InColour(kWorkspace, "AORVANE", Palette(kDebugMagenta)).found) << Glyphs(kWorkspace);

    ClickWindowMenu(kWorkspace, "Edit", "Undo");
    MachineFrame();
    EXPECT_EQ(Peek(0x9000), 0x4B);
    PointerAway();
    EXPECT_TRUE(InColour(kWorkspace, "KORVANE", Palette(kDebugMagenta)).found) << Glyphs(kWorkspace);
    EXPECT_EQ(ContinueToReport(), "4B 0300\n");
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// I/O only, Start, Continue: the guest's port 80h writes are the rows, in
// the I/O colour, counting up to the 00 that ends its loop; the saved log
// holds the shown lines, and a row leads to its OUT in the disassembler.
TEST_F(GuiMemoryWindows, TraceLoggerShowsThePostCodesAndLeadsToTheOut) {
    BootToMagicBreakpoint();
    ShowFromDebugMenu(nullptr, "Show Trace Logger", &ConfigDebug::TraceLogger);
    // Filters: instructions off, I/O ports on.
    for (const char* submenu : {"CPU", "I/O Ports"}) {
        const bool was = submenu[0] == 'C' ? config_debug.TraceCpuEnabled : config_debug.TraceIo;
        ASSERT_TRUE(ClickText(kLogger, "Filters"));
        Frame();
        ASSERT_TRUE(OpenSubmenu("###Menu_00", submenu)) << submenu << " not among " << Glyphs("###Menu_00");
        ASSERT_TRUE(ClickText("###Menu_01", "Enabled")) << Glyphs("###Menu_01");
        Frame();
        EXPECT_NE(submenu[0] == 'C' ? config_debug.TraceCpuEnabled : config_debug.TraceIo, was) << submenu;
    }
    ASSERT_TRUE(ClickText(kLogger, "Start"));
    ASSERT_TRUE(gui_debug_trace_logger_is_tracing());
    EXPECT_EQ(ContinueToReport(), "4B 0200\n");
    PointerAway();

    // Every port 80h row shown carries the next count; the last is 00.
    std::vector<int> values;
    DrawnText last;
    for (int n = 0;; ++n) {
        const DrawnText row = FindDrawnText(kLogger, "$0080 POST_CODE", n);
        if (!row.found) break;
        if (n == 0) ExpectShown(kLogger, row, "$0080 POST_CODE", Palette(kDebugBrown));
        const std::string rest = RestOfRow(kLogger, row);
        unsigned value = 0;
        ASSERT_EQ(std::sscanf(rest.c_str(), "<-$%2X", &value), 1) << rest;
        values.push_back(int(value));
        last = row;
    }
    ASSERT_GE(values.size(), 3u) << Glyphs(kLogger);
    for (size_t i = 1; i < values.size(); ++i) EXPECT_EQ(values[i], (values[i - 1] + 1) & 0xFF) << i;
    EXPECT_EQ(values.back(), 0);

    // File > Save Log As... writes the lines the rows show.
    dialog_answer = Path("trace.txt");
    ClickWindowMenu(kLogger, "File", "Save Log As...");
    const TraceLogger& t = gui_debug_trace_logger();
    std::string shown;
    for (uint32_t i = 0; i < t.count; ++i) {
        char line[kTraceLineSize];
        gui_debug_trace_logger_format_row(i, line);
        shown += std::string(line) + "\n";
    }
    const std::string saved = ReadWhole(dialog_answer);
    EXPECT_GT(t.count, 256u);
    EXPECT_EQ(saved, shown);

    // The last POST_CODE row's menu: Show Code in Disassembler lands on OUT 80h.
    uint32_t out_at = 0;
    for (uint32_t i = 0; i < t.count; ++i) {
        char line[kTraceLineSize];
        gui_debug_trace_logger_format_row(i, line);
        if (std::strstr(line, "POST_CODE")) out_at = t.GetEntry(i).pc;
    }
    ASSERT_EQ(Peek(out_at), 0xE6) << "OUT imm8, AL";
    ASSERT_EQ(Peek(out_at + 1), 0x80);
    ASSERT_TRUE(config_debug.Disassembler);
    Click(last.Centre().x, last.Centre().y, SDL_BUTTON_RIGHT);
    Frame();  // the menu shows from its second frame
    ASSERT_TRUE(ClickText("##Popup_", "Show Code in Disassembler")) << Glyphs("##Popup_");
    Frame();
    Frame();
    PointerAway();
    char address[16];
    std::snprintf(address, sizeof address, "%08X", out_at);
    const DrawnText row = FindDrawnText(kDisassembler, address);
    ASSERT_TRUE(row.found) << address << " not among " << Glyphs(kDisassembler);
    const std::string rest = RestOfRow(kDisassembler, row);
    EXPECT_NE(rest.find("E680"), std::string::npos) << rest;
    EXPECT_NE(rest.find("OUT"), std::string::npos) << rest;
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// "256 COLORS": each stripe's centre is the colour the guest put in the DAC
// (6-bit values widened to 8), as QEMU's screen shows it, and the visible
// area's outline frames the 320 x 200 picture in the palette's yellow.
TEST_F(GuiMemoryWindows, VramViewerShowsTheStripesInTheirDacColours) {
    BootToMagicBreakpoint();
    config_debug.VRAMViewerZoom = 0;
    ShowFromDebugMenu("Video", "Show VRAM Viewer", &ConfigDebug::VRAMViewer);
    ASSERT_TRUE(ClickText("VRAM Viewer", "256 COLORS"));
    Frame();
    ASSERT_EQ(config_debug.VRAMViewerTab, 5);
    ASSERT_TRUE(config_debug.VRAMViewerWindow);
    PointerAway();
    const VramView& view = emu_vram_module().vram_viewer.result;
    ASSERT_GT(emu_vram_module().vram_viewer.decodes, 0u);
    EXPECT_EQ(view.visible_width, 320);
    EXPECT_EQ(view.visible_height, 200);
    ImGuiWindow* image = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, "VRAM Viewer") && std::strstr(w->Name, "##vram_viewer_image")) image = w;
    ASSERT_NE(image, nullptr);
    const float ox = image->DC.CursorStartPos.x + float(view.visible_x),
                oy = image->DC.CursorStartPos.y + float(view.visible_y);

    // Entries 1-15 as the guest loads them; entry 0 is the mode's black.
    static const int kDac[16][3] = {{0, 0, 0},    {63, 0, 0},   {0, 63, 0},   {0, 0, 63},  {63, 63, 0},  {0, 63, 63},
                                    {63, 0, 63},  {63, 32, 0},  {32, 0, 63},  {0, 32, 16}, {48, 48, 48}, {16, 16, 40},
                                    {40, 16, 16}, {16, 40, 16}, {63, 63, 63}, {24, 8, 56}};
    std::vector<Rgb> stripes;
    for (int i = 0; i < 16; ++i) {
        const Rgb got = At(int(ox) + 20 * i + 10, int(oy) + 100);
        stripes.push_back(got);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], kDac[i][c] * 255 / 63, 4) << "stripe " << i << " channel " << c;
    }
    const Rgb yellow{255, 230, 13};
    EXPECT_EQ(Palette(kDebugYellow), yellow);
    auto outline_near = [&](float x, float y) {
        return Any(int(x) - 2, int(y) - 2, int(x) + 3, int(y) + 3, [&](Rgb c) {
            for (int k = 0; k < 3; ++k)
                if (std::abs(c[k] - yellow[k]) > 16) return false;
            return true;
        });
    };
    for (auto [x, y] : {std::pair{ox + 160, oy}, std::pair{ox + 160, oy + 200}, std::pair{ox, oy + 100},
                        std::pair{ox + 320, oy + 100}})
        EXPECT_TRUE(outline_near(x, y)) << x - ox << "," << y - oy;
    EXPECT_FALSE(outline_near(ox + 160, oy + 100)) << "the picture's middle";

    // QEMU's own screen of the same floppy agrees at each stripe's centre,
    // within what widening the DAC's 6 bits may differ by.
    const std::vector<uint8_t> floppy =
        FloppyWithBootSector(FindEmbeddedFile("MEMWIN.BIN")->data, FindEmbeddedFile("MEMWIN.BIN")->size);
    qemu_checker::TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    ASSERT_TRUE(qemu_checker::WriteBytes(temp.path + "/floppy.img", floppy));
    qemu_checker::Picture screen;
    {
        qemu_checker::Qemu qemu(temp.path);
        ASSERT_TRUE(qemu.Start(temp.path + "/floppy.img"))
            << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
        ASSERT_TRUE(qemu_checker::PollFor([&] { return qemu.Console().find("4B 0100\n") != std::string::npos; }, 120))
            << qemu.Console();
        ASSERT_TRUE(qemu.Screendump(temp.path + "/screen.ppm", &screen));
    }
    ASSERT_TRUE(screen.width >= 320 && screen.height >= 200) << screen.width << "x" << screen.height;
    ASSERT_EQ(screen.width % 320, 0u) << screen.width;
    ASSERT_EQ(screen.height % 200, 0u) << screen.height;
    const uint32_t sx = screen.width / 320, sy = screen.height / 200;
    for (int i = 0; i < 16; ++i) {
        const size_t at = (size_t(100 * sy) * screen.width + size_t((20 * i + 10) * sx)) * 3;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(screen.rgb[at + c]), stripes[i][c], 4) << "stripe " << i;
    }
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}

// A click on a pixel of the PLANE 2 picture: the workspace's tab becomes
// "VGA Plane 2" with the byte the tooltip named selected, and its cell shows
// the value the tooltip read from the card.
TEST_F(GuiMemoryWindows, VramViewerClickOpensThePlaneByteInTheWorkspace) {
    BootToMagicBreakpoint();
    config_debug.VRAMViewerZoom = 0;
    ASSERT_FALSE(config_debug.Memory);
    ShowFromDebugMenu("Video", "Show VRAM Viewer", &ConfigDebug::VRAMViewer);
    ASSERT_TRUE(ClickText("VRAM Viewer", "PLANE 2"));
    Frame();
    ASSERT_EQ(config_debug.VRAMViewerTab, 2);
    ASSERT_GT(emu_vram_module().vram_viewer.decodes, 0u);
    ImGuiWindow* image = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, "VRAM Viewer") && std::strstr(w->Name, "##vram_viewer_image")) image = w;
    ASSERT_NE(image, nullptr);
    const VramView& view = emu_vram_module().vram_viewer.result;
    ASSERT_GT(view.width, 40);
    ASSERT_GT(view.height, 20);
    // A pixel inside the guest's stripes: the middle of the picture's top rows.
    const float x = image->DC.CursorStartPos.x + float(view.width / 2) + 0.5f, y = image->DC.CursorStartPos.y + 10.5f;
    Hover(x, y);
    const DrawnText plane_label = FindDrawnText("##Tooltip_", "PLANE");
    ASSERT_TRUE(plane_label.found) << Glyphs("##Tooltip_");
    const std::string place = RestOfRow("##Tooltip_", plane_label);
    int plane = -1;
    unsigned planar = 0, value = 0;
    ASSERT_EQ(std::sscanf(place.c_str(), "%d:$%X", &plane, &planar), 2) << place;
    EXPECT_EQ(plane, 2);
    const DrawnText value_label = FindDrawnText("##Tooltip_", "VALUE");
    ASSERT_TRUE(value_label.found) << Glyphs("##Tooltip_");
    ASSERT_EQ(std::sscanf(RestOfRow("##Tooltip_", value_label).c_str(), "$%X", &value), 1);
    const VideoCard* card = gui_debug_vram_viewer_card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(value, card->vram[VideoCard::VramIndex(planar & card->plane_mask, 2)]);
    EXPECT_NE(value, 0u) << "the pixel should be on a stripe the guest drew";

    Click(x, y);
    MachineFrame();  // the new tab reads its bytes before the machine's next frame
    ASSERT_TRUE(config_debug.Memory);
    const MemoryView* view_tab = gui_debug_memory_active_view();
    ASSERT_NE(view_tab, nullptr);
    EXPECT_EQ(view_tab->address.space, MemorySpace::kRegion);
    EXPECT_EQ(std::min(view_tab->anchor, view_tab->end), planar);
    EXPECT_STREQ(view_tab->title, "VGA Plane 2");
    PointerAway();
    ExpectShown(kWorkspace, "VGA Plane 2", ColourOf(FindDrawnText(kWorkspace, "VGA Plane 2").col));
    // The selected byte's row: its label in cyan, then the byte at its column.
    const int columns = view_tab->Columns();
    char label[16];
    std::snprintf(label, sizeof label, "%08X", planar - planar % unsigned(columns));
    const DrawnText row = InColour(kWorkspace, label, Palette(kDebugCyan));
    ExpectShown(kWorkspace, row, label, Palette(kDebugCyan));
    const std::string cells = RestOfRow(kWorkspace, row);
    char want[4];
    std::snprintf(want, sizeof want, "%02X", value);
    ASSERT_GE(cells.size(), size_t(2 * columns)) << cells;
    EXPECT_EQ(cells.substr(2 * (planar % unsigned(columns)), 2), want) << cells;
    EXPECT_TRUE(ImGui::GetCurrentContext()->ErrorFirst) << "ImGui reported a usage error";
}
