// Disassembly listings written to text files: one line per decoded
// instruction, with its segment form, linear address, text and bytes, and a
// name line before every named address. Main thread only.
#pragma once

#include <cstdio>
#include <string>

struct DisasmRecord;
class Cpu;

// One listing line for the record; with `substitute` a branch target that
// has a name is written as that name.
void gui_debug_disassembler_write_line(Cpu& cpu, FILE* file, DisasmRecord& record, bool show_segment, bool show_bytes,
                                       bool substitute);
// The listing as text: every cached record in address order, with the
// segment column and the bytes, names as lines of their own and never inside
// the operands.
std::string gui_debug_disassembler_listing(Cpu& cpu);
// Writes the whole decoded code to `path` through a temporary file moved
// into place; false without a machine or when the file cannot be written.
bool gui_debug_disassembler_save(const char* path);
