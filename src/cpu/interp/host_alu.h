// The two-operand operations of the decoded-instruction cache's handlers
// with the status flags taken from the host processor where it is an x86:
// its ADD, OR, ADC, SBB, AND, SUB and XOR set SF, ZF, AF, PF, CF and OF by
// the same rules as the guest's, so LAHF and SETO read them in a few
// instructions where the portable rules take a few dozen. The result is the
// one AluOp gives, AF of the logic operations included (the rules clear it;
// the host leaves it undefined, so it is masked off).
#pragma once

#include <cstdint>

#include "cpu/interp/interp.h"

namespace interp {

#if defined(__x86_64__)

// One host operation at the operand width: r op= b (with the carry flag
// set from cf first for ADC and SBB); the flags in LAHF's AH (bits 8-15 of
// ah) and the overflow in of.
#define KORVANE_HOST_ALU_ASM(text, con, mod)                    \
    asm(text " %" mod "[b], %" mod "[r]\n\tlahf\n\tseto %b[of]" \
        : [r] "+" con(r), "=a"(ah), [of] "=q"(of)               \
        : [b] con(b)                                            \
        : "cc")
#define KORVANE_HOST_ALU_CARRY_ASM(text, con, mod)                                 \
    asm("bt $0, %k[c]\n\t" text " %" mod "[b], %" mod "[r]\n\tlahf\n\tseto %b[of]" \
        : [r] "+" con(r), "=a"(ah), [of] "=q"(of)                                  \
        : [b] con(b), [c] "r"(cf)                                                  \
        : "cc")

template <unsigned Op, unsigned Bytes>
inline __attribute__((always_inline)) AluOut HostAluOp(uint32_t a, uint32_t b, uint32_t cf) {
    static_assert(Bytes == 1 || Bytes == 2 || Bytes == 4, "an operand is 1, 2 or 4 bytes");
    uint32_t r = a;
    uint32_t ah;
    uint8_t of;
    // CMP sets the flags of SUB; the caller keeps the destination.
    constexpr unsigned kOp = Op == kCmp ? kSub : Op;
    if constexpr (Bytes == 4) {
        if constexpr (kOp == kAdd) KORVANE_HOST_ALU_ASM("addl", "r", "k");
        if constexpr (kOp == kOr) KORVANE_HOST_ALU_ASM("orl", "r", "k");
        if constexpr (kOp == kAdc) KORVANE_HOST_ALU_CARRY_ASM("adcl", "r", "k");
        if constexpr (kOp == kSbb) KORVANE_HOST_ALU_CARRY_ASM("sbbl", "r", "k");
        if constexpr (kOp == kAnd) KORVANE_HOST_ALU_ASM("andl", "r", "k");
        if constexpr (kOp == kSub) KORVANE_HOST_ALU_ASM("subl", "r", "k");
        if constexpr (kOp == kXor) KORVANE_HOST_ALU_ASM("xorl", "r", "k");
    } else if constexpr (Bytes == 2) {
        if constexpr (kOp == kAdd) KORVANE_HOST_ALU_ASM("addw", "r", "w");
        if constexpr (kOp == kOr) KORVANE_HOST_ALU_ASM("orw", "r", "w");
        if constexpr (kOp == kAdc) KORVANE_HOST_ALU_CARRY_ASM("adcw", "r", "w");
        if constexpr (kOp == kSbb) KORVANE_HOST_ALU_CARRY_ASM("sbbw", "r", "w");
        if constexpr (kOp == kAnd) KORVANE_HOST_ALU_ASM("andw", "r", "w");
        if constexpr (kOp == kSub) KORVANE_HOST_ALU_ASM("subw", "r", "w");
        if constexpr (kOp == kXor) KORVANE_HOST_ALU_ASM("xorw", "r", "w");
    } else {
        if constexpr (kOp == kAdd) KORVANE_HOST_ALU_ASM("addb", "q", "b");
        if constexpr (kOp == kOr) KORVANE_HOST_ALU_ASM("orb", "q", "b");
        if constexpr (kOp == kAdc) KORVANE_HOST_ALU_CARRY_ASM("adcb", "q", "b");
        if constexpr (kOp == kSbb) KORVANE_HOST_ALU_CARRY_ASM("sbbb", "q", "b");
        if constexpr (kOp == kAnd) KORVANE_HOST_ALU_ASM("andb", "q", "b");
        if constexpr (kOp == kSub) KORVANE_HOST_ALU_ASM("subb", "q", "b");
        if constexpr (kOp == kXor) KORVANE_HOST_ALU_ASM("xorb", "q", "b");
    }
    constexpr bool kLogic = kOp == kOr || kOp == kAnd || kOp == kXor;
    // SF ZF AF PF CF from AH (AF not for the logic operations), OF apart.
    constexpr uint32_t kFromAh =
        kLogic ? (kFlagSf | kFlagZf | kFlagPf | kFlagCf) : (kFlagSf | kFlagZf | kFlagAf | kFlagPf | kFlagCf);
    return {r & WidthMask(Bytes * 8), ((ah >> 8) & kFromAh) | (uint32_t(of) << 11)};
}

#undef KORVANE_HOST_ALU_ASM
#undef KORVANE_HOST_ALU_CARRY_ASM

#else

template <unsigned Op, unsigned Bytes>
inline __attribute__((always_inline)) AluOut HostAluOp(uint32_t a, uint32_t b, uint32_t cf) {
    return AluOp(Op, a, b, cf, Bytes * 8);
}

#endif

}  // namespace interp
