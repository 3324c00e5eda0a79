// The Descriptor Tables and Paging windows: every GDT, LDT and IDT entry as
// the processor sees it, the page directory and one page table, and an
// address translator. Read-only; rows are read when the clipper shows them,
// so a large table costs only its visible rows.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "cpu/cpu_register_file.h"
#include "debug/debug_register_text.h"
#include "debug/debug_symbols.h"
#include "debug/debug_service.h"
#include "debug/debug_cpu.h"
#include "debug/memory/debug_memory.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"

namespace {

// Draws both windows from the current processor state, keeping only the selected directory entry
// and the translator's text between frames. Registers copies the register file and returns false
// without a machine; callers then show zeros or dashes and leave the copy unread. The descriptor
// window hands a table number to a shared header and then to one of two lists. The paging window
// draws the translator, the directory and the page table in that order, because a click in the
// directory sets the index the page table reads. The window functions push the debugger font
// before any of this drawing.
bool Registers(CpuRegisterFile* out) {
    const Cpu* cpu = emu_core ? emu_core->CpuView() : nullptr;
    if (cpu == nullptr) return false;
    *out = debug_register_snapshot(*cpu);
    return true;
}

constexpr ImGuiTableFlags kListFlags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg;

// The width of a cell text in the current font where each 'h' is a hex
// digit: the widest digit's width, so that no value is wider.
float HexPatternWidth(const char* pattern) {
    // Measuring all sixteen digits keeps the result right in a proportional font too. The pattern
    // hhhh is four times the widest digit, while characters other than h, such as the colon in
    // hhhh:hhhhhhhh, count at their own width.
    float digit = 0;
    for (const char* d = "0123456789ABCDEF"; *d; ++d) digit = std::max(digit, ImGui::CalcTextSize(d, d + 1).x);
    float width = 0;
    for (const char* p = pattern; *p; ++p) width += *p == 'h' ? digit : ImGui::CalcTextSize(p, p + 1).x;
    return std::ceil(width);
}

// A fixed column as wide as its header or its widest value, whichever is
// wider: the stretched columns of a narrow window cut the flags and types.
void WidestColumn(const char* header, std::initializer_list<const char*> widest) {
    // Measured in the font current at the call, so the font that draws the rows must already be
    // pushed. The width starts from the header, so a column of short values such as DPL still
    // shows its title whole.
    float width = ImGui::CalcTextSize(header).x;
    for (const char* w : widest) width = std::max(width, HexPatternWidth(w));
    ImGui::TableSetupColumn(header, ImGuiTableColumnFlags_WidthFixed, std::ceil(width));
}

}  // namespace

void gui_debug_descriptor_table_header(int table) {
    CpuRegisterFile r;
    const bool machine = Registers(&r);
    const uint32_t count = debug_descriptor_table_count(table);
    uint32_t base = 0, limit = 0;
    if (machine) {
        // Any number other than the GDT's or the LDT's selects the IDT. The LDT's base and limit
        // come from the LDTR's own fields in the snapshot.
        base = table == kDebugTableGdt ? r.gdtr_base : table == kDebugTableLdt ? r.ldtr.base : r.idtr_base;
        limit = table == kDebugTableGdt ? r.gdtr_limit : table == kDebugTableLdt ? r.ldtr.limit : r.idtr_limit;
    }
    // An LDT without entries shows a grey dash for its base and a grey zero limit, whatever the
    // register holds. The GDT and IDT show their register values even at a count of zero.
    const bool empty_ldt = table == kDebugTableLdt && count == 0;
    gui_debug_text(kDebugViolet, "BASE");
    ImGui::SameLine();
    if (empty_ldt) {
        // Padded to the eight characters of an address, so in a fixed-width font the LIMIT label
        // does not move when an LDT is loaded.
        gui_debug_text(kDebugGrey, "--      ");
    } else {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", base);
        if (gui_debug_link(kDebugCyan, text)) gui_debug_memory_open_at(MemorySpace::kLinear, base);
    }
    ImGui::SameLine();
    gui_debug_text(kDebugViolet, " LIMIT");
    ImGui::SameLine();
    gui_debug_text(empty_ldt ? kDebugGrey : kDebugWhite, "%08X", empty_ldt ? 0u : limit);
    ImGui::SameLine();
    gui_debug_text(kDebugViolet, " ENTRIES");
    ImGui::SameLine();
    ImGui::Text("%u", count);
    if (table == kDebugTableLdt) {
        ImGui::SameLine();
        gui_debug_text(kDebugViolet, " LDTR");
        ImGui::SameLine();
        gui_debug_text(kDebugWhite, "%04X", machine ? r.ldtr.selector : 0);
    }
}

