// Single string instructions and x87 register moves translated in place:
// each case runs on compiled and interpreting twins in every run loop, the
// form must leave exactly the interpreter's state, and it must have run as
// translated code (nothing but the closing HLT through the ordinary
// dispatch).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bus/io_bus.h"
#include "common/temp_folder.h"
#include "devices/ide_controller.h"
#include "devices/pci_bus.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

struct InlineCase {
    const char* what;
    Mode mode;
    Bytes init, body, tail;  // init, then body three times (BX counts), then tail ending in HLT
    uint32_t body_instructions;
    std::function<void(InterpMachine&)> setup;
    std::function<void(const Cpu&, InterpMachine&)> check;  // on the compiled twin
};

void RunInlineCases(const std::vector<InlineCase>& cases) {
    for (const InlineCase& c : cases) {
        for (Timing timing : kTimings) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
            Twin t(c.mode, family, timing);
            Fpu units[2];
            int i = 0;
            t.Each([&](InterpMachine& m) {
                units[i].SetInitialState(family >= 4 ? 1 : 0);
                units[i].Init();  // a 387 comes out of reset with an error pending
                m.cpu.fpu = &units[i++];
                m.cpu.cr0 &= ~(CR0_EM | CR0_TS | CR0_MP);
                m.cpu.regs[3] = 3;
                if (c.setup) c.setup(m);
            });
            Bytes code = c.init;
            code.insert(code.end(), c.body.begin(), c.body.end());
            // dec bx ; jnz body
            code.insert(code.end(), {0x4B, 0x75, uint8_t(-int(c.body.size() + 3))});
            code.insert(code.end(), c.tail.begin(), c.tail.end());
            t.Place(code);
            t.RunAndCompare(100, 97, false);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            EXPECT_TRUE(t.a.cpu.halted);
            const Dynarec& d = *t.a.cpu.dynarec;
            EXPECT_LE(d.interpreted_instructions, 1u) << "the forms ran through the ordinary dispatch";
            EXPECT_GE(d.block_instructions - d.interpreted_instructions, c.body_instructions)
                << "the body did not run compiled";
            if (c.check) c.check(t.a.cpu, t.a);
        }
    }
}

// Where an x87 table's operands and results lie: DS:4000h, which paged
// 32-bit code reaches at 44000h.
uint8_t* X87TableData(const Cpu& cpu, InterpMachine& m) {
    return m.Ram() + cpu.seg[SEG_DS].base + (cpu.seg[SEG_CS].attributes & SEGA_BIG ? 0x44000 : 0x4000);
}

// The x87 tables' shape: SI at 4000h, a body for 16-bit or 32-bit code,
// HLT, run in real mode and in paged 32-bit code.
void RunInRealAndPagedCode(const std::function<Bytes(bool)>& body, uint32_t body_instructions,
                           const std::function<void(InterpMachine&)>& setup,
                           const std::function<void(const Cpu&, InterpMachine&)>& check) {
    RunInlineCases({
        {"real mode", Mode::kReal, {0xBE, 0x00, 0x40}, body(false), {0xF4}, body_instructions, setup, check},
        {"paged 32-bit code",
         Mode::kPaged32,
         {0xBE, 0x00, 0x40, 0x04, 0x00},
         body(true),
         {0xF4},
         body_instructions,
         setup,
         check},
    });
}

uint32_t Dword(InterpMachine& m, uint32_t linear) {
    uint32_t v;
    std::memcpy(&v, m.Ram() + linear, 4);
    return v;
}

// A single string form or XLAT between a compare and the conditional jump
// that reads its flags, in a loop the Pentium loop charges as one pairing
// run: the form changes no flags, so the jump must go by the compare's.
TEST(DynarecInlineForms, FlagsPassOverStringFormsAndXlatInPentiumRuns) {
    struct Form {
        const char* what;
        Bytes bytes;
    };
    const Form forms[] = {{"STOSB", {0xAA}}, {"LODSB", {0xAC}}, {"MOVSW", {0xA5}}, {"XLAT", {0xD7}}};
    for (const Form& form : forms) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << form.what << ", slices " << slice);
            // mov cx,40 ; loop: mov al,cl ; and al,3 ; cmp al,2 ; (form) ; jz skip ;
            // inc bx ; skip: dec cx ; jnz loop ; hlt
            Bytes code = {0xB9, 0x28, 0x00, 0x88, 0xC8, 0x24, 0x03, 0x3C, 0x02};
            code.insert(code.end(), form.bytes.begin(), form.bytes.end());
            code.insert(code.end(), {0x74, 0x01, 0x43, 0x49, 0x75});
            code.push_back(uint8_t(3 - int(code.size() + 1)));
            code.push_back(0xF4);
            Twin t(Mode::kReal, FamilyOf(Timing::kPentium), Timing::kPentium);
            t.Each([](InterpMachine& m) { m.cpu.regs[3] = 0x1000; });
            t.Place(code);
            t.RunAndCompare(slice == 6 ? 3000 : 200, slice, slice == 6);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.b.cpu.regs[3] & 0xFFFF, 0x1000u + 30) << "the jump went by the compare's flags";
            EXPECT_GT(t.a.cpu.dynarec->pentium_run_branches, 0u) << "the jump ran in a pairing run";
        }
    }
}

TEST(DynarecInlineForms, SingleStringEdgeCases) {
    const std::vector<InlineCase> cases = {
        // std ; mov esi,44010h ; mov edi,45010h | movsd ; movsd | cld ; hlt
        {"MOVSD backwards with 32-bit addresses",
         Mode::kFlat32,
         {0xFD, 0xBE, 0x10, 0x40, 0x04, 0x00, 0xBF, 0x10, 0x50, 0x04, 0x00},
         {0xA5, 0xA5},
         {0xFC, 0xF4},
         2,
         nullptr,
         [](const Cpu& cpu, InterpMachine& m) {
             EXPECT_EQ(cpu.regs[6], 0x43FF8u);
             EXPECT_EQ(cpu.regs[7], 0x44FF8u);
             EXPECT_EQ(Dword(m, 0x45000), Dword(m, 0x44000));
         }},
        // mov edi,0012FFFEh ; mov al,5Ah | stosb | hlt: DI wraps to 0, EDI's upper half stays
        {"STOSB wrapping DI at FFFFh",
         Mode::kReal,
         {0x66, 0xBF, 0xFE, 0xFF, 0x12, 0x00, 0xB0, 0x5A},
         {0xAA},
         {0xF4},
         1,
         nullptr,
         [](const Cpu& cpu, InterpMachine& m) {
             EXPECT_EQ(cpu.regs[7], 0x00120001u);
             EXPECT_EQ(m.Ram()[cpu.seg[SEG_ES].base + 0xFFFF], 0x5A);
             EXPECT_EQ(m.Ram()[cpu.seg[SEG_ES].base], 0x5A);
         }},
        // mov si,10h ; mov di,20h | fs lodsw ; fs stosw | hlt: LODS reads FS, STOS writes ES whatever the override
        {"LODSW and STOSW with an FS override",
         Mode::kReal,
         {0xBE, 0x10, 0x00, 0xBF, 0x20, 0x00},
         {0x64, 0xAD, 0x64, 0xAB},
         {0xF4},
         2,
         [](InterpMachine& m) {
             m.cpu.LoadRealModeSegment(SEG_FS, 0x3100);
             m.Ram()[0x31014] = 0x34;
             m.Ram()[0x31015] = 0x12;
         },
         [](const Cpu& cpu, InterpMachine& m) {
             EXPECT_EQ(cpu.regs[0] & 0xFFFF, 0x1234u);
             EXPECT_EQ(m.Ram()[cpu.seg[SEG_ES].base + 0x24], 0x34);
             EXPECT_EQ(cpu.regs[6] & 0xFFFF, 0x16u);
             EXPECT_EQ(cpu.regs[7] & 0xFFFF, 0x26u);
         }},
        // mov esi,0000FFFDh ; mov edi,0000FFF0h | a32 movsb | lodsb ; hlt: the 32-bit step carries SI past
        // FFFFh, the 16-bit one then reads DS:0000 and keeps ESI's upper half
        {"MOVSB with 32-bit addresses in 16-bit code",
         Mode::kReal,
         {0x66, 0xBE, 0xFD, 0xFF, 0x00, 0x00, 0x66, 0xBF, 0xF0, 0xFF, 0x00, 0x00},
         {0x67, 0xA4},
         {0xAC, 0xF4},
         1,
         nullptr,
         [](const Cpu& cpu, InterpMachine& m) {
             EXPECT_EQ(cpu.regs[6], 0x10001u);
             EXPECT_EQ(cpu.regs[7], 0xFFF3u);
             EXPECT_EQ(m.Ram()[cpu.seg[SEG_ES].base + 0xFFF2], m.Ram()[cpu.seg[SEG_DS].base + 0xFFFF]);
             EXPECT_EQ(cpu.regs[0] & 0xFF, m.Ram()[cpu.seg[SEG_DS].base]);
         }},
        // mov esi,44000h ; mov edi,45000h | movsw ; std ; lodsb ; stosd ; cld | hlt
        {"mixed widths and directions in paged 32-bit code",
         Mode::kPaged32,
         {0xBE, 0x00, 0x40, 0x04, 0x00, 0xBF, 0x00, 0x50, 0x04, 0x00},
         {0x66, 0xA5, 0xFD, 0xAC, 0xAB, 0xFC},
         {0xF4},
         5,
         nullptr,
         [](const Cpu& cpu, InterpMachine&) {
             EXPECT_EQ(cpu.regs[6], 0x44003u);
             EXPECT_EQ(cpu.regs[7], 0x44FFAu);
         }},
    };
    RunInlineCases(cases);
}

