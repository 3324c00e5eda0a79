/*
 * Checks how machine code bytes become lengths, sizes, addresses and immediates, and when decoding
 * is refused. Pure decoding tests pass a byte vector through Disassemble and compare the record it
 * returns. The fetch tests write bytes into the rig's memory instead, set the CPU up by hand,
 * partly with Begin, and pull bytes through FetchByte, DecodeModRm or a refilled window before
 * looking at the pending exception. The number given to Rig is the processor family, on which some
 * opcodes depend.
 */
#include <vector>

#include "cpu/instruction_decoder.h"
#include "common/cpu_rig.h"

using namespace cpu_test;

namespace {

struct Decoded {
    bool ok;
    DisasmInstruction d;
};

// The result starts zeroed, and a test reads d only after it has asserted ok.
Decoded Disassemble(Cpu& c, std::vector<uint8_t> bytes, bool default32 = true) {
    Decoded r{};
    r.ok = InstructionDecoder::DecodeForDisassembly(c, bytes.data(), uint32_t(bytes.size()), 0x100, default32, r.d);
    return r;
}

TEST(CpuDecoder, WholeInstructionForms) {
    Rig rig(4);
    Cpu& c = rig.c();
    c.regs[5] = 0x1000;  // EBP
    c.regs[6] = 0x2000;  // ESI
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool default32;
        uint8_t length;
        uint8_t operand_size, address_size, segment;
        uint32_t effective_address;
        uint32_t immediate, immediate2;
    };
    // In the first row 67 switches 32-bit code to 16-bit addressing, where ModRM 04 means [SI] and
    // takes no SIB byte. The trailing 0x24 is therefore left unread and the length is 4, not 5.
    const Case cases[] = {
        {"66 67 prefixes flip both sizes, rm 4 is SI", {0x66, 0x67, 0x8B, 0x04, 0x24}, true, 4, 2, 2, 3, 0x2000, 0, 0},
        {"SIB without index ignores the scale", {0x8B, 0x44, 0xA5, 0x10}, true, 4, 4, 4, 2, 0x1010, 0, 0},
        {"SIB base 5 with mod 0 is a bare displacement",
         {0x8B, 0x04, 0x25, 0x78, 0x56, 0x34, 0x12},
         true,
         7,
         4,
         4,
         3,
         0x12345678,
         0,
         0},
        {"last segment prefix wins", {0x26, 0x3E, 0x8B, 0x07}, false, 4, 2, 2, 3, 0, 0, 0},
        {"16-bit BP+disp8 is SS-based and wraps", {0x8B, 0x46, 0xFE}, false, 3, 2, 2, 2, 0x0FFE, 0, 0},
        {"16-bit direct address is zero-extended", {0x8B, 0x06, 0xFE, 0xFF}, false, 4, 2, 2, 3, 0xFFFE, 0, 0},
        {"far call with 32-bit offset", {0x9A, 0x44, 0x33, 0x22, 0x11, 0x08, 0x00}, true, 7, 4, 4, 0, 0, 0x11223344, 8},
        {"ENTER word and byte", {0xC8, 0x10, 0x00, 0x02}, false, 4, 2, 2, 0, 0, 0x10, 2},
        {"group 3 TEST has an immediate", {0xF6, 0xC0, 0x12}, true, 3, 4, 4, 3, 0, 0x12, 0},
        {"group 3 NOT has none", {0xF6, 0xD0}, true, 2, 4, 4, 3, 0, 0, 0},
        {"MOV moffs uses the address size", {0x67, 0xA1, 0x34, 0x12}, true, 4, 4, 2, 0, 0, 0x1234, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const Decoded r = Disassemble(c, tc.bytes, tc.default32);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.d.length, tc.length);
        EXPECT_EQ(r.d.operand_size, tc.operand_size);
        EXPECT_EQ(r.d.address_size, tc.address_size);
        EXPECT_EQ(r.d.segment, tc.segment);
        // Rows without a memory operand list 0 as filler, so the address is compared only when the
        // decoder reports one.
        if (r.d.memory_operand) {
            EXPECT_EQ(r.d.effective_address, tc.effective_address);
        }
        // A far pointer is split over the two fields, offset 0x11223344 here and selector 8 in
        // immediate2; the moffs row expects its address 0x1234 here too.
        EXPECT_EQ(r.d.immediate, tc.immediate);
        EXPECT_EQ(r.d.immediate2, tc.immediate2);
    }
}

