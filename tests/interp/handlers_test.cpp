// The handlers driven through the processor's step, with code and data in
// guest memory: flags and results, restartable faults, prefixes and LOCK,
// effective addresses, branch limits, stack wrap, string resume, port
// permissions, cycle counts and model gates.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpu/instruction_decoder.h"
#include "devices/fw_cfg.h"
#include "devices/pci_bus.h"
#include "interp_machine.h"
#include "bus/io_bus.h"

namespace {

constexpr uint32_t CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, OF = 0x800;
constexpr uint32_t kStatus = 0x8D5;
constexpr int kUD = 6, kGP = 13, kSS = 12, kDE = 0;

// ---- ALU through the handlers --------------------------------------------

struct AluCase {
    const char* what;
    std::initializer_list<uint8_t> code;
    uint32_t eax, ebx, flags_in;
    uint32_t eax_out, flags_out;
    uint64_t cycles;
    uint32_t flags_mask = kStatus;
};

TEST(Handlers, AluRegisterFormsAtEveryWidth) {
    const AluCase cases[] = {
        {"add al,1", {0x04, 0x01}, 0x7F, 0, 0, 0x80, OF | SF | AF, 2},
        {"add al,1 wraps", {0x04, 0x01}, 0xFF, 0, 0, 0x00, CF | ZF | PF | AF, 2},
        {"add ax,1 keeps upper half", {0x05, 0x01, 0x00}, 0xABCD00FF, 0, 0, 0xABCD0100, AF | PF, 2},
        {"adc eax,-1 with carry", {0x66, 0x15, 0xFF, 0xFF, 0xFF, 0xFF}, 0x12345678, 0, CF, 0x12345678, CF | AF | PF, 2},
        {"sbb ax,-1 with carry", {0x1D, 0xFF, 0xFF}, 0x1234, 0, CF, 0x1234, CF | AF, 2},
        {"sub eax,1 from 0", {0x66, 0x2D, 0x01, 0, 0, 0}, 0, 0, 0, 0xFFFFFFFF, CF | SF | AF | PF, 2},
        {"cmp al,5 keeps al", {0x3C, 0x05}, 0x03, 0, 0, 0x03, CF | SF | AF, 2},
        {"xor eax,eax clears OF CF AF", {0x66, 0x31, 0xC0}, 0x1234, 0, OF | CF | AF, 0, ZF | PF, 2},
        {"add ah,bl touches only ah", {0x02, 0xE3}, 0x11223344, 0x01, 0, 0x11223444, 0, 2},
        {"83 /0 sign-extends imm8", {0x66, 0x83, 0xC0, 0xFF}, 5, 0, 0, 4, CF | AF, 2},
        {"inc ax keeps carry, no carry into bit 16", {0x40}, 0x0001FFFF, 0, CF, 0x00010000, CF | ZF | PF | AF, 2},
        {"dec eax to 0x7fffffff", {0x66, 0x48}, 0x80000000, 0, 0, 0x7FFFFFFF, OF | AF | PF, 2},
        {"test al,0", {0xA8, 0x00}, 0xFF, 0, OF | CF | AF, 0xFF, ZF | PF, 2},
        {"neg byte 0x80", {0xF6, 0xD8}, 0x80, 0, 0, 0x80, OF | CF | SF, 2},
        {"shl al,1 of 0x81", {0xD0, 0xE0}, 0x81, 0, 0, 0x02, CF | OF | AF, 3},
        {"rcr al,cl=12 cycles", {0xD2, 0xD8}, 0x01, 0, 0, 0x40, OF, 16},
        {"mul bl 0x10*0x10", {0xF6, 0xE3}, 0x10, 0x10, 0, 0x0100, CF | OF, 11},
        {"bsf eax,ebx of 8", {0x66, 0x0F, 0xBC, 0xC3}, 0xFFFFFFFF, 8, 0, 3, PF, 20},
        {"bsr ax,bx of 3", {0x0F, 0xBD, 0xC3}, 0xFFFFFFFF, 3, 0, 0xFFFF0001, CF | OF | SF | AF, 51},
        {"idiv bl: 0xff80 / 1", {0xF6, 0xFB}, 0xFF80, 1, 0, 0x0080, ZF | CF | AF | PF, 19},
        {"imul ax,bx,-1 three-operand", {0x6B, 0xC3, 0xFF}, 0, 7, 0, 0xFFF9, 0, 4 + 6, CF | OF},
    };
    for (const AluCase& c : cases) {
        InterpMachine m;
        m.cpu.regs[0] = c.eax;
        m.cpu.regs[3] = c.ebx;
        m.cpu.regs[1] = 12;  // CL for the shift-by-CL case
        m.cpu.eflags = 2 | c.flags_in;
        const uint32_t start = m.cpu.eip;
        ASSERT_TRUE(m.Run(c.code)) << c.what << " vector " << m.Vector();
        EXPECT_EQ(m.cpu.regs[0], c.eax_out) << c.what;
        // Rotates leave SF ZF AF PF alone; compare what each case sets.
        EXPECT_EQ(m.cpu.eflags & c.flags_mask, c.flags_out) << c.what;
        EXPECT_EQ(m.cpu.eip, start + (uint32_t)c.code.size()) << c.what;
        EXPECT_EQ(m.cpu.step_cycles, c.cycles) << c.what;
    }
}

TEST(Handlers, MemoryFormsReadModifyWriteAndCycles) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> code;
        uint8_t mem_out;
        uint64_t cycles;
    };
    const Case cases[] = {
        {"add [bx],al", {0x00, 0x07}, 0x85, 7},  {"add [bx+si],al adds a cycle", {0x00, 0x00}, 0x85, 8},
        {"or [bx],al", {0x08, 0x07}, 0x85, 6},   {"or al,[bx] leaves memory", {0x0A, 0x07}, 0x80, 7},
        {"add al,[bx]", {0x02, 0x07}, 0x80, 6},  {"cmp [bx],al", {0x38, 0x07}, 0x80, 5},
        {"cmp al,[bx]", {0x3A, 0x07}, 0x80, 6},  {"80 /7 cmp", {0x80, 0x3F, 0x01}, 0x80, 5},
        {"test [bx],al", {0x84, 0x07}, 0x80, 5}, {"fe /1 dec byte", {0xFE, 0x0F}, 0x7F, 6},
        {"not byte", {0xF6, 0x17}, 0x7F, 6},
    };
    for (const Case& c : cases) {
        InterpMachine m;
        m.cpu.regs[3] = 0x100;  // BX
        m.cpu.regs[6] = 0;      // SI
        m.cpu.regs[0] = 0x05;
        m.Poke(m.Linear(SEG_DS, 0x100), {0x80});
        ASSERT_TRUE(m.Run(c.code)) << c.what;
        EXPECT_EQ(m.Peek8(m.Linear(SEG_DS, 0x100)), c.mem_out) << c.what;
        EXPECT_EQ(m.cpu.step_cycles, c.cycles) << c.what;
    }
}

