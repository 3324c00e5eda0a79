/*
 * Emulates a PS/2 mouse as three timed events and builds packets for a serial mouse. A byte from
 * the controller goes through Receive and, one byte time later, ProcessByte, which puts the reply
 * into queue. SendNextByte empties that queue one byte at a time while may_send is set and no
 * command is waiting. Sample gathers host motion at the sample rate and adds a movement packet
 * only when the queue is empty. AttachTo gives the controller these entry points; the serial
 * functions work on a separate SerialMouseState.
 */
#include "devices/mouse.h"

#include <algorithm>
#include <initializer_list>

#include "devices/chipset_glue.h"
#include "devices/keyboard_controller.h"
#include "devices/host_input.h"

using namespace chipset;

namespace {

constexpr int kTraceInput = 15;
constexpr int32_t kHostRange = 0x3FFFFFFF;
constexpr uint16_t kFlagParameter = 0x100, kFlagRejected = 0x200, kFlagWrapEcho = 0x400;

int32_t Clamp(int64_t v, int32_t lo, int32_t hi) { return static_cast<int32_t>(v < lo ? lo : (v > hi ? hi : v)); }

// Scaling 2:1 as the mouse applies it to stream packets.
int32_t Scale2to1(int32_t v) {
    // Small movements follow a table and larger ones are doubled, with the sign kept: -4 becomes
    // -6 and 7 becomes 14.
    static const int32_t kSmall[6] = {0, 1, 1, 3, 6, 9};
    const int32_t m = v < 0 ? -v : v;
    const int32_t r = m > 5 ? m * 2 : kSmall[m];
    return v < 0 ? -r : r;
}

// Keeps the left (bit 0) and right (bit 1) buttons; without a host input none are pressed.
uint8_t HostButtons(const HostInput* h) { return h ? static_cast<uint8_t>(h->mouse_buttons & 3) : 0; }

}  // namespace

bool Mouse::ValidSampleRate(int rate) {
    return rate == 10 || rate == 20 || rate == 40 || rate == 60 || rate == 80 || rate == 100 || rate == 200;
}

void Mouse::Reset(uint64_t time) {
    // The two pointers are connections rather than mouse state, so they are carried across the
    // assignment that sets everything else to its defaults.
    HostInput* h = host_input;
    TraceLogger* t = trace;
    *this = Mouse();
    host_input = h;
    trace = t;
    sample_time = time + kPowerOnSampleDelay;
    // 0xAA (self-test passed) and 0x00 (device ID) wait in the queue until SetMaySend allows
    // sending. They are also stored as the last reply, so a resend request can repeat them.
    queue[0] = last_reply[0] = 0xAA;
    queue[1] = last_reply[1] = 0x00;
    queue_count = last_reply_length = 2;
}

// kNone is the largest value, so an idle event drops out of the minimum.
uint64_t Mouse::NextEventTime() const { return std::min(command_time, std::min(next_byte_time, sample_time)); }

int Mouse::RunEvent(uint64_t t) {
    // Times are compared for equality, so t has to be the value NextEventTime gave. One call runs
    // one event; another due at the same t stays due for the next call. The command goes first
    // because it can replace the queued bytes.
    if (command_time == t) {
        ProcessByte(t);
        return -1;
    }
    if (next_byte_time == t) return SendNextByte(t);
    if (sample_time == t) Sample(t);
    return -1;
}

void Mouse::Receive(uint8_t byte, uint64_t time) {
    received_byte = byte;
    command_time = time + kByteTime;
    // An incoming byte stops the outgoing one. The queue itself is left alone until ProcessByte
    // decides whether to drop or continue it.
    next_byte_time = kNone;
}

void Mouse::SetMaySend(bool allowed, uint64_t time) {
    may_send = allowed ? 1 : 0;
    if (!may_send || queue_count == 0 || command_time != kNone) {
        next_byte_time = kNone;
        return;
    }
    // A time already set is kept, so repeated permission does not push the byte further back.
    if (next_byte_time == kNone) next_byte_time = time + kByteTime;
}

