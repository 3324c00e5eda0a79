/*
 * Interprets the guest's bytes as Hayes commands or as call data, depending on one state variable,
 * and turns the results into reply text, link events and status lines. ReceiveByte collects a line
 * and hands it to ExecuteCommandLine, whose dial, answer and hang-up commands change the state and
 * signal the peer through Send. LinkEvent applies the peer's side of the same call. A single timer
 * serves the dial timeout, the ring cadence and the escape guard, and Tick picks the meaning from
 * the state. Status lines are derived from the state, so ApplyLines has to run after the state and
 * ring_on are set.
 */
#include "devices/modem.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "devices/chipset_glue.h"
#include "devices/serial_ports.h"

using namespace chipset;

namespace {

constexpr uint64_t kRingBurst = 2 * Modem::kTicksPerSecond;    // RI on
constexpr uint64_t kRingSilence = 4 * Modem::kTicksPerSecond;  // RI off between rings

// The numbers are what the guest sees with verbose off, so they have to keep the Hayes numbering.
// Codes without a case here read as ERROR.
const char* ResultWord(int code) {
    switch (code) {
        case 0: return "OK";
        case 1: return "CONNECT";
        case 2: return "RING";
        case 3: return "NO CARRIER";
        case 4: return "ERROR";
        case 7: return "BUSY";
        case 8: return "NO ANSWER";
        default: return "ERROR";
    }
}

}  // namespace

void Modem::PowerOn() {
    state = ModemState::Idle;
    dtr = peer = rings = ring_on = 0;
    timer = kNone;
    last_data_time = escape_time = 0;
    escape_count = cmd_length = 0;
    std::memset(cmd, 0, sizeof cmd);
    std::memset(last_command, 0, sizeof last_command);
    RestoreDefaults();
}

void Modem::RestoreDefaults() {
    // Indexed by S-register number: S2 is '+', S3 carriage return, S5 backspace, S7 the 50-second
    // wait for an answer. S12 = 50 makes GuardTicks exactly one second. Registers 13 to 31 become
    // 0.
    static const uint8_t kDefaults[13] = {0, 0, 43, 13, 10, 8, 2, 50, 2, 6, 14, 95, 50};
    std::memset(s_registers, 0, sizeof s_registers);
    std::memcpy(s_registers, kDefaults, sizeof kDefaults);
    echo = 1;
    quiet = 0;
    verbose = 1;
    dcd_mode = 1;
    dtr_mode = 2;
}

uint8_t Modem::StatusLines() const {
    // The bits sit as in the UART's modem status register: 0x10 CTS, 0x20 DSR, 0x40 RI, 0x80 DCD.
    // With dcd_mode 0 carrier shows even without a call.
    uint8_t lines = 0x30;
    if (state == ModemState::Online || state == ModemState::OnlineCommand || dcd_mode == 0) lines |= 0x80;
    if (ring_on) lines |= 0x40;
    return lines;
}

void Modem::Queue(const char* text, uint64_t time) {
    if (ports)
        ports->QueueReceiveText(index, reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text)), time);
}

void Modem::Send(SerialLinkKind kind, uint8_t partner, const uint8_t* data, uint32_t length) {
    NetLink* link = ports ? ports->link : nullptr;
    // Run-ahead frames are thrown away later: they must not call anyone.
    if (!link || link->speculative) return;
    link->PushSerialOut(uint8_t(index), kind, partner, data, length);
}

void Modem::ApplyLines() {
    if (ports) ports->UpdateModemLines(index);
}

// Tells the peer nothing and leaves peer unchanged. A caller ending a live call therefore sends
// HangUp first, and reports its result afterwards.
void Modem::OnHook() {
    state = ModemState::Idle;
    ring_on = 0;
    escape_count = 0;
    timer = kNone;
    ApplyLines();
}

void Modem::SendResult(int code, uint64_t time) {
    if (quiet) return;
    char text[48];
    // Numeric replies are the digits and a carriage return, with no line feeds and no speed: a
    // connection is just "1".
    if (!verbose) {
        std::snprintf(text, sizeof text, "%d\r", code);
    } else if (code == 1) {
        // The speed comes from the guest's own UART divisor: 12 gives 115200 / 12 = "CONNECT
        // 9600". A divisor of 0 counts as 65536, which also avoids dividing by zero.
        uint32_t divisor = ports ? ports->uarts[index].Divisor() : 1;
        if (divisor == 0) divisor = 65536;
        std::snprintf(text, sizeof text, "\r\nCONNECT %u\r\n", 115200u / divisor);
    } else {
        std::snprintf(text, sizeof text, "\r\n%s\r\n", ResultWord(code));
    }
    Queue(text, time);
}

