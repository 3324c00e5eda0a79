// A fully timed run of several accesses keeps the processor's wait total
// in a host register between its start and its last member; every way out
// of it (a branch taken, an access refused as misaligned or on a page of
// another kind, the run's limit reached between accesses, the refusal of
// its first access) must store that total and find the cycles again. Each
// case walks its pointer a byte a pass from plain memory into the video
// page, so that the waits change under a running block and the accesses
// turn misaligned every other pass, and stays in step with the interpreter.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

// mov ax,[bx]; add dx,[bx+2]; push ax; mov [bx+4],si; cmp ax,[bx+6];
// jb +2; add si,ax; pop ax; xor si,ax; inc bx; dec cx; jnz 0; hlt (in
// 32-bit code [edi+n], push eax, inc edi).
Bytes WalkingLoop(bool wide) {
    return Bytes{0x8B, 0x07, 0x03, 0x57, 0x02, 0x50, 0x89, 0x77, 0x04, 0x3B,
                 0x47, 0x06, 0x72, 0x02, 0x01, 0xC6, 0x58, 0x31, 0xC6, uint8_t(wide ? 0x47 : 0x43),
                 0x49, 0x75, 0xE9, 0xF4};
}

struct HeldCase {
    const char* what;
    Mode mode;
    uint32_t pointer;  // BX or EDI: its first linear address's offset
};

const HeldCase kHeldCases[] = {
    {"real mode", Mode::kReal, 0x0F80},
    {"flat 32-bit", Mode::kFlat32, 0x3FF80},
    {"paged 32-bit", Mode::kPaged32, 0x3FF80},
};

// The walk's pointer at its first address (DS at 3F000h in real mode).
void PointAt(InterpMachine& m, const HeldCase& c) {
    if (c.mode == Mode::kReal) {
        m.cpu.seg[SEG_DS].selector = 0x3F00;
        m.cpu.seg[SEG_DS].base = 0x3F000;
    }
    m.cpu.regs[Is32(c.mode) ? 7 : 3] = c.pointer;
}

void PrepareWalk(Twin& t, const HeldCase& c, uint32_t passes) {
    t.Place(WalkingLoop(Is32(c.mode)));
    t.Each([&](InterpMachine& m) {
        m.cpu.regs[1] = passes;
        PointAt(m, c);
    });
}

// A walk ran to its end compiled, some run holding the wait total where
// the modelled cache holds the code.
void ExpectHeldWalk(Twin& t, Timing timing) {
    EXPECT_TRUE(t.b.cpu.halted) << "the walk ran to its end";
    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
    if (timing == Timing::kFull486Cached) {
        EXPECT_GT(t.a.cpu.dynarec->timed_runs_waits_held, 0u) << "no run held the wait total";
    }
}

TEST(DynarecHeldWaits, RunsHoldingTheWaitTotalLeaveWithTheInterpretersCounts) {
    for (const HeldCase& c : kHeldCases) {
        RunOn486Loops(
            c.what, c.mode, [&](Twin& t) { PrepareWalk(t, c, 300); }, ExpectHeldWalk);
        if (HasFatalFailure()) return;
    }
}

TEST(DynarecHeldWaits, InterruptsBetweenSlicesFindTheWaitTotalStored) {
    for (const HeldCase& c : kHeldCases) {
        for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached}) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", loop " << int(timing) << ", slices up to " << slice << " cycles");
                Twin t(c.mode, 4, timing);
                CountingInterruptHandler(t, Is32(c.mode), 0x1E);
                PrepareWalk(t, c, 200);
                t.Each([](InterpMachine& m) { m.cpu.eflags |= 0x200; });
                const uint32_t handled_before = t.a.cpu.regs[5];
                RunTakingInterrupts(t, slice, 0x1E);
                ASSERT_FALSE(HasFatalFailure());
                // (In the shortest slices the handler takes most of them.)
                if (slice == 300) {
                    EXPECT_TRUE(t.b.cpu.halted) << "the walk ran to its end";
                }
                EXPECT_GT(t.a.cpu.regs[5], handled_before) << "no interrupt was taken";
                if (timing == Timing::kFull486Cached) {
                    EXPECT_GT(t.a.cpu.dynarec->timed_runs_waits_held, 0u) << "no run held the wait total";
                }
            }
        }
    }
}

// Runs with only two accesses before their last member hold the wait
// total as well. Each body walks BX (EDI in 32-bit code) a byte a pass
// from plain memory onto the video page, its word accesses misaligned
// every other pass; CX counts the passes.
struct ShortHeldCase {
    const char* what;
    Bytes body16, body32;
};

const ShortHeldCase kShortHeldCases[] = {
    {"two reads",
     {0x8B, 0x07, 0x03, 0x57, 0x02, 0x31, 0xC6, 0x43},   // mov ax,[bx]; add dx,[bx+2]; xor si,ax; inc bx
     {0x8B, 0x07, 0x03, 0x57, 0x02, 0x31, 0xC6, 0x47}},  // (32-bit: [edi], [edi+2], inc edi)
    {"a read, a branch, a read",
     // mov ax,[bx]; cmp ax,si; jb +3; add dx,[bx+3]; inc bx
     {0x8B, 0x07, 0x39, 0xF0, 0x72, 0x03, 0x03, 0x57, 0x03, 0x43},
     {0x8B, 0x07, 0x39, 0xF0, 0x72, 0x03, 0x03, 0x57, 0x03, 0x47}},
    {"a store and a read of what it stored",
     {0x89, 0x77, 0x04, 0x8A, 0x47, 0x05, 0x01, 0xC6, 0x43},   // mov [bx+4],si; mov al,[bx+5]; add si,ax; inc bx
     {0x89, 0x77, 0x04, 0x8A, 0x47, 0x05, 0x01, 0xC6, 0x47}},  // (32-bit: [edi+4], [edi+5], inc edi)
};

TEST(DynarecHeldWaits, RunsOfTwoAccessesHoldTheWaitTotalAndMatchTheInterpreter) {
    for (const ShortHeldCase& s : kShortHeldCases) {
        for (const HeldCase& c : kHeldCases) {
            const bool wide = Is32(c.mode);
            const Bytes code = CountedLoopOf(wide ? s.body32 : s.body16, 300, false, wide);
            RunOn486Loops(
                std::string(s.what) + ", " + c.what, c.mode,
                [&](Twin& t) {
                    t.Place(code);
                    t.Each([&](InterpMachine& m) { PointAt(m, c); });
                },
                ExpectHeldWalk);
            if (HasFatalFailure()) return;
        }
    }
}

}  // namespace
