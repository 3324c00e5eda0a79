// The I/O port and pointing-device tools: the COM and LPT status readers,
// the game-port joystick tool and the input state reader.

#include <string>

#include "front/config.h"
#include "devices/joystick.h"
#include "devices/keyboard.h"
#include "devices/keyboard_controller.h"
#include "devices/mouse.h"
#include "devices/ne2000.h"
#include "devices/net_link.h"
#include "devices/parallel_port.h"
#include "devices/serial_ports.h"
#include "devices/system_board.h"
#include "front/emu.h"
#include "front/emu_network.h"
#include "devices/host_input.h"
#include "machine/korvane_core.h"
#include "bus/machine_scheduler.h"
#include "debug/debug_port_viewers.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_tools.h"
#include "net/net_session.h"

using nlohmann::json;

namespace {

// The index is the joystick kind used by HostInput and by the configuration. JoystickSet also
// searches this list for its device argument and stores the index it finds, so the order must not
// change on its own.
const char* const kJoystickNames[4] = {"none", "standard", "gamepad", "flightstick"};
// Display names under the same index as kJoystickNames.
const char* const kJoystickLabels[4] = {"None", "Joystick", "Gravis GamePad", "CH FlightStick Pro"};
// One order for all axis arrays: the injected axes, the host axes, and the game port, where axis i
// is bit i of the value read.
const char* const kAxisNames[4] = {"ax", "ay", "bx", "by"};

// Ties a hat direction, as a client writes it, to its bit mask.
struct HatName {
    const char* name;
    uint8_t bits;
};
// Up is 1, down 2, left 4 and right 8, the order that kHatBits decodes. Diagonals are sums:
// up_right is 1 + 8 = 9 and down_left is 2 + 4 = 6.
constexpr HatName kHats[] = {{"none", 0},    {"up", 1},       {"down", 2},      {"left", 4},       {"right", 8},
                             {"up_left", 5}, {"up_right", 9}, {"down_left", 6}, {"down_right", 10}};

// Discards what the result held and leaves only the "error" key. JoystickSet calls it only before
// its first change of state.
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// Takes bit 0 as left, bit 1 as right and bit 2 as middle. A value of 5 gives left and middle; 0
// gives an empty array, not null.
json MouseButtonList(uint8_t bits) {
    json list = json::array();
    if (bits & 1) list.push_back("left");
    if (bits & 2) list.push_back("right");
    if (bits & 4) list.push_back("middle");
    return list;
}

// Writes each byte as two hex digits. A count of 0 gives an empty array without touching the
// pointer.
json ByteList(const uint8_t* bytes, int count) {
    json list = json::array();
    for (int i = 0; i < count; ++i) list.push_back(mcp_hex(bytes[i], 2));
    return list;
}

// Tenths of microseconds from machine ticks, as a number with one decimal.
double Microseconds(uint64_t ticks) { return static_cast<double>(ticks * 10000000ull / kMachineClockHz) / 10.0; }

// A missing core, a missing host input or a kind outside 0-3 all come back as 0, "none". Callers
// can therefore index the four-entry name tables with the result without a test of their own.
int32_t JoystickType(const KorvaneCore* core) {
    const HostInput* h = core ? core->HostInputView() : nullptr;
    const int32_t t = h ? h->joystick_kind : 0;
    return t >= 0 && t <= 3 ? t : 0;
}

// Describes what the tools inject, apart from what the host's real joystick does. Axes are null
// while axis injection is off, which tells that state from four injected axes resting at 0;
// buttons and hat are listed either way.
json InjectedJoystick(const McpToolContext* c) {
    json axes = nullptr;
    if (c->joystick_injection_on) {
        axes = json::object();
        for (int i = 0; i < 4; ++i) axes[kAxisNames[i]] = c->injected_joystick_axes[i];
    }
    json injected = mcp_joystick_buttons_json(c->injected_joystick_buttons, c->injected_joystick_hat);
    injected["axes"] = axes;
    return injected;
}

}  // namespace

// Bit i of buttons becomes the text of i + 1, so 5 gives "1" and "3". The hat is given as single
// directions, so 9 gives "up" and "right" instead of the "up_right" that JoystickSet accepts.
json mcp_joystick_buttons_json(uint8_t buttons, uint8_t hat) {
    json b = json::array(), h = json::array();
    for (int i = 0; i < 4; ++i)
        if (buttons & (1 << i)) b.push_back(std::to_string(i + 1));
    static const char* const kHatBits[4] = {"up", "down", "left", "right"};
    for (int i = 0; i < 4; ++i)
        if (hat & (1 << i)) h.push_back(kHatBits[i]);
    return json::object({{"buttons", b}, {"hat", h}});
}

