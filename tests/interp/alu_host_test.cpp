// Differential test of the interpreter's arithmetic against the host
// processor: every instruction is also run natively and the result and the
// flags the architecture defines must agree. Fixed seeds, random operands
// plus edge values.

#include <gtest/gtest.h>

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <array>
#include <random>
#include <vector>

#include "cpu/interp/interp.h"

#if defined(__x86_64__)

using namespace interp;

namespace {

// The six status flags: CF 0x1, PF 0x4, AF 0x10, ZF 0x40, SF 0x80 and OF 0x800. Reserved bit 1 and
// IF, which the input flags also carry, stay out of the comparisons.
constexpr uint64_t kHostMask = 0x8D5;

// The pushes below would clobber the red zone that the compiler may use for
// locals, so the stack pointer steps over it first.
#define HOST_PROLOGUE "lea -128(%%rsp), %%rsp\n\tpush %[fin]\n\tpopfq\n\t"
// PUSHFQ has to follow the tested instruction directly, before anything else can change the flags.
// The stack pointer is moved with LEA because ADD would alter them. Pushes and pops balance, so
// adding 128 restores the pointer exactly. In between it is displaced, which is why the operands
// are bound to registers and not to stack slots.
#define HOST_EPILOGUE "\n\tpushfq\n\tpop %[f]\n\tlea 128(%%rsp), %%rsp"

// Defines a function that runs one native two-operand instruction at width w, starting from the
// flags in fin. ADC and SBB take their carry from there. Operands are cut to the width first, and
// the result comes back zero-extended. A width other than 8 or 16 runs the 32-bit form. In AT&T
// order the source y comes first and x is the destination.
#define HOST_BINARY(name, insn)                                                       \
    uint32_t name(unsigned w, uint32_t a, uint32_t b, uint64_t fin, uint64_t* fout) { \
        uint64_t f;                                                                   \
        if (w == 8) {                                                                 \
            uint8_t x = (uint8_t)a, y = (uint8_t)b;                                   \
            asm volatile(HOST_PROLOGUE insn "b %b[y], %b[x]" HOST_EPILOGUE            \
                         : [x] "+q"(x), [f] "=&r"(f)                                  \
                         : [y] "q"(y), [fin] "r"(fin)                                 \
                         : "cc", "memory");                                           \
            *fout = f;                                                                \
            return x;                                                                 \
        }                                                                             \
        if (w == 16) {                                                                \
            uint16_t x = (uint16_t)a, y = (uint16_t)b;                                \
            asm volatile(HOST_PROLOGUE insn "w %w[y], %w[x]" HOST_EPILOGUE            \
                         : [x] "+r"(x), [f] "=&r"(f)                                  \
                         : [y] "r"(y), [fin] "r"(fin)                                 \
                         : "cc", "memory");                                           \
            *fout = f;                                                                \
            return x;                                                                 \
        }                                                                             \
        uint32_t x = a, y = b;                                                        \
        asm volatile(HOST_PROLOGUE insn "l %k[y], %k[x]" HOST_EPILOGUE                \
                     : [x] "+r"(x), [f] "=&r"(f)                                      \
                     : [y] "r"(y), [fin] "r"(fin)                                     \
                     : "cc", "memory");                                               \
        *fout = f;                                                                    \
        return x;                                                                     \
    }

// The one-operand counterpart. Here fin matters because INC and DEC pass its CF through unchanged.
#define HOST_UNARY(name, insn)                                            \
    uint32_t name(unsigned w, uint32_t a, uint64_t fin, uint64_t* fout) { \
        uint64_t f;                                                       \
        if (w == 8) {                                                     \
            uint8_t x = (uint8_t)a;                                       \
            asm volatile(HOST_PROLOGUE insn "b %b[x]" HOST_EPILOGUE       \
                         : [x] "+q"(x), [f] "=&r"(f)                      \
                         : [fin] "r"(fin)                                 \
                         : "cc", "memory");                               \
            *fout = f;                                                    \
            return x;                                                     \
        }                                                                 \
        if (w == 16) {                                                    \
            uint16_t x = (uint16_t)a;                                     \
            asm volatile(HOST_PROLOGUE insn "w %w[x]" HOST_EPILOGUE       \
                         : [x] "+r"(x), [f] "=&r"(f)                      \
                         : [fin] "r"(fin)                                 \
                         : "cc", "memory");                               \
            *fout = f;                                                    \
            return x;                                                     \
        }                                                                 \
        uint32_t x = a;                                                   \
        asm volatile(HOST_PROLOGUE insn "l %k[x]" HOST_EPILOGUE           \
                     : [x] "+r"(x), [f] "=&r"(f)                          \
                     : [fin] "r"(fin)                                     \
                     : "cc", "memory");                                   \
        *fout = f;                                                        \
        return x;                                                         \
    }

// The count goes in through CL unmasked, so the processor itself reduces it to five bits. RCL and
// RCR also rotate the CF that fin supplies.
#define HOST_SHIFT(name, insn)                                                       \
    uint32_t name(unsigned w, uint32_t a, uint8_t n, uint64_t fin, uint64_t* fout) { \
        uint64_t f;                                                                  \
        if (w == 8) {                                                                \
            uint8_t x = (uint8_t)a;                                                  \
            asm volatile(HOST_PROLOGUE insn "b %%cl, %b[x]" HOST_EPILOGUE            \
                         : [x] "+q"(x), [f] "=&r"(f)                                 \
                         : "c"(n), [fin] "r"(fin)                                    \
                         : "cc", "memory");                                          \
            *fout = f;                                                               \
            return x;                                                                \
        }                                                                            \
        if (w == 16) {                                                               \
            uint16_t x = (uint16_t)a;                                                \
            asm volatile(HOST_PROLOGUE insn "w %%cl, %w[x]" HOST_EPILOGUE            \
                         : [x] "+r"(x), [f] "=&r"(f)                                 \
                         : "c"(n), [fin] "r"(fin)                                    \
                         : "cc", "memory");                                          \
            *fout = f;                                                               \
            return x;                                                                \
        }                                                                            \
        uint32_t x = a;                                                              \
        asm volatile(HOST_PROLOGUE insn "l %%cl, %k[x]" HOST_EPILOGUE                \
                     : [x] "+r"(x), [f] "=&r"(f)                                     \
                     : "c"(n), [fin] "r"(fin)                                        \
                     : "cc", "memory");                                              \
        *fout = f;                                                                   \
        return x;                                                                    \
    }

// The generated functions have to keep the signatures of HostBin and HostShift below, as the tests
// call them through tables. HostCmp returns a unchanged, because CMP writes no destination.
HOST_BINARY(HostAdd, "add")
HOST_BINARY(HostOr, "or")
HOST_BINARY(HostAdc, "adc")
HOST_BINARY(HostSbb, "sbb")
HOST_BINARY(HostAnd, "and")
HOST_BINARY(HostSub, "sub")
HOST_BINARY(HostXor, "xor")
HOST_BINARY(HostCmp, "cmp")
HOST_UNARY(HostInc, "inc")
HOST_UNARY(HostDec, "dec")
HOST_UNARY(HostNeg, "neg")
HOST_SHIFT(HostRol, "rol")
HOST_SHIFT(HostRor, "ror")
HOST_SHIFT(HostRcl, "rcl")
HOST_SHIFT(HostRcr, "rcr")
HOST_SHIFT(HostShl, "shl")
HOST_SHIFT(HostShr, "shr")
HOST_SHIFT(HostSar, "sar")

using HostBin = uint32_t (*)(unsigned, uint32_t, uint32_t, uint64_t, uint64_t*);
using HostShift = uint32_t (*)(unsigned, uint32_t, uint8_t, uint64_t, uint64_t*);

// The loops below that read this table by index test i < 24, its exact length. A shorter table
// would be read past its end, and values added behind the 24th would reach only the tests that
// take all pairs.
const uint32_t kEdges[] = {0,       1,          2,          0x0F,       0x10,       0x7F,       0x80,       0x81,
                           0xFE,    0xFF,       0x100,      0x7FFF,     0x8000,     0x8001,     0xFFFE,     0xFFFF,
                           0x10000, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0x12345678, 0xDEADBEEF};

// Operand pairs: all edge pairs, then random ones.
std::vector<std::pair<uint32_t, uint32_t>> OperandPairs(uint32_t seed, int random_count) {
    // The 24 edge values give 576 pairs, so a random_count of 3000 returns 3576. The same seed
    // gives the same list, since the two rng() calls inside the braces are evaluated from left to
    // right.
    std::vector<std::pair<uint32_t, uint32_t>> v;
    for (uint32_t a : kEdges)
        for (uint32_t b : kEdges) v.push_back({a, b});
    std::mt19937 rng(seed);
    for (int i = 0; i < random_count; ++i) v.push_back({rng(), rng()});
    return v;
}

TEST(AluAgainstHost, TwoOperandOperationsAllWidths) {
    // The operation number indexes this table and is also passed to AluOp, so the order of the
    // entries must match the interpreter's numbering, with CMP last at 7.
    const HostBin host[8] = {HostAdd, HostOr, HostAdc, HostSbb, HostAnd, HostSub, HostXor, HostCmp};
    for (unsigned w : {8u, 16u, 32u}) {
        for (unsigned op = 0; op < 8; ++op) {
            // The logical operations leave AF undefined on hardware.
            const uint64_t mask = (op == kOr || op == kAnd || op == kXor) ? (kHostMask & ~kFlagAf) : kHostMask;
            // Operands keep all 32 bits at the narrow widths too. AluOp therefore has to ignore
            // what lies above w and return a result without stray high bits, since only the host's
            // side is masked below.
            for (auto [a, b] : OperandPairs(100 + op + w, 3000)) {
                for (uint32_t cf : {0u, 1u}) {
                    // 0x202 is IF and the reserved bit 1, which reads as one. The carry is needed
                    // by ADC and SBB. AF starts as bit 4 of a: set for a = 0x10, clear for 0x0F.
                    const uint64_t fin = 0x202 | cf | (a & kFlagAf);
                    uint64_t hf;
                    uint32_t hr = host[op](w, a, b, fin, &hf);
                    AluOut r = AluOp(op, a, b, cf, w);
                    // AluOp returns the difference for CMP while the host leaves its operand
                    // alone. Both results are set to a, so this operation is judged by its flags
                    // only.
                    if (op == kCmp) hr = a & WidthMask(w), r.result = a & WidthMask(w);
                    ASSERT_EQ(r.result, hr & WidthMask(w)) << "op " << op << " w " << w << " a " << a << " b " << b;
                    ASSERT_EQ(r.flags & mask, hf & mask)
                        << "op " << op << " w " << w << " a " << std::hex << a << " b " << b << " cf " << cf;
                }
            }
        }
    }
}

TEST(AluAgainstHost, IncDecNeg) {
    for (unsigned w : {8u, 16u, 32u}) {
        // Only the first value of a pair is used, so each edge value is tried 24 times.
        for (auto [a, unused] : OperandPairs(7 + w, 5000)) {
            (void)unused;
            for (uint32_t cf : {0u, 1u}) {
                const uint64_t fin = 0x202 | cf;
                uint64_t hf;
                // INC and DEC keep CF: compare the whole status word.
                uint32_t hr = HostInc(w, a, fin, &hf);
                AluOut r = AluAdd(a, 1, 0, w);
                // AluAdd computes a carry that INC must not show, so the incoming one is put back.
                // For a = 0xFF at 8 bits the sum is 0 with CF, ZF, AF and PF; with cf = 0 the
                // expected flags are ZF, AF and PF.
                uint32_t ours = (r.flags & ~kFlagCf) | cf;
                ASSERT_EQ(r.result, hr & WidthMask(w));
                ASSERT_EQ(ours, hf & kHostMask) << "inc " << std::hex << a;
                hr = HostDec(w, a, fin, &hf);
                r = AluSub(a, 1, 0, w);
                ours = (r.flags & ~kFlagCf) | cf;
                ASSERT_EQ(r.result, hr & WidthMask(w));
                ASSERT_EQ(ours, hf & kHostMask) << "dec " << std::hex << a;
                hr = HostNeg(w, a, fin, &hf);
                // NEG is a subtraction from zero and does set CF, so its flags are compared
                // unchanged. At 8 bits, 0x80 gives 0x80 again with CF, OF and SF set; only a value
                // of zero leaves CF clear.
                r = AluSub(0, a, 0, w);
                ASSERT_EQ(r.result, hr & WidthMask(w));
                ASSERT_EQ(r.flags, hf & kHostMask) << "neg " << std::hex << a;
            }
        }
    }
}

TEST(AluAgainstHost, ShiftsAndRotatesDefinedFlags) {
    // Entry 6 is SHL once more: x86 processors treat that encoding as a second form of SHL, and
    // ShiftRotate has to do the same.
    const HostShift host[8] = {HostRol, HostRor, HostRcl, HostRcr, HostShl, HostShr, HostShl, HostSar};
    std::mt19937 rng(42);
    for (unsigned w : {8u, 16u, 32u}) {
        for (unsigned op = 0; op < 8; ++op) {
            for (int i = 0; i < 4000; ++i) {
                // For the first 24 rounds the count equals i as well, so each edge value meets one
                // count per operation and width: 0xFE, at index 8, is shifted by 8.
                const uint32_t v = i < 24 ? kEdges[i] : rng();
                const uint8_t n = (uint8_t)(i % 40);  // counts beyond 31 are masked by both
                const uint32_t cf = rng() & 1;
                // The other five flags start at random. A rotate that changed one of them, or a
                // count of zero that did, is then noticed for either starting value.
                const uint64_t fin = 0x202 | cf | (rng() & 0x8D4);
                uint64_t hf;
                const uint32_t hr = host[op](w, v, n, fin, &hf);
                uint32_t ef = (uint32_t)fin;
                const uint32_t r = ShiftRotate(op, v, n, w, ef);
                const unsigned masked = n & 0x1F;
                ASSERT_EQ(r, hr & WidthMask(w))
                    << "op " << op << " w " << w << " v " << std::hex << v << " n " << std::dec << (int)n;
                // Counts 0 and 32 both reduce to zero. The whole flag word is compared here, IF
                // and bit 1 included, since such a shift may not write the flags at all.
                if (masked == 0) {
                    ASSERT_EQ(ef, fin) << "count 0 changes nothing";
                    continue;
                }
                uint64_t mask;
                // The four rotates come first in the numbering. They leave SF, ZF, AF and PF as
                // they were, so those are compared at any count. CF is defined for a count above
                // zero, OF only for a count of one.
                if (op <= kRcr) {
                    mask = kFlagCf | (masked == 1 ? kFlagOf : 0) | (kHostMask & ~(kFlagCf | kFlagOf));
                } else {
                    // Shifts leave AF undefined, and CF too once the count reaches the width. An
                    // 8-bit SHL by 8 is checked for its zero result and for SF, ZF and PF, but not
                    // for CF. At 32 bits the count is at most 31, so CF is compared in all rounds.
                    mask = kFlagSf | kFlagZf | kFlagPf;
                    if (masked < w) mask |= kFlagCf;
                    if (masked == 1) mask |= kFlagOf;
                }
                ASSERT_EQ(ef & mask, hf & mask) << "op " << op << " w " << w << " v " << std::hex << v << " n "
                                                << std::dec << (int)n << " cf " << cf;
            }
        }
    }
}

// Runs SHLD or SHRD, chosen by left: d is shifted and s supplies the bits that move in, without
// being changed. These instructions have no byte form, so W is 16 or 32, and a value other than 16
// takes the 32-bit branch.
template <unsigned W>
uint32_t HostShld(bool left, uint32_t d, uint32_t s, uint8_t n, uint64_t fin, uint64_t* fout) {
    uint64_t f;
    if (W == 16) {
        uint16_t x = (uint16_t)d, y = (uint16_t)s;
        if (left)
            asm volatile(HOST_PROLOGUE "shldw %%cl, %w[y], %w[x]" HOST_EPILOGUE
                         : [x] "+r"(x), [f] "=&r"(f)
                         : [y] "r"(y), "c"(n), [fin] "r"(fin)
                         : "cc", "memory");
        else
            asm volatile(HOST_PROLOGUE "shrdw %%cl, %w[y], %w[x]" HOST_EPILOGUE
                         : [x] "+r"(x), [f] "=&r"(f)
                         : [y] "r"(y), "c"(n), [fin] "r"(fin)
                         : "cc", "memory");
        *fout = f;
        return x;
    }
    uint32_t x = d, y = s;
    if (left)
        asm volatile(HOST_PROLOGUE "shldl %%cl, %k[y], %k[x]" HOST_EPILOGUE
                     : [x] "+r"(x), [f] "=&r"(f)
                     : [y] "r"(y), "c"(n), [fin] "r"(fin)
                     : "cc", "memory");
    else
        asm volatile(HOST_PROLOGUE "shrdl %%cl, %k[y], %k[x]" HOST_EPILOGUE
                     : [x] "+r"(x), [f] "=&r"(f)
                     : [y] "r"(y), "c"(n), [fin] "r"(fin)
                     : "cc", "memory");
    *fout = f;
    return x;
}

template <unsigned W>
void CheckDoubleShifts() {
    std::mt19937 rng(77 + W);
    for (int i = 0; i < 6000; ++i) {
        const uint32_t d = i < 24 ? kEdges[i] : rng();
        const uint32_t s = rng();
        // Counts run from 0 to 33, so 32 and 33 show that the count is reduced to 0 and 1.
        const uint8_t n = (uint8_t)(i % 34);
        const unsigned masked = n & 0x1F;
        for (bool left : {true, false}) {
            // Drawn anew for each direction, so SHLD and SHRD of one operand pair start from
            // different flags.
            const uint64_t fin = 0x202 | (rng() & 0x8D5);
            uint64_t hf;
            const uint32_t hr = HostShld<W>(left, d, s, n, fin, &hf);
            uint32_t ef = (uint32_t)fin;
            const uint32_t r = DoubleShift(left, d, s, n, W, ef);
            // Checked against the inputs and not against the host: a count of zero must keep the
            // operand and the whole flag word.
            if (masked == 0) {
                ASSERT_EQ(ef, fin);
                ASSERT_EQ(r, d & WidthMask(W));
                continue;
            }
            // At 16 bits this passes over counts 17 to 31, while a count of exactly 16 is still
            // compared. At 32 bits nothing is skipped.
            if (masked > W) continue;  // result and flags undefined
            ASSERT_EQ(r, hr & WidthMask(W))
                << (left ? "shld" : "shrd") << W << " " << std::hex << d << " " << s << " n " << std::dec << (int)n;
            // AF is undefined for these shifts, and OF is defined only when the count is one.
            const uint64_t mask = kFlagCf | kFlagSf | kFlagZf | kFlagPf | (masked == 1 ? kFlagOf : 0);
            ASSERT_EQ(ef & mask, hf & mask)
                << (left ? "shld" : "shrd") << W << " " << std::hex << d << " " << s << " n " << std::dec << (int)n;
        }
    }
}

TEST(AluAgainstHost, DoublePrecisionShifts) {
    // A failed ASSERT returns only from the helper, so the 32-bit run still takes place after a
    // failure at 16 bits.
    CheckDoubleShifts<16>();
    CheckDoubleShifts<32>();
}

// Uses the one-operand forms, which multiply the accumulator and give a product twice as wide. It
// is returned in two halves of w bits. The starting flags are constant because a multiplication
// reads none.
void HostMul(unsigned w, bool is_signed, uint32_t a, uint32_t b, uint32_t* lo, uint32_t* hi, uint64_t* fout) {
    uint64_t f;
    if (w == 8) {
        // The byte form takes AL and leaves the product in AX, not in DX:AX, so the halves are cut
        // out of one register: 0x10 times 0x10 gives 0x0100, low 0x00 and high 0x01.
        uint16_t ax = (uint8_t)a;
        uint8_t y = (uint8_t)b;
        if (is_signed)
            asm volatile(HOST_PROLOGUE "imulb %b[y]" HOST_EPILOGUE
                         : "+a"(ax), [f] "=&r"(f)
                         : [y] "q"(y), [fin] "r"(0x202ull)
                         : "cc", "memory");
        else
            asm volatile(HOST_PROLOGUE "mulb %b[y]" HOST_EPILOGUE
                         : "+a"(ax), [f] "=&r"(f)
                         : [y] "q"(y), [fin] "r"(0x202ull)
                         : "cc", "memory");
        *lo = ax & 0xFF;
        *hi = ax >> 8;
    } else if (w == 16) {
        // DX is only an output here. The multiplication overwrites it with the upper half.
        uint16_t ax = (uint16_t)a, dx;
        uint16_t y = (uint16_t)b;
        if (is_signed)
            asm volatile(HOST_PROLOGUE "imulw %w[y]" HOST_EPILOGUE
                         : "+a"(ax), "=d"(dx), [f] "=&r"(f)
                         : [y] "r"(y), [fin] "r"(0x202ull)
                         : "cc", "memory");
        else
            asm volatile(HOST_PROLOGUE "mulw %w[y]" HOST_EPILOGUE
                         : "+a"(ax), "=d"(dx), [f] "=&r"(f)
                         : [y] "r"(y), [fin] "r"(0x202ull)
                         : "cc", "memory");
        *lo = ax;
        *hi = dx;
    } else {
        uint32_t eax = a, edx;
        if (is_signed)
            asm volatile(HOST_PROLOGUE "imull %k[y]" HOST_EPILOGUE
                         : "+a"(eax), "=d"(edx), [f] "=&r"(f)
                         : [y] "r"(b), [fin] "r"(0x202ull)
                         : "cc", "memory");
        else
            asm volatile(HOST_PROLOGUE "mull %k[y]" HOST_EPILOGUE
                         : "+a"(eax), "=d"(edx), [f] "=&r"(f)
                         : [y] "r"(b), [fin] "r"(0x202ull)
                         : "cc", "memory");
        *lo = eax;
        *hi = edx;
    }
    *fout = f;
}

TEST(AluAgainstHost, MultiplyResultsAndOverflow) {
    for (unsigned w : {8u, 16u, 32u}) {
        for (bool is_signed : {false, true}) {
            // is_signed adds one to the seed, so MUL and IMUL get different random pairs after the
            // common edge pairs.
            for (auto [a, b] : OperandPairs(300 + w + is_signed, 5000)) {
                uint32_t lo, hi;
                uint64_t hf;
                HostMul(w, is_signed, a, b, &lo, &hi, &hf);
                const MulOut m = Multiply(a, b, w, is_signed);
                // Neither half is masked, so Multiply has to return them without bits above w,
                // even though a and b come in with all 32.
                ASSERT_EQ(m.low, lo);
                ASSERT_EQ(m.high, hi);
                // The architecture defines only CF and OF after a multiplication. They are set
                // when the upper half carries part of the result.
                ASSERT_EQ(m.flags & (kFlagCf | kFlagOf), hf & (kFlagCf | kFlagOf))
                    << w << (is_signed ? " imul " : " mul ") << std::hex << a << " * " << b;
            }
        }
    }
}

// A signal handler gets no argument of ours, so the jump target is global. It is valid only while
// the HostDivide call that filled it is running, which rules out divisions on two threads at once.
sigjmp_buf g_fpe_jump;

// Returning normally would resume at the same DIV and raise the signal again, so the handler jumps
// out instead.
void OnFpe(int) { siglongjmp(g_fpe_jump, 1); }

// Runs a native DIV/IDIV; returns false when the host raised #DE.
bool HostDivide(unsigned w, bool is_signed, uint32_t hi, uint32_t lo, uint32_t d, uint32_t* q, uint32_t* r) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = OnFpe;
    sigemptyset(&sa.sa_mask);
    // The handler is left by a jump and not by a return, so SIGFPE must not stay blocked
    // afterwards: the next faulting division would then end the process. SA_NODEFER doesn't block
    // it at all, and the second argument of sigsetjmp has the signal mask saved and put back as
    // well.
    sa.sa_flags = SA_NODEFER;
    sigaction(SIGFPE, &sa, &old);
    bool ok = true;
    // Returns 0 when called directly and 1 when OnFpe jumps back, which leads to the else branch.
    // The outputs are stored after the division, so a fault leaves *q and *r untouched.
    if (sigsetjmp(g_fpe_jump, 1) == 0) {
        if (w == 8) {
            // The byte form divides AX, so the halves are joined first; the quotient comes back in
            // AL and the remainder in AH. For a signed 0xFF80 by 1 that is 0x80 and 0x00.
            uint16_t ax = (uint16_t)((hi << 8) | (lo & 0xFF));
            uint8_t y = (uint8_t)d;
            if (is_signed)
                asm volatile("idivb %b[y]" : "+a"(ax) : [y] "q"(y) : "cc");
            else
                asm volatile("divb %b[y]" : "+a"(ax) : [y] "q"(y) : "cc");
            *q = ax & 0xFF;
            *r = ax >> 8;
        } else if (w == 16) {
            // The wider forms take the dividend in two registers, upper half in DX or EDX, and
            // return the remainder there. No flags are captured, since a division leaves all six
            // undefined.
            uint16_t ax = (uint16_t)lo, dx = (uint16_t)hi, y = (uint16_t)d;
            if (is_signed)
                asm volatile("idivw %w[y]" : "+a"(ax), "+d"(dx) : [y] "r"(y) : "cc");
            else
                asm volatile("divw %w[y]" : "+a"(ax), "+d"(dx) : [y] "r"(y) : "cc");
            *q = ax;
            *r = dx;
        } else {
            uint32_t eax = lo, edx = hi;
            if (is_signed)
                asm volatile("idivl %k[y]" : "+a"(eax), "+d"(edx) : [y] "r"(d) : "cc");
            else
                asm volatile("divl %k[y]" : "+a"(eax), "+d"(edx) : [y] "r"(d) : "cc");
            *q = eax;
            *r = edx;
        }
    } else {
        ok = false;
    }
    // Both paths meet here, so the previous handler is back after a fault too.
    sigaction(SIGFPE, &old, nullptr);
    return ok;
}

