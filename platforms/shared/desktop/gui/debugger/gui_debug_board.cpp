// The system-board viewers. Every value comes from the devices' const
// views at the current machine time; counts and outputs are worked out from
// the counters' fields and the clock runs on a private copy, so drawing a
// window never changes what the guest sees.
#include "gui/debugger/gui_debug_board.h"

#include <cmath>
#include <cstdio>

#include "bus/machine_scheduler.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_board_viewers.h"
#include "debug/debug_cpu.h"
#include "debug/memory/debug_memory.h"
#include "devices/dma.h"
#include "devices/pci_bus.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/rtc.h"
#include "devices/system_board.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"

// ---- Shared pieces ---------------------------------------------------------------

void gui_debug_viewer_font() { gui_debug_push_font(gui_module().debugger_font); }

float gui_debug_chars(int n) { return std::ceil(ImGui::CalcTextSize("0").x * float(n)); }

void gui_debug_caption(const char* caption) {
    gui_debug_text(kDebugCyan, "%s", caption);
    ImGui::Separator();
}

// Widths are in characters and go through gui_debug_chars. `widths`, and `headers` when given,
// must hold `columns` entries. Null headers make a plain label and value layout with no header
// row, stripes or inner lines; `extra` can add such flags back.
bool gui_debug_char_table(const char* id, int columns, const int* widths, const char* const* headers,
                          ImGuiTableFlags extra) {
    ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoHostExtendX | extra;
    if (headers) flags |= ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV;
    // ImGui wants EndTable only after a successful BeginTable, so callers draw rows and call
    // EndTable only when this function returns true.
    if (!ImGui::BeginTable(id, columns, flags)) return false;
    for (int i = 0; i < columns; ++i)
        ImGui::TableSetupColumn(headers ? headers[i] : nullptr, ImGuiTableColumnFlags_WidthFixed,
                                gui_debug_chars(widths[i]));
    if (headers) ImGui::TableHeadersRow();
    return true;
}

// Continues the line one space after the last item drawn, measured in the current font. Something
// must already stand in the cell, otherwise the text joins whatever was drawn before it.
void gui_debug_same_cell() { ImGui::SameLine(0.0f, ImGui::CalcTextSize(" ").x); }

// Begins by continuing the line, so it cannot be the first item of a cell. A negative on_color
// selects green; an unset flag is grey whatever colour was passed.
void gui_debug_flag(const char* name, bool on, int on_color) {
    gui_debug_same_cell();
    gui_debug_text(on ? (on_color < 0 ? kDebugGreen : on_color) : kDebugGrey, "%s", name);
}

// Draws one name per bit, from bit 0 upward, and skips bits whose name is null. `errors` only
// recolours bits that are set: value $05 with errors $04 shows bit 0 green, bit 2 orange and the
// other named bits grey.
void gui_debug_named_bits(uint8_t value, const char* const names[8], uint8_t errors, bool new_cell) {
    bool first = true;
    for (int b = 0; b < 8; ++b) {
        if (!names[b]) continue;
        // With new_cell the first name drawn starts the cell, so it must not join the previous
        // item. The test follows the first name drawn rather than bit 0, because low bits may have
        // no name.
        if (!(first && new_cell)) gui_debug_same_cell();
        first = false;
        const bool set = value & (1u << b);
        gui_debug_text(!set ? kDebugGrey : (errors & (1u << b)) ? kDebugOrange : kDebugGreen, "%s", names[b]);
    }
}

void gui_debug_register_row(const char* label, uint8_t value, const char* const names[8]) {
    gui_debug_label_row(label);
    gui_debug_text(kDebugWhite, "$%02X", value);
    // The hex value already stands in the cell, so new_cell is false and even the first name
    // continues that line.
    gui_debug_named_bits(value, names, 0, false);
}

// Fills two table columns, label then value, so a table built from these needs an even number of
// columns to keep the pairs together.
void gui_debug_flag_cell(const char* label, bool value) {
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "%s", label);
    ImGui::TableNextColumn();
    gui_debug_text(value ? kDebugGreen : kDebugGrey, value ? "ON" : "OFF");
}