// Describes both serial ports from the UART state, giving registers as hex and also decoded.
// Without a core the ports array is empty.
json& McpToolContext::GetSerialStatus(json& result) {
    const SerialPorts* serial = core ? core->SerialView() : nullptr;
    json ports = json::array();
    // A null serial view ends the loop before its first pass, so the reference below is never
    // formed from it.
    for (int n = 0; n < 2 && serial; ++n) {
        const Uart& u = serial->uarts[n];
        // Each register is taken once into a local, so the hex text and the decoded bits in a
        // port's entry come from the same reading.
        const uint8_t lsr = u.LineStatus(), lcr = u.lcr, ier = u.ier, mcr = u.mcr, msr = u.msr;
        const uint32_t divisor = u.Divisor();
        // Names are given from bit 0 upward without gaps, so their order is the meaning. For ier,
        // 0x05 makes received_data and line_status true and the other two false.
        auto bits = [](uint8_t v, std::initializer_list<const char*> names) {
            json o = json::object();
            int i = 0;
            for (const char* name : names) o[name] = ((v >> i++) & 1) != 0;
            return o;
        };
        std::string parity = "none";
        // Bit 3 turns parity on, bit 4 chooses even, and bit 5 fixes the parity bit to a constant.
        // With lcr 0x1B bits 3 and 4 are set and the result is "even"; 0x2B gives "mark", and 0x03
        // stays "none".
        if (lcr & 0x08) {
            if (lcr & 0x20)
                parity = (lcr & 0x10) ? "space" : "mark";
            else
                parity = (lcr & 0x10) ? "even" : "odd";
        }
        // With bit 2 set the stop length depends on the word length: 1.5 for five data bits,
        // otherwise 2. So 0x03 gives "1", 0x04 gives "1.5" and 0x07 gives "2".
        const char* stop = !(lcr & 0x04) ? "1" : ((lcr & 3) == 0 ? "1.5" : "2");
        // Receive FIFO trigger levels in bytes, indexed by the top two bits of fcr: 0xC1 >> 6 is
        // 3, which means 14 bytes.
        static const int kTrigger[4] = {1, 4, 8, 14};
        // Address and interrupt follow from n: 3F8 with IRQ 4 for the first port and 2F8 with IRQ
        // 3 for the second. Only the first can show a serial mouse.
        json port = {
            {"port", "COM" + std::to_string(n + 1)},
            {"base", mcp_hex(n == 0 ? 0x3F8 : 0x2F8, 4)},
            {"irq", n == 0 ? 4 : 3},
            {"irq_line", serial->irq_level[n] != 0},
            {"attached", n == 0 && serial->serial_mouse_on ? "serial mouse" : "none"},
            {"dll", mcp_hex(u.dll, 2)},
            {"dlm", mcp_hex(u.dlm, 2)},
            {"divisor", divisor},
            {"baud", debug_uart_bps(divisor)},
            {"ier", mcp_hex(ier, 2)},
            {"iir", mcp_hex(u.InterruptId(), 2)},
            {"fcr", mcp_hex(u.fcr, 2)},
            {"lcr", mcp_hex(lcr, 2)},
            {"mcr", mcp_hex(mcr, 2)},
            {"lsr", mcp_hex(lsr, 2)},
            {"msr", mcp_hex(msr, 2)},
            {"scr", mcp_hex(u.scr, 2)},
            {"frame",
             {{"data_bits", (lcr & 3) + 5},
              {"parity", parity},
              {"stop_bits", stop},
              {"dlab", (lcr & 0x80) != 0},
              {"break", (lcr & 0x40) != 0}}},
            {"interrupt_enable", bits(ier, {"received_data", "thr_empty", "line_status", "modem_status"})},
            {"modem_control", bits(mcr, {"dtr", "rts", "out1", "out2", "loopback"})},
            {"line_status", bits(lsr, {"data_ready", "overrun", "parity_error", "framing_error", "break", "thr_empty",
                                       "transmitter_empty", "fifo_error"})},
            {"modem_status", bits(msr, {"dcts", "ddsr", "teri", "ddcd", "cts", "dsr", "ri", "dcd"})},
            {"fifo",
             {{"enabled", (u.fcr & 1) != 0},
              {"rx_count", u.rx_count},
              {"tx_count", u.tx_count},
              {"rx_trigger", kTrigger[u.fcr >> 6]},
              {"rbr", mcp_hex(u.rbr, 2)},
              {"shift_register_full", u.tsr_busy != 0}}},
            {"pending", {{"thr_empty", u.thre_pending != 0}, {"timeout", u.timeout_pending != 0}}},
            {"link", nullptr},
        };
        ports.push_back(port);
    }
    result = json::object({{"ports", ports}});
    return result;
}

