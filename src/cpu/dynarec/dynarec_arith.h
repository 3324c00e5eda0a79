// Shifts and rotates (group 2, SHLD, SHRD), multiply and divide (group 3
// MUL, IMUL, DIV, IDIV and the two- and three-operand IMUL), bit tests by a
// register or an immediate and bit scans (BT, BTS, BTR, BTC, BSF, BSR), the far-pointer
// loads outside protected mode (LES, LDS, LSS, LFS, LGS) and CLI/STI in
// compiled blocks. The common shifts, rotates, multiplies and DIV are
// emitted in line (ArithFormInline); the others run through a routine with
// the interpreter's own arithmetic and cycle rules, on the registers and on
// memory the fast data path reaches. Whatever would leave that path (a divide error, a page the
// fast path refuses, a privilege check that fails, a block reached again in
// protected mode) answers no cycles and leaves the block before the
// instruction, untouched, so the ordinary dispatch runs it with its faults.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/cpu_decode_cache.h"

// Whether blocks take the form with opcode op (op2 after 0F) and ModRM byte
// modrm (when it has one) in the processor's present mode. The answer gives
// the immediate bytes that follow the ModRM operand, whether there is a
// ModRM byte and the base cycle count before an index penalty.
bool ArithFormDecode(const Cpu& cpu, uint8_t op, uint8_t op2, uint8_t modrm, unsigned operand_size, unsigned* imm_bytes,
                     bool* has_modrm, unsigned* cycles);

// The segment register a far-pointer load of the form loads, or 0xFF.
uint8_t ArithFormLoadedSegment(uint8_t op, uint8_t op2);

// The routine that runs an entry of these forms in a block (called as a
// cached handler), or null for an entry of another form.
CachedHandler ArithFormRoutine(const DecodeCacheEntry& e);

// How blocks emit an entry of these forms in line, without its routine:
// a shift or rotate of a register by a constant count or by CL (not through
// carry), a rotate through carry of a register by 1, MUL or IMUL of the
// accumulator by a register or memory, IMUL of a register by a register or
// memory (and an immediate), and DIV of the accumulator by a register or
// memory (whose #DE leaves the block before it, as its routine does); BT,
// BTS, BTR and BTC of a register or memory by a register or an immediate,
// BSF and BSR from a register or memory, and SHLD and SHRD of a register by
// CL or by an immediate that is not 0 after its mask.
struct ArithInline {
    enum Kind : uint8_t {
        kNone,
        kShiftConstant,
        kShiftByCl,
        kRotateCarryOne,
        kMultiply,
        kMultiplyInto,
        kDivide,
        kBitTest,
        kBitScan,
        kShiftDouble
    };
    Kind kind = kNone;
    // group 2: the ModRM reg field; kBitTest: 0 BT, 1 BTS, 2 BTR, 3 BTC;
    // kBitScan: 1 BSF, 0 BSR; kShiftDouble: 1 SHLD, 0 SHRD.
    uint8_t op = 0;
    uint8_t bytes = 0;  // the operation's width
    // kShiftConstant: the masked count (1-31); kShiftDouble: the same, or 0
    // by CL.
    uint8_t count = 0;
    bool is_signed = false;
    // kMultiplyInto: the immediate multiplier (sign-extended to the width),
    // when the form has one; kBitTest: the bit index, masked to the width.
    bool by_immediate = false;
    uint32_t immediate = 0;
    // What the instruction counts beyond the entry's cycles, less the steps
    // of the multiplier the emitted code adds.
    int32_t cycles_less = 0;
};
ArithInline ArithFormInline(const DecodeCacheEntry& e);

// A shift or rotate of memory by a constant whose count is not 0 after its
// mask, or through carry by 1: the forms whose memory operand blocks read,
// change and write back in line, with every flag set as the routine sets
// them and the routine's count (which no operand decides); the plan still
// takes them as their routine. kNone for any other entry.
ArithInline ArithFormMemoryShiftInline(const DecodeCacheEntry& e);

// Of a BSF or BSR entry: a source with the lowest (BSF) or highest (BSR)
// set bit its scan found, from the count a block ran it with (its routine's
// and its in-line code's), or 0 for a source of 0: what the timed loops'
// counts of the scan need of the source.
uint32_t BitScanSourceOf(const DecodeCacheEntry& e, uint64_t handler_cycles);

// A timing model's count of a bit scan by the bit it found, for each of the
// handler's counts (less the entry's own beyond 10) a scan makes, 0xFF for
// any other: counts[forward][32-bit][memory operand][handler's count], made
// from copies of the entry e by count(forward, source, operand bytes, memory).
struct BitScanCounts {
    uint8_t counts[2][2][2][128];
};
BitScanCounts MakeBitScanCounts(const DecodeCacheEntry& e,
                                uint32_t (*count)(bool forward, uint32_t source, unsigned bytes, bool memory));

// Whether the entry writes its memory operand (a shift or rotate of
// memory), and the width written.
bool ArithFormWritesMemory(const DecodeCacheEntry& e, unsigned* bytes);

// Whether a block ends after the entry: STI (the instruction after it runs
// in its interrupt shadow, which the run loop closes).
bool ArithFormEndsBlock(const DecodeCacheEntry& e);

// What an entry of the forms blocks decode themselves holds of its form:
// the opcode (op2 the byte after 0F), the operand size and whether it has a
// memory operand.
struct OwnEntryForm {
    uint8_t op, op2;
    unsigned operand_size;
    bool memory;
};
// (In line: the routines of segment loads and pushes ask for it on every
// run, and a call that built the record on the stack cost them more than
// their work.)
inline OwnEntryForm OwnEntryFormOf(const DecodeCacheEntry& e) {
    return {uint8_t(e.decoded[1]), uint8_t(e.decoded[1] >> 8), unsigned(uint8_t(e.decoded[0])), e.segment < 6};
}

// The far pointer a far-pointer load of the entry reads (its offset at the
// operand size, then the selector, wrapping within 64 KB with 16-bit
// addressing) through the fast read path; false when that path refuses it.
bool ReadFarPointer(const Cpu& c, const DecodeCacheEntry& e, uint32_t* offset, uint16_t* selector);
