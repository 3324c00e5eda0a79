// Pentium runs that are their whole block and close with a JMP back to
// their start, left by a conditional jump on data (a sort's scan, a
// checksum's walk), against the interpreter. Some bodies come back to the
// pairing record and interlock mask they started from (the jump back goes
// on from the same memo start every pass), others alternate between two;
// the memos at the end tell which, and both kinds are in the table. Real
// mode, flat and paged 32-bit code, short and near closing jumps, loops
// across a page's end, interrupts between slices, the way out's code
// rewritten between slices (its jump then goes through its routine and
// joins the way on), the loop's own code rewritten between slices, a run
// that starts after an instruction outside it, EDX's upper half set in
// 16-bit code (the held register compared at 16 bits), the memory waits of
// the Pentium 133, 166 and 200, and slices of 1-6 cycles and of up to 300.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

constexpr uint32_t kWaits[] = {0xC0, 0xF0, 0x120};
constexpr uint8_t kVector = 0x1D;
// The walked words at DS:base, 4 bytes apart: the 256th of them lies
// across a page's end (DS's base is a page's start), where the loop's read
// leaves the run in its middle.
constexpr uint32_t kBase32 = 0x30C02, kBase16 = 0xC03;
constexpr uint32_t kWords = 0x180;

enum class Body {
    kScan,     // cmp [si],dx ; jae out ; add si,4 ; jmp top
    kSum,      // mov ax,[si] ; add si,4 ; add bp,ax ; cmp ax,dx ; jae out ; jmp top
    kShifted,  // mov ax,[si] ; shl ax,1 ; add si,4 ; xor bp,ax ; cmp [si],dx ; jae out ; jmp top
    kTwoOut,   // cmp [si],dx ; jae out ; inc cx ; test cl,7 ; jz out ; add si,4 ; jmp top
    kHandled,  // aaa ; cmp [si],dx ; jae out ; add si,4 ; jmp top (AAA outside the run)
};

struct Shape {
    const char* what;
    Mode mode;
    Body body;
    bool near_back = false;   // the jump back as E9
    uint8_t across_page = 0;  // the loop's start this many bytes before a page's end
    bool interrupts = false;
    bool rewrite_out = false;   // the way out's code rewritten between slices
    bool rewrite_loop = false;  // the loop's own immediate rewritten between slices
    bool high_dx = false;       // 16-bit code with EDX's upper half set: only DX is compared
};

const Shape kShapes[] = {
    {"real mode, scan", Mode::kReal, Body::kScan},
    {"real mode, sum", Mode::kReal, Body::kSum},
    {"real mode, shifted", Mode::kReal, Body::kShifted},
    {"real mode, two ways out, interrupts", Mode::kReal, Body::kTwoOut, false, 0, true},
    {"real mode, scan, near jump back", Mode::kReal, Body::kScan, true},
    {"real mode, sum across a page", Mode::kReal, Body::kSum, false, 5},
    {"flat, scan", Mode::kFlat32, Body::kScan},
    {"flat, sum", Mode::kFlat32, Body::kSum},
    {"flat, shifted", Mode::kFlat32, Body::kShifted},
    {"flat, two ways out", Mode::kFlat32, Body::kTwoOut},
    {"flat, scan, near jump back", Mode::kFlat32, Body::kScan, true},
    {"flat, scan across a page", Mode::kFlat32, Body::kScan, false, 2},
    {"real mode, two ways out across a page", Mode::kReal, Body::kTwoOut, false, 4},
    {"flat, scan, interrupts", Mode::kFlat32, Body::kScan, false, 0, true},
    {"flat, shifted, interrupts", Mode::kFlat32, Body::kShifted, false, 0, true},
    {"flat, scan, the way out rewritten", Mode::kFlat32, Body::kScan, false, 0, false, true},
    {"flat, sum, the way out rewritten", Mode::kFlat32, Body::kSum, false, 0, false, true},
    {"flat, sum, the loop rewritten", Mode::kFlat32, Body::kSum, false, 0, false, false, true},
    {"flat, shifted across a page", Mode::kFlat32, Body::kShifted, false, 4},
    {"paged, scan", Mode::kPaged32, Body::kScan},
    {"paged, shifted across a page", Mode::kPaged32, Body::kShifted, false, 7},
    {"paged, two ways out, the way out rewritten", Mode::kPaged32, Body::kTwoOut, false, 0, false, true},
    {"real mode, scan, EDX's upper half set", Mode::kReal, Body::kScan, false, 0, false, false, false, true},
    {"real mode, two ways out, interrupts, EDX's upper half set", Mode::kReal, Body::kTwoOut, false, 0, true, false,
     false, true},
    // AAA, outside the run, leaves EIP stored at the run's start: the run's
    // jump back has to set it again.
    {"real mode, handled", Mode::kReal, Body::kHandled},
    {"flat, handled, interrupts", Mode::kFlat32, Body::kHandled, false, 0, true},
    {"paged, handled", Mode::kPaged32, Body::kHandled},
};

