// The Call Stack and Symbols windows: the processor's call frames, newest
// first, and the user symbols and automatic labels under a filter; a click
// on an address shows it in the Disassembler.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "cpu/disassembler.h"
#include "debug/debug_disassembly.h"
#include "debug/debug_service.h"
#include "debug/debug_symbols.h"
#include "debug/debug_cpu.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_code.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"

namespace {

// Reads the call stack from the machine on every draw, but keeps the symbol rows in one static
// SymbolListState between frames. gui_debug_symbols_build_list compares the inputs recorded there
// with the current ones and refills the rows when one differs; gui_debug_symbol_list_clear forces
// a refill. The Symbols window edits the filter inside the same state, so its controls come before
// the list is fetched. Without a machine the call stack shows only its bottom row.
constexpr int kTableFlags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterH |
                            ImGuiTableFlags_BordersV | ImGuiTableFlags_ScrollY;

void Colored(int color, const char* text) { gui_debug_colored_text(color, text); }

// The Disassembler opens, when closed, at the address.
void Jump(uint32_t linear) { gui_debug_show_code(linear); }

void Logical(uint16_t selector, uint32_t offset, bool code32) {
    char text[24];
    // Both forms are 13 characters long: 0008:00001234 for 32-bit code, and 0008:1234 plus four
    // spaces for 16-bit code. In a fixed-width font the text after the address then starts at the
    // same place in each row. The 16-bit form drops the upper half of the offset.
    if (code32)
        std::snprintf(text, sizeof text, "%04X:%08X", selector, offset);
    else
        std::snprintf(text, sizeof text, "%04X:%04X    ", selector, offset & 0xFFFF);
    ImGui::SameLine();
    Colored(kDebugCyan, text);
}

// A selectable over the cell that shows `linear` in the Disassembler.
void Link(const char* id, uint32_t linear) {
    if (ImGui::Selectable(id, false, ImGuiSelectableFlags_AllowOverlap, ImVec2(1, 0))) Jump(linear);
}

// The rows of the Symbols window together with the inputs they were built from. A new input that
// affects the rows needs a field here and a test in the builder, or the window keeps showing old
// rows.
struct SymbolListState {
    std::vector<SymbolListEntry> entries;
    bool valid = false;
    uint32_t generation = 0;
    uint32_t change_counter = 0;
    bool auto_symbols = false;
    std::string filter_seen;
    // Edited in place by the text field, which holds at most 63 bytes and the terminator.
    // filter_seen is the text at the last build, and a difference between the two triggers a
    // rebuild.
    char filter[64] = {};
};

SymbolListState& List() {
    static SymbolListState state;
    return state;
}

}  // namespace

