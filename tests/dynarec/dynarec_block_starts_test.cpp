// Where blocks are made: where control arrives by a transfer (a jump, an
// interrupt's entry), not where a run goes on in sequence after the slice
// before it ended. Slices end anywhere in a loop; a block made at each such
// place would be a copy of the loop's tail for every instruction of it.
// Every case stays in step with the interpreter, on every run loop.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// The linear addresses of the compiled blocks.
std::set<uint32_t> CompiledStarts(const Dynarec& d) {
    std::set<uint32_t> starts;
    for (uint32_t i = 0; i < d.block_count; ++i)
        if (d.blocks[i].status == Dynarec::kCompiled) starts.insert(d.blocks[i].linear);
    return starts;
}

// top: twenty register forms ; dec ebx ; jnz top ; hlt, in flat 32-bit code.
Bytes StraightLoop() {
    Bytes loop;
    for (int i = 0; i < 5; ++i) loop.insert(loop.end(), {0x01, 0xC2, 0x31, 0xD6, 0x8D, 0x04, 0x16, 0x29, 0xF1});
    loop.insert(loop.end(), {0x4B, 0x75});
    loop.push_back(uint8_t(-int(loop.size() + 1)));
    loop.push_back(0xF4);
    return loop;
}

TEST(DynarecBlockStarts, ARunGoingOnWhereTheSliceBeforeEndedCountsForLess) {
    // A block is made at the eighth arrival by a transfer. Slices of 1 to
    // 300 cycles end all over the loop, some places a dozen times, others
    // more: a run that goes on where one ended counts an eighth of an
    // arrival, so a place where fewer than 32 slices ended has no block.
    const Bytes loop = StraightLoop();
    for (const Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.a.cpu.dynarec->compile_threshold = 8;
        t.a.cpu.dynarec->resumed_arrival = Dynarec::kResumedArrival;
        t.Each([](InterpMachine& m) { m.cpu.regs[3] = 1000; });
        const uint32_t top = t.CodeAddress();
        t.Place(loop);
        std::map<uint32_t, int> ends;
        std::mt19937 lengths(300);
        for (int i = 0; i < 20000 && !t.b.cpu.halted; ++i) {
            t.RunAndCompare(1, 1 + lengths() % 300, false);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            ++ends[t.CodeAddress()];
        }
        ASSERT_TRUE(t.b.cpu.halted);
        const std::set<uint32_t> starts = CompiledStarts(*t.a.cpu.dynarec);
        EXPECT_EQ(starts.count(top), 1u) << "the loop's start, a jump's target";
        int often_without = 0;
        for (const auto& [at, n] : ends) {
            if (at == top) continue;
            if (starts.count(at)) {
                EXPECT_GE(n, 32) << "a block where " << n << " slices ended";
            }
            if (n >= 8 && !starts.count(at)) ++often_without;
        }
        EXPECT_GT(often_without, 0) << "no place a slice ended at eight times or more without a block";
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u * 22 / 2) << "the loop ran compiled";
    }
}

TEST(DynarecBlockStarts, AnInterruptsEntryBetweenSlicesIsABlocksStart) {
    // The loop above with IF set and interrupts raised between slices: the
    // handler (inc ebp ; iret at 8900h) is entered at a run's start only,
    // a transfer's target all the same, and its block is made at its 64th
    // entry (a few hundred are taken).
    const Bytes loop = StraightLoop();
    for (const Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.a.cpu.dynarec->compile_threshold = 64;
        t.a.cpu.dynarec->resumed_arrival = Dynarec::kResumedArrival;
        CountingInterruptHandler(t, true, 0x1E);
        t.Each([](InterpMachine& m) {
            m.cpu.regs[3] = 2000;
            m.cpu.regs[5] = 0;
            m.cpu.eflags |= EFLAGS_IF;
        });
        t.Place(loop);
        RunTakingInterrupts(t, 300, 0x1E);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.b.cpu.regs[5], 100u) << "interrupts taken";
        const DynarecBlock* handler = BlockAt(*t.a.cpu.dynarec, 0x8900);
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->status, Dynarec::kCompiled);
    }
}

}  // namespace
