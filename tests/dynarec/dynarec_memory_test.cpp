// Data and stack accesses of compiled blocks at the edges their short forms
// rely on, against the interpreter: offsets at the end of a 64 KiB segment,
// segments whose limits are larger (unreal mode) or smaller, limits that
// change after a block was compiled (from outside or by a load inside the
// block), words across a page inside and at the end of the directly reached
// RAM, and writes next to, into and just past a block's own bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486Cached, Timing::kPentium};

// DS's limit (its attributes kept), as a protected-mode load would leave it.
void SetDataLimit(InterpMachine& m, uint32_t limit) {
    m.cpu.seg[SEG_DS].limit = limit;
    m.cpu.UpdateSegmentAccess(SEG_DS);
}

struct EdgeCase {
    const char* what;
    std::function<void(InterpMachine&)> setup;
    Bytes code;  // a loop counted by CX (set to 60), then HLT
    // The #GP handler's body (IRET added), which moves the walk on.
    Bytes on_fault;
};

// Runs code (placed at `at`, or at CS:IP) from setup in real mode against
// the interpreter in each run loop, until it halts: `slices` slices of up to
// slice_cycles cycles; the loop must have run from its blocks.
void RunRealMode(const char* what, const std::function<void(Twin&)>& setup, const Bytes& code, uint32_t at, int slices,
                 uint32_t slice_cycles) {
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << what << ", loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        setup(t);
        t.Place(code, at);
        t.RunAndCompare(slices, slice_cycles);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 40u);
    }
}

void RunEdgeCase(const EdgeCase& c) {
    const auto setup = [&](Twin& t) {
        RealHandler(t, 13, c.on_fault);
        t.Each([&](InterpMachine& m) {
            m.cpu.regs[1] = 60;
            c.setup(m);
        });
    };
    RunRealMode(c.what, setup, c.code, 0xFFFFFFFF, 3000, 37);
}

