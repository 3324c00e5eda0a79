// Blocks that load data segments in real mode (POP ES, POP DS, LDS, LES,
// MOV ES/DS: DOS code's prologues, epilogues and far accesses) lead into their successors' settled
// entries outside the Pentium loop, by patched jumps and by the lookup of a
// RET's target: such a load sets a segment's base and nothing of the run
// loop's state, which that entry no longer tests. It keeps the segment's
// limit, so in the fully timed 486 loop a patched jump also leads past the
// successor's tests of the limits it needs when its own entry tested them
// (the lookup still tests them again). A MOV Sreg from a register opens an
// interrupt shadow: its block leads there only when it closes the shadow
// itself, by the instruction after it. The loads of SS keep the full
// entry. Each
// program runs in lockstep with the interpreter, in slices of 1-6 and of
// 300 cycles.

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

Twin MakeTwin(Timing loop) { return Twin(Mode::kReal, loop == Timing::kBasic ? 4 : FamilyOf(loop), loop); }

const Timing kLoops[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

}  // namespace

// A's three middle bytes load a segment (or, for comparison, do not): its
// jump into B leads to B's settled entry when the load is of a data segment
// by POP, LDS/LES or MOV (one from a register followed in A by an
// instruction in its shadow), past B's tests of what it needs (the inherited entry)
// only in the fully timed 486 loop, and to the full entry after SS's load
// and after a MOV whose shadow is still open at A's jump (the jump, run in
// it, ends A or runs through the interpreter), in the Pentium loop after
// any load.
TEST(DynarecSegmentLoadLinks, RealModeDataSegmentLoadsLeadIntoSettledEntries) {
    struct LinkCase {
        const char* what;
        uint8_t middle[3];
        bool loads;    // a segment load: A no longer keeps the entry's state
        bool settled;  // outside the Pentium loop A's links lead to settled entries
    };
    const LinkCase cases[] = {
        {"inc si ; xor bx,ax", {0x46, 0x31, 0xC3}, false, true},
        {"push ds ; pop es ; nop", {0x1E, 0x07, 0x90}, true, true},
        {"push ds ; pop ds ; nop", {0x1E, 0x1F, 0x90}, true, true},
        {"lds di,[si] ; nop", {0xC5, 0x3C, 0x90}, true, true},
        {"les ax,[si] ; nop", {0xC4, 0x04, 0x90}, true, true},
        {"push ss ; pop ss ; inc si", {0x16, 0x17, 0x46}, true, false},
        {"mov es,ax ; inc si", {0x8E, 0xC0, 0x46}, true, true},
        {"mov ds,ax ; inc si", {0x8E, 0xD8, 0x46}, true, true},
        {"mov es,[si] ; nop", {0x8E, 0x04, 0x90}, true, true},
        {"nop ; mov es,ax (its shadow over the jump)", {0x90, 0x8E, 0xC0}, true, false},
    };
    for (const LinkCase& c : cases) {
        for (const Timing loop : kLoops) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(loop) << ", slices " << slice);
                Twin t = MakeTwin(loop);
                const Dynarec& d = *t.a.cpu.dynarec;
                t.Each([](InterpMachine& m) { m.cpu.regs[1] = 3000; });
                const uint32_t at = t.CodeAddress();
                t.Place(ChainedBlocksWith(c.middle));
                t.RunAndCompare(40000, slice, slice == 6);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_TRUE(t.b.cpu.halted);
                // (The timed loops' blocks run LDS and LES through the
                // interpreter, which keeps the full entry; B and C run
                // nothing so, and the plain loop's blocks run the loads in
                // line, but for the instruction in a MOV's shadow.)
                const bool interpreted = d.InterpretedInBlocks() > 100;
                const bool opens_shadow = c.middle[0] == 0x8E && c.middle[1] >= 0xC0;
                const bool full486 = loop == Timing::kFull486 || loop == Timing::kFull486Cached;
                if ((loop == Timing::kBasic && c.settled && !opens_shadow) || (full486 && c.settled && opens_shadow) ||
                    !c.loads) {
                    EXPECT_FALSE(interpreted);
                }
                const bool settled = c.settled && (!c.loads || loop != Timing::kPentium) && !interpreted;
                bool found = false;
                for (uint32_t i = 0; i < d.block_count; ++i) {
                    const DynarecBlock& b = d.blocks[i];
                    if (b.status != Dynarec::kCompiled || b.linear != at) continue;
                    found = true;
                    EXPECT_EQ(b.keeps_entry_state, c.loads ? 0 : 1);
                    EXPECT_EQ(b.keeps_run_state, settled ? 1 : 0);
                    const uint32_t linked = d.LinkedExits(i, false);
                    if (slice == 300 && settled) {
                        EXPECT_GE(linked, 1u) << "A's jump into B";
                    }
                    EXPECT_EQ(d.SettledExits(i), settled ? linked : 0u) << "A's links into settled entries";
                    if (c.loads) {
                        const bool past = settled && full486;
                        EXPECT_EQ(d.InheritedExits(i), past ? linked : 0u) << "A's links past B's tests of its needs";
                    }
                }
                EXPECT_TRUE(found) << "no block at A";
            }
        }
    }
}