void gui_debug_descriptor_table_list(int table) {
    // A window narrowed below the columns scrolls them rather than cutting the last.
    if (!ImGui::BeginTable("##descriptors", 7, kListFlags | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollX))
        return;
    ImGui::TableSetupScrollFreeze(0, 1);
    // Each column is sized from the longest texts its cells can hold, so a new type name or flag
    // text longer than these needs adding to its list.
    WidestColumn("INDEX", {"hhhh"});
    WidestColumn("SEL", {"hhhh"});
    WidestColumn("BASE", {"hhhh:hhhhhhhh", "UNAVAILABLE"});
    WidestColumn("LIMIT", {"hhhhhhhh"});
    WidestColumn("TYPE",
                 {"TSS16 AVAIL", "TSS32 AVAIL", "TSS16 BUSY", "TSS32 BUSY", "CALL GATE16", "CALL GATE32", "INT GATE16",
                  "INT GATE32", "TRAP GATE16", "TRAP GATE32", "TASK GATE", "RESERVED", "CODE32", "DATA32"});
    WidestColumn("DPL", {"3"});
    WidestColumn("FLAGS", {"P D G CRA", "P D G EWA", "P G"});
    ImGui::TableHeadersRow();
    CpuRegisterFile r;
    const bool machine = Registers(&r);
    ImGuiListClipper clipper;
    clipper.Begin(int(debug_descriptor_table_count(table)));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            DescriptorInfo info;
            const bool read = debug_read_descriptor(table, uint32_t(i), &info);
            // Rebuilds the selector a program would load for this entry: the index in bits 3 and
            // up, 4 to choose the LDT, and a requested privilege of 0. Index 5 gives 0028 in the
            // GDT and 002C in the LDT.
            const uint16_t selector = uint16_t((i << 3) | (table == kDebugTableLdt ? 4 : 0));
            // Filled only with a machine. When it is not empty, the row is highlighted and the
            // text becomes the tooltip of the index cell.
            char users[48] = {};
            if (machine) debug_selector_users(r, table, selector, users);
            // Decides the colour of the whole row after the index: an entry that is not present is
            // still decoded and shown, but in grey and without a link.
            const bool live = read && info.present;
            ImGui::TableNextRow();
            if (users[0]) ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, gui_debug_color(kDebugRowHighlight));
            ImGui::TableNextColumn();
            gui_debug_text(kDebugOrange, "%04X", unsigned(i));
            if (users[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", users);
            ImGui::TableNextColumn();
            gui_debug_text(live ? kDebugWhite : kDebugGrey, "%04X", selector);
            ImGui::TableNextColumn();
            if (!read) {
                gui_debug_text(kDebugGrey, "UNAVAILABLE");
                // Leaves the remaining cells blank. Nothing is pushed for a row, so skipping the
                // rest of the loop body leaves no ImGui stack unbalanced.
                continue;
            }
            char text[24];
            // A gate has no base or limit of its own, so this cell shows its target as selector
            // and offset, and the LIMIT cell shows a dash.
            if (info.gate) {
                gui_debug_text(live ? kDebugCyan : kDebugGrey, "%04X:%08X", info.selector, info.offset);
            } else {
                // The part after ## is hidden but enters the ID. Entries 1 and 2 may both have
                // base 0, and 00000000##b1 and 00000000##b2 keep their links apart.
                std::snprintf(text, sizeof text, "%08X##b%d", info.base, i);
                if (live) {
                    if (gui_debug_link(kDebugCyan, text)) gui_debug_memory_open_at(MemorySpace::kLinear, info.base);
                } else {
                    gui_debug_text(kDebugGrey, "%08X", info.base);
                }
            }
            ImGui::TableNextColumn();
            if (info.gate)
                gui_debug_text(kDebugGrey, "--      ");
            else
                gui_debug_text(live ? kDebugWhite : kDebugGrey, "%08X", info.limit);
            ImGui::TableNextColumn();
            char type[32];
            info.TypeName(type, sizeof type);
            // An entry whose two raw words are both zero reads NULL at any index, in place of the
            // type name decoded from those zeros.
            gui_debug_text(live ? kDebugBlue : kDebugGrey, "%-11s",
                           info.raw_low == 0 && info.raw_high == 0 ? "NULL" : type);
            ImGui::TableNextColumn();
            gui_debug_text(live ? kDebugWhite : kDebugGrey, "%d", info.dpl);
            ImGui::TableNextColumn();
            char flags[16];
            info.FlagText(flags);
            gui_debug_text(live ? kDebugGreen : kDebugGrey, "%s", flags);
        }
    }
    ImGui::EndTable();
}

