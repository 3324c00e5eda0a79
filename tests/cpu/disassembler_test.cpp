// Disassembler texts and kinds for chosen bytes on each processor generation,
// and reading instruction bytes through a segment.
#include <gtest/gtest.h>

#include <vector>

#include "common/cpu_rig.h"
#include "cpu/disassembler.h"

using namespace cpu_test;

namespace {

// The selector is derived from the base as in real mode, so base 0x20000 gives selector 0x2000. A
// non-fatal EXPECT is used because the function returns a value, which the ASSERT macros do not
// allow. Bytes that form no valid instruction must still return true, as they come back as a DB
// line.
DisasmRecord Disassemble(Cpu& c, const std::vector<uint8_t>& bytes, bool code32, uint32_t offset = 0,
                         uint32_t base = 0) {
    DisasmRecord r;
    EXPECT_TRUE(Disassembler::DecodeBytes(c, bytes.data(), uint32_t(bytes.size()), uint16_t(base >> 4), offset, base,
                                          code32, &r));
    return r;
}

TEST(Disassembler, TextsOnEachGeneration) {
    struct Case {
        int family;
        bool code32;
        std::vector<uint8_t> bytes;
        const char* text;
    };
    // Several rows pin down where a prefix shows up. It is spelled out in front when the operands
    // do not reveal it (DATA32 PUSH 0x01, ES NOP), but folded into the text when they do (PUSH
    // EAX, ES:[BX]) or when it changes the mnemonic (JECXZ). STOSB drops an ES override
    // altogether. The same bytes appear under different families where the text must change
    // between an instruction and a DB line.
    const Case cases[] = {
        {5, false, {0x00, 0x00}, "ADD BYTE PTR [BX+SI],AL"},
        {5, false, {0x66, 0x50}, "PUSH EAX"},
        {5, false, {0x66, 0x6A, 0x01}, "DATA32 PUSH 0x01"},
        {5, false, {0x8B, 0x46, 0xFE}, "MOV AX,WORD PTR [BP-0x2]"},
        {5, true, {0x8D, 0x04, 0x8D, 0xFC, 0xFF, 0xFF, 0xFF}, "LEA EAX,[ECX*4-0x4]"},
        {5, true, {0x8B, 0x04, 0x8D, 0xFC, 0xFF, 0xFF, 0xFF}, "MOV EAX,DWORD PTR [ECX*4+0xFFFFFFFC]"},
        // SIB without an index but with a scale: the i386 scales the base, and
        // the text shows it that way on every model.
        {5, true, {0x8B, 0x04, 0x60}, "MOV EAX,DWORD PTR [EAX*2]"},
        {3, true, {0x8B, 0x04, 0x60}, "MOV EAX,DWORD PTR [EAX*2]"},
        {5, true, {0x8B, 0x44, 0x24, 0x08}, "MOV EAX,DWORD PTR [ESP+0x8]"},
        {5, true, {0x8B, 0x05, 0x78, 0x56, 0x34, 0x12}, "MOV EAX,DWORD PTR [0x12345678]"},
        {5, true, {0x8B, 0x04, 0x25, 0x78, 0x56, 0x34, 0x12}, "MOV EAX,DWORD PTR [0x12345678]"},
        {5, false, {0x26, 0x8B, 0x07}, "MOV AX,WORD PTR ES:[BX]"},
        {5, false, {0x26, 0x90}, "ES NOP"},
        {5, false, {0x26, 0xA4}, "ES MOVSB"},
        {5, false, {0x26, 0xAA}, "STOSB"},
        {5, false, {0x2E, 0xA1, 0x34, 0x12}, "MOV AX,WORD PTR CS:[0x1234]"},
        {5, true, {0xF3, 0xA5}, "REP MOVSD"},
        {5, true, {0xF3, 0xAF}, "REP SCASD"},
        {5, true, {0xF2, 0xAE}, "REPNE SCASB"},
        {5, true, {0xF0, 0x01, 0x08}, "LOCK ADD DWORD PTR [EAX],ECX"},
        {5, true, {0xF0, 0x01, 0xC8}, "DB 0xF0,0x01,0xC8"},
        {5, false, {0x67, 0xE2, 0xFE}, "ADDR32 LOOP 0x0001"},
        {5, false, {0x67, 0xE3, 0xFE}, "JECXZ 0x0001"},
        {5, true, {0x83, 0xC0, 0xFF}, "ADD EAX,-0x01"},
        {5, false, {0x6A, 0x80}, "PUSH -0x80"},
        {5, false, {0x0F, 0x0B}, "DB 0x0F,0x0B"},
        {3, false, {0x0F, 0xA2}, "DB 0x0F,0xA2"},
        {5, false, {0x0F, 0xA2}, "CPUID"},
        {4, false, {0x0F, 0x07}, "DB 0x0F,0x07"},
        {3, false, {0x0F, 0x07}, "LOADALL"},
        {4, false, {0x0F, 0x01, 0xF8}, "DB 0x0F,0x01,0xF8"},
        {4, false, {0x0F, 0x01, 0x38}, "INVLPG [BX+SI]"},
        {3, false, {0x0F, 0x01, 0x38}, "DB 0x0F,0x01,0x38"},
        {5, false, {0x8E, 0xC8}, "DB 0x8E,0xC8"},
        {5, false, {0xC6, 0xC8, 0x12}, "DB 0xC6,0xC8,0x12"},
        {5, false, {0x8E, 0xD8}, "MOV DS,AX"},
        {5, true, {0x8C, 0xD8}, "MOV EAX,DS"},
        {5, true, {0x8C, 0x18}, "MOV WORD PTR [EAX],DS"},
        {5, false, {0xD9, 0xD9}, "FSTP1 ST(1)"},
        {5, false, {0xDE, 0xD9}, "FCOMPP"},
        {5, false, {0xDF, 0xE0}, "FNSTSW AX"},
        {5, false, {0xDD, 0xF8}, "DB 0xDD,0xF8"},
        {5, false, {0xDB, 0xE4}, "FNSETPM"},
        {5, false, {0xD8, 0xC1}, "FADD ST,ST(1)"},
        {5, false, {0xDC, 0xC1}, "FADD ST(1),ST"},
        {5, false, {0xDD, 0x07}, "FLD QWORD PTR [BX]"},
        {5, true, {0x66, 0xD9, 0x20}, "DATA16 FLDENV [EAX]"},
        {5, true, {0xDB, 0x28}, "FLD TBYTE PTR [EAX]"},
        {5, false, {0xC8, 0x10, 0x00, 0x02}, "ENTER 0x0010,0x02"},
        {5, false, {0xC4, 0x1E, 0x00, 0x01}, "LES BX,DWORD PTR [0x0100]"},
        {5, true, {0x0F, 0x01, 0x15, 0x00, 0x10, 0x00, 0x00}, "LGDT FWORD PTR [0x00001000]"},
        {5, true, {0x0F, 0x22, 0xE0}, "MOV CR4,EAX"},
        {4, true, {0x0F, 0x22, 0xE0}, "DB 0x0F,0x22,0xE0"},
        {4, true, {0x0F, 0x24, 0xD8}, "MOV EAX,TR3"},
        {3, true, {0x0F, 0x24, 0xD8}, "DB 0x0F,0x24,0xD8"},
        {3, true, {0x0F, 0x24, 0xF0}, "MOV EAX,TR6"},
        {5, true, {0x0F, 0x24, 0xF0}, "DB 0x0F,0x24,0xF0"},
        {5, true, {0x0F, 0xC7, 0x08}, "CMPXCHG8B QWORD PTR [EAX]"},
        {4, true, {0x0F, 0x31}, "DB 0x0F,0x31"},
        {5, true, {0x0F, 0xC8}, "BSWAP EAX"},
        {5, true, {0x0F, 0xB6, 0xC1}, "MOVZX EAX,CL"},
        {5, true, {0xC1, 0xE0, 0x04}, "SHL EAX,0x04"},
        {5, true, {0xF7, 0xD8}, "NEG EAX"},
        {5, true, {0xF6, 0xC1, 0x80}, "TEST CL,0x80"},
        {5, true, {0xFF, 0x18}, "CALL FAR FWORD PTR [EAX]"},
        {5, true, {0xFF, 0xD8}, "DB 0xFF,0xD8"},
        {5, false, {0xA1, 0x34, 0x12}, "MOV AX,WORD PTR [0x1234]"},
        {5, false, {0x66, 0xCF}, "IRETD"},
        {5, false, {0xD6}, "SALC"},
        {5, false, {0xF1}, "ICEBP"},
    };
    // One rig per family serves the whole table and is indexed by family - 3, so a row may name
    // only 3, 4 or 5.
    Rig rigs[3] = {Rig(3), Rig(4), Rig(5)};
    for (const auto& tc : cases) {
        const DisasmRecord r = Disassemble(rigs[tc.family - 3].c(), tc.bytes, tc.code32);
        EXPECT_STREQ(r.text, tc.text) << "family " << tc.family << " bytes " << r.bytes_text;
        // A row must hold exactly one instruction with no spare bytes, since the length is taken
        // from the vector. This goes for DB rows too: an undefined form such as 0F 01 F8 on family
        // 4 still covers its three bytes.
        EXPECT_EQ(r.length, int32_t(tc.bytes.size())) << tc.text;
        // The invalid flag must be set exactly when the text starts with "DB ", so a new row needs
        // no separate column for it.
        EXPECT_EQ(r.invalid != 0, tc.text[0] == 'D' && tc.text[1] == 'B' && tc.text[2] == ' ') << tc.text;
    }
}

TEST(Disassembler, BranchKindsAndTargets) {
    Rig rig(5);
    Cpu& c = rig.c();
    DisasmRecord r = Disassemble(c, {0xEB, 0xFE}, false, 0x100, 0x20000);
    EXPECT_STREQ(r.text, "JMP 0x0100");
    EXPECT_TRUE(r.is_branch && r.has_target && r.ends_flow && !r.is_call);
    // The displacement counts from the end of the instruction: 0x100 + 2 - 2 = 0x100. The linear
    // target then adds the base 0x20000.
    EXPECT_EQ(r.target_offset, 0x100u);
    EXPECT_EQ(r.target_linear, 0x20100u);
    EXPECT_STREQ(r.selector_text, "2000");

    r = Disassemble(c, {0xE8, 0x00, 0x00}, false, 0x100);
    EXPECT_STREQ(r.text, "CALL 0x0103");
    // A call is a branch with a target, yet it does not end the flow, because execution is
    // expected to come back to the next instruction.
    EXPECT_TRUE(r.is_call && r.is_branch && r.has_target && !r.ends_flow);

    // A 16-bit jump wraps inside the segment.
    r = Disassemble(c, {0xE9, 0x00, 0x10}, false, 0xF000);
    // 0xF000 + 3 + 0x1000 is 0x10003, and cutting it to 16 bits leaves 0x0003.
    EXPECT_STREQ(r.text, "JMP 0x0003");
    r = Disassemble(c, {0x0F, 0x85, 0xFA, 0xFF, 0xFF, 0xFF}, true, 0x1000);
    // The instruction is six bytes long and its displacement is -6, so it jumps to itself. Being
    // conditional, it can also fall through and so does not end the flow.
    EXPECT_STREQ(r.text, "JNE 0x00001000");
    EXPECT_TRUE(r.is_branch && r.has_target && !r.ends_flow);

    r = Disassemble(c, {0xEA, 0x00, 0x00, 0x00, 0xF0}, false);
    EXPECT_STREQ(r.text, "JMP FAR 0xF000:0x0000");
    EXPECT_TRUE(r.is_far && r.has_target && r.ends_flow);
    EXPECT_EQ(r.target_linear, 0xF0000u);
    // The same bytes lose their target in protected mode. In real mode 0xF000 shifted left by four
    // gives linear 0xF0000, but here it is a selector whose base would have to come from a
    // descriptor, so just the selector is recorded. The mode is put back afterwards because the
    // remaining cases share this CPU.
    c.mode = CPU_MODE_PROTECTED;
    r = Disassemble(c, {0xEA, 0x00, 0x00, 0x00, 0xF0}, false);
    EXPECT_TRUE(r.is_far && !r.has_target);
    EXPECT_EQ(r.target_selector, 0xF000);
    c.mode = CPU_MODE_REAL;

    r = Disassemble(c, {0xFF, 0xD0}, true);
    EXPECT_STREQ(r.text, "CALL EAX");
    // The destination is in a register, so the record is a call and a branch but has no target.
    EXPECT_TRUE(r.is_call && r.is_branch && !r.has_target);
    r = Disassemble(c, {0xCB}, false);
    EXPECT_TRUE(r.is_return && r.ends_flow && !r.is_branch);
    r = Disassemble(c, {0xCD, 0x21}, false);
    EXPECT_TRUE(!r.is_branch && !r.ends_flow && !r.is_call);
    // A "db" line carries no kind, even for a branch opcode.
    r = Disassemble(c, {0xFF, 0xE8}, false);
    // ModRM E8 is a far jump with a register operand, which has no valid encoding since the far
    // pointer must come from memory.
    EXPECT_TRUE(r.invalid && !r.is_branch && !r.ends_flow);
}

TEST(Disassembler, RecordFields) {
    Rig rig(5);
    // The 66 prefix widens the immediate to four bytes in 16-bit code, and ModRM 44 is [SI+disp8].
    // That makes two prefixes, opcode, ModRM, one displacement byte and four immediate bytes, nine
    // in all.
    DisasmRecord r = Disassemble(rig.c(), {0x66, 0x26, 0x81, 0x44, 0x08, 0x34, 0x12, 0x00, 0x00}, false, 0x10, 0x100);
    EXPECT_STREQ(r.text, "ADD DWORD PTR ES:[SI+0x8],0x00001234");
    EXPECT_STREQ(r.bytes_text, "66 26 81 44 08 34 12 00 00");
    EXPECT_EQ(r.opcode_length, 4);  // two prefixes, opcode, ModRM
    EXPECT_EQ(r.linear, 0x110u);
    r = Disassemble(rig.c(), {0x8B, 0x04, 0x60}, true);
    // The SIB byte counts as well: opcode, ModRM and SIB make three. Displacements and immediates
    // do not, as the nine-byte instruction above shows with 4.
    EXPECT_EQ(r.opcode_length, 3);
    // Fifteen bytes fit the byte text exactly (44 characters).
    std::vector<uint8_t> long_one(14, 0x26);
    long_one.push_back(0x90);
    r = Disassemble(rig.c(), long_one, false);
    EXPECT_EQ(std::strlen(r.bytes_text), 44u);
    EXPECT_EQ(r.opcode_length, 15);
}

TEST(Disassembler, ReadsWithinTheSegmentLimit) {
    Rig rig(5);
    rig.Bytes(0x1000, {0xB8, 0x34, 0x12, 0x90});
    // The segment is built by hand and passed in, so the read goes through it and not through the
    // CPU's own CS.
    CpuSegment seg;
    seg.selector = 0x100;
    seg.base = 0x1000;
    seg.limit = 0xFFFF;
    seg.attributes = SEGA_PRESENT | SEGA_CODE | SEGA_READABLE;
    DisasmRecord r;
    ASSERT_TRUE(Disassembler::DecodeInstruction(rig.c(), seg, 0, &r));
    EXPECT_STREQ(r.text, "MOV AX,0x1234");
    EXPECT_EQ(r.linear, 0x1000u);
    // The limit cuts the immediate off: nothing decodes.
    seg.limit = 1;
    // Limit 1 admits offsets 0 and 1, while the three-byte MOV also needs offset 2. The failure
    // must clear the record too, or r would still show the text of the successful decode above.
    EXPECT_FALSE(Disassembler::DecodeInstruction(rig.c(), seg, 0, &r));
    EXPECT_EQ(r.length, 0);
    EXPECT_EQ(r.text[0], 0);
    seg.limit = 0xFFFF;
    // The limit is restored first, so the missing attributes are the one reason left for this
    // refusal.
    seg.attributes = 0;
    EXPECT_FALSE(Disassembler::DecodeInstruction(rig.c(), seg, 0, &r));
}

TEST(Disassembler, SplitsPrefixWordsMnemonicAndOperands) {
    struct Case {
        const char* text;
        const char* prefix;
        const char* mnemonic;
        const char* operands;
    };
    // Leading words are collected as prefixes until one is not a known prefix word; that word
    // becomes the mnemonic and the rest, after any spaces, the operands. With a lower case "lock"
    // the collecting stops at once, so ADD ends up among the operands. A text made of prefix words
    // alone leaves the mnemonic empty.
    const Case cases[] = {
        {"REP MOVSB", "REP", "MOVSB", ""},
        {"LOCK  ADD DWORD PTR [0x1000], EAX", "LOCK", "ADD", "DWORD PTR [0x1000], EAX"},
        {"ES MOV AX,[BX]", "ES", "MOV", "AX,[BX]"},
        {"  DATA16 ADDR32 CS LODSD", "DATA16 ADDR32 CS", "LODSD", ""},
        {"lock ADD AX,1", "", "lock", "ADD AX,1"},  // prefix words are upper case only
        {"REPZ SCASB", "", "REPZ", "SCASB"},        // not a prefix word
        {"REPNE", "REPNE", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        char prefix[24], mnemonic[32], operands[128];
        debug_split_instruction_text(c.text, prefix, sizeof prefix, mnemonic, sizeof mnemonic, operands);
        EXPECT_STREQ(prefix, c.prefix) << c.text;
        EXPECT_STREQ(mnemonic, c.mnemonic) << c.text;
        EXPECT_STREQ(operands, c.operands) << c.text;
    }
    // Pieces are cut to their buffers.
    char prefix[8], mnemonic[4], operands[128];
    debug_split_instruction_text("DATA16 ADDR32 MOVSD", prefix, sizeof prefix, mnemonic, sizeof mnemonic, operands);
    // Seven characters and the terminator fit, so the joined "DATA16 ADDR32" is cut right after
    // its space. The cut does not disturb the parsing: ADDR32 is still recognised as a prefix, and
    // the mnemonic comes from MOVSD.
    EXPECT_STREQ(prefix, "DATA16 ");
    EXPECT_STREQ(mnemonic, "MOV");
}

TEST(Disassembler, AppendClampsAtCapacity) {
    char buffer[8];
    size_t pos = 0;
    Disassembler::Append(buffer, sizeof(buffer), &pos, "%s", "abcd");
    Disassembler::Append(buffer, sizeof(buffer), &pos, "%s", "efghij");
    // The position stops at 7, the index of the terminator, rather than at the 10 characters the
    // two texts would need. A further append at that point leaves the buffer unchanged.
    EXPECT_EQ(pos, 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    Disassembler::Append(buffer, sizeof(buffer), &pos, "%s", "x");
    EXPECT_STREQ(buffer, "abcdefg");
}

// Builds a 64 KiB real-mode code segment. The cache tests use selector 0, so offsets equal linear
// addresses and the same numbers work for DecodeCached, which takes an offset, and FindRecord,
// which takes a linear address.
CpuSegment RealSegment(uint16_t selector) {
    CpuSegment seg;
    seg.selector = selector;
    seg.base = uint32_t(selector) << 4;
    seg.limit = 0xFFFF;
    seg.attributes = SEGA_PRESENT | SEGA_CODE | SEGA_READABLE;
    return seg;
}

TEST(DisassemblyCache, OverlapKeepsLabelHolders) {
    Rig rig(5);
    Cpu& c = rig.c();
    const CpuSegment seg = RealSegment(0);
    // 0x0FFE: a 4-byte instruction reaching 0x1001, labelled by a jump to it.
    rig.Bytes(0x0FFE, {0x81, 0xC3, 0x34, 0x12});  // add bx,0x1234
    rig.Bytes(0x0F00, {0xE9, 0xFB, 0x00});        // jmp 0x0FFE
    ASSERT_NE(Disassembler::DecodeCached(c, seg, 0x0FFE), nullptr);
    ASSERT_NE(Disassembler::DecodeCached(c, seg, 0x0F00), nullptr);
    EXPECT_STREQ(Disassembler::FindRecord(c, 0x0FFE)->label, "LOC_00000FFE");
    rig.Bytes(0x1002, {0x90});
    ASSERT_NE(Disassembler::DecodeCached(c, seg, 0x1002), nullptr);
    // A 5-byte instruction at 0x1000 overlaps both.
    rig.Bytes(0x1000, {0x66, 0xB8, 0x01, 0x00, 0x00, 0x00});  // mov eax,1 (6 bytes)
    const DisasmRecord* r = Disassembler::DecodeCached(c, seg, 0x1000);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->length, 6);
    // The new instruction covers 0x1000 to 0x1005, which takes in the NOP at 0x1002 and the tail
    // of the one at 0x0FFE. The NOP has no label, so its record goes. The other is the target of
    // the jump at 0x0F00, so its record stays as a bare label with length 0.
    EXPECT_EQ(Disassembler::FindRecord(c, 0x1002), nullptr);
    const DisasmRecord* holder = Disassembler::FindRecord(c, 0x0FFE);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->length, 0);
    EXPECT_STREQ(holder->label, "LOC_00000FFE");
    // 15 bytes ending at 0x0FFF do not overlap 0x1000; one byte more does.
    std::vector<uint8_t> fifteen(14, 0x26);
    fifteen.push_back(0x90);
    // The bytes fill 0x2FF1 to 0x2FFF, and 0x2FF1 + 15 = 0x3000, so the NOP there touches the
    // instruction without overlapping it.
    for (size_t i = 0; i < fifteen.size(); ++i) rig.W8(0x2FF1 + uint32_t(i), fifteen[i]);
    rig.Bytes(0x3000, {0x90});
    ASSERT_NE(Disassembler::DecodeCached(c, seg, 0x2FF1), nullptr);
    ASSERT_NE(Disassembler::DecodeCached(c, seg, 0x3000), nullptr);
    EXPECT_NE(Disassembler::FindRecord(c, 0x2FF1), nullptr);
}

TEST(DisassemblyCache, LabelsFollowTheirReferences) {
    Rig rig(5);
    Cpu& c = rig.c();
    const CpuSegment seg = RealSegment(0);
    rig.Bytes(0x1000, {0xE8, 0xFD, 0x0F});  // call 0x2000
    rig.Bytes(0x1100, {0xE8, 0xFD, 0x0E});  // call 0x2000
    rig.Bytes(0x1200, {0xE9, 0xFD, 0x0D});  // jmp 0x2000
    // The jump at 0x1200 is decoded first on purpose: the target starts with a LOC_ label, and the
    // calls that follow have to turn it into SUB_.
    for (uint32_t at : {0x1200u, 0x1000u, 0x1100u}) ASSERT_NE(Disassembler::DecodeCached(c, seg, at), nullptr);
    // Nothing has been decoded at 0x2000 itself; the record exists because others refer to it. The
    // pointer is read again after later decodes, so the test also relies on the record keeping its
    // address until it is erased.
    const DisasmRecord* target = Disassembler::FindRecord(c, 0x2000);
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(target->label, "SUB_00002000");  // the call upgrades the jump's LOC_
    EXPECT_EQ(target->incoming_calls, 2);
    EXPECT_EQ(target->incoming_jumps, 1);
    // Rewriting the callers drops their references one by one.
    rig.Bytes(0x1000, {0x90, 0x90, 0x90});
    ASSERT_NE(Disassembler::DecodeCached(c, seg, 0x1000), nullptr);
    EXPECT_EQ(target->incoming_calls, 1);
    EXPECT_STREQ(target->label, "SUB_00002000");
    rig.Bytes(0x1100, {0x90, 0x90, 0x90});
    ASSERT_NE(Disassembler::DecodeCached(c, seg, 0x1100), nullptr);
    // With the last call gone and one jump left, the label falls back from SUB_ to LOC_.
    EXPECT_STREQ(target->label, "LOC_00002000");
    rig.Bytes(0x1200, {0x90, 0x90, 0x90});
    const uint32_t before = Disassembler::ChangeCounter(c);
    ASSERT_NE(Disassembler::DecodeCached(c, seg, 0x1200), nullptr);
    EXPECT_EQ(Disassembler::FindRecord(c, 0x2000), nullptr);  // no label, no instruction: erased
    EXPECT_NE(Disassembler::ChangeCounter(c), before);
    // A jump to itself labels its own address.
    rig.Bytes(0x3000, {0xEB, 0xFE});
    const DisasmRecord* self = Disassembler::DecodeCached(c, seg, 0x3000);
    ASSERT_NE(self, nullptr);
    EXPECT_STREQ(self->label, "LOC_00003000");
    // A cleared cache has no records left, on any page it had indexed, and
    // indexes again afterwards.
    Disassembler::ClearCache(c);
    for (uint32_t at : {0x1000u, 0x1200u, 0x3000u}) EXPECT_EQ(Disassembler::FindRecord(c, at), nullptr) << at;
    EXPECT_TRUE(Disassembler::Store(c).records.empty());
    // Clearing the cache leaves memory alone, so the jump at 0x3000 can be decoded again from the
    // same bytes.
    ASSERT_NE(Disassembler::DecodeCached(c, seg, 0x3000), nullptr);
    EXPECT_NE(Disassembler::FindRecord(c, 0x3000), nullptr);
    Disassembler::ClearCache(c);
    EXPECT_EQ(Disassembler::FindRecord(c, 0x3000), nullptr);
}

TEST(DisassemblyCache, SelfModifyingCode) {
    Rig rig(5);
    Cpu& c = rig.c();
    const CpuSegment seg = RealSegment(0);
    rig.Bytes(0x1000, {0xB8, 0x34, 0x12});  // mov ax,0x1234
    Disassembler::OnExecute(c, seg, 0x1000);
    DisasmRecord* r = Disassembler::FindRecord(c, 0x1000);
    ASSERT_NE(r, nullptr);
    // An immediate rewritten: kept in place, stale until read.
    rig.Bytes(0x1001, {0x78, 0x56});
    Disassembler::OnExecute(c, seg, 0x1000);
    // The same pointer must come back: a changed immediate alters neither the length nor any
    // label, so the record is only marked and its old text stands until RefreshRecord.
    EXPECT_EQ(Disassembler::FindRecord(c, 0x1000), r);
    EXPECT_TRUE(r->stale);
    EXPECT_STREQ(r->text, "MOV AX,0x1234");
    Disassembler::RefreshRecord(c, 0x1000);
    EXPECT_FALSE(r->stale);
    EXPECT_STREQ(r->text, "MOV AX,0x5678");
    // The register field of a register-form ModRM: also in place.
    rig.Bytes(0x1100, {0x01, 0xC3});  // add bx,ax
    Disassembler::OnExecute(c, seg, 0x1100);
    // C3 and C1 both have mod 3 and differ only in the register, so the length stays the same and
    // just the text goes out of date.
    rig.Bytes(0x1101, {0xC1});  // add cx,ax
    Disassembler::OnExecute(c, seg, 0x1100);
    Disassembler::RefreshRecord(c, 0x1100);
    EXPECT_STREQ(Disassembler::FindRecord(c, 0x1100)->text, "ADD CX,AX");
    // The opcode rewritten: decoded again.
    rig.Bytes(0x1000, {0xB9});
    Disassembler::OnExecute(c, seg, 0x1000);
    // The record is looked up again rather than trusting the old pointer, since a fresh decode may
    // replace it. The immediate 0x5678 is still in memory from the earlier rewrite.
    r = Disassembler::FindRecord(c, 0x1000);
    EXPECT_FALSE(r->stale);
    EXPECT_STREQ(r->text, "MOV CX,0x5678");
    // A conditional jump's displacement: decoded again, its label moves.
    rig.Bytes(0x1200, {0x74, 0x10});
    Disassembler::OnExecute(c, seg, 0x1200);
    EXPECT_NE(Disassembler::FindRecord(c, 0x1212), nullptr);
    rig.Bytes(0x1201, {0x20});
    Disassembler::OnExecute(c, seg, 0x1200);
    EXPECT_FALSE(Disassembler::FindRecord(c, 0x1200)->stale);
    // The target moves from 0x1202 + 0x10 = 0x1212 to 0x1202 + 0x20 = 0x1222. A displacement
    // cannot wait as a stale immediate does, because a label elsewhere depends on it. Nothing else
    // holds the record at 0x1212, so it is erased.
    EXPECT_EQ(Disassembler::FindRecord(c, 0x1212), nullptr);
    EXPECT_STREQ(Disassembler::FindRecord(c, 0x1222)->label, "LOC_00001222");
}

TEST(DisassemblyCache, DecodeAheadHalvesAndSharesItsBudget) {
    Rig rig(5);
    Cpu& c = rig.c();
    CpuSegment seg = RealSegment(0);
    // Every instruction is a conditional jump 0x80 further on, so each
    // level follows a target with half the count.
    for (uint32_t at = 0x1000; at < 0x9000; at += 2) rig.Bytes(at, {0x74, 0x7E});  // je at + 0x80
    // This call takes no segment or offset; it starts from the CPU's own CS and EIP, so both are
    // set here.
    c.seg[SEG_CS] = seg;
    c.eip = 0x1000;
    Disassembler::DecodeAheadFromPc(c, 20);
    size_t decoded = 0;
    // Targets that were labelled but not decoded also have records, with length 0, and must not
    // count against the budget.
    for (const auto& [linear, record] : Disassembler::Store(c).records) decoded += record.length > 0 ? 1 : 0;
    // 20 at depth 0, and at most 20 more below it.
    EXPECT_GE(decoded, 20u);
    EXPECT_LE(decoded, 40u);
    // Depth 0 decodes its 20 in a row; the first target gets 10.
    for (uint32_t i = 0; i < 20; ++i) EXPECT_NE(Disassembler::FindRecord(c, 0x1000 + 2 * i), nullptr) << i;
    // The first jump leads to 0x1080, and half of 20 is 10 instructions of two bytes, so the tenth
    // lies at 0x1080 + 18 = 0x1092.
    EXPECT_NE(Disassembler::FindRecord(c, 0x1080 + 2 * 9), nullptr);
}

}  // namespace