// The kernel's shape from the high memory area: a routine called from two
// places that saves DS and ES, loads ES from DS and DS:SI from a far
// pointer, reads through it and restores both before its RET, which goes
// back to a different caller each time:
//   top: call f ; inc dx ; call f ; add dx,ax ; dec cx ; jnz top ; hlt
//   f:   push ds ; push es ; push ds ; pop es ; lds si,[bx] ; add ax,[si] ;
//        add ax,es:[di] ; pop es ; pop ds ; ret
// At FFFF:0100 with the A20 gate turned between slices (the copy below
// 1 MiB subtracts instead), with the stack wrapping from SP 0, and with f
// at the top of a segment in conventional RAM, its RET at IP FFFFh. The
// far pointer at 2000:0100 is 2100:0200.
TEST(DynarecSegmentLoadLinks, ReturnsFromRoutinesLoadingSegmentsMatchTheInterpreter) {
    struct ReturnCase {
        const char* what;
        uint16_t cs;
        uint32_t caller, routine;  // offsets in CS
        bool a20;                  // the A20 gate turned between slices
        uint16_t sp;
    };
    const ReturnCase cases[] = {
        {"high memory area, A20 turning", 0xFFFF, 0x0100, 0x0140, true, 0xFFF0},
        {"conventional RAM, stack from SP 0", 0x1000, 0x0FF0, 0x1010, false, 0x0000},
        {"f ending at IP FFFFh", 0x1000, 0x0100, 0xFFF2, false, 0xFFF0},
    };
    for (const ReturnCase& c : cases) {
        // The caller's two CALLs, relative to their ends.
        const auto rel = [&](uint32_t end) { return uint16_t(c.routine - end); };
        const uint16_t first = rel(c.caller + 3), second = rel(c.caller + 7);
        const Bytes caller = {0xE8,
                              uint8_t(first),
                              uint8_t(first >> 8),
                              0x42,
                              0xE8,
                              uint8_t(second),
                              uint8_t(second >> 8),
                              0x01,
                              0xC2,
                              0x49,
                              0x75,
                              0xF4,
                              0xF4};
        const Bytes f = {0x1E, 0x06, 0x1E, 0x07, 0xC5, 0x37, 0x03, 0x04, 0x26, 0x03, 0x05, 0x07, 0x1F, 0xC3};
        Bytes low_f = f;
        low_f[6] = 0x2B;  // sub ax,[si]
        uint64_t compiled = 0;
        for (const Timing loop : kLoops) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(loop) << ", slices " << slice);
                Twin t = MakeTwin(loop);
                const uint32_t base = uint32_t(c.cs) << 4;
                t.Each([&](InterpMachine& m) {
                    m.SetRealMode(c.cs, c.caller);
                    m.cpu.regs[1] = 400;
                    m.cpu.regs[4] = c.sp;
                    // The far pointer at DS:BX (2000:0100): 2100:0200.
                    const uint8_t pointer[] = {0x00, 0x02, 0x00, 0x21};
                    std::memcpy(m.Ram() + 0x20100, pointer, sizeof pointer);
                    m.cpu.SyncMemoryMap();
                });
                t.Place(caller, base + c.caller);
                t.Place(f, base + c.routine);
                if (c.a20) {
                    t.Place(caller, (base + c.caller) & 0xFFFFF);
                    t.Place(low_f, (base + c.routine) & 0xFFFFF);
                }
                for (int round = 0; round < 20000 && !t.b.cpu.halted; ++round) {
                    t.RunAndCompare(1, slice, slice == 6);
                    ASSERT_FALSE(HasFatalFailure());
                    if (c.a20 && round % (slice == 6 ? 7 : 3) == 1) {
                        t.Each([](InterpMachine& m) {
                            m.bus.SetA20(!m.bus.a20_gate);
                            m.cpu.SyncMemoryMap();
                        });
                    }
                }
                ASSERT_TRUE(t.b.cpu.halted);
                EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u);
                compiled += t.a.cpu.compiled_instructions_run;
            }
        }
        EXPECT_GT(compiled, 0u) << c.what << ": nothing ran compiled";
    }
}

