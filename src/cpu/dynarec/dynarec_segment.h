// Loads of ES, DS, FS and GS in compiled blocks: MOV Sreg,r/m outside real
// mode, POP Sreg in every mode and LES/LDS/LFS/LGS in protected mode. Each
// runs through a routine that first finds, without changing anything,
// whether the interpreter's own load would complete: the selector's table
// entry within its table's limit on a page the fast path reaches, a data or
// readable code descriptor the privilege rules allow, present and already
// marked accessed. Then the interpreter's load itself runs, with its cycles
// and waits. Anything else (a fault, a descriptor the load would still mark
// accessed, a table on a page the fast path does not reach) answers no
// cycles and leaves the block before the instruction, untouched, so the
// ordinary dispatch runs it and raises its fault with its error code.
// MOV SS outside protected mode loads SS the same way and ends the block
// in the interrupt shadow it opens; POP SS, MOV SS in protected mode and
// LSS stay with the ordinary dispatch, which ends the block.
// The same routines run PUSH r/m and POP r/m, and CMPXCHG and XADD (486
// and later; a LOCK prefix leaves them to the ordinary dispatch): each reads
// and writes only through the fast path, all of it or nothing.
#pragma once

#include <cstdint>

#include "cpu/cpu.h"

// Whether blocks take the form with opcode op (op2 after 0F) and ModRM byte
// modrm (when it has one) in the processor's present mode: the answer gives
// the base cycle count outside protected mode, before an index penalty.
bool SegmentFormDecode(const Cpu& cpu, uint8_t op, uint8_t op2, uint8_t modrm, unsigned* cycles);

// The routine that runs an entry of these forms in a block compiled in the
// processor's present mode (called as a cached handler), or null.
CachedHandler SegmentFormRoutine(const Cpu& cpu, const DecodeCacheEntry& e);

// Whether the interpreter's load of data segment register index (ES, DS,
// FS or GS) with selector completes in protected mode without a fault, a
// descriptor write or a read the fast path does not reach. Changes nothing.
bool SegmentLoadCompletes(const Cpu& cpu, unsigned index, uint16_t selector);

// Whether the block ends after an entry of these forms: one that may write
// memory.
bool SegmentFormEndsBlock(const DecodeCacheEntry& e);

// Whether an entry of these forms loads SS (MOV SS): the block
// ends after it, the next instruction in its interrupt shadow.
bool SegmentFormLoadsStack(const DecodeCacheEntry& e);

// Whether an entry of a form blocks decode themselves is a POP Sreg.
bool SegmentFormPops(const DecodeCacheEntry& e);
