/*
 * Draws the debugger's "Program" window: the state of the DOS program being run, the development
 * ports and GDB server, and the program's console output. Each visible frame fetches a status
 * snapshot and refreshes the console cache before drawing, so the menus and sections work from the
 * same data. The cache, in the module's console_view, holds the text and its split lines and is
 * rebuilt only when the output's running total changes. Clearing moves the view's start position
 * and leaves the guest's output alone.
 */
#include "gui/gui_debug_program.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "front/config.h"
#include "devices/guest_port.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "debug/debug_servers.h"
#include "gui/gui.h"
#include "machine/korvane_core.h"

GuiProgramModule& gui_debug_program_module() {
    static GuiProgramModule state;
    return state;
}

namespace {

// The debugger palette's text colours.
const ImVec4 kViolet(0.70f, 0.55f, 1.00f, 1.0f);
const ImVec4 kCyan(0.30f, 0.85f, 0.95f, 1.0f);
const ImVec4 kWhite(1.00f, 1.00f, 1.00f, 1.0f);
const ImVec4 kGrey(0.55f, 0.55f, 0.55f, 1.0f);
const ImVec4 kGreen(0.35f, 0.85f, 0.35f, 1.0f);
const ImVec4 kAmber(1.00f, 0.70f, 0.20f, 1.0f);
const ImVec4 kRed(1.00f, 0.35f, 0.35f, 1.0f);
const ImVec4 kYellow(1.00f, 0.90f, 0.30f, 1.0f);
const ImVec4 kOrange(1.00f, 0.60f, 0.25f, 1.0f);

// The console's running total serves as a position in the output; it is 0 without a core or guest
// port.
uint64_t OutputEnd() {
    const GuestPort* port = emu_core ? emu_core->GuestPortView() : nullptr;
    return port ? port->console.total : 0;
}

// Refers to the item submitted just before, so call it directly after that widget. Disabled items
// are included, which lets a greyed menu entry still explain itself.
void Tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

void Header(const char* text) {
    ImGui::TextColored(kCyan, "%s", text);
    ImGui::Separator();
}

bool BeginTable(const char* id) {
    const float digit = ImGui::CalcTextSize("0").x;
    if (!ImGui::BeginTable(id, 2)) return false;
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, std::ceil(10 * digit));
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed, std::ceil(34 * digit));
    return true;
}

// Leaves the cursor in the value column; further values on the row need SameLine, or they wrap
// below the first.
void Label(const char* text) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::TextColored(kViolet, "%s", text);
    ImGui::TableNextColumn();
}