// Offsets at the end of DS in real mode: a word or dword there passes a 64
// KiB limit only in part and raises #GP (the handler moves BX back), a byte
// never does; with the limit at 4 GiB (unreal mode) the same words are
// inside, and 32-bit addresses reach past 64 KiB; with a limit below 64 KiB
// the accesses past it fault.
TEST(DynarecMemory, AccessesAtTheSegmentsEndMatchTheInterpreter) {
    const auto at_end = [](InterpMachine& m) { m.cpu.regs[3] = 0xFFF8; };
    const auto unreal = [](InterpMachine& m) {
        SetDataLimit(m, 0xFFFFFFFFu);
        m.cpu.regs[3] = 0xFFF8;
        m.cpu.regs[6] = 0x12340;
    };
    const Bytes back = {0xBB, 0xF8, 0xFF};  // mov bx,FFF8h
    const std::vector<EdgeCase> cases = {
        // loop: mov ax,[bx] ; add dx,ax ; inc bx ; dec cx ; jnz loop ; hlt
        {"word reads walking to offset FFFFh", at_end, {0x8B, 0x07, 0x01, 0xC2, 0x43, 0x49, 0x75, 0xF8, 0xF4}, back},
        // loop: mov [bx],cx ; inc bx ; dec cx ; jnz loop ; hlt
        {"word writes walking to offset FFFFh", at_end, {0x89, 0x0F, 0x43, 0x49, 0x75, 0xFA, 0xF4}, back},
        // loop: add [bx],dl ; inc dx ; inc bx ; dec cx ; jnz loop ; hlt
        {"word read-modify-writes walking to offset FFFFh",
         at_end,
         {0x01, 0x17, 0x42, 0x43, 0x49, 0x75, 0xF9, 0xF4},
         back},
        // loop: mov eax,[bx] ; add edx,eax ; inc bx ; dec cx ; jnz loop ; hlt
        {"dword reads walking to offset FFFFh",
         at_end,
         {0x66, 0x8B, 0x07, 0x66, 0x01, 0xC2, 0x43, 0x49, 0x75, 0xF6, 0xF4},
         back},
        // loop: mov al,[bx] ; mov [bx],dl ; add dx,ax ; inc bx ; dec cx ; jnz loop ; hlt (BX wraps to 0)
        {"byte accesses through offset FFFFh and over the wrap",
         at_end,
         {0x8A, 0x07, 0x88, 0x17, 0x01, 0xC2, 0x43, 0x49, 0x75, 0xF6, 0xF4},
         back},
        // loop: push word [bx] ; pop ax ; add dx,ax ; inc bx ; dec cx ; jnz loop ; hlt
        {"a word pushed from offset FFFFh", at_end, {0xFF, 0x37, 0x58, 0x01, 0xC2, 0x43, 0x49, 0x75, 0xF7, 0xF4}, back},
        {"unreal mode: word reads at offset FFFFh are inside",
         unreal,
         {0x8B, 0x07, 0x01, 0xC2, 0x43, 0x49, 0x75, 0xF8, 0xF4},
         back},
        {"unreal mode: word writes at offset FFFFh are inside",
         unreal,
         {0x89, 0x0F, 0x43, 0x49, 0x75, 0xFA, 0xF4},
         back},
        // loop: mov eax,[esi] ; mov [esi+4],eax ; add esi,5 ; dec cx ; jnz loop ; hlt
        {"unreal mode: 32-bit addresses past 64 KiB",
         unreal,
         {0x67, 0x66, 0x8B, 0x06, 0x67, 0x66, 0x89, 0x46, 0x04, 0x66, 0x83, 0xC6, 0x05, 0x49, 0x75, 0xEF, 0xF4},
         back},
        // loop: mov eax,[esi] ; add edx,eax ; mov [esi+4],dx ; add esi,3 ; dec cx ; jnz loop ; hlt: with DS's
        // base at 1800h the offsets past FFFFFFFFh would wrap into the middle of a page of RAM; the word
        // written and the dword read there raise #GP.
        {"unreal mode: a dword and a word past the 4 GiB end",
         [](InterpMachine& m) {
             m.cpu.seg[SEG_DS].selector = 0x180;
             m.cpu.seg[SEG_DS].base = 0x1800;
             SetDataLimit(m, 0xFFFFFFFFu);
             m.cpu.regs[6] = 0xFFFFFFE0u;
         },
         {0x67, 0x66, 0x8B, 0x06, 0x66, 0x01, 0xC2, 0x67, 0x89, 0x56, 0x04, 0x66, 0x83, 0xC6, 0x03, 0x49, 0x75, 0xEE,
          0xF4},
         {0x66, 0xBE, 0xE0, 0xFF, 0xFF, 0xFF}},  // mov esi,FFFFFFE0h
        // loop: mov al,[bx] ; mov [bx+1],al ; inc bx ; dec cx ; jnz loop ; hlt, BX from 7F0h to past 7FFh
        {"a limit below 64 KiB",
         [](InterpMachine& m) {
             SetDataLimit(m, 0x7FF);
             m.cpu.regs[3] = 0x7F0;
         },
         {0x8A, 0x07, 0x88, 0x47, 0x01, 0x43, 0x49, 0x75, 0xF7, 0xF4},
         {0xBB, 0xF0, 0x07}},
    };
    for (const EdgeCase& c : cases) RunEdgeCase(c);
}

