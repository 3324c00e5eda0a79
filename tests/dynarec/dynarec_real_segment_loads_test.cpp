// Real-mode blocks that load segment registers in line (LDS, LES, MOV
// Sreg, POP Sreg) and then read through the segments they loaded, against
// the interpreter: such a load never shortens a limit, so the blocks keep
// their accesses' short limit tests, and these runs must still fault where
// the interpreter's do (a word at offset FFFFh), keep unreal limits, follow
// limits changed between slices and run far calls and returns among them.
// In protected mode the same loads may cut a limit inside the block.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kAllLoops[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                            Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

void SetLimit(InterpMachine& m, int segment, uint32_t limit) {
    m.cpu.seg[segment].limit = limit;
    m.cpu.UpdateSegmentAccess(segment);
}

// CX passes over far pointers at DS:BX (BX from FF00h in steps of 5, so
// that the pointers' and the words' offsets reach FFFDh-FFFFh and wrap):
//   loop: lds si,[bx] ; mov ax,[si] ; add dx,ax ; mov ds,bp ;
//         les di,[bx+4] ; add dx,es:[di] ; push es ; pop ds ; add ax,[di] ;
//         mov ds,bp ; push dx ; pop es ; add ax,es:[bx] ; add bx,5 ;
//         dec cx ; jnz loop ; hlt
// The #GP handler (inc si ; inc di ; inc bx) moves each faulting offset on.
const Bytes kPointerLoop = {0xC5, 0x37, 0x8B, 0x04, 0x01, 0xC2, 0x8E, 0xDD, 0xC4, 0x7F, 0x04,
                            0x26, 0x03, 0x15, 0x06, 0x1F, 0x03, 0x05, 0x8E, 0xDD, 0x52, 0x07,
                            0x26, 0x03, 0x07, 0x83, 0xC3, 0x05, 0x49, 0x75, 0xE1, 0xF4};
const Bytes kMoveOn = {0x46, 0x47, 0x43};

// CX passes of a far call to 2000:0040 (copied there by the set-up), which
// loads DS:SI from ES:[BX] and reads through it:
//   loop: call 2000:0040 ; add dx,ax ; add bx,3 ; dec cx ; jnz loop ; hlt
//   0040: push ds ; lds si,es:[bx] ; lodsw ; add ax,[si+2] ; pop ds ; retf
const Bytes kFarCallLoop = {0x9A, 0x40, 0x00, 0x00, 0x20, 0x01, 0xC2, 0x83, 0xC3, 0x03, 0x49, 0x75, 0xF3, 0xF4};
const Bytes kFarRoutine = {0x1E, 0x26, 0xC5, 0x37, 0xAD, 0x03, 0x44, 0x02, 0x1F, 0xCB};

struct LoadCase {
    const char* what;
    const Bytes* code;
    std::function<void(InterpMachine&)> setup;
    // Called on both machines between rounds of slices (round number), or null.
    std::function<void(InterpMachine&, int)> between;
    bool shuts_down;  // the stack fault cannot be delivered
};

// The DS byte of a compiled block's needs: its DS accesses left out their
// limit tests.
bool SomeBlockTakesDsWide(const Dynarec& d) {
    for (uint32_t i = 0; i < d.block_count; ++i) {
        const DynarecBlock& b = d.blocks[i];
        if (b.status == Dynarec::kCompiled && b.instructions >= 2 && (b.segment_needs >> (8 * SEG_DS)) & 0xFF)
            return true;
    }
    return false;
}

void RunLoadCase(const LoadCase& c, Timing timing, uint32_t slice) {
    SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices up to " << slice);
    Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
    RealHandler(t, 13, kMoveOn);
    t.Each([&](InterpMachine& m) {
        m.cpu.regs[1] = 60;
        m.cpu.regs[2] = 0;
        m.cpu.regs[3] = 0xFF00;
        m.cpu.regs[5] = 0x2000;
        std::memcpy(m.Ram() + 0x20040, kFarRoutine.data(), kFarRoutine.size());
        c.setup(m);
    });
    t.Place(*c.code);
    for (int round = 0; round < 4000 && !t.b.cpu.halted && !t.b.cpu.shutdown; ++round) {
        t.RunAndCompare(slice == 6 ? 20 : 4, slice);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        if (c.between) t.Each([&](InterpMachine& m) { c.between(m, round); });
    }
    if (c.shuts_down) {
        EXPECT_TRUE(t.b.cpu.shutdown);
        return;
    }
    EXPECT_TRUE(t.b.cpu.halted);
    EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "every pass ran";
    const Dynarec& d = *t.a.cpu.dynarec;
    EXPECT_GT(d.block_instructions, 100u);
    EXPECT_TRUE(SomeBlockTakesDsWide(d)) << "the loads kept the blocks' short limit tests";
}