void gui_debug_interrupt_table_list() {
    // Read once, because the column count, the headers and the cells of each row must agree on the
    // mode for the whole table.
    const bool real = debug_is_real_mode();
    if (!ImGui::BeginTable("##interrupts", real ? 4 : 7, kListFlags)) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    if (real) {
        for (const char* name : {"VEC", "NAME", "SEG:OFF", "LINEAR"}) ImGui::TableSetupColumn(name);
    } else {
        for (const char* name : {"VEC", "NAME", "GATE", "TARGET", "DPL", "P", "SYMBOL"}) ImGui::TableSetupColumn(name);
    }
    ImGui::TableHeadersRow();
    const uint32_t count = debug_descriptor_table_count(kDebugTableIdt);
    ImGuiListClipper clipper;
    // Vectors are eight bits wide, so entries past 255 cannot be reached by an interrupt and are
    // left out even when the limit covers them. The cap also keeps the cast to uint8_t below
    // lossless.
    clipper.Begin(int(count > 256 ? 256 : count));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            DescriptorInfo info;
            const bool read = debug_read_descriptor(kDebugTableIdt, uint32_t(i), &info);
            char name[16], description[64];
            debug_vector_name(uint8_t(i), name, description, true, kDebugVectorAny);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            gui_debug_text(kDebugOrange, "%02X", unsigned(i));
            ImGui::TableNextColumn();
            // The first test wins: vectors below 20 hex are red whatever their name, and a name
            // starting with IR is yellow only from 20 hex up.
            gui_debug_text(i < 0x20 ? kDebugRed : (std::strncmp(name, "IR", 2) == 0 ? kDebugYellow : kDebugWhite),
                           "%-5s", name);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", description);
            ImGui::TableNextColumn();
            if (!read) {
                gui_debug_text(kDebugGrey, "UNAVAILABLE");
                continue;
            }
            char text[32];
            if (real) {
                gui_debug_text(kDebugWhite, "%04X:%04X", info.selector, info.offset & 0xFFFF);
                ImGui::TableNextColumn();
                // Real-mode addressing, sixteen times the segment plus the offset: F000:FFF0 gives
                // 000FFFF0. The sum is not wrapped at 1 MB, so FFFF:0010 gives 00100000.
                const uint32_t linear = uint32_t(info.selector) * 16 + (info.offset & 0xFFFF);
                std::snprintf(text, sizeof text, "%08X##v%d", linear, i);
                if (gui_debug_link(kDebugCyan, text)) gui_debug_show_code(linear);
                continue;
            }
            const bool gate = info.gate && info.present;
            gui_debug_text(gate ? kDebugBlue : kDebugGrey, "%-6s", debug_gate_name(info));
            ImGui::TableNextColumn();
            uint32_t base = 0, limit = 0;
            // The target becomes a link only for a present gate, of a type other than 5, whose
            // selector yields a segment base. In the other cases the address stays plain text and
            // the SYMBOL cell stays empty.
            const bool resolved = gate && info.type != 5 && debug_selector_base(info.selector, &base, &limit, nullptr);
            if (resolved) {
                std::snprintf(text, sizeof text, "%04X:%08X##t%d", info.selector, info.offset, i);
                // The gate's offset is relative to its code segment, so the base is added to get
                // the linear address: base 00010000 and offset 1234 open 00011234. The symbol
                // lookup below uses the same sum.
                if (gui_debug_link(kDebugCyan, text)) gui_debug_show_code(base + info.offset);
            } else {
                gui_debug_text(gate ? kDebugWhite : kDebugGrey, "%04X:%08X", info.selector, info.offset);
            }
            ImGui::TableNextColumn();
            gui_debug_text(gate ? kDebugWhite : kDebugGrey, "%d", info.dpl);
            ImGui::TableNextColumn();
            if (info.present)
                gui_debug_text(kDebugGreen, "P");
            else
                gui_debug_text(kDebugGrey, "-");
            ImGui::TableNextColumn();
            if (resolved) {
                const char* symbol = debug_symbols_lookup(base + info.offset, nullptr);
                if (symbol) gui_debug_text(kDebugGreen, "%s", symbol);
            }
        }
    }
    ImGui::EndTable();
}

