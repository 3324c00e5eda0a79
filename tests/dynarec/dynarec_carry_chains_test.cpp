// ADC and SBB after the ADD, SUB or CMP of a 64-bit sum, difference or
// compare's low halves: the carry comes from the host's flags of that
// operation, whose own flags are left to the exits, or from that operation
// done again on its saved operands where other code came between (loads,
// stores, moves, the slices' ends). Each loop works on data that changes
// from pass to pass (random RAM under a walking pointer) and must stay in
// step with the interpreter on every loop, flat and paged, in the shortest
// slices, with interrupts, and where a load between the two faults.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct CarryCase {
    const char* what;
    // Between mov ecx,passes and dec ecx / jnz; EBX walks the data, EBP is
    // left to the interrupt handler.
    Bytes body;
    // The ADC or SBB follows its writer with nothing between that emits
    // code, so that it reads the host's CF straight (the Pentium's runs
    // with paging off).
    bool straight;
};

const CarryCase kCarryCases[] = {
    {"64-bit sum of registers, the halves side by side",
     {0x8B, 0x03,         // mov eax,[ebx]
      0x8B, 0x53, 0x04,   // mov edx,[ebx+4]
      0x01, 0xC6,         // add esi,eax
      0x11, 0xD7,         // adc edi,edx
      0x83, 0xC3, 0x08},  // add ebx,8
     true},
    {"sum of immediates (the multiply-with-carry step), the low half stored between",
     {0x8B, 0x03,                          // mov eax,[ebx]
      0x8B, 0x53, 0x04,                    // mov edx,[ebx+4]
      0x05, 0x4F, 0x81, 0x67, 0xF7,        // add eax,0F767814Fh
      0x81, 0xD2, 0x7E, 0x7B, 0x05, 0x14,  // adc edx,14057B7Eh
      0x31, 0xC6,                          // xor esi,eax
      0x01, 0xD7,                          // add edi,edx
      0x05, 0x00, 0x00, 0x00, 0x80,        // add eax,80000000h
      0x89, 0x43, 0x7C,                    // mov [ebx+7Ch],eax
      0x83, 0xD2, 0x00,                    // adc edx,0
      0x01, 0xD6,                          // add esi,edx
      0x83, 0xC3, 0x04},                   // add ebx,4
     false},
    {"gcc's sum with moves and a load between the halves",
     {0x8B, 0x03,         // mov eax,[ebx]
      0x8B, 0x53, 0x04,   // mov edx,[ebx+4]
      0x01, 0xF0,         // add eax,esi
      0x89, 0xD6,         // mov esi,edx
      0x8B, 0x53, 0x08,   // mov edx,[ebx+8]
      0x89, 0xF7,         // mov edi,esi
      0x11, 0xD7,         // adc edi,edx
      0x89, 0xC6,         // mov esi,eax
      0x83, 0xC3, 0x04},  // add ebx,4
     false},
    {"64-bit difference, three words, and bytes and words",
     {0x8B, 0x03,              // mov eax,[ebx]
      0x8B, 0x53, 0x04,        // mov edx,[ebx+4]
      0x29, 0xC6,              // sub esi,eax
      0x19, 0xD7,              // sbb edi,edx
      0x83, 0xDA, 0x00,        // sbb edx,0
      0x28, 0xD0,              // sub al,dl
      0x18, 0xF4,              // sbb ah,dh
      0x66, 0x01, 0xC2,        // add dx,ax
      0x66, 0x83, 0xD0, 0x05,  // adc ax,5
      0x01, 0xC6,              // add esi,eax
      0x01, 0xD7,              // add edi,edx
      0x83, 0xC3, 0x04},       // add ebx,4
     true},
    {"64-bit compare: CMP, a constant moved, SBB, and its jump",
     {0x8B, 0x03,                    // mov eax,[ebx]
      0x8B, 0x53, 0x04,              // mov edx,[ebx+4]
      0x39, 0xF0,                    // cmp eax,esi
      0xB8, 0x00, 0x02, 0x00, 0x00,  // mov eax,200h
      0x19, 0xD0,                    // sbb eax,edx
      0x73, 0x02,                    // jae +2
      0x31, 0xC7,                    // xor edi,eax
      0x01, 0xC6,                    // add esi,eax
      0x83, 0xC3, 0x04},             // add ebx,4
     true},
    {"gcc's 64-bit product: the cross product, MUL, its carry read, the high half added, a carry step",
     {0x8B, 0x43, 0x04,                    // mov eax,[ebx+4]
      0x0F, 0xAF, 0xC6,                    // imul eax,esi
      0x89, 0x43, 0x7C,                    // mov [ebx+7Ch],eax
      0x8B, 0x03,                          // mov eax,[ebx]
      0xF7, 0xE7,                          // mul edi
      0x83, 0xD6, 0x00,                    // adc esi,0 (MUL's CF)
      0x03, 0x53, 0x7C,                    // add edx,[ebx+7Ch]
      0x05, 0x4F, 0x81, 0x67, 0xF7,        // add eax,0F767814Fh
      0x81, 0xD2, 0x7E, 0x7B, 0x05, 0x14,  // adc edx,14057B7Eh
      0x31, 0xC6,                          // xor esi,eax
      0x01, 0xD7,                          // add edi,edx
      0x83, 0xC3, 0x04},                   // add ebx,4
     true},
    {"logic operations clear the carry; INC keeps an older one",
     {0x8B, 0x03,         // mov eax,[ebx]
      0x8B, 0x53, 0x04,   // mov edx,[ebx+4]
      0x31, 0xD0,         // xor eax,edx
      0x11, 0xC6,         // adc esi,eax
      0x01, 0xD7,         // add edi,edx
      0x40,               // inc eax
      0x11, 0xC7,         // adc edi,eax
      0x21, 0xD0,         // and eax,edx
      0x19, 0xC6,         // sbb esi,eax
      0x83, 0xC3, 0x04},  // add ebx,4
     true},
};

