/*
 * Emulates the 8042 between the CPU's ports 0x60 and 0x64 and the keyboard and mouse. Each port
 * access first runs the events due by its time, so the CPU sees the state of that moment. A
 * written byte waits in the input buffer until TakeInput routes it to the controller, the keyboard
 * or the mouse. Bytes for the CPU pass through a pending slot into the output buffer, and both
 * devices are held off while either is occupied. ram[0] is the command byte that controls
 * interrupts, translation and the two interfaces, so a change to it or to the buffers has to reach
 * the interrupt lines and device clocks.
 */
#include "devices/keyboard_controller.h"

#include <algorithm>

#include "devices/chipset_glue.h"
#include "devices/keyboard.h"
#include "devices/pic.h"
#include "devices/system_board.h"

using namespace chipset;

// clang-format off
const uint8_t KeyboardController::kTranslate[128] = {
    0xFF, 0x43, 0x41, 0x3F, 0x3D, 0x3B, 0x3C, 0x58, 0x64, 0x44, 0x42, 0x40, 0x3E, 0x0F, 0x29, 0x59,
    0x65, 0x38, 0x2A, 0x70, 0x1D, 0x10, 0x02, 0x5A, 0x66, 0x71, 0x2C, 0x1F, 0x1E, 0x11, 0x03, 0x5B,
    0x67, 0x2E, 0x2D, 0x20, 0x12, 0x05, 0x04, 0x5C, 0x68, 0x39, 0x2F, 0x21, 0x14, 0x13, 0x06, 0x5D,
    0x69, 0x31, 0x30, 0x23, 0x22, 0x15, 0x07, 0x5E, 0x6A, 0x72, 0x32, 0x24, 0x16, 0x08, 0x09, 0x5F,
    0x6B, 0x33, 0x25, 0x17, 0x18, 0x0B, 0x0A, 0x60, 0x6C, 0x34, 0x35, 0x26, 0x27, 0x19, 0x0C, 0x61,
    0x6D, 0x73, 0x28, 0x74, 0x1A, 0x0D, 0x62, 0x6E, 0x3A, 0x36, 0x1C, 0x1B, 0x75, 0x2B, 0x63, 0x76,
    0x55, 0x56, 0x77, 0x78, 0x79, 0x7A, 0x0E, 0x7B, 0x7C, 0x4F, 0x7D, 0x4B, 0x47, 0x7E, 0x7F, 0x6F,
    0x52, 0x53, 0x50, 0x4C, 0x4D, 0x48, 0x01, 0x45, 0x57, 0x4E, 0x51, 0x4A, 0x37, 0x49, 0x46, 0x54,
};
// clang-format on

namespace {
// Marks for trace records only: the byte came from the mouse side, was overwritten before it was
// read, or arrived with the time-out status set.
constexpr uint16_t kFlagAux = 0x100, kFlagLost = 0x200, kFlagTimeout = 0x400;
}

uint64_t KeyboardController::Now() const { return chipset::Now(scheduler); }

void KeyboardController::Reset() {
    std::fill(std::begin(ram), std::end(ram), 0);
    output_byte = 0;
    output_full = output_from_aux = 0;
    pending_byte = pending_from_aux = pending_present = 0;
    input_byte = input_full = input_is_command = 0;
    awaiting_data = 0;
    break_prefix_seen = 0;
    time_out = 0;
    input_time = aux_timeout_time = refill_time = kNone;
    // The two values differ in bit 1, the A20 gate, which keeps the state the board has now;
    // without a board it starts open.
    output_port = (!board || board->kbc_a20) ? 0xCF : 0xCD;
    UpdateDeviceClocks(Now());
    UpdateIrqs();
    ScheduleNextEvent();
}

uint64_t KeyboardController::NextEventTime() const {
    uint64_t t = std::min(input_time, std::min(aux_timeout_time, refill_time));
    if (keyboard) t = std::min(t, keyboard->NextEventTime());
    if (HasMouse() && mouse.next_event_time) t = std::min(t, mouse.next_event_time(mouse.context));
    return t;
}

uint64_t KeyboardController::ScheduleNextEvent() {
    const uint64_t t = NextEventTime();
    SetSlot(scheduler, kSlotKeyboardController, t);
    return t;
}