void Modem::ReceiveByte(uint8_t b, uint64_t t) {
    if (state == ModemState::Online) {
        // The escape characters are forwarded to the peer like other data; only the count and the
        // times are tracked here.
        if (b == s_registers[2]) {
            const uint64_t guard = GuardTicks();
            if (escape_count == 0) {
                // Only after a silence of one guard time does "+++" begin.
                escape_count = t - last_data_time >= guard ? 1 : 0;
            } else if (escape_count < 3 && t - escape_time < guard) {
                // The third character only arms the timer. The escape completes in Tick if a
                // further guard time passes in silence. Another byte resets escape_count, so a
                // fourth '+' cancels the escape even though the timer stays armed.
                if (++escape_count == 3) timer = t + guard;
            } else {
                escape_count = 0;
            }
            escape_time = t;
        } else {
            escape_count = 0;
            timer = kNone;
        }
        last_data_time = t;
        Send(SerialLinkKind::Data, peer, &b, 1);
        return;
    }
    // The aborting byte is consumed: it is neither echoed nor stored as the start of a command.
    if (state == ModemState::Dialling) {
        // A key aborts the call.
        Send(SerialLinkKind::HangUp, peer);
        OnHook();
        SendResult(3, t);
        return;
    }
    // Echo is queued before the byte is acted on, so the echoed carriage return precedes the
    // command's result text.
    if (echo && ports) ports->QueueReceiveText(index, &b, 1, t);
    // The S3 and S5 comparisons come before the control-character filter, because their default
    // values 13 and 8 are below 32 and would be dropped there.
    if (b == s_registers[3]) {
        cmd[cmd_length] = 0;
        cmd_length = 0;
        // The line runs from a copy, with cmd_length already reset, so the buffer is ready for the
        // next command whatever this one does.
        char line[64];
        std::memcpy(line, cmd, sizeof line);
        ExecuteCommandLine(line, t);
        return;
    }
    if (b == s_registers[5]) {
        if (cmd_length) cmd[--cmd_length] = 0;
        return;
    }
    if (b < 32) return;
    // One place stays free for the terminator. Characters after the 63rd are dropped, and the
    // shortened line still runs.
    if (cmd_length >= 63) return;
    cmd[cmd_length++] = char(b);
    cmd[cmd_length] = 0;
    // "A/" repeats the last command at once, without waiting for a carriage return. Copying
    // last_command keeps the source apart from the buffer that ExecuteCommandLine writes.
    if (cmd_length == 2 && (cmd[0] == 'A' || cmd[0] == 'a') && cmd[1] == '/') {
        cmd_length = 0;
        char line[64];
        std::memcpy(line, last_command, sizeof line);
        ExecuteCommandLine(line, t);
    }
}

