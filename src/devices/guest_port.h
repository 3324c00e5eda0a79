// Ports through which software inside the machine talks to the emulator:
// the firmware debug console (port 0x402), the guest console (port 0xE9) and
// the guest-tool command ports 0x520/0x521 used by the program's own DOS
// tools to report programs, pass text and read a command line.
#pragma once

#include <cstdint>
#include <string>

struct StateStream;
class TraceLogger;
class Cpu;

// A 64 KB ring of console text, optionally logged line by line.
class BiosDebugConsole {
public:
    static constexpr uint32_t kRingSize = 65536;

    uint8_t text[kRingSize] = {};
    uint32_t start = 0;
    uint32_t count = 0;
    uint64_t total = 0;
    char line[256] = {};
    uint32_t line_length = 0;
    uint8_t enabled = 1;
    uint8_t log_lines = 0;
    uint16_t port = 0x402;
    TraceLogger* trace = nullptr;

    void PutChar(uint8_t byte);
    void Clear();
    // Drops the newest `n` bytes (at most what the ring holds).
    void DropNewest(uint64_t n);
    // Port 0x402 (or 0xE9 for the guest console): reads 0xE9 while enabled.
    uint8_t ReadPort() const { return enabled ? 0xE9 : 0xFF; }
    void WritePort(uint8_t value) {
        if (enabled) PutChar(value);
    }

private:
    void EndLine();
};

// Removes control characters and terminal escape sequences from guest text
// before it reaches the host log; bytes outside printable ASCII become '?'.
std::string SanitizeGuestText(const char* text, size_t length);

struct GuestPortEvent {
    uint32_t sequence = 0;
    uint8_t kind = 0;
};

using GuestPortEventFn = void (*)(void* context, int kind);

class GuestPort {
public:
    static constexpr uint8_t kIdentification = 0x4B;
    static constexpr uint32_t kMaxTextBlock = 4096;
    static constexpr int kEventRing = 16;
    enum EventKind { kLoaded = 1, kBased = 2, kExited = 3, kBreak = 4 };
    // The termination type of a program that DOS would not load; its exit
    // code is then DOS's error code and `name` the path it was asked for.
    static constexpr uint8_t kNotLoaded = 0xFF;

    // Program record.
    uint8_t state = 0;  // 0 none, 1 running, 2 exited
    uint8_t start_flags = 0;
    char name[128] = {};
    uint16_t psp = 0;
    uint16_t entry_cs = 0;
    uint16_t entry_ip = 0;
    uint16_t entry_ss = 0;
    uint16_t entry_sp = 0;
    uint8_t based = 0;
    uint32_t base = 0;
    uint16_t code_seg = 0;
    uint16_t data_seg = 0;
    uint8_t bits = 16;
    uint8_t exit_code = 0;
    uint8_t exit_type = 0;
    // Events.
    uint32_t event_count = 0;
    GuestPortEvent events[kEventRing];
    // Host-to-guest text.
    std::string command_text;
    uint32_t command_pos = 0;
    // DOS information.
    uint8_t dos_info_valid = 0;
    uint32_t list_of_lists = 0;
    uint32_t indos = 0;
    uint16_t dos_version = 0;

    BiosDebugConsole console;
    uint8_t console_enabled = 0;
    uint8_t tool_ports_enabled = 0;
    GuestPortEventFn event_callback = nullptr;
    void* event_context = nullptr;
    Cpu* cpu = nullptr;
    TraceLogger* trace = nullptr;

    GuestPort();

    void Reset();
    // Side-effect-free reads of 0xE9, 0x520 and 0x521.
    uint8_t ReadPort(uint16_t port) const;
    // The I/O bus's step after a read of 0x521.
    void AdvanceCommandText() {
        if (command_pos < command_text.size()) command_pos++;
    }
    void WritePort(uint16_t port, uint8_t value);
    void HandleCommand(uint8_t command);
    void PushEvent(int kind);

    void SerializeState(StateStream& s);  // loading repairs

private:
    bool ReadGuestByte(uint32_t offset, uint8_t* out) const;
};