TEST(Handlers, DivideErrorsLeaveRegistersButSetFlags) {
    // IDIV BL with AX = 0x4080 and BL = -1: the true quotient -16512 does not
    // fit a byte, so #DE, whatever a serial divider would make of it.
    InterpMachine m;
    m.cpu.regs[0] = 0x4080;
    m.cpu.regs[3] = 0xFF;
    const uint32_t start = m.cpu.eip;
    EXPECT_FALSE(m.Run({0xF6, 0xFB}));
    EXPECT_EQ(m.Vector(), kDE);
    EXPECT_EQ(m.cpu.regs[0], 0x4080u);
    EXPECT_EQ(m.cpu.eip, start);
    // DIV by zero and a quotient that overflows.
    for (uint32_t ax : {0x0100u, 0x1234u}) {
        InterpMachine d;
        d.cpu.regs[0] = ax;
        d.cpu.regs[3] = ax == 0x0100 ? 0 : 0x12;
        EXPECT_FALSE(d.Run({0xF6, 0xF3}));
        EXPECT_EQ(d.Vector(), kDE);
        EXPECT_EQ(d.cpu.regs[0], ax);
    }
    // AAM 0: #DE with flags from AL >> 1 already in place.
    InterpMachine a;
    a.cpu.regs[0] = 0x84;
    a.cpu.eflags = 2 | OF | CF | AF | SF;
    EXPECT_FALSE(a.Run({0xD4, 0x00}));
    EXPECT_EQ(a.Vector(), kDE);
    EXPECT_EQ(a.cpu.eflags & kStatus, PF);
}

// ---- Restartable faults ------------------------------------------------------

TEST(Handlers, FaultingWriteLeavesMemoryFlagsAndEipUnchanged) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> code;
        bool completes;
    };
    const Case cases[] = {
        {"sub [bx],al faults on a read-only segment", {0x28, 0x07}, false},
        {"adc [bx],al faults and keeps the carry", {0x10, 0x07}, false},
        {"80 /0 add faults", {0x80, 0x07, 0x01}, false},
        {"shl byte [bx],1 faults", {0xD0, 0x27}, false},
        {"bts [bx],ax faults", {0x0F, 0xAB, 0x07}, false},
        {"cmp [bx],al completes", {0x38, 0x07}, true},
        {"test [bx],al completes", {0x84, 0x07}, true},
        {"add al,[bx] completes", {0x02, 0x07}, true},
        {"bt [bx],ax completes", {0x0F, 0xA3, 0x07}, true},
    };
    for (const Case& c : cases) {
        InterpMachine m;
        m.SetProtectedMode(false);
        m.cpu.regs[3] = 0x100;
        m.cpu.regs[0] = 0x01;
        m.cpu.eflags = 2 | CF | ZF;
        m.Poke(m.Linear(SEG_DS, 0x100), {0x7F, 0x00});
        const uint32_t start = m.cpu.eip;
        const bool ok = m.Run(c.code);
        EXPECT_EQ(ok, c.completes) << c.what;
        if (!c.completes) {
            EXPECT_EQ(m.Vector(), kGP) << c.what;
            EXPECT_EQ(m.cpu.eip, start) << c.what;
            EXPECT_EQ(m.cpu.eflags, 2 | CF | ZF) << c.what;
            EXPECT_EQ(m.cpu.regs[0], 0x01u) << c.what;
        }
        EXPECT_EQ(m.Peek8(m.Linear(SEG_DS, 0x100)), 0x7F) << c.what;
    }
}

TEST(Handlers, SegmentLimitFaultsPickStackOrGeneralVector) {
    InterpMachine m;
    // A word at DS:0xFFFF crosses the 64 KB limit.
    const uint32_t start = m.cpu.eip;
    EXPECT_FALSE(m.Run({0xA1, 0xFF, 0xFF}));
    EXPECT_EQ(m.Vector(), kGP);
    EXPECT_EQ(m.cpu.eip, start);
    // The same through BP defaults to SS.
    InterpMachine s;
    s.cpu.regs[5] = 0xFFFF;
    EXPECT_FALSE(s.Run({0x8B, 0x46, 0x00}));
    EXPECT_EQ(s.Vector(), kSS);
}

// ---- Prefixes and LOCK ---------------------------------------------------------

TEST(Handlers, LockIsRefusedBeforeAnyMemoryAccess) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> code;
        int family;
        int vector;
    };
    const Case cases[] = {
        {"lock nop", {0xF0, 0x90}, 3, kUD},
        {"lock add reg,reg", {0xF0, 0x01, 0xC0}, 3, kUD},
        // BX points past the DS limit: #UD must win over #GP.
        {"lock cmp [bx],ax", {0xF0, 0x39, 0x07}, 3, kUD},
        {"lock add ax,[bx]", {0xF0, 0x03, 0x07}, 3, kUD},
        {"lock add al,imm", {0xF0, 0x04, 0x01}, 3, kUD},
        {"lock inc ax", {0xF0, 0x40}, 3, kUD},
        {"lock fe /0 register", {0xF0, 0xFE, 0xC0}, 3, kUD},
        {"lock test", {0xF0, 0x85, 0x07}, 3, kUD},
        {"lock jz", {0xF0, 0x74, 0x00}, 3, kUD},
        {"lock cmpxchg on a 386", {0xF0, 0x0F, 0xB1, 0x07}, 3, kUD},
        {"lock cmpxchg8b on a 486", {0xF0, 0x0F, 0xC7, 0x0F}, 4, kUD},
        {"lock add [bx],ax accepted", {0xF0, 0x01, 0x07}, 3, kGP},
        {"lock cmpxchg8b on a Pentium accepted", {0xF0, 0x0F, 0xC7, 0x0F}, 5, kGP},
    };
    for (const Case& c : cases) {
        InterpMachine m(c.family);
        m.cpu.regs[3] = 0xFFFF;  // a word or more at BX crosses the limit
        m.cpu.eflags = 2 | ZF;
        const uint32_t start = m.cpu.eip;
        EXPECT_FALSE(m.Run(c.code)) << c.what;
        EXPECT_EQ(m.Vector(), c.vector) << c.what;
        EXPECT_EQ(m.cpu.eip, start) << c.what;
    }
}

TEST(Handlers, LockInVirtual8086ModeIgnoresIopl) {
    InterpMachine m;
    m.SetV86Mode(0);
    m.cpu.regs[3] = 0x100;
    m.cpu.regs[0] = 1;
    m.Poke16(m.Linear(SEG_DS, 0x100), 0x41);
    ASSERT_TRUE(m.Run({0xF0, 0x01, 0x07})) << m.Vector();
    EXPECT_EQ(m.Peek16(m.Linear(SEG_DS, 0x100)), 0x42);
    ASSERT_TRUE(m.Run({0xF0, 0x87, 0x07}));  // LOCK XCHG
    EXPECT_EQ(m.cpu.regs[0] & 0xFFFF, 0x42u);
}