void Menus() {
    ProgramConsoleView& view = gui_debug_program_module().console_view;
    if (!ImGui::BeginMenuBar()) return;
    if (ImGui::BeginMenu("File")) {
        // Copies the text as it was read, carriage returns included, not the split lines on
        // screen.
        if (ImGui::MenuItem("Copy Console", nullptr, false, !view.lines.empty()))
            ImGui::SetClipboardText(view.text.c_str());
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Program")) {
        const bool game = emu_game_is_open();
        // This item follows the stop-at-entry option, while the one below passes true whatever the
        // option says.
        if (ImGui::MenuItem("Run Again", nullptr, false, game))
            emu_program_relaunch(nullptr, emu_program_stop_at_entry_option());
        Tooltip("Rebuilds the game's disk from its folder and runs its program through ZAZAVA.");
        if (ImGui::MenuItem("Run Again, Stop at Entry", nullptr, false, game)) emu_program_relaunch(nullptr, true);
        ImGui::Separator();
        if (ImGui::MenuItem("Clear Console", nullptr, false, !view.lines.empty())) gui_debug_program_clear_console();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Settings")) {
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

void ProgramSection(const ProgramStatus& s) {
    Header("PROGRAM");
    // Returns before the table is begun, so there is no EndTable to match.
    if (s.runs == 0) {
        ImGui::TextColored(kGrey, "NO PROGRAM");
        ImGui::TextColored(kGrey, "Run one through ZAZAVA: Program > Run Again,");
        ImGui::TextColored(kGrey, "--run or --target debug.");
        return;
    }
    if (!BeginTable("##program")) return;
    Label("STATE");
    // Termination is looked at only once the program is not running; 255 then tells a failed load
    // from an ordinary exit.
    if (s.state == 1)
        ImGui::TextColored(kGreen, "RUNNING");
    else if (s.termination == 255)
        ImGui::TextColored(kRed, "NOT LOADED");
    else
        ImGui::TextColored(kAmber, "EXITED");
    ImGui::SameLine();
    ImGui::TextColored(kGrey, "RUN %u", s.runs);
    Label("PATH");
    ImGui::TextColored(kWhite, "%s", s.path.c_str());
    Label("HOST");
    if (s.host_path.empty()) {
        ImGui::TextColored(kGrey, "NOT IN THE GAME'S FOLDER");
    } else {
        // Either separator ends the folder part: "/games/demo/MAIN.EXE" shows as MAIN.EXE, and a
        // path without one is shown whole. The tooltip carries the full path.
        const size_t cut = s.host_path.find_last_of("/\\");
        ImGui::TextColored(kWhite, "%s",
                           cut == std::string::npos ? s.host_path.c_str() : s.host_path.c_str() + cut + 1);
        Tooltip(s.host_path.c_str());
    }
    Label("FORMAT");
    // The flag is tested first, since such a program also has real-mode segments. Otherwise CS
    // tells the two apart: DOS starts a COM file with CS equal to its PSP, while an EXE's code
    // lies in its load image after the PSP.
    ImGui::TextColored(kOrange, "%s", (s.flags & 4) ? "DJGPP COFF" : (s.psp == s.cs ? "COM" : "MZ EXE"));
    Label("PSP");
    ImGui::TextColored(kWhite, "$%04X", s.psp);
    ImGui::SameLine();
    ImGui::TextColored(kViolet, "LOAD");
    ImGui::SameLine();
    ImGui::TextColored(kWhite, "$%04X", s.load_segment);
    Label("ENTRY");
    ImGui::TextColored(kWhite, "%04X:%04X", s.cs, s.ip);
    ImGui::SameLine();
    // Real-mode linear address, segment times 16 plus offset: 1234:0010 gives $00012350.
    ImGui::TextColored(kGrey, "$%08X", unsigned(s.cs) * 16u + s.ip);
    Label("STACK");
    ImGui::TextColored(kWhite, "%04X:%04X", s.ss, s.sp);
    Label("BASE");
    ImGui::TextColored(kWhite, "$%08X", s.base);
    Tooltip("Program symbols with plain addresses and gdb's program mode count from here");
    ImGui::SameLine();
    if (s.base_reported)
        ImGui::TextColored(kGreen, "REPORTED");
    else
        ImGui::TextColored(kGrey, "LOAD SEGMENT");
    ImGui::SameLine();
    ImGui::TextColored(kGrey, "%d-BIT", int(s.code_size));
    if (s.base_reported) {
        Label("SELECTORS");
        ImGui::TextColored(kViolet, "CS");
        ImGui::SameLine();
        ImGui::TextColored(kWhite, "$%04X", s.code_selector);
        ImGui::SameLine();
        ImGui::TextColored(kViolet, "DS");
        ImGui::SameLine();
        ImGui::TextColored(kWhite, "$%04X", s.data_selector);
    }
    Label("SYMBOLS");
    if (s.symbol_file.empty()) {
        ImGui::TextColored(kGrey, "NONE");
    } else {
        ImGui::TextColored(kWhite, "%d", int(s.symbols));
        ImGui::SameLine();
        const size_t cut = s.symbol_file.find_last_of("/\\");
        ImGui::TextColored(kGrey, "%s",
                           cut == std::string::npos ? s.symbol_file.c_str() : s.symbol_file.c_str() + cut + 1);
        Tooltip(s.symbol_file.c_str());
    }
    // Types 0 to 3 are those DOS reports through INT 21h function 4Dh; 255 lies outside that set.
    // An unlisted type leaves the exit code standing alone.
    if (s.state == 2) {
        Label("EXIT CODE");
        ImGui::TextColored(kWhite, "%d", s.exit_code);
        ImGui::SameLine();
        switch (s.termination) {
            case 0: ImGui::TextColored(kGreen, "NORMAL"); break;
            case 1: ImGui::TextColored(kYellow, "CTRL-BREAK"); break;
            case 2: ImGui::TextColored(kYellow, "CRITICAL ERROR"); break;
            case 3: ImGui::TextColored(kCyan, "RESIDENT"); break;
            case 255: ImGui::TextColored(kRed, "NOT LOADED"); break;
            default: break;
        }
    }
    ImGui::EndTable();
}

void OnOff(bool on, const char* on_text = "ON") {
    if (on)
        ImGui::TextColored(kGreen, "%s", on_text);
    else
        ImGui::TextColored(kGrey, "OFF");
}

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
    // One snapshot serves the whole row, so its state and port belong together.
    const DebugGdbStatus gdb = debug_gdb_status();
    if (gdb.running) {
        if (gdb.connected)
            ImGui::TextColored(kAmber, "CONNECTED");
        else
            ImGui::TextColored(kGreen, "LISTENING");
        ImGui::SameLine();
        ImGui::TextColored(kGrey, "127.0.0.1:%u", unsigned(gdb.port));
    } else {
        ImGui::TextColored(kGrey, "OFF");
    }
    ImGui::EndTable();
}

void ConsoleSection() {
    ProgramConsoleView& view = gui_debug_program_module().console_view;
    ImGui::NewLine();
    ImGui::TextColored(kCyan, "CONSOLE");
    ImGui::SameLine();
    ImGui::TextColored(kGrey, "%u LINES", unsigned(view.lines.size()));
    ImGui::Separator();
    // Compared before the child window begins, so the count is kept up to date even when the child
    // is clipped. Any difference counts, including a drop after a clear.
    const bool grew = view.lines.size() != view.last_line_count;
    view.last_line_count = view.lines.size();
    if (!ImGui::BeginChild("##program_console", ImVec2(0, 0), ImGuiChildFlags_Borders,
                           ImGuiWindowFlags_HorizontalScrollbar)) {
        // ImGui wants EndChild even when BeginChild returned false, unlike tables and menus.
        ImGui::EndChild();
        return;
    }
    if (view.lines.empty()) {
        ImGui::TextColored(kGrey, "NO OUTPUT");
    } else {
        // Submits only the rows in view, so a long console costs little per frame.
        ImGuiListClipper clipper;
        clipper.Begin(int(view.lines.size()));
        while (clipper.Step())
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const std::string& line = view.lines[size_t(i)];
                // Passed by range and unformatted, so a percent sign in the guest's output is
                // plain text.
                ImGui::TextUnformatted(line.data(), line.data() + line.size());
            }
        // The clipper has left the cursor after the last row, so this scrolls to the bottom. Doing
        // it only on a change lets the user scroll back while the program is quiet.
        if (view.follow && grew) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
}

}  // namespace

