/*
 * Draws the Program window and turns the guest port's output into the lines of its console. Each
 * frame takes one program status and refreshes the console view before anything is drawn, so the
 * menus and the sections below them agree. The console view is the shared state: refreshing fills
 * it, clearing moves its start, and the menus, the console section and saving read it. The File
 * and Program menus only open the file dialogs; the save and load functions at the end take the
 * chosen path and report the result.
 */
#include "gui/debugger/gui_debug_program.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "front/config.h"
#include "devices/guest_port.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "debug/debug_servers.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "debug/memory/debug_memory.h"
#include "base/host_files.h"
#include "front/notify.h"
#include "machine/korvane_core.h"

GuiProgramModule& gui_debug_program_module() {
    static GuiProgramModule state;
    return state;
}

namespace {

// A colour of the debugger palette in the current theme.
ImVec4 Color(int color) { return ImGui::ColorConvertU32ToFloat4(gui_debug_color(color)); }

// Without a machine or a guest port the end is 0. That lies below the start of a view that was
// cleared after some output, so the refresh treats it like a reset.
uint64_t OutputEnd() {
    const GuestPort* port = emu_core ? emu_core->GuestPortView() : nullptr;
    return port ? port->console.total : 0;
}

// Describes the item submitted just before the call, so nothing may come between them.
// AllowWhenDisabled lets a greyed-out menu item explain itself too.
void Tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

void Header(const char* text) {
    ImGui::TextColored(Color(kDebugCyan), "%s", text);
    ImGui::Separator();
}

// Sizes the columns as 10 and 34 digits of the current font, so the debugger font must already be
// pushed: with digits 7 pixels wide they are 70 and 238 pixels. The caller must call EndTable
// after true and must not after false.
bool BeginTable(const char* id) {
    const float digit = ImGui::CalcTextSize("0").x;
    if (!ImGui::BeginTable(id, 2)) return false;
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, std::ceil(10 * digit));
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed, std::ceil(34 * digit));
    return true;
}

// Starts a row and leaves the cursor in the value column, so the caller's next item becomes the
// value; further items on the same row need SameLine.
void Label(const char* text) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextColored(Color(kDebugViolet), "%s", text);
    ImGui::TableNextColumn();
}

// Runs after the refresh, so the items that need console text are enabled by this frame's lines.
// It is drawn before the debugger font is pushed and so keeps the font of the other menus.
void Menus(const ProgramStatus& status) {
    ProgramConsoleView& view = gui_debug_program_module().console_view;
    if (!ImGui::BeginMenuBar()) return;
    if (ImGui::BeginMenu("File")) {
        // Also disabled while a file dialog is open, so that a second one can't be asked for.
        if (ImGui::MenuItem("Save Console As...", nullptr, false, !view.lines.empty() && !gui_file_dialog_open()))
            gui_file_dialog_open_kind(GuiDialogKind::kSaveProgramConsole);
        // Copies the text as it was read, carriage returns included, whereas saving writes the
        // split lines.
        if (ImGui::MenuItem("Copy Console", nullptr, false, !view.lines.empty()))
            ImGui::SetClipboardText(view.text.c_str());
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Program")) {
        const bool game = emu_game_is_open();
        // Follows the stop-at-entry option; the item below passes true and stops whatever the
        // option says.
        if (ImGui::MenuItem("Run Again", nullptr, false, game))
            emu_program_relaunch(nullptr, emu_program_stop_at_entry_option());
        Tooltip("Rebuilds the game's disk from its folder and runs its program through ZAZAVA.");
        if (ImGui::MenuItem("Run Again, Stop at Entry", nullptr, false, game)) emu_program_relaunch(nullptr, true);
        ImGui::Separator();
        // State 1 is a running program. Symbols are tied to where that program was loaded, so
        // there must be one.
        if (ImGui::MenuItem("Load Program Symbols...", nullptr, false, status.state == 1 && !gui_file_dialog_open()))
            gui_file_dialog_open_kind(GuiDialogKind::kLoadProgramSymbols);
        Tooltip("A map or symbol file of the running program, moved to where DOS loaded it.");
        // A real-mode address: the segment times 16 plus the offset, so 1234:0100 becomes $12440.
        // It stays available after the program has exited, because the status still holds the
        // entry.
        if (ImGui::MenuItem("Go to Entry", nullptr, false, status.runs > 0))
            gui_debug_show_code(uint32_t(status.cs) * 16u + status.ip);
        ImGui::Separator();
        if (ImGui::MenuItem("Clear Console", nullptr, false, !view.lines.empty())) gui_debug_program_clear_console();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Settings")) {
        // The switches hand ImGui a pointer to the setting itself, so a click changes it at once
        // with no further code.
        ImGui::MenuItem("Follow Output", nullptr, &view.follow);
        ImGui::Separator();
        ImGui::MenuItem("E9h Console", nullptr, &config_debug.E9Console);
        Tooltip("Port E9h, where a program writes characters to the program console.");
        ImGui::MenuItem("Magic Breakpoint", nullptr, &config_debug.MagicBreakpoint);
        Tooltip("XCHG BX,BX stops in the debugger.");
        ImGui::EndMenu();
    }
    ImGui::EndMenuBar();
}