// Returns the time of the next event. When several sources share a time, the controller's own
// events run first, then the keyboard, then the mouse.
uint64_t KeyboardController::RunUntil(uint64_t time) {
    uint64_t t = NextEventTime();
    if (time < t) return t;
    while (t <= time && t != kNone) {
        if (t == input_time) {
            TakeInput(t);
        } else if (t == aux_timeout_time) {
            // No mouse took the byte sent with 0xD4, so the CPU gets 0xFE from the mouse side with
            // the time-out status bit set.
            aux_timeout_time = kNone;
            time_out = 1;
            QueueOutputByte(0xFE, true);
        } else if (t == refill_time) {
            refill_time = kNone;
            if (pending_present && !output_full) {
                output_byte = pending_byte;
                output_from_aux = pending_from_aux;
                output_full = 1;
                pending_present = 0;
                TraceEvent(5, output_byte, 0, 0,
                           static_cast<uint16_t>((output_from_aux ? kFlagAux : 0) | (time_out ? kFlagTimeout : 0)));
            }
            UpdateIrqs();
        } else if (keyboard && t == keyboard->NextEventTime()) {
            const int b = keyboard->RunEvent(t);
            // A negative result means the event produced no byte for the CPU.
            if (b >= 0) DeliverKeyboardByte(static_cast<uint8_t>(b));
        } else if (HasMouse()) {
            const int b = mouse.run_event(mouse.context, t);
            if (b >= 0) QueueOutputByte(static_cast<uint8_t>(b), true);
        } else {
            break;  // nothing owns the event time
        }
        // Needed after each event: a byte just queued has to stop both devices before the next
        // event time is computed, or they would send into a full buffer.
        UpdateDeviceClocks(t);
        t = NextEventTime();
    }
    return ScheduleNextEvent();
}

void KeyboardController::TakeInput(uint64_t t) {
    // The keyboard holds only one received byte, so the next one waits until the last has been
    // processed. input_full stays set meanwhile, and the status port keeps showing the controller
    // as busy.
    if (!input_is_command && awaiting_data == 0 && keyboard && keyboard->command_time != kNone) {
        input_time = keyboard->command_time + kInputDelay;
        return;
    }
    if (!input_is_command && awaiting_data == 0xD4 && HasMouse() && mouse.command_time) {
        const uint64_t busy = mouse.command_time(mouse.context);
        if (busy != kNone) {
            input_time = busy + kInputDelay;
            return;
        }
    }
    input_full = 0;
    input_time = kNone;
    // Cleared before the handlers run because ControllerCommand may set it anew. A command written
    // where data was due therefore cancels the earlier command.
    const uint8_t awaited = awaiting_data;
    awaiting_data = 0;
    if (input_is_command) {
        ControllerCommand(input_byte, t);
    } else if (awaited) {
        CommandData(awaited, input_byte, t);
    } else {
        ram[0] &= static_cast<uint8_t>(~0x10);  // writing to the keyboard enables its interface
        if (keyboard) keyboard->Receive(input_byte, t);
    }
}

void KeyboardController::ControllerCommand(uint8_t command, uint64_t t) {
    if (TraceWanted(trace, kTraceKeyboard, 2)) TraceEvent(2, command, 0, command);
    // The low five bits pick the RAM byte, so 0x20 reads the command byte ram[0].
    if (command >= 0x20 && command <= 0x3F) {
        QueueOutputByte(ram[command & 0x1F], false);
        return;
    }
    // These commands act only once their data byte arrives, in CommandData.
    if ((command >= 0x60 && command <= 0x7F) || (command >= 0xD1 && command <= 0xD4)) {
        awaiting_data = command;
        return;
    }
    switch (command) {
        // Setting a disable bit is enough here, because RunUntil passes it on to the device clocks
        // after the event.
        case 0xA7: ram[0] |= 0x20; break;
        case 0xA8: ram[0] &= static_cast<uint8_t>(~0x20); break;
        case 0xA9: QueueOutputByte(0x00, false); break;
        case 0xAA:
            // The self-test leaves both interfaces disabled (0x30) and sets the system flag (0x04)
            // that the status port shows.
            ram[0] |= 0x34;
            QueueOutputByte(0x55, false);
            break;
        case 0xAB: QueueOutputByte(0x00, false); break;
        case 0xAD: ram[0] |= 0x10; break;
        case 0xAE: ram[0] &= static_cast<uint8_t>(~0x10); break;
        case 0xC0: QueueOutputByte(0xB0, false); break;
        case 0xD0: {
            // Only bits 0 to 2 and 7 come from the last write; the clock and interrupt bits are
            // worked out from the current state. With 0xCF stored, both interfaces enabled and an
            // empty buffer, the result is 0x87 | 0x40 | 0x08 = 0xCF. It is computed before the
            // answer is queued, so the answer does not count itself.
            uint8_t v = output_port & 0x87;
            if (!(ram[0] & 0x10)) v |= 0x40;
            if (!(ram[0] & 0x20)) v |= 0x08;
            if (output_full && !output_from_aux) v |= 0x10;
            if (output_full && output_from_aux) v |= 0x20;
            QueueOutputByte(v, false);
            break;
        }
        case 0xE0: QueueOutputByte(static_cast<uint8_t>(0x02 | ((ram[0] & 0x10) ? 0 : 0x01)), false); break;
        default:
            // Bit 0 clear pulses the reset line: 0xFE resets the machine, while 0xFF does nothing.
            if (command >= 0xF0 && !(command & 1) && board) board->RequestReset(SystemBoard::kResetKeyboard, 0x64);
            break;
    }
    (void)t;
}