TEST(CpuDecoder, ControlRegisterMovesAreAlwaysRegisterForms) {
    Rig rig(3);
    for (uint8_t modrm : {0xC0, 0x00}) {
        const Decoded r = Disassemble(rig.c(), {0x0F, 0x20, modrm, 0x90, 0x90, 0x90, 0x90});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.d.length, 3);
        // ModRM 0x00 would normally mean [EAX], which is also three bytes long, so this check, not
        // the length, tells the two readings apart.
        EXPECT_EQ(r.d.memory_operand, 0);
    }
}

TEST(CpuDecoder, ModelDependentModRm) {
    struct Case {
        int family;
        std::vector<uint8_t> bytes;
        uint8_t length;
    };
    // An opcode the family lacks still decodes but takes no ModRM: 0F C7 0E is three bytes long on
    // family 5 and ends after two on family 4.
    const Case cases[] = {
        {5, {0x0F, 0xC7, 0x0E}, 3},
        {4, {0x0F, 0xC7, 0x0E}, 2},  // CMPXCHG8B only on the Pentium
        {4, {0x0F, 0xB1, 0xC8}, 3},
        {3, {0x0F, 0xB1, 0xC8}, 2},  // CMPXCHG from the 486 on
    };
    for (const auto& tc : cases) {
        Rig rig(tc.family);
        const Decoded r = Disassemble(rig.c(), tc.bytes);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.d.length, tc.length) << "family " << tc.family;
    }
}

TEST(CpuDecoder, RunsOutOfBytes) {
    Rig rig(3);
    std::vector<uint8_t> prefixes(16, 0x26);
    prefixes.push_back(0x90);
    // The slice holds the first 15 bytes, all of them prefixes, so the input ends before an opcode
    // is found.
    EXPECT_FALSE(Disassemble(rig.c(), std::vector<uint8_t>(prefixes.begin(), prefixes.begin() + 15)).ok);
    EXPECT_FALSE(Disassemble(rig.c(), {0xB8, 0x01, 0x02, 0x03}).ok);
    EXPECT_TRUE(Disassemble(rig.c(), {0xB8, 0x01, 0x02, 0x03, 0x04}).ok);
}

TEST(CpuDecoder, LockLegality) {
    Rig rig(4);
    struct Case {
        std::vector<uint8_t> bytes;
        bool invalid;
    };
    // For 0F BA the operation sits in the ModRM reg field: 0x28 is reg 5, BTS, which writes, and
    // 0x20 is reg 4, BT, which does not.
    const Case cases[] = {
        {{0xF0, 0x01, 0x00}, false},           // ADD [eax], eax
        {{0xF0, 0x39, 0x00}, true},            // CMP writes nothing
        {{0xF0, 0x01, 0xC0}, true},            // register form
        {{0xF0, 0x87, 0x00}, false},           // XCHG
        {{0xF0, 0x0F, 0xBA, 0x28, 1}, false},  // BTS m, imm
        {{0xF0, 0x0F, 0xBA, 0x20, 1}, true},   // BT m, imm
        {{0xF0, 0xFE, 0x08}, false},           // DEC byte
        {{0xF0, 0x8B, 0x00}, true},            // MOV
    };
    for (const auto& tc : cases) {
        const Decoded r = Disassemble(rig.c(), tc.bytes);
        // A misplaced LOCK does not make this decode fail; it is reported in lock_invalid, whereas
        // DecodeModRm refuses it with an exception.
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.d.lock_invalid, tc.invalid) << int(tc.bytes[1]);
    }
}

// The current instruction as the step loop prepares it.
void Begin(Cpu& c, uint32_t at) {
    c.instr = DecodedInstruction();
    c.instr.operand_size = c.instr.address_size = c.default_size;
    c.instr.address = at;
    c.instr.next_address = at;
    // An empty window makes the next fetches go to memory, so a test that wants the window has to
    // refill it after this call.
    c.fetch.available = 0;
    c.eip = at;
}

TEST(CpuDecoder, DecodeModRmRefusesLockBeforeAnyMemoryAccess) {
    Rig rig(4);
    Cpu& c = rig.c();
    c.LoadRealModeSegment(SEG_CS, 0x0000);
    rig.Bytes(0x500, {0xF0, 0x39, 0x07});
    Begin(c, 0x500);
    uint8_t b;
    ASSERT_TRUE(c.FetchByte(c.instr, &b));  // F0
    c.instr.lock = 1;
    ASSERT_TRUE(c.FetchByte(c.instr, &b));  // 39
    c.instr.opcode = b;
    EXPECT_FALSE(c.DecodeModRm(true, 0));
    EXPECT_EQ(c.pending.vector, 6);
    EXPECT_FALSE(c.pending.has_error_code);
    // F0, 39 and the ModRM byte were all consumed before the refusal.
    EXPECT_EQ(c.instr.next_address, 0x503u);
}