// Reports the latches of the parallel port. Without a port view, data and control count as 0, so
// the reply keeps its full shape.
json& McpToolContext::GetParallelStatus(json& result) {
    const ParallelPort* lpt = core ? core->ParallelView() : nullptr;
    const uint8_t data = lpt ? lpt->data : 0, control = lpt ? lpt->control : 0;
    json control_bits = json::object();
    const char* const names[5] = {"strobe", "autofeed", "init_n", "select_in", "irq_enable"};
    for (int i = 0; i < 5; ++i) control_bits[names[i]] = ((control >> i) & 1) != 0;
    // The status is a constant, and status_bits are literals that are not computed from it, so the
    // two must be changed together. The top three control bits are shown as ones: a latch of 0x0C
    // is reported as EC.
    result =
        json::object({{"port", "LPT1"},
                      {"base", "0378"},
                      {"irq", 7},
                      {"attached", "none"},
                      {"data", mcp_hex(data, 2)},
                      {"status", mcp_hex(ParallelPort::kStatus, 2)},
                      {"control", mcp_hex(control | 0xE0, 2)},
                      {"status_bits",
                       {{"error_n", true}, {"select", true}, {"paper_end", true}, {"ack_n", true}, {"busy_n", false}}},
                      {"control_bits", control_bits}});
    return result;
}

namespace {

// Reads six bytes, so the pointer must have at least that many behind it.
std::string MacText(const uint8_t* mac) { return mcp_hex_dump(mac, 6, true, ':'); }

// Takes explicit bit positions, unlike the helper in GetSerialStatus, so registers with unnamed
// bits in between can be described. A cr of 0x22 gives value "22" with start true and stop and
// transmitting false.
json Bits(uint8_t value, std::initializer_list<std::pair<const char*, int>> bits) {
    json o = json::object({{"value", mcp_hex(value, 2)}});
    for (const auto& [name, bit] : bits) o[name] = ((value >> bit) & 1) != 0;
    return o;
}

}  // namespace

// The multiplayer session: this program's role and state, and the machines
// with their round-trip times.
json mcp_network_session_json() {
    const NetSession& s = emu_network_session();
    static const char* const kModes[] = {"off", "host", "join"};
    static const char* const kStates[] = {"idle", "connecting", "connected", "failed"};
    // Both enums are used as plain indexes into the name tables, whose order must follow them. A
    // value outside a table is shown as its first entry, "off" or "idle".
    const int mode = int(s.role), state = int(s.state);
    json machines = json::array();
    // Machine numbers start at 1 and are also the slot index, so slot 0 is not looked at and no
    // shift is needed to compare with own_number.
    for (int i = 1; i <= 8; ++i) {
        const SessionMachine& m = s.machines[i];
        if (!m.present) continue;
        // A negative round-trip time is reported as null, so a client doesn't take it for a
        // measurement.
        machines.push_back({{"machine", i},
                            {"name", std::string(m.name)},
                            {"rtt_ms", m.rtt_ms < 0 ? json(nullptr) : json(m.rtt_ms)},
                            {"this", i == s.own_number}});
    }
    json out = json::object({{"mode", kModes[mode >= 0 && mode <= 2 ? mode : 0]},
                             {"state", kStates[state >= 0 && state <= 3 ? state : 0]},
                             {"machine", s.own_number},
                             {"machines", machines},
                             {"limit", s.machine_limit},
                             {"stale_frames", s.stale_frames}});
    // The endpoint is given only while the program has a role in a session, and the error text
    // below only once the session has ended.
    if (s.role != SessionRole::None) out["endpoint"] = s.endpoint;
    if (s.state == SessionState::Ended) out["error"] = s.error_text;
    return out;
}

