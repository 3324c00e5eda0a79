// The machine build installs each model's timing tables, adjusted for the
// video card and the network card.
#include <gtest/gtest.h>

#include <memory>

#include "cpu/cpu.h"
#include "cpu/timing/cpu_timing.h"
#include "machine/korvane_core.h"
#include "machine/korvane_core_access.h"

namespace {

// Builds a core in the order the tests rely on: settings are stored first, so the configuration
// check, device creation and timing model all run with them in place. A key given twice keeps its
// last value. The caller owns the result.
std::unique_ptr<KorvaneCore> MakeCore(std::initializer_list<std::pair<int, int32_t>> settings) {
    auto core = std::make_unique<KorvaneCore>();
    for (auto [k, v] : settings) core->machine_settings[k] = v;
    core->CheckConfiguration();
    core->CreateDevices();
    core->ApplyTimingModel();
    return core;
}

TEST(MachineTiming, BusModelByModel) {
    struct Case {
        const char* name;
        int model;
        uint8_t bus_timing;
        uint32_t dram_read;    // 16.16 cycles in the active record
        // The 8.8 value 192 is 192/256 = 0.75 cycle, while 0x60000 in 16.16 is 6.0 cycles.
        uint32_t memory_wait;  // Pentium 8.8 wait per access
    } cases[] = {
        {"386SX-20: one bus clock per RAM read", 0, 1, 0x10000, 0},
        {"486DX2-66 with the cache disabled at reset", 2, 1, 0x60000, 0},
        {"Pentium 133: no bus record, a wait per access", 7, 0, 0, 192},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto core = MakeCore({{kSetModel, tc.model}});
        // This holds for the Pentium row too, so its expected zero bus_timing does not come from a
        // null table pointer.
        ASSERT_NE(kMachineModels[tc.model].bus_timing, nullptr);
        EXPECT_EQ(CoreDevices(core).cpu->timing_state.bus_timing, tc.bus_timing);
        EXPECT_EQ(core->cpu_timing->active_timing.access[1][0], tc.dram_read);
        EXPECT_EQ(core->cpu_timing->pentium_memory_wait, tc.memory_wait);
    }
}

TEST(MachineTiming, EightBitVideoRaisesTheWindowWaits) {
    // EGA on the 386SX-20: 1270 ns at 20 MHz is 6502/256 bus clocks more.
    auto core = MakeCore({{kSetModel, 0}, {kSetVideo, 1}});
    // A setting that did not reach the running configuration stops the test here, before any wait
    // is compared.
    ASSERT_EQ(core->running_config.video_card, 1);
    // 1270 ns x 20 MHz is 25.4 clocks, or 6502 in 1/256 units. The factor 256 turns 8.8 into
    // 16.16, giving 9676/256, about 37.8 cycles.
    EXPECT_EQ(core->cpu_timing->active_timing.wait[6][0], (3174u + 6502u) * 256u);
    // The increase counts twice in this entry.
    EXPECT_EQ(core->cpu_timing->active_timing.wait[9][1], (6860u + 2u * 6502u) * 256u);
    EXPECT_EQ(kBusTiming386Sx20.a[5], 3174) << "the model's own table stays untouched";
}

TEST(MachineTiming, VlBusCardUsesTheSlotTimes) {
    auto core = MakeCore({{kSetModel, 2}, {kSetVideo, 4}});
    ASSERT_EQ(core->running_config.video_card, 4);
    // 4096/256 bus clocks at a clock ratio of 2.
    EXPECT_EQ(core->cpu_timing->configured_timing.access[2][0], 4096u * 2u * 256u);
    // 1280/256 is 5 bus clocks, so 10 CPU cycles.
    EXPECT_EQ(core->cpu_timing->configured_timing.access[2][1], 1280u * 2u * 256u);
}

TEST(MachineTiming, Ne2000PortsTakeTheIdeDataPortTiming) {
    // Card 0 keeps the port setting, showing that a port alone adds no range.
    for (int card : {0, 1}) {
        SCOPED_TRACE(card);
        auto core = MakeCore({{kSetModel, 0}, {kSetNetworkCard, card}, {kSetNetworkPort, 0x300}});
        const BusTiming& t = core->cpu_timing->active_timing;
        if (card) {
            EXPECT_EQ(t.ports[2].first, 0x310);
            // The count is the distance from first to last: 0x310 + 7 = 0x317, which spans eight
            // ports.
            EXPECT_EQ(t.ports[2].count, 7u);
            EXPECT_EQ(t.ports[2].read_wait, t.ports[0].read_wait);
            EXPECT_EQ(CoreDevices(core).cpu->timing_state.io_wait_ranges[2].first, 0x310u);
            EXPECT_EQ(CoreDevices(core).cpu->timing_state.io_wait_ranges[2].last, 0x317u);
        } else {
            EXPECT_EQ(t.ports[2].first, 0);
            EXPECT_EQ(t.ports[2].read_wait, t.io_read) << "an unused entry costs the default cycle";
            EXPECT_EQ(CoreDevices(core).cpu->timing_state.io_wait_ranges[2].read_adjust, 0);
        }
        // Checked with and without the card, this ties entry 0, the reference for entry 2 above,
        // to the wait table.
        EXPECT_EQ(t.ports[0].read_wait, t.wait[8][0]);
    }
}

}  // namespace