// The x87 register moves on a balanced stack (no stack faults): each pass
// pushes 1.0 and +0, exchanges them, copies one past the top and over
// another, and pops all three, in real and paged 32-bit code, on the 387
// (the 386 loop) and the integrated unit; the last opcode and instruction
// pointer follow each form.
TEST(DynarecInlineForms, X87RegisterMovesRunTranslated) {
    // fld1 ; fldz ; fxch st1 ; fld st1 ; fst st2 ; fstp st0 ; fstp st0 ; fstp st0
    const Bytes body = {0xD9, 0xE8, 0xD9, 0xEE, 0xD9, 0xC9, 0xD9, 0xC1, 0xDD, 0xD2, 0xDD, 0xD8, 0xDD, 0xD8, 0xDD, 0xD8};
    const auto check = [](const Cpu& cpu, InterpMachine&) {
        const Fpu& f = *cpu.fpu;
        EXPECT_EQ(f.tag_word, 0xFFFF);
        EXPECT_EQ(f.Top(), 0);
        EXPECT_EQ(f.last_opcode, 0x5D8);
    };
    // A stack with ST(0) valid in the pushes' way: FLD ST(1) reads ST(1).
    // fld1 ; fchs ; wait ; fabs ; fchs ; fnstsw ax ; sahf ; fstp st0: the signs
    // (FCHS's a word's top bit), WAIT and the status word into the flags.
    const Bytes signs = {0xD9, 0xE8, 0xD9, 0xE0, 0x9B, 0xD9, 0xE1, 0xD9, 0xE0, 0xDF, 0xE0, 0x9E, 0xDD, 0xD8};
    const std::vector<InlineCase> cases = {
        {"real mode", Mode::kReal, {}, body, {0xF4}, 8, nullptr, check},
        {"paged 32-bit code", Mode::kPaged32, {}, body, {0xF4}, 8, nullptr, check},
        {"signs, WAIT and SAHF",
         Mode::kReal,
         {},
         signs,
         {0xF4},
         8,
         nullptr,
         [](const Cpu& cpu, InterpMachine&) {
             EXPECT_EQ(cpu.fpu->tag_word, 0xFFFF);
             EXPECT_EQ(cpu.fpu->registers[7].sign_exponent, 0xBFFF) << "-1.0 left in the popped register";
         }},
    };
    RunInlineCases(cases);
}

// The x87 register forms blocks run through the unit's own routine rather
// than the dispatch (the transcendental and scaling forms, FPREM, FXAM) on a
// balanced stack: pi and 1.0 pushed, scaled to 8, reduced by pi, then the
// sine, its class, the arctangent, sine and cosine, a logarithm and 2^x-1,
// popped at the end; on the 387 (the 386 loop) and the integrated unit, in
// real mode and paged 32-bit code. The last opcode is FSTP ST(0)'s.
TEST(DynarecInlineForms, X87RoutineFormsRunWithoutTheDispatch) {
    // fldpi ; fld1 ; fscale ; fprem ; fsin ; fxam ; fpatan ; fsincos ; fyl2x ; f2xm1 ; fstp st0
    const Bytes body = {0xD9, 0xEB, 0xD9, 0xE8, 0xD9, 0xFD, 0xD9, 0xF8, 0xD9, 0xFE, 0xD9,
                        0xE5, 0xD9, 0xF3, 0xD9, 0xFB, 0xD9, 0xF1, 0xD9, 0xF0, 0xDD, 0xD8};
    const auto check = [](const Cpu& cpu, InterpMachine&) {
        EXPECT_EQ(cpu.fpu->tag_word, 0xFFFF);
        EXPECT_EQ(cpu.fpu->last_opcode, 0x5D8);
    };
    const std::vector<InlineCase> cases = {
        {"real mode", Mode::kReal, {0xDB, 0xE3}, body, {0xF4}, 11, nullptr, check},
        {"paged 32-bit code", Mode::kPaged32, {0xDB, 0xE3}, body, {0xF4}, 11, nullptr, check},
    };
    RunInlineCases(cases);
}

// The x87 memory moves on a balanced stack: each pass loads 1.5 (binary32),
// -0.0 (binary64, a zero the 387 counts longer), -1 (16-bit) and 0 (32-bit
// integer), stores them back as +0 (binary64, a zero the integrated unit
// counts longer), -1 twice (binary32, FST then FSTP), -0.0 (binary64) and
// 1.5 (binary32), then loads the control word; in real mode, 16-bit
// protected mode and paged 32-bit code, in every run loop. The last opcode
// and both pointers are the last store's; FLDCW keeps them.
TEST(DynarecInlineForms, X87MemoryMovesRunTranslated) {
    // [base+d8] of each form: ModRM 44h | reg << 3 with SI, 46h | reg << 3 with ESI.
    const auto body = [](bool code32) {
        const uint8_t rm = code32 ? 0x46 : 0x44;
        const auto at = [&](unsigned reg) { return uint8_t(rm | (reg << 3)); };
        return Bytes{0xD9, at(0), 0x00, 0xDD, at(0), 0x08, 0xDF, at(0), 0x10, 0xDB, at(0), 0x14, 0xDD, at(3), 0x20,
                     0xD9, at(2), 0x28, 0xD9, at(3), 0x2C, 0xDD, at(3), 0x30, 0xD9, at(3), 0x38, 0xD9, at(5), 0x40};
    };
    const auto setup = [](InterpMachine& m) {
        uint8_t* const data =
            m.Ram() + m.cpu.seg[SEG_DS].base + (m.cpu.seg[SEG_CS].attributes & SEGA_BIG ? 0x44000 : 0x4000);
        const uint32_t single = 0x3FC00000, dword = 0;
        const uint64_t minus_zero = 0x8000000000000000ull;
        const uint16_t minus_one = 0xFFFF, control = 0x0F7F;
        std::memcpy(data, &single, 4);
        std::memcpy(data + 8, &minus_zero, 8);
        std::memcpy(data + 16, &minus_one, 2);
        std::memcpy(data + 20, &dword, 4);
        std::memset(data + 32, 0x5A, 32);
        std::memcpy(data + 64, &control, 2);
    };
    const auto check = [](const Cpu& cpu, InterpMachine& m) {
        const Fpu& f = *cpu.fpu;
        const bool code32 = (cpu.seg[SEG_CS].attributes & SEGA_BIG) != 0;
        const uint32_t offset = code32 ? 0x44000 : 0x4000;
        const uint8_t* const data = m.Ram() + cpu.seg[SEG_DS].base + offset;
        uint64_t q[2];
        uint32_t d[3];
        std::memcpy(&q[0], data + 32, 8);
        std::memcpy(&d[0], data + 40, 4);
        std::memcpy(&d[1], data + 44, 4);
        std::memcpy(&q[1], data + 48, 8);
        std::memcpy(&d[2], data + 56, 4);
        EXPECT_EQ(q[0], 0u);
        EXPECT_EQ(d[0], 0xBF800000u);
        EXPECT_EQ(d[1], 0xBF800000u);
        EXPECT_EQ(q[1], 0x8000000000000000ull);
        EXPECT_EQ(d[2], 0x3FC00000u);
        EXPECT_EQ(f.tag_word, 0xFFFF);
        EXPECT_EQ(f.Top(), 0);
        EXPECT_EQ(f.status_word & 0x3FFF, 0);
        EXPECT_EQ(f.control_word, 0x0F7F);
        EXPECT_EQ(f.last_opcode, code32 ? 0x15E : 0x15C);
        EXPECT_EQ(f.data_pointer, offset + 0x38);
        EXPECT_EQ(f.data_selector, cpu.seg[SEG_DS].selector);
        EXPECT_EQ(f.instruction_selector, cpu.seg[SEG_CS].selector);
    };
    const std::vector<InlineCase> cases = {
        {"real mode", Mode::kReal, {0xBE, 0x00, 0x40}, body(false), {0xF4}, 11, setup, check},
        {"16-bit protected mode", Mode::kProtected16, {0xBE, 0x00, 0x40}, body(false), {0xF4}, 11, setup, check},
        {"paged 32-bit code", Mode::kPaged32, {0xBE, 0x00, 0x40, 0x04, 0x00}, body(true), {0xF4}, 11, setup, check},
    };
    RunInlineCases(cases);
}

// The 80-bit moves and the 64-bit integer load on a balanced stack: each
// pass loads the smallest 64-bit integer (whose magnitude only an unsigned
// read holds) and an extended unnormal (the routine loads any ten bytes
// unchecked), stores both back as ten bytes, popping, and loads 3 as a
// 64-bit integer to store it as a 64-bit integer; in real mode and paged
// 32-bit code, in every run loop.
TEST(DynarecInlineForms, X87ExtendedAndQuadwordMovesRunTranslated) {
    const auto body = [](bool code32) {
        const uint8_t rm = code32 ? 0x46 : 0x44;
        const auto at = [&](unsigned reg) { return uint8_t(rm | (reg << 3)); };
        // fild qword [si] ; fld tword [si+10h] ; fstp tword [si+20h] ; fstp tword [si+30h] ;
        // fild qword [si+40h] ; fistp qword [si+48h]
        return Bytes{0xDF, at(5), 0x00, 0xDB, at(5), 0x10, 0xDB, at(7), 0x20,
                     0xDB, at(7), 0x30, 0xDF, at(5), 0x40, 0xDF, at(7), 0x48};
    };
    const uint64_t smallest = 0x8000000000000000ull, unnormal = 0x4000000000000001ull, three = 3;
    const uint16_t unnormal_top = 0xC123;
    const auto setup = [=](InterpMachine& m) {
        uint8_t* const data =
            m.Ram() + m.cpu.seg[SEG_DS].base + (m.cpu.seg[SEG_CS].attributes & SEGA_BIG ? 0x44000 : 0x4000);
        std::memcpy(data, &smallest, 8);
        std::memcpy(data + 0x10, &unnormal, 8);
        std::memcpy(data + 0x18, &unnormal_top, 2);
        std::memset(data + 0x20, 0x5A, 0x20);
        std::memcpy(data + 0x40, &three, 8);
        std::memset(data + 0x48, 0x5A, 8);
    };
    const auto check = [=](const Cpu& cpu, InterpMachine& m) {
        const Fpu& f = *cpu.fpu;
        const bool code32 = (cpu.seg[SEG_CS].attributes & SEGA_BIG) != 0;
        const uint32_t offset = code32 ? 0x44000 : 0x4000;
        const uint8_t* const data = m.Ram() + cpu.seg[SEG_DS].base + offset;
        uint64_t low[2], stored;
        uint16_t high[2];
        std::memcpy(&low[0], data + 0x20, 8);
        std::memcpy(&high[0], data + 0x28, 2);
        std::memcpy(&low[1], data + 0x30, 8);
        std::memcpy(&high[1], data + 0x38, 2);
        std::memcpy(&stored, data + 0x48, 8);
        EXPECT_EQ(low[0], unnormal);
        EXPECT_EQ(high[0], unnormal_top);
        EXPECT_EQ(low[1], smallest);
        EXPECT_EQ(high[1], 0xC03E) << "-2^63";
        EXPECT_EQ(data[0x3A], 0x5A) << "ten bytes written, no more";
        EXPECT_EQ(stored, three);
        EXPECT_EQ(f.tag_word, 0xFFFF);
        EXPECT_EQ(f.Top(), 0);
        EXPECT_EQ(f.status_word & 0x3FFF, 0);
        EXPECT_EQ(f.last_opcode, code32 ? 0x77E : 0x77C);
        EXPECT_EQ(f.data_pointer, offset + 0x48);
    };
    RunInRealAndPagedCode(body, 6, setup, check);
}