TEST(Handlers, PrefixRules) {
    // 66 66 in 32-bit code still selects 16 bits.
    InterpMachine m;
    m.cpu.seg[SEG_CS].attributes |= SEGA_BIG;
    m.cpu.OnCodeSegmentChanged();
    m.cpu.regs[0] = 0xAAAA0000;
    ASSERT_TRUE(m.Run({0x66, 0x66, 0xB8, 0x34, 0x12}));
    EXPECT_EQ(m.cpu.regs[0], 0xAAAA1234u);

    // The last segment prefix wins and each counts.
    InterpMachine s;
    s.cpu.LoadRealModeSegment(SEG_DS, 0x4000);
    s.cpu.regs[3] = 0x10;
    s.Poke16(s.Linear(SEG_CS, 0x10), 0x1111);
    s.Poke16(s.Linear(SEG_DS, 0x10), 0x2222);
    ASSERT_TRUE(s.Run({0x2E, 0x3E, 0x8B, 0x07}));
    EXPECT_EQ(s.cpu.regs[0] & 0xFFFF, 0x2222u);
    EXPECT_EQ(s.cpu.timing_state.prefix_count, 2u);

    // F3 F2: REPNE wins. With equal first bytes REPNE stops after one.
    InterpMachine r;
    r.cpu.regs[1] = 2;
    r.cpu.regs[6] = 0x10;
    r.cpu.regs[7] = 0x20;
    r.Poke(r.Linear(SEG_DS, 0x10), {5, 6});
    r.Poke(r.Linear(SEG_ES, 0x20), {5, 7});
    const uint32_t start = r.cpu.eip;
    ASSERT_TRUE(r.Run({0xF3, 0xF2, 0xA6}));
    EXPECT_EQ(r.cpu.regs[1] & 0xFFFF, 1u);
    EXPECT_EQ(r.cpu.eip, start + 3);

    // Fifteen prefixes and an opcode: the sixteenth byte is refused.
    InterpMachine l;
    const uint32_t lstart = l.cpu.eip;
    l.Code({0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x26, 0x90});
    EXPECT_FALSE(l.Step());
    EXPECT_EQ(l.Vector(), kGP);
    EXPECT_EQ(l.cpu.eip, lstart);

    // An undefined 0F opcode consumes its ModRM and displacement first.
    InterpMachine u;
    const uint32_t ustart = u.cpu.eip;
    EXPECT_FALSE(u.Run({0x0F, 0x25, 0x86, 0x34, 0x12}));
    EXPECT_EQ(u.Vector(), kUD);
    EXPECT_EQ(u.cpu.instr.next_address, ustart + 5);
    EXPECT_EQ(u.cpu.eip, ustart);
}

// ---- Effective addresses ------------------------------------------------------

TEST(Handlers, EffectiveAddresses) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> code;
        uint32_t eax, ebp, esi, esp;
        int seg;
        uint32_t offset;
    };
    const Case cases[] = {
        {"[bp+si+0xffff] wraps to SS:0", {0x8B, 0x82, 0xFF, 0xFF}, 0, 1, 0, 0, SEG_SS, 0},
        {"mod 0 rm 6 disp 0x8000", {0x8B, 0x06, 0x00, 0x80}, 0, 0, 0, 0, SEG_DS, 0x8000},
        {"SIB base 5 mod 0: disp32 + index, DS", {0x67, 0x8B, 0x04, 0x2D, 0x10, 0, 0, 0}, 0, 0x20, 0, 0, SEG_DS, 0x30},
        {"SIB base 5 mod 1: EBP based, SS", {0x67, 0x8B, 0x44, 0x25, 0x04}, 0, 0x40, 0, 0, SEG_SS, 0x44},
        {"[esp+4] defaults to SS", {0x67, 0x8B, 0x44, 0x24, 0x04}, 0, 0, 0, 0x80, SEG_SS, 0x84},
        {"override replaces the default", {0x26, 0x8B, 0x46, 0x02}, 0, 0x60, 0, 0, SEG_ES, 0x62},
        {"scaled index", {0x67, 0x8B, 0x04, 0xB0}, 0x10, 0, 0x3, 0, SEG_DS, 0x10 + 0x3 * 4},
    };
    for (const Case& c : cases) {
        InterpMachine m;
        m.cpu.LoadRealModeSegment(SEG_ES, 0x5000);
        m.cpu.regs[0] = c.eax;
        m.cpu.regs[5] = c.ebp;
        m.cpu.regs[6] = c.esi;
        m.cpu.regs[4] = c.esp;
        m.Poke16(m.Linear(c.seg, c.offset), 0xBEEF);
        ASSERT_TRUE(m.Run(c.code)) << c.what << " vector " << m.Vector();
        EXPECT_EQ(m.cpu.instr.effective_address, c.offset) << c.what;
        EXPECT_EQ(m.cpu.regs[0] & 0xFFFF, 0xBEEFu) << c.what;
    }
}

// A SIB byte whose index field is 100b names no index register. The i386
// then applies the scale to the base register; the 486 and Pentium ignore the
// scale. Every address path must agree: the interpreter's decoding, the
// run loop's decoded-instruction cache and the whole-instruction decoder.
TEST(Handlers, SibWithoutIndexScalesTheBaseOnlyOnThe386) {
    const uint32_t kDisp = 0x1234;
    std::vector<uint8_t> sibs;
    for (uint8_t high : {0x60, 0xA0, 0xE0})
        for (uint8_t base = 0; base < 8; ++base) sibs.push_back(uint8_t(high | base));
    for (int family : {3, 4}) {
        for (uint8_t sib : sibs) {
            SCOPED_TRACE(testing::Message() << "family " << family << " SIB " << std::hex << int(sib));
            const unsigned base = sib & 7, scale = sib >> 6;
            const auto registers = [](Cpu& c) {
                for (uint32_t r = 0; r < 8; ++r) c.regs[r] = r == 0 ? 1 : 0x10 * (r + 1);
            };
            InterpMachine probe(family);
            registers(probe.cpu);
            const uint32_t want = base == 5 ? kDisp : probe.cpu.regs[base] << (family == 3 ? scale : 0);
            const int seg = base == 4 ? SEG_SS : SEG_DS;
            std::vector<uint8_t> operand = {0x04, sib};
            if (base == 5) operand.insert(operand.end(), {0x34, 0x12, 0, 0});

            // LEA EAX through the interpreter (LEA EAX,[EAX*2] with EAX 1: 2 on a 386, 1 on a 486).
            {
                InterpMachine m(family);
                registers(m.cpu);
                std::vector<uint8_t> code = {0x66, 0x67, 0x8D};
                code.insert(code.end(), operand.begin(), operand.end());
                std::memcpy(m.Ram() + m.Linear(SEG_CS, m.cpu.eip), code.data(), code.size());
                m.cpu.fetch.length = 0;
                ASSERT_TRUE(m.Step()) << "vector " << m.Vector();
                EXPECT_EQ(m.cpu.regs[0], want) << "LEA";
            }

            // MOV AX from memory through the basic run loop, four times: the
            // first run fills the fetch window, the second marks the
            // instruction as seen, the third fills the decoded-instruction
            // cache, the fourth is served by it.
            {
                InterpMachine m(family);
                m.cpu.timing_state.cycle_tables = 0;
                std::vector<uint8_t> code = {0x67, 0x8B};  // MOV AX: short enough to be cached with a disp32
                code.insert(code.end(), operand.begin(), operand.end());
                code.push_back(0xF4);  // HLT ends the run
                const uint32_t at = m.Linear(SEG_CS, m.cpu.eip);
                std::memcpy(m.Ram() + at, code.data(), code.size());
                m.Poke16(m.Linear(seg, want), uint16_t(0xC000u | want));
                const uint32_t start = m.cpu.eip;
                for (int run = 0; run < 4; ++run) {
                    registers(m.cpu);
                    m.cpu.eip = start;
                    m.cpu.halted = 0;
                    StepResult r;
                    m.cpu.Run(r, 200, &m.context, false);
                    EXPECT_EQ(m.cpu.regs[0] & 0xFFFF, 0xC000u | want) << "MOV, run " << run;
                }
                EXPECT_GT(m.cpu.decode_cache_hits, 0u) << "the last run was served by the cache";
            }

            // The whole-instruction decoder (port-poll analysis, recompiler).
            {
                registers(probe.cpu);
                std::vector<uint8_t> code = {0x67, 0x8B};
                code.insert(code.end(), operand.begin(), operand.end());
                probe.cpu.decode_source = code.data();
                probe.cpu.decode_source_length = uint32_t(code.size());
                probe.cpu.decode_source_position = 0;
                DecodedInstruction d;
                ASSERT_TRUE(InstructionDecoder::Decode(probe.cpu, d, 0x100, false));
                EXPECT_EQ(d.effective_address, want) << "decoder";
                probe.cpu.decode_source = nullptr;
            }
        }
    }
}

