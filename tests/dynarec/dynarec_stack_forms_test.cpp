// The stack forms the 486 loops charge from their facts in place of the
// whole accounting: RET imm16 as the other near returns are (RET's count,
// the read of its slot below the bytes it released, within the stack's
// width, and the jump, in line where the charge can be), and PUSHF and POPF
// with the count of the mode class their block was made in. Every case
// stays in step with the interpreter in short and long slices, cycles,
// waits and all.

#include <gtest/gtest.h>

#include <vector>

#include "dynarec_twin.h"

namespace {

// The blocks' entries of RET imm16 (66h before it or not) that hold the
// facts of a read of the stack and a jump.
int ReleasingReturnsWithFacts(const Dynarec& d) {
    return CountCompiledEntries(d, [](const DecodeCacheEntry& e, const DecodeTimingFacts& f) {
        const uint8_t op = uint8_t(e.bytes) == 0x66 ? uint8_t(e.bytes >> 8) : uint8_t(e.bytes);
        return op == 0xC2 && f.kind == 2 && f.access_class == 12;
    });
}

struct ReturnCase {
    const char* what;
    Mode mode = Mode::kReal;
    uint32_t sp = 0xFFF0;      // SP (ESP) at the start
    bool wide_return = false;  // 66h before CALL and RET in 16-bit code
    bool v86 = false;
    bool big_stack = false;  // SS with its big bit in 16-bit protected mode
    uint16_t ss = 0x3000;    // real and virtual-8086 mode
    // RET releasing one argument only, so SP falls a word each pass until
    // a push faults (#SS: a word at offset FFFFh).
    bool faults = false;
    // RET 3 (7 with 32-bit slots), INC (E)SP after the CALL: the slot's
    // alignment differs from that of the bytes above it.
    bool odd_release = false;
};

// mov (e)cx,40 ; L: push (e)bx ; push (e)si ; call sub ; dec (e)cx ;
// jnz L ; hlt (jmp $ in virtual-8086 mode) ; sub: ret 4 (8 with 32-bit
// slots; half that when the case faults; less one, and INC (E)SP after the
// CALL, for an odd release).
Bytes LoopOf(const ReturnCase& c) {
    const bool is32 = Is32(c.mode);
    const bool wide = is32 || c.wide_return;
    Bytes code = {0xB9, 0x28, 0x00};
    if (is32) code.insert(code.end(), {0x00, 0x00});
    const size_t top = code.size();
    if (c.wide_return && !is32) code.push_back(0x66);
    code.push_back(0x53);  // push (e)bx
    if (c.wide_return && !is32) code.push_back(0x66);
    code.push_back(0x56);  // push (e)si
    if (c.wide_return) code.push_back(0x66);
    code.push_back(0xE8);
    const size_t displacement = code.size();
    code.insert(code.end(), wide ? 4 : 2, 0x00);
    const size_t after_call = code.size();
    if (c.odd_release) code.push_back(0x44);  // inc (e)sp
    code.push_back(0x49);                     // dec (e)cx
    code.push_back(0x75);
    code.push_back(uint8_t(-int(code.size() + 1 - top)));
    if (c.v86)
        code.insert(code.end(), {0xEB, 0xFE});
    else
        code.push_back(0xF4);
    const uint32_t rel = uint32_t(code.size() - after_call);
    for (size_t i = 0; i < (wide ? 4u : 2u); ++i) code[displacement + i] = uint8_t(rel >> (8 * i));
    if (c.wide_return && !is32) code.push_back(0x66);
    const uint8_t release = uint8_t(((wide ? 8 : 4) >> (c.faults ? 1 : 0)) - (c.odd_release ? 1 : 0));
    code.insert(code.end(), {0xC2, release, 0x00});
    return code;
}

TEST(DynarecStackForms, ReleasingReturnsChargedFromTheirFactsMatchTheInterpreter) {
    // Real mode: SS at 30000h. The video page at 40000h is priced apart from
    // the DRAM around it.
    std::vector<ReturnCase> cases(15);
    cases[0].what = "RET 4 on a 16-bit stack";
    cases[1].what = "RET 4 with its slot misaligned (an odd SP)";
    cases[1].sp = 0xFFF1;
    cases[2].what = "the pushes wrapping SP past 0, RET 4 wrapping it back";
    cases[2].sp = 0x0004;
    cases[3].what = "the high half of ESP set on a 16-bit stack";
    cases[3].sp = 0x5A5AFFF0;
    cases[4].what = "a 32-bit return address in 16-bit code (66h), RET 8";
    cases[4].wide_return = true;
    cases[5].what = "the slot on the video page (its wait states)";
    cases[5].ss = 0x3FFF;
    cases[5].sp = 0x0020;
    cases[6].what = "virtual-8086 mode";
    cases[6].v86 = true;
    cases[7].what = "16-bit protected mode";
    cases[7].mode = Mode::kProtected16;
    cases[8].what = "a 32-bit stack in 16-bit protected mode (SS with its big bit), ESP above 64 KB";
    cases[8].mode = Mode::kProtected16;
    cases[8].big_stack = true;
    cases[8].sp = 0x1FFF0;
    cases[9].what = "flat 32-bit, RET 8";
    cases[9].mode = Mode::kFlat32;
    cases[10].what = "paged 32-bit, RET 8, misaligned slots";
    cases[10].mode = Mode::kPaged32;
    cases[10].sp = 0x6FFF2;
    cases[11].what = "a stack fault at the CALL's push on pass 23 (SP 1)";
    cases[11].sp = 0x0031;
    cases[11].faults = true;
    cases[12].what = "RET 3: the slot misaligned, the bytes above it not";
    cases[12].odd_release = true;
    cases[13].what = "flat 32-bit, RET 7: the slot misaligned, the bytes above it not";
    cases[13].mode = Mode::kFlat32;
    cases[13].odd_release = true;
    cases[14].what = "the slot below the video page, the bytes it released on it";
    cases[14].ss = 0x3FF0;
    cases[14].sp = 0x0104;
    for (const ReturnCase& c : cases) {
        RunOn486Loops(
            c.what, c.mode,
            [&](Twin& t) {
                t.Each([&](InterpMachine& m) {
                    Cpu& cpu = m.cpu;
                    if (c.v86) m.SetV86Mode(3);
                    if (!Is32(c.mode) && c.mode != Mode::kProtected16) cpu.LoadSegmentReal(SEG_SS, c.ss);
                    if (c.big_stack) {
                        cpu.seg[SEG_SS].attributes |= SEGA_BIG;
                        cpu.seg[SEG_SS].limit = 0xFFFFF;
                        cpu.OnCodeSegmentChanged();
                    }
                    cpu.regs[4] = c.sp;
                    // The stack fault's handler (vector 12): HLT at 0:600h.
                    m.Poke16(12 * 4, 0x0600);
                    m.Poke16(12 * 4 + 2, 0x0000);
                    m.Poke(0x600, {0xF4});
                });
                EXPECT_EQ(t.a.cpu.stack_32, c.big_stack || Is32(c.mode));
                t.Place(LoopOf(c));
            },
            [&](Twin& t, Timing) {
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                EXPECT_GT(ReleasingReturnsWithFacts(*t.a.cpu.dynarec), 0) << "none charged from its facts";
                if (c.faults) {
                    EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 40u - 22u) << "the push faulted on pass 23";
                    return;
                }
                EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
                EXPECT_EQ(t.b.cpu.regs[4], c.sp) << "every RET released its arguments";
            });
        if (HasFatalFailure()) return;
    }
}