// The arithmetic of m64 reals (FADD, FSUB, FSUBR, FMUL) and of registers (FMULP,
// FSUBP, FSUBRP) at 24, 53 and 64 bits of precision, rounding to nearest, as
// integer code computes it: ties to even (kept down and taken up), a tie
// with lower bits in the register or beyond the 64 bits of the sum, a carry
// out of the significand, differences that cancel leading bits, borrow from
// the bits shifted out or give +0, exact results, and zero operands: a
// zero plus a value that still rounds, the signs of zero sums and
// products (of a register and of memory). Each pass stores the
// results as extended reals and the status word after each operation, in
// real mode and paged 32-bit code, in every run loop.
TEST(DynarecInlineForms, X87ShortPrecisionArithmeticRoundsToNearestEven) {
    struct Rounding {
        const char* what;
        uint16_t control;
        uint8_t sum_reg, product_modrm;                         // the memory form's operation, the register form
        uint64_t sum[2], product[2];                            // the operands, binary64
        uint64_t sum_is, product_is;                            // the results' significands
        uint16_t sum_top, product_top;                          // and their sign and exponent
        bool sum_inexact, sum_up, product_inexact, product_up;  // PE and C1
    };
    constexpr uint8_t kAdd = 0, kMul = 1, kSub = 4, kSubr = 5, kMulp = 0xC9, kSubp = 0xE9, kSubrp = 0xE1;
    static const Rounding kCases[] = {
        {"53 bits: a tie kept even; an odd tie of a product up",
         0x027F,
         kAdd,
         kMulp,
         {0x3FF0000000000000, 0x3CA0000000000000},
         {0x3FF8000000000000, 0x3FF0000000000001},
         0x8000000000000000,
         0xC000000000001000,
         0x3FFF,
         0x3FFF,
         true,
         false,
         true,
         true},
        {"53 bits: an odd tie up; an exact product",
         0x027F,
         kAdd,
         kMulp,
         {0x3FF0000000000001, 0x3CA0000000000000},
         {0x3FF8000000000000, 0x3FF0000000000000},
         0x8000000000001000,
         0xC000000000000000,
         0x3FFF,
         0x3FFF,
         true,
         true,
         false,
         false},
        {"53 bits: a tie with bits beyond the sum's 64",
         0x027F,
         kAdd,
         kMulp,
         {0x3FF0000000000000, 0x3CA0000000000020},
         {0x3FF8000000000000, 0x3FF0000000000001},
         0x8000000000000800,
         0xC000000000001000,
         0x3FFF,
         0x3FFF,
         true,
         true,
         true,
         true},
        {"53 bits: a carry out of the significand",
         0x027F,
         kAdd,
         kMulp,
         {0x3FFFFFFFFFFFFFFF, 0x3CA0000000000000},
         {0x3FF0000000000000, 0x3FF0000000000000},
         0x8000000000000000,
         0x8000000000000000,
         0x4000,
         0x3FFF,
         true,
         true,
         false,
         false},
        {"24 bits: a tie kept even, in a sum and a product",
         0x007F,
         kAdd,
         kMulp,
         {0x3FF0000000000000, 0x3E70000000000000},
         {0x3FF0010000000000, 0x3FF0010000000000},
         0x8000000000000000,
         0x8010000000000000,
         0x3FFF,
         0x3FFF,
         true,
         false,
         true,
         false},
        {"24 bits: an odd tie up; a product above half up",
         0x007F,
         kAdd,
         kMulp,
         {0x3FF0000020000000, 0x3E70000000000000},
         {0x3FF0010000000000, 0x3FF0010020000000},
         0x8000020000000000,
         0x8010020000000000,
         0x3FFF,
         0x3FFF,
         true,
         true,
         true,
         true},
        {"24 bits: a carry out of a sum",
         0x007F,
         kAdd,
         kMulp,
         {0x3FFFFFFFE0000000, 0x3E70000000000000},
         {0x3FF0000000000000, 0x3FF0000000000000},
         0x8000000000000000,
         0x8000000000000000,
         0x4000,
         0x3FFF,
         true,
         true,
         false,
         false},
        {"24 bits: a tie with bits beyond the sum's 64; a carry out of a product",
         0x007F,
         kAdd,
         kMulp,
         {0x3FF0000000000000, 0x3E70000000000040},
         {0x3FF8000000000000, 0x3FF5555555555555},
         0x8000010000000000,
         0x8000000000000000,
         0x3FFF,
         0x4000,
         true,
         true,
         true,
         true},
        {"53 bits: 1.5 less 1.25; equal values less each other give +0",
         0x027F,
         kSub,
         kSubp,
         {0x3FF8000000000000, 0x3FF4000000000000},
         {0x4000000000000000, 0x4000000000000000},
         0x8000000000000000,
         0,
         0x3FFD,
         0,
         false,
         false,
         false,
         false},
        {"53 bits: 1 plus -2^-60 rounds up and carries; 1 less 1 + 2^-52 cancels 52 bits",
         0x027F,
         kAdd,
         kSubrp,
         {0x3FF0000000000000, 0xBC30000000000000},
         {0x3FF0000000000001, 0x3FF0000000000000},
         0x8000000000000000,
         0x8000000000000000,
         0x3FFF,
         0xBFCB,
         true,
         true,
         false,
         false},
        {"53 bits: 1 plus -(2^-54 + 2^-94) borrows from the bits shifted out, just under a tie",
         0x027F,
         kAdd,
         kMulp,
         {0x3FF0000000000000, 0xBC90000000001000},
         {0x3FF0000000000000, 0x3FF0000000000000},
         0xFFFFFFFFFFFFF800,
         0x8000000000000000,
         0x3FFE,
         0x3FFF,
         true,
         false,
         false,
         false},
        {"64 bits: a tie kept even; an odd tie of a product up",
         0x037F,
         kAdd,
         kMulp,
         {0x3FF0000000000000, 0x3BF0000000000000},
         {0x3FF0000000300000, 0x3FF0000000100000},
         0x8000000000000000,
         0x8000000200000002,
         0x3FFF,
         0x3FFF,
         true,
         false,
         true,
         true},
        {"64 bits: an odd tie of a sum up; an exact product",
         0x037F,
         kAdd,
         kMulp,
         {0x3FF0000000000000, 0x3C08000000000000},
         {0x3FF8000000000000, 0x3FF8000000000000},
         0x8000000000000002,
         0x9000000000000000,
         0x3FFF,
         0x4000,
         true,
         true,
         false,
         false},
        {"24 bits: 1 less 2^-30 (reversed) rounds up to 1; -1.5 times 1.5",
         0x007F,
         kSubr,
         kMulp,
         {0x3E10000000000000, 0x3FF0000000000000},
         {0xBFF8000000000000, 0x3FF8000000000000},
         0x8000000000000000,
         0x9000000000000000,
         0x3FFF,
         0xC000,
         true,
         true,
         false,
         false},
        {"24 bits: +0 plus an odd tie rounds up; -0 times 1.5 gives -0",
         0x007F,
         kAdd,
         kMulp,
         {0x0000000000000000, 0x3FF0000030000000},
         {0x8000000000000000, 0x3FF8000000000000},
         0x8000020000000000,
         0,
         0x3FFF,
         0x8000,
         true,
         true,
         false,
         false},
        {"24 bits: an even tie plus -0 stays; -0 times -2 gives +0",
         0x007F,
         kAdd,
         kMulp,
         {0x3FF0000010000000, 0x8000000000000000},
         {0x8000000000000000, 0xC000000000000000},
         0x8000000000000000,
         0,
         0x3FFF,
         0,
         true,
         false,
         false,
         false},
        {"24 bits: an odd tie less -0 rounds up; an odd tie less +0 rounds up",
         0x007F,
         kSub,
         kSubp,
         {0x3FF0000030000000, 0x8000000000000000},
         {0x3FF0000030000000, 0x0000000000000000},
         0x8000020000000000,
         0x8000020000000000,
         0x3FFF,
         0x3FFF,
         true,
         true,
         true,
         true},
        {"24 bits: -0 plus an odd tie rounds up; an odd tie less +0 (reversed) rounds up",
         0x007F,
         kAdd,
         kSubrp,
         {0x8000000000000000, 0x3FF0000030000000},
         {0x0000000000000000, 0x3FF0000030000000},
         0x8000020000000000,
         0x8000020000000000,
         0x3FFF,
         0x3FFF,
         true,
         true,
         true,
         true},
        {"53 bits: 2.5 less +0; -0 less +0 gives -0",
         0x027F,
         kSub,
         kSubp,
         {0x4004000000000000, 0x0000000000000000},
         {0x8000000000000000, 0x0000000000000000},
         0xA000000000000000,
         0,
         0x4000,
         0x8000,
         false,
         false,
         false,
         false},
        {"53 bits: -0 plus -0 gives -0; +0 less +0 gives +0",
         0x027F,
         kAdd,
         kSubp,
         {0x8000000000000000, 0x8000000000000000},
         {0x0000000000000000, 0x0000000000000000},
         0,
         0,
         0x8000,
         0,
         false,
         false,
         false,
         false},
        {"64 bits: -1.25 less +0 (reversed); 1 + 2^-52 times +0",
         0x037F,
         kSubr,
         kMulp,
         {0x0000000000000000, 0xBFF4000000000000},
         {0x3FF0000000000001, 0x0000000000000000},
         0xA000000000000000,
         0,
         0xBFFF,
         0,
         false,
         false,
         false,
         false},
        {"53 bits: -1.5 times +0 in memory gives -0; +0 times 1.5 gives +0",
         0x027F,
         kMul,
         kMulp,
         {0xBFF8000000000000, 0x0000000000000000},
         {0x0000000000000000, 0x3FF8000000000000},
         0,
         0,
         0x8000,
         0,
         false,
         false,
         false,
         false},
        {"24 bits: -(odd tie) times -0 in memory gives +0; 1 + 2^-52 times -0 gives -0",
         0x007F,
         kMul,
         kMulp,
         {0xBFF0000030000000, 0x8000000000000000},
         {0x3FF0000000000001, 0x8000000000000000},
         0,
         0,
         0,
         0x8000,
         false,
         false,
         false,
         false},
    };
    for (const Rounding& r : kCases) {
        SCOPED_TRACE(r.what);
        const auto body = [&](bool code32) {
            const uint8_t rm = code32 ? 0x46 : 0x44;
            const auto at = [&](unsigned reg) { return uint8_t(rm | (reg << 3)); };
            // fnclex ; fldcw [si+40h] ; fld qword [si] ; fadd/fsub/fsubr qword [si+8] ;
            // fnstsw [si+50h] ; fstp tword [si+20h] ; fnclex ; fld qword [si+10h] ;
            // fld qword [si+18h] ; fmulp/fsubp/fsubrp st1 ; fnstsw [si+52h] ; fstp tword [si+30h]
            return Bytes{0xDB,          0xE2,  0xD9,  at(5), 0x40,  0xDD,  at(0), 0x00, 0xDC,
                         at(r.sum_reg), 0x08,  0xDD,  at(7), 0x50,  0xDB,  at(7), 0x20, 0xDB,
                         0xE2,          0xDD,  at(0), 0x10,  0xDD,  at(0), 0x18,  0xDE, r.product_modrm,
                         0xDD,          at(7), 0x52,  0xDB,  at(7), 0x30};
        };
        const auto setup = [&](InterpMachine& m) {
            uint8_t* const data = X87TableData(m.cpu, m);
            std::memcpy(data, r.sum, 16);
            std::memcpy(data + 0x10, r.product, 16);
            std::memcpy(data + 0x40, &r.control, 2);
        };
        const auto check = [&](const Cpu& cpu, InterpMachine& m) {
            const uint8_t* const data = X87TableData(cpu, m);
            uint64_t sum, product;
            uint16_t sum_top, product_top, sum_status, product_status;
            std::memcpy(&sum, data + 0x20, 8);
            std::memcpy(&sum_top, data + 0x28, 2);
            std::memcpy(&product, data + 0x30, 8);
            std::memcpy(&product_top, data + 0x38, 2);
            std::memcpy(&sum_status, data + 0x50, 2);
            std::memcpy(&product_status, data + 0x52, 2);
            EXPECT_EQ(sum, r.sum_is);
            EXPECT_EQ(sum_top, r.sum_top);
            EXPECT_EQ(product, r.product_is);
            EXPECT_EQ(product_top, r.product_top);
            EXPECT_EQ(sum_status & 0x0220, (r.sum_inexact ? 0x0020 : 0) | (r.sum_up ? 0x0200 : 0))
                << "PE and C1 of the sum";
            EXPECT_EQ(product_status & 0x0220, (r.product_inexact ? 0x0020 : 0) | (r.product_up ? 0x0200 : 0))
                << "PE and C1 of the product";
        };
        RunInRealAndPagedCode(body, 12, setup, check);
    }
}