void gui_debug_window_call_stack() {
    char cpu_name[32], title[64];
    int kind = emu_core ? int(emu_core->running_config.cpu_kind) : 0;
    // The kind indexes kCpuKinds, so a value outside the table falls back to entry 0, which also
    // names the window when there is no machine.
    if (kind < 0 || kind >= kCpuKindCount) kind = 0;
    std::snprintf(cpu_name, sizeof cpu_name, "Intel %s", kCpuKinds[kind].name);
    // ImGui takes the window's identity from the part after ###, so its position and size survive
    // a change of processor name in the title.
    std::snprintf(title, sizeof title, "%s Call Stack###i386_call_stack", cpu_name);
    ImGui::SetNextWindowPos(ImVec2(223, 101), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(450, 172), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    if (ImGui::Begin(title, &config_debug.CallStack) && ImGui::BeginTable("call_stack", 3, kTableFlags)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Subroutine", ImGuiTableColumnFlags_WidthStretch, 2.2f);
        ImGui::TableSetupColumn("Source", ImGuiTableColumnFlags_WidthStretch, 0.9f);
        ImGui::TableSetupColumn("Return", ImGuiTableColumnFlags_WidthStretch, 0.9f);
        ImGui::TableHeadersRow();
        gui_debug_push_font(gui_module().debugger_font);
        const CpuDebugState* cpu_debug = emu_core ? emu_core->CpuDebugView() : nullptr;
        // An empty stack for the reference to bind to when there is no machine or no debug state;
        // the loop then runs zero times.
        static const CallFrameStack kNone;
        const CallFrameStack& frames = cpu_debug ? cpu_debug->stack_frames : kNone;
        int id = 0;
        for (auto it = frames.rbegin(); it != frames.rend(); ++it, ++id) {
            const CallFrame& f = *it;
            // The labels ##call, ##source and ##return repeat in each row, and the row number on
            // the ID stack keeps their IDs distinct.
            ImGui::PushID(id);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            Link("##call", f.target_linear);
            Logical(f.callee_selector, f.callee_offset, f.callee_code32 != 0);
            if (f.is_interrupt) {
                // Kinds 0 and 1 both read INT, 2 reads IRQ and 3 reads EXC; the mask keeps the
                // index inside the four entries. Kind 2 with vector 8 gives IRQ $08, and
                // kVectorKinds passes the same distinction to the name lookup.
                static const char* const kKinds[4] = {"INT", "INT", "IRQ", "EXC"};
                static const int kVectorKinds[4] = {kDebugVectorSoftware, kDebugVectorSoftware, kDebugVectorHardware,
                                                    kDebugVectorException};
                char text[16], name[16], description[64];
                std::snprintf(text, sizeof text, "%s $%02X", kKinds[f.kind & 3], f.vector);
                ImGui::SameLine();
                Colored(kDebugOrange, text);
                debug_vector_name(f.vector, name, description, true, kVectorKinds[f.kind & 3]);
                if (ImGui::IsItemHovered() && description[0]) ImGui::SetTooltip("%s %s", name, description);
            }
            if (const char* name = debug_symbols_lookup(f.target_linear, nullptr)) {
                ImGui::SameLine();
                Colored(kDebugGreen, name);
            }
            ImGui::TableNextColumn();
            Link("##source", f.origin_linear);
            // Source and return both lie in the caller, so both take their width from
            // caller_code32; only the subroutine column uses callee_code32.
            Logical(f.caller_selector, f.origin_offset, f.caller_code32 != 0);
            ImGui::TableNextColumn();
            Link("##return", f.return_linear);
            Logical(f.return_selector, f.return_offset, f.caller_code32 != 0);
            ImGui::PopID();
        }
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        Colored(kDebugGrey, "----- Bottom of Stack");
        ImGui::TableNextColumn();
        Colored(kDebugGrey, "-----");
        ImGui::TableNextColumn();
        Colored(kDebugGrey, "-----");
        ImGui::PopFont();
        ImGui::EndTable();
    }
    ImGui::End();
    ImGui::PopStyleVar();
}

// Drops the rows and marks them stale, so the next build refills them even if no input changed.
// The filter text stays.
void gui_debug_symbol_list_clear() {
    List().entries.clear();
    List().valid = false;
}

// Rebuilt only when the names, the cache, the switch or the filter moved.
const std::vector<SymbolListEntry>& gui_debug_symbols_build_list() {
    SymbolListState& s = List();
    const Cpu* cpu = emu_core ? emu_core->CpuView() : nullptr;
    const uint32_t counter = cpu ? Disassembler::ChangeCounter(*cpu) : 0;
    // Either valid flag can force a rebuild: the one in this state or the one in the debugger
    // module. With both set, the rows are reused as long as all four recorded inputs still match.
    if (!gui_debug_module().symbol_list_valid || !s.valid || s.generation != debug_symbols_generation() ||
        s.change_counter != counter || s.auto_symbols != config_debug.DisAutoSymbols || s.filter_seen != s.filter) {
        s.valid = true;
        gui_debug_module().symbol_list_valid = true;
        s.generation = debug_symbols_generation();
        s.change_counter = counter;
        s.auto_symbols = config_debug.DisAutoSymbols;
        s.filter_seen = s.filter;
        debug_symbols_list(cpu, s.filter, config_debug.DisAutoSymbols, &s.entries);
        ++debug_window_work().row_builds;
    }
    return s.entries;
}

void gui_debug_window_symbols() {
    ImGui::SetNextWindowPos(ImVec2(264, 168), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(389, 336), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    if (!ImGui::Begin("Symbols", &config_debug.Symbols)) {
        ImGui::End();
        ImGui::PopStyleVar();
        return;
    }
    SymbolListState& s = List();
    ImGui::Checkbox("Automatic Symbols", &config_debug.DisAutoSymbols);
    ImGui::SameLine();
    ImGui::BeginDisabled(!config_debug.DisAutoSymbols);
    ImGui::Checkbox("Dim", &config_debug.DisDimAutoSymbols);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    ImGui::InputTextWithHint("##symbol_filter", "Filter...", s.filter, sizeof s.filter);
    ImGui::Separator();
    // Fetched after the checkbox and the filter field, so an edit made in this frame already shows
    // in the rows below.
    const std::vector<SymbolListEntry>& entries = gui_debug_symbols_build_list();
    // The loop only notes the symbol to remove; the removal waits until the table has ended,
    // because the loop still reads the entries.
    uint32_t remove = 0;
    bool removing = false;
    if (ImGui::BeginTable("symbols_table", 3, kTableFlags)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("Address", ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn("Symbol", ImGuiTableColumnFlags_WidthStretch, 2.0f);
        ImGui::TableSetupColumn("Type", ImGuiTableColumnFlags_WidthFixed, 48);
        ImGui::TableHeadersRow();
        gui_debug_push_font(gui_module().debugger_font);
        ImGuiListClipper clipper;
        clipper.Begin(int(entries.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const SymbolListEntry& e = entries[size_t(i)];
                ImGui::PushID(i);
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                if (ImGui::Selectable("##symbol", false,
                                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap))
                    Jump(e.address);
                // The popup attaches to the item just submitted, the row's selectable, so this
                // must stay ahead of the address text. Automatic labels get no menu.
                if (e.user && ImGui::BeginPopupContextItem("##symbol_menu")) {
                    if (ImGui::MenuItem("Remove Symbol")) {
                        remove = e.address;
                        removing = true;
                    }
                    ImGui::EndPopup();
                }
                char text[16];
                std::snprintf(text, sizeof text, "%08X", e.address);
                ImGui::SameLine();
                Colored(kDebugCyan, text);
                ImGui::TableNextColumn();
                Colored(e.user || !config_debug.DisDimAutoSymbols ? kDebugGreen : kDebugDimGreen, e.name.c_str());
                ImGui::TableNextColumn();
                Colored(e.user ? kDebugOrange : kDebugBrown, e.user ? "User" : "Auto");
                ImGui::PopID();
            }
        }
        ImGui::PopFont();
        ImGui::EndTable();
    }
    if (removing) debug_symbols_remove(remove);
    ImGui::End();
    ImGui::PopStyleVar();
}
