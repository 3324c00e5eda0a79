// Disassembly listings written to text files: one line per decoded
// instruction, with its segment form, linear address, text and bytes, and a
// name line before every named address. Main thread only.
#pragma once

#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

struct DisasmRecord;
class Cpu;

// One listing line for the record; with `substitute` a branch target that
// has a name is written as that name.
void gui_debug_disassembler_write_line(const Cpu& cpu, FILE* file, DisasmRecord& record, bool show_segment,
                                       bool show_bytes, bool substitute);
// The listing as text: every cached record in address order, with the
// segment column and the bytes, names as lines of their own and never inside
// the operands.
std::string gui_debug_disassembler_listing(const Cpu& cpu);
// Writes the whole decoded code (or, without `whole_cache`, the rows of the
// disassembly view) to `path` through a temporary file moved into place;
// false without a machine or when the file cannot be written.
bool gui_debug_disassembler_save(const char* path, bool whole_cache = true);

// ---- The disassembly view's rows, without its window ----------------------
// One row: an instruction, or the label line before the instruction at the
// same address.
struct DisassemblyRow {
    uint32_t linear = 0;
    bool label = false;
};
// Every cached instruction in address order; before one, a label row when
// `symbols` is on and a user symbol is there, or `auto_symbols` is on and
// the instruction has an automatic label.
void gui_debug_disassembler_rows(const Cpu& cpu, bool symbols, bool auto_symbols, std::vector<DisassemblyRow>* rows);
// The view's step before it draws: decodes ahead from CS:EIP when the
// debugger holds the machine stopped and the place, the memory map or the
// look-ahead changed since the last decode (or nothing is decoded there),
// then rebuilds the rows when the cache, the symbols or the label settings
// moved (or `force`). While the machine is not held stopped, a grown cache
// is looked at only 0.25 s after the last rebuild. Returns the rows.
const std::vector<DisassemblyRow>& gui_debug_disassembler_build_rows(bool force = false);
// Fills a view of `page` rows around the stop at CS:EIP: about half a page
// of instructions before it (the furthest start within reach whose decode
// falls exactly on CS:EIP) and half after it, read on past jumps and
// returns. Decoded records are never overlapped: the walk back takes no
// start inside one and the walk on stops before one it would cut. Does
// nothing unless the debugger holds the machine stopped and the look-ahead
// is on.
void gui_debug_disassembler_decode_page(int page);
// The row of the current instruction (CS base + EIP); 0 when it has none.
int gui_debug_disassembler_current_row();
// The view's rows as listing text: label rows as "name:", instruction rows
// with the segment column and the bytes as the view shows them and names in
// place of branch targets.
std::string gui_debug_disassembler_view_listing(const Cpu& cpu, const std::vector<DisassemblyRow>& rows,
                                                bool show_segment, bool show_bytes);
// The record that covers `address`: walking back from the last record at or
// below it (at most 14 bytes back), the first one with text covers it when
// the address falls inside its bytes; null otherwise.
const DisasmRecord* gui_debug_disassembler_find_covering_record(const Cpu& cpu, uint32_t address);
// The row a jump to `address` lands on: that of the covering record (its
// label row first), else the first row past the address, else the last row;
// -1 without rows. While the debugger holds the machine stopped, an address
// inside CS that nothing covers is decoded first. `covered` tells whether a
// record covered it.
int gui_debug_disassembler_jump_row(uint32_t address, bool* covered);
// Forgets the rows and the last decode (a new machine, cleared code).
void gui_debug_disassembler_reset_rows();
// The clock (seconds) the rebuild limit reads; null puts back the steady
// clock.
void gui_debug_disassembler_set_rows_clock(double (*clock)());
