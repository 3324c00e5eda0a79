// A loop of 16-bit code whose every instruction carries the operand-size
// prefix, the address-size prefix or both (C16PFX's inner loop): registers
// stored by one instruction and read by the next across the fully timed
// 486 run's access checks, charges and ways out, the push and pop between,
// the check of a next page's bytes, against the interpreter on every run
// loop, in real mode and 16-bit protected mode, inside 64 KiB, past it and
// past a 4 KiB limit, with the loop's code rewritten between slices.

#include <gtest/gtest.h>

#include <cstring>

#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// The selector loaded into DS, then the loop: ESI walking from its start
// to the compare's bound. The offsets in the loop's body of the bytes
// rewritten between slices.
constexpr uint32_t kPrologue = 5;
constexpr uint32_t kXorImmediate = 9 + 5 + 6 + 4 + 3 + 3;        // of xor edi,imm32
constexpr uint32_t kShiftCount = kXorImmediate + 4 + 7 + 9 + 3;  // of shl ecx,imm8

Bytes LoopCode(uint16_t selector, uint16_t edi_mask, uint32_t bound) {
    Bytes code = {
        0xB8, 0x00, 0x00,  // mov ax,selector
        0x8E, 0xD8,        // mov ds,ax
        // .step:
        0x67, 0x66, 0x8D, 0x1C, 0xB5, 0x00, 0x00, 0x00, 0x00,  // lea ebx,[esi*4]
        0x67, 0x66, 0x8B, 0x04, 0xB3,                          // mov eax,[ebx+esi*4]
        0x67, 0x66, 0x8D, 0x4C, 0x40, 0x10,                    // lea ecx,[eax+eax*2+10h]
        0x66, 0x6B, 0xC9, 0x2F,                                // imul ecx,ecx,2Fh
        0x66, 0x89, 0xF7,                                      // mov edi,esi
        0x66, 0x81, 0xF7, 0x55, 0x01, 0x00, 0x00,              // xor edi,155h
        0x66, 0x81, 0xE7, 0x00, 0x00, 0x00, 0x00,              // and edi,mask
        0x67, 0x66, 0x03, 0x0C, 0xBD, 0x00, 0x00, 0x00, 0x00,  // add ecx,[edi*4]
        0x66, 0xC1, 0xE1, 0x03,                                // shl ecx,3
        0x66, 0xC1, 0xC0, 0x0B,                                // rol eax,11
        0x66, 0x31, 0xC8,                                      // xor eax,ecx
        0x66, 0x50,                                            // push eax
        0x67, 0x66, 0x8D, 0x04, 0xEE,                          // lea eax,[esi+ebp*8]
        0x66, 0x25, 0xFF, 0x1F, 0x00, 0x00,                    // and eax,1FFFh
        0x66, 0x59,                                            // pop ecx
        0x67, 0x66, 0x01, 0x0C, 0x85, 0x00, 0x00, 0x00, 0x00,  // add [eax*4],ecx
        0x67, 0x66, 0x8D, 0x14, 0x4A,                          // lea edx,[edx+ecx*2]
        0x66, 0xC1, 0xCA, 0x05,                                // ror edx,5
        0x66, 0x46,                                            // inc esi
        0x66, 0x81, 0xFE, 0x00, 0x00, 0x00, 0x00,              // cmp esi,bound
    };
    std::memcpy(&code[1], &selector, 2);
    std::memcpy(&code[kPrologue + kXorImmediate + 7], &edi_mask, 2);
    std::memcpy(&code[code.size() - 4], &bound, 4);
    const int back = -int(code.size() - kPrologue + 2);
    for (const uint8_t byte : {uint8_t(0x72), uint8_t(back), uint8_t(0xF4)}) code.push_back(byte);  // jb .step ; hlt
    return code;
}

struct Case {
    const char* what;
    Mode mode;
    uint16_t selector;  // DS in protected mode (PutLimitCutTables'), else 2000h
    uint32_t eip;       // 0FA0h: the loop's compare and jump lie on the next page
    uint16_t sp;        // 0: the push wraps at 64 KiB; 102h: a misaligned dword
    uint16_t edi_mask;  // 3FFFh: [EDI*4] reaches the segment's last dword
    uint32_t esi;       // the walk's start, and where the #GP handler starts it again
    uint32_t bound;     // 2100h: [EBX+ESI*4] passes 64 KiB at 2000h
};

