// Chained entries reached through patched jumps between blocks of one page
// (the block before keeps the entry's state and the code segment): whatever
// wrote the successor's code since must be seen before it runs (the block
// before it, a block between, a block writing its own bytes), a CS reloaded
// with the same base and a shorter limit must fault at the successor where
// the interpreter does, a RET linked to one caller must not enter it for
// another, and a successor on the next page must follow that page's
// mapping. Each program runs in lockstep with the interpreter on every
// loop, in slices of 1-6 and of 300 cycles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kLoops[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                         Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

Twin MakeTwin(Mode mode, Timing loop) { return Twin(mode, loop == Timing::kBasic ? 4 : FamilyOf(loop), loop); }

// Both slice lengths: 1-6 cycles, varied, and 300.
void RunBoth(Twin& t, uint32_t slice) {
    if (slice == 6)
        t.RunAndCompare(20000, slice);
    else
        t.RunAndCompare(400, slice, false);
}

// 48 passes of (16-bit at 1000:0100 with ES = CS; 32-bit at 20000h, flat):
//   top:  mov al,cl ; and al,[bp+0] ; xor es:[fb],al ; jmp b      (A)
//   b:    fb: inc dx ; test cl,4 ; jnz c                          (B)
//   d:    add si,cx
//   m:    add di,si ; fm: inc ax ; mov ah,cl ; and ah,[bp+1]
//         xor es:[fm],ah ; dec bx ; jz outm ; jmp m               (M)
//   outm: mov bx,3 ; jmp next
//   c:    mov ah,cl ; and ah,[bp+2] ; xor es:[fm],ah ; jmp d      (C)
//   next: dec cx ; jnz top ; hlt
// A flips B's INC DX into DEC DX and back on the passes its mask selects
// (the code of the block its jump leads to), M flips its own INC AX, C
// flips M's before it goes to D (a block between the write and M). The
// masks at SS:BP choose the writes; a pass that ran a stale byte moves DX
// or AX by 2.
const Bytes kWrites16 = {0xB9, 0x30, 0x00, 0x88, 0xC8, 0x22, 0x46, 0x00, 0x26, 0x30, 0x06, 0x0F, 0x01, 0xEB, 0x00, 0x42,
                         0xF6, 0xC1, 0x04, 0x75, 0x19, 0x01, 0xCE, 0x01, 0xF7, 0x40, 0x88, 0xCC, 0x22, 0x66, 0x01, 0x26,
                         0x30, 0x26, 0x19, 0x01, 0x4B, 0x74, 0x02, 0xEB, 0xEE, 0xBB, 0x03, 0x00, 0xEB, 0x0C, 0x88, 0xCC,
                         0x22, 0x66, 0x02, 0x26, 0x30, 0x26, 0x19, 0x01, 0xEB, 0xDB, 0x49, 0x75, 0xC6, 0xF4};
const Bytes kWrites32 = {0xB9, 0x30, 0x00, 0x00, 0x00, 0x88, 0xC8, 0x22, 0x45, 0x00, 0x30, 0x05, 0x12, 0x00,
                         0x02, 0x00, 0xEB, 0x00, 0x42, 0xF6, 0xC1, 0x04, 0x75, 0x1C, 0x01, 0xCE, 0x01, 0xF7,
                         0x40, 0x88, 0xCC, 0x22, 0x65, 0x01, 0x30, 0x25, 0x1C, 0x00, 0x02, 0x00, 0x4B, 0x74,
                         0x02, 0xEB, 0xED, 0xBB, 0x03, 0x00, 0x00, 0x00, 0xEB, 0x0D, 0x88, 0xCC, 0x22, 0x65,
                         0x02, 0x30, 0x25, 0x1C, 0x00, 0x02, 0x00, 0xEB, 0xD7, 0x49, 0x75, 0xC1, 0xF4};

