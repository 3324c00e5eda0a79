// Pentium and 486 blocks count which way their conditional jumps go, and a
// block whose forward jump is taken on most passes is made again to go on
// at the jump's target and leave when it is not taken. Each case is a loop
// `top: head ; test cl,bl ; jnz skip ; rare ; skip: tail ; dec cx ; jnz top ;
// hlt` (or one whose jump leaves the loop: `top: head ; test cl,bl ; jnz out
// ; tail ; dec cx ; jnz top ; hlt ; out: rare ; dec cx ; jnz top ; hlt`) run
// compiled and interpreted (dynarec_twin.h) on every run loop, in real mode,
// flat 32-bit and with paging on, in slices of 1-6 cycles and of up to 300
// (the counts taken in the longer ones), the counts weighed after every few
// slices, and the machines compared after every slice.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint32_t kPte = 0x181000;  // SetFlatPaged's page table

struct Case {
    const char* what;
    Bytes head16, head32;  // before `test cl,bl ; jnz skip`
    Bytes rare;            // run when the jump is not taken
    Bytes tail16, tail32;  // at its target
    uint8_t mask = 0x1F;   // BL: the jump is taken unless CL & BL is 0
    int rewrite = -1;  // an immediate's offset in the tail (or, with rare_immediate, the rare code) the test rewrites
    bool rare_immediate = false;
    bool store = false;        // head stores CL into the rare code's immediate at offset 2
    bool turns = false;        // BL becomes 0 after a few rounds: the jump is never taken again
    bool faults = false;       // the tail's read walks into a page that is not present (paged mode)
    uint32_t page_end_at = 0;  // the code starts this many bytes before a page's end (0: apart)
    bool follows = true;       // the Pentium loop makes the block along the jump
    bool out = false;          // the jump leaves the loop, past its closing jump
};

// The loop's bytes at start, its HLT's address in *halt and its rare
// code's in *rare_at.
Bytes Program(const Case& c, bool wide, uint32_t start, uint32_t* halt, uint32_t* rare_at) {
    Bytes code = wide ? c.head32 : c.head16;
    const Bytes& tail = wide ? c.tail32 : c.tail16;
    // (Then xor si,bp ; rol si,1: a block long enough to be made before the
    // rare code has run.)
    code.insert(code.end(),
                {0x31, 0xEE, 0xD1, 0xC6, 0x84, 0xD9, 0x75, uint8_t(c.out ? tail.size() + 4 : c.rare.size())});
    if (!c.out) {
        *rare_at = start + uint32_t(code.size());
        code.insert(code.end(), c.rare.begin(), c.rare.end());
    }
    code.insert(code.end(), tail.begin(), tail.end());
    code.push_back(0x49);
    code.push_back(0x75);
    code.push_back(uint8_t(-int(code.size() + 1)));
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    if (c.out) {
        // out: rare ; dec cx ; jnz top ; hlt (the same HLT's place is
        // checked: the loop ends by this one).
        *rare_at = start + uint32_t(code.size());
        code.insert(code.end(), c.rare.begin(), c.rare.end());
        code.push_back(0x49);
        code.push_back(0x75);
        code.push_back(uint8_t(-int(code.size() + 1)));
        *halt = start + uint32_t(code.size());
        code.push_back(0xF4);
    }
    return code;
}