void Modem::ExecuteCommandLine(const char* text, uint64_t t) {
    while (*text == ' ') ++text;
    // An empty or blank line gets no reply; other text without the AT prefix gets ERROR and does
    // not replace last_command.
    if (!((text[0] == 'A' || text[0] == 'a') && (text[1] == 'T' || text[1] == 't'))) {
        if (*text) SendResult(4, t);
        return;
    }
    // Copying a buffer onto itself with snprintf is undefined, hence the pointer test.
    if (text != last_command) {
        std::snprintf(last_command, sizeof last_command, "%.63s", text);
    }
    char line[64];
    std::snprintf(line, sizeof line, "%.63s", text);
    const char* p = line + 2;
    // Reads the digits at p and moves past them. No digits means 0, so "ATE" acts as "ATE0".
    auto number = [&p]() {
        uint32_t n = 0;
        while (std::isdigit(uint8_t(*p))) n = n * 10 + uint32_t(*p++ - '0');
        return n;
    };
    // Commands run from left to right. A case that breaks lets the line go on to the shared OK at
    // the end; a case that returns drops the rest of the line and gives its own result, now or
    // later.
    while (*p) {
        const char c = char(std::toupper(uint8_t(*p++)));
        switch (c) {
            case ' ': break;
            case 'A':
                if (state == ModemState::Ringing)
                    Answer(t);
                else
                    SendResult(3, t);
                return;
            case 'D': {
                uint32_t n = 0;
                bool digit = false;
                // Non-digits such as the T of "DT" or dashes are skipped, and the number
                // saturates: "DT300" goes 3, 30, 300 and becomes 255. Without digits the peer is
                // 0, which lets LinkEvent accept an answer from whichever machine sends one.
                for (; *p && *p != ';'; ++p) {
                    if (!std::isdigit(uint8_t(*p))) continue;
                    digit = true;
                    n = n * 10 + uint32_t(*p - '0');
                    if (n > 255) n = 255;
                }
                // A line runs here only when idle, ringing or in online command state, so this
                // ends the old call before peer is overwritten.
                if (state != ModemState::Idle) {
                    Send(SerialLinkKind::HangUp, peer);
                    OnHook();
                }
                state = ModemState::Dialling;
                peer = digit ? uint8_t(n) : 0;
                timer = t + uint64_t(s_registers[7]) * kTicksPerSecond;
                Send(SerialLinkKind::Dial, peer);
                return;
            }
            case 'E': echo = number() != 0; break;
            case 'H':
                // An incoming call keeps ringing through H0, and a non-zero argument does nothing;
                // both still end in OK.
                if (number() == 0 && state != ModemState::Ringing) {
                    if (state != ModemState::Idle) Send(SerialLinkKind::HangUp, peer);
                    OnHook();
                }
                break;
            case 'I':
                number();
                Queue("\r\nKorvane\r\n", t);
                break;
            case 'O':
                if (state == ModemState::OnlineCommand)
                    Connect(t);
                else
                    SendResult(3, t);
                return;
            case 'Q': quiet = number() != 0; break;
            case 'S': {
                // "S=5" without a number writes S0. Values keep their low 8 bits, so 256 stores 0.
                // Registers from 32 up ignore writes and read as 000.
                const bool digits = std::isdigit(uint8_t(*p)) != 0;
                const uint32_t n = number();
                if (*p == '=') {
                    ++p;
                    const uint32_t v = number();
                    const uint32_t reg = digits ? n : 0;
                    if (reg < 32) s_registers[reg] = uint8_t(v);
                } else if (*p == '?') {
                    ++p;
                    char text_value[16];
                    std::snprintf(text_value, sizeof text_value, "\r\n%03d\r\n", n < 32 ? s_registers[n] : 0);
                    Queue(text_value, t);
                }
                break;
            }
            case 'V': verbose = number() != 0; break;
            case 'Z':
                number();
                if (state != ModemState::Ringing) {
                    if (state != ModemState::Idle) Send(SerialLinkKind::HangUp, peer);
                    OnHook();
                }
                RestoreDefaults();
                break;
            case '&': {
                const char what = char(std::toupper(uint8_t(*p)));
                // The test keeps p on the terminator when the line ends in '&'; stepping past it
                // would let the loop read beyond the text.
                if (*p) ++p;
                const uint32_t n = number();
                if (what == 'F') RestoreDefaults();
                if (what == 'C') dcd_mode = uint8_t(n);
                if (what == 'D') dtr_mode = uint8_t(n);
                break;
            }
            // These prefixes open extended commands that are not interpreted: the rest of the line
            // is skipped and answered with OK.
            case '#':
            case '$':
            case '%':
            case '*':
            case '+':
            case '\\': SendResult(0, t); return;
            default: number(); break;
        }
    }
    SendResult(0, t);
}

void Modem::Tick(uint64_t t) {
    // kNone is the largest time, so a stopped timer is not due. It is cleared before the switch so
    // that a case can arm it again.
    if (timer > t) return;
    timer = kNone;
    switch (state) {
        case ModemState::Dialling:
            // Without this event the called modem would go on ringing after the caller gave up.
            Send(SerialLinkKind::HangUp, peer);
            OnHook();
            SendResult(8, t);
            break;
        case ModemState::Ringing:
            if (ring_on) {
                ring_on = 0;
                ApplyLines();
                timer = t + kRingSilence;
            } else {
                Ring(t);
            }
            break;
        case ModemState::Online:
            // The call itself stays up: carrier remains on, the guest's bytes now go to the
            // command interpreter, and ATO returns to data.
            if (escape_count == 3) {
                escape_count = 0;
                state = ModemState::OnlineCommand;
                SendResult(0, t);
            }
            break;
        default: break;
    }
}