TEST(DynarecRealSegmentLoads, LoadsAndTheAccessesAfterThemMatchTheInterpreter) {
    const auto none = [](InterpMachine&) {};
    const auto unreal = [](InterpMachine& m) {
        SetLimit(m, SEG_DS, 0xFFFFFFFFu);
        SetLimit(m, SEG_ES, 0xFFFFFFFFu);
    };
    const LoadCase cases[] = {
        {"LDS, LES, MOV Sreg and POP Sreg, words at FFFFh faulting", &kPointerLoop, none, nullptr, false},
        {"unreal DS and ES: the same words are inside", &kPointerLoop, unreal, nullptr, false},
        {"DS and ES at 128 KiB: covering 64 KiB, not 4 GiB", &kPointerLoop,
         [](InterpMachine& m) {
             SetLimit(m, SEG_DS, 0x1FFFF);
             SetLimit(m, SEG_ES, 0x1FFFF);
         },
         nullptr, false},
        {"DS's and ES's limits turned between 64 KiB and 4 GiB between slices", &kPointerLoop, none,
         [](InterpMachine& m, int round) {
             const uint32_t limit = (round & 1) ? 0xFFFFu : 0xFFFFFFFFu;
             SetLimit(m, (round & 2) ? SEG_ES : SEG_DS, limit);
         },
         false},
        {"far calls to a routine loading DS from ES", &kFarCallLoop, none, nullptr, false},
        {"far calls, unreal ES", &kFarCallLoop, [](InterpMachine& m) { SetLimit(m, SEG_ES, 0xFFFFFFFFu); }, nullptr,
         false},
        {"far calls with SP at 1: the call's push at FFFFh faults", &kFarCallLoop,
         [](InterpMachine& m) { m.cpu.regs[4] = 1; }, nullptr, true},
    };
    for (const LoadCase& c : cases) {
        for (Timing timing : kAllLoops) {
            for (uint32_t slice : {6u, 300u}) {
                RunLoadCase(c, timing, slice);
                if (HasFatalFailure()) return;
            }
        }
    }
}

// 16-bit protected mode: LDS, LES or POP DS inside a block that jumps back
// to its start load a data segment with a 4 KiB limit once the pointer (or
// BP) names it, and the read of the next pass at 1800h passes that limit:
// #GP, whose handler (through the IDT) ends the program with AL = 13.
TEST(DynarecRealSegmentLoads, AProtectedModeLoadCuttingALimitInsideTheBlockIsTested) {
    struct CutCase {
        const char* what;
        Bytes code;
    };
    const CutCase cases[] = {
        // loop: mov ax,[bx] ; add dx,ax ; lds si,[di] ; dec cx ; jnz loop ; hlt
        {"LDS", {0x8B, 0x07, 0x01, 0xC2, 0xC5, 0x35, 0x49, 0x75, 0xF7, 0xF4}},
        // loop: mov ax,es:[bx] ; add dx,ax ; les si,[di] ; dec cx ; jnz loop ; hlt
        {"LES", {0x26, 0x8B, 0x07, 0x01, 0xC2, 0xC4, 0x35, 0x49, 0x75, 0xF6, 0xF4}},
        // loop: mov ax,[bx] ; add dx,ax ; push bp ; pop ds ; dec cx ; jnz loop ; hlt
        {"POP DS", {0x8B, 0x07, 0x01, 0xC2, 0x55, 0x1F, 0x49, 0x75, 0xF7, 0xF4}},
    };
    for (const CutCase& c : cases) {
        for (Timing timing : kAllLoops) {
            for (uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t(Mode::kProtected16, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each([](InterpMachine& m) {
                    PutLimitCutTables(m);
                    for (int s : {SEG_DS, SEG_ES}) m.cpu.LoadSegmentProtected(s, 0x10, nullptr);
                    m.Poke(0x20010, {0x34, 0x12, 0x10, 0x00});  // the pointer at DS:DI: 0010:1234
                    m.cpu.regs[1] = 3000;
                    m.cpu.regs[3] = 0x1800;
                    m.cpu.regs[5] = 0x10;
                    m.cpu.regs[7] = 0x10;
                });
                t.Place(c.code);
                t.RunAndCompare(slice == 6 ? 200 : 30, slice, false);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_GT(t.a.cpu.dynarec->block_runs, 3u);
                ASSERT_FALSE(t.b.cpu.halted);
                t.Each([](InterpMachine& m) {
                    m.Poke(0x20012, {0x20, 0x00});
                    m.cpu.regs[5] = 0x20;
                });
                t.RunAndCompare(slice == 6 ? 20000 : 2000, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_EQ(t.a.cpu.regs[0] & 0xFF, 13u) << "the read past the new limit raised #GP";
            }
        }
    }
}

// 16-bit protected mode: PUSHF and PUSH of memory in a block that POPF
// ends (so that its entries do not test the stack's width), run again after
// SS became a 32-bit stack behind its back: ESP's upper half then counts,
// and the pushes must take it as the interpreter's do.
TEST(DynarecRealSegmentLoads, PushesOfABlockNotTestingTheStackWidthFollowIt) {
    // loop: pushf ; push word [bx] ; pop ax ; add dx,ax ; popf ; dec cx ; jnz loop ; hlt
    const Bytes code = {0x9C, 0xFF, 0x37, 0x58, 0x01, 0xC2, 0x9D, 0x49, 0x75, 0xF6, 0xF4};
    for (Timing timing : kAllLoops) {
        for (uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice);
            Twin t(Mode::kProtected16, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                SetLimit(m, SEG_SS, 0xFFFFFFFFu);
                m.cpu.regs[1] = 3000;
            });
            t.Place(code);
            t.RunAndCompare(slice == 6 ? 200 : 30, slice, false);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_GT(t.a.cpu.dynarec->block_runs, 3u);
            t.Each([](InterpMachine& m) {
                m.cpu.seg[SEG_SS].attributes |= SEGA_BIG;
                m.cpu.OnCodeSegmentChanged();
                m.cpu.regs[4] |= 0x10000;
            });
            t.RunAndCompare(slice == 6 ? 20000 : 2000, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.regs[4], 0x10000u) << "the pushes and pops went on at ESP";
        }
    }
}

}  // namespace