void gui_debug_window_descriptor_tables() {
    ImGui::SetNextWindowPos(ImVec2(146, 102), ImGuiCond_FirstUseEver);
    gui_debug_first_size_fitting_width("Descriptor Tables", 436, 278);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    const bool open = ImGui::Begin("Descriptor Tables", &config_debug.DescriptorTables);
    // The rounding is needed only while Begin runs, so popping it here covers both the open and
    // the closed path. End is still due when Begin returns false.
    ImGui::PopStyleVar();
    if (!open) {
        ImGui::End();
        return;
    }
    if (ImGui::BeginTabBar("##descriptor_tabs")) {
        static const char* const kTabs[3] = {"GDT", "LDT", "IDT"};
        // The tab index is passed on as the table number, so kTabs must keep the order of the
        // kDebugTable constants.
        for (int table = 0; table < 3; ++table) {
            if (!ImGui::BeginTabItem(kTabs[table])) continue;
            // Pushed inside the tab, so the tab labels keep the normal font while the header and
            // the column measurements use the debugger font. It must be popped before EndTabItem.
            gui_debug_push_font(gui_module().debugger_font);
            gui_debug_descriptor_table_header(table);
            ImGui::Separator();
            if (table == kDebugTableIdt)
                gui_debug_interrupt_table_list();
            else
                gui_debug_descriptor_table_list(table);
            ImGui::PopFont();
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::End();
}

// ---- Paging ----------------------------------------------------------------------

int gui_debug_paging_selected_pde = -1;
// Kept between frames so the typed address is translated again on each draw and follows changes in
// the registers and page tables. It holds up to 31 characters and the terminator.
char gui_debug_paging_translate_text[32] = {};

namespace {

void Dashes(const char* text = "--") { gui_debug_text(kDebugGrey, "%s", text); }

// An entry's flags: orange when present, grey when not, "--" unread.
void FlagsCell(bool read, bool present, uint32_t entry) {
    if (!read) {
        Dashes();
        return;
    }
    char flags[16];
    debug_page_flags_text(entry, flags);
    gui_debug_text(present ? kDebugOrange : kDebugGrey, "%s", flags);
}

// Must be called with the debugger font pushed: it pops that font for the text field and pushes it
// again, so the caller's own PopFont still matches.
void Translator(bool paging) {
    gui_debug_section_header("TRANSLATOR");
    const char* hint = "1234ABCD, DS:1234 or 0008:1234";
    ImGui::PopFont();  // the field uses the normal GUI font
    ImGui::SetNextItemWidth(ImGui::CalcTextSize(hint).x + 2 * ImGui::GetStyle().FramePadding.x);
    ImGui::InputTextWithHint("##translate", hint, gui_debug_paging_translate_text,
                             sizeof gui_debug_paging_translate_text, ImGuiInputTextFlags_CharsUppercase);
    gui_debug_push_font(gui_module().debugger_font);
    DebugPageWalk walk;
    // The tests run in this order so that an empty field skips the translation, and the walk's
    // fields are used only after a translation has succeeded and produced a linear address.
    const bool available = gui_debug_paging_translate_text[0] &&
                           debug_translate_text(gui_debug_paging_translate_text, &walk) && walk.linear_valid;
    gui_debug_text(kDebugViolet, "LINEAR  ");
    ImGui::SameLine();
    if (available) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X##lin", walk.linear);
        if (gui_debug_link(kDebugCyan, text)) gui_debug_memory_open_at(MemorySpace::kLinear, walk.linear);
    } else {
        Dashes("--      ");
    }
    ImGui::SameLine();
    gui_debug_text(kDebugViolet, " PDE");
    ImGui::SameLine();
    // The top ten bits of the linear address index the directory and the next ten the page table.
    // For 00403025 the PDE index is 001 and the PTE index below is 003; the low twelve bits are
    // the offset in the page.
    if (available && paging)
        gui_debug_text(kDebugWhite, "%03X %08X", walk.linear >> 22, walk.pde_address);
    else
        Dashes("--           ");
    ImGui::SameLine();
    gui_debug_text(kDebugViolet, " PTE");
    ImGui::SameLine();
    if (available && paging && walk.physical_valid && walk.pte_address)
        gui_debug_text(kDebugWhite, "%03X %08X", (walk.linear >> 12) & 0x3FF, walk.pte_address);
    else
        Dashes();
    gui_debug_text(kDebugViolet, "PHYSICAL");
    ImGui::SameLine();
    // Does not depend on paging, so a physical address also appears while paging is off. A valid
    // linear address without a physical one shows the walk's error in red instead.
    if (available && walk.physical_valid) {
        char text[16];
        // With paging off, or for an identity-mapped page, this text equals the linear one above;
        // the suffixes ##lin and ##phys keep the two links distinct.
        std::snprintf(text, sizeof text, "%08X##phys", walk.physical);
        if (gui_debug_link(kDebugCyan, text)) gui_debug_memory_open_at(MemorySpace::kPhysical, walk.physical);
        if (walk.region[0]) {
            ImGui::SameLine();
            gui_debug_text(kDebugGreen, "%s", walk.region);
        }
    } else if (available) {
        gui_debug_text(kDebugRed, "%s", walk.error);
    } else {
        Dashes();
    }
    gui_debug_text(kDebugViolet, "FLAGS   ");
    ImGui::SameLine();
    if (available && paging && walk.physical_valid) {
        char flags[16];
        debug_page_flags_text(walk.flags, flags);
        gui_debug_text(kDebugOrange, "%s", flags);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Effective flags: U/S and R/W combine the PDE and the PTE");
    } else {
        Dashes();
    }
}

void Directory(bool paging, uint32_t directory) {
    gui_debug_section_header("PAGE DIRECTORY");
    // Takes half of the height that is left, less two pixels, so that the page table drawn next
    // gets the other half.
    const float height = ImGui::GetContentRegionAvail().y / 2 - 2;
    if (!ImGui::BeginTable("##page_directory", 5, kListFlags, ImVec2(0, height))) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    for (const char* name : {"INDEX", "LINEAR RANGE", "PDE", "TABLE", "FLAGS"}) ImGui::TableSetupColumn(name);
    ImGui::TableHeadersRow();
    ImGuiListClipper clipper;
    clipper.Begin(1024);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            uint32_t entry = 0;
            // With paging off no entry is read, yet all 1024 rows are still listed with their
            // linear ranges, and the cells that need an entry show dashes.
            const bool read = paging && debug_read_page_entry(directory, uint32_t(i), &entry);
            const bool present = read && (entry & 1);
            const int color = present ? kDebugWhite : kDebugGrey;
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            char label[24];
            std::snprintf(label, sizeof label, "%03X##pde%d", unsigned(i), i);
            ImGui::PushStyleColor(ImGuiCol_Text, gui_debug_color(color));
            // The selectable spans the row, so a click in any column selects the entry. The index
            // outlives the frame, and the selection stays when the entry is not present.
            if (ImGui::Selectable(label, gui_debug_paging_selected_pde == i, ImGuiSelectableFlags_SpanAllColumns))
                gui_debug_paging_selected_pde = i;
            ImGui::PopStyleColor();
            ImGui::TableNextColumn();
            // Each directory entry covers 4 MB: index 1 gives 00400000-007FFFFF and index 1023
            // ends at FFFFFFFF.
            gui_debug_text(color, "%08X-%08X", uint32_t(i) << 22, (uint32_t(i) << 22) | 0x3FFFFFu);
            ImGui::TableNextColumn();
            if (read)
                gui_debug_text(color, "%08X", entry);
            else
                Dashes("--      ");
            ImGui::TableNextColumn();
            if (present)
                gui_debug_text(kDebugCyan, "%08X", entry & 0xFFFFF000u);
            else
                Dashes("--      ");
            ImGui::TableNextColumn();
            FlagsCell(read, present, entry);
        }
    }
    ImGui::EndTable();
}

