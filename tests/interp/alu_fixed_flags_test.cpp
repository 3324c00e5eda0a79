// Flags that the manuals leave undefined take fixed values in this emulator
// (multiply, divide, shifts, bit scans, BCD). These tables pin them down.

#include <gtest/gtest.h>

#include "cpu/interp/interp.h"

using namespace interp;

namespace {

constexpr uint32_t CF = kFlagCf, PF = kFlagPf, AF = kFlagAf, ZF = kFlagZf, SF = kFlagSf, OF = kFlagOf;

TEST(SzpTableTest, RuleFixesEveryEntry) {
    EXPECT_EQ(SzpTable[0x00], 0x44);
    EXPECT_EQ(SzpTable[0x01], 0x00);
    EXPECT_EQ(SzpTable[0x03], 0x04);
    EXPECT_EQ(SzpTable[0x7F], 0x00);
    EXPECT_EQ(SzpTable[0x80], 0x80);
    EXPECT_EQ(SzpTable[0xFF], 0x84);
    // A 16-bit result 0x0100: ZF clear, PF from the low byte alone.
    EXPECT_EQ(SzpFlags(0x0100, 16), PF);
}

TEST(AluRules, CarryInEdgeCases) {
    struct Case {
        unsigned op;
        uint32_t a, b, cf;
        unsigned w;
        uint32_t r, flags;
    };
    const Case cases[] = {
        {kAdd, 0x7F, 1, 0, 8, 0x80, OF | SF | AF},
        {kAdd, 0xFF, 1, 0, 8, 0x00, CF | ZF | PF | AF},
        {kAdd, 0x00FF, 1, 0, 16, 0x0100, AF | PF},
        {kAdc, 0x12345678, 0xFFFFFFFF, 1, 32, 0x12345678, CF | AF | PF},
        {kSbb, 0x1234, 0xFFFF, 1, 16, 0x1234, CF | AF},
        {kSub, 0x80, 1, 0, 8, 0x7F, OF | AF},
        {kSub, 0, 1, 0, 32, 0xFFFFFFFF, CF | SF | AF | PF},
        {kCmp, 0x03, 0x05, 0, 8, 0xFE, CF | SF | AF},
        {kOr, 0x80, 0x01, 1, 8, 0x81, SF | PF},
    };
    for (const Case& c : cases) {
        AluOut o = AluOp(c.op, c.a, c.b, c.cf, c.w);
        EXPECT_EQ(o.result, c.r) << c.op;
        EXPECT_EQ(o.flags, c.flags) << "op " << c.op << " a " << std::hex << c.a;
    }
}

TEST(ShiftFixedValues, CountsAtAndBeyondTheWidth) {
    struct Case {
        unsigned op;
        uint32_t v, n, w, cf_in;
        uint32_t r, set, clear;
    };
    const Case cases[] = {
        {kShl, 0x81, 1, 8, 0, 0x02, CF | OF | AF, SF | ZF | PF},
        {kShl, 0x01, 8, 8, 0, 0x00, CF | OF | ZF | PF | AF, SF},
        {kShl, 0x01, 16, 8, 0, 0x00, CF | OF | ZF, 0},
        {kShl, 0x01, 24, 8, 0, 0x00, CF | OF, 0},
        {kShl, 0xFF, 9, 8, 1, 0x00, ZF | AF, CF | OF},
        {kShl, 0xFFFF, 17, 16, 1, 0x0000, ZF, CF | OF},
        {kShr, 0x80, 16, 8, 0, 0x00, CF | ZF, OF},
        {kShr, 0x8000, 1, 16, 0, 0x4000, OF, CF},
        {kShr, 0xC000, 2, 16, 0, 0x3000, 0, CF | OF},
        {kSar, 0x80, 9, 8, 0, 0xFF, CF | SF | AF, OF},
        {kSar, 0x8000, 20, 16, 0, 0xFFFF, CF | SF | PF | AF, ZF | OF},
        {kSar, 0x7000, 16, 16, 1, 0x0000, ZF, CF | OF},
        {kRol, 0x81, 8, 8, 0, 0x81, CF, OF},  // bit 7 XOR bit 0 = 0
        {kRol, 0x01, 8, 8, 0, 0x01, CF | OF, 0},
        {kRor, 0x8000, 16, 16, 0, 0x8000, CF | OF, 0},  // MSB XOR bit 14
        {kRcl, 0x80, 9, 8, 0, 0x80, OF, CF},            // CF kept, OF = bit 7 XOR CF
        {kRcr, 0x4000, 17, 16, 1, 0x4000, CF | OF, 0},  // OF = bit 15 XOR bit 14
    };
    for (const Case& c : cases) {
        uint32_t ef = 0x2 | c.cf_in;
        const uint32_t r = ShiftRotate(c.op, c.v, c.n, c.w, ef);
        EXPECT_EQ(r, c.r) << "op " << c.op << " v " << std::hex << c.v << " n " << std::dec << c.n;
        EXPECT_EQ(ef & c.set, c.set) << "op " << c.op << " v " << std::hex << c.v << " n " << std::dec << c.n;
        EXPECT_EQ(ef & c.clear, 0u) << "op " << c.op << " v " << std::hex << c.v << " n " << std::dec << c.n;
    }
}

TEST(ShiftFixedValues, RotatesKeepArithmeticFlagsAndCountZeroKeepsAll) {
    uint32_t ef = 0x2 | SF | ZF | AF | PF;
    ShiftRotate(kRol, 0x12, 3, 8, ef);
    EXPECT_EQ(ef & (SF | ZF | AF | PF), SF | ZF | AF | PF);
    ef = 0x8D7;
    EXPECT_EQ(ShiftRotate(kShl, 0x1234, 32, 16, ef), 0x1234u);
    EXPECT_EQ(ef, 0x8D7u);
    // SAR 0x80 by one through the generated-code path: 0xC0, SF PF AF, CF OF clear.
    ef = 0x2;
    EXPECT_EQ(ShiftRotate(kSar, 0x80, 1, 8, ef), 0xC0u);
    EXPECT_EQ(ef & kStatusFlags, SF | PF | AF);
}

TEST(ShiftFixedValues, DoubleShiftWordBeyondSixteen) {
    uint32_t ef = 0x2;
    // SHLD of a word by 20: the source rotated left by 4, CF = bit 0 of that.
    EXPECT_EQ(DoubleShift(true, 0xFFFF, 0x1234, 20, 16, ef), 0x2341u);
    EXPECT_EQ(ef & CF, CF);
    ef = 0x2;
    EXPECT_EQ(DoubleShift(false, 0xFFFF, 0x1234, 20, 16, ef), 0x4123u);
    EXPECT_EQ(ef & CF, 0u);
    EXPECT_EQ(DoubleShift(true, 0xAAAA, 0x5678, 16, 16, ef), 0x5678u);
    EXPECT_EQ(DoubleShift(false, 0xAAAA, 0x5678, 16, 16, ef), 0x5678u);
}

TEST(MultiplyFixedValues, SignificantBitsAndFlags) {
    struct KCase {
        uint32_t v;
        unsigned w;
        bool s;
        unsigned k;
    };
    const KCase kc[] = {{0, 8, false, 3},          {1, 8, false, 3},    {0x35, 8, false, 6},
                        {0xFF, 8, false, 8},       {0xFF, 8, true, 4},  {0xFE, 8, true, 5},
                        {0x80, 8, true, 8},        {0x10, 8, false, 5}, {0xFFFFFFFF, 32, false, 32},
                        {0x80000000, 32, true, 32}};
    for (const KCase& c : kc) EXPECT_EQ(MultiplyCycles(c.v, c.w, c.s), c.k) << std::hex << c.v;

    // MUL BL, AL = BL = 0x10: AX 0x0100, CF = OF = 1, k 5.
    MulOut m = Multiply(0x10, 0x10, 8, false);
    EXPECT_EQ(m.low | (m.high << 8), 0x0100u);
    EXPECT_EQ(m.flags & (CF | OF), CF | OF);
    EXPECT_EQ(m.k, 5u);
    // Zero multiplier: result 0, no overflow, k 3.
    m = Multiply(0x1234, 0, 16, false);
    EXPECT_EQ(m.low, 0u);
    EXPECT_EQ(m.flags & (CF | OF), 0u);
    EXPECT_EQ(m.k, 3u);
    // The SF/ZF/AF/PF come from the last step of the serial multiplier:
    // 3 x 3 at w = 8 has k = 3, P = (3 mod 4) x 3 >> 2 = 2, flags of 2 + 3.
    m = Multiply(3, 3, 8, false);
    EXPECT_EQ(m.flags, AluAdd(2, 3, 0, 8).flags & ~(CF | OF));
}

TEST(DivideFixedValues, UnsignedAndSigned) {
    // DIV BL with AX = 0x0100 and BL = 0: #DE, flags from the serial steps.
    DivOut d = DivideUnsigned(0x01, 0x00, 0x00, 8);
    EXPECT_FALSE(d.ok);
    d = DivideUnsigned(0x12, 0x34, 0x12, 8);
    EXPECT_FALSE(d.ok);
    // IDIV BL with AX = 0xFF80, BL = 1: AL 0x80, AH 0; R = -1 gives flags of 1 + 0xFF.
    d = DivideSigned(0xFF, 0x80, 0x01, 8);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.quotient, 0x80u);
    EXPECT_EQ(d.remainder, 0u);
    EXPECT_EQ(d.flags, ZF | CF | AF | PF);
    // A true quotient outside the range always raises #DE, whatever the
    // serial divider would have produced.
    struct Over {
        uint32_t hi, lo, d;
        unsigned w;
    };
    const Over over[] = {
        {0x40, 0x80, 0xFF, 8},           {0x4000, 0x8000, 0xFFFF, 16}, {0x40000000, 0x80000000, 0xFFFFFFFF, 32},
        {0x80000000, 0, 0xFFFFFFFF, 32}, {0x4000, 0x8001, 0xFFFF, 16}, {0x12, 0x34, 0, 8}};
    for (const Over& o : over) {
        EXPECT_FALSE(DivideSigned(o.hi, o.lo, o.d, o.w).ok) << std::hex << o.hi << ":" << o.lo;
        EXPECT_TRUE(DivideFaults(o.hi, o.lo, o.d, o.w, true));
    }
}

