#pragma once

// The code segments the disassembly tool decodes in when a linear start lies
// outside CS.

#include <cstdint>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"

// Base 0, limit 4 GiB, a readable code segment of the given one's size.
CpuSegment mcp_make_flat_code_segment(const CpuSegment& segment);
// The real-mode segment of the 64 KB block that holds the address (FFFF for
// the area above 1 MB); false above 0x10FFEF. The attributes stay as they are.
bool mcp_real_mode_block_segment(uint32_t linear, CpuSegment* segment);
