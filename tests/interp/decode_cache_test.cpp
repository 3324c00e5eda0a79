// The run loops' decoded-instruction cache against the ordinary dispatch:
// the same programs run on two machines, one with the cache off, and every
// register, flag, byte of memory, cycle and instruction count must agree
// after every run slice. Programs are generated from the cached forms (ALU,
// group 1, INC/DEC, TEST, MOV, short jumps) with every addressing form, mixed
// with forms the cache leaves to the ordinary path; further cases cover
// code that rewrites itself, operands that fault or leave the fast path,
// the interrupt shadow and a replaced handler.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "cache_twin.h"
#include "cpu/cpu_run_state.h"
#include "interp_machine.h"
#include "loop_timing.h"
#include "random_program.h"

namespace {

const Timing kEveryLoop[] = {Timing::kBasic,     Timing::kPentium, Timing::kBus386,
                             Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached};

struct RandomCase {
    const char* what;
    Timing timing;
    bool flat32;
    bool more_forms = false;  // MOV r/m,imm and the forms blocks build themselves too
    bool paging = true;       // with flat32
};

TEST(DecodeCache, GeneratedProgramsMatchTheOrdinaryDispatch) {
    const RandomCase cases[] = {
        {"real mode, basic loop", Timing::kBasic, false},
        {"real mode, Pentium loop", Timing::kPentium, false},
        {"paged 32-bit, basic loop", Timing::kBasic, true},
        {"paged 32-bit, Pentium loop", Timing::kPentium, true},
        {"real mode, 386 bus-timed loop", Timing::kBus386, false},
        {"paged 32-bit, 386 bus-timed loop", Timing::kBus386, true},
        {"real mode, 486 cycle-timed loop", Timing::kCycles486, false},
        {"real mode, 486 fully timed loop", Timing::kFull486, false},
        {"paged 32-bit, 486 fully timed loop", Timing::kFull486, true},
        {"paged 32-bit, 486 fully timed loop with its cache", Timing::kFull486Cached, true},
        {"real mode, basic loop, more forms", Timing::kBasic, false, true},
        {"paged 32-bit, Pentium loop, more forms", Timing::kPentium, true, true},
        {"real mode, 386 bus-timed loop, more forms", Timing::kBus386, false, true},
        {"real mode, 486 cycle-timed loop, more forms", Timing::kCycles486, false, true},
        {"real mode, 486 fully timed loop, more forms", Timing::kFull486, false, true},
        {"paged 32-bit, 486 fully timed loop with its cache, more forms", Timing::kFull486Cached, true, true},
        // Without paging the cached code runs in a stretch of its own; EBX
        // points into a page kind the cache does not hold.
        {"real mode, 486 fully timed loop with its cache", Timing::kFull486Cached, false},
        {"real mode, 486 fully timed loop with its cache, more forms", Timing::kFull486Cached, false, true},
        {"flat 32-bit, 486 fully timed loop with its cache", Timing::kFull486Cached, true, false, false},
        {"flat 32-bit, 486 fully timed loop with its cache, more forms", Timing::kFull486Cached, true, true, false},
    };
    for (const RandomCase& rc : cases) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(testing::Message() << rc.what << " seed " << seed);
            Twin t(rc.timing, rc.flat32, 0, rc.paging);
            SetAddressRegisters(t);
            Generator g(seed, rc.flat32, false, rc.more_forms);
            t.Place(g.Program(24, 40));
            // Odd slice lengths end runs at every kind of instruction.
            t.RunAndCompare(2000, 37 + seed * 11);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
            EXPECT_GT(t.a.cpu.decode_cache_hits, 500u);
            EXPECT_EQ(t.b.cpu.decode_cache_hits, 0u);
        }
    }
}

// PUSH and POP of registers, CALL, RET and JMP rel among the other cached
// forms (MOV with a direct offset among them), in every run loop, real mode
// and 32-bit code with paging on and off.
TEST(DecodeCache, GeneratedStackFormsMatchTheOrdinaryDispatch) {
    const RandomCase cases[] = {
        {"real mode, basic loop", Timing::kBasic, false},
        {"paged 32-bit, basic loop", Timing::kBasic, true},
        {"real mode, Pentium loop", Timing::kPentium, false},
        {"paged 32-bit, Pentium loop", Timing::kPentium, true},
        {"flat 32-bit, Pentium loop", Timing::kPentium, true, false, false},
        {"real mode, 386 bus-timed loop", Timing::kBus386, false},
        {"paged 32-bit, 386 bus-timed loop", Timing::kBus386, true},
        {"real mode, 486 cycle-timed loop", Timing::kCycles486, false},
        {"real mode, 486 fully timed loop", Timing::kFull486, false},
        {"paged 32-bit, 486 fully timed loop", Timing::kFull486, true},
        {"real mode, 486 fully timed loop with its cache", Timing::kFull486Cached, false},
        {"flat 32-bit, 486 fully timed loop with its cache", Timing::kFull486Cached, true, false, false},
    };
    for (const RandomCase& rc : cases) {
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(testing::Message() << rc.what << " seed " << seed);
            Twin t(rc.timing, rc.flat32, 0, rc.paging);
            SetAddressRegisters(t);
            // Real-mode programs load data segments as well.
            Generator g(seed, rc.flat32, false, true, !rc.flat32, true);
            t.Place(g.Program(24, 40));
            t.RunAndCompare(2000, 37 + seed * 11);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
            EXPECT_GT(t.a.cpu.decode_cache_hits, 500u);
        }
    }
}