// A block compiled while DS and SS cover 64 KiB and the stack is 16 bits
// wide, run again after a limit was cut to 2 KiB behind its back (as
// protected-mode loads and a return to real mode leave it) or after SS
// became a 32-bit stack (ESP's upper half then counts): the block is made
// anew and its accesses fault as the interpreter's do.
TEST(DynarecMemory, ALimitOrStackWidthChangedAfterCompilingIsTested) {
    const auto cut = [](int segment) {
        return [segment](InterpMachine& m) {
            m.cpu.seg[segment].limit = 0x7FF;
            m.cpu.UpdateSegmentAccess(segment);
        };
    };
    struct ChangeCase {
        const char* what;
        Mode mode;
        Bytes code;
        std::function<void(InterpMachine&)> change;
        bool made_anew;  // (a push past SS's limit may shut down before the block runs again)
    };
    // loop: mov al,[bx] ; mov [bx+2],al ; inc bx ; dec cx ; jnz loop ; hlt
    const Bytes data_loop = {0x8A, 0x07, 0x88, 0x47, 0x02, 0x43, 0x49, 0x75, 0xF7, 0xF4};
    // loop: push ax ; pop dx ; inc bx ; dec cx ; jnz loop ; hlt (SP at FFF0h: past a cut limit)
    const Bytes stack_loop = {0x50, 0x5A, 0x43, 0x49, 0x75, 0xFA, 0xF4};
    const ChangeCase cases[] = {
        {"data segment cut", Mode::kReal, data_loop, cut(SEG_DS), true},
        {"stack segment cut", Mode::kReal, stack_loop, cut(SEG_SS), false},
        {"stack made 32 bits wide", Mode::kProtected16, stack_loop,
         [](InterpMachine& m) {
             m.cpu.seg[SEG_SS].attributes |= SEGA_BIG;
             m.cpu.OnCodeSegmentChanged();
             m.cpu.regs[4] |= 0x10000;
         },
         false},
    };
    for (const ChangeCase& c : cases) {
        for (Timing timing : kTimings) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(c.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            RealHandler(t, 13, {0xBB, 0x00, 0x07});  // mov bx,700h
            t.Each([](InterpMachine& m) {
                m.cpu.regs[1] = 600;
                m.cpu.regs[3] = 0x700;
            });
            t.Place(c.code);
            t.RunAndCompare(40, 37, false);
            ASSERT_FALSE(HasFatalFailure());
            const Dynarec& d = *t.a.cpu.dynarec;
            ASSERT_GT(d.block_runs, 3u);
            const uint64_t invalidations = d.invalidations;
            t.Each(c.change);
            t.RunAndCompare(3000, 37);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted || t.b.cpu.shutdown);
            if (c.made_anew) {
                EXPECT_GT(d.invalidations, invalidations) << "the block was made anew";
            }
        }
    }
}

// A block of 32-bit addressed accesses compiled while DS covers 4 GiB
// (unreal mode), run again after DS changed behind its back to a segment
// that still covers 64 KiB but not all of it (a 1 MiB limit, a 16-bit
// segment's FFFFh) or to an expand-down one: the block is made anew and the
// accesses past the new limit fault as the interpreter's do (the #GP
// handler starts ESI again at 8000h).
TEST(DynarecMemory, ASegmentNoLongerCovering4GiBIsTested) {
    struct ChangeCase {
        const char* what;
        uint32_t limit;
        bool expand_down;
    };
    const ChangeCase cases[] = {
        {"limit cut to 1 MiB", 0xFFFFF, false},
        {"limit cut to 64 KiB", 0xFFFF, false},
        {"made expand-down above 7FFFh", 0x7FFF, true},
    };
    // loop: mov eax,[esi] ; add edx,eax ; mov [esi+4],dx ; add esi,3 ; dec cx ; jnz loop ; hlt
    const Bytes code = {0x67, 0x66, 0x8B, 0x06, 0x66, 0x01, 0xC2, 0x67, 0x89, 0x56,
                        0x04, 0x66, 0x83, 0xC6, 0x03, 0x49, 0x75, 0xEE, 0xF4};
    for (const ChangeCase& c : cases) {
        for (Timing timing : kTimings) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            RealHandler(t, 13, {0x66, 0xBE, 0x00, 0x80, 0x00, 0x00});  // mov esi,8000h
            t.Each([](InterpMachine& m) {
                SetDataLimit(m, 0xFFFFFFFFu);
                m.cpu.regs[1] = 600;
                m.cpu.regs[6] = 0xFFFE0;
            });
            t.Place(code);
            t.RunAndCompare(40, 37, false);
            ASSERT_FALSE(HasFatalFailure());
            const Dynarec& d = *t.a.cpu.dynarec;
            ASSERT_GT(d.block_runs, 3u);
            ASSERT_GT(t.a.cpu.regs[6], 0x100000u) << "the accesses reached past 1 MiB";
            const uint64_t invalidations = d.invalidations;
            t.Each([&](InterpMachine& m) {
                if (c.expand_down) m.cpu.seg[SEG_DS].attributes |= SEGA_EXPAND_DOWN;
                SetDataLimit(m, c.limit);
            });
            t.RunAndCompare(3000, 37);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(d.invalidations, invalidations) << "the block was made anew";
            EXPECT_LT(t.a.cpu.regs[6], 0x10000u) << "the handler ran";
        }
    }
}

