// The processor windows: flags, addresses, general and control registers
// (CPU), the segment caches, descriptor-table, debug and test registers
// (System Registers), and the x87 unit (FPU). Every register is read from a
// snapshot of the register record each frame; edits go to the live
// processor through the register writer.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "cpu/cpu_register_file.h"
#include "cpu/x87/fpu.h"
#include "debug/debug_register_text.h"
#include "debug/debug_service.h"
#include "debug/debug_cpu.h"
#include "debug/memory/debug_memory.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"

namespace {

// Draws the CPU and FPU windows and the body of the system registers window, which has no Begin or
// End of its own and goes into the caller's window. Each entry point looks the machine up again on
// every draw and still draws something when there is none. Section helpers receive the register
// values for the frame, and each edit field gets a register id next to its value, so id and value
// must name the same register. Flags are toggled by a click, which commits a changed copy of the
// register record. Each font, style, disabled or ID push has its pop on the same path.
const Cpu* MachineCpu() { return emu_core ? emu_core->CpuView() : nullptr; }

// A kind outside the table, or no machine at all, falls back to entry 0, so the lookup stays
// inside kCpuKinds.
const char* ProcessorName() {
    const uint32_t kind = emu_core ? emu_core->running_config.cpu_kind : 0;
    return kCpuKinds[kind < uint32_t(kCpuKindCount) ? kind : 0].name;
}

// Asks the running configuration, and answers false when there is no machine.
bool IsPentium() { return emu_core && emu_core->running_config.cpu_kind == kCpuPentium; }

void PushDebuggerFont() { gui_debug_push_font(gui_module().debugger_font); }

// One clickable bit: its label, its position in the register, and whether it is locked on
// processors before the 486.
struct FlagItem {
    const char* name;
    int bit;
    bool only486;
};

// I1 and I0 are the two bits of the I/O privilege level that ModeRows prints as one number: I1 set
// and I0 clear reads as IOPL 2. The window passes the length of each of these arrays as a literal,
// so adding a flag means changing that count too.
const FlagItem kEflags1[] = {{"AC", 18, true},  {"VM", 17, false}, {"RF", 16, false}, {"NT", 14, false},
                             {"I1", 13, false}, {"I0", 12, false}, {"OF", 11, false}, {"DF", 10, false}};
const FlagItem kEflags2[] = {{"IF", 9, false}, {"TF", 8, false}, {"SF", 7, false}, {"ZF", 6, false},
                             {"AF", 4, false}, {"PF", 2, false}, {"CF", 0, false}};
// The bits marked true came with the 486, so on a 386 they are drawn but cannot be clicked.
const FlagItem kCr0a[] = {{"PG", 31, false}, {"CD", 30, true}, {"NW", 29, true},
                          {"AM", 18, true},  {"WP", 16, true}, {"NE", 5, true}};
const FlagItem kCr0b[] = {{"ET", 4, false}, {"TS", 3, false}, {"EM", 2, false}, {"MP", 1, false}, {"PE", 0, false}};

// Draws one centred row of flags, each name above its digit. The value is what gets displayed,
// while a click works on cpu, so both must belong to the same processor.
void FlagRow(uint16_t id, uint32_t value, const FlagItem* items, int count, const Cpu& cpu) {
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float width = 0;
    // Spacing is added before each item but the first, just as SameLine does below, so the sum
    // matches the drawn width.
    for (int i = 0; i < count; ++i) width += ImGui::CalcTextSize(items[i].name).x + (i ? spacing : 0);
    const float room = ImGui::GetContentRegionAvail().x;
    // A row wider than the cell starts at the left edge, as centring it would give a negative
    // shift.
    if (room > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - width) / 2);
    for (int i = 0; i < count; ++i) {
        const FlagItem& f = items[i];
        if (i) ImGui::SameLine();
        ImGui::BeginGroup();
        // The digits are labelled only 0 or 1, so each needs an ID of its own. Bits stay below 64,
        // which keeps registers apart: with the ids 10 and 11 that the register table uses, bit 18
        // becomes 658 in EFLAGS and 722 in CR0.
        ImGui::PushID(f.bit + id * 64);
        gui_debug_text(kDebugOrange, "%s", f.name);
        const bool on = (value >> f.bit) & 1;
        const float name_w = ImGui::CalcTextSize(f.name).x;
        const ImVec2 digit = ImGui::CalcTextSize("0");
        // Moves right by half the difference in width, so the digit sits under the middle of its
        // name.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (name_w - digit.x) / 2);
        const bool disabled = f.only486 && !cpu.is486;
        ImGui::BeginDisabled(disabled);
        // The push and the pop below hang on the same constant, so the style stack stays balanced
        // whichever way the bit stands.
        if (on) ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(kDebugGreen));
        const bool clicked = ImGui::Selectable(on ? "1" : "0", false, ImGuiSelectableFlags_None, digit);
        if (on) ImGui::PopStyleColor();
        ImGui::EndDisabled();
        ImGui::PopID();
        ImGui::EndGroup();
        if (clicked && !disabled) {
            // The copy is taken from the processor at the click, and one bit of it is flipped. The
            // other registers are committed as they were read.
            CpuRegisterFile copy = CpuRegisterFile::From(cpu);
            if (id == kDebugRegEflags) {
                copy.eflags ^= 1u << f.bit;
                // Bit 1 of EFLAGS is fixed at one on x86, so it is set again whatever the record
                // held. Clearing ZF in $46 gives $06, with that bit still in place.
                copy.eflags |= 2;
            } else {
                copy.cr0 ^= 1u << f.bit;
            }
            // The flag is true for each CR0 bit and, in EFLAGS, for bit 17 (VM). PE, PG and VM are
            // among these, and they change how addresses are formed.
            debug_commit_registers(copy, id == kDebugRegCr0 || f.bit == 17);
        }
    }
}