// A loop whose stack sinks by one item a pass: push ax ; push bx ; pop dx ;
// call sub ; dec cx ; jnz loop ; hlt ; sub: inc ax ; ret.
Bytes SinkingStackLoop(bool code32, uint8_t passes) {
    if (code32)
        return {0xB9, passes, 0, 0, 0, 0x50, 0x53, 0x5A, 0xE8, 5, 0, 0, 0, 0x49, 0x75, 0xF5, 0xF4, 0x90, 0x40, 0xC3};
    return {0xB9, passes, 0, 0x50, 0x53, 0x5A, 0xE8, 5, 0, 0x49, 0x75, 0xF7, 0xF4, 0x90, 0x40, 0xC3};
}

// The stack where it wraps, ends or changes width; the stack forms are
// cached after the first passes and meet the edge later. A fault goes to a
// handler of zeros (real mode) or shuts the machine down (no IDT).
TEST(DecodeCache, StackEdges) {
    struct Edge {
        const char* what;
        bool code32;
        std::function<void(InterpMachine&)> set_up;
    };
    const Edge edges[] = {
        {"16-bit SP wraps below zero", false, [](InterpMachine& m) { m.cpu.regs[4] = 0x0010; }},
        {"a word pushed across the segment's end", false, [](InterpMachine& m) { m.cpu.regs[4] = 0x0011; }},
        {"32-bit code on a 16-bit stack keeps ESP's upper half", true,
         [](InterpMachine& m) {
             m.cpu.seg[SEG_SS].attributes &= ~SEGA_BIG;
             m.cpu.OnCodeSegmentChanged();
             m.cpu.regs[4] = 0xABCD0010;
         }},
        {"16-bit code on a 32-bit stack crosses 64 KB", true,
         [](InterpMachine& m) {
             CpuSegment& cs = m.cpu.seg[SEG_CS];
             cs.base = 0x20000;
             cs.limit = 0xFFFF;
             cs.attributes &= ~(SEGA_BIG | SEGA_GRANULAR);
             m.cpu.eip = 0;
             m.cpu.OnCodeSegmentChanged();
             m.cpu.regs[4] = 0x10010;
         }},
        {"an expand-down stack reaches its lower bound", true,
         [](InterpMachine& m) {
             CpuSegment& ss = m.cpu.seg[SEG_SS];
             ss.attributes |= SEGA_EXPAND_DOWN;
             ss.limit = 0x6FFDF;
             m.cpu.OnCodeSegmentChanged();
             m.cpu.regs[4] = 0x70000;
         }},
        {"the stack sinks onto a page that is not present", true,
         [](InterpMachine& m) {
             const uint32_t pte = 0x6F << 12 | 6;  // not present
             std::memcpy(m.Ram() + 0x181000 + 0x6F * 4, &pte, 4);
             m.cpu.FlushTlb();
             m.cpu.regs[4] = 0x70020;
         }},
    };
    for (const Edge& edge : edges) {
        for (Timing timing : kEveryLoop) {
            SCOPED_TRACE(testing::Message() << edge.what << ", timing " << int(timing));
            Twin t(timing, edge.code32);
            SetAddressRegisters(t);
            t.Each([&](InterpMachine& m, CpuTiming&) { edge.set_up(m); });
            t.Place(SinkingStackLoop(edge.code32 && t.a.cpu.default_size == 4, 40));
            t.RunAndCompare(300, 29);
            if (HasFatalFailure()) return;
            EXPECT_GT(t.a.cpu.decode_cache_hits, 20u);
        }
    }
}

// CALL and JMP rel to targets far off: more than 32 KB either way in 32-bit
// code, and across the wrap of a 16-bit IP. The loop calls a subroutine
// that jumps on to a RET elsewhere.
TEST(DecodeCache, NearTransfersFarOff) {
    struct Fragment {
        uint32_t offset;  // from the code segment's base
        Bytes code;
    };
    struct Layout {
        const char* what;
        bool code32;
        std::vector<Fragment> fragments;
    };
    const Layout layouts[] = {
        // 20000: mov ecx,40 ; call 31000 ; dec ecx ; jnz 20005 ; hlt
        // 31000: inc eax ; jmp 21000
        // 21000: ret
        {"32-bit code",
         true,
         {{0x20000, {0xB9, 40, 0, 0, 0, 0xE8, 0xF6, 0x0F, 0x01, 0, 0x49, 0x0F, 0x85, 0xF4, 0xFF, 0xFF, 0xFF, 0xF4}},
          {0x31000, {0x40, 0xE9, 0xFA, 0xFF, 0xFE, 0xFF}},
          {0x21000, {0xC3}}}},
        // 0100: mov cx,40 ; call FF00 ; dec cx ; jnz 0103 ; hlt
        // FF00: inc ax ; jmp 0200 (across the wrap)
        // 0200: ret
        {"16-bit code",
         false,
         {{0x0100, {0xB9, 40, 0, 0xE8, 0xFA, 0xFD, 0x49, 0x75, 0xFA, 0xF4}},
          {0xFF00, {0x40, 0xE9, 0xFC, 0x02}},
          {0x0200, {0xC3}}}},
    };
    for (const Layout& l : layouts) {
        for (Timing timing : kEveryLoop) {
            SCOPED_TRACE(testing::Message() << l.what << ", timing " << int(timing));
            Twin t(timing, l.code32, 0, false);
            SetAddressRegisters(t);
            t.Each([&](InterpMachine& m, CpuTiming&) {
                for (const Fragment& p : l.fragments)
                    std::memcpy(m.Ram() + m.Linear(SEG_CS, p.offset), p.code.data(), p.code.size());
                m.cpu.eip = l.fragments[0].offset;
                m.cpu.fetch.length = 0;
            });
            t.RunAndCompare(300, 43);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.b.cpu.regs[0] & 0xFFFF, (0x12345678u + 40) & 0xFFFF);
            // The CALL and the JMP at least (an instruction the fetch window
            // reaches only after a jump to another page is not filled).
            EXPECT_GT(t.a.cpu.decode_cache_hits, 70u);
        }
    }
}

