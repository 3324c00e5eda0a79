// Instruction lines of the processor trace read as the disassembler writes
// them: decoded from the record's own bytes at its CS:EIP with its code size,
// or taken from the disassembler's cache only while the cached instruction is
// the one that ran there; "???" when there is nothing to decode.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "common/cpu_rig.h"
#include "cpu/disassembler.h"
#include "cpu/trace_format_instruction.h"
#include "trace/trace_format.h"

using namespace cpu_test;

namespace {

Cpu* g_cpu = nullptr;

bool TextWithTestProcessor(const TraceRecord& record, char* out) {
    if (g_cpu == nullptr) return false;
    TraceInstructionText(*g_cpu, record, out);
    return true;
}

// A processor record as Cpu::TraceInstruction writes it: fifteen bytes read
// from the instruction's start unless `count` says fewer were readable.
TraceRecord Instruction(uint8_t mode, bool code32, uint16_t cs, uint32_t base, uint32_t eip,
                        std::initializer_list<uint8_t> bytes, int count = 15) {
    TraceRecord r{};
    r.category = uint8_t(TraceCategory::Cpu);
    uint8_t* p = r.payload;
    const uint32_t linear = base + eip;
    std::memcpy(p, &linear, 4);
    std::memcpy(p + 4, &eip, 4);
    std::memcpy(p + 44, &cs, 2);
    p[56] = mode;
    p[58] = code32 ? 1 : 0;
    p[59] = uint8_t(count);
    std::memset(p + 60, 0x90, 15);  // what follows the instruction in memory
    int i = 0;
    for (uint8_t b : bytes) p[60 + i++] = b;
    return r;
}

TraceRecord Real(uint16_t cs, uint32_t ip, std::initializer_list<uint8_t> bytes, int count = 15) {
    return Instruction(0, false, cs, uint32_t(cs) << 4, ip, bytes, count);
}

std::string Text(const TraceRecord& r) {
    char out[128];
    gui_debug_trace_logger_instruction_text(r, out);
    return out;
}

std::string Line(const TraceRecord& r) {
    char out[kTraceLineSize];
    gui_debug_trace_logger_format_record(r, TraceLineOptions{}, out);
    return out;
}

std::string Padded(const std::string& instruction) { return instruction + std::string(40 - instruction.size(), ' '); }

class TraceInstructionText : public ::testing::Test {
protected:
    void SetUp() override {
        g_cpu = &rig_.c();
        gui_debug_trace_logger_set_instruction_texter(TextWithTestProcessor);
    }
    void TearDown() override {
        gui_debug_trace_logger_set_instruction_texter(nullptr);
        g_cpu = nullptr;
    }
    Rig rig_{5};
};

TEST_F(TraceInstructionText, WholeLinesInRealAndProtectedMode) {
    // Every option off: the 13-character address, two blanks, the
    // instruction in 40 columns and one blank.
    EXPECT_EQ(Line(Real(0x1000, 0x00012345, {0xB8, 0x34, 0x12})), "1000:2345      " + Padded("MOV AX,0x1234") + " ");
    EXPECT_EQ(Line(Instruction(1, true, 0x0008, 0, 0x80001234, {0x8B, 0x44, 0x24, 0x08})),
              "0008:80001234  " + Padded("MOV EAX,DWORD PTR [ESP+0x8]") + " ");

    TraceLineOptions bytes;
    bytes.bytes = true;
    char out[kTraceLineSize];
    gui_debug_trace_logger_format_record(Real(0x1000, 0x10, {0xCD, 0x21}, 2), bytes, out);
    EXPECT_STREQ(out, ("1000:0010      " + Padded("INT 0x21") + " CD 21 ").c_str());
}

TEST_F(TraceInstructionText, DecodesWhereAndHowTheInstructionRan) {
    struct Case {
        TraceRecord record;
        const char* text;
    };
    const Case cases[] = {
        // Relative targets are offsets from the record's own EIP.
        {Real(0x1000, 0x2345, {0xEB, 0xFE}), "JMP 0x2345"},
        {Real(0x1000, 0xFFFE, {0xEB, 0x10}), "JMP 0x0010"},  // wraps within the 64K segment
        {Instruction(1, true, 0x0010, 0x00100000, 0x1000, {0xE8, 0x10, 0x00, 0x00, 0x00}), "CALL 0x00001015"},
        // The record's code size, not the processor's, picks the operand size.
        {Instruction(1, true, 0x0008, 0, 0x1000, {0xB8, 0x34, 0x12, 0x00, 0x00}), "MOV EAX,0x00001234"},
        {Instruction(1, false, 0x0008, 0, 0x1000, {0xB8, 0x34, 0x12, 0x00, 0x00}), "MOV AX,0x1234"},
        // Only the instruction's own bytes, not the fifteen read with it.
        {Real(0x1000, 0, {0x0F, 0x0B}), "DB 0x0F,0x0B"},
        // Upper case except the hexadecimal marks.
        {Real(0x1000, 0, {0xF3, 0xA4}), "REP MOVSB"},
        // Bytes that end before the instruction does, and no bytes at all.
        {Real(0x1000, 0, {0xB8, 0x34}, 2), "???"},
        {Instruction(1, true, 0x0008, 0, 0x1000, {0x66, 0x0F}, 2), "???"},
        {Real(0x1000, 0, {}, 0), "???"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(c.record), c.text);
}

TEST_F(TraceInstructionText, CachedRecordOnlyForTheInstructionThatRan) {
    Cpu& cpu = rig_.c();
    cpu.LoadRealModeSegment(SEG_CS, 0x1000);
    const CpuSegment cs = cpu.seg[SEG_CS];
    const uint8_t jump[] = {0xEB, 0x0E};        // 1000:0010 JMP 0x0020
    const uint8_t move[] = {0xB8, 0x34, 0x12};  // 1000:0030 MOV AX,0x1234
    std::memcpy(&rig_.ram[0x10010], jump, sizeof(jump));
    std::memcpy(&rig_.ram[0x10030], move, sizeof(move));
    ASSERT_NE(Disassembler::DecodeCached(cpu, cs, 0x10), nullptr);
    ASSERT_NE(Disassembler::DecodeCached(cpu, cs, 0x30), nullptr);

    EXPECT_EQ(Text(Real(0x1000, 0x10, {0xEB, 0x0E})), "JMP 0x0020");
    // The same linear address reached as 1001:0000 jumps within that segment.
    EXPECT_EQ(Text(Real(0x1001, 0x00, {0xEB, 0x0E})), "JMP 0x0010");
    // Memory held another instruction when it ran.
    EXPECT_EQ(Text(Real(0x1000, 0x10, {0xEB, 0x00})), "JMP 0x0012");
    // Run as 32-bit code.
    EXPECT_EQ(Text(Instruction(1, true, 0x1000, 0x10000, 0x30, {0xB8, 0x34, 0x12, 0x00, 0x00})), "MOV EAX,0x00001234");

    // An immediate patched in place leaves the cached record stale; the line
    // shows the instruction as it ran, and the cache is brought up to date.
    rig_.ram[0x10031] = 0x78;
    rig_.ram[0x10032] = 0x56;
    Disassembler::OnExecute(cpu, cs, 0x30);
    DisasmRecord* cached = Disassembler::FindRecord(cpu, 0x10030);
    ASSERT_NE(cached, nullptr);
    ASSERT_TRUE(cached->stale);
    EXPECT_EQ(Text(Real(0x1000, 0x30, {0xB8, 0x78, 0x56})), "MOV AX,0x5678");
    EXPECT_FALSE(cached->stale);
    EXPECT_STREQ(cached->text, "MOV AX,0x5678");
}

TEST_F(TraceInstructionText, WithoutAProcessorTheBytesStand) {
    g_cpu = nullptr;  // the front's texter finds no machine
    EXPECT_EQ(Text(Real(0x1000, 0, {0xB8, 0x34, 0x12}, 3)), "B8 34 12");
    EXPECT_EQ(Text(Real(0x1000, 0, {}, 0)), "???");
    gui_debug_trace_logger_set_instruction_texter(nullptr);
    EXPECT_EQ(Text(Real(0x1000, 0, {0xCD, 0x21}, 2)), "CD 21");
}

}  // namespace