// Works on the item drawn last, so it must come straight after the field or group it describes.
void RegisterTooltip(const char* name, uint32_t value, int color) {
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    // Room for the register's four bytes as characters and the terminator.
    char ascii[5];
    debug_register_ascii(value, ascii);
    gui_debug_text(color, "%s", name);
    gui_debug_text(color, "Hex: $%08X", value);
    // The same 32 bits are read without and with a sign: $FFFFFFFF shows as 4294967295 (-1).
    gui_debug_text(color, "Dec: %u (%d)", value, int32_t(value));
    gui_debug_text(color, "ASCII: %s", ascii);
    gui_debug_bits_text(value, 4, kDebugGrey, false);
    ImGui::EndTooltip();
}

// Draws an address that opens the memory view at that place in the given space, or a greyed word
// when there is no such address. The address is not looked at when available is false.
void AddressCell(bool available, uint32_t address, MemorySpace space) {
    char text[16];
    if (!available) {
        ImGui::BeginDisabled();
        ImGui::TextUnformatted("UNAVAILABLE");
        ImGui::EndDisabled();
        return;
    }
    std::snprintf(text, sizeof text, "$%08X", address);
    // The explicit size limits the clickable area to the text, as a Selectable would otherwise
    // stretch across the rest of the row.
    if (ImGui::Selectable(text, false, ImGuiSelectableFlags_None, ImGui::CalcTextSize(text)))
        gui_debug_memory_open_at(space, address);
}

void CodeAddressRows(const Cpu& cpu, const CpuRegisterFile& r) {
    // Measures the widest label and the longest value once, so that the three rows share one
    // indent. The labels are padded to eight characters to line up in a fixed-width font.
    const float block =
        ImGui::CalcTextSize("PHYSICAL").x + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize("$0000:$00000000").x;
    const float room = ImGui::GetContentRegionAvail().x;
    const float indent = room > block ? (room - block) / 2 : 0;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    if (gui_debug_link(kDebugYellow, "  CS:EIP")) gui_debug_memory_open_logical(SEG_CS, r.eip);
    ImGui::SameLine();
    // Selector ids follow the segment index, so the id is the one for ES plus the index. The ids
    // and the SEG_ constants have to keep the same order.
    gui_debug_edit_hex16(kDebugRegEs + SEG_CS, r.seg[SEG_CS].selector);
    ImGui::SameLine(0, 0);
    ImGui::TextUnformatted(":");
    ImGui::SameLine(0, 0);
    gui_debug_edit_hex32(kDebugRegEip, r.eip);
    RegisterTooltip("EIP", r.eip, kDebugYellow);
    // Linear and physical addresses carry separate valid flags. With paging on, a linear address
    // can exist without a page behind it, so one row may open memory while the other reads
    // UNAVAILABLE.
    AddressTranslation t;
    if (emu_core) emu_core->ResolveCpuAddress(SEG_CS, r.eip, &t);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    // The link is called before the flag is tested because the call also draws the label. With the
    // two swapped, an invalid address would lose its label and the row would fall out of line.
    if (gui_debug_link(kDebugYellow, "  LINEAR") && t.linear_valid)
        gui_debug_memory_open_at(MemorySpace::kLinear, t.linear);
    ImGui::SameLine();
    AddressCell(t.linear_valid, t.linear, MemorySpace::kLinear);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
    if (gui_debug_link(kDebugYellow, "PHYSICAL") && t.physical_valid)
        gui_debug_memory_open_at(MemorySpace::kPhysical, t.physical);
    ImGui::SameLine();
    AddressCell(t.physical_valid, t.physical, MemorySpace::kPhysical);
    (void)cpu;
}

// Laid out like the CS:EIP row, with the same block width, so both rows are centred to the same
// indent.
void StackAddressRow(const CpuRegisterFile& r) {
    const float block =
        ImGui::CalcTextSize("PHYSICAL").x + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize("$0000:$00000000").x;
    const float room = ImGui::GetContentRegionAvail().x;
    if (room > block) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - block) / 2);
    if (gui_debug_link(kDebugYellow, "  SS:ESP")) {
        // A 16-bit stack uses only SP, so the upper half is dropped for the jump: ESP $0001FFFE
        // opens offset $FFFE. The edit field still shows all 32 bits.
        const bool big = r.seg[SEG_SS].attributes & SEGA_BIG;
        gui_debug_memory_open_logical(SEG_SS, big ? r.regs[4] : (r.regs[4] & 0xFFFF));
    }
    ImGui::SameLine();
    gui_debug_edit_hex16(kDebugRegEs + SEG_SS, r.seg[SEG_SS].selector);
    ImGui::SameLine(0, 0);
    ImGui::TextUnformatted(":");
    ImGui::SameLine(0, 0);
    // ESP can be edited in the register table as well, under the same register id. The extra ID
    // scope keeps the two fields apart.
    ImGui::PushID("stack_esp");
    gui_debug_edit_hex32(5, r.regs[4]);
    ImGui::PopID();
    RegisterTooltip("ESP", r.regs[4], kDebugYellow);
}