void Mouse::ArmNextByte(uint64_t t) {
    if (queue_count == 0 || !may_send || command_time != kNone)
        next_byte_time = kNone;
    else if (next_byte_time == kNone)
        next_byte_time = t + kByteTime;
}

void Mouse::Queue(uint8_t b) {
    // Bytes beyond the eight places are dropped.
    if (queue_count < 8) queue[queue_count++] = b;
}

void Mouse::Reply(std::initializer_list<uint8_t> bytes) {
    last_reply_length = 0;
    for (uint8_t b : bytes) {
        Queue(b);
        // Remembers the reply for command 0xFE. Four places fit the longest reply, the one to
        // 0xE9.
        if (last_reply_length < 4) last_reply[last_reply_length++] = b;
    }
}

uint8_t Mouse::SendNextByte(uint64_t t) {
    next_byte_time = kNone;
    if (queue_count == 0) return 0;
    const uint8_t b = queue[0];
    std::copy(queue + 1, queue + queue_count, queue);
    queue_count--;
    // An emptied queue means the reset reply has gone out completely, and ProcessByte accepts
    // commands again.
    if (queue_count == 0)
        resetting = 0;
    else if (may_send && command_time == kNone)
        next_byte_time = t + kByteTime;
    return b;
}

void Mouse::TakeHostMotion(uint64_t t) {
    if (!host_input) return;
    // Motion is counted in eighths: the resolution setting 0 to 3 multiplies by 1, 2, 4 or 8. At
    // setting 2 a move of 5 gives 20 eighths, so 2 counts with 4 left over; the next 5 gives 24,
    // so 3 counts and nothing left. The arithmetic is 64-bit because kHostRange times 8 exceeds 32
    // bits.
    const int s = resolution & 3;
    const int64_t gx = host_input->TakeMotion(0, t, kHostRange);
    const int64_t gy = host_input->TakeMotion(1, t, kHostRange);
    const int64_t kx = remainder_x + gx * (int64_t{1} << s);
    const int64_t ky = remainder_y + gy * (int64_t{1} << s);
    remainder_x = static_cast<int32_t>(kx % 8);
    remainder_y = static_cast<int32_t>(ky % 8);
    motion_x = Clamp(int64_t{motion_x} + kx / 8, -kMotionLimit, kMotionLimit);
    // Subtracted because host y grows downwards while the mouse counts upwards as positive.
    motion_y = Clamp(int64_t{motion_y} - ky / 8, -kMotionLimit, kMotionLimit);
}

void Mouse::Sample(uint64_t t) {
    // The interval is worked out afresh each time, so a new sample rate takes effect after the
    // sample already scheduled.
    sample_time = t + kMachineClockHz / (sample_rate ? sample_rate : 100);
    TakeHostMotion(t);
    // Motion is collected even when no packet may be built. While earlier bytes are still queued
    // it adds up and goes out in one later packet.
    if (reporting && !remote && !wrap && queue_count == 0 &&
        (motion_x != 0 || motion_y != 0 || HostButtons(host_input) != last_buttons)) {
        BuildPacket(true);
        ArmNextByte(t);
    }
}

void Mouse::BuildPacket(bool stream) {
    int32_t x = motion_x, y = motion_y;
    // Scaling applies to stream packets only; a packet requested with 0xEB carries the plain
    // counts.
    if (stream && scaling_2to1) {
        x = Scale2to1(x);
        y = Scale2to1(y);
    }
    // Bit 3 is set in each packet, which helps a driver find the first byte.
    uint8_t b0 = static_cast<uint8_t>(HostButtons(host_input) | 0x08);
    // Each axis is a 9-bit signed value whose sign bit sits in the first byte. A movement of 300
    // is sent as 255 with overflow bit 0x40, and the other 45 counts are lost because the totals
    // are cleared below. A movement of -3 gives 0xFD with sign bit 0x10.
    if (x < -256 || x > 255) {
        x = x < 0 ? -256 : 255;
        b0 |= 0x40;
    }
    if (y < -256 || y > 255) {
        y = y < 0 ? -256 : 255;
        b0 |= 0x80;
    }
    if (x < 0) b0 |= 0x10;
    if (y < 0) b0 |= 0x20;
    const uint8_t packet[3] = {b0, static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y & 0xFF)};
    for (uint8_t b : packet) Queue(b);
    // Replaces the last reply, so a resend after 0xEB repeats these three bytes without the 0xFA
    // before them.
    std::copy(packet, packet + 3, last_reply);
    last_reply_length = 3;
    last_buttons = HostButtons(host_input);
    motion_x = motion_y = 0;
    TracePacket(packet, 3);
}

