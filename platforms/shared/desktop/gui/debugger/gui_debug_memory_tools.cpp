/*
 * Draws the Memory Search, Memory Watches and Memory Breakpoints windows and runs the searches
 * behind the first. Each window function first moves pending requests from the memory workspace
 * into the shared open flags, then returns if its flag is clear. Search input lives in one
 * persistent set of fields: the tabs edit it, and the new, apply and find-all functions parse it,
 * call the search engine and leave any failure as text for the window to show. Results, watches
 * and breakpoints belong to the debug layer and are read again each frame. Deleting a single watch
 * or breakpoint waits until its table has been closed.
 */
#include "gui/debugger/gui_debug_memory_tools.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/memory/debug_memory_lists.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/notify.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_memory_window.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"

namespace {

constexpr const char* kNoAddress = "This memory has no linear, physical or I/O address";
constexpr int kTableFlags =
    ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;

// Turns one-shot requests into open windows. Requests can only open a window, never close one. All
// three window functions call this, so whichever runs first serves every request and the order of
// the windows does not matter.
void TakeRequests() {
    MemoryWorkspaceRequests& r = gui_debug_memory_requests();
    MemoryToolWindows& w = gui_debug_memory_tool_windows();
    if (r.watches_window) w.watches = true;
    if (r.search_window) {
        w.search = true;
        // Handed over only together with an open request, so a search window that is already up
        // keeps its tab otherwise.
        w.search_tab_request = r.search_mode;
    }
    if (r.breakpoints_window) w.breakpoints = true;
    // Resetting to defaults consumes the requests; left in place, they would reopen a window as
    // soon as the user closed it.
    r = MemoryWorkspaceRequests();
}

// Position and size apply only the first time a window is seen, so later moves by the user are
// kept. Every call needs a matching EndToolWindow, even when this returns false for a collapsed
// window, because ImGui requires End after each Begin and the rounding is still pushed.
bool BeginToolWindow(const char* title, bool* open, float x, float y, float width, float height) {
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    return ImGui::Begin(title, open);
}

void EndToolWindow() {
    ImGui::End();
    ImGui::PopStyleVar();
}

// Applies to the item submitted just before the call, so it has to follow its control directly.
// ImGui does not report hovering for a disabled item by default, so greyed-out controls show no
// tooltip.
void Tooltip(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) ImGui::SetTooltip("%s", text);
}

// A label in the next column, lined up with the control in the column after.
void LabelCell(const char* label) {
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::TableNextColumn();
}

// Returns true when an entry is clicked, even the one already chosen. The count must be at least
// 1. The clamp protects only the preview text: an index of 9 among 4 items shows the last one, but
// the stored index stays 9 until the user picks another.
bool Combo(const char* id, int* index, const char* const* items, int count) {
    ImGui::SetNextItemWidth(gui_menu_width(items, count));
    bool changed = false;
    if (ImGui::BeginCombo(id, items[std::clamp(*index, 0, count - 1)])) {
        for (int i = 0; i < count; ++i)
            if (ImGui::Selectable(items[i], i == *index)) {
                *index = i;
                changed = true;
            }
        ImGui::EndCombo();
    }
    return changed;
}

// ---- Memory Search ---------------------------------------------------------------

const char* const kWidths[] = {"8 bit", "16 bit", "32 bit", "64 bit"};
const char* const kEndians[] = {"Little", "Big"};
const char* const kTypes[] = {"Hex", "Signed", "Unsigned"};
// The chosen index is cast straight to MemoryCompare, so this order has to match that enum.
const char* const kOperators[] = {"<", ">", "=", "!=", "<=", ">="};
// Cast to MemorySearchReference by index in the same way. Entries 2 and 3 are the ones that need a
// typed number.
const char* const kReferences[] = {"previous", "initial", "number", "previous +"};
const char* const kPatternTypes[] = {"Hex + wildcards", "ASCII text"};

// Parses both range fields, stopping at the first bad one. On failure the outputs may be only
// partly written, so callers must return without using them.
bool ReadRange(MemorySearchFields& f, uint32_t* start, uint32_t* size) {
    if (debug_parse_search_number(f.start, start) && debug_parse_search_number(f.size, size)) return true;
    f.error = "Invalid range";
    return false;
}

