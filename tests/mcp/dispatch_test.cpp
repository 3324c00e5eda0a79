// The dispatcher's own checks: argument combinations, hex texts and ranges
// that schemas cannot express are refused before any handler runs.

#include <gtest/gtest.h>

#include "mcp/mcp_dispatch.h"

using nlohmann::json;

namespace {

struct DispatchCase {
    const char* tool;
    const char* arguments;
    const char* error;  // nullptr: passes the checks
};

TEST(McpDispatcher, ChecksBeforeTheHandler) {
    const DispatchCase cases[] = {
        {"read_memory", R"({"area":0,"offset":"0","size":0})", "size must be 1-65536 bytes"},
        {"read_memory", R"({"area":0,"offset":"0","size":1})", nullptr},
        {"write_io_port", R"({"port":"3F8h","value":"1"})", "Invalid port format"},
        {"write_io_port", R"({"port":"3F8","value":"x"})", "Invalid value format"},
        {"write_io_port", R"({"port":" 0x3F8 ","value":"$41"})", nullptr},
        {"write_memory", "{\"area\":0,\"offset\":\"0\",\"bytes\":\"0A 0b\\n0C\"}", nullptr},
        {"write_memory", R"({"area":0,"offset":"0","bytes":""})", "Invalid byte format"},
        {"write_memory", R"({"area":0,"offset":"0","bytes":"0A0"})", "Invalid byte format"},
        {"write_memory", R"({"area":0,"offset":"0","bytes":"00","repeat":1048576})", nullptr},
        {"write_memory", R"({"area":0,"offset":"0","bytes":"0000","repeat":524289})",
         "repeat must be 1 or more, at most 1 MB in total"},
        {"debug_run_to_cursor", R"({"address":"XY:10"})", "Invalid segment in 'XY:10'"},
        {"breakpoints", R"({"action":"set","address":"3F8","space":"io"})", nullptr},
        {"breakpoints", R"({"action":"set","address":"3F8","space":"io","type":"execute"})",
         "Execute breakpoints are linear or physical"},
        {"breakpoints", R"({"action":"set","address":"10000","space":"io"})", "I/O ports are 0000-FFFF"},
        {"breakpoints", R"({"action":"set","address":"zz","space":"physical"})", "Invalid hex address"},
        {"breakpoints", R"({"action":"set","vector":33,"type":"read"})", "end_address, type and space go with address"},
        {"breakpoints", R"({"action":"set","irq":1,"source":"any"})", "source goes with vector, not irq"},
        {"breakpoints", R"({"action":"set","address":"100","source":"any"})", "source goes with vector"},
        {"breakpoints", R"({"action":"remove"})", "Give exactly one of address, vector or irq"},
        {"breakpoints", R"({"action":"set","address":"200","end_address":"100"})", "address must be <= end_address"},
        {"breakpoints", R"({"action":"list","address":"zz"})", nullptr},
        {"get_disassembly", R"({})", "Give end_address or count"},
        {"get_disassembly", R"({"count":5,"end_address":"10"})", "Give end_address or count, not both"},
        {"get_disassembly", R"({"start_address":"1000","end_address":"10FFF"})", nullptr},
        {"get_disassembly", R"({"start_address":"1000","end_address":"11000"})",
         "Address range too large; maximum is 0x10000 bytes"},
        {"get_disassembly", R"({"start_address":"2000","end_address":"1000"})", "start_address must be <= end_address"},
        {"memory_selection", R"({"area":0,"start_address":"10"})", "Give start_address and end_address together"},
        {"memory_selection", R"({"area":0,"start_address":"g","end_address":"10"})", "Invalid start_address format"},
        {"memory_bookmarks", R"({"action":"add","area":0})", "address is required to add"},
        {"memory_watches", R"({"action":"remove","area":0,"address":"1:2"})", "Invalid address format"},
        {"memory_find", R"({"area":0})", "Exactly one of hex_bytes or text is required"},
        {"symbols", R"({"action":"load"})", "file_path is required to load"},
        {"symbols", R"({"action":"list","filter":"a","name":"b"})", "Give one of filter, name or address"},
        {"symbols", R"({"action":"add","address":"100"})", "name is required to add"},
        {"disassembler_bookmarks", R"({"action":"remove"})", "address is required to remove"},
        {"write_crtc_register", R"({"register":1,"value":"100"})", "Invalid value format"},
        {"write_crtc_register", R"({"value":"1"})", "register must be an integer 0-24"},
        {"set_turbo", R"({})", "turbo must be true or false"},
        {"set_audio_mute", R"({"mute":1})", "mute must be true or false"},
        {"set_floppy_write_protect", R"({"drive":0})", "write_protected must be true or false"},
        {"read_cdrom_sector", R"({"lba":-1})", "lba must be a non-negative integer"},
        {"cdrom_tray", R"({"action":"eject","index":0})", "index goes with insert"},
        {"get_trace_log", R"({"pc_range":"2000-1000"})", "Invalid pc_range, use start-end in hex"},
        {"get_trace_log", R"({"pc_range":"1000-2000"})", nullptr},
        {"save_state", R"({"slot":1,"file_path":"/x"})", "Give slot or file_path, not both"},
    };
    for (const DispatchCase& c : cases) {
        json result;
        McpToolDispatcher::Execute(nullptr, result, c.tool, json::parse(c.arguments));
        if (c.error != nullptr) {
            EXPECT_EQ(result, json::object({{"error", c.error}})) << c.tool << " " << c.arguments;
            continue;
        }
        // Past the checks the call reaches its handler, which needs a machine
        // and says so.
        EXPECT_EQ(result, json::object({{"error", "Core not initialized"}})) << c.tool << " " << c.arguments;
    }
}

TEST(McpDispatcher, BreakpointTypeDefaults) {
    struct {
        const char* arguments;
        bool ok;
        uint8_t kind, space;
    } cases[] = {
        {R"({})", true, McpToolDispatcher::kExecute, McpToolDispatcher::kLinear},
        {R"({"space":"physical"})", true, McpToolDispatcher::kRead, McpToolDispatcher::kPhysical},
        {R"({"space":"io","type":"access"})", true, McpToolDispatcher::kAccess, McpToolDispatcher::kIoPorts},
        {R"({"type":"write"})", true, McpToolDispatcher::kWrite, McpToolDispatcher::kLinear},
        {R"({"type":"fetch"})", false, 0, 0},
        {R"({"space":"disk"})", false, 0, 0},
    };
    for (auto& c : cases) {
        uint8_t kind = 0, space = 0;
        std::string message;
        EXPECT_EQ(McpToolDispatcher::ParseBreakpointType(json::parse(c.arguments), kind, space, message), c.ok)
            << c.arguments;
        if (c.ok) {
            EXPECT_EQ(kind, c.kind) << c.arguments;
            EXPECT_EQ(space, c.space) << c.arguments;
        } else {
            EXPECT_EQ(message, "type must be execute, read, write or access, and space linear, physical or io");
        }
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(McpToolDispatcher::ParseByteList("0A 0b\n0C", bytes));
    EXPECT_EQ(bytes, std::vector<uint8_t>({0x0A, 0x0B, 0x0C}));
}

}  // namespace
