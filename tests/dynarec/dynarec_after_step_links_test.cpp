// A block whose last instruction went through the ordinary dispatch (a form
// it declined) goes on into the block at the next EIP without the run
// loop, where the loop's next turn would only have entered that block. On
// every run loop, in slices of 1-6 cycles and of 300, the twins stay in
// step with the interpreter, and with 300-cycle slices the run loop enters
// blocks about once a slice rather than once a pass; a step that delivered
// a fault is not gone on from, so that the run loop reports it.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

constexpr Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                               Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

struct AfterStepCase {
    const char* what;
    Bytes body;     // the loop's body, CX left alone
    Bytes routine;  // placed 40h bytes past the code, its offset in EDI
};

// mov cx,passes ; body ; loop body ; hlt, the routine 40h bytes on.
Bytes LoopWith(const AfterStepCase& c, uint16_t passes) {
    Bytes code = {0xB9, uint8_t(passes), uint8_t(passes >> 8)};
    code.insert(code.end(), c.body.begin(), c.body.end());
    code.insert(code.end(), {0xE2, uint8_t(-int(c.body.size() + 2)), 0xF4});
    code.resize(0x40, 0x90);
    code.insert(code.end(), c.routine.begin(), c.routine.end());
    return code;
}

TEST(DynarecAfterStepLinks, BlocksEndingInADispatchedFormGoOnIntoTheNextBlock) {
    const AfterStepCase cases[] = {
        // mov ax,ss ; mov ss,ax ; push si (in the shadow) ; pop si ; add dx,ax
        {"a PUSH in MOV SS's shadow", {0x8C, 0xD0, 0x8E, 0xD0, 0x56, 0x5E, 0x01, 0xC2}, {}},
        // mov ax,ss ; mov ss,ax ; jmp short +0 (in the shadow) ; xor dx,si ; add dx,ax
        {"a JMP in MOV SS's shadow", {0x8C, 0xD0, 0x8E, 0xD0, 0xEB, 0x00, 0x31, 0xF2, 0x01, 0xC2}, {}},
        // call edi (32-bit) ; add dx,ax ; the routine: add ax,dx ; ret (32-bit)
        {"a 32-bit CALL through a register", {0x66, 0xFF, 0xD7, 0x01, 0xC2}, {0x01, 0xD0, 0x66, 0xC3}},
    };
    const uint16_t passes = 200;
    for (const AfterStepCase& c : cases) {
        for (const Timing timing : kTimings) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", loop " << int(timing) << ", slices up to " << slice << " cycles");
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                const uint32_t routine = t.a.cpu.eip + 0x40;
                t.Each([&](InterpMachine& m) { m.cpu.regs[7] = routine; });
                t.Place(LoopWith(c, passes));
                t.RunAndCompare(slice == 6 ? 20000 : 2000, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                if (slice == 300) {
                    EXPECT_LT(t.a.cpu.dynarec->run_loop_entries, passes / 2u) << "the run loop entered every pass";
                }
            }
        }
    }
}

// A repeated string whose element faults inside a block, on a machine that
// delivers exceptions without ending the run: the block leaves after the
// step that delivered the fault, and the run loop reports it in the run's
// result, as the interpreter's run does, rather than going on into the
// handler's block. The #GP handler moves both indexes to 1000h and the
// string goes on from there.
TEST(DynarecAfterStepLinks, AFaultInARepeatedStringIsReportedBeforeTheHandlerRuns) {
    // mov bp,12 ; top: mov si,0FFF1h ; mov di,3000h ; mov cx,8 ; rep movsw ;
    // add dx,ax ; dec bp ; jnz top ; hlt
    const Bytes code = {0xBD, 12,   0,    0xBE, 0xF1, 0xFF, 0xBF, 0x00, 0x30, 0xB9,
                        0x08, 0x00, 0xF3, 0xA5, 0x01, 0xC2, 0x4D, 0x75, 0xEE, 0xF4};
    for (const Timing timing : kTimings) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice << " cycles");
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) { m.cpu.fast_exceptions = 1; });
            RealHandler(t, 13, {0xBE, 0x00, 0x10, 0xBF, 0x00, 0x10});
            t.Place(code);
            t.RunAndCompare(slice == 6 ? 20000 : 2000, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
        }
    }
}

}  // namespace