TEST(DynarecChainedEntries, WritesIntoASuccessorsCodeAreSeenAtItsEntry) {
    struct Row {
        const char* what;
        uint8_t masks[3];  // A's flips of B's byte, M's of its own, C's of M's
    };
    const Row rows[] = {
        {"no writes", {0, 0, 0}},
        {"the block before writes its successor's code", {8, 0, 0}},
        {"a block writes its own bytes", {0, 8, 0}},
        {"a block between writes the successor's code", {0, 0, 8}},
        {"all three", {8, 16, 2}},
    };
    uint64_t chained[std::size(rows)] = {};
    for (size_t r = 0; r < std::size(rows); ++r) {
        const Row& row = rows[r];
        for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            for (const Timing loop : kLoops) {
                for (const uint32_t slice : {300u, 6u}) {
                    SCOPED_TRACE(testing::Message() << row.what << ", mode " << int(mode) << ", loop " << int(loop)
                                                    << ", slices " << slice);
                    Twin t = MakeTwin(mode, loop);
                    t.Each([&](InterpMachine& m) {
                        if (!Is32(mode)) m.cpu.LoadRealModeSegment(SEG_ES, 0x1000);
                        m.cpu.regs[3] = 3;  // BX: M's passes
                    });
                    t.Place(Bytes(row.masks, row.masks + 3), t.a.Linear(SEG_SS, t.a.cpu.regs[5]));
                    t.Place(Is32(mode) ? kWrites32 : kWrites16);
                    RunBoth(t, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
                    EXPECT_EQ(t.a.cpu.regs[1] & 0xFFFF, 0u);
                    chained[r] += t.a.cpu.dynarec->native_transfers;
                }
            }
        }
    }
    for (size_t r = 0; r < std::size(rows); ++r) EXPECT_GT(chained[r], 0u) << rows[r].what << ": no patched jump taken";
}

// Flat 32-bit at 20000h, B at 20020h:
//   start:  mov ecx,40
//   top:    inc edx ; jmp b                                  (A)
//   b:      add eax,edx ; dec ecx ; jz done ; cmp ecx,20
//           je switch ; jmp top                              (B)
//   switch: jmp 18h:top
//   done:   hlt
// Halfway, CS is reloaded from a descriptor with the same base and a limit
// of its own: A runs on as before (the same linear address, EIP and size)
// and its jump to B, linked while CS reached B, leads into B's entry.
// Past the new limit, B's fetch faults (#GP, whose handler halts) where the
// interpreter's does: at B's first byte, at its last instruction, or (B
// within) at the HLT.
const Bytes kShortLimit = {0xB9, 0x28, 0x00, 0x00, 0x00, 0x42, 0xEB, 0x18, 0x90, 0x90, 0x90, 0x90, 0x90,
                           0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                           0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x01, 0xD0, 0x49, 0x74, 0x0E, 0x83, 0xF9,
                           0x14, 0x74, 0x02, 0xEB, 0xD9, 0xEA, 0x05, 0x00, 0x02, 0x00, 0x18, 0x00, 0xF4};

TEST(DynarecChainedEntries, ACodeSegmentReloadedShorterFaultsAtTheSuccessor) {
    struct Row {
        const char* what;
        uint32_t limit;  // of the second code descriptor
        bool faults;
        uint32_t ecx;  // at the end
    };
    const Row rows[] = {
        {"B past the new limit", 0x2001F, true, 20},
        {"B's last instruction past it", 0x2002A, true, 19},
        {"B's last byte at it, HLT past it", 0x2002B, true, 0},
        {"all of it within", 0x20033, false, 0},
    };
    for (const Row& row : rows) {
        uint64_t chained = 0;
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
            for (const Timing loop : kLoops) {
                for (const uint32_t slice : {300u, 6u}) {
                    SCOPED_TRACE(testing::Message() << row.what << ", mode " << int(mode) << ", loop " << int(loop)
                                                    << ", slices " << slice);
                    Twin t = MakeTwin(mode, loop);
                    t.Each([&](InterpMachine& m) {
                        InstallFaultHandler(m);
                        // #GP through the page fault's gate.
                        std::memcpy(m.Ram() + 0x9000 + 8 * 13, m.Ram() + 0x9000 + 8 * 14, 8);
                        PutDescriptor(m, 0x8018, 0, row.limit, 0x9B, 0x4);
                        m.cpu.gdtr_limit = 0x1F;
                        m.cpu.regs[7] = 0;
                    });
                    t.Place(kShortLimit);
                    RunBoth(t, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted);
                    EXPECT_EQ(t.b.cpu.seg[SEG_CS].selector, row.faults ? 0x08 : 0x18);
                    EXPECT_EQ(t.b.cpu.regs[1], row.ecx);
                    chained += t.a.cpu.dynarec->native_transfers;
                }
            }
        }
        EXPECT_GT(chained, 0u) << row.what << ": no patched jump taken";
    }
}