// Decodes the network card's registers, its recent frames and its counters. The session object is
// part of each reply, with or without a card.
json& McpToolContext::GetNetworkStatus(json& result) {
    const Ne2000* nic = core ? core->Ne2000View() : nullptr;
    if (!nic || !nic->present) {
        result = json::object({{"card", "none"}, {"session", mcp_network_session_json()}});
        return result;
    }
    // The link is fetched separately and may be null although the card is present. It feeds only
    // the three queue figures, which are then 0.
    const NetLink* link = core->NetLinkView();
    json cr = Bits(nic->cr, {{"stop", 0}, {"start", 1}, {"transmitting", 2}});
    // Bits 3-5 hold the remote DMA command and the top two bits the register page. These are
    // numbers, not flags, so they are added outside Bits: a cr of 0x62 gives remote_dma 4 and page
    // 1.
    cr["remote_dma"] = (nic->cr >> 3) & 7;
    cr["page"] = nic->cr >> 6;
    json tcr = Bits(nic->tcr, {{"inhibit_crc", 0}});
    // The loopback mode is the two-bit number in bits 1-2, so a tcr of 0x04 gives mode 2.
    tcr["loopback"] = (nic->tcr >> 1) & 3;
    json mar = json::array();
    for (uint8_t m : nic->mar) mar.push_back(mcp_hex(m, 2));
    json last = json::array();
    for (uint32_t i = 0; i < nic->history_count; ++i) {
        // Walks the ring backwards, newest frame first, from the slot before history_next. Adding
        // kHistory first keeps the sum from going below zero: in a ring of 8 with history_next 2,
        // the slots are 1, 0, 7, 6 and so on. This holds as long as history_count is not above
        // kHistory.
        const Ne2000::HistoryEntry& e = nic->history[(nic->history_next + Ne2000::kHistory - 1 - i) % Ne2000::kHistory];
        last.push_back({{"direction", e.direction ? "sent" : "received"},
                        {"length", e.length},
                        {"type", mcp_hex(e.ether_type, 4)},
                        {"source", MacText(e.source)},
                        {"destination", MacText(e.destination)},
                        {"status", mcp_hex(e.status, 2)}});
    }
    // irq_line is worked out, not stored: an interrupt must be both flagged and unmasked. The mask
    // 0x7F leaves out the reset flag in bit 7, so an isr of 80 alone doesn't raise the line.
    // "address" is read from the card's PROM and "physical_address" from its registers, so the two
    // can differ.
    result = json::object(
        {{"card", "NE2000"},
         {"base", mcp_hex(nic->GetInfo(), 4)},
         {"irq", nic->irq},
         {"irq_line", (nic->isr & nic->imr & 0x7F) != 0},
         {"address", MacText(nic->prom)},
         {"cr", cr},
         {"isr",
          Bits(nic->isr,
               {{"prx", 0}, {"ptx", 1}, {"rxe", 2}, {"txe", 3}, {"ovw", 4}, {"cnt", 5}, {"rdc", 6}, {"rst", 7}})},
         {"imr", mcp_hex(nic->imr, 2)},
         {"dcr", Bits(nic->dcr, {{"word_transfers", 0}, {"normal_operation", 3}, {"auto_remove", 4}})},
         {"tcr", tcr},
         {"rcr",
          Bits(nic->rcr, {{"runts", 1}, {"broadcast", 2}, {"multicast", 3}, {"promiscuous", 4}, {"monitor", 5}})},
         {"tsr", mcp_hex(nic->tsr, 2)},
         {"rsr", mcp_hex(nic->rsr, 2)},
         {"ring",
          {{"pstart", mcp_hex(nic->pstart, 2)},
           {"pstop", mcp_hex(nic->pstop, 2)},
           {"bnry", mcp_hex(nic->bnry, 2)},
           {"curr", mcp_hex(nic->curr, 2)}}},
         {"transmit", {{"tpsr", mcp_hex(nic->tpsr, 2)}, {"tbcr", nic->tbcr}}},
         {"remote_dma", {{"rsar", mcp_hex(nic->crda, 4)}, {"rbcr", nic->rbcr}}},
         {"physical_address", MacText(nic->par)},
         {"multicast_filter", mar},
         {"tally", {{"frame_alignment", nic->counters[0]}, {"crc", nic->counters[1]}, {"missed", nic->counters[2]}}},
         {"frames",
          {{"sent", nic->transmit_count},
           {"received", nic->received_count},
           {"filtered", nic->ignored_count},
           {"ring_full", nic->overflow_count},
           {"runts", nic->runt_count},
           {"queue_dropped", link ? link->inbound.dropped : 0},
           {"queued_in", link ? link->inbound.count : 0},
           {"queued_out", link ? link->outbound.count : 0}}},
         {"last_frames", last},
         {"session", mcp_network_session_json()}});
    return result;
}