TEST(AluAgainstHost, DivideResultsAndDivideErrorDecision) {
    std::mt19937 rng(555);
    for (unsigned w : {8u, 16u, 32u}) {
        const uint32_t m = WidthMask(w);
        for (bool is_signed : {false, true}) {
            std::vector<std::array<uint32_t, 3>> cases;
            // The low half is derived from hi, which gives varied dividends without a random draw.
            // Masking makes further zero divisors: 0x100 becomes 0 at 8 bits.
            for (uint32_t hi : kEdges)
                for (uint32_t d : kEdges) cases.push_back({hi & m, (hi * 2654435761u) & m, d & m});
            // Quotients near the edge of the range, where #DE is decided.
            for (int i = 0; i < 3000; ++i) {
                uint32_t d = rng() & m;
                // Even rounds keep the upper half at 0 to 3, so that many quotients fit; with a
                // random upper half many would only end in #DE.
                uint32_t hi = (i & 1) ? (rng() & m) : (rng() % 4);
                // An upper half near d / 2 puts the quotient near the signed limit. At 8 bits with
                // d = 0x40, 0x2000 gives 0x80, one too many for IDIV, while 0x1FFF gives 0x7F and
                // fits. For d below 2 the subtraction can wrap, and the mask in the next statement
                // brings it back into range.
                if (i % 3 == 0) hi = (d >> 1) + (rng() % 3) - 1;
                cases.push_back({hi & m, (uint32_t)rng() & m, d});
            }
            // As a signed division this is 16512 by -1, and -16512 is far outside a byte. The next
            // two lines are the same pattern at the wider widths.
            cases.push_back({0x40, 0x80, 0xFF});
            cases.push_back({0x4000, 0x8000, 0xFFFF});
            cases.push_back({0x40000000, 0x80000000, 0xFFFFFFFF});
            // The most negative 64-bit dividend by -1: the true quotient, 2 to the 63rd, doesn't
            // even fit a signed 64-bit integer.
            cases.push_back({0x80000000, 0, 0xFFFFFFFF});
            for (auto [hi, lo, d] : cases) {
                // The fixed cases are run at all three widths, so they are cut to size here:
                // 0x4000:0x8000 by 0xFFFF becomes 0:0 by 0xFF at 8 bits. The binding is a copy, so
                // the list itself stays as it was.
                hi &= m;
                lo &= m;
                d &= m;
                uint32_t hq = 0, hr = 0;
                const bool host_ok = HostDivide(w, is_signed, hi, lo, d, &hq, &hr);
                const DivOut o = is_signed ? DivideSigned(hi, lo, d, w) : DivideUnsigned(hi, lo, d, w);
                ASSERT_EQ(o.ok, host_ok) << w << (is_signed ? " idiv " : " div ") << std::hex << hi << ":" << lo
                                         << " / " << d;
                // DivideFaults predicts the fault on its own and has to agree with the division
                // and with the host.
                ASSERT_EQ(DivideFaults(hi, lo, d, w, is_signed), !host_ok);
                // After a fault hq and hr still hold their initial zeros, so there is nothing to
                // compare.
                if (host_ok) {
                    ASSERT_EQ(o.quotient, hq);
                    ASSERT_EQ(o.remainder, hr);
                }
            }
        }
    }
}

