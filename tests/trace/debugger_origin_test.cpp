// Records that the debugger or a tool causes carry bit 2 of their flags,
// whichever device pushes them; the guest's own records never do.

#include <gtest/gtest.h>

#include <vector>

#include "../mcp/tools_fixture.h"
#include "cpu/cpu.h"
#include "trace/trace_logger.h"
#include "machine/korvane_core_access.h"

namespace {

// Checks the mark for records caused from outside the guest, first on a bare logger and then on a
// whole machine. The first test opens nested TraceDebuggerOrigin scopes by hand and reads the
// flags of the records pushed inside and after them. The fixture lends the machine's logger a ring
// and turns capture on, so the second test can compare an OUT executed by the guest with the same
// write made through a tool call. Both end by checking that debugger_origin is back at 0.
TEST(TraceDebuggerOrigin, MarksRecordsWhileItLivesAndNests) {
    std::vector<TraceRecord> ring(8);
    TraceLogger t;
    t.ring = ring.data();
    t.capacity = uint32_t(ring.size());
    t.requested_categories = 1u << uint32_t(TraceCategory::Pic);
    t.SetCapture(true);
    // A refused record comes back as 0xFFFF, which matches none of the expected flags, so a null
    // fails the comparison instead of being dereferenced.
    auto flags_of_next = [&t](uint16_t given) {
        TraceRecord* r = t.NewRecord(TraceCategory::Pic, 0, given);
        return r != nullptr ? r->flags : uint16_t(0xFFFF);
    };
    EXPECT_EQ(flags_of_next(0), 0);
    {
        TraceDebuggerOrigin outer(&t);
        EXPECT_EQ(flags_of_next(0), kTraceFlagOutsideCpu);
        {
            TraceDebuggerOrigin inner(&t);
            // Set by hand to show that the marks add up: the caller's 0x0100 must survive beside
            // both the origin and the nested bit.
            t.nested = 1;
            EXPECT_EQ(flags_of_next(0x0100), 0x0100 | kTraceFlagOutsideCpu | kTraceFlagNested);
            t.nested = 0;
        }
        // Leaving the inner scope keeps the outer one's mark, also for a
        // writer that fills the payload itself.
        TraceRecord* claimed = t.ClaimRecord(TraceCategory::Pic, 1);
        ASSERT_NE(claimed, nullptr);
        EXPECT_EQ(claimed->flags, kTraceFlagOutsideCpu);
    }
    EXPECT_EQ(flags_of_next(0), 0);
    EXPECT_EQ(t.debugger_origin, 0);
    TraceDebuggerOrigin no_logger(nullptr);  // a machine without a logger
    t.SetCapture(false);
}

class DebuggerOriginTest : public ToolsTest {
protected:
    void SetUp() override {
        ToolsTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would still reach for emu_core.
        if (HasFatalFailure()) return;
        TraceLogger& t = *CoreDevices(emu_core).trace;
        t.ring = ring_.data();
        t.capacity = uint32_t(ring_.size());
        t.requested_categories = 1u << uint32_t(TraceCategory::Pic) | 1u << uint32_t(TraceCategory::Io);
        t.kind_masks[uint32_t(TraceCategory::Pic)] = 0xFFFFFFFF;
        t.kind_masks[uint32_t(TraceCategory::Io)] = 0xFFFFFFFF;
        t.SetCapture(true);
    }
    void TearDown() override {
        TraceLogger& t = *CoreDevices(emu_core).trace;
        t.requested_categories = 0;
        t.SetCapture(false);
        // The ring belongs to the fixture and the logger to the machine, so the pointer is
        // withdrawn before the vector is freed.
        t.ring = nullptr;
        t.capacity = 0;
        t.count = t.write_index = 0;
        ToolsTest::TearDown();
    }
    // The records held, oldest first, of one category.
    std::vector<TraceRecord> Held(TraceCategory c) const {
        std::vector<TraceRecord> out;
        const TraceLogger& t = *CoreDevices(emu_core).trace;
        for (uint32_t i = 0; i < t.count; ++i)
            if (t.GetEntry(i).category == uint8_t(c)) out.push_back(t.GetEntry(i));
        return out;
    }
    // Capture stays on; Held reads only up to count, so the old records drop out of view.
    void Clear() { CoreDevices(emu_core).trace->count = CoreDevices(emu_core).trace->write_index = 0; }
    std::vector<TraceRecord> ring_ = std::vector<TraceRecord>(4096);
};

TEST_F(DebuggerOriginTest, ToolPortWritesAreMarkedAndTheGuestsAreNot) {
    // The guest's own OUT 21h, AL, run as one debugger step.
    Cpu* cpu = CoreDevices(emu_core).cpu;
    const uint8_t program[] = {0xB0, 0xFB, 0xE6, 0x21};  // MOV AL, FBh; OUT 21h, AL
    ASSERT_TRUE(emu_core->DebugWriteMemory(0x600, program, sizeof program));
    // With CS at segment 0, eip 0x600 is also the linear address the program was written to.
    cpu->LoadRealModeSegment(SEG_CS, 0);
    cpu->eip = 0x600;
    // Interrupts are disabled here, so no maskable one can come between the two steps.
    cpu->eflags = 0x0002;
    cpu->halted = 0;
    for (int i = 0; i < 2; ++i) {
        DebugRunRequest step;
        step.step_into = 1;
        step.new_step = 1;
        int samples = 0;
        emu_core->RunFrameDebug(emu_frame_buffer, emu_audio_buffer, &samples, &step);
    }
    // Two instructions of two bytes each: 0x600 + 2 + 2 = 0x604, so the OUT has run.
    ASSERT_EQ(cpu->eip, 0x604u);
    const std::vector<TraceRecord> guest = Held(TraceCategory::Pic);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(guest.empty()) << "the guest's OUT pushed no PIC record";
    for (const TraceRecord& r : guest) EXPECT_EQ(r.flags & kTraceFlagOutsideCpu, 0) << "kind " << int(r.kind);

    Clear();
    const nlohmann::json answer = Call("write_io_port", {{"port", "21"}, {"value", "FB"}});
    ASSERT_EQ(answer["success"], true) << answer.dump();
    const std::vector<TraceRecord> pic = Held(TraceCategory::Pic);
    const std::vector<TraceRecord> io = Held(TraceCategory::Io);
    ASSERT_FALSE(pic.empty()) << "the mask write pushed no PIC record";
    ASSERT_EQ(io.size(), 1u);
    for (const TraceRecord& r : pic) EXPECT_NE(r.flags & kTraceFlagOutsideCpu, 0) << "kind " << int(r.kind);
    EXPECT_NE(io[0].flags & kTraceFlagOutsideCpu, 0);
    EXPECT_EQ(CoreDevices(emu_core).trace->debugger_origin, 0) << "the mark ends with the write";
}

}  // namespace