void KeyboardController::CommandData(uint8_t command, uint8_t value, uint64_t t) {
    if (command != 0xD1 && TraceWanted(trace, kTraceKeyboard, 2)) TraceEvent(2, value, 1, command);
    if (command >= 0x60 && command <= 0x7F) {
        ram[command & 0x1F] = value;
        // A write to ram[0] can switch an interrupt on or off while a byte is already waiting.
        UpdateIrqs();
        return;
    }
    switch (command) {
        case 0xD1: {
            const uint8_t old = output_port;
            // Bit 0 is kept high because a low bit is passed on as a reset request, not held as a
            // level. Bit 1 drives the A20 gate.
            output_port = value | 0x01;
            if (board) {
                board->kbc_a20 = (value >> 1) & 1;
                board->a20_after_reset = 0;
                board->UpdateA20(SystemBoard::kA20Keyboard);
                if (!(value & 1)) board->RequestReset(SystemBoard::kResetKeyboard, 0x64);
            }
            if (TraceWanted(trace, kTraceKeyboard, 3)) TraceEvent(3, output_port, 0, old);
            break;
        }
        // The byte appears as if a device had sent it, but it skips scan code translation.
        case 0xD2: QueueOutputByte(value, false); break;
        case 0xD3: QueueOutputByte(value, true); break;
        case 0xD4:
            if (HasMouse() && mouse.receive)
                mouse.receive(mouse.context, value, t);
            else
                aux_timeout_time = t + kAuxTimeout;
            break;
        default: break;
    }
}

// The pending slot holds one byte, and a newer one replaces it. Device bytes are normally kept out
// by UpdateDeviceClocks, but answers to controller commands do not wait for room.
void KeyboardController::QueueOutputByte(uint8_t value, bool from_aux) {
    if (pending_present) TraceEvent(5, pending_byte, 0, 0, kFlagLost | (pending_from_aux ? kFlagAux : 0));
    pending_byte = value;
    pending_from_aux = from_aux;
    pending_present = 1;
    // While a refill is timed the byte stays pending, even though the output buffer is empty, so
    // the delay after a read is kept.
    if (!output_full && refill_time == kNone) {
        output_byte = pending_byte;
        output_from_aux = pending_from_aux;
        output_full = 1;
        pending_present = 0;
        TraceEvent(5, value, 0, 0, static_cast<uint16_t>((from_aux ? kFlagAux : 0) | (time_out ? kFlagTimeout : 0)));
    }
    UpdateIrqs();
}

void KeyboardController::DeliverKeyboardByte(uint8_t value) {
    if (ram[0] & 0x40) {
        // The set-2 release prefix is swallowed and turned into bit 7 of the next code: F0 1C
        // becomes 0x1E + 0x80 = 0x9E.
        if (value == 0xF0) {
            break_prefix_seen = 1;
            return;
        }
        uint8_t v;
        if (value < 0x80)
            v = kTranslate[value];
        else if (value == 0x83)
            v = 0x41;
        else if (value == 0x84)
            v = 0x54;
        else
            v = value;
        if (break_prefix_seen) v = static_cast<uint8_t>(v + 0x80);
        break_prefix_seen = 0;
        value = v;
    }
    QueueOutputByte(value, false);
}

// Both slots have to be empty before a device may send. The keyboard then sets or cancels its next
// byte time, so this has to follow each change to the buffers or to the disable bits.
void KeyboardController::UpdateDeviceClocks(uint64_t time) {
    const bool buffers_free = !output_full && !pending_present;
    if (keyboard) {
        keyboard->may_send = buffers_free && !(ram[0] & 0x10);
        keyboard->ScheduleNextByte(time);
    }
    if (HasMouse() && mouse.set_may_send) mouse.set_may_send(mouse.context, buffers_free && !(ram[0] & 0x20), time);
}

