// Instruction lengths and LOCK legality per processor class, checked through
// every decoder that measures an instruction: the whole-instruction decoder,
// the disassembler's record, the interpreter's own piecewise decode and the
// recompiler's control-form decoder, on hand-made cases and random bytes.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cpu/dynarec/dynarec_control.h"
#include "cpu/instruction_decoder.h"
#include "cpu/interp/decode_cache.h"
#include "interp_machine.h"

namespace {

constexpr unsigned k386 = 1, k486 = 2, k586 = 4, kAll = 7;

int FamilyOfMask(unsigned bit) { return bit == k386 ? 3 : bit == k486 ? 4 : 5; }

// Code at CS:0100 of a machine whose code segment defaults to 32 bits when
// code32 (protected mode at CPL 0 over the real-mode caches).
void PrepareCode(InterpMachine& m, bool code32) {
    // A processor fresh from reset: an earlier instruction may have halted
    // it, opened an interrupt shadow or switched modes.
    m.cpu.Reset();
    m.cpu.SyncMemoryMap();
    m.SetRealMode(0x1000, 0x0100);
    m.cpu.cr0 &= ~uint32_t(CR0_PG);
    if (code32) {
        m.SetProtectedMode(true);
        m.cpu.seg[SEG_CS].attributes |= SEGA_BIG;
        m.cpu.OnCodeSegmentChanged();
    }
    for (int r = 0; r < 8; ++r) m.cpu.regs[r] = r == 4 ? 0xFFF0 : 0x100u * r;
}

// The whole-instruction decoder's length, or 0 when the bytes run out.
uint32_t DecodedLength(Cpu& cpu, const std::vector<uint8_t>& bytes, bool code32) {
    cpu.decode_source = bytes.data();
    cpu.decode_source_length = uint32_t(bytes.size() < 15 ? bytes.size() : 15);
    cpu.decode_source_position = 0;
    DecodedInstruction d;
    const bool ok = InstructionDecoder::Decode(cpu, d, 0x100, code32);
    cpu.decode_source = nullptr;
    return ok ? d.next_address - 0x100 : 0;
}

struct LengthCase {
    unsigned classes;
    bool code32;
    std::vector<uint8_t> bytes;
    uint32_t length;
};

TEST(InstructionProperties, LengthsOfEveryImmediateKindAddressingFormAndPrefix) {
    const std::vector<LengthCase> cases = {
        // Immediate kinds: none, byte, word, ENTER's word and byte, operand size, far pointer, moffs, group 3.
        {kAll, false, {0x90}, 1},
        {kAll, false, {0x04, 0x12}, 2},
        {kAll, false, {0xC2, 0x04, 0x00}, 3},
        {kAll, false, {0xC8, 0x10, 0x00, 0x01}, 4},
        {kAll, false, {0x05, 0x34, 0x12}, 3},
        {kAll, false, {0x66, 0x05, 0x78, 0x56, 0x34, 0x12}, 6},
        {kAll, true, {0x05, 0x78, 0x56, 0x34, 0x12}, 5},
        {kAll, true, {0x66, 0x05, 0x34, 0x12}, 4},
        {kAll, false, {0x9A, 0x00, 0x01, 0x00, 0xF0}, 5},
        {kAll, false, {0x66, 0xEA, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF0}, 8},
        {kAll, true, {0xEA, 0x00, 0x01, 0x00, 0x00, 0x08, 0x00}, 7},
        {kAll, false, {0xA1, 0x34, 0x12}, 3},
        {kAll, false, {0x67, 0xA1, 0x34, 0x12, 0x00, 0x00}, 6},
        {kAll, true, {0xA3, 0x34, 0x12, 0x00, 0x00}, 5},
        {kAll, true, {0x67, 0xA3, 0x34, 0x12}, 4},
        {kAll, false, {0xF6, 0xC0, 0x12}, 3},        // TEST
        {kAll, false, {0xF6, 0xD0}, 2},              // NOT: no immediate
        {kAll, false, {0xF7, 0xC8, 0x34, 0x12}, 4},  // /1 is TEST too
        {kAll, false, {0x66, 0xF7, 0xC0, 0x78, 0x56, 0x34, 0x12}, 7},
        {kAll, false, {0xF7, 0xD8}, 2},              // NEG
        {kAll, false, {0xF7, 0x36, 0x34, 0x12}, 4},  // DIV word [1234]
        {kAll, false, {0x69, 0xC0, 0x34, 0x12}, 4},
        {kAll, false, {0x6B, 0xC0, 0x12}, 3},
        {kAll, false, {0x81, 0x06, 0x34, 0x12, 0x78, 0x56}, 6},
        {kAll, false, {0xC7, 0x47, 0x12, 0x34, 0x12}, 5},
        // 16-bit addressing forms.
        {kAll, false, {0x8B, 0x06, 0x34, 0x12}, 4},
        {kAll, false, {0x8B, 0x47, 0x12}, 3},
        {kAll, false, {0x8B, 0x87, 0x34, 0x12}, 4},
        {kAll, false, {0x8B, 0x00}, 2},
        {kAll, false, {0x8B, 0xC0}, 2},
        {kAll, false, {0x8B, 0x46, 0x02}, 3},  // [bp+2]
        // 32-bit addressing forms.
        {kAll, true, {0x8B, 0x05, 0x00, 0x10, 0x00, 0x00}, 6},
        {kAll, true, {0x8B, 0x04, 0x24}, 3},
        {kAll, true, {0x8B, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}, 7},
        {kAll, true, {0x8B, 0x44, 0x24, 0x08}, 4},
        {kAll, true, {0x8B, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00}, 7},
        {kAll, true, {0x8B, 0x44, 0x4D, 0x08}, 4},  // SIB with base EBP under mod 1
        {kAll, true, {0x8B, 0x45, 0x08}, 3},
        {kAll, false, {0x67, 0x8B, 0x04, 0x24}, 4},
        {kAll, true, {0x67, 0x8B, 0x06, 0x34, 0x12}, 5},
        {kAll, false, {0x66, 0x67, 0x81, 0x84, 0x24, 0x00, 0x01, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}, 13},
        // Segment, repeat and lock prefixes.
        {kAll, false, {0x2E, 0x8B, 0x07}, 3},
        {kAll, false, {0xF3, 0xA4}, 2},
        {kAll, false, {0x26, 0xF3, 0x66, 0xAB}, 4},
        {kAll, false, {0xF0, 0x01, 0x07}, 3},
        // Two-byte forms.
        {kAll, false, {0x0F, 0x84, 0x34, 0x12}, 4},
        {kAll, true, {0x0F, 0x84, 0x00, 0x01, 0x00, 0x00}, 6},
        {kAll, false, {0x0F, 0xB6, 0xC0}, 3},
        {kAll, false, {0x0F, 0xA4, 0xC0, 0x04}, 4},
        {kAll, false, {0x0F, 0xBA, 0x26, 0x34, 0x12, 0x05}, 6},
        {kAll, false, {0x0F, 0xA2}, 2},
        // Control-register moves name registers whatever mod says: no displacement.
        {kAll, false, {0x0F, 0x20, 0x06}, 3},
        {kAll, true, {0x0F, 0x22, 0x05}, 3},
        // CMPXCHG, XADD and CMPXCHG8B have a ModRM byte only where they exist.
        {k386, false, {0x0F, 0xB0, 0x07}, 2},
        {k486 | k586, false, {0x0F, 0xB0, 0x07}, 3},
        {k386, false, {0x0F, 0xC1, 0x47, 0x12}, 2},
        {k486 | k586, false, {0x0F, 0xC1, 0x47, 0x12}, 4},
        {k386 | k486, false, {0x0F, 0xC7, 0x0F}, 2},
        {k586, false, {0x0F, 0xC7, 0x0F}, 3},
        // Cut short: the decoder asks for more bytes.
        {kAll, false, {0x66, 0x05, 0x34, 0x12}, 0},
        {kAll, true, {0x8B, 0x84, 0x24, 0x00}, 0},
    };
    for (unsigned bit : {k386, k486, k586}) {
        InterpMachine m(FamilyOfMask(bit));
        for (const LengthCase& c : cases) {
            if (!(c.classes & bit)) continue;
            SCOPED_TRACE(testing::Message() << "family " << FamilyOfMask(bit) << (c.code32 ? " 32-bit" : " 16-bit")
                                            << " case of " << c.bytes.size() << " bytes at " << (&c - cases.data()));
            EXPECT_EQ(DecodedLength(m.cpu, c.bytes, c.code32), c.length);
            DisasmInstruction out;
            const bool disasm = InstructionDecoder::DecodeForDisassembly(
                m.cpu, c.bytes.data(), uint32_t(c.bytes.size()), 0x100, c.code32, out);
            EXPECT_EQ(disasm ? uint32_t(out.length) : 0u, c.length);
        }
    }
}

// The decoded-instruction cache's opcode rules: the forms it fills and the
// ones compiled blocks translate themselves rather than take from it.
TEST(InstructionProperties, DecodeCacheRules) {
    struct Case {
        uint8_t op;
        bool cached, not_for_blocks;
    };
    const Case cases[] = {{0x00, true, false},  {0x05, true, false}, {0x06, false, false}, {0x27, false, false},
                          {0x3D, true, false},  {0x48, true, false}, {0x50, true, true},   {0x5F, true, true},
                          {0x60, false, false}, {0x75, true, false}, {0x83, true, false},  {0x84, true, true},
                          {0x86, false, false}, {0x8B, true, false}, {0x8C, false, false}, {0x8E, true, true},
                          {0x90, false, false}, {0xA1, true, true},  {0xA4, false, false}, {0xB8, true, false},
                          {0xC3, true, true},   {0xC7, true, true},  {0xE8, true, true},   {0xE9, true, true},
                          {0xEA, false, false}, {0xEB, true, false}, {0xF0, false, false}, {0xFF, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.op));
        EXPECT_EQ(DecodeCacheableOpcode(c.op), c.cached);
        EXPECT_EQ(DecodeCacheEntryNotForBlocks(c.op), c.not_for_blocks);
    }
}