void gui_debug_program_refresh_console() {
    ProgramConsoleView& view = gui_debug_program_module().console_view;
    const uint64_t end = OutputEnd();
    // A total below the start means that counting began anew, so a start left by an earlier clear
    // no longer applies.
    if (end < view.start) view.start = 0;
    // Skips the read and the split on frames without new output.
    if (end == view.last_end) return;
    uint64_t next = 0;
    view.text = emu_read_program_output(view.start, 65536, &next);
    view.last_end = end;
    view.lines.clear();
    std::string line;
    for (char c : view.text) {
        // "A\r\nB" becomes the lines "A" and "B": the line feed ends a line and carriage returns
        // are dropped.
        if (c == '\n') {
            view.lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // Shows an unfinished line, such as a prompt, at once; text ending in a line feed adds no
    // empty row.
    if (!line.empty()) view.lines.push_back(line);
}

void gui_debug_program_clear_console() {
    ProgramConsoleView& view = gui_debug_program_module().console_view;
    view.start = OutputEnd();
    // No real total matches this value, so the next refresh rereads from the new start even
    // without new output. The old lines stay until then, as this function doesn't empty them.
    view.last_end = UINT64_MAX;
}

void gui_debug_window_program() {
    ImGui::SetNextWindowPos(ImVec2(200, 140), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(560, 400), ImGuiCond_FirstUseEver);
    // End is due even when Begin returns false. A collapsed window skips the refresh and catches
    // up when it is shown again.
    if (!ImGui::Begin("Program", &config_debug.Program, ImGuiWindowFlags_MenuBar)) {
        ImGui::End();
        return;
    }
    ProgramStatus status;
    emu_get_program_status(status);
    // Runs before the menus, whose Copy and Clear items are enabled by the cached lines.
    gui_debug_program_refresh_console();
    Menus();
    // Pushed after the menus, which therefore keep the ordinary font. The same test guards
    // PopFont, so the font must not change between the two.
    if (gui_module().debugger_font) ImGui::PushFont(gui_module().debugger_font, 0.0f);
    ProgramSection(status);
    DevelopmentSection();
    ConsoleSection();
    if (gui_module().debugger_font) ImGui::PopFont();
    ImGui::End();
}
