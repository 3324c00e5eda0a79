// A block whose forward jump is taken on most passes goes on at the jump's
// target; where the instruction there is one of the block's own, whose
// bytes its entry compares (on its page, or on the next one when that
// page's check is made once per entry), the jump takes the count of that
// instruction without comparing the bytes again. Each case is a loop
// `top: head ; xor si,bp ; rol si,1 ; test cl,bl ; jnz skip ; rare ; skip:
// add dx,ax ; rol dx,1 ; dec cx ; jnz top ; hlt` with a rare part long
// enough to put the target more than 32 bytes into the next page, its
// target rewritten between slices (into forms of other lengths and counts)
// or by a store in the loop, run compiled and interpreted (dynarec_twin.h)
// on every run loop, in real mode, flat 32-bit and with paging on, in
// slices of 1-6 cycles and of up to 300, the machines compared after every
// slice.

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

// The target's two bytes as the rewrites between slices set them, one
// instruction each (a slice may end after any): add dx,ax, then inc edx or
// inc dx (a prefix counted), cs: inc dx and neg dx.
const uint8_t kTargetForms[][2] = {{0x01, 0xC2}, {0x66, 0x42}, {0x2E, 0x42}, {0xF7, 0xDA}};

struct Case {
    const char* what;
    uint32_t page_end_at;  // the loop starts this many bytes before a page's end (0: mid-page)
    bool rewrite;          // the target's bytes rewritten between slices
    bool store;            // the head flips a bit of the target's ModRM byte every pass
    uint8_t mask = 0x1F;   // BL: the jump is taken unless CL & BL is 0
};

// The loop at start: its bytes, its HLT's linear address in *halt and its
// target's in *target; `address` is the target's ModRM byte as the head's
// store addresses it (with wide code, a 32-bit offset).
Bytes Program(const Case& c, bool wide, uint32_t start, uint32_t address, uint32_t* halt, uint32_t* target) {
    Bytes code = {0x01, 0xD0, 0x01, 0xC5};  // add ax,dx ; add bp,ax
    if (c.store) {
        // xor byte [cs:target+1],4: add dx,ax and add si,ax by turns.
        if (wide)
            code.insert(code.end(), {0x80, 0x35, uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16),
                                     uint8_t(address >> 24), 0x04});
        else
            code.insert(code.end(), {0x2E, 0x80, 0x36, uint8_t(address), uint8_t(address >> 8), 0x04});
    }
    // 44 bytes of inc si ; rol si,1 the jump passes over on most passes.
    Bytes rare;
    for (int i = 0; i < 11; ++i) rare.insert(rare.end(), {0x46, 0x46, 0xD1, 0xC6});
    code.insert(code.end(), {0x31, 0xEE, 0xD1, 0xC6, 0x84, 0xD9, 0x75, uint8_t(rare.size())});
    code.insert(code.end(), rare.begin(), rare.end());
    *target = start + uint32_t(code.size());
    code.insert(code.end(), {0x01, 0xC2, 0xD1, 0xC2, 0x49, 0x75});
    code.push_back(uint8_t(-int(code.size() + 1)));
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    return code;
}

TEST(DynarecHeldTargets, LikelyJumpsToTheBlocksOwnCodeMatchTheInterpreter) {
    const Case cases[] = {
        {"target on the block's page, rewritten between slices", 0, true, false},
        // The page's end in the head: the jump comes after the check of the
        // bytes there, its target more than 32 bytes past the page's end.
        {"target on the next page, rewritten between slices", 3, true, false},
        // The page's end between the jump and its target: the check is
        // made before the target, after the jump.
        {"page end past the jump, target rewritten between slices", 48, true, false},
        {"target on the block's page, stored into every pass", 0, false, true},
        {"target on the next page, stored into every pass", 3, false, true},
        // Taken on half the passes: made as before, the jump the block's
        // last, its target's bytes compared (straight in the RAM with paging
        // off), there or across a page's end.
        {"(taken 1 in 2) target rewritten between slices", 0, true, false, 0x01},
        {"(taken 1 in 2) target's bytes across a page's end", 64, true, false, 0x01},
    };
    for (const Case& c : cases) {
        ForEachAlongJumpRun(c.what, [&](Twin& t, Mode mode, Timing timing, uint32_t slice) {
            const bool wide = Is32(mode);
            Dynarec& d = *t.a.cpu.dynarec;
            const uint32_t page = AlongJumpPage(mode);
            const uint32_t start = AlongJumpStart(mode, c.page_end_at);
            const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
            uint32_t halt = 0, target = 0;
            Program(c, wide, start, 0, &halt, &target);
            const Bytes code = Program(c, wide, start, target + 1 - cs_base, &halt, &target);
            // Where the case puts the target.
            const uint32_t past_end = target - page;
            ASSERT_TRUE(c.page_end_at != 48 || past_end < 16) << "the target opens the next page";
            ASSERT_TRUE(c.page_end_at != 3 || (past_end > 32 && past_end < 0x1000));
            ASSERT_TRUE(c.page_end_at != 64 || (target < page && target + 16 > page));
            StartAlongJumpLoop(t, mode, start, c.mask);
            t.Place(code, start);
            RunAlongJumpRounds(t, slice, 60, [&](int round, bool made) {
                if (c.rewrite && made && !t.b.cpu.halted)
                    t.Each([&](InterpMachine& m) {
                        std::memcpy(m.Ram() + target, kTargetForms[round % std::size(kTargetForms)], 2);
                    });
            });
            ASSERT_FALSE(HasFatalFailure());
            for (int rest = 0; rest < 40 && !t.b.cpu.halted; ++rest) {
                t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                ASSERT_FALSE(HasFatalFailure());
            }
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.b.cpu.eip, halt + 1 - cs_base) << "ran to the loop's HLT";
            EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
            const bool weighs = timing == Timing::kPentium || timing == Timing::kCycles486 ||
                                timing == Timing::kFull486 || timing == Timing::kFull486Cached;
            // (Not made along a jump to the next page's first
            // instruction.)
            if (weighs && !c.store && c.mask == 0x1F && c.page_end_at != 48) {
                EXPECT_GT(d.blocks_along_jumps, 0u);
            }
        });
        if (HasFatalFailure()) return;
    }
}

}  // namespace