void Modem::Ring(uint64_t t) {
    ring_on = 1;
    ++rings;
    s_registers[1] = rings;
    SendResult(2, t);
    ApplyLines();
    // S0 is the ring on which to answer, 0 meaning not at all. With S0 = 1 the first Ring, called
    // straight from the Dial event, already connects.
    if (s_registers[0] != 0 && rings >= s_registers[0])
        Answer(t);
    else
        timer = t + kRingBurst;
}

void Modem::Answer(uint64_t t) {
    if (state != ModemState::Ringing) {
        SendResult(3, t);
        return;
    }
    Send(SerialLinkKind::Answer, peer);
    state = ModemState::Online;
    ring_on = 0;
    timer = kNone;
    escape_count = 0;
    // Counts the connection as data, so a "+++" sent right after it still needs a full guard time
    // of silence first.
    last_data_time = t;
    SendResult(1, t);
    ApplyLines();
}

// Used by the calling side once its call is answered and by ATO. It sends nothing to the peer,
// unlike Answer.
void Modem::Connect(uint64_t t) {
    last_data_time = t;
    state = ModemState::Online;
    ring_on = 0;
    timer = kNone;
    escape_count = 0;
    SendResult(1, t);
    ApplyLines();
}

void Modem::LinkEvent(SerialLinkKind kind, uint8_t p, const uint8_t* data, uint32_t length, uint64_t t) {
    switch (kind) {
        case SerialLinkKind::Data:
            // Data that arrives in online command state, or from a machine other than the peer, is
            // dropped rather than held.
            if (state == ModemState::Online && p == peer && ports) ports->QueueReceiveText(index, data, length, t);
            break;
        case SerialLinkKind::Dial:
            if (state != ModemState::Idle) {
                Send(SerialLinkKind::HangUp, p);  // the caller hears BUSY
                break;
            }
            peer = p;
            state = ModemState::Ringing;
            rings = 0;
            Ring(t);
            break;
        case SerialLinkKind::Answer:
            if (state != ModemState::Dialling) break;
            // A 0 on either side acts as a wildcard. Storing p replaces a wildcard peer with the
            // machine that answered.
            if (p == 0 || p == peer || peer == 0) {
                peer = p;
                Connect(t);
            }
            break;
        case SerialLinkKind::HangUp: {
            if (state == ModemState::Idle) break;
            // Both flags are read before OnHook, which sets the state to Idle. A refused dial
            // reports BUSY, an established call NO CARRIER, and a caller who gives up during
            // ringing leaves no message.
            const bool dialling = state == ModemState::Dialling;
            if (!(p == 0 || p == peer || (dialling && peer == 0))) break;
            const bool ringing = state == ModemState::Ringing;
            OnHook();
            if (dialling)
                SendResult(7, t);
            else if (!ringing)
                SendResult(3, t);
            break;
        }
        default: break;
    }
}

void Modem::DtrChanged(uint8_t level, uint64_t t) {
    const uint8_t before = dtr;
    dtr = level ? 1 : 0;
    // Only the fall from 1 to 0 counts, so repeated writes of the same level do nothing.
    if (!(before == 1 && dtr == 0)) return;
    if (state != ModemState::Online && state != ModemState::OnlineCommand) return;
    if (dtr_mode == 2) {
        Send(SerialLinkKind::HangUp, peer);
        OnHook();
        SendResult(3, t);
    } else if (dtr_mode == 1 && state == ModemState::Online) {
        state = ModemState::OnlineCommand;
        SendResult(0, t);
    }
}

void Modem::SerializeState(StateStream& s) {
    uint8_t st = uint8_t(state);
    StateField(s, st);
    StateBytes(s, s_registers, sizeof s_registers);
    for (uint8_t* f : {&echo, &quiet, &verbose, &dcd_mode, &dtr_mode, &dtr, &peer, &rings, &ring_on}) StateField(s, *f);
    StateField(s, timer);
    StateField(s, last_data_time);
    StateField(s, escape_count);
    StateField(s, escape_time);
    StateField(s, cmd_length);
    StateBytes(s, reinterpret_cast<uint8_t*>(cmd), sizeof cmd);
    StateBytes(s, reinterpret_cast<uint8_t*>(last_command), sizeof last_command);
    // Loaded values are brought back into range: an unknown state becomes Idle, and cmd_length
    // must stay below 64 because ReceiveByte uses it as an index. The forced terminators bound
    // later string reads.
    state = st > 4 ? ModemState::Idle : ModemState(st);
    if (cmd_length >= 64) cmd_length = 0;
    cmd[63] = 0;
    last_command[63] = 0;
}