// Flat 32-bit at 20000h:
//   start: mov ecx,40 ; mov ebx,sub
//   top:   call ebx ; add edx,1 ; test cl,1 ; jz skip
//          call ebx ; add edx,16
//   skip:  dec ecx ; jnz top ; hlt
//   sub:   add eax,ecx ; ret
// The RET goes back to two callers on its page in turn: its jump, linked to
// one caller's block, is taken for the other's return too (through the
// computed exit's lookup, when it misses, or alone), which that entry's
// test of EIP sends to the block made there.
const Bytes kTwoCallers = {0xB9, 0x28, 0x00, 0x00, 0x00, 0xBB, 0x1D, 0x00, 0x02, 0x00, 0xFF,
                           0xD3, 0x83, 0xC2, 0x01, 0xF6, 0xC1, 0x01, 0x74, 0x05, 0xFF, 0xD3,
                           0x83, 0xC2, 0x10, 0x49, 0x75, 0xEE, 0xF4, 0x01, 0xC8, 0xC3};

TEST(DynarecChainedEntries, AReturnToTheOtherCallerLeavesTheLinkedOne) {
    for (const bool computed_exits : {true, false}) {
        uint64_t chained = 0;
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
            for (const Timing loop : kLoops) {
                for (const uint32_t slice : {300u, 6u}) {
                    SCOPED_TRACE(testing::Message() << "computed exits " << computed_exits << ", mode " << int(mode)
                                                    << ", loop " << int(loop) << ", slices " << slice);
                    Twin t = MakeTwin(mode, loop);
                    t.a.cpu.dynarec->computed_exits = computed_exits;
                    t.Place(kTwoCallers);
                    RunBoth(t, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted);
                    EXPECT_EQ(t.a.cpu.regs[1], 0u);
                    chained += t.a.cpu.dynarec->native_transfers;
                }
            }
        }
        EXPECT_GT(chained, 0u) << "computed exits " << computed_exits << ": no patched jump taken";
    }
}

// Paged flat 32-bit; A at the end of the page at 20000h, B at the start of
// the next (physical 21000h):
//   20000h start: mov ecx,40 ; jmp a
//   20010h remap: mov dword [181084h],30007h ; mov ebx,cr3 ; mov cr3,ebx ; nop ; jmp a
//   20030h done:  hlt
//   20FF0h a:     inc edx ; jmp b
//   21000h b:     add eax,edx ; dec ecx ; jz done ; cmp ecx,20 ; je remap ; jmp a
// Halfway the page B is on is mapped onto physical 30000h, which holds
//   b':  sub eax,edx ; dec ecx ; jz done ; jmp a
// A's jump to B, linked before, leads to a block on another page than the
// one A was entered on: B's entry takes the window anew and finds the new
// mapping.
TEST(DynarecChainedEntries, ASuccessorOnTheNextPageFollowsItsMapping) {
    Bytes first(0x1014, 0x90);
    const auto put = [&](uint32_t at, const Bytes& b) { std::copy(b.begin(), b.end(), first.begin() + at); };
    put(0x000, {0xB9, 0x28, 0x00, 0x00, 0x00, 0xE9, 0xE6, 0x0F, 0x00, 0x00});
    put(0x010, {0xC7, 0x05, 0x84, 0x10, 0x18, 0x00, 0x07, 0x00, 0x03, 0x00, 0x0F,
                0x20, 0xDB, 0x0F, 0x22, 0xDB, 0x90, 0xE9, 0xCA, 0x0F, 0x00, 0x00});
    put(0x030, {0xF4});
    put(0xFF0, {0x42, 0xEB, 0x0D});
    put(0x1000, {0x01, 0xD0, 0x49, 0x0F, 0x84, 0x27, 0xF0, 0xFF, 0xFF, 0x83,
                 0xF9, 0x14, 0x0F, 0x84, 0xFE, 0xEF, 0xFF, 0xFF, 0xEB, 0xDC});
    const Bytes remapped = {0x29, 0xD0, 0x49, 0x0F, 0x84, 0x27, 0xF0, 0xFF, 0xFF, 0xE9, 0xE2, 0xFF, 0xFF, 0xFF};
    for (const Timing loop : kLoops) {
        for (const uint32_t slice : {300u, 6u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(loop) << ", slices " << slice);
            Twin t = MakeTwin(Mode::kPaged32, loop);
            t.Place(remapped, 0x30000);
            t.Place(first);
            RunBoth(t, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.b.cpu.regs[1], 0u);
            EXPECT_EQ(t.b.cpu.eip, 0x20031u);
        }
    }
}

}  // namespace

