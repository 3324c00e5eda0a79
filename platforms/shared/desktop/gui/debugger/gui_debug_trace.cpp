/*
 * Draws the Trace Logger window from the logger's ring of records and the settings in
 * config_debug. The window function runs the menu bar, then the control row, then the table, and
 * reads the tracing state again after the controls because their button can change it. The table
 * picks a page of the ring, hands the visible rows to the row drawing code and settles whether the
 * view follows new entries. What must last between frames, such as the selected row, the page, the
 * follow state and the search, sits in the shared TraceWindowState.
 */
#include "gui/debugger/gui_debug_trace.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cpu/disassembler.h"
#include "debug/memory/debug_memory.h"
#include "debug/debug_trace_logger.h"
#include "debug/debug_trace_window.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"

namespace {

// The palette's colours, and one of the trace window's own for the DMA,
// floppy and IDE lines.
constexpr int kSky = -1;

// kSky must be caught here: it is -1 and no palette entry, so it may not reach gui_debug_color.
ImU32 Colour(int colour) {
    if (colour == kSky) return config_emulator.Theme != 0 ? IM_COL32(99, 148, 237, 255) : IM_COL32(61, 103, 182, 255);
    return gui_debug_color(colour);
}

// Related devices share a colour: Dma, Fdc and Ide all give kSky. Pass the result through Colour,
// as DrawRow does, and not straight to gui_debug_color. The default case takes every value not
// listed, Cpu included, and gives white.
int CategoryColour(uint8_t category) {
    switch (TraceCategory(category)) {
        case TraceCategory::CpuInterrupt: return kDebugRed;
        case TraceCategory::Io:
        case TraceCategory::Parallel: return kDebugBrown;
        case TraceCategory::Pic: return kDebugAmber;
        case TraceCategory::Timer:
        case TraceCategory::Net: return kDebugOrange;
        case TraceCategory::Dma:
        case TraceCategory::Fdc:
        case TraceCategory::Ide: return kSky;
        case TraceCategory::Video:
        case TraceCategory::Voodoo: return kDebugGreen;
        case TraceCategory::Fm:
        case TraceCategory::GUS: return kDebugBlue;
        case TraceCategory::Pcm: return kDebugMagenta;
        case TraceCategory::Mixer:
        case TraceCategory::Midi: return kDebugViolet;
        case TraceCategory::Cdrom:
        case TraceCategory::Serial: return kDebugCyan;
        case TraceCategory::Keyboard:
        case TraceCategory::Input: return kDebugYellow;
        default: return kDebugWhite;
    }
}

// Reads little-endian word number index, counted in words and not bytes. Joining single bytes
// makes the result independent of the host's byte order and alignment. Index 1 reads bytes 4 to 7;
// 78 56 34 12 there gives 0x12345678.
uint32_t PayloadWord(const TraceRecord& r, int index) {
    const uint8_t* p = r.payload + 4 * index;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Draws length bytes, which need no terminating zero, and leaves the cursor right behind them so
// that successive pieces join into one line. Whoever draws the last piece has to end the line, as
// DrawCpuRow does with NewLine.
void DrawPiece(ImU32 colour, const char* text, size_t length) {
    if (length == 0) return;
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text, text + length);
    ImGui::PopStyleColor();
    ImGui::SameLine(0, 0);
}

// Unlike PayloadWord, this takes a byte offset: 44 means bytes 44 and 45, low byte first.
uint16_t PayloadHalf(const TraceRecord& r, int at) { return uint16_t(r.payload[at] | r.payload[at + 1] << 8); }

void DrawText(ImU32 colour, const char* text) { DrawPiece(colour, text, std::strlen(text)); }

// An instruction line piece by piece, `column` characters already drawn:
// linear address, CS:EIP, registers, segments and flags as chosen, then the
// prefixes, mnemonic and operands, and the bytes at a fixed column.
void DrawCpuRow(const TraceRecord& rec, int column) {
    char text[160];
    // Layout of a CPU record as read here: words 0 and 1 are the linear address and EIP, words 2
    // to 9 the general registers, bytes 44 and 45 CS, bytes 46 to 55 the other segment registers,
    // and byte 56 picks the wide or narrow EIP form.
    const uint32_t linear = PayloadWord(rec, 0), eip = PayloadWord(rec, 1);
    const uint16_t cs = PayloadHalf(rec, 44);
    if (config_debug.TraceLinear) {
        std::snprintf(text, sizeof text, "%08X ", linear);
        DrawText(Colour(kDebugViolet), text);
    }
    // Both forms are 13 characters wide: 4+1+8 for the full EIP, 4+1+4 plus four spaces for the
    // short one. The byte column further down counts on this equal width.
    if (rec.payload[56] == 1)
        std::snprintf(text, sizeof text, "%04X:%08X", cs, eip);
    else
        std::snprintf(text, sizeof text, "%04X:%04X    ", cs, eip & 0xFFFF);
    DrawText(Colour(kDebugCyan), text);
    if (config_debug.TraceRegisters) {
        // The record keeps EAX ECX EDX EBX ESP EBP ESI EDI; the line shows
        // EAX EBX ECX EDX ESI EDI EBP ESP.
        static const char* const kNames[8] = {"EAX", "EBX", "ECX", "EDX", "ESI", "EDI", "EBP", "ESP"};
        // Maps display position to slot in the record. Position 1, EBX, takes slot 3 and so reads
        // payload word 5. Change this array and kNames together, or values appear under the wrong
        // register.
        static const int kSlots[8] = {0, 3, 1, 2, 6, 7, 5, 4};
        for (int i = 0; i < 8; ++i) {
            std::snprintf(text, sizeof text, i == 0 ? "  %s:" : " %s:", kNames[i]);
            DrawText(Colour(kDebugMagenta), text);
            std::snprintf(text, sizeof text, "%08X", PayloadWord(rec, 2 + kSlots[i]));
            DrawText(Colour(kDebugWhite), text);
        }
    }
    if (config_debug.TraceSegments) {
        static const char* const kNames[5] = {"DS", "ES", "SS", "FS", "GS"};
        for (int i = 0; i < 5; ++i) {
            std::snprintf(text, sizeof text, i == 0 ? "  %s:" : " %s:", kNames[i]);
            DrawText(Colour(kDebugMagenta), text);
            std::snprintf(text, sizeof text, "%04X", PayloadHalf(rec, 46 + 2 * i));
            DrawText(Colour(kDebugWhite), text);
        }
    }
    if (config_debug.TraceFlags) {
        char flags[24];
        gui_debug_trace_logger_flags_text(rec, flags, sizeof flags);
        std::snprintf(text, sizeof text, "  %s", flags);
        DrawText(Colour(kDebugYellow), text);
    }
    DrawText(Colour(kDebugWhite), "  ");
    char instruction[128], prefix[24], mnemonic[32], operands[128];
    gui_debug_trace_logger_instruction_text(rec, instruction);
    debug_split_instruction_text(instruction, prefix, sizeof prefix, mnemonic, sizeof mnemonic, operands);
    if (prefix[0] != '\0') {
        DrawText(Colour(kDebugBlue), prefix);
        DrawText(Colour(kDebugWhite), " ");
    }
    DrawText(Colour(kDebugWhite), mnemonic);
    if (operands[0] != '\0') {
        DrawText(Colour(kDebugWhite), " ");
        DrawText(Colour(kDebugWhite), operands);
    }
    if (config_debug.TraceBytes) {
        // Adds up the widths of the fields drawn. The base of 56 covers 13 characters of CS:EIP,
        // two spaces and 41 for the instruction. The linear address adds 8 + 1 = 9, registers 8 x
        // 13 + 1 = 105, segments 5 x 8 + 1 = 41. A change to a format string above needs the
        // matching number changed here.
        int at = column + 56;
        if (config_debug.TraceLinear) at += 9;
        if (config_debug.TraceRegisters) at += 105;
        if (config_debug.TraceSegments) at += 41;
        if (config_debug.TraceFlags) at += 15;
        char bytes[48];
        gui_debug_trace_logger_bytes_text(rec, bytes);
        // This offset counts from the window's left edge and not from the last piece, so the bytes
        // start at the same place on rows with instructions of different length. Multiplying by
        // one digit's width relies on a fixed-width font.
        ImGui::SameLine(float(at) * ImGui::CalcTextSize("0").x, 0.0f);
        DrawText(Colour(kDebugGrey), bytes);
    }
    ImGui::NewLine();
}

// One row: the grey time and clock columns, then the record in its
// category's colour.
void DrawRow(uint32_t index) {
    const TraceLogger& t = gui_debug_trace_logger();
    const TraceRecord& rec = t.GetEntry(index);
    char line[kTraceLineSize];
    gui_debug_trace_logger_format_row(index, line);
    char column[64];
    // Gets the length of the leading counter and time part, which tells where the grey ends. The
    // counter is the entry's number in the whole run, not its place in the ring: with
    // records_total 1000 and count 200, index 0 is entry 800.
    const int time_length =
        gui_debug_trace_logger_time_column(rec, config_debug.TraceCounter, t.records_total - t.count + index,
                                           config_debug.TraceTime, t.GetEntry(0).time, column);
    // The cut is clamped to the text: a negative length counts as 0, and one past the end stops at
    // the terminator. The clock column takes 28 more characters, so a time part of 12 moves the
    // cut to 40.
    size_t at = std::min(std::strlen(line), size_t(std::max(0, time_length)));
    if (config_debug.TraceCycles) at = std::min(std::strlen(line), at + 28);
    DrawPiece(Colour(kDebugGrey), line, at);
    // A CPU row uses only the grey part of the formatted text. DrawCpuRow builds the rest from the
    // record and needs the character count to place its byte column.
    if (rec.category == uint8_t(TraceCategory::Cpu)) {
        DrawCpuRow(rec, int(at));
        return;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, Colour(CategoryColour(rec.category)));
    ImGui::TextUnformatted(line + at);
    ImGui::PopStyleColor();
}

// Must run inside the PushID scope in which Table calls OpenPopup, since the popup's ID comes from
// that scope. For the other rows BeginPopup returns false and nothing is drawn.
void RowMenu(uint32_t index) {
    if (!ImGui::BeginPopup("##row_menu")) return;
    const TraceLogger& t = gui_debug_trace_logger();
    if (index < t.count) {
        const TraceRecord& rec = t.GetEntry(index);
        if (ImGui::MenuItem("Copy Line")) {
            char line[kTraceLineSize];
            gui_debug_trace_logger_format_row(index, line);
            ImGui::SetClipboardText(line);
        }
        if (ImGui::MenuItem("Show Code in Disassembler")) gui_debug_show_code(rec.pc);
        // The category is tested first, so an item exists only where the payload holds its
        // address: word 1 is the handler for an interrupt, word 0 the physical address for a DMA
        // record.
        if (rec.category == uint8_t(TraceCategory::CpuInterrupt) && ImGui::MenuItem("Show Handler in Disassembler"))
            gui_debug_show_code(PayloadWord(rec, 1));
        if (rec.category == uint8_t(TraceCategory::Dma) && ImGui::MenuItem("Show DMA Address in Memory"))
            gui_debug_memory_open_at(MemorySpace::kPhysical, PayloadWord(rec, 0));
    }
    ImGui::EndPopup();
}

void Controls(bool tracing, bool recording) {
    if (ImGui::Button(tracing ? "Stop" : "Start")) {
        if (tracing)
            gui_debug_trace_logger_stop(true);
        else
            gui_debug_trace_logger_start(gui_debug_trace_logger_enabled_mask(), false);
        // Asks the logger again rather than assume the click took effect, so the boxes below are
        // greyed by the real state in this same frame.
        tracing = gui_debug_trace_logger_is_tracing();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(recording);
    if (ImGui::Button("Clear")) gui_debug_trace_logger_clear();
    ImGui::EndDisabled();
    ImGui::SameLine();

    const TraceLogger& t = gui_debug_trace_logger();
    ImGui::BeginDisabled(tracing);
    static const char* const kOutputs[] = {"Memory", "Disk"};
    ImGui::SetNextItemWidth(90);
    int output = std::clamp<int>(config_debug.TraceOutput, 0, 1);
    if (ImGui::Combo("##trace_output", &output, kOutputs, 2) && output != config_debug.TraceOutput) {
        const int32_t old = config_debug.TraceOutput;
        // The new value is stored before the allocation and put back if that fails, so a failed
        // change leaves the old choice selected. With no ring yet there is nothing to reallocate.
        // The capacity box below works in the same order.
        config_debug.TraceOutput = output;
        if (t.ring != nullptr && !gui_debug_trace_logger_allocate()) config_debug.TraceOutput = old;
    }
    ImGui::SameLine();
    ImGui::SetNextItemWidth(145);
    if (config_debug.TraceOutput == 1) {
        int size = std::clamp<int>(config_debug.TraceDiskSize, 0, 6);
        if (ImGui::BeginCombo("##trace_disk_size", gui_debug_trace_logger_disk_label(size))) {
            for (int i = 0; i < 7; ++i)
                if (ImGui::Selectable(gui_debug_trace_logger_disk_label(i), i == size)) config_debug.TraceDiskSize = i;
            ImGui::EndCombo();
        }
    } else {
        const int capacity = std::clamp<int>(config_debug.TraceCapacity, 0, 4);
        if (ImGui::BeginCombo("##trace_capacity", gui_debug_trace_logger_capacity_label(capacity))) {
            for (int i = 0; i < 5; ++i) {
                if (ImGui::Selectable(gui_debug_trace_logger_capacity_label(i), i == capacity) && i != capacity) {
                    config_debug.TraceCapacity = i;
                    if (t.ring != nullptr && !gui_debug_trace_logger_allocate()) config_debug.TraceCapacity = capacity;
                }
            }
            ImGui::EndCombo();
        }
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("Memory allocated when tracing starts: %.1f MiB (%u bytes per entry).",
                              gui_debug_trace_logger_capacity_mib(capacity), unsigned(sizeof(TraceRecord)));
    }
    ImGui::EndDisabled();
    ImGui::SameLine();

    if (config_debug.TraceOutput == 1) {
        if (gui_debug_trace_logger_lost() != 0) {
            gui_debug_text(kDebugRed, "Lost: %llu", (unsigned long long)gui_debug_trace_logger_lost());
            ImGui::SameLine();
        }
    } else {
        const uint32_t capacity =
            t.ring != nullptr ? t.capacity : gui_debug_trace_logger_capacity_records(config_debug.TraceCapacity);
        ImGui::Text("Entries: %u / %u", t.count, capacity);
        ImGui::SameLine();
        // Written minus held is what the ring has lost to newer entries: 1,200 written with 1,000
        // held shows 200.
        if (t.records_written != t.count) {
            gui_debug_text(kDebugOrange, "Overwritten: %llu", (unsigned long long)(t.records_written - t.count));
            ImGui::SameLine();
        }
    }

    TraceWindowState& w = gui_debug_trace_window();
    ImGui::SetNextItemWidth(220);
    if (ImGui::InputTextWithHint("##trace_search", "Search text", w.search, sizeof w.search,
                                 ImGuiInputTextFlags_EnterReturnsTrue))
        gui_debug_trace_logger_search(true);
    ImGui::SameLine();
    if (ImGui::Button("Next")) gui_debug_trace_logger_search(true);
    ImGui::SameLine();
    if (ImGui::Button("Previous")) gui_debug_trace_logger_search(false);
    if (w.searching) {
        // A long search goes on a step each frame, so the window stays live.
        gui_debug_trace_logger_search_step();
        // The step just made may have finished the search, so the flag is tested again before
        // progress is shown.
        if (w.searching) {
            ImGui::SameLine();
            gui_debug_text(kDebugGrey, "Searching... %d%%", int(gui_debug_trace_logger_search_progress() * 100.0f));
        }
    }
    if (w.not_found) {
        ImGui::SameLine();
        gui_debug_text(kDebugGrey, "Not found");
    }
    const std::string& path = gui_debug_trace_logger_recording_path();
    if (config_debug.TraceOutput == 1 && !path.empty()) {
        ImGui::SameLine();
        char shown[4096];
        std::snprintf(shown, sizeof shown, "%s", path.c_str());
        ImGui::SetNextItemWidth(-1);
        ImGui::InputText("##trace_disk_file", shown, sizeof shown,
                         ImGuiInputTextFlags_ReadOnly | ImGuiInputTextFlags_AutoSelectAll);
    }
}

// The table's follow rules while tracing: the wheel or a drag breaks
// following; coming back to the bottom after leaving it resumes it.
void Follow(bool tracing) {
    // Must run inside the table's child window, because the scroll values and the hover test
    // belong to the current window. The half pixel in the tests below absorbs rounding at the
    // bottom.
    TraceWindowState& w = gui_debug_trace_window();
    if (!tracing) return;
    const float scroll = ImGui::GetScrollY(), most = ImGui::GetScrollMaxY();
    if (w.scroll_to_end) {
        w.left_bottom_latch = false;
        w.follow = true;
    } else if (w.follow) {
        const ImGuiIO& io = ImGui::GetIO();
        if (ImGui::IsWindowHovered() && (io.MouseWheel != 0.0f || ImGui::IsMouseDragging(ImGuiMouseButton_Left))) {
            w.follow = false;
            // The view can still be at the bottom at this moment, and without the latch the last
            // branch would turn following back on a frame later. The latch blocks that until the
            // view has moved more than half a pixel away; reaching the bottom again then resumes
            // it.
            w.left_bottom_latch = true;
        }
    } else if (w.left_bottom_latch) {
        if (scroll < most - 0.5f) w.left_bottom_latch = false;
    } else if (scroll >= most - 0.5f) {
        w.follow = true;
    }
}

void Table(bool tracing) {
    TraceWindowState& w = gui_debug_trace_window();
    const TraceLogger& t = gui_debug_trace_logger();
    const uint32_t held = t.ring != nullptr ? t.count : 0;
    const bool to_last = (tracing && w.follow) || w.scroll_to_end;
    // Here page.first is the ring index of the page's first row and page.count its number of rows.
    // Rows below are numbered within the page, so page.first must be added before one is used as a
    // ring index.
    const TracePage page = gui_debug_trace_logger_page(held, w.page, w.scroll_target, to_last);
    w.page = page.page;
    if (page.paged) {
        ImGui::SetNextItemWidth(-1);
        int p = page.page;
        if (ImGui::SliderInt("##trace_page", &p, 0, page.last_page, "Rows from %d x 200K")) w.page = p;
    }
    w.time_base = held > 0 ? t.GetEntry(0).time : 0;

    gui_debug_push_font(gui_module().debugger_font);
    // The row height is needed before the child window begins, so the debugger font is pushed just
    // to measure it. It must equal what a row takes, font size plus item spacing, or the scroll
    // offsets and the clipper drift from the rows.
    const float line = ImGui::GetFontSize() + ImGui::GetStyle().ItemSpacing.y;
    ImGui::PopFont();
    if (w.scroll_target >= 0) {
        // A jump to an entry stops following, and the latch keeps it stopped even if the target
        // lies on the last screen. The target lands 100 pixels below the top: with 18-pixel rows
        // and page.first 200,000, entry 200,050 scrolls to 50 x 18 - 100 = 800. Targets near the
        // start would go negative and are held at 0.
        w.follow = false;
        w.left_bottom_latch = true;
        ImGui::SetNextWindowScroll(
            ImVec2(-1.0f, std::max(0.0f, float(w.scroll_target - int64_t(page.first)) * line - 100.0f)));
    } else if (to_last) {
        // The full content height is more than can be scrolled, and ImGui cuts it to the largest
        // possible value, which is the bottom. The negative x leaves the horizontal position as it
        // is.
        ImGui::SetNextWindowScroll(ImVec2(-1.0f, float(page.count) * line));
    }
    w.scroll_target = -1;
    // The clipper submits only the visible rows, so the height of the whole page is given up
    // front. This also lets the scroll set above reach rows added since the last frame.
    ImGui::SetNextWindowContentSize(ImVec2(0.0f, float(page.count) * line));
    if (ImGui::BeginChild("##logger", ImVec2(0, 0), ImGuiChildFlags_Borders, ImGuiWindowFlags_HorizontalScrollbar)) {
        gui_debug_push_font(gui_module().debugger_font);
        Follow(tracing);
        ImGuiListClipper clipper;
        clipper.Begin(int(page.count), line);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const uint32_t index = page.first + uint32_t(i);
                ImGui::PushID(i);
                // The selectable is laid down first across the row; the cursor then returns to
                // this point so the text is drawn on top of it.
                const ImVec2 start = ImGui::GetCursorPos();
                if (ImGui::Selectable("##row", w.selected == int64_t(index),
                                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowOverlap,
                                      ImVec2(0, ImGui::GetFontSize())))
                    w.selected = index;
                if (ImGui::IsItemClicked(ImGuiMouseButton_Right)) {
                    w.selected = index;
                    ImGui::OpenPopup("##row_menu");
                }
                RowMenu(index);
                ImGui::SetCursorPos(start);
                DrawRow(index);
                ImGui::PopID();
            }
        }
        // Cleared only after Follow has seen it, and only if the child was drawn, so a request
        // made while it is hidden is kept.
        w.scroll_to_end = false;
        ImGui::PopFont();
    }
    ImGui::EndChild();
}

