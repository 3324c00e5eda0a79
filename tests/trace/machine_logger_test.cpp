// Every machine records into a logger of its own: what one machine traces
// never shows in another's ring, whichever of them writes first.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "trace/trace_logger.h"
#include "machine/korvane_core_access.h"

namespace {

TEST(MachineTraceLogger, TwoMachinesKeepTheirRecordsApart) {
    // The rings outlive the machines that write into them.
    std::vector<TraceRecord> ring_a(16), ring_b(16);
    BootMachine a, b;
    ASSERT_TRUE(a.Start(2));
    ASSERT_TRUE(b.Start(2));
    TraceLogger* la = CoreDevices(a.core()).trace;
    TraceLogger* lb = CoreDevices(b.core()).trace;
    ASSERT_NE(la, nullptr);
    ASSERT_NE(lb, nullptr);
    ASSERT_NE(la, lb);
    // The processor and the devices hold their own machine's logger.
    EXPECT_EQ(CoreDevices(a.core()).cpu->debug_state.trace_logger, la);
    EXPECT_EQ(CoreDevices(b.core()).cpu->debug_state.trace_logger, lb);

    for (auto [logger, ring] : {std::pair{la, &ring_a}, std::pair{lb, &ring_b}}) {
        logger->ring = ring->data();
        logger->capacity = uint32_t(ring->size());
        logger->requested_categories = 1u << uint32_t(TraceCategory::Io);
        logger->SetCapture(true);
    }
    const auto port_of = [](const TraceRecord& r) {
        uint16_t port = 0;
        std::memcpy(&port, r.payload + 12, 2);
        return port;
    };

    a.core().WritePort(0x80, 0x55, 8);
    ASSERT_EQ(la->count, 1u);
    EXPECT_EQ(port_of(la->GetEntry(0)), 0x80);
    EXPECT_EQ(lb->count, 0u) << "a write on one machine reached the other's trace";

    b.core().WritePort(0x80, 0xAA, 8);
    EXPECT_EQ(la->count, 1u) << "a write on one machine reached the other's trace";
    ASSERT_EQ(lb->count, 1u);
    EXPECT_EQ(lb->GetEntry(0).payload[0], 0xAA);
}

}  // namespace
