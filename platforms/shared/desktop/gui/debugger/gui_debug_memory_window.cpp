/*
 * Draws the memory workspace window with ImGui: a menu bar and a tab per open view, split into
 * source list, hex grid with its bars, and data inspector. State lives outside this code, in the
 * MemoryView, its MemoryGridState and the MemoryWindowState, which the widgets read and change
 * directly or through debug_memory functions. Actions that need a popup or a sibling window travel
 * as request flags. Within a view the order counts: sources, grid, bars, cell requests, inspector,
 * so that a later step sees what an earlier one changed in the same frame.
 */
#include "gui/debugger/gui_debug_memory_window.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug/memory/debug_memory_window.h"
#include "debug/debug_settings.h"
#include "front/config.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"

namespace {

// Both font helpers leave a font on ImGui's stack, so the caller has to end the stretch with
// ImGui::PopFont() before it closes the window, popup or tooltip it is in.
void PushDebuggerFont() { gui_debug_push_font(gui_module().debugger_font); }
void PushGuiFont() { gui_debug_push_font(gui_module().ui_font); }

// Takes a palette index, not a packed colour. The text goes out unformatted, so a '%' in a source
// name or a typed expression is printed as it is.
void Colored(int color, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(color));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// The selection's fill: one teal for both themes, lighter on the light one.
ImU32 Teal() { return config_emulator.Theme != 0 ? IM_COL32(0, 110, 110, 200) : IM_COL32(140, 215, 215, 255); }

// A tooltip in the GUI font for the last item, also while it is disabled.
void ItemTooltip(const char* text) {
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    // The bars that use this are drawn in the debugger font, so the GUI font is pushed just for
    // the tooltip. The "%s" keeps the text from being read as a format string.
    PushGuiFont();
    ImGui::SetTooltip("%s", text);
    ImGui::PopFont();
}

// With a null name and both flags, ImGui looks for any popup at any level. The source list asks
// this so that its tooltips do not cover an open menu or dialog.
bool NoPopupOpen() { return !ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// An empty line, the caption in cyan and a separator.
void Caption(const char* text) {
    // Draws just the caption and the line under it. Callers that want a gap above call
    // ImGui::NewLine() first, as the later sections of the side panels do.
    Colored(kDebugCyan, text);
    ImGui::Separator();
}

// A caption and a value, pushed to the row's right edge when they fit.
void LabelValue(const char* label, const char* value) {
    // The gap between caption and value is one space of the current font, and it is part of the
    // measured width. With 300 pixels of room and a width of 200, the cursor moves 100 to the
    // right. When the pair does not fit, it simply follows the previous item and may be clipped.
    const float s = std::ceil(ImGui::CalcTextSize(" ").x);
    const float width = ImGui::CalcTextSize(label).x + s + ImGui::CalcTextSize(value).x;
    ImGui::SameLine();
    const float room = ImGui::GetContentRegionAvail().x;
    if (width < room) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + room - width);
    Colored(kDebugCyan, label);
    ImGui::SameLine(0, s);
    Colored(kDebugWhite, value);
}

// Linear blend of the four channels, alpha included: t = 0 gives the first colour, 1 the second,
// 0.25 a quarter of the way. The sum is done on floats because the packed form has only 8 bits per
// channel.
ImU32 Mix(ImU32 from, ImU32 to, float t) {
    const ImVec4 a = ImGui::ColorConvertU32ToFloat4(from), b = ImGui::ColorConvertU32ToFloat4(to);
    return ImGui::ColorConvertFloat4ToU32(
        ImVec4(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t));
}

// The base ink comes from the kind of cell; a recent change then tints it towards orange by
// look.changed, so the tint fades back to the base ink as that number falls to 0.
ImU32 CellInk(const MemoryCellLook& look) {
    int color = kDebugWhite;
    switch (look.ink) {
        case MemoryCellInk::kValue: color = kDebugWhite; break;
        case MemoryCellInk::kZero:
        case MemoryCellInk::kUnmapped: color = kDebugDim; break;
        case MemoryCellInk::kUnavailable: color = kDebugRed; break;
    }
    const ImU32 ink = gui_debug_color(color);
    return look.changed > 0 ? Mix(ink, gui_debug_color(kDebugOrange), look.changed) : ink;
}

// A drag keeps the pressed cell active; the cells under the mouse must still
// count as hovered so that the selection follows it.
constexpr ImGuiHoveredFlags kGridHover =
    ImGuiHoveredFlags_ChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem;

// Both ends are inclusive. The address is 64 bits wide so that callers may ask about a neighbour
// beyond 0xFFFFFFFF without wrapping round to address 0.
bool Selected(const MemoryView& v, uint64_t a) { return a >= v.SelectionStart() && a <= v.SelectionEnd(); }

// ---- Grid ------------------------------------------------------------------------

void SelectionOutline(const MemoryView& v, uint32_t a, int k, int c, const ImRect& r) {
    // Each selected cell draws only those borders behind which the selection stops, and together
    // they form one outline. k is the cell's column and c the column count. A row's first and last
    // cell have no left or right neighbour, even when the next address is selected: with 16
    // columns and 0E to 21 selected, cell 0F still gets its right border because 10 sits on the
    // next row.
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 ink = gui_debug_color(kDebugCyan);
    const uint64_t x = a;
    const bool left = k > 0 && Selected(v, x - 1), right = k < c - 1 && Selected(v, x + 1);
    const bool up = x >= uint64_t(c) && Selected(v, x - c), down = Selected(v, x + c);
    const float x0 = std::floor(r.Min.x), y0 = std::floor(r.Min.y), x1 = std::floor(r.Max.x), y1 = std::floor(r.Max.y);
    if (!up) dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y0 + 1), ink);
    if (!down) dl->AddRectFilled(ImVec2(x0, y1 - 1), ImVec2(x1, y1), ink);
    if (!left) dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + 1, y1), ink);
    if (!right) dl->AddRectFilled(ImVec2(x1 - 1, y0), ImVec2(x1, y1), ink);
    // Inner corners where the selection turns.
    if (up && left && !Selected(v, x - c - 1)) dl->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + 1, y0 + 1), ink);
    // With 16 columns and 12 to 2F selected, cell 22 has selected cells above and to its left, so
    // it draws no border there, yet 11 is outside. The single pixel in its upper left corner joins
    // the borders of 12 and 21. The same holds for the other three corners.
    if (up && right && !Selected(v, x - c + 1)) dl->AddRectFilled(ImVec2(x1 - 1, y0), ImVec2(x1, y0 + 1), ink);
    if (down && left && !Selected(v, x + c - 1)) dl->AddRectFilled(ImVec2(x0, y1 - 1), ImVec2(x0 + 1, y1), ink);
    if (down && right && !Selected(v, x + c + 1)) dl->AddRectFilled(ImVec2(x1 - 1, y1 - 1), ImVec2(x1, y1), ink);
}

