#pragma once

// Shared by the files that write out the tool records.

#include "mcp/mcp_tools.h"

// The ten combinations of behaviour hints that the tools use, in the order
// read-only, destructive, idempotent, open-world.
inline constexpr McpToolAnnotations kReadQuery{true, false, true, false};
inline constexpr McpToolAnnotations kChangeOnce{false, true, false, false};
inline constexpr McpToolAnnotations kChangeRepeatable{false, true, true, false};
inline constexpr McpToolAnnotations kSetting{false, false, true, false};
inline constexpr McpToolAnnotations kHostFiles{false, false, false, true};
inline constexpr McpToolAnnotations kHostFilesDestructive{false, true, false, true};
inline constexpr McpToolAnnotations kHostFilesRepeatable{false, true, true, true};
inline constexpr McpToolAnnotations kHostWrite{false, false, true, true};
inline constexpr McpToolAnnotations kPlain{false, false, false, false};
inline constexpr McpToolAnnotations kReadHost{true, false, true, true};
