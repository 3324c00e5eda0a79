// Single LODS, STOS and MOVS, and XLAT, inside the 486's fully timed runs: the element's
// access checked and its waits taken as a memory operand's are, the index
// stepped by the direction flag within the address width, and everything
// the run cannot charge at once (a misaligned element, a page of another
// kind, paging on, an access that faults, a store onto the block's own
// bytes) going on one by one from the state the members before it leave.
// Every case stays in step with the interpreter in slices of 1-6 cycles
// and of up to 300, on the 486 loops and the 386's buses.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "dynarec_twin.h"

namespace {

struct RunStringCase {
    const char* what;
    Bytes body;  // the loop's body; CX counts its passes
    std::function<void(InterpMachine&)> setup;
    Mode mode = Mode::kReal;
    // The fully timed loops charge an element inside a run at least once.
    bool joins = true;
};

void SetDirection(InterpMachine& m) { m.cpu.eflags |= EFLAGS_DF; }

// The timing set-ups the cases run on: the 486 loops (the cycle tables,
// fully timed, fully timed with the cache) and the 386DX-33's and
// 386SX-20's buses.
struct LoopCase {
    Timing timing;
    bool sx;
};
constexpr LoopCase kLoops[] = {{Timing::kCycles486, false},
                               {Timing::kFull486, false},
                               {Timing::kFull486Cached, false},
                               {Timing::kBus386, false},
                               {Timing::kBus386, true}};

// (Without the cache every fetch from DRAM is priced by its bytes, which
// no run charges in line.)
bool JoinsRuns(Timing timing) { return timing == Timing::kFull486Cached; }

// Each case's loop, 40 passes, on every timing set-up in slices of up to 6
// and 300 cycles, against the interpreter; in real mode the #GP handler runs
// `fault_fix` (an index moved back). A case that joins runs must show
// `joined` counted where the loop joins runs at all; `counts_out`: CX ends
// at zero.
template <size_t N>
void RunStringCases(const RunStringCase (&cases)[N], const Bytes& fault_fix, uint64_t Dynarec::*joined,
                    bool counts_out) {
    for (const RunStringCase& c : cases) {
        for (const LoopCase& loop : kLoops) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(loop.timing) << (loop.sx ? " (SX)" : "")
                                                << ", slices up to " << slice << " cycles");
                Twin t(c.mode, FamilyOf(loop.timing), loop.timing);
                if (loop.sx) Use386Sx(t);
                t.Place(CountedLoopOf(c.body, 40, false, Is32(c.mode)));
                t.Each(c.setup);
                if (c.mode == Mode::kReal) RealHandler(t, 13, fault_fix);
                t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                if (counts_out) {
                    EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
                }
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                if (JoinsRuns(loop.timing) && c.joins) {
                    EXPECT_GT((*t.a.cpu.dynarec).*joined, 0u) << "no member joined a run";
                }
            }
        }
    }
}