TEST(BitScanFixedValues, FlagsAndCycles) {
    struct Case {
        bool fwd;
        uint32_t v;
        unsigned w;
        bool found;
        uint32_t k, cycles, flags;
    };
    const Case cases[] = {
        {true, 0, 32, false, 0, 6, ZF | PF},
        {false, 0, 16, false, 0, 6, ZF | PF},
        {true, 8, 32, true, 3, 20, PF},
        {true, 1, 16, true, 0, 10, SF | PF | AF},
        {false, 1, 32, true, 0, 102, OF | SF | PF | AF},
        {false, 3, 16, true, 1, 51, CF | OF | SF | AF},
        {true, 0x80000000, 32, true, 31, 104, 0},
    };
    for (const Case& c : cases) {
        const ScanOut s = BitScan(c.fwd, c.v, c.w);
        EXPECT_EQ(s.found, c.found);
        if (c.found) {
            EXPECT_EQ(s.index, c.k);
        }
        EXPECT_EQ(s.cycles, c.cycles) << std::hex << c.v;
        EXPECT_EQ(s.flags, c.flags) << (c.fwd ? "bsf " : "bsr ") << std::hex << c.v;
    }
}

TEST(BitTestFixedValues, OverflowFromNeighbouringBits) {
    EXPECT_EQ(BitTestFlags(0x0001, 0, 16), CF);
    EXPECT_EQ(BitTestFlags(0xC000, 0, 16), 0u);
    EXPECT_EQ(BitTestFlags(0x8000, 0, 16), OF);
    EXPECT_EQ(BitTestFlags(0x0001, 1, 16), OF);  // bits 0 and 15
}