void Mouse::ProcessByte(uint64_t t) {
    const uint8_t b = received_byte;
    command_time = kNone;
    // Until the reset reply is out, incoming bytes are swallowed. Receive has stopped the
    // transmission, so it has to be armed again here or the rest of the reply would never leave.
    if (resetting) {
        ArmNextByte(t);
        return;
    }
    // In wrap mode bytes are echoed instead of obeyed, except reset (0xFF) and leave wrap (0xEC).
    if (wrap && b != 0xFF && b != 0xEC) {
        Queue(b);
        last_reply[0] = b;
        last_reply_length = 1;
        TraceCommand(b, 0, kFlagWrapEcho);
        ArmNextByte(t);
        return;
    }
    // A new command discards whatever was not yet sent, so its reply comes first.
    queue_count = 0;
    const uint8_t p = awaiting_parameter;
    awaiting_parameter = 0;
    bool valid = true;
    // Acknowledging a command also drops the movement gathered so far, so later packets start from
    // zero.
    auto one_fa = [&] {
        motion_x = motion_y = 0;
        Reply({0xFA});
    };
    // The byte is judged as the parameter of the command kept in p: one of the seven rates for
    // 0xF3, or 0 to 3 for the resolution.
    if (p) {
        valid = p == 0xF3 ? ValidSampleRate(b) : b <= 3;
        if (valid) {
            if (p == 0xF3)
                sample_rate = b;
            else
                resolution = b;
            one_fa();
        }
    } else {
        switch (b) {
            case 0xE6: scaling_2to1 = 0, one_fa(); break;
            case 0xE7: scaling_2to1 = 1, one_fa(); break;
            case 0xE8:
            case 0xF3:
                awaiting_parameter = b;
                one_fa();
                break;
            case 0xE9: {
                const uint8_t buttons = HostButtons(host_input);
                // The buttons are placed differently from a packet: right is bit 0 and left is bit
                // 2. With left held, reporting on, 1:1 scaling and stream mode the status is 0x04
                // | 0x20 = 0x24.
                const uint8_t status = static_cast<uint8_t>(((buttons >> 1) & 1) | ((buttons & 1) << 2) |
                                                            (scaling_2to1 << 4) | (reporting << 5) | (remote << 6));
                motion_x = motion_y = 0;
                Reply({0xFA, status, resolution, sample_rate});
                break;
            }
            case 0xEA: remote = 0, one_fa(); break;
            case 0xEB:
                // The acknowledgement is queued directly, ahead of the packet. The packet holds
                // the movement up to the latest sample; no new host motion is taken here.
                Queue(0xFA);
                BuildPacket(false);
                break;
            case 0xEC:
                // Leaving wrap mode restores the mode from before it, and in stream mode also
                // turns reporting off. Outside wrap mode the command is just acknowledged.
                if (wrap) {
                    wrap = 0;
                    remote = saved_remote;
                    if (!remote) reporting = 0;
                }
                one_fa();
                break;
            case 0xEE:
                wrap = 1;
                saved_remote = remote;
                one_fa();
                break;
            case 0xF0: remote = 1, one_fa(); break;
            case 0xF2:
                motion_x = motion_y = 0;
                Reply({0xFA, 0x00});
                break;
            case 0xF4: reporting = 1, one_fa(); break;
            case 0xF5: reporting = 0, one_fa(); break;
            case 0xF6:
            case 0xFF:
                reporting = remote = wrap = scaling_2to1 = 0;
                resolution = 2;
                sample_rate = 100;
                motion_x = motion_y = 0;
                // Both commands restore the same defaults, but only 0xFF adds the self-test bytes
                // and refuses commands until they are sent.
                if (b == 0xFF) {
                    resetting = 1;
                    Reply({0xFA, 0xAA, 0x00});
                } else {
                    Reply({0xFA});
                }
                break;
            case 0xFE:
                // The stored reply is queued whole, from its first byte, and stays stored, so the
                // request can be repeated.
                for (int i = 0; i < last_reply_length; ++i) Queue(last_reply[i]);
                break;
            default: valid = false; break;
        }
    }
    if (valid) {
        resend_toggle = 0;
    } else {
        // Restoring p lets the host try the parameter again. The first rejection answers 0xFE and
        // the next 0xFC, alternating until a valid byte resets the toggle. Queue is used instead
        // of Reply so that the last real reply stays available.
        awaiting_parameter = p;
        Queue(resend_toggle ? 0xFC : 0xFE);
        resend_toggle ^= 1;
    }
    TraceCommand(b, p, static_cast<uint16_t>((p ? kFlagParameter : 0) | (valid ? 0 : kFlagRejected)));
    ArmNextByte(t);
}