TEST(AluAgainstHost, BitScansAndBitTests) {
    std::mt19937 rng(9);
    for (int i = 0; i < 20000; ++i) {
        // The random right shift spreads the highest set bit over the word. Without it half of the
        // values would have bit 31 set, and BSR would rarely return a small index.
        uint32_t v = i < 24 ? kEdges[i] : rng() >> (rng() % 32);
        for (unsigned w : {16u, 32u}) {
            for (bool fwd : {true, false}) {
                uint64_t f;
                uint32_t out = 0xAAAA5555;
                if (w == 16) {
                    // The source is cut to 16 bits for the host, while BitScan below gets all of
                    // v. For 0x10000 both have to report that no bit was found.
                    uint16_t o = 0x5555, src = (uint16_t)v;
                    if (fwd)
                        asm volatile(HOST_PROLOGUE "bsfw %w[s], %w[o]" HOST_EPILOGUE
                                     : [o] "+r"(o), [f] "=&r"(f)
                                     : [s] "r"(src), [fin] "r"(0x202ull)
                                     : "cc", "memory");
                    else
                        asm volatile(HOST_PROLOGUE "bsrw %w[s], %w[o]" HOST_EPILOGUE
                                     : [o] "+r"(o), [f] "=&r"(f)
                                     : [s] "r"(src), [fin] "r"(0x202ull)
                                     : "cc", "memory");
                    out = o;
                } else {
                    if (fwd)
                        asm volatile(HOST_PROLOGUE "bsfl %k[s], %k[o]" HOST_EPILOGUE
                                     : [o] "+r"(out), [f] "=&r"(f)
                                     : [s] "r"(v), [fin] "r"(0x202ull)
                                     : "cc", "memory");
                    else
                        asm volatile(HOST_PROLOGUE "bsrl %k[s], %k[o]" HOST_EPILOGUE
                                     : [o] "+r"(out), [f] "=&r"(f)
                                     : [s] "r"(v), [fin] "r"(0x202ull)
                                     : "cc", "memory");
                }
                const ScanOut s = BitScan(fwd, v, w);
                // ZF is the only flag a bit scan defines. With a source of zero the destination is
                // undefined too, so the index is compared only when a bit was found.
                ASSERT_EQ(s.flags & kFlagZf, f & kFlagZf);
                if (s.found) {
                    ASSERT_EQ(s.index, out & WidthMask(w));
                }
            }
            const unsigned bit = rng() % w;
            uint64_t f;
            uint32_t x = v;
            // The 32-bit BT serves both widths: bit is below w, so it picks the same bit from the
            // full value as from the masked one. Only CF, the tested bit, is compared.
            asm volatile(HOST_PROLOGUE "btl %k[b], %k[x]" HOST_EPILOGUE
                         : [f] "=&r"(f)
                         : [x] "r"(x), [b] "r"(bit), [fin] "r"(0x202ull)
                         : "cc", "memory");
            ASSERT_EQ(BitTestFlags(v & WidthMask(w), bit, w) & kFlagCf, f & kFlagCf);
        }
    }
}

}  // namespace

#endif  // __x86_64__