// ---- Branches ------------------------------------------------------------------

TEST(Handlers, BranchTargetsAtAndBeyondTheCsLimit) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> code;
        uint32_t ip, limit;
        bool ok;
        uint32_t target;
    };
    const Case cases[] = {
        {"jmp short to itself", {0xEB, 0xFE}, 0x100, 0xFFFF, true, 0x100},
        {"target equal to the limit", {0xEB, 0x0E}, 0xF0, 0x100, true, 0x100},
        {"limit plus one", {0xEB, 0x0F}, 0xF0, 0x100, false, 0},
        {"jnz taken beyond the limit", {0x75, 0x0F}, 0xF0, 0x100, false, 0},
        {"jz not taken never checks", {0x74, 0x7F}, 0xF0, 0xF2, true, 0xF2},
        {"near jmp wraps within 64 KB", {0xE9, 0x20, 0x00}, 0xFFED, 0xFFFF, true, 0x0010},
        {"32-bit near jmp does not wrap", {0x66, 0xE9, 0x20, 0, 0, 0}, 0xFFEA, 0xFFFF, false, 0},
        {"call near beyond the limit pushes nothing", {0xE8, 0x20, 0x00}, 0xF0, 0x100, false, 0},
    };
    for (const Case& c : cases) {
        InterpMachine m;
        m.cpu.eip = c.ip;
        m.cpu.seg[SEG_CS].limit = c.limit;
        m.cpu.OnCodeSegmentChanged();
        const uint32_t sp = m.cpu.regs[4];
        const bool ok = m.Run(c.code);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (ok) {
            EXPECT_EQ(m.cpu.eip, c.target) << c.what;
        } else {
            EXPECT_EQ(m.Vector(), kGP) << c.what;
            EXPECT_EQ(m.cpu.eip, c.ip) << c.what;
            EXPECT_EQ(m.cpu.regs[4], sp) << c.what;
        }
    }
}

TEST(Handlers, LoopAndJcxzCounters) {
    InterpMachine m;
    m.cpu.regs[1] = 0x10000;  // CX = 0: LOOP wraps to 0xFFFF and branches
    ASSERT_TRUE(m.Run({0xE2, 0xFE}));
    EXPECT_EQ(m.cpu.regs[1], 0x1FFFFu);
    EXPECT_EQ(m.cpu.eip, 0x100u);
    InterpMachine j;
    j.cpu.regs[1] = 0x00010000;
    ASSERT_TRUE(j.Run({0xE3, 0x10}));  // JCXZ sees CX = 0
    EXPECT_EQ(j.cpu.eip, 0x112u);
    InterpMachine e;
    e.cpu.regs[1] = 0x00010000;
    ASSERT_TRUE(e.Run({0x67, 0xE3, 0x10}));  // JECXZ does not
    EXPECT_EQ(e.cpu.eip, 0x103u);
}

TEST(Handlers, CallAndReturnNearAndFarInRealMode) {
    InterpMachine m;
    m.cpu.regs[4] = 0x0100;
    ASSERT_TRUE(m.Run({0x9A, 0x34, 0x12, 0x00, 0x20}));  // CALL 2000:1234
    EXPECT_EQ(m.cpu.seg[SEG_CS].selector, 0x2000);
    EXPECT_EQ(m.cpu.eip, 0x1234u);
    EXPECT_EQ(m.cpu.regs[4], 0x00FCu);
    EXPECT_EQ(m.Peek16(m.Linear(SEG_SS, 0xFE)), 0x1000);
    EXPECT_EQ(m.Peek16(m.Linear(SEG_SS, 0xFC)), 0x105);
    ASSERT_TRUE(m.Run({0xCA, 0x04, 0x00}));  // RETF 4
    EXPECT_EQ(m.cpu.seg[SEG_CS].selector, 0x1000);
    EXPECT_EQ(m.cpu.eip, 0x105u);
    EXPECT_EQ(m.cpu.regs[4], 0x0104u);
    // RET 4 on a 16-bit stack near the top wraps SP and keeps ESP's upper half.
    m.cpu.regs[4] = 0xABCDFFFC;
    m.Poke16(m.Linear(SEG_SS, 0xFFFC), 0x200);
    ASSERT_TRUE(m.Run({0xC2, 0x04, 0x00}));
    EXPECT_EQ(m.cpu.eip, 0x200u);
    EXPECT_EQ(m.cpu.regs[4], 0xABCD0002u);
}

// A real-mode load of a data segment with the selector it already holds
// still takes the selector's base and marks the segment present, whatever
// the segment held before (a base left from protected mode, a segment not
// present): a read through it after the load finds the selector's memory.
TEST(Handlers, RealModeSegmentLoadsOfTheSameSelectorTakeItsBase) {
    struct Form {
        const char* name;
        int segment;
        std::initializer_list<uint8_t> load;
        std::initializer_list<uint8_t> read;  // mov al,[0] through the segment
    };
    const Form forms[] = {
        {"mov ds,ax", SEG_DS, {0x8E, 0xD8}, {0xA0, 0x00, 0x00}},
        {"mov es,ax", SEG_ES, {0x8E, 0xC0}, {0x26, 0xA0, 0x00, 0x00}},
        {"pop ds", SEG_DS, {0x1F}, {0xA0, 0x00, 0x00}},
        {"les bx,[0]", SEG_ES, {0xC4, 0x1E, 0x00, 0x00}, {0x26, 0xA0, 0x00, 0x00}},
    };
    for (const Form& f : forms) {
        for (const bool stale_base : {true, false}) {
            SCOPED_TRACE(testing::Message() << f.name << (stale_base ? ", base left elsewhere" : ", not present"));
            InterpMachine m;
            m.Poke(0x12340, {0x5A});
            m.Poke(0x50000, {0xA5});
            m.cpu.regs[0] = 0x1234;
            m.Poke16(m.Linear(SEG_SS, m.cpu.regs[4]), 0x1234);
            // LES reads its pointer through DS (at 0x20000): offset 0, selector 1234h.
            m.Poke16(0x20000, 0x0000);
            m.Poke16(0x20002, 0x1234);
            CpuSegment& s = m.cpu.seg[f.segment];
            s.selector = 0x1234;
            s.base = stale_base ? 0x50000 : 0x12340;
            if (!stale_base) s.attributes &= ~SEGA_PRESENT;
            m.cpu.UpdateSegmentAccess(f.segment);
            ASSERT_TRUE(m.Run(f.load));
            EXPECT_EQ(s.base, 0x12340u);
            EXPECT_TRUE(s.attributes & SEGA_PRESENT);
            ASSERT_TRUE(m.Run(f.read)) << "vector " << m.Vector();
            EXPECT_EQ(m.cpu.regs[0] & 0xFF, 0x5Au);
        }
    }
}

