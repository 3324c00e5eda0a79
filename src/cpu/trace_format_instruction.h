#pragma once
// The instruction text of a processor trace record, written by this
// processor's disassembler: the cached decoded record when it still describes
// the traced instruction, else the record's own bytes decoded where they ran.

#include "cpu/cpu.h"
#include "trace/trace_logger.h"

// Writes at most 127 characters and the terminator into `out` (128 bytes):
// the disassembler's upper-case text, or "???" when the record holds no bytes
// or its bytes end before the instruction does.
void TraceInstructionText(const Cpu& cpu, const TraceRecord& record, char* out);
