// The run loops' stretches of cached instructions with compiled blocks on:
// a stretch runs on past jump targets that have no block, counting their
// arrivals, and ends where a transfer reaches a block or makes one due, so
// blocks are made and entered where they would be without stretches. Each
// program runs on a machine with blocks and on one interpreting, and both
// must end in the same state.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Twenty 16-bit register forms that every stretch takes:
// ADD AX,DX ; INC DI ; SUB SI,AX.
void AppendStraightCode(Bytes& code) {
    for (int i = 0; i < 20; ++i) code.insert(code.end(), {0x01, 0xD0, 0x47, 0x29, 0xC6});
}

// A machine with blocks and one interpreting, on the same timing.
struct Pair {
    InterpMachine compiled, interpreted;
    CpuTiming tc, ti;
    std::vector<uint8_t> kinds = TestPageKinds();

    explicit Pair(Timing timing) : compiled(FamilyOf(timing)), interpreted(FamilyOf(timing)) {
        EXPECT_TRUE(compiled.cpu.SetDynarec(true));
        compiled.cpu.dynarec->min_instructions = 1;
        ApplyTiming(compiled, tc, timing, kinds);
        ApplyTiming(interpreted, ti, timing, kinds);
    }

    void Place(const Bytes& code) {
        for (InterpMachine* m : {&compiled, &interpreted}) {
            std::memcpy(m->Ram() + m->Linear(SEG_CS, m->cpu.eip), code.data(), code.size());
            m->cpu.fetch.length = 0;
            m->cpu.regs[2] = 3;
        }
    }

    // Runs both to their HLT in long slices, where stretches run far.
    void RunToEnd() {
        for (InterpMachine* m : {&compiled, &interpreted}) {
            for (int i = 0; i < 1000 && !m->cpu.halted; ++i) {
                StepResult r;
                m->context.start_cycles = 0;
                m->cpu.Run(r, 50000, &m->context, false);
            }
            ASSERT_TRUE(m->cpu.halted);
        }
        const Cpu& a = compiled.cpu;
        const Cpu& b = interpreted.cpu;
        EXPECT_EQ(a.eip, b.eip);
        EXPECT_EQ(a.eflags, b.eflags);
        for (int r = 0; r < 8; ++r) EXPECT_EQ(a.regs[r], b.regs[r]) << "register " << r;
        ExpectSameTimingState(a, b);
    }
};

const Timing kTimings[] = {Timing::kBasic,     Timing::kPentium, Timing::kBus386,
                           Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached};

TEST(DynarecStretch, LoopAfterALongStretchGetsItsBlock) {
    // MOV BX,10 ; outer: straight code ; MOV CX,50 ; inner: ADD AX,DX ;
    // DEC CX ; JNZ inner ; DEC BX ; JNZ outer ; HLT. The outer loop's head
    // arrives 9 times, below the threshold, so every outer pass runs its
    // straight code as a stretch; the inner loop's head reaches it in the
    // first pass and is entered as a block in every pass after.
    Bytes code = {0xBB, 10, 0};
    const size_t outer = code.size();
    AppendStraightCode(code);
    code.insert(code.end(), {0xB9, 50, 0, 0x01, 0xD0, 0x49, 0x75, 0xFB, 0x4B, 0x75});
    code.push_back(uint8_t(int(outer) - int(code.size() + 1)));
    code.push_back(0xF4);
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "timing " << int(timing));
        Pair p(timing);
        p.compiled.cpu.dynarec->compile_threshold = 20;
        p.Place(code);
        p.RunToEnd();
        ASSERT_FALSE(HasFatalFailure());
        // The inner loop's three instructions, 50 passes in each of the last nine outer passes.
        EXPECT_GE(p.compiled.cpu.compiled_instructions_run, 9u * 50 * 3);
        // The straight code was not compiled: its head never became due.
        EXPECT_LT(p.compiled.cpu.compiled_instructions_run, 10u * 50 * 3 + 9 * 2 + 10);
    }
}

TEST(DynarecStretch, StretchStopsAtAJumpTargetWithABlock) {
    // MOV BX,12 ; outer: straight code ; MOV CX,1 ; JMP SHORT target ; NOP ;
    // NOP ; target: ADD SI,DX ; INC DI ; DEC CX ; JNZ target ; DEC BX ;
    // JNZ outer ; HLT. The block at the target is made before the run, by
    // a pass that loops there; in the run nothing else reaches the
    // threshold, so every outer pass's stretch must leave at its JMP for
    // the block to run what follows.
    Bytes code = {0xBB, 12, 0};
    const size_t outer = code.size();
    AppendStraightCode(code);
    code.insert(code.end(), {0xB9, 1, 0, 0xEB, 2, 0x90, 0x90});
    const size_t target = code.size();
    code.insert(code.end(), {0x01, 0xD6, 0x47, 0x49, 0x75, 0xFA, 0x4B, 0x75});
    code.push_back(uint8_t(int(outer) - int(code.size() + 1)));
    code.push_back(0xF4);
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "timing " << int(timing));
        Pair p(timing);
        p.Place(code);
        Cpu& c = p.compiled.cpu;
        c.dynarec->compile_threshold = 4;
        for (InterpMachine* m : {&p.compiled, &p.interpreted}) {
            const uint32_t start = m->cpu.eip;
            m->cpu.eip = start + uint32_t(target);
            m->cpu.regs[1] = 20;
            m->cpu.regs[3] = 1;
            for (int i = 0; i < 100 && !m->cpu.halted; ++i) {
                StepResult r;
                m->context.start_cycles = 0;
                m->cpu.Run(r, 1000, &m->context, false);
            }
            ASSERT_TRUE(m->cpu.halted);
            m->cpu.halted = 0;
            m->cpu.UpdateSlowPathFlag();
            m->cpu.eip = start;
        }
        ASSERT_EQ(c.dynarec->blocks_compiled, 1u);
        c.compiled_instructions_run = 0;
        c.dynarec->compile_threshold = 1000000;
        p.RunToEnd();
        ASSERT_FALSE(HasFatalFailure());
        // ADD, INC, DEC and the JNZ not taken, at least, in each pass.
        EXPECT_GE(c.compiled_instructions_run, 12u * 4);
        EXPECT_EQ(c.dynarec->blocks_compiled, 1u);
    }
}

}  // namespace