namespace {

// Plain functions for the controller's callback table. The context has to be the Mouse that
// AttachTo stored.
uint64_t AuxNextEventTime(void* c) { return static_cast<Mouse*>(c)->NextEventTime(); }
int AuxRunEvent(void* c, uint64_t t) { return static_cast<Mouse*>(c)->RunEvent(t); }
uint64_t AuxCommandTime(void* c) { return static_cast<Mouse*>(c)->command_time; }
void AuxReceive(void* c, uint8_t b, uint64_t t) { static_cast<Mouse*>(c)->Receive(b, t); }
void AuxSetMaySend(void* c, bool allowed, uint64_t t) { static_cast<Mouse*>(c)->SetMaySend(allowed, t); }

}  // namespace

void Mouse::AttachTo(KbcAuxDevice& aux) {
    // The controller keeps this address, so the mouse must neither move nor be destroyed while
    // attached. Reset assigns in place and leaves the connection valid.
    aux.context = this;
    aux.next_event_time = &AuxNextEventTime;
    aux.run_event = &AuxRunEvent;
    aux.command_time = &AuxCommandTime;
    aux.receive = &AuxReceive;
    aux.set_may_send = &AuxSetMaySend;
}

void Mouse::BuildSerialPacket(SerialMouseState& m, uint64_t t) {
    // Motion is taken only once the previous packet has gone; until then it stays in HostInput and
    // packet is not overwritten.
    if (m.pending == 0 && m.on && m.host_input) {
        const int32_t x = m.host_input->TakeMotion(0, t, 127);
        const int32_t y = m.host_input->TakeMotion(1, t, 127);
        const uint8_t buttons = HostButtons(m.host_input);
        if (x != 0 || y != 0 || buttons != m.last_buttons) {
            // The first byte is marked by 0x40 and holds the buttons and the top two bits of each
            // axis; the limit of 127 keeps both in 8 signed bits. Left held with x = -3 and y = 5
            // gives 0x63, 0x3D, 0x05.
            m.packet[0] = static_cast<uint8_t>(0x40 | (buttons & 1) << 5 | ((buttons >> 1) & 1) << 4 |
                                               ((y >> 6) & 3) << 2 | ((x >> 6) & 3));
            m.packet[1] = static_cast<uint8_t>(x & 0x3F);
            m.packet[2] = static_cast<uint8_t>(y & 0x3F);
            m.pending = 3;
            m.last_buttons = buttons;
            TraceSerialPacket(m, m.packet, 3, 0);
        }
    }
    // With nothing to send, the next look at the host comes one byte period later; a mouse that is
    // not on schedules neither.
    if (m.pending)
        m.next_byte_time = t + kSerialBytePeriod;
    else if (m.on)
        m.next_sample_time = t + kSerialBytePeriod;
}

