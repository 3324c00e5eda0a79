/*
 * Charges machine time to guest functions and interrupt vectors with a shadow call stack. Enter
 * and Exit first call Accumulate, which gives the time since last_sample to the entry on top, so
 * self time is settled before the stack changes. A hash index finds entries in a fixed table,
 * whose entry 0 takes time that belongs to no listed function. Changing the clock rate or the
 * running state settles the time and empties the stack.
 */
#include "machine/cpu_profiler.h"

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
    // Bytes of 0xFF make every slot kNoEntry, which marks it empty.
    if (index) std::memset(index.get(), 0xFF, sizeof(uint16_t) * kIndexSize);
    // Entry 0 is not in the index, so no lookup finds it, and the first function gets number 1.
    if (entries) InitEntry(0, 0, 0, 0);
    depth = 0;
    nested_time = 0;
    last_sample = CurrentTime();
}

uint64_t CpuProfiler::CurrentTime() const {
    uint64_t t = *clock_source;
    if (clock_rate == kMachineHz) return t;
    uint64_t rate = clock_rate;
    // Whole seconds and the rest are scaled apart to keep the products small. At rate 1000, t =
    // 42954540 is 1.5 seconds and gives 1000 + 500 = 1500.
    return rate * (t / kMachineHz) + rate * (t % kMachineHz) / kMachineHz;
}

void CpuProfiler::Accumulate() {
    if (!running) return;
    uint64_t now = CurrentTime();
    // A clock that stands still or went back charges nothing; the subtraction below would wrap.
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
    // Runs before the switch: stopping charges the last stretch, while starting charges nothing
    // because running is still 0.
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
    // The shift leaves 14 bits, 0 to 16383, matching kIndexSize; the two must change together.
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
        // Interrupts match by vector alone, so a handler that moves keeps its entry. Comparing the
        // kind separates a function whose address equals an interrupt's key.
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

void CpuProfiler::Enter(uint32_t address, uint8_t vector, bool interrupt) {
    if (!running || !entries) return;
    Accumulate();
    uint16_t entry = FindOrAddFunction(address, interrupt ? vector : 0, interrupt ? 2 : 1);
    if (entry == kNoEntry) entry = 0;
    if (depth >= kMaxFrames) {
        // At 256 frames the oldest is dropped, so the innermost calls stay tracked.
        std::memmove(&frames[0], &frames[1], sizeof(ProfileFrame) * (kMaxFrames - 1));
        depth = kMaxFrames - 1;
    }
    bool first = true;
    if (!interrupt) {
        for (int32_t i = depth - 1; i >= 0; --i) {
            // The search stops at an interrupt, so a function called from a handler counts as
            // outermost there even if the interrupted code was inside it.
            if (frames[i].kind == 2) break;
            if (frames[i].entry == entry) {
                first = false;
                break;
            }
        }
    }
    ++entries[entry].calls;
    ProfileFrame& f = frames[depth++];
    f.address = address;
    f.enter_time = last_sample;
    f.child_time = nested_time;
    f.entry = entry;
    f.kind = interrupt ? 2 : 1;
    f.vector = vector;
    f.first = first ? 1 : 0;
}

void CpuProfiler::Exit() {
    if (!running || !entries || depth <= 0) return;
    Accumulate();
    const ProfileFrame f = frames[--depth];
    const uint64_t spent = last_sample - f.enter_time;
    const uint64_t nested = nested_time - f.child_time;
    // Entered at 100 with nested_time 20 and left at 200 with 50, a function spent 100, of which
    // 30 in interrupts, so 70 is charged.
    const uint64_t inclusive = spent > nested ? spent - nested : 0;
    ProfileEntry& e = entries[f.entry < kMaxEntries ? f.entry : 0];
    // Inner recursive calls are skipped, as the outermost one already covers their time.
    if (f.first) {
        e.tracked += inclusive;
        ++e.value_a;
        const uint32_t time = inclusive > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(inclusive);
        if (e.value_b < 0 || time < uint32_t(e.value_b)) e.value_b = int32_t(time);
        if (time > e.value_c) e.value_c = time;
    }
    // Interrupts nested in this one have added their own time already, and inclusive leaves it
    // out, so nothing is counted twice.
    if (f.kind == 2) nested_time += inclusive;
}