// Real mode: CS at 10000h, DS and ES at 20000h; SI 200h, DI 300h. The
// video page at 40000h is priced apart from the DRAM around it.
TEST(DynarecRunStrings, SingleLodsAndStosInsideTimedRunsMatchTheInterpreter) {
    const RunStringCase cases[] = {
        {"LODSB forward",
         {0x01, 0xC2,   // add dx,ax
          0xAC,         // lodsb
          0x31, 0xC5},  // xor bp,ax
         [](InterpMachine&) {}},
        {"LODSW backward", {0x01, 0xC2, 0xAD, 0x31, 0xC5}, SetDirection},
        {"LODSD forward, then LODSB: two elements in one run",
         {0x01, 0xC2, 0x66, 0xAD, 0x31, 0xC5, 0xAC, 0x01, 0xC5},
         [](InterpMachine&) {}},
        // (No run takes this element, first in the loop's block: its
        // case keeps the one by one way there in step.)
        {"LODSB first in the loop's body",
         {0xAC,         // lodsb
          0x01, 0xC2,   // add dx,ax
          0x31, 0xC5},  // xor bp,ax
         [](InterpMachine&) {},
         Mode::kReal,
         false},
        {"STOSW and LODSW each last in a run (a MOVSB after each)",
         {0x01, 0xC2, 0xAB, 0xA4, 0x31, 0xC5, 0xAD, 0xA4},
         [](InterpMachine&) {}},
        {"STOSB forward", {0x01, 0xC2, 0xAA, 0x31, 0xC5}, [](InterpMachine&) {}},
        {"STOSW backward", {0x01, 0xC2, 0xAB, 0x31, 0xC5}, SetDirection},
        {"STOSD forward, then a read of what it stored",
         {0x01, 0xC2, 0x66, 0xAB, 0x8B, 0x6D, 0xFC},  // mov bp,[di-4]
         [](InterpMachine&) {}},
        {"LODSW through an ES: override",
         {0x01, 0xC2, 0x26, 0xAD, 0x31, 0xC5},
         [](InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_ES, 0x2800); }},
        {"LODSW and STOSW with 32-bit addresses (67h), backward",
         {0x01, 0xC2, 0x67, 0xAD, 0x31, 0xC5, 0x67, 0xAB},
         SetDirection},
        {"LODSW and STOSW with ESI's and EDI's upper halves set (16-bit addresses take SI and DI)",
         {0x01, 0xC2, 0xAD, 0x31, 0xC5, 0xAB},
         [](InterpMachine& m) {
             m.cpu.regs[6] = 0x7FFF0200;
             m.cpu.regs[7] = 0x00020300;  // (taken whole, ES:EDI would be on the video page)
         }},
        {"MOVSW into the video page (beside a LODSB)",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5, 0xAC},
         [](InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_ES, 0x4000); }},
        {"LODSW at odd addresses (misaligned)",
         {0x01, 0xC2, 0xAD, 0x31, 0xC5},
         [](InterpMachine& m) { m.cpu.regs[6] = 0x201; }},
        {"LODSW walking from DRAM into the video page",
         {0x01, 0xC2, 0xAD, 0x31, 0xC5},
         [](InterpMachine& m) {
             m.cpu.LoadSegmentReal(SEG_DS, 0x3FF0);
             m.cpu.regs[6] = 0xFE0;
         }},
        {"STOSW walking backward out of the video page",
         {0x01, 0xC2, 0xAB, 0x31, 0xC5},
         [](InterpMachine& m) {
             SetDirection(m);
             m.cpu.LoadSegmentReal(SEG_ES, 0x4000);
             m.cpu.regs[7] = 0x20;
         }},
        {"STOSB onto its own code (the NOP after it), DI held",
         {0x01, 0xC2, 0xAA, 0x4F, 0x90},  // stosb ; dec di ; nop
         [](InterpMachine& m) {
             m.cpu.regs[0] = 0x90;
             m.cpu.seg[SEG_ES] = m.cpu.seg[SEG_CS];
             // The NOP: 3 bytes of MOV CX, 2 of ADD, STOSB, DEC DI.
             m.cpu.regs[7] = m.cpu.eip + 3 + 2 + 1 + 1;
         }},
        {"LODSW faulting at FFFFh, its #GP handler moving SI back",
         {0x01, 0xC2, 0xAD, 0x31, 0xC5},
         [](InterpMachine& m) { m.cpu.regs[6] = 0xFFF1; }},
        {"LODSD and STOSD, flat 32-bit",
         {0x01, 0xC2, 0xAD, 0x31, 0xC5, 0xAB},
         [](InterpMachine& m) {
             m.cpu.regs[6] = 0x30000;
             m.cpu.regs[7] = 0x3FFE0;
         },
         Mode::kFlat32},
        {"LODSB backward across a page's end, flat 32-bit",
         {0x01, 0xC2, 0xAC, 0x31, 0xC5},
         [](InterpMachine& m) {
             SetDirection(m);
             m.cpu.regs[6] = 0x31010;
         },
         Mode::kFlat32},
        {"LODSD and STOSD with paging (one by one)",
         {0x01, 0xC2, 0xAD, 0x31, 0xC5, 0xAB},
         [](InterpMachine& m) {
             m.cpu.regs[6] = 0x30000;
             m.cpu.regs[7] = 0x34000;
         },
         Mode::kPaged32,
         false},
    };
    // (Real mode's #GP: SI back to 200h.)
    RunStringCases(cases, {0xBE, 0x00, 0x02}, &Dynarec::timed_run_strings_compiled, true);
}

