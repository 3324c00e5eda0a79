// The input and port viewers. Each value comes from a device's const view;
// the UART's line status and interrupt id, the game port's value and the
// 8042's status are the side-effect-free forms, so a window never clears an
// error bit, a pending interrupt or a latched joystick input.
#include "gui/debugger/gui_debug_ports.h"

#include <imgui.h>

#include <cstdio>
#include <string>

#include "bus/machine_scheduler.h"
#include "debug/debug_port_viewers.h"
#include "devices/guest_port.h"
#include "devices/host_input.h"
#include "devices/joystick.h"
#include "devices/key_map.h"
#include "devices/keyboard.h"
#include "devices/keyboard_controller.h"
#include "devices/mouse.h"
#include "devices/ne2000.h"
#include "devices/net_link.h"
#include "devices/parallel_port.h"
#include "devices/serial_ports.h"
#include "devices/system_board.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/debugger/gui_debug_board.h"
#include "gui/debugger/gui_debug_palette.h"
#include "gui/debugger/gui_debug_windows.h"
#include "machine/korvane_core.h"

namespace {

void Missing(const char* what) { gui_debug_text(kDebugGrey, "%s", what); }
void Hex8(uint8_t value) { gui_debug_text(kDebugWhite, "$%02X", value); }

// A key's name, or null for a code the key table does not name.
const char* KeyName(int code) {
    // The table answers an unnamed code with the text "none". The comparison is by content, not by
    // pointer, and turns that answer into null so callers need a single test.
    const char* name = KeyMap::PcKeyName(code);
    return std::string_view(name) == "none" ? nullptr : name;
}

// Draws a byte list inside the current table cell. A zero or negative count shows "--" instead of
// leaving the cell empty.
void Bytes(const uint8_t* bytes, int count) {
    if (count <= 0) {
        Missing("--");
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (i) gui_debug_same_cell();
        gui_debug_text(kDebugWhite, "%02X", bytes[i]);
    }
}

// Signed pair in one cell. The explicit sign and the minimum width of five keep the Y label from
// shifting while the values change.
void XY(int32_t x, int32_t y) {
    gui_debug_text(kDebugViolet, "X");
    gui_debug_same_cell();
    gui_debug_text(kDebugWhite, "%+5d", x);
    gui_debug_flag("Y", true, kDebugViolet);
    gui_debug_same_cell();
    gui_debug_text(kDebugWhite, "%+5d", y);
}

}  // namespace

// ---- Keyboard ------------------------------------------------------------------