// FIST m32 and FISTP m64 of values within and beyond the 32-bit range under
// each rounding control: ties to even both ways, halves and fractions below
// 1, directed rounding of either sign, a large exact integer, a tie that
// rounds just out of the 32-bit range (the routine's indefinite there) and
// zeros of either sign. Each pass stores both and the status word after
// each, in real mode and paged 32-bit code, in every run loop.
TEST(DynarecInlineForms, X87IntegerStoresRoundAsTheRoutine) {
    struct Store {
        const char* what;
        uint16_t control;
        uint64_t value;    // binary64
        bool dword_fits;   // else the routine stores the indefinite
        int64_t is;        // the integer either store holds
        bool inexact, up;  // PE and C1
    };
    constexpr uint16_t kNearest = 0x037F, kDown = 0x077F, kUp = 0x0B7F, kChop = 0x0F7F;
    static const Store kCases[] = {
        {"2.5 to nearest, even", kNearest, 0x4004000000000000, true, 2, true, false},
        {"3.5 to nearest, up", kNearest, 0x400C000000000000, true, 4, true, true},
        {"-2.5 to nearest, even", kNearest, 0xC004000000000000, true, -2, true, false},
        {"0.5 to nearest, even", kNearest, 0x3FE0000000000000, true, 0, true, false},
        {"0.75 to nearest", kNearest, 0x3FE8000000000000, true, 1, true, true},
        {"0.25 to nearest", kNearest, 0x3FD0000000000000, true, 0, true, false},
        {"-0.75 down", kDown, 0xBFE8000000000000, true, -1, true, true},
        {"0.75 down", kDown, 0x3FE8000000000000, true, 0, true, false},
        {"0.75 up", kUp, 0x3FE8000000000000, true, 1, true, true},
        {"-0.75 up", kUp, 0xBFE8000000000000, true, 0, true, false},
        {"1.75 toward zero", kChop, 0x3FFC000000000000, true, 1, true, false},
        {"-7.5 toward zero", kChop, 0xC01E000000000000, true, -7, true, false},
        {"10^18, exact", kNearest, 0x43ABC16D674EC800, false, 1000000000000000000, false, false},
        {"2^31 - 0.5 to nearest, up out of 32 bits", kNearest, 0x41DFFFFFFFE00000, false, 2147483648, true, true},
        {"+0", kNearest, 0, true, 0, false, false},
        {"-0 down", kDown, 0x8000000000000000, true, 0, false, false},
    };
    for (const Store& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto body = [&](bool code32) {
            const uint8_t rm = code32 ? 0x46 : 0x44;
            const auto at = [&](unsigned reg) { return uint8_t(rm | (reg << 3)); };
            // fnclex ; fldcw [si+40h] ; fld qword [si] ; fist dword [si+20h] (beyond 32 bits:
            // fld st0 ; fistp qword [si+20h]) ; fnstsw [si+50h] ; fnclex ; fistp qword [si+28h] ;
            // fnstsw [si+52h]
            Bytes b = {0xDB, 0xE2, 0xD9, at(5), 0x40, 0xDD, at(0), 0x00};
            if (c.dword_fits)
                b.insert(b.end(), {0xDB, at(2), 0x20});
            else
                b.insert(b.end(), {0xD9, 0xC0, 0xDF, at(7), 0x20});
            b.insert(b.end(), {0xDD, at(7), 0x50, 0xDB, 0xE2, 0xDF, at(7), 0x28, 0xDD, at(7), 0x52});
            return b;
        };
        const auto setup = [&](InterpMachine& m) {
            uint8_t* const data = X87TableData(m.cpu, m);
            std::memcpy(data, &c.value, 8);
            std::memcpy(data + 0x40, &c.control, 2);
        };
        const auto check = [&](const Cpu& cpu, InterpMachine& m) {
            const uint8_t* const data = X87TableData(cpu, m);
            int64_t first, second;
            uint16_t first_status, second_status;
            std::memcpy(&first, data + 0x20, 8);
            std::memcpy(&second, data + 0x28, 8);
            std::memcpy(&first_status, data + 0x50, 2);
            std::memcpy(&second_status, data + 0x52, 2);
            const uint16_t flags = (c.inexact ? 0x0020 : 0) | (c.up ? 0x0200 : 0);
            EXPECT_EQ(second, c.is);
            EXPECT_EQ(second_status & 0x0221, flags) << "IE, PE and C1 of the 64-bit store";
            EXPECT_EQ(c.dword_fits ? int64_t(int32_t(first)) : first, c.is);
            EXPECT_EQ(first_status & 0x0221, flags) << "IE, PE and C1 of the first store";
        };
        RunInRealAndPagedCode(body, 8, setup, check);
    }
}

// FCOM ST(1), FUCOM ST(1), FTST and FCOM m64 of zeros and normal values: of unlike
// signs, of one sign by exponent and by significand (both ways for negative
// values), equal values, zeros of either sign against each other and
// against a value; each status word stored, then FCOMPP, in real mode and
// paged 32-bit code, in every run loop.
TEST(DynarecInlineForms, X87ComparesOrderAsTheRoutine) {
    struct Compare {
        const char* what;
        uint64_t st0, st1;     // binary64
        uint16_t codes, test;  // C3, C2, C0 against ST(1) and against +0
    };
    constexpr uint16_t kLess = 0x0100, kEqual = 0x4000, kGreater = 0;
    static const Compare kCases[] = {
        {"1 < 2", 0x3FF0000000000000, 0x4000000000000000, kLess, kGreater},
        {"2 > 1", 0x4000000000000000, 0x3FF0000000000000, kGreater, kGreater},
        {"1.5 = 1.5", 0x3FF8000000000000, 0x3FF8000000000000, kEqual, kGreater},
        {"1.25 < 1.5, one exponent", 0x3FF4000000000000, 0x3FF8000000000000, kLess, kGreater},
        {"-1.25 > -1.5", 0xBFF4000000000000, 0xBFF8000000000000, kGreater, kLess},
        {"-4 < -2", 0xC010000000000000, 0xC000000000000000, kLess, kLess},
        {"-1 < 0.5", 0xBFF0000000000000, 0x3FE0000000000000, kLess, kLess},
        {"-0 = +0", 0x8000000000000000, 0, kEqual, kEqual},
        {"+0 > -3", 0, 0xC008000000000000, kGreater, kEqual},
        {"-0 < 2^-1000", 0x8000000000000000, 0x0170000000000000, kLess, kEqual},
    };
    for (const Compare& c : kCases) {
        SCOPED_TRACE(c.what);
        const auto body = [](bool code32) {
            const uint8_t rm = code32 ? 0x46 : 0x44;
            const auto at = [&](unsigned reg) { return uint8_t(rm | (reg << 3)); };
            // fld qword [si+8] ; fld qword [si] ; fcom st1 ; fnstsw [si+50h] ; fucom st1 ;
            // fnstsw [si+52h] ; ftst ; fnstsw [si+54h] ; fcom qword [si+8] ; fnstsw [si+56h] ; fcompp
            return Bytes{0xDD, at(0), 0x08, 0xDD, at(0), 0x00, 0xD8, 0xD1,  0xDD, at(7), 0x50,  0xDD, 0xE1, 0xDD, at(7),
                         0x52, 0xD9,  0xE4, 0xDD, at(7), 0x54, 0xDC, at(2), 0x08, 0xDD,  at(7), 0x56, 0xDE, 0xD9};
        };
        const auto setup = [&](InterpMachine& m) {
            uint8_t* const data = X87TableData(m.cpu, m);
            std::memcpy(data, &c.st0, 8);
            std::memcpy(data + 8, &c.st1, 8);
        };
        const auto check = [&](const Cpu& cpu, InterpMachine& m) {
            const uint8_t* const data = X87TableData(cpu, m);
            uint16_t status[4];
            std::memcpy(status, data + 0x50, 8);
            EXPECT_EQ(status[0] & 0x4700, c.codes) << "FCOM";
            EXPECT_EQ(status[1] & 0x4700, c.codes) << "FUCOM";
            EXPECT_EQ(status[2] & 0x4700, c.test) << "FTST";
            EXPECT_EQ(status[3] & 0x4700, c.codes) << "FCOM m64";
            EXPECT_EQ(cpu.fpu->tag_word, 0xFFFF);
        };
        RunInRealAndPagedCode(body, 11, setup, check);
    }
}

}  // namespace