// A RET reached by a taken short jump leaves the component count of its
// own target, which differs from the jump's (a RET against an ADD with an
// immediate): a stretch that ends after it must not leave the jump's.
// 0100: mov cx,40
// 0103: call 0110
// 0106: add ax,1234 ; dec cx ; jnz 0103 ; hlt
// 0110: jmp 0113 ; nop
// 0113: ret
TEST(DecodeCache, ReturnAfterATakenJumpLeavesItsOwnTargetCount) {
    const Bytes code = {0xB9, 40,   0,    0xE8, 0x0A, 0x00, 0x05, 0x34, 0x12, 0x49,
                        0x75, 0xF7, 0xF4, 0x90, 0x90, 0x90, 0xEB, 0x01, 0x90, 0xC3};
    for (Timing timing : kEveryLoop) {
        for (uint32_t slice : {5u, 7u, 11u, 13u, 43u}) {
            SCOPED_TRACE(testing::Message() << "timing " << int(timing) << ", slice " << slice);
            Twin t(timing, false, 0, false);
            SetAddressRegisters(t);
            t.Each([&](InterpMachine& m, CpuTiming&) {
                std::memcpy(m.Ram() + m.Linear(SEG_CS, 0x100), code.data(), code.size());
                m.cpu.eip = 0x100;
                m.cpu.fetch.length = 0;
            });
            t.RunAndCompare(2000, slice);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted);
        }
    }
}

// Segment loads cached in real mode meet protected mode (no descriptor
// table: the load faults and the machine shuts down) after the same code
// ran a while: they must take the ordinary path there.
// 0100: mov cx,200
// 0103: mov es,bx ; mov ds,[1000]
// 0109: dec cx ; jnz 0103 ; hlt
TEST(DecodeCache, SegmentLoadsAfterTheModeChanges) {
    for (Timing timing : kEveryLoop) {
        SCOPED_TRACE(testing::Message() << "timing " << int(timing));
        Twin t(timing, false);
        SetAddressRegisters(t);
        t.Place({0xB9, 200, 0, 0x8E, 0xC3, 0x8E, 0x1E, 0x00, 0x10, 0x49, 0x75, 0xF7, 0xF4});
        t.RunAndCompare(10, 53);
        if (HasFatalFailure()) return;
        EXPECT_GT(t.a.cpu.decode_cache_hits, 20u);
        t.Each([](InterpMachine& m, CpuTiming&) { m.SetProtectedMode(true); });
        t.RunAndCompare(100, 53);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.shutdown);
    }
}

// What the entries were filled under changes while the same code runs on:
// the stack's width, the code segment's limit below a CALL's target, the
// stack's page.
TEST(DecodeCache, StackFormsFollowChangesUnderTheSameCode) {
    struct Change {
        const char* what;
        std::function<void(InterpMachine&)> apply;
        std::function<void(InterpMachine&)> set_up = [](InterpMachine&) {};
    };
    // A stack of either width with ESP's upper half 5: a 16-bit one at SP.
    const auto stack_width = [](bool wide, uint32_t sp) {
        return [=](InterpMachine& m) {
            if (wide)
                m.cpu.seg[SEG_SS].attributes |= SEGA_BIG;
            else
                m.cpu.seg[SEG_SS].attributes &= ~SEGA_BIG;
            m.cpu.OnCodeSegmentChanged();
            m.cpu.regs[4] = 0x50000 | sp;
        };
    };
    const Change changes[] = {
        {"the stack becomes 16-bit", stack_width(false, 0x0010)},
        {"the stack becomes 32-bit", stack_width(true, 0x0010), stack_width(false, 0xFF00)},
        {"the code segment ends before the subroutine",
         [](InterpMachine& m) {
             m.cpu.seg[SEG_CS].limit = 0x2000F;
             m.cpu.seg[SEG_CS].attributes &= ~SEGA_GRANULAR;
             m.cpu.OnCodeSegmentChanged();
         }},
        {"the stack's page goes",
         [](InterpMachine& m) {
             const uint32_t top = m.cpu.regs[4];
             const uint32_t pte = (top - 4) & ~0xFFFu;
             std::memcpy(m.Ram() + 0x181000 + (pte >> 12) * 4, &pte, 4);  // not present
             m.cpu.FlushTlb();
         }},
    };
    for (const Change& change : changes) {
        for (Timing timing : kEveryLoop) {
            SCOPED_TRACE(testing::Message() << change.what << ", timing " << int(timing));
            Twin t(timing, true);
            SetAddressRegisters(t);
            t.Each([&](InterpMachine& m, CpuTiming&) { change.set_up(m); });
            t.Place(SinkingStackLoop(true, 200));
            t.RunAndCompare(20, 61);
            if (HasFatalFailure()) return;
            ASSERT_FALSE(t.b.cpu.halted);
            const uint64_t hits = t.a.cpu.decode_cache_hits;
            EXPECT_GT(hits, 20u);
            t.Each([&](InterpMachine& m, CpuTiming&) { change.apply(m); });
            t.RunAndCompare(200, 61);
            if (HasFatalFailure()) return;
        }
    }
}

