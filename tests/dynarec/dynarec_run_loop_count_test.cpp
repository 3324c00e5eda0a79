// A LOOP back to its block's start closing a 486 fully timed run: the run's
// members charged at once, the count stepped in CX or ECX by the address
// size, the jump taken while the count lasts (its waits folded into its
// step, as a taken jump folds them) and the way on past it when the count
// runs out, through the LOOP's own handler. Every case stays in step with
// the interpreter in slices of 1-6 cycles and of up to 300, on the 486
// loops and the 386's buses, and with interrupts taken between slices.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dynarec_twin.h"

namespace {

// mov (e)cx,passes ; body ; loop body ; hlt, the LOOP with an address-size
// prefix when wide_count differs from the code's width.
Bytes LoopCountedBy(const Bytes& body, uint16_t passes, bool is32, bool other_count = false) {
    Bytes code = {0xB9, uint8_t(passes), uint8_t(passes >> 8)};
    if (is32) code.insert(code.end(), {0x00, 0x00});
    code.insert(code.end(), body.begin(), body.end());
    const int back = -int(body.size() + (other_count ? 3 : 2));
    if (other_count) code.push_back(0x67);
    code.insert(code.end(), {0xE2, uint8_t(back), 0xF4});
    return code;
}

struct LoopCountCase {
    const char* what;
    Bytes body;
    std::function<void(InterpMachine&)> setup;
    Mode mode = Mode::kReal;
    bool other_count = false;  // LOOP with 67h: ECX in 16-bit code, CX in 32-bit code
    // Ends within the slices run (not a count of 65 K passes).
    bool to_the_end = true;
};

struct LoopTiming {
    Timing timing;
    bool sx;
};
constexpr LoopTiming kTimings[] = {{Timing::kCycles486, false},
                                   {Timing::kFull486, false},
                                   {Timing::kFull486Cached, false},
                                   {Timing::kBus386, false},
                                   {Timing::kBus386, true}};

void Nothing(InterpMachine&) {}

TEST(DynarecRunLoopCount, RunsClosedByLoopMatchTheInterpreter) {
    const LoopCountCase cases[] = {
        // add dx,ax ; mov al,[bx] ; xor bp,ax ; inc bx
        {"a read and register forms", {0x01, 0xC2, 0x8A, 0x07, 0x31, 0xC5, 0x43}, Nothing},
        // stosw ; add dx,ax: a store last before the LOOP
        {"a STOSW just before the LOOP", {0x01, 0xC2, 0xAB}, Nothing},
        // push ax ; add dx,ax ; pop ax
        {"a push and a pop", {0x01, 0xC2, 0x50, 0x01, 0xC5, 0x58}, Nothing},
        // add dx,ax ; cmp byte [bx],0 ; jne +1 ; inc bp ; inc bx: a branch inside the run
        {"a branch inside the run",
         {0x01, 0xC2, 0x80, 0x3F, 0x00, 0x75, 0x01, 0x45, 0x43},
         [](InterpMachine& m) {
             // (Mostly zero: the jump mostly not taken.)
             std::memset(m.Ram() + 0x20100, 0, 300);
             for (uint32_t i = 3; i < 300; i += 7) m.Ram()[0x20100 + i] = 1;
         }},
        // add dx,ax ; mov ax,[bx] ; inc bx: every other word misaligned (those
        // passes go on one by one), the read walking onto the video page
        {"a read walking onto the video page",
         {0x01, 0xC2, 0x8B, 0x07, 0x43},
         [](InterpMachine& m) {
             m.cpu.LoadSegmentReal(SEG_DS, 0x3FF0);
             m.cpu.regs[3] = 0xFF0;
         }},
        {"the count in ECX (67h), its upper half set",
         {0x01, 0xC2, 0x8A, 0x07, 0x31, 0xC5, 0x43},
         [](InterpMachine& m) { m.cpu.regs[1] |= 0x00010000; },
         Mode::kReal,
         true,
         false},
        {"the count in CX with CX's upper half set",
         {0x01, 0xC2, 0x8A, 0x07, 0x31, 0xC5, 0x43},
         [](InterpMachine& m) { m.cpu.regs[1] |= 0x7FFF0000; }},
        // add edx,eax ; mov al,[edi] ; xor ebp,eax ; inc edi
        {"a read and register forms, flat 32-bit", {0x01, 0xC2, 0x8A, 0x07, 0x31, 0xC5, 0x47}, Nothing, Mode::kFlat32},
        {"the count in CX (67h), flat 32-bit",
         {0x01, 0xC2, 0x8A, 0x07, 0x31, 0xC5, 0x47},
         [](InterpMachine& m) { m.cpu.regs[1] |= 0x00050000; },
         Mode::kFlat32,
         true},
        // (Paging on: the accesses leave the run, the LOOP closes it all the same.)
        {"a read and register forms, paged", {0x01, 0xC2, 0x8A, 0x07, 0x31, 0xC5, 0x47}, Nothing, Mode::kPaged32},
    };
    for (const LoopCountCase& c : cases) {
        for (const LoopTiming& loop : kTimings) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(loop.timing) << (loop.sx ? " (SX)" : "")
                                                << ", slices up to " << slice << " cycles");
                Twin t(c.mode, FamilyOf(loop.timing), loop.timing);
                if (loop.sx) Use386Sx(t);
                const uint16_t passes = 60;
                t.Place(LoopCountedBy(c.body, passes, Is32(c.mode), c.other_count));
                t.Each(c.setup);
                t.RunAndCompare(slice == 6 ? 5000 : 500, slice);
                ASSERT_FALSE(HasFatalFailure());
                if (c.to_the_end) {
                    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                } else {
                    EXPECT_FALSE(t.b.cpu.halted) << "the count went on in ECX past CX's end";
                }
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                if (loop.timing == Timing::kFull486Cached) {
                    EXPECT_GT(t.a.cpu.dynarec->timed_run_loop_counts, 0u) << "no LOOP closed a run";
                }
            }
        }
    }
}

// Interrupts between slices: the run is left at a member boundary or at the
// LOOP with the count and the cycles as the interpreter leaves them.
TEST(DynarecRunLoopCount, InterruptsBetweenSlicesOfARunClosedByLoopMatchTheInterpreter) {
    for (const bool is32 : {false, true}) {
        for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached}) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << (is32 ? "flat 32-bit" : "real mode") << ", loop " << int(timing)
                                                << ", slices up to " << slice << " cycles");
                Twin t(is32 ? Mode::kFlat32 : Mode::kReal, 4, timing);
                // add dx,ax ; lodsw ; xor bx,ax ; stosw
                t.Place(LoopCountedBy({0x01, 0xC2, 0xAD, 0x31, 0xC3, 0xAB}, 400, is32));
                RunStringWalkTakingInterrupts(t, is32, slice, 0x1E);
                ASSERT_FALSE(HasFatalFailure());
                if (timing == Timing::kFull486Cached) {
                    EXPECT_GT(t.a.cpu.dynarec->timed_run_loop_counts, 0u) << "no LOOP closed a run";
                }
            }
        }
    }
}

}  // namespace