// ---- Interrupts ----------------------------------------------------------------

TEST(Handlers, RealModeIntAndIret) {
    InterpMachine m;
    m.Poke16(0x21 * 4, 0x0500);
    m.Poke16(0x21 * 4 + 2, 0x0800);
    m.cpu.eflags = 2 | EFLAGS_IF | EFLAGS_TF | CF;
    m.cpu.regs[4] = 0x0100;
    ASSERT_TRUE(m.Run({0xCD, 0x21})) << m.Vector();
    EXPECT_EQ(m.cpu.seg[SEG_CS].selector, 0x0800);
    EXPECT_EQ(m.cpu.eip, 0x0500u);
    EXPECT_EQ(m.cpu.eflags & (EFLAGS_IF | EFLAGS_TF), 0u);
    EXPECT_EQ(m.cpu.regs[4], 0x00FAu);
    EXPECT_EQ(m.Peek16(m.Linear(SEG_SS, 0xFA)), 0x102);
    EXPECT_EQ(m.Peek16(m.Linear(SEG_SS, 0xFC)), 0x1000);
    // IRET brings back CS:IP and FLAGS (TF stays set in the image).
    m.cpu.eflags &= ~EFLAGS_TF;
    ASSERT_TRUE(m.Run({0xCF}));
    EXPECT_EQ(m.cpu.seg[SEG_CS].selector, 0x1000);
    EXPECT_EQ(m.cpu.eip, 0x102u);
    EXPECT_EQ(m.cpu.regs[4], 0x0100u);
    EXPECT_TRUE(m.cpu.eflags & CF);
    // INTO with OF clear does nothing but cost 3 cycles.
    ASSERT_TRUE(m.Run({0xCE}));
    EXPECT_EQ(m.cpu.step_cycles, 3u);
    EXPECT_EQ(m.cpu.eip, 0x103u);
}

TEST(Handlers, Virtual8086IntAndIretNeedIopl3) {
    for (unsigned iopl : {0u, 3u}) {
        InterpMachine m;
        m.SetV86Mode(iopl);
        const uint32_t start = m.cpu.eip;
        const bool int_ok = m.Run({0xCD, 0x21});
        if (iopl < 3) {
            EXPECT_FALSE(int_ok);
            EXPECT_EQ(m.Vector(), kGP);
            EXPECT_EQ(m.cpu.eip, start);
            EXPECT_FALSE(m.Run({0xCF}));
            EXPECT_EQ(m.Vector(), kGP);
        } else {
            // IRET at IOPL 3 in V86 keeps IOPL whatever the image says.
            InterpMachine v;
            v.SetV86Mode(3);
            v.cpu.regs[4] = 0x100;
            v.Poke16(v.Linear(SEG_SS, 0x100), 0x0200);
            v.Poke16(v.Linear(SEG_SS, 0x102), 0x1000);
            v.Poke16(v.Linear(SEG_SS, 0x104), 0x0002);
            ASSERT_TRUE(v.Run({0xCF})) << v.Vector();
            EXPECT_EQ(v.cpu.eip, 0x200u);
            EXPECT_EQ(v.cpu.eflags & EFLAGS_IOPL, EFLAGS_IOPL);
            EXPECT_TRUE(v.cpu.eflags & EFLAGS_VM);
        }
    }
}

// ---- Stack -------------------------------------------------------------------

TEST(Handlers, PushaPopaAndStackWrap) {
    InterpMachine m;
    m.cpu.regs[4] = 0x0004;
    for (int i = 0; i < 8; ++i)
        if (i != 4) m.cpu.regs[i] = 0x1110 * (i + 1);
    ASSERT_TRUE(m.Run({0x60}));
    EXPECT_EQ(m.cpu.regs[4], 0xFFF4u);
    EXPECT_EQ(m.Peek16(m.Linear(SEG_SS, 0xFFF4)), 0x1110 * 8);  // DI lowest
    EXPECT_EQ(m.Peek16(m.Linear(SEG_SS, 0xFFFA)), 0x0004);      // SP image
    EXPECT_EQ(m.Peek16(m.Linear(SEG_SS, 0x0002)), 0x1110);      // AX at the top, wrapped
    for (int i = 0; i < 8; ++i)
        if (i != 4) m.cpu.regs[i] = 0;
    ASSERT_TRUE(m.Run({0x61}));
    EXPECT_EQ(m.cpu.regs[4], 0x0004u);
    EXPECT_EQ(m.cpu.regs[0], 0x1110u);
    EXPECT_EQ(m.cpu.regs[7], 0x1110u * 8);

    // POPAD on a 16-bit stack takes the upper half of ESP from its image.
    InterpMachine p;
    p.cpu.regs[4] = 0x100;
    p.Poke32(p.Linear(SEG_SS, 0x100 + 12), 0xABCD0000);
    ASSERT_TRUE(p.Run({0x66, 0x61}));
    EXPECT_EQ(p.cpu.regs[4], 0xABCD0120u);

    // PUSH SP pushes the old value; POP SP ends with the popped value.
    InterpMachine s;
    s.cpu.regs[4] = 0x0100;
    ASSERT_TRUE(s.Run({0x54}));
    EXPECT_EQ(s.Peek16(s.Linear(SEG_SS, 0xFE)), 0x100);
    s.Poke16(s.Linear(SEG_SS, 0xFE), 0x1234);
    ASSERT_TRUE(s.Run({0x5C}));
    EXPECT_EQ(s.cpu.regs[4], 0x1234u);

    // POP [ESP+4] addresses with the stack pointer after the pop.
    InterpMachine q;
    q.cpu.regs[4] = 0x100;
    q.Poke16(q.Linear(SEG_SS, 0x100), 0x5A5A);
    ASSERT_TRUE(q.Run({0x67, 0x8F, 0x44, 0x24, 0x04}));
    EXPECT_EQ(q.Peek16(q.Linear(SEG_SS, 0x106)), 0x5A5A);
    EXPECT_EQ(q.cpu.regs[4], 0x102u);

    // ENTER whose new stack top is beyond the SS limit: #SS, BP and SP kept.
    InterpMachine e;
    e.cpu.seg[SEG_SS].limit = 0x7FFF;
    e.cpu.OnCodeSegmentChanged();
    e.cpu.regs[4] = 0x1000;
    e.cpu.regs[5] = 0x4444;
    EXPECT_FALSE(e.Run({0xC8, 0x00, 0x20, 0x00}));
    EXPECT_EQ(e.Vector(), kSS);
    EXPECT_EQ(e.cpu.regs[4], 0x1000u);
    EXPECT_EQ(e.cpu.regs[5], 0x4444u);
    EXPECT_EQ(e.Peek16(e.Linear(SEG_SS, 0x0FFE)), 0x4444);  // the pushed BP stays in memory
    // ENTER 8,1 on a 16-bit stack: frame pointer and stack pointer.
    InterpMachine n;
    n.cpu.regs[4] = 0x1000;
    n.cpu.regs[5] = 0x2000;
    ASSERT_TRUE(n.Run({0xC8, 0x08, 0x00, 0x01}));
    EXPECT_EQ(n.cpu.regs[5], 0x0FFEu);
    EXPECT_EQ(n.cpu.regs[4], 0x0FFCu - 8);
    EXPECT_EQ(n.Peek16(n.Linear(SEG_SS, 0x0FFC)), 0x0FFE);
    EXPECT_EQ(n.cpu.step_cycles, 12u);

    // A push whose write faults leaves SP alone.
    InterpMachine f;
    f.cpu.seg[SEG_SS].limit = 0x0FFF;
    f.cpu.OnCodeSegmentChanged();
    f.cpu.regs[4] = 0x0000;
    EXPECT_FALSE(f.Run({0x50}));
    EXPECT_EQ(f.Vector(), kSS);
    EXPECT_EQ(f.cpu.regs[4], 0u);
}

