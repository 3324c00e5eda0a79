/*
 * Charges elapsed clock time to the function entry on top of a frame stack, or to entry 0 when no
 * stored frame is on top. Entries sit in a fixed array and are found through an open-addressed
 * hash index of 16-bit numbers. A change of clock rate or running state first charges the time so
 * far, then empties the stack and restarts from the present time.
 */
#include "cpu_profiler.h"

#include <cstring>

namespace {
const uint64_t kZeroClock = 0;
constexpr uint64_t kMachineHz = 28636360;
}  // namespace

CpuProfiler::CpuProfiler()
    : entries(new ProfileEntry[kMaxEntries]), index(new uint16_t[kIndexSize]), clock_source(&kZeroClock) {
    Reset();
}

void CpuProfiler::Reset() {
    entry_count = 0;
    total_charged = 0;
    frame_counter = 0;
    // Filling bytes with 0xFF marks the slots free only while kNoEntry is 0xFFFF.
    if (index) std::memset(index.get(), 0xFF, sizeof(uint16_t) * kIndexSize);
    if (entries) InitEntry(0, 0, 0, 0);
    depth = 0;
    nested_time = 0;
    last_sample = CurrentTime();
}

uint64_t CpuProfiler::CurrentTime() const {
    uint64_t t = *clock_source;
    if (clock_rate == kMachineHz) return t;
    uint64_t rate = clock_rate;
    // Whole seconds and the remainder are scaled apart, because rate * t would in time overflow 64
    // bits.
    return rate * (t / kMachineHz) + rate * (t % kMachineHz) / kMachineHz;
}

void CpuProfiler::Accumulate() {
    if (!running) return;
    uint64_t now = CurrentTime();
    if (now <= last_sample) return;
    uint64_t delta = now - last_sample;
    uint32_t e = 0;
    if (depth > 0 && depth <= kMaxFrames) e = frames[depth - 1].entry;
    if (entries && e < kMaxEntries) entries[e].self_time += delta;
    total_charged += delta;
    last_sample = now;
}

void CpuProfiler::UpdateRunning() {
    uint8_t want = (enabled && requested && entries && index) ? 1 : 0;
    if (want == running) return;
    // Charged under the old running value: switching off books the last slice, switching on books
    // nothing.
    Accumulate();
    running = want;
    depth = 0;
    nested_time = 0;
    last_sample = CurrentTime();
}

void CpuProfiler::InitEntry(uint32_t number, uint32_t address, uint8_t vector, uint8_t kind) {
    if (number >= kMaxEntries) return;
    ProfileEntry& e = entries[number];
    e = ProfileEntry();
    e.key = address;
    e.vector = vector;
    e.kind = kind;
    if (entry_count <= number) entry_count = number + 1;
}

uint16_t CpuProfiler::FindOrAddFunction(uint32_t address, uint8_t vector, uint8_t kind) {
    if (!entries || !index) return kNoEntry;
    uint32_t key = kind == 2 ? (static_cast<uint32_t>(vector) | 0x80000000u) : address;
    // The shift leaves 14 bits, 0 to 16383, and the probe wraps by mask, so kIndexSize must be a
    // power of two no smaller than 16384.
    uint32_t slot = (key * 0x9E3779B1u) >> 18;
    for (uint32_t probes = 0; probes < kIndexSize; ++probes) {
        uint16_t n = index[slot];
        if (n == kNoEntry) {
            if (entry_count >= kMaxEntries) return kNoEntry;
            uint32_t number = entry_count;
            InitEntry(number, address, vector, kind);
            index[slot] = static_cast<uint16_t>(number);
            return static_cast<uint16_t>(number);
        }
        const ProfileEntry& e = entries[n];
        bool match = e.kind == kind && (kind == 2 ? e.vector == vector : e.key == address);
        if (match) return n;
        slot = (slot + 1) & (kIndexSize - 1);
    }
    return kNoEntry;
}

void CpuProfiler::SetClockRate(uint32_t rate) {
    Accumulate();
    clock_rate = rate ? rate : static_cast<uint32_t>(kMachineHz);
    depth = 0;
    nested_time = 0;
    last_sample = CurrentTime();
}