// Works in two halves. All arguments are parsed and compared with the joystick type first, and
// only then is state changed, so a call that returns an error has injected nothing and not
// switched the device.
json& McpToolContext::JoystickSet(json& result, const json& args) {
    using mcp_tool_args::McpAction;
    const McpAction action = mcp_tool_args::ActionArg(args, "action", McpAction::kPress);
    if (action != McpAction::kPress && action != McpAction::kRelease && action != McpAction::kPressAndRelease)
        return Fail(result, "Invalid action");
    // The values are not initialised, so axes[i] may be read only where have_axis[i] is true.
    int64_t axes[4];
    bool have_axis[4] = {};
    for (int i = 0; i < 4; ++i) {
        auto it = args.find(kAxisNames[i]);
        if (it == args.end()) continue;
        // The range is tested on the 64-bit number, before the later cast to int16_t; a value such
        // as 40000 is refused instead of turning negative.
        if (!it->is_number_integer() || it->get<int64_t>() < -32768 || it->get<int64_t>() > 32767)
            return Fail(result, std::string(kAxisNames[i]) + " must be -32768 to 32767");
        axes[i] = it->get<int64_t>();
        have_axis[i] = true;
    }
    uint8_t buttons = 0;
    const bool have_buttons = args.contains("buttons");
    int highest = 0;
    if (have_buttons) {
        for (const json& b : args["buttons"]) {
            if (!b.is_number_integer() || b.get<int64_t>() < 1 || b.get<int64_t>() > 4)
                return Fail(result, "Joystick buttons are 1 to 4");
            // Button b becomes bit b - 1, so 1 and 3 together give the mask 5. The highest number
            // is kept to compare with the button count of the joystick type further down.
            highest = std::max(highest, b.get<int>());
            buttons |= static_cast<uint8_t>(1 << (b.get<int>() - 1));
        }
    }
    const bool have_hat = args.contains("hat");
    uint8_t hat = 0;
    if (have_hat) {
        const std::string name = args["hat"].is_string() ? args["hat"].get<std::string>() : "";
        bool found = false;
        for (const HatName& h : kHats) {
            if (name == h.name) {
                hat = h.bits;
                found = true;
            }
        }
        if (!found)
            return Fail(result,
                        "Invalid hat (must be: none, up, down, left, right, up_left, up_right, down_left, "
                        "down_right)");
    }
    // Starts from the type now plugged in. A device in the same call replaces it, so axes, buttons
    // and hat are checked against the joystick that will be there after the call.
    int32_t type = JoystickType(core);
    const bool have_device = args.contains("device");
    if (have_device) {
        const std::string name = args["device"].is_string() ? args["device"].get<std::string>() : "";
        // -1 marks "not found", since 0 is the valid index of "none".
        type = -1;
        for (int i = 0; i < 4; ++i)
            if (name == kJoystickNames[i]) type = i;
        if (type < 0) return Fail(result, "Invalid device (must be: none, standard, gamepad, flightstick)");
    }
    const std::string type_name = kJoystickNames[type];
    for (int i = 0; i < 4; ++i) {
        if (!have_axis[i]) continue;
        // Any joystick has ax and ay, by exists only for type 3, and bx for no type. With type 0
        // nothing is wired, which gets a message of its own.
        const bool wired = type != 0 && (i < 2 || (i == 3 && type == 3));
        if (wired) continue;
        if (type == 0)
            return Fail(result, std::string("No joystick is plugged in, so there is no ") + kAxisNames[i] + " axis");
        return Fail(result, "The " + type_name + " joystick has no " + kAxisNames[i] + " axis");
    }
    // An empty button list leaves highest at 0 and is accepted for each type, even with no
    // joystick.
    if (have_buttons && highest > 0) {
        if (type == 0) return Fail(result, "No joystick is plugged in, so there are no buttons");
        // The standard type has two buttons, the other two types four.
        const int count = type == 1 ? 2 : 4;
        if (highest > count)
            return Fail(result, "The " + type_name + " joystick has only buttons 1-" + std::to_string(count));
    }
    // The hat "none" has the mask 0 and passes for each type, so a client can release the hat
    // without knowing what is plugged in.
    if (have_hat && hat != 0 && type != 3) {
        if (type == 0) return Fail(result, "No joystick is plugged in, so there is no hat");
        return Fail(result, "The " + type_name + " joystick has no hat");
    }

    // No error is returned from here on, and changes of state start below. A new check belongs
    // above this line.
    result = json::object({{"success", true}});
    // The configuration is set before it is applied, and the reply names the type read back from
    // the core, not the requested one.
    if (have_device) {
        config_input.Joystick = type;
        emu_apply_joystick_type();
        result["device"] = kJoystickNames[JoystickType(core)];
    }
    // Reset comes before the new values are stored, so a call with reset and ax leaves only ax
    // deflected and the other axes at 0.
    if (args.value("reset", false)) {
        for (int16_t& a : injected_joystick_axes) a = 0;
        injected_joystick_buttons = injected_joystick_hat = 0;
        joystick_injection_on = 0;
        result["reset"] = true;
    }
    bool any_axis = false;
    for (int i = 0; i < 4; ++i) {
        if (!have_axis[i]) continue;
        // Axes that are not named keep their earlier injected value. One named axis is enough to
        // turn injection on for the set of four.
        injected_joystick_axes[i] = static_cast<int16_t>(axes[i]);
        any_axis = true;
    }
    if (any_axis) joystick_injection_on = 1;
    if (have_buttons || have_hat) {
        // Release clears only the named bits: with buttons 1, 2 and 3 held (mask 7), releasing 2
        // leaves mask 5. Press adds to what is held, so "up" followed by "right" in a second call
        // gives 9.
        if (action == McpAction::kRelease) {
            injected_joystick_buttons &= static_cast<uint8_t>(~buttons);
            injected_joystick_hat &= static_cast<uint8_t>(~hat);
        } else {
            injected_joystick_buttons |= buttons;
            injected_joystick_hat |= hat;
        }
        // "none" has no bits, so neither branch above changes the hat for it. It needs this line
        // to let go of all directions.
        if (have_hat && hat == 0) injected_joystick_hat = 0;
        result["action"] = mcp_tool_args::ActionName(action);
        // The bits are set now, and their masks are put in outcome for the release that follows.
        // Only the bits of this call are noted, so buttons held from earlier calls are not part of
        // it.
        if (action == McpAction::kPressAndRelease && (buttons != 0 || hat != 0)) {
            outcome.release_joystick = true;
            outcome.release_buttons = buttons;
            outcome.release_hat = hat;
        }
    }
    // The injected state is pushed once, after reset, axes, buttons and hat have all been merged,
    // so no half-finished combination is passed on.
    mcp_push_injected_joystick(this);
    result["injected"] = InjectedJoystick(this);
    return result;
}

