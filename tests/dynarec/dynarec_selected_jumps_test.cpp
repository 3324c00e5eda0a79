// A Pentium loop block whose short forward jump skips one to three register
// forms to an instruction that sets every status flag computes both ways in
// its run and selects the registers, the count and the charge (no host
// branch on the data); so does the fully timed 486 loop where the skipped
// forms write at most two registers, selecting the count and the noted
// start. Each case is a loop `top: head ; jcc skip ; skipped ;
// skip: tail ; dec ecx ; jnz top ; hlt` whose jump goes one way or the other
// with the data, run compiled and interpreted (dynarec_twin.h) on every run
// loop, flat 32-bit and with paging on, in slices of 1-6 cycles
// and of up to 300, compared after every slice. Shapes the select cannot
// carry (a skipped read of memory, a join that reads or keeps a flag, four
// skipped forms, three registers written) keep the jump and must still match.

#include <gtest/gtest.h>

#include <string>

#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_pentium.h"
#include "dynarec_twin.h"

namespace {

constexpr uint8_t kVector = 0x1E;

struct Case {
    const char* what;
    Bytes head;    // up to the forward jump
    uint8_t jump;  // its opcode (rel8 to `skip`)
    Bytes skipped;
    Bytes tail;               // at `skip`, before `dec ecx ; jnz top`
    int selects;              // the Pentium run computes both ways (1), or not (0); -1: either
    int selects486;           // ... the fully timed 486 run (its cache on)
    uint32_t mask = 1;        // EBX at the start
    bool interrupts = false;  // run taking hardware interrupts (the handler counts in BP)
    // With paging on the head's read of memory may call its refill before
    // the jump, which then stays a jump.
    bool reads = false;
    // EBP at the program's byte this far from its start (-1: as set up), so
    // that a store through it rewrites the loop's own code with the same
    // value each pass and the run leaves right after that store.
    int own_byte = -1;
};

Bytes Program(const Case& c, uint32_t start, uint32_t* halt) {
    Bytes code = c.head;
    code.push_back(c.jump);
    code.push_back(uint8_t(c.skipped.size()));
    code.insert(code.end(), c.skipped.begin(), c.skipped.end());
    code.insert(code.end(), c.tail.begin(), c.tail.end());
    code.push_back(0x49);
    code.push_back(0x75);
    code.push_back(uint8_t(-int(code.size() + 1)));
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    return code;
}

// The ways with the selected jump taken: each of their jumps but the
// selected one is linked to the start of the memo its record and mask meet,
// as the starts' own jumps are.
void ExpectSkipWaysLinked(const Dynarec& d) {
    for (uint32_t r = 0; r < d.pentium_runs_used; ++r) {
        const PentiumRunMemo& m = d.pentium_runs[r];
        if (m.selected == PentiumRunMemo::kNoSelected) continue;
        const PentiumRunMemo* skips = m.Skips();
        ASSERT_NE(skips, nullptr) << "memo " << r;
        for (const PentiumRunMemo::Start* from : {&skips->last, &skips->earlier}) {
            if (from->interlock_in != PentiumRunMemo::kNoStart) ExpectStartLinksMeet(m, *from, r, m.selected);
        }
        // (The most either way charges, which the limit tests add.)
        const uint32_t need = skips->last.taken[m.selected].before;
        EXPECT_GE(need, m.last.charge) << "memo " << r;
        EXPECT_GE(need, skips->last.charge) << "memo " << r;
    }
}

// Runs the case; `selected` counts the Pentium runs that selected the jump's
// ways, `selected486` the fully timed 486 runs.
// (A run that selected where it should not, or not where it should, is
// reported once every loop ran: a wrong select then shows in the lockstep
// first, which stops at any failure before it.)
void RunCase(const Case& c, int* selected = nullptr, int* selected486 = nullptr) {
    std::string unexpected;
    ForEachAlongJumpRun(c.what, [&](Twin& t, Mode mode, Timing timing, uint32_t slice) {
        // (The cases are 32-bit code.)
        if (!Is32(mode)) return;
        Dynarec& d = *t.a.cpu.dynarec;
        d.compile_threshold = 40;
        const uint32_t start = AlongJumpStart(mode, 0);
        uint32_t halt = 0;
        const Bytes code = Program(c, start, &halt);
        const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
        StartAlongJumpLoop(t, mode, start, c.mask);
        SetAlongJumpOperands(t);
        if (c.own_byte >= 0) t.Each([&](InterpMachine& m) { m.cpu.regs[5] = start + uint32_t(c.own_byte); });
        t.Place(code, start);
        if (c.interrupts) {
            CountingInterruptHandler(t, Is32(mode), kVector);
            t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
            RunTakingInterrupts(t, slice, kVector);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            EXPECT_GT(t.b.cpu.regs[5] & 0xFFFF, 0u) << "interrupts taken";
        } else {
            for (int round = 0; round < 400 && !t.b.cpu.halted; ++round) {
                t.RunAndCompare(slice == 6 ? 100 : 10, slice);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
            }
        }
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.b.cpu.eip, halt + 1 - cs_base) << "ran to the loop's HLT";
        EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
        // (A jump taken on nearly every pass makes its block along it
        // instead, which branches as well as the host predicts.)
        const bool selects = c.selects == 1 && timing == Timing::kPentium && d.blocks_along_jumps == 0 &&
                             !(c.reads && mode == Mode::kPaged32);
        if (c.selects >= 0 && (d.pentium_run_selected_jumps > 0) != selects && unexpected.empty())
            unexpected = std::string(selects ? "not selected" : "selected") + ", mode " + std::to_string(int(mode)) +
                         ", slices up to " + std::to_string(slice);
        if (selected && d.pentium_run_selected_jumps) ++*selected;
        // (The 486's fully timed loop, whose hammocks those are.)
        const bool selects486 = c.selects486 == 1 && timing == Timing::kFull486Cached;
        if (c.selects486 >= 0 && d.blocks_along_jumps == 0 && (d.timed_run_selected_hammocks > 0) != selects486 &&
            unexpected.empty())
            unexpected = std::string(selects486 ? "not selected by the 486" : "selected by the 486") + ", mode " +
                         std::to_string(int(mode)) + ", slices up to " + std::to_string(slice);
        if (selected486 && d.timed_run_selected_hammocks) ++*selected486;
        if (timing == Timing::kPentium) ExpectSkipWaysLinked(d);
    });
    EXPECT_TRUE(unexpected.empty()) << c.what << ": the jump's ways " << unexpected;
}

