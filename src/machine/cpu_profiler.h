#pragma once
// Machine time spent per guest function and per interrupt vector, for the
// debugger's profiler window and tools. The processor's call tracking pushes
// and pops the frames; this keeps the table, its hash index and the clock.

#include <cstdint>
#include <memory>

struct ProfileEntry {
    uint64_t tracked = 0;    // kept by the call tracking
    uint64_t self_time = 0;  // profiler clock ticks
    uint32_t key = 0;        // linear address of the function
    uint32_t calls = 0;
    uint32_t value_a = 0;
    int32_t value_b = -1;
    uint32_t value_c = 0;
    uint8_t vector = 0;
    uint8_t kind = 0;  // 1 function, 2 interrupt
};

struct ProfileFrame {
    uint32_t address = 0;
    uint64_t enter_time = 0;
    uint64_t child_time = 0;
    uint16_t entry = 0;
    uint8_t kind = 0;
    uint8_t vector = 0;
    uint8_t first = 0;  // the outermost activation of its function (not a recursive call)
};

class CpuProfiler {
public:
    static constexpr uint32_t kMaxEntries = 8192;
    static constexpr uint32_t kIndexSize = 16384;
    static constexpr uint16_t kNoEntry = 0xFFFF;
    static constexpr int kMaxFrames = 256;

    CpuProfiler();

    std::unique_ptr<ProfileEntry[]> entries;
    std::unique_ptr<uint16_t[]> index;
    uint32_t entry_count = 0;
    ProfileFrame frames[kMaxFrames];
    int32_t depth = 0;
    uint8_t running = 0;
    uint8_t enabled = 0;
    uint8_t requested = 0;
    uint64_t last_sample = 0;
    uint64_t total_charged = 0;
    uint64_t nested_time = 0;
    uint32_t frame_counter = 0;  // cleared by Reset; the run loop counts frames in it
    const uint64_t* clock_source;
    uint32_t clock_rate = 28636360;

    void Reset();
    uint64_t CurrentTime() const;
    void Accumulate();
    void UpdateRunning();
    uint16_t FindOrAddFunction(uint32_t address, uint8_t vector, uint8_t kind);
    void InitEntry(uint32_t number, uint32_t address, uint8_t vector, uint8_t kind);
    // New clock rate: charges the time so far, clears the stack and restarts the clock.
    void SetClockRate(uint32_t rate);
    // The call tracking's feed: a function or interrupt handler entered at
    // `address`, and the newest entry left. Self time goes to the function
    // on top, inclusive time (without nested interrupts) to the outermost
    // activation of each function.
    void Enter(uint32_t address, uint8_t vector, bool interrupt);
    void Exit();
};