// Single MOVS the same way: two accesses in one member, the source read at
// SI in its segment and the destination written at ES:DI, each priced by
// its own page's kind (one of them on the video page takes the lookup of
// its waits, the other the plain constant), and each index stepped.
TEST(DynarecRunStrings, SingleMovsInsideTimedRunsMatchTheInterpreter) {
    const RunStringCase cases[] = {
        {"MOVSB forward", {0x01, 0xC2, 0xA4, 0x31, 0xC5}, [](InterpMachine&) {}},
        {"MOVSW backward", {0x01, 0xC2, 0xA5, 0x31, 0xC5}, SetDirection},
        {"MOVSD (66h) forward, then a read of what it stored",
         {0x01, 0xC2, 0x66, 0xA5, 0x8B, 0x6D, 0xFC},  // mov bp,[di-4]
         [](InterpMachine&) {}},
        {"MOVSB, then a compare of the next source byte and a jump on it (a copy up to a zero)",
         {0x01, 0xC2, 0xA4, 0x80, 0x3C, 0x00, 0x75, 0x01, 0x45, 0x31, 0xC5},  // cmp byte [si],0 ; jne +1 ; inc bp
         [](InterpMachine& m) {
             for (uint32_t i = 0; i < 64; i += 5) m.Ram()[0x20200 + i] = 0;
         }},
        {"MOVSB first in the loop's body", {0xA4, 0x01, 0xC2, 0x31, 0xC5}, [](InterpMachine&) {}, Mode::kReal, false},
        {"MOVSW then MOVSB: two moves in one run",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5, 0xA4, 0x01, 0xC5},
         [](InterpMachine&) {}},
        {"MOVSW from an ES: source",
         {0x01, 0xC2, 0x26, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_ES, 0x2800); }},
        {"MOVSW with 32-bit addresses (67h), backward", {0x01, 0xC2, 0x67, 0xA5, 0x31, 0xC5}, SetDirection},
        {"MOVSW with ESI's and EDI's upper halves set (16-bit addresses take SI and DI)",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) {
             m.cpu.regs[6] = 0x00020200;  // (taken whole, DS:ESI would be on the video page)
             m.cpu.regs[7] = 0x7FFF0300;
         }},
        {"MOVSW into the video page",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_ES, 0x4000); }},
        {"MOVSW out of the video page",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_DS, 0x4000); }},
        {"MOVSW with the source walking from DRAM into the video page",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) {
             m.cpu.LoadSegmentReal(SEG_DS, 0x3FF0);
             m.cpu.regs[6] = 0xFE0;
         }},
        {"MOVSW with the destination walking backward out of the video page",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) {
             SetDirection(m);
             m.cpu.LoadSegmentReal(SEG_ES, 0x4000);
             m.cpu.regs[7] = 0x20;
         }},
        {"MOVSW at an odd source (misaligned)",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) { m.cpu.regs[6] = 0x201; }},
        {"MOVSW at an odd destination (misaligned)",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) { m.cpu.regs[7] = 0x301; }},
        {"MOVSD at a destination aligned to two, not four",
         {0x01, 0xC2, 0x66, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) { m.cpu.regs[7] = 0x302; }},
        {"MOVSB onto its own code (the NOP after it), DI held",
         {0x01, 0xC2, 0xA4, 0x4F, 0x90},  // movsb ; dec di ; nop
         [](InterpMachine& m) {
             // (Its sources are NOPs as well.)
             std::memset(m.Ram() + 0x20200, 0x90, 64);
             m.cpu.seg[SEG_ES] = m.cpu.seg[SEG_CS];
             // The NOP: 3 bytes of MOV CX, 2 of ADD, MOVSB, DEC DI.
             m.cpu.regs[7] = m.cpu.eip + 3 + 2 + 1 + 1;
         }},
        {"MOVSW writing at FFFFh, its #GP handler moving DI back",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) {
             m.cpu.regs[6] = 0x200;
             m.cpu.regs[7] = 0xFFF1;
         }},
        {"MOVSD, flat 32-bit",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) {
             m.cpu.regs[6] = 0x30000;
             m.cpu.regs[7] = 0x3FFE0;
         },
         Mode::kFlat32},
        {"MOVSB backward across pages' ends, flat 32-bit",
         {0x01, 0xC2, 0xA4, 0x31, 0xC5},
         [](InterpMachine& m) {
             SetDirection(m);
             m.cpu.regs[6] = 0x31010;
             m.cpu.regs[7] = 0x3F008;
         },
         Mode::kFlat32},
        {"MOVSD with paging (one by one)",
         {0x01, 0xC2, 0xA5, 0x31, 0xC5},
         [](InterpMachine& m) {
             m.cpu.regs[6] = 0x30000;
             m.cpu.regs[7] = 0x34000;
         },
         Mode::kPaged32,
         false},
    };
    // (Real mode's #GP: DI back to 300h.)
    RunStringCases(cases, {0xBF, 0x00, 0x03}, &Dynarec::timed_run_moves_compiled, true);
}