// The blocks' entries of PUSHF and POPF (66h before them or not) charged
// from the facts of a push or a pop.
int FlagMovesWithFacts(const Dynarec& d) {
    return CountCompiledEntries(d, [](const DecodeCacheEntry& e, const DecodeTimingFacts& f) {
        const uint8_t op = uint8_t(e.bytes) == 0x66 ? uint8_t(e.bytes >> 8) : uint8_t(e.bytes);
        return (op == 0x9C || op == 0x9D) && f.kind == 2 && (f.access_class == 4 || f.access_class == 5);
    });
}

// mov (e)cx,40 ; L: pushf ; pop (e)ax ; xor (e)ax,(e)bx ; push (e)ax ;
// popf ; dec (e)cx ; jnz L ; hlt (jmp $ in virtual-8086 mode); with `wide`
// PUSHFD and POPFD in 16-bit code. BX's bits flip flags (CF, PF, AF, ZF, SF
// and OF; never TF, IF or the I/O privilege).
Bytes FlagLoopOf(bool is32, bool wide, bool v86) {
    Bytes code = {0xB9, 0x28, 0x00};
    if (is32) code.insert(code.end(), {0x00, 0x00});
    const size_t top = code.size();
    const auto sized = [&](std::initializer_list<uint8_t> bytes) {
        if (wide && !is32) code.push_back(0x66);
        code.insert(code.end(), bytes);
    };
    sized({0x9C});
    code.push_back(0x58);  // pop ax (the low word with 66h pushes)
    code.insert(code.end(), {0x31, 0xD8});
    code.push_back(0x50);
    if (wide && !is32) code.insert(code.end(), {0x66, 0x9C, 0x66, 0x58});  // the high word again: a dword slot
    sized({0x9D});
    code.push_back(0x49);
    code.push_back(0x75);
    code.push_back(uint8_t(-int(code.size() + 1 - top)));
    if (v86)
        code.insert(code.end(), {0xEB, 0xFE});
    else
        code.push_back(0xF4);
    return code;
}

