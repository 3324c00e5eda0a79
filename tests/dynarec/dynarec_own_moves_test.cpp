// The moves of memory operands that blocks decode themselves (MOV r/m,imm,
// MOV r/m16,Sreg, MOV between the accumulator and a direct offset) inside
// the 486's fully timed runs, as the DOS kernel runs them between its
// register forms from the high memory area, and as compiled 32-bit code
// stores constants into a record's fields and loads and stores its globals
// (flat and paged). Each loop reads
// back what it stored in the same run, so that a store charged or ordered
// wrongly shows in the registers; every case stays in step with the
// interpreter in slices of 1-6 cycles and of up to 300 on the 486 loops,
// and with interrupts taken between slices.

#include <gtest/gtest.h>

#include <functional>

#include "dynarec_twin.h"

namespace {

struct OwnMoveCase {
    const char* what;
    Bytes body;  // the loop's body; CX counts its passes
    std::function<void(InterpMachine&)> setup;
    bool in_run = true;      // the moves are run members (the fully timed loop with the cache, 300-cycle slices)
    bool a20_turns = false;  // the A20 gate turns between rounds of slices
};

// mov [bx+2],ds ; add ax,[bx+2] ; mov word [bx+4],1234h ; add dx,[bx+4] ;
// mov byte [bx+6],56h ; mov [510h],ax ; mov al,[106h] ; add si,ax ; inc bx:
// each store read back at once, BX walking so that the words turn odd every
// other pass.
const Bytes kStoresReadBack = {0x8C, 0x5F, 0x02, 0x03, 0x47, 0x02, 0xC7, 0x47, 0x04, 0x34, 0x12, 0x03, 0x57, 0x04,
                               0xC6, 0x47, 0x06, 0x56, 0xA3, 0x10, 0x05, 0xA0, 0x06, 0x01, 0x01, 0xC6, 0x43};

// mov es:[di],ss ; mov word es:[di+2],0BEEFh ; add ax,es:[di] ; mov [bp+0],es ;
// mov ss:[40h],al ; mov ax,es:[302h] ; xor di,1 ; add dx,ax: the overrides,
// SS's default through BP, DI odd every other pass.
const Bytes kThroughOverrides = {0x26, 0x8C, 0x15, 0x26, 0xC7, 0x45, 0x02, 0xEF, 0xBE, 0x26, 0x03, 0x05, 0x8C, 0x46,
                                 0x00, 0x36, 0xA2, 0x40, 0x00, 0x26, 0xA1, 0x02, 0x03, 0x83, 0xF7, 0x01, 0x01, 0xC2};

// mov [bx],ds ; add ax,[bx+3] ; mov word [bx+3],7 ; xor bx,2 ; add dx,ax:
// BX FFFDh and FFFFh in turn, the word at FFFFh past the segment's end
// (#GP, whose handler steps past the MOV's two bytes) every other pass.
const Bytes kSegmentEnd = {0x8C, 0x1F, 0x03, 0x47, 0x03, 0xC7, 0x47, 0x03, 0x07, 0x00, 0x83, 0xF3, 0x02, 0x01, 0xC2};

// Real mode: DS at 20000h, ES at 28000h, SS at 30000h (SP FFF0h), CS at
// 10000h; BX 100h, BP 400h, DI 300h. The video page at 40000h is priced
// apart from the DRAM around it.
void EsAt28000(InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_ES, 0x2800); }

const OwnMoveCase kCases[] = {
    {"stores read back at once", kStoresReadBack, EsAt28000},
    {"through ES, SS and BP, odd every other pass", kThroughOverrides, EsAt28000},
    {"offsets wrapping at 64 KiB", kStoresReadBack,
     [](InterpMachine& m) {
         EsAt28000(m);
         m.cpu.regs[3] = 0xFFF8;
     }},
    {"a word at offset FFFFh every other pass", kSegmentEnd,
     [](InterpMachine& m) {
         EsAt28000(m);
         m.cpu.regs[3] = 0xFFFD;
     },
     false},
    {"in the high memory area, A20 open", kThroughOverrides,
     [](InterpMachine& m) {
         m.bus.SetA20(true);
         m.cpu.SyncMemoryMap();
         m.cpu.LoadSegmentReal(SEG_ES, 0xFFFF);
         m.cpu.regs[7] = 0x1300;
     }},
    {"at FFFF:1300, A20 shut", kThroughOverrides,
     [](InterpMachine& m) {
         m.bus.SetA20(false);
         m.cpu.SyncMemoryMap();
         m.cpu.LoadSegmentReal(SEG_ES, 0xFFFF);
         m.cpu.regs[7] = 0x1300;
     }},
    {"in the high memory area, A20 turning", kStoresReadBack,
     [](InterpMachine& m) {
         m.bus.SetA20(true);
         m.cpu.SyncMemoryMap();
         m.cpu.LoadSegmentReal(SEG_DS, 0xFFFF);
     },
     true, true},
    {"on the video page", kStoresReadBack, [](InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_DS, 0x4000); }, false},
};

