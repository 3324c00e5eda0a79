// A conditional jump in the middle of a 486 fully timed run, taken, leaves
// its block charged in line and goes on into its target's block: the
// quicksort's partition scans, `scan: cmp [si],dx ; jae down ; add si,4 ;
// jmp scan` and `down: cmp [di],bp ; jbe check ; sub di,4 ; jmp down`, each
// block leaving for the other's after a few passes. Every case runs compiled
// and interpreted (dynarec_twin.h) on the 486 loops, the 386's bus loop and
// the Pentium's, in real mode, flat 32-bit and with paging on, in slices of
// 1-6 cycles and of up to 300, compared after every slice: with the target
// block mid-page, starting on the next page, rewritten between slices, and
// rewritten by a store of the scan block itself on every pass before it
// jumps there. A taken jump leaves at one EIP (in the fully timed 486 runs
// and the Pentium's), so its link leads past the target's tests of its
// address and code size, and in the Pentium loop with paging off past its
// test of cycles carried over as well (paging on, a walk of the tables may
// leave some); the target's bytes are still compared at every entry, which
// its JBE made a JA and back (an opcode, which no block reads from its bytes
// as it runs) shows.

#include <gtest/gtest.h>

#include <cstring>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint16_t kPasses = 150;

enum class Rewrite { kNone, kStep, kForm };

// The byte of the down scan a rewrite toggles, as an offset from its SUB's
// immediate (the JBE's opcode, the first block's, or that immediate), and
// the bits it toggles.
int RewrittenAt(Rewrite r) { return r == Rewrite::kForm ? -4 : 0; }
uint8_t RewrittenBits(Rewrite r) { return r == Rewrite::kForm ? 0x01 : 0x0C; }

struct Layout {
    const char* what;
    // The down block's first byte this many bytes before a page's end (0:
    // on the page after; -1: the code mid-page).
    int before_page_end;
    // Between slices, the down block's step rewritten (4 and 8 in turn),
    // or its JBE made a JA and back.
    Rewrite rewrite;
    // The scan block stores that byte on each of its passes, its value
    // changing on every outer pass.
    bool store;
};

const Layout kLayouts[] = {
    {"mid-page", -1, Rewrite::kNone, false},
    {"target at the next page's start", 0, Rewrite::kNone, false},
    {"target across the page's end", 1, Rewrite::kNone, false},
    {"target block's step rewritten between slices", -1, Rewrite::kStep, false},
    {"target at the next page's start, its step rewritten", 0, Rewrite::kStep, false},
    {"target block's JBE rewritten between slices", -1, Rewrite::kForm, false},
    {"target block's step rewritten by the scan's store", -1, Rewrite::kStep, true},
    {"target block's JBE rewritten by the scan's store", -1, Rewrite::kForm, true},
    {"target at the next page's start, its JBE rewritten by the scan's store", 0, Rewrite::kForm, true},
};

// The program: ebx passes of both scans from fresh pointers, the threshold
// edx moved on a pass (below 2^31, so the scan stops on about every second
// element) and ebp = edx | 2^31 for the down scan. Offsets in the code:
// *down the down block's, *step_at its SUB's immediate, *halt the HLT.
// With a store (store_at not 0: the offset of the rewritten byte, within CS
// in real mode, whose DS has another base) each outer pass works out that
// byte's value for its parity of ebx in al, which the scan stores.
Bytes Program(bool wide, uint32_t data, Rewrite store, uint32_t store_at, uint32_t* down_at, uint32_t* step_at,
              uint32_t* halt) {
    Bytes c;
    const auto imm = [&](uint32_t v) {
        c.push_back(uint8_t(v));
        c.push_back(uint8_t(v >> 8));
        if (wide) {
            c.push_back(uint8_t(v >> 16));
            c.push_back(uint8_t(v >> 24));
        }
    };
    if (!wide) c.insert(c.end(), {0xB8, 0x00, 0x20, 0x8E, 0xD8});  // mov ax,2000h ; mov ds,ax
    c.push_back(0xBB);                                             // mov (e)bx,passes
    imm(kPasses);
    const size_t outer = c.size();
    c.push_back(0xBE);  // mov (e)si,data
    imm(data);
    c.push_back(0xBF);  // mov (e)di,data+800h
    imm(data + 0x800);
    c.insert(c.end(), {0x81, 0xC2});  // add (e)dx,9E3779B9h
    imm(0x9E3779B9);
    c.insert(c.end(), {0x81, 0xE2});  // and (e)dx,7FFFFFFFh
    imm(wide ? 0x7FFFFFFF : 0x7FFF);
    c.insert(c.end(), {0x89, 0xD5});  // mov (e)bp,(e)dx
    c.insert(c.end(), {0x81, 0xCD});  // or (e)bp,80000000h
    imm(wide ? 0x80000000 : 0x8000);
    if (store_at) {
        // al = (bl & 1 ? 0 : bits) ^ the byte as the program has it
        const uint8_t bits = RewrittenBits(store), as_made = store == Rewrite::kForm ? 0x76 : 0x04;
        c.insert(c.end(), {0x88, 0xD8, 0x24, 0x01, 0xFE, 0xC8, 0x24, bits, 0x34, as_made});
    }
    c.insert(c.end(), {0xEB, 0x00});  // jmp scan
    const size_t scan = c.size();
    if (store_at) {
        // mov [byte],al (through CS in real mode)
        if (!wide) c.push_back(0x2E);
        c.insert(c.end(), {0x88, uint8_t(wide ? 0x05 : 0x06)});
        imm(store_at);
    }
    c.insert(c.end(), {0x39, uint8_t(wide ? 0x16 : 0x14), 0x73, 0x00});  // cmp [(e)si],(e)dx ; jae down
    const size_t jae = c.size() - 1;
    c.insert(c.end(), {0x83, 0xC6, 0x04, 0xEB, uint8_t(int(scan) - int(c.size() + 5))});
    const size_t down = c.size();
    *down_at = uint32_t(down);
    c[jae] = uint8_t(down - (jae + 1));
    c.insert(c.end(), {0x39, uint8_t(wide ? 0x2F : 0x2D), 0x76, 0x00});  // cmp [(e)di],(e)bp ; jbe check
    const size_t jbe = c.size() - 1;
    c.insert(c.end(), {0x83, 0xEF, 0x04});  // sub (e)di,4
    *step_at = uint32_t(c.size() - 1);
    c.insert(c.end(), {0xEB, uint8_t(int(down) - int(c.size() + 2))});
    c[jbe] = uint8_t(c.size() - (jbe + 1));
    c.push_back(0x4B);  // dec (e)bx
    c.insert(c.end(), {0x75, uint8_t(int(outer) - int(c.size() + 2))});
    *halt = uint32_t(c.size());
    c.push_back(0xF4);
    return c;
}

}  // namespace

