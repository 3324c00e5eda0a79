// Interrupt controller pair, driven through its ports as the processor does.
#include <gtest/gtest.h>

#include <sstream>

#include "devices/pic.h"
#include "base/state_stream.h"

namespace {

// ICW1..ICW4 for both chips: master base, slave on IR2, 8086 mode.
void InitPair(Pic& pic, uint8_t master_base = 0x08, uint8_t slave_base = 0x70, uint8_t icw1 = 0x11,
              uint8_t icw4 = 0x01) {
    // ICW1 on port 20h restarts the sequence, and the next three writes to 21h are taken by
    // position as ICW2, ICW3 and ICW4, so their order can't change. ICW1 also clears the mask
    // register, which is why the tests need no unmasking write after this.
    pic.WritePort(0x20, icw1);
    pic.WritePort(0x21, master_base);
    pic.WritePort(0x21, 0x04);
    pic.WritePort(0x21, icw4);
    pic.WritePort(0xA0, icw1);
    pic.WritePort(0xA1, slave_base);
    // ICW3 means different things on the two chips: the master takes a bit mask (0x04 is input 2),
    // the slave takes its identity as a plain number (2).
    pic.WritePort(0xA1, 0x02);
    pic.WritePort(0xA1, icw4);
}

// Result of one acknowledge cycle. The irq number is pair-wide, so slave inputs appear as 8 to 15.
struct Ack {
    uint8_t vector;
    int irq;
};

Ack Acknowledge(Pic& pic) {
    Ack a{};
    a.vector = pic.Acknowledge(a.irq);
    return a;
}

// Sends non-specific EOIs, so irq only picks the chips and not the level that is cleared. A slave
// interrupt holds an in-service bit on both chips and needs both writes: Eoi(pic, 10) writes A0h,
// then 20h.
void Eoi(Pic& pic, int irq) {
    if (irq >= 8) pic.WritePort(0xA0, 0x20);
    pic.WritePort(0x20, 0x20);
}

// The mask gates the output and not the latch: the request shows in IRR while IRQ 0 is masked, and
// clearing bit 0 with 0xFE lets the waiting request through without a new edge.
TEST(Pic, PowerOnMasksEveryInputUntilUnmasked) {
    Pic pic;
    pic.SetIrq(0, true);
    EXPECT_EQ(pic.master.irr & 1, 1);
    EXPECT_EQ(pic.master.int_out, 0);
    pic.WritePort(0x21, 0xFE);
    EXPECT_EQ(pic.master.int_out, 1);
    EXPECT_EQ(pic.ReadPort(0x21), 0xFE);
}

TEST(Pic, InitialisationStepsAndVector) {
    Pic pic;
    pic.WritePort(0x20, 0x11);
    EXPECT_EQ(pic.master.init_step, 1u);
    EXPECT_EQ(pic.master.imr, 0);
    pic.WritePort(0x21, 0x08);
    EXPECT_EQ(pic.master.init_step, 2u);
    pic.WritePort(0x21, 0x04);
    EXPECT_EQ(pic.master.init_step, 3u);
    pic.SetIrq(0, true);
    EXPECT_EQ(pic.master.int_out, 0) << "no output until the last ICW";
    pic.WritePort(0x21, 0x01);
    EXPECT_EQ(pic.master.init_step, 0u);
    EXPECT_EQ(pic.master.int_out, 1);
    Ack a = Acknowledge(pic);
    EXPECT_EQ(a.vector, 0x08);
    EXPECT_EQ(a.irq, 0);
}

TEST(Pic, SingleModeSkipsIcw3AndNeverConsultsSlave) {
    Pic pic;
    pic.WritePort(0x20, 0x13);  // single, IC4
    pic.WritePort(0x21, 0x20);
    // Bit 1 of ICW1 (0x13) selects single mode, so the step goes from 1 straight to 3 and the next
    // write is ICW4.
    EXPECT_EQ(pic.master.init_step, 3u);
    pic.WritePort(0x21, 0x01);
    pic.master.icw3 = 0x04;  // stale cascade bits are ignored in single mode
    pic.SetIrq(2, true);
    Ack a = Acknowledge(pic);
    // Base 0x20 plus level 2 gives 0x22. Had the cascade bit counted, the vector would have come
    // from the slave.
    EXPECT_EQ(a.vector, 0x22);
    EXPECT_EQ(a.irq, 2);
}

TEST(Pic, EdgeRequestNeedsFreshEdge) {
    Pic pic;
    InitPair(pic);
    pic.SetIrq(1, true);
    // Repeating the same level is no edge, so one acknowledge uses up the request.
    pic.SetIrq(1, true);
    Ack a = Acknowledge(pic);
    EXPECT_EQ(a.irq, 1);
    EXPECT_EQ(pic.master.int_out, 0);
    Eoi(pic, 1);
    EXPECT_EQ(pic.master.int_out, 0) << "line still high but no new edge";
    pic.SetIrq(1, false);
    pic.SetIrq(1, true);
    EXPECT_EQ(pic.master.int_out, 1);
}

TEST(Pic, WithdrawnRequestsGiveSpuriousVectors) {
    Pic pic;
    InitPair(pic);
    pic.SetIrq(3, true);
    pic.SetIrq(3, false);
    EXPECT_EQ(pic.master.irr & 0x08, 0);
    Ack a = Acknowledge(pic);
    // With no request left, the acknowledge answers as level 7: 0x08 + 7 = 0x0F. No in-service bit
    // is set, so the test goes on without an EOI.
    EXPECT_EQ(a.vector, 0x0F);
    EXPECT_EQ(a.irq, 7);
    EXPECT_EQ(pic.master.isr, 0);

    // The slave's request vanishes after the master saw the cascade input.
    pic.SetIrq(10, true);
    ASSERT_EQ(pic.master.int_out, 1);
    pic.slave.irr = 0;  // withdrawn behind the master's back
    a = Acknowledge(pic);
    // The master still takes the cascade path, and the empty slave answers with its own level 7:
    // 0x70 + 7 = 0x77, pair-wide IRQ 8 + 7 = 15.
    EXPECT_EQ(a.vector, 0x77);
    EXPECT_EQ(a.irq, 15);
}

TEST(Pic, LevelModeKeepsRequestAcrossAcknowledge) {
    Pic pic;
    // 0x19 is the usual 0x11 plus bit 3 (LTIM), which makes the inputs level-triggered. The IRR
    // bit then stays set while the line is high, so the EOI below is enough to request again.
    InitPair(pic, 0x08, 0x70, 0x19);
    pic.SetIrq(5, true);
    Ack a = Acknowledge(pic);
    EXPECT_EQ(a.irq, 5);
    EXPECT_EQ(pic.master.irr & 0x20, 0x20);
    EXPECT_EQ(pic.master.int_out, 0) << "in service blocks itself";
    Eoi(pic, 5);
    EXPECT_EQ(pic.master.int_out, 1);
    // ICW1 with LTIM copies present lines into IRR.
    pic.WritePort(0x20, 0x19);
    EXPECT_EQ(pic.master.irr & 0x20, 0x20);
}

TEST(Pic, FixedPriorityAndNesting) {
    Pic pic;
    InitPair(pic);
    pic.SetIrq(5, true);
    pic.SetIrq(3, true);
    EXPECT_EQ(Acknowledge(pic).irq, 3);
    EXPECT_EQ(pic.master.int_out, 0) << "IRQ 5 is lower than the one in service";
    pic.SetIrq(1, true);
    EXPECT_EQ(pic.master.int_out, 1) << "IRQ 1 nests over IRQ 3";
    EXPECT_EQ(Acknowledge(pic).irq, 1);
    Eoi(pic, 1);  // non-specific EOI clears the highest in service (1)
    // ISR held 0x0A (levels 3 and 1) before the EOI. Level 1 was the higher, so 0x08 remains.
    EXPECT_EQ(pic.master.isr, 0x08);
    Eoi(pic, 3);
    EXPECT_EQ(Acknowledge(pic).irq, 5);
    // Specific EOI.
    pic.WritePort(0x20, 0x65);
    // 0x65 is the specific EOI command 0x60 with level 5 in its low three bits.
    EXPECT_EQ(pic.master.isr, 0);
}

TEST(Pic, SetPriorityAndRotation) {
    Pic pic;
    InitPair(pic);
    pic.WritePort(0x20, 0xC2);  // set priority: IR2 lowest, IR3 highest
    pic.SetIrq(0, true);
    pic.SetIrq(3, true);
    // With IR2 lowest the order runs 3, 4, 5, 6, 7, 0, 1, 2, so IRQ 3 beats IRQ 0.
    EXPECT_EQ(Acknowledge(pic).irq, 3);
    // Rotate on non-specific EOI: IR3 becomes the lowest, IR4 the highest.
    pic.WritePort(0x20, 0xA0);
    EXPECT_EQ(pic.master.lowest_priority, 3);
    EXPECT_EQ(Acknowledge(pic).irq, 0);
    // Rotate on specific EOI.
    pic.WritePort(0x20, 0xE0);
    // 0xE0 names level 0 in its low bits: that in-service bit is cleared and the same level
    // becomes the lowest.
    EXPECT_EQ(pic.master.lowest_priority, 0);
    EXPECT_EQ(pic.master.isr, 0);
}

TEST(Pic, AutomaticEoiAndRotationAlternate) {
    Pic pic;
    // ICW4 0x03 adds automatic EOI to 8086 mode, so the in-service bit is already gone when the
    // acknowledge returns.
    InitPair(pic, 0x08, 0x70, 0x11, 0x03);
    pic.SetIrq(4, true);
    EXPECT_EQ(Acknowledge(pic).irq, 4);
    EXPECT_EQ(pic.master.isr, 0);
    pic.SetIrq(4, false);

    pic.WritePort(0x20, 0x80);  // rotate in AEOI
    int order[4];
    pic.SetIrq(3, true);
    pic.SetIrq(6, true);
    for (int i = 0; i < 4; i++) {
        order[i] = Acknowledge(pic).irq;
        // Dropping and raising the line makes a fresh edge, so IRQ 3 and IRQ 6 are both pending at
        // the start of every pass.
        pic.SetIrq(order[i], false);
        pic.SetIrq(order[i], true);
    }
    // An acknowledged level becomes the lowest. After 3 the order starts at 4 and reaches 6 first;
    // after 6 it starts at 7 and reaches 3 first. With fixed priority IRQ 3 would win all four
    // times.
    EXPECT_EQ(order[0], 3);
    EXPECT_EQ(order[1], 6);
    EXPECT_EQ(order[2], 3);
    EXPECT_EQ(order[3], 6);
}

TEST(Pic, CascadeThroughIrq2) {
    Pic pic;
    InitPair(pic);
    pic.SetIrq(10, true);
    EXPECT_EQ(pic.master.irr & 0x04, 0x04);
    EXPECT_EQ(pic.master.int_out, 1);
    Ack a = Acknowledge(pic);
    // IRQ 10 is slave input 2, so the vector is 0x70 + 2. Both ISRs read 0x04 below, the master's
    // for its cascade input and the slave's for its own input 2.
    EXPECT_EQ(a.vector, 0x72);
    EXPECT_EQ(a.irq, 10);
    EXPECT_EQ(pic.master.isr, 0x04);
    EXPECT_EQ(pic.slave.isr, 0x04);
    // A second slave request is blocked behind the master's in-service IR2
    // (no special fully nested mode)...
    pic.SetIrq(9, true);
    EXPECT_EQ(pic.master.int_out, 0);
    Eoi(pic, 10);
    EXPECT_EQ(pic.master.int_out, 1);
    a = Acknowledge(pic);
    EXPECT_EQ(a.irq, 9);
}

TEST(Pic, SpecialFullyNestedLetsTheSlaveInterruptItself) {
    Pic pic;
    // ICW4 0x11 sets bit 4, special fully nested mode: an in-service IR2 on the master no longer
    // blocks further requests from the slave.
    InitPair(pic, 0x08, 0x70, 0x11, 0x11);
    pic.SetIrq(11, true);
    EXPECT_EQ(Acknowledge(pic).irq, 11);
    pic.SetIrq(9, true);  // higher on the slave
    EXPECT_EQ(pic.master.int_out, 1);
    EXPECT_EQ(Acknowledge(pic).irq, 9);
    pic.SetIrq(5, true);  // lower than IR2 on the master stays blocked
    // IRQ 12 is slave input 4, below inputs 1 and 3 that are in service there, so the slave passes
    // nothing on.
    pic.SetIrq(12, true);
    EXPECT_EQ(pic.master.int_out, 0);
}

TEST(Pic, PollCommand) {
    Pic pic;
    InitPair(pic);
    pic.WritePort(0x20, 0x0C);
    EXPECT_EQ(pic.ReadPort(0x20), 0x3F) << "nothing pending";
    pic.SetIrq(6, true);
    pic.WritePort(0x20, 0x0C);
    // The poll byte has bit 7 set for a pending request and the level in bits 0 to 2: 0xBE is
    // 0x80, the fixed 0x38 and level 6. A waiting poll also answers on 21h in place of the mask,
    // and the read acts as an acknowledge, setting the ISR bit.
    EXPECT_EQ(pic.ReadPort(0x21), 0xBE);
    EXPECT_EQ(pic.master.isr, 0x40);
    Eoi(pic, 6);

    // Edges while the poll waits are frozen and settle at the read.
    pic.WritePort(0x20, 0x0C);
    pic.SetIrq(4, true);
    pic.SetIrq(3, true);
    pic.SetIrq(3, false);
    EXPECT_EQ(pic.master.irr & 0x18, 0);
    // The read reports the frozen state, so IRQ 4 is missing although its line is high. Afterwards
    // IRQ 4 is latched, and IRQ 3 is not because its line has fallen again.
    EXPECT_EQ(pic.ReadPort(0x20), 0x3F);
    EXPECT_EQ(pic.master.irr & 0x18, 0x10);
}

TEST(Pic, SpecialMaskMode) {
    Pic pic;
    InitPair(pic);
    pic.SetIrq(3, true);
    EXPECT_EQ(Acknowledge(pic).irq, 3);
    pic.SetIrq(6, true);
    EXPECT_EQ(pic.master.int_out, 0);
    pic.WritePort(0x20, 0x68);  // enter special mask mode
    pic.WritePort(0x21, 0x08);  // mask the level in service
    // In special mask mode a masked in-service level no longer holds back lower ones, so IRQ 6
    // gets through while level 3 is still in service.
    EXPECT_EQ(pic.master.int_out, 1);
    EXPECT_EQ(Acknowledge(pic).irq, 6);
    // Non-specific EOI clears only the unmasked in-service level.
    pic.WritePort(0x20, 0x20);
    EXPECT_EQ(pic.master.isr, 0x08);
    pic.WritePort(0x20, 0x48);  // leave special mask mode
    EXPECT_EQ(pic.master.special_mask, 0);
}

TEST(Pic, ReadSelectionAndPeek) {
    Pic pic;
    InitPair(pic);
    pic.SetIrq(1, true);
    EXPECT_EQ(pic.ReadPort(0x20), 0x02);
    Acknowledge(pic);
    pic.WritePort(0x20, 0x0B);
    // The acknowledge moved bit 1 from IRR to ISR, so reading 0x02 again shows that 0x0B switched
    // the selection.
    EXPECT_EQ(pic.ReadPort(0x20), 0x02);
    EXPECT_EQ(pic.PeekPort(0x20), 0x02);
    pic.WritePort(0x20, 0x0C);
    EXPECT_EQ(pic.PeekPort(0x21), 0x00);
    EXPECT_EQ(pic.master.poll_pending, 1) << "peek leaves the poll waiting";
}

TEST(Pic, StateRoundTripAndBadBlock) {
    Pic pic;
    InitPair(pic, 0x08, 0x70);
    pic.SetIrq(10, true);
    pic.SetIrq(4, true);
    // Takes IRQ 10 through the cascade and leaves IRQ 4 pending behind it, so the saved block has
    // in-service bits on both chips and a waiting request.
    Acknowledge(pic);
    std::stringstream first;
    StateStream out = StateStream::ForSave(&first);
    pic.SerializeState(out);
    ASSERT_EQ(first.str().size(), 36u);

    Pic loaded;
    StateStream in = StateStream::ForLoad(&first);
    loaded.SerializeState(in);
    EXPECT_EQ(loaded.master.int_out, pic.master.int_out);
    std::stringstream second;
    StateStream out2 = StateStream::ForSave(&second);
    loaded.SerializeState(out2);
    // Reading moves only the stream's position, so first.str() still returns the whole block here.
    EXPECT_EQ(first.str(), second.str());

    // Bad block: init step 9, priority 0xFE.
    std::string bytes = first.str();
    bytes[8] = 9;
    bytes[12] = static_cast<char>(0xFE);
    std::stringstream bad(bytes);
    Pic repaired;
    StateStream in2 = StateStream::ForLoad(&bad);
    repaired.SerializeState(in2);
    // A step outside 0 to 3 falls back to 0, meaning no initialisation under way. Priority 0xFE
    // comes back as 6, its low three bits, which keeps it a valid level.
    EXPECT_EQ(repaired.master.init_step, 0u);
    EXPECT_EQ(repaired.master.lowest_priority, 6);
}

}  // namespace