void Mouse::TraceSerialPacket(SerialMouseState& m, const uint8_t* bytes, int length, uint16_t flags) {
    TraceRecord* r = TraceBegin(m.trace, kTraceInput, 2, flags);
    if (!r) return;
    length = std::min(length, 8);
    r->payload[12] = 3;
    r->payload[13] = static_cast<uint8_t>(length);
    std::copy(bytes, bytes + length, r->payload + 16);
}

void Mouse::TracePacket(const uint8_t* bytes, int length) {
    TraceRecord* r = TraceBegin(trace, kTraceInput, 2);
    if (!r) return;
    r->payload[12] = 2;
    r->payload[13] = static_cast<uint8_t>(length);
    std::copy(bytes, bytes + length, r->payload + 16);
}

void Mouse::TraceCommand(uint8_t received, uint8_t awaited, uint16_t flags) {
    TraceRecord* r = TraceBegin(trace, kTraceInput, 1, flags);
    if (!r) return;
    r->payload[12] = 2;
    // Counts the received byte plus the queued reply, so the trace has to be taken after the reply
    // is queued. Seven reply bytes at most are copied behind the received one.
    r->payload[13] = static_cast<uint8_t>(queue_count + 1);
    r->payload[14] = awaited;
    r->payload[16] = received;
    std::copy(queue, queue + std::min<int>(queue_count, 7), r->payload + 17);
}

void Mouse::SerializeState(StateStream& s) {
    StateBytes(s, queue, 8);
    StateField(s, queue_count);
    StateBytes(s, last_reply, 4);
    StateField(s, last_reply_length);
    StateField(s, awaiting_parameter);
    for (uint8_t* f : {&received_byte, &resend_toggle, &may_send, &reporting, &remote, &wrap, &saved_remote,
                       &scaling_2to1, &resetting})
        StateField(s, *f);
    StateField(s, resolution);
    StateField(s, sample_rate);
    StateField(s, last_buttons);
    StateField(s, motion_x);
    StateField(s, motion_y);
    StateField(s, remainder_x);
    StateField(s, remainder_y);
    StateField(s, command_time);
    StateField(s, next_byte_time);
    StateField(s, sample_time);
    // The rest runs on loading only. It brings counts back within their arrays and the settings
    // back to values the commands could have set.
    if (s.writing) return;
    if (!ValidSampleRate(sample_rate)) sample_rate = 100;
    queue_count = std::min<uint8_t>(queue_count, 8);
    resolution &= 3;
    last_reply_length = std::min<uint8_t>(last_reply_length, 4);
    if (awaiting_parameter != 0xE8 && awaiting_parameter != 0xF3) awaiting_parameter = 0;
    last_buttons &= 3;
    // A remainder is what is left of eighths of a count.
    remainder_x = Clamp(remainder_x, -7, 7);
    remainder_y = Clamp(remainder_y, -7, 7);
    motion_x = Clamp(motion_x, -kMotionLimit, kMotionLimit);
    motion_y = Clamp(motion_y, -kMotionLimit, kMotionLimit);
}

void SerialMouseState::Clear() {
    for (uint8_t& b : packet) b = 0;
    // host_input and trace stay connected.
    pending = last_buttons = rts = on = 0;
    id_time = next_byte_time = next_sample_time = kNone;
}

void SerialMouseState::SerializeState(StateStream& s) {
    StateBytes(s, packet, 4);
    StateField(s, pending);
    StateField(s, last_buttons);
    StateField(s, rts);
    StateField(s, on);
    StateField(s, id_time);
    StateField(s, next_byte_time);
    StateField(s, next_sample_time);
    if (s.writing) return;
    pending = std::min<uint8_t>(pending, 3);
    last_buttons &= 3;
    rts &= 1;
    on &= 1;
    // With no bytes left a stored send time has no meaning, so it is cancelled.
    if (!pending) next_byte_time = kNone;
}