TEST(BcdFixedValues, AdjustsSetAllFlags) {
    BcdOut r = Daa(0x9A, 0x2);
    EXPECT_EQ(r.ax, 0x00u);
    EXPECT_EQ(r.flags, CF | AF | ZF | PF);
    r = Daa(0x7A, 0x2);
    EXPECT_EQ(r.ax, 0x80u);
    EXPECT_EQ(r.flags & (AF | CF | OF | SF), AF | OF | SF);
    r = Das(0x00, CF);
    EXPECT_EQ(r.ax, 0xA0u);
    EXPECT_EQ(r.flags & (CF | AF), CF);
    r = Aaa(0x00FA, 0x2);
    EXPECT_EQ(r.ax, 0x0200u);
    EXPECT_EQ(r.flags & (AF | CF), AF | CF);
    r = Aas(0x0100, AF);
    EXPECT_EQ(r.ax, 0xFF0Au);
    bool ok = true;
    r = Aam(0x0084, 0, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.ax, 0x0084u);
    EXPECT_EQ(r.flags, PF);  // flags of 0x42
    r = Aam(0x004F, 10, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.ax, 0x0709u);
    r = Aad(0x0207, 10);
    EXPECT_EQ(r.ax, 27u);
    EXPECT_EQ(MultiplyCycles(10, 8, false), 4u);
}

TEST(ConditionCodes, SignedAndUnsignedCombinations) {
    // {eflags, cc, expected}
    struct Case {
        uint32_t ef;
        unsigned cc;
        bool taken;
    };
    const Case cases[] = {
        {SF | OF, 12, false}, {SF | OF, 13, true}, {OF, 15, false}, {OF, 14, true},  {CF, 6, true}, {ZF, 6, true},
        {0, 7, true},         {CF, 7, false},      {PF, 10, true},  {PF, 11, false}, {ZF, 4, true}, {ZF, 5, false},
    };
    for (const Case& c : cases) EXPECT_EQ(EvalCondition(c.cc, c.ef), c.taken) << c.cc;
}

}  // namespace
