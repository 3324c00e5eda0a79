// Two debugger services over two machines: each reads its own machine, keeps
// its own edit queue and undo history, and its edits reach its machine only.
// The desktop's service (over the running machine) is not involved: no front
// runs here.
#include <gtest/gtest.h>

#include <cstdint>

#include "debug/debug_service.h"
#include "machine/korvane_core.h"

namespace {

class TwoMachines : public ::testing::Test {
protected:
    void SetUp() override {
        for (KorvaneCore* c : {&a_, &b_}) {
            c->CheckConfiguration();
            c->CreateDevices();
        }
    }
    static uint8_t At(KorvaneCore& core, uint32_t physical) {
        uint8_t byte = 0;
        EXPECT_TRUE(core.PeekPhysical(physical, &byte));
        return byte;
    }
    KorvaneCore a_;
    KorvaneCore b_;
};

TEST_F(TwoMachines, EachServiceEditsOnlyItsOwnMachine) {
    DebugService sa(a_), sb(b_);
    ASSERT_EQ(debug_service(), nullptr) << "no machine runs in this test";
    MemoryAddress at;
    at.space = MemorySpace::kPhysical;
    at.offset = 0x1000;
    const uint8_t a0 = At(a_, 0x1000), b0 = At(b_, 0x1000);
    const uint8_t to_a = uint8_t(a0 ^ 0x5A), to_b = uint8_t(b0 ^ 0xA5);

    // Queued edits wait for their own service's safe point.
    ASSERT_TRUE(sa.QueueEdit(at, &to_a, 1, true));
    ASSERT_TRUE(sb.QueueEdit(at, &to_b, 1, true));
    EXPECT_EQ(sa.edits.pending.size(), 1u);
    EXPECT_EQ(sb.edits.pending.size(), 1u);
    EXPECT_EQ(At(a_, 0x1000), a0);
    sa.RunEdits();
    EXPECT_EQ(At(a_, 0x1000), to_a);
    EXPECT_EQ(At(b_, 0x1000), b0) << "A's safe point wrote B's machine";
    EXPECT_EQ(sb.edits.pending.size(), 1u) << "A's safe point ran B's queue";
    EXPECT_EQ(sa.edits.undo.size(), 1u);
    EXPECT_TRUE(sb.edits.undo.empty());
    sb.RunEdits();
    EXPECT_EQ(At(b_, 0x1000), to_b);
    EXPECT_EQ(At(a_, 0x1000), to_a);

    // Each reads its own machine.
    uint8_t byte = 0;
    EXPECT_EQ(sa.ReadStatus(at, at.offset, &byte), kMemoryWritable);
    EXPECT_EQ(byte, to_a);
    EXPECT_EQ(sb.ReadStatus(at, at.offset, &byte), kMemoryWritable);
    EXPECT_EQ(byte, to_b);

    // An undo takes back its own service's edit only.
    sa.edits.undo_requested = true;
    sa.RunEdits();
    EXPECT_EQ(At(a_, 0x1000), a0);
    EXPECT_EQ(At(b_, 0x1000), to_b);
    EXPECT_EQ(sa.edits.redo.size(), 1u);
    EXPECT_EQ(sb.edits.undo.size(), 1u);
    EXPECT_TRUE(sb.edits.redo.empty());

    // An area write through a service lands in its machine, with undo there;
    // the door that names a core writes the running machine only, and none runs.
    DebugArea physical;
    ASSERT_TRUE(sb.FindArea(kDebugAreaPhysical, physical));
    const uint8_t bytes[2] = {0x12, 0x34};
    EXPECT_EQ(sb.WriteArea(physical, 0x2000, bytes, 2), DebugWriteStatus::kOk);
    EXPECT_EQ(At(b_, 0x2001), 0x34);
    EXPECT_NE(At(a_, 0x2001), 0x34);
    EXPECT_EQ(sb.edits.undo.size(), 2u);
    EXPECT_EQ(debug_write_area(&a_, physical, 0x2000, bytes, 2), DebugWriteStatus::kRejected);
    EXPECT_NE(At(a_, 0x2001), 0x34);
}

}  // namespace
