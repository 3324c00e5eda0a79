#pragma once
// Text typed into the emulated keyboard as timed presses and releases on a
// US layout, for one owner at a time: 1 the clipboard paste, 2 MCP typing.

#include <cstddef>
#include <cstdint>
#include <vector>

struct TypingEvent {
    int32_t kind;  // 0 press, 1 release, 2 wait
    int32_t code;  // PC key code (set-1 make code)
    int32_t frames;
};

struct TypingQueue {
    std::vector<TypingEvent> events;
    size_t position = 0;
    std::vector<int32_t> held;
    bool waiting = false;
    uint64_t due_frame = 0;
    int32_t owner = 0;
    int32_t dropped = 0;
};

// The keys being typed for a text.
struct TypingQueueModule {
    TypingQueue queue;
};
TypingQueueModule& typing_queue_module();

// Index of the first character without a key, or -1; `missing` gets how
// many characters have none.
int typing_queue_check_text(const char* text, int* missing);
int typing_queue_start(const char* text, int frames_per_step, int owner);
bool typing_queue_update(int owner);
void typing_queue_cancel();
// Key code (0 none), Shift needed, and the bytes the character takes.
int typing_queue_decode_char(const char* text, bool* shift, int* length);
void typing_queue_push(int kind, int code, int frames);
void typing_queue_reset();