// LOCK before each form: #UD unless the form is a read-modify-write of a
// memory operand the processor allows it on.
TEST(InstructionProperties, LockIsUndefinedOutsideMemoryReadModifyWriteForms) {
    struct Case {
        unsigned classes;  // where LOCK is accepted; #UD elsewhere
        std::vector<uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {kAll, {0xF0, 0x01, 0x07}},               // ADD [bx],ax
        {kAll, {0xF0, 0x30, 0x07}},               // XOR [bx],al
        {0, {0xF0, 0x39, 0x07}},                  // CMP: reads only
        {0, {0xF0, 0x03, 0x07}},                  // ADD ax,[bx]: register destination
        {0, {0xF0, 0x01, 0xC0}},                  // register form
        {kAll, {0xF0, 0x83, 0x07, 0x01}},         // ADD [bx],1
        {0, {0xF0, 0x83, 0x3F, 0x01}},            // CMP [bx],1
        {kAll, {0xF0, 0x87, 0x07}},               // XCHG [bx],ax
        {kAll, {0xF0, 0xF7, 0x17}},               // NOT [bx]
        {0, {0xF0, 0xF7, 0x07, 0x01, 0x00}},      // TEST [bx],1
        {kAll, {0xF0, 0xFF, 0x0F}},               // DEC [bx]
        {0, {0xF0, 0xFF, 0x37}},                  // PUSH [bx]
        {0, {0xF0, 0x8B, 0x07}},                  // MOV
        {0, {0xF0, 0x90}},                        // NOP
        {kAll, {0xF0, 0x0F, 0xAB, 0x07}},         // BTS [bx],ax
        {0, {0xF0, 0x0F, 0xA3, 0x07}},            // BT: reads only
        {kAll, {0xF0, 0x0F, 0xBA, 0x2F, 0x01}},   // BTS [bx],1
        {0, {0xF0, 0x0F, 0xBA, 0x27, 0x01}},      // BT [bx],1
        {k486 | k586, {0xF0, 0x0F, 0xB1, 0x07}},  // CMPXCHG [bx],ax
        {k486 | k586, {0xF0, 0x0F, 0xC1, 0x07}},  // XADD [bx],ax
        {k586, {0xF0, 0x0F, 0xC7, 0x0F}},         // CMPXCHG8B [bx]
        {0, {0xF0, 0x0F, 0xC7, 0x17}},            // 0F C7 /2
    };
    for (unsigned bit : {k386, k486, k586}) {
        InterpMachine m(FamilyOfMask(bit));
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "family " << FamilyOfMask(bit) << " case " << (&c - cases.data()));
            PrepareCode(m, false);
            m.cpu.regs[3] = 0x40;  // BX
            m.cpu.regs[0] = 0;     // EAX: CMPXCHG compares with it
            m.Code({});
            for (size_t i = 0; i < c.bytes.size(); ++i) m.Ram()[m.Linear(SEG_CS, 0x100) + i] = c.bytes[i];
            const bool ok = m.Step();
            const bool accepted = (c.classes & bit) != 0;
            EXPECT_EQ(m.Vector() == 6, !accepted) << "vector " << m.Vector();
            if (accepted) {
                EXPECT_TRUE(ok);
            }
            // The table and both decoders' LOCK checks agree with what ran.
            std::vector<uint8_t> bytes = c.bytes;
            m.cpu.decode_source = bytes.data();
            m.cpu.decode_source_length = uint32_t(bytes.size());
            m.cpu.decode_source_position = 0;
            DecodedInstruction d;
            ASSERT_TRUE(InstructionDecoder::Decode(m.cpu, d, 0x100, false));
            EXPECT_EQ(m.cpu.IsLockAllowed(d), accepted);
            EXPECT_EQ(interp::LockAllowed(m.cpu, d), accepted);
        }
    }
}

