// The Disassembler window: its menus, toolbar, the breakpoints header, the
// disassembly view over the cached records and the Add Bookmark and Add
// Symbol popups.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bus/memory_bus.h"
#include "cpu/cpu.h"
#include "cpu/disassembler.h"
#include "debug/debug_breakpoint_form.h"
#include "debug/debug_service.h"
#include "debug/debug_disassembly.h"
#include "debug/debug_symbols.h"
#include "debug/debug_cpu.h"
#include "debug/debug_listing.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/notify.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_code.h"
#include "gui/debugger/gui_debug_palette.h"
#include "machine/korvane_core.h"

// Text goes through TextUnformatted, so a percent sign in a symbol or operand prints as it stands.
// With same_line the item follows the previous one with no gap at all, which lets a row be
// assembled from differently coloured pieces.
void gui_debug_colored_text(int color, const char* text, bool same_line) {
    if (same_line) ImGui::SameLine(0, 0);
    ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(color));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

namespace {

const char* Keys(int row) { return hotkey_bindings[row].name; }

// Null while no core is loaded; callers test the pointer before reading registers or breakpoint
// state. A non-null result also implies that emu_core is set, which RecordStale relies on.
const Cpu* TheCpu() { return emu_core != nullptr ? emu_core->CpuView() : nullptr; }

// True only with debugging switched on, a core present and its run state at kBreak; the toolbar
// picks its status text from this.
bool Stopped() { return config_debug.Debug && emu_core && emu_debug_run_state() == EmuDebugRunState::kBreak; }

void Text(int color, const char* text) { gui_debug_colored_text(color, text); }
void SameText(int color, const char* text) { gui_debug_colored_text(color, text, true); }

void InvalidAddress(const char* text) {
    gui_notify(kNotifyWarning, nullptr, "Invalid address", text, nullptr, kExpiryDefault);
}

// Records the jump without scrolling; gui_debug_window_disassembler carries it out when it draws.
// There is one slot, so a later request replaces an earlier one. A request from a menu is served
// in the same frame because the menus are drawn first, while one raised by a row waits for the
// next frame.
void RequestJump(uint32_t linear) {
    gui_debug_module().jump_requested = true;
    gui_debug_module().jump_address = linear;
}

// A Go To or Run To field with its button: the text becomes a linear
// address; the field is emptied after every attempt.
bool AddressField(const char* id, char* text, size_t size, const char* tooltip, const char* button, float width,
                  uint32_t* linear) {
    // Enter in the field and a press of the button count as the same attempt. Without either the
    // function returns false and leaves the text alone, so typing continues across frames.
    ImGui::PushItemWidth(120);
    const bool enter = ImGui::InputTextWithHint(
        id, "XXXXXXXX", text, size,
        ImGuiInputTextFlags_CharsUppercase | ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::PopItemWidth();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tooltip);
    ImGui::SameLine();
    const bool pressed = ImGui::Button(button, ImVec2(width, 0));
    if (!enter && !pressed) return false;
    const bool ok = debug_address_to_linear(text, linear);
    // The notice shows the rejected text, so it has to be raised before the buffer is emptied
    // below. The caller may use *linear only when the result is true.
    if (!ok) InvalidAddress(text);
    text[0] = '\0';
    return ok;
}

void IrqMenu() {
    const Cpu* cpu = TheCpu();
    for (int line = 0; line < 16; ++line) {
        // Each line has one bit in both masks: IRQ 3 is 0x0008. An entry is ticked only if its bit
        // is set in irq_break_mask and clear in irq_break_disabled, so a break that exists but is
        // disabled appears unticked, and choosing it calls SetIrqBreak rather than RemoveIrqBreak.
        const uint16_t bit = uint16_t(1u << line);
        const bool on = cpu && (cpu->debug_state.irq_break_mask & bit) && !(cpu->debug_state.irq_break_disabled & bit);
        char label[64];
        std::snprintf(label, sizeof label, "Break on IRQ %d (%s)", line, debug_irq_line_names[line]);
        if (ImGui::MenuItem(label, nullptr, on, cpu != nullptr) && emu_core) {
            if (on)
                emu_core->RemoveIrqBreak(line);
            else
                emu_core->SetIrqBreak(line);
        }
    }
}

}  // namespace

void gui_show_save_text_dialog(bool whole) {
    gui_file_dialog_open_kind(whole ? GuiDialogKind::kSaveDisassembly : GuiDialogKind::kSaveDisassemblyView);
}

// A negative count from the loader means failure and ends in the error notice. Zero symbols still
// counts as a successful load, and the skipped lines are mentioned only when there were some.
void gui_debug_symbols_dialog_result(const std::string& path) {
    int skipped = 0;
    const int loaded = debug_symbols_load_file(path.c_str(), &skipped);
    char text[96];
    if (loaded < 0) {
        gui_notify(kNotifyError, nullptr, "Unable to load symbols", path.c_str(), "symbols", kExpiryDefault);
        return;
    }
    if (skipped > 0)
        std::snprintf(text, sizeof text, "%d symbols loaded, %d lines skipped", loaded, skipped);
    else
        std::snprintf(text, sizeof text, "%d symbols loaded", loaded);
    gui_notify(kNotifySuccess, nullptr, text, path.c_str(), "symbols", kExpiryDefault);
}