namespace {

// A repeated MOVS or STOS between setting its registers and a run of
// padding: the compiled twin must leave the interpreter's state after each
// slice, whatever the slice cuts (between elements, at a page, at a fault).
struct RepeatCase {
    uint8_t opcode;  // A4/A5 MOVS, AA/AB STOS
    bool wide;       // 66h: the other operand size
    bool long_addresses;
    bool down;
    uint32_t count, source, destination;  // offsets in DS and ES
    uint8_t padding_byte;                 // the instruction after the string one, repeated
    uint8_t repeat_prefix = 0xF3;         // F2 for REPNE
    // The string instruction first, the registers and RF set beforehand, as
    // the return from an interrupt taken in its middle leaves them.
    bool after_interrupt = false;
    uint8_t segment_prefix = 0;  // a segment override before the opcode (0: none)
};

// Elements the timed loops ran in bulk, by loop.
struct BulkCounts {
    uint64_t by_loop[6] = {};
    uint64_t& operator[](Timing timing) { return by_loop[int(timing)]; }
};

std::string Describe(const RepeatCase& c) {
    std::ostringstream s;
    s << std::hex << "op " << int(c.opcode) << (c.wide ? " o16/32" : "") << (c.long_addresses ? " a32" : " a16")
      << (c.segment_prefix ? " segment prefix " : "") << int(c.segment_prefix) << (c.down ? " down" : " up")
      << " count " << c.count << " si " << c.source << " di " << c.destination;
    return s.str();
}

Bytes RepeatProgram(Mode mode, const RepeatCase& c) {
    const bool code32 = Is32(mode);
    // mov ebx,3: the body runs three times, the later ones from a block
    // (blocks start where control arrives by a jump)
    if (c.after_interrupt) {
        Bytes code = {c.repeat_prefix};
        if (c.wide) code.push_back(0x66);
        if (c.long_addresses != code32) code.push_back(0x67);
        code.push_back(c.opcode);
        code.insert(code.end(), 64, c.padding_byte);
        code.insert(code.end(), {0xFC, 0xF4});
        return code;
    }
    Bytes code = {0x66, 0xBB, 3, 0, 0, 0};
    if (code32) code.erase(code.begin());
    const size_t body = code.size();
    // mov ecx/esi/edi/eax, imm32 (with 66h in 16-bit code)
    const auto load = [&](uint8_t op, uint32_t v) {
        if (!code32) code.push_back(0x66);
        code.insert(code.end(), {op, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    load(0xB9, c.count);
    load(0xBE, c.source);
    load(0xBF, c.destination);
    load(0xB8, 0x42424242);  // the stored value: INC DX bytes where it lands on code
    code.push_back(c.down ? 0xFD : 0xFC);
    code.push_back(c.repeat_prefix);
    if (c.segment_prefix) code.push_back(c.segment_prefix);
    if (c.wide) code.push_back(0x66);
    if (c.long_addresses != code32) code.push_back(0x67);
    code.push_back(c.opcode);
    code.insert(code.end(), 64, c.padding_byte);
    // dec bx ; jnz body ; cld ; hlt
    code.push_back(0x4B);
    code.insert(code.end(), {0x75, uint8_t(int(body) - int(code.size() + 2))});
    code.insert(code.end(), {0xFC, 0xF4});
    return code;
}

// The models' memory timing with what they leave at 0 set: the cost of a
// DRAM access in another row than the last, the burst mark a read after a
// multi-transfer write in the same row gives back, the code-row costs.
const MemoryTiming& RowCostingMemory(const MemoryTiming& model) {
    static MemoryTiming m;
    m = model;
    m.b[B_CODE_ROW_READ] = 0x40;
    m.b[B_CODE_ROW_WRITE] = 0x60;
    m.b[B_ROW_CHANGE_READ] = 0x180;
    m.b[B_ROW_CHANGE_WRITE] = 0x1C0;
    m.b[B_BURST_MARK] = 0x50;
    return m;
}

enum class Bus { kModel, kNarrow, kRowCosts };

// A device in memory at kDeviceBase (beyond the twins' RAM, so no data path
// reaches it but the bus): every write it takes is logged into RAM from
// kDeviceLog on (the processor's slice count when it came, the offset, the
// value, the width), where the twins' RAM compare sees it, and every 23rd
// asks the processor to end its slice, as a device does whose catch-up
// found an event due.
constexpr uint32_t kDeviceBase = 0x300000;
constexpr uint32_t kDeviceLog = 0x1F0000;  // a count, then 16-byte records

void LogDeviceWrite(void* context, uint32_t offset, uint32_t value, uint32_t width) {
    InterpMachine& m = *static_cast<InterpMachine*>(context);
    const uint32_t n = m.Peek32(kDeviceLog);
    m.Poke32(kDeviceLog, n + 1);
    const uint32_t at = kDeviceLog + 16 + 16 * (n % 0x800);
    m.Poke32(at, m.cpu.slice_cycles);
    m.Poke32(at + 4, offset);
    m.Poke32(at + 8, value);
    m.Poke32(at + 12, width);
    if (n % 23 == 22) m.context.recheck = 1;
}

void AddLoggingDevice(InterpMachine& m) {
    const auto read8 = [](void*, uint32_t) -> uint8_t { return 0xFF; };
    const auto write8 = [](void* c, uint32_t o, uint8_t v) { LogDeviceWrite(c, o, v, 1); };
    const auto write16 = [](void* c, uint32_t o, uint16_t v) { LogDeviceWrite(c, o, v, 2); };
    const auto write32 = [](void* c, uint32_t o, uint32_t v) { LogDeviceWrite(c, o, v, 4); };
    ASSERT_TRUE(m.bus.AddCallbackRegion(90, "logging device", &m, read8, write8, read8, 0x10000, kDeviceBase,
                                        MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped));
    ASSERT_TRUE(m.bus.SetRegionWideWrites(90, write16, write32));
    m.cpu.SyncMemoryMap();
}

// Runs one case on every run loop with 1-6-cycle slices (short_slices of
// them) and 300-cycle slices, the 386 loop once more on the 386SX's 16-bit
// bus, the 386 and the uncached 486 once more with DRAM row costs; adds the
// elements the loops ran in bulk to bulk.
void RunRepeatCase(Mode mode, const RepeatCase& c, BulkCounts& bulk,
                   const std::function<void(InterpMachine&)>& setup = nullptr, int short_slices = 4000,
                   const std::function<void(Timing, uint32_t, const Cpu&)>& after = nullptr) {
    for (Timing timing : kTimings) {
        for (const Bus bus : {Bus::kModel, Bus::kNarrow, Bus::kRowCosts}) {
            if (bus == Bus::kNarrow && timing != Timing::kBus386) continue;
            if (bus == Bus::kRowCosts && timing != Timing::kBus386 && timing != Timing::kFull486) continue;
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << Describe(c) << ", mode " << int(mode) << ", loop " << int(timing)
                                                << ", bus " << int(bus) << ", slices " << slice);
                Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.clear_recheck = true;
                if (bus == Bus::kNarrow) Use386Sx(t);
                if (bus == Bus::kRowCosts) {
                    const ModelBusTiming& model = timing == Timing::kBus386 ? kBusTiming386Dx33 : kBusTiming486Dx2;
                    const MemoryTiming& memory = RowCostingMemory(*model.memory);
                    t.Each([&](InterpMachine& m) {
                        m.cpu.timing->ConfigureBusTiming(m.cpu, &model, &memory, 32,
                                                         timing == Timing::kBus386 ? 33000000 : 66000000, 33000000);
                        m.context.recheck = 0;
                    });
                }
                if (setup) t.Each(setup);
                t.Place(RepeatProgram(mode, c));
                t.RunAndCompare(slice == 300 ? 4000 : short_slices, slice, slice != 300);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                bulk[timing] += t.a.cpu.dynarec->bulk_string_elements;
                if (after) after(timing, slice, t.a.cpu);
            }
        }
    }
}

TEST(DynarecInlineForms, RepeatedMovesAndStoresMatchTheInterpreter) {
    std::mt19937 random(2026);
    const uint8_t kOps[] = {0xA4, 0xA5, 0xAA, 0xAB};
    BulkCounts bulk;
    for (Mode mode : {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32}) {
        for (int i = 0; i < 3; ++i) {
            RepeatCase c;
            c.opcode = kOps[random() % 4];
            c.wide = random() % 2;
            c.long_addresses = Is32(mode) ? true : random() % 4 == 0;
            c.down = random() % 2;
            c.count = random() % 301;
            // Within the random-filled memory; in 16-bit code below FFFFh.
            const uint32_t base = Is32(mode) ? 0x44000 : 0x2000;
            c.source = base + random() % 0x3000;
            // Sometimes overlapping the source by a few bytes either way.
            c.destination = random() % 3 == 0 ? c.source + random() % 9 - 4 : base + random() % 0x3000;
            c.padding_byte = 0x90;
            RunRepeatCase(mode, c, bulk);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    EXPECT_GT(bulk[Timing::kPentium], 0u) << "no element ran in bulk on the Pentium loop";
}

// Repeated moves and stores into device memory, which the timed loops run
// element by element through the bus in their bulk runs: each element
// must reach the device at the time, with the value and width, its own
// step gives it, and a device's request to end the slice must end it after
// that element on every loop.
TEST(DynarecInlineForms, RepeatedStoresIntoDeviceMemoryReachItAsTheirElementsWould) {
    BulkCounts bulk;
    const auto device = [](InterpMachine& m) { AddLoggingDevice(m); };
    struct Case {
        const char* what;
        Mode mode;
        RepeatCase c;
    };
    const std::vector<Case> cases = {
        {"dword moves from RAM", Mode::kFlat32, {0xA5, false, true, false, 700, 0x44000, kDeviceBase + 0x100, 0x90}},
        {"byte moves backwards", Mode::kFlat32, {0xA4, false, true, true, 500, 0x45F00, kDeviceBase + 0x2F00, 0x90}},
        {"unaligned word stores", Mode::kFlat32, {0xAB, true, true, false, 600, 0, kDeviceBase + 0x0FFB, 0x90}},
        {"dword stores to the region's last bytes",
         Mode::kFlat32,
         {0xAB, false, true, false, 300, 0, kDeviceBase + 0xFC00, 0x90}},
        {"dword moves with paging", Mode::kPaged32, {0xA5, false, true, false, 200, 0x44000, kDeviceBase, 0x90}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RunRepeatCase(k.mode, k.c, bulk, device, 1500);
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (Timing timing : {Timing::kPentium, Timing::kBus386, Timing::kCycles486, Timing::kFull486})
        EXPECT_GT(bulk[timing], 3000u) << "loop " << int(timing) << " ran device elements one by one";
}

// Repeated word and dword moves and stores into video memory that the bus
// holds as plain data but gives the processor no direct pointer to (as on
// the Pentium, whose timing charges each video access): the Pentium loop
// stores a run of them at once. The video bytes and the bus's count of
// changed bytes must be the elements' own, slice by slice; unaligned
// elements across a page and paging go element by element as before.
TEST(DynarecInlineForms, RepeatedStoresIntoPlainVideoMemoryMatchTheInterpreter) {
    constexpr uint32_t kVideoBase = 0x300000, kVideoSize = 0x10000;
    struct Case {
        const char* what;
        Mode mode;
        RepeatCase c;
    };
    const Case cases[] = {
        {"dword moves across pages",
         Mode::kFlat32,
         {0xA5, false, true, false, 4000, 0x44000, kVideoBase + 0x100, 0x90}},
        {"odd word moves backwards", Mode::kFlat32, {0xA5, true, true, true, 3000, 0x45F01, kVideoBase + 0x9F01, 0x90}},
        {"dword stores, one across a page",
         Mode::kFlat32,
         {0xAB, false, true, false, 2500, 0, kVideoBase + 0x0FFE, 0x90}},
        {"word stores to the region's end",
         Mode::kFlat32,
         {0xAB, true, true, false, 1024, 0, kVideoBase + 0xF800, 0x90}},
        {"dword stores with paging", Mode::kPaged32, {0xAB, false, true, false, 1500, 0, kVideoBase + 0x40, 0x90}},
    };
    for (const Case& k : cases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << k.what << ", slices " << slice);
            Twin t(k.mode, 5, Timing::kPentium);
            t.clear_recheck = true;
            std::vector<std::unique_ptr<uint8_t[]>> video;
            t.Each([&](InterpMachine& m) {
                video.push_back(std::make_unique<uint8_t[]>(kVideoSize));
                std::memset(video.back().get(), 0x5A, kVideoSize);
                ASSERT_TRUE(m.bus.AddRegion(kRegionVideoWindow, "video", video.back().get(), video.back().get(),
                                            kVideoSize, kVideoBase,
                                            MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped));
                m.bus.SetDirectVideoPages(false);
                m.cpu.SyncMemoryMap();
            });
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            t.Place(RepeatProgram(k.mode, k.c));
            t.RunAndCompare(slice == 300 ? 4000 : 20000, slice, slice != 300);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted) << "the program did not end";
            EXPECT_EQ(std::memcmp(video[0].get(), video[1].get(), kVideoSize), 0) << "video memory differs";
            EXPECT_EQ(t.a.bus.change_count, t.b.bus.change_count);
        }
    }
}

// Repeated loads, scans and compares reading device memory (which the
// fast data path never holds): the timed loops' bulk runs leave such
// elements to their steps, which read the device at their own times.
TEST(DynarecInlineForms, RepeatedReadsOfDeviceMemoryMatchTheInterpreter) {
    BulkCounts bulk;
    const auto device = [](InterpMachine& m) { AddLoggingDevice(m); };
    struct Case {
        const char* what;
        RepeatCase c;
    };
    // The device reads as FFh: REPNE SCAS for another value and REPE CMPS
    // against FFh bytes run the whole count.
    const auto ff_bytes = [](InterpMachine& m) {
        AddLoggingDevice(m);
        std::memset(m.Ram() + 0x44000, 0xFF, 0x400);
    };
    const Case cases[] = {
        {"byte loads", {0xAC, false, true, false, 300, kDeviceBase + 0x100, 0, 0x90}},
        {"dword loads backwards", {0xAD, false, true, true, 200, kDeviceBase + 0x2F00, 0, 0x90}},
        {"word scans for another value", {0xAF, true, true, false, 250, 0, kDeviceBase + 0x0FF1, 0x90, 0xF2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        RunRepeatCase(Mode::kFlat32, k.c, bulk, device, 1500);
        if (::testing::Test::HasFatalFailure()) return;
    }
    SCOPED_TRACE("byte compares with the device on the destination's side");
    RunRepeatCase(Mode::kFlat32, {0xA6, false, true, false, 300, 0x44000, kDeviceBase + 0x80, 0x90}, bulk, ff_bytes,
                  1500);
}

TEST(DynarecInlineForms, RepeatedStoresAtTheEdges) {
    BulkCounts bulk;
    struct Edge {
        const char* what;
        Mode mode;
        RepeatCase c;
        std::function<void(InterpMachine&)> setup;
    };
    // Page 47000h not present (its entry in the flat page table cleared).
    const auto unmap_page_47 = [](InterpMachine& m) {
        std::memset(m.Ram() + 0x181000 + 0x47 * 4, 0, 4);
        m.cpu.FlushTlb();
    };
    // In flat code at 20000h the padding (NOP) after the string instruction
    // starts 28 bytes in.
    const std::vector<Edge> edges = {
        {"stores over the block's own padding", Mode::kFlat32, {0xAA, false, true, false, 40, 0, 0x20020, 0x90}, {}},
        {"stores backwards over the block's padding",
         Mode::kFlat32,
         {0xAB, false, true, true, 12, 0, 0x20050, 0x90},
         {}},
        {"moves across a page boundary", Mode::kPaged32, {0xA5, false, true, false, 120, 0x44F80, 0x46FC2, 0x42}, {}},
        {"stores into a page that is not present",
         Mode::kPaged32,
         {0xAB, true, true, false, 150, 0, 0x46F00, 0x42},
         unmap_page_47},
        {"moves from a page that is not present, downwards",
         Mode::kPaged32,
         {0xA4, false, true, true, 160, 0x48080, 0x45100, 0x42},
         unmap_page_47},
        {"16-bit stores wrapping DI", Mode::kReal, {0xAB, true, false, false, 100, 0, 0xFF80, 0x42}, {}},
        {"a count of zero", Mode::kFlat32, {0xA5, false, true, false, 0, 0x44000, 0x45000, 0x42}, {}},
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.what);
        RunRepeatCase(e.mode, e.c, bulk, e.setup);
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(bulk[Timing::kPentium], 0u);
}

// Short repeated strings, as DOS copies names and directory entries: the
// elements between the first and the last run in bulk right after the
// first, on every timed loop, with the cycles and state their steps give;
// counts of 0 to 5 of every kind, both directions, real mode and flat.
// REPNE compares and scans over the twins' random bytes run their whole
// count; a REPE compare ends at the first element that differs.
TEST(DynarecInlineForms, ShortRepeatedStringsRunTheirMiddleInBulk) {
    struct Kind {
        uint8_t opcode, repeat_prefix;
    };
    const Kind kinds[] = {{0xA4, 0xF3}, {0xA5, 0xF3}, {0xAA, 0xF3}, {0xAB, 0xF3},
                          {0xAD, 0xF3}, {0xA6, 0xF2}, {0xA7, 0xF3}, {0xAE, 0xF2}};
    // Elements in bulk of all counts, and of the counts of 3 alone: a
    // count of 3 has one element between its first and last.
    BulkCounts bulk, of_three;
    for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
        const uint32_t base = Is32(mode) ? 0x44000 : 0x2000;
        for (const Kind& k : kinds) {
            for (uint32_t count = 0; count <= 5; ++count) {
                const bool down = (count + k.opcode) % 2 == 1;
                RepeatCase c{k.opcode,     false,        Is32(mode), down,           count,
                             base + 0x101, base + 0x803, 0x90,       k.repeat_prefix};
                RunRepeatCase(mode, c, count == 3 ? of_three : bulk, nullptr, 300);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
    for (Timing timing :
         {Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached, Timing::kPentium})
        EXPECT_GT(of_three[timing], 0u) << "loop " << int(timing) << " ran a count of 3 element by element";
}

// Short repeated string instructions as a DOS kernel runs them (11-byte
// name compares, 32-byte far copies, with segment overrides), and lengths
// to 40 around them: on the timed loops a block runs each whole after its
// first element, the element that ends it included, with the cycles and
// state of the element-by-element run, slice by slice; in long slices
// only the first element of each pass goes through the ordinary step.
TEST(DynarecInlineForms, ShortRepeatedStringsEndInTheirBlock) {
    // n equal bytes at the linear addresses a and b, then a differing one.
    const auto equal_for = [](uint32_t a, uint32_t b, uint32_t n, bool down) {
        return [=](InterpMachine& m) {
            for (uint32_t i = 0; i <= n; ++i) {
                const uint32_t k = down ? uint32_t(0 - i) : i;
                m.Ram()[b + k] = i < n ? m.Ram()[a + k] : uint8_t(m.Ram()[a + k] ^ 0x21);
            }
        };
    };
    // No 42h in n bytes from linear at, then one there (or none when n is past the count).
    const auto scan_for = [](uint32_t at, uint32_t n, uint32_t count) {
        return [=](InterpMachine& m) {
            for (uint32_t i = 0; i < count + 1; ++i)
                if (m.Ram()[at + i] == 0x42) m.Ram()[at + i] = 0x43;
            if (n < count) m.Ram()[at + n] = 0x42;
        };
    };
    struct Case {
        const char* what;
        Mode mode;
        RepeatCase c;
        std::function<void(InterpMachine&)> setup;
        uint32_t elements;   // of each pass
        uint32_t steps = 1;  // elements of a pass in a block the step runs: the first, those split by a page
    };
    // Real mode: DS = ES = FS = 2000h, SS = 3000h, CS = 1000h.
    const std::vector<Case> cases = {
        {"a name compare equal in all 11 bytes, SS:SI",
         Mode::kReal,
         {0xA6, false, false, false, 11, 0x1000, 0x5000, 0x90, 0xF3, false, 0x36},
         equal_for(0x31000, 0x25000, 11, false),
         11},
        {"a name compare ending at its 4th byte, ES:SI",
         Mode::kReal,
         {0xA6, false, false, false, 11, 0x1100, 0x1900, 0x90, 0xF3, false, 0x26},
         equal_for(0x21100, 0x21900, 3, false),
         4},
        {"a name compare ending at its first byte",
         Mode::kReal,
         {0xA6, false, false, false, 11, 0x1200, 0x1A00, 0x90, 0xF3, false, 0},
         equal_for(0x21200, 0x21A00, 0, false),
         1},
        {"a name compare across a page, backwards, ending at byte 9",
         Mode::kReal,
         {0xA6, false, false, true, 11, 0x1003, 0x6004, 0x90, 0xF3, false, 0},
         equal_for(0x21003, 0x26004, 8, true),
         9},
        {"REPNE CMPSW finding equal words at the 6th",
         Mode::kReal,
         {0xA7, false, false, false, 12, 0x2000, 0x2800, 0x90, 0xF2, false, 0x64},
         [](InterpMachine& m) {
             for (uint32_t i = 0; i < 12; ++i) m.Ram()[0x22800 + 2 * i] = uint8_t(m.Ram()[0x22000 + 2 * i] + 1);
             m.Ram()[0x2280A] = m.Ram()[0x2200A];
             m.Ram()[0x2280B] = m.Ram()[0x2200B];
         },
         6},
        {"a 32-byte far copy, CS:SI",
         Mode::kReal,
         {0xA5, false, false, false, 16, 0x0800, 0x0F00, 0x90, 0xF3, false, 0x2E},
         {},
         16},
        {"a far copy of odd words across a page, backwards, SS:SI",
         Mode::kReal,
         {0xA5, false, false, true, 16, 0x1009, 0x7011, 0x90, 0xF3, false, 0x36},
         {},
         16,
         3},
        {"a copy of one word", Mode::kReal, {0xA5, false, false, false, 1, 0x1300, 0x1B00, 0x90}, {}, 1},
        {"a copy of two bytes", Mode::kReal, {0xA4, false, false, false, 2, 0x1300, 0x1B00, 0x90}, {}, 2},
        {"40 dword stores, one split by a page",
         Mode::kReal,
         {0xAB, true, false, false, 40, 0, 0x0F9E, 0x90},
         {},
         40,
         2},
        {"40 byte loads, ES:SI",
         Mode::kReal,
         {0xAC, false, false, false, 40, 0x3000, 0, 0x90, 0xF3, false, 0x26},
         {},
         40},
        {"REPNE SCASB through 40 bytes without a match",
         Mode::kReal,
         {0xAE, false, false, false, 40, 0, 0x3100, 0x90, 0xF2},
         scan_for(0x23100, 40, 40),
         40},
        {"REPNE SCASB finding its byte at the 23rd",
         Mode::kReal,
         {0xAE, false, false, false, 40, 0, 0x3200, 0x90, 0xF2},
         scan_for(0x23200, 22, 40),
         23},
        {"REPE CMPSD in flat code ending at the 20th",
         Mode::kFlat32,
         {0xA7, false, true, false, 33, 0x44101, 0x45202, 0x90},
         equal_for(0x44101, 0x45202, 19 * 4 + 1, false),
         20},
        {"word moves with paging, 37 of them",
         Mode::kPaged32,
         {0xA5, true, true, false, 37, 0x44FF0, 0x46010, 0x90},
         {},
         37},
        {"dword moves into device memory",
         Mode::kFlat32,
         {0xA5, false, true, false, 8, 0x44000, kDeviceBase + 0x40, 0x90},
         [](InterpMachine& m) { AddLoggingDevice(m); },
         8,
         2},
    };
    const Timing kEnding[] = {Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached,
                              Timing::kPentium};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BulkCounts bulk;
        RunRepeatCase(k.mode, k.c, bulk, k.setup, 1500);
        if (::testing::Test::HasFatalFailure()) return;
        for (const Timing timing : kEnding) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << " in long slices");
            Twin t(k.mode, FamilyOf(timing), timing);
            t.clear_recheck = true;
            if (k.setup) t.Each(k.setup);
            t.Place(RepeatProgram(k.mode, k.c));
            t.RunAndCompare(20, 200000, false);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            ASSERT_TRUE(t.a.cpu.halted);
            const Dynarec& d = *t.a.cpu.dynarec;
            // Three passes, at least one in a block: there the first element
            // and those split by a page are the step's, the rest the block's
            // (but a last element into device memory, which goes through the
            // step).
            const uint64_t interpreted = d.interpreted_instructions, in_bulk = d.bulk_string_elements;
            ASSERT_GE(interpreted, k.steps);
            ASSERT_LE(interpreted, 3u * k.steps);
            ASSERT_GE(in_bulk, k.elements - k.steps);
        }
    }
}

// Repeated string instructions of every kind as the 386 and 486 loops run
// them in runs: each run's count and bus charge must be the elements' own,
// slice by slice, whatever the length, alignment, direction, row and page
// crossings and the memory kind on either side.
TEST(DynarecInlineForms, RepeatedStringRunsChargeWhatTheirElementsWould) {
    // Copies n bytes from source to destination (linear, in both twins)
    // and puts a different byte after them: a REPE compare then ends there.
    const auto equal_run = [](uint32_t source, uint32_t destination, uint32_t n, bool down) {
        return [=](InterpMachine& m) {
            for (uint32_t i = 0; i < n; ++i) {
                const uint32_t k = down ? uint32_t(0 - i) : i;
                m.Ram()[destination + k] = m.Ram()[source + k];
            }
            const uint32_t k = down ? uint32_t(0 - n) : n;
            m.Ram()[destination + k] = uint8_t(m.Ram()[source + k] ^ 0x5A);
        };
    };
    // n bytes of AL's 42h from linear at, then another byte: REPE SCAS runs
    // to it, REPNE SCAS stops at once or at the first 42h.
    const auto scan_run = [](uint32_t at, uint32_t n, bool down) {
        return [=](InterpMachine& m) {
            for (uint32_t i = 0; i <= n; ++i) m.Ram()[down ? at - i : at + i] = i < n ? 0x42 : 0x17;
        };
    };
    // No 42h in n bytes from at, then one: where REPNE SCASB stops.
    const auto scan_miss = [](uint32_t at, uint32_t n) {
        return [=](InterpMachine& m) {
            for (uint32_t i = 0; i < n; ++i)
                if (m.Ram()[at + i] == 0x42) m.Ram()[at + i] = 0x43;
            m.Ram()[at + n] = 0x42;
        };
    };
    struct Run {
        const char* what;
        Mode mode;
        RepeatCase c;
        std::function<void(InterpMachine&)> setup;
    };
    // Real mode: DS = ES = 2000h (linear 20000h). Flat code: the page of
    // 40000h is slow video memory, the rest main memory.
    const std::vector<Run> runs = {
        {"bytes across 1 KB rows and a page", Mode::kReal, {0xA4, false, false, false, 2600, 0x2E10, 0x7403, 0x90}, {}},
        {"odd words backwards", Mode::kReal, {0xA5, false, false, true, 1500, 0x9FFF, 0x5A01, 0x90}, {}},
        {"dwords split across 4-byte boundaries",
         Mode::kReal,
         {0xA5, true, false, false, 900, 0x1002, 0x4006, 0x90},
         {}},
        {"dwords in the same rows, both ways",
         Mode::kFlat32,
         {0xA5, false, true, false, 700, 0x45004, 0x45804, 0x90},
         {}},
        {"odd words within a row and on", Mode::kFlat32, {0xA5, true, true, false, 900, 0x45101, 0x45301, 0x90}, {}},
        {"an overlapping byte copy", Mode::kFlat32, {0xA4, false, true, false, 1800, 0x44100, 0x44101, 0x90}, {}},
        {"words from video memory", Mode::kFlat32, {0xA5, true, true, false, 3000, 0x40402, 0x46003, 0x90}, {}},
        {"dword stores into video memory, unaligned",
         Mode::kFlat32,
         {0xAB, false, true, false, 2100, 0, 0x3FE01, 0x90},
         {}},
        {"word stores with paging, downwards", Mode::kPaged32, {0xAB, true, true, true, 2500, 0, 0x47FFE, 0x90}, {}},
        {"byte loads across a page", Mode::kReal, {0xAC, false, false, false, 5000, 0x0E00, 0, 0x90}, {}},
        {"dword loads backwards", Mode::kFlat32, {0xAD, false, true, true, 1300, 0x46FFC, 0, 0x90}, {}},
        {"REPE CMPSW over 1,500 equal words",
         Mode::kReal,
         {0xA7, false, false, false, 4000, 0x1101, 0x8000, 0x90},
         equal_run(0x21101, 0x28000, 3000, false)},
        {"REPE CMPSB backwards to the count's end",
         Mode::kFlat32,
         {0xA6, false, true, true, 2000, 0x45F00, 0x43EFF, 0x90},
         equal_run(0x45F00, 0x43EFF, 2100, true)},
        {"REPNE CMPSD until an equal dword",
         Mode::kFlat32,
         {0xA7, false, true, false, 600, 0x44000, 0x46000, 0x90, 0xF2},
         [](InterpMachine& m) { std::memcpy(m.Ram() + 0x46000 + 4 * 450, m.Ram() + 0x44000 + 4 * 450, 4); }},
        {"REPE SCASB over 2,000 bytes",
         Mode::kReal,
         {0xAE, false, false, false, 2500, 0, 0x3F00, 0x90},
         scan_run(0x23F00, 2000, false)},
        {"REPE SCASD backwards across a page",
         Mode::kPaged32,
         {0xAF, false, true, true, 3000, 0, 0x46100, 0x90},
         [](InterpMachine& m) {
             for (uint32_t i = 0; i <= 1200; ++i) {
                 const uint32_t v = i < 1200 ? 0x42424242u : 0x17u;
                 std::memcpy(m.Ram() + 0x46100 - 4 * i, &v, 4);
             }
         }},
        {"REPNE SCASB until a match",
         Mode::kFlat32,
         {0xAE, false, true, false, 3000, 0, 0x44800, 0x90, 0xF2},
         scan_miss(0x44800, 1700)},
    };
    BulkCounts bulk;
    for (const Run& r : runs) {
        SCOPED_TRACE(r.what);
        // Short slices hold an element or two: the runs' own cuts are the
        // 300-cycle slices'.
        RunRepeatCase(r.mode, r.c, bulk, r.setup, 500);
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (Timing timing :
         {Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached, Timing::kPentium})
        EXPECT_GT(bulk[timing], 10000u) << "loop " << int(timing) << " ran its elements one by one";
}

// The rest of a repeated string instruction that an interrupt cut short
// runs with RF set once the handler returns into it: its elements still go
// in runs on every timed loop, with the state (RF included, which the
// step that ends the instruction clears) and the cycles their steps give.
TEST(DynarecInlineForms, RepeatedStringsEnteredWithRfGoInRuns) {
    const RepeatCase cases[] = {
        {0xA5, false, true, false, 2500, 0x44104, 0x46804, 0x90, 0xF3, true},
        {0xAB, true, true, true, 1800, 0, 0x47FFE, 0x90, 0xF3, true},
        {0xA6, false, true, false, 1500, 0x45000, 0x45000, 0x90, 0xF3, true},
    };
    BulkCounts bulk;
    for (const RepeatCase& c : cases) {
        const auto interrupted = [&](InterpMachine& m) {
            m.cpu.regs[0] = 0x42424242;
            m.cpu.regs[1] = c.count;
            m.cpu.regs[6] = c.source;
            m.cpu.regs[7] = c.destination;
            m.cpu.eflags |= EFLAGS_RF | (c.down ? EFLAGS_DF : 0);
        };
        for (Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
            RunRepeatCase(mode, c, bulk, interrupted, 500);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    for (Timing timing :
         {Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached, Timing::kPentium})
        EXPECT_GT(bulk[timing], 1000u) << "loop " << int(timing) << " ran its elements one by one";
}

// A repeated string instruction longer than a slice: the slices after the
// first take it up again in a block made at it, on every timed loop, with
// the state and cycles their steps give, so its elements count as compiled
// (those the steps between its runs take as interpreted in the block).
// Into device memory, after an interrupt left RF set, and a scan that ends
// before its count.
TEST(DynarecInlineForms, RepeatedStringsCutBySlicesGoOnInABlock) {
    const auto device = [](InterpMachine& m) { AddLoggingDevice(m); };
    // 2,000 bytes of 42h from 44000h, then another: REPE SCASB stops there.
    const auto scan_run = [](InterpMachine& m) {
        std::memset(m.Ram() + 0x44000, 0x42, 2000);
        m.Ram()[0x44000 + 2000] = 0x17;
    };
    const RepeatCase resumed = {0xA5, false, true, false, 2500, 0x44104, 0x46804, 0x90, 0xF3, true};
    const auto interrupted = [&](InterpMachine& m) {
        m.cpu.regs[1] = resumed.count;
        m.cpu.regs[6] = resumed.source;
        m.cpu.regs[7] = resumed.destination;
        m.cpu.eflags |= EFLAGS_RF;
    };
    // The string elements the program runs (three times the count, or the
    // scan's 2,001; the one started again runs once).
    struct Case {
        const char* what;
        Mode mode;
        RepeatCase c;
        std::function<void(InterpMachine&)> setup;
        uint64_t elements;
    };
    const std::vector<Case> cases = {
        {"dword stores", Mode::kFlat32, {0xAB, false, true, false, 3000, 0, 0x44000, 0x90}, {}, 9000},
        {"byte moves backwards", Mode::kReal, {0xA4, false, false, true, 3000, 0x3FFF, 0x7FFF, 0x90}, {}, 9000},
        {"word loads with paging", Mode::kPaged32, {0xAD, true, true, false, 3000, 0x44000, 0, 0x90}, {}, 9000},
        {"dword moves into device memory",
         Mode::kFlat32,
         {0xA5, false, true, false, 1500, 0x44000, kDeviceBase + 0x100, 0x90},
         device,
         4500},
        {"a scan ending before its count",
         Mode::kFlat32,
         {0xAE, false, true, false, 3000, 0, 0x44000, 0x90},
         scan_run,
         3 * 2001},
        {"dword moves started again with RF set", Mode::kFlat32, resumed, interrupted, 2500},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BulkCounts bulk;
        RunRepeatCase(k.mode, k.c, bulk, k.setup, 1500, [&](Timing timing, uint32_t slice, const Cpu& cpu) {
            // The 300-cycle slices cut the instruction tens of times; each
            // slice's first element is the run loop's own.
            if (timing == Timing::kBasic || slice != 300) return;
            EXPECT_GT(cpu.CompiledShare(), 0.8) << "loop " << int(timing) << " ran the elements outside its blocks";
            // Of the elements only those run in bulk count as compiled: the
            // steps between the runs are the interpreter's.
            EXPECT_LE(cpu.compiled_instructions_run,
                      cpu.dynarec->bulk_string_elements + cpu.instructions_run - k.elements)
                << "loop " << int(timing) << " counted the steps' elements as compiled";
        });
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// An IDE disk in a data phase behind a twin's ports (the primary master,
// with DX at its data port): a block of 8 KB (or the given size) to read,
// a pattern, or to fill by writing, with more blocks of the command after
// it. With wide_port the PCI IDE function takes 32 bits at once.
struct DataPortRig {
    IdeController ide;
    IoBus io;
    PciIsaBridge bridge;
};

int32_t NoDueEvents(void*, BusAccessContext*, uint32_t, uint32_t) { return 0; }

struct DataPortRigs {
    std::string image;
    std::vector<std::unique_ptr<DataPortRig>> rigs;  // the twins' in pairs, the compiled one first

    std::function<void(InterpMachine&)> Phase(bool write, uint32_t block_bytes, bool wide_port) {
        return [=, this](InterpMachine& m) {
            auto rig = std::make_unique<DataPortRig>();
            rig->ide.Wire(nullptr, nullptr, nullptr);
            ASSERT_TRUE(rig->ide.disks[0].AttachImage(image.c_str(), true, nullptr));
            AtaDisk& d = rig->ide.disks[0];
            d.command = write ? 0xC5 : 0xC4;
            d.state = write ? AtaDisk::kDataOut : AtaDisk::kDataIn;
            d.status = 0x58;
            d.block_sectors = block_bytes / 512;
            d.block_bytes = block_bytes;
            d.remaining = 64;
            for (uint32_t i = 0; i < sizeof(d.buffer); ++i) d.buffer[i] = uint8_t(i * 7 + (i >> 9));
            rig->io.ide = &rig->ide;
            rig->bridge.present = wide_port ? 1 : 0;
            rig->io.pci_isa_bridge = &rig->bridge;
            m.cpu.io_bus = &rig->io;
            m.cpu.regs[2] = 0x1F0;
            // Port waits with fractions, the disk's ports adjusted apart.
            CpuTimingState& ts = m.cpu.timing_state;
            ts.io_read_wait = 0x2A7D0;
            ts.io_write_wait = 0x31C00;
            ts.io_wait_ranges[0] = {0x1F0, 0x1F7, 0x1800, -0x2400};
            m.context.catch_up_devices = NoDueEvents;
            rigs.push_back(std::move(rig));
        };
    }

    // Each pair's disks must have ended alike: buffer, position and state.
    void ExpectPairsAlike() {
        for (size_t i = 0; i + 1 < rigs.size(); i += 2) {
            const AtaDisk& x = rigs[i]->ide.disks[0];
            const AtaDisk& y = rigs[i + 1]->ide.disks[0];
            EXPECT_EQ(std::memcmp(x.buffer, y.buffer, sizeof(x.buffer)), 0) << "pair " << i / 2 << ": buffers";
            EXPECT_EQ(x.byte_index, y.byte_index) << "pair " << i / 2;
            EXPECT_EQ(x.state, y.state) << "pair " << i / 2;
            EXPECT_EQ(x.status, y.status) << "pair " << i / 2;
            EXPECT_EQ(x.event_time, y.event_time) << "pair " << i / 2;
        }
        rigs.clear();
    }
};

// REP INS and OUTS through the IDE data port as the 386 and 486 loops run
// them in runs from and into the disk's buffer: each run's cycles, port
// waits and bus charge must be the elements' own, slice by slice, and the
// data the same, over lengths, directions, page crossings, the end of the
// disk's block in the middle of a run and the port widths that take no
// run (a byte, or a doubleword on the ISA board, which reaches the
// registers above the data port).
TEST(DynarecInlineForms, RepeatedPortTransfersChargeWhatTheirElementsWould) {
    TempFolder folder;
    DataPortRigs rigs;
    rigs.image = folder.File("disk.img", std::vector<uint8_t>(64 * 512));
    struct Run {
        const char* what;
        Mode mode;
        RepeatCase c;
        bool write;
        uint32_t block_bytes;
        bool wide_port;
    };
    const std::vector<Run> runs = {
        {"INSW across a page and on past the block's end",
         Mode::kReal,
         {0x6D, false, false, false, 3000, 0, 0x7E00, 0x90},
         false,
         8192,
         false},
        {"OUTSW backwards from odd words",
         Mode::kReal,
         {0x6F, false, false, true, 2500, 0x9FFF, 0, 0x90},
         true,
         8192,
         false},
        {"INSW in 512-byte blocks",
         Mode::kProtected16,
         {0x6D, false, false, false, 700, 0, 0x5000, 0x90},
         false,
         512,
         false},
        {"INSD through the PCI function, unaligned",
         Mode::kFlat32,
         {0x6D, false, true, false, 1500, 0, 0x44F02, 0x90},
         false,
         8192,
         true},
        {"OUTSD through the PCI function with paging",
         Mode::kPaged32,
         {0x6F, false, true, false, 1200, 0x46F00, 0, 0x90},
         true,
         8192,
         true},
        {"INSD backwards into video memory",
         Mode::kFlat32,
         {0x6D, false, true, true, 900, 0, 0x40FFC, 0x90},
         false,
         8192,
         true},
        {"INSD on the ISA board", Mode::kFlat32, {0x6D, false, true, false, 300, 0, 0x45000, 0x90}, false, 8192, false},
        {"INSB", Mode::kReal, {0x6C, false, false, false, 600, 0, 0x3000, 0x90}, false, 8192, false},
        {"OUTSW with 32-bit addresses in 16-bit code",
         Mode::kReal,
         {0x6F, false, true, false, 2000, 0x1000, 0, 0x90},
         true,
         8192,
         false},
    };
    BulkCounts bulk;
    for (const Run& r : runs) {
        SCOPED_TRACE(r.what);
        RunRepeatCase(r.mode, r.c, bulk, rigs.Phase(r.write, r.block_bytes, r.wide_port), 500);
        if (::testing::Test::HasFatalFailure()) return;
        rigs.ExpectPairsAlike();
    }
    for (Timing timing : {Timing::kBus386, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached})
        EXPECT_GT(bulk[timing], 10000u) << "loop " << int(timing) << " ran its port elements one by one";
    EXPECT_GT(bulk[Timing::kPentium], 10000u) << "the Pentium loop ran its port elements one by one";
}

}  // namespace