void gui_debug_window_keyboard() {
    // Every view is null while no machine exists, and each block below tests the one it reads. The
    // views are fetched again each frame, so no pointer outlives a machine.
    const KeyboardController* kbc = emu_core ? emu_core->KbcView() : nullptr;
    const Keyboard* kb = emu_core ? emu_core->KeyboardView() : nullptr;
    const SystemBoard* board = emu_core ? emu_core->BoardView() : nullptr;
    gui_debug_viewer_font();
    static const int kWidths[2] = {10, 28};
    gui_debug_caption("8042");
    if (kbc && gui_debug_char_table("##i8042", 2, kWidths)) {
        // The controller's command byte is the first byte of its RAM; the COMMAND row, the PORTS
        // row and the mouse section's CLK flag all read it there.
        const uint8_t cb = kbc->ram[0];
        const uint8_t s = kbc->Status();
        // Names are indexed by bit number, lowest first, and null marks a bit with no name: a
        // status of $21 has OBF and AUX set.
        static const char* const kStatus[8] = {"OBF", "IBF", "SYS", nullptr, nullptr, "AUX", "TO", nullptr};
        static const char* const kCommand[8] = {"IRQ1", "IRQ12", nullptr, nullptr, nullptr, nullptr, "XLAT", nullptr};
        gui_debug_register_row("STATUS", s, kStatus);
        gui_debug_register_row("COMMAND", cb, kCommand);
        gui_debug_label_row("PORTS");
        // Bits 4 and 5 of the command byte disable their port when set, hence the negation: with
        // $10 in the byte KBD is grey and AUX is lit.
        gui_debug_text(!(cb & 0x10) ? kDebugGreen : kDebugGrey, "KBD");
        gui_debug_flag("AUX", !(cb & 0x20));
        gui_debug_label_row("OUTPUT");
        // The last output byte stays on screen after the buffer empties; only its colour tells
        // whether it is still waiting. The tag after it names the source and is never lit.
        gui_debug_text(kbc->output_full ? kDebugWhite : kDebugGrey, "$%02X", kbc->output_byte);
        gui_debug_flag(kbc->output_from_aux ? "AUX" : "KBD", false);
        gui_debug_label_row("PENDING");
        if (kbc->pending_present)
            gui_debug_text(kDebugOrange, "$%02X", kbc->pending_byte);
        else
            Missing("--");
        gui_debug_label_row("OUT PORT");
        Hex8(debug_kbc_output_port(*kbc));
        gui_debug_label_row("IN PORT");
        Hex8(0xB0);
        if (board) {
            gui_debug_label_row("A20");
            // The gate is the OR of three sources, but only two get a flag of their own. GATE can
            // therefore be green with both 8042 and 92h grey, when a20_after_reset alone holds it
            // open.
            const bool gate = (board->port92 & 2) || board->kbc_a20 || board->a20_after_reset;
            gui_debug_text(gate ? kDebugGreen : kDebugGrey, "GATE");
            gui_debug_flag("8042", board->kbc_a20);
            gui_debug_flag("92h", board->port92 & 2);
        }
        ImGui::EndTable();
    } else if (!kbc) {
        Missing("NO MACHINE");
    }
    gui_debug_section_header("MF2 KEYBOARD");
    if (kb && gui_debug_char_table("##keyboard", 2, kWidths)) {
        gui_debug_label_row("SCANNING");
        // The colour carries the scanning state; the text changes only while a self test has a
        // time set.
        gui_debug_text(kb->scanning ? kDebugGreen : kDebugGrey, "%s",
                       kb->self_test_time != Keyboard::kNone ? "SELF TEST" : "ON");
        gui_debug_label_row("SCAN SET");
        gui_debug_text(kDebugWhite, "%u", kb->scan_code_set);
        gui_debug_label_row("LEDS");
        // The LED bits follow the keyboard's own order, scroll lock 0, num lock 1, caps lock 2, so
        // a value of 6 lights NUM and CAPS.
        gui_debug_text(kb->leds & 2 ? kDebugGreen : kDebugGrey, "NUM");
        gui_debug_flag("CAPS", kb->leds & 4);
        gui_debug_flag("SCROLL", kb->leds & 1);
        gui_debug_label_row("TYPEMATIC");
        char typematic[32];
        debug_typematic_text(kb->typematic, typematic, sizeof typematic);
        gui_debug_text(kDebugWhite, "%s", typematic);
        gui_debug_label_row("REPEAT");
        // Code 0 means that no key is repeating. A repeating key without a name also ends up as
        // "--".
        const char* repeat = kb->typematic_key ? KeyName(kb->typematic_key) : nullptr;
        if (repeat)
            gui_debug_text(kDebugOrange, "%s", repeat);
        else
            Missing("--");
        gui_debug_label_row("BUFFER");
        gui_debug_text(kb->overrun_queued ? kDebugYellow : kDebugWhite, "%u/16%s", kb->queue_count,
                       kb->overrun_queued ? " OVERRUN" : "");
        for (int i = 0; i < kb->queue_count; ++i) {
            // Eight bytes go on a line. Index 0 also starts a new line, placing the bytes below
            // the count, and the two column steps skip the label column.
            if (i % 8 == 0) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                ImGui::TableNextColumn();
            } else {
                gui_debug_same_cell();
            }
            // The queue is a ring of 64 slots, and the mask wraps the index: with the head at 62,
            // the fourth byte comes from slot (62 + 3) & 63 = 1.
            gui_debug_text(kDebugWhite, "%02X", kb->queue[(kb->queue_head + i) & 63]);
        }
        gui_debug_label_row("HELD");
        bool any = false;
        // Walks the whole key table from code 1, as 0 stands for no key. A held key without a name
        // is skipped, so "--" can also mean that only unnamed keys are down.
        for (int code = 1; code < 256; ++code) {
            const char* name = kb->key_table[code] ? KeyName(code) : nullptr;
            if (!name) continue;
            if (any) gui_debug_same_cell();
            gui_debug_text(kDebugGreen, "%s", name);
            any = true;
        }
        if (!any) Missing("--");
        ImGui::EndTable();
    }
    ImGui::PopFont();
}

// ---- Mouse and joystick --------------------------------------------------------