// Entries filled while the machine ran one loop and run later by another
// (the timing settings changed): what the first loop kept beside an entry
// must not decide the second loop's charge, which stays the uncached one.
TEST(DecodeCache, EntriesFilledByAnotherLoopAreChargedAlike) {
    struct Change {
        const char* what;
        Timing first, then;
    };
    const Change changes[] = {
        {"basic, then the 486 fully timed with its cache", Timing::kBasic, Timing::kFull486Cached},
        {"basic, then the 386 bus-timed", Timing::kBasic, Timing::kBus386},
        {"the 486 cycle-timed, then fully timed", Timing::kCycles486, Timing::kFull486},
        {"bus-timed alone, then with the cycle tables", Timing::kBus386, Timing::kFull486},
        {"the 486 fully timed, then the basic", Timing::kFull486, Timing::kBasic},
    };
    for (const Change& c : changes) {
        for (uint32_t seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(testing::Message() << c.what << " seed " << seed);
            Twin t(c.first, true, FamilyOf(c.then == Timing::kBasic ? c.first : c.then));
            SetAddressRegisters(t);
            Generator g(seed, true);
            t.Place(g.Program(24, 40));
            t.RunAndCompare(10, 37 + seed * 11);
            if (HasFatalFailure()) return;
            ASSERT_FALSE(t.b.cpu.halted) << "the program is still running when the loop changes";
            const uint64_t hits_before = t.a.cpu.decode_cache_hits;
            t.Each([&](InterpMachine& m, CpuTiming& timing) {
                if (c.then == Timing::kBasic) {
                    m.cpu.timing = nullptr;
                    m.cpu.timing_state.cycle_tables = 0;
                    m.cpu.timing_state.bus_timing = 0;
                } else {
                    ApplyTiming(m, timing, c.then, t.kinds);
                }
            });
            t.RunAndCompare(2000, 41 + seed * 7);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
            EXPECT_GT(t.a.cpu.decode_cache_hits, hits_before + 100);
        }
    }
}

// Instructions that load the register their own address is formed from
// (a list walk): the timing models charge the address the instruction
// read, not the one its result points at.
TEST(DecodeCache, LoadIntoTheAddressRegister) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kFull486}) {
        Twin t(timing, false);
        SetAddressRegisters(t);
        t.Each([](InterpMachine& m, CpuTiming&) {
            // A ring of list nodes, one every 0x0FF2 bytes so the walk
            // crosses pages and alignments; the last points to the first.
            const uint32_t ds = m.Linear(SEG_DS, 0);
            for (uint32_t i = 0; i < 16; ++i) {
                const uint16_t here = uint16_t(0x1000 + i * 0x0FF2);
                const uint16_t next = uint16_t(0x1000 + ((i + 1) % 16) * 0x0FF2);
                m.Poke16(ds + here, next);
            }
            m.cpu.regs[3] = 0x1000;
        });
        // loop: mov bx,[bx] ; add ax,[bx] ; dec cx ; jnz loop ; hlt
        t.Place({0xB9, 200, 0, 0x8B, 0x1F, 0x03, 0x07, 0x49, 0x75, 0xF9, 0xF4});
        t.RunAndCompare(400, 47);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.decode_cache_hits, 400u);
    }
}

// With the modelled cache on, an instruction whose bytes run into the next
// 16-byte line checks both lines: a taken jump whose last byte is the only
// one run from its second line, which code 1 KB on (the same slot of a
// 1 KB cache) takes from the cache again on every pass.
TEST(DecodeCache, CachedCodeChecksBothLinesOfAnInstruction) {
    const struct {
        const char* what;
        uint8_t opcode;
    } jumps[] = {{"short jump", 0xEB}, {"conditional jump taken", 0x75}};
    for (const auto& j : jumps) {
        SCOPED_TRACE(j.what);
        Twin t(Timing::kFull486Cached, false);
        t.Each([&](InterpMachine& m, CpuTiming&) {
            m.cpu.cache_line_mask = 63;
            // The jump's first byte is the last of a line.
            m.cpu.eip += (15 - (m.Linear(SEG_CS, m.cpu.eip) & 15)) & 15;
            m.cpu.regs[1] = 60;
        });
        // 0: jmp/jnz 3 ; 2: hlt ; 3: dec cx ; 4: jz 2 ; 6: jmp near 401h
        t.Place({j.opcode, 0x01, 0xF4, 0x49, 0x74, 0xFC, 0xE9, 0xF8, 0x03});
        // 401h: jmp near 0
        const uint32_t far = t.CodeAddress() + 0x401;
        t.Each([&](InterpMachine& m, CpuTiming&) {
            const uint8_t back[] = {0xE9, 0xFC, 0xFB};
            std::memcpy(m.Ram() + far, back, sizeof(back));
        });
        t.RunAndCompare(400, 29);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.decode_cache_hits, 100u);
    }
}

// The cache-on stretch keeps its check of the code's page kind while the
// memory map stays the same: a loop on a page that is RAM, then video memory
// (a kind the modelled cache does not hold, from which the prefetch must
// read), then RAM again, each change made known as a new memory map. Each
// phase must be charged as the ordinary path charges it.
TEST(DecodeCache, CachedCodeFollowsTheMemoryMap) {
    Twin t(Timing::kFull486Cached, false);
    SetAddressRegisters(t);
    // mov cx,0 / add eax,ebx / xor edx,eax / dec ecx / jnz to the ADD
    t.Place({0xB9, 0, 0, 0x66, 0x01, 0xD8, 0x66, 0x31, 0xC2, 0x66, 0x49, 0x75, 0xF6});
    const uint32_t page = t.CodeAddress() >> 12;
    uint64_t hits[3] = {};
    int phase = 0;
    for (const uint8_t kind : {PAGE_KIND_DRAM, PAGE_KIND_VIDEO, PAGE_KIND_DRAM}) {
        SCOPED_TRACE(testing::Message() << "page kind " << int(kind));
        t.Each([&](InterpMachine& m, CpuTiming&) {
            ++m.bus.map_generation;
            m.cpu.SyncMemoryMap();
            m.bus.page_kinds[page] = kind;
        });
        const uint64_t before = t.a.cpu.decode_cache_hits;
        t.RunAndCompare(150, 97);
        if (HasFatalFailure()) return;
        hits[phase++] = t.a.cpu.decode_cache_hits - before;
    }
    // The loop ran from the cache on RAM.
    EXPECT_GT(hits[0], 1000u);
    EXPECT_GT(hits[2], 1000u);
}