// 32-bit offsets in segments that cover 64 KiB but not 4 GiB (real mode's
// 64 KiB, an unreal 128 KiB): compiled code tests their last byte against
// the limit alone, so each walk crosses the limit with reads, writes and
// read-modify-writes of every width, and the one at the limit's last byte
// must pass where the next faults (the #GP handler starts ESI again). An
// expand-down segment in protected mode keeps its lower bound: a walk down
// across it faults there as the interpreter's does.
// Flat 32-bit code (DS and the code at base 0, covering 4 GiB): a dword read
// and a word write whose last bytes run past FFFFFFFFh raise #GP as the
// interpreter's do, the accesses just below that end and after the offset
// wrapped to 0 go on. The #GP handler drops its error code, counts in EBP
// and steps ESI past the offset refused.
TEST(DynarecMemory, FlatAccessesPastThe4GiBEndRaiseGp) {
    // loop: mov eax,[esi] ; add edx,eax ; mov [esi+3],ax ; inc esi ; dec ecx ; jnz loop ; hlt
    const Bytes code = {0x8B, 0x06, 0x01, 0xC2, 0x66, 0x89, 0x46, 0x03, 0x46, 0x49, 0x75, 0xF4, 0xF4};
    for (const Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Each([](InterpMachine& m) {
            InstallFaultHandler(m);
            constexpr uint32_t kAt = 0x8900;
            const uint8_t gate[8] = {uint8_t(kAt), uint8_t(kAt >> 8), 0x08, 0, 0, 0x8E, 0, 0};
            std::memcpy(m.Ram() + 0x9000 + 8 * 13, gate, 8);
            m.Poke(kAt, {0x83, 0xC4, 0x04, 0x45, 0x46, 0xCF});  // add esp,4 ; inc ebp ; inc esi ; iretd
            m.cpu.regs[1] = 40;
            m.cpu.regs[5] = 0;
            m.cpu.regs[6] = 0xFFFFFFE0u;
        });
        t.Place(code);
        t.RunAndCompare(4000, 37);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        // (The write at FFFFFFFFh refused, the handler's step takes the
        // next read past FFFFFFFDh.)
        EXPECT_EQ(t.b.cpu.regs[5], 3u) << "#GP writing at FFFFFFFFh, reading at FFFFFFFEh and FFFFFFFFh";
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 3u) << "the loop ran compiled";
    }
}

