/*
 * Accepts a protocol version only when it exactly equals a listed one.
 */
#include <string>

#include "mcp/mcp_transport.h"

bool mcp_protocol_version_supported(const std::string& version) {
    for (const char* known : kMcpSupportedVersions) {
        if (version == known) return true;
    }
    return false;
}
