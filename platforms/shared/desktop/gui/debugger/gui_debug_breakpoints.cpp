// The Breakpoints panel: address, interrupt and IRQ breakpoints with their
// add forms, the last hit and Disable All. Drawn in the Breakpoints window
// and under the Disassembler's header, with one form state.
#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_breakpoint_form.h"
#include "debug/debug_disassembly.h"
#include "debug/debug_symbols.h"
#include "debug/debug_cpu.h"
#include "front/emu.h"
#include "front/notify.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug.h"
#include "gui/debugger/gui_debug_code.h"
#include "gui/debugger/gui_debug_palette.h"
#include "machine/korvane_core.h"

namespace {

// Rows are put together from one Colored piece and then Next pieces, which differ only in the
// extra true argument. The pieces carry their own padding and trailing blank, so columns line up
// through the format strings and not through ImGui positions.
void Colored(int color, const char* text) { gui_debug_colored_text(color, text); }
void Next(int color, const char* text) { gui_debug_colored_text(color, text, true); }

// Hands the form to debug_breakpoint_form_add and turns its status into a message. Two statuses
// raise a warning that quotes the typed address; the default case covers every other result and
// shows nothing. The panel calls this for both the Add button and Enter.
void AddAddress(BreakpointForm& form) {
    switch (debug_breakpoint_form_add(emu_core, form)) {
        case BreakpointAddStatus::kInvalidAddress:
            gui_notify(kNotifyWarning, nullptr, "Invalid breakpoint address", form.address, nullptr, kExpiryDefault);
            break;
        case BreakpointAddStatus::kPortRange:
            gui_notify(kNotifyWarning, nullptr, "I/O ports go from 0000 to FFFF", form.address, nullptr,
                       kExpiryDefault);
            break;
        default: break;
    }
}

// Draws one row per address breakpoint and acts on its buttons. The caller has already checked
// that cpu_debug is not null; emu_core is checked here before each change.
void AddressList(const CpuDebugState* cpu_debug) {
    // Index of the row whose X was clicked, or -1 for none. The removal waits until the loop is
    // over, because list is a reference to the view's vector and its elements are still being read
    // while the rows are drawn.
    int remove = -1;
    const std::vector<Breakpoint>& list = cpu_debug->breakpoints;
    for (size_t i = 0; i < list.size(); ++i) {
        const Breakpoint& b = list[i];
        // Every row has the same button labels, so the index on the ID stack is what tells one
        // row's X from the next. It must be matched by the PopID at the end of the row.
        ImGui::PushID(int(i));
        if (ImGui::SmallButton("X")) remove = int(i);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove breakpoint");
        ImGui::SameLine();
        if (ImGui::SmallButton(b.enabled ? "-" : "+") && emu_core)
            emu_core->SetBreakpointEnabled(b.start, b.end, b.access, b.space, !b.enabled);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(b.enabled ? "Disable breakpoint" : "Enable breakpoint");
        const bool off = !b.enabled;
        // The remainder keeps the index inside the three space names. It serves the display only:
        // the enable and remove calls get b.space as stored.
        const uint8_t space = b.space % 3;
        const int digits = space == kSpaceIo ? 4 : 8;
        char text[96];
        ImGui::SameLine();
        std::snprintf(text, sizeof text, "%-8s ", kDebugBreakpointSpaceNames[space]);
        Colored(off ? kDebugGrey : kDebugViolet, text);
        // A fixed three-letter field, with a dash for each access that is not watched: read and
        // write without execute gives "RW-".
        std::snprintf(text, sizeof text, "%c%c%c ", (b.access & kBreakRead) ? 'R' : '-',
                      (b.access & kBreakWrite) ? 'W' : '-', (b.access & kBreakExecute) ? 'X' : '-');
        Next(off ? kDebugGrey : kDebugOrange, text);
        if (b.start != b.end) {
            // The star takes the width from digits, so a port range reads 0060-0064 while the
            // other spaces show eight digits at each end.
            std::snprintf(text, sizeof text, "%0*X-%0*X", digits, b.start, digits, b.end);
            Next(off ? kDebugGrey : kDebugCyan, text);
        } else {
            char address[16];
            std::snprintf(address, sizeof address, "%0*X", digits, b.start);
            // A single address is padded to eight characters, so the name after it starts in the
            // same column for a four-digit port as for an eight-digit address.
            std::snprintf(text, sizeof text, "%-8s ", address);
            Next(off ? kDebugGrey : kDebugCyan, text);
            DebugIoPortName port;
            const char* name = nullptr;
            if (space == kSpaceIo && debug_io_port_find(uint16_t(b.start), &port)) name = port.name;
            // Symbols are looked up only when execute is the sole access; a linear breakpoint that
            // also watches reads or writes shows no name. A null result leaves the name out as
            // well.
            if (space == kSpaceLinear && b.access == kBreakExecute) name = debug_symbols_lookup(b.start, nullptr);
            if (name) Next(off ? kDebugGrey : kDebugGreen, name);
        }
        ImGui::PopID();
    }
    if (remove >= 0 && emu_core) {
        // Copied out of the list before the call, so the arguments do not refer to an element that
        // is about to be removed.
        const Breakpoint b = list[size_t(remove)];
        emu_core->RemoveBreakpoint(b.start, b.end, b.access, b.space);
    }
}

void InterruptList(const CpuDebugState* cpu_debug) {
    int remove = -1, remove_irq = -1;
    const std::vector<InterruptBreakpoint>& list = cpu_debug->interrupt_breakpoints;
    for (size_t i = 0; i < list.size(); ++i) {
        const InterruptBreakpoint& b = list[i];
        // Interrupt rows and the IRQ rows below share one child window and the same button labels.
        // Starting their IDs at 4096 and 8192 keeps row 0 of one apart from row 0 of the other.
        ImGui::PushID(4096 + int(i));
        if (ImGui::SmallButton("X")) remove = int(i);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Remove breakpoint");
        ImGui::SameLine();
        if (ImGui::SmallButton(b.enabled ? "-" : "+") && emu_core)
            emu_core->SetInterruptBreakpointEnabled(b.vector, b.source, !b.enabled);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip(b.enabled ? "Disable breakpoint" : "Enable breakpoint");
        const bool off = !b.enabled;
        char name[16], description[64], text[48];
        debug_vector_name(b.vector, name, description, true, b.source % 4);
        ImGui::SameLine();
        // The group makes the three texts a single item, so the hover test after EndGroup covers
        // the whole row text and not just its last piece.
        ImGui::BeginGroup();
        std::snprintf(text, sizeof text, "INT $%02X ", b.vector);
        Colored(off ? kDebugGrey : kDebugCyan, text);
        std::snprintf(text, sizeof text, "%-14s ", name);
        Next(off ? kDebugGrey : kDebugOrange, text);
        Next(off ? kDebugGrey : kDebugViolet, kDebugInterruptSourceNames[b.source % 4]);
        ImGui::EndGroup();
        if (ImGui::IsItemHovered() && description[0]) ImGui::SetTooltip("%s", description);
        ImGui::PopID();
    }
    // One bit per IRQ line: mask says which lines have a breakpoint, disabled which of those are
    // switched off. With mask 0003 and disabled 0002, IRQ0 is listed with "-" and IRQ1 is listed
    // in grey with "+".
    const uint16_t mask = cpu_debug->irq_break_mask, disabled = cpu_debug->irq_break_disabled;
    for (int line = 0; line < 16; ++line) {
        // Skips before PushID, so the ID stack stays balanced for lines without a breakpoint.
        if (!(mask & (1u << line))) continue;
        ImGui::PushID(8192 + line);
        if (ImGui::SmallButton("X")) remove_irq = line;
        ImGui::SameLine();
        const bool off = (disabled & (1u << line)) != 0;
        // off is the present state and also the new enabled value: a line that is off gets true, a
        // line that is on gets false.
        if (ImGui::SmallButton(off ? "+" : "-") && emu_core) emu_core->SetIrqBreakEnabled(line, off);
        char text[32], irq[8];
        ImGui::SameLine();
        ImGui::BeginGroup();
        std::snprintf(irq, sizeof irq, "IRQ%d", line);
        std::snprintf(text, sizeof text, "%-7s ", irq);
        Colored(off ? kDebugGrey : kDebugCyan, text);
        std::snprintf(text, sizeof text, "%-14s ", debug_irq_line_names[line]);
        Next(off ? kDebugGrey : kDebugOrange, text);
        Next(off ? kDebugGrey : kDebugViolet, "LINE");
        ImGui::EndGroup();
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("Breaks on this IRQ line whatever vector the PIC gives it");
        ImGui::PopID();
    }
    if (remove >= 0 && emu_core) {
        const InterruptBreakpoint b = list[size_t(remove)];
        emu_core->RemoveInterruptBreakpoint(b.vector, b.source);
    }
    if (remove_irq >= 0 && emu_core) emu_core->RemoveIrqBreak(remove_irq);
}

}  // namespace