namespace {

// The pointer estimate as the mouse tools last measured it.
json CursorJson(const McpToolContext* context) {
    // Without a known pointer the reply has just this one key, so clients must test "known" before
    // reading a position.
    if (!context->PointerKnown()) return json::object({{"known", false}});
    const PointerEstimate& e = context->pointer;
    int32_t compared = 0, matching = 0;
    mcp_pointer_visibility(e, emu_frame_buffer, compared, matching);
    const uint64_t now =
        mcp_server_module().server != nullptr ? mcp_server_module().server->FrameCount() : emu_frame_count;
    // The cursor counts as visible when at least 90 percent of the compared pixels match, worked
    // out in integers: 9 of 10 gives 90 >= 90 and passes, 8 of 10 gives 80 and fails. With nothing
    // compared it is not visible. The frame age stops at 0, since a plain unsigned difference
    // would wrap if the estimate were newer than now.
    json cursor = json::object({{"known", true},
                                {"x", e.x},
                                {"y", e.y},
                                {"box", {{"x", e.x}, {"y", e.y}, {"width", e.width}, {"height", e.height}}},
                                {"pixels_per_count", {{"x", e.pixels_per_count_x}, {"y", e.pixels_per_count_y}}},
                                {"measured_frames_ago", now >= e.frame ? now - e.frame : 0},
                                {"visible", compared > 0 && matching * 10 >= compared * 9}});
    if (e.estimated) cursor["estimated"] = true;
    return cursor;
}

}  // namespace

