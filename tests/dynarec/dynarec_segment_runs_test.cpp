// The segment register forms of real-mode code inside the 486's fully timed
// runs: PUSH Sreg, POP ES/DS (a real-mode load, the selector times 16) and
// MOV Sreg,m16 as accesses, MOV r16,Sreg as a register form. Each loop
// reads through a segment register loaded just before, inside the same run,
// so that an access taking the base from before the load reads elsewhere.
// Every case stays in step with the interpreter in short and long slices on
// each 486 model's clocks and on the 386SX-20 (whose loop has no such runs).

#include <gtest/gtest.h>

#include <functional>

#include "dynarec_twin.h"

namespace {

struct SegmentRunCase {
    const char* what;
    Bytes body;  // the loop's body; CX counts its passes
    std::function<void(InterpMachine&)> setup;
    bool in_run = true;  // a segment form is a run's member (real mode, fully timed with the cache)
    bool v86 = false;
};

// push es ; add dx,ax ; push ds ; xor si,dx ; pop es ; add ax,es:[bx] ;
// pop ds ; add dx,[bx+2] ; mov di,es ; add si,di: ES and DS swap on every
// pass, each read through the one just popped.
const Bytes kSwapThroughStack = {0x06, 0x01, 0xC2, 0x1E, 0x31, 0xD6, 0x07, 0x26, 0x03,
                                 0x07, 0x1F, 0x03, 0x57, 0x02, 0x8C, 0xC7, 0x01, 0xFE};

// mov es,[bx] ; add ax,es:[di] ; xor bx,2 ; mov dx,es ; add si,dx: ES from
// a table of two selectors, read through at once.
const Bytes kTableLoad = {0x8E, 0x07, 0x26, 0x03, 0x05, 0x83, 0xF3, 0x02, 0x8C, 0xC2, 0x01, 0xD6};

void TwoSelectorsAt(InterpMachine& m, uint32_t linear) {
    m.Poke16(linear, 0x2800);
    m.Poke16(linear + 2, 0x3800);
}

// ES apart from DS (20000h), so that a swap changes both bases.
void EsAt28000(InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_ES, 0x2800); }

// Real mode: DS at 20000h, ES at 28000h, SS at 30000h (SP FFF0h unless set),
// CS at 10000h; BX 100h, BP 400h, DI 300h. The video page at 40000h is
// priced apart from the DRAM around it.
const SegmentRunCase kCases[] = {
    {"ES and DS swapped through the stack", kSwapThroughStack, EsAt28000},
    {"the same on an odd stack", kSwapThroughStack,
     [](InterpMachine& m) {
         EsAt28000(m);
         m.cpu.regs[4] = 0xFFF1;
     }},
    {"the same with the slots wrapping at 64 KiB", kSwapThroughStack,
     [](InterpMachine& m) {
         EsAt28000(m);
         m.cpu.regs[4] = 2;
     }},
    {"the same with the slots on the video page", kSwapThroughStack,
     [](InterpMachine& m) {
         EsAt28000(m);
         m.cpu.LoadSegmentReal(SEG_SS, 0x3FF0);
         m.cpu.regs[4] = 0x0104;
     },
     false},
    // push cs ; pop es ; add ax,es:[bx] ; push ss ; pop ds ; add dx,[bx] ;
    // push es ; pop ds ; add si,[bx+4]
    {"PUSH CS and SS popped into ES and DS",
     {0x0E, 0x07, 0x26, 0x03, 0x07, 0x16, 0x1F, 0x03, 0x17, 0x06, 0x1F, 0x03, 0x77, 0x04},
     nullptr},
    {"MOV ES from a table, read through at once", kTableLoad, [](InterpMachine& m) { TwoSelectorsAt(m, 0x20100); }},
    {"MOV ES from an odd word across a page's end", kTableLoad,
     [](InterpMachine& m) {
         m.cpu.LoadSegmentReal(SEG_DS, 0x2FF0);
         m.cpu.regs[3] = 0xFD;
         TwoSelectorsAt(m, 0x2FFFD);
     }},
    {"MOV ES from offset FFFFh, past the segment's end every other pass", kTableLoad,
     [](InterpMachine& m) {
         m.cpu.regs[3] = 0xFFFD;
         m.Poke16(0x2FFFD, 0x2800);
     }},
    {"MOV ES from the video page", kTableLoad,
     [](InterpMachine& m) {
         m.cpu.LoadSegmentReal(SEG_DS, 0x4000);
         TwoSelectorsAt(m, 0x40100);
     },
     false},
    // mov ds,[bp+0] ; add ax,[bx] ; xor bp,2 ; add dx,ax
    {"MOV DS through SS:BP, read through at once",
     {0x8E, 0x5E, 0x00, 0x03, 0x07, 0x83, 0xF5, 0x02, 0x01, 0xC2},
     [](InterpMachine& m) { TwoSelectorsAt(m, 0x30400); }},
    {"virtual-8086 mode, ES and DS swapped through the stack", kSwapThroughStack, EsAt28000, false, true},
    {"virtual-8086 mode, MOV ES from a table", kTableLoad, [](InterpMachine& m) { TwoSelectorsAt(m, 0x20100); }, false,
     true},
};