TEST(DynarecTakenExits, ScansLeavingForEachOthersBlocksMatchTheInterpreter) {
    const Timing timings[] = {Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached,
                              Timing::kPentium};
    // (A 486 jump leads past its target's window tests where the target's
    // bytes end at or before its own, and past all of them but the limit's
    // where they end later on the same page: not in every layout. That
    // test of the limit alone sits in bytes the entry keeps out of line,
    // room enough where the bytes' comparison needs no base in RAX, as with
    // RAM below 2 GiB, where the program maps it: the 486 loops run either
    // way.)
    uint64_t past_window486 = 0, past_limit486 = 0;
    for (const Layout& l : kLayouts) {
        uint64_t chained = 0, known_target_links = 0, pentium_known = 0, past_carried = 0, past_window = 0;
        for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            const bool wide = Is32(mode);
            for (const Timing timing : timings) {
                for (const bool low_ram : {false, true}) {
                    if (low_ram && timing != Timing::kFull486 && timing != Timing::kFull486Cached) continue;
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << l.what << ", mode " << int(mode) << ", loop " << int(timing)
                                     << (low_ram ? ", RAM below 2 GiB" : "") << ", slices up to " << slice);
                        Twin t(mode, FamilyOf(timing), timing, low_ram);
                        t.a.cpu.dynarec->compile_threshold = 3;
                        const uint32_t page = wide ? 0x21000 : 0x11000;
                        uint32_t down = 0, step_at = 0, halt = 0;
                        const uint32_t data = wide ? 0x30000 : 0x4000;
                        // (The store's offset takes the same bytes wherever it
                        // lies: the program made once to find the layout.)
                        Program(wide, data, l.rewrite, l.store ? 0xFFFF : 0, &down, &step_at, &halt);
                        const uint32_t start =
                            l.before_page_end < 0 ? page - 0xC00 : page - uint32_t(l.before_page_end) - down;
                        const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
                        const uint32_t rewritten = start + step_at + RewrittenAt(l.rewrite);
                        const uint32_t store_at = l.store ? rewritten - (wide ? 0 : cs_base) : 0;
                        const Bytes code = Program(wide, data, l.rewrite, store_at, &down, &step_at, &halt);
                        t.Each([&](InterpMachine& m) {
                            m.cpu.eip = start - cs_base;
                            m.cpu.fetch.length = 0;
                            if (mode == Mode::kPaged32) InstallFaultHandler(m);
                        });
                        t.Place(code, start);
                        std::mt19937 lengths(slice);
                        for (int i = 0; i < 40000 && !t.b.cpu.halted; ++i) {
                            if (l.rewrite != Rewrite::kNone && !l.store && i % 7 == 6) {
                                t.Each([&](InterpMachine& m) { m.Ram()[rewritten] ^= RewrittenBits(l.rewrite); });
                            }
                            t.RunAndCompare(1, 1 + lengths() % slice, false);
                            if (::testing::Test::HasFatalFailure()) return;
                        }
                        ASSERT_TRUE(t.b.cpu.halted);
                        EXPECT_EQ(t.b.cpu.eip, start + halt + 1 - cs_base) << "ran to the program's HLT";
                        const Dynarec& d = *t.a.cpu.dynarec;
                        EXPECT_GT(d.block_instructions, 0u) << "the scans ran compiled";
                        if (timing == Timing::kFull486 || timing == Timing::kFull486Cached) {
                            chained += d.timed_run_branches_chained;
                            known_target_links += d.known_target_links;
                            EXPECT_EQ(d.past_carried_links, 0u) << "only the Pentium's entries test carried cycles";
                            if (mode == Mode::kPaged32) {
                                EXPECT_EQ(d.past_window_links + d.past_limit_links, 0u)
                                    << "paging on: the window's page may map elsewhere";
                            } else {
                                past_window486 += d.past_window_links;
                                past_limit486 += d.past_limit_links;
                            }
                        } else if (timing == Timing::kPentium) {
                            pentium_known += d.known_target_links;
                            if (mode == Mode::kPaged32) {
                                EXPECT_EQ(d.past_carried_links, 0u) << "paging on: a walk may carry cycles over";
                                EXPECT_EQ(d.past_window_links + d.past_limit_links, 0u)
                                    << "paging on: the window's page may map elsewhere";
                            } else {
                                past_carried += d.past_carried_links;
                                past_window += d.past_window_links + d.past_limit_links;
                            }
                        } else {
                            EXPECT_EQ(d.timed_run_branches_chained, 0u);
                            EXPECT_EQ(d.known_target_links, 0u) << "only a run's taken jump knows its EIP";
                        }
                    }
                }
            }
        }
        EXPECT_GT(chained, 0u) << l.what << ": no taken jump left its run in line";
        EXPECT_GT(known_target_links, 0u) << l.what << ": no taken jump led past its target's address test";
        EXPECT_GT(pentium_known, 0u) << l.what << ": no Pentium jump led past its target's address test";
        EXPECT_GT(past_carried, 0u) << l.what << ": no Pentium jump led past its target's carried cycles";
        EXPECT_GT(past_window, 0u) << l.what << ": no Pentium jump within a page led past its target's window tests";
    }
    EXPECT_GT(past_window486, 0u) << "no 486 jump within a page led past its target's window tests";
    EXPECT_GT(past_limit486, 0u) << "no 486 jump to a target ending past it led past all but its limit's test";
}

