// A fully timed 486 run's conditional jump right after a compare reads the
// host's flags of that compare, short or near (0F 8x), whether or not it was
// taken before its block was made: taken, its way out in line works the
// compare's flags out from the slot the compare left, and not taken, the
// flags the jump does not read stay owed to the exits after it (a near
// jump writes none); so do later jumps on the same compare's flags. Each
// case runs the same loop compiled and interpreted (dynarec_twin.h) and
// compares the machines after every slice; the code at each jump's target
// reads every status flag the compare left.

#include <gtest/gtest.h>

#include <cstring>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

// Flat 32-bit, ECX passes over random dwords from 30000h, EBX alternating
// between a page of plain RAM and one of another kind:
//   start: mov esi,30000h ; xor edx,edx
//   top:   mov eax,[esi] ; add esi,4
//          cmp eax,40000000h ; jb low           (short, taken on a quarter)
//          cmp al,0C0h ; jl near away            (near, taken on a quarter)
//          mov edi,[ebx] ; add edx,edi            (the read may leave the
//          xor ebx,1000h                           run owing the CMP's flags)
//   next:  dec ecx ; jnz top ; hlt
//   low:   pushfd ; pop edi ; and edi,8D5h ; add edx,edi ; jmp next
//          (130 bytes of padding)
//   away:  pushfd ; pop edi ; and edi,8D5h ; xor edx,edi ; jmp near next
Bytes BranchFlagsLoop() {
    Bytes code = {0xBE, 0x00, 0x00, 0x03, 0x00, 0x31, 0xD2, 0x8B, 0x06, 0x83, 0xC6, 0x04, 0x3D, 0x00,
                  0x00, 0x00, 0x40, 0x72, 0x16, 0x3C, 0xC0, 0x0F, 0x8C, 0x9C, 0x00, 0x00, 0x00, 0x8B,
                  0x3B, 0x01, 0xFA, 0x81, 0xF3, 0x00, 0x10, 0x00, 0x00, 0x49, 0x75, 0xDF, 0xF4, 0x9C,
                  0x5F, 0x81, 0xE7, 0xD5, 0x08, 0x00, 0x00, 0x01, 0xFA, 0xEB, 0xF0};
    code.resize(code.size() + 130, 0);
    Append(code, {0x9C, 0x5F, 0x81, 0xE7, 0xD5, 0x08, 0x00, 0x00, 0x31, 0xFA, 0xE9, 0x5F, 0xFF, 0xFF, 0xFF});
    return code;
}
constexpr uint32_t kAt = 0x20100, kHalt = 0x28, kPlain = 0x40800, kOtherKindPage = 0x41;

// Compares after one jump on the same compare's flags, each later jump
// taken to a handler that reads every status flag (the first pass over
// random dwords from 30000h, EBX alternating as above):
//   top:   mov eax,[esi] ; add esi,4
//          cmp al,0C0h ; je eq ; mov edi,eax ; ja near above
//                                   (a move between, near after short)
//          cmp ah,0A0h ; jl less ; jb near below
//                                   (signed then carry, nothing between)
//          test ah,6 ; je zero ; mov edi,ecx ; jp near parity
//                                   (a logic writer, whose AF is cleared)
//          mov edi,[ebx] ; add edx,edi ; xor ebx,1000h
//   next:  dec ecx ; jnz top ; hlt
//   eq, less, zero (short) and above, below, parity (130 bytes on, near):
//          pushfd ; pop edi ; and edi,8D5h ; (mix into EDX) ; jmp next
Bytes JumpChainLoop() {
    Bytes code = {0xBE, 0x00, 0x00, 0x03, 0x00, 0x31, 0xD2, 0x8B, 0x06, 0x83, 0xC6, 0x04, 0x3C, 0xC0, 0x74, 0x2E, 0x89,
                  0xC7, 0x0F, 0x87, 0xCF, 0x00, 0x00, 0x00, 0x80, 0xFC, 0xA0, 0x7C, 0x2D, 0x0F, 0x82, 0xD3, 0x00, 0x00,
                  0x00, 0xF6, 0xC4, 0x06, 0x74, 0x2E, 0x89, 0xCF, 0x0F, 0x8A, 0xD8, 0x00, 0x00, 0x00, 0x8B, 0x3B, 0x01,
                  0xFA, 0x81, 0xF3, 0x00, 0x10, 0x00, 0x00, 0x49, 0x75, 0xCA, 0xF4, 0x9C, 0x5F, 0x81, 0xE7, 0xD5, 0x08,
                  0x00, 0x00, 0x01, 0xFA, 0xEB, 0xF0, 0x9C, 0x5F, 0x81, 0xE7, 0xD5, 0x08, 0x00, 0x00, 0x29, 0xFA, 0xEB,
                  0xE4, 0x9C, 0x5F, 0x81, 0xE7, 0xD5, 0x08, 0x00, 0x00, 0xC1, 0xC2, 0x03, 0x31, 0xFA, 0xEB, 0xD5};
    code.resize(code.size() + 130, 0);
    Append(code,
           {0x9C, 0x5F, 0x81, 0xE7, 0xD5, 0x08, 0x00, 0x00, 0x31, 0xFA, 0xE9, 0x44, 0xFF, 0xFF, 0xFF, 0x9C, 0x5F,
            0x81, 0xE7, 0xD5, 0x08, 0x00, 0x00, 0x6B, 0xD2, 0x03, 0x01, 0xFA, 0xE9, 0x32, 0xFF, 0xFF, 0xFF, 0x9C,
            0x5F, 0x81, 0xE7, 0xD5, 0x08, 0x00, 0x00, 0xC1, 0xCA, 0x05, 0x01, 0xFA, 0xE9, 0x20, 0xFF, 0xFF, 0xFF});
    return code;
}
constexpr uint32_t kChainHalt = 0x3D;