void CellMenu(MemoryView& v, MemoryGridState& g, uint32_t a) {
    // Belongs to the item drawn just before it, the cell's invisible button, and opens on a right
    // click. The caller has pushed the address as an ID, so of the many cells that use this popup
    // name only the clicked one opens.
    if (!ImGui::BeginPopupContextItem("##cell_menu")) return;
    // A click inside the selection acts on the whole of it, a click elsewhere on that one cell:
    // with 10 to 1F selected, a right click on 14 targets 10 to 1F, one on 30 targets 30 alone.
    // The range is set again on each frame the menu is open.
    const bool in = Selected(v, a);
    g.request_start = in ? v.SelectionStart() : a;
    g.request_end = in ? v.SelectionEnd() : a;
    PushGuiFont();
    if (ImGui::MenuItem("Copy", "Ctrl+C")) v.CopyToClipboard(g.request_start, g.request_end, false);
    if (ImGui::MenuItem("Copy As Decimal")) v.CopyToClipboard(g.request_start, g.request_end, true);
    if (ImGui::MenuItem("Paste", "Ctrl+V")) v.PasteFromClipboard(g.request_start, g.request_end);
    ImGui::Separator();
    // Bookmarks, watches and breakpoints are only noted here; ViewContents calls
    // debug_memory_take_cell_requests once the grid is done. Copy and paste run at once.
    if (ImGui::MenuItem("Add Bookmark")) g.request_bookmark = true;
    if (ImGui::MenuItem("Add Watch")) g.request_watch = true;
    if (ImGui::BeginMenu("Add Breakpoint")) {
        // The access value is a bit mask: 2 for reads, 4 for writes, and 6 is both together.
        static const struct {
            const char* label;
            uint8_t access;
        } kAccess[] = {{"Read", 2}, {"Write", 4}, {"Read and Write", 6}};
        for (const auto& item : kAccess) {
            if (ImGui::MenuItem(item.label)) {
                g.request_breakpoint = true;
                g.request_access = item.access;
            }
        }
        ImGui::EndMenu();
    }
    ImGui::PopFont();
    ImGui::EndPopup();
}

// Draws one byte and handles its mouse input, in this order: a click or drag moves the selection,
// the background is filled, then the edit field or the text is drawn, then the outline on top.
// v.anchor is the fixed end of the selection and v.end the moving one.
void Cell(MemoryView& v, MemoryGridState& g, uint32_t a, int k, int c, float cell_width, float row_height) {
    const MemoryCellLook look = debug_memory_cell_look(v, a);
    // Leaves before any item or ID is pushed, so a cell that is not drawn reacts to nothing and
    // the ID stack stays balanced.
    if (!look.drawn) return;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImRect r(p, ImVec2(p.x + cell_width, p.y + row_height));
    // Tested against the rectangle instead of the item, because during a drag ImGui keeps the
    // first pressed cell active and the other cells' items would not report a hover.
    const bool hovered = ImGui::IsWindowHovered(kGridHover) && ImGui::IsMouseHoveringRect(r.Min, r.Max);
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        // A plain click moves both ends to this cell, Shift leaves the anchor: with the anchor at
        // 10, Shift and a click on 1F select 10 to 1F. A click on any cell but the edited one also
        // drops the edit without writing it.
        v.end = a;
        if (!ImGui::GetIO().KeyShift) v.anchor = a;
        g.selecting = true;
        if (v.edit_offset != int64_t(a)) v.edit_offset = -1;
    }
    // While the button is held, the moving end follows the mouse. This comes before the selection
    // test below, so the cell under the mouse is filled in the same frame; cells drawn earlier
    // catch up in the next one.
    if (hovered && g.selecting && ImGui::IsMouseDown(ImGuiMouseButton_Left)) v.end = a;
    const bool in = Selected(v, a);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (in) {
        dl->AddRectFilled(r.Min, r.Max, Teal());
    } else if (hovered) {
        ImVec4 h = ImGui::GetStyleColorVec4(ImGuiCol_HeaderHovered);
        h.w *= 0.35f;
        dl->AddRectFilled(r.Min, r.Max, ImGui::ColorConvertFloat4ToU32(h));
    }
    ImGui::PushID("memory_cell");
    // The ID comes from the address, not from the position on screen, so an item keeps its
    // identity when the grid scrolls.
    ImGui::PushID(int(a));
    bool item_hovered = false;
    // edit_offset is signed and 64 bits wide, which leaves -1 free to mean "no edit" while 0 to
    // FFFFFFFF all remain valid addresses.
    if (int64_t(a) == v.edit_offset) {
        ImGui::SetNextItemWidth(cell_width - 2 * ImGui::GetStyle().FramePadding.x);
        // Without frame padding the field is as high as a line of text, which is the row height. A
        // taller field would push the rows below it down and upset the row arithmetic in
        // DragScroll.
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
        // The focus is asked for once, on the first frame of an edit, and must come before the
        // field it is meant for. Left set, the flag would pull the focus back on each frame.
        if (g.focus_edit) {
            ImGui::SetKeyboardFocusHere();
            g.focus_edit = false;
        }
        const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase |
                                          ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue;
        // Enter commits the text, Escape ends the edit without writing. The field may already have
        // given up its active state on the frame Escape is pressed, so a deactivation in this
        // frame counts too.
        if (ImGui::InputText("##edit", g.edit_text, sizeof g.edit_text, flags))
            debug_memory_commit_edit(v, g, g.edit_text);
        else if (ImGui::IsKeyPressed(ImGuiKey_Escape, true) && (ImGui::IsItemActive() || ImGui::IsItemDeactivated()))
            v.edit_offset = -1;
        ImGui::PopStyleVar();
        item_hovered = ImGui::IsItemHovered();
    } else {
        // The button shows nothing but gives the cell an item for the tooltip, the double click
        // and the context menu. The text is painted over it through the draw list.
        ImGui::InvisibleButton("##value", r.GetSize());
        item_hovered = ImGui::IsItemHovered();
        ImVec4 ink = ImGui::ColorConvertU32ToFloat4(CellInk(look));
        // Text sent straight to the draw list does not get the style's alpha, so it is multiplied
        // in by hand; fully transparent ink is skipped.
        ink.w *= ImGui::GetStyle().Alpha;
        if (ink.w > 0) {
            const ImVec2 size = ImGui::CalcTextSize(look.text);
            dl->AddText(ImVec2(std::floor(r.Min.x + (cell_width - size.x) / 2), r.Min.y),
                        ImGui::ColorConvertFloat4ToU32(ink), look.text);
        }
        // The second click of a double click has already passed through the selection code above,
        // which clears edit_offset; starting the edit has to come after that.
        if (item_hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) debug_memory_start_edit(v, g, a);
        CellMenu(v, g, a);
    }
    // Comes last so that neither the fill nor the text covers the border.
    if (in) SelectionOutline(v, a, k, c, r);
    if (item_hovered) {
        ImGui::BeginTooltip();
        char text[12];
        std::snprintf(text, sizeof text, "%08X", a);
        Colored(kDebugCyan, text);
        ImGui::TextUnformatted(look.word);
        if (look.changed > 0) Colored(kDebugOrange, "Changed recently");
        ImGui::EndTooltip();
    }
    ImGui::PopID();
    ImGui::PopID();
}

