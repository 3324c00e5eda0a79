// Forms the DOS kernel's 16-bit code runs between its calls, as members of
// the 486 fully timed runs, compared with the interpreter slice by slice on
// the 486's loops in slices of 1-6 cycles and of up to 300.
//
// A near JMP (E9: rel16 in 16-bit code, rel32 in 32-bit code) that ends a
// block joins the run before it, as a short JMP elsewhere does: the run's
// charge folds the jump's taken count and the waits of the accesses before
// it, and the jump goes to its target in line. The kernel's routines end in
// such jumps to shared tails. The loops here run two blocks that each end
// in one (the second after a JZ out of the loop, or in a near JNZ back in
// its place, which closes the run the same way), with a read and a store
// before the first: in conventional memory, across the 64 KiB wrap of a
// real-mode segment, in the high memory area (CS FFFFh), on a ROM page
// there, reading a video page, with the JMP's last byte at a page's end or
// its bytes across one (charged by itself), and in 16-bit protected mode,
// once with CS's limit cut under the blocks so that the target lies past it
// (#GP). A JMP back to its own block's start is charged by itself.
//
// TEST of memory with an immediate (the kernel's tests of a directory
// entry's attribute bits) is an access of those runs: a byte's through
// [bx+si+d8], a word's through an ES override at an odd address every other
// pass (left to the forms one by one there), on plain RAM, a video page, a
// ROM page, the high memory area, across the 64 KiB wrap of the offset, and
// a word at offset FFFFh (#GP).

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

constexpr uint16_t kPasses = 150;

struct Placement {
    const char* what;
    Mode mode;
    uint16_t code_segment;  // real mode's CS
    uint16_t data_segment;  // real mode's DS
    uint32_t first;         // the loop's first part (mov (e)cx,passes first), an offset in CS
    uint32_t second;        // the part its first JMP goes to
    int rom_page;           // a page made ROM, or -1
    bool joins;             // a near JMP ends a run on the cached loop
    bool limit_cut;         // CS's limit cut between the two parts after a few passes (16-bit protected mode)
};

const Placement kPlacements[] = {
    {"forward in conventional memory", Mode::kReal, 0x1000, 0x2000, 0x1000, 0x1200, -1, true, false},
    {"backward in conventional memory", Mode::kReal, 0x1000, 0x2000, 0x1400, 0x1100, -1, true, false},
    {"across the segment's 64 KiB wrap", Mode::kReal, 0x1000, 0x2000, 0xFFE0, 0x0040, -1, true, false},
    {"in the high memory area", Mode::kReal, 0xFFFF, 0x2000, 0x1110, 0x2110, -1, true, false},
    {"on a ROM page of the high memory area", Mode::kReal, 0xFFFF, 0x2000, 0x1110, 0x2110, 0x101, true, false},
    {"reading a video page", Mode::kReal, 0x1000, 0x4000, 0x1000, 0x1200, -1, true, false},
    // (mov cx ; add ; mov ; inc ; xor: 10 bytes before the JMP.)
    {"the JMP's last byte at a page's end", Mode::kReal, 0x1000, 0x2000, 0x1FF3, 0x2400, -1, true, false},
    {"the JMP across a page's end", Mode::kReal, 0x1000, 0x2000, 0x1FF4, 0x2400, -1, true, false},
    {"flat 32-bit", Mode::kFlat32, 0, 0, 0, 0x300, -1, true, false},
    {"paged 32-bit", Mode::kPaged32, 0, 0, 0, 0x300, -1, true, false},
    {"16-bit protected mode", Mode::kProtected16, 0, 0, 0, 0x200, -1, true, false},
    {"16-bit protected mode, the target past CS's limit", Mode::kProtected16, 0, 0, 0, 0x200, -1, true, true},
};