// A Pentium jump that leaves at one EIP leads past its target's tests of its
// address, code size and cycles carried over, and within a page past its
// tests of the fetch window too but for a test of CS's limit, where the
// window ends, when the target's bytes end past the jumping block's (a's
// JNZ into b): with the limit cut between slices to end
// inside the target block (its first instruction still within), the jump
// into it must leave for the run loop, which runs up to the limit and raises
// #GP there (real mode: the handler at vector 13 halts), as the interpreter
// does; cut at b's first byte, the JNZ into it is taken (its target is
// within the limit) and b's first instruction faults; cut below b, the JNZ
// into it raises #GP itself. Then the limit is put back and the handler
// returns, and the loop goes on to the next cut. Slices of 1-3, 1-6 and
// 1-300 cycles. The fully timed 486 loops run the same cuts (with RAM below
// 2 GiB), their jumps into b leading past its window tests to that test of
// the limit too.
TEST(DynarecTakenExits, TargetCutByTheCodeLimitStopsAtTheLimit) {
    // a: add ax,3 ; test al,1 ; jnz b ; jmp a
    // b: add dx,ax ; dec bx ; jnz a ; hlt
    const Bytes code = {0x83, 0xC0, 0x03, 0xA8, 0x01, 0x75, 0x02, 0xEB, 0xF7, 0x01, 0xC2, 0x4B, 0x75, 0xF1, 0xF4};
    constexpr uint32_t kB = 9;
    // The limit's offset from b's first byte.
    // (The 486's test of the limit alone where the bytes' comparison needs
    // no base in RAX, as with RAM below 2 GiB.)
    for (const Timing timing : {Timing::kPentium, Timing::kFull486, Timing::kFull486Cached})
        for (const int cut_at : {1, 0, -1})
            for (const uint32_t slice : {3u, 6u, 300u}) {
                const bool low_ram = timing != Timing::kPentium;
                SCOPED_TRACE(testing::Message()
                             << "loop " << int(timing) << ", slices up to " << slice << ", the limit "
                             << (cut_at > 0    ? "in b"
                                 : cut_at == 0 ? "at b's first byte"
                                               : "below b"));
                Twin t(Mode::kReal, FamilyOf(timing), timing, low_ram);
                const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
                const uint32_t start = 0x11400;
                // The handler: a count of the cuts met in si, then HLT; IRET follows.
                RealHandler(t, 13, {0x46, 0xF4});
                t.Each([&](InterpMachine& m) {
                    m.cpu.eip = start - cs_base;
                    m.cpu.regs[3] = 4000;  // bx: passes through b
                    m.cpu.regs[6] = 0;
                });
                t.Place(code, start);
                // In b: add dx,ax in, dec bx out; below b: a's JMP back its last.
                const uint32_t cut = start - cs_base + uint32_t(int(kB) + cut_at);
                std::mt19937 lengths(slice);
                uint32_t cuts = 0;
                for (int i = 0; i < 60000 && !(t.b.cpu.halted && t.b.cpu.eip == start - cs_base + 15); ++i) {
                    // Every 10th slice from the 100th: the limit cut; in the handler's
                    // HLT: put back and resumed.
                    const bool in_handler = t.b.cpu.halted;
                    if (in_handler || (i >= 100 && i % 10 == 0 && t.b.cpu.seg[SEG_CS].limit == 0xFFFF)) {
                        t.Each([&](InterpMachine& m) {
                            m.cpu.seg[SEG_CS].limit = in_handler ? 0xFFFF : cut;
                            m.cpu.OnCodeSegmentChanged();
                            m.cpu.halted = 0;
                        });
                    }
                    t.RunAndCompare(1, 1 + lengths() % slice, false);
                    if (::testing::Test::HasFatalFailure()) return;
                    cuts = t.b.cpu.regs[6] & 0xFFFF;
                }
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_EQ(t.b.cpu.regs[3] & 0xFFFF, 0u) << "ran to the program's HLT";
                EXPECT_GT(cuts, 10u) << "the cut limit was met";
                const Dynarec& d = *t.a.cpu.dynarec;
                if (timing == Timing::kPentium) {
                    EXPECT_GT(d.past_carried_links, 0u) << "a jump into b or a led past its address and carried cycles";
                }
                EXPECT_GT(d.past_limit_links, 0u) << "a's jump into b led past its window tests but the limit's";
            }
}