TEST(DynarecStackForms, FlagMovesChargedFromTheirModesFactsMatchTheInterpreter) {
    const struct {
        const char* what;
        Mode mode;
        uint32_t sp;
        bool wide, v86;
        uint16_t ss;
    } cases[] = {
        {"PUSHF and POPF on a 16-bit stack", Mode::kReal, 0xFFF0, false, false, 0x3000},
        {"on an odd stack (the slots misaligned)", Mode::kReal, 0xFFF1, false, false, 0x3000},
        {"PUSHFD and POPFD in 16-bit code, the slot misaligned", Mode::kReal, 0xFFF2, true, false, 0x3000},
        {"the slots on the video page (its wait states)", Mode::kReal, 0x0020, false, false, 0x3FFF},
        {"virtual-8086 mode (IOPL 3)", Mode::kReal, 0xFFF0, false, true, 0x3000},
        {"16-bit protected mode", Mode::kProtected16, 0xFFF0, false, false, 0},
        {"flat 32-bit", Mode::kFlat32, 0x70000, false, false, 0},
        {"paged 32-bit, the slots misaligned", Mode::kPaged32, 0x6FFF1, false, false, 0},
    };
    for (const auto& c : cases) {
        RunOn486Loops(
            c.what, c.mode,
            [&](Twin& t) {
                t.Each([&](InterpMachine& m) {
                    if (c.v86) m.SetV86Mode(3);
                    if (c.ss) m.cpu.LoadSegmentReal(SEG_SS, c.ss);
                    m.cpu.regs[3] = 0x08D5;
                    m.cpu.regs[4] = c.sp;
                });
                t.Place(FlagLoopOf(Is32(c.mode), c.wide, c.v86));
            },
            [&](Twin& t, Timing) {
                EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                // (Virtual-8086 mode's PUSHF and POPF test IOPL: blocks leave
                // them to the ordinary dispatch.)
                if (!c.v86) {
                    EXPECT_GT(FlagMovesWithFacts(*t.a.cpu.dynarec), 0) << "none charged from its facts";
                }
            });
        if (HasFatalFailure()) return;
    }
}

// The same loop's blocks made in real mode, then reached in 16-bit
// protected mode and in real mode again: each charged with the count of the
// mode it runs in.
TEST(DynarecStackForms, FlagMovesReachedInAnotherModeTakeThatModesCount) {
    uint32_t start = 0;
    RunOn486Loops(
        "PUSHF and POPF, real, protected, real", Mode::kReal,
        [&](Twin& t) {
            start = t.a.cpu.eip;
            t.Place(FlagLoopOf(false, false, false));
            t.Each([](InterpMachine& m) { m.cpu.regs[3] = 0x08D5; });
        },
        [&](Twin& t, Timing timing) {
            for (const bool protected_mode : {true, false}) {
                SCOPED_TRACE(protected_mode ? "then protected mode" : "then real mode again");
                t.Each([&](InterpMachine& m) {
                    SwitchRealOrProtected(m, protected_mode);
                    m.cpu.eip = start;
                    m.cpu.halted = 0;
                    m.cpu.regs[1] = 40;
                });
                t.RunAndCompare(timing == Timing::kCycles486 ? 4000 : 400, 300);
                if (::testing::Test::HasFatalFailure()) return;
                EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
            }
        });
}

}  // namespace
