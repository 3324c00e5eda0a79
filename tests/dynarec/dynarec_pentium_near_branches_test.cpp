// Near conditional jumps (0F 8x) inside Pentium runs, charged from their
// facts either way, and inside the fully timed 486 runs, against the
// interpreter: a backward one (predicted
// taken) and forward ones (predicted not taken) that go either way on the
// data, read past a move and past another jump, pairing with what lies
// around them, more jumps than one run holds, flat and paged 32-bit code,
// the memory waits of the Pentium 133 and 200, interrupts taken mid-loop,
// a store into the loop's own bytes past the jumps (the run left there,
// the jumps before it settled one by one), slices of 1-6 cycles and of up
// to 300.

#include <gtest/gtest.h>

#include <random>

#include "dynarec_twin.h"

namespace {

constexpr uint8_t kVector = 0x1D;
constexpr uint32_t kData = 0x30000;
constexpr uint32_t kPasses = 300;

struct Shape {
    const char* what;
    Mode mode;
    bool interrupts;
    // A fourth jump in the loop: more than a run's memo holds, so the run
    // ends before it and the rest goes on one by one.
    bool fourth_jump;
    // mov byte [test's immediate],3 after the move: the same byte again.
    bool own_store = false;
    // The tails after `over` and `low` closed by a near JNZ top, which ends
    // their blocks.
    bool near_tails = false;
    // The first tail closed by a near JNZ top as well, back to its block's
    // start, and a MOV after each closing jump, run only after the last
    // pass: the blocks at `over` and `low`, made before it ever ran, end in
    // their near jumps elsewhere.
    bool near_closes = false;
};

const Shape kShapes[] = {
    {"flat", Mode::kFlat32, false, false},
    {"flat, four jumps", Mode::kFlat32, false, true},
    {"flat, interrupts", Mode::kFlat32, true, false},
    {"flat, a store into its own bytes", Mode::kFlat32, false, false, true},
    {"flat, a store into its own bytes, interrupts", Mode::kFlat32, true, true, true},
    {"flat, near jumps ending the tails", Mode::kFlat32, false, false, false, true},
    {"flat, near jumps ending the tails, interrupts", Mode::kFlat32, true, true, true, true},
    {"paged, near jumps ending the tails", Mode::kPaged32, false, false, false, true},
    {"paged", Mode::kPaged32, false, false},
    {"paged, interrupts", Mode::kPaged32, true, true},
    {"flat, near jumps closing every tail", Mode::kFlat32, false, false, false, true, true},
    {"flat, near jumps closing every tail, four jumps, interrupts", Mode::kFlat32, true, true, false, true, true},
    {"flat, near jumps closing every tail, a store into its own bytes", Mode::kFlat32, false, false, true, true, true},
    {"paged, near jumps closing every tail, interrupts", Mode::kPaged32, true, false, false, true, true},
};

// A near Jcc (0F 80+cc) to `to` appended.
void AppendNear(Bytes& code, uint8_t cc, size_t to) {
    code.insert(code.end(), {0x0F, uint8_t(0x80 | cc)});
    const int32_t displacement = int32_t(to) - int32_t(code.size() + 4);
    for (unsigned k = 0; k < 4; ++k) code.push_back(uint8_t(displacement >> (8 * k)));
}

// [sti] ; jmp top ; back: add ebx,3 ; jmp top ;
// top: mov eax,[esi] ; add esi,4 ; cmp eax,edx ; jl back ; mov ecx,eax ;
// [mov byte [own],3 ;] ja over ; lea ecx,[ecx+eax*2] ; test al,3 (own: its
// immediate) ; je low ; [test al,4 ; jne low ;]
// xor ebx,ecx ; dec edi ; jnz top (near: closes) ; [mov eax,ebx (closes) ;] hlt ;
// over: add ebx,ecx ; dec edi ; jnz top (near: tails) ; [mov eax,ebx ;] hlt ;
// low: sub ebx,eax ; dec edi ; jnz top (near: tails) ; [mov eax,ebx ;] hlt
Bytes NearLoop(const Shape& s, uint32_t code_linear) {
    Bytes code;
    if (s.interrupts) code.push_back(0xFB);
    code.insert(code.end(), {0xEB, 0x05});
    const size_t back = code.size();
    code.insert(code.end(), {0x83, 0xC3, 0x03, 0xEB, 0x00});
    const size_t top = code.size();
    code[back + 4] = uint8_t(top - (back + 5));
    code.insert(code.end(), {0x8B, 0x06, 0x83, 0xC6, 0x04, 0x39, 0xD0});
    AppendNear(code, 0xC, back);
    code.insert(code.end(), {0x89, 0xC1});
    const size_t store = code.size();
    if (s.own_store) code.insert(code.end(), {0xC6, 0x05, 0, 0, 0, 0, 0x03});
    std::vector<size_t> to_over, to_low;
    AppendNear(code, 0x7, code.size());
    to_over.push_back(code.size());
    code.insert(code.end(), {0x8D, 0x0C, 0x41, 0xA8, 0x03});
    if (s.own_store) {
        const uint32_t own = code_linear + uint32_t(code.size() - 1);
        for (unsigned k = 0; k < 4; ++k) code[store + 2 + k] = uint8_t(own >> (8 * k));
    }
    AppendNear(code, 0x4, code.size());
    to_low.push_back(code.size());
    if (s.fourth_jump) {
        code.insert(code.end(), {0xA8, 0x04});
        AppendNear(code, 0x5, code.size());
        to_low.push_back(code.size());
    }
    const auto close = [&](bool near_jump) {
        code.push_back(0x4F);
        if (near_jump) {
            AppendNear(code, 0x5, top);
        } else {
            code.push_back(0x75);
            code.push_back(uint8_t(int(top) - int(code.size() + 1)));
        }
        if (s.near_closes) code.insert(code.end(), {0x89, 0xD8});
        code.push_back(0xF4);
    };
    code.insert(code.end(), {0x31, 0xCB});
    close(s.near_closes);
    const auto patch = [&](const std::vector<size_t>& afters) {
        for (const size_t after : afters) {
            const int32_t displacement = int32_t(code.size()) - int32_t(after);
            for (unsigned k = 0; k < 4; ++k) code[after - 4 + k] = uint8_t(displacement >> (8 * k));
        }
    };
    patch(to_over);
    code.insert(code.end(), {0x01, 0xCB});
    close(s.near_tails);
    patch(to_low);
    code.insert(code.end(), {0x29, 0xC3});
    close(s.near_tails);
    return code;
}

// Runs a shape's loop over data picked from seed in lockstep, in slices up
// to slice cycles (taking interrupts where the shape does), to its HLT.
void RunNearLoop(Twin& t, const Shape& shape, uint32_t seed, uint32_t slice) {
    t.Each([&](InterpMachine& m) {
        // Signed halves either side of EDX, and low bits of every kind: each
        // jump goes either way.
        std::mt19937 pick(seed);
        for (uint32_t k = 0; k < 16 * kPasses; ++k) {
            const uint32_t v = uint32_t(pick());
            std::memcpy(m.Ram() + kData + 4 * k, &v, 4);
        }
        m.cpu.regs[2] = 0x20000000;
        m.cpu.regs[3] = 0;
        m.cpu.regs[6] = kData;
        m.cpu.regs[7] = kPasses;
    });
    t.Place(NearLoop(shape, t.CodeAddress()));
    if (shape.interrupts) {
        RunTakingInterrupts(t, slice, kVector);
    } else {
        t.RunAndCompare(slice == 6 ? 40000 : 600, slice);
    }
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_TRUE(t.b.cpu.halted) << "ran to a HLT " << t.Dump(t.b.cpu);
    EXPECT_EQ(t.a.cpu.regs[7], 0u) << "the loop ran every pass";
}

TEST(DynarecPentiumNearBranches, NearJumpsInsideRunsMatchTheInterpreter) {
    for (const Shape& shape : kShapes) {
        uint64_t branches = 0;
        for (const uint32_t wait : {0xC0u, 0x120u}) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << shape.what << ", wait " << wait << ", slices up to " << slice);
                Twin t(shape.mode, 5, Timing::kPentium);
                PentiumLoopSetUp(t, wait, shape.interrupts, true, kVector);
                RunNearLoop(t, shape, 23, slice);
                ASSERT_FALSE(HasFatalFailure());
                branches += t.a.cpu.dynarec->pentium_run_near_branches;
            }
        }
        SCOPED_TRACE(shape.what);
        if (shape.mode == Mode::kFlat32) {
            EXPECT_GT(branches, 0u) << "no near jump joined a run";
        } else {
            EXPECT_EQ(branches, 0u) << "a near jump joined a run with paging on";
        }
    }
}

