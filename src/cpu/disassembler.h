// x86 disassembler: one guest instruction at a segment and offset becomes a
// DisasmRecord with Intel-syntax text, byte text, length and branch kind.
// Decoding goes through the processor's own decoder, so the debugger sees the
// instruction boundaries the processor executes; the text comes from tables of
// templates selected by opcode, group and x87 rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/cpu_state.h"
#include "cpu/disasm_instruction.h"

class Cpu;

struct DisasmRecord {
    uint16_t selector = 0;
    uint32_t offset = 0;
    uint32_t linear = 0;
    char text[128] = {};
    char bytes_text[46] = {};
    char selector_text[16] = {};
    uint8_t bytes[15] = {};
    int32_t length = 0;  // 0: no decoded instruction (a label holder)
    uint32_t mode = 0;   // CPU_MODE_REAL, CPU_MODE_PROTECTED or CPU_MODE_V86 at decoding
    uint8_t code32 = 0;
    uint8_t stale = 0;    // bytes patched in place; texts need refreshing
    uint8_t invalid = 0;  // a "db" line
    uint8_t opcode_length = 0;
    uint8_t is_branch = 0;
    uint8_t is_far = 0;
    uint8_t has_target = 0;
    uint8_t is_call = 0;
    uint8_t is_return = 0;
    uint8_t ends_flow = 0;
    uint16_t target_selector = 0;
    uint32_t target_offset = 0;
    uint32_t target_linear = 0;
    // Labelling fields, kept by the disassembly cache; the disassembler
    // leaves them zero.
    uint8_t holds_reference = 0;
    char label[64] = {};
    int32_t incoming_jumps = 0;
    int32_t incoming_calls = 0;
    uint8_t pinned = 0;
};

// What the text of one instruction depends on.
struct DisasmContext {
    const DisasmInstruction* decode = nullptr;
    DisasmRecord* record = nullptr;
    uint16_t selector = 0;
    uint32_t segment_base = 0;
    uint32_t mode = CPU_MODE_REAL;
    bool code32 = false;
    bool is486 = false;  // i486 generation or later
    bool pentium = false;
    bool cpuid = false;
};

#include <map>

// The decoded-instruction cache of one processor: records by linear address
// (the map owns them; the processor's two-level index points into it).
struct DisasmCacheStore {
    std::map<uint32_t, DisasmRecord> records;
    // Moves before any record is made, decoded again or dropped and with
    // every change of a record's label or an unpinning (pinning a labelled
    // record may leave it: nothing relies on a pin's absence). The compiled
    // CALL trusts a labelled target's slot while it stays (LabelCallTarget),
    // so whatever writes a label or pin must move it too.
    uint32_t change_counter = 0;
};

class Disassembler {
public:
    // Reads (side-effect free, within the segment limit), decodes and formats
    // the instruction at segment:offset. False when nothing decodes; the
    // record is then all zero.
    static bool DecodeInstruction(const Cpu& cpu, const CpuSegment& segment, uint32_t offset, DisasmRecord* record);
    // The same from bytes already in hand (a trace line, a patched record).
    static bool DecodeBytes(const Cpu& cpu, const uint8_t* bytes, uint32_t count, uint16_t selector, uint32_t offset,
                            uint32_t segment_base, bool code32, DisasmRecord* record);
    static void FormatRecord(const Cpu& cpu, const DisasmInstruction& decode, DisasmRecord* record,
                             uint32_t segment_base);
    static void FormatInstruction(const DisasmContext& context, char* text);  // 128 bytes
    static const char* FormatX87(const DisasmInstruction& decode, char* buffer);
    static void FormatOperand(const char* code, const DisasmContext& context, char* out);  // 128 bytes
    static void FormatMemoryOperand(const DisasmInstruction& decode, int bits, bool size_word, char* out);
    static void FormatDirectAddress(const DisasmInstruction& decode, int bits, char* out);
    static const char* RegisterName(int width, int number);

    // ---- Cache and labels --------------------------------------------
    static DisasmCacheStore& Store(const Cpu& cpu);
    static uint32_t ChangeCounter(const Cpu& cpu) { return Store(cpu).change_counter; }
    // Through the index; null when no record sits at that address.
    static DisasmRecord* FindRecord(const Cpu& cpu, uint32_t linear);
    static void IndexRecord(const Cpu& cpu, uint32_t linear, DisasmRecord* record);
    static DisasmRecord* GetOrCreateRecord(const Cpu& cpu, uint32_t linear, uint16_t selector, uint32_t offset);
    // The record at segment:offset, decoded again when memory no longer holds
    // its bytes; null when nothing decodes there.
    static DisasmRecord* DecodeCached(const Cpu& cpu, const CpuSegment& segment, uint32_t offset);
    static void ReleaseBranchTarget(const Cpu& cpu, DisasmRecord* record);
    static bool MakeAutoLabel(DisasmRecord* record, bool is_call);
    static void RefreshRecord(const Cpu& cpu, uint32_t linear);
    static bool RecordMatchesMemory(const Cpu& cpu, const DisasmRecord& record, const CpuSegment& segment);
    static void OnExecute(const Cpu& cpu, const CpuSegment& code_segment, uint32_t offset);
    static void DecodeAhead(const Cpu& cpu, const CpuSegment& segment, uint32_t offset, int count, int depth,
                            int* budget);
    static void DecodeAheadFromPc(const Cpu& cpu, int count);
    static void ClearCache(const Cpu& cpu);
    // Bounded formatted append: the position stays at capacity - 1 once the
    // output is cut, and nothing happens when it is already there.
    static void Append(char* buffer, size_t capacity, size_t* position, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
};

// Takes an instruction text apart into its leading prefix words (LOCK, REP,
// REPE, REPNE, DATA16/32, ADDR16/32, segment overrides; joined by one blank),
// the mnemonic and the operand text. Each piece is cut to its buffer; the
// operand buffer holds 128 bytes.
void debug_split_instruction_text(const char* text, char* prefix, size_t prefix_size, char* mnemonic,
                                  size_t mnemonic_size, char* operands);