// In 32-bit code a ModRM form's 16-bit [si] is [esi]: the same bytes with
// the 32-bit registers, but for the memory operand's r/m.
uint8_t SiOperand(bool is32, uint8_t reg) { return uint8_t((reg << 3) | (is32 ? 6 : 4)); }

void AppendDisplacement(Bytes& code, bool is32, int32_t to_after) {
    for (unsigned k = 0; k < (is32 ? 4u : 2u); ++k) code.push_back(uint8_t(to_after >> (8 * k)));
}

// [sti] ; (nops) ; top: body ; jmp top ; hlt ; out: inc bx ; add si,4 ;
// cmp si,end ; jb top ; hlt (the 32-bit registers in 32-bit code): `out`
// counts the ways out in BX and goes back into the walk past the word that
// stopped it until SI reaches the end. Answers the code and the offsets of
// `top`, of `out`'s INC and of the sum's bound (its CMP's immediate).
Bytes JumpBackLoop(const Shape& s, uint32_t code_linear, uint32_t base, size_t* top_at, size_t* out_at,
                   size_t* imm_at) {
    const bool is32 = Is32(s.mode);
    Bytes code;
    if (s.interrupts) code.push_back(0xFB);
    std::vector<size_t> outs;
    auto way_out = [&](uint8_t cc) {
        code.push_back(cc);
        code.push_back(0);
        outs.push_back(code.size());
    };
    auto body = [&] {
        switch (s.body) {
            case Body::kScan:
                code.insert(code.end(), {0x39, SiOperand(is32, 2)});  // cmp [si],dx
                way_out(0x73);
                code.insert(code.end(), {0x83, 0xC6, 0x04});  // add si,4
                break;
            case Body::kSum:
                code.insert(code.end(), {0x8B, SiOperand(is32, 0)});  // mov ax,[si]
                code.insert(code.end(), {0x83, 0xC6, 0x04});          // add si,4
                code.insert(code.end(), {0x01, 0xC5});                // add bp,ax
                code.push_back(0x3D);                                 // cmp ax,imm
                *imm_at = code.size();
                AppendDisplacement(code, is32, 0x7000);
                way_out(0x73);
                break;
            case Body::kShifted:
                code.insert(code.end(), {0x8B, SiOperand(is32, 0)});  // mov ax,[si]
                code.insert(code.end(), {0xD1, 0xE0});                // shl ax,1
                code.insert(code.end(), {0x83, 0xC6, 0x04});          // add si,4
                code.insert(code.end(), {0x31, 0xC5});                // xor bp,ax
                code.insert(code.end(), {0x39, SiOperand(is32, 2)});  // cmp [si],dx
                way_out(0x73);
                break;
            case Body::kTwoOut:
                code.insert(code.end(), {0x39, SiOperand(is32, 2)});  // cmp [si],dx
                way_out(0x73);
                code.push_back(0x41);                         // inc cx
                code.insert(code.end(), {0xF6, 0xC1, 0x07});  // test cl,7
                way_out(0x74);
                code.insert(code.end(), {0x83, 0xC6, 0x04});  // add si,4
                break;
            case Body::kHandled:
                code.push_back(0x37);                                 // aaa
                code.insert(code.end(), {0x39, SiOperand(is32, 2)});  // cmp [si],dx
                way_out(0x73);
                code.insert(code.end(), {0x83, 0xC6, 0x04});  // add si,4
                break;
        }
    };
    // Its body running on into the next page.
    if (s.across_page) {
        const uint32_t top = code_linear + uint32_t(code.size());
        code.insert(code.end(), (0x1000 - ((top + s.across_page) & 0xFFF)) & 0xFFF, 0x90);
    }
    const size_t top = code.size();
    body();
    auto jump_to = [&](size_t to) {
        if (s.near_back) {
            code.push_back(0xE9);
            AppendDisplacement(code, is32, int32_t(to) - int32_t(code.size() + (is32 ? 4 : 2)));
        } else {
            code.push_back(0xEB);
            code.push_back(uint8_t(int(to) - int(code.size() + 1)));
        }
    };
    jump_to(top);
    code.push_back(0xF4);
    const size_t out = code.size();
    for (const size_t after : outs) code[after - 1] = uint8_t(int(out) - int(after));
    // out: inc bx ; add si,4 ; cmp si,end ; jb top ; hlt
    code.push_back(0x43);
    code.insert(code.end(), {0x83, 0xC6, 0x04});
    code.insert(code.end(), {0x81, 0xFE});
    AppendDisplacement(code, is32, int32_t(base + 4 * kWords));
    code.push_back(0x72);
    code.push_back(uint8_t(int(top) - int(code.size() + 1)));
    code.push_back(0xF4);
    *top_at = top;
    *out_at = out;
    return code;
}