// The 486 fully timed loop reuses the code-fetch charge of a register
// instruction or short jump when the prefetch queue is in the same state:
// nested loops whose jumps are taken and not taken, slices that end at
// every instruction, and a new bus record in the middle (CR0.CD or a
// rebuilt machine), after which no charge worked out under the old record
// may be reused.
TEST(DecodeCache, RememberedFetchChargesFollowTheBusRecord) {
    Twin t(Timing::kFull486, false);
    SetAddressRegisters(t);
    // 0:  mov esi,12
    // 6:  mov ecx,40          ; outer
    // 12: add eax,ebx         ; inner
    // 15: xor edx,eax
    // 18: mov al,bl
    // 20: dec ecx
    // 22: jnz inner
    // 24: dec esi
    // 26: jnz outer
    // 28: hlt
    t.Place({0x66, 0xBE, 12,   0,    0,    0,    0x66, 0xB9, 40,   0,    0,    0,    0x66, 0x01, 0xD8,
             0x66, 0x31, 0xC2, 0x88, 0xD8, 0x66, 0x49, 0x75, 0xF4, 0x66, 0x4E, 0x75, 0xEA, 0xF4});
    struct Phase {
        const ModelBusTiming* record;
        uint32_t slices, slice_cycles;
    };
    const Phase phases[] = {
        {nullptr, 60, 31},
        {&kBusTiming386Dx33, 60, 43},
        {&kBusTiming486Dx2, 4000, 37},
    };
    for (const Phase& p : phases) {
        if (p.record) {
            t.Each([&](InterpMachine& m, CpuTiming& timing) {
                timing.ConfigureBusTiming(m.cpu, p.record, p.record->memory, 32, 66000000, 33000000);
                m.context.recheck = 0;
            });
        }
        t.RunAndCompare(int(p.slices), p.slice_cycles);
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(t.b.cpu.halted) << "the loops ran to their end";
    EXPECT_GT(t.a.cpu.decode_cache_hits, 2000u);
}

// The fully timed loop charges a loop of register instructions closed by a
// short jump back to its first a whole pass at a time, once it has seen one
// pass with every charge remembered. Nested loops leave the inner one and
// enter it again after other code (another prefetch state); slices end
// inside passes and at every instruction; an outer loop rewrites the inner
// one between its runs and jumps to its first instruction, so the kept loop
// no longer stands as it was when it is reached. Each must give the ordinary dispatch's
// cycles, counts and results, and the inner loop must have been kept.
TEST(DecodeCache, FullyTimedLoopPassesMatchTheOrdinaryDispatch) {
    struct Program {
        const char* what;
        Bytes code;
        uint32_t head;  // offset of the inner loop's first instruction
    };
    const Program programs[] = {
        // 0100: mov si,30
        // 0103: mov cx,25          ; outer
        // 0106: add ax,bx          ; inner
        // 0108: xor dx,ax
        // 010A: dec cx
        // 010B: jnz 0106
        // 010D: add bx,dx ; dec si ; jnz 0103 ; hlt
        {"16-bit operands",
         {0xBE, 30, 0, 0xB9, 25, 0, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0x01, 0xD3, 0x4E, 0x75, 0xF1, 0xF4},
         6},
        // 0100: mov esi,30
        // 0106: mov ecx,25         ; outer
        // 010C: add eax,ebx        ; inner
        // 010F: xor edx,eax
        // 0112: dec ecx
        // 0114: jnz 010C
        // 0116: add ebx,edx ; dec esi ; jnz 0106 ; hlt
        {"32-bit operands",
         {0x66, 0xBE, 30,   0,    0,    0,    0x66, 0xB9, 25,   0,    0,    0,    0x66, 0x01, 0xD8,
          0x66, 0x31, 0xC2, 0x66, 0x49, 0x75, 0xF6, 0x66, 0x01, 0xD3, 0x66, 0x4E, 0x75, 0xE9, 0xF4},
         12},
        // 0100: push cs ; pop ds
        // 0102: mov si,30
        // 0105: mov cx,25          ; outer
        // 0108: xor byte [010F],28 ; ADD and SUB by turns
        // 010D: jmp 010F           ; the loop is entered by a jump
        // 010F: add ax,bx          ; inner
        // 0111: xor dx,ax
        // 0113: dec cx
        // 0114: jnz 010F
        // 0116: dec si ; jnz 0105 ; hlt
        {"rewritten between runs",
         {0x0E, 0x1F, 0xBE, 30,   0,    0xB9, 25,   0,    0x80, 0x36, 0x0F, 0x01, 0x28,
          0xEB, 0x00, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0x4E, 0x75, 0xEC, 0xF4},
         15},
    };
    for (const Program& p : programs) {
        for (uint32_t slice_cycles : {37u, 101u, 997u, 20000u}) {
            SCOPED_TRACE(testing::Message() << p.what << ", slices of " << slice_cycles);
            Twin t(Timing::kFull486, false);
            SetAddressRegisters(t);
            t.Place(p.code);
            const uint32_t head = t.CodeAddress() + p.head;
            t.RunAndCompare(4000, slice_cycles);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the loops ran to their end";
            const TimedLoopPass& kept = t.a.cpu.run_state->timed_loop_passes[TimedLoopPass::Slot(head)];
            EXPECT_EQ(kept.head, head);
            EXPECT_EQ(kept.length, 4u);
        }
    }
}

// The debugger's execute breakpoints in the fully timed loop, whose
// remembered-charge stretch runs while the execute filter stops the run: a
// breakpoint on each instruction of a nested loop, on the instruction after
// it, and on addresses the loop never reaches (one shares its low byte with
// a loop instruction, so the filter passes there and only the compare
// refuses it). Slice by slice the run must stop where the ordinary dispatch
// stops, at the breakpoint's address, after the same cycles and count.
TEST(DecodeCache, ExecuteBreakpointsStopTheFullyTimedStretchExactly) {
    // The loops of RememberedFetchChargesFollowTheBusRecord:
    // 0 mov esi,12 / 6 mov ecx,40 / 12 add eax,ebx / 15 xor edx,eax /
    // 18 mov al,bl / 20 dec ecx / 22 jnz 12 / 24 dec esi / 26 jnz 6 / 28 hlt
    const Bytes code = {0x66, 0xBE, 12,   0,    0,    0,    0x66, 0xB9, 40,   0,    0,    0,    0x66, 0x01, 0xD8,
                        0x66, 0x31, 0xC2, 0x88, 0xD8, 0x66, 0x49, 0x75, 0xF4, 0x66, 0x4E, 0x75, 0xEA, 0xF4};
    struct Case {
        uint32_t offset;
        uint32_t stops;  // how often the run stops there
    };
    const Case cases[] = {
        {0, 0},  // the first instruction of the run was checked before it
        {6, 12},         {12, 480}, {15, 480}, {18, 480}, {20, 480},
        {22, 480},       {24, 12},  {26, 12},  {28, 1},  // just after the loops
        {30, 0},                                         // past the end
        {0x100 + 15, 0},                                 // the filter passes every time, the compare never
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "breakpoint at offset " << c.offset);
        Twin t(Timing::kFull486, false);
        SetAddressRegisters(t);
        t.Place(code);
        const uint32_t at = t.CodeAddress() + c.offset;
        uint32_t stops = 0;
        t.Each([&](InterpMachine& m, CpuTiming&) {
            ASSERT_TRUE(m.cpu.AddBreakpoint(at, at, kBreakExecute, kSpaceLinear));
            m.cpu.UpdateDebugChecks(true);
            m.cpu.debug_state.exec_stop_armed = 1;
        });
        for (int slice = 0; slice < 2000 && !(t.a.cpu.halted && t.b.cpu.halted); ++slice) {
            StepResult ra, rb;
            t.a.context.start_cycles = t.b.context.start_cycles = 0;
            t.a.cpu.Run(ra, 1500, &t.a.context, false);
            t.b.cpu.Run(rb, 1500, &t.b.context, false);
            SCOPED_TRACE(testing::Message() << "slice " << slice);
            ASSERT_EQ(ra.stopped, rb.stopped);
            ASSERT_EQ(ra.cycles, rb.cycles);
            ASSERT_EQ(ra.instructions, rb.instructions);
            ASSERT_EQ(t.a.cpu.eip, t.b.cpu.eip);
            for (int r = 0; r < 8; ++r) ASSERT_EQ(t.a.cpu.regs[r], t.b.cpu.regs[r]) << "register " << r;
            ExpectSameTimingState(t.a.cpu, t.b.cpu);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_EQ(t.a.cpu.debug_state.exec_stop_hit, t.b.cpu.debug_state.exec_stop_hit);
            if (t.a.cpu.debug_state.exec_stop_hit) {
                ASSERT_EQ(t.a.Linear(SEG_CS, t.a.cpu.eip), at);
                ++stops;
                t.a.cpu.debug_state.exec_stop_hit = t.b.cpu.debug_state.exec_stop_hit = 0;
            }
        }
        EXPECT_TRUE(t.b.cpu.halted) << "the loops ran to their end";
        EXPECT_EQ(stops, c.stops);
    }
}