void gui_debug_mouse_section() {
    const HostInput* h = emu_core ? emu_core->HostInputView() : nullptr;
    // The type indexes the name table, so a configured value above 2 is shown as type 0. It comes
    // from the running machine's configuration, not from the settings being edited.
    const int type = emu_core && emu_core->running_config.mouse <= 2 ? emu_core->running_config.mouse : 0;
    gui_debug_caption("MOUSE");
    static const int kWidths[2] = {9, 24};
    if (!gui_debug_char_table("##mouse", 2, kWidths)) return;
    gui_debug_label_row("TYPE");
    gui_debug_text(type ? kDebugOrange : kDebugGrey, "%s", debug_mouse_types[type]);
    gui_debug_label_row("HOST");
    XY(h ? h->pending_dx : 0, h ? h->pending_dy : 0);
    gui_debug_label_row("BUTTONS");
    const uint8_t buttons = h ? h->mouse_buttons : 0;
    // Bit 1 is the right button and bit 2 the middle one, so the masks run 1, 4, 2 to draw them in
    // the order L, M, R.
    gui_debug_text(buttons & 1 ? kDebugGreen : kDebugGrey, "L");
    gui_debug_flag("M", buttons & 4);
    gui_debug_flag("R", buttons & 2);
    const Mouse* m = emu_core ? emu_core->MouseView() : nullptr;
    const KeyboardController* kbc = emu_core ? emu_core->KbcView() : nullptr;
    if (type == 1 && m) {
        gui_debug_label_row("MODE");
        // Wrap mode wins over remote mode when both are set; STREAM is what remains when neither
        // is.
        gui_debug_text(kDebugWhite, "%s", m->wrap ? "WRAP" : m->remote ? "REMOTE" : "STREAM");
        gui_debug_flag("ON", m->reporting);
        gui_debug_flag("2:1", m->scaling_2to1);
        // Lit while bit 5 of the controller's command byte is clear, the same test as the AUX flag
        // in the keyboard window.
        gui_debug_flag("CLK", kbc && !(kbc->ram[0] & 0x20));
        gui_debug_label_row("RATE");
        gui_debug_text(kDebugWhite, "%d/s", m->sample_rate);
        gui_debug_same_cell();
        // The resolution is stored as a power of two: 0 to 3 stand for 1, 2, 4 and 8 counts per
        // millimetre. The mask keeps the shift within that range.
        gui_debug_text(kDebugWhite, "%d/mm", 1 << (m->resolution & 3));
        gui_debug_label_row("COUNTS");
        XY(m->motion_x, m->motion_y);
        gui_debug_label_row("QUEUED");
        Bytes(m->queue, m->queue_count);
    }
    const SerialPorts* serial = emu_core ? emu_core->SerialView() : nullptr;
    if (type == 2 && serial) {
        gui_debug_label_row("LINE");
        gui_debug_text(serial->mouse.rts ? kDebugGreen : kDebugGrey, "RTS");
        gui_debug_flag("READY", serial->mouse.on);
        gui_debug_label_row("QUEUED");
        Bytes(serial->mouse.packet, serial->mouse.pending);
    }
    ImGui::EndTable();
}

// Like the mouse section, this relies on the caller for the font. Without a machine it still draws
// its rows, with zeros for the host input and "--" for the port and the pulses.
void gui_debug_joystick_section() {
    const HostInput* h = emu_core ? emu_core->HostInputView() : nullptr;
    const Joystick* j = emu_core ? emu_core->JoystickView() : nullptr;
    const MachineScheduler* s = emu_core ? emu_core->SchedulerView() : nullptr;
    gui_debug_caption("JOYSTICK $201");
    static const int kWidths[2] = {9, 24};
    if (!gui_debug_char_table("##joystick", 2, kWidths)) return;
    // The conversion to unsigned comes before the remainder so that a negative kind cannot give a
    // negative index: -1 becomes 3.
    const int type = h ? int(uint32_t(h->joystick_kind) % 4) : 0;
    gui_debug_label_row("TYPE");
    gui_debug_text(type ? kDebugOrange : kDebugGrey, "%s", debug_joystick_types[type]);
    gui_debug_label_row("PORT");
    // The port's value depends on the moment it is read, since the axis one-shots are timed. It
    // therefore needs the scheduler's current time as well as the joystick.
    if (j && s)
        Hex8(j->ReadPort(s->now));
    else
        Missing("--");
    for (int i = 0; i < 4; ++i) {
        gui_debug_label_row(debug_joystick_axes[i]);
        // Read as a signed 16-bit position, so a raw $FFFF shows as -1. The width of six holds the
        // longest value, -32768.
        gui_debug_text(kDebugWhite, "%+6d", h ? int16_t(h->joystick_axes[i]) : 0);
        char pulse[16] = "--";
        // With no joystick the helper is not called and the buffer keeps its initial "--", which
        // is then drawn in grey.
        const bool timed = j && debug_joystick_one_shot_text(*j, i, pulse, sizeof pulse);
        gui_debug_same_cell();
        gui_debug_text(timed ? kDebugWhite : kDebugGrey, "%s", pulse);
    }
    const uint8_t buttons = h ? h->joystick_buttons[0] : 0, hat = h ? h->joystick_hat : 0;
    gui_debug_label_row("BUTTONS");
    gui_debug_text(buttons & 1 ? kDebugGreen : kDebugGrey, "1");
    gui_debug_flag("2", buttons & 2);
    gui_debug_flag("3", buttons & 4);
    gui_debug_flag("4", buttons & 8);
    gui_debug_label_row("HAT");
    gui_debug_text(hat & 1 ? kDebugGreen : kDebugGrey, "UP");
    gui_debug_flag("DOWN", hat & 2);
    gui_debug_flag("LEFT", hat & 4);
    gui_debug_flag("RIGHT", hat & 8);
    ImGui::EndTable();
}