void FolderDialog() {
    // The menu only sets the request flag, and the dialog is opened here, after the window has
    // ended. Clearing the flag first makes one request open one dialog.
    TraceWindowState& w = gui_debug_trace_window();
    if (!w.folder_request) return;
    w.folder_request = false;
    gui_file_dialog_open_kind(GuiDialogKind::kTraceFolder);
}

}  // namespace

void gui_debug_trace_logger_categories() {
    for (int m = 0; m < gui_debug_trace_filter_menu_count(); ++m) {
        const TraceFilterMenu& menu = gui_debug_trace_filter_menu(m);
        if (!ImGui::BeginMenu(menu.label)) continue;
        // The menu data holds a pointer to the config_debug member that enables the device.
        // Unticking it greys the items but keeps their ticks, so enabling the device again
        // restores the choice.
        bool& enabled = config_debug.*menu.enable;
        if (ImGui::MenuItem("Enabled", nullptr, enabled)) enabled = !enabled;
        ImGui::Separator();
        int32_t* mask = gui_debug_trace_logger_kind_mask(menu.category);
        ImGui::BeginDisabled(!enabled);
        for (int i = 0; i < menu.item_count; ++i) {
            const TraceKindItem& item = menu.items[i];
            // An item without bits has no place in a kind mask and stands for the TraceCpu switch.
            // The others toggle their bits in the category's mask, and are left out if the
            // category has no mask.
            if (item.bits == 0) {
                if (ImGui::MenuItem(item.label, nullptr, config_debug.TraceCpu))
                    config_debug.TraceCpu = !config_debug.TraceCpu;
                continue;
            }
            if (mask != nullptr && ImGui::MenuItem(item.label, nullptr, gui_debug_trace_kind_ticked(*mask, item.bits)))
                *mask = gui_debug_trace_kind_toggle(*mask, item.bits);
        }
        if (menu.category == int(TraceCategory::Video) && ImGui::BeginMenu("Missed VBlank")) {
            int32_t& events = config_debug.TraceVideoEvents;
            if (ImGui::MenuItem("Enabled", nullptr, (events & 0x20) != 0)) events ^= 0x20;
            ImGui::SetItemTooltip(
                "Logs a missed VBlank if the watched access did not happen during the frame "
                "ending at VSYNC");
            const float column = ImGui::CalcTextSize("Operation").x + ImGui::GetStyle().ItemSpacing.x;
            ImGui::TextUnformatted("Address");
            ImGui::SameLine(column);
            ImGui::SetNextItemWidth(75);
            // The setting is signed and the editor unsigned, so the value is cast both ways and
            // keeps its bits: FFFFFFFF is stored as -1.
            uint32_t address = uint32_t(config_debug.TraceVBlankWatchAddress);
            if (ImGui::InputScalar("##vblank_watch_address", ImGuiDataType_U32, &address, nullptr, nullptr, "%08X",
                                   ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_CharsUppercase))
                config_debug.TraceVBlankWatchAddress = int32_t(address);
            ImGui::TextUnformatted("Operation");
            ImGui::SameLine(column);
            ImGui::SetNextItemWidth(60);
            static const char* const kOperations[] = {"R", "W", "R/W"};
            int operation = std::clamp<int>(config_debug.TraceVBlankWatchOperation, 0, 2);
            if (ImGui::Combo("##vblank_watch_operation", &operation, kOperations, 3))
                config_debug.TraceVBlankWatchOperation = operation;
            ImGui::EndMenu();
        }
        ImGui::EndDisabled();
        ImGui::EndMenu();
    }
}