// POP r/m through the stack pointer on a 16-bit stack: POP SP and POP ESP
// through 8Fh end with the value read; a destination addressed through ESP
// is formed from the stepped stack pointer (SP wrapping at 64 KiB first),
// and one past SS's limit faults with SP as it was.
TEST(Handlers, PopToRmThroughTheStackPointer) {
    const struct {
        const char* what;
        std::initializer_list<uint8_t> code;
        uint32_t esp, item;
        int vector;  // -1: completes
        uint32_t esp_after;
        uint32_t written;  // SS offset of the word written (0xFFFFFFFF: none)
    } cases[] = {
        {"pop sp", {0x8F, 0xC4}, 0xABCD0100, 0x00561234, -1, 0xABCD1234, 0xFFFFFFFF},
        {"pop esp", {0x66, 0x8F, 0xC4}, 0xABCD0100, 0x00561234, -1, 0x00561234, 0xFFFFFFFF},
        {"pop word [esp] at SP FFFEh", {0x67, 0x8F, 0x04, 0x24}, 0xFFFE, 0x5A5A, -1, 0x0000, 0x0000},
        {"pop word [esp+2]", {0x67, 0x8F, 0x44, 0x24, 0x02}, 0x100, 0x5A5A, -1, 0x102, 0x104},
        {"pop word [esp+0FFFFh], past SS's limit",
         {0x67, 0x8F, 0x84, 0x24, 0xFF, 0xFF, 0x00, 0x00},
         0x100,
         0x5A5A,
         kSS,
         0x100,
         0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InterpMachine m;
        m.cpu.regs[4] = c.esp;
        m.Poke32(m.Linear(SEG_SS, c.esp & 0xFFFF), c.item);
        if (c.esp == 0xFFFE) m.Poke16(m.Linear(SEG_SS, 0), 0);
        const uint32_t start = m.cpu.eip;
        EXPECT_EQ(m.Run(c.code), c.vector < 0);
        EXPECT_EQ(m.Vector(), c.vector);
        EXPECT_EQ(m.cpu.regs[4], c.esp_after);
        if (c.vector >= 0) {
            EXPECT_EQ(m.cpu.eip, start) << "the fault restarts the pop";
        }
        if (c.written != 0xFFFFFFFF) {
            EXPECT_EQ(m.Peek16(m.Linear(SEG_SS, c.written)), 0x5A5A);
        }
    }
}

TEST(Handlers, PopfMasksByModeAndModel) {
    InterpMachine m;  // 386, real mode
    m.cpu.regs[4] = 0x100;
    m.Poke32(m.Linear(SEG_SS, 0x100), 0x00247FD7);
    ASSERT_TRUE(m.Run({0x66, 0x9D}));
    EXPECT_EQ(m.cpu.eflags, 0x7FD7u);  // no AC or ID on a 386, VM and RF never
    InterpMachine p(5);
    p.cpu.regs[4] = 0x100;
    p.Poke32(p.Linear(SEG_SS, 0x100), 0x00247FD7);
    ASSERT_TRUE(p.Run({0x66, 0x9D}));
    EXPECT_EQ(p.cpu.eflags, 0x00247FD7u & ~EFLAGS_VM);
}

// ---- Strings -----------------------------------------------------------------

TEST(Handlers, RepMovsFaultsMidCountAndResumes) {
    InterpMachine m;
    m.cpu.seg[SEG_DS].limit = 0x0102;  // the fourth source byte is beyond it
    m.cpu.OnCodeSegmentChanged();
    m.cpu.regs[1] = 6;
    m.cpu.regs[6] = 0x100;
    m.cpu.regs[7] = 0x200;
    m.Poke(m.Linear(SEG_DS, 0x100), {1, 2, 3, 4, 5, 6});
    const uint32_t start = m.cpu.eip;
    m.Code({0xF3, 0xA4});
    int steps = 0;
    while (m.Step()) {
        ++steps;
        ASSERT_LT(steps, 10) << "cx " << m.cpu.regs[1] << " si " << m.cpu.regs[6];
        EXPECT_EQ(m.cpu.eip, start);  // EIP stays on the instruction
    }
    EXPECT_EQ(steps, 3);
    EXPECT_EQ(m.Vector(), kGP);
    EXPECT_EQ(m.cpu.regs[1], 3u);
    EXPECT_EQ(m.cpu.regs[6], 0x103u);
    EXPECT_EQ(m.cpu.regs[7], 0x203u);
    EXPECT_EQ(m.Peek8(m.Linear(SEG_ES, 0x203)), 0);
    // After the handler fixes the cause the instruction restarts and finishes.
    m.cpu.rep.pending = 0;
    m.cpu.seg[SEG_DS].limit = 0xFFFF;
    m.cpu.OnCodeSegmentChanged();
    for (int i = 0; i < 10 && m.cpu.eip == start; ++i) ASSERT_TRUE(m.Step());
    EXPECT_EQ(m.cpu.regs[1], 0u);
    EXPECT_EQ(m.Peek8(m.Linear(SEG_ES, 0x205)), 6);
    EXPECT_EQ(m.cpu.eip, start + 2);
}

TEST(Handlers, RepeatedCompareStopsOnCondition) {
    InterpMachine m;
    m.cpu.regs[1] = 5;
    m.cpu.regs[7] = 0x10;
    m.cpu.regs[0] = 0x33;
    m.Poke(m.Linear(SEG_ES, 0x10), {0x11, 0x22, 0x33, 0x44});
    const uint32_t start = m.cpu.eip;
    m.Code({0xF2, 0xAE});  // REPNE SCASB
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(m.Step());
        if (m.cpu.eip != start) break;
    }
    EXPECT_EQ(m.cpu.regs[7], 0x13u);
    EXPECT_EQ(m.cpu.regs[1], 2u);
    EXPECT_TRUE(m.cpu.eflags & ZF);
}

// ---- Ports --------------------------------------------------------------------