void Table(bool paging, uint32_t directory) {
    const int selected = gui_debug_paging_selected_pde;
    uint32_t pde = 0;
    // The selected entry is read again on each draw, so the list follows a change of CR3 or of the
    // entry itself. With paging off, nothing selected or the entry not present, the table shows
    // its headers and no rows.
    const bool listed =
        paging && selected >= 0 && debug_read_page_entry(directory, uint32_t(selected), &pde) && (pde & 1);
    if (!ImGui::BeginTable("##page_table", 4, kListFlags)) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    for (const char* name : {"INDEX", "LINEAR", "PHYSICAL", "FLAGS"}) ImGui::TableSetupColumn(name);
    ImGui::TableHeadersRow();
    ImGuiListClipper clipper;
    clipper.Begin(listed ? 1024 : 0);
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            uint32_t entry = 0;
            // The low twelve bits of the directory entry are flags and are masked off to get the
            // page table's address. Paging needs no test here, since rows exist only when listed
            // is true.
            const bool read = debug_read_page_entry(pde & 0xFFFFF000u, uint32_t(i), &entry);
            const bool present = read && (entry & 1);
            // Joins the two ten-bit indices above the twelve-bit page offset: directory entry 1
            // and table entry 3 give 00403000.
            const uint32_t linear = ((uint32_t(selected) << 10) | uint32_t(i)) << 12;
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            gui_debug_text(present ? kDebugWhite : kDebugGrey, "%03X", unsigned(i));
            ImGui::TableNextColumn();
            char text[24];
            if (present) {
                std::snprintf(text, sizeof text, "%08X##pl%d", linear, i);
                if (gui_debug_link(kDebugCyan, text)) gui_debug_memory_open_at(MemorySpace::kLinear, linear);
            } else {
                gui_debug_text(kDebugGrey, "%08X", linear);
            }
            ImGui::TableNextColumn();
            if (present) {
                // The suffix differs from the ##pl of the linear cell and carries the row number,
                // because a page may map to its own address and several entries may map to the
                // same page.
                std::snprintf(text, sizeof text, "%08X##pp%d", entry & 0xFFFFF000u, i);
                if (gui_debug_link(kDebugCyan, text))
                    gui_debug_memory_open_at(MemorySpace::kPhysical, entry & 0xFFFFF000u);
            } else {
                Dashes("--      ");
            }
            ImGui::TableNextColumn();
            FlagsCell(read, present, entry);
        }
    }
    ImGui::EndTable();
}

}  // namespace

