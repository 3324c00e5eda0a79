// The target's component count after taken jumps, against the interpreter
// on every run loop: the Pentium's timing reads none, so a relative jump
// (JMP, Jcc, LOOP, JECXZ), short or near, leaves the processor's count as it
// was there, compiled or interpreted, while a CALL still sets it; every other
// loop, the Pentium's without a timing model among them, has every taken
// jump set it (the 486's fetch charge reads it). Loops whose jump back and
// whose way out are each form, real mode, flat and paged 32-bit code, the
// memory waits of the Pentium 133, 166 and 200, slices of 1-6 cycles and of
// up to 300, the code at the way out's target rewritten between rounds to an
// instruction of another count.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

// A count no instruction of these loops has.
constexpr uint32_t kUnset = 0x55;

struct Shape {
    const char* what;
    Bytes back;  // the jump back to the loop's start, its displacement last
    Bytes out;   // the way out, its displacement last (empty: LOOP's own end)
};

// The displacement fields are filled in by LoopOf (one byte after EB, 7x,
// E2 and E3; the operand size's after E9 and 0F 8x).
const Shape kShapes[] = {
    {"JMP short back, JZ short out", {0xEB, 0}, {0x74, 0}}, {"JMP near back, JZ near out", {0xE9}, {0x0F, 0x84}},
    {"JNZ short back, JZ short out", {0x75, 0}, {0x74, 0}}, {"JNZ near back, JZ near out", {0x0F, 0x85}, {0x0F, 0x84}},
    {"JMP short back, JECXZ out", {0xEB, 0}, {0xE3, 0}},    {"LOOP back", {0xE2, 0}, {}},
};

bool IsShortForm(const Bytes& jump) { return jump.size() == 2 && jump[0] != 0x0F; }

// Appends `jump` with its displacement to `to`.
void AppendJump(Bytes& code, const Bytes& jump, bool is32, size_t to) {
    if (IsShortForm(jump)) {
        code.push_back(jump[0]);
        code.push_back(uint8_t(int(to) - int(code.size() + 1)));
        return;
    }
    code.insert(code.end(), jump.begin(), jump.end());
    const unsigned bytes = is32 ? 4 : 2;
    const int32_t displacement = int32_t(to) - int32_t(code.size() + bytes);
    for (unsigned k = 0; k < bytes; ++k) code.push_back(uint8_t(displacement >> (8 * k)));
}

// outer: mov ecx,esi ; top: add ebx,ecx ; [dec ecx ; out-jump target] ;
// back-jump top ; target: mov eax,ebx ; dec edx ; jnz outer ; hlt (the
// 16-bit registers in 16-bit code). Answers the code and the offset of
// `target`.
Bytes LoopOf(const Shape& s, bool is32, size_t* target_at) {
    Bytes code = {0x89, 0xF1};
    const size_t top = code.size();
    code.insert(code.end(), {0x01, 0xCB});
    size_t out_field = 0;
    unsigned out_bytes = 0;
    if (!s.out.empty()) {
        code.push_back(0x49);
        AppendJump(code, s.out, is32, code.size());
        out_bytes = IsShortForm(s.out) ? 1 : (is32 ? 4 : 2);
        out_field = code.size() - out_bytes;
    }
    AppendJump(code, s.back, is32, top);
    const size_t target = code.size();
    if (out_bytes) {
        const int32_t displacement = int32_t(target) - int32_t(out_field + out_bytes);
        for (unsigned k = 0; k < out_bytes; ++k) code[out_field + k] = uint8_t(displacement >> (8 * k));
    }
    code.insert(code.end(), {0x89, 0xD8, 0x4A});
    AppendJump(code, {0x75, 0}, is32, 0);
    code.push_back(0xF4);
    *target_at = target;
    return code;
}

constexpr uint32_t kPasses = 40, kRounds = 6;

struct RunLoop {
    const char* what;
    int family;
    Timing timing;
    uint32_t wait;  // the Pentium's per access (0: ApplyTiming's)
    bool count_unread;
    bool compiles = true;
};

// The Pentium 133's wait per access, and the 166's and 200's by their clock
// ratios.
const RunLoop kLoops[] = {
    {"Pentium 133", 5, Timing::kPentium, 0xC0, true},
    {"Pentium 166", 5, Timing::kPentium, 0xF0, true},
    {"Pentium 200", 5, Timing::kPentium, 0x120, true},
    // (Which the recompiler leaves to the interpreter.)
    {"Pentium without timing", 5, Timing::kBasic, 0, false, false},
    {"386 bus", 3, Timing::kBus386, 0, false},
    {"486 cycle tables", 4, Timing::kCycles486, 0, false},
    {"486 fully timed", 4, Timing::kFull486, 0, false},
    {"486 fully timed, cache on", 4, Timing::kFull486Cached, 0, false},
};