// Turns at most one key per frame into a grid move, the first match in table order, with key
// repeat on. Shift and Ctrl are passed along, and debug_memory_grid_key decides what they mean.
void GridKeys(MemoryView& v, MemoryGridState& g) {
    static const struct {
        ImGuiKey key;
        MemoryGridKey move;
    } kKeys[] = {
        {ImGuiKey_LeftArrow, MemoryGridKey::kLeft}, {ImGuiKey_RightArrow, MemoryGridKey::kRight},
        {ImGuiKey_UpArrow, MemoryGridKey::kUp},     {ImGuiKey_DownArrow, MemoryGridKey::kDown},
        {ImGuiKey_PageUp, MemoryGridKey::kPageUp},  {ImGuiKey_PageDown, MemoryGridKey::kPageDown},
        {ImGuiKey_Home, MemoryGridKey::kHome},      {ImGuiKey_End, MemoryGridKey::kEnd},
        {ImGuiKey_Enter, MemoryGridKey::kEnter},    {ImGuiKey_KeypadEnter, MemoryGridKey::kEnter},
    };
    const ImGuiIO& io = ImGui::GetIO();
    for (const auto& k : kKeys) {
        if (!ImGui::IsKeyPressed(k.key, true)) continue;
        debug_memory_grid_key(v, g, k.move, io.KeyShift, io.KeyCtrl);
        return;
    }
}

// Scrolls the grid while a selection is dragged near or past its upper or lower edge. Needs the
// real position of the first row on screen, so Grid calls it after the table is drawn.
void DragScroll(MemoryView& v, MemoryGridState& g, float first_row_y, float row_height) {
    if (!g.selecting || !ImGui::IsMouseDown(ImGuiMouseButton_Left) || !ImGui::IsMouseDragging(ImGuiMouseButton_Left))
        return;
    const ImGuiIO& io = ImGui::GetIO();
    const uint32_t c = uint32_t(v.Columns());
    // The scrolling zone is an eighth of the visible rows, at least 1 and at most 3. With 20 rows
    // showing it is 2, so it starts above the end of the second row and below the end of the
    // eighteenth.
    const float m = float(std::clamp<uint32_t>(v.visible_rows / 8, 1, 3));
    const float upper = first_row_y + m * row_height;
    const float lower = first_row_y + (float(v.visible_rows) - m) * row_height;
    const float y = io.MousePos.y;
    const float d = y < upper ? y - upper : y > lower ? y - lower : 0;
    // The speed is 15 rows a second for each row of distance into the zone, up to 10 rows, so at
    // most 150 a second. One row in at 60 frames a second gives 0.25 rows per frame; the fraction
    // is kept in scroll_remainder and the view moves on the fourth frame. Between the zones the
    // distance is 0 and nothing is added.
    const float rows = std::clamp(d / row_height, -10.0f, 10.0f) * 15.0f * io.DeltaTime + g.scroll_remainder;
    const float whole = std::trunc(rows);
    g.scroll_remainder = rows - whole;
    // Clamped while still signed: a negative row would turn into a huge one in the unsigned
    // conversion below.
    const int64_t row = std::max<int64_t>(0, int64_t(v.top / c) + int64_t(whole));
    v.ScrollToRow(uint64_t(row));
    // Used as the highest address, inclusive, here and in Grid, whatever the function's name
    // suggests.
    const uint32_t last = debug_address_space_size(v.address);
    // With the mouse outside the rows no cell is hovered, so the moving end is set here, to the
    // first or last visible row in its old column. With 16 columns, 20 rows, the top at 100 and
    // the end in column 5, that is 105 or 235. The lower case adds in 64 bits and is capped, so it
    // can neither wrap nor leave the address space.
    if (y < first_row_y) {
        v.end = v.top + v.end % c;
    } else if (y >= first_row_y + float(v.visible_rows) * row_height) {
        const uint64_t to = uint64_t(v.top) + uint64_t(v.visible_rows - 1) * c + v.end % c;
        v.end = uint32_t(std::min<uint64_t>(to, last));
    }
}