// An instruction that rewrites the immediate of a later cached one, and one
// that rewrites the ModRM of another: the cached copies must not be used.
// Also a loop whose write changes an earlier instruction of the loop only
// every eighth time (it writes the byte that is there otherwise), so that
// the instruction has run from its entry before it changes. Short slices end
// runs everywhere; long ones keep many iterations in one run of cached
// instructions, where an entry checked before a write comes back after it.
TEST(DecodeCache, CodeThatRewritesItselfIsSeen) {
    struct Program {
        const char* what;
        Bytes code;
    };
    const Program programs[] = {
        // 0100: mov cx,20
        // 0103: add al,1                ; its immediate is rewritten below
        // 0105: mov cs:[0104],al
        // 010A: xor byte cs:[0111],8    ; ModRM of the ADD below: AX,DX <-> AX,BX
        // 0110: add ax,dx
        // 0112: dec cx ; jnz 0103 ; hlt
        {"every time", {0xB9, 20,   0,    0x04, 0x01, 0x2E, 0x88, 0x06, 0x04, 0x01, 0x2E,
                        0x80, 0x36, 0x11, 0x01, 0x08, 0x01, 0xD0, 0x49, 0x75, 0xEE, 0xF4}},
        // 0100: push cs ; pop ds
        // 0102: mov cx,64
        // 0105: add ax,dx               ; ModRM D0 (AX,DX) or D8 (AX,BX)
        // 0107: mov bl,cl ; and bl,8 ; or bl,D0
        // 010F: mov [0106],bl           ; bit 3 of CX picks the ModRM
        // 0113: dec cx ; jnz 0105 ; hlt
        {"every eighth time", {0x0E, 0x1F, 0xB9, 64,   0,    0x01, 0xD0, 0x88, 0xCB, 0x80, 0xE3, 0x08,
                               0x80, 0xCB, 0xD0, 0x88, 0x1E, 0x06, 0x01, 0x49, 0x75, 0xEF, 0xF4}},
        // 0100: push cs ; pop ds
        // 0102: mov cx,8 ; mov bx,0110 ; mov si,0120
        // 010B: mov al,[si] ; inc si    ; 42 seven times, then 66
        // 010E: jmp 0110                ; leaves the count of 0110's components
        // 0110: inc dx                  ; becomes a prefix on the last pass:
        // 0111: mov [bx],al             ; the jump's count is the one before
        // 0113: nop ; dec cx ; jnz 010B ; hlt
        // 0120: the bytes for 0110
        {"at a jump's target", {0x0E, 0x1F, 0xB9, 8,    0,    0xBB, 0x10, 0x01, 0xBE, 0x20, 0x01, 0x8A, 0x04, 0x46,
                                0xEB, 0x00, 0x42, 0x88, 0x07, 0x90, 0x49, 0x75, 0xF4, 0xF4, 0x90, 0x90, 0x90, 0x90,
                                0x90, 0x90, 0x90, 0x90, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x42, 0x66}},
        // 0100: push cs ; pop ss
        // 0102: mov cx,64
        // 0105: mov sp,0111
        // 0108: mov dx,cx ; and dx,8
        // 010D: push dx                 ; onto the immediate below, which
        // 010E: mov ax,0000             ; changes every eighth time
        // 0111: add bx,ax
        // 0113: dec cx ; jnz 0105 ; hlt
        {"by a push", {0x0E, 0x17, 0xB9, 64, 0, 0xBC, 0x11, 0x01, 0x89, 0xCA, 0x83, 0xE2,
                       0x08, 0x52, 0xB8, 0,  0, 0x01, 0xC3, 0x49, 0x75, 0xEF, 0xF4}},
    };
    for (Timing timing :
         {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kFull486, Timing::kFull486Cached}) {
        for (const Program& p : programs) {
            for (uint32_t slice_cycles : {53u, 4001u}) {
                SCOPED_TRACE(testing::Message() << p.what << ", slices of " << slice_cycles);
                Twin t(timing, false);
                SetAddressRegisters(t);
                t.Place(p.code);
                t.RunAndCompare(200, slice_cycles);
                if (HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_GT(t.a.cpu.decode_cache_hits, 20u);
            }
        }
    }
}

// On the Pentium one cached instruction reached after different pairing
// records or interlock masks costs what each of them gives, though the
// cache remembers its last charge.
TEST(DecodeCache, PentiumChargeFollowsThePairingBeforeIt) {
    struct Program {
        const char* what;
        Bytes code;
    };
    const Program programs[] = {
        // 0100: mov cx,16 ; mov si,0200
        // 0106: test cl,1 ; jnz 010F
        // 010B: mov bx,si ; jmp 0113    ; the jump pairs: no record, BX interlocked
        // 010F: mov dx,si ; jmp 0113    ; no record, DX interlocked
        // 0113: mov al,[bx]             ; its address waits only after the first
        // 0115: dec cx ; jnz 0106 ; hlt
        {"interlock mask", {0xB9, 16,   0,    0xBE, 0x00, 0x02, 0xF6, 0xC1, 0x01, 0x75, 0x04, 0x89, 0xF3,
                            0xEB, 0x04, 0x89, 0xF2, 0xEB, 0x00, 0x8A, 0x07, 0x49, 0x75, 0xEE, 0xF4}},
    };
    for (const Program& p : programs) {
        for (uint32_t slice_cycles : {53u, 4001u}) {
            SCOPED_TRACE(testing::Message() << p.what << ", slices of " << slice_cycles);
            Twin t(Timing::kPentium, false);
            SetAddressRegisters(t);
            t.Place(p.code);
            t.RunAndCompare(200, slice_cycles);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.decode_cache_hits, 40u);
        }
    }
}

