// The cost of a page walk whose tables lie outside RAM: each table entry
// read through the memory bus is charged as a 32-bit access of its page's
// kind (the EGA/CGA kind twice its wide wait), on the bus-timed models in
// the wait accumulator and on the Pentium in the carried cycles; tables in
// RAM, read through host pages, cost nothing here.

#include <gtest/gtest.h>

#include <vector>

#include "common/cpu_rig.h"
#include "cpu/timing/cpu_timing.h"

namespace {

struct WalkRig : cpu_test::Rig {
    CpuTiming timing;
    std::vector<uint8_t> kinds;

    WalkRig(int family, const ModelBusTiming* model, bool pentium, uint32_t hz)
        : Rig(family), kinds(MemoryBus::kPageCount, 0) {
        CpuTiming::BuildCycleTables();
        Cpu& k = c();
        Protected();
        for (uint32_t i = 0; i < (cpu_test::kRamSize >> 12); ++i) kinds[i] = PAGE_KIND_DRAM;
        k.timing_state.page_kinds = kinds.data();
        k.pentium_timing = pentium ? 1 : 0;
        k.timing = &timing;
        timing.ConfigureBusTiming(k, model, model->memory, 32, hz, hz / 2);
    }
    ~WalkRig() { c().timing = nullptr; }

    // Translates `linear` with the page directory at `directory`.
    void Walk(uint32_t directory, uint32_t linear) {
        Cpu& k = c();
        k.cr3 = directory;
        k.WriteCr0(k.cr0 | CR0_PG | CR0_PE);
        k.FlushTlb();
        uint32_t physical = 0;
        EXPECT_TRUE(k.TranslateLinear(linear, false, &ctx, &physical, false)) << int(k.pending.vector);
    }
};

TEST(PageWalkCharge, TablesOutsideRamCostTheirPageKinds) {
    // The directory at 3 MB, where no memory answers (all ones: a present,
    // accessed entry naming the table at FFFFF000); its page is device
    // memory, the table's the EGA/CGA kind.
    constexpr uint32_t kDirectory = 0x300000;
    const struct {
        const char* what;
        int family;
        const ModelBusTiming* model;
        bool pentium;
        uint32_t hz;
    } models[] = {
        {"386DX-33", 3, &kBusTiming386Dx33, false, 33000000},
        {"486DX2-66", 4, &kBusTiming486Dx2, false, 66000000},
        {"Pentium 90", 5, &kBusTimingP90, true, 90000000},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.what);
        WalkRig rig(m.family, m.model, m.pentium, m.hz);
        rig.kinds[kDirectory >> 12] = PAGE_KIND_MMIO;
        rig.kinds[0xFFFFF] = PAGE_KIND_EGA_CGA;
        Cpu& k = rig.c();
        const BusTiming& b = rig.timing.active_timing;
        k.timing_state.wait_accumulator = 0;
        rig.timing.carried_cycles = 0;
        rig.Walk(kDirectory, 0x1000);
        if (m.pentium) {
            const uint32_t expected = rig.timing.pentium_kind_costs[2 * PAGE_KIND_MMIO + TIMING_READ] +
                                      rig.timing.pentium_kind_costs[2 * PAGE_KIND_EGA_CGA + TIMING_READ];
            ASSERT_GT(expected, 0u);
            EXPECT_EQ(rig.timing.carried_cycles, expected);
            EXPECT_EQ(k.timing_state.wait_accumulator, 0u);
        } else {
            ASSERT_TRUE(k.timing_state.bus_timing);
            const uint32_t expected =
                b.wait[PAGE_KIND_MMIO][TIMING_READ] + 2 * b.wait[WAIT_ROW_EGA_CGA_WIDE][TIMING_READ];
            ASSERT_GT(expected, 0u);
            EXPECT_EQ(k.timing_state.wait_accumulator, expected);
        }

        // Identity tables in RAM: read and marked through host pages, free,
        // and free too while a debug register makes the marks go through the
        // bus (watching a program never changes its timing).
        for (bool watched : {false, true}) {
            SCOPED_TRACE(watched ? "watched" : "plain");
            WalkRig ram(m.family, m.model, m.pentium, m.hz);
            ram.IdentityPaging();
            if (watched) {
                ram.c().dr[7] = 0x1;
                ram.c().UpdateSlowAccess();
                ASSERT_TRUE(ram.c().slow_access);
            }
            ram.c().timing_state.wait_accumulator = 0;
            ram.timing.carried_cycles = 0;
            ram.Walk(cpu_test::Rig::kPageDir, 0x5000);
            EXPECT_EQ(ram.R32(cpu_test::Rig::kPageDir + 0x1000 + 4 * 5) & 0x20, 0x20u);  // marked accessed
            EXPECT_EQ(ram.c().timing_state.wait_accumulator, 0u);
            EXPECT_EQ(ram.timing.carried_cycles, 0u);
        }
    }
}

}  // namespace
