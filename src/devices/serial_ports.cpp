/*
 * Moves bytes, line states and interrupts between two UARTs and whatever is attached to them: a
 * serial mouse, a null-modem cable or a modem. A guest access first calls RunUntil, which works
 * off the due events in time order, then touches the UART, and ends with UpdateIrq and
 * ScheduleNextEvent so that the PIC and the scheduler slot match the new state. Guest bytes leave
 * through DeliverByte, while link data arrives in Update, waits in the port's ring and enters the
 * receiver through PumpPort at the line rate. The mouse bypasses the ring and has three event
 * times of its own.
 */
#include "devices/serial_ports.h"

#include <algorithm>
#include <bit>

#include "devices/chipset_glue.h"
#include "devices/net_link.h"
#include "devices/pic.h"
#include "devices/host_input.h"
#include "base/log.h"

using namespace chipset;

namespace {
constexpr int kTraceSerial = 16;
constexpr int kTraceInput = 15;
constexpr int kIrq[2] = {4, 3};
}  // namespace

int SerialPorts::ComPortIndex(uint16_t port) {
    // The mask drops the register offset, so 0x3FD becomes 0x3F8 and gives index 0.
    if ((port & 0xFFF8) == 0x3F8) return 0;
    if ((port & 0xFFF8) == 0x2F8) return 1;
    return -1;
}

SerialPorts::SerialPorts() {
    for (int i = 0; i < 2; ++i) {
        ports[i].index = i;
        modems[i].ports = this;
        modems[i].index = i;
    }
}

void SerialPorts::Configure(bool serial_mouse, int com1_link, int com2_link) {
    serial_mouse_on = serial_mouse ? 1 : 0;
    // A serial mouse overrides COM1's link setting, and a setting other than 1 or 2 counts as no
    // attachment.
    const int links[2] = {serial_mouse ? 0 : com1_link, com2_link};
    for (int i = 0; i < 2; ++i) {
        ports[i].attachment = links[i] == 1 || links[i] == 2 ? links[i] : 0;
        if (link) link->port_linked[i] = ports[i].attachment != 0 ? 1 : 0;
    }
}

void SerialPorts::Reset() {
    for (Uart& u : uarts) u.Reset();
    for (int i = 0; i < 2; ++i) {
        ComPort& p = ports[i];
        p.ring_head = p.ring_count = 0;
        p.ring_time = 0;
        p.local_lines = p.remote_lines = 0;
        p.ring_dropped = 0;
        modems[i].PowerOn();
        // Comes after PowerOn and the clearing of remote_lines, because the UART's inputs are
        // derived from them.
        UpdateModemLines(i);
    }
    mcr_lines[0] = mcr_lines[1] = 0;
    irq_level[0] = irq_level[1] = 0;
    mouse.Clear();
    UpdateIrq();
    ScheduleNextEvent();
}

uint8_t SerialPorts::PeekPort(uint16_t port) const {
    const int index = ComPortIndex(port);
    // There is no RunUntil here, so a peek shows the registers as the last handled event left
    // them.
    return index < 0 ? 0xFF : uarts[index].ReadRegister(port & 7);
}

uint8_t SerialPorts::ReadPort(uint16_t port, uint64_t time) {
    const int index = ComPortIndex(port);
    if (index < 0) return 0xFF;
    // Bytes due by now must be in the receiver before the register is read, or the guest would see
    // stale data and status.
    RunUntil(time);
    Uart& u = uarts[index];
    const int offset = port & 7;
    // With DLAB set, offset 0 is the divisor latch and not the receive buffer.
    const bool receive = offset == 0 && !u.Dlab();
    const uint8_t v = u.ReadWithEffects(offset, time);
    if (receive) TraceEvent(6, index, 0, v, 0);
    UpdateIrq();
    ScheduleNextEvent();
    return v;
}

