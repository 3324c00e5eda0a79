#pragma once

// Processor addresses as agents write them: linear hex (1234ABCD,
// 0x1234ABCD, $1234ABCD, 1234ABCDh), SR:offset with a segment register, or
// SSSS:offset with a selector or real-mode segment.

#include <cstdint>
#include <functional>
#include <string>

class McpToolContext;

struct McpParsedAddress {
    uint32_t linear = 0;
    uint8_t segmented = 0;
    uint16_t selector = 0;
    uint32_t offset = 0;
    int32_t segment_register = -1;  // 0 ES, 1 CS, 2 SS, 3 DS, 4 FS, 5 GS
};

// Result of reading a descriptor for an address.
enum class McpDescriptorRead { kOk, kUnreadable, kNotCodeOrData };

// What address parsing needs of the processor.
struct McpAddressCpu {
    bool protected_mode = false;  // protected mode and not virtual-8086
    uint16_t selectors[6] = {};
    uint32_t bases[6] = {};
    // Reads the descriptor of a selector without side effects and gives its
    // base. Empty: every descriptor counts as unreadable.
    std::function<McpDescriptorRead(uint16_t selector, uint32_t& base)> read_descriptor;
};

bool mcp_parse_address(const McpAddressCpu& cpu, const std::string& text, McpParsedAddress& out, std::string& error);
// The same against the machine's processor.
bool mcp_parse_address(McpToolContext* context, const std::string& text, McpParsedAddress& out, std::string& error);
// The cached CS base plus EIP.
uint32_t mcp_current_linear_pc(McpToolContext* context);

// The debugger installs its side-effect-free descriptor reader here.
void mcp_set_descriptor_reader(std::function<McpDescriptorRead(uint16_t selector, uint32_t& base)> reader);