// The lines are levels that follow the output buffer: a read drops the line, and the delayed
// refill raises it again for the next byte.
void KeyboardController::UpdateIrqs() {
    if (!pic) return;
    pic->SetIrq(1, output_full && !output_from_aux && (ram[0] & 0x01));
    pic->SetIrq(12, output_full && output_from_aux && (ram[0] & 0x02));
}

uint8_t KeyboardController::Status() const {
    // Bit 4 is set in each status value. A mouse byte waiting after a data write reads as 0x10 |
    // 0x01 | 0x20 = 0x31.
    uint8_t s = 0x10;
    if (output_full) s |= 0x01;
    if (input_full) s |= 0x02;
    if (ram[0] & 0x04) s |= 0x04;
    if (input_is_command) s |= 0x08;
    if (output_full && output_from_aux) s |= 0x20;
    if (time_out) s |= 0x40;
    return s;
}

// Reads without side effects: no events run, and the byte stays unread. Bit 2 of the port tells
// 0x64 from 0x60.
uint8_t KeyboardController::PeekPort(uint16_t port) const { return (port & 4) ? Status() : output_byte; }

uint8_t KeyboardController::ReadPort(uint16_t port, uint64_t time) {
    RunUntil(time);
    if (port & 4) return Status();
    const uint8_t value = output_byte;
    const bool was_full = output_full;
    const bool was_aux = output_from_aux;
    // Only the full flag is cleared, not the byte, so reading an empty buffer returns the last
    // value again.
    output_full = 0;
    output_from_aux = 0;
    time_out = 0;
    // The pending byte moves up after a delay, which leaves the interrupt line low for a while
    // between two bytes.
    if (pending_present && refill_time == kNone) refill_time = time + kInputDelay;
    UpdateDeviceClocks(time);
    UpdateIrqs();
    ScheduleNextEvent();
    TraceEvent(was_full ? 1 : 6, value, 0, 0, was_aux ? kFlagAux : 0);
    return value;
}

void KeyboardController::WritePort(uint16_t port, uint8_t value, uint64_t time) {
    RunUntil(time);
    input_byte = value;
    input_is_command = (port & 4) ? 1 : 0;
    // A write while the buffer is still full replaces the byte and its command flag but keeps the
    // time already set.
    if (!input_full) {
        input_full = 1;
        input_time = time + kInputDelay;
        ScheduleNextEvent();
    }
}

void KeyboardController::SerializeState(StateStream& s) {
    s.Array(ram, 32);
    s.Value(output_port);
    s.Value(output_byte);
    s.Value(output_full);
    s.Value(output_from_aux);
    s.Value(pending_byte);
    s.Value(pending_from_aux);
    s.Value(pending_present);
    s.Value(input_byte);
    s.Value(input_full);
    s.Value(input_is_command);
    s.Value(awaiting_data);
    s.Value(break_prefix_seen);
    s.Value(time_out);
    s.Value(input_time);
    s.Value(aux_timeout_time);
    s.Value(refill_time);
    if (s.writing) return;
    // A loaded event time without the byte it belongs to is dropped.
    if (!input_full) input_time = kNone;
    if (!pending_present) refill_time = kNone;
    // The keyboard's block came before this one; the controller holds the
    // clock both are checked against.
    if (scheduler) {
        for (uint64_t* t : {&input_time, &aux_timeout_time, &refill_time}) scheduler->ClampLoadedEvent(*t);
        if (keyboard) {
            for (uint64_t* t : {&keyboard->typematic_time, &keyboard->command_time, &keyboard->next_byte_time,
                                &keyboard->self_test_time})
                scheduler->ClampLoadedEvent(*t);
        }
    }
    UpdateIrqs();
    ScheduleNextEvent();
}

void KeyboardController::TraceEvent(int kind, uint8_t value, uint8_t source, uint8_t extra, uint16_t flags) {
    if (!trace) return;
    // Port reads, kinds 1 and 6, need only the keyboard category switched on; the other kinds also
    // have to pass TraceWanted.
    const bool always = kind == 1 || kind == 6;
    if (always ? !(trace->active_categories >> kTraceKeyboard & 1) : !TraceWanted(trace, kTraceKeyboard, kind)) return;
    TraceRecord* r = trace->NewRecord(TraceCategory::Keyboard, static_cast<uint8_t>(kind), flags);
    if (!r) return;
    r->payload[0] = value;
    r->payload[1] = source;
    r->payload[2] = extra;
    r->payload[3] = keyboard ? keyboard->queue_count : 0;
    r->payload[7] = ram[0];
}
