// Behaviour of the x87 unit through its instruction interface: initial
// states, stack faults, exception delivery rules, conversions, condition
// codes, environment images and the save-state block.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "cpu/x87/fpu.h"
#include "base/state_stream.h"

namespace {

// The struct takes the significand first. Its top bit is the explicit integer bit, and 0x3FFF is
// the exponent bias, so this is 1.0.
constexpr Float80 kOne{0x8000000000000000ull, 0x3FFF};
// Takes the sign and exponent first, the reverse of the struct's order. Bit 15 of se is the sign,
// so 0xBFFF with the same significand as kOne would be -1.
Float80 Value(uint16_t se, uint64_t sig) { return Float80{sig, se}; }
Float80 Int(int64_t v) { return X87Arithmetic::FromInt64(v); }

// Compares raw contents, including registers tagged empty, and the stored tag word and not the
// classified one from GetTagWord. The type counts too, so units of different types never match.
bool SameState(const Fpu& a, const Fpu& b) {
    for (int i = 0; i < 8; ++i) {
        if (!(a.registers[i] == b.registers[i])) return false;
    }
    return a.control_word == b.control_word && a.status_word == b.status_word && a.tag_word == b.tag_word &&
           a.last_opcode == b.last_opcode && a.instruction_pointer == b.instruction_pointer &&
           a.instruction_selector == b.instruction_selector && a.data_pointer == b.data_pointer &&
           a.data_selector == b.data_selector && a.type == b.type;
}

class FpuHarness {
public:
    // Type 1 starts with control word 0x037F, every exception masked and no flag set; type 0
    // starts with an error already pending.
    explicit FpuHarness(uint32_t type = 1) { fpu.SetInitialState(type); }

    // Runs a register form. It clears buf, so a value stored by an earlier memory form must be
    // read before this call.
    void Reg(uint8_t opcode, uint8_t modrm) {
        std::memset(buf, 0, sizeof buf);
        stored = fpu.Execute(FpuInstruction{opcode, modrm, 0, 0, 0}, buf);
    }
    // A memory form with the given reg field; `bytes` fills the buffer first.
    bool Mem(uint8_t opcode, int reg, const void* bytes = nullptr, size_t size = 0, bool op32 = true, bool pm = true) {
        // The 0xCC filler makes bytes that a store leaves alone visible. It is written before the
        // copy, so `bytes` must not point into buf, and size must not exceed the buffer.
        std::memset(buf, 0xCC, sizeof buf);
        if (bytes) std::memcpy(buf, bytes, size);
        // Mod and rm stay 0 because the operand travels in buf and no address is formed. The
        // result is false when an unmasked exception suppresses a store.
        stored = fpu.Execute(FpuInstruction{opcode, static_cast<uint8_t>(reg << 3), 1, static_cast<uint8_t>(op32),
                                            static_cast<uint8_t>(pm)},
                             buf);
        return stored;
    }
    // Uses FLD m80 (DB /5), which copies the bits without conversion, so signalling NaNs and
    // unnormals get in without raising a flag. The last value pushed is ST(0). The byte copies
    // assume a little-endian host.
    void Push(const Float80& v) {
        uint8_t b[10];
        std::memcpy(b, &v.significand, 8);
        std::memcpy(b + 8, &v.sign_exponent, 2);
        Mem(0xDB, 5, b, 10);
    }
    // Goes through FLDCW instead of writing the field, because the instruction also re-evaluates
    // ES and B against the new masks.
    void SetCw(uint16_t cw) { Mem(0xD9, 5, &cw, 2); }
    // FNCLEX, used after the operands are pushed so that the flags checked later come from the
    // instruction under test.
    void Clex() { Reg(0xDB, 0xE2); }
    uint16_t Sw() const { return fpu.status_word; }
    // The six exception flags plus SF (0x40) and ES (0x80). C1 and B lie in the high byte and need
    // Sw().
    uint16_t Flags() const { return fpu.status_word & 0x00FF; }
    // Keeps C3 (0x4000), C2 (0x0400), C1 (0x0200) and C0 (0x0100), leaving out TOP and B.
    uint16_t Codes() const { return fpu.status_word & 0x4700; }
    uint64_t Stored64() const {
        uint64_t v;
        std::memcpy(&v, buf, 8);
        return v;
    }
    uint16_t Stored16(int at = 0) const { return static_cast<uint16_t>(buf[at] | (buf[at + 1] << 8)); }
    uint32_t Stored32(int at = 0) const {
        uint32_t v;
        std::memcpy(&v, buf + at, 4);
        return v;
    }

