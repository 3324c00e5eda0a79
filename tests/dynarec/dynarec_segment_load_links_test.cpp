// Blocks that load data segments in real mode (POP ES, POP DS, LDS, LES:
// DOS code's prologues and epilogues) lead into their successors' settled
// entries outside the Pentium loop, by patched jumps and by the lookup of a
// RET's target: such a load sets a segment's base and limits and nothing
// of the run loop's state, which that entry no longer tests, while the
// successor's tests of its segments' limits still run. MOV Sreg and the
// loads of SS open an interrupt shadow and keep the full entry. Each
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
// by POP or LDS/LES, never past B's tests of what it needs (the inherited
// entry), and to the full entry after a load that opens a shadow, in the
// Pentium loop after any load.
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
        {"mov es,ax ; inc si", {0x8E, 0xC0, 0x46}, true, false},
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
                // line. A block ends after a load opening a shadow.)
                const bool interpreted = d.InterpretedInBlocks() > 100;
                if ((loop == Timing::kBasic && c.settled) || !c.loads) {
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
                        EXPECT_EQ(d.InheritedExits(i), 0u) << "A's links past B's tests of its needs";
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
