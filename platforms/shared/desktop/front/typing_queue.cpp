/*
 * Turns text into press, release and wait events for an emulated US keyboard and plays them out
 * against emu_frame_count. typing_queue_start cancels the typing in progress, queues the events
 * and records the owner. That owner then calls typing_queue_update repeatedly, and each call runs
 * events up to the next wait. Everything works on one shared queue, whose `held` list names the
 * keys still down so that a cancel can release them.
 */
#include "front/typing_queue.h"

#include <algorithm>
#include <cstring>

#include "front/emu.h"
#include "machine/korvane_core.h"

TypingQueueModule& typing_queue_module() {
    static TypingQueueModule state;
    return state;
}

namespace {
constexpr int kShiftCode = 42;
// An index into kPlain or kShifted also picks the key in kPunctCodes, so the three must keep the
// same order. Space comes last because it has no shifted partner.
constexpr const char* kPlain = "-=[]\\;',./` ";
constexpr const char* kShifted = "_+{}|:\"<>?~";
constexpr int kPunctCodes[] = {12, 13, 26, 27, 43, 39, 40, 51, 52, 53, 41, 57};
}  // namespace

int typing_queue_decode_char(const char* text, bool* shift, int* length) {
    *shift = false;
    *length = 0;
    if (!text || !text[0]) return 0;
    unsigned char c = (unsigned char)text[0];
    *length = 1;
    if (c >= 0x80) {
        // One UTF-8 sequence is one character without a key.
        while (((unsigned char)text[*length] & 0xC0) == 0x80) ++*length;
        return 0;
    }
    if (c == '\r') {
        // A CR LF pair is one Enter, not two.
        if (text[1] == '\n') *length = 2;
        return 28;
    }
    if (c == '\n') return 28;
    if (c == 8) return 14;
    if (c == 9) return 15;
    // Digit keys run from 1 to 9 and then 0: '1' is 2, '9' is 10 and '0' is 11.
    if (c >= '1' && c <= '9') return 2 + (c - '1');
    if (c == '0') return 11;
    char lower = (char)((c >= 'A' && c <= 'Z') ? c + 32 : c);
    static const char* const kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const int kRowBase[] = {16, 30, 44};
    for (int r = 0; r < 3; ++r) {
        const char* at = std::strchr(kRows[r], lower);
        if (lower >= 'a' && lower <= 'z' && at) {
            *shift = c >= 'A' && c <= 'Z';
            // 'G' is at index 4 of the second row: 30 + 4 = 34, with Shift.
            return kRowBase[r] + (int)(at - kRows[r]);
        }
    }
    const char* bang = "!@#$%^&*()";
    if (const char* at = std::strchr(bang, (char)c)) {
        *shift = true;
        return 2 + (int)(at - bang);
    }
    if (const char* at = std::strchr(kPlain, (char)c)) return kPunctCodes[at - kPlain];
    if (const char* at = std::strchr(kShifted, (char)c)) {
        *shift = true;
        return kPunctCodes[at - kShifted];
    }
    return 0;
}

int typing_queue_check_text(const char* text, int* missing) {
    int first = -1, count = 0, index = 0;
    for (const char* p = text; p && *p; ++index) {
        bool shift;
        int length;
        if (typing_queue_decode_char(p, &shift, &length) == 0) {
            if (first < 0) first = index;
            ++count;
        }
        p += length;
    }
    if (missing) *missing = count;
    return first;
}

void typing_queue_push(int kind, int code, int frames) {
    typing_queue_module().queue.events.push_back({kind, code, frames});
}

void typing_queue_reset() {
    typing_queue_module().queue.events.clear();
    typing_queue_module().queue.held.clear();
    typing_queue_module().queue.position = 0;
    typing_queue_module().queue.waiting = false;
    typing_queue_module().queue.due_frame = 0;
    typing_queue_module().queue.owner = 0;
}

void typing_queue_cancel() {
    // Without these releases the machine would go on seeing the keys held down.
    for (int32_t code : typing_queue_module().queue.held) emu_pc_key_up(code);
    typing_queue_reset();
}

int typing_queue_start(const char* text, int frames_per_step, int owner) {
    typing_queue_cancel();
    // typing_queue_reset leaves this count alone, so it can still be read after the typing ends.
    typing_queue_module().queue.dropped = 0;
    int queued = 0;
    for (const char* p = text; p && *p;) {
        bool shift;
        int length;
        int code = typing_queue_decode_char(p, &shift, &length);
        p += length;
        if (code == 0) continue;
        // 'A' becomes press 42, press 30, wait, release 30, release 42, wait. The second wait
        // separates the presses of a doubled letter.
        if (shift) typing_queue_push(0, kShiftCode, 0);
        typing_queue_push(0, code, 0);
        typing_queue_push(2, 0, frames_per_step);
        typing_queue_push(1, code, 0);
        if (shift) typing_queue_push(1, kShiftCode, 0);
        typing_queue_push(2, 0, frames_per_step);
        ++queued;
    }
    if (queued == 0)
        typing_queue_reset();
    else
        typing_queue_module().queue.owner = owner;
    return queued;
}

// Returns true while typing is still under way for this owner; owner 0 means the queue is idle.
bool typing_queue_update(int owner) {
    TypingQueue& q = typing_queue_module().queue;
    if (owner != q.owner || q.owner == 0) return false;
    // Only owner 1 is cancelled by a media load or a machine that is off.
    if (owner == 1 && (emu_media_loading != 0 || !emu_core || !emu_core->powered)) {
        typing_queue_cancel();
        return false;
    }
    if (q.waiting) {
        if (emu_frame_count < q.due_frame) return true;
        q.waiting = false;
    }
    for (;;) {
        if (q.position >= q.events.size()) {
            typing_queue_reset();
            return false;
        }
        TypingEvent e = q.events[q.position++];
        if (e.kind == 2) {
            // Counted from the current frame, so late calls stretch the typing instead of bunching
            // keys together. Even a wait of 0 ends this call.
            q.due_frame = emu_frame_count + (uint64_t)(e.frames > 0 ? e.frames : 0);
            q.waiting = true;
            return true;
        }
        if (e.kind == 1) {
            emu_pc_key_up(e.code);
            q.held.erase(std::remove(q.held.begin(), q.held.end(), e.code), q.held.end());
        } else if (emu_pc_key_down(e.code)) {
            q.held.push_back(e.code);
        } else {
            // A refused press is counted and not listed as held, though its release is still sent
            // later.
            ++q.dropped;
        }
    }
}