    Fpu fpu;
    // Holds both the input and the output of an operation, so each Reg or Mem call destroys the
    // previous result.
    uint8_t buf[kFpuOperandBufferSize];
    bool stored = false;
};

TEST(FpuState, InitialResetAndInitWordsFollowTheCoprocessorType) {
    FpuHarness f387(0), f486(1);
    // 0x8081 is B, ES and IE. The matching control word 0x037E leaves the invalid mask clear, so
    // the error really is pending and not just recorded.
    EXPECT_EQ(f387.fpu.status_word, 0x8081);
    EXPECT_EQ(f387.fpu.control_word, 0x037E);
    EXPECT_EQ(f387.fpu.tag_word, 0xFFFF);
    EXPECT_EQ(f486.fpu.status_word, 0);
    EXPECT_EQ(f486.fpu.control_word, 0x037F);

    // A coprocessor reset leaves the built-in unit alone.
    f486.Push(kOne);
    Fpu before = f486.fpu;
    f486.fpu.Reset();
    EXPECT_TRUE(SameState(before, f486.fpu));

    // FNINIT keeps the 80387's pointers and clears the 486's.
    for (FpuHarness* h : {&f387, &f486}) {
        h->fpu.instruction_pointer = 0x1234;
        h->fpu.last_opcode = 0x5AA;
        h->fpu.data_selector = 0x77;
        h->Reg(0xDB, 0xE3);
        EXPECT_EQ(h->fpu.control_word, 0x037F);
        EXPECT_EQ(h->fpu.status_word, 0);
        EXPECT_EQ(h->fpu.tag_word, 0xFFFF);
    }
    EXPECT_EQ(f387.fpu.instruction_pointer, 0x1234u);
    EXPECT_EQ(f387.fpu.last_opcode, 0x5AA);
    EXPECT_EQ(f486.fpu.instruction_pointer, 0u);
    EXPECT_EQ(f486.fpu.data_selector, 0);
}

TEST(FpuState, EncodingTableAndOperandSizes) {
    struct Enc {
        uint8_t op, modrm;
        bool valid;
    };
    // A modrm below 0xC0 selects a memory form through its middle three bits: 0x08 is /1 and 0x30
    // is /6. From 0xC0 up, the whole byte picks the register form, which is why 0xD9 0xD0 and 0xD9
    // 0xD1 can differ.
    const Enc cases[] = {
        {0xD9, 0x08, false}, {0xD9, 0x00, true},  {0xDB, 0x20, false}, {0xDB, 0x30, false}, {0xDD, 0x28, false},
        {0xDF, 0x08, false}, {0xD9, 0xD0, true},  {0xD9, 0xD1, false}, {0xD9, 0xE2, false}, {0xD9, 0xEF, false},
        {0xD9, 0xEE, true},  {0xDA, 0xE9, true},  {0xDA, 0xE8, false}, {0xDB, 0xE4, true},  {0xDB, 0xE5, false},
        {0xDD, 0xEF, true},  {0xDD, 0xF0, false}, {0xDE, 0xD9, true},  {0xDE, 0xD8, false}, {0xDE, 0xDF, false},
        {0xDF, 0xE0, true},  {0xDF, 0xE1, false}, {0xDF, 0xDF, true},  {0xDC, 0xD5, true},
    };
    for (const Enc& e : cases) {
        EXPECT_EQ(Fpu::IsValidOpcode(e.op, e.modrm), e.valid) << std::hex << int(e.op) << " " << int(e.modrm);
    }
    struct Size {
        uint8_t op;
        int reg;
        bool op32;
        int size;
        bool write;
    };
    // The state images are an environment plus eight 10-byte registers: 14 + 80 = 94 and 28 + 80 =
    // 108. An encoding with no memory operand, such as DD /5, reports size 0.
    const Size sizes[] = {
        {0xD9, 4, false, 14, false}, {0xD9, 6, true, 28, true},  {0xDD, 4, false, 94, false},
        {0xDD, 6, true, 108, true},  {0xDB, 7, false, 10, true}, {0xDF, 4, false, 10, false},
        {0xDF, 7, false, 8, true},   {0xD9, 7, false, 2, true},  {0xDD, 5, false, 0, false},
        {0xDE, 3, false, 2, false},  {0xDC, 2, false, 8, false}, {0xDB, 3, false, 4, true},
    };
    for (const Size& s : sizes) {
        // Starts as the opposite of the expected direction, so the check passes only if the
        // function writes the flag.
        bool w = !s.write;
        EXPECT_EQ(Fpu::MemoryOperandSize(s.op, static_cast<uint8_t>(s.reg << 3), s.op32, w), s.size);
        EXPECT_EQ(w, s.write);
    }
    // The 32-bit FNSAVE image is the largest operand the buffer has to carry.
    EXPECT_GE(kFpuOperandBufferSize, 108);
}

TEST(FpuStack, OverflowAndUnderflowFollowTheInvalidMask) {
    FpuHarness h;
    // Eight pushes fill the stack and leave 7 in ST(0). With IM set, the ninth still moves TOP and
    // delivers the default NaN; with IM clear, below, TOP and ST(0) stay as they were.
    for (int i = 0; i < 8; ++i) h.Push(Int(i));
    h.Reg(0xD9, 0xC0);  // FLD ST(0) onto a full stack, IM set
    EXPECT_EQ(h.fpu.St(0), kX87DefaultNaN);
    EXPECT_EQ(h.Sw() & 0x0241, 0x0241);  // IE, SF, C1

    FpuHarness m;
    m.SetCw(0x037E);  // IM clear
    for (int i = 0; i < 8; ++i) m.Push(Int(i));
    int top = m.fpu.Top();
    m.Reg(0xD9, 0xC0);
    EXPECT_EQ(m.fpu.Top(), top);
    EXPECT_EQ(m.fpu.St(0), Int(7));
    // 0x82C1 is B, C1, ES, SF and IE: 0x8000 + 0x0200 + 0x0080 + 0x0040 + 0x0001.
    EXPECT_EQ(m.Sw() & 0x82C1, 0x82C1);  // IE, SF, ES, C1, B

    FpuHarness u;
    u.Push(Int(5));
    // Set beforehand so that the clear C1 afterwards is the instruction's doing. With SF set, C1
    // tells overflow (1) from underflow (0).
    u.fpu.status_word |= kFpuSwC1;
    u.Reg(0xD8, 0xC1);  // FADD ST(0), ST(1) with ST(1) empty
    EXPECT_EQ(u.fpu.St(0), kX87DefaultNaN);
    EXPECT_EQ(u.Sw() & 0x0241, 0x0041);  // IE and SF, C1 clear
}

TEST(FpuExceptions, DestinationRulesOfUnmaskedFlags) {
    // Unmasked denormal: DE, ES, B and no result even if inexact too.
    FpuHarness d;
    // Clears the denormal mask, bit 1. The sum 3 + denormal would also be inexact, but the
    // operation stops at DE, so PE stays clear and ST(0) keeps its operand.
    d.SetCw(0x037D);
    d.Push(Int(3));
    d.Push(Value(0x0000, 0x0000000000000123));
    d.Clex();
    d.Reg(0xD8, 0xC1);
    EXPECT_EQ(d.fpu.St(0), Value(0x0000, 0x0000000000000123));
    EXPECT_EQ(d.Sw() & 0x80FF, 0x8082);

    // Unmasked zero divide with a denormal operand records ZE only.
    FpuHarness z;
    // Clears the zero-divide mask, bit 2. ST(0) is the denormal and ST(1) is zero, so the
    // instruction divides the denormal by zero.
    z.SetCw(0x037B);
    z.Push(Value(0, 0));
    z.Push(Value(0x0000, 0x0000000000000123));
    z.Clex();
    z.Reg(0xD8, 0xF1);
    EXPECT_EQ(z.Flags() & 0x3F, kX87ZeroDivide);
    EXPECT_EQ(z.fpu.St(0), Value(0x0000, 0x0000000000000123));

    // Unmasked overflow to a register: the result is scaled by 2^-0x6000.
    FpuHarness o;
    // Clears the overflow mask, bit 3. Doubling the largest finite value takes the exponent from
    // 0x7FFE to 0x7FFF, and subtracting 0x6000 brings it back into range with the significand
    // unchanged.
    o.SetCw(0x0377);
    o.Push(Int(2));
    o.Push(Value(0x7FFE, 0xFFFFFFFFFFFFFFFF));
    o.Clex();
    o.Reg(0xD8, 0xC9);
    EXPECT_EQ(o.fpu.St(0), Value(0x7FFF - 0x6000, 0xFFFFFFFFFFFFFFFF));
    EXPECT_TRUE(o.Sw() & kX87Overflow);
    EXPECT_TRUE(o.Sw() & kFpuSwErrorSummary);

    // Unmasked underflow: the exact quotient delivered with exponent + 0x6000.
    FpuHarness un;
    // Clears the underflow mask, bit 4. Halving the smallest normal number takes exponent 1 to 0,
    // and adding 0x6000 gives 0x6000. The quotient is exact, so UE appears without PE.
    un.SetCw(0x036F);
    un.Push(Int(2));
    un.Push(Value(0x0001, 0x8000000000000000));
    un.Clex();
    un.Reg(0xD8, 0xF1);
    EXPECT_EQ(un.fpu.St(0), Value(0x6000, 0x8000000000000000));
    EXPECT_EQ(un.Flags() & 0x3F, kX87Underflow);

    // Unmasked underflow on a store: nothing stored, UE ES B, C1 clear, PE kept as before.
    FpuHarness s;
    s.SetCw(0x036F);
    // This value is far too small for a single, so the FSTP m32 underflows. With nowhere to put a
    // scaled result, the store is dropped and the operand stays on the stack.
    s.Push(Value(0x0001, 0x8000000000000000));
    s.Clex();
    s.fpu.status_word |= kFpuSwC1;
    EXPECT_FALSE(s.Mem(0xD9, 3));
    EXPECT_EQ(s.Sw() & 0x82FF, 0x8090);
    EXPECT_EQ(s.fpu.Top(), 7);  // not popped

    // FLDCW that unmasks a pending flag sets ES and B; masking all clears them.
    FpuHarness c;
    c.Push(Int(0));
    c.Push(Int(0));
    c.Reg(0xD8, 0xF1);  // 0/0: masked IE
    EXPECT_EQ(c.Sw() & 0x8081, 0x0001);
    // IE stays recorded from the masked 0/0, while ES and B depend on the flags and the current
    // masks together. That is why changing only the control word switches them on and off.
    c.SetCw(0x037E);
    EXPECT_EQ(c.Sw() & 0x8081, 0x8081);
    c.SetCw(0x037F);
    EXPECT_EQ(c.Sw() & 0x8080, 0);
}

TEST(FpuArithmetic, RoundingCasesAtPrecisionAndRoundingControl) {
    struct Case {
        // Bits 8-9 choose the precision and bits 10-11 the rounding: 0x077F rounds down, 0x0B7F up
        // and 0x0F7F toward zero, all at 64 bits, while 0x007F rounds to nearest at 24 bits.
        uint16_t cw;
        Float80 a, b;
        uint8_t modrm;  // D8 form
        Float80 result;
        uint16_t flags;  // PE and C1
    };
    const Float80 tiny = Value(0x3FBF, 0x8000000000000000);  // 2^-64
    // The last bit of 1.0 is worth 2^-63, so adding 2^-64 is an exact tie: nearest keeps the even
    // 1.0 and rounding up adds one unit. Doubling the largest finite value gives infinity to
    // nearest but the largest finite value toward zero. Halving the smallest normal gives an exact
    // denormal, so masked underflow sets no flag.
    const Case cases[] = {
        {0x007F, Int(1), Int(3), 0xF1, Value(0x3FFD, 0xAAAAAB0000000000), 0x0220},        // 1/3, PC 24
        {0x037F, kOne, tiny, 0xC1, kOne, 0x0020},                                         // to nearest
        {0x0B7F, kOne, tiny, 0xC1, Value(0x3FFF, 0x8000000000000001), 0x0220},            // up
        {0x077F, Int(-1), Int(3), 0xF1, Value(0xBFFD, 0xAAAAAAAAAAAAAAAB), 0x0220},       // down, negative
        {0x0F7F, Int(2), Int(3), 0xF1, Value(0x3FFE, 0xAAAAAAAAAAAAAAAA), 0x0020},        // toward zero
        {0x077F, Int(5), Int(5), 0xE1, Value(0x8000, 0), 0},                              // x-x down: -0
        {0x037F, Int(5), Int(5), 0xE1, Value(0, 0), 0},                                   // x-x: +0
        {0x037F, Value(0x8000, 0), Value(0x8000, 0), 0xC1, Value(0x8000, 0), 0},          // -0 + -0
        {0x037F, Value(0x3FFF, 0x4000000000000000), kOne, 0xC1, kX87DefaultNaN, 0x0001},  // unnormal
        {0x037F, Value(0x7FFE, 0xFFFFFFFFFFFFFFFF), Int(2), 0xC9, Value(0x7FFF, 0x8000000000000000), 0x0228},
        {0x0F7F, Value(0x7FFE, 0xFFFFFFFFFFFFFFFF), Int(2), 0xC9, Value(0x7FFE, 0xFFFFFFFFFFFFFFFF), 0x0028},
        {0x037F, Value(0x0001, 0x8000000000000000), Int(2), 0xF1, Value(0x0000, 0x4000000000000000), 0},
        {0x037F, Value(0x0000, 0x8000000000000000), kOne, 0xC9, Value(0x0001, 0x8000000000000000),
         0x0002},  // a pseudo-denormal counts with exponent 1 and raises DE
    };
    for (const Case& c : cases) {
        FpuHarness h;
        h.SetCw(c.cw);
        // b goes in first, so a ends up in ST(0) and the D8 forms compute a op b with the result
        // in ST(0).
        h.Push(c.b);
        h.Push(c.a);
        h.Reg(0xD8, c.modrm);
        EXPECT_EQ(h.fpu.St(0), c.result) << std::hex << c.cw << " modrm " << int(c.modrm);
        // The mask covers C1 and all six exception flags, so a flag the row does not list fails
        // the case. C1 set means that rounding increased the magnitude: -1/3 rounded down ends in
        // ...AB and sets it.
        EXPECT_EQ(h.Sw() & 0x023F, c.flags) << std::hex << c.cw << " modrm " << int(c.modrm);
    }
}

TEST(FpuArithmetic, NaNSelection) {
    const Float80 snan = Value(0x7FFF, 0x8000000000000001);
    const Float80 qnan_small = Value(0x7FFF, 0xC000000000000001);
    const Float80 qnan_big = Value(0xFFFF, 0xC000000000000005);
    FpuHarness h;
    // The signalling operand sits in ST(0). It raises IE, and the result is a quiet NaN.
    h.Push(qnan_small);
    h.Push(snan);
    h.Reg(0xD8, 0xC1);
    EXPECT_EQ(h.fpu.St(0), qnan_small);
    EXPECT_EQ(h.Flags() & 1, 1);
    FpuHarness q;
    // Between two quiet NaNs the larger significand wins, whatever its sign or stack position, and
    // IE stays clear.
    q.Push(qnan_big);
    q.Push(qnan_small);
    q.Reg(0xD8, 0xC1);
    EXPECT_EQ(q.fpu.St(0), qnan_big);
    EXPECT_EQ(q.Flags() & 1, 0);
}

TEST(FpuRemainder, QuotientBitsOfFpremAndFprem1) {
    struct Case {
        uint8_t modrm;
        int a, b;
        Float80 result;
        uint16_t codes;
    };
    // The low three quotient bits go to C0 (4), C3 (2) and C1 (1). FPREM (0xF8) truncates the
    // quotient and FPREM1 (0xF5) rounds it to nearest even: 14/4 = 3.5 becomes 4, so the remainder
    // is 14 - 16 = -2 and only C0 is set. The bits come from the magnitude, so -7 rem 2 reports 3.
    const Case cases[] = {
        {0xF8, 10, 3, Int(1), 0x4200},   // q = 3: C3 C1
        {0xF5, 10, 4, Int(2), 0x4000},   // q = 2 (2.5 to even)
        {0xF5, 14, 4, Int(-2), 0x0100},  // q = 4: C0
        {0xF8, -7, 2, Int(-1), 0x4200},  // q = 3
    };
    for (const Case& c : cases) {
        FpuHarness h;
        h.Push(Int(c.b));
        h.Push(Int(c.a));
        h.Reg(0xD9, c.modrm);
        EXPECT_EQ(h.fpu.St(0), c.result) << c.a << " rem " << c.b;
        EXPECT_EQ(h.Codes(), c.codes) << c.a << " rem " << c.b;
    }
    // A huge exponent difference gives a partial remainder (C2).
    FpuHarness p;
    p.Push(Int(3));
    p.Push(Value(0x3FFF + 200, 0x8000000000000000));
    p.Reg(0xD9, 0xF8);
    EXPECT_EQ(p.Codes(), kFpuSwC2);
    // C2 means the reduction is unfinished. The exponent must still have dropped, or a guest loop
    // that repeats FPREM until C2 clears would not end.
    EXPECT_LT(X87Arithmetic::Exponent(p.fpu.St(0)), 0x3FFF + 200);
}

TEST(FpuMisc, FrndintFxtractFscaleEdges) {
    FpuHarness r;
    r.Push(Value(0x4000, 0xA000000000000000));  // 2.5
    r.Reg(0xD9, 0xFC);
    // 2.5 is a tie and goes to the even 2, so PE is set and C1 is not. Below, -0.5 rounded down
    // becomes -1, a larger magnitude, and C1 is set.
    EXPECT_EQ(r.fpu.St(0), Int(2));
    EXPECT_EQ(r.Sw() & 0x0220, 0x0020);
    FpuHarness d;
    d.SetCw(0x077F);
    d.Push(Value(0xBFFE, 0x8000000000000000));  // -0.5, down
    d.Reg(0xD9, 0xFC);
    EXPECT_EQ(d.fpu.St(0), Int(-1));
    EXPECT_EQ(d.Sw() & 0x0220, 0x0220);

    FpuHarness x;
    x.Push(Value(0x8000, 0));
    x.Reg(0xD9, 0xF4);
    // The significand of -0 is -0 itself in ST(0), and the exponent below it is minus infinity,
    // reported as a zero divide.
    EXPECT_EQ(x.fpu.St(0), Value(0x8000, 0));
    EXPECT_EQ(x.fpu.St(1), Value(0xFFFF, 0x8000000000000000));
    EXPECT_TRUE(x.Sw() & kX87ZeroDivide);

    // The second control word unmasks overflow. A scale of 1000000 is too large for the 0x6000
    // adjustment to bring back into range, so infinity is delivered in both cases.
    for (uint16_t cw : {uint16_t(0x037F), uint16_t(0x0377)}) {
        FpuHarness s;
        s.SetCw(cw);
        s.Push(Int(1000000));
        s.Push(kOne);
        s.Reg(0xD9, 0xFD);
        EXPECT_EQ(s.fpu.St(0), Value(0x7FFF, 0x8000000000000000));
        EXPECT_EQ(s.Sw() & 0x0228, 0x0228);
    }
}

TEST(FpuMemory, LoadsOfSignallingNaNsAndRawExtended) {
    FpuHarness h;
    uint32_t snan32 = 0x7F800001u;
    h.Mem(0xD9, 0, &snan32, 4);
    // The 23-bit fraction moves up by 40 places, so its bit 0 becomes bit 40; bit 62 is then set
    // to make the NaN quiet.
    EXPECT_EQ(h.fpu.St(0), Value(0x7FFF, 0xC000010000000000));
    EXPECT_EQ(h.Flags() & 1, 1);

    FpuHarness raw;
    raw.Push(Value(0x7FFF, 0x8000000000000001));  // FLD m80 of an SNaN: no IE
    EXPECT_EQ(raw.fpu.St(0), Value(0x7FFF, 0x8000000000000001));
    EXPECT_EQ(raw.Flags(), 0);

    // With IE unmasked the signalling NaN stays out; a denormal still loads.
    FpuHarness m;
    // Clears both the invalid and the denormal mask. The pending IE does not stop the second load,
    // because the harness calls Execute directly.
    m.SetCw(0x037C);
    m.Mem(0xD9, 0, &snan32, 4);
    EXPECT_TRUE(m.fpu.IsEmpty(0));
    uint32_t den = 0x00000001u;
    m.Mem(0xD9, 0, &den, 4);
    EXPECT_FALSE(m.fpu.IsEmpty(0));
}

TEST(FpuMemory, IntegerAndDecimalStores) {
    struct Case {
        Float80 v;
        uint16_t cw;
        uint8_t op;
        int reg;
        int size;
        uint64_t stored;
        uint16_t flags;
    };
    // 32768 does not fit 16 bits, so the stored value is the indefinite 0x8000 with IE. -1.5
    // toward zero becomes -1 with PE and no C1. The last two rows store the same bits, but -2^63
    // is a valid 64-bit integer, so only the NaN raises IE.
    const Case cases[] = {
        {Int(32768), 0x037F, 0xDF, 2, 2, 0x8000, 0x0001},
        {Value(0x3FFF, 0xC000000000000000), 0x037F, 0xDF, 2, 2, 2, 0x0220},  // 1.5 → 2
        {Value(0xBFFF, 0xC000000000000000), 0x0F7F, 0xDB, 2, 4, 0xFFFFFFFF, 0x0020},
        {Value(0x7FFF, 0xC000000000000000), 0x037F, 0xDF, 7, 8, 0x8000000000000000ull, 0x0001},
        {Value(0xC03E, 0x8000000000000000), 0x037F, 0xDF, 7, 8, 0x8000000000000000ull, 0x0000},  // -2^63
    };
    for (const Case& c : cases) {
        FpuHarness h;
        h.SetCw(c.cw);
        h.Push(c.v);
        EXPECT_TRUE(h.Mem(c.op, c.reg));
        // Size 8 is handled apart because shifting a 64-bit value by 64 is undefined in C++. For
        // shorter stores, the mask drops the 0xCC filler above the result.
        uint64_t mask = c.size == 8 ? ~0ull : (1ull << (8 * c.size)) - 1;
        EXPECT_EQ(h.Stored64() & mask, c.stored);
        EXPECT_EQ(h.Sw() & 0x023F, c.flags);
    }
    // FISTP with ST(0) empty and IM clear stores nothing and leaves TOP.
    FpuHarness e;
    e.SetCw(0x037E);
    EXPECT_FALSE(e.Mem(0xDB, 3));
    EXPECT_EQ(e.fpu.Top(), 0);

    const uint8_t indefinite[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
    FpuHarness b;
    // 10^18 has 19 digits and the format holds 18. Because IM is set, the indefinite pattern is
    // stored and the operand is still popped.
    b.Push(Int(1000000000000000000ll));
    EXPECT_TRUE(b.Mem(0xDF, 6));
    EXPECT_EQ(std::memcmp(b.buf, indefinite, 10), 0);
    EXPECT_EQ(b.Flags() & 0x3F, 1);
    EXPECT_TRUE(b.fpu.IsEmpty(0));

    FpuHarness nz;
    nz.Push(Value(0x8000, 0));
    nz.Mem(0xDF, 6);
    // The sign is bit 7 of the last byte, so negative zero keeps it with all digits zero.
    const uint8_t neg_zero[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
    EXPECT_EQ(std::memcmp(nz.buf, neg_zero, 10), 0);

    // FBLD / FBSTP round trip and the digits 99 with the sign bit.
    uint8_t bcd[10] = {0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0x80};
    FpuHarness l;
    l.Mem(0xDF, 4, bcd, 10);
    EXPECT_EQ(l.fpu.St(0), Int(-99));
    // Two digits per byte, least significant first, so this reads 876543210987654321, a full 18
    // digits. Mem refills buf before the store, so the match cannot come from the bytes loaded
    // earlier.
    uint8_t big[10] = {0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0x87, 0x00};
    l.Mem(0xDF, 4, big, 10);
    l.Mem(0xDF, 6);
    EXPECT_EQ(std::memcmp(l.buf, big, 10), 0);
}

TEST(FpuMemory, SingleStoresAroundTheDenormalRange) {
    FpuHarness h;
    h.Push(Value(0x3FFF - 127, 0x8000000000000000));  // 2^-127
    h.Mem(0xD9, 2);
    // Single denormals count in units of 2^-149, and 2^-127 is 2^22 of them, or 0x00400000. The
    // value is exact, so no underflow is flagged.
    EXPECT_EQ(h.Stored32(), 0x00400000u);
    EXPECT_EQ(h.Flags(), 0);
    FpuHarness r;
    r.Push(Value(0x3FFF - 149, 0xC000000000000000));  // 1.5 * 2^-149
    r.Mem(0xD9, 2);
    // 1.5 units lie halfway between 1 and 2 and go to the even 2. The result is tiny and inexact,
    // so UE and PE are both set, with C1 for the increase.
    EXPECT_EQ(r.Stored32(), 0x00000002u);
    EXPECT_EQ(r.Sw() & 0x0230, 0x0230);
}

TEST(FpuCompare, ConditionCodesAndEmptyOperands) {
    FpuHarness h;
    h.Push(Int(1));
    h.Push(Int(2));
    h.Reg(0xD8, 0xD1);
    // 2 against 1 is greater, which clears every code. After the exchange it is 1 against 2, and
    // less than sets C0.
    EXPECT_EQ(h.Codes(), 0x0000);
    h.Reg(0xD9, 0xC9);  // FXCH
    h.Reg(0xD8, 0xD1);
    EXPECT_EQ(h.Codes(), 0x0100);

    FpuHarness e;  // FCOMPP with ST(1) empty: unordered, IE SF, pops twice with IM set
    e.Push(Int(1));
    e.Reg(0xDE, 0xD9);
    EXPECT_EQ(e.Codes(), 0x4500);
    EXPECT_EQ(e.Flags() & 0x41, 0x41);
    // TOP was 7 after one push, and two pops wrap it to 1. With IM clear, below, the failed
    // compare pops nothing and TOP stays at 7.
    EXPECT_EQ(e.fpu.Top(), 1);
    FpuHarness em;
    em.SetCw(0x037E);
    em.Push(Int(1));
    em.Reg(0xDE, 0xD9);
    EXPECT_EQ(em.fpu.Top(), 7);

    const Float80 qnan = Value(0x7FFF, 0xC000000000000000);
    FpuHarness u;
    u.Push(Int(1));
    u.Push(qnan);
    // FUCOM has to come first: exception flags are sticky, so after FCOM has set IE its absence
    // could no longer be checked.
    u.Reg(0xDD, 0xE1);  // FUCOM: no IE
    EXPECT_EQ(u.Codes(), 0x4500);
    EXPECT_EQ(u.Flags() & 1, 0);
    u.Reg(0xD8, 0xD1);  // FCOM: IE
    EXPECT_EQ(u.Flags() & 1, 1);
    uint32_t one32 = 0x3F800000u;
    FpuHarness m;
    m.Push(qnan);
    m.Mem(0xD8, 2, &one32, 4);
    EXPECT_EQ(m.Codes(), 0x4500);
    EXPECT_EQ(m.Flags() & 1, 1);

    FpuHarness x;  // FXAM of an empty register with the sign bit set: C3 C1 C0
    // TOP is 0, so R0 is ST(0). C1 copies the sign bit even though the register is tagged empty;
    // C3 and C0 together report empty.
    x.fpu.registers[0].sign_exponent = 0x8000;
    x.Reg(0xD9, 0xE5);
    EXPECT_EQ(x.Sw() & 0x4700, 0x4300);
}

TEST(FpuRegisterForms, ConstantsReverseOperandsAndAliases) {
    struct Constant {
        uint16_t cw;
        uint8_t modrm;
        uint64_t sig;
    };
    // The loaded constant follows the rounding control: pi ends in 35 to nearest or up and in 34
    // down or toward zero. The inexactness is not reported, so the flags stay clear.
    const Constant constants[] = {
        {0x037F, 0xEB, 0xC90FDAA22168C235ull}, {0x0B7F, 0xEB, 0xC90FDAA22168C235ull},
        {0x077F, 0xEB, 0xC90FDAA22168C234ull}, {0x0F7F, 0xEB, 0xC90FDAA22168C234ull},
        {0x037F, 0xE9, 0xD49A784BCD1B8AFEull}, {0x0B7F, 0xE9, 0xD49A784BCD1B8AFFull},
    };
    for (const Constant& c : constants) {
        FpuHarness h;
        h.SetCw(c.cw);
        h.Reg(0xD9, c.modrm);
        EXPECT_EQ(h.fpu.St(0).significand, c.sig);
        EXPECT_EQ(h.Flags(), 0);
    }

    FpuHarness s;  // ST(3) = 1, ST(0) = 10
    s.Push(Int(1));
    s.Push(Int(0));
    s.Push(Int(0));
    s.Push(Int(10));
    // In the DC forms, E8+i subtracts ST(0) from ST(i) and E0+i does the reverse, opposite to the
    // D8 forms. Here 1 - 10 = -9, then 10 - (-9) = 19.
    s.Reg(0xDC, 0xEB);  // FSUB ST(3), ST(0): ST(3) - ST(0)
    EXPECT_EQ(s.fpu.St(3), Int(-9));
    s.Reg(0xDC, 0xE3);  // FSUBR ST(3), ST(0): ST(0) - ST(3)
    EXPECT_EQ(s.fpu.St(3), Int(19));

    FpuHarness a;  // FSTP1 with ST(0) empty only pops; FSTP ST(i) raises IE SF
    a.Reg(0xD9, 0xD9);
    EXPECT_EQ(a.fpu.Top(), 1);
    EXPECT_EQ(a.Flags(), 0);
    FpuHarness b;
    b.Reg(0xDD, 0xD9);
    EXPECT_EQ(b.Flags() & 0x41, 0x41);

    FpuHarness t;  // trigonometry out of range: C2, nothing else
    // 2^63 is the first magnitude outside the range of the trigonometric instructions. The operand
    // must stay in place so that the guest can reduce it and try again.
    t.Push(Value(0x3FFF + 63, 0x8000000000000000));
    t.Reg(0xD9, 0xFE);
    EXPECT_EQ(t.Sw() & 0x4700, kFpuSwC2);
    EXPECT_EQ(t.fpu.St(0), Value(0x3FFF + 63, 0x8000000000000000));
    t.Reg(0xD9, 0xF2);  // FPTAN pushes nothing
    EXPECT_EQ(t.fpu.Top(), 7);
}

TEST(FpuImages, EnvironmentLayoutsInEveryModeAndSize) {
    FpuHarness h(0);
    // Type 0 starts with an error pending, so FNINIT brings the status and control words to known
    // values first.
    h.Reg(0xDB, 0xE3);
    h.Push(Int(1));
    h.fpu.instruction_selector = 0x1234;
    h.fpu.instruction_pointer = 0x0010;
    h.fpu.data_selector = 0x2000;
    h.fpu.data_pointer = 0x0345;
    h.fpu.last_opcode = 0x1D9;

    h.Mem(0xD9, 6, nullptr, 0, true, false);  // 32-bit real mode
    EXPECT_EQ(h.Stored16(0), 0x037F);
    EXPECT_EQ(h.Stored16(2), 0xFFFF);
    EXPECT_EQ(h.Stored16(8), 0x3FFF);  // ST(0) at R7 valid, others empty
    // Real-mode images hold linear addresses: 0x1234 * 16 + 0x0010 = 0x12350. The low 16 bits go
    // here, and the remaining 0x1 goes to bit 12 and up of the next field, above the 11-bit
    // opcode. The data pointer is likewise 0x20345.
    EXPECT_EQ(h.Stored16(12), 0x2350);
    EXPECT_EQ(h.Stored32(16), (0x1u << 12) | 0x1D9);
    EXPECT_EQ(h.Stored16(20), 0x0345);
    EXPECT_EQ(h.Stored32(24), 0x2u << 12);
    EXPECT_EQ(h.fpu.control_word, 0x037F);  // FNSTENV masks everything

    h.Mem(0xD9, 6, nullptr, 0, false, false);  // 16-bit real mode
    EXPECT_EQ(h.Stored16(6), 0x2350);
    EXPECT_EQ(h.Stored16(8), (0x1 << 12) | 0x1D9);
    EXPECT_EQ(h.Stored16(12), 0x2 << 12);

    // Protected-mode images keep selector and offset apart. The 32-bit one puts the opcode above
    // the code selector; the 16-bit one below has no room for it.
    h.Mem(0xD9, 6, nullptr, 0, true, true);  // 32-bit protected mode
    EXPECT_EQ(h.Stored32(12), 0x0010u);
    EXPECT_EQ(h.Stored16(16), 0x1234);
    EXPECT_EQ(h.Stored16(18), 0x1D9);
    EXPECT_EQ(h.Stored32(20), 0x0345u);
    EXPECT_EQ(h.Stored16(24), 0x2000);

    h.Mem(0xD9, 6, nullptr, 0, false, true);  // 16-bit protected mode
    EXPECT_EQ(h.Stored16(6), 0x0010);
    EXPECT_EQ(h.Stored16(8), 0x1234);
    EXPECT_EQ(h.Stored16(12), 0x2000);

    // Reading the 16-bit real image back reassembles the 20-bit pointers.
    uint8_t image[14];
    std::memcpy(image, h.buf, 14);
    h.Mem(0xD9, 6, nullptr, 0, false, false);
    // The image has to be copied out, because Mem overwrites buf with filler before it reads its
    // input.
    std::memcpy(image, h.buf, 14);
    h.Mem(0xD9, 4, image, 14, false, false);
    EXPECT_EQ(h.fpu.instruction_pointer, 0x12350u);
    EXPECT_EQ(h.fpu.data_pointer, 0x20345u);
    // The segment is already folded into the linear pointer, so the selectors come back as 0.
    EXPECT_EQ(h.fpu.instruction_selector, 0);
    EXPECT_EQ(h.fpu.last_opcode, 0x1D9);
}

TEST(FpuImages, SaveRestoreAndTagRules) {
    FpuHarness h;
    // Differs from the 0x037F that FNSAVE leaves behind, so a matching control word after FRSTOR
    // must have come from the image.
    h.SetCw(0x0A7F);
    h.Push(Value(0, 0));
    h.Push(Value(0x3FFF, 0x4000000000000000));  // unnormal
    h.Push(Int(-42));
    Fpu before = h.fpu;

    h.Mem(0xDD, 6, nullptr, 0, true, true);  // FNSAVE
    uint8_t image[108];
    std::memcpy(image, h.buf, 108);
    EXPECT_EQ(h.fpu.control_word, 0x037F);
    EXPECT_EQ(h.fpu.status_word, 0);
    EXPECT_EQ(h.fpu.tag_word, 0xFFFF);
    // Two bits per register with R7 on top: 01, 10, 00, then 11 for the five empty ones, which
    // makes 0x63FF.
    EXPECT_EQ(static_cast<uint16_t>(image[8] | (image[9] << 8)), 0x63FF);  // R7 zero, R6 special, R5 valid

    h.Mem(0xDD, 4, image, 108, true, true);  // FRSTOR
    EXPECT_EQ(h.fpu.control_word, before.control_word);
    EXPECT_EQ(h.fpu.status_word, before.status_word);
    EXPECT_EQ(h.fpu.tag_word, before.tag_word);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(h.fpu.registers[i], before.registers[i]);

    // FLDENV with tag word 0x5555 marks every register in use.
    uint8_t env[28] = {};
    env[0] = 0x7F;
    env[1] = 0x03;
    env[8] = 0x55;
    env[9] = 0x55;
    h.Mem(0xD9, 4, env, 28, true, true);
    // The stored tag word keeps only empty (11) or in use (00). The finer classes are worked out
    // from the register contents when the tags are read.
    EXPECT_EQ(h.fpu.tag_word, 0);
    EXPECT_EQ(h.fpu.GetTagWord(), 0x6155);  // classified by content: zeros, special, valid
}

TEST(FpuState, TagWordClassifiesContents) {
    Fpu f;
    f.SetInitialState(1);
    f.tag_word = 0xC000;                                 // R0..R6 in use, R7 empty
    f.registers[0] = Value(0x3FFF, 0x4000000000000000);  // unnormal
    f.registers[1] = Value(0x0000, 0x8000000000000000);  // pseudo-denormal
    f.registers[2] = Value(0x7FFF, 0x8000000000000000);  // infinity
    f.registers[3] = Value(0x7FFF, 0xC000000000000000);  // NaN
    f.registers[4] = Value(0x8000, 0);                   // -0
    f.registers[5] = kOne;
    f.registers[6] = Value(0x0000, 1);  // denormal
    f.registers[7] = kOne;              // empty whatever it holds
    // From R7 down to R0 the tags are 11, 10, 00, 01, 10, 10, 10, 10, which makes 0xE1AA.
    // Infinities, NaNs, denormals and unnormals all count as special.
    EXPECT_EQ(f.GetTagWord(), 0xE1AA);
}

TEST(FpuState, SaveStateBlockRoundTripsEveryField) {
    FpuHarness h;
    h.Push(Int(7));
    // A signalling NaN shows that registers are saved as raw bits, since a conversion would make
    // it quiet.
    h.Push(Value(0x7FFF, 0x8000000000000001));
    h.fpu.instruction_pointer = 0xDEADBEEF;
    h.fpu.instruction_selector = 0x1B;
    h.fpu.data_pointer = 0x12345678;
    h.fpu.data_selector = 0x23;
    h.fpu.last_opcode = 0x7FF;
    std::ostringstream out;
    StateStream save = StateStream::ForSave(&out);
    h.fpu.SerializeState(save);
    // Pins the size of the block; a field added to or dropped from the serialised state changes
    // it.
    EXPECT_EQ(out.str().size(), 100u);

    Fpu loaded;
    // Starts as the other type, whose initial words differ, so matching fields must come from the
    // stream. The type is not part of the block and is copied by hand before the comparison.
    loaded.SetInitialState(0);
    std::istringstream in(out.str());
    StateStream load = StateStream::ForLoad(&in);
    loaded.SerializeState(load);
    EXPECT_FALSE(load.Failed());
    EXPECT_EQ(loaded.type, 0u);
    loaded.type = h.fpu.type;
    EXPECT_TRUE(SameState(loaded, h.fpu));
}

}  // namespace

namespace {

TEST(FpuTranscendental, SpecialOperandsAndEdgeResults) {
    const Float80 pinf = Value(0x7FFF, 0x8000000000000000), ninf = Value(0xFFFF, 0x8000000000000000);
    const Float80 pi_rounded = Value(0x4000, 0xC90FDAA22168C235);
    struct Case {
        const char* name;
        uint8_t modrm;
        Float80 x, y;  // x in ST(0), y in ST(1) (unused when empty)
        bool two;
        Float80 result;  // the result left in ST(0) after the instruction
        uint16_t flags;  // IE ZE PE C1 (mask 0x0225)
    };
    // F2XM1 outside its range, as with 1.5, returns the operand unchanged, and so does FYL2XP1 at
    // -1. The FPATAN names read y/x: +0/-0 gives pi and -1/-inf gives -pi, the quadrant coming
    // from the sign of x even when it is zero.
    const Case cases[] = {
        {"f2xm1 -1", 0xF0, Int(-1), {}, false, Value(0xBFFE, 0x8000000000000000), 0x0020},
        {"f2xm1 1.5", 0xF0, Value(0x3FFF, 0xC000000000000000), {}, false, Value(0x3FFF, 0xC000000000000000), 0x0020},
        {"f2xm1 -inf", 0xF0, ninf, {}, false, Int(-1), 0},
        {"fyl2x x=1", 0xF1, Int(1), Int(5), true, Value(0, 0), 0},
        {"fyl2x x=0", 0xF1, Value(0, 0), Int(2), true, ninf, 0x0004},
        {"fyl2x x<0", 0xF1, Int(-2), Int(2), true, kX87DefaultNaN, 0x0001},
        {"fyl2xp1 x=-1", 0xF9, Int(-1), Int(3), true, Int(-1), 0x0020},
        {"fpatan +0/-0", 0xF3, Value(0x8000, 0), Value(0, 0), true, pi_rounded, 0x0220},
        {"fpatan -1/-inf", 0xF3, ninf, Int(-1), true, Value(0xC000, 0xC90FDAA22168C235), 0x0220},
        {"fpatan inf/inf", 0xF3, pinf, pinf, true, Value(0x3FFE, 0xC90FDAA22168C235), 0x0220},
        {"fpatan 1/1", 0xF3, Int(1), Int(1), true, Value(0x3FFE, 0xC90FDAA22168C235), 0x0220},
        // The correction lies below the main term's last bit: PE, and C1 because
        // the delivered magnitude is above the true one (as the x87 reports it).
        {"fsin pi", 0xFE, pi_rounded, {}, false, Value(0xBFBF, 0x8000000000000000), 0x0220},
        {"fcos 2^-70", 0xFF, Value(0x3FFF - 70, 0x8000000000000000), {}, false, Int(1), 0x0020},
        {"fsin 2^62",
         0xFE,
         Value(0x3FFF + 62, 0x8000000000000000),
         {},
         false,
         Value(0xBFFE, 0xB506A9DD559CF157),
         0x0020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FpuHarness h;
        // y is pushed first so that x ends up in ST(0), the order the two-operand functions
        // expect.
        if (c.two) h.Push(c.y);
        h.Push(c.x);
        h.Reg(0xD9, c.modrm);
        EXPECT_EQ(h.fpu.St(0), c.result) << std::hex << h.fpu.St(0).sign_exponent << ":" << h.fpu.St(0).significand;
        // 0x0225 leaves out DE, OE and UE, so the table makes no claim about them.
        EXPECT_EQ(h.Sw() & 0x0225, c.flags);
    }

    FpuHarness dn;  // a denormal sine argument comes back itself with DE, UE and PE
    dn.Push(Value(0x8000, 0x0000000000000123));
    dn.Reg(0xD9, 0xFE);
    EXPECT_EQ(dn.fpu.St(0), Value(0x8000, 0x0000000000000123));
    // 0x0032 is PE, UE and DE. C1 is in the mask as well, so it has to be clear.
    EXPECT_EQ(dn.Sw() & 0x023F, 0x0032);

    FpuHarness sc;  // FSINCOS of +0: sin in ST(1), 1.0 pushed, no flag
    sc.Push(Value(0, 0));
    sc.Reg(0xD9, 0xFB);
    EXPECT_EQ(sc.fpu.St(0), Int(1));
    EXPECT_EQ(sc.fpu.St(1), Value(0, 0));
    EXPECT_EQ(sc.Flags(), 0);

    FpuHarness tan;                               // FPTAN pushes 1.0 above the tangent
    tan.Push(Value(0x3FFE, 0xC90FDAA22168C235));  // pi/4 rounded
    tan.Reg(0xD9, 0xF2);
    EXPECT_EQ(tan.fpu.St(0), Int(1));
    // The argument is pi/4 rounded up, so its tangent is not below 1 and the exponent is that of
    // 1.0.
    EXPECT_EQ(X87Arithmetic::Exponent(tan.fpu.St(1)), 0x3FFF);
}

}  // namespace

#include "cpu/x87/x87_tables.h"

namespace {

// Rows of the function tables checked against independently known values.
TEST(FpuTranscendental, TableRowsHoldTheirValues) {
    struct Row {
        // Both halves are compared bit for bit. The sign and exponent are in the top 16 bits of
        // high, so a high half starting with 0xBFFD is negative.
        Float128 got, want;
    };
    // log2(65/64) is split in two: the high part has few significant bits, and the low part is a
    // small negative correction to add to it.
    const Row rows[] = {
        {X87Tables::kExpMinus1Table[0], {0x3FFDB7EC8F19468Bull, 0xBC88400000000000ull}},   // 2^0.515625 - 1
        {X87Tables::kExpMinus1Table[32], {0xBFFD33B8EFB55BBBull, 0x6DDB000000000000ull}},  // 2^-0.515625 - 1
        {X87Tables::kArctanTable[32], {0x3FFE921FB54442D1ull, 0x8469800000000000ull}},     // pi/4
        {X87Tables::kSinTable[0], {0x3FFE110D0C4B69C3ull, 0xB764800000000000ull}},         // sin 0.5625
        {X87Tables::kCosTable[0], {0x3FFEB11D04162A4Cull, 0x623BC00000000000ull}},         // cos 0.5625
        {X87Tables::kLog2TableHigh[0], {0x3FF96E79685C2E00ull, 0}},                        // log2(1 + 1/64)
        {X87Tables::kLog2TableLow[0], {0xBFD0BACEB23B03BDull, 0xCFDEC00000000000ull}},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.got.high, r.want.high);
        EXPECT_EQ(r.got.low, r.want.low);
    }
    EXPECT_EQ(X87Tables::kArctanTable[0].high, 0u);  // atan 0
}

}  // namespace