// Puts the whole input path side by side: what the host has pending, what the tools inject, and
// what the emulated mouse and game port hold.
json& McpToolContext::GetInputState(json& result) {
    const KorvaneCore* k = core;
    const HostInput* h = k ? k->HostInputView() : nullptr;
    // Any setting other than 1 or 2 counts as no mouse, and so does a missing core. Inside the
    // mouse branch below, k is therefore known to be non-null, while h may still be null.
    const int mouse_type =
        k && (k->running_config.mouse == 1 || k->running_config.mouse == 2) ? k->running_config.mouse : 0;
    static const char* const kMouseTypes[3] = {"none", "ps2", "serial"};
    const char* const* kMouseNames = debug_mouse_types;
    json mouse = json::object({{"type", kMouseTypes[mouse_type]}, {"name", kMouseNames[mouse_type]}});
    if (mouse_type != 0) {
        mouse["host"] = json::object({{"pending_x", h ? h->pending_dx : 0},
                                      {"pending_y", h ? h->pending_dy : 0},
                                      {"buttons", MouseButtonList(h ? h->mouse_buttons : 0)}});
        mouse["injected_buttons"] = MouseButtonList(injected_mouse_buttons);
        const Mouse* m = k->MouseView();
        if (mouse_type == 1 && m) {
            const KeyboardController* kbc = k->KbcView();
            // The resolution code is an exponent: 2 gives 1 << 2 = 4 counts per millimetre. Bit 5
            // of the controller's command byte switches the mouse clock off, so clock_enabled is
            // its inverse.
            mouse["ps2"] = json::object({
                {"mode", m->wrap ? "wrap" : (m->remote ? "remote" : "stream")},
                {"reporting", m->reporting != 0},
                {"rate", m->sample_rate},
                {"resolution", m->resolution},
                {"counts_per_mm", 1 << (m->resolution & 3)},
                {"scaling_2_1", m->scaling_2to1 != 0},
                {"clock_enabled", kbc ? (kbc->ram[0] & 0x20) == 0 : false},
                {"buttons", MouseButtonList(m->last_buttons)},
                {"accumulated", {{"x", m->motion_x}, {"y", m->motion_y}}},
                {"queued_bytes", ByteList(m->queue, m->queue_count)},
                {"last_packet", ByteList(m->last_reply, m->last_reply_length)},
                {"receiving", m->command_time != Mouse::kNone},
                {"resetting", m->resetting != 0},
            });
        }
        const SerialPorts* serial = k->SerialView();
        // Serial details are given only for type 2, so a reply has "ps2" or "serial" but not both.
        if (mouse_type == 2 && serial) {
            const SerialMouseState& s = serial->mouse;
            mouse["serial"] = json::object({{"port", "COM1"},
                                            {"rts", s.rts != 0},
                                            {"ready", s.on != 0},
                                            {"buttons", MouseButtonList(s.last_buttons)},
                                            {"queued_bytes", ByteList(s.packet, s.pending)},
                                            {"identification_pending", s.id_time != SerialMouseState::kNone}});
        }
        mouse["cursor"] = CursorJson(this);
    }

    const int32_t type = JoystickType(k);
    json joystick = json::object({{"type", kJoystickNames[type]}, {"name", kJoystickLabels[type]}});
    json axes = json::object();
    for (int i = 0; i < 4; ++i) axes[kAxisNames[i]] = h ? static_cast<int16_t>(h->joystick_axes[i]) : 0;
    joystick["axes"] = axes;
    // The helper returns buttons and hat in one object. They are copied out separately because
    // "joystick" holds them next to the axes.
    json current = mcp_joystick_buttons_json(h ? h->joystick_buttons[0] : 0, h ? h->joystick_hat : 0);
    joystick["buttons"] = current["buttons"];
    joystick["hat"] = current["hat"];
    joystick["injected"] = InjectedJoystick(this);
    const Joystick* j = k ? k->JoystickView() : nullptr;
    const MachineScheduler* sched = k ? k->SchedulerView() : nullptr;
    // The game port needs the scheduler's clock as well as the joystick, since the state of a
    // pulse depends on the time. Without either, "game_port" is left out.
    if (j && sched) {
        const uint64_t now = sched->now;
        const uint8_t value = j->ReadPort(now);
        bool fired = false;
        // Deadlines are all 0 until the one-shots have been triggered, so a single non-zero one
        // shows that the port has fired.
        for (uint64_t d : j->deadlines) fired = fired || d != 0;
        json pulses = json::array();
        for (int i = 0; i < 4; ++i) {
            json pulse = {{"axis", kAxisNames[i]}, {"bit", i}, {"high", ((value >> i) & 1) != 0}};
            // Three cases: null before the first trigger, "open" for an axis whose pulse has no
            // end, and otherwise the full pulse length counted from the trigger, whether or not it
            // has already run out.
            if (!fired)
                pulse["pulse_us"] = nullptr;
            else if (j->deadlines[i] == Joystick::kNever)
                pulse["pulse_us"] = "open";
            else
                pulse["pulse_us"] = Microseconds(j->deadlines[i] - j->start_time);
            pulses.push_back(pulse);
        }
        // The low four bits of the value are the axis pulses and the high four the switches, so a
        // value of F0 gives switches "F" with all pulses low.
        joystick["game_port"] =
            json::object({{"port", "0201"},
                          {"value", mcp_hex(value, 2)},
                          {"switches", mcp_hex(value >> 4, 1)},
                          {"fired", fired},
                          {"fire_age_us", fired ? json(Microseconds(now - j->start_time)) : json(nullptr)},
                          {"pulses", pulses}});
    }
    result = json::object({{"mouse", mouse}, {"joystick", joystick}});
    return result;
}

