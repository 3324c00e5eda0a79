// The fully timed loop's code-fetch charge of a cached instruction, reused
// from what the slot's timing facts remember. Apart from cpu_timing.h so
// that the facts' layout reaches only the run loops, their stretches and
// the recompiler's charges.
#pragma once

#include "cpu/stretch_facts.h"
#include "cpu/timing/cpu_timing.h"

inline __attribute__((always_inline)) void CpuTiming::ChargeFetchRemembered(Cpu& cpu, DecodeTimingFacts& d,
                                                                            uint32_t generation, uint32_t code_linear,
                                                                            uint32_t len, bool taken) {
    auto& ts = cpu.timing_state;
    const uint8_t jumped = d.access_class == 13 || (d.access_class == 14 && taken);
    if (d.fetch_generation == generation && d.fetch_key == DecodeTimingFacts::FetchKey(ts.prefetch_backlog, jumped)) {
        ts.jump_target_components = 0;
        ts.prefetch_backlog = d.fetch_backlog_out;
        uint32_t w = ts.wait_accumulator + d.fetch_adds;
        if (jumped) {
            cpu.step_cycles += uint64_t(int64_t(int32_t(w) >> 16));
            w &= 0xFFFF;
        }
        ts.wait_accumulator = w;
        return;
    }
    const uint32_t backlog_in = ts.prefetch_backlog;
    const uint32_t wait_in = ts.wait_accumulator;
    const uint64_t step_in = cpu.step_cycles;
    ChargeKnownAccesses(cpu, d.access_class, d.access_width, 0, code_linear, len, taken, true);
    // Only a charge through the prefetch queue is a function of the backlog
    // alone (the modelled cache's line tags are state of their own). With
    // paging off the next instruction's physical address is its linear one.
    if (active_timing.fetch_cycles_per_byte[PageKind(cpu, code_linear + len)] == 0 || backlog_in > 0xFFFF ||
        ts.prefetch_backlog > 0xFFFF || cpu.step_cycles < step_in)
        return;
    const uint32_t whole = uint32_t(cpu.step_cycles - step_in);
    if (whole > 0x7FFF) return;
    d.fetch_generation = generation;
    d.fetch_key = DecodeTimingFacts::FetchKey(backlog_in, jumped);
    d.fetch_backlog_out = uint16_t(ts.prefetch_backlog);
    d.fetch_adds = (whole << 16) + ts.wait_accumulator - wait_in;
}
