// What the run loops keep between runs beside the architectural state: the
// decoded-instruction cache and what the timed stretches keep per slot of
// it. The processor holds one (Cpu::run_state); only the run loops, the
// stretches, the recompiler and the tests that look at the cache include
// this, so a change to an entry rebuilds neither the devices nor the front.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/cpu_decode_cache.h"
#include "cpu/stretch_facts.h"

struct CpuRunState {
    // The decoded-instruction cache of the basic and Pentium run loops
    // (allocated on the first run); Cpu::decode_cache_off runs every
    // instruction through the ordinary dispatch instead.
    std::vector<DecodeCacheEntry> decode_cache;
    // Per slot, the linear address of the last cacheable instruction seen
    // there: an entry is filled only when the same instruction comes back,
    // so code that runs once (most of a boot) costs no fill.
    std::vector<uint32_t> decode_cache_seen;
    // Per slot, the timing facts of the entry there (the 386 and 486 loops).
    std::vector<DecodeTimingFacts> decode_cache_timing;
    // Per slot, the linear address of the entry there (all ones: empty). The
    // run loops look here first: most instructions of general code have no
    // entry, and this small table stays in the host's nearest cache where
    // the entries do not.
    std::vector<uint32_t> decode_cache_tags;
    // Per slot, what the Pentium loop's stretch keeps (allocated with the
    // cache).
    std::vector<PentiumStretchFacts> decode_cache_pentium;
    // The loops the fully timed stretch charges a pass at a time, by the
    // linear address of their first instruction, and one being recorded
    // (allocated with the cache).
    std::vector<TimedLoopPass> timed_loop_passes;
};