void SerialPorts::WritePort(uint16_t port, uint8_t value, uint64_t time) {
    const int index = ComPortIndex(port);
    if (index < 0) return;
    RunUntil(time);
    Uart& u = uarts[index];
    const int offset = port & 7;
    // Taken before the write, since a write to the LCR can flip DLAB and the trace has to tell
    // which register the value went to.
    const uint8_t dlab = u.Dlab() ? 1 : 0;
    const uint8_t before[5] = {u.lcr, u.ier, u.fcr, u.mcr, static_cast<uint8_t>(u.dll ^ u.dlm)};
    const uint32_t divisor = u.Divisor();
    u.WriteRegister(offset, value, time);
    TraceEvent(0, index, static_cast<uint8_t>(offset), value, dlab, dlab);
    // Writing back the same setup leaves just the kind 0 record; kind 5 marks a real change.
    if (u.lcr != before[0] || u.ier != before[1] || u.fcr != before[2] || u.mcr != before[3] || u.Divisor() != divisor)
        TraceEvent(5, index, static_cast<uint8_t>(offset), value, 0);
    if (offset == 4) ModemControlChanged(index, time);
    UpdateIrq();
    ScheduleNextEvent();
}

// The hold test here has to agree with the one in PumpPort: a time reported here but not consumed
// there would make RunUntil find the same event again and never finish. The modem's timer still
// counts while the ring is held.
uint64_t SerialPorts::PortEventTime(int index) const {
    const ComPort& p = ports[index];
    if (p.attachment == 0) return kNone;
    // DTR on with RTS off holds the ring (hardware flow control).
    uint64_t t = p.ring_count > 0 && p.local_lines != 1 ? p.ring_time : kNone;
    if (p.attachment == 2) t = std::min(t, modems[index].timer);
    return t;
}

uint64_t SerialPorts::NextEventTime() const {
    uint64_t t = std::min(uarts[0].NextEventTime(), uarts[1].NextEventTime());
    t = std::min({t, PortEventTime(0), PortEventTime(1)});
    if (serial_mouse_on) t = std::min({t, mouse.id_time, mouse.next_byte_time, mouse.next_sample_time});
    return t;
}

void SerialPorts::ScheduleNextEvent() { SetSlot(scheduler, kSlotSerialPorts, NextEventTime()); }

// Handles one event per pass and then asks for the earliest time again, because an event can
// create or move others. At equal times the UARTs go first, then the attachments, then the mouse.
// With nothing pending the time is kNone, which ends the loop for a smaller target.
void SerialPorts::RunUntil(uint64_t target) {
    bool ran = false;
    for (uint64_t t; (t = NextEventTime()) <= target;) {
        ran = true;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            if (uarts[i].NextEventTime() == t) {
                uint8_t byte = 0;
                if (uarts[i].PopTransmit(t, &byte)) DeliverByte(i, byte, t);
                // The pass ends even if PopTransmit gave no byte; the UART's event has been dealt
                // with either way.
                done = true;
            }
        }
        for (int i = 0; i < 2 && !done; ++i) {
            if (PortEventTime(i) == t) {
                PumpPort(i, t);
                done = true;
            }
        }
        if (!done) RunMouseEvent(t);
        // Done per event and not once at the end, so a level that rises at one event and falls at
        // a later one still reaches the PIC as two changes.
        UpdateIrq();
    }
    if (ran) ScheduleNextEvent();
}

// With nothing attached the byte is traced and then lost.
void SerialPorts::DeliverByte(int index, uint8_t byte, uint64_t time) {
    TraceEvent(2, index, 0, byte, 0);
    if (ports[index].attachment == 1)
        PushLink(index, SerialLinkKind::Data, &byte, 1);
    else if (ports[index].attachment == 2)
        modems[index].ReceiveByte(byte, time);
}

void SerialPorts::PushLink(int index, SerialLinkKind kind, const uint8_t* data, uint32_t length) {
    // Run-ahead frames are thrown away later: nothing of theirs may leave.
    if (link && !link->speculative) link->PushSerialOut(uint8_t(index), kind, 0, data, length);
}

