// Names for guest addresses: user symbols, symbol files (plain text and NASM
// maps), the tracked program's symbols and segment-relative symbols that
// follow the descriptor tables; disassembler bookmarks. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using SymbolTable = std::map<uint32_t, std::string>;

struct SegmentSymbol {
    uint16_t selector = 0;
    uint32_t offset = 0;
    std::string name;
    bool resolved = false;
    uint32_t linear = 0;
    bool from_file = false;
};

struct DisassemblerBookmark {
    uint32_t address = 0;
    char name[32] = {};
};

// Line handler: the line and whether it lies inside a NASM symbol table.
using SymbolLineHandler = void (*)(const char* line, bool nasm_table, void* context);

struct SymbolFileCounts {
    int loaded = 0;
    int skipped = 0;
};

struct ProgramSymbolContext {
    int loaded = 0;
    uint16_t load_segment = 0;
    uint32_t base = 0;
};

bool debug_symbols_is_valid_name(const char* name);
bool debug_symbols_add(uint32_t address, const char* name);
bool debug_symbols_remove(uint32_t address);
bool debug_symbols_add_segmented(uint16_t selector, uint32_t offset, const char* name, bool from_file);
const char* debug_symbols_find_user(uint32_t address);
// The user symbol, else the automatic label of the cached disassembly record.
const char* debug_symbols_lookup(uint32_t address, bool* is_user);
void debug_symbols_clear();
void debug_symbols_clear_program();
void debug_symbols_resolve_segmented();
bool debug_symbols_read_file(const char* path, SymbolLineHandler handler, void* context);
// Symbols loaded, or -1 for an empty path or a file that cannot be opened.
int debug_symbols_load_file(const char* path, int* skipped);
void debug_symbols_parse_line(const char* line, bool nasm_table, void* context);          // SymbolFileCounts
void debug_symbols_parse_program_line(const char* line, bool nasm_table, void* context);  // ProgramSymbolContext
bool debug_symbols_parse_fields(const char* line, bool nasm_table, uint32_t* offset, bool* has_segment,
                                uint16_t* segment, char* name);  // name: 64 bytes
uint32_t debug_symbols_generation();
void debug_symbols_bump_generation();

const SymbolTable& debug_symbols_user();
const SymbolTable& debug_symbols_file();
const SymbolTable& debug_symbols_program();
const std::vector<SegmentSymbol>& debug_symbols_segmented();

void debug_add_disassembler_bookmark(uint32_t address, const char* name);
bool debug_remove_disassembler_bookmark(uint32_t address);
const std::vector<DisassemblerBookmark>& debug_disassembler_bookmarks();
void debug_clear_disassembler_bookmarks();
void debug_set_disassembler_bookmarks(std::vector<DisassemblerBookmark> marks);

// The symbols section of the debug settings file: the symbols added by hand
// (not those a symbol file, the program's map or a segment symbol brings
// back), then the segment symbols not loaded from a file. Reading adds to
// the tables only once the whole section was read; names that fail the
// name check are skipped.
struct DebugByteReader;
void debug_symbols_write_section(std::vector<uint8_t>& out);
// Without `apply` the section is only checked.
bool debug_symbols_read_section(DebugByteReader& in, bool apply = true);

// The debugger's hexadecimal rule: blanks around, "$" or "0x" prefix or "h"
// suffix, leading zeros, at most 8 significant digits.
bool debug_parse_hex(const char* text, uint32_t* value);