// The same loops in the fully timed 486 loop, the cache off and on: each
// near jump not taken a member its run goes on past, taken leaving it (in
// line to its target's block, or one by one from the jump), and one ending
// its block the run's last member, back to the block's start or elsewhere,
// flat and paged.
TEST(DynarecPentiumNearBranches, NearJumpsInside486RunsMatchTheInterpreter) {
    for (const Shape& shape : kShapes) {
        uint64_t branches = 0, chained = 0, closings = 0;
        for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached}) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << shape.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t(shape.mode, 4, timing);
                t.a.cpu.dynarec->compile_threshold = 3;
                if (shape.interrupts) CountingInterruptHandler(t, true, kVector);
                RunNearLoop(t, shape, 29, slice);
                ASSERT_FALSE(HasFatalFailure());
                branches += t.a.cpu.dynarec->timed_run_near_branches;
                chained += t.a.cpu.dynarec->timed_run_branches_chained;
                closings += t.a.cpu.dynarec->timed_run_near_closings;
            }
        }
        SCOPED_TRACE(shape.what);
        EXPECT_GT(branches, 0u) << "no near jump joined a 486 run";
        EXPECT_GT(chained, 0u) << "no taken jump left its 486 run in line";
        if (shape.near_closes) {
            EXPECT_GT(closings, 0u) << "no near jump closed a 486 run";
        }
    }
}

}  // namespace