void SerialPorts::QueueReceiveText(int index, const uint8_t* bytes, uint32_t length, uint64_t time) {
    ComPort& p = ports[index];
    // Keeps the line rate across a gap. If the last byte left ring_time at 1300, text queued at
    // 1100 starts at 1300, while text queued at 2000 starts at 2000. The caller has to reschedule
    // afterwards, as Update does.
    if (p.ring_count == 0) p.ring_time = std::max(p.ring_time, time);
    for (uint32_t i = 0; i < length; ++i) {
        if (p.ring_count >= ComPort::kRingBytes) {
            // With 4090 bytes waiting and 10 more offered, 6 fit and the other 4 are counted here.
            p.ring_dropped += length - i;
            break;
        }
        p.ring[(p.ring_head + p.ring_count) % ComPort::kRingBytes] = bytes[i];
        ++p.ring_count;
    }
}

void SerialPorts::PumpPort(int index, uint64_t t) {
    ComPort& p = ports[index];
    Uart& u = uarts[index];
    if (p.attachment == 2 && modems[index].timer <= t) modems[index].Tick(t);
    // Lines of 1 mean DTR without RTS, which holds the ring; with both lines off it still drains.
    while (p.ring_count > 0 && t >= p.ring_time && p.local_lines != 1) {
        const uint8_t byte = p.ring[p.ring_head];
        p.ring_head = uint16_t((p.ring_head + 1) % ComPort::kRingBytes);
        --p.ring_count;
        // LCR bits 0 and 1 hold the word length less 5: a value of 2 means 7 bits and a mask of
        // 0x7F.
        const uint8_t mask = uint8_t((1u << (5 + (u.lcr & 3))) - 1);
        // In loopback the byte still leaves the ring at its time but does not reach the receiver.
        // The time passed is the byte's own due time, which can be earlier than t.
        if (!u.Loopback()) u.PushReceive(byte & mask, 0, p.ring_time);
        // At least one tick must pass, or a zero character time would empty the whole ring in one
        // instant.
        p.ring_time += std::max<uint64_t>(1, u.CharacterTime());
    }
}

void SerialPorts::UpdateModemLines(int index) {
    Uart& u = uarts[index];
    const ComPort& p = ports[index];
    uint8_t lines = 0;
    if (p.attachment == 1) {
        // The cable is crossed: the partner's DTR shows up as DSR and DCD, its RTS as CTS. Remote
        // lines of 3 therefore give 0xB0.
        if (p.remote_lines & 1) lines |= 0xA0;
        if (p.remote_lines & 2) lines |= 0x10;
    } else if (p.attachment == 2) {
        lines = modems[index].StatusLines();
    }
    u.modem_inputs = lines;
    u.UpdateModemStatus();
}

void SerialPorts::Update(uint64_t time) {
    // During run-ahead the events stay queued for a frame that counts.
    if (!link || link->speculative) return;
    uint8_t data[SerialLinkQueue::kMaxData];
    uint8_t port = 0, partner = 0;
    SerialLinkKind kind = SerialLinkKind::Data;
    uint32_t length = 0;
    bool any = false;
    while (!link->speculative && link->serial_in.Pop(&port, &kind, &partner, data, &length)) {
        // The port number comes from the queue and indexes the arrays below, so other values are
        // skipped.
        if (port > 1) continue;
        any = true;
        ComPort& p = ports[port];
        if (p.attachment == 1) {
            if (kind == SerialLinkKind::Data) {
                QueueReceiveText(port, data, length, time);
            } else if (kind == SerialLinkKind::Lines && length >= 1) {
                p.remote_lines = data[0];
                UpdateModemLines(port);
            } else if (kind == SerialLinkKind::QueryLines) {
                // Lines are otherwise sent just when they change, so a partner that asks gets the
                // present state.
                PushLink(port, SerialLinkKind::Lines, &p.local_lines, 1);
            }
        } else if (p.attachment == 2) {
            modems[port].LinkEvent(kind, partner, data, length, time);
        }
    }
    if (!any) return;
    UpdateIrq();
    ScheduleNextEvent();
}