void gui_debug_breakpoints_panel() {
    BreakpointForm& form = gui_debug_module().breakpoint_form;
    // A local copy for the checkbox to flip; the core changes only through the setter. Without a
    // core the box is drawn clear, and a click has no lasting effect.
    bool disabled = emu_core && emu_core->debugger.breakpoints_disabled;
    if (ImGui::Checkbox("Disable All##disable_breakpoints", &disabled) && emu_core)
        emu_core->SetBreakpointsDisabled(disabled);
    ImGui::SameLine();
    if (ImGui::Button("Remove All##clear_breakpoints", ImVec2(85, 0))) debug_clear_breakpoints();
    ImGui::SameLine();
    gui_debug_push_font(gui_module().debugger_font);
    Colored(kDebugViolet, " LAST HIT ");
    std::string service;
    const std::string hit = debug_last_hit_text(emu_core, &service);
    Next(hit == "--" ? kDebugGrey : kDebugYellow, hit.c_str());
    if (!service.empty()) {
        ImGui::SameLine();
        Colored(kDebugGrey, service.c_str());
    }
    ImGui::PopFont();

    // Fetched after Disable All and Remove All have been handled. It is null without a core, in
    // which case the forms are still drawn but both lists stay empty.
    const CpuDebugState* cpu_debug = emu_core ? emu_core->CpuDebugView() : nullptr;
    ImGui::Separator();
    ImGui::Columns(2, "breakpoints", false);
    ImGui::SetColumnWidth(0, 175);
    ImGui::PushItemWidth(145);
    // The combo edits a copy, and a new choice goes through the form's setter instead of being
    // written straight into the field.
    int space = form.space;
    if (ImGui::Combo("##breakpoint_space", &space, kDebugBreakpointSpaceNames, 3))
        debug_breakpoint_form_set_space(form, space);
    // With this flag the call returns true only on the frame Enter is pressed, while the typed
    // text goes into form.address as it is edited.
    const bool enter = ImGui::InputTextWithHint("##add_breakpoint", "ADDR[-ADDR]", form.address, sizeof form.address,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Hex address or range: 1234ABCD, 8000-8FFF\nLinear also takes SR:offset or SEL:offset\nI/O ports: "
            "0000-FFFF");
    ImGui::PopItemWidth();
    ImGui::Checkbox("R##breakpoint_read", &form.read);
    ImGui::SameLine();
    ImGui::Checkbox("W##breakpoint_write", &form.write);
    // The last of the three spaces has no X box. Leaving it out does not itself change
    // form.execute.
    if (form.space != 2) {
        ImGui::SameLine();
        ImGui::Checkbox("X##breakpoint_execute", &form.execute);
    }
    // Worked out after the widgets above, so it reflects this frame's edits. Disabling the button
    // does not stop Enter in the text field, which is why ready is tested again before adding.
    const bool ready = debug_breakpoint_form_ready(form);
    ImGui::BeginDisabled(!ready);
    const bool add = ImGui::Button("Add##add_breakpoint_button", ImVec2(85, 0));
    ImGui::EndDisabled();
    if ((add || enter) && ready) AddAddress(form);
    ImGui::NextColumn();
    gui_debug_push_font(gui_module().debugger_font);
    // EndChild must follow whatever BeginChild returns, so it stands outside the condition; only
    // the rows are skipped when the child is not visible or there is no view.
    if (ImGui::BeginChild("breakpoint_list", ImVec2(0, 130)) && cpu_debug) AddressList(cpu_debug);
    ImGui::EndChild();
    ImGui::PopFont();
    ImGui::Columns(1);

    ImGui::Separator();
    ImGui::Columns(2, "interrupt_breakpoints", false);
    ImGui::SetColumnWidth(0, 175);
    ImGui::PushItemWidth(145);
    ImGui::Combo("##interrupt_source", &form.source, kDebugInterruptSourceNames, 4);
    const bool vector_enter =
        ImGui::InputTextWithHint("##add_interrupt", "VECTOR", form.vector, sizeof form.vector,
                                 ImGuiInputTextFlags_CharsHexadecimal | ImGuiInputTextFlags_EnterReturnsTrue);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Hex vector 00-FF, stops before the handler's first instruction");
    // The part after ## is not displayed but counts towards the ID, which lets the panel have
    // three buttons that all read "Add".
    const bool vector_add = ImGui::Button("Add##add_interrupt_button", ImVec2(85, 0));
    // An empty field is ignored, for the button and for Enter alike.
    if ((vector_add || vector_enter) && form.vector[0]) debug_breakpoint_form_add_interrupt(emu_core, form);
    char preview[40];
    // The mask holds the index within the sixteen line names; the Add button below masks the line
    // in the same way.
    std::snprintf(preview, sizeof preview, "IRQ%d %s", form.irq, debug_irq_line_names[form.irq & 15]);
    // Unlike a child window, a combo is ended only when BeginCombo returned true, so EndCombo
    // belongs inside the block.
    if (ImGui::BeginCombo("##irq_line", preview)) {
        for (int line = 0; line < 16; ++line) {
            char item[40];
            std::snprintf(item, sizeof item, "IRQ%d %s", line, debug_irq_line_names[line]);
            if (ImGui::Selectable(item, form.irq == line)) form.irq = line;
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("IRQ line, whatever vector the PIC gives it");
    ImGui::PopItemWidth();
    if (ImGui::Button("Add##add_irq_button", ImVec2(85, 0)) && emu_core) emu_core->SetIrqBreak(form.irq & 15);
    ImGui::NextColumn();
    gui_debug_push_font(gui_module().debugger_font);
    if (ImGui::BeginChild("interrupt_breakpoint_list", ImVec2(0, 115)) && cpu_debug) InterruptList(cpu_debug);
    ImGui::EndChild();
    ImGui::PopFont();
    ImGui::Columns(1);
    ImGui::Separator();
}