TEST(CpuDecoder, FifteenByteLimitThroughTheFetchPath) {
    Rig rig(3);
    Cpu& c = rig.c();
    c.LoadRealModeSegment(SEG_CS, 0);
    for (uint32_t i = 0; i < 20; ++i) rig.W8(0x700 + i, 0x26);
    for (bool use_window : {false, true}) {
        SCOPED_TRACE(use_window ? "fetch window" : "byte fetch");
        // The first pass leaves its #GP pending, which would satisfy the checks of the second pass
        // without a new fault.
        c.pending = PendingException();
        Begin(c, 0x700);
        if (use_window) c.FetchRefill(0x700, true);
        int taken = 0;
        for (; taken < 20; ++taken) {
            if (use_window && taken == 0) {
                // The step loop takes the opcode and leaves at most 14 more.
                c.fetch.cursor = c.fetch.base + (0x700 - c.fetch.start) + 1;
                c.fetch.available = 14;
                c.instr.next_address = 0x701;
                continue;
            }
            if (!c.DecodeModRm(false, 1)) break;
        }
        // Each successful call takes one byte, so the loop counts bytes. Fifteen are granted and
        // the attempt with taken at 15 fails; in the window pass the opcode taken by hand is the
        // first of the fifteen.
        EXPECT_EQ(taken, 15);
        EXPECT_EQ(c.pending.vector, 13);
        EXPECT_EQ(c.pending.error_code, 0u);
    }
}

TEST(CpuDecoder, FetchStopsAtTheCodeSegmentLimit) {
    Rig rig(3);
    Cpu& c = rig.c();
    c.seg[SEG_CS] = CpuSegment{0x1000, 0x000B, 0x10000, 0x0100, 0};
    c.OnCodeSegmentChanged();
    c.FetchRefill(0x00F0, true);
    EXPECT_EQ(c.fetch.start, 0u);
    // The limit is inclusive: offsets 0 to 0x100 make 0x101 bytes.
    EXPECT_EQ(c.fetch.length, 0x101u);
    Begin(c, 0x100);
    uint8_t b;
    EXPECT_TRUE(c.FetchByte(c.instr, &b));
    EXPECT_FALSE(c.FetchByte(c.instr, &b));
    EXPECT_EQ(c.pending.vector, 13);
}

TEST(CpuDecoder, ComponentCountOfTheNextInstruction) {
    Rig rig(4);
    Cpu& c = rig.c();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool code32;
        // A displacement or immediate counts as one component whatever its width: 0F 84 with four
        // displacement bytes gives 2 + 1 = 3.
        uint32_t want;
    };
    const Case cases[] = {
        {"prefix opcode modrm sib disp", {0x66, 0x8B, 0x44, 0x24, 0x08}, true, 5},
        {"two opcode bytes and a near displacement", {0x0F, 0x84, 0, 0, 0, 0}, true, 3},
        {"far pointer counts once", {0xEA, 0, 0, 0, 0, 0x08, 0}, true, 2},
        {"register form", {0x01, 0xC0}, false, 2},
        {"group 3 without immediate", {0xF7, 0xD0}, false, 2},
        {"ENTER counts its immediates once", {0xC8, 0x10, 0x00, 0x01}, false, 2},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        c.seg[SEG_CS] = CpuSegment{0x08, uint16_t(tc.code32 ? 0x001B : 0x000B), 0, 0xFFFF, 0};
        c.OnCodeSegmentChanged();
        std::memset(&rig.ram[0x900], 0x90, 32);
        uint32_t at = 0x900;
        for (uint8_t b : tc.bytes) rig.W8(at++, b);
        c.eip = 0x900;
        EXPECT_EQ(c.NextInstructionComponents(), tc.want);
        c.FetchRefill(0x900, true);  // the same count from the fetch window
        EXPECT_EQ(c.NextInstructionComponents(), tc.want);
    }
    // Cut short by the segment limit: only what can be read counts.
    c.seg[SEG_CS] = CpuSegment{0x08, 0x000B, 0, 0x902, 0};
    c.OnCodeSegmentChanged();
    rig.Bytes(0x900, {0x66, 0x8B, 0x44, 0x24, 0x08});
    c.eip = 0x900;
    // Limit 0x902 leaves the bytes at 0x900 to 0x902 readable: prefix, opcode and ModRM. The SIB
    // byte at 0x903 and the displacement after it are not counted.
    EXPECT_EQ(c.NextInstructionComponents(), 3u);
}

}  // namespace