// How the memo starts of the runs closing with their jump back link: a
// start whose jump back leads to itself, and one whose leads to the other.
void CountLinks(const Dynarec& d, uint64_t* steady, uint64_t* alternating) {
    for (uint32_t r = 0; r < d.pentium_runs_used; ++r) {
        const PentiumRunMemo& m = d.pentium_runs[r];
        if (!m.branches) continue;
        const uint32_t k = m.branches - 1u;
        for (const PentiumRunMemo::Start* s : {&m.last, &m.earlier}) {
            if (s->interlock_in == PentiumRunMemo::kNoStart) continue;
            if (s->taken[k].next == s) ++*steady;
            if (s->taken[k].next && s->taken[k].next != s) ++*alternating;
        }
    }
}

TEST(DynarecPentiumJumpBack, LoopsClosedByAJumpBackMatchTheInterpreter) {
    uint64_t all_steady = 0, all_alternating = 0;
    for (const Shape& shape : kShapes) {
        const bool is32 = Is32(shape.mode);
        uint64_t loop_backs = 0;
        for (const uint32_t wait : kWaits) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << shape.what << ", wait " << wait << ", slices up to " << slice);
                Twin t(shape.mode, 5, Timing::kPentium);
                PentiumLoopSetUp(t, wait, shape.interrupts, is32, kVector);
                const uint32_t base = is32 ? kBase32 : kBase16;
                size_t top = 0, out = 0, imm = 0;
                const Bytes code = JumpBackLoop(shape, t.CodeAddress(), base, &top, &out, &imm);
                const uint32_t mask = is32 ? 0xFFFFFFFFu : 0xFFFFu;
                t.Each([&](InterpMachine& m) {
                    // Words below the bound in DX but about one in nine;
                    // AX's immediate bound cuts the sum's walk the same way.
                    std::mt19937 pick(5);
                    const uint32_t first = m.Linear(SEG_DS, base);
                    for (uint32_t k = 0; k < kWords + 2; ++k) {
                        const uint32_t word = pick() % 9 == 0 ? 0x7F00u + k % 0x80 : pick() % 0x6000;
                        std::memcpy(m.Ram() + first + 4 * k, &word, 4);
                    }
                    m.cpu.regs[2] = (0x7000 & mask) | (shape.high_dx ? 0xA5A50000u : 0);
                    m.cpu.regs[3] = 0;
                    m.cpu.regs[1] = 0;
                    m.cpu.regs[5] = 0;
                    m.cpu.regs[6] = base;
                });
                t.Place(code);
                const uint32_t out_linear = t.CodeAddress() + uint32_t(out);
                const uint32_t imm_linear = t.CodeAddress() + uint32_t(imm);
                RunChangingBetweenRounds(t, slice, shape.interrupts, kVector, [&](int round) {
                    // INC BX and INC BP by turns: the way out's target is no
                    // longer the code its count was made for.
                    if (shape.rewrite_out && round % 3 == 2)
                        t.Each([&](InterpMachine& m) { m.Ram()[out_linear] ^= 0x43 ^ 0x45; });
                    // The sum's bound moved: its block is made again.
                    if (shape.rewrite_loop && round % 5 == 4)
                        t.Each([&](InterpMachine& m) { m.Ram()[imm_linear + 1] ^= 0x08; });
                });
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT " << t.Dump(t.b.cpu);
                EXPECT_GE(t.a.cpu.regs[6] & mask, base + 4 * kWords) << "walked every word";
                loop_backs += t.a.cpu.dynarec->pentium_run_loop_backs;
                CountLinks(*t.a.cpu.dynarec, &all_steady, &all_alternating);
            }
        }
        SCOPED_TRACE(shape.what);
        // (A near jump back, and a loop across a page's end, leave the
        // block at their jump back: the next pass enters it anew. The
        // handled AAA starts the loop's block outside the run.)
        if (!shape.near_back && !shape.across_page && shape.body != Body::kHandled) {
            EXPECT_GT(loop_backs, 0u) << "no run went on from its jump back";
        }
    }
    EXPECT_GT(all_steady, 0u) << "no loop came back to its start's record";
    EXPECT_GT(all_alternating, 0u) << "no loop alternated between two starts";
}

}  // namespace