TEST(DynarecPentiumJumpCounts, TakenJumpsLeaveTheCountAloneOnlyWhereTheTimingReadsNone) {
    for (const RunLoop& loop : kLoops) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            const bool is32 = Is32(mode);
            for (const Shape& shape : kShapes) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << shape.what << ", " << loop.what << ", mode " << int(mode)
                                                    << ", slices up to " << slice);
                    Twin t(mode, loop.family, loop.timing);
                    if (loop.timing == Timing::kPentium) PentiumLoopSetUp(t, loop.wait, false, is32, 0);
                    size_t target_at = 0;
                    const Bytes code = LoopOf(shape, is32, &target_at);
                    t.Place(code);
                    const uint32_t target_linear = t.CodeAddress() + uint32_t(target_at);
                    t.Each([&](InterpMachine& m) {
                        m.cpu.regs[1] = 0;
                        m.cpu.regs[2] = kRounds;
                        m.cpu.regs[3] = 0;
                        m.cpu.regs[6] = kPasses;
                        m.cpu.timing_state.jump_target_components = kUnset;
                    });
                    RunChangingBetweenRounds(t, slice, false, 0, [&](int round) {
                        // MOV EAX,EBX and two NOPs by turns at the way out's
                        // target: counts of 2 and 1.
                        if (round % 3 == 1)
                            t.Each([&](InterpMachine& m) {
                                uint8_t* at = m.Ram() + target_linear;
                                const bool mov = at[0] == 0x89;
                                at[0] = mov ? 0x90 : 0x89;
                                at[1] = mov ? 0x90 : 0xD8;
                            });
                    });
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted) << "ran to the HLT " << t.Dump(t.b.cpu);
                    EXPECT_EQ(t.b.cpu.regs[3] & 0xFFFF, kRounds * kPasses * (kPasses + 1) / 2);
                    if (loop.count_unread) {
                        EXPECT_EQ(t.b.cpu.timing_state.jump_target_components, kUnset);
                    } else {
                        EXPECT_NE(t.b.cpu.timing_state.jump_target_components, kUnset);
                    }
                    if (loop.compiles) {
                        EXPECT_GT(t.a.cpu.compiled_instructions_run, 0u);
                    }
                }
            }
        }
    }
}

// With the target's bytes not compared, the limit still is: in 16-bit
// protected mode with CS cut just below the way out's target, the way out
// (LOOP's fall through) raises #GP once the loop's passes are done, and its
// handler ends the program with AL = 13.
TEST(DynarecPentiumJumpCounts, AWayOutPastTheCodeLimitFaults) {
    for (const Timing timing : {Timing::kPentium, Timing::kFull486}) {
        for (const Shape& shape : kShapes) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << shape.what << (timing == Timing::kPentium ? ", Pentium" : ", 486")
                                                << ", slices up to " << slice);
                Twin t(Mode::kProtected16, FamilyOf(timing), timing);
                if (timing == Timing::kPentium) PentiumLoopSetUp(t, 0x120, false, false, 0);
                size_t target_at = 0;
                t.Place(LoopOf(shape, false, &target_at));
                t.Each([&](InterpMachine& m) {
                    PutLimitCutTables(m);
                    m.cpu.regs[0] = 0;
                    m.cpu.regs[1] = 0;
                    m.cpu.regs[2] = 1;
                    m.cpu.regs[3] = 0;
                    m.cpu.regs[6] = kPasses;
                    m.cpu.seg[SEG_CS].limit = m.cpu.eip + uint32_t(target_at) - 1;
                    m.cpu.OnCodeSegmentChanged();
                });
                RunLoopToItsHalt(t, slice, false, 0);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_EQ(t.b.cpu.regs[0] & 0xFF, 13u) << "the way out raised #GP";
                EXPECT_EQ(t.b.cpu.regs[3] & 0xFFFF, kPasses * (kPasses + 1) / 2) << "after every pass";
                EXPECT_GT(t.a.cpu.compiled_instructions_run, 0u);
            }
        }
    }
}

// A near CALL and its RET still set the count on the Pentium: call r ; hlt ;
// r: ret.
TEST(DynarecPentiumJumpCounts, CallsStillSetTheCount) {
    for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode));
        Twin t(mode, 5, Timing::kPentium);
        PentiumLoopSetUp(t, 0x120, false, Is32(mode), 0);
        Bytes code = {0xE8, 1, 0};
        if (Is32(mode)) code.insert(code.end(), {0, 0});
        code.insert(code.end(), {0xF4, 0xC3});
        t.Place(code);
        t.Each([&](InterpMachine& m) { m.cpu.timing_state.jump_target_components = kUnset; });
        t.RunAndCompare(20, 6);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_NE(t.b.cpu.timing_state.jump_target_components, kUnset);
    }
}

}  // namespace
