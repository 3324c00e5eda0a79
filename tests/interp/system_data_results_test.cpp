// Results of the descriptor-table instructions (LLDT, LTR, SLDT, STR, VERR,
// VERW, LAR, LSL) over the kinds of descriptor and the privilege levels, and
// of the 486 and Pentium data instructions (CMPXCHG at each width, XADD with
// one register on both sides, BSWAP at both operand sizes, CMPXCHG8B), each
// driven through the processor's step with its descriptors in guest memory.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interp_machine.h"

namespace {

constexpr uint32_t ZF = 0x040, CF = 0x001, SF = 0x080, OF = 0x800;
constexpr int kUD = 6, kNP = 11, kGP = 13;
constexpr uint32_t kGdt = 0x8000;

// Selectors of the descriptors below (index * 8).
enum : uint16_t {
    kData0 = 0x08,      // data, DPL 0, writable, limit 0xFFFF
    kReadOnly0 = 0x10,  // data, DPL 0, read-only
    kCode0 = 0x18,      // code, DPL 0, readable
    kExecOnly0 = 0x20,  // code, DPL 0, execute-only
    kConform0 = 0x28,   // conforming code, DPL 0, readable
    kData3Page = 0x30,  // data, DPL 3, writable, page-granular limit 0xF
    kLdt = 0x38,        // LDT
    kTss32 = 0x40,      // available 32-bit TSS
    kIntGate = 0x48,    // 32-bit interrupt gate
    kCallGate = 0x50,   // 32-bit call gate
    kAbsent = 0x58,     // data, not present
    kBusyTss = 0x60,    // busy 32-bit TSS
    kTaskGate = 0x68,   // task gate
    kAbsentLdt = 0x70,  // LDT, not present
    kAbsentTss = 0x78,  // available 32-bit TSS, not present
    kBeyond = 0x80,     // past the GDT's limit
};

void Descriptor(InterpMachine& m, uint16_t selector, uint32_t base, uint32_t limit, uint8_t access,
                uint8_t flags = 0x4) {
    const uint32_t low = (limit & 0xFFFF) | (base << 16);
    const uint32_t high = ((base >> 16) & 0xFF) | (uint32_t(access) << 8) | (limit & 0xF0000) |
                          (uint32_t(flags & 0xF) << 20) | (base & 0xFF000000u);
    m.Poke32(kGdt + selector, low);
    m.Poke32(kGdt + selector + 4, high);
}

// Protected mode at `cpl` (the code segment's RPL) with the GDT above.
void Protect(InterpMachine& m, unsigned cpl = 0) {
    Descriptor(m, kData0, 0x20000, 0xFFFF, 0x92);
    Descriptor(m, kReadOnly0, 0x20000, 0xFFFF, 0x90);
    Descriptor(m, kCode0, 0x10000, 0xFFFF, 0x9A);
    Descriptor(m, kExecOnly0, 0x10000, 0xFFFF, 0x98);
    Descriptor(m, kConform0, 0x10000, 0xFFFF, 0x9E);
    Descriptor(m, kData3Page, 0x12345678, 0xF, 0xF2, 0x8 | 0x4);
    Descriptor(m, kLdt, 0x50000, 0x3F, 0x82, 0);
    Descriptor(m, kTss32, 0x60000, 0x67, 0x89, 0);
    Descriptor(m, kIntGate, 0x0018, 0x1000, 0x8E, 0);
    Descriptor(m, kCallGate, 0x0018, 0x2000, 0x8C, 0);
    Descriptor(m, kAbsent, 0x20000, 0xFFFF, 0x12);
    Descriptor(m, kBusyTss, 0x61000, 0x67, 0x8B, 0);
    Descriptor(m, kTaskGate, 0x0040, 0, 0x85, 0);
    Descriptor(m, kAbsentLdt, 0x50000, 0x3F, 0x02, 0);
    Descriptor(m, kAbsentTss, 0x62000, 0x67, 0x09, 0);
    m.cpu.gdtr_base = kGdt;
    m.cpu.gdtr_limit = kBeyond - 1;
    m.SetProtectedMode(true);
    m.cpu.seg[SEG_CS].selector = uint16_t(0x1000 | cpl);
    m.cpu.UpdateMode();
}

uint32_t HighWord(InterpMachine& m, uint16_t selector) { return m.Peek32(kGdt + (selector & 0xFFF8) + 4); }

TEST(SystemResults, VerrVerwLarLslOverDescriptorKindsAndPrivilege) {
    struct Case {
        uint16_t selector;
        unsigned cpl;
        bool verr, verw, lar, lsl;
        uint32_t limit;  // LSL's value when it is accepted
    };
    const Case cases[] = {
        {kData0, 0, true, true, true, true, 0xFFFF},
        {kReadOnly0, 0, true, false, true, true, 0xFFFF},
        {kCode0, 0, true, false, true, true, 0xFFFF},
        {kExecOnly0, 0, false, false, true, true, 0xFFFF},
        {kConform0, 0, true, false, true, true, 0xFFFF},
        {kData3Page, 0, true, true, true, true, 0xFFFF},
        {kLdt, 0, false, false, true, true, 0x3F},
        {kTss32, 0, false, false, true, true, 0x67},
        {kBusyTss, 0, false, false, true, true, 0x67},
        {kIntGate, 0, false, false, false, false, 0},
        {kCallGate, 0, false, false, true, false, 0},
        {kTaskGate, 0, false, false, true, false, 0},
        {kAbsent, 0, true, true, true, true, 0xFFFF},  // the present bit is not examined
        {kBeyond, 0, false, false, false, false, 0},
        {0, 0, false, false, false, false, 0},
        // At CPL 3: DPL 0 refuses unless conforming; DPL 3 passes.
        {kData0, 3, false, false, false, false, 0},
        {kConform0, 3, true, false, true, true, 0xFFFF},
        {kData3Page, 3, true, true, true, true, 0xFFFF},
        {kTss32, 3, false, false, false, false, 0},
        // RPL 3 at CPL 0 weighs as CPL 3 would.
        {uint16_t(kData0 | 3), 0, false, false, false, false, 0},
        {uint16_t(kData3Page | 3), 0, true, true, true, true, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "selector " << std::hex << c.selector << " CPL " << c.cpl);
        const struct {
            const char* what;
            std::vector<uint8_t> code;
            bool accepted;
        } forms[] = {
            {"VERR", {0x0F, 0x00, 0xE0}, c.verr},      // VERR AX
            {"VERW", {0x0F, 0x00, 0xE8}, c.verw},      // VERW AX
            {"LAR", {0x66, 0x0F, 0x02, 0xD8}, c.lar},  // LAR EBX,AX
            {"LSL", {0x66, 0x0F, 0x03, 0xD8}, c.lsl},  // LSL EBX,AX
        };
        for (const auto& f : forms) {
            SCOPED_TRACE(f.what);
            InterpMachine m;
            Protect(m, c.cpl);
            m.cpu.regs[0] = c.selector;
            m.cpu.regs[3] = 0xCAFEBABE;
            m.cpu.eflags = 2 | CF | (f.accepted ? 0 : ZF);
            std::memcpy(m.Ram() + m.Linear(SEG_CS, m.cpu.eip), f.code.data(), f.code.size());
            m.cpu.fetch.length = 0;
            ASSERT_TRUE(m.Step()) << "vector " << m.Vector();
            EXPECT_EQ((m.cpu.eflags & ZF) != 0, f.accepted);
            EXPECT_TRUE(m.cpu.eflags & CF);  // only ZF changes
            const uint32_t expected = !f.accepted         ? 0xCAFEBABEu
                                      : f.code[2] == 0x02 ? (HighWord(m, c.selector) & 0x00FFFF00u)
                                      : f.code[2] == 0x03 ? c.limit
                                                          : 0xCAFEBABEu;
            EXPECT_EQ(m.cpu.regs[3], expected);
        }
    }

    // A 16-bit destination takes the low half alone.
    InterpMachine m;
    Protect(m);
    m.cpu.regs[0] = kData3Page;
    m.cpu.regs[3] = 0xCAFEBABE;
    ASSERT_TRUE(m.Run({0x0F, 0x03, 0xD8}));  // LSL BX,AX
    EXPECT_EQ(m.cpu.regs[3], 0xCAFEFFFFu);
    // Outside protected mode the group is undefined.
    for (bool v86 : {false, true}) {
        InterpMachine r;
        if (v86) r.SetV86Mode(3);
        EXPECT_FALSE(r.Run({0x0F, 0x00, 0xE0}));
        EXPECT_EQ(r.Vector(), kUD) << (v86 ? "V86" : "real");
    }
}

TEST(SystemResults, LldtLtrSldtStr) {
    struct Case {
        const char* what;
        uint8_t modrm;  // 0F 00 /2 LLDT AX or /3 LTR AX
        uint16_t selector;
        unsigned cpl;
        int vector;  // -1: loaded
        uint32_t error;
    };
    const Case cases[] = {
        {"LLDT of an LDT", 0xD0, kLdt, 0, -1, 0},
        {"LLDT of null", 0xD0, 0, 0, -1, 0},
        {"LLDT of a TSS", 0xD0, kTss32, 0, kGP, kTss32},
        {"LLDT with TI set", 0xD0, uint16_t(kLdt | 4), 0, kGP, uint32_t(kLdt | 4)},
        {"LLDT beyond the GDT", 0xD0, kBeyond, 0, kGP, kBeyond},
        {"LLDT of an absent LDT", 0xD0, kAbsentLdt, 0, kNP, kAbsentLdt},
        {"LLDT at CPL 3", 0xD0, kLdt, 3, kGP, 0},
        {"LTR of an available TSS", 0xD8, kTss32, 0, -1, 0},
        {"LTR of a busy TSS", 0xD8, kBusyTss, 0, kGP, kBusyTss},
        {"LTR of null", 0xD8, 0, 0, kGP, 0},
        {"LTR of an LDT", 0xD8, kLdt, 0, kGP, kLdt},
        {"LTR of an absent TSS", 0xD8, kAbsentTss, 0, kNP, kAbsentTss},
        {"LTR at CPL 3", 0xD8, kTss32, 3, kGP, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterpMachine m;
        Protect(m, c.cpl);
        m.cpu.regs[0] = c.selector;
        const CpuSegment ldt_before = m.cpu.ldtr, tr_before = m.cpu.tr;
        const uint32_t descriptor_before = HighWord(m, c.selector);
        const bool ok = m.Run({0x0F, 0x00, c.modrm});
        ASSERT_EQ(ok, c.vector < 0) << "vector " << m.Vector();
        const bool lldt = c.modrm == 0xD0;
        if (!ok) {
            EXPECT_EQ(m.Vector(), c.vector);
            EXPECT_EQ(m.cpu.pending.error_code, c.error);
            EXPECT_EQ(m.cpu.ldtr.selector, ldt_before.selector);
            EXPECT_EQ(m.cpu.tr.selector, tr_before.selector);
            EXPECT_EQ(HighWord(m, c.selector), descriptor_before);  // no busy bit set by a refusal
            continue;
        }
        if (lldt) {
            EXPECT_EQ(m.cpu.ldtr.selector, c.selector);
            if (c.selector) {
                EXPECT_EQ(m.cpu.ldtr.base, 0x50000u);
                EXPECT_EQ(m.cpu.ldtr.limit, 0x3Fu);
            }
            EXPECT_EQ(HighWord(m, c.selector), descriptor_before);  // nothing written back
        } else {
            EXPECT_EQ(m.cpu.tr.selector, c.selector);
            EXPECT_EQ(m.cpu.tr.base, 0x60000u);
            EXPECT_EQ(m.cpu.tr.limit, 0x67u);
            EXPECT_EQ((m.cpu.tr.attributes >> 12) & 0xF, 0xBu);  // busy
            EXPECT_EQ((HighWord(m, c.selector) >> 8) & 0xFF, 0x8Bu);
        }
    }

    // SLDT and STR give the selectors back: a 32-bit register keeps its upper
    // half, a memory operand is one word; at CPL 3 too.
    InterpMachine m;
    Protect(m);
    m.cpu.regs[0] = kLdt;
    ASSERT_TRUE(m.Run({0x0F, 0x00, 0xD0}));
    m.cpu.regs[0] = kTss32;
    ASSERT_TRUE(m.Run({0x0F, 0x00, 0xD8}));
    m.cpu.seg[SEG_CS].selector |= 3;
    m.cpu.UpdateMode();
    m.cpu.regs[1] = 0xDEAD1234;
    ASSERT_TRUE(m.Run({0x66, 0x0F, 0x00, 0xC1})) << m.Vector();  // SLDT ECX
    EXPECT_EQ(m.cpu.regs[1], 0xDEAD0000u | kLdt);
    m.cpu.regs[2] = 0xBEEF1234;
    ASSERT_TRUE(m.Run({0x0F, 0x00, 0xCA})) << m.Vector();  // STR DX
    EXPECT_EQ(m.cpu.regs[2], 0xBEEF0000u | kTss32);
    m.cpu.regs[3] = 0x100;
    m.Poke32(m.Linear(SEG_DS, 0x100), 0xFFFFFFFF);
    ASSERT_TRUE(m.Run({0x0F, 0x00, 0x0F})) << m.Vector();  // STR [BX]
    EXPECT_EQ(m.Peek32(m.Linear(SEG_DS, 0x100)), 0xFFFF0000u | kTss32);
}

TEST(DataResults, CmpxchgEqualAndUnequalAtEachWidth) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;  // CMPXCHG BL/BX/EBX, CL/CX/ECX, or [DI]
        uint32_t eax, ebx, ecx;
        bool memory;
        uint32_t eax_out, dest_out;
        bool zf;
    };
    const Case cases[] = {
        {"8 equal", {0x0F, 0xB0, 0xCB}, 0xAAAA5511, 0x77777711, 0x99, false, 0xAAAA5511, 0x77777799, true},
        {"8 unequal", {0x0F, 0xB0, 0xCB}, 0xAAAA5511, 0x77777722, 0x99, false, 0xAAAA5522, 0x77777722, false},
        {"16 equal", {0x0F, 0xB1, 0xCB}, 0xAAAA1234, 0x77771234, 0x5678, false, 0xAAAA1234, 0x77775678, true},
        {"16 unequal", {0x0F, 0xB1, 0xCB}, 0xAAAA1234, 0x77774321, 0x5678, false, 0xAAAA4321, 0x77774321, false},
        {"32 equal", {0x66, 0x0F, 0xB1, 0xCB}, 0x12345678, 0x12345678, 0x9ABCDEF0, false, 0x12345678, 0x9ABCDEF0, true},
        {"32 unequal",
         {0x66, 0x0F, 0xB1, 0xCB},
         0x12345678,
         0x87654321,
         0x9ABCDEF0,
         false,
         0x87654321,
         0x87654321,
         false},
        {"8 memory equal", {0x0F, 0xB0, 0x0D}, 0x11, 0xFFFFFF11, 0x99, true, 0x11, 0xFFFFFF99, true},
        {"16 memory unequal", {0x0F, 0xB1, 0x0D}, 0x1111, 0xFFFF2222, 0x9999, true, 0x2222, 0xFFFF2222, false},
        {"32 memory equal",
         {0x66, 0x0F, 0xB1, 0x0D},
         0x01020304,
         0x01020304,
         0xA0B0C0D0,
         true,
         0x01020304,
         0xA0B0C0D0,
         true},
        {"32 memory unequal",
         {0x66, 0x0F, 0xB1, 0x0D},
         0x01020304,
         0x04030201,
         0xA0B0C0D0,
         true,
         0x04030201,
         0x04030201,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterpMachine m(4);
        m.cpu.regs[0] = c.eax;
        m.cpu.regs[1] = c.ecx;
        m.cpu.regs[7] = 0x200;
        if (c.memory)
            m.Poke32(m.Linear(SEG_DS, 0x200), c.ebx);
        else
            m.cpu.regs[3] = c.ebx;
        std::memcpy(m.Ram() + m.Linear(SEG_CS, m.cpu.eip), c.code.data(), c.code.size());
        m.cpu.fetch.length = 0;
        ASSERT_TRUE(m.Step()) << "vector " << m.Vector();
        EXPECT_EQ(m.cpu.regs[0], c.eax_out);
        EXPECT_EQ(c.memory ? m.Peek32(m.Linear(SEG_DS, 0x200)) : m.cpu.regs[3], c.dest_out);
        EXPECT_EQ((m.cpu.eflags & ZF) != 0, c.zf);
    }
    // With the accumulator as destination the comparison always holds.
    InterpMachine m(4);
    m.cpu.regs[0] = 0x1234;
    m.cpu.regs[2] = 0x5678;
    ASSERT_TRUE(m.Run({0x0F, 0xB1, 0xD0}));  // CMPXCHG AX,DX
    EXPECT_EQ(m.cpu.regs[0], 0x5678u);
    EXPECT_TRUE(m.cpu.eflags & ZF);
}

TEST(DataResults, XaddWithOneRegisterBswapAndCmpxchg8b) {
    struct Xadd {
        const char* what;
        std::vector<uint8_t> code;
        uint32_t eax, eax_out, flags;  // flags among CF, ZF, SF, OF
    };
    const Xadd xadds[] = {
        {"XADD AL,AL", {0x0F, 0xC0, 0xC0}, 0xAAAA5581, 0xAAAA5502, CF | OF},
        {"XADD AX,AX", {0x0F, 0xC1, 0xC0}, 0xAAAA1234, 0xAAAA2468, 0},
        {"XADD EAX,EAX", {0x66, 0x0F, 0xC1, 0xC0}, 0x40000000, 0x80000000, SF | OF},
        {"XADD EAX,EAX to zero", {0x66, 0x0F, 0xC1, 0xC0}, 0x80000000, 0, CF | ZF | OF},
    };
    for (const Xadd& x : xadds) {
        SCOPED_TRACE(x.what);
        InterpMachine m(4);
        m.cpu.regs[0] = x.eax;
        std::memcpy(m.Ram() + m.Linear(SEG_CS, m.cpu.eip), x.code.data(), x.code.size());
        m.cpu.fetch.length = 0;
        ASSERT_TRUE(m.Step());
        EXPECT_EQ(m.cpu.regs[0], x.eax_out);
        EXPECT_EQ(m.cpu.eflags & (CF | ZF | SF | OF), x.flags);
    }

    // BSWAP: the four bytes reversed; a 16-bit operand clears the low half.
    InterpMachine b(4);
    b.cpu.regs[5] = 0x12345678;
    b.cpu.eflags = 2 | CF;
    ASSERT_TRUE(b.Run({0x66, 0x0F, 0xCD}));  // BSWAP EBP
    EXPECT_EQ(b.cpu.regs[5], 0x78563412u);
    EXPECT_EQ(b.cpu.eflags, 2u | CF);
    b.cpu.regs[5] = 0x12345678;
    ASSERT_TRUE(b.Run({0x0F, 0xCD}));  // BSWAP BP
    EXPECT_EQ(b.cpu.regs[5], 0x12340000u);

    // CMPXCHG8B: equal stores ECX:EBX; unequal loads EDX:EAX and writes the
    // old value back; a register operand or another reg field is undefined.
    const struct {
        const char* what;
        uint32_t low, high;
        bool equal;
    } pairs[] = {{"equal", 0x11111111, 0x22222222, true},
                 {"low differs", 0x11111112, 0x22222222, false},
                 {"high differs", 0x11111111, 0x22222223, false}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.what);
        InterpMachine m(5);
        m.cpu.regs[0] = 0x11111111;
        m.cpu.regs[2] = 0x22222222;
        m.cpu.regs[3] = 0xBBBBBBBB;
        m.cpu.regs[1] = 0xCCCCCCCC;
        m.cpu.regs[6] = 0x300;
        m.Poke32(m.Linear(SEG_DS, 0x300), p.low);
        m.Poke32(m.Linear(SEG_DS, 0x304), p.high);
        ASSERT_TRUE(m.Run({0x0F, 0xC7, 0x0C})) << m.Vector();  // CMPXCHG8B [SI]
        EXPECT_EQ((m.cpu.eflags & ZF) != 0, p.equal);
        EXPECT_EQ(m.Peek32(m.Linear(SEG_DS, 0x300)), p.equal ? 0xBBBBBBBBu : p.low);
        EXPECT_EQ(m.Peek32(m.Linear(SEG_DS, 0x304)), p.equal ? 0xCCCCCCCCu : p.high);
        EXPECT_EQ(m.cpu.regs[0], p.equal ? 0x11111111u : p.low);
        EXPECT_EQ(m.cpu.regs[2], p.equal ? 0x22222222u : p.high);
    }
    for (const auto& bad : {std::vector<uint8_t>{0x0F, 0xC7, 0xC9}, std::vector<uint8_t>{0x0F, 0xC7, 0x04}}) {
        InterpMachine m(5);
        std::memcpy(m.Ram() + m.Linear(SEG_CS, m.cpu.eip), bad.data(), bad.size());
        m.cpu.fetch.length = 0;
        EXPECT_FALSE(m.Step());
        EXPECT_EQ(m.Vector(), kUD);
    }
}

}  // namespace
