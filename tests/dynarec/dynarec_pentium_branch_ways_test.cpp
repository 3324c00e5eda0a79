// Pentium runs whose conditional jumps inside the block go either way on
// data (a byte-compare scan as an LZ matcher runs it: two ways out of the
// run and the jump back to its start), against the interpreter: short and
// near jumps, real mode, flat and paged 32-bit code, the loop across a page
// end, the memory waits of the Pentium 133, 166 and 200, interrupts taken
// mid-loop, the code at a way out rewritten between slices (the jump then
// taken through its routine), slices of 1-6 cycles and of up to 300.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

// The Pentium 133's wait per access, and the 166's and 200's by their
// clock ratios (8.8 cycles).
constexpr uint32_t kWaits[] = {0xC0, 0xF0, 0x120};
constexpr uint8_t kVector = 0x1D;
// The scan's first string at DS:base, the second 1000h bytes after it.
constexpr uint32_t kSecond = 0x1000;
constexpr uint32_t kScanned = 0xC0;
constexpr uint8_t kLongest = 20;

struct Shape {
    const char* what;
    Mode mode;
    bool near_jumps;   // the ways out as 0F 8x forms
    bool across_page;  // the loop's start 8 bytes before a page's end
    bool interrupts;
    bool rewrite;  // the way out's code rewritten between slices
    bool goes_on;  // a run goes on from its jump back
    // `out` goes back to the scan by a short jump (the blocks made from
    // there take in the scan) rather than through SI, which ends them.
    bool back_by_jump = false;
};

const Shape kShapes[] = {
    {"real mode, short jumps", Mode::kReal, false, false, false, false, true},
    {"real mode, back by a jump", Mode::kReal, false, false, false, false, true, true},
    {"real mode, near jumps", Mode::kReal, true, false, false, false, false},
    {"real mode, across a page", Mode::kReal, false, true, false, false, true},
    {"real mode, interrupts", Mode::kReal, false, false, true, false, true},
    {"real mode, the way out rewritten", Mode::kReal, false, false, false, true, true},
    {"flat, short jumps", Mode::kFlat32, false, false, false, false, true},
    {"flat, back by a jump", Mode::kFlat32, false, false, false, false, true, true},
    {"flat, near jumps", Mode::kFlat32, true, false, false, false, false},
    {"flat, across a page", Mode::kFlat32, false, true, false, false, false},
    {"flat, interrupts", Mode::kFlat32, false, false, true, false, true},
    {"flat, near jumps and interrupts", Mode::kFlat32, true, false, true, false, false},
    {"flat, the way out rewritten", Mode::kFlat32, false, false, false, true, true},
    {"paged, across a page", Mode::kPaged32, false, true, false, false, false},
};

// A conditional jump (short 7xh, or near 0F 8xh) to `to` appended.
void AppendJump(Bytes& code, uint8_t short_opcode, bool near_jump, bool is32, size_t to) {
    if (!near_jump) {
        code.push_back(short_opcode);
        code.push_back(uint8_t(int(to) - int(code.size() + 1)));
        return;
    }
    code.insert(code.end(), {0x0F, uint8_t(short_opcode + 0x10)});
    const int32_t displacement = int32_t(to) - int32_t(code.size() + (is32 ? 4 : 2));
    for (unsigned k = 0; k < (is32 ? 4u : 2u); ++k) code.push_back(uint8_t(displacement >> (8 * k)));
}

