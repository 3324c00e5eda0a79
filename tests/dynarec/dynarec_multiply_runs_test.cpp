// A MUL or IMUL by a register inside a fully timed 486 run: the 486's count
// for it depends on the multiplier's significant bits (and its sign), which
// the run learns only as the multiply runs, so the cycles of every member
// after it, of their ways out and of the run's settle move by that count.
// Each loop multiplies by values that change from pass to pass (random RAM
// under a walking pointer) and by fixed ones of each count class (zero, one,
// small, large, negative), among reads and before stores and branches, and
// must stay in step with the interpreter in the shortest slices (where runs
// reach their limit inside) and with interrupts.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct MultiplyRunCase {
    const char* what;
    bool real;   // real mode, else flat and paged 32-bit code
    Bytes body;  // between mov (e)cx,passes and dec (e)cx / jnz
    // A multiply joins a run (not one before a form whose way out would
    // store the multiply's count as its own, nor one of memory).
    bool joins = true;
};

// 32-bit bodies walk EBX through the random RAM (Prepare); the real-mode
// ones walk BX through DS at 30000h. ECX counts the passes.
const MultiplyRunCase kMultiplyRunCases[] = {
    {"by values read from RAM, large and negative by turns, between two reads",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x8B, 0x53, 0x04,  // mov edx,[ebx+4]
      0x0F, 0xAF, 0xD0,  // imul edx,eax
      0x01, 0xD6,        // add esi,edx
      0x03, 0x7B, 0x08,  // add edi,[ebx+8]
      0x43}},            // inc ebx
    {"by zero and by one",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x31, 0xD2,        // xor edx,edx
      0x0F, 0xAF, 0xC2,  // imul eax,edx
      0x01, 0xC6,        // add esi,eax
      0x42,              // inc edx
      0x8B, 0x7B, 0x04,  // mov edi,[ebx+4]
      0x0F, 0xAF, 0xFA,  // imul edi,edx
      0x01, 0xFE,        // add esi,edi
      0x43}},            // inc ebx
    {"by small and by large positive values",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x83, 0xE0, 0x0F,  // and eax,0Fh
      0x0F, 0xAF, 0xF0,  // imul esi,eax
      0x8B, 0x53, 0x01,  // mov edx,[ebx+1]
      0xD1, 0xEA,        // shr edx,1
      0x0F, 0xAF, 0xFA,  // imul edi,edx
      0x01, 0xFE,        // add esi,edi
      0x43}},            // inc ebx
    {"by negative values, minus one and the most negative among them",
     false,
     {0x8B, 0x03,                    // mov eax,[ebx]
      0x0D, 0x00, 0x00, 0x00, 0x80,  // or eax,80000000h
      0x0F, 0xAF, 0xF0,              // imul esi,eax
      0x83, 0xCA, 0xFF,              // or edx,-1
      0x0F, 0xAF, 0xFA,              // imul edi,edx
      0x01, 0xFE,                    // add esi,edi
      0xB8, 0x00, 0x00, 0x00, 0x80,  // mov eax,80000000h
      0x0F, 0xAF, 0xF8,              // imul edi,eax
      0x01, 0xFE,                    // add esi,edi
      0x43}},                        // inc ebx
    {"two in a row, the second's multiplier the first's product",
     false,
     {0x8B, 0x03,                                                                                 // mov eax,[ebx]
      0x8B, 0x53, 0x02,                                                                           // mov edx,[ebx+2]
      0x0F, 0xAF, 0xC2,                                                                           // imul eax,edx
      0x0F, 0xAF, 0xF8,                                                                           // imul edi,eax
      0x01, 0xFE,                                                                                 // add esi,edi
      0x43}},                                                                                     // inc ebx
    {"of a word and of the accumulator by a byte, a dword and signed", false, {0x8B, 0x03,        // mov eax,[ebx]
                                                                               0x8B, 0x53, 0x04,  // mov edx,[ebx+4]
                                                                               0x66, 0x0F, 0xAF, 0xF2,  // imul si,dx
                                                                               0xF6, 0xE2,              // mul dl
                                                                               0x01, 0xC7,              // add edi,eax
                                                                               0xF7, 0xEE,              // imul esi
                                                                               0x01, 0xD7,              // add edi,edx
                                                                               0x8B, 0x43, 0x01,  // mov eax,[ebx+1]
                                                                               0xF7, 0xE7,        // mul edi
                                                                               0x01, 0xC6,        // add esi,eax
                                                                               0x43}},            // inc ebx
    {"right before a branch, which ends the run before it",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x0F, 0xAF, 0xC6,  // imul eax,esi
      0x72, 0x02,        // jb +2
      0x01, 0xC6,        // add esi,eax
      0x01, 0xC7,        // add edi,eax
      0x43},             // inc ebx
     false},
    {"right before a store and a read",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x0F, 0xAF, 0xC6,  // imul eax,esi
      0x89, 0x45, 0x00,  // mov [ebp],eax
      0x03, 0x33,        // add esi,[ebx]
      0x83, 0xC5, 0x04,  // add ebp,4
      0x43},             // inc ebx
     false},
    {"by memory, walking onto the video page",
     false,
     {0x8B, 0x03,              // mov eax,[ebx]
      0x0F, 0xAF, 0x43, 0x04,  // imul eax,[ebx+4]
      0x01, 0xC6,              // add esi,eax
      0x43},                   // inc ebx
     false},
    {"in real mode, of a word and a dword",
     true,
     {0x8B, 0x07,              // mov ax,[bx]
      0x8B, 0x57, 0x02,        // mov dx,[bx+2]
      0x0F, 0xAF, 0xC2,        // imul ax,dx
      0x01, 0xC6,              // add si,ax
      0x66, 0x0F, 0xAF, 0xFA,  // imul edi,edx
      0x01, 0xFE,              // add si,di
      0x43}},                  // inc bx
};