namespace {

// The machine time handed to the time-dependent device views. Without a core or scheduler it is 0,
// so callers need no check of their own.
uint64_t Now() {
    const MachineScheduler* s = emu_core ? emu_core->SchedulerView() : nullptr;
    return s ? s->now : 0;
}

// A "$XX" value in white after the row's label.
void Hex8(uint8_t value) { gui_debug_text(kDebugWhite, "$%02X", value); }

void Missing(const char* what) { gui_debug_text(kDebugGrey, "%s", what); }

// ---- Interrupts ----------------------------------------------------------------

const char* const kSystemTypes[16] = {
    "RESERVED", "TSS16 AVAIL", "LDT",      "TSS16 BUSY", "CALL GATE16", "TASK GATE", "INT GATE16", "TRAP GATE16",
    "RESERVED", "TSS32 AVAIL", "RESERVED", "TSS32 BUSY", "CALL GATE32", "RESERVED",  "INT GATE32", "TRAP GATE32"};

// Having no CPU counts as real mode, and the test order keeps debug_is_real_mode from being called
// in that case.
bool RealMode() {
    const Cpu* cpu = emu_core ? emu_core->CpuView() : nullptr;
    return cpu == nullptr || debug_is_real_mode();
}

// Explains one vector: its name first, then its table entry read as a real-mode far pointer or as
// a protected-mode gate. HandlerCell repeats the same choices in short form, so a change to one
// usually belongs in the other.
void VectorTooltip(uint8_t vector) {
    if (!ImGui::BeginTooltip()) return;
    gui_debug_text(kDebugCyan, "VECTOR $%02X", vector);
    char short_name[16], description[64];
    debug_vector_name(vector, short_name, description, true, kDebugVectorHardware);
    ImGui::TextUnformatted(description);
    DescriptorInfo d;
    // A failed read and an entry marked invalid end the same way. `d` must not be used past this
    // test when the read has failed.
    if (!debug_read_descriptor(kDebugTableIdt, vector, &d) || !d.valid) {
        gui_debug_text(kDebugGrey, "Gate unavailable");
    } else if (RealMode()) {
        // Real-mode linear address is segment times 16 plus offset: F000:FF53 gives $F0000 + $FF53
        // = $FFF53.
        ImGui::Text("IVT %04X:%04X (linear $%08X)", d.selector, d.offset, uint32_t(d.selector) * 16 + d.offset);
    } else {
        char type[24];
        // System descriptors index the 16-name table by type, so type 14 reads INT GATE32. For the
        // others, bit 3 of the type separates code from data and `big` chooses the 32 or 16
        // suffix.
        if (d.system)
            std::snprintf(type, sizeof type, "%s", kSystemTypes[d.type & 15]);
        else
            std::snprintf(type, sizeof type, "%s%s", (d.type & 8) ? "CODE" : "DATA", d.big ? "32" : "16");
        const char* absent = d.present ? "" : " NOT PRESENT";
        // Type 5 is a task gate. It names a TSS by selector and has no meaningful offset, so only
        // the selector is printed.
        if (d.system && (d.type & 15) == 5)
            ImGui::Text("%s %04X%s", type, d.selector, absent);
        else
            ImGui::Text("%s %04X:%08X%s", type, d.selector, d.offset, absent);
    }
    ImGui::EndTooltip();
}

void HandlerCell(uint8_t vector) {
    DescriptorInfo d;
    if (!debug_read_descriptor(kDebugTableIdt, vector, &d) || !d.valid) {
        Missing("--");
    } else if (RealMode()) {
        gui_debug_text(kDebugWhite, "%04X:%04X", d.selector, d.offset);
    } else {
        // A gate that is not present still shows its target, in grey, so the stored value stays
        // readable.
        const int color = d.present ? kDebugWhite : kDebugGrey;
        if (d.system && (d.type & 15) == 5)
            gui_debug_text(color, "TASK %04X", d.selector);
        else
            gui_debug_text(color, "%04X:%08X", d.selector, d.offset);
    }
    // IsItemHovered refers to the last item drawn, which is whichever text the branches above
    // produced. Drawing anything between them and this test would move the hover area.
    if (ImGui::IsItemHovered()) VectorTooltip(vector);
}

}  // namespace

// Draws one cell of the controllers table. The row numbers must stay in step with
// debug_pic_row_labels and with the 11 rows the window loops over; row 10 is handled by the
// default case. The caller has already opened the cell.
void gui_debug_pic_controller_cell(const PicChip& c, bool master, int row) {
    switch (row) {
        case 0:
            Hex8(c.icw1);
            gui_debug_same_cell();
            // Bit 3 of ICW1 selects level triggering and bit 1 a single controller, so $11 reads
            // EDGE CASCADE.
            gui_debug_text(kDebugBlue, "%s %s", (c.icw1 & 8) ? "LEVEL" : "EDGE", (c.icw1 & 2) ? "SINGLE" : "CASCADE");
            break;
        case 1:
            Hex8(c.icw2);
            gui_debug_flag("BASE", true, kDebugViolet);
            gui_debug_same_cell();
            // The low three bits of a vector come from the input number, so only the upper five
            // bits form the base: with $70, input 3 raises $73.
            Hex8(c.icw2 & 0xF8);
            break;
        case 2:
            Hex8(c.icw3);
            // ICW3 has two meanings. On the master each set bit marks an input with a slave behind
            // it; on a slave the low three bits are its own number. A slave on input 2 therefore
            // goes with $04 on the master and 2 on the slave.
            if (master) {
                gui_debug_flag("SLAVE MASK", true, kDebugViolet);
            } else {
                gui_debug_flag("ID", true, kDebugViolet);
                gui_debug_same_cell();
                gui_debug_text(kDebugWhite, "%d", c.icw3 & 7);
            }
            break;
        case 3:
            Hex8(c.icw4);
            gui_debug_flag("uPM", c.icw4 & 1);
            gui_debug_flag("AEOI", c.icw4 & 2);
            gui_debug_flag("BUF", c.icw4 & 8);
            gui_debug_flag("SFNM", c.icw4 & 0x10);
            break;
        case 4:
            // A nonzero step means the initialization sequence is still waiting for a word; the
            // step picks the name of that wait.
            if (c.init_step == 0)
                gui_debug_text(kDebugGreen, "READY");
            else
                gui_debug_text(kDebugYellow, "WAIT %s", debug_pic_init_states[c.init_step & 3]);
            break;
        case 5: gui_debug_text(kDebugBlue, c.read_isr ? "ISR" : "IRR"); break;
        case 6: gui_debug_text(c.special_mask ? kDebugGreen : kDebugGrey, c.special_mask ? "ON" : "OFF"); break;
        case 7: gui_debug_text(c.poll_pending ? kDebugYellow : kDebugGrey, c.poll_pending ? "ARMED" : "OFF"); break;
        case 8:
            // The highest priority is the input after the lowest one, wrapping at 8: lowest 7
            // gives IR0 first, lowest 2 gives IR3.
            gui_debug_text(kDebugWhite, "IR%d", (c.lowest_priority + 1) & 7);
            gui_debug_same_cell();
            Missing("FIRST");
            break;
        case 9: gui_debug_text(c.rotate_in_aeoi ? kDebugGreen : kDebugGrey, c.rotate_in_aeoi ? "ON" : "OFF"); break;
        default: gui_debug_text(c.int_out ? kDebugYellow : kDebugGrey, c.int_out ? "HIGH" : "LOW"); break;
    }
}