void PlaceCase(Twin& t, const OwnMoveCase& c, const Bytes& code) {
    t.a.cpu.dynarec->compile_threshold = 4;
    // #GP (a word at offset FFFFh): pop ax ; add ax,2 ; push ax ; iret, past
    // the two bytes of MOV [bx],Sreg.
    RealHandler(t, 13, {0x58, 0x83, 0xC0, 0x02, 0x50});
    t.Place(code);
    if (c.setup) t.Each(c.setup);
}

// Rounds of slices of 1 to `slice` cycles until the interpreted machine
// halts, the A20 gate turned between rounds when the case says so.
void RunCase(Twin& t, const OwnMoveCase& c, uint32_t slice) {
    for (int round = 0; round < 400 && !t.b.cpu.halted; ++round) {
        t.RunAndCompare(slice <= 6 ? 60 : 4, slice);
        ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "round " << round;
        if (c.a20_turns)
            t.Each([&](InterpMachine& m) {
                m.bus.SetA20(round & 1);
                m.cpu.SyncMemoryMap();
            });
    }
}

}  // namespace

TEST(DynarecOwnMoves, MovesOfMemoryOperandsInsideTimedRunsMatchTheInterpreter) {
    for (const OwnMoveCase& c : kCases) {
        const Bytes code = CountedLoopOf(c.body, 150, false);
        for (const Timing timing : {Timing::kFull486Cached, Timing::kFull486, Timing::kCycles486}) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", loop " << int(timing) << ", slices of 1 to " << slice << " cycles");
                Twin t(Mode::kReal, 4, timing);
                PlaceCase(t, c, code);
                RunCase(t, c, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
                if (c.in_run && timing == Timing::kFull486Cached && slice == 300) {
                    EXPECT_GT(t.a.cpu.dynarec->timed_run_own_moves_compiled, 0u) << "no move was in a run";
                }
            }
        }
    }
}

// The same loops with an interrupt raised between slices (after those that
// end with IF set outside an interrupt shadow): its handler's frame lands
// on the stack the loop does not touch, and the run goes on after it.
TEST(DynarecOwnMoves, InterruptsBetweenSlicesOfOwnMovesMatchTheInterpreter) {
    for (const OwnMoveCase& c : kCases) {
        // (Not those reading through BP, which the handler counts in.)
        if (c.body == kThroughOverrides || c.a20_turns) continue;
        const Bytes code = CountedLoopOf(c.body, 150, false);
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices of 1 to " << slice << " cycles");
            Twin t(Mode::kReal, 4, Timing::kFull486Cached);
            PlaceCase(t, c, code);
            RunRealLoopTakingInterrupts(t, slice, 0x20);
        }
    }
}

// MOV of an immediate and of a segment register into the loop's own NOPs
// (90h, and DS 9090h): the block leaves after the store's charge on every
// pass, as the store alone does, and the code it runs next is the same.
TEST(DynarecOwnMoves, AMoveOntoItsOwnCodeLeavesAfterIt) {
    for (const bool selector : {false, true}) {
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message() << (selector ? "MOV [cs:],DS" : "MOV byte [cs:],imm") << ", slices of 1 to "
                                            << slice << " cycles");
            Twin t(Mode::kReal, 4, Timing::kFull486Cached);
            t.a.cpu.dynarec->compile_threshold = 4;
            const uint16_t at = uint16_t(t.a.cpu.eip);
            // mov cx,200 ; top: add dx,si ; <store onto the NOPs at top+9> ;
            // nop ; nop ; xor dx,ax ; dec cx ; jnz top ; hlt
            const uint16_t nops = uint16_t(at + 3 + 2 + (selector ? 5 : 6));
            Bytes code = {0xB9, 200, 0, 0x01, 0xF2};
            if (selector)
                code.insert(code.end(), {0x2E, 0x8C, 0x1E, uint8_t(nops), uint8_t(nops >> 8)});
            else
                code.insert(code.end(), {0x2E, 0xC6, 0x06, uint8_t(nops), uint8_t(nops >> 8), 0x90});
            const int back = -int(code.size() - 3 + 2 + 2 + 1 + 2);
            code.insert(code.end(), {0x90, 0x90, 0x31, 0xC2, 0x49, 0x75, uint8_t(back), 0xF4});
            t.Place(code);
            t.Each([](InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_DS, 0x9090); });
            t.RunAndCompare(slice == 5 ? 8000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            if (slice == 300) {
                EXPECT_GT(t.a.cpu.dynarec->timed_run_own_moves_compiled, 0u) << "the store was not in a run";
            }
        }
    }
}

