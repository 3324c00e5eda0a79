// One instruction as the decoder hands it to the disassembler: its bytes,
// prefixes, operands and addresses, with nothing of the processor behind it.
#pragma once

#include <cstdint>

// Flat record for the disassembler.
struct DisasmInstruction {
    uint32_t address = 0;
    uint32_t next_address = 0;
    uint32_t effective_address = 0;
    int32_t displacement = 0;
    uint32_t immediate = 0;
    uint32_t immediate2 = 0;
    uint8_t bytes[15] = {};
    uint8_t length = 0;
    uint8_t opcode = 0;
    uint8_t opcode2 = 0;
    uint8_t modrm = 0;
    uint8_t sib = 0;
    uint8_t mod = 0;
    uint8_t reg = 0;
    uint8_t rm = 0;
    uint8_t operand_size = 0;
    uint8_t address_size = 0;
    uint8_t segment = 0;
    uint8_t segment_override = 0;
    uint8_t repeat = 0;
    uint8_t sib_scale = 0;
    uint8_t sib_index = 0;
    uint8_t sib_base = 0;
    uint8_t two_byte = 0;
    uint8_t lock = 0;
    uint8_t has_modrm = 0;
    uint8_t has_sib = 0;
    uint8_t memory_operand = 0;
    uint8_t lock_invalid = 0;
};
