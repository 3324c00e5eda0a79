// The Profiler window's body: the profiler's table of functions and
// interrupt handlers, filtered and sorted by any column, with links into
// the disassembler and an execute breakpoint from each row's menu. The
// window host opens the window and keeps the profiler running only while it
// is visible.
#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "debug/debug_service.h"
#include "debug/debug_cpu.h"
#include "debug/debug_profiler.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/cpu_profiler.h"
#include "machine/korvane_core.h"

namespace {

// Lives on between frames so that the sorted rows can be reused. Each row refers to a profiler
// entry by index, so rows must be rebuilt when the entries change; rebuild, built_entries,
// built_time and seen_generation are what the window compares to decide that.
struct ProfilerWindowState {
    std::vector<ProfilerRow> rows;
    // InputText edits this buffer in place, so it holds at most 63 bytes and a terminating zero.
    char filter[64] = {};
    bool rebuild = true;
    // The entry count and the ImGui time in seconds at the last build; a different count, or an
    // age of a quarter second, makes the rows stale.
    uint32_t built_entries = 0;
    double built_time = -1;
    uint32_t seen_generation = 0;
    // Starts out as the column that carries ImGui's DefaultSort flag below, in the same descending
    // order, so the first build already agrees with the header's arrow.
    int column = kProfilerInclusive;
    bool ascending = false;
};
ProfilerWindowState& window_state() {
    static ProfilerWindowState state;
    return state;
}

// Right-aligns by moving the cursor over the unused width: text 35 pixels wide in a cell with 90
// left moves 55 to the right. Text wider than the cell stays at the left edge. The width is
// rounded up so that the last glyph isn't cut by a fraction of a pixel.
void TextRight(int color, const char* text) {
    const float width = std::ceil(ImGui::CalcTextSize(text).x);
    const float room = ImGui::GetContentRegionAvail().x;
    if (room > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - width);
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(color));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void NumberCell(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu", (unsigned long long)value);
    TextRight(kDebugWhite, text);
}

void DashCell() { TextRight(kDebugGrey, "-"); }

// A total of zero, before any cycle is charged, prints 0.00% instead of dividing by zero. A value
// of 50 out of 400 prints 12.50%.
void PercentCell(uint64_t value, uint64_t total) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f%%", total ? double(value) * 100.0 / double(total) : 0.0);
    TextRight(kDebugWhite, text);
}

// Keeps the row menu from adding a second breakpoint at the same address. Ranges don't count, even
// if they cover the address. With no CPU to ask it answers true, which makes the caller add
// nothing.
bool HasExecuteBreakpoint(uint32_t address) {
    const Cpu* cpu = emu_core ? emu_core->CpuView() : nullptr;
    if (cpu == nullptr) return true;
    for (const Breakpoint& b : cpu->debug_state.breakpoints)
        if (!b.is_range && b.start == address && (b.access & kBreakExecute)) return true;
    return false;
}

// A width of 0 marks the stretching column; the others give a fixed width in pixels.
struct Column {
    const char* name;
    float width;
    const char* tooltip;
};
// The order is a contract: Row fills its cells in this order, and the index of a clicked header
// goes to the row builder as the sort column. The count of 12 is repeated in the window's
// BeginTable call and its two loops.
const Column kColumns[12] = {
    {"Function", 0, "Symbol name (green: manual, yellow: automatic)"},
    {"Address", 70, "Function entry linear address"},
    {"Vector", 52, "Interrupt vector, for interrupt, exception and software interrupt handlers"},
    {"Calls", 45, "Times the function was called"},
    {"Calls/Frame", 91, "Average calls per frame"},
    {"Incl. Cycles", 87, "Cycles in the function and everything it calls, excluding interrupts"},
    {"Incl. %", 55, "Inclusive cycles as a percentage of all profiled cycles"},
    {"Excl. Cycles", 90, "Cycles in the function's own code only"},
    {"Excl. %", 58, "Exclusive cycles as a percentage of all profiled cycles"},
    {"Avg", 53, "Average inclusive cycles per completed call"},
    {"Min", 51, "Fewest inclusive cycles in a completed call"},
    {"Max", 52, "Most inclusive cycles in a completed call"},
};

