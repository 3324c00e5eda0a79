// While the processor's accesses take the slow way (a write watch such as
// the idle loop's recording of a polling loop's writes, a data breakpoint)
// every segment reads as not covering 64 KiB, and compiled code that takes
// the 64 KiB for granted must not run. Such a block is kept meanwhile, the
// interpreter running its code, and runs compiled again once that way ends,
// rather than being dropped and made again after every such stretch; one
// that meets more refusals in a row than a position's compile threshold is
// dropped as before and made again for the slow way. Each case runs in
// lockstep with the interpreter, slice by slice.

#include <gtest/gtest.h>

#include <cstdint>

#include "dynarec_twin.h"

namespace {

// L: mov ax,es:[di] ; add bx,ax ; mov [si],bx ; inc di ; inc di ; dec cx ;
// jnz L ; hlt: a read through ES and a write through DS every pass.
const Bytes kLoop = {0x26, 0x8B, 0x05, 0x01, 0xC3, 0x89, 0x1C, 0x47, 0x47, 0x49, 0x75, 0xF4, 0xF4};

// The watch counts the bytes written: the slow way must show it every one.
void CountWrite(void* count, uint32_t, uint8_t, uint8_t) { ++*static_cast<uint64_t*>(count); }

// Both machines' accesses the slow way (a write watch counting into
// counts[0] and counts[1]) or back.
void SetSlow(Twin& t, bool slow, uint64_t* counts) {
    int k = 0;
    t.Each([&](InterpMachine& m) {
        m.context.write_watch = slow ? CountWrite : nullptr;
        m.context.write_watch_user = slow ? &counts[k++] : nullptr;
        m.cpu.UpdateSlowAccess();
    });
}

DynarecBlock* LoopBlock(Dynarec& d, uint32_t at) {
    for (uint32_t i = 0; i < d.block_count; ++i)
        if (d.blocks[i].linear == at && d.blocks[i].status == Dynarec::kCompiled) return &d.blocks[i];
    return nullptr;
}

TEST(DynarecSlowAccess, BlocksWaitOutSlowStretchesAndRunAgainAfterThem) {
    struct Case {
        Timing timing;
        uint32_t slice;  // 6: 1-6 cycles each
    };
    const Case cases[] = {{Timing::kBasic, 300},
                          {Timing::kPentium, 300},
                          {Timing::kFull486, 300},
                          {Timing::kPentium, 6},
                          {Timing::kFull486Cached, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << int(c.timing) << ", slices " << c.slice);
        Twin t(Mode::kReal, c.timing == Timing::kBasic ? 4 : FamilyOf(c.timing), c.timing);
        Dynarec& d = *t.a.cpu.dynarec;
        // (Each short stretch below meets a few refusals, all of them
        // together more than the threshold.)
        d.compile_threshold = 16;
        t.Each([&](InterpMachine& m) { m.cpu.regs[1] = c.slice == 6 ? 1500 : 4000; });
        const uint32_t at = t.CodeAddress();
        t.Place(kLoop);
        // Compiled, with the segments' 64 KiB taken for granted.
        for (int round = 0; round < 100 && !LoopBlock(d, at); ++round) {
            t.RunAndCompare(c.slice == 6 ? 20 : 4, c.slice);
            ASSERT_FALSE(HasFatalFailure());
        }
        DynarecBlock* const block = LoopBlock(d, at);
        ASSERT_NE(block, nullptr);
        ASSERT_NE(block->segment_needs & kSlowAccessShortBits, 0u) << "the loop takes ES and DS to cover 64 KiB";
        const uint8_t* const code = block->host_code;
        // Short slow stretches: each leaves the block to the interpreter and
        // keeps it, and the block runs again compiled after it.
        uint64_t writes[2] = {};
        for (int stretch = 0; stretch < 8; ++stretch) {
            SetSlow(t, true, writes);
            const uint64_t refusals = d.slow_access_refusals;
            block->ran = 0;
            t.RunAndCompare(c.slice == 6 ? 8 : 1, c.slice == 6 ? 6 : 40, false);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_GT(d.slow_access_refusals, refusals) << "stretch " << stretch;
            EXPECT_EQ(block->ran, 0) << "the loop's block ran while slow, stretch " << stretch;
            EXPECT_EQ(writes[0], writes[1]) << "writes the watch saw, stretch " << stretch;
            SetSlow(t, false, writes);
            t.RunAndCompare(c.slice == 6 ? 20 : 4, c.slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(block->ran, 1) << "compiled again after stretch " << stretch;
        }
        EXPECT_EQ(LoopBlock(d, at), block);
        EXPECT_EQ(block->host_code, code) << "the block was kept through the stretches";
        // A long stretch: past the threshold's refusals the block is made
        // again for the slow way, without those needs, and runs so.
        SetSlow(t, true, writes);
        for (int round = 0; round < 40 && !t.b.cpu.halted; ++round) {
            t.RunAndCompare(c.slice == 6 ? 20 : 4, c.slice);
            ASSERT_FALSE(HasFatalFailure());
        }
        const DynarecBlock* const again = LoopBlock(d, at);
        ASSERT_NE(again, nullptr) << "made again within the long stretch";
        EXPECT_NE(again->host_code, code);
        EXPECT_EQ(again->segment_needs & kSlowAccessShortBits, 0u);
        EXPECT_EQ(writes[0], writes[1]);
        EXPECT_GT(writes[1], 0u);
        SetSlow(t, false, writes);
        for (int round = 0; round < 4000 && !t.b.cpu.halted; ++round) {
            t.RunAndCompare(4, c.slice);
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[1], 0u);
    }
}

}  // namespace