// Has to run under the same pushed row ID as the OpenPopup call, since that ID ties the popup to
// its own result. The length is in bytes and gives an inclusive end.
void ResultMenu(const MemoryAddress& at, uint32_t length) {
    if (!ImGui::BeginPopup("##search_result_menu")) return;
    const MemorySearch& s = debug_memory_search();
    if (ImGui::MenuItem("Add Watch")) debug_add_search_watch(at, length, s.big_endian);
    if (ImGui::MenuItem("Add Bookmark...")) {
        // For offset $1000 and length 4 the last byte is $1003. A length of zero falls back to the
        // single address instead of wrapping below it.
        const uint32_t end = at.offset + (length > 0 ? length - 1 : 0);
        gui_debug_request_add_bookmark(at, end);
    }
    // The breakpoint call runs only when the item is clicked, and a refusal is reported because
    // this space may have no address that a breakpoint can use.
    if (ImGui::MenuItem("Add Breakpoint") &&
        !debug_add_memory_breakpoint(at, at.offset + (length > 0 ? length - 1 : 0), kBreakRead | kBreakWrite))
        gui_notify(kNotifyWarning, nullptr, kNoAddress, nullptr, nullptr, kExpiryDefault);
    ImGui::EndPopup();
}

void ValueCell(uint64_t value, bool valid, int width, int type, int color) {
    ImGui::TableNextColumn();
    if (!valid)
        gui_debug_text(kDebugGrey, "--");
    else
        gui_debug_text(color, "%s", debug_search_value_text(value, width, type).c_str());
}