// A Pentium run's conditional jump out of its loop (a partition scan's JAE
// out of `cmp [esi],edx / jae / add esi,4 / jmp back`, flat 32-bit) takes
// a target the block knows as a constant: with CS's limit cut, between
// slices, below that target the JAE raises #GP itself; cut at the target's
// first byte it is taken and the instruction there faults past the limit;
// cut nowhere the scans run to the HLT. The #GP handler pops the error code
// and the faulting EIP into EAX and ECX and halts. Slices of 1-6 and 1-300
// cycles.
TEST(DynarecTakenExits, ScanJumpOutMeetsACutCodeLimit) {
    // mov esi,50000h ; mov edx,0E0000000h ; mov ecx,100h
    // a: cmp [esi],edx ; jae b ; add esi,4 ; jmp a
    // b: add esi,4 ; dec ecx ; jnz a ; hlt
    const Bytes code = {0xBE, 0x00, 0x00, 0x05, 0x00, 0xBA, 0x00, 0x00, 0x00, 0xE0, 0xB9, 0x00, 0x01, 0x00, 0x00, 0x39,
                        0x16, 0x73, 0x05, 0x83, 0xC6, 0x04, 0xEB, 0xF7, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xF1, 0xF4};
    constexpr uint32_t kB = 24, kHandler = 0x8900;
    uint64_t compiled = 0;
    // The limit's offset from b's first byte (none: not cut).
    for (const int cut_at : {-1, 0, 100})
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "slices up to " << slice << ", the limit "
                                            << (cut_at < 0    ? "below b"
                                                : cut_at == 0 ? "at b's first byte"
                                                              : "not cut"));
            Twin t(Mode::kFlat32, FamilyOf(Timing::kPentium), Timing::kPentium);
            t.a.cpu.dynarec->compile_threshold = 4;
            t.Each([&](InterpMachine& m) {
                InstallFaultHandler(m);
                const uint8_t gate[8] = {uint8_t(kHandler), uint8_t(kHandler >> 8), 0x08, 0, 0, 0x8E, 0, 0};
                std::memcpy(m.Ram() + m.cpu.idtr_base + 8 * 13, gate, 8);
                m.Poke(kHandler, {0x58, 0x59, 0xF4});  // pop eax ; pop ecx ; hlt
            });
            t.Place(code);
            const uint32_t eip = t.a.cpu.eip;
            std::mt19937 lengths(slice);
            for (int i = 0; i < 60000 && !t.b.cpu.halted; ++i) {
                // Some 1,000 cycles in (the scans compiled and linked by then).
                if (i == (slice > 6 ? 10 : 300) && cut_at < 100)
                    t.Each([&](InterpMachine& m) {
                        m.cpu.seg[SEG_CS].limit = eip + uint32_t(int(kB) + cut_at);
                        m.cpu.OnCodeSegmentChanged();
                    });
                t.RunAndCompare(1, 1 + lengths() % slice, false);
                if (::testing::Test::HasFatalFailure()) return;
            }
            ASSERT_TRUE(t.b.cpu.halted);
            if (cut_at < 100) {
                EXPECT_EQ(t.b.cpu.regs[1], eip + (cut_at < 0 ? 17u : kB)) << "#GP at the JAE, or at b";
            } else {
                EXPECT_EQ(t.b.cpu.eip, eip + uint32_t(code.size())) << "ran to the program's HLT";
            }
            compiled += t.a.cpu.dynarec->block_instructions;
        }
    EXPECT_GT(compiled, 0u) << "the scans ran compiled";
}

namespace {

// Where a case cuts CS's limit (an offset in the 16-bit code below and in
// the 32-bit code; 0: never) and whether #GP's handler is the first block's
// own start.
struct JumpElsewhere {
    const char* what;
    uint32_t cut, cut32;
    bool handler_at_start;
};

const JumpElsewhere kJumpsElsewhere[] = {
    {"no cut", 0, 0, false},
    {"the limit inside c: its block runs past it", 20, 22, false},
    {"the limit below c: a's closing JMP raises #GP", 17, 19, false},
    {"the limit below c, #GP's handler at a: the JMP's fault goes on at a's start", 17, 19, true},
    {"the limit inside b: its block runs past it, a's JMP faults into a", 13, 15, true},
};

}  // namespace