void gui_debug_trace_logger_filter_editor() {
    TraceWindowState& w = gui_debug_trace_window();
    // The order here, in w.filters and in kRows has to agree, since one index serves all three.
    std::string* settings[3] = {&config_debug.TraceFilterCode, &config_debug.TraceFilterPorts,
                                &config_debug.TraceFilterInterrupts};
    // The edit buffers are refilled on request only; doing it in each frame would wipe out what is
    // being typed.
    if (w.reload_filters) {
        for (int i = 0; i < 3; ++i) std::snprintf(w.filters[i], sizeof w.filters[i], "%s", settings[i]->c_str());
        w.reload_filters = false;
    }
    struct Row {
        const char* label;
        const char* hint;
        const char* tooltip;
    };
    static const Row kRows[3] = {
        {"Code", "F0000-FFFFF !C0000-C7FFF",
         "Linear ranges of the instructions recorded, up to 4, and up to 4 excluded with !"},
        {"Ports", "388-389 !3DA 60:r",
         "Port ranges of the I/O recorded, up to 4 and 4 excluded with !, :r or :w for one direction"},
        {"Interrupts", "21:3D 31 2F:1687", "Software INT vectors recorded, up to 8, each with :AH or :AX"},
    };
    const float column = ImGui::CalcTextSize("Interrupts").x + ImGui::GetStyle().ItemSpacing.x;
    for (int i = 0; i < 3; ++i) {
        ImGui::PushID(i);
        ImGui::TextUnformatted(kRows[i].label);
        ImGui::SameLine(column);
        ImGui::SetNextItemWidth(260);
        ImGui::InputTextWithHint("##filter", kRows[i].hint, w.filters[i], sizeof w.filters[i]);
        ImGui::SetItemTooltip("%s", kRows[i].tooltip);
        // Typing changes nothing until Enter or leaving the field.
        if (ImGui::IsItemDeactivatedAfterEdit()) {
            *settings[i] = w.filters[i];
            gui_debug_trace_logger_apply_filters();
        }
        ImGui::PopID();
    }
    if (gui_debug_trace_logger_filter_invalid()) gui_debug_text(kDebugRed, "Invalid filter, nothing is filtered");
}