TEST(Handlers, PortPermissionFromTheTssBitmap) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> code;
        uint16_t dx;
        bool deny_bit;
        bool ok;
    };
    const Case cases[] = {
        {"in al,0x60 allowed", {0xE4, 0x60}, 0, false, true},
        {"in al,0x60 denied", {0xE4, 0x60}, 0, true, false},
        {"word at 0x3ff: second byte beyond the TSS limit", {0xED}, 0x3FF, false, false},
        {"word at 0x3fe inside", {0xED}, 0x3FE, false, true},
    };
    for (const Case& c : cases) {
        InterpMachine m;
        m.SetV86Mode(3);  // IOPL 3 still consults the bitmap
        const uint32_t tss = 0x40000;
        m.cpu.tr.selector = 0x28;
        m.cpu.tr.base = tss;
        m.cpu.tr.limit = 0x68 + 0x3FF / 8;  // the bitmap byte of 0x400 lies beyond
        m.cpu.tr.attributes = SEGA_PRESENT | SEGA_SYSTEM | (0xB << 12);
        m.Poke16(tss + 0x66, 0x68);
        if (c.deny_bit) m.Poke(tss + 0x68 + 0x60 / 8, {0x01});
        m.cpu.regs[2] = c.dx;
        m.cpu.regs[0] = 0x12345678;
        EXPECT_EQ(m.Run(c.code), c.ok) << c.what;
        if (!c.ok) {
            EXPECT_EQ(m.Vector(), kGP) << c.what;
            EXPECT_EQ(m.cpu.regs[0], 0x12345678u) << c.what;
        } else {
            EXPECT_NE(m.cpu.regs[0], 0x12345678u) << c.what;  // no device: all ones
        }
    }
    // LOCK on IN is #UD even where the port is denied.
    InterpMachine l;
    l.SetV86Mode(0);
    EXPECT_FALSE(l.Run({0xF0, 0xE4, 0x60}));
    EXPECT_EQ(l.Vector(), kUD);
}

// ---- Model gates ----------------------------------------------------------------

TEST(Handlers, ModelGates) {
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> code;
        int family;
        bool ok;
        int vector;
    };
    const Case cases[] = {
        {"cpuid on a 386", {0x0F, 0xA2}, 3, false, kUD},
        {"cpuid on a Pentium", {0x0F, 0xA2}, 5, true, -1},
        {"rdmsr on a 486", {0x0F, 0x32}, 4, false, kUD},
        {"rdmsr of 0x10 on a Pentium", {0x0F, 0x32}, 5, true, -1},
        {"rdtsc on a 386", {0x0F, 0x31}, 3, false, kUD},
        {"cmpxchg8b on a 486", {0x0F, 0xC7, 0x0F}, 4, false, kUD},
        {"bswap on a 386", {0x0F, 0xC8}, 3, false, kUD},
        {"bswap on a 486", {0x66, 0x0F, 0xC8}, 4, true, -1},
        {"mov cr4 on a 486", {0x0F, 0x22, 0xE0}, 4, false, kUD},
        {"mov cr4 bit 5 on a Pentium", {0x0F, 0x22, 0xE3}, 5, false, kGP},
        {"mov cr4 PSE on a Pentium", {0x0F, 0x22, 0xE1}, 5, true, -1},
        {"loadall slot on a 486", {0x0F, 0x07}, 4, false, kUD},
        {"umov on a Pentium", {0x0F, 0x10, 0xC0}, 5, false, kUD},
        {"mov tr6 on a Pentium", {0x0F, 0x24, 0xF0}, 5, false, kUD},
        {"invlpg on a 386", {0x0F, 0x01, 0x3F}, 3, false, kUD},
    };
    for (const Case& c : cases) {
        InterpMachine m(c.family);
        m.cpu.regs[0] = 1;
        m.cpu.regs[1] = 0x10;
        m.cpu.regs[3] = 0x20;  // CR4 value with bit 5
        EXPECT_EQ(m.Run(c.code), c.ok) << c.what;
        EXPECT_EQ(m.Vector(), c.vector) << c.what;
    }
    InterpMachine p(5);
    p.cpu.regs[0] = 1;
    ASSERT_TRUE(p.Run({0x0F, 0xA2}));
    EXPECT_EQ(p.cpu.regs[0], 0x521u);
    EXPECT_EQ(p.cpu.regs[2], 0x1B0u);
    EXPECT_EQ(p.cpu.step_cycles, 14u);
    p.cpu.regs[0] = 0x80000000;
    ASSERT_TRUE(p.Run({0x0F, 0xA2}));
    EXPECT_EQ(p.cpu.regs[0] | p.cpu.regs[1] | p.cpu.regs[2] | p.cpu.regs[3], 0u);
    p.cpu.regs[1] = 0x03;  // not implemented
    EXPECT_FALSE(p.Run({0x0F, 0x32}));
    EXPECT_EQ(p.Vector(), kGP);
}

TEST(Handlers, ControlRegisterMoves) {
    InterpMachine m(4);
    m.cpu.regs[0] = 0x80000000;  // PG without PE
    EXPECT_FALSE(m.Run({0x0F, 0x22, 0xC0}));
    EXPECT_EQ(m.Vector(), kGP);
    m.cpu.regs[0] = 0x20000001;  // NW without CD on a 486
    EXPECT_FALSE(m.Run({0x0F, 0x22, 0xC0}));
    EXPECT_EQ(m.Vector(), kGP);
    // mod 0 still names a register and has no displacement.
    m.cpu.regs[0] = 0;
    const uint32_t ip = m.cpu.eip;
    ASSERT_TRUE(m.Run({0x0F, 0x20, 0x00}));
    EXPECT_EQ(m.cpu.eip, ip + 3);
    EXPECT_EQ(m.cpu.regs[0], m.cpu.cr0);
    // DR4 and DR5 reach DR6 and DR7; GD makes every DR move #DB first.
    m.cpu.regs[1] = 0x1234;
    ASSERT_TRUE(m.Run({0x0F, 0x23, 0xE1}));
    EXPECT_EQ(m.cpu.dr[6], 0x1234u);
    m.cpu.dr[7] = 0x2000;
    EXPECT_FALSE(m.Run({0x0F, 0x21, 0xC0}));
    EXPECT_EQ(m.Vector(), 1);
    EXPECT_TRUE(m.cpu.dr[6] & 0x2000);
}

TEST(Handlers, SystemTableStoresAndLoads) {
    InterpMachine m(3);
    m.cpu.gdtr_base = 0x00123456;
    m.cpu.gdtr_limit = 0x0FFF;
    // SGDT with 16-bit operand size still stores all 32 bits of the base.
    ASSERT_TRUE(m.Run({0x0F, 0x01, 0x06, 0x00, 0x01}));
    EXPECT_EQ(m.Peek16(m.Linear(SEG_DS, 0x100)), 0x0FFF);
    EXPECT_EQ(m.Peek32(m.Linear(SEG_DS, 0x102)), 0x00123456u);
    // LIDT with 16-bit operand size keeps 24 bits of the base.
    m.Poke16(m.Linear(SEG_DS, 0x200), 0x03FF);
    m.Poke32(m.Linear(SEG_DS, 0x202), 0xAB345678);
    ASSERT_TRUE(m.Run({0x0F, 0x01, 0x1E, 0x00, 0x02}));
    EXPECT_EQ(m.cpu.idtr_base, 0x00345678u);
    EXPECT_EQ(m.cpu.idtr_limit, 0x03FF);
    // SMSW to a 32-bit register gives the whole CR0 with the fixed bits.
    ASSERT_TRUE(m.Run({0x66, 0x0F, 0x01, 0xE0}));
    EXPECT_EQ(m.cpu.regs[0], m.cpu.cr0);
    // LMSW sets PE but never clears it.
    m.cpu.regs[0] = 1;
    ASSERT_TRUE(m.Run({0x0F, 0x01, 0xF0}));
    EXPECT_TRUE(m.cpu.cr0 & CR0_PE);
    m.cpu.regs[0] = 0;
    ASSERT_TRUE(m.Run({0x0F, 0x01, 0xF0}));
    EXPECT_TRUE(m.cpu.cr0 & CR0_PE);
    // Group 6 outside protected mode is #UD.
    InterpMachine r;
    EXPECT_FALSE(r.Run({0x0F, 0x00, 0xC0}));
    EXPECT_EQ(r.Vector(), kUD);
}