namespace {

// Flat 32-bit at 20000h, a loop calling a routine before it across bytes
// no instruction holds (the Pentium and 486 loops' block goes on through
// the CALL, its bytes from the routine on, those between left out of its
// comparison):
//   start:   mov ecx,48 ; mov ebx,from ; jmp top
//   routine: inc edx x routine_incs ; ret
//   gap:     gap_bytes bytes
//   top:     call routine ; inc edx x loop_incs
//            dec ecx ; jz done ; test cl,3 ; jz w ; jmp top
//   w:       cmp ebx,to ; jae back ; xor byte [ebx],8 ; inc ebx
//   back:    jmp top
//   done:    hlt
// Every fourth pass W turns the next INC EDX from `from` on (before `to`)
// into DEC EDX and jumps into the block it changed: its entry must see the
// change wherever the byte lies among the bytes it compares. *runs
// receives where the two runs of INCs begin and end.
struct GapShape {
    uint32_t routine_incs, gap_bytes, loop_incs;
};
Bytes GapProgram(uint32_t start, const GapShape& shape, uint32_t from, uint32_t to, uint32_t* top_at,
                 uint32_t runs[2][2]) {
    const auto dword = [](Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    };
    Bytes b = {0xB9, 0x30, 0x00, 0x00, 0x00, 0xBB};
    dword(b, from);
    b.insert(b.end(), {0xEB, uint8_t(shape.routine_incs + 1 + shape.gap_bytes)});
    const uint32_t routine = uint32_t(b.size());
    runs[0][0] = start + routine;
    b.insert(b.end(), shape.routine_incs, 0x42);
    runs[0][1] = start + uint32_t(b.size());
    b.push_back(0xC3);
    b.insert(b.end(), shape.gap_bytes, 0xCC);
    const uint32_t top = uint32_t(b.size());
    *top_at = start + top;
    b.push_back(0xE8);
    dword(b, uint32_t(int32_t(routine) - int32_t(top + 5)));
    runs[1][0] = start + uint32_t(b.size());
    b.insert(b.end(), shape.loop_incs, 0x42);
    runs[1][1] = start + uint32_t(b.size());
    // dec ecx ; jz done ; test cl,3 ; jz w ; jmp top
    b.insert(b.end(), {0x49, 0x74, 0x15, 0xF6, 0xC1, 0x03, 0x74, 0x02, 0xEB});
    b.push_back(uint8_t(int32_t(top) - int32_t(b.size() + 1)));
    // w: cmp ebx,to ; jae back ; xor byte [ebx],8 ; inc ebx ; back: jmp top
    b.insert(b.end(), {0x81, 0xFB});
    dword(b, to);
    b.insert(b.end(), {0x73, 0x04, 0x80, 0x33, 0x08, 0x43, 0xEB});
    b.push_back(uint8_t(int32_t(top) - int32_t(b.size() + 1)));
    b.push_back(0xF4);
    return b;
}

}  // namespace

