#pragma once
// Decoded instructions as the debugger shows them: the I/O port and the
// interrupt vector an instruction names, the operand text with names in
// place of numbers, and the list of names for the Symbols window. Shared by
// the Disassembler window, the MCP disassembly and symbol tools and the GDB
// monitor. Main thread only.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Cpu;
struct DisasmRecord;

// ---- I/O port names ------------------------------------------------------------
struct DebugIoPortName {
    uint16_t port = 0;
    const char* name = "";
    const char* description = "";
};
// The named ports in table order (the first row of a port wins).
std::vector<DebugIoPortName> debug_io_port_names();
// False for a port without a name.
bool debug_io_port_find(uint16_t port, DebugIoPortName* out);

// ---- What a record names ---------------------------------------------------------
// The first byte after the instruction's prefixes; -1 when only prefixes fit.
int debug_record_opcode(const DisasmRecord& record);
constexpr int kDebugPortNone = -1;
constexpr int kDebugPortThroughDx = -2;
// The port of IN/OUT with an 8-bit immediate (`immediate` set), -2 for the
// forms through DX (IN, OUT, INS, OUTS), -1 for any other instruction.
int debug_record_port(const DisasmRecord& record, bool* immediate);
// 3 for INT3, n for INT n, 4 for INTO, 1 for INT1; -1 otherwise.
int debug_record_vector(const DisasmRecord& record);

// ---- Operand text -----------------------------------------------------------------
struct DebugOperandInfo {
    bool substituted = false;  // a branch target was replaced by its name
    int port = kDebugPortNone;
    int vector = -1;
    char vector_name[16] = {};
    char highlight[64] = {};  // the port or vector name written into the operands
};
// Rewrites the operand text (128 bytes) of the record for the reader: a
// branch target becomes its name ([Debug] DisReplaceSymbols, with automatic
// labels while DisAutoSymbols), and with DisReplaceLabels an immediate port
// its register name and an INT n vector its short name. A port through DX
// is read from DX only at the current instruction.
void gui_debug_disassembler_operand_text(const Cpu& cpu, const DisasmRecord& record, char* operands,
                                         DebugOperandInfo* info);

// ---- The Symbols window's list ----------------------------------------------------
// Names are copies: a symbol removed meanwhile (by a tool or the GDB
// monitor) leaves the entry readable until the next rebuild.
struct SymbolListEntry {
    uint32_t address = 0;
    std::string name;
    bool user = false;
};
// User symbols whose names hold `filter` (ignoring the case of a-z) in
// address order, then, with `auto_symbols`, the cached automatic labels at
// addresses without a user symbol, in address order.
void debug_symbols_list(const Cpu* cpu, const char* filter, bool auto_symbols, std::vector<SymbolListEntry>* out);
bool debug_name_matches(const char* name, const char* filter);