// Shows the outcome of either kind of search. A nonzero pattern length means byte matches with two
// columns; otherwise the rows are value candidates with four. The layout follows the stored
// search, not the open tab, so switching tabs leaves the results as they are.
void SearchResults(const MemorySearchFields& f) {
    const MemorySearch& s = debug_memory_search();
    const bool matches = s.pattern_length > 0;
    ImGui::Separator();
    gui_debug_text(kDebugViolet, "%s", matches ? "MATCHES" : "CANDIDATES");
    ImGui::SameLine();
    gui_debug_text(kDebugWhite, "%llu", static_cast<unsigned long long>(s.count));
    // The count covers every hit, while the table goes only by the rows held in the results list,
    // so the difference is announced.
    if (s.count > kMemorySearchMaxRows) {
        ImGui::SameLine();
        gui_debug_text(kDebugGrey, "(FIRST %d SHOWN)", int(kMemorySearchMaxRows));
    }
    gui_debug_push_font(gui_module().debugger_font);
    if (ImGui::BeginTable("##search_results", matches ? 2 : 4, kTableFlags)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableSetupColumn("ADDRESS");
        if (matches) {
            ImGui::TableSetupColumn("BYTES", ImGuiTableColumnFlags_WidthStretch);
        } else {
            ImGui::TableSetupColumn("VALUE");
            ImGui::TableSetupColumn("PREVIOUS");
            ImGui::TableSetupColumn("INITIAL", ImGuiTableColumnFlags_WidthStretch);
        }
        ImGui::TableHeadersRow();
        // Only the display type comes from the live fields and takes effect at once. Width and
        // byte order come from the stored search, so changing those boxes does not reinterpret
        // existing results.
        const int type = std::clamp(f.type, 0, 2);
        ImGuiListClipper clipper;
        // The clipper limits the loop to visible rows, which also limits how much memory is read
        // each frame.
        clipper.Begin(int(s.results.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const MemorySearchRow& row = s.results[size_t(i)];
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                // Row-specific IDs keep the popups and selectables of different rows apart. The
                // matching PopID closes the loop body.
                ImGui::PushID(i);
                char address[16];
                std::snprintf(address, sizeof address, "%08X", row.offset);
                ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugCyan));
                const bool clicked = ImGui::Selectable(address, false, ImGuiSelectableFlags_SpanAllColumns);
                ImGui::PopStyleColor();
                // Rows store just an offset; the rest of the address comes from the space that was
                // searched, which may differ from the one in the active view.
                MemoryAddress at = s.space;
                at.offset = row.offset;
                if (clicked) gui_debug_memory_show(at);
                Tooltip("Click to go there, right click for more");
                if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##search_result_menu");
                // Capped at 16 to fit the two buffers below: a 20-byte pattern shows its first 16
                // bytes. Its result also sets the length used by the row's menu.
                const uint32_t shown = matches ? std::min<uint32_t>(s.pattern_length, 16) : uint32_t(s.width);
                ResultMenu(at, shown);
                if (matches) {
                    ImGui::TableNextColumn();
                    uint8_t bytes[16], status[16];
                    debug_read_memory(s.space, row.offset, bytes, status, shown);
                    for (uint32_t k = 0; k < shown; ++k) {
                        if (k > 0) ImGui::SameLine(0, ImGui::CalcTextSize(" ").x);
                        // Status is kept per byte, so an unreadable byte becomes "--" without
                        // hiding its neighbours.
                        if (status[k] <= kMemoryReadOnly)
                            gui_debug_text(kDebugWhite, "%02X", bytes[k]);
                        else
                            gui_debug_text(kDebugGrey, "--");
                    }
                } else {
                    uint64_t now = 0;
                    // Read from memory on each frame, so VALUE moves while the machine runs,
                    // whereas PREVIOUS and INITIAL come from the stored row.
                    const bool valid = debug_read_memory_value(at, s.width, s.big_endian, &now);
                    ValueCell(now, valid, s.width, type, kDebugWhite);
                    ValueCell(row.previous, true, s.width, type, kDebugOrange);
                    ValueCell(row.first, true, s.width, type, kDebugGrey);
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopFont();
}

// Edits the fields for a value search. The usual order is New Search to capture candidates, then
// Apply as often as needed to narrow them, with Undo for the last step.
void ValuesTab(MemorySearchFields& f) {
    if (ImGui::BeginTable("##search_format", 6, ImGuiTableFlags_SizingFixedFit)) {
        LabelCell("Width");
        Combo("##search_width", &f.width_index, kWidths, 4);
        LabelCell("Endian");
        Combo("##search_endian", &f.endian, kEndians, 2);
        LabelCell("Type");
        Combo("##search_type", &f.type, kTypes, 3);
        Tooltip("How values are typed and shown");
        ImGui::EndTable();
    }
    ImGui::Checkbox("Aligned", &f.aligned);
    Tooltip("Only addresses that are a multiple of the width");
    ImGui::SameLine(0, 16);
    if (ImGui::Button("New Search")) gui_debug_memory_search_new();
    Tooltip("Snapshots the range, every value becomes a candidate");

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Value is");
    ImGui::SameLine();
    Combo("##search_operator", &f.compare, kOperators, 6);
    ImGui::SameLine();
    Combo("##search_reference", &f.reference, kReferences, 4);
    Tooltip("previous: at the last Apply\ninitial: at New Search");
    ImGui::SameLine();
    // The number is disabled for "previous" and "initial", matching gui_debug_memory_search_apply,
    // which does not parse it for those two.
    const bool needs_value = f.reference == 2 || f.reference == 3;
    ImGui::BeginDisabled(!needs_value);
    // Room for 20 characters: enough for the lowest signed 64-bit value, a minus sign and 19
    // digits, and for the largest unsigned one, 20 digits.
    ImGui::SetNextItemWidth(ImGui::CalcTextSize("-0000000000000000000").x + ImGui::GetStyle().FramePadding.x * 2);
    ImGui::InputText("##search_value", f.value, sizeof f.value);
    ImGui::EndDisabled();
    Tooltip(f.type == 0 ? "Hex value, negative to go down" : "Decimal, or hex with $\nNegative to go down");

    const MemorySearch& s = debug_memory_search();
    // Apply needs a captured set of candidates, so it stays disabled until a value search is
    // active.
    ImGui::BeginDisabled(!s.active);
    if (ImGui::Button("Apply")) gui_debug_memory_search_apply();
    ImGui::EndDisabled();
    Tooltip("Keeps the candidates that pass the rule");
    ImGui::SameLine();
    ImGui::BeginDisabled(!s.undo_available);
    if (ImGui::Button("Undo")) debug_memory_search_undo();
    ImGui::EndDisabled();
    Tooltip("Undoes the last Apply");
}

// Edits the pattern and starts the byte search. The width, endian and alignment settings of the
// other tab play no part in it.
void PatternTab(MemorySearchFields& f) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Type");
    ImGui::SameLine();
    Combo("##search_pattern_type", &f.pattern_type, kPatternTypes, 2);
    if (f.pattern_type == 0) {
        ImGui::SameLine();
        gui_debug_text(kDebugGrey, "Example: 48 8B ?? ?? A? FF");
    }
    gui_debug_push_font(gui_module().debugger_font);
    ImGui::InputTextMultiline("##search_pattern", f.pattern, sizeof f.pattern, ImVec2(-1, 70));
    ImGui::PopFont();
    if (ImGui::Button("Find All")) gui_debug_memory_search_find_all();
}

// ---- Watches ----------------------------------------------------------------------

// The context menu of one watch; true when it asks for the watch's removal.
bool WatchMenu(MemoryWatch& w) {
    // Changes to size, format, byte order, freeze and name go straight into the watch. Removal is
    // only reported back, because erasing here would invalidate the reference and shift the rows
    // still to be drawn.
    bool remove = false;
    if (!ImGui::BeginPopup("##watch_menu")) return false;
    gui_debug_push_font(gui_module().debugger_font);
    if (ImGui::BeginMenu("Size")) {
        for (int i = 0; i < 4; ++i)
            if (ImGui::MenuItem(kWidths[i], nullptr, w.size_index == i)) w.size_index = i;
        ImGui::EndMenu();
    }
    // The index is stored as the watch's format and later passed to the format name and value
    // formatters, so the order must agree with theirs.
    static const char* const kFormats[] = {"Hex", "Unsigned", "Signed", "Binary", "ASCII"};
    if (ImGui::BeginMenu("Format")) {
        for (int i = 0; i < 5; ++i)
            if (ImGui::MenuItem(kFormats[i], nullptr, w.format == i)) w.format = i;
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Endian")) {
        if (ImGui::MenuItem("Little Endian", nullptr, !w.big_endian)) w.big_endian = false;
        if (ImGui::MenuItem("Big Endian", nullptr, w.big_endian)) w.big_endian = true;
        ImGui::EndMenu();
    }
    if (ImGui::MenuItem("Freeze", nullptr, w.freeze)) debug_watch_toggle_freeze(w);
    ImGui::Separator();
    ImGui::TextUnformatted("Name");
    ImGui::SetNextItemWidth(180);
    ImGui::InputText("##watch_name", w.notes, sizeof w.notes);
    ImGui::Separator();
    if (ImGui::MenuItem("Remove Watch")) remove = true;
    ImGui::PopFont();
    ImGui::EndPopup();
    return remove;
}

}  // namespace