namespace {

// The same moves in 32-bit code (gcc's stores of constants into a record's
// fields and its loads and stores of globals): mov dword [ebx+8],12345678h ;
// add eax,[ebx+8] ; mov word [ebx+2],1234h ; add dx,[ebx+2] ; mov byte
// [ebx+ecx+0Ch],56h ; mov [30510h],eax ; mov al,[30106h] ; add esi,eax ;
// mov eax,[30510h] ; add edx,eax ; mov [30511h],al ; mov [ebx+10h],ds ;
// add esi,[ebx+10h] ; inc ebx: each store
// read back in the same run, EBX walking so that the dword and word turn
// misaligned (their runs left there, the forms one by one).
const Bytes kStores32ReadBack = {0xC7, 0x43, 0x08, 0x78, 0x56, 0x34, 0x12, 0x03, 0x43, 0x08, 0x66, 0xC7, 0x43, 0x02,
                                 0x34, 0x12, 0x66, 0x03, 0x53, 0x02, 0xC6, 0x44, 0x0B, 0x0C, 0x56, 0xA3, 0x10, 0x05,
                                 0x03, 0x00, 0xA0, 0x06, 0x01, 0x03, 0x00, 0x01, 0xC6, 0xA1, 0x10, 0x05, 0x03, 0x00,
                                 0x01, 0xC2, 0xA2, 0x11, 0x05, 0x03, 0x00, 0x8C, 0x5B, 0x10, 0x03, 0x73, 0x10, 0x43};

struct Move32Case {
    const char* what;
    uint32_t ebx;  // where the record walks from
    bool in_run;   // the moves join runs on the fully timed loop with the cache, flat
};

const Move32Case kMove32Cases[] = {
    {"in plain RAM", 0x30100, true},
    // (The page at 40000h is video memory, priced apart: the record's
    // stores there leave their runs, the direct offsets staying in RAM.)
    {"the record walking onto the video page", 0x3FF90, true},
};

void PlaceMove32Case(Twin& t, const Move32Case& c) {
    t.a.cpu.dynarec->compile_threshold = 4;
    t.Place(CountedLoopOf(kStores32ReadBack, 150, false, true));
    t.Each([&](InterpMachine& m) { m.cpu.regs[3] = c.ebx; });
}

}  // namespace

TEST(DynarecOwnMoves, MovesOf32BitCodeInsideTimedRunsMatchTheInterpreter) {
    for (const Move32Case& c : kMove32Cases) {
        uint64_t in_runs = 0;
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
            for (const Timing timing : {Timing::kFull486Cached, Timing::kFull486, Timing::kCycles486}) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", slices of 1 to " << slice << " cycles");
                    Twin t(mode, 4, timing);
                    PlaceMove32Case(t, c);
                    RunLoopToItsHalt(t, slice, false, 0);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
                    if (mode == Mode::kFlat32 && timing == Timing::kFull486Cached)
                        in_runs += t.a.cpu.dynarec->timed_run_own_moves_compiled;
                }
            }
        }
        if (c.in_run) {
            EXPECT_GT(in_runs, 0u) << c.what << ": no move was in a run";
        }
    }
}

TEST(DynarecOwnMoves, InterruptsBetweenSlicesOf32BitMovesMatchTheInterpreter) {
    for (const Move32Case& c : kMove32Cases) {
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices of 1 to " << slice << " cycles");
            Twin t(Mode::kFlat32, 4, Timing::kFull486Cached);
            CountingInterruptHandler(t, true, 0x1E);
            PlaceMove32Case(t, c);
            t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
            const uint32_t handled_before = t.a.cpu.regs[5];
            RunTakingInterrupts(t, slice, 0x1E);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_NE(t.a.cpu.regs[5], handled_before) << "no interrupt was taken";
        }
    }
}

// The same in flat 32-bit code: MOV of an immediate and MOV from AL (90h)
// to a direct offset onto the loop's own NOPs.
TEST(DynarecOwnMoves, A32BitMoveOntoItsOwnCodeLeavesAfterIt) {
    for (const bool from_al : {false, true}) {
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message() << (from_al ? "MOV [moffs],AL" : "MOV byte [disp32],imm")
                                            << ", slices of 1 to " << slice << " cycles");
            Twin t(Mode::kFlat32, 4, Timing::kFull486Cached);
            t.a.cpu.dynarec->compile_threshold = 4;
            const uint32_t at = t.a.cpu.eip;
            // mov ecx,200 ; top: add edx,esi ; <store onto the NOPs> ; nop ;
            // nop ; xor edx,eax ; dec ecx ; jnz top ; hlt
            const uint32_t nops = at + 5 + 2 + (from_al ? 5 : 7);
            Bytes code = {0xB9, 200, 0, 0, 0, 0x01, 0xF2};
            if (from_al)
                code.push_back(0xA2);
            else
                code.insert(code.end(), {0xC6, 0x05});
            for (unsigned i = 0; i < 4; ++i) code.push_back(uint8_t(nops >> (8 * i)));
            if (!from_al) code.push_back(0x90);
            const int back = -int(code.size() - 5 + 2 + 2 + 1 + 2);
            code.insert(code.end(), {0x90, 0x90, 0x31, 0xC2, 0x49, 0x75, uint8_t(back), 0xF4});
            t.Place(code);
            t.Each([](InterpMachine& m) { m.cpu.regs[0] = 0x90; });
            t.RunAndCompare(slice == 5 ? 8000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            if (slice == 300) {
                EXPECT_GT(t.a.cpu.dynarec->timed_run_own_moves_compiled, 0u) << "the store was not in a run";
            }
        }
    }
}