// Lays out and draws the hex grid. The wanted row comes from the scrollbar and the wheel, goes
// through v.ScrollToRow, and only then is the visible range read and drawn. Widths are measured in
// the current font, so the debugger font must already be pushed.
void Grid(MemoryView& v, MemoryGridState& g) {
    const int c = v.Columns();
    const uint32_t last = debug_address_space_size(v.address);
    const uint64_t total = debug_memory_total_rows(v);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float zero = std::ceil(ImGui::CalcTextSize("0").x);
    const float cell_width = 2 * zero + 6;
    const float address_width = std::ceil(ImGui::CalcTextSize("FFFFFFFF").x) + 12;
    // Not rounded up like the other widths, because the ASCII column is drawn as one string and
    // the selection behind it must land on the same character positions.
    const float advance = ImGui::CalcTextSize("0").x;
    const float ascii_width = std::max(float(c) * advance, std::ceil(ImGui::CalcTextSize("ASCII").x)) + 4;
    const float row_height = ImGui::GetTextLineHeight();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // Room is kept for the scrollbar on the right and for two rows below, the address bar and the
    // options bar. The minimum of 1 matters because ImGui reads a child size of 0 or less as "take
    // the remaining space".
    const float area_w = std::max(1.0f, avail.x - style.ScrollbarSize);
    const float area_h = std::max(1.0f, avail.y - 2 * (ImGui::GetFrameHeight() + style.ItemSpacing.y));
    const ImVec2 origin = ImGui::GetCursorScreenPos();

    // The scrollbar counts rows, not pixels, in 64 bits. A 4 GB space with 16 columns has
    // 268,435,456 rows, and ImGui's own pixel scrolling uses floats, which cannot hold such
    // positions exactly. The child window's own scrollbar and wheel handling are therefore off.
    ImS64 row = ImS64(v.top / uint32_t(c));
    const ImRect bar(ImVec2(origin.x + area_w, origin.y),
                     ImVec2(origin.x + area_w + style.ScrollbarSize, origin.y + area_h));
    ImGui::ScrollbarEx(bar, ImGui::GetID("##memory_scrollbar"), ImGuiAxis_Y, &row, ImS64(v.visible_rows), ImS64(total),
                       ImDrawFlags_RoundCornersAll);
    const ImGuiIO& io = ImGui::GetIO();
    const ImRect area(origin, ImVec2(bar.Max.x, origin.y + area_h));
    if (io.MouseWheel != 0 && !io.KeyShift && ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
        area.Contains(io.MousePos)) {
        // A wheel notch moves two thirds of the visible rows, but at least 1 and at most 5: 2.68
        // rows with 4 showing, 5 with 20. Fractions from smooth wheels and touchpads add up in
        // scroll_remainder, which DragScroll shares. Turning the wheel up is positive and so
        // lowers the row.
        const float step = std::min(5.0f, std::max(1.0f, 0.67f * float(v.visible_rows)));
        const float s = g.scroll_remainder - step * io.MouseWheel;
        const float whole = std::trunc(s);
        g.scroll_remainder = s - whole;
        row = std::max<ImS64>(0, row + ImS64(whole));
    }

    const ImGuiWindowFlags child = ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                   ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoScrollbar;
    if (ImGui::BeginChild("##memory_grid_container", ImVec2(area_w, area_h), ImGuiChildFlags_None, child)) {
        // The order is fixed: the row count comes from the child's real height, the scroll
        // position sets v.top, and the snapshot then has to cover the new range before the cells
        // are looked up.
        v.visible_rows = debug_memory_visible_rows(ImGui::GetContentRegionAvail().y, row_height, c);
        v.ScrollToRow(uint64_t(row));
        // The last visible address, inclusive: a top of 100 with 20 rows of 16 gives 23F. The sum
        // is 64 bits wide because near the end of a 4 GB space it would wrap, and it is cut at the
        // end of the space.
        const uint64_t shown = std::min<uint64_t>(uint64_t(v.top) + uint64_t(v.visible_rows) * uint64_t(c) - 1, last);
        v.EnsureSnapshot(v.top, uint32_t(shown));
        // No vertical padding, so that a table row is exactly row_height high; DragScroll finds
        // rows by multiplying with it.
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(2, 0));
        const float width = float(c) * cell_width + address_width + ascii_width + 8;
        const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX;
        // An estimate, one header line below the cursor, for the case that no row is drawn. The
        // first row replaces it with its real position.
        float first_row_y = ImGui::GetCursorScreenPos().y + row_height;
        if (ImGui::BeginTable("##memory_grid", c + 2, flags, ImVec2(width, 0))) {
            ImGui::TableSetupColumn("ADDR##memory_address_column", ImGuiTableColumnFlags_WidthFixed, address_width);
            for (int k = 0; k < c; ++k) {
                char id[40];
                // The part after "##" belongs to the ID and is not shown, so the header reads 00,
                // 01 and so on.
                std::snprintf(id, sizeof id, "%02X##memory_column_%02X", k, k);
                ImGui::TableSetupColumn(id, ImGuiTableColumnFlags_WidthFixed, cell_width);
            }
            ImGui::TableSetupColumn("ASCII##memory_text_column", ImGuiTableColumnFlags_WidthFixed, ascii_width);
            ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugYellow));
            ImGui::TableHeadersRow();
            ImGui::PopStyleColor();
            // Ends a drag wherever the button was released, even outside the window. It comes
            // before the cells, so a click in this frame can start a new one.
            if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) g.selecting = false;
            const uint64_t first = v.top / uint32_t(c);
            for (uint32_t j = 0; j < v.visible_rows && first + j < total; ++j) {
                const uint64_t r = first + j;
                const uint64_t base = r * uint64_t(c);
                ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
                // Stripes follow the memory's rows, so they scroll with it.
                ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0,
                                       ImGui::GetColorU32(r % 2 ? ImGuiCol_TableRowBgAlt : ImGuiCol_TableRowBg));
                ImGui::TableSetColumnIndex(0);
                if (j == 0) first_row_y = ImGui::GetCursorScreenPos().y;
                char text[40];
                std::snprintf(text, sizeof text, "%08X", uint32_t(base));
                Colored(kDebugCyan, text);
                // Room for 32 characters, the upper limit of the columns slider, and the closing
                // zero. A larger limit needs a larger buffer.
                char ascii[33] = {};
                for (int k = 0; k < c; ++k) {
                    const uint64_t a = base + uint64_t(k);
                    // The last row may be only partly filled. In a space that ends at FFFF, 10
                    // columns leave 6 real cells in it, and the other 4 become spaces in the text.
                    if (a > last) {
                        ascii[k] = ' ';
                        continue;
                    }
                    ImGui::TableSetColumnIndex(k + 1);
                    Cell(v, g, uint32_t(a), k, c, cell_width, row_height);
                    ascii[k] = debug_memory_ascii(v, uint32_t(a));
                }
                ImGui::TableSetColumnIndex(c + 1);
                const ImVec2 p = ImGui::GetCursorScreenPos();
                ImDrawList* dl = ImGui::GetWindowDrawList();
                for (int k = 0; k < c; ++k) {
                    const uint64_t a = base + uint64_t(k);
                    if (a > last || !Selected(v, a)) continue;
                    // Both edges are rounded from the same formula, so one character's right edge
                    // is the next one's left edge and the fill has no gaps. It is drawn before the
                    // string and so lies behind it.
                    const float x = std::round(p.x + float(k) * advance);
                    dl->AddRectFilled(ImVec2(x, std::round(p.y)),
                                      ImVec2(std::round(p.x + float(k + 1) * advance), std::round(p.y + row_height)),
                                      Teal());
                }
                Colored(kDebugMagenta, ascii);
            }
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
        DragScroll(v, g, first_row_y, row_height);
        // The keys move the selection only while the grid itself has the focus and nobody is
        // typing; otherwise arrows and Enter in the address or edit field would move it as well.
        if (ImGui::IsWindowFocused() && v.edit_offset == -1 && !io.WantTextInput) GridKeys(v, g);
    }
    // ImGui wants EndChild even when BeginChild returned false, unlike tables and popups, whose
    // end call belongs inside the branch.
    ImGui::EndChild();
}