// XLAT the same way: its byte at (E)BX plus AL in its segment read as an
// access member, between the string elements that feed it and take its
// result (a translation loop's shape), with its table on plain RAM, on the
// video page or wrapping its 16-bit offset.
TEST(DynarecRunStrings, XlatInsideTimedRunsMatchTheInterpreter) {
    const RunStringCase cases[] = {
        // add dx,ax ; lodsb ; xlat ; stosb
        {"LODSB, XLAT, STOSB", {0x01, 0xC2, 0xAC, 0xD7, 0xAA}, [](InterpMachine&) {}},
        {"XLAT through a CS: override", {0x01, 0xC2, 0xAC, 0x2E, 0xD7, 0xAA}, [](InterpMachine&) {}},
        {"XLAT through an ES: override, its table elsewhere",
         {0x01, 0xC2, 0xAC, 0x26, 0xD7, 0xAA},
         [](InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_ES, 0x2800); }},
        {"XLAT with a 32-bit address (67h), EBX's upper half clear",
         {0x01, 0xC2, 0xAC, 0x67, 0xD7, 0xAA},
         [](InterpMachine&) {}},
        {"XLAT with EBX's upper half set (16-bit addresses take BX)",
         {0x01, 0xC2, 0xAC, 0xD7, 0xAA},
         [](InterpMachine& m) { m.cpu.regs[3] = 0x7FFF0100; }},
        {"XLAT's table on the video page",
         {0x01, 0xC2, 0xAC, 0xD7, 0xAA},
         [](InterpMachine& m) {
             m.cpu.regs[3] = 0x0;
             m.cpu.LoadSegmentReal(SEG_DS, 0x4000);
             m.cpu.regs[6] = 0x200;
         }},
        {"XLAT's table across a page's end onto the video page",
         {0x01, 0xC2, 0xAC, 0xD7, 0xAA},
         [](InterpMachine& m) {
             m.cpu.LoadSegmentReal(SEG_DS, 0x3FF0);
             m.cpu.regs[3] = 0x80;
         }},
        {"XLAT past DS's limit (#GP) every few passes, its handler moving BX back",
         {0x01, 0xC2, 0xAC, 0xD7, 0xAA, 0x43},  // ... ; inc bx
         [](InterpMachine& m) {
             m.cpu.seg[SEG_DS].limit = 0x1FF;
             m.cpu.regs[3] = 0x180;
             m.cpu.regs[6] = 0;
         }},
        {"XLAT's entry wrapping past FFFFh",
         {0x01, 0xC2, 0xAC, 0xD7, 0xAA},
         [](InterpMachine& m) { m.cpu.regs[3] = 0xFFC0; }},
        {"XLAT, flat 32-bit",
         {0x01, 0xC2, 0xAC, 0xD7, 0xAA},
         [](InterpMachine& m) {
             m.cpu.regs[6] = 0x30000;
             m.cpu.regs[7] = 0x38000;
         },
         Mode::kFlat32},
        {"XLAT, paged (one by one)",
         {0x01, 0xC2, 0xAC, 0xD7, 0xAA},
         [](InterpMachine& m) {
             m.cpu.regs[6] = 0x30000;
             m.cpu.regs[7] = 0x38000;
         },
         Mode::kPaged32,
         false},
    };
    // (Real mode's #GP: BX back to 140h.)
    RunStringCases(cases, {0xBB, 0x40, 0x01}, &Dynarec::timed_run_tables_compiled, false);
}

// Interrupts taken between slices of such loops: the block is left at a
// member boundary with the element's index and the run's cycles as the
// interpreter leaves them, and goes on after the handler's IRET.
TEST(DynarecRunStrings, InterruptsBetweenSlicesOfARunWithElementsMatchTheInterpreter) {
    // add dx,ax ; lodsw ; xor bx,ax ; stosw ; add dx,ax, and the same with
    // MOVSW and MOVSB for LODSW and STOSW
    const Bytes bodies[] = {{0x01, 0xC2, 0xAD, 0x31, 0xC3, 0xAB, 0x01, 0xC2},
                            {0x01, 0xC2, 0xA5, 0x31, 0xC3, 0xA4, 0x01, 0xC2}};
    for (const Bytes& body : bodies)
        for (const bool is32 : {false, true}) {
            for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached}) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << (is32 ? "flat 32-bit" : "real mode") << ", loop " << int(timing)
                                                    << ", slices up to " << slice << " cycles, body " << int(body[2]));
                    Twin t(is32 ? Mode::kFlat32 : Mode::kReal, 4, timing);
                    t.Place(CountedLoopOf(body, 300, false, is32));
                    RunStringWalkTakingInterrupts(t, is32, slice, 0x1E);
                    ASSERT_FALSE(HasFatalFailure());
                    if (JoinsRuns(timing)) {
                        EXPECT_GT(body[2] == 0xA5 ? t.a.cpu.dynarec->timed_run_moves_compiled
                                                  : t.a.cpu.dynarec->timed_run_strings_compiled,
                                  0u)
                            << "no element joined a run";
                    }
                }
            }
        }
}

}  // namespace