// The near JMP at offset `at` to `target`.
Bytes NearJump(uint32_t at, uint32_t target, bool wide) {
    const uint32_t rel = target - (at + (wide ? 5 : 3));
    if (wide) return {0xE9, uint8_t(rel), uint8_t(rel >> 8), uint8_t(rel >> 16), uint8_t(rel >> 24)};
    return {0xE9, uint8_t(rel), uint8_t(rel >> 8)};
}

// The loop's two parts at their offsets in CS. First: mov (e)cx,passes ;
// top: add (e)ax,[(e)bx] ; mov [(e)di],(e)dx ; inc (e)si ; xor (e)dx,(e)ax
// ; jmp near second ; hlt. Second: add (e)dx,(e)si ; rol (e)ax,1 ; inc
// (e)bx ; dec (e)cx ; jz out ; jmp near top ; out: hlt, or with jcc_back
// ... dec (e)cx ; jnz near top ; mov (e)ax,(e)bx ; hlt (the MOV run only
// after the last pass: the second part's block, made before, ends in the
// near JNZ). *end: the offset of that last HLT.
struct Part {
    uint32_t at;
    Bytes code;
};
std::vector<Part> Program(uint32_t first, uint32_t second, bool wide, bool jcc_back, uint32_t* end) {
    const uint32_t mask = wide ? 0xFFFFFFFFu : 0xFFFFu;
    Bytes a = {0xB9, uint8_t(kPasses), uint8_t(kPasses >> 8)};
    if (wide) a.insert(a.end(), {0, 0});
    const uint32_t top = (first + uint32_t(a.size())) & mask;
    a.insert(a.end(), {0x03, uint8_t(wide ? 0x03 : 0x07), 0x89, uint8_t(wide ? 0x17 : 0x15), 0x46, 0x31, 0xC2});
    const Bytes jump = NearJump(first + uint32_t(a.size()), second, wide);
    a.insert(a.end(), jump.begin(), jump.end());
    a.push_back(0xF4);
    Bytes b = {0x01, 0xF2, 0xD1, 0xC0, 0x43, 0x49};
    if (jcc_back) {
        // (0F 85: the JMP's displacement, one byte longer.)
        Bytes back = NearJump(second + uint32_t(b.size()) + 1, top, wide);
        back[0] = 0x85;
        b.push_back(0x0F);
        b.insert(b.end(), back.begin(), back.end());
        b.insert(b.end(), {0x89, 0xD8});
    } else {
        b.insert(b.end(), {0x74, uint8_t(wide ? 5 : 3)});
        const Bytes back = NearJump(second + uint32_t(b.size()), top, wide);
        b.insert(b.end(), back.begin(), back.end());
    }
    *end = (second + uint32_t(b.size())) & mask;
    b.push_back(0xF4);
    return {{first, a}, {second, b}};
}

// Runs the twin in slices of 1 to `slice` cycles until the interpreted
// machine halts.
void RunToTheEnd(Twin& t, uint32_t slice) {
    std::mt19937 lengths(slice);
    for (int i = 0; i < 60000 && !t.b.cpu.halted; ++i) {
        t.RunAndCompare(1, 1 + lengths() % slice, false);
        if (::testing::Test::HasFatalFailure()) return;
    }
    ASSERT_TRUE(t.b.cpu.halted);
}

}  // namespace