void RunPrefixedLoop(const Case& k, Timing timing, uint32_t max_cycles) {
    const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
    Twin t(k.mode, family, timing);
    if (k.mode == Mode::kReal) {
        // #GP at 64 KiB: the walk starts again at ESI (the fault's
        // instruction runs once more with the address it then makes).
        RealHandler(t, 13, {0x66, 0xBE, uint8_t(k.esi), uint8_t(k.esi >> 8), uint8_t(k.esi >> 16), 0});
    }
    t.Each([&](InterpMachine& m) {
        if (k.mode == Mode::kProtected16) PutLimitCutTables(m);
        Cpu& c = m.cpu;
        c.eip = k.eip;
        c.regs[4] = k.sp;
        c.regs[5] = 0x12340400;  // EBP*8 masked: 0
        c.regs[6] = k.esi;
    });
    t.Place(LoopCode(k.mode == Mode::kReal ? 0x2000 : k.selector, k.edi_mask, k.bound));
    const uint32_t code = t.CodeAddress();
    ASSERT_EQ(t.b.Peek16(code + kPrologue + kXorImmediate), 0x155);
    ASSERT_EQ(t.b.Peek8(code + kPrologue + kShiftCount), 3);
    const int slices = max_cycles < 300 ? 3000 : 400;
    // The loop's block made as the program makes it: at the jump's target,
    // after a few passes of one long slice (not at the first arrival after
    // the segment load, nor where a short slice left off).
    t.a.cpu.dynarec->compile_threshold = 8;
    t.RunAndCompare(1, 4000, false);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    t.RunAndCompare(slices, max_cycles);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Rewritten while it runs: an immediate of a register form (read from
    // the guest's bytes as the block runs) and a shift's count (the block
    // made anew), each in both machines at once, between two slices.
    t.Each([&](InterpMachine& m) { m.Poke(code + kPrologue + kXorImmediate, {0xAA, 0x02}); });
    t.RunAndCompare(slices, max_cycles);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    t.Each([&](InterpMachine& m) { m.Poke(code + kPrologue + kShiftCount, {0x05}); });
    t.RunAndCompare(slices, max_cycles);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (k.selector == 0x20) {
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[0] & 0xFF, 13u) << "the read past the limit raised #GP";
    }
    const Dynarec& d = *t.a.cpu.dynarec;
    EXPECT_GT(d.block_instructions - d.interpreted_instructions, 20u * 20) << "the passes did not run compiled";
    if (timing == Timing::kFull486Cached) {
        EXPECT_GT(d.timed_runs_compiled, 0u);
        EXPECT_GT(d.timed_run_operands_kept, 0u) << "no member took the operand its check kept";
    }
}

TEST(DynarecPrefixedLoop, MatchesTheInterpreterOnEveryRunLoop) {
    const Case cases[] = {
        {"real mode", Mode::kReal, 0, 0x100, 0x102, 0x1FFF, 0x1F00, 0x1F40},
        {"real mode, across a page end, the push wrapping", Mode::kReal, 0, 0xFA0, 0, 0x3FFF, 0x1F00, 0x1F40},
        {"real mode, #GP at 64 KiB", Mode::kReal, 0, 0xFA0, 0xFFF0, 0x3FFF, 0x1FF0, 0x2100},
        {"16-bit protected mode, 64 KiB", Mode::kProtected16, 0x10, 0xFA0, 0x102, 0x3FFF, 0x1F00, 0x1F40},
        {"16-bit protected mode, #GP past 4 KiB", Mode::kProtected16, 0x20, 0x100, 0xFFF0, 0x1FFF, 0xF0, 0x1F40},
    };
    for (const Case& k : cases) {
        for (Timing timing : kTimings) {
            for (uint32_t max_cycles : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << k.what << ", loop " << int(timing) << ", slices " << max_cycles);
                RunPrefixedLoop(k, timing, max_cycles);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
