// The five run loops on the small test machine: basic, Pentium, the 386
// bus model alone, the 486 cycle tables alone, and the 486 with both (its
// cache off and on). Main RAM with one page of slow video memory among the
// data, so bus waits differ between accesses.

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu/timing/cpu_timing.h"
#include "interp_machine.h"

enum class Timing { kBasic, kPentium, kBus386, kCycles486, kFull486, kFull486Cached };

inline int FamilyOf(Timing timing) {
    switch (timing) {
        case Timing::kPentium: return 5;
        case Timing::kCycles486:
        case Timing::kFull486:
        case Timing::kFull486Cached: return 4;
        default: return 3;
    }
}

// The page kinds the bus models read; one table may serve several machines.
inline std::vector<uint8_t> TestPageKinds() {
    std::vector<uint8_t> kinds(MemoryBus::kPageCount, 0);
    for (uint32_t i = 0; i < (InterpMachine::kRamSize >> 12); ++i) kinds[i] = PAGE_KIND_DRAM;
    kinds[0x40] = PAGE_KIND_VIDEO;
    return kinds;
}

// Gives m the timing model of the loop; t and kinds must outlive m's runs.
inline void ApplyTiming(InterpMachine& m, CpuTiming& t, Timing timing, std::vector<uint8_t>& kinds) {
    CpuTiming::BuildCycleTables();
    Cpu& c = m.cpu;
    if (timing == Timing::kPentium) {
        c.timing = &t;
        c.timing_state.cycle_tables = 1;
        c.pentium_timing = 1;
        t.pentium_memory_wait = 0x180;  // 1.5 cycles: the fraction carries
    } else if (timing != Timing::kBasic) {
        c.timing = &t;
        c.timing_state.page_kinds = kinds.data();
        c.timing_state.cycle_tables = timing == Timing::kBus386 ? 0 : 1;
        if (timing == Timing::kBus386) {
            t.ConfigureBusTiming(c, &kBusTiming386Dx33, kBusTiming386Dx33.memory, 32, 33000000, 33000000);
        } else if (timing != Timing::kCycles486) {
            if (timing == Timing::kFull486Cached) {
                t.cache_timing = 1;
                t.cacheable_kinds = 2;
                c.cr0 &= ~CR0_CD;
                c.cache_line_mask = 8 * 64 - 1;
            }
            t.ConfigureBusTiming(c, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000, 33000000);
        }
        m.context.recheck = 0;  // raised by the change of timing, as the scheduler clears it
    }
}

// What the timing models carry from one instruction to the next must agree
// between two machines that ran the same code.
inline void ExpectSameTimingState(const Cpu& a, const Cpu& b) {
    ASSERT_EQ(a.pairing_state, b.pairing_state);
    ASSERT_EQ(a.interlock_mask, b.interlock_mask);
    ASSERT_EQ(a.pentium_cycle_fraction, b.pentium_cycle_fraction);
    ASSERT_EQ(a.timing_state.jump_target_components, b.timing_state.jump_target_components);
    ASSERT_EQ(a.timing_state.wait_accumulator, b.timing_state.wait_accumulator);
    ASSERT_EQ(a.timing_state.prefetch_backlog, b.timing_state.prefetch_backlog);
    ASSERT_EQ(a.timing_state.last_dram_row, b.timing_state.last_dram_row);
    ASSERT_EQ(std::memcmp(a.cache_tags, b.cache_tags, sizeof(a.cache_tags)), 0);
}