// Reports controller, A20 gate and keyboard separately. A part whose device is missing is an empty
// object, and the three keys are present in each case.
json& McpToolContext::GetKeyboardStatus(json& result) {
    const KeyboardController* kbc = core ? core->KbcView() : nullptr;
    const Keyboard* kb = core ? core->KeyboardView() : nullptr;
    const SystemBoard* board = core ? core->BoardView() : nullptr;
    json controller = json::object();
    if (kbc) {
        const uint8_t cb = kbc->ram[0];
        const uint8_t out = debug_kbc_output_port(*kbc);
        // Bits 4 and 5 of the command byte disable the keyboard and the auxiliary port, hence the
        // tests against 0. A command waiting for its data byte is shown in hex, and 0 there means
        // none and becomes null.
        controller = {{"status", mcp_hex(kbc->Status(), 2)},
                      {"command_byte", mcp_hex(cb, 2)},
                      {"input_port", "B0"},
                      {"output_port", mcp_hex(out, 2)},
                      {"output_buffer", mcp_hex(kbc->output_byte, 2)},
                      {"output_full", kbc->output_full != 0},
                      {"output_source", kbc->output_from_aux ? "aux" : "keyboard"},
                      {"input_full", kbc->input_full != 0},
                      {"pending_command", kbc->awaiting_data ? json(mcp_hex(kbc->awaiting_data, 2)) : json(nullptr)},
                      {"translate", (cb & 0x40) != 0},
                      {"keyboard_enabled", (cb & 0x10) == 0},
                      {"aux_enabled", (cb & 0x20) == 0},
                      {"timeout", kbc->time_out != 0}};
    }
    json a20 = json::object();
    if (board) {
        const bool port92 = (board->port92 & 2) != 0;
        // The line is open if any of the three sources holds it open, so clearing port 92 alone
        // doesn't close it while the keyboard controller still has it enabled. The separate fields
        // show which source is responsible.
        a20 = {{"enabled", port92 || board->kbc_a20 || board->a20_after_reset},
               {"keyboard_controller", board->kbc_a20 != 0},
               {"port_92", port92},
               {"held_open_by_reset", board->a20_after_reset != 0}};
    }
    json keyboard = json::object();
    if (kb) {
        json buffer = json::array(), held = json::array();
        // The queue is a ring of 64 entries and the mask wraps the index: with the head at 62 and
        // four bytes queued, entries 62, 63, 0 and 1 are listed, oldest first.
        for (int i = 0; i < kb->queue_count; ++i) buffer.push_back(mcp_hex(kb->queue[(kb->queue_head + i) & 63], 2));
        // Starts at 1 because code 0 stands for no key, as the test of typematic_key below also
        // takes it. Held codes for which no name is found are left out of the list.
        for (int code = 1; code < 256; ++code) {
            const char* name = kb->key_table[code] ? mcp_key_name_of_code(code) : nullptr;
            if (name) held.push_back(name);
        }
        const char* repeat = kb->typematic_key ? mcp_key_name_of_code(kb->typematic_key) : nullptr;
        // The LED bits are scroll, num and caps from bit 0 up, so a value of 5 means that scroll
        // and caps are lit. repeat_key is null while no key repeats, and also if the repeating key
        // has no name.
        keyboard = {
            {"scanning", kb->scanning != 0},
            {"self_test", kb->self_test_time != Keyboard::kNone},
            {"scan_set", kb->scan_code_set},
            {"leds", {{"scroll", (kb->leds & 1) != 0}, {"num", (kb->leds & 2) != 0}, {"caps", (kb->leds & 4) != 0}}},
            {"typematic_delay_ms", kb->TypematicDelayMs()},
            {"typematic_period_us", kb->TypematicPeriodUs()},
            {"repeat_key", repeat ? json(repeat) : json(nullptr)},
            {"buffer", buffer},
            {"overrun", kb->overrun_queued != 0},
            {"held_keys", held}};
    }
    result = json::object({{"controller", controller}, {"a20", a20}, {"keyboard", keyboard}});
    return result;
}