// Pushes the viewer font once for both sections and pops it at the end. Since either section may
// return early, neither of them touches the font stack.
void gui_debug_window_mouse_joystick() {
    gui_debug_viewer_font();
    gui_debug_mouse_section();
    ImGui::NewLine();
    gui_debug_joystick_section();
    ImGui::PopFont();
}

// ---- Parallel and serial ports -------------------------------------------------

void gui_debug_window_parallel_port() {
    const ParallelPort* lpt = emu_core ? emu_core->ParallelView() : nullptr;
    gui_debug_viewer_font();
    gui_debug_caption("LPT1 $378");
    static const int kWidths[2] = {9, 26};
    if (gui_debug_char_table("##lpt", 2, kWidths)) {
        // With no port both registers read as zero and the rows are still drawn; CONTROL then
        // shows $E0 with INIT lit.
        const uint8_t data = lpt ? lpt->data : 0, control = lpt ? lpt->control : 0;
        gui_debug_label_row("DATA");
        Hex8(data);
        gui_debug_label_row("STATUS");
        // The status is a constant of the port class rather than live state, in keeping with the
        // tag beside it.
        Hex8(ParallelPort::kStatus);
        gui_debug_flag("NOTHING ATTACHED", false);
        gui_debug_label_row("CONTROL");
        // The three upper bits are shown as ones whatever the register holds: a stored $0C appears
        // as $EC.
        Hex8(control | 0xE0);
        gui_debug_flag("STB", control & 1);
        gui_debug_flag("AFD", control & 2);
        // The initialise line is active low, so the flag lights while its bit is clear, unlike the
        // flags around it.
        gui_debug_flag("INIT", !(control & 4));
        gui_debug_flag("SEL", control & 8);
        gui_debug_flag("IRQ", control & 0x10);
        ImGui::EndTable();
    }
    ImGui::PopFont();
}

// Draws one port, n being 0 for COM1 and 1 for COM2. The mask bounds the array index, but the
// caption and table id use n as given, so callers must pass 0 or 1.
void gui_debug_uart_section(const SerialPorts& serial, int n) {
    const Uart& u = serial.uarts[n & 1];
    const uint8_t lsr = u.LineStatus(), iir = u.InterruptId();
    char caption[32];
    std::snprintf(caption, sizeof caption, "COM%d $%03X IRQ %d", n + 1, n ? 0x2F8 : 0x3F8, n ? 3 : 4);
    gui_debug_caption(caption);
    char id[16];
    // The number goes into the table id because both ports are drawn in the same window, and ImGui
    // tells tables apart by id.
    std::snprintf(id, sizeof id, "##uart_%d", n);
    static const int kWidths[2] = {8, 28};
    if (!gui_debug_char_table(id, 2, kWidths)) return;
    gui_debug_label_row("DEVICE");
    // The serial mouse is looked for on the first port only.
    if (n == 0 && serial.serial_mouse_on)
        gui_debug_text(kDebugOrange, "SERIAL MOUSE");
    else
        Missing("NOTHING ATTACHED");
    gui_debug_label_row("LINE");
    char format[8];
    debug_uart_format_text(u.lcr, format, sizeof format);
    gui_debug_text(kDebugWhite, "%u bps", debug_uart_bps(u.Divisor()));
    gui_debug_same_cell();
    gui_debug_text(kDebugWhite, "%s", format);
    static const char* const kIer[8] = {"RDA", "THRE", "LS", "MS", nullptr, nullptr, nullptr, nullptr};
    static const char* const kLcr[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "DLAB"};
    static const char* const kMcr[8] = {"DTR", "RTS", nullptr, "OUT2", "LOOP", nullptr, nullptr, nullptr};
    static const char* const kLsr[8] = {"DR", "OE", nullptr, "FE", nullptr, "THRE", "TEMT", nullptr};
    gui_debug_register_row("IER", u.ier, kIer);
    gui_debug_label_row("IIR");
    Hex8(iir);
    // Taken from the port's interrupt line, not decoded from the IIR value beside it.
    gui_debug_flag("IRQ", serial.irq_level[n & 1]);
    gui_debug_label_row("FCR");
    Hex8(u.fcr);
    gui_debug_same_cell();
    gui_debug_text(kDebugGrey, "RX %2d TX %2d", u.rx_count, u.tx_count);
    gui_debug_register_row("LCR", u.lcr, kLcr);
    gui_debug_register_row("MCR", u.mcr, kMcr);
    gui_debug_register_row("LSR", lsr, kLsr);
    gui_debug_label_row("MSR");
    Hex8(u.msr);
    gui_debug_label_row("SCR");
    Hex8(u.scr);
    ImGui::EndTable();
}

