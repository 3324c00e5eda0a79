// A loop block of the Pentium loop or the fully timed 486 loops whose
// forward conditional jump skips to a join before its closing jump (an `if`
// without `else`) ends in a copy of the instructions from the join to the
// closing jump, which the jump, taken, goes on in. Each case is a loop `top: head ; jcc skip ; skipped ; skip:
// tail ; dec cx ; jnz top ; hlt` (or with no `dec cx`) whose jump goes one way or the other with
// the data, run compiled and interpreted (dynarec_twin.h) on every run loop,
// in real mode, flat 32-bit and with paging on, in slices of 1-6 cycles and
// of up to 300, compared after every slice. On the fully timed 486 loop a
// jump over register forms whose join reads no flag before one writes them
// all goes on at the join inside its run instead (a hammock): each case runs
// with that off, which takes the copy, and on.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint8_t kVector = 0x1E;

struct Case {
    const char* what;
    Bytes head16, head32;  // up to the forward jump
    uint8_t jump;          // its opcode (rel8 to `skip`)
    Bytes skipped16, skipped32;
    Bytes tail16, tail32;     // at `skip`, before `dec cx ; jnz top`
    uint32_t mask = 1;        // EBX at the start (test cl,bl: taken when CL & BL is not 0)
    int rewrite = -1;         // an immediate's offset in the tail the test rewrites between rounds
    bool store = false;       // head stores CL into the tail's immediate at offset 2 (its first 4 bytes)
    bool interrupts = false;  // run taking hardware interrupts (the handler counts in BP)
    // On the Pentium loop and the fully timed 486 loop with the cache,
    // whether the loop's owed flags go round from both closing jumps (1), or
    // are worked out before them (0); -1: either; 2: they go round in 32-bit
    // code only (a 16-bit shift leaves the host no flags to branch on).
    int carries = -1;
    // The page's end that many bytes after the loop's start (0: well
    // inside its page): the block then keeps no copy.
    uint32_t page_end_at = 0;
    // The tail's own last instruction sets the flags both closing jumps
    // read (no `dec cx` before them).
    bool tail_closes = false;
    // With hammocks on, on the fully timed 486 loop with the cache, whether
    // the jump's taken way goes on at the join inside its run rather than in
    // the copy (1), or never (0: a reader of the flags the two ways leave
    // differently comes before a writer of them all); -1: either.
    int hammock = -1;
};

// The loop's bytes at start, its HLT's address in *halt and the tail's in
// *tail_at.
Bytes Program(const Case& c, bool wide, uint32_t start, uint32_t* halt, uint32_t* tail_at) {
    Bytes code = wide ? c.head32 : c.head16;
    const Bytes& skipped = wide ? c.skipped32 : c.skipped16;
    const Bytes& tail = wide ? c.tail32 : c.tail16;
    code.push_back(c.jump);
    code.push_back(uint8_t(skipped.size()));
    code.insert(code.end(), skipped.begin(), skipped.end());
    *tail_at = start + uint32_t(code.size());
    code.insert(code.end(), tail.begin(), tail.end());
    if (!c.tail_closes) code.push_back(0x49);
    code.push_back(0x75);
    code.push_back(uint8_t(-int(code.size() + 1)));
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    return code;
}