// A block closed by a JMP to another block (in the Pentium loop, and in the
// fully timed 486 loops' 32-bit code) tests EIP against the JMP's target
// before anything else, and goes on through the same jumps wherever it
// leaves. Blocks a and c close with a JMP into each other, b with a JNZ back
// to a; CS's limit is cut on every 20th slice and put back ten slices later,
// so that a's JMP into c raises #GP (whose handler halts, or is a's start
// itself, where a's exit loops back in place), or c's or b's block runs past
// the limit. Real mode and flat 32-bit code, slices of 1-3, 1-6 and 1-300
// cycles, compared after each. Uncut, the JMPs into a and c lead past their
// tests of their address.
TEST(DynarecTakenExits, JumpsToAnotherBlockLeaveAtTheirTargetOrWhereTheyFaulted) {
    // a: mov sp,7000h ; add ax,3 ; test al,1 ; jnz b ; jmp c
    // b: add dx,ax ; dec bx ; jnz a ; hlt
    // c: xor si,ax ; inc di ; jmp a
    const Bytes code16 = {0xBC, 0x00, 0x70, 0x83, 0xC0, 0x03, 0xA8, 0x01, 0x75, 0x02, 0xEB, 0x06,
                          0x01, 0xC2, 0x4B, 0x75, 0xEF, 0xF4, 0x31, 0xC6, 0x47, 0xEB, 0xE9};
    // The same with mov esp,70000h and the 32-bit registers.
    const Bytes code32 = {0xBC, 0x00, 0x00, 0x07, 0x00, 0x83, 0xC0, 0x03, 0xA8, 0x01, 0x75, 0x02, 0xEB,
                          0x06, 0x01, 0xC2, 0x4B, 0x75, 0xED, 0xF4, 0x31, 0xC6, 0x47, 0xEB, 0xE7};
    struct Loop {
        Mode mode;
        Timing timing;
    };
    const Loop loops[] = {{Mode::kReal, Timing::kPentium},
                          {Mode::kFlat32, Timing::kPentium},
                          {Mode::kFlat32, Timing::kFull486},
                          {Mode::kFlat32, Timing::kFull486Cached}};
    for (const Loop& loop : loops)
        for (const JumpElsewhere& e : kJumpsElsewhere)
            for (const uint32_t slice : {3u, 6u, 300u}) {
                SCOPED_TRACE(testing::Message() << e.what << ", mode " << int(loop.mode) << ", loop "
                                                << int(loop.timing) << ", slices up to " << slice);
                const bool wide = Is32(loop.mode);
                const Bytes& code = wide ? code32 : code16;
                const uint32_t halt_at = wide ? 19 : 17, c_at = wide ? 20 : 18, cut = wide ? e.cut32 : e.cut;
                Twin t(loop.mode, FamilyOf(loop.timing), loop.timing);
                t.a.cpu.dynarec->compile_threshold = 3;
                const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
                const uint32_t start = wide ? 0x21400 : 0x11400, eip = start - cs_base;
                const uint32_t full_limit = wide ? 0xFFFFFFFFu : 0xFFFF;
                if (!wide) RealHandler(t, 13, {0xF4});
                t.Each([&](InterpMachine& m) {
                    m.cpu.eip = eip;
                    m.cpu.regs[3] = 500;  // (e)bx: passes through b
                    if (wide) {
                        // #GP's gate: add esp,4 ; hlt ; iretd at 8A00h, or a's start.
                        constexpr uint32_t kHandler = 0x8A00;
                        InstallFaultHandler(m);
                        const uint32_t at = e.handler_at_start ? eip : kHandler;
                        const uint8_t gate[8] = {uint8_t(at),       uint8_t(at >> 8), 0x08, 0, 0, 0x8E,
                                                 uint8_t(at >> 16), uint8_t(at >> 24)};
                        std::memcpy(m.Ram() + m.cpu.idtr_base + 8 * 13, gate, 8);
                        m.Poke(kHandler, {0x83, 0xC4, 0x04, 0xF4, 0xCF});
                    } else if (e.handler_at_start) {
                        const uint32_t vector = eip | uint32_t(m.cpu.seg[SEG_CS].selector) << 16;
                        std::memcpy(m.Ram() + 13 * 4, &vector, 4);
                    }
                });
                t.Place(code, start);
                std::mt19937 lengths(slice);
                for (int i = 0; i < 40000 && !(t.b.cpu.halted && t.b.cpu.eip == eip + halt_at + 1); ++i) {
                    // The handler's HLT: the limit put back and the IRET run.
                    // (No cut in the last pass, whose HLT lies past b's.)
                    const bool in_handler = t.b.cpu.halted;
                    const bool put_back = in_handler || i % 20 == 10;
                    if (cut && (in_handler || (i >= 100 && i % 10 == 0)) &&
                        (put_back || (t.b.cpu.regs[3] & (wide ? 0xFFFFFFFFu : 0xFFFFu)) > 1)) {
                        const uint32_t limit = put_back ? full_limit : eip + cut;
                        t.Each([&](InterpMachine& m) {
                            m.cpu.seg[SEG_CS].limit = limit;
                            m.cpu.OnCodeSegmentChanged();
                            m.cpu.halted = 0;
                        });
                    }
                    t.RunAndCompare(1, 1 + lengths() % slice, false);
                    if (::testing::Test::HasFatalFailure()) return;
                }
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_EQ(t.b.cpu.regs[3] & (wide ? 0xFFFFFFFFu : 0xFFFFu), 0u) << "ran to the program's HLT";
                const Dynarec& d = *t.a.cpu.dynarec;
                EXPECT_GT(d.block_instructions, 0u) << "the blocks ran compiled";
                // (The 486's slices of 1-6 cycles mostly end before a block's exit.)
                if (loop.timing != Timing::kPentium && slice < 300) continue;
                EXPECT_GT(d.known_target_links, 0u) << "the JMPs led past their targets' address tests";
                if (!cut) {
                    // (Slices end anywhere, so blocks start at other EIPs
                    // too; a's and c's own are entered through the JMPs.)
                    const DynarecBlock* const a = BlockAt(d, start);
                    const DynarecBlock* const c = BlockAt(d, start + c_at);
                    ASSERT_NE(a, nullptr);
                    ASSERT_NE(c, nullptr);
                    EXPECT_GT(d.ExitsEntering(uint32_t(c - &d.blocks[0]), true, 5), 0u)
                        << "a's JMP led past c's address tests";
                    EXPECT_GT(d.ExitsEntering(uint32_t(a - &d.blocks[0]), true, 5), 0u)
                        << "c's JMP led past a's address tests";
                }
            }
}