// The id serves twice, to read the value through RegisterValue and to tell the edit field which
// register to write.
struct RegisterCell {
    const char* name;
    uint16_t id;
    int color;
};

// General registers have the ids 1 to 8, one above their index, so EBX with id 4 is regs[3]. The
// default case checks nothing, so a register outside that range needs a case of its own before it
// goes into the table.
uint32_t RegisterValue(const CpuRegisterFile& r, uint16_t id) {
    switch (id) {
        case kDebugRegEflags: return r.eflags;
        case kDebugRegCr0: return r.cr0;
        case kDebugRegCr2: return r.cr2;
        case kDebugRegCr3: return r.cr3;
        case kDebugRegCr4: return r.cr4;
        default: return r.regs[id - 1];
    }
}

void RegisterTable(const CpuRegisterFile& r) {
    // Listed in display order, left cell then right cell, and not by id. CR4 has to stay last
    // because shortening the count is what hides it.
    static const RegisterCell kCells[] = {
        {"EAX", 1, kDebugCyan},    {"EBX", 4, kDebugCyan},    {"ECX", 2, kDebugCyan},    {"EDX", 3, kDebugCyan},
        {"ESI", 7, kDebugCyan},    {"EDI", 8, kDebugCyan},    {"EBP", 6, kDebugCyan},    {"ESP", 5, kDebugCyan},
        {"EFL", 10, kDebugOrange}, {"CR0", 11, kDebugViolet}, {"CR2", 12, kDebugViolet}, {"CR3", 13, kDebugViolet},
        {"CR4", 14, kDebugViolet},
    };
    // Only the Pentium shows CR4; otherwise the loops stop after twelve cells.
    const int count = IsPentium() ? 13 : 12;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(2, 2));
    // Each column as wide as its widest cell, a name and a value of the
    // widest hex digits, and the table as wide as its columns: the window
    // sizes itself to the table, so no value is cut in any font.
    float name_w = 0, digit_w = 0;
    for (int i = 0; i < count; ++i) name_w = std::max(name_w, ImGui::CalcTextSize(kCells[i].name).x);
    // Digits are measured one at a time because a proportional font may give them different
    // widths. Eight of the widest then hold any value.
    for (const char* d = "0123456789ABCDEF"; *d; ++d) digit_w = std::max(digit_w, ImGui::CalcTextSize(d, d + 1).x);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Adds up what a cell draws: the leading space, the name, the item spacing, the dollar sign
    // and eight digits. Rounding up and one extra pixel leave some slack.
    const float cell_w = std::ceil(ImGui::CalcTextSize(" ").x + name_w + style.ItemSpacing.x +
                                   ImGui::CalcTextSize("$").x + 8 * digit_w) +
                         1;
    // The 2 * 2 is the horizontal cell padding pushed above, on both sides, and the last 1 leaves
    // a pixel for the inner border. A cell of 100 pixels gives 2 * 104 + 1 = 209. If the pushed
    // padding changes, this must follow.
    const float table_w = 2 * (cell_w + 2 * 2) + 1;
    if (ImGui::BeginTable("regs", 2, ImGuiTableFlags_BordersInner | ImGuiTableFlags_SizingFixedFit,
                          ImVec2(table_w, 0))) {
        ImGui::TableSetupColumn("##left", ImGuiTableColumnFlags_WidthFixed, cell_w);
        ImGui::TableSetupColumn("##right", ImGuiTableColumnFlags_WidthFixed, cell_w);
        for (int i = 0; i < count; ++i) {
            ImGui::TableNextColumn();
            const RegisterCell& c = kCells[i];
            const uint32_t value = RegisterValue(r, c.id);
            // The group turns name and value into a single item, so the tooltip opens over either
            // of them.
            ImGui::BeginGroup();
            gui_debug_text(c.color, " %s", c.name);
            ImGui::SameLine();
            gui_debug_edit_hex32(c.id, value);
            ImGui::EndGroup();
            RegisterTooltip(c.name, value, c.color);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void ModeRows(const Cpu& cpu, const CpuRegisterFile& r) {
    gui_debug_text(kDebugViolet, " MODE:");
    ImGui::SameLine();
    gui_debug_text(kDebugBlue, "%s",
                   r.mode == CPU_MODE_V86         ? "VM86"
                   : r.mode == CPU_MODE_PROTECTED ? "PROTECTED"
                                                  : "REAL");
    gui_debug_text(kDebugViolet, " CODE:");
    ImGui::SameLine();
    // The size comes from the cached CS attributes. Padding to four characters lines up the STACK
    // label with IOPL two rows below it.
    ImGui::Text("%-4s", (r.seg[SEG_CS].attributes & SEGA_BIG) ? "32" : "16");
    ImGui::SameLine();
    gui_debug_text(kDebugViolet, "STACK:");
    ImGui::SameLine();
    ImGui::Text("%s", (r.seg[SEG_SS].attributes & SEGA_BIG) ? "32" : "16");
    gui_debug_text(kDebugViolet, "  CPL:");
    ImGui::SameLine();
    // The privilege level follows from the mode: 0 in real mode, 3 in virtual-8086 mode, and
    // otherwise the DPL cached for CS.
    ImGui::Text("%-4u", unsigned(r.mode == CPU_MODE_REAL ? 0 : r.mode == CPU_MODE_V86 ? 3 : r.seg[SEG_CS].dpl));
    ImGui::SameLine();
    gui_debug_text(kDebugViolet, " IOPL:");
    ImGui::SameLine();
    // IOPL is bits 12 and 13 of EFLAGS, so $3202 gives 3.
    ImGui::Text("%u", unsigned((r.eflags >> 12) & 3));
    (void)cpu;
}

void ExceptionRows(const Cpu& cpu) {
    gui_debug_text(kDebugViolet, " LAST EXCEPTION:");
    ImGui::SameLine();
    if (cpu.debug_state.last_exception_valid) {
        char name[16], description[64];
        // One lookup fills both the short name for the row and the longer description for the
        // tooltip.
        debug_vector_name(cpu.debug_state.last_exception_record_vector, name, description, true, kDebugVectorException);
        gui_debug_text(kDebugRed, "$%02X %-5s", cpu.debug_state.last_exception_record_vector, name);
        if (ImGui::IsItemHovered()) {
            // Some exceptions push no error code, so that line appears only when one was recorded.
            if (cpu.debug_state.last_exception_has_code)
                ImGui::SetTooltip("%s\nError code: %04X\nReturn address: %04X:%08X", description,
                                  cpu.debug_state.last_exception_code, cpu.debug_state.last_exception_cs,
                                  cpu.debug_state.last_exception_eip);
            else
                ImGui::SetTooltip("%s\nReturn address: %04X:%08X", description, cpu.debug_state.last_exception_cs,
                                  cpu.debug_state.last_exception_eip);
        }
    } else {
        // Padded to nine characters, as long as the vector and its five-character name field. In a
        // fixed-width font the self-sizing window then need not change width when the first
        // exception arrives.
        gui_debug_text(kDebugGrey, "--       ");
    }
    // Both words are drawn in either state and only the colour changes, so the layout stays still.
    gui_debug_text(cpu.halted ? kDebugYellow : kDebugGrey, " HALTED");
    ImGui::SameLine();
    gui_debug_text(cpu.shutdown ? kDebugRed : kDebugGrey, "SHUTDOWN");
}

char window_title[64];

// Returns the shared buffer above, so the text holds only until the next call. The format must
// take exactly one string.
const char* Title(const char* format) {
    char name[32];
    std::snprintf(name, sizeof name, "Intel %s", ProcessorName());
    std::snprintf(window_title, sizeof window_title, format, name);
    return window_title;
}

}  // namespace

void gui_debug_window_cpu() {
    const float bar = float(gui_module().menu_bar_height);
    ImGui::SetNextWindowPos(ImVec2(3, bar + 2), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    // The part after ### alone makes up the window's ID, so position and state are kept when the
    // processor name changes. The close button clears config_debug.Processor.
    const bool open = ImGui::Begin(Title("%s###i386"), &config_debug.Processor,
                                   ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
    // Begin has already taken the rounding for this window, so popping it here keeps it away from
    // child windows and popups.
    ImGui::PopStyleVar();
    // ImGui wants End even when Begin returns false, as for a collapsed window. The font has not
    // been pushed yet, so there is none to pop.
    if (!open) {
        ImGui::End();
        return;
    }
    PushDebuggerFont();
    const Cpu* cpu = MachineCpu();
    if (cpu == nullptr) {
        gui_debug_text(kDebugGrey, "NO MACHINE");
    } else {
        // One snapshot serves all the register sections, so they show values from the same moment.
        // The flag rows also get the processor itself for the click, and the exception row reads
        // it directly.
        const CpuRegisterFile r = debug_register_snapshot(*cpu);
        // With a single column each TableNextColumn starts a new row, which gives the lines
        // between the sections.
        if (ImGui::BeginTable("i386", 1, ImGuiTableFlags_BordersInnerH)) {
            ImGui::TableNextColumn();
            FlagRow(kDebugRegEflags, r.eflags, kEflags1, 8, *cpu);
            FlagRow(kDebugRegEflags, r.eflags, kEflags2, 7, *cpu);
            ImGui::TableNextColumn();
            CodeAddressRows(*cpu, r);
            ImGui::TableNextColumn();
            StackAddressRow(r);
            ImGui::TableNextColumn();
            RegisterTable(r);
            ImGui::TableNextColumn();
            FlagRow(kDebugRegCr0, r.cr0, kCr0a, 6, *cpu);
            FlagRow(kDebugRegCr0, r.cr0, kCr0b, 5, *cpu);
            ImGui::TableNextColumn();
            ModeRows(*cpu, r);
            ImGui::TableNextColumn();
            ExceptionRows(*cpu);
            ImGui::EndTable();
        }
    }
    ImGui::PopFont();
    ImGui::End();
}

// ---- System registers ------------------------------------------------------------

namespace {

void Dash() {
    ImGui::BeginDisabled();
    ImGui::TextUnformatted("-");
    ImGui::EndDisabled();
}

// Both arrays need count entries, and count must equal the number given to BeginTable. The header
// row is drawn here too, so callers go straight on to the data.
void FixedColumns(const char* const* names, const float* widths, int count) {
    for (int i = 0; i < count; ++i) ImGui::TableSetupColumn(names[i], ImGuiTableColumnFlags_WidthFixed, widths[i]);
    ImGui::TableHeadersRow();
}

void SegmentsSection(const CpuRegisterFile& r) {
    gui_debug_section_header("SEGMENTS");
    static const char* const kNames[] = {"Reg", "Selector", "Base", "Limit", "Access", "DPL", "Attributes"};
    static const float kWidths[] = {30, 72, 96, 96, 72, 28, 112};
    if (!ImGui::BeginTable("i386_segments", 7, ImGuiTableFlags_BordersInner | ImGuiTableFlags_NoPadOuterX)) return;
    FixedColumns(kNames, kWidths, 7);
    // Rows appear in this order, but kSegNames is indexed by the segment number. The first row is
    // SEG_CS and takes its name from that index, not from position 0.
    static const int kOrder[6] = {SEG_CS, SEG_DS, SEG_ES, SEG_SS, SEG_FS, SEG_GS};
    static const char* const kSegNames[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    for (int index : kOrder) {
        const CpuSegment& s = r.seg[index];
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        gui_debug_text(kDebugMagenta, "%s", kSegNames[index]);
        ImGui::TableNextColumn();
        // Each column has a run of ids, one for each segment, so the segment number is added to
        // the first id of the run.
        gui_debug_edit_hex16(uint16_t(kDebugRegEs + index), s.selector);
        ImGui::TableNextColumn();
        gui_debug_edit_hex32(uint16_t(kDebugRegSegmentBase + index), s.base);
        ImGui::TableNextColumn();
        gui_debug_edit_hex32(uint16_t(kDebugRegSegmentLimit + index), s.limit);
        ImGui::TableNextColumn();
        // On x86 the DPL is bits 5 and 6 of the access byte, so it is visible both here and in the
        // next column: $F3 holds DPL 3. Eight-bit fields are given their setter explicitly.
        gui_debug_edit_hex8(uint16_t(kDebugRegSegmentAccess + index), debug_segment_access_byte(s),
                            gui_debug_set_register8, nullptr, 0);
        // Tests the access field just drawn, so nothing may be placed between the two calls.
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Descriptor access byte: P DPL S TYPE");
        ImGui::TableNextColumn();
        gui_debug_edit_hex8(uint16_t(kDebugRegSegmentDpl + index), s.dpl, gui_debug_set_register8, nullptr, 0);
        ImGui::TableNextColumn();
        char attributes[16];
        debug_segment_attributes_text(s.attributes, attributes);
        gui_debug_text(kDebugBrown, "%s", attributes);
    }
    ImGui::EndTable();
}

// Draws LDTR or TR as a row of the descriptor table. The ids are passed one by one because these
// two registers are not part of the runs indexed by segment number.
void SystemSegmentRow(const char* name, uint16_t selector_id, const CpuSegment& s, uint16_t base_id, uint16_t limit_id,
                      uint16_t access_id, uint16_t dpl_id) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    gui_debug_text(kDebugMagenta, "%s", name);
    ImGui::TableNextColumn();
    gui_debug_edit_hex16(selector_id, s.selector);
    ImGui::TableNextColumn();
    gui_debug_edit_hex32(base_id, s.base);
    ImGui::TableNextColumn();
    gui_debug_edit_hex32(limit_id, s.limit);
    ImGui::TableNextColumn();
    gui_debug_edit_hex8(access_id, debug_segment_access_byte(s), gui_debug_set_register8, nullptr, 0);
    ImGui::TableNextColumn();
    gui_debug_edit_hex8(dpl_id, s.dpl, gui_debug_set_register8, nullptr, 0);
}

void DescriptorRegistersSection(const CpuRegisterFile& r) {
    gui_debug_section_header("DESCRIPTOR TABLES");
    static const char* const kNames[] = {"Table", "Selector", "Base", "Limit", "Access", "DPL"};
    static const float kWidths[] = {40, 72, 96, 96, 72, 28};
    if (!ImGui::BeginTable("i386_descriptors", 6, ImGuiTableFlags_BordersInner | ImGuiTableFlags_NoPadOuterX)) return;
    FixedColumns(kNames, kWidths, 6);
    // Pairs each displayed value with the id its field writes, so that one loop can draw both
    // registers.
    const struct {
        const char* name;
        uint32_t base;
        uint16_t limit;
        uint16_t base_id, limit_id;
    } tables[2] = {{"GDTR", r.gdtr_base, r.gdtr_limit, kDebugRegGdtrBase, kDebugRegGdtrLimit},
                   {"IDTR", r.idtr_base, r.idtr_limit, kDebugRegIdtrBase, kDebugRegIdtrLimit}};
    for (const auto& t : tables) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        gui_debug_text(kDebugMagenta, "%s", t.name);
        ImGui::TableNextColumn();
        // GDTR and IDTR hold just a base and a limit, so the selector, access and DPL cells get a
        // dash to keep the columns in step.
        Dash();
        ImGui::TableNextColumn();
        gui_debug_edit_hex32(t.base_id, t.base);
        ImGui::TableNextColumn();
        // The limit of these two registers is 16 bits wide, unlike the segment limits, which use
        // 32-bit fields.
        gui_debug_edit_hex16(t.limit_id, t.limit);
        ImGui::TableNextColumn();
        Dash();
        ImGui::TableNextColumn();
        Dash();
    }
    SystemSegmentRow("LDTR", kDebugRegLdtr, r.ldtr, kDebugRegLdtrBase, kDebugRegLdtrLimit, kDebugRegLdtrAccess,
                     kDebugRegLdtrDpl);
    SystemSegmentRow("TR", kDebugRegTr, r.tr, kDebugRegTrBase, kDebugRegTrLimit, kDebugRegTrAccess, kDebugRegTrDpl);
    ImGui::EndTable();
}

void DebugTestSection(const Cpu& cpu, const CpuRegisterFile& r) {
    gui_debug_section_header("DEBUG AND TEST REGISTERS");
    if (!ImGui::BeginTable("i386_debug_registers", 2)) return;
    const bool pentium = IsPentium();
    // TR3 to TR5 can be edited only on a 486, and TR6 and TR7 on anything but a Pentium, whose
    // test registers are in the model-specific list below. TR3 to TR5 are read from the processor
    // itself, the others from the snapshot.
    const struct {
        const char* name;
        uint16_t id;
        uint32_t value;
        bool disabled;
    } cells[] = {
        {"DR0", 15, r.dr[0], false},
        {"DR1", 16, r.dr[1], false},
        {"DR2", 17, r.dr[2], false},
        {"DR3", 18, r.dr[3], false},
        {"DR6", 19, r.dr[6], false},
        {"DR7", 20, r.dr[7], false},
        {"TR3", 21, cpu.tr3_5[0], !cpu.is486 || pentium},
        {"TR4", 22, cpu.tr3_5[1], !cpu.is486 || pentium},
        {"TR5", 23, cpu.tr3_5[2], !cpu.is486 || pentium},
        {"TR6", 24, r.tr6, pentium},
        {"TR7", 25, r.tr7, pentium},
    };
    for (const auto& c : cells) {
        ImGui::TableNextColumn();
        ImGui::BeginDisabled(c.disabled);
        gui_debug_text(kDebugViolet, "%s", c.name);
        ImGui::SameLine();
        // A register the processor lacks is plain text, so no edit field exists for its id.
        if (c.disabled)
            ImGui::Text("$%08X", c.value);
        else
            gui_debug_edit_hex32(c.id, c.value);
        ImGui::EndDisabled();
    }
    ImGui::EndTable();
    // The first table is already closed here, so other processors can leave without further
    // cleanup.
    if (!pentium) return;
    gui_debug_section_header("MODEL-SPECIFIC REGISTERS");
    if (!ImGui::BeginTable("i386_msrs", 2)) return;
    // The number is both the printed address and the index into cpu.msrs. It has gaps, for
    // instance no 03h, so it must not be replaced by the loop position.
    static const struct {
        uint8_t number;
        const char* name;
    } kMsrs[] = {{0x00, "MC ADDRESS"}, {0x01, "MC TYPE"}, {0x02, "TR1"},  {0x04, "TR2"}, {0x05, "TR3"},
                 {0x06, "TR4"},        {0x07, "TR5"},     {0x08, "TR6"},  {0x09, "TR7"}, {0x0B, "TR9"},
                 {0x0C, "TR10"},       {0x0D, "TR11"},    {0x0E, "TR12"}, {0x10, "TSC"}, {0x11, "CESR"},
                 {0x12, "CTR0"},       {0x13, "CTR1"}};
    for (const auto& m : kMsrs) {
        ImGui::TableNextColumn();
        uint64_t value = cpu.msrs[m.number];
        // The time-stamp counter is worked out from the cycle counter instead of being read from
        // the array. The unsigned sum wraps, so a negative offset works too: a counter of 1000
        // with an offset of -400 gives 600. A null counter counts as 0.
        if (m.number == 0x10) value = (cpu.cycle_counter ? *cpu.cycle_counter : 0) + uint64_t(cpu.tsc_offset);
        gui_debug_text(kDebugViolet, "%02Xh %-10s", m.number, m.name);
        ImGui::SameLine();
        // Printed as two 32-bit halves, which gives sixteen digits without a 64-bit format.
        ImGui::Text("%08X%08X", uint32_t(value >> 32), uint32_t(value));
    }
    ImGui::EndTable();
}

}  // namespace

void gui_debug_system_registers_body() {
    const Cpu* cpu = MachineCpu();
    PushDebuggerFont();
    if (cpu == nullptr) {
        gui_debug_text(kDebugGrey, "NO MACHINE");
    } else {
        const CpuRegisterFile r = debug_register_snapshot(*cpu);
        SegmentsSection(r);
        DescriptorRegistersSection(r);
        DebugTestSection(*cpu, r);
    }
    ImGui::PopFont();
}

// ---- FPU ---------------------------------------------------------------------------

namespace {

// Starts a row and leaves the cursor after the value, so the caller can append bit names on the
// same line.
void WordRow(const char* label, uint16_t word, bool fitted) {
    gui_debug_label_row(label);
    if (fitted)
        ImGui::Text("$%04X", word);
    else
        gui_debug_text(kDebugGrey, "--");
}

// SameLine comes before each name, the first included, so the caller must already have drawn
// something on the line. Without a unit all the names stay grey, whatever the word holds.
void BitNames(uint16_t word, bool fitted, const char* const* names, const int* bits, int count) {
    for (int i = 0; i < count; ++i) {
        ImGui::SameLine();
        gui_debug_text(fitted && ((word >> bits[i]) & 1) ? kDebugOrange : kDebugGrey, "%s", names[i]);
    }
}

// On true the table is open and the caller must end it; on false it must not. The label column
// holds 10 characters and the value column 40, with w as the width of one.
bool TwoColumnTable(const char* id, float w) {
    if (!ImGui::BeginTable(id, 2, ImGuiTableFlags_SizingFixedFit)) return false;
    ImGui::TableSetupColumn("label", ImGuiTableColumnFlags_WidthFixed, 10 * w);
    ImGui::TableSetupColumn("value", ImGuiTableColumnFlags_WidthFixed, 40 * w);
    return true;
}

void Caption(const char* text) {
    gui_debug_text(kDebugCyan, "%s", text);
    ImGui::Separator();
}

}  // namespace

void gui_debug_window_fpu() {
    ImGui::SetNextWindowPos(ImVec2(80, 160), ImGuiCond_FirstUseEver);
    // At first use at least as wide as the stack table (60 digits and the
    // cells' padding), so a value's last digits are not cut off.
    PushDebuggerFont();
    // The 60 is the sum of the stack table's columns, 4 + 3 + 8 + 21 + 24. The debugger font is
    // pushed just for this measurement, as the size must be known before Begin.
    const float digits = 60 * std::ceil(ImGui::CalcTextSize("0").x);
    ImGui::PopFont();
    const ImGuiStyle& style = ImGui::GetStyle();
    // Five columns with padding on both sides make ten paddings, so a padding of 4 adds 40 pixels.
    // The window's own padding and a scrollbar come on top.
    const float table = digits + 10 * style.CellPadding.x + 2 * style.WindowPadding.x + style.ScrollbarSize;
    ImGui::SetNextWindowSize(ImVec2(std::max(418.0f, std::ceil(table)), 557), ImGuiCond_FirstUseEver);
    char title[64];
    std::snprintf(title, sizeof title, "%s###x87", debug_fpu_name());
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    const bool open = ImGui::Begin(title, &config_debug.FPU);
    ImGui::PopStyleVar();
    if (!open) {
        ImGui::End();
        return;
    }
    PushDebuggerFont();
    const float w = std::ceil(ImGui::CalcTextSize("0").x);
    const Fpu* fpu = emu_core ? emu_core->FpuView() : nullptr;
    // Counts one register read for a drawn frame. A collapsed window has returned by now and adds
    // nothing.
    if (fpu != nullptr) ++debug_window_work().register_reads;
    const uint32_t kind = emu_core ? emu_core->running_config.cpu_kind : 0;
    // A non-null unit was fetched through emu_core, so the pointer can be used again here without
    // another test.
    const bool fitted = fpu != nullptr && emu_core->running_config.fpu_present;
    // Stands in when no unit is fitted, so that f always refers to an object. Its contents are not
    // shown, since the value cells test fitted first.
    const Fpu blank;
    const Fpu& f = fitted ? *fpu : blank;

    Caption("COPROCESSOR");
    if (TwoColumnTable("##x87_fitted", w)) {
        gui_debug_label_row("FITTED");
        gui_debug_text(fitted ? kDebugGreen : kDebugGrey, "%s", debug_fpu_fitted_name(kind, fitted));
        ImGui::EndTable();
    }
    ImGui::NewLine();
    Caption("STACK");
    if (ImGui::BeginTable("##x87_stack", 5, ImGuiTableFlags_BordersInner | ImGuiTableFlags_SizingFixedFit)) {
        const float widths[5] = {4 * w, 3 * w, 8 * w, 21 * w, 24 * w};
        for (int c = 0; c < 5; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, widths[c]);
        const uint16_t tags = f.GetTagWord();
        for (int i = 0; i < 8; ++i) {
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            gui_debug_text(kDebugViolet, "ST%d", i);
            if (!fitted) {
                // Fills the four cells after the name, then skips the register lookups.
                for (int c = 0; c < 4; ++c) {
                    ImGui::TableNextColumn();
                    gui_debug_text(kDebugGrey, "--");
                }
                continue;
            }
            // Stack names move with TOP while the registers stay put: on the x87, ST(i) is
            // register (TOP + i) modulo 8, so with TOP at 6 ST3 is R1.
            const int physical = debug_fpu_physical_register(i, f.status_word);
            // The tag word has two bits for each physical register, not for each stack position.
            // R5 is found in bits 10 and 11.
            const int tag = (tags >> (physical * 2)) & 3;
            const Float80& v = f.registers[physical];
            ImGui::TableNextColumn();
            gui_debug_text(kDebugGrey, "R%d", physical);
            ImGui::TableNextColumn();
            gui_debug_text(tag == 3   ? kDebugGrey
                           : tag == 2 ? kDebugOrange
                                      : kDebugGreen,
                           "%s", debug_fpu_tag_name(tag));
            ImGui::TableNextColumn();
            // An empty register still holds bits, so they are shown in grey, but the value column
            // gives dashes instead of decoding them.
            if (tag == 3)
                gui_debug_text(kDebugGrey, "%04X %016llX", v.sign_exponent, (unsigned long long)v.significand);
            else
                ImGui::Text("%04X %016llX", v.sign_exponent, (unsigned long long)v.significand);
            ImGui::TableNextColumn();
            if (tag == 3) {
                gui_debug_text(kDebugGrey, "--");
            } else {
                char text[64];
                debug_format_x87_value(v.sign_exponent, v.significand, text);
                gui_debug_text(kDebugCyan, "%s", text);
            }
        }
        ImGui::EndTable();
    }
    ImGui::NewLine();
    Caption("CONTROL");
    if (TwoColumnTable("##x87_control", w)) {
        // Names and bit numbers pair up by index, from bit 5 down to bit 0. The count passed to
        // BitNames must match both arrays.
        static const char* const kMasks[] = {"PM", "UM", "OM", "ZM", "DM", "IM"};
        static const int kMaskBits[] = {5, 4, 3, 2, 1, 0};
        WordRow("CW", f.control_word, fitted);
        BitNames(f.control_word, fitted, kMasks, kMaskBits, 6);
        gui_debug_label_row("PRECISION");
        gui_debug_text(fitted ? kDebugBlue : kDebugGrey, "%s",
                       fitted ? debug_x87_precision_name(f.control_word) : "--");
        gui_debug_label_row("ROUNDING");
        gui_debug_text(fitted ? kDebugBlue : kDebugGrey, "%s", fitted ? debug_x87_rounding_name(f.control_word) : "--");
        ImGui::EndTable();
    }
    ImGui::NewLine();
    Caption("STATUS");
    if (TwoColumnTable("##x87_status", w)) {
        WordRow("SW", f.status_word, fitted);
        ImGui::SameLine();
        gui_debug_text(kDebugViolet, "TOP");
        ImGui::SameLine();
        // TOP is the three bits 11 to 13 of the status word, so $3000 gives 6.
        if (fitted)
            ImGui::Text("%d", (f.status_word >> 11) & 7);
        else
            gui_debug_text(kDebugGrey, "--");
        static const char* const kConditions[] = {"B", "C3", "C2", "C1", "C0", "ES", "SF"};
        static const int kConditionBits[] = {15, 14, 10, 9, 8, 7, 6};
        gui_debug_label_row("CONDITION");
        // An empty item for BitNames to continue from, as this row has no value of its own in
        // front of the names.
        ImGui::TextUnformatted("");
        BitNames(f.status_word, fitted, kConditions, kConditionBits, 7);
        static const char* const kExceptions[] = {"PE", "UE", "OE", "ZE", "DE", "IE"};
        static const int kExceptionBits[] = {5, 4, 3, 2, 1, 0};
        gui_debug_label_row("EXCEPTION");
        ImGui::TextUnformatted("");
        BitNames(f.status_word, fitted, kExceptions, kExceptionBits, 6);
        WordRow("TW", f.GetTagWord(), fitted);
        ImGui::EndTable();
    }
    ImGui::NewLine();
    Caption("LAST INSTRUCTION");
    if (TwoColumnTable("##x87_pointers", w)) {
        gui_debug_label_row("ADDRESS");
        if (fitted)
            ImGui::Text("$%04X:$%08X", f.instruction_selector, f.instruction_pointer);
        else
            gui_debug_text(kDebugGrey, "--");
        gui_debug_label_row("OPCODE");
        if (fitted) {
            char opcode[8];
            debug_fpu_opcode_text(f.last_opcode, opcode);
            ImGui::TextUnformatted(opcode);
        } else {
            gui_debug_text(kDebugGrey, "--");
        }
        gui_debug_label_row("OPERAND");
        if (fitted)
            ImGui::Text("$%04X:$%08X", f.data_selector, f.data_pointer);
        else
            gui_debug_text(kDebugGrey, "--");
        ImGui::EndTable();
    }
    // The font was pushed after Begin, so it is popped before End.
    ImGui::PopFont();
    ImGui::End();
}