TEST(DynarecChainedEntries, WritesIntoABlockWithAGapAreSeenAtItsEntry) {
    // Routines and variables of several lengths, so that the compared runs
    // start and end at every place within the pieces the entry compares.
    const GapShape shapes[] = {{2, 4, 20}, {19, 29, 9}, {7, 70, 33}, {30, 17, 3}};
    const Timing loops[] = {Timing::kPentium, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached};
    constexpr uint32_t kStart = 0x20000, kFlipsPerRun = 11;
    for (const GapShape& shape : shapes) {
        uint64_t chained = 0, with_gaps = 0;
        uint32_t top = 0, runs[2][2];
        GapProgram(kStart, shape, 0, 0, &top, runs);
        for (const auto& run : runs) {
            for (uint32_t from = run[0]; from < run[1]; from += kFlipsPerRun) {
                const uint32_t to = std::min(from + kFlipsPerRun, run[1]);
                for (const Timing loop : loops) {
                    // (The shortest slices for the routine's first INCs only;
                    // the comparison 16 bytes at a time, where the host's
                    // AVX2 would take 32, with the longest slices only.)
                    for (const auto& [slice, wide_compares] : {std::pair{300u, true}, {6u, true}, {300u, false}}) {
                        if (slice == 6 && from != runs[0][0]) continue;
                        if (wide_compares && !__builtin_cpu_supports("avx2")) continue;
                        SCOPED_TRACE(testing::Message()
                                     << "routine " << shape.routine_incs << ", gap " << shape.gap_bytes << ", loop "
                                     << shape.loop_incs << ", flipping the INCs at " << std::hex << from << "-" << to
                                     << std::dec << ", run loop " << int(loop) << ", slices " << slice
                                     << (wide_compares ? ", 32 bytes at a time" : ""));
                        Twin t = MakeTwin(Mode::kFlat32, loop);
                        t.a.cpu.dynarec->wide_compares = wide_compares;
                        ASSERT_EQ(t.CodeAddress(), kStart);
                        t.Place(GapProgram(kStart, shape, from, to, &top, runs));
                        RunBoth(t, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
                        EXPECT_EQ(t.a.cpu.regs[3], to) << "every INC was flipped";
                        chained += t.a.cpu.dynarec->native_transfers;
                        const DynarecBlock* b = BlockAt(*t.a.cpu.dynarec, top);
                        with_gaps += b && b->gaps;
                    }
                }
            }
        }
        EXPECT_GT(chained, 0u) << "routine " << shape.routine_incs << ": no patched jump taken";
        EXPECT_GT(with_gaps, 0u) << "routine " << shape.routine_incs << ": no block went on through the call";
    }
}

TEST(DynarecChainedEntries, BytesRewrittenBetweenSlicesInABlockWithAGapAreSeenAtItsEntry) {
    // The same programs with no writes of their own and 240 passes, while
    // between slices one INC EDX of the routine or the loop after the CALL,
    // each in turn, becomes DEC EDX or back: nothing the block that links
    // into the CALL's block runs touches those bytes, so only that entry's
    // comparison can find the change, in every piece it compares, those
    // with bytes left out too (16 bytes at a time, and 32 where the host has
    // AVX2).
    const GapShape shapes[] = {{2, 4, 20}, {19, 29, 9}, {7, 70, 33}, {30, 17, 3}};
    const Timing loops[] = {Timing::kPentium, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached};
    constexpr uint32_t kStart = 0x20000;
    for (const GapShape& shape : shapes) {
        uint64_t chained = 0, found = 0;
        for (const Timing loop : loops) {
            for (const bool wide_compares : {true, false}) {
                if (wide_compares && !__builtin_cpu_supports("avx2")) continue;
                SCOPED_TRACE(testing::Message() << "routine " << shape.routine_incs << ", gap " << shape.gap_bytes
                                                << ", loop " << shape.loop_incs << ", run loop " << int(loop)
                                                << (wide_compares ? ", 32 bytes at a time" : ""));
                Twin t = MakeTwin(Mode::kFlat32, loop);
                ASSERT_EQ(t.CodeAddress(), kStart);
                t.a.cpu.dynarec->wide_compares = wide_compares;
                uint32_t top = 0, runs[2][2];
                Bytes code = GapProgram(kStart, shape, 0, 0, &top, runs);
                code[1] = 240;  // mov ecx,240
                t.Place(code);
                std::vector<uint32_t> incs;
                for (const auto& run : runs)
                    for (uint32_t at = run[0]; at < run[1]; ++at) incs.push_back(at);
                std::mt19937 slices(shape.loop_incs);
                for (uint32_t i = 0, n = 0; i < 40000 && !t.b.cpu.halted; ++i) {
                    if (i % 3 == 2) {
                        const uint32_t at = incs[n++ % incs.size()];
                        t.Each([&](InterpMachine& m) { m.Ram()[at] ^= 8; });
                    }
                    t.RunAndCompare(1, 1 + slices() % 300, false);
                    ASSERT_FALSE(HasFatalFailure());
                }
                EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
                chained += t.a.cpu.dynarec->native_transfers;
                found += t.a.cpu.dynarec->invalidations;
            }
        }
        EXPECT_GT(chained, 0u) << "routine " << shape.routine_incs << ": no patched jump taken";
        EXPECT_GT(found, 0u) << "routine " << shape.routine_incs << ": no rewrite found";
    }
}

namespace {

// The window a machine holds with paging off is the one its start takes
// now: the host page the bus maps there, cut at CS's limit.
void ExpectTheWindowAsTakenNow(InterpMachine& m, const char* which) {
    if (!m.cpu.fetch.length || (m.cpu.cr0 & CR0_PG)) return;
    const FetchWindow held = m.cpu.fetch;
    m.cpu.FetchRefill(held.start, true);
    EXPECT_EQ(m.cpu.fetch.base, held.base) << which << ", window at EIP " << std::hex << held.start;
    EXPECT_EQ(m.cpu.fetch.length, held.length) << which << ", window at EIP " << std::hex << held.start;
    m.cpu.fetch = held;
}

struct StraddleCase {
    const char* what;
    Mode mode;
    uint16_t cs;               // real mode's code segment
    uint32_t caller, routine;  // offsets in CS
    bool a20;                  // the A20 gate turned between slices
};

}  // namespace

// A loop calling a routine on another page (top: call f ; inc dx ; dec cx ;
// jnz top ; hlt, f: inc ax ; ret): the call's successor and the return's
// take the fetch window of the page they arrive on. Between slices f's INC
// turns into DEC and back, and where the A20 gate turns, the page of f (the
// caller's too, in the HMA) maps onto the RAM below 1 MiB and back, whose
// copy of f decrements: an entry must see its own page remapped. At FFFF:FFF0
// f lies in a page CS's limit cuts, whose window ends at the limit. Paged,
// the window comes through the translation cache. After every slice of 1-6
// or 300 cycles both machines agree, and each one's window is the one its
// start would take then.
TEST(DynarecChainedEntries, CallsAcrossAPageTakeTheWindowOfThePageTheyArriveOn) {
    const StraddleCase cases[] = {
        {"real mode, f above 1 MiB", Mode::kReal, 0xFFFF, 0x0000, 0x0020, true},
        {"real mode, f where CS's limit cuts its page", Mode::kReal, 0xFFFF, 0xEFF0, 0xFFF0, true},
        {"real mode, in conventional RAM", Mode::kReal, 0x1000, 0x0FF0, 0x1010, false},
        {"flat, f above 1 MiB", Mode::kFlat32, 0, 0x10FFF0, 0x110010, true},
        {"flat, mid-RAM", Mode::kFlat32, 0, 0x20FF0, 0x21010, false},
        {"paged", Mode::kPaged32, 0, 0x20FF0, 0x21010, false},
    };
    for (const StraddleCase& c : cases) {
        const bool wide = Is32(c.mode);
        Bytes caller = {0xE8};
        const uint32_t call_end = c.caller + (wide ? 5 : 3);
        const uint32_t rel = c.routine - call_end;
        for (int i = 0; i < (wide ? 4 : 2); ++i) caller.push_back(uint8_t(rel >> (8 * i)));
        caller.insert(caller.end(), {0x42, 0x49, 0x75, uint8_t(-int(caller.size() + 4)), 0xF4});
        const uint32_t halt = c.caller + uint32_t(caller.size()) - 1;
        uint64_t patched = 0;
        for (const Timing loop : kLoops) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(loop) << ", slices " << slice);
                Twin t = MakeTwin(c.mode, loop);
                const uint32_t base = wide ? 0 : uint32_t(c.cs) << 4;
                t.Each([&](InterpMachine& m) {
                    if (!wide) m.SetRealMode(c.cs, c.caller);
                    m.cpu.eip = c.caller;
                    m.cpu.regs[1] = 300;
                    m.cpu.SyncMemoryMap();
                });
                const uint32_t f = base + c.routine;
                t.Place(caller, base + c.caller);
                t.Place({0x40, 0xC3}, f);
                if (c.a20) {
                    t.Place(caller, (base + c.caller) & 0xFFFFF);
                    t.Place({0x48, 0xC3}, f & 0xFFFFF);
                }
                for (int round = 0; round < 4000 && !t.b.cpu.halted; ++round) {
                    t.RunAndCompare(1, slice == 6 ? 6 : 300, slice == 6);
                    ASSERT_FALSE(HasFatalFailure());
                    ExpectTheWindowAsTakenNow(t.a, "compiled");
                    ExpectTheWindowAsTakenNow(t.b, "interpreted");
                    ASSERT_FALSE(HasFailure());
                    t.Each([&](InterpMachine& m) {
                        if (round % 5 == 2) {
                            m.Ram()[f] ^= 0x08;
                            if (c.a20) m.Ram()[f & 0xFFFFF] ^= 0x08;
                        }
                        if (c.a20 && round % (slice == 6 ? 3 : 2) == 1) {
                            m.bus.SetA20(!m.bus.a20_gate);
                            m.cpu.SyncMemoryMap();
                        }
                    });
                }
                ASSERT_TRUE(t.b.cpu.halted);
                EXPECT_EQ(t.b.cpu.eip, halt + 1);
                EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u);
                patched += t.a.cpu.dynarec->native_transfers;
            }
        }
        EXPECT_GT(patched, 0u) << c.what << ": no block entered through a patched jump";
    }
}