// Draws one table row, cell by cell in the order of kColumns. Entry 0 is the root, which is no
// function: it has no address, menu or call figures, and shows its own cycles and their percentage
// only.
void Row(const CpuProfiler& p, const ProfilerRow& row) {
    const ProfileEntry& e = p.entries[row.entry];
    const bool root = row.entry == 0;
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // The ID comes from the entry, not from the row's position, so an open menu stays with its
    // function when a rebuild sorts the rows differently.
    ImGui::PushID(row.entry);
    const ImVec2 start = ImGui::GetCursorPos();
    // The label is hidden and the item spans all columns, which makes the whole row clickable.
    // AllowOverlap lets the vector cell drawn over it still notice the mouse for its tooltip.
    if (ImGui::Selectable("##row", false, ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap) &&
        !root)
        gui_debug_show_code(e.key);
    // Attaches to the item submitted last, so it has to follow the Selectable directly.
    if (!root && ImGui::BeginPopupContextItem("##row_menu")) {
        // The table is drawn in the debugger font; taking it off gives the menu the font of the
        // other menus. It must be pushed again before the popup ends, or the window's own PopFont
        // would find the stack one short.
        ImGui::PopFont();
        // A false answer also proves that emu_core is set, so the next line uses it without a
        // check.
        if (ImGui::MenuItem("Add Breakpoint") && !HasExecuteBreakpoint(e.key))
            emu_core->AddBreakpoint(e.key, e.key, kBreakExecute, kSpaceLinear);
        gui_debug_push_font(gui_module().debugger_font);
        ImGui::EndPopup();
    }
    // Goes back to where the Selectable began, so that the name is drawn on top of it instead of
    // below.
    ImGui::SetCursorPos(start);
    const int name_color = root ? kDebugOrange : row.is_user ? kDebugGreen : kDebugYellow;
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(row.name.empty() ? kDebugGrey : name_color));
    ImGui::TextUnformatted(row.name.empty() ? "-" : row.name.c_str());
    ImGui::PopStyleColor();
    ImGui::PopID();

    ImGui::TableNextColumn();
    char text[32];
    if (root) {
        ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugGrey));
        ImGui::TextUnformatted(" --------");
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugCyan));
        ImGui::Text(" %08X", e.key);
    }
    ImGui::PopStyleColor();
    ImGui::TableNextColumn();
    // Entries of kind 2 are the ones whose vector field is shown; the rest get a grey placeholder.
    if (!root && e.kind == 2) {
        ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugViolet));
        ImGui::Text(" %02X", e.vector);
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            char name[16], description[64];
            debug_vector_name(e.vector, name, description, true, kDebugVectorAny);
            ImGui::SetTooltip("%s", description);
        }
    } else {
        ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugGrey));
        ImGui::TextUnformatted(" --");
        ImGui::PopStyleColor();
    }
    const uint64_t inclusive = gui_debug_profiler_inclusive(e);
    const uint32_t completed = gui_debug_profiler_completed(e);
    ImGui::TableNextColumn();
    root ? DashCell() : NumberCell(e.calls);
    ImGui::TableNextColumn();
    if (root || p.frame_counter == 0) {
        DashCell();
    } else {
        std::snprintf(text, sizeof text, "%.2f", double(e.calls) / double(p.frame_counter));
        TextRight(kDebugWhite, text);
    }
    ImGui::TableNextColumn();
    root ? DashCell() : NumberCell(inclusive);
    ImGui::TableNextColumn();
    root ? DashCell() : PercentCell(inclusive, p.total_charged);
    ImGui::TableNextColumn();
    NumberCell(e.self_time);
    ImGui::TableNextColumn();
    PercentCell(e.self_time, p.total_charged);
    // With no completed call there is no average, minimum or maximum, so these cells show a dash;
    // the test also keeps the division below from dividing by zero.
    const bool timed = !root && completed > 0;
    ImGui::TableNextColumn();
    // Whole-number division drops the fraction: 1003 cycles over 4 calls show as 250.
    timed ? NumberCell(inclusive / completed) : DashCell();
    ImGui::TableNextColumn();
    timed ? NumberCell(gui_debug_profiler_min(e)) : DashCell();
    ImGui::TableNextColumn();
    timed ? NumberCell(gui_debug_profiler_max(e)) : DashCell();
}

}  // namespace

// Drops the cached rows, whose entry indexes may no longer fit the profiler's table, and forces a
// build at the next draw. The filter and the sort order stay as the user set them.
void gui_debug_profiler_reset_rows() {
    ProfilerWindowState& s = window_state();
    s.rows.clear();
    s.built_entries = 0;
    s.rebuild = true;
}