// DS's limit under links between real-mode blocks: B reads through DS and
// A does not, so B needs DS to cover 64 KiB where A's own accesses do not.
//   0000 A: inc ax ; add dx,ax ; <a_middle, three bytes> ; jmp 0020
//   0020 B: add di,[si] ; test cl,3 ; jz 0040 ; xor bx,dx ; dec cx ; jnz 0000 ; hlt
//   0040 C: sub dx,ax ; inc bp ; dec cx ; jmp 0000
// The blocks are made with DS's limit at 0FFFh; then it is raised to FFFFh
// (as code back from protected mode in "unreal" mode leaves it) and B's
// XOR rewritten, so that B is made anew taking DS to cover 64 KiB, and A
// too when remade is set; then DS's limit drops to 00FFh, below SI, and
// B's read must fault (#GP, whose handler halts) however B is reached. In
// the fully timed 486 loop a block made while DS covers 64 KiB is entered
// only while it still does, so its jumps lead past B's tests of that; one
// made with the short limit (and C, which leads to a remade A) must lead
// to the tests. Conventional RAM and
// the high memory area with the A20 gate turned between slices (the copy
// below 1 MiB subtracts), in slices of 1-6 and up to 300 cycles, each
// compared with the interpreter.
TEST(DynarecSegmentLoadLinks, RealModeLinksTestTheSegmentLimitsTheirPredecessorsDidNot) {
    struct LimitCase {
        const char* what;
        uint8_t middle[3];
        uint16_t cs;
        bool a20;
    };
    const LimitCase cases[] = {
        {"inc si ; xor bx,ax", {0x46, 0x31, 0xC3}, 0x1000, false},
        {"push ds ; pop es ; nop", {0x1E, 0x07, 0x90}, 0x1000, false},
        {"push ds ; pop ds ; nop", {0x1E, 0x1F, 0x90}, 0x1000, false},
        {"push ds ; pop es ; nop, high memory area", {0x1E, 0x07, 0x90}, 0xFFFF, true},
        {"mov es,ax ; inc si", {0x8E, 0xC0, 0x46}, 0x1000, false},
        {"mov es,ax ; inc si, high memory area", {0x8E, 0xC0, 0x46}, 0xFFFF, true},
    };
    const auto program = [](const uint8_t(&middle)[3], uint8_t b_op) {
        Bytes code = ChainedBlocksWith(middle);
        code[0x20] = b_op;  // add di,[si] (03h), or add di,ax (01h)
        code[0x21] = b_op == 0x03 ? 0x3C : 0xC7;
        return code;
    };
    for (const LimitCase& c : cases) {
        uint64_t past_486 = 0;
        for (const bool remake_a : {false, true}) {
            for (const Timing loop : kLoops) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << (remake_a ? ", A remade" : "") << ", loop "
                                                    << int(loop) << ", slices up to " << slice);
                    Twin t = MakeTwin(loop);
                    const Dynarec& d = *t.a.cpu.dynarec;
                    t.a.cpu.dynarec->compile_threshold = 3;
                    RealHandler(t, 13, {0xF4});  // #GP: hlt
                    const uint32_t base = uint32_t(c.cs) << 4, ip = 0x0100;
                    const auto set_ds_limit = [&](uint32_t limit) {
                        t.Each([&](InterpMachine& m) {
                            m.cpu.seg[SEG_DS].limit = limit;
                            m.cpu.UpdateSegmentAccess(SEG_DS);
                        });
                    };
                    t.Each([&](InterpMachine& m) {
                        m.SetRealMode(c.cs, ip);
                        m.cpu.regs[1] = 3000;   // cx
                        m.cpu.regs[6] = 0x200;  // si
                    });
                    t.Place(program(c.middle, 0x03), base + ip);
                    if (c.a20) t.Place(program(c.middle, 0x01), (base + ip) & 0xFFFFF);
                    set_ds_limit(0x0FFF);
                    std::mt19937 lengths(slice);
                    const auto run = [&](int slices) {
                        for (int i = 0; i < slices && !t.b.cpu.halted; ++i) {
                            t.RunAndCompare(1, 1 + lengths() % slice, false);
                            if (::testing::Test::HasFatalFailure()) return;
                            if (c.a20 && i % (slice == 6 ? 7 : 3) == 1)
                                t.Each([](InterpMachine& m) {
                                    m.bus.SetA20(!m.bus.a20_gate);
                                    m.cpu.SyncMemoryMap();
                                });
                        }
                    };
                    const int slices = slice == 6 ? 1500 : 60;
                    run(slices);
                    ASSERT_FALSE(HasFatalFailure());
                    set_ds_limit(0xFFFF);
                    t.Each([&](InterpMachine& m) {
                        m.Ram()[base + ip + 0x27] = 0x31;  // xor bx,dx -> xor bx,ax (31 C3)
                        m.Ram()[base + ip + 0x28] = 0xC3;
                        if (remake_a) m.Ram()[base + ip + 1] = 0x29;  // add dx,ax -> sub dx,ax
                        m.cpu.fetch.length = 0;
                    });
                    run(slices);
                    ASSERT_FALSE(HasFatalFailure());
                    ASSERT_FALSE(t.b.cpu.halted) << "the loop ended before DS's limit dropped";
                    // (Slices ending inside a block start blocks of their
                    // own there: A's and B's parts made under either limit.)
                    uint32_t past = 0;
                    for (uint32_t i = 0; i < d.block_count; ++i)
                        if (d.blocks[i].status == Dynarec::kCompiled &&
                            (d.blocks[i].segment_needs & (uint64_t(Cpu::kShortSegment) << (8 * SEG_DS))))
                            past += d.InheritedExits(i);
                    if (loop == Timing::kFull486 || loop == Timing::kFull486Cached) past_486 += past;
                    // From C's start, which was made with the short limit
                    // and leads to A.
                    set_ds_limit(0x00FF);
                    t.Each([&](InterpMachine& m) { m.cpu.eip = ip + 0x40; });
                    run(slice == 6 ? 4000 : 200);
                    ASSERT_FALSE(HasFatalFailure());
                    ASSERT_TRUE(t.b.cpu.halted);
                    EXPECT_EQ(t.b.cpu.seg[SEG_CS].selector, 0u) << "halted in the #GP handler";
                    EXPECT_GT(t.a.cpu.compiled_instructions_run, 0u);
                }
            }
        }
        EXPECT_GT(past_486, 0u) << c.what << ": no 486 link led past a test of DS's limit";
    }
}