void SerialPorts::RunMouseEvent(uint64_t t) {
    SerialMouseState& m = mouse;
    if (m.next_byte_time == t) {
        // Saved first, because the shift below overwrites packet[0] before the byte is offered to
        // the UART.
        const uint8_t byte = m.packet[0];
        std::copy(m.packet + 1, m.packet + 4, m.packet);
        if (m.pending) m.pending--;
        m.next_byte_time = kNone;
        Mouse::BuildSerialPacket(m, t);
        OfferMouseByte(byte, t);
    } else if (m.id_time == t) {
        m.id_time = kNone;
        m.on = 1;
        if (m.host_input) {
            // Buttons and movement from before the identification become the baseline and are not
            // reported later.
            m.last_buttons = m.host_input->mouse_buttons & 3;
            m.host_input->pending_dx = m.host_input->pending_dy = 0;
        }
        m.packet[0] = 0x4D;  // 'M': a Microsoft mouse
        m.pending = 1;
        Mouse::TraceSerialPacket(m, m.packet, 1, 0x800);
        m.next_byte_time = t + Mouse::kSerialBytePeriod;
    } else if (m.next_sample_time == t) {
        m.next_sample_time = kNone;
        // A packet still waiting is sent before a new one is built.
        if (m.pending)
            m.next_byte_time = t + Mouse::kSerialBytePeriod;
        else if (m.on)
            Mouse::BuildSerialPacket(m, t);
    } else {
        // No owner for the time: drop it rather than spin.
        m.id_time = m.next_byte_time = m.next_sample_time = kNone;
    }
}

void SerialPorts::OfferMouseByte(uint8_t byte, uint64_t t) {
    Uart& u = uarts[0];
    if (u.Loopback()) return;
    TraceEvent(1, 0, 0, byte, 0);
    // At a wrong baud rate the guest gets a zero byte with a framing error, not the mouse's data.
    if (u.Divisor() != kMouseDivisor) {
        u.PushReceive(0, 0x08, t);
        return;
    }
    // The mouse sends 7 data bits; the line then carries its stop bit and idles high.
    const uint32_t line = byte | ~0x7Fu;
    // The receiver cuts the line by its own word length. For 0x4D, 7 bits give 0x4D and 8 bits
    // give 0xCD, with the stop bit read as data.
    const int bits = 5 + (u.lcr & 3);
    const uint8_t data = static_cast<uint8_t>(line & ((1u << bits) - 1));
    uint8_t errors = 0;
    int next = bits;
    // The bit after the data is taken as parity, which here is the mouse's stop bit. With 7 bits
    // and even parity, 0x4D has four ones, so 0 is expected, 1 is found and a parity error is set.
    if (u.lcr & 0x08) {
        const uint32_t parity = (line >> next) & 1;
        uint32_t expected;
        if (u.lcr & 0x20)
            expected = (u.lcr & 0x10) ? 0 : 1;
        else if (u.lcr & 0x10)
            expected = std::popcount(static_cast<unsigned>(data)) & 1;
        else
            expected = (std::popcount(static_cast<unsigned>(data)) & 1) ^ 1;
        if (parity != expected) errors |= 0x04;
        ++next;
    }
    // With 5 data bits, bit 5 of 0x4D is read as the stop bit; it is 0, so this is a framing
    // error.
    if (!((line >> next) & 1)) errors |= 0x08;
    u.PushReceive(data, errors, t);
}

void SerialPorts::ModemControlChanged(int index, uint64_t time) {
    const Uart& u = uarts[index];
    // Loopback disconnects the outputs, so to the outside the lines look switched off.
    const uint8_t v = u.Loopback() ? 0 : (u.mcr & 0x0F);
    if (v == mcr_lines[index]) return;
    mcr_lines[index] = v;
    TraceEvent(3, index, 4, v, 0);
    const uint8_t rts = (v >> 1) & 1;
    // Either RTS edge silences the mouse and cancels its bytes; a rising edge also starts the
    // delay to the identification byte, which is how a driver detects the mouse.
    if (index == 0 && serial_mouse_on && rts != mouse.rts) {
        mouse.rts = rts;
        mouse.on = 0;
        mouse.pending = 0;
        mouse.next_byte_time = mouse.next_sample_time = kNone;
        mouse.id_time = rts ? time + Mouse::kSerialIdDelay : kNone;
        if (TraceRecord* r = TraceBegin(trace, kTraceInput, 4)) r->payload[16] = rts;
    }
    ComPort& p = ports[index];
    const uint8_t w = v & 3;
    if (p.attachment == 0 || w == p.local_lines) return;
    // A paused ring resumes from now when RTS rises.
    if (!(p.local_lines & 2) && (w & 2)) p.ring_time = std::max(p.ring_time, time);
    p.local_lines = w;
    if (p.attachment == 1)
        PushLink(index, SerialLinkKind::Lines, &w, 1);
    else
        modems[index].DtrChanged(w & 1, time);
}

