// The call tracking's feed into the profiler, on a clock the test moves by
// hand: self and inclusive time, recursion and interrupt handlers.
#include <gtest/gtest.h>

#include "machine/cpu_profiler.h"

namespace {

struct Feed {
    uint64_t clock = 1000;
    CpuProfiler p;
    Feed() {
        p.clock_source = &clock;
        p.Reset();
        p.enabled = p.requested = 1;
        p.UpdateRunning();
    }
    const ProfileEntry& At(uint32_t address, uint8_t kind, uint8_t vector = 0) {
        return p.entries[p.FindOrAddFunction(address, vector, kind)];
    }
};

TEST(ProfilerFeed, InclusiveTimeLeavesOutNestedInterrupts) {
    Feed f;
    f.clock += 10;  // outside any function
    f.p.Enter(0x100, 0, false);
    f.clock += 20;
    f.p.Enter(0x200, 0x08, true);  // a timer interrupt inside the function
    f.clock += 5;
    f.p.Exit();
    f.clock += 30;
    f.p.Exit();
    const ProfileEntry& function = f.At(0x100, 1);
    EXPECT_EQ(function.calls, 1u);
    EXPECT_EQ(function.self_time, 50u);
    EXPECT_EQ(function.tracked, 50u) << "the handler's 5 ticks are not the function's";
    EXPECT_EQ(function.value_a, 1u);
    EXPECT_EQ(function.value_b, 50);
    EXPECT_EQ(function.value_c, 50u);
    const ProfileEntry& handler = f.At(0x200, 2, 0x08);
    EXPECT_EQ(handler.tracked, 5u);
    EXPECT_EQ(f.p.entries[0].self_time, 10u);
    EXPECT_EQ(f.p.total_charged, 65u);
}

TEST(ProfilerFeed, RecursionCompletesTheOutermostCallOnly) {
    Feed f;
    f.p.Enter(0x100, 0, false);
    f.clock += 4;
    f.p.Enter(0x100, 0, false);
    f.clock += 6;
    f.p.Exit();
    f.p.Exit();
    f.p.Exit();  // a return with the ring empty changes nothing
    const ProfileEntry& e = f.At(0x100, 1);
    EXPECT_EQ(e.calls, 2u);
    EXPECT_EQ(e.value_a, 1u);
    EXPECT_EQ(e.tracked, 10u);
    EXPECT_EQ(f.p.depth, 0);
}

TEST(ProfilerFeed, StoppedProfilerTakesNothing) {
    Feed f;
    f.p.enabled = 0;
    f.p.UpdateRunning();
    f.p.Enter(0x100, 0, false);
    EXPECT_EQ(f.p.depth, 0);
    EXPECT_EQ(f.p.entry_count, 1u);  // the root only
}

}  // namespace