void Prepare(Twin& t, const CarryCase& c, Mode mode, uint16_t passes) {
    // (Blocks made once the loop's start is counted: the loop one block.)
    t.a.cpu.dynarec->compile_threshold = 3;
    t.Place(CountedLoopOf(c.body, passes, false, true));
    // (Flat, from plain RAM into the video page at 40000h late in the loop;
    // paged, in that page.)
    t.Each([&](InterpMachine& m) { m.cpu.regs[3] = mode == Mode::kFlat32 ? 0x3FE80 : 0x40100; });
}

void ExpectCarriesPlanned(Twin& t, const CarryCase& c, Mode mode, Timing timing) {
    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
    if (timing != Timing::kPentium && timing != Timing::kFull486Cached) return;
    EXPECT_GT(t.a.cpu.dynarec->host_carry_plans, 0u) << "no ADC or SBB took the host's carry";
    if (c.straight && timing == Timing::kPentium && mode == Mode::kFlat32) {
        EXPECT_GT(t.a.cpu.dynarec->host_carry_reads, 0u) << "no ADC or SBB read the host's CF straight";
    }
}

TEST(DynarecCarryChains, AdcAndSbbAfterTheirWriterMatchTheInterpreter) {
    for (const CarryCase& c : kCarryCases) {
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
            for (const Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kCycles486, Timing::kFull486,
                                        Timing::kFull486Cached, Timing::kPentium}) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", slices up to " << slice << " cycles");
                    Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    Prepare(t, c, mode, 400);
                    RunLoopToItsHalt(t, slice, false, 0);
                    ASSERT_FALSE(HasFailure());
                    ExpectCarriesPlanned(t, c, mode, timing);
                }
            }
        }
    }
}

TEST(DynarecCarryChains, InterruptsBetweenSlicesSeeTheCarriedFlags) {
    for (const CarryCase& c : kCarryCases) {
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
            for (const Timing timing : {Timing::kFull486Cached, Timing::kPentium}) {
                SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing));
                Twin t(mode, FamilyOf(timing), timing);
                CountingInterruptHandler(t, true, 0x1E);
                Prepare(t, c, mode, 300);
                t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
                const uint32_t handled_before = t.a.cpu.regs[5];
                RunTakingInterrupts(t, 6, 0x1E);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
                EXPECT_NE(t.a.cpu.regs[5], handled_before) << "no interrupt was taken";
                ExpectCarriesPlanned(t, c, mode, timing);
            }
        }
    }
}

// A read from a page that is not present between the two halves: the #PF
// (a shutdown without an IDT) leaves with the ADD's flags, which only the
// exits had, and on the passes before it the ADC took its carry from the
// ADD done again past the read.
TEST(DynarecCarryChains, AFaultBetweenTheHalvesLeavesWithTheLowHalfsFlags) {
    for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached, Timing::kPentium}) {
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice << " cycles");
            Twin t(Mode::kPaged32, FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                const uint32_t pte = 0x51000;  // not present
                std::memcpy(m.Ram() + 0x181000 + 0x51 * 4, &pte, 4);
                m.cpu.FlushTlb();
                m.cpu.regs[3] = 0x50000;
                m.cpu.regs[0] = 0x9ABCDEF0;
                m.cpu.regs[6] = 0x87654321;
            });
            t.a.cpu.dynarec->compile_threshold = 3;
            // add eax,esi ; mov edx,[ebx+40h] ; adc edi,edx ; add ebx,40h
            t.Place(CountedLoopOf({0x01, 0xF0, 0x8B, 0x53, 0x40, 0x11, 0xD7, 0x83, 0xC3, 0x40}, 100, false, true));
            t.RunAndCompare(slice == 5 ? 4000 : 300, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(t.a.cpu.cr2, 0x51000u) << "the read faulted";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u);
            if (timing != Timing::kFull486) {
                EXPECT_GT(t.a.cpu.dynarec->host_carry_plans, 0u);
            }
        }
    }
}

}  // namespace