// ---- Address bar and options -----------------------------------------------------------

void AddressBar(MemoryView& v) {
    // history_pos is an index from 0: at 0 there is nothing to go back to, and with 3 entries
    // position 2 is the newest, so Forward is off.
    ImGui::BeginDisabled(v.history_pos <= 0);
    if (ImGui::ArrowButton("##memory_back", ImGuiDir_Left)) v.Back();
    ImGui::EndDisabled();
    ItemTooltip("Back");
    ImGui::SameLine();
    ImGui::BeginDisabled(v.history_pos + 1 >= int32_t(v.history_count));
    if (ImGui::ArrowButton("##memory_forward", ImGuiDir_Right)) v.Forward();
    ImGui::EndDisabled();
    ItemTooltip("Forward");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(2 * ImGui::GetStyle().FramePadding.x + 18 * std::ceil(ImGui::CalcTextSize("0").x));
    const bool enter =
        ImGui::InputTextWithHint("##memory_address", "ADDRESS", v.expression, sizeof v.expression,
                                 ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
    ItemTooltip(
        "Hex address or register expression, with an optional prefix\nExamples: 1234, ESI+10, DS:SI, L:C0000, "
        "P:FC000h");
    ImGui::SameLine();
    const bool go = ImGui::Button("GoTo");
    // Enter in the field and the button do the same, and the button is drawn in either case
    // because its result is stored first.
    if (enter || go) debug_memory_goto_expression(v);
    ImGui::SameLine();
    Colored(kDebugDim, "|");
    ImGui::SameLine();
    // Ticking or clearing the box resets follow_valid, so that the state of an earlier follow is
    // not carried into a new one.
    if (ImGui::Checkbox("Follow", &v.follow)) v.follow_valid = false;
    ItemTooltip(
        "Follows the address expression, moving the view each time its value changes\nExample: SS:ESP for the "
        "stack, DS:ESI for a source pointer\nChoosing another source, bookmark or history entry stops following");
    LabelValue("SELECTION:", debug_memory_selection_text(v).c_str());
}

void OptionsPopup(MemoryView& v) {
    if (!ImGui::BeginPopup("memory_options")) return;
    PushGuiFont();
    // The widgets work on a copy, and SetOptions gets the complete set, only on a frame where
    // something changed. The view's own options are not touched directly.
    MemoryViewOptions o = v.options;
    bool changed = false;
    ImGui::TextUnformatted("Columns:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    // "|=" always runs the widget on its right. A short-circuiting "||" would leave the later
    // widgets undrawn on the frame an earlier one changed.
    changed |= ImGui::SliderInt("##memory_columns", &o.columns, 8, 32, "%d");
    // The options are not stored as bool, which is what ImGui's check boxes need, so they pass
    // through locals and are written back below.
    bool upper = o.uppercase_hex != 0, gray = o.gray_out_zeros != 0, automatic = o.auto_refresh != 0;
    if (ImGui::Checkbox("Uppercase hex", &upper)) changed = true;
    if (ImGui::Checkbox("Gray out zeros", &gray)) changed = true;
    if (ImGui::Checkbox("Auto refresh", &automatic)) changed = true;
    o.uppercase_hex = upper;
    o.gray_out_zeros = gray;
    o.auto_refresh = automatic;
    ImGui::TextUnformatted("Refresh every:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    changed |= ImGui::SliderInt("##memory_refresh_rate", &o.refresh_interval, 1, 120, "%d");
    ImGui::SameLine();
    ImGui::TextUnformatted("frames");
    ImGui::TextUnformatted("Preview:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    static const char* const kEndian[] = {"Little Endian", "Big Endian"};
    changed |= ImGui::Combo("##memory_endian", &o.preview_endian, kEndian, 2);
    if (changed) v.SetOptions(o);
    ImGui::PopFont();
    ImGui::EndPopup();
}

void OptionsBar(MemoryView& v) {
    if (ImGui::Button("Options")) ImGui::OpenPopup("memory_options");
    // Judges the first selected address only. The status list starts at snapshot_base: with a base
    // of 100, address 105 is entry 5. The lower bound is tested first because the unsigned
    // difference would wrap, and a selection outside the snapshot shows no label.
    const uint32_t at = v.SelectionStart();
    if (at >= v.snapshot_base && at - v.snapshot_base < v.status.size() &&
        v.status[at - v.snapshot_base] == kMemoryReadOnly) {
        ImGui::SameLine();
        Colored(kDebugGrey, "READ-ONLY");
    }
    if (v.follow) {
        ImGui::SameLine();
        Colored(kDebugYellow, "FOLLOWING");
        ImGui::SameLine(0, std::ceil(ImGui::CalcTextSize(" ").x));
        if (v.expression[0] != 0)
            Colored(kDebugWhite, v.expression);
        else
            Colored(kDebugGrey, "--");
    }
    LabelValue("VIEW:", debug_memory_view_range_text(v).c_str());
    OptionsPopup(v);
}

// ---- Sources list ----------------------------------------------------------------------

bool SourceItem(const char* label, bool selected) {
    // The selected entry gets the stronger header colour. The push and the pop test the same
    // unchanged flag, so the colour stack stays balanced.
    if (selected) ImGui::PushStyleColor(ImGuiCol_Header, ImGui::GetColorU32(ImGuiCol_HeaderActive));
    const bool clicked = ImGui::Selectable(label, selected);
    if (selected) ImGui::PopStyleColor();
    return clicked;
}

void SourceTooltip(const MemorySourceInfo& info) {
    // Refers to the item drawn last, so it has to follow its SourceItem directly.
    if (!ImGui::IsItemHovered() || !NoPopupOpen()) return;
    ImGui::BeginTooltip();
    Colored(kDebugCyan, info.name);
    // A source without a description gives null, and the line is left out.
    if (const char* d = debug_source_description(info.id)) {
        PushGuiFont();
        ImGui::TextUnformatted(d);
        ImGui::PopFont();
    }
    const MemorySourceTip tip = debug_memory_source_tip(info);
    // The CPU line, with the mapping state at its end, is left out when the tip has no CPU address
    // text.
    if (!tip.cpu.empty()) {
        Colored(kDebugViolet, "CPU   ");
        ImGui::SameLine(0, 0);
        Colored(kDebugWhite, tip.cpu.c_str());
        if (!tip.mapped.empty()) {
            ImGui::SameLine();
            Colored(tip.mapped == "MAPPED" ? kDebugGreen : kDebugGrey, tip.mapped.c_str());
        }
    }
    Colored(kDebugViolet, "SIZE  ");
    ImGui::SameLine(0, 0);
    Colored(kDebugWhite, tip.size.c_str());
    Colored(kDebugViolet, "ACCESS");
    ImGui::SameLine();
    Colored(kDebugWhite, tip.access.c_str());
    ImGui::EndTooltip();
}

void Sources(MemoryView& v) {
    if (ImGui::BeginChild("##memory_sources", ImVec2(0, 0))) {
        PushDebuggerFont();
        Caption("ADDRESS SPACES");
        static const struct {
            MemorySpace space;
            const char* label;
            const char* tip;
        } kSpaces[] = {
            {MemorySpace::kLogical, "Logical",
             "Segment:offset addresses as instructions use them, through CS by default"},
            {MemorySpace::kLinear, "Linear", "Addresses after segmentation and before paging"},
            {MemorySpace::kPhysical, "Physical",
             "Addresses after paging, as the CPU sees them with the current memory map"},
            {MemorySpace::kIo, "I/O Ports", "The 64 KB I/O port space, read without side effects"},
        };
        for (const auto& s : kSpaces) {
            if (SourceItem(s.label, v.address.space == s.space)) debug_memory_choose_space(v, s.space);
            if (ImGui::IsItemHovered() && NoPopupOpen()) {
                PushGuiFont();
                ImGui::SetTooltip("%s", s.tip);
                ImGui::PopFont();
            }
        }
        static const char* const kSections[] = {"MEMORY", "ROMS", "MEDIA", "CPU WINDOWS"};
        // The list is a local for this frame, so choosing an entry inside the loop does not
        // disturb the iteration.
        const std::vector<MemorySourceListEntry> list = debug_memory_source_list();
        // One pass per section, with the section's number as index into the captions; a new
        // caption needs the loop limit raised too. The caption is drawn at the first matching
        // entry, so an empty section leaves no trace.
        for (int s = 0; s < 4; ++s) {
            bool first = true;
            for (const MemorySourceListEntry& e : list) {
                if (int(e.section) != s) continue;
                if (first) {
                    ImGui::NewLine();
                    Caption(kSections[s]);
                    first = false;
                }
                // The ID keeps two sources with the same name apart.
                ImGui::PushID(e.info.id);
                // The region ID counts only in the region space; in the four address spaces above
                // no source is marked.
                const bool selected = v.address.space == MemorySpace::kRegion && v.address.region_id == e.info.id;
                if (SourceItem(e.info.name, selected)) debug_memory_choose_source(v, e.info.id);
                SourceTooltip(e.info);
                ImGui::PopID();
            }
        }
        ImGui::PopFont();
    }
    ImGui::EndChild();
}

// ---- Data inspector ----------------------------------------------------------------------

void InspectorRows(const char* id, const std::vector<MemoryInspectorRow>& rows) {
    if (!ImGui::BeginTable(id, 2)) return;
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 10 * std::ceil(ImGui::CalcTextSize("0").x));
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthStretch);
    for (const MemoryInspectorRow& r : rows) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        Colored(kDebugViolet, r.label);
        ImGui::TableSetColumnIndex(1);
        Colored(r.missing ? kDebugGrey : kDebugWhite, r.value.c_str());
    }
    ImGui::EndTable();
}

void Inspector(const MemoryView& v) {
    if (ImGui::BeginChild("##memory_inspector", ImVec2(0, 0))) {
        PushDebuggerFont();
        Caption("DATA INSPECTOR");
        InspectorRows("##inspector_data", debug_memory_inspector_data(v));
        ImGui::NewLine();
        Caption("TRANSLATION");
        std::string error;
        // Fills in the error as well as the rows, so the test below must come after it. The
        // message is drawn with TextWrapped because Colored does not wrap and the panel is narrow.
        InspectorRows("##inspector_translation", debug_memory_inspector_translation(v, &error));
        if (!error.empty()) {
            ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugRed));
            ImGui::TextWrapped("%s", error.c_str());
            ImGui::PopStyleColor();
        }
        ImGui::PopFont();
    }
    ImGui::EndChild();
}