// Random bytes in 16- and 32-bit code on every class: wherever the
// interpreter ran the instruction, it consumed exactly the bytes the
// whole-instruction decoder and the disassembler measure, and so does the
// recompiler's control-form decoder wherever it takes the form.
TEST(InstructionProperties, EveryDecoderAgreesOnTheLengthOfRandomBytes) {
    std::mt19937 rng(1234);
    // Prefixes and ModRM-heavy opcodes are drawn more often than chance.
    const uint8_t kPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF2, 0xF3, 0x0F};
    int interpreted = 0, control = 0;
    for (unsigned bit : {k386, k486, k586}) {
        InterpMachine m(FamilyOfMask(bit));
        for (int i = 0; i < 3000; ++i) {
            const bool code32 = (i & 1) != 0;
            std::vector<uint8_t> bytes(15);
            for (uint8_t& b : bytes) b = uint8_t(rng());
            for (unsigned n = 0, prefixes = rng() % 4; n < prefixes; ++n)
                bytes[n] = kPrefixes[rng() % sizeof kPrefixes];
            PrepareCode(m, code32);
            const uint32_t length = DecodedLength(m.cpu, bytes, code32);
            ASSERT_GT(length, 0u);
            SCOPED_TRACE(testing::Message()
                         << "family " << FamilyOfMask(bit) << " bytes " << testing::PrintToString(bytes));
            DisasmInstruction out;
            ASSERT_TRUE(InstructionDecoder::DecodeForDisassembly(m.cpu, bytes.data(), 15, 0x100, code32, out));
            EXPECT_EQ(out.length, length);

            DecodeCacheEntry e;
            if (ControlForm(m.cpu, bytes.data(), uint32_t(bytes.size()), e)) {
                ++control;
                EXPECT_EQ(e.length, length);
            }

            m.Code({});
            for (size_t k = 0; k < bytes.size(); ++k) m.Ram()[m.Linear(SEG_CS, 0x100) + k] = bytes[k];
            if (m.Step() && m.cpu.instr.address == 0x100) {
                ++interpreted;
                EXPECT_EQ(m.cpu.instr.next_address - 0x100, length);
            }
        }
    }
    // The draw must reach both comparisons often enough to mean something.
    EXPECT_GT(interpreted, 3000);
    EXPECT_GT(control, 100);
}