namespace {

// A caller whose CALL and JMP lead into the next page and whose routine's
// RET and JMP lead back, so that every chained entry of the four comes from
// a window over the other page and takes the window of its own. Linear
// addresses; cs the real-mode selector (0 in 32-bit code); limit the CS
// limit cut to end in the routine's page (0: kept).
struct PageCrossing {
    const char* what;
    Mode mode;
    uint16_t cs;
    uint32_t caller, routine, far;
    uint32_t limit;
};

const PageCrossing kPageCrossings[] = {
    {"real mode, the routine at the next page's start", Mode::kReal, 0x1000, 0x10FC0, 0x11000, 0x11800, 0},
    // CS offset 0 lies in the caller's page: its window starts there.
    {"real mode, CS's base mid-page, the caller at CS offset 10h", Mode::kReal, 0x10F0, 0x10F10, 0x11340, 0x11800, 0},
    {"real mode, CS's limit in the routine's page past it", Mode::kReal, 0x1000, 0x10FC0, 0x11200, 0x11100, 0x1240},
    {"flat, the routine ending at its page's end", Mode::kFlat32, 0, 0x21FC0, 0x22FFC, 0x22100, 0},
    {"flat, the routine mid-page", Mode::kFlat32, 0, 0x21FC0, 0x22340, 0x22800, 0},
    {"paging on", Mode::kPaged32, 0, 0x21FC0, 0x22340, 0x22800, 0},
};

// mov (e)bx,2000 ; loop: call routine ; add (e)dx,(e)ax ; jmp far ;
// back: dec (e)bx ; jnz loop ; hlt -- routine: add (e)ax,3 ; ret --
// far: xor (e)si,(e)ax ; jmp back. The three placed apart at their addresses.
void PlacePageCrossing(Twin& t, const PageCrossing& p, bool wide) {
    const auto rel = [&](Bytes& c, uint32_t at, uint32_t to) {
        const uint32_t v = to - (at + uint32_t(c.size()) + (wide ? 4 : 2));
        for (int i = 0; i < (wide ? 4 : 2); ++i) c.push_back(uint8_t(v >> (8 * i)));
    };
    Bytes caller = {0xBB, 0xD0, 0x07};
    if (wide) caller.insert(caller.end(), {0, 0});
    const uint32_t loop = p.caller + uint32_t(caller.size());
    caller.push_back(0xE8);
    rel(caller, p.caller, p.routine);
    caller.insert(caller.end(), {0x01, 0xC2, 0xE9});
    rel(caller, p.caller, p.far);
    const uint32_t back = p.caller + uint32_t(caller.size());
    caller.insert(caller.end(), {0x4B, 0x75, uint8_t(loop - (back + 3)), 0xF4});
    Bytes far = {0x31, 0xC6, 0xE9};
    rel(far, p.far, back);
    t.Place({0x83, 0xC0, 0x03, 0xC3}, p.routine);
    t.Place(far, p.far);
    t.Place(caller, p.caller);
}

// Whether c's fetch window is the one the processor would take anew at its
// start (every EIP of a page takes the same one): none taken counts as one.
bool WindowAsTaken(Cpu& c) {
    const FetchWindow w = c.fetch;
    if (!w.length) return true;
    c.FetchRefill(w.start, false);
    const bool same = c.fetch.base == w.base && c.fetch.start == w.start && c.fetch.length == w.length;
    c.fetch = w;
    return same;
}

}  // namespace

// The Pentium's chained entries reached from a window over another page take
// the window the processor would take there: after every slice of 1-6 and
// of up to 300 cycles the compiled machine's window is the one taken anew at
// its start (a window running past CS's limit or its page's end would let
// the interpreter fetch there unchecked), and both machines agree, with CS's
// base mid-page, CS offset 0 in the caller's page, a limit ending the
// routine's window early, a routine ending at its page's end, and paging on.
// With paging off the jumps from the other page lead into the entry's refill
// of the window past its tests of EIP and paging (and of the limit, where the
// jumping block's last byte lies past the target's page).
TEST(DynarecTakenExits, PentiumEntriesFromAnotherPageTakeTheProcessorsWindow) {
    for (const PageCrossing& p : kPageCrossings)
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << p.what << ", slices up to " << slice);
            const bool wide = Is32(p.mode);
            Twin t(p.mode, FamilyOf(Timing::kPentium), Timing::kPentium);
            t.a.cpu.dynarec->compile_threshold = 3;
            t.Each([&](InterpMachine& m) {
                if (p.cs) m.cpu.LoadRealModeSegment(SEG_CS, p.cs);
                if (p.limit) {
                    m.cpu.seg[SEG_CS].limit = p.limit;
                    m.cpu.OnCodeSegmentChanged();
                }
                if (p.mode == Mode::kPaged32) InstallFaultHandler(m);
            });
            const uint32_t cs_base = t.a.cpu.seg[SEG_CS].base;
            t.Each([&](InterpMachine& m) { m.cpu.eip = p.caller - cs_base; });
            PlacePageCrossing(t, p, wide);
            std::mt19937 lengths(slice);
            uint32_t windows_on_the_routines_page = 0;
            for (int i = 0; i < 40000 && !t.b.cpu.halted; ++i) {
                t.RunAndCompare(1, 1 + lengths() % slice, false);
                if (::testing::Test::HasFatalFailure()) return;
                ASSERT_TRUE(WindowAsTaken(t.a.cpu))
                    << "slice " << i << ": window at " << std::hex << t.a.cpu.fetch.start << ", "
                    << t.a.cpu.fetch.length << " bytes, EIP " << t.a.cpu.eip;
                const uint32_t in_page = t.a.cpu.fetch.start + cs_base;
                if (t.a.cpu.fetch.length && (in_page >> 12) != (p.caller >> 12)) ++windows_on_the_routines_page;
            }
            ASSERT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.b.cpu.regs[3] & (wide ? 0xFFFFFFFFu : 0xFFFFu), 0u) << "ran to the program's HLT";
            const Dynarec& d = *t.a.cpu.dynarec;
            EXPECT_GT(d.block_instructions, 0u) << "the caller, routine and far block ran compiled";
            EXPECT_GT(d.known_target_links, 0u) << "the jumps led past their targets' address tests";
            EXPECT_GT(windows_on_the_routines_page, 10u) << "slices ended with the routine's page's window";
            if (p.mode == Mode::kPaged32)
                EXPECT_EQ(d.past_refill_links, 0u) << "paging on: each entry tests EIP and paging itself";
            else
                EXPECT_GT(d.past_refill_links, 0u) << "a jump from the other page led into the window's refill";
        }
}