// (test cl,bl is 84 D9; add edx,esi 01 F2; sub edx,eax 29 C2; add eax,esi
// 01 F0; shr eax,2 C1 E8 02; add esi,edx 01 D6.)
TEST(DynarecSelectedJumps, ShapesMatchTheInterpreter) {
    const Case cases[] = {
        {"test | sub edx,eax ; add eax,esi | shr eax,2 ; add esi,edx",
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         1,
         1},
        {"(3 in 4) test | sub edx,eax ; add eax,esi | shr eax,2 ; add esi,edx",
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         1,
         1,
         3},
        // The square root's step: the compare's outcome follows the data.
        {"(isqrt) lea edi,[eax+edx] ; shr edx,1 ; cmp esi,edi ; jb | sub esi,edi ; add edx,eax | shr eax,2 ; "
         "add esi,eax",
         {0x8D, 0x3C, 0x10, 0xD1, 0xEA, 0x39, 0xFE},
         0x72,
         {0x29, 0xFE, 0x01, 0xC2},
         {0xC1, 0xE8, 0x02, 0x01, 0xC6},
         1,
         1},
        // Each skipped kind: immediates, moves both ways, CMP (writes no
        // register), ADC reading the head's carry, one register written
        // twice, three forms.
        {"test | add edx,0x35 ; sub eax,0x12345 | shr eax,1",
         {0x01, 0xF2, 0x84, 0xD9},
         0x74,
         {0x83, 0xC2, 0x35, 0x81, 0xE8, 0x45, 0x23, 0x01, 0x00},
         {0xD1, 0xE8, 0x01, 0xD6},
         1,
         1},
        // (Three registers written: more than the select saves, the jump
        // kept.)
        {"add edx,esi | mov ebp,edx ; mov edx,eax ; adc eax,ebp | xor esi,edx",
         {0x01, 0xF2},
         0x72,
         {0x89, 0xD5, 0x8B, 0xD0, 0x11, 0xE8},
         {0x31, 0xD6, 0xC1, 0xC8, 0x03},
         0,
         0},
        {"add edx,esi | cmp edx,eax ; sub edx,eax ; sub edx,eax | and eax,esi ; add esi,edx",
         {0x01, 0xF2},
         0x78,
         {0x39, 0xC2, 0x29, 0xC2, 0x29, 0xC2},
         {0x21, 0xF0, 0x01, 0xD6, 0x05, 0x33, 0x12, 0x00, 0x00},
         1,
         1},
        // Registers past those a run holds: the skipped ones written in
        // memory.
        {"(seven registers) add edx,esi ; add ebp,edi ; test | xor edi,ebp ; add ebp,edx | test edx,ebp ; "
         "add esi,eax ; add eax,ebx",
         {0x01, 0xF2, 0x01, 0xFD, 0x84, 0xD9},
         0x75,
         {0x31, 0xEF, 0x01, 0xD5},
         {0x85, 0xEA, 0x01, 0xC6, 0x01, 0xD8, 0xC1, 0xC8, 0x05},
         1,
         -1},
        // A read of memory before the jump: the run's waits, both ways.
        {"add edx,[edi] ; test | sub edx,eax | shr eax,1 ; add esi,edx",
         {0x03, 0x17, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2},
         {0xC1, 0xE8, 0x01, 0x01, 0xD6},
         1,
         1,
         3,
         false,
         true},
        {"(interrupts) add edx,[edi] ; test | sub edx,eax ; add eax,esi | shr eax,2 ; add esi,edx",
         {0x03, 0x17, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         1,
         1,
         1,
         true,
         true},
        // The run left after the join (a store into the loop's own bytes:
        // the immediate of the ADD after it) on the passes that took the
        // jump as well: that exit settles the jump taken and the members it
        // skips left out.
        {"test | sub edx,eax ; add eax,esi | shr eax,2 ; mov byte [ebp],35h ; add edx,35h",
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0xC6, 0x45, 0x00, 0x35, 0x83, 0xC2, 0x35},
         1,
         -1,
         1,
         false,
         false,
         19},
        // A condition the host's flags do not give (the carry of a shift
        // an INC after it keeps): worked out from the exits' items.
        {"mov edx,ecx ; shr edx,1 ; inc eax | jb | sub edx,eax ; add eax,esi | shr eax,2 ; add esi,edx",
         {0x89, 0xCA, 0xD1, 0xEA, 0x40},
         0x72,
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6},
         1,
         -1},
        // Shapes that keep the jump: a skipped read of memory, a join that
        // keeps CF and OF (ROR), reads CF (ADC) or sets no flag (MOV), four
        // skipped forms.
        {"test | add edx,[edi] | shr eax,1 ; add esi,edx",
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x03, 0x17},
         {0xC1, 0xE8, 0x01, 0x01, 0xD6},
         0,
         0},
        {"cmp esi,edi ; jb | sub esi,edi ; add edx,eax | ror eax,2 ; add esi,eax",
         {0x8D, 0x3C, 0x10, 0xD1, 0xEA, 0x39, 0xFE},
         0x72,
         {0x29, 0xFE, 0x01, 0xC2},
         {0xC1, 0xC8, 0x02, 0x01, 0xC6},
         0,
         1},
        {"test | add eax,edx | adc edx,0 ; shr eax,2",
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x01, 0xD0},
         {0x83, 0xD2, 0x00, 0xC1, 0xE8, 0x02},
         0,
         0},
        {"test | sub edx,eax | mov esi,edx ; shr eax,1",
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2},
         {0x89, 0xD6, 0xD1, 0xE8},
         0,
         1},
        {"test | four skipped | shr eax,1 ; add esi,edx",
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0, 0x31, 0xC2, 0x01, 0xD0},
         {0xC1, 0xE8, 0x01, 0x01, 0xD6},
         0,
         1},
        // A read after the join whose page's waits differ from those the run
        // was made for leaves the run from inside it, its members before
        // settled: ECX's bit 8 picks the video page or RAM, 256 passes each,
        // and the jump goes by ECX's low bit, so that the passes that leave
        // take it or not by turns.
        {"test | sub edx,eax ; add eax,esi | shr eax,2 ; add esi,edx ; the video page on passes taken",
         {0x01, 0xF2, 0x84, 0xD9},
         0x75,
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6, 0x89, 0xCD, 0x81, 0xE5, 0x00, 0x01, 0x00,
          0x00, 0xC1, 0xE5, 0x0A, 0x03, 0x34, 0x2D, 0x40, 0x00, 0x00, 0x00},
         -1,
         -1},
        {"test | sub edx,eax ; add eax,esi | shr eax,2 ; add esi,edx ; the video page on passes not taken",
         {0x01, 0xF2, 0x84, 0xD9},
         0x74,
         {0x29, 0xC2, 0x01, 0xF0},
         {0xC1, 0xE8, 0x02, 0x01, 0xD6, 0x89, 0xCD, 0x81, 0xE5, 0x00, 0x01, 0x00,
          0x00, 0xC1, 0xE5, 0x0A, 0x03, 0x34, 0x2D, 0x40, 0x00, 0x00, 0x00},
         -1,
         -1},
        // A read of the video page before the jump leaves whole waits for
        // the jump to fold: taken, it goes one by one from its own place, its
        // compare's operands stored for the flags owed there.
        {"(video read) mov ebp,[video] ; cmp esi,edi ; jb | sub esi,edi ; add edx,eax | shr eax,2 ; add esi,ebp",
         {0x8B, 0x2D, 0x40, 0x00, 0x04, 0x00, 0x8D, 0x3C, 0x10, 0xD1, 0xEA, 0x39, 0xFE},
         0x72,
         {0x29, 0xFE, 0x01, 0xC2},
         {0xC1, 0xE8, 0x02, 0x01, 0xEE},
         -1,
         -1},
    };
    for (const Case& c : cases) {
        RunCase(c);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Every condition, on the flags of the ADD before it. (One that holds on
// nearly every pass makes the block start at its target instead, where no
// jump skips forward.)
TEST(DynarecSelectedJumps, EachConditionMatchesTheInterpreter) {
    int selected = 0, selected486 = 0;
    for (uint8_t cc = 0; cc < 16; ++cc) {
        const std::string what = "add edx,esi ; j" + std::to_string(cc) + " | sub edx,eax ; add eax,esi | shr eax,2";
        const Case c{what.c_str(),
                     {0x01, 0xF2},
                     uint8_t(0x70 + cc),
                     {0x29, 0xC2, 0x01, 0xF0},
                     {0xC1, 0xE8, 0x02, 0x01, 0xD6, 0x35, 0x5B, 0x3C, 0x00, 0x00},
                     -1,
                     -1};
        RunCase(c, &selected, &selected486);
        if (::testing::Test::HasFatalFailure()) return;
    }
    // (Each condition on the Pentium loop, flat and paged, in both slices.)
    EXPECT_GE(selected, 8 * 4) << "conditions whose ways were selected";
    EXPECT_GE(selected486, 8 * 4) << "conditions whose ways the 486 selected";
}

}  // namespace