// The component count a taken jump charges for its target (prefixes,
// opcode bytes, ModRM, SIB, displacement, immediate: one each) follows the
// processor class where a two-byte opcode has a ModRM byte on one class
// and not on another, through the fetch window and the byte-by-byte path.
TEST(InstructionProperties, ComponentCountsOfClassDependentFormsFollowTheClass) {
    struct CountCase {
        unsigned classes;
        std::vector<uint8_t> bytes;
        uint32_t components;
    };
    const std::vector<CountCase> cases = {
        // CMPXCHG [bx],al ; XADD [bx+12h],ax ; CMPXCHG8B [bx+1234h]
        {k386, {0x0F, 0xB0, 0x07}, 2},
        {k486 | k586, {0x0F, 0xB0, 0x07}, 3},
        {k386, {0x0F, 0xC1, 0x47, 0x12}, 2},
        {k486 | k586, {0x0F, 0xC1, 0x47, 0x12}, 4},
        {k386 | k486, {0x0F, 0xC7, 0x8F, 0x34, 0x12}, 2},
        {k586, {0x0F, 0xC7, 0x8F, 0x34, 0x12}, 4},
        {kAll, {0x66, 0x0F, 0xB6, 0x47, 0x12}, 5},  // MOVZX: the same on every class
    };
    for (unsigned bit : {k386, k486, k586}) {
        InterpMachine m(FamilyOfMask(bit));
        for (const CountCase& c : cases) {
            if (!(c.classes & bit)) continue;
            SCOPED_TRACE(testing::Message() << "family " << FamilyOfMask(bit) << " case " << (&c - cases.data()));
            PrepareCode(m, false);
            std::vector<uint8_t> bytes = c.bytes;
            bytes.resize(24, 0x90);
            for (size_t k = 0; k < bytes.size(); ++k) m.Ram()[m.Linear(SEG_CS, 0x100) + k] = bytes[k];
            m.cpu.fetch.length = 0;
            EXPECT_EQ(m.cpu.NextInstructionComponentsSlow(), c.components);
            m.cpu.FetchRefill(0x100, true);
            EXPECT_EQ(m.cpu.NextInstructionComponents(), c.components);
        }
    }
}

}  // namespace