namespace {

// How often the loop below loads DS with the segment based at 1000h rather
// than the flat one: where the pass count has a bit of `mask` set (0: never).
struct DataSegmentTurn {
    const char* what;
    uint8_t mask;
};

const DataSegmentTurn kDataSegmentTurns[] = {
    {"DS kept flat", 0},
    {"DS based on every second pass", 1},
    {"DS based for four passes in eight", 4},
};

}  // namespace

// A Pentium routine called from the page after its own, reading through DS,
// while the caller itself reads through SS alone (C32SORT's quicksort): with
// paging off the caller's entry holds DS's limits and base too, so that its
// CALL leads past the routine's tests of them and of its address; each pass
// loads DS first in a block of its own, flat or based at 1000h, which then
// enters the caller through its full entry. The routine's reads must come
// through the DS of the pass (a link past its tests with a based DS would
// read at base 0), blocks made for the other DS being made anew. Slices of
// 1-6 and 1-300 cycles.
TEST(DynarecTakenExits, PentiumCallsFromAnotherPageHoldTheRoutinesDataSegment) {
    constexpr uint32_t kLoad = 0x23100, kCaller = 0x22F00, kRoutine = 0x21F00;
    const auto rel = [](Bytes& c, uint32_t at, uint32_t to) {
        const uint32_t v = to - (at + uint32_t(c.size()) + 4);
        for (int i = 0; i < 4; ++i) c.push_back(uint8_t(v >> (8 * i)));
    };
    for (const DataSegmentTurn& turn : kDataSegmentTurns)
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << turn.what << ", slices up to " << slice);
            Twin t(Mode::kFlat32, FamilyOf(Timing::kPentium), Timing::kPentium);
            // load: test bl,mask ; setnz al ; movzx eax,al ; lea eax,[eax*8+10h] ; mov ds,ax ; jmp caller
            Bytes load = {0xF6, 0xC3, turn.mask, 0x0F, 0x95, 0xC0, 0x0F, 0xB6, 0xC0, 0x8D,
                          0x04, 0xC5, 0x10,      0,    0,    0,    0x8E, 0xD8, 0xE9};
            rel(load, kLoad, kCaller);
            // caller: mov ecx,ebx ; call routine ; add edx,eax ; dec ebx ; jnz load ; hlt
            Bytes caller = {0x89, 0xD9, 0xE8};
            rel(caller, kCaller, kRoutine);
            caller.insert(caller.end(), {0x01, 0xC2, 0x4B, 0x0F, 0x85});
            rel(caller, kCaller, kLoad);
            caller.push_back(0xF4);
            t.Each([&](InterpMachine& m) {
                InstallFaultHandler(m);
                PutDescriptor(m, 0x8000 + 0x18, 0x1000, 0xFFFFF, 0x93, 0xC);
                m.cpu.gdtr_limit = 0x1F;
                m.cpu.eip = kLoad;
                m.cpu.regs[3] = 200;      // ebx: passes
                m.cpu.regs[6] = 0x30000;  // esi: the routine's operands
            });
            // routine: mov eax,[esi] ; add eax,[esi+4] ; ret
            t.Place({0x8B, 0x06, 0x03, 0x46, 0x04, 0xC3}, kRoutine);
            t.Place(caller, kCaller);
            t.Place(load, kLoad);
            std::mt19937 lengths(slice);
            for (int i = 0; i < 200000 && !t.b.cpu.halted; ++i) {
                t.RunAndCompare(1, 1 + lengths() % slice, false);
                if (::testing::Test::HasFatalFailure()) return;
            }
            ASSERT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.b.cpu.regs[3], 0u) << "ran to the program's HLT";
            const Dynarec& d = *t.a.cpu.dynarec;
            EXPECT_GT(d.block_instructions, 0u) << "the blocks ran compiled";
            const DynarecBlock* const call = BlockAt(d, kCaller);
            ASSERT_NE(call, nullptr);
            if (turn.mask == 0) {
                EXPECT_EQ(d.PastTargetExits(uint32_t(call - &d.blocks[0])), 1u)
                    << "the CALL led past the routine's tests of its segments and address";
            } else {
                EXPECT_GT(d.invalidations, 0u) << "blocks made for the other DS were made anew";
            }
        }
}