// Lists what the status knows about the latest run. With no run yet there is nothing to list, so
// it prints how to start one and leaves before the table begins.
void ProgramSection(const ProgramStatus& s) {
    Header("PROGRAM");
    if (s.runs == 0) {
        ImGui::TextColored(Color(kDebugGrey), "NO PROGRAM");
        ImGui::TextColored(Color(kDebugGrey), "Run one through ZAZAVA: Program > Run Again,");
        ImGui::TextColored(Color(kDebugGrey), "--run or --target debug.");
        return;
    }
    if (!BeginTable("##program")) return;
    Label("STATE");
    // A program that isn't running has either exited or, with termination 255, was never loaded;
    // the exit row further down uses the same code.
    if (s.state == 1)
        ImGui::TextColored(Color(kDebugGreen), "RUNNING");
    else if (s.termination == 255)
        ImGui::TextColored(Color(kDebugRed), "NOT LOADED");
    else
        ImGui::TextColored(Color(kDebugAmber), "EXITED");
    ImGui::SameLine();
    ImGui::TextColored(Color(kDebugGrey), "RUN %u", s.runs);
    Label("PATH");
    ImGui::TextColored(Color(kDebugWhite), "%s", s.path.c_str());
    Label("HOST");
    if (s.host_path.empty()) {
        ImGui::TextColored(Color(kDebugGrey), "NOT IN THE GAME'S FOLDER");
    } else {
        // Shows the file name alone and leaves the full path to the tooltip. Both kinds of slash
        // count, so C:\games\demo.exe gives demo.exe; a path without a slash is shown whole.
        const size_t cut = s.host_path.find_last_of("/\\");
        ImGui::TextColored(Color(kDebugWhite), "%s",
                           cut == std::string::npos ? s.host_path.c_str() : s.host_path.c_str() + cut + 1);
        Tooltip(s.host_path.c_str());
    }
    Label("FORMAT");
    // The flag is tested first because it decides regardless of the segments. Otherwise equal
    // segments mean a COM program, which DOS starts with CS pointing at its PSP, while an EXE has
    // its code in a segment of its own.
    ImGui::TextColored(Color(kDebugOrange), "%s", (s.flags & 4) ? "DJGPP COFF" : (s.psp == s.cs ? "COM" : "MZ EXE"));
    Label("PSP");
    char text[32];
    // ImGui hides what follows ## but uses it for the item's ID, which keeps links apart when two
    // of them show the same digits.
    std::snprintf(text, sizeof text, "$%04X##psp", s.psp);
    // A segment begins at 16 times its number, so PSP $1234 opens the editor at $12340.
    if (gui_debug_link(kDebugWhite, text)) gui_debug_memory_open_at(MemorySpace::kLinear, uint32_t(s.psp) * 16u);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("Program Segment Prefix at linear $%08X\nClick to open it in the memory editor",
                          uint32_t(s.psp) * 16u);
    ImGui::SameLine();
    ImGui::TextColored(Color(kDebugViolet), " LOAD");
    ImGui::SameLine();
    ImGui::TextColored(Color(kDebugWhite), "$%04X", s.load_segment);
    Label("ENTRY");
    std::snprintf(text, sizeof text, "%04X:%04X##entry", s.cs, s.ip);
    if (gui_debug_link(kDebugWhite, text)) gui_debug_show_code(uint32_t(s.cs) * 16u + s.ip);
    Tooltip("Click to show it in the disassembler");
    ImGui::SameLine();
    ImGui::TextColored(Color(kDebugGrey), "$%08X", unsigned(s.cs) * 16u + s.ip);
    Label("STACK");
    std::snprintf(text, sizeof text, "%04X:%04X##stack", s.ss, s.sp);
    // Opens memory at the initial top of the stack, SS times 16 plus SP.
    if (gui_debug_link(kDebugWhite, text)) gui_debug_memory_open_at(MemorySpace::kLinear, uint32_t(s.ss) * 16u + s.sp);
    Label("BASE");
    std::snprintf(text, sizeof text, "$%08X##base", s.base);
    if (gui_debug_link(kDebugWhite, text)) gui_debug_memory_open_at(MemorySpace::kLinear, s.base);
    Tooltip("Program symbols with plain addresses and gdb's program mode count from here");
    ImGui::SameLine();
    // Tells whether the base was reported or comes from the load segment, since addresses counted
    // from it depend on which it is.
    if (s.base_reported)
        ImGui::TextColored(Color(kDebugGreen), "REPORTED");
    else
        ImGui::TextColored(Color(kDebugGrey), "LOAD SEGMENT");
    ImGui::SameLine();
    ImGui::TextColored(Color(kDebugGrey), "%d-BIT", int(s.code_size));
    // The selectors are shown just for a program that reported its base; for others the row is
    // left out.
    if (s.base_reported) {
        Label("SELECTORS");
        ImGui::TextColored(Color(kDebugViolet), "CS");
        ImGui::SameLine();
        ImGui::TextColored(Color(kDebugWhite), "$%04X", s.code_selector);
        ImGui::SameLine();
        ImGui::TextColored(Color(kDebugViolet), "DS");
        ImGui::SameLine();
        ImGui::TextColored(Color(kDebugWhite), "$%04X", s.data_selector);
    }
    Label("SYMBOLS");
    if (s.symbol_file.empty()) {
        ImGui::TextColored(Color(kDebugGrey), "NONE");
    } else {
        ImGui::TextColored(Color(kDebugWhite), "%d", int(s.symbols));
        ImGui::SameLine();
        const size_t cut = s.symbol_file.find_last_of("/\\");
        ImGui::TextColored(Color(kDebugGrey), "%s",
                           cut == std::string::npos ? s.symbol_file.c_str() : s.symbol_file.c_str() + cut + 1);
        Tooltip(s.symbol_file.c_str());
    }
    // State 2 is a program that has ended, so an exit code exists. A termination code not listed
    // below adds no word, and the number stands alone.
    if (s.state == 2) {
        Label("EXIT CODE");
        ImGui::TextColored(Color(kDebugWhite), "%d", s.exit_code);
        ImGui::SameLine();
        switch (s.termination) {
            case 0: ImGui::TextColored(Color(kDebugGreen), "NORMAL"); break;
            case 1: ImGui::TextColored(Color(kDebugYellow), "CTRL-BREAK"); break;
            case 2: ImGui::TextColored(Color(kDebugYellow), "CRITICAL ERROR"); break;
            case 3: ImGui::TextColored(Color(kDebugCyan), "RESIDENT"); break;
            case 255: ImGui::TextColored(Color(kDebugRed), "NOT LOADED"); break;
            default: break;
        }
    }
    ImGui::EndTable();
}

