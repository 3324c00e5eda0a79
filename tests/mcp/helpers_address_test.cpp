// Shared tool helpers and address parsing: tables of texts and results.

#include <gtest/gtest.h>

#include "mcp/mcp_address.h"
#include "mcp/mcp_helpers.h"
#include "trace/trace_format.h"

#include <cstring>

namespace {

TEST(McpHelpers, HexText) {
    // The second argument is a minimum width, not a limit: 0x1234 keeps its four digits at width
    // 2, while 0xAB is padded to four.
    EXPECT_EQ(mcp_hex(0x1234, 2), "1234");
    EXPECT_EQ(mcp_hex(0xAB, 4), "00AB");
    EXPECT_EQ(mcp_hex32(0xBEEF), "0000BEEF");
    EXPECT_EQ(mcp_format_hex(0xFFFFFFFFFFFFFFFFull, 16), "FFFFFFFFFFFFFFFF");
    const uint8_t bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(mcp_hex_dump(bytes, 2, true, ' '), "0A FF");
    // A '\0' separator means none at all, so the digits run together and no NUL byte lands in the
    // text.
    EXPECT_EQ(mcp_hex_dump(bytes, 2, false, '\0'), "0aff");
    EXPECT_EQ(mcp_hex_dump(bytes, 0, true, ' '), "");
    EXPECT_EQ(mcp_format_call_stack_address(0x1234, 0x5678, false), "1234:5678");
    EXPECT_EQ(mcp_format_call_stack_address(0x0008, 0x12345, true), "0008:00012345");
    struct {
        // The width follows the highest address of the area, with at least four digits: 0x100000
        // bytes end at 0xFFFFF, hence five digits for 0x10. Size 0 falls back to four.
        uint64_t size;
        const char* text;
    } areas[] = {
        {0x10000, "0010"}, {0x100000, "00010"}, {0x1000000, "000010"}, {0x100000000ull, "00000010"}, {0, "0010"}};
    for (auto& a : areas) EXPECT_EQ(mcp_hex_for_area_size(a.size, 0x10), a.text) << a.size;
}

TEST(McpHelpers, HexArguments) {
    // One prefix is allowed, "$" or "0x", but not both, and digits must follow it. Spaces and tabs
    // around the text are dropped, a newline is not. Leading zeros don't count towards the
    // eight-digit limit, so twelve digits can pass where "123456789" fails.
    struct {
        const char* text;
        bool ok;
        uint32_t value;
    } cases[] = {{"1234", true, 0x1234},
                 {" \t$1234 ", true, 0x1234},
                 {"0x1234", true, 0x1234},
                 {"0X00001234", true, 0x1234},
                 {"000000000012", true, 0x12},
                 {"FFFFFFFF", true, 0xFFFFFFFF},
                 {"0x", false, 0},
                 {"$", false, 0},
                 {"x12", false, 0},
                 {"$0x12", false, 0},
                 {"12h", false, 0},
                 {"123456789", false, 0},
                 {"", false, 0},
                 {" ", false, 0},
                 {"1 2", false, 0},
                 {"\n12", false, 0}};
    for (auto& c : cases) {
        // 77 is a marker: a failed parse must leave the caller's value as it was.
        uint32_t value = 77;
        EXPECT_EQ(mcp_parse_hex_string(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 77u) << c.text;
    }
    // Unlike mcp_parse_hex_string, this form doesn't skip leading blanks.
    uint32_t value = 0;
    EXPECT_FALSE(mcp_parse_hex(" 12", value));
}

TEST(McpHelpers, Base64AndNames) {
    auto b64 = [](const char* s) { return base64_encode(reinterpret_cast<const uint8_t*>(s), strlen(s)); };
    EXPECT_EQ(b64(""), "");
    EXPECT_EQ(b64("f"), "Zg==");
    EXPECT_EQ(b64("fo"), "Zm8=");
    EXPECT_EQ(b64("foo"), "Zm9v");
    EXPECT_EQ(b64("foobar"), "Zm9vYmFy");
    // The bits 11111011 11111111 split into 62, 63 and 60, which reaches both non-alphanumeric
    // characters, "+" and "/".
    const uint8_t high[] = {0xFB, 0xFF};
    EXPECT_EQ(base64_encode(high, 2), "+/8=");

    // EXPECT_STREQ tells a null pointer from an empty string, so an unnamed port has to give
    // nullptr.
    EXPECT_STREQ(mcp_io_register_name(0x3F8), nullptr);
    EXPECT_STREQ(mcp_io_register_name(0x103D4), "CRTC_C_IDX");  // compared as 16 bits
    EXPECT_STREQ(mcp_io_register_name(0x3F7), "FDC_DIR");
    EXPECT_STREQ(mcp_key_name(221), "MENU");
    EXPECT_STREQ(mcp_key_name(85), nullptr);
    EXPECT_STREQ(mcp_cpu_mode_name(2), "VM86");
    EXPECT_STREQ(mcp_cpu_mode_name(7), "REAL");
    EXPECT_STREQ(mcp_fpu_type_name(2), "487SX");
    EXPECT_STREQ(mcp_fpu_type_name(1), "80387");
    EXPECT_STREQ(mcp_fpu_type_name(5), "Integrated");
    EXPECT_FALSE(file_exists(""));
    // A directory counts as existing too.
    EXPECT_TRUE(file_exists("/tmp"));
}

// linear and segment_register are compared just for cases that succeed; -1 there means the text
// named no segment register.
struct AddressCase {
    const char* text;
    bool protected_mode;
    const char* error;  // nullptr: success
    uint32_t linear;
    int segment_register;
};

TEST(McpAddress, Forms) {
    McpAddressCpu cpu;
    cpu.selectors[1] = 0x1000;
    cpu.bases[1] = 0x10000;     // CS
    cpu.bases[3] = 0xFFFFFF00;  // DS, to show wrapping
    // The shift drops the low three selector bits, leaving the table index: 0008 gives 1, 0010
    // gives 2 and 00FF gives 31. Index 0 would come back as kUnreadable here, so the "Null
    // selector" error has to come from the parser itself.
    cpu.read_descriptor = [](uint16_t selector, uint32_t& base) {
        if ((selector >> 3) == 1) {
            base = 0x100000;
            return McpDescriptorRead::kOk;
        }
        if ((selector >> 3) == 2) return McpDescriptorRead::kNotCodeOrData;
        return McpDescriptorRead::kUnreadable;
    };
    // A named register uses its stored base even in protected mode: CS holds 0x1000, whose
    // descriptor this reader can't supply, yet cs:0100 gives 0x10100. Numeric real-mode segments
    // are shifted left by four, and FFFF:FFFF stays at 0x10FFEF without wrapping at 1 MiB.
    const AddressCase cases[] = {
        {"0x1234", false, nullptr, 0x1234, -1},
        {"$1234", false, nullptr, 0x1234, -1},
        {"1234h", false, nullptr, 0x1234, -1},
        {" 00000001234ABCD ", false, nullptr, 0x1234ABCD, -1},
        {"123456789", false, "Invalid address '123456789'. Use a linear hex address, SR:offset or SSSS:offset", 0, -1},
        {"", false, "Invalid address ''. Use a linear hex address, SR:offset or SSSS:offset", 0, -1},
        {"CS:0100", false, nullptr, 0x10100, 1},
        {"cs:0100", true, nullptr, 0x10100, 1},
        {"DS:200", false, nullptr, 0x100, 3},  // wraps at 32 bits
        {"F000:FFF0", false, nullptr, 0xFFFF0, -1},
        {"FFFF:FFFF", false, nullptr, 0x10FFEF, -1},
        {"XY:10", false, "Invalid segment in 'XY:10'", 0, -1},
        {"10000:0", false, "Invalid segment in '10000:0'", 0, -1},
        {"DS:", false, "Invalid offset in 'DS:'", 0, -1},
        {"DS:1:2", false, "Invalid offset in 'DS:1:2'", 0, -1},
        {"0000:1000", true, "Null selector", 0, -1},
        {"0003:1000", true, "Null selector", 0, -1},
        {"0008:00001234", true, nullptr, 0x101234, -1},
        {"0010:0", true, "Selector 0010 is not a present code or data segment", 0, -1},
        {"00FF:0", true, "Selector 00FF is outside the descriptor table or unreadable", 0, -1},
    };
    for (const AddressCase& c : cases) {
        cpu.protected_mode = c.protected_mode;
        McpParsedAddress out;
        std::string error;
        bool ok = mcp_parse_address(cpu, c.text, out, error);
        if (c.error == nullptr) {
            EXPECT_TRUE(ok) << c.text << ": " << error;
            EXPECT_EQ(out.linear, c.linear) << c.text;
            EXPECT_EQ(out.segment_register, c.segment_register) << c.text;
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_EQ(error, c.error) << c.text;
        }
    }
    McpParsedAddress out;
    std::string error;
    // The last table case left protected mode on, where selector 1000 would go to the descriptor
    // reader and fail.
    cpu.protected_mode = false;
    ASSERT_TRUE(mcp_parse_address(cpu, "1000:0010", out, error));
    EXPECT_EQ(out.segmented, 1);
    EXPECT_EQ(out.selector, 0x1000);
    EXPECT_EQ(out.offset, 0x10u);
    // Without a machine the context form still parses plain addresses.
    ASSERT_TRUE(mcp_parse_address(static_cast<McpToolContext*>(nullptr), "F000:0", out, error));
    EXPECT_EQ(out.linear, 0xF0000u);
    EXPECT_EQ(mcp_current_linear_pc(nullptr), 0u);
}

}  // namespace