TEST(DynarecMemory, WideOffsetsInSegmentsCovering64KiBMatchTheInterpreter) {
    struct Limit {
        const char* what;
        uint32_t limit;
    };
    const Limit limits[] = {{"64 KiB", 0xFFFF}, {"128 KiB", 0x1FFFF}};
    struct Walk {
        const char* what;
        uint32_t below;  // ESI starts this far below the limit's end
        Bytes code;
    };
    const Walk walks[] = {
        // loop: mov eax,[esi] ; add edx,eax ; mov [esi],dx ; add [esi],dx ; inc esi ; dec cx ; jnz loop ; hlt
        {"a dword read, a word write and a word read-modify-write",
         0x10,
         {0x67, 0x66, 0x8B, 0x06, 0x66, 0x01, 0xC2, 0x67, 0x89, 0x16, 0x67, 0x01, 0x16, 0x66, 0x46, 0x49, 0x75, 0xEE,
          0xF4}},
        // loop: mov al,[esi] ; add [esi],dl ; add [esi-4],edx ; inc esi ; dec cx ; jnz loop ; hlt: the bytes at
        // the limit's last byte pass, the dword below it always does, the byte past it faults.
        {"bytes and a dword read-modify-write below them",
         0x0C,
         {0x67, 0x8A, 0x06, 0x67, 0x00, 0x16, 0x67, 0x66, 0x01, 0x56, 0xFC, 0x66, 0x46, 0x49, 0x75, 0xF0, 0xF4}},
    };
    for (const Limit& l : limits) {
        for (const Walk& w : walks) {
            const uint32_t start = l.limit + 1 - w.below;
            const Bytes restart = {0x66, 0xBE, uint8_t(start), uint8_t(start >> 8), uint8_t(start >> 16), 0};
            const std::string what = std::string(w.what) + ", limit " + l.what;
            RunEdgeCase({what.c_str(),
                         [&](InterpMachine& m) {
                             SetDataLimit(m, l.limit);
                             m.cpu.regs[6] = start;
                         },
                         w.code, restart});
            if (HasFatalFailure()) return;
        }
    }
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "expand-down, loop " << int(timing));
        Twin t(Mode::kProtected16, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Each([](InterpMachine& m) {
            CpuSegment& ds = m.cpu.seg[SEG_DS];
            ds.attributes |= SEGA_EXPAND_DOWN;
            ds.limit = 0x0FFF;  // offsets 1000h-FFFFh are inside
            m.cpu.OnSegmentChanged(ds);
            m.cpu.regs[1] = 80;
            m.cpu.regs[6] = 0x1010;
        });
        // loop: mov ax,[esi] ; add dx,ax ; add [esi],dx ; dec esi ; dec cx ; jnz loop ; hlt
        t.Place({0x67, 0x8B, 0x06, 0x01, 0xC2, 0x67, 0x01, 0x16, 0x66, 0x4E, 0x49, 0x75, 0xF3, 0xF4});
        t.RunAndCompare(400, 31);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(t.a.cpu.regs[6], 0x0FFFu) << "the walk stopped at the lower bound";
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 5u);
    }
}

// 16-bit protected mode: a load of DS inside a block that jumps back to its
// start gives DS a 4 KiB limit, and the read of the next pass passes it:
// #GP, whose handler (through the IDT) ends the program with AL = 13.
TEST(DynarecMemory, ALimitCutInsideTheBlockIsTested) {
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kProtected16, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Each([](InterpMachine& m) {
            PutLimitCutTables(m);
            m.cpu.regs[1] = 200;
            m.cpu.regs[3] = 0x1800;
            m.cpu.regs[5] = 0x10;
            m.cpu.regs[7] = 0x10;
        });
        // loop: mov ax,[bx] ; add dx,ax ; mov ds,bp ; dec cx ; jnz loop ; hlt, then with BP 20h (4 KiB)
        // after the first passes: the read of the pass after the load faults, in the same block.
        t.Place({0x8B, 0x07, 0x01, 0xC2, 0x8E, 0xDD, 0x49, 0x75, 0xF7, 0xF4});
        t.RunAndCompare(30, 37, false);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_GT(t.a.cpu.dynarec->block_runs, 3u);
        t.Each([](InterpMachine& m) { m.cpu.regs[5] = 0x20; });
        t.RunAndCompare(2000, 37);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[0] & 0xFF, 13u) << "the read past the new limit raised #GP";
    }
}