// ---- Window ------------------------------------------------------------------------

void BookmarkItems() {
    std::vector<MemoryBookmark>& list = debug_memory_bookmarks();
    // Removal waits until the loop is over: erasing inside it would shift the entries and leave
    // the reference b pointing at the wrong one.
    int remove = -1;
    for (int i = 0; i < int(list.size()); ++i) {
        // Bookmarks may share a name, so the position serves as the ID.
        ImGui::PushID(i);
        MemoryBookmark& b = list[size_t(i)];
        const std::string where = debug_format_address(b.address);
        if (ImGui::MenuItem(b.name[0] ? b.name : "(unnamed)", where.c_str())) {
            if (MemoryView* v = debug_memory_active_view()) debug_memory_show_bookmark(*v, b);
        }
        // Has a fixed name of its own. The item's label changes with each letter typed into the
        // name field, and a popup tied to the label would close during typing.
        if (ImGui::BeginPopupContextItem("##bookmark_menu")) {
            ImGui::TextUnformatted("Name");
            ImGui::SetNextItemWidth(200);
            ImGui::InputText("##bookmark_name", b.name, sizeof b.name);
            if (ImGui::MenuItem("Remove Bookmark")) remove = i;
            ImGui::EndPopup();
        }
        ImGui::PopID();
    }
    if (remove >= 0) list.erase(list.begin() + remove);
}