// [sti] ; (nops) ; top: mov al,[bx+di] ; cmp al,[bx+di+1000h] ; jne out ;
// inc di ; cmp di,20 ; jae out ; lea ax,[bx+di] ; cmp ax,end ; jb top ;
// hlt ; out: inc bx ; xor di,di ; jmp si (or jmp top) (the 32-bit
// registers in 32-bit code). Answers the code, the offset of `out`'s XOR
// and that of `top`.
Bytes ScanLoop(const Shape& s, uint32_t code_linear, uint32_t base, size_t* xor_at, size_t* top_at) {
    const bool is32 = Is32(s.mode);
    Bytes code;
    if (s.interrupts) code.push_back(0xFB);
    if (s.across_page) {
        const uint32_t top = code_linear + uint32_t(code.size());
        code.insert(code.end(), (0x1000 - ((top + 8) & 0xFFF)) & 0xFFF, 0x90);
    }
    const size_t top = code.size();
    if (is32)
        code.insert(code.end(), {0x8A, 0x04, 0x3B, 0x3A, 0x84, 0x3B, 0x00, 0x10, 0x00, 0x00});
    else
        code.insert(code.end(), {0x8A, 0x01, 0x3A, 0x81, 0x00, 0x10});
    std::vector<size_t> outs;
    // (Each way out's displacement is filled in once `out` is known.)
    AppendJump(code, 0x75, s.near_jumps, is32, code.size());
    outs.push_back(code.size());
    code.insert(code.end(), {0x47, 0x83, 0xFF, kLongest});
    AppendJump(code, 0x73, s.near_jumps, is32, code.size());
    outs.push_back(code.size());
    if (is32)
        code.insert(code.end(), {0x8D, 0x04, 0x3B});
    else
        code.insert(code.end(), {0x8D, 0x01});
    code.push_back(0x3D);
    const uint32_t end = base + kScanned;
    for (unsigned k = 0; k < (is32 ? 4u : 2u); ++k) code.push_back(uint8_t(end >> (8 * k)));
    AppendJump(code, 0x72, false, is32, top);
    code.push_back(0xF4);
    const size_t out = code.size();
    for (const size_t after : outs) {
        const int32_t displacement = int32_t(out) - int32_t(after);
        const unsigned bytes = s.near_jumps ? (is32 ? 4 : 2) : 1;
        for (unsigned k = 0; k < bytes; ++k) code[after - bytes + k] = uint8_t(displacement >> (8 * k));
    }
    code.push_back(0x43);
    *xor_at = code.size();
    code.insert(code.end(), {0x31, 0xFF});
    if (s.back_by_jump)
        AppendJump(code, 0xEB, false, is32, top);
    else
        code.insert(code.end(), {0xFF, 0xE6});
    *top_at = top;
    return code;
}

TEST(DynarecPentiumBranchWays, ScanLoopsLeavingEitherWayMatchTheInterpreter) {
    for (const Shape& shape : kShapes) {
        const bool is32 = Is32(shape.mode);
        uint64_t loop_backs = 0, branches = 0;
        for (const uint32_t wait : kWaits) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << shape.what << ", wait " << wait << ", slices up to " << slice);
                Twin t(shape.mode, 5, Timing::kPentium);
                PentiumLoopSetUp(t, wait, shape.interrupts, is32, kVector);
                const uint32_t base = is32 ? 0x30000 : 0x100;
                size_t xor_at = 0, top = 0;
                const Bytes code = ScanLoop(shape, t.CodeAddress(), base, &xor_at, &top);
                const uint32_t top_eip = t.a.cpu.eip + uint32_t(top);
                t.Each([&](InterpMachine& m) {
                    // The second string the first one with about one byte
                    // in six changed: the scan stops at a difference, at its
                    // longest or at the end.
                    std::mt19937 pick(11);
                    const uint32_t first = m.Linear(SEG_DS, base);
                    for (uint32_t k = 0; k < kScanned + 2 * kLongest; ++k) {
                        const uint8_t byte = m.Ram()[first + k];
                        m.Ram()[first + kSecond + k] = pick() % 6 == 0 ? uint8_t(byte ^ 0x5A) : byte;
                    }
                    m.cpu.regs[3] = base;
                    m.cpu.regs[6] = top_eip;
                    m.cpu.regs[7] = 0;
                });
                t.Place(code);
                const uint32_t xor_linear = t.CodeAddress() + uint32_t(xor_at);
                RunChangingBetweenRounds(t, slice, shape.interrupts, kVector, [&](int round) {
                    // XOR DI,DI and SUB DI,DI by turns: the ways out's
                    // target is no longer the code their counts were made
                    // for.
                    if (shape.rewrite && round % 3 == 2)
                        t.Each([&](InterpMachine& m) { m.Ram()[xor_linear] ^= 0x31 ^ 0x29; });
                });
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "ran to the scan's HLT " << t.Dump(t.b.cpu);
                EXPECT_GE(t.a.cpu.regs[3] & (is32 ? 0xFFFFFFFFu : 0xFFFFu), base + kScanned - kLongest);
                loop_backs += t.a.cpu.dynarec->pentium_run_loop_backs;
                branches += t.a.cpu.dynarec->pentium_run_branches;
            }
        }
        SCOPED_TRACE(shape.what);
        EXPECT_GT(branches, 0u) << "no way out joined a run";
        if (shape.goes_on) {
            EXPECT_GT(loop_backs, 0u) << "no run went on from its jump back";
        }
    }
}

}  // namespace