TEST(DynarecKernelRuns, NearJumpsEndingTimedRunsMatchTheInterpreter) {
    for (const Placement& at : kPlacements) {
        const bool wide = Is32(at.mode);
        for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
            for (const uint32_t slice : {6u, 300u}) {
                for (const bool jcc_back : {false, true}) {
                    SCOPED_TRACE(testing::Message() << at.what << ", loop " << int(timing) << ", slices up to " << slice
                                                    << " cycles" << (jcc_back ? ", closed by a near JNZ" : ""));
                    Twin t(at.mode, 4, timing);
                    uint32_t first = at.first, second = at.second;
                    if (at.mode != Mode::kReal) {
                        // The twin's own code place, the second part past it.
                        first = t.a.cpu.eip;
                        second = first + at.second;
                    }
                    uint32_t end = 0;
                    const std::vector<Part> parts = Program(first, second, wide, jcc_back, &end);
                    t.Each([&](InterpMachine& m) {
                        Cpu& c = m.cpu;
                        if (at.mode == Mode::kReal) {
                            c.LoadRealModeSegment(SEG_CS, at.code_segment);
                            c.LoadRealModeSegment(SEG_DS, at.data_segment);
                        }
                        if (at.mode == Mode::kProtected16) PutLimitCutTables(m);
                        if (wide) {
                            c.regs[3] = 0x30100;
                            c.regs[7] = 0x30300;
                        }
                        c.eip = first;
                        c.fetch.length = 0;
                        // (A real-mode offset wraps at 64 KiB.)
                        for (const Part& part : parts)
                            for (uint32_t i = 0; i < part.code.size(); ++i)
                                m.Ram()[c.seg[SEG_CS].base + ((part.at + i) & (wide ? 0xFFFFFFFFu : 0xFFFFu))] =
                                    part.code[i];
                    });
                    if (at.rom_page >= 0) MapPageKind(t, uint32_t(at.rom_page), PAGE_KIND_ROM);
                    if (at.limit_cut) {
                        // A few passes first, then CS's limit cut under the
                        // blocks made: the first JMP's target is past it.
                        t.RunAndCompare(slice == 6 ? 300 : 5, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        ASSERT_FALSE(t.b.cpu.halted);
                        t.Each([&](InterpMachine& m) {
                            m.cpu.seg[SEG_CS].limit = first + 0x100;
                            m.cpu.OnCodeSegmentChanged();
                        });
                    }
                    RunToTheEnd(t, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    if (at.limit_cut) {
                        EXPECT_EQ(t.b.cpu.regs[0] & 0xFF, 13u) << "out past the limit by #GP";
                        continue;
                    }
                    EXPECT_EQ(t.b.cpu.eip, end + 1) << "ran every pass to the HLT after the loop";
                    EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u);
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
                    if (timing == Timing::kFull486Cached && slice == 300 && at.joins) {
                        if (jcc_back) {
                            EXPECT_GT(t.a.cpu.dynarec->timed_run_near_closings, 0u) << "no run ended in a near JNZ";
                        } else {
                            EXPECT_GT(t.a.cpu.dynarec->timed_run_near_jumps, 0u) << "no run ended in a near JMP";
                        }
                    }
                }
            }
        }
    }
}

// A near JMP back to its own block's start closes a loop: charged by itself
// after the run before it (the closing jumps' way is a short one's), while
// the block made at the loop's first pass, from MOV CX on, ends in the same
// JMP elsewhere.
TEST(DynarecKernelRuns, NearJumpBackToTheBlocksStartMatchesTheInterpreter) {
    // mov cx,passes ; top: add ax,[bx] ; inc bx ; dec cx ; jz out ; jmp near top ; out: hlt
    const Bytes code = {
        0xB9, uint8_t(kPasses), uint8_t(kPasses >> 8), 0x03, 0x07, 0x43, 0x49, 0x74, 0x03, 0xE9, 0xF7, 0xFF, 0xF4};
    for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice << " cycles");
            Twin t(Mode::kReal, 4, timing);
            t.Each([&](InterpMachine& m) { m.cpu.LoadRealModeSegment(SEG_DS, 0x2000); });
            t.Place(code);
            RunToTheEnd(t, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "every pass ran";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u) << "the loop ran compiled";
        }
    }
}