TEST(Handlers, MovSegmentAndShadow) {
    InterpMachine m;
    EXPECT_FALSE(m.Run({0x8E, 0xC8}));  // MOV CS, AX
    EXPECT_EQ(m.Vector(), kUD);
    m.cpu.seg[SEG_DS].limit = 0xFFFFFFFF;  // a limit left from protected mode
    m.cpu.regs[0] = 0x3000;
    ASSERT_TRUE(m.Run({0x8E, 0xD8}));  // MOV DS, AX
    EXPECT_EQ(m.cpu.seg[SEG_DS].base, 0x30000u);
    EXPECT_EQ(m.cpu.seg[SEG_DS].limit, 0xFFFFFFFFu);
    EXPECT_EQ(m.cpu.shadow_kind, 2u);
    m.cpu.shadow_kind = 0;
    m.cpu.regs[3] = 0x10;
    ASSERT_TRUE(m.Run({0x8E, 0x1F}));  // MOV DS, [BX] opens no shadow
    EXPECT_EQ(m.cpu.shadow_kind, 0u);
    // 66 8C D8: MOV EAX, DS zero-extends; without 66 the upper half stays.
    m.cpu.regs[0] = 0xFFFFFFFF;
    ASSERT_TRUE(m.Run({0x8C, 0xD8}));
    EXPECT_EQ(m.cpu.regs[0] >> 16, 0xFFFFu);
    ASSERT_TRUE(m.Run({0x66, 0x8C, 0xD8}));
    EXPECT_EQ(m.cpu.regs[0] >> 16, 0u);
    // SAHF sets bit 1 and leaves bits 3 and 5.
    m.cpu.eflags = 2 | 0x28;
    m.cpu.regs[0] = 0x0000;
    ASSERT_TRUE(m.Run({0x9E}));
    EXPECT_EQ(m.cpu.eflags, 2u | 0x28);
}

}  // namespace

namespace {

TEST(Handlers, PortShortcutsForPciAddressAndFirmwareSelector) {
    InterpMachine m;
    IoBus io;
    PciBus pci;
    FwCfg fw;
    io.pci = &pci;
    io.fw_cfg = &fw;
    m.cpu.io_bus = &io;
    pci.present = 1;
    fw.enabled = 1;
    fw.offset = 77;
    m.cpu.regs[2] = 0xCF8;
    m.cpu.regs[0] = 0xFFFFFFFF;
    ASSERT_TRUE(m.Run({0x66, 0xEF}));  // OUT DX, EAX
    EXPECT_EQ(pci.config_address, 0x80FFFFFCu);
    m.cpu.regs[0] = 0;
    ASSERT_TRUE(m.Run({0x66, 0xED}));  // IN EAX, DX
    EXPECT_EQ(m.cpu.regs[0], 0x80FFFFFCu);
    m.cpu.regs[2] = 0x510;
    m.cpu.regs[0] = 0x1234;
    ASSERT_TRUE(m.Run({0xEF}));  // OUT DX, AX
    EXPECT_EQ(fw.selector, 0x1234);
    EXPECT_EQ(fw.offset, 0u);
    // Without the host bridge the doubleword goes out byte by byte.
    pci.present = 0;
    pci.config_address = 0;
    m.cpu.regs[2] = 0xCF8;
    m.cpu.regs[0] = 0x80000010;
    ASSERT_TRUE(m.Run({0x66, 0xEF}));
    EXPECT_EQ(pci.config_address, 0u);
}

}  // namespace

namespace {

TEST(Handlers, RepeatedStoreAndMoveInBlocks) {
    // REP STOSW: the first element runs as a step, the rest in blocks that
    // stop at the page end and at the cycle budget.
    InterpMachine m;
    m.cpu.regs[0] = 0xA5A5;
    m.cpu.regs[1] = 0x900;
    m.cpu.regs[7] = 0x0F00;
    m.cpu.LoadRealModeSegment(SEG_ES, 0x2000);
    const uint32_t start = m.cpu.eip;
    ASSERT_TRUE(m.Run({0xF3, 0xAB}));
    ASSERT_TRUE(m.cpu.rep.pending);
    uint64_t cycles = 0;
    // 0x20F02 to the page end at 0x21000 holds 0x7F words.
    EXPECT_EQ(m.cpu.RepStringFastPath(100000, &cycles), 0x7Fu);
    EXPECT_EQ(cycles, 0x7Fu * 5);
    EXPECT_EQ(m.cpu.regs[7], 0x1000u);
    EXPECT_EQ(m.cpu.regs[1], 0x900u - 0x80);
    EXPECT_EQ(m.Peek16(0x20FFE), 0xA5A5);
    EXPECT_EQ(m.Peek16(0x21000), 0);
    EXPECT_EQ(m.cpu.eip, start);
    // A small budget gives a short block.
    EXPECT_EQ(m.cpu.RepStringFastPath(12, &cycles), 3u);
    EXPECT_EQ(cycles, 15u);
    // The rest finishes the instruction.
    for (int i = 0; i < 10 && m.cpu.rep.pending; ++i) m.cpu.RepStringFastPath(1000000, &cycles);
    EXPECT_FALSE(m.cpu.rep.pending);
    EXPECT_EQ(m.cpu.regs[1], 0u);
    EXPECT_EQ(m.cpu.eip, start + 2);
    EXPECT_EQ(m.Peek16(0x20F00 + 2 * 0x8FF), 0xA5A5);
    EXPECT_EQ(m.Peek16(0x20F00 + 2 * 0x900), 0);

    // REP MOVSB with overlapping source and destination replicates bytes
    // as element-by-element copying does.
    InterpMachine v;
    v.cpu.regs[1] = 16;
    v.cpu.regs[6] = 0x100;
    v.cpu.regs[7] = 0x101;
    v.Poke(v.Linear(SEG_DS, 0x100), {0x77});
    ASSERT_TRUE(v.Run({0xF3, 0xA4}));
    EXPECT_EQ(v.cpu.RepStringFastPath(100000, &cycles), 15u);
    EXPECT_EQ(v.Peek8(v.Linear(SEG_ES, 0x110)), 0x77);
    EXPECT_FALSE(v.cpu.rep.pending);

    // Single-stepping (TF) keeps every iteration a step of its own.
    InterpMachine t;
    t.cpu.regs[1] = 4;
    ASSERT_TRUE(t.Run({0xF3, 0xAA}));
    t.cpu.eflags |= EFLAGS_TF;
    EXPECT_EQ(t.cpu.RepStringFastPath(100000, &cycles), 0u);
}

}  // namespace