// The Pentium loop's marks of checked entries, and of the links from one
// instruction to the next, wrap around: nothing marked under an old mark
// counts when the counter comes back to it. The loop runs in one stretch
// (mark 1), its second instruction is rewritten, and the counter is put
// where it wraps to 1 again.
TEST(DecodeCache, PentiumStretchMarksWrapAround) {
    Twin t(Timing::kPentium, false);
    SetAddressRegisters(t);
    // 0100: mov cx,200
    // 0103: add ax,bx ; xor dx,ax ; dec cx ; jnz 0103 ; hlt
    t.Place({0xB9, 200, 0, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0xF4});
    t.RunAndCompare(1, 100000);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(t.b.cpu.halted);
    ASSERT_EQ(t.a.cpu.pentium_stretch_stamp, 1u) << "the loop ran in one stretch";
    t.Each([](InterpMachine& m, CpuTiming&) {
        m.Ram()[m.Linear(SEG_CS, 0x105)] = 0x09;  // or dx,ax
        m.cpu.fetch.length = 0;
        m.cpu.halted = 0;
        m.cpu.eip = 0x100;
    });
    t.a.cpu.pentium_stretch_stamp = 0xFFFFFFFFu;
    t.RunAndCompare(1, 100000);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(t.b.cpu.halted);
}

// A short jump of a cached loop whose target lies past the CS limit on the
// last pass: #GP, as without the cache. (The handler, which halts, lies
// inside the limit: a real-mode load of CS keeps it.)
TEST(DecodeCache, JumpPastTheCodeLimitFaults) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kCycles486, Timing::kFull486,
                          Timing::kFull486Cached}) {
        SCOPED_TRACE(testing::Message() << "timing " << int(timing));
        Twin t(timing, false);
        SetAddressRegisters(t);
        t.Each([](InterpMachine& m, CpuTiming&) {
            m.Ram()[0x150] = 0xF4;
            const uint32_t vec = 0x0150;
            std::memcpy(m.Ram() + 13 * 4, &vec, 4);
            m.cpu.seg[SEG_CS].limit = 0x17F;
            m.cpu.OnCodeSegmentChanged();
        });
        // 0100: mov cx,40
        // 0103: add ax,bx ; dec cx ; jz 0184 ; jmp 0103
        t.Place({0xB9, 40, 0, 0x01, 0xD8, 0x49, 0x74, 0x7C, 0xEB, 0xF9});
        t.RunAndCompare(200, 53);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.b.cpu.seg[SEG_CS].selector, 0) << "the handler ran";
        EXPECT_GT(t.a.cpu.decode_cache_hits, 50u);
    }
}