// One instance for the whole program, created on first use. The open flags therefore survive from
// frame to frame and are shared by all callers.
MemoryToolWindows& gui_debug_memory_tool_windows() {
    static MemoryToolWindows w;
    return w;
}

MemorySearchFields& gui_debug_memory_search_fields() {
    static MemorySearchFields f;
    return f;
}

// Fills in the default range when the active view moves to another memory space. As long as the
// space is unchanged it returns early; otherwise it would overwrite what the user types on every
// frame.
void gui_debug_memory_search_follow_view() {
    MemorySearchFields& f = gui_debug_memory_search_fields();
    const MemoryView* v = gui_debug_memory_active_view();
    if (v == nullptr || (f.remembered && debug_memory_same_space(f.space, v->address))) return;
    uint32_t start = 0, size = 0;
    debug_search_default_range(*v, &start, &size);
    // Written as bare hex to suit the input boxes: a start of 0x1000 becomes "00001000" and a size
    // of 0x10000 becomes "10000".
    std::snprintf(f.start, sizeof f.start, "%08X", start);
    std::snprintf(f.size, sizeof f.size, "%X", size);
    f.space = v->address;
    f.remembered = true;
    // An error about the old range no longer applies to the new one.
    f.error = nullptr;
}

// Captures the range of the active view as a fresh candidate set. Without a view it does nothing;
// a bad number or a range that does not fit leaves an error text and returns.
void gui_debug_memory_search_new() {
    MemorySearchFields& f = gui_debug_memory_search_fields();
    const MemoryView* v = gui_debug_memory_active_view();
    uint32_t start = 0, size = 0;
    if (v == nullptr || !ReadRange(f, &start, &size)) return;
    // Clamped before the shift, so the width can only be 1, 2, 4 or 8 bytes.
    const int width = 1 << std::clamp(f.width_index, 0, 3);
    if (!debug_memory_search_capture(v->address, start, size, width, f.endian == 1, f.aligned)) {
        f.error = "The range does not fit the source";
        return;
    }
    f.error = nullptr;
}