// The text for the on state can be replaced, as the magic breakpoint does to show the instruction
// that triggers it; off always reads OFF.
void OnOff(bool on, const char* on_text = "ON") {
    if (on)
        ImGui::TextColored(Color(kDebugGreen), "%s", on_text);
    else
        ImGui::TextColored(Color(kDebugGrey), "OFF");
}

// Shows what is in effect, read from the guest port, the core and the GDB server, rather than the
// settings the menu changes. Without a machine the first three rows read OFF.
void DevelopmentSection() {
    ImGui::NewLine();
    Header("DEVELOPMENT");
    if (!BeginTable("##development")) return;
    const GuestPort* port = emu_core ? emu_core->GuestPortView() : nullptr;
    Label("PORT E9H");
    OnOff(port && port->console.enabled);
    Tooltip("The E9h console: Settings > E9h Console or --e9");
    Label("PORT 520H");
    OnOff(port && port->tool_ports_enabled);
    Tooltip("ZAZAVA and zazava.h talk to Korvane here");
    Label("MAGIC BRK");
    OnOff(emu_core && emu_core->magic_breakpoint, "XCHG BX,BX");
    Tooltip("Settings > Magic Breakpoint or --magic-break");
    Label("GDB");
    const DebugGdbStatus gdb = debug_gdb_status();
    if (gdb.running) {
        if (gdb.connected)
            ImGui::TextColored(Color(kDebugAmber), "CONNECTED");
        else
            ImGui::TextColored(Color(kDebugGreen), "LISTENING");
        ImGui::SameLine();
        ImGui::TextColored(Color(kDebugGrey), "127.0.0.1:%u", unsigned(gdb.port));
    } else {
        ImGui::TextColored(Color(kDebugGrey), "OFF");
    }
    ImGui::EndTable();
}

