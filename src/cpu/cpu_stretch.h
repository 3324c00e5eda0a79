// What the run loop and the stretches of its fully timed and Pentium loops
// share: where a stretch stands, and the stretches themselves. Private to
// src/cpu.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

class CpuTiming;
class Dynarec;

// Where a stretch of the fully timed or Pentium loop stands: EIP and
// EFLAGS, kept out of the processor while the stretch runs, and the run's
// cycles and count.
struct FetchStretch {
    uint32_t at;
    uint32_t flags;
    uint64_t cycles;
    uint32_t count;
    // (The Pentium stretch: it ended where an entry's handler left the
    // instruction to the ordinary one.)
    uint8_t refused = 0;
    // It ended where a transfer arrived at a position with a compiled
    // block or one due to be compiled, for the loop's block dispatch.
    uint8_t at_block = 0;
};

// Like PentiumStretchFacts::kShortStretch, for a stretch that an entry's
// handler ended: before this many instructions, its first entry waits
// PentiumStretchFacts::kShortWait arrivals before it starts another.
constexpr uint32_t kShortRefusedStretch = 16;

// The fully timed loop's general stretch (RunTimedStretch; with kBus the
// 386 bus-timed loop's), its stretch on code the modelled cache holds
// (RunCachedCodeStretch) and the Pentium loop's stretch (RunPentiumStretch);
// each says more where it is defined. They return at the first instruction
// they do not take, with s where they stopped, for the loop's general path
// to run it.
template <bool kFilter, bool kBus = false>
void RunTimedStretch(Cpu& cpu, CpuTiming& t, FetchStretch& s, uint64_t start, uint32_t target, uint32_t generation,
                     uint64_t size_key, Dynarec* blocks);
extern template void RunTimedStretch<true>(Cpu&, CpuTiming&, FetchStretch&, uint64_t, uint32_t, uint32_t, uint64_t,
                                           Dynarec*);
extern template void RunTimedStretch<false>(Cpu&, CpuTiming&, FetchStretch&, uint64_t, uint32_t, uint32_t, uint64_t,
                                            Dynarec*);
extern template void RunTimedStretch<false, true>(Cpu&, CpuTiming&, FetchStretch&, uint64_t, uint32_t, uint32_t,
                                                  uint64_t, Dynarec*);
void RunCachedCodeStretch(Cpu& cpu, CpuTiming& t, FetchStretch& s, uint64_t start, uint32_t target, uint64_t size_key,
                          Dynarec* blocks);
void RunPentiumStretch(Cpu& cpu, const CpuTiming& t, FetchStretch& s, uint64_t start, uint32_t target,
                       uint64_t size_key);