namespace {

// Where the kernel-shaped loop below lies: CS, the IP of its first byte,
// SP, and whether the A20 gate turns between slices (a copy that differs
// lies where the addresses wrap to with it off).
struct RealExitCase {
    const char* what;
    uint16_t cs;
    uint16_t ip;
    uint16_t sp;
    bool a20;
};

const RealExitCase kRealExitCases[] = {
    {"conventional RAM mid-page, the stack from SP 0", 0x1000, 0x0100, 0x0000, false},
    {"B and C on the next page", 0x1000, 0x0FE0, 0xFFF0, false},
    {"the high memory area, A20 turning", 0xFFFF, 0x0500, 0xFFF0, true},
    {"IP wrapping from A at FFE0h to B and C at 0", 0x1000, 0xFFE0, 0xFFF0, false},
};

// A: push ax ; add ax,3 ; pop bx ; test al,1 ; jnz B ; jmp C
// B: add dx,ax ; dec cx ; jnz A ; hlt
// C: xor si,ax ; inc di ; dec cx ; jz B's hlt ; jmp B
// at offsets 0, 20h and 40h from the first byte.
Bytes RealExitLoop(uint8_t c_first = 0x31) {
    Bytes code(0x50, 0xCC);
    const Bytes a = {0x50, 0x83, 0xC0, 0x03, 0x5B, 0xA8, 0x01, 0x75, 0x17, 0xEB, 0x35};
    const Bytes b = {0x01, 0xC2, 0x49, 0x75, 0xDB, 0xF4};
    const Bytes c = {c_first, 0xC6, 0x47, 0x49, 0x74, 0xDF, 0xEB, 0xD8};
    std::copy(a.begin(), a.end(), code.begin());
    std::copy(b.begin(), b.end(), code.begin() + 0x20);
    std::copy(c.begin(), c.end(), code.begin() + 0x40);
    return code;
}

}  // namespace

// 16-bit real-mode blocks of the shape the DOS kernel runs from the high
// memory area: the fall-through and a relative jump's target each leave at
// one EIP, so in the fully timed 486 loops (as in the Pentium's) their links
// lead past the target's tests of its address and code size; the fetch
// window, the host address and the target's bytes are still tested at every
// entry. Compared with the interpreter after every slice of 1-6 and of up
// to 300 cycles, with a hardware interrupt raised between slices, C's INC DI
// rewritten to DEC DI and back under its linked jumps, the A20 gate turned
// (the same linear addresses then reach the copy below 1 MiB, whose C
// subtracts), and IP wrapping past FFFFh between A and B.
TEST(DynarecTakenExits, RealModeExitsOfOneEipLeadPastTheirTargetsAddressTests) {
    const Timing timings[] = {Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached,
                              Timing::kPentium};
    for (const RealExitCase& c : kRealExitCases) {
        uint64_t known_486 = 0, known_pentium = 0;
        for (const Timing timing : timings)
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t(Mode::kReal, FamilyOf(timing), timing);
                t.a.cpu.dynarec->compile_threshold = 3;
                RealHandler(t, 8, {0x45});  // inc bp
                const uint32_t base = uint32_t(c.cs) << 4;
                t.Each([&](InterpMachine& m) {
                    m.SetRealMode(c.cs, c.ip);
                    m.cpu.eflags |= EFLAGS_IF;
                    m.cpu.regs[1] = 1200;  // cx: passes
                    m.cpu.regs[4] = c.sp;
                });
                // Byte by byte at its IP, which may wrap within the segment.
                const auto place = [&](const Bytes& code, uint32_t linear_mask) {
                    t.Each([&](InterpMachine& m) {
                        for (uint32_t i = 0; i < code.size(); ++i)
                            m.Ram()[(base + ((c.ip + i) & 0xFFFF)) & linear_mask] = code[i];
                        m.cpu.fetch.length = 0;
                    });
                };
                place(RealExitLoop(), 0xFFFFFFFF);
                if (c.a20) place(RealExitLoop(0x29), 0xFFFFF);  // sub si,ax
                const uint32_t inc_di = base + ((c.ip + 0x42) & 0xFFFF);
                std::mt19937 lengths(slice);
                for (int i = 0; i < 60000 && !t.b.cpu.halted; ++i) {
                    t.RunAndCompare(1, 1 + lengths() % slice, false);
                    if (::testing::Test::HasFatalFailure()) return;
                    if (i % 5 == 4) {
                        RaiseInBothWhereTaken(t, 8, i);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                    if (i % 13 == 12)
                        t.Each([&](InterpMachine& m) {
                            m.Ram()[inc_di] ^= 0x08;  // inc di <-> dec di
                            m.cpu.fetch.length = 0;
                        });
                    if (c.a20 && i % (slice == 6 ? 7 : 3) == 1)
                        t.Each([](InterpMachine& m) {
                            m.bus.SetA20(!m.bus.a20_gate);
                            m.cpu.SyncMemoryMap();
                        });
                }
                ASSERT_TRUE(t.b.cpu.halted);
                EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "ran to the program's HLT";
                const Dynarec& d = *t.a.cpu.dynarec;
                EXPECT_GT(d.block_instructions, 0u) << "the blocks ran compiled";
                if (timing == Timing::kFull486 || timing == Timing::kFull486Cached)
                    known_486 += d.known_target_links;
                else if (timing == Timing::kPentium)
                    known_pentium += d.known_target_links;
                else
                    EXPECT_EQ(d.known_target_links, 0u) << "only the fully timed and Pentium loops note such jumps";
            }
        EXPECT_GT(known_486, 0u) << c.what << ": no 486 jump led past its target's address test";
        EXPECT_GT(known_pentium, 0u) << c.what << ": no Pentium jump led past its target's address test";
    }
}