// Narrows the current candidates by the chosen rule. It works on the captured search and does not
// look at the active view or the range fields.
void gui_debug_memory_search_apply() {
    MemorySearchFields& f = gui_debug_memory_search_fields();
    const MemorySearchReference reference = MemorySearchReference(std::clamp(f.reference, 0, 3));
    uint64_t number = 0;
    // The number is parsed only for the two references that use it; bad text left in the disabled
    // box cannot block a comparison with "previous" or "initial".
    if ((reference == MemorySearchReference::kNumber || reference == MemorySearchReference::kPreviousPlus) &&
        !debug_parse_search_value(f.value, std::clamp(f.type, 0, 2), &number)) {
        f.error = "Invalid value";
        return;
    }
    // The last argument asks for signed comparison, chosen by the Signed type. If the step returns
    // false, any earlier error text stays.
    if (debug_memory_search_step(MemoryCompare(std::clamp(f.compare, 0, 5)), reference, number, f.type == 1))
        f.error = nullptr;
}

// Searches the active view's range for a pattern. Range and pattern are both parsed before the
// engine is called, so bad input leaves the earlier results in place.
void gui_debug_memory_search_find_all() {
    MemorySearchFields& f = gui_debug_memory_search_fields();
    const MemoryView* v = gui_debug_memory_active_view();
    uint32_t start = 0, size = 0;
    if (v == nullptr || !ReadRange(f, &start, &size)) return;
    std::vector<uint8_t> bytes, masks;
    if (!debug_parse_search_pattern(f.pattern, f.pattern_type == 1, &bytes, &masks)) {
        f.error = "Invalid pattern";
        return;
    }
    // Only one length is passed for both arrays, so the parser has to produce exactly one mask per
    // byte.
    if (!debug_memory_search_pattern(v->address, start, size, bytes.data(), masks.data(), bytes.size())) {
        f.error = "The range does not fit the source";
        return;
    }
    f.error = nullptr;
}