// Draws both ports under one font push; the reference handed to the sections is valid because a
// null view takes the other branch.
void gui_debug_window_serial_ports() {
    const SerialPorts* serial = emu_core ? emu_core->SerialView() : nullptr;
    gui_debug_viewer_font();
    if (serial) {
        gui_debug_uart_section(*serial, 0);
        ImGui::NewLine();
        gui_debug_uart_section(*serial, 1);
    } else {
        Missing("NO MACHINE");
    }
    ImGui::PopFont();
}

// ---- Network card --------------------------------------------------------------

namespace {

// Colours an address by comparing all six bytes: yellow for broadcast, white for the card's own,
// blue for any other. Broadcast is tested first, so it wins even if the card's own address were
// all FF.
void MacText(const uint8_t* mac, const uint8_t* own) {
    char text[24];
    debug_mac_text(mac, text, sizeof text);
    bool broadcast = true, mine = true;
    for (int i = 0; i < 6; ++i) {
        broadcast = broadcast && mac[i] == 0xFF;
        mine = mine && mac[i] == own[i];
    }
    gui_debug_text(broadcast ? kDebugYellow : mine ? kDebugWhite : kDebugBlue, "%s", text);
}

// Fills three cells: name, value, named bits. The third cell stays current on return, so a caller
// can append fields that are wider than one bit. The errors argument is the mask of bits that
// report a fault.
void RegisterRow(const char* name, uint8_t value, const char* const names[8], uint8_t errors) {
    gui_debug_label_row(name);
    Hex8(value);
    ImGui::TableNextColumn();
    gui_debug_named_bits(value, names, errors, true);
}

// Fills two cells and starts no row; the caller does that after every third pair in its six-column
// table. The given colour appears only when the count is not zero, so error counters stay grey
// until something happens.
void Statistic(const char* label, uint32_t value, int color) {
    ImGui::TableNextColumn();
    gui_debug_text(kDebugViolet, "%s", label);
    ImGui::TableNextColumn();
    gui_debug_text(value ? color : kDebugGrey, "%u", value);
}

}  // namespace