namespace {

struct TestCase {
    const char* what;
    Mode mode;
    uint16_t code_segment;  // real mode's CS and DS (ES too)
    uint16_t data_segment;
    uint16_t bx, si;     // the byte at [bx+si+5], the word at es:[bx+2]
    int data_page_kind;  // the kind the data's page is made, or -1
    bool faults;         // the word at offset FFFFh: #GP, whose handler halts
};

const TestCase kTestCases[] = {
    {"in plain RAM", Mode::kReal, 0x1000, 0x2000, 0x100, 0x200, -1, false},
    {"on a video page", Mode::kReal, 0x1000, 0x4000, 0x100, 0x200, -1, false},
    {"on a ROM page", Mode::kReal, 0x1000, 0x2000, 0x100, 0x200, PAGE_KIND_ROM, false},
    {"in the high memory area", Mode::kReal, 0xFFFF, 0xFFFF, 0x2010, 0x200, -1, false},
    {"the byte's offset across the 64 KiB wrap", Mode::kReal, 0x1000, 0x2000, 0x0000, 0xFFC0, -1, false},
    {"the word at offset FFFFh", Mode::kReal, 0x1000, 0x2000, 0xFFFD - 40, 0x200, -1, true},
    {"16-bit protected mode", Mode::kProtected16, 0, 0, 0x100, 0x200, -1, false},
};

}  // namespace

TEST(DynarecKernelRuns, TestsOfMemoryInsideTimedRunsMatchTheInterpreter) {
    // mov cx,passes ; top: test byte [bx+si+5],20h ; jz +1 ; inc dx ;
    // test word es:[bx+2],0101h ; jnz +1 ; inc bp ; add ax,[bx] ; inc bx ;
    // dec cx ; jnz top ; hlt
    Bytes code = {0xB9, uint8_t(kPasses), uint8_t(kPasses >> 8)};
    code.insert(code.end(), {0xF6, 0x40, 0x05, 0x20, 0x74, 0x01, 0x42, 0x26, 0xF7, 0x47, 0x02, 0x01,
                             0x01, 0x75, 0x01, 0x45, 0x03, 0x07, 0x43, 0x49, 0x75, 0xEA, 0xF4});
    for (const TestCase& c : kTestCases) {
        for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", loop " << int(timing) << ", slices up to " << slice << " cycles");
                Twin t(c.mode, 4, timing);
                t.Each([&](InterpMachine& m) {
                    Cpu& cpu = m.cpu;
                    if (c.mode == Mode::kReal) {
                        cpu.LoadRealModeSegment(SEG_CS, c.code_segment);
                        cpu.LoadRealModeSegment(SEG_DS, c.data_segment);
                        cpu.LoadRealModeSegment(SEG_ES, c.data_segment);
                        cpu.eip = 0x100;
                        // A real-mode #GP halts at 0:7000h.
                        m.Poke(13 * 4, {0x00, 0x70, 0x00, 0x00});
                        m.Poke(0x7000, {0xF4});
                    }
                    cpu.regs[3] = c.bx;
                    cpu.regs[6] = c.si;
                    cpu.fetch.length = 0;
                    // Bytes whose tests go either way.
                    for (uint32_t i = 0; i < 0x400; ++i)
                        m.Ram()[cpu.seg[SEG_DS].base + ((c.bx + i) & 0xFFFF)] = uint8_t(i * 37 + 11);
                    for (uint32_t i = 0; i < 0x400; ++i)
                        m.Ram()[cpu.seg[SEG_DS].base + ((c.bx + c.si + i) & 0xFFFF)] = uint8_t(i * 91 + 5);
                });
                t.Place(code);
                if (c.data_page_kind >= 0) MapPageKind(t, (0x20000 + c.bx) >> 12, uint8_t(c.data_page_kind));
                RunToTheEnd(t, slice);
                ASSERT_FALSE(HasFatalFailure());
                if (c.faults) {
                    EXPECT_EQ(t.b.cpu.eip, 0x7001u) << "the word's read faulted";
                    continue;
                }
                EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "every pass ran";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
                if (timing == Timing::kFull486Cached && slice == 300) {
                    EXPECT_GT(t.a.cpu.dynarec->timed_run_tests_compiled, 0u) << "no TEST was in a run";
                }
            }
        }
    }
}