void MenuBar() {
    if (!ImGui::BeginMenuBar()) return;
    MemoryWindowState& w = debug_memory_window();
    MemoryEditQueue& q = debug_memory_edits();
    MemoryView* active = debug_memory_active_view();
    MemoryWorkspaceRequests& requests = gui_debug_memory_requests();
    if (ImGui::BeginMenu("File")) {
        if (ImGui::MenuItem("Export Selection...")) gui_file_dialog_open_kind(GuiDialogKind::kSaveMemoryDump);
        if (ImGui::MenuItem("Import Binary at Selection...")) gui_file_dialog_open_kind(GuiDialogKind::kLoadMemoryDump);
        ImGui::Separator();
        if (ImGui::MenuItem("Save Debug Settings...")) gui_show_save_debug_settings_dialog();
        if (ImGui::MenuItem("Load Debug Settings...")) gui_show_load_debug_settings_dialog();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Edit")) {
        // Only asks for the undo or redo by a flag in the edit queue; nothing is written to memory
        // here.
        if (ImGui::MenuItem("Undo", "Ctrl+Z", false, !q.undo.empty())) q.undo_requested = true;
        if (ImGui::MenuItem("Redo", "Ctrl+Y", false, !q.redo.empty())) q.redo_requested = true;
        ImGui::Separator();
        if (ImGui::MenuItem("Copy", "Ctrl+C")) gui_debug_memory_copy();
        if (ImGui::MenuItem("Paste", "Ctrl+V")) gui_debug_memory_paste();
        if (ImGui::MenuItem("Fill Selection...")) {
            // Starts with an empty field. FillPopup opens the dialog at window level, since a
            // popup opened in here would belong to the menu's ID scope and not be found there.
            w.fill_text[0] = 0;
            w.fill_request = true;
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Bookmarks")) {
        // With no active view the item is disabled, and ImGui returns false for a disabled item.
        // That is what protects the use of the pointer inside, here and in the two "Add" items
        // below.
        if (ImGui::MenuItem("Add Bookmark...", nullptr, false, active != nullptr)) {
            // The copy keeps the view's space and region; just the offset is replaced by the start
            // of the selection.
            MemoryAddress at = active->address;
            at.offset = active->SelectionStart();
            debug_memory_request_bookmark(at, active->SelectionEnd());
        }
        if (ImGui::MenuItem("Clear All", nullptr, false, !debug_memory_bookmarks().empty()))
            debug_memory_bookmarks().clear();
        ImGui::Separator();
        BookmarkItems();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Watches")) {
        if (ImGui::MenuItem("Open Watches")) requests.watches_window = true;
        if (ImGui::MenuItem("Add Watch", nullptr, false, active != nullptr)) {
            MemoryAddress at = active->address;
            at.offset = active->SelectionStart();
            debug_add_watch(at);
        }
        if (ImGui::MenuItem("Clear All", nullptr, false, !debug_memory_watches().empty()))
            debug_memory_watches().clear();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Breakpoints")) {
        if (ImGui::MenuItem("Open Breakpoints")) requests.breakpoints_window = true;
        if (ImGui::MenuItem("Add Breakpoint", nullptr, false, active != nullptr)) {
            MemoryAddress at = active->address;
            at.offset = active->SelectionStart();
            // 6 is read and write, as in the cell menu, and the range runs to the end of the
            // selection.
            debug_memory_add_breakpoint(at, active->SelectionEnd(), 6);
        }
        if (ImGui::MenuItem("Clear All", nullptr, false, debug_memory_has_data_breakpoints()))
            debug_memory_clear_data_breakpoints();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Search")) {
        if (ImGui::MenuItem("Search Values...")) {
            requests.search_window = true;
            // Same numbering as the search window's tabs: 0 for values, 1 for bytes or text.
            requests.search_mode = 0;
        }
        if (ImGui::MenuItem("Find Bytes or Text...")) {
            requests.search_window = true;
            requests.search_mode = 1;
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenuBar();
}

void Shortcuts() {
    // Counts the child windows too, since the focus is normally in the grid, which is one.
    if (!ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows)) return;
    const ImGuiIO& io = ImGui::GetIO();
    MemoryShortcutKeys k;
    k.ctrl = io.KeyCtrl;
    k.shift = io.KeyShift;
    k.alt = io.KeyAlt;
    k.super = io.KeySuper;
    // Passed along so that debug_memory_shortcut can tell typing in a text field from a command.
    k.typing = io.WantTextInput;
    // No key repeat: holding Ctrl+V pastes once, not once per repeat.
    k.z = ImGui::IsKeyPressed(ImGuiKey_Z, false);
    k.y = ImGui::IsKeyPressed(ImGuiKey_Y, false);
    k.c = ImGui::IsKeyPressed(ImGuiKey_C, false);
    k.v = ImGui::IsKeyPressed(ImGuiKey_V, false);
    debug_memory_run_shortcut(debug_memory_shortcut(k));
}

void FillPopup() {
    MemoryWindowState& w = debug_memory_window();
    // fill_request stays set for as long as the dialog is up, so the test for an open popup keeps
    // it from being opened again each frame. The position is set on the opening frame only, after
    // which the dialog can be moved.
    if (w.fill_request && !ImGui::IsPopupOpen("Fill Selection")) {
        ImGui::OpenPopup("Fill Selection");
        ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    }
    bool open = true;
    if (ImGui::BeginPopupModal("Fill Selection", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Hex value:");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(40);
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        const ImGuiInputTextFlags flags = ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase |
                                          ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue;
        const bool enter = ImGui::InputText("##fill_value", w.fill_text, sizeof w.fill_text, flags);
        const bool fill = ImGui::Button("Fill");
        ImGui::SameLine();
        const bool cancel = ImGui::Button("Cancel");
        if (enter || fill) debug_memory_fill_selection(w.fill_text);
        // The dialog also closes when other code has cleared the request.
        if (enter || fill || cancel || !w.fill_request) {
            w.fill_request = false;
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    }
    // Closing by the title bar makes BeginPopupModal return false, so this stands outside its
    // branch. If the request stayed set, the dialog would open again on the next frame.
    if (!open) w.fill_request = false;
}

void ViewContents(int index) {
    MemoryView& v = gui_debug_memory_views[index];
    MemoryWindowState& w = debug_memory_window();
    ImGui::PushID(index);
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV;
    if (ImGui::BeginTable("##memory_layout", 3, flags)) {
        // A one-time reset, ahead of the column setup, so that the widths given there apply again
        // in place of those the user dragged.
        if (w.width_reset[index]) {
            ImGui::TableResetSettings(ImGui::GetCurrentTable());
            w.width_reset[index] = false;
        }
        ImGui::TableSetupColumn("Sources", ImGuiTableColumnFlags_WidthFixed, 136);
        ImGui::TableSetupColumn("Memory", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Inspector", ImGuiTableColumnFlags_WidthFixed, 173);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        // Drawn before the grid, so that a source chosen here is shown by it in the same frame.
        Sources(v);
        ImGui::TableSetColumnIndex(1);
        if (v.open) {
            PushDebuggerFont();
            Grid(v, w.grid[index]);
            AddressBar(v);
            OptionsBar(v);
            ImGui::PopFont();
        }
        // Takes what the cell menu asked for. It runs after the grid, where the flags are set.
        debug_memory_take_cell_requests(index);
        ImGui::TableSetColumnIndex(2);
        Inspector(v);
        ImGui::EndTable();
    }
    ImGui::PopID();
}

void ViewTab(int index, int open_count) {
    MemoryView& v = gui_debug_memory_views[index];
    MemoryWindowState& w = debug_memory_window();
    char label[128];
    // ImGui builds the ID only from "###" onwards, so the tab keeps its place and selection when
    // the view's title changes.
    std::snprintf(label, sizeof label, "%s###memory_tab_%d", v.title, index);
    bool keep = true;
    const ImGuiTabItemFlags flags = w.tab_select == index ? ImGuiTabItemFlags_SetSelected : 0;
    // The close button appears only while more than one view is open, so the last one cannot be
    // closed here. BeginTabItem returns true just for the selected tab, which thereby becomes the
    // current view.
    if (ImGui::BeginTabItem(label, open_count > 1 ? &keep : nullptr, flags)) {
        gui_debug_memory_current_view = index;
        ViewContents(index);
        ImGui::EndTabItem();
    }
    // Waits until the contents are drawn and the tab item is ended, so the view does not close in
    // the middle of its own drawing.
    if (!keep) debug_memory_close_view(index);
}

}  // namespace

void gui_debug_window_memory() {
    ImGui::SetNextWindowPos(ImVec2(228, 236), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(882, 635), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    if (ImGui::Begin("Memory Workspace", &config_debug.Memory, ImGuiWindowFlags_MenuBar)) {
        MenuBar();
        Shortcuts();
        MemoryWindowState& w = debug_memory_window();
        if (ImGui::BeginTabBar("##memory_views", ImGuiTabBarFlags_Reorderable | ImGuiTabBarFlags_AutoSelectNewTabs)) {
            // Counted once before the loop, so the tabs agree on whether to show a close button.
            const int open_count = gui_debug_memory_open_view_count();
            for (int i = 0; i < kMemoryViewCount; ++i)
                if (gui_debug_memory_views[i].open) ViewTab(i, open_count);
            // Taken by the tabs above; "+" asks again for the next frame.
            w.tab_select = -1;
            if (ImGui::TabItemButton("+", ImGuiTabItemFlags_Trailing)) gui_debug_memory_new_view();
            ImGui::EndTabBar();
        } else {
            // With no tab bar drawn the request is dropped, not kept for a later frame.
            w.tab_select = -1;
        }
        // Outside the tabs, so the dialog has the same ID whichever view is selected.
        FillPopup();
        const MemoryEditQueue& q = debug_memory_edits();
        if (!q.status.empty()) Colored(kDebugViolet, q.status.c_str());
    }
    // End is due even when Begin returns false for a collapsed window, and the rounding is popped
    // on that path too.
    ImGui::End();
    ImGui::PopStyleVar();
}

void gui_debug_popup_add_memory_bookmark() {
    MemoryWindowState& w = debug_memory_window();
    // Cleared as soon as the popup is opened, unlike the fill request; from then on ImGui keeps it
    // open. OpenPopup and BeginPopupModal must run in the same ID scope, so they stay together.
    if (w.bookmark_popup_request) {
        ImGui::OpenPopup("Add Bookmark");
        w.bookmark_popup_request = false;
    }
    if (!ImGui::BeginPopupModal("Add Bookmark", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The name is typed straight into the pending bookmark. It joins the list only through OK or
    // Enter; Cancel leaves the list as it was.
    MemoryBookmark& b = w.pending_bookmark;
    ImGui::TextUnformatted("Name");
    ImGui::SameLine();
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(220);
    const bool enter = ImGui::InputText("##new_bookmark_name", b.name, sizeof b.name,
                                        ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
    PushDebuggerFont();
    Colored(kDebugViolet, "ADDRESS");
    ImGui::SameLine();
    Colored(kDebugCyan, debug_format_address(b.address).c_str());
    ImGui::PopFont();
    ImGui::Separator();
    const bool ok = ImGui::Button("OK", ImVec2(90, 0));
    ImGui::SameLine();
    const bool cancel = ImGui::Button("Cancel", ImVec2(90, 0));
    if (enter || ok) debug_add_memory_bookmark(b);
    if (enter || ok || cancel) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

void gui_debug_request_add_bookmark(const MemoryAddress& at, uint32_t end) { debug_memory_request_bookmark(at, end); }

// Shows the workspace even when there is no active view to move. Following is switched off first,
// as it would otherwise pull the view back to its expression. The space is set before the offset,
// which has its meaning only within that space.
void gui_debug_memory_open_address(const MemoryAddress& at) {
    config_debug.Memory = true;
    MemoryView* v = debug_memory_active_view();
    if (v == nullptr) return;
    v->follow = v->follow_valid = false;
    v->SetAddress(at);
    v->GoTo(at.offset, true);
}

int gui_debug_memory_new_view() { return debug_memory_new_view(); }