void SerialPorts::UpdateIrq() {
    for (int i = 0; i < 2; ++i) {
        const Uart& u = uarts[i];
        // Bit 0 of the interrupt ID is 0 while an interrupt is pending. OUT2 (MCR bit 3) gates it
        // to the bus, so a pending ID of 0x04 raises the line with MCR 0x0B but not with 0x03.
        const uint8_t level = !(u.InterruptId() & 1) && (u.mcr & 0x08) && !u.Loopback() ? 1 : 0;
        if (level == irq_level[i]) continue;
        irq_level[i] = level;
        if (pic) pic->SetIrq(kIrq[i], level != 0);
        TraceEvent(4, i, 2, 0, level);
    }
}

// The registers are read at the time of the call, so a record made after a write shows the new
// values. That is why the old DLAB is passed in.
void SerialPorts::TraceEvent(int kind, int index, uint8_t arg, uint8_t value, uint8_t extra, uint8_t dlab_flag) {
    if (!TraceWanted(trace, kTraceSerial, kind)) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::Serial, static_cast<uint8_t>(kind), dlab_flag ? 0x100 : 0);
    if (!r) return;
    const Uart& u = uarts[index];
    Put16(r->payload, static_cast<uint16_t>(u.Divisor()));
    r->payload[2] = static_cast<uint8_t>(index);
    r->payload[3] = arg;
    r->payload[4] = value;
    r->payload[5] = extra;
    r->payload[6] = u.lcr;
    r->payload[7] = u.fcr;
    r->payload[8] = u.ier;
    r->payload[9] = u.mcr;
    r->payload[10] = u.LineStatus();
    r->payload[11] = u.msr;
    r->payload[12] = u.InterruptId();
    r->payload[13] = dlab_flag;
}

void SerialPorts::SerializeState(StateStream& s) {
    for (int i = 0; i < 2; ++i) {
        uarts[i].SerializeState(s);
        StateField(s, irq_level[i]);
        StateField(s, mcr_lines[i]);
        // The layout follows the attachments, which the configuration saved
        // before the devices gives back first.
        ComPort& p = ports[i];
        if (p.attachment == 0) continue;
        StateBytes(s, p.ring, ComPort::kRingBytes);
        StateField(s, p.ring_head);
        StateField(s, p.ring_count);
        StateField(s, p.ring_time);
        StateField(s, p.local_lines);
        StateField(s, p.remote_lines);
        StateField(s, p.ring_dropped);
        if (p.attachment == 2) modems[i].SerializeState(s);
    }
    mouse.SerializeState(s);
    if (s.writing) return;
    for (int i = 0; i < 2; ++i) {
        // The ring has 4096 entries, so the mask keeps a loaded head inside it.
        ports[i].ring_head &= 0x0FFF;
        if (ports[i].ring_count > ComPort::kRingBytes) ports[i].ring_count = ComPort::kRingBytes;
        ports[i].local_lines &= 3;
        ports[i].remote_lines &= 3;
        uarts[i].Sanitize();
        irq_level[i] &= 1;
        mcr_lines[i] &= 0x0F;
        // Driven directly, because UpdateIrq calls the PIC just on a change and the loaded level
        // would look unchanged.
        if (pic) pic->SetIrq(kIrq[i], irq_level[i] != 0);
        if (scheduler) {
            scheduler->ClampLoadedEvent(uarts[i].tx_done_time);
            scheduler->ClampLoadedEvent(uarts[i].rx_timeout_time);
        }
    }
    if (scheduler) {
        for (uint64_t* t : {&mouse.id_time, &mouse.next_byte_time, &mouse.next_sample_time})
            scheduler->ClampLoadedEvent(*t);
        for (int i = 0; i < 2; ++i) {
            scheduler->ClampLoadedEvent(ports[i].ring_time);
            scheduler->ClampLoadedEvent(modems[i].timer);
        }
    }
    ScheduleNextEvent();
}