// Runs code (HLT at halt) on each 486 model's fully timed loops and the
// cycle-table loop (which keeps its EFLAGS as before), flat and paged, the
// blocks made at the first arrival (no jump taken yet) and after 40 (every
// jump taken), the second read's page ROM or plain RAM between rounds, in
// slices of 1-6 and of up to 300 cycles and whole, and with interrupts
// between slices, comparing with the interpreter after every slice. The
// sum of counter over the fully timed loops' recompilers. passes: ECX at the
// start, a fifth of it with interrupts.
uint64_t RunOnTimed486Loops(const Bytes& code, uint32_t halt, uint64_t Dynarec::*counter, uint32_t passes = 3000) {
    constexpr uint8_t kVector = 0x1E;
    uint64_t counted = 0;
    for (const TimedModel& model : kTimedModels) {
        if (model.sx386 || model.pentium_wait) continue;
        for (const Timing loop : model.loops)
            for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
                for (const uint32_t threshold : {1u, 40u})
                    for (const uint32_t slice : {6u, 300u, 3000u})
                        for (const bool interrupts : {false, true}) {
                            if (interrupts && slice == 3000) continue;
                            SCOPED_TRACE(testing::Message() << model.name << ", loop " << int(loop) << ", mode "
                                                            << int(mode) << ", made after " << threshold << ", slices "
                                                            << slice << (interrupts ? ", interrupts" : ""));
                            Twin t(mode, FamilyOf(loop), loop);
                            UseTimedModel(t, model);
                            t.a.cpu.dynarec->compile_threshold = threshold;
                            t.Each([&](InterpMachine& m) {
                                m.cpu.regs[1] = interrupts ? passes / 5 : passes;
                                m.cpu.regs[3] = kPlain;
                                m.cpu.eip = kAt;
                            });
                            t.Place(code, kAt);
                            const uint8_t plain_kind = t.kinds[kOtherKindPage];
                            MapPageKind(t, kOtherKindPage, PAGE_KIND_ROM);
                            if (interrupts) {
                                CountingInterruptHandler(t, true, kVector);
                                t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
                                RunTakingInterrupts(t, slice, kVector);
                                if (testing::Test::HasFatalFailure()) return counted;
                            } else {
                                for (int round = 0; round < 400 && !t.b.cpu.halted; ++round) {
                                    t.RunAndCompare(slice == 3000 ? 2 : slice == 300 ? 20 : 400, slice, slice != 3000);
                                    if (testing::Test::HasFatalFailure()) return counted;
                                    MapPageKind(t, kOtherKindPage, (round & 1) ? uint8_t(PAGE_KIND_ROM) : plain_kind);
                                }
                            }
                            EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
                            EXPECT_EQ(t.b.cpu.eip, kAt + halt + 1);
                            const Dynarec& d = *t.a.cpu.dynarec;
                            EXPECT_GT(d.block_instructions, 1000u) << "the loop ran compiled";
                            if (loop != Timing::kCycles486) counted += d.*counter;
                        }
    }
    return counted;
}

}  // namespace

// A compare, then a conditional jump right after it, short or near, made
// before and after its jumps were taken.
TEST(DynarecBranchHostFlags, CompareAndJumpTakenBeforeTheBlockWasMadeMatchTheInterpreter) {
    EXPECT_GT(RunOnTimed486Loops(BranchFlagsLoop(), kHalt, &Dynarec::timed_run_near_host_branches), 0u)
        << "no near jump read the host's flags";
}

// Later jumps on the same compare's flags, past a move or straight after
// the first: each branches on the host's flags too, and its taken way takes
// them into EFLAGS (the logic writer's AF cleared); the way on owes them to
// the read's refusal until the next writer.
TEST(DynarecBranchHostFlags, LaterJumpsOnOneCompareMatchTheInterpreter) {
    EXPECT_GT(RunOnTimed486Loops(JumpChainLoop(), kChainHalt, &Dynarec::timed_run_reread_host_branches, 1000), 0u)
        << "no later jump read the compare's host flags";
}
