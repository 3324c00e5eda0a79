// The component count that a taken jump charges comes from a short path for
// plain one-byte opcodes when the fetch window holds the whole instruction;
// it must agree with the byte-by-byte count for every opcode and operand form.
#include <cstring>
#include <vector>

#include "common/cpu_rig.h"

using namespace cpu_test;

namespace {

TEST(CpuComponentCount, WindowCountMatchesByteByByteCount) {
    Rig rig(5);
    Cpu& c = rig.c();
    // Register form, every 16-bit special case (disp16 alone, disp8, disp16),
    // and the 32-bit SIB and disp32 cases, with reg fields 0, 1 and 2 so the
    // group-3 immediate rule is exercised too.
    const uint8_t modrms[] = {0xC0, 0x00, 0x06, 0x46, 0x86, 0x04, 0x05, 0x44, 0x84, 0x0C, 0x14, 0x3D};
    const uint8_t sibs[] = {0x00, 0x05, 0x25};
    // Prefix runs: none, operand size, address size (once and twice, which
    // must not switch back), a mix, four (the most the short path takes) and
    // five. The fill after the immediate is 0xFF so that a count cut short by
    // the 15-byte limit shows.
    const std::vector<std::vector<uint8_t>> prefix_runs = {
        {}, {0x66}, {0x67}, {0x67, 0x67}, {0x66, 0x67}, {0xF3, 0x2E, 0x66, 0x67}, {0xF0, 0x26, 0x66, 0x67, 0x67}};
    int checked = 0;
    for (bool code32 : {false, true}) {
        c.seg[SEG_CS] = CpuSegment{0x08, uint16_t(code32 ? 0x001B : 0x000B), 0, 0xFFFF, 0};
        c.OnCodeSegmentChanged();
        for (const auto& prefixes : prefix_runs) {
            for (unsigned op = 0; op < 256; ++op) {
                for (uint8_t modrm : modrms) {
                    for (uint8_t sib : sibs) {
                        SCOPED_TRACE(testing::Message()
                                     << "code32 " << code32 << " prefixes " << prefixes.size() << " op " << std::hex
                                     << op << " modrm " << unsigned(modrm) << " sib " << unsigned(sib));
                        std::memset(&rig.ram[0x900], 0xFF, 32);
                        uint32_t at = 0x900;
                        for (uint8_t p : prefixes) rig.W8(at++, p);
                        rig.Bytes(at, {uint8_t(op), modrm, sib, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
                        c.eip = 0x900;
                        c.FetchRefill(0x900, true);
                        ASSERT_GE(c.fetch.length - (c.eip - c.fetch.start), 15u);
                        ASSERT_EQ(c.InstructionLength(), c.NextInstructionComponentsSlow());
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_EQ(checked, 2 * 7 * 256 * 12 * 3);
}

// An instruction in a page's last bytes, reaching into the next page or
// cut by the CS limit there: the count from the two pages' memory is the
// byte-by-byte count, at every distance from the page's end.
TEST(CpuComponentCount, CountAtThePageEndMatchesByteByByteCount) {
    Rig rig(5);
    Cpu& c = rig.c();
    const std::vector<std::vector<uint8_t>> forms = {
        {0x66, 0x67, 0x81, 0x84, 0x24, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},  // 13 bytes
        {0x81, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},                    // disp32 and imm32
        {0x0F, 0xAF, 0xC3},                                                              // IMUL r,r
        {0xF3, 0x2E, 0x66, 0x67, 0xA5},                                                  // prefixes alone
        {0x40},
    };
    int checked = 0;
    for (uint32_t limit : {0xFFFFu, 0x1003u}) {
        c.seg[SEG_CS] = CpuSegment{0x08, 0x001B, 0, limit, 0};
        c.OnCodeSegmentChanged();
        for (const auto& form : forms) {
            for (uint32_t before = 1; before <= 14; ++before) {
                SCOPED_TRACE(testing::Message() << "limit " << std::hex << limit << " form " << unsigned(form[0])
                                                << std::dec << ", " << before << " bytes before the page's end");
                std::memset(&rig.ram[0xFE0], 0xFF, 64);
                std::memcpy(&rig.ram[0x1000 - before], form.data(), form.size());
                c.eip = 0x1000 - before;
                c.FetchRefill(c.eip, true);
                ASSERT_EQ(c.NextInstructionComponents(), c.NextInstructionComponentsSlow());
                ++checked;
            }
        }
    }
    EXPECT_EQ(checked, 2 * 5 * 14);
}

TEST(CpuComponentCount, PlainFormsCountedAsDocumented) {
    Rig rig(5);
    Cpu& c = rig.c();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool code32;
        uint32_t want;
    };
    const Case cases[] = {
        {"DEC CX", {0x49}, false, 1},
        {"JNZ short", {0x75, 0xF8}, false, 2},
        {"ADD [BX],AX", {0x01, 0x07}, false, 2},
        {"XOR [BX+2],DX", {0x31, 0x57, 0x02}, false, 3},
        {"MOV AX,[disp16]", {0x8B, 0x06, 0x34, 0x12}, false, 3},
        {"ADD [EBX],EAX", {0x01, 0x03}, true, 2},
        {"ADD EAX,EBX", {0x01, 0xD8}, true, 2},
        {"MOV EAX,[ESP+8]", {0x8B, 0x44, 0x24, 0x08}, true, 4},
        {"MOV EAX,[disp32+ECX*4] (SIB base 5, mod 0)", {0x8B, 0x04, 0x8D, 0, 0, 0, 0}, true, 4},
        {"ADD DWORD [EBP+disp32],imm32", {0x81, 0x85, 1, 2, 3, 4, 5, 6, 7, 8}, true, 4},
        {"MOV EAX,imm32", {0xB8, 1, 2, 3, 4}, true, 2},
        {"CALL FAR ptr", {0x9A, 1, 2, 3, 4, 5, 6}, true, 2},
        {"TEST EAX,imm (group 3 reg 0)", {0xF7, 0xC0, 1, 2, 3, 4}, true, 3},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        c.seg[SEG_CS] = CpuSegment{0x08, uint16_t(tc.code32 ? 0x001B : 0x000B), 0, 0xFFFF, 0};
        c.OnCodeSegmentChanged();
        std::memset(&rig.ram[0x900], 0x90, 32);
        uint32_t at = 0x900;
        for (uint8_t b : tc.bytes) rig.W8(at++, b);
        c.eip = 0x900;
        c.FetchRefill(0x900, true);
        EXPECT_EQ(c.InstructionLength(), tc.want);
    }
}

}  // namespace