void gui_debug_trace_logger_menus() {
    if (!ImGui::BeginMenuBar()) return;
    const bool tracing = gui_debug_trace_logger_is_tracing();
    if (ImGui::BeginMenu("File")) {
        if (ImGui::MenuItem("Save Log As...", nullptr, false, config_debug.TraceOutput == 0))
            gui_file_dialog_open_kind(GuiDialogKind::kSaveTraceLog);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Settings")) {
        ImGui::MenuItem("Event Counter", nullptr, &config_debug.TraceCounter);
        ImGui::MenuItem("Time", nullptr, &config_debug.TraceTime);
        ImGui::SetItemTooltip("Milliseconds since the oldest entry kept, or since recording started on disk");
        ImGui::MenuItem("Keep Tracing Across Resets", nullptr, &config_debug.TraceKeepAcrossResets);
        ImGui::SetItemTooltip("Reset, power and media changes write a marker and recording goes on");
        ImGui::MenuItem("Machine Clocks", nullptr, &config_debug.TraceCycles);
        ImGui::SetItemTooltip(
            "Time in machine clocks, 28.636 MHz, not CPU cycles\nAn event inside an instruction carries the "
            "instruction's start time\nEvents stamped at their own time can come before the line above, with a "
            "negative delta");
        if (ImGui::BeginMenu("CPU")) {
            ImGui::MenuItem("Linear Address", nullptr, &config_debug.TraceLinear);
            ImGui::MenuItem("Registers", nullptr, &config_debug.TraceRegisters);
            ImGui::MenuItem("Segments", nullptr, &config_debug.TraceSegments);
            ImGui::MenuItem("Flags", nullptr, &config_debug.TraceFlags);
            ImGui::MenuItem("Bytes", nullptr, &config_debug.TraceBytes);
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Disk Output", !tracing)) {
            static const char* const kDirs[] = {"Default Location", "Same as ROM", "Custom Location"};
            int dir = std::clamp<int>(config_debug.TraceDiskDirOption, 0, 2);
            ImGui::SetNextItemWidth(180);
            if (ImGui::Combo("##trace_disk_dir", &dir, kDirs, 3)) config_debug.TraceDiskDirOption = dir;
            TraceWindowState& w = gui_debug_trace_window();
            if (dir == 0) {
                ImGui::TextUnformatted(config_default_debug_path);
            } else if (dir == 1) {
                if (emu_core != nullptr && emu_core->powered && emu_media_loading.load() == 0)
                    ImGui::TextUnformatted(emu_get_media_folder().c_str());
            } else {
                if (ImGui::MenuItem("Choose...")) w.folder_request = true;
                // The buffer is filled from the setting only while it is empty. Emptying the field
                // by hand also empties the setting, so the old path does not come back.
                if (w.folder[0] == '\0' && !config_debug.TraceDiskPath.empty())
                    std::snprintf(w.folder, sizeof w.folder, "%s", config_debug.TraceDiskPath.c_str());
                ImGui::SetNextItemWidth(450);
                if (ImGui::InputText("##trace_disk_path", w.folder, sizeof w.folder))
                    config_debug.TraceDiskPath = w.folder;
            }
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Filters")) {
        gui_debug_trace_logger_categories();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Capture")) {
        gui_debug_trace_logger_filter_editor();
        ImGui::EndMenu();
    }
    ImGui::EndMenuBar();
}

void gui_debug_window_trace_logger() {
    ImGui::SetNextWindowPos(ImVec2(192, 104), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(707, 416), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    // Begin returns false for a collapsed window; End, the style pop and the folder request still
    // have to run then.
    if (ImGui::Begin("Trace Logger", &config_debug.TraceLogger, ImGuiWindowFlags_MenuBar)) {
        gui_debug_trace_logger_menus();
        const bool tracing = gui_debug_trace_logger_is_tracing();
        Controls(tracing, gui_debug_trace_logger_is_recording());
        // Read again because the button in Controls may have started or stopped tracing; the table
        // is then drawn for the new state.
        const bool now_tracing = gui_debug_trace_logger_is_tracing();
        // Menu changes take effect from the next frame.
        if (now_tracing) gui_debug_trace_logger_apply_settings();
        Table(now_tracing);
    }
    ImGui::End();
    ImGui::PopStyleVar();
    FolderDialog();
}
