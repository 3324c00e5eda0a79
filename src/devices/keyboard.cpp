/*
 * Turns key presses and releases into scan code bytes and answers the command bytes sent to the
 * keyboard. Nothing here reads a clock: callers pass the time in, and RunEvent acts on the event
 * times that NextEventTime reports. Key bytes wait in a ring queue and command answers in a small
 * reply list that is sent first. ScheduleNextByte decides whether a byte may go out, so code that
 * changes either list, may_send or command_time has to be followed by a call to it. key_table
 * keeps, for each held key, the flags chosen at its press, so that the release undoes the same
 * fake shifts.
 */
#include "devices/keyboard.h"

#include <algorithm>

#include "devices/chipset_glue.h"

using namespace chipset;

// clang-format off
const uint8_t Keyboard::kSet2[128] = {
    0x00, 0x76, 0x16, 0x1E, 0x26, 0x25, 0x2E, 0x36, 0x3D, 0x3E, 0x46, 0x45, 0x4E, 0x55, 0x66, 0x0D,
    0x15, 0x1D, 0x24, 0x2D, 0x2C, 0x35, 0x3C, 0x43, 0x44, 0x4D, 0x54, 0x5B, 0x5A, 0x14, 0x1C, 0x1B,
    0x23, 0x2B, 0x34, 0x33, 0x3B, 0x42, 0x4B, 0x4C, 0x52, 0x0E, 0x12, 0x5D, 0x1A, 0x22, 0x21, 0x2A,
    0x32, 0x31, 0x3A, 0x41, 0x49, 0x4A, 0x59, 0x7C, 0x11, 0x29, 0x58, 0x05, 0x06, 0x04, 0x0C, 0x03,
    0x0B, 0x83, 0x0A, 0x01, 0x09, 0x77, 0x7E, 0x6C, 0x75, 0x7D, 0x7B, 0x6B, 0x73, 0x74, 0x79, 0x69,
    0x72, 0x7A, 0x70, 0x71, 0x84, 0x00, 0x61, 0x78, 0x07, 0x00, 0x00, 0x1F, 0x27, 0x2F, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
// clang-format on

namespace {

// Key codes are set-1 make codes, with bit 7 standing for an E0 prefix: 0x1D is left Ctrl and 0x9D
// is E0 1D, right Ctrl. Pause has no such form; 0xC5 is only its slot in key_table, and KeyDown
// sends a fixed sequence for it.
constexpr int kLShift = 0x2A, kRShift = 0x36, kLCtrl = 0x1D, kRCtrl = 0x9D, kLAlt = 0x38, kRAlt = 0xB8;
constexpr int kNumLock = 0x45, kPause = 0xC5, kPrintScreen = 0xB7, kKeypadSlash = 0xB5;

// Values of a key_table entry. kDown is part of each stored value, so a held key is nonzero even
// when it needs no special treatment.
constexpr uint8_t kDown = 0x01, kFakeLShiftPress = 0x02, kFakeLShiftRelease = 0x04, kFakeRShiftRelease = 0x08,
                  kSysRqForm = 0x10;

bool IsNavigationKey(int code) {
    return (code >= 0xC7 && code <= 0xC9) || code == 0xCB || code == 0xCD || (code >= 0xCF && code <= 0xD3);
}

}  // namespace

// A prefixed key shares the table entry of its low seven bits, so 0x80 is refused just like 0,
// because entry 0 is empty.
bool Keyboard::ValidKey(int code) { return code >= 1 && code <= 255 && kSet2[code & 0x7F] != 0; }

// Scanning stays off until the self-test ends, so keys pressed before then are dropped.
void Keyboard::Reset(uint64_t time) {
    TraceLogger* keep_trace = trace;
    *this = Keyboard();
    // The assignment above also resets the trace pointer, which belongs to the owner's setup and
    // not to the keyboard's state.
    trace = keep_trace;
    scan_code_set = 2;
    typematic = 0x2B;
    self_test_time = time + kSelfTestDelay;
}

// The mask wraps the ring because 64 is a power of two. A full queue drops the byte; presses and
// repeats are held to 16 bytes by their callers, while releases may use the rest.
bool Keyboard::Push(uint8_t b) {
    if (queue_count >= 64) return false;
    queue[(queue_head + queue_count) & 63] = b;
    queue_count++;
    return true;
}

// The longest answer to a single command is three bytes (0xF2), so four places hold it; further
// bytes are dropped.
void Keyboard::AddReply(uint8_t b) {
    if (reply_count < 4) reply[reply_count++] = b;
}

// Drops unsent key bytes and stops the repeat, but leaves replies and key_table alone: held keys
// stay held and an answer already waiting still goes out.
void Keyboard::Clear() {
    queue_head = 0;
    queue_count = 0;
    overrun_queued = 0;
    typematic_key = 0;
    typematic_time = kNone;
}

// Queues the bytes of one key event; returns how many were queued.
int Keyboard::QueueKeyBytes(uint8_t code, bool make, uint8_t flags) {
    const int before = queue_count;
    const bool set1 = scan_code_set == 1;
    const bool e0 = (code & 0x80) != 0;
    const uint8_t k = code & 0x7F;
    // Queues a shift code with an E0 prefix. Releasing left shift gives E0 AA in set 1 and E0 F0
    // 12 in set 2.
    auto fake = [&](uint8_t set1_code, uint8_t set2_code, bool press) {
        Push(0xE0);
        if (set1) {
            Push(press ? set1_code : static_cast<uint8_t>(set1_code | 0x80));
        } else {
            if (!press) Push(0xF0);
            Push(set2_code);
        }
    };
    // Queues the key's own code. Code 0xCB in set 2 gives E0 6B when pressed and E0 F0 6B when
    // released; the SysRq form has a code of its own and no prefix.
    auto own = [&](bool is_make) {
        if (flags & kSysRqForm) {
            if (set1)
                Push(is_make ? 0x54 : 0xD4);
            else {
                if (!is_make) Push(0xF0);
                Push(0x84);
            }
            return;
        }
        if (e0) Push(0xE0);
        if (set1)
            Push(is_make ? k : static_cast<uint8_t>(k | 0x80));
        else {
            if (!is_make) Push(0xF0);
            Push(kSet2[k]);
        }
    };
    // The fake shifts wrap the key: before it on a press, undone after it on a release. With left
    // shift held and Num Lock off, code 0xCB in set 2 sends E0 F0 12 E0 6B, then E0 F0 6B E0 12. A
    // shift is pressed again only if key_table says it is still held, or the host would see a
    // stuck shift.
    if (make) {
        if (flags & kFakeLShiftRelease) fake(0x2A, 0x12, false);
        if (flags & kFakeRShiftRelease) fake(0x36, 0x59, false);
        if (flags & kFakeLShiftPress) fake(0x2A, 0x12, true);
        own(true);
    } else {
        own(false);
        if (flags & kFakeLShiftPress) fake(0x2A, 0x12, false);
        if ((flags & kFakeRShiftRelease) && key_table[kRShift]) fake(0x36, 0x59, true);
        if ((flags & kFakeLShiftRelease) && key_table[kLShift]) fake(0x2A, 0x12, true);
    }
    return queue_count - before;
}

// Returns true when the key is now held. A press of a key already down queues nothing, since
// repeats come from RepeatKey alone.
bool Keyboard::KeyDown(int code, uint64_t time) {
    if (!ValidKey(code)) return false;
    if (key_table[code]) return true;
    // The key is not recorded either, so its later release finds an empty entry and sends no stray
    // break code.
    if (!scanning) {
        TraceEvent(code, 0);
        return false;
    }
    const bool lshift = key_table[kLShift] != 0, rshift = key_table[kRShift] != 0;
    const bool shift = lshift || rshift;
    const bool alt = key_table[kLAlt] || key_table[kRAlt];
    const bool ctrl = key_table[kLCtrl] || key_table[kRCtrl];
    // Hides whichever real shifts are down. With only left shift held this is 0x01 | 0x04 = 0x05;
    // with none it is plain kDown.
    const uint8_t slash_flags =
        static_cast<uint8_t>(kDown | (lshift ? kFakeLShiftRelease : 0) | (rshift ? kFakeRShiftRelease : 0));
    uint8_t flags = kDown;
    if (code == kPrintScreen) {
        if (alt)
            flags = kDown | kSysRqForm;
        else if (!shift && !ctrl)
            flags = kDown | kFakeLShiftPress;
    } else if (IsNavigationKey(code)) {
        // Num Lock and shift cancel each other. Num Lock alone needs a fake shift press, shift
        // alone needs the real one hidden, and both or neither send the bare key.
        if (!shift)
            flags = num_lock ? (kDown | kFakeLShiftPress) : kDown;
        else if (!num_lock)
            flags = slash_flags;
    } else if (code == kKeypadSlash) {
        flags = slash_flags;
    }

    const int before = queue_count;
    // The sequence holds both press and release, which is why KeyUp queues nothing for this key.
    if (code == kPause) {
        static const uint8_t kCtrl1[] = {0xE0, 0x46, 0xE0, 0xC6};
        static const uint8_t kCtrl2[] = {0xE0, 0x7E, 0xE0, 0xF0, 0x7E};
        static const uint8_t kPlain1[] = {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5};
        static const uint8_t kPlain2[] = {0xE1, 0x14, 0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77};
        const uint8_t* seq;
        int n;
        if (ctrl) {
            seq = scan_code_set == 1 ? kCtrl1 : kCtrl2;
            n = scan_code_set == 1 ? 4 : 5;
        } else {
            seq = scan_code_set == 1 ? kPlain1 : kPlain2;
            n = scan_code_set == 1 ? 6 : 8;
        }
        for (int i = 0; i < n; i++) Push(seq[i]);
    } else {
        QueueKeyBytes(static_cast<uint8_t>(code), true, flags);
    }
    // A press goes in whole or not at all. With 15 bytes waiting, a two-byte key makes 17, so the
    // count goes back to 15 and one overrun byte takes its place. Further rejected presses add no
    // second overrun byte until a press fits or the queue is cleared.
    if (queue_count > 16) {
        queue_count = static_cast<uint8_t>(before);
        if (!overrun_queued) {
            Push(scan_code_set == 1 ? 0xFF : 0x00);
            overrun_queued = 1;
        }
        ScheduleNextByte(time);
        TraceEvent(code, 1);
        return false;
    }
    overrun_queued = 0;
    key_table[code] = flags;
    TraceKey(1, code, before, queue_count - before);
    // Flipped at once so that the next navigation key gets the right fake shifts; the LED command
    // later sets it to what the host decided.
    if (code == kNumLock) num_lock ^= 1;
    if (code == kPause) {
        typematic_key = 0;
        typematic_time = kNone;
    } else {
        typematic_key = static_cast<uint8_t>(code);
        // The newest key takes over the repeat. The default 0x2B has 1 in bits 5 and 6, so the
        // wait is two steps, 500 ms.
        typematic_time = time + (((typematic >> 5) & 3) + 1) * kDelayStep;
    }
    ScheduleNextByte(time);
    return true;
}

// The entry is cleared even while scanning is off, so key_table does not keep a key that was let
// go. Releasing a key other than the repeating one leaves the repeat running.
void Keyboard::KeyUp(int code, uint64_t time) {
    if (!ValidKey(code) || !key_table[code]) return;
    const uint8_t flags = key_table[code];
    key_table[code] = 0;
    if (typematic_key == code) {
        typematic_key = 0;
        typematic_time = kNone;
    }
    if (!scanning) return;
    const int before = queue_count;
    if (code != kPause) QueueKeyBytes(static_cast<uint8_t>(code), false, flags);
    TraceKey(0, code, before, queue_count - before);
    ScheduleNextByte(time);
}

uint64_t Keyboard::NextEventTime() const {
    return std::min(std::min(command_time, next_byte_time), std::min(self_test_time, typematic_time));
}

// Runs one event per call, and t has to equal one of the four times or nothing happens. Each
// handler clears or advances its own time; without that the controller's loop would meet the same
// time again.
int Keyboard::RunEvent(uint64_t t) {
    if (command_time == t) {
        ProcessByte(t);
        return -1;
    }
    if (next_byte_time == t) return SendNextByte(t);
    if (self_test_time == t) {
        CompleteSelfTest(t);
        return -1;
    }
    if (typematic_time == t) RepeatKey(t);
    return -1;
}

void Keyboard::ScheduleNextByte(uint64_t time) {
    if ((reply_count == 0 && queue_count == 0) || !may_send || command_time != kNone) {
        next_byte_time = kNone;
        return;
    }
    // A time already set is kept, so repeated calls do not push a byte further back.
    if (next_byte_time == kNone) next_byte_time = time + kByteTime;
}

uint8_t Keyboard::SendNextByte(uint64_t t) {
    next_byte_time = kNone;
    uint8_t b = 0;
    // Replies overtake queued key bytes, so a command's answer is not stuck behind typing.
    if (reply_count) {
        b = reply[0];
        for (int i = 1; i < reply_count; i++) reply[i - 1] = reply[i];
        reply_count--;
    } else if (queue_count) {
        b = queue[queue_head & 63];
        queue_head = (queue_head + 1) & 63;
        queue_count--;
    }
    // A resend request is itself not remembered, so command 0xFE repeats the last other byte.
    if (b != 0xFE) last_byte_sent = b;
    ScheduleNextByte(t);
    return b;
}

void Keyboard::CompleteSelfTest(uint64_t t) {
    self_test_time = kNone;
    scanning = 1;
    AddReply(0xAA);
    ScheduleNextByte(t);
}

void Keyboard::RepeatKey(uint64_t t) {
    const int code = typematic_key;
    // While transmission is held off the repeat is skipped but its timer moves on, so repeats do
    // not pile up. A repeat carries no fake shifts, and one that would pass 16 bytes is dropped
    // without an overrun byte.
    if (may_send && code) {
        const int before = queue_count;
        const uint8_t flags = key_table[code];
        if (flags & kSysRqForm) {
            QueueKeyBytes(static_cast<uint8_t>(code), true, kSysRqForm);
        } else {
            if (code & 0x80) Push(0xE0);
            Push(scan_code_set == 1 ? static_cast<uint8_t>(code & 0x7F) : kSet2[code & 0x7F]);
        }
        if (queue_count > 16)
            queue_count = static_cast<uint8_t>(before);
        else
            TraceKey(2, code, before, queue_count - before);
    }
    // For 0x2B the period is (3 | 8) << 1 = 22 units of 4170 us, or 91740 us, about 11 repeats a
    // second; that becomes 2627099 clock ticks.
    const uint64_t period_us = static_cast<uint64_t>(TypematicPeriodUs());
    typematic_time = t + period_us * 28636360ull / 1000000ull;
    ScheduleNextByte(t);
}

// A byte under way is only postponed: SendNextByte takes it from its list when the transfer ends,
// so nothing is lost here.
void Keyboard::Receive(uint8_t byte, uint64_t time) {
    received_byte = byte;
    command_time = time + kByteTime;
    next_byte_time = kNone;
}

void Keyboard::ProcessByte(uint64_t t) {
    const uint8_t b = received_byte;
    const uint8_t p = awaiting_parameter;
    command_time = kNone;
    awaiting_parameter = 0;
    TraceCommand(b, p);
    // A byte of 0x80 or above is a command even when a parameter is due, and the unfinished
    // command is abandoned.
    if (p == 0 || b >= 0x80) {
        switch (b) {
            case 0xED:
            case 0xF0:
            case 0xF3:
                awaiting_parameter = b;
                AddReply(0xFA);
                break;
            case 0xEE: AddReply(0xEE); break;
            case 0xF2:
                AddReply(0xFA);
                AddReply(0xAB);
                AddReply(0x83);
                break;
            case 0xF4:
                Clear();
                scanning = 1;
                AddReply(0xFA);
                break;
            case 0xF5:
                scanning = 0;
                scan_code_set = 2;
                typematic = 0x2B;
                Clear();
                AddReply(0xFA);
                break;
            case 0xF6:
                scan_code_set = 2;
                typematic = 0x2B;
                Clear();
                AddReply(0xFA);
                break;
            case 0xF7:
            case 0xF8:
            case 0xF9:
            case 0xFA:
                Clear();
                AddReply(0xFA);
                break;
            // These take a list of keys. Each key byte is acknowledged and otherwise ignored, and
            // the wait lasts until a command byte arrives.
            case 0xFB:
            case 0xFC:
            case 0xFD:
                Clear();
                awaiting_parameter = b;
                AddReply(0xFA);
                break;
            case 0xFE: AddReply(last_byte_sent); break;
            case 0xFF:
                Clear();
                // Keys still held are forgotten, so letting them go after the reset sends nothing.
                // The acknowledgement goes out now and 0xAA follows when the self-test ends.
                std::fill(std::begin(key_table), std::end(key_table), 0);
                scan_code_set = 2;
                typematic = 0x2B;
                leds = 0;
                num_lock = 0;
                scanning = 0;
                self_test_time = t + kResetSelfTest;
                AddReply(0xFA);
                break;
            default: AddReply(0xFE); break;
        }
    } else {
        AddReply(0xFA);
        switch (p) {
            case 0xED:
                leds = b & 7;
                // The fake shifts follow the host's Num Lock light, bit 1 of the parameter.
                num_lock = (b >> 1) & 1;
                break;
            case 0xF0:
                // Parameter 0 asks for the current set, sent after the acknowledgement. Any other
                // value selects a set, and the queue is cleared because its bytes were encoded in
                // the old one.
                if (b == 0) {
                    AddReply(scan_code_set);
                } else {
                    scan_code_set = b == 1 ? 1 : 2;
                    Clear();
                }
                break;
            case 0xF3: typematic = b; break;
            default: awaiting_parameter = p; break;  // key parameters keep coming
        }
    }
    ScheduleNextByte(t);
}

void Keyboard::SerializeState(StateStream& s) {
    s.Array(queue, 64);
    s.Value(queue_head);
    s.Value(queue_count);
    s.Value(overrun_queued);
    s.Array(reply, 4);
    s.Value(reply_count);
    s.Value(last_byte_sent);
    s.Value(awaiting_parameter);
    s.Value(received_byte);
    s.Value(may_send);
    s.Value(scanning);
    s.Value(scan_code_set);
    s.Value(leds);
    s.Value(num_lock);
    s.Value(typematic);
    s.Array(key_table, 256);
    s.Value(typematic_key);
    s.Value(typematic_time);
    s.Value(command_time);
    s.Value(next_byte_time);
    s.Value(self_test_time);
    // Loaded counts and indexes are brought back into range before they address the arrays, and a
    // repeat survives only for a valid key that is held.
    if (s.writing) return;
    queue_head &= 63;
    queue_count = std::min<uint8_t>(queue_count, 64);
    reply_count = std::min<uint8_t>(reply_count, 4);
    leds &= 7;
    typematic &= 0x7F;
    if (scan_code_set != 1) scan_code_set = 2;
    if (typematic_key == 0 || !ValidKey(typematic_key) || !key_table[typematic_key]) {
        typematic_key = 0;
        typematic_time = kNone;
    }
}

// queued_from is the queue length before the event, used as an offset from the head, so this has
// to run before a byte is taken out.
void Keyboard::TraceKey(int sub, int code, int queued_from, int queued) {
    TraceRecord* r = TraceBegin(trace, kTraceKeyboard, 0);
    if (!r) return;
    r->payload[0] = static_cast<uint8_t>(queued);
    r->payload[1] = static_cast<uint8_t>(sub);
    r->payload[2] = static_cast<uint8_t>(code);
    r->payload[3] = queue_count;
    const int shown = std::min(queued, 8);
    r->payload[4] = static_cast<uint8_t>(shown);
    r->payload[5] = scan_code_set;
    for (int i = 0; i < shown; i++) r->payload[8 + i] = queue[(queue_head + queued_from + i) & 63];
}

// Reason 0 means scanning was off, 1 that the queue had no room.
void Keyboard::TraceEvent(int code, int reason) {
    TraceRecord* r = TraceBegin(trace, kTraceKeyboard, 4);
    if (!r) return;
    r->payload[2] = static_cast<uint8_t>(code);
    r->payload[3] = queue_count;
    r->payload[6] = static_cast<uint8_t>(reason);
}

void Keyboard::TraceCommand(uint8_t byte, uint8_t awaited) {
    // The flag marks a command that cut short the wait for a parameter.
    TraceRecord* r = TraceBegin(trace, kTraceKeyboard, 2, (awaited && byte >= 0x80) ? 0x800 : 0);
    if (!r) return;
    r->payload[0] = byte;
    r->payload[1] = 2;
    r->payload[2] = awaited;
    r->payload[3] = queue_count;
    r->payload[5] = scan_code_set;
}