// Most entries either flip a config_debug flag through its pointer or leave a request in the debug
// module for code that runs later in the frame. Each EndMenu belongs inside the branch where its
// BeginMenu returned true; ImGui asserts on an unmatched call.
void gui_debug_disassembler_menus() {
    if (!ImGui::BeginMenuBar()) return;
    GuiDebugModule& m = gui_debug_module();
    if (ImGui::BeginMenu("File")) {
        if (ImGui::MenuItem("Save All Disassembled Code As...")) gui_show_save_text_dialog(true);
        if (ImGui::MenuItem("Save Current View As...")) gui_show_save_text_dialog(false);
        ImGui::Separator();
        if (ImGui::MenuItem("Clear Disassembled Code")) gui_debug_clear_disassembly();
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("View")) {
        ImGui::MenuItem("Opcodes", nullptr, &config_debug.DisBytes);
        ImGui::MenuItem("Symbols", nullptr, &config_debug.DisSymbols);
        ImGui::MenuItem("Segment", nullptr, &config_debug.DisSegment);
        ImGui::Separator();
        if (ImGui::BeginMenu("Decode Ahead")) {
            ImGui::PushItemWidth(220);
            // AlwaysClamp matters because a slider also accepts typed values on Ctrl+click;
            // without it a number outside 0 to 100 could be stored.
            ImGui::SliderInt("##lookahead", &config_debug.DisLookAheadCount, 0, 100, "%d instructions",
                             ImGuiSliderFlags_AlwaysClamp);
            ImGui::PopItemWidth();
            ImGui::TextDisabled("Decoded when this window opens or execution stops");
            ImGui::TextDisabled("Previously decoded rows are retained");
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Go")) {
        if (ImGui::MenuItem("Back", Keys(kHotkeyDebugGoBack))) m.back_pending = true;
        // The view is indexed by linear address, so the CS base is added to EIP: a base of
        // 000F0000 with EIP 0000FFF0 asks for 000FFFF0.
        if (ImGui::MenuItem("Go To PC") && TheCpu()) RequestJump(TheCpu()->seg[SEG_CS].base + TheCpu()->eip);
        if (ImGui::BeginMenu("Go To Address...")) {
            uint32_t linear = 0;
            if (AddressField("##menu_goto_address", m.goto_address, sizeof m.goto_address,
                             "Linear hex, SR:offset or SEL:offset\nCode not decoded yet is decoded with the current CS",
                             "Go!", 40, &linear))
                RequestJump(linear);
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Run")) {
        if (ImGui::MenuItem("Start", Keys(kHotkeyDebugContinue))) emu_debug_continue();
        if (ImGui::MenuItem("Stop", Keys(kHotkeyDebugBreak))) emu_debug_break();
        if (ImGui::MenuItem("Step Over", Keys(kHotkeyDebugStepOver)) && emu_core) emu_core->DebugStep(true);
        if (ImGui::MenuItem("Step Into", Keys(kHotkeyDebugStepInto)) && emu_core) emu_core->DebugStep(false);
        if (ImGui::MenuItem("Step Out", Keys(kHotkeyDebugStepOut)) && emu_core) emu_core->DebugStepOut();
        if (ImGui::MenuItem("Step Frame", Keys(kHotkeyDebugStepFrame))) emu_debug_step_frame();
        // Greyed out without a selection, because m.selection keeps its old value after a row is
        // deselected and means nothing unless selection_valid is set.
        if (ImGui::MenuItem("Run to Cursor", Keys(kHotkeyDebugRunToCursor), false, m.selection_valid))
            debug_run_to_address(emu_core, m.selection);
        if (ImGui::MenuItem("Reset", Keys(kHotkeyReset))) gui_action_reset();
        ImGui::Separator();
        ImGui::MenuItem("Skip IRQs on Step Into", nullptr, &config_debug.StepSkipInterrupts);
        ImGui::Separator();
        if (ImGui::BeginMenu("Run To Address...")) {
            uint32_t linear = 0;
            if (AddressField("##menu_runto_address", m.run_to_address, sizeof m.run_to_address,
                             "Linear hex, SR:offset or SEL:offset", "Run!", 50, &linear))
                debug_run_to_address(emu_core, linear);
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Breakpoints")) {
        ImGui::MenuItem("Breakpoints Window", nullptr, &config_debug.Breakpoints);
        ImGui::Separator();
        if (ImGui::MenuItem("Toggle Selected Line", Keys(kHotkeyDebugBreakpoint), false, m.selection_valid))
            gui_debug_toggle_breakpoint_at_cursor();
        ImGui::Separator();
        if (ImGui::BeginMenu("IRQs")) {
            IrqMenu();
            ImGui::EndMenu();
        }
        ImGui::Separator();
        if (ImGui::MenuItem("Remove All")) debug_clear_breakpoints();
        // MenuItem toggles this local copy, and the new value reaches the core through
        // SetBreakpointsDisabled instead of being written into its state directly. Without a core
        // the entry stays unticked and choosing it changes nothing.
        bool disabled = emu_core && emu_core->debugger.breakpoints_disabled;
        if (ImGui::MenuItem("Disable All", nullptr, &disabled) && emu_core) emu_core->SetBreakpointsDisabled(disabled);
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Bookmarks")) {
        // Only a flag is set here. ImGui derives a popup's ID from the current ID stack, so
        // OpenPopup called inside this menu would not match the modal begun at window level in
        // BeginPopup.
        if (ImGui::MenuItem("Add Bookmark...")) m.open_add_bookmark = true;
        if (ImGui::MenuItem("Remove All")) debug_clear_disassembler_bookmarks();
        const std::vector<DisassemblerBookmark>& marks = debug_disassembler_bookmarks();
        if (!marks.empty()) ImGui::Separator();
        for (size_t i = 0; i < marks.size(); ++i) {
            char label[64];
            // ImGui hides what follows ## but hashes it into the ID, so two bookmarks with equal
            // address and name remain separate entries. The third bookmark, named start at
            // 000F0000, reads "$000F0000: start" and carries the suffix ##bookmark2.
            std::snprintf(label, sizeof label, "$%08X: %s##bookmark%d", marks[i].address, marks[i].name, int(i));
            if (ImGui::MenuItem(label)) RequestJump(marks[i].address);
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("Symbols")) {
        ImGui::MenuItem("Symbols Window", nullptr, &config_debug.Symbols);
        ImGui::Separator();
        ImGui::MenuItem("Hardware Labels", nullptr, &config_debug.DisReplaceLabels);
        ImGui::MenuItem("Automatic Symbols", nullptr, &config_debug.DisAutoSymbols);
        ImGui::MenuItem("Dim Automatic Symbols", nullptr, &config_debug.DisDimAutoSymbols, config_debug.DisAutoSymbols);
        ImGui::MenuItem("Replace Address With Symbol", nullptr, &config_debug.DisReplaceSymbols);
        ImGui::Separator();
        if (ImGui::MenuItem("Add Symbol...")) m.open_add_symbol = true;
        if (ImGui::MenuItem("Load Symbols...")) gui_file_dialog_open_kind(GuiDialogKind::kLoadSymbols);
        if (ImGui::MenuItem("Clear Symbols")) debug_symbols_clear();
        ImGui::EndMenu();
    }
    ImGui::EndMenuBar();
}

void gui_debug_disassembler_toolbar() {
    struct Button {
        const char* glyph;
        int hotkey;
        const char* tooltip;
    };
    // The tooltips serve as format strings and receive the hotkey's name as their one argument, so
    // each needs exactly one %s. The loop below has a fixed bound of 8, which must change together
    // with the number of entries.
    static const Button kButtons[] = {
        {"\xee\x80\xb7", kHotkeyDebugContinue, "Start / Continue (%s)"},
        {"\xee\x81\x87", kHotkeyDebugBreak, "Stop (%s)"},
        {"\xee\x85\x9a", kHotkeyDebugStepOver, "Step Over (%s)"},
        {"\xee\x8b\x84", kHotkeyDebugStepInto, "Step Into (%s)"},
        {"\xee\x8b\x86", kHotkeyDebugStepOut, "Step Out (%s)"},
        {"\xee\xa2\x90", kHotkeyDebugStepFrame, "Step Frame (%s)"},
        {"\xee\x8c\x9c", kHotkeyDebugRunToCursor, "Run to Cursor (%s)"},
        {"\xee\x81\x82", kHotkeyReset, "Reset (%s)"},
    };
    for (int i = 0; i < 8; ++i) {
        if (i > 0) ImGui::SameLine();
        ImGui::PushID(i);
        const bool pressed = ImGui::Button(kButtons[i].glyph);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(kButtons[i].tooltip, Keys(kButtons[i].hotkey));
        ImGui::PopID();
        // Each button does what its hotkey does.
        if (pressed) gui_hotkey_action(kButtons[i].hotkey, true);
    }
    ImGui::SameLine();
    if (Stopped())
        Text(kDebugRed, "   PAUSED");
    else
        Text(kDebugGreen, "   RUNNING");
}

// The order matters. Menus and toolbar come first so that their jump requests reach the view in
// the same frame. The popups come last, at this window's ID level, so a flag set by a menu or by a
// row's context menu opens its popup in this frame too.
void gui_debug_disassembler_contents() {
    gui_debug_disassembler_menus();
    gui_debug_disassembler_toolbar();
    ImGui::Separator();
    if (ImGui::CollapsingHeader("Breakpoints")) gui_debug_breakpoints_panel();
    gui_debug_window_disassembler();
    gui_debug_popup_add_bookmark();
    gui_debug_popup_add_symbol();
}

// ---- The view ---------------------------------------------------------------

namespace {

// The comparison is exact and upper case, so operand text has to arrive in capitals. Control,
// debug and test registers are matched by pattern with a digit from 0 to 7: CR3 is a register, CR8
// is not.
bool IsRegister(const std::string& t) {
    static const char* const kNames[] = {"AL",  "CL",  "DL", "BL", "AH", "CH",  "DH",  "BH",  "AX",  "CX",  "DX",
                                         "BX",  "SP",  "BP", "SI", "DI", "EAX", "ECX", "EDX", "EBX", "ESP", "EBP",
                                         "ESI", "EDI", "ES", "CS", "SS", "DS",  "FS",  "GS",  "ST",  "EIP", "EFLAGS"};
    for (const char* n : kNames)
        if (t == n) return true;
    return t.size() == 3 && (t.compare(0, 2, "CR") == 0 || t.compare(0, 2, "DR") == 0 || t.compare(0, 2, "TR") == 0) &&
           t[2] >= '0' && t[2] <= '7';
}

bool IsKeyword(const std::string& t) {
    static const char* const kWords[] = {"BYTE",  "WORD", "DWORD", "FWORD", "QWORD",
                                         "TBYTE", "PTR",  "FAR",   "NEAR",  "SHORT"};
    for (const char* w : kWords)
        if (t == w) return true;
    return false;
}

bool IsWordStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '?'; }
bool IsWordChar(char c) { return IsWordStart(c) || (c >= '0' && c <= '9'); }
// Accepts hex digits and the X of a prefix, so 0X1F stays one token. The first character has
// already been checked to be a decimal digit; a run starting with a letter is read as a word
// instead.
bool IsNumberChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == 'X' || c == 'x';
}

}  // namespace

// Operands token by token: numbers, registers, keywords, names, brackets.
void gui_debug_disassembler_draw_operands(const char* text, bool branch_target, bool override, int override_color,
                                          const char* highlight) {
    // Every branch moves p forward by at least one character, so the loop ends at the terminator,
    // and a token is the text from start to p. "AX,[BX+0X10]" gives AX and BX in cyan, the comma
    // and plus in grey, the brackets in brown and 0X10 in blue. Spaces and unrecognised words keep
    // the default blue.
    const char* p = text;
    bool first = true;
    while (*p) {
        const char* start = p;
        int color = kDebugBlue;
        if (*p == ' ') {
            while (*p == ' ') ++p;
        } else if (*p >= '0' && *p <= '9') {
            while (IsNumberChar(*p)) ++p;
            color = branch_target ? kDebugCyan : kDebugBlue;
        } else if (IsWordStart(*p)) {
            while (IsWordChar(*p)) ++p;
            std::string word(start, p);
            // The word scan stops at the parenthesis, so for ST(3) the three characters "(3)" are
            // added here to keep the register one token. The tests run left to right and stop at
            // the terminator, so a short string is not read past its end.
            if (word == "ST" && p[0] == '(' && p[1] >= '0' && p[1] <= '7' && p[2] == ')') {
                p += 3;
                color = kDebugCyan;
            } else if (highlight && highlight[0] && word == highlight) {
                // Tested ahead of registers and keywords, so a highlighted name keeps its orange
                // even if it is spelled like one of them.
                color = kDebugOrange;
            } else if (IsRegister(word)) {
                color = kDebugCyan;
            } else if (IsKeyword(word)) {
                color = kDebugBrown;
            } else if (word.size() > 4 && (word.compare(0, 4, "LOC_") == 0 || word.compare(0, 4, "SUB_") == 0 ||
                                           word.compare(0, 4, "INT_") == 0)) {
                // Reached only with text after the four-character prefix: LOC_1000 qualifies, a
                // bare LOC_ does not.
                color = config_debug.DisDimAutoSymbols ? kDebugDimGreen : kDebugGreen;
            }
        } else {
            color = (*p == '[' || *p == ']') ? kDebugBrown : kDebugGrey;
            ++p;
        }
        // The first token stays where the caller put the cursor. Later ones follow with no gap,
        // because the spaces in the text are drawn as tokens of their own.
        if (!first) ImGui::SameLine(0, 0);
        first = false;
        ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(override ? override_color : color));
        ImGui::TextUnformatted(start, p);
        ImGui::PopStyleColor();
    }
}

namespace {

// Whether memory still holds the record's bytes.
bool RecordStale(const Cpu& cpu, const DisasmRecord& r) {
    // An x86 instruction is at most 15 bytes long, which bounds the comparison. A byte that cannot
    // be peeked counts as a mismatch, so a record whose memory is no longer readable is reported
    // stale.
    for (int i = 0; i < r.length && i < 15; ++i) {
        uint8_t byte = 0;
        if (!emu_core->PeekLinear(r.linear + uint32_t(i), &byte) || byte != r.bytes[i]) return true;
    }
    (void)cpu;
    return false;
}

void PortTooltip(const DebugOperandInfo& info) {
    // A negative port means the operand names none; returning before BeginTooltip keeps an empty
    // tooltip from appearing.
    if (info.port < 0) return;
    ImGui::BeginTooltip();
    char text[32];
    std::snprintf(text, sizeof text, "PORT $%04X", info.port);
    Text(kDebugCyan, text);
    DebugIoPortName named;
    if (debug_io_port_find(uint16_t(info.port), &named)) {
        ImGui::SameLine();
        Text(kDebugOrange, named.name);
        ImGui::TextUnformatted(named.description);
    } else {
        ImGui::SameLine();
        Text(kDebugGrey, "Not decoded by the board");
    }
    ImGui::EndTooltip();
}

void VectorTooltip(const Cpu& cpu, const DisasmRecord& r, const DebugOperandInfo& info, bool current) {
    char name[16], description[64], text[48];
    debug_vector_name(uint8_t(info.vector), name, description, true, kDebugVectorSoftware);
    ImGui::BeginTooltip();
    std::snprintf(text, sizeof text, "INT $%02X", info.vector);
    Text(kDebugCyan, text);
    ImGui::SameLine();
    Text(kDebugOrange, name);
    ImGui::TextUnformatted(description);
    // AX selects the service only at the moment the interrupt is about to execute, so the lookup
    // is limited to the row at the PC. Only the low half of the register counts: 12344C00 is shown
    // as AX=4C00. An unknown service adds no line.
    if (current) {
        const uint16_t ax = uint16_t(cpu.regs[0]);
        if (const char* service = debug_service_name(uint8_t(info.vector), ax)) {
            char line[96];
            std::snprintf(line, sizeof line, "AX=%04X %s", ax, service);
            Text(kDebugGreen, line);
        }
    }
    (void)r;
    ImGui::EndTooltip();
}

}  // namespace

void gui_debug_disassembler_draw_row(const Cpu& cpu, DisasmRecord& record, bool breakpoint, bool current, bool stale) {
    // The refresh comes before the split, because the text, operands and byte column below are all
    // read from the record.
    Disassembler::RefreshRecord(cpu, record.linear);
    char prefix[24], mnemonic[32], operands[128];
    debug_split_instruction_text(record.text, prefix, sizeof prefix, mnemonic, sizeof mnemonic, operands);
    DebugOperandInfo info;
    gui_debug_disassembler_operand_text(cpu, record, operands, &info);
    // One colour wins for the whole row: current beats breakpoint, which beats stale. With any of
    // the three set, override also replaces the token colours of the operands.
    const int main = current ? kDebugYellow : breakpoint ? kDebugRed : stale ? kDebugGrey : kDebugWhite;
    const bool override = current || breakpoint || stale;
    // The width of one space, rounded up to whole pixels, serves as the character cell. drawn
    // counts characters in the same cells, so the alignment below depends on the fixed-width
    // debugger font being pushed by the caller.
    const float unit = std::ceil(ImGui::CalcTextSize(" ").x);
    int drawn = 0;
    if (prefix[0]) {
        ImGui::SameLine(0, 0);
        Text(override ? main : kDebugBlue, prefix);
        drawn += int(std::strlen(prefix)) + 1;
        ImGui::SameLine(0, unit);
    } else {
        ImGui::SameLine(0, 0);
    }
    Text(main, mnemonic);
    drawn += int(std::strlen(mnemonic));
    if (operands[0]) {
        ImGui::SameLine(0, unit);
        // The group turns the separately drawn tokens into a single item, so the hover test after
        // EndGroup covers the whole operand text and not just its last token.
        ImGui::BeginGroup();
        // Numbers take the branch colour only if the record has a known target and the operand was
        // not replaced by a name.
        gui_debug_disassembler_draw_operands(operands, record.is_branch && record.has_target && !info.substituted,
                                             override, main, info.highlight);
        ImGui::EndGroup();
        drawn += 1 + int(std::strlen(operands));
        if (ImGui::IsItemHovered()) {
            if (info.port >= 0)
                PortTooltip(info);
            else if (info.vector >= 0)
                VectorTooltip(cpu, record, info, current);
        }
    }
    if (config_debug.DisBytes) {
        char comment[64];
        std::snprintf(comment, sizeof comment, "; %s", record.bytes_text);
        // Pads the bytes to a column 29 cells from the start of the instruction, with at least two
        // cells of gap. "MOV AX,BX" has drawn 3 + 1 + 5 = 9 characters and gets 20 cells; an
        // instruction of 28 or more gets 2 and pushes its comment to the right.
        ImGui::SameLine(0, unit * float(std::max(29 - drawn, 2)));
        Text(breakpoint ? kDebugRed : kDebugDim, comment);
    }
}

void gui_debug_disassembler_context_menu(uint32_t linear, bool exact, const DisasmRecord& record) {
    // The popup attaches to the last submitted item, which is the row's Selectable, and its fixed
    // name is unique only because the caller has pushed the row index as an ID.
    if (!ImGui::BeginPopupContextItem("##row_menu")) return;
    GuiDebugModule& m = gui_debug_module();
    // Opening the menu also selects its row. The bookmark and symbol popups take their initial
    // address from the selection, so this is how they learn which row was meant.
    m.selection_valid = true;
    m.selection = linear;
    // exact means an execute breakpoint covering just this address. A row hit only by a wider
    // range still offers Add Breakpoint, since removing by this single address would not name that
    // range.
    if (ImGui::MenuItem(exact ? "Remove Breakpoint" : "Add Breakpoint") && emu_core) {
        if (exact)
            emu_core->RemoveBreakpoint(linear, linear, kBreakExecute, kSpaceLinear);
        else
            emu_core->AddBreakpoint(linear, linear, kBreakExecute, kSpaceLinear);
    }
    if (exact && emu_core && TheCpu()) {
        const bool enabled = TheCpu()->FindBreakpointAt(linear) == 1;
        if (ImGui::MenuItem(enabled ? "Disable Breakpoint" : "Enable Breakpoint"))
            emu_core->SetBreakpointEnabled(linear, linear, kBreakExecute, kSpaceLinear, !enabled);
    }
    if (ImGui::MenuItem("Run to Cursor")) debug_run_to_address(emu_core, linear);
    if (record.is_branch && record.has_target && ImGui::MenuItem("Go to Target")) RequestJump(record.target_linear);
    ImGui::Separator();
    if (ImGui::MenuItem("Add Bookmark")) m.open_add_bookmark = true;
    if (ImGui::MenuItem("Add Symbol")) m.open_add_symbol = true;
    ImGui::EndPopup();
}

// Each frame runs in a fixed order: build the rows, recenter after a stop, serve a jump, serve
// Back, then draw the visible rows. The scroll steps all work in units of row_h, so every row,
// even an empty one, must take up exactly one line.
void gui_debug_window_disassembler() {
    GuiDebugModule& m = gui_debug_module();
    gui_debug_push_font(gui_module().debugger_font);
    const bool dark = config_emulator.Theme != 0;
    if (dark) ImGui::PushStyleColor(ImGuiCol_HeaderActive, gui_debug_color(kDebugDim));
    const bool visible =
        ImGui::BeginChild("##disassembly", ImVec2(0, 0), ImGuiChildFlags_Borders, ImGuiWindowFlags_HorizontalScrollbar);
    const Cpu* cpu = TheCpu();
    if (visible && cpu != nullptr) {
        const float row_h = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
        const float view_h = ImGui::GetWindowHeight();
        // This first result is not kept. The rows used for drawing come from the second call, made
        // after the page decode may have added records.
        gui_debug_disassembler_build_rows();
        // A stop shows a full view around its instruction, not only the few
        // rows the look-ahead reached before the first jump.
        if (gui_debug_disassembler_recenter) gui_debug_disassembler_decode_page(int(view_h / row_h));
        const std::vector<DisassemblyRow>& built = gui_debug_disassembler_build_rows();
        const int current = gui_debug_disassembler_current_row();
        if (gui_debug_disassembler_recenter) {
            gui_debug_disassembler_recenter = false;
            // Puts the current row just above the middle. With rows of 17 pixels, a view of 340
            // and row 100, the scroll is 1700 - (170 - 17) = 1547, leaving the row 153 pixels
            // below the top. Near the start the value goes negative and ImGui clamps it to zero.
            ImGui::SetScrollY(float(current) * row_h - (view_h * 0.5f - row_h));
        }
        if (m.jump_requested) {
            // Cleared before the work so that one request scrolls once; left set, it would pull
            // the view back on every frame.
            m.jump_requested = false;
            bool covered = false;
            const int row = gui_debug_disassembler_jump_row(m.jump_address, &covered);
            // Two outcomes share this notice. If the address is not covered but a row was found,
            // the view still scrolls to that row; with a negative row it stays where it is.
            if (!covered || row < 0) {
                char message[48];
                std::snprintf(message, sizeof message, "Nothing decoded at %08X yet", m.jump_address);
                gui_notify(kNotifyWarning, nullptr, "Showing the next decoded instruction", message, nullptr,
                           kExpiryDefault);
            }
            if (row >= 0) {
                // Saved before the new scroll is set. Only one position is remembered, so Back
                // returns to the place left by the latest successful jump, and repeating it goes
                // to the same place.
                m.back_scroll = ImGui::GetScrollY();
                ImGui::SetScrollY(float(row) * row_h + 2);
            }
        }
        // Runs after the jump, so if both are pending in one frame the later SetScrollY wins and
        // the view stays at the position just saved.
        if (m.back_pending) {
            m.back_pending = false;
            ImGui::SetScrollY(m.back_scroll);
        }
        // The jump may have decoded and rebuilt; the vector is the same one.
        const std::vector<DisassemblyRow>& rows = built;
        const uint32_t pc = cpu->seg[SEG_CS].base + cpu->eip;
        ImGuiListClipper clipper;
        // The clipper submits only the rows in view and works out their positions from row_h, so
        // long listings cost little. A row of another height would shift everything below it.
        clipper.Begin(int(rows.size()), row_h);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const DisassemblyRow row = rows[size_t(i)];
                DisasmRecord* record = Disassembler::FindRecord(*cpu, row.linear);
                if (record == nullptr || !record->text[0]) {
                    // An empty line keeps the row's height when its record is gone or has no text,
                    // so the rows after it stay where the clipper expects them.
                    ImGui::TextUnformatted("");
                    continue;
                }
                if (row.label) {
                    char label[80];
                    // A user symbol takes precedence over the record's own label and is never
                    // dimmed. A label row ends here: it has no Selectable, so it cannot be
                    // selected or given a context menu.
                    const char* user = debug_symbols_find_user(row.linear);
                    std::snprintf(label, sizeof label, "%s:", user ? user : record->label);
                    Text(user || !config_debug.DisDimAutoSymbols ? kDebugGreen : kDebugDimGreen, label);
                    continue;
                }
                ImGui::PushID(i);
                const int state = cpu->FindBreakpointAt(row.linear);
                const bool stale = RecordStale(*cpu, *record);
                // Kept apart from state on purpose: state drives the colours, while exact decides
                // whether the context menu offers to remove or to add.
                const bool exact =
                    debug_find_breakpoint(emu_core, row.linear, row.linear, kBreakExecute, kSpaceLinear) != nullptr;
                const bool is_current = row.linear == pc;
                const bool selected = m.selection_valid && m.selection == row.linear;
                // The Selectable is submitted first across the full width, then the cursor returns
                // to this point so that the text is drawn over it.
                const ImVec2 top = ImGui::GetCursorScreenPos();
                if (ImGui::Selectable("##row", selected,
                                      ImGuiSelectableFlags_AllowDoubleClick | ImGuiSelectableFlags_SpanAllColumns)) {
                    if (ImGui::IsMouseDoubleClicked(0) && record->is_branch && record->has_target) {
                        RequestJump(record->target_linear);
                    } else {
                        // Clicking the selected row again deselects it. The address is stored
                        // either way, so readers must check selection_valid first.
                        m.selection_valid = !selected;
                        m.selection = row.linear;
                    }
                }
                // The fill is left out under the mouse so the hover highlight stays visible.
                // Otherwise an enabled breakpoint beats the current row, which beats a call. It
                // enters the draw list before the text, which therefore lies on top.
                if (!ImGui::IsItemHovered()) {
                    const int fill = state == 1        ? kDebugBreakpointRow
                                     : is_current      ? kDebugCurrentRow
                                     : record->is_call ? kDebugCallRow
                                                       : -1;
                    if (fill >= 0)
                        ImGui::GetWindowDrawList()->AddRectFilled(top, ImGui::GetItemRectMax(), gui_debug_color(fill));
                } else if (stale) {
                    ImGui::SetTooltip("Memory no longer holds these bytes\nThe row updates when the code runs again");
                }
                gui_debug_disassembler_context_menu(row.linear, exact, *record);
                ImGui::SameLine(0, 0);
                ImGui::SetCursorScreenPos(top);
                char text[32];
                // Both formats are 14 characters wide, so 16-bit and 32-bit rows line up:
                // "F000:FFF0" is followed by five spaces, "0008:00101234" by one.
                if (config_debug.DisSegment) {
                    if (record->code32)
                        std::snprintf(text, sizeof text, "%04X:%08X ", record->selector, record->offset);
                    else
                        std::snprintf(text, sizeof text, "%04X:%04X     ", record->selector, record->offset & 0xFFFF);
                    Text(state ? kDebugRed : stale ? kDebugGrey : kDebugMagenta, text);
                    ImGui::SameLine(0, 0);
                }
                std::snprintf(text, sizeof text, "%08X ", row.linear);
                Text(state ? kDebugRed : stale ? kDebugGrey : kDebugCyan, text);
                SameText(kDebugYellow, is_current ? "-> " : "   ");
                gui_debug_disassembler_draw_row(*cpu, *record, state == 1, is_current, stale);
                if (record->is_return) {
                    const ImVec2 end = ImGui::GetItemRectMax();
                    // Places the line in the spacing below the text. With top at 100, row_h 17 and
                    // spacing 4 it lands at 116, between the end of the text at 113 and the next
                    // row at 117.
                    const float y = top.y + row_h - ImGui::GetStyle().ItemSpacing.y * 0.5f + 1;
                    const float x0 = ImGui::GetWindowPos().x;
                    ImGui::GetWindowDrawList()->AddLine(ImVec2(x0, y),
                                                        ImVec2(std::max(end.x, x0 + ImGui::GetWindowWidth()), y),
                                                        gui_debug_color(kDebugReturnLine));
                }
                ImGui::PopID();
            }
        }
        clipper.End();
    }
    // EndChild is required even when BeginChild returned false, so it sits outside the visibility
    // test. The style colour is popped under the same condition that pushed it.
    ImGui::EndChild();
    if (dark) ImGui::PopStyleColor();
    ImGui::PopFont();
}