void gui_debug_window_memory_search() {
    // Must come before the open test, or a request could never open a closed window.
    TakeRequests();
    MemoryToolWindows& w = gui_debug_memory_tool_windows();
    if (!w.search) return;
    MemorySearchFields& f = gui_debug_memory_search_fields();
    if (BeginToolWindow("Memory Search", &w.search, 110, 170, 620, 520)) {
        const MemoryView* v = gui_debug_memory_active_view();
        if (v == nullptr) {
            ImGui::TextUnformatted("No memory view is active.");
        } else {
            gui_debug_memory_search_follow_view();
            const MemorySearch& s = debug_memory_search();
            // Names the space the results belong to, and falls back to the active view only before
            // any search. After the view switches spaces this still shows where the listed rows
            // came from.
            MemoryAddress source = s.active || s.pattern_length > 0 ? s.space : v->address;
            // The offset is cleared because the label stands for the space as a whole.
            source.offset = 0;
            gui_debug_push_font(gui_module().debugger_font);
            gui_debug_text(kDebugViolet, "SOURCE");
            ImGui::SameLine();
            gui_debug_text(kDebugWhite, "%s", debug_format_address(source).c_str());
            ImGui::PopFont();
            if (ImGui::BeginTable("##search_range", 4, ImGuiTableFlags_SizingFixedFit)) {
                const float hex_width = ImGui::CalcTextSize("00000000").x + ImGui::GetStyle().FramePadding.x * 2;
                const int hex = ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase;
                LabelCell("Start");
                ImGui::SetNextItemWidth(hex_width);
                ImGui::InputText("##search_start", f.start, sizeof f.start, hex);
                LabelCell("Size");
                ImGui::SetNextItemWidth(hex_width);
                ImGui::InputText("##search_size", f.size, sizeof f.size, hex);
                ImGui::EndTable();
            }
            if (ImGui::BeginTabBar("##search_tabs")) {
                const int request = w.search_tab_request;
                // Cleared once read, so the requested tab is forced for a single frame and the
                // user can change tabs afterwards. Values answers to 0 and Bytes or Text to 1.
                w.search_tab_request = -1;
                if (ImGui::BeginTabItem("Values", nullptr, request == 0 ? ImGuiTabItemFlags_SetSelected : 0)) {
                    ValuesTab(f);
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem("Bytes or Text", nullptr, request == 1 ? ImGuiTabItemFlags_SetSelected : 0)) {
                    PatternTab(f);
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
            }
            // Both tabs share this one error, so it sits below the tab bar.
            if (f.error != nullptr) gui_debug_text(kDebugRed, "%s", f.error);
            SearchResults(f);
        }
    }
    EndToolWindow();
}

// Lists the watches and edits them in place. The buttons that can grow or empty the list run
// before the table, so no row holds a reference when the vector changes.
void gui_debug_window_watches() {
    TakeRequests();
    MemoryToolWindows& w = gui_debug_memory_tool_windows();
    if (!w.watches) return;
    if (BeginToolWindow("Memory Watches", &w.watches, 269, 103, 650, 360)) {
        std::vector<MemoryWatch>& watches = debug_memory_watches();
        ImGui::BeginDisabled(gui_debug_memory_active_view() == nullptr);
        if (ImGui::Button("Add Selection")) gui_debug_add_selection_watch();
        ImGui::EndDisabled();
        ImGui::SameLine();
        ImGui::BeginDisabled(watches.empty());
        if (ImGui::Button("Remove All")) watches.clear();
        ImGui::EndDisabled();
        int remove = -1;
        gui_debug_push_font(gui_module().debugger_font);
        if (ImGui::BeginTable("##memory_watches", 7, kTableFlags)) {
            ImGui::TableSetupScrollFreeze(0, 1);
            for (const char* name : {"ADDRESS", "SIZE", "FORMAT", "ENDIAN", "VALUE", "FREEZE"})
                ImGui::TableSetupColumn(name);
            ImGui::TableSetupColumn("NAME", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableHeadersRow();
            for (size_t i = 0; i < watches.size(); ++i) {
                MemoryWatch& m = watches[i];
                // Keyed by index, so two watches on the same address remain separate items.
                ImGui::PushID(int(i));
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugCyan));
                if (ImGui::Selectable(debug_format_address(m.address).c_str(), false,
                                      ImGuiSelectableFlags_SpanAllColumns))
                    debug_memory_show_watch(m);
                ImGui::PopStyleColor();
                Tooltip("Click to go to the address, right click to change the watch");
                if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##watch_menu");
                if (WatchMenu(m)) remove = int(i);
                ImGui::TableNextColumn();
                gui_debug_text(kDebugYellow, "%s", debug_watch_size_name(m.size_index));
                ImGui::TableNextColumn();
                gui_debug_text(kDebugWhite, "%s", debug_watch_format_name(m.format));
                ImGui::TableNextColumn();
                // Greyed for one-byte watches, where byte order makes no difference.
                gui_debug_text(m.Size() == 1 ? kDebugGrey : kDebugWhite, "%s", m.big_endian ? "BE" : "LE");
                ImGui::TableNextColumn();
                if (m.valid)
                    gui_debug_text(m.value != m.previous ? kDebugOrange : kDebugWhite, "%s",
                                   debug_format_value(m.value, m.Size(), std::clamp(m.format, 0, 4)).c_str());
                else
                    gui_debug_text(kDebugGrey, "--");
                ImGui::TableNextColumn();
                gui_debug_text(m.freeze ? kDebugYellow : kDebugGrey, "%s", m.freeze ? "ON" : "OFF");
                ImGui::TableNextColumn();
                gui_debug_text(kDebugViolet, "%s", m.notes);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::PopFont();
        // Removed after the table so the rows drawn this frame stay valid.
        if (remove >= 0 && size_t(remove) < watches.size()) watches.erase(watches.begin() + remove);
    }
    EndToolWindow();
}

// Lists the processor's read, write and port breakpoints. Clicks act on the processor's own list
// through the debug functions, so a change shows up in the copy taken on the next frame.
void gui_debug_window_memory_breakpoints() {
    TakeRequests();
    MemoryToolWindows& w = gui_debug_memory_tool_windows();
    if (!w.breakpoints) return;
    if (BeginToolWindow("Memory Breakpoints", &w.breakpoints, 151, 237, 720, 360)) {
        ImGui::BeginDisabled(gui_debug_memory_active_view() == nullptr);
        // The button has to stand first in the condition: it is drawn every frame, and the
        // breakpoint is added only on a click.
        if (ImGui::Button("Add Selection") && !gui_debug_add_selection_breakpoint())
            gui_notify(kNotifyWarning, nullptr, kNoAddress, nullptr, nullptr, kExpiryDefault);
        ImGui::EndDisabled();
        Tooltip("Adds a read and write breakpoint on the selection\nRead and write breakpoints stop after the access");
        ImGui::SameLine();
        ImGui::BeginDisabled(!debug_has_memory_breakpoints());
        if (ImGui::Button("Remove All")) gui_debug_clear_memory_breakpoints();
        ImGui::EndDisabled();
        // Without a core or CPU debug state the copy is empty and just the headers are drawn.
        const CpuDebugState* cpu_debug = emu_core != nullptr ? emu_core->CpuDebugView() : nullptr;
        // A copy: a click changes the processor's list while the rows are drawn.
        const std::vector<Breakpoint> list = cpu_debug != nullptr ? cpu_debug->breakpoints : std::vector<Breakpoint>();
        const Breakpoint* remove = nullptr;
        gui_debug_push_font(gui_module().debugger_font);
        if (ImGui::BeginTable("##memory_breakpoints", 5, kTableFlags)) {
            ImGui::TableSetupScrollFreeze(0, 1);
            for (const char* name : {"ON", "SPACE", "RANGE", "R"}) ImGui::TableSetupColumn(name);
            ImGui::TableSetupColumn("W", ImGuiTableColumnFlags_WidthStretch);
            ImGui::TableHeadersRow();
            for (size_t i = 0; i < list.size(); ++i) {
                const Breakpoint& b = list[i];
                // Skips breakpoints that are purely for execution; one that combines execution
                // with reads or writes is still listed.
                if (b.access == kBreakExecute) continue;
                ImGui::PushID(int(i));
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                // Text after ## is hidden by ImGui but counts towards the item's ID. That keeps
                // the R and W links apart when both show "-".
                if (gui_debug_link(b.enabled ? kDebugGreen : kDebugGrey, b.enabled ? "ON##on" : "OFF##on"))
                    debug_memory_breakpoint_set_enabled(b, !b.enabled);
                Tooltip("Click to toggle");
                ImGui::TableNextColumn();
                gui_debug_text(kDebugViolet, "%s", debug_memory_breakpoint_space_name(b.space));
                ImGui::TableNextColumn();
                const bool port = b.space == kSpaceIo;
                const std::string range = debug_memory_breakpoint_range_text(b) + "##range";
                // The link comes before the port test so that ports are drawn too. A port range
                // has no place in the memory views, so clicking it does nothing.
                if (gui_debug_link(port ? kDebugWhite : kDebugCyan, range.c_str()) && !port)
                    gui_debug_memory_open_at(b.space == kSpacePhysical ? MemorySpace::kPhysical : MemorySpace::kLinear,
                                             b.start);
                Tooltip(port ? "Right click to remove" : "Click to go to the address, right click to remove");
                if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) ImGui::OpenPopup("##breakpoint_menu");
                if (ImGui::BeginPopup("##breakpoint_menu")) {
                    if (ImGui::MenuItem("Remove Breakpoint")) remove = &b;
                    ImGui::EndPopup();
                }
                ImGui::TableNextColumn();
                const bool read = b.access & kBreakRead, write = b.access & kBreakWrite;
                if (gui_debug_link(read ? kDebugGreen : kDebugGrey, read ? "R##r" : "-##r"))
                    debug_memory_breakpoint_set_access(b, debug_memory_breakpoint_toggle(b.access, kBreakRead));
                Tooltip("Click to toggle read");
                ImGui::TableNextColumn();
                if (gui_debug_link(write ? kDebugGreen : kDebugGrey, write ? "W##w" : "-##w"))
                    debug_memory_breakpoint_set_access(b, debug_memory_breakpoint_toggle(b.access, kBreakWrite));
                Tooltip("Click to toggle write");
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
        ImGui::PopFont();
        // The pointer refers to an entry of the local copy, which lives until the end of this
        // block, so it is still valid once the table is closed.
        if (remove != nullptr) debug_memory_breakpoint_remove(*remove);
    }
    EndToolWindow();
}