void gui_debug_window_network_card() {
    const Ne2000* nic = emu_core ? emu_core->Ne2000View() : nullptr;
    const NetLink* link = emu_core ? emu_core->NetLinkView() : nullptr;
    gui_debug_viewer_font();
    if (!nic) {
        gui_debug_caption("NO NETWORK CARD");
        ImGui::PopFont();
        return;
    }
    // Read once into a local so that the disabled block opened here is closed under the same
    // condition at the end. A card object that is not present is still drawn, greyed out.
    const bool present = nic->present;
    if (!present) ImGui::BeginDisabled();
    char caption[48];
    if (present)
        std::snprintf(caption, sizeof caption, "NE2000 AT %03Xh, IRQ %u", nic->io_base, nic->irq);
    else
        std::snprintf(caption, sizeof caption, "NO NETWORK CARD");
    gui_debug_caption(caption);
    static const int kCard[4] = {5, 23, 6, 8};
    if (gui_debug_char_table("##ne2000_card", 4, kCard)) {
        // The line is asserted when a status bit and its mask bit are both set. Bit 7, the reset
        // state, is left out: ISR $80 alone gives CLEAR, while ISR $81 with IMR $01 gives
        // ASSERTED.
        const bool irq = (nic->isr & nic->imr & 0x7F) != 0;
        gui_debug_label_row("MAC");
        MacText(nic->mac, nic->mac);
        ImGui::TableNextColumn();
        gui_debug_text(kDebugViolet, "STATE");
        ImGui::TableNextColumn();
        // Started means the start bit is set and the stop bit clear: $22 is started, $21 is
        // stopped.
        const bool started = (nic->cr & 3) == 2;
        gui_debug_text(started ? kDebugGreen : kDebugGrey, started ? "STARTED" : "STOPPED");
        gui_debug_label_row("PAR");
        // Compared with the card's own address, so blue here shows that the guest has programmed a
        // different one.
        MacText(nic->par, nic->mac);
        ImGui::TableNextColumn();
        gui_debug_text(kDebugViolet, "IRQ");
        ImGui::TableNextColumn();
        gui_debug_text(irq ? kDebugYellow : kDebugGrey, irq ? "ASSERTED" : "CLEAR");
        gui_debug_label_row("MAR");
        bool any = false;
        // The multicast filter is grey only when all eight bytes are zero.
        for (uint8_t m : nic->mar) any = any || m;
        const uint8_t* m = nic->mar;
        gui_debug_text(any ? kDebugWhite : kDebugGrey, "%02X %02X %02X %02X %02X %02X %02X %02X", m[0], m[1], m[2],
                       m[3], m[4], m[5], m[6], m[7]);
        ImGui::EndTable();
    }
    ImGui::NewLine();
    // Left edge of the ring column, measured from the cursor: the 38 characters are the register
    // table's widths 3 + 3 + 32, followed by padding and a gap. Changing those widths means
    // changing this sum too.
    const float ring_x = ImGui::GetCursorPosX() + gui_debug_chars(38) + 4 * ImGui::GetStyle().CellPadding.x + 24;
    gui_debug_text(kDebugCyan, "REGISTERS");
    ImGui::SameLine(ring_x);
    gui_debug_text(kDebugCyan, "BUFFER RING");
    ImGui::Separator();
    // Both tables start at this height. It is taken after the headings and the separator, and the
    // cursor returns to it once the register table is drawn.
    const float top = ImGui::GetCursorPosY();
    static const int kRegs[3] = {3, 3, 32};
    if (gui_debug_char_table("##ne2000_registers", 3, kRegs)) {
        // The remote command is a three-bit field in which any value with the top bit set is an
        // abort. All eight values have an entry, so the masked index stays in range.
        static const char* const kRemote[8] = {"--", "READ", "WRITE", "SEND", "ABORT", "ABORT", "ABORT", "ABORT"};
        static const char* const kCr[8] = {"STP", "STA", "TXP", nullptr, nullptr, nullptr, nullptr, nullptr};
        static const char* const kTcr[8] = {"CRC", nullptr, nullptr, "ATD", "OFST", nullptr, nullptr, nullptr};
        RegisterRow("CR", nic->cr, kCr, 0x00);
        // Bits 3 to 5 select the remote command and bits 6 and 7 the register page. A CR of $22
        // reads as STA, ABORT, PAGE 0.
        gui_debug_flag(kRemote[(nic->cr >> 3) & 7], true, kDebugBlue);
        gui_debug_same_cell();
        gui_debug_text(kDebugWhite, "PAGE %u", nic->cr >> 6);
        static const char* const kIsr[8] = {"PRX", "PTX", "RXE", "TXE", "OVW", "CNT", "RDC", "RST"};
        static const char* const kImr[8] = {"PRX", "PTX", "RXE", "TXE", "OVW", "CNT", "RDC", nullptr};
        static const char* const kDcr[8] = {"WTS", "BOS", "LAS", "LS", "ARM", nullptr, nullptr, nullptr};
        static const char* const kTsr[8] = {"PTX", nullptr, "COL", "ABT", "CRS", "FU", "CDH", "OWC"};
        static const char* const kRcr[8] = {"SEP", "AR", "AB", "AM", "PRO", "MON", nullptr, nullptr};
        static const char* const kRsr[8] = {"PRX", "CRC", "FAE", "FO", "MPA", "PHY", "DIS", "DFR"};
        // The mask $1C marks bits 2 to 4, RXE, TXE and OVW, as errors. TSR and RSR below pass
        // masks of their own for the same purpose.
        RegisterRow("ISR", nic->isr, kIsr, 0x1C);
        RegisterRow("IMR", nic->imr, kImr, 0x00);
        RegisterRow("DCR", nic->dcr, kDcr, 0x00);
        gui_debug_same_cell();
        // The FIFO threshold is a two-bit number, so it is printed as one instead of as named
        // bits: a DCR of $49 gives FT2.
        gui_debug_text(kDebugWhite, "FT%u", (nic->dcr >> 5) & 3);
        RegisterRow("TCR", nic->tcr, kTcr, 0x00);
        // Bits 1 and 2 form the loopback mode, which is why their slots in the name table are
        // null. A TCR of $02 shows LOOPBACK 1, and any mode but 0 is yellow.
        const int loopback = (nic->tcr >> 1) & 3;
        gui_debug_same_cell();
        gui_debug_text(loopback ? kDebugYellow : kDebugGrey, "LOOPBACK %d", loopback);
        RegisterRow("TSR", nic->tsr, kTsr, 0xFC);
        RegisterRow("RCR", nic->rcr, kRcr, 0x00);
        RegisterRow("RSR", nic->rsr, kRsr, 0x1E);
        ImGui::EndTable();
    }
    const float bottom = ImGui::GetCursorPosY();
    // Moves back up beside the register table. Its end was saved first because this call discards
    // the cursor's height.
    ImGui::SetCursorPos(ImVec2(ring_x, top));
    static const int kRing[2] = {6, 9};
    if (gui_debug_char_table("##ne2000_ring", 2, kRing)) {
        const struct {
            const char* name;
            uint8_t value;
        } pages[4] = {{"PSTART", nic->pstart}, {"PSTOP", nic->pstop}, {"BNRY", nic->bnry}, {"CURR", nic->curr}};
        for (const auto& p : pages) {
            gui_debug_label_row(p.name);
            Hex8(p.value);
        }
        gui_debug_label_row("USED");
        int used = 0, size = 0;
        // The helper returns false when it has no usable figure for these page registers, and the
        // row then shows "--" instead of the two zeros.
        if (debug_ne2000_ring_used(nic->pstart, nic->pstop, nic->bnry, nic->curr, &used, &size))
            gui_debug_text(used ? kDebugYellow : kDebugGrey, "%d/%d", used, size);
        else
            Missing("--");
        gui_debug_label_row("TPSR");
        Hex8(nic->tpsr);
        const struct {
            const char* name;
            uint16_t value;
        } words[4] = {{"TBCR", nic->tbcr}, {"RSAR", nic->crda}, {"RBCR", nic->rbcr}, {"CLDA", nic->clda}};
        for (const auto& w : words) {
            gui_debug_label_row(w.name);
            gui_debug_text(kDebugWhite, "$%04X", w.value);
        }
        ImGui::EndTable();
    }
    // Continues below the taller of the two tables. Without this the statistics would overlap the
    // registers whenever the ring table ends higher up.
    if (ImGui::GetCursorPosY() < bottom) ImGui::SetCursorPosY(bottom);
    gui_debug_section_header("STATISTICS");
    static const int kStats[6] = {10, 8, 10, 8, 10, 8};
    if (gui_debug_char_table("##ne2000_statistics", 6, kStats)) {
        ImGui::TableNextRow();
        Statistic("SENT", nic->transmit_count, kDebugWhite);
        Statistic("RECEIVED", nic->received_count, kDebugWhite);
        Statistic("FILTERED", nic->ignored_count, kDebugWhite);
        ImGui::TableNextRow();
        Statistic("RUNTS", nic->runt_count, kDebugRed);
        Statistic("RING FULL", nic->overflow_count, kDebugRed);
        // The drop and queue counts belong to the network link, not the card, so they fall back to
        // 0 when there is no link.
        Statistic("QUEUE DROP", link ? link->inbound.dropped : 0, kDebugRed);
        ImGui::TableNextRow();
        Statistic("ALIGN ERR", nic->counters[0], kDebugRed);
        Statistic("CRC ERR", nic->counters[1], kDebugRed);
        Statistic("MISSED", nic->counters[2], kDebugRed);
        ImGui::TableNextRow();
        Statistic("QUEUED IN", link ? link->inbound.count : 0, kDebugYellow);
        Statistic("QUEUED OUT", link ? link->outbound.count : 0, kDebugYellow);
        ImGui::EndTable();
    }
    gui_debug_section_header("LAST FRAMES");
    static const int kFrames[5] = {2, 4, 10, 17, 17};
    static const char* const kHeaders[5] = {"", "LEN", "TYPE", "SOURCE", "DESTINATION"};
    if (gui_debug_char_table("##ne2000_frames", 5, kFrames, kHeaders, ImGuiTableFlags_ScrollY)) {
        // The counter can run past the size of the history, so it is limited to the number of
        // slots.
        const uint32_t count = nic->history_count < Ne2000::kHistory ? nic->history_count : Ne2000::kHistory;
        for (uint32_t i = 0; i < count; ++i) {
            const Ne2000::HistoryEntry& e =
                nic->history[(nic->history_next + Ne2000::kHistory - 1 - i) % Ne2000::kHistory];
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            gui_debug_text(e.direction ? kDebugOrange : kDebugGreen, e.direction ? "TX" : "RX");
            ImGui::TableNextColumn();
            gui_debug_text(kDebugWhite, "%u", e.length);
            ImGui::TableNextColumn();
            char type[24];
            debug_ether_type_text(e.length, e.ether_type, type, sizeof type);
            // An Ethernet header is 6 + 6 + 2 = 14 bytes. A shorter frame has no complete type
            // field, so its text is grey.
            gui_debug_text(e.length < 14 ? kDebugGrey : kDebugViolet, "%s", type);
            ImGui::TableNextColumn();
            MacText(e.source, nic->mac);
            ImGui::TableNextColumn();
            MacText(e.destination, nic->mac);
        }
        ImGui::EndTable();
    }
    if (!present) ImGui::EndDisabled();
    ImGui::PopFont();
}