// ---- Popups -------------------------------------------------------------------

namespace {

// Input state that has to outlive a frame, since ImGui edits the caller's buffers in place. edited
// records that the user has typed an address; error keeps the symbol popup's message showing.
struct PopupFields {
    char name[64] = {};
    char address[24] = {};
    bool edited = false;
    bool error = false;
};

PopupFields& BookmarkFields() {
    static PopupFields f;
    return f;
}
PopupFields& SymbolFields() {
    static PopupFields f;
    return f;
}

// The common body: name and address fields; true on OK.
void PopupBody(PopupFields& f, size_t name_size, const char* name_id, const char* address_id) {
    const GuiDebugModule& m = gui_debug_module();
    // Until the user edits the address it is rewritten from the selection on every frame, for
    // example to 000FFFF0. Once edited is set this stops, otherwise typed characters would be
    // overwritten at once.
    if (!f.edited && m.selection_valid) std::snprintf(f.address, sizeof f.address, "%08X", m.selection);
    ImGui::TextUnformatted("Name:");
    ImGui::SameLine();
    ImGui::PushItemWidth(200);
    // Focus is requested only on the frame the popup appears; doing it each frame would make the
    // address field unreachable.
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    // name_size includes the terminator, so the bookmark popup's 32 allows 31 characters even
    // though the buffer holds 64.
    ImGui::InputText(name_id, f.name, name_size);
    ImGui::PopItemWidth();
    ImGui::TextUnformatted("Address:");
    ImGui::SameLine();
    ImGui::PushItemWidth(120);
    if (ImGui::InputTextWithHint(address_id, "XXXXXXXX", f.address, sizeof f.address,
                                 ImGuiInputTextFlags_CharsUppercase | ImGuiInputTextFlags_AutoSelectAll))
        f.edited = true;
    ImGui::PopItemWidth();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Linear hex, SR:offset or SEL:offset");
}

bool OkCancel(bool* cancel) {
    ImGui::Separator();
    const bool ok = ImGui::Button("OK", ImVec2(90, 0));
    ImGui::SameLine();
    *cancel = ImGui::Button("Cancel", ImVec2(90, 0));
    return ok;
}

// Resetting the whole struct also clears edited and error, so the next opening starts clean and
// follows the selection again. It must run between BeginPopup and EndPopup, as CloseCurrentPopup
// acts on the popup being drawn.
void Close(PopupFields& f) {
    f = PopupFields();
    ImGui::CloseCurrentPopup();
}

// Turns the module's request flag into a single OpenPopup call, then tries to draw the modal on
// every frame. The pivot of 0.5 centres it in the main viewport, and only on appearing, so the
// user can move it afterwards. On false the caller must skip EndPopup.
bool BeginPopup(const char* name, bool* request) {
    if (*request) {
        ImGui::OpenPopup(name);
        *request = false;
    }
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

}  // namespace

void gui_debug_popup_add_bookmark() {
    if (!BeginPopup("Add Bookmark", &gui_debug_module().open_add_bookmark)) return;
    PopupFields& f = BookmarkFields();
    bool cancel = false;
    PopupBody(f, 32, "##name", "##bookaddr");
    const bool ok = OkCancel(&cancel);
    uint32_t linear = 0;
    // An address that does not parse leaves the popup open with its text intact. Cancel is looked
    // at only if OK did not succeed.
    if (ok && debug_address_to_linear(f.address, &linear)) {
        debug_add_disassembler_bookmark(linear, f.name);
        Close(f);
    } else if (cancel) {
        Close(f);
    }
    ImGui::EndPopup();
}

void gui_debug_popup_add_symbol() {
    if (!BeginPopup("Add Symbol", &gui_debug_module().open_add_symbol)) return;
    PopupFields& f = SymbolFields();
    bool cancel = false;
    PopupBody(f, sizeof f.name, "##symbol_name", "##symbol_address");
    // error is set further down, after this block has run, so the message appears from the next
    // frame. It stays until Close resets the fields.
    if (f.error) {
        gui_debug_push_font(gui_module().debugger_font);
        Text(kDebugRed, "Invalid address or name");
        Text(kDebugGrey, "Names use letters, digits, _ . @ ? $\nand don't start with a digit");
        ImGui::PopFont();
    }
    const bool ok = OkCancel(&cancel);
    if (ok) {
        uint32_t linear = 0;
        // The checks stop at the first failure, so debug_symbols_add runs only with a parsed
        // address and a valid name. A refusal by any of the three keeps the popup open and shows
        // the same message.
        if (debug_address_to_linear(f.address, &linear) && debug_symbols_is_valid_name(f.name) &&
            debug_symbols_add(linear, f.name))
            Close(f);
        else
            f.error = true;
    } else if (cancel) {
        Close(f);
    }
    ImGui::EndPopup();
}