// Draws the toolbar, then the table. The sort order is read before the rows are built and the rows
// are built before they are drawn, so a click on a header or on Reset and an edit of the filter
// take effect in the same frame.
void gui_debug_window_profiler() {
    const CpuProfiler* p = emu_core ? emu_core->ProfilerView() : nullptr;
    if (p == nullptr || p->entries == nullptr) return;
    // Comes before every read of the counters, so the totals line and the rows show the same
    // state.
    emu_core->ChargeProfiler();
    ProfilerWindowState& s = window_state();
    // Code elsewhere can ask for a rebuild by changing the generation; remembering the value seen
    // makes each change count once.
    if (s.seen_generation != gui_debug_profiler_module().rows_generation) {
        s.seen_generation = gui_debug_profiler_module().rows_generation;
        s.rebuild = true;
    }
    if (ImGui::Button(gui_debug_profiler_paused ? "Resume" : "Pause"))
        gui_debug_profiler_paused = !gui_debug_profiler_paused;
    ImGui::SameLine();
    if (ImGui::Button("Reset")) {
        emu_core->ResetProfiler();
        s.rebuild = true;
    }
    ImGui::SameLine();
    // Read after the Reset button so that the line shows the new count. The root entry isn't
    // counted as a function: 43 entries give 42, and the test for zero keeps the unsigned
    // subtraction from wrapping.
    const uint32_t entries = p->entry_count;
    ImGui::Text("Functions: %u  Frames: %u  Cycles: %llu", entries > 0 ? entries - 1 : 0, p->frame_counter,
                (unsigned long long)p->total_charged);
    // What share of the instructions since power-on ran as compiled code,
    // and what share blocks handed to the interpreter inside themselves.
    if (const Cpu* cpu = emu_core->CpuView(); cpu != nullptr && cpu->DynarecEnabled()) {
        ImGui::SameLine();
        ImGui::Text(" Compiled: %.1f%%  Interpreted in blocks: %.1f%%", cpu->CompiledShare() * 100.0,
                    cpu->InterpretedInBlockShare() * 100.0);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip(
                "Of the guest instructions since power-on: those run as translated host code, and "
                "those the recompiler's blocks ran through the interpreter");
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    if (ImGui::InputTextWithHint("##profiler_filter", "Filter...", s.filter, sizeof s.filter)) s.rebuild = true;
    ImGui::Separator();

    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_Hideable | ImGuiTableFlags_Sortable |
                                  ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterH | ImGuiTableFlags_BordersV |
                                  ImGuiTableFlags_ScrollY;
    // EndTable may be called only if BeginTable returned true, so leaving here is balanced.
    if (!ImGui::BeginTable("profiler_table", 12, flags)) return;
    // Keeps the header row in view while the list scrolls; ImGui wants this before the first row.
    ImGui::TableSetupScrollFreeze(0, 1);
    for (int c = 0; c < 12; ++c) {
        // For the stretching first column the number passed below is a weight, 2.0, and for the
        // others it is a width in pixels. NoHide keeps the name column from being switched off.
        ImGuiTableColumnFlags f = c == 0 ? ImGuiTableColumnFlags_WidthStretch | ImGuiTableColumnFlags_NoHide
                                         : ImGuiTableColumnFlags_WidthFixed;
        // From Calls onwards the columns hold numbers, where the first click on a header should
        // bring the largest to the top.
        if (c >= 3) f |= ImGuiTableColumnFlags_PreferSortDescending;
        if (c == kProfilerInclusive) f |= ImGuiTableColumnFlags_DefaultSort;
        ImGui::TableSetupColumn(kColumns[c].name, f, c == 0 ? 2.0f : kColumns[c].width);
    }
    // The header row is submitted by hand, rather than with TableHeadersRow, so that each header
    // can have a tooltip.
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    for (int c = 0; c < 12; ++c) {
        // False for a column that is hidden or scrolled out of view.
        if (!ImGui::TableSetColumnIndex(c)) continue;
        ImGui::TableHeader(kColumns[c].name);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kColumns[c].tooltip);
    }
    // ImGui also marks the specs dirty when the table first appears, which is how the default sort
    // or a restored one arrives. The flag must be cleared here, or the rows would be rebuilt every
    // frame.
    if (ImGuiTableSortSpecs* specs = ImGui::TableGetSortSpecs()) {
        if (specs->SpecsDirty && specs->SpecsCount > 0) {
            s.column = specs->Specs[0].ColumnIndex;
            s.ascending = specs->Specs[0].SortDirection == ImGuiSortDirection_Ascending;
            s.rebuild = true;
            specs->SpecsDirty = false;
        }
    }
    const double now = ImGui::GetTime();
    // Filtering and sorting every frame would be wasteful, so the rows are reused for up to a
    // quarter second unless something asked for a rebuild or the entry count changed. The figures
    // in a row are still read live from its entry; the order and the filtering are what can lag.
    if (s.rebuild || s.built_entries != p->entry_count || now - s.built_time >= 0.25) {
        s.rows = gui_debug_profiler_build_rows(*p, s.filter, s.column, s.ascending);
        ++debug_window_work().row_builds;
        s.built_entries = p->entry_count;
        s.built_time = now;
        s.rebuild = false;
    }
    gui_debug_push_font(gui_module().debugger_font);
    // Calls Row just for the rows in view, so the cost of a frame doesn't grow with the number of
    // functions. The clipper relies on all rows being equally high.
    ImGuiListClipper clipper;
    clipper.Begin(int(s.rows.size()));
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) Row(*p, s.rows[size_t(i)]);
    ImGui::PopFont();
    ImGui::EndTable();
}