// The 486 models' clocks, and the 386SX-20's bus.
struct ModelClock {
    const char* name;
    const ModelBusTiming* bus;
    uint32_t core_hz;
};
const ModelClock kClocks[] = {
    {"486SX-33", &kBusTiming486Dx2, 33000000},
    {"486DX2-66", &kBusTiming486Dx2, 66000000},
    {"486DX4-100", &kBusTiming486Dx4, 100000000},
    {"386SX-20", nullptr, 20000000},
};

void UseClock(Twin& t, const ModelClock& c) {
    if (!c.bus) {
        Use386Sx(t);
        return;
    }
    t.Each([&](InterpMachine& m) {
        m.cpu.timing->ConfigureBusTiming(m.cpu, c.bus, c.bus->memory, 32, c.core_hz, 33000000);
        m.context.recheck = 0;
    });
}

void PlaceCase(Twin& t, const SegmentRunCase& c, const Bytes& code) {
    t.a.cpu.dynarec->compile_threshold = 4;
    // #GP (a word at offset FFFFh): pop ax ; add ax,2 ; push ax ; iret, past
    // the two bytes of MOV Sreg,[bx].
    RealHandler(t, 13, {0x58, 0x83, 0xC0, 0x02, 0x50});
    if (c.v86) t.Each([](InterpMachine& m) { m.SetV86Mode(3); });
    t.Place(code);
    if (c.setup) t.Each(c.setup);
}

}  // namespace

TEST(DynarecSegmentRuns, SegmentFormsInsideStraightRunsMatchTheInterpreter) {
    for (const SegmentRunCase& c : kCases) {
        const Bytes code = CountedLoopOf(c.body, 150, c.v86);
        for (const ModelClock& clock : kClocks) {
            const bool sx386 = !clock.bus;
            for (const Timing timing : {Timing::kFull486Cached, Timing::kFull486, Timing::kCycles486}) {
                if (sx386 && timing != Timing::kFull486Cached) continue;
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", " << clock.name << ", loop " << int(timing)
                                                    << ", slices of 1 to " << slice << " cycles");
                    Twin t(Mode::kReal, sx386 ? 3 : 4, sx386 ? Timing::kBus386 : timing);
                    UseClock(t, clock);
                    PlaceCase(t, c, code);
                    t.RunAndCompare(slice == 6 ? 20000 : 800, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    if (!c.v86) {
                        EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    }
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
                    const Dynarec& d = *t.a.cpu.dynarec;
                    if (c.in_run && !sx386 && timing == Timing::kFull486Cached && slice == 300) {
                        EXPECT_GT(d.timed_run_segment_compiled, 0u) << "no segment form was in a run";
                    }
                }
            }
        }
    }
}

// The same loops with an interrupt raised between slices (after those that
// end with IF set outside an interrupt shadow): its handler runs on the
// stack the run's pushes and pops move, and the run goes on after it.
TEST(DynarecSegmentRuns, InterruptsBetweenSlicesOfSegmentRunsMatchTheInterpreter) {
    // (Those that leave BP, which the handler counts in, alone.)
    for (const SegmentRunCase& c : kCases) {
        if (c.v86 || c.body[1] == 0x5E) continue;
        const Bytes code = CountedLoopOf(c.body, 150, false);
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices of 1 to " << slice << " cycles");
            Twin t(Mode::kReal, 4, Timing::kFull486Cached);
            PlaceCase(t, c, code);
            RunRealLoopTakingInterrupts(t, slice, 0x20);
        }
    }
}

// A PUSH of ES whose slot is the loop's own NOPs (ES 9090h writes them
// again): the block leaves after the push's charge on every pass, as the
// push alone does.
TEST(DynarecSegmentRuns, ASegmentPushOntoItsOwnCodeLeavesAfterIt) {
    // add dx,si ; push es ; pop si ; nop ; nop ; xor dx,si ; dec cx ; jnz 0 ; hlt
    const Bytes code = {0x01, 0xF2, 0x06, 0x5E, 0x90, 0x90, 0x31, 0xF2, 0x49, 0x75, 0xF5, 0xF4};
    for (const uint32_t slice : {5u, 300u}) {
        SCOPED_TRACE(testing::Message() << "slices of 1 to " << slice << " cycles");
        Twin t(Mode::kReal, 4, Timing::kFull486Cached);
        t.a.cpu.dynarec->compile_threshold = 4;
        t.Place(code);
        t.Each([&](InterpMachine& m) {
            m.cpu.LoadSegmentReal(SEG_ES, 0x9090);
            m.cpu.regs[1] = 200;
            m.cpu.seg[SEG_SS].selector = m.cpu.seg[SEG_CS].selector;
            m.cpu.seg[SEG_SS].base = m.cpu.seg[SEG_CS].base;
            m.cpu.regs[4] = m.cpu.eip + 6;
        });
        t.RunAndCompare(slice == 5 ? 8000 : 600, slice);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
        if (slice == 300) {
            EXPECT_GT(t.a.cpu.dynarec->timed_run_segment_compiled, 0u) << "the push was not in a run";
        }
    }
}
