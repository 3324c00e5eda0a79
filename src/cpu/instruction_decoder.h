// Whole-instruction decoding from a byte buffer (the port-poll analysis, the
// recompiler's block decoder and the disassembler). The interpreter decodes
// its current instruction piecewise through Cpu::DecodeModRm instead; both
// follow the same rules.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

class InstructionDecoder {
public:
    // Decodes from the Cpu's byte-buffer source (decode_source, at
    // decode_source_position, up to decode_source_length). False when the
    // instruction is not complete within those bytes.
    static bool Decode(Cpu& cpu, DecodedInstruction& out, uint32_t address, bool default32);
    static bool DecodeImmediates(Cpu& cpu, DecodedInstruction& in);
    // Decodes `count` bytes at `bytes` into the disassembler's flat record;
    // false (output untouched) when the bytes run out.
    static bool DecodeForDisassembly(const Cpu& cpu, const uint8_t* bytes, uint32_t count, uint32_t address,
                                     bool default32, DisasmInstruction& out);
    // Whether LOCK is accepted by the decoded instruction (memory forms of the
    // read-modify-write instructions only).
    static bool LockAccepted(const DecodedInstruction& in, bool is486, bool pentium);
    // Whether the opcode has a ModRM byte, with the 486 and Pentium additions.
    static bool HasModRm(bool two_byte, uint8_t opcode, bool is486, bool pentium);
};