TEST(DynarecTailCopies, LoopsSkippingForwardBothWaysMatchTheInterpreter) {
    // (test cl,bl is 84 D9.)
    const Case cases[] = {
        // The skipped code writes the registers the tail reads and the
        // flags; the tail's shift writes every flag again.
        {"(1 in 2) add dx,si ; test | sub dx,ax ; add ax,si | shr ax,2 ; add si,dx",
         {0x01, 0xF2, 0x84, 0xD9},
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         1,
         -1,
         false,
         false,
         -1,
         0,
         false,
         1},
        {"(3 in 4) add dx,si ; test | sub dx,ax ; add ax,si | shr ax,2 ; add si,dx",
         {0x01, 0xF2, 0x84, 0xD9},
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         3},
        // An integer square root's step, its compare's outcome following
        // the data (the bit rotated rather than shifted out, SI topped up):
        // taken on about 1000 of the 1500 passes, in runs of 1 to 6.
        {"(isqrt) lea di,[ax+dx] ; shr dx,1 ; cmp si,di ; jb | sub si,di ; add dx,ax | ror ax,2 ; add si,ax",
         {0x89, 0xC7, 0x01, 0xD7, 0xD1, 0xEA, 0x39, 0xFE},
         {0x8D, 0x3C, 0x10, 0xD1, 0xEA, 0x39, 0xFE},
         0x72,
         {0x29, 0xFE, 0x01, 0xC2},
         {0x29, 0xFE, 0x01, 0xC2},
         {0xC1, 0xC8, 0x02, 0x01, 0xC6},
         {0xC1, 0xC8, 0x02, 0x01, 0xC6},
         1,
         -1,
         false,
         false,
         1,
         0,
         false,
         1},
        // A read before the jump: the run's waits on its taken way.
        {"(3 in 4) add dx,[di] ; test | sub dx,ax | shr ax,1 ; add si,dx",
         {0x03, 0x15, 0x84, 0xD9},
         {0x03, 0x17, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2},
         {0x29, 0xC2},
         {0xC1, 0xE8, 0x01, 0x01, 0xD6},
         {0xC1, 0xE8, 0x01, 0x01, 0xD6},
         3,
         -1,
         false,
         false,
         -1,
         0,
         false,
         1},
        // A store before the jump: the wait it adds is whole at the jump now
        // and then, which a hammock's taken way leaves to the jump one by one.
        {"(3 in 4) mov [di],dx ; add dx,si ; test | sub dx,ax ; add ax,si | shr ax,2 ; add si,dx",
         {0x89, 0x15, 0x01, 0xF2, 0x84, 0xD9},
         {0x89, 0x17, 0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         3,
         -1,
         false,
         false,
         -1,
         0,
         false,
         1},
        // The tail's first instruction reads the carry the skipped ADD or the
        // TEST left, which the jump's way into the copy works out.
        {"add dx,si ; test | add ax,dx | adc dx,0 ; shr ax,2",
         {0x01, 0xF2, 0x84, 0xD9},
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x01, 0xD0},
         {0x01, 0xD0},
         {0x83, 0xD2, 0x00, 0xC1, 0xE8, 0x02},
         {0x83, 0xD2, 0x00, 0xC1, 0xE8, 0x02},
         1,
         -1,
         false,
         false,
         -1,
         0,
         false,
         0},
        // The jump reads the compare's CF alone (taken while CL is below
        // 80h), its other flags owed to the exits; ADC in the copy reads
        // that CF.
        {"cmp cl,bl ; jb | sub dx,ax | adc si,0 ; ror ax,1 ; add dx,si",
         {0x38, 0xD9},
         {0x38, 0xD9},
         0x72,
         {0x29, 0xC2},
         {0x29, 0xC2},
         {0x83, 0xD6, 0x00, 0xD1, 0xC8, 0x01, 0xF2},
         {0x83, 0xD6, 0x00, 0xD1, 0xC8, 0x01, 0xF2},
         0x80,
         -1,
         false,
         false,
         -1,
         0,
         false,
         0},
        // INC leaves CF as the SUB or the TEST left it, for ADC.
        {"(3 in 4) add dx,si ; test | sub dx,ax | inc si ; adc dx,si",
         {0x01, 0xF2, 0x84, 0xD9},
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2},
         {0x29, 0xC2},
         {0x46, 0x11, 0xF2},
         {0x46, 0x11, 0xF2},
         3,
         -1,
         false,
         false,
         -1,
         0,
         false,
         0},
        // The tail's immediate rewritten between rounds.
        {"add dx,si ; test | sub dx,ax | shr ax,1 ; add si,imm (rewritten)",
         {0x01, 0xF2, 0x84, 0xD9},
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2},
         {0x29, 0xC2},
         {0xC1, 0xE8, 0x01, 0x81, 0xC6, 0x34, 0x12},
         {0xC1, 0xE8, 0x01, 0x81, 0xC6, 0x78, 0x56, 0x34, 0x12},
         1,
         5},
        // The loop stores into the tail's immediate every pass.
        {"mov [cs:tail+5],cl ; add dx,si ; test | sub dx,ax | shr ax,1 ; add si,imm",
         {0x2E, 0x88, 0x0E, 0, 0, 0x01, 0xF2, 0x84, 0xD9},
         {0x88, 0x0D, 0, 0, 0, 0, 0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2},
         {0x29, 0xC2},
         {0xC1, 0xE8, 0x01, 0x81, 0xC6, 0x34, 0x12},
         {0xC1, 0xE8, 0x01, 0x81, 0xC6, 0x78, 0x56, 0x34, 0x12},
         1,
         -1,
         true},
        // The page's end inside the join's SHR, and at the join: the loop runs
        // across it, its block with no copy.
        {"(across a page in the join's shr) add dx,si ; test | sub dx,ax ; add ax,si | shr ax,2 ; add si,dx",
         {0x01, 0xF2, 0x84, 0xD9},
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         1,
         -1,
         false,
         false,
         -1,
         12},
        {"(across a page at the join) add dx,si ; test | sub dx,ax ; add ax,si | shr ax,2 ; add si,dx",
         {0x01, 0xF2, 0x84, 0xD9},
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         1,
         -1,
         false,
         false,
         -1,
         10},
        // Interrupts come between the passes' instructions, at the join too.
        {"(interrupts) add dx,[di] ; test | sub dx,ax ; add ax,si | shr ax,2 ; add si,dx",
         {0x03, 0x15, 0x84, 0xD9},
         {0x03, 0x17, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         1,
         -1,
         false,
         true,
         -1,
         0,
         false,
         1},
        // The tail leaves CF alone: owed at the loop's end, last written by
        // the skipped SUB on the way that runs it, which the copy's way
        // does not: worked out before the jumps back.
        {"(3 in 4) add dx,si ; test | sub dx,ax | inc si",
         {0x01, 0xF2, 0x84, 0xD9},
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2},
         {0x29, 0xC2},
         {0x46},
         {0x46},
         3,
         -1,
         false,
         false,
         0},
        // ... last written by the ADD before the jump, which both ways ran:
        // its slot goes round from either closing jump.
        {"add dx,si ; jb | mov dx,ax | inc si",
         {0x01, 0xF2},
         {0x01, 0xF2},
         0x72,
         {0x89, 0xC2},
         {0x89, 0xC2},
         {0x46},
         {0x46},
         1,
         -1,
         false,
         false,
         1},
        // The tail's shift sets the ZF both closing jumps read (the square
        // root's `shr eax,2 ; jne`), AX counting down with CX: its flags go
        // round to the start from either jump.
        {"(shift closes) mov ax,cx ; dec cx ; add dx,si ; test | sub dx,ax | add si,dx ; shr ax,1",
         {0x89, 0xC8, 0x49, 0x01, 0xF2, 0x84, 0xD9},
         {0x89, 0xC8, 0x49, 0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2},
         {0x29, 0xC2},
         {0x01, 0xD6, 0xD1, 0xE8},
         {0x01, 0xD6, 0xD1, 0xE8},
         3,
         -1,
         false,
         false,
         2,
         0,
         true,
         1},
        // One member skipped: the taken way's cycles to the join's end lie
        // one past the way on's (the jump's taken count 3 against 1 and 1),
        // which the run's start leaves room for.
        {"(1 in 2) add dx,si ; test | mov dx,ax | shr ax,1 ; add si,dx",
         {0x01, 0xF2, 0x84, 0xD9},
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x89, 0xC2},
         {0x89, 0xC2},
         {0xD1, 0xE8, 0x01, 0xD6},
         {0xD1, 0xE8, 0x01, 0xD6},
         1,
         -1,
         false,
         false,
         -1,
         0,
         false,
         1},
        // Three skipped: one short of the way on's.
        {"(3 in 4) add dx,si ; test | sub dx,ax ; add ax,si ; xor di,dx | shr ax,2 ; add si,dx",
         {0x01, 0xF2, 0x84, 0xD9},
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0, 0x31, 0xD7},
         {0x29, 0xC2, 0x01, 0xF0, 0x31, 0xD7},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         3,
         -1,
         false,
         false,
         -1,
         0,
         false,
         1},
    };
    // Each case with hammocks off, then on (only the fully timed 486 loops
    // make them).
    std::vector<std::pair<const Case*, bool>> runs;
    for (const Case& c : cases)
        for (const bool hammocks : {false, true}) runs.emplace_back(&c, hammocks);
    for (const auto& [run, hammocks] : runs) {
        const Case& c = *run;
        ForEachAlongJumpRun(std::string(c.what) + (hammocks ? ", hammocks" : ""), [&](Twin& t, Mode mode, Timing timing,
                                                                                      uint32_t slice) {
            if (hammocks && timing != Timing::kFull486 && timing != Timing::kFull486Cached) return;
            const bool wide = Is32(mode);
            Dynarec& d = *t.a.cpu.dynarec;
            d.timed_hammocks = hammocks;
            // (Made once the cache holds the code on both of the jump's ways.)
            d.compile_threshold = 40;
            // (The copy is what these cases make: no jump's ways selected.)
            d.select_jumps = false;
            const uint32_t start = AlongJumpStart(mode, c.page_end_at);
            uint32_t halt = 0, tail_at = 0;
            Bytes code = Program(c, wide, start, &halt, &tail_at);
            const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
            if (c.store) {
                const uint32_t address = tail_at + 5 - cs_base;
                std::memcpy(&code[wide ? 2 : 3], &address, wide ? 4 : 2);
            }
            StartAlongJumpLoop(t, mode, start, c.mask);
            SetAlongJumpOperands(t);
            t.Place(code, start);
            if (c.interrupts) {
                CountingInterruptHandler(t, wide, kVector);
                t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
                RunTakingInterrupts(t, slice, kVector);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_GT(t.b.cpu.regs[5] & 0xFFFF, 0u) << "interrupts taken";
            } else {
                for (int round = 0; round < 400 && !t.b.cpu.halted; ++round) {
                    t.RunAndCompare(slice == 6 ? 100 : 10, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    if (c.rewrite >= 0)
                        t.Each([&](InterpMachine& m) {
                            m.Ram()[tail_at + uint32_t(c.rewrite)] = uint8_t(round * 37 + 1);
                        });
                }
            }
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.b.cpu.eip, halt + 1 - cs_base) << "ran to the loop's HLT";
            EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
            // (The Pentium loop and the fully timed 486 loops copy the tail;
            // on the 486 the jump goes on in it from a run charged at once,
            // which needs the code in the cache.)
            const bool copies =
                timing == Timing::kPentium || timing == Timing::kFull486 || timing == Timing::kFull486Cached;
            if (c.page_end_at) {
                EXPECT_EQ(d.blocks_with_tail_copies, 0u);
            } else if (copies && !c.store) {
                EXPECT_GT(d.blocks_with_tail_copies, 0u);
                // (With hammocks on, the fully timed 486 loop's jump goes on
                // at the join in its run where the case says so.)
                const bool hammock_known = hammocks && timing == Timing::kFull486Cached && c.hammock >= 0;
                if (hammock_known) {
                    EXPECT_EQ(d.timed_run_hammocks > 0, c.hammock == 1) << "the jump taken went on at the join";
                }
                if (timing != Timing::kFull486 &&
                    (!hammocks || timing != Timing::kFull486Cached || (hammock_known && c.hammock == 0))) {
                    EXPECT_GT(d.tail_copies_taken_on, 0u) << "the jump went on in the copy";
                }
                // (On the Pentium both jumps between the loop's run and the
                // copy's go on through their links to the other's memo.)
                if (timing == Timing::kPentium) {
                    EXPECT_GT(d.tail_copies_linked_back, 0u) << "the copy's jump back went on through its link";
                    ExpectLinksMeetTheirStarts(d);
                }
                if ((timing == Timing::kPentium || timing == Timing::kFull486Cached) && c.carries >= 0) {
                    EXPECT_EQ(d.tail_copies_carrying_flags > 0, c.carries == 1 || (c.carries == 2 && wide))
                        << "flags carried round";
                }
            } else if (!copies) {
                EXPECT_EQ(d.blocks_with_tail_copies, 0u);
            }
        });
        if (HasFatalFailure()) return;
    }
}

}  // namespace