// Words whose bytes lie on two pages: inside the conventional RAM the
// compiled read takes them in one piece, at its end (9FFFFh) and for a
// write the interpreter's path takes them; the results agree.
TEST(DynarecMemory, WordsAcrossPagesMatchTheInterpreter) {
    struct CrossCase {
        const char* what;
        uint16_t ds, bx;
    };
    const CrossCase cases[] = {{"across 30000h", 0x2FF0, 0x00FF}, {"across A0000h", 0x9FF0, 0x00FF}};
    for (const CrossCase& c : cases) {
        const auto setup = [&](Twin& t) {
            t.Each([&](InterpMachine& m) {
                m.cpu.LoadRealModeSegment(SEG_DS, c.ds);
                m.cpu.regs[1] = 200;
                m.cpu.regs[3] = c.bx;
                for (uint32_t i = 0; i < 16; ++i) m.Ram()[(uint32_t(c.ds) << 4) + c.bx - 8 + i] = uint8_t(0x31 * i + 5);
            });
        };
        // loop: mov ax,[bx] ; add dx,ax ; mov [bx],dx ; mov si,[bx-1] ; add di,si ; dec cx ; jnz loop ; hlt
        RunRealMode(c.what, setup,
                    {0x8B, 0x07, 0x01, 0xC2, 0x89, 0x17, 0x8B, 0x77, 0xFF, 0x01, 0xF7, 0x49, 0x75, 0xF2, 0xF4},
                    0xFFFFFFFF, 2000, 37);
    }
}

// Writes near and into blocks, from a loop at 0100h that jumps back to its
// own start: inc dx ; <the write through DS = CS> ; dec cx ; jnz 0100h ;
// call 0140h ; hlt, with a NOP at 00FFh and at 0140h inc bx ; inc bx ; ret,
// which runs (and is compiled) first. A word stored at 00FFh covers the
// loop's first byte (INC DX becomes DEC DI); a byte on its last byte moves
// the jump back to the NOP; a byte in the other block turns its INC BX into
// DEC DI. The next pass, or the other block's next run, runs what was written.
TEST(DynarecMemory, WritesAtTheEdgesOfBlocksRunTheNewCode) {
    struct WriteCase {
        const char* what;
        Bytes write;
        uint16_t ax;
    };
    const auto program = [](const Bytes& write) {
        const uint8_t back = uint8_t(-int(write.size() + 4));
        const uint16_t call = uint16_t(0x140 - (0x100 + write.size() + 7));
        Bytes code(0x44, 0x90);
        size_t at = 1;
        code[at++] = 0x42;
        for (uint8_t b : write) code[at++] = b;
        for (uint8_t b :
             {uint8_t(0x49), uint8_t(0x75), back, uint8_t(0xE8), uint8_t(call), uint8_t(call >> 8), uint8_t(0xF4)})
            code[at++] = b;
        code[0x41] = 0x43;
        code[0x42] = 0x43;
        code[0x43] = 0xC3;
        return code;
    };
    const WriteCase cases[] = {
        {"a word ending on the block's first byte", {0xA3, 0xFF, 0x00}, 0x4F90},     // mov [00FFh],ax
        {"a byte on the block's last byte", {0xC6, 0x06, 0x08, 0x01, 0xF6}, 0},      // mov byte [0108h],F6h
        {"a byte into another block on the same page", {0xA2, 0x41, 0x01}, 0x004F},  // mov [0141h],al
    };
    for (const WriteCase& c : cases) {
        const auto setup = [&](Twin& t) {
            t.Each([&](InterpMachine& m) {
                m.cpu.LoadRealModeSegment(SEG_DS, uint16_t(m.cpu.seg[SEG_CS].selector));
                m.cpu.regs[0] = c.ax;
                m.cpu.regs[1] = 30;
                m.cpu.regs[4] -= 2;
                m.Poke16(m.Linear(SEG_SS, m.cpu.regs[4] & 0xFFFF), 0x100);
                m.cpu.eip = 0x140;
            });
        };
        // Slices long enough for passes to follow one another inside the block.
        RunRealMode(c.what, setup, program(c.write), 0x100FF, 300, 400);
    }
}

}  // namespace