void ConsoleSection() {
    ProgramConsoleView& view = gui_debug_program_module().console_view;
    ImGui::NewLine();
    ImGui::TextColored(Color(kDebugCyan), "CONSOLE");
    ImGui::SameLine();
    ImGui::TextColored(Color(kDebugGrey), "%u LINES", unsigned(view.lines.size()));
    ImGui::Separator();
    // True for any change in the number of lines, fewer included. Text added to an unfinished last
    // line doesn't change the number and so doesn't scroll. The count is stored before the child
    // begins, so the early return below can't skip it.
    const bool grew = view.lines.size() != view.last_line_count;
    view.last_line_count = view.lines.size();
    if (!ImGui::BeginChild("##program_console", ImVec2(0, 0), ImGuiChildFlags_Borders,
                           ImGuiWindowFlags_HorizontalScrollbar)) {
        // ImGui wants EndChild even after BeginChild returned false, unlike tables and menus.
        ImGui::EndChild();
        return;
    }
    if (view.lines.empty()) {
        ImGui::TextColored(Color(kDebugGrey), "NO OUTPUT");
    } else {
        // Submits the visible lines alone, so a long console costs no more to draw than a short
        // one.
        ImGuiListClipper clipper;
        clipper.Begin(int(view.lines.size()));
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const std::string& line = view.lines[size_t(i)];
                // Passing both ends needs no terminator and no format string, so a percent sign in
                // the output prints as it is.
                ImGui::TextUnformatted(line.data(), line.data() + line.size());
            }
        // After the clipper's last step the cursor stands below the final line, so aligning it
        // with the bottom edge brings the newest output into view. Scrolling just when the count
        // changed leaves the user free to scroll back in between.
        if (view.follow && grew) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
}

}  // namespace

// Called every frame, so it returns early while the end hasn't moved. Otherwise it reads up to
// 65536 bytes from the view's start again and splits them anew, rather than adding to the old
// lines; this way a line that was unfinished last time comes out whole.
void gui_debug_program_refresh_console() {
    ProgramConsoleView& view = gui_debug_program_module().console_view;
    const uint64_t end = OutputEnd();
    // The end can't fall below the start unless the output began again, so the old position means
    // nothing any more.
    if (end < view.start) view.start = 0;
    if (end == view.last_end) return;
    uint64_t next = 0;
    view.text = emu_read_program_output(view.start, 65536, &next);
    view.last_end = end;
    view.lines.clear();
    std::string line;
    for (char c : view.text) {
        // Splits at line feeds and drops carriage returns, so "AB\r\nC" gives "AB" and "C". Two
        // line feeds in a row give an empty line, which is kept.
        if (c == '\n') {
            view.lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // Shows a last line that has no line feed yet, such as a prompt. Text that ends in a line feed
    // adds no empty line here.
    if (!line.empty()) view.lines.push_back(line);
}

void gui_debug_program_clear_console() {
    ProgramConsoleView& view = gui_debug_program_module().console_view;
    view.start = OutputEnd();
    // No real end has this value, so the next refresh can't return early. Without it, clearing at
    // an end of 500 would find 500 unchanged and leave the old lines on the screen. The lines
    // themselves go at that refresh, not here.
    view.last_end = UINT64_MAX;
}

void gui_debug_window_program() {
    ImGui::SetNextWindowPos(ImVec2(200, 140), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(560, 400), ImGuiCond_FirstUseEver);
    // The close button clears the setting through this pointer. End must be called even when Begin
    // returns false for a collapsed window; in that case the console isn't refreshed either.
    if (!ImGui::Begin("Program", &config_debug.Program, ImGuiWindowFlags_MenuBar)) {
        ImGui::End();
        return;
    }
    ProgramStatus status;
    emu_get_program_status(status);
    gui_debug_program_refresh_console();
    Menus(status);
    // Pushed after the menus and before the sections, whose tables measure their columns in this
    // font.
    gui_debug_push_font(gui_module().debugger_font);
    ProgramSection(status);
    DevelopmentSection();
    ConsoleSection();
    ImGui::PopFont();
    ImGui::End();
}

// Writes the lines as of the last refresh, so output that arrived since then isn't included. An
// empty path fails before any write and gets the error notification.
bool gui_debug_program_save_console(const std::string& path) {
    std::string text;
    for (const std::string& line : gui_debug_program_module().console_view.lines) {
        text += line;
        text += '\n';
    }
    const bool ok = !path.empty() && WriteFileAtomic(path, text.data(), text.size());
    if (ok)
        gui_notify(kNotifySuccess, nullptr, "Program console saved", path.c_str(), nullptr, kExpiryDefault);
    else
        gui_notify(kNotifyError, nullptr, "Unable to save the program console", path.c_str(), nullptr, kExpiryDefault);
    return ok;
}

bool gui_debug_program_load_symbols(const std::string& path) {
    // A negative result means failure; zero still counts as success. An empty path is reported as
    // a failure whatever the loader returned.
    const bool ok = emu_load_program_symbols(path) >= 0 && !path.empty();
    if (ok)
        gui_notify(kNotifySuccess, nullptr, "Program symbols loaded", path.c_str(), nullptr, kExpiryDefault);
    else
        gui_notify(kNotifyError, nullptr, "Unable to load the program symbols", path.c_str(), nullptr, kExpiryDefault);
    return ok;
}