std::vector<Mode> ModesOf(const MultiplyRunCase& c) {
    if (c.real) return {Mode::kReal};
    return {Mode::kFlat32, Mode::kPaged32};
}

void Prepare(Twin& t, const MultiplyRunCase& c, Mode mode, uint16_t passes) {
    // (Blocks made once the loop's start is counted: the loop one block.)
    t.a.cpu.dynarec->compile_threshold = 3;
    t.Place(CountedLoopOf(c.body, passes, false, !c.real));
    t.Each([&](InterpMachine& m) {
        if (c.real) {
            m.cpu.seg[SEG_DS].selector = 0x3000;
            m.cpu.seg[SEG_DS].base = 0x30000;
        } else {
            // (Flat, from plain RAM into the video page at 40000h late in
            // the loop, whose reads then wait longer, which a run's budget
            // and charges compare with the limit; paged, in that page.)
            m.cpu.regs[3] = mode == Mode::kFlat32 ? 0x3FE80 : 0x40100;
        }
    });
}

// The loop ran to its end compiled, its multiplies members of runs on the
// fully timed loop with the cache on (in slices long enough for a run).
void ExpectCompiledWithCounts(Twin& t, const MultiplyRunCase& c, Timing timing, uint32_t slice) {
    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
    if (c.joins && timing == Timing::kFull486Cached && slice >= 6) {
        EXPECT_GT(t.a.cpu.dynarec->timed_run_outcomes_compiled, 0u) << "no multiply joined a run";
    }
}

TEST(DynarecMultiplyRuns, MultiplyInsideRunsMatchesTheInterpreter) {
    for (const MultiplyRunCase& c : kMultiplyRunCases) {
        for (const Mode mode : ModesOf(c)) {
            for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
                for (const uint32_t slice : {1u, 3u, 6u, 300u}) {
                    // (The loop of counted cycles is run in rounds too few
                    // for the shortest slices.)
                    if (timing == Timing::kCycles486 && slice < 6) continue;
                    SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", slices up to " << slice << " cycles");
                    Twin t(mode, 4, timing);
                    Prepare(t, c, mode, 400);
                    RunTimedRunLoopToItsHalt(t, timing, slice, 60000);
                    ASSERT_FALSE(HasFailure());
                    ExpectCompiledWithCounts(t, c, timing, slice);
                }
            }
        }
    }
}

TEST(DynarecMultiplyRuns, InterruptsBetweenSlicesFindTheCountsTaken) {
    RunTimedRunCasesTakingInterrupts(
        kMultiplyRunCases, [](const MultiplyRunCase& c, uint32_t slice) { return c.joins && slice == 300; },
        "multiply");
}

}  // namespace