TEST(DynarecAlongJumps, LoopsWithALikelyJumpMatchTheInterpreter) {
    const Case cases[] = {
        {"add ax,dx | inc dx ; rol ax,1 | add dx,ax ; xor ax,bp",
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x42, 0xD1, 0xC0},
         {0x01, 0xC2, 0x31, 0xE8},
         {0x01, 0xC2, 0x31, 0xE8}},
        // Taken on half the passes: made as before.
        {"(taken 1 in 2) add ax,dx | inc dx | add dx,ax",
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x42},
         {0x01, 0xC2},
         {0x01, 0xC2},
         0x01,
         -1,
         false,
         false,
         false,
         false,
         0,
         false},
        // Code rewritten on either side between slices.
        {"add ax,dx | add bp,imm8 (rewritten) | add dx,ax",
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x83, 0xC5, 0x11},
         {0x01, 0xC2},
         {0x01, 0xC2},
         0x1F,
         2,
         true},
        {"add ax,dx | inc dx | add dx,imm (rewritten) ; rol dx,1",
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x42},
         {0x81, 0xC2, 0x34, 0x12, 0xD1, 0xC2},
         {0x81, 0xC2, 0x78, 0x56, 0x34, 0x12, 0xD1, 0xC2},
         0x1F,
         2},
        // The loop stores into its own rare code every pass.
        {"mov [cs:rare+2],cl ; add ax,dx | add bp,imm8 | add dx,ax",
         {0x2E, 0x88, 0x0E, 0, 0, 0x01, 0xD0},
         {0x88, 0x0D, 0, 0, 0, 0, 0x01, 0xD0},
         {0x83, 0xC5, 0x11},
         {0x01, 0xC2},
         {0x01, 0xC2},
         0x1F,
         -1,
         false,
         true,
         false,
         false,
         0,
         false},
        // The block along the jump stops going that way: it leaves at the
        // jump on every pass from then on.
        {"(then never taken) add ax,dx | inc dx ; rol ax,1 | add dx,ax",
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x42, 0xD1, 0xC0},
         {0x01, 0xC2},
         {0x01, 0xC2},
         0x1F,
         -1,
         false,
         false,
         true},
        // A read at the target walks into a page that is not present.
        {"add ax,dx | inc dx | mov ax,[di] ; add di,4",
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x42},
         {0x8B, 0x05, 0x83, 0xC7, 0x04},
         {0x8B, 0x07, 0x83, 0xC7, 0x04},
         0x1F,
         -1,
         false,
         false,
         false,
         true},
        // The jump and its target lie on the next page.
        {"(across a page's end) add ax,dx ; add bp,ax | inc dx | add dx,ax ; rol dx,1",
         {0x01, 0xD0, 0x01, 0xC5},
         {0x01, 0xD0, 0x01, 0xC5},
         {0x42, 0xD1, 0xC0},
         {0x01, 0xC2, 0xD1, 0xC2},
         {0x01, 0xC2, 0xD1, 0xC2},
         0x1F,
         -1,
         false,
         false,
         false,
         false,
         3},
        // The jump leaves the loop, past its closing jump, and the code
        // there jumps back to the loop's start.
        {"(a jump out of the loop) add ax,dx | add dx,ax ; rol dx,1 | inc dx",
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x42},
         {0x01, 0xC2, 0xD1, 0xC2},
         {0x01, 0xC2, 0xD1, 0xC2},
         0x1F,
         -1,
         false,
         false,
         false,
         false,
         0,
         true,
         true},
    };
    for (const Case& c : cases) {
        uint64_t along_runs = 0;
        ForEachAlongJumpRun(c.what, [&](Twin& t, Mode mode, Timing timing, uint32_t slice) {
            const bool wide = Is32(mode);
            Dynarec& d = *t.a.cpu.dynarec;
            const uint32_t start = AlongJumpStart(mode, c.page_end_at);
            uint32_t halt = 0, rare_at = 0;
            Bytes code = Program(c, wide, start, &halt, &rare_at);
            const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
            if (c.store) {
                const uint32_t address = rare_at + 2 - cs_base;
                std::memcpy(&code[wide ? 2 : 3], &address, wide ? 4 : 2);
            }
            const uint32_t immediate = c.rewrite < 0      ? 0
                                       : c.rare_immediate ? rare_at + uint32_t(c.rewrite)
                                                          : rare_at + uint32_t(c.rare.size() + c.rewrite);
            StartAlongJumpLoop(t, mode, start, c.mask);
            if (c.faults && wide) {
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[7] = 0x6D800;
                    if (mode == Mode::kPaged32) {
                        const uint32_t pte = 0x6E000 | 6;
                        std::memcpy(m.Ram() + kPte + (0x6E000 >> 12) * 4, &pte, 4);
                        m.cpu.FlushTlb();
                    }
                });
            }
            t.Place(code, start);
            bool turned = false;
            RunAlongJumpRounds(t, slice, 48, [&](int round, bool made) {
                if (immediate && !t.b.cpu.halted)
                    t.Each([&](InterpMachine& m) { m.Ram()[immediate] = uint8_t(round * 37 + 1); });
                // (Once the block along the jump is made, where it is.)
                if (c.turns && !turned && made) {
                    t.Each([](InterpMachine& m) { m.cpu.regs[3] &= ~0xFFu; });
                    turned = true;
                }
            });
            ASSERT_FALSE(HasFatalFailure());
            for (int rest = 0; rest < 4 && !t.b.cpu.halted; ++rest) {
                t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                ASSERT_FALSE(HasFatalFailure());
            }
            EXPECT_TRUE(t.b.cpu.halted);
            if (c.faults && mode == Mode::kPaged32) {
                // The fault's handler halts with CR2 in EDI.
                EXPECT_EQ(t.b.cpu.cr2, 0x6E000u);
                EXPECT_EQ(t.b.cpu.regs[7], 0x6E000u);
            } else {
                EXPECT_EQ(t.b.cpu.eip, halt + 1 - cs_base) << "ran to the loop's HLT";
            }
            EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
            const bool pentium = timing == Timing::kPentium;
            const bool weighs = pentium || timing == Timing::kCycles486 || timing == Timing::kFull486 ||
                                timing == Timing::kFull486Cached;
            const bool follows = c.follows;
            // (A 486 block along a jump out of the loop is made or
            // not by what the cache held when the block was made:
            // one made from inside the loop, where a slice ended,
            // ends at the jump and may follow it.)
            if (weighs && !c.store && !(c.out && !pentium)) {
                ASSERT_EQ(d.blocks_along_jumps > 0, follows) << d.blocks_along_jumps;
                if (follows) {
                    ASSERT_GT(d.exit_counts_weighed, 0u);
                }
            }
            if (!weighs) {
                ASSERT_EQ(d.blocks_along_jumps, 0u);
                ASSERT_EQ(d.blocks_counting_exits, 0u);
            }
            if (timing == Timing::kFull486 || timing == Timing::kFull486Cached) along_runs += d.timed_run_along_jumps;
        });
        if (HasFatalFailure()) return;
        // The fully timed loops end a run at the jump the block follows
        // (none follows one taken on half the passes).
        if (c.mask != 0x01) {
            EXPECT_GT(along_runs, 0u) << c.what << ": no run ended at the jump the block follows";
        } else {
            EXPECT_EQ(along_runs, 0u) << c.what;
        }
    }
}

}  // namespace