// ---- BIOS log ------------------------------------------------------------------

namespace {

// Kept for the whole run; the first frame always rebuilds.
struct BiosLogView {
    // The rendered log, kept between frames so that it is rebuilt only when the console's total
    // moves.
    std::string text;
    // Starts at a value that differs from the 0 used for a missing console, so the first
    // comparison fails with or without a machine.
    uint64_t written = ~0ull;
    bool follow = true;
};

BiosLogView& LogView() {
    static BiosLogView view;
    return view;
}

}  // namespace

// Compares the console's running total with the one last rendered, rebuilds the text on a
// difference, then draws the menus, the status line and the log. The text is refreshed before the
// menu so that Copy Log takes what this frame shows.
void gui_debug_window_bios_log() {
    BiosLogView& view = LogView();
    const BiosDebugConsole* console = emu_core ? emu_core->BiosConsoleView() : nullptr;
    bool changed = false;
    const uint64_t written = console ? console->total : 0;
    // Compares totals rather than byte counts, because the ring's content can change while the
    // number of bytes it holds stays the same. A console that goes away gives 0 and empties the
    // text.
    if (written != view.written) {
        view.text = console ? debug_bios_log_text(*console) : std::string();
        view.written = written;
        changed = true;
    }
    const uint32_t count =
        console ? (console->count > BiosDebugConsole::kRingSize ? BiosDebugConsole::kRingSize : console->count) : 0;
    if (ImGui::BeginMenuBar()) {
        if (ImGui::BeginMenu("File")) {
            if (ImGui::MenuItem("Copy Log", nullptr, false, count > 0)) ImGui::SetClipboardText(view.text.c_str());
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Settings")) {
            if (ImGui::MenuItem("Follow Output", nullptr, view.follow)) view.follow = !view.follow;
            ImGui::Separator();
            // The setting is flipped before it is applied, so the running machine picks up the new
            // value at once. The log switch below follows the same order.
            if (ImGui::MenuItem("BIOS Debug Console", nullptr, config_emulator.BIOSDebugConsole)) {
                config_emulator.BIOSDebugConsole = !config_emulator.BIOSDebugConsole;
                emu_apply_bios_settings();
            }
            ImGui::SetItemTooltip("Port 402h, where the BIOS writes its messages.");
            if (ImGui::MenuItem("Log BIOS Messages", nullptr, config_emulator.BIOSLog)) {
                config_emulator.BIOSLog = !config_emulator.BIOSLog;
                emu_apply_bios_settings();
            }
            ImGui::SetItemTooltip("Copies each line of the BIOS log to the emulator log.");
            ImGui::EndMenu();
        }
        ImGui::EndMenuBar();
    }
    // Reports the console of the running machine, not the setting in the menu, so with no machine
    // it reads OFF even if the setting is on.
    const bool on = console && console->enabled;
    gui_debug_text(on ? kDebugGreen : kDebugGrey, on ? "PORT 402h ON" : "PORT 402h OFF");
    ImGui::SameLine();
    gui_debug_text(kDebugGrey, "%u bytes", count);
    ImGui::Separator();
    gui_debug_viewer_font();
    if (ImGui::BeginChild("##bios_log", ImVec2(0, 0), ImGuiChildFlags_None, ImGuiWindowFlags_HorizontalScrollbar)) {
        // Drawn without format parsing, since a BIOS message may contain percent signs. The
        // explicit end pointer lets text with embedded zero bytes through.
        ImGui::TextUnformatted(view.text.data(), view.text.data() + view.text.size());
        // Scrolls the end of the text to the bottom edge, and only in a frame that brought new
        // text. Between messages the user can scroll back without being pulled down again.
        if (view.follow && changed) ImGui::SetScrollHereY(1.0f);
    }
    // ImGui requires this call even when BeginChild returns false, unlike the tables and menus,
    // which are ended only if they opened.
    ImGui::EndChild();
    ImGui::PopFont();
}