// Shows the sixteen lines with their request, service and mask bits, then the two controllers side
// by side. The font pushed at the top is popped at the end whichever tables were drawn.
void gui_debug_window_interrupts() {
    const Pic* pic = emu_core ? emu_core->PicView() : nullptr;
    gui_debug_viewer_font();
    gui_debug_caption("IRQ LINES");
    static const int kWidths[8] = {3, 13, 5, 3, 4, 4, 6, 13};
    static const char* const kHeaders[8] = {"IRQ", "SOURCE", "LEVEL", "REQ", "SERV", "MASK", "VECTOR", "HANDLER"};
    if (pic && gui_debug_char_table("##irqs", 8, kWidths, kHeaders)) {
        for (int n = 0; n < 16; ++n) {
            const PicChip& c = n < 8 ? pic->master : pic->slave;
            const uint8_t bit = uint8_t(1u << (n & 7));
            ImGui::TableNextRow();
            ImGui::PushID(n);
            ImGui::TableNextColumn();
            gui_debug_text(kDebugOrange, "%d", n);
            ImGui::TableNextColumn();
            gui_debug_text(kDebugBrown, "%s", debug_irq_line_names[n]);
            ImGui::TableNextColumn();
            gui_debug_text((c.lines & bit) ? kDebugGreen : kDebugGrey, (c.lines & bit) ? "HI" : "LO");
            // The order must match the REQ, SERV and MASK headers. A 1 under MASK means the line
            // is blocked, hence red.
            const struct {
                uint8_t reg;
                int color;
            } bits[3] = {{c.irr, kDebugYellow}, {c.isr, kDebugGreen}, {c.imr, kDebugRed}};
            for (const auto& b : bits) {
                ImGui::TableNextColumn();
                gui_debug_text((b.reg & bit) ? b.color : kDebugGrey, "%d", (b.reg & bit) ? 1 : 0);
            }
            ImGui::TableNextColumn();
            // The cascade input delivers the slave's vectors and has none of its own to show. Both
            // branches fill the VECTOR and HANDLER cells, which keeps the columns aligned.
            if (debug_pic_is_cascade_input(*pic, n)) {
                Missing("--");
                ImGui::TableNextColumn();
                Missing("SLAVE");
            } else {
                const uint8_t vector = debug_pic_vector(*pic, n);
                gui_debug_text(kDebugWhite, "$%02X", vector);
                if (ImGui::IsItemHovered()) VectorTooltip(vector);
                ImGui::TableNextColumn();
                HandlerCell(vector);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    } else if (!pic) {
        Missing("NO MACHINE");
    }
    gui_debug_section_header("CONTROLLERS");
    if (pic) {
        static const int kPicWidths[3] = {11, 26, 26};
        // Null headers drop the striping that gui_debug_char_table adds to headed tables, so the
        // row background is asked for explicitly.
        if (gui_debug_char_table("##pics", 3, kPicWidths, nullptr, ImGuiTableFlags_RowBg)) {
            for (int row = 0; row < 11; ++row) {
                // The label row leaves the master's value cell open, so only the slave's cell
                // needs a TableNextColumn.
                gui_debug_label_row(debug_pic_row_labels[row]);
                gui_debug_pic_controller_cell(pic->master, true, row);
                ImGui::TableNextColumn();
                gui_debug_pic_controller_cell(pic->slave, false, row);
            }
            ImGui::EndTable();
        }
    }
    ImGui::PopFont();
}

// ---- Timers --------------------------------------------------------------------

void gui_debug_window_timers() {
    const Pit* pit = emu_core ? emu_core->PitView() : nullptr;
    gui_debug_viewer_font();
    gui_debug_caption("SPEAKER (0061)");
    if (!pit) {
        Missing("NO MACHINE");
        // Each early return has to pop the viewer font itself; leaving it pushed would unbalance
        // ImGui's font stack.
        ImGui::PopFont();
        return;
    }
    // Taken once, so that the speaker cells and the counter rows all describe the same instant.
    const uint64_t now = Now();
    const bool out2 = pit->ReadOut2(now);
    static const int kSpeaker[6] = {8, 4, 8, 4, 8, 4};
    // Six columns hold three label and value pairs per row; each gui_debug_flag_cell call uses up
    // one pair.
    if (gui_debug_char_table("##pit_speaker", 6, kSpeaker)) {
        ImGui::TableNextRow();
        gui_debug_flag_cell("GATE 2", pit->speaker_gate);
        gui_debug_flag_cell("DATA", pit->speaker_data);
        ImGui::TableNextColumn();
        gui_debug_text(kDebugViolet, "SPEAKER");
        ImGui::TableNextColumn();
        // The speaker is high only while the data bit is set and counter 2's output is high;
        // either one low silences it.
        const bool high = pit->speaker_data && out2;
        gui_debug_text(high ? kDebugYellow : kDebugGrey, high ? "HIGH" : "LOW");
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        gui_debug_text(kDebugViolet, "OUT2");
        ImGui::TableNextColumn();
        gui_debug_text(out2 ? kDebugGreen : kDebugGrey, "%d", out2 ? 1 : 0);
        ImGui::TableNextColumn();
        gui_debug_text(kDebugViolet, "REFRESH");
        ImGui::TableNextColumn();
        gui_debug_text(kDebugWhite, "%d", pit->RefreshToggle(now) ? 1 : 0);
        ImGui::EndTable();
    }
    gui_debug_section_header("COUNTERS");
    static const int kWidths[11] = {2, 4, 12, 4, 11, 7, 3, 6, 5, 3, 10};
    static const char* const kHeaders[11] = {"CH",  "PORT",   "USE",   "GATE", "MODE",  "ACCESS",
                                             "BCD", "RELOAD", "COUNT", "OUT",  "PERIOD"};
    if (gui_debug_char_table("##counters", 11, kWidths, kHeaders)) {
        // ReadOut2 and RefreshToggle take machine time, while PeekCount and debug_pit_output take
        // PIT ticks. The integer division drops the unfinished part of the current tick. Passing
        // `now` to the tick-based calls would give wrong counts.
        const uint64_t tick = now / Pit::kTicksPerPitTick;
        for (int n = 0; n < 3; ++n) {
            const PitCounter& c = pit->counter[n];
            // A counter the guest has not programmed is greyed and gets dashes for mode, access
            // and count, since those fields have no meaning yet.
            const int row = c.programmed ? kDebugWhite : kDebugGrey;
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            gui_debug_text(kDebugOrange, "%d", n);
            ImGui::TableNextColumn();
            gui_debug_text(kDebugCyan, "%04X", 0x40 + n);
            ImGui::TableNextColumn();
            gui_debug_text(kDebugBrown, "%s", debug_pit_uses[n]);
            ImGui::TableNextColumn();
            gui_debug_text(c.gate ? kDebugGreen : kDebugGrey, c.gate ? "HI" : "LO");
            ImGui::TableNextColumn();
            if (c.programmed) {
                gui_debug_text(kDebugBlue, "%s", debug_pit_mode_names[c.mode % 6]);
                if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", debug_pit_mode_tips[c.mode % 6]);
            } else {
                Missing("--");
            }
            ImGui::TableNextColumn();
            gui_debug_text(row, "%s", c.programmed ? debug_pit_access_names[c.access & 3] : "--");
            ImGui::TableNextColumn();
            // A BCD bit left in an unprogrammed counter is ignored and reads OFF.
            const bool bcd = c.programmed && c.bcd;
            gui_debug_text(bcd ? kDebugGreen : kDebugGrey, bcd ? "ON" : "OFF");
            ImGui::TableNextColumn();
            gui_debug_text(row, "$%04X", c.count_register);
            ImGui::TableNextColumn();
            if (c.programmed)
                gui_debug_text(kDebugWhite, "$%04X", pit->PeekCount(n, tick));
            else
                Missing("--");
            ImGui::TableNextColumn();
            const bool out = debug_pit_output(c, tick);
            // The output digit is printed even for an unprogrammed counter, but only a programmed
            // one can turn green.
            gui_debug_text(c.programmed && out ? kDebugGreen : kDebugGrey, "%d", out ? 1 : 0);
            ImGui::TableNextColumn();
            char period[24];
            // The text is printed whatever the result; the return value only decides between white
            // and grey.
            const bool runs = debug_pit_period_text(c, period, sizeof period);
            gui_debug_text(runs ? kDebugWhite : kDebugGrey, "%s", period);
        }
        ImGui::EndTable();
    }
    ImGui::PopFont();
}

// ---- DMA -----------------------------------------------------------------------

namespace {

// Shows the low four bits as hex and binary, one bit for each channel of a chip with channel 3
// leftmost: $5 appears as (0101), channels 2 and 0. Upper bits are dropped, so for the status
// register only the terminal counts appear.
void NibbleCell(uint8_t value) {
    gui_debug_text(kDebugWhite, "$%X", value & 0xF);
    gui_debug_same_cell();
    gui_debug_text(kDebugGrey, "(%d%d%d%d)", (value >> 3) & 1, (value >> 2) & 1, (value >> 1) & 1, value & 1);
}

void DmaChip(const DmaController& c, const char* caption, const char* id) {
    gui_debug_caption(caption);
    static const int kWidths[4] = {14, 14, 12, 12};
    if (gui_debug_char_table(id, 4, kWidths)) {
        // Writes a label and moves on to the next column, so whatever is drawn after the call
        // lands in the value cell.
        auto label = [](const char* text) {
            ImGui::TableNextColumn();
            gui_debug_text(kDebugViolet, "%s", text);
            ImGui::TableNextColumn();
        };
        ImGui::TableNextRow();
        label("COMMAND");
        Hex8(c.command);
        label("STATE");
        // Command bit 2 is a disable bit: set means the whole chip is off.
        const bool disabled = c.command & 4;
        gui_debug_text(disabled ? kDebugRed : kDebugGreen, disabled ? "DISABLED" : "ENABLED");
        ImGui::TableNextRow();
        label("MASK");
        NibbleCell(c.mask);
        label("SOFTWARE REQ");
        NibbleCell(c.request);
        ImGui::TableNextRow();
        label("REQUEST LEVELS");
        NibbleCell(c.dreq);
        label("TERMINAL CNT");
        NibbleCell(c.status);
        ImGui::TableNextRow();
        label("FLIP-FLOP");
        gui_debug_text(c.flip_flop ? kDebugYellow : kDebugGrey, c.flip_flop ? "HIGH" : "LOW");
        ImGui::EndTable();
    }
    // Lists the names of the set command bits on one line below the table. The first name must not
    // continue a line, or it would join the table; a command of 0 prints nothing.
    bool first = true;
    for (int b = 0; b < 8; ++b) {
        if (!(c.command & (1u << b))) continue;
        if (!first) gui_debug_same_cell();
        gui_debug_text(b == 2 ? kDebugRed : kDebugYellow, "%s", debug_dma_command_bits[b]);
        first = false;
    }
}

// Splits the mode byte: bits 2 and 3 choose the transfer, bit 4 auto-init, bit 5 the address
// direction, bits 6 and 7 the service. Mode $58 gives transfer entry 2, auto-init on, increment
// and service entry 1. The unit comes from the channel number, since channels 4 to 7 move words.
void ModeTooltip(int channel, uint8_t mode) {
    if (!ImGui::BeginTooltip()) return;
    gui_debug_text(kDebugCyan, "MODE $%02X", mode);
    const bool auto_init = mode & 0x10;
    // The labels are padded to nine characters so the values line up in a fixed-width font; a
    // longer label means padding the rest again.
    const struct {
        const char* label;
        const char* value;
        int color;
    } lines[5] = {{"DIRECTION", debug_dma_transfers[(mode >> 2) & 3], kDebugWhite},
                  {"UNIT     ", channel < 4 ? "BYTE" : "WORD", kDebugWhite},
                  {"SERVICE  ", debug_dma_services[(mode >> 6) & 3], kDebugWhite},
                  {"AUTO INIT", auto_init ? "ON" : "OFF", auto_init ? kDebugGreen : kDebugGrey},
                  {"ADDRESS  ", (mode & 0x20) ? "DECREMENT" : "INCREMENT", kDebugWhite}};
    for (const auto& l : lines) {
        gui_debug_text(kDebugViolet, "%s", l.label);
        gui_debug_same_cell();
        gui_debug_text(l.color, "%s", l.value);
    }
    ImGui::EndTooltip();
}

}  // namespace

void gui_debug_window_dma() {
    const Dma* dma = emu_core ? emu_core->DmaView() : nullptr;
    gui_debug_viewer_font();
    if (!dma) {
        Missing("NO MACHINE");
        ImGui::PopFont();
        return;
    }
    DmaChip(dma->ctrl[0], "CHIP 1 (0000-000F)", "##dma_chip1");
    ImGui::NewLine();
    DmaChip(dma->ctrl[1], "CHIP 2 (00C0-00DF)", "##dma_chip2");
    gui_debug_section_header("CHANNELS");
    static const int kWidths[8] = {2, 8, 24, 7, 11, 4, 3, 2};
    static const char* const kHeaders[8] = {"CH", "DEVICE", "MODE", "ADDRESS", "COUNT", "MASK", "REQ", "TC"};
    if (gui_debug_char_table("##dma_channels", 8, kWidths, kHeaders)) {
        for (int n = 0; n < 8; ++n) {
            // Channels run across both chips while registers and bits count within one: channel 6
            // is ctrl[1], channel 2, mask $04.
            const DmaController& c = dma->ctrl[n / 4];
            const DmaChannelRegs& r = c.channel[n & 3];
            const uint8_t bit = uint8_t(1u << (n & 3));
            ImGui::TableNextRow();
            // Several channels can show the same address text, so the row number is pushed to keep
            // the widgets of different rows apart.
            ImGui::PushID(n);
            ImGui::TableNextColumn();
            gui_debug_text(kDebugOrange, "%d", n);
            ImGui::TableNextColumn();
            gui_debug_text(kDebugBrown, "%s", debug_dma_devices[n]);
            ImGui::TableNextColumn();
            char mode[40];
            debug_dma_mode_text(r.mode, mode, sizeof mode);
            gui_debug_text(kDebugWhite, "%s", mode);
            if (ImGui::IsItemHovered()) ModeTooltip(n, r.mode);
            ImGui::TableNextColumn();
            const uint32_t address = debug_dma_address(*dma, n);
            char text[16];
            std::snprintf(text, sizeof text, "$%06X", address);
            // A click only moves the memory viewer to this physical address; the channel is left
            // alone. The tooltip gives the page and the current and base registers separately.
            if (gui_debug_link(kDebugCyan, text)) gui_debug_memory_open_at(MemorySpace::kPhysical, address);
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("PAGE $%02X\nCURRENT $%04X\nBASE    $%04X", debug_dma_page(*dma, n),
                                  r.current_address, r.base_address);
            ImGui::TableNextColumn();
            // Current and base counts are shown as the raw registers. The controller performs one
            // transfer more than the register says, so $01FF means 512.
            gui_debug_text(kDebugWhite, "$%04X/$%04X", r.current_count, r.base_count);
            // REQ lights for a hardware or a software request alike; the chip tables above show
            // the two separately. The order follows the MASK, REQ and TC headers.
            const struct {
                bool on;
                int color;
            } bits[3] = {{(c.mask & bit) != 0, kDebugRed},
                         {((c.dreq | c.request) & bit) != 0, kDebugYellow},
                         {(c.status & bit) != 0, kDebugGreen}};
            for (const auto& b : bits) {
                ImGui::TableNextColumn();
                gui_debug_text(b.on ? b.color : kDebugGrey, "%d", b.on ? 1 : 0);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopFont();
}

// ---- RTC -----------------------------------------------------------------------

void gui_debug_rtc_set_register(uint16_t reg, uint8_t value, void*) {
    // The hex editor calls this with the register number as its address. The write goes to the
    // running machine's clock through the core, not to the snapshot on screen, so the window shows
    // it on a later draw. Without a core the edit is dropped.
    if (emu_core) debug_rtc_set_register(*emu_core, reg, value);
}

namespace {

void AlarmCell(uint8_t value) {
    char text[8];
    // The helper fills the text in either case; a false result only greys the field.
    const bool set = debug_rtc_alarm_text(value, text, sizeof text);
    gui_debug_text(set ? kDebugWhite : kDebugGrey, "%s", text);
}

}  // namespace

void gui_debug_window_rtc() {
    const Rtc* rtc = emu_core ? emu_core->RtcView() : nullptr;
    gui_debug_viewer_font();
    gui_debug_caption("DATE AND TIME");
    if (!rtc) {
        Missing("NO MACHINE");
        ImGui::PopFont();
        return;
    }
    const uint64_t now = Now();
    // All values below come from this one snapshot at `now`, so date, flags and registers agree
    // with each other even though the live clock may not have been brought up to that time.
    const Rtc copy = debug_rtc_snapshot(*rtc, now);
    // Register C is taken from a helper instead of the raw CMOS byte, and the FLAGS row and the
    // register list both use this value so that they cannot disagree.
    const uint8_t a = copy.cmos[0x0A], b = copy.cmos[0x0B], c = debug_rtc_shown_c(copy);
    static const int kWidths[2] = {9, 26};
    if (gui_debug_char_table("##rtc_date", 2, kWidths)) {
        gui_debug_label_row("DATE");
        // The fields print as ordinary decimal numbers whatever data mode register B selects;
        // century 19 and year 95 join to 1995.
        gui_debug_text(kDebugWhite, "%02d%02d-%02d-%02d", copy.century, copy.year, copy.month, copy.day);
        // Weekdays count from 1 while the name table starts at 0: day 1 gives (1 + 6) % 7 = 0 and
        // day 7 gives 6.
        gui_debug_flag(debug_rtc_weekdays[(copy.day_of_week + 6) % 7], true, kDebugBlue);
        gui_debug_label_row("TIME");
        gui_debug_text(kDebugWhite, "%02d:%02d:%02d", copy.hours, copy.minutes, copy.seconds);
        gui_debug_flag((b & 2) ? "24H" : "12H", true, kDebugBlue);
        gui_debug_flag((b & 4) ? "BINARY" : "BCD", true, kDebugBlue);
        gui_debug_label_row("ALARM");
        // Registers 5, 3 and 1 hold the alarm's hours, minutes and seconds, arranged here in
        // reading order.
        const uint8_t alarm[3] = {copy.cmos[5], copy.cmos[3], copy.cmos[1]};
        for (int i = 0; i < 3; ++i) {
            if (i) {
                // Zero spacing on both sides of the colon makes the three cells read as one time.
                ImGui::SameLine(0, 0);
                gui_debug_text(kDebugGrey, ":");
                ImGui::SameLine(0, 0);
            }
            AlarmCell(alarm[i]);
        }
        ImGui::EndTable();
    }
    gui_debug_section_header("STATUS");
    if (gui_debug_char_table("##rtc_status", 2, kWidths)) {
        const bool running = copy.DividerRuns();
        gui_debug_label_row("DIVIDER");
        gui_debug_text(running ? kDebugGreen : kDebugGrey, running ? "RUNNING" : "STOPPED");
        gui_debug_flag("UIP", debug_rtc_update_in_progress(copy, now), kDebugYellow);
        gui_debug_flag("SET", b & 0x80, kDebugYellow);
        gui_debug_label_row("PERIODIC");
        // The low four bits of register A select the periodic rate and 0 turns it off, so the
        // frequency is worked out only for a nonzero rate. With the usual 32.768 kHz crystal, $26
        // has rate 6, which is 1024 Hz.
        if (a & 0x0F)
            gui_debug_text(kDebugOrange, "%.2f Hz", debug_rtc_periodic_hz(a));
        else
            Missing("OFF");
        gui_debug_label_row("ENABLED");
        // The first name in the cell is drawn directly because gui_debug_flag would try to
        // continue a line that has not begun.
        gui_debug_text(b & 0x40 ? kDebugGreen : kDebugGrey, "PIE");
        gui_debug_flag("AIE", b & 0x20);
        gui_debug_flag("UIE", b & 0x10);
        gui_debug_label_row("FLAGS");
        // The trailing spaces bring these names to three characters, placing each flag under its
        // enable bit in the row above.
        gui_debug_text(c & 0x40 ? kDebugYellow : kDebugGrey, "PF ");
        gui_debug_flag("AF ", c & 0x20, kDebugYellow);
        gui_debug_flag("UF ", c & 0x10, kDebugYellow);
        gui_debug_flag("IRQ8", c & 0x80, kDebugYellow);
        gui_debug_label_row("INDEX");
        Hex8(copy.cmos_index);
        ImGui::EndTable();
    }
    gui_debug_section_header("REGISTERS");
    for (int r = 0; r < 14; ++r) {
        gui_debug_text(kDebugCyan, "%02X", r);
        gui_debug_same_cell();
        gui_debug_text(kDebugViolet, "%-10s", debug_rtc_register_names[r]);
        gui_debug_same_cell();
        // Register C shows the derived value and the others the snapshot's bytes. The register
        // number doubles as the edit address that gui_debug_rtc_set_register receives.
        gui_debug_edit_hex8(uint16_t(r), r == 0x0C ? c : copy.cmos[r], gui_debug_rtc_set_register, nullptr,
                            kDebugEditShowBits);
    }
    ImGui::PopFont();
}

// ---- System Control ------------------------------------------------------------

void gui_debug_system_pci(const KorvaneCore& core) {
    const PciBus* pci = core.PciView();
    const SystemBoard* board = core.BoardView();
    // A machine without a PCI bus gets no section at all, not even the header.
    if (!pci || !pci->present) return;
    gui_debug_section_header("PCI");
    gui_debug_text(kDebugViolet, "CONFADD");
    gui_debug_same_cell();
    gui_debug_text(kDebugWhite, "$%08X", pci->config_address);
    gui_debug_text(kDebugViolet, "UPPER MEMORY");
    gui_debug_same_cell();
    gui_debug_text(kDebugGrey, "(- open, R read-only, W write-only, M RAM)");
    // Indexed by a page's two state bits, bit 0 for readable and bit 1 for writable: 0 is open, 1
    // read-only, 2 write-only and 3 RAM.
    static const char kLetters[] = "-RWM";
    for (int j = 0; j < 4; ++j) {
        char line[17];
        // Each row covers 64 KB in 16 letters, so one letter is a 4 KB page: row 1, letter 2 is
        // page_states[18], the page at D2000. Without a board view the pages read as M.
        for (int p = 0; p < 16; ++p) line[p] = kLetters[board ? board->page_states[16 * j + p] & 3 : 3];
        line[16] = 0;
        gui_debug_text(kDebugViolet, "%05X", 0xC0000 + j * 0x10000);
        gui_debug_same_cell();
        gui_debug_text(kDebugWhite, "%s", line);
    }
    // Stops after slot 20 or at the end of the slot array, whichever comes first, so the array is
    // not overrun if it is smaller.
    for (int d = 0; d <= 20 && d < PciBus::kSlotCount; ++d) {
        const PciSlot& slot = pci->slots[d];
        // A slot with no read function has nothing to query and is passed over.
        if (!slot.read) continue;
        for (int f = 0; f < 8; ++f) {
            // Configuration words are stored low byte first, so bytes $34 and $12 at offsets 0 and
            // 1 make vendor $1234. A vendor of $FFFF means no such function. The loop goes on
            // after a gap, since function numbers need not be consecutive.
            const uint16_t vendor = uint16_t(slot.read(slot.context, f, 1) << 8 | slot.read(slot.context, f, 0));
            if (vendor == 0xFFFF) continue;
            const uint16_t device = uint16_t(slot.read(slot.context, f, 3) << 8 | slot.read(slot.context, f, 2));
            char label[48];
            // ImGui hides the text after ## but uses it in the node's identity, so two functions
            // with equal IDs still open and close separately.
            std::snprintf(label, sizeof label, "%02X.%d  %04X:%04X##pci_%d_%d", d, f, vendor, device, d, f);
            // The 256 configuration bytes are read only while the node is open. TreePop belongs to
            // an open node, so a closed one must skip it too.
            if (!ImGui::TreeNode(label)) continue;
            for (int k = 0; k < 16; ++k) {
                gui_debug_text(kDebugViolet, "%02X", 16 * k);
                for (int i = 0; i < 16; ++i) {
                    const uint8_t v = slot.read(slot.context, f, 16 * k + i);
                    gui_debug_same_cell();
                    gui_debug_text(v ? kDebugWhite : kDebugGrey, "%02X", v);
                }
            }
            ImGui::TreePop();
        }
    }
}

void gui_debug_window_system_control() {
    gui_debug_viewer_font();
    gui_debug_caption("MACHINE");
    if (!emu_core) {
        Missing("NO MACHINE");
        ImGui::PopFont();
        return;
    }
    const MachineConfig& config = emu_core->running_config;
    static const int kWidths[2] = {10, 22};
    if (gui_debug_char_table("##system_machine", 2, kWidths)) {
        // The model indexes a fixed table; a number outside it falls back to the default model
        // instead of reading past the end. The CPU kind below is guarded likewise and falls back
        // to entry 0.
        const int model = config.model >= 0 && config.model < kMachineModelCount ? config.model : kDefaultMachineModel;
        gui_debug_label_row("MODEL");
        gui_debug_text(kDebugWhite, "%s", kMachineModels[model].name);
        gui_debug_label_row("CPU");
        const uint32_t kind = config.cpu_kind < uint32_t(kCpuKindCount) ? config.cpu_kind : 0;
        gui_debug_text(kDebugWhite, "%s", kCpuKinds[kind].name);
        gui_debug_same_cell();
        gui_debug_text(kDebugOrange, "%.0f MHz", config.cpu_clock / 1000000.0);
        gui_debug_label_row("TURBO");
        gui_debug_text(config.turbo ? kDebugGreen : kDebugGrey, config.turbo ? "ON" : "OFF");
        gui_debug_same_cell();
        // Shows the effective speed, which is a third of the configured clock when turbo is off: a
        // 33 MHz machine reads 11.0 MHz here while the CPU row still says 33.
        gui_debug_text(kDebugGrey, "(%.1f MHz)", (config.turbo ? config.cpu_clock : config.cpu_clock / 3) / 1000000.0);
        gui_debug_label_row("CACHE");
        const bool cache = debug_cpu_cache_on(emu_core->CpuView());
        gui_debug_text(cache ? kDebugGreen : kDebugGrey, cache ? "ON" : "OFF");
        gui_debug_label_row("RAM");
        gui_debug_text(kDebugWhite, "%u KB", config.ram_bytes / 1024);
        gui_debug_label_row("FLOPPIES");
        gui_debug_text(kDebugWhite, "%u", config.floppy_drives);
        ImGui::EndTable();
    }
    const SystemBoard* b = emu_core->BoardView();
    gui_debug_section_header("BOARD");
    // Without a board view the header stands alone and the PCI section follows.
    if (b && gui_debug_char_table("##system_board", 2, kWidths)) {
        gui_debug_label_row("A20");
        // The line is on if any one of the three sources holds it on, so clearing bit 1 of port
        // 92h does not turn it off while the keyboard controller keeps it set. The raw port value
        // is printed beside the result to show which case applies.
        const bool a20 = (b->port92 & 2) || b->kbc_a20 || b->a20_after_reset;
        gui_debug_text(a20 ? kDebugGreen : kDebugGrey, a20 ? "ON" : "OFF");
        gui_debug_same_cell();
        gui_debug_text(kDebugGrey, "(92h:$%02X)", b->port92);
        gui_debug_label_row("NMI");
        gui_debug_text(b->nmi_masked ? kDebugGrey : kDebugGreen, b->nmi_masked ? "MASKED" : "ENABLED");
        gui_debug_label_row("PORT 61h");
        // Port 61h depends on time, so it is read for the current machine time, through the const
        // view.
        Hex8(b->ReadPort(0x61, Now()));
        gui_debug_label_row("POST CODE");
        gui_debug_text(kDebugOrange, "$%02X", b->post_code);
        gui_debug_label_row("FPU ERROR");
        gui_debug_text(b->fpu_irq ? kDebugYellow : kDebugGrey, b->fpu_irq ? "IRQ13" : "OFF");
        gui_debug_label_row("CPU RESETS");
        gui_debug_text(kDebugWhite, "%u", b->reset_count);
        // The cause is shown only after at least one reset has been counted; before that there is
        // none to name.
        if (b->reset_count) {
            gui_debug_same_cell();
            gui_debug_text(kDebugGrey, "(%s)", debug_reset_cause_name(b->last_reset_sources));
        }
        ImGui::EndTable();
    }
    gui_debug_system_pci(*emu_core);
    ImGui::PopFont();
}