// A memory operand that walks to the end of the segment: the cached handler
// leaves it to the ordinary path, which raises #GP; the handler (IRET to a
// reset of BX) lets the loop go on. Also a page that becomes not present.
TEST(DecodeCache, OperandsThatLeaveTheFastPathOrFault) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kFull486}) {
        Twin t(timing, false);
        SetAddressRegisters(t);
        t.Each([](InterpMachine& m, CpuTiming&) {
            // #GP (13) handler at 0000:0600: mov bx,0xFFF0 ; add sp,0 ; iret ... restart faulting ADD.
            const uint8_t handler[] = {0xBB, 0xF0, 0xFF, 0xCF};
            std::memcpy(m.Ram() + 0x600, handler, sizeof(handler));
            const uint32_t vec = 0x0600;
            std::memcpy(m.Ram() + 13 * 4, &vec, 4);
            m.cpu.regs[3] = 0xFFF0;
        });
        // loop: add [bx],ax ; inc bx ; inc bx ; inc bx ; dec cx ; jnz loop ; hlt
        const Bytes code = {0xB9, 40, 0, 0x01, 0x07, 0x43, 0x43, 0x43, 0x49, 0x75, 0xF8, 0xF4};
        t.Place(code);
        t.RunAndCompare(400, 41);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(t.a.cpu.decode_cache_hits, 50u);
    }
    // Paged: the data page turns not present between runs; #PF goes to a
    // handler only the ordinary path can reach.
    Twin t(Timing::kBasic, true);
    SetAddressRegisters(t);
    // add [ebx],eax ; dec ecx ; jnz ; hlt
    t.Place({0xB9, 0x00, 0x10, 0, 0, 0x01, 0x03, 0x49, 0x75, 0xFB, 0xF4});
    t.RunAndCompare(3, 200);
    if (HasFatalFailure()) return;
    t.Each([](InterpMachine& m, CpuTiming&) {
        uint32_t pte;
        std::memcpy(&pte, m.Ram() + 0x181000 + 0x40 * 4, 4);
        pte &= ~1u;
        std::memcpy(m.Ram() + 0x181000 + 0x40 * 4, &pte, 4);
        m.cpu.InvalidateTlbPage(0x40000);
    });
    StepResult ra, rb;
    t.a.context.start_cycles = t.b.context.start_cycles = 0;
    t.a.cpu.Run(ra, 200, &t.a.context, false);
    t.b.cpu.Run(rb, 200, &t.b.context, false);
    EXPECT_TRUE(ra.stopped);
    EXPECT_EQ(ra.exception, rb.exception);
    EXPECT_EQ(ra.vector, rb.vector);
    EXPECT_EQ(ra.instructions, rb.instructions);
    EXPECT_EQ(ra.cycles, rb.cycles);
    EXPECT_EQ(t.a.cpu.cr2, 0x40100u);
    EXPECT_EQ(t.a.cpu.cr2, t.b.cpu.cr2);
}

// STI holds interrupts off for one more instruction, also when that one
// runs from the cache; a run that may stop for interrupts stops after it.
TEST(DecodeCache, InterruptShadowAfterSti) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kFull486}) {
        Twin t(timing, false);
        SetAddressRegisters(t);
        // loop: cli ; add ax,dx ; sti ; add dx,ax ; xor ax,dx ; dec cx ; jnz loop ; hlt
        t.Place({0xB9, 30, 0, 0xFA, 0x01, 0xD0, 0xFB, 0x01, 0xC2, 0x31, 0xD0, 0x49, 0x75, 0xF5, 0xF4});
        t.RunAndCompare(400, 1000, true);
        if (HasFatalFailure()) return;
        EXPECT_GT(t.a.cpu.decode_cache_hits, 20u);
        // One run ends right after the instruction that follows STI.
        t.a.cpu.eip = 0x103;
        t.a.cpu.halted = 0;
        t.a.cpu.UpdateSlowPathFlag();
        t.a.cpu.regs[1] = 5;
        StepResult r;
        t.a.context.start_cycles = 0;
        t.a.cpu.Run(r, 1000, &t.a.context, true);
        EXPECT_EQ(t.a.cpu.eip, 0x109u) << "stopped after ADD DX,AX, not after STI";
        EXPECT_EQ(r.instructions, 4u);
    }
}

// A run that starts with the recheck flag raised runs one instruction, as
// it does without the cache.
TEST(DecodeCache, RaisedRecheckStopsAfterOneInstruction) {
    for (Timing timing : {Timing::kBasic, Timing::kPentium, Timing::kBus386, Timing::kFull486}) {
        Twin t(timing, false);
        SetAddressRegisters(t);
        t.Place({0xB9, 0, 1, 0x01, 0xD0, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0xF4});
        t.RunAndCompare(3, 60);  // fills the cache
        ASSERT_FALSE(t.a.cpu.halted);
        if (HasFatalFailure()) return;
        t.Each([](InterpMachine& m, CpuTiming&) { m.context.recheck = 1; });
        t.RunAndCompare(1, 1000);
        if (HasFatalFailure()) return;
        StepResult r;
        t.a.context.start_cycles = 0;
        t.a.cpu.Run(r, 1000, &t.a.context, false);
        EXPECT_EQ(r.instructions, 1u);
        EXPECT_TRUE(r.stopped);
    }
}

// A handler put in the table in place of a built-in one is the one that runs.
bool CountingAdd(Cpu& c) {
    c.regs[7] += 1;
    return OpAddEvGv(c);
}

TEST(DecodeCache, ReplacedHandlerIsAlwaysCalled) {
    const OpHandler saved = OpcodeTable[256 + 0x01];
    OpcodeTable[256 + 0x01] = CountingAdd;
    InterpMachine m;
    m.cpu.regs[7] = 0;
    m.Code({0xB9, 50, 0, 0x01, 0xD0, 0x49, 0x75, 0xFB, 0xF4});
    StepResult r;
    m.cpu.Run(r, 100000, &m.context, false);
    OpcodeTable[256 + 0x01] = saved;
    EXPECT_TRUE(m.cpu.halted);
    EXPECT_EQ(m.cpu.regs[7], 50u);
}

}  // namespace