void gui_debug_window_paging() {
    ImGui::SetNextWindowPos(ImVec2(187, 169), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(550, 478), ImGuiCond_FirstUseEver);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8);
    const bool open = ImGui::Begin("Paging", &config_debug.Paging);
    ImGui::PopStyleVar();
    if (!open) {
        ImGui::End();
        return;
    }
    gui_debug_push_font(gui_module().debugger_font);
    CpuRegisterFile r;
    const bool machine = Registers(&r);
    // Without a machine this is false before CR0 is looked at. The control registers are still
    // shown while paging is off, but in grey.
    const bool paging = machine && (r.cr0 & CR0_PG);
    gui_debug_text(kDebugViolet, "PAGING");
    ImGui::SameLine();
    gui_debug_text(paging ? kDebugGreen : kDebugGrey, "%s", paging ? "ON " : "OFF");
    ImGui::SameLine();
    gui_debug_text(kDebugViolet, "  CR3");
    ImGui::SameLine();
    gui_debug_text(paging ? kDebugWhite : kDebugGrey, "%08X", machine ? r.cr3 : 0);
    ImGui::SameLine();
    gui_debug_text(kDebugViolet, "  CR2");
    ImGui::SameLine();
    gui_debug_text(paging ? kDebugWhite : kDebugGrey, "%08X", machine ? r.cr2 : 0);
    Translator(paging);
    // The directory starts on a page boundary, so the low twelve bits of CR3 are not part of its
    // address. The zero used without a machine is not read from, as paging is then false.
    const uint32_t directory = machine ? (r.cr3 & 0xFFFFF000u) : 0;
    Directory(paging, directory);
    Table(paging, directory);
    ImGui::PopFont();
    ImGui::End();
}
