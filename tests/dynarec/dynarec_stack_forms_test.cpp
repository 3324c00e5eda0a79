// RET imm16 charged in the 486 loops as the other near returns are, from
// its facts: RET's count, the read of its slot (below the bytes it
// released, within the stack's width) and the jump, in line where the
// charge can be. Every case stays in step with the interpreter in short and
// long slices, cycles, waits and all.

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

}  // namespace