namespace {

TEST(RegisterLookup, NamesAndWidths) {
    Rig rig(5);
    Cpu& c = rig.c();
    c.regs[0] = 0x12345678;  // EAX
    c.regs[3] = 0xAABBCCDD;  // EBX
    c.regs[4] = 0x0001FFF0;  // ESP
    c.eip = 0x00101234;
    c.seg[SEG_CS].selector = 0xF000;
    c.cr2 = 0xDEAD0000;
    struct Case {
        const char* name;
        bool found;
        uint32_t value;
    };
    // Names match in any case but only as a whole, so EA and EAXX fail. Narrow names return part
    // of the full register: with EAX at 0x12345678, ah is 0x56 and al is 0x78, and ip is the low
    // half of EIP. CR4, DR0 and TR are not offered by this lookup even on family 5.
    const Case cases[] = {
        {"eax", true, 0x12345678},
        {"Eax", true, 0x12345678},
        {"EAX", true, 0x12345678},
        {"EA", false, 0},
        {"EAXX", false, 0},
        {"ah", true, 0x56},
        {"al", true, 0x78},
        {"bh", true, 0xCC},
        {"sp", true, 0xFFF0},
        {"cs", true, 0xF000},
        {"ip", true, 0x1234},
        {"EIP", true, 0x00101234},
        {"cr2", true, 0xDEAD0000},
        {"CR4", false, 0},
        {"DR0", false, 0},
        {"TR", false, 0},
        {"", false, 0},
    };
    for (const auto& tc : cases) {
        // The marker value shows that a failed lookup leaves the caller's variable untouched.
        uint32_t value = 0xCAFEBABE;
        EXPECT_EQ(c.FindRegister(tc.name, &value), tc.found) << tc.name;
        EXPECT_EQ(value, tc.found ? tc.value : 0xCAFEBABE) << tc.name;
    }
    EXPECT_FALSE(c.FindRegister(nullptr, nullptr));
    // The view is a copy: it shows an edit only after a refresh, and the
    // lookup always refreshes first.
    c.UpdateRegisterView();
    c.regs[0] = 1;
    EXPECT_EQ(c.register_view.eax, 0x12345678u);
    uint32_t value = 0;
    ASSERT_TRUE(c.FindRegister("eax", &value));
    EXPECT_EQ(value, 1u);
    // The lookup refreshed the shared view itself, not just the value it returned.
    EXPECT_EQ(c.register_view.eax, 1u);
    EXPECT_EQ(c.register_view.segments[SEG_CS].selector, 0xF000);
}

}  // namespace
